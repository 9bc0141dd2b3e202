/*
 * Turns calls for network, telephony, SMS and USSD services into numbered requests made of memory
 * chunks, sends them over an app's service connection and returns one status. IMS_Initialize sets
 * up a counted context per SIM, IMS_RegisterApp connects an app through that context's requestor,
 * and the requests need the resulting pConn; IMS_UnregisterApp and IMS_Shutdown undo these steps
 * in reverse order. Arguments are described as Arg values, which ims_send_request flattens into
 * chunks. Events come back through ims_app_notify, which hands them to the app's callback or posts
 * them as messages.
 */
#include "device/imsagent/ims_client.h"

#include <string.h>

#include <string>
#include <vector>

#include "device/platform/command.h"

// Lists are sized as count times IMS_LIST_ENTRY_SIZE, so 3 entries make 72 bytes. Another struct
// size would misplace every entry after the first.
static_assert(sizeof(IMS_SSConfig_t) == IMS_LIST_ENTRY_SIZE, "supplementary-service entries are 24 bytes");
static_assert(offsetof(IMS_SSConfig_t, pData) == 8 && offsetof(IMS_SSConfig_t, Length) == 16,
              "data pointer at 8, length at 16");

namespace {

const char kPrefix[] = "";

// One context per SIM. The requestor is registered only while the count is above 0, which is why
// other functions test the count before using it.
struct SimContext {
    int32_t InitCount;
    SysDefaultRequestor Requestor;
};
SimContext g_ims_ctx[IMS_MAX_SIM];

/* One argument of a request: a plain vector, or a structure with pointers
 * and its relocation function. */
struct Arg {
    void *Ptr;
    uint32_t Size;
    // Null for a plain block. When set, the block contains pointers and is split into several
    // chunks.
    RelocTypeFunc Reloc;
    void **Slot;  // outputs of size 0: where the received block goes
    // Receives the length of the block stored through Slot; null when the caller does not need it.
    uint32_t *SlotLength = nullptr;
};

// These events carry a 4-byte status instead of a data block, so ims_app_notify unpacks them
// before delivery.
bool isCompletion(int32_t event)
{
    return event == IMS_MSG_CALL_REQUEST_COMPLETE || event == IMS_MSG_REQUEST_COMPLETE ||
           event == IMS_MSG_REQUEST_COMPLETE_2 || event == IMS_MSG_REQUEST_COMPLETE_3;
}

// The callback has precedence and its return value is passed on. Without one, the event is posted
// to userData, tagged with the connection's address so that a receiver can tell connections apart.
// With neither, the event is dropped and 0 returned.
int ims_app_notify(SysServiceHandle *handle, void *userData, int32_t event, void *data, uint32_t length)
{
    auto *conn = static_cast<IMSAppConn *>(handle->pApp);
    SysDebug_Print(6, "%s%x Notify Cb: %d", kPrefix,
                   static_cast<unsigned>(reinterpret_cast<uintptr_t>(conn)), event);
    if (isCompletion(event)) {
        // The result word travels in place of the data pointer.
        int32_t word = 0;
        // A missing or too short payload leaves the word at 0. memcpy is used because the payload
        // need not be aligned.
        if (data && length >= sizeof word)
            memcpy(&word, data, sizeof word);
        // Widening the signed word first keeps its sign: -5 is still -5 when the receiver converts
        // the pointer back. Length 0 shows that data is no address to read.
        data = reinterpret_cast<void *>(static_cast<intptr_t>(word));
        length = 0;
    }
    if (conn && conn->Callback)
        return conn->Callback(conn, userData, event, data, length);
    if (userData) {
        SysPostOptions options = {};
        options.Flags = SYS_POST_TAG;
        options.Tag = reinterpret_cast<uintptr_t>(conn);
        SysModule_PostMessage(userData, event, length ? data : nullptr, length ? length : 0, &options);
    }
    return 0;
}

int ims_service_state(SysServiceRequestor *, int32_t)
{
    return 0;
}

const SysServiceOwnerOps kOwnerOps = {ims_app_notify, ims_service_state};

// Appends one argument to the chunk list. A plain block gives exactly one chunk; a null pointer
// gives one of length 0, so the arguments after it keep their positions.
void addArg(std::vector<SysChunk> &vectors, const Arg &arg)
{
    if (arg.Reloc && arg.Ptr && arg.Size) {
        uint32_t count = 0;
        // The first pass has no room for output and only counts the chunks; the second fills the
        // places that the resize added.
        Relocator_Vectorize(arg.Ptr, arg.Size, nullptr, 0, &count, arg.Reloc);
        size_t at = vectors.size();
        vectors.resize(at + count);
        Relocator_Vectorize(arg.Ptr, arg.Size, vectors.data() + at, count, &count, arg.Reloc);
        return;
    }
    vectors.push_back({arg.Ptr, arg.Ptr ? arg.Size : 0});
}

/* Sends one request: inputs, then the result word, then the outputs. */
int ims_send_request(IMSApp_t *app, int32_t number, const std::vector<Arg> &inputs, const std::vector<Arg> &outputs)
{
    if (!app || !app->pConn)
        return SYS_EINVAL;
    std::vector<SysChunk> in;
    for (const Arg &a : inputs)
        addArg(in, a);
    // Starts at -1 so that a reply which leaves the word unwritten is not taken for success.
    int32_t result = -1;
    std::vector<SysChunk> out;
    out.push_back({&result, sizeof result});
    // Holds indexes, not pointers, because push_back may move the chunks. With a 4-byte output
    // followed by one of size 0, the result word is at 0, the 4 bytes at 1, and the recorded index
    // is 2.
    std::vector<size_t> slots;
    for (const Arg &a : outputs) {
        if (a.Size == 0)
            slots.push_back(out.size());
        out.push_back({a.Size ? a.Ptr : nullptr, a.Size});
    }
    SysRet ret = SysService_SendVectorRequest(&app->pConn->Handle, number, in.data(),
                                              static_cast<uint32_t>(in.size()), out.data(),
                                              static_cast<uint32_t>(out.size()));
    // A transport error wins over the result word, which means something only after a completed
    // exchange.
    int status = ret != SYS_RET_OK ? ret : result;
    size_t slot = 0;
    for (const Arg &a : outputs) {
        if (a.Size != 0)
            continue;
        SysChunk &got = out[slots[slot++]];
        // On success or SYS_EPENDING a received block passes to the caller, who must free it with
        // SysService_FreeOutBuf. In other cases, and for a size-0 output without a Slot, it is
        // freed here.
        if (ret == SYS_RET_OK && (status == 0 || status == SYS_EPENDING) && a.Slot) {
            *a.Slot = got.pAddr;
            if (a.SlotLength)
                *a.SlotLength = static_cast<uint32_t>(got.Length);
        } else if (got.pAddr) {
            SysService_FreeOutBuf(&app->pConn->Handle, got.pAddr);
        }
    }
    return status;
}

// The formats are the literal texts of each request's caller.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
int logged(int status, const char *format)
{
    // SYS_EPENDING is returned without a log line, since it is not a failure. The format must take
    // the prefix first and the status second.
    if (status != 0 && status != SYS_EPENDING)
        SysDebug_Print(5, format, kPrefix, status);
    return status;
}

// Describes outputs as well as inputs, despite its name. The cast only fits the single pointer
// type of Arg; memory given as an output must really be writable.
Arg in(const void *p, uint32_t size, RelocTypeFunc reloc = nullptr)
{
    return Arg{const_cast<void *>(p), size, reloc, nullptr};
}

// The terminator is counted, so "abc" travels as 4 bytes. An empty string is 1 byte and a null
// text 0 bytes, which keeps the two distinct.
Arg text(const char *t)
{
    return in(t, t ? static_cast<uint32_t>(strlen(t) + 1) : 0);
}

// Valid numbers run from 0 to IMS_MAX_SIM - 1. The format must take the prefix, the number and the
// limit in that order.
bool badSim(int sim, const char *format)
{
    if (sim >= 0 && sim < IMS_MAX_SIM)
        return false;
    SysDebug_Print(5, format, kPrefix, sim, IMS_MAX_SIM);
    return true;
}
#pragma GCC diagnostic pop

}  // namespace

