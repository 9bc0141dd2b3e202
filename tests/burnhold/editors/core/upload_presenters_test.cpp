// The upload areas: rows in 32- and 40-bit BLFs, the area dialog's checks,
// the delay and size questions at OK, and Save and Load of the upload
// configuration file through the library's reader.
#include "burnhold/editors/core/upload_presenters.h"

#include "burnhold/core/blf_frame_state.h"
#include "burnhold/editors/support/editor_fixture.h"
#include "burnhold/support/boards.h"
#include "imagetools/imgprep/instance_param.h"
#include "imagetools/toolapi/tool_entries.h"

#include <fmt/format.h>

namespace {

using bhctl::BoxAnswer;
using bhctl::BoxIcon;
using bhtest::EditorFixture;

// The low byte, 8, is also the sub type code that the areas below store. That match does not hold
// for all flash types; the last test has one where the two differ.
constexpr uint32_t kEmmcSignature = 0x4D4D4308;  // SDMMC_Flash_Opt1

class UploadTest : public EditorFixture {
protected:
    // A complete eMMC setup on a V2.2.0 BLF, which means 40-bit offsets. Tests that need 32-bit
    // offsets call Blf("V3.0.0") before they open a presenter.
    UploadTest()
    {
        bhtest::UseProgramFolder();
        Blf("V2.2.0");
        frame.bootFlashSignature = kEmmcSignature;
        frame.uploadSplitSize = 0x10000000;
        frame.blfInfo.Flash_Family = "eMMC";
        frame.blfInfo.PlatformType = 4;
    }
    void Blf(const std::string& version) { frame.blfInfo.Blf_Version_Number = version; }
    // Each call replaces the presenter and leaves references from earlier calls dangling. The
    // areas live in the frame, so they outlast it and the new presenter builds its rows from them.
    UploadPresenter& Open()
    {
        presenter = std::make_unique<UploadPresenter>(Services(), frame);
        presenter->Init();
        return *presenter;
    }
    // The area dialog answers OK with these texts.
    void AnswerArea(const std::string& offset, const std::string& size, const std::string& file,
                    const std::string& subType = "SDMMC_Flash_Opt1", const std::string& type = "Flash")
    {
        // Captures by value because the presenter runs this later, when it opens the dialog; the
        // string arguments may be gone by then.
        children.ExpectUploadArea([=](const BlfFrameState&, UploadAreaFields& f) {
            f.typeText = type;
            f.typeIndex = type == "DDR" ? 1 : 0;
            f.subType = subType;
            f.partition = "1";
            f.offset = offset;
            f.dataSize = size;
            f.outputFile = file;
            return DialogResult::Ok;
        });
    }
    // The dialog works on the `fields` member, so a test reads the result there after OK. The
    // member keeps its values from one call to the next unless the test resets it.
    EditUploadDataPresenter& OpenArea()
    {
        area = std::make_unique<EditUploadDataPresenter>(Services(), frame, fields);
        area->Init();
        return *area;
    }
    // What the reader makes of a file: its pieces, one line each.
    std::vector<std::string> Pieces(const std::string& path)
    {
        // The library allocates the parameter block, so its own delete function has to free it.
        std::unique_ptr<InstanceParam, decltype(&DeleteInstanceParam)> param(AllocInstanceParam(),
                                                                             &DeleteInstanceParam);
        // EXPECT and not ASSERT, because gtest's ASSERT macros return without a value and this
        // function returns one.
        EXPECT_TRUE(PrepareUpload(param.get(), path.c_str()));
        std::vector<std::string> lines;
        for (const auto& p : param->UploadAreas)
            lines.push_back(Line(*p));
        return lines;
    }
    // One text form for both the reader's pieces and the frame's areas, so that two lists can be
    // compared as strings. The size is printed as its low 32 bits, a plus sign and the high byte.
    // PieceCount is not in the line, so such a comparison says nothing about it.
    static std::string Line(const UploadDataSpec& p)
    {
        return fmt::format("{} {} {} {:#x} {:#x}+{} spare {} reset {}/{} first {} {}", p.Type, p.SubType, p.Partition,
                           p.Offset, p.DataSize, p.LengthHighByte, p.UploadWithSpareArea, p.ResetUE,
                           p.ResetTimeDelay, p.FirstPiece, p.OutputFile);
    }
    std::vector<std::string> Areas() const
    {
        std::vector<std::string> lines;
        for (const auto& a : frame.uploadAreas)
            lines.push_back(Line(*a));
        return lines;
    }

