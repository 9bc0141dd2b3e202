/*
 * Keeps the options of an open BLF in two places: working values in m_frame, which the commands
 * change, and the BlfInfo record that is written to disk. OnOpenDocument fills the working values
 * from the record, and WriteBack copies them back before a save. Two change flags run side by
 * side: m_modified decides SaveModified and the question on exit, m_changedSinceLoad the question
 * on closing the BLF. UpdateCommand and RunCommand serve the option commands here and hand other
 * ids to the image list. Prompts, dialogs, log lines and main window updates go through the
 * services given at construction.
 */
#include "burnhold/core/blf_document_state.h"

#include "imagetools/base/tim_lib.h"
#include "imagetools/toolapi/archive_utils.h"
#include "imagetools/toolapi/blf_info_entries.h"

#include "imagetools/base/text_utils.h"

#include <fmt/format.h>
#include <fmt/printf.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

namespace {

// The production mode each command switches.
int ProductionModeOf(int commandId)
{
    // Modes run from 1 to 6. The -1 for other commands lets UpdateCommand and RunCommand pick out
    // the production commands before their own switch.
    switch (commandId) {
    case cmd::kBurnOnlyBurnFuse: return 1;
    case cmd::kBurnOnlyReadFuse: return 2;
    case cmd::kBurnBurnReadFuse: return 3;
    case cmd::kNoBurnOnlyBurnFuse: return 4;
    case cmd::kNoBurnOnlyReadFuse: return 5;
    case cmd::kNoBurnBurnReadFuse: return 6;
    default: return -1;
    }
}

const char* ProductionModeLine(int mode)
{
    static const char* const kLines[] = {
        "/Cancel Production Mode/",
        "/Set Production Mode: Only Burn Fuse/",
        "/Set Production Mode: Only Read Fuse/",
        "/Set Production Mode: Burn and Read Fuse/",
        "/Set Production Mode: Don't Burn Flash,Only Burn Fuse/",
        "/Set Production Mode: Don't Burn Flash,Only Read Fuse/",
        "/Set Production Mode: Don't Burn Flash,Burn and Read Fuse/",
    };
    // Entry 0 is the cancel line, so it serves mode 0 and also any value outside the table.
    return mode >= 0 && mode <= 6 ? kLines[mode] : kLines[0];
}

// The package that asks a platform-1 device to erase all flash.
constexpr const char* kErasePackageId = "0x45524153";

void SetErasePackageIn(ReservedPackageList& packages, bool present)
{
    // Looks the package up by name, not by id, and then works towards the wanted state instead of
    // toggling: asking twice for a present package adds it once, and removing an absent one does
    // nothing.
    const auto found = std::find_if(packages.begin(), packages.end(),
                                    [](const auto& package) { return Contains(package->GetPackageName(), "ERAS"); });
    if (present && found == packages.end()) {
        auto package = std::make_unique<CReservedPackageData>();
        package->SetPackageId(kErasePackageId);
        package->AddData("0x00000000", "");
        packages.push_back(std::move(package));
    } else if (!present && found != packages.end()) {
        packages.erase(found);
    }
}

}  // namespace

// The two callbacks let the list set either change flag on its own. They capture this, and
// m_frame.view points at a member, so the object must stay at its address for as long as the list
// is used.
BlfDocumentState::BlfDocumentState(BlfDocumentServices services)
    : m_services(std::move(services)),
      m_list(m_frame, ImageListServices{m_services.prompter, m_services.dialogs, m_services.mainFrame,
                                        [this] { SetModifiedFlag(true); }, [this] { m_changedSinceLoad = true; }})
{
    m_frame.view = &m_list;
}

void BlfDocumentState::Log(const std::string& line) const
{
    if (m_services.log)
        m_services.log(line);
}

void BlfDocumentState::Changed()
{
    SetModifiedFlag(true);
    m_changedSinceLoad = true;
}

std::string BlfDocumentState::Title() const
{
    // Either slash ends a folder: "a/b\c.blf" gives "c.blf", and a path without separators is
    // returned whole.
    const size_t cut = m_path.find_last_of("/\\");
    return cut == std::string::npos ? m_path : m_path.substr(cut + 1);
}

