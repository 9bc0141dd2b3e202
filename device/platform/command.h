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

class CommandRunner {
public:
    virtual ~CommandRunner() = default;
    // `output`, when given, receives the program's standard output (at
    // most DEV_RUN_OUTPUT_MAX bytes).
    virtual int run(const std::vector<std::string>& argv, std::string* output) = 0;
    virtual int runShell(const std::string& line, std::string* output) = 0;
};

CommandRunner& commandRunner();
// A runner of the test's own for the life of a test; null restores the real one.
void setCommandRunner(CommandRunner* runner);
std::unique_ptr<CommandRunner> makeRealCommandRunner();

}  // namespace device
#endif
