/*
 * Turns the open BLF's frame into one parameter record and hands it to the engine. StartDownload
 * takes one of three ways: an upload wins over a JTAG re-enable, and with neither set it is a
 * normal download, which may first ask about production mode. The upload and JTAG steps fill their
 * own fields of the record, and PrepareImages then checks the images and prepares the files where
 * the run needs them. All steps share the document's frame, whose blfInfo is brought up to date
 * before it is written out. A refused question or a failed step ends the start with 0 before the
 * engine is called.
 */
#include "burnhold/core/download_start.h"

#include "burnhold/core/blf_document_state.h"
#include "imagetools/base/file_utils.h"
#include "imagetools/base/tim_lib.h"
#include "imagetools/erd/erd_base.h"
#include "imagetools/erd/image_maps.h"
#include "imagetools/imgprep/instance_param.h"
#include "imagetools/toolapi/blf_info_entries.h"
#include "imagetools/toolapi/tool_entries.h"

#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace downloadstart {

namespace {

bool Contains(const std::string& text, const char* part)
{
    return text.find(part) != std::string::npos;
}

// The record exists only while a start runs: released on every way out.
struct ParamDeleter {
    // The record comes from NewInstanceParam, so it goes back through FreeInstanceParam and not
    // through delete.
    void operator()(InstanceParam* param) const { FreeInstanceParam(param); }
};
using ParamPtr = std::unique_ptr<InstanceParam, ParamDeleter>;

bool IsReliableDataImage(const CImageDescription& image)
{
    return image.GetImageId() == "RBLI" || image.GetImageId() == "RBLR";
}

// Only Yes lets the caller go on; every other answer counts as a refusal.
bool Ask(bhctl::Prompter& prompter, const char* text)
{
    return prompter.Ask(text, {}, bhctl::BoxIcon::Warning, false) == bhctl::BoxAnswer::Yes;
}

void Show(bhctl::Prompter& prompter, const std::string& text)
{
    prompter.Show(text, {}, bhctl::BoxIcon::None);
}

// RBLI and RBLR hold the board's calibration and IMEI: rewriting them is
// asked first; declining without erase-all disables them for this run.
bool CheckReliableDataImages(BlfDocumentState& document, bhctl::Prompter& prompter)
{
    BlfFrameState& frame = document.Frame();
    bool found = false;
    for (const auto& image : frame.blfInfo.TimDescriptor->GetImageList())
        if (IsReliableDataImage(*image) && image->GetImageEnable())
            found = true;
    // Disabled RBLI and RBLR images are not written, so they raise no question.
    if (!found)
        return true;
    // With erase-all the data would be lost even if the images were disabled, so here a No cancels
    // the start and disables nothing.
    if (frame.eraseMode == 1)
        return Ask(prompter,
                   "Do you really want to ERASE VRD data(RF Calibration/IMEI) with Erase all option? if not,please "
                   "disable RBLI or RBLR image and remove erase all option!!! ");
    if (Ask(prompter, "Do you really want to Rewrite VRD data(RF Calibration/IMEI)with RBLI or RBLR iamges are "
                      "enable option? if not,BHD will disable  RBLI or RBLR automtically for you and enter into "
                      "download!!! "))
        return true;
    for (const auto& image : frame.blfInfo.TimDescriptor->GetImageList()) {
        if (!IsReliableDataImage(*image) || !image->GetImageEnable())
            continue;
        // The image is switched off in blfInfo's descriptor, which the run is prepared from, and
        // by its id in the image list, so that the two agree.
        image->SetImageEnable(false);
        const std::string id = image->GetImageId();
        document.ImageList().SetImageEnableById(id, false);
    }
    return true;
}

// Boards of platform 13 on keep their PPSetting in a DTIM; a BLF that maps
// a primary DTIM without an enabled PPSetting DTIM may leave the board
// unable to boot.
bool CheckPpSetting(const BlfInfo& info, bhctl::Prompter& prompter)
{
    bool primary = false, ppSetting = false, ppEnabled = false;
    for (const auto& package : info.TimDescriptor->GetExtendedReservedData().Packages) {
        // The type check makes the cast below valid; only ImageMaps packages may pass it.
        if (package->GetErdType() != static_cast<int>(ErdPackageType::ImageMaps))
            continue;
        for (const auto& map : static_cast<const CImageMaps&>(*package).GetMapList()) {
            const auto& values = map->GetFieldValues();
            const uint64_t type = CTimLib::ParseNumber(values[CImageMapInfo::kImageType]);
            // Type 0 marks the primary DTIM and type 3 the PPSetting one. With several type 3 maps
            // the last one read decides ppEnabled.
            if (type == 0)
                primary = true;
            if (type == 3) {
                ppSetting = true;
                ppEnabled = CTimLib::ParseNumber(values[CImageMapInfo::kEnable]) != 0;
            }
        }
    }
    if (!primary)
        return true;
    if (!ppSetting)
        return Ask(prompter,
                   "Your Blf configuration is not match this version BHD,you'd better to ask BHD/OBM owner to have a "
                   "support for that . otherwise if you start, Device maybe can't boot since PPSetting location "
                   "issue, do you want to continue to download? ");
    if (!ppEnabled)
        return Ask(prompter, "Please enable DTIM.PPseting, otherwise device maybe can't boot since PPSetting "
                             "location issue.\nDo you want to continue to download? ");
    return true;
}

// Fills the record for an upload: flash type, platform and the list of pieces. It shows its own
// message before returning false, so the caller only has to stop.
bool PrepareUploadRecord(BlfDocumentState& document, InstanceParam& param, const StartServices& services)
{
    BlfFrameState& frame = document.Frame();
    const BlfInfo& info = frame.blfInfo;
    const int32_t family = UploadFlashFamilyType(info.Flash_Family);
    if (family < 0) {
        Show(services.prompter, kUnknownFlashFamily);
        return false;
    }
    param.FlashType = family;
    param.PlatformType = info.PlatformType;
    const uint32_t piece = UploadPieceSize(info.Max_Upload_Split_Size, info.PlatformType);
    // BLF versions V2.1.0 and V2.2.0 count area offsets in units of 512 bytes, other versions in
    // bytes.
    const bool in512 = Contains(info.Blf_Version_Number, "V2.1.0") || Contains(info.Blf_Version_Number, "V2.2.0");
    param.UploadAreas.clear();
    if (!SplitUploadAreas(frame.uploadAreas, piece, in512, param.UploadAreas)) {
        Show(services.prompter, kPieceSizeZero);
        return false;
    }
    // StartDownload later ors the upload bits into Command, so it has to start from 0.
    param.Command = 0;
    document.UpdateOptionFlags();
    return true;
}

// Fills the record for a JTAG re-enable. The BLF is written first because GenerateTimFiles works
// from the file at blfPath and not from the frame in memory.
bool PrepareJtagRecord(BlfDocumentState& document, InstanceParam& param, const StartServices& services)
{
    BlfFrameState& frame = document.Frame();
    if (!SetBlfInfo(frame.blfPath.c_str(), &frame.blfInfo))
        return false;
    std::string timHeader, dkb, tzii;
    GenerateTimFiles(frame.blfPath, timHeader, dkb, tzii);
    // Only the first missing file is reported, in the order key file, OBM image, TIM header. The
    // tzii path is optional and is passed on only when there is one.
    const char* missing = nullptr;
    if (frame.jtagKeyFilePath.empty())
        missing = "Miss JtagKeyFile in re-enabled jtag.";
    else if (dkb.empty())
        missing = "Miss OBM image in re-enabled jtag.";
    else if (timHeader.empty())
        missing = "Miss TimHeader image in re-enabled jtag.";
    if (missing != nullptr) {
        Show(services.prompter, missing);
        return false;
    }
    param.JtagKeyFilePath = frame.jtagKeyFilePath;
    param.DkbTimPath = timHeader;
    param.DkbImagePath = dkb;
    if (!tzii.empty())
        param.TzImagePath = tzii;
    param.PlatformType = frame.blfInfo.PlatformType;
    document.UpdateOptionFlags();
    return true;
}

// Modes 1 and 3 burn flash and fuses, 4 and 6 only fuses; any other mode starts without a
// question.
bool AskProductionMode(int32_t mode, bhctl::Prompter& prompter)
{
    if (mode == 1 || mode == 3)
        return Ask(prompter, "Do you really want to Enter into Production mode? BHD will burn flash and burn fuse "
                             "in this mode!");
    if (mode == 4 || mode == 6)
        return Ask(prompter, "Do you really want to Enter into Production mode? BHD will burn fuse but don't burn "
                             "flash in this mode!");
    return true;
}

}  // namespace

