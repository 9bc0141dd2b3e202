// Over-the-air packages: image pieces for a split size, the whole-image
// package checked entry by entry with Debian's bspatch, the fragment package's
// addresses, and the package limits.
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "imagetools/imgprep/imgprep_fixture.h"

namespace fs = std::filesystem;
using imgtest::Capture;
using imgtest::Le32;

namespace image_preparer_ota_test {

// One row of the image list that Blf writes. The tests fill it by position, so the field order
// matters: id, path, address, erase size, enabled, next id. A new field belongs at the end.
struct Image {
    std::string id;
    std::string path;
    uint64_t address = 0;
    uint32_t erase = 0x100000;
    bool enable = true;
    std::string next = "0xFFFFFFFF";
    std::string type = "RAW";
};

// Writes a four-character id as the hex word a BLF uses, first character in the highest byte:
// "ROOT" becomes 0x524F4F54. The id needs at least four ASCII characters.
std::string IdTag(const std::string& id)
{
    char text[16];
    snprintf(text, sizeof text, "0x%02X%02X%02X%02X", id[0], id[1], id[2], id[3]);
    return text;
}

// An untrusted eMMC BLF with byte addresses listing `images`.
std::string Blf(const std::vector<Image>& images, const std::string& processor = "VESTAMU",
                const std::string& flashLines = "")
{
    std::string text = "[BLF_Version]\nBlf_Version_Number = V2.0.0\n\n[TIM_Configuration]\n";
    text += "Number_of_Images = " + std::to_string(images.size()) + "\n";
    text += "Trusted = 0\nVersion = 0x00030400\nIssue_Date = 0x20261217\nOEM_UniqueID = 0x0000CAFE\n";
    text += "Processor_Type = " + processor + "\nBoot_Flash_Signature = 0x454D4D43\n\n";
    // Extra lines land inside the flash section, which is how tests set Max_OTA_Image_Size and
    // OTA_Image_Split_Size.
    text += "[Flash_Properties]\nFlash_Family = eMMC\nFlash_Block_Size = 0x80000\n" + flashLines + "\n";
    text += "[Flash_Options]\nErase_All_Flash = 0\nReset_BBT = 0\n\n[Image_List]\n";
    char line[512];
    for (size_t i = 0; i < images.size(); ++i) {
        const Image& m = images[i];
        // BLF keys number the images from 1, while the vector starts at 0. Disabled images keep
        // their number and count towards Number_of_Images.
        const auto n = static_cast<int>(i + 1);
        // One image's lines, path included, have to fit in 511 characters, because snprintf cuts
        // off the rest.
        snprintf(line, sizeof line,
                 "%d_Image_Enable = %d\n%d_Image_Tim_Included = 0\n%d_Image_Image_ID = %s\n%d_Image_ID_Name = %s\n"
                 "%d_Image_Next_Image_ID = %s\n%d_Image_Path = %s\n%d_Image_Flash_Entry_Address = 0x%llX\n"
                 "%d_Image_Load_Address = 0x01000000\n%d_Image_Type = %s\n%d_Image_Erase_Size = 0x%X\n"
                 "%d_Image_Partition_Number = 1\n",
                 n, m.enable ? 1 : 0, n, n, IdTag(m.id).c_str(), n, m.id.c_str(), n, m.next.c_str(), n,
                 m.path.c_str(), n, static_cast<unsigned long long>(m.address), n, n, m.type.c_str(), n, m.erase, n);
        text += line;
    }
    return text;
}

// The same word as IdTag, as a number to compare with an entry's id. Each character goes through
// uint8_t first so that it cannot be sign-extended into the higher bytes.
uint32_t IdWord(const std::string& id)
{
    return uint32_t(uint8_t(id[0])) << 24 | uint32_t(uint8_t(id[1])) << 16 | uint32_t(uint8_t(id[2])) << 8 |
           uint8_t(id[3]);
}

// One image entry of an FBF file, read with the header layout of the format
// (76-byte master header, 244-byte device header, 52-byte entries).
struct FbfEntry {
    uint32_t id = 0;
    uint32_t erase = 0;
    // Position of the data, counted in sectors from the start of the file.
    uint32_t firstSector = 0;
    // Length in bytes, after padding to whole words.
    uint32_t length = 0;
    uint32_t flashStart = 0;
    // The meaning depends on the package. In a whole-image package it is the second flash address
    // of an image listed twice, or 0xFFFFFFFF. In a fragment package it is the address of the old
    // fragment that the patch starts from, or 0 if there is none.
    uint32_t patch = 0;
};

// A package as read back from disk, so that the tests judge the written bytes and not the engine's
// own view of them.
struct Fbf {
    std::vector<uint8_t> bytes;
    uint32_t sector = 0;
    std::map<uint32_t, FbfEntry> entries;  // by flash start address

