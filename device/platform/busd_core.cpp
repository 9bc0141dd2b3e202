/*
 * Runs the broker as one epoll loop over non-blocking sockets. Bytes read from a client become
 * frames, handle() dispatches them by type, and every answer goes through send(), which queues it
 * and writes what the socket takes. Clients, objects, subscriptions and open calls live in maps
 * keyed by id, and those maps refer to each other by id rather than by pointer. A failing client
 * is only marked by doom() and is removed by dropDoomed() after the current event, so handlers can
 * keep references to map entries. listen() must succeed before run() does anything, and only
 * stop() is meant to be called while run() is active.
 */
#include "device/platform/busd_core.h"

#include <fcntl.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <deque>
#include <map>
#include <random>
#include <set>
#include <vector>

#include "device/platform/bus_wire.h"
#include "device/platform/clock.h"
#include "device/platform/log.h"
#include "device/platform/ubus.h"

namespace device {
using namespace bus;

namespace {

// What one client may hold of the broker, so that its memory stays bounded
// whatever a client does: output it has not read yet (past this it is
// dropped: a client that stops reading must never hold the others), its
// objects and their signatures, calls it waits on, event patterns. A
// partial frame is bounded by the frame size (FrameReader).
constexpr size_t kMaxQueuedBytes = 4 * kMaxFrame;
// Counts named objects and subscribers alike, since both are entries of the same map.
constexpr size_t kMaxObjects = 256;
constexpr size_t kMaxSignatureBytes = kMaxFrame;
// Counts calls by the caller and not by the object's owner, so a slow owner uses up its callers'
// allowance and not its own.
constexpr size_t kMaxPendingCalls = 1024;
constexpr size_t kMaxPatterns = 256;
constexpr size_t kMaxClients = 512;

// Everything the broker keeps for one connection. The three counters at the end mirror entries in
// the objects and pending maps, so code that adds or removes such an entry must adjust them too.
struct Client {
    int fd = -1;
    FrameReader reader;
    // Filled once in accept() by the kernel, not from anything the client sends; used for log
    // lines.
    ucred cred{};
    std::vector<std::string> patterns;
    std::deque<std::vector<uint8_t>> out;  // frames not yet taken by the socket
    size_t outOffset = 0;                   // bytes of out.front() already sent
    // Unsent bytes over the whole queue, with the sent part of the front frame already taken off.
    // It is compared with kMaxQueuedBytes.
    size_t outBytes = 0;
    // Whether EPOLLOUT is currently requested for the socket, which saves an epoll_ctl call when
    // nothing changes.
    bool writeWatched = false;
    bool doomed = false;  // dropped once the frame at hand is handled
    size_t objects = 0;
    size_t signatureBytes = 0;
    size_t pendingCalls = 0;
};

// Something registered by a client: a callable object with a path, or a subscriber without one,
// which only receives notifications.
struct Object {
    std::string path;  // empty for a subscriber
    std::string type;
    uint32_t owner = 0;
    std::vector<uint8_t> signature;  // the "signature" attribute as sent
};

// A call forwarded to an object's owner and not yet finished. It holds what is needed to send
// replies back under the caller's own sequence number.
struct Pending {
    uint32_t caller = 0;
    uint32_t callerSeq = 0;
    // Kept here so that reply() can refuse an answer from any client but the one that was asked.
    uint32_t owner = 0;
    uint32_t objid = 0;
};

// Reply payloads are small tables built here.
struct Msg {
    blob_buf b{};
    Msg() { blob_buf_init(&b, 0); }
    ~Msg() { blob_buf_free(&b); }
};

// Turns a missing attribute into an empty string, so callers cannot tell absent from empty.
// addObject() and lookup() rely on this: no path means a subscriber, or every object.
std::string text(const blob_attr* a)
{
    const char* s = a ? blobmsg_get_string(a) : nullptr;
    return s ? s : "";
}

// The path may be bound: nothing is there, or a socket no broker answers
// on any more (left by one that died). Anything else is refused with a
// line: a file is not ours to delete, and a running broker keeps its
// clients.
bool mayTakePath(const std::string& path, const sockaddr_un& addr)
{
    struct stat st{};
    // lstat does not follow symbolic links, so a link at the path is judged as a link and refused
    // below, even if it points to a socket.
    if (lstat(path.c_str(), &st) != 0)
        return errno == ENOENT;
    if (!S_ISSOCK(st.st_mode)) {
        std::fprintf(stderr, "minibusd: %s exists and is not a socket\n", path.c_str());
        return false;
    }
    // Connecting is the test for a live broker, because a socket file stays on disk after its
    // process has died.
    int probe = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (probe < 0)
        return false;
    int rc = connect(probe, reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
    // Saved before close(), which may overwrite errno.
    int err = errno;
    close(probe);
    // EAGAIN means the listener's queue is full, so somebody is still listening there.
    if (rc == 0 || err == EAGAIN) {
        std::fprintf(stderr, "minibusd: a broker is already running on %s\n", path.c_str());
        return false;
    }
    // Only a refused connection shows that nobody listens. Any other error, such as missing
    // permission, proves nothing, so the file stays.
    if (err != ECONNREFUSED) {
        std::fprintf(stderr, "minibusd: cannot tell whether %s is in use: %s\n", path.c_str(), std::strerror(err));
        return false;
    }
    // ENOENT is fine here: the old socket vanished in the meantime, and the path is free either
    // way.
    if (unlink(path.c_str()) != 0 && errno != ENOENT) {
        std::fprintf(stderr, "minibusd: cannot remove the old socket %s: %s\n", path.c_str(), std::strerror(errno));
        return false;
    }
    return true;
}

}  // namespace

// All broker state. It has no lock, because only the thread in run() touches it while serving; the
// atomic stop flag is the exception.
struct BusBroker::State {
    std::string path;
    // Device and inode of the socket file made by listen(), so that the destructor can recognise
    // its own file.
    dev_t socketDev = 0;
    ino_t socketIno = 0;
    int listenFd = -1;
    int epfd = -1;
    int wake = -1;
    std::map<uint32_t, Client> clients;
    std::vector<uint32_t> doomed;
    std::map<uint32_t, Object> objects;
    // Holds named objects only; subscribers have no path and never appear here.
    std::map<std::string, uint32_t> byPath;
    std::map<uint32_t, std::set<uint32_t>> subscribers;  // target -> subscriber objects
    // The broker numbers forwarded calls itself, since two callers may well use the same number.
    std::map<uint32_t, Pending> pending;                // broker seq -> call
    uint32_t nextSeq = 1;
    uint32_t nextId;
    std::atomic<bool> stopping{false};

