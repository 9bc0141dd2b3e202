// The TIM header dialog and the classic reserved-data dialogs offscreen,
// opened by the image list's "(N)TimHeader Configuration" command on a
// fixture BLF: every edit goes through the real dialogs down to the one
// that makes it and back up through each OK; the BLF saved and read back
// holds exactly that edit, the image list keeps its image objects, and a
// Cancel anywhere drops what was done below it.
#include "burnhold/editors/widgets/editor_launchers.h"

#include "burnhold/controls/widgets/edit_list_ctrl.h"
#include "burnhold/controls/widgets/hex_item_edit.h"
#include "burnhold/core/command_ids.h"
#include "burnhold/editors/support/dialog_driver.h"
#include "burnhold/support/document_fixture.h"
#include "support/qt/screenshot.h"

#include <QCheckBox>

namespace tim_header_dialogs_test {

using namespace bhtest;
using namespace bhtest::driver;

// The prefix differs from the one the extended reserved-data tests use, so equal dialog names
// don't lead to equal picture names. An empty result is recorded as a failure without stopping the
// script.
void Shot(QDialog& dialog, const std::string& name)
{
    EXPECT_FALSE(it::gui::SaveScreenshot(dialog, "bh4_" + name).empty()) << name;
}

// Types `text` into cell (row, column) of an editable list and ends the
// edit with Return.
void TypeCell(bhctl::CEditListCtrl* list, int row, int column, const QString& text)
{
    // A failed ASSERT leaves only this helper. The calling script goes on to its closing click, so
    // the dialog does not stay open.
    ASSERT_NE(list, nullptr);
    // visualRect() works in viewport coordinates, which is why the click is sent to the viewport
    // and not to the list. The cell has to be scrolled into view, or its centre lies outside the
    // clickable area.
    const QRect cell = list->visualRect(list->model()->index(row, column));
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, cell.center());
    // Lets the click take effect, so that the cell's edit box is up before it is fetched.
    QApplication::processEvents();
    bhctl::CHexItemEdit* editor = list->EditControl();
    ASSERT_NE(editor, nullptr);
    // Drops the old content but leaves the 0x prefix in a hex cell: typing D4019000 then gives
    // 0xD4019000, whereas a text cell starts empty.
    editor->setText(editor->HexMode() ? QStringLiteral("0x") : QString());
    QTest::keyClicks(editor, text);
    QTest::keyClick(editor, Qt::Key_Return);
    // Lets the list take the finished edit before the caller reads a cell or closes the dialog.
    QApplication::processEvents();
}

// Drives the full chain: the document's command opens the real header dialog, which opens its
// children through `children`. A test calls OpenBoard() first, then scripts the dialogs, and reads
// the result with SavedDump().
class TimHeaderDialogsTest : public DocumentFixture {
protected:
    // The original is the BLF as the document saves it unedited.
    void OpenBoard(const std::string& board)
    {
        blf = CopyBoard(dir, board);
        OpenPath(blf);
        ASSERT_TRUE(Frame().blfLoaded);
        // Saving unedited and reopening makes `before` the document's own output, so rewriting the
        // file does not show up as a difference.
        ASSERT_TRUE(doc->OnSaveDocument(blf));
        OpenPath(blf);
        before = ReadBack(blf);
        // Taken after the last open, since opening a board loads its images anew and would leave
        // older pointers stale.
        images = Images();
    }
    std::vector<const CImageDescription*> Images()
    {
        // Collects the addresses of the image objects, not their content. Two equal lists mean
        // that the same objects are still there in the same order; the list owns none of them.
        std::vector<const CImageDescription*> list;
        for (const auto& image : Frame().timDescriptor.GetImageList())
            list.push_back(image.get());
        return list;
    }
    std::string SavedDump()
    {
        // Writes over the board copy in the test directory; after a failed save, which is
        // recorded, the file is still read.
        EXPECT_TRUE(doc->OnSaveDocument(blf));
        return ReadBack(blf);
    }
    // Opens the TIM header dialog as the image list's command does; `act`
    // runs on it once it is up.
    void TimHeader(std::function<void(QDialog&)> act)
    {
        // The fixture's scripted launcher passes the request on to the real Qt launcher. This and
        // the WhenShown() below must be in place before the command runs, because the command
        // comes back only when the header dialog has closed.
        dialogs.ExpectTimHeader([this](BlfFrameState& frame) { return qt.TimHeader(frame); });
        WhenShown(std::move(act));
        doc->RunCommand(cmd::kTimHeaderConfiguration);
    }

