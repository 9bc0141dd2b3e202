#pragma once

#include <stdlib.h>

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