    // Setting the lowest bit keeps the seed from being 0. The random start makes ids differ
    // between runs, so an id remembered from an earlier broker is unlikely to name something here.
    State() : nextId(std::random_device{}() | 1) {}

    // Clients and objects draw from one id space. Zero must stay free: it is the listening
    // socket's epoll key and stands for "no object" in requests.
    uint32_t newId()
    {
        // Ids are never 0 and never reused while in use.
        do {
            // Unsigned arithmetic wraps at 32 bits. With this multiplier and increment the
            // sequence visits every 32-bit value before repeating, so the loop ends as long as an
            // id is free.
            nextId = nextId * 1103515245u + 12345u;
        } while (nextId == 0 || clients.count(nextId) || objects.count(nextId));
        return nextId;
    }

    // Marks a client to go once the frame at hand is handled: dropping it
    // at once would pull its objects from under the loops that use them.
    // `why` is logged; null for a client that simply hung up.
    void doom(uint32_t id, const char* why)
    {
        auto it = clients.find(id);
        // The flag keeps an id from being listed twice when several sends to the same client fail
        // during one event.
        if (it == clients.end() || it->second.doomed)
            return;
        it->second.doomed = true;
        doomed.push_back(id);
        if (why)
            __android_log_print(DEVICE_LOG_WARNING, "minibusd", "%s: client %08x (pid %d) dropped: %s\n", "minibusd",
                                id, it->second.cred.pid, why);
    }

