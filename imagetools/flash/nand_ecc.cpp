#include "imagetools/flash/nand_ecc.h"

#include <array>
#include <cstring>
#include <vector>

#include "imagetools/base/zmrbhd_exception.h"

namespace {

// ---- Hamming -----------------------------------------------------------

// Per-byte tables: the even bits packed into a nibble and the parity.
struct ByteTables {
    uint8_t evenBits[256];
    bool parity[256];

    constexpr ByteTables() : evenBits(), parity()
    {
        for (unsigned b = 0; b < 256; ++b) {
            for (unsigned k = 0; k < 8; ++k) {
                const unsigned bit = (b >> k) & 1;
                if (k % 2 == 0)
                    evenBits[b] = static_cast<uint8_t>(evenBits[b] | bit << (k / 2));
                parity[b] = parity[b] != (bit != 0);
            }
        }
    }
};
constexpr ByteTables kByte;

bool Parity(uint8_t v)
{
    return kByte.parity[v];
}

bool Parity64(uint64_t v)
{
    v ^= v >> 32;
    v ^= v >> 16;
    v ^= v >> 8;
    return Parity(static_cast<uint8_t>(v));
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
};

// Every parity of the code is the parity of a fixed set of the sector's
// bits, so the sector is only XORed together in 64-bit chunks (chunk k
// holds the words 4k to 4k+3, word j in bits 16j to 16j+15): once in all,
// and once for each bit of k in the chunks whose k has that bit. Bit m of
// a sequence's line parities, the XOR over the words whose index has bit m
// set, is then the parity of that sequence's bits (the even bits for E, the
// odd ones for O) in the lanes j (m = 0, 1) or the chunks k (m >= 2) that
// have the bit. No branch depends on the data.
struct SectorSums {
    uint64_t all = 0;
    uint64_t chunksWithBit[6] = {0, 0, 0, 0, 0, 0};

    explicit SectorSums(const uint8_t* sector)
    {
        for (unsigned k = 0; k < 64; ++k) {
            uint64_t x;
            std::memcpy(&x, sector + 8 * k, 8);
            all ^= x;
            for (unsigned m = 0; m < 6; ++m)
                chunksWithBit[m] ^= x & (0 - uint64_t{(k >> m) & 1});
        }
    }
    // The parities of E (shift 0) or O (shift 1).
    SequenceParities Sequence(unsigned shift) const
    {
        static constexpr uint64_t kOddLanes = 0xFFFF0000FFFF0000;
        static constexpr uint64_t kUpperLanes = 0xFFFFFFFF00000000;
        const uint64_t bits = 0x5555555555555555 << shift;
        const uint64_t words = (all ^ (all >> 16) ^ (all >> 32) ^ (all >> 48)) >> shift;
        SequenceParities s;
        s.columns = static_cast<uint8_t>(kByte.evenBits[words & 0xFF] | kByte.evenBits[(words >> 8) & 0xFF] << 4);
        unsigned lines = unsigned{Parity64(all & bits & kOddLanes)} | unsigned{Parity64(all & bits & kUpperLanes)} << 1;
        for (unsigned m = 0; m < 6; ++m)
            lines |= unsigned{Parity64(chunksWithBit[m] & bits)} << (m + 2);
        s.lines = static_cast<uint8_t>(lines);
        return s;
    }
};

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the sector's words are read in host order");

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

// 240 bits held in four words with the first coefficient lowest: bit t
// holds the coefficient of x^(239 - t), so the top 16 bits of w[3] stay 0.
// Multiplying by x is a shift to the right, and the message bytes, whose
// bit 0 is their highest power, are XORed in as they come; the parity's
// bytes are the low 30 bytes of the words.
struct Parity240 {
    uint64_t w[4] = {0, 0, 0, 0};

