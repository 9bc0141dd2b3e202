/*
 * Turns appended bytes into one bzip2 stream, either through a single libbz2 stream or from blocks
 * compressed in parallel. In block mode Append run-length codes the input into a block and hands
 * each full one to the pool, where a worker turns it into bits; Finish waits for the blocks in
 * input order and joins their bits behind one header. Workers, submitters and waiters share one
 * mutex and one condition variable, and a block's done flag passes its results back. All Append
 * calls come before Finish, and the output is complete once Finish has returned 0.
 */
#include "imagetools/flash/bz2_stream_writer.h"

#include <bzlib.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <system_error>

namespace {

// bzip2 ends a block once its run-length coded bytes reach this (block size
// 9: 100000 * 9 - 19), checked before each input byte is taken.
constexpr size_t kBlockLimit = 100000 * 9 - 19;
// These 48-bit marks begin a block and the end of a stream. A block may have any number of bits,
// so the end mark can start at any bit of a byte.
constexpr uint64_t kBlockMagic = 0x314159265359ULL;
constexpr uint64_t kEndMagic = 0x177245385090ULL;

// `at` counts bits from the highest bit of byte 0, so at = 32 is the top bit of byte 4. Nothing is
// checked here: the caller keeps at + count inside the vector.
uint64_t ReadBits(const std::vector<uint8_t>& bytes, uint64_t at, int count)
{
    uint64_t v = 0;
    for (int i = 0; i < count; ++i, ++at)
        v = v << 1 | ((bytes[size_t(at >> 3)] >> (7 - (at & 7))) & 1);
    return v;
}

// Most significant bit first, as bzip2 writes.
class CBitWriter {
public:
    explicit CBitWriter(std::vector<uint8_t>& out) : m_out(out) {}
    // Takes the low `count` bits of value from the top, at most 8 at a time, so fewer than 8 bits
    // are left over after each step. With 6 bits live, Put(5, 3) makes 9: one byte goes out and 1
    // bit stays.
    void Put(uint64_t value, int count)
    {
        while (count > 0) {
            const int take = std::min(count, 8);
            count -= take;
            m_buffer = m_buffer << take | ((value >> count) & ((1u << take) - 1));
            m_live += take;
            if (m_live >= 8) {
                m_live -= 8;
                m_out.push_back(uint8_t(m_buffer >> m_live));
            }
        }
    }
    // Whole bytes go first, then the top bits of the next byte. A count of 19 puts two bytes and
    // then bits[2] >> 5 as 3 bits; what follows in that byte is not part of the block.
    void PutBits(const std::vector<uint8_t>& bits, uint64_t count)
    {
        const size_t whole = size_t(count / 8);
        for (size_t i = 0; i < whole; ++i)
            Put(bits[i], 8);
        if (count % 8)
            Put(bits[whole] >> (8 - count % 8), int(count % 8));
    }
    void Pad()
    {
        if (m_live > 0)
            Put(0, 8 - m_live);
    }

private:
    std::vector<uint8_t>& m_out;
    // Just the low m_live bits still wait to be written; those above them have gone out already
    // and are cut off by the uint8_t cast.
    uint32_t m_buffer = 0;
    int m_live = 0;
};

// Compresses one block as a stream of its own (the run-length coded bytes
// decoded back into the input they came from) and keeps the block's bits:
// those after the 4-byte stream header and before the end marker.
void CompressBlock(CBz2BlockPool::Block& block)
{
    bz_stream strm;
    // Null allocator pointers make libbz2 use malloc and free.
    std::memset(&strm, 0, sizeof strm);
    int rc = BZ2_bzCompressInit(&strm, 9, 0, 0);
    if (rc != BZ_OK) {
        block.error = rc;
        return;
    }
    std::vector<uint8_t> stream;
    try {
        stream.reserve(block.runs.size() + block.runs.size() / 64 + 1024);
        uint8_t out[1 << 16];
        // Runs the library until it has taken the n bytes or, for BZ_FINISH, has ended the stream;
        // a full `out` simply means another turn. On failure rc keeps the code for the error
        // report below.
        auto feed = [&](const uint8_t* data, size_t n, int action) {
            strm.next_in = const_cast<char*>(reinterpret_cast<const char*>(data));
            strm.avail_in = unsigned(n);
            for (;;) {
                strm.next_out = reinterpret_cast<char*>(out);
                strm.avail_out = sizeof out;
                rc = BZ2_bzCompress(&strm, action);
                stream.insert(stream.end(), out, out + (sizeof out - strm.avail_out));
                if (rc < 0)
                    return false;
                if (action == BZ_RUN ? strm.avail_in == 0 : rc == BZ_STREAM_END)
                    return true;
            }
        };
        // Undo the run-length stage: four equal bytes are followed by a
        // count of further copies.
        std::vector<uint8_t> input;
        input.reserve(1 << 16);
        const std::vector<uint8_t>& runs = block.runs;
        int equal = 0;
        int last = -1;
        bool ok = true;
        for (size_t i = 0; i < runs.size() && ok; ++i) {
            const uint8_t b = runs[i];
            // The byte after four equal ones is a count: count 3 makes a run of 7. Forgetting
            // `last` afterwards matters, because a long run is coded in several pieces and the
            // next piece must start counting from one again.
            if (equal == 4) {
                input.insert(input.end(), b, uint8_t(last));
                equal = 0;
                last = -1;
            } else {
                input.push_back(b);
                equal = b == last ? equal + 1 : 1;
                last = b;
            }
            // One count byte adds up to 255 bytes, so flushing from 65,280 on keeps the input
            // within the 65,536 reserved.
            if (input.size() >= (1 << 16) - 256) {
                ok = feed(input.data(), input.size(), BZ_RUN);
                input.clear();
            }
        }
        ok = ok && feed(input.data(), input.size(), BZ_RUN) && feed(nullptr, 0, BZ_FINISH);
        if (!ok)
            block.error = rc < 0 ? rc : BZ_SEQUENCE_ERROR;
    } catch (const std::bad_alloc&) {
        block.error = BZ_MEM_ERROR;
    }
    // Reached after a failure or an exception too, so the library's memory is released before the
    // error is looked at.
    BZ2_bzCompressEnd(&strm);
    if (block.error != 0)
        return;
    // Header "BZh9" (32 bits), block magic (48) and checksum (32) ... end
    // magic (48), stream checksum (32, the block's for one block), 0-7
    // bits of padding.
    const uint64_t total = uint64_t(stream.size()) * 8;
    // The size test comes first: with 192 bits or more, neither this read nor the ones near the
    // end can leave the vector.
    if (total < 32 + 80 + 80 || ReadBits(stream, 32, 48) != kBlockMagic) {
        block.error = BZ_SEQUENCE_ERROR;
        return;
    }
    block.crc = uint32_t(ReadBits(stream, 80, 32));
    // The padding length is not stored, so each of the 8 possible ends is tried, and one counts
    // only when both the mark and the checksum fit. A 100-byte stream with 3 bits of padding ends
    // at bit 797, which leaves 797 - 80 - 32 = 685 bits for the block.
    for (int pad = 0; pad < 8; ++pad) {
        const uint64_t end = total - uint64_t(pad);
        if (ReadBits(stream, end - 80, 48) == kEndMagic && ReadBits(stream, end - 32, 32) == block.crc) {
            block.bitCount = end - 80 - 32;
            block.bits.assign(stream.begin() + 4, stream.end());
            // Assigning a new vector gives the memory back, which clear() would not; the block
            // itself lives on until Finish joins it.
            block.runs = std::vector<uint8_t>();
            return;
        }
    }
    block.error = BZ_SEQUENCE_ERROR;
}

}  // namespace

