#pragma once

#include "download/linux/usb_descriptors.h"

#include <cstddef>
#include <string>
#include <vector>

// The accepted USB ids of a station, read from a file of rows "vendor
// product interface" (numbers in C form, "#" starts a comment). Missing
// file: an empty table, true. False, with `error` naming the file and the
// line, for a row that cannot be read, too many rows, or a name that is not
// a regular file.
inline constexpr size_t kMaxOrvlinkUsbIdRows = 256;
bool ReadOrvlinkUsbIdFile(const std::string& path, std::vector<OrvlinkUsbId>& rows, std::string& error, bool& found);
