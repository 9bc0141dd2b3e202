// castlink: LAN clients' eMBMS commands over TCP, the radio over the bus,
// the radio's eMBMS events back to every client.
//
// Two threads. The bus thread (main) runs the event loop: the bus context
// is its own, so the server thread reaches the radio only through records
// on an in-process socket pair, one request at a time. The server thread
// accepts the clients and handles their commands.

#include <arpa/inet.h>
#include <fcntl.h>
#include <getopt.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "device/castlink/embms_service.h"
#include "device/platform/clock.h"
#include "device/platform/devnode.h"
#include "device/platform/log.h"
#include "device/platform/rilutil.h"
#include "device/platform/ubus.h"
#include "device/platform/uci.h"
#include "device/platform/uloop.h"

namespace {

constexpr unsigned kRilRequest = 522;
constexpr int kDefaultPort = 7777;
// lookup() pauses for a second after each failed try, so a bus object that never appears holds its
// caller up for about 20 seconds.
constexpr int kLookupTries = 20;

#define LOG(...) __android_log_print(DEVICE_LOG_INFO, "embms", __VA_ARGS__)
#define LOG_ERR(...) __android_log_print(DEVICE_LOG_ERROR, "embms", __VA_ARGS__)

// A radio request between the threads: valid only inside the process, and
// only the process itself holds the other end of the pair.
struct EmbmsRequest {
    uint32_t status;  // 1 at sending, 0 when the radio answered with data
    // Both pointers lead to objects of embms_send_command_to_ril, which stays blocked until the
    // record comes back. The bus thread must not touch them once it has written its answer.
    std::string* reply;
    const std::string* command;
};

// main sets the globals that the server thread uses before it starts that thread, so they are read
// without a lock. g_ctx and g_buf are used by the bus thread alone.
ubus_context* g_ctx = nullptr;
uint32_t g_rilId = 0;
int g_embms = -1;
int g_busEnd = -1;     // the bus thread's end of the pair
int g_serverEnd = -1;  // the server thread's end
// A pipe: main writes one byte to end 1 to stop the server thread, which polls end 0 together with
// its sockets.
int g_stop[2] = {-1, -1};
castlink::EmbmsService* g_service = nullptr;
blob_buf g_buf;

// Runs on the server thread as the service's driver seam. A failure is only logged, so the service
// carries on and its tables do not depend on the driver's result.
void driverRequest(uint32_t request, const void* record, size_t size)
{
    if (g_embms < 0 || devnode_ioctl(g_embms, request, const_cast<void*>(record), size) < 0)
        LOG_ERR("IOCTL embms_dev error!\n");
}

// send may take only part of the text: if 1000 of 3000 bytes go out, the next round starts at byte
// 1000. On an error the rest is dropped and the client stays in the table; it is removed only when
// serveClient finds its connection ended. Both threads call this, the bus thread for events and
// the server thread for replies.
void sendAll(int fd, const std::string& text)
{
    size_t done = 0;
    while (done < text.size()) {
        // MSG_NOSIGNAL makes a send to a client that has hung up fail with an error; without it
        // the SIGPIPE would end the whole process.
        ssize_t n = send(fd, text.data() + done, text.size() - done, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            LOG_ERR("error:%s", text.c_str() + done);
            return;
        }
        done += static_cast<size_t>(n);
    }
}

// The server thread's way to the radio.
std::string embms_send_command_to_ril(const std::string& command)
{
    std::string reply;
    // Only the pointers cross the socket pair. The bus thread appends to reply directly, which
    // needs no lock because this thread does nothing but wait in read meanwhile.
    EmbmsRequest r{1, &reply, &command};
    if (write(g_serverEnd, &r, sizeof r) != static_cast<ssize_t>(sizeof r))
        return "ERROR\r\n";
    // The returned record serves as the signal that reply is complete. It is collected piece by
    // piece because a stream socket may hand over fewer bytes than asked for.
    EmbmsRequest back{};
    size_t got = 0;
    while (got < sizeof back) {
        ssize_t n = read(g_serverEnd, reinterpret_cast<char*>(&back) + got, sizeof back - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return "ERROR\r\n";  // the bus thread has gone
        got += static_cast<size_t>(n);
    }
    return reply;
}

// Runs inside ubus_invoke on the bus thread, with the request record as priv. Each path appends
// either the radio's text or an ERROR line, so the waiting client gets a reply even when the radio
// refuses.
void embms_rilrequest_cb(ubus_request* req, int, blob_attr* msg)
{
    auto* r = static_cast<EmbmsRequest*>(req->priv);
    unsigned request = 0;
    unsigned error = 0;
    void* data = nullptr;
    size_t len = 0;
    if (rilutil_parseResponse(msg, &request, &error, &data, &len) != 0) {
        LOG_ERR("rilutil_parseResponse error\n");
        r->reply->append("ERROR\r\n");
        return;
    }
    if (request != kRilRequest || error != 0 || !data || len == 0) {
        if (error != 0)
            LOG_ERR("EMBMS set err %d\n", error);
        r->reply->append("ERROR\r\n");
    } else {
        // The data need not end in a zero byte, so strnlen stops at the first zero or at len,
        // whichever comes first.
        r->reply->append(static_cast<const char*>(data), strnlen(static_cast<const char*>(data), len));
        r->status = 0;
    }
    rilutil_freeResponseData(request, data, len);
}

// Takes one record from the server thread, performs the radio request to its end and sends the
// same record back. The event loop does nothing else meanwhile, so radio events wait until the
// request is done.
void accept_embms_receive_cb(uloop_fd* u, unsigned)
{
    EmbmsRequest r{};
    ssize_t n = read(u->fd, &r, sizeof r);
    if (n != static_cast<ssize_t>(sizeof r)) {
        // Zero bytes mean that the other end is closed. The watch has to go then, since the
        // descriptor would stay readable and call this without pause.
        if (n == 0)
            uloop_fd_delete(u);
        return;
    }
    // The callback may already have appended an ERROR line before ubus_invoke reports a failure.
    // Comparing the size with this one keeps the client from getting two.
    size_t before = r.reply->size();
    // ubus_invoke returns only after the request has finished, so a pointer to the local record is
    // valid for as long as the callback can use it.
    if (rilutil_makeRequestBlob(&g_buf, kRilRequest, r.command->data(), r.command->size()) != 0 ||
        ubus_invoke(g_ctx, g_rilId, "ril_request", g_buf.head, embms_rilrequest_cb, &r, 0) != 0) {
        if (r.reply->size() == before)
            r.reply->append("ERROR\r\n");
    }
    if (write(u->fd, &r, sizeof r) != static_cast<ssize_t>(sizeof r))
        LOG_ERR("embms answer not written\n");
}

// Passes a radio event to the connected clients exactly as it came, if its text contains %MBMSEV;
// other events are dropped. An error code is logged but does not hold the text back. The text is
// copied first, so the response data can be freed at the end whatever happened.
int embms_Ind_notify(ubus_context*, ubus_object*, ubus_request_data*, const char*, blob_attr* msg)
{
    unsigned request = 0;
    unsigned error = 0;
    void* data = nullptr;
    size_t len = 0;
    if (rilutil_parseResponse(msg, &request, &error, &data, &len) != 0) {
        LOG_ERR("error:rilutil_parseResponse\n");
        return 0;
    }
    if (error != 0)
        LOG_ERR("unsolicited id %d, error code %d\n", request, error);
    std::string text = data ? std::string(static_cast<const char*>(data), strnlen(static_cast<const char*>(data), len))
                            : std::string();
    // forEachClient holds the client table while sending, so the server thread cannot remove and
    // close a descriptor in the middle of this.
    if (!text.empty() && text.find("%MBMSEV") != std::string::npos && g_service)
        g_service->forEachClient([&](int fd) { sendAll(fd, text); });
    rilutil_freeResponseData(request, data, len);
    return 0;
}

int embms_test(ubus_context*, ubus_object*, ubus_request_data*, const char*, blob_attr*)
{
    return 0;
}

const ubus_method g_methods[] = {UBUS_METHOD_NOARG("embms_test", embms_test)};
ubus_object_type g_type = UBUS_OBJECT_TYPE("embms", g_methods);
ubus_object g_object = {"embms", 0, nullptr, &g_type, g_methods, UBUS_ARRAY_SIZE(g_methods), false};
ubus_subscriber g_subscriber{};

bool lookup(const char* path, uint32_t* id)
{
    for (int i = 0; i < kLookupTries; ++i) {
        if (ubus_lookup_id(g_ctx, path, id) == 0)
            return true;
        dev_clock_sleep_ns(device::kNsPerSec);
    }
    return false;
}

// The socket carries no traffic; the ioctl merely needs some socket to reach the interface by its
// name.
bool macOf(uint8_t mac[6])
{
    int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (s < 0) {
        LOG_ERR("create socket fail\n");
        return false;
    }
    ifreq ifr{};
    snprintf(ifr.ifr_name, sizeof ifr.ifr_name, "uap0");
    bool ok = ioctl(s, SIOCGIFHWADDR, &ifr) == 0;
    close(s);
    if (!ok) {
        LOG_ERR("mac ioctl error\n");
        return false;
    }
    memcpy(mac, ifr.ifr_hwaddr.sa_data, 6);
    return true;
}

// Where the clients connect: -b ADDR[:PORT]; else the LAN address from
// the configuration, all addresses only when none is set.
bool listenAddress(const std::string& option, sockaddr_in& addr)
{
    addr = {};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(kDefaultPort);
    addr.sin_addr.s_addr = htonl(INADDR_ANY);
    std::string host = option;
    if (host.empty()) {
        uci_context* ctx = uci_alloc_context();
        if (ctx) {
            uci_ptr ptr{};
            // uci_lookup_ptr splits the path in place, so it needs a writable array and not a
            // string literal.
            char path[] = "network.lan.ipaddr";
            if (uci_lookup_ptr(ctx, &ptr, path, false) == UCI_OK && (ptr.flags & UCI_LOOKUP_COMPLETE) && ptr.o &&
                ptr.o->type == UCI_TYPE_STRING)
                host = ptr.o->v.string;
            uci_free_context(ctx);
        }
        if (host.empty())
            return true;
    }
    // A configured address takes the same way as one from -b and may carry a port too. ADDR:8000
    // gives port 8000 and leaves ADDR for inet_pton; without a colon the port stays 7777. Trailing
    // characters, as in ADDR:80x, or a port above 65535 make the whole address invalid.
    size_t colon = host.find(':');
    if (colon != std::string::npos) {
        char* end = nullptr;
        long port = strtol(host.c_str() + colon + 1, &end, 10);
        if (*end || port < 0 || port > 65535)
            return false;
        addr.sin_port = htons(static_cast<uint16_t>(port));
        host.resize(colon);
    }
    return inet_pton(AF_INET, host.c_str(), &addr.sin_addr) == 1;
}

// Handles what one recv returns, at most kMaxCommand bytes, as one command and sends the whole
// reply before the next client gets its turn.
void serveClient(int slot, int fd)
{
    char buf[castlink::kMaxCommand];
    ssize_t n = recv(fd, buf, sizeof buf, 0);
    if (n <= 0) {
        if (n < 0)
            LOG_ERR("recvfrom cmd err!\n");
        LOG("socket fd=%d closed\n", fd);
        // The slot is freed before the descriptor is closed. In the other order the bus thread
        // could send an event to a closed descriptor, or to a new one that had been given the same
        // number.
        g_service->removeClient(slot);
        close(fd);
        return;
    }
    sendAll(fd, g_service->handle(slot, std::string(buf, static_cast<size_t>(n))));
}

void serverThread(sockaddr_in addr)
{
    int lsock = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (lsock < 0) {
        LOG_ERR("Failded obtain socket\n");
        return;
    }
    int one = 1;
    if (setsockopt(lsock, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0)
        LOG_ERR("setsockopt error!\n");
    if (bind(lsock, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        LOG_ERR("Failed to bind\n");
        close(lsock);
        return;
    }
    if (listen(lsock, 10) != 0) {
        LOG_ERR("Failed to listen\n");
        close(lsock);
        return;
    }
    device::DescriptorWait wait;
    for (;;) {
        // Every client, whatever its descriptor's number.
        std::vector<pollfd> fds{{g_stop[0], POLLIN, 0}, {lsock, POLLIN, 0}};
        // Entry 2 + slot belongs to that slot, so slot 3 is at index 5. A free slot gives
        // descriptor -1, which poll skips, and that keeps the positions fixed. The list is rebuilt
        // each round because clients come and go.
        for (int slot = 0; slot < castlink::kMaxClients; ++slot)
            fds.push_back({g_service->clientFd(slot), POLLIN, 0});
        if (wait.poll(fds.data(), fds.size()) < 0) {
            LOG_ERR("Failed select\n");
            continue;
        }
        if (fds[0].revents)
            break;
        if (fds[1].revents & POLLIN) {
            sockaddr_in peer{};
            socklen_t len = sizeof peer;
            // Accepting comes before serving, so a slot freed further down is not filled again
            // until the next round. A client accepted now is not in this round's list either and
            // is first polled in the next one.
            int c = accept4(lsock, reinterpret_cast<sockaddr*>(&peer), &len, SOCK_CLOEXEC);
            if (c < 0) {
                LOG_ERR("accept new socket error\n");
            } else if (g_service->addClient(c, peer.sin_addr.s_addr) < 0) {
                LOG("accept new socket success,but embms_connected_full\n");
                close(c);
            } else {
                LOG("accept new socket success,%d \n", c);
            }
        }
        for (int slot = 0; slot < castlink::kMaxClients; ++slot) {
            const pollfd& p = fds[2 + static_cast<size_t>(slot)];
            if (p.fd >= 0 && p.revents)
                serveClient(slot, p.fd);
        }
    }
    // clientFds returns a copy, so the table is no longer locked while the descriptors are closed.
    for (int fd : g_service->clientFds())
        close(fd);
    close(lsock);
}

int g_signalFd = -1;

void signalCb(uloop_fd* u, unsigned)
{
    signalfd_siginfo si{};
    if (read(u->fd, &si, sizeof si) != static_cast<ssize_t>(sizeof si))
        return;
    LOG("%s:exit signal num=%d\n", "embms_service_exit_func", static_cast<int>(si.ssi_signo));
    uloop_end();
}

}  // namespace

int main(int argc, char** argv)
{
    device::ClockThread clockThread;
    set_process_tag("embms");
    set_log_tag("embms");
    // The signals end the event loop; the main path then closes the driver
    // and ends the program.
    sigset_t sigs;
    sigemptyset(&sigs);
    sigaddset(&sigs, SIGINT);
    sigaddset(&sigs, SIGQUIT);
    sigaddset(&sigs, SIGTERM);
    // signalfd delivers only signals that are blocked; otherwise their default action would end
    // the program without the cleanup. Blocking them before the server thread starts lets that
    // thread inherit the mask.
    pthread_sigmask(SIG_BLOCK, &sigs, nullptr);
    g_signalFd = signalfd(-1, &sigs, SFD_CLOEXEC | SFD_NONBLOCK);

    const char* busPath = nullptr;
    std::string bindOption;
    int opt;
    while ((opt = getopt(argc, argv, "cs:b:")) != -1) {
        if (opt == 's')
            busPath = optarg;
        else if (opt == 'b')
            bindOption = optarg;
        else if (opt != 'c')
            return 1;
    }
    sockaddr_in addr{};
    if (!listenAddress(bindOption, addr)) {
        fprintf(stderr, "castlink: bad listen address '%s'\n", bindOption.c_str());
        return 1;
    }

    uloop_init();
    g_ctx = ubus_connect(busPath);
    if (!g_ctx) {
        LOG_ERR("%s: Failed to connect to ubus\n", "main");
        return 0;
    }
    if (!lookup("ril", &g_rilId)) {
        LOG_ERR("%s: Failed to look up RIL object\n", "main");
        ubus_free(g_ctx);
        return 0;
    }
    // Ties the bus connection to the event loop, so that radio events reach embms_Ind_notify while
    // uloop_run is running.
    ubus_add_uloop(g_ctx);
    uloop_fd signalWatch{};
    signalWatch.fd = g_signalFd;
    signalWatch.cb = signalCb;
    uloop_fd_add(&signalWatch, ULOOP_READ);

    castlink::EmbmsService service(castlink::Seams{embms_send_command_to_ril, driverRequest, macOf});
    g_service = &service;
    bool ok = false;
    std::thread server;
    uloop_fd busEnd{};
    // A break leaves ok false and goes to the common cleanup, which closes only what was opened.
    // The driver, the bus object and the socket pair are required; without the subscription the
    // program still serves commands and merely passes on no events.
    do {
        g_embms = devnode_open("/dev/embms", O_RDWR);
        if (g_embms < 0) {
            LOG_ERR("Failed open /dev/embms\n");
            break;
        }
        int rc = ubus_add_object(g_ctx, &g_object);
        if (rc != 0) {
            LOG_ERR("pb_main,Failed to add object: %s\n", ubus_strerror(rc));
            break;
        }
        g_subscriber.cb = embms_Ind_notify;
        rc = ubus_register_subscriber(g_ctx, &g_subscriber);
        if (rc != 0)
            LOG_ERR("Failed to add watch handler: %s\n", ubus_strerror(rc));
        uint32_t unsolId = 0;
        if (lookup("ril.unsol", &unsolId)) {
            rc = ubus_subscribe(g_ctx, &g_subscriber, unsolId);
            LOG("Watching object service_embms %08x: %s\n", unsolId, ubus_strerror(rc));
        } else {
            LOG_ERR("%s: Failed to look up RIL unsol object\n", "embms_addsubscriber");
        }
        int pair[2];
        if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0 || pipe2(g_stop, O_CLOEXEC) != 0) {
            LOG_ERR("usock failed\n");
            break;
        }
        g_busEnd = pair[0];
        g_serverEnd = pair[1];
        server = device::startThread([addr] { serverThread(addr); });
        busEnd.fd = g_busEnd;
        busEnd.cb = accept_embms_receive_cb;
        // uloop makes a descriptor non-blocking unless ULOOP_BLOCKING is given. The callback
        // writes its answer with a single call and relies on that call waiting.
        uloop_fd_add(&busEnd, ULOOP_READ | ULOOP_BLOCKING);
        ok = true;
    } while (false);

    if (!ok)
        LOG_ERR("%s: embms_main error!\n", "main");
    else
        uloop_run();

    if (server.joinable()) {
        // The watch goes first, so the loop no longer refers to busEnd. The shutdown then wakes a
        // server thread waiting for a radio answer, and the byte in the pipe wakes one waiting in
        // poll. Only after the join may the descriptors be closed and g_service be cleared, since
        // that thread uses them to its end.
        uloop_fd_delete(&busEnd);
        // A request the server thread still waits on gets its end.
        shutdown(g_busEnd, SHUT_RDWR);
        if (write(g_stop[1], "x", 1) != 1)
            LOG_ERR("server thread not told to stop\n");
        server.join();
    }
    if (g_embms >= 0) {
        devnode_close(g_embms);
        LOG("%s:close embms_dev success\n", "embms_service_exit_func");
    }
    g_service = nullptr;
    for (int fd : {g_busEnd, g_serverEnd, g_stop[0], g_stop[1], g_signalFd})
        if (fd >= 0)
            close(fd);
    ubus_free(g_ctx);
    uloop_done();
    blob_buf_free(&g_buf);
    return 0;
}