    std::vector<uint8_t> Data(const FbfEntry& e) const
    {
        // Widened before multiplying, so a large sector number cannot wrap at 32 bits.
        const size_t from = size_t{e.firstSector} * sector;
        // An entry that reaches past the end of the file gives an empty vector, so the comparison
        // in the test fails instead of reading outside the buffer.
        if (from + e.length > bytes.size())
            return {};
        return {bytes.begin() + static_cast<long>(from), bytes.begin() + static_cast<long>(from + e.length)};
    }
};

Fbf ReadFbf(const std::string& path)
{
    Fbf fbf;
    fbf.bytes = it::ReadFile(path);
    const auto& b = fbf.bytes;
    EXPECT_GE(b.size(), 4096u) << path;
    // EXPECT_GE records a failure but carries on, so a short file has to leave here before the
    // fixed offsets below are read.
    if (b.size() < 4096)
        return fbf;
    EXPECT_EQ(std::string(b.begin(), b.begin() + 12), std::string("Velkora_FBF\0", 12));
    EXPECT_EQ(b[32] | b[33] << 8, 11);
    // A 16-bit little-endian value: the bytes 00 20 give 8192.
    fbf.sector = b[34] | b[35] << 8;
    EXPECT_EQ(Le32(b, 52), 1u) << "one device";
    // The word at 60 is the offset of the device header. The last word of that header, at 240,
    // counts the entries, and the entries begin right behind it at 244.
    const uint32_t device = Le32(b, 60);
    const uint32_t count = Le32(b, device + 240);
    for (uint32_t j = 0; j < count; ++j) {
        const size_t at = device + 244 + 52 * j;
        // The offsets follow the order of the FbfEntry fields, so reordering the struct would mix
        // up the values.
        FbfEntry e{Le32(b, at), Le32(b, at + 12), Le32(b, at + 20), Le32(b, at + 24), Le32(b, at + 28), Le32(b, at + 32)};
        // Checked before storing, because the map would silently replace the earlier entry.
        EXPECT_EQ(fbf.entries.count(e.flashStart), 0u) << "two entries at one address";
        fbf.entries[e.flashStart] = e;
    }
    return fbf;
}

// The bytes of a file as an FBF entry carries them: padded with 0xFF to a
// multiple of 4.
std::vector<uint8_t> AsEntry(std::vector<uint8_t> bytes)
{
    // Rounds up to whole words: 1 byte becomes (1 + 3) / 4 * 4 = 4, and 120 stays 120.
    bytes.resize((bytes.size() + 3) / 4 * 4, 0xFF);
    return bytes;
}

// Drives the web upgrade call in both of its forms. A test calls WriteBlf first, since Whole and
// Fragments pass on the BLF path it stores, and both forms leave their result at Package().
class OtaTest : public imgtest::EngineTest {
protected:
    std::string Folder(const std::string& name)
    {
        const std::string folder = boards / name;
        fs::create_directories(folder);
        return folder;
    }
    std::string WriteBlf(const std::string& text)
    {
        blf = boards / "ota.blf";
        it::WriteText(blf, text);
        return blf;
    }
    // Both pipelines write to this one path, so a test that expects no package has to remove an
    // earlier one first.
    std::string Package() const { return program / "fbf.bin"; }

