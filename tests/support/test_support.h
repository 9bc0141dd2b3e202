#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace it {

// A fresh folder under the system temp folder, removed with everything in it
// when the object goes.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return m_path; }
    std::string operator/(const std::string& name) const { return m_path + "/" + name; }

private:
    std::string m_path;
};

// Points GetExeDirectory at a folder for the life of the object.
class ScopedProgramFolder {
public:
    explicit ScopedProgramFolder(const std::string& folder);
    ~ScopedProgramFolder();
    ScopedProgramFolder(const ScopedProgramFolder&) = delete;
    ScopedProgramFolder& operator=(const ScopedProgramFolder&) = delete;
};

// Changes the working directory for the life of the object.
class ScopedCwd {
public:
    explicit ScopedCwd(const std::string& folder);
    ~ScopedCwd();
    ScopedCwd(const ScopedCwd&) = delete;
    ScopedCwd& operator=(const ScopedCwd&) = delete;

private:
    std::string m_saved;
};

std::vector<uint8_t> ReadFile(const std::string& path);
std::string ReadText(const std::string& path);
void WriteFile(const std::string& path, const std::vector<uint8_t>& bytes);
void WriteText(const std::string& path, const std::string& text);
std::vector<uint8_t> RandomBytes(size_t count, uint32_t seed);
// Every regular file below a folder with its bytes, by path: compare two to
// see that nothing in the folder changed.
std::map<std::string, std::vector<uint8_t>> FilesBelow(const std::string& folder);

struct RunResult {
    int exitCode = -1;
    std::string out;  // standard output
    std::string err;  // standard error
};
// Runs a program from PATH with an argument vector (no shell), feeding it
// `input` on standard input. Used for the independent oracles (openssl, xz,
// bspatch, unzip).
RunResult Run(const std::vector<std::string>& argv, const std::string& input = {});
bool HaveProgram(const std::string& name);
// For the oracles the install script provides: true when the program is on
// PATH; otherwise the current test fails (it is never skipped) and false.
bool RequireProgram(const std::string& name);

// Runs `check` as an unprivileged user, so that permission checks hold even
// when the tests run as root (root may write read-only files). As root, the
// folder is handed to that user and `check` runs in a forked child that has
// dropped to it; otherwise it simply runs here. True when `check` returned
// true. `check` must not use gtest assertions (the child's are lost).
bool RunUnprivileged(const std::string& folder, const std::function<bool()>& check);

// Runs `work` in a forked child and returns how far its resident memory
// rose above what it held when `work` started (the kernel's peak, reset at
// the start), in bytes; -1 when the child could not measure or `work`
// threw. `work` must not use gtest assertions (the child's are lost).
int64_t PeakMemoryGrowth(const std::function<void()>& work);

// Runs `check` in a forked child with a time limit, so that a hang or a
// crash fails the test instead of the suite, and reports the child's peak
// memory. `check` must not use gtest assertions (the child's are lost).
struct ChildResult {
    bool passed = false;     // check returned true in time
    bool timedOut = false;   // killed at the time limit
    uint64_t peakKiB = 0;    // the child's peak resident memory
};
ChildResult RunInChild(const std::function<bool()>& check, unsigned timeLimitSeconds = 10);

}  // namespace it
