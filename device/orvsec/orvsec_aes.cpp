// The device layer (one request to the secure processor each) and the AES
// API with its operation state in the caller's context.

#include <openssl/crypto.h>

#include <atomic>
#include <cstring>
#include <mutex>

#include "device/orvsec/geu_backend.h"
#include "device/orvsec/geu_ioctl_backend.h"
#include "device/orvsec/keyring_layout.h"
#include "device/orvsec/orvsec.h"

namespace orvsec {
namespace {

// Passes requests to a secure processor through a replaceable backend, and builds on it an AES
// interface of init, process and finish calls. The Vk functions hand their arguments straight to
// the backend, while the OrvsecAes functions first check the arguments and the caller's context,
// which holds a running mark and a failed mark. An init starts the processor and sets the running
// mark, process calls stream whole blocks, and a finish deals with the tail and padding, ends the
// processor's operation and clears both marks. A failure while processing sticks until the finish,
// so a successful init has to be paired with a finish.
std::mutex g_backendMutex;
std::unique_ptr<GeuBackend> g_own;
// Not owned: whoever installs a backend here must keep it alive while calls may still reach it.
// Null means the default backend is used.
std::atomic<GeuBackend*> g_override{nullptr};

// Both branches must compile into the same return type, so the choice is made at compile time from
// the pointer size: 4-byte pointers fit a request word, 8-byte ones do not.
std::unique_ptr<GeuBackend> makeDefaultBackend()
{
    // The node's request words carry buffer addresses; where those are
    // wider than a word, the software processor stands in.
    if constexpr (sizeof(void*) == 4)
        return std::make_unique<GeuIoctlBackend>(makeDirectAddressCodec());
    else
        return makeSoftBackend();
}

}  // namespace

GeuBackend& geuBackend()
{
    // The override is read without the lock and wins over the default, so while one is set the
    // default backend is not even created.
    if (GeuBackend* b = g_override.load())
        return *b;
    // The lock covers the creation of the default backend, so two first callers cannot build it
    // twice. It is released on return and does not serialise the requests made through the
    // reference.
    std::lock_guard<std::mutex> lock(g_backendMutex);
    if (!g_own)
        g_own = makeDefaultBackend();
    return *g_own;
}

// Takes effect from the next geuBackend() call; a reference already handed out still points to the
// earlier backend. Passing null goes back to the default.
void setGeuBackend(GeuBackend* backend)
{
    g_override.store(backend);
}

}  // namespace orvsec

using orvsec::geuBackend;

extern "C" {

const char* OrvsecGetVersion(void)
{
    return "Version: 1.0.7";
}

int VkDRBGGen(uint8_t* buffer, uint32_t length)
{
    return geuBackend().random(buffer, length);
}

int VkOEMHashKeyRead(uint8_t* buffer, uint32_t length)
{
    return geuBackend().oemHash(buffer, length);
}

int VkLifecycleRead(uint32_t word, uint32_t words[2])
{
    return geuBackend().lifecycle(word, words);
}

int VkOemUuidRead(uint8_t* buffer, uint32_t length)
{
    return geuBackend().oemUuid(buffer, length);
}

// The null IV is what selects ECB. The key length is in bytes here, while the OrvsecAes inits take
// bits.
int VkAesEncryptECBInitNonFips(const uint8_t* key, uint32_t keyBytes)
{
    return geuBackend().aesStart(key, keyBytes, nullptr, true);
}

int VkAesDecryptECBInitNonFips(const uint8_t* key, uint32_t keyBytes)
{
    return geuBackend().aesStart(key, keyBytes, nullptr, false);
}

// No key argument: the processor's own key is used, and it never passes through this interface.
int VkAesEncryptECBInitFips(void)
{
    return geuBackend().aesStartDeviceKey(true);
}

int VkAesDecryptECBInitFips(void)
{
    return geuBackend().aesStartDeviceKey(false);
}

int VkAesEncryptCBCInitNonFips(const uint8_t* key, uint32_t keyBytes, const uint8_t* iv)
{
    return geuBackend().aesStart(key, keyBytes, iv, true);
}

int VkAesDecryptCBCInitNonFips(const uint8_t* key, uint32_t keyBytes, const uint8_t* iv)
{
    return geuBackend().aesStart(key, keyBytes, iv, false);
}

int VkAesProcess(const uint8_t* input, uint8_t* output, uint32_t length)
{
    return geuBackend().aesProcess(input, output, length);
}

int VkAesFinish(void)
{
    return geuBackend().aesFinish();
}

}  // extern "C"

