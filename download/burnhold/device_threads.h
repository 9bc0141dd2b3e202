#pragma once

#include "download/burnhold/download_engine_win.h"

#include <cstdint>
#include <string>

namespace burnhold_engine {

// The threads that serve a typed device: the boot ROM receives the boot
// loader's images, the boot loader the chosen FBF image set. Each ends
// through EndDeviceThread.
void BootRom(CDownloadEngineWin& engine, DeviceContextWin& device);
void BootLoader(CDownloadEngineWin& engine, DeviceContextWin& device);

// The file name of the list's first entry with this image id.
bool FindImageFileById(uint32_t id, const ImageSet& list, std::string& name);

}  // namespace burnhold_engine
