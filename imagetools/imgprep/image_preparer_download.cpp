// The temp folder of a download (boot-ROM images, TIM and DTIM files, FBF
// files with their NTIM, closed in BinFile.bin with its index) and the
// download parameter record made from it.
#include <cstdio>
#include <memory>
#include <string>

#include "imagetools/base/bin_file_writer.h"
#include "imagetools/base/definition_tables.h"
#include "imagetools/base/file_utils.h"
#include "imagetools/base/log.h"
#include "imagetools/base/path_utils.h"
#include "imagetools/base/program_folder.h"
#include "imagetools/base/tim_definitions.h"
#include "imagetools/base/zmrbhd_exception.h"
#include "imagetools/imgprep/image_preparer.h"

namespace {

// The log line and the exception text are separate because callers may word them differently. Both
// go through "%s", so a percent sign in them is printed and not read as a format.
[[noreturn]] void PrintAndThrow(const char* line, const char* exception)
{
    PrintLog("%s", line);
    ThrowZmrbhd("%s", exception);
}

// "<folder>/<file name without its last extension>_h.bin": the name under
// which the TIM writer keeps a boot image with its id word in front.
std::string PrefixedBootImage(const std::string& folder, const std::string& path)
{
    // With folder "/t/" and path "/a/obm.v2.bin" the name becomes "obm.v2.bin", then "obm.v2", and
    // the result is "/t/obm.v2_h.bin". No separator is added, so the folder must end with a slash.
    const size_t slash = path.rfind('/');
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    const size_t dot = name.rfind('.');
    if (dot != std::string::npos)
        name.resize(dot);
    return folder + name + "_h.bin";
}

}  // namespace

// Opening with "wb" makes BinFile.bin or empties an old one. The writer is then reopened with
// "rb+", so later steps update the file without emptying it. It is left open on return.
void CImagePreparer::StartContainer()
{
    CreateFolder(m_TempFolder);
    CBinFileWriter& writer = *m_BinFileWriter;
    writer.Reset();
    const bool created = writer.Open("wb", m_TempFolder);
    writer.Close();
    if (!created || !writer.Open("rb+"))
        ThrowZmrbhd("Create %s/BinFile.bin failed", m_TempFolder.c_str());
}

// Runs the download steps in a fixed order. Each checked step that fails throws, so a return is
// always true and callers must expect an exception instead of false.
bool CImagePreparer::PreTempForDownload(const std::string& blfPath)
{
    PrintLog("\nPreTempForDownload....");
    CreateFolder(m_TempFolder);
    CreateFolder(m_AbsBlfTempFolder);
    // Set before ProcessBLF and the later steps: FindIMAPPackage may take the DTIM folder from
    // this path, and RunInputs lists it among the files an output must not overwrite.
    m_UserBlfPath = blfPath;
    if (!ProcessBLF(blfPath, true, true))
        ThrowZmrbhd("%s", "ProcessBLF failed for some enable image is not exist ");
    CheckNandImageListProperty();
    if (!CheckTimIncludedImgEnableState())
        PrintAndThrow("\nCheckTimIncludedImgEnableState failed", "CheckTimIncludedImgEnableState failed");
    if (!CheckFlashImagelistcfg())
        PrintAndThrow("\nCheckEmmcImagelistcfg failed", "CheckFlashImagelistcfg failed");

    // Must come before PrepareImgData, which opens BinFile.bin with "rb+" and so needs a file that
    // exists.
    StartContainer();
    CBinFileWriter& writer = *m_BinFileWriter;
    if (!PrepareImgData(false))
        PrintAndThrow("\nPrepareImgData failed", "PrepareImgData failed");
    // PrepareImgData closed the writer, and CreateFBFBin hands this same container to its FBF
    // files, so it has to be open again.
    writer.Open("rb+");
    if (!CreateFBFBin())
        ThrowZmrbhd("%s", "CreateFBFBin failed and return");
    PrintLog("Successfully to generate FBF bin file");
    if (!CreateNTIMForFBF())
        PrintAndThrow("Create NTIM For FBF failed and return ", "Create NTIM For FBF failed and return");
    PrintLog("Successfully to prepare temp folder file for orvlink download");
    fflush(stdout);
    // The index is written after the images, FBF files and NTIM are done, and before the writer
    // closes.
    if (!writer.WriteIndex())
        ThrowZmrbhd("Write the index of %s/BinFile.bin failed", m_TempFolder.c_str());
    writer.Close();
    return true;
}

// Here skipTimImages leaves out only the TIM and DTIM step; the FBF list and the DKB TIM are still
// handled. The container is closed at the end, so a caller that goes on using it must reopen it.
bool CImagePreparer::PrepareImgData(bool skipTimImages)
{
    PrintLog("preparing image data.....\n");
    PrintLog("Platform is %s.....\n\n",
             PlatformTypeName(static_cast<uint8_t>(m_PlatformType)).c_str());
    m_BinFileWriter->Open("rb+");
    if (!m_SkipTimGeneration && !PrepareFBFList())
        PrintAndThrow("Prepare FBF list failed!", "Prepare FBF list failed!\n");
    if (!GenerateDKBTim())
        PrintAndThrow("GenerateDKBTim return false", "GenerateDKBTim failed");
    m_BinFileWriter->Open("rb+");
    if (!skipTimImages && !GenerateTIMImgBin())
        ThrowZmrbhd("%s", "GenerateTIMImgBin failed because of\n");
    PrintLog("Complete to prepare image data.....\n");
    fflush(stdout);
    m_BinFileWriter->Close();
    return true;
}

