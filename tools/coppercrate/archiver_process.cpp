/*
 * Runs a program through POSIX calls and hands its combined output to the caller. Spawn passes the
 * pid and the pipe's read end to a PosixChild, which owns both from then on. The caller repeats
 * WaitFor, which polls the pipe and a pidfd together, until it reports Exited. From then on
 * m_reaped keeps the pid from being signalled or waited for again, as the system may give it to
 * another process.
 */
#include "tools/coppercrate/archiver_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

extern char** environ;

namespace {

class PosixChild final : public ArchiverChild {
public:
    PosixChild(pid_t pid, int readFd) : m_pid(pid), m_readFd(readFd)
    {
        // The program's end wakes the wait as its output does; without a
        // pidfd (an old kernel) the end is looked for between short waits.
        m_pidFd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    }

    ~PosixChild() override
    {
        // Never left running nor as a zombie, whichever way the runner ended.
        if (!m_reaped) {
            ::kill(m_pid, SIGKILL);
            int status = 0;
            // A signal can interrupt the wait, so it is repeated until the child is collected.
            while (::waitpid(m_pid, &status, 0) < 0 && errno == EINTR) {
            }
        }
        CloseFd(m_readFd);
        CloseFd(m_pidFd);
    }

    Wait WaitFor(uint64_t ms, std::string& out) override
    {
        if (m_reaped)
            return Wait::Exited;
        pollfd fds[2];
        nfds_t count = 0;
        if (m_readFd >= 0)
            fds[count++] = {m_readFd, POLLIN, 0};
        const bool watchEnd = m_pidFd >= 0;
        if (watchEnd)
            fds[count++] = {m_pidFd, POLLIN, 0};
        // The cap keeps a large wait within poll's int: a silent wait of 3,000,000 ms returns
        // Quiet after at most 60,000, so callers must loop.
        int timeout = static_cast<int>(std::min<uint64_t>(ms, 60'000));
        if (!watchEnd)
            timeout = std::min(timeout, 50);
        const int ready = ::poll(count > 0 ? fds : nullptr, count, timeout);
        if (ready < 0 && errno != EINTR)
            return Reaped(out) ? Wait::Exited : Wait::Quiet;
        // Slot 0 is the pipe only while m_readFd is open; after that the pidfd moves into it. A
        // hang-up also leads to a read, which is how end of file is noticed.
        if (ready > 0 && m_readFd >= 0 && (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
            if (ReadOnce(out))
                return Wait::Output;
        }
        if (Reaped(out))
            return Wait::Exited;
        return ready > 0 && m_readFd < 0 ? Wait::Output : Wait::Quiet;
    }

    void Signal(int signalNumber) override
    {
        if (!m_reaped)
            ::kill(m_pid, signalNumber);
    }

    int ExitCode() const override { return m_exitCode; }

private:
    static void CloseFd(int& fd)
    {
        if (fd >= 0)
            ::close(fd);
        fd = -1;
    }

    // One read; false when the pipe had nothing after all.
    bool ReadOnce(std::string& out)
    {
        char buffer[65536];
        const ssize_t n = ::read(m_readFd, buffer, sizeof buffer);
        if (n > 0) {
            out.append(buffer, static_cast<size_t>(n));
            return true;
        }
        // End of file and hard errors close the pipe yet count as output; later polls leave it out
        // instead of waking at once on the hang-up.
        if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
            CloseFd(m_readFd);
            return true;
        }
        return false;
    }

    // Reaps the program when it has ended, then takes what is left in the
    // pipe without waiting for a writer it may have left behind.
    bool Reaped(std::string& out)
    {
        int status = 0;
        const pid_t done = ::waitpid(m_pid, &status, WNOHANG);
        if (done != m_pid)
            return false;
        m_reaped = true;
        // Exit status 2 gives 2, while an end by SIGKILL gives -1.
        m_exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        if (m_readFd >= 0) {
            ::fcntl(m_readFd, F_SETFL, ::fcntl(m_readFd, F_GETFL) | O_NONBLOCK);
            // Buffered bytes are taken until end of file or EAGAIN; either one closes the pipe and
            // so ends the loop.
            while (m_readFd >= 0) {
                char buffer[65536];
                const ssize_t n = ::read(m_readFd, buffer, sizeof buffer);
                if (n > 0)
                    out.append(buffer, static_cast<size_t>(n));
                else if (n < 0 && errno == EINTR)
                    continue;
                else
                    CloseFd(m_readFd);
            }
        }
        return true;
    }

    pid_t m_pid;
    int m_readFd;
    int m_pidFd = -1;
    bool m_reaped = false;
    int m_exitCode = -1;
};

class PosixProcesses final : public ArchiverProcesses {
public:
    Start Spawn(const std::vector<std::string>& argv, std::unique_ptr<ArchiverChild>& child) override
    {
        int fds[2];
        // Close-on-exec keeps the pipe's own descriptors out of the child; the dup2 copies on 1
        // and 2 do not carry the flag.
        if (::pipe2(fds, O_CLOEXEC) != 0)
            return Start::PipeFailed;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
        posix_spawn_file_actions_adddup2(&actions, fds[1], 2);
        std::vector<char*> args;
        for (const std::string& arg : argv)
            args.push_back(const_cast<char*>(arg.c_str()));
        args.push_back(nullptr);
        pid_t pid = 0;
        const int failed = ::posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
        // The parent's write end is closed whether or not the spawn worked: while it stayed open,
        // the read end would never report end of file.
        posix_spawn_file_actions_destroy(&actions);
        ::close(fds[1]);
        if (failed != 0) {
            ::close(fds[0]);
            return Start::SpawnFailed;
        }
        child = std::make_unique<PosixChild>(pid, fds[0]);
        return Start::Started;
    }

    bool IsProgram(const std::string& path) override
    {
        struct stat st {};
        // Directories often carry the execute bit too, so access alone would not do.
        return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
    }
};

class SteadyClock final : public ArchiverClock {
public:
    uint64_t NowMs() override
    {
        return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                         std::chrono::steady_clock::now().time_since_epoch())
                                         .count());
    }
};

}  // namespace

ArchiverProcesses& PosixArchiverProcesses()
{
    static PosixProcesses processes;
    return processes;
}

ArchiverClock& SteadyArchiverClock()
{
    static SteadyClock clock;
    return clock;
}