    // The whole-image pipeline; the text it printed, and what it threw in
    // `thrown` (empty when nothing).
    std::string Whole(bool& ok, std::string* thrown, const std::string& oldFolder = {},
                      const std::string& newFolder = {}, const std::string& split = {})
    {
        // If the pipeline throws, the assignment inside the lambda never happens, so this value is
        // what the test sees.
        ok = false;
        // Without a fragment size the call builds whole images. Empty folders mean that nothing is
        // compared with an older version and the images are packed as they are.
        return Capture([&] { ok = engine->DoPlateforgefileforWebUpgrade(blf, split, oldFolder, newFolder); }, thrown);
    }
    std::string Fragments(bool& ok, std::string* thrown, const std::string& oldFolder, const std::string& newFolder,
                          int fragmentSize, bool nearSearch = false)
    {
        ok = false;
        return Capture(
            [&] {
                // The fragment size is what selects the fragment package. The split size stays
                // empty.
                ok = engine->DoPlateforgefileforWebUpgrade(blf, {}, oldFolder, newFolder, fragmentSize, 0,
                                                           nearSearch);
            },
            thrown);
    }
};

// ---- Image pieces -----------------------------------------------------------

TEST_F(OtaTest, PiecesCarryTheirAddressesSizesAndEraseSizes)
{
    struct Case {
        uint32_t erase;
        std::vector<uint32_t> pieceErase;
    };
    // With 0x300000 to erase, the two full pieces take 0x100000 each and leave 0x100000 for the
    // last. With 0, the full pieces still erase their own size and the last one gets 0.
    for (const Case& c : {Case{0x300000, {0x100000, 0x100000, 0x100000}}, Case{0, {0x100000, 0x100000, 0}}}) {
        SCOPED_TRACE(c.erase);
        const std::string images = Folder("img");
        // 0x250000 bytes make two pieces of 0x100000 and a rest of 0x50000.
        const auto data = it::RandomBytes(0x250000, 7);
        it::WriteFile(images + "/sys.img", data);
        it::WriteFile(images + "/small.bin", it::RandomBytes(0x100000, 8));
        it::WriteFile(images + "/off.bin", it::RandomBytes(16, 9));
        WriteBlf(Blf({{"SYSI", images + "/sys.img", 0x1000, c.erase},
                      {"SMAL", images + "/small.bin", 0x400000},
                      {"OFFI", images + "/off.bin", 0x600000, 0x1000, false}}));
        ASSERT_TRUE(Process(blf));
        ASSERT_TRUE(engine->SplitImagesForOta(0x100000));

        const ImageList& list = engine->m_TimDescriptor.GetImageList();
        ASSERT_EQ(list.size(), 4u) << "three pieces, the image of exactly the piece size, no disabled image";
        // Each address is the image's 0x1000 plus the bytes before the piece, written with ten hex
        // digits.
        const char* addresses[] = {"0x0000001000", "0x0000101000", "0x0000201000"};
        const uint32_t sizes[] = {0x100000, 0x100000, 0x50000};
        std::vector<uint8_t> joined;
        for (int n = 0; n < 3; ++n) {
            const CImageDescription& piece = *list[static_cast<size_t>(n)];
            EXPECT_EQ(piece.GetImageFilePath(), engine->m_TempFolder + "/" + std::to_string(n + 1) + "_sys.img");
            EXPECT_EQ(piece.GetTimFlashEntryAddress(), addresses[n]);
            EXPECT_EQ(piece.GetImageSize(), sizes[n]);
            EXPECT_EQ(piece.GetImageEraseSize(), c.pieceErase[static_cast<size_t>(n)]);
            EXPECT_EQ(piece.GetImageId(), "SYSI");
            const auto bytes = it::ReadFile(piece.GetImageFilePath());
            joined.insert(joined.end(), bytes.begin(), bytes.end());
        }
        // Joining the pieces in list order has to give back the source, which rules out lost,
        // repeated and swapped bytes.
        EXPECT_EQ(joined, data);
        // An image no longer than one piece is not copied to the temp folder and keeps its own
        // path.
        EXPECT_EQ(list[3]->GetImageFilePath(), images + "/small.bin");
    }
}

// Piece names are built from the file name, so both images would want 1_fs.img and 2_fs.img in the
// same temp folder. Each file has 0x3000 bytes and is cut at 0x2000, so the second image owns
// entries 2 and 3.
TEST_F(OtaTest, PiecesOfTwoImagesOfOneFileNameKeepTheirOwnBytes)
{
    const std::string a = Folder("a");
    const std::string b = Folder("b");
    it::WriteFile(a + "/fs.img", it::RandomBytes(0x3000, 1));
    it::WriteFile(b + "/fs.img", it::RandomBytes(0x3000, 2));
    WriteBlf(Blf({{"FSA1", a + "/fs.img", 0x100000}, {"FSB1", b + "/fs.img", 0x200000}}));
    ASSERT_TRUE(Process(blf));
    ASSERT_TRUE(engine->SplitImagesForOta(0x2000));
    const ImageList& list = engine->m_TimDescriptor.GetImageList();
    ASSERT_EQ(list.size(), 4u);
    std::vector<uint8_t> second;
    for (size_t i = 2; i < 4; ++i) {
        const auto part = it::ReadFile(list[i]->GetImageFilePath());
        second.insert(second.end(), part.begin(), part.end());
    }
    EXPECT_EQ(second, it::ReadFile(b + "/fs.img"));
}

TEST_F(OtaTest, FailedSplitLeavesTheListAndNoPieces)
{
    const std::string images = Folder("img");
    it::WriteFile(images + "/one.bin", it::RandomBytes(0x3000, 1));
    it::WriteFile(images + "/two.bin", it::RandomBytes(0x10, 2));
    WriteBlf(Blf({{"ONE1", images + "/one.bin", 0x100000}, {"TWO1", images + "/two.bin", 0x200000}}));
    ASSERT_TRUE(Process(blf));
    // Removed only after Process, so the BLF is accepted and the failure happens in the split.
    fs::remove(images + "/two.bin");
    bool ok = true;
    // The first image is cut before the second turns out to be missing. The split therefore has to
    // undo finished work: the list keeps its two original images and the first piece is gone.
    const std::string out = Capture([&] { ok = engine->SplitImagesForOta(0x1000); });
    EXPECT_FALSE(ok);
    EXPECT_NE(out.find("Error: Can't open  " + images + "/two.bin file!"), std::string::npos) << out;
    const ImageList& list = engine->m_TimDescriptor.GetImageList();
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0]->GetImageFilePath(), images + "/one.bin");
    EXPECT_FALSE(fs::exists(engine->m_TempFolder + "/1_one.bin"));

    // A piece size of 0 is refused instead of cutting empty pieces forever.
    Capture([&] { ok = engine->SplitImagesForOta(0); });
    EXPECT_FALSE(ok);
}

// ---- Whole-image package ----------------------------------------------------

