#pragma once

#include <cstdint>
#include <span>
#include <vector>

// The key-hash input: the words a key's fuse hash is taken over, built from
// a TIM key record (149 little-endian words: 1 hash id, 2 key size in bits,
// 4 encryption algorithm id, components from words 5, 22 and 69). The
// key-pair generators and the package maker's fuse-key hash share it.
namespace keyhash {

constexpr size_t kKeyRecordWords = 149;
constexpr size_t kHashAlgorithmWord = 1;
constexpr size_t kKeySizeWord = 2;
constexpr size_t kEncryptAlgorithmWord = 4;
constexpr size_t kExponentWord = 5;   // RSA public exponent, ECDSA X
constexpr size_t kEcdsaYWord = 22;
constexpr size_t kModulusWord = 69;
constexpr size_t kKeyHashWord = 133;
constexpr size_t kRsaAreaWords = 64;
constexpr size_t kEcdsaAreaWords = 17;

constexpr uint32_t kHashSha1 = 20;
constexpr uint32_t kHashSha256 = 32;

// The tag word by key kind, component length and digest: RSA for algorithm
// ids 1 and 3, ECDSA for 5 and 6; the SHA-256 column for hash id 32, the
// SHA-1 column for any other. 0 for another algorithm.
uint32_t KeyHashTag(uint32_t encryptAlgorithmId, uint32_t keySizeBits, uint32_t hashAlgorithmId);

// Tag, component A and component B (n words each): RSA n = size/32, the
// modulus then the exponent; ECDSA n = (size + 31)/32, X then Y. Another
// algorithm gives the tag word 0 alone. Empty when n words of a component
// do not fit its area of the record.
std::vector<uint32_t> BuildKeyHashInput(std::span<const uint32_t, kKeyRecordWords> record);

// The digest as the record's key-hash words: read little-endian, and for
// algorithm id 1 each word byte-swapped (the digest's big-endian words).
std::vector<uint32_t> DigestToKeyHashWords(const uint8_t* digest, size_t length, uint32_t encryptAlgorithmId);

// The words as the bytes a digest is taken over (little-endian).
std::vector<uint8_t> ToLittleEndianBytes(const std::vector<uint32_t>& words);

}  // namespace keyhash
