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
#include "burnhold/editors/support/dialog_steps.h"
#include "burnhold/support/document_fixture.h"

#include <QCheckBox>

namespace {

using namespace bhtest;

// The text with `from` (which must be there) replaced by `to`.
std::string Edited(std::string text, const std::string& from, const std::string& to)
{
    const size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos)
        text.replace(at, from.size(), to);
    return text;
}

// Types `text` into cell (row, column) of an editable list and ends the
// edit with Return.
void TypeCell(bhctl::CEditListCtrl* list, int row, int column, const QString& text)
{
    ASSERT_NE(list, nullptr);
    const QRect cell = list->visualRect(list->model()->index(row, column));
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, cell.center());
    QApplication::processEvents();
    bhctl::CHexItemEdit* editor = list->EditControl();
    ASSERT_NE(editor, nullptr);
    editor->setText(editor->HexMode() ? QStringLiteral("0x") : QString());
    QTest::keyClicks(editor, text);
    QTest::keyClick(editor, Qt::Key_Return);
    QApplication::processEvents();
}

class TimHeaderDialogsTest : public DocumentFixture {
protected:
    // The original is the BLF as the document saves it unedited.
    void OpenBoard(const std::string& board)
    {
        blf = CopyBoard(dir, board);
        OpenPath(blf);
        ASSERT_TRUE(Frame().blfLoaded);
        ASSERT_TRUE(doc->OnSaveDocument(blf));
        OpenPath(blf);
        before = ReadBack(blf);
        images = Images();
    }
    std::vector<const CImageDescription*> Images()
    {
        std::vector<const CImageDescription*> list;
        for (const auto& image : Frame().timDescriptor.GetImageList())
            list.push_back(image.get());
        return list;
    }
    std::string SavedDump()
    {
        EXPECT_TRUE(doc->OnSaveDocument(blf));
        return ReadBack(blf);
    }
    // Opens the TIM header dialog as the image list's command does; `act`
    // runs on it once it is up.
    void TimHeader(std::function<void(QDialog&)> act)
    {
        dialogs.ExpectTimHeader([this](BlfFrameState& frame) { return qt.TimHeader(frame); });
        WhenShown(std::move(act));
        doc->RunCommand(cmd::kTimHeaderConfiguration);
    }

    QtChildDialogLauncher children{prompter, files, nullptr};
    QtDialogLauncher qt{children};
    std::string before;
    std::vector<const CImageDescription*> images;
};

// ---- One edit in each dialog, taken by every OK above it ------------------------------

TEST_F(TimHeaderDialogsTest, AGpioPackageAddedThroughReservedDataIsSaved)
{
    OpenBoard("board_trusted_rsa2048.blf");
    TimHeader([](QDialog& tim) {
        WhenShown([](QDialog& reserved) {
            EXPECT_EQ(Get<QLineEdit>(reserved, "reservedTotal", 1150)->text(), QStringLiteral("48"));
            WhenShown([](QDialog& package) {
                Choose(Get<QComboBox>(package, "packageId", 1176), QStringLiteral("GPIOID"));
                EXPECT_EQ(Get<QLineEdit>(package, "packageTag", 1177)->text(), QStringLiteral("0x4750494F"));
                TypeCell(Get<bhctl::CEditListCtrl>(package, "packageData", 1182), 1, 0, QStringLiteral("D4019000"));
                TypeCell(Get<bhctl::CEditListCtrl>(package, "packageData", 1182), 1, 2, QStringLiteral("pad"));
                Shot(package, "bh4_reserved_package");
                Click(package, "ok", 1);
            });
            Click(reserved, "addPackage", 1168);
            EXPECT_EQ(reserved.windowTitle(), QStringLiteral("Reserved Data*"));
            auto* list = Get<QTableWidget>(reserved, "packages", 1152);
            EXPECT_EQ(list->rowCount(), 3);
            EXPECT_EQ(list->item(2, 0)->text(), QStringLiteral("GPIOID"));
            EXPECT_EQ(list->item(2, 1)->text(), QStringLiteral("20"));
            EXPECT_EQ(Get<QLineEdit>(reserved, "reservedTotal", 1150)->text(), QStringLiteral("68"));
            Shot(reserved, "bh4_reserved_data");
            Click(reserved, "ok", 1);
        });
        Click(tim, "reservedData", 1187);
        Shot(tim, "bh4_tim_header");
        Click(tim, "ok", 1);
    });
    EXPECT_EQ(Images(), images);
    EXPECT_TRUE(doc->IsModified());
    const std::string usb = "package 0x00555342 USBID: Port=0x00435355 Enabled=1 words: 0x00435355 1\n";
    EXPECT_EQ(SavedDump(), Edited(before, usb,
                                  usb + "package 0x4750494F GPIOID: Number of GPIO Address & Value Pairs below="
                                        "0x00000001 Address=0xD4019000 Value=0x00000000 words: 0x00000001 "
                                        "0xD4019000 0x00000000\n"));
}

