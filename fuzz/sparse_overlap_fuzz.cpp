// fuzz-lib: imagetools_base
// Arbitrary bytes as a sparse image header and a list of images around it:
// the header reader accepts only a complete, possible header and then gives
// block size x total blocks; the overlap check gives the result that the
// same rules give when ends are worked out in 128 bits, and never misses an
// overlap through a wrapped end. The checks print: run libFuzzer with
// -close_fd_mask=1.
#include "imagetools/base/image_description.h"
#include "imagetools/base/text_utils.h"
#include "imagetools/base/tim_lib.h"

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "fuzz/fuzz_check.h"
#include "fuzz/fuzz_scratch.h"

namespace {

namespace fs = std::filesystem;

uint64_t Le(const uint8_t* p, int width)
{
    uint64_t v = 0;
    for (int i = 0; i < width; ++i)
        v |= uint64_t(p[i]) << (8 * i);
    return v;
}

// The header rules, read independently of the library: nullopt-like false
// when the header is refused.
bool ExpectedRawSize(const uint8_t* data, size_t size, uint64_t& raw)
{
    if (size < 32 || Le(data, 4) != 0xED26FF3A)
        return false;
    if (Le(data + 4, 2) != 1 || Le(data + 8, 2) != 32 || Le(data + 10, 2) != 16)
        return false;
    const uint64_t blockSize = Le(data + 12, 4), blocks = Le(data + 16, 4), chunks = Le(data + 20, 4);
    if ((blocks == 0 && chunks != 0) || (blockSize == 0 && blocks != 0))
        return false;
    raw = blockSize * blocks;
    return true;
}

// One image record after the 32 header bytes: type, partition, address
// (8 bytes), file size and erase size (4 bytes each).
constexpr size_t kRecord = 18;
const char* const kTypes[] = {"RAW", "YAFFS", "SPARSE", "UBIFS"};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static FuzzScratch scratch("sparse_overlap");
    const size_t headerBytes = size < 32 ? size : 32;
    const fs::path sparse = scratch.folder / "sparse.img";
    FILE* file = std::fopen(sparse.c_str(), "wb");
    Check(file != nullptr);
    Check(headerBytes == 0 || std::fwrite(data, 1, headerBytes, file) == headerBytes);
    Check(std::fclose(file) == 0);

    uint64_t expectedRaw = 0;
    const bool headerOk = ExpectedRawSize(data, headerBytes, expectedRaw);
    uint64_t raw = 0;
    Check(CTimLib::GetSparseFileRawSize(sparse.string(), raw) == headerOk);
    if (headerOk)
        Check(raw == expectedRaw);

    std::vector<std::unique_ptr<CImageDescription>> images;
    for (size_t at = 32; at + kRecord <= size && images.size() < 8; at += kRecord) {
        const uint8_t* r = data + at;
        auto image = std::make_unique<CImageDescription>();
        image->SetImageId("IMG" + std::to_string(images.size()));
        image->SetImageFileType(kTypes[r[0] & 3]);
        image->SetPartitionNumber(r[1] & 1);
        char address[32];
        std::snprintf(address, sizeof address, "0x%llX", static_cast<unsigned long long>(Le(r + 2, 8)));
        image->SetFlashEntryAddress(address);
        image->SetImageSize(static_cast<uint32_t>(Le(r + 10, 4)));
        image->SetImageEraseSize(static_cast<uint32_t>(Le(r + 14, 4)));
        image->SetImageFilePath(sparse.string());
        images.push_back(std::move(image));
    }

    // The same rules with 128-bit ends: false with the first finding in the
    // order the check visits the images.
    bool expected = true;
    std::string expectedError;
    for (const auto& image : images)
        if (expected && image->GetImageEraseSize() != 0 && image->GetImageEraseSize() < image->GetImageSize()) {
            expected = false;
            expectedError = "Error: ImageFileSize is larger than ImageEraseSize,ImageID: " + image->GetImageId() + "\n";
        }
    auto extent = [&](const CImageDescription& image, unsigned __int128& out) {
        if (image.GetImageEraseSize() != 0)
            out = image.GetImageEraseSize();
        else if (image.GetImageFileType() == "SPARSE")
            out = expectedRaw;
        else
            out = image.GetImageSize();
        return image.GetImageEraseSize() != 0 || image.GetImageFileType() != "SPARSE" || headerOk;
    };
    auto span = [](const CImageDescription& image, unsigned __int128 size, unsigned __int128& start,
                   unsigned __int128& end) {
        std::string address = image.GetFlashEntryAddress();
        start = StringToUInt64(address);
        end = start + size - (image.GetImageFileType() == "YAFFS" ? size / 32 : 0);
        return end <= ~uint64_t(0);
    };
    bool unreadable = false;
    for (size_t i = 0; expected && i < images.size(); ++i) {
        for (size_t j = images.size() - 1; expected && j > i; --j) {
            unsigned __int128 sa, sb, startA, endA, startB, endB;
            if (!extent(*images[i], sa) || !extent(*images[j], sb)) {
                expected = false;
                unreadable = true;
                break;
            }
            if (images[i]->GetPartitionNumber() != images[j]->GetPartitionNumber())
                continue;
            if (!span(*images[i], sa, startA, endA)) {
                expected = false;
                expectedError = "Error: Image " + images[i]->GetImageId() + " ends past the flash address space\n";
            } else if (!span(*images[j], sb, startB, endB)) {
                expected = false;
                expectedError = "Error: Image " + images[j]->GetImageId() + " ends past the flash address space\n";
            } else if (startA <= startB ? startB < endA : startA < endB) {
                expected = false;
                expectedError = "Error: Images " + images[i]->GetImageId() + " and " + images[j]->GetImageId() +
                                " overlap in flash\n";
            }
        }
    }

    std::string error;
    Check(CTimLib::CheckImageOverlap(images, error) == expected);
    if (!expected && !unreadable)
        Check(error == expectedError);
    return 0;
}
