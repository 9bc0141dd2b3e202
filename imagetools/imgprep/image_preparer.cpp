// The engine object: construction, destruction, Reset and the option calls.
#include "imagetools/imgprep/image_preparer.h"

#include <sys/stat.h>

#include "imagetools/base/bin_file_writer.h"
#include "imagetools/base/file_utils.h"
#include "imagetools/base/log.h"
#include "imagetools/base/program_folder.h"

namespace {

// A work folder of this run, emptied of anything a dead run left in it and
// readable by the owner only: it may hold copies of BLFs with private keys.
void MakeRunFolder(const std::string& folder)
{
    RecreateFolder(folder, true);
    if (mkdir(folder.c_str(), 0700) != 0)
        PrintErrorLog("Create folder %s failed\n", folder.c_str());
}

}  // namespace

CImagePreparer::CImagePreparer(CBinFileWriter* container)
    : m_BinFileWriter(container ? container : &GetBinFileWriter())
{
    Reset();
    m_PlatformType = 255;
    m_UploadMode = false;
    m_InstanceParam = nullptr;
    m_TimhIncluded = false;
    m_RecoveryTimhIncluded = false;
    m_TimIncludedCheckMode = 0;
    m_UseAbsBlf = false;

    m_ExeFolder = GetExeDirectory();
    // Without a claim (a program folder nobody may write to) the folders
    // are only named: nothing there is emptied, made or removed.
    const bool claimed = m_RunFolder.Claim(m_ExeFolder);
    m_WorkFolder = claimed ? m_RunFolder.Path() : m_ExeFolder;
    m_TempFolder = m_WorkFolder + "/temp";
    m_AbsBlfTempFolder = m_WorkFolder + "/AbsBlfTemp";
    m_TempSplitFolder = m_WorkFolder + "/TempSplit";
    m_PackageFolder.clear();
    if (!claimed)
        return;
    MakeRunFolder(m_TempFolder);
    MakeRunFolder(m_AbsBlfTempFolder);
    RecreateFolder(m_TempSplitFolder, true);
    if (m_BinFileWriter->Open("wb", m_TempFolder))
        m_BinFileWriter->Close();
}

CImagePreparer::~CImagePreparer()
{
    if (!m_RunFolder.Path().empty()) {
        m_BinFileWriter->Close();
        for (const std::string* folder : {&m_AbsBlfTempFolder, &m_TempFolder, &m_TempSplitFolder, &m_PackageFolder}) {
            if (!folder->empty() && !DeleteTempFolder(*folder))
                PrintErrorLog("DeleteTempFolder failed\n");
        }
    }
    m_UseAbsBlf = false;
    Reset();
}

void CImagePreparer::Reset()
{
    m_PlatformType = 255;
    m_Trusted = false;
    m_SkipTimBuilder = false;
    m_SkipTimGeneration = false;
    m_DownloadMode = false;
    m_EraseAllFlash = 0;
    m_ProductionMode = 0;
    m_RecoveryTimEnabled = false;
    m_TimEnabled = false;
    m_Partition3TimEnabled = false;
    m_UploadMode = false;
    m_MultipleVendorDdr = false;
    m_MultipleEmmcSize = false;
    m_MultipleNandId = false;
    m_DtimFilesPrepared = false;
    m_BadBlockReport = false;
    m_CrcReport = false;
    // A Reset_BBT of an earlier BLF must never reach the next download: it
    // would wipe the device's bad-block table.
    m_ResetBbt = false;
    m_ActiveImageSets = nullptr;

    for (CTimDescriptor* tim : {&m_DkbTimDescriptor, &m_Type1TimDescriptor, &m_Type5TimDescriptor,
                                &m_Partition3TimDescriptor, &m_FbfTimDescriptor, &m_TimDescriptor,
                                &m_OldBlfTimDescriptor, &m_DtimDescriptor})
        tim->Reset();
    m_BlfSettings.EnginePath1.clear();
    m_BlfSettings.EnginePath2.clear();
    m_VendorTimFiles.clear();
    m_ScratchPath.clear();
    m_BlfPath.clear();
    m_RunInputFiles.clear();
    m_NextFbfNumber = 0;
    m_NtimFbfFileCount = 0;
    m_FbfSlot = 0;
    m_PairingSetsMade = false;
    m_SplitNames.clear();

    m_FbfImages.clear();
    m_EraseOnlyAreas.clear();
    m_DtimTimImages.clear();
    m_DtimImages.clear();
    m_DkbImages.clear();
    m_Type1Images.clear();
    m_Type5Images.clear();
    m_Partition3Images.clear();
    m_VendorDdrImageSets.clear();
    m_EmmcSizeImageSets.clear();
    m_OtherImageSets.clear();
    m_StaticImageSet.reset();
    m_VendorTimImages.clear();
}

const std::vector<std::unique_ptr<EmmcImageList>>& CImagePreparer::GetEmmcImageLists() const
{
    return m_BlfParser.GetEmmcImageLists();
}

const std::vector<std::unique_ptr<NandImageList>>& CImagePreparer::GetNandImageLists() const
{
    return m_BlfParser.GetNandImageLists();
}

bool CImagePreparer::ClearEraseOnlyAreas()
{
    m_EraseOnlyAreas.clear();
    return true;
}

CImagePreparer& GetImagePreparer()
{
    static CImagePreparer engine;
    return engine;
}
