#include "imagetools/imgprep/work_folder.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "imagetools/base/file_utils.h"
#include "imagetools/base/log.h"

namespace {

constexpr const char* kLockName = "/.work.lock";
// Private folders per process; more engines than this in one process is a
// programming error, not a situation to serve.
constexpr int kMaxPrivateFolders = 64;

}  // namespace

CRunWorkFolder::~CRunWorkFolder()
{
    Release();
}

bool CRunWorkFolder::TryLock(const std::string& folder)
{
    const std::string lockPath = folder + kLockName;
    const int fd = open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        return false;
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        close(fd);
        return false;
    }
    m_lockFd = fd;
    m_path = folder;
    return true;
}

bool CRunWorkFolder::Claim(const std::string& programFolder)
{
    Release();
    if (TryLock(programFolder)) {
        m_private = false;
        return true;
    }
    for (int n = 0; n < kMaxPrivateFolders; ++n) {
        const std::string folder = programFolder + "/run-" + std::to_string(getpid()) + "-" + std::to_string(n);
        // Owner-only: the folder may come to hold BLF copies with keys.
        if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
            break;
        struct stat st {};
        if (lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != geteuid())
            continue;
        if (TryLock(folder)) {
            m_private = true;
            return true;
        }
    }
    PrintErrorLog("No work folder could be claimed in %s\n", programFolder.c_str());
    return false;
}

void CRunWorkFolder::Release()
{
    if (m_lockFd < 0)
        return;
    // A private folder goes while its lock is still held, so no other run
    // can claim it half removed.
    if (m_private)
        RecreateFolder(m_path, true);
    close(m_lockFd);
    m_lockFd = -1;
    m_path.clear();
    m_private = false;
}
