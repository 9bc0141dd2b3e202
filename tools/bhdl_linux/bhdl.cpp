/*
 * Runs one download or upload from the command line, from the instance lock to the exit code. Run
 * takes the lock, reads the options, prepares an InstanceParam, starts the engine and then sleeps
 * on a condition variable. Meanwhile the engine's callback feeds Notify, which prints progress,
 * writes the report files and, on an abort or a success, wakes Run through EndWait. Both sides
 * meet in one State object, so its folder, uploading flag and the callback pointer have to be in
 * place before the engine is initialized.
 */
#include "tools/bhdl_linux/bhdl.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>

#include <fmt/format.h>

#include "imagetools/base/file_utils.h"
#include "imagetools/base/program_folder.h"
#include "imagetools/toolapi/tool_entries.h"
#include "tools/common/console.h"

namespace bhdl {
namespace {

constexpr const char* kLockName = "bhdlinux.pid";
constexpr const char* kDetectLogName = "/bhdl_linux_orvlink_device_detect.log";

// Program state shared with the engine's threads through the callback.
struct State {
    // Guards done and exitCode, which Run and the engine's threads both touch once the engine is
    // started.
    std::mutex mutex;
    std::condition_variable ended;
    bool done = false;
    int exitCode = -1;
    // Set before the engine starts and not changed afterwards, so Notify reads it without the
    // mutex.
    bool uploading = false;
    std::string folder;
    // The callback's own memory (calls are serialised by the engine).
    int32_t lastDownload = 0;
    int32_t lastBurning = 0;
};

State& TheState() {
    // Built on the first call, which C++ makes thread-safe, and shared by Run and the callback
    // until the process ends.
    static State state;
    return state;
}

// Stores the code and the done flag under one lock, so a woken waiter sees both together. A second
// call overwrites the code of the first.
void EndWait(int code) {
    State& state = TheState();
    std::lock_guard<std::mutex> lock(state.mutex);
    state.exitCode = code;
    state.done = true;
    state.ended.notify_all();
}

constexpr const char* kCrcFileName = "crcs.txt";
constexpr const char* kBadBlockFileName = "bbcs.txt";

// Truncates and writes a report file; a file that cannot be opened is
// skipped (the progress goes on). A link planted under the name is not
// followed.
void WriteReportFile(const char* name, const std::string& text) {
    std::string path = TheState().folder + "/" + name;
    FILE* file = CreateRegularFile(path);
    if (file == nullptr) return;
    std::fwrite(text.data(), 1, text.size(), file);
    std::fclose(file);
}

void CreateEmpty(const std::string& path) {
    FILE* file = CreateRegularFile(path);
    if (file != nullptr) std::fclose(file);
}

void Usage() {
    std::puts("Invalid parameters");
    std::puts(
        "usage to do download: ./bhdl_linux -D BLF_filename  [-T Timeout(seconds)] [-N], if set timeout , it will "
        "exit after timeout");
    std::puts(
        "usage to do single download : ./bhdl_linu -D BLF_filename -S  [-T Timeout(seconds)] [-N], if set timeout , "
        "it will exit after timeout");
    std::puts("usage to do upload: ./bhdl_linux -U Upload_configura_filename");
    std::puts("Input 'q'to exit it safely ");
    std::fflush(stdout);
}

// The param's own Release has to run while its memory still exists. No pointer to the param may be
// used after this.
void Release(InstanceParam* param) {
    param->Release();
    FreeInstanceParam(param);
}

}  // namespace

int32_t ReadSeconds(const char* text) {
    int64_t value = 0;
    // Signs and blanks are not skipped: "15s" gives 15, while "-5" and " 5" give 0.
    for (; *text >= '0' && *text <= '9'; ++text) {
        value = value * 10 + (*text - '0');
        // Testing after every digit keeps the 64-bit value far from overflow, since it is at most
        // INT32_MAX before the next multiplication. "2147483648" returns 2147483647.
        if (value > INT32_MAX) return INT32_MAX;
    }
    return static_cast<int32_t>(value);
}

bool ParseOptions(int argc, const char* const* argv, Options& options) {
    // The handler accepts whatever it is given, so a failure can come only from the scan itself.
    // With a repeated letter the last value wins. Giving both -D and -U passes here and is refused
    // in Run.
    return console::ScanOptions(argc, argv, "DUT", "SNn", [&](char letter, const char* value) {
        switch (letter) {
            case 'D':
                options.download = true;
                options.blfPath = value;
                break;
            case 'U':
                options.upload = true;
                options.uploadCfgPath = value;
                break;
            case 'T':
                options.timeoutSet = true;
                options.timeoutSeconds = ReadSeconds(value);
                break;
            default:  // -S and -N/-n: single device and quiet progress are always on
                break;
        }
        return true;
    });
}

LockResult TakeInstanceLock(const std::string& path, int& fd, std::string& error) {
    // A write lock needs a descriptor open for writing, hence O_RDWR. O_CLOEXEC keeps a program
    // started by exec from inheriting the descriptor and holding the lock beyond this process.
    fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) {
        error = fmt::format("can't open {}: {}", path, std::strerror(errno));
        return LockResult::Failed;
    }
    // An open-file-description lock: closing some other descriptor of the
    // file (a library reading it) does not drop it.
    struct flock lock {};
    // The zeroed l_start and l_len, counted from SEEK_SET, cover the whole file whatever its size.
    // l_pid must also be zero for this kind of lock.
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    // The lock counts, not the file: a pid file left behind by an ended process does not block the
    // next start.
    if (::fcntl(fd, F_OFD_SETLK, &lock) == 0) return LockResult::Held;
    // close may change errno, so the reason for the failed lock is kept first.
    int saved = errno;
    ::close(fd);
    fd = -1;
    // Either code can report that another open of the file holds a conflicting lock; other codes
    // are real errors.
    if (saved == EAGAIN || saved == EACCES) return LockResult::Busy;
    error = fmt::format("can't lock {}: {}", path, std::strerror(saved));
    return LockResult::Failed;
}

