// The reliable-data areas on flash: opening (blank, valid, damaged main or
// backup), entries, the checksum against zlib, images read and written by
// the host's RD builder and parser, locks and the raw types.
#include "device/flashlib/vrd.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <cstring>
#include <filesystem>
#include <list>

#include "flashlib_fixture.h"
#include "imagetools/base/little_endian.h"
#include "imagetools/toolapi/rnd_builder.h"
#include "imagetools/toolapi/rnd_parser.h"

namespace vrd_test {

namespace fs = std::filesystem;
using flashtest::Bytes;
using flashtest::pattern;
using flashtest::readBytes;
using flashtest::writeBytes;

// These tests run the reliable-data areas against partition files: AP uses /dev/mtdblock2 with its
// backup in /dev/mtdblock4, CP uses /dev/mtdblock1 and /dev/mtdblock3. An open reads an image into
// memory, entry calls change it there and write it to main and then to the backup, and a close
// ends the use. Opened images are also cached, so a test that changes flash by hand has to go
// through reopen() to have it read again. The checks look at raw words of the image: checksum at
// 4, end offset at 12, update count at 16, first entry at 20.
constexpr uint32_t kNvmType = 0xCAFE0020;

class VrdTest : public flashtest::FlashTest {
protected:
    // A source file under the root; its device path.
    std::string source(const Bytes& bytes)
    {
        // A new number for each file: writeBytes keeps an old tail, so reusing a path could add
        // bytes of an earlier, longer source.
        const std::string path = "/tmp/src" + std::to_string(m_sources++);
        writeBytes(host(path), bytes);
        return path;
    }
    // Copies the image out of the library's memory; the area must be open, as VRDGetData gives
    // null otherwise.
    Bytes image() const { return Bytes(VRDGetData(), VRDGetData() + VRD_IMAGE_SIZE); }
    Bytes partition(int n) const
    {
        Bytes all = readBytes(host("/dev/mtdblock" + std::to_string(n)));
        // The partition file is larger than an image; cut to size it can be compared with image()
        // directly.
        all.resize(VRD_IMAGE_SIZE);
        return all;
    }
    // Opens the AP area afresh from flash.
    int reopen()
    {
        // The result is ignored because the area may already be closed. The cache must go before
        // VRDInit, or the open could be served from memory instead of the bytes the test has just
        // put on flash.
        VRDDeinit();
        VRDCacheDrop(vrd_ap_context());
        return VRDInit();
    }
    // An AP image holding one entry of the given data, as the device writes it.
    Bytes validImage(const Bytes& data)
    {
        // The image is also left on both partitions; callers overwrite these with what their case
        // needs.
        EXPECT_EQ(VRDInit(), 0);
        EXPECT_EQ(VRDFileAdd("a.nvm", kNvmType, 1, 2, source(data).c_str()), 0);
        Bytes bytes = image();
        VRDDeinit();
        VRDCacheDrop(vrd_ap_context());
        return bytes;
    }
    Bytes readEntry(const char* name, uint32_t type)
    {
        // Shares the counter with source(), so each output is a new file too and an old result
        // cannot be mistaken for this one.
        const std::string out = "/tmp/out" + std::to_string(m_sources++);
        // A failed read gives an empty vector, which then differs from the expected data.
        if (VRDFileRead(name, type, nullptr, nullptr, out.c_str()) != 0)
            return {};
        return readBytes(host(out));
    }

private:
    int m_sources = 0;
};

uint32_t word(const Bytes& bytes, size_t at)
{
    return le::Get32(bytes.data() + at);
}

TEST_F(VrdTest, BlankPartitionsOpenAsAnEmptyImageAndNothingIsWritten)
{
    ASSERT_EQ(VRDInit(), 0);
    const Bytes img = image();
    EXPECT_EQ(word(img, 0), 0xCAFECAFEu);
    EXPECT_EQ(word(img, 8), 0x1020u);
    // The end offset of a new image is still 0 although the end entry already stands at 20; the
    // first added entry sets it.
    EXPECT_EQ(word(img, 12), 0u);  // end offset
    EXPECT_EQ(word(img, 16), 1u);  // update count
    EXPECT_EQ(word(img, 20), VRD_END_TYPE);
    // The end entry's header checksum: c = (c ^ w) + 1 over 33 words, only
    // the first of which is set.
    EXPECT_EQ(word(img, 20 + 132), (0xDADADADAu + 1) + 32);
    // The empty image exists in memory only; flash is first written when an entry is added.
    EXPECT_EQ(partition(2), Bytes(VRD_IMAGE_SIZE, 0xFF));
    EXPECT_EQ(partition(4), Bytes(VRD_IMAGE_SIZE, 0xFF));
    EXPECT_EQ(VRDInit(), VRD_ERR_ALREADY_OPEN);
}

TEST_F(VrdTest, EntriesAreAddedReadAndRemovedOnBothPartitions)
{
    ASSERT_EQ(VRDInit(), 0);
    const Bytes imei = {'3', '5', '1', '2', '3', '4', '5', '6', '7', '8', '9', '0', '1', '2', '3'};
    ASSERT_EQ(VRDFileAdd("IMEI.bin", VRD_TYPE_IMEI, 7, 99, source(imei).c_str()), 0);
    Bytes img = image();
    EXPECT_EQ(word(img, 16), 2u);
    EXPECT_EQ(word(img, 20), VRD_TYPE_IMEI);
    // The length word packs two numbers: the stored size, rounded up to 4 bytes, in the low 24
    // bits and the padding in the top byte, here 0x01000010.
    EXPECT_EQ(word(img, 24), 16u | (1u << 24));  // 15 bytes: 16 stored, 1 of padding
    EXPECT_EQ(word(img, 12), 20u + 136 + 16);    // the end entry follows
    EXPECT_EQ(word(img, 20 + 136 + 16), VRD_END_TYPE);
    EXPECT_EQ(partition(2), img);
    EXPECT_EQ(partition(4), img);

    uint32_t version = 0;
    uint32_t timestamp = 0;
    ASSERT_EQ(VRDFileRead("IMEI.bin", VRD_TYPE_IMEI, &version, &timestamp, "/tmp/imei.out"), 0);
    EXPECT_EQ(version, 7u);
    EXPECT_EQ(timestamp, 99u);
    // The padding byte is taken off again: 15 bytes come back, not the 16 stored.
    EXPECT_EQ(readBytes(host("/tmp/imei.out")), imei);

    // Add refuses an entry that is there already; changing one is the work of VRDFileUpdate.
    EXPECT_EQ(VRDFileAdd("IMEI.bin", VRD_TYPE_IMEI, 1, 1, source(imei).c_str()), VRD_ERR_EXIST);
    EXPECT_EQ(VRDFileExist("IMEI.bin", VRD_TYPE_IMEI), 0);
    ASSERT_EQ(VRDFileRemove("IMEI.bin", VRD_TYPE_IMEI), 0);
    EXPECT_EQ(VRDFileRemove("IMEI.bin", VRD_TYPE_IMEI), VRD_ERR_NOT_EXIST);
    EXPECT_EQ(VRDFileExist("IMEI.bin", VRD_TYPE_IMEI), VRD_ERR_NOT_EXIST);
    img = image();
    EXPECT_EQ(word(img, 16), 3u);
    // With its only entry gone the image ends at 20 again, this time with the end offset filled
    // in.
    EXPECT_EQ(word(img, 12), 20u);
    EXPECT_EQ(partition(2), img);

    // An update replaces the entry in place of the end entry, counted once.
    ASSERT_EQ(VRDFileUpdate("b", kNvmType, 1, 1, source(pattern(40, 1)).c_str()), 0);
    ASSERT_EQ(VRDFileUpdate("b", kNvmType, 2, 2, source(pattern(12, 2)).c_str()), 0);
    // Removing the old entry and adding the new one is a single update: the count goes from 4 to
    // 5, not to 6.
    EXPECT_EQ(word(image(), 16), 5u);
    EXPECT_EQ(readEntry("b", kNvmType), pattern(12, 2));
}

TEST_F(VrdTest, EntryErrorsAreReported)
{
    EXPECT_EQ(VRDFileExist("a", kNvmType), VRD_ERR_NOT_OPEN);
    EXPECT_EQ(VRDDeinit(), VRD_ERR_NOT_OPEN);
    ASSERT_EQ(VRDInit(), 0);
    EXPECT_EQ(VRDFileUpdate("a", kNvmType, 0, 0, "/tmp/none"), VRD_ERR_NOT_EXIST);
    // The name field holds 116 bytes with the closing zero, so 115 characters are the most that
    // fit.
    EXPECT_EQ(VRDFileUpdate(std::string(116, 'n').c_str(), kNvmType, 0, 0, source({1, 2}).c_str()),
              VRD_ERR_NAME_TOO_LONG);
    EXPECT_EQ(VRDFileUpdate(std::string(115, 'n').c_str(), kNvmType, 0, 0, source({1, 2}).c_str()), 0);
    EXPECT_EQ(VRDFileRead("none", kNvmType, nullptr, nullptr, nullptr), VRD_ERR_NOT_EXIST);
    // The entry exists here; it is the output file that cannot be made, and the code is the same
    // as for a missing entry.
    EXPECT_EQ(VRDFileRead(std::string(115, 'n').c_str(), kNvmType, nullptr, nullptr, "/nofolder/x/out"),
              VRD_ERR_NOT_EXIST);
    // Nothing failed on flash: one entry, written once.
    EXPECT_EQ(word(partition(2), 16), 2u);
}

TEST_F(VrdTest, ChecksumIsZlibAdler32FromByte8UpToTheEndEntry)
{
    ASSERT_EQ(VRDInit(), 0);
    ASSERT_EQ(VRDFileAdd("x", kNvmType, 0, 0, source(pattern(5000, 3)).c_str()), 0);
    // 70001 is not a multiple of 4, so padding enters the sum. It is also far past 5552 bytes, the
    // most that Adler-32 can add up in 32 bits before it has to reduce, so a missing reduction
    // would show.
    ASSERT_EQ(VRDFileAdd("y", kNvmType, 0, 0, source(pattern(70001, 4)).c_str()), 0);
    const Bytes img = partition(2);
    const uint32_t end = word(img, 12);
    ASSERT_EQ(word(img, end), VRD_END_TYPE);
    // The sum leaves out the stamp and the checksum itself, bytes 0 to 7, and stops before the end
    // entry.
    const uLong expected = adler32(adler32(0, nullptr, 0), img.data() + 8, end - 8);
    EXPECT_EQ(word(img, 4), static_cast<uint32_t>(expected));
    EXPECT_EQ(VRDImageChecksum(vrd_ap_context(), img.data()), static_cast<uint32_t>(expected));
}

TEST_F(VrdTest, ImagesCrossReadWithTheHostRdBuilderAndParser)
{
    // Host to device: an RD file built by the host tools opens here.
    const Bytes imei = {'8', '6', '0', '0', '0', '0', '1', '2', '3', '4', '5', '6', '7', '8', '9'};
    const Bytes nvm = pattern(1001, 5);
    writeBytes(host("/host/imei.txt"), imei);
    writeBytes(host("/host/cal.nvm"), nvm);
    RndBuildRequest request;
    request.EntryCount = 2;
    request.Entries[0].EntryId = VRD_TYPE_IMEI;
    request.Entries[0].Files = {host("/host/imei.txt")};
    request.Entries[1].EntryId = kNvmType;
    request.Entries[1].Files = {host("/host/cal.nvm")};
    ASSERT_TRUE(RNDBuilder(request, host("/host/rd.bin")));
    const Bytes built = readBytes(host("/host/rd.bin"));
    // The builder gives a file of full image size, so it can be written straight to the partition.
    ASSERT_EQ(built.size(), VRD_IMAGE_SIZE);
    // Only main gets the image; the backup stays blank, so the open has to accept the host's image
    // by itself.
    writeBytes(host("/dev/mtdblock2"), built);

    ASSERT_EQ(VRDInit(), 0);
    EXPECT_TRUE(log.contains("VRD read from flash successfully"));
    // The entry was built from imei.txt; a lookup of this type does not depend on that name.
    EXPECT_EQ(readEntry("IMEI.bin", VRD_TYPE_IMEI), imei);
    EXPECT_EQ(readEntry("cal.nvm", kNvmType), nvm);

    // Device to host: the image the device writes parses on the host.
    const Bytes mep = pattern(166, 6);
    ASSERT_EQ(VRDFileAdd("dev.bin", kNvmType, 0, 0, source(mep).c_str()), 0);
    ASSERT_EQ(_VRDImageDump(0, "/host/dump.bin"), 0);
    std::list<RndEntryInfo> entries;
    ASSERT_TRUE(ParseRndFile(host("/host/dump.bin"), host("/host/out"), entries));
    // The two built entries and the one added here; the end entry is not listed.
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(readBytes(host("/host/out/IMEI.bin")), imei);
    EXPECT_EQ(readBytes(host("/host/out/cal.nvm")), nvm);
    EXPECT_EQ(readBytes(host("/host/out/dev.bin")), mep);
}

TEST_F(VrdTest, AnUpdatePastTheImageGives14AndLeavesImageAndFlashAsTheyWere)
{
    ASSERT_EQ(VRDInit(), 0);
    ASSERT_EQ(VRDFileAdd("old", kNvmType, 1, 1, source(pattern(0x8000, 7)).c_str()), 0);
    ASSERT_EQ(VRDFileAdd("tail", kNvmType, 1, 1, source(pattern(100, 8)).c_str()), 0);
    const Bytes before = image();
    const Bytes flash = partition(2);
    // The update takes the old entry out before it finds that the new one does not fit beside
    // "tail". The recovery has to put the old image back, or both versions would be lost.
    EXPECT_EQ(VRDFileUpdate("old", kNvmType, 2, 2, source(pattern(0x1FF00, 9)).c_str()), VRD_ERR_NO_SPACE);
    EXPECT_TRUE(log.contains("enter into recovery"));
    EXPECT_EQ(image(), before);
    EXPECT_EQ(partition(2), flash);
    EXPECT_EQ(readEntry("old", kNvmType), pattern(0x8000, 7));
    // The largest entry that still leaves room for the end word fits.
    const uint32_t end = word(before, 12) - 136 - 0x8000;
    EXPECT_EQ(VRDFileUpdate("old", kNvmType, 2, 2, source(pattern(VRD_IMAGE_SIZE - 4 - end - 136, 10)).c_str()), 0);
}

TEST_F(VrdTest, TheSecondImeiAndMepAreFoundOnlyByTheirNames)
{
    ASSERT_EQ(VRDInit(), 0);
    // The second IMEI and MEP are added before the first ones, so a lookup that took the first
    // entry of the type would return the wrong data.
    ASSERT_EQ(VRDFileAdd("IMEI2.bin", VRD_TYPE_IMEI, 0, 0, source({2}).c_str()), 0);
    ASSERT_EQ(VRDFileAdd("IMEI.bin", VRD_TYPE_IMEI, 0, 0, source({1}).c_str()), 0);
    ASSERT_EQ(VRDFileAdd("MEP2.bin", VRD_TYPE_MEP, 0, 0, source({4}).c_str()), 0);
    ASSERT_EQ(VRDFileAdd("MEP.bin", VRD_TYPE_MEP, 0, 0, source({3}).c_str()), 0);
    // Each entry holds one byte of its own, which shows which one was found. With these two types
    // any name but that of the second entry finds the first, even "IMEI.bin" asked for as a MEP.
    const struct {
        const char* name;
        uint32_t type;
        Bytes data;
    } cases[] = {
        {"IMEI2.bin", VRD_TYPE_IMEI, {2}},
        {"IMEI.bin", VRD_TYPE_IMEI, {1}},
        {"any.bin", VRD_TYPE_IMEI, {1}},
        {"MEP2.bin", VRD_TYPE_MEP, {4}},
        {"MEP.bin", VRD_TYPE_MEP, {3}},
        {"IMEI.bin", VRD_TYPE_MEP, {3}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(readEntry(c.name, c.type), c.data) << c.name;
    // Another type matches by name only.
    EXPECT_EQ(VRDFileExist("IMEI.bin", kNvmType), VRD_ERR_NOT_EXIST);
}

TEST_F(VrdTest, DumpsTakeThePartitionNumber)
{
    ASSERT_EQ(VRDInit(), 0);
    ASSERT_EQ(VRDFileAdd("d", kNvmType, 0, 0, source(pattern(64, 11)).c_str()), 0);
    // 0 is the main partition and 1 the backup; other numbers are refused, by the CP variant below
    // as well.
    EXPECT_EQ(_VRDImageDump(2, "/tmp/dump"), VRD_ERR_PARTITION_NUMBER);
    EXPECT_EQ(_VRDImageDump(0, ""), VRD_ERR_SEEK);
    ASSERT_EQ(_VRDImageDump(0, "/tmp/main"), 0);
    ASSERT_EQ(_VRDImageDump(1, "/tmp/backup"), 0);
    EXPECT_EQ(readBytes(host("/tmp/main")), image());
    EXPECT_EQ(readBytes(host("/tmp/backup")), image());
    EXPECT_EQ(CPVRDImageDump(-1, "/tmp/x"), VRD_ERR_PARTITION_NUMBER);
}

// Which image an open takes when main or backup is blank or damaged.
TEST_F(VrdTest, ABadMainImageFallsBackToAValidBackup)
{
    const Bytes good = validImage(pattern(300, 12));
    Bytes damaged = good;
    // Byte 166 of the image, inside the 300 data bytes, so the headers stay readable and only the
    // checksum can tell.
    damaged[20 + 136 + 10] ^= 0x55;  // entry data: the checksum no longer matches
    const Bytes blank(VRD_IMAGE_SIZE, 0xFF);
    enum class Opens { Entry, Empty, Refused };
    // One valid image is enough to open, wherever it is. Two blank ones open as empty, but a
    // damaged one without a valid partner is refused, so that lost data is not taken for an area
    // that was never written.
    const struct {
        const char* name;
        const Bytes* main;
        const Bytes* backup;
        Opens result;
    } cases[] = {
        {"valid, valid", &good, &good, Opens::Entry},
        {"damaged, valid", &damaged, &good, Opens::Entry},
        {"blank, valid", &blank, &good, Opens::Entry},
        {"valid, damaged", &good, &damaged, Opens::Entry},
        {"damaged, blank", &damaged, &blank, Opens::Refused},
        {"blank, damaged", &blank, &damaged, Opens::Refused},
        {"damaged, damaged", &damaged, &damaged, Opens::Refused},
        {"blank, blank", &blank, &blank, Opens::Empty},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        writeBytes(host("/dev/mtdblock2"), *c.main);
        writeBytes(host("/dev/mtdblock4"), *c.backup);
        const int rc = reopen();
        if (c.result == Opens::Refused) {
            EXPECT_EQ(rc, VRD_ERR_CHECKSUM);
            // A refused open leaves no image behind in memory.
            EXPECT_EQ(VRDGetData(), nullptr);
        } else {
            ASSERT_EQ(rc, 0);
            EXPECT_EQ(VRDFileExist("a.nvm", kNvmType), c.result == Opens::Entry ? 0 : VRD_ERR_NOT_EXIST);
        }
        // An open never writes.
        EXPECT_EQ(partition(2), *c.main);
        EXPECT_EQ(partition(4), *c.backup);
    }
}

TEST_F(VrdTest, TheNextWriteRepairsMainFromTheBackup)
{
    const Bytes good = validImage(pattern(300, 13));
    // Main is blank, so the open below takes the backup; at that point main is still unrepaired on
    // flash.
    writeBytes(host("/dev/mtdblock2"), Bytes(VRD_IMAGE_SIZE, 0xFF));
    writeBytes(host("/dev/mtdblock4"), good);
    ASSERT_EQ(reopen(), 0);
    ASSERT_EQ(VRDFileAdd("new", kNvmType, 0, 0, source({9, 9}).c_str()), 0);
    // The add writes the whole image to both partitions, which is what repairs main.
    EXPECT_EQ(partition(2), partition(4));
    // Now the backup is blanked instead: finding both entries after the reopen shows that main
    // alone holds the old and the new one.
    writeBytes(host("/dev/mtdblock4"), Bytes(VRD_IMAGE_SIZE, 0xFF));
    ASSERT_EQ(reopen(), 0);
    EXPECT_EQ(VRDFileExist("a.nvm", kNvmType), 0);
    EXPECT_EQ(VRDFileExist("new", kNvmType), 0);
}

TEST_F(VrdTest, AFailedMainWriteRestoresTheImageAFailedBackupWriteKeepsIt)
{
    ASSERT_EQ(VRDInit(), 0);
    ASSERT_EQ(VRDFileAdd("keep", kNvmType, 0, 0, source({1}).c_str()), 0);
    const Bytes before = image();

    // The backup partition cannot be written: main holds the new image and
    // so does memory; the failure is reported.
    fs::remove(host("/dev/mtdblock4"));
    // A folder in the partition's place cannot be opened for writing, even by root, whom file
    // modes would not stop.
    fs::create_directory(host("/dev/mtdblock4"));
    EXPECT_EQ(VRDFileAdd("second", kNvmType, 0, 0, source({2}).c_str()), VRD_ERR_FLASH_OPEN);
    EXPECT_EQ(VRDFileExist("second", kNvmType), 0);
    // Main is written before the backup, so by the time the backup fails the new image is already
    // on flash and memory has to agree with it.
    EXPECT_EQ(partition(2), image());

    // The main partition cannot be written: the image is as it was.
    const Bytes held = image();
    fs::remove(host("/dev/mtdblock2"));
    fs::create_directory(host("/dev/mtdblock2"));
    // Here the first write fails, nothing new is on flash, and the removal is undone in memory.
    EXPECT_EQ(VRDFileRemove("keep", kNvmType), VRD_ERR_FLASH_OPEN);
    EXPECT_TRUE(log.contains("enter into recovery"));
    EXPECT_EQ(image(), held);
    EXPECT_EQ(VRDFileExist("keep", kNvmType), 0);
    // Shows that "second" did change the image, so the comparison with held above was not one with
    // the older state.
    EXPECT_NE(before, held);
}

// Notes each visit as name:type:length:first byte. The end entry comes with a null name and null
// data, which is why both are tested. Returning 1 lets the walk go on.
int collect(void* arg, const char* name, uint32_t type, const uint8_t* data, uint32_t length)
{
    auto* seen = static_cast<std::vector<std::string>*>(arg);
    seen->push_back((name ? std::string(name) : std::string("<end>")) + ":" + std::to_string(type) + ":" +
                    std::to_string(length) + ":" + (data ? std::to_string(data[0]) : "-"));
    return 1;
}

TEST_F(VrdTest, WalkersVisitEveryEntryThenTheEnd)
{
    ASSERT_EQ(CPVRDInit(), 0);
    ASSERT_EQ(CPVRDFileAdd("one", 1, 0, 0, source({7, 8, 9}).c_str()), 0);
    ASSERT_EQ(CPVRDFileAdd("two", 2, 0, 0, source({5}).c_str()), 0);
    std::vector<std::string> seen;
    ASSERT_EQ(CPVRDFileWalker(&seen, collect), 0);
    // The lengths are those of the data without padding: 3 and 1, though 4 bytes are stored for
    // each.
    EXPECT_EQ(seen, (std::vector<std::string>{"one:1:3:7", "two:2:1:5", "<end>:" + std::to_string(VRD_END_TYPE) + ":0:-"}));
    // The CP area is written to its own partitions.
    EXPECT_EQ(word(readBytes(host("/dev/mtdblock1")), 20), 1u);
    EXPECT_EQ(word(readBytes(host("/dev/mtdblock3")), 20), 1u);
    EXPECT_EQ(word(readBytes(host("/dev/mtdblock2")), 0), 0xFFFFFFFFu);
    // The two areas open separately: CP is open here, AP is not.
    EXPECT_EQ(VRDFileWalker(&seen, collect), VRD_ERR_NOT_OPEN);
}

TEST_F(VrdTest, ListedTypesAreRemovedFromACopy)
{
    ASSERT_EQ(VRDInit(), 0);
    ASSERT_EQ(VRDFileAdd("n1", kNvmType, 0, 0, source(pattern(33, 1)).c_str()), 0);
    ASSERT_EQ(VRDFileAdd("IMEI.bin", VRD_TYPE_IMEI, 0, 0, source({1, 2, 3}).c_str()), 0);
    ASSERT_EQ(VRDFileAdd("sn", 0xCAFE0025, 0, 0, source(pattern(8, 2)).c_str()), 0);
    ASSERT_EQ(VRDFileAdd("n2", kNvmType, 0, 0, source(pattern(9, 3)).c_str()), 0);
    Bytes copy = image();
    // "n1" and "n2" share the first type and stand on both sides of the IMEI, so every match has
    // to go and not just the first.
    const uint32_t removed[] = {kNvmType, 0xCAFE0025};
    ASSERT_EQ(VRDDataFileRemove(copy.data(), removed, 2), 0);
    EXPECT_EQ(word(copy, 20), VRD_TYPE_IMEI);
    // The IMEI entry has moved up to 20; its 3 bytes take 4, so the end entry stands at 20 + 136 +
    // 4 = 160.
    EXPECT_EQ(word(copy, 20 + 136 + 4), VRD_END_TYPE);
    EXPECT_EQ(word(copy, 12), 20u + 136 + 4);
    // The copy has to be a valid image by itself, so its checksum is made anew, over bytes 8 to
    // 159.
    EXPECT_EQ(word(copy, 4), static_cast<uint32_t>(adler32(adler32(0, nullptr, 0), copy.data() + 8, 20 + 136 + 4 - 8)));
    // The area itself keeps its entries.
    EXPECT_EQ(VRDFileExist("n2", kNvmType), 0);
}

TEST_F(VrdTest, AnEntryChainRunningOutOfTheImageStopsTheWalk)
{
    Bytes img(VRD_IMAGE_SIZE, 0);
    le::Put32(&img[0], VRD_STAMP);
    le::Put32(&img[20], kNvmType);
    // The low 24 bits are the stored size, so the next entry would start about 16 MiB further on.
    le::Put32(&img[24], 0x00FFFFFC);  // data far past the image
    std::memset(&img[28], 'N', 116);   // a name without its end
    // The checksum has to match or the open would refuse the image. With no end entry to stop at,
    // it runs from byte 8 to the end of the image.
    le::Put32(&img[4], static_cast<uint32_t>(adler32(adler32(0, nullptr, 0), img.data() + 8, img.size() - 8)));
    writeBytes(host("/dev/mtdblock2"), img);
    ASSERT_EQ(VRDInit(), 0);
    std::vector<std::string> seen;
    // The walk ends without an error and without handing out the entry whose data does not fit.
    EXPECT_EQ(VRDFileWalker(&seen, collect), 0);
    EXPECT_TRUE(seen.empty());
    EXPECT_EQ(VRDFileExist(nullptr, kNvmType), VRD_ERR_NOT_EXIST);
    // A new entry goes in the place of the end entry; without one there is nowhere to put it.
    EXPECT_EQ(VRDFileAdd("x", 1, 0, 0, source({1}).c_str()), VRD_ERR_NO_END);

    // A name of 116 bytes without its end is read as those 116 bytes.
    le::Put32(&img[24], 4);
    le::Put32(&img[20 + 136 + 4], VRD_END_TYPE);
    le::Put32(&img[4], static_cast<uint32_t>(adler32(adler32(0, nullptr, 0), img.data() + 8, 20 + 136 + 4 - 8)));
    writeBytes(host("/dev/mtdblock2"), img);
    ASSERT_EQ(reopen(), 0);
    ASSERT_EQ(VRDFileWalker(&seen, collect), 0);
    ASSERT_EQ(seen.size(), 2u);
    // 116 letters and then the colon that collect() adds: the name was not read on into the words
    // behind its field.
    EXPECT_EQ(seen[0].substr(0, 117), std::string(116, 'N') + ":");
}

TEST_F(VrdTest, LockFilesAreOwnerOnlyAndNeverFollowALink)
{
    ASSERT_EQ(VRDInit(), 0);
    struct stat st {};
    ASSERT_EQ(stat(host("/var/run/vrd").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    // lstat does not follow links, so a link in this place would show as one and fail the check
    // for a regular file.
    ASSERT_EQ(lstat(host("/var/run/vrd/VRD_mutex.bin").c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    VRDDeinit();

    // A link planted at the CP area's lock file is refused, its target untouched.
    ASSERT_EQ(symlink(host("/etc/target").c_str(), host("/var/run/vrd/VRD_cp_mutex.bin").c_str()), 0);
    EXPECT_EQ(CPVRDInit(), VRD_ERR_FLASH_OPEN);
    EXPECT_FALSE(fs::exists(host("/etc/target")));
    ASSERT_EQ(unlink(host("/var/run/vrd/VRD_cp_mutex.bin").c_str()), 0);
    ASSERT_EQ(VRDLockFileCreate(vrd_cp_context()), 0);
    // Called a second time on purpose: a lock file that is already there is accepted.
    ASSERT_EQ(VRDLockFileCreate(vrd_cp_context()), 0);
    ASSERT_EQ(CPVRDInit(), 0);
    CPVRDDeinit();

    // A lock folder that others may write is not used.
    ASSERT_EQ(chmod(host("/var/run/vrd").c_str(), 0777), 0);
    // The AP lock file is still there with its right mode, so the refusal comes from the folder's
    // mode alone.
    EXPECT_EQ(reopen(), VRD_ERR_FLASH_OPEN);
    ASSERT_EQ(chmod(host("/var/run/vrd").c_str(), 0700), 0);
    EXPECT_EQ(VRDLockFileRemove(vrd_cp_context()), 0);
    EXPECT_FALSE(fs::exists(host("/var/run/vrd/VRD_cp_mutex.bin")));
}

TEST_F(VrdTest, AnotherProcessHoldingTheLockIsWaitedFor)
{
    ASSERT_EQ(VRDLockFileCreate(vrd_raw_context(VRD_RAW_MNV)), 0);
    // The pipe fixes the order: the parent asks for the lock only after the child has said that it
    // holds it.
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The child takes the lock, says so, and leaves a mark just before
        // it lets go.
        close(ready[0]);
        // The child leaves by _exit on each path, so the test program's destructors and exit
        // handlers do not run a second time in it.
        if (VRDLock(vrd_raw_context(VRD_RAW_MNV)) != 0)
            _exit(2);
        (void)!write(ready[1], "x", 1);
        // Holds the lock for 200 ms, long enough for the parent to reach its own VRDLock and wait
        // there.
        usleep(200 * 1000);
        const int mark = open(host("/tmp/released").c_str(), O_WRONLY | O_CREAT, 0600);
        if (mark >= 0)
            close(mark);
        VRDUnlock(vrd_raw_context(VRD_RAW_MNV));
        _exit(0);
    }
    // With its own copy of the write end closed, the parent's read ends at once if the child dies
    // without writing, instead of hanging.
    close(ready[1]);
    char byte = 0;
    ASSERT_EQ(read(ready[0], &byte, 1), 1);
    close(ready[0]);
    ASSERT_EQ(VRDLock(vrd_raw_context(VRD_RAW_MNV)), 0);
    // The mark is made before the child unlocks. If VRDLock had returned without waiting, it would
    // most likely be missing here.
    EXPECT_TRUE(fs::exists(host("/tmp/released")));
    VRDUnlock(vrd_raw_context(VRD_RAW_MNV));
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST_F(VrdTest, RawTypesReadAndWriteOneBlock)
{
    const Bytes file = pattern(8704 * 3, 14);
    writeBytes(host("/NVM/mnv_data.bin"), file);
    // The offset counts bytes of the packed file, so 8704 is the start of block 1.
    ASSERT_EQ(RAWVRDInit(VRD_RAW_MNV, 8704, nullptr), 0);
    EXPECT_EQ(RAWVRDInit(VRD_RAW_MNV, 8704, nullptr), VRD_ERR_ALREADY_OPEN);
    uint8_t* block = RAWVRDGetData(VRD_RAW_MNV);
    ASSERT_NE(block, nullptr);
    // Only the 8192 data bytes are compared; the filler behind them is not part of this check.
    EXPECT_EQ(Bytes(block, block + 8192), Bytes(file.begin() + 8704, file.begin() + 8704 + 8192));
    block[0] ^= 0xFF;
    // Writes the changed block back to the offset given here; until then the file is unchanged.
    ASSERT_EQ(RAWVRDSetData(VRD_RAW_MNV, 8704, nullptr), 0);
    ASSERT_EQ(RAWVRDDeinit(VRD_RAW_MNV), 0);
    EXPECT_EQ(RAWVRDSetData(VRD_RAW_MNV, 0, nullptr), VRD_ERR_NOT_OPEN);
    EXPECT_EQ(RAWVRDGetData(VRD_RAW_MNV), nullptr);
    Bytes expected = file;
    expected[8704] ^= 0xFF;
    // Exactly one byte differs, so the write has spared the other blocks and the filler of its
    // own.
    EXPECT_EQ(readBytes(host("/NVM/mnv_data.bin")), expected);

    Bytes buffer(8193);
    // One byte more than a block of this type holds is refused.
    EXPECT_EQ(RAWVRDReadBlock(VRD_RAW_MNV, 0, buffer.data(), 8193, nullptr), VRD_ERR_SEEK);
    // Offset 8704 * 3 is the end of the file, so there is nothing left to read.
    EXPECT_EQ(RAWVRDReadBlock(VRD_RAW_MNV, 8704 * 3, buffer.data(), 8192, nullptr), VRD_ERR_FLASH_READ);
    EXPECT_EQ(RAWVRDInit(9, 0, nullptr), VRD_ERR_NO_PARTITION);

    // The MEP OTA area lies at its own place in the shared partition.
    const Bytes mep = pattern(0x8000, 15);
    flashtest::makeFile(host("/dev/mtdblock5"), 0x100000, 0xFF);
    // Offset 0 counts from the start of the MEP OTA area, not of the partition. This type takes
    // 0x8000 bytes at once, more than an MNV block.
    ASSERT_EQ(RAWVRDWriteBlock(VRD_RAW_MEP_OTA, 0, mep.data(), mep.size(), nullptr), 0);
    const Bytes part = readBytes(host("/dev/mtdblock5"));
    EXPECT_EQ(Bytes(part.begin() + vrd_raw_context(VRD_RAW_MEP_OTA)->offset,
                    part.begin() + vrd_raw_context(VRD_RAW_MEP_OTA)->offset + 0x8000),
              mep);
    // The MNV OTA type shares the partition, but the dump refuses it.
    EXPECT_EQ(RawVRDMepOtaDump(VRD_RAW_MNV_OTA, "/tmp/mep"), VRD_ERR_SEEK);
    ASSERT_EQ(RawVRDMepOtaDump(VRD_RAW_MEP_OTA, "/tmp/mep"), 0);
    EXPECT_EQ(readBytes(host("/tmp/mep")), mep);
}

}  // namespace vrd_test
