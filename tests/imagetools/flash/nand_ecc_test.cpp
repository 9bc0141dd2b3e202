// The NAND page codes against vectors worked out with an independent model
// (the BCH generator checked with pari-gp), and random pages against models
// written here from the codes' definitions.
#include "imagetools/flash/nand_ecc.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "support/test_support.h"

namespace nand_ecc_test {

using Bytes = std::vector<uint8_t>;

// Two digits make one byte, so "0a80" gives 0x0a, 0x80. The loop bound drops an unpaired last
// digit, and std::stoul throws if a pair does not start with a hex digit.
Bytes FromHex(const std::string& hex)
{
    Bytes out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        out.push_back(static_cast<uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
    return out;
}

// Copies the codes' fixed-size arrays into vectors, so that results, models and FromHex vectors
// compare with plain ==.
template <size_t N>
Bytes ToBytes(const std::array<uint8_t, N>& a)
{
    return Bytes(a.begin(), a.end());
}

// The span takes 512 bytes from the pointer whatever the vector's size, so the sector must hold at
// least that many.
Bytes Hamming(const Bytes& sector)
{
    return ToBytes(NandHammingEcc(std::span<const uint8_t, 512>(sector.data(), 512)));
}

// As for Hamming, the page must hold at least 2080 bytes; the span does not look at the vector's
// size.
Bytes Bch(const Bytes& page)
{
    return ToBytes(NandBchEcc(std::span<const uint8_t, 2080>(page.data(), 2080)));
}

// Bit 0 is the least significant bit of its byte. The byte index must be below size, as it is not
// checked.
Bytes WithBit(size_t size, size_t byte, int bit)
{
    Bytes b(size, 0);
    b[byte] = static_cast<uint8_t>(1 << bit);
    return b;
}

// ---- Hamming model, from the definition ---------------------------------

struct HammingParities {
    // Entry 2m is the parity of the bytes whose index has bit m clear, entry 2m+1 of those that
    // have it set.
    bool lp[16];
    // The same pairing over the bit number within a byte: entries 0 and 1 split on its bit 0, 2
    // and 3 on bit 1, 4 and 5 on bit 2.
    bool cp[6];
};

HammingParities SequenceParities(const uint8_t* s)
{
    HammingParities p{};
    bool byteParity[256];
    for (int j = 0; j < 256; ++j) {
        bool x = false;
        for (int b = 0; b < 8; ++b)
            x ^= ((s[j] >> b) & 1) != 0;
        // Line parities cover whole bytes, so one parity bit for each byte is enough for the next
        // loop.
        byteParity[j] = x;
    }
    // Each byte enters one entry of every pair. Byte 5 (binary 101) goes into lp[1], lp[2] and
    // lp[5], then into lp[6], lp[8] and so on up to lp[14].
    for (int m = 0; m < 8; ++m)
        for (int j = 0; j < 256; ++j)
            p.lp[((j >> m) & 1) ? 2 * m + 1 : 2 * m] ^= byteParity[j];
    const std::vector<std::vector<int>> columns = {{0, 2, 4, 6}, {1, 3, 5, 7}, {0, 1, 4, 5},
                                                   {2, 3, 6, 7}, {0, 1, 2, 3}, {4, 5, 6, 7}};
    for (int c = 0; c < 6; ++c)
        for (int j = 0; j < 256; ++j)
            for (int b : columns[static_cast<size_t>(c)])
                p.cp[c] ^= ((s[j] >> b) & 1) != 0;
    return p;
}

// Splits the sector into two interleaved 256-byte sequences, one of the even bits and one of the
// odd bits of each 16-bit word, takes the parities of each and packs the 44 results into 6 bytes.
Bytes HammingModel(const Bytes& sector)
{
    uint8_t even[256] = {};
    uint8_t odd[256] = {};
    for (int i = 0; i < 256; ++i) {
        // The word is little-endian. Bit 7 of byte 511 is thus bit 15 of word 255, which lands in
        // bit 7 of odd[255].
        const unsigned w = sector[2 * i] | sector[2 * i + 1] << 8;
        for (int k = 0; k < 8; ++k) {
            even[i] |= static_cast<uint8_t>(((w >> (2 * k)) & 1) << k);
            odd[i] |= static_cast<uint8_t>(((w >> (2 * k + 1)) & 1) << k);
        }
    }
    const HammingParities e = SequenceParities(even);
    const HammingParities o = SequenceParities(odd);
    // One string for each ECC byte, names from bit 0 upwards; a trailing quote means the odd
    // sequence. For bit 0 of byte 0, CP0, CP2, CP4 and LP0 are set in the even sequence, giving
    // 0x55 as the first byte. The last string has four names, so the top four bits of the last
    // byte stay 0.
    const char* layout[6] = {"CP0 CP0' CP2 CP2' CP4 CP4' LP0 LP0'",       "LP2 LP2' LP4 LP4' LP6 LP6' LP8 LP8'",
                             "LP10 LP10' LP12 LP12' LP14 LP14' CP1 CP1'", "CP3 CP3' CP5 CP5' LP1 LP1' LP3 LP3'",
                             "LP5 LP5' LP7 LP7' LP9 LP9' LP11 LP11'",     "LP13 LP13' LP15 LP15'"};
    Bytes ecc(6, 0);
    for (int i = 0; i < 6; ++i) {
        std::istringstream names(layout[i]);
        std::string name;
        for (int bit = 0; names >> name; ++bit) {
            const HammingParities& p = name.back() == '\'' ? o : e;
            // std::stoi stops at the quote, so "LP10'" gives 10.
            const int n = std::stoi(name.substr(2));
            if (name[0] == 'C' ? p.cp[n] : p.lp[n])
                ecc[static_cast<size_t>(i)] |= static_cast<uint8_t>(1 << bit);
        }
    }
    return ecc;
}

TEST(NandEcc, HammingVectors)
{
    // All FF gives zero like all 00, because each parity covers an even number of bits.
    struct Case {
        const char* name;
        Bytes sector;
        const char* ecc;
    };
    const Case cases[] = {
        {"all 00", Bytes(512, 0x00), "000000000000"},
        {"all FF", Bytes(512, 0xFF), "000000000000"},
        {"bit 0 of byte 0", WithBit(512, 0, 0), "555515000000"},
        {"bit 1 of byte 0", WithBit(512, 0, 1), "aaaa2a000000"},
        {"bit 7 of byte 511", WithBit(512, 511, 7), "000080aaaa0a"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Hamming(c.sector), FromHex(c.ecc)) << c.name;
        EXPECT_EQ(HammingModel(c.sector), FromHex(c.ecc)) << c.name;
    }
}

TEST(NandEcc, HammingMatchesTheModelOnRandomSectorsAndSingleBits)
{
    for (uint32_t seed = 1; seed <= 40; ++seed) {
        const Bytes sector = it::RandomBytes(512, seed);
        ASSERT_EQ(Hamming(sector), HammingModel(sector)) << "seed " << seed;
    }
    // The step 29 is odd, so the samples go through all bit positions of a byte as they move along
    // the sector.
    for (size_t bit = 0; bit < 4096; bit += 29) {
        const Bytes sector = WithBit(512, bit / 8, static_cast<int>(bit % 8));
        ASSERT_EQ(Hamming(sector), HammingModel(sector)) << "bit " << bit;
    }
    // Many sectors of a random image, each with a random run of erased or
    // zero bytes, as a flash image has them.
    const Bytes image = it::RandomBytes(512 * 400, 77);
    for (size_t i = 0; i < 400; ++i) {
        Bytes sector(image.begin() + static_cast<std::ptrdiff_t>(512 * i),
                     image.begin() + static_cast<std::ptrdiff_t>(512 * (i + 1)));
        // The run starts anywhere from 0 to 511 and is up to 510 bytes long, hence the clamp to
        // 512 at its end.
        const size_t from = sector[0] + sector[1] % 2 * 256;
        std::fill(sector.begin() + static_cast<std::ptrdiff_t>(from),
                  sector.begin() + static_cast<std::ptrdiff_t>(std::min<size_t>(512, from + sector[2] * 2)),
                  i % 2 ? 0xFF : 0x00);
        ASSERT_EQ(Hamming(sector), HammingModel(sector)) << "sector " << i;
    }
}

// ---- BCH ---------------------------------------------------------------------

constexpr size_t kMessageBits = 2080 * 8;
constexpr size_t kParityBits = 240;

// The generator's low coefficients are the parity of the message x^0 (the
// last bit of the page): the vector below, in the parity's bit order.
const char* kLastBitParity = "6252fa11c2daf66fd7885ffde6fc56470fd4cf377d4c54c86dcf9777ee82";

// Coefficient t of the result is that of x^t.
std::vector<uint8_t> ParityCoefficients(const Bytes& ecc)
{
    // Parity bits are stored highest power first: bit 0 of byte 0 is x^239 and bit 7 of byte 29 is
    // x^0.
    std::vector<uint8_t> c(kParityBits);
    for (size_t k = 0; k < kParityBits; ++k)
        c[kParityBits - 1 - k] = (ecc[k / 8] >> (k % 8)) & 1;
    return c;
}

// m(x)·x^240 mod g(x) by long division; the page's bits from the highest
// power down, bit 0 of byte 0 first.
Bytes BchModel(const Bytes& page)
{
    // For the message 1 the remainder is x^240 mod g, which over GF(2) is g without its top term;
    // adding that term back gives the whole generator.
    std::vector<uint8_t> g = ParityCoefficients(FromHex(kLastBitParity));
    g.push_back(1);  // x^240
    std::vector<uint8_t> c(kMessageBits + kParityBits, 0);
    for (size_t t = 0; t < kMessageBits; ++t)
        c[c.size() - 1 - t] = (page[t / 8] >> (t % 8)) & 1;
    // Each step cancels the leading term, as g[240] is 1. Stopping at degree 240 leaves the
    // remainder in c[0] to c[239] and keeps the unsigned index from wrapping.
    for (size_t degree = c.size() - 1; degree >= kParityBits; --degree) {
        if (c[degree])
            for (size_t k = 0; k <= kParityBits; ++k)
                c[degree - kParityBits + k] ^= g[k];
    }
    Bytes ecc(30, 0);
    // The inverse of ParityCoefficients, so both must change together.
    for (size_t k = 0; k < kParityBits; ++k)
        ecc[k / 8] |= static_cast<uint8_t>(c[kParityBits - 1 - k] << (k % 8));
    return ecc;
}

uint32_t GfMul(uint32_t a, uint32_t b)  // GF(2^15), x^15 + x + 1
{
    uint32_t r = 0;
    for (int i = 0; i < 15; ++i) {
        if ((b >> i) & 1)
            r ^= a;
        a <<= 1;
        // Bit 15 means the product has reached x^15; the XOR clears it and adds x + 1. For
        // example, 0x4000 times 2 becomes 0x8000 and then 0x0003.
        if (a & 0x8000)
            a ^= 0x8003;
    }
    return r;
}

// A codeword of a code that corrects 16 errors has the roots a^1 .. a^32.
bool HasTheCodeRoots(const Bytes& page, const Bytes& ecc)
{
    std::vector<uint8_t> c = ParityCoefficients(ecc);  // x^0 .. x^239
    // The parity keeps the low 240 places; the new upper places are filled by the page bits below,
    // from x^16879 down to x^240.
    c.resize(kMessageBits + kParityBits);
    for (size_t t = 0; t < kMessageBits; ++t)
        c[c.size() - 1 - t] = (page[t / 8] >> (t % 8)) & 1;
    uint32_t root = 1;
    for (int i = 1; i <= 32; ++i) {
        // The root starts at 1 and is multiplied by a (the value 2) first, so round i tests a^i.
        root = GfMul(root, 2);
        uint32_t value = 0;  // Horner, highest power first
        for (size_t k = c.size(); k-- > 0;)
            value = GfMul(value, root) ^ c[k];
        if (value != 0)
            return false;
    }
    return true;
}

TEST(NandEcc, BchVectors)
{
    struct Case {
        const char* name;
        Bytes page;
        const char* ecc;
    };
    const Case cases[] = {
        {"all 00", Bytes(2080, 0x00), "000000000000000000000000000000000000000000000000000000000000"},
        {"bit 0 of byte 0", WithBit(2080, 0, 0), "f3e9ede13104aed6ed27571de080fdb72994a7c5f8395ca73678ae0b5500"},
        {"bit 7 of byte 2079", WithBit(2080, 2079, 7), kLastBitParity},
        {"all FF", Bytes(2080, 0xFF), "edc408be6c6fc1f83e12585d1bd7cfe81214e899019f53eda45d7f5c87fc"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Bch(c.page), FromHex(c.ecc)) << c.name;
        // The model's generator comes from kLastBitParity, so that row holds by construction; the
        // bit 0 and all FF rows test its division.
        EXPECT_EQ(BchModel(c.page), FromHex(c.ecc)) << c.name;
    }
}

TEST(NandEcc, BchMatchesTheModelOnRandomPagesAndGivesCodewords)
{
    for (uint32_t seed = 1; seed <= 6; ++seed) {
        Bytes page = it::RandomBytes(2080, 100 + seed);
        if (seed == 6)  // a page of a mostly erased block
            std::fill(page.begin() + 300, page.end(), 0xFF);
        const Bytes ecc = Bch(page);
        EXPECT_EQ(ecc, BchModel(page)) << "seed " << seed;
        // This check evaluates the codeword in the field and does not use the model's generator,
        // so it confirms the parity by a second route.
        EXPECT_TRUE(HasTheCodeRoots(page, ecc)) << "seed " << seed;
    }
}

// Single bits where the page's 8-byte steps and its halves meet, and pages
// with only one half or a few bytes set.
TEST(NandEcc, BchMatchesTheModelOnSingleBitsAndPartPages)
{
    // Bit 8320 is the first of byte 1040, where the second half begins, and 63/64 and 8383/8384
    // lie on either side of a step's edge. Bits 16576 and 16639 are the first and last of the
    // final step.
    for (const size_t bit : {1u, 63u, 64u, 4161u, 8318u, 8319u, 8320u, 8321u, 8383u, 8384u, 12480u, 16576u, 16639u}) {
        const Bytes page = WithBit(2080, bit / 8, static_cast<int>(bit % 8));
        ASSERT_EQ(Bch(page), BchModel(page)) << "bit " << bit;
    }
    const Bytes random = it::RandomBytes(2080, 500);
    struct Case {
        const char* name;
        size_t from;
        size_t to;
    };
    // Ranges exclude their end. The third takes ten bytes on each side of byte 1040.
    const Case cases[] = {
        {"first half", 0, 1040}, {"second half", 1040, 2080}, {"across the halves", 1030, 1050}, {"last step", 2072, 2080}};
    for (const Case& c : cases) {
        Bytes page(2080, 0);
        std::copy(random.begin() + static_cast<std::ptrdiff_t>(c.from),
                  random.begin() + static_cast<std::ptrdiff_t>(c.to), page.begin() + static_cast<std::ptrdiff_t>(c.from));
        ASSERT_EQ(Bch(page), BchModel(page)) << c.name;
    }
}

}  // namespace nand_ecc_test
