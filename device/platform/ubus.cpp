/*
 * Client side of the message bus: it connects to the broker's Unix socket, sends framed requests
 * and hands incoming frames to objects, event handlers and pending calls. Blocking calls go
 * through request(), which waits for the status with its own sequence number and puts unrelated
 * frames into a deferred queue. Those frames reach process() later, from a zero-delay timer or
 * from ubus_handle_event. The state behind a context belongs to the thread that connected it.
 * ubus_connect comes first; ubus_add_uloop then lets the event loop deliver what arrives between
 * calls.
 */
#include "device/platform/ubus.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "device/platform/bus_test.h"
#include "device/platform/bus_wire.h"
#include "device/platform/clock.h"
#include "device/platform/devroot.h"
#include "device/platform/log.h"

using namespace device::bus;

namespace {

// Private half of a context, created by ubus_connect and deleted by ubus_free. The objects,
// handlers and requests it points to stay the callers' and must live for as long as they are
// entered here.
struct Internal {
    uloop_timeout drain{};  // first: the timer's address is the state's
    ubus_context* ctx = nullptr;
    FrameReader reader;
    uint32_t seq = 0;
    std::thread::id thread;
    // Keyed by the id the broker gave the object.
    std::map<uint32_t, ubus_object*> objects;
    // The objects that sit inside a ubus_subscriber; handleInvoke casts back to the subscriber
    // only for these.
    std::set<ubus_object*> subscribers;
    // Calls of ubus_invoke_async whose status has not come yet, by sequence number.
    std::map<uint32_t, ubus_request*> async;
    // Frames that arrived while request() was waiting for something else, oldest first.
    std::deque<Frame> deferred;
    std::vector<std::pair<std::string, ubus_event_handler*>> events;
    std::string* capture = nullptr;  // bus_test_call: replies land here
};

Internal& state(ubus_context* ctx)
{
    return *static_cast<Internal*>(ctx->internal);
}

// Aborts the process at the first call from a foreign thread, since nothing in Internal is locked.
void checkThread(ubus_context* ctx)
{
    // The context is not thread-safe by design: one thread owns it.
    if (std::this_thread::get_id() != state(ctx).thread)
        __android_log_assert("loop thread", "ubus", "%s", "bus context used off its loop thread");
}

// Frees the buffer on every way out, so the callers can return early.
struct Msg {
    blob_buf b{};
    Msg() { blob_buf_init(&b, 0); }
    ~Msg() { blob_buf_free(&b); }
};

void addTable(blob_buf* b, const char* name, const blob_attr* msg)
{
    // The table is written even for a null msg, so the receiver finds the field in either case.
    // The attributes are copied one by one because the table gets a name of its own here.
    void* t = blobmsg_open_table(b, name);
    if (msg) {
        blob_attr* pos;
        size_t rem;
        blob_for_each_attr(pos, msg, rem) blobmsg_add_blob(b, pos);
    }
    blobmsg_close_table(b, t);
}

// An empty table for calls that carry no message.
blob_attr* emptyTable(std::vector<uint8_t>& storage)
{
    // The bytes live in the caller's vector, which must outlast the returned pointer.
    storage.assign(12, 0);
    auto* a = reinterpret_cast<blob_attr*>(storage.data());
    a->len = 12;
    a->type = BLOBMSG_TYPE_TABLE;
    return a;
}

uint32_t nextSeq(Internal& in)
{
    // Zero is kept out because it means "no answer wanted" to sendStatus and "not sent yet" to
    // request(). After 4294967295 comes 1.
    if (++in.seq == 0)
        in.seq = 1;
    return in.seq;
}

bool sendFrame(ubus_context* ctx, uint8_t type, uint32_t seq, uint32_t peer, const blob_buf* attrs)
{
    return sendAll(ctx->sock.fd, encodeFrame(type, seq, peer, attrs));
}

void process(ubus_context* ctx, const Frame& f);

void scheduleDrain(Internal& in)
{
    // Before ubus_add_uloop there is no loop to fire the timer; the frames stay queued and
    // ubus_add_uloop calls this again.
    if (!in.deferred.empty() && in.ctx->sock.registered)
        uloop_timeout_set(&in.drain, 0);
}

void drainDeferred(Internal& in)
{
    while (!in.deferred.empty()) {
        // Taken off the queue before it is handled, because a handler may make a blocking call
        // that appends more frames.
        Frame f = std::move(in.deferred.front());
        in.deferred.pop_front();
        process(in.ctx, f);
    }
}

// Sends a request and waits for its status, handing its data frames to
// onData. Everything else that arrives meanwhile is kept for later.
int request(ubus_context* ctx, uint8_t type, uint32_t peer, const blob_buf* attrs,
            const std::function<void(const Frame&, const Fields&)>& onData, int timeoutMs, uint32_t knownSeq = 0)
{
    // With a knownSeq the request went out earlier, so this only waits and leaves type, peer and
    // attrs unused.
    Internal& in = state(ctx);
    uint32_t seq = knownSeq;
    if (!seq) {
        seq = nextSeq(in);
        if (!sendFrame(ctx, type, seq, peer, attrs))
            return UBUS_STATUS_CONNECTION_FAILED;
    }
    // The deadline is fixed once, so unrelated traffic cannot stretch it: 3000 ends the wait three
    // seconds from here. Zero or less waits without limit.
    int64_t deadline = timeoutMs > 0 ? device::clock().monotonicNs() + int64_t(timeoutMs) * device::kNsPerMs
                                     : device::kNoDeadline;
    device::DescriptorWait wait(deadline);
    // Negative means no status yet; UBUS_STATUS_OK is 0 and must end the loop as well.
    int result = -1;
    while (result < 0) {
        // Buffered frames come before the poll: an answer that was already read would otherwise
        // wait for bytes that may never arrive.
        while (auto f = in.reader.next()) {
            // The type counts as well as the number, because an incoming call may happen to carry
            // the same sequence number.
            if ((f->type == kData || f->type == kStatus) && f->seq == seq) {
                Fields fields = parseFields(*f);
                if (f->type == kData) {
                    if (onData)
                        onData(*f, fields);
                } else {
                    result = fields.status ? static_cast<int>(blobmsg_get_u32(fields.status))
                                           : UBUS_STATUS_UNKNOWN_ERROR;
                    // Leaves only the inner loop; frames behind the status are picked up after the
                    // wait.
                    break;
                }
            } else {
                // Handling it here would run unrelated handlers in the middle of the caller's
                // wait.
                in.deferred.push_back(std::move(*f));
            }
        }
        if (result >= 0)
            break;
        if (in.reader.broken())
            return UBUS_STATUS_CONNECTION_FAILED;
        pollfd p{ctx->sock.fd, POLLIN, 0};
        int n = wait.poll(&p, 1);
        // Should the answer still come later, process() finds no pending entry for its number and
        // drops it.
        if (n == 0)
            return UBUS_STATUS_TIMEOUT;
        // A reader that broke during the read goes round once more, so a status already received
        // can still end the call.
        if (n < 0 || (!in.reader.readFrom(ctx->sock.fd) && !in.reader.broken()))
            return UBUS_STATUS_CONNECTION_FAILED;
    }
    // Frames read together with the status are already off the socket: the
    // loop would not hear of them until the next bytes came. They wait with
    // the others, which the loop's drain hands on.
    while (auto f = in.reader.next())
        in.deferred.push_back(std::move(*f));
    scheduleDrain(in);
    return result;
}

const ubus_method* findMethod(ubus_object* obj, const char* name)
{
    const ubus_method* methods = obj->methods;
    int n = obj->n_methods;
    // The object's own table wins; the type's table and count are used only when it has none.
    if (!methods && obj->type) {
        methods = obj->type->methods;
        n = obj->type->n_methods;
    }
    for (int i = 0; i < n; ++i) {
        if (methods[i].name && std::strcmp(methods[i].name, name) == 0)
            return &methods[i];
    }
    return nullptr;
}

void sendStatus(ubus_context* ctx, uint32_t seq, uint32_t objid, int code)
{
    // Sequence number 0 marks a call whose sender expects no answer.
    if (!seq)
        return;
    Msg m;
    blobmsg_add_u32(&m.b, "status", static_cast<uint32_t>(code));
    sendFrame(ctx, kStatus, seq, objid, &m.b);
}

// Runs an incoming call to its end. Data frames go out while the handler calls ubus_send_reply;
// the status is sent after it returns and closes the exchange.
void handleInvoke(ubus_context* ctx, const Frame& f, const Fields& fields)
{
    Internal& in = state(ctx);
    uint32_t objid = fields.objid ? blobmsg_get_u32(fields.objid) : 0;
    const char* method = fields.method ? blobmsg_get_string(fields.method) : nullptr;
    std::vector<uint8_t> empty;
    // Handlers get an empty table in place of a null message.
    blob_attr* msg = fields.data ? const_cast<blob_attr*>(fields.data) : emptyTable(empty);
    auto it = in.objects.find(objid);
    if (it == in.objects.end() || !method) {
        sendStatus(ctx, f.seq, objid, UBUS_STATUS_NOT_FOUND);
        return;
    }
    // Lives on this stack, so a handler must not keep the pointer. Its peer and sequence number
    // lead the replies back to the caller.
    ubus_request_data req{objid, f.peer, f.seq, false};
    if (in.subscribers.count(it->second)) {
        // The cast relies on obj being the first member of ubus_subscriber. The callback takes any
        // method name, and a subscriber without one answers with status 0.
        auto* sub = reinterpret_cast<ubus_subscriber*>(it->second);
        int rc = sub->cb ? sub->cb(ctx, &sub->obj, &req, method, msg) : 0;
        sendStatus(ctx, f.seq, objid, rc < 0 ? UBUS_STATUS_UNKNOWN_ERROR : rc);
        return;
    }
    const ubus_method* m = findMethod(it->second, method);
    if (!m || !m->handler) {
        sendStatus(ctx, f.seq, objid, UBUS_STATUS_METHOD_NOT_FOUND);
        return;
    }
    int rc = m->handler(ctx, it->second, &req, method, msg);
    // A handler's failure without a status of its own is an unknown error.
    sendStatus(ctx, f.seq, objid, rc < 0 || rc >= __UBUS_STATUS_LAST ? UBUS_STATUS_UNKNOWN_ERROR : rc);
}

// Delivers one frame that no blocking call claimed; types without a case below are ignored.
void process(ubus_context* ctx, const Frame& f)
{
    Internal& in = state(ctx);
    Fields fields = parseFields(f);
    switch (f.type) {
    case kInvoke:
        handleInvoke(ctx, f, fields);
        break;
    case kEvent: {
        const char* id = fields.id ? blobmsg_get_string(fields.id) : nullptr;
        if (!id)
            break;
        std::vector<uint8_t> empty;
        blob_attr* data = fields.data ? const_cast<blob_attr*>(fields.data) : emptyTable(empty);
        // The walk uses a copy because a callback may register another handler and so move the
        // vector's storage. A handler added that way first sees the next event.
        auto handlers = in.events;
        for (auto& [pattern, ev] : handlers) {
            if (eventMatches(pattern, id) && ev->cb)
                ev->cb(ctx, ev, id, data);
        }
        break;
    }
    case kData:
    case kStatus: {
        auto it = in.async.find(f.seq);
        // The request was aborted or timed out, so its late answer is dropped.
        if (it == in.async.end())
            break;
        ubus_request* req = it->second;
        if (f.type == kData) {
            // Several data frames may come for one call; the entry stays until the status arrives.
            if (req->data_cb && fields.data)
                req->data_cb(req, kData, const_cast<blob_attr*>(fields.data));
            break;
        }
        // Removed before the callback runs, so the callback may start the same request again or
        // free it; it is not touched afterwards.
        in.async.erase(it);
        req->status_code = fields.status ? static_cast<int>(blobmsg_get_u32(fields.status)) : UBUS_STATUS_UNKNOWN_ERROR;
        req->complete = true;
        if (req->complete_cb)
            req->complete_cb(req, req->status_code);
        break;
    }
    default:
        break;
    }
}

// A context with its own callback decides for itself what to do. Without one, an attached context
// ends the loop, which would otherwise go on with a dead connection.
void connectionLost(ubus_context* ctx)
{
    if (ctx->connection_lost)
        ctx->connection_lost(ctx);
    else if (ctx->sock.registered)
        uloop_end();
}

void onSocket(uloop_fd* u, unsigned int)
{
    // Relies on sock being the first member of ubus_context.
    auto* ctx = reinterpret_cast<ubus_context*>(u);
    ubus_handle_event(ctx);
}

void onDrain(uloop_timeout* t)
{
    drainDeferred(*reinterpret_cast<Internal*>(t));
}

std::string defaultSocket()
{
    return devroot_path(UBUS_DEFAULT_SOCKET);
}

}  // namespace

