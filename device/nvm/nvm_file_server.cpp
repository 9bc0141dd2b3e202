// The NVM file server: one CP request in, one reply out.
#include "device/nvm/nvm_file_server.h"

#include <stddef.h>
#include <string.h>
#include <time.h>

#include <algorithm>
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

// The table is indexed directly by the op code, so the entries must stay in op code order, with
// the empty string holding place 0. A code past the end gives "" instead of reading beyond the
// table, so callers can always print the result.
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
    // Keeps only the pointer and the length, not a copy, so the received buffer must stay
    // unchanged for as long as this object is used.
    Request(const uint8_t* data, size_t size) : m_data(data), m_size(size) {}
    size_t size() const { return m_size; }
    // The fixed part of a request, when that many bytes arrived.
    template <typename T>
    std::optional<T> fixed() const
    {
        // Only a minimum is asked for: extra bytes are accepted, since WRITE and SYNC_DATA carry
        // their data after the fixed part.
        if (m_size < sizeof(T))
            return std::nullopt;
        T v;
        // Copied instead of cast, because the receive buffer need not be aligned for T.
        memcpy(&v, m_data, sizeof v);
        return v;
    }
    // A NUL-terminated text at `at` that ends within `limit` bytes and
    // within the bytes received.
    std::optional<std::string> text(size_t at, size_t limit) const
    {
        // This must come before the subtraction below, which is unsigned: with at = 8 and 5 bytes
        // received, m_size - at would wrap to a huge room.
        if (at >= m_size)
            return std::nullopt;
        // The tighter bound wins: at = 4 with 10 bytes received and a limit of 16 leaves room for
        // 6. The NUL must be among those 6, which lets the string constructor below stop inside
        // the request.
        size_t room = std::min(limit, m_size - at);
        if (!memchr(m_data + at, 0, room))
            return std::nullopt;
        return std::string(reinterpret_cast<const char*>(m_data + at));
    }
    // Does no bounds check. Callers first get the fixed part through fixed(), which proves that
    // the offset is at most size(), and then compare or pass on the number of bytes that remain.
    const uint8_t* at(size_t offset) const { return m_data + offset; }

private:
    const uint8_t* m_data;
    size_t m_size;
};

// Puts a reply record at the start of the reply; its length.
template <typename T>
int put(uint8_t* reply, const T& record)
{
    // No buffer size is known here: the caller of HandleReqBufferAndResponse must provide room for
    // the largest reply record, including NvmReadReply with its data array.
    memcpy(reply, &record, sizeof record);
    return static_cast<int>(sizeof record);
}

double elapsedSeconds(int64_t startNs)
{
    return static_cast<double>(dev_clock_monotonic_ns() - startNs) / 1e9;
}

// The answer to a request that is not served: its op code and FAIL.
int refuse(uint32_t op, uint8_t* reply)
{
    // The refusal is an NvmStatusReply for every op, even those that otherwise answer with a
    // count, find or read record, so the returned length can differ from that of a served request.
    return put(reply, NvmStatusReply{op, NVM_STATUS_FAIL});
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
    // Only the low 16 bits count, taken as signed: 0x00010004 gives 4, while 0x0000FFFF gives -1
    // and is refused below.
    int16_t size = static_cast<int16_t>(sizeWord & 0xFFFF);
    // In 32 bits, 4 items x 0x40000001 would wrap to 4 and pass the limit; here it stays
    // 4294967300 and is refused. By contrast 502 x 2 = 1004 is just allowed.
    int64_t bytes = static_cast<int64_t>(size) * count;
    if (size < 1 || count < 1 || bytes > static_cast<int64_t>(NVM_MAX_PACKET)) {
        FLASH_LOG(prio, "dwCurrentPacketSize %lld EXCEED LIMIT of %d", static_cast<long long>(bytes), NVM_MAX_PACKET);
        return std::nullopt;
    }
    return Packet{static_cast<uint32_t>(size), count, static_cast<uint32_t>(bytes)};
}

