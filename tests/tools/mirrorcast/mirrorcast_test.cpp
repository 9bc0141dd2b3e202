// Mirrorcast runs as a real process on boards the tests write. Its NAND
// images are checked by an independent python3 model of the page-record
// layout and both ECC codes; its eMMC and SPI-NOR images are compared with
// `cmp` against what the same model builds from the layout, and its LZMA
// image is decoded by `xz`.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <fstream>
#include <sstream>

#include "imagetools/base/tim_lib.h"
#include "imagetools/flash/sparse_image.h"
#include "support/test_support.h"

namespace fs = std::filesystem;

namespace {

// Writes a board description and its image files, runs the mirrorcast program on them, and
// compares the result with a separate model. Boards are plain values turned into BLF text just
// before each run, so a test can change any field first. The same image list also becomes the JSON
// job the model works from, which keeps both sides on the same files and addresses. Refused boards
// are checked by exit code, printed lines and the absence of output. Tests that use relative
// output names need the fixture that moves into the temporary folder.
struct BoardImage {
    BoardImage(std::string id_, std::string file_, std::string address_, std::string type_ = "RAW",
               uint32_t partition_ = 0, int enable_ = 1, std::string eraseSize_ = "")
        : id(std::move(id_)), file(std::move(file_)), address(std::move(address_)), type(std::move(type_)),
          partition(partition_), enable(enable_), eraseSize(std::move(eraseSize_))
    {
    }
    std::string id;
    std::string file;  // beside the BLF
    std::string address;
    std::string type;
    uint32_t partition;
    int enable;
    std::string eraseSize;
};

// Packs the characters into a 32-bit number, first character highest: "TIMH" gives 0x54494D48.
// Four characters fill it, and a longer id would lose its first ones.
std::string TagOf(const std::string& id)
{
    uint32_t tag = 0;
    for (char c : id)
        tag = (tag << 8) | static_cast<uint8_t>(c);
    return CTimLib::ToHex32String(tag);
}

// The defaults describe a NAND flash with 2048-byte pages and 64 spare bytes, so a test sets only
// what differs.
struct Board {
    std::string family = "NAND";
    std::string signature = "0x4E414E0E";
    std::string page = "0x800";
    std::string spare = "0x40";
    std::string version = "V2.2.0";
    std::vector<BoardImage> images;
    std::string imageMaps;  // the Image_Maps block, when there is one

    std::string Text() const
    {
        std::ostringstream b;
        // The count includes disabled images, which are also listed below with Enable = 0.
        b << "[BLF_Version]\nBlf_Version_Number = " << version << "\n\n[TIM_Configuration]\nNumber_of_Images = "
          << images.size()
          << "\nTrusted = 0\nVersion = 0x00030400\nIssue_Date = 0x20240301\nOEM_UniqueID = 0x12345678\n"
             "Processor_Type = VESTAP\nBoot_Flash_Signature = "
          << signature << "\n\n[Flash_Properties]\nFlash_Family = " << family << "\nData_Area_Size = " << page
          << "\nSpare_Area_Size = " << spare << "\n\n[Image_List]\n";
        for (size_t i = 0; i < images.size(); ++i) {
            const BoardImage& m = images[i];
            // Image keys are numbered from 1 while the vector counts from 0.
            const std::string n = std::to_string(i + 1) + "_Image_";
            // Each image names its successor's tag, and the last one ends the chain with
            // 0xFFFFFFFF.
            const std::string next = i + 1 < images.size() ? TagOf(images[i + 1].id) : "0xFFFFFFFF";
            const bool inTim = m.id == "TIMH" || m.id == "OBMI";
            b << n << "Enable = " << m.enable << "\n"
              << n << "Tim_Included = " << (inTim ? 1 : 0) << "\n"
              << n << "Image_ID = " << TagOf(m.id) << "\n"
              << n << "ID_Name = " << m.id << "\n"
              << n << "Next_Image_ID = " << next << "\n"
              << n << "Path = " << m.file << "\n"
              << n << "Flash_Entry_Address = " << m.address << "\n"
              << n << "Load_Address = 0xFFFFFFFF\n"
              << n << "Type = " << m.type << "\n"
              << n << "Image_Size_To_Hash_in_bytes = 0xFFFFFFFF\n"
              << n << "Hash_Algorithm_ID = SHA-256\n"
              << n << "Partition_Number = " << m.partition << "\n";
            // The key is left out entirely when no erase size is set, so the tool sees no value
            // instead of an empty one.
            if (!m.eraseSize.empty())
                b << n << "Erase_Size = " << m.eraseSize << "\n";
        }
        // The block in imageMaps must end with a newline, as ImageMap's does, so that the closing
        // key starts a line of its own.
        if (!imageMaps.empty())
            b << "\n[Extended_Reserved_Data]\n" << imageMaps << "End_Extended_Reserved_Data\n";
        return b.str();
    }
};

// Describes exactly one map with an upper address half of zero, so only 32-bit flash addresses can
// be expressed.
std::string ImageMap(const std::string& type, const std::string& address, int partition)
{
    return "Image_Maps\nNUM_MAPS = 1\n1_Image_Map_Info\n1_Image_ID = 0x54494D31\n1_Image_Type = " + type +
           "\n1_Flash_Address_Lo = " + address + "\n1_Flash_Address_Hi = 0x00000000\n1_Partition = " +
           std::to_string(partition) + "\n1_Enable = 1\n1_End_Image_Map_Info\nEnd_Image_Maps\n";
}

// YAFFS2 images: page records whose spare bytes are all distinct from 0xFF.
std::vector<uint8_t> YaffsRecords(size_t records, size_t page, size_t spare, uint32_t seed)
{
    // Random bytes fill whole records first, then the spare bytes are overwritten with 0, 1, 2 and
    // so on. With spare areas of 64 or 128 bytes the values end at 63 or 127 and can't be confused
    // with erased flash.
    std::vector<uint8_t> bytes = it::RandomBytes(records * (page + spare), seed);
    for (size_t r = 0; r < records; ++r)
        for (size_t s = 0; s < spare; ++s)
            bytes[r * (page + spare) + page + s] = static_cast<uint8_t>(s);
    return bytes;
}

// The members are public because free helpers and the failure cases' lambdas work on the fixture
// from outside.
class MirrorcastTest : public ::testing::Test {
public:
    it::TempDir dir;

