// fuzz-lib: airbench_gui airbenchapi_core
// Arbitrary power-by-rate files through the reader for every storage family
// and band: no crash, nothing stored outside the tables, and the difference
// step and the driver's register lines stay within them too. The first byte
// chooses chip type and band, the rest is the file.
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>

#include "fuzz/fuzz_check.h"
#include "wifitest/airbench/general_setup.h"
#include "wifitest/airbench/pbr_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    const int chip = static_cast<int>(data[0] % 20) - 1;
    const int band = (data[0] / 20) % 2;
    const int board = data[0] >= 200 ? 22 : 0;
    std::istringstream in(std::string(reinterpret_cast<const char*>(data + 1), size - 1));
    general::PowerByRate pbr;
    const general::PbrFileSettings settings = general::ChoosePbrFileSettings(chip, band, board);
    const general::PbrFileResult result = general::ReadPowerByRateFile(in, settings, pbr);
    Check(result.stored >= 0);
    // Every stored value came from a token of the file.
    Check(static_cast<size_t>(result.stored) <= 4 * (size - 1) + 4);
    if (result.exact)
        general::MakeRelativeToReference(pbr, chip, general::GetTxPathCount(chip));
    const auto lines = general::PowerByRateTSSILines(pbr);
    Check(lines.size() == 22);
    Check(lines.back().offset == 0);
    return 0;
}
