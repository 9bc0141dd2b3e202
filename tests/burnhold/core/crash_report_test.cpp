/*
 * Crashes a separate child program on purpose and inspects what it leaves behind. RunCrashChild
 * forks, sends standard error to a file, starts the child and returns how it ended together with
 * what it printed. The tests then read the report and list the folder, so a stray or absent file
 * shows up. A real process is needed because the expected outcome is death by a signal.
 */
#include "burnhold/core/crash_report.h"

#include "support/test_support.h"

#include <dirent.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

struct Crash {
    // Positive for the signal that killed the child, negative for an exit status: 11 means
    // SIGSEGV, -127 that the child program could not be started.
    int signal = 0;
    std::string err;
};

// Runs the crash child with an argument vector and a deadline.
Crash RunCrashChild(const std::string& folder, const std::string& version, const std::string& mode)
{
    // Kept apart from the folder under test, so the captured output does not turn up in
    // FolderEntries. One folder serves every call, since each run truncates child.err.
    static it::TempDir errFolder;
    const std::string errPath = errFolder / "child.err";
    const pid_t pid = fork();
    if (pid == 0) {
        if (std::freopen(errPath.c_str(), "w", stderr) == nullptr)
            _exit(126);
        // No core file from an intended crash, and a deadline.
        const rlimit noCore{0, 0};
        setrlimit(RLIMIT_CORE, &noCore);
        // A pending alarm survives exec, so a hung child is ended by SIGALRM and the waitpid below
        // returns.
        alarm(30);
        execl(BURNHOLD_CRASH_CHILD, BURNHOLD_CRASH_CHILD, folder.c_str(), version.c_str(), mode.c_str(), nullptr);
        // _exit skips the exit handlers and static destructors copied from the test process,
        // errFolder's among them.
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    Crash crash;
    crash.signal = WIFSIGNALED(status) ? WTERMSIG(status) : -WEXITSTATUS(status);
    crash.err = it::ReadText(errPath);
    return crash;
}

std::vector<std::string> FolderEntries(const std::string& folder)
{
    std::vector<std::string> names;
    if (DIR* dir = opendir(folder.c_str())) {
        while (dirent* entry = readdir(dir)) {
            const std::string name = entry->d_name;
            if (name != "." && name != "..")
                names.push_back(name);
        }
        closedir(dir);
    }
    // readdir promises no order, and the tests compare whole lists.
    std::sort(names.begin(), names.end());
    return names;
}

TEST(CrashReport, NamesFollowTheVersion)
{
    EXPECT_EQ(crashreport::ReportFileName("4.9.1.3"), "Burnhold4.9.1.3_Minidump.dmp");
    EXPECT_EQ(crashreport::ReportFileName(""), "Burnhold_Minidump.dmp");
    EXPECT_EQ(crashreport::ReportMessage("/opt/bh/Burnhold_Minidump.dmp"),
              "The dump file path: /opt/bh/Burnhold_Minidump.dmp\nPlease Send the dump file to us to help us "
              "improve the Burnhold. Thank you!");
}

// A fault leaves the report (signal, address, backtrace, memory map) and
// ends the process by the same signal; the next start learns the path once.
TEST(CrashReport, AFaultLeavesTheReportAndEndsByItsSignal)
{
    it::TempDir dir;
    const Crash crash = RunCrashChild(dir.path(), "4.9.1.3", "segv");
    EXPECT_EQ(crash.signal, SIGSEGV);
    const std::string report = dir / "Burnhold4.9.1.3_Minidump.dmp";
    EXPECT_EQ(crash.err.find("The dump file path: " + report + "\n"), 0u) << crash.err;
    const std::string text = it::ReadText(report);
    EXPECT_NE(text.find("Version: 4.9.1.3\n"), std::string::npos);
    EXPECT_NE(text.find("Signal: 11 (SIGSEGV)\nAddress: 0x10\n"), std::string::npos) << text.substr(0, 300);
    EXPECT_NE(text.find("Backtrace:\n"), std::string::npos);
    EXPECT_NE(text.find("Memory map:\n"), std::string::npos);
    EXPECT_NE(text.find(" r-xp "), std::string::npos);  // a line of the map
    EXPECT_EQ(FolderEntries(dir.path()),
              (std::vector<std::string>{"Burnhold4.9.1.3_Minidump.dmp", "Burnhold_crash.pending"}));

    EXPECT_EQ(crashreport::TakePendingReport(dir.path()), report);
    EXPECT_FALSE(crashreport::TakePendingReport(dir.path()));
}

TEST(CrashReport, WithoutAVersionAndASecondCrashReplacesTheFirst)
{
    it::TempDir dir;
    EXPECT_EQ(RunCrashChild(dir.path(), "-", "segv").signal, SIGSEGV);
    // With a dash for the version both runs use the same file name. The first report's SIGSEGV
    // must be gone afterwards, which rules out appending.
    const Crash second = RunCrashChild(dir.path(), "-", "terminate");
    EXPECT_EQ(second.signal, SIGABRT);
    const std::string text = it::ReadText(dir / "Burnhold_Minidump.dmp");
    EXPECT_NE(text.find("Reason: exception not handled\nSignal: 6 (SIGABRT)"), std::string::npos) << text.substr(0, 300);
    EXPECT_EQ(text.find("SIGSEGV"), std::string::npos);
    EXPECT_EQ(FolderEntries(dir.path()),
              (std::vector<std::string>{"Burnhold_Minidump.dmp", "Burnhold_crash.pending"}));
}

TEST(CrashReport, AnUnwritableFolderSaysSoOnStandardError)
{
    it::TempDir dir;
    const std::string missing = dir / "gone";
    const Crash crash = RunCrashChild(missing, "-", "segv");
    EXPECT_EQ(crash.signal, SIGSEGV);
    // 2 is ENOENT, as the folder does not exist. The process must still die by its original
    // signal.
    EXPECT_NE(crash.err.find("Burnhold encounter a fatal error in Burnhold_MiniDump_Unhandled(), will exit! Write "
                             "MiniDump file Fail! ErrCode: 2\n"),
              std::string::npos)
        << crash.err;
}

}  // namespace