    std::string Path(const std::string& name) const { return dir / name; }
    void Put(const std::string& name, const std::vector<uint8_t>& bytes) const { it::WriteFile(Path(name), bytes); }

    // Rewrites board.blf on every call, so changes to a board take effect at the next run. The
    // arguments are taken by value because the program path and -b are put in front of them.
    it::RunResult Mirrorcast(const Board& board, std::vector<std::string> args)
    {
        it::WriteText(Path("board.blf"), board.Text());
        args.insert(args.begin(), {MIRRORCAST_PATH, "-b", Path("board.blf")});
        return it::Run(args);
    }

    // The model's job: the enabled images with their files, addresses and
    // types.
    std::string Job(const Board& board, const std::string& extra, const std::vector<BoardImage>& images) const
    {
        std::ostringstream j;
        // The text in extra is pasted in as it is and must end with a comma when it is not empty.
        j << "{" << extra << "\"images\": [";
        bool first = true;
        for (const BoardImage& m : images) {
            // Disabled images are skipped before the separator is written, so the list stays valid
            // JSON even when the first image is disabled.
            if (!m.enable)
                continue;
            std::string address = m.address;
            // JSON has no hexadecimal numbers, so an address such as "0x20000" is written as
            // 131072.
            j << (first ? "" : ", ") << "{\"path\": \"" << Path(m.file)
              << "\", \"address\": " << std::stoull(address, nullptr, 0) << ", \"type\": \"" << m.type << "\"}";
            first = false;
        }
        j << "]}";
        (void)board;
        return j.str();
    }

    it::RunResult Oracle(const std::vector<std::string>& args) const
    {
        std::vector<std::string> argv = {"python3", ROM_ORACLE_PATH};
        argv.insert(argv.end(), args.begin(), args.end());
        return it::Run(argv);
    }

