/*
 * One thread polls a stop pipe together with either the listening socket or the connected client,
 * so a single client is served at a time. Each request is read whole, recorded and then answered
 * by handle from the script, the responder and the current fault. Tests call the other methods
 * from their own threads; the client descriptor, the settings and the request list are shared
 * under m_mutex, and m_changed wakes those waiting for requests. Frame headers are big-endian,
 * while the words inside vector payloads and chunks use the host's byte order.
 */
#include "device/support/fake_voxd.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <stdexcept>


namespace devtest {

namespace {

uint32_t be32(const uint8_t* p)
{
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

void putBe32(std::vector<uint8_t>& out, uint32_t v)
{
    out.push_back(static_cast<uint8_t>(v >> 24));
    out.push_back(static_cast<uint8_t>(v >> 16));
    out.push_back(static_cast<uint8_t>(v >> 8));
    out.push_back(static_cast<uint8_t>(v));
}

void putHost32(std::vector<uint8_t>& out, uint32_t v)
{
    uint8_t b[4];
    std::memcpy(b, &v, 4);
    out.insert(out.end(), b, b + 4);
}

uint32_t host32(const uint8_t* p)
{
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

// Loops because a stream read may return fewer bytes than asked for. End of stream and errors both
// give false; a size of 0 succeeds without reading, which a frame with an empty payload relies on.
bool readAll(int fd, uint8_t* data, size_t size)
{
    size_t done = 0;
    while (done < size) {
        ssize_t n = read(fd, data + done, size - done);
        if (n <= 0)
            return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

}  // namespace

FakeVoxd::FakeVoxd(const std::string& socketPath) : m_path(socketPath)
{
    m_listen = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    // The comparison is >= because the path's closing NUL must fit in sun_path too.
    if (socketPath.size() >= sizeof a.sun_path)
        throw std::runtime_error("socket path too long: " + socketPath);
    std::strcpy(a.sun_path, socketPath.c_str());
    // A socket file left by an earlier run would make bind fail.
    unlink(socketPath.c_str());
    if (bind(m_listen, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(m_listen, 4) != 0)
        throw std::runtime_error("fake voxd cannot listen on " + socketPath);
    if (pipe(m_stop) != 0)
        throw std::runtime_error("pipe");
    // Started last, since serve uses the listening socket and the stop pipe at once.
    m_thread = std::thread([this] { serve(); });
}

FakeVoxd::~FakeVoxd()
{
    // The byte wakes the poll in serve, which has no timeout. The thread must be joined before the
    // descriptors it polls are closed.
    if (write(m_stop[1], "x", 1) != 1) {
    }
    m_thread.join();
    closeClient();
    close(m_listen);
    close(m_stop[0]);
    close(m_stop[1]);
    unlink(m_path.c_str());
}

// Replaces any earlier answer for the number. A request without an entry gets the default answer:
// result 0 and zero-filled outputs.
void FakeVoxd::script(int32_t number, Answer answer)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_script[number] = std::move(answer);
}

void FakeVoxd::fault(Fault fault)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_fault = fault;
}

void FakeVoxd::responder(Responder responder)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_responder = std::move(responder);
}

bool FakeVoxd::sendRaw(const std::vector<uint8_t>& bytes)
{
    int fd;
    {
        // The lock covers only the copy of the descriptor, so a send that blocks on a full socket
        // does not hold up other users of the mutex.
        std::lock_guard<std::mutex> lock(m_mutex);
        fd = m_client;
    }
    return fd >= 0 && sendAll(fd, bytes);
}

bool FakeVoxd::connected()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_client >= 0;
}

void FakeVoxd::closeClient()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_client >= 0) {
        shutdown(m_client, SHUT_RDWR);
        close(m_client);
        // With -1 stored, serve turns back to the listening socket on its next pass, so a client
        // can connect again. A repeated call finds nothing to close.
        m_client = -1;
    }
    m_changed.notify_all();
}

