// FBF making and image splitting: groups and names of the FBF files, pieces
// of plain and sparse images, the FBF order and the compressed images.
#include <filesystem>
#include <map>

#include "imagetools/base/bin_file_writer.h"
#include "imagetools/flash/fbf_file.h"
#include "imagetools/imgprep/imgprep_fixture.h"

namespace fs = std::filesystem;
using imgtest::BoardText;
using imgtest::Capture;
using imgtest::Replace;

namespace image_preparer_fbf_test {

// Checks how images are cut to the FBF size limit, packed into numbered FBF files, ordered and
// compressed. Tests of the whole path call Prepare, which writes a board and runs
// PreTempForDownload, then take the resulting FBF files apart and compare their bytes with the
// input. Others call the split, sort or compress methods directly on descriptions built by hand.
// Sparse images are built by Sparse and laid out as flash content by Expand, so that an image and
// its pieces can be compared although their chunk layouts differ. The old form of the FBF files is
// reached through OrmondxFbf, which fills the engine from the parser itself.
class FbfTest : public testing::Test {
protected:
    // Made here and not as an initialised member, so the engine is constructed once the program
    // folder below is in force.
    void SetUp() override { engine = std::make_unique<CImagePreparer>(); }

    std::string Prepare(const std::string& text, std::string* thrown,
                        const std::function<void()>& images = [] {})
    {
        // WriteBoard comes first and the images callback second, so a test's own files replace
        // those of the board before the engine reads them. With the default callback the board's
        // files stay. What the run throws is put in thrown, so a caller has to check that for an
        // empty string before using the results.
        blf = imgtest::WriteBoard(boards.path(), text);
        images();
        engine->Reset();
        engine->SetDownloadMode(true);
        return Capture([&] { engine->PreTempForDownload(blf); }, thrown);
    }

    std::vector<uint8_t> Entry(const std::string& name)
    {
        // Looks the name up in the shared container. Callers pass the full path below
        // m_TempFolder, as the engine records it.
        return imgtest::SharedContainerEntry(name);
    }

    // The images of a container FBF entry by flash address (512-byte
    // blocks on eMMC), taken apart by SplitFbfFile; the tag is returned in
    // `tag`.
    std::map<uint32_t, std::vector<uint8_t>> FbfImages(const std::string& entry, std::string& tag)
    {
        return imgtest::SplitContainerFbf(entry, boards.path() + "/split", tag);
    }

    // The images the FBF files of the first set carry, by byte address on
    // eMMC (the TIM files left out).
    std::multimap<uint64_t, std::vector<uint8_t>> FirstSetImages()
    {
        // A multimap, for two reasons: images at one address in two files would both show up
        // instead of one hiding the other, and iteration runs by ascending address, which the
        // callers need to join pieces in order.
        std::multimap<uint64_t, std::vector<uint8_t>> images;
        for (const auto& file : engine->m_VendorDdrImageSets.front()->Files) {
            if (file.Name == "TIMH")
                continue;
            std::string tag;
            // The map returned by FbfImages lives as long as this loop, so its bytes can be moved
            // out. The block number is widened before the multiplication, or addresses from 4 GiB
            // up would wrap; block 0x8000 becomes 0x1000000.
            for (auto& [block, bytes] : FbfImages(file.Path, tag))
                images.emplace(uint64_t(block) * 512, std::move(bytes));
        }
        return images;
    }