    // The image files must be in place before the call. The program runs first, since the model
    // also reads tim.bin, which no test writes. The asserts leave only this helper, so a caller's
    // loop goes on with its next case.
    void ExpectNandAccepted(const Board& board, const std::string& ecc)
    {
        const it::RunResult run = Mirrorcast(board, {"-o", "n.bin"});
        ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
        EXPECT_NE(run.out.find("Create Mirrorcast file successfully."), std::string::npos);
        const uint32_t page = std::stoul(board.page, nullptr, 0);
        const uint32_t spare = std::stoul(board.spare, nullptr, 0);
        it::WriteText(Path("job.json"), Job(board,
                                            "\"page\": " + std::to_string(page) + ", \"spare\": " +
                                                std::to_string(spare) + ", \"ecc\": \"" + ecc + "\", ",
                                            board.images));
        // A relative -o is taken against the working directory.
        const it::RunResult check = Oracle({"nand", Path("job.json"), fs::current_path() / "n.bin"});
        EXPECT_EQ(check.exitCode, 0) << check.out << check.err;
        // The output is removed so that the next case can't be judged by an old file.
        fs::remove("n.bin");
    }
};

// Runs from the test's folder, so that relative outputs land there.
class MirrorcastInDir : public MirrorcastTest {
protected:
    // cwd belongs to the derived class, so it is destroyed before dir in the base class, while the
    // temporary folder still exists.
    void SetUp() override { cwd = std::make_unique<it::ScopedCwd>(dir.path()); }
    std::unique_ptr<it::ScopedCwd> cwd;
};

// Addresses are multiples of the page size, so one layout fits every geometry. With 2048-byte
// pages OBMI lies at 0x4000, KRNL at 0x8000, ROOT at 0xA000 and the disabled CACH at 0x14000.
Board NandBoard(const std::string& signature, const std::string& page, const std::string& spare)
{
    Board board;
    board.signature = signature;
    board.page = page;
    board.spare = spare;
    // Base 0 accepts both spellings the cases use, "0x800" and "4096".
    const uint32_t p = std::stoul(page, nullptr, 0);
    board.images = {
        {"TIMH", "tim.bin", "0x0"},
        {"OBMI", "obm.bin", CTimLib::ToHex32String(8 * p)},
        // Exactly one page: the writer adds no spare area, the final pad does.
        {"KRNL", "one_page.bin", CTimLib::ToHex32String(16 * p)},
        {"ROOT", "rootfs.yaffs", CTimLib::ToHex32String(20 * p), "YAFFS"},
        // Disabled images write nothing but still count in the layout.
        {"CACH", "missing.bin", CTimLib::ToHex32String(40 * p), "RAW", 0, 0},
    };
    return board;
}

void PutNandImages(MirrorcastTest& t, const Board& board)
{
    const size_t page = std::stoul(board.page, nullptr, 0);
    const size_t spare = std::stoul(board.spare, nullptr, 0);
    t.Put("obm.bin", it::RandomBytes(3 * page + 100, 1));
    t.Put("one_page.bin", it::RandomBytes(page, 2));
    t.Put("rootfs.yaffs", YaffsRecords(3, page, spare, 3));
}

// Every case carries the YAFFS image, so its ready-made page records are checked with both ECC
// codes. The last case also gives its sizes in decimal.
TEST_F(MirrorcastInDir, NandImagesPassTheIndependentModel)
{
    const struct {
        const char* name;
        const char* signature;
        const char* page;
        const char* spare;
        const char* ecc;
    } cases[] = {
        {"BCH 2048+64", "0x4E414E0E", "0x800", "0x40", "bch"},
        {"Hamming 2048+64", "0x4E414E06", "0x800", "0x40", "hamming"},
        {"YAFFS with Hamming 4096+128", "0x4E414E06", "4096", "128", "hamming"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Board board = NandBoard(c.signature, c.page, c.spare);
        PutNandImages(*this, board);
        ExpectNandAccepted(board, c.ecc);
    }
}

// Covers images sharing addresses across partitions, a sparse image, a DTIM from an image map, an
// image at the end of the user area, and a partition whose only image is disabled.
TEST_F(MirrorcastTest, EmmcPartitionsEqualTheModelsAndOnlyPartitionFilesAreReplaced)
{
    constexpr uint64_t kSize = 0x40000000;
    Board board;
    board.family = "eMMC";
    board.signature = "0x4D4D4308";
    board.images = {
        {"TIMH", "tim.bin", "0x0", "RAW", 1},
        {"OBMI", "boot/obm.bin", "0x20000", "RAW", 1},
        {"SYST", "system.simg", "0x100000", "SPARSE", 1},
        // Another partition may use the same addresses.
        {"CACH", "cache.bin", "0x20000", "RAW", 0},
        {"TAIL", "tail.bin", "0xFFFFFFFFFF", "RAW", 0},
        {"SPAR", "unused.bin", "0x0", "RAW", 3, 0},
    };
    // The map adds an image that is not in the board's own list: DTim.Primary in partition 2.
    board.imageMaps = ImageMap("0", "0x00200000", 2);
    fs::create_directories(Path("boot"));
    Put("boot/obm.bin", it::RandomBytes(5000, 4));
    // The DTIM file goes into boot because it is looked up beside the OBMI file, boot/obm.bin.
    Put("boot/DTim.Primary", it::RandomBytes(700, 5));
    Put("cache.bin", it::RandomBytes(4096, 6));
    Put("tail.bin", it::RandomBytes(3000, 7));
    // A raw image with runs of zero blocks: the sparse form has raw and
    // don't-care chunks.
    std::vector<uint8_t> raw(16 * 4096, 0);
    // Data lies in blocks 0-1, 5-7 and 12, with zero runs between them and at the end. The closing
    // run matters, because it has to count towards the partition's length though it brings no
    // data.
    for (size_t block : {0, 1, 5, 6, 7, 12})
        std::copy_n(it::RandomBytes(4096, 10 + static_cast<uint32_t>(block)).begin(), 4096, raw.begin() + block * 4096);
    Put("system.raw", raw);
    // The model writes the sparse file, so the program's reader is not tested against its own
    // writer.
    ASSERT_EQ(Oracle({"sparse", Path("system.raw"), Path("system.simg")}).exitCode, 0);

    fs::create_directories(Path("out"));
    it::WriteText(Path("out/canary.txt"), "keep me");
    // This board has no partition 7, so the old file can only disappear if the run clears earlier
    // partition files. The canary beside it must survive that.
    it::WriteText(Path("out/eMMCMirrorcast_partition7.bin"), "from an earlier board");
    const it::RunResult run = Mirrorcast(board, {"-o", Path("out"), "-s", "0x40000000"});
    ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
    EXPECT_EQ(it::ReadText(Path("out/canary.txt")), "keep me");
    EXPECT_FALSE(fs::exists(Path("out/eMMCMirrorcast_partition7.bin")));

    // The index is the partition number. Partition 2 is spelled out by hand because its image
    // comes from the map.
    const std::vector<std::vector<BoardImage>> partitions = {
        {board.images[3], board.images[4]},
        {board.images[0], board.images[1], board.images[2]},
        {{"TIM1", "boot/DTim.Primary", "0x200000", "RAW", 2}},
    };
    for (size_t n = 0; n < partitions.size(); ++n) {
        SCOPED_TRACE(n);
        const std::string expected = Path("expected" + std::to_string(n) + ".bin");
        // Gaps are filled with zero, and the size tells the model where an image at the end of the
        // user area has to finish.
        it::WriteText(Path("job.json"), Job(board, "\"fill\": 0, \"size\": " + std::to_string(kSize) + ", ",
                                            partitions[n]));
        ASSERT_EQ(Oracle({"build", Path("job.json"), expected}).exitCode, 0);
        const std::string actual = Path("out/eMMCMirrorcast_partition" + std::to_string(n) + ".bin");
        const it::RunResult cmp = it::Run({"cmp", expected, actual});
        EXPECT_EQ(cmp.exitCode, 0) << cmp.out << cmp.err;
    }
    // The file ends with its last image, not at the flash size: 0x100000 + 16 x 4096 = 0x110000,
    // the trailing zero blocks included.
    EXPECT_EQ(fs::file_size(Path("out/eMMCMirrorcast_partition1.bin")), 0x100000u + raw.size());
    // tail.bin is placed so that it ends at the flash size. With 3000 bytes it starts at
    // 0x40000000 - 3000 = 1073738824.
    EXPECT_EQ(fs::file_size(Path("out/eMMCMirrorcast_partition0.bin")), kSize);
    // Zero gaps are holes: the 1 GiB partition takes next to no disk.
    struct stat st {};
    ASSERT_EQ(stat(Path("out/eMMCMirrorcast_partition0.bin").c_str(), &st), 0);
    // st_blocks counts units of 512 bytes. The images hold about 7 KiB, so 16 MiB leaves ample
    // room for file system overhead but not for written-out zeros.
    EXPECT_LT(uint64_t(st.st_blocks) * 512, uint64_t(16) << 20);
    // A partition named only by a disabled image still gets its file, with nothing in it.
    EXPECT_EQ(fs::file_size(Path("out/eMMCMirrorcast_partition3.bin")), 0u);
}

// The plain images are compared byte for byte, while the compressed one is judged by what it
// decodes to, since encoders may differ in their output.
TEST_F(MirrorcastTest, SpiNorImageEqualsTheModelAndItsLzmaImageDecodes)
{
    Board board;
    board.family = "SPI-NOR";
    board.signature = "0x5350490A";
    board.images = {
        {"TIMH", "tim.bin", "0x0"},
        {"OBMI", "obm.bin", "0x10000"},
        {"RFS1", "rootfs.img", "0x40000", "RAW_LZMA"},
    };
    Put("obm.bin", it::RandomBytes(7000, 8));
    std::vector<uint8_t> rootfs;
    // A nine-character pattern repeated over 20000 bytes compresses well and still shows any lost
    // or shifted byte.
    for (int i = 0; i < 20000; ++i)
        rootfs.push_back(static_cast<uint8_t>("rom-copy "[i % 9]));
    Put("rootfs.img", rootfs);
    const it::RunResult run = Mirrorcast(board, {"-o", Path("nor.bin")});
    ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
    // The input folder holds nothing the run made.
    for (const auto& entry : fs::directory_iterator(dir.path()))
        EXPECT_EQ(entry.path().string().find(".tmp"), std::string::npos) << entry.path();

    const std::vector<uint8_t> image = it::ReadFile(Path("nor.bin"));
    // Guards the slice at 0x40000 below, which needs data behind that offset.
    ASSERT_GT(image.size(), 0x40000u);
    // The compressed image is left out of the job, so the model's file stops where OBMI ends.
    it::WriteText(Path("job.json"), Job(board, "\"fill\": 255, ", {board.images[0], board.images[1]}));
    ASSERT_EQ(Oracle({"build", Path("job.json"), Path("expected.bin")}).exitCode, 0);
    std::vector<uint8_t> expected = it::ReadFile(Path("expected.bin"));
    // Extends the expected bytes with erased flash from OBMI's end at 0x10000 + 7000 up to the
    // compressed image, so the gap is compared as well.
    expected.resize(0x40000, 0xFF);
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), image.begin()));
    ASSERT_TRUE(it::RequireProgram("xz"));
    // Everything from 0x40000 on goes to the decoder's standard input, so the image must run to
    // the end of the file.
    const it::RunResult xz = it::Run({"xz", "--format=lzma", "-dc"}, std::string(image.begin() + 0x40000, image.end()));
    ASSERT_EQ(xz.exitCode, 0) << xz.err;
    EXPECT_EQ(xz.out, std::string(rootfs.begin(), rootfs.end()));
}


