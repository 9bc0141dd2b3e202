#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

// One bzip2 stream (block size 9, verbosity 0, default work factor) that
// compresses on its own thread into memory while the producer goes on. The
// stream bytes do not depend on how the input is cut into pieces, so the
// result is the same as one BZ2_bzWrite of the whole input. When no thread
// can be started the producer compresses each piece itself.
class CBz2StreamWriter {
public:
    CBz2StreamWriter();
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
    void Flush();
    void Run();
    // Compresses one piece (or ends the stream); false once failed.
    bool Compress(const std::vector<uint8_t>& chunk, bool last);

    std::vector<uint8_t> m_pending;
    std::mutex m_mutex;
    std::condition_variable m_cv;
    std::deque<std::vector<uint8_t>> m_queue;
    bool m_closing = false;
    bool m_finished = false;
    int m_error = 0;
    struct Stream;
    std::unique_ptr<Stream> m_strm;
    bool m_initialised = false;
    std::vector<uint8_t> m_output;
    std::thread m_thread;
};
