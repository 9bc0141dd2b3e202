/*
 * Runs the socket object against real kernel sockets whose other end the test handles with plain
 * system calls. Sockets with an owner module are used through owner.run; their sends and receives
 * return SYS_EPENDING, and the outcome arrives as a message that owner.waitFor collects. Sockets
 * created or attached without an owner give the result straight from the call. The address helpers
 * are checked by converting values there and back.
 */
#include "device/imsagent/sys/syssocket.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "device/imsagent/sys/sys_owner_support.h"
#include "device/platform/clock.h"
#include "device/support/device_test_support.h"

namespace syssocket_test {

using namespace std::chrono_literals;

using systest::Buf;

class SysSocketTest : public systest::IoObjectTest {};

sockaddr_un localAddress(const std::string& path)
{
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    // The structure is zeroed and one byte is left out of the copy, so the path always ends in a
    // null; a longer path is cut.
    std::strncpy(a.sun_path, path.c_str(), sizeof a.sun_path - 1);
    return a;
}

TEST_F(SysSocketTest, ARegisteredStreamConnectsAndMovesDataThroughCompletions)
{
    devtest::DeviceRoot root;
    std::string path = root.path() + "/srv";
    int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un a = localAddress(path);
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    // Listening before the connect lets the connection wait in the backlog, so the connect can
    // finish without an accept running at the same time.
    ASSERT_EQ(listen(listener, 1), 0);

    SysSocket s{};
    ASSERT_EQ(SysSocket_Create(AF_UNIX, SOCK_STREAM, 0, &owner.module, nullptr, &s), 0);
    // 1 is neither of the accepted results, so the assertion below also shows that the lambda ran.
    SysRet connected = 1;
    owner.run([&] { connected = SysSocket_Connect(&s, &a, sizeof a); });
    ASSERT_TRUE(connected == 0 || connected == SYS_EWOULDBLOCK) << connected;
    // A local connect may finish at once or later; the completion message is expected only in the
    // second case.
    if (connected == SYS_EWOULDBLOCK) {
        EXPECT_EQ(owner.waitFor(-72, 1).size(), 1u);
    }
    int peer = accept(listener, nullptr, nullptr);
    ASSERT_GE(peer, 0);

    // A stream read fills the buffer across two writes of the peer.
    Buf in(10);
    SysRet queued = 0;
    owner.run([&] { queued = SysSocket_Recv(&s, &in, 0); });
    // Pending means that the buffer is queued and still in use, so it has to stay alive until its
    // completion message has come.
    EXPECT_EQ(queued, SYS_EPENDING);
    ASSERT_EQ(write(peer, "01234", 5), 5);
    // The pause makes it likely that the two halves are read separately, so a receive that
    // completed after the first 5 bytes would be noticed.
    std::this_thread::sleep_for(5ms);
    ASSERT_EQ(write(peer, "56789", 5), 5);
    auto got = owner.waitFor(SYS_MSG_IO_RECV_DONE, 1);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].bytes, "0123456789");
    EXPECT_EQ(got[0].bufferResult, 0);

    Buf out(3);
    std::memcpy(out.data.data(), "abc", 3);
    owner.run([&] { queued = SysSocket_Send(&s, &out, 0); });
    EXPECT_EQ(queued, SYS_EPENDING);
    EXPECT_EQ(owner.waitFor(SYS_MSG_IO_SEND_DONE, 1).size(), 1u);
    char back[8] = {};
    ASSERT_EQ(read(peer, back, sizeof back), 3);
    EXPECT_EQ(std::string(back, 3), "abc");

    // The peer goes: a queued receive fails and the owner hears -62 once.
    Buf more(4);
    owner.run([&] { SysSocket_Recv(&s, &more, 0); });
    close(peer);
    auto errors = owner.waitFor(SYS_MSG_IO_ERROR, 1);
    ASSERT_EQ(errors.size(), 1u);
    // The peer had read all that was sent to it, so its close is an ordinary end of stream, and
    // the owner is still told SYS_ECONNRESET.
    EXPECT_EQ(errors[0].param, SYS_ECONNRESET);
    owner.run([&] { EXPECT_EQ(SysSocket_Close(&s), 0); });
    close(listener);
}

