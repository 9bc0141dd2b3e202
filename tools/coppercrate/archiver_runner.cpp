#include "tools/coppercrate/archiver_runner.h"

#include <signal.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string_view>

#include "imagetools/base/program_folder.h"
#include "imagetools/base/zmrbhd_exception.h"

namespace {

constexpr const char* kArchiverName = "7zz";
constexpr std::string_view kSuccessText = "Everything is Ok";

// Calls within the process archive one at a time.
std::mutex g_archiverLock;

// Looks for the success text in output that arrives in pieces, keeping only
// the tail a text split between two pieces needs: a chatty archiver costs
// no memory.
class SuccessScanner {
public:
    void Add(std::string& piece)
    {
        if (m_found || piece.empty()) {
            piece.clear();
            return;
        }
        m_tail += piece;
        piece.clear();
        if (m_tail.find(kSuccessText) != std::string::npos) {
            m_found = true;
            m_tail.clear();
            return;
        }
        if (m_tail.size() >= kSuccessText.size())
            m_tail.erase(0, m_tail.size() - (kSuccessText.size() - 1));
    }
    bool Found() const { return m_found; }

private:
    std::string m_tail;
    bool m_found = false;
};

}  // namespace

CArchiverRunner::CArchiverRunner(ArchiverProcesses& processes, ArchiverClock& clock, std::string programFolder,
                                 std::string searchPath, ArchiverLimits limits)
    : m_processes(processes), m_clock(clock), m_programFolder(std::move(programFolder)),
      m_searchPath(std::move(searchPath)), m_limits(limits)
{
}

std::string CArchiverRunner::FindArchiver() const
{
    if (!m_programFolder.empty()) {
        const std::string beside = m_programFolder + "/" + kArchiverName;
        if (m_processes.IsProgram(beside))
            return beside;
    }
    size_t start = 0;
    while (start <= m_searchPath.size()) {
        size_t end = m_searchPath.find(':', start);
        if (end == std::string::npos)
            end = m_searchPath.size();
        const std::string folder = m_searchPath.substr(start, end - start);
        // Only absolute folders: an empty or relative entry would make the
        // working directory decide which program runs.
        if (!folder.empty() && folder.front() == '/') {
            const std::string candidate = folder + "/" + kArchiverName;
            if (m_processes.IsProgram(candidate))
                return candidate;
        }
        start = end + 1;
    }
    return {};
}

std::vector<std::string> CArchiverRunner::ArgumentVector(const std::string& archiver,
                                                         const std::vector<std::string>& sources,
                                                         const std::string& package)
{
    // "-tzip": a zip archive whatever the package's name ends with, which
    // every package reader opens; "--" keeps a path beginning with "-" from
    // being read as a switch.
    std::vector<std::string> argv = {archiver, "a", "-tzip", "-mx1", "--", package};
    argv.insert(argv.end(), sources.begin(), sources.end());
    return argv;
}

bool CArchiverRunner::Run7zArchiver(const std::vector<std::string>& sources, const std::string& package)
{
    const std::lock_guard<std::mutex> hold(g_archiverLock);
    const std::string archiver = FindArchiver();
    if (archiver.empty()) {
        std::fprintf(stderr, "there is no 7z.exe , please check\n");
        return false;
    }
    std::unique_ptr<ArchiverChild> child;
    switch (m_processes.Spawn(ArgumentVector(archiver, sources, package), child)) {
    case ArchiverProcesses::Start::PipeFailed:
        std::fprintf(stderr, "Create pipe unsuccessfully!\n");
        return false;
    case ArchiverProcesses::Start::SpawnFailed:
        std::printf("CreateProcess to compress file failed.\n");
        return false;
    case ArchiverProcesses::Start::Started:
        break;
    }

    SuccessScanner scanner;
    std::string piece;
    const auto waitFor = [&](uint64_t ms) {
        const bool ended = child->WaitFor(ms, piece) == ArchiverChild::Wait::Exited;
        scanner.Add(piece);
        return ended;
    };
    const uint64_t start = m_clock.NowMs();
    bool exited = false;
    while (!exited) {
        const uint64_t elapsed = m_clock.NowMs() - start;
        if (elapsed >= m_limits.limitMs)
            break;
        exited = waitFor(std::min(m_limits.stepMs, m_limits.limitMs - elapsed));
    }
    if (!exited) {
        // Past the limit: asked to stop, killed after the grace time, reaped
        // either way. A stopped run is a failed run.
        std::printf("Terminate 7z.exe Process\n");
        std::fflush(stdout);
        child->Signal(SIGTERM);
        const uint64_t asked = m_clock.NowMs();
        bool ended = false;
        while (!ended && m_clock.NowMs() - asked < m_limits.graceMs)
            ended = waitFor(m_limits.graceMs - (m_clock.NowMs() - asked));
        if (!ended)
            child->Signal(SIGKILL);
        while (!ended)
            ended = waitFor(m_limits.stepMs);
    }
    if (exited && child->ExitCode() == 0 && scanner.Found())
        return true;
    std::fprintf(stderr, "7z file is damaged, or wrong network type!\n");
    return false;
}

bool Run7zArchiver(const std::vector<std::string>& sources, const std::string& package)
{
    std::string folder;
    try {
        folder = GetExeDirectory();
    } catch (const CZMRBHDexception&) {
        // Only the search path is left to find the archiver.
    }
    const char* path = std::getenv("PATH");
    CArchiverRunner runner(PosixArchiverProcesses(), SteadyArchiverClock(), folder, path ? path : "");
    return runner.Run7zArchiver(sources, package);
}