uint32_t UploadPieceSize(uint32_t maxUploadSplitSize, int32_t platformType)
{
    const bool smallLoader = platformType == 3 || platformType == 6 || platformType == 12 || platformType == 15;
    const uint32_t room = smallLoader ? 0x300000u : 0x1E00000u;
    // Clearing the low nine bits rounds down to 512 bytes. On a platform with the larger room,
    // 0x2000300 leaves 0x200300, which becomes 0x200200. A size equal to the room, or less than
    // 512 above it, gives 0, which SplitUploadAreas refuses.
    return (maxUploadSplitSize - room) & ~uint32_t(511);
}

bool SplitUploadAreas(const std::vector<std::unique_ptr<UploadDataSpec>>& areas, uint32_t pieceSize,
                      bool offsetsIn512, UploadAreaList& out)
{
    if (pieceSize == 0)
        return false;
    // Pieces are copies gathered in a list of their own, so the frame's areas stay unchanged and
    // the final count is known before anything reaches the output.
    UploadAreaList pieces;
    for (const auto& area : areas) {
        // The length is wider than 32 bits: LengthHighByte 1 with DataSize 0 means 4 GiB.
        uint64_t left = uint64_t(area->DataSize) + (uint64_t(area->LengthHighByte) << 32);
        // An area that fits in one piece keeps its offset and length as they are. An empty area
        // also takes this way and still gives one record.
        if (left <= pieceSize) {
            auto copy = std::make_unique<UploadDataSpec>(*area);
            copy->FirstPiece = 1;
            pieces.push_back(std::move(copy));
            continue;
        }
        // Offsets are advanced in bytes and turned back into the BLF's unit for each piece. With
        // 512-byte units, offset 0x1000 and pieces of 0x200000, the pieces start at 0x1000,
        // 0x2000, 0x3000.
        uint64_t offset = offsetsIn512 ? uint64_t(area->Offset) * 512 : area->Offset;
        uint8_t first = 1;
        while (left > 0) {
            auto copy = std::make_unique<UploadDataSpec>(*area);
            copy->Offset = uint32_t(offsetsIn512 ? offset / 512 : offset);
            // Each piece's length is its DataSize: the high length byte
            // of the whole area would make every piece 4 GiB longer.
            copy->LengthHighByte = 0;
            // An area of 0x500000 with pieces of 0x200000 gives 0x200000, 0x200000 and 0x100000,
            // with FirstPiece 1, 0, 0. The loop is entered only when the area exceeds one piece,
            // so the last piece is never also the first.
            if (left > pieceSize) {
                copy->DataSize = pieceSize;
                copy->FirstPiece = first;
                left -= pieceSize;
                offset += pieceSize;
                first = 0;
            } else {
                copy->DataSize = uint32_t(left);
                copy->FirstPiece = 0;
                left = 0;
            }
            pieces.push_back(std::move(copy));
        }
    }
    // The count covers the pieces of all areas together, not those of one area, and keeps eight
    // bits: 300 pieces are stored as 44.
    for (auto& piece : pieces)
        piece->PieceCount = uint8_t(pieces.size());
    out.splice(out.end(), pieces);
    return true;
}