extern "C" {

const char* ubus_strerror(int error)
{
    // Indexed by the status number, so the order must follow the UBUS_STATUS_ values.
    static const char* const texts[] = {
        "Success",         "Invalid command", "Invalid argument", "Method not found", "Not found",
        "No response",     "Permission denied", "Request timed out", "Operation not supported",
        "Unknown error",   "Connection failed", "Out of memory",  "Parsing message data failed",
        "System error",
    };
    return error >= 0 && error < __UBUS_STATUS_LAST ? texts[error] : "Unknown error";
}

// Returns a context only once the broker has greeted it, and null on any failure. The calling
// thread becomes the context's owner.
ubus_context* ubus_connect(const char* path)
{
    std::string socketPath = path ? path : defaultSocket();
    sockaddr_un addr{};
    // The path must fit with its NUL, or a cut one would name a different socket. On Linux
    // sun_path has 108 bytes, so 107 characters is the longest.
    if (socketPath.size() >= sizeof addr.sun_path)
        return nullptr;
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, socketPath.c_str(), socketPath.size() + 1);
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return nullptr;
    if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        close(fd);
        return nullptr;
    }
    auto* ctx = new ubus_context{};
    auto* in = new Internal;
    in->ctx = ctx;
    in->thread = std::this_thread::get_id();
    in->drain.cb = onDrain;
    ctx->internal = in;
    ctx->sock.fd = fd;
    ctx->sock.cb = onSocket;
    // The broker greets every client with its id first.
    device::DescriptorWait wait(device::clock().monotonicNs() + 5 * device::kNsPerSec);
    // One five-second limit covers all rounds. The first frame must be the greeting; any other
    // kind gives up, and ubus_free then undoes the setup.
    for (;;) {
        if (auto f = in->reader.next()) {
            if (f->type == kHello) {
                ctx->local_id = f->peer;
                return ctx;
            }
            break;
        }
        if (in->reader.broken())
            break;
        pollfd p{fd, POLLIN, 0};
        if (wait.poll(&p, 1) <= 0)
            break;
        in->reader.readFrom(fd);
    }
    ubus_free(ctx);
    return nullptr;
}