namespace {

using orvsec::get32;
using orvsec::put32;
using orvsec::kAesRunning;

// Byte offsets of two 32-bit words in the caller's context, read and written with get32 and put32.
enum { kCtxMarker = 0, kCtxFailed = 4 };

// Any value other than kAesRunning in the marker word reads as idle, so a context needs no
// separate preparation before its first init unless its memory happens to hold that value.
bool running(const OrvsecAesContext* ctx)
{
    return get32(ctx, kCtxMarker) == kAesRunning;
}

void markFailed(OrvsecAesContext* ctx)
{
    put32(ctx, kCtxFailed, 1);
}

void clearContext(OrvsecAesContext* ctx)
{
    put32(ctx, kCtxMarker, 0);
    put32(ctx, kCtxFailed, 0);
}

// What every init shares once its own arguments are checked: a running
// context is refused (and marked failed), else the processor is started
// and the context marked running.
template <typename Start>
int startOperation(OrvsecAesContext* ctx, Start start)
{
    // The operation already under way is spoiled on purpose: its next non-empty process call
    // returns ORVSEC_ERR_AES_FAILED, and its finish is still needed to release the processor.
    if (running(ctx)) {
        markFailed(ctx);
        return ORVSEC_ERR_STATE;
    }
    // If the start fails the context is left as it was, so it stays idle and no finish is due.
    int rc = start();
    if (rc != ORVSEC_OK)
        return rc;
    put32(ctx, kCtxMarker, kAesRunning);
    // The caller's memory may hold anything, so the failed word is cleared explicitly; a leftover
    // value would make the first process call fail.
    put32(ctx, kCtxFailed, 0);
    return ORVSEC_OK;
}

int initNonFips(const uint8_t* key, uint32_t keyBits, const uint8_t* iv, bool cbc, bool encrypt,
                OrvsecAesContext* ctx)
{
    // An IV is demanded for CBC only, since the ECB inits pass null for it.
    if (!key || !ctx || (cbc && !iv))
        return ORVSEC_ERR_NULL;
    if (keyBits != 128 && keyBits != 192 && keyBits != 256)
        return ORVSEC_ERR_SIZE;
    // Bits become bytes for the backend, for example 192 / 8 = 24. The lambda delays the start
    // until startOperation has seen that the context is idle.
    return startOperation(ctx, [&] { return geuBackend().aesStart(key, keyBits / 8, cbc ? iv : nullptr, encrypt); });
}

// Starts an ECB operation with the processor's own key once the caller has proved two passwords:
// the one of the named ring key and the one of the ring. The ring's key data serves for these
// checks alone.
int initFips(const OrvsecKeyInfo* info, const void* ring, bool encrypt, OrvsecAesContext* ctx)
{
    if (!info || !ring || !ctx)
        return ORVSEC_ERR_NULL;
    if (int rc = orvsec::checkPasswordInfo(&info->ringPassword); rc != ORVSEC_OK)
        return rc;
    if (int rc = orvsec::checkPasswordInfo(&info->keyPassword); rc != ORVSEC_OK)
        return rc;
    // Tested here as well as in startOperation because the password checks below run a start,
    // process and finish of their own on the processor, which must not cut into this context's
    // open operation.
    if (running(ctx)) {
        markFailed(ctx);
        return ORVSEC_ERR_STATE;
    }
    orvsec::RingLayout layout;
    uint32_t slot = 0;
    // The last argument limits the search to table A, so a key held in table B is reported as not
    // found.
    if (int rc = orvsec::lookupKey(ring, info->keyNumber, layout, slot, true); rc != ORVSEC_OK)
        return rc;
    auto bytes = static_cast<const uint8_t*>(ring);
    if (int rc = OrvsecKeyRingCheckKey(info->keyPassword.text, info->keyPassword.length, bytes + layout.data(slot),
                                       orvsec::kKeyDataSize);
        rc != ORVSEC_OK)
        return rc;
    if (int rc = OrvsecKeyRingCheckKey(info->ringPassword.text, info->ringPassword.length,
                                       bytes + orvsec::kRingInternal1Data, orvsec::kKeyDataSize);
        rc != ORVSEC_OK)
        return rc;
    // The start has to come last: the checks above each end with a finish on the processor.
    return startOperation(ctx, [&] { return geuBackend().aesStartDeviceKey(encrypt); });
}

// Serves ECB and CBC in both directions, because mode and direction were fixed when the processor
// was started.
int process(const uint8_t* input, uint8_t* output, uint32_t length, OrvsecAesContext* ctx)
{
    if (!ctx)
        return ORVSEC_ERR_NULL;
    if (!running(ctx))
        return ORVSEC_ERR_STATE;
    if (get32(ctx, kCtxFailed))
        return ORVSEC_ERR_AES_FAILED;
    // An empty call succeeds before the buffers are looked at, so null pointers are accepted with
    // length 0.
    if (length == 0)
        return ORVSEC_OK;
    int rc = ORVSEC_OK;
    if (!input || !output)
        rc = ORVSEC_ERR_NULL;
    else if (length % 16 != 0)
        rc = ORVSEC_ERR_SIZE;
    else
        rc = geuBackend().aesProcess(input, output, length);
    // A bad argument spoils the operation just as a processor error does: after a call with 20
    // bytes (20 % 16 = 4), further non-empty calls are refused until the finish.
    if (rc != ORVSEC_OK)
        markFailed(ctx);
    return rc;
}

// Skips the backend for zero bytes, which happens when a finish has less than one whole block.
int processSome(const uint8_t* input, uint8_t* output, uint32_t length)
{
    return length ? geuBackend().aesProcess(input, output, length) : ORVSEC_OK;
}

// The body of a finish on a running context that has not failed.
int finishBody(const uint8_t* input, uint8_t* output, uint32_t length, uint32_t padding, bool encrypt)
{
    if (padding > ORVSEC_PAD_ZERO)
        return ORVSEC_ERR_PADDING;
    // For length 20, tail is 4 and whole is 16.
    uint32_t tail = length % 16;
    uint32_t whole = length - tail;
    // Buffers are needed only for bytes that are read or written: with
    // padding an encryption always writes a block.
    bool writes = length || (encrypt && padding != ORVSEC_PAD_NONE);
    if ((writes && !output) || (length && !input))
        return ORVSEC_ERR_NULL;
    if (padding == ORVSEC_PAD_NONE)
        return tail ? ORVSEC_ERR_SIZE : processSome(input, output, length);
    // The count fill is the number of bytes added: 12 for a tail of 4, and 16 for a tail of 0,
    // where a full block of padding follows the data. Zero padding fills with 0 instead.
    uint8_t fill = padding == ORVSEC_PAD_COUNT ? static_cast<uint8_t>(16 - tail) : 0;
    uint8_t block[16];
    int rc = ORVSEC_OK;
    if (encrypt) {
        // The tail is taken before anything is written: input and output
        // may be the same buffer.
        if (tail)
            std::memcpy(block, input + whole, tail);
        // Encrypting with padding writes whole + 16 bytes, so 20 bytes in give 32 out, and 32 in
        // give 48. The output buffer must have room for that.
        std::memset(block + tail, fill, 16 - tail);
        rc = processSome(input, output, whole);
        if (rc == ORVSEC_OK)
            rc = geuBackend().aesProcess(block, output + whole, 16);
    } else {
        rc = processSome(input, output, whole);
        if (rc == ORVSEC_OK && tail) {
            // On decryption the length counts plaintext bytes, so the input must hold the full
            // last block even though only tail bytes of it are returned. For length 20, input
            // bytes 16 to 31 are read.
            rc = geuBackend().aesProcess(input + whole, block, 16);
            // Bytes 4 to 15 of the block must equal the fill in that example. The tail is copied
            // out only after they match, but the whole blocks before it have already been written.
            for (uint32_t i = tail; rc == ORVSEC_OK && i < 16; ++i) {
                if (block[i] != fill)
                    rc = ORVSEC_ERR_PADDING;
            }
            if (rc == ORVSEC_OK)
                std::memcpy(output + whole, block, tail);
        }
    }
    OPENSSL_cleanse(block, sizeof block);
    return rc;
}

int finish(const uint8_t* input, uint8_t* output, uint32_t length, uint32_t padding, OrvsecAesContext* ctx,
           bool encrypt)
{
    if (!ctx)
        return ORVSEC_ERR_NULL;
    if (!running(ctx))
        return ORVSEC_ERR_STATE;
    // On a failed context the last data is not processed, but the processor is still finished and
    // the context cleared, so it can be used for a new init.
    int rc = get32(ctx, kCtxFailed) ? ORVSEC_OK : finishBody(input, output, length, padding, encrypt);
    int end = geuBackend().aesFinish();
    clearContext(ctx);
    // An error from the last data takes precedence over one from ending the operation.
    return rc != ORVSEC_OK ? rc : end;
}

}  // namespace

