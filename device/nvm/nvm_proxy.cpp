// The NVM proxy: the CP link on "/dev/msocket".
#include "device/nvm/nvm_proxy.h"

#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <sys/stat.h>
#include <string.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <string>

#include "device/flashlib/flash_io.h"
#include "device/nvm/audio_gain.h"
#include "device/nvm/diag_statistics.h"
#include "device/nvm/nvm_file_layer.h"
#include "device/nvm/nvm_file_server.h"
#include "device/nvm/nvm_log.h"
#include "device/platform/clock.h"
#include "device/platform/device_actions.h"
#include "device/platform/devnode.h"
#include "device/platform/devroot.h"

namespace {

constexpr const char* kMsocket = "/dev/msocket";
constexpr const char* kWakeLockFile = "/sys/power/wake_lock";
constexpr const char* kWakeLockName = "nvmproxy-cp";
// In the kernel's wake_lock syntax a number after the name is a timeout in nanoseconds, so this
// text lets the same lock lapse 500 ms later instead of dropping it at once.
constexpr const char* kWakeLockRelease = "nvmproxy-cp 500000000";
constexpr const char* kErrorFlag = "/tmp/flag_nvmerror";
// The first attempt is not counted. With 10 pauses of 300 ms, an open that keeps failing holds the
// caller for about 3 s.
constexpr int kOpenRetries = 10;
constexpr int64_t kOpenRetryNs = 300 * device::kNsPerMs;
constexpr int64_t kHandshakeNs = 100 * device::kNsPerMs;
// A channel that keeps failing is read again only after a pause, so the
// real-time receive thread never spins.
constexpr int64_t kReadErrorPauseNs = 100 * device::kNsPerMs;
constexpr int kRxPriority = 55;
constexpr int kSendErrorsForFlag = 10;

// State shared by the receive thread, the handshake thread and the callers of start and stop. The
// flags and the descriptor are atomic because they are read without a lock; threadsMutex guards
// the thread handles and their running flags. rxBuffer belongs to the receive thread.
struct Proxy {
    std::atomic<int> fd{-1};
    std::atomic<bool> handshakeDone{false};
    std::atomic<bool> handshakeStop{false};
    bool linkUp = true;  // the receive thread's own
    std::atomic<int> sendErrors{0};
    std::atomic<bool> quit{false};
    uint8_t rxBuffer[NVM_MSG_BUFFER] = {};
    std::mutex threadsMutex;  // the thread handles
    pthread_t rxThread {};
    bool rxRunning = false;
    pthread_t handshakeThread {};
    bool handshakeRunning = false;
};

Proxy& proxy()
{
    static Proxy* p = new Proxy;  // its threads run for the life of the process
    return *p;
}

// ------------------------------------------------------------- handshake

void* handshakeTask(void*)
{
    // Repeats the request every 100 ms until the receive thread sets handshakeDone, or until a
    // stop or quit ends the loop. Both are looked at only between sleeps, so the task can outlive
    // the answer by one pause.
    Proxy& p = proxy();
    pthread_setname_np(pthread_self(), "handshake task");
    flashlib::kernelLog("NVMProxy start handshake\n");
    p.handshakeDone = false;
    p.handshakeStop = false;
    uint8_t msg[NVM_MSG_HEADER];
    while (!p.handshakeStop && !p.quit) {
        if (p.handshakeDone) {
            flashlib::kernelLog("NVMProxy handshake done!!!!\n");
            break;
        }
        // The buffer is exactly one header long: NVMSendMsgToCP fills all 12 bytes, and payload
        // length 0 makes that the whole message.
        memset(msg, 0, sizeof msg);
        NVMSendMsgToCP(NVM_PROC_HANDSHAKE_REQUEST, msg, 0);
        device::clock().sleepNs(kHandshakeNs);
    }
    return nullptr;
}

bool startHandshake()
{
    // The handle and its running flag change together under the lock, so joinHandshake sees a
    // handle only when a thread was really created.
    Proxy& p = proxy();
    std::lock_guard<std::mutex> lock(p.threadsMutex);
    p.handshakeRunning = dev_clock_thread_create(&p.handshakeThread, nullptr, handshakeTask, nullptr) == 0;
    return p.handshakeRunning;
}

void joinHandshake()
{
    // The running flag is cleared under the lock, so one caller alone gets to join, and the join
    // itself waits outside the lock. Set handshakeStop or quit beforehand, or this blocks until
    // the CP answers.
    Proxy& p = proxy();
    pthread_t t;
    {
        std::lock_guard<std::mutex> lock(p.threadsMutex);
        if (!p.handshakeRunning)
            return;
        t = p.handshakeThread;
        p.handshakeRunning = false;
    }
    pthread_join(t, nullptr);
}

// --------------------------------------------------------------- receive

void raisePriority()
{
    int maxPrio = sched_get_priority_max(SCHED_FIFO);
    int minPrio = sched_get_priority_min(SCHED_FIFO);
    NVM_LOGD("Current max priority for SCHED_FIFO is %d, min priority is %d\n", maxPrio, minPrio);
    int policy = 0;
    struct sched_param param {};
    // The pthread calls return their error code instead of setting errno, hence strerror(rc)
    // below.
    int rc = pthread_getschedparam(pthread_self(), &policy, &param);
    if (rc != 0) {
        NVM_LOGE("get schedule fail:%s\n", strerror(rc));
        return;
    }
    NVM_LOGD("before current policy :%d, priority:%d", policy, param.sched_priority);
    // Takes the lower of the system maximum and 55; with Linux's usual maximum of 99 that is 55. A
    // failure is only logged, and the thread goes on receiving.
    if (dev_set_rt_priority(maxPrio < kRxPriority ? maxPrio : kRxPriority) != 0)
        NVM_LOGE("set schedule fail:%s\n", strerror(errno));
    if (pthread_getschedparam(pthread_self(), &policy, &param) == 0)
        NVM_LOGD("after current policy :%d, priority:%d", policy, param.sched_priority);
}

void linkDown()
{
    // Runs on the receive thread between two requests, so no file request is under way while the
    // files are closed. The handshake task is only told to stop here; linkUp joins it. A repeated
    // link-down finds linkUp false and changes nothing.
    Proxy& p = proxy();
    NVM_LOGD("received MsocketLinkdownProcId!\n");
    if (!p.linkUp)
        return;
    p.handshakeDone = false;
    p.handshakeStop = true;
    NvmServerResetSearch();
    FileCloseAll();
    p.linkUp = false;
}

void linkUp()
{
    // Acts only after a link-down. The proxy starts with linkUp true and Init starts the first
    // handshake, so an early link-up message must not start a second one.
    Proxy& p = proxy();
    NVM_LOGD("received MsocketLinkupProcId!\n");
    if (p.linkUp)
        return;
    // The old task has to be gone before the new one starts: the new one clears handshakeStop,
    // which would set a surviving old task sending again, and its handle would be overwritten
    // unjoined.
    p.handshakeStop = true;
    joinHandshake();
    if (!startHandshake())
        eeh_panic("source/NVMProxy", 300, "shmTxRxThread", "status == 0");
    p.linkUp = true;
}

void handleMessage(size_t received, uint8_t* tx)
{
    Proxy& p = proxy();
    NvmMsgHeader header;
    // Copied out because a byte buffer promises no alignment for the header's 32-bit fields.
    memcpy(&header, p.rxBuffer, sizeof header);
    const uint32_t payloadLength = header.payloadLength;
    switch (header.procId) {
    case NVM_PROC_HANDSHAKE_RESPONSE:
        NVM_LOGD("received handshake response!\n");
        p.handshakeDone = true;
        break;
    case NVM_PROC_FILE_REQUEST: {
        // The payload length must lie within what was read.
        size_t available = received - NVM_MSG_HEADER;
        int len;
        // With 20 bytes read, 8 are available: a length of 8 passes and 9 is refused. The bound is
        // what this read delivered, not the buffer size, since the bytes beyond it may be left
        // from an earlier message.
        if (payloadLength > available || payloadLength == 0) {
            // Refused like any request the server cannot serve: the op
            // code (when there is one) and FAIL.
            NVM_LOGE("payload length %u does not fit the %zu bytes received", payloadLength, available);
            // A message that ends at its header has no op code byte, so 0 stands in for it rather
            // than a stale byte.
            const NvmStatusReply refused{available ? p.rxBuffer[NVM_MSG_HEADER] : 0u, NVM_STATUS_FAIL};
            memcpy(tx + NVM_MSG_HEADER, &refused, sizeof refused);
            len = sizeof refused;
        } else {
            // The reply is built 12 bytes into tx so that the header can go in front without
            // moving it. The longest reply needs 12 + 1020 = 1032 of the 2048 bytes.
            len = HandleReqBufferAndResponse(NVM_SOURCE_CP, p.rxBuffer + NVM_MSG_HEADER, payloadLength,
                                             tx + NVM_MSG_HEADER);
        }
        NVMSendMsgToCP(NVM_PROC_FILE_REPLY, tx, static_cast<uint32_t>(len));
        // The next request starts from a zeroed reply buffer, so bytes of this reply cannot turn
        // up in the next.
        memset(tx, 0, NVM_MSG_BUFFER);
        break;
    }
    case NVM_PROC_LINK_UP:
        linkUp();
        break;
    case NVM_PROC_LINK_DOWN:
        linkDown();
        break;
    default:
        NVM_LOGE("unknown procId %d", static_cast<int>(header.procId));
        break;
    }
}

void* shmTxRxThread(void*)
{
    // Serves one message at a time: the reply is written before the next read. quit is tested only
    // between reads, so a blocked read must return before the thread can end.
    Proxy& p = proxy();
    pthread_setname_np(pthread_self(), "nvmproxy-cp");
    raisePriority();
    static uint8_t tx[NVM_MSG_BUFFER];
    memset(tx, 0, sizeof tx);
    // Probed once; where the file is missing or not accessible, messages are served without wake
    // locks.
    const bool wakeLocks = ::access(devroot_path(kWakeLockFile).c_str(), R_OK | W_OK) == 0;
    while (!p.quit) {
        long n = devnode_read(p.fd, p.rxBuffer, sizeof p.rxBuffer);
        if (n <= 0) {
            // A read that fails during shutdown skips the pause, so NvmProxyStop is not kept
            // waiting for it.
            if (n < 0 && !p.quit)
                device::clock().sleepNs(kReadErrorPauseNs);
            continue;
        }
        // handleMessage subtracts the header size from the received length, which would wrap for
        // anything under 12 bytes.
        if (static_cast<size_t>(n) < NVM_MSG_HEADER) {
            NVM_LOGE("short message of %ld bytes", n);
            continue;
        }
        if (wakeLocks)
            dev_wake_lock(kWakeLockName);
        handleMessage(static_cast<size_t>(n), tx);
        if (wakeLocks)
            dev_wake_lock(kWakeLockRelease);
    }
    return nullptr;
}

void Init(int apOnly)
{
    // The descriptor must be set before the threads start, as both use it at once. The receive
    // thread is created ahead of the handshake so that there is a reader for the CP's answer.
    Proxy& p = proxy();
    if (apOnly)
        return;
    p.fd = MsocketOpen(NVM_CP_CHANNEL);
    NVM_LOGD("nvmsrvsockfd=0x%x", static_cast<unsigned>(p.fd.load()));
    if (p.fd < 0)
        eeh_panic("source/NVMProxy", 118, "Init", "nvmsrvsockfd >= 0");
    {
        std::lock_guard<std::mutex> lock(p.threadsMutex);
        p.rxRunning = dev_clock_thread_create(&p.rxThread, nullptr, shmTxRxThread, nullptr) == 0;
    }
    if (!p.rxRunning)
        eeh_panic("source/NVMProxy", 121, "Init", "status == 0");
    if (!startHandshake())
        eeh_panic("source/NVMProxy", 124, "Init", "status == 0");
    // The calibration server keeps none of the link's state and runs on
    // its own for the life of the process.
    pthread_t calibration;
    if (pthread_create(&calibration, nullptr, NVM_Calibration_Socket_Server_Thread, nullptr) != 0)
        eeh_panic("source/NVMProxy", 127, "Init", "status == 0");
    // Detached, so NvmProxyStop neither stops nor joins it.
    pthread_detach(calibration);
}

}  // namespace

