// The NVM file server: one CP request in, one reply out.
#include "device/nvm/nvm_file_server.h"

#include <string.h>
#include <time.h>

#include <optional>
#include <string>

#include "device/flashlib/mnv_requests.h"
#include "device/nvm/diag_statistics.h"
#include "device/nvm/nvm_file_layer.h"
#include "device/nvm/nvm_log.h"
#include "device/platform/clock.h"

namespace {

// The CP keeps at most one search open; a new FIND_FIRST closes the last.
int32_t g_searchHandle = -1;

const char* opName(uint32_t op)
{
    static const char* const kNames[] = {
        "",
        "NVM_OP_CODE_FILE_OPEN",
        "NVM_OP_CODE_FILE_CLOSE",
        "NVM_OP_CODE_FILE_SEEK",
        "NVM_OP_CODE_FILE_FIND_FIRST",
        "NVM_OP_CODE_FILE_FIND_NEXT",
        "NVM_OP_CODE_FILE_WRITE",
        "NVM_OP_CODE_FILE_READ",
        "NVM_OP_CODE_FILE_REMOVE",
        "NVM_OP_CODE_RTC_READ",
        "NVM_OP_CODE_LOAD",
        "NVM_OP_CODE_SYNC_START",
        "NVM_OP_CODE_SYNC_DATA",
        "NVM_OP_CODE_SYNC_END",
    };
    return op < sizeof kNames / sizeof kNames[0] ? kNames[op] : "";
}

// The request's bytes, read only inside what was received.
class Request {
public:
    Request(const uint8_t* data, size_t size) : m_data(data), m_size(size) {}
    size_t size() const { return m_size; }
    std::optional<uint32_t> word(size_t at) const
    {
        if (at > m_size || m_size - at < 4)
            return std::nullopt;
        uint32_t v;
        memcpy(&v, m_data + at, 4);
        return v;
    }
    // A NUL-terminated text at `at` that ends within `limit` bytes and
    // within the bytes received.
    std::optional<std::string> text(size_t at, size_t limit) const
    {
        if (at >= m_size)
            return std::nullopt;
        size_t room = std::min(limit, m_size - at);
        const void* nul = memchr(m_data + at, 0, room);
        if (!nul)
            return std::nullopt;
        return std::string(reinterpret_cast<const char*>(m_data + at));
    }
    const uint8_t* at(size_t offset) const { return m_data + offset; }

private:
    const uint8_t* m_data;
    size_t m_size;
};

void put32(uint8_t* reply, size_t at, uint32_t v)
{
    memcpy(reply + at, &v, 4);
}

double elapsedSeconds(int64_t startNs)
{
    return static_cast<double>(dev_clock_monotonic_ns() - startNs) / 1e9;
}

// The answer to a request that is not served: its op code and FAIL.
int refuse(uint32_t op, uint8_t* reply)
{
    memset(reply, 0, 8);
    put32(reply, 0, op);
    put32(reply, 4, NVM_STATUS_FAIL);
    return 8;
}

// A READ or WRITE as it arrived: item size (a signed 16-bit value) and
// item count, both at least 1, their product worked out in 64 bits and at
// most 1004 bytes; over the limit is logged at the op's priority.
struct Packet {
    uint32_t itemSize;
    uint32_t count;
    uint32_t bytes;
};

std::optional<Packet> packet(uint32_t sizeWord, uint32_t count, int prio)
{
    int16_t size = static_cast<int16_t>(sizeWord & 0xFFFF);
    int64_t bytes = static_cast<int64_t>(size) * count;
    if (size < 1 || count < 1 || bytes > static_cast<int64_t>(NVM_MAX_PACKET)) {
        FLASH_LOG(prio, "dwCurrentPacketSize %lld EXCEED LIMIT of %d", static_cast<long long>(bytes), NVM_MAX_PACKET);
        return std::nullopt;
    }
    return Packet{static_cast<uint32_t>(size), count, static_cast<uint32_t>(bytes)};
}

int doOpen(int source, const Request& rq, uint8_t* reply)
{
    auto name = rq.text(4, 66);
    auto mode = rq.text(70, 16);
    if (!name || !mode)
        return refuse(NVM_OP_CODE_FILE_OPEN, reply);
    if (source == NVM_SOURCE_CP) {
        const std::string& m = *mode;
        if (m.size() > 1 && m[1] == '+')
            NvmServerStatisticsCount(kNvmStatOpenRW);
        else if (!m.empty() && m[0] == 'w')
            NvmServerStatisticsCount(kNvmStatOpenWO);
        else
            NvmServerStatisticsCount(kNvmStatOpenRO);
    }
    uint32_t handle = 0;
    uint32_t status = FileOpen(source, name->c_str(), mode->c_str(), &handle);
    put32(reply, 4, status);
    put32(reply, 8, status == NVM_STATUS_OK ? handle : 0);
    NVM_LOGD("NVM_OP_CODE_FILE_OPEN - %s, %d\r\n", name->c_str(), static_cast<int>(handle));
    return 12;
}

int doClose(int source, const Request& rq, uint8_t* reply)
{
    auto handle = rq.word(4);
    if (!handle)
        return refuse(NVM_OP_CODE_FILE_CLOSE, reply);
    int64_t start = dev_clock_monotonic_ns();
    uint32_t status = FileClose(source, *handle);
    NVM_LOGD("file close time %f s", elapsedSeconds(start));
    put32(reply, 4, status);
    NVM_LOGD("NVM_OP_CODE_FILE_CLOSE - %d\r\n", static_cast<int>(*handle));
    return 8;
}

int doSeek(int source, const Request& rq, uint8_t* reply)
{
    auto handle = rq.word(4);
    auto offset = rq.word(8);
    auto origin = rq.word(12);
    if (!handle || !offset || !origin)
        return refuse(NVM_OP_CODE_FILE_SEEK, reply);
    put32(reply, 4, FileSeek(source, *handle, static_cast<int32_t>(*offset), *origin));
    NVM_LOGD("NVM_OP_CODE_FILE_SEEK -\r\n");
    return 8;
}

// Find replies: name at +4, time +72, date +76, size +80, search handle
// +88, status +96; the rest stays 0.
void putFind(uint8_t* reply, const NvmFindInfo& info, int32_t handle, uint32_t status)
{
    memcpy(reply + 4, info.name, sizeof info.name);
    put32(reply, 72, info.time);
    put32(reply, 76, info.date);
    put32(reply, 80, info.size);
    put32(reply, 88, static_cast<uint32_t>(handle));
    put32(reply, 96, status);
}

int doFindFirst(int source, const Request& rq, uint8_t* reply)
{
    auto pattern = rq.text(4, rq.size());
    if (!pattern)
        return refuse(NVM_OP_CODE_FILE_FIND_FIRST, reply);
    if (source == NVM_SOURCE_CP)
        NvmServerStatisticsCount(kNvmStatFindFirst);
    if (g_searchHandle >= 0) {
        FileFindClose(source, g_searchHandle);
        g_searchHandle = -1;
    }
    memset(reply, 0, 100);
    put32(reply, 0, NVM_OP_CODE_FILE_FIND_FIRST);
    NvmFindInfo info {};
    uint32_t attribute = 0;
    int32_t handle = -1;
    uint32_t status = FileFindFirst(source, pattern->c_str(), &info, &attribute, &handle);
    g_searchHandle = handle;
    putFind(reply, info, handle, status);
    NVM_LOGD("NVM_OP_CODE_FILE_FIND_FIRST -\r\n");
    return 100;
}

int doFindNext(int source, const Request& rq, uint8_t* reply)
{
    auto handle = rq.word(88);
    if (!handle)
        return refuse(NVM_OP_CODE_FILE_FIND_NEXT, reply);
    memset(reply, 0, 100);
    put32(reply, 0, NVM_OP_CODE_FILE_FIND_NEXT);
    NvmFindInfo info {};
    uint32_t attribute = 0;
    uint32_t status = FileFindNext(source, static_cast<int32_t>(*handle), &info, &attribute);
    putFind(reply, info, static_cast<int32_t>(*handle), status);
    NVM_LOGD("NVM_OP_CODE_FILE_FIND_NEXT -\r\n");
    return 100;
}

int doWrite(int source, const Request& rq, uint8_t* reply)
{
    auto handle = rq.word(4);
    auto count = rq.word(8);
    auto size = rq.word(12);
    if (!handle || !count || !size)
        return refuse(NVM_OP_CODE_FILE_WRITE, reply);
    if (source == NVM_SOURCE_CP)
        NvmServerStatisticsCount(kNvmStatWrite);
    auto pk = packet(*size, *count, DEVICE_LOG_ERROR);
    // The data must lie inside the request.
    if (!pk || rq.size() < 16 || rq.size() - 16 < pk->bytes)
        return refuse(NVM_OP_CODE_FILE_WRITE, reply);
    int64_t start = dev_clock_monotonic_ns();
    uint32_t written = 0;
    uint32_t status = FileWrite(source, *handle, rq.at(16), pk->itemSize, pk->count, &written);
    NVM_LOGD("file write time %f s", elapsedSeconds(start));
    put32(reply, 4, status);
    put32(reply, 8, written);
    NVM_LOGD("NVM_OP_CODE_FILE_WRITE - %d\r\n", static_cast<int>(*handle));
    return 12;
}

int doRead(int source, const Request& rq, uint8_t* reply)
{
    auto size = rq.word(4);
    auto handle = rq.word(8);
    auto count = rq.word(12);
    if (!size || !handle || !count)
        return refuse(NVM_OP_CODE_FILE_READ, reply);
    memset(reply, 0, NVM_MAX_REPLY);
    put32(reply, 0, NVM_OP_CODE_FILE_READ);
    if (source == NVM_SOURCE_CP)
        NvmServerStatisticsCount(kNvmStatRead);
    auto pk = packet(*size, *count, DEVICE_LOG_DEBUG);
    if (!pk)
        return refuse(NVM_OP_CODE_FILE_READ, reply);
    uint32_t items = 0;
    uint32_t status = FileRead(source, *handle, pk->itemSize, pk->count, reply + 16, &items);
    // The byte count is what was read: a short read at the end of a file
    // must not announce bytes that are not there.
    put32(reply, 4, items ? pk->itemSize * items : 0);
    put32(reply, 8, status);
    put32(reply, 12, items);
    NVM_LOGD("NVM_OP_CODE_FILE_READ - %d\r\n", static_cast<int>(*handle));
    return NVM_MAX_REPLY;
}

int doRemove(const Request& rq, uint8_t* reply)
{
    auto name = rq.text(4, rq.size());
    if (!name)
        return refuse(NVM_OP_CODE_FILE_REMOVE, reply);
    put32(reply, 4, FileRemove(name->c_str()));
    NVM_LOGD("NVM_OP_CODE_FILE_REMOVE -\r\n");
    return 8;
}

int doRtcRead(uint8_t* reply)
{
    NVM_LOGP("NVM_OP_CODE_RTC_READ +");
    time_t now = static_cast<time_t>(dev_clock_wall_ns() / device::kNsPerSec);
    struct tm tm {};
    if (!localtime_r(&now, &tm))
        eeh_panic("source/NVMProxy", 615, "HandleReqBufferAndResponse", "local");
    memset(reply + 4, 0, 12);
    put32(reply, 4, NVM_STATUS_OK);
    reply[8] = static_cast<uint8_t>(tm.tm_sec);
    reply[9] = static_cast<uint8_t>(tm.tm_min);
    reply[10] = static_cast<uint8_t>(tm.tm_hour);
    reply[11] = static_cast<uint8_t>(tm.tm_mday);
    reply[12] = static_cast<uint8_t>(tm.tm_mon);
    reply[13] = 0;
    uint16_t years = static_cast<uint16_t>(tm.tm_year);
    memcpy(reply + 14, &years, 2);
    NVM_LOGD("NVM_OP_CODE_RTC_READ -\r\n");
    return 16;
}

int doMnv(uint32_t op, const Request& rq, uint8_t* reply)
{
    uint32_t status = NVM_STATUS_FAIL;
    switch (op) {
    case NVM_OP_CODE_LOAD:
        status = LoadDefault();
        break;
    case NVM_OP_CODE_SYNC_START:
        status = SyncStart();
        break;
    case NVM_OP_CODE_SYNC_END:
        status = SyncEnd();
        break;
    case NVM_OP_CODE_SYNC_DATA: {
        auto total = rq.word(4);
        if (!total || rq.size() < 8)
            return refuse(op, reply);
        status = SyncData(rq.at(8), *total, rq.size() - 8);
        break;
    }
    default:
        break;
    }
    put32(reply, 4, status);
    NVM_LOGD("%s -\r\n", opName(op));
    return 8;
}

}  // namespace

