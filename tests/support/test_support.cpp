/*
 * Gives tests their surroundings: scoped objects that set a folder up and undo it in their
 * destructors, whole-file helpers, and ways to run work in another process. Run starts a program
 * and talks to it over three pipes. PeakMemoryGrowth, RunInChild and, for root, RunUnprivileged
 * fork the test process instead, so changed user ids, memory use or a crash stay in the child.
 * What comes back is an exit status, with resource usage or one piped number where needed.
 */
#include "support/test_support.h"

#include "imagetools/base/program_folder.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <stdexcept>

extern char** environ;

namespace it {

TempDir::TempDir()
{
    std::string tmpl = (std::filesystem::temp_directory_path() / "ittest-XXXXXX").string();
    if (!mkdtemp(tmpl.data()))
        throw std::runtime_error("mkdtemp failed");
    // mkdtemp has replaced the X characters inside tmpl, so the real name is known only now.
    m_path = tmpl;
}

TempDir::~TempDir()
{
    // With an error code a failed removal is dropped instead of thrown; an exception leaving a
    // destructor would end the test program.
    std::error_code ec;
    std::filesystem::remove_all(m_path, ec);
}

ScopedProgramFolder::ScopedProgramFolder(const std::string& folder)
{
    SetProgramFolderProvider([folder] { return folder; });
}

ScopedProgramFolder::~ScopedProgramFolder()
{
    // Sets an empty provider rather than the one before, so an inner scope that ends also ends the
    // outer one's effect.
    SetProgramFolderProvider({});
}

// m_saved is filled before the body changes the directory. The working directory belongs to the
// whole process, so other threads see the change too.
ScopedCwd::ScopedCwd(const std::string& folder) : m_saved(std::filesystem::current_path().string())
{
    std::filesystem::current_path(folder);
}

ScopedCwd::~ScopedCwd()
{
    std::error_code ec;
    std::filesystem::current_path(m_saved, ec);
}

std::vector<uint8_t> ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw std::runtime_error("cannot open " + path);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string ReadText(const std::string& path)
{
    auto bytes = ReadFile(path);
    return {bytes.begin(), bytes.end()};
}

void WriteFile(const std::string& path, const std::vector<uint8_t>& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out)
        throw std::runtime_error("cannot create " + path);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

void WriteText(const std::string& path, const std::string& text)
{
    WriteFile(path, std::vector<uint8_t>(text.begin(), text.end()));
}

std::vector<uint8_t> RandomBytes(size_t count, uint32_t seed)
{
    std::mt19937 gen(seed);
    std::vector<uint8_t> out(count);
    // The standard fixes the sequence of mt19937, so the same seed and count give the same bytes
    // on each run.
    for (auto& b : out)
        b = static_cast<uint8_t>(gen());
    return out;
}

std::map<std::string, std::vector<uint8_t>> FilesBelow(const std::string& folder)
{
    std::map<std::string, std::vector<uint8_t>> files;
    for (const auto& item : std::filesystem::recursive_directory_iterator(folder))
        if (item.is_regular_file())
            files[item.path().string()] = ReadFile(item.path().string());
    return files;
}

RunResult Run(const std::vector<std::string>& argv, const std::string& input)
{
    RunResult result;
    int inPipe[2], outPipe[2], errPipe[2];
    // Close-on-exec keeps these descriptors out of the program; the copies made by dup2 on 0, 1
    // and 2 lose the flag and stay. A program that inherited the write end of its own input would
    // never see it end.
    if (pipe2(inPipe, O_CLOEXEC) || pipe2(outPipe, O_CLOEXEC) || pipe2(errPipe, O_CLOEXEC))
        throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, inPipe[0], 0);
    posix_spawn_file_actions_adddup2(&actions, outPipe[1], 1);
    posix_spawn_file_actions_adddup2(&actions, errPipe[1], 2);
    std::vector<char*> args;
    for (const auto& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = -1;
    const int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent must drop the child's ends: while it held a write end itself, reading that pipe
    // would never reach end of file.
    close(inPipe[0]);
    close(outPipe[1]);
    close(errPipe[1]);
    // posix_spawnp returns the error number itself, hence strerror(rc) and not errno.
    if (rc != 0) {
        close(inPipe[1]);
        close(outPipe[0]);
        close(errPipe[0]);
        result.err = std::string("spawn failed: ") + std::strerror(rc);
        return result;
    }
    size_t written = 0;
    if (input.empty()) {
        close(inPipe[1]);
        inPipe[1] = -1;
    }
    // A blocking write of a large input could stall while the program itself waits for its output
    // to be read. Now a write takes what fits: 100000 bytes may go as 65536 and then 34464.
    if (inPipe[1] >= 0)
        fcntl(inPipe[1], F_SETFL, O_NONBLOCK);
    bool outOpen = true, errOpen = true;
    char buf[65536];
    while (outOpen || errOpen || inPipe[1] >= 0) {
        pollfd fds[3];
        int n = 0;
        // Positions shift as pipes close, so they are worked out each round, with -1 for a pipe
        // not polled: once stdout has ended, stderr is at 0.
        int outIdx = -1, errIdx = -1, inIdx = -1;
        if (outOpen) { outIdx = n; fds[n++] = {outPipe[0], POLLIN, 0}; }
        if (errOpen) { errIdx = n; fds[n++] = {errPipe[0], POLLIN, 0}; }
        if (inPipe[1] >= 0) { inIdx = n; fds[n++] = {inPipe[1], POLLOUT, 0}; }
        if (poll(fds, n, -1) < 0)
            break;
        // Tests for any event, because the end of a pipe can arrive as POLLHUP without POLLIN;
        // read then returns 0 and the stream counts as closed.
        if (outIdx >= 0 && fds[outIdx].revents) {
            ssize_t r = read(outPipe[0], buf, sizeof buf);
            if (r > 0) result.out.append(buf, static_cast<size_t>(r)); else outOpen = false;
        }
        if (errIdx >= 0 && fds[errIdx].revents) {
            ssize_t r = read(errPipe[0], buf, sizeof buf);
            if (r > 0) result.err.append(buf, static_cast<size_t>(r)); else errOpen = false;
        }
        if (inIdx >= 0 && fds[inIdx].revents) {
            ssize_t w = write(inPipe[1], input.data() + written, input.size() - written);
            if (w > 0) written += static_cast<size_t>(w);
            if (w <= 0 || written == input.size()) { close(inPipe[1]); inPipe[1] = -1; }
        }
    }
    close(outPipe[0]);
    close(errPipe[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    // A program ended by a signal has no exit code and gives -1.
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

bool RunUnprivileged(const std::string& folder, const std::function<bool()>& check)
{
    // Without root the check runs in this process and its side effects stay; as root it runs in a
    // child and only its result comes back.
    if (::geteuid() != 0)
        return check();
    constexpr uid_t kNobody = 65534;
    std::error_code ec;
    ::chown(folder.c_str(), kNobody, kNobody);
    // lchown changes a symbolic link itself, so a link's target outside the folder keeps its
    // owner.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder, ec))
        ::lchown(entry.path().c_str(), kNobody, kNobody);
    // Text still buffered at the fork would be printed twice, once by each process.
    std::fflush(stdout);
    const pid_t pid = ::fork();
    if (pid < 0)
        return false;
    if (pid == 0) {
        // The user id goes last, because changing the groups needs root. The first failure stops
        // the chain, and the check is then not run.
        const bool dropped = ::setgroups(0, nullptr) == 0 && ::setgid(kNobody) == 0 && ::setuid(kNobody) == 0;
        const bool ok = dropped && check();
        std::fflush(stdout);
        ::_exit(ok ? 0 : 1);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    // Give the folder back so that the test's own clean-up can remove it.
    ::chown(folder.c_str(), 0, 0);
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder, ec))
        ::lchown(entry.path().c_str(), 0, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

namespace {
// A "VmRSS:"/"VmHWM:" line of /proc/self/status in bytes; -1 when absent.
int64_t StatusBytes(const char* field)
{
    std::ifstream status("/proc/self/status");
    std::string line;
    const size_t n = std::strlen(field);
    // The kernel writes these values in kB, and strtoll stops at the unit: "VmRSS: 2048 kB" gives
    // 2048 * 1024 = 2097152.
    while (std::getline(status, line))
        if (line.compare(0, n, field) == 0)
            return std::strtoll(line.c_str() + n, nullptr, 10) * 1024;
    return -1;
}
}  // namespace

// Growth is the peak minus the resident size just before the work: 50 MiB before and 80 MiB at the
// peak give 30 MiB. An exception from the work gives -1.
int64_t PeakMemoryGrowth(const std::function<void()>& work)
{
    int fds[2];
    if (::pipe(fds) != 0)
        return -1;
    std::fflush(stdout);
    const pid_t pid = ::fork();
    if (pid < 0)
        return -1;
    if (pid == 0) {
        ::close(fds[0]);
        int64_t growth = -1;
        // Writing 5 resets the peak resident size to the current one.
        std::ofstream("/proc/self/clear_refs") << "5";
        const int64_t base = StatusBytes("VmRSS:");
        try {
            work();
            const int64_t peak = StatusBytes("VmHWM:");
            if (base >= 0 && peak >= 0)
                growth = peak - base;
        } catch (...) {
        }
        std::fflush(stdout);
        const bool sent = ::write(fds[1], &growth, sizeof growth) == static_cast<ssize_t>(sizeof growth);
        ::_exit(sent ? 0 : 1);
    }
    ::close(fds[1]);
    int64_t growth = -1;
    // The parent's write end is closed, so a child that dies before it writes makes this read
    // return 0 instead of waiting for ever.
    if (::read(fds[0], &growth, sizeof growth) != static_cast<ssize_t>(sizeof growth))
        growth = -1;
    ::close(fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? growth : -1;
}

ChildResult RunInChild(const std::function<bool()>& check, unsigned timeLimitSeconds)
{
    std::fflush(stdout);
    std::fflush(stderr);
    ChildResult result;
    const pid_t pid = ::fork();
    if (pid < 0)
        return result;
    // The alarm's default action kills the child, which the parent reports as timedOut; a limit of
    // 0 sets no alarm.
    if (pid == 0) {
        ::alarm(timeLimitSeconds);
        const bool ok = check();
        std::fflush(stdout);
        ::_exit(ok ? 0 : 1);
    }
    int status = 0;
    struct rusage usage {};
    // wait4 gives the usage of this one child, not a total over earlier ones. A signal can
    // interrupt the wait, so it is repeated on EINTR.
    while (::wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) {
    }
    result.passed = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    result.timedOut = WIFSIGNALED(status) && WTERMSIG(status) == SIGALRM;
    result.peakKiB = static_cast<uint64_t>(usage.ru_maxrss);
    return result;
}

bool RequireProgram(const std::string& name)
{
    if (HaveProgram(name))
        return true;
    // Marks the test as failed but does not leave it, so the caller must return on false.
    ADD_FAILURE() << name << " is not on PATH; scripts/install-deps.sh installs it";
    return false;
}

bool HaveProgram(const std::string& name)
{
    const char* path = std::getenv("PATH");
    std::string p = path ? path : "/usr/bin:/bin";
    size_t start = 0;
    // The last entry has no colon after it, so its end is the string's size. For "/usr/bin:/bin"
    // start goes 0, 9, 14, and 14 is past the size of 13.
    while (start <= p.size()) {
        size_t end = p.find(':', start);
        if (end == std::string::npos) end = p.size();
        std::string candidate = p.substr(start, end - start) + "/" + name;
        if (access(candidate.c_str(), X_OK) == 0)
            return true;
        start = end + 1;
    }
    return false;
}

}  // namespace it