    // The frame and the fields come before the two presenters that are built on them, so they are
    // destroyed after them.
    BlfFrameState frame;
    UploadAreaFields fields;
    std::unique_ptr<UploadPresenter> presenter;
    std::unique_ptr<EditUploadDataPresenter> area;
};

TEST_F(UploadTest, FlashTypeNamesAndCodes)
{
    EXPECT_EQ(UploadFlashTypeTable().size(), 25u);
    // Names are looked up in any case but must otherwise match exactly: SPI NAND with a space
    // finds nothing and gives 255, the code for no match.
    EXPECT_EQ(UploadFlashTypeCode("sdmmc_flash_opt1"), 8);
    EXPECT_EQ(UploadFlashTypeCode("SPI_NAND_FLASH"), 26);
    EXPECT_EQ(UploadFlashTypeCode("SPI NAND"), 255);
    EXPECT_EQ(UploadFlashTypeName(26), "SPI_Nand_Flash");
    EXPECT_EQ(UploadFlashTypeName(21), "BOOTSPI_FLASH");
    EXPECT_EQ(UploadFlashTypeName(255), "");
    // The codes have gaps. 21 and 26 have names, 22 has none and gives an empty string, as 255
    // does.
    EXPECT_EQ(UploadFlashTypeName(22), "");
}

TEST_F(UploadTest, AddMakesTheAreaInTheBlfsAddressForm)
{
    struct Case {
        const char* version;
        const char* offset;
        uint32_t stored;
        const char* shownNextTime;
    };
    // With V2.x the offset is stored in units of 512 bytes: 0x200000000 / 0x200 = 0x01000000. Ten
    // F digits are a special value kept as 0xFFFFFFFF; dividing them would give 0x7FFFFFFF. With
    // V3.0.0 the byte offset is stored as it is.
    const Case cases[] = {
        {"V2.2.0", "0x0200000000", 0x01000000, "0x200000000"},
        {"V2.1.0", "0xFFFFFFFFFF", 0xFFFFFFFF, "0xFFFFFFFFFF"},
        {"V3.0.0", "0x00040000", 0x40000, "0x40000"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.offset);
        frame.uploadAreas.clear();
        Blf(c.version);
        UploadPresenter& p = Open();
        AnswerArea(c.offset, "0x1200000000", "/out/a.bin");
        p.OnAdd();
        ASSERT_EQ(frame.uploadAreas.size(), 1u);
        const UploadDataSpec& a = *frame.uploadAreas[0];
        EXPECT_EQ(a.Offset, c.stored);
        EXPECT_EQ(a.Type, 0);
        EXPECT_EQ(a.SubType, 8);
        EXPECT_EQ(a.Partition, 1);
        // The size is split in two: 0x1200000000 leaves 0 in the low 32 bits and puts 0x12 in
        // LengthHighByte.
        EXPECT_EQ(a.DataSize, 0x00000000u);
        EXPECT_EQ(a.LengthHighByte, 0x12);
        EXPECT_EQ(a.FirstPiece, 1);
        // Right after Add the row shows the texts as typed, leading zeros included.
        EXPECT_EQ(p.View().rows[0], (UploadPresenter::Row{"1", "Flash", "SDMMC_Flash_Opt1", "1", c.offset,
                                                          "0x1200000000", "0", "/out/a.bin"}));
        EXPECT_EQ(p.View().areaCount, "1");
        EXPECT_TRUE(p.View().editEnabled);
        // Opened again, the row is made from the area.
        EXPECT_EQ(Open().View().rows[0][4], c.shownNextTime);
        EXPECT_EQ(Open().View().rows[0][5], "0x1200000000");
    }
}

TEST_F(UploadTest, TheAreaDialogChecksOffsetAndFile)
{
    struct Case {
        const char* version;
        const char* offset;
        const char* file;
        const char* stored;  // null: refused with `message`
        const char* message;
    };
    // Accepted offsets are padded to ten digits on V2.2.0 and to eight on V3.0.0. 0x1FF is 511 and
    // not a multiple of 512. Eleven digits are too many even when the value is zero. Ten F digits
    // pass on V2.2.0 although they are not aligned, while eight F digits on V3.0.0 are refused.
    const Case cases[] = {
        {"V2.2.0", "0x0000000000", "a", "0x0000000000", nullptr},
        {"V3.0.0", "0x0000000000", "a", "0x00000000", nullptr},
        {"V2.2.0", "0x200000000", "a", "0x0200000000", nullptr},
        {"V2.2.0", "0x1FF", "a", nullptr, "Offset is illegal, please set it in 512 bytes aligned value!!! "},
        {"V2.2.0", "0x00000000000", "a", nullptr, "Please set flashAddress in 8 bits for it is V2.0.0"},
        {"V2.2.0", "0xFFFFFFFFFF", "a", "0xFFFFFFFFFF", nullptr},
        {"V3.0.0", "0xFFFFFFFF", "a", nullptr, "Offset is illegal, please set it in 512 bytes aligned value!!! "},
        {"V3.0.0", "0x2_00", "a", nullptr, "please reset hex data because it is include _ !! "},
        {"V3.0.0", "0x200", "", nullptr, "Please input the upload output file!!! "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.version) + " " + c.offset);
        Blf(c.version);
        // An accepted case wrote its texts into the shared fields; without this the next dialog
        // would start from them.
        fields = UploadAreaFields{};
        EditUploadDataPresenter& p = OpenArea();
        // The sub type is preselected from the BLF's signature, here the eMMC one set by the
        // fixture.
        EXPECT_EQ(UploadFlashTypeTable()[static_cast<size_t>(p.View().subTypeIndex)].name,
                  std::string("SDMMC_Flash_Opt1"));
        p.Edit().offset = c.offset;
        // A valid size in each case, so that the offset or the file alone decides the outcome.
        p.Edit().dataSize = "0x1000";
        p.Edit().outputFile = c.file;
        if (c.message)
            prompter.ExpectShow(c.message, BoxIcon::Warning);
        ASSERT_EQ(p.OnOk(), c.stored ? OkAnswer::Accept : OkAnswer::Stay);
        if (c.stored) {
            EXPECT_EQ(fields.offset, c.stored);
            EXPECT_EQ(fields.subType, "SDMMC_Flash_Opt1");
            EXPECT_EQ(fields.typeText, "Flash");
        }
    }
    // A data size with an underscore is refused at the first OK.
    EditUploadDataPresenter& p = OpenArea();
    p.Edit().dataSize = "0x1_000";
    prompter.ExpectShow("please reset hex data because it is include _ !! ", BoxIcon::Warning);
    EXPECT_EQ(p.OnOk(), OkAnswer::Stay);
}

