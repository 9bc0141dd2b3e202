#pragma once

#include "imagetools/toolapi/rnd_parser.h"
#include "tools/common/rd_request.h"

#include <list>
#include <string>
#include <vector>

// VaultforgeEx: builds a new reliable-data file from the entries of an
// existing one and the files named on the command line. New IMEI, MEP and
// SN files replace the old entries of their id; new NVM and custom files
// join the old ones, ahead of them. An NVM folder gives all its files but
// those named for another entry type.
//
// The old file is extracted into a private folder (owner-only, under the
// system's temp folder) that is removed when the run ends, whatever its
// outcome: it holds the device's IMEI, SIM-lock record and serial number in
// the clear.
namespace vaultforgeex {

struct CommandLine {
    std::string OutputPath;                   // -o, resolved
    std::string OriginalPath;                 // -r, resolved; empty when not given
    std::vector<std::string> OtherTypeNames;  // -i, -m, -s and -c paths in order
};

// Fills the request from the options. False after the line of the first
// fault.
bool ParseCommandLine(int argc, const char* const* argv, RndRequest& request, CommandLine& commandLine);

// Every file below the folder, names joined with "/"; each folder's names
// are taken in byte order, so that the same folder always gives the same
// file, and a sub-folder is listed where its name stands. False after one
// line when a folder cannot be read.
bool ListFolderFiles(const std::string& folder, std::vector<std::string>& files);

// Adds the old entries, extracted below `folder`, to a request whose first
// `commandLineEntries` entries came from the command line. False after the
// too-many-entries line.
bool MergeOldEntries(RndRequest& request, int commandLineEntries, const std::list<RndEntryInfo>& oldEntries,
                     const std::string& folder);

// The whole program; the exit status.
int Run(int argc, const char* const* argv);

}  // namespace vaultforgeex
