/*
 * Turns a list of entries into RD file bytes and walks such bytes back into entries. Plain
 * prepares one entry's padding and length word, Build lays entries out and patches in the
 * checksum, and Read and ZlibChecksum step from entry to entry by the stored length. Build writes
 * length words unchecked, so a test can store one that contradicts its data.
 */
#include "rd_image_fixture.h"

#include "support/test_support.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>

namespace rdimage {

namespace {
void Put32(std::vector<uint8_t>& out, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
}  // namespace

uint32_t Le32(const std::vector<uint8_t>& bytes, size_t offset)
{
    return uint32_t(bytes.at(offset)) | uint32_t(bytes.at(offset + 1)) << 8 | uint32_t(bytes.at(offset + 2)) << 16 |
           uint32_t(bytes.at(offset + 3)) << 24;
}

std::vector<uint8_t> Build(const std::vector<Entry>& entries, uint32_t fillTo)
{
    std::vector<uint8_t> out;
    Put32(out, 0xCAFECAFE);
    Put32(out, 0);
    Put32(out, 0x1019);
    Put32(out, 0);
    Put32(out, 0);
    for (const Entry& e : entries) {
        Put32(out, e.id);
        Put32(out, e.lengthWord);
        std::vector<uint8_t> name(128, 0);
        std::copy(e.name.begin(), e.name.begin() + std::min<size_t>(e.name.size(), 128), name.begin());
        out.insert(out.end(), name.begin(), name.end());
        out.insert(out.end(), e.data.begin(), e.data.end());
    }
    // Taken before the end word is appended, so the sum stops just short of it; the result goes
    // into the zero word at offset 4, which lies outside the summed range.
    const uint32_t adler =
        static_cast<uint32_t>(adler32(adler32(0, nullptr, 0), out.data() + 8, static_cast<uInt>(out.size() - 8)));
    Put32(out, 0xDADADADA);
    for (int i = 0; i < 4; ++i)
        out[4 + i] = static_cast<uint8_t>(adler >> (8 * i));
    if (fillTo > out.size())
        out.resize(fillTo, 0xFF);
    return out;
}

Entry Plain(uint32_t id, const std::string& name, std::vector<uint8_t> data)
{
    // The outer % 4 keeps aligned data unpadded. 15 bytes give pad 1, 16 stored bytes and length
    // word 0x01000010.
    const uint32_t pad = (4 - data.size() % 4) % 4;
    data.resize(data.size() + pad, 0xFF);
    return {id, name, data, static_cast<uint32_t>(data.size()) | pad << 24};
}

std::vector<Entry> Read(const std::vector<uint8_t>& file)
{
    std::vector<Entry> entries;
    for (size_t pos = 20; pos + 8 <= file.size();) {
        Entry e;
        e.id = Le32(file, pos);
        if (e.id == 0xDADADADA)
            break;
        e.lengthWord = Le32(file, pos + 4);
        if (e.lengthWord == 0xFFFFFFFF)
            break;
        const char* name = reinterpret_cast<const char*>(&file[pos + 8]);
        // Stops at 116 because words A and B take the field's last bytes, from entry offset 124.
        e.name.assign(name, strnlen(name, 116));
        const size_t stored = e.lengthWord & 0xFFFFFF;
        e.data.assign(file.begin() + pos + 136, file.begin() + pos + 136 + stored);
        entries.push_back(e);
        pos += 136 + stored;
    }
    return entries;
}

uint32_t ZlibChecksum(const std::vector<uint8_t>& file)
{
    // The end word is the last 0xDADADADA at a position the entries reach.
    size_t pos = 20;
    // Without an end word the walk runs off the file and Le32's at() throws.
    while (Le32(file, pos) != 0xDADADADA)
        pos += 136 + (Le32(file, pos + 4) & 0xFFFFFF);
    return static_cast<uint32_t>(adler32(adler32(0, nullptr, 0), file.data() + 8, static_cast<uInt>(pos - 8)));
}

}  // namespace rdimage