    // Has to stay above `qt`, which is constructed from it: members are initialised in declaration
    // order.
    QtChildDialogLauncher children{prompter, files, nullptr};
    QtDialogLauncher qt{children};
    // The baseline from which the expected dumps are derived, usually by replacing one stretch of
    // text with Edited().
    std::string before;
    // The image objects as they were after opening, to be compared by address with Images() after
    // a dialog has run.
    std::vector<const CImageDescription*> images;
};

// ---- One edit in each dialog, taken by every OK above it ------------------------------

TEST_F(TimHeaderDialogsTest, AGpioPackageAddedThroughReservedDataIsSaved)
{
    // The scripts nest as the dialogs do: header, reserved data, package. Each is set up before
    // the click that opens its dialog, and each OK passes the new package one level up.
    OpenBoard("board_trusted_rsa2048.blf");
    TimHeader([](QDialog& tim) {
        WhenShown([](QDialog& reserved) {
            EXPECT_EQ(Get<QLineEdit>(reserved, "reservedTotal", 1150)->text(), QStringLiteral("48"));
            WhenShown([](QDialog& package) {
                Choose(Get<QComboBox>(package, "packageId", 1176), QStringLiteral("GPIOID"));
                // The tag is the ASCII of G, P, I, O: 47 50 49 4F.
                EXPECT_EQ(Get<QLineEdit>(package, "packageTag", 1177)->text(), QStringLiteral("0x4750494F"));
                // Row 0 holds the number of pairs and row 1 the first address. The value row is
                // left alone and is therefore saved as 0x00000000.
                TypeCell(Get<bhctl::CEditListCtrl>(package, "packageData", 1182), 1, 0, QStringLiteral("D4019000"));
                // Column 2 takes free text. It is not part of the words, and the dump expected
                // below does not contain it.
                TypeCell(Get<bhctl::CEditListCtrl>(package, "packageData", 1182), 1, 2, QStringLiteral("pad"));
                Shot(package, "reserved_package");
                Click(package, "ok", 1);
            });
            Click(reserved, "addPackage", 1168);
            EXPECT_EQ(reserved.windowTitle(), QStringLiteral("Reserved Data*"));
            auto* list = Get<QTableWidget>(reserved, "packages", 1152);
            EXPECT_EQ(list->rowCount(), 3);
            EXPECT_EQ(list->item(2, 0)->text(), QStringLiteral("GPIOID"));
            // Three words, the count, an address and a value, make 12 bytes; the size shown
            // includes 8 more.
            EXPECT_EQ(list->item(2, 1)->text(), QStringLiteral("20"));
            // The total grows by just the new package: 48 + 20 = 68.
            EXPECT_EQ(Get<QLineEdit>(reserved, "reservedTotal", 1150)->text(), QStringLiteral("68"));
            Shot(reserved, "reserved_data");
            Click(reserved, "ok", 1);
        });
        Click(tim, "reservedData", 1187);
        Shot(tim, "tim_header");
        Click(tim, "ok", 1);
    });
    // Accepting the header must update the TIM without rebuilding its images, so the addresses
    // have to be the same.
    EXPECT_EQ(Images(), images);
    EXPECT_TRUE(doc->IsModified());
    // The last package line of the unedited dump, used as the anchor: the new package has to come
    // directly after it.
    const std::string usb = "package 0x00555342 USBID: Port=0x00435355 Enabled=1 words: 0x00435355 1\n";
    EXPECT_EQ(SavedDump(), Edited(before, usb,
                                  usb + "package 0x4750494F GPIOID: Number of GPIO Address & Value Pairs below="
                                        "0x00000001 Address=0xD4019000 Value=0x00000000 words: 0x00000001 "
                                        "0xD4019000 0x00000000\n"));
}

