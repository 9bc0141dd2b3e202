// fuzz-lib: imagetools_erd
// The section readers of the image-maps and consumer-id packages over
// arbitrary text. The input's first line picks the reader. Whatever is read
// must pack to exactly its reported size, and a package that was read and
// written must read its own text back to the same text and the same words.
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "imagetools/erd/image_maps.h"
#include "imagetools/erd/reserved_package_data.h"
#include "imagetools/erd/set_packages.h"

namespace {

void Check(bool condition)
{
    if (!condition)
        std::abort();
}

std::unique_ptr<CErdBase> Make(const std::string& first)
{
    if (first.find("Consumer_ID") != std::string::npos)
        return std::make_unique<CConsumerID>();
    return std::make_unique<CImageMaps>();
}

std::vector<std::string> Packed(CErdBase& package)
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
    return words;
}

std::vector<uint32_t> Numbers(const std::vector<std::string>& texts)
{
    std::vector<uint32_t> numbers;
    for (const auto& text : texts)
        numbers.push_back(CTimLib::ParseNumber(text));
    return numbers;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
    std::string first;
    CTimLib::GetNextLine(in, first);
    auto package = Make(first);
    const bool read = package->ParseText(in, first);
    const std::vector<std::string> words = Packed(*package);
    if (!read)
        return 0;

    std::ostringstream out;
    if (!package->WriteText(out, 1))
        return 0;  // a line too long to read back is refused, not written
    const std::string text = out.str();

    std::istringstream again(text);
    std::string line;
    CTimLib::GetNextLine(again, line);
    auto copy = Make(line);
    Check(copy->GetErdType() == package->GetErdType());
    Check(copy->ParseText(again, line));
    // Type names are written for type numbers, so the texts may differ where
    // the numbers do not.
    Check(Numbers(Packed(*copy)) == Numbers(words));
    std::ostringstream rewritten;
    Check(copy->WriteText(rewritten, 1));
    Check(rewritten.str() == text);
    return 0;
}
