#pragma once

// The image-preparation engine: takes a BLF through TIM, DTIM and DKB
// generation (and, in further source files, FBF making, download folders and
// upload preparation). One object serves the whole program; every entry
// point of the tool interface resets it, sets its options, runs one pipeline
// and resets it again.
//
// The members are open to the tool interface, which reads the BLF's flags
// and settings straight from the engine. Each pipeline lives in its own
// source file (image_preparer_<step>.cpp).

#include <sys/types.h>

#include <cstdint>
#include <iosfwd>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "imagetools/blf/blf_parser.h"
#include "imagetools/blf/upload_cfg_parser.h"
#include "imagetools/imgprep/instance_param.h"
#include "imagetools/imgprep/work_folder.h"
#include "imagetools/tim/tim_descriptor.h"

class CBinFileWriter;
class CImageBuilder;
class CReservedPackageData;
class CVendorDDRInitialization;
struct BlfInfo;

// One FBF file of an image set: its path (also its entry name in
// BinFile.bin) and its four-character FBF name.
struct FbfFilePair {
    std::string Path;
    std::string Name;
};

// The FBF files of one variant of the images.
struct FbfImageSet {
    std::string DdrPid;    // vendor-DDR and DDR/flash pairing sets
    std::string EmmcSize;  // eMMC size sets; "0xFFFF" for pairing sets
    uint32_t Kind = 0;     // 0 single or pairing set, 1 vendor DDR, 2 eMMC size, 3 fixed images
    std::vector<FbfFilePair> Files;
};

// The TIM images built for one DDR/flash pairing (MCP key).
struct VendorTimImages {
    std::string McpKey;
    ImageList Images;
};

// One DDR/flash pairing of the "DDR_Flash_Mcp_Map" package that has a vendor
// DDR package: the MCP key (DDR PID text followed by the flash id text) and
// that package (owned by the main TIM).
struct VendorDdrVariant {
    std::string McpKey;
    const CVendorDDRInitialization* Package = nullptr;
};

class CImagePreparer {
public:
    // Claims a work folder in the program folder (the program folder itself
    // unless another run holds it), creates its temp and AbsBlfTemp folders
    // and an empty BinFile.bin in temp. `container` is the BinFile.bin
    // writer the engine and its TIM writers use (the process-wide one when
    // null).
    explicit CImagePreparer(CBinFileWriter* container = nullptr);
    // Removes the work folders this run made and gives the work folder up.
    ~CImagePreparer();
    CImagePreparer(const CImagePreparer&) = delete;
    CImagePreparer& operator=(const CImagePreparer&) = delete;

    // ---- Lifecycle and options (image_preparer.cpp) -------------------------
    void Reset();
    void SetInstanceParam(InstanceParam* param) { m_InstanceParam = param; }
    void SetDownloadMode(bool mode) { m_DownloadMode = mode; }
    void SetUseAbsBlf(bool use) { m_UseAbsBlf = use; }
    void SetSkipTimGeneration(bool skip) { m_SkipTimGeneration = skip; }
    void SetTimIncludedCheckMode(int mode) { m_TimIncludedCheckMode = mode; }
    // Accepted for the tool interface; nothing depends on it.
    void SetTimIncludedCheckFlag(int) {}
    const std::vector<std::unique_ptr<EmmcImageList>>& GetEmmcImageLists() const;
    const std::vector<std::unique_ptr<NandImageList>>& GetNandImageLists() const;
    bool ClearEraseOnlyAreas();
    CBinFileWriter& Container() { return *m_BinFileWriter; }

    // ---- BLF intake (image_preparer_blf.cpp) ---------------------------------
    bool ProcessBLF(const std::string& blfPath, bool readSignature, bool readDtimKeys);
    void MakeCvtBlfPath(const std::string& blfPath);
    void MakeAbsBlfPath(const std::string& blfPath);
    void AddErasPackage();
    void RemoveErasPackage();
    bool MakeDkbFromObm(const std::string& outputPath);
    // Converts an old-platform BLF into the current format at m_CvtBlfPath.
    bool ConvertOldBlf2New(const std::string& blfPath);
    // The old reserved-data words into packages of m_OldBlfTimDescriptor.
    bool ParseOldReservedData(const std::string& blfPath);
    // The old extended reserved data in the current format, to `out`.
    bool ConvertOldExtendedReservedData(const std::string& blfPath, std::ostream& out);

