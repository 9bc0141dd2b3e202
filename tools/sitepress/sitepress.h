#pragma once

#include <string>

// Sitepress: packs a web folder into a reliable-data file as one directory
// entry; every file of the folder becomes an entry named by its path from
// the folder's parent. Web data is neither limited to nor padded to the
// reliable-data size.
namespace sitepress {

struct CommandLine {
    std::string SourceFolder;  // -s, resolved against the working directory
    std::string OutputPath;    // -w, resolved against the working directory
};

// False after the line of the first fault.
bool ParseCommandLine(int argc, const char* const* argv, CommandLine& commandLine);

// The whole program; the exit status.
int Run(int argc, const char* const* argv);

}  // namespace sitepress
