#include "imagetools/base/file_utils.h"

#include "imagetools/base/log.h"
#include "imagetools/base/path_utils.h"
#include "imagetools/base/staged_file.h"
#include "imagetools/base/unique_file.h"

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

const char kWriteTestFileName[] = "velkorabhd_testfile";


// A file descriptor closed when it goes out of scope.
class Fd {
public:
    explicit Fd(int fd = -1) : m_fd(fd) {}
    ~Fd() { Close(); }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int Get() const { return m_fd; }
    bool Valid() const { return m_fd >= 0; }
    int Release()
    {
        const int fd = m_fd;
        m_fd = -1;
        return fd;
    }
    // Closes now and reports whether the close succeeded (a delayed write
    // error shows up here).
    bool Close()
    {
        const int fd = m_fd;
        m_fd = -1;
        return fd < 0 || ::close(fd) == 0;
    }

private:
    int m_fd;
};

int OpenFile(const std::string& path, int flags, mode_t mode = 0)
{
    int fd;
    do {
        fd = ::open(path.c_str(), flags | O_CLOEXEC, mode);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

// Opened without blocking, kept only when it is a regular file, then made
// blocking again for the reads that follow.
int OpenRegularDescriptor(const std::string& path, int accessFlags)
{
    Fd fd(OpenFile(path, accessFlags | O_NONBLOCK | O_NOCTTY));
    if (!fd.Valid())
        return -1;
    struct stat st {};
    if (::fstat(fd.Get(), &st) != 0)
        return -1;
    if (!S_ISREG(st.st_mode)) {
        errno = EINVAL;
        return -1;
    }
    const int flags = ::fcntl(fd.Get(), F_GETFL);
    if (flags < 0 || ::fcntl(fd.Get(), F_SETFL, flags & ~O_NONBLOCK) != 0)
        return -1;
    return fd.Release();
}

bool WriteAll(int fd, const char* data, size_t size)
{
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

// Opens for binary reading and reports the end position, as the size
// readers of the library always have. Only a regular file has one.
bool EndPosition(const std::string& path, uint64_t& size)
{
    UniqueFile file(OpenRegularFile(path, "rb"));
    if (!file)
        return false;
    if (::fseeko(file.get(), 0, SEEK_END) != 0)
        return false;
    const off_t end = ::ftello(file.get());
    if (end < 0)
        return false;
    size = static_cast<uint64_t>(end);
    return true;
}

// "rm" refuses the root and operands that end in "." or ".."; removing a
// tree with the system's own calls must refuse them just the same. A link
// is judged by its own name: only the link is removed.
bool IsRemovableTree(const std::string& folder)
{
    const fs::path lexical(folder);
    const std::string name = lexical.has_filename() ? lexical.filename().string()
                                                    : lexical.parent_path().filename().string();
    return !name.empty() && name != "." && name != "..";
}

}  // namespace

bool RecreateFolder(const std::string& folder, bool deleteOnly)
{
    if (!IsRemovableTree(folder)) {
        PrintErrorLog("Refuse to remove folder %s\n", folder.c_str());
        return false;
    }
    std::error_code ec;
    fs::remove_all(folder, ec);
    if (ec) {
        PrintErrorLog("Remove folder %s failed: %s\n", folder.c_str(), ec.message().c_str());
        return false;
    }
    if (deleteOnly)
        return true;
    fs::create_directory(folder, ec);
    if (ec || !fs::is_directory(folder, ec)) {
        PrintErrorLog("Create folder %s failed\n", folder.c_str());
        return false;
    }
    return true;
}

bool DeleteTempFolder(const std::string& folder)
{
    if (!IsFileExist(folder))
        return true;
    return RecreateFolder(folder, true);
}

bool CreateFolder(const std::string& folder)
{
    if (IsFileExist(folder)) {
        if (IsDirectory(folder))
            return true;
        PrintLog("File %s has exist,don't create the same name folder", folder.c_str());
        return false;
    }
    std::error_code ec;
    fs::create_directories(folder, ec);
    return IsDirectory(folder);
}

void RemoveFile(const std::string& path)
{
    // Unlinking needs no write permission on the file itself, so nothing is
    // chmod-ed (that would follow a symbolic link to its target).
    std::error_code ec;
    const fs::file_status status = fs::symlink_status(path, ec);
    if (ec || !fs::exists(status) || fs::is_directory(status))
        return;
    fs::remove(path, ec);
}

bool IsFileExist(const std::string& path)
{
    std::error_code ec;
    return fs::exists(path, ec);
}

bool IsDirectory(const std::string& path)
{
    std::error_code ec;
    return fs::is_directory(path, ec);
}

bool NoReadWriteAccess(const std::string& path)
{
    return ::faccessat(AT_FDCWD, path.c_str(), R_OK | W_OK, AT_EACCESS) != 0;
}

std::FILE* OpenRegularFile(const std::string& path, const char* mode)
{
    const bool update = std::string(mode).find('+') != std::string::npos;
    Fd fd(OpenRegularDescriptor(path, update ? O_RDWR : O_RDONLY));
    if (!fd.Valid())
        return nullptr;
    std::FILE* file = ::fdopen(fd.Get(), mode);
    if (!file)
        return nullptr;
    fd.Release();
    return file;
}

std::FILE* CreateRegularFile(const std::string& path)
{
    // Opened without blocking, so that a FIFO under the name does not hold
    // the caller before its type is seen.
    Fd fd(OpenFile(path, O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0644));
    if (!fd.Valid())
        return nullptr;
    struct stat info {};
    if (::fstat(fd.Get(), &info) != 0)
        return nullptr;
    if (!S_ISREG(info.st_mode)) {
        errno = EINVAL;
        return nullptr;
    }
    if (::ftruncate(fd.Get(), 0) != 0)
        return nullptr;
    const int flags = ::fcntl(fd.Get(), F_GETFL);
    if (flags < 0 || ::fcntl(fd.Get(), F_SETFL, flags & ~O_NONBLOCK) != 0)
        return nullptr;
    std::FILE* file = ::fdopen(fd.Get(), "w");
    if (!file)
        return nullptr;
    fd.Release();
    return file;
}

bool IsReadableRegularFile(const std::string& path)
{
    UniqueFile file(OpenRegularFile(path, "rb"));
    return file != nullptr;
}

bool CheckWritePermission(const std::string& path, bool isFolder)
{
    // No path names nothing to test: true, and nothing is touched (a folder
    // probe would otherwise land in "/").
    if (path.empty())
        return true;
    // Test files are created exclusively and never through a symbolic link,
    // so a planted link cannot make this truncate some other file.
    const int createFlags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW;
    if (isFolder) {
        const std::string testFile = path + "/" + kWriteTestFileName;
        Fd fd(OpenFile(testFile, createFlags, 0600));
        if (fd.Valid()) {
            fd.Close();
            ::unlink(testFile.c_str());
            return true;
        }
        // A test file left behind earlier: the folder is writable when it
        // can be deleted.
        if (errno == EEXIST)
            return ::unlink(testFile.c_str()) == 0;
        return false;
    }

    Fd created(OpenFile(path, createFlags, 0666));
    if (created.Valid()) {
        created.Close();
        ::unlink(path.c_str());
        return true;
    }
    if (errno != EEXIST)
        return false;
    // An existing file: opening it for appending changes nothing.
    Fd existing(OpenFile(path, O_WRONLY | O_APPEND));
    return existing.Valid();
}

uint64_t GetFileSizeByStat(const std::string& path)
{
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        PrintErrorLog("Get file size failed: %s.\n", path.c_str());
        return 0;
    }
    return static_cast<uint64_t>(st.st_size);
}

bool QueryFileSize(const std::string& path, uint64_t& size)
{
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        const int error = errno;
        PrintErrorLog("Get file size failed: %s. error:  %s with errno: %d\n", path.c_str(),
                      std::generic_category().message(error).c_str(), error);
        return false;
    }
    size = static_cast<uint64_t>(st.st_size);
    return true;
}

