// The BLF editor dialogs offscreen: each opens on a document read from a
// fixture BLF, is edited with typed keys and clicks and closes; the BLF
// saved and read back differs from the original by exactly that edit
// (and not at all after Cancel). Every dialog leaves a screenshot.
#include "burnhold/editors/widgets/dialog_kit.h"
#include "burnhold/editors/support/dialog_driver.h"
#include "burnhold/editors/widgets/editor_launchers.h"

#include "burnhold/controls/widgets/edit_list_ctrl.h"
#include "burnhold/editors/core/sample_key_words.h"
#include "burnhold/support/document_fixture.h"
#include "imagetools/tim/digital_signature.h"
#include "support/qt/screenshot.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QTest>
#include <QTimer>

#include <fmt/format.h>

#include <functional>

namespace editor_dialogs_test {

using bheditors::ControlName;
using namespace bhtest::driver;
using bhtest::driver::Type;  // beside the plain-text form below

// Runs the real Qt dialogs against a board file loaded by the document fixture. A test opens a
// board, which sets `blf` and the reference dump `before`, then queues an expectation that
// forwards the document's dialog request to the `qt` launcher, and queues the user's actions with
// WhenShown. The command on the list or document comes last, since it blocks in the modal dialog,
// whose event loop is what fires the queued actions. Afterwards SavedDump writes the document over
// `blf` and the result is compared with `before`, edited by the expected change. The two key tests
// instead call the child launcher directly on a copied descriptor.
std::string SamplesPath()
{
    return std::string(IT_TEST_DATA) + "/../../burnhold/editors/data/SampleKeyWords.txt";
}

// Loaded once, at the first call, and kept for the whole run, so the launcher can hold its
// address. If loading fails, the test that made this first call records the failure and later ones
// get an empty SampleKeyWords.
const SampleKeyWords& Samples()
{
    static const SampleKeyWords samples = [] {
        std::string error;
        auto loaded = LoadSampleKeyWords(SamplesPath(), error);
        EXPECT_TRUE(loaded) << error;
        return loaded.value_or(SampleKeyWords{});
    }();
    return samples;
}

// Clears the field by selecting everything and pressing Backspace once, so the number of lines
// doesn't matter. Declaring this name here hides the driver's Type that the using-directive brings
// in, hence the separate using-declaration above. A null field ends just this function, not the
// calling test.
void Type(QPlainTextEdit* edit, const QString& text)
{
    ASSERT_NE(edit, nullptr);
    edit->setFocus();
    edit->selectAll();
    QTest::keyClick(edit, Qt::Key_Backspace);
    QTest::keyClicks(edit, text);
}

// A screenshot that can't be saved fails the test without stopping it, so the calling lambda still
// goes on to close its dialog.
void Shot(QDialog& dialog, const std::string& name)
{
    EXPECT_FALSE(it::gui::SaveScreenshot(dialog, "bh3_" + name).empty()) << name;
}

// A text with every `from` of `edits` replaced by its `to`.
std::string Rewritten(std::string text, const std::vector<std::pair<std::string, std::string>>& edits)
{
    // The pairs are applied in turn, so a later one also sees text put in by an earlier one. The
    // search goes on behind the inserted text: replacing "a" by "aa" at 0 continues at 2 and
    // doesn't match its own result for ever. `from` must not be empty.
    for (const auto& [from, to] : edits)
        for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
            text.replace(at, from.size(), to);
    return text;
}

class EditorDialogsTest : public bhtest::DocumentFixture {
protected:
    // Copies the board and writes its configuration sizes and signatures in
    // the forms the BLF keeps them ("0x10000000" bytes, not "256MB"). The
    // original is the BLF as the document saves it unedited: the dialogs'
    // edits are compared with that.
    void OpenBoard(const std::string& board, bool allImages = false,
                   const std::vector<std::pair<std::string, std::string>>& more = {})
    {
        // `more` is applied first, then the fixed list, so a board-specific change is made on the
        // text as the fixture has it. The sizes are plain byte counts: 128MB is 128 * 0x100000 =
        // 0x08000000, and 4GB is 4 * 0x40000000 = 0x0100000000.
        blf = bhtest::CopyBoard(dir, board, allImages);
        it::WriteText(blf, Rewritten(Rewritten(it::ReadText(blf), more), {{"NandSize = 128MB", "NandSize = 0x08000000"},
                                                         {"NandSize = 256MB", "NandSize = 0x10000000"},
                                                         {"NandSize = 512MB", "NandSize = 0x20000000"},
                                                         {"1_NandSign_Value = 0x2C", "1_NandSign_Value = 0x4E414E0E"},
                                                         {"2_NandSign_Value = 0xEC", "2_NandSign_Value = 0x4E414E13"},
                                                         {"EMMC_Size = 4GB", "EMMC_Size = 0x0100000000"},
                                                         {"EMMC_Size = 8GB", "EMMC_Size = 0x0200000000"}}));
        // The first open takes the rewritten fixture and the save puts it into the document's own
        // form. The second open makes the document in memory match that saved file, so `before`
        // and later dumps have been through the same writer, and formatting differences don't look
        // like edits.
        OpenPath(blf);
        ASSERT_TRUE(Frame().blfLoaded);
        ASSERT_TRUE(doc->OnSaveDocument(blf));
        OpenPath(blf);
        before = ReadBack(blf);
    }
    // Overwrites `blf` with the document's present state, so it belongs after the dialog has
    // closed. `before` is a string and isn't touched by this.
    std::string SavedDump()
    {
        EXPECT_TRUE(doc->OnSaveDocument(blf));
        return ReadBack(blf);
    }

