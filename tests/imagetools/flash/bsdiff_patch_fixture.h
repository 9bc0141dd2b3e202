#pragma once

// Byte helpers of the patch-generator tests: the BSDIFF40 number reader and
// buffer joining.

#include <cstdint>
#include <initializer_list>
#include <vector>

namespace bsdifftest {

using Bytes = std::vector<uint8_t>;

// An 8-byte sign-magnitude number, least significant byte first.
int64_t ReadNumber(const uint8_t* p);

Bytes Concat(std::initializer_list<Bytes> parts);

}  // namespace bsdifftest
