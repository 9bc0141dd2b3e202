#pragma once

// Suffix sorting by induced sorting (SA-IS) straight into a packed array of
// 3- or 4-byte entries: the whole work area is the output array itself, so
// sorting n bytes takes about 3n bytes besides the text when n <= 2^24
// (a 4-byte sorter needs 4n).

#include <cstddef>
#include <cstdint>

namespace bsdiff {

// Largest text that 3-byte entries can sort.
constexpr uint32_t kMaxPacked3Text = uint32_t(1) << 24;

// Bytes the output array of SortSuffixesPacked needs for n entries of
// `width` bytes (one spare byte so an entry can be read as 4 bytes).
inline size_t PackedSuffixArrayBytes(uint32_t n, int width)
{
    return size_t(n) * size_t(width) + 1;
}

// Writes the start positions of the suffixes of text[0..n) in increasing
// order of their bytes (a suffix that is a prefix of another first) to
// `out`, entry i as `width` little-endian bytes at out + i * width.
// width is 3 (n <= kMaxPacked3Text) or 4. The passes around the sequential
// scans use up to `threads` threads (0: one per core this process may run
// on, at most 8), and on large texts the top-level scans use a second one
// when threads > 1; threads that cannot be started leave their part to the
// calling one. Throws
// std::bad_alloc or CZMRBHDexception when the little extra memory it may
// need cannot be had.
void SortSuffixesPacked(const uint8_t* text, uint32_t n, uint8_t* out, int width, unsigned threads = 0);

}  // namespace bsdiff