void BlfDocumentState::SetModifiedFlag(bool modified)
{
    // Marking a change also puts the download state back to 0; clearing the mark leaves that state
    // alone.
    if (modified)
        m_services.mainFrame.SetDownloadState(0);
    m_modified = modified;
}

bool BlfDocumentState::OnOpenDocument(const std::string& path)
{
    m_path = path;
    BlfFrameState& f = m_frame;
    f.blfPath = path;
    f.blfLoaded = GetBlfInfo(path.c_str(), &f.blfInfo);
    // An unreadable BLF still counts as opened. blfLoaded stays false, and the save routines then
    // succeed without writing anything.
    if (!f.blfLoaded)
        return true;
    f.timDescriptor = *f.blfInfo.TimDescriptor;
    f.trusted = f.blfInfo.Trusted;
    m_list.LoadImageList(path);
    f.skipBlocks = f.blfInfo.Skip_Blocks_Number;
    f.eraseMode = f.blfInfo.Erase_All_Flash;
    f.resetUe = f.blfInfo.UE_Boot_Option;
    f.productionMode = f.blfInfo.ProductionMode;
    f.resetBbt = f.blfInfo.Reset_BBT;
    // Has to come after the option fields are filled, because the flags are computed from them.
    UpdateOptionFlags();
    m_services.mainFrame.ShowResetUe(f.resetUe == 1);
    f.bootFlashSignature = CTimLib::ParseNumber(f.timDescriptor.GetBootFlashSignature());
    f.uploadSplitSize = f.blfInfo.Max_Upload_Split_Size;
    m_services.mainFrame.SetCurrentBlfPath(path);
    // Building the list marks the document; nothing of the BLF changed yet.
    m_changedSinceLoad = false;
    return true;
}

// Dereferences the record's TimDescriptor, so callers check blfLoaded first.
void BlfDocumentState::WriteBack()
{
    BlfInfo& info = m_frame.blfInfo;
    info.Trusted = m_frame.trusted;
    info.Erase_All_Flash = m_frame.eraseMode;
    info.UE_Boot_Option = m_frame.resetUe;
    info.Reset_BBT = m_frame.resetBbt;
    info.ProductionMode = m_frame.productionMode;
    info.Max_Upload_Split_Size = m_frame.uploadSplitSize;
    *info.TimDescriptor = m_frame.timDescriptor;
}

bool BlfDocumentState::WriteBlf()
{
    if (SetBlfInfo(m_frame.blfPath.c_str(), &m_frame.blfInfo))
        return true;
    m_services.prompter.Show(fmt::sprintf(kSaveFailed, m_frame.blfPath), {}, bhctl::BoxIcon::Error);
    return false;
}

bool BlfDocumentState::SaveNow()
{
    if (!m_frame.blfLoaded) {
        m_modified = false;
        return true;
    }
    WriteBack();
    // A failed write keeps both change flags set, so the next close or exit asks again.
    if (!WriteBlf())
        return false;
    m_modified = false;
    m_changedSinceLoad = false;
    return true;
}

bool BlfDocumentState::OnSaveDocument(const std::string& path)
{
    // A read-only BLF is made writable for its owner first.
    struct stat info {};
    // The mask keeps the permission bits and drops the file type: mode 0100444 becomes 0444, and
    // with the owner's write bit 0644.
    if (::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && (info.st_mode & S_IWUSR) == 0)
        ::chmod(path.c_str(), (info.st_mode & 07777) | S_IWUSR);
    m_path = path;
    if (!m_frame.blfLoaded) {
        m_modified = false;
        return true;
    }
    WriteBack();
    // The question comes only while the program is closing with auto save off. Any answer but Yes
    // skips the write, yet returns true so that closing can go on.
    if (m_services.mainFrame.Closing() && !m_frame.autoSaveBlf &&
        m_services.prompter.Ask(kSaveQuestion, {}, bhctl::BoxIcon::Warning, false) != bhctl::BoxAnswer::Yes) {
        m_modified = false;
        return true;
    }
    if (!WriteBlf())
        return false;
    m_modified = false;
    m_changedSinceLoad = false;
    return true;
}

