// fuzz-lib: imsagent_ims
// Fixing the pointers of a received flat block: the input's first byte
// picks the structure and its entry count, the rest is the block. Every
// pointer the fix leaves lies inside the block, with its whole block.
#include <cstdint>
#include <cstring>
#include <vector>

#include "device/imsagent/relocator.h"
#include "fuzz/fuzz_check.h"

namespace {

const uint8_t* g_begin;
const uint8_t* g_end;

void* ptrAt(const uint8_t* base, size_t offset)
{
    void* p;
    std::memcpy(&p, base + offset, sizeof p);
    return p;
}

bool inside(const void* p, uint64_t length)
{
    auto* b = static_cast<const uint8_t*>(p);
    return b >= g_begin && b <= g_end && static_cast<uint64_t>(g_end - b) >= length;
}

uint32_t word(const uint8_t* base, size_t offset)
{
    uint32_t v;
    std::memcpy(&v, base + offset, 4);
    return v;
}

// Walks what a successful fix produced, as a reader of the block would.
void checkDataList(const uint8_t* list, uint64_t bytes)
{
    for (uint64_t e = 0; e + 24 <= bytes; e += 24) {
        uint32_t length = word(list, e + 16);
        if (length)
            Check(inside(ptrAt(list, e + 8), length));
    }
}

void checkMediaParams(const uint8_t* list, uint64_t bytes)
{
    for (uint64_t e = 0; e + 24 <= bytes; e += 24) {
        uint64_t count = word(list, e);
        auto* configs = static_cast<const uint8_t*>(ptrAt(list, e + 16));
        Check(inside(configs, count * 24));
        checkDataList(configs, count * 24);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    int kind = data[0] & 3;
    uint32_t entries = (data[0] >> 2) & 7;
    // An 8-aligned copy, as received blocks are.
    std::vector<uint64_t> storage((size - 1 + 7) / 8 + 1);
    auto* block = reinterpret_cast<uint8_t*>(storage.data());
    std::memcpy(block, data + 1, size - 1);
    uint32_t length = static_cast<uint32_t>(size - 1);
    g_begin = block;
    g_end = block + length;
    uint32_t rootSize = kind == 2 ? IMS_CALL_INFO_SIZE : kind == 3 ? IMS_USSD_OPT_SIZE : entries * 24;
    RelocTypeFunc fn = kind == 0   ? ims_RelocSSConfigList
                       : kind == 1 ? ims_RelocMediaParamsList
                       : kind == 2 ? ims_RelocCallInfo
                                   : ims_RelocUSSDOptParam;
    if (Relocator_FixPtr(block, rootSize, length, fn) != 0)
        return 0;
    if (kind == 0) {
        checkDataList(block, rootSize);
    } else if (kind == 1) {
        checkMediaParams(block, rootSize);
    } else if (kind == 2) {
        uint64_t count = word(block, 1664);
        auto* list = static_cast<const uint8_t*>(ptrAt(block, 1688));
        Check(inside(list, count * 24));
        checkMediaParams(list, count * 24);
    } else {
        auto* text = static_cast<const char*>(ptrAt(block, 0));
        if (text) {
            Check(inside(text, 1));
            Check(memchr(text, 0, static_cast<size_t>(g_end - reinterpret_cast<const uint8_t*>(text))) != nullptr);
        }
    }
    return 0;
}
