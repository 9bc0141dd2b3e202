/*
 * Plays the device's side of the JTAG re-enable exchange as a small state machine. Reply takes one
 * host frame at a time and m_expect remembers what the next Data or Done frame stands for.
 * Password fills m_challenge, and the signature's Data is checked against it with OpenSSL big
 * numbers. A frame outside the exchange gives nullopt and leaves the state as it was.
 */
#include "sim/sim_jtag.h"

#include "sim/sim_codec.h"

#include <openssl/bn.h>

#include <memory>
#include <random>

namespace sim {

namespace {

constexpr uint8_t kAck = 0;
constexpr uint8_t kNack = 1;
constexpr uint32_t kChallengeBytes = 8;

struct BnFree {
    void operator()(BIGNUM* bn) const { BN_free(bn); }
};
struct BnCtxFree {
    void operator()(BN_CTX* ctx) const { BN_CTX_free(ctx); }
};
using BnPtr = std::unique_ptr<BIGNUM, BnFree>;

BnPtr FromLe(const std::vector<uint8_t>& bytes)
{
    return BnPtr(BN_lebin2bn(bytes.data(), static_cast<int>(bytes.size()), nullptr));
}

}  // namespace

SimJtag::SimJtag(std::vector<uint8_t> modulus, std::vector<uint8_t> exponent, uint32_t keyLength, uint32_t seed)
    : m_modulus(std::move(modulus)), m_exponent(std::move(exponent)), m_keyLength(keyLength), m_seed(seed)
{
}

bool SimJtag::Check(const std::vector<uint8_t>& signature) const
{
    // Zero bytes at the high end don't change a little-endian number, so the padded challenge
    // still has the value of its 8 bytes.
    std::vector<uint8_t> challenge(m_keyLength, 0);
    for (size_t i = 0; i < m_challenge.size() && i < challenge.size(); ++i)
        challenge[i] = m_challenge[i];
    BnPtr s = FromLe(signature), e = FromLe(m_exponent), n = FromLe(m_modulus), m = FromLe(challenge);
    BnPtr r(BN_new());
    std::unique_ptr<BN_CTX, BnCtxFree> ctx(BN_CTX_new());
    // A failed allocation or a zero modulus counts as a signature that doesn't verify.
    if (!s || !e || !n || !m || !r || !ctx || BN_is_zero(n.get()))
        return false;
    if (!BN_mod_exp(r.get(), s.get(), e.get(), n.get(), ctx.get()))
        return false;
    return BN_cmp(r.get(), m.get()) == 0;
}

std::optional<std::vector<uint8_t>> SimJtag::Reply(const HostFrame& frame)
{
    std::vector<uint8_t> data;
    switch (frame.cmd) {
    case 0x24:  // PublicKey
        m_expect = Expect::KeyData;
        data.assign(4, 0);
        return MakeReply(frame.cmd, frame.seq, frame.cid, kAck, 0, data);
    case 0x28: {  // Password
        // Each Password takes the next seed, so challenges differ within a run but repeat between
        // runs: seed 1 gives the first, seed 2 the second.
        std::mt19937 random(m_seed++);
        m_challenge.resize(kChallengeBytes);
        for (uint8_t& b : m_challenge)
            b = static_cast<uint8_t>(random());
        return MakeReply(frame.cmd, frame.seq, frame.cid, kAck, 0, m_challenge);
    }
    case 0x25:  // SignedPassword
        if (m_challenge.empty())
            m_errors.push_back("SignedPassword before Password");
        m_expect = Expect::SignatureData;
        return MakeReply(frame.cmd, frame.seq, frame.cid, kAck, 0, data);
    case 0x22:
        break;
    case 0x30:  // Done: it ends the exchange, no image is open
        // Any other Done belongs to an image and is left to the device.
        if (m_expect != Expect::Done)
            return std::nullopt;
        m_expect = Expect::Nothing;
        return MakeReply(frame.cmd, frame.seq, frame.cid, kAck, 0, data);
    default:
        return std::nullopt;
    }
    // Data carries no hint of its content; the command acknowledged before it decides.
    if (m_expect == Expect::KeyData) {
        m_expect = Expect::Nothing;
        m_publicKeyData = frame.data;
        if (frame.data.size() != 2u * m_keyLength)
            m_errors.push_back("public key data of " + std::to_string(frame.data.size()) + " bytes");
        return MakeReply(frame.cmd, frame.seq, frame.cid, kAck, 0, data);
    }
    if (m_expect == Expect::SignatureData) {
        // Done is awaited even after a NACK, so the host can still close the exchange.
        m_expect = Expect::Done;
        m_signature = frame.data;
        bool ok = frame.data.size() == m_keyLength && Check(frame.data);
        if (frame.data.size() != m_keyLength)
            m_errors.push_back("signature of " + std::to_string(frame.data.size()) + " bytes");
        m_verified = ok;
        return MakeReply(frame.cmd, frame.seq, frame.cid, ok ? kAck : kNack, 0, data);
    }
    return std::nullopt;
}

}  // namespace sim
