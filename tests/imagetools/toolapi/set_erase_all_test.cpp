/*
 * Checks that SetEraseAll writes the erase word into the right FBF file of each image set and
 * keeps the command bit in step. Put32 and Get32 access little-endian words at byte offsets, Tim
 * and Fbf build minimal files from them, and MakeSet writes such a trio into the temp folder and
 * adds it to the shared param. The tests then call SetEraseAll on param and read the files back
 * from disk.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "imagetools/imgprep/instance_param.h"
#include "support/test_support.h"
#include "toolapi_fixture.h"

namespace set_erase_all_test {

void Put32(std::vector<uint8_t>& bytes, size_t at, uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        bytes[at + i] = static_cast<uint8_t>(value >> (8 * i));
}

uint32_t Get32(const std::vector<uint8_t>& bytes, size_t at)
{
    return uint32_t(bytes[at]) | uint32_t(bytes[at + 1]) << 8 | uint32_t(bytes[at + 2]) << 16 |
           uint32_t(bytes[at + 3]) << 24;
}

constexpr uint32_t kTimh = 0x54494D48;  // "TIMH"

// A TIM whose last of `count` image records names `fbfId`.
std::vector<uint8_t> Tim(uint32_t version, uint32_t count, size_t recordSize, uint32_t fbfId)
{
    // The count must be at least 1, since the last record is found from count - 1. With 5 records
    // of 96 bytes the id lands at 56 + 4 * 96 = 440 in a file of 536 bytes.
    std::vector<uint8_t> tim(56 + count * recordSize);
    Put32(tim, 0, version);
    Put32(tim, 4, kTimh);
    Put32(tim, 44, count);
    Put32(tim, 56 + (count - 1) * recordSize, fbfId);
    return tim;
}

// An FBF file: id word, master block header naming its device header at
// `deviceOffset` (from the end of the id word), then the device header.
std::vector<uint8_t> Fbf(uint32_t id, uint32_t deviceOffset)
{
    std::vector<uint8_t> fbf(4 + deviceOffset + 1804 + 16, 0xA5);
    Put32(fbf, 0, id);
    Put32(fbf, 4 + 60, deviceOffset);
    // The 7 is neither 0 nor 1, so a switch in either direction shows. For a deviceOffset of 100
    // the word is at 4 + 100 + 68 = 172.
    Put32(fbf, 4 + deviceOffset + 68, 7);
    return fbf;
}

struct Set {
    std::string tim, fbf, other;
};

class SetEraseAll : public testing::Test {
protected:
    Set MakeSet(const std::string& prefix, uint32_t fbfId, uint32_t version = 0x30400, size_t recordSize = 96)
    {
        Set s{dir / (prefix + "tim.bin"), dir / (prefix + "fbf.bin"), dir / (prefix + "other.bin")};
        it::WriteFile(s.tim, Tim(version, 5, recordSize, fbfId));
        it::WriteFile(s.other, Fbf(0x11111111, 100));
        it::WriteFile(s.fbf, Fbf(fbfId, 100));
        auto set = std::make_unique<FbfSet>();
        // The FBF file comes last, behind a file with another id, so taking the first file after
        // the TIM instead of the one whose id the TIM names would change the wrong file.
        set->Files = {s.tim, s.other, s.fbf};
        param.FbfSets.push_back(std::move(set));
        return s;
    }
    it::TempDir dir;
    InstanceParam param;
};

TEST_F(SetEraseAll, SwitchesTheWordInEachSetsFbfFileAndTheCommandBit)
{
    const Set a = MakeSet("a", 0x46424644);
    const Set b = MakeSet("b", 0x46424645);
    const std::vector<uint8_t> otherBefore = it::ReadFile(a.other);
    ASSERT_TRUE(param.SetEraseAll(true));
    for (const Set& s : {a, b}) {
        const std::vector<uint8_t> fbf = it::ReadFile(s.fbf);
        EXPECT_EQ(Get32(fbf, 4 + 100 + 68), 1u);
        EXPECT_EQ(fbf[4 + 100 + 67], 0xA5);  // nothing else changed
        EXPECT_EQ(fbf[4 + 100 + 72], 0xA5);
    }
    EXPECT_EQ(it::ReadFile(a.other), otherBefore);
    EXPECT_TRUE(param.IsEraseAll());
    ASSERT_TRUE(param.SetEraseAll(false));
    EXPECT_EQ(Get32(it::ReadFile(a.fbf), 4 + 100 + 68), 0u);
    EXPECT_EQ(Get32(it::ReadFile(b.fbf), 4 + 100 + 68), 0u);
    EXPECT_FALSE(param.IsEraseAll());
}

TEST_F(SetEraseAll, SetWithoutTimIsLeftAlone)
{
    it::WriteFile(dir / "f.bin", Fbf(0x46424644, 100));
    auto set = std::make_unique<FbfSet>();
    set->Files = {dir / "f.bin"};
    param.FbfSets.push_back(std::move(set));
    // A nonzero start value reveals a Command that was cleared or changed although no file was
    // switched.
    param.Command = 0x04;
    const std::vector<uint8_t> before = it::ReadFile(dir / "f.bin");
    EXPECT_TRUE(param.SetEraseAll(true));
    EXPECT_EQ(it::ReadFile(dir / "f.bin"), before);
    EXPECT_EQ(param.Command, 0x04u);
}

TEST_F(SetEraseAll, Failures)
{
    MakeSet("v", 0x46424644, 0x30600, 96);
    std::string out = toolapi_test::CapturedStdout([&] { EXPECT_FALSE(param.SetEraseAll(true)); });
    EXPECT_NE(out.find("Tim version errro.0x30600\n"), std::string::npos) << out;

    // The set with the refused version has to go, or its error could come up again in place of the
    // open failure.
    param.FbfSets.clear();
    auto set = std::make_unique<FbfSet>();
    set->Files = {dir / "missing.bin"};
    param.FbfSets.push_back(std::move(set));
    out = toolapi_test::CapturedStdout([&] { EXPECT_FALSE(param.SetEraseAll(true)); });
    EXPECT_NE(out.find("Open file failed:" + dir / "missing.bin"), std::string::npos) << out;
}

}  // namespace set_erase_all_test
