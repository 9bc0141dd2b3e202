/*
 * Holds the power offsets by rate and works out from them the Power Index for each path.
 * PlanTxPower takes a path's reference index, adds the rate's offset through ByRate, caps the
 * result by the regulatory limit and clamps it to the combo's range. These steps expect tables in
 * relative form, where the reference entry alone stays absolute. MakeRelativeToReference brings an
 * exact-format load into that form, and PowerByRateTSSILines undoes it to give the driver absolute
 * powers.
 */
#include "wifitest/airbench/power_by_rate.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <climits>

#include "wifitest/airbench/base/trace.h"
#include "wifitest/airbench/general_setup.h"

namespace general {

namespace {

// N comes from the table's own type, so the bound for k always fits the group that Entry picked.
template <size_t N>
int* Cell(std::array<std::array<int, N>, 4>& table, int path, int k)
{
    if (path < 0 || path >= 4 || k < 0 || k >= static_cast<int>(N))
        return nullptr;
    return &table[static_cast<size_t>(path)][static_cast<size_t>(k)];
}

bool IsVht(int group)
{
    // Relies on the VHT groups being last in RateGroup.
    return group >= kVHT1S;
}

// Takes a long long so that sums of saturated texts and offsets are cut to range only here, after
// the arithmetic.
int Clamp(long long v, int low, int high)
{
    return static_cast<int>(std::clamp<long long>(v, low, high));
}

}  // namespace

int GroupSize(int group)
{
    if (group == kCCK)
        return 4;
    return IsVht(group) ? 10 : 8;
}

// The pointer leads into this object's own tables, so a write through it changes the table
// directly.
int* PowerByRate::Entry(int group, int path, int k)
{
    switch (group) {
    case kCCK: return Cell(CCKTxAgcOffset, path, k);
    case kOFDM: return Cell(OFDMTxAgcOffset, path, k);
    case kHT1S: return Cell(HT1S_TxAgcOffset, path, k);
    case kHT2S: return Cell(HT2S_TxAgcOffset, path, k);
    case kHT3S: return Cell(HT3S_TxAgcOffset, path, k);
    case kHT4S: return Cell(HT4S_TxAgcOffset, path, k);
    case kVHT1S: return Cell(VHT1S_TxAgcOffset, path, k);
    case kVHT2S: return Cell(VHT2S_TxAgcOffset, path, k);
    case kVHT3S: return Cell(VHT3S_TxAgcOffset, path, k);
    case kVHT4S: return Cell(VHT4S_TxAgcOffset, path, k);
    default: return nullptr;
    }
}

const int* PowerByRate::Entry(int group, int path, int k) const
{
    // The non-const version only works out an address, and the result is const again, so the
    // object cannot be changed this way.
    return const_cast<PowerByRate*>(this)->Entry(group, path, k);
}

int PowerByRate::At(int group, int path, int k, int otherwise) const
{
    const int* e = Entry(group, path, k);
    return e != nullptr ? *e : otherwise;
}

int& PowerByRate::Target(int group)
{
    switch (group) {
    case kCCK: return txpwr_pg_CCK;
    case kOFDM: return txpwr_pg_OFDM;
    case kHT1S: return txpwr_pg_HT1S;
    case kHT2S: return txpwr_pg_HT2S;
    case kHT3S: return txpwr_pg_HT3S;
    case kHT4S: return txpwr_pg_HT4S;
    case kVHT1S: return txpwr_pg_VHT1S;
    case kVHT2S: return txpwr_pg_VHT2S;
    case kVHT3S: return txpwr_pg_VHT3S;
    // A reference cannot be null as in Entry, so a number outside the groups also ends up at the
    // VHT4S target.
    default: return txpwr_pg_VHT4S;
    }
}

int PowerByRate::Target(int group) const
{
    return const_cast<PowerByRate*>(this)->Target(group);
}

void PowerByRate::ClearTables()
{
    for (int g = 0; g < kRateGroupCount; ++g)
        for (int p = 0; p < 4; ++p)
            for (int k = 0; k < GroupSize(g); ++k)
                *Entry(g, p, k) = 0;
}

int DecimalValue(const std::string& text)
{
    size_t i = 0;
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i])))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) {
        negative = text[i] == '-';
        ++i;
    }
    long long v = 0;
    // Held at INT_MAX + 1 after each digit, so a long text cannot overflow v, while "-2147483648"
    // still reaches INT_MIN exactly.
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i)
        v = std::min<long long>(v * 10 + (text[i] - '0'), static_cast<long long>(INT_MAX) + 1);
    if (negative)
        v = -v;
    return Clamp(v, INT_MIN, INT_MAX);
}