extern "C" {

// Callers allocate the context themselves and learn its size here.
uint32_t OrvsecAesBufferSize(void)
{
    return sizeof(OrvsecAesContext);
}

int OrvsecAesEncryptECBInitNonFips(const uint8_t* key, uint32_t keyBits, OrvsecAesContext* ctx)
{
    return initNonFips(key, keyBits, nullptr, false, true, ctx);
}

int OrvsecAesDecryptECBInitNonFips(const uint8_t* key, uint32_t keyBits, OrvsecAesContext* ctx)
{
    return initNonFips(key, keyBits, nullptr, false, false, ctx);
}

int OrvsecAesEncryptCBCInitNonFips(const uint8_t* key, uint32_t keyBits, const uint8_t* iv, OrvsecAesContext* ctx)
{
    return initNonFips(key, keyBits, iv, true, true, ctx);
}

int OrvsecAesDecryptCBCInitNonFips(const uint8_t* key, uint32_t keyBits, const uint8_t* iv, OrvsecAesContext* ctx)
{
    return initNonFips(key, keyBits, iv, true, false, ctx);
}

int OrvsecAesEncryptECBInitFips(const OrvsecKeyInfo* key, const void* ring, OrvsecAesContext* ctx)
{
    return initFips(key, ring, true, ctx);
}

int OrvsecAesDecryptECBInitFips(const OrvsecKeyInfo* key, const void* ring, OrvsecAesContext* ctx)
{
    return initFips(key, ring, false, ctx);
}

// Refused without looking at the arguments, so the context is not marked running and no finish is
// due.
int OrvsecAesEncryptCBCInitFips(const OrvsecKeyInfo*, const void*, const uint8_t*, OrvsecAesContext*)
{
    return ORVSEC_ERR_NOT_SUPPORTED;
}

int OrvsecAesDecryptCBCInitFips(const OrvsecKeyInfo*, const void*, const uint8_t*, OrvsecAesContext*)
{
    return ORVSEC_ERR_NOT_SUPPORTED;
}

int OrvsecAesEncryptECBProcess(const uint8_t* input, uint8_t* output, uint32_t length, OrvsecAesContext* ctx)
{
    return process(input, output, length, ctx);
}

int OrvsecAesDecryptECBProcess(const uint8_t* input, uint8_t* output, uint32_t length, OrvsecAesContext* ctx)
{
    return process(input, output, length, ctx);
}

int OrvsecAesEncryptCBCProcess(const uint8_t* input, uint8_t* output, uint32_t length, OrvsecAesContext* ctx)
{
    return process(input, output, length, ctx);
}

int OrvsecAesDecryptCBCProcess(const uint8_t* input, uint8_t* output, uint32_t length, OrvsecAesContext* ctx)
{
    return process(input, output, length, ctx);
}

int OrvsecAesEncryptECBFinish(const uint8_t* input, uint8_t* output, uint32_t length, uint32_t padding,
                              OrvsecAesContext* ctx)
{
    return finish(input, output, length, padding, ctx, true);
}

int OrvsecAesDecryptECBFinish(const uint8_t* input, uint8_t* output, uint32_t length, uint32_t padding,
                              OrvsecAesContext* ctx)
{
    return finish(input, output, length, padding, ctx, false);
}

int OrvsecAesEncryptCBCFinish(const uint8_t* input, uint8_t* output, uint32_t length, uint32_t padding,
                              OrvsecAesContext* ctx)
{
    return finish(input, output, length, padding, ctx, true);
}

int OrvsecAesDecryptCBCFinish(const uint8_t* input, uint8_t* output, uint32_t length, uint32_t padding,
                              OrvsecAesContext* ctx)
{
    return finish(input, output, length, padding, ctx, false);
}

}  // extern "C"
