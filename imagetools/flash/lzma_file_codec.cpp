/*
 * Converts files to and from the ".lzma" format and compresses memory buffers, using the LZMA
 * SDK's C encoder and decoder. LzmaFileCodec opens the input, stages the output, runs Compress or
 * Decompress over the two streams and commits only after SZ_OK. A refusal over a limit comes back
 * in DecodeLimits beside an SZ_OK result, so those fields have to be looked at before the commit.
 * The file and buffer encoders share SetImageProps, and SDK memory goes through one allocator
 * record.
 */
#include "imagetools/flash/lzma_file_codec.h"

#include "imagetools/base/log.h"
#include "imagetools/base/staged_file.h"
#include "imagetools/base/unique_file.h"

#include <LzmaDec.h>
#include <LzmaEnc.h>
#include <sys/mman.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

namespace {

// 5 property bytes plus the 8 bytes of the uncompressed size.
constexpr size_t kHeaderSize = 13;
constexpr size_t kBufferSize = 1 << 16;
constexpr uint64_t kSizeNotStated = ~uint64_t(0);
// The decoder's smallest dictionary: a smaller header field counts as this.
constexpr uint64_t kDictionaryMin = 4096;

// The SDK's allocator record: a request of 0 bytes yields null. The match
// finder's tables (tens of MiB, read at random) are asked for in huge pages:
// that spares most TLB misses and makes the encoder markedly faster.
void* SdkAlloc(void*, size_t size)
{
    if (size == 0)
        return nullptr;
    constexpr size_t kHugePage = size_t(2) << 20;
    if (size < kHugePage)
        return std::malloc(size);
    // aligned_alloc takes a size that is a multiple of the alignment, so 5 MiB becomes 6 MiB while
    // 2 MiB stays as it is. The madvise result is ignored because the block works with ordinary
    // pages too.
    const size_t rounded = (size + kHugePage - 1) / kHugePage * kHugePage;
    void* p = std::aligned_alloc(kHugePage, rounded);
    if (p)
        madvise(p, rounded, MADV_HUGEPAGE);
    return p;
}
void SdkFree(void*, void* address)
{
    std::free(address);
}
ISzAlloc g_sdkAlloc = {SdkAlloc, SdkFree};

// The SDK hands the callback a pointer to `base`. It must stay the first member, because
// ReadInFile casts that pointer back to the whole struct.
struct InFileStream {
    ISeqInStream base;
    FILE* file;
};
SRes ReadInFile(void* p, void* buf, size_t* size)
{
    auto* self = static_cast<InFileStream*>(p);
    if (*size == 0)
        return SZ_OK;
    *size = std::fread(buf, 1, *size, self->file);
    // A short read is no error. At the end of the file `*size` becomes 0 with SZ_OK, which is how
    // the encoder learns that its input is over.
    return std::ferror(self->file) ? SZ_ERROR_READ : SZ_OK;
}

struct OutFileStream {
    ISeqOutStream base;
    FILE* file;
};
size_t WriteOutFile(void* p, const void* buf, size_t size)
{
    auto* self = static_cast<OutFileStream*>(p);
    // The SDK takes a count below `size` as a failed write, so a short fwrite needs no error code
    // of its own.
    return size == 0 ? 0 : std::fwrite(buf, 1, size, self->file);
}

void SetImageProps(CLzmaEncProps& props)
{
    // Level 5 defaults: 16 MiB dictionary, lc 3, lp 0, pb 2, 32 fast bytes.
    LzmaEncProps_Init(&props);
    props.level = 5;
    props.dictSize = 1u << 24;
    // Without an end mark the stream does not say where it stops. Compress therefore puts the
    // length in the header, and users of the buffer encoder have to keep the source length
    // themselves.
    props.writeEndMark = 0;
}

struct EncoderDeleter {
    void operator()(void* enc) const { LzmaEnc_Destroy(enc, &g_sdkAlloc, &g_sdkAlloc); }
};

// `inSize` only goes into the header; the encoder itself reads until ReadInFile yields nothing.
// The caller must pass the number of bytes from the current position to the end.
SRes Compress(FILE* in, FILE* out, uint64_t inSize)
{
    std::unique_ptr<void, EncoderDeleter> enc(LzmaEnc_Create(&g_sdkAlloc));
    if (!enc)
        return SZ_ERROR_MEM;
    CLzmaEncProps props;
    SetImageProps(props);
    SRes res = LzmaEnc_SetProps(enc.get(), &props);
    if (res != SZ_OK)
        return res;
    Byte header[kHeaderSize];
    SizeT propsSize = LZMA_PROPS_SIZE;
    res = LzmaEnc_WriteProperties(enc.get(), header, &propsSize);
    if (res != SZ_OK)
        return res;
    // Least significant byte first: a size of 0x12345 is stored as 45 23 01 followed by five zero
    // bytes.
    for (int i = 0; i < 8; ++i)
        header[LZMA_PROPS_SIZE + i] = Byte(inSize >> (8 * i));
    if (std::fwrite(header, 1, kHeaderSize, out) != kHeaderSize)
        return SZ_ERROR_WRITE;
    InFileStream inStream{{ReadInFile}, in};
    OutFileStream outStream{{WriteOutFile}, out};
    return LzmaEnc_Encode(enc.get(), &outStream.base, &inStream.base, nullptr, &g_sdkAlloc,
                          &g_sdkAlloc);
}

// Owns the decoder's probability tables and its dictionary buffer.
class CDecoderState {
public:
    // Sets the pointers to null, so the destructor also works when Allocate was not called or
    // stopped half way.
    CDecoderState() { LzmaDec_Construct(&m_dec); }
    ~CDecoderState()
    {
        LzmaDec_FreeProbs(&m_dec, &g_sdkAlloc);
        // The dictionary comes from SdkAlloc in Allocate, not from the SDK, so LzmaDec_FreeProbs
        // does not release it.
        std::free(m_dec.dic);
    }
    CDecoderState(const CDecoderState&) = delete;
    CDecoderState& operator=(const CDecoderState&) = delete;