    void ShiftRight1()
    {
        w[0] = (w[0] >> 1) | (w[1] << 63);
        w[1] = (w[1] >> 1) | (w[2] << 63);
        w[2] = (w[2] >> 1) | (w[3] << 63);
        w[3] >>= 1;
    }
    void ShiftRight8()
    {
        w[0] = (w[0] >> 8) | (w[1] << 56);
        w[1] = (w[1] >> 8) | (w[2] << 56);
        w[2] = (w[2] >> 8) | (w[3] << 56);
        w[3] >>= 8;
    }
    void Xor(const Parity240& other)
    {
        for (int i = 0; i < 4; ++i)
            w[i] ^= other.w[i];
    }
    // One bit step of the encoder: times x, plus the message bit `in`,
    // reduced by the generator's low coefficients. Branch-free on purpose:
    // g++ 12 at -O1 and above miscomputed the form with a bool feedback and
    // a conditional XOR.
    void Step(const Parity240& generator, uint64_t in)
    {
        const uint64_t feedback = in ^ (w[0] & 1);
        ShiftRight1();
        for (int i = 0; i < 4; ++i)
            w[i] ^= generator.w[i] & (0 - feedback);
    }
    void SetCoefficient(unsigned power)
    {
        const unsigned bit = kParityBits - 1 - power;
        w[bit / 64] |= uint64_t{1} << (bit % 64);
    }
};

// The page is encoded as kStreams equal parts at once: each part's
// remainder depends on the step before it, so the parts' steps overlap.
// The parity of the page is then the parts' remainders joined from the
// first: r = (r0·x^L mod g) + r1 for parts of L bits, and so on.
constexpr size_t kStreams = 2;
constexpr size_t kStreamBytes = kNandBchDataSize / kStreams;
static_assert(kStreamBytes * kStreams == kNandBchDataSize && kStreamBytes % 8 == 0,
              "the parts are taken eight bytes a step");

// A remainder is one 32-byte vector, so that the compiler XORs it in as
// whole vector registers.
using Words4 = uint64_t __attribute__((vector_size(32)));

// The generator's low 240 coefficients (its x^240 term is implied); the
// tables of r(x) = v(x)·x^(240 + 8j) mod g(x) for every 8-bit v (bit 0 the
// highest) and j = 0..7, so that eight message bytes are taken per step;
// and those of c(x)·x^L mod g(x) for every 4-bit piece c of a remainder,
// which move a part's remainder past the part after it.
struct BchTables {
    static constexpr unsigned kSlices = 8;
    static constexpr unsigned kNibbles = kParityBits / 4;
    Parity240 generator;
    Words4 table[256][kSlices];  // by byte, then slice: a slice's place is a constant offset
    Words4 pastPart[kNibbles][16];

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
        std::vector<std::array<Parity240, 256>> remainders(kSlices);
        for (unsigned v = 0; v < 256; ++v) {
            Parity240 r;
            for (unsigned bit = 0; bit < 8; ++bit)
                r.Step(generator, (v >> bit) & 1);
            remainders[0][v] = r;
        }
        // One more zero byte after v for each further slice.
        for (unsigned j = 1; j < kSlices; ++j) {
            for (unsigned v = 0; v < 256; ++v) {
                Parity240 r = remainders[j - 1][v];
                const auto low = static_cast<uint8_t>(r.w[0]);
                r.ShiftRight8();
                r.Xor(remainders[0][low]);
                remainders[j][v] = r;
            }
        }
        for (unsigned j = 0; j < kSlices; ++j)
            for (unsigned v = 0; v < 256; ++v)
                for (unsigned i = 0; i < 4; ++i)
                    table[v][j][i] = remainders[j][v].w[i];
        MakePastPart(remainders[0]);
    }

    // The register's last bit (x^0) goes to x^L mod g(x), L/8 zero bytes
    // later; each bit before it to one more multiplication by x; a 4-bit
    // piece to the sum of its bits' images.
    void MakePastPart(const std::array<Parity240, 256>& byteRemainders)
    {
        Parity240 image;
        image.SetCoefficient(0);
        for (size_t k = 0; k < kStreamBytes; ++k) {
            const auto low = static_cast<uint8_t>(image.w[0]);
            image.ShiftRight8();
            image.Xor(byteRemainders[low]);
        }
        Parity240 bitImage[kParityBits];
        for (unsigned t = kParityBits; t-- > 0;) {
            bitImage[t] = image;
            image.Step(generator, 0);
        }
        for (unsigned q = 0; q < kNibbles; ++q) {
            for (unsigned c = 0; c < 16; ++c) {
                Parity240 sum;
                for (unsigned b = 0; b < 4; ++b)
                    if ((c >> b) & 1)
                        sum.Xor(bitImage[4 * q + b]);
                for (unsigned i = 0; i < 4; ++i)
                    pastPart[q][c][i] = sum.w[i];
            }
        }
    }
};

}  // namespace

std::array<uint8_t, kNandHammingEccSize> NandHammingEcc(std::span<const uint8_t, kNandHammingSectorSize> sector)
{
    const SectorSums sums(sector.data());
    const SequenceParities even = sums.Sequence(0);
    const SequenceParities odd = sums.Sequence(1);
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
    const auto& t = tables.table;
    // Eight bytes a step: the next 64 message bits meet the register's low
    // word, which the step shifts out, and each of their bytes adds its
    // remainder, shifted by the bytes that follow it.
    auto step = [&t](Words4& r, const uint8_t* p) {
        uint64_t next;
        std::memcpy(&next, p, 8);
        const uint64_t low = r[0] ^ next;
        const Words4 sum = ((t[low & 0xFF][7] ^ t[(low >> 8) & 0xFF][6]) ^
                            (t[(low >> 16) & 0xFF][5] ^ t[(low >> 24) & 0xFF][4])) ^
                           ((t[(low >> 32) & 0xFF][3] ^ t[(low >> 40) & 0xFF][2]) ^
                            (t[(low >> 48) & 0xFF][1] ^ t[low >> 56][0]));
        r = Words4{r[1], r[2], r[3], 0} ^ sum;
    };
    Words4 parts[kStreams] = {};
    for (size_t offset = 0; offset < kStreamBytes; offset += 8)
        for (size_t s = 0; s < kStreams; ++s)
            step(parts[s], data.data() + s * kStreamBytes + offset);
    // Horner's rule over the parts: r = (r0·x^L + r1)·x^L + r2 ...
    Words4 r = parts[0];
    for (size_t s = 1; s < kStreams; ++s) {
        Words4 moved = parts[s];
        for (unsigned q = 0; q < BchTables::kNibbles; ++q)
            moved ^= tables.pastPart[q][(r[q / 16] >> (4 * (q % 16))) & 0xF];
        r = moved;
    }
    std::array<uint8_t, kNandBchEccSize> ecc{};
    for (unsigned k = 0; k < kNandBchEccSize; ++k)
        ecc[k] = static_cast<uint8_t>(r[k / 8] >> (8 * (k % 8)));
    return ecc;
}
