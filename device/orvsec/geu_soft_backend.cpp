/*
 * Answers the requests of GeuBackend in software: AES and random bytes come from OpenSSL, the
 * identity values from the "geu" section of the UCI package "orvsec", the device key from a file
 * made on first need. One cipher context serves the whole backend, so a new start replaces the
 * running operation, process calls carry it on and finish drops it. The device key and the
 * settings are read when first wanted and then kept, so later edits go unseen by a living backend.
 * Public methods that touch this state take the mutex; the private helpers expect it held.
 */
#include <fcntl.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <optional>
#include <vector>

#include "device/orvsec/geu_backend.h"
#include "device/orvsec/orvsec.h"
#include "device/platform/devroot.h"
#include "device/platform/uci.h"

namespace orvsec {
namespace {

struct CipherCtxFree {
    void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree>;

struct UciFree {
    void operator()(uci_context* c) const { uci_free_context(c); }
};

// Hexadecimal bytes ("0a1B..."; blanks and colons between them allowed);
// nothing when the text holds anything else.
std::optional<std::vector<uint8_t>> parseHex(const char* text)
{
    std::vector<uint8_t> out;
    // The first digit of a pair waiting for its second, or -1 between pairs. Separators are
    // accepted only at -1, so "0a 1B" gives 0x0A, 0x1B while "0 a" is refused.
    int high = -1;
    for (const char* p = text; *p; ++p) {
        char c = *p;
        if ((c == ' ' || c == ':') && high < 0)
            continue;
        int v;
        if (c >= '0' && c <= '9')
            v = c - '0';
        else if (c >= 'a' && c <= 'f')
            v = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F')
            v = c - 'A' + 10;
        else
            return std::nullopt;
        if (high < 0) {
            high = v;
        } else {
            out.push_back(static_cast<uint8_t>(high << 4 | v));
            high = -1;
        }
    }
    // An odd number of digits leaves half a byte over; empty text passes and gives no bytes.
    if (high >= 0)
        return std::nullopt;
    return out;
}

// Words parted by blanks or tabs, in C notation: "0x10 7" gives 16 and 7, and a leading zero means
// octal, so "010" is 8.
std::optional<std::vector<uint32_t>> parseWords(const char* text)
{
    std::vector<uint32_t> out;
    const char* p = text;
    while (*p) {
        while (*p == ' ' || *p == '\t')
            ++p;
        if (!*p)
            break;
        char* end = nullptr;
        // strtoul sets errno on overflow but never clears it, so an old error would otherwise
        // spoil a good number.
        errno = 0;
        unsigned long v = std::strtoul(p, &end, 0);
        // The range test matters where unsigned long is 64 bits wide; the test on *end refuses
        // "12x" instead of taking 12.
        if (end == p || errno != 0 || v > UINT32_MAX || (*end && *end != ' ' && *end != '\t'))
            return std::nullopt;
        out.push_back(static_cast<uint32_t>(v));
        p = end;
    }
    return out;
}

// What the settings give; a setting that does not parse makes its
// request fail rather than answer with a value nobody configured.
struct Identity {
    std::optional<std::vector<uint8_t>> oemHash = std::vector<uint8_t>(32, 0);
    std::optional<std::vector<uint8_t>> oemUuid = std::vector<uint8_t>(16, 0);
    std::optional<std::vector<uint32_t>> lifecycle = std::vector<uint32_t>{0, 0};
};

// A missing package, section or option leaves the zero defaults of Identity standing; only an
// option that is present but malformed ends up empty.
Identity readIdentity()
{
    Identity id;
    // Owns the loaded package and its option strings, so each value is parsed into a vector of its
    // own before this goes.
    std::unique_ptr<uci_context, UciFree> ctx(uci_alloc_context());
    uci_package* package = nullptr;
    if (!ctx || uci_load(ctx.get(), "orvsec", &package) != UCI_OK)
        return id;
    uci_section* s = uci_lookup_section(ctx.get(), package, "geu");
    if (!s)
        return id;
    if (const char* v = uci_lookup_option_string(ctx.get(), s, "oem_hash"))
        id.oemHash = parseHex(v);
    if (const char* v = uci_lookup_option_string(ctx.get(), s, "oem_uuid"))
        id.oemUuid = parseHex(v);
    if (const char* v = uci_lookup_option_string(ctx.get(), s, "lifecycle")) {
        id.lifecycle = parseWords(v);
        // lifecycle() indexes words 0 and 1 without looking at the size, so any other count is
        // dropped here.
        if (id.lifecycle && id.lifecycle->size() != 2)
            id.lifecycle.reset();
    }
    return id;
}

// Goes on after short reads and interrupts; end of file before size bytes counts as failure.
bool readAll(int fd, uint8_t* buffer, size_t size)
{
    size_t got = 0;
    while (got < size) {
        ssize_t n = read(fd, buffer + got, size - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        got += static_cast<size_t>(n);
    }
    return true;
}

bool writeAll(int fd, const uint8_t* buffer, size_t size)
{
    size_t done = 0;
    while (done < size) {
        ssize_t n = write(fd, buffer + done, size - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

// The key file as it is: a regular file of exactly the key's size, never
// read through a link.
bool loadKey(const std::string& path, uint8_t* key)
{
    int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat st{};
    // The checks look at the open descriptor, not the path, so the file examined is the one read.
    bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size == kDeviceKeyBytes &&
              readAll(fd, key, kDeviceKeyBytes);
    close(fd);
    return ok;
}

// A new key is written whole under a private name and linked into place,
// so no process ever sees half a key, and of two processes making the key
// at once both end up with the one that got there first.
bool makeKey(const std::string& path)
{
    std::error_code ec;
    // The error code is not looked at: without the directory, mkostemp fails just below.
    std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ec);
    // Beside the final path because link() cannot cross file systems.
    std::string temp = path + ".XXXXXX";
    int fd = mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0)
        return false;
    uint8_t key[kDeviceKeyBytes];
    // Mode, contents and fsync all come before link(), so the final name appears only once the key
    // is complete.
    bool ok = RAND_bytes(key, sizeof key) == 1 && fchmod(fd, 0600) == 0 && writeAll(fd, key, sizeof key) &&
              fsync(fd) == 0;
    OPENSSL_cleanse(key, sizeof key);
    // close() stands first so that the descriptor is released even when ok is already false.
    ok = close(fd) == 0 && ok;
    // Unlike rename(), link() never replaces an existing file; EEXIST means another maker won, and
    // the caller loads that key.
    if (ok && link(temp.c_str(), path.c_str()) != 0 && errno != EEXIST)
        ok = false;
    unlink(temp.c_str());
    return ok;
}

class SoftBackend : public GeuBackend {
public:
    ~SoftBackend() override { OPENSSL_cleanse(m_key, sizeof m_key); }

    int aesStart(const uint8_t* key, uint32_t keyBytes, const uint8_t* iv, bool encrypt) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return start(key, keyBytes, iv, encrypt);
    }

    int aesStartDeviceKey(bool encrypt) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // On failure start() is not reached, so an operation already running stays as it was.
        if (!haveKey())
            return ORVSEC_ERR_OPEN;
        return start(m_key, sizeof m_key, nullptr, encrypt);
    }

    int aesProcess(const uint8_t* input, uint8_t* output, uint32_t length) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!m_cipher || length % 16 != 0 || (length && (!input || !output)))
            return ORVSEC_ERR_IOCTL;
        // EVP takes int lengths: whole blocks at a time below that.
        constexpr uint32_t kStep = 1u << 30;
        // The step is a multiple of 16, so blocks stay whole: 2^31 + 16 bytes go as 2^30, 2^30 and
        // 16. Length 0 succeeds, even with null buffers.
        for (uint32_t done = 0; done < length;) {
            uint32_t n = length - done < kStep ? length - done : kStep;
            int outLen = 0;
            if (EVP_CipherUpdate(m_cipher.get(), output + done, &outLen, input + done, static_cast<int>(n)) != 1 ||
                outLen != static_cast<int>(n))
                return ORVSEC_ERR_IOCTL;
            done += n;
        }
        return ORVSEC_OK;
    }

