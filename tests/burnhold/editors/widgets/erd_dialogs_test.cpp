// The extended reserved-data dialogs offscreen on the fixture BLF's TIM:
// each runs on a copy of the working descriptor as the reserved-data list
// hands it over, is edited with clicks and typed keys, and what it gives
// back is taken into the document; the BLF saved and read back differs
// from the original by exactly that edit (and not at all where the
// dialog's Cancel drops its edits). Every dialog leaves a screenshot.
#include "burnhold/editors/support/dialog_driver.h"
#include "burnhold/editors/widgets/editor_launchers.h"

#include "burnhold/editors/core/sample_key_words.h"
#include "burnhold/support/document_fixture.h"
#include "imagetools/erd/ddr_initialization.h"
#include "imagetools/erd/image_maps.h"
#include "imagetools/erd/reserved_package_data.h"
#include "imagetools/erd/set_packages.h"
#include "imagetools/tim/tim_descriptor.h"
#include "support/qt/screenshot.h"

#include <QCheckBox>

namespace erd_dialogs_test {

using namespace bhtest::driver;

// An empty result from the screenshot call counts as a failure, and the name is printed to tell
// which picture is missing. EXPECT only records it, so the dialog script goes on and still closes
// its dialog.
void Shot(QDialog& dialog, const std::string& name)
{
    EXPECT_FALSE(it::gui::SaveScreenshot(dialog, "bh4a_" + name).empty()) << name;
}

// Walks the packages in order and returns the first whose dynamic type is `Package` or derives
// from it, or nullptr when there is none. The pointer is borrowed: the container keeps ownership,
// so it holds only until that package is removed or the container is replaced.
template <class Package>
Package* Find(CExtendedReservedData& erd)
{
    for (const auto& package : erd.Packages)
        if (auto* found = dynamic_cast<Package*>(package.get()))
            return found;
    return nullptr;
}

// Keeps two descriptors apart: the frame's, which is what gets saved, and `copy`, which the
// dialogs edit. An edit reaches the file only when a test moves it into the frame, through
// TakeBack() or by hand, and then calls SavedDump().
class ErdDialogsTest : public bhtest::DocumentFixture {
protected:
    // The trusted board carries a clock list, a DDR initialisation package
    // with operations and instructions, an image map and a consumer id.
    void SetUp() override
    {
        // The board is saved once unedited and opened again before `before` is read. The baseline
        // is therefore the document's own output, and differences that come merely from rewriting
        // the file cannot pass for an edit.
        blf = bhtest::CopyBoard(dir, "board_trusted_rsa2048.blf", false);
        OpenPath(blf);
        ASSERT_TRUE(Frame().blfLoaded);
        ASSERT_TRUE(doc->OnSaveDocument(blf));
        OpenPath(blf);
        before = ReadBack(blf);
        // Taken after the second open, so that the working descriptor matches the file that
        // `before` describes.
        copy = std::make_unique<CTimDescriptor>(Frame().timDescriptor);
    }
    std::string SavedDump()
    {
        // Overwrites the board copy in the test directory. A failed save is recorded, but the file
        // is still read back.
        EXPECT_TRUE(doc->OnSaveDocument(blf));
        return ReadBack(blf);
    }
    // Refers to the working copy, not to the frame, so changes made through it stay out of a save
    // until TakeBack().
    CExtendedReservedData& Erd() { return copy->GetExtendedReservedData(); }
    // The reserved-data list takes the edited copy back.
    void TakeBack() { Frame().timDescriptor.GetExtendedReservedData() = Erd(); }

