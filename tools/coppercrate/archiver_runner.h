#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tools/coppercrate/archiver_process.h"

// The archiver step of Coppercrate: Debian's 7-Zip ("7zz") makes the
// package as a zip archive. The program is looked for beside Coppercrate,
// then on PATH, and started with an argument vector:
//
//   7zz a -tzip -mx1 -- <package> <source>...
//
// (7-Zip itself expands a source ending in "*" to the files of its folder.)
// Its output is read while it runs, so however much it prints it never
// waits on a full pipe; a run that passes the time limit is stopped.
// Success needs exit status 0 and "Everything is Ok" in the output.

struct ArchiverLimits {
    uint64_t stepMs = 5000;        // one wait for output or the end
    uint64_t limitMs = 3'000'000;  // the whole run
    uint64_t graceMs = 2000;       // between the request to stop and the kill
};

class CArchiverRunner {
public:
    CArchiverRunner(ArchiverProcesses& processes, ArchiverClock& clock, std::string programFolder,
                    std::string searchPath, ArchiverLimits limits = {});

    // The archiver to start: "7zz" in the program folder, else the first
    // "7zz" in the search path's folders; empty when there is none.
    std::string FindArchiver() const;
    // The argument vector the archiver is started with.
    static std::vector<std::string> ArgumentVector(const std::string& archiver, const std::vector<std::string>& sources,
                                                   const std::string& package);
    // Archives the sources into the package. Failures print their line; the
    // texts the desktop build showed in message boxes go to standard error.
    bool Run7zArchiver(const std::vector<std::string>& sources, const std::string& package);

private:
    ArchiverProcesses& m_processes;
    ArchiverClock& m_clock;
    std::string m_programFolder;
    std::string m_searchPath;
    ArchiverLimits m_limits;
};

// Run7zArchiver with the real processes and clock, the program's folder
// and the PATH of the environment.
bool Run7zArchiver(const std::vector<std::string>& sources, const std::string& package);
