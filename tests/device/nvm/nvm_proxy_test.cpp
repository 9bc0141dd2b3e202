// The CP link against the fake CP, in virtual time: handshake, requests and
// replies on the one msocket descriptor, link down and up, send errors,
// wake locks, messages that lie about their length.
#include "device/nvm/nvm_proxy.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "device/nvm/nvm_file_server.h"
#include "device/nvm/nvm_fixture.h"
#include "device/nvm/nvm_wire.h"
#include "device/platform/log.h"
#include "device/support/fake_cp.h"

namespace {

using namespace nvmtest;

class ProxyTest : public NvmRootTest {
protected:
    void SetUp() override
    {
        NvmRootTest::SetUp();
        root.write("/tmp/.keep", "");
        freshKernelLog();
        vclock = std::make_unique<device::VirtualClock>();
        device::setClock(vclock.get());
        cp = std::make_unique<devtest::FakeCp>(root / "/dev/msocket");
    }
    void TearDown() override
    {
        cp.reset();  // the receive thread's read ends
        NvmProxyStop();
        NvmRootTest::TearDown();
    }
    void start() { NvmProxyStart(0, 1, "/NVM/"); }
    // Stops the link and starts over with a fresh fake CP and kernel log.
    void restart()
    {
        cp.reset();
        NvmProxyStop();
        root.write("/dev/kmsg", "");
        freshKernelLog();
        std::filesystem::remove(root / "/dev/msocket");
        cp = std::make_unique<devtest::FakeCp>(root / "/dev/msocket");
    }
    // The kernel log of an earlier test's root is not this one's.
    static void freshKernelLog()
    {
        if (tlogFd >= 0) {
            ::close(tlogFd);
            tlogFd = -1;
        }
    }
    void startAndShakeHands()
    {
        start();
        ASSERT_TRUE(devtest::waitFor([&] { return countOf(kmsg(), "NVMProxy handshake done!!!!\n") == 1; }))
            << kmsg();
    }
    Bytes request(const Bytes& payload)
    {
        auto reply = cp->request(payload);
        EXPECT_TRUE(reply.has_value());
        return reply.value_or(Bytes{});
    }
    std::string actions() const
    {
        std::error_code ec;
        return std::filesystem::exists(root / "/var/log/device-actions", ec) ? root.read("/var/log/device-actions")
                                                                             : "";
    }
    std::unique_ptr<devtest::FakeCp> cp;
};

TEST_F(ProxyTest, HandshakeThenOpenWriteOf1004BytesAndClose)
{
    startAndShakeHands();
    EXPECT_EQ(cp->ioctls(), std::vector<uint32_t>{NVM_MSOCKET_BIND});
    const std::string log = kmsg();
    EXPECT_LT(log.find("NVMProxy start handshake\n"), log.find("NVMProxy handshake done!!!!\n"));
    for (const auto& m : cp->written()) {
        EXPECT_EQ(m.channel, 2u);
        EXPECT_EQ(m.payloadLength, m.payload.size());
    }

    const Bytes data = [] {
        Bytes d(1004);
        for (size_t i = 0; i < d.size(); ++i)
            d[i] = static_cast<uint8_t>(i * 13);
        return d;
    }();
    Bytes open = request(openRequest("/NVM/a.nvm", "wb"));
    ASSERT_EQ(open.size(), 12u);
    EXPECT_EQ(get32(open, 0), 1u);
    EXPECT_EQ(get32(open, 4), 0x10000u);
    const uint32_t handle = get32(open, 8);
    Bytes write = request(writeRequest(handle, 1004, 1, data));
    EXPECT_EQ(get32(write, 4), 0x10000u);
    EXPECT_EQ(get32(write, 8), 1004u);
    Bytes close = request(closeRequest(handle));
    ASSERT_EQ(close.size(), 8u);
    EXPECT_EQ(get32(close, 4), 0x10000u);

    const std::string back = root.read("/NVM/a.nvm");
    EXPECT_EQ(Bytes(back.begin(), back.end()), data);
    EXPECT_FALSE(exists("a.nvm.tmp"));
}

TEST_F(ProxyTest, LinkDownDiscardsPendingWritesAndLinkUpShakesHandsAgain)
{
    root.write("/NVM/keep.nvm", "before");
    startAndShakeHands();
    uint32_t h = get32(request(openRequest("keep.nvm", "wb")), 8);
    request(writeRequest(h, 5, 1, Bytes(5, 'X')));
    request(textRequest(4, "/NVM/*"));
    ASSERT_EQ(FileLayerOpenCount(), 2u);

    cp->linkDown();
    ASSERT_TRUE(devtest::waitFor([] { return FileLayerOpenCount() == 0; }));
    EXPECT_EQ(root.read("/NVM/keep.nvm"), "before");
    EXPECT_FALSE(exists("keep.nvm.tmp"));
    // The old handle is gone; the search was forgotten with it.
    EXPECT_EQ(get32(request(closeRequest(h)), 4), NVM_STATUS_FAIL);

    // Down again while down: nothing is closed.
    uint32_t h2 = get32(request(openRequest("other.nvm", "wb")), 8);
    cp->linkDown();
    request(opRequest(9));  // served after the link-down: it was handled
    EXPECT_EQ(FileLayerOpenCount(), 1u);

    cp->linkUp();
    ASSERT_TRUE(devtest::waitFor([&] { return countOf(kmsg(), "NVMProxy handshake done!!!!\n") == 2; }));
    EXPECT_EQ(countOf(kmsg(), "NVMProxy start handshake\n"), 2u);
    cp->linkUp();  // up while up: no new handshake
    request(opRequest(9));
    EXPECT_EQ(countOf(kmsg(), "NVMProxy start handshake\n"), 2u);

    // Requests go on after the link came back.
    EXPECT_EQ(get32(request(writeRequest(h2, 2, 1, Bytes{'o', 'k'})), 4), NVM_STATUS_OK);
    EXPECT_EQ(get32(request(closeRequest(h2)), 4), NVM_STATUS_OK);
    EXPECT_EQ(root.read("/NVM/other.nvm"), "ok");
}

// The receive thread's read stays open on the descriptor while the
// handshake thread writes on it: every CP message reaches the reader, every
// write gets its own result.
TEST_F(ProxyTest, ReaderAndSenderShareTheDescriptor)
{
    cp->setAnswerHandshake(false);
    start();
    ASSERT_TRUE(cp->waitHandshakes(3));
    root.write("/NVM/r.nvm", "0123456789");
    uint32_t h = get32(request(openRequest("r.nvm", "rb")), 8);
    const int before = cp->handshakeRequests();
    for (uint32_t i = 0; i < 40; ++i) {
        SCOPED_TRACE(i);
        // The handshake thread's next write, beside the pending read.
        vclock->advance(100 * device::kNsPerMs);
        request(seekRequest(h, static_cast<int32_t>(i % 10), 0));
        Bytes r = request(readRequest(h, 1, 1));
        ASSERT_EQ(r.size(), 1020u);
        EXPECT_EQ(r[16], '0' + i % 10);
    }
    EXPECT_EQ(cp->failedWrites(), 0);
    EXPECT_GT(cp->handshakeRequests(), before + 10);
    EXPECT_EQ(countOf(kmsg(), "msend"), 0u);
    cp->setAnswerHandshake(true);
    EXPECT_TRUE(devtest::waitFor([&] { return countOf(kmsg(), "NVMProxy handshake done!!!!\n") == 1; }));
    EXPECT_EQ(cp->unread(), 0u);
}

TEST_F(ProxyTest, TheTenthFailedSendRaisesTheErrorFlagOnce)
{
    struct Case {
        const char* what;
        bool linkInTheWay;
    } cases[] = {{"no flag yet", false}, {"a link where the flag goes", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string target = root / "/elsewhere";
        std::filesystem::remove(root / "/tmp/flag_nvmerror");
        if (c.linkInTheWay) {
            ASSERT_EQ(::symlink(target.c_str(), (root / "/tmp/flag_nvmerror").c_str()), 0);
        }
        cp->setFailWrites(true);
        start();
        ASSERT_TRUE(devtest::waitFor([&] { return cp->failedWrites() >= 14; }));
        cp->setFailWrites(false);  // later sends go through: the log stops growing
        const std::string log = kmsg();
        EXPECT_NE(log.find("NVMProxy msend 0x"), std::string::npos);
        EXPECT_NE(log.find("error,i_errorCount=9\n"), std::string::npos);
        if (c.linkInTheWay) {
            EXPECT_EQ(countOf(log, "create flag_nvmerror\n"), 0u);  // something is already there
            EXPECT_FALSE(std::filesystem::exists(target));
        } else {
            EXPECT_EQ(countOf(log, "create flag_nvmerror\n"), 1u);
            struct stat st {};
            ASSERT_EQ(::lstat((root / "/tmp/flag_nvmerror").c_str(), &st), 0);
            EXPECT_TRUE(S_ISREG(st.st_mode));
        }
        restart();
    }
}

TEST_F(ProxyTest, WakeLocksOnlyWhereTheWakeLockFileIsThere)
{
    for (bool present : {false, true}) {
        SCOPED_TRACE(present);
        std::filesystem::remove(root / "/var/log/device-actions");
        if (present)
            root.write("/sys/power/wake_lock", "");
        startAndShakeHands();
        request(opRequest(9));
        request(opRequest(9));
        restart();  // every message handled and let go
        const std::string a = actions();
        EXPECT_NE(a.find("rt_priority 55"), std::string::npos) << a;
        // One message of the handshake and two requests, each held and then let go.
        EXPECT_EQ(countOf(a, "wake_lock nvmproxy-cp 500000000\n"), present ? 3u : 0u) << a;
        EXPECT_EQ(countOf(a, "wake_lock nvmproxy-cp\n"), present ? 3u : 0u) << a;
    }
}

TEST_F(ProxyTest, MessagesThatLieAboutTheirLengthAreRefused)
{
    startAndShakeHands();
    // A header that claims more than arrived: the op code and FAIL.
    Bytes lying = {2, 0, 0, 0, 3, 0, 0, 0};
    Bytes len = {0xD0, 0x07, 0, 0};  // 2000 bytes
    lying.insert(lying.end(), len.begin(), len.end());
    Bytes body = writeRequest(0, 1004, 1, Bytes(4, 0));
    lying.insert(lying.end(), body.begin(), body.end());
    cp->sendRaw(lying);
    auto reply = cp->takeReply();
    ASSERT_TRUE(reply.has_value());
    EXPECT_EQ(reply->payloadLength, 8u);
    EXPECT_EQ(get32(reply->payload, 0), 6u);
    EXPECT_EQ(get32(reply->payload, 4), NVM_STATUS_FAIL);
    // Too short for a header, and an unknown procedure: nothing comes back,
    // and the next request is served.
    cp->sendRaw({2, 0, 0, 0, 3});
    cp->send(77, {1, 2, 3});
    Bytes rtc = request(opRequest(9));
    EXPECT_EQ(get32(rtc, 0), 9u);
    EXPECT_FALSE(cp->takeReply(std::chrono::milliseconds(0)).has_value());
}

}  // namespace
