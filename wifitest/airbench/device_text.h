// The texts the WiFi test library writes into the page's buffers, and the
// form in which the page shows them (shared with the calibration pages).
#pragma once

#include "wifitest/airbench/base/text_buffer.h"

namespace general {

using airbench::Shown;
using airbench::TextBuffer;

}  // namespace general
