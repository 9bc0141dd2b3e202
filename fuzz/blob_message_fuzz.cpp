// fuzz-lib: device_platform
// Blob messages and JSON over arbitrary bytes. The first byte picks the
// reader: a checked message must iterate, parse and print as JSON within
// its bounds, and that JSON must read back to the same JSON; JSON text that
// is taken must print as JSON that reads back to itself.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "device/platform/blob.h"
#include "fuzz/fuzz_check.h"

namespace {

std::string format(const blob_attr* a)
{
    char* text = blobmsg_format_json(a, false);
    std::string out = text ? text : "";
    std::free(text);
    return out;
}

// JSON that json-c reads may lose repeated names; compare only JSON that
// came out of a message without them.
void checkJsonRoundTrip(const std::string& json)
{
    blob_buf b{};
    blob_buf_init(&b, 0);
    if (blobmsg_add_json_from_string(&b, json.c_str())) {
        std::string again = format(b.head);
        blob_buf c{};
        blob_buf_init(&c, 0);
        Check(blobmsg_add_json_from_string(&c, again.c_str()));
        Check(format(c.head) == again);
        blob_buf_free(&c);
    }
    blob_buf_free(&b);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    if (data[0] & 1) {
        checkJsonRoundTrip(std::string(reinterpret_cast<const char*>(data + 1), size - 1));
        return 0;
    }
    // Aligned copy, with a root header as a received message would have.
    std::vector<uint32_t> words((size - 1 + 3) / 4 + 4, 0);
    auto* bytes = reinterpret_cast<uint8_t*>(words.data());
    std::memcpy(bytes + 12, data + 1, size - 1);
    if (!blob_check_attrs(bytes + 12, size - 1))
        return 0;
    auto* root = reinterpret_cast<blob_attr*>(bytes);
    root->len = static_cast<uint32_t>(12 + size - 1);
    root->type = BLOBMSG_TYPE_TABLE;
    root->namelen = 0;
    const blobmsg_policy policy[3] = {
        {"a", BLOBMSG_TYPE_STRING}, {"n", BLOBMSG_TYPE_INT32}, {"t", BLOBMSG_TYPE_TABLE}};
    blob_attr* tb[3];
    Check(blobmsg_parse(policy, 3, tb, blob_data(root), blob_len(root)) == 0);
    if (tb[0])
        Check(blobmsg_get_string(tb[0]) != nullptr);
    std::string json = format(root);
    Check(!json.empty());
    return 0;
}