std::string CrcFileText(const ImageCrcReport& report) {
    std::string text;
    // Bounds the loop over images. CRCs 0x1 and 0xabc give "0x00000001-0x00000abc"; a count of 0
    // gives an empty text.
    uint32_t count = ImageCrcPairCount(report);
    for (uint32_t i = 0; i < count; ++i) {
        if (i != 0) text += '-';
        text += fmt::format("0x{:08x}", report.images[i].crc);
    }
    return text;
}

std::string BadBlockFileText(const BadBlockReport& report) {
    double quotient = 0;
    // The cast forces a floating-point division: 5 bad blocks of 2000 give 0.0025, written as
    // "0.002500".
    if (report.totalBlocks != 0) quotient = static_cast<double>(report.totalBadBlocks) / report.totalBlocks;
    return fmt::format("{:f}", quotient);
}

// Kinds 6 and 8 end the wait in Run, with exit codes 1 and 0; the other kinds leave it sleeping.
// Progress lines end in a carriage return so that the next one overwrites them.
void Notify(const Event& event) {
    State& state = TheState();
    switch (event.kind) {
        case 4:
            std::printf("|%s:Add an device               |\n", event.name);
            // Starts the download percentage afresh, or the filter in kind 5 would hide a new
            // device's progress up to the previous maximum.
            state.lastDownload = 0;
            break;
        case 5:
            // Prints rising values only: 10, 10, 12 shows 10 and 12. The report test below stands
            // outside this condition, so a report arriving with an unchanged percentage is still
            // written.
            if (event.percentage > state.lastDownload) {
                std::printf("|%s:Download percentage is:%d  |\r", event.name, event.percentage);
                state.lastDownload = event.percentage;
            }
            // OnDownloadNotify fills the report pointer for every event, so the message text is
            // what tells that this event carries a report.
            if (std::strcmp(event.message, "BadBlkNum") == 0 && event.badBlocks != nullptr)
                WriteReportFile(kBadBlockFileName, BadBlockFileText(*event.badBlocks));
            break;
        case 6:
            std::printf("\n|%s:Abort in download          |", event.name);
            EndWait(1);
            break;
        case 8:
            if (state.uploading)
                std::printf("|%s:Upload Successfully                |\n", event.name);
            else
                std::printf("|%s:Burn Successfully                |\n", event.name);
            EndWait(0);
            break;
        case 10:
            std::printf("|%s:  %s   |\n", event.message, event.name);
            break;
        case 11:
            // A value above 100 is neither shown nor remembered, so it cannot suppress later valid
            // ones.
            if (event.percentage > state.lastBurning && event.percentage <= 100) {
                std::printf("|%s:Burning Flash percentage is:%d  |\r", event.name, event.percentage);
                state.lastBurning = event.percentage;
            }
            if (std::strcmp(event.message, "CRCS") == 0 && event.crcs != nullptr)
                WriteReportFile(kCrcFileName, CrcFileText(*event.crcs));
            break;
        case 12:
            std::printf("|%s:Uploading percentage is:%d      |\r", event.name, event.percentage);
            break;
        case 14:
            std::printf("|%s:Erasing all flash percentage is:%d      |\r", event.name, event.percentage);
            break;
        default:
            break;
    }
    // A line ending in a carriage return does not flush a line-buffered stdout, so progress would
    // otherwise appear late.
    std::fflush(stdout);
}