TEST_F(UploadTest, TypeAndSpareRules)
{
    EditUploadDataPresenter& p = OpenArea();
    EXPECT_TRUE(p.View().spareEnabled);
    // Type 1 is DDR, which has no spare area to upload, so the box is disabled; going back to type
    // 0, Flash, precedes the next check.
    p.OnTypeChosen(1);
    EXPECT_FALSE(p.View().spareEnabled);
    p.OnTypeChosen(0);
    // An eMMC sub type has no spare area.
    p.Edit().spare = true;
    p.OnSpareClicked();
    EXPECT_FALSE(p.View().spare);
    // A NAND signature: the dialog opened on it preselects entry 14, and there the spare tick
    // survives the click.
    frame.bootFlashSignature = 0x4E414E0E;
    EditUploadDataPresenter& q = OpenArea();
    EXPECT_EQ(q.View().subTypeIndex, 14);
    q.Edit().spare = true;
    q.OnSpareClicked();
    EXPECT_TRUE(q.View().spare);
    files.Answer("/out/x.bin");
    q.OnBrowse();
    EXPECT_EQ(q.View().outputFile, "/out/x.bin");
    EXPECT_EQ(files.requests.back(), "Save As||Bin Files (*.bin)|");
    // A signature no entry has leaves entry 8.
    frame.bootFlashSignature = 0xFFFFFFFF;
    EXPECT_EQ(OpenArea().View().subTypeIndex, 8);
}

