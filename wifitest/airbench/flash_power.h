// Power indexes from the calibration tables in the device's flash and efuse,
// apart from the General page's widgets: the parsers of the table texts, the
// channel groups, and the per-path indexes of every rate section that
// Get_From_Flash and Get_From_Efuse work out.
#pragma once

#include <array>
#include <optional>
#include <string>

namespace general {

// The per-path power indexes of the rate sections (index 0..3 = path A..D).
struct PathIndexes {
    std::array<int, 4> m_cck11M{};
    std::array<int, 4> m_ofdm54M{};
    std::array<int, 4> m_ht40_1S{};
    std::array<int, 4> m_ht20_1S{};
    std::array<int, 4> m_ht80_1S{};
    std::array<int, 4> m_ht40_2S{};
    std::array<int, 4> m_ht20_2S{};
    std::array<int, 4> m_ht80_2S{};
    std::array<int, 4> m_ht20_3S{};
    std::array<int, 4> m_ht40_3S{};
    std::array<int, 4> m_ht80_3S{};
    std::array<int, 4> m_ht20_4S{};
    std::array<int, 4> m_ht40_4S{};
    std::array<int, 4> m_ht80_4S{};

    // Element `path` of all fourteen back to 0.
    void ClearPath(int path);
};

// Paths the RF type covers: 2 for m_hwRFType 2, 3 for 4, 4 for 5, else 1.
int NumPathsOf(int hwRFType);

// ---- 11n chips: two paths, one value per channel group ----

// Each parser walks its text in pairs of characters from the start (an odd
// last character is ignored) and writes "%02d" texts; an entry past the end
// of the text leaves its output as it was.
// The index-table values of channels 1, 6 and 11.
void ParseChannelTable24G(const std::string& text, std::array<std::string, 3>& out);
// Difference entries 1, 4 and 10: path A (second digit) x3, path B (first
// digit) x3, each a signed nibble.
void ParseDiffTable24G(const std::string& text, std::array<std::string, 6>& out);
// The index-table values of channels 36, 46, 56, 100, 114, 128, 149, 155, 161.
void ParseChannelTable5G(const std::string& text, std::array<std::string, 9>& out);
// For channels 36, 46, 56: A x3, B x3; then 100, 114, 128; then 149, 155, 161.
void ParseDiffTable5G(const std::string& text, std::array<std::string, 18>& out);

// The seven table texts of the 11n reads (flash and efuse).
struct Tables11n {
    std::string cckA, cckB, ht40A, ht40B, diff2S, diff20, diffOfdm;
};

// One path's values in the selected channel group.
struct Group11n {
    int i40 = 0;    // HT40 one-stream index
    int d20 = 0;    // HT20 difference
    int d2S = 0;    // HT40 two-stream difference
    int dOfdm = 0;  // OFDM difference
    int cck = 0;    // CCK index (2.4 GHz)
};

// Channel groups 1..3 by channel number: Get_From_Flash (below 4, 4-9, 10
// and above) and Get_From_Efuse (below 3, 3-8, 9 and above).
int FlashGroup24G(int channel);
int EfuseGroup24G(int channel);
// 5 GHz group 1..9 by the Channel combo's selection index and bandwidth.
int FlashGroup5G(int channelIndex, int bandwidth);

// Paths A and B in a group of the 2.4 GHz and the 5 GHz tables.
std::array<Group11n, 2> Values24G(const Tables11n& t, int group);
std::array<Group11n, 2> Values5G(const Tables11n& t, int group);
// The 11n indexes of paths A and B (m_cck11M only in 2.4 GHz).
void Derive11n(const std::array<Group11n, 2>& v, bool band24, PathIndexes& idx);
// Power Index selections by Data Rate selection and bandwidth (not clamped).
int PowerIndex5G(const Group11n& v, int rateSelection, int bandwidth);
int PowerIndexEfuse(const Group11n& v, int rateSelection, int bandwidth);
// The group whose path text sets the 2.4 GHz Power Index for a rate code.
int RateTextGroup11n(int rate);

// ---- 11ac chips: up to four paths, 14 channel groups ----

// band 1: the first 14 pairs; otherwise the pairs of channels 36, 44, 50,
// 60, 100, 108, 116, 124, 132, 140, 149, 157, 165, 173. Pairs past the end
// of the text give "".
void ParseACIndexTable(const std::string& text, std::array<std::string, 14>& out, int band);
// Entry k's first character into first[k], its second into second[k].
void ParseACDiffTable(const std::string& text, std::array<std::string, 14>& first, std::array<std::string, 14>& second);
int ChannelToACGroup(int channel);

// One path's parsed tables. Differences by table: 0 20BW1S_OFDM1T,
// 1 40BW2S_20BW2S, 2 40BW3S_20BW3S, 3 40BW4S_20BW4S, 4..7 80BWnS_160BWnS.
struct AcPathTables {
    std::array<std::string, 14> ht40{};
    std::array<std::string, 14> cck{};
    std::array<std::array<std::string, 14>, 8> first{};
    std::array<std::array<std::string, 14>, 8> second{};
};
// The indexes of `path` in group g (band 1: 2.4 GHz). The 80 MHz base of
// the last group has no next group and uses that group's index twice.
void DeriveAc(const AcPathTables& t, int path, int group, int band, int numPaths, PathIndexes& idx);

}  // namespace general