    // EPOLLOUT is requested only while output is queued. A socket with room reports it constantly,
    // so leaving it on would make the loop spin.
    void watchWrites(uint32_t id, Client& c, bool on)
    {
        if (c.writeWatched == on)
            return;
        epoll_event ev{};
        ev.events = EPOLLIN | (on ? EPOLLOUT : 0u);
        ev.data.u64 = id;
        epoll_ctl(epfd, EPOLL_CTL_MOD, c.fd, &ev);
        c.writeWatched = on;
    }

    // Sends what the socket takes now, without ever waiting; false when the
    // connection failed.
    bool flush(Client& c)
    {
        while (!c.out.empty()) {
            const std::vector<uint8_t>& front = c.out.front();
            // MSG_NOSIGNAL turns a closed peer into an EPIPE error; without it SIGPIPE could end
            // the whole broker.
            ssize_t n = ::send(c.fd, front.data() + c.outOffset, front.size() - c.outOffset,
                               MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n < 0 && errno == EINTR)
                continue;
            // The socket is full, which is no failure. The rest stays queued until writable() is
            // called.
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
                return true;
            if (n <= 0)
                return false;
            // After a partial send the next one resumes inside the frame: if 60 bytes of a
            // 100-byte frame were taken, outOffset is 60 and 40 bytes remain counted in outBytes.
            c.outOffset += static_cast<size_t>(n);
            c.outBytes -= static_cast<size_t>(n);
            if (c.outOffset == front.size()) {
                c.out.pop_front();
                c.outOffset = 0;
            }
        }
        return true;
    }

    // Queues one frame and tries to send at once. Unknown or doomed clients are skipped silently,
    // so callers need not check whether the receiver still exists. It may doom the client but
    // never erases it, which keeps iterators in the callers valid.
    void send(uint32_t clientId, uint8_t type, uint32_t seq, uint32_t peer, const blob_buf* attrs)
    {
        auto it = clients.find(clientId);
        if (it == clients.end() || it->second.doomed)
            return;
        Client& c = it->second;
        std::vector<uint8_t> frame = encodeFrame(type, seq, peer, attrs);
        // The size must be read before the frame is moved into the queue.
        c.outBytes += frame.size();
        c.out.push_back(std::move(frame));
        // Flushing goes through the queue, so a new frame never overtakes older ones.
        if (!flush(c)) {
            doom(clientId, "connection failed");
            return;
        }
        // Checked after the flush, so only what the socket would not take counts against the
        // limit.
        if (c.outBytes > kMaxQueuedBytes) {
            doom(clientId, "it stopped reading");
            return;
        }
        watchWrites(clientId, c, !c.out.empty());
    }

    // Called when the socket has room again; continues the queue and stops watching once it is
    // empty.
    void writable(uint32_t id)
    {
        auto it = clients.find(id);
        if (it == clients.end() || it->second.doomed)
            return;
        if (!flush(it->second)) {
            doom(id, "connection failed");
            return;
        }
        watchWrites(id, it->second, !it->second.out.empty());
    }

    // The one place that erases a pending call, so that the caller's counter follows. The caller
    // may already be gone. The iterator is invalid afterwards, which is why loops pass p++.
    void forgetPending(std::map<uint32_t, Pending>::iterator it)
    {
        auto caller = clients.find(it->second.caller);
        if (caller != clients.end() && caller->second.pendingCalls)
            --caller->second.pendingCalls;
        pending.erase(it);
    }

    // Ends a request with its result code. A sequence number of 0 means the sender wants no
    // answer, so handlers can call this without checking.
    void status(uint32_t clientId, uint32_t seq, uint32_t peer, int code)
    {
        if (seq == 0)
            return;
        Msg m;
        blobmsg_add_u32(&m.b, "status", static_cast<uint32_t>(code));
        send(clientId, kStatus, seq, peer, &m.b);
    }

