#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// The fragmented patch of the over-the-air packages: the new image is cut
// into fragments of a given size, and for every new fragment k one file
// "<base>_<k>_<s>" holds the LZMA-compressed raw patch of that fragment
// against old fragment s (or against nothing, s = 0), whichever is smallest.

// Per new fragment: the chosen old fragment (0 for none), the in-walk mark
// and redo flag of the cycle check, and the source before a cycle was broken.
struct FragmentRecord {
    uint32_t source = 0;
    uint32_t inWalk = 0;
    uint32_t redo = 0;
    uint32_t previousSource = 0;
};

// Returns the number of new fragments (0 for an empty new image) or -1 after
// a failure. arrSecond[k] gets the source of new fragment k (element 0 is not
// touched; the vector grows to hold every fragment). With nearSearch, new
// fragment k only looks at old fragments k-6 .. k+6. Candidates are tried in
// parallel on `threads` threads (0: one per core); the winners are those of
// trying them in order (strictly smaller wins, so the earliest candidate
// wins a tie; source 0 comes last), whatever the thread count. Fragment
// sizes below 4096 bytes are refused.
int bsdiffpatchFragmented(const std::string& oldPath, const std::string& newPath,
                          const std::string& basePath, int fragSize,
                          std::vector<uint32_t>& arrSecond, uint32_t& oldChecksum,
                          uint32_t& oldSize, bool nearSearch, unsigned threads = 0);

// Writes the uncompressed patch of two buffers (40-byte header with the
// control and difference lengths, new length and old length, then records,
// difference bytes and extra bytes). Returns 0, or -1 when it cannot be
// written.
int bsdiffpatchRaw(const uint8_t* oldData, int64_t oldLen, const uint8_t* newData, int64_t newLen,
                   const std::string& path);

// Compresses `data` into the fragment-file layout (5 property bytes, the
// length as 32 bits, 4 zero bytes, the stream) and writes it to `path` only
// when the file is smaller than `bestSize`, which then takes its size.
// Returns 1 when written, 0 when not smaller, -1 on a failure.
int lzma_write(const uint8_t* data, size_t n, const std::string& path, uint64_t& bestSize);
