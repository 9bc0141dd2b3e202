#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace sim {

struct HostFrame;

// A boot ROM's side of the JTAG re-enable exchange after its images:
// PublicKey, the key's Data (exponent and as many zero bytes), Password (a
// challenge of 8 bytes), SignedPassword, the signature's Data and Done. The
// signature is checked with the public key the device was given (the host
// never sends the modulus): sig^e mod n must equal the challenge taken as
// the low bytes of a keyLength-byte little-endian number.
class SimJtag {
public:
    // Numbers as little-endian bytes; keyLength bytes each at most.
    SimJtag(std::vector<uint8_t> modulus, std::vector<uint8_t> exponent, uint32_t keyLength, uint32_t seed = 1);

    // The reply to a frame of the exchange; nothing when the frame is not
    // one (the device answers it as usual).
    std::optional<std::vector<uint8_t>> Reply(const HostFrame& frame);

    const std::vector<uint8_t>& Challenge() const { return m_challenge; }
    const std::vector<uint8_t>& PublicKeyData() const { return m_publicKeyData; }
    const std::vector<uint8_t>& Signature() const { return m_signature; }
    // Set once a signature arrived: whether it proved the key.
    std::optional<bool> Verified() const { return m_verified; }
    // What the device found wrong in the exchange (a correct host leaves
    // this empty).
    const std::vector<std::string>& Errors() const { return m_errors; }

private:
    enum class Expect { Nothing, KeyData, SignatureData, Done };
    bool Check(const std::vector<uint8_t>& signature) const;

    std::vector<uint8_t> m_modulus;
    std::vector<uint8_t> m_exponent;
    uint32_t m_keyLength;
    uint32_t m_seed;
    Expect m_expect = Expect::Nothing;
    std::vector<uint8_t> m_challenge;
    std::vector<uint8_t> m_publicKeyData;
    std::vector<uint8_t> m_signature;
    std::optional<bool> m_verified;
    std::vector<std::string> m_errors;
};

}  // namespace sim
