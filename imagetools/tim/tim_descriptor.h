#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "imagetools/base/image_description.h"
#include "imagetools/base/tim_lib.h"
#include "imagetools/erd/extended_reserved_data.h"
#include "imagetools/erd/reserved_package_data.h"
#include "imagetools/tim/digital_signature.h"
#include "imagetools/tim/key.h"
#include "imagetools/tim/tim_format.h"

using ImageList = std::vector<std::unique_ptr<CImageDescription>>;
using KeyList = std::vector<std::unique_ptr<CKey>>;

// The in-memory TIM: the header values as the BLF gave them and as the file
// will hold them, the images (the TIM's own entry first), the classic
// reserved-data packages, the extended reserved data, the keys, the digital
// signature with its record and the key of the DTIM headers. It owns
// everything it lists.
class CTimDescriptor : public CTimLib {
public:
    // Raw bytes that follow the values of the patch package ("HTFX").
    static constexpr size_t kExtraReservedCapacity = 16384;

    CTimDescriptor();
    CTimDescriptor(const CTimDescriptor& other);
    // Strongly exception-safe: a copy that fails leaves this one as it was.
    CTimDescriptor& operator=(const CTimDescriptor& other);
    void Swap(CTimDescriptor& other) noexcept;
    ~CTimDescriptor() override;

    // ---- Header texts ------------------------------------------------------
    const std::string& GetTimVersion() const { return m_timVersion; }
    void SetTimVersion(const std::string& text) { SetHeaderText(m_timVersion, text); }
    bool IsTrusted() const { return m_trusted; }
    void SetTrusted(bool trusted);
    const std::string& GetIssueDate() const { return m_issueDate; }
    void SetIssueDate(const std::string& text) { SetHeaderText(m_issueDate, text); }
    const std::string& GetOemUniqueId() const { return m_oemUniqueId; }
    void SetOemUniqueId(const std::string& text) { SetHeaderText(m_oemUniqueId, text); }
    const std::string& GetBootFlashSignature() const { return m_bootFlashSignature; }
    void SetBootFlashSignature(const std::string& text) { SetHeaderText(m_bootFlashSignature, text); }
    const std::string& GetProcessorType() const { return m_processorType; }
    void SetProcessorType(const std::string& text) { SetHeaderText(m_processorType, text); }
    const std::string& GetFfosType() const { return m_ffosType; }
    void SetFfosType(const std::string& text) { m_ffosType = text; }
    const std::string& GetQsmSaveStateFlashSignature() const { return m_qsmFlashSignature; }
    void SetQsmSaveStateFlashSignature(const std::string& text) { SetHeaderText(m_qsmFlashSignature, text); }
    const std::string& GetQsmSaveStateFlashEntryAddress() const { return m_qsmFlashEntryAddress; }
    void SetQsmSaveStateFlashEntryAddress(const std::string& text) { SetHeaderText(m_qsmFlashEntryAddress, text); }
    const std::string& GetQsmSaveStateBackupEntryAddress() const { return m_qsmBackupEntryAddress; }
    void SetQsmSaveStateBackupEntryAddress(const std::string& text) { SetHeaderText(m_qsmBackupEntryAddress, text); }

    // ---- Header words, records, contained objects --------------------------
    TimHeaderRecord& GetTimHeader() { return m_timHeader; }
    const TimHeaderRecord& GetTimHeader() const { return m_timHeader; }
    void SetTimHeader(const TimHeaderRecord& header) { m_timHeader = header; }
    DsRecord& GetDsRecord() { return m_dsRecord; }
    const DsRecord& GetDsRecord() const { return m_dsRecord; }
    void SetDsRecord(const DsRecord& record) { m_dsRecord = record; }

    ImageList& GetImageList() { return m_images; }
    const ImageList& GetImageList() const { return m_images; }
    ReservedPackageList& GetReservedDataList() { return m_reservedData; }
    const ReservedPackageList& GetReservedDataList() const { return m_reservedData; }
    KeyList& GetKeyList() { return m_keys; }
    const KeyList& GetKeyList() const { return m_keys; }

    CExtendedReservedData& GetExtendedReservedData() { return *m_extendedReservedData; }
    const CExtendedReservedData& GetExtendedReservedData() const { return *m_extendedReservedData; }
    CDigitalSignature& GetDigitalSignature() { return m_digitalSignature; }
    const CDigitalSignature& GetDigitalSignature() const { return m_digitalSignature; }
    void SetDigitalSignature(const CDigitalSignature& signature) { m_digitalSignature = signature; }

