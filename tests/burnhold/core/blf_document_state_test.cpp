// The BLF document: loading into the frame, the download options with
// their log lines and flags, saving (on command, on exit, before another
// BLF replaces it), Save As, and closing the frame.
#include "burnhold/core/blf_document_state.h"

#include "burnhold/support/document_fixture.h"

#include <sys/stat.h>

#include <filesystem>
#include <sstream>

namespace fs = std::filesystem;
using bhtest::DocumentFixture;

namespace {

// Splits at line feeds; a line end at the very end of the text adds no empty line.
std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// The lines of `after` that differ from those of `before` at the same place
// (both dumps have the same number of lines here).
std::vector<std::string> ChangedLines(const std::string& before, const std::string& after)
{
    const auto a = Lines(before);
    const auto b = Lines(after);
    // A different number of lines is reported, but the common part is still compared so that the
    // failure shows more than the counts.
    EXPECT_EQ(a.size(), b.size());
    std::vector<std::string> changed;
    for (size_t i = 0; i < std::min(a.size(), b.size()); ++i)
        if (a[i] != b[i])
            changed.push_back(b[i]);
    return changed;
}

// Adds nothing to the fixture and gives the suite its name. From the fixture the tests use `doc`,
// the document under test, `main`, the main window's state, `log`, the lines written, and
// `prompter`, `files` and `dialogs`, which answer with what a test has queued.
class BlfDocumentTest : public DocumentFixture {};

TEST_F(BlfDocumentTest, LoadingTakesTheOptionsOfTheBlf)
{
    Open("example");
    const BlfFrameState& f = Frame();
    EXPECT_TRUE(f.blfLoaded);
    EXPECT_EQ(f.blfPath, blf);
    EXPECT_TRUE(f.trusted);
    EXPECT_EQ(f.productionMode, 1);
    EXPECT_EQ(f.resetUe, 1);
    EXPECT_EQ(f.eraseMode, 0);
    EXPECT_FALSE(f.resetBbt);
    EXPECT_EQ(f.bootFlashSignature, 0x454D4D43u);
    EXPECT_EQ(f.uploadSplitSize, 0x10000000u);
    EXPECT_EQ(f.timDescriptor.GetImageCount(), 4);  // three images and the DTIM entry
    EXPECT_EQ(f.view, &List());
    // Production mode 1 is "only burn fuse"; the BLF resets the device.
    EXPECT_EQ(main.optionFlags, 0x40u);
    EXPECT_EQ(main.shownOptions, 0x40u);
    EXPECT_TRUE(main.resetUeShown);
    EXPECT_EQ(main.currentBlfPath, blf);
    EXPECT_EQ(doc->Title(), "board.blf");
    // Building the list marks the document, but nothing changed yet.
    EXPECT_TRUE(doc->IsModified());
    // There are two marks. IsModified decides whether leaving the program asks to save;
    // ChangedSinceLoad decides whether replacing the BLF does. Loading sets the first alone.
    EXPECT_FALSE(doc->ChangedSinceLoad());
}

TEST_F(BlfDocumentTest, ABlfThatCannotBeReadOpensEmptyAndIsNeverWritten)
{
    OpenPath(dir / "missing.blf");
    EXPECT_FALSE(Frame().blfLoaded);
    EXPECT_EQ(List().RowCount(), 0);
    // The save reports success and clears the mark although it writes nothing, so closing such a
    // document is not held up.
    EXPECT_TRUE(doc->OnSaveDocument(dir / "missing.blf"));
    EXPECT_FALSE(fs::exists(dir / "missing.blf"));
    EXPECT_FALSE(doc->IsModified());
}

// Saving without edits writes a BLF that reads back to the same record.
TEST_F(BlfDocumentTest, OpenAndSaveWithoutEditsKeepsTheBlf)
{
    for (const char* board : {"example", "board_nand.blf", "board_emmc_maps.blf", "board_platform1.blf"}) {
        SCOPED_TRACE(board);
        it::TempDir folder;
        const std::string path = bhtest::CopyBoard(folder, board);
        // Only the dump is kept from the first reading; the record itself is gone before the
        // document opens the file.
        std::string before;
        {
            BlfInfo info;
            ASSERT_TRUE(GetBlfInfo(path.c_str(), &info));
            before = it::blfdump::DumpBlfInfo(info, folder.path());
        }
        OpenPath(path);
        ASSERT_TRUE(doc->OnSaveDocument(path));
        EXPECT_FALSE(doc->IsModified());
        BlfInfo info;
        ASSERT_TRUE(GetBlfInfo(path.c_str(), &info));
        EXPECT_EQ(it::blfdump::DumpBlfInfo(info, folder.path()), before);
    }
}

// Each option command, then save: the BLF read back differs in that
// option alone.
TEST_F(BlfDocumentTest, EachOptionReachesTheBlfAlone)
{
    // `changed` lists the dump lines that differ after the save. The options share one line, so it
    // is spelled out in full and a side effect on a neighbouring option would show.
    struct Case {
        int command;
        std::vector<std::string> changed;
    };
    // The example starts with eraseall=0, resetbbt=0, production=1 and ueboot=1. Reset BBT brings
    // eraseall=1 along, because it needs erase mode 1. The reset-UE and burn-fuse commands find
    // their option already on and switch it off, hence ueboot=0 and production=0.
    const Case cases[] = {
        {cmd::kEraseAllFlash,
         {"eraseall=1 resetbbt=0 trusted=1 skiptim=0 bbcs=1 crcs=1 production=1 ueboot=1"}},
        {cmd::kEraseAllFlashOnly,
         {"eraseall=2 resetbbt=0 trusted=1 skiptim=0 bbcs=1 crcs=1 production=1 ueboot=1"}},
        {cmd::kResetBbt, {"eraseall=1 resetbbt=1 trusted=1 skiptim=0 bbcs=1 crcs=1 production=1 ueboot=1"}},
        {cmd::kResetUeAfterBurning,
         {"eraseall=0 resetbbt=0 trusted=1 skiptim=0 bbcs=1 crcs=1 production=1 ueboot=0"}},
        {cmd::kBurnOnlyBurnFuse, {"eraseall=0 resetbbt=0 trusted=1 skiptim=0 bbcs=1 crcs=1 production=0 ueboot=1"}},
        {cmd::kNoBurnBurnReadFuse,
         {"eraseall=0 resetbbt=0 trusted=1 skiptim=0 bbcs=1 crcs=1 production=6 ueboot=1"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        it::TempDir folder;
        const std::string path = bhtest::CopyBoard(folder, "example");
        BlfInfo original;
        ASSERT_TRUE(GetBlfInfo(path.c_str(), &original));
        const std::string before = it::blfdump::DumpBlfInfo(original, folder.path());
        OpenPath(path);
        ASSERT_TRUE(doc->RunCommand(c.command));
        EXPECT_TRUE(doc->ChangedSinceLoad());
        ASSERT_TRUE(doc->RunCommand(cmd::kFileSave));
        BlfInfo info;
        ASSERT_TRUE(GetBlfInfo(path.c_str(), &info));
        EXPECT_EQ(ChangedLines(before, it::blfdump::DumpBlfInfo(info, folder.path())), c.changed);
    }
}

// Erase mode is one value shared by the erase commands: 0 for none, 1 for erasing before burning,
// 2 for erasing alone. The calls below take it through 2, 1 (by reset BBT), 2, 1 and 0.
TEST_F(BlfDocumentTest, EraseOptionsFollowTheirToggles)
{
    Open("example");
    // Any state but 0 would do; it makes the fall back to 0 after an option change visible.
    main.downloadState = 3;
    // Erase all flash only, then erase all flash: mode 1 with its "Set" line.
    doc->OnEraseAllFlashOnly();
    EXPECT_EQ(Frame().eraseMode, 2);
    EXPECT_EQ(main.downloadState, 0) << "a change asks for a new preparation";
    doc->OnResetBbt();  // sets reset BBT and erase mode 1
    doc->OnEraseAllFlashOnly();
    EXPECT_EQ(Frame().eraseMode, 2);
    EXPECT_TRUE(Frame().resetBbt) << "erase all flash only keeps reset BBT";
    doc->OnEraseAllFlash();
    EXPECT_EQ(Frame().eraseMode, 1);
    EXPECT_TRUE(Frame().resetBbt);
    doc->OnEraseAllFlash();
    EXPECT_EQ(Frame().eraseMode, 0);
    EXPECT_FALSE(Frame().resetBbt) << "leaving erase mode 1 clears reset BBT";
    EXPECT_EQ(Frame().blfInfo.Erase_All_Flash, 0);
    // One line for each of the five calls, compared letter for letter, so a change of wording in
    // the document has to be made here too.
    EXPECT_EQ(log, (std::vector<std::string>{
                       "/Set erase all flash only ,BHD will only erase whole falsh without burning anything/",
                       "/Set ResetBBT/",
                       "/Set erase all flash only ,BHD will only erase whole falsh without burning anything/",
                       "/Set erase all flash before burning/",
                       "/Cancel erase all flash before burning/",
                   }));

    // Reset BBT twice: cleared again, erase mode 1 stays.
    log.clear();
    doc->OnResetBbt();
    doc->OnResetBbt();
    EXPECT_FALSE(Frame().resetBbt);
    EXPECT_EQ(Frame().eraseMode, 1);
    // 0x1 comes from erase mode 1 and 0x40 from the example's production mode 1; the 0x2 of reset
    // BBT is gone again.
    EXPECT_EQ(main.shownOptions, 0x1u | 0x40u);
    EXPECT_EQ(log, (std::vector<std::string>{"/Set ResetBBT/", "/Set ResetBBT/"}));
}

TEST_F(BlfDocumentTest, ProductionModesAndResetUe)
{
    struct Case {
        int command;
        int mode;
        // The flags do not follow the order of the modes: mode 1 has 0x40 but mode 2 has 0x20, and
        // mode 4 has 0x200 but mode 5 has 0x100. They cannot be worked out by shifting the mode
        // number.
        uint32_t flag;
        const char* line;
    };
    const Case cases[] = {
        {cmd::kBurnOnlyBurnFuse, 1, 0x40, "/Set Production Mode: Only Burn Fuse/"},
        {cmd::kBurnOnlyReadFuse, 2, 0x20, "/Set Production Mode: Only Read Fuse/"},
        {cmd::kBurnBurnReadFuse, 3, 0x80, "/Set Production Mode: Burn and Read Fuse/"},
        {cmd::kNoBurnOnlyBurnFuse, 4, 0x200, "/Set Production Mode: Don't Burn Flash,Only Burn Fuse/"},
        {cmd::kNoBurnOnlyReadFuse, 5, 0x100, "/Set Production Mode: Don't Burn Flash,Only Read Fuse/"},
        {cmd::kNoBurnBurnReadFuse, 6, 0x400, "/Set Production Mode: Don't Burn Flash,Burn and Read Fuse/"},
    };
    // One document serves all rounds. Each round ends with the mode off and the flags at 0, so the
    // next can compare the flags with a single value.
    Open("board_nand.blf");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        log.clear();
        doc->RunCommand(c.command);
        EXPECT_EQ(Frame().productionMode, c.mode);
        // The option is held in the frame and again in its BLF record, and a command has to keep
        // the two equal.
        EXPECT_EQ(Frame().blfInfo.ProductionMode, c.mode);
        EXPECT_EQ(main.optionFlags, c.flag);
        EXPECT_TRUE(doc->UpdateCommand(c.command).checked);
        // The same command again switches the mode off.
        doc->RunCommand(c.command);
        EXPECT_EQ(Frame().productionMode, 0);
        EXPECT_EQ(main.optionFlags, 0u);
        EXPECT_EQ(log, (std::vector<std::string>{c.line, "/Cancel Production Mode/"}));
    }

    log.clear();
    // This board starts with the option off, so the first call sets it and the second clears it.
    doc->OnResetUeAfterBurning();
    EXPECT_EQ(Frame().resetUe, 1);
    EXPECT_TRUE(main.resetUeShown);
    doc->OnResetUeAfterBurning();
    EXPECT_EQ(Frame().blfInfo.UE_Boot_Option, 0);
    EXPECT_FALSE(main.resetUeShown);
    EXPECT_EQ(log, (std::vector<std::string>{
                       "/Set ResetUE option, UE will reset after burning flash/",
                       "/Set NoResetUE option ,UE will boot automatically after burning falsh/",
                   }));
}

// OptionFlags works from the frame's fields at the time of the call, so the test sets them
// directly and needs no commands.
TEST_F(BlfDocumentTest, OptionFlags)
{
    Open("board_nand.blf");
    BlfFrameState& f = Frame();
    struct Case {
        bool upload, jtag, resetBbt;
        int erase, production;
        uint32_t flags;
    };
    // Erase mode 1 adds 0x1, reset BBT 0x2 and erase mode 2 0x8, to which the production flag is
    // added: 0x400 + 0x8 + 0x2 gives 0x40A. Upload gives 0x4 alone and goes before JTAG, which
    // gives 0x10 alone, although the last two rows have the other options set.
    const Case cases[] = {
        {false, false, false, 0, 0, 0},       {false, false, true, 1, 0, 0x3},
        {false, false, false, 2, 3, 0x88},    {false, false, true, 2, 6, 0x40A},
        {true, true, true, 1, 1, 0x4},        {false, true, true, 1, 1, 0x10},
    };
    for (const Case& c : cases) {
        f.upload = c.upload;
        f.jtag = c.jtag;
        f.resetBbt = c.resetBbt;
        f.eraseMode = c.erase;
        f.productionMode = c.production;
        EXPECT_EQ(doc->OptionFlags(), c.flags);
    }
}

// On platform type 1 erase all flash also puts a reserved-data package into the TIM descriptor,
// and leaving the mode takes it out again.
TEST_F(BlfDocumentTest, PlatformOneOptions)
{
    Open("board_platform1.blf");
    ASSERT_EQ(Frame().blfInfo.PlatformType, 1);
    // Counts the packages with ERAS in their name and checks the id and the single data word of
    // each on the way, so a count of 1 covers the content too.
    auto erasePackages = [](const CTimDescriptor& tim) {
        int count = 0;
        for (const auto& package : tim.GetReservedDataList())
            if (package->GetPackageName().find("ERAS") != std::string::npos) {
                ++count;
                EXPECT_EQ(package->GetPackageId(), "0x45524153");
                EXPECT_EQ(package->GetDataList(), std::vector<std::string>{"0x00000000"});
            }
        return count;
    };
    doc->OnEraseAllFlash();
    EXPECT_EQ(erasePackages(Frame().timDescriptor), 1);
    // The package is expected in the frame's descriptor and in the BLF record's, and has to leave
    // both together.
    EXPECT_EQ(erasePackages(*Frame().blfInfo.TimDescriptor), 1);
    // Reset BBT keeps mode 1 and does not add a second package.
    doc->OnResetBbt();
    doc->OnResetBbt();
    EXPECT_EQ(erasePackages(Frame().timDescriptor), 1);
    // Erase mode 1 is still on after the two reset BBT calls, so this call switches it off and
    // removes the package.
    doc->OnEraseAllFlash();
    EXPECT_EQ(erasePackages(Frame().timDescriptor), 0);
    EXPECT_EQ(erasePackages(*Frame().blfInfo.TimDescriptor), 0);
    EXPECT_EQ(Frame().timDescriptor.GetReservedDataList().size(), 1u) << "the board's own package stays";

    // Erase all flash only has no effect on this platform: the mode stays at the 0 that the call
    // above left.
    doc->OnEraseAllFlashOnly();
    doc->OnResetUeAfterBurning();
    EXPECT_EQ(Frame().eraseMode, 0);
    EXPECT_EQ(Frame().resetUe, 0);
    // No upload dialog is queued, so the warning has to come in place of the dialog and not after
    // it.
    prompter.ExpectShow("ORMONDx don't support upload", bhctl::BoxIcon::Warning);
    doc->OnUploadAreas();
    EXPECT_FALSE(Frame().upload);
}

TEST_F(BlfDocumentTest, UploadAndJtagStartAtOnceAfterTheirDialogs)
{
    Open("example");
    // Cancel in the dialog must not start a run; the count of starts stays at 0.
    dialogs.ExpectUpload([](BlfFrameState&) { return DialogResult::Cancel; });
    doc->OnUploadAreas();
    EXPECT_EQ(main.starts, 0);
    dialogs.ExpectUpload([](BlfFrameState& frame) {
        frame.uploadSplitSize = 0x100000;
        return DialogResult::Ok;
    });
    doc->OnUploadAreas();
    EXPECT_TRUE(Frame().upload);
    EXPECT_EQ(main.starts, 1);
    // The example's production mode 1 would give 0x40, but an upload hides the other options and
    // leaves 0x4.
    EXPECT_EQ(doc->OptionFlags(), 0x4u);
    EXPECT_EQ(log.back(), "/Do Upload Data from UE/");

    // The key file's path comes back through the reference argument and ends up in the frame after
    // Ok.
    dialogs.ExpectJtagEnabled([](BlfFrameState&, std::string& path) {
        path = "/keys/jtag.key";
        return DialogResult::Ok;
    });
    doc->OnEnabledJtag();
    EXPECT_TRUE(Frame().jtag);
    EXPECT_EQ(Frame().jtagKeyFilePath, "/keys/jtag.key");
    EXPECT_EQ(main.starts, 2);
    EXPECT_EQ(log.back(), "/Do Enabled JTAG to UE/");

    // Both run in single-device mode only, and only while idle.
    EXPECT_TRUE(doc->UpdateCommand(cmd::kUploadAreas).enabled);
    main.multipleDevices = true;
    EXPECT_FALSE(doc->UpdateCommand(cmd::kUploadAreas).enabled);
    EXPECT_FALSE(doc->UpdateCommand(cmd::kEnabledJtag).enabled);
    main.multipleDevices = false;
    main.downloadState = 1;
    EXPECT_FALSE(doc->UpdateCommand(cmd::kEnabledJtag).enabled);
    EXPECT_FALSE(doc->UpdateCommand(cmd::kEraseAllFlash).enabled);
    // State 1 blocks the download options, while Auto Save Blf, which concerns the file alone, can
    // still be switched.
    EXPECT_TRUE(doc->UpdateCommand(cmd::kAutoSaveBlf).enabled);
    EXPECT_FALSE(doc->UpdateCommand(cmd::kTimIncluded).enabled);
}

TEST_F(BlfDocumentTest, SaveAsWithUnixLineEndsLeavesNoTempFile)
{
    Open("example");
    // The second text is the line-break choice made in the Save As dialog; the first is the path
    // to write.
    files.Answer(dir / "copy.blf", "UNIX LineBreak(LF)");
    doc->OnSaveAs();
    ASSERT_TRUE(fs::exists(dir / "copy.blf"));
    EXPECT_EQ(it::ReadText(dir / "copy.blf").find('\r'), std::string::npos);
    EXPECT_FALSE(fs::exists(dir / "copy.blf_temp"));
    EXPECT_EQ(files.requests.back(), "SaveAs|" + blf);
    // The document stays the one it was.
    EXPECT_EQ(doc->Title(), "board.blf");
    EXPECT_EQ(Frame().blfPath, blf);
    // The line ends of the two files may differ, so they are compared by the records they read
    // back to and not byte by byte.
    EXPECT_EQ(ReadBack(dir / "copy.blf"), ReadBack(blf));

    // A folder that does not exist: the message, and no "_temp" left.
    files.Answer(dir / "none/copy.blf", "UNIX LineBreak(LF)");
    prompter.ExpectShow("Save Blf file for " + dir.path() + "/none/copy.blf failed!!!", bhctl::BoxIcon::Error);
    doc->OnSaveAs();
    EXPECT_FALSE(fs::exists(dir / "none"));

    // The Dos choice keeps the writer's line ends.
    files.Answer(dir / "dos.blf", "Dos LineBreak(CR/LF)");
    doc->OnSaveAs();
    EXPECT_EQ(ReadBack(dir / "dos.blf"), ReadBack(blf));
    // A cancelled dialog ends the command quietly: no box is queued for it.
    files.Answer(std::nullopt);
    doc->OnSaveAs();
}

// Save As writes what the list shows: an image deleted from the list is
// not in the new file, although the document was not saved.
TEST_F(BlfDocumentTest, SaveAsWritesTheEditedImageList)
{
    Open("example");
    // Queued before the call, because Delete asks its question before it returns.
    prompter.ExpectAsk("Do you really want to delete this row?", bhctl::BoxAnswer::Yes, bhctl::BoxIcon::Warning);
    List().Delete(RowOf("OSLO"));
    files.Answer(dir / "edited.blf");
    doc->OnSaveAs();
    const std::string saved = ReadBack(dir / "edited.blf");
    // TIMH, OBMI and the DTIM entry the tool interface appends.
    EXPECT_EQ(saved.find("id=OSLO tag=0x4F534C4F next=0xFFFFFFFF enable=1 tim=1"), std::string::npos) << saved;
    // The appended entry carries the id OSLO as well, so the id alone cannot show that the image
    // is gone. The tim value can: the deleted image had tim=1, the appended entry has tim=4. With
    // two images left it is number 3, and there must be no number 4.
    EXPECT_NE(saved.find("image3 id=OSLO tag=0x4F534C4F next=0xFFFFFFFF enable=1 tim=4"), std::string::npos) << saved;
    EXPECT_EQ(saved.find("image4"), std::string::npos) << saved;
}

// A save that fails keeps the document modified and says so.
TEST_F(BlfDocumentTest, AFailedSaveKeepsTheDocumentModified)
{
    // The BLF gets a folder of its own, which is renamed away after the edit. The save path then
    // leads nowhere, so the write fails whatever rights the user running the test has.
    fs::create_directories(dir / "board");
    blf = bhtest::CopyBoard(dir, "board_nand.blf");
    fs::rename(blf, dir / "board/board_nand.blf");
    OpenPath(dir / "board/board_nand.blf");
    doc->OnEraseAllFlash();
    fs::rename(dir / "board", dir / "gone");
    prompter.ExpectShow("Save Blf file for " + dir.path() + "/board/board_nand.blf failed!!!", bhctl::BoxIcon::Error);
    EXPECT_FALSE(doc->OnSaveDocument(dir / "board/board_nand.blf"));
    // Both marks survive the failure, so a later close or exit still offers to save the edit.
    EXPECT_TRUE(doc->IsModified());
    EXPECT_TRUE(doc->ChangedSinceLoad());
}

TEST_F(BlfDocumentTest, SavingMakesAReadOnlyBlfWritable)
{
    Open("board_nand.blf");
    // Takes the write permission from everyone, the owner included; the save has to give the
    // owner's back before it can write, and the file keeps it.
    ASSERT_EQ(::chmod(blf.c_str(), 0444), 0);
    doc->OnEraseAllFlash();
    EXPECT_TRUE(doc->OnSaveDocument(blf));
    struct stat info {};
    ASSERT_EQ(::stat(blf.c_str(), &info), 0);
    EXPECT_NE(info.st_mode & S_IWUSR, 0u);
    EXPECT_NE(ReadBack(blf).find("eraseall=1"), std::string::npos);
}

// Before another BLF replaces this one: a question only after a change.
TEST_F(BlfDocumentTest, QueryCloseAsksOnlyAfterAChange)
{
    Open("board_nand.blf");
    // The raw text is kept, not the record, so that answering No can be shown to leave the file
    // exactly as it was.
    const std::string original = it::ReadText(blf);
    EXPECT_TRUE(doc->QueryCloseBlf());

    doc->OnEraseAllFlash();
    // The last argument says that the question offers Cancel. Cancel answers false and keeps the
    // BLF open, while No and Yes both let the replacement go on.
    prompter.ExpectAsk(BlfDocumentState::kSaveQuestion, bhctl::BoxAnswer::Cancel, bhctl::BoxIcon::Warning, true);
    EXPECT_FALSE(doc->QueryCloseBlf());
    // Cancel left the change in place, so the question comes again; No does not clear it either,
    // as the next question shows.
    prompter.ExpectAsk(BlfDocumentState::kSaveQuestion, bhctl::BoxAnswer::No, bhctl::BoxIcon::Warning, true);
    EXPECT_TRUE(doc->QueryCloseBlf());
    EXPECT_EQ(it::ReadText(blf), original);
    prompter.ExpectAsk(BlfDocumentState::kSaveQuestion, bhctl::BoxAnswer::Yes, bhctl::BoxIcon::Warning, true);
    EXPECT_TRUE(doc->QueryCloseBlf());
    EXPECT_NE(ReadBack(blf).find("eraseall=1"), std::string::npos);
    EXPECT_FALSE(doc->ChangedSinceLoad());
    EXPECT_TRUE(doc->QueryCloseBlf()) << "saved: nothing to ask";

    // Auto Save Blf saves without asking.
    doc->OnAutoSaveBlf();
    EXPECT_TRUE(doc->UpdateCommand(cmd::kAutoSaveBlf).checked);
    // Erase mode 1 was saved above, so this toggles it to 0, and eraseall=0 in the file proves the
    // silent save.
    doc->OnEraseAllFlash();
    EXPECT_TRUE(doc->QueryCloseBlf());
    EXPECT_NE(ReadBack(blf).find("eraseall=0"), std::string::npos);
}

// Closing the program: the Part's modified mark decides (set by the list
// from the start), and Cancel keeps the program running.
TEST_F(BlfDocumentTest, ExitAsksWhileModified)
{
    // Nothing is edited before the first question; the mark set while the list was built is enough
    // to bring it up.
    Open("board_nand.blf");
    const std::string original = it::ReadText(blf);
    main.closing = true;
    prompter.ExpectAsk(BlfDocumentState::kSaveQuestion, bhctl::BoxAnswer::No, bhctl::BoxIcon::Warning, true);
    // No lets the exit go on without writing and leaves the mark set, so the next call asks again.
    EXPECT_TRUE(doc->QuerySaveOnExit());
    EXPECT_EQ(it::ReadText(blf), original);
    prompter.ExpectAsk(BlfDocumentState::kSaveQuestion, bhctl::BoxAnswer::Cancel, bhctl::BoxIcon::Warning, true);
    EXPECT_FALSE(doc->QuerySaveOnExit());
    doc->OnResetBbt();
    prompter.ExpectAsk(BlfDocumentState::kSaveQuestion, bhctl::BoxAnswer::Yes, bhctl::BoxIcon::Warning, true);
    EXPECT_TRUE(doc->QuerySaveOnExit());
    EXPECT_NE(ReadBack(blf).find("resetbbt=1"), std::string::npos);
    EXPECT_TRUE(doc->QuerySaveOnExit()) << "not modified any more";

    // The platform's save while closing asks the Part's question.
    doc->OnResetBbt();
    // This question offers no Cancel, unlike those above.
    prompter.ExpectAsk(BlfDocumentState::kSaveQuestion, bhctl::BoxAnswer::No, bhctl::BoxIcon::Warning);
    EXPECT_TRUE(doc->SaveModified());
    // The last command switched reset BBT off in memory, so resetbbt=1 in the file shows that
    // nothing was written. The mark is cleared all the same.
    EXPECT_NE(ReadBack(blf).find("resetbbt=1"), std::string::npos);
    EXPECT_FALSE(doc->IsModified());
}

TEST_F(BlfDocumentTest, ClosingTheFrame)
{
    Open("board_nand.blf");
    // Set by hand so that the clearing of both displays on a real close can be seen.
    main.shownOptions = 0x1;
    main.resetUeShown = true;

    main.progressSeen = true;
    // Progress on show, or a download state of 2 below, turns the close away before any question;
    // none is queued here.
    EXPECT_EQ(doc->OnClose(2), FrameCloseAction::Ignore);
    main.progressSeen = false;
    main.downloadState = 2;
    EXPECT_EQ(doc->OnClose(2), FrameCloseAction::Ignore);
    main.downloadState = 0;

    // Single-device mode closes every document; a change asks first.
    doc->OnEraseAllFlash();
    prompter.ExpectAsk(BlfDocumentState::kSaveQuestion, bhctl::BoxAnswer::Cancel, bhctl::BoxIcon::Warning, true);
    EXPECT_EQ(doc->OnClose(2), FrameCloseAction::Ignore);
    EXPECT_EQ(main.shownOptions, 0x1u) << "nothing changes after Cancel";
    prompter.ExpectAsk(BlfDocumentState::kSaveQuestion, bhctl::BoxAnswer::No, bhctl::BoxIcon::Warning, true);
    // No is enough to go on: the edit is dropped, the shown options and the reset-UE display are
    // cleared, and the caller is told to close all documents.
    EXPECT_EQ(doc->OnClose(2), FrameCloseAction::CloseAllDocuments);
    EXPECT_EQ(main.shownOptions, 0u);
    EXPECT_FALSE(main.resetUeShown);

    // Multiple-device mode closes this frame only (its save asks nothing).
    main.multipleDevices = true;
    EXPECT_EQ(doc->OnClose(2), FrameCloseAction::CloseFrame);
    main.multipleDevices = false;
    // In single-device mode too, the argument 3 closes this frame alone, where 2 closed all
    // documents.
    EXPECT_EQ(doc->OnClose(3), FrameCloseAction::CloseFrame);
}

TEST_F(BlfDocumentTest, ActivationMarksTheDocumentWhenTheViewWasNotRemembered)
{
    Open("board_nand.blf");
    // Takes away the mark that building the list has set, so that a mark set by the activation can
    // be seen.
    doc->SetModifiedFlag(false);
    main.downloadState = 3;
    // The argument tells whether the view was remembered. With true the mark and the download
    // state stay as they are.
    doc->OnActivated(true);
    EXPECT_FALSE(doc->IsModified());
    EXPECT_EQ(main.downloadState, 3);
    doc->OnActivated(false);
    EXPECT_TRUE(doc->IsModified());
    EXPECT_EQ(main.downloadState, 0);
    // Activation sets the modified mark alone, so replacing the BLF afterwards still asks nothing,
    // while leaving the program would.
    EXPECT_FALSE(doc->ChangedSinceLoad());
    EXPECT_TRUE(Frame().mdiActive);
}

}  // namespace