    // The order of these members matters: they are destroyed from the last to the first, so the
    // engine goes before the program folder setting and the two folders it works in.
    it::TempDir program;
    it::TempDir boards;
    it::ScopedProgramFolder scoped{program.path()};
    std::unique_ptr<CImagePreparer> engine;
    std::string blf;
};

uint32_t Le32At(const std::vector<uint8_t>& b, size_t o)
{
    return imgtest::Le32(b, o);
}

// Appends the low byte first and drops what does not fit: PutLe(out, 4096, 2) adds 0x00 and 0x10.
// At most 8 bytes make sense for a 64-bit value.
void PutLe(std::vector<uint8_t>& out, uint64_t value, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

// A sparse image (32-byte header, 16-byte chunk headers) of block size
// 4096 from (type, blocks, seed) chunks.
std::vector<uint8_t> Sparse(const std::vector<std::tuple<uint16_t, uint32_t, uint32_t>>& chunks)
{
    // Don't-care blocks count too, since the header states the expanded length: chunks of 2, 5, 1,
    // 2 and 1 blocks give 11.
    uint32_t blocks = 0;
    for (const auto& c : chunks)
        blocks += std::get<1>(c);
    std::vector<uint8_t> out;
    // The field widths fix the offsets used elsewhere: the chunk header size lands at 10, the
    // block size at 12, the total blocks at 16 and the chunk count at 20. Changing one width
    // shifts what Expand reads and what the damaged images below patch.
    PutLe(out, 0xED26FF3A, 4);
    PutLe(out, 1, 2);
    PutLe(out, 0, 2);
    PutLe(out, 32, 2);
    PutLe(out, 16, 2);
    PutLe(out, 4096, 4);
    PutLe(out, blocks, 4);
    PutLe(out, chunks.size(), 4);
    PutLe(out, 0x12345678, 4);
    PutLe(out, 0, 4);
    for (const auto& [type, count, seed] : chunks) {
        // Only raw chunks carry data. The size field written below includes the 16 header bytes,
        // so a raw chunk of 2 blocks states 8208 and a don't-care chunk of any length states 16.
        const uint32_t data = type == 0xCAC1 ? count * 4096 : 0;
        PutLe(out, type, 2);
        PutLe(out, 0, 2);
        // Fills the chunk header up to 16 bytes, which puts the block count at offset 8 and the
        // chunk size at offset 12.
        PutLe(out, 0, 4);
        PutLe(out, count, 4);
        PutLe(out, data + 16, 4);
        // Chunks without data append nothing, so their seed has no effect.
        const auto bytes = it::RandomBytes(data, seed);
        out.insert(out.end(), bytes.begin(), bytes.end());
    }
    return out;
}

// The test board unsigned, with FBF files of 12 KiB (8 KiB of images each)
// and a sparse image SYST (boot/system.img) at 0x2000000 without an erase
// size, so that large images are cut.
std::string CutBoardText()
{
    // The limit of 0x3000 bytes is three sectors of 4 KiB, one for the headers and two for images,
    // which is where the 8 KiB come from.
    std::string text = Replace(BoardText(), "Trusted = 1", "Trusted = 0");
    text = Replace(text, "Flash_Block_Size = 0x80000", "Flash_Block_Size = 0x80000\nMax_FBF_Split_Size = 0x3000");
    // The count has to grow together with the section added below.
    text = Replace(text, "Number_of_Images = 6", "Number_of_Images = 7");
    // The new section goes in front of [Reserved_Data], and since Replace takes that heading away,
    // the new text ends with it again.
    return Replace(text, "[Reserved_Data]",
                   "7_Image_Enable = 1\n7_Image_Tim_Included = 0\n7_Image_Image_ID = 0x53595354\n"
                   "7_Image_ID_Name = SYST\n7_Image_Next_Image_ID = 0xFFFFFFFF\n7_Image_Path = boot/system.img\n"
                   "7_Image_Flash_Entry_Address = 0x2000000\n7_Image_Load_Address = 0xFFFFFFFF\n"
                   "7_Image_Type = SPARSE\n7_Image_Erase_Size = 0x0\n7_Image_Partition_Number = 1\n\n"
                   "[Reserved_Data]");
}

// Expands a sparse image written in the layout above into flash content
// starting at `base` within `flash` (don't-care blocks stay as they are).
void Expand(const std::vector<uint8_t>& sparse, uint64_t base, std::vector<uint8_t>& flash)
{
    // A failed assertion here returns from Expand only. The calling test goes on and then fails
    // when it compares the flash contents.
    ASSERT_EQ(Le32At(sparse, 0), 0xED26FF3Au);
    const uint32_t blockSize = Le32At(sparse, 12);
    const uint32_t chunks = Le32At(sparse, 20);
    // Two positions run side by side: at walks through the file, starting behind the 32-byte
    // header, and out walks through the flash. A raw chunk moves both by its data, a don't-care
    // chunk moves out alone.
    size_t at = 32;
    uint64_t out = base;
    uint64_t blocks = 0;
    for (uint32_t i = 0; i < chunks; ++i) {
        const uint32_t type = sparse[at] | sparse[at + 1] << 8;
        const uint64_t size = uint64_t(Le32At(sparse, at + 8)) * blockSize;
        blocks += Le32At(sparse, at + 8);
        at += 16;
        if (type == 0xCAC1) {
            // Grows and never shrinks, so one call per piece can fill the same flash vector. Gaps
            // before raw data read as zeros, and don't-care blocks at the end add nothing: 11
            // blocks of which the last is don't-care give 10 * 4096 bytes, for the image and for
            // its pieces alike.
            if (flash.size() < out + size)
                flash.resize(out + size);
            std::copy(sparse.begin() + at, sparse.begin() + at + size, flash.begin() + out);
            at += size;
        }
        out += size;
    }
    // Chunk sizes that add up wrongly, or bytes left behind the last chunk, show up here.
    EXPECT_EQ(at, sparse.size());
    EXPECT_EQ(blocks, Le32At(sparse, 16));  // each piece's total blocks are its own
}

TEST_F(FbfTest, SmallFbfRoomGivesNumberedFilesThatSplitBackAndALargeImageInPieces)
{
    // Untrusted, 12 KiB files: one sector of headers and two image sectors
    // each; the 10000-byte rootfs is cut into 8192 + 1808 bytes.
    std::string text = Replace(BoardText(), "Trusted = 1", "Trusted = 0");
    text = Replace(text, "Flash_Block_Size = 0x80000", "Flash_Block_Size = 0x80000\nMax_FBF_Split_Size = 0x3000");
    // With the erase size of 0x100000 left in place the rootfs would not be cut; 0 allows it.
    text = Replace(text, "6_Image_Erase_Size = 0x100000", "6_Image_Erase_Size = 0x0");
    const auto rootfs = it::RandomBytes(10000, 9);
    std::string thrown;
    const std::string out =
        Prepare(text, &thrown, [&] { it::WriteFile(boards.path() + "/boot/rootfs.bin", rootfs); });
    ASSERT_EQ(thrown, "") << out;

    ASSERT_EQ(engine->m_VendorDdrImageSets.size(), 1u);
    const auto& files = engine->m_VendorDdrImageSets.front()->Files;
    // The TIMH entry and at least three FBF files.
    ASSERT_GE(files.size(), 4u);
    EXPECT_EQ(files.front().Name, "TIMH");
    const std::string temp = engine->m_TempFolder + "/";
    std::map<uint32_t, std::vector<uint8_t>> all;
    // Index 0 is the TIMH entry, so the file at index 1 has number 0. The number follows FBF in
    // the file name but precedes it in the entry name and tag: FBF0_h.bin goes with 0FBF.
    for (size_t i = 1; i < files.size(); ++i) {
        const std::string number = std::to_string(i - 1);
        EXPECT_EQ(files[i].Path, temp + "FBF" + number + "_h.bin");
        EXPECT_EQ(files[i].Name, number + "FBF");
        std::string tag;
        const auto images = FbfImages(files[i].Path, tag);
        EXPECT_EQ(tag, files[i].Name);
        // Two image sectors per file leave room for no more than two images, as each takes at
        // least one sector.
        EXPECT_LE(images.size(), 2u) << files[i].Path;
        for (const auto& [address, bytes] : images) {
            // Checked before storing, since the assignment below would otherwise hide an address
            // that occurs in two files.
            EXPECT_EQ(all.count(address), 0u) << std::hex << address;
            all[address] = bytes;
        }
    }
    // The TIMH entry is not counted as an FBF file.
    EXPECT_EQ(engine->m_NtimFbfFileCount, static_cast<int32_t>(files.size() - 1));
    // The pieces at 0x1000000 and 0x1000000 + 8192 rebuild the rootfs.
    ASSERT_TRUE(all.count(0x8000) && all.count(0x8010));
    // Keys are 512-byte blocks: 0x1000000 / 512 = 0x8000, and the second piece starts 8192 / 512 =
    // 0x10 blocks later.
    std::vector<uint8_t> rebuilt = all.at(0x8000);
    EXPECT_EQ(rebuilt.size(), 8192u);
    rebuilt.insert(rebuilt.end(), all.at(0x8010).begin(), all.at(0x8010).end());
    // Drops whatever the last piece carries beyond the 10000 bytes of the file. If bytes were
    // missing, this would add zeros and the comparison would fail.
    rebuilt.resize(rootfs.size());
    EXPECT_EQ(rebuilt, rootfs);
    for (const char* name : {"obm.bin", "qsm.bin", "tz.bin", "uboot.bin"}) {
        const auto want = it::ReadFile(boards.path() + "/boot/" + name);
        bool found = false;
        // Compares just the leading bytes, because an image taken out of an FBF file may be longer
        // than its source file. The address is left out of this check.
        for (const auto& [address, bytes] : all)
            found = found || (bytes.size() >= want.size() && std::equal(want.begin(), want.end(), bytes.begin()));
        EXPECT_TRUE(found) << name;
    }
    // The NTIM names FBF0..FBFn, chained.
    const auto ntim = Entry(temp + "FBF_Ntimheader.bin");
    // Room for the 56 bytes in front of the entries and 96 bytes for each entry, so that the reads
    // below stay inside the image.
    ASSERT_GT(ntim.size(), 56u + 96u * files.size());
    EXPECT_EQ(Le32At(ntim, 44), files.size());
    // Entry n starts at 56 + 96 * n with its own id, and the id of the next image follows 4 bytes
    // later. So 60 is the link out of entry 0, 152 the id of entry 1 and 156 its link; the last
    // entry's link is 0xFFFFFFFF and ends the chain.
    EXPECT_EQ(Le32At(ntim, 60), 0x46424630u);  // TIMH -> FBF0
    EXPECT_EQ(Le32At(ntim, 56 + 96), 0x46424630u);
    EXPECT_EQ(Le32At(ntim, 56 + 96 + 4), 0x46424631u);
    EXPECT_EQ(Le32At(ntim, 56 + 96 * (files.size() - 1) + 4), 0xFFFFFFFFu);
}

TEST_F(FbfTest, SplitSingleImageCutsAtTheLimitWithAddressesAndEraseSizes)
{
    const uint64_t limit = 8192;
    // The two edges of the cut: a file of exactly the limit stays in one piece, and one byte above
    // twice the limit gives a third piece of a single byte.
    const struct {
        size_t size;
        std::vector<size_t> pieces;
    } cases[] = {{8192, {8192}}, {2 * 8192 + 1, {8192, 8192, 1}}};
    for (const auto& c : cases) {
        const std::string path = boards.path() + "/plain" + std::to_string(c.size) + ".img";
        const auto bytes = it::RandomBytes(c.size, 3);
        it::WriteFile(path, bytes);
        CImageDescription image;
        image.SetImageFilePath(path);
        image.SetImageEnable(true);
        image.SetFlashEntryAddress("0x00100000");
        image.SetImageEraseSize(0x10000);
        ImageList list;
        ASSERT_TRUE(engine->SplitSingleImage(limit, list, image));
        ASSERT_EQ(list.size(), c.pieces.size());
        std::vector<uint8_t> joined;
        uint64_t address = 0x100000;
        uint64_t erase = 0;
        for (size_t i = 0; i < list.size(); ++i) {
            const auto piece = it::ReadFile(list[i]->GetImageFilePath());
            EXPECT_EQ(piece.size(), c.pieces[i]);
            // Each piece starts where the one before it ended: 0x100000, 0x102000 and 0x104000 for
            // the larger file.
            EXPECT_EQ(CTimLib::ParseNumber(list[i]->GetFlashEntryAddress()), address);
            // Piece numbers start at 1 and stand in front of the file name. A file that fits in
            // one piece gets the 1_ as well.
            EXPECT_EQ(fs::path(list[i]->GetImageFilePath()).filename().string(),
                      std::to_string(i + 1) + "_" + fs::path(path).filename().string());
            erase += list[i]->GetImageEraseSize();
            address += piece.size();
            joined.insert(joined.end(), piece.begin(), piece.end());
        }
        // The erase size exceeds both files. The pieces have to share it without loss, so the area
        // behind the image's last byte is still erased.
        EXPECT_EQ(erase, 0x10000u);
        EXPECT_EQ(joined, bytes);
    }

    // An erase size below the file's: the last piece still erases itself.
    const std::string path = boards.path() + "/small_erase.img";
    it::WriteFile(path, it::RandomBytes(8192 + 100, 4));
    CImageDescription image;
    image.SetImageFilePath(path);
    image.SetImageEnable(true);
    image.SetFlashEntryAddress("0x00100000");
    image.SetImageEraseSize(4096);
    ImageList list;
    ASSERT_TRUE(engine->SplitSingleImage(limit, list, image));
    ASSERT_EQ(list.size(), 2u);
    // Both pieces erase exactly their own length. Together that is 8292 bytes, more than the 4096
    // the image asked for.
    EXPECT_EQ(list[0]->GetImageEraseSize(), 8192u);
    EXPECT_EQ(list[1]->GetImageEraseSize(), 100u);
}

TEST_F(FbfTest, SplitSparseImageGivesSparsePiecesThatRebuildTheImage)
{
    // Eleven blocks, five of them raw. Two raw chunks follow each other directly, so a cut has to
    // be possible without a don't-care chunk in between.
    const auto sparse = Sparse({{0xCAC1, 2, 1}, {0xCAC3, 5, 0}, {0xCAC1, 1, 2}, {0xCAC1, 2, 3}, {0xCAC3, 1, 0}});
    const std::string path = boards.path() + "/system.img";
    it::WriteFile(path, sparse);
    CImageDescription image;
    image.SetImageFilePath(path);
    image.SetImageEnable(true);
    image.SetImageFileType("SPARSE");
    image.SetFlashEntryAddress("0x00200000");
    image.SetImageEraseSize(0x100000);
    ImageList list;
    std::string out;
    // Two raw blocks and their headers fit into 3 * 4096 bytes, three do not.
    out = Capture([&] { ASSERT_TRUE(engine->SplitSparseImage(3 * 4096, list, image)); });
    // Counted with 32 bytes of image header and 16 per chunk: the first raw chunk makes 8240
    // bytes, and the next one would bring the piece to 12368, above the limit of 12288. The single
    // block and the following two would make 12352, so they are parted as well, which gives three
    // pieces.
    ASSERT_EQ(list.size(), 3u) << out;
    std::vector<uint8_t> whole;
    std::vector<uint8_t> pieces;
    Expand(sparse, 0, whole);
    uint64_t erase = 0;
    for (const auto& piece : list) {
        const auto bytes = it::ReadFile(piece->GetImageFilePath());
        // The limit applies to the piece as a file, headers included, not to its expanded length.
        EXPECT_LE(bytes.size(), 3u * 4096);
        EXPECT_EQ(piece->GetImageSize(), bytes.size());
        // Taking off the image's flash address puts the pieces in the same zero-based range as the
        // whole image, so the two vectors can be compared directly.
        Expand(bytes, CTimLib::ParseNumber(piece->GetFlashEntryAddress()) - 0x200000, pieces);
        erase += piece->GetImageEraseSize();
    }
    EXPECT_EQ(pieces, whole);
    EXPECT_EQ(erase, 0x100000u);  // pieces erase their own extents, together the image's

    // Refused: a chunk larger than a piece, bad chunk sizes, unknown chunks,
    // chunks past the image's blocks.
    std::string thrown;
    list.clear();
    // The first raw chunk needs 8192 bytes plus 48 of headers, and a chunk is not divided. This
    // case throws, while the damaged images below are printed and answered with false.
    Capture([&] { engine->SplitSparseImage(2 * 4096, list, image); }, &thrown);
    EXPECT_EQ(thrown,
              "Splite sparse image error: one chunck size of sparese file is larger than FBF size.");
    // Each row has one thing wrong. Offset 32 + 12 is the first chunk's size: flipping its low bit
    // turns 4112 into 4113, and 17 is one more than a don't-care chunk may state. Offset 16 is the
    // total block count, made 3 for 4 blocks, offset 0 is the start of the magic number and offset
    // 10 the chunk header size.
    const struct {
        std::vector<uint8_t> bytes;
        const char* message;
    } bad[] = {
        {[] { auto b = Sparse({{0xCAC1, 1, 1}}); b[32 + 12] ^= 1; return b; }(), "Sparse_BadChunkSize"},
        {[] { auto b = Sparse({{0xCAC3, 1, 1}}); b[32 + 12] = 17; return b; }(), "Sparse_BogusDontCareChunk"},
        {[] { auto b = Sparse({{0xCAC2, 1, 1}}); return b; }(), "Sparse_UnknownChunkId"},
        {[] { auto b = Sparse({{0xCAC3, 4, 1}}); b[16] = 3; return b; }(), "Sparse_ImageLengthLimitExceeded"},
        {[] { auto b = Sparse({{0xCAC3, 4, 1}}); b[0] = 0; return b; }(), "Sparse file format error"},
        {[] { auto b = Sparse({{0xCAC3, 4, 1}}); b[10] = 12; return b; }(), "Sparse file format error"},
    };
    for (const auto& c : bad) {
        it::WriteFile(path, c.bytes);
        list.clear();
        // Preset to true, so false has to come from the call. The limit of 1 MiB is far above
        // these images, which rules out the size of a piece as the reason.
        bool ok = true;
        const std::string printed = Capture([&] { ok = engine->SplitSparseImage(1 << 20, list, image); });
        EXPECT_FALSE(ok) << c.message;
        EXPECT_NE(printed.find(c.message), std::string::npos) << printed;
    }
}

TEST_F(FbfTest, ImagesOfOneFileNameInDifferentFoldersKeepTheirOwnPieces)
{
    fs::create_directories(boards.path() + "/a");
    fs::create_directories(boards.path() + "/b");
    ImageList list;
    for (const char* folder : {"a", "b"}) {
        const std::string path = boards.path() + "/" + folder + "/rootfs.img";
        // The folder's letter is the seed, so the two files differ in content while sharing name
        // and size.
        it::WriteFile(path, it::RandomBytes(5000, folder[0]));
        CImageDescription image;
        image.SetImageFilePath(path);
        image.SetImageEnable(true);
        image.SetFlashEntryAddress("0x0");
        // Both calls append to one list. 5000 bytes cut at 4096 give two pieces, so entries 0 and
        // 1 belong to folder a and entries 2 and 3 to folder b.
        ASSERT_TRUE(engine->SplitSingleImage(4096, list, image));
    }
    ASSERT_EQ(list.size(), 4u);
    EXPECT_NE(list[0]->GetImageFilePath(), list[2]->GetImageFilePath());
    // Read after both images were split: if the second had reused the first one's piece name,
    // entry 0 would now hold the bytes of b.
    for (size_t i : {0, 2}) {
        auto want = it::RandomBytes(5000, i == 0 ? 'a' : 'b');
        want.resize(4096);
        EXPECT_EQ(it::ReadFile(list[i]->GetImageFilePath()), want) << i;
    }
}

TEST_F(FbfTest, PiecesWithoutFilesDescribeTheBytesOfThePieceFiles)
{
    // The same cuts with and without piece files: equal entries, and the
    // bytes a described piece reads are those of its file.
    const auto sparse = Sparse({{0xCAC1, 2, 1}, {0xCAC3, 5, 0}, {0xCAC1, 1, 2}, {0xCAC1, 2, 3}, {0xCAC3, 1, 0}});
    const struct {
        const char* name;
        std::vector<uint8_t> bytes;
        const char* type;
        uint64_t limit;
    } cases[] = {{"plain.img", it::RandomBytes(2 * 8192 + 1, 5), "RAW", 8192},
                 {"system.img", sparse, "SPARSE", 3 * 4096}};
    for (const auto& c : cases) {
        const std::string path = boards.path() + "/" + c.name;
        it::WriteFile(path, c.bytes);
        CImageDescription image;
        image.SetImageFilePath(path);
        image.SetImageEnable(true);
        image.SetImageFileType(c.type);
        image.SetFlashEntryAddress("0x00200000");
        image.SetImageEraseSize(0x100000);
        const bool isSparse = std::string(c.type) == "SPARSE";
        // The last argument chooses between writing piece files and only describing the pieces.
        // The rest of the two calls is the same, so a difference in the entries comes from that
        // choice.
        auto cut = [&](bool pieceFiles, ImageList& list) {
            return isSparse ? engine->SplitSparseImage(c.limit, list, image, pieceFiles)
                            : engine->SplitSingleImage(c.limit, list, image, pieceFiles);
        };
        ImageList described;
        ImageList files;
        Capture([&] { ASSERT_TRUE(cut(false, described)); });
        // The folder may not exist at all or may be empty; either shows that no piece was written.
        // This has to be checked before the second cut, which fills the folder.
        EXPECT_TRUE(!fs::exists(engine->m_TempSplitFolder) || fs::is_empty(engine->m_TempSplitFolder)) << c.name;
        Capture([&] { ASSERT_TRUE(cut(true, files)); });
        ASSERT_EQ(described.size(), 3u) << c.name;
        ASSERT_EQ(described.size(), files.size());
        for (size_t i = 0; i < files.size(); ++i) {
            const CImageDescription& d = *described[i];
            const CImageDescription& f = *files[i];
            EXPECT_EQ(f.GetPiece(), nullptr);
            ASSERT_NE(d.GetPiece(), nullptr);
            EXPECT_EQ(d.GetPiece()->source, path);
            // A described piece carries the path its file would have, although the call did not
            // create that file. Its bytes come from the source named in the piece.
            EXPECT_EQ(d.GetImageFilePath(), f.GetImageFilePath());
            EXPECT_EQ(d.GetFlashEntryAddress(), f.GetFlashEntryAddress());
            EXPECT_EQ(d.GetImageSize(), f.GetImageSize());
            EXPECT_EQ(d.GetImageEraseSize(), f.GetImageEraseSize());
            EXPECT_EQ(d.GetImageFileSize(), f.GetImageFileSize());
            const auto want = it::ReadFile(f.GetImageFilePath());
            CImageReader reader;
            // The reader gets the piece along with the path and has to deliver the file's exact
            // bytes. For a sparse piece that includes the piece's own header, whose block count
            // differs from that of the source image.
            ASSERT_TRUE(reader.Open(d.GetImageFilePath(), d.GetPiece()));
            ASSERT_EQ(reader.Size(), want.size());
            std::vector<uint8_t> got(want.size());
            ASSERT_TRUE(reader.ReadAt(0, got.data(), got.size()));
            EXPECT_EQ(got, want) << c.name << " piece " << i;
        }
        // The next case expects no piece files after its first cut, so those of this one must go.
        fs::remove_all(engine->m_TempSplitFolder);
    }
}

TEST_F(FbfTest, SparseImageWhoseLastChunkIsCutShortIsRefusedWithOrWithoutPieceFiles)
{
    auto bytes = Sparse({{0xCAC1, 1, 1}, {0xCAC1, 2, 2}});
    // Takes 100 bytes off the last raw chunk, while its header goes on stating two full blocks.
    // The headers are consistent with each other, so the shortage shows only when the data is
    // needed.
    bytes.resize(bytes.size() - 100);
    const std::string path = boards.path() + "/short.img";
    it::WriteFile(path, bytes);
    CImageDescription image;
    image.SetImageFilePath(path);
    image.SetImageEnable(true);
    image.SetImageFileType("SPARSE");
    image.SetFlashEntryAddress("0x0");
    // Without piece files nothing is written, yet the short data must be noticed then too, and
    // with the same message.
    for (const bool pieceFiles : {false, true}) {
        ImageList list;
        bool ok = true;
        const std::string out = Capture([&] { ok = engine->SplitSparseImage(1 << 20, list, image, pieceFiles); });
        EXPECT_FALSE(ok) << pieceFiles;
        EXPECT_NE(out.find("Sparse Error: write of a split piece failed."), std::string::npos) << out;
        // The first chunk is intact, but a failed split leaves no entry behind for it.
        EXPECT_TRUE(list.empty());
    }
}

TEST_F(FbfTest, CutPlainAndSparseImagesReachTheFbfFilesWithoutPieceFiles)
{
    // 12 KiB files (8 KiB of images each): the rootfs is cut into 8192 +
    // 1808 bytes, the sparse system image into one raw and one don't-care
    // chunk per piece (so that each piece erases at least its own size).
    std::string text = Replace(CutBoardText(), "6_Image_Erase_Size = 0x100000", "6_Image_Erase_Size = 0x0");
    const auto rootfs = it::RandomBytes(10000, 9);
    // A raw and a don't-care chunk make 32 + 2 * 16 + 4096 = 4160 bytes. A second raw block would
    // take the piece past 8192, so the three raw blocks end up in three pieces.
    const auto system =
        Sparse({{0xCAC1, 1, 1}, {0xCAC3, 1, 0}, {0xCAC1, 1, 2}, {0xCAC3, 2, 0}, {0xCAC1, 1, 3}, {0xCAC3, 1, 0}});
    std::string thrown;
    const std::string out = Prepare(text, &thrown, [&] {
        it::WriteFile(boards.path() + "/boot/rootfs.bin", rootfs);
        it::WriteFile(boards.path() + "/boot/system.img", system);
    });
    ASSERT_EQ(thrown, "") << out;
    // Every piece went from its image straight into BinFile.bin.
    EXPECT_TRUE(!fs::exists(engine->m_TempSplitFolder) || fs::is_empty(engine->m_TempSplitFolder));

    std::vector<uint8_t> rebuiltRootfs;
    std::vector<uint8_t> expanded;
    int sparsePieces = 0;
    for (const auto& [address, bytes] : FirstSetImages()) {
        // Sorted by address from the top: the system image begins at 0x2000000 and the rootfs at
        // 0x1000000. What lies below belongs to other images and is ignored here.
        if (address >= 0x2000000) {
            Expand(bytes, address - 0x2000000, expanded);
            ++sparsePieces;
        } else if (address >= 0x1000000) {
            // The pieces arrive by ascending address, so the bytes gathered so far must equal the
            // offset of the next one: 0 for the first and 8192 for the second. A gap or an overlap
            // stops the test.
            ASSERT_EQ(rebuiltRootfs.size(), address - 0x1000000);
            rebuiltRootfs.insert(rebuiltRootfs.end(), bytes.begin(), bytes.end());
        }
    }
    rebuiltRootfs.resize(rootfs.size());
    EXPECT_EQ(rebuiltRootfs, rootfs);
    EXPECT_EQ(sparsePieces, 3);
    std::vector<uint8_t> whole;
    Expand(system, 0, whole);
    EXPECT_EQ(expanded, whole);
}

TEST_F(FbfTest, DenseSparseImageCutIntoPiecesIsPrepared)
{
    // Raw chunks only: each piece holds one chunk, erases its expanded 4096
    // bytes and is 48 bytes of headers larger than that.
    const std::string text = CutBoardText();
    // One raw chunk gives a piece of 32 + 16 + 4096 = 4144 bytes and two would give 8256, just
    // above the 8 KiB limit. The piece is therefore larger than the area it erases, and the
    // preparation must accept that.
    const auto system = Sparse({{0xCAC1, 1, 1}, {0xCAC1, 1, 2}, {0xCAC1, 1, 3}});
    std::string thrown;
    const std::string out =
        Prepare(text, &thrown, [&] { it::WriteFile(boards.path() + "/boot/system.img", system); });
    ASSERT_EQ(thrown, "") << out;

    std::vector<uint8_t> expanded;
    int sparsePieces = 0;
    for (const auto& [address, bytes] : FirstSetImages()) {
        // The board's other images are skipped; this test is about the sparse one alone.
        if (address >= 0x2000000) {
            Expand(bytes, address - 0x2000000, expanded);
            ++sparsePieces;
        }
    }
    EXPECT_EQ(sparsePieces, 3);
    std::vector<uint8_t> whole;
    Expand(system, 0, whole);
    EXPECT_EQ(expanded, whole);
}

TEST(FbfOrderTest, TimTypeZeroSortsBetweenOneAndTwoThenByAddress)
{
    ImageList list;
    // Types and addresses are both out of order, and types 0 and 1 occur twice, so the second sort
    // key gets tested as well.
    const std::pair<uint32_t, const char*> images[] = {{2, "0x100"}, {0, "0x300"}, {1, "0x200"}, {0, "0x050"}, {1, "0x010"}};
    for (const auto& [type, address] : images) {
        list.push_back(std::make_unique<CImageDescription>());
        list.back()->SetTimIncluded(type);
        list.back()->SetFlashEntryAddress(address);
    }
    CImagePreparer::SortFbfImages(list);
    std::vector<std::string> order;
    for (const auto& image : list)
        order.push_back(std::to_string(image->GetTimIncluded()) + "@" + image->GetFlashEntryAddress());
    EXPECT_EQ(order, (std::vector<std::string>{"1@0x010", "1@0x200", "0@0x050", "0@0x300", "2@0x100"}));
    // One character per file number, the digits first and then the letters from a: 10 gives a, 35
    // gives z, and 36 has no character left and throws. With a single character the tag keeps its
    // four bytes, as in 0FBF.
    EXPECT_EQ(CImagePreparer::FbfNumberText(9), "9");
    EXPECT_EQ(CImagePreparer::FbfNumberText(10), "a");
    EXPECT_EQ(CImagePreparer::FbfNumberText(35), "z");
    EXPECT_THROW(CImagePreparer::FbfNumberText(36), CZMRBHDexception);
}

TEST_F(FbfTest, CompressedImagesGoToAbsBlfTempAndDecompressWithXz)
{
    ImageList list;
    const std::string a = boards.path() + "/a";
    const std::string b = boards.path() + "/b";
    fs::create_directories(a);
    fs::create_directories(b);
    // Two files of the same name, one of random bytes and one of a repeated byte, so that swapped
    // or overwritten results would decompress to the wrong content.
    it::WriteFile(a + "/rootfs.img", it::RandomBytes(20000, 1));
    it::WriteFile(b + "/rootfs.img", std::vector<uint8_t>(50000, 7));
    for (const auto& [path, type] : {std::pair{a + "/rootfs.img", "UBIFS_LZMA"}, std::pair{b + "/rootfs.img", "RAW_LZMA"},
                                     std::pair{a + "/rootfs.img", "RAW"}}) {
        list.push_back(std::make_unique<CImageDescription>());
        list.back()->SetImageFilePath(path);
        list.back()->SetImageFileType(type);
    }
    ASSERT_TRUE(engine->CompressSpecLzmaImage(list));
    EXPECT_EQ(list[0]->GetImageFilePath(), engine->m_AbsBlfTempFolder + "/rootfs.img.lzma");
    // The first image takes the plain name, so the second must get another one or it would
    // overwrite the first result.
    EXPECT_NE(list[1]->GetImageFilePath(), list[0]->GetImageFilePath());
    // The third entry names the same file as the first, but its type has no LZMA in it, so it
    // keeps the original path.
    EXPECT_EQ(list[2]->GetImageFilePath(), a + "/rootfs.img");
    for (size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(list[i]->GetImageSize(), fs::file_size(list[i]->GetImageFilePath()));
        // Needs the xz tool on the machine running the tests. It writes the decompressed bytes to
        // standard output, from where they are compared with the source file.
        const it::RunResult r = it::Run({"xz", "--format=lzma", "-dc", list[i]->GetImageFilePath()});
        EXPECT_EQ(r.exitCode, 0) << r.err;
        const auto want = it::ReadFile((i == 0 ? a : b) + "/rootfs.img");
        EXPECT_EQ(std::vector<uint8_t>(r.out.begin(), r.out.end()), want);
    }
}

// CreateFBFBin on the old-form board as the intake leaves it in the engine
// (the old-BLF conversion has its own tests); what it threw in `thrown`.
std::string OrmondxFbf(CImagePreparer& engine, const std::string& folder, const std::string& text, bool& ok,
                       std::string& thrown)
{
    it::WriteText(folder + "/ormondx.blf", text);
    it::WriteFile(folder + "/raw.bin", it::RandomBytes(10, 50));
    it::WriteFile(folder + "/yaffs.bin", it::RandomBytes(2 * 2112, 51));
    engine.Reset();
    ok = false;
    const std::string path = folder + "/ormondx.blf";
    std::string out = Capture([&] { ok = engine.m_BlfParser.ParseBlfFile(path, true, false, false); });
    EXPECT_TRUE(ok) << out;
    // From here on the parser's results are copied into the engine by hand, since CreateFBFBin
    // works on the engine's own members.
    engine.m_TimDescriptor = engine.m_BlfParser.GetTimDescriptor();
    engine.m_BlfSettings = engine.m_BlfParser.GetBlfSettings();
    // Each area is copied into a new object, so the engine owns its list independently of the
    // parser.
    for (const auto& area : engine.m_BlfParser.GetEraseOnlyAreas())
        engine.m_EraseOnlyAreas.push_back(std::make_unique<EraseOnlyArea>(*area));
    engine.m_BlfPath = path;
    engine.m_PlatformType = 1;
    engine.m_FlashType = 0;
    // The writer is shared by the whole process, so what an earlier test left in it has to be
    // reset first. Opening with wb creates an empty file, and rb+ then reopens it for reading and
    // writing without emptying it.
    CBinFileWriter& writer = GetBinFileWriter();
    writer.Reset();
    EXPECT_TRUE(writer.Open("wb", engine.m_TempFolder));
    writer.Close();
    EXPECT_TRUE(writer.Open("rb+"));
    // Parsing has set this to true. If CreateFBFBin throws, the assignment below does not happen,
    // so without this reset the run would look successful.
    ok = false;
    out = Capture([&] { ok = engine.CreateFBFBin(); }, &thrown);
    // Reached after an exception too, because Capture keeps its text in thrown, so the file does
    // not stay open for the next test.
    writer.Close();
    return out;
}

std::string OrmondxBoard()
{
    return it::ReadText(std::string(IT_TEST_DATA) + "/flash/ormondx.blf");
}

TEST_F(FbfTest, OrmondxBoardsGetTheOldFormWithTheEraseOnlyAreasInTheFirstFileOnly)
{
    // Room for a header sector and two image sectors: the 10-byte raw image
    // takes one, the page+spare image (4224 bytes) two, so each gets a file.
    const std::string text =
        Replace(OrmondxBoard(), "FBF_Sector_Size = 0x1000", "FBF_Sector_Size = 0x1000\nMax_FBF_Split_Size = 0x303000");
    bool ok = false;
    std::string thrown;
    const std::string out = OrmondxFbf(*engine, boards.path(), text, ok, thrown);
    ASSERT_TRUE(ok) << out << thrown;

    const std::string temp = engine->m_TempFolder + "/";
    ASSERT_EQ(engine->m_VendorDdrImageSets.size(), 1u);
    const auto& files = engine->m_VendorDdrImageSets.front()->Files;
    // No TIMH entry comes first in this form, so index 0 is already the first FBF file.
    ASSERT_EQ(files.size(), 2u);
    EXPECT_EQ(files[0].Path, temp + "FBF0_h.bin");
    EXPECT_EQ(files[1].Path, temp + "FBF1_h.bin");
    // Old-form files: the tag, then the 100-byte header and the 132-byte
    // device header; 28-byte entries of {size, kind, ...} from 232.
    const struct {
        std::string name;
        std::string tag;
        uint32_t firstKind;   // the first entry's second word
        uint32_t firstAddress;
    } want[] = {{"FBF0_h.bin", "0FBF", 2, 0x100000},           // the erase-only area, then the raw image
                {"FBF1_h.bin", "1FBF", 0x02000023, 0x7FF000}};  // the page+spare image alone
    for (const auto& w : want) {
        const auto entry = Entry(temp + w.name);
        // The tag and at least one full sector, which covers the fixed offsets read below.
        ASSERT_GT(entry.size(), 4u + 4096) << w.name;
        EXPECT_EQ(std::string(entry.begin(), entry.begin() + 4), w.tag);
        EXPECT_EQ(std::string(entry.begin() + 4, entry.begin() + 4 + 11), "Velkora_FBF");
        // Behind the 4 bytes of the tag and 232 of headers the first entry starts at 236, with its
        // kind at 240 and its address at 252. The second file's first entry is already the
        // page+spare image, so the erase-only area was not repeated there.
        EXPECT_EQ(Le32At(entry, 4 + 232 + 4), w.firstKind) << w.name;
        EXPECT_EQ(Le32At(entry, 4 + 232 + 16), w.firstAddress) << w.name;
    }
}

TEST_F(FbfTest, AFinalFbfThatCannotBeLaidOutFailsTheRun)
{
    // No enabled image: the last file would carry only the erase-only area,
    // and the old form lays such a file out as nothing to do. Leaving it out
    // would lose the area while the run reports success.
    const std::string text = Replace(OrmondxBoard(), "_Image_Enable = 1", "_Image_Enable = 0");
    bool ok = false;
    std::string thrown;
    const std::string out = OrmondxFbf(*engine, boards.path(), text, ok, thrown);
    // The exception leaves ok at the false set before the call, and the message is compared in
    // full to make sure that the run failed for this reason and not while parsing.
    EXPECT_FALSE(ok);
    EXPECT_EQ(thrown, "There is a error when generate FBF file") << out;
}

}  // namespace image_preparer_fbf_test