TEST_F(UploadTest, OkChecksTheDelayAndAsksAboutAreasAbove4GiB)
{
    UploadPresenter& p = Open();
    // Exactly 4 GiB here and one byte more in the second area. Each OK below has a single question
    // queued, so the first size is not asked about. The second one still reads 4.00 GB because of
    // rounding.
    AnswerArea("0x0", "0x100000000", "/out/a.bin");
    p.OnAdd();
    AnswerArea("0x0", "0x100000001", "/out/b.bin");
    p.OnAdd();
    p.Edit().reset = true;
    p.OnResetClicked();
    EXPECT_TRUE(p.View().delayEnabled);
    struct Case {
        const char* delay;
        bool accepted;
        uint8_t value;
    };
    // The delay has to fit in one byte: 255 passes, 256 and -1 do not. 0x10 is read as hex, 16,
    // but 010 as decimal 10 and not as octal. In "1 0X" reading stops at the space, which leaves
    // 1.
    for (const Case c : {Case{"256", false, 0}, Case{"-1", false, 0}, Case{"255", true, 255},
                         Case{"0x10", true, 16}, Case{"010", true, 10}, Case{"1 0X", true, 1}}) {
        SCOPED_TRACE(c.delay);
        p.Edit().delay = c.delay;
        if (!c.accepted) {
            prompter.ExpectShow(UploadPresenter::kDelayTooLarge, BoxIcon::Warning);
        } else {
            prompter.ExpectConfirm("Are you sure upload 4.00 GB content from flash?", BoxAnswer::Ok, BoxIcon::Warning,
                                   "Dump Flash");
        }
        // A refused delay ends the OK before the size question, so just one of the two boxes is
        // expected in each round.
        ASSERT_EQ(p.OnOk(), c.accepted ? OkAnswer::Accept : OkAnswer::Stay);
        // The first area already carries the count and the reset flag.
        EXPECT_EQ(frame.uploadAreas[0]->PieceCount, 2);
        EXPECT_EQ(frame.uploadAreas[0]->ResetUE, 1);
        if (c.accepted) {
            // Read from the second area, to show that the delay goes beyond the first.
            EXPECT_EQ(frame.uploadAreas[1]->ResetTimeDelay, c.value);
        }
    }
    // The delay left over from the last round is valid, so it is the Cancel answer that keeps the
    // dialog open.
    prompter.ExpectConfirm("Are you sure upload 4.00 GB content from flash?", BoxAnswer::Cancel, BoxIcon::Warning,
                           "Dump Flash");
    EXPECT_EQ(p.OnOk(), OkAnswer::Stay);
}

TEST_F(UploadTest, OkStoresTheSettingsInTheFrame)
{
    // Set to true so that two things show: the presenter does not take the value over, and OK then
    // writes its own false into the frame.
    frame.obmNotBoot = true;
    UploadPresenter& p = Open();
    EXPECT_EQ(p.View().maxUploadSize, "0x10000000");
    EXPECT_FALSE(p.View().obmNotBoot);  // starts off whatever the frame holds
    p.Edit().maxUploadSize = "0x2000000";
    p.OnMaxUploadSizeEdited();
    // The edit handler writes the split size into the frame at once, before OK. The check after OK
    // covers the copy in blfInfo.
    EXPECT_EQ(frame.uploadSplitSize, 0x2000000u);
    p.Edit().obmNotBoot = false;
    ASSERT_EQ(p.OnOk(), OkAnswer::Accept);
    EXPECT_FALSE(frame.obmNotBoot);
    EXPECT_EQ(frame.blfInfo.Max_Upload_Split_Size, 0x2000000u);
}

TEST_F(UploadTest, SwitchingResetOffWritesDelayZeroIntoEveryArea)
{
    UploadPresenter& p = Open();
    AnswerArea("0x0", "0x1000", "/out/a.bin");
    p.OnAdd();
    p.Edit().reset = true;
    p.Edit().delay = "9";
    // With areas present, the click handler itself writes the flag and the delay into them; no OK
    // is needed. The delay text therefore has to be set before the click.
    p.OnResetClicked();
    EXPECT_EQ(frame.uploadAreas[0]->ResetTimeDelay, 9);
    p.Edit().reset = false;
    p.OnResetClicked();
    EXPECT_EQ(p.View().delay, "0");
    EXPECT_FALSE(p.View().delayEnabled);
    EXPECT_EQ(frame.uploadAreas[0]->ResetUE, 0);
    EXPECT_EQ(frame.uploadAreas[0]->ResetTimeDelay, 0);
}