    // Sends an event to every client with a matching pattern. The attributes in `data` are copied
    // into a nested "data" table beside the event's name.
    void emitEvent(const std::string& name, const blob_buf* data)
    {
        Msg m;
        blobmsg_add_string(&m.b, "id", name.c_str());
        void* t = blobmsg_open_table(&m.b, "data");
        blob_attr* pos;
        size_t rem;
        __blob_for_each_attr(pos, blob_data(data->head), blob_len(data->head), rem) blobmsg_add_blob(&m.b, pos);
        blobmsg_close_table(&m.b, t);
        std::vector<uint32_t> targets;
        for (auto& [id, c] : clients) {
            for (auto& p : c.patterns) {
                if (eventMatches(p, name)) {
                    targets.push_back(id);
                    // One match is enough: a client with overlapping patterns still gets the event
                    // once.
                    break;
                }
            }
        }
        for (uint32_t id : targets)
            send(id, kEvent, 0, 0, &m.b);
    }

    // Announces an object's arrival or departure as an ordinary event; a client registered for
    // "ubus.object.*" receives both kinds.
    void objectEvent(const char* name, uint32_t objid, const std::string& path)
    {
        Msg m;
        blobmsg_add_u32(&m.b, "id", objid);
        blobmsg_add_string(&m.b, "path", path.c_str());
        emitEvent(name, &m.b);
    }

    // Answers with one data frame per matching object and then one status frame, which tells the
    // client that the list is complete.
    void lookup(uint32_t client, const Frame& f, const Fields& in)
    {
        std::string want = text(in.objpath);
        bool found = false;
        for (auto& [id, o] : objects) {
            // Subscribers have no path and stay hidden. The wanted path may end in "*" to match by
            // prefix.
            if (o.path.empty() || (!want.empty() && !eventMatches(want, o.path)))
                continue;
            found = true;
            Msg m;
            blobmsg_add_string(&m.b, "objpath", o.path.c_str());
            blobmsg_add_u32(&m.b, "objid", id);
            blobmsg_add_string(&m.b, "objtype", o.type.c_str());
            if (!o.signature.empty())
                blobmsg_add_blob(&m.b, reinterpret_cast<const blob_attr*>(o.signature.data()));
            send(client, kData, f.seq, 0, &m.b);
        }
        // Finding nothing is an error only when a path was asked for; listing an empty bus
        // succeeds.
        status(client, f.seq, 0, found || want.empty() ? UBUS_STATUS_OK : UBUS_STATUS_NOT_FOUND);
    }

    // Registers an object or a subscriber. All checks come before any change, so a refused request
    // leaves no trace in the maps or counters.
    void addObject(uint32_t client, const Frame& f, const Fields& in)
    {
        std::string path = text(in.objpath);
        if (!path.empty() && byPath.count(path)) {
            status(client, f.seq, 0, UBUS_STATUS_INVALID_ARGUMENT);
            return;
        }
        Client& owner = clients[client];
        // The padded length is both counted and stored, so removeObject() can later subtract
        // exactly signature.size(). An attribute of 21 bytes, for example, takes 24.
        size_t signature = in.signature ? blob_pad_len(in.signature) : 0;
        if (owner.objects >= kMaxObjects || owner.signatureBytes + signature > kMaxSignatureBytes) {
            status(client, f.seq, 0, UBUS_STATUS_NO_MEMORY);
            return;
        }
        uint32_t id = newId();
        Object o;
        o.path = path;
        o.type = text(in.objtype);
        o.owner = client;
        if (in.signature)
            o.signature.assign(reinterpret_cast<const uint8_t*>(in.signature),
                               reinterpret_cast<const uint8_t*>(in.signature) + signature);
        ++owner.objects;
        owner.signatureBytes += signature;
        objects[id] = std::move(o);
        if (!path.empty()) {
            byPath[path] = id;
            const ucred& cred = clients[client].cred;
            // Who put an object on the bus is on record: methods of system
            // objects change settings.
            __android_log_print(DEVICE_LOG_INFO, "minibusd", "object '%s' id %08x added by pid %d uid %d gid %d\n",
                                path.c_str(), id, cred.pid, cred.uid, cred.gid);
        }
        Msg m;
        blobmsg_add_u32(&m.b, "objid", id);
        // The new id goes out before the status that ends the request, and the event comes last,
        // so the owner learns its id before hearing the announcement.
        send(client, kData, f.seq, 0, &m.b);
        status(client, f.seq, 0, UBUS_STATUS_OK);
        if (!path.empty())
            objectEvent("ubus.object.add", id, path);
    }