// Edits plain header fields with no child dialog involved. The version is only read, and must come
// back unchanged.
TEST_F(TimHeaderDialogsTest, HeaderFields)
{
    OpenBoard("board_trusted_rsa2048.blf");
    TimHeader([](QDialog& tim) {
        EXPECT_EQ(Get<QLineEdit>(tim, "version", 1041)->text(), QStringLiteral("0x00030400"));
        Type(Get<QLineEdit>(tim, "issueDate", 1046), QStringLiteral("20250301"));
        // Saved as 0xBEEF, without the padding of the old 0x0000CAFE: the number keeps the width
        // in which it was typed.
        Type(Get<QLineEdit>(tim, "oemId", 1042), QStringLiteral("BEEF"));
        Click(tim, "ok", 1);
    });
    EXPECT_EQ(SavedDump(), Edited(before, "tim version=0x00030400 trusted=1 date=0x20240115 oem=0x0000CAFE",
                                  "tim version=0x00030400 trusted=1 date=0x20250301 oem=0xBEEF"));
}

// The flag is kept both in the TIM header and in the frame, so clearing the one check box has to
// show up in both places.
TEST_F(TimHeaderDialogsTest, TrustedClearedReachesTheTimAndTheBlf)
{
    OpenBoard("board_trusted_rsa2048.blf");
    TimHeader([](QDialog& tim) {
        EXPECT_TRUE(Get<QPushButton>(tim, "keys", 1161)->isEnabled());
        auto* trusted = Get<QCheckBox>(tim, "trusted", 1160);
        // Clicks near the left edge at half height, where the box itself is drawn. The centre of a
        // wide check box can lie beyond its label, where a click does nothing.
        QTest::mouseClick(trusted, Qt::LeftButton, {}, QPoint(6, trusted->height() / 2));
        // The buttons for keys, signature and reset follow the check box at once, before OK.
        EXPECT_FALSE(Get<QPushButton>(tim, "keys", 1161)->isEnabled());
        EXPECT_FALSE(Get<QPushButton>(tim, "digitalSignature", 1162)->isEnabled());
        EXPECT_FALSE(Get<QPushButton>(tim, "reset", 1167)->isEnabled());
        // The DTIM buttons follow the platform only.
        EXPECT_TRUE(Get<QPushButton>(tim, "dtimReset", 1170)->isEnabled());
        Click(tim, "ok", 1);
    });
    // Checked before saving, so it shows that the header's OK already passed the flag on to the
    // frame.
    EXPECT_FALSE(Frame().trusted);
    const std::string after = SavedDump();
    // The first search finds the TIM's own line, the second the flag written beside `skiptim`.
    // Either one alone would miss a value that was updated on one side only.
    EXPECT_NE(after.find("tim version=0x00030400 trusted=0 date=0x20240115"), std::string::npos);
    EXPECT_NE(after.find(" trusted=0 skiptim=0"), std::string::npos);
    // An untrusted BLF carries no keys.
    EXPECT_EQ(after.find("\nkey1 "), std::string::npos);
}

TEST_F(TimHeaderDialogsTest, ImportedKeysReplaceTheSignatureAndDtimKey)
{
    OpenBoard("board_trusted_rsa2048.blf");
    // Queues the path that the scripted file chooser hands out; it has to be there before Browse
    // is clicked.
    files.Answer(std::string(IT_TEST_DATA) + "/blf/board_ecdsa521.keys");
    TimHeader([](QDialog& tim) {
        // Browse merely fills in the path. The import is a separate click and needs the path to be
        // there first.
        Click(tim, "browse", 1066);
        EXPECT_TRUE(Get<QLineEdit>(tim, "keyFile", 1033)->text().endsWith(QStringLiteral("board_ecdsa521.keys")));
        Click(tim, "importKeys", 1163);
        Click(tim, "ok", 1);
    });
    const std::string after = SavedDump();
    // One key file feeds two places, the signature and the DTIM key, and both have to show the new
    // algorithm and size.
    EXPECT_NE(after.find("signature alg=6 hash=64 size=521"), std::string::npos) << after;
    EXPECT_NE(after.find("dtim alg=6 size=521"), std::string::npos) << after;
    // The old signature must be gone, not just joined by the new one.
    EXPECT_EQ(after.find("signature alg=3"), std::string::npos);
}

