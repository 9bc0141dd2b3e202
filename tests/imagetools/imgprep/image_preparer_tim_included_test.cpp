// The TIM-included check before a download and the single-TIM operations.
#include <filesystem>

#include "imagetools/imgprep/imgprep_fixture.h"
#include "imagetools/tim/encrypt_key.h"

namespace fs = std::filesystem;
using imgtest::BoardText;
using imgtest::EngineTest;
using imgtest::Replace;

namespace image_preparer_tim_included_test {

// The board with a seventh image of the given id, TIM-included type,
// enable value and path (and erase size, when given).
std::string WithSeventh(const std::string& board, const std::string& name, const std::string& tag, int type,
                        int enable, const std::string& path, const std::string& eraseSize = "")
{
    std::string lines = "7_Image_Enable = " + std::to_string(enable) + "\n7_Image_Tim_Included = " +
                        std::to_string(type) + "\n7_Image_Image_ID = " + tag + "\n7_Image_ID_Name = " + name +
                        "\n7_Image_Path = " + path + "\n7_Image_Partition_Number = 1\n";
    // Without a size the key is left out altogether, so the engine meets a missing key and not a
    // blank value.
    if (!eraseSize.empty())
        lines += "7_Image_Erase_Size = " + eraseSize + "\n";
    // The image count must rise with the added keys, and inserting them right before
    // [Reserved_Data] keeps them in the section that precedes it.
    return Replace(Replace(board, "Number_of_Images = 6", "Number_of_Images = 7"), "[Reserved_Data]",
                   lines + "[Reserved_Data]");
}

TEST_F(EngineTest, TimIncludedGroupsMustAgree)
{
    const std::string tim = boards / "out/tim.bin";
    const std::string extra = boards / "boot/extra.bin";
    // The outcome depends on processor, trust, mode and whether the file exists. For VESTAMU, mode
    // 0 rejects the disabled image even though its file exists, while mode 1 accepts it and
    // complains only once the file is missing. VESTAS accepts a missing file if an erase size is
    // given. VESTAT with the same erase size passes when untrusted and fails when trusted.
    const struct {
        std::string processor;
        bool trusted;
        int mode;
        bool extraFile;
        std::string eraseSize;
        std::string thrown;
    } cases[] = {
        {"VESTAMU", true, 0, true, "",
         " " + tim + " and " + extra + " should have same enable/disable staus since they have same tim include property\n"},
        {"VESTAMU", true, 1, true, "", ""},
        {"VESTAMU", true, 1, false, "",
         " " + extra + " is not exist but it is included in (D)Tim, and (D)Tim file " + tim + " is enable to download"},
        {"VESTAS", true, 0, false, "",
         " " + extra + " should be set erase size if the image is not exist because it is included in (D)Tim , but " +
             tim + " is enable to download\n"},
        {"VESTAS", true, 0, false, "0x20000", ""},
        {"VESTAT", false, 0, false, "0x20000", ""},
        {"VESTAT", true, 0, false, "0x20000",
         " " + tim + " and " + extra + " should have same enable/disable staus since they have same tim include property\n"},
    };
    for (const auto& c : cases) {
        std::string board = Replace(BoardText(), "VESTAMU", c.processor);
        if (!c.trusted)
            board = Replace(board, "Trusted = 1", "Trusted = 0");
        // EXTR is disabled (enable 0) but has TIM-included type 1, while the TIM stays enabled;
        // that is the disagreement under test. The tag is the name in ASCII: 0x45 E, 0x58 X, 0x54
        // T, 0x52 R.
        ProcessBoard(WithSeventh(board, "EXTR", "0x45585452", 1, 0, "boot/extra.bin", c.eraseSize));
        // The cases share one boards folder, so the file's presence is set explicitly both ways;
        // the third case must lose the file that the second wrote.
        if (c.extraFile)
            it::WriteFile(extra, it::RandomBytes(10, 9));
        else
            fs::remove(extra);
        // Reset keeps this mode, so it is set for each case; otherwise the 1 of the third case
        // could carry over into the fourth.
        engine->SetTimIncludedCheckMode(c.mode);
        std::string thrown;
        imgtest::Capture([&] { engine->CheckTimIncludedImgEnableState(); }, &thrown);
        EXPECT_EQ(thrown, c.thrown) << c.processor << " mode " << c.mode;
        // The DTIM entries never stay in the BLF image list.
        EXPECT_EQ(engine->m_TimDescriptor.GetImageCount(), 7);
        ASSERT_EQ(engine->m_DtimImages.size(), 2u);
        EXPECT_NE(engine->m_DtimImages[0], nullptr);
    }
}

TEST_F(EngineTest, TimIncludedCheckMeasuresTheImages)
{
    // Keys count from 1 and the list from 0, so the 4_ key sets images[3]; the 500 there stands
    // for a hash size chosen by the board.
    ProcessBoard(Replace(BoardText(), "4_Image_Image_Size_To_Hash_in_bytes = 0xFFFFFFFF",
                         "4_Image_Image_Size_To_Hash_in_bytes = 500"));
    std::string thrown;
    imgtest::Capture([&] { engine->CheckTimIncludedImgEnableState(); }, &thrown);
    ASSERT_EQ(thrown, "");
    const ImageList& images = engine->m_TimDescriptor.GetImageList();
    ASSERT_EQ(images.size(), 6u);
    // A hash size of 0xFFFFFFFF is replaced by the measured image size, here 3000, while an
    // explicit smaller one stays.
    EXPECT_EQ(images[1]->GetImageSize(), 3000u);
    EXPECT_EQ(images[1]->GetImageSizeToHash(), 3000u);  // was 0xFFFFFFFF
    EXPECT_EQ(images[3]->GetImageSizeToHash(), 500u);   // smaller than the file: kept
    EXPECT_EQ(images[0]->GetImageSizeToHash(), 0xFFFFFFFFu);  // a TIM's is left alone
    // The enabled DTIM entry went through the rules too and exists now.
    EXPECT_EQ(engine->m_DtimImages[0]->GetImageSize(), 0u);
    EXPECT_TRUE(fs::exists(boards / "boot/DTim.Primary"));

    // The second check runs on an engine that has already measured this image, so the missing file
    // must be noticed again and not answered from the stored size.
    fs::remove(boards / "boot/uboot.bin");
    imgtest::Capture([&] { engine->CheckTimIncludedImgEnableState(); }, &thrown);
    EXPECT_EQ(thrown, "file " + boards / "boot/uboot.bin" + " is not exist\n");
    EXPECT_EQ(engine->m_TimDescriptor.GetImageCount(), 6);
}

TEST_F(EngineTest, SingleTimOfOneType)
{
    ProcessBoard(WithSeventh(BoardText(), "TIMA", "0x54494D41", 10, 1, "out/tima.bin"));
    // The same descriptor is passed to all three calls below without being cleared in between.
    CTimDescriptor out;
    std::string thrown;
    imgtest::Capture([&] { engine->PrepareTimImgList(10, out); }, &thrown);
    ASSERT_EQ(thrown, "");
    ASSERT_EQ(out.GetImageCount(), 1);
    EXPECT_EQ(out.GetImageList()[0]->GetImageId(), "TIMA");
    // The header has to follow the filtered list: one image, and none of the board's reserved
    // data, which the type 1 TIM further down does keep.
    EXPECT_EQ(out.GetTimHeader().NumImages, 1u);
    EXPECT_EQ(out.GetTimHeader().SizeOfReserved, 0u);
    EXPECT_TRUE(out.GetReservedDataList().empty());
    EXPECT_TRUE(out.GetExtendedReservedData().Packages.empty());

    // Emptied so that the type 1 call starts from a clean list and the count of four reflects that
    // call.
    engine->m_Type1Images.clear();
    imgtest::Capture([&] { engine->PrepareTimImgList(1, out); }, &thrown);
    ASSERT_EQ(thrown, "");
    EXPECT_EQ(out.GetImageCount(), 4);
    EXPECT_EQ(out.GetTimHeader().SizeOfReserved, engine->m_TimDescriptor.GetTimHeader().SizeOfReserved);

    // Type 3 is listed by TIM2, which this board lacks.
    imgtest::Capture([&] { engine->PrepareTimImgList(3, out); }, &thrown);
    EXPECT_EQ(thrown, "TIMH file is not included but it is enable!\n");
    EXPECT_EQ(CImagePreparer::TimImageIdOfType(3), "TIM2");

    std::string path;
    EXPECT_TRUE(engine->GetTimFilePathByType(10, path));
    EXPECT_EQ(path, boards / "out/tima.bin");
    // The added image carries the TIMH tag as well (0x54 T, 0x49 I, 0x4D M, 0x48 H), and the
    // lookup for type 1 returns its path instead of the board's out/tim.bin.
    ProcessBoard(WithSeventh(BoardText(), "TIMH", "0x54494D48", 1, 1, "out/tim2.bin"));
    EXPECT_TRUE(engine->GetTimFilePathByType(1, path));
    EXPECT_EQ(path, boards / "out/tim2.bin");
    // No TIM for type 4 is on this board, which is reported by the return value and not by an
    // exception.
    EXPECT_FALSE(engine->GetTimFilePathByType(4, path));
}

TEST_F(EngineTest, EnckKeyComesFromTheTwoComponentFiles)
{
    ProcessBoard(BoardText());
    std::vector<uint8_t> first(256);
    std::vector<uint8_t> second(256);
    for (size_t i = 0; i < 256; ++i) {
        // Both patterns hold every byte value once and differ at every index, so swapped files or
        // a wrong byte order show up. The first runs 00, 01, 02 and the second A0, A1, A2.
        first[i] = static_cast<uint8_t>(i);
        second[i] = static_cast<uint8_t>(0xA0 ^ i);
    }
    it::WriteFile(boards / "first.bin", first);
    it::WriteFile(boards / "second.bin", second);
    // Word i is read little-endian from byte 4 * i: word 0 of the first file is 0x03020100, and
    // 0xFCFDFEFF once the file is reversed.
    auto word = [](const std::vector<uint8_t>& b, size_t i) { return imgtest::Le32(b, 4 * i); };
    for (bool reverse : {false, true}) {
        // Working on a copy lets both passes start from the same descriptor, so each must end with
        // exactly one key.
        CTimDescriptor tim = engine->m_TimDescriptor;
        std::string thrown;
        imgtest::Capture([&] { engine->AddEnckKey(tim, boards / "first.bin", boards / "second.bin", reverse); },
                         &thrown);
        ASSERT_EQ(thrown, "");
        ASSERT_EQ(tim.GetKeyList().size(), 1u);
        EXPECT_EQ(tim.GetTimHeader().NumKeys, 1u);
        const CKey& key = *tim.GetKeyList()[0];
        EXPECT_EQ(key.GetKeyTag(), "ENCK");
        EXPECT_TRUE(key.IsEncrypted());
        const KeyRecord record = key.GetKeyRecord();
        // Reversal covers the whole 256 bytes, not each word by itself, so the last byte of the
        // file becomes the first of the block.
        const std::vector<uint8_t> f = reverse ? std::vector<uint8_t>(first.rbegin(), first.rend()) : first;
        const std::vector<uint8_t> s = reverse ? std::vector<uint8_t>(second.rbegin(), second.rend()) : second;
        // The first file is block 2, which the key record holds where an RSA
        // key holds its modulus; the second is block 1, at the exponent.
        for (size_t i = 0; i < 64; ++i) {
            // 64 words of 4 bytes compare the entire 256-byte file, which is 2048 bits.
            EXPECT_EQ(record.words[KeyRecord::kModulusWord + i], word(f, i)) << i;
            EXPECT_EQ(record.words[KeyRecord::kExponentOrXWord + i], word(s, i)) << i;
        }
        EXPECT_EQ(tim.GetDigitalSignature().GetKey()->GetKeySize(), 2048u);
    }

    CTimDescriptor tim;
    std::string thrown;
    // The first file is valid here, so the message must name the second one as the file that could
    // not be opened.
    imgtest::Capture([&] { engine->AddEnckKey(tim, boards / "first.bin", boards / "none.bin", false); }, &thrown);
    EXPECT_EQ(thrown, "open file " + boards / "none.bin" + " failed!!!");
    // A short file must not leave words of the key unset.
    it::WriteFile(boards / "short.bin", std::vector<uint8_t>(100, 1));
    imgtest::Capture([&] { engine->AddEnckKey(tim, boards / "short.bin", boards / "second.bin", false); }, &thrown);
    EXPECT_NE(thrown.find("fewer than the 256 bytes"), std::string::npos) << thrown;
}

}  // namespace image_preparer_tim_included_test
