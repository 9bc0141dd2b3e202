#include "imagetools/flash/nand_ecc.h"

#include <bit>
#include <vector>

#include "imagetools/base/zmrbhd_exception.h"

namespace {

// ---- Hamming -----------------------------------------------------------

// The even (or odd) bits of a byte packed into a nibble.
constexpr uint8_t EvenBits(uint8_t b)
{
    uint8_t n = 0;
    for (int k = 0; k < 4; ++k)
        n |= static_cast<uint8_t>(((b >> (2 * k)) & 1) << k);
    return n;
}

bool Parity(uint32_t v)
{
    return (std::popcount(v) & 1) != 0;
}

// The 22 parities of one 256-byte sequence in packing order: CP0, CP2, CP4,
// LP0, LP2, ..., LP14, CP1, CP3, CP5, LP1, LP3, ..., LP15.
struct SequenceParities {
    uint8_t columns = 0;  // XOR of all bytes
    uint8_t lines = 0;    // XOR of the indices of the bytes of odd parity
    bool Bit(size_t k) const
    {
        static constexpr uint8_t kColumnMasks[6] = {0x55, 0xAA, 0x33, 0xCC, 0x0F, 0xF0};  // CP0..CP5
        // Order: CP0 CP2 CP4, LP0..LP14 even, CP1 CP3 CP5, LP1..LP15 odd.
        if (k < 3)
            return Parity(columns & kColumnMasks[2 * k]);
        if (k < 11)
            return Line(2 * (k - 3));
        if (k < 14)
            return Parity(columns & kColumnMasks[2 * (k - 11) + 1]);
        return Line(2 * (k - 14) + 1);
    }
    // LP(2m+1): the bytes whose index has bit m set; LP(2m): the others,
    // which is the total parity less LP(2m+1).
    bool Line(size_t lp) const
    {
        const bool odd = ((lines >> (lp / 2)) & 1) != 0;
        return lp % 2 != 0 ? odd : odd != Parity(columns);
    }
    void Add(uint8_t index, uint8_t value)
    {
        columns ^= value;
        if (Parity(value))
            lines ^= index;
    }
};

// ---- BCH -----------------------------------------------------------------

constexpr unsigned kGfBits = 15;
constexpr uint32_t kGfPolynomial = (1u << 15) | 0x3;  // x^15 + x + 1
constexpr uint32_t kGfOrder = (1u << kGfBits) - 1;
constexpr unsigned kParityBits = 240;

uint32_t GfMul(uint32_t a, uint32_t b)
{
    uint32_t product = 0;
    while (b != 0) {
        if (b & 1)
            product ^= a;
        b >>= 1;
        a <<= 1;
        if (a & (1u << kGfBits))
            a ^= kGfPolynomial;
    }
    return product;
}

// 240 bits as four words, bit 239 the highest.
struct Parity240 {
    uint64_t w[4] = {0, 0, 0, 0};
    static constexpr uint64_t kTopMask = (uint64_t{1} << (kParityBits - 192)) - 1;

    void ShiftLeft8()
    {
        w[3] = ((w[3] << 8) | (w[2] >> 56)) & kTopMask;
        w[2] = (w[2] << 8) | (w[1] >> 56);
        w[1] = (w[1] << 8) | (w[0] >> 56);
        w[0] <<= 8;
    }
    void ShiftLeft1()
    {
        w[3] = ((w[3] << 1) | (w[2] >> 63)) & kTopMask;
        w[2] = (w[2] << 1) | (w[1] >> 63);
        w[1] = (w[1] << 1) | (w[0] >> 63);
        w[0] <<= 1;
    }
    void Xor(const Parity240& other)
    {
        for (int i = 0; i < 4; ++i)
            w[i] ^= other.w[i];
    }
    // The eight bits from `low` (a multiple of 8) up.
    uint8_t Byte(unsigned low) const { return static_cast<uint8_t>(w[low / 64] >> (low % 64)); }
    bool Top() const { return ((w[3] >> (kParityBits - 1 - 192)) & 1) != 0; }
};

// The generator's low 240 coefficients (its x^240 term is implied) and the
// table of r(x) = v(x)·x^240 mod g(x) for every 8-bit v, bit 7 the highest.
struct BchTables {
    Parity240 generator;
    Parity240 table[256];

