#include "imagetools/base/staged_file.h"

#include "imagetools/base/file_utils.h"
#include "imagetools/base/unique_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <string>

namespace {
std::atomic<unsigned> g_tempCounter{0};
}

CStagedFile::~CStagedFile()
{
    Discard();
}

namespace {

// The temporary name: the target's name cut so that the name with its
// suffix stays within the file system's limit for one name.
std::string TempName(const std::string& target, const std::string& suffix)
{
    const size_t slash = target.rfind('/');
    const size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
    const size_t nameLength = target.size() - nameStart;
    const size_t room = NAME_MAX > suffix.size() ? NAME_MAX - suffix.size() : 0;
    return target.substr(0, nameStart + std::min(nameLength, room)) + suffix;
}

}  // namespace

bool CStagedFile::OpenAppending(const std::string& target, mode_t createMode)
{
    if (!Open(target, createMode))
        return false;
    UniqueFile in(OpenRegularFile(target, "rb"));
    if (!in) {
        if (errno == ENOENT)
            return true;
        Discard();
        return false;
    }
    char buffer[65536];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, in.get())) > 0) {
        if (!Write(buffer, n)) {
            Discard();
            return false;
        }
    }
    if (std::ferror(in.get())) {
        Discard();
        return false;
    }
    return true;
}

bool CStagedFile::Open(const std::string& target, mode_t createMode)
{
    Discard();
    m_target = target;
    m_setMode = false;
    m_replacing = false;
    m_closeFailed = false;

    // A file already under the target's name is replaced only when the
    // caller could write it in place, and it keeps its mode. A link under
    // the name is replaced by the new file and tells nothing: what it points
    // at is never looked at.
    m_createMode = createMode;
    struct stat existing {};
    if (::lstat(target.c_str(), &existing) == 0 && !S_ISLNK(existing.st_mode)) {
        if (S_ISDIR(existing.st_mode)) {
            errno = EISDIR;
            return false;
        }
        if (::faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) != 0)
            return false;
        m_replacing = true;
        m_replacedMode = existing.st_mode & 07777;
    }

    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string temp = TempName(target, ".tmp." + std::to_string(getpid()) + "." +
                                                std::to_string(g_tempCounter.fetch_add(1)));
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

mode_t CStagedFile::FinalMode() const
{
    const mode_t asked = m_setMode ? m_finalMode : m_createMode;
    if (!m_replacing)
        return m_finalMode;
    // A file the caller makes owner-only (it may hold secrets) stays so,
    // whatever the file it replaces let others do.
    return (asked & 077) == 0 ? (m_replacedMode & ~mode_t(077)) : m_replacedMode;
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
    // On disk before the rename, so that a crash after it never leaves an
    // empty file where the old one was.
    bool ok = std::fflush(m_file) == 0 && !std::ferror(m_file) && (m_deferSync || fsync(fileno(m_file)) == 0);
    int err = errno;
    if (m_replacing || m_setMode) {
        const int saved = errno;
        fchmod(fileno(m_file), FinalMode());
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

bool CStagedFile::SyncFolder(const std::string& folder)
{
    const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool ok = syncfs(fd) == 0;
    close(fd);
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
