// The archiver step: in virtual time against a scripted program (the
// 3,000,000 ms limit, the stop, the output check), and as real processes
// against fake archivers (a flood of output, a program that never ends, the
// argument vector) and Debian's 7-Zip itself.
#include "tools/coppercrate/archiver_runner.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "support/test_support.h"

namespace fs = std::filesystem;

namespace {

class VirtualClock final : public ArchiverClock {
public:
    uint64_t NowMs() override { return now; }
    uint64_t now = 1000;
};

// A program whose output and end are a script: each wait takes the next
// piece of output, if any; otherwise the whole wait passes in virtual time.
struct Script {
    std::vector<std::string> pieces;
    bool endsAfterPieces = true;
    int exitCode = 0;
    bool endsOnTerm = false;  // else only SIGKILL ends it
    // What happened.
    std::vector<uint64_t> waits;
    std::vector<int> signals;
    std::vector<std::string> argv;
};

class ScriptedChild final : public ArchiverChild {
public:
    ScriptedChild(Script& script, VirtualClock& clock) : m_script(script), m_clock(clock) {}
    Wait WaitFor(uint64_t ms, std::string& out) override
    {
        m_script.waits.push_back(ms);
        if (m_next < m_script.pieces.size()) {
            out += m_script.pieces[m_next++];
            return Wait::Output;
        }
        if (m_ended || m_script.endsAfterPieces) {
            m_ended = true;
            return Wait::Exited;
        }
        m_clock.now += ms;
        return Wait::Quiet;
    }
    void Signal(int signalNumber) override
    {
        m_script.signals.push_back(signalNumber);
        if (signalNumber == SIGKILL || (signalNumber == SIGTERM && m_script.endsOnTerm)) {
            m_ended = true;
            m_killed = true;
        }
    }
    int ExitCode() const override { return m_killed ? -1 : m_script.exitCode; }

private:
    Script& m_script;
    VirtualClock& m_clock;
    size_t m_next = 0;
    bool m_ended = false;
    bool m_killed = false;
};

class ScriptedProcesses final : public ArchiverProcesses {
public:
    ScriptedProcesses(Script& script, VirtualClock& clock) : m_script(script), m_clock(clock) {}
    Start Spawn(const std::vector<std::string>& argv, std::unique_ptr<ArchiverChild>& child) override
    {
        m_script.argv = argv;
        if (start != Start::Started)
            return start;
        child = std::make_unique<ScriptedChild>(m_script, m_clock);
        return Start::Started;
    }
    bool IsProgram(const std::string& path) override
    {
        return std::find(programs.begin(), programs.end(), path) != programs.end();
    }
    std::vector<std::string> programs = {"/opt/7z/7zz"};
    Start start = Start::Started;

private:
    Script& m_script;
    VirtualClock& m_clock;
};

struct Outcome {
    bool ok = false;
    std::string out, err;
};

Outcome RunScripted(Script& script, ScriptedProcesses* processes = nullptr, const std::string& folder = "",
                    const std::string& path = "/opt/7z")
{
    VirtualClock clock;
    ScriptedProcesses own(script, clock);
    ScriptedProcesses& used = processes ? *processes : own;
    CArchiverRunner runner(used, clock, folder, path);
    Outcome o;
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    o.ok = runner.Run7zArchiver({"/w/boot.bin", "/w/temp/*"}, "/w/pkg.rar");
    o.out = testing::internal::GetCapturedStdout();
    o.err = testing::internal::GetCapturedStderr();
    return o;
}

TEST(ArchiverRunner, SucceedsOnlyWithExitZeroAndTheSuccessText)
{
    const struct Case {
        const char* what;
        std::vector<std::string> pieces;
        int exitCode;
        bool ok;
    } cases[] = {
        {"text and exit 0", {"7-Zip\n", "Everything is Ok\n"}, 0, true},
        {"text split between two reads", {"Everything ", "is Ok\n"}, 0, true},
        {"text split after a long piece", {std::string(70000, 'x') + "Everything i", "s Ok"}, 0, true},
        {"exit 0 without the text", {"Scanning\n", "Files read from disk: 3\n"}, 0, false},
        {"text with exit 2", {"Everything is Ok\n"}, 2, false},
        {"no output", {}, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Script script;
        script.pieces = c.pieces;
        script.exitCode = c.exitCode;
        const Outcome o = RunScripted(script);
        EXPECT_EQ(o.ok, c.ok);
        EXPECT_EQ(o.err, c.ok ? "" : "7z file is damaged, or wrong network type!\n");
        EXPECT_TRUE(script.signals.empty());
    }
}

// The run is limited to 3,000,000 ms in waits of 5000 ms; then the program
// is asked to stop, killed after the grace time when it does not, and
// reaped; the stop is announced once and the step fails.
TEST(ArchiverRunner, AProgramPastTheLimitIsStoppedOnceAndFails)
{
    for (const bool endsOnTerm : {false, true}) {
        SCOPED_TRACE(endsOnTerm ? "ends on SIGTERM" : "ignores SIGTERM");
        Script script;
        script.endsAfterPieces = false;
        script.endsOnTerm = endsOnTerm;
        script.pieces = {"Everything is Ok\n"};  // printed, yet never ended
        const Outcome o = RunScripted(script);
        EXPECT_FALSE(o.ok);
        EXPECT_EQ(o.out, "Terminate 7z.exe Process\n");
        EXPECT_EQ(o.err, "7z file is damaged, or wrong network type!\n");
        // One wait for the piece, then 600 waits of 5000 ms fill the limit.
        ASSERT_GE(script.waits.size(), 601u);
        EXPECT_EQ(std::count(script.waits.begin(), script.waits.begin() + 601, 5000u), 601);
        const std::vector<int> expected =
            endsOnTerm ? std::vector<int>{SIGTERM} : std::vector<int>{SIGTERM, SIGKILL};
        EXPECT_EQ(script.signals, expected);
        // After the kill the program is reaped: the last wait saw its end.
        EXPECT_LE(script.waits.size(), 601u + 2u);
    }
}

TEST(ArchiverRunner, FindsTheArchiverBesideTheProgramThenOnThePath)
{
    Script script;
    VirtualClock clock;
    ScriptedProcesses processes(script, clock);
    processes.programs = {"/prog/7zz", "/usr/bin/7zz", "/opt/7z/7zz"};
    EXPECT_EQ(CArchiverRunner(processes, clock, "/prog", "/usr/bin").FindArchiver(), "/prog/7zz");
    EXPECT_EQ(CArchiverRunner(processes, clock, "/elsewhere", "/nothing:/opt/7z:/usr/bin").FindArchiver(),
              "/opt/7z/7zz");
    // Empty and relative path entries would let the working folder choose
    // the program: they are passed over.
    processes.programs = {"7zz", "./7zz", "bin/7zz"};
    EXPECT_EQ(CArchiverRunner(processes, clock, "", ":.:bin").FindArchiver(), "");

    const Outcome o = RunScripted(script, &processes, "", ":.:bin");
    EXPECT_FALSE(o.ok);
    EXPECT_EQ(o.err, "there is no 7z.exe , please check\n");
    EXPECT_TRUE(script.argv.empty()) << "nothing was started";
}

TEST(ArchiverRunner, StartFailuresPrintTheirLines)
{
    for (const auto start : {ArchiverProcesses::Start::PipeFailed, ArchiverProcesses::Start::SpawnFailed}) {
        Script script;
        VirtualClock clock;
        ScriptedProcesses processes(script, clock);
        processes.start = start;
        const Outcome o = RunScripted(script, &processes);
        EXPECT_FALSE(o.ok);
        if (start == ArchiverProcesses::Start::PipeFailed)
            EXPECT_EQ(o.err, "Create pipe unsuccessfully!\n");
        else
            EXPECT_EQ(o.out, "CreateProcess to compress file failed.\n");
    }
}

TEST(ArchiverRunner, ArgumentVectorMakesAZipOfTheSourcesInOrder)
{
    Script script;
    script.pieces = {"Everything is Ok\n"};
    ASSERT_TRUE(RunScripted(script).ok);
    const std::vector<std::string> expected = {"/opt/7z/7zz", "a", "-tzip", "-mx1", "--",
                                               "/w/pkg.rar", "/w/boot.bin", "/w/temp/*"};
    EXPECT_EQ(script.argv, expected);
}

// ---- Real processes ----------------------------------------------------------

// A fake archiver: a shell script named 7zz in a folder of its own.
std::string FakeArchiver(const it::TempDir& dir, const std::string& body)
{
    fs::create_directories(dir / "bin");
    const std::string path = dir / "bin/7zz";
    it::WriteText(path, "#!/bin/sh\n" + body);
    fs::permissions(path, fs::perms::owner_all);
    return dir / "bin";
}

struct RealOutcome {
    bool ok = false;
    std::string out, err;
};

RealOutcome RunReal(const std::string& folder, const std::vector<std::string>& sources, const std::string& package,
                    ArchiverLimits limits = {})
{
    CArchiverRunner runner(PosixArchiverProcesses(), SteadyArchiverClock(), folder, "", limits);
    RealOutcome o;
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    o.ok = runner.Run7zArchiver(sources, package);
    o.out = testing::internal::GetCapturedStdout();
    o.err = testing::internal::GetCapturedStderr();
    return o;
}

// Output larger than any pipe holds is read while the program runs: it
// never waits on a full pipe (the test's limit would stop it).
TEST(ArchiverRunnerProcess, AMegabyteOfOutputBeforeSuccessDoesNotStall)
{
    it::TempDir dir;
    const std::string bin = FakeArchiver(dir, "head -c 1048576 /dev/zero | tr '\\0' 'x'\necho\n"
                                              "echo 'Everything is Ok' >&2\nexit 0\n");
    ArchiverLimits limits;
    limits.limitMs = 60'000;
    const RealOutcome o = RunReal(bin, {"a"}, "p.zip", limits);
    EXPECT_TRUE(o.ok) << o.out << o.err;
    EXPECT_EQ(o.out, "");
}

// A program that never ends (and ignores the request to stop) is stopped at
// the limit, killed after the grace time and reaped: nothing is left.
TEST(ArchiverRunnerProcess, ANeverEndingProgramIsStoppedAtTheLimit)
{
    it::TempDir dir;
    const std::string bin =
        FakeArchiver(dir, "trap '' TERM\necho $$ > '" + dir / "pid" + "'\necho started\nwhile :; do sleep 0.1; done\n");
    ArchiverLimits limits;
    limits.stepMs = 500;
    limits.limitMs = 2000;
    limits.graceMs = 500;
    const RealOutcome o = RunReal(bin, {"a"}, "p.zip", limits);
    EXPECT_FALSE(o.ok);
    EXPECT_EQ(o.out, "Terminate 7z.exe Process\n");
    EXPECT_EQ(o.err, "7z file is damaged, or wrong network type!\n");
    const pid_t pid = std::stoi(it::ReadText(dir / "pid"));
    EXPECT_NE(::kill(pid, 0), 0) << "the program was reaped";
}

// Paths reach the archiver as they are: blanks, quotes, "$(...)", ";" and a
// leading "-" are never read by a shell.
TEST(ArchiverRunnerProcess, PathsReachTheArchiverUnchanged)
{
    it::TempDir dir;
    const std::string bin = FakeArchiver(
        dir, "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" + dir / "argv" + "'\necho 'Everything is Ok'\n");
    const std::vector<std::string> sources = {dir / "a b\"c'.bin", dir / "$(touch pwned);x", "-rf", dir / "f*/*"};
    const RealOutcome o = RunReal(bin, sources, dir / "p k;g.rar");
    ASSERT_TRUE(o.ok) << o.err;
    std::string expected = "a\n-tzip\n-mx1\n--\n" + dir / "p k;g.rar" + "\n";
    for (const std::string& s : sources)
        expected += s + "\n";
    EXPECT_EQ(it::ReadText(dir / "argv"), expected);
    EXPECT_FALSE(fs::exists("pwned"));
}

// Debian's 7-Zip with the runner's arguments: a zip archive, flat names,
// files of a folder given as "folder/*", whatever the package's name.
TEST(ArchiverRunnerProcess, SevenZipMakesAFlatZipArchive)
{
    ASSERT_TRUE(it::RequireProgram("7zz"));
    ASSERT_TRUE(it::RequireProgram("unzip"));
    it::TempDir dir;
    fs::create_directories(dir / "src dir");
    it::WriteText(dir / "head er;$(x).bin", "header");
    it::WriteText(dir / "src dir/one.bin", "1");
    it::WriteText(dir / "src dir/t w o.bin", "2");
    const std::string bin = fs::path(it::Run({"sh", "-c", "command -v 7zz"}).out).parent_path().string();
    const std::string package = dir / "package.rar";
    const RealOutcome o = RunReal(bin, {dir / "head er;$(x).bin", dir / "src dir/*"}, package);
    ASSERT_TRUE(o.ok) << o.out << o.err;
    EXPECT_EQ(it::Run({"unzip", "-t", package}).exitCode, 0);
    const it::RunResult list = it::Run({"zipinfo", "-1", package});
    EXPECT_EQ(list.out, "head er;$(x).bin\none.bin\nt w o.bin\n");
    EXPECT_EQ(it::Run({"unzip", "-p", package, "t w o.bin"}).out, "2");
}

}  // namespace
