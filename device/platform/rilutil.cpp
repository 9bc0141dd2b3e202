/*
 * Packs a radio request into a blob message and unpacks an answer into its fields, with the data
 * carried as NUL-terminated text both ways. The answer's text is a malloc'd copy that the caller
 * gives back through rilutil_freeResponseData.
 */
#include "device/platform/rilutil.h"

#include <cstdlib>
#include <cstring>
#include <string>

extern "C" int rilutil_makeRequestBlob(blob_buf* buf, unsigned int request, const void* data, size_t len)
{
    if (!buf || (!data && len))
        return -1;
    if (blob_buf_init(buf, 0) != 0)
        return -1;
    std::string text;
    // Reading stops at a NUL or at len, so data needs no terminator: the four bytes "AB", NUL, "C"
    // give "AB".
    if (data)
        text.assign(static_cast<const char*>(data), strnlen(static_cast<const char*>(data), len));
    if (blobmsg_add_u32(buf, "request", request) != 0 || blobmsg_add_string(buf, "data", text.c_str()) != 0)
        return -1;
    return 0;
}

extern "C" int rilutil_parseResponse(blob_attr* msg, unsigned int* request, unsigned int* error, void** data,
                                     size_t* len)
{
    if (!msg || !request || !error || !data || !len)
        return -1;
    *data = nullptr;
    *len = 0;
    enum { REQUEST, ERROR, DATA, N };
    static const blobmsg_policy policy[N] = {
        {"request", BLOBMSG_TYPE_INT32}, {"error", BLOBMSG_TYPE_INT32}, {"data", BLOBMSG_TYPE_STRING}};
    blob_attr* tb[N];
    // Only data is optional. On failure the caller's data and len are already null and 0.
    if (blobmsg_parse(policy, N, tb, blob_data(msg), blob_len(msg)) != 0 || !tb[REQUEST] || !tb[ERROR])
        return -1;
    *request = blobmsg_get_u32(tb[REQUEST]);
    *error = blobmsg_get_u32(tb[ERROR]);
    if (tb[DATA]) {
        const char* text = blobmsg_get_string(tb[DATA]);
        size_t n = text ? std::strlen(text) : 0;
        char* copy = static_cast<char*>(std::malloc(n + 1));
        if (!copy)
            return -1;
        // The NUL is copied too, but len does not count it.
        std::memcpy(copy, text ? text : "", n + 1);
        *data = copy;
        *len = n;
    }
    return 0;
}

extern "C" void rilutil_freeResponseData(unsigned int request, void* data, size_t len)
{
    (void)request;
    (void)len;
    std::free(data);
}
