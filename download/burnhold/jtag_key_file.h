#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// The JTAG key file: the RSA key with which a boot ROM is shown that JTAG may
// be enabled again. Its private exponent is the user's secret: the words and
// the cached file text are wiped when they are no longer needed (Cleanse, at
// the latest on destruction) and no value of the file is ever printed.
class CJtagKeyFile {
public:
    static constexpr size_t kMaxWords = 64;
    static constexpr uint32_t kMaxKeyBits = kMaxWords * 32;
    // The longest password a boot ROM's Password reply carries: a key must
    // be at least this long to take it as a number.
    static constexpr uint32_t kMaxPasswordBytes = 8;

    using Words = std::array<uint32_t, kMaxWords>;

    explicit CJtagKeyFile(std::string path);
    ~CJtagKeyFile();
    CJtagKeyFile(const CJtagKeyFile&) = delete;
    CJtagKeyFile& operator=(const CJtagKeyFile&) = delete;

    // Reads the three key blocks and the key size. False, after one line on
    // standard output, when the file cannot be read, a block holds more
    // words than the arrays, or the key size is not a whole number of words,
    // exceeds 2048 bits or is shorter than a password. A file without a key
    // size gives key length 0.
    bool Parse();
    // "Key_Size_in_bits" of the "[Keys_Data]" section; 0 when there is none
    // or it is not a number. The file is read once and kept until Cleanse.
    uint32_t GetKeySizeInBits();

    // Key length in bytes: the key size / 32 * 4.
    uint32_t keyLength() const { return m_keyLength; }
    const Words& exponent() const { return m_exponent; }
    const Words& privateKey() const { return m_privateKey; }
    const Words& modulus() const { return m_modulus; }
    const std::string& path() const { return m_path; }

    // What the boot ROM is sent as the public key: the exponent's first
    // keyLength bytes, least significant first, then as many zero bytes.
    std::vector<uint8_t> PublicKeyData() const;

    // Signs the boot ROM's password with the key read (SignDataWithKeyFile)
    // and wipes the key whatever the outcome: it is needed for nothing else.
    bool SignPassword(const uint8_t* password, size_t length, uint32_t* signature);

    // Wipes the key words and the file text.
    void Cleanse();

private:
    bool ReadText();
    void WipeText();

    std::string m_path;
    uint32_t m_keyLength = 0;
    Words m_exponent{};
    Words m_privateKey{};
    Words m_modulus{};
    std::string m_text;
    bool m_textRead = false;
};

// RSADP of PKCS #1 (data^d mod n, no message encoding): `data` is taken as
// the least significant bytes of a keyLength-byte little-endian number,
// zero above; the signature goes to `out` as 32-bit words, least
// significant first (keyLength / 4 words are written, out has room for
// 256). False when the key length is 0, not a whole number of words, over
// 256 bytes or shorter than the data, when the number is not below the
// modulus, or when the crypto library fails.
bool SignDataWithKeyFile(const uint8_t* data, size_t dataLength, uint32_t* out, const uint32_t* privateKey,
                         const uint32_t* modulus, uint32_t keyLength);
