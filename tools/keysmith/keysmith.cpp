/*
 * Generates one or two RSA key pairs with OpenSSL, writes them as text to the key BLF and can
 * write a hash of the first public key. Run drives the steps in a fixed order: options,
 * GenerateRSAKeyPair, GenerateKeyHash, OutputHash. They share m_keyRecord, which the first step
 * fills with ids and public numbers, the second extends with the hash words and the third reads
 * back. Private numbers pass through holders that wipe their memory, and both outputs go through
 * CKeyOutputFile, so a failed step leaves no partial file.
 */
#include "tools/keysmith/keysmith.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "tools/common/console.h"
#include "tools/keysmith/key_output.h"

namespace {

constexpr const char* kVersion = "4.9.1.3";
constexpr const char* kDate = "2021-9-7";
constexpr uint32_t kEncryptAlgorithmId = 3;  // "PKCS1_v1_5_Ippcp"
constexpr unsigned long kPublicExponent = 65537;

struct PkeyFree {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct PkeyCtxFree {
    void operator()(EVP_PKEY_CTX* ctx) const { EVP_PKEY_CTX_free(ctx); }
};
// Zeroes the number before freeing it, because the private exponent passes through this holder as
// well.
struct BnClearFree {
    void operator()(BIGNUM* bn) const { BN_clear_free(bn); }
};
using PkeyPtr = std::unique_ptr<EVP_PKEY, PkeyFree>;
using PkeyCtxPtr = std::unique_ptr<EVP_PKEY_CTX, PkeyCtxFree>;
using BnPtr = std::unique_ptr<BIGNUM, BnClearFree>;

// Key words, wiped when they go.
struct SecretWords {
    std::vector<uint32_t> words;
    SecretWords() = default;
    // Copies are forbidden, so there is no second buffer of key words to wipe.
    SecretWords(const SecretWords&) = delete;
    SecretWords& operator=(const SecretWords&) = delete;
    ~SecretWords()
    {
        // OPENSSL_cleanse is used since a plain memset before a free may be optimised away.
        if (!words.empty())
            OPENSSL_cleanse(words.data(), words.size() * sizeof(uint32_t));
    }
};

// The key BLF's text, wiped when it goes. It grows by hand so that no copy
// of it is ever left behind in freed memory.
class SecretText {
public:
    // Room for the largest key BLF without growing: two 2048-bit sections hold 4 x 64 modulus and
    // private key lines of at most 17 characters, 4352 in all, plus short headings and exponents.
    SecretText() { m_text.reserve(16384); }
    SecretText(const SecretText&) = delete;
    SecretText& operator=(const SecretText&) = delete;
    ~SecretText() { Wipe(m_text); }