    // ---- BLF writers (image_preparer_blf_writer.cpp, image_preparer_blf_sections.cpp)
    // The record m_BlfInfo as current-format BLF over the BLF path: written
    // to a temporary file beside it and renamed into place, so a failed save
    // leaves the BLF as it was. False when it could not be written.
    bool SaveBlf(const std::string& blfPath);
    // The same record as the absolute-path copy in AbsBlfTemp (owner-only).
    bool SaveAbsBlf(const std::string& blfPath);
    // A platform-type-1 record in the old BLF format over the BLF path.
    bool SaveOldFormatBlf(const std::string& blfPath);
    void LinkNextImageIDs();
    static void RemoveDtimImages(ImageList& images);
    bool WriteKeysData(std::ostream& out);
    bool WriteDtimKeysData(std::ostream& out);
    bool WriteReservedData(std::ostream& out);

    // ---- Checks and variant names (image_preparer_blf_checks.cpp) -----------
    bool CheckNandImageListProperty();
    bool CheckFlashImagelistcfg();
    bool ConvertDdrPidToName(std::string& pid);
    bool GetEmmcSizeName(std::string& size);

    // ---- Key files (image_preparer_keys.cpp) ---------------------------------
    bool ProcessTimDSPublicKey(const std::string& keyFile);
    bool ProcessDTimKeyDataFile(const std::string& keyFile);
    bool GenerateDtimPublicKeyCompFile(const std::string& modulusFile, const std::string& exponentFile);
    void SetSignatureKeyFile(const std::string& keyFile);
    void ClearSkipTimBuilder();

    // ---- TIM generation (image_preparer_tim.cpp, image_preparer_vendor_tim.cpp)
    bool GenerateTim();
    bool PrepareTimIncludedList(bool main, bool recovery, bool partition3);
    bool PrepareforVendorTimFiles(CTimDescriptor& tim);
    bool GenerateVendorTimFile(CTimDescriptor& tim, const std::string& mcpKey);
    bool GetNandSignatureFromVendorDdrPid(const std::string& nandId, std::string& signature);
    int64_t GetEnabledImagesSize() const;

    // Orders TIM images: the images of the partition first by flash address;
    // images of other partitions by partition.
    class ComparePartitionOrder {
    public:
        explicit ComparePartitionOrder(int32_t partition) : m_partition(partition) {}
        bool operator()(const std::unique_ptr<CImageDescription>& a,
                        const std::unique_ptr<CImageDescription>& b) const;
        bool operator()(const CImageDescription& a, const CImageDescription& b) const;

    private:
        int32_t m_partition;
    };

    // ---- DTIM generation (image_preparer_dtim.cpp) ---------------------------
    bool FindIMAPPackage();
    bool PreProcessDTIMFiles();
    void AppendDtimImages(ImageList& images);
    bool HandleDTIMFiles(bool all);
    bool GenerateDTIM(int32_t timIncludedType);
    // The PP-setting DTIM in each DDR variant (image_preparer_dtim_build.cpp).
    bool GeneratePpSettingDtims();

    // ---- DKB list and DKB TIM (image_preparer_dkb.cpp) -----------------------
    bool GenerateDKBTim();
    bool PrepareDkbTimImgList(CTimDescriptor& out);
    bool PrepareDKBlist(int32_t platformType);
    bool PrepareTwoStagDKBlist();
    bool PrepareSLK2DKBlist();
    void RemoveEscapeSequencePackage();

    // ---- TIM-included check and single TIMs (image_preparer_tim_included.cpp)
    bool CheckTimIncludedImgEnableState();
    void DropDtimEntriesFromImageList();
    bool PrepareTimImgList(int32_t timIncludedType, CTimDescriptor& out);
    bool GetTimFilePathByType(int32_t timIncludedType, std::string& path);
    bool AddEnckKey(CTimDescriptor& tim, const std::string& firstFile, const std::string& secondFile,
                    bool reverseBytes);

