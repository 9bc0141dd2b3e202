// The audio-gain calibration file and its server.
#include "device/nvm/audio_gain.h"

#include <errno.h>
#include <poll.h>
#include <pthread.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <memory>
#include <mutex>
#include <new>
#include <string>

#include "device/flashlib/flash_io.h"
#include "device/nvm/diag_client.h"
#include "device/nvm/diag_reports.h"
#include "device/nvm/nvm_file_layer.h"
#include "device/platform/clock.h"
#include "device/platform/devroot.h"
#include "device/platform/log.h"

#ifndef NVM_AUDIO_CODEC
#define NVM_AUDIO_CODEC 0
#endif

using namespace diag_reports;

namespace {

constexpr char kGainFile[] = "/NVM/audio_gain_ap.nvm";
constexpr char kSocketPath[] = "/usr/nvm_calibration_ACM";
constexpr char kServerName[] = "NVM_Calibration_Socket_Server_Thread";
// A request is taken in a single receive of up to this many bytes. The gain request needs its
// first 8 bytes and the reload request its first 4.
constexpr size_t kRequestMax = 32;
constexpr uint32_t kMsgGetGain = 13;
constexpr uint32_t kMsgReload = 14;

// Codec names, in 16-byte slots.
constexpr char kCodecNames[][16] = {"None", "AC805", "AC812", "NAU8810", "ALC5616"};

// The table in memory. The server thread and the diagnostics thread both
// reload and read it: it is replaced whole, under the lock, and only by a
// table that loaded completely.
struct GainTable {
    // Guards entries and count as a pair, so a reader can't match one table's count with another
    // table's buffer.
    std::mutex lock;
    std::unique_ptr<uint8_t[]> entries;
    uint32_t count = 0;
};

// The language makes the first call's initialisation thread-safe. The object is not deleted, so a
// thread still running at process exit can go on using it.
GainTable& table()
{
    static GainTable* t = new GainTable;  // lives as long as the process
    return *t;
}

// Takes ownership of a buffer the caller has already filled, so the lock covers the exchange and
// not the file reads. The old buffer is freed here, which is why ACMGainEntryFor copies its entry
// out before it unlocks.
void replaceTable(std::unique_ptr<uint8_t[]> entries, uint32_t count)
{
    std::lock_guard<std::mutex> lock(table().lock);
    table().entries = std::move(entries);
    table().count = count;
}

bool ok(uint32_t status)
{
    return status == NVM_STATUS_OK;
}

// Looks the file up as the PC tool's listing does; its size, or false.
bool findGainFile(uint32_t& size)
{
    NvmFindInfo info = {};
    uint32_t attribute = 0;
    int32_t search = -1;
    if (!ok(NVM_FindFirst(kGainFile, &info, &attribute, &search)))
        return false;
    // One match is enough. The search is closed here because a failed NVM_FindFirst has already
    // returned.
    NVM_FindClose(search);
    size = info.size;
    return true;
}

}  // namespace

int ACMBuiltCodec(void)
{
    return NVM_AUDIO_CODEC;
}

void ACMReportCodec(int codec)
{
    if (codec == 0)
        diagReport(kNoCodec);
    else if (codec >= 1 && codec <= 4)
        diagReport(kCodecName, kCodecNames[codec]);
    else
        diagReport(kCodecError, codec);
}

void ACMCreateAudioGainNvm(void)
{
    // Zeroed first, so the reserved fields and the tails behind the three names go into the file
    // as zero bytes.
    AudioGainFileHeader header = {};
    header.entrySize = kGainEntrySize;
    header.entryCount = 1;
    strcpy(header.typeName, "ACMCodec_GainT");
    strcpy(header.modemName, "VelkoraModem_0002");
    strcpy(header.version, "Version 2.0");
    // Checked before the file is opened for writing, so a build without a codec leaves an existing
    // file untouched.
    int codec = ACMBuiltCodec();
    ACMReportCodec(codec);
    if (codec == 0) {
        diagReport(kCreateNoCodec);
        return;
    }
    uint32_t handle = 0;
    if (!ok(NVM_Fopen(kGainFile, "wb", &handle))) {
        diagReport(kCreateOpenFail);
        return;
    }
    // The default table: one entry of zero bytes.
    static const uint8_t defaultEntry[kGainEntrySize] = {};
    uint32_t written = 0;
    // The count returned is in items, not bytes: the header goes out as one item of 264 bytes, so
    // success needs both an OK status and a count of 1. With the one default entry behind it the
    // file is 264 + 420 = 684 bytes long.
    if (!ok(NVM_Fwrite(handle, &header, sizeof header, 1, &written)) || written != 1) {
        diagReport(kCreateHeaderWriteFail);
        NVM_Fclose(handle);
        return;
    }
    if (!ok(NVM_Fwrite(handle, defaultEntry, sizeof defaultEntry, 1, &written)) || written != 1) {
        diagReport(kCreateTableWriteFail);
        NVM_Fclose(handle);
        return;
    }
    if (!ok(NVM_Fclose(handle)))
        diagReport(kCreateCloseFail);
}