TEST_F(TimHeaderDialogsTest, HeaderFields)
{
    OpenBoard("board_trusted_rsa2048.blf");
    TimHeader([](QDialog& tim) {
        EXPECT_EQ(Get<QLineEdit>(tim, "version", 1041)->text(), QStringLiteral("0x00030400"));
        Type(Get<QLineEdit>(tim, "issueDate", 1046), QStringLiteral("20250301"));
        Type(Get<QLineEdit>(tim, "oemId", 1042), QStringLiteral("BEEF"));
        Click(tim, "ok", 1);
    });
    EXPECT_EQ(SavedDump(), Edited(before, "tim version=0x00030400 trusted=1 date=0x20240115 oem=0x0000CAFE",
                                  "tim version=0x00030400 trusted=1 date=0x20250301 oem=0xBEEF"));
}

TEST_F(TimHeaderDialogsTest, TrustedClearedReachesTheTimAndTheBlf)
{
    OpenBoard("board_trusted_rsa2048.blf");
    TimHeader([](QDialog& tim) {
        EXPECT_TRUE(Get<QPushButton>(tim, "keys", 1161)->isEnabled());
        auto* trusted = Get<QCheckBox>(tim, "trusted", 1160);
        QTest::mouseClick(trusted, Qt::LeftButton, {}, QPoint(6, trusted->height() / 2));
        EXPECT_FALSE(Get<QPushButton>(tim, "keys", 1161)->isEnabled());
        EXPECT_FALSE(Get<QPushButton>(tim, "digitalSignature", 1162)->isEnabled());
        EXPECT_FALSE(Get<QPushButton>(tim, "reset", 1167)->isEnabled());
        // The DTIM buttons follow the platform only.
        EXPECT_TRUE(Get<QPushButton>(tim, "dtimReset", 1170)->isEnabled());
        Click(tim, "ok", 1);
    });
    EXPECT_FALSE(Frame().trusted);
    const std::string after = SavedDump();
    EXPECT_NE(after.find("tim version=0x00030400 trusted=0 date=0x20240115"), std::string::npos);
    EXPECT_NE(after.find(" trusted=0 skiptim=0"), std::string::npos);
    // An untrusted BLF carries no keys.
    EXPECT_EQ(after.find("\nkey1 "), std::string::npos);
}

TEST_F(TimHeaderDialogsTest, ImportedKeysReplaceTheSignatureAndDtimKey)
{
    OpenBoard("board_trusted_rsa2048.blf");
    files.Answer(std::string(IT_TEST_DATA) + "/blf/board_ecdsa521.keys");
    TimHeader([](QDialog& tim) {
        Click(tim, "browse", 1066);
        EXPECT_TRUE(Get<QLineEdit>(tim, "keyFile", 1033)->text().endsWith(QStringLiteral("board_ecdsa521.keys")));
        Click(tim, "importKeys", 1163);
        Click(tim, "ok", 1);
    });
    const std::string after = SavedDump();
    EXPECT_NE(after.find("signature alg=6 hash=64 size=521"), std::string::npos) << after;
    EXPECT_NE(after.find("dtim alg=6 size=521"), std::string::npos) << after;
    EXPECT_EQ(after.find("signature alg=3"), std::string::npos);
}

