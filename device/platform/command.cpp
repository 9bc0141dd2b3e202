#include "device/platform/command.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include "device/platform/clock.h"
#include "device/platform/devroot.h"

extern char** environ;

namespace device {
namespace {

void keep(std::string* output, const char* data, size_t size)
{
    size_t room = output->size() < DEV_RUN_OUTPUT_MAX ? DEV_RUN_OUTPUT_MAX - output->size() : 0;
    output->append(data, size < room ? size : room);
}

// Reads what the pipe holds now; false at its end (or on an error).
bool readAvailable(int fd, std::string* output)
{
    char buf[65536];
    for (;;) {
        ssize_t n = read(fd, buf, sizeof buf);
        if (n > 0) {
            keep(output, buf, static_cast<size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
    }
}

// Collects the child's output until the child ends (or closes it), then
// reaps the child. Returns waitpid's status, or -1. A deadline, when one is
// wanted, belongs in this loop's poll.
int collectAndReap(pid_t pid, int out, std::string* output)
{
    int status = 0;
    bool reaped = false;
    if (out >= 0) {
        fcntl(out, F_SETFL, fcntl(out, F_GETFL) | O_NONBLOCK);
        // Readable when the child has ended; without it (an old kernel) the
        // loop asks waitpid now and then.
        int ended = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
        for (;;) {
            pollfd fds[2] = {{out, POLLIN, 0}, {ended, POLLIN, 0}};
            int n = poll(fds, ended >= 0 ? 2 : 1, ended >= 0 ? -1 : 10);
            if (n < 0 && errno != EINTR)
                break;
            if (n > 0 && fds[0].revents && !readAvailable(out, output))
                break;  // the output's end: every writer closed it
            bool gone = ended >= 0 ? (n > 0 && fds[1].revents) : waitpid(pid, &status, WNOHANG) == pid;
            if (ended < 0 && gone)
                reaped = true;
            if (gone) {
                // What the child wrote before it ended is in the pipe; what
                // a child it left behind writes later is not waited for.
                readAvailable(out, output);
                break;
            }
        }
        if (ended >= 0)
            close(ended);
    }
    while (!reaped && waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR)
            return -1;
    }
    return status;
}

int spawnAndWait(std::vector<std::string> argv, std::string* output, bool underRoot)
{
    if (argv.empty() || argv[0].empty())
        return -1;
    if (underRoot && argv[0][0] == '/')
        argv[0] = devroot_path(argv[0]);
    std::vector<char*> args;
    for (auto& a : argv)
        args.push_back(a.data());
    args.push_back(nullptr);

    int pipefd[2] = {-1, -1};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (output) {
        if (pipe2(pipefd, O_CLOEXEC) != 0) {
            posix_spawn_file_actions_destroy(&actions);
            return -1;
        }
        posix_spawn_file_actions_adddup2(&actions, pipefd[1], STDOUT_FILENO);
    }
    pid_t pid = -1;
    // A bare name is looked up on PATH, as a shell would.
    int rc = argv[0].find('/') == std::string::npos
                 ? posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ)
                 : posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (output)
        close(pipefd[1]);
    if (rc != 0) {
        if (output)
            close(pipefd[0]);
        return -1;
    }
    int status = collectAndReap(pid, output ? pipefd[0] : -1, output);
    if (output)
        close(pipefd[0]);
    if (status < 0)
        return -1;
    if (WIFEXITED(status))
        return WEXITSTATUS(status);
    if (WIFSIGNALED(status))
        return 128 + WTERMSIG(status);
    return -1;
}

// Waits for the child until the deadline on the device clock; true when it
// ended (not yet reaped).
bool waitEnd(pid_t pid, int ended, int64_t deadlineNs)
{
    if (ended >= 0) {
        DescriptorWait wait(deadlineNs);
        pollfd fd{ended, POLLIN, 0};
        int n = wait.poll(&fd, 1);
        return n > 0 || (n < 0 && errno != EINTR);  // on an error the caller reaps
    }
    // No process descriptor (an old kernel): look now and then.
    for (;;) {
        siginfo_t info{};
        if (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0 || info.si_pid == pid)
            return true;
        int64_t now = clock().monotonicNs();
        if (now >= deadlineNs)
            return false;
        int64_t step = 10 * kNsPerMs;
        clock().sleepNs(deadlineNs - now < step ? deadlineNs - now : step);
    }
}

TimedRun spawnUntil(std::vector<std::string> argv, int64_t deadlineNs, bool underRoot)
{
    TimedRun result;
    if (argv.empty() || argv[0].empty())
        return result;
    if (underRoot && argv[0][0] == '/')
        argv[0] = devroot_path(argv[0]);
    std::vector<char*> args;
    for (auto& a : argv)
        args.push_back(a.data());
    args.push_back(nullptr);
    pid_t pid = -1;
    int rc = argv[0].find('/') == std::string::npos
                 ? posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), environ)
                 : posix_spawn(&pid, args[0], nullptr, nullptr, args.data(), environ);
    if (rc != 0)
        return result;
    result.started = true;
    int ended = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    if (!waitEnd(pid, ended, deadlineNs)) {
        result.forced = true;
        kill(pid, SIGTERM);
        if (!waitEnd(pid, ended, clock().monotonicNs() + CommandRunner::kTermGraceNs))
            kill(pid, SIGKILL);
    }
    if (ended >= 0)
        close(ended);
    while (waitpid(pid, &result.status, 0) < 0) {
        if (errno != EINTR) {
            result.waitErrno = errno;
            break;
        }
    }
    return result;
}

class RealRunner : public CommandRunner {
public:
    int run(const std::vector<std::string>& argv, std::string* output) override
    {
        return spawnAndWait(argv, output, true);
    }
    int runShell(const std::string& line, std::string* output) override
    {
        // The host's shell: the line's own programs come from PATH.
        return spawnAndWait({"/bin/sh", "-c", line}, output, false);
    }
    TimedRun runUntil(const std::vector<std::string>& argv, int64_t deadlineNs) override
    {
        return spawnUntil(argv, deadlineNs, true);
    }
    TimedRun runShellUntil(const std::string& line, int64_t deadlineNs) override
    {
        return spawnUntil({"/bin/sh", "-c", line}, deadlineNs, false);
    }
};

std::atomic<CommandRunner*> g_override{nullptr};

}  // namespace

CommandRunner& commandRunner()
{
    static RealRunner real;
    CommandRunner* r = g_override.load();
    return r ? *r : real;
}

void setCommandRunner(CommandRunner* runner)
{
    g_override.store(runner);
}

std::unique_ptr<CommandRunner> makeRealCommandRunner()
{
    return std::make_unique<RealRunner>();
}

}  // namespace device

extern "C" int dev_run(const char* const argv[])
{
    if (!argv || !argv[0])
        return -1;
    std::vector<std::string> args;
    for (size_t i = 0; argv[i]; ++i)
        args.emplace_back(argv[i]);
    return device::commandRunner().run(args, nullptr);
}

extern "C" int dev_run_shell(const char* line)
{
    if (!line)
        return -1;
    return device::commandRunner().runShell(line, nullptr);
}
