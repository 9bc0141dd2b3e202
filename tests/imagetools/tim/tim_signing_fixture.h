#pragma once

// Keys made by the openssl command in a temp folder, with their numbers as
// little-endian word arrays (the TIM's form), read back with OpenSSL's PEM
// reader, never through the code under test; and the TIM model's keys and
// descriptors that the signing tests build from them.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "imagetools/tim/key.h"

class CTimDescriptor;

namespace it {

struct RsaTestKey {
    std::string keyPem;   // private key
    std::string pubPem;   // public key
    uint32_t bits = 0;
    std::vector<uint32_t> n, e, d;  // 64 words each, zero above the key
};

struct EcTestKey {
    std::string keyPem;
    std::string pubPem;
    uint32_t bits = 0;               // 256 or 521
    std::vector<uint32_t> d, x, y;   // 17 words each, zero above the key
};

RsaTestKey MakeRsaKey(const std::string& folder, uint32_t bits);
EcTestKey MakeEcKey(const std::string& folder, uint32_t bits);

// The key as the TIM model holds it: SHA-256, lists sized to the key, the
// private part only `withPrivate`. RSA takes the algorithm id; ECDSA's
// follows the key size.
std::unique_ptr<CKey> TimRsaKey(const RsaTestKey& k, uint32_t algorithm, bool withPrivate);
std::unique_ptr<CKey> TimEcKey(const EcTestKey& k, bool withPrivate);

// Appends an enabled image hashed whole with SHA-256 and included in the TIM.
void AddWholeImage(CTimDescriptor& d, const std::string& id, const std::string& next, const std::string& path);
// A TIMH header whose trust and counts follow the descriptor.
void SetTimHeader(CTimDescriptor& d, uint32_t version, uint32_t reserved = 0);

// R and S (little-endian words) as a DER ECDSA signature for `openssl dgst`.
std::vector<uint8_t> EcdsaWordsToDer(const uint32_t* r, const uint32_t* s, uint32_t words);

// `openssl dgst -<md> -verify pub -signature sig data`: true on "Verified OK".
bool OpensslVerify(const std::string& folder, const std::string& md, const std::string& pubPem,
                   const std::vector<uint8_t>& data, const std::vector<uint8_t>& sig);

}  // namespace it