extern "C" {

// Returns null for a SIM that is out of range or not initialised. The storage is static, but the
// requestor stays registered only until the last IMS_Shutdown for that SIM.
SysDefaultRequestor *IMS_GetRequestor(int sim)
{
    if (sim < 0 || sim >= IMS_MAX_SIM || g_ims_ctx[sim].InitCount <= 0)
        return nullptr;
    return &g_ims_ctx[sim].Requestor;
}

// Only the first call for a SIM does the setup; later ones just raise the count. Each successful
// call needs its own IMS_Shutdown.
int IMS_Initialize(int sim)
{
    if (badSim(sim, "%sIMS Initialize phone %d failed,must small then %d"))
        return SYS_EINVAL;
    SimContext &ctx = g_ims_ctx[sim];
    if (ctx.InitCount++ > 0)
        return SYS_RET_OK;
    SysRet ret = Sys_Init();
    if (ret == SYS_RET_OK) {
        char name[16];
        // The SIM number makes the name distinct: SIM 0 registers as voxd0.
        snprintf(name, sizeof name, "voxd%d", sim);
        ret = SysService_RegisterDefaultRequestor(&kOwnerOps, name, &ctx.Requestor);
        // Takes back the Sys_Init above, so a failed registration leaves it balanced.
        if (ret != SYS_RET_OK)
            Sys_Shutdown();
    }
    if (ret != SYS_RET_OK) {
        // The count was raised before the setup; back at 0, the next call tries the setup again.
        ctx.InitCount = 0;
        SysDebug_Print(5, "%sIMS Initialize phone %d failed %d", kPrefix, sim, ret);
    }
    return ret;
}

int IMS_Shutdown(int sim)
{
    if (badSim(sim, "%sIMS Shutdown phone %d failed,must small then %d"))
        return SYS_EINVAL;
    SimContext &ctx = g_ims_ctx[sim];
    // Each shutdown must match an earlier successful IMS_Initialize, so the count has to be above
    // 0 before it is lowered.
    SYS_CONTRACT(ctx.InitCount > 0, "!(g_ims_ctx[simid].init_cnt > 0)");
    if (--ctx.InitCount > 0)
        return SYS_RET_OK;
    SysRet ret = SysService_UnregisterDefaultRequestor(&ctx.Requestor);
    // Runs even when unregistering failed, to balance Sys_Init. If both fail, the first error is
    // returned.
    SysRet down = Sys_Shutdown();
    if (ret == SYS_RET_OK)
        ret = down;
    if (ret != SYS_RET_OK)
        SysDebug_Print(5, "%sIMS Shutdown failed %d", kPrefix, ret);
    return ret;
}

// Needs an initialised SIM. On failure app->pConn keeps its old value; on success the app owns the
// new connection until IMS_UnregisterApp.
int IMS_RegisterApp(int sim, IMSApp_t *app, IMS_EventCb callback, void *userData)
{
    if (badSim(sim, "%sIMS_RegisterApp to phone %d failed,must small then %d"))
        return SYS_EINVAL;
    if (!app || g_ims_ctx[sim].InitCount <= 0)
        return SYS_EINVAL;
    auto *conn = static_cast<IMSAppConn *>(Sys_Calloc(sizeof(IMSAppConn)));
    if (!conn)
        return SYS_ENOMEM;
    // Filled before connecting, so an event that arrives during the connect already finds its
    // callback.
    conn->App.UserData = userData;
    conn->Callback = callback;
    SysRet ret = SysService_Connect(&g_ims_ctx[sim].Requestor.Requestor, conn, &conn->Handle);
    if (ret != SYS_RET_OK) {
        SysDebug_Print(5, "%sIMS Register App failed: %d", kPrefix, ret);
        Sys_Free(conn);
        return ret;
    }
    app->pConn = conn;
    return SYS_RET_OK;
}

// The connection is freed even when the disconnect fails. pConn is then null, so a second call, or
// a later request, returns SYS_EINVAL.
int IMS_UnregisterApp(IMSApp_t *app)
{
    if (!app || !app->pConn)
        return SYS_EINVAL;
    SysRet ret = SysService_Disconnect(&app->pConn->Handle);
    if (ret != SYS_RET_OK)
        SysDebug_Print(5, "%sIMS Unregister App failed %d", kPrefix, ret);
    Sys_Free(app->pConn);
    app->pConn = nullptr;
    return ret;
}

// Frees the media list whose pointer sits at byte 1688 of the record, then clears that pointer so
// that a repeated call finds nothing to free. Records filled by callQuery already hold null there.
int IMS_FreeCallInfo(IMSApp_t *app, void *callInfo)
{
    if (!callInfo)
        return SYS_EINVAL;
    void *list = nullptr;
    memcpy(&list, static_cast<uint8_t *>(callInfo) + 1688, sizeof list);
    if (list)
        SysService_FreeOutBuf(app && app->pConn ? &app->pConn->Handle : nullptr, list);
    memset(static_cast<uint8_t *>(callInfo) + 1688, 0, sizeof list);
    return SYS_RET_OK;
}

// Only the first character counts: "1" and "12" both give 1. A failed command, empty output or a
// leading non-digit gives 0.
int isPipeMode(void)
{
    // The value comes straight from uci's output: no file in between.
    std::string output;
    int status = device::commandRunner().run({"uci", "get", "cmdline.PIPE"}, &output);
    if (status != 0 || output.empty() || output[0] < '0' || output[0] > '9')
        return 0;
    return output[0] - '0';
}

int IMS_GetVersion(IMSApp_t *app, char *buffer, uint32_t size)
{
    // The number selects the operation and the chunks are told apart by position, so number, order
    // and sizes must agree with the receiving side.
    return logged(ims_send_request(app, 0, {}, {in(buffer, size)}), "%sIMS Get version failed %d");
}

int IMS_ReloadConfig(IMSApp_t *app)
{
    return logged(ims_send_request(app, 1, {}, {}), "%sIMS Reload config failed %d");
}

int IMS_SetConfig(IMSApp_t *app, const char *key, const char *value, int32_t flag)
{
    // Scalars are sent by address. flag is this function's own parameter and stays valid until the
    // request has returned.
    return logged(ims_send_request(app, 2, {text(key), text(value), in(&flag, 4)}, {}), "%sIMS set config failed %d");
}

int IMS_GetConfig(IMSApp_t *app, const char *key, char *buffer, uint32_t size)
{
    return logged(ims_send_request(app, 3, {text(key)}, {in(buffer, size)}), "%sIMS get config failed %d");
}

int IMS_Reset(IMSApp_t *app)
{
    return logged(ims_send_request(app, 4, {}, {}), "%sIMS Reset failed %d");
}

int IMS_SelectNetwork(IMSApp_t *app, int32_t mode)
{
    // The second input is empty but still sent, so the request has two input chunks.
    return logged(ims_send_request(app, 5, {in(&mode, 4), in(nullptr, 0)}, {}), "%sIMS Select Network failed %d");
}

int IMS_QueryNetwork(IMSApp_t *app, int32_t *mode, char *name)
{
    // A null name becomes an output of size 0; a block received for it is freed in
    // ims_send_request.
    return logged(ims_send_request(app, 6, {}, {in(mode, 4), in(name, name ? IMS_NETWORK_NAME_SIZE : 0)}),
                  "%sIMS Query network failed %d");
}

int IMS_QueryFirstAvailableNetwork(IMSApp_t *app, char *name, int32_t *value)
{
    return logged(ims_send_request(app, 7, {}, {in(name, IMS_NETWORK_NAME_SIZE), in(value, 4)}),
                  "%sIMS Query First Network failed %d");
}

// Sends no position or previous name, so how far the listing has got is not tracked on this side.
int IMS_QueryNextAvailableNetwork(IMSApp_t *app, char *name, int32_t *value)
{
    return logged(ims_send_request(app, 8, {}, {in(name, IMS_NETWORK_NAME_SIZE), in(value, 4)}),
                  "%sIMS Query Next Network failed %d");
}

int IMS_QueryServiceStatus(IMSApp_t *app, void *status)
{
    return logged(ims_send_request(app, 9, {}, {in(status, IMS_SERVICE_STATUS_SIZE)}),
                  "%sIMS Query service status failed %d");
}

int IMS_SetCFUNState(IMSApp_t *app, const void *state)
{
    return logged(ims_send_request(app, 10, {in(state, 12)}, {}), "%sIMS set power state failed %d");
}

// The counts are numbers of entries, not bytes: 2 media entries make a 48-byte list, and the
// relocation functions add the data that the entries point to. A count of 0 sends an empty chunk.
// The new call's id is written to callId.
int IMS_Dial(IMSApp_t *app, const void *dial, void *mediaList, uint32_t mediaCount, void *callConfig,
             uint32_t configCount, void *callId)
{
    return logged(ims_send_request(app, 12,
                                   {in(dial, IMS_RECORD_812),
                                    in(mediaList, mediaCount * IMS_LIST_ENTRY_SIZE, ims_RelocMediaParamsList),
                                    in(callConfig, configCount * IMS_LIST_ENTRY_SIZE, ims_RelocCallConfigList)},
                                   {in(callId, IMS_CALL_ID_SIZE)}),
                  "%sIMS dial failed %d");
}

// Takes the same two lists as IMS_Dial, but here the call id is an input, placed after the value,
// and the only output is the result word.
int IMS_Modify(IMSApp_t *app, int32_t value, const void *callId, void *mediaList, uint32_t mediaCount,
               void *callConfig, uint32_t configCount)
{
    return logged(ims_send_request(app, 13,
                                   {in(&value, 4), in(callId, IMS_CALL_ID_SIZE),
                                    in(mediaList, mediaCount * IMS_LIST_ENTRY_SIZE, ims_RelocMediaParamsList),
                                    in(callConfig, configCount * IMS_LIST_ENTRY_SIZE, ims_RelocCallConfigList)},
                                   {}),
                  "%sIMS modify failed %d");
}

int IMS_Hangup(IMSApp_t *app, const void *callId)
{
    return logged(ims_send_request(app, 14, {in(callId, IMS_CALL_ID_SIZE)}, {}), "%sIMS hangup failed %d");
}

int IMS_Accept(IMSApp_t *app, const void *callId)
{
    return logged(ims_send_request(app, 15, {in(callId, IMS_CALL_ID_SIZE)}, {}), "%sIMS accept failed %d");
}

int IMS_Reject(IMSApp_t *app, const void *callId, int32_t reason)
{
    return logged(ims_send_request(app, 16, {in(callId, IMS_CALL_ID_SIZE), in(&reason, 4)}, {}),
                  "%sIMS reject failed %d");
}

int IMS_QueryCallCaps(IMSApp_t *app, const void *callId, int32_t *caps)
{
    return logged(ims_send_request(app, 17, {in(callId, IMS_CALL_ID_SIZE)}, {in(caps, 4)}),
                  "%sIMS query call caps failed %d");
}

}  // extern "C"

