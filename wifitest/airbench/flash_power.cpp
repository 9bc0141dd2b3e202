/*
 * Turns the hexadecimal text of the calibration tables into power indexes per path and rate
 * section. For 11n chips a channel is first mapped to a group, Values24G or Values5G picks that
 * group's numbers for paths A and B, and Derive11n or the PowerIndex functions add the differences
 * to the HT40 base. For 11ac chips the ParseAC functions keep the raw digits per group, and
 * DeriveAc converts and sums them for one path. The code holds no state of its own: results go to
 * the caller's arrays and PathIndexes, where entries that don't apply keep their earlier values.
 */
#include "wifitest/airbench/flash_power.h"

#include <fmt/format.h>

#include <algorithm>

#include "wifitest/airbench/general_setup.h"
#include "wifitest/airbench/power_by_rate.h"

namespace general {

namespace {

// Call HasPair first, as the two characters are read without a bounds check. "2D" gives 2 * 16 +
// 13 = 45.
int PairByte(const std::string& text, size_t pair)
{
    return HexCharToValue(text[2 * pair]) * 16 + HexCharToValue(text[2 * pair + 1]);
}

// Tests the pair's second character, so an odd last character doesn't count as a pair.
bool HasPair(const std::string& text, size_t pair)
{
    return 2 * pair + 1 < text.size();
}

// Index-table values of the channels (1-based) into the outputs.
template <size_t N>
void ChannelValues(const std::string& text, const int (&channels)[N], std::array<std::string, N>& out)
{
    for (size_t i = 0; i < N; ++i) {
        // Channel 36 is pair 35, which is characters 70 and 71 of the text.
        const auto pair = static_cast<size_t>(channels[i] - 1);
        if (HasPair(text, pair))
            out[i] = fmt::format("{:02d}", PairByte(text, pair));
    }
}

// Difference entries: A values (second digit) at a, B values (first digit)
// at b.
void DiffValues(const std::string& text, size_t pair, std::string& a, std::string& b)
{
    if (!HasPair(text, pair))
        return;
    // The entry "2F" gives a = "-1" from the F and b = "02" from the 2; a minus sign counts
    // towards the width of two.
    a = fmt::format("{:02d}", SignedNibble(HexCharToValue(text[2 * pair + 1])));
    b = fmt::format("{:02d}", SignedNibble(HexCharToValue(text[2 * pair])));
}

// The hexadecimal digits a text starts with; 0 when there are none.
int LeadingHex(const std::string& text)
{
    int v = 0;
    for (char c : text) {
        const unsigned char d = HexCharToValue(c);
        // A value above 15 marks a character that is no hexadecimal digit. The second test stops
        // before an eighth significant digit, so the result stays within 0xfffffff and fits an
        // int.
        if (d > 15 || v > 0xffffff)
            break;
        v = v * 16 + d;
    }
    return v;
}

// An empty entry, as the 11ac parsers leave for a missing pair, counts as difference 0.
int Nibble(const std::string& digit)
{
    return SignedNibble(LeadingHex(digit.substr(0, 1)));
}

// An index outside the array yields the empty text instead of an invalid access. The result refers
// into the array passed in, so that array must outlive it.
template <size_t N>
const std::string& Pick(const std::array<std::string, N>& a, int i)
{
    static const std::string empty;
    return i >= 0 && static_cast<size_t>(i) < N ? a[static_cast<size_t>(i)] : empty;
}

// Entry g is the channel whose pair stands for 11ac group g in the 5 GHz index table.
constexpr int kAcChannels5G[14] = {36, 44, 50, 60, 100, 108, 116, 124, 132, 140, 149, 157, 165, 173};

}  // namespace

// A path outside 0 to 3 is ignored. DeriveAc leaves some sections untouched, so clearing first
// keeps values of an earlier band or path count from lingering.
void PathIndexes::ClearPath(int path)
{
    if (path < 0 || path > 3)
        return;
    for (auto* m : {&m_cck11M, &m_ofdm54M, &m_ht40_1S, &m_ht20_1S, &m_ht80_1S, &m_ht40_2S, &m_ht20_2S, &m_ht80_2S,
                    &m_ht20_3S, &m_ht40_3S, &m_ht80_3S, &m_ht20_4S, &m_ht40_4S, &m_ht80_4S})
        (*m)[static_cast<size_t>(path)] = 0;
}

int NumPathsOf(int hwRFType)
{
    switch (hwRFType) {
    case 2: return 2;
    case 4: return 3;
    case 5: return 4;
    default: return 1;
    }
}

void ParseChannelTable24G(const std::string& text, std::array<std::string, 3>& out)
{
    static constexpr int kChannels[3] = {1, 6, 11};
    ChannelValues(text, kChannels, out);
}

void ParseDiffTable24G(const std::string& text, std::array<std::string, 6>& out)
{
    static constexpr size_t kEntries[3] = {1, 4, 10};
    for (size_t i = 0; i < 3; ++i)
        DiffValues(text, kEntries[i] - 1, out[i], out[3 + i]);
}

void ParseChannelTable5G(const std::string& text, std::array<std::string, 9>& out)
{
    static constexpr int kChannels[9] = {36, 46, 56, 100, 114, 128, 149, 155, 161};
    ChannelValues(text, kChannels, out);
}

void ParseDiffTable5G(const std::string& text, std::array<std::string, 18>& out)
{
    static constexpr size_t kChannels[9] = {36, 46, 56, 100, 114, 128, 149, 155, 161};
    for (size_t i = 0; i < 9; ++i) {
        const size_t block = i / 3;
        const size_t j = i % 3;
        // Each block of six holds three A values, then three B values. Channel 114 (i = 4) has
        // block 1 and j = 1, so A goes to out[7] and B to out[10]. Values5G relies on this layout.
        DiffValues(text, kChannels[i] - 1, out[block * 6 + j], out[block * 6 + 3 + j]);
    }
}

int FlashGroup24G(int channel)
{
    return channel < 4 ? 1 : channel <= 9 ? 2 : 3;
}

// The bounds lie one channel below those of FlashGroup24G: channel 3 is in group 1 there but in
// group 2 here, so the two can't be exchanged.
int EfuseGroup24G(int channel)
{
    return channel < 3 ? 1 : channel <= 8 ? 2 : 3;
}

// Takes a position in the channel list, not a channel number. Index 7 is in group 3 at bandwidth 0
// (past 3 and 5) but in group 4 otherwise (past 2, 5 and 7).
int FlashGroup5G(int channelIndex, int bandwidth)
{
    static constexpr int k20[8] = {3, 5, 8, 12, 15, 19, 21, 22};
    static constexpr int kWide[8] = {2, 5, 7, 10, 14, 17, 19, 22};
    const int* t = bandwidth == 0 ? k20 : kWide;
    int group = 1;
    // The starts ascend, so the last one reached decides; an index below the first stays in group
    // 1.
    for (int i = 0; i < 8; ++i)
        if (channelIndex >= t[i])
            group = i + 2;
    return group;
}

// The group must be 1 to 3: the difference arrays hold both paths in a row, and another number
// could land on the other path's entry.
std::array<Group11n, 2> Values24G(const Tables11n& t, int group)
{
    std::array<std::string, 3> cckA, cckB, ht40A, ht40B;
    std::array<std::string, 6> d20, d2S, dOfdm;
    ParseChannelTable24G(t.cckA, cckA);
    ParseChannelTable24G(t.cckB, cckB);
    ParseChannelTable24G(t.ht40A, ht40A);
    ParseChannelTable24G(t.ht40B, ht40B);
    ParseDiffTable24G(t.diff20, d20);
    ParseDiffTable24G(t.diff2S, d2S);
    ParseDiffTable24G(t.diffOfdm, dOfdm);
    const int g = group - 1;
    std::array<Group11n, 2> v;
    for (int x = 0; x < 2; ++x) {
        v[static_cast<size_t>(x)].cck = DecimalValue(Pick(x == 0 ? cckA : cckB, g));
        v[static_cast<size_t>(x)].i40 = DecimalValue(Pick(x == 0 ? ht40A : ht40B, g));
        // Path B's differences follow path A's three, so group 2 of path B is entry 3 + 1 = 4.
        v[static_cast<size_t>(x)].d20 = DecimalValue(Pick(d20, 3 * x + g));
        v[static_cast<size_t>(x)].d2S = DecimalValue(Pick(d2S, 3 * x + g));
        v[static_cast<size_t>(x)].dOfdm = DecimalValue(Pick(dOfdm, 3 * x + g));
    }
    return v;
}

std::array<Group11n, 2> Values5G(const Tables11n& t, int group)
{
    std::array<std::string, 9> ht40A, ht40B;
    std::array<std::string, 18> d20, d2S, dOfdm;
    ParseChannelTable5G(t.ht40A, ht40A);
    ParseChannelTable5G(t.ht40B, ht40B);
    ParseDiffTable5G(t.diff20, d20);
    ParseDiffTable5G(t.diff2S, d2S);
    ParseDiffTable5G(t.diffOfdm, dOfdm);
    const int g = group - 1;
    const int block = g / 3;
    const int j = g % 3;
    std::array<Group11n, 2> v;
    for (int x = 0; x < 2; ++x) {
        // Mirrors the layout ParseDiffTable5G writes: group 5 of path B has block 1 and j = 1,
        // giving 6 + 3 + 1 = 10, the entry of channel 114.
        const int at = block * 6 + 3 * x + j;
        v[static_cast<size_t>(x)].i40 = DecimalValue(Pick(x == 0 ? ht40A : ht40B, g));
        v[static_cast<size_t>(x)].d20 = DecimalValue(Pick(d20, at));
        v[static_cast<size_t>(x)].d2S = DecimalValue(Pick(d2S, at));
        v[static_cast<size_t>(x)].dOfdm = DecimalValue(Pick(dOfdm, at));
    }
    return v;
}

// The HT40 one-stream index is the base of the other sums. With i40 = 45, d20 = -1 and d2S = 2,
// HT20 gets 44 for one stream and 46 for two, and HT40 two-stream gets 47. In 5 GHz the CCK
// entries keep what they held.
void Derive11n(const std::array<Group11n, 2>& v, bool band24, PathIndexes& idx)
{
    for (size_t x = 0; x < 2; ++x) {
        if (band24)
            idx.m_cck11M[x] = v[x].cck;
        idx.m_ht40_1S[x] = v[x].i40;
        idx.m_ofdm54M[x] = v[x].i40 + v[x].dOfdm;
        idx.m_ht20_1S[x] = v[x].i40 + v[x].d20;
        idx.m_ht20_2S[x] = idx.m_ht20_1S[x] + v[x].d2S;
        idx.m_ht40_2S[x] = v[x].i40 + v[x].d2S;
    }
}

int PowerIndex5G(const Group11n& v, int s, int bandwidth)
{
    // The HT20 difference counts only at bandwidth 0; wider channels start from the HT40 index
    // itself.
    const int d20 = bandwidth == 0 ? v.d20 : 0;
    if (s < 8)
        return v.i40 + d20 + v.dOfdm;
    if (s <= 15)
        return v.i40 + d20;
    return v.i40 + d20 + v.d2S;
}

// The selection list starts with four CCK rates, so the later bounds lie four above those of
// PowerIndex5G. CCK has an index of its own and takes no difference.
int PowerIndexEfuse(const Group11n& v, int s, int bandwidth)
{
    if (s <= 3)
        return v.cck;
    if (s <= 11)
        return v.i40 + v.dOfdm;
    const int d20 = bandwidth == 0 ? v.d20 : 0;
    if (s <= 19)
        return v.i40 + d20;
    return v.i40 + d20 + v.d2S;
}

int RateTextGroup11n(int rate)
{
    if (rate < 128) {
        // Codes below 128 count in steps of 0.5 Mbps. Halving drops the fraction, so 11 (5.5 Mbps)
        // becomes 5 and is found as CCK, while 12 becomes 6 and is OFDM.
        const int l = rate / 2;
        return l == 1 || l == 2 || l == 5 || l == 11 ? kCCK : kOFDM;
    }
    if (rate <= 135)
        return kHT1S;
    if (rate <= 143)
        return kHT2S;
    return rate <= 153 ? kVHT1S : kVHT2S;
}

void ParseACIndexTable(const std::string& text, std::array<std::string, 14>& out, int band)
{
    for (size_t g = 0; g < 14; ++g) {
        const size_t pair = band == 1 ? g : static_cast<size_t>(kAcChannels5G[g] - 1);
        // Keeps the two digits as text for DeriveAc to convert. Unlike the 11n parsers, a missing
        // pair overwrites the old entry with an empty text.
        out[g] = HasPair(text, pair) ? text.substr(2 * pair, 2) : std::string();
    }
}

void ParseACDiffTable(const std::string& text, std::array<std::string, 14>& first, std::array<std::string, 14>& second)
{
    for (size_t k = 0; k < 14; ++k) {
        const bool has = HasPair(text, k);
        first[k] = has ? text.substr(2 * k, 1) : std::string();
        second[k] = has ? text.substr(2 * k + 1, 1) : std::string();
    }
}

// Groups run from 0 to 13, matching the arrays the 11ac parsers fill. Channel 36 reaches no start
// and gives 0; channel 149 reaches the tenth and gives 10.
int ChannelToACGroup(int channel)
{
    static constexpr int kFirst[13] = {44, 52, 60, 100, 108, 116, 124, 132, 140, 149, 157, 165, 173};
    int g = 0;
    for (int i = 0; i < 13; ++i)
        if (channel >= kFirst[i])
            g = i + 1;
    return g;
}

// Expects the path's tables to be parsed already, with the same band. A group outside 0 to 13
// picks empty texts and so counts as zeros.
void DeriveAc(const AcPathTables& t, int path, int g, int band, int numPaths, PathIndexes& idx)
{
    if (path < 0 || path > 3)
        return;
    const auto p = static_cast<size_t>(path);
    auto index = [&](int group) { return LeadingHex(Pick(t.ht40, group)); };
    auto first = [&](size_t table) { return Nibble(Pick(t.first[table], g)); };
    auto second = [&](size_t table) { return Nibble(Pick(t.second[table], g)); };
    const int i = index(g);
    // The two digits of one entry belong to different sections: in table 0 the first is for HT20
    // and the second for OFDM, and in tables 1 to 3 the first is for 40 MHz and the second for 20
    // MHz.
    const int d20_1 = first(0), dOfdm = second(0);
    const int d40_2 = first(1), d20_2 = second(1);
    const int d40_3 = first(2), d20_3 = second(2);
    const int d40_4 = first(3), d20_4 = second(3);
    if (band == 1)
        idx.m_cck11M[p] = LeadingHex(Pick(t.cck, g));
    idx.m_ht40_1S[p] = i;
    idx.m_ofdm54M[p] = i + dOfdm;
    idx.m_ht20_1S[p] = i + d20_1;
    idx.m_ht20_2S[p] = idx.m_ht20_1S[p] + d20_2;
    idx.m_ht40_2S[p] = i + d40_2;
    // Differences accumulate, each stream count adding its own on top of those below it. With
    // fewer paths the higher sections are not written.
    if (numPaths >= 3) {
        idx.m_ht20_3S[p] = idx.m_ht20_1S[p] + d20_2 + d20_3;
        idx.m_ht40_3S[p] = i + d40_2 + d40_3;
    }
    if (numPaths == 4) {
        idx.m_ht20_4S[p] = idx.m_ht20_1S[p] + d20_2 + d20_3 + d20_4;
        idx.m_ht40_4S[p] = i + d40_2 + d40_3 + d40_4;
    }
    // The 80 MHz sections exist only in 5 GHz; in 2.4 GHz they keep their earlier values.
    if (band == 1)
        return;
    const int next = std::min(g + 1, 13);
    // The 80 MHz base is the mean of this group's and the next group's index, rounded down: 40 and
    // 43 give 83 / 2 = 41. Only the first digits of tables 4 to 7 are used here.
    idx.m_ht80_1S[p] = (i + index(next)) / 2 + first(4);
    idx.m_ht80_2S[p] = idx.m_ht80_1S[p] + first(5);
    if (numPaths >= 3)
        idx.m_ht80_3S[p] = idx.m_ht80_1S[p] + first(5) + first(6);
    if (numPaths == 4)
        idx.m_ht80_4S[p] = idx.m_ht80_1S[p] + first(5) + first(6) + first(7);
}

}  // namespace general
