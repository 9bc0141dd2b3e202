// Switching the erase-all setting of FBF files that are already made.
#include <cstdio>
#include <cstring>
#include <string>

#include "imagetools/base/bin_file_reader.h"
#include "imagetools/base/log.h"
#include "imagetools/imgprep/instance_param.h"

namespace {

using binfile::UniqueFile;

// Word reads little-endian, so in the file the bytes stand as "HMIT".
constexpr uint32_t kTimhId = 0x54494D48;  // "TIMH"
constexpr size_t kTimHeaderSize = 56;
constexpr size_t kMasterBlockHeaderSize = 76;
constexpr size_t kDeviceBlockSize = 1804;  // device header and its 30 image entries
// Counted from the start of the device block, not of the file.
constexpr size_t kEraseAllOffset = 68;
constexpr size_t kMasterDeviceOffsetAt = 60;  // first device-header offset

uint32_t Word(const uint8_t* p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

UniqueFile OpenOrReport(const std::string& path, const char* mode)
{
    UniqueFile file(fopen(path.c_str(), mode));
    if (!file)
        PrintErrorLog("Open file failed:%s", path.c_str());
    return file;
}

bool ReadAt(FILE* file, long offset, void* buffer, size_t size)
{
    // The offset is absolute, and a short read counts as a failure.
    return fseek(file, offset, SEEK_SET) == 0 && fread(buffer, 1, size, file) == size;
}

// NotTim lets the search go on to the set's next file, while Failed ends the whole operation.
enum class Scan { NotTim, Found, Failed };

// The id of the last image the set's TIM file lists: its FBF file.
Scan FbfIdOfTim(const std::string& path, uint32_t& fbfId)
{
    UniqueFile file = OpenOrReport(path, "rb");
    if (!file)
        return Scan::Failed;
    uint8_t id[4];
    // A file too short to hold the id word also counts as not being a TIM.
    if (!ReadAt(file.get(), 4, id, 4) || Word(id) != kTimhId)
        return Scan::NotTim;
    uint8_t header[kTimHeaderSize];
    if (!ReadAt(file.get(), 0, header, sizeof header)) {
        PrintErrorLog("Read TIM header of %s failed\n", path.c_str());
        return Scan::Failed;
    }
    const uint32_t version = Word(header);
    const uint32_t count = Word(header + 44);
    // The image records follow the 56-byte header directly, each starting with its id. In a
    // version 0x30400 TIM with 3 images the last id is at 56 + 2 * 96 = 248. The limit on count
    // below keeps this offset small enough for a long.
    const size_t recordSize = TimRecordSize(version);
    if (recordSize == 0) {
        PrintErrorLog("Tim version errro.0x%x\n", version);
        return Scan::Failed;
    }
    // A TIM listing no image names no FBF file.
    if (count == 0 || count > 0x10000 ||
        !ReadAt(file.get(), static_cast<long>(kTimHeaderSize + (count - 1) * recordSize), id, 4)) {
        PrintErrorLog("Read the last image record of %s failed\n", path.c_str());
        return Scan::Failed;
    }
    fbfId = Word(id);
    return Scan::Found;
}

}  // namespace

uint32_t TimRecordSize(uint32_t version)
{
    // The ranges include both ends: 0x30301 gives 64, whereas 0x30401 matches nothing and gives 0.
    if (version >= 0x30101 && version <= 0x301FF)
        return 60;
    if (version >= 0x30200 && version <= 0x303FF)
        return 64;
    if (version == 0x30400)
        return 96;
    if (version == 0x30500)
        return 108;
    return 0;
}

// Works through each set twice: first to find its TIM and the id of the FBF file, then to find the
// file that starts with that id and patch it. Sets handled before a failure stay changed.
bool InstanceParam::SetEraseAll(bool eraseAll)
{
    for (const auto& set : FbfSets) {
        uint32_t fbfId = 0;
        bool haveTim = false;
        for (const std::string& path : set->Files) {
            const Scan scan = FbfIdOfTim(path, fbfId);
            if (scan == Scan::Failed)
                return false;
            if (scan == Scan::Found) {
                haveTim = true;
                break;
            }
        }
        if (!haveTim)
            continue;
        for (const std::string& path : set->Files) {
            // "rb+" allows writing without truncating the file. Files are opened this way before
            // their id is known, so a write-protected file ahead of the match also fails the call.
            UniqueFile file = OpenOrReport(path, "rb+");
            if (!file)
                return false;
            uint8_t id[4];
            if (!ReadAt(file.get(), 0, id, 4) || Word(id) != fbfId)
                continue;
            uint8_t master[kMasterBlockHeaderSize];
            uint8_t device[kDeviceBlockSize];
            if (!ReadAt(file.get(), 4, master, sizeof master)) {
                PrintErrorLog("Read FBF header of %s failed\n", path.c_str());
                return false;
            }
            // The first device-header offset counts from the end of the id word.
            const long deviceAt = static_cast<long>(Word(master + kMasterDeviceOffsetAt)) + 4;
            // With an offset word of 76 the block starts at byte 80, straight after the id word
            // and the master header.
            if (!ReadAt(file.get(), deviceAt, device, sizeof device)) {
                PrintErrorLog("Read FBF header of %s failed\n", path.c_str());
                return false;
            }
            const uint32_t value = eraseAll ? 1 : 0;
            for (int i = 0; i < 4; ++i)
                device[kEraseAllOffset + i] = static_cast<uint8_t>(value >> (8 * i));
            // Command follows once a matching FBF file has been read; if no set has one, the bit
            // keeps its value.
            if (eraseAll)
                Command |= kEraseAll;
            else
                Command &= ~kEraseAll;
            // C requires a reposition between reading and writing on the same stream. The flush
            // makes a failed write show here instead of being lost at close.
            if (fseek(file.get(), deviceAt, SEEK_SET) != 0 || fwrite(device, 1, sizeof device, file.get()) != sizeof device ||
                fflush(file.get()) != 0) {
                PrintErrorLog("Write FBF header of %s failed\n", path.c_str());
                return false;
            }
            break;
        }
    }
    return true;
}
