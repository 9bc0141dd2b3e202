// The output rule of every program that writes an output, as real
// processes: an output that is, or (as a folder) holds, a file the run
// reads, an output whose folder does not exist, and a folder output that is
// an existing file are refused with one line naming the output, exit 1,
// before anything is written: every file of the board is byte for byte as
// it was.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/test_support.h"

namespace fs = std::filesystem;

namespace {

// A small unsigned board of the flash family: a TIM, an OBM and one more
// image under images/.
std::string FlashBoard(const std::string& family)
{
    std::string text = "[BLF_Version]\nBlf_Version_Number = V2.2.0\n\n[TIM_Configuration]\nNumber_of_Images = 3\n"
                       "Trusted = 0\nVersion = 0x00030400\nIssue_Date = 0x20240301\nOEM_UniqueID = 0x12345678\n"
                       "Processor_Type = VESTAP\nBoot_Flash_Signature = 0x4E414E0E\n\n[Flash_Properties]\n"
                       "Flash_Family = " +
                       family + "\nData_Area_Size = 0x800\nSpare_Area_Size = 0x40\n\n[Image_List]\n";
    const struct {
        const char* id;
        const char* tag;
        const char* next;
        const char* path;
        const char* address;
        int inTim;
    } images[] = {{"TIMH", "0x54494D48", "0x4F424D49", "tim.bin", "0x0", 1},
                  {"OBMI", "0x4F424D49", "0x4F534C4F", "images/obm.bin", "0x20000", 1},
                  {"OSLO", "0x4F534C4F", "0xFFFFFFFF", "images/uboot.bin", "0x40000", 0}};
    int n = 0;
    for (const auto& image : images) {
        const std::string p = std::to_string(++n) + "_Image_";
        text += p + "Enable = 1\n" + p + "Tim_Included = " + std::to_string(image.inTim) + "\n" + p +
                "Image_ID = " + image.tag + "\n" + p + "ID_Name = " + image.id + "\n" + p +
                "Next_Image_ID = " + image.next + "\n" + p + "Path = " + image.path + "\n" + p +
                "Flash_Entry_Address = " + image.address + "\n" + p + "Load_Address = 0xFFFFFFFF\n" + p +
                "Type = RAW\n" + p + "Image_Size_To_Hash_in_bytes = 0xFFFFFFFF\n" + p +
                "Hash_Algorithm_ID = SHA-256\n" + p + "Partition_Number = 0\n";
    }
    return text;
}

struct Program {
    const char* name;
    // The command line writing `output` from the board in `board`.
    std::vector<std::string> (*args)(const std::string& board, const std::string& output);
    // The board: a copy of the example board, or a small board of a flash
    // family, or the files of an RD file.
    enum { Example, Nand, SpiNor, Emmc, RdFiles } boardKind;
    bool folderOutput;
};

std::vector<std::string> WavepressArgs(const std::string& b, const std::string& o)
{
    return {WAVEPRESS_PATH, "-r", b + "/board.blf", "-s", "0x400000", "-l", "0x100000", "-p", "1", "-f", o};
}
std::vector<std::string> CratewrightArgs(const std::string& b, const std::string& o)
{
    return {CRATEWRIGHT_PATH, "-r", b + "/board.blf", "-o", o};
}
std::vector<std::string> PlateforgeArgs(const std::string& b, const std::string& o)
{
    return {PLATEFORGE_PATH, "-r", b + "/board.blf", "-f", o};
}
std::vector<std::string> MirrorcastArgs(const std::string& b, const std::string& o)
{
    return {MIRRORCAST_PATH, "-b", b + "/board.blf", "-o", o, "-s", "0x40000000"};
}
std::vector<std::string> VaultforgeArgs(const std::string& b, const std::string& o)
{
    return {VAULTFORGE_LINUX_PATH, "-i", b + "/images/imei.bin", "-n", b + "/images/a.nvm", "-o", o};
}
std::vector<std::string> SitepressArgs(const std::string& b, const std::string& o)
{
    return {SITEPRESS_PATH, "-s", b + "/images", "-w", o};
}
std::vector<std::string> LinkweaveArgs(const std::string& b, const std::string& o)
{
    return {LINKWEAVE_PATH, "-i", b + "/images/a.nvm", "-o", o};
}

const Program kPrograms[] = {
    {"Wavepress", WavepressArgs, Program::Example, false},
    {"Cratewright", CratewrightArgs, Program::Example, false},
    {"Plateforge", PlateforgeArgs, Program::Example, true},
    {"Mirrorcast NAND", MirrorcastArgs, Program::Nand, false},
    {"Mirrorcast SPI-NOR", MirrorcastArgs, Program::SpiNor, false},
    {"Mirrorcast eMMC", MirrorcastArgs, Program::Emmc, true},
    {"vaultforge_linux", VaultforgeArgs, Program::RdFiles, false},
    {"Sitepress", SitepressArgs, Program::RdFiles, false},
    {"Linkweave", LinkweaveArgs, Program::RdFiles, false},
};

void MakeBoard(const Program& program, const std::string& board)
{
    switch (program.boardKind) {
    case Program::Example:
        fs::copy(std::string(IT_EXAMPLES) + "/board_trusted", board, fs::copy_options::recursive);
        return;
    case Program::RdFiles:
        fs::create_directories(board + "/images");
        it::WriteText(board + "/images/imei.bin", "123456789012345");
        it::WriteFile(board + "/images/a.nvm", it::RandomBytes(300, 7));
        it::WriteText(board + "/board.blf", "not read by the RD builders");
        return;
    default:
        fs::create_directories(board + "/images");
        it::WriteFile(board + "/tim.bin", it::RandomBytes(100, 1));
        it::WriteFile(board + "/images/obm.bin", it::RandomBytes(3000, 2));
        it::WriteFile(board + "/images/uboot.bin", it::RandomBytes(5000, 3));
        const char* family = program.boardKind == Program::Nand     ? "NAND"
                             : program.boardKind == Program::SpiNor ? "SPI-NOR"
                                                                    : "eMMC";
        it::WriteText(board + "/board.blf", FlashBoard(family));
    }
}

TEST(OutputRule, EveryProgramRefusesOutputsOverItsInputs)
{
    struct Row {
        const char* what;
        // The output, from the board folder; empty: the row does not apply.
        std::string (*output)(const Program& program, const std::string& board, const std::string& scratch);
        const char* line;  // what the refusal line says after the output
    };
    // An input the output would replace is named in the line.
    const char* const kInput = ": it ";
    const Row rows[] = {
        {"output is the BLF",
         [](const Program& p, const std::string& b, const std::string&) {
             return p.boardKind == Program::RdFiles ? std::string() : b + "/board.blf";
         },
         kInput},
        {"output is an image",
         [](const Program& p, const std::string& b, const std::string&) {
             return b + (p.boardKind == Program::Example ? "/obm.bin"
                         : p.boardKind == Program::RdFiles ? "/images/a.nvm"
                                                            : "/images/uboot.bin");
         },
         kInput},
        {"output is a folder holding an input",
         [](const Program& p, const std::string& b, const std::string&) {
             return p.boardKind == Program::Example ? b : b + "/images";
         },
         kInput},
        // A folder output is made with its missing levels.
        {"output's folder is missing",
         [](const Program& p, const std::string&, const std::string& s) {
             return p.folderOutput ? std::string() : s + "/nothere/out";
         },
         ": the folder "},
        {"folder output is an existing file",
         [](const Program& p, const std::string&, const std::string& s) {
             if (!p.folderOutput)
                 return std::string();
             it::WriteText(s + "/a_file", "kept");
             return s + "/a_file";
         },
         ": it is a file, not a folder"},
    };
    for (const Program& program : kPrograms) {
        for (const Row& row : rows) {
            SCOPED_TRACE(std::string(program.name) + ": " + row.what);
            it::TempDir dir;
            const std::string board = dir / "board";
            const std::string scratch = dir / "scratch";
            fs::create_directories(scratch);
            MakeBoard(program, board);
            const std::string output = row.output(program, board, scratch);
            if (output.empty())
                continue;
            const auto before = it::FilesBelow(dir.path());
            const it::RunResult r = it::Run(program.args(board, output));
            EXPECT_EQ(r.exitCode, 1) << r.out << r.err;
            const size_t line = r.out.find("Refusing to write " + output + row.line);
            ASSERT_NE(line, std::string::npos) << r.out << r.err;
            if (row.line == kInput) {
                EXPECT_NE(r.out.find(board, line + output.size()), std::string::npos) << "names the input";
            }
            EXPECT_TRUE(it::FilesBelow(dir.path()) == before) << "a file of the run changed";
            EXPECT_FALSE(fs::exists(scratch + "/nothere"));
        }
    }
}

}  // namespace
