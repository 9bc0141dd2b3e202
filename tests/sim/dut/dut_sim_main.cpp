// The simulated device under test as a program, for trying the test program
// by hand: serves 127.0.0.N:9034 (the address is printed) until interrupted,
// with wlan0 a TNL4643C and wlan1 absent, and prints each line it receives.
#include <chrono>
#include <csignal>
#include <cstdio>
#include <thread>

#include "sim/dut/dut_sim.h"

namespace {
volatile std::sig_atomic_t g_stop = 0;
void OnSignal(int)
{
    g_stop = 1;
}
}  // namespace

int main()
{
    std::signal(SIGINT, OnSignal);
    std::signal(SIGTERM, OnSignal);
    dutsim::DutSim sim;
    sim.WithModel([](dutsim::Model& m) {
        m.wlan[0].mibRf["chipVersion"] = "TNL4643C";
        m.wlan[1].present = false;
        m.wlan[2].present = false;
        return 0;
    });
    std::printf("device under test at %s:9034\n", sim.Address().c_str());
    std::fflush(stdout);
    size_t shown = 0;
    while (g_stop == 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        const auto commands = sim.Commands();
        for (; shown < commands.size(); ++shown)
            std::printf("%s\n", commands[shown].c_str());
        std::fflush(stdout);
    }
    return 0;
}