bool BlfDocumentState::SaveModified()
{
    if (!m_modified)
        return true;
    return OnSaveDocument(m_path);
}

// The result tells the caller whether it may go on. Yes depends on the save working, No goes on
// without saving, and Cancel stops. With auto save on, the save happens without a question.
bool BlfDocumentState::AskAndSave(bool needed)
{
    if (!needed || !m_frame.blfLoaded)
        return true;
    if (m_frame.autoSaveBlf)
        return SaveNow();
    switch (m_services.prompter.Ask(kSaveQuestion, {}, bhctl::BoxIcon::Warning, true)) {
    case bhctl::BoxAnswer::Yes: return SaveNow();
    case bhctl::BoxAnswer::No: return true;
    default: return false;
    }
}

bool BlfDocumentState::QueryCloseBlf()
{
    return AskAndSave(m_changedSinceLoad);
}

bool BlfDocumentState::QuerySaveOnExit()
{
    return AskAndSave(m_modified);
}

FrameCloseAction BlfDocumentState::OnClose(int openDocuments)
{
    MainFrameHooks& main = m_services.mainFrame;
    // A frame can't be closed while progress has been seen or a download state above 0 is set.
    if (main.ProgressSeen() || main.DownloadState() > 0)
        return FrameCloseAction::Ignore;
    // With one device setup, two open documents close together; a third one, or multiple devices,
    // limits the close to this frame.
    const bool closeAll = openDocuments <= 2 && !main.MultipleDevices();
    // Closing every document saves nothing, so the question comes first.
    if (closeAll && !QueryCloseBlf())
        return FrameCloseAction::Ignore;
    // Cleared only after the close is settled, so a cancelled question leaves the option display
    // as it was.
    main.ShowOptionsText(0);
    main.ShowResetUe(false);
    return closeAll ? FrameCloseAction::CloseAllDocuments : FrameCloseAction::CloseFrame;
}

void BlfDocumentState::OnActivated(bool viewRemembered)
{
    m_frame.mdiActive = true;
    // Sets m_modified alone: QuerySaveOnExit will ask about it, QueryCloseBlf won't.
    if (!viewRemembered)
        SetModifiedFlag(true);
}

// ---- Options ----------------------------------------------------------------

uint32_t BlfDocumentState::OptionFlags() const
{
    // Upload, and after it JTAG, is reported alone; the burn options are left out even when they
    // are set.
    if (m_frame.upload)
        return 0x4;
    if (m_frame.jtag)
        return 0x10;
    uint32_t flags = 0;
    if (m_frame.resetBbt)
        flags += 0x2;
    if (m_frame.eraseMode == 1)
        flags += 0x1;
    if (m_frame.eraseMode == 2)
        flags += 0x8;
    static const uint32_t kProduction[] = {0, 0x40, 0x20, 0x80, 0x200, 0x100, 0x400};
    // The mode can come straight from the file, so its range is checked before it indexes the
    // table. Reset BBT with erase mode 1 and production mode 3 gives 0x2 + 0x1 + 0x80 = 0x83.
    if (m_frame.productionMode >= 1 && m_frame.productionMode <= 6)
        flags += kProduction[m_frame.productionMode];
    return flags;
}

void BlfDocumentState::UpdateOptionFlags()
{
    const uint32_t flags = OptionFlags();
    m_services.mainFrame.SetOptionFlags(flags);
    m_services.mainFrame.ShowOptionsText(flags);
}