TEST_F(UploadTest, EditAndDelete)
{
    UploadPresenter& p = Open();
    AnswerArea("0x0", "0x1000", "/out/a.bin");
    p.OnAdd();
    p.OnDelete();  // no selection: nothing asked, nothing deleted
    // Rows are selected by an index from 0, although the first column counts from 1.
    p.Edit().selectedRow = 0;
    // The dialog must be handed the texts of the chosen row. Only the size is changed here, so the
    // other fields go back as they came.
    children.ExpectUploadArea([](const BlfFrameState&, UploadAreaFields& f) {
        EXPECT_EQ(f.offset, "0x0");
        EXPECT_EQ(f.dataSize, "0x1000");
        EXPECT_EQ(f.partition, "1");
        EXPECT_EQ(f.outputFile, "/out/a.bin");
        f.dataSize = "0x2000";
        return DialogResult::Ok;
    });
    p.OnEdit();
    EXPECT_EQ(frame.uploadAreas[0]->DataSize, 0x2000u);
    EXPECT_EQ(p.View().rows[0][5], "0x2000");
    // The selection is still row 0 after the edit, so this time Delete has a target and asks
    // first.
    prompter.ExpectAsk("Do you want to Delete this item?", BoxAnswer::Yes, BoxIcon::Error);
    p.OnDelete();
    EXPECT_TRUE(frame.uploadAreas.empty());
    EXPECT_EQ(p.View().areaCount, "0");
    EXPECT_FALSE(p.View().editEnabled);
}

// Saved areas load back the same, and the library's reader reads the file
// into the same pieces.
TEST_F(UploadTest, SaveThenLoadGivesTheSameAreas)
{
    UploadPresenter& p = Open();
    AnswerArea("0x0200000000", "0x00100000", dir / "a.bin");
    p.OnAdd();
    // The special all-F offset on a DDR area, to check that it survives being written, read back
    // and turned into a stored value.
    AnswerArea("0xFFFFFFFFFF", "0x1000", dir / "b.bin", "SDMMC_Flash_Opt1", "DDR");
    p.OnAdd();
    p.Edit().reset = true;
    p.Edit().delay = "5";
    p.OnResetClicked();
    const std::string path = dir / "upload.txt";
    files.Answer(path);
    p.OnSave();
    EXPECT_EQ(files.requests.back(), "Save As||Text Files (*.txt)|txt");
    // Compared as a whole, so key names, order and number forms are all fixed. Offsets and sizes
    // are written as the rows show them, with the zeros that were typed.
    EXPECT_EQ(it::ReadText(path),
              "[Upload_Property]\n"
              "Blf_Version = V2.2.0\n"
              "Flash_Family = eMMC\n"
              "PlatForm_Type = 4\n"
              "Max_Upload_Size = 0x10000000\n"
              "Upload_Area_Nums = 2\n"
              "ResetUE_AfterUpload = 1\n"
              "Reset_DelayTime = 5\n"
              "[Upload_Areas_List]\n"
              "1_Area_Type = Flash\n"
              "1_Area_SubType = SDMMC_Flash_Opt1\n"
              "1_Area_Partition = 1\n"
              "1_Area_Offset = 0x0200000000\n"
              "1_Area_DataSize = 0x00100000\n"
              "1_Area_UploadWithSpareArea = 0\n"
              "1_Area_UploadData_SaveFile = " + dir / "a.bin" + "\n"
              "2_Area_Type = DDR\n"
              "2_Area_SubType = SDMMC_Flash_Opt1\n"
              "2_Area_Partition = 1\n"
              "2_Area_Offset = 0xFFFFFFFFFF\n"
              "2_Area_DataSize = 0x1000\n"
              "2_Area_UploadWithSpareArea = 0\n"
              "2_Area_UploadData_SaveFile = " + dir / "b.bin" + "\n");
    // Taken before the load, as the reference for both the reader's pieces and the loaded areas.
    const std::vector<std::string> saved = Areas();
    // Both areas are smaller than the split size of 0x10000000, so the reader makes one piece of
    // each and the lists match line by line.
    EXPECT_EQ(Pieces(path), saved);

    // Loaded with Yes on the same BLF: the same areas, lengths in ten digits.
    UploadPresenter& q = Open();
    files.Answer(path);
    // The question comes up because the frame still holds the two areas from above. Yes drops them
    // first; otherwise there would be four.
    prompter.ExpectAsk(
        "Do you want to replace your current configuration or append configuration? YES to replace it,NO to "
        "Append it",
        BoxAnswer::Yes, BoxIcon::Warning);
    q.OnLoad();
    EXPECT_EQ(Areas(), saved);
    EXPECT_EQ(q.View().rows[0], (UploadPresenter::Row{"1", "Flash", "SDMMC_Flash_Opt1", "1", "0x200000000",
                                                      "0x0000100000", "0", dir / "a.bin"}));
    EXPECT_EQ(q.View().rows[1][4], "0xFFFFFFFFFF");
    EXPECT_EQ(q.View().delay, "5");
    EXPECT_TRUE(q.View().reset);
    EXPECT_EQ(q.ConfigPath(), path);
}

