// The bus client and broker in one process: the broker on a thread, peers
// on threads of their own, the test thread running the event loop.
#include "device/platform/ubus.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <thread>

#include <gtest/gtest.h>

#include "device/platform/bus_test.h"
#include "device/platform/bus_wire.h"
#include "device/platform/busd_core.h"
#include "device/support/device_test_support.h"

namespace ubus_test {

// A peer on its own thread with its own context, serving until stopped.
class Peer {
public:
    // setup runs on the peer's own thread, and the constructor returns only after it has finished.
    // An object added in setup can therefore be looked up as soon as the Peer exists. tick, when
    // given, runs once per pass of the serving loop.
    Peer(const std::string& sock, std::function<void(ubus_context*)> setup,
         std::function<void(ubus_context*)> tick = nullptr)
    {
        m_thread = std::thread([this, sock, setup, tick] {
            ubus_context* ctx = ubus_connect(sock.c_str());
            if (!ctx) {
                // Set on a failed connect too, or the constructor would wait forever. setup has
                // not run in that case, so a later lookup of the peer's object is what fails the
                // test.
                m_ready = true;
                return;
            }
            setup(ctx);
            m_ready = true;
            while (!m_stop) {
                pollfd p{ctx->sock.fd, POLLIN, 0};
                // The 5 ms limit bounds how long a stop request goes unnoticed and sets the pace
                // of tick on a quiet connection.
                if (poll(&p, 1, 5) > 0)
                    ubus_handle_event(ctx);
                if (tick)
                    tick(ctx);
            }
            ubus_free(ctx);
        });
        while (!m_ready)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ~Peer()
    {
        // The flag goes up before the join, since the thread leaves its loop only on seeing it.
        // The thread then frees its context itself, on the thread that made and used it.
        m_stop = true;
        m_thread.join();
    }

private:
    std::atomic<bool> m_ready{false};
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

struct BusFixture : ::testing::Test {
    devtest::DeviceRoot root;
    // Built from root, and members are initialised in declaration order, so root has to stay above
    // it.
    std::string sock = root / "/var/run/ubus/ubus.sock";
    std::unique_ptr<device::BusBrokerThread> broker;
    ubus_context* ctx = nullptr;

    void SetUp() override
    {
        root.write("/var/run/ubus/.keep", "");
        broker = std::make_unique<device::BusBrokerThread>(sock);
        ASSERT_TRUE(broker->ok());
        uloop_init();
        ctx = ubus_connect(nullptr);  // the default socket under the root
        ASSERT_NE(ctx, nullptr);
        ubus_add_uloop(ctx);
    }
    void TearDown() override
    {
        // The client leaves first, while the loop and the broker still exist. The broker goes
        // last.
        ubus_free(ctx);
        uloop_done();
        broker.reset();
    }
    // Runs the loop until done() or a real-time limit.
    void runUntil(const std::function<bool()>& done, int ms = 5000)
    {
        // The timer callback is a plain function pointer and can capture nothing, so the condition
        // reaches it through this static. Each call of runUntil replaces it, which rules out
        // nesting one call in another.
        static std::function<bool()> check;
        static uloop_timeout poll{};
        check = done;
        poll.cb = [](uloop_timeout* t) {
            if (check())
                uloop_end();
            else
                uloop_timeout_set(t, 2);
        };
        // A zero delay tests the condition on the loop's first pass. From then on the callback
        // re-arms itself every 2 ms until the condition holds.
        uloop_timeout_set(&poll, 0);
        auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (!done() && std::chrono::steady_clock::now() < end)
            uloop_run();
        // If done() held from the start, the loop was never entered and the timer is still
        // pending. Left set, it would fire in a later run of the loop.
        uloop_timeout_cancel(&poll);
    }
};

// Sends the arguments back as the reply, so a test can compare what it received with what it sent
// and see that both directions of the call work.
int echoPing(ubus_context* c, ubus_object*, ubus_request_data* req, const char*, blob_attr* msg)
{
    return ubus_send_reply(c, req, msg);
}

std::atomic<int> g_slowCalls{0};
// Sends the event ahead of the reply on the same connection, which puts it in the caller's way
// while the caller is still waiting for its answer.
int slowPoke(ubus_context* c, ubus_object*, ubus_request_data* req, const char*, blob_attr* msg)
{
    // An event the caller must not see until its call has returned.
    ubus_send_event(c, "poke", nullptr);
    // Holds the reply back so that the event has time to reach the waiting caller by itself
    // instead of arriving together with the answer.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ++g_slowCalls;
    return ubus_send_reply(c, req, msg);
}

// Names only "a". The broker-less call below also passes "n" and gets it back, so the policy
// describes arguments and does not filter them.
const blobmsg_policy g_pingPolicy[] = {{"a", BLOBMSG_TYPE_STRING}};
const ubus_method g_methods[] = {UBUS_METHOD("ping", echoPing, g_pingPolicy), UBUS_METHOD_NOARG("slow", slowPoke)};
ubus_object_type g_type = UBUS_OBJECT_TYPE("test", g_methods);

// The objects share one type and one method table, so each answers both ping and slow and they
// differ in name only. Tests that hand an object to a Peer copy the result into a static, because
// the captureless callbacks on the peer's thread must reach it.
ubus_object makeObject(const char* name)
{
    return ubus_object{name, 0, nullptr, &g_type, g_methods, UBUS_ARRAY_SIZE(g_methods), false};
}

// A client speaking frames by hand: it reads only when asked to.
class RawClient {
public:
    // A failed connect is only recorded here, so a test has to ask connected() if it wants to tell
    // that failure from a later one.
    explicit RawClient(const std::string& sock)
    {
        m_fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        // Copies at most one byte less than the array holds into a zeroed structure, so the path
        // stays terminated. A longer path would be cut and name another socket.
        std::strncpy(addr.sun_path, sock.c_str(), sizeof addr.sun_path - 1);
        m_connected = connect(m_fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    }
    // The object owns its descriptor and closes it once. Clients kept in a vector are held through
    // unique_ptr, so the object itself is never copied.
    ~RawClient() { close(m_fd); }
    bool connected() const { return m_connected; }
    int fd() const { return m_fd; }
    // seq is chosen by the caller and comes back in the broker's status, which is how status()
    // finds the answer. Nothing is read here, so many requests can be sent before the first answer
    // is looked at.
    bool send(uint8_t type, uint32_t seq, blob_buf* attrs)
    {
        auto bytes = device::bus::encodeFrame(type, seq, 0, attrs);
        return device::bus::sendAll(m_fd, bytes);
    }
    // The status the broker gave request `seq`; -1 when none came in time.
    int status(uint32_t seq)
    {
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (std::chrono::steady_clock::now() < end) {
            // Frames already buffered are used up before polling, because one read can bring in
            // several and poll does not report bytes that have left the socket. Frames that do not
            // match are dropped, so statuses must be asked for in the order they arrive: after
            // status(1025), an earlier one can no longer be found.
            while (auto f = m_reader.next()) {
                if (f->type == device::bus::kStatus && f->seq == seq) {
                    auto fields = device::bus::parseFields(*f);
                    // -2 marks a status frame that lacks its status field, as distinct from -1 for
                    // no answer at all.
                    return fields.status ? static_cast<int>(blobmsg_get_u32(fields.status)) : -2;
                }
            }
            pollfd p{m_fd, POLLIN, 0};
            if (poll(&p, 1, 100) > 0 && !m_reader.readFrom(m_fd))
                return -1;
        }
        return -1;
    }
    // True when the broker hung up: everything it sent is read to the end.
    bool hungUp()
    {
        char buf[65536];
        pollfd p{m_fd, POLLIN, 0};
        // Each wait lasts up to two seconds, and silence for that long counts as still connected.
        // The bytes bypass m_reader, so status() is of no use on this client afterwards.
        while (poll(&p, 1, 2000) > 0) {
            ssize_t n = recv(m_fd, buf, sizeof buf, 0);
            // Zero is an orderly end of the stream. A negative result is an error and does not
            // count as hanging up.
            if (n <= 0)
                return n == 0;
        }
        return false;
    }

private:
    int m_fd = -1;
    bool m_connected = false;
    // Kept between calls of status(), so a frame that arrived only in part is completed by a later
    // read.
    device::bus::FrameReader m_reader;
};

// Frees the buffer when the scope ends, also when an ASSERT returns from the test early. A copy
// would free the same memory twice, so pass the buffer by address.
struct Blob {
    blob_buf b{};
    Blob() { blob_buf_init(&b, 0); }
    ~Blob() { blob_buf_free(&b); }
};

std::string g_reply;
// Appends instead of assigning, so a reply delivered twice would show up as doubled text. For the
// same reason g_reply has to be cleared before each call. The formatted text is heap memory that
// the caller must free.
void keepReply(ubus_request*, int, blob_attr* msg)
{
    char* text = blobmsg_format_json(msg, false);
    g_reply += text;
    std::free(text);
}

// A broker that answers every request with its status and an event in one
// write: the client reads both off the socket at once, and the event must
// still reach its handler from the loop though no more bytes come.
TEST(BusClientAlone, AnEventReadWithAStatusReachesItsHandler)
{
    devtest::DeviceRoot root;
    const std::string path = root / "/one.sock";
    int listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    // Listening before the client connects lets its connection wait in the queue even if the
    // thread has not yet reached accept.
    ASSERT_EQ(listen(listener, 1), 0);
    std::thread broker([listener] {
        int fd = accept(listener, nullptr, nullptr);
        if (fd < 0)
            return;
        device::bus::sendAll(fd, device::bus::encodeFrame(device::bus::kHello, 0, 7, nullptr));
        device::bus::FrameReader reader;
        pollfd p{fd, POLLIN, 0};
        bool answered = false;
        while (!answered && poll(&p, 1, 5000) > 0 && reader.readFrom(fd)) {
            while (auto f = reader.next()) {
                Blob status, event;
                blobmsg_add_u32(&status.b, "status", 0);
                blobmsg_add_string(&event.b, "id", "poke");
                void* t = blobmsg_open_table(&event.b, "data");
                blobmsg_add_string(&event.b, "from", "broker");
                blobmsg_close_table(&event.b, t);
                // The status carries the request's own number, which is what matches it to the
                // waiting call, while the event uses zero because it answers nothing.
                std::vector<uint8_t> both = device::bus::encodeFrame(device::bus::kStatus, f->seq, 0, &status.b);
                std::vector<uint8_t> tail = device::bus::encodeFrame(device::bus::kEvent, 0, 0, &event.b);
                both.insert(both.end(), tail.begin(), tail.end());
                device::bus::sendAll(fd, both);
                answered = true;
            }
        }
        // Nothing more is sent; the client hangs up at the end.
        char byte;
        // Keeps the connection open until the client closes it, so the end of the stream cannot be
        // what wakes the client's loop.
        while (recv(fd, &byte, 1, 0) > 0) {
        }
        close(fd);
    });

    uloop_init();
    ubus_context* ctx = ubus_connect(path.c_str());
    ASSERT_NE(ctx, nullptr);
    ubus_add_uloop(ctx);
    static int heard;
    heard = 0;
    ubus_event_handler poke{};
    poke.cb = [](ubus_context*, ubus_event_handler*, const char*, blob_attr*) { ++heard; };
    // This registration is the request the thread answers, so the event has been read off the
    // socket by the time the call returns, before the loop has run at all.
    ASSERT_EQ(ubus_register_event_handler(ctx, &poke, "poke"), 0);
    // Bounded in real time only so that a failure ends.
    static std::chrono::steady_clock::time_point end;
    end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    static uloop_timeout check{};
    check.cb = [](uloop_timeout* t) {
        if (heard || std::chrono::steady_clock::now() >= end)
            uloop_end();
        else
            uloop_timeout_set(t, 2);
    };
    uloop_timeout_set(&check, 0);
    uloop_run();
    uloop_timeout_cancel(&check);
    // Exactly one: the event must be neither lost nor delivered again.
    EXPECT_EQ(heard, 1);
    // Must come before the join, since the thread waits in recv until this end of the connection
    // is closed.
    ubus_free(ctx);
    uloop_done();
    broker.join();
    close(listener);
}

TEST(BusTestCall, CallsAMethodWithoutABroker)
{
    devtest::DeviceRoot root;
    ubus_object obj = makeObject("stat");
    char* reply = nullptr;
    EXPECT_EQ(bus_test_call(&obj, "ping", "{\"a\":\"b\",\"n\":1}", &reply), 0);
    ASSERT_NE(reply, nullptr);
    // The arguments come back in order and with their types, 1 still being a number, followed by a
    // newline that bus_test_call adds. The caller owns the text.
    EXPECT_STREQ(reply, "{\"a\":\"b\",\"n\":1}\n");
    std::free(reply);
    EXPECT_EQ(bus_test_call(&obj, "nope", nullptr, &reply), UBUS_STATUS_METHOD_NOT_FOUND);
    EXPECT_EQ(bus_test_call(&obj, "ping", "{", &reply), UBUS_STATUS_PARSE_ERROR);
}

TEST_F(BusFixture, SubscriberAttachesAfterTheObjectAppears)
{
    // Statics, because the handlers are captureless lambdas. They outlive the test, so what the
    // test waits on is reset before use.
    static std::atomic<uint32_t> addedId{0};
    static std::string addedPath;
    static std::string notified;
    static ubus_subscriber sub{};
    addedId = 0;
    notified.clear();
    sub = ubus_subscriber{};
    sub.cb = [](ubus_context*, ubus_object*, ubus_request_data*, const char* method, blob_attr* msg) {
        char* text = blobmsg_format_json(msg, false);
        notified = std::string(method) + text;
        std::free(text);
        return 0;
    };
    ASSERT_EQ(ubus_register_subscriber(ctx, &sub), 0);
    ubus_event_handler added{};
    added.cb = [](ubus_context* c, ubus_event_handler*, const char*, blob_attr* msg) {
        const blobmsg_policy p[2] = {{"id", BLOBMSG_TYPE_INT32}, {"path", BLOBMSG_TYPE_STRING}};
        blob_attr* tb[2];
        blobmsg_parse(p, 2, tb, blob_data(msg), blob_len(msg));
        // An entry is null when its field is absent or of another type. Additions of other objects
        // are passed over.
        if (!tb[0] || !tb[1] || std::strcmp(blobmsg_get_string(tb[1]), "statistics") != 0)
            return;
        addedId = blobmsg_get_u32(tb[0]);
        addedPath = blobmsg_get_string(tb[1]);
        // Subscribes from inside an event handler, so the client must cope with a request being
        // made while it is delivering a message.
        EXPECT_EQ(ubus_subscribe(c, &sub, addedId), 0);
    };
    // Registered before the owner starts, or the announcement of its object could pass unheard.
    ASSERT_EQ(ubus_register_event_handler(ctx, &added, "ubus.object.add"), 0);

    static ubus_object stat;
    stat = makeObject("statistics");
    Peer owner(
        sock, [](ubus_context* c) { ASSERT_EQ(ubus_add_object(c, &stat), 0); },
        [](ubus_context* c) {
            blob_buf b{};
            blob_buf_init(&b, 0);
            blobmsg_add_string(&b, "mac", "00:11");
            // Sent again on each pass. The first ones may go out before the subscription exists
            // and reach nobody, which still returns 0, and a later one reaches the subscriber.
            EXPECT_EQ(ubus_notify(c, &stat, "stat_client_change", b.head, 1000), 0);
            blob_buf_free(&b);
        });
    runUntil([] { return !notified.empty(); });
    EXPECT_EQ(addedId.load(), stat.id);
    EXPECT_EQ(addedPath, "statistics");
    EXPECT_EQ(notified, "stat_client_change{\"mac\":\"00:11\"}");
}

TEST_F(BusFixture, MessagesDuringASynchronousCallWaitForItsEnd)
{
    static std::atomic<bool> inCall{false};
    static std::vector<std::string> order;
    order.clear();
    ubus_event_handler poke{};
    poke.cb = [](ubus_context*, ubus_event_handler*, const char*, blob_attr*) {
        order.push_back(inCall ? "poke during call" : "poke after call");
    };
    ASSERT_EQ(ubus_register_event_handler(ctx, &poke, "poke"), 0);
    static ubus_object obj;
    obj = makeObject("slow");
    Peer owner(sock, [](ubus_context* c) { ASSERT_EQ(ubus_add_object(c, &obj), 0); });
    uint32_t id = 0;
    // Found at once, because Peer's constructor waited until the object had been added.
    ASSERT_EQ(ubus_lookup_id(ctx, "slow", &id), 0);
    blob_buf b{};
    blob_buf_init(&b, 0);
    blobmsg_add_string(&b, "a", "x");
    g_reply.clear();
    // The flag brackets the call. A handler run from inside ubus_invoke would record "poke during
    // call" ahead of "call returned", and the comparison of the two entries would fail.
    inCall = true;
    EXPECT_EQ(ubus_invoke(ctx, id, "slow", b.head, keepReply, nullptr, 2000), 0);
    inCall = false;
    order.push_back("call returned");
    EXPECT_EQ(g_reply, "{\"a\":\"x\"}");
    runUntil([] { return order.size() == 2; });
    EXPECT_EQ(order, (std::vector<std::string>{"call returned", "poke after call"}));

    // The same call made asynchronously completes from the loop.
    static ubus_request req;
    static int completed;
    // Starts at -1 because 0 is the success code, so the wait below can tell pending from
    // finished.
    completed = -1;
    ASSERT_EQ(ubus_invoke_async(ctx, id, "ping", b.head, &req), 0);
    req.complete_cb = [](ubus_request*, int ret) { completed = ret; };
    ubus_complete_request_async(ctx, &req);
    runUntil([] { return completed >= 0; });
    EXPECT_EQ(completed, 0);
    blob_buf_free(&b);

    ubus_object lonely = makeObject("lonely");
    ASSERT_EQ(ubus_add_object(ctx, &lonely), 0);
    // With no subscribers a notification that asks for an answer succeeds at once instead of
    // failing or timing out.
    EXPECT_EQ(ubus_notify(ctx, &lonely, "nobody", nullptr, 1000), 0);
    EXPECT_EQ(ubus_remove_object(ctx, &lonely), 0);
    EXPECT_EQ(ubus_lookup_id(ctx, "lonely", &id), UBUS_STATUS_NOT_FOUND);
}

TEST_F(BusFixture, HostileFramesCostOnlyTheirSender)
{
    struct Bad {
        const char* what;
        std::vector<uint8_t> bytes;
    };
    // Builds a 16-byte header with the length in its first four bytes, the type in the fifth and
    // zeros elsewhere. The length counts the header itself: 16 means no payload, 8 is impossible,
    // and 24 announces eight bytes of payload.
    auto header = [](uint32_t len, uint8_t type) {
        std::vector<uint8_t> h(16, 0);
        std::memcpy(h.data(), &len, 4);
        h[4] = type;
        return h;
    };
    std::vector<uint8_t> badPayload = header(24, device::bus::kLookup);
    badPayload.resize(24, 0xFF);
    // Only the header of the 2 MiB frame is sent, so the broker has to refuse it on the announced
    // length, without waiting for a body.
    Bad cases[] = {{"over 1 MiB", header(2 * 1024 * 1024, device::bus::kLookup)},
                   {"shorter than its header", header(8, device::bus::kLookup)},
                   {"unknown type", header(16, 99)},
                   {"payload that is no message", badPayload}};
    for (const Bad& bad : cases) {
        int fd = socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::strncpy(addr.sun_path, sock.c_str(), sizeof addr.sun_path - 1);
        ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
        ASSERT_EQ(send(fd, bad.bytes.data(), bad.bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bad.bytes.size()));
        // The broker greets, then hangs up on the sender.
        char buf[256];
        pollfd p{fd, POLLIN, 0};
        // Starts positive so that the loop is entered. If the broker goes quiet without closing,
        // poll times out with n still positive and the expectation fails.
        ssize_t n = 1;
        while (n > 0 && poll(&p, 1, 2000) > 0)
            n = recv(fd, buf, sizeof buf, 0);
        EXPECT_EQ(n, 0) << bad.what;
        close(fd);
    }
    uint32_t id;
    // The fixture's client was connected all along. NOT_FOUND is a real answer from the broker, so
    // neither it nor this connection was harmed.
    EXPECT_EQ(ubus_lookup_id(ctx, "nothing", &id), UBUS_STATUS_NOT_FOUND);
}

TEST_F(BusFixture, ContextUsedOffItsThreadStopsTheProgram)
{
    // The statement runs in a child process, so its death leaves this one running. The context was
    // made on the test thread in SetUp and is used from another here.
    EXPECT_DEATH(
        {
            std::thread other([this] {
                uint32_t id;
                ubus_lookup_id(ctx, "x", &id);
            });
            other.join();
        },
        "");
}

TEST_F(BusFixture, ClientsThatStopReadingAreDroppedAndHoldNobody)
{
    static ubus_object echo;
    echo = makeObject("echo");
    Peer owner(sock, [](ubus_context* c) { ASSERT_EQ(ubus_add_object(c, &echo), 0); });
    uint32_t id = 0;
    ASSERT_EQ(ubus_lookup_id(ctx, "echo", &id), 0);
    Blob ping;
    blobmsg_add_string(&ping.b, "a", "x");
    Blob bulk;
    blobmsg_add_string(&bulk.b, "data", std::string(60000, 'e').c_str());

    // The best of three rounds: a loaded machine may hold any one call up.
    auto slowest = std::chrono::steady_clock::duration::max();
    for (int round = 0; round < 3 && slowest >= std::chrono::milliseconds(100); ++round) {
        // Three clients registered for every event that never read.
        std::vector<std::unique_ptr<RawClient>> stalled;
        for (int i = 0; i < 3; ++i) {
            stalled.push_back(std::make_unique<RawClient>(sock));
            ASSERT_TRUE(stalled.back()->connected());
            Blob pattern;
            blobmsg_add_string(&pattern.b, "pattern", "*");
            ASSERT_TRUE(stalled.back()->send(device::bus::kRegisterEvent, 1, &pattern.b));
        }
        auto roundSlowest = std::chrono::steady_clock::duration::zero();
        // 6 MB of events for each of them: more than the broker keeps for one.
        for (int i = 0; i < 100; ++i) {
            auto start = std::chrono::steady_clock::now();
            ASSERT_EQ(ubus_send_event(ctx, "bulk", bulk.b.head), 0);
            auto sent = std::chrono::steady_clock::now();
            g_reply.clear();
            // The call passes through the broker to the owner and back, so it would stall if the
            // broker were blocked writing to a client that does not read.
            ASSERT_EQ(ubus_invoke(ctx, id, "ping", ping.b.head, keepReply, nullptr, 5000), 0);
            auto answered = std::chrono::steady_clock::now();
            EXPECT_EQ(g_reply, "{\"a\":\"x\"}");
            // Both steps are timed: handing over the event and the full round trip of the call.
            // The worst single step stands for the round.
            roundSlowest = std::max({roundSlowest, sent - start, answered - sent});
        }
        slowest = std::min(slowest, roundSlowest);
        for (auto& client : stalled)
            EXPECT_TRUE(client->hungUp());
    }
    EXPECT_LT(slowest, std::chrono::milliseconds(100));
}

TEST_F(BusFixture, WhatOneClientMayHoldIsBounded)
{
    // signature is the length of a filler string in the object's signature, and 0 leaves the table
    // empty. Waits for the status of each request, so a refusal is tied to the object that caused
    // it.
    auto addObject = [](RawClient& c, uint32_t seq, const std::string& path, size_t signature) {
        Blob b;
        blobmsg_add_string(&b.b, "objpath", path.c_str());
        void* t = blobmsg_open_table(&b.b, "signature");
        if (signature)
            blobmsg_add_string(&b.b, "m", std::string(signature, 's').c_str());
        blobmsg_close_table(&b.b, t);
        return c.send(device::bus::kAddObject, seq, &b.b) ? c.status(seq) : -1;
    };
    RawClient many(sock);
    for (uint32_t i = 1; i <= 256; ++i)
        ASSERT_EQ(addObject(many, i, "o" + std::to_string(i), 0), UBUS_STATUS_OK) << i;
    // The 257th object is refused, but the connection and the first 256 objects stay. "o1" is used
    // as a call target further down, so this client must remain alive.
    EXPECT_EQ(addObject(many, 257, "o257", 0), UBUS_STATUS_NO_MEMORY);

    RawClient big(sock);
    EXPECT_EQ(addObject(big, 1, "big1", 600000), UBUS_STATUS_OK);
    // Two signatures of 600000 bytes would make 1.2 million. The refused one is not counted, since
    // a small object still fits afterwards.
    EXPECT_EQ(addObject(big, 2, "big2", 600000), UBUS_STATUS_NO_MEMORY);
    EXPECT_EQ(addObject(big, 3, "small", 100), UBUS_STATUS_OK);

    // Calls to an object whose owner never answers.
    RawClient caller(sock);
    uint32_t target = 0;
    ASSERT_EQ(ubus_lookup_id(ctx, "o1", &target), 0);
    for (uint32_t seq = 1; seq <= 1025; ++seq) {
        Blob b;
        blobmsg_add_u32(&b.b, "objid", target);
        blobmsg_add_string(&b.b, "method", "m");
        ASSERT_TRUE(caller.send(device::bus::kInvoke, seq, &b.b));
    }
    // All 1025 calls were sent without reading. The last one is turned away while the earlier ones
    // wait for an owner that does not reply.
    EXPECT_EQ(caller.status(1025), UBUS_STATUS_NO_MEMORY);

    for (uint32_t seq = 1; seq <= 257; ++seq) {
        Blob b;
        blobmsg_add_string(&b.b, "pattern", ("p" + std::to_string(seq)).c_str());
        ASSERT_TRUE(caller.send(device::bus::kRegisterEvent, 2000 + seq, &b.b));
    }
    // Numbers from 2001 upwards keep these statuses apart from those of the calls. The 256th is
    // asked for first because looking for the 257th would discard it.
    EXPECT_EQ(caller.status(2000 + 256), UBUS_STATUS_OK);
    EXPECT_EQ(caller.status(2000 + 257), UBUS_STATUS_INVALID_ARGUMENT);
    // The broker still serves everyone.
    EXPECT_EQ(ubus_lookup_id(ctx, "small", &target), 0);
}

}  // namespace ubus_test
