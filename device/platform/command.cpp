#include "device/platform/command.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include "device/platform/devroot.h"

extern char** environ;

namespace device {
namespace {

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
    if (output) {
        close(pipefd[1]);
        if (rc == 0) {
            char buf[4096];
            for (;;) {
                ssize_t n = read(pipefd[0], buf, sizeof buf);
                if (n > 0)
                    output->append(buf, static_cast<size_t>(n));
                else if (n == 0 || errno != EINTR)
                    break;
            }
        }
        close(pipefd[0]);
    }
    if (rc != 0)
        return -1;
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR)
            return -1;
    }
    if (WIFEXITED(status))
        return WEXITSTATUS(status);
    if (WIFSIGNALED(status))
        return 128 + WTERMSIG(status);
    return -1;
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
