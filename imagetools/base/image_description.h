#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "imagetools/base/image_piece.h"
#include "imagetools/base/tim_lib.h"

// One image entry of a TIM as the BLF describes it. Nearly every value is kept
// as the text the BLF gave, so that a BLF is written back unchanged; the
// sizes, the partition and the erase size also exist as numbers.
class CImageDescription : public CTimLib {
public:
    using ImageHash = std::array<uint32_t, 16>;

    CImageDescription();
    // Copies every field, the image hash included.
    CImageDescription(const CImageDescription& other);
    // Copies every field except the image hash, which becomes all 0: the
    // target describes the same image but has not been hashed yet.
    CImageDescription& operator=(const CImageDescription& other);
    ~CImageDescription() override = default;

    // Ids. The tags always hold the hexadecimal form of their id, or
    // "0xFFFFFFFF" for none ("<None>" or empty).
    const std::string& GetImageId() const { return m_imageId; }
    void SetImageId(const std::string& id);
    const std::string& GetImageIdTag() const { return m_imageIdTag; }
    // The id becomes the four bytes of the value, most significant first,
    // zero bytes kept (0x00004142 gives "\0\0AB").
    void SetImageIdTag(const std::string& tag);
    const std::string& GetNextImageId() const { return m_nextImageId; }
    // "0xFFFFFFFF" is stored as "<None>".
    void SetNextImageId(const std::string& id);
    const std::string& GetNextImageIdTag() const { return m_nextImageIdTag; }
    void SetNextImageIdTag(const std::string& tag);

    // Address and size texts (setters mark the image changed).
    const std::string& GetTimFlashEntryAddress() const { return m_timFlashEntryAddress; }
    void SetTimFlashEntryAddress(const std::string& text) { Set(m_timFlashEntryAddress, text); }
    const std::string& GetPatchFlashAddress() const { return m_patchFlashAddress; }
    void SetPatchFlashAddress(const std::string& text) { Set(m_patchFlashAddress, text); }
    const std::string& GetFlashEntryAddress() const { return m_flashEntryAddress; }
    void SetFlashEntryAddress(const std::string& text) { Set(m_flashEntryAddress, text); }
    const std::string& GetFlashEntryBlockAddress() const { return m_flashEntryBlockAddress; }
    void SetFlashEntryBlockAddress(const std::string& text) { Set(m_flashEntryBlockAddress, text); }
    const std::string& GetLoadAddress() const { return m_loadAddress; }
    void SetLoadAddress(const std::string& text) { Set(m_loadAddress, text); }
    const std::string& GetImageSizeToCrc() const { return m_imageSizeToCrc; }
    void SetImageSizeToCrc(const std::string& text) { Set(m_imageSizeToCrc, text); }
    const std::string& GetImageFilePath() const { return m_imageFilePath; }
    // A new path names a file of its own: any piece description goes.
    void SetImageFilePath(const std::string& text)
    {
        Set(m_imageFilePath, text);
        m_piece.reset();
    }
    const std::string& GetHashAlgorithmId() const { return m_hashAlgorithmId; }
    void SetHashAlgorithmId(const std::string& text) { Set(m_hashAlgorithmId, text); }
    const std::string& GetEraseSizeText() const { return m_eraseSizeText; }
    void SetEraseSizeText(const std::string& text) { Set(m_eraseSizeText, text); }
    const std::string& GetImageFileType() const { return m_imageFileType; }
    void SetImageFileType(const std::string& text) { Set(m_imageFileType, text); }

    // The Image_Size_To_Hash_in_bytes text as the image lists and the image
    // preparation store it; setting it does not mark the image changed.
    const std::string& GetImageSizeToHashText() const { return m_imageSizeToHashText; }
    void SetImageSizeToHashText(const std::string& text) { m_imageSizeToHashText = text; }

    // Numbers (setters mark the image changed).
    uint32_t GetImageSize() const { return m_imageSize; }
    void SetImageSize(uint32_t value) { Set(m_imageSize, value); }
    uint32_t GetImageSizeToHash() const { return m_imageSizeToHash; }
    void SetImageSizeToHash(uint32_t value) { Set(m_imageSizeToHash, value); }
    uint32_t GetPartitionNumber() const { return m_partitionNumber; }
    void SetPartitionNumber(uint32_t value) { Set(m_partitionNumber, value); }
    // 0 means no erase size was given.
    uint32_t GetImageEraseSize() const { return m_imageEraseSize; }
    void SetImageEraseSize(uint32_t value) { Set(m_imageEraseSize, value); }

    // The digest the TIM writer stores (room for 64 bytes).
    ImageHash& GetImageHash() { return m_imageHash; }
    const ImageHash& GetImageHash() const { return m_imageHash; }

    // A piece cut for an FBF file without a file of its own: where its bytes
    // are (null for an image read from its file). Set after the path.
    const ImagePiece* GetPiece() const { return m_piece.get(); }
    void SetPiece(ImagePiece piece) { m_piece = std::make_shared<const ImagePiece>(std::move(piece)); }
    // The size of the image's bytes: the piece's, or its file's by stat (0
    // after the message of GetFileSizeByStat).
    uint64_t GetImageFileSize() const;

    // Flags that do not mark the image changed.
    bool IsChanged() const { return m_changed; }
    void SetChanged(bool changed) { m_changed = changed; }
    bool GetImageEnable() const { return m_enable; }
    void SetImageEnable(bool enable) { m_enable = enable; }
    bool IsConcatenatedWithTim() const { return m_concatenatedWithTim; }
    void SetConcatenatedWithTim(bool concatenated) { m_concatenatedWithTim = concatenated; }
    // Which TIM the image belongs to: 0 or 1 from the BLF; the image
    // preparation stores 2 primary, 3 recovery, 4 CP, 6 PP setting DTIM and
    // 10 and above for custom types.
    uint32_t GetTimIncluded() const { return m_timIncluded; }
    void SetTimIncluded(uint32_t value) { m_timIncluded = value; }

private:
    template <class T>
    void Set(T& field, const T& value)
    {
        field = value;
        m_changed = true;
    }
    static std::string TagToId(const std::string& tag);
    void CopyFieldsFrom(const CImageDescription& other);

    ImageHash m_imageHash{};
    std::string m_imageId;
    std::string m_imageIdTag;
    std::string m_nextImageId = "<None>";
    std::string m_nextImageIdTag = "0xFFFFFFFF";
    std::string m_timFlashEntryAddress = "0x00000000";
    std::string m_patchFlashAddress;
    std::string m_flashEntryAddress = "0x0000000000";
    std::string m_flashEntryBlockAddress = "0x00000000";
    std::string m_loadAddress = "0x00000000";
    std::string m_imageSizeToCrc = "0";
    std::string m_imageFilePath;
    std::string m_hashAlgorithmId;
    std::string m_imageSizeToHashText;
    uint32_t m_imageSize = 0;
    uint32_t m_imageSizeToHash = 0;
    uint32_t m_partitionNumber = 0;
    uint32_t m_imageEraseSize = 0;
    std::string m_eraseSizeText;
    std::string m_imageFileType;
    std::shared_ptr<const ImagePiece> m_piece;
    bool m_changed = false;
    bool m_enable = false;
    bool m_concatenatedWithTim = false;
    uint32_t m_timIncluded = 0;
};