CommandUi BlfDocumentState::UpdateCommand(int id)
{
    MainFrameHooks& main = m_services.mainFrame;
    const bool idle = main.DownloadState() == 0;
    const int mode = ProductionModeOf(id);
    if (mode > 0)
        return {idle, m_frame.productionMode == mode, nullptr};
    switch (id) {
    case cmd::kEraseAllFlash: return {idle, m_frame.eraseMode == 1, nullptr};
    case cmd::kResetBbt: return {idle, m_frame.resetBbt, nullptr};
    case cmd::kEraseAllFlashOnly: return {idle, m_frame.eraseMode == 2, nullptr};
    case cmd::kResetUeAfterBurning: return {idle, m_frame.resetUe != 0, nullptr};
    case cmd::kUploadAreas:
        // This query also acts: once uploadRan is set, every update of the command recomputes the
        // flags and refreshes the text. The JTAG case does the same with jtagRan.
        if (m_frame.uploadRan)
            UpdateOptionFlags();
        return {idle && !main.MultipleDevices(), m_frame.upload, nullptr};
    case cmd::kEnabledJtag:
        if (m_frame.jtagRan)
            UpdateOptionFlags();
        return {idle && !main.MultipleDevices(), m_frame.jtag, nullptr};
    // Auto save and the save commands don't depend on idle, so they stay available during a
    // download.
    case cmd::kAutoSaveBlf: return {true, m_frame.autoSaveBlf, nullptr};
    case cmd::kSaveAs:
    case cmd::kFileSave: return {true, false, nullptr};
    case cmd::kTimIncluded: return {false, false, nullptr};
    default: return m_list.UpdateCommand(id);
    }
}

// For the commands handled here, true means the id was recognised, not that the action succeeded;
// a failed or cancelled save returns true as well.
bool BlfDocumentState::RunCommand(int id, int selectedRow, int selectionMark)
{
    if (ProductionModeOf(id) > 0) {
        OnProductionMode(id);
        return true;
    }
    switch (id) {
    case cmd::kEraseAllFlash: OnEraseAllFlash(); return true;
    case cmd::kResetBbt: OnResetBbt(); return true;
    case cmd::kEraseAllFlashOnly: OnEraseAllFlashOnly(); return true;
    case cmd::kResetUeAfterBurning: OnResetUeAfterBurning(); return true;
    case cmd::kUploadAreas: OnUploadAreas(); return true;
    case cmd::kEnabledJtag: OnEnabledJtag(); return true;
    case cmd::kAutoSaveBlf: OnAutoSaveBlf(); return true;
    case cmd::kSaveAs: OnSaveAs(); return true;
    case cmd::kFileSave: OnSaveDocument(m_path); return true;
    default: return m_list.RunCommand(id, selectedRow, selectionMark);
    }
}

void BlfDocumentState::SetErasePackage(bool present)
{
    // Both descriptors are changed at once, so the record agrees with the working copy before the
    // next WriteBack.
    SetErasePackageIn(m_frame.timDescriptor.GetReservedDataList(), present);
    SetErasePackageIn(m_frame.blfInfo.TimDescriptor->GetReservedDataList(), present);
}

void BlfDocumentState::OnEraseAllFlash()
{
    // Modes 1 and 2 share one field, so choosing this while "erase only" is on moves 2 to 1
    // instead of to 0.
    m_frame.eraseMode = m_frame.eraseMode == 1 ? 0 : 1;
    Log(m_frame.eraseMode == 1 ? "/Set erase all flash before burning/" : "/Cancel erase all flash before burning/");
    // OnResetBbt switches erase mode 1 on together with reset BBT, so cancelling the erase takes
    // reset BBT with it.
    if (m_frame.resetBbt && m_frame.eraseMode != 1)
        m_frame.resetBbt = false;
    m_frame.blfInfo.Erase_All_Flash = m_frame.eraseMode;
    UpdateOptionFlags();
    Changed();
    if (m_frame.blfInfo.PlatformType == 1)
        SetErasePackage(m_frame.eraseMode == 1);
}

void BlfDocumentState::OnResetBbt()
{
    m_frame.resetBbt = !m_frame.resetBbt;
    m_frame.eraseMode = 1;
    Log("/Set ResetBBT/");
    m_frame.blfInfo.Reset_BBT = m_frame.resetBbt;
    m_frame.blfInfo.Erase_All_Flash = m_frame.eraseMode;
    UpdateOptionFlags();
    Changed();
}