    // Removes every reference to the object: path, subscriptions in both directions, and open
    // calls. It works with or without a living owner, because drop() erases the client first.
    void removeObject(uint32_t id)
    {
        auto it = objects.find(id);
        if (it == objects.end())
            return;
        // Copied because the entry is erased before the path is needed for byPath and the event.
        std::string path = it->second.path;
        auto owner = clients.find(it->second.owner);
        if (owner != clients.end()) {
            --owner->second.objects;
            owner->second.signatureBytes -= it->second.signature.size();
        }
        objects.erase(it);
        if (!path.empty())
            byPath.erase(path);
        subscribers.erase(id);
        for (auto& [target, subs] : subscribers)
            subs.erase(id);
        // Calls waiting on the object fail now rather than at their time-out.
        for (auto p = pending.begin(); p != pending.end();) {
            if (p->second.objid == id) {
                status(p->second.caller, p->second.callerSeq, id, UBUS_STATUS_CONNECTION_FAILED);
                forgetPending(p++);
            } else {
                ++p;
            }
        }
        if (!path.empty())
            objectEvent("ubus.object.remove", id, path);
    }

    // Forwards a call to the object's owner. The caller's id travels as the peer, and replies find
    // their way back through the pending map.
    void invoke(uint32_t client, const Frame& f, const Fields& in)
    {
        uint32_t objid = in.objid ? blobmsg_get_u32(in.objid) : 0;
        auto it = objects.find(objid);
        // Subscribers cannot be called directly. A missing "objid" reads as 0, which is never in
        // use, and so ends as not found.
        if (it == objects.end() || it->second.path.empty() || !in.method) {
            status(client, f.seq, objid, in.method ? UBUS_STATUS_NOT_FOUND : UBUS_STATUS_INVALID_ARGUMENT);
            return;
        }
        uint32_t seq = 0;
        if (f.seq) {
            Client& caller = clients[client];
            if (caller.pendingCalls >= kMaxPendingCalls) {
                status(client, f.seq, objid, UBUS_STATUS_NO_MEMORY);
                return;
            }
            // The owner sees this number instead of the caller's. If a caller's request 7 goes out
            // as 42, the owner answers 42 and reply() turns it back into 7. Zero is skipped on
            // wrap-around because it means no reply.
            seq = nextSeq++;
            if (nextSeq == 0)
                nextSeq = 1;
            pending[seq] = {client, f.seq, it->second.owner, objid};
            ++caller.pendingCalls;
        }
        Msg m;
        blobmsg_add_u32(&m.b, "objid", objid);
        blobmsg_add_string(&m.b, "method", text(in.method).c_str());
        if (in.data)
            blobmsg_add_blob(&m.b, in.data);
        // Does nothing if the owner is already doomed; the call then fails when drop() removes the
        // owner's objects.
        send(it->second.owner, kInvoke, seq, client, &m.b);
    }

    // Passes an owner's data or status frame on to the caller. Late answers, whose call is already
    // forgotten, are dropped silently.
    void reply(uint32_t client, const Frame& f)
    {
        auto it = pending.find(f.seq);
        if (it == pending.end() || it->second.owner != client)
            return;
        // Copied because forgetPending() erases the entry before the frame is sent.
        Pending p = it->second;
        blob_buf copy{};
        blob_buf_init(&copy, 0);
        blob_attr* pos;
        size_t rem;
        __blob_for_each_attr(pos, f.data(), f.size(), rem) blobmsg_add_blob(&copy, pos);
        // Data frames leave the call open, so an answer may consist of several; the status frame
        // closes it.
        if (f.type == kStatus)
            forgetPending(it);
        send(p.caller, f.type, p.callerSeq, p.objid, &copy);
        blob_buf_free(&copy);
    }