std::optional<RateSlot> RateSlotOf(int rate, int mpVersion)
{
    // Legacy codes have no slot; callers handle them by rate / 2.
    if (rate < 128)
        return std::nullopt;
    struct Range {
        int first;
        int group;
    };
    // The first code of each group; a group reaches to the next one's first.
    static constexpr Range kFrom160[] = {{128, kHT1S},  {136, kHT2S},  {144, kHT3S},  {152, kHT4S},
                                         {160, kVHT1S}, {170, kVHT2S}, {180, kVHT3S}, {190, kVHT4S}};
    static constexpr Range kFrom144[] = {{128, kHT1S}, {136, kHT2S}, {144, kVHT1S}, {154, kVHT2S}};
    const Range* begin = mpVersion != 0 ? std::begin(kFrom160) : std::begin(kFrom144);
    const Range* end = mpVersion != 0 ? std::end(kFrom160) : std::end(kFrom144);
    const Range* found = begin;
    // The last range starting at or below the rate wins. Code 150 is VHT1S index 6 when counting
    // from 144, but HT3S index 6 when counting from 160.
    for (const Range* r = begin; r != end; ++r)
        if (rate >= r->first)
            found = r;
    // Only the last group can run over, since the others end where the next begins: 200, or 164 in
    // the short list, gives index 10 and is refused.
    const int k = rate - found->first;
    if (k >= GroupSize(found->group))
        return std::nullopt;  // past the end of the last group's table
    return RateSlot{found->group, k};
}

namespace {

// The group whose limit caps a rate: CCK for the four CCK codes, OFDM for
// the other legacy codes, else the group of the rate's slot.
std::optional<int> LimitGroupOf(int rate, int mpVersion)
{
    if (rate < 128) {
        // The codes are in 500 kbit/s steps, so 2, 4, 11 and 22 give 1, 2, 5 and 11.
        const int l = rate / 2;
        return l == 1 || l == 2 || l == 5 || l == 11 ? kCCK : kOFDM;
    }
    const auto slot = RateSlotOf(rate, mpVersion);
    if (!slot)
        return std::nullopt;
    return slot->group;
}

// Step 3 for one path: the reference index plus the rate's offset; nothing
// when the rate has no entry in the tables.
std::optional<long long> ByRate(const TxPowerInputs& in, const PowerByRate& pbr, int i)
{
    auto base = [&](int g) { return static_cast<long long>(DecimalValue(in.pathTexts[g][i])); };
    auto entry = [&](int g, int k) -> std::optional<long long> {
        const int* e = pbr.Entry(g, i, k);
        if (e == nullptr)
            return std::nullopt;
        return *e;
    };
    const int r = in.rate;
    if (r < 128) {
        const int l = r / 2;
        // 11M is the CCK reference, so its index is used without an offset. 54M below is the same
        // for OFDM.
        if (l == 11)
            return base(kCCK);
        if (l == 1 || l == 2 || l == 5) {
            const auto t = entry(kCCK, in.rateSelection);
            return t ? std::optional<long long>(base(kCCK) + *t) : std::nullopt;
        }
        if (l == 54)
            return base(kOFDM);
        std::optional<long long> t;
        // The list position serves as the table index. On 2.4 GHz the four CCK rates come first,
        // so selection 6 is OFDM entry 2.
        if (in.band == 0)
            t = entry(kOFDM, in.rateSelection);
        else if (in.band == 1)
            t = entry(kOFDM, in.rateSelection - 4);
        return t ? std::optional<long long>(base(kOFDM) + *t) : std::nullopt;
    }
    const auto slot = RateSlotOf(r, in.mpVersion);
    if (!slot)
        return std::nullopt;
    const long long b = base(slot->group);
    const long long t = pbr.At(slot->group, i, slot->k);
    if (in.mpVersion != 0) {
        AirbenchTrace(fmt::format("mp_tool_ver={}\n", in.mpVersion));
        if (slot->group == kHT1S)
            AirbenchTrace(fmt::format("i={}, data_rate={}, mcs7[i]={}, HT1S_TxAgcOffset[i][data_rate]={}\n", i,
                                             slot->k, b, t));
        else if (slot->group == kVHT1S)
            AirbenchTrace(fmt::format(
                "i={}, data_rate={}, nss1mcs7[i]={}, HT1S_TxAgcOffset[i][data_rate]={}\n", i, slot->k, b, t));
    }
    const int ref = ReferenceIndex(slot->group);
    // The reference entry is an absolute power, not an offset, so it must not be added.
    if (slot->k == ref)
        return b;
    // VHT MCS8 and MCS9 are stored as reference minus entry, hence the opposite sign. With base
    // 40, an MCS3 entry of 4 gives 44 and an MCS8 entry of 2 gives 38.
    if (IsVht(slot->group) && slot->k > ref)
        return b - t;
    return b + t;
}

// Step 5: the values into the Power Index combos, clamped to their lists.
void WriteCombos(const TxPowerInputs& in, int npath, const std::array<std::optional<long long>, 4>& pwr,
                 TxPowerPlan& plan)
{
    // With this pairing only selections B and C are set; A and D stay as they are.
    if (in.board == 22 && in.chip == 11) {
        for (int i : {1, 2})
            if (pwr[static_cast<size_t>(i)])
                plan.select[static_cast<size_t>(i)] = Clamp(*pwr[static_cast<size_t>(i)], 0, 63);
        return;
    }
    // Chip types from 14 on count in quarter dB, so they need twice the steps for about the same
    // span.
    const int top = in.chip >= 14 ? 127 : 63;
    for (int i = 0; i < npath && i < 4; ++i)
        if (pwr[static_cast<size_t>(i)])
            plan.select[static_cast<size_t>(i)] = Clamp(*pwr[static_cast<size_t>(i)], 0, top);
}

std::optional<long long> Current(const TxPowerInputs& in, int i)
{
    const int c = in.current[static_cast<size_t>(i)];
    if (c < 0)
        return std::nullopt;
    return c;
}

}  // namespace

