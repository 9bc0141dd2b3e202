/*
 * Stages output in a hidden temporary file and swaps it over the target in one rename. Open makes
 * the temporary file, Write appends to it, and Commit sets the mode, syncs, closes and renames. A
 * failed write is remembered in m_failed, so Commit then refuses and discards. The destructor
 * discards too, which does nothing after a successful Commit.
 */
#include "tools/keysmith/key_output.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <vector>

CKeyOutputFile::~CKeyOutputFile()
{
    Discard();
}

bool CKeyOutputFile::Open(const std::string& target)
{
    Discard();
    struct stat st {};
    if (target.empty() || target.back() == '/' || (stat(target.c_str(), &st) == 0 && S_ISDIR(st.st_mode)))
        return false;
    // A file already there is replaced only when the caller could write it
    // in place; a link under the name is replaced, not followed.
    if (lstat(target.c_str(), &st) == 0 && !S_ISLNK(st.st_mode) &&
        faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) != 0)
        return false;
    const size_t slash = target.rfind('/');
    const std::string folder = slash == std::string::npos ? std::string(".") : target.substr(0, slash + 1);
    const std::string name = slash == std::string::npos ? target : target.substr(slash + 1);
    // The temporary file shares the target's folder, so the rename stays on one file system:
    // "out/key.blf" gives "out/.key.blf.XXXXXX", and "key.blf" gives "./.key.blf.XXXXXX".
    std::string pattern = folder + (slash == std::string::npos ? "/." : ".") + name + ".XXXXXX";
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    // mkstemp creates the file exclusively with mode 0600.
    const int fd = mkstemp(buffer.data());
    if (fd < 0)
        return false;
    m_fd = fd;
    m_tempPath = buffer.data();
    m_target = target;
    m_failed = false;
    return true;
}

bool CKeyOutputFile::Write(const void* data, size_t size)
{
    const auto* bytes = static_cast<const char*>(data);
    while (m_fd >= 0 && !m_failed && size > 0) {
        const ssize_t n = write(m_fd, bytes, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            m_failed = true;
            break;
        }
        // A short write is legal, so the loop goes on with the rest.
        bytes += n;
        size -= static_cast<size_t>(n);
    }
    return m_fd >= 0 && !m_failed;
}

bool CKeyOutputFile::Commit(mode_t mode)
{
    if (m_fd < 0 || m_failed) {
        Discard();
        return false;
    }
    if (mode != 0600) {
        // The umask can be read only by setting it, so it is put back at once; 0666 under umask
        // 022 becomes 0644.
        const mode_t mask = umask(0);
        umask(mask);
        mode &= ~mask;
    }
    const bool ok = fchmod(m_fd, mode) == 0 && fsync(m_fd) == 0;
    const bool closed = close(m_fd) == 0;
    // Cleared even when close failed, so Discard cannot close the descriptor twice.
    m_fd = -1;
    if (!ok || !closed || rename(m_tempPath.c_str(), m_target.c_str()) != 0) {
        Discard();
        return false;
    }
    m_tempPath.clear();
    return true;
}

void CKeyOutputFile::Discard()
{
    if (m_fd >= 0)
        close(m_fd);
    m_fd = -1;
    if (!m_tempPath.empty())
        unlink(m_tempPath.c_str());
    m_tempPath.clear();
}