void ubus_free(ubus_context* ctx)
{
    if (!ctx)
        return;
    Internal& in = state(ctx);
    // The loop holds pointers to the timer and the socket entry, so both must leave it before
    // their memory is freed.
    if (in.drain.pending)
        uloop_timeout_cancel(&in.drain);
    if (ctx->sock.registered)
        uloop_fd_delete(&ctx->sock);
    close(ctx->sock.fd);
    // Requests still pending are forgotten without their callbacks being run.
    delete &in;
    delete ctx;
}

void ubus_add_uloop(ubus_context* ctx)
{
    checkThread(ctx);
    uloop_fd_add(&ctx->sock, ULOOP_READ);
    // Calls made before the loop was attached may have queued frames, and no socket event would
    // announce those.
    scheduleDrain(state(ctx));
}

void ubus_handle_event(ubus_context* ctx)
{
    checkThread(ctx);
    Internal& in = state(ctx);
    // Older frames go first, so handlers see them in the order they arrived.
    drainDeferred(in);
    bool alive = in.reader.readFrom(ctx->sock.fd);
    while (auto f = in.reader.next()) {
        process(ctx, *f);
        // The handler may have made a blocking call that queued frames; they are older than
        // whatever is read next.
        drainDeferred(in);
    }
    // Looked at last, so whole frames that came before the end of the connection are still
    // delivered.
    if (!alive || in.reader.broken())
        connectionLost(ctx);
}