    // Adds or removes a subscription. The target may belong to anyone, but the subscriber must be
    // the sender's own. The target set ignores duplicates, and removing an absent entry still
    // succeeds.
    void subscribe(uint32_t client, const Frame& f, const Fields& in, bool add)
    {
        uint32_t target = in.objid ? blobmsg_get_u32(in.objid) : 0;
        uint32_t sub = in.subscriber ? blobmsg_get_u32(in.subscriber) : 0;
        auto s = objects.find(sub);
        if (!objects.count(target) || s == objects.end() || s->second.owner != client) {
            status(client, f.seq, target, UBUS_STATUS_NOT_FOUND);
            return;
        }
        if (add)
            subscribers[target].insert(sub);
        else
            subscribers[target].erase(sub);
        status(client, f.seq, target, UBUS_STATUS_OK);
    }

    // Passes a notification from an object's owner to its subscribers. Each receives it as a call
    // on its own subscriber id with sequence number 0, so no pending entry is made and no answer
    // is expected.
    void notify(uint32_t client, const Frame& f, const Fields& in)
    {
        uint32_t objid = in.objid ? blobmsg_get_u32(in.objid) : 0;
        auto it = objects.find(objid);
        if (it == objects.end() || it->second.owner != client || !in.method) {
            status(client, f.seq, objid, UBUS_STATUS_NOT_FOUND);
            return;
        }
        for (uint32_t sub : subscribers[objid]) {
            auto s = objects.find(sub);
            if (s == objects.end())
                continue;
            Msg m;
            blobmsg_add_u32(&m.b, "objid", sub);
            blobmsg_add_string(&m.b, "method", text(in.method).c_str());
            if (in.data)
                blobmsg_add_blob(&m.b, in.data);
            send(s->second.owner, kInvoke, 0, client, &m.b);
        }
        status(client, f.seq, objid, UBUS_STATUS_OK);
    }

    // Unpacks the sender's "data" table into a buffer of its own, since emitEvent() wraps the
    // attributes in a new table. Without data the event carries an empty one.
    void sendEvent(uint32_t client, const Frame& f, const Fields& in)
    {
        if (!in.id) {
            status(client, f.seq, 0, UBUS_STATUS_INVALID_ARGUMENT);
            return;
        }
        blob_buf data{};
        blob_buf_init(&data, 0);
        if (in.data) {
            blob_attr* pos;
            size_t rem;
            blobmsg_for_each_attr(pos, in.data, rem) blobmsg_add_blob(&data, pos);
        }
        emitEvent(text(in.id), &data);
        blob_buf_free(&data);
        status(client, f.seq, 0, UBUS_STATUS_OK);
    }

    // Dispatches one frame. The client exists and is not doomed at this point, as readClient()
    // checks before each call, so clients[client] in the handlers does not create an entry.
    void handle(uint32_t client, const Frame& f)
    {
        Fields in = parseFields(f);
        switch (f.type) {
        case kLookup:
            lookup(client, f, in);
            break;
        case kAddObject:
            addObject(client, f, in);
            break;
        case kRemoveObject: {
            uint32_t id = in.objid ? blobmsg_get_u32(in.objid) : 0;
            auto it = objects.find(id);
            // Someone else's object gets the same answer as one that does not exist.
            if (it == objects.end() || it->second.owner != client) {
                status(client, f.seq, id, UBUS_STATUS_NOT_FOUND);
                break;
            }
            removeObject(id);
            status(client, f.seq, id, UBUS_STATUS_OK);
            break;
        }
        case kInvoke:
            invoke(client, f, in);
            break;
        case kData:
        case kStatus:
            reply(client, f);
            break;
        case kSubscribe:
        case kUnsubscribe:
            subscribe(client, f, in, f.type == kSubscribe);
            break;
        case kNotify:
            notify(client, f, in);
            break;
        case kRegisterEvent:
            // A missing pattern and a full list give the same answer. Patterns stay until the
            // client goes.
            if (in.pattern && clients[client].patterns.size() < kMaxPatterns) {
                clients[client].patterns.push_back(text(in.pattern));
                status(client, f.seq, 0, UBUS_STATUS_OK);
            } else {
                status(client, f.seq, 0, UBUS_STATUS_INVALID_ARGUMENT);
            }
            break;
        case kSendEvent:
            sendEvent(client, f, in);
            break;
        // Also reached by types that only the broker sends, such as kHello and kEvent.
        default:
            status(client, f.seq, 0, UBUS_STATUS_INVALID_COMMAND);
        }
    }

