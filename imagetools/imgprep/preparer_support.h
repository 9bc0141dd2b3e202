#pragma once

// Small helpers the engine's source files share.

#include <cstdint>

#include "imagetools/tim/tim_descriptor.h"

namespace imgprep {

// The reserved-area size a TIM header declares for the descriptor's
// packages: the classic size (with its 16 bytes of framing) plus the
// extended size, or the extended size and the framing when there is no
// classic package; 0 for none.
uint32_t ReservedSizeOf(const CTimDescriptor& tim);
// Stores ReservedSizeOf in the descriptor's header.
void UpdateSizeOfReserved(CTimDescriptor& tim);

// Appends a copy of the image to the list; the image before it names it as
// its next image.
void AppendChained(ImageList& list, const CImageDescription& image);

}  // namespace imgprep