    BchTables()
    {
        // g(x) = the product of (x - a^c) over the conjugates c of 1, 3,
        // ..., 31: the minimal polynomials of a^1, a^3, ..., a^31. Its
        // coefficients come out in GF(2).
        std::vector<uint32_t> g = {1};
        for (uint32_t i = 1; i <= 31; i += 2) {
            uint32_t root = 1;  // a^i
            for (uint32_t k = 0; k < i; ++k)
                root = GfMul(root, 2);
            uint32_t c = i;
            do {
                g.push_back(0);
                for (size_t k = g.size() - 1; k > 0; --k)
                    g[k] = g[k - 1] ^ GfMul(root, g[k]);
                g[0] = GfMul(root, g[0]);
                c = (2 * c) % kGfOrder;  // the next conjugate: the root squared
                root = GfMul(root, root);
            } while (c != i);
        }
        if (g.size() != kParityBits + 1)
            ThrowZmrbhd("%s", "BCH generator has the wrong degree");
        for (unsigned k = 0; k < kParityBits; ++k) {
            if (g[k] > 1)
                ThrowZmrbhd("%s", "BCH generator is not binary");
            generator.w[k / 64] |= uint64_t{g[k]} << (k % 64);
        }
        for (unsigned v = 0; v < 256; ++v) {
            Parity240 r;
            for (int bit = 7; bit >= 0; --bit) {
                const bool feedback = (((v >> bit) & 1) != 0) != r.Top();
                r.ShiftLeft1();
                if (feedback)
                    r.Xor(generator);
            }
            table[v] = r;
        }
    }
};

uint8_t Reverse(uint8_t b)
{
    b = static_cast<uint8_t>((b & 0xF0) >> 4 | (b & 0x0F) << 4);
    b = static_cast<uint8_t>((b & 0xCC) >> 2 | (b & 0x33) << 2);
    return static_cast<uint8_t>((b & 0xAA) >> 1 | (b & 0x55) << 1);
}

}  // namespace

std::array<uint8_t, kNandHammingEccSize> NandHammingEcc(std::span<const uint8_t, kNandHammingSectorSize> sector)
{
    SequenceParities even;
    SequenceParities odd;
    for (size_t i = 0; i < 256; ++i) {
        const uint8_t lo = sector[2 * i];
        const uint8_t hi = sector[2 * i + 1];
        const auto index = static_cast<uint8_t>(i);
        even.Add(index, static_cast<uint8_t>(EvenBits(lo) | EvenBits(hi) << 4));
        odd.Add(index, static_cast<uint8_t>(EvenBits(static_cast<uint8_t>(lo >> 1)) |
                                            EvenBits(static_cast<uint8_t>(hi >> 1)) << 4));
    }
    // Each parity of the even sequence, then the same of the odd one.
    uint64_t packed = 0;
    for (size_t k = 0; k < 22; ++k) {
        packed |= uint64_t{even.Bit(k)} << (2 * k);
        packed |= uint64_t{odd.Bit(k)} << (2 * k + 1);
    }
    std::array<uint8_t, kNandHammingEccSize> ecc{};
    for (size_t i = 0; i < ecc.size(); ++i)
        ecc[i] = static_cast<uint8_t>(packed >> (8 * i));
    return ecc;
}

std::array<uint8_t, kNandBchEccSize> NandBchEcc(std::span<const uint8_t, kNandBchDataSize> data)
{
    static const BchTables tables;
    Parity240 r;
    for (uint8_t byte : data) {
        // Bit 0 of each byte is its highest power.
        const uint8_t index = static_cast<uint8_t>(r.Byte(kParityBits - 8) ^ Reverse(byte));
        r.ShiftLeft8();
        r.Xor(tables.table[index]);
    }
    std::array<uint8_t, kNandBchEccSize> ecc{};
    for (unsigned k = 0; k < kNandBchEccSize; ++k)
        ecc[k] = Reverse(r.Byte(kParityBits - 8 - 8 * k));
    return ecc;
}
