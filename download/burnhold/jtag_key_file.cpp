#include "download/burnhold/jtag_key_file.h"

#include "imagetools/base/little_endian.h"
#include "imagetools/base/log.h"
#include "imagetools/base/tim_lib.h"
#include "imagetools/base/unique_file.h"
#include "imagetools/tim/tim_crypto.h"

#include <openssl/crypto.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <utility>
#include <vector>

namespace {

constexpr std::string_view kBlanks = " \t\r\n";

std::string_view Trim(std::string_view text)
{
    const size_t first = text.find_first_not_of(kBlanks);
    if (first == std::string_view::npos)
        return {};
    const size_t last = text.find_last_not_of(kBlanks);
    return text.substr(first, last - first + 1);
}

// Calls `each` with every line of `text` (without its line feed), trimmed.
// `each` returns false to stop.
template <typename Each>
void ForEachLine(std::string_view text, Each each)
{
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string_view::npos)
            end = text.size();
        if (!each(Trim(text.substr(start, end - start))))
            return;
        start = end + 1;
    }
}

bool Contains(std::string_view line, std::string_view part)
{
    return line.find(part) != std::string_view::npos;
}

// A key word's value text as the library reads numbers; the temporary copy
// holds key material and is wiped.
uint32_t ParseWord(std::string_view value)
{
    std::string text(value);
    const uint32_t word = CTimLib::ParseNumber(text);
    OPENSSL_cleanse(text.data(), text.size());
    return word;
}

// An unsigned number with automatic base (0x hexadecimal, leading 0 octal)
// that fills the whole text; values past 32 bits saturate so that a size
// check refuses them. False for anything else.
bool ParseUnsigned(std::string_view value, uint32_t& out)
{
    if (value.empty() || value[0] == '-' || value[0] == '+')
        return false;
    const std::string text(value);
    char* end = nullptr;
    errno = 0;
    const unsigned long long number = std::strtoull(text.c_str(), &end, 0);
    if (end == text.c_str() || *end != '\0')
        return false;
    out = (errno == ERANGE || number > 0xFFFFFFFFull) ? 0xFFFFFFFFu : static_cast<uint32_t>(number);
    return true;
}

struct KeyBlock {
    const char* name;
    const char* endName;
    CJtagKeyFile::Words* words;
    size_t count = 0;
};

}  // namespace

CJtagKeyFile::CJtagKeyFile(std::string path) : m_path(std::move(path)) {}

CJtagKeyFile::~CJtagKeyFile() { Cleanse(); }

void CJtagKeyFile::Cleanse()
{
    OPENSSL_cleanse(m_exponent.data(), sizeof m_exponent);
    OPENSSL_cleanse(m_privateKey.data(), sizeof m_privateKey);
    OPENSSL_cleanse(m_modulus.data(), sizeof m_modulus);
    WipeText();
}

void CJtagKeyFile::WipeText()
{
    OPENSSL_cleanse(m_text.data(), m_text.size());
    m_text.clear();
    m_text.shrink_to_fit();
    m_textRead = false;
}

bool CJtagKeyFile::ReadText()
{
    if (m_textRead)
        return true;
    UniqueFile file(std::fopen(m_path.c_str(), "rb"));
    if (!file)
        return false;
    // One read into a buffer of the file's size: a growing string would
    // leave copies of the key behind in freed memory.
    if (std::fseek(file.get(), 0, SEEK_END) != 0)
        return false;
    const long size = std::ftell(file.get());
    if (size < 0 || std::fseek(file.get(), 0, SEEK_SET) != 0)
        return false;
    m_text.assign(static_cast<size_t>(size), '\0');
    const size_t read = std::fread(m_text.data(), 1, m_text.size(), file.get());
    if (read != m_text.size()) {
        OPENSSL_cleanse(m_text.data(), m_text.size());
        m_text.clear();
        return false;
    }
    m_textRead = true;
    return true;
}

