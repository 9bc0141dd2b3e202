#pragma once

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>

// A scratch folder of its own per fuzzing process; the library's log lines
// go to /dev/null so they do not slow the run down.
inline const std::string& FuzzFolder(const char* name)
{
    static const std::string folder = [name] {
        const std::string path =
            (std::filesystem::temp_directory_path() / (std::string(name) + "_" + std::to_string(::getpid()))).string();
        std::filesystem::remove_all(path);
        std::filesystem::create_directories(path);
        std::freopen("/dev/null", "w", stdout);
        return path;
    }();
    return folder;
}

inline void WriteFuzzFile(const std::string& path, const uint8_t* data, size_t size)
{
    std::ofstream(path, std::ios::binary | std::ios::trunc).write(reinterpret_cast<const char*>(data),
                                                                  static_cast<std::streamsize>(size));
}

// Every item below the folder, links not followed, as relative paths.
inline std::set<std::string> FuzzTree(const std::string& folder)
{
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder))
        names.insert(std::filesystem::relative(entry.path(), folder).string());
    return names;
}
