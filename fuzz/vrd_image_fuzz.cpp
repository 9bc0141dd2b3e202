// fuzz-lib: device_flashlib
// Arbitrary bytes as the main partition's reliable-data image: the area
// opens or is refused, and every walk, lookup, update and removal stays
// inside the image, whatever its entries' size words and names say. An
// image the area accepted and changed still carries a checksum that
// matches its bytes.
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "device/flashlib/vrd.h"
#include "fuzz/fuzz_check.h"
#include "fuzz/fuzz_scratch.h"

namespace {

int visit(void* arg, const char*, uint32_t, const uint8_t* data, uint32_t length)
{
    auto* image = static_cast<const uint8_t*>(arg);
    Check(!data || (data >= image && data + length <= image + VRD_IMAGE_SIZE));
    return 0;
}

void writeFile(const std::string& path, const uint8_t* data, size_t size)
{
    FILE* f = std::fopen(path.c_str(), "wb");
    Check(f != nullptr);
    Check(std::fwrite(data, 1, size, f) == size);
    std::fclose(f);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static FuzzScratch scratch("vrd_image_fuzz");
    static const bool ready = [] {
        setenv("DEVICE_ROOT", scratch.folder.c_str(), 1);
        setenv("DEVICE_LOG_ROUTE", "0", 1);  // nothing logged
        std::filesystem::create_directories(scratch.folder / "dev");
        std::filesystem::create_directories(scratch.folder / "tmp");
        return true;
    }();
    (void)ready;
    const std::string root = scratch.folder.string();
    std::vector<uint8_t> image(VRD_PARTITION_SIZE, 0xFF);
    std::memcpy(image.data(), data, std::min<size_t>(size, VRD_IMAGE_SIZE));
    writeFile(root + "/dev/mtdblock2", image.data(), image.size());
    std::vector<uint8_t> blank(VRD_PARTITION_SIZE, 0xFF);
    writeFile(root + "/dev/mtdblock4", blank.data(), blank.size());
    const uint8_t source[5] = {1, 2, 3, 4, 5};
    writeFile(root + "/tmp/src", source, sizeof source);

    // The same bytes as a caller's copy.
    std::vector<uint8_t> copy(image.begin(), image.begin() + VRD_IMAGE_SIZE);
    const uint32_t types[] = {0xCAFE0020, 0xCAFE0010};
    VRDDataFileRemove(copy.data(), types, 2);

    VRDCacheDrop(vrd_ap_context());
    if (VRDInit() != 0)
        return 0;
    const uint8_t* held = VRDGetData();
    VRDFileWalker(const_cast<uint8_t*>(held), visit);
    VRDFileExist("IMEI.bin", 0xCAFE0010);
    VRDFileExist(nullptr, 0xCAFE0020);
    VRDFileRead("MEP2.bin", 0xCAFE0015, nullptr, nullptr, "/tmp/out");
    if (VRDFileUpdate("fuzz", 0xCAFE0020, 1, 2, "/tmp/src") == 0) {
        Check(VRDImageChecksum(vrd_ap_context(), held) == *reinterpret_cast<const uint32_t*>(held + 4));
        Check(VRDFileRemove("fuzz", 0xCAFE0020) == 0);
    }
    VRDFileWalker(const_cast<uint8_t*>(held), visit);
    VRDDeinit();
    return 0;
}
