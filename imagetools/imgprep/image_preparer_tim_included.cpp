// The pre-download check of the TIM-included images, and the single-TIM
// operations of the hash and signing tools.
#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

#include "imagetools/base/file_utils.h"
#include "imagetools/base/log.h"
#include "imagetools/base/zmrbhd_exception.h"
#include "imagetools/imgprep/image_preparer.h"
#include "imagetools/imgprep/preparer_support.h"
#include "imagetools/tim/encrypt_key.h"

namespace {

// Matches by substring, so "TIMH" and other ids with "TIM" anywhere in them count alike.
bool IsTimImage(const CImageDescription& image)
{
    return image.GetImageId().find("TIM") != std::string::npos;
}

// The group rule of the platforms whose (D)TIM images may stand for images
// that are not downloaded, as long as those have an erase size.
void CheckEraseSizeRule(const ImageList& images, const CImageDescription& s)
{
    // An enabled image that is not a TIM asks nothing of its group under this rule.
    if (!IsTimImage(s))
        return;
    for (const auto& o : images) {
        // A group is the images with the same Tim_Included value on the same partition. The list
        // holds s as well, which passes because the caller has already checked that its file
        // exists.
        if (o->GetTimIncluded() != s.GetTimIncluded() || o->GetPartitionNumber() != s.GetPartitionNumber())
            continue;
        if (!IsFileExist(o->GetImageFilePath()) && o->GetEraseSizeText().empty())
            ThrowZmrbhd(" %s should be set erase size if the image is not exist because it is included in (D)Tim , "
                        "but %s is enable to download\n",
                        o->GetImageFilePath().c_str(), s.GetImageFilePath().c_str());
    }
}

void CheckGroupRule(const ImageList& images, const CImageDescription& s, int32_t checkMode)
{
    // Values below 1 put an image in no group, so such images are not held against each other.
    if (s.GetTimIncluded() < 1)
        return;
    for (const auto& o : images) {
        if (o->GetTimIncluded() != s.GetTimIncluded() || o->GetPartitionNumber() != s.GetPartitionNumber())
            continue;
        // With a non-zero mode, an enabled TIM needs the files of its whole group on disk, enabled
        // or not. With mode 0 the files are not looked at: the caller passes in enabled images, so
        // one disabled member of the group is already a conflict.
        if (checkMode != 0 && IsTimImage(s) && !IsFileExist(o->GetImageFilePath()))
            ThrowZmrbhd(" %s is not exist but it is included in (D)Tim, and (D)Tim file %s is enable to download",
                        o->GetImageFilePath().c_str(), s.GetImageFilePath().c_str());
        if (checkMode == 0 && !o->GetImageEnable())
            ThrowZmrbhd(" %s and %s should have same enable/disable staus since they have same tim include "
                        "property\n",
                        s.GetImageFilePath().c_str(), o->GetImageFilePath().c_str());
    }
}

// Records the file's size in the image and caps its size to hash.
void MeasureImage(CImageDescription& s)
{
    const std::string& path = s.GetImageFilePath();
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (!file)
        ThrowZmrbhd("open %s failed\n", path.c_str());
    // The file is closed before the result is judged, so the throws below leave no handle open.
    const bool seeked = std::fseek(file, 0, SEEK_END) == 0;
    const long length = seeked ? std::ftell(file) : -1;
    std::fclose(file);
    if (length < 0)
        ThrowZmrbhd("open %s failed\n", path.c_str());
    // A TIM describes images by 32-bit sizes.
    if (static_cast<unsigned long>(length) > 0xFFFFFFFFul)
        ThrowZmrbhd("Error: image file %s is 4 GiB or larger; a TIM cannot describe it\n", path.c_str());
    const uint32_t size = static_cast<uint32_t>(length);
    s.SetImageSize(size);
    // For a 1000-byte file, a size to hash of 4096 or 0xFFFFFFFF becomes 1000, while 512 stays
    // 512. A TIM image keeps its value whatever its length.
    if (!IsTimImage(s) && (size < s.GetImageSizeToHash() || s.GetImageSizeToHash() == 0xFFFFFFFF))
        s.SetImageSizeToHash(size);
}

// Reads `count` little-endian words of a component file; the file must hold
// them all.
std::vector<uint32_t> ReadComponentWords(std::FILE* file, const std::string& path, uint32_t count, bool reverse)
{
    std::vector<uint8_t> bytes(count * 4u);
    if (std::fread(bytes.data(), 1, bytes.size(), file) != bytes.size())
        ThrowZmrbhd("file %s holds fewer than the %u bytes of the key\n", path.c_str(), count * 4u);
    // Reversing the whole run turns round both the word order and the bytes within each word: 01
    // 02 03 04 05 06 07 08 gives 0x04030201, 0x08070605 as it stands and 0x05060708, 0x01020304
    // reversed.
    if (reverse)
        std::reverse(bytes.begin(), bytes.end());
    std::vector<uint32_t> words(count);
    // The top byte is widened to unsigned before the shift, because a byte of 0x80 or more shifted
    // by 24 as an int would reach the sign bit.
    for (uint32_t i = 0; i < count; ++i)
        words[i] = bytes[4 * i] | bytes[4 * i + 1] << 8 | bytes[4 * i + 2] << 16 | uint32_t{bytes[4 * i + 3]} << 24;
    return words;
}

}  // namespace