TEST_F(OtaTest, WholeImagePatchesRebuildEachNewImageWithBspatch)
{
    ASSERT_TRUE(it::RequireProgram("bspatch"));
    const std::string oldFolder = Folder("old");
    const std::string newFolder = Folder("new");
    std::map<uint32_t, std::string> names = {{0x100000, "/kernel.bin"}, {0x200000, "/rootfs.img"}};
    uint32_t seed = 1;
    for (const auto& [address, name] : names) {
        // The seed changes both the contents and the length, 0x3000 + 100 and 0x3000 + 200 bytes,
        // so a patch applied to the wrong image cannot pass.
        auto old = it::RandomBytes(0x3000 + seed * 100, seed);
        auto changed = old;
        // Scattered single-byte changes and 300 appended bytes make the patch carry both
        // differences against the old data and entirely new data.
        for (size_t i = 0; i < changed.size(); i += 0x500)
            changed[i] ^= 0x5A;
        changed.insert(changed.end(), 300, 0x11);
        it::WriteFile(oldFolder + name, old);
        it::WriteFile(newFolder + name, changed);
        ++seed;
    }
    // The kernel is listed twice: one entry, patched at the second address.
    WriteBlf(Blf({{"KERN", newFolder + "/kernel.bin", 0x100000},
                  {"ROOT", newFolder + "/rootfs.img", 0x200000},
                  {"KERN", newFolder + "/kernel.bin", 0x900000}}));
    bool ok = false;
    std::string thrown;
    const std::string out = Whole(ok, &thrown, oldFolder, newFolder);
    ASSERT_TRUE(ok) << thrown << out;

    const Fbf fbf = ReadFbf(Package());
    // Whole-image packages use sectors of 8192 bytes, while the fragment package below uses 4096.
    EXPECT_EQ(fbf.sector, 8192u);
    ASSERT_EQ(fbf.entries.size(), 2u);
    // The second listing of the kernel adds no entry of its own; its address moves into the patch
    // field of the first.
    EXPECT_EQ(fbf.entries.at(0x100000).patch, 0x900000u);
    EXPECT_EQ(fbf.entries.at(0x200000).patch, 0xFFFFFFFFu);
    for (const auto& [address, name] : names) {
        SCOPED_TRACE(name);
        auto patch = fbf.Data(fbf.entries.at(address));
        // The device's header is 40 bytes long, 8 more than the standard one, so the bytes removed
        // below have to be there.
        ASSERT_GT(patch.size(), 40u);
        EXPECT_EQ(std::string(patch.begin(), patch.begin() + 8), "BSDIFF40");
        // The patches stay in "patchfolder" under the new folder, and the entry holds the same
        // file padded to whole words.
        EXPECT_EQ(patch, AsEntry(it::ReadFile(newFolder + "/patchfolder" + name)));
        // The device's header has the old size after the new size; the
        // standard header ends before it.
        patch.erase(patch.begin() + 32, patch.begin() + 40);
        const std::string stripped = boards / "stripped.patch";
        const std::string rebuilt = boards / "rebuilt.bin";
        it::WriteFile(stripped, patch);
        // bspatch takes the old file, the output and the patch, in that order. Using an
        // independent program shows that the patch really is in the known format, not merely
        // readable by the code that wrote it.
        const it::RunResult run = it::Run({"bspatch", oldFolder + name, rebuilt, stripped});
        ASSERT_EQ(run.exitCode, 0) << run.err;
        EXPECT_EQ(it::ReadFile(rebuilt), it::ReadFile(newFolder + name));
    }
}

// The limit is tested on both sides: 30 images are packed, and one more is refused with no package
// left behind.
TEST_F(OtaTest, WholeImagePackageHoldsThirtyImages)
{
    const std::string images = Folder("img");
    std::vector<Image> list;
    for (int i = 0; i < 31; ++i) {
        char id[16];
        snprintf(id, sizeof id, "IM%02d", i);
        const std::string path = images + "/" + id + ".bin";
        it::WriteFile(path, it::RandomBytes(100, static_cast<uint32_t>(i)));
        // The images lie 0x100000 apart, so every entry has its own address, and the third one,
        // IM02, is at 0x300000.
        list.push_back({id, path, 0x100000u * static_cast<uint32_t>(i + 1)});
    }
    for (size_t count : {size_t{30}, size_t{31}}) {
        SCOPED_TRACE(count);
        // The package of the 30-image round would otherwise still be there when the next round
        // checks that none exists.
        fs::remove(Package());
        WriteBlf(Blf(std::vector<Image>(list.begin(), list.begin() + static_cast<long>(count))));
        bool ok = false;
        const std::string out = Whole(ok, nullptr);
        if (count == 30) {
            ASSERT_TRUE(ok) << out;
            const Fbf fbf = ReadFbf(Package());
            ASSERT_EQ(fbf.entries.size(), 30u);
            // Without folders the images themselves are packed.
            EXPECT_EQ(fbf.Data(fbf.entries.at(0x300000)), AsEntry(it::ReadFile(images + "/IM02.bin")));
        } else {
            EXPECT_FALSE(ok);
            EXPECT_NE(out.find("\n\nError:Splite size is too small or total images size is too large.\n\n"),
                      std::string::npos)
                << out;
            EXPECT_FALSE(fs::exists(Package()));
        }
    }
}