// Goes five dialogs deep. The typed row travels from the field dialog through the NERA list into
// the package's table, and from there as words into the BLF.
TEST_F(TimHeaderDialogsTest, ANeraRowIsSavedAsItsWords)
{
    OpenBoard("board_trusted_rsa2048.blf");
    TimHeader([](QDialog& tim) {
        WhenShown([](QDialog& reserved) {
            WhenShown([](QDialog& package) {
                WhenShown([](QDialog& nera) {
                    WhenShown([](QDialog& field) {
                        // The name is stored as ASCII: C, F, G, B become 0x43464742 in the saved
                        // package.
                        Type(Get<QLineEdit>(field, "idName", 1094), QStringLiteral("CFGB"));
                        Type(Get<QLineEdit>(field, "value", 1033), QStringLiteral("1"));
                        Type(Get<QLineEdit>(field, "idComment", 1035), QStringLiteral("board"));
                        Shot(field, "nera_field");
                        Click(field, "ok", 1);
                    });
                    Click(nera, "insert", 1090);
                    EXPECT_EQ(Get<QTableWidget>(nera, "pairs", 1093)->rowCount(), 1);
                    Shot(nera, "nera_package");
                    Click(nera, "ok", 1);
                });
                // Picking this id opens the NERA dialog by itself, so the script for it stands
                // above this line.
                Choose(Get<QComboBox>(package, "packageId", 1176), QStringLiteral("NERA_CUMIZED_INFO_TRANSFER_TOAP_ID"));
                // One row for the count and two for each of the 32 pairs: 1 + 2 * 32 = 65. The
                // table has its full size although only one pair was entered.
                EXPECT_EQ(Get<bhctl::CEditListCtrl>(package, "packageData", 1182)->GetItemCount(), 65);
                Shot(package, "reserved_package_nera");
                Click(package, "ok", 1);
            });
            Click(reserved, "addPackage", 1168);
            Click(reserved, "ok", 1);
        });
        Click(tim, "reservedData", 1187);
        Click(tim, "ok", 1);
    });
    const std::string after = SavedDump();
    // 0x00000020 is the 32 pairs of the table, not the number entered. The text searched for ends
    // with the first unused pair, which is written as zeros.
    EXPECT_NE(after.find("package 0x4E455241 NERA_CUMIZED_INFO_TRANSFER_TOAP_ID: Number_cfg_ID_Value_Pairs_below="
                         "0x00000020 CFGB=0x43464742 CFGB_Value=0x1 0x00000000=0x00000000"),
              std::string::npos)
        << after;
}

// ---- The extended reserved data, through the TIM header -------------------------------

// Opens Reserved Data from the TIM header, runs `act` on it, and closes
// both with OK.
void ThroughReservedData(std::function<void(QDialog&)> act)
{
    // `act` is captured by value on purpose. This function only sets up the script and returns;
    // the dialogs open later, when the test runs the command, and a reference to the parameter
    // would be dangling by then.
    WhenShown([act](QDialog& tim) {
        WhenShown([act](QDialog& reserved) {
            act(reserved);
            // Comes after `act`, so whatever it did is accepted here and handed to the header,
            // whose own OK follows.
            Click(reserved, "ok", 1);
        });
        Click(tim, "reservedData", 1187);
        Click(tim, "ok", 1);
    });
}

// Finds a package by the label in column 0, so tests don't depend on the order of the list. Look
// the row up again after a delete, since the rows below it move up. A missing table or label is
// recorded as a failure and gives 0, which lets the script run on to its closing clicks.
int ExtendedRow(QDialog& reserved, const QString& label)
{
    auto* list = Get<QTableWidget>(reserved, "extended", 1153);
    for (int r = 0; list != nullptr && r < list->rowCount(); ++r)
        if (list->item(r, 0)->text() == label)
            return r;
    ADD_FAILURE() << "no row " << label.toStdString();
    return 0;
}

