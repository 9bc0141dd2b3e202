/*
 * Builds attribute buffers by hand or from JSON, then checks them through the JSON formatter, the
 * policy parser and the structure checker. Tables and arrays are filled between an open call and a
 * close call that takes the returned cookie, with inner ones closed first. Parsing picks
 * attributes by name and type into a table indexed like the policy. The last test damages single
 * bytes of a good buffer to show what the checker refuses.
 */
#include "device/platform/blob.h"

#include <cstdlib>
#include <cstring>
#include <memory>

#include <gtest/gtest.h>

namespace blob_test {

// Ties a buffer's init and free to a scope, so a failed ASSERT that returns early still releases
// it.
struct Buf {
    blob_buf b{};
    Buf() { blob_buf_init(&b, 0); }
    ~Buf() { blob_buf_free(&b); }
};

// The formatter hands over a malloc'd string, so it is released with free. A null result becomes
// "(null)", which a comparison can report without crashing.
std::string json(const blob_attr* a)
{
    std::unique_ptr<char, decltype(&std::free)> text(blobmsg_format_json(a, false), &std::free);
    return text ? text.get() : "(null)";
}

TEST(Blob, OrderedTablesKeepRepeatedNamesAndTypes)
{
    Buf m;
    void* t = blobmsg_open_table(&m.b, "clients");
    for (const char* mac : {"aa", "bb", "cc"}) {
        void* c = blobmsg_open_table(&m.b, "one_client");
        blobmsg_add_string(&m.b, "mac", mac);
        blobmsg_close_table(&m.b, c);
    }
    blobmsg_close_table(&m.b, t);
    // Integers print as signed, so 0xFFFFFFFF shows as -1 in the JSON, while blobmsg_get_u32 below
    // gives the same bits back unsigned. The u8 prints as true.
    blobmsg_add_u32(&m.b, "id", 0xFFFFFFFF);
    blobmsg_add_string(&m.b, "ccinet_cid", "3");
    blobmsg_add_u64(&m.b, "big", 1ULL << 40);
    blobmsg_add_u8(&m.b, "on", 1);
    void* arr = blobmsg_open_array(&m.b, "list");
    // Array elements carry no name, hence the null.
    blobmsg_add_string(&m.b, nullptr, "x\"y");
    blobmsg_add_double(&m.b, nullptr, 1.5);
    blobmsg_close_array(&m.b, arr);

    ASSERT_TRUE(blob_check_attrs(blob_data(m.b.head), blob_len(m.b.head)));
    EXPECT_EQ(json(m.b.head),
              "{\"clients\":{\"one_client\":{\"mac\":\"aa\"},\"one_client\":{\"mac\":\"bb\"},\"one_client\":{\"mac\":"
              "\"cc\"}},\"id\":-1,\"ccinet_cid\":\"3\",\"big\":1099511627776,\"on\":true,\"list\":[\"x\\\"y\",1.5]}");

    // The enumerators index both the policy and tb, so they must stay in the policy's order.
    enum { CLIENTS, ID, CID, MISSING, N };
    const blobmsg_policy policy[N] = {{"clients", BLOBMSG_TYPE_TABLE},
                                      {"id", BLOBMSG_TYPE_INT32},
                                      {"ccinet_cid", BLOBMSG_TYPE_INT32},  // a string "3" is not an int
                                      {"missing", BLOBMSG_TYPE_STRING}};
    blob_attr* tb[N];
    ASSERT_EQ(blobmsg_parse(policy, N, tb, blob_data(m.b.head), blob_len(m.b.head)), 0);
    ASSERT_NE(tb[CLIENTS], nullptr);
    EXPECT_EQ(blobmsg_get_u32(tb[ID]), 0xFFFFFFFFu);
    EXPECT_EQ(tb[CID], nullptr);
    EXPECT_EQ(tb[MISSING], nullptr);
    int seen = 0;
    blob_attr* pos;
    size_t rem;
    blobmsg_for_each_attr(pos, tb[CLIENTS], rem)
    {
        EXPECT_STREQ(blobmsg_name(pos), "one_client");
        const blobmsg_policy mac{"mac", BLOBMSG_TYPE_STRING};
        blob_attr* macAttr;
        blobmsg_parse(&mac, 1, &macAttr, blobmsg_data(pos), blobmsg_data_len(pos));
        // Repeated names must come back in the order they were added: seen = 1 picks 'b' and
        // expects "bb".
        EXPECT_STREQ(blobmsg_get_string(macAttr), std::string(2, "abc"[seen]).c_str());
        ++seen;
    }
    EXPECT_EQ(seen, 3);
}

TEST(Blob, JsonIn)
{
    Buf m;
    ASSERT_TRUE(blobmsg_add_json_from_string(&m.b, "{\"a\":\"b\",\"n\":1,\"big\":5000000000,\"neg\":-2,\"t\":{\"x\":[1,true]}}"));
    EXPECT_EQ(json(m.b.head), "{\"a\":\"b\",\"n\":1,\"big\":5000000000,\"neg\":-2,\"t\":{\"x\":[1,true]}}");
    // 5000000000 does not fit in 32 bits and is stored as a 64-bit integer, while 1 stays a 32-bit
    // one.
    const blobmsg_policy policy[2] = {{"n", BLOBMSG_TYPE_INT32}, {"big", BLOBMSG_TYPE_INT64}};
    blob_attr* tb[2];
    blobmsg_parse(policy, 2, tb, blob_data(m.b.head), blob_len(m.b.head));
    EXPECT_NE(tb[0], nullptr);
    EXPECT_NE(tb[1], nullptr);
    // The top level must be one complete object with nothing after it, and 1e999 is beyond the
    // range of a double.
    for (const char* bad : {"", "[1]", "{\"a\":", "{\"a\":1} trailing", "\"s\"", "{\"a\":1e999}"}) {
        Buf other;
        EXPECT_FALSE(blobmsg_add_json_from_string(&other.b, bad)) << bad;
    }
    std::string deep;
    for (int i = 0; i < 40; ++i)
        deep += "{\"a\":";
    // The braces balance, so the 40 levels of nesting are the only reason to refuse this text.
    deep += "1" + std::string(40, '}');
    Buf d;
    EXPECT_FALSE(blobmsg_add_json_from_string(&d.b, deep.c_str()));
}

TEST(Blob, MalformedAttributesAreRefused)
{
    Buf m;
    blobmsg_add_string(&m.b, "name", "value");
    void* t = blobmsg_open_table(&m.b, "t");
    blobmsg_add_u32(&m.b, "n", 7);
    blobmsg_close_table(&m.b, t);
    std::vector<uint8_t> good(static_cast<uint8_t*>(blob_data(m.b.head)),
                              static_cast<uint8_t*>(blob_data(m.b.head)) + blob_len(m.b.head));
    ASSERT_TRUE(blob_check_attrs(good.data(), good.size()));
    // Offsets follow the 8-byte header: length at 0, type at 4, name length at 6. "name" is padded
    // to 16, so "value" has its NUL at 21. Table "t" starts at 24 and its contents at 36, where
    // the integer's length should be 8 + 4 + 4 = 16.
    struct Corruption {
        const char* what;
        size_t offset;
        uint8_t value;
    } cases[] = {
        {"length past the end", 0, 0xF0},
        {"length below the header", 0, 4},
        {"unknown type", 4, 0x40},
        {"name longer than its area", 6, 0x20},
        {"string without its NUL", 21, 'x'},
        {"int of the wrong size", 36, 8 + 4 + 5},
    };
    for (const Corruption& c : cases) {
        std::vector<uint8_t> bad = good;
        bad[c.offset] = c.value;
        EXPECT_FALSE(blob_check_attrs(bad.data(), bad.size())) << c.what;
    }
    EXPECT_FALSE(blob_check_attrs(good.data(), 6));  // cut inside a header
    blob_attr* tb[1];
    const blobmsg_policy p{"name", BLOBMSG_TYPE_STRING};
    std::vector<uint8_t> bad = good;
    bad[0] = 0xF0;
    EXPECT_EQ(blobmsg_parse(&p, 1, tb, bad.data(), bad.size()), -1);
    // tb was never initialised here, so a failed parse must still clear its entries.
    EXPECT_EQ(tb[0], nullptr);
}

}  // namespace blob_test
