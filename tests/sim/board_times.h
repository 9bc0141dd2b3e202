#pragma once

#include "download/linux/usb_backend.h"
#include "sim/virtual_clock.h"

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace sim {

// Each board's own time in a run of several boards on one virtual clock.
//
// On one clock, the waits of every board add up: a board that keeps a
// device thread polling moves the time that every other board is measured
// by. So each move of the clock is given to whoever made it:
// - a board, when made by a thread that works for it (the last transfer on
//   that thread was to its node): its transfers at the bus's speed, its own
//   pauses and time-outs;
// - nobody, when made by the detection thread waiting for an arrival (the
//   board arriving later begins its time then);
// - every board, when made by any other thread, the detection thread
//   outside its waits for arrivals included: time the engine spends that no
//   board asked for holds every board.
// A board's own time is then its moves plus the moves for every board. A
// board held by another one shows as long as the holding is done on the
// detection thread or on a thread of no board; a board waiting for a lock
// another board's thread holds does not (no clock can see that without
// the wall clock).
//
// Stands in front of the engine's bus and hot-plug source. Every transfer
// also takes its length's time at the bus's speed on the clock: a board's
// bytes take their time even when nothing else does.
class BoardTimes {
public:
    BoardTimes(VirtualClock& clock, UsbBackend& backend, HotplugSource& hotplug, double bytesPerSecond);
    ~BoardTimes();
    BoardTimes(const BoardTimes&) = delete;
    BoardTimes& operator=(const BoardTimes&) = delete;

    UsbBackend& Backend();
    HotplugSource& Hotplug();

    // Microseconds of the board's own time so far (its node path).
    uint64_t OwnUs(const std::string& path);
    // The bytes the board moved, both ways.
    uint64_t Bytes(const std::string& path);
    // The time `bytes` take at the bus's speed.
    uint64_t TransferUs(uint64_t bytes) const;

    // For the wrappers.
    void WorkFor(const char* path);
    void Moved(const char* path, int bytes);
    void Detecting(bool waitingForArrival);

private:
    void Observe(uint64_t us);

    class Bus;
    class Arrivals;
    const uint64_t m_id;
    VirtualClock& m_clock;
    double m_rate;
    std::mutex m_mutex;
    std::map<std::string, uint64_t> m_boardUs;
    std::map<std::string, uint64_t> m_bytes;
    uint64_t m_everyBoardUs = 0;
    std::unique_ptr<Bus> m_bus;
    std::unique_ptr<Arrivals> m_arrivals;
};

}  // namespace sim