// Loads into a private buffer and hands it to replaceTable at the end. Each early return comes
// before that point, so a failed load leaves the previous table in use.
void ACMReadGainNvm(void)
{
    diagReport(kReadEnter);
    uint32_t size = 0;
    if (!findGainFile(size)) {
        diagReport(kReadNoFile);
        return;
    }
    uint32_t handle = 0;
    if (!ok(NVM_Fopen(kGainFile, "rb", &handle))) {
        diagReport(kReadOpenFail);
        return;
    }
    AudioGainFileHeader header = {};
    uint32_t got = 0;
    if (!ok(NVM_Fread(handle, sizeof header, 1, &header, &got)) || got != 1) {
        diagReport(kReadHeaderFail);
        NVM_Fclose(handle);
        return;
    }
    // The header's count is believed only as far as the file holds entries.
    uint32_t present = size > kGainHeaderSize ? (size - kGainHeaderSize) / kGainEntrySize : 0;
    // A 684-byte file holds (684 - 264) / 420 = 1 entry, so a header that claims 5 still gives 1.
    // A partial entry at the end is dropped by the division.
    uint32_t count = std::min(header.entryCount, present);
    diagReport(kReadCount, count);
    size_t bytes = size_t{count} * kGainEntrySize;
    // At least one byte is allocated, so a file with only a header gives a valid pointer and a
    // count of 0. ACMGainEntryFor treats that count as no table.
    std::unique_ptr<uint8_t[]> entries(new (std::nothrow) uint8_t[bytes ? bytes : 1]());
    if (!entries) {
        NVM_Fclose(handle);
        return;
    }
    if (bytes && (!ok(NVM_Fread(handle, kGainEntrySize, count, entries.get(), &got)) || got != count)) {
        diagReport(kReadTableFail);
        NVM_Fclose(handle);
        return;
    }
    // The entries are already in memory by now, so a failed close is reported and the load still
    // completes.
    if (!ok(NVM_Fclose(handle)))
        diagReport(kReadCloseFail);
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t profile;
        memcpy(&profile, entries.get() + size_t{i} * kGainEntrySize, sizeof profile);
        diagReport(kReadProfile, i, profile);
    }
    replaceTable(std::move(entries), count);
}

// The result tells which way was taken: no codec, file found, or file created. ACMReadGainNvm and
// ACMCreateAudioGainNvm return nothing and report their own failures.
int ACMReloadFDI(void)
{
    diagReport(kReloadEnter);
    int codec = ACMBuiltCodec();
    ACMReportCodec(codec);
    if (codec == 0)
        return -1;
    uint32_t size = 0;
    if (findGainFile(size)) {
        diagReport(kReloadFromFile, kGainFile);
        ACMReadGainNvm();
        return 0;
    }
    diagReport(kReloadNoFile, kGainFile);
    diagReport(kReloadCreate, kGainFile);
    ACMCreateAudioGainNvm();
    // Built directly instead of read back from the new file, so the default entry is in memory
    // even when writing the file failed.
    std::unique_ptr<uint8_t[]> entries(new (std::nothrow) uint8_t[kGainEntrySize]());
    if (!entries)
        eeh_panic("source/NVMDiag", 1841, "ACMReloadFDI", "0");
    replaceTable(std::move(entries), 1);
    return 1;
}

void ACMGetSize(void)
{
    diagReport(kGetSize, ACMGainCount(), kGainEntrySize);
}

// The mutex is not recursive, so this must not be called by code that already holds the table
// lock.
uint32_t ACMGainCount(void)
{
    std::lock_guard<std::mutex> lock(table().lock);
    return table().count;
}

bool ACMGainEntryFor(uint32_t profileId, std::vector<uint8_t>& entry)
{
    std::lock_guard<std::mutex> lock(table().lock);
    if (!table().entries || table().count == 0)
        return false;
    // Zeros go in first, so a profile without an entry still gets a reply of the full 420 bytes
    // and the result stays true.
    entry.assign(kGainEntrySize, 0);
    // The loop does not stop at a match: with profile ids 3, 5, 3 a request for 3 gets the entry
    // at index 2.
    for (uint32_t i = 0; i < table().count; ++i) {
        const uint8_t* candidate = table().entries.get() + size_t{i} * kGainEntrySize;
        uint32_t id;
        memcpy(&id, candidate, sizeof id);
        if (id == profileId)
            entry.assign(candidate, candidate + kGainEntrySize);
    }
    return true;
}