// The limit is inclusive: a package of 16384 bytes passes at 16384 and is refused at 16383.
TEST_F(OtaTest, PackageAboveTheSizeLimitIsDeleted)
{
    const std::string images = Folder("img");
    it::WriteFile(images + "/app.bin", it::RandomBytes(100, 3));
    // Header block and one padded data sector of 8192 bytes each.
    const uint32_t packageSize = 2 * 8192;
    for (uint32_t limit : {packageSize, packageSize - 1}) {
        SCOPED_TRACE(limit);
        // A file already at the target path must not survive a refusal, or it could be taken for
        // the new package.
        it::WriteText(Package(), "an older package");
        char line[64];
        snprintf(line, sizeof line, "Max_OTA_Image_Size = 0x%X\n", limit);
        WriteBlf(Blf({{"APPI", images + "/app.bin", 0x100000}}, "VESTAMU", line));
        bool ok = false;
        const std::string out = Whole(ok, nullptr);
        if (limit == packageSize) {
            EXPECT_TRUE(ok) << out;
            EXPECT_EQ(fs::file_size(Package()), packageSize);
        } else {
            EXPECT_FALSE(ok);
            // The buffer can be reused because its first text was already copied into the BLF.
            snprintf(line, sizeof line, "OTA image size is too larger and Max_OTA_Image_Size is 0x%x!\n\n", limit);
            EXPECT_NE(out.find(line), std::string::npos) << out;
            EXPECT_FALSE(fs::exists(Package()));
        }
    }
}

TEST_F(OtaTest, SplitSizeCutsImagesAndAFailedSplitFailsThePackage)
{
    const std::string images = Folder("img");
    it::WriteFile(images + "/big.bin", it::RandomBytes(0x2800, 4));
    // This processor honours the caller's split size, unlike the default one used further down.
    WriteBlf(Blf({{"BIGI", images + "/big.bin", 0x100000, 0x3000}}, "VESTAN"));
    bool ok = false;
    std::string out = Whole(ok, nullptr, {}, {}, "0x1000");
    ASSERT_TRUE(ok) << out;
    const Fbf fbf = ReadFbf(Package());
    ASSERT_EQ(fbf.entries.size(), 3u);
    const auto data = it::ReadFile(images + "/big.bin");
    // 0x2800 bytes cut at 0x1000 leave 0x800 for the third piece. The erase size of 0x3000 is
    // shared out as 0x1000 for each piece, so the last one erases more than it writes.
    const uint32_t lengths[] = {0x1000, 0x1000, 0x800};
    const uint32_t erases[] = {0x1000, 0x1000, 0x1000};
    for (uint32_t n = 0; n < 3; ++n) {
        const FbfEntry& e = fbf.entries.at(0x100000 + n * 0x1000);
        EXPECT_EQ(e.length, lengths[n]);
        EXPECT_EQ(e.erase, erases[n]);
        // No padding is needed in this comparison, since every length is already a multiple of 4.
        EXPECT_EQ(fbf.Data(e), std::vector<uint8_t>(data.begin() + n * 0x1000, data.begin() + n * 0x1000 + e.length));
    }

    // Platforms without a split size ignore the caller's.
    WriteBlf(Blf({{"BIGI", images + "/big.bin", 0x100000, 0x3000}}));
    out = Whole(ok, nullptr, {}, {}, "0x1000");
    ASSERT_TRUE(ok) << out;
    EXPECT_EQ(ReadFbf(Package()).entries.size(), 1u);

    // A package from the run above would make the exists check fail for the wrong reason.
    fs::remove(Package());
    WriteBlf(Blf({{"BIGI", images + "/big.bin", 0x100000, 0x3000}}, "VESTAN"));
    out = Whole(ok, nullptr, {}, {}, "0");
    EXPECT_FALSE(ok) << "the unsplit image must not be packed";
    EXPECT_FALSE(fs::exists(Package()));
}

