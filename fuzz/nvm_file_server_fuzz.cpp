// fuzz-lib: device_nvm device_flashlib_mnv
// Arbitrary CP file requests, one after another (each: u16 length, bytes):
// every request gets a reply of its op code and a length the reply buffer
// holds, nothing is read or written outside the request and the reply, no
// name leads out of the NVM folder, and a link-down afterwards leaves no
// temporary behind.
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "device/nvm/nvm_file_layer.h"
#include "device/nvm/nvm_file_server.h"
#include "fuzz/fuzz_check.h"
#include "fuzz/fuzz_scratch.h"

namespace {

// Everything under the root outside the NVM folder, by name.
std::vector<std::string> outside(const std::filesystem::path& root)
{
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::recursive_directory_iterator(root)) {
        std::string rel = e.path().lexically_relative(root).string();
        if (rel.rfind("NVM", 0) != 0)
            names.push_back(rel);
    }
    return names;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static FuzzScratch scratch("nvm_file_server_fuzz");
    static const std::vector<std::string> before = [] {
        setenv("DEVICE_ROOT", scratch.folder.c_str(), 1);
        setenv("DEVICE_LOG_ROUTE", "0", 1);  // nothing logged
        std::filesystem::create_directories(scratch.folder / "NVM" / "sub");
        std::filesystem::create_directories(scratch.folder / "dev");
        std::filesystem::create_directories(scratch.folder / "etc");
        FILE* f = std::fopen((scratch.folder / "etc" / "keep").c_str(), "wb");
        Check(f != nullptr);
        std::fputs("keep", f);
        std::fclose(f);
        Check(FileSystemInit("/NVM/") == 0);
        return outside(scratch.folder);
    }();
    NvmServerResetSearch();
    size_t at = 0;
    while (size - at >= 2) {
        size_t len = static_cast<size_t>(data[at]) | static_cast<size_t>(data[at + 1]) << 8;
        at += 2;
        len = std::min(len, size - at);
        // Exactly the request's bytes and exactly a reply's room, so the
        // sanitizer sees any step past either.
        std::vector<uint8_t> request(data + at, data + at + len);
        at += len;
        std::vector<uint8_t> reply(NVM_MAX_REPLY);
        int n = HandleReqBufferAndResponse(NVM_SOURCE_CP, request.data(), request.size(), reply.data());
        Check(n >= 8 && n <= static_cast<int>(NVM_MAX_REPLY));
        uint32_t op = 0;
        std::memcpy(&op, reply.data(), 4);
        Check(op == (request.empty() ? 0u : request[0]));
    }
    FileCloseAll();
    Check(FileLayerOpenCount() == 0);
    for (const auto& e : std::filesystem::recursive_directory_iterator(scratch.folder / "NVM")) {
        const std::string name = e.path().filename().string();
        Check(name.size() <= 4 || name.compare(name.size() - 4, 4, ".tmp") != 0);
    }
    Check(outside(scratch.folder) == before);
    return 0;
}
