/*
 * Builds a request blob and checks it as JSON, then parses two hand-made answers, one good and one
 * whose request number has the wrong type. All three use the same blob_buf, which is emptied
 * before each answer and freed once at the end.
 */
#include "device/platform/rilutil.h"

#include <cstdlib>
#include <cstring>

#include <gtest/gtest.h>

TEST(RilUtil, RequestAndAnswerRoundTrip)
{
    blob_buf b{};
    const char command[] = "AT%MBMSCMD=\"ACTIVATE\"";
    ASSERT_EQ(rilutil_makeRequestBlob(&b, 522, command, std::strlen(command)), 0);
    // The text is allocated for the caller, who has to free it.
    char* json = blobmsg_format_json(b.head, false);
    EXPECT_STREQ(json, "{\"request\":522,\"data\":\"AT%MBMSCMD=\\\"ACTIVATE\\\"\"}");
    std::free(json);

    // An answer as the radio daemon sends it.
    blob_buf_init(&b, 0);
    blobmsg_add_u32(&b, "request", 522);
    blobmsg_add_u32(&b, "error", 0);
    blobmsg_add_string(&b, "data", "%MBMSEV: 1\r\nOK\r\n");
    // The 9 shows that the parser really stores the error, since the expected value is 0.
    unsigned request = 0, error = 9;
    void* data = nullptr;
    size_t len = 0;
    ASSERT_EQ(rilutil_parseResponse(b.head, &request, &error, &data, &len), 0);
    EXPECT_EQ(request, 522u);
    EXPECT_EQ(error, 0u);
    EXPECT_EQ(std::string(static_cast<char*>(data), len), "%MBMSEV: 1\r\nOK\r\n");
    rilutil_freeResponseData(request, data, len);

    blob_buf_init(&b, 0);
    blobmsg_add_string(&b, "request", "522");  // wrong type: no request
    blobmsg_add_u32(&b, "error", 0);
    EXPECT_EQ(rilutil_parseResponse(b.head, &request, &error, &data, &len), -1);
    blob_buf_free(&b);
}
