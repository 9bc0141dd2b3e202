/*
 * Connects a Unix stream socket to the server, then either listens and answers or writes test
 * frames. run parses the options, binds, connects and hands the descriptor to readLoop or
 * writeTest; with neither option chosen, a successful connect is the whole test. Messages are
 * built whole as byte vectors and leave through sendFrame, which puts the length in front.
 * readLoop must take each frame off the stream completely, since only its position marks the next
 * length.
 */
#include "device/tools/sockprobe.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "device/platform/devroot.h"
#include "imagetools/base/little_endian.h"

namespace sockprobe {
namespace {

constexpr const char* kServerPath = "/tmp/ims.socket";
constexpr uint8_t kKind = 7;

// An incoming-message indication (message id 6, primitive 185) carrying a
// sample sender and text.
constexpr const char kTestMessageHex[] =
    "0A0000000600000090000000300000000700B90000000000000000002B31353535303130300000000000000000000000"
    "00000000000000000000000048656C6C6F2066726F6D2074686520494D5320736F636B6574207465737420636C69656E"
    "742E00000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000"
    "000000000000000000000000";
// Two digits make one byte; a lost digit would shift every later pair, so it stops the build here.
static_assert(sizeof kTestMessageHex - 1 == 312, "the test message is 156 bytes");

void usage()
{
    std::printf("%s\n",
                "ims socket test.\n"
                "Usage: sockprobe [-h] [-r readtest] [-w writetest] [-t times] \n"
                "Options:\n"
                "    -h\t\t Print this message\n"
                "    -r\t\t read test\n"
                "\t -w \t write test\n"
                "    -t\t\t write times");
}

// A message with the header every message sockprobe sends starts with.
std::vector<uint8_t> message(uint32_t id, size_t length, uint32_t handle, uint16_t primitive, uint32_t requestHandle)
{
    // Zero-filled, so bytes 17, 24 to 27 and data the caller leaves unset go out as zero. length
    // must be at least 24, as the last word written ends at byte 23.
    std::vector<uint8_t> m(length, 0);
    le::Put32(m.data(), kSourceId);
    le::Put32(m.data() + 4, id);
    le::Put32(m.data() + 8, static_cast<uint32_t>(length - 12));
    le::Put32(m.data() + 12, handle);
    m[16] = kKind;
    le::Put16(m.data() + 18, primitive);
    le::Put32(m.data() + 20, requestHandle);
    return m;
}

// Loops because a stream socket may take fewer bytes than offered. On failure, written still gets
// the count sent before it.
bool writeAll(int fd, const uint8_t* data, size_t size, long* written)
{
    size_t done = 0;
    while (done < size) {
        // Without MSG_NOSIGNAL, writing to a closed peer would raise SIGPIPE and by default end
        // the program before the failure is printed.
        ssize_t n = send(fd, data + done, size - done, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        done += static_cast<size_t>(n);
    }
    if (written)
        *written = static_cast<long>(done);
    return done == size;
}

// One frame: the big-endian length, then the message. `written` gets the
// message bytes written.
bool sendFrame(int fd, const std::vector<uint8_t>& m, long* written)
{
    uint32_t length = static_cast<uint32_t>(m.size());
    uint8_t head[4] = {static_cast<uint8_t>(length >> 24), static_cast<uint8_t>(length >> 16),
                       static_cast<uint8_t>(length >> 8), static_cast<uint8_t>(length)};
    *written = -1;
    // written stays -1 if the length could not be sent; 0 or more means the message itself was
    // started.
    return writeAll(fd, head, sizeof head, nullptr) && writeAll(fd, m.data(), m.size(), written);
}

// 0 at the end of the stream, -1 on an error, else 1 with all bytes read.
int readAll(int fd, uint8_t* data, size_t size)
{
    // A stream that ends after part of the bytes also gives 0. A size of 0 gives 1 without
    // reading.
    size_t got = 0;
    while (got < size) {
        ssize_t n = read(fd, data + got, size - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return -1;
        if (n == 0)
            return 0;
        got += static_cast<size_t>(n);
    }
    return 1;
}

// The printed 47, 183 and 0 repeat the arguments in registrationIndication, and 3 is its data size
// (31 - 28), so a change there must be repeated here.
bool sendIndication(int fd)
{
    std::vector<uint8_t> m = registrationIndication();
    std::printf(" CiPsPrimImsRegInfoInd size is %d \n", 3);
    std::printf("sendImsRegisterIndicateToServer:opSgIndHandle 0x%x, id %d, primId %d, indHandle 0x%x\n", 47, kKind,
                183, 0);
    long written = -1;
    bool ok = sendFrame(fd, m, &written);
    std::printf("shmBufLen=%d writen=%ld\n", static_cast<int>(m.size()), written);
    return ok;
}

// The request may be shorter than a header, as confirmFor pads it. The printed fields are read
// back from the finished confirm.
bool sendConfirm(int fd, const uint8_t* request, size_t size)
{
    std::vector<uint8_t> m = confirmFor(request, size);
    std::printf("sendConfirmToServer:opSgCnfHandle 0x%x, primId %d, reqHandle 0x%x\n", le::Get32(m.data() + 12),
                le::Get16(m.data() + 18), le::Get32(m.data() + 20));
    long written = -1;
    bool ok = sendFrame(fd, m, &written);
    std::printf("shmBufLen=%d writen=%ld\n", static_cast<int>(m.size()), written);
    return ok;
}

std::string hex(const uint8_t* data, size_t size)
{
    static const char kDigits[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(size * 2);
    for (size_t i = 0; i < size; ++i) {
        out += kDigits[data[i] >> 4];
        out += kDigits[data[i] & 15];
    }
    return out;
}

// Reads and drops what a frame holds beyond the receive buffer.
bool discard(int fd, uint64_t size)
{
    // Works in pieces, so the announced length never sets the memory used: 8976 bytes go as 4096,
    // 4096 and 784.
    uint8_t scrap[4096];
    while (size) {
        size_t n = size < sizeof scrap ? static_cast<size_t>(size) : sizeof scrap;
        if (readAll(fd, scrap, n) != 1)
            return false;
        size -= n;
    }
    return true;
}

// Returns only with -1, when waiting fails or the stream ends. Each round takes one frame, answers
// it by message id and prints the bytes kept.
int readLoop(int fd)
{
    std::printf("%s: readLoop for fd%d\n", "receiveMsgFromServer", fd);
    uint8_t buffer[kReceiveBuffer];
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        // Waits without a timeout. revents is not examined: a hang-up also wakes poll, and the
        // following read reports the end.
        int ready = poll(&p, 1, -1);
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready < 0) {
            std::printf("%s: wait failed: %s\n", "receiveMsgFromServer", std::strerror(errno));
            return -1;
        }
        uint8_t head[4];
        int rc = readAll(fd, head, sizeof head);
        uint32_t length = uint32_t(head[0]) << 24 | uint32_t(head[1]) << 16 | uint32_t(head[2]) << 8 | head[3];
        if (rc == 1)
            std::printf("receive: %d\n", static_cast<int>(length));
        // A 5000-byte frame keeps 1024 bytes and leaves 3976 to discard; unread, they would be
        // taken for the next length.
        size_t kept = length < sizeof buffer ? length : sizeof buffer;
        // Keeps the previous frame's fields out of a shorter one: an empty frame reads as message
        // id 0 and counts as unexpected.
        std::memset(buffer, 0, sizeof buffer);
        if (rc == 1)
            rc = readAll(fd, buffer, kept);
        if (rc == 1 && length > kept) {
            if (!discard(fd, length - kept))
                rc = 0;
            else
                std::printf("receive: frame of %u bytes, the last %u dropped\n", length,
                            static_cast<unsigned>(length - kept));
        }
        if (rc != 1) {
            // A server that went away would otherwise leave the socket
            // readable for ever with nothing to read.
            std::printf("%s: connection to the server ended\n", "receiveMsgFromServer");
            return -1;
        }
        uint32_t msgId = le::Get32(buffer + 4);
        std::printf("%s: imsStubEventHandler, srcId=0x%x, msgId=0x%x, msglen=%d\n", "imsStubEventHandler",
                    le::Get32(buffer), msgId, static_cast<int>(le::Get32(buffer + 8)));
        if (msgId == kDeregistrationId)
            sendConfirm(fd, buffer, kept);
        else if (msgId == kIndicationRequestId)
            sendIndication(fd);
        else
            std::printf(" Recved: Unexpected message\n");
        std::printf("receive: %s\n", hex(buffer, kept).c_str());
    }
}

// With times 3 this sends three frames of 504 bytes, length included, then one indication of 35. A
// count of 0, the default, or below sends only the indication.
int writeTest(int fd, int times)
{
    std::vector<uint8_t> m = testMessage();
    for (int i = 0; i < times; ++i) {
        long written = -1;
        bool ok = sendFrame(fd, m, &written);
        std::printf("writen=%ld\n", written);
        if (!ok)
            return -1;
    }
    return sendIndication(fd) ? 0 : -1;
}

}  // namespace

// Only the character after the dash or slash counts, in either case, so "-R" and "/read" both
// select reading. Other words are skipped; usage or an unknown option ends parsing at once.
Options parseOptions(int argc, const char* const argv[])
{
    Options o;
    for (int i = 1; i < argc; ++i) {
        const char* a = argv[i];
        if (a[0] != '-' && a[0] != '/')
            continue;
        switch (std::tolower(static_cast<unsigned char>(a[1]))) {
        case 'h':
        case 'u':
        case '?':
            o.usage = true;
            return o;
        case 'r':
            o.read = true;
            break;
        case 'w':
            o.write = true;
            break;
        case 't':
            // The next word is consumed whatever it looks like. A final "-t" leaves times
            // unchanged, and atoi gives 0 for text without a number.
            if (i + 1 < argc)
                o.times = std::atoi(argv[++i]);
            break;
        default:
            o.invalid = true;
            o.invalidText = a + 1;
            return o;
        }
    }
    return o;
}

// Copying into a zeroed 24-byte header keeps the reads below in bounds for a short request.
std::vector<uint8_t> confirmFor(const uint8_t* request, size_t size)
{
    uint8_t r[24] = {};
    std::memcpy(r, request, size < sizeof r ? size : sizeof r);
    uint16_t primitive = le::Get16(r + 16);
    // 178 gives a 30-byte confirm with primitive 179; other values give 34 bytes, which leaves
    // room for offsets 30 and 31 set below.
    bool shortForm = primitive == 178;
    std::vector<uint8_t> m = message(kDeregistrationId, shortForm ? 30 : 34, le::Get32(r + 12),
                                     static_cast<uint16_t>(primitive + 1), le::Get32(r + 20));
    if (primitive == 184) {
        m[30] = 2;
        m[31] = 1;
    }
    return m;
}

std::vector<uint8_t> registrationIndication()
{
    // The three data bytes follow 28 bytes of header, hence 31 in all.
    std::vector<uint8_t> m = message(kIndicationId, 31, 47, 183, 0);
    m[28] = 2;
    m[29] = 1;
    m[30] = 4;
    return m;
}

std::vector<uint8_t> testMessage()
{
    std::vector<uint8_t> m(kTestFrameLength, 0);
    // Each pair becomes its own string, since strtoul would otherwise run on through the remaining
    // digits. The 344 bytes after the first 156 stay zero.
    for (size_t i = 0; i < (sizeof kTestMessageHex - 1) / 2; ++i)
        m[i] = static_cast<uint8_t>(std::strtoul(std::string(kTestMessageHex + 2 * i, 2).c_str(), nullptr, 16));
    return m;
}

int run(int argc, const char* const argv[])
{
    // Lines reach a pipe or a file as they are printed: the read test never
    // ends on its own.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    Options o = parseOptions(argc, argv);
    if (o.usage) {
        usage();
        return 0;
    }
    if (o.invalid) {
        std::printf("Invalid argument %s.\n", o.invalidText.c_str());
        return -1;
    }
    std::string server = devroot_path(kServerPath);
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        std::printf("Cannot create socket %s: %s\n", server.c_str(), std::strerror(errno));
        return -1;
    }
    // The client's own name, beside the working folder's "tmp".
    sockaddr_un own{};
    own.sun_family = AF_UNIX;
    std::snprintf(own.sun_path, sizeof own.sun_path, "tmp/%05d", static_cast<int>(getpid()));
    // bind fails on an existing name, and an earlier process with the same id may have left one.
    unlink(own.sun_path);
    // A failure is only printed, because a client can connect without a name of its own.
    bool bound = bind(fd, reinterpret_cast<sockaddr*>(&own), sizeof own) == 0;
    if (bound)
        std::printf("bind socket successfully %s\n", own.sun_path);
    else
        std::printf("Cannot bind to socket %s: %s\n", own.sun_path, std::strerror(errno));
    sockaddr_un peer{};
    peer.sun_family = AF_UNIX;
    int status = -1;
    // Equal length is refused too, as the terminating zero needs a byte.
    if (server.size() >= sizeof peer.sun_path) {
        std::printf("Cannot connect to socket %s: %s\n", server.c_str(), std::strerror(ENAMETOOLONG));
    } else {
        std::memcpy(peer.sun_path, server.c_str(), server.size() + 1);
        if (connect(fd, reinterpret_cast<sockaddr*>(&peer), sizeof peer) != 0) {
            std::printf("Cannot connect to socket %s: %s\n", server.c_str(), std::strerror(errno));
        } else {
            std::printf("connect socket successfully %s, fd=%d\n", server.c_str(), fd);
            status = 0;
            // Reading wins when both options are given.
            if (o.read)
                status = readLoop(fd);
            else if (o.write)
                status = writeTest(fd, o.times);
        }
    }
    close(fd);
    if (bound)
        unlink(own.sun_path);
    return status;
}

}  // namespace sockprobe