bool FakeVoxd::sendAll(int fd, const std::vector<uint8_t>& bytes)
{
    size_t done = 0;
    while (done < bytes.size()) {
        // MSG_NOSIGNAL turns a write to a departed client into an error return; otherwise SIGPIPE
        // could end the test process.
        ssize_t n = send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

bool FakeVoxd::notify(int32_t event, const std::vector<uint8_t>& data)
{
    int fd;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        fd = m_client;
    }
    // The third header word is 0 for a notification and 1 for a response from handle.
    return fd >= 0 && sendAll(fd, frame(event, 0, data));
}

bool FakeVoxd::waitForRequests(size_t count, std::chrono::milliseconds deadline)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    // The count is the total since construction, not the number of new requests, and requests that
    // already arrived satisfy it at once.
    return m_changed.wait_for(lock, deadline, [&] { return m_requests.size() >= count; });
}

std::vector<FakeVoxd::Request> FakeVoxd::requests()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_requests;
}

std::vector<uint8_t> FakeVoxd::frame(int32_t message, uint32_t third, const std::vector<uint8_t>& payload)
{
    std::vector<uint8_t> out;
    // The length covers the two words after it but not itself: a 4-byte payload gives length 12
    // and a frame of 16 bytes.
    putBe32(out, static_cast<uint32_t>(payload.size() + 8));
    putBe32(out, static_cast<uint32_t>(message));
    putBe32(out, third);
    out.insert(out.end(), payload.begin(), payload.end());
    return out;
}

std::vector<uint8_t> FakeVoxd::chunks(const std::vector<std::vector<uint8_t>>& pieces)
{
    std::vector<uint8_t> out;
    for (const auto& p : pieces) {
        putHost32(out, static_cast<uint32_t>(p.size()));
        // Padding goes between the length word and its data, not before the length word. For
        // pieces of 5 and 4 bytes, the first ends at 9, the second length takes 9 to 12, and its
        // data starts at 16.
        while (out.size() % 4)
            out.push_back(0);
        out.insert(out.end(), p.begin(), p.end());
    }
    return out;
}

// Reads the request number and two counts, then the inputs, then one expected length per output.
// The payload must end exactly there. On false, out may already hold some of the fields.
bool FakeVoxd::parseVector(const std::vector<uint8_t>& payload, Request& out)
{
    if (payload.size() < 12)
        return false;
    out.number = static_cast<int32_t>(host32(payload.data()));
    uint32_t inCount = host32(payload.data() + 4);
    uint32_t outCount = host32(payload.data() + 8);
    size_t pos = 12;
    for (uint32_t i = 0; i < inCount; ++i) {
        if (pos + 4 > payload.size())
            return false;
        uint32_t length = host32(payload.data() + pos);
        // Skips the length word and rounds up to 4, matching chunks: a length word at 21 puts its
        // data at 28.
        pos = (pos + 4 + 3) & ~size_t{3};
        if (pos + length > payload.size())
            return false;
        out.inputs.emplace_back(payload.begin() + static_cast<long>(pos), payload.begin() + static_cast<long>(pos + length));
        pos += length;
    }
    for (uint32_t i = 0; i < outCount; ++i) {
        if (pos + 4 > payload.size())
            return false;
        out.outputs.push_back(host32(payload.data() + pos));
        pos += 4;
    }
    return pos == payload.size();
}

std::vector<uint8_t> FakeVoxd::ssInfo(int32_t kind, int32_t statusA, int32_t statusB, bool uri, uint8_t ton,
                                      const std::string& uriText, const std::string& number)
{
    std::vector<uint8_t> r(1084, 0);
    std::memcpy(&r[0], &kind, 4);
    std::memcpy(&r[4], &statusA, 4);
    std::memcpy(&r[8], &statusB, 4);
    int32_t flag = uri ? 1 : 0;
    std::memcpy(&r[12], &flag, 4);
    r[20] = ton;
    // The cap of 255 leaves byte 277 zero, so the text stays terminated before the number begins
    // at 278.
    std::memcpy(&r[22], uriText.data(), std::min<size_t>(uriText.size(), 255));
    std::memcpy(&r[278], number.data(), std::min<size_t>(number.size(), 255));
    return r;
}