// The same edits as in the direct test of the DDR dialog, but made through the list, which adds
// one effect: the consumer that refers to the package is renamed with it.
TEST_F(TimHeaderDialogsTest, ADdrPackageWithAnInstructionAndAnOperationAndItsNewPid)
{
    OpenBoard("board_trusted_rsa2048.blf");
    // Done by hand instead of through TimHeader(), because ThroughReservedData() already scripts
    // the header dialog.
    dialogs.ExpectTimHeader([this](BlfFrameState& frame) { return qt.TimHeader(frame); });
    ThroughReservedData([](QDialog& reserved) {
        SelectRow(Get<QTableWidget>(reserved, "extended", 1153), ExtendedRow(reserved, QStringLiteral("DDR_Initialization")));
        WhenShown([](QDialog& d) {
            Type(Get<QLineEdit>(d, "packageId", 1348), QStringLiteral("ddr2"));
            WhenShown([](QDialog& list) {
                // Row 1 is the last instruction and the new one goes in after it, so DELAY ends up
                // behind WAIT_FOR_BIT_SET.
                SelectRow(Get<QTableWidget>(list, "instructions", 1343), 1);
                WhenShown([](QDialog& instruction) {
                    Choose(Get<QComboBox>(instruction, "opCode", 1045), QStringLiteral("DELAY"));
                    Type(Get<QLineEdit>(instruction, "value", 1052), QStringLiteral("10"));
                    Click(instruction, "ok", 1);
                });
                Click(list, "insert", 1359);
                Click(list, "ok", 1);
            });
            Click(d, "instructions", 1350);
            WhenShown([](QDialog& operations) {
                SelectRow(Get<QTableWidget>(operations, "operations", 1344), 1);
                Choose(Get<QComboBox>(operations, "operationId", 1345), QStringLiteral("DDR_INIT_LOOP_COUNT"));
                Type(Get<QLineEdit>(operations, "operationValue", 1347), QStringLiteral("3"));
                Click(operations, "ok", 1);
            });
            Click(d, "operations", 1351);
            Click(d, "ok", 1);
        });
        Click(reserved, "editExtended", 1174);
        // The consumer id follows the package's new PID.
        EXPECT_EQ(Get<QTableWidget>(reserved, "extended", 1153)
                      ->item(ExtendedRow(reserved, QStringLiteral("Consumer_ID")), 2)
                      ->text(),
                  QStringLiteral("CID:TBRI;PID:DDR2;"));
    });
    // Only now do the dialogs open; everything above was merely prepared. The saved state can be
    // checked once this returns.
    doc->RunCommand(cmd::kTimHeaderConfiguration);
    EXPECT_EQ(Images(), images);
    std::string expected = Edited(before, "DDR_PID = DDR1", "DDR_PID = DDR2");
    // Must come after the DDR_PID edit: as long as that line reads DDR1 it contains "PID = DDR1"
    // too. With it changed, the text that is left belongs to the consumer.
    expected = Edited(expected, "PID = DDR1", "PID = DDR2");
    expected = Edited(expected, "DDR_MEMTEST_ENABLE = 0x00000001", "DDR_INIT_LOOP_COUNT = 0x00000003");
    expected = Edited(expected, "WAIT_FOR_BIT_SET = <0xD4282804,0x00000001,0x00001000> \n",
                      "WAIT_FOR_BIT_SET = <0xD4282804,0x00000001,0x00001000> \nDELAY = <0x00000010> \n");
    EXPECT_EQ(SavedDump(), expected);
}

