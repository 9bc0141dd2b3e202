/*
 * Prepares the disk files and container the FBF tests run on, and gives them little-endian helpers
 * for building expected bytes. A board comes first, because its temp folder also holds the
 * container. OpenContainer and EntryBytes share the one writer from GetBinFileWriter, so a test
 * opens the container before reading entries back.
 */
#include "fbf_board_fixture.h"

#include "imagetools/base/bin_file_writer.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace fbftest {

std::unique_ptr<Board> MakeBoard(const std::string& fixture,
                                 const std::vector<std::pair<std::string, std::string>>& images,
                                 const std::vector<std::pair<std::string, std::string>>& edits, bool parse)
{
    auto board = std::make_unique<Board>();
    std::string text = it::ReadText(std::string(IT_TEST_DATA) + "/flash/" + fixture);
    for (const auto& [from, to] : edits) {
        // Only the first match is replaced, and each edit searches the text left by the earlier
        // ones, so their order matters. A miss fails the test but the remaining edits still run.
        const size_t at = text.find(from);
        EXPECT_NE(at, std::string::npos) << from;
        if (at != std::string::npos)
            text.replace(at, from.size(), to);
    }
    board->blf = board->dir / fixture;
    it::WriteText(board->blf, text);
    for (const auto& [name, bytes] : images)
        it::WriteText(board->dir / name, bytes);
    board->parser.SetOriginalBlfPath(board->blf);
    if (parse) {
        EXPECT_TRUE(board->parser.ParseBlfFile(board->blf, true, false, false));
    }
    return board;
}

std::vector<uint8_t> WriteImage(const Board& board, const std::string& name, std::vector<uint8_t> bytes)
{
    it::WriteFile(board.dir / name, bytes);
    return bytes;
}

void OpenContainer(const it::TempDir& dir)
{
    std::filesystem::create_directories(dir / "temp");
    CBinFileWriter& writer = GetBinFileWriter();
    writer.Reset();
    ASSERT_TRUE(writer.Open("wb", dir / "temp"));
}

std::vector<uint8_t> EntryBytes(const std::string& name)
{
    CBinFileWriter& writer = GetBinFileWriter();
    EXPECT_TRUE(writer.Open("rb+"));
    std::vector<uint8_t> bytes(writer.GetEntrySize(name));
    writer.Seek(name, 0, SEEK_SET);
    EXPECT_EQ(writer.Read(bytes.data(), 1, bytes.size(), name), bytes.size());
    return bytes;
}

uint32_t XorWords(std::vector<uint8_t> bytes)
{
    // Bytes 01 02 03 04 05 grow to eight, giving 0x04030201 ^ 0xFFFFFF05 = 0xFBFCFD04; empty input
    // gives 0.
    while (bytes.size() % 4)
        bytes.push_back(0xFF);
    uint32_t x = 0;
    for (size_t i = 0; i < bytes.size(); i += 4)
        x ^= uint32_t(bytes[i]) | uint32_t(bytes[i + 1]) << 8 | uint32_t(bytes[i + 2]) << 16 |
             uint32_t(bytes[i + 3]) << 24;
    return x;
}

void PutU32(std::vector<uint8_t>& bytes, size_t offset, uint32_t value)
{
    // Low byte first: 0x1234 is stored as 34 12 00 00. at() throws when the field runs past the
    // end.
    for (int i = 0; i < 4; ++i)
        bytes.at(offset + i) = static_cast<uint8_t>(value >> (8 * i));
}

void PutU16(std::vector<uint8_t>& bytes, size_t offset, uint16_t value)
{
    bytes.at(offset) = static_cast<uint8_t>(value);
    bytes.at(offset + 1) = static_cast<uint8_t>(value >> 8);
}

}  // namespace fbftest
