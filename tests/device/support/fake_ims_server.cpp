/*
 * Listens on a Unix stream socket and serves one client from its own thread, cutting the byte
 * stream into frames of a 4-byte big-endian length and a body. Tests read the collected frames and
 * send messages framed the same way through m_client, which they share with the thread under the
 * mutex. Once that client has gone no other is accepted, and the thread only waits for the byte
 * the destructor writes.
 */
#include "device/support/fake_ims_server.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <stdexcept>

namespace devtest {

FakeImsServer::FakeImsServer(const std::string& socketPath) : m_path(socketPath)
{
    // bind() creates the socket file but not the folders above it.
    std::filesystem::create_directories(std::filesystem::path(socketPath).parent_path());
    m_listen = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, socketPath.c_str(), sizeof addr.sun_path - 1);
    if (m_listen < 0 || bind(m_listen, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        listen(m_listen, 2) != 0 || pipe2(m_stop, O_CLOEXEC) != 0)
        throw std::runtime_error("fake IMS server cannot listen at " + socketPath);
    // The socket already listens here, so a client can connect as soon as the constructor returns,
    // even before the thread reaches accept4().
    m_thread = std::thread([this] { serve(); });
}

FakeImsServer::~FakeImsServer()
{
    (void)!write(m_stop[1], "x", 1);
    // After the join m_client no longer changes and can be read without the lock. It is -1 if the
    // thread has already closed the client, so nothing is closed twice.
    m_thread.join();
    if (m_client >= 0)
        close(m_client);
    close(m_listen);
    close(m_stop[0]);
    close(m_stop[1]);
    unlink(m_path.c_str());
}

void FakeImsServer::serve()
{
    std::vector<uint8_t> pending;
    int client = -1;
    for (;;) {
        // Either the listener or the client is polled, so a second connection stays unaccepted
        // while the first is open.
        pollfd fds[2] = {{m_stop[0], POLLIN, 0}, {client >= 0 ? client : m_listen, POLLIN, 0}};
        if (poll(fds, 2, -1) < 0)
            continue;
        if (fds[0].revents)
            return;
        if (client < 0) {
            // If this fails, client stays negative and the next round polls the listener again.
            client = accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
            std::lock_guard<std::mutex> lock(m_mutex);
            m_client = client;
            m_changed.notify_all();
            continue;
        }
        uint8_t buf[4096];
        ssize_t n = recv(client, buf, sizeof buf, 0);
        if (n <= 0) {
            // The client is gone (or was shut out here): wait for the stop.
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                // Closed and reset under one lock, so that send() and closeClient() cannot use a
                // descriptor number that is already closed and perhaps reused.
                close(client);
                m_client = -1;
                m_changed.notify_all();
            }
            pollfd stop{m_stop[0], POLLIN, 0};
            poll(&stop, 1, -1);
            return;
        }
        pending.insert(pending.end(), buf, buf + n);
        std::lock_guard<std::mutex> lock(m_mutex);
        // One recv() may bring part of a frame or several. From 00 00 00 02 41 42 00 the frame 41
        // 42 is taken and the last 00 waits in pending for more. A length of 0 gives an empty
        // frame.
        while (pending.size() >= 4) {
            // Widened before the shift, because a byte of 0x80 or more shifted by 24 does not fit
            // in an int.
            size_t length = size_t(pending[0]) << 24 | size_t(pending[1]) << 16 | size_t(pending[2]) << 8 | pending[3];
            if (pending.size() < 4 + length)
                break;
            m_frames.emplace_back(pending.begin() + 4, pending.begin() + 4 + static_cast<long>(length));
            pending.erase(pending.begin(), pending.begin() + 4 + static_cast<long>(length));
        }
        m_changed.notify_all();
    }
}

bool FakeImsServer::waitForFrames(size_t count, std::chrono::milliseconds deadline)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    // Frames are never removed, so the count is the total since the start.
    return m_changed.wait_for(lock, deadline, [&] { return m_frames.size() >= count; });
}

std::vector<std::vector<uint8_t>> FakeImsServer::frames()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_frames;
}

bool FakeImsServer::send(const std::vector<uint8_t>& message, std::chrono::milliseconds deadline)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    // The deadline covers only the wait for a client, not the sending below.
    if (!m_changed.wait_for(lock, deadline, [&] { return m_client >= 0; }))
        return false;
    uint32_t length = static_cast<uint32_t>(message.size());
    // A message of 300 bytes gets the prefix 00 00 01 2C.
    std::vector<uint8_t> frame = {static_cast<uint8_t>(length >> 24), static_cast<uint8_t>(length >> 16),
                                  static_cast<uint8_t>(length >> 8), static_cast<uint8_t>(length)};
    frame.insert(frame.end(), message.begin(), message.end());
    size_t done = 0;
    while (done < frame.size()) {
        // MSG_NOSIGNAL makes a closed connection an error here instead of a SIGPIPE that would end
        // the test process. The lock is held for the whole loop, so frames from two threads do not
        // mix and the descriptor stays open.
        ssize_t n = ::send(m_client, frame.data() + done, frame.size() - done, MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

void FakeImsServer::closeClient()
{
    // shutdown() makes recv() in serve() report the end while the descriptor stays valid; closing
    // it here would leave that thread polling a dead number.
    std::lock_guard<std::mutex> lock(m_mutex);
    // The serving thread sees the end and closes the descriptor.
    if (m_client >= 0)
        shutdown(m_client, SHUT_RDWR);
}

}  // namespace devtest
