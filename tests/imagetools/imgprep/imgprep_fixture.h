#pragma once

// The engine under test in a program folder of its own, the fixture board
// (tests/data/imgprep/board_p13.blf) with its images, the key sections made
// from the test keys with OpenSSL's own reader, and the openssl checks.

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "imagetools/base/bin_file_writer.h"
#include "imagetools/base/zmrbhd_exception.h"
#include "imagetools/imgprep/image_preparer.h"
#include "support/test_support.h"

namespace imgtest {

std::string DataPath(const std::string& name);

// Text with every `from` replaced by `to`; fails the test when there is none.
std::string Replace(std::string text, const std::string& from, const std::string& to);

// A key section ("Digital_Signature_Data" or "DTIM_Keys_Data") holding the
// RSA key of the PEM file, private key included.
std::string KeySection(const std::string& section, const std::string& pemPath,
                       const std::string& algorithm = "PKCS1_v1_5_Ippcp");

// The fixture board, trusted, signed with test_ds_rsa2048.pem, with the DTIM
// key test_dtim_rsa2048.pem.
std::string BoardText();

// The board with vendor DDR packages of the given PIDs (each with a PP
// table in its script), a "DDR_Flash_Mcp_Map" package of the given values and
// the eMMC image lists of the given sizes (each listing OBMI).
std::string WithVendorDdr(const std::string& board, const std::vector<std::string>& pids,
                          const std::vector<std::string>& mapValues, const std::vector<std::string>& emmcSizes);
// The platform-13 board with two eMMC sizes, each listing its own OBM
// (boot/obm.bin and boot/obm8.bin).
std::string EmmcSizesBoard();
// The board on NAND flash with vendor DDRs, the map's pairings and one NAND
// signature whose NAND ids each list their own OBM (boot/obm_<i>.bin).
std::string NandMcpBoard(const std::vector<std::string>& pids, const std::vector<std::string>& map,
                         const std::vector<std::string>& nandIds);

// Writes the BLF and every image the fixture board names into `folder`;
// returns the BLF's path.
std::string WriteBoard(const std::string& folder, const std::string& text, const std::string& name = "board.blf");

// Public key of a private PEM file, made by openssl into `folder`.
std::string PublicPem(const std::string& folder, const std::string& keyPem);

// The TIM's signature (its last 256 bytes, most significant byte last)
// checked by `openssl dgst -sha256 -verify` over the bytes before it.
bool OpensslVerifiesTim(const std::vector<uint8_t>& tim, const std::string& pubPem, const std::string& folder);

uint32_t Le32(const std::vector<uint8_t>& bytes, size_t offset);

// The bytes of an entry of the process-wide container; empty for none.
std::vector<uint8_t> SharedContainerEntry(const std::string& name);

// The images of an FBF file stored in the process-wide container, taken
// apart by SplitFbfFile inside `folder`: flash address (512-byte blocks on
// eMMC) -> bytes. The entry's four-character tag goes to `tag`.
std::map<uint32_t, std::vector<uint8_t>> SplitContainerFbf(const std::string& entry, const std::string& folder,
                                                           std::string& tag);

// Output of `run` on standard output; a CZMRBHDexception it throws is
// returned in `thrown` (empty when none).
std::string Capture(const std::function<void()>& run, std::string* thrown = nullptr);

class EngineTest : public testing::Test {
protected:
    void SetUp() override;
    // ProcessBLF in download mode with both key sections read.
    bool Process(const std::string& blf, std::string* out = nullptr);
    // The bytes of a container entry; empty for none.
    std::vector<uint8_t> Entry(const std::string& name);
    // The board written into the board folder and processed.
    void ProcessBoard(const std::string& text);

    it::TempDir program;
    it::TempDir boards;
    it::ScopedProgramFolder scoped{program.path()};
    CBinFileWriter container;
    std::unique_ptr<CImagePreparer> engine;
    std::string blf;
};

// The images of an FBF file taken apart by SplitFbfFile beside it: the bytes
// of each "<fbf>_0x<address>...bin" file, by flash address.
std::map<uint32_t, std::vector<uint8_t>> SplitFbfImages(const std::string& fbfPath);

}  // namespace imgtest
