// fuzz-lib: airbench_calibration airbenchapi_core
// The 11n page's table texts on arbitrary input: tables as the device
// reports them through the merging and read forms, and the input's lines as
// a DPK file. No crash, no read past a text; a merge gives nothing or a list
// of exactly its entry count; a read value is a byte; a DPK line that is
// sent holds its name, one blank and values only. The input is split at its
// NUL bytes into texts.
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "fuzz/fuzz_check.h"
#include "fuzz/fuzz_texts.h"
#include "wifitest/airbench/calibration/power_table_forms.h"

using namespace flash11n;

namespace {

size_t Entries(const std::string& list)
{
    std::istringstream in(list);
    size_t n = 0;
    for (std::string e; in >> e;)
        ++n;
    return n;
}

void CheckList(const std::optional<std::string>& list, size_t count)
{
    if (list)
        Check(Entries(*list) == count);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const FuzzTexts text(data, size);
    const std::array<std::string, 9> nine = {text(1), text(2), text(3), text(4), text(5),
                                             text(6), text(7), text(8), text(9)};
    std::array<int, 18> boxes{};
    for (size_t i = 0; i < boxes.size(); ++i)
        boxes[i] = static_cast<int>(i < text(1).size() ? static_cast<unsigned char>(text(1)[i]) % 17 : 0) - 1;
    for (const bool level13 : {false, true})
        for (const bool max165 : {false, true}) {
            const size_t count = max165 ? 175 : 166;
            CheckList(Merge5GPower(level13, max165, text(0), nine), count);
            CheckList(Merge5GDiff(level13, max165, text(0), boxes), count);
            CheckList(Merge2GPowerTo5G(max165, text(0), text(1), text(2), text(3)), count);
            CheckList(Merge2GDiffTo5G(max165, text(0), {boxes[0], boxes[1], boxes[2], boxes[3], boxes[4], boxes[5]}),
                      count);
        }
    Check(Entries(FormatIndia5GPower({text(1), text(2), text(3), text(4), text(5), text(6)})) == 180);
    Check(Format2GPower(text(1), text(2), text(3)).hexRun.size() == 28);

    std::vector<int> channels;
    for (unsigned char c : text(2))
        channels.push_back(static_cast<int>(c) - 8);
    for (const auto& v : ReadPowers(text(0), channels))
        if (v)
            Check(v->size() >= 2 && v->size() <= 3);
    for (const auto& d : ReadDiffs(text(0), channels))
        if (d)
            Check(d->a >= 0 && d->a < 16 && d->b >= 0 && d->b < 16);
    if (const auto e = ReadEfuseDiffByte(text(3)))
        Check(e->a >= 0 && e->a < 16 && e->b >= 0 && e->b < 16);

    std::istringstream lines(std::string(reinterpret_cast<const char*>(data), size));
    for (std::string line; std::getline(lines, line);)
        for (const bool four : {false, true}) {
            const DpkLineCheck c = CheckDpkLine(line, four);
            if (c.kind != DpkLine::Send)
                continue;
            const size_t blank = c.setting.find(' ');
            Check(blank != std::string::npos && c.setting.find_first_not_of("0123456789abcdefABCDEFx-, ", blank) ==
                                                    std::string::npos);
        }
    return 0;
}