extern "C" int MsocketOpen(int channel)
{
    int fd = -1;
    for (int retry = 0;; ++retry) {
        fd = devnode_open(kMsocket, O_RDWR | O_CLOEXEC);
        if (fd >= 0)
            break;
        // Saved first because logging may change errno.
        int err = errno;
        if (retry >= kOpenRetries) {
            NVM_LOGE("%s: open device %s failed: %d, error: %d(%s)\n", "msocket", kMsocket, fd, err, strerror(err));
            return fd;
        }
        NVM_LOGE("%s: open device %s failed, error: %d(%s), retry count: %d\n", "msocket", kMsocket, err,
                 strerror(err), retry);
        device::clock().sleepNs(kOpenRetryNs);
    }
    // The channel number itself travels in the pointer argument; it is not an address.
    int rc = devnode_ioctl(fd, NVM_MSOCKET_BIND, reinterpret_cast<void*>(static_cast<uintptr_t>(channel)), 0);
    if (rc < 0) {
        // The caller gets only the error code, so the descriptor has to be closed here or it would
        // leak.
        devnode_close(fd);
        return rc;
    }
    return fd;
}

extern "C" long NVMSendMsgToCP(uint32_t procId, uint8_t* buffer, uint32_t payloadLength)
{
    // Called from both the handshake and the receive thread without a lock: each brings its own
    // buffer, and the message leaves in a single write. The first 12 bytes of the buffer are
    // overwritten.
    Proxy& p = proxy();
    if (!buffer)
        eeh_panic("source/NVMProxy", 162, "NVMSendMsgToCP", "msg != NULL");
    const NvmMsgHeader header{NVM_CP_CHANNEL, procId, payloadLength};
    memcpy(buffer, &header, sizeof header);
    int64_t start = dev_clock_monotonic_ns();
    long rc = devnode_write(p.fd, buffer, static_cast<size_t>(payloadLength) + NVM_MSG_HEADER);
    NVM_LOGD("msend %d bytes using time %f s \r\n", static_cast<int>(rc),
             static_cast<double>(dev_clock_monotonic_ns() - start) / 1e9);
    if (rc < 0) {
        NVM_LOGE("msend error\n");
        // fetch_add gives the count before this failure, so the tenth failure sees 9 and matches
        // below. Successful sends do not reset the count, so the ten need not be consecutive, and
        // the equality allows one attempt per start.
        int before = p.sendErrors.fetch_add(1);
        flashlib::kernelLog("NVMProxy msend 0x%x error,i_errorCount=%d\n", static_cast<unsigned>(p.fd.load()), before);
        if (before == kSendErrorsForFlag - 1) {
            // Outside watchers look for this name; it is made once, never
            // through a link or over a file someone else put there.
            const std::string flag = devroot_path(kErrorFlag);
            struct stat st {};
            // lstat does not follow links, so even a dangling link counts as present. O_EXCL and
            // O_NOFOLLOW cover a name that appears between this check and the open.
            if (::lstat(flag.c_str(), &st) != 0) {
                flashlib::kernelLog("create flag_nvmerror\n");
                int fd = ::open(flag.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_SYNC | O_CLOEXEC, 0700);
                if (fd < 0)
                    flashlib::kernelLog("Open flag_nvmerror failed\n");
                else
                    ::close(fd);
            }
        }
    }
    return rc;
}