CBz2BlockPool::CBz2BlockPool(unsigned workers)
{
    m_threads.reserve(workers);  // no thread runs yet should this throw
    for (unsigned i = 0; i < workers; ++i) {
        try {
            m_threads.emplace_back([this] { Work(); });
        } catch (const std::system_error&) {
            break;  // the ones started do the work, or Submit does
        }
    }
}

// Blocks still queued are compressed before the threads end, since Work returns only on an empty
// queue. The flag is set under the mutex so that a worker about to sleep cannot miss it.
CBz2BlockPool::~CBz2BlockPool()
{
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_cv.notify_all();
    for (auto& th : m_threads)
        th.join();
}

void CBz2BlockPool::Submit(const std::shared_ptr<Block>& block)
{
    if (m_threads.empty()) {
        CompressBlock(*block);
        block->done = true;
        return;
    }
    std::unique_lock lock(m_mutex);
    // The queue holds at most one block per worker, which bounds the memory of a fast writer: with
    // 4 workers, 4 blocks wait while up to 4 are compressed.
    m_cv.wait(lock, [this] { return m_queue.size() < m_threads.size(); });
    m_queue.push_back(block);
    // Waiters with different conditions share this variable, so waking just one could pick a
    // thread that cannot go on.
    m_cv.notify_all();
}