    // The key of the DTIM headers; may be absent.
    std::unique_ptr<CKey>& DtimKey() { return m_dtimKey; }
    const CKey* GetDtimKey() const { return m_dtimKey.get(); }

    // ---- Extra reserved bytes (the patch package's payload) ---------------
    uint32_t GetExtraReservedCount() const { return m_extraReservedCount; }
    const uint8_t* GetExtraReservedBytes() const { return m_extraReserved.data(); }
    // False, nothing changed, for more than kExtraReservedCapacity bytes.
    bool SetExtraReservedBytes(const uint8_t* bytes, size_t count);

    // ---- Images ----------------------------------------------------------
    // Null for a negative index or an empty list; past the end, the last one.
    CImageDescription* GetImage(int index);
    int GetImageCount() const { return static_cast<int>(m_images.size()); }
    void EnableAllImages();
    void DiscardImages();
    // Replaces the images by copies of the given ones, in their order.
    void SetImageList(const ImageList& images);
    // Takes the image: "TIMH" goes to the front, every other image to the
    // back of the boot chain. False (and nothing taken) for no image.
    bool AddImage(std::unique_ptr<CImageDescription> image);
    // Unlinks the image from the chain and hands it back to the caller; null
    // when it is not in the list.
    std::unique_ptr<CImageDescription> DeleteImage(CImageDescription* image);
    bool RelinkImages();

    // ---- Sizes -----------------------------------------------------------
    uint32_t GetTimLength(bool padToMinimum = false, uint32_t minimum = 0) const;
    uint32_t GetSizeOfReserved() const;

    // ---- Life and change tracking ----------------------------------------
    void Reset();
    void DiscardAll();
    void SetChanged(bool value);
    bool IsChanged() const;
    bool IsImageListChanged() const { return m_imageListChanged; }
    void SetImageListChanged(bool value) { m_imageListChanged = value; }
    bool IsReservedDataChanged() const { return m_reservedDataChanged; }
    void SetReservedDataChanged(bool value) { m_reservedDataChanged = value; }
    bool IsKeysChanged() const { return m_keysChanged; }
    void SetKeysChanged(bool value) { m_keysChanged = value; }
    bool IsTimChanged() const { return m_timChanged; }
    void SetTimChanged(bool value) { m_timChanged = value; }
    bool IsHeaderChanged() const { return m_headerChanged; }

    // TIM files the BLF parse created empty (a TIM that did not exist): a
    // build that fails removes such a file while it is still empty, so a
    // TIM that was missing stays missing.
    void NoteCreatedTimFile(const std::string& path) { m_createdTimFiles.push_back(path); }
    bool IsCreatedTimFile(const std::string& path) const
    {
        return std::find(m_createdTimFiles.begin(), m_createdTimFiles.end(), path) != m_createdTimFiles.end();
    }
    const std::vector<std::string>& CreatedTimFiles() const { return m_createdTimFiles; }

private:
    void SetHeaderText(std::string& field, const std::string& text);
    void CopyFrom(const CTimDescriptor& other);

    uint32_t m_extraReservedCount = 0;
    std::array<uint8_t, kExtraReservedCapacity> m_extraReserved{};
    std::string m_timVersion;
    bool m_trusted = false;
    std::string m_issueDate;
    std::string m_oemUniqueId;
    std::string m_bootFlashSignature;
    std::string m_processorType;
    std::string m_ffosType;
    std::string m_qsmFlashSignature = "0x4D4D4308";
    std::string m_qsmFlashEntryAddress = "0x00000000";
    std::string m_qsmBackupEntryAddress = "0x00000000";
    TimHeaderRecord m_timHeader{};
    ImageList m_images;
    ReservedPackageList m_reservedData;
    std::unique_ptr<CExtendedReservedData> m_extendedReservedData;
    CDigitalSignature m_digitalSignature;
    KeyList m_keys;
    DsRecord m_dsRecord{};
    std::unique_ptr<CKey> m_dtimKey;
    bool m_headerChanged = false;
    bool m_imageListChanged = false;
    bool m_reservedDataChanged = false;
    bool m_keysChanged = false;
    bool m_timChanged = true;
    std::vector<std::string> m_createdTimFiles;
};