// Sparse files written from the format's layout: a 32-byte file header and
// 16-byte chunk headers.
struct SparseBuilder {
    std::vector<uint8_t> bytes;
    // Values are stored low byte first, and U32 writes its low half first, so 0xED26FF3A becomes
    // 3A FF 26 ED.
    void U16(uint16_t v) { bytes.insert(bytes.end(), {uint8_t(v), uint8_t(v >> 8)}); }
    void U32(uint32_t v) { U16(uint16_t(v)), U16(uint16_t(v >> 16)); }
    // Always writes 32 bytes: the magic, four 16-bit fields and five 32-bit fields. The two header
    // sizes are only stated values, so a test can claim 28 and 12 without changing the real
    // layout.
    SparseBuilder& Header(uint32_t blockSize, uint32_t blocks, uint32_t chunks, uint16_t fileHeader = 32,
                          uint16_t chunkHeader = 16, uint32_t magic = 0xED26FF3A)
    {
        U32(magic), U16(1), U16(0), U16(fileHeader), U16(chunkHeader);
        U32(blockSize), U32(blocks), U32(chunks), U32(0), U32(0);
        return *this;
    }
    // The stated total and the data really appended are independent, which lets a test contradict
    // itself. For example, 0x100000 blocks of 4096 bytes are 2^32 bytes, which wraps to 0 in 32
    // bits, so a total of 16 would match a check done in 32-bit arithmetic.
    SparseBuilder& Chunk(uint16_t type, uint32_t blocks, uint32_t total, size_t dataBytes = 0)
    {
        U16(type), U16(0), U32(0), U32(blocks), U32(total);
        bytes.insert(bytes.end(), dataBytes, 0x5A);
        return *this;
    }
};