// The block must have been submitted, or this never returns. Since done is read under the mutex it
// was set under, the caller may then read the block's other fields without a lock.
void CBz2BlockPool::Wait(const Block& block)
{
    std::unique_lock lock(m_mutex);
    m_cv.wait(lock, [&block] { return block.done; });
}

void CBz2BlockPool::Work()
{
    for (;;) {
        std::shared_ptr<Block> block;
        {
            std::unique_lock lock(m_mutex);
            m_cv.wait(lock, [this] { return !m_queue.empty() || m_stopping; });
            // An empty queue at this point means the pool is stopping.
            if (m_queue.empty())
                return;
            block = std::move(m_queue.front());
            m_queue.pop_front();
            m_cv.notify_all();
        }
        CompressBlock(*block);  // catches what it may throw
        {
            std::lock_guard lock(m_mutex);
            block->done = true;
        }
        m_cv.notify_all();
    }
}

// `started` records that BZ2_bzCompressEnd is still owed. The stream is set up at the first data,
// or in Finish when there were none.
struct CBz2StreamWriter::Direct {
    bz_stream strm;
    bool started = false;
    // The bzip2 error code, or 0 once the stream is ready.
    int Start()
    {
        if (started)
            return 0;
        const int rc = BZ2_bzCompressInit(&strm, 9, 0, 0);
        started = rc == BZ_OK;
        return started ? 0 : rc;
    }
};

// The way of working is settled here for the writer's whole life: a non-null m_direct means one
// stream on the caller's thread.
CBz2StreamWriter::CBz2StreamWriter(CBz2BlockPool& pool) : m_pool(pool)
{
    if (!m_pool.HasWorkers()) {
        m_direct = std::make_unique<Direct>();
        std::memset(&m_direct->strm, 0, sizeof m_direct->strm);
    }
}

CBz2StreamWriter::~CBz2StreamWriter()
{
    if (m_direct && m_direct->started)
        BZ2_bzCompressEnd(&m_direct->strm);
}

bool CBz2StreamWriter::Pump(int action)
{
    bz_stream& strm = m_direct->strm;
    uint8_t out[1 << 14];
    for (;;) {
        strm.next_out = reinterpret_cast<char*>(out);
        strm.avail_out = sizeof out;
        const int rc = BZ2_bzCompress(&strm, action);
        if (rc < 0) {
            m_error = rc;
            return false;
        }
        try {
            m_output.insert(m_output.end(), out, out + (sizeof out - strm.avail_out));
        } catch (const std::bad_alloc&) {
            m_error = BZ_MEM_ERROR;
            return false;
        }
        if (action == BZ_RUN ? strm.avail_in == 0 : rc == BZ_STREAM_END)
            return true;
    }
}

// Runs of 1 to 3 are stored as they are; from 4 on, four copies and a count follow, so 4 gives
// count 0 and 255 gives count 251.
void CBz2StreamWriter::AddRun()
{
    std::vector<uint8_t>& runs = m_block->runs;
    const uint8_t b = uint8_t(m_runByte);
    if (m_runLength < 4) {
        runs.insert(runs.end(), m_runLength, b);
    } else {
        runs.insert(runs.end(), 4, b);
        runs.push_back(uint8_t(m_runLength - 4));
    }
}

void CBz2StreamWriter::SubmitBlock()
{
    // Recorded in input order, which is the order Finish joins them in, however the workers
    // overtake each other.
    m_blocks.push_back(m_block);
    m_pool.Submit(m_block);
    m_block.reset();
}