TEST_F(TimHeaderDialogsTest, AConsumerIdEditedAndOneCancelled)
{
    OpenBoard("board_trusted_rsa2048.blf");
    dialogs.ExpectTimHeader([this](BlfFrameState& frame) { return qt.TimHeader(frame); });
    ThroughReservedData([](QDialog& reserved) {
        // Looked up once and used for both sessions, because editing a package leaves it in its
        // row.
        const int row = ExtendedRow(reserved, QStringLiteral("Consumer_ID"));
        // A cancelled consumer dialog leaves the package as it was.
        SelectRow(Get<QTableWidget>(reserved, "extended", 1153), row);
        WhenShown([](QDialog& d) {
            Choose(Get<QComboBox>(d, "consumerId", 1352), QStringLiteral("TZSI"));
            Click(d, "cancel", 2);
        });
        Click(reserved, "editExtended", 1174);
        // The consumer dialog changes its package in place even when cancelled, so it is the list
        // that has to keep the TZSI choice out.
        EXPECT_EQ(Get<QTableWidget>(reserved, "extended", 1153)->item(row, 2)->text(), QStringLiteral("CID:TBRI;PID:DDR1;"));
        SelectRow(Get<QTableWidget>(reserved, "extended", 1153), row);
        WhenShown([](QDialog& d) {
            SelectRow(Get<QTableWidget>(d, "consumed", 1354), 0);
            Click(d, "release", 1358);
            Choose(Get<QComboBox>(d, "consumerId", 1352), QStringLiteral("OBMI"));
            Click(d, "ok", 1);
        });
        Click(reserved, "editExtended", 1174);
    });
    doc->RunCommand(cmd::kTimHeaderConfiguration);
    // A single replacement covers both changes: the new id, and the PID line that goes away with
    // the released package.
    EXPECT_EQ(SavedDump(), Edited(before, "CID = TBRI\nPID = DDR1\n", "CID = OBMI\n"));
}

// Follows the set one level further than the direct dialog test: through the list and the header
// into the frame's descriptor. It is checked there and not in the dump, since a set writes no BLF
// text.
TEST_F(TimHeaderDialogsTest, AGpioSetWithTwoGpiosReachesTheFrame)
{
    OpenBoard("board_trusted_rsa2048.blf");
    const std::pair<const char*, const char*> gpios[] = {{"D4019000", "1"}, {"D4019004", "2"}};
    dialogs.ExpectTimHeader([this](BlfFrameState& frame) { return qt.TimHeader(frame); });
    // The scripts hold a reference to `gpios` and run only when the command does. That is fine as
    // long as the array lives in the test body, past RunCommand().
    ThroughReservedData([&gpios](QDialog& reserved) {
        WhenShown([&gpios](QDialog& d) {
            Choose(Get<QComboBox>(d, "packageId", 1186), QStringLiteral("GpioSet"));
            for (int g = 0; g < 2; ++g) {
                WhenShown([&gpios, g](QDialog& nested) {
                    for (int field = 0; field < 2; ++field) {
                        SelectRow(Get<QTableWidget>(nested, "fields", 1207), field);
                        WhenShown([&gpios, g, field](QDialog& value) {
                            Type(Get<QLineEdit>(value, "fieldValue", 1219),
                                 QLatin1String(field == 0 ? gpios[g].first : gpios[g].second));
                            Click(value, "ok", 1);
                        });
                        Click(nested, "editField", 1210);
                    }
                    Click(nested, "ok", 1);
                });
                Click(d, "addPackage", 1173);
            }
            Click(d, "ok", 1);
        });
        Click(reserved, "addExtended", 1173);
        const int row = ExtendedRow(reserved, QStringLiteral("GpioSet"));
        // Five words, the count and two pairs, make 20 bytes, and the size shown has 8 more: 28.
        EXPECT_EQ(Get<QTableWidget>(reserved, "extended", 1153)->item(row, 1)->text(), QStringLiteral("28"));
        Shot(reserved, "reserved_data_gpioset");
    });
    doc->RunCommand(cmd::kTimHeaderConfiguration);
    EXPECT_EQ(Images(), images);
    // The frame's TIM holds the set; its words are the count, then each
    // GPIO's address and value.
    const CErdBase* set = nullptr;
    for (const auto& package : Frame().timDescriptor.GetExtendedReservedData().Packages)
        if (package->GetErdType() == static_cast<int>(ErdPackageType::GpioSet))
            set = package.get();
    // Stops the test here if the set never arrived, since the pointer is used below.
    ASSERT_NE(set, nullptr);
    CReservedPackageData words;
    // The words are written from a clone, so the frame's own set, reached through a pointer to
    // const, is left alone.
    set->Clone()->ToReservedPackage(words);
    EXPECT_EQ(words.GetDataList(),
              (std::vector<std::string>{"0x00000002", "0xD4019000", "0x00000001", "0xD4019004", "0x00000002"}));
    EXPECT_TRUE(doc->IsModified());
}