TEST_F(OtaTest, Platform15CompressesLzmaImagesAndCutsThemByTheBlfSplitSize)
{
    ASSERT_TRUE(it::RequireProgram("xz"));
    const std::string images = Folder("img");
    // Random bytes do not shrink: the compressed root file system is a few
    // pieces long.
    const auto rootfs = it::RandomBytes(0x1000, 31);
    // 0x600 bytes are one full piece of 0x400 and a rest of 0x200.
    const auto app = it::RandomBytes(0x600, 32);
    it::WriteFile(images + "/rootfs.img", rootfs);
    it::WriteFile(images + "/app.bin", app);
    Image root{"ROOT", images + "/rootfs.img", 0x100000};
    // The type is the last field of Image, so setting it by name avoids spelling out every default
    // before it.
    root.type = "RAW_LZMA";
    WriteBlf(Blf({root, {"APPI", images + "/app.bin", 0x200000}}, "VESTAT", "OTA_Image_Split_Size = 0x400\n"));
    bool ok = false;
    std::string thrown;
    // The caller's split size is not this platform's.
    const std::string out = Whole(ok, &thrown, {}, {}, "0x100");
    ASSERT_TRUE(ok) << thrown << out;

    const Fbf fbf = ReadFbf(Package());
    std::vector<uint8_t> joined;
    uint32_t address = 0x100000;
    // Walks the pieces by address until one is missing. Afterwards the address lies one step
    // behind the last piece, and the entry count below relies on that.
    for (; fbf.entries.count(address) != 0; address += 0x400) {
        const FbfEntry& e = fbf.entries.at(address);
        EXPECT_EQ(e.id, IdWord("ROOT"));
        ASSERT_LE(e.length, 0x400u);
        // Checked before the piece is added: everything joined so far has to be full pieces of
        // 0x400, so a short piece can only be the last.
        EXPECT_EQ(joined.size() % 0x400, 0u) << "only the last piece is shorter";
        const auto piece = fbf.Data(e);
        joined.insert(joined.end(), piece.begin(), piece.end());
    }
    // The result is longer than the 0x1000 input because random data gains nothing from
    // compression and the header comes on top. It also proves that the walk crossed several
    // pieces.
    ASSERT_GT(joined.size(), 0x1000u) << "compressed, then cut: " << out;
    // The classic .lzma header: lc 3, lp 0, pb 2, a 16 MiB dictionary and
    // the image's length.
    EXPECT_EQ(joined[0], 0x5D);
    EXPECT_EQ(Le32(joined, 1), 0x01000000u);
    // The length field has 64 bits with the low word first, so the image's 0x1000 is at offset 5
    // and the high word at offset 9 is 0.
    EXPECT_EQ(Le32(joined, 5), 0x1000u);
    EXPECT_EQ(Le32(joined, 9), 0u);
    // The last piece is padded to whole words; the stream ends before that.
    const it::RunResult xz = it::Run({"xz", "--format=lzma", "--decompress", "--single-stream", "--stdout"},
                                     std::string(joined.begin(), joined.end()));
    ASSERT_EQ(xz.exitCode, 0) << xz.err;
    EXPECT_TRUE(xz.out == std::string(rootfs.begin(), rootfs.end()));

    // A plain image is cut as it is.
    ASSERT_EQ(fbf.entries.size(), (address - 0x100000) / 0x400 + 2);
    // The plain image accounts for the two entries added to the root pieces above: a full one of
    // 0x400 bytes and the remaining 0x200.
    EXPECT_EQ(fbf.Data(fbf.entries.at(0x200000)), std::vector<uint8_t>(app.begin(), app.begin() + 0x400));
    EXPECT_EQ(fbf.Data(fbf.entries.at(0x200400)), std::vector<uint8_t>(app.begin() + 0x400, app.end()));
}

TEST_F(OtaTest, APatchThatCannotBeMadeFailsThePackage)
{
    const std::string oldFolder = Folder("old");
    const std::string newFolder = Folder("new");
    // The kernel can be patched and comes first in the BLF, so one good patch must not be enough
    // to let a package through.
    it::WriteFile(oldFolder + "/kernel.bin", it::RandomBytes(0x800, 41));
    it::WriteFile(newFolder + "/kernel.bin", it::RandomBytes(0x800, 42));
    it::WriteFile(newFolder + "/rootfs.img", it::RandomBytes(0x800, 43));
    // The old root file system exists but cannot be read as a file.
    fs::create_directories(oldFolder + "/rootfs.img");
    WriteBlf(Blf({{"KERN", newFolder + "/kernel.bin", 0x100000}, {"ROOT", newFolder + "/rootfs.img", 0x200000}}));
    bool ok = true;
    std::string thrown;
    const std::string out = Whole(ok, &thrown, oldFolder, newFolder);
    EXPECT_FALSE(ok);
    // This failure is reported by the return value and the printed text, not by an exception.
    EXPECT_EQ(thrown, "");
    EXPECT_NE(out.find(oldFolder + "/rootfs.img"), std::string::npos) << out;
    EXPECT_FALSE(fs::exists(Package()));
    // A patch that failed may not leave a file under its final name.
    EXPECT_FALSE(fs::exists(newFolder + "/patchfolder/rootfs.img"));
}

// ---- Refusals of both pipelines ---------------------------------------------

TEST_F(OtaTest, BootImagesAndMissingImagesAreRefused)
{
    const std::string oldFolder = Folder("old");
    const std::string newFolder = Folder("new");
    // The old folder stays empty, so this image has no older version. The last check of the test
    // uses that.
    it::WriteFile(newFolder + "/app.bin", it::RandomBytes(0x2000, 5));
    it::WriteFile(newFolder + "/boot.bin", it::RandomBytes(0x100, 6));
    // What each pipeline throws for the BLF.
    auto thrownByBoth = [&](const std::string& text) {
        WriteBlf(text);
        // Slot 0 holds what the whole-image form threw, slot 1 the fragment form.
        std::vector<std::string> thrown(2);
        bool ok = true;
        Whole(ok, &thrown[0], oldFolder, newFolder);
        Fragments(ok, &thrown[1], oldFolder, newFolder, 4096);
        return thrown;
    };
    const std::string refused =
        "TIM,OBM and ReliableData can't be upgrate through OTA,please disable these images in blf.";
    for (const char* id : {"TIMH", "OBMI", "RBLI"}) {
        SCOPED_TRACE(id);
        // The app image comes first and its old version is missing, yet the boot image is what
        // gets reported. The check for boot images therefore has to run over the list before the
        // check for files.
        EXPECT_EQ(thrownByBoth(Blf({{"APPI", newFolder + "/app.bin", 0x100000}, {id, newFolder + "/boot.bin", 0x200000}})),
                  std::vector<std::string>(2, refused));
    }
    // The same images disabled are left out; the old app image is missing.
    const std::string missing =
        newFolder + "/app.bin or " + oldFolder + "/app.bin is not exist for Differential Upgrading.\n";
    // With the boot image disabled the first refusal no longer applies, and the missing old file
    // is reported instead.
    EXPECT_EQ(thrownByBoth(Blf({{"APPI", newFolder + "/app.bin", 0x100000},
                                {"TIMH", newFolder + "/boot.bin", 0x0, 0x1000, false}})),
              std::vector<std::string>(2, missing));
}