// Both images go to partition 0. It reuses the obm.bin that PutNandImages has written.
Board EmmcBoard()
{
    Board board;
    board.family = "eMMC";
    board.signature = "0x4D4D4308";
    board.images = {{"TIMH", "tim.bin", "0x0"}, {"OBMI", "obm.bin", "0x20000"}};
    return board;
}

// prepare may change or replace the whole board and write files. It runs after the default board
// and its files are in place.
struct FailureCase {
    const char* name;
    std::function<void(Board&, MirrorcastTest&)> prepare;
    std::vector<std::string> args;
    std::vector<std::string> lines;  // each printed by the run
};

// The bytes are captured by value because the returned function runs long after the builder is
// gone. The erase size can understate the image: 16 blocks of 4096 bytes take 0x10000 bytes, but
// an erase size of 0x2000 lets a neighbour at 0x102000 pass the layout check, and the writer has
// to refuse it.
std::function<void(Board&, MirrorcastTest&)> WithSparse(std::vector<uint8_t> bytes, std::string eraseSize = "")
{
    return [bytes, eraseSize](Board& b, MirrorcastTest& t) {
        t.Put("system.simg", bytes);
        b.images.push_back({"SYST", "system.simg", "0x100000", "SPARSE", 0, 1, eraseSize});
    };
}