// Lends the DTIM images to the BLF's list so that one loop checks both kinds, then takes them
// back. Problems are reported by throwing, not by returning false.
bool CImagePreparer::CheckTimIncludedImgEnableState()
{
    ImageList& images = m_TimDescriptor.GetImageList();
    if (m_PlatformType > 6) {
        if (!PreProcessDTIMFiles())
            ThrowZmrbhd("%s", "PreProcessDTIMFiles failed\n");
        // Moving leaves empty slots in m_DtimImages. DropDtimEntriesFromImageList refills those
        // same slots, so the vector must keep its length until then.
        for (auto& entry : m_DtimImages)
            images.push_back(std::move(entry));
        m_AppendedDtimEntries = m_DtimImages.size();
    }
    // The BLF image list gets its DTIM entries back off, whatever happens.
    struct Restore {
        CImagePreparer& engine;
        ~Restore() { engine.DropDtimEntriesFromImageList(); }
    } restore{*this};

    const bool eraseSizeRule =
        m_PlatformType == 3 || m_PlatformType == 6 || m_PlatformType == 12 || (m_PlatformType == 15 && !m_Trusted);
    for (const auto& s : images) {
        if (!s->GetImageEnable())
            continue;
        // This check comes before the group rules, which rely on the image's own file being there,
        // and before MeasureImage opens it.
        if (!IsFileExist(s->GetImageFilePath()))
            ThrowZmrbhd("file %s is not exist\n", s->GetImageFilePath().c_str());
        if (eraseSizeRule)
            CheckEraseSizeRule(images, *s);
        else
            CheckGroupRule(images, *s, m_TimIncludedCheckMode);
        // The sizes are written into the image objects themselves, so a DTIM entry takes its
        // measured size back to m_DtimImages.
        MeasureImage(*s);
    }
    return true;
}

void CImagePreparer::DropDtimEntriesFromImageList()
{
    ImageList& images = m_TimDescriptor.GetImageList();
    // Works from the back, so the order survives. With 2 entries appended to a list of 5, the
    // seventh goes to slot 1 and the sixth to slot 0. The borrowed entries must still be the last
    // ones in the list.
    for (size_t i = m_AppendedDtimEntries; i > 0 && !images.empty(); --i) {
        m_DtimImages[i - 1] = std::move(images.back());
        images.pop_back();
    }
    // With the count at zero, a second call moves nothing.
    m_AppendedDtimEntries = 0;
}

// Collects the images of one Tim_Included value into m_Type1Images, adding to what that list
// already holds, and makes out a copy of the main descriptor that describes those images.
bool CImagePreparer::PrepareTimImgList(int32_t timIncludedType, CTimDescriptor& out)
{
    const std::string timId = TimImageIdOfType(timIncludedType);
    bool timFound = false;
    for (const auto& image : m_TimDescriptor.GetImageList()) {
        if (static_cast<int32_t>(image->GetTimIncluded()) != timIncludedType)
            continue;
        const bool isTim = image->GetImageId() == timId;
        timFound = timFound || isTim;
        // The TIM's own file may be absent here; the images it lists may not.
        if (!isTim && !IsFileExist(image->GetImageFilePath())) {
            PrintLog("file %s is not exist but it is included in Tim\n", image->GetImageFilePath().c_str());
            ThrowZmrbhd("file %s is not exist but it is included in Tim\n", image->GetImageFilePath().c_str());
        }
        imgprep::AppendChained(m_Type1Images, *image);
    }
    // AppendChained links each image to the one after it, so the last one still needs its
    // end-of-chain mark.
    if (!m_Type1Images.empty())
        m_Type1Images.back()->SetNextImageId("0xFFFFFFFF");
    if (!timFound) {
        PrintLog("TIMH file is not included but it is enable!");
        ThrowZmrbhd("%s", "TIMH file is not included but it is enable!\n");
    }
    out = m_TimDescriptor;
    out.DiscardImages();
    out.SetImageList(m_Type1Images);
    out.GetTimHeader().NumImages = static_cast<uint32_t>(m_Type1Images.size());
    // For types other than 1 and 5 the reserved area goes completely: the header size, the
    // packages and the list are cleared together so that the header agrees with the content.
    if (timIncludedType != 1 && timIncludedType != 5) {
        out.GetTimHeader().SizeOfReserved = 0;
        out.GetExtendedReservedData().DiscardAll();
        out.GetReservedDataList().clear();
    }
    return true;
}

