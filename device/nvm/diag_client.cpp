// nvm's diagnostics client: registration, receive task, dispatch and the
// report encoder.
#include "device/nvm/diag_client.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <bitset>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "device/flashlib/flash_log.h"
#include "device/nvm/diag_commands.h"
#include "device/nvm/diag_reassembly.h"
#include "device/platform/clock.h"
#include "device/platform/devroot.h"
#include "device/platform/log.h"

namespace {

constexpr char kMasterSocket[] = "/tmp/master_cmi_socket";
// With the 200 microsecond pause after each full-queue try, SendLocalMsg gives up after about 20 x
// 0.2 = 4 ms of sleeping.
constexpr int kSendAttempts = 20;

// The client's own reports.
constexpr DiagReportDescriptor kReportStringTooLong = {0, 2016, 2, {{kDiagArgU32, 1}, {kDiagArgU32, 1}}};
constexpr DiagReportDescriptor kReportBadArgKind = {0, 2017, 0, {}};
constexpr DiagReportDescriptor kReportNoArgs = {0, 2018, 0, {}};
constexpr DiagReportDescriptor kReportIdOutOfRange = {0, 2019, 1, {{kDiagArgU32, 1}}};

using SendRoutine = int (*)(const void*, size_t);

struct ClientState {
    // The innermost lock: SendLocalMsg takes it through socketOf while diagSendReport holds
    // sendLock. Code that holds it must therefore not send or report.
    std::mutex stateLock;  // socket, send routine, filter, timer
    int sock = -1;
    SendRoutine send = nullptr;
    DiagAtSwitchCallback atSwitch = nullptr;
    // Written before sock is published under stateLock, so code that has seen a valid sock through
    // socketOf may read it without the lock.
    std::string masterPath;
    std::string ownPath;
    std::mutex reportLock;  // from a passing gate until the report is built
    std::mutex sendLock;    // one send to the master at a time
    bool filterOn = false;
    bool disabled = false;
    std::bitset<65536> filter;
    const volatile uint32_t* timer = nullptr;  // the mapped 44 bytes
    void* timerMap = nullptr;
    uint32_t lastStamp = 0;
};

ClientState& client()
{
    static ClientState* s = new ClientState;  // lives as long as the process
    return *s;
}

// Whether this thread holds the report lock through a passing gate.
thread_local bool t_holdsReportLock = false;

// Does nothing on a thread that holds no gate, so the report builders may also be called without
// one. The flag is per thread because a std::mutex must be unlocked by the thread that locked it.
void releaseReportLock()
{
    if (t_holdsReportLock) {
        t_holdsReportLock = false;
        client().reportLock.unlock();
    }
}

int socketOf()
{
    std::lock_guard<std::mutex> lock(client().stateLock);
    return client().sock;
}

SendRoutine sendRoutine()
{
    std::lock_guard<std::mutex> lock(client().stateLock);
    return client().send;
}

bool fillAddress(sockaddr_un& addr, const std::string& path)
{
    memset(&addr, 0, sizeof addr);
    addr.sun_family = AF_UNIX;
    // The terminator must fit as well: with Linux's 108-byte sun_path the longest path is 107
    // characters.
    if (path.size() >= sizeof addr.sun_path)
        return false;
    memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    return true;
}

// ---- time stamp ---------------------------------------------------------

uint32_t clockStamp()
{
    int64_t ns = device::clock().wallNs();
    int64_t secOfDay = (ns / device::kNsPerSec) % 86400;
    int64_t us = (ns % device::kNsPerSec) / 1000;
    // A stamp counts 32768 steps per second of the day, with the microseconds added in units of
    // 32. At 3600.5 s that is 3600 * 32768 + 500000 / 32 = 117980425. The fraction stays at or
    // below 31249, under one second's step, and a whole day fits in 32 bits.
    return static_cast<uint32_t>(secOfDay * 32768 + us / 32);
}

// The uio device named "timer1_TS", or -1.
int findTimerDevice()
{
    std::string folder = devroot_path("/sys/class/uio/");
    DIR* dir = opendir(folder.c_str());
    if (!dir)
        return -1;
    int number = -1;
    while (dirent* e = readdir(dir)) {
        if (!strstr(e->d_name, "uio"))
            continue;
        std::string namePath = folder + e->d_name + "/name";
        int fd = open(namePath.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            continue;
        // Exactly 9 bytes are read and compared without a terminator, so the newline that sysfs
        // puts behind the name does not matter.
        char name[9] = {};
        ssize_t n = read(fd, name, sizeof name);
        close(fd);
        const char* digits = strstr(e->d_name, "uio") + 3;
        char* end = nullptr;
        long value = strtol(digits, &end, 10);
        // An entry counts only if its name has digits after "uio", as in "uio3", which gives 3.
        // The upper bound also keeps the cast to int lossless.
        if (n == 9 && memcmp(name, "timer1_TS", 9) == 0 && end != digits && value >= 0 && value < 1000) {
            number = static_cast<int>(value);
            break;
        }
    }
    closedir(dir);
    return number;
}

// Each failure here just returns and leaves the timer pointer null; diagTimeStamp then falls back
// to clockStamp.
void mapTimer()
{
    int number = findTimerDevice();
    if (number < 0)
        return;
    std::string node = devroot_path("/dev/uio" + std::to_string(number));
    int fd = open(node.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return;
    // 44 bytes reach just past the counter word at bytes 40 to 43. The mapping outlives the
    // descriptor, which is closed right after.
    void* map = mmap(nullptr, 44, PROT_READ, MAP_SHARED, fd, 0);
    close(fd);
    if (map == MAP_FAILED)
        return;
    std::lock_guard<std::mutex> lock(client().stateLock);
    client().timerMap = map;
    client().timer = static_cast<const volatile uint32_t*>(map) + 10;  // byte 40
}

// ---- receiving ----------------------------------------------------------

void dispatchServiceForSAP(const uint8_t* message, size_t length)
{
    // The message must hold at least a whole header: the payload length is an unsigned subtraction
    // and would wrap on anything shorter. The header is copied out because the buffer carries no
    // alignment promise.
    DiagMasterHeader header;
    memcpy(&header, message, sizeof header);
    FLASH_LOGD(">>> data_offset %d, SAP:%d\r\n", 4, header.service);
    FLASH_LOGD(">>>dispatchServiceForSAP dataLen %d\n", static_cast<int>(length - sizeof header));
    if (!(header.service & kDiagServiceToClient))
        return;
    uint8_t service = header.service & 0x7F;
    if (service == kDiagServiceControl) {
        if (header.control == kDiagControlAtSwitch) {
            DiagAtSwitchCallback callback;
            {
                // The callback is copied under the lock and run after its release, so it may
                // itself call diagSwitchFromAtCmd, which takes the same lock.
                std::lock_guard<std::mutex> lock(client().stateLock);
                callback = client().atSwitch;
            }
            FLASH_LOGI("Begin AT switch func %p", reinterpret_cast<void*>(callback));
            if (callback)
                callback();
        }
    } else if (service == kDiagServiceCommand) {
        FLASH_LOGD(">>>>>Command Server: CommID %d\r\n", static_cast<int>(header.commandId));
        // Ids outside the range are dropped silently here, whereas diagDispatchCommand would
        // answer them with a report.
        if (header.commandId >= kDiagFirstCommandId && header.commandId <= kDiagLastCommandId) {
            FLASH_LOGD(">>>>>Command Server: It's my command, I will process!\r\n");
            diagDispatchCommand(header.commandId, message + sizeof header, length - sizeof header);
        }
    }
}

bool fromMaster(const sockaddr_un& from, socklen_t fromLength)
{
    const std::string& master = client().masterPath;
    // An unbound sender has no path bytes, and an abstract address starts with a zero byte; both
    // are refused below.
    size_t pathBytes = fromLength > offsetof(sockaddr_un, sun_path) ? fromLength - offsetof(sockaddr_un, sun_path) : 0;
    if (from.sun_family != AF_UNIX || pathBytes == 0 || from.sun_path[0] == '\0')
        return false;
    // The path may fill the field without a terminator, hence the bounded length. Comparing
    // lengths as well as bytes refuses a sender whose path merely begins with the master's.
    return strnlen(from.sun_path, pathBytes) == master.size() && memcmp(from.sun_path, master.data(), master.size()) == 0;
}

// Runs for the life of the process: it waits for a datagram, reads it straight into the
// reassembler's free room, checks the sender and only then counts the bytes as received. Messages
// come out through dispatchServiceForSAP.
void* DiagCommExtIfLocalRxTask(void*)
{
    pthread_setname_np(pthread_self(), "diagLocalRx");
    FLASH_LOGI("***** DIAG DiagCommExtIfLocalRxTask FirstCommandID==%d *****\r\n", static_cast<int>(kDiagFirstCommandId));
    std::unique_ptr<DiagReassembler> rx(new (std::nothrow) DiagReassembler(dispatchServiceForSAP));
    if (!rx) {
        FLASH_LOGE("***** DIAG Local RX TransferBuffer is NULL. *****\r\n");
        eeh_panic("source/diag", __LINE__, "DiagCommExtIfLocalRxTask", "TransferBuffer");
    }
    device::DescriptorWait wait;
    for (;;) {
        int sock = socketOf();
        if (sock < 0) {
            FLASH_LOGE("***** DIAG EXT recvfrom m_EXTsock==-1 *****\r\n");
            // Without this pause the loop would spin for as long as there is no socket.
            device::clock().sleepNs(device::kNsPerSec);
            continue;
        }
        pollfd pfd = {sock, POLLIN, 0};
        int ready = wait.poll(&pfd, 1);
        if (ready < 0) {
            FLASH_LOGE("DIAG client select failed: %s\n", strerror(errno));
            continue;
        }
        FLASH_LOGD("***** Waited for local data coming in :%d!!!\n", ready);
        sockaddr_un from;
        socklen_t fromLength = sizeof from;
        // MSG_TRUNC makes the call return the datagram's full length even when it was cut to the
        // room.
        ssize_t n = recvfrom(sock, rx->room(), rx->roomLeft(), MSG_DONTWAIT | MSG_TRUNC,
                             reinterpret_cast<sockaddr*>(&from), &fromLength);
        if (n < 0) {
            if (errno == EAGAIN || errno == EINTR)
                continue;
            FLASH_LOGE("***** DIAG EXT recvfrom error dwBytesTransferred < 0 *****\r\n");
            device::clock().sleepNs(device::kNsPerSec);
            continue;
        }
        // Commands reset the device and edit its files: only the master
        // may send them.
        if (!fromMaster(from, fromLength)) {
            FLASH_LOGW("DIAG datagram not from the master dropped");
            continue;
        }
        // With 100 bytes of room and a 150-byte datagram, n is 150: 100 bytes are taken and the
        // flag tells the reassembler that the rest was lost. Datagrams from other senders skip
        // this call, so their bytes are not counted.
        size_t got = std::min(static_cast<size_t>(n), rx->roomLeft());
        rx->received(got, static_cast<size_t>(n) > got);
    }
    return nullptr;
}

// Sends `message` until the master takes it, waiting 100 ms between tries.
void registerWithMaster()
{
    DiagRegistration reg = {};
    reg.length = sizeof reg;
    reg.service = 9;
    reg.code = 0x30;
    reg.one = 1;
    // These bounds must stay in step with g_diagCommandTable, which diagDispatchCommand indexes by
    // the distance from the first id.
    reg.firstCommandId = kDiagFirstCommandId;
    reg.lastCommandId = kDiagLastCommandId;
    reg.firstReportId = kDiagFirstReportId;
    reg.lastReportId = kDiagLastReportId;
    // Uses SendLocalMsg directly because the send routine for reports is not set yet. The caller
    // of diag_client_init is held here while the result is -1, for example until the master's
    // socket exists.
    while (SendLocalMsg(&reg, sizeof reg) == -1) {
        FLASH_LOGI("************diag register to master %d\n", static_cast<int>(sizeof reg));
        device::clock().sleepNs(100 * device::kNsPerMs);
    }
    FLASH_LOGI("************diag register to master done!\n");
}

int openSocket()
{
    FLASH_LOGI("*****DIAG create a unix socket \n");
    int sock = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (sock < 0) {
        FLASH_LOGE("*****DIAG create socket error:%s(%d)\n", strerror(errno), errno);
        return -1;
    }
    FLASH_LOGI("*****DIAG set AF_UNIX addr\n");
    std::string own = devroot_path(std::string("/tmp/client_") + get_process_tag());
    sockaddr_un addr;
    if (!fillAddress(addr, own) || bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        // Filling the address again tells a path that is too long from a failed bind. It makes no
        // system call, so the errno from bind is still intact.
        int err = fillAddress(addr, own) ? errno : ENAMETOOLONG;
        FLASH_LOGE("*****DIAG bind socket error:%s(%d)\n", strerror(err), err);
        close(sock);
        return -1;
    }
    chmod(own.c_str(), 0660);
    std::lock_guard<std::mutex> lock(client().stateLock);
    client().ownPath = own;
    return sock;
}

}  // namespace

// The order matters: the socket is published first because registration and the receive task fetch
// it through socketOf, and the send routine is set last. A call made when a socket is already in
// place returns -1 and changes nothing.
int diag_client_init(void)
{
    FLASH_LOGI("[%s] enter\n", "diag_client_init");
    FLASH_LOGI("*****DIAG enter connectLocal()***\n");
    {
        std::lock_guard<std::mutex> lock(client().stateLock);
        if (client().sock >= 0) {
            FLASH_LOGE("***** DIAG EXT Already bound/trying to bind*****");
            return -1;
        }
        client().masterPath = devroot_path(kMasterSocket);
    }
    int sock = openSocket();
    if (sock < 0)
        return -1;
    {
        std::lock_guard<std::mutex> lock(client().stateLock);
        client().sock = sock;
    }
    registerWithMaster();
    FLASH_LOGI("start to create read_target_task\n");
    pthread_t thread;
    if (dev_clock_thread_create(&thread, nullptr, DiagCommExtIfLocalRxTask, nullptr) != 0) {
        FLASH_LOGE("pthread_create read_target_task error");
        return -1;
    }
    pthread_detach(thread);
    mapTimer();
    {
        std::lock_guard<std::mutex> lock(client().stateLock);
        // Until this is set diagSendReport returns -1, so no report goes out ahead of the
        // registration, and the timer has had its chance to be mapped.
        client().send = SendLocalMsg;
    }
    FLASH_LOGI("[%s] complete\n", "diag_client_init");
    return 0;
}

// Returns the number of bytes sent, -1 without a socket or on an error other than EAGAIN, and 0
// when the queue was still full after the last try. The send does not block; waiting is done by
// the short sleeps between tries.
int SendLocalMsg(const void* message, size_t length)
{
    int sock = socketOf();
    if (sock < 0) {
        FLASH_LOGE("*****DIAG SendLocalMsg socket is %d***\n", sock);
        return -1;
    }
    sockaddr_un addr;
    if (!fillAddress(addr, client().masterPath))
        return -1;
    for (int attempt = 1; attempt <= kSendAttempts; ++attempt) {
        ssize_t sent = sendto(sock, message, length, MSG_DONTWAIT | MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&addr),
                              sizeof addr);
        if (sent == static_cast<ssize_t>(length)) {
            if (attempt > 1)
                FLASH_LOGI("***** DIAG SendLocalMsg OK after %02d tries *****\r\n", attempt);
            return static_cast<int>(sent);
        }
        if (sent >= 0) {
            FLASH_LOGE("***** DIAG SendLocalMsg error in length *****\r\n");
            return static_cast<int>(sent);
        }
        // Copied before logging, which may change errno.
        int err = errno;
        FLASH_LOGE("SendLocalMsg to %s Error: %s\n", kMasterSocket, strerror(err));
        if (err != EAGAIN)
            return -1;
        device::clock().sleepNs(200 * 1000);
    }
    return 0;
}

// The message must start with room for a DiagReportHeader, which is written here over its first
// bytes; the data already lies behind it. The length field has 16 bits, so header and data
// together must stay below 65536 bytes.
int diagSendReport(uint16_t kind, uint16_t moduleId, uint16_t reportId, void* message, size_t dataLength)
{
    SendRoutine send = sendRoutine();
    if (!send)
        return -1;
    DiagReportHeader header = {};
    header.length = static_cast<uint16_t>(dataLength + sizeof header);
    header.kind = static_cast<uint16_t>(0x8000 | kind);
    header.moduleId = moduleId;
    header.reportId = reportId;
    header.timeStamp = diagTimeStamp();
    memcpy(message, &header, sizeof header);
    // Held through all the retries of a send, so a full queue also delays other threads' reports.
    // Registration and the AT switch call SendLocalMsg without it.
    std::lock_guard<std::mutex> lock(client().sendLock);
    return send(message, dataLength + sizeof header);
}

void diagSetReportFilter(bool on)
{
    std::lock_guard<std::mutex> lock(client().stateLock);
    client().filterOn = on;
}

void diagFilterReport(uint16_t reportId, bool suppress)
{
    std::lock_guard<std::mutex> lock(client().stateLock);
    // The set has a bit for each 16-bit id, so the index needs no check. Bits may be set while the
    // filter is off and take effect once diagSetReportFilter turns it on.
    client().filter[reportId] = suppress;
}

void diagSetDisabled(bool disabled)
{
    std::lock_guard<std::mutex> lock(client().stateLock);
    client().disabled = disabled;
}

int diagIsDisabled(void)
{
    std::lock_guard<std::mutex> lock(client().stateLock);
    return client().disabled ? 1 : 0;
}

// On 1 the calling thread owns the report lock and must go on to diagPrintfArgs or
// diagReportStruct, which release it; a second gate before that would lock a mutex the thread
// already holds. On -1 nothing is held. The filter looks at the report id alone.
int diagReportGate(uint16_t moduleId, uint16_t reportId)
{
    (void)moduleId;
    {
        std::lock_guard<std::mutex> lock(client().stateLock);
        if (client().filterOn && client().filter[reportId])
            return -1;
    }
    client().reportLock.lock();
    t_holdsReportLock = true;
    return 1;
}

int diagReportGateDesc(const DiagReportDescriptor* descriptor)
{
    return diagReportGate(descriptor->moduleId, descriptor->reportId);
}

namespace {

// Appends up to `want` bytes (cut at the room left).
class ReportData {
public:
    explicit ReportData(uint8_t* data) : m_data(data) {}
    size_t size() const { return m_size; }
    size_t room() const { return kDiagReportDataMax - m_size; }
    // A null pointer appends nothing, and data past the room is cut without an error.
    void append(const void* bytes, size_t want)
    {
        size_t n = std::min(want, room());
        if (bytes && n)
            memcpy(m_data + m_size, bytes, n);
        m_size += bytes ? n : 0;
    }
    // Writes the low byte first whatever the host's byte order: 0x1234 with width 2 becomes 34 12.
    // The width must not exceed 8.
    void appendInt(uint64_t value, size_t width)
    {
        uint8_t bytes[8];
        for (size_t i = 0; i < width; ++i)
            bytes[i] = static_cast<uint8_t>(value >> (8 * i));
        append(bytes, width);
    }

private:
    uint8_t* m_data;
    size_t m_size = 0;
};

// A limit in bytes, not elements: 100 four-byte elements would need 400 bytes, so the first 64 are
// kept.
constexpr size_t kArrayMax = 256;

// The bytes one argument appends; false when a text does not fit.
bool appendArgument(ReportData& data, const DiagArgShape& shape, const DiagArg& arg)
{
    const auto* p = static_cast<const uint8_t*>(arg.address);
    switch (shape.kind) {
    case 0:
    case 10:
        data.appendInt(arg.value, 1);
        break;
    case 3:
    case 11:
        data.appendInt(arg.value, 2);
        break;
    case 6:
    case 12:
        data.appendInt(arg.value, 4);
        break;
    case 1:
    case 13:
        data.append(p, std::min<size_t>(shape.count, kArrayMax));
        break;
    case 4:
    case 15:
        data.append(p, std::min<size_t>(size_t{shape.count} * 2, kArrayMax));
        break;
    case 7:
    case 17:
        data.append(p, std::min<size_t>(size_t{shape.count} * 4, kArrayMax));
        break;
    case 2:
    case 14:
        // The first byte counts the bytes behind it: a 3 appends 4 bytes. It can't pass 255, so at
        // most 256 bytes result and no further limit is needed.
        if (p)
            data.append(p, size_t{p[0]} + 1);
        break;
    case 5:
    case 16:
        if (p) {
            uint16_t count;
            memcpy(&count, p, sizeof count);
            data.append(p, std::min<size_t>((size_t{count} + 1) * 2, kArrayMax));
        }
        break;
    case 8:
    case 18:
        if (p) {
            uint32_t count;
            memcpy(&count, p, sizeof count);
            // The sum is done in 64 bits, because a count of 0xFFFFFFFF plus 1 would wrap to 0 in
            // 32. The count word is sent as found, even when the elements behind it are cut.
            data.append(p, std::min<uint64_t>((uint64_t{count} + 1) * 4, kArrayMax));
        }
        break;
    case 9:
        if (p) {
            // If no terminator lies within the room, length equals the room and the test fails. A
            // text therefore goes in whole with its terminator or not at all.
            size_t length = strnlen(reinterpret_cast<const char*>(p), data.room());
            if (length + 1 > data.room())
                return false;
            data.append(p, length + 1);
        }
        break;
    default:
        break;
    }
    return true;
}

}  // namespace

int diagPrintfArgs(const DiagReportDescriptor* descriptor, const DiagArg* args, size_t argCount)
{
    // Released before building starts, since the diagReport calls below may pass the gate again
    // and would wait for a lock their own thread holds.
    releaseReportLock();
    std::unique_ptr<uint8_t[]> message(new (std::nothrow) uint8_t[sizeof(DiagReportHeader) + kDiagReportDataMax]);
    if (!message)
        return -1;
    ReportData data(message.get() + sizeof(DiagReportHeader));
    uint16_t count = descriptor->argCount;
    if (count >= 253) {
        // The report itself still goes out, with its header and no data. This one has an argument
        // count of 0, so it can't come back into this branch.
        diagReport(kReportNoArgs);
    } else {
        size_t next = 0;
        for (uint16_t i = 0; i < count && i < kDiagMaxArgs; ++i) {
            const DiagArgShape& shape = descriptor->args[i];
            // An unknown kind is skipped without using up an argument, so the next shape takes the
            // one that would have gone here.
            if (shape.kind > 18) {
                diagReport(kReportBadArgKind);
                continue;
            }
            static const DiagArg none;
            const DiagArg& arg = next < argCount ? args[next] : none;
            ++next;
            if (!appendArgument(data, shape, arg)) {
                // The whole report is dropped and this one sent in its place. It carries two
                // numbers and no text, so it can't fail for the same reason.
                diagReport(kReportStringTooLong, uint32_t{descriptor->moduleId}, uint32_t{descriptor->reportId});
                return -1;
            }
        }
    }
    return diagSendReport(kDiagReportKindTrace, descriptor->moduleId, descriptor->reportId, message.get(), data.size());
}

int diagReportStruct(const DiagReportDescriptor* descriptor, const void* bytes, size_t length)
{
    releaseReportLock();
    std::unique_ptr<uint8_t[]> message(new (std::nothrow) uint8_t[length + 22]);
    if (!message)
        return -1;
    // diagReportEmpty passes a null pointer with length 0, and memcpy must not be given null. The
    // header alone is then sent.
    if (length)
        memcpy(message.get() + sizeof(DiagReportHeader), bytes, length);
    return diagSendReport(kDiagReportKindTrace, descriptor->moduleId, descriptor->reportId, message.get(), length);
}

int diagReportEmpty(const DiagReportDescriptor* descriptor)
{
    return diagReportStruct(descriptor, nullptr, 0);
}

void diagRecord(const DiagReportDescriptor& descriptor, const void* bytes, size_t length)
{
    // The disabled flag is tested first so that a disabled client does not take the report lock.
    // Once the gate gives 1, diagReportStruct releases it.
    if (!diagIsDisabled() && diagReportGateDesc(&descriptor) == 1)
        diagReportStruct(&descriptor, bytes, length);
}

// Does not go through the gate, so neither the report filter nor the report lock applies; only the
// disabled flag stops it.
int diagReportText(uint16_t moduleId, const char* format, ...)
{
    if (diagIsDisabled())
        return -1;
    constexpr size_t kTextMax = 2070;
    std::vector<uint8_t> message(sizeof(DiagReportHeader) + kTextMax);
    va_list args;
    va_start(args, format);
    vsnprintf(reinterpret_cast<char*>(message.data() + sizeof(DiagReportHeader)), kTextMax, format, args);
    va_end(args);
    // Measured in the buffer because vsnprintf returns the uncut length: a 3000-character text
    // leaves 2069 characters here, and 2070 bytes go out with the terminator.
    size_t length = strnlen(reinterpret_cast<const char*>(message.data() + sizeof(DiagReportHeader)), kTextMax - 1);
    return diagSendReport(kDiagReportKindText, moduleId, 0, message.data(), length + 1);
}

void diagDispatchCommand(uint32_t commandId, const uint8_t* data, size_t length)
{
    if (commandId >= kDiagFirstCommandId && commandId <= kDiagLastCommandId) {
        g_diagCommandTable[commandId - kDiagFirstCommandId](data, length);
        return;
    }
    diagReport(kReportIdOutOfRange, commandId);
}

int diagSwitchFromAtCmd(DiagAtSwitchCallback callback)
{
    FLASH_LOGI("Switching to Diag from ATcmd");
    {
        std::lock_guard<std::mutex> lock(client().stateLock);
        // Stored before the request is sent, since the answer may reach the receive task at once.
        // The callback runs on that task's thread, not the caller's.
        client().atSwitch = callback;
    }
    DiagAtSwitch message = {};
    message.length = sizeof message;
    message.service = 9;
    message.code = 0x94;
    message.one = 1;
    return SendLocalMsg(&message, sizeof message);
}

uint32_t diagTimeStamp(void)
{
    // Held during the register reads so that diagUnmapTimer can't remove the mapping under them.
    std::lock_guard<std::mutex> lock(client().stateLock);
    const volatile uint32_t* timer = client().timer;
    if (!timer)
        return clockStamp();
    uint32_t value = *timer;
    // Unsigned subtraction carries over the counter's wrap: from 0xFFFFFFFF to 1 is a step of 2.
    // Steps up to 2 are accepted at once; a larger one, which includes any step backwards, is read
    // again. If six further reads bring no agreement, the last one is used.
    uint32_t ahead = value - client().lastStamp;
    if (ahead > 2) {
        // The register may be caught mid-update: two reads in a row agree.
        for (int i = 0; i < 6; ++i) {
            uint32_t again = *timer;
            bool agree = again == value;
            value = again;
            if (agree)
                break;
        }
    }
    client().lastStamp = value;
    return value;
}

// Later stamps come from clockStamp. Clearing both pointers under the lock makes a second call
// harmless.
void diagUnmapTimer(void)
{
    std::lock_guard<std::mutex> lock(client().stateLock);
    if (client().timerMap)
        munmap(client().timerMap, 44);
    client().timerMap = nullptr;
    client().timer = nullptr;
}

uint32_t diagDatabaseId(void)
{
    // Parses the id as hexadecimal, with or without a leading 0x, up to the first character that
    // is not a hex digit.
    return static_cast<uint32_t>(strtoul(g_diagDatabaseId, nullptr, 16));
}
