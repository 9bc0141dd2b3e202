/*
 * Builds the words and bytes that a key's hash is taken over, and turns the digest back into
 * record words. BuildKeyHashInput puts the tag from KeyHashTag before the two key components,
 * ToLittleEndianBytes serialises the result for hashing, and DigestToKeyHashWords converts the
 * digest.
 */
#include "tools/common/key_hash_input.h"

namespace keyhash {

namespace {

bool IsRsa(uint32_t algorithm)
{
    return algorithm == 1 || algorithm == 3;
}

bool IsEcdsa(uint32_t algorithm)
{
    return algorithm == 5 || algorithm == 6;
}

}  // namespace

uint32_t KeyHashTag(uint32_t encryptAlgorithmId, uint32_t keySizeBits, uint32_t hashAlgorithmId)
{
    // Combined with the base tag by OR: RSA with 2048 bits and SHA-256 gives 0xA200 | 0x10 =
    // 0xA210.
    const uint32_t digestBit = hashAlgorithmId == kHashSha256 ? 0x10 : 0x00;
    if (IsRsa(encryptAlgorithmId))
        return (keySizeBits / 32 == 64 ? 0xA200 : 0xA100) | digestBit;
    // Rounds up to whole words: 521 bits give 17 and 0xB301, 256 bits give 8 and 0xB101.
    if (IsEcdsa(encryptAlgorithmId))
        return ((uint64_t{keySizeBits} + 31) / 32 == 17 ? 0xB301 : 0xB101) | digestBit;
    return 0;
}

std::vector<uint32_t> BuildKeyHashInput(std::span<const uint32_t, kKeyRecordWords> record)
{
    const uint32_t algorithm = record[kEncryptAlgorithmWord];
    const uint32_t bits = record[kKeySizeWord];
    // Stays 0 for an unknown algorithm, so the inserts below add nothing after the tag.
    size_t n = 0;
    size_t first = 0;
    size_t second = 0;
    if (IsRsa(algorithm)) {
        // 2048 bits give 64 words, the most that fits: the exponent then ends at word 69, where
        // the modulus starts.
        n = bits / 32;
        if (n > kRsaAreaWords)
            return {};
        first = kModulusWord;
        second = kExponentWord;
    } else if (IsEcdsa(algorithm)) {
        n = static_cast<size_t>((uint64_t{bits} + 31) / 32);  // no wrap for sizes near 2^32
        if (n > kEcdsaAreaWords)
            return {};
        first = kExponentWord;
        second = kEcdsaYWord;
    }
    std::vector<uint32_t> words;
    words.reserve(2 * n + 1);
    words.push_back(KeyHashTag(algorithm, bits, record[kHashAlgorithmWord]));
    words.insert(words.end(), record.begin() + first, record.begin() + first + n);
    words.insert(words.end(), record.begin() + second, record.begin() + second + n);
    return words;
}

std::vector<uint32_t> DigestToKeyHashWords(const uint8_t* digest, size_t length, uint32_t encryptAlgorithmId)
{
    std::vector<uint32_t> words;
    // Leftover bytes short of a full word are dropped; 20 bytes give 5 words.
    for (size_t i = 0; i + 4 <= length; i += 4) {
        const uint8_t* p = digest + i;
        // Bytes 01 02 03 04 read as 0x04030201, and algorithm 1 swaps that to 0x01020304.
        const uint32_t word = p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24;
        words.push_back(encryptAlgorithmId == 1 ? __builtin_bswap32(word) : word);
    }
    return words;
}

std::vector<uint8_t> ToLittleEndianBytes(const std::vector<uint32_t>& words)
{
    std::vector<uint8_t> bytes;
    bytes.reserve(words.size() * 4);
    for (uint32_t w : words) {
        // Lowest byte first: 0xA210 becomes 10 A2 00 00.
        for (int shift = 0; shift < 32; shift += 8)
            bytes.push_back(static_cast<uint8_t>(w >> shift));
    }
    return bytes;
}

}  // namespace keyhash