    // The dictionary never needs to be larger than the most output that can
    // be produced, so a header that names a huge dictionary for a small file
    // allocates only what the file can use. Like the decoder, a field below
    // 4096 bytes counts as 4096.
    static uint64_t DictionarySize(const Byte* props, uint64_t outputBound)
    {
        uint64_t size = uint64_t(props[1]) | uint64_t(props[2]) << 8 | uint64_t(props[3]) << 16 |
                        uint64_t(props[4]) << 24;
        if (size < kDictionaryMin)
            size = kDictionaryMin;
        // A 16 MiB field with at most 1,000,000 bytes of output gives 1,000,000; with at most 100
        // bytes it gives 4096.
        if (outputBound < size)
            size = outputBound < kDictionaryMin ? kDictionaryMin : outputBound;
        return size;
    }
    SRes Allocate(const Byte* props, uint64_t outputBound)
    {
        // Parses the properties into `m_dec.prop` and refuses unsupported ones, but leaves the
        // dictionary to this class. It has to come before `dicSize` is replaced below, or it would
        // restore the header's value.
        SRes res = LzmaDec_AllocateProbs(&m_dec, props, LZMA_PROPS_SIZE, &g_sdkAlloc);
        if (res != SZ_OK)
            return res;
        const uint64_t size = DictionarySize(props, outputBound);
        m_dec.dic = static_cast<Byte*>(SdkAlloc(nullptr, size_t(size)));
        if (!m_dec.dic)
            return SZ_ERROR_MEM;
        m_dec.dicBufSize = size_t(size);
        // The decoder takes a match distance as valid while it is below the
        // dictionary size it was told and the bytes decoded so far: told the
        // size of the buffer it really has, it refuses any distance the
        // buffer cannot serve instead of reading outside it.
        m_dec.prop.dicSize = static_cast<UInt32>(size);
        LzmaDec_Init(&m_dec);
        return SZ_OK;
    }
    CLzmaDec* Get() { return &m_dec; }

private:
    CLzmaDec m_dec;
};

struct DecodeLimits {
    uint64_t maxOutput = 0;
    uint64_t maxDictionary = 0;
    bool overOutput = false;      // set when the output would pass maxOutput
    uint64_t overDictionary = 0;  // the dictionary refused, 0 when none was
};

// Expects `in` at the start of the header. SZ_OK alone does not mean success: the caller must also
// find `overOutput` false and `overDictionary` 0.
SRes Decompress(FILE* in, FILE* out, DecodeLimits& limits)
{
    Byte header[kHeaderSize];
    if (std::fread(header, 1, kHeaderSize, in) != kHeaderSize)
        return std::ferror(in) ? SZ_ERROR_READ : SZ_ERROR_INPUT_EOF;
    uint64_t unpackSize = 0;
    for (int i = 0; i < 8; ++i)
        unpackSize |= uint64_t(header[LZMA_PROPS_SIZE + i]) << (8 * i);
    PrintLog("___unpackSize=%llx___", static_cast<unsigned long long>(unpackSize));
    const bool sizeKnown = unpackSize != kSizeNotStated;
    const uint64_t maxOutput = limits.maxOutput;
    // Decided from the header alone, before any decoder memory is allocated. A size equal to the
    // limit passes.
    if (sizeKnown && unpackSize > maxOutput) {
        limits.overOutput = true;
        return SZ_OK;
    }
    const uint64_t outputBound = sizeKnown ? unpackSize : maxOutput;
    const uint64_t dictionary = CDecoderState::DictionarySize(header, outputBound);
    // The test uses the reduced size: a header naming 1 GiB for a 1 MiB file counts as 1 MiB and
    // passes a 256 MiB limit.
    if (dictionary > limits.maxDictionary) {
        limits.overDictionary = dictionary;
        return SZ_OK;
    }

    CDecoderState state;
    SRes res = state.Allocate(header, outputBound);
    if (res != SZ_OK)
        return res;

    auto inBuf = std::make_unique<Byte[]>(kBufferSize);
    CLzmaDec* dec = state.Get();
    size_t inPos = 0;
    size_t inSize = 0;
    uint64_t written = 0;
    for (;;) {
        // Input is refilled only once the last block is used up. At the end of the file the block
        // is empty, yet the decoder is still called, since it may hold output not yet delivered.
        if (inPos == inSize) {
            inSize = std::fread(inBuf.get(), 1, kBufferSize, in);
            if (std::ferror(in))
                return SZ_ERROR_READ;
            inPos = 0;
        }
        // Decode straight into the dictionary and write from there: at most
        // 65,536 bytes a pass, and never past the end of the dictionary.
        if (dec->dicPos == dec->dicBufSize)
            dec->dicPos = 0;
        const SizeT start = dec->dicPos;
        SizeT want = kBufferSize;
        ELzmaFinishMode finishMode = LZMA_FINISH_ANY;
        // `unpackSize` counts the bytes still to come. With 70,000 stated, a full first pass gives
        // 65,536 and the next one wants 4,464 with LZMA_FINISH_END, as the stream should end
        // there.
        if (sizeKnown && want > unpackSize) {
            want = SizeT(unpackSize);
            finishMode = LZMA_FINISH_END;
        }
        // Output continues at the front of the dictionary after this pass, so the stream must not
        // be required to end here. A 100,000-byte dictionary is filled by 65,536 and then 34,464
        // bytes.
        if (want > dec->dicBufSize - start) {
            want = dec->dicBufSize - start;
            finishMode = LZMA_FINISH_ANY;
        }
        SizeT inProcessed = inSize - inPos;
        ELzmaStatus status;
        // The limit is a position in the dictionary, not a length. `inProcessed` goes in as the
        // bytes available and comes back as the bytes consumed.
        res = LzmaDec_DecodeToDic(dec, start + want, inBuf.get() + inPos, &inProcessed, finishMode,
                                  &status);
        const SizeT outProcessed = dec->dicPos - start;
        inPos += inProcessed;
        // Checked before the write, so a stream of unstated size cannot put more than `maxOutput`
        // bytes into the file.
        if (written + outProcessed > maxOutput) {
            limits.overOutput = true;
            return SZ_OK;
        }
        if (outProcessed != 0 && std::fwrite(dec->dic + start, 1, outProcessed, out) != outProcessed)
            return SZ_ERROR_WRITE;
        written += outProcessed;
        if (res != SZ_OK)
            return res;
        if (sizeKnown) {
            unpackSize -= outProcessed;
            // A stated size ends the loop by count, and input after that point is not decoded. A
            // stated size of 0 ends here after one pass without decoding errors.
            if (unpackSize == 0)
                return SZ_OK;
        }
        // No progress means that the input ran out or the decoder has finished. Only an end mark
        // in a stream of unstated size makes this a success; a truncated stream is a data error.
        if (inProcessed == 0 && outProcessed == 0) {
            if (sizeKnown || status != LZMA_STATUS_FINISHED_WITH_MARK)
                return SZ_ERROR_DATA;
            return SZ_OK;
        }
    }
}

void PrintResult(SRes res)
{
    switch (res) {
    case SZ_ERROR_DATA:
        PrintErrorLog("Data error\n");
        break;
    case SZ_ERROR_MEM:
        PrintErrorLog("Can not allocate memory\n");
        break;
    case SZ_ERROR_READ:
        PrintErrorLog("Can not read input file\n");
        break;
    case SZ_ERROR_WRITE:
        PrintErrorLog("Can not write output file\n");
        break;
    default:
        break;  // short header, unsupported properties: no message
    }
}

}  // namespace

