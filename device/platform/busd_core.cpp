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
#include <map>
#include <random>
#include <set>
#include <vector>

#include "device/platform/bus_wire.h"
#include "device/platform/log.h"
#include "device/platform/ubus.h"

namespace device {
using namespace bus;

namespace {

struct Client {
    int fd = -1;
    FrameReader reader;
    ucred cred{};
    std::vector<std::string> patterns;
};

struct Object {
    std::string path;  // empty for a subscriber
    std::string type;
    uint32_t owner = 0;
    std::vector<uint8_t> signature;  // the "signature" attribute as sent
};

struct Pending {
    uint32_t caller = 0;
    uint32_t callerSeq = 0;
    uint32_t owner = 0;
    uint32_t objid = 0;
};

// Reply payloads are small tables built here.
struct Msg {
    blob_buf b{};
    Msg() { blob_buf_init(&b, 0); }
    ~Msg() { blob_buf_free(&b); }
};

std::string text(const blob_attr* a)
{
    const char* s = a ? blobmsg_get_string(a) : nullptr;
    return s ? s : "";
}

}  // namespace

struct BusBroker::State {
    std::string path;
    int listenFd = -1;
    int epfd = -1;
    int wake = -1;
    std::map<uint32_t, Client> clients;
    std::map<uint32_t, Object> objects;
    std::map<std::string, uint32_t> byPath;
    std::map<uint32_t, std::set<uint32_t>> subscribers;  // target -> subscriber objects
    std::map<uint32_t, Pending> pending;                // broker seq -> call
    uint32_t nextSeq = 1;
    uint32_t nextId;
    std::atomic<bool> stopping{false};

    State() : nextId(std::random_device{}() | 1) {}

    uint32_t newId()
    {
        // Ids are never 0 and never reused while in use.
        do {
            nextId = nextId * 1103515245u + 12345u;
        } while (nextId == 0 || clients.count(nextId) || objects.count(nextId));
        return nextId;
    }

    void send(uint32_t clientId, uint8_t type, uint32_t seq, uint32_t peer, const blob_buf* attrs)
    {
        auto it = clients.find(clientId);
        if (it == clients.end())
            return;
        if (!sendAll(it->second.fd, encodeFrame(type, seq, peer, attrs)))
            it->second.reader = FrameReader{}, shutdown(it->second.fd, SHUT_RDWR);
    }

    void status(uint32_t clientId, uint32_t seq, uint32_t peer, int code)
    {
        if (seq == 0)
            return;
        Msg m;
        blobmsg_add_u32(&m.b, "status", static_cast<uint32_t>(code));
        send(clientId, kStatus, seq, peer, &m.b);
    }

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
                    break;
                }
            }
        }
        for (uint32_t id : targets)
            send(id, kEvent, 0, 0, &m.b);
    }

    void objectEvent(const char* name, uint32_t objid, const std::string& path)
    {
        Msg m;
        blobmsg_add_u32(&m.b, "id", objid);
        blobmsg_add_string(&m.b, "path", path.c_str());
        emitEvent(name, &m.b);
    }

    void lookup(uint32_t client, const Frame& f, const Fields& in)
    {
        std::string want = text(in.objpath);
        bool found = false;
        for (auto& [id, o] : objects) {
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
        status(client, f.seq, 0, found || want.empty() ? UBUS_STATUS_OK : UBUS_STATUS_NOT_FOUND);
    }

    void addObject(uint32_t client, const Frame& f, const Fields& in)
    {
        std::string path = text(in.objpath);
        if (!path.empty() && byPath.count(path)) {
            status(client, f.seq, 0, UBUS_STATUS_INVALID_ARGUMENT);
            return;
        }
        uint32_t id = newId();
        Object o;
        o.path = path;
        o.type = text(in.objtype);
        o.owner = client;
        if (in.signature)
            o.signature.assign(reinterpret_cast<const uint8_t*>(in.signature),
                               reinterpret_cast<const uint8_t*>(in.signature) + blob_pad_len(in.signature));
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
        send(client, kData, f.seq, 0, &m.b);
        status(client, f.seq, 0, UBUS_STATUS_OK);
        if (!path.empty())
            objectEvent("ubus.object.add", id, path);
    }

    void removeObject(uint32_t id)
    {
        auto it = objects.find(id);
        if (it == objects.end())
            return;
        std::string path = it->second.path;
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
                p = pending.erase(p);
            } else {
                ++p;
            }
        }
        if (!path.empty())
            objectEvent("ubus.object.remove", id, path);
    }

    void invoke(uint32_t client, const Frame& f, const Fields& in)
    {
        uint32_t objid = in.objid ? blobmsg_get_u32(in.objid) : 0;
        auto it = objects.find(objid);
        if (it == objects.end() || it->second.path.empty() || !in.method) {
            status(client, f.seq, objid, in.method ? UBUS_STATUS_NOT_FOUND : UBUS_STATUS_INVALID_ARGUMENT);
            return;
        }
        uint32_t seq = 0;
        if (f.seq) {
            seq = nextSeq++;
            if (nextSeq == 0)
                nextSeq = 1;
            pending[seq] = {client, f.seq, it->second.owner, objid};
        }
        Msg m;
        blobmsg_add_u32(&m.b, "objid", objid);
        blobmsg_add_string(&m.b, "method", text(in.method).c_str());
        if (in.data)
            blobmsg_add_blob(&m.b, in.data);
        send(it->second.owner, kInvoke, seq, client, &m.b);
    }

    void reply(uint32_t client, const Frame& f)
    {
        auto it = pending.find(f.seq);
        if (it == pending.end() || it->second.owner != client)
            return;
        Pending p = it->second;
        blob_buf copy{};
        blob_buf_init(&copy, 0);
        blob_attr* pos;
        size_t rem;
        __blob_for_each_attr(pos, f.data(), f.size(), rem) blobmsg_add_blob(&copy, pos);
        send(p.caller, f.type, p.callerSeq, p.objid, &copy);
        blob_buf_free(&copy);
        if (f.type == kStatus)
            pending.erase(it);
    }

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
            if (in.pattern && clients[client].patterns.size() < 256) {
                clients[client].patterns.push_back(text(in.pattern));
                status(client, f.seq, 0, UBUS_STATUS_OK);
            } else {
                status(client, f.seq, 0, UBUS_STATUS_INVALID_ARGUMENT);
            }
            break;
        case kSendEvent:
            sendEvent(client, f, in);
            break;
        default:
            status(client, f.seq, 0, UBUS_STATUS_INVALID_COMMAND);
        }
    }

    void drop(uint32_t id)
    {
        auto it = clients.find(id);
        if (it == clients.end())
            return;
        epoll_ctl(epfd, EPOLL_CTL_DEL, it->second.fd, nullptr);
        close(it->second.fd);
        clients.erase(it);
        for (auto p = pending.begin(); p != pending.end();) {
            if (p->second.caller == id)
                p = pending.erase(p);
            else
                ++p;
        }
        std::vector<uint32_t> owned;
        for (auto& [objid, o] : objects) {
            if (o.owner == id)
                owned.push_back(objid);
        }
        for (uint32_t objid : owned)
            removeObject(objid);
    }

    void accept()
    {
        int fd = accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0)
            return;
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
        send(id, kHello, 0, id, nullptr);
    }

    void readClient(uint32_t id)
    {
        auto it = clients.find(id);
        if (it == clients.end())
            return;
        bool alive = it->second.reader.readFrom(it->second.fd);
        for (;;) {
            it = clients.find(id);
            if (it == clients.end())
                return;
            auto frame = it->second.reader.next();
            if (!frame)
                break;
            handle(id, *frame);
        }
        it = clients.find(id);
        if (it != clients.end() && (!alive || it->second.reader.broken()))
            drop(id);
    }
};