    // Must stay ahead of `qt`, which is built from it: members are initialised in the order they
    // are declared. The prompter and file chooser come from the base class and so exist already.
    QtChildDialogLauncher children{prompter, files, &Samples()};
    QtDialogLauncher qt{children};
    std::string before;
};

// ---- The image list's dialogs ------------------------------------------------------

TEST_F(EditorDialogsTest, ImagePropertyChangesTheImageAndCancelKeepsIt)
{
    OpenBoard("board_nand.blf");
    const int row = RowOf("OBMI");
    ASSERT_GE(row, 0);
    // Cancel after typing: nothing reaches the BLF.
    dialogs.ExpectEditImage([&](const std::string& title, BlfFrameState& f, CImageDescription& image,
                                std::string& hash) { return qt.EditImage(title, f, image, hash); });
    WhenShown([](QDialog& d) {
        EXPECT_EQ(d.windowTitle(), QStringLiteral("Modify File Properties"));
        Type(Get<QLineEdit>(d, "loadAddress", 1038), QStringLiteral("D1002000"));
        Click(d, "cancel", 2);
    });
    List().Modify(row);
    // The typed address was in the field when Cancel was clicked, so an equal dump shows that the
    // dialog didn't write it through.
    EXPECT_EQ(SavedDump(), before);

    // Queued again for the second opening, this time ended with OK on the same row.
    dialogs.ExpectEditImage([&](const std::string& title, BlfFrameState& f, CImageDescription& image,
                                std::string& hash) { return qt.EditImage(title, f, image, hash); });
    WhenShown([](QDialog& d) {
        EXPECT_EQ(Get<QComboBox>(d, "imageId", 1047)->currentText(), QStringLiteral("OBMI"));
        Type(Get<QLineEdit>(d, "loadAddress", 1038), QStringLiteral("D1002000"));
        Shot(d, "image_property");
        Click(d, "ok", 1);
    });
    List().Modify(row);
    // The image type list always shows one of its entries: a BLF image
    // without a type takes the first, "RAW", from its first OK.
    EXPECT_EQ(SavedDump(), Edited(before, "timflash=0x00020000 load=0xD1001000 type=0xFFFFFFFFFF",
                                  "timflash=0x00020000 load=0xD1002000 type=RAW"));
}

TEST_F(EditorDialogsTest, ImagePropertyRefusesAnIncompleteImageAndStaysOpen)
{
    OpenBoard("board_nand.blf");
    dialogs.ExpectEditImage([&](const std::string& title, BlfFrameState& f, CImageDescription& image,
                                std::string& hash) { return qt.EditImage(title, f, image, hash); });
    prompter.ExpectShow("Entry a valid Image File path", bhctl::BoxIcon::Warning);
    // Captured by reference and set while List().Add() is still running. It starts false, so the
    // check below also fails if the actions never ran.
    bool stayed = false;
    WhenShown([&](QDialog& d) {
        // An id is chosen but no file path is given, which is what makes OK raise the warning
        // expected above.
        Choose(Get<QComboBox>(d, "imageId", 1047), QStringLiteral("OSLO"));
        Click(d, "ok", 1);
        // The click is handled before mouseClick returns, so this reads the state OK left behind.
        // Cancel has to follow, or the modal dialog would stay up and List().Add() would not
        // return.
        stayed = d.isVisible();
        Click(d, "cancel", 2);
    });
    List().Add();
    EXPECT_TRUE(stayed);
    EXPECT_EQ(SavedDump(), before);
}

TEST_F(EditorDialogsTest, GeneralConfigurationAndSkipBlocks)
{
    OpenBoard("board_nand.blf");
    dialogs.ExpectGeneralConfig([&](int mode, int platform, bool anyNand, BlfSettings& settings) {
        return qt.GeneralConfig(mode, platform, anyNand, settings);
    });
    WhenShown([](QDialog& d) {
        EXPECT_EQ(d.windowTitle(), QStringLiteral("NAND General Configurations"));
        // isVisibleTo asks whether the field would show along with the dialog, so it tells a
        // deliberately hidden field from one whose window merely isn't on screen.
        EXPECT_FALSE(Get<QLineEdit>(d, "nandId", 1035)->isVisibleTo(&d));  // the NAND lists carry their ids
        EXPECT_TRUE(Get<QLineEdit>(d, "blockSize", 1036)->isVisibleTo(&d));
        Type(Get<QLineEdit>(d, "maxFbfSplit", 1033), QStringLiteral("8000000"));
        Shot(d, "general_configuration");
        Click(d, "ok", 1);
    });
    List().GeneralConfiguration();

    // Nothing is saved between the two dialogs; the one dump at the end has to carry both edits.
    dialogs.ExpectSkipBlock([&](BlfFrameState& f) { return qt.SkipBlock(f); });
    WhenShown([](QDialog& d) {
        Type(Get<QLineEdit>(d, "skipBlocks", 1028), QStringLiteral("1,2,5-7"));
        Shot(d, "skip_blocks");
        Click(d, "ok", 1);
    });
    List().SkipBlockConfiguration();
    std::string expected = Edited(before, "fbf=10000000", "fbf=8000000");
    // Works on the already edited text, so the two changes add up. The blank after "skip=" makes
    // the pattern match an empty list and not one that already has blocks.
    expected = Edited(expected, "skip= ", "skip=1,2,5-7 ");
    EXPECT_EQ(SavedDump(), expected);
}

// ---- Configurations -------------------------------------------------------------------

TEST_F(EditorDialogsTest, NandConfigurationEditsAnImageThroughItsChildren)
{
    OpenBoard("board_nand.blf");
    dialogs.ExpectMultiNandConfig([&](auto& lists, const auto& ids) { return qt.MultiNandConfig(lists, ids); });
    // Three dialogs are nested here. Each inner WhenShown is queued right before the click that
    // opens its dialog, and that click returns once the child has closed, so the lines after it
    // see the parent with the child's result.
    WhenShown([](QDialog& nand) {
        auto* list = Get<QTableWidget>(nand, "configurations", 1081);
        ASSERT_EQ(list->rowCount(), 3);
        SelectRow(list, 0);
        WhenShown([](QDialog& config) {
            EXPECT_EQ(config.windowTitle(), QStringLiteral("Edit Nand Configuration Dialog"));
            // OpenBoard wrote the size as 0x10000000; divided by 0x100000 that is 256, the entry
            // the list has to show.
            EXPECT_EQ(Get<QComboBox>(config, "nandSize", 1075)->currentText(), QStringLiteral("256 MB"));
            EXPECT_EQ(Get<QComboBox>(config, "signature", 1086)->currentText(), QStringLiteral("NAND X8 BCH"));
            SelectRow(Get<QTableWidget>(config, "images", 1082), 0);
            WhenShown([](QDialog& image) {
                EXPECT_EQ(Get<QComboBox>(image, "imageId", 1076)->currentText(), QStringLiteral("OBMI"));
                // The prefix is typed along with the digits here, unlike in the image property
                // test; the saved value must still carry a single "0x".
                Type(Get<QLineEdit>(image, "loadAddress", 1036), QStringLiteral("0xD1004000"));
                Shot(image, "flash_image");
                Click(image, "ok", 1);
            });
            Click(config, "edit", 1084);
            Shot(config, "nand_image_config");
            Click(config, "ok", 1);
        });
        Click(nand, "edit", 1068);
        Shot(nand, "multiple_nand_config");
        Click(nand, "ok", 1);
    });
    List().MultipleConfiguration();
    // The search text starts at "nand1.1.1" because Edited changes the first match. The image
    // list's dump of this board has the same "timflash=0x00020000 load=0xD1001000", so a shorter
    // text could pick the wrong line.
    EXPECT_EQ(SavedDump(), Edited(before, "nand1.1.1 id=OBMI tag=0x4F424D49 next=0xFFFFFFFF enable=0 tim=0 "
                                          "flash=0x00020000 block=0x00000100 timflash=0x00020000 load=0xD1001000",
                                  "nand1.1.1 id=OBMI tag=0x4F424D49 next=0xFFFFFFFF enable=0 tim=0 "
                                  "flash=0x00020000 block=0x00000100 timflash=0x00020000 load=0xD1004000"));
}

TEST_F(EditorDialogsTest, NandConfigurationCancelPutsEverythingBack)
{
    OpenBoard("board_nand.blf");
    dialogs.ExpectMultiNandConfig([&](auto& lists, const auto& ids) { return qt.MultiNandConfig(lists, ids); });
    prompter.ExpectAsk("Are you sure to delelte NandID \"0xDC\" config?", bhctl::BoxAnswer::Yes,
                       bhctl::BoxIcon::Warning);
    WhenShown([](QDialog& nand) {
        SelectRow(Get<QTableWidget>(nand, "configurations", 1081), 1);
        Click(nand, "delete", 1067);
        // This board starts with three configurations, so two rows prove that the deletion took
        // effect inside the dialog. Without that, the unchanged dump after Cancel would show
        // nothing.
        EXPECT_EQ(Get<QTableWidget>(nand, "configurations", 1081)->rowCount(), 2);
        Click(nand, "cancel", 2);
    });
    List().MultipleConfiguration();
    EXPECT_EQ(SavedDump(), before);
}

TEST_F(EditorDialogsTest, EmmcConfigurationChangesTheSizeOfOne)
{
    OpenBoard("board_emmc_untrusted.blf", true);
    dialogs.ExpectMultiEmmcConfig([&](auto& lists, const auto& ids) { return qt.MultiEmmcConfig(lists, ids); });
    WhenShown([](QDialog& emmc) {
        auto* list = Get<QTableWidget>(emmc, "configurations", 1081);
        ASSERT_EQ(list->rowCount(), 2);
        SelectRow(list, 1);
        WhenShown([](QDialog& config) {
            // The title follows the stored size: 0x0200000000 bytes are 8 * 0x40000000.
            EXPECT_EQ(config.windowTitle(), QStringLiteral("8 GB eMMC Configuration Dialog"));
            // Choose emits `activated` besides setting the index, since setCurrentIndex alone
            // doesn't send the signal a user's choice would.
            Choose(Get<QComboBox>(config, "emmcSize", 1075), QStringLiteral("16 GB"));
            Shot(config, "emmc_image_config");
            Click(config, "ok", 1);
        });
        Click(emmc, "edit", 1068);
        Shot(emmc, "multiple_emmc_config");
        Click(emmc, "ok", 1);
    });
    List().MultipleConfiguration();
    // 16 * 0x40000000 is 0x0400000000. The "emmc2" in the search text ties the change to the
    // second configuration, row 1 in the list.
    EXPECT_EQ(SavedDump(), Edited(before, "emmc2 size=0x0200000000", "emmc2 size=0x0400000000"));
}

// ---- Areas ---------------------------------------------------------------------------------

TEST_F(EditorDialogsTest, EraseOnlyAddsAnArea)
{
    OpenBoard("board_emmc_untrusted.blf", true);
    dialogs.ExpectEraseOnly([&](BlfFrameState& f) { return qt.EraseOnly(f); });
    WhenShown([](QDialog& areas) {
        EXPECT_EQ(Get<QLineEdit>(areas, "areaCount", 1033)->text(), QStringLiteral("2"));
        WhenShown([](QDialog& area) {
            // Digits typed without a prefix are read as hexadecimal and saved padded to eight
            // places: "5000000" comes back as 0x05000000 and "200000" as 0x00200000.
            Type(Get<QLineEdit>(area, "startAddress", 1029), QStringLiteral("5000000"));
            Type(Get<QLineEdit>(area, "eraseSize", 1030), QStringLiteral("200000"));
            Type(Get<QLineEdit>(area, "partition", 1025), QStringLiteral("2"));
            // One Space toggles the box without depending on where in the widget a mouse click
            // would land. The saved line is expected with enable=1.
            QTest::keyClick(Get<QCheckBox>(area, "enable", 1032), Qt::Key_Space);
            Shot(area, "erase_only_area");
            Click(area, "ok", 1);
        });
        Click(areas, "add", 1034);
        // Two areas from the board plus the new one; the list is already refreshed here because
        // the click returned after the area dialog closed.
        EXPECT_EQ(Get<QTableWidget>(areas, "areas", 1032)->rowCount(), 3);
        Shot(areas, "erase_only_areas");
        Click(areas, "ok", 1);
    });
    List().EraseOnlyConfiguration();
    // Edited can only replace, so the new line is inserted by replacing the erase2 line with
    // itself followed by erase3. This also pins the addition to the end of the erase lines.
    EXPECT_EQ(SavedDump(), Edited(before, "erase2 start=0x04000000 size=NOT AVAILABLE part=FFFFFFFF enable=1\n",
                                  "erase2 start=0x04000000 size=NOT AVAILABLE part=FFFFFFFF enable=1\n"
                                  "erase3 start=0x05000000 size=0x00200000 part=2 enable=1\n"));
}

TEST_F(EditorDialogsTest, EraseOnlyCancelDropsTheAddition)
{
    OpenBoard("board_emmc_untrusted.blf", true);
    dialogs.ExpectEraseOnly([&](BlfFrameState& f) { return qt.EraseOnly(f); });
    WhenShown([](QDialog& areas) {
        WhenShown([](QDialog& area) {
            Type(Get<QLineEdit>(area, "startAddress", 1029), QStringLiteral("5000000"));
            Type(Get<QLineEdit>(area, "eraseSize", 1030), QStringLiteral("200000"));
            // The inner dialog is accepted and the outer one cancelled, so the area has to be
            // dropped by the outer dialog.
            Click(area, "ok", 1);
        });
        Click(areas, "add", 1034);
        Click(areas, "cancel", 2);
    });
    List().EraseOnlyConfiguration();
    EXPECT_EQ(SavedDump(), before);
}

TEST_F(EditorDialogsTest, UploadAreasSavedAreLoadedBack)
{
    // Areas load only into a BLF of their flash type: the board boots from
    // "SDMMC_Flash_Opt1" here.
    OpenBoard("board_emmc_untrusted.blf", true, {{"Boot_Flash_Signature = 0x454D4D43", "Boot_Flash_Signature = 0x4D4D4308"}});
    const std::string cfg = dir / "upload.txt";
    // Filled by both runs of the dialog: entry 0 after adding and saving, entry 1 after loading.
    // It lives outside the lambdas so the rows can be compared once the dialogs are gone.
    std::vector<std::vector<std::string>> shown;
    // Turns each row into one string with a bar after each cell, so cells "a" and "b" give "a|b|".
    // It reads item() without a null check and so relies on the list filling every cell.
    const auto rowsOf = [](QTableWidget* list) {
        std::vector<std::string> rows;
        for (int r = 0; r < list->rowCount(); ++r) {
            std::string line;
            for (int c = 0; c < list->columnCount(); ++c)
                line += list->item(r, c)->text().toStdString() + "|";
            rows.push_back(line);
        }
        return rows;
    };
    dialogs.ExpectUpload([&](BlfFrameState& f) { return qt.Upload(f); });
    // Queued before the dialog opens; the Save click below uses this path, and the second run
    // gives the same one to Load.
    files.Answer(cfg);
    WhenShown([&](QDialog& upload) {
        WhenShown([](QDialog& area) {
            EXPECT_FALSE(Get<QComboBox>(area, "subType", 1330)->isEnabled());
            Type(Get<QLineEdit>(area, "offset", 1331), QStringLiteral("100000"));
            Type(Get<QLineEdit>(area, "dataSize", 1332), QStringLiteral("80000"));
            Type(Get<QLineEdit>(area, "partition", 1333), QStringLiteral("3"));
            Type(Get<QLineEdit>(area, "outputFile", 1334), QStringLiteral("dump.bin"));
            Shot(area, "upload_area");
            Click(area, "ok", 1);
        });
        Click(upload, "add", 1327);
        Click(upload, "save", 1031);
        shown.push_back(rowsOf(Get<QTableWidget>(upload, "areas", 1325)));
        Shot(upload, "upload_areas");
        Click(upload, "ok", 1);
    });
    doc->OnUploadAreas();
    EXPECT_EQ(main.starts, 1);
    ASSERT_EQ(shown.size(), 1u);
    ASSERT_EQ(shown[0].size(), 1u);
    // Reads the areas from the frame, not from the dialog's table, so it shows what OK handed
    // over. Calling it after each run gives two comparable snapshots.
    const auto areas = [this] {
        std::vector<std::string> lines;
        for (const auto& a : Frame().uploadAreas)
            lines.push_back(fmt::format("{} {} {} {:#x} {:#x}+{} spare {} {}", a->Type, a->SubType, a->Partition,
                                        a->Offset, a->DataSize, a->LengthHighByte, a->UploadWithSpareArea,
                                        a->OutputFile));
        return lines;
    };
    const std::vector<std::string> saved = areas();
    ASSERT_EQ(saved.size(), 1u);
    // The typed "100000" and "80000" arrive as hexadecimal 0x100000 and 0x80000, with a length
    // high byte of 0. Partition 3 and the file name are as typed.
    EXPECT_EQ(saved[0], "0 8 3 0x100000 0x80000+0 spare 0 dump.bin");

    // A second run on the same BLF: Load gives the same rows; the list
    // already holds the area, so the question comes first.
    dialogs.ExpectUpload([&](BlfFrameState& f) { return qt.Upload(f); });
    files.Answer(cfg);
    // Yes replaces the list, so one row is expected after loading. No would append the loaded area
    // to the one already there and give two.
    prompter.ExpectAsk("Do you want to replace your current configuration or append configuration? YES to replace "
                       "it,NO to Append it",
                       bhctl::BoxAnswer::Yes, bhctl::BoxIcon::Warning);
    WhenShown([&](QDialog& upload) {
        Click(upload, "load", 1032);
        shown.push_back(rowsOf(Get<QTableWidget>(upload, "areas", 1325)));
        Click(upload, "ok", 1);
    });
    doc->OnUploadAreas();
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(shown[1].size(), 1u);
    // Compares every formatted field with the first run, so something lost in the file would show
    // even where the row count is right.
    EXPECT_EQ(areas(), saved);
}

TEST_F(EditorDialogsTest, JtagKeyFileTypedReachesTheFrame)
{
    OpenBoard("board_nand.blf");
    const std::string key = dir / "jtag_key.txt";
    // The file is written beforehand, so the typed path names one that exists when OK is clicked.
    it::WriteText(key, "key\n");
    dialogs.ExpectJtagEnabled([&](BlfFrameState& f, std::string& path) { return qt.JtagEnabled(f, path); });
    WhenShown([&](QDialog& d) {
        Type(Get<QPlainTextEdit>(d, "path", 1033), QString::fromStdString(key));
        Shot(d, "jtag_enabled");
        // The OK button has id 1074 in this dialog, not the 1 used by most others here; the
        // control is looked up by role and id together.
        Click(d, "ok", 1074);
    });
    doc->OnEnabledJtag();
    EXPECT_EQ(Frame().jtagKeyFilePath, key);
    EXPECT_TRUE(Frame().jtag);
}

// ---- Keys and signature -----------------------------------------------------------------

// The key dialogs run on a copy of the BLF's working descriptor whose keys
// and signature are taken back after OK, as the TIM header dialog does
// (its image objects stay, the image list shows them).
TEST_F(EditorDialogsTest, KeyListEditsAKeyAndItsWords)
{
    OpenBoard("board_trusted_rsa2048.blf");
    // The dialogs edit this copy, so the frame keeps its keys until they are moved back below.
    CTimDescriptor copy(Frame().timDescriptor);
    WhenShown([](QDialog& keys) {
        auto* list = Get<QTableWidget>(keys, "keys", 1306);
        ASSERT_EQ(list->rowCount(), 2);
        // Rows count from 0 and the dump's keys from 1, so this is the line "key2" that the final
        // comparison changes.
        SelectRow(list, 1);
        WhenShown([](QDialog& key) {
            Choose(Get<QComboBox>(key, "hash", 1313), QStringLiteral("SHA-512"));
            // The words are shown and accepted without typing, so the comparison at the end also
            // checks that this OK leaves the key's words as they were.
            WhenShown([](QDialog& words) {
                EXPECT_EQ(words.windowTitle(), QStringLiteral("RSA Modulus"));
                Shot(words, "rsa_modulus");
                Click(words, "ok", 1);
            });
            Click(key, "secondComponent", 1299);
            Shot(key, "key");
            Click(key, "ok", 1295);
        });
        Click(keys, "edit", 1302);
        Shot(keys, "keys");
        Click(keys, "ok", 1);
    });
    // Called directly, without an expectation on the document's dialogs. It returns after the
    // nested actions have closed the key list, and ASSERT stops the test before a cancelled copy
    // could be moved into the frame.
    ASSERT_EQ(children.KeyList(copy), DialogResult::Ok);
    Frame().timDescriptor.GetKeyList() = std::move(copy.GetKeyList());
    // The dump gives the hash as its digest length in bytes: 32 before, and 64 for SHA-512.
    EXPECT_EQ(SavedDump(), Edited(before, "key2 id=PATC alg=3 hash=32", "key2 id=PATC alg=3 hash=64"));
}

TEST_F(EditorDialogsTest, DigitalSignatureAndItsPrivateKey)
{
    OpenBoard("board_trusted_rsa2048.blf");
    CTimDescriptor copy(Frame().timDescriptor);
    WhenShown([](QDialog& signature) {
        EXPECT_EQ(Get<QPushButton>(signature, "privateKey", 1300)->text(), QStringLiteral("RSA Private Key..."));
        // Two dialogs are opened one after the other from the same actions. Each WhenShown stands
        // directly before its own click; queued together, both could fire while the first dialog
        // was up.
        WhenShown([](QDialog& words) {
            EXPECT_EQ(words.windowTitle(), QStringLiteral("RSA Private Key"));
            Shot(words, "private_key");
            Click(words, "cancel", 2);
        });
        Click(signature, "privateKey", 1300);
        // This dialog and the private key's are both cancelled, so the hash chosen afterwards is
        // the one difference expected in the dump.
        WhenShown([](QDialog& words) {
            Shot(words, "public_key_exponent");
            Click(words, "cancel", 2);
        });
        Click(signature, "firstComponent", 1298);
        Choose(Get<QComboBox>(signature, "hash", 1313), QStringLiteral("SHA-512"));
        Shot(signature, "digital_signature");
        Click(signature, "ok", 1295);
    });
    ASSERT_EQ(children.DigitalSignature(copy), DialogResult::Ok);
    // Takes back the signature alone; the rest of the edited copy is discarded.
    Frame().timDescriptor.SetDigitalSignature(copy.GetDigitalSignature());
    EXPECT_EQ(SavedDump(), Edited(before, "signature alg=3 hash=32", "signature alg=3 hash=64"));
}

}  // namespace editor_dialogs_test