int LzmaFileCodec(const std::string& inPath, const std::string& outPath, int mode,
                  uint64_t maxOutput, uint64_t maxDictionary)
{
    UniqueFile in(std::fopen(inPath.c_str(), "rb"));
    if (!in) {
        PrintErrorLog("Can not open input file\n");
        return 0;
    }
    CStagedFile out;
    if (!out.Open(outPath)) {
        PrintErrorLog("Can not open output file\n");
        return 0;
    }

    SRes res;
    if (mode == 0) {
        // The size is found by seeking, so the input must be seekable; a failure gives -1 and is
        // reported as a read error.
        const off_t inSize = std::fseek(in.get(), 0, SEEK_END) == 0 ? ftello(in.get()) : -1;
        if (inSize < 0 || std::fseek(in.get(), 0, SEEK_SET) != 0)
            res = SZ_ERROR_READ;
        else
            res = Compress(in.get(), out.Stream(), uint64_t(inSize));
    } else {
        DecodeLimits limits;
        limits.maxOutput = maxOutput;
        limits.maxDictionary = maxDictionary;
        res = Decompress(in.get(), out.Stream(), limits);
        // Both refusals carry SZ_OK, so they return here, before the commit below could publish a
        // partial or empty file.
        if (limits.overOutput) {
            PrintErrorLog("Decompressed data would exceed the limit of %llu bytes\n",
                          static_cast<unsigned long long>(maxOutput));
            return 0;
        }
        if (limits.overDictionary != 0) {
            PrintErrorLog("LZMA dictionary of %llu bytes exceeds the limit of %llu bytes\n",
                          static_cast<unsigned long long>(limits.overDictionary),
                          static_cast<unsigned long long>(maxDictionary));
            return 0;
        }
    }
    if (res == SZ_OK && !out.Commit())
        res = SZ_ERROR_WRITE;
    if (res != SZ_OK) {
        PrintResult(res);
        return 0;
    }
    return 1;
}