int doOpen(int source, const Request& rq, uint8_t* reply)
{
    auto name = rq.text(offsetof(NvmOpenRequest, name), sizeof(NvmOpenRequest::name));
    // The mode text follows the fixed record. The limit of 16 includes the NUL, so a mode has at
    // most 15 characters.
    auto mode = rq.text(sizeof(NvmOpenRequest), 16);
    if (!name || !mode)
        return refuse(NVM_OP_CODE_FILE_OPEN, reply);
    if (source == NVM_SOURCE_CP) {
        const std::string& m = *mode;
        // The '+' test comes first so that "w+" counts as read-write and not as write-only.
        // Counting happens before FileOpen, so opens that fail are counted too.
        if (m.size() > 1 && m[1] == '+')
            NvmServerStatisticsCount(kNvmStatOpenRW);
        else if (!m.empty() && m[0] == 'w')
            NvmServerStatisticsCount(kNvmStatOpenWO);
        else
            NvmServerStatisticsCount(kNvmStatOpenRO);
    }
    uint32_t handle = 0;
    uint32_t status = FileOpen(source, name->c_str(), mode->c_str(), &handle);
    NVM_LOGD("NVM_OP_CODE_FILE_OPEN - %s, %d\r\n", name->c_str(), static_cast<int>(handle));
    return put(reply, NvmCountReply{NVM_OP_CODE_FILE_OPEN, status, status == NVM_STATUS_OK ? handle : 0});
}

int doClose(int source, const Request& rq, uint8_t* reply)
{
    auto r = rq.fixed<NvmHandleRequest>();
    if (!r)
        return refuse(NVM_OP_CODE_FILE_CLOSE, reply);
    int64_t start = dev_clock_monotonic_ns();
    // For a file opened for writing, this is where the layer syncs the temporary copy and puts it
    // in place of the file, hence the timing. Writes that succeeded earlier are not in the file
    // until this call has succeeded.
    uint32_t status = FileClose(source, r->handle);
    NVM_LOGD("file close time %f s", elapsedSeconds(start));
    NVM_LOGD("NVM_OP_CODE_FILE_CLOSE - %d\r\n", static_cast<int>(r->handle));
    return put(reply, NvmStatusReply{NVM_OP_CODE_FILE_CLOSE, status});
}

int doSeek(int source, const Request& rq, uint8_t* reply)
{
    auto r = rq.fixed<NvmSeekRequest>();
    if (!r)
        return refuse(NVM_OP_CODE_FILE_SEEK, reply);
    // Offset and origin are passed on unchecked; judging them is left to the file layer.
    uint32_t status = FileSeek(source, r->handle, r->offset, r->origin);
    NVM_LOGD("NVM_OP_CODE_FILE_SEEK -\r\n");
    return put(reply, NvmStatusReply{NVM_OP_CODE_FILE_SEEK, status});
}

NvmFindReply findReply(uint32_t op, const NvmFindInfo& info, int32_t handle, uint32_t status)
{
    // Starts zeroed, so any field not set below goes out as 0. The attribute word that the layer
    // returns for a match is not put in the reply.
    NvmFindReply r {};
    r.op = op;
    memcpy(r.name, info.name, sizeof r.name);
    r.time = info.time;
    r.date = info.date;
    r.size = info.size;
    r.searchHandle = handle;
    r.status = status;
    return r;
}