int32_t UploadFlashFamilyType(const std::string& flashFamily)
{
    // "SPI-NAND" also contains "NAND", so it must be tested first or it would get type 0.
    if (Contains(flashFamily, "SPI-NAND"))
        return 4;
    if (Contains(flashFamily, "NAND"))
        return 0;
    if (Contains(flashFamily, "eMMC"))
        return 1;
    if (Contains(flashFamily, "SPI-NOR"))
        return 2;
    return -1;
}

uint32_t PageSizeOf(const BlfInfo& info)
{
    // "SPI-NAND" matches here too, so it also gets a page size.
    if (!Contains(info.Flash_Family, "NAND"))
        return 0;
    return uint32_t(CTimLib::ParseNumber(info.Data_Area_Size));
}

bool PrepareImages(BlfDocumentState& document, InstanceParam& param, const StartServices& services)
{
    BlfFrameState& frame = document.Frame();
    // A JTAG re-enable and an upload without the boot ROM use no download files, so there is
    // nothing to check or prepare.
    if (frame.jtag || (frame.upload && !frame.uploadWithBootRom))
        return true;
    const ImageListModel& list = document.ImageList();
    // Erase-all would also wipe the images that are not enabled and so not written again; with 5
    // of 6 enabled the start is refused.
    if (list.EnabledCount() != list.ImageCount() && frame.eraseMode == 1) {
        Show(services.prompter, "Partial download isn't paralleled with EraseAll option!");
        return false;
    }
    BlfInfo& info = frame.blfInfo;
    *info.TimDescriptor = frame.timDescriptor;
    // blfInfo takes over the frame's descriptor and mode first, because the checks below and the
    // written BLF read them from blfInfo.
    info.ProductionMode = frame.productionMode;
    if (!CheckReliableDataImages(document, services.prompter))
        return false;
    SetImagePrepOption(services.debugMode ? 1 : 0);
    if (info.PlatformType >= 7 && !document.ImageList().CheckDtimTimIncluded()) {
        Show(services.prompter, "TIMinclude setting is not correct because there is no relevant DTIM");
        return false;
    }
    // With auto-save the changes go into the user's own BLF and the run is prepared from that
    // file.
    if (frame.autoSaveBlf) {
        if (!SetBlfInfo(frame.blfPath.c_str(), &info))
            return false;
        if (info.PlatformType >= 13 && !CheckPpSetting(info, services.prompter))
            return false;
        return PrepareOrvlinkDownload(&param, frame.blfPath.c_str());
    }
    // The BLF on disk stays as it is: the run is prepared from a copy.
    if (!CreateFolder(services.tempFolder))
        return false;
    const std::string temp = services.tempFolder + "/" + kTempBlfName;
    if (!SetBlfInfo(temp.c_str(), &info))
        return false;
    if (!PrepareOrvlinkDownload(&param, temp.c_str()))
        return false;
    std::error_code ignored;
    // The error code overload does not throw on a failed removal, and the result is ignored, so a
    // leftover copy does not stop the run.
    std::filesystem::remove(temp, ignored);
    return true;
}