    // Formats one line into a stack buffer, appends it with a line feed and wipes the buffer. A
    // line of more than 127 characters is cut there.
    void Line(const char* format, ...) __attribute__((format(printf, 2, 3)))
    {
        char buffer[128];
        va_list args;
        va_start(args, format);
        const int n = std::vsnprintf(buffer, sizeof buffer, format, args);
        va_end(args);
        // vsnprintf returns the full length wanted, even when it cut the text: 200 becomes 127
        // here, and an error becomes an empty line.
        const size_t length = n < 0 ? 0 : std::min<size_t>(static_cast<size_t>(n), sizeof buffer - 1);
        // Letting append reallocate would free the old buffer with key text still in it. So the
        // text is copied to a larger string, the old one is overwritten, and the swap leaves the
        // zeroed buffer to be freed with larger. The extra 1 is for the line feed.
        if (m_text.size() + length + 1 > m_text.capacity()) {
            std::string larger;
            larger.reserve(2 * (m_text.capacity() + length + 1));
            larger = m_text;
            Wipe(m_text);
            m_text.swap(larger);
        }
        m_text.append(buffer, length);
        m_text.push_back('\n');
        OPENSSL_cleanse(buffer, sizeof buffer);
    }
    const std::string& Text() const { return m_text; }

private:
    // Overwrites the characters in place; the length stays as it was.
    static void Wipe(std::string& text)
    {
        if (!text.empty())
            OPENSSL_cleanse(text.data(), text.size());
    }
    std::string m_text;
};

// The three numbers of one key pair as 32-bit words, least significant
// first.
struct KeyNumbers {
    SecretWords exponent;
    SecretWords modulus;
    SecretWords privateExponent;
};

// Returns null when any step fails. The keygen must be initialised before the size and exponent
// are set on the context, and the context keeps its own copy of the exponent, so the local one can
// be freed on return.
PkeyPtr GenerateKeyPair(int bits)
{
    PkeyCtxPtr ctx(EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr));
    BnPtr exponent(BN_new());
    if (!ctx || !exponent || EVP_PKEY_keygen_init(ctx.get()) <= 0 ||
        EVP_PKEY_CTX_set_rsa_keygen_bits(ctx.get(), bits) <= 0 || BN_set_word(exponent.get(), kPublicExponent) != 1 ||
        EVP_PKEY_CTX_set1_rsa_keygen_pubexp(ctx.get(), exponent.get()) <= 0)
        return nullptr;
    EVP_PKEY* key = nullptr;
    if (EVP_PKEY_generate(ctx.get(), &key) <= 0)
        return nullptr;
    return PkeyPtr(key);
}

BnPtr GetNumber(const EVP_PKEY* key, const char* name)
{
    // Starting from null makes OpenSSL allocate the number, which the returned holder then owns.
    BIGNUM* bn = nullptr;
    if (EVP_PKEY_get_bn_param(key, name, &bn) != 1)
        return nullptr;
    return BnPtr(bn);
}

// The number's words as the build reads them: whole 64-bit limbs in the
// native build (so a count may end with one zero word), 32-bit words in the
// desktop build.
size_t LimbWordCount(const BIGNUM* bn, KeysmithFlavour flavour)
{
    // The exponent 65537 takes 3 bytes: 2 * ((3 + 7) / 8) = 2 words in the native build, (3 + 3) /
    // 4 = 1 in the desktop one. A 124-byte private exponent gives 32 and 31.
    const size_t bytes = static_cast<size_t>(BN_num_bytes(bn));
    return flavour == KeysmithFlavour::Native ? 2 * ((bytes + 7) / 8) : (bytes + 3) / 4;
}

// Writes the number into the vector's own memory as little-endian bytes, padded with zeros, then
// rebuilds each word in place. No extra buffer with key bytes is needed, and the result does not
// depend on the host's byte order. False when the number does not fit in count words.
bool ToWords(const BIGNUM* bn, size_t count, SecretWords& out)
{
    out.words.assign(count, 0);
    auto* bytes = reinterpret_cast<unsigned char*>(out.words.data());
    const int size = static_cast<int>(count * 4);
    if (BN_bn2lebinpad(bn, bytes, size) != size)
        return false;
    for (size_t i = 0; i < count; ++i) {
        const unsigned char* p = bytes + 4 * i;
        // The four bytes are read before the word over them is stored. 65537 is laid out as 01 00
        // 01 00 and gives 0x00010001. The top byte is made unsigned first, as shifting it as an
        // int could reach the sign bit.
        out.words[i] = p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24;
    }
    return true;
}

// Takes the modulus, public exponent and private exponent out of the key. False when one is
// missing or the modulus is not exactly the requested length, which keeps bits / 32 below the
// right word count: 32 words for 1024 bits, 64 for 2048.
bool ReadKeyNumbers(const EVP_PKEY* key, int bits, KeysmithFlavour flavour, KeyNumbers& out)
{
    const BnPtr n = GetNumber(key, OSSL_PKEY_PARAM_RSA_N);
    const BnPtr e = GetNumber(key, OSSL_PKEY_PARAM_RSA_E);
    const BnPtr d = GetNumber(key, OSSL_PKEY_PARAM_RSA_D);
    if (!n || !e || !d || BN_num_bits(n.get()) != bits)
        return false;
    const int limb = flavour == KeysmithFlavour::Native ? 8 : 4;
    // Rounds the modulus length up to whole limbs; 128 bytes stay 128 with either limb size. A
    // mismatch prints a message but does not stop the run.
    const int rounded = (BN_num_bytes(n.get()) + limb - 1) / limb * limb;
    if (rounded != EVP_PKEY_get_size(key))
        std::printf("Key size in RSA are not match in RSA structure, maybe RSA structure is not correct");
    return ToWords(e.get(), LimbWordCount(e.get(), flavour), out.exponent) &&
           ToWords(n.get(), static_cast<size_t>(bits / 32), out.modulus) &&
           ToWords(d.get(), LimbWordCount(d.get(), flavour), out.privateExponent);
}

// Writes the words between a name line and its End_ line, numbered from 1. A skipped zero word
// still uses up its number, so the words 0x00010001 and 0 give "#1 = 0x00010001", followed by "#2
// = 0x00000000" only when listZeroWords is set.
void AppendBlock(SecretText& text, const char* name, const std::vector<uint32_t>& words, bool listZeroWords)
{
    text.Line("%s", name);
    for (size_t i = 0; i < words.size(); ++i) {
        if (words[i] != 0 || listZeroWords)
            text.Line("#%zu = 0x%08X", i + 1, words[i]);
    }
    text.Line("End_%s", name);
}

// Appends the settings and the three number blocks of one key. Zero words can be left out of the
// public exponent alone; the modulus and private key list every word, so their line count equals
// their word count.
void AppendKeySection(SecretText& text, const KeysmithSettings& settings, const KeyNumbers& key,
                      bool listZeroExponentWords)
{
    text.Line("Hash_Algorithm_ID = %s", settings.HashName.c_str());
    text.Line("DSA_Algorithm = PKCS1_v1_5_Ippcp");
    text.Line("Key_Size_in_bits = %d", settings.KeySize);
    AppendBlock(text, "RSA_Public_Exponent", key.exponent.words, listZeroExponentWords);
    AppendBlock(text, "RSA_System_Modulus", key.modulus.words, true);
    AppendBlock(text, "RSA_Private_Key", key.privateExponent.words, true);
}

std::string OwnPath()
{
    std::vector<char> buffer(4096);
    const ssize_t n = readlink("/proc/self/exe", buffer.data(), buffer.size());
    // readlink neither ends the text with a zero nor reports a cut, so a completely filled buffer
    // is treated as a failure and gives an empty path.
    if (n <= 0 || static_cast<size_t>(n) >= buffer.size())
        return {};
    return std::string(buffer.data(), static_cast<size_t>(n));
}

// Blanks before; blanks, line feeds and carriage returns after.
std::string TrimHashName(const char* value)
{
    std::string text(value);
    // A value of blanks alone has no first character to keep, so this erases everything and the
    // result is empty. " SHA-256 \r\n" becomes "SHA-256".
    text.erase(0, text.find_first_not_of(" \t"));
    const size_t last = text.find_last_not_of(" \t\r\n");
    text.erase(last == std::string::npos ? 0 : last + 1);
    return text;
}

}  // namespace

