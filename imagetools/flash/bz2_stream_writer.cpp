#include "imagetools/flash/bz2_stream_writer.h"

#include <bzlib.h>

#include <algorithm>
#include <cstring>

namespace {
constexpr size_t kChunk = size_t(1) << 18;
constexpr size_t kMaxQueued = 4;  // bounds the memory a fast producer can pile up
}  // namespace

CBz2StreamWriter::CBz2StreamWriter() : m_thread([this] { Run(); })
{
    m_pending.reserve(kChunk);
}

CBz2StreamWriter::~CBz2StreamWriter()
{
    Finish();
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
    std::unique_lock lock(m_mutex);
    m_cv.wait(lock, [this] { return m_queue.size() < kMaxQueued; });
    m_queue.push_back(std::move(m_pending));
    m_pending = std::vector<uint8_t>();
    m_pending.reserve(kChunk);
    m_cv.notify_all();
}

int CBz2StreamWriter::Finish()
{
    if (m_thread.joinable()) {
        if (!m_pending.empty())
            Flush();
        {
            std::lock_guard lock(m_mutex);
            m_closing = true;
        }
        m_cv.notify_all();
        m_thread.join();
    }
    return m_error;
}

void CBz2StreamWriter::Run()
{
    bz_stream strm;
    std::memset(&strm, 0, sizeof strm);
    int rc = BZ2_bzCompressInit(&strm, 9, 0, 0);
    bool ok = rc == BZ_OK;
    if (!ok)
        m_error = rc;
    uint8_t out[1 << 16];
    auto drain = [&](int action) {
        for (;;) {
            strm.next_out = reinterpret_cast<char*>(out);
            strm.avail_out = sizeof out;
            rc = BZ2_bzCompress(&strm, action);
            m_output.insert(m_output.end(), out, out + (sizeof out - strm.avail_out));
            if (rc < 0) {
                m_error = rc;
                return false;
            }
            if (action == BZ_RUN ? strm.avail_in == 0 : rc == BZ_STREAM_END)
                return true;
        }
    };
    for (;;) {
        std::vector<uint8_t> chunk;
        {
            std::unique_lock lock(m_mutex);
            m_cv.wait(lock, [this] { return !m_queue.empty() || m_closing; });
            if (m_queue.empty())
                break;
            chunk = std::move(m_queue.front());
            m_queue.pop_front();
            m_cv.notify_all();
        }
        if (!ok)
            continue;  // keep consuming so the producer never blocks
        strm.next_in = reinterpret_cast<char*>(chunk.data());
        strm.avail_in = unsigned(chunk.size());
        ok = drain(BZ_RUN);
    }
    if (ok)
        drain(BZ_FINISH);
    BZ2_bzCompressEnd(&strm);
}