BusBroker::BusBroker(std::string socketPath) : m_state(std::make_unique<State>())
{
    m_state->path = std::move(socketPath);
}

BusBroker::~BusBroker()
{
    std::vector<uint32_t> ids;
    for (auto& [id, c] : m_state->clients)
        ids.push_back(id);
    for (uint32_t id : ids)
        m_state->drop(id);
    if (m_state->listenFd >= 0) {
        close(m_state->listenFd);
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
    if (s.path.empty() || s.path.size() >= sizeof addr.sun_path) {
        std::fprintf(stderr, "minibusd: socket path too long: %s\n", s.path.c_str());
        return false;
    }
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, s.path.c_str(), s.path.size() + 1);
    s.listenFd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (s.listenFd < 0)
        return false;
    unlink(s.path.c_str());
    // Created owner-only from the start: no moment where others may connect.
    mode_t old = umask(0177);
    int rc = bind(s.listenFd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    umask(old);
    if (rc != 0 || chmod(s.path.c_str(), 0600) != 0 || ::listen(s.listenFd, 64) != 0) {
        std::fprintf(stderr, "minibusd: cannot listen on %s: %s\n", s.path.c_str(), std::strerror(errno));
        close(s.listenFd);
        s.listenFd = -1;
        return false;
    }
    s.epfd = epoll_create1(EPOLL_CLOEXEC);
    s.wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    epoll_event ev{};
    ev.events = EPOLLIN;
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
    while (!s.stopping) {
        int n = epoll_wait(s.epfd, events, 32, -1);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        for (int i = 0; i < n && !s.stopping; ++i) {
            uint64_t key = events[i].data.u64;
            if (key == 0)
                s.accept();
            else if (key != UINT64_MAX)
                s.readClient(static_cast<uint32_t>(key));
        }
    }
}

void BusBroker::stop()
{
    m_state->stopping = true;
    if (m_state->wake >= 0) {
        uint64_t one = 1;
        (void)!write(m_state->wake, &one, sizeof one);
    }
}

BusBrokerThread::BusBrokerThread(const std::string& socketPath) : m_broker(socketPath)
{
    m_ok = m_broker.listen();
    if (m_ok)
        m_thread = std::thread([this] { m_broker.run(); });
}

BusBrokerThread::~BusBrokerThread()
{
    m_broker.stop();
    if (m_thread.joinable())
        m_thread.join();
}

}  // namespace device
