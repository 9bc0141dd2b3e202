// Opening, closing and switching the interfaces of a device under test, and
// the test-log switch.
#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <new>

#include "wifitest/airbenchapi/exchange.h"

using namespace airbench;

extern "C" {

DUTContext* OpenDUT(const char* address)
{
    Trace("OpenDUT\n");
    // An address that does not parse, or a socket that cannot be made, would
    // give a handle whose every command fails: report it here instead.
    in_addr parsed{};
    if (address == nullptr || inet_aton(address, &parsed) == 0) {
        Trace("OpenDUT failed: invalid address\n");
        return nullptr;
    }
    auto* ctx = new (std::nothrow) DUTContext;
    if (ctx == nullptr) {
        Trace("OpenDUT failed: no memory\n");
        return nullptr;
    }
    if (TestLogOn())
        ChooseTestLogFile();
    ctx->timeoutSetting = 10000;
    ctx->peer.sin_family = AF_INET;
    ctx->peer.sin_addr = parsed;
    ctx->peer.sin_port = htons(9034);
    ctx->sock = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP);
    if (ctx->sock < 0) {
        Trace("OpenDUT failed: no socket\n");
        delete ctx;
        return nullptr;
    }
    return ctx;
}

int32_t CloseDUT(DUTContext* h, int32_t n)
{
    if (h == nullptr)
        return 0;
    {
        std::lock_guard lock(h->lock);
        Exchange ex(*h, 256);
        for (const std::string& line : {Format("ifconfig wlan%d down", n), Format("ifconfig wlan%d up", n)}) {
            ex.Send(line);
            if (ex.StoppedByOk())
                return 0;
        }
        Trace("CloseDUT\n");
        close(h->sock);
        h->sock = -1;
    }
    delete h;
    return 1;
}

int32_t ReleaseDUT(DUTContext* h)
{
    if (h == nullptr)
        return 0;
    {
        // A command still running on another thread ends first.
        std::lock_guard lock(h->lock);
        Trace("ReleaseDUT\n");
        if (h->sock >= 0)
            close(h->sock);
        h->sock = -1;
    }
    delete h;
    return 1;
}

int32_t OpenDualIf(DUTContext* h, int32_t n)
{
    return WithDut(h, [&](DUTContext& ctx) { return RestartInterface(ctx, n, 256); });
}

int32_t OpenDut_WLAN(DUTContext* h, int32_t n)
{
    return OkStop(h, 4500, {Format("ifconfig wlan%d up", n)});
}

int32_t Set_WLAN_OnOff(DUTContext* h, int32_t n, int32_t on)
{
    return WithDut(h, [&](DUTContext& ctx) {
        Exchange ex(ctx, 4500);
        ex.Send(Format(on == 1 ? "ifconfig wlan%d up" : "ifconfig wlan%d down", n));
        return ex.StoppedByOk() ? -1 : 1;
    });
}

void UpdTimeout(DUTContext* h, int32_t value)
{
    if (h == nullptr)
        return;
    std::lock_guard lock(h->lock);
    h->timeoutSetting = value;
}

void EnableTestLog(DUTContext* /*h*/, int32_t on)
{
    SetTestLogSwitch(on);
}

}  // extern "C"