int ubus_add_object(ubus_context* ctx, ubus_object* obj)
{
    checkThread(ctx);
    if (!obj)
        return UBUS_STATUS_INVALID_ARGUMENT;
    Msg m;
    if (obj->name)
        blobmsg_add_string(&m.b, "objpath", obj->name);
    if (obj->type && obj->type->name)
        blobmsg_add_string(&m.b, "objtype", obj->type->name);
    // The same choice as in findMethod, so the announced methods are the ones a call can reach.
    const ubus_method* methods = obj->methods ? obj->methods : (obj->type ? obj->type->methods : nullptr);
    int n = obj->methods ? obj->n_methods : (obj->type ? obj->type->n_methods : 0);
    void* sig = blobmsg_open_table(&m.b, "signature");
    for (int i = 0; i < n && methods; ++i) {
        // Each method becomes a table of parameter name to type number: a method "get" with one
        // policy entry "key" is sent as "get" holding "key".
        void* t = blobmsg_open_table(&m.b, methods[i].name);
        for (int j = 0; j < methods[i].n_policy; ++j)
            blobmsg_add_u32(&m.b, methods[i].policy[j].name, methods[i].policy[j].type);
        blobmsg_close_table(&m.b, t);
    }
    blobmsg_close_table(&m.b, sig);
    uint32_t id = 0;
    int rc = request(
        ctx, kAddObject, 0, &m.b,
        [&](const Frame&, const Fields& f) {
            if (f.objid)
                id = blobmsg_get_u32(f.objid);
        },
        0);
    if (rc != UBUS_STATUS_OK)
        return rc;
    // The id is known only from the answer. A call that arrives during the wait is deferred by
    // request(), so it finds the object entered. The map keeps the pointer: obj must stay in place
    // until it is removed.
    obj->id = id;
    state(ctx).objects[id] = obj;
    return UBUS_STATUS_OK;
}

