/*
 * Runs the reader script or a program under test as a child process and turns the reader's text
 * output into an Image the tests can compare. The other helpers make the MEP input record and work
 * out, apart from the library, the bytes an entry should hold for it.
 */
#include "rd_tool_support.h"

#include <gtest/gtest.h>

#include <sstream>

#include "imagetools/toolapi/mep_record.h"

namespace rdtest {

namespace {

std::vector<uint8_t> FromHex(const std::string& hex)
{
    std::vector<uint8_t> bytes;
    // A lone "-" stands for an empty field, because reading with >> skips blanks and could not
    // deliver an empty one.
    if (hex == "-")
        return bytes;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        bytes.push_back(static_cast<uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
    return bytes;
}

}  // namespace

Image ReadRd(const std::string& path)
{
    Image image;
    const it::RunResult r = it::Run({"/usr/bin/python3", RD_READER_PATH, path});
    EXPECT_EQ(r.exitCode, 0) << "the reader refused " << path << ": " << r.err;
    std::istringstream in(r.out);
    std::string kind;
    // The first word picks the line's form: "file" carries the totals, any other word an entry of
    // four fields, with the id in hex and the padding in decimal.
    while (in >> kind) {
        if (kind == "file") {
            int filled = 0;
            in >> image.size >> image.endOffset >> filled;
            image.filled = filled == 1;
            continue;
        }
        Entry entry;
        std::string id, name, data;
        in >> id >> entry.padding >> name >> data;
        entry.id = static_cast<uint32_t>(std::stoul(id, nullptr, 16));
        const std::vector<uint8_t> nameBytes = FromHex(name);
        entry.name.assign(nameBytes.begin(), nameBytes.end());
        entry.data = FromHex(data);
        image.entries.push_back(entry);
    }
    return image;
}

it::RunResult RunIn(const std::string& cwd, const std::string& program, std::vector<std::string> args)
{
    it::ScopedCwd inFolder(cwd);
    args.insert(args.begin(), program);
    return it::Run(args);
}

std::vector<uint8_t> Bytes(const std::string& text)
{
    return {text.begin(), text.end()};
}

std::vector<uint8_t> MepEntryData(const std::vector<uint8_t>& record)
{
    // The record needs at least 21 bytes, or this subtraction wraps. For 166 bytes the head is
    // 145, filled with 0xFF to 160, and the entry has 181 bytes.
    const size_t head = record.size() - 21;
    std::vector<uint8_t> data(record.begin(), record.begin() + static_cast<std::ptrdiff_t>(head));
    data.resize((head + 15) / 16 * 16, 0xFF);
    data.insert(data.end(), record.end() - 21, record.end());
    return data;
}

std::vector<uint8_t> WriteMepRecord(const std::string& path)
{
    MEPRecord mep;
    mep.Networks[0] = {"460", "01", "0"};
    mep.Enabled[MEPRecord::Network] = true;
    mep.Passwords[MEPRecord::Network] = "12345678";
    const std::vector<uint8_t> record = mep.Build();
    it::WriteFile(path, record);
    return record;
}

std::string Summary(const Image& image)
{
    std::string text;
    char id[16];
    for (const Entry& entry : image.entries) {
        std::snprintf(id, sizeof id, "%08X", entry.id);
        text += std::string(id) + " " + entry.name + "; ";
    }
    return text;
}

}  // namespace rdtest