extern "C" int HandleReqBufferAndResponse(int source, const uint8_t* request, size_t requestLength, uint8_t* reply)
{
    if (!reply)
        return 0;
    if (!request || requestLength < 1)
        return refuse(0, reply);
    Request rq(request, requestLength);
    uint32_t op = request[0];
    if (op == 0 || op > NVM_OP_CODE_SYNC_END) {
        NVM_LOGE("Unknown OP CODE=%d", static_cast<int>(op));
        return refuse(op, reply);
    }
    if (op != NVM_OP_CODE_RTC_READ)
        NVM_LOGD("%s +", opName(op));
    put32(reply, 0, op);
    switch (op) {
    case NVM_OP_CODE_FILE_OPEN:
        return doOpen(source, rq, reply);
    case NVM_OP_CODE_FILE_CLOSE:
        return doClose(source, rq, reply);
    case NVM_OP_CODE_FILE_SEEK:
        return doSeek(source, rq, reply);
    case NVM_OP_CODE_FILE_FIND_FIRST:
        return doFindFirst(source, rq, reply);
    case NVM_OP_CODE_FILE_FIND_NEXT:
        return doFindNext(source, rq, reply);
    case NVM_OP_CODE_FILE_WRITE:
        return doWrite(source, rq, reply);
    case NVM_OP_CODE_FILE_READ:
        return doRead(source, rq, reply);
    case NVM_OP_CODE_FILE_REMOVE:
        return doRemove(rq, reply);
    case NVM_OP_CODE_RTC_READ:
        return doRtcRead(reply);
    default:
        return doMnv(op, rq, reply);
    }
}

extern "C" void NvmServerResetSearch(void)
{
    g_searchHandle = -1;
}
