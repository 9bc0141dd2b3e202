#include "imagetools/base/staged_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <string>

namespace {
std::atomic<unsigned> g_tempCounter{0};
}

CStagedFile::~CStagedFile()
{
    Discard();
}

bool CStagedFile::Open(const std::string& target, mode_t createMode)
{
    Discard();
    m_target = target;
    m_setMode = false;
    m_closeFailed = false;
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string temp = target + ".tmp." + std::to_string(getpid()) + "." +
                           std::to_string(g_tempCounter.fetch_add(1));
        int fd;
        do {
            fd = open(temp.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, createMode);
        } while (fd < 0 && errno == EINTR);
        if (fd < 0) {
            if (errno == EEXIST)
                continue;
            return false;
        }
        m_file = fdopen(fd, "wb+");
        if (!m_file) {
            const int err = errno;
            close(fd);
            unlink(temp.c_str());
            errno = err;
            return false;
        }
        m_tempPath = std::move(temp);
        return true;
    }
    errno = EEXIST;
    return false;
}

bool CStagedFile::Write(const void* data, size_t size)
{
    return m_file && (size == 0 || std::fwrite(data, 1, size, m_file) == size);
}

void CStagedFile::SetFinalMode(mode_t mode)
{
    m_setMode = true;
    m_finalMode = mode;
}

bool CStagedFile::Close()
{
    if (!m_file)
        return !m_tempPath.empty() && !m_closeFailed;
    bool ok = std::fflush(m_file) == 0 && !std::ferror(m_file);
    int err = errno;
    if (m_setMode) {
        const int saved = errno;
        fchmod(fileno(m_file), m_finalMode);
        errno = saved;
    }
    if (std::fclose(m_file) != 0) {
        if (ok)
            err = errno;
        ok = false;
    }
    m_file = nullptr;
    m_closeFailed = !ok;
    if (!ok)
        errno = err ? err : EIO;
    return ok;
}

bool CStagedFile::Commit()
{
    if (m_tempPath.empty())
        return false;
    bool ok = Close();
    if (ok && std::rename(m_tempPath.c_str(), m_target.c_str()) != 0)
        ok = false;
    if (!ok) {
        const int err = errno;
        unlink(m_tempPath.c_str());
        errno = err;
    }
    m_tempPath.clear();
    m_closeFailed = false;
    return ok;
}

void CStagedFile::Discard()
{
    if (m_file) {
        std::fclose(m_file);
        m_file = nullptr;
    }
    if (!m_tempPath.empty()) {
        const int err = errno;
        unlink(m_tempPath.c_str());
        m_tempPath.clear();
        errno = err;
    }
    m_closeFailed = false;
}