    int aesFinish() override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Nothing is held back to flush, since padding is off and only whole blocks come in.
        // Finishing with no operation running also succeeds.
        m_cipher.reset();
        return ORVSEC_OK;
    }

    int random(uint8_t* buffer, uint32_t length) override
    {
        // No lock here: this method uses no member.
        if (length && !buffer)
            return ORVSEC_ERR_IOCTL;
        constexpr uint32_t kStep = 1u << 30;
        for (uint32_t done = 0; done < length;) {
            uint32_t n = length - done < kStep ? length - done : kStep;
            if (RAND_bytes(buffer + done, static_cast<int>(n)) != 1)
                return ORVSEC_ERR_IOCTL;
            done += n;
        }
        return ORVSEC_OK;
    }

    int oemHash(uint8_t* buffer, uint32_t length) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return copyOut(identity().oemHash, buffer, length);
    }

    int lifecycle(uint32_t, uint32_t words[2]) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // The selector word is ignored; every value gets the same configured pair.
        const auto& lc = identity().lifecycle;
        if (!words || !lc)
            return ORVSEC_ERR_IOCTL;
        words[0] = (*lc)[0];
        words[1] = (*lc)[1];
        return ORVSEC_OK;
    }

    int oemUuid(uint8_t* buffer, uint32_t length) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return copyOut(identity().oemUuid, buffer, length);
    }

