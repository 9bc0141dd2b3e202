#include "imagetools/flash/nand_ecc.h"

#include <vector>

#include "imagetools/base/zmrbhd_exception.h"

namespace {

// ---- Hamming -----------------------------------------------------------

// Per-byte tables: the even bits packed into a nibble, the parity, and the
// bits in reverse order.
struct ByteTables {
    uint8_t evenBits[256];
    bool parity[256];
    uint8_t reversed[256];

    constexpr ByteTables() : evenBits(), parity(), reversed()
    {
        for (unsigned b = 0; b < 256; ++b) {
            for (unsigned k = 0; k < 8; ++k) {
                const unsigned bit = (b >> k) & 1;
                if (k % 2 == 0)
                    evenBits[b] = static_cast<uint8_t>(evenBits[b] | bit << (k / 2));
                parity[b] = parity[b] != (bit != 0);
                reversed[b] = static_cast<uint8_t>(reversed[b] | bit << (7 - k));
            }
        }
    }
};
constexpr ByteTables kByte;

bool Parity(uint8_t v)
{
    return kByte.parity[v];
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

// 240 bits held left-aligned in four words: the coefficient of x^239 is
// bit 63 of w[3], that of x^0 bit 16 of w[0]; the low 16 bits stay 0. The
// top 64 coefficients are then one whole word.
struct Parity240 {
    uint64_t w[4] = {0, 0, 0, 0};
    static constexpr unsigned kPad = 256 - kParityBits;

    void ShiftLeft1()
    {
        w[3] = (w[3] << 1) | (w[2] >> 63);
        w[2] = (w[2] << 1) | (w[1] >> 63);
        w[1] = (w[1] << 1) | (w[0] >> 63);
        w[0] <<= 1;
    }
    void ShiftLeft8()
    {
        w[3] = (w[3] << 8) | (w[2] >> 56);
        w[2] = (w[2] << 8) | (w[1] >> 56);
        w[1] = (w[1] << 8) | (w[0] >> 56);
        w[0] <<= 8;
    }
    void Xor(const Parity240& other)
    {
        for (int i = 0; i < 4; ++i)
            w[i] ^= other.w[i];
    }
    uint8_t TopByte() const { return static_cast<uint8_t>(w[3] >> 56); }
    void SetCoefficient(unsigned power)
    {
        const unsigned bit = power + kPad;
        w[bit / 64] |= uint64_t{1} << (bit % 64);
    }
    // The coefficients of x^(239 - 8k) down to x^(232 - 8k), the first in
    // bit 7.
    uint8_t ByteFromTop(unsigned k) const { return static_cast<uint8_t>(w[3 - k / 8] >> (56 - 8 * (k % 8))); }
};

// The generator's low 240 coefficients (its x^240 term is implied) and the
// tables of r(x) = v(x)·x^(240 + 8j) mod g(x) for every 8-bit v (bit 7 the
// highest) and j = 0..7, so that eight message bytes are taken per step.
struct BchTables {
    static constexpr unsigned kSlices = 8;
    Parity240 generator;
    Parity240 table[kSlices][256];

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
            if (g[k])
                generator.SetCoefficient(k);
        }
        for (unsigned v = 0; v < 256; ++v) {
            // Branch-free on purpose: g++ 12 at -O1 and above miscomputed
            // the form with a bool feedback and a conditional XOR.
            Parity240 r;
            for (int bit = 7; bit >= 0; --bit) {
                const uint64_t feedback = ((v >> bit) & 1) ^ (r.w[3] >> 63);
                r.ShiftLeft1();
                for (int i = 0; i < 4; ++i)
                    r.w[i] ^= generator.w[i] & (0 - feedback);
            }
            table[0][v] = r;
        }
        // One more zero byte after v for each further slice.
        for (unsigned j = 1; j < kSlices; ++j) {
            for (unsigned v = 0; v < 256; ++v) {
                Parity240 r = table[j - 1][v];
                const uint8_t top = r.TopByte();
                r.ShiftLeft8();
                r.Xor(table[0][top]);
                table[j][v] = r;
            }
        }
    }
};

uint8_t Reverse(uint8_t b)
{
    return kByte.reversed[b];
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
        even.Add(index, static_cast<uint8_t>(kByte.evenBits[lo] | kByte.evenBits[hi] << 4));
        odd.Add(index, static_cast<uint8_t>(kByte.evenBits[lo >> 1] | kByte.evenBits[hi >> 1] << 4));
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
    const uint8_t* p = data.data();
    size_t left = data.size();
    // Eight bytes a step: the next 64 message bits (bit 0 of each byte is
    // its highest power) meet the register's top word, and each of their
    // bytes adds its remainder, shifted by the bytes that follow it.
    for (; left >= 8; left -= 8, p += 8) {
        uint64_t top = r.w[3];
        for (unsigned i = 0; i < 8; ++i)
            top ^= uint64_t{Reverse(p[i])} << (56 - 8 * i);
        r.w[3] = r.w[2];
        r.w[2] = r.w[1];
        r.w[1] = r.w[0];
        r.w[0] = 0;
        for (unsigned i = 0; i < 8; ++i)
            r.Xor(tables.table[7 - i][static_cast<uint8_t>(top >> (56 - 8 * i))]);
    }
    for (; left > 0; --left, ++p) {
        const uint8_t index = static_cast<uint8_t>(r.TopByte() ^ Reverse(*p));
        r.ShiftLeft8();
        r.Xor(tables.table[0][index]);
    }
    std::array<uint8_t, kNandBchEccSize> ecc{};
    for (unsigned k = 0; k < kNandBchEccSize; ++k)
        ecc[k] = Reverse(r.ByteFromTop(k));
    return ecc;
}