// The TIM comes before the DTIMs, because HandleDTIMFiles takes its header, signature and keys
// from m_TimDescriptor.
bool CImagePreparer::GenerateTIMImgBin()
{
    PrintLog("\nGenerating image bin ....");
    if (!m_SkipTimGeneration && m_TimEnabled && !GenerateTim())
        PrintAndThrow("GenerateTim return false", "BuildBinFile for TIM failed");
    // This does not depend on the TIM switches above: a run that skips TIM generation still
    // handles its DTIMs on platform types above 6. Passing false leaves out the disabled DTIM
    // entries.
    if (m_PlatformType > 6 && !HandleDTIMFiles(false))
        ThrowZmrbhd("%s", "HandleDTIMFiles failed\n");
    return true;
}

bool CImagePreparer::Initilizeparameter()
{
    PrintLog("\nInitializing parameter.....");
    if (m_InstanceParam == nullptr)
        ThrowZmrbhd("%s", "No download parameter record to fill");
    InstanceParam& param = *m_InstanceParam;
    // Cleared first so that filling the record a second time does not list the same FBF sets
    // twice.
    param.FbfSets.clear();
    // An upload needs no image paths or erase bits: one command bit is added and the other fields
    // of the record stay as they were.
    if (m_UploadMode) {
        PrintLog("Initializing Upload Info parameter.....");
        param.Command |= InstanceParam::kUpload;
        return true;
    }
    if (m_ActiveImageSets != nullptr) {
        for (const auto& imageSet : *m_ActiveImageSets) {
            auto set = std::make_unique<FbfSet>();
            set->DdrPid = imageSet->DdrPid;
            set->EmmcSize = imageSet->EmmcSize;
            for (const FbfFilePair& file : imageSet->Files)
                set->Files.push_back(file.Path);
            if (m_MultipleVendorDdr)
                set->VendorDdrCount = static_cast<int32_t>(m_VendorDdrImageSets.size());
            if (m_MultipleEmmcSize)
                set->EmmcSizeCount = static_cast<int32_t>(m_EmmcSizeImageSets.size());
            param.FbfSets.push_back(std::move(set));
        }
    }

    // The record names the boot images as the container keeps them; the
    // board's own paths stay as they were read, so a second fill names the
    // same files.
    const std::string temp = m_TempFolder + "/";
    const BlfSettings& settings = m_BlfSettings;
    if (!settings.DkbBinPath.empty())
        param.DkbImagePath = temp + "Dkb.bin";
    param.DkbTimPath = settings.DkbTimHeaderPath;
    param.BinFilePath = m_WorkFolder + "/temp/BinFile.bin";
    param.ObmImagePath = settings.ObmImagePath.empty() ? std::string() : PrefixedBootImage(temp, settings.ObmImagePath);
    if (!settings.EnginePath1.empty())
        param.QsmImagePath = PrefixedBootImage(temp, settings.EnginePath1);
    if (!settings.EnginePath2.empty())
        param.TzImagePath = PrefixedBootImage(temp, settings.EnginePath2);

    param.PlatformType = m_PlatformType;
    param.FlashType = m_FlashType;
    param.ProductionMode = static_cast<int32_t>(settings.ProductionMode);
    param.BadBlockReport = settings.BbcsEnabled ? 1 : 0;
    param.CrcReport = settings.CrcsEnabled ? 1 : 0;
    // Plain assignment, so command bits from before are dropped. With m_ResetBbt set and
    // m_EraseAllFlash at 2 the result is kResetBbt together with kEraseAllOnly; kEraseAll belongs
    // to the value 1.
    param.Command = (m_ResetBbt ? InstanceParam::kResetBbt : 0) | (m_EraseAllFlash == 1 ? InstanceParam::kEraseAll : 0) |
                    (m_EraseAllFlash == 2 ? InstanceParam::kEraseAllOnly : 0);
    return true;
}

// A configuration that does not parse or names a refused output path gives false; a missing record
// or a failed fill throws.
bool CImagePreparer::PreforUpload(const std::string& uploadCfgPath)
{
    if (m_InstanceParam == nullptr)
        ThrowZmrbhd("%s", "No download parameter record to fill");
    InstanceParam& param = *m_InstanceParam;
    uint32_t flashType = static_cast<uint32_t>(param.FlashType);
    if (!m_UploadCfgParser.ParseUploadCfgFile(uploadCfgPath, param.UploadAreas, flashType)) {
        PrintErrorLog("Parse UploadCfg file Failed\n");
        return false;
    }
    param.FlashType = static_cast<int32_t>(flashType);
    // The flash data go over whatever has the area's name: never over the
    // configuration being read or the BLF of the run. A relative name lies
    // in the program folder, where the download engine writes it.
    std::vector<std::string> inputs = RunInputs();
    inputs.push_back(uploadCfgPath);
    for (const auto& area : param.UploadAreas) {
        const std::string& name = area->OutputFile;
        const std::string path = name.empty() || name[0] == '/' ? name : GetExeDirectory() + "/" + name;
        if (!CheckOutputPath(path, OutputKind::File, inputs))
            return false;
    }
    PrintLog("\nPreforUpload....\n");
    // Set only after every output path has passed, so a refused configuration does not switch the
    // run to upload mode. It must precede Initilizeparameter, which branches on it.
    m_UploadMode = true;
    // With this bit set the record keeps its present FBF sets, since Initilizeparameter would
    // clear them.
    if ((param.Command & InstanceParam::kUploadKeepParams) != 0) {
        param.Command |= InstanceParam::kUpload;
        return true;
    }
    if (!Initilizeparameter())
        ThrowZmrbhd("%s", "Initilizeparameter failed in PreforUpload");
    return true;
}