int ubus_remove_object(ubus_context* ctx, ubus_object* obj)
{
    checkThread(ctx);
    if (!obj || !state(ctx).objects.count(obj->id))
        return UBUS_STATUS_INVALID_ARGUMENT;
    Msg m;
    blobmsg_add_u32(&m.b, "objid", obj->id);
    int rc = request(ctx, kRemoveObject, obj->id, &m.b, nullptr, 0);
    // The local entries go whatever the broker answered, so the caller may release obj afterwards;
    // a call still queued for it is answered with "not found".
    state(ctx).objects.erase(obj->id);
    state(ctx).subscribers.erase(obj);
    obj->id = 0;
    return rc;
}

int ubus_lookup(ubus_context* ctx, const char* path, ubus_lookup_handler_t cb, void* priv)
{
    checkThread(ctx);
    Msg m;
    if (path)
        blobmsg_add_string(&m.b, "objpath", path);
    return request(
        ctx, kLookup, 0, &m.b,
        [&](const Frame&, const Fields& f) {
            if (!f.objid || !f.objpath || !cb)
                return;
            // The path and signature belong to the frame being read, so the callback must copy
            // what it wants to keep.
            ubus_object_data data{blobmsg_get_u32(f.objid), 0, blobmsg_get_string(f.objpath),
                                  const_cast<blob_attr*>(f.signature)};
            cb(ctx, &data, priv);
        },
        0);
}

int ubus_lookup_id(ubus_context* ctx, const char* path, uint32_t* id)
{
    checkThread(ctx);
    if (!path || !id)
        return UBUS_STATUS_INVALID_ARGUMENT;
    Msg m;
    blobmsg_add_string(&m.b, "objpath", path);
    bool found = false;
    int rc = request(
        ctx, kLookup, 0, &m.b,
        [&](const Frame&, const Fields& f) {
            // Only an exact match counts, whatever else the answer lists. Without one, id keeps
            // its old value and the result becomes UBUS_STATUS_NOT_FOUND.
            if (f.objid && f.objpath && std::strcmp(blobmsg_get_string(f.objpath), path) == 0) {
                *id = blobmsg_get_u32(f.objid);
                found = true;
            }
        },
        0);
    if (rc == UBUS_STATUS_OK && !found)
        return UBUS_STATUS_NOT_FOUND;
    return rc;
}

// Shared by the blocking and the asynchronous call, so both send the same fields.
static void buildInvoke(Msg& m, uint32_t obj, const char* method, blob_attr* msg)
{
    blobmsg_add_u32(&m.b, "objid", obj);
    blobmsg_add_string(&m.b, "method", method ? method : "");
    addTable(&m.b, "data", msg);
}

int ubus_invoke(ubus_context* ctx, uint32_t obj, const char* method, blob_attr* msg, ubus_data_handler_t cb,
                void* priv, int timeout)
{
    checkThread(ctx);
    if (!method)
        return UBUS_STATUS_INVALID_ARGUMENT;
    Msg m;
    buildInvoke(m, obj, method, msg);
    // Exists only to carry priv, ctx and peer to the callback. It is never entered in async and
    // ends with this call, so cb must not keep it.
    ubus_request req{};
    req.priv = priv;
    req.ctx = ctx;
    req.peer = obj;
    req.data_cb = cb;
    // A negative timeout becomes 0, which waits without limit.
    return request(
        ctx, kInvoke, obj, &m.b,
        [&](const Frame&, const Fields& f) {
            if (cb && f.data)
                cb(&req, kData, const_cast<blob_attr*>(f.data));
        },
        timeout < 0 ? 0 : timeout);
}