// A refused save leaves the file it would have replaced as it was.
TEST_F(UploadTest, ARefusedSaveKeepsTheOldFile)
{
    const std::string path = dir / "upload.txt";
    it::WriteText(path, "old configuration\n");
    UploadPresenter& p = Open();
    p.Edit().reset = true;
    // Above the limit of 255, so the save is refused although a file was chosen. The old text must
    // survive, which means the file may not be emptied before the checks have passed.
    p.Edit().delay = "300";
    files.Answer(path);
    prompter.ExpectShow(UploadPresenter::kDelayTooLarge, BoxIcon::Warning);
    p.OnSave();
    EXPECT_EQ(it::ReadText(path), "old configuration\n");
    files.Answer(std::nullopt);
    p.OnSave();  // cancelled: nothing
    // A folder that cannot be written is said so.
    p.Edit().delay = "1";
    // Save does not create the folder; it reports the full path it could not write.
    files.Answer(dir / "missing/upload.txt");
    prompter.ExpectShow("Save upload cfg failed, can't write " + dir / "missing/upload.txt", BoxIcon::Warning);
    p.OnSave();
}

TEST_F(UploadTest, LoadJoinsPiecesAppendsOnNoAndSkipsOtherFlashTypes)
{
    const std::string path = dir / "pieces.txt";
    // The split size of 0x1000 is small on purpose so that an area gets cut. The second area is
    // NAND and does not fit the eMMC BLF.
    it::WriteText(path,
                  "[Upload_Property]\nBlf_Version = V3.0.0\nFlash_Family = eMMC\nPlatForm_Type = 0\n"
                  "Max_Upload_Size = 0x1000\nUpload_Area_Nums = 3\nResetUE_AfterUpload = 0\nReset_DelayTime = 0\n"
                  "[Upload_Areas_List]\n"
                  "1_Area_Type = Flash\n1_Area_SubType = SDMMC_Flash_Opt1\n1_Area_Partition = 0\n"
                  "1_Area_Offset = 0x0\n1_Area_DataSize = 0x800\n1_Area_UploadWithSpareArea = 0\n"
                  "1_Area_UploadData_SaveFile = one.bin\n"
                  "2_Area_Type = Flash\n2_Area_SubType = x8_NAND_BCH\n2_Area_Partition = 0\n"
                  "2_Area_Offset = 0x0\n2_Area_DataSize = 0x800\n2_Area_UploadWithSpareArea = 1\n"
                  "2_Area_UploadData_SaveFile = nand.bin\n"
                  "3_Area_Type = Flash\n3_Area_SubType = SDMMC_Flash_Opt1\n3_Area_Partition = 2\n"
                  "3_Area_Offset = 0x10000\n3_Area_DataSize = 0x2800\n3_Area_UploadWithSpareArea = 0\n"
                  "3_Area_UploadData_SaveFile = two.bin\n");
    // 0x2800 splits into 0x1000, 0x1000 and 0x800; with one piece for each of the other two areas
    // that makes five.
    ASSERT_EQ(Pieces(path).size(), 5u);  // the third area in three pieces
    Blf("V3.0.0");
    UploadPresenter& p = Open();
    // An area already in the list is what makes Load ask; No then has to keep it in front of the
    // loaded ones.
    AnswerArea("0x0", "0x1000", "kept.bin");
    p.OnAdd();
    files.Answer(path);
    prompter.ExpectAsk(
        "Do you want to replace your current configuration or append configuration? YES to replace it,NO to "
        "Append it",
        BoxAnswer::No, BoxIcon::Warning);
    prompter.ExpectShow("SubType in configuration file is not match with blf , please double check your "
                        "configuration if you open an right blf",
                        BoxIcon::Warning);
    p.OnLoad();
    // One area kept and two loaded; the NAND one is skipped with a warning while the rest of the
    // file still loads.
    ASSERT_EQ(p.View().rows.size(), 3u);
    // Numbering goes on from the area that was there, and the size is the whole 0x2800 again,
    // joined from its three pieces.
    EXPECT_EQ(p.View().rows[2], (UploadPresenter::Row{"3", "Flash", "SDMMC_Flash_Opt1", "2", "0x10000",
                                                      "0x0000002800", "0", "two.bin"}));
    EXPECT_EQ(frame.uploadAreas[2]->DataSize, 0x2800u);

    files.Answer(dir / "missing.txt");
    prompter.ExpectShow("Load upload cfg failed ,maybe there is no upload area info", BoxIcon::Warning);
    p.OnLoad();
    // A load that fails must leave the present areas as they were.
    EXPECT_EQ(p.View().rows.size(), 3u);
}