    // ---- FBF making (image_preparer_fbf.cpp) ---------------------------------
    // FBF files of one image set: at most 10 numbered ones, then 'a'..'z'.
    static constexpr int32_t kMaxFbfFilesPerSet = 36;  // fbfnames::kMaxFilesPerSet
    // Makes every FBF file of the run into `folder` (the temp folder when
    // empty; a given folder must lie in the work area and is emptied first).
    bool CreateFBFBin(const std::string& folder = {});
    // The shared-range slot of the next FBF file written; one per file.
    int32_t TakeFbfSlot() { return m_FbfSlot++; }
    // Throws, before anything is deleted, when emptying `folder` would take
    // with it what this run reads (the BLF, an image, a key file), the
    // program folder, this run's temp folders or another run's work folder.
    void CheckOutputFolderSparesRun(const std::string& folder) const;
    // The BLF, image or key file of this run that `path` is or holds, named
    // for a message ("the BLF \"...\""); empty when none.
    std::string RunInputWithin(const std::string& path) const;
    // Every file this run reads: the BLF (as given and as read), the key
    // files, and the files of every image list (main TIM, DTIM files of the
    // image maps, eMMC size and NAND variants).
    std::vector<std::string> RunInputs() const;
    bool PrepareFBFList();
    // The image sets of a BLF with several vendor DDRs or eMMC sizes (eMMC
    // flash): the fixed images, one set per eMMC size, one per vendor DDR.
    // With `withCommands` the last file of the set carries the flash
    // commands and the erase-only areas.
    bool CreateFBFBinWithStaticImages(bool withCommands, const std::string& folder);
    bool CreateFBFBinWithMultipleEMMCSize(bool withCommands, const std::string& folder);
    bool CreateFBFBinWithMultipleVendorDDR(bool withCommands, const std::string& folder);
    // Writes the FBF files of one set of the kind (1 vendor DDR, 2 eMMC
    // size, 3 fixed images), numbered from `number`, which advances.
    bool GenerateMuitipleFBFFiles(bool withCommands, uint32_t kind, ImageList& list, const std::string& pid,
                                  int32_t& number, FbfImageSet& set, const std::string& emmcSize,
                                  const std::string& folder);
    // Every vendor DDR's TIM files and every eMMC size's images against the
    // rest; throws the overlap.
    bool CheckImageOverlapwithMultipleDDRandEMMC();
    // NAND boards with vendor DDRs: one set per pairing of the
    // "DDR_Flash_Mcp_Map" package, named by its DDR PID and "0xFFFF".
    bool CreateFBFBinWithDdrFlashMcpMap(const std::string& folder);
    // The images of the list that the NAND id's image list names take that
    // list's files, addresses and erase sizes; `forTim` also fits their
    // hash sizes to the new files.
    void TakeNandIdImages(ImageList& list, const std::string& flashId, bool forTim);
    bool GenerateMcpSetFBFFiles(ImageList& list, const std::string& folder, FbfImageSet& set,
                                const std::string& setName);
    bool AppendAllOBMToNtim(ImageList& list);
    bool ConcatenateTIMWithImg(const std::string& timPath, uint64_t timAddress, int32_t partition,
                               std::vector<CImageDescription*> images);
    // LZMA-compresses the file-system images of the list into AbsBlfTemp.
    bool CompressSpecLzmaImage(ImageList& list);
    // The FBF order: TIM-included type (0 between 1 and 2), then flash address.
    struct FbfImageLess {
        bool operator()(const CImageDescription* a, const CImageDescription* b) const;
    };
    static void SortFbfImages(ImageList& list);
    // The number part of an FBF file name: "0".."9", then "a".."z"; throws
    // past the last.
    static std::string FbfNumberText(int32_t number);
    // The NAND id the FBF files carry: the board's, or 0xFFFF for the rest
    // of a run once DDR/flash pairing sets were made.
    uint16_t FbfFlashNandId() const { return m_PairingSetsMade ? 0xFFFF : m_BlfSettings.Flash_NandID; }

    // ---- Image splitting (image_preparer_split.cpp) --------------------------
    bool SplitImagesForFBF(ImageList& list);
    // With `pieceFiles` every piece is written as a file in the split
    // folder; without, a piece only describes where its bytes are in the
    // image (CImageDescription::GetPiece) and the FBF writer copies them from
    // there, so that no byte is written twice.
    bool SplitSingleImage(uint64_t limit, ImageList& list, const CImageDescription& image, bool pieceFiles = true);
    bool SplitSparseImage(uint64_t limit, ImageList& list, const CImageDescription& image, bool pieceFiles = true);

    // ---- NTIM of the FBF files (image_preparer_ntim.cpp) ---------------------
    bool CreateNTIMForFBF();
    bool PrepareFBFTimImgList(CTimDescriptor& out, const std::string& folder);
    // One NTIM per set of the variants (image_preparer_ntim_variants.cpp).
    bool CreateNTIMForFBFWithVendorDDR();
    bool CreateNTIMForFBFWithMulVendorDDRandEMMC();
    // Adds the fixed images' files to every variant set and pairs the DDR
    // and eMMC variants; points m_ActiveImageSets at the sets of the run.
    bool PrepareNTIMForFBFWithMulVendorDDRandEMMC();