// The cases share one folder and run in order, so each must leave it as it found it.
TEST_F(MirrorcastInDir, RefusalsFailWithTheirLineAndLeaveNoOutput)
{
    const std::vector<std::string> nand = {"-o", "n.bin"};
    // The size is 16 MiB. An end image of 0xFFF000 bytes would then start at 0x1000, below OBMI at
    // 0x20000, which the forward writer has already passed.
    const std::vector<std::string> emmc = {"-o", "out", "-s", "0x1000000"};
    auto nandBoard = [](const char* signature, const char* page, const char* spare) {
        return [=](Board& b, MirrorcastTest&) {
            b.signature = signature;
            b.page = page;
            b.spare = spare;
        };
    };
    // Size 0 means that no file is written, which suits a disabled image.
    auto addImage = [](BoardImage image, size_t size) {
        return [=](Board& b, MirrorcastTest& t) {
            if (size)
                t.Put(image.file, it::RandomBytes(size, 9));
            b.images.push_back(image);
        };
    };
    // The layout check counts 31/32 of a YAFFS file as data. 1024 records are 2162688 bytes and
    // count as 2095104, so an image at 0x23F800 seems to follow directly. The real data area is
    // 1024 pages and ends at 0x240000, one page later, so the writer must catch the overlap.
    auto yaffsPair = [](size_t records, const char* secondType, const char* secondAddress) {
        return [=](Board& b, MirrorcastTest& t) {
            t.Put("a.yaffs", YaffsRecords(records, 2048, 64, 11));
            t.Put("b.yaffs", YaffsRecords(1, 2048, 64, 12));
            b.images.push_back({"ROO1", "a.yaffs", "0x40000", "YAFFS"});
            b.images.push_back({"ROO2", "b.yaffs", secondAddress, secondType});
        };
    };
    // Replaces the whole board, dropping every image and setting made before it.
    auto emmcBoard = [](Board& b, MirrorcastTest&) { b = EmmcBoard(); };
    // Runs the two steps from left to right. emmcBoard has to be the first, or it would wipe out
    // what the other step added.
    auto then = [](auto first, auto second) {
        return [=](Board& b, MirrorcastTest& t) { first(b, t), second(b, t); };
    };
    auto sparse = [&](std::vector<uint8_t> bytes) { return then(emmcBoard, WithSparse(std::move(bytes))); };
    const std::vector<uint8_t> block(4096, 0x5A);

    // Refusals come from different stages, such as argument parsing, the layout check, the TIM
    // build and the writers. The expected line shows which one stopped the run, so a case should
    // break a single rule and keep the others.
    const FailureCase cases[] = {
        {"RAW images overlap", addImage({"KRNL", "k.bin", "0x4800"}, 100), nand,
         {"Error: Images OBMI and KRNL overlap in flash", "Images Flash Address Overlapped"}},
        {"a disabled image counts", addImage({"CACH", "none.bin", "0x4800", "RAW", 0, 0}, 0), nand,
         {"Error: Images OBMI and CACH overlap in flash"}},
        {"a RAW image inside a YAFFS image's spare share", yaffsPair(3, "RAW", "0x41800"), nand,
         {"overlap in flash"}},
        {"YAFFS images the layout check lets through", yaffsPair(1024, "YAFFS", "0x23F800"), nand,
         {"image ROO2 overlaps the previous image", "Dump images failed."}},
        {"YAFFS image of part of a page record", addImage({"ROOT", "r.yaffs", "0x40000", "YAFFS"}, 2113), nand,
         {"Yaffs2 image size is not multiple of page size and spare area size"}},
        {"a DTIM image on NAND", [](Board& b, MirrorcastTest& t) {
             b.imageMaps = ImageMap("0", "0x80000", 0);
             // The file exists so that the lookup succeeds and the refusal comes from the NAND
             // writer, which doesn't take the DTIM type.
             t.Put("DTim.Primary", it::RandomBytes(300, 1));
         },
         nand, {"Tool don't support file type:DTIM"}},
        {"page size 0", nandBoard("0x4E414E0E", "0", "0x40"), nand, {"Page size of NAND flash is 0"}},
        {"Hamming spare too small", nandBoard("0x4E414E06", "0x800", "0x20"), nand, {"too small for the Hamming ECC"}},
        {"BCH on a 4096-byte page", nandBoard("0x4E414E0E", "0x1000", "0x80"), nand, {"BCH ECC needs page size"}},
        {"BCH spare too small", nandBoard("0x4E414E0E", "0x800", "0x20"), nand, {"BCH ECC needs page size"}},
        {"YAFFS spare over 128", then(nandBoard("0x4E414E06", "0x1000", "0xE0"), yaffsPair(1, "YAFFS", "0x80000")),
         nand, {"can't be laid out on page size"}},
        {"NAND image off a page boundary", addImage({"KRNL", "k.bin", "0x80010"}, 100), nand,
         {"is not on a page boundary"}},
        {"NAND flash type without ECC", nandBoard("0x4E414E01", "0x800", "0x40"), nand,
         {"Don't calculate flash ECC", "Calc ECC failed in Mirrorcast file."}},
        // The BLF reader knows no ONENAND family, so the TIM build stops it
        // before the writer would.
        {"ONENAND", [](Board& b, MirrorcastTest&) { b.family = "ONENAND"; }, nand,
         {"NTimBuilder create TimHeader failed."}},
        {"a family without a rom-copy form", [](Board& b, MirrorcastTest&) { b.family = "SPI-NAND"; }, nand,
         {"Don't support flash SPI-NAND."}},
        {"eMMC address equal to the size", then(emmcBoard, addImage({"KRNL", "k.bin", "0x1000000"}, 100)), emmc,
         {"EMMC flash size set error: the flash address of image"}},
        {"eMMC end image below the counter", then(emmcBoard, addImage({"TAIL", "t.bin", "0xFFFFFFFFFF"}, 0xFFF000)),
         emmc, {"User data area size of EMMC set error,please check."}},
        {"eMMC without -s", emmcBoard, {"-o", "out"}, {"Missing eMMC flash size parameter", "Usage for eMMC flash"}},
        {"eMMC with -s 0", emmcBoard, {"-o", "out", "-s", "0"}, {"Missing eMMC flash size parameter"}},
        {"-s 010 is octal 8", then(emmcBoard, [](Board& b, MirrorcastTest&) { b.images = {{"TIMH", "tim.bin", "0x8"}}; }),
         {"-o", "out", "-s", "010"}, {"EMMC flash size set error"}},
        {"sparse bad magic", sparse(SparseBuilder().Header(4096, 1, 1, 32, 16, 0x12345678).bytes), emmc,
         {"Sparse_BadMagic"}},
        {"sparse of Android's 28/12-byte form", sparse(SparseBuilder().Header(4096, 1, 1, 28, 12).bytes), emmc,
         {"Sparse_IncompatibleFormat"}},
        {"sparse block size not a word multiple",
         sparse(SparseBuilder().Header(4098, 1, 1).Chunk(0xCAC1, 1, 16 + 4098, 4098).bytes), emmc,
         {"Sparse_IncompatibleFormat"}},
        {"sparse raw chunk of the wrong size", sparse(SparseBuilder().Header(4096, 1, 1).Chunk(0xCAC1, 1, 16, 4096).bytes),
         emmc, {"Sparse_BadChunkSize"}},
        {"sparse raw chunk whose size wraps 32 bits",
         sparse(SparseBuilder().Header(4096, 0x100000, 1).Chunk(0xCAC1, 0x100000, 16).bytes),
         {"-o", "out", "-s", "0x200000000"}, {"Sparse_BadChunkSize"}},
        {"sparse don't-care chunk with data", sparse(SparseBuilder().Header(4096, 1, 1).Chunk(0xCAC3, 1, 20, 4).bytes),
         emmc, {"Sparse_BogusDontCareChunk"}},
        {"sparse fill chunk", sparse(SparseBuilder().Header(4096, 1, 1).Chunk(0xCAC2, 1, 20, 4).bytes), emmc,
         {"Sparse_UnknownChunkId"}},
        {"sparse chunks past the stated blocks",
         sparse(SparseBuilder().Header(4096, 1, 2).Chunk(0xCAC3, 1, 16).Chunk(0xCAC3, 1, 16).bytes), emmc,
         {"SparseImageLengthLimitExceeded"}},
        {"sparse chunks short of the stated blocks", sparse(SparseBuilder().Header(4096, 3, 1).Chunk(0xCAC3, 1, 16).bytes),
         emmc, {"SparseImageLengthLimitExceeded"}},
        {"sparse file cut short",
         sparse(SparseBuilder().Header(4096, 2, 1).Chunk(0xCAC1, 2, 16 + 8192, 5000).bytes), emmc,
         {"Sparse_WriteError"}},
        {"sparse raw size past its erase size",
         then(then(emmcBoard, WithSparse(SparseBuilder().Header(4096, 16, 2).Chunk(0xCAC1, 1, 16 + 4096, 4096)
                                             .Chunk(0xCAC3, 15, 16).bytes,
                                         "0x2000")),
              addImage({"CACH", "c.bin", "0x102000"}, 100)),
         emmc, {"image CACH overlaps the previous image"}},
        {"image map type 3", [](Board& b, MirrorcastTest& t) {
             // The board is assigned before the map is set, since the assignment would clear it.
             b = EmmcBoard();
             b.imageMaps = ImageMap("3", "0x200000", 0);
             // The type 3 file is there, so the refusal is due to the type and not to an absent
             // file.
             t.Put("DTim.PPsetting", it::RandomBytes(10, 1));
         },
         emmc, {"names no DTIM file", "Create Mirrorcast file failed."}},
        {"image map DTIM file missing", [](Board& b, MirrorcastTest&) {
             b = EmmcBoard();
             b.imageMaps = ImageMap("0", "0x200000", 0);
         },
         emmc, {"DTIM file don't exist:"}},
        {"an unknown option", [](Board&, MirrorcastTest&) {}, {"-o", "n.bin", "-x", "1"},
         {"Error: Command line option -x is invalid!", "Error: Command Line Error.", "Usage for NAND flash"}},
        {"too few arguments", [](Board&, MirrorcastTest&) {}, {"-o"}, {"Invalid parameters"}},
    };
    for (const FailureCase& c : cases) {
        SCOPED_TRACE(c.name);
        Board board = NandBoard("0x4E414E0E", "0x800", "0x40");
        // Drops ROOT and CACH and keeps TIMH, OBMI and KRNL, which frees the addresses from 0xA000
        // on for the cases' own images.
        board.images.erase(board.images.begin() + 3, board.images.end());
        PutNandImages(*this, board);
        c.prepare(board, *this);
        const it::RunResult run = Mirrorcast(board, c.args);
        EXPECT_EQ(run.exitCode, 1) << run.out << run.err;
        // Both streams are searched together, so a case does not depend on which one a line is
        // printed to.
        for (const std::string& line : c.lines)
            EXPECT_NE((run.out + run.err).find(line), std::string::npos) << line << "\n" << run.out << run.err;
        EXPECT_FALSE(fs::exists("n.bin"));
        // Removes the output even after a failed check, so one bad case does not make the
        // following ones fail.
        fs::remove("n.bin");
        // An empty out folder is accepted; anything inside it counts as output.
        if (fs::exists("out"))
            for (const auto& entry : fs::directory_iterator("out"))
                ADD_FAILURE() << "left behind: " << entry.path();
        fs::remove_all("out");
        // Later cases rely on these files being gone: the absent-DTIM case would find the
        // DTim.Primary that the NAND case wrote.
        for (const char* made : {"system.simg", "DTim.Primary", "DTim.PPsetting"})
            fs::remove(made);
    }
}