int StartDownload(BlfDocumentState& document, const StartServices& services)
{
    // Owned here for the whole call, so each early return below also frees it.
    ParamPtr param(NewInstanceParam());
    BlfFrameState& frame = document.Frame();
    bool run = true;
    if (frame.upload) {
        if (!PrepareUploadRecord(document, *param, services))
            return 0;
    } else if (frame.jtag) {
        if (!PrepareJtagRecord(document, *param, services))
            return 0;
    } else if (!AskProductionMode(frame.productionMode, services.prompter)) {
        return 0;
    }
    if (!frame.jtag || frame.upload)
        run = PrepareImages(document, *param, services);
    if (frame.upload) {
        // The command bits are set after the preparation; kUploadKeepParams goes only with an
        // upload through the boot ROM.
        param->Command |= InstanceParam::kUpload;
        if (frame.uploadWithBootRom)
            param->Command |= InstanceParam::kUploadKeepParams;
    } else if (frame.jtag) {
        param->Command |= InstanceParam::kJtagReenable;
    }
    param->CallbackUser = services.callbackUser;
    param->SingleDevice = services.multipleDevices ? 0 : 1;
    param->FlashPageSize = PageSizeOf(frame.blfInfo);
    if (!run)
        return 0;
    param->BadBlockReport = frame.blfInfo.BadBlockReport ? 1 : 0;
    param->CrcReport = frame.blfInfo.CrcReport ? 1 : 0;
    return services.engine.InitializeBL(param.get()) ? 1 : 0;
}

}  // namespace downloadstart