    // ---- Temp folder and download parameters (image_preparer_download.cpp) ---
    bool PreTempForDownload(const std::string& blfPath);
    // An empty BinFile.bin in the temp folder (made when missing), open for
    // reading and writing; throws when it cannot be made.
    void StartContainer();
    bool PrepareImgData(bool skipTimImages);
    bool GenerateTIMImgBin();
    bool Initilizeparameter();
    bool PreforUpload(const std::string& uploadCfgPath);

    // ---- Over-the-air packages (image_preparer_ota.cpp, image_preparer_ota_pieces.cpp)
    // "<program folder>/fbf.bin" with one BSDIFF40 patch per image (8192-byte
    // sectors); without folders the BLF's own images are packed.
    bool DoPlateforgefileforWebUpgrade(const std::string& blfPath, const std::string& splitSize,
                                       const std::string& oldFolder, const std::string& newFolder);
    // The same package with every image as a run of LZMA-compressed patch
    // fragments of `fragmentSize` bytes (4096-byte sectors).
    bool DoPlateforgefileforWebUpgrade(const std::string& blfPath, const std::string& splitSize,
                                       const std::string& oldFolder, const std::string& newFolder,
                                       int fragmentSize, int unused, bool nearSearch);
    // Cuts every enabled image larger than `pieceSize` into piece files in
    // the temp folder; disabled images leave the list.
    bool SplitImagesForOta(uint32_t pieceSize);

    // ---- Shared helpers (image_preparer_support.cpp) -------------------------
    // The image id of the TIM that lists the images of a TIM-included type:
    // "TIMH", "TIM1".."TIM4", or "TIM" and the character 0x37 + n.
    static std::string TimImageIdOfType(int32_t timIncludedType);
    // The first classic package whose name is exactly `name`, or null.
    static CReservedPackageData* FindReservedPackage(CTimDescriptor& tim, const std::string& name);
    // The (DDR PID, flash id) pairs of the main TIM's "DDR_Flash_Mcp_Map"
    // package, in order; false when the BLF has no such package.
    bool ReadMcpPairs(std::vector<std::pair<std::string, std::string>>& pairs);
    // Every pairing of the map that has a vendor DDR package of its PID.
    std::vector<VendorDdrVariant> VendorDdrVariants();
    // Makes sure the TIM image's folder takes new files: a read-only file
    // there is removed (announced when `announce`); without write permission
    // the image moves to the run's temp folder under its own file name.
    void EnsureTimOutputWritable(CImageDescription& image, bool announce = true);
    // Runs the TIM writer on a descriptor with the engine's settings.
    bool BuildTimFile(CTimDescriptor& tim, bool builderSkip, bool skipGeneration, bool trusted, bool noHash);