TEST_F(UploadTest, JoiningPieces)
{
    UploadAreaList pieces;
    // Names each piece after its position, so the joined area's file name tells which piece it
    // came from.
    const auto add = [&](uint32_t size, uint8_t first) {
        auto piece = std::make_unique<UploadDataSpec>();
        piece->DataSize = size;
        piece->FirstPiece = first;
        piece->OutputFile = std::to_string(pieces.size());
        pieces.push_back(std::move(piece));
    };
    add(0x80000000, 0);  // no first piece before it: it starts an area
    add(0x80000000, 0);
    add(0x80000001, 0);
    add(0x10, 1);
    add(0x20, 0);
    const auto joined = JoinUploadPieces(pieces);
    ASSERT_EQ(joined.size(), 2u);
    // The first three add up to 0x180000001: the low 32 bits are 0x80000001 and the carry of 1
    // goes into LengthHighByte. A sum kept in 32 bits would lose it.
    EXPECT_EQ(joined[0]->DataSize, 0x80000001u);
    EXPECT_EQ(joined[0]->LengthHighByte, 1);
    EXPECT_EQ(joined[0]->FirstPiece, 1);
    // The piece marked as first starts a new area: 0x10 + 0x20 = 0x30. The name is that of the
    // first piece, number 3, and not of the one joined to it.
    EXPECT_EQ(joined[1]->DataSize, 0x30u);
    EXPECT_EQ(joined[1]->OutputFile, "3");
}

// BOOTSPI_FLASH's code is not its signature's low byte: areas are matched
// by signature.
TEST_F(UploadTest, AreasMatchTheBlfBySignature)
{
    // The low byte is 0x17, which is 23, while the code of BOOTSPI_FLASH is 21. Comparing those
    // two would skip the area as a mismatch.
    frame.bootFlashSignature = 0x53504917;
    const std::string path = dir / "spi.txt";
    it::WriteText(path,
                  "[Upload_Property]\nBlf_Version = V3.0.0\nFlash_Family = SPI-NOR\nPlatForm_Type = 4\n"
                  "Max_Upload_Size = 0x10000000\nUpload_Area_Nums = 1\nResetUE_AfterUpload = 0\nReset_DelayTime = 0\n"
                  "[Upload_Areas_List]\n1_Area_Type = Flash\n1_Area_SubType = BOOTSPI_FLASH\n1_Area_Partition = 0\n"
                  "1_Area_Offset = 0x0\n1_Area_DataSize = 0x800\n1_Area_UploadWithSpareArea = 0\n"
                  "1_Area_UploadData_SaveFile = spi.bin\n");
    UploadPresenter& p = Open();
    files.Answer(path);
    // The list is empty, so there is nothing to replace or append to and no question is queued.
    p.OnLoad();
    ASSERT_EQ(p.View().rows.size(), 1u);
    EXPECT_EQ(p.View().rows[0][2], "BOOTSPI_FLASH");
}

}  // namespace
