// fuzz-lib: airbench_gui airbenchapi_core
// Arbitrary table texts as the device's flash or efuse returns them through
// every parser and derivation of Get_From_Flash and Get_From_Efuse: no
// crash, no read past a text, and every parsed 11ac entry at most two
// characters. The input is split at its NUL bytes into the table texts.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz/fuzz_check.h"
#include "fuzz/fuzz_texts.h"
#include "wifitest/airbench/flash_power.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const FuzzTexts text(data, size);
    const general::Tables11n t{text(0), text(1), text(2), text(3), text(4), text(5), text(6)};
    general::PathIndexes idx;
    for (int group = 1; group <= 9; ++group) {
        const auto v5 = general::Values5G(t, group);
        general::Derive11n(v5, false, idx);
        for (int s : {-1, 0, 8, 16})
            for (int bw : {0, 1})
                general::PowerIndex5G(v5[0], s, bw);
    }
    for (int group = 1; group <= 3; ++group) {
        const auto v24 = general::Values24G(t, group);
        general::Derive11n(v24, true, idx);
        for (int s : {-1, 2, 5, 12, 20})
            general::PowerIndexEfuse(v24[1], s, 0);
    }
    for (int band : {0, 1}) {
        general::AcPathTables ac;
        general::ParseACIndexTable(text(7), ac.ht40, band);
        general::ParseACIndexTable(text(8), ac.cck, band);
        for (size_t d = 0; d < 8; ++d)
            general::ParseACDiffTable(text(9 + d), ac.first[d], ac.second[d]);
        for (size_t g = 0; g < 14; ++g) {
            Check(ac.ht40[g].size() <= 2 && ac.cck[g].size() <= 2);
            for (size_t d = 0; d < 8; ++d)
                Check(ac.first[d][g].size() <= 1 && ac.second[d][g].size() <= 1);
        }
        for (int group = -1; group <= 14; ++group)
            for (int numPaths = 1; numPaths <= 4; ++numPaths)
                general::DeriveAc(ac, numPaths - 1, group, band, numPaths, idx);
    }
    return 0;
}