uint32_t CJtagKeyFile::GetKeySizeInBits()
{
    if (!ReadText()) {
        PrintErrorLog("Open blf file failed");
        return 0;
    }
    bool inSection = false;
    uint32_t bits = 0;
    ForEachLine(m_text, [&](std::string_view line) {
        if (!inSection) {
            if (line.size() >= 2 && line.front() == '[' && line.back() == ']')
                inSection = Trim(line.substr(1, line.size() - 2)) == "Keys_Data";
            return true;
        }
        const size_t eq = line.find('=');
        if (eq == std::string_view::npos || Trim(line.substr(0, eq)) != "Key_Size_in_bits")
            return true;
        const std::string_view value = Trim(line.substr(eq + 1));
        if (value == "NOT_FOUND" || !ParseUnsigned(value, bits))
            bits = 0;
        return false;
    });
    return bits;
}

bool CJtagKeyFile::Parse()
{
    m_exponent.fill(0);
    m_privateKey.fill(0);
    m_modulus.fill(0);
    m_keyLength = 0;
    if (!ReadText()) {
        PrintErrorLog("\nOpen blf file failed\n");
        return false;
    }
    KeyBlock blocks[] = {
        {"RSA_Public_Exponent", "End_RSA_Public_Exponent", &m_exponent},
        {"RSA_Private_Key", "End_RSA_Private_Key", &m_privateKey},
        {"RSA_System_Modulus", "End_RSA_System_Modulus", &m_modulus},
    };
    KeyBlock* open = nullptr;
    const char* overfull = nullptr;
    ForEachLine(m_text, [&](std::string_view line) {
        if (line.empty())
            return true;
        if (!open) {
            for (KeyBlock& block : blocks) {
                if (Contains(line, block.name)) {
                    open = &block;
                    break;
                }
            }
            return true;
        }
        if (Contains(line, open->endName)) {
            open = nullptr;
            return true;
        }
        const size_t eq = line.find('=');
        if (line.front() == ';' || eq == std::string_view::npos)
            return true;
        if (open->count == kMaxWords) {
            overfull = open->name;
            return false;
        }
        (*open->words)[open->count++] = ParseWord(line.substr(eq + 1));
        return true;
    });
    if (overfull) {
        PrintErrorLog("Key file %s: %s holds more than %zu words\n", m_path.c_str(), overfull, kMaxWords);
        Cleanse();
        return false;
    }
    const uint32_t bits = GetKeySizeInBits();
    // A file without a key size reads as key length 0 (its public key data
    // are empty and nothing can be signed with it); any size given must fit
    // the word arrays, be whole words and hold a password.
    if (bits != 0 && (bits % 32 != 0 || bits > kMaxKeyBits || bits / 8 < kMaxPasswordBytes)) {
        PrintErrorLog("Key file %s: Key_Size_in_bits must be a multiple of 32 from %u to %u\n", m_path.c_str(),
                      kMaxPasswordBytes * 8, kMaxKeyBits);
        Cleanse();
        return false;
    }
    m_keyLength = bits / 32 * 4;
    // The words are all the exchange needs from here on.
    WipeText();
    return true;
}

std::vector<uint8_t> CJtagKeyFile::PublicKeyData() const
{
    std::vector<uint8_t> data(2 * size_t(m_keyLength), 0);
    for (uint32_t i = 0; i < m_keyLength; ++i)
        data[i] = static_cast<uint8_t>(m_exponent[i / 4] >> (8 * (i % 4)));
    return data;
}

bool CJtagKeyFile::SignPassword(const uint8_t* password, size_t length, uint32_t* signature)
{
    const bool signedOk =
        SignDataWithKeyFile(password, length, signature, m_privateKey.data(), m_modulus.data(), m_keyLength);
    Cleanse();
    return signedOk;
}

bool SignDataWithKeyFile(const uint8_t* data, size_t dataLength, uint32_t* out, const uint32_t* privateKey,
                         const uint32_t* modulus, uint32_t keyLength)
{
    if (keyLength % 4 != 0 || keyLength > CJtagKeyFile::kMaxWords * 4)
        return false;
    // The password is the low bytes of a key-length number, zero above.
    uint8_t signature[CJtagKeyFile::kMaxWords * 4];
    if (!TimCrypto::RsaDecryptRaw(data, dataLength, signature, privateKey, modulus, keyLength))
        return false;
    for (uint32_t w = 0; w < keyLength / 4; ++w)
        out[w] = le::Get32(signature + 4 * w);
    return true;
}