namespace {

// Waits through the device clock until fd is readable; false on an error.
bool waitReadable(int fd)
{
    device::DescriptorWait wait;
    pollfd pfd = {fd, POLLIN, 0};
    return wait.poll(&pfd, 1) > 0;
}

// The audio side runs as root or as nvm's own user or group; the socket's
// mode says the same, the peer check holds when the mode is changed.
bool peerAllowed(int client)
{
    // For a Unix stream socket the kernel supplies these ids as they were when the peer connected;
    // they are not taken from the request. A failed query counts as a refusal.
    ucred cred = {};
    socklen_t length = sizeof cred;
    if (getsockopt(client, SOL_SOCKET, SO_PEERCRED, &cred, &length) != 0)
        return false;
    return cred.uid == 0 || cred.uid == geteuid() || cred.gid == getegid();
}

bool sendAll(int fd, const void* data, size_t length)
{
    // MSG_NOSIGNAL turns a closed peer into an error return; otherwise SIGPIPE could end the whole
    // process. There is no second send, so a short count is a failure too.
    return send(fd, data, length, MSG_NOSIGNAL) == static_cast<ssize_t>(length);
}

// Handles one request per connection; the server loop closes the client afterwards. A request that
// can't be answered gets no error reply, just the close.
void serveRequest(int client)
{
    if (!waitReadable(client)) {
        diagReport(kSrvReadFail, kServerName, __LINE__);
        return;
    }
    uint8_t request[kRequestMax] = {};
    // The waiting is done in waitReadable, so the receive itself must not block the one thread
    // that serves every client. The test below covers an error (-1), a closed peer (0) and an
    // incomplete id.
    ssize_t n = recv(client, request, sizeof request, MSG_DONTWAIT);
    if (n < 4) {
        diagReport(kSrvReadFail, kServerName, __LINE__);
        return;
    }
    uint32_t id;
    memcpy(&id, request, sizeof id);
    if (id == kMsgGetGain) {
        uint16_t profile;
        // Bytes 0 to 3 hold the message id and bytes 6 and 7 the profile. The copy may precede the
        // length check because the 32-byte buffer is zeroed and long enough.
        memcpy(&profile, request + 6, sizeof profile);
        std::vector<uint8_t> entry;
        // The profile id lies at 6: a shorter request names none.
        if (n < 8) {
            diagReport(kSrvReadFail, kServerName, __LINE__);
        } else if (!ACMGainEntryFor(profile, entry)) {
            diagReport(kSrvNoTable, kServerName, __LINE__, uint32_t{0}, ACMGainCount());
        } else if (!sendAll(client, entry.data(), entry.size())) {
            diagReport(kSrvGetFailed, kServerName, __LINE__);
        }
    } else if (id == kMsgReload) {
        int32_t result = ACMReloadFDI();
        if (!sendAll(client, &result, sizeof result))
            diagReport(kSrvReloadFailed, kServerName, __LINE__);
    } else {
        diagReport(kSrvUnknown, kServerName, __LINE__);
    }
}

int openServerSocket()
{
    int sock = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (sock < 0) {
        diagReport(kSrvSocketFail, kServerName, __LINE__);
        return -1;
    }
    std::string path = devroot_path(kSocketPath);
    sockaddr_un addr = {};
    addr.sun_family = AF_UNIX;
    // A socket file left by an earlier run would make bind fail with EADDRINUSE.
    unlink(path.c_str());
    if (path.size() >= sizeof addr.sun_path) {
        diagReport(kSrvBindFail, kServerName, __LINE__, ENAMETOOLONG, strerror(ENAMETOOLONG));
        close(sock);
        return -1;
    }
    memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    if (bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        // Saved at once, since the report calls may change errno.
        int err = errno;
        diagReport(kSrvBindFail, kServerName, __LINE__, err, strerror(err));
        close(sock);
        return -1;
    }
    diagReport(kSrvAddr, kServerName, __LINE__, path.c_str());
    // Owner and group only: the audio side is the one client.
    if (chmod(path.c_str(), 0660) != 0) {
        diagReport(kSrvChmodFail, kServerName, __LINE__);
        close(sock);
        return -1;
    }
    // Comes after the mode change: connects are refused until listen, so no client gets in under
    // the mode that bind gave the file.
    if (listen(sock, 10) != 0) {
        diagReport(kSrvListenFail, kServerName, __LINE__);
        close(sock);
        return -1;
    }
    return sock;
}

}  // namespace

void* NVM_Calibration_Socket_Server_Thread(void*)
{
    flashlib::kernelLog("NVMProxy start gainCalibration server! \n");
    if (ACMBuiltCodec() == 0)
        return nullptr;
    pthread_setname_np(pthread_self(), "gainCalibration_thread");
    int sock = openServerSocket();
    if (sock < 0)
        return nullptr;
    int client = -1;
    for (;;) {
        // Closing at the top of the loop covers the refused, failed and served cases in one place.
        // Resetting client to -1 keeps a later pass from closing the same number twice.
        if (client >= 0)
            close(client);
        client = -1;
        if (!waitReadable(sock)) {
            diagReport(kSrvAcceptFail, kServerName, __LINE__);
            continue;
        }
        client = accept4(sock, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) {
            if (errno != EAGAIN && errno != EINTR)
                diagReport(kSrvAcceptFail, kServerName, __LINE__);
            continue;
        }
        if (!peerAllowed(client)) {
            diagReport(kSrvAcceptFail, kServerName, __LINE__);
            continue;
        }
        serveRequest(client);
    }
    return nullptr;
}
