#pragma once

#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "imagetools/base/staged_file.h"
#include "imagetools/toolapi/mep_record.h"

namespace toolapi_test {

// Every item below a folder (links not followed) as paths relative to it;
// empty when the folder does not exist.
std::set<std::string> Tree(const std::string& folder);
// What the action printed on standard output (the library's log).
std::string CapturedStdout(const std::function<void()>& action);
std::vector<uint8_t> Bytes(const std::string& text);
// The MEP record writer's defaults: network cells FF, subset FFFF, provider
// and corporate FFFFFFFF, SIM/USIM fifteen F, trial limit 10.
MEPRecord MepDefaults();

// Counts the waits for the disk while it is in use (from construction to
// destruction); the bytes still reach the disk.
class CountingDiskSync : public CDiskSync {
public:
    CountingDiskSync() { SetDiskSync(this); }
    ~CountingDiskSync() override { SetDiskSync(nullptr); }
    CountingDiskSync(const CountingDiskSync&) = delete;
    CountingDiskSync& operator=(const CountingDiskSync&) = delete;
    bool SyncFile(int fd) override
    {
        ++files;
        return CDiskSync::SyncFile(fd);
    }
    bool SyncFileSystem(int fd) override
    {
        ++fileSystems;
        return CDiskSync::SyncFileSystem(fd);
    }
    int files = 0;
    int fileSystems = 0;
};

}  // namespace toolapi_test
