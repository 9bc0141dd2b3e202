/*
 * Builds board descriptions as text, runs the engine on them and takes its results apart for the
 * tests. BoardText fills the key sections into a template, and the other board builders extend
 * that text by inserting at known marker lines through Replace. EngineTest::ProcessBoard writes
 * the text with its image files, then Process resets the engine and parses the BLF while Capture
 * collects the printed output. What was produced is read back from the fixture's own container,
 * from the process-wide one or from disk, and signatures are checked with the openssl program.
 * Capture holds standard output while it runs, so calls to it must not be nested.
 */
#include "imagetools/imgprep/imgprep_fixture.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <cstdio>
#include <filesystem>

#include "imagetools/base/zmrbhd_exception.h"
#include "imagetools/flash/fbf_file.h"

namespace imgtest {

std::string DataPath(const std::string& name)
{
    return std::string(IT_TEST_DATA) + "/imgprep/" + name;
}

std::string Replace(std::string text, const std::string& from, const std::string& to)
{
    size_t at = text.find(from);
    // A missing `from` fails the test but still returns the text unchanged, so the caller goes on
    // with a board that lacks its edit. `from` must not be empty, as an empty string matches
    // everywhere and the loop would not end.
    EXPECT_NE(at, std::string::npos) << from;
    while (at != std::string::npos) {
        text.replace(at, from.size(), to);
        // The search resumes behind the inserted text. Many callers insert text that contains
        // `from` again, such as a new line put before an end marker, and restarting at `at` would
        // then loop forever.
        at = text.find(from, at + to.size());
    }
    return text;
}

namespace {

// A number of the key as "#k = 0x%08X" lines, least significant word first.
std::string WordLines(const BIGNUM* number, uint32_t words)
{
    std::vector<uint8_t> le(words * 4);
    // The number is padded with zero bytes to the full length, so a short one still fills all its
    // lines. An exponent of 65537 over 64 words gives "#1 = 0x00010001" and then 63 lines of
    // 0x00000000.
    BN_bn2lebinpad(number, le.data(), static_cast<int>(le.size()));
    std::string text;
    char line[64];
    for (uint32_t i = 0; i < words; ++i) {
        // The top byte is widened to unsigned before the shift; as a plain int, a byte of 0x80 or
        // more shifted by 24 would not fit. The lower three bytes stay below 2^24 and need no
        // cast.
        const uint32_t word = le[4 * i] | le[4 * i + 1] << 8 | le[4 * i + 2] << 16 | uint32_t{le[4 * i + 3]} << 24;
        std::snprintf(line, sizeof line, "#%u = 0x%08X\n", i + 1, word);
        text += line;
    }
    return text;
}

}  // namespace

std::string KeySection(const std::string& section, const std::string& pemPath, const std::string& algorithm)
{
    std::FILE* file = std::fopen(pemPath.c_str(), "r");
    EXPECT_NE(file, nullptr) << pemPath;
    if (!file)
        return {};
    EVP_PKEY* key = PEM_read_PrivateKey(file, nullptr, nullptr, nullptr);
    std::fclose(file);
    // The pointers must start as null: EVP_PKEY_get_bn_param then allocates each number, and this
    // function has to free it.
    BIGNUM* n = nullptr;
    BIGNUM* e = nullptr;
    BIGNUM* d = nullptr;
    EVP_PKEY_get_bn_param(key, OSSL_PKEY_PARAM_RSA_N, &n);
    EVP_PKEY_get_bn_param(key, OSSL_PKEY_PARAM_RSA_E, &e);
    EVP_PKEY_get_bn_param(key, OSSL_PKEY_PARAM_RSA_D, &d);
    const uint32_t bits = static_cast<uint32_t>(EVP_PKEY_get_bits(key));
    // All three numbers are written at the width of the key, so a 2048-bit key gives 64 lines in
    // each block, the exponent included.
    const uint32_t words = bits / 32;
    std::string text = "[" + section + "]\nDSA_Algorithm = " + algorithm +
                       "\nHash_Algorithm_ID = SHA-256\nKey_Size_in_bits = " + std::to_string(bits) + "\n";
    text += "RSA_Public_Exponent\n" + WordLines(e, words) + "End_RSA_Public_Exponent\n";
    text += "RSA_System_Modulus\n" + WordLines(n, words) + "End_RSA_System_Modulus\n";
    text += "RSA_Private_Key\n" + WordLines(d, words) + "End_RSA_Private_Key\n";
    text += "End_" + section + "\n";
    BN_free(n);
    BN_free(e);
    // The private exponent is wiped as it is freed, unlike the two public numbers.
    BN_clear_free(d);
    EVP_PKEY_free(key);
    return text;
}

std::string BoardText()
{
    // Both sections go in at the single @KEYS@ placeholder, and Replace fails the test if the
    // template lacks it.
    const std::string keys = KeySection("Digital_Signature_Data", DataPath("test_ds_rsa2048.pem")) + "\n" +
                             KeySection("DTIM_Keys_Data", DataPath("test_dtim_rsa2048.pem"));
    return Replace(it::ReadText(DataPath("board_p13.blf")), "@KEYS@", keys);
}

std::string WithVendorDdr(const std::string& board, const std::vector<std::string>& pids,
                          const std::vector<std::string>& mapValues, const std::vector<std::string>& emmcSizes)
{
    std::string vendors;
    for (const std::string& pid : pids)
        vendors += "Vendor_DDR_Initialization\nDDR_PID = " + pid +
                   "\nDDROperations\nDDR_INIT_ENABLE = 1\nEnd_DDROperations\nInstructions\n"
                   "WRITE = <0xD4282900, 0x2>\nPP_TABLEHEADER = <0x10, 0x14, 0x18>\nPP_WRITE = <1, 2, 3>\n"
                   "End_Instructions\nEND_Vendor_DDR_Initialization\n";
    // With no PIDs the marker is replaced by itself and the board stays as it was, so callers can
    // ask for a map or eMMC lists alone.
    std::string text = Replace(board, "End_Extended_Reserved_Data", vendors + "End_Extended_Reserved_Data");
    // An empty list leaves the whole map package out, which differs from a package without values.
    // A test uses this to get vendor packages that have no map.
    if (!mapValues.empty()) {
        std::string map = "DDR_Flash_Mcp_Map\n";
        for (size_t i = 0; i < mapValues.size(); ++i)
            map += "Value_" + std::to_string(i) + " = " + mapValues[i] + "\n";
        text = Replace(text, "[End_Reserved_Data]", map + "End_DDR_Flash_Mcp_Map\n[End_Reserved_Data]");
    }
    if (!emmcSizes.empty()) {
        text += "\n[EMMC_Images_list_Property]\nImageID_num = 1\n";
        for (size_t i = 0; i < emmcSizes.size(); ++i) {
            // eMMC lists are numbered from 1, while the map values above are numbered from 0.
            const std::string n = std::to_string(i + 1);
            text += n + "_EMMC_Size = " + emmcSizes[i] + "\n" + n + "_EmmcType_1_Image_ID_Name = OBMI\n" + n +
                    "_EmmcType_1_Image_Path = boot/obm.bin\n" + n +
                    "_EmmcType_1_Image_Flash_Entry_Address = 0x400000\n";
        }
        // The count of types sits in the flash settings, apart from the lists themselves, and is
        // taken from the same vector so that the two agree.
        text = Replace(text, "Flash_Block_Size = 0x80000",
                       "Flash_Block_Size = 0x80000\nNumber_of_EMMCTypes = " + std::to_string(emmcSizes.size()));
    }
    return text;
}

std::string WriteBoard(const std::string& folder, const std::string& text, const std::string& name)
{
    namespace fs = std::filesystem;
    // Existing folders are accepted, so one test can write several boards into the same folder.
    // `out` is not emptied between them. The files boot/obm8.bin and boot/obm_<i>.bin, named by
    // EmmcSizesBoard and NandMcpBoard, are not written here; a test that needs them has to supply
    // them.
    fs::create_directories(folder + "/boot");
    fs::create_directories(folder + "/out");
    it::WriteFile(folder + "/boot/obm.bin", it::RandomBytes(3000, 1));
    it::WriteFile(folder + "/boot/qsm.bin", it::RandomBytes(2000, 2));
    it::WriteFile(folder + "/boot/tz.bin", it::RandomBytes(1500, 3));
    it::WriteFile(folder + "/boot/uboot.bin", it::RandomBytes(5003, 4));
    it::WriteFile(folder + "/boot/rootfs.bin", it::RandomBytes(4096, 5));
    it::WriteText(folder + "/" + name, text);
    return folder + "/" + name;
}

std::string PublicPem(const std::string& folder, const std::string& keyPem)
{
    // The name is derived from the private key's, so test_ds_rsa2048.pem gives
    // test_ds_rsa2048_pub.pem and different keys can share a folder.
    const std::string out = folder + "/" + std::filesystem::path(keyPem).stem().string() + "_pub.pem";
    const it::RunResult r = it::Run({"openssl", "rsa", "-in", keyPem, "-pubout", "-out", out});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    return out;
}

bool OpensslVerifiesTim(const std::vector<uint8_t>& tim, const std::string& pubPem, const std::string& folder)
{
    if (tim.size() <= 256)
        return false;
    const std::string data = folder + "/signed_part.bin";
    const std::string sig = folder + "/signature.bin";
    it::WriteFile(data, std::vector<uint8_t>(tim.begin(), tim.end() - 256));
    // Reverse iterators take the last 256 bytes back to front. The TIM stores the signature least
    // significant byte first, while openssl expects the most significant byte first.
    it::WriteFile(sig, std::vector<uint8_t>(tim.rbegin(), tim.rbegin() + 256));
    const it::RunResult r = it::Run({"openssl", "dgst", "-sha256", "-verify", pubPem, "-signature", sig, data});
    return r.exitCode == 0 && r.out.find("Verified OK") != std::string::npos;
}

uint32_t Le32(const std::vector<uint8_t>& bytes, size_t offset)
{
    // There is no bounds check, so the caller must make sure that `offset + 4` does not exceed the
    // size. The bytes 2C 00 00 00 give 0x2C.
    return bytes[offset] | bytes[offset + 1] << 8 | bytes[offset + 2] << 16 | uint32_t{bytes[offset + 3]} << 24;
}

std::string Capture(const std::function<void()>& run, std::string* thrown)
{
    testing::internal::CaptureStdout();
    // The text is cleared before the run, so a variable reused over several calls cannot show the
    // exception of an earlier one.
    if (thrown)
        thrown->clear();
    try {
        run();
    } catch (const CZMRBHDexception& e) {
        if (!thrown) {
            // The capture is ended before the failure is reported, because the test framework
            // prints failures to standard output too and the report would otherwise be swallowed.
            const std::string out = testing::internal::GetCapturedStdout();
            ADD_FAILURE() << "threw: " << e.GetMessage() << "\n" << out;
            return out;
        }
        *thrown = e.GetMessage();
    }
    return testing::internal::GetCapturedStdout();
}

void EngineTest::SetUp()
{
    // The engine keeps working on `container` through this pointer. The container is declared
    // before the engine in the class, so it is destroyed after it.
    engine = std::make_unique<CImagePreparer>(&container);
}

bool EngineTest::Process(const std::string& path, std::string* out)
{
    // Reset comes first so that a second board in the same test does not build on the first; the
    // download mode is set afterwards.
    engine->Reset();
    engine->SetDownloadMode(true);
    bool ok = false;
    const std::string printed = Capture([&] { ok = engine->ProcessBLF(path, true, true); });
    if (out)
        *out = printed;
    return ok;
}

void EngineTest::ProcessBoard(const std::string& text)
{
    blf = WriteBoard(boards.path(), text);
    std::string out;
    // A failed ASSERT leaves only this function, not the test that called it, so the test body
    // carries on after a board that could not be processed.
    ASSERT_TRUE(Process(blf, &out)) << out;
}

std::vector<uint8_t> SharedContainerEntry(const std::string& name)
{
    CBinFileWriter& writer = GetBinFileWriter();
    if (!writer.Exists(name) || !writer.Open("rb+"))
        return {};
    std::vector<uint8_t> bytes(writer.GetEntrySize(name));
    writer.Seek(name, 0, 0);
    // The vector is cut to what was really read, so a short read returns the bytes it got.
    // EngineTest::Entry returns nothing in that case.
    bytes.resize(writer.Read(bytes.data(), 1, bytes.size(), name));
    writer.Close();
    return bytes;
}

std::map<uint32_t, std::vector<uint8_t>> SplitContainerFbf(const std::string& entry, const std::string& folder,
                                                           std::string& tag)
{
    namespace fs = std::filesystem;
    const auto bytes = SharedContainerEntry(entry);
    EXPECT_GT(bytes.size(), 4u) << entry;
    if (bytes.size() <= 4)
        return {};
    tag.assign(bytes.begin(), bytes.begin() + 4);
    // Each entry gets a folder named after it, because SplitFbfImages scans the whole folder and
    // would otherwise pick up pieces of another entry, all of them being called f.bin.
    const fs::path into = fs::path(folder) / fs::path(entry).filename();
    fs::create_directories(into);
    const std::string file = (into / "f.bin").string();
    // The four tag bytes are left out, since the splitter expects the FBF data to start at the
    // first byte of the file.
    it::WriteFile(file, std::vector<uint8_t>(bytes.begin() + 4, bytes.end()));
    std::map<uint32_t, std::vector<uint8_t>> images;
    Capture([&] { images = SplitFbfImages(file); });
    return images;
}

std::vector<uint8_t> EngineTest::Entry(const std::string& name)
{
    if (!container.Exists(name) || !container.Open("rb+"))
        return {};
    const uint32_t size = container.GetEntrySize(name);
    std::vector<uint8_t> bytes(size);
    container.Seek(name, 0, 0);
    if (container.Read(bytes.data(), 1, size, name) != size)
        return {};
    return bytes;
}

std::map<uint32_t, std::vector<uint8_t>> SplitFbfImages(const std::string& fbfPath)
{
    namespace fs = std::filesystem;
    std::map<uint32_t, std::vector<uint8_t>> images;
    EXPECT_EQ(CFBF_File::SplitFbfFile(fbfPath), 0);
    const std::string stem = fs::path(fbfPath).filename().string() + "_0x";
    for (const auto& file : fs::directory_iterator(fs::path(fbfPath).parent_path())) {
        const std::string name = file.path().filename().string();
        if (name.rfind(stem, 0) == 0)
            images[static_cast<uint32_t>(std::stoul(name.substr(stem.size(), 8), nullptr, 16))] =
                it::ReadFile(file.path());
    }
    return images;
}

// The platform-13 board with two eMMC sizes, each listing its own OBM.
std::string EmmcSizesBoard()
{
    // The sizes are 4 GiB and 8 GiB. The leading "2_" confines the replacement to the second list,
    // so the first keeps boot/obm.bin.
    return Replace(WithVendorDdr(BoardText(), {}, {}, {"0x100000000", "0x200000000"}),
                   "2_EmmcType_1_Image_Path = boot/obm.bin", "2_EmmcType_1_Image_Path = boot/obm8.bin");
}

// The board on NAND flash with vendor DDRs, the map's pairings and one
// NAND signature whose NAND ids each list their own OBM.
std::string NandMcpBoard(const std::vector<std::string>& pids, const std::vector<std::string>& map,
                         const std::vector<std::string>& nandIds)
{
    std::string board = WithVendorDdr(BoardText(), pids, map, {});
    board = Replace(board, "Flash_Family = eMMC", "Flash_Family = NAND\nNand_Signature_Number = 1");
    board += "\n[Nand_Images_list_Property]\n1_NandSign_Value = 0x2C\n1_NandSign_NandIdNumber = " +
             std::to_string(nandIds.size()) + "\n";
    for (size_t i = 0; i < nandIds.size(); ++i) {
        // Ids are numbered from 1 in the BLF but their image files from 0, so the entry for NandId
        // 1 loads boot/obm_0.bin.
        const std::string id = "1_NandSign_" + std::to_string(i + 1) + "_NandId";
        board += id + " = " + nandIds[i] + "\n" + id + "_ImageNumber = 1\n" + id + "_1_Image_ID_Name = OBMI\n" + id +
                 "_1_Image_Path = boot/obm_" + std::to_string(i) + ".bin\n" + id +
                 "_1_Image_Flash_Entry_Address = 0x400000\n" + id + "_1_Image_Load_Address = 0xD1001000\n" + id +
                 "_1_Image_Erase_Size = 0x40000\n";
    }
    return board;
}


}  // namespace imgtest