TEST_F(TimHeaderDialogsTest, ANeraRowIsSavedAsItsWords)
{
    OpenBoard("board_trusted_rsa2048.blf");
    TimHeader([](QDialog& tim) {
        WhenShown([](QDialog& reserved) {
            WhenShown([](QDialog& package) {
                WhenShown([](QDialog& nera) {
                    WhenShown([](QDialog& field) {
                        Type(Get<QLineEdit>(field, "idName", 1094), QStringLiteral("CFGB"));
                        Type(Get<QLineEdit>(field, "value", 1033), QStringLiteral("1"));
                        Type(Get<QLineEdit>(field, "idComment", 1035), QStringLiteral("board"));
                        Shot(field, "bh4_nera_field");
                        Click(field, "ok", 1);
                    });
                    Click(nera, "insert", 1090);
                    EXPECT_EQ(Get<QTableWidget>(nera, "pairs", 1093)->rowCount(), 1);
                    Shot(nera, "bh4_nera_package");
                    Click(nera, "ok", 1);
                });
                Choose(Get<QComboBox>(package, "packageId", 1176), QStringLiteral("NERA_CUMIZED_INFO_TRANSFER_TOAP_ID"));
                EXPECT_EQ(Get<bhctl::CEditListCtrl>(package, "packageData", 1182)->GetItemCount(), 65);
                Shot(package, "bh4_reserved_package_nera");
                Click(package, "ok", 1);
            });
            Click(reserved, "addPackage", 1168);
            Click(reserved, "ok", 1);
        });
        Click(tim, "reservedData", 1187);
        Click(tim, "ok", 1);
    });
    const std::string after = SavedDump();
    EXPECT_NE(after.find("package 0x4E455241 NERA_CUMIZED_INFO_TRANSFER_TOAP_ID: Number_cfg_ID_Value_Pairs_below="
                         "0x00000020 CFGB=0x43464742 CFGB_Value=0x1 0x00000000=0x00000000"),
              std::string::npos)
        << after;
}

// ---- Cancel --------------------------------------------------------------------------

TEST_F(TimHeaderDialogsTest, CancelOfTheTimHeaderDropsEverythingBelowIt)
{
    OpenBoard("board_trusted_rsa2048.blf");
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
            Click(reserved, "ok", 1);
        });
        Click(tim, "reservedData", 1187);
        Click(tim, "cancel", 2);
    });
    EXPECT_EQ(doc->IsModified(), modified);
    EXPECT_EQ(Frame().eraseMode, eraseMode);
    EXPECT_EQ(Images(), images);
    EXPECT_EQ(SavedDump(), before);
}

TEST_F(TimHeaderDialogsTest, EachChildsCancelDropsItsOwnEdits)
{
    OpenBoard("board_trusted_rsa2048.blf");
    TimHeader([](QDialog& tim) {
        WhenShown([](QDialog& reserved) {
            // The package editor's Cancel: the package stays as it was.
            WhenShown([](QDialog& package) {
                EXPECT_EQ(Get<QComboBox>(package, "packageId", 1176)->currentText(), QStringLiteral("UARTID"));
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
                    EXPECT_EQ(Get<QTableWidget>(nera, "pairs", 1093)->rowCount(), 0);
                    Click(nera, "cancel", 2);
                });
                Choose(Get<QComboBox>(package, "packageId", 1176), QStringLiteral("NERA_CUMIZED_INFO_TRANSFER_TOAP_ID"));
                Click(package, "cancel", 2);
            });
            Click(reserved, "addPackage", 1168);
            EXPECT_EQ(Get<QTableWidget>(reserved, "packages", 1152)->rowCount(), 2);
            EXPECT_EQ(reserved.windowTitle(), QStringLiteral("Reserved Data"));
            Click(reserved, "ok", 1);
        });
        Click(tim, "reservedData", 1187);
        // The reserved-data list's own Cancel drops its deletes.
        WhenShown([](QDialog& reserved) {
            SelectRow(Get<QTableWidget>(reserved, "packages", 1152), 1);
            Click(reserved, "deletePackage", 1172);
            EXPECT_EQ(Get<QTableWidget>(reserved, "packages", 1152)->rowCount(), 1);
            Click(reserved, "cancel", 2);
        });
        Click(tim, "reservedData", 1187);
        Click(tim, "ok", 1);
    });
    EXPECT_EQ(Images(), images);
    EXPECT_EQ(SavedDump(), before);
}

}  // namespace