    // ---- State of a run (see the lifecycle in image_preparer.cpp) ------------
    std::string m_ScratchPath;
    std::string m_BlfPath;
    std::string m_UserBlfPath;
    std::string m_FlasherPath;
    std::string m_TempFolder;
    std::string m_PackageFolder;
    std::string m_AbsBlfTempFolder;
    std::string m_TempSplitFolder;
    std::string m_CvtBlfPath;
    std::string m_FlashConfigFilePath;
    std::string m_ImeiFilePath;
    std::string m_MepFilePath;
    std::string m_AbsBlfPath;
    // The BLF and key files this run read, as given.
    std::vector<std::string> m_RunInputFiles;
    BlfInfo* m_BlfInfo = nullptr;
    CTimDescriptor m_TimDescriptor;
    ImageList m_DtimImages;
    int32_t m_EraseAllFlash = 0;
    bool m_ResetBbt = false;
    bool m_Trusted = false;
    bool m_SkipTimBuilder = false;
    bool m_UseAbsBlf = false;
    bool m_DtimFilesPrepared = false;
    bool m_MultipleVendorDdr = false;
    bool m_MultipleNandId = false;
    bool m_MultipleEmmcSize = false;
    bool m_BadBlockReport = false;
    bool m_CrcReport = false;
    int32_t m_ProductionMode = 0;
    BlfSettings m_BlfSettings;
    int32_t m_PlatformType = 255;
    int32_t m_FlashType = 0;
    std::vector<std::unique_ptr<EraseOnlyArea>> m_EraseOnlyAreas;
    InstanceParam* m_InstanceParam = nullptr;
    std::map<std::pair<std::string, int32_t>, std::string> m_VendorTimFiles;
    CBlfParser m_BlfParser;
    CTimDescriptor m_DkbTimDescriptor;
    CTimDescriptor m_Type1TimDescriptor;
    CTimDescriptor m_Type5TimDescriptor;
    CTimDescriptor m_Partition3TimDescriptor;
    CTimDescriptor m_FbfTimDescriptor;
    CTimDescriptor m_OldBlfTimDescriptor;
    CTimDescriptor m_DtimDescriptor;
    std::string m_ExeFolder;
    bool m_SkipTimGeneration = false;
    bool m_UploadMode = false;
    bool m_TimEnabled = false;
    bool m_RecoveryTimEnabled = false;
    bool m_Partition3TimEnabled = false;
    bool m_TimhIncluded = false;
    bool m_RecoveryTimhIncluded = false;
    bool m_DownloadMode = false;
    int32_t m_TimIncludedCheckMode = 0;
    int32_t m_OldBlfBlockCount = 0;
    // The number the next FBF file of the run gets; the files of the
    // variant sets are numbered on from it.
    int32_t m_NextFbfNumber = 0;
    // The FBF files the NTIM of the FBF files names: what FBF making left.
    int32_t m_NtimFbfFileCount = 0;
    int32_t m_OldBlfStartAddress = 0;
    ImageList m_DkbImages;
    ImageList m_FbfImages;
    ImageList m_Type1Images;
    ImageList m_Type5Images;
    ImageList m_Partition3Images;
    ImageList m_DtimTimImages;
    std::vector<std::unique_ptr<FbfImageSet>> m_VendorDdrImageSets;
    std::vector<std::unique_ptr<FbfImageSet>> m_EmmcSizeImageSets;
    std::vector<std::unique_ptr<FbfImageSet>> m_OtherImageSets;
    std::vector<std::unique_ptr<FbfImageSet>>* m_ActiveImageSets = nullptr;
    std::unique_ptr<FbfImageSet> m_StaticImageSet;
    std::vector<std::unique_ptr<VendorTimImages>> m_VendorTimImages;
    int32_t m_DkbTimPartition = 0;
    CUploadCfgParser m_UploadCfgParser;

