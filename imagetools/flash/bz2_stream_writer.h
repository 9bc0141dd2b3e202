#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

// Threads that compress bzip2 blocks for one or more stream writers. Each
// block being compressed takes about 7.6 MB of bzip2 work memory, so the
// number of workers bounds that memory. With no worker thread (none asked
// for, or none could be started) the writers compress on their own thread,
// each with one bzip2 stream fed as the bytes come.
class CBz2BlockPool {
public:
    explicit CBz2BlockPool(unsigned workers);
    ~CBz2BlockPool();
    CBz2BlockPool(const CBz2BlockPool&) = delete;
    CBz2BlockPool& operator=(const CBz2BlockPool&) = delete;

    // One block: its bytes after bzip2's first run-length stage, and once
    // done its compressed bits and checksum.
    struct Block {
        std::vector<uint8_t> runs;
        std::vector<uint8_t> bits;  // most significant bit first
        uint64_t bitCount = 0;
        uint32_t crc = 0;
        int error = 0;  // a BZ_* code below 0
        bool done = false;
    };
    // Compresses the block on a worker (waits while every worker is busy
    // and as many blocks are queued), or here when there is none.
    void Submit(const std::shared_ptr<Block>& block);
    void Wait(const Block& block);
    bool HasWorkers() const { return !m_threads.empty(); }

private:
    void Work();

    std::mutex m_mutex;
    std::condition_variable m_cv;
    std::deque<std::shared_ptr<Block>> m_queue;
    bool m_stopping = false;
    std::vector<std::thread> m_threads;
};

// One bzip2 stream (block size 9, verbosity 0, default work factor) built
// block by block: the input is cut where bzip2 itself would end a block
// (after its first run-length stage, 899,981 bytes a block), each block is
// compressed on its own and the blocks' bits are joined into one stream with
// the combined checksum. The bytes are those of one BZ2_bzWrite of the whole
// input. On a pool without workers the input goes straight into one bzip2
// stream instead: no block's bytes are held besides bzip2's own.
class CBz2StreamWriter {
public:
    explicit CBz2StreamWriter(CBz2BlockPool& pool);
    ~CBz2StreamWriter();
    CBz2StreamWriter(const CBz2StreamWriter&) = delete;
    CBz2StreamWriter& operator=(const CBz2StreamWriter&) = delete;

    void Append(const uint8_t* data, size_t n);
    // Ends the stream and waits for it. Returns the bzip2 error code of the
    // first failure (a BZ_* value below 0, BZ_MEM_ERROR when memory ran
    // out) or 0.
    int Finish();
    const std::vector<uint8_t>& Output() const { return m_output; }

private:
    struct Direct;
    void AddRun();
    void SubmitBlock();
    // Runs the direct stream with `action` until it has taken its input
    // (or ended); false once it failed.
    bool Pump(int action);

    CBz2BlockPool& m_pool;
    std::unique_ptr<Direct> m_direct;
    std::shared_ptr<CBz2BlockPool::Block> m_block;
    std::vector<std::shared_ptr<CBz2BlockPool::Block>> m_blocks;
    uint32_t m_runByte = 256;  // none yet
    uint32_t m_runLength = 0;
    bool m_finished = false;
    int m_error = 0;
    std::vector<uint8_t> m_output;
};