// Wipes req, so the callbacks and priv must be set after this returns. No answer slips by in
// between, since frames are only handled on this same thread. req must then stay alive until it
// completes or is aborted.
int ubus_invoke_async(ubus_context* ctx, uint32_t obj, const char* method, blob_attr* msg, ubus_request* req)
{
    checkThread(ctx);
    if (!method || !req)
        return UBUS_STATUS_INVALID_ARGUMENT;
    Msg m;
    buildInvoke(m, obj, method, msg);
    Internal& in = state(ctx);
    uint32_t seq = nextSeq(in);
    *req = ubus_request{};
    req->seq = seq;
    req->peer = obj;
    req->ctx = ctx;
    if (!sendFrame(ctx, kInvoke, seq, obj, &m.b))
        return UBUS_STATUS_CONNECTION_FAILED;
    // Entered only after the send succeeded, so a failed call leaves no entry behind.
    in.async[seq] = req;
    return UBUS_STATUS_OK;
}

void ubus_complete_request_async(ubus_context* ctx, ubus_request* req)
{
    // Replies are matched from the loop already; nothing more to arrange.
    (void)ctx;
    (void)req;
}

int ubus_complete_request(ubus_context* ctx, ubus_request* req, int timeout)
{
    checkThread(ctx);
    if (!req)
        return UBUS_STATUS_INVALID_ARGUMENT;
    // Already completed: the stored result is returned and complete_cb does not run a second time.
    if (req->complete)
        return req->status_code;
    Internal& in = state(ctx);
    // From here request() matches the number itself. After a timeout the request counts as
    // complete with that status.
    in.async.erase(req->seq);
    int rc = request(
        ctx, kInvoke, req->peer, nullptr,
        [&](const Frame&, const Fields& f) {
            if (req->data_cb && f.data)
                req->data_cb(req, kData, const_cast<blob_attr*>(f.data));
        },
        timeout < 0 ? 0 : timeout, req->seq);
    req->status_code = rc;
    req->complete = true;
    if (req->complete_cb)
        req->complete_cb(req, rc);
    return rc;
}

// Forgets the request on this side only: the broker is not told, complete_cb does not run and a
// later answer is dropped.
void ubus_abort_request(ubus_context* ctx, ubus_request* req)
{
    checkThread(ctx);
    if (req)
        state(ctx).async.erase(req->seq);
}

// Sends one data frame and no status, so a handler may call it several times before it returns.
int ubus_send_reply(ubus_context* ctx, ubus_request_data* req, blob_attr* msg)
{
    checkThread(ctx);
    if (!req)
        return UBUS_STATUS_INVALID_ARGUMENT;
    if (!req->seq)
        return UBUS_STATUS_OK;
    // Set only by bus_test_call: each reply is collected as one line of JSON, "{}" when there is
    // no message.
    if (std::string* capture = state(ctx).capture) {
        char* text = msg ? blobmsg_format_json(msg, false) : nullptr;
        *capture += text ? text : "{}";
        *capture += "\n";
        std::free(text);
        req->replied = true;
        return UBUS_STATUS_OK;
    }
    Msg m;
    addTable(&m.b, "data", msg);
    req->replied = true;
    return sendFrame(ctx, kData, req->seq, req->object, &m.b) ? UBUS_STATUS_OK : UBUS_STATUS_CONNECTION_FAILED;
}

int ubus_register_subscriber(ubus_context* ctx, ubus_subscriber* sub)
{
    checkThread(ctx);
    if (!sub)
        return UBUS_STATUS_INVALID_ARGUMENT;
    // Without a name no "objpath" is sent, so the subscriber is known to the broker by its id
    // alone.
    sub->obj.name = nullptr;
    int rc = ubus_add_object(ctx, &sub->obj);
    if (rc == UBUS_STATUS_OK)
        state(ctx).subscribers.insert(&sub->obj);
    return rc;
}

