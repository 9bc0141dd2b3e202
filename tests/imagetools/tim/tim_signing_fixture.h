#pragma once

// Keys made by the openssl command in a temp folder, with their numbers as
// little-endian word arrays (the TIM's form), read back with OpenSSL's PEM
// reader, never through the code under test.

#include <cstdint>
#include <string>
#include <vector>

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

// R and S (little-endian words) as a DER ECDSA signature for `openssl dgst`.
std::vector<uint8_t> EcdsaWordsToDer(const uint32_t* r, const uint32_t* s, uint32_t words);

// `openssl dgst -<md> -verify pub -signature sig data`: true on "Verified OK".
bool OpensslVerify(const std::string& folder, const std::string& md, const std::string& pubPem,
                   const std::vector<uint8_t>& data, const std::vector<uint8_t>& sig);

}  // namespace it
