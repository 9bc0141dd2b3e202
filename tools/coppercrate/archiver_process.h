#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// The seam between the archiver runner and the operating system: starting
// a program with an argument vector (never a shell) whose standard output
// and standard error share one pipe, waiting for its output or its end,
// signalling it, and the clock the waits are measured with. The POSIX
// implementation sits beside a scripted one in the tests.

// A started program.
class ArchiverChild {
public:
    virtual ~ArchiverChild() = default;

    enum class Wait {
        Output,  // something was read (or the pipe closed)
        Quiet,   // nothing happened within the time given
        Exited,  // the program has ended and was reaped; its output is read
    };
    // Waits at most `ms` for output or the program's end and appends what
    // it read to `out`.
    virtual Wait WaitFor(uint64_t ms, std::string& out) = 0;
    virtual void Signal(int signalNumber) = 0;
    // After Exited: the exit status, or -1 when a signal ended the program.
    virtual int ExitCode() const = 0;
};

class ArchiverProcesses {
public:
    virtual ~ArchiverProcesses() = default;

    enum class Start { Started, PipeFailed, SpawnFailed };
    // Starts argv[0] (a path) with the argument vector; its standard input
    // reads nothing, its standard output and error go to one pipe.
    virtual Start Spawn(const std::vector<std::string>& argv, std::unique_ptr<ArchiverChild>& child) = 0;
    // True when the path names a regular file this process may execute.
    virtual bool IsProgram(const std::string& path) = 0;
};

class ArchiverClock {
public:
    virtual ~ArchiverClock() = default;
    // Monotonic milliseconds from an arbitrary start.
    virtual uint64_t NowMs() = 0;
};

// The real ones.
ArchiverProcesses& PosixArchiverProcesses();
ArchiverClock& SteadyArchiverClock();