namespace {

// True when both names lead to one file (links and ".." resolved).
bool SameFile(const std::string& a, const std::string& b)
{
    std::error_code error;
    // weakly_canonical accepts a path whose last parts do not exist yet, which is the usual case
    // for output files. If resolving fails, the names are compared as plain text.
    const std::filesystem::path first = std::filesystem::weakly_canonical(std::filesystem::absolute(a, error), error);
    if (error)
        return a == b;
    const std::filesystem::path second = std::filesystem::weakly_canonical(std::filesystem::absolute(b, error), error);
    return error ? a == b : first == second;
}

}  // namespace

void CKeysmith::PrintUsage() const
{
    std::printf("Invalid parameters\n");
    std::printf("[s]: RSA keysize in bits ,user can set it as 1024 or 2048\n");
    std::printf("[f]: blf name to save keypir of (D)Tim file\n");
    std::printf("[h]: Hash Algorithm Id, user can only input SHA-160 and SHA-256\n");
    std::printf("[d]:user switch to decide if use same RSA keypair for Tim and DTim file, if  not set -d , use same "
                "keypair, other wise use two keypairs\n");
    std::printf("[o]: output keyhash file name if user set\n");
    if (m_flavour == KeysmithFlavour::Native) {
        std::printf("General usage to generate a keypairs for (D)Tim files: nKeysmithCmd.exe -s 1024 -f "
                    "keyBLF_filename -h SHA-256\n");
        std::printf("General usage to generate two different keypairs for (D)Tim files: nKeysmithCmd.exe -s 1024 -f "
                    "keyBLF_filename -d -o hashfilename -h SHA-256\n");
    } else {
        std::printf("General usage to generate a keypairs for (D)Tim files: KeysmithCmd.exe -s 1024 -h SHA-160 -f "
                    "keyBLF_filename \n");
        std::printf("General usage to generate two different keypairs for (D)Tim files: KeysmithCmd.exe -s 1024 -f "
                    "keyBLF_filename -h SHA-160 -d -o hashfilename \n");
    }
}

