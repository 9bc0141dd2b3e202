// Reads values out of device replies with scanf-style patterns, without the
// pitfalls of sscanf: a reply that ends before the first conversion counts as
// no conversion, text fields are bounded, and every number is parsed with an
// explicit width and saturates instead of overflowing.
//
// Pattern language: a run of white space matches any run of white space in
// the reply (none included); "%d" (32-bit signed), "%u", "%x" and "%lu"
// (32-bit unsigned), "%llu" (64-bit unsigned) skip leading white space and
// read a number; "%s" (optionally "%<width>s") skips white space and reads the
// characters up to the next white space; "%c" reads one character as it is;
// "%%" matches a percent sign; every other character must match exactly.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace airbench {

struct ScanField {
    char conversion = 0;  // 'd', 'u', 'x', 'l' (%lu), 'L' (%llu), 's', 'c'
    int64_t number = 0;   // signed and 32-bit conversions
    uint64_t unsigned64 = 0;
    std::string text;     // %s and %c
};

struct ScanResult {
    int count = 0;  // fields converted, from the start of the pattern
    std::vector<ScanField> fields;
};

ScanResult Scan(std::string_view reply, std::string_view pattern);

// Reads a decimal integer like atoi: leading white space, an optional sign,
// digits up to the first non-digit; no digits read 0. Saturates at the
// 32-bit range.
int32_t LeadingInt(std::string_view text);

}  // namespace airbench