TEST_F(SysSocketTest, ClosingAConnectedSocketResetsTheConnection)
{
    int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    socklen_t len = sizeof a;
    // The bind used port 0, so the kernel chose one; it is read back here to give the connect an
    // address.
    getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len);
    ASSERT_EQ(listen(listener, 1), 0);
    SysSocket s{};
    ASSERT_EQ(SysSocket_Create(AF_INET, SOCK_STREAM, 0, nullptr, nullptr, &s), 0);
    ASSERT_EQ(SysSocket_Connect(&s, &a, sizeof a), 0);
    int peer = accept(listener, nullptr, nullptr);
    ASSERT_EQ(SysSocket_Close(&s), 0);
    char c;
    // After an orderly close the read would return 0. Failing with ECONNRESET shows that the
    // connection was reset.
    EXPECT_EQ(read(peer, &c, 1), -1);
    EXPECT_EQ(errno, ECONNRESET);
    close(peer);
    close(listener);
}

TEST_F(SysSocketTest, DatagramsLeaveWholeAndArriveWholeOrCut)
{
    int fds[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_DGRAM, 0, fds), 0);
    SysSocket s{};
    // The socket object takes over fds[0], so the test itself closes only fds[1].
    ASSERT_EQ(SysSocket_Attach(fds[0], nullptr, nullptr, &s), 0);
    EXPECT_EQ(s.SockType, SOCK_DGRAM);

    // Two chained buffers of 4 and 6 bytes make one datagram of 10.
    Buf first(4, 1), second(6);
    std::memcpy(first.data.data(), "abcd", 4);
    std::memcpy(second.data.data(), "efghij", 6);
    // Reports success although nothing can leave yet: the buffer is marked as continued, so its 4
    // bytes wait for the next one.
    EXPECT_EQ(SysSocket_Send(&s, &first, 0), 0);
    EXPECT_EQ(SysSocket_Send(&s, &second, 0), 0);
    char got[32];
    // A single receive returning 10 proves that one datagram was sent; two separate ones would
    // give 4 here.
    ASSERT_EQ(recv(fds[1], got, sizeof got, MSG_DONTWAIT), 10);
    EXPECT_EQ(std::string(got, 10), "abcdefghij");

    // 12 bytes into a buffer of 8 that ends the message: 8 bytes and -27.
    ASSERT_EQ(send(fds[1], "0123456789AB", 12, 0), 12);
    Buf small(8);
    EXPECT_EQ(SysSocket_Recv(&s, &small, 0), SYS_EMSGSIZE);
    // The first 8 of the 12 bytes are kept even though the call reports an error.
    EXPECT_EQ(small.text(), "01234567");
    // The rest of that datagram is gone: the next read gets the next one.
    ASSERT_EQ(send(fds[1], "xy", 2, 0), 2);
    Buf next(8);
    EXPECT_EQ(SysSocket_Recv(&s, &next, 0), 0);
    EXPECT_EQ(next.text(), "xy");
    EXPECT_EQ(SysSocket_Close(&s), 0);
    close(fds[1]);
}

TEST_F(SysSocketTest, ASequencedPacketEndsTheBufferAtItsRecordEnd)
{
    int fds[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET, 0, fds), 0);
    SysSocket s{};
    ASSERT_EQ(SysSocket_Attach(fds[0], nullptr, nullptr, &s), 0);
    ASSERT_EQ(send(fds[1], "abc", 3, MSG_EOR), 3);
    // Marked as continued and with 13 bytes to spare, the buffer still completes, because the
    // record ended after 3 bytes.
    Buf chaining(16, 1);
    EXPECT_EQ(SysSocket_Recv(&s, &chaining, 0), 0);
    EXPECT_EQ(chaining.text(), "abc");
    Buf out(5);
    std::memcpy(out.data.data(), "hello", 5);
    EXPECT_EQ(SysSocket_Send(&s, &out, 0), 0);
    char got[8];
    EXPECT_EQ(recv(fds[1], got, sizeof got, MSG_DONTWAIT), 5);
    EXPECT_EQ(SysSocket_Close(&s), 0);
    close(fds[1]);
}

