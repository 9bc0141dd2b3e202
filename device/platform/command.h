#pragma once
/* Running other programs. Always an argument vector; a shell only for the
 * interfaces that are a command line by nature (dev_run_shell: never pass
 * it outside input). With a device root set, an absolute program is taken
 * from under the root (no ".." leads out of it), so a test's shims stand in
 * for the device's own tools.
 *
 * The caller waits for the program to end. Its output, when asked for, is
 * read until the program ends (a background child it left behind holding
 * the output does not hold the caller) and kept up to DEV_RUN_OUTPUT_MAX
 * bytes; the rest is read and dropped, so the program never blocks on it.
 * A program's run takes no device time: on the virtual clock the caller
 * stays busy while it waits. */

#ifdef __cplusplus
extern "C" {
#endif

#define DEV_RUN_OUTPUT_MAX (1024 * 1024)

/* Runs argv (null-terminated) and waits. Returns the exit status (0-255),
 * 128 + signal when killed, -1 when it could not be started. */
int dev_run(const char *const argv[]);
/* Runs `line` with /bin/sh -c; same results. */
int dev_run_shell(const char *line);

#ifdef __cplusplus
}

#include <memory>
#include <string>
#include <vector>

namespace device {

// How a run with a deadline ended.
struct TimedRun {
    bool started = false;  // false: the program could not be started
    bool forced = false;   // the deadline passed and the program was killed
    int status = 0;        // waitpid's status, when started
    int waitErrno = 0;     // non-zero when waiting for the program failed
};

class CommandRunner {
public:
    virtual ~CommandRunner() = default;
    // `output`, when given, receives the program's standard output (at
    // most DEV_RUN_OUTPUT_MAX bytes).
    virtual int run(const std::vector<std::string>& argv, std::string* output) = 0;
    virtual int runShell(const std::string& line, std::string* output) = 0;
    // The same without output, ending the program when the device clock
    // reaches deadlineNs: SIGTERM, then SIGKILL after kTermGraceNs. The
    // wait goes through the device clock, so on the virtual clock time
    // moves to the deadline while the program runs.
    virtual TimedRun runUntil(const std::vector<std::string>& argv, int64_t deadlineNs) = 0;
    virtual TimedRun runShellUntil(const std::string& line, int64_t deadlineNs) = 0;

    static constexpr int64_t kTermGraceNs = 2000000000LL;
};

CommandRunner& commandRunner();
// A runner of the test's own for the life of a test; null restores the real one.
void setCommandRunner(CommandRunner* runner);
std::unique_ptr<CommandRunner> makeRealCommandRunner();

}  // namespace device
#endif
