#pragma once

// The images a file-writing bench works on: the ':'-separated list of files
// in the environment variable `listVariable` when it is set (as the compare
// scripts run the bench), otherwise 64 MiB of random images in four files
// that it makes in `folder`.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <sstream>
#include <string>
#include <vector>

inline std::vector<std::string> BenchImageFiles(const std::filesystem::path& folder, const char* listVariable)
{
    std::vector<std::string> files;
    if (const char* list = std::getenv(listVariable)) {
        std::stringstream in(list);
        for (std::string item; std::getline(in, item, ':');)
            if (!item.empty())
                files.push_back(item);
        return files;
    }
    std::mt19937_64 rng(1);
    std::vector<uint64_t> block(1 << 17);  // 1 MiB
    for (int f = 0; f < 4; ++f) {
        const std::string path = (folder / ("image" + std::to_string(f) + ".bin")).string();
        FILE* out = std::fopen(path.c_str(), "wb");
        for (int mib = 0; mib < 16 && out; ++mib) {
            for (auto& w : block)
                w = rng();
            std::fwrite(block.data(), 8, block.size(), out);
        }
        if (out)
            std::fclose(out);
        files.push_back(path);
    }
    return files;
}
