#pragma once
/* liborvsec_ss: a small block of caller data enciphered by the secure
 * processor inside one caller buffer (the store), which also holds the key
 * rings that guard it, and the store as a self-checking image to keep in a
 * file or in flash and restore later.
 *
 * Init (state 170) -> Write (187) -> ImageSave makes an image (204) ->
 * ImageRestore into a working store (221) -> Read, any number of times.
 * Size a store and an image with OrvsecGetSecureStoreSize. The image's
 * SHA-256 guards against corruption, not against someone who rewrites the
 * image: it is not keyed. */

#include <stdint.h>

#include "device/orvsec/orvsec.h"

#ifdef __cplusplus
extern "C" {
#endif

enum {
    ORVSEC_SS_ERR_RANGE = -65519,   /* an argument out of range */
    ORVSEC_SS_ERR_REFUSED = -65517, /* refused by the trust status, or an image that does not check out */
    ORVSEC_SS_ERR_STATE = -65515,   /* the store or image is not in the required state */
};

enum {
    ORVSEC_SS_STATE_INIT = 170,
    ORVSEC_SS_STATE_WRITTEN = 187,
    ORVSEC_SS_STATE_IMAGE = 204,
    ORVSEC_SS_STATE_RESTORED = 221,
};

ORVSEC_API int OrvsecGetSecureStoreSize(uint32_t dataSize, uint32_t *size);
ORVSEC_API int OrvsecSecureStoreInit(uint32_t dataSize, void *store);
ORVSEC_API int OrvsecSecureStoreWrite(const uint8_t *data, uint32_t length, void *store);
ORVSEC_API int OrvsecSecureStoreRead(void *store, uint32_t length, uint8_t *output);
ORVSEC_API int OrvsecSecureStoreImageSave(void *store, void *image);
/* Restores into a store sized with OrvsecGetSecureStoreSize for the data
 * size the image was made with. */
ORVSEC_API int OrvsecSecureStoreImageRestore(const void *image, void *store);
/* The same for an image of imageSize bytes into a store of storeSize bytes:
 * an image that claims more than either is refused before it is read. */
ORVSEC_API int OrvsecSecureStoreImageRestoreSized(const void *image, uint32_t imageSize, void *store,
                                                  uint32_t storeSize);
ORVSEC_API int OrvsecSecureStorePRKeyInfoInit(OrvsecKeyInfo *info);
/* `ring` holds OrvsecKeyRingBufferSize(0, 1) bytes. */
ORVSEC_API int OrvsecSecureStorePRKeyBind(uint32_t kind, const uint8_t *data, uint32_t type, uint32_t value,
                                          void *ring);
ORVSEC_API int OrvsecSecureStoreTransitKeyProv(uint32_t type, uint32_t slot, const void *pointer);
ORVSEC_API OrvsecPasswordInfo *_OrvsecPasswdInfoInit(OrvsecPasswordInfo *info, const char *text, uint32_t length);
ORVSEC_API OrvsecKeyInfo *_OrvsecKeyInfoInit(OrvsecKeyInfo *info, const OrvsecPasswordInfo *ringPassword,
                                             const OrvsecPasswordInfo *keyPassword, uint32_t keyNumber);
ORVSEC_API void *_OrvsecSS_ByteSwap(void *buffer, uint32_t length);
ORVSEC_API void __tmp_print_u32_array(const uint32_t *words, uint32_t count);

#ifdef __cplusplus
}
#endif