    // Removes a client and all it owns. Its own calls go first, while its entry still exists. Its
    // objects go after the entry is erased, so their removal events are no longer sent to it.
    void drop(uint32_t id)
    {
        auto it = clients.find(id);
        if (it == clients.end())
            return;
        epoll_ctl(epfd, EPOLL_CTL_DEL, it->second.fd, nullptr);
        close(it->second.fd);
        for (auto p = pending.begin(); p != pending.end();) {
            if (p->second.caller == id)
                forgetPending(p++);
            else
                ++p;
        }
        clients.erase(it);
        // Collected first, because removeObject() erases from the map being walked.
        std::vector<uint32_t> owned;
        for (auto& [objid, o] : objects) {
            if (o.owner == id)
                owned.push_back(objid);
        }
        for (uint32_t objid : owned)
            removeObject(objid);
    }

    void dropDoomed()
    {
        // Dropping a client sends events and failure replies, which may doom further clients; the
        // loop runs until none are left.
        while (!doomed.empty()) {
            uint32_t id = doomed.back();
            doomed.pop_back();
            drop(id);
        }
    }

    // Takes one connection per event. Others still waiting make epoll report the listening socket
    // again.
    void accept()
    {
        int fd = accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0)
            return;
        if (clients.size() >= kMaxClients) {
            close(fd);
            return;
        }
        uint32_t id = newId();
        Client c;
        c.fd = fd;
        socklen_t len = sizeof c.cred;
        getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &c.cred, &len);
        clients[id] = std::move(c);
        epoll_event ev{};
        ev.events = EPOLLIN;
        ev.data.u64 = id;
        epoll_ctl(epfd, EPOLL_CTL_ADD, fd, &ev);
        // The greeting tells the client its own id.
        send(id, kHello, 0, id, nullptr);
    }

    // Reads once, then handles every whole frame that has arrived. Frames received before a
    // hang-up are therefore still carried out before the client is doomed.
    void readClient(uint32_t id)
    {
        auto it = clients.find(id);
        if (it == clients.end())
            return;
        if (it->second.doomed)
            return;
        bool alive = it->second.reader.readFrom(it->second.fd);
        for (;;) {
            // Looked up again for each frame, since handling the previous one may have doomed this
            // client.
            it = clients.find(id);
            if (it == clients.end() || it->second.doomed)
                return;
            auto frame = it->second.reader.next();
            if (!frame)
                break;
            handle(id, *frame);
        }
        it = clients.find(id);
        if (it != clients.end() && (!alive || it->second.reader.broken()))
            doom(id, alive ? "it broke the protocol" : nullptr);
    }
};

BusBroker::BusBroker(std::string socketPath) : m_state(std::make_unique<State>())
{
    m_state->path = std::move(socketPath);
}

BusBroker::~BusBroker()
{
    // Collected first, because drop() erases from the map. The epoll descriptor is closed only
    // afterwards, as drop() still uses it.
    std::vector<uint32_t> ids;
    for (auto& [id, c] : m_state->clients)
        ids.push_back(id);
    for (uint32_t id : ids)
        m_state->drop(id);
    if (m_state->listenFd >= 0) {
        close(m_state->listenFd);
        // Only the socket this broker made: another may have its path now.
        struct stat st{};
        if (lstat(m_state->path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode) && st.st_dev == m_state->socketDev &&
            st.st_ino == m_state->socketIno)
            unlink(m_state->path.c_str());
    }
    if (m_state->epfd >= 0)
        close(m_state->epfd);
    if (m_state->wake >= 0)
        close(m_state->wake);
}

