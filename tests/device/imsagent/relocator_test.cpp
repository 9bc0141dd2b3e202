#include "device/imsagent/relocator.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "device/imsagent/ims_client.h"

namespace {

// A 24-byte list entry as the IMS messages lay it out.
struct Entry {
    uint32_t word0;      // media parameters: the configuration count
    uint32_t pad;
    void* ptr8;          // configuration lists: the parameter block
    uint32_t length16;   // configuration lists: the block's length
    uint32_t pad2;
};
static_assert(sizeof(Entry) == 24);

struct MediaParams {
    Entry params[2]{};      // each: count 1, pointer at 16 to one configuration
    Entry configs[2]{};     // each: a 6-byte parameter block
    uint8_t blocks[2][6] = {{1, 2, 3, 4, 5, 6}, {7, 8, 9, 10, 11, 12}};
    MediaParams()
    {
        for (int i = 0; i < 2; ++i) {
            params[i].word0 = 1;
            void* cfg = &configs[i];
            std::memcpy(reinterpret_cast<uint8_t*>(&params[i]) + 16, &cfg, sizeof cfg);
            configs[i].ptr8 = blocks[i];
            configs[i].length16 = 6;
        }
    }
};

void* ptrAt(const void* base, size_t offset)
{
    void* p;
    std::memcpy(&p, static_cast<const uint8_t*>(base) + offset, sizeof p);
    return p;
}

TEST(Relocator, AMediaListSplitsIntoItsBlocksInVisitingOrder)
{
    MediaParams m;
    EXPECT_EQ(Relocator_Vectorize(m.params, 48, nullptr, 0, nullptr, ims_RelocMediaParamsList), 5);
    SysChunk v[5];
    uint32_t count = 0;
    // A capacity below the need writes only what fits and still counts all.
    EXPECT_EQ(Relocator_Vectorize(m.params, 48, v, 2, &count, ims_RelocMediaParamsList), 5);
    ASSERT_EQ(Relocator_Vectorize(m.params, 48, v, 5, &count, ims_RelocMediaParamsList), 5);
    std::vector<std::pair<void*, size_t>> got, want = {{m.params, 48}, {&m.configs[0], 24}, {m.blocks[0], 6},
                                                       {&m.configs[1], 24}, {m.blocks[1], 6}};
    for (auto& c : v)
        got.emplace_back(c.pAddr, c.Length);
    EXPECT_EQ(got, want);
}

TEST(Relocator, AFlatCopyAlignsItsBlocksAndPointsIntoItself)
{
    MediaParams m;
    uint32_t need = 0;
    EXPECT_EQ(Relocator_Copy(m.params, 48, nullptr, 0, &need, ims_RelocMediaParamsList), SYS_EMSGSIZE);
    // 48 root, 24 config at 48, 6 block at 72, config at 80 (next multiple of 8), block at 104.
    EXPECT_EQ(need, 110u);
    alignas(8) uint8_t flat[128];
    std::memset(flat, 0xEE, sizeof flat);
    ASSERT_EQ(Relocator_Copy(m.params, 48, flat, sizeof flat, &need, ims_RelocMediaParamsList), 0);
    EXPECT_EQ(ptrAt(flat, 16), flat + 48);
    EXPECT_EQ(ptrAt(flat, 48 + 8), flat + 72);
    EXPECT_EQ(ptrAt(flat, 24 + 16), flat + 80);
    EXPECT_EQ(ptrAt(flat, 80 + 8), flat + 104);
    EXPECT_EQ(std::memcmp(flat + 104, m.blocks[1], 6), 0);

    // A copy moved elsewhere is fixed again in place.
    alignas(8) uint8_t moved[128];
    std::memcpy(moved, flat, need);
    ASSERT_EQ(Relocator_FixPtr(moved, 48, need, ims_RelocMediaParamsList), 0);
    EXPECT_EQ(ptrAt(moved, 80 + 8), moved + 104);
    EXPECT_EQ(std::memcmp(ptrAt(moved, 80 + 8), m.blocks[1], 6), 0);
}

TEST(Relocator, AnAbsentOptionalStringTakesOnePresenceByte)
{
    alignas(8) uint8_t options[IMS_USSD_OPT_SIZE + 4] = {};
    uint8_t flat[32];
    uint32_t length = 0;
    ASSERT_EQ(Relocator_Copy(options, IMS_USSD_OPT_SIZE, flat, sizeof flat, &length, ims_RelocUSSDOptParam), 0);
    EXPECT_EQ(length, IMS_USSD_OPT_SIZE + 1u);
    EXPECT_EQ(flat[IMS_USSD_OPT_SIZE], 0);
    SysChunk v[2];
    uint32_t count = 0;
    Relocator_Vectorize(options, IMS_USSD_OPT_SIZE, v, 2, &count, ims_RelocUSSDOptParam);
    ASSERT_EQ(count, 2u);
    EXPECT_EQ(v[1].pAddr, nullptr);
    EXPECT_EQ(v[1].Length, 0u);

    // Present: the byte 1, then the text with its zero.
    const char* text = "en";
    std::memcpy(options, &text, sizeof text);
    ASSERT_EQ(Relocator_Copy(options, IMS_USSD_OPT_SIZE, flat, sizeof flat, &length, ims_RelocUSSDOptParam), 0);
    EXPECT_EQ(length, IMS_USSD_OPT_SIZE + 4u);
    EXPECT_EQ(flat[IMS_USSD_OPT_SIZE], 1);
    EXPECT_STREQ(static_cast<char*>(ptrAt(flat, 0)), "en");
}

TEST(Relocator, AnEntryWithoutDataKeepsItsPointerFieldAsAValue)
{
    IMS_SSConfig_t list[2] = {};
    list[0].Action = 19;
    list[0].pData = reinterpret_cast<void*>(intptr_t{1});
    uint8_t data[4] = {9, 9, 9, 9};
    list[1].pData = data;
    list[1].Length = 4;
    alignas(8) uint8_t flat[64];
    uint32_t length = 0;
    ASSERT_EQ(Relocator_Copy(list, 48, flat, sizeof flat, &length, ims_RelocSSConfigList), 0);
    EXPECT_EQ(length, 52u);
    EXPECT_EQ(ptrAt(flat, 8), reinterpret_cast<void*>(intptr_t{1}));
    EXPECT_EQ(ptrAt(flat, 24 + 8), flat + 48);
}

TEST(Relocator, SizesThatPassTheBlockAreRefusedAndLeaveNoPointer)
{
    struct Case {
        const char* name;
        uint32_t count;     // configurations the first parameter entry names
        uint32_t length;    // its configuration's block length
        uint32_t blockLength;
    };
    // A good block: 24 root, 24 config at 24, 6 bytes at 48 = 54.
    for (const Case& c : {Case{"count past the block", 3, 6, 54}, Case{"huge count", 0x0AAAAAAB, 6, 54},
                          Case{"block length past the end", 1, 200, 54}, Case{"root longer than block", 1, 6, 20}}) {
        SCOPED_TRACE(c.name);
        alignas(8) uint8_t flat[64] = {};
        std::memcpy(flat, &c.count, 4);
        std::memcpy(flat + 24 + 16, &c.length, 4);
        void* junk = reinterpret_cast<void*>(uintptr_t{0xdeadbeef});
        std::memcpy(flat + 16, &junk, sizeof junk);
        EXPECT_EQ(Relocator_FixPtr(flat, 24, c.blockLength, ims_RelocMediaParamsList), SYS_EMSGSIZE);
        // The pointer that would leave the block is null (the ones fixed
        // before it point inside).
        if (c.length == 200) {
            EXPECT_EQ(ptrAt(flat, 24 + 8), nullptr);
        } else if (c.blockLength >= 24) {
            EXPECT_EQ(ptrAt(flat, 16), nullptr);
        }
    }
    // An unterminated optional string at the end of its block.
    uint8_t str[IMS_USSD_OPT_SIZE + 3] = {};
    str[IMS_USSD_OPT_SIZE] = 1;
    str[IMS_USSD_OPT_SIZE + 1] = 'a';
    str[IMS_USSD_OPT_SIZE + 2] = 'b';
    EXPECT_EQ(Relocator_FixPtr(str, IMS_USSD_OPT_SIZE, sizeof str, ims_RelocUSSDOptParam), SYS_EMSGSIZE);
    EXPECT_EQ(ptrAt(str, 0), nullptr);

    // Vectors shorter than the blocks they stand for.
    MediaParams m;
    SysChunk v[5];
    uint32_t count = 0, used = 0;
    Relocator_Vectorize(m.params, 48, v, 5, &count, ims_RelocMediaParamsList);
    ASSERT_EQ(Relocator_FixPtrFromVector(v, 48, 5, &used, ims_RelocMediaParamsList), 0);
    EXPECT_EQ(used, 5u);
    v[2].Length = 5;
    EXPECT_EQ(Relocator_FixPtrFromVector(v, 48, 5, &used, ims_RelocMediaParamsList), SYS_EMSGSIZE);
}

}  // namespace