namespace {
/* A call record arrives as a fixed block; the daemon's pointer inside it
 * means nothing here, so the media list it names is not delivered. */
int callQuery(IMSApp_t *app, int32_t number, std::vector<Arg> inputs, void *callInfo, const char *format)
{
    int status = ims_send_request(app, number, inputs, {in(callInfo, IMS_CALL_INFO_SIZE)});
    // Cleared after a failure too, so IMS_FreeCallInfo cannot be led to free an address that does
    // not belong to this process.
    if (callInfo)
        memset(static_cast<uint8_t *>(callInfo) + 1688, 0, sizeof(void *));
    return logged(status, format);
}
}  // namespace

extern "C" {

int IMS_QueryFirstCall(IMSApp_t *app, void *callInfo)
{
    return callQuery(app, 18, {}, callInfo, "%sIMS Query 1st call failed %d");
}

// callInfo is both input and output: the record of the previous call goes out and is overwritten
// by the next one.
int IMS_QueryNextCall(IMSApp_t *app, void *callInfo)
{
    // The copy keeps the input separate from the buffer that receives the reply. Without a
    // callInfo, a record of zeros is sent.
    std::vector<uint8_t> previous(IMS_CALL_INFO_SIZE);
    if (callInfo)
        memcpy(previous.data(), callInfo, IMS_CALL_INFO_SIZE);
    return callQuery(app, 19, {in(previous.data(), IMS_CALL_INFO_SIZE)}, callInfo, "%sIMS query next call failed %d");
}

int IMS_QueryCallStatus(IMSApp_t *app, const void *callId, void *callInfo)
{
    return callQuery(app, 20, {in(callId, IMS_CALL_ID_SIZE)}, callInfo, "%sIMS query call status failed %d");
}

int IMS_SendDtmf(IMSApp_t *app, const void *callId, int32_t first, char tone, int32_t second)
{
    // Each input keeps its own width: the tone is a single byte between two 4-byte values.
    return logged(ims_send_request(app, 22, {in(callId, IMS_CALL_ID_SIZE), in(&first, 4), in(&tone, 1), in(&second, 4)},
                                   {}),
                  "%sIMS send DTMF failed %d");
}

int IMS_CallControl(IMSApp_t *app, int32_t value, const void *callId)
{
    // The value goes before the call id here, whereas IMS_Reject sends the id first.
    return logged(ims_send_request(app, 23, {in(&value, 4), in(callId, IMS_CALL_ID_SIZE)}, {}),
                  "%sIMS call control failed %d");
}

int IMS_CallDivert(IMSApp_t *app, const void *callId, const void *target)
{
    return logged(ims_send_request(app, 24, {in(callId, IMS_CALL_ID_SIZE), in(target, IMS_RECORD_812)}, {}),
                  "%sIMS call divert failed %d");
}

int IMS_CallTransfer(IMSApp_t *app, const void *callId, const void *target)
{
    // Same layout as IMS_CallDivert; only the request number tells the two apart.
    return logged(ims_send_request(app, 25, {in(callId, IMS_CALL_ID_SIZE), in(target, IMS_RECORD_812)}, {}),
                  "%sIMS call transfer failed %d");
}

// count is in entries. Through the relocation function the data of each entry travels along with
// the list.
int IMS_SetSSConfig(IMSApp_t *app, IMS_SSConfig_t *list, uint32_t count)
{
    return logged(ims_send_request(app, 26, {in(list, count * IMS_LIST_ENTRY_SIZE, ims_RelocSSConfigList)}, {}),
                  "%sIMS set SS config failed %d");
}

// The caller's entries give the buffers and their capacities. The reply arrives as one separate
// block, and its data is copied into those buffers; the entries themselves are not changed.
int IMS_GetSSConfig(IMSApp_t *app, IMS_SSConfig_t *list, uint32_t count)
{
    void *block = nullptr;
    uint32_t blockLength = 0;
    uint32_t rootSize = count * IMS_LIST_ENTRY_SIZE;
    int status = ims_send_request(app, 27, {in(list, rootSize)}, {Arg{nullptr, 0, nullptr, &block, &blockLength}});
    // Pointers inside the block must be made valid for this process before an entry's pData is
    // read. The received length is passed so that they can be checked against it.
    if (status == 0 && Relocator_FixPtr(block, rootSize, blockLength, ims_RelocSSConfigList) != 0)
        status = SYS_EMSGSIZE;  // the block does not hold what it names
    // SYS_EPENDING also ends here, unlike in the other requests, and a block that came with it is
    // freed.
    if (status != 0) {
        SysDebug_Print(5, "%sIMS get SS config failed %d", kPrefix, status);
        if (block)
            SysService_FreeOutBuf(&app->pConn->Handle, block);
        return status;
    }
    auto *received = static_cast<IMS_SSConfig_t *>(block);
    for (uint32_t i = 0; i < count; ++i) {
        if (list[i].Length == 0 || !list[i].pData)
            continue;
        uint32_t have = received[i].Length ? received[i].Length : 0;
        // With room for 16 bytes and 10 received, 10 are copied and 6 zeroed. With 20 received,
        // the first 16 are copied and the rest is dropped without an error.
        uint32_t take = have < list[i].Length ? have : list[i].Length;
        // A shorter entry fills only its part; the rest of the caller's
        // block reads as zero.
        if (take)
            memcpy(list[i].pData, received[i].pData, take);
        memset(static_cast<uint8_t *>(list[i].pData) + take, 0, list[i].Length - take);
    }
    SysService_FreeOutBuf(&app->pConn->Handle, block);
    return SYS_RET_OK;
}

int IMS_SMS_SendData(IMSApp_t *app, int32_t value, const void *data, uint32_t length, const void *address,
                     const void *data2, uint32_t length2, uint8_t *byteOut, void *report)
{
    // Each length is used twice, as the size of its chunk and as a 4-byte value of its own. A null
    // address travels as an empty chunk.
    return logged(ims_send_request(app, 28,
                                   {in(&value, 4), in(data, length), in(&length, 4),
                                    in(address, address ? IMS_RECORD_812 : 0), in(data2, length2), in(&length2, 4)},
                                   {in(byteOut, 1), in(report, IMS_SMS_REPORT_SIZE)}),
                  "%sIMS SMS Send Data failed %d");
}

int IMS_SMS_SendStoredData(IMSApp_t *app, int32_t value, const void *address1, const void *address2,
                           uint8_t *byteOut, void *report)
{
    // Either address may be null; its empty chunk keeps the other one in its position.
    return logged(ims_send_request(app, 29,
                                   {in(&value, 4), in(address1, address1 ? IMS_RECORD_812 : 0),
                                    in(address2, address2 ? IMS_RECORD_812 : 0)},
                                   {in(byteOut, 1), in(report, IMS_SMS_REPORT_SIZE)}),
                  "%sIMS SMS send stored data failed %d");
}

int IMS_SMS_SendAck(IMSApp_t *app, const void *buffer, uint32_t length)
{
    return logged(ims_send_request(app, 30, {in(buffer, length), in(&length, 4)}, {}),
                  "%sIMS SMS Send Ack failed %d");
}

int IMS_SMS_SendError(IMSApp_t *app, const void *buffer, uint32_t length, const void *buffer2, uint32_t value)
{
    // Only the low byte is the length of buffer2, so 0x105 means 5 bytes. Unlike the first length,
    // it is not sent as a separate value.
    uint32_t length2 = value & 0xFFu;
    return logged(ims_send_request(app, 31, {in(buffer, length), in(&length, 4), in(buffer2, length2)}, {}),
                  "%sIMS SMS Send Error failed %d");
}

int IMS_SMS_SendSMMA(IMSApp_t *app, void *report)
{
    return logged(ims_send_request(app, 32, {}, {in(report, IMS_SMS_REPORT_SIZE)}), "%sIMS SMS Send SMMA failed %d");
}

int IMS_SMS_CancelOperation(IMSApp_t *app)
{
    // Carries no message id, so the caller cannot choose which operation is cancelled.
    return logged(ims_send_request(app, 33, {}, {}), "%sIMS SMS cancel operation failed %d");
}

int IMS_SendUSSD(IMSApp_t *app, const void *data, uint32_t length, const char *text, void *options)
{
    // A null text sends "7" instead, as 2 bytes with its terminator. The parameter hides the
    // helper of the same name, so the size is worked out in place.
    const char *language = text ? text : "7";
    return logged(ims_send_request(app, 34,
                                   {in(data, length), in(&length, 4), in(language, strlen(language) + 1),
                                    in(options, options ? IMS_USSD_OPT_SIZE : 0, ims_RelocUSSDOptParam)},
                                   {}),
                  "%sIMS_SendUSSD failed %d");
}

int IMS_CancelUSSD(IMSApp_t *app)
{
    return logged(ims_send_request(app, 35, {}, {}), "%sIMS_CancelUSSD operation failed %d");
}

}  // extern "C"
