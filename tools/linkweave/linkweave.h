#pragma once

#include <string>

// Linkweave: packs additional APN data into a reliable-data file of the
// HERON size, as one entry: a file, or every file of a folder named by its
// path within the folder. Both paths are taken as given, of any length.
namespace linkweave {

struct CommandLine {
    std::string SourcePath;  // -i
    std::string OutputPath;  // -o
};

// False after the line of the first fault.
bool ParseCommandLine(int argc, const char* const* argv, CommandLine& commandLine);

// The whole program; the exit status.
int Run(int argc, const char* const* argv);

}  // namespace linkweave