extern "C" void NvmProxyStart(int apOnly, int asyncMode, const char* folder)
{
    (void)asyncMode;
    // All state is reset and the file layer is set up before Init, because the threads use both as
    // soon as they run. An earlier descriptor is overwritten, not closed, so a restart needs
    // NvmProxyStop first.
    Proxy& p = proxy();
    p.fd = -1;
    p.handshakeDone = false;
    p.handshakeStop = false;
    p.linkUp = true;
    p.quit = false;
    p.sendErrors = 0;
    NvmServerResetSearch();
    NvmServerStatisticsReset();
    FileSystemInit(folder ? folder : "/NVM/");
    Init(apOnly);
}

extern "C" void NvmProxyStop(void)
{
    Proxy& p = proxy();
    // Set before any join, since the thread loops end only on these flags. After an AP-only start
    // there is no thread to join and no descriptor to close.
    p.quit = true;
    p.handshakeStop = true;
    joinHandshake();
    pthread_t rx;
    bool running;
    {
        std::lock_guard<std::mutex> lock(p.threadsMutex);
        rx = p.rxThread;
        running = p.rxRunning;
        p.rxRunning = false;
    }
    if (running)
        pthread_join(rx, nullptr);
    // Closed only after the receive thread has been joined, so that it cannot read from a closed
    // or reused descriptor number.
    if (p.fd >= 0)
        devnode_close(p.fd);
    p.fd = -1;
}