// Every branch that fails prints its own reason and leaves the status at 1. A hash step that fails
// does not undo the key BLF, which is already in place by then.
int CKeysmith::Run(int argc, const char* const* argv)
{
    console::PrintBanner("\nKeysmith version: %s\n", kVersion, "Keysmith  Date: %s\n\n", kDate);
    int status = 1;
    if (argc < 3) {
        PrintUsage();
    } else if (!ParseCommandLine(argc, argv)) {
        std::printf("ParseCommandLine failed\n");
    } else if (!m_settings.HashGiven) {
        std::printf("User must set Hash Algorithm ID for h parameter\n");
    } else if (!m_settings.KeyHashPath.empty() && SameFile(m_settings.KeyBlfPath, m_settings.KeyHashPath)) {
        // The hash would be written over the new private keys.
        std::printf("\n  Error: the key hash file %s is the key BLF\n", m_settings.KeyHashPath.c_str());
    } else if (!GenerateRSAKeyPair()) {
        std::printf("GenerateRSAKeyPair failed\n");
    } else {
        std::printf("GenerateRSAKeyPair successfully for %s\n", m_settings.KeyBlfPath.c_str());
        // The native build digests before it looks for -o; the output is the
        // same either way.
        const bool hashFirst = m_flavour == KeysmithFlavour::Native;
        if (hashFirst && !GenerateKeyHash()) {
            std::printf("GenerateKeyHash failed\n");
        } else if (m_settings.KeyHashPath.empty()) {
            // Without -o the key BLF is the whole output, so the run has succeeded.
            status = 0;
        } else if (!hashFirst && !GenerateKeyHash()) {
            std::printf("GenerateKeyHash failed\n");
        } else if (!OutputHash()) {
            std::printf("OutputHash failed\n");
        } else {
            std::printf("OutputHash successfully for %s\n", m_settings.KeyHashPath.c_str());
            status = 0;
        }
    }
    std::fflush(stdout);
    return status;
}

// Checks each option by itself. A missing -h is caught in Run through HashGiven; a missing -f
// leaves an empty path that CKeyOutputFile::Open refuses, and a missing -s leaves size 0, which
// fails at key generation.
bool CKeysmith::ParseCommandLine(int argc, const char* const* argv)
{
    return console::ScanOptions(argc, argv, "sfho", "d", [this](char letter, const char* value) {
        switch (letter) {
        case 's':
            // Text without leading digits gives 0, which the check below refuses.
            m_settings.KeySize = static_cast<int>(std::strtol(value, nullptr, 10));
            if (m_settings.KeySize != 1024 && m_settings.KeySize != 2048) {
                std::printf("\n  Error: Command line option s is not invalid , you can only input 1024 or 2048\n");
                return false;
            }
            return true;
        case 'f':
            m_settings.KeyBlfPath = value;
            return true;
        case 'h':
            m_settings.HashName = TrimHashName(value);
            m_settings.HashGiven = true;
            if (m_settings.HashName != "SHA-160" && m_settings.HashName != "SHA-256") {
                std::printf("\n  Error: Command line option h is not invalid , you can only input SHA-160 or "
                            "SHA-256\n");
                return false;
            }
            return true;
        case 'o':
            m_settings.KeyHashPath = value;
            return true;
        case 'd':
            m_settings.SameKey = false;
            return true;
        }
        return false;
    });
}

// Gives the id stored in the key record, or 0 when the name holds neither algorithm, which
// ParseCommandLine already rules out.
uint32_t CKeysmith::HashAlgorithmId() const
{
    if (m_settings.HashName.find("SHA-160") != std::string::npos)
        return keyhash::kHashSha1;
    if (m_settings.HashName.find("SHA-256") != std::string::npos)
        return keyhash::kHashSha256;
    return 0;
}

