#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// ".lzma" image files: 5 property bytes, the uncompressed size as 64 bits
// (least significant byte first, all ones when not stated) and the LZMA
// stream. Compression always uses the encoder defaults of level 5: a 16 MiB
// dictionary, lc 3, lp 0, pb 2, 32 fast bytes and no end marker.

// Decoded output is never allowed to grow past this many bytes unless a
// caller asks for a different limit: a few bytes of crafted header must not
// be able to fill the disk.
constexpr uint64_t kDefaultLzmaOutputLimit = uint64_t(16) << 30;
// The decoder's dictionary is bounded on its own: a header may name up to
// 4 GiB, far more than any image file was made with (16 MiB here).
constexpr uint64_t kDefaultLzmaDictionaryLimit = uint64_t(256) << 20;

// Mode 0 compresses `inPath` into `outPath`; any other mode decompresses,
// writing at most `maxOutput` bytes with a dictionary of at most
// `maxDictionary` bytes (the header's dictionary size, or the stated size
// when that is smaller; a larger one is refused with a message). Returns 1
// on success and 0 on failure after printing the reason. The output appears
// only when the whole file was written; a failure leaves an existing output
// file as it was.
int LzmaFileCodec(const std::string& inPath, const std::string& outPath, int mode,
                  uint64_t maxOutput = kDefaultLzmaOutputLimit,
                  uint64_t maxDictionary = kDefaultLzmaDictionaryLimit);

bool LzmaCompressFile(const std::string& inPath, const std::string& outPath);
bool LzmaDecompressFile(const std::string& inPath, const std::string& outPath,
                        uint64_t maxOutput = kDefaultLzmaOutputLimit,
                        uint64_t maxDictionary = kDefaultLzmaDictionaryLimit);

// One-call compression of memory buffers with the same settings, as the
// patch fragments use it. One object keeps its encoder (and the encoder's
// match-finder memory) from call to call; use one per thread.
class CLzmaBufferEncoder {
public:
    CLzmaBufferEncoder();
    ~CLzmaBufferEncoder();
    CLzmaBufferEncoder(const CLzmaBufferEncoder&) = delete;
    CLzmaBufferEncoder& operator=(const CLzmaBufferEncoder&) = delete;

    enum class Result { kOk, kTooLarge, kFailed };
    // Writes the 5 property bytes to `props` and the stream (no end marker)
    // to `dest`, which holds `capacity` bytes; `written` gets the stream
    // length. kTooLarge: the stream does not fit in `capacity`.
    Result Encode(const uint8_t* src, size_t srcLen, uint8_t props[5], uint8_t* dest,
                  size_t capacity, size_t& written);

private:
    void* m_encoder = nullptr;
};