void BlfDocumentState::OnEraseAllFlashOnly()
{
    // Platform 1 has no erase-only mode here: the command returns before it logs or marks
    // anything.
    if (m_frame.blfInfo.PlatformType == 1)
        return;
    m_frame.eraseMode = m_frame.eraseMode == 2 ? 0 : 2;
    Log(m_frame.eraseMode == 2 ? "/Set erase all flash only ,BHD will only erase whole falsh without burning anything/"
                               : "/Cancel erase all flash only/");
    m_frame.blfInfo.Erase_All_Flash = m_frame.eraseMode;
    UpdateOptionFlags();
    Changed();
}

void BlfDocumentState::OnResetUeAfterBurning()
{
    if (m_frame.blfInfo.PlatformType == 1)
        return;
    // Any nonzero value read from the file counts as on, so a 2 turns to 0, just like a 1.
    m_frame.resetUe = m_frame.resetUe == 0 ? 1 : 0;
    Log(m_frame.resetUe == 1 ? "/Set ResetUE option, UE will reset after burning flash/"
                             : "/Set NoResetUE option ,UE will boot automatically after burning falsh/");
    m_frame.blfInfo.UE_Boot_Option = m_frame.resetUe;
    // The reset option has no bit in OptionFlags, so it is shown through its own call and the
    // flags are not recomputed.
    m_services.mainFrame.ShowResetUe(m_frame.resetUe == 1);
    Changed();
}

void BlfDocumentState::OnProductionMode(int commandId)
{
    const int mode = ProductionModeOf(commandId);
    if (mode < 0)
        return;
    // Choosing the active mode again cancels it: from mode 3, the command for 5 gives 5, and the
    // same command once more gives 0.
    m_frame.productionMode = m_frame.productionMode == mode ? 0 : mode;
    Log(ProductionModeLine(m_frame.productionMode));
    m_frame.blfInfo.ProductionMode = m_frame.productionMode;
    UpdateOptionFlags();
    Changed();
}

void BlfDocumentState::OnUploadAreas()
{
    if (m_frame.blfInfo.PlatformType == 1) {
        m_services.prompter.Show("ORMONDx don't support upload", {}, bhctl::BoxIcon::Warning);
        return;
    }
    if (m_services.dialogs.Upload(m_frame) != DialogResult::Ok)
        return;
    // The dialog may have changed the upload split size the BLF keeps.
    m_changedSinceLoad = true;
    // Set before the download starts, so that OptionFlags already yields 0x4 alone when the
    // transfer begins.
    m_frame.upload = true;
    Log("/Do Upload Data from UE/");
    m_services.mainFrame.StartDownload();
}

void BlfDocumentState::OnEnabledJtag()
{
    // Leaving the dialog without Ok starts nothing and keeps the jtag state.
    if (m_services.dialogs.JtagEnabled(m_frame, m_frame.jtagKeyFilePath) != DialogResult::Ok)
        return;
    m_frame.jtag = true;
    Log("/Do Enabled JTAG to UE/");
    m_services.mainFrame.StartDownload();
}

void BlfDocumentState::OnAutoSaveBlf()
{
    // WriteBack doesn't copy this setting into the BLF, so the document is not marked as changed.
    m_frame.autoSaveBlf = !m_frame.autoSaveBlf;
}

// Writes a copy only: m_path, blfPath and both change flags stay, so the document still belongs to
// its old file and may still need saving there.
void BlfDocumentState::OnSaveAs()
{
    const auto choice = m_services.files.ChooseBlfSaveAs(m_frame.blfPath);
    if (!choice)
        return;
    // What the list and the options show is what the new file holds.
    if (m_frame.blfLoaded)
        WriteBack();
    const std::string& target = choice->path;
    bool written = false;
    if (IsUnixLineBreakChoice(choice->lineBreakText)) {
        // The BLF is first written beside the target and then converted into it. A failed write
        // skips the conversion, and the temporary file is removed either way.
        const std::string temp = target + "_temp";
        written = SetBlfInfo(temp.c_str(), &m_frame.blfInfo) && ConvertToUnixText(temp, target);
        ::unlink(temp.c_str());
    } else {
        written = SetBlfInfo(target.c_str(), &m_frame.blfInfo);
    }
    if (!written)
        m_services.prompter.Show(fmt::sprintf(kSaveFailed, target), {}, bhctl::BoxIcon::Error);
}
