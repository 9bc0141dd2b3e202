/*
 * Turns an antenna selection number into the letters of its path by searching one of four constant
 * tables. The caller's table choice decides what a number means: 4 is "ac" in kContinuous but "ab"
 * in kLong. Results point at string literals, so they stay valid for the whole run and must not be
 * freed.
 */
#include "wifitest/airbenchapi/antenna.h"

#include <cstddef>

namespace airbench {
namespace {

struct Entry {
    int32_t value;
    const char* path;
};

template <size_t N>
const char* Find(const Entry (&table)[N], int32_t antenna)
{
    for (const auto& e : table)
        if (e.value == antenna)
            return e.path;
    return "";
}

constexpr Entry kShort[] = {{0, "a"}, {1, "b"}, {2, "ab"}};
constexpr Entry kContinuous[] = {{0, "a"}, {1, "b"}, {2, "c"}, {3, "d"}, {4, "ac"}, {5, "bd"}, {6, "abcd"}};
// The numbers have gaps, so Find compares values and does not index: 8 gives "bd", while 6 gives
// "" here although kLong has it.
constexpr Entry kSingleTone[] = {{0, "a"},  {1, "b"},  {2, "c"},   {3, "d"},   {4, "ab"},
                                 {5, "ac"}, {8, "bd"}, {16, "abc"}, {20, "abcd"}};
constexpr Entry kLong[] = {{0, "a"},   {1, "b"},   {2, "c"},   {3, "d"},   {4, "ab"},
                           {5, "ac"},  {6, "ad"},  {7, "bc"},  {8, "bd"},  {9, "cd"},
                           {16, "abc"}, {17, "abd"}, {18, "acd"}, {19, "bcd"}, {20, "abcd"}};

}  // namespace

const char* AntennaPath(AntennaTable table, int32_t antenna)
{
    switch (table) {
    case AntennaTable::Short:
        return Find(kShort, antenna);
    case AntennaTable::Continuous:
        return Find(kContinuous, antenna);
    case AntennaTable::SingleTone:
        return Find(kSingleTone, antenna);
    case AntennaTable::Long:
        return Find(kLong, antenna);
    }
    return "";
}

}  // namespace airbench