bool LzmaCompressFile(const std::string& inPath, const std::string& outPath)
{
    return LzmaFileCodec(inPath, outPath, 0) != 0;
}

bool LzmaDecompressFile(const std::string& inPath, const std::string& outPath, uint64_t maxOutput,
                        uint64_t maxDictionary)
{
    return LzmaFileCodec(inPath, outPath, 1, maxOutput, maxDictionary) != 0;
}

CLzmaBufferEncoder::CLzmaBufferEncoder() = default;

CLzmaBufferEncoder::~CLzmaBufferEncoder()
{
    if (m_encoder)
        LzmaEnc_Destroy(m_encoder, &g_sdkAlloc, &g_sdkAlloc);
}

CLzmaBufferEncoder::Result CLzmaBufferEncoder::Encode(const uint8_t* src, size_t srcLen,
                                                      uint8_t props[5], uint8_t* dest,
                                                      size_t capacity, size_t& written)
{
    written = 0;
    // The encoder is created and configured on the first call only, and later calls reuse it.
    if (!m_encoder) {
        m_encoder = LzmaEnc_Create(&g_sdkAlloc);
        if (!m_encoder)
            return Result::kFailed;
        CLzmaEncProps encProps;
        SetImageProps(encProps);
        if (LzmaEnc_SetProps(m_encoder, &encProps) != SZ_OK)
            return Result::kFailed;
    }
    SizeT propsSize = LZMA_PROPS_SIZE;
    if (LzmaEnc_WriteProperties(m_encoder, props, &propsSize) != SZ_OK)
        return Result::kFailed;
    // `destLen` goes in as the room in `dest` and comes back as the stream length. It reaches
    // `written` only on success; otherwise `written` stays 0.
    SizeT destLen = capacity;
    const SRes res = LzmaEnc_MemEncode(m_encoder, dest, &destLen, src, srcLen, 0, nullptr,
                                       &g_sdkAlloc, &g_sdkAlloc);
    if (res == SZ_ERROR_OUTPUT_EOF || res == SZ_ERROR_WRITE)
        return Result::kTooLarge;
    if (res != SZ_OK)
        return Result::kFailed;
    written = destLen;
    return Result::kOk;
}
