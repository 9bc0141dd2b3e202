// fuzz-lib: imagetools_erd
// The section readers of the image-maps and consumer-id packages over
// arbitrary text. The input's first line picks the reader. Whatever is read
// must pack to exactly its reported size, and a package that was read and
// written must read its own text back to the same text and the same words.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "fuzz/erd_round_trip.h"
#include "fuzz/fuzz_check.h"
#include "imagetools/erd/image_maps.h"
#include "imagetools/erd/reserved_package_data.h"
#include "imagetools/erd/set_packages.h"

namespace {

std::vector<uint32_t> Numbers(const std::vector<std::string>& texts)
{
    std::vector<uint32_t> numbers;
    for (const auto& text : texts)
        numbers.push_back(CTimLib::ParseNumber(text));
    return numbers;
}

struct ImageMapsAndConsumerIds {
    static constexpr int kWriteFlag = 1;

    static std::unique_ptr<CErdBase> Make(const std::string& first)
    {
        if (first.find("Consumer_ID") != std::string::npos)
            return std::make_unique<CConsumerID>();
        return std::make_unique<CImageMaps>();
    }

    // Type names are written for type numbers, so the texts may differ where
    // the numbers do not: the words compare as numbers.
    static std::vector<uint32_t> Packed(CErdBase& package)
    {
        CReservedPackageData data;
        const uint32_t returned = package.ToReservedPackage(data);
        if (package.GetErdType() == static_cast<int>(ErdPackageType::ImageMaps)) {
            Check(returned == package.GetSize());
            Check(data.GetSize() == package.GetSize());
        } else {
            // A consumer id adds to a shared package that the container heads.
            Check(returned == data.GetSize());
            Check(data.GetSize() == package.GetSize() + 8);
        }
        std::vector<std::string> words = data.GetDataList();
        words.push_back(data.GetPackageId());
        return Numbers(words);
    }

    static bool Returns(const CErdBase&) { return true; }
    static bool ReadsBack(const std::string&) { return true; }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    return ErdRoundTrip<ImageMapsAndConsumerIds>(data, size);
}