// Both forms have to notice the link before writing any patch, so the folder it points to stays
// empty and no package appears.
TEST_F(OtaTest, APatchFolderThatIsALinkIsRefused)
{
    // "patchfolder" pointing elsewhere would have the patches written
    // wherever the link leads.
    const std::string oldFolder = Folder("old");
    const std::string newFolder = Folder("new");
    const std::string elsewhere = Folder("elsewhere");
    it::WriteFile(oldFolder + "/app.bin", it::RandomBytes(0x2000, 5));
    it::WriteFile(newFolder + "/app.bin", it::RandomBytes(0x2000, 6));
    fs::create_directory_symlink(elsewhere, newFolder + "/patchfolder");
    WriteBlf(Blf({{"APPI", newFolder + "/app.bin", 0x100000}}));
    const std::string refused = newFolder + "/patchfolder is a link, not a folder for Differential Upgrading.\n";
    bool ok = true;
    std::string thrown;
    Whole(ok, &thrown, oldFolder, newFolder);
    EXPECT_EQ(thrown, refused);
    Fragments(ok, &thrown, oldFolder, newFolder, 4096);
    EXPECT_EQ(thrown, refused);
    EXPECT_TRUE(fs::is_empty(elsewhere));
    EXPECT_FALSE(fs::exists(Package()));
}

// ---- Fragment package -------------------------------------------------------

TEST_F(OtaTest, FragmentEntriesFollowEachOtherFromTheImageAddress)
{
    const std::string oldFolder = Folder("old");
    const std::string newFolder = Folder("new");
    constexpr uint32_t F = 0x1000;
    const auto a = it::RandomBytes(F, 11);
    const auto b = it::RandomBytes(F, 12);
    const auto c = it::RandomBytes(F, 13);
    // The old image is a, b, c. The new one is c, then a with one byte changed, then half a
    // fragment of fresh data, so a match can only be found at another position.
    std::vector<uint8_t> old = a;
    old.insert(old.end(), b.begin(), b.end());
    old.insert(old.end(), c.begin(), c.end());
    // New fragment 1 is old fragment 3; the image is 2.5 fragments long.
    std::vector<uint8_t> fresh = c;
    fresh.insert(fresh.end(), a.begin(), a.end());
    // A single flipped byte in the second new fragment makes it close to old fragment 1 without
    // being equal to it.
    fresh[F + 10] ^= 1;
    const auto tail = it::RandomBytes(F / 2, 14);
    fresh.insert(fresh.end(), tail.begin(), tail.end());
    it::WriteFile(oldFolder + "/modem.bin", old);
    it::WriteFile(newFolder + "/modem.bin", fresh);
    it::WriteFile(oldFolder + "/cfg.bin", it::RandomBytes(100, 15));
    it::WriteFile(newFolder + "/cfg.bin", it::RandomBytes(120, 16));
    // The next id of the modem image is IdTag("CFGI"), so the chain of ids can be followed across
    // the cut image into the second one.
    WriteBlf(Blf({{"MODM", newFolder + "/modem.bin", 0x100000, 0x4000, true, "0x43464749"},
                  {"CFGI", newFolder + "/cfg.bin", 0x200000}}));
    bool ok = false;
    std::string thrown;
    const std::string out = Fragments(ok, &thrown, oldFolder, newFolder, F, true);
    ASSERT_TRUE(ok) << thrown << out;

    // Each fragment's file, and the old fragment it was built from.
    std::map<int, std::pair<std::string, uint32_t>> files;
    // Patch files are named <image>_<fragment>_<source>, both numbers counting from 1 and a source
    // of 0 meaning none. Files of the other image do not match the pattern and are skipped.
    for (const auto& f : fs::directory_iterator(newFolder + "/patchfolder")) {
        int k = 0;
        unsigned s = 0;
        if (sscanf(f.path().filename().c_str(), "modem.bin_%d_%u", &k, &s) == 2)
            files[k] = {f.path().string(), s};
    }
    ASSERT_EQ(files.size(), 3u);
    EXPECT_EQ(files[1].second, 3u) << "new fragment 1 is old fragment 3";

    const ImageList& list = engine->m_TimDescriptor.GetImageList();
    ASSERT_EQ(list.size(), 4u);
    // Fragments of one image point to their own id, and only the last one carries on to the image
    // that follows.
    const char* next[] = {"MODM", "MODM", "CFGI"};
    const Fbf fbf = ReadFbf(Package());
    EXPECT_EQ(fbf.sector, 4096u);
    ASSERT_EQ(fbf.entries.size(), 4u);
    for (int k = 1; k <= 3; ++k) {
        SCOPED_TRACE(k);
        const CImageDescription& entry = *list[static_cast<size_t>(k - 1)];
        EXPECT_EQ(entry.GetImageId(), "MODM");
        EXPECT_EQ(entry.GetNextImageId(), next[k - 1]);
        EXPECT_EQ(entry.GetImageFilePath(), files[k].first);
        // Fragment k is written (k - 1) * 0x1000 behind the image address: 0x100000, 0x101000 and
        // 0x102000.
        const uint32_t address = 0x100000 + static_cast<uint32_t>(k - 1) * F;
        const uint32_t source = files[k].second;
        const FbfEntry& e = fbf.entries.at(address);
        EXPECT_EQ(e.erase, F) << "also for the shorter last fragment";
        // The source number becomes the flash address of the old fragment. Source 3 gives 0x100000
        // + 2 * 0x1000 = 0x102000, the value checked literally after the loop.
        EXPECT_EQ(e.patch, source == 0 ? 0u : 0x100000 + (source - 1) * F);
        EXPECT_EQ(fbf.Data(e), AsEntry(it::ReadFile(files[k].first)));
    }
    EXPECT_EQ(fbf.entries.at(0x100000).patch, 0x102000u);
    EXPECT_EQ(list[3]->GetImageId(), "CFGI");
    // The config file has only 120 bytes, but an entry made by comparison still erases a full
    // fragment.
    EXPECT_EQ(fbf.entries.at(0x200000).erase, F);
}