int doFindFirst(int source, const Request& rq, uint8_t* reply)
{
    // The pattern may run to the end of the request: rq.size() is a deliberately loose limit,
    // which text() cuts down to the bytes after the head. An unterminated pattern is refused
    // before the previous search is touched.
    auto pattern = rq.text(sizeof(NvmRequestHead), rq.size());
    if (!pattern)
        return refuse(NVM_OP_CODE_FILE_FIND_FIRST, reply);
    if (source == NVM_SOURCE_CP)
        NvmServerStatisticsCount(kNvmStatFindFirst);
    // g_searchHandle is the only record of the open search here, so the old one is closed before
    // its handle is overwritten; otherwise its entry would stay open in the layer.
    if (g_searchHandle >= 0) {
        FileFindClose(source, g_searchHandle);
        g_searchHandle = -1;
    }
    NvmFindInfo info {};
    uint32_t attribute = 0;
    int32_t handle = -1;
    uint32_t status = FileFindFirst(source, pattern->c_str(), &info, &attribute, &handle);
    // Stored on failure as well: the handle is then -1, and the next FIND_FIRST has nothing to
    // close.
    g_searchHandle = handle;
    NVM_LOGD("NVM_OP_CODE_FILE_FIND_FIRST -\r\n");
    return put(reply, findReply(NVM_OP_CODE_FILE_FIND_FIRST, info, handle, status));
}

int doFindNext(int source, const Request& rq, uint8_t* reply)
{
    auto r = rq.fixed<NvmFindNextRequest>();
    if (!r)
        return refuse(NVM_OP_CODE_FILE_FIND_NEXT, reply);
    NvmFindInfo info {};
    uint32_t attribute = 0;
    // The handle comes from the request, not from g_searchHandle, and it is the layer that decides
    // whether this source may use it. Reaching the last match leaves g_searchHandle as it is.
    uint32_t status = FileFindNext(source, r->searchHandle, &info, &attribute);
    NVM_LOGD("NVM_OP_CODE_FILE_FIND_NEXT -\r\n");
    return put(reply, findReply(NVM_OP_CODE_FILE_FIND_NEXT, info, r->searchHandle, status));
}

int doWrite(int source, const Request& rq, uint8_t* reply)
{
    auto r = rq.fixed<NvmWriteRequest>();
    if (!r)
        return refuse(NVM_OP_CODE_FILE_WRITE, reply);
    if (source == NVM_SOURCE_CP)
        NvmServerStatisticsCount(kNvmStatWrite);
    auto pk = packet(r->size, r->count, DEVICE_LOG_ERROR);
    // The data must lie inside the request.
    if (!pk || rq.size() - sizeof(NvmWriteRequest) < pk->bytes)
        return refuse(NVM_OP_CODE_FILE_WRITE, reply);
    int64_t start = dev_clock_monotonic_ns();
    uint32_t written = 0;
    uint32_t status = FileWrite(source, r->handle, rq.at(sizeof(NvmWriteRequest)), pk->itemSize, pk->count, &written);
    NVM_LOGD("file write time %f s", elapsedSeconds(start));
    NVM_LOGD("NVM_OP_CODE_FILE_WRITE - %d\r\n", static_cast<int>(r->handle));
    return put(reply, NvmCountReply{NVM_OP_CODE_FILE_WRITE, status, written});
}

int doRead(int source, const Request& rq, uint8_t* reply)
{
    auto r = rq.fixed<NvmReadRequest>();
    if (!r)
        return refuse(NVM_OP_CODE_FILE_READ, reply);
    if (source == NVM_SOURCE_CP)
        NvmServerStatisticsCount(kNvmStatRead);
    auto pk = packet(r->size, r->count, DEVICE_LOG_DEBUG);
    if (!pk)
        return refuse(NVM_OP_CODE_FILE_READ, reply);
    NvmReadReply out {};
    out.op = NVM_OP_CODE_FILE_READ;
    // FileRead is not told how big out.data is; the limit checked in packet() is what bounds the
    // read, so it must never exceed that array.
    out.status = FileRead(source, r->handle, pk->itemSize, pk->count, out.data, &out.itemsRead);
    // The byte count is what was read: a short read at the end of a file
    // must not announce bytes that are not there.
    out.byteCount = out.itemsRead ? pk->itemSize * out.itemsRead : 0;
    NVM_LOGD("NVM_OP_CODE_FILE_READ - %d\r\n", static_cast<int>(r->handle));
    // The whole record is sent even after a short read, with the unread part of the data zeroed
    // beforehand. If 3 of 10 items of 4 bytes were read, byteCount is 12 and only those bytes are
    // file content.
    return put(reply, out);
}

