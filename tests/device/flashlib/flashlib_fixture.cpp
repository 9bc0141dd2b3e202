/*
 * Gives the flash tests their files, log capture and a clean starting state. FlashTest lays out
 * blank partitions under a test root and closes the reliable-data areas again afterwards, because
 * that state lives outside the fixture and would reach the next test. The byte helpers take host
 * paths, so callers translate device paths with host() first. LogCapture collects log lines
 * through a global sink for as long as it exists.
 */
#include "flashlib_fixture.h"

#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>

#include <unistd.h>

#include "device/flashlib/vrd.h"
#include "device/platform/log.h"

namespace flashtest {

namespace fs = std::filesystem;

// A file that cannot be opened gives an empty result and no failure, so callers must check the
// size before indexing.
Bytes readBytes(const std::string& hostPath)
{
    std::ifstream in(hostPath, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void writeBytes(const std::string& hostPath, const Bytes& bytes, uint64_t offset)
{
    fs::create_directories(fs::path(hostPath).parent_path());
    // Opening for both reading and writing fails on a missing file, so an empty one is made first.
    // That mode also keeps existing contents, which lets callers patch a few bytes in place.
    if (!fs::exists(hostPath))
        std::ofstream(hostPath, std::ios::binary).flush();
    std::fstream out(hostPath, std::ios::binary | std::ios::in | std::ios::out);
    out.seekp(static_cast<std::streamoff>(offset));
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    ASSERT_TRUE(out.good()) << hostPath;
}

void makeFile(const std::string& hostPath, uint64_t size, uint8_t fill)
{
    // Unlike writeBytes(), this discards any earlier contents; size 0 leaves an empty file.
    fs::create_directories(fs::path(hostPath).parent_path());
    std::ofstream out(hostPath, std::ios::binary | std::ios::trunc);
    const std::string chunk(64 * 1024, static_cast<char>(fill));
    for (uint64_t left = size; left > 0;) {
        const uint64_t n = std::min<uint64_t>(left, chunk.size());
        out.write(chunk.data(), static_cast<std::streamsize>(n));
        left -= n;
    }
}

Bytes pattern(size_t size, uint32_t seed)
{
    // The standard fixes this generator's output, so a seed gives the same bytes on every
    // platform.
    std::mt19937 random(seed);
    Bytes bytes(size);
    for (uint8_t& b : bytes)
        b = static_cast<uint8_t>(random());
    return bytes;
}

std::string md5sum(const std::string& hostPath)
{
    const devtest::Result result = devtest::run({"/usr/bin/md5sum", hostPath});
    EXPECT_EQ(result.exitCode, 0) << result.err;
    // The program prints the digest, a space and the file name; only the part before the space is
    // kept.
    return result.out.substr(0, result.out.find(' '));
}

std::string hexOf(const uint8_t* bytes, size_t size)
{
    static const char kDigits[] = "0123456789abcdef";
    std::string text;
    for (size_t i = 0; i < size; ++i) {
        text += kDigits[bytes[i] >> 4];
        text += kDigits[bytes[i] & 15];
    }
    return text;
}

LogCapture::LogCapture()
{
    device_log_set_sink(&LogCapture::sink, this);
}

LogCapture::~LogCapture()
{
    // The sink holds a pointer to this object, so it must be removed before the object goes away.
    device_log_set_sink(nullptr, nullptr);
}

void LogCapture::sink(int, const char*, const char* text, void* self)
{
    auto* capture = static_cast<LogCapture*>(self);
    std::lock_guard<std::mutex> lock(capture->m_mutex);
    capture->m_lines.emplace_back(text);
}

bool LogCapture::contains(const std::string& text) const
{
    // Looks within single lines, so a text split over two log calls is not found.
    std::lock_guard<std::mutex> lock(m_mutex);
    for (const std::string& line : m_lines)
        if (line.find(text) != std::string::npos)
            return true;
    return false;
}

std::string LogCapture::all() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    std::string text;
    for (const std::string& line : m_lines)
        text += line;
    return text;
}

FlashTest::FlashTest()
    : m_otaOffsets{vrd_raw_context(VRD_RAW_MNV_OTA)->offset, vrd_raw_context(VRD_RAW_MEP_OTA)->offset}
{
    // The kernel log of an earlier test's root is not this one's.
    if (tlogFd >= 0) {
        close(tlogFd);
        tlogFd = -1;
    }
    fs::create_directories(host("/tmp"));
    fs::create_directories(host("/NVM"));
    // Erased flash reads as 0xFF, hence the fill. Partition 8 is not created here; tests that need
    // it write it themselves.
    for (int n = 1; n <= 4; ++n)
        makeFile(host("/dev/mtdblock" + std::to_string(n)), VRD_PARTITION_SIZE, 0xFF);
    VRDCacheDrop(vrd_ap_context());
    VRDCacheDrop(vrd_cp_context());
}

FlashTest::~FlashTest()
{
    VRDDeinit();
    CPVRDDeinit();
    for (int type = 0; type < VRD_RAW_TYPES; ++type)
        RAWVRDDeinit(type);
    VRDCacheDrop(vrd_ap_context());
    VRDCacheDrop(vrd_cp_context());
    // Puts back the offsets saved by the constructor, since a test may have moved them.
    vrd_raw_set_offset(VRD_RAW_MNV_OTA, m_otaOffsets[0]);
    vrd_raw_set_offset(VRD_RAW_MEP_OTA, m_otaOffsets[1]);
}

bool FlashTest::digestMatches(const std::string& devicePath) const
{
    const Bytes companion = readBytes(host(devicePath + ".md5"));
    // The companion holds the 16 raw digest bytes, not text. The size test comes first, so a
    // missing companion gives false without reading past an empty buffer.
    return companion.size() == 16 && hexOf(companion.data(), 16) == md5sum(host(devicePath));
}

CpLoadTable signedTable()
{
    CpLoadTable table;
    std::memset(&table, 0, sizeof table);
    // Copies the 15 letters without a terminator; the fields a test does not set stay zero.
    std::memcpy(table.sign, "LOAD_TABLE_SIGN", 15);
    return table;
}

void writeTable(const std::string& hostPath, uint64_t imageOffset, const CpLoadTable& table)
{
    Bytes bytes(sizeof table);
    std::memcpy(bytes.data(), &table, sizeof table);
    // The table starts after the image's first word, so imageOffset is the start of the image and
    // not of the table.
    writeBytes(hostPath, bytes, imageOffset + 4);
}

}  // namespace flashtest