TEST_F(OtaTest, UnchangedImagesGoWholeWithTheirOwnLengthAsEraseSize)
{
    // The same folder for old and new: nothing is diffed, however small.
    const std::string folder = Folder("same");
    it::WriteFile(folder + "/tiny.bin", it::RandomBytes(100, 21));
    it::WriteFile(folder + "/mid.bin", it::RandomBytes(5000, 22));
    WriteBlf(Blf({{"TINY", folder + "/tiny.bin", 0x100000}, {"MIDI", folder + "/mid.bin", 0x200000}}));
    bool ok = false;
    std::string thrown;
    const std::string out = Fragments(ok, &thrown, folder, folder, 4096);
    ASSERT_TRUE(ok) << thrown << out;
    const Fbf fbf = ReadFbf(Package());
    ASSERT_EQ(fbf.entries.size(), 2u);
    for (const auto& [address, name, length] :
         {std::tuple{0x100000u, "/tiny.bin", 100u}, std::tuple{0x200000u, "/mid.bin", 5000u}}) {
        const FbfEntry& e = fbf.entries.at(address);
        // Whole entries erase exactly their own length, 100 and 5000 bytes, not a multiple of the
        // fragment size. The second file is longer than one fragment of 4096 and still stays a
        // single entry.
        EXPECT_EQ(e.erase, length);
        // No old fragment is involved, so the patch address is 0.
        EXPECT_EQ(e.patch, 0u);
        EXPECT_EQ(fbf.Data(e), AsEntry(it::ReadFile(folder + name)));
    }
}

TEST_F(OtaTest, FragmentPackageRefusesWhatItCannotCarry)
{
    const std::string oldFolder = Folder("old");
    const std::string newFolder = Folder("new");
    // 1024 fragments do not fit an image's fragment table.
    it::WriteFile(oldFolder + "/big.bin", std::vector<uint8_t>(16, 0));
    // One byte beyond 1023 full fragments is enough to need a 1024th.
    it::WriteFile(newFolder + "/big.bin", std::vector<uint8_t>(1023 * 4096 + 1, 0x33));
    WriteBlf(Blf({{"BIGI", newFolder + "/big.bin", 0x100000}}));
    bool ok = true;
    std::string thrown;
    Fragments(ok, &thrown, oldFolder, newFolder, 4096);
    EXPECT_NE(thrown.find("fragments"), std::string::npos) << thrown;

    // The header block of a 4096-byte sector holds 72 entries.
    const std::string same = Folder("same");
    std::vector<Image> list;
    // The headers take 76 + 244 bytes and each entry 52. With 72 entries that is 4064 bytes, which
    // fits into the 4096-byte sector; with 73 it is 4116.
    for (int i = 0; i < 73; ++i) {
        char id[16];
        snprintf(id, sizeof id, "F%03d", i);
        const std::string path = same + "/" + id + ".bin";
        it::WriteFile(path, {static_cast<uint8_t>(i)});
        list.push_back({id, path, 0x100000u * static_cast<uint32_t>(i + 1)});
    }
    for (size_t count : {size_t{72}, size_t{73}}) {
        SCOPED_TRACE(count);
        fs::remove(Package());
        WriteBlf(Blf(std::vector<Image>(list.begin(), list.begin() + static_cast<long>(count))));
        // Using one folder as both old and new means no patches are made, so the entry count is
        // the only thing that differs between the rounds.
        const std::string out = Fragments(ok, &thrown, same, same, 4096);
        EXPECT_EQ(ok, count == 72) << thrown << out;
        EXPECT_EQ(fs::exists(Package()), count == 72);
        if (count == 73) {
            EXPECT_NE(out.find("createVirtualFBF failed.\n"), std::string::npos) << out;
        }
    }
}

}  // namespace image_preparer_ota_test