TEST_F(TimHeaderDialogsTest, AnImageMapShowsAsADtimRow)
{
    OpenBoard("board_trusted_rsa2048.blf");
    // The image list's rows before the edit, to show later that the view changed without a save or
    // a reopen.
    const std::string rows = Rows();
    dialogs.ExpectTimHeader([this](BlfFrameState& frame) { return qt.TimHeader(frame); });
    ThroughReservedData([](QDialog& reserved) {
        SelectRow(Get<QTableWidget>(reserved, "extended", 1153), ExtendedRow(reserved, QStringLiteral("Image_Maps")));
        WhenShown([](QDialog& maps) {
            WhenShown([](QDialog& info) {
                Choose(Get<QComboBox>(info, "imageId", 1071), QStringLiteral("TIM2"));
                Choose(Get<QComboBox>(info, "imageType", 1072), QStringLiteral("CUSTMOZIEDIMAGE_TYPE3"));
                Type(Get<QLineEdit>(info, "partition", 1333), QStringLiteral("5"));
                Type(Get<QLineEdit>(info, "flashEntry", 1034), QStringLiteral("1234567890"));
                Click(info, "ok", 1);
            });
            Click(maps, "add", 1327);
            // The general dialog follows the image-map dialog.
            WhenShown([](QDialog& d) { Click(d, "ok", 1); });
            // This OK brings up the general package dialog, so the script that closes it has to be
            // in place first.
            Click(maps, "ok", 1);
        });
        Click(reserved, "editExtended", 1174);
    });
    doc->RunCommand(cmd::kTimHeaderConfiguration);
    EXPECT_EQ(Images(), images);
    // The image list shows the new map as a DTIM row at once.
    const std::string after = Rows();
    // The rows must differ and name TIM2. The saved file is examined separately below, since the
    // view and the BLF could disagree.
    EXPECT_NE(after, rows);
    EXPECT_NE(after.find("TIM2"), std::string::npos) << after;
    const std::string saved = SavedDump();
    EXPECT_NE(saved.find("NUM_MAPS = 2"), std::string::npos);
    const size_t row = saved.find("image5 id=TIM2 tag=0x54494D32");
    ASSERT_NE(row, std::string::npos) << saved.substr(0, 2000);
    // The search starts at the new row, so a DTIM image listed before it cannot satisfy the check.
    EXPECT_NE(saved.find(" type=DTIM ", row), std::string::npos);
}

// ---- Cancel --------------------------------------------------------------------------

TEST_F(TimHeaderDialogsTest, CancelOfTheTimHeaderDropsEverythingBelowIt)
{
    // Every dialog below the header is closed with OK, so the edits are accepted level by level
    // and only the header's own Cancel is left to discard them.
    OpenBoard("board_trusted_rsa2048.blf");
    // Frame state is noted before the dialog opens, because a cancelled header must leave the
    // frame's settings and the modified flag alone as well, not just the TIM.
    const int eraseMode = Frame().eraseMode;
    const bool modified = doc->IsModified();
    TimHeader([](QDialog& tim) {
        Type(Get<QLineEdit>(tim, "oemId", 1042), QStringLiteral("BEEF"));
        WhenShown([](QDialog& reserved) {
            SelectRow(Get<QTableWidget>(reserved, "packages", 1152), 0);
            Click(reserved, "deletePackage", 1172);
            WhenShown([](QDialog& package) {
                Choose(Get<QComboBox>(package, "packageId", 1176), QStringLiteral("GPIOID"));
                Click(package, "ok", 1);
            });
            Click(reserved, "addPackage", 1168);
            SelectRow(Get<QTableWidget>(reserved, "extended", 1153), ExtendedRow(reserved, QStringLiteral("Consumer_ID")));
            Click(reserved, "deleteExtended", 1175);
            // Searched for again after the delete above, which may have moved the row.
            SelectRow(Get<QTableWidget>(reserved, "extended", 1153), ExtendedRow(reserved, QStringLiteral("DDR_Initialization")));
            WhenShown([](QDialog& d) {
                Type(Get<QLineEdit>(d, "packageId", 1348), QStringLiteral("ddr5"));
                Click(d, "ok", 1);
            });
            Click(reserved, "editExtended", 1174);
            Click(reserved, "ok", 1);
        });
        Click(tim, "reservedData", 1187);
        Click(tim, "cancel", 2);
    });
    // Compared with the earlier value instead of with false, so the check holds whatever state
    // opening the board left behind.
    EXPECT_EQ(doc->IsModified(), modified);
    EXPECT_EQ(Frame().eraseMode, eraseMode);
    EXPECT_EQ(Images(), images);
    // The whole dump has to match, which covers the typed OEM id, the deleted packages, the added
    // one and the renamed DDR package in one go.
    EXPECT_EQ(SavedDump(), before);
}

