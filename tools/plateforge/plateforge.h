#pragma once

#include <functional>
#include <string>

// The library entry Plateforge calls, as a function object so that tests
// can put a fake in. Default() holds the tool interface's own.
struct PlateforgeApi {
    std::function<bool(const char* blfPath, const char* fbfFolder)> DoPlateforge;

    static PlateforgeApi Default();
};

// Plateforge: the FBF folder of a BLF, made with the 4.9.0.1 name tables.
//
//   Plateforge -r <BLF> -f <FBF folder>
//
// Relative paths are taken against the program folder. The folder is made
// with every missing level, and replaced as a whole: it may be none of the
// files the run reads nor hold one, and an existing folder is replaced only
// when it is empty or an earlier run's FBF folder.
class CPlateforge {
public:
    explicit CPlateforge(PlateforgeApi api = PlateforgeApi::Default()) : m_api(std::move(api)) {}

    // The whole run; the exit status (0 after success, 1 after a failure).
    int Run(int argc, const char* const* argv);

    bool ParseCommandLine(int argc, const char* const* argv);

    const std::string& BlfPath() const { return m_blfPath; }
    const std::string& FbfFolder() const { return m_fbfFolder; }

private:
    static void PrintUsage();

    PlateforgeApi m_api;
    std::string m_blfPath;
    std::string m_fbfFolder;
};