// Shows the accepted side of the YAFFS rule, with the same addresses at which a RAW second image
// is refused.
TEST_F(MirrorcastInDir, YaffsImagesMayShareTheirSpareShareAndSizesReadAsNumbers)
{
    Board board = NandBoard("0x4E414E0E", "0x800", "0x40");
    board.images.erase(board.images.begin() + 3, board.images.end());
    PutNandImages(*this, board);
    Put("a.yaffs", YaffsRecords(3, 2048, 64, 11));
    Put("b.yaffs", YaffsRecords(2, 2048, 64, 12));
    // Three records are 6336 bytes, 6138 of them in the data area by the
    // 1/32 rule: the next YAFFS image may start at the next page.
    board.images.push_back({"ROO1", "a.yaffs", "0x40000", "YAFFS"});
    // The first image's counted data ends at 0x40000 + 6138 = 0x417FA, so 0x41800 is the first
    // page boundary behind it.
    board.images.push_back({"ROO2", "b.yaffs", "0x41800", "YAFFS"});
    ExpectNandAccepted(board, "bch");

    // -s in hexadecimal and decimal names the same size: an image at the
    // end of the user area gives a partition file of that length.
    Board emmc = EmmcBoard();
    emmc.images.push_back({"TAIL", "tail.bin", "0xFFFFFFFFFF"});
    Put("tail.bin", it::RandomBytes(100, 3));
    // The size is 2^32, one more than 32 bits can hold, so either spelling would fail if it were
    // parsed or kept as a 32-bit number.
    for (const char* size : {"0x100000000", "4294967296"}) {
        const it::RunResult run = Mirrorcast(emmc, {"-o", "out", "-s", size});
        ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
        // The 100-byte tail starts at 4294967196 and ends exactly at the given size, so the file
        // length shows how the size was read.
        EXPECT_EQ(fs::file_size("out/eMMCMirrorcast_partition0.bin"), uint64_t(1) << 32) << size;
    }
}

}  // namespace