// The reverse of the test above: the header is accepted and the Cancels happen further down, so
// anything that slipped past one of them would be saved.
TEST_F(TimHeaderDialogsTest, EachChildsCancelDropsItsOwnEdits)
{
    OpenBoard("board_trusted_rsa2048.blf");
    TimHeader([](QDialog& tim) {
        WhenShown([](QDialog& reserved) {
            // The package editor's Cancel: the package stays as it was.
            WhenShown([](QDialog& package) {
                EXPECT_EQ(Get<QComboBox>(package, "packageId", 1176)->currentText(), QStringLiteral("UARTID"));
                // The cell edit is finished with Return before Cancel is clicked, so a completed
                // change is dropped here, not a half-typed one.
                TypeCell(Get<bhctl::CEditListCtrl>(package, "packageData", 1182), 1, 0, QStringLiteral("7"));
                Click(package, "cancel", 2);
            });
            SelectRow(Get<QTableWidget>(reserved, "packages", 1152), 0);
            Click(reserved, "editPackage", 1169);
            // The NERA dialogs' Cancel: no row, no package.
            WhenShown([](QDialog& package) {
                WhenShown([](QDialog& nera) {
                    WhenShown([](QDialog& field) {
                        Type(Get<QLineEdit>(field, "idName", 1094), QStringLiteral("CFGB"));
                        Click(field, "cancel", 2);
                    });
                    Click(nera, "insert", 1090);
                    // The cancelled field dialog leaves no empty row behind.
                    EXPECT_EQ(Get<QTableWidget>(nera, "pairs", 1093)->rowCount(), 0);
                    Click(nera, "cancel", 2);
                });
                Choose(Get<QComboBox>(package, "packageId", 1176), QStringLiteral("NERA_CUMIZED_INFO_TRANSFER_TOAP_ID"));
                // Cancelling the NERA dialog leaves the package dialog open, unlike the image-map
                // dialog, whose Cancel ends the one that opened it. It therefore needs a Cancel of
                // its own.
                Click(package, "cancel", 2);
            });
            Click(reserved, "addPackage", 1168);
            EXPECT_EQ(Get<QTableWidget>(reserved, "packages", 1152)->rowCount(), 2);
            // No asterisk: neither cancelled session counts as a change to the list.
            EXPECT_EQ(reserved.windowTitle(), QStringLiteral("Reserved Data"));
            // Accepts the list, so an edit wrongly kept by one of the cancelled dialogs would go
            // on to the header.
            Click(reserved, "ok", 1);
        });
        Click(tim, "reservedData", 1187);
        // The reserved-data list's own Cancel drops its deletes.
        WhenShown([](QDialog& reserved) {
            // A second visit from the same header session. The delete takes effect in the list, as
            // the row count of 1 shows, and is then cancelled.
            SelectRow(Get<QTableWidget>(reserved, "packages", 1152), 1);
            Click(reserved, "deletePackage", 1172);
            EXPECT_EQ(Get<QTableWidget>(reserved, "packages", 1152)->rowCount(), 1);
            Click(reserved, "cancel", 2);
        });
        Click(tim, "reservedData", 1187);
        // The header is accepted, so the unchanged dump below is owed to the Cancels of the
        // children alone.
        Click(tim, "ok", 1);
    });
    EXPECT_EQ(Images(), images);
    EXPECT_EQ(SavedDump(), before);
}

}  // namespace tim_header_dialogs_test
