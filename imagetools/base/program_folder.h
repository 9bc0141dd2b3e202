#pragma once

#include <functional>
#include <string>

// The folder of the running program, without a trailing "/". Work folders
// (temp, AbsBlfTemp, ...) and relative paths hang off it. Tests install a
// provider that names a temp folder of their own so that nothing is written
// beside the test binary and parallel tests never share a folder.
using ProgramFolderProvider = std::function<std::string()>;

// An empty provider restores the default (the link /proc/self/exe).
void SetProgramFolderProvider(ProgramFolderProvider provider);

// Reads /proc/self/exe (or asks the installed provider). Throws
// CZMRBHDexception when the program path cannot be read.
std::string GetExeDirectory();
