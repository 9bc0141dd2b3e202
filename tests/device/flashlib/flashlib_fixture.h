#pragma once
// Shared pieces of the flash library's tests: a device root with blank
// reliable-data partitions, the log lines of a test, files as bytes, the
// md5sum oracle and load tables written where the CP image lies.

#include <gtest/gtest.h>

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "device/flashlib/cp_image.h"
#include "device/support/device_test_support.h"

namespace flashtest {

using Bytes = std::vector<uint8_t>;

Bytes readBytes(const std::string& hostPath);
// Writes the bytes at offset (the file is made, with its folders, when
// missing; what lies past the bytes stays).
void writeBytes(const std::string& hostPath, const Bytes& bytes, uint64_t offset = 0);
// A file of `size` bytes, all `fill`.
void makeFile(const std::string& hostPath, uint64_t size, uint8_t fill);
// Bytes that differ from one seed to another.
Bytes pattern(size_t size, uint32_t seed);
// The MD5 of a file as md5sum prints it.
std::string md5sum(const std::string& hostPath);
std::string hexOf(const uint8_t* bytes, size_t size);

// Every device log line the test writes.
class LogCapture {
public:
    LogCapture();
    ~LogCapture();
    bool contains(const std::string& text) const;
    std::string all() const;

private:
    static void sink(int prio, const char* tag, const char* text, void* self);
    mutable std::mutex m_mutex;
    std::vector<std::string> m_lines;
};

// A device root with the folders "/tmp" and "/NVM", blank AP and CP
// reliable-data partitions
// ("/dev/mtdblock1" to "/dev/mtdblock4", 0x40000 bytes of 0xFF), the
// library's cached images forgotten before and after, and the OTA offsets
// put back after.
class FlashTest : public ::testing::Test {
protected:
    FlashTest();
    ~FlashTest() override;
    std::string host(const std::string& devicePath) const { return root / devicePath; }
    // The file's ".md5" companion holds the digest md5sum computes for it.
    bool digestMatches(const std::string& devicePath) const;

    devtest::DeviceRoot root;
    LogCapture log;

private:
    uint32_t m_otaOffsets[2];
};

// A load table with its signature; the caller sets the words it needs.
CpLoadTable signedTable();
// The table where the CP image partition holds it: image offset + 4.
void writeTable(const std::string& hostPath, uint64_t imageOffset, const CpLoadTable& table);

}  // namespace flashtest