TxPowerPlan PlanTxPower(const TxPowerInputs& in, const PowerByRate& pbr)
{
    TxPowerPlan plan;
    const int npath = std::min(GetTxPathCount(in.chip), 4);
    std::array<std::optional<long long>, 4> pwr{};
    if (in.powerByRate) {
        for (int i = 0; i < npath; ++i) {
            auto& p = pwr[static_cast<size_t>(i)];
            p = ByRate(in, pbr, i);
            if (!p)
                p = Current(in, i);
            AirbenchTrace(fmt::format("cur_rate={}, pwr[{}]={}\n", in.rate, i, p.value_or(-1)));
        }
        // Written before the limit is looked at, so a plan that returns with needFlashFirst still
        // carries these selections.
        WriteCombos(in, npath, pwr, plan);
    }
    if (!in.txPwrLimit)
        return plan;
    if (in.ht1sReference == "0") {
        plan.needFlashFirst = true;
        return plan;
    }
    const auto group = LimitGroupOf(in.rate, in.mpVersion);
    for (int i = 0; i < npath; ++i) {
        auto& p = pwr[static_cast<size_t>(i)];
        if (!in.powerByRate)
            p = Current(in, i);
        if (group && p) {
            // Moves the limit onto the index scale by its distance from the reference power. With
            // reference index 40, limit 30 and reference entry 32 the cap is 38, so 41 becomes 38
            // and 35 stays.
            const long long max = static_cast<long long>(DecimalValue(in.pathTexts[*group][i])) +
                                  in.limits[static_cast<size_t>(*group)] -
                                  pbr.At(*group, i, ReferenceIndex(*group));
            p = std::min(*p, max);
        }
        AirbenchTrace(fmt::format("After power limit: cur_rate={}, pwr[{}]={}\n", in.rate, i, p.value_or(-1)));
    }
    WriteCombos(in, npath, pwr, plan);
    return plan;
}

std::vector<PgRegisterLine> PowerByRateTSSILines(const PowerByRate& pbr)
{
    std::vector<int32_t> powers;
    for (int g = 0; g < kRateGroupCount; ++g) {
        const int ref = ReferenceIndex(g);
        const int r = pbr.At(g, 0, ref);
        for (int k = 0; k < GroupSize(g); ++k) {
            const int e = pbr.At(g, 0, k);
            // Turns the offsets back into absolute powers. With reference 32, a lower rate's entry
            // of 4 gives 36 and a VHT MCS8 entry of 2 gives 30.
            if (k == ref)
                powers.push_back(r);
            else if (IsVht(g) && k > ref)
                powers.push_back(r - e);
            else
                powers.push_back(e + r);
        }
    }
    std::vector<PgRegisterLine> lines;
    // Each register takes four values and addresses also go up by 4, so i serves as both. The 84
    // values make 21 lines, the last at 0x3a00 + 80 = 0x3a50.
    for (size_t i = 0; i + 4 <= powers.size(); i += 4)
        lines.push_back({static_cast<int32_t>(0x3a00 + i), {powers[i], powers[i + 1], powers[i + 2], powers[i + 3]}});
    lines.push_back({0, {0, 0, 0, 0}});
    return lines;
}

// Run it once per load: the entries carry no mark of their form, so a second run would subtract
// the reference again.
void MakeRelativeToReference(PowerByRate& pbr, int chip, int pathCount)
{
    const bool fourStreams = chip == 14 || chip == 15 || chip == 17 || chip == 18;
    for (int p = 0; p < pathCount && p < 4; ++p) {
        for (int g = 0; g < kRateGroupCount; ++g) {
            if (!fourStreams && (g == kHT4S || g == kVHT4S))
                continue;
            const int ref = ReferenceIndex(g);
            const int r = pbr.At(g, p, ref);
            for (int k = 0; k < GroupSize(g); ++k) {
                int& e = *pbr.Entry(g, p, k);
                // The reference itself is left absolute because the limit and the driver lines
                // need it. With reference 32, an entry of 36 becomes 4 and an MCS8 entry of 30
                // becomes 2.
                if (k < ref)
                    e -= r;
                else if (k > ref)
                    e = r - e;
            }
        }
    }
}

}  // namespace general