bool CImagePreparer::GetTimFilePathByType(int32_t timIncludedType, std::string& path)
{
    const std::string timId = TimImageIdOfType(timIncludedType);
    bool found = false;
    // The search runs to the end, so the last match wins; without a match path is left as it was.
    for (const auto& image : m_TimDescriptor.GetImageList()) {
        if (static_cast<int32_t>(image->GetTimIncluded()) == timIncludedType && image->GetImageId() == timId) {
            path = image->GetImageFilePath();
            found = true;
        }
    }
    return found;
}

// Gives tim a single ENCK key with the algorithms and size of the BLF's DTIM key. The first file
// supplies encrypted block 2 and the second file block 1.
bool CImagePreparer::AddEnckKey(CTimDescriptor& tim, const std::string& firstFile, const std::string& secondFile,
                                bool reverseBytes)
{
    const CKey* dtimKey = m_TimDescriptor.GetDtimKey();
    if (!dtimKey)
        ThrowZmrbhd("%s", "The BLF has no DTIM key to make the ENCK key from\n");
    // An ECDSA key's encrypted blocks come in halves that these files do not
    // describe.
    if (IsEcdsaAlgorithm(dtimKey->GetEncryptAlgorithmIdValue()))
        ThrowZmrbhd("ENCK key of the ECDSA DTIM key algorithm %s is not supported\n",
                    dtimKey->GetEncryptAlgorithmName().c_str());
    tim.GetKeyList().clear();

    auto enck = std::make_unique<CEncryptKey>();
    enck->SetKeyIdTag("ENCK");
    enck->SetHashAlgorithmId(dtimKey->GetHashAlgorithmIdValue());
    enck->SetEncryptAlgorithmId(static_cast<int32_t>(dtimKey->GetEncryptAlgorithmIdValue()));
    if (!enck->SetKeySize(dtimKey->GetKeySize()) || !enck->SetPublicKeySize(dtimKey->GetKeySize()))
        ThrowZmrbhd("DTIM key size %u is not supported\n", dtimKey->GetKeySize());
    enck->SetEncrypted(true);

    using UniqueFile = std::unique_ptr<std::FILE, int (*)(std::FILE*)>;
    UniqueFile second(std::fopen(secondFile.c_str(), "rb"), &std::fclose);
    if (!second)
        ThrowZmrbhd("open file %s failed!!!", secondFile.c_str());
    UniqueFile first(std::fopen(firstFile.c_str(), "rb"), &std::fclose);
    if (!first)
        ThrowZmrbhd("open file %s failed!!!", firstFile.c_str());
    // Both files must hold this many words, as the two blocks share the DTIM key's size.
    const uint32_t words = KeyWordCount(dtimKey->GetKeySize());
    const std::vector<uint32_t> firstWords = ReadComponentWords(first.get(), firstFile, words, reverseBytes);
    const std::vector<uint32_t> secondWords = ReadComponentWords(second.get(), secondFile, words, reverseBytes);
    // Block 2 sits where a key record holds an RSA modulus, block 1 at the
    // exponent.
    enck->SetEncryptedBlock2(firstWords.data(), words);
    enck->SetEncryptedBlock1(secondWords.data(), words);

    tim.GetKeyList().push_back(std::move(enck));
    tim.GetTimHeader().NumKeys = static_cast<uint32_t>(tim.GetKeyList().size());
    // The signature owns its key, hence the clone. The key is set before FillDsRecordKey runs on
    // the descriptor.
    tim.GetDigitalSignature().SetKey(dtimKey->Clone());
    m_BlfParser.FillDsRecordKey(tim);
    return true;
}
