/*
 * Copies image entries and keeps each id in step with its hexadecimal tag. The copy constructor
 * and the assignment share CopyFieldsFrom but treat the hash differently. The id setters derive
 * the tag from the id, the tag setters the id from the tag, and all four mark the image changed.
 */
#include "imagetools/base/image_description.h"

#include "imagetools/base/file_utils.h"

namespace {

constexpr const char* kNone = "<None>";
constexpr const char* kNoTag = "0xFFFFFFFF";

}  // namespace

CImageDescription::CImageDescription() = default;

CImageDescription::CImageDescription(const CImageDescription& other)
    : CTimLib(other)
{
    CopyFieldsFrom(other);
    m_imageHash = other.m_imageHash;
}

CImageDescription& CImageDescription::operator=(const CImageDescription& other)
{
    // Assigning an object to itself must stop here, or the next step would wipe its own hash.
    if (this == &other)
        return *this;
    // Every field but the hash comes from the source; the hash is not the
    // target's until the TIM writer computes it again.
    m_imageHash = ImageHash{};
    CopyFieldsFrom(other);
    return *this;
}

// The fields are listed by hand, so a new member has to be added here: otherwise a
// copy-constructed object keeps the default and an assigned one its old value.
void CImageDescription::CopyFieldsFrom(const CImageDescription& other)
{
    m_imageId = other.m_imageId;
    m_imageIdTag = other.m_imageIdTag;
    m_nextImageId = other.m_nextImageId;
    m_nextImageIdTag = other.m_nextImageIdTag;
    m_timFlashEntryAddress = other.m_timFlashEntryAddress;
    m_patchFlashAddress = other.m_patchFlashAddress;
    m_flashEntryAddress = other.m_flashEntryAddress;
    m_flashEntryBlockAddress = other.m_flashEntryBlockAddress;
    m_loadAddress = other.m_loadAddress;
    m_imageSizeToCrc = other.m_imageSizeToCrc;
    m_imageFilePath = other.m_imageFilePath;
    m_hashAlgorithmId = other.m_hashAlgorithmId;
    m_imageSizeToHashText = other.m_imageSizeToHashText;
    m_imageSize = other.m_imageSize;
    m_imageSizeToHash = other.m_imageSizeToHash;
    m_partitionNumber = other.m_partitionNumber;
    m_imageEraseSize = other.m_imageEraseSize;
    m_eraseSizeText = other.m_eraseSizeText;
    m_imageFileType = other.m_imageFileType;
    m_changed = other.m_changed;
    m_enable = other.m_enable;
    m_concatenatedWithTim = other.m_concatenatedWithTim;
    m_timIncluded = other.m_timIncluded;
    // Both objects then share one constant piece; SetImageFilePath resets only its own pointer.
    m_piece = other.m_piece;
}

uint64_t CImageDescription::GetImageFileSize() const
{
    return m_piece ? m_piece->Size() : ::GetFileSizeByStat(m_imageFilePath);
}

std::string CImageDescription::TagToId(const std::string& tag)
{
    const uint32_t value = ParseNumber(tag);
    std::string id(4, '\0');
    // The shifts run 24, 16, 8, 0: the value 0x4F424D49 gives "OBMI".
    for (int i = 0; i < 4; ++i)
        id[i] = static_cast<char>((value >> (24 - 8 * i)) & 0xFF);
    return id;
}

void CImageDescription::SetImageId(const std::string& id)
{
    m_imageId = id;
    m_imageIdTag = (id == kNone || id.empty()) ? kNoTag : TagToHex(id);
    m_changed = true;
}

void CImageDescription::SetImageIdTag(const std::string& tag)
{
    m_imageIdTag = tag;
    m_imageId = TagToId(tag);
    m_changed = true;
}

void CImageDescription::SetNextImageId(const std::string& id)
{
    m_nextImageId = (id == kNoTag) ? kNone : id;
    // Tests the stored id, not the argument, so that "0xFFFFFFFF", just turned into "<None>", is
    // not converted as an id.
    m_nextImageIdTag = (m_nextImageId == kNone || m_nextImageId.empty()) ? kNoTag : TagToHex(m_nextImageId);
    m_changed = true;
}

void CImageDescription::SetNextImageIdTag(const std::string& tag)
{
    m_nextImageIdTag = tag;
    m_nextImageId = TagToId(tag);
    m_changed = true;
}
