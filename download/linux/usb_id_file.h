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

// Name of the file of accepted USB ids beside a download program.
inline constexpr const char* kOrvlinkUsbIdFileName = "orvlink_usb_ids.txt";

// What every download program does at start: reads the station's id file
// and makes its rows the accepted-device table (SetOrvlinkUsbIdTable).
// False, after printing why, for a file that cannot be read. A missing file
// or one without rows leaves no device accepted and gives `notice`, which
// the program prints as the last of its start-up lines, where it is seen.
bool InstallOrvlinkUsbIdFile(const std::string& path, std::string& notice);