private:
    int start(const uint8_t* key, uint32_t keyBytes, const uint8_t* iv, bool encrypt)
    {
        // Dropped before any check, so after a failed start aesProcess() refuses instead of
        // carrying on under the old key.
        m_cipher.reset();
        const EVP_CIPHER* cipher = nullptr;
        // Size in bytes, not bits; a null iv selects ECB, any other CBC.
        switch (keyBytes) {
        case 16: cipher = iv ? EVP_aes_128_cbc() : EVP_aes_128_ecb(); break;
        case 24: cipher = iv ? EVP_aes_192_cbc() : EVP_aes_192_ecb(); break;
        case 32: cipher = iv ? EVP_aes_256_cbc() : EVP_aes_256_ecb(); break;
        default: return ORVSEC_ERR_IOCTL;
        }
        // EVP_CipherInit_ex accepts a null key and merely leaves it unset, so it has to be caught
        // here.
        if (!key)
            return ORVSEC_ERR_IOCTL;
        CipherCtx ctx(EVP_CIPHER_CTX_new());
        if (!ctx || EVP_CipherInit_ex(ctx.get(), cipher, nullptr, key, iv, encrypt ? 1 : 0) != 1 ||
            EVP_CIPHER_CTX_set_padding(ctx.get(), 0) != 1)
            return ORVSEC_ERR_IOCTL;
        m_cipher = std::move(ctx);
        return ORVSEC_OK;
    }

    // Only success is remembered; after a failure the next call tries the file again.
    bool haveKey()
    {
        if (m_haveKey)
            return true;
        std::string path = devroot_path(kDeviceKeyPath);
        if (!loadKey(path, m_key)) {
            // Only a missing key is made anew; a key file that is there
            // but unreadable or of the wrong size is never replaced, or
            // everything sealed under the old key would be lost.
            // A key that appears between the failed read and this look was
            // linked into place whole by another maker: read it once more.
            struct stat st{};
            // lstat, not stat: a dangling link counts as present, so no key is made in its place.
            if (lstat(path.c_str(), &st) == 0) {
                // After makeKey() the key is still read from the path, since the file there may be
                // another process's.
                if (!loadKey(path, m_key))
                    return false;
            } else if (errno != ENOENT || !makeKey(path) || !loadKey(path, m_key)) {
                return false;
            }
        }
        m_haveKey = true;
        return true;
    }

    const Identity& identity()
    {
        if (!m_identity)
            m_identity = readIdentity();
        return *m_identity;
    }

    // A shorter request gets the leading bytes, such as 16 of 32; a longer one is refused, not
    // padded.
    static int copyOut(const std::optional<std::vector<uint8_t>>& value, uint8_t* buffer, uint32_t length)
    {
        if (!value || !buffer || length > value->size())
            return ORVSEC_ERR_IOCTL;
        std::memcpy(buffer, value->data(), length);
        return ORVSEC_OK;
    }

    std::mutex m_mutex;
    CipherCtx m_cipher;
    uint8_t m_key[kDeviceKeyBytes] = {};
    bool m_haveKey = false;
    std::optional<Identity> m_identity;
};

}  // namespace

// Touches neither key file nor settings, so trouble with them shows only in the requests that need
// them.
std::unique_ptr<GeuBackend> makeSoftBackend()
{
    return std::make_unique<SoftBackend>();
}

}  // namespace orvsec
