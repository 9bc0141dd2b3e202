#pragma once

#include "tools/common/rd_request.h"

#include <cstdint>
#include <string>

// vaultforge_linux and vaultforge_cmd: one program under two names. It packs
// IMEI, MEP, serial-number, NVM and custom files named on the command line
// into a reliable-data file through RNDBuilder. The option readers here are
// shared with VaultforgeEx.
namespace vaultforge {

inline constexpr const char* kVersion = "4.9.1.3";
inline constexpr const char* kDate = "2021-9-7";
// The HERON mode's smaller reliable-data file.
inline constexpr uint32_t kHeronSizeLimit = 0x10000;

// "\n\nVaultforge Version: %s\n", "Vaultforge Release Date: %s\n\n".
void PrintBanner();

// The entry id of a file letter: -i IMEI, -m MEP, -n NVM, -s serial
// number; 0 for any other letter.
uint32_t FileEntryId(char letter);

// A command-line path made absolute: a relative one is joined to the
// working directory. False, after one line, when it cannot be placed there.
bool ResolvePath(const char* argument, std::string& path);

// Reads the values of "-c id file": the id by the number rule of
// StringToUInt32, the file resolved. An id of 0 or a file that does not
// exist prints the two-line invalid-option message and gives false.
bool ReadCustomEntry(const char* idText, const char* file, uint32_t& entryId, std::string& path);

// A file that must exist: "\nError: File \"%s\"don't exist!\n" otherwise.
bool CheckFileExists(const std::string& path);

// Adds the file to the request; false after the too-many-entries line when
// it would need a 101st entry.
bool AddToRequest(RndRequest& request, uint32_t entryId, const std::string& path);

struct CommandLine {
    std::string OutputPath;  // -o, resolved; empty when not given
    bool Heron = false;      // -r
};

// Fills the request from the options, entries in the order their ids first
// appear. False after the line of the first fault.
bool ParseCommandLine(int argc, const char* const* argv, RndRequest& request, CommandLine& commandLine);

// The whole program; the exit status.
int Run(int argc, const char* const* argv);

}  // namespace vaultforge
