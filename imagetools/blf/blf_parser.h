#pragma once

#include <cstdint>
#include <istream>
#include <memory>
#include <string>
#include <vector>

#include "imagetools/base/blf_lookup.h"
#include "imagetools/base/image_description.h"
#include "imagetools/tim/tim_descriptor.h"

class CKey;
class CReservedPackageData;

// Flash and download settings of a BLF, copied out by the image preparation
// after each parse. The four engine paths and DkbBinPath are the engine's
// own: the parser never writes them.
struct BlfSettings {
    BlfSettings() = default;
    BlfSettings(const BlfSettings&) = default;
    // Copies every field except the two engine paths, which keep the
    // target's values.
    BlfSettings& operator=(const BlfSettings& other);

    std::string ObmImagePath;
    std::string EnginePath1;
    std::string EnginePath2;
    std::string DkbTimHeaderPath;
    std::string Blf_Version_Number;
    std::string Flash_Family;
    std::string DkbBinPath;
    std::string Skip_Blocks_Number;
    std::string Data_Area_Size;
    std::string Spare_Area_Size;
    std::string FlasherLoadAddress;
    std::string OTA_Image_Split_Size;
    uint32_t Flash_Block_Size = 0;
    uint32_t FBF_Sector_Size = 0;
    uint32_t Max_FBF_Split_Size = 0;
    uint32_t Max_OTA_Image_Size = 0;
    uint32_t ProductionMode = 0;
    uint32_t Max_Upload_Split_Size = 0;
    uint16_t Flash_NandID = 0;
    uint32_t Erase_All_Flash = 0;
    uint32_t UE_Boot_Option = 0;
    bool Reset_BBT = false;
    bool BbcsEnabled = false;
    bool CrcsEnabled = false;
    bool Trusted = false;
    bool SkipTimBuilder = false;
    uint32_t FlashAddress40Bit = 0;
    // The BLF gave Flash_Block_Size itself (else it reads as 0x20000).
    bool FlashBlockSizeGiven = false;
};

// A flash area that is erased and never written.
struct EraseOnlyArea {
    std::string FlashStartAddress;  // normalised flash address text
    std::string Size;               // as written
    uint32_t Partition = 0;
    uint32_t Enable = 0;
};

using OwnedImageList = std::vector<std::unique_ptr<CImageDescription>>;

// The image set for one eMMC size.
struct EmmcImageList {
    std::string EmmcSize;
    OwnedImageList Images;
};

// The image set for one NAND id of a NAND signature.
struct NandIdImageList {
    std::string NandId;
    std::string NandSize;
    OwnedImageList Images;
};

struct NandImageList {
    std::string NandSignValue;
    std::vector<std::unique_ptr<NandIdImageList>> NandIds;
};

// Reads one BLF file into the TIM model (the descriptor) and the download
// settings. Values come through the keyed lookup; the classic reserved data,
// the key blocks and the extended reserved data are read line by line.
//
// Counts read from the BLF are capped at kMaxBlfCount entries, the images of
// the nested eMMC and NAND lists together at kMaxNestedImages per kind (the
// NAND id lists count with their images), and
// a line longer than the line readers accept fails the parse: a file is
// never taken as read when part of it was not.
class CBlfParser : public CBlfLookup {
public:
    static constexpr int32_t kMaxBlfCount = 4096;
    // Nested lists multiply their counts (types x images): a few lines could
    // otherwise ask for millions of image descriptions. Large boards carry
    // ten eMMC lists of a couple of thousand images each.
    static constexpr uint64_t kMaxNestedImages = 65536;

    CBlfParser();
    CBlfParser(const CBlfParser&) = delete;
    CBlfParser& operator=(const CBlfParser&) = delete;
    ~CBlfParser() override;

    // ---- Parse driver ---------------------------------------------------
    bool ParseBlfFile(const std::string& blfPath, bool downloadMode, bool readSignature, bool readDtimKey);
    bool ParseExtendedReservedData();
    void ClearParseResults();

    // ---- Settings and small operations ----------------------------------
    bool GetPlatFormType(const std::string& blfPath, int32_t& platformType);
    bool GetFlashType(const std::string& flashFamily, uint32_t& flashType);
    static std::string GetBlockAddressText(const std::string& byteAddressText);
    void SetOriginalBlfPath(const std::string& path) { m_originalBlfPath = path; }
    // Names a separate key file for the signature and DTIM key sections.
    // Throws "SetAbsolutePath failed " when the path cannot be made
    // absolute; the key-file flag is then left as it was.
    void SetSignatureKeyFile(const std::string& path);
    // Key sections are read from the BLF again.
    void ClearSignatureKeyFile()
    {
        m_keyFileSet = false;
        m_keyFilePath.clear();
    }
    void SetPrintImageInfo(bool print) { m_printImageInfo = print; }
    // The BLF as the engine received it; its folder resolves a relative
    // HTFX_PATH. Empty: the BLF being parsed is taken.
    void SetSourceBlfPath(const std::string& path) { m_sourceBlfPath = path; }

