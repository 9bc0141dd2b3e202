#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "tools/common/key_hash_input.h"

// The two builds of the key-pair generator differ in a few details: the
// native one (nKeysmithCmd) reads key numbers in 64-bit limbs, prints its
// own path and the file it writes, and lists the zero exponent word of a
// second key pair; the desktop one (KeysmithCmd) reads 32-bit limbs and has
// its own usage examples.
enum class KeysmithFlavour { Native, Desktop };

// Run settings, filled by ParseCommandLine.
struct KeysmithSettings {
    int KeySize = 0;            // bits; 1024 or 2048 once -s is given
    std::string HashName;       // "SHA-160" or "SHA-256"
    bool HashGiven = false;
    std::string KeyBlfPath;     // -f
    std::string KeyHashPath;    // -o
    bool SameKey = true;        // -d clears it: a second key pair for the DTIM
};

// Makes the RSA key pair(s) that TIM and DTIM headers are signed with,
// writes them as a key BLF ("[Digital_Signature_Data]" and
// "[DTIM_Keys_Data]") and, on request, the key hash of the TIM key.
//
// The key BLF holds private keys: it is written owner-only under a
// temporary name and renamed into place only when complete; key numbers
// are never printed and are wiped from memory after use.
class CKeysmith {
public:
    explicit CKeysmith(KeysmithFlavour flavour) : m_flavour(flavour) {}

    // The whole program: banner, options, key BLF, key hash. The exit status.
    int Run(int argc, const char* const* argv);

    bool ParseCommandLine(int argc, const char* const* argv);
    // Generates the key pair(s), fills the key record and writes the key BLF.
    bool GenerateRSAKeyPair();
    // Digests the key-hash input of the key record into its hash words.
    bool GenerateKeyHash();
    // Writes the digest to the key-hash file.
    bool OutputHash();

    const KeysmithSettings& Settings() const { return m_settings; }

private:
    void PrintUsage() const;
    uint32_t HashAlgorithmId() const;

    KeysmithFlavour m_flavour;
    KeysmithSettings m_settings;
    // The TIM key record: hash id, key size, algorithm, the first key's
    // exponent and modulus, and its key hash.
    std::array<uint32_t, keyhash::kKeyRecordWords> m_keyRecord{};
};