bool BusBroker::listen()
{
    State& s = *m_state;
    sockaddr_un addr{};
    // One byte must remain for the terminating zero: where sun_path holds 108 bytes, a path may
    // have at most 107.
    if (s.path.empty() || s.path.size() >= sizeof addr.sun_path) {
        std::fprintf(stderr, "minibusd: socket path too long: %s\n", s.path.c_str());
        return false;
    }
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, s.path.c_str(), s.path.size() + 1);
    if (!mayTakePath(s.path, addr))
        return false;
    s.listenFd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (s.listenFd < 0)
        return false;
    // Created owner-only from the start: no moment where others may connect.
    mode_t old = umask(0177);
    int rc = bind(s.listenFd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    // The mask applies to the whole process, so it is restored right after bind. With 0177 in
    // force the socket file gets 0777 & ~0177 = 0600.
    umask(old);
    struct stat made{};
    if (rc == 0 && lstat(s.path.c_str(), &made) == 0) {
        s.socketDev = made.st_dev;
        s.socketIno = made.st_ino;
    }
    if (rc != 0 || chmod(s.path.c_str(), 0600) != 0 || ::listen(s.listenFd, 64) != 0) {
        std::fprintf(stderr, "minibusd: cannot listen on %s: %s\n", s.path.c_str(), std::strerror(errno));
        close(s.listenFd);
        // Tells the destructor that there is nothing to close or unlink; epfd is still -1, so
        // run() would return at once.
        s.listenFd = -1;
        return false;
    }
    s.epfd = epoll_create1(EPOLL_CLOEXEC);
    s.wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    epoll_event ev{};
    ev.events = EPOLLIN;
    // Epoll keys: 0 is the listening socket, UINT64_MAX the wake-up descriptor, and anything else
    // a client id. Ids are 32-bit and never 0, so they cannot collide with either.
    ev.data.u64 = 0;
    epoll_ctl(s.epfd, EPOLL_CTL_ADD, s.listenFd, &ev);
    ev.data.u64 = UINT64_MAX;
    epoll_ctl(s.epfd, EPOLL_CTL_ADD, s.wake, &ev);
    return true;
}

void BusBroker::run()
{
    State& s = *m_state;
    if (s.epfd < 0)
        return;
    epoll_event events[32];
    // One wait object serves all rounds, since under virtual time it carries what the previous
    // round saw into the next.
    DescriptorWait wait;
    while (!s.stopping) {
        // Interrupted waits are retried inside epollWait(), so a negative result is a real error
        // and ends the loop.
        int n = wait.epollWait(s.epfd, events, 32);
        if (n < 0)
            break;
        for (int i = 0; i < n && !s.stopping; ++i) {
            // An event may name a client dropped earlier in the same batch. Since the key is an id
            // and not a pointer, the lookup simply finds nothing.
            uint64_t key = events[i].data.u64;
            if (key == 0) {
                s.accept();
            } else if (key != UINT64_MAX) {
                if (events[i].events & EPOLLOUT)
                    s.writable(static_cast<uint32_t>(key));
                if (events[i].events & (EPOLLIN | EPOLLHUP | EPOLLERR))
                    s.readClient(static_cast<uint32_t>(key));
            }
            // Runs after each event, when no handler holds a reference into the maps any more.
            s.dropDoomed();
        }
    }
}

void BusBroker::stop()
{
    // Set before the write, so the loop sees the flag when it wakes. Nothing resets it, so a later
    // run() returns at once.
    m_state->stopping = true;
    if (m_state->wake >= 0) {
        uint64_t one = 1;
        (void)!write(m_state->wake, &one, sizeof one);
    }
}

BusBrokerThread::BusBrokerThread(const std::string& socketPath) : m_broker(socketPath)
{
    // Listening starts before the thread does, so clients can connect as soon as the constructor
    // returns with ok() true.
    m_ok = m_broker.listen();
    // A peer of the program under test: in virtual time its work counts.
    if (m_ok)
        m_thread = startThread([this] { m_broker.run(); });
}

BusBrokerThread::~BusBrokerThread()
{
    // The thread uses m_broker, so it must have ended before the members are destroyed. If
    // listen() failed, there is no thread to join.
    m_broker.stop();
    if (m_thread.joinable())
        m_thread.join();
}

}  // namespace device