    // ---- Classic reserved data ------------------------------------------
    bool ParseReservedData();
    void ParseReservedLine(const std::string& line, CReservedPackageData& package);
    uint32_t GetReservedPackageValue(const std::string& packageName, const std::string& key,
                                     const std::string& endTag, uint32_t defaultValue, const std::string& file);

    // ---- Image lists ------------------------------------------------------
    bool ParseImageInfo();
    bool ParseEmmcImageLists();
    bool ParseNandImageLists();
    bool ParseEraseOnlyArea();
    // The path to write a TIM header file to, created empty when missing.
    std::string PrepareTimOutputFile(const std::string& path);

    // ---- Keys and signature -----------------------------------------------
    bool ParseKeyInfo();
    bool ParseDSAInfo();
    bool ParseDtimKeyInfo();
    bool ParseDSAInfoFromFile(const std::string& path);
    bool ParseDtimKeyInfoFromFile(const std::string& path);
    bool FillDsRecordKey(CTimDescriptor& descriptor);

    // ---- Results ------------------------------------------------------------
    CTimDescriptor& GetTimDescriptor() { return m_timDescriptor; }
    const CTimDescriptor& GetTimDescriptor() const { return m_timDescriptor; }
    BlfSettings& GetBlfSettings() { return m_settings; }
    const BlfSettings& GetBlfSettings() const { return m_settings; }
    const std::vector<std::unique_ptr<EraseOnlyArea>>& GetEraseOnlyAreas() const { return m_eraseOnlyAreas; }
    const std::vector<std::unique_ptr<EmmcImageList>>& GetEmmcImageLists() const { return m_emmcImageLists; }
    const std::vector<std::unique_ptr<NandImageList>>& GetNandImageLists() const { return m_nandImageLists; }
    const std::string& GetBlfPath() const { return m_blfPath; }
    const std::string& GetKeyFilePath() const { return m_keyFilePath; }
    bool IsKeyFileSet() const { return m_keyFileSet; }
    int32_t GetPlatformType() const { return m_platformType; }
    // Set by the image preparation after an old-format conversion.
    void SetPlatformType(int32_t type) { m_platformType = type; }
    uint32_t GetFlashTypeCode() const { return m_flashType; }
    bool IsBbcsEnabled() const { return m_bbcsEnabled; }
    bool IsCrcsEnabled() const { return m_crcsEnabled; }
    bool IsDownloadMode() const { return m_downloadMode; }
    bool TimFlagPartition1() const { return m_timFlagPartition1; }
    bool TimFlagPartition2() const { return m_timFlagPartition2; }
    bool TimFlagPartition3() const { return m_timFlagPartition3; }
    bool HasImageMaps() const { return m_imageMapsPresent; }
    bool HasEmmcImageLists() const { return m_emmcListsPresent; }

private:
    enum class KeySection { Signature, Dtim };
    void ParseSignatureSection(KeySection which);
    const std::string& KeySourcePath() const { return m_keyFileSet ? m_keyFilePath : m_blfPath; }
    uint32_t TimVersion() const { return m_timDescriptor.GetTimHeader().Version; }
    std::string Lookup(const char* section, const std::string& key, const std::string& defaultValue);
    uint32_t LookupInt(const char* section, const std::string& key, uint32_t defaultValue);
    // A count that decides how many entries are read: a missing key gives
    // `defaultValue` read as signed (a negative default reads nothing); a
    // written value above kMaxBlfCount fails the parse.
    int32_t LookupCount(const char* section, const std::string& key, uint32_t defaultValue, const char* name);
    std::string FlashAddressText(std::string text) const;
    void LoadPatchFile(const std::string& value);

    std::string m_blfPath;
    std::string m_sourceBlfPath;
    std::string m_keyFilePath;
    bool m_keyFileSet = false;
    CTimDescriptor m_timDescriptor;
    BlfSettings m_settings;
    std::vector<std::unique_ptr<EraseOnlyArea>> m_eraseOnlyAreas;
    int32_t m_platformType = 0;
    uint32_t m_flashType = 0;
    bool m_bbcsEnabled = false;
    bool m_crcsEnabled = false;
    bool m_printImageInfo = false;
    bool m_downloadMode = false;
    bool m_timFlagPartition1 = false;
    bool m_timFlagPartition2 = false;
    bool m_timFlagPartition3 = false;
    bool m_imageMapsPresent = false;
    bool m_emmcListsPresent = false;
    std::string m_originalBlfPath;
    std::vector<std::unique_ptr<EmmcImageList>> m_emmcImageLists;
    std::vector<std::unique_ptr<NandImageList>> m_nandImageLists;
};