int Run(int argc, const char* const* argv, const BhdlEngine& engine) {
    State& state = TheState();
    try {
        // Needed first, because the lock, the logs and the report files are all placed under this
        // folder.
        state.folder = GetExeDirectory();
    } catch (const std::exception& e) {
        std::printf("can't open %s: %s\n", kLockName, e.what());
        return 1;
    }
    // The lock lives beside everything this copy writes (its temp folder,
    // logs and report files), so copies in different folders never meet.
    int lockFd = -1;
    std::string error;
    switch (TakeInstanceLock(state.folder + "/" + kLockName, lockFd, error)) {
        case LockResult::Held:
            break;
        case LockResult::Busy:
            std::puts("\n\nthere is already an bhdl_inux is running, you can't run it again.\n");
            std::fflush(stdout);
            return 1;
        case LockResult::Failed:
            std::printf("%s\n", error.c_str());
            std::fflush(stdout);
            return 1;
    }

    console::PrintBanner("\n\nBHDL Version: %s\n", "4.9.1.3", "BHDL Date: %s\n\n", "2021-9-7");
    if (argc < 3) {
        Usage();
        return 1;
    }
    Options options;
    if (!ParseOptions(argc, argv, options)) {
        std::puts("Command line error.");
        std::fflush(stdout);
        return 1;
    }
    // From here on, every return has to pass through Release.
    InstanceParam* param = NewInstanceParam();
    if (param == nullptr) {
        std::puts("malloc memory failed.");
        return 1;
    }
    std::string detectLog = state.folder + kDetectLogName;
    if (options.download && options.upload) {
        std::puts("Error command format:user can't do upload and download at the same time");
        Release(param);
        return 1;
    }
    std::string notice;
    // The setup function is optional, so it is tested before the call. A failing setup returns
    // before the old report files are removed.
    if ((options.download || options.upload) && engine.setup && !engine.setup(notice)) {
        Release(param);
        return 1;
    }
    if (options.download || options.upload) {
        // The reports of this run only: a device that sends none must not
        // leave the previous board's values to be read as its own.
        RemoveFile(state.folder + "/" + kCrcFileName);
        RemoveFile(state.folder + "/" + kBadBlockFileName);
    }
    if (options.download) {
        if (!PrepareOrvlinkDownload(param, options.blfPath.c_str())) {
            std::puts("Failed to prepare temp folder file for orvlink download");
            Release(param);
            return 1;
        }
        std::puts("Complete to prepare temp folder file for orvlink download");
        // The engine gets its settings through param alone, so these fields must be filled before
        // initialize.
        param->Callback = engine.callback;
        param->SingleDevice = 1;
        if (!engine.initialize(param)) {
            std::puts("InitializeBL failed , please check failed root cause....");
            Release(param);
            return 1;
        }
        std::puts("InitializeBL Post...");
        CreateEmpty(detectLog);
        std::puts("InitializeBL Success");
        if (!notice.empty()) std::puts(notice.c_str());
    } else if (options.upload) {
        std::puts("\nDoing Upload...............");
        if (!PrepareUpload(param, options.uploadCfgPath.c_str())) {
            std::puts("Failed to do PrepareUpload..........");
            Release(param);
            return 1;
        }
        std::puts("Complete to prepare temp folder file for orvlink download");
        // Must precede initialize, so that a success event is worded as an upload.
        state.uploading = true;
        param->Callback = engine.callback;
        if (!engine.initialize(param)) {
            std::puts("InitializeBL failed , please check failed root cause....");
            Release(param);
            return 1;
        }
        CreateEmpty(detectLog);
        if (!notice.empty()) std::puts(notice.c_str());
    } else {
        Release(param);
        RemoveFile(detectLog);
        std::puts("EXIT Finish.....");
        std::fflush(stdout);
        // The engine was not started, so this is still the initial -1, which a shell shows as 255.
        // The arguments "-T 5" lead here.
        return state.exitCode;
    }
    std::fflush(stdout);

    if (options.timeoutSet) {
        std::unique_lock<std::mutex> lock(state.mutex);
        // Counted from after the engine's start, so preparation does not use up the timeout.
        auto deadline = std::chrono::system_clock::now() + std::chrono::seconds(options.timeoutSeconds);
        std::puts("Terminating 1A.....");
        std::fflush(stdout);
        // Returns the value of done, so an end event that came before the wait is not missed. With
        // -T 0 it times out at once unless done is already set.
        if (!state.ended.wait_until(lock, deadline, [&] { return state.done; })) {
            state.exitCode = 1;
            std::puts("bhdl_linux timeout exit");
            std::printf("current timeout time is %d seconds, please increase timeout time to retry.\n",
                        options.timeoutSeconds);
        }
        // The mutex must be free before terminate, or a callback still inside EndWait would block
        // on it.
        lock.unlock();
        std::puts("Terminating 1.....");
    } else {
        std::puts("Terminating 2A.....");
        std::fflush(stdout);
        std::unique_lock<std::mutex> lock(state.mutex);
        // The predicate covers spurious wake-ups and an event that arrived before the wait.
        state.ended.wait(lock, [&] { return state.done; });
        lock.unlock();
        std::puts("Terminating 2.....");
    }
    std::fflush(stdout);
    // The engine is stopped before the param it was given is released.
    engine.terminate();
    std::puts("EXIT.....");
    Release(param);
    RemoveFile(detectLog);
    std::puts("EXIT Finish.....");
    std::fflush(stdout);
    std::lock_guard<std::mutex> lock(state.mutex);
    return state.exitCode;
}

}  // namespace bhdl
