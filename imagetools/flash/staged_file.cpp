/*
 * Keeps a stream and its temporary path as a pair: Open sets both, Write fills the stream, and
 * Commit or Discard clears both, so the destructor finds nothing to undo after either. The
 * temporary name is the target plus a suffix, which keeps both in one directory for the rename.
 */
#include "imagetools/flash/staged_file.h"

#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <string>
#include <unistd.h>

namespace {
std::atomic<unsigned> g_tempCounter{0};
}

CStagedFile::~CStagedFile()
{
    Discard();
}

bool CStagedFile::Open(const std::string& target)
{
    Discard();
    m_target = target;
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string temp = target + ".tmp." + std::to_string(getpid()) + "." +
                           std::to_string(g_tempCounter.fetch_add(1));
        // O_EXCL makes the open fail on an existing name instead of truncating that file; the
        // counter gives the next attempt a new name.
        const int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0) {
            if (errno == EEXIST)
                continue;
            return false;
        }
        m_file = fdopen(fd, "wb");
        if (!m_file) {
            close(fd);
            unlink(temp.c_str());
            return false;
        }
        m_tempPath = std::move(temp);
        return true;
    }
    return false;
}

bool CStagedFile::Write(const void* data, size_t size)
{
    return m_file && (size == 0 || std::fwrite(data, 1, size, m_file) == size);
}

bool CStagedFile::Commit()
{
    if (!m_file)
        return false;
    const bool flushed = std::fflush(m_file) == 0 && !std::ferror(m_file);
    // Runs even after a failed flush, since the stream must be released either way, and can itself
    // report a write error.
    const bool closed = std::fclose(m_file) == 0;
    m_file = nullptr;
    if (!flushed || !closed || std::rename(m_tempPath.c_str(), m_target.c_str()) != 0) {
        unlink(m_tempPath.c_str());
        m_tempPath.clear();
        return false;
    }
    m_tempPath.clear();
    return true;
}

void CStagedFile::Discard()
{
    if (m_file) {
        std::fclose(m_file);
        m_file = nullptr;
    }
    if (!m_tempPath.empty()) {
        unlink(m_tempPath.c_str());
        m_tempPath.clear();
    }
}