// bzip2's first run-length stage, byte for byte as the library takes its
// input: a run of up to 255 equal bytes is kept back until it ends, and a
// block is closed (the pending run going to the next) once it is full.
void CBz2StreamWriter::Append(const uint8_t* data, size_t n)
{
    if (m_direct) {
        if (m_error != 0 || n == 0)
            return;
        m_error = m_direct->Start();
        bz_stream& strm = m_direct->strm;
        // bzip2 counts the input it is given in an unsigned int.
        while (n > 0 && m_error == 0) {
            const size_t piece = std::min<size_t>(n, size_t(1) << 30);
            strm.next_in = const_cast<char*>(reinterpret_cast<const char*>(data));
            strm.avail_in = unsigned(piece);
            Pump(BZ_RUN);
            data += piece;
            n -= piece;
        }
        return;
    }
    for (size_t i = 0; i < n; ++i) {
        // The pending run is not yet counted in runs. As a run adds at most 5 bytes, a block
        // closed here holds at most 899,985, within the reserve below.
        if (!m_block || m_block->runs.size() >= kBlockLimit) {
            if (m_block)
                SubmitBlock();
            m_block = std::make_shared<CBz2BlockPool::Block>();
            m_block->runs.reserve(kBlockLimit + 8);
        }
        const uint32_t b = data[i];
        // Shortcut for a single pending byte: it is stored directly and the new run already has
        // length 1. For 300 equal bytes the next branch cuts the run at 255 and a second run of 45
        // follows, 10 coded bytes in all.
        if (b != m_runByte && m_runLength == 1) {
            m_block->runs.push_back(uint8_t(m_runByte));
            m_runByte = b;
        } else if (b != m_runByte || m_runLength == 255) {
            if (m_runByte < 256)
                AddRun();
            m_runByte = b;
            m_runLength = 1;
        } else {
            ++m_runLength;
        }
    }
}

int CBz2StreamWriter::Finish()
{
    if (m_finished)
        return m_error;
    m_finished = true;
    if (m_direct) {
        if (m_error == 0)
            m_error = m_direct->Start();
        if (m_error != 0)
            return m_error;
        m_direct->strm.avail_in = 0;
        Pump(BZ_FINISH);
        BZ2_bzCompressEnd(&m_direct->strm);
        // Keeps the destructor from ending the stream a second time.
        m_direct->started = false;
        return m_error;
    }
    if (m_runByte < 256) {
        if (!m_block)
            m_block = std::make_shared<CBz2BlockPool::Block>();
        AddRun();
        m_runByte = 256;
        m_runLength = 0;
    }
    if (m_block && !m_block->runs.empty())
        SubmitBlock();
    // Each block's checksum is folded in after a one-bit left rotation, so order counts:
    // 0x80000000 followed by 1 gives 1 ^ 1 = 0. Every block is waited for, even after one has
    // failed.
    uint32_t combined = 0;
    for (const auto& block : m_blocks) {
        m_pool.Wait(*block);
        if (block->error != 0 && m_error == 0)
            m_error = block->error;
        combined = (combined << 1 | combined >> 31) ^ block->crc;
    }
    if (m_error != 0)
        return m_error;
    try {
        // 32 bits of header and 80 of end mark and checksum surround the blocks. Empty input has
        // no blocks and yields just these 112 bits, 14 bytes.
        uint64_t bits = 32 + 80;
        for (const auto& block : m_blocks)
            bits += block->bitCount;
        m_output.reserve(size_t(bits / 8 + 1));
        CBitWriter out(m_output);
        out.Put(0x425A6839, 32);  // "BZh9"
        for (auto& block : m_blocks) {
            out.PutBits(block->bits, block->bitCount);
            // Each block is freed as soon as it is copied, so the joined stream and all the blocks
            // are not held in full together.
            block.reset();
        }
        out.Put(kEndMagic, 48);
        out.Put(combined, 32);
        out.Pad();
    } catch (const std::bad_alloc&) {
        m_error = BZ_MEM_ERROR;
    }
    m_blocks.clear();
    return m_error;
}