// Opens the output before generating, so an unwritable path fails before the slow work. The
// temporary file belongs to the local file object, so each early return below removes it, and the
// key holders wipe their words on the way out.
bool CKeysmith::GenerateRSAKeyPair()
{
    // Clears the record first, since numbers shorter than their areas leave the remaining words
    // untouched.
    m_keyRecord.fill(0);
    const bool native = m_flavour == KeysmithFlavour::Native;
    if (native)
        std::printf("\nBHD Path:\n%s\n\n", OwnPath().c_str());
    m_keyRecord[keyhash::kKeySizeWord] = static_cast<uint32_t>(m_settings.KeySize);
    m_keyRecord[keyhash::kHashAlgorithmWord] = HashAlgorithmId();
    m_keyRecord[keyhash::kEncryptAlgorithmWord] = kEncryptAlgorithmId;

    const std::string& path = m_settings.KeyBlfPath;
    CKeyOutputFile file;
    if (!file.Open(path)) {
        std::printf(" failed\n  ! could not open %s for writing\n", path.c_str());
        return false;
    }
    if (native)
        std::printf(" ok\n Writing file %s....\n", path.c_str());
    // Shows the messages so far before key generation, which can take a while.
    std::fflush(stdout);

    // Without -s there is no usable length: generation fails and no key BLF
    // is left behind.
    const PkeyPtr first = GenerateKeyPair(m_settings.KeySize);
    const PkeyPtr second = m_settings.SameKey || !first ? nullptr : GenerateKeyPair(m_settings.KeySize);
    // A null second key is an error only with -d; with a shared key it is the normal case.
    if (!first || (!m_settings.SameKey && !second))
        return false;
    KeyNumbers tim;
    KeyNumbers dtim;
    if (!ReadKeyNumbers(first.get(), m_settings.KeySize, m_flavour, tim) ||
        (second && !ReadKeyNumbers(second.get(), m_settings.KeySize, m_flavour, dtim)))
        return false;

    // The record takes the first key's public numbers, as far as its areas
    // reach.
    const size_t exponentWords = std::min(tim.exponent.words.size(), keyhash::kRsaAreaWords);
    std::copy_n(tim.exponent.words.begin(), exponentWords, m_keyRecord.begin() + keyhash::kExponentWord);
    const size_t modulusWords = std::min(tim.modulus.words.size(), keyhash::kRsaAreaWords);
    std::copy_n(tim.modulus.words.begin(), modulusWords, m_keyRecord.begin() + keyhash::kModulusWord);

    // Both sections are built in memory and written in one go. With a shared key the second
    // section repeats the first, private key included.
    SecretText text;
    text.Line("[Digital_Signature_Data]");
    AppendKeySection(text, m_settings, tim, false);
    text.Line("End_Digital_Signature_Data");
    text.Line("[DTIM_Keys_Data]");
    // A second key pair lists its exponent's zero words too.
    AppendKeySection(text, m_settings, second ? dtim : tim, static_cast<bool>(second));
    text.Line("End_DTIM_Keys_Data");

    if (!file.Write(text.Text().data(), text.Text().size()) || !file.Commit(0600)) {
        std::printf(" failed\n  ! could not write %s\n", path.c_str());
        return false;
    }
    return true;
}

// Hashes the record's key-hash input and stores the resulting words back in the record. It needs
// the record filled by GenerateRSAKeyPair; an empty input counts as failure.
bool CKeysmith::GenerateKeyHash()
{
    const std::vector<uint32_t> input = keyhash::BuildKeyHashInput(m_keyRecord);
    if (input.empty())
        return false;
    const std::vector<uint8_t> bytes = keyhash::ToLittleEndianBytes(input);
    // An id other than SHA-256 selects SHA-1, the same rule OutputHash uses for the length.
    const bool sha256 = m_keyRecord[keyhash::kHashAlgorithmWord] == keyhash::kHashSha256;
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_Digest(bytes.data(), bytes.size(), digest, &length, sha256 ? EVP_sha256() : EVP_sha1(), nullptr) != 1)
        return false;
    const std::vector<uint32_t> words =
        keyhash::DigestToKeyHashWords(digest, length, m_keyRecord[keyhash::kEncryptAlgorithmWord]);
    std::copy(words.begin(), words.end(), m_keyRecord.begin() + keyhash::kKeyHashWord);
    return true;
}

// Writes the hash words that GenerateKeyHash left in the record, so it must run after it.
bool CKeysmith::OutputHash()
{
    // SHA-256 gives 32 bytes, or 8 words; SHA-1 gives 20 bytes, or 5 words.
    const size_t words = m_keyRecord[keyhash::kHashAlgorithmWord] == keyhash::kHashSha256 ? 8 : 5;
    const std::vector<uint32_t> hash(m_keyRecord.begin() + keyhash::kKeyHashWord,
                                     m_keyRecord.begin() + keyhash::kKeyHashWord + words);
    const std::vector<uint8_t> bytes = keyhash::ToLittleEndianBytes(hash);
    CKeyOutputFile file;
    if (!file.Open(m_settings.KeyHashPath)) {
        std::printf(" failed  ! could not open %s for writing\n", m_settings.KeyHashPath.c_str());
        return false;
    }
    // The hash comes from public numbers, so the file gets ordinary permissions less the umask,
    // unlike the key BLF.
    if (!file.Write(bytes.data(), bytes.size()) || !file.Commit(0666)) {
        std::printf(" failed  ! could not write %s\n", m_settings.KeyHashPath.c_str());
        return false;
    }
    return true;
}
