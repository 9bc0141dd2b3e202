#pragma once

// Byte helpers of the patch-generator tests: the BSDIFF40 number reader and
// buffer joining.

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

namespace bsdifftest {

using Bytes = std::vector<uint8_t>;

// An 8-byte sign-magnitude number, least significant byte first.
int64_t ReadNumber(const uint8_t* p);

Bytes Concat(std::initializer_list<Bytes> parts);

// bzip2's one-call compression with the patch settings (block size 9,
// verbosity 0, default work factor).
Bytes Bzip(const uint8_t* data, size_t size);

// Runs `check` in a forked child that may start at most `threads` threads
// besides its own, as a machine out of processes would allow. As root the
// child runs as a user id of its own (the limit counts every task of the
// user; `folder` is handed to it meanwhile); otherwise no thread at all can
// start. True when the child ended normally and `check` returned true.
// `check` must not use gtest assertions (the child's are lost).
bool RunWithThreadLimit(const std::string& folder, unsigned threads, const std::function<bool()>& check);

}  // namespace bsdifftest
