#include "imagetools/flash/bz2_stream_writer.h"

#include <bzlib.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <system_error>

namespace {
constexpr size_t kChunk = size_t(1) << 18;
constexpr size_t kMaxQueued = 4;  // bounds the memory a fast producer can pile up
}  // namespace

struct CBz2StreamWriter::Stream {
    bz_stream strm;
};

CBz2StreamWriter::CBz2StreamWriter() : m_strm(std::make_unique<Stream>())
{
    m_pending.reserve(kChunk);
    std::memset(&m_strm->strm, 0, sizeof(bz_stream));
    const int rc = BZ2_bzCompressInit(&m_strm->strm, 9, 0, 0);
    if (rc == BZ_OK)
        m_initialised = true;
    else
        m_error = rc;
    try {
        m_thread = std::thread([this] { Run(); });
    } catch (const std::system_error&) {
        // No thread to be had: Flush compresses on the producer's thread.
    }
}

CBz2StreamWriter::~CBz2StreamWriter()
{
    // Without flushing what is pending: a destructor must not allocate.
    if (m_thread.joinable()) {
        {
            std::lock_guard lock(m_mutex);
            m_closing = true;
        }
        m_cv.notify_all();
        m_thread.join();
    }
    if (m_initialised)
        BZ2_bzCompressEnd(&m_strm->strm);
}

void CBz2StreamWriter::Append(const uint8_t* data, size_t n)
{
    while (n > 0) {
        const size_t take = std::min(n, kChunk - m_pending.size());
        m_pending.insert(m_pending.end(), data, data + take);
        data += take;
        n -= take;
        if (m_pending.size() == kChunk)
            Flush();
    }
}

void CBz2StreamWriter::Flush()
{
    if (!m_thread.joinable()) {
        Compress(m_pending, false);
        m_pending.clear();
        return;
    }
    std::vector<uint8_t> next;
    next.reserve(kChunk);
    std::unique_lock lock(m_mutex);
    m_cv.wait(lock, [this] { return m_queue.size() < kMaxQueued; });
    m_queue.push_back(std::move(m_pending));
    m_pending = std::move(next);
    m_cv.notify_all();
}

int CBz2StreamWriter::Finish()
{
    if (m_finished)
        return m_error;
    if (!m_pending.empty())
        Flush();
    if (m_thread.joinable()) {
        {
            std::lock_guard lock(m_mutex);
            m_closing = true;
        }
        m_cv.notify_all();
        m_thread.join();
    } else {
        Compress({}, true);
    }
    m_finished = true;
    return m_error;
}

bool CBz2StreamWriter::Compress(const std::vector<uint8_t>& chunk, bool last)
{
    if (m_error != 0 || !m_initialised)
        return false;
    uint8_t out[1 << 16];
    bz_stream& strm = m_strm->strm;
    strm.next_in = const_cast<char*>(reinterpret_cast<const char*>(chunk.data()));
    strm.avail_in = unsigned(chunk.size());
    const int action = last ? BZ_FINISH : BZ_RUN;
    try {
        for (;;) {
            strm.next_out = reinterpret_cast<char*>(out);
            strm.avail_out = sizeof out;
            const int rc = BZ2_bzCompress(&strm, action);
            m_output.insert(m_output.end(), out, out + (sizeof out - strm.avail_out));
            if (rc < 0) {
                m_error = rc;
                return false;
            }
            if (last ? rc == BZ_STREAM_END : strm.avail_in == 0)
                return true;
        }
    } catch (const std::bad_alloc&) {
        m_error = BZ_MEM_ERROR;
        return false;
    }
}

void CBz2StreamWriter::Run()
{
    for (;;) {
        std::vector<uint8_t> chunk;
        bool last = false;
        {
            std::unique_lock lock(m_mutex);
            m_cv.wait(lock, [this] { return !m_queue.empty() || m_closing; });
            if (m_queue.empty()) {
                last = true;
            } else {
                chunk = std::move(m_queue.front());
                m_queue.pop_front();
            }
            m_cv.notify_all();
        }
        // After a failure the queue is still drained, so the producer never blocks.
        Compress(chunk, last);
        if (last)
            break;
    }
}