    // The folder that holds this run's temp, AbsBlfTemp and TempSplit folders
    // (the program folder itself unless another run had claimed it); TIM
    // writers store every file under "<m_WorkFolder>/temp/" in BinFile.bin.
    std::string m_WorkFolder;

private:
    // Steps of FBF making.
    void CheckFbfOutputFolder(const std::string& folder) const;
    void ResetFbfOutputFolder(const std::string& folder) const;
    std::string FbfFolder(const std::string& folder) const;
    // The bytes of images one FBF file takes: Max_FBF_Split_Size less
    // `reserve` (all of it when the reserve is larger); throws when that
    // leaves no sector for images.
    uint64_t FbfRoom(uint64_t reserve) const;
    void CreateCommandOnlyFbf(const std::string& folder);
    // The last steps of a set whose last file carries the commands: overlap
    // check, FBF order, OBM appending, grouping from m_NextFbfNumber.
    void WriteSetWithCommands(ImageList& list, uint64_t room, FbfImageSet& set, const std::string& prefix,
                              const std::string& folder);
    // Gives m_FbfTimDescriptor the entries (NumImages their count), on
    // platform 19 without the next GPP package when `removeGpp`, and writes
    // it.
    bool BuildFbfNtim(const ImageList& entries, bool removeGpp, bool builderSkip);
    // The FBF without images that carries the flash commands, appended to
    // the set; false when there was nothing to lay out.
    bool WriteCommandOnlyFbf(const std::string& path, FbfImageSet& set);
    void PrintFlashCommands() const;
    // Empties and recreates a given output folder.
    void ResetVariantFolder(const std::string& folder) const;
    // The vendor TIM file of a DDR PID for a TIM of the type; empty when
    // the DDR PID has no name.
    std::string VendorTimPathOf(const std::string& pid, uint32_t timIncludedType, const std::string& path);
    // "FBF_timheader.bin" when trusted, else "FBF_Ntimheader.bin".
    std::string NtimFileName() const;
    void CreateSingleFbfSet(const std::string& folder);
    // The sets of CreateFBFBin in the folder (its output folder ready).
    bool CreateFbfSets(const std::string& folder);
    void PreSplitImage(uint64_t limit, ImageList& list, const CImageDescription& image);
    // Every image of the list larger than `limit` is cut into pieces, which
    // go to the end of the list, and leaves it. On the way a TIM image (id
    // "TIMH", or any id holding "TIM" when `anyTim`) takes its file's size.
    // Disabled images are left alone when `enabledOnly`.
    void PreSplitLargeImages(ImageList& list, uint64_t limit, bool enabledOnly, bool anyTim);
    void WriteFbfGroups(const ImageList& list, uint64_t room, bool withCommands, int32_t& number, FbfImageSet& set,
                        const std::string& prefix, const std::string& folder);
    void WriteOneFbf(const ImageList& list, const std::vector<size_t>& group, bool final, bool withCommands,
                     int32_t& number, FbfImageSet& set, const std::string& prefix, const std::string& folder);
    // Images whose files are container entries get their files written out.
    void ExtractContainerImages(const ImageList& list);
    // A piece file name in the split folder no other image uses.
    std::string SplitPieceName(int n, const std::string& source);
    // Shared-range slot of the next FBF file; one per file.
    int32_t m_FbfSlot = 0;
    bool m_PairingSetsMade = false;  // see FbfFlashNandId
    std::map<std::string, std::string> m_SplitNames;  // piece file name -> its image's path
    // Steps of ConvertOldBlf2New: the settings of the old BLF and its flash
    // configuration file, then the text of the converted BLF.
    struct OldBlfCounts {
        bool trusted = false;
        bool eraseAll = false;
        uint32_t images = 0;
        uint32_t keys = 0;
        uint32_t areas = 0;
    };
    bool WriteConvertedBlf(const std::string& blfPath, std::ostream& out);
    bool ReadOldBlfSettings(const std::string& blfPath, OldBlfCounts& counts);
    std::string OldBlfHeaderText(const std::string& blfPath, const OldBlfCounts& counts);
    std::string OldBlfImageListText(const std::string& blfPath, uint32_t images);
    std::string OldText(const char* section, const std::string& key, const std::string& defaultValue,
                        const std::string& file);
    uint32_t OldNumber(const char* section, const std::string& key, uint32_t defaultValue, const std::string& file);
    // Steps of ProcessBLF.
    bool IntakeOldPlatformBlf(const std::string& givenPath, const std::string& path, bool readSignature,
                              bool readDtimKeys);
    bool IntakeBlf(const std::string& path, bool readSignature, bool readDtimKeys);
    void CopyParsedBlf(const std::string& parsedPath);
    // The map's flash ids against the BLF's NAND or eMMC image lists, both
    // ways (CheckNandImageListProperty).
    void CheckMapFlashIds(const std::vector<std::string>& ids);
    // The BLF text of m_BlfInfo; `absCopy` selects the absolute-path copy's
    // rules.
    std::string BlfText(const std::string& blfPath, bool absCopy);
    // Its blocks: the sections up to "TIM_Configuration", the signature and
    // key sections (written to `out`), the image list.
    std::string BlfHeaderText(const BlfInfo& info) const;
    void WriteSignatureBlock(std::ostream& out);
    std::string ImageListText(const BlfInfo& info, bool absCopy) const;
    // Writes and syncs the text under a temporary name, renames it over
    // `path` and wipes the text. A non-zero `finalMode` sets the file's mode.
    static bool WriteBlfFile(const std::string& path, std::string& text, mode_t createMode, mode_t finalMode);
    // WriteBlfFile over the user's BLF, keeping its permissions.
    static bool ReplaceBlfFile(const std::string& blfPath, std::string& text);

    // DTIM entries the TIM-included check has moved to the end of the BLF
    // image list; DropDtimEntriesFromImageList moves them back.
    size_t m_AppendedDtimEntries = 0;
    CRunWorkFolder m_RunFolder;
    CBinFileWriter* m_BinFileWriter;
};

// Text helpers of the old-BLF conversion: the first and the last position of
// `search` in `text` (none when absent), and the character at `position`
// replaced by " = ".
std::optional<size_t> FindText(const std::string& text, const std::string& search);
std::optional<size_t> FindLastText(const std::string& text, const std::string& search);
void ReplaceWithEquals(std::string& text, size_t position);

// The program's one engine, built on first use.
CImagePreparer& GetImagePreparer();