void FakeVoxd::handle(int fd, const Request& request)
{
    Answer answer;
    Fault fault;
    Responder responder;
    {
        // Settings are copied and the lock released before the responder runs, so it can call
        // locking methods of this object without a deadlock.
        std::lock_guard<std::mutex> lock(m_mutex);
        fault = m_fault;
        responder = m_responder;
        auto it = m_script.find(request.number);
        if (it != m_script.end())
            answer = it->second;
    }
    if (responder)
        responder(request, answer);
    switch (fault) {
    case Fault::Silence:
        return;
    case Fault::Disconnect:
        closeClient();
        return;
    case Fault::Oversized: {
        std::vector<uint8_t> big;
        // Only the 12-byte header is sent: it announces 2 MiB, and no payload follows.
        putBe32(big, 2u * 1024 * 1024);
        putBe32(big, static_cast<uint32_t>(request.message));
        putBe32(big, 1);
        sendAll(fd, big);
        return;
    }
    default:
        break;
    }
    std::vector<std::vector<uint8_t>> pieces;
    std::vector<uint8_t> result(4);
    std::memcpy(result.data(), &answer.result, 4);
    pieces.push_back(result);
    // Starts at 1 because the result word fills the first expected output. With expected lengths 4
    // and 24, the second piece is answer.outputs[0], or 24 zero bytes when that is absent.
    for (size_t i = 1; i < request.outputs.size(); ++i) {
        if (i - 1 < answer.outputs.size())
            pieces.push_back(answer.outputs[i - 1]);
        else
            pieces.emplace_back(request.outputs[i], 0);
    }
    int32_t number = fault == Fault::Mismatch ? request.message + 1 : request.message;
    sendAll(fd, frame(number, 1, chunks(pieces)));
    for (const auto& n : answer.after)
        sendAll(fd, frame(n.event, 0, n.data));
}

void FakeVoxd::serve()
{
    for (;;) {
        int client;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            client = m_client;
        }
        pollfd fds[2] = {{m_stop[0], POLLIN, 0}, {client >= 0 ? client : m_listen, POLLIN, 0}};
        if (poll(fds, 2, -1) < 0)
            continue;
        if (fds[0].revents)
            return;
        if (client < 0) {
            int fd = accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd >= 0) {
                std::lock_guard<std::mutex> lock(m_mutex);
                m_client = fd;
                m_changed.notify_all();
            }
            continue;
        }
        uint8_t head[12];
        if (!readAll(client, head, 4)) {
            closeClient();
            continue;
        }
        uint32_t length = be32(head);
        // A length below 8 cannot cover the two header words and would wrap in length - 8 below.
        // The upper bound of 4 MiB limits the buffer; either case drops the client.
        if (length < 8 || length > 4u * 1024 * 1024 || !readAll(client, head + 4, 8)) {
            closeClient();
            continue;
        }
        Request request;
        request.message = static_cast<int32_t>(be32(head + 4));
        request.responseLength = be32(head + 8);
        request.raw.resize(length - 8);
        if (!readAll(client, request.raw.data(), request.raw.size())) {
            closeClient();
            continue;
        }
        // Only message -99 is parsed as a vector. Other requests are still recorded and answered,
        // under number -1.
        if (request.message != -99 || !parseVector(request.raw, request))
            request.number = -1;
        {
            // Recorded before handle runs, so a client that has its answer finds the request
            // listed, and silenced requests are listed too.
            std::lock_guard<std::mutex> lock(m_mutex);
            m_requests.push_back(request);
            m_changed.notify_all();
        }
        handle(client, request);
    }
}

}  // namespace devtest
