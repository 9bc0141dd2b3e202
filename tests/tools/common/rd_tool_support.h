#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "support/test_support.h"

// Shared by the tests of the reliable-data fronts: the fronts run as real
// processes, and what they write is read by rd_reader.py, a reader written
// from the file format's rules, not by the library's own parser.
namespace rdtest {

struct Entry {
    uint32_t id = 0;
    std::string name;
    std::vector<uint8_t> data;  // without the padding
    uint32_t padding = 0;
};

struct Image {
    uint64_t size = 0;
    uint64_t endOffset = 0;  // where the end word stands
    bool filled = false;     // 0xFF from after the end word to the end
    std::vector<Entry> entries;
};

// Reads the file with the independent reader; the test fails when the
// reader refuses it.
Image ReadRd(const std::string& path);

// Runs a program in the given working directory.
it::RunResult RunIn(const std::string& cwd, const std::string& program, std::vector<std::string> args);

std::vector<uint8_t> Bytes(const std::string& text);

// A MEP record as an entry holds it: all but its last 21 bytes, 0xFF up to
// a multiple of 16, then the last 21 bytes.
std::vector<uint8_t> MepEntryData(const std::vector<uint8_t>& record);

// Writes a 166-byte MEP record made by the record writer; its bytes.
std::vector<uint8_t> WriteMepRecord(const std::string& path);

// Names and data of the entries, "id name" per entry, for short messages.
std::string Summary(const Image& image);

}  // namespace rdtest