    // Declared ahead of `children`, whose initializer uses it: members are initialised in the
    // order of their declaration.
    bhctltest::ScriptedPrompter boxes;
    QtChildDialogLauncher children{boxes, files, nullptr};
    // The dump of the unedited board. Expected results are derived from it with Edited(), so a
    // stray change elsewhere in the BLF fails the comparison too.
    std::string before;
    std::unique_ptr<CTimDescriptor> copy;
};

TEST_F(ErdDialogsTest, AGpioSetWithTwoGpiosIsAddedThroughNestedDialogs)
{
    // Address and value as typed, in hex digits without a prefix; the dialogs show them as eight
    // digits, for example 1 as 0x00000001.
    const std::pair<const char*, const char*> gpios[] = {{"D4019000", "1"}, {"D4019004", "2"}};
    // Each WhenShown() has to be set up before the call or click that opens its dialog, because
    // that call comes back only when the dialog has closed. The scripts therefore nest in the
    // order in which the dialogs open.
    WhenShown([&gpios](QDialog& d) {
        EXPECT_TRUE(d.windowTitle().startsWith(QStringLiteral("Extended Reserved Data Package")));
        Choose(Get<QComboBox>(d, "packageId", 1186), QStringLiteral("GpioSet"));
        // Once a type is picked the package exists, and the combo locks so that its type can't be
        // switched.
        EXPECT_FALSE(Get<QComboBox>(d, "packageId", 1186)->isEnabled());
        for (int g = 0; g < 2; ++g) {
            WhenShown([&gpios, g](QDialog& nested) {
                // Row 0 is the address and row 1 the value, which is why `field` below picks the
                // first or second half of the pair.
                EXPECT_EQ(Cell(nested, "fields", 1207, 0, 0), QStringLiteral("ADDRESS"));
                for (int field = 0; field < 2; ++field) {
                    SelectRow(Get<QTableWidget>(nested, "fields", 1207), field);
                    WhenShown([&gpios, g, field](QDialog& value) {
                        EXPECT_EQ(Get<QLineEdit>(value, "packageId", 1218)->text(), QStringLiteral("Gpio"));
                        Type(Get<QLineEdit>(value, "fieldValue", 1219),
                             QLatin1String(field == 0 ? gpios[g].first : gpios[g].second));
                        if (g == 1 && field == 0)
                            Shot(value, "package_field");
                        Click(value, "ok", 1);
                    });
                    Click(nested, "editField", 1210);
                }
                if (g == 1)
                    Shot(nested, "nested_gpio");
                Click(nested, "ok", 1);
            });
            Click(d, "addPackage", 1173);
        }
        // The count was never typed: it follows from the two nested packages added above.
        EXPECT_EQ(Cell(d, "fields", 1207, 0, 1), QStringLiteral("0x00000002"));
        // Row 1 is the second GPIO, with both of its fields joined in one cell; the typed 2 shows
        // as 0x00000002.
        EXPECT_EQ(Cell(d, "nested", 1208, 1, 2), QStringLiteral("ADDRESS:0xD4019004;VALUE:0x00000002;"));
        Shot(d, "package_gpioset");
        Click(d, "ok", 1);
    });
    // Receives a package that the dialog creates. On OK the caller takes it over from
    // `slot.created`; the dialog does not put it into the container itself.
    ErdSlot slot;
    CExtendedReservedData working(Erd());
    // An empty name together with `false` asks for a new package; the edit of an existing list
    // below passes its name and `true`.
    ASSERT_EQ(children.ExtReservedDataPackage(*copy, "", working, false, copy->GetProcessorType(), slot, nullptr),
              DialogResult::Ok);
    ASSERT_NE(slot.created, nullptr);
    // A set has no BLF text of its own (its sections read and write
    // nothing), so what it carries shows in its TIM words: the count, then
    // each GPIO's address and value.
    auto& set = dynamic_cast<CGpioSet&>(*slot.created);
    // The data list holds five words, 5 * 4 = 20 bytes, so the returned size of 28 counts 8 bytes
    // beyond them.
    CReservedPackageData words;
    EXPECT_EQ(set.ToReservedPackage(words), 28u);
    EXPECT_EQ(words.GetDataList(),
              (std::vector<std::string>{"0x00000002", "0xD4019000", "0x00000001", "0xD4019004", "0x00000002"}));
    // Taken into the container, it leaves the rest of the BLF as it was.
    Frame().timDescriptor.GetExtendedReservedData().Packages.push_back(std::move(slot.created));
    EXPECT_EQ(SavedDump(), before);
}

// Covers the other way a result comes back: an existing list is changed inside `working`, and
// nothing is handed over in the slot.
TEST_F(ErdDialogsTest, ACoreListIsEditedInTheWorkingCopy)
{
    WhenShown([](QDialog& d) {
        // For an existing list the type is settled from the start, so the combo is locked before
        // anything is chosen.
        EXPECT_FALSE(Get<QComboBox>(d, "packageId", 1186)->isEnabled());
        EXPECT_EQ(Get<QComboBox>(d, "packageId", 1186)->currentText(), QStringLiteral("Clock_Enable (CLKE)"));
        EXPECT_EQ(Cell(d, "fields", 1207, 0, 0), QStringLiteral("SLK2_CLOCK_ID_MCU"));
        SelectRow(Get<QTableWidget>(d, "fields", 1207), 0);
        WhenShown([](QDialog& value) {
            Type(Get<QLineEdit>(value, "fieldValue", 1219), QStringLiteral("5"));
            Click(value, "ok", 1);
        });
        Click(d, "editField", 1210);
        EXPECT_EQ(Cell(d, "fields", 1207, 0, 1), QStringLiteral("0x00000005"));
        // The trailing asterisk marks unsaved changes and appears as soon as the field edit is
        // accepted.
        EXPECT_TRUE(d.windowTitle().endsWith(QLatin1Char('*')));
        Shot(d, "package_clock_enable");
        Click(d, "ok", 1);
    });
    ErdSlot slot;
    CExtendedReservedData working(Erd());
    ASSERT_EQ(children.ExtReservedDataPackage(*copy, "Clock_Enable", working, true, copy->GetProcessorType(), slot,
                                              nullptr),
              DialogResult::Ok);
    // Nothing was created, so the slot stays empty. The edit lives in `working`, a copy of its
    // own, which is why it is assigned to the frame directly: TakeBack() would hand over the
    // unedited Erd().
    EXPECT_EQ(slot.Get(), nullptr);
    Frame().timDescriptor.GetExtendedReservedData() = working;
    EXPECT_EQ(SavedDump(), Edited(before, "SLK2_CLOCK_ID_MCU = 0x00000001", "SLK2_CLOCK_ID_MCU = 0x00000005"));
}

// A package that exists only because a type was picked must not reach the caller once the dialog
// is cancelled.
TEST_F(ErdDialogsTest, CancelReleasesTheCreatedPackage)
{
    WhenShown([](QDialog& d) {
        Choose(Get<QComboBox>(d, "packageId", 1186), QStringLiteral("Uart (UART)"));
        // The two field rows show that the package had been created by the time Cancel is clicked.
        EXPECT_EQ(Get<QTableWidget>(d, "fields", 1207)->rowCount(), 2);
        Click(d, "cancel", 2);
    });
    ErdSlot slot;
    CExtendedReservedData working(Erd());
    EXPECT_EQ(children.ExtReservedDataPackage(*copy, "", working, false, copy->GetProcessorType(), slot, nullptr),
              DialogResult::Cancel);
    EXPECT_EQ(slot.Get(), nullptr);

    // Image_Maps opens its own dialog at once; its Cancel ends this one.
    WhenShown([](QDialog& d) {
        // Set up before Choose(), since the choice itself opens the second dialog. Nothing is
        // clicked in `d` afterwards, so the Cancel returned below can only stem from the inner
        // one.
        WhenShown([](QDialog& maps) {
            EXPECT_EQ(maps.windowTitle(), QStringLiteral("IMAP Package Dialog"));
            Click(maps, "cancel", 2);
        });
        Choose(Get<QComboBox>(d, "packageId", 1186), QStringLiteral("Image_Maps (IMAP)"));
    });
    EXPECT_EQ(children.ExtReservedDataPackage(*copy, "", working, false, copy->GetProcessorType(), slot, nullptr),
              DialogResult::Cancel);
    EXPECT_EQ(slot.Get(), nullptr);
}

// Runs the same package through a cancelled and then an accepted session, so the second one also
// shows that it starts from untouched data.
TEST_F(ErdDialogsTest, TheDdrPackageWithAnInstructionAndAnOperation)
{
    // Points into the working copy, so the checks after Cancel look at the very object that the
    // dialog was given.
    auto* ddr = Find<CDDRInitialization>(Erd());
    ASSERT_NE(ddr, nullptr);
    // Cancel after typing an id and editing the script drops it all.
    WhenShown([](QDialog& d) {
        Type(Get<QLineEdit>(d, "packageId", 1348), QStringLiteral("ddr7"));
        WhenShown([](QDialog& list) {
            SelectRow(Get<QTableWidget>(list, "instructions", 1343), 0);
            Click(list, "delete", 1044);
            // OK in the list hands the deletion to the DDR dialog only; the Cancel that follows
            // there still has to drop it.
            Click(list, "ok", 1);
        });
        Click(d, "instructions", 1350);
        Click(d, "cancel", 2);
    });
    EXPECT_EQ(children.InitializationPackage(*copy, *ddr), DialogResult::Cancel);
    EXPECT_EQ(ddr->GetPid(), "DDR1");
    EXPECT_EQ(ddr->GetScript().GetInstructions().size(), 2u);

    WhenShown([](QDialog& d) {
        EXPECT_EQ(d.windowTitle(), QStringLiteral("DDR_Initialization Dialog"));
        Type(Get<QLineEdit>(d, "packageId", 1348), QStringLiteral("ddr2"));
        // The tag is the upper-cased id in ASCII: D, D, R, 2 give 44 44 52 32.
        EXPECT_EQ(Get<QLineEdit>(d, "packageTag", 1349)->text(), QStringLiteral("0x44445232"));
        WhenShown([](QDialog& list) {
            EXPECT_EQ(Cell(list, "instructions", 1343, 1, 3), QStringLiteral("0x00001000"));
            // The new instruction goes in after the selected row. With row 1 selected, DELAY lands
            // behind WAIT_FOR_BIT_SET, as the expected text requires.
            SelectRow(Get<QTableWidget>(list, "instructions", 1343), 1);
            WhenShown([](QDialog& instruction) {
                Choose(Get<QComboBox>(instruction, "opCode", 1045), QStringLiteral("DELAY"));
                // DELAY takes a single operand, so only the first value box is open.
                EXPECT_TRUE(Get<QLineEdit>(instruction, "value", 1052)->isEnabled());
                EXPECT_FALSE(Get<QLineEdit>(instruction, "value", 1053)->isEnabled());
                // Read as hex: 10 is saved as 0x00000010, which is sixteen.
                Type(Get<QLineEdit>(instruction, "value", 1052), QStringLiteral("10"));
                Shot(instruction, "instruction_property");
                Click(instruction, "ok", 1);
            });
            Click(list, "insert", 1359);
            Shot(list, "instructions");
            Click(list, "ok", 1);
        });
        Click(d, "instructions", 1350);
        WhenShown([](QDialog& operations) {
            // The combo acts on the selected row, so it is locked until one is selected.
            EXPECT_FALSE(Get<QComboBox>(operations, "operationId", 1345)->isEnabled());
            SelectRow(Get<QTableWidget>(operations, "operations", 1344), 1);
            // Changes the operation of row 1 in place instead of adding one, so
            // DDR_INIT_LOOP_COUNT replaces DDR_MEMTEST_ENABLE in the saved text.
            Choose(Get<QComboBox>(operations, "operationId", 1345), QStringLiteral("DDR_INIT_LOOP_COUNT"));
            EXPECT_EQ(Get<QLineEdit>(operations, "id", 1346)->text(), QStringLiteral("0x00000005"));
            Type(Get<QLineEdit>(operations, "operationValue", 1347), QStringLiteral("3"));
            Shot(operations, "ddr_operations");
            Click(operations, "ok", 1);
        });
        Click(d, "operations", 1351);
        Shot(d, "ddr_initialization");
        Click(d, "ok", 1);
    });
    ASSERT_EQ(children.InitializationPackage(*copy, *ddr), DialogResult::Ok);
    TakeBack();
    // Only the package's own id changes here. The consumer's PID line still reads DDR1, because
    // making it follow is done by the reserved-data list, which this test does not go through.
    std::string expected = Edited(before, "DDR_PID = DDR1", "DDR_PID = DDR2");
    expected = Edited(expected, "DDR_MEMTEST_ENABLE = 0x00000001", "DDR_INIT_LOOP_COUNT = 0x00000003");
    expected = Edited(expected, "WAIT_FOR_BIT_SET = <0xD4282804,0x00000001,0x00001000> \n",
                      "WAIT_FOR_BIT_SET = <0xD4282804,0x00000001,0x00001000> \nDELAY = <0x00000010> \n");
    EXPECT_EQ(SavedDump(), expected);
}

TEST_F(ErdDialogsTest, TheVendorDdrPackageComposesItsId)
{
    // A package outside any document, so the test checks the id it ends up with and compares no
    // saved BLF.
    CVendorDDRInitialization vendor;
    WhenShown([](QDialog& d) {
        EXPECT_EQ(d.windowTitle(), QStringLiteral("Vendor DDR Initialization Dialog"));
        EXPECT_EQ(Get<QComboBox>(d, "ddrVendor", 1075)->currentText(), QStringLiteral("ELPIDA"));
        Choose(Get<QComboBox>(d, "ddrSize", 1080), QStringLiteral("1.5G"));
        // Choosing a size is enough to recompute the id with the vendor left at its default;
        // nobody types into the id box.
        EXPECT_EQ(Get<QLineEdit>(d, "packageId", 1079)->text(), QStringLiteral("0x0303"));
        Shot(d, "vendor_ddr_initialization");
        Click(d, "ok", 1);
    });
    ASSERT_EQ(children.InitializationPackage(*copy, vendor), DialogResult::Ok);
    EXPECT_EQ(vendor.GetPid(), "0x0303");
}

TEST_F(ErdDialogsTest, TheConsumerIdIsEditedInPlace)
{
    ASSERT_EQ(Erd().ConsumerIds.size(), 1u);
    // A reference into the working copy, so both sessions act on the same package and the second
    // starts from TZSI.
    CConsumerID& consumer = *Erd().ConsumerIds[0];
    // Cancel keeps what was changed: the package is edited in place.
    WhenShown([](QDialog& d) {
        Choose(Get<QComboBox>(d, "consumerId", 1352), QStringLiteral("TZSI"));
        Click(d, "cancel", 2);
    });
    EXPECT_EQ(children.ConsumerPackage(*copy, consumer), DialogResult::Cancel);
    EXPECT_EQ(consumer.GetCID(), "TZSI");

    WhenShown([](QDialog& d) {
        // The consumer already holds DDR1, so it can be released. Releasing moves the id over to
        // the table of available packages.
        EXPECT_EQ(Cell(d, "consumed", 1354, 0, 0), QStringLiteral("DDR1"));
        EXPECT_TRUE(Get<QPushButton>(d, "release", 1358)->isEnabled());
        EXPECT_FALSE(Get<QPushButton>(d, "consume", 1357)->isEnabled());
        Shot(d, "consumer_package");
        SelectRow(Get<QTableWidget>(d, "consumed", 1354), 0);
        Click(d, "release", 1358);
        EXPECT_EQ(Cell(d, "available", 1377, 0, 0), QStringLiteral("DDR1"));
        Choose(Get<QComboBox>(d, "consumerId", 1352), QStringLiteral("OBMI"));
        Click(d, "ok", 1);
    });
    ASSERT_EQ(children.ConsumerPackage(*copy, consumer), DialogResult::Ok);
    TakeBack();
    // The BLF started with TBRI, so the TZSI set in between leaves no trace. The released package
    // takes its whole PID line along.
    EXPECT_EQ(SavedDump(), Edited(before, "CID = TBRI\nPID = DDR1\n", "CID = OBMI\n"));
}

TEST_F(ErdDialogsTest, AnImageMapIsAddedAndCancelLeavesThePackage)
{
    auto* maps = Find<CImageMaps>(Erd());
    ASSERT_NE(maps, nullptr);
    // Shared by the cancelled and the accepted session so that both add the same entry; `shot`
    // limits the screenshot to the second.
    const auto addEntry = [](QDialog& d, bool shot) {
        WhenShown([shot](QDialog& info) {
            EXPECT_EQ(info.windowTitle(), QStringLiteral("IMAP Image Info Dialog"));
            Choose(Get<QComboBox>(info, "imageId", 1071), QStringLiteral("TIM2"));
            // The id in ASCII: T, I, M, 2 give 54 49 4D 32.
            EXPECT_EQ(Get<QLineEdit>(info, "imageIdHex", 1033)->text(), QStringLiteral("0x54494D32"));
            Choose(Get<QComboBox>(info, "imageType", 1072), QStringLiteral("CUSTMOZIEDIMAGE_TYPE3"));
            Type(Get<QLineEdit>(info, "partition", 1333), QStringLiteral("5"));
            Type(Get<QLineEdit>(info, "flashEntry", 1034), QStringLiteral("1234567890"));
            // On by default for a new entry, which is where the `2_Enable = 1` of the expected
            // text comes from.
            EXPECT_TRUE(Get<QCheckBox>(info, "enable", 1032)->isChecked());
            if (shot)
                Shot(info, "imap_image_info");
            Click(info, "ok", 1);
        });
        Click(d, "add", 1327);
    };
    WhenShown([&addEntry](QDialog& d) {
        addEntry(d, false);
        EXPECT_EQ(Get<QLineEdit>(d, "count", 1033)->text(), QStringLiteral("2"));
        Click(d, "cancel", 2);
    });
    EXPECT_EQ(children.ImageMapsPackage(*copy, *maps), DialogResult::Cancel);
    // The count of 2 was the dialog's own view; the package keeps its single map.
    EXPECT_EQ(maps->GetMapList().size(), 1u);

    WhenShown([&addEntry](QDialog& d) {
        EXPECT_EQ(Cell(d, "maps", 1070, 0, 0), QStringLiteral("0x4F534C4F"));
        addEntry(d, true);
        EXPECT_EQ(Cell(d, "maps", 1070, 1, 3), QStringLiteral("0x1234567890"));
        Shot(d, "imap_package");
        Click(d, "ok", 1);
    });
    ASSERT_EQ(children.ImageMapsPackage(*copy, *maps), DialogResult::Ok);
    TakeBack();
    // The new map also shows as a DTIM image of its id and partition.
    std::string saved = SavedDump();
    const size_t row = saved.find("image5 id=TIM2 tag=0x54494D32");
    ASSERT_NE(row, std::string::npos);
    // Cuts out the line with its newline: if it starts at 100 and the newline is at 180, 181 - 100
    // = 81 characters are taken. Without a newline, npos + 1 wraps to 0 and substr stops at the
    // end of the text.
    const std::string dtim = saved.substr(row, saved.find('\n', row) + 1 - row);
    EXPECT_NE(dtim.find(" flash=0x1234567890 "), std::string::npos) << dtim;
    EXPECT_NE(dtim.find(" type=DTIM "), std::string::npos) << dtim;
    EXPECT_NE(dtim.find(" part=5 "), std::string::npos) << dtim;
    // The derived DTIM row is checked by its parts and then removed, so that the rest can be
    // compared exactly.
    saved.erase(row, dtim.size());
    // The BLF names the image type.
    std::string expected = Edited(before, "NUM_MAPS = 1", "NUM_MAPS = 2");
    // The end marker of map 1 serves as the anchor, so the second block must follow it directly,
    // its keys prefixed with its own number.
    expected = Edited(expected, "1_End_Image_Map_Info\n",
                      "1_End_Image_Map_Info\n2_Image_Map_Info\n2_Image_ID = 0x54494D32\n"
                      "2_Image_Type = CUSTMOZIEDIMAGE_TYPE3\n"
                      "2_Flash_Address_Lo = 0x1234567890\n2_Flash_Address_Hi = 0x00000000\n2_Partition = 0x00000005\n"
                      "2_Enable = 1\n2_End_Image_Map_Info\n");
    EXPECT_EQ(saved, expected);
}

}  // namespace erd_dialogs_test
