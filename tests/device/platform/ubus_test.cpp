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

namespace {

// A peer on its own thread with its own context, serving until stopped.
class Peer {
public:
    Peer(const std::string& sock, std::function<void(ubus_context*)> setup,
         std::function<void(ubus_context*)> tick = nullptr)
    {
        m_thread = std::thread([this, sock, setup, tick] {
            ubus_context* ctx = ubus_connect(sock.c_str());
            if (!ctx) {
                m_ready = true;
                return;
            }
            setup(ctx);
            m_ready = true;
            while (!m_stop) {
                pollfd p{ctx->sock.fd, POLLIN, 0};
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
        ubus_free(ctx);
        uloop_done();
        broker.reset();
    }
    // Runs the loop until done() or a real-time limit.
    void runUntil(const std::function<bool()>& done, int ms = 5000)
    {
        static std::function<bool()> check;
        static uloop_timeout poll{};
        check = done;
        poll.cb = [](uloop_timeout* t) {
            if (check())
                uloop_end();
            else
                uloop_timeout_set(t, 2);
        };
        uloop_timeout_set(&poll, 0);
        auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (!done() && std::chrono::steady_clock::now() < end)
            uloop_run();
        uloop_timeout_cancel(&poll);
    }
};

int echoPing(ubus_context* c, ubus_object*, ubus_request_data* req, const char*, blob_attr* msg)
{
    return ubus_send_reply(c, req, msg);
}

std::atomic<int> g_slowCalls{0};
int slowPoke(ubus_context* c, ubus_object*, ubus_request_data* req, const char*, blob_attr* msg)
{
    // An event the caller must not see until its call has returned.
    ubus_send_event(c, "poke", nullptr);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ++g_slowCalls;
    return ubus_send_reply(c, req, msg);
}

const blobmsg_policy g_pingPolicy[] = {{"a", BLOBMSG_TYPE_STRING}};
const ubus_method g_methods[] = {UBUS_METHOD("ping", echoPing, g_pingPolicy), UBUS_METHOD_NOARG("slow", slowPoke)};
ubus_object_type g_type = UBUS_OBJECT_TYPE("test", g_methods);

ubus_object makeObject(const char* name)
{
    return ubus_object{name, 0, nullptr, &g_type, g_methods, UBUS_ARRAY_SIZE(g_methods), false};
}

std::string g_reply;
void keepReply(ubus_request*, int, blob_attr* msg)
{
    char* text = blobmsg_format_json(msg, false);
    g_reply += text;
    std::free(text);
}

}  // namespace

TEST(BusTestCall, CallsAMethodWithoutABroker)
{
    devtest::DeviceRoot root;
    ubus_object obj = makeObject("stat");
    char* reply = nullptr;
    EXPECT_EQ(bus_test_call(&obj, "ping", "{\"a\":\"b\",\"n\":1}", &reply), 0);
    ASSERT_NE(reply, nullptr);
    EXPECT_STREQ(reply, "{\"a\":\"b\",\"n\":1}\n");
    std::free(reply);
    EXPECT_EQ(bus_test_call(&obj, "nope", nullptr, &reply), UBUS_STATUS_METHOD_NOT_FOUND);
    EXPECT_EQ(bus_test_call(&obj, "ping", "{", &reply), UBUS_STATUS_PARSE_ERROR);
}

TEST_F(BusFixture, SubscriberAttachesAfterTheObjectAppears)
{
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
        if (!tb[0] || !tb[1] || std::strcmp(blobmsg_get_string(tb[1]), "statistics") != 0)
            return;
        addedId = blobmsg_get_u32(tb[0]);
        addedPath = blobmsg_get_string(tb[1]);
        EXPECT_EQ(ubus_subscribe(c, &sub, addedId), 0);
    };
    ASSERT_EQ(ubus_register_event_handler(ctx, &added, "ubus.object.add"), 0);

    static ubus_object stat;
    stat = makeObject("statistics");
    Peer owner(
        sock, [](ubus_context* c) { ASSERT_EQ(ubus_add_object(c, &stat), 0); },
        [](ubus_context* c) {
            blob_buf b{};
            blob_buf_init(&b, 0);
            blobmsg_add_string(&b, "mac", "00:11");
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
    ASSERT_EQ(ubus_lookup_id(ctx, "slow", &id), 0);
    blob_buf b{};
    blob_buf_init(&b, 0);
    blobmsg_add_string(&b, "a", "x");
    g_reply.clear();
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
    completed = -1;
    ASSERT_EQ(ubus_invoke_async(ctx, id, "ping", b.head, &req), 0);
    req.complete_cb = [](ubus_request*, int ret) { completed = ret; };
    ubus_complete_request_async(ctx, &req);
    runUntil([] { return completed >= 0; });
    EXPECT_EQ(completed, 0);
    blob_buf_free(&b);

    ubus_object lonely = makeObject("lonely");
    ASSERT_EQ(ubus_add_object(ctx, &lonely), 0);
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
    auto header = [](uint32_t len, uint8_t type) {
        std::vector<uint8_t> h(16, 0);
        std::memcpy(h.data(), &len, 4);
        h[4] = type;
        return h;
    };
    std::vector<uint8_t> badPayload = header(24, device::bus::kLookup);
    badPayload.resize(24, 0xFF);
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
        ssize_t n = 1;
        while (n > 0 && poll(&p, 1, 2000) > 0)
            n = recv(fd, buf, sizeof buf, 0);
        EXPECT_EQ(n, 0) << bad.what;
        close(fd);
    }
    uint32_t id;
    EXPECT_EQ(ubus_lookup_id(ctx, "nothing", &id), UBUS_STATUS_NOT_FOUND);
}

TEST_F(BusFixture, ContextUsedOffItsThreadStopsTheProgram)
{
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
