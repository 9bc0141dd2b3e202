// The fake IMS daemon as a program for process runs:
//   fake_voxd SOCKET LOG [--state N] [--complete N] [--no-event] [--silent]
// Answers 5, 9, 26 and 27 as the agent expects, writes one line per
// request to LOG: "request N" and each input as " LEN:HEX".
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "device/support/fake_voxd.h"

using devtest::FakeVoxd;

namespace {
volatile sig_atomic_t g_stop = 0;
void onSignal(int)
{
    g_stop = 1;
}

std::vector<uint8_t> word(int32_t v)
{
    std::vector<uint8_t> w(4);
    std::memcpy(w.data(), &v, 4);
    return w;
}
}  // namespace

int main(int argc, char** argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: fake_voxd SOCKET LOG [--state N] [--complete N] [--no-event] [--silent]\n");
        return 2;
    }
    int32_t state = 9;
    int32_t complete = 0;
    bool events = true;
    bool silent = false;
    for (int i = 3; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--state" && i + 1 < argc)
            state = std::atoi(argv[++i]);
        else if (a == "--complete" && i + 1 < argc)
            complete = std::atoi(argv[++i]);
        else if (a == "--no-event")
            events = false;
        else if (a == "--silent")
            silent = true;
    }
    signal(SIGTERM, onSignal);
    signal(SIGINT, onSignal);
    FakeVoxd voxd(argv[1]);
    if (silent)
        voxd.fault(FakeVoxd::Fault::Silence);
    std::vector<uint8_t> status(24, 0);
    std::memcpy(&status[4], &state, 4);
    voxd.script(9, {0, {status}, {}});
    voxd.script(5, {0, {}, {}});
    FakeVoxd::Answer set{0, {}, {}};
    if (events)
        set.after.push_back({-76263, word(complete)});
    voxd.script(26, set);

    // A get: the entries come back in the flat layout (the list, then each
    // entry's data at the next 4-byte boundary), and the service's state
    // follows as a notification.
    voxd.responder([events](const FakeVoxd::Request& r, FakeVoxd::Answer& a) {
        if (r.number != 27 || r.inputs.empty() || r.inputs[0].size() < 24)
            return false;
        std::vector<uint8_t> block = r.inputs[0];
        for (size_t e = 0; e + 24 <= r.inputs[0].size(); e += 24) {
            uint16_t length;
            std::memcpy(&length, &r.inputs[0][e + 16], 2);
            if (!length)
                continue;
            while (block.size() % 4)
                block.push_back(0);
            block.insert(block.end(), length, 0);
        }
        a = {0, {block}, {}};
        if (events) {
            int32_t action;
            std::memcpy(&action, r.inputs[0].data(), 4);
            auto info = action >= 2 && action <= 5 ? FakeVoxd::ssInfo(0, 0, 1, false, 145, "", "4912345678")
                                                   : FakeVoxd::ssInfo(action, 1, 1, false, 0, "", "");
            a.after.push_back({-76274, info});
        }
        return true;
    });
    std::ofstream log(argv[2], std::ios::app);
    size_t logged = 0;
    while (!g_stop) {
        voxd.waitForRequests(logged + 1, std::chrono::milliseconds(50));
        auto requests = voxd.requests();
        for (; logged < requests.size(); ++logged) {
            const auto& r = requests[logged];
            log << "request " << r.number;
            for (const auto& in : r.inputs) {
                log << ' ' << in.size() << ':';
                for (uint8_t b : in) {
                    char hex[3];
                    std::snprintf(hex, sizeof hex, "%02x", b);
                    log << hex;
                }
            }
            log << std::endl;
        }
    }
    return 0;
}