// The subscriber must be registered first, because the id it got then is what tells the broker
// whom to notify.
static int subscription(ubus_context* ctx, ubus_subscriber* sub, uint32_t id, uint8_t type)
{
    checkThread(ctx);
    if (!sub)
        return UBUS_STATUS_INVALID_ARGUMENT;
    Msg m;
    blobmsg_add_u32(&m.b, "objid", id);
    blobmsg_add_u32(&m.b, "subscriber", sub->obj.id);
    return request(ctx, type, id, &m.b, nullptr, 0);
}

int ubus_subscribe(ubus_context* ctx, ubus_subscriber* sub, uint32_t id)
{
    return subscription(ctx, sub, id, kSubscribe);
}

int ubus_unsubscribe(ubus_context* ctx, ubus_subscriber* sub, uint32_t id)
{
    return subscription(ctx, sub, id, kUnsubscribe);
}

int ubus_notify(ubus_context* ctx, ubus_object* obj, const char* type, blob_attr* msg, int timeout)
{
    checkThread(ctx);
    if (!obj || !type)
        return UBUS_STATUS_INVALID_ARGUMENT;
    Msg m;
    blobmsg_add_u32(&m.b, "objid", obj->id);
    blobmsg_add_string(&m.b, "method", type);
    addTable(&m.b, "data", msg);
    // Waits for the broker's status like a call; a negative timeout again means no limit.
    return request(ctx, kNotify, obj->id, &m.b, nullptr, timeout < 0 ? 0 : timeout);
}

int ubus_register_event_handler(ubus_context* ctx, ubus_event_handler* ev, const char* pattern)
{
    checkThread(ctx);
    if (!ev || !pattern)
        return UBUS_STATUS_INVALID_ARGUMENT;
    Msg m;
    blobmsg_add_string(&m.b, "pattern", pattern);
    int rc = request(ctx, kRegisterEvent, 0, &m.b, nullptr, 0);
    // Kept only when the broker accepted the pattern. One handler may be entered under several
    // patterns and is called once for each that matches; ev must outlive the context's use.
    if (rc == UBUS_STATUS_OK)
        state(ctx).events.emplace_back(pattern, ev);
    return rc;
}

int ubus_send_event(ubus_context* ctx, const char* id, blob_attr* data)
{
    checkThread(ctx);
    if (!id)
        return UBUS_STATUS_INVALID_ARGUMENT;
    Msg m;
    blobmsg_add_string(&m.b, "id", id);
    addTable(&m.b, "data", data);
    return request(ctx, kSendEvent, 0, &m.b, nullptr, 0);
}

}  // extern "C"

// Runs a method's handler directly, without broker or loop, and returns the status a bus caller
// would get.
extern "C" int bus_test_call(ubus_object* obj, const char* method, const char* json, char** reply)
{
    if (reply)
        *reply = nullptr;
    if (!obj || !method)
        return UBUS_STATUS_INVALID_ARGUMENT;
    Msg m;
    if (json && !blobmsg_add_json_from_string(&m.b, json))
        return UBUS_STATUS_PARSE_ERROR;
    const ubus_method* found = findMethod(obj, method);
    if (!found || !found->handler)
        return UBUS_STATUS_METHOD_NOT_FOUND;
    // A context with no connection: replies are caught, anything sent fails.
    ubus_context ctx{};
    Internal in;
    std::string captured;
    in.ctx = &ctx;
    // Makes checkThread accept the bus calls the handler makes on this thread.
    in.thread = std::this_thread::get_id();
    in.capture = &captured;
    ctx.internal = &in;
    ctx.sock.fd = -1;
    // Sequence number 1, because ubus_send_reply would skip a request numbered 0.
    ubus_request_data req{obj->id, 0, 1, false};
    int rc = found->handler(&ctx, obj, &req, method, m.b.head);
    // The caller frees the text. It is empty when the handler sent nothing, and null when memory
    // ran out.
    if (reply) {
        *reply = static_cast<char*>(std::malloc(captured.size() + 1));
        if (*reply)
            std::memcpy(*reply, captured.c_str(), captured.size() + 1);
    }
    // The same mapping as in handleInvoke: a handler's -1 becomes UBUS_STATUS_UNKNOWN_ERROR.
    return rc < 0 || rc >= __UBUS_STATUS_LAST ? UBUS_STATUS_UNKNOWN_ERROR : rc;
}