bool ReadFileSize(const std::string& path, uint32_t& size)
{
    uint64_t end = 0;
    if (!EndPosition(path, end)) {
        PrintErrorLog("Open file %s failed when get file size.", path.c_str());
        return false;
    }
    size = static_cast<uint32_t>(end);
    return true;
}

uint32_t GetFileLength(const std::string& path)
{
    uint32_t size = 0;
    return ReadFileSize(path, size) ? size : 0;
}

bool HasRoomFor(const std::string& path, uint64_t bytes)
{
    const size_t slash = path.rfind('/');
    const std::string probe = IsDirectory(path)          ? path
                              : slash == std::string::npos ? std::string(".")
                              : slash == 0                 ? std::string("/")
                                                           : path.substr(0, slash);
    struct statvfs vfs {};
    if (::statvfs(probe.c_str(), &vfs) != 0)
        return true;
    return bytes <= static_cast<uint64_t>(vfs.f_bavail) * vfs.f_frsize;
}

bool CopyFileContent(const std::string& source, const std::string& destination)
{
    if (source == destination)
        return true;
    PrintLog("pSourceFile:%s\n", source.c_str());
    PrintLog("pDstFile:%s\n", destination.c_str());

    Fd in(OpenRegularDescriptor(source, O_RDONLY));
    if (!in.Valid()) {
        PrintErrorLog("Error: Fail to open the source file. %s\n", source.c_str());
        return false;
    }

    // A destination the user may not write stays as it is, as it would if
    // it were opened for writing in place.
    struct stat destinationStat {};
    const bool replacing = ::stat(destination.c_str(), &destinationStat) == 0;
    if (replacing && (S_ISDIR(destinationStat.st_mode) || ::faccessat(AT_FDCWD, destination.c_str(), W_OK, AT_EACCESS) != 0)) {
        PrintErrorLog("Error: Fail to creat  file. %s\n", destination.c_str());
        return false;
    }

    // Written beside the destination and renamed into place, so a failed
    // copy never leaves a half-written file under the destination's name.
    CStagedFile out;
    if (!out.Open(destination)) {
        PrintErrorLog("Error: Fail to creat  file. %s\n", destination.c_str());
        return false;
    }
    if (replacing)
        out.SetFinalMode(destinationStat.st_mode & 07777);

    std::vector<char> buffer(1 << 20);
    for (;;) {
        const ssize_t n = ::read(in.Get(), buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            PrintErrorLog("Error: Fail to read the source file. %s\n", source.c_str());
            return false;
        }
        if (n == 0)
            break;
        if (!WriteAll(out.Descriptor(), buffer.data(), static_cast<size_t>(n))) {
            PrintErrorLog("Error: Fail to write file. %s\n", destination.c_str());
            return false;
        }
    }
    if (!out.Close()) {
        PrintErrorLog("Error: Fail to write file. %s\n", destination.c_str());
        return false;
    }
    if (!out.Commit()) {
        PrintErrorLog("Error: Fail to creat  file. %s\n", destination.c_str());
        return false;
    }
    return true;
}

bool CopyBinaryFile(const std::string& source, const std::string& destination)
{
    return CopyFileContent(source, destination);
}

bool CopyFileToFolder(const std::string& source, const std::string& folder)
{
    if (!IsFileExist(folder))
        CreateFolder(folder);
    std::string name = source;
    StripFolder(name);
    return CopyFileContent(source, folder + "/" + name);
}

void PrintErrnoText(const char* text, int errorNumber)
{
    PrintErrorLog("%s:%s", text ? text : "", std::generic_category().message(errorNumber).c_str());
}