TEST_F(SysSocketTest, DataWithNoBufferIsLoggedOnceAndHeldUntilOneIsQueued)
{
    int fds[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    SysSocket s{};
    owner.run([&] { ASSERT_EQ(SysSocket_Attach(fds[0], &owner.module, nullptr, &s), 0); });
    ASSERT_EQ(write(fds[1], "ping", 4), 4);
    // The descriptor number is part of the text, so a line about another socket isn't counted.
    std::string line = "Sys.Socket: no buffer , block the event on fd " + std::to_string(fds[0]);
    auto end = std::chrono::steady_clock::now() + 10s;
    while (!log.contains(line) && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(200us);
    std::this_thread::sleep_for(20ms);  // a loop that kept reporting would log again
    int count = 0;
    // Counts lines and not just presence, since a loop that kept waking on the unread data would
    // log the same text repeatedly.
    for (const auto& l : log.lines())
        count += l.find(line) != std::string::npos;
    EXPECT_EQ(count, 1);

    Buf in(4);
    // The peer writes nothing more, so the completion below shows that queuing a buffer is enough
    // to release the held data.
    owner.run([&] { SysSocket_Recv(&s, &in, 0); });
    auto got = owner.waitFor(SYS_MSG_IO_RECV_DONE, 1);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].bytes, "ping");
    owner.run([&] { SysSocket_Close(&s); });
    close(fds[1]);
}

TEST_F(SysSocketTest, AddressHelpers)
{
    sockaddr_storage a{};
    const uint8_t v4[4] = {192, 168, 1, 7};
    EXPECT_EQ(SysSocket_SetInetAddress(&a, AF_UNIX, v4, 0), SYS_EFAMILY);
    // The port goes in and comes out in network byte order, hence htons here and ntohs in the
    // check.
    ASSERT_EQ(SysSocket_SetInetAddress(&a, AF_INET, v4, htons(80)), 0);
    char text[64];
    // NI_NUMERICHOST asks for the address as digits, so the result doesn't depend on a name
    // lookup.
    ASSERT_EQ(SysSocket_GetNameInfo(&a, SYS_SOCKET_ADDR_SLOT, text, sizeof text, nullptr, 0, NI_NUMERICHOST), 0);
    EXPECT_STREQ(text, "192.168.1.7");
    int family = 0;
    uint16_t port = 0;
    uint8_t bytes[16] = {};
    ASSERT_EQ(SysSocket_GetInetAddress(&a, &family, bytes, &port), 0);
    EXPECT_EQ(family, AF_INET);
    EXPECT_EQ(ntohs(port), 80);
    EXPECT_EQ(std::memcmp(bytes, v4, 4), 0);

    struct Case {
        const char* text;
        int family;
        const char* back;
    };
    // Each text goes to bytes and back. Both are already in their shortest form, so the result
    // must be identical; the family is worked out from the text alone.
    for (const Case& c : {Case{"10.0.0.1", AF_INET, "10.0.0.1"}, Case{"fe80::1", AF_INET6, "fe80::1"}}) {
        SCOPED_TRACE(c.text);
        ASSERT_EQ(SysSocket_Inet_Pton(c.text, bytes, &family), 0);
        EXPECT_EQ(family, c.family);
        ASSERT_EQ(SysSocket_Inet_Ntop(family, bytes, text, sizeof text), 0);
        EXPECT_STREQ(text, c.back);
    }
    // Only failure is required here, not a particular code.
    EXPECT_NE(SysSocket_Inet_Pton("not an address", bytes, &family), 0);
}

}  // namespace syssocket_test
