#include "imagetools/toolapi/rom_copy_tim.h"

#include <fmt/format.h>
#include <sys/types.h>

#include <cctype>
#include <cstdio>

#include "imagetools/base/file_utils.h"
#include "imagetools/base/little_endian.h"
#include "imagetools/base/log.h"
#include "imagetools/base/tim_lib.h"
#include "imagetools/base/unique_file.h"
#include "imagetools/base/zmrbhd_exception.h"
#include "imagetools/imgprep/instance_param.h"

namespace {

std::string FileNameOf(const std::string& path)
{
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// An image id word as its text ("TIMH"); the text becomes part of a file
// name, so only letters, digits and "_" are taken.
bool ImageIdText(uint32_t id, std::string& text)
{
    text = CTimLib::HexToTag(fmt::format("0x{:08X}", id));
    if (text.empty() || text.size() > 4)
        return false;
    for (char c : text)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_')
            return false;
    return true;
}

}  // namespace

// The "ImageNum" and "Image_<i>" lines of the FBF TIM file's image records.
// False after the message of an unknown version; a record the file does
// not hold, an id that cannot name a file, or an image the folder lacks
// throws.
bool RomCopyTimImageLines(const std::string& fbfTim, const std::string& imageFolder, std::string& text)
{
    // Opened without blocking: a FIFO under the name would hold the maker.
    UniqueFile file(OpenRegularFile(fbfTim));
    if (!file)
        ThrowZmrbhd("open file %s failed!!!", fbfTim.c_str());
    uint8_t header[56];
    if (fread(header, 1, sizeof header, file.get()) != sizeof header)
        ThrowZmrbhd("TIM file %s is shorter than its header", fbfTim.c_str());
    const uint32_t version = le::Get32(header);
    const uint32_t count = le::Get32(header + 44);
    const uint32_t recordSize = TimRecordSize(version);
    if (recordSize == 0) {
        PrintLog("Don't support TimHeaderVer:0x%x", version);
        return false;
    }
    const uint64_t fileSize = GetFileSizeByStat(fbfTim);
    if (sizeof header + uint64_t(count) * recordSize > fileSize)
        ThrowZmrbhd("TIM file %s is shorter than its %u image records", fbfTim.c_str(), count);
    text += fmt::format("{}={}\n", "ImageNum", count);
    for (uint32_t i = 0; i < count; ++i) {
        uint8_t word[4];
        if (fseeko(file.get(), off_t(sizeof header + uint64_t(i) * recordSize), SEEK_SET) != 0 ||
            fread(word, 1, sizeof word, file.get()) != sizeof word)
            ThrowZmrbhd("Read image record %u of %s failed", i, fbfTim.c_str());
        const uint32_t id = le::Get32(word);
        std::string name;
        if (id == 0x54494D48) {  // TIMH
            text += fmt::format("{}{}={}\n", "Image_", i, FileNameOf(fbfTim));
            continue;
        }
        if (id == 0x46424644) {  // FBFD
            name = "FBF_h.bin";
        } else {
            std::string tag;
            if (!ImageIdText(id, tag))
                ThrowZmrbhd("Image id 0x%08X of %s cannot name a file", id, fbfTim.c_str());
            name = tag + "_h.bin";
        }
        text += fmt::format("{}{}={}\n", "Image_", i, name);
        const std::string image = imageFolder + "/" + name;
        if (!IsFileExist(image))
            ThrowZmrbhd("file %s is not exist!!!", image.c_str());
    }
    return true;
}

