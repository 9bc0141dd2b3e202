#pragma once
/* Radio requests and answers as bus messages: "request" (int32), "error"
 * (int32, answers only) and "data" (the text). */

#include <stddef.h>

#include "device/platform/blob.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Starts buf afresh with the request; data is len bytes of text (it ends
 * at a NUL within them). 0, or -1 when it cannot be built. */
int rilutil_makeRequestBlob(struct blob_buf *buf, unsigned int request, const void *data, size_t len);
/* 0 with the fields of an answer (data: a malloc'd copy, null and 0 when
 * the answer carries none), -1 when request or error are missing. */
int rilutil_parseResponse(struct blob_attr *msg, unsigned int *request, unsigned int *error, void **data,
                          size_t *len);
void rilutil_freeResponseData(unsigned int request, void *data, size_t len);

#ifdef __cplusplus
}
#endif
