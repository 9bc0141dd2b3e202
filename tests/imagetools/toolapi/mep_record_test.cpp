/*
 * Checks the binary form of a MEPRecord and the file it is written to. DefaultBytes spells out the
 * bytes of the default record, and each table case changes one default record and patches only the
 * bytes that should differ, so a field that spills into a neighbour is caught. Texts that do not
 * fit must make Build throw. The file test covers WriteFile: permissions, replacing files and
 * links, and what remains after a failure.
 */
#include "imagetools/toolapi/mep_record.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <map>

#include "imagetools/base/zmrbhd_exception.h"
#include "support/test_support.h"
#include "toolapi_fixture.h"

namespace mep_record_test {

using Bytes = std::vector<uint8_t>;

MEPRecord Defaults()
{
    return toolapi_test::MepDefaults();
}

// The defaults' bytes, laid out by offset: three network entries
// FF 00 FF 00 FF 00 00 00, subset/provider/corporate FF, eight SIM/USIM
// bytes F9 FF..., masks 00 and E0, the trial limit five times.
Bytes DefaultBytes()
{
    Bytes b(166, 0);
    // Fills the low byte of three two-byte cells per eight-byte entry: offsets 0, 2, 4, then 8,
    // 10, 12, then 16, 18, 20. Cells are stored low byte first, so a country code of "460" is 60
    // 04.
    for (size_t entry = 0; entry < 3; ++entry)
        for (size_t k = 0; k < 3; ++k)
            b[entry * 8 + 2 * k] = 0xFF;
    b[24] = b[25] = b[26] = 0xFF;
    // Byte 27 counts the SIM/USIM bytes in use, and the eight bytes after it hold the digits.
    b[27] = 8;
    b[28] = 0xF9;
    for (size_t i = 29; i < 36; ++i)
        b[i] = 0xFF;
    b[37] = 0xE0;
    for (size_t i = 140; i < 145; ++i)
        b[i] = 0x0A;
    return b;
}

TEST(MepRecord, FieldsFromTexts)
{
    struct Case {
        const char* name;
        std::function<void(MEPRecord&)> change;
        std::map<size_t, Bytes> bytes;  // offset -> the bytes that differ from the defaults
        // The expected length; the old layout is four bytes shorter because it stores the trial
        // limit once instead of five times.
        size_t size = 166;
    };
    // In the SIM cases the first digit sits in the high half of the first byte above a 9, and the
    // rest follow in pairs with halves swapped: "12" gives 19 02, and 15 digits fill all eight
    // bytes. The count is 1 plus half the digits, rounded down, so an empty text still counts 1. A
    // network code of exactly three characters also sets byte 6 of its entry to 1.
    const Case cases[] = {
        {"defaults", [](MEPRecord&) {}, {}},
        {"sim digits", [](MEPRecord& r) { r.SimUsimText = "001010123456789"; },
         {{27, {8, 0x09, 0x10, 0x10, 0x10, 0x32, 0x54, 0x76, 0x98}}}},
        {"sim empty", [](MEPRecord& r) { r.SimUsimText.clear(); }, {{27, {1, 0x09, 0, 0, 0, 0, 0, 0, 0}}}},
        {"sim odd", [](MEPRecord& r) { r.SimUsimText = "12"; }, {{27, {2, 0x19, 0x02, 0, 0, 0, 0, 0, 0}}}},
        {"network code of three", [](MEPRecord& r) { r.Networks[0].NetworkCode = "001"; }, {{2, {0x01, 0x00}}, {6, {1}}}},
        {"network code of two", [](MEPRecord& r) { r.Networks[1].NetworkCode = "01"; }, {{10, {0x01, 0x00}}}},
        {"network code of one", [](MEPRecord& r) { r.Networks[2].NetworkCode = "1"; }, {{18, {0x01, 0x00}}}},
        {"country code read as hex", [](MEPRecord& r) { r.Networks[2].CountryCode = "460"; }, {{16, {0x60, 0x04}}}},
        {"long cell cut to four", [](MEPRecord& r) { r.Networks[0].CountryCode = "12345"; }, {{0, {0x34, 0x12}}}},
        {"access technology", [](MEPRecord& r) { r.Networks[1].AccessTechnology = "abcd"; }, {{12, {0xCD, 0xAB}}}},
        {"network code of three long", [](MEPRecord& r) { r.Networks[1].NetworkCode = "12345"; },
         {{10, {0x34, 0x12}}}},
        {"subset padded with F", [](MEPRecord& r) { r.NetworkSubsetText = "12"; }, {}},
        {"subset high byte", [](MEPRecord& r) { r.NetworkSubsetText = "1234"; }, {{24, {0x12}}}},
        {"provider and corporate low byte",
         [](MEPRecord& r) {
             // Only the last two hex digits reach the record: 78 from the first text and 01 from
             // the second.
             r.ServiceProviderText = "12345678";
             r.CorporateText = "ABCDEF01";
         },
         {{25, {0x78, 0x01}}}},
        {"all enabled and locked",
         [](MEPRecord& r) {
             r.Enabled.fill(true);
             r.Locked.fill(true);
         },
         {{36, {0x1F, 0xFF}}}},
        {"locked but disabled", [](MEPRecord& r) { r.Locked[MEPRecord::Corporate] = true; }, {{36, {0x10}}}},
        {"category bits",
         [](MEPRecord& r) {
             // Byte 36 holds the locked bits and byte 37 the enabled bits on top of a fixed E0.
             // Network and NetworkSubset locked give 06; SimUsim and ServiceProvider enabled give
             // E0 + 09 = E9.
             r.Enabled[MEPRecord::SimUsim] = true;
             r.Enabled[MEPRecord::ServiceProvider] = true;
             r.Locked[MEPRecord::Network] = true;
             r.Locked[MEPRecord::NetworkSubset] = true;
         },
         {{36, {0x06, 0xE9}}}},
        {"passwords",
         [](MEPRecord& r) {
             // A password slot is 17 bytes: 16 characters padded with zeros, then the length. The
             // slots checked here start at 38, 106 and 123, so the patch at 122 begins with the
             // length of the one-character password "1".
             r.Passwords[MEPRecord::Network] = "0123456789abcdef";
             r.Passwords[MEPRecord::SimUsim] = "1";
             r.Passwords[MEPRecord::kUnblockPassword] = "9876";
         },
         {{38, {'0', '1', '2', '3', '4', '5', '6', '7', '8', '9', 'a', 'b', 'c', 'd', 'e', 'f', 16}},
          {106, {'1'}},
          {122, {1, '9', '8', '7', '6'}},
          {139, {4}}}},
        {"trial limit", [](MEPRecord& r) { r.TrialLimit = 255; }, {{140, {255, 255, 255, 255, 255}}}},
        {"old layout",
         [](MEPRecord& r) {
             r.OldLayout = true;
             r.TrialLimit = 3;
         },
         {{140, {3, 0, 0, 0, 0}}},
         162},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MEPRecord record = Defaults();
        c.change(record);
        Bytes expected = DefaultBytes();
        // The patches go onto the full 166 bytes first and the size is cut afterwards, so offsets
        // mean the same in both layouts.
        for (const auto& [offset, bytes] : c.bytes)
            std::copy(bytes.begin(), bytes.end(), expected.begin() + static_cast<ptrdiff_t>(offset));
        expected.resize(c.size);
        EXPECT_EQ(record.Build(), expected);
    }
}

TEST(MepRecord, RefusesPasswordsAndSimTextsTheFieldsCannotHold)
{
    // Each text is just past a limit: 17 characters for a 16-character password, a character
    // outside ASCII, and 16 digits where 15 fill the SIM field.
    const std::function<void(MEPRecord&)> refused[] = {
        [](MEPRecord& r) { r.Passwords[MEPRecord::Network] = std::string(17, 'a'); },
        [](MEPRecord& r) { r.Passwords[MEPRecord::kUnblockPassword] = "p\xC3\xA4ss"; },  // UTF-8 "ä"
        [](MEPRecord& r) { r.SimUsimText = std::string(16, '1'); },
    };
    for (const auto& change : refused) {
        MEPRecord record = Defaults();
        change(record);
        EXPECT_THROW(record.Build(), CZMRBHDexception);
    }
    EXPECT_TRUE(MEPRecord::IsValidPassword(std::string(16, '~')));
    EXPECT_FALSE(MEPRecord::IsValidPassword("\x80"));
}

TEST(MepRecord, FileIsOwnerOnlyAndAFailedWriteLeavesNothing)
{
    it::TempDir dir;
    const MEPRecord record = Defaults();
    record.WriteFile(dir / "mep.bin");
    EXPECT_EQ(it::ReadFile(dir / "mep.bin"), DefaultBytes());
    struct stat st {};
    ASSERT_EQ(stat((dir / "mep.bin").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // Over a file others may read, and through a link, the passwords stay
    // owner-only.
    chmod((dir / "mep.bin").c_str(), 0644);
    record.WriteFile(dir / "mep.bin");
    ASSERT_EQ(stat((dir / "mep.bin").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    it::WriteText(dir / "other.bin", "x");
    chmod((dir / "other.bin").c_str(), 0666);
    std::filesystem::create_symlink(dir / "other.bin", dir / "link.bin");
    record.WriteFile(dir / "link.bin");
    // lstat looks at the name itself and not at a link's target, so a regular file here shows that
    // the link was replaced rather than followed.
    ASSERT_EQ(lstat((dir / "link.bin").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    std::filesystem::remove(dir / "link.bin");
    std::filesystem::remove(dir / "other.bin");

    MEPRecord bad = Defaults();
    // One character too many makes the write fail, and the good file already under that name must
    // keep its old bytes.
    bad.Passwords[0] = std::string(17, 'x');
    EXPECT_THROW(bad.WriteFile(dir / "mep.bin"), CZMRBHDexception);
    EXPECT_EQ(it::ReadFile(dir / "mep.bin"), DefaultBytes());
    EXPECT_THROW(record.WriteFile(dir / "none/mep.bin"), CZMRBHDexception);
    // With link.bin and other.bin removed, mep.bin must be the sole entry, so a failed write may
    // leave no partial file beside it.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
}

}  // namespace mep_record_test