int doRemove(const Request& rq, uint8_t* reply)
{
    auto name = rq.text(sizeof(NvmRequestHead), rq.size());
    if (!name)
        return refuse(NVM_OP_CODE_FILE_REMOVE, reply);
    uint32_t status = FileRemove(name->c_str());
    NVM_LOGD("NVM_OP_CODE_FILE_REMOVE -\r\n");
    return put(reply, NvmStatusReply{NVM_OP_CODE_FILE_REMOVE, status});
}

int doRtcRead(uint8_t* reply)
{
    NVM_LOGP("NVM_OP_CODE_RTC_READ +");
    // Whole seconds; the fraction is dropped. The fields below are local time, whereas the times
    // in search matches are UTC.
    time_t now = static_cast<time_t>(dev_clock_wall_ns() / device::kNsPerSec);
    struct tm tm {};
    if (!localtime_r(&now, &tm))
        eeh_panic("source/NVMProxy", 615, "HandleReqBufferAndResponse", "local");
    NvmRtcReply r {};
    r.op = NVM_OP_CODE_RTC_READ;
    r.status = NVM_STATUS_OK;
    r.second = static_cast<uint8_t>(tm.tm_sec);
    r.minute = static_cast<uint8_t>(tm.tm_min);
    r.hour = static_cast<uint8_t>(tm.tm_hour);
    r.day = static_cast<uint8_t>(tm.tm_mday);
    // tm_mon counts from 0, so January is sent as 0, unlike the 1-12 month in a search match's
    // date.
    r.month = static_cast<uint8_t>(tm.tm_mon);
    r.yearsSince1900 = static_cast<uint16_t>(tm.tm_year);
    NVM_LOGD("NVM_OP_CODE_RTC_READ -\r\n");
    return put(reply, r);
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
        auto r = rq.fixed<NvmSyncDataRequest>();
        if (!r)
            return refuse(op, reply);
        // Passes both the total length the CP states and the number of data bytes that actually
        // arrived in this request, which may be 0.
        status = SyncData(rq.at(sizeof *r), r->totalLength, rq.size() - sizeof *r);
        break;
    }
    default:
        break;
    }
    NVM_LOGD("%s -\r\n", opName(op));
    return put(reply, NvmStatusReply{op, status});
}

}  // namespace

// Serves one request synchronously and returns the length of the reply; 0 is returned only when
// there is no reply buffer. Every other path, refusals included, writes a record.
extern "C" int HandleReqBufferAndResponse(int source, const uint8_t* request, size_t requestLength, uint8_t* reply)
{
    if (!reply)
        return 0;
    // With no first byte there is no op code to echo, so the refusal carries 0.
    if (!request || requestLength < 1)
        return refuse(0, reply);
    Request rq(request, requestLength);
    uint32_t op = request[0];
    // The upper bound is the last op code, so a new op above it needs this test, the name table
    // and the switch extended together.
    if (op == 0 || op > NVM_OP_CODE_SYNC_END) {
        NVM_LOGE("Unknown OP CODE=%d", static_cast<int>(op));
        return refuse(op, reply);
    }
    // doRtcRead writes its own start line through a different log macro, so it is left out here.
    if (op != NVM_OP_CODE_RTC_READ)
        NVM_LOGD("%s +", opName(op));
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
    // Forgets the handle without closing it, which suits the state after FileCloseAll has closed
    // the CP's searches: the next FIND_FIRST then won't close a stale handle. Called while a
    // search is still open, it would leave that entry open in the layer.
    g_searchHandle = -1;
}
