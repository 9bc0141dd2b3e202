#pragma once

#include <stdlib.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <string>

#include "fuzz/fuzz_check.h"

// A scratch folder under the system temp folder for one fuzzing process,
// removed with its content at exit. Keep one in a function-local static.
struct FuzzScratch {
    explicit FuzzScratch(const char* prefix)
    {
        std::string pattern = (std::filesystem::temp_directory_path() / (std::string(prefix) + "_XXXXXX")).string();
        Check(::mkdtemp(pattern.data()) != nullptr);
        folder = pattern;
    }
    ~FuzzScratch()
    {
        std::error_code ec;
        std::filesystem::remove_all(folder, ec);
    }
    FuzzScratch(const FuzzScratch&) = delete;
    FuzzScratch& operator=(const FuzzScratch&) = delete;
    std::filesystem::path folder;
};

// One in-memory file for one fuzzing process, opened again by its path.
// Keep one in a function-local static.
struct FuzzMemoryFile {
    explicit FuzzMemoryFile(const char* name) : fd(memfd_create(name, 0)), path("/proc/self/fd/" + std::to_string(fd))
    {
        Check(fd >= 0);
    }
    ~FuzzMemoryFile() { close(fd); }
    FuzzMemoryFile(const FuzzMemoryFile&) = delete;
    FuzzMemoryFile& operator=(const FuzzMemoryFile&) = delete;
    // Makes the file hold exactly the bytes.
    void Fill(const uint8_t* data, size_t size)
    {
        Check(ftruncate(fd, 0) == 0);
        Check(pwrite(fd, data, size, 0) == static_cast<ssize_t>(size));
    }
    int fd;
    std::string path;
};
