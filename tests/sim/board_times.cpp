/*
 * Splits the movement of one virtual clock among the boards of a run. Wrappers around the bus and
 * the hot-plug source note in a thread-local role what the calling thread is doing, then forward
 * the call. When the clock advances, its observer reads the role of the thread it runs on and
 * charges the time to one board, to all boards or to nobody. The counters are shared between
 * threads and guarded by a mutex; the role needs no lock.
 */
#include "sim/board_times.h"

#include <atomic>
#include <cerrno>

namespace sim {

namespace {

// What the calling thread is doing, for the clock's observer; the role a
// thread had for an earlier BoardTimes is ignored.
struct ThreadRole {
    // Ids start at 1, so 0 matches no BoardTimes and a fresh thread has no role.
    uint64_t owner = 0;
    std::string board;        // the node of the thread's last transfer
    bool detection = false;   // the thread that opened the hot-plug source
    bool waiting = false;     // inside a wait for an arrival
};

thread_local ThreadRole t_role;
std::atomic<uint64_t> g_lastId{0};

}  // namespace

class BoardTimes::Bus final : public UsbBackend {
public:
    Bus(BoardTimes& times, UsbBackend& inner) : m_times(times), m_inner(inner) {}
    int ScanUsbDevices(std::vector<UsbDevNode>& nodes, size_t capacity) override
    {
        return m_inner.ScanUsbDevices(nodes, capacity);
    }
    bool OpenUsbDevice(UsbDevNode& node) override { return m_inner.OpenUsbDevice(node); }
    bool CloseUsbDevice(UsbDevNode& node) override { return m_inner.CloseUsbDevice(node); }
    int UsbBulkRead(UsbDevNode& node, uint8_t* buffer, int length, unsigned timeoutMs) override
    {
        // The role is set before the transfer, so that clock time passing inside it, such as a
        // time-out, is already charged to this board.
        m_times.WorkFor(node.path);
        const int n = m_inner.UsbBulkRead(node, buffer, length, timeoutMs);
        // Moved takes a lock, may allocate and may advance the clock, which can change errno. The
        // caller must see the value the transfer left.
        const int error = errno;
        m_times.Moved(node.path, n);
        errno = error;
        return n;
    }
    int UsbBulkWrite(UsbDevNode& node, const uint8_t* buffer, int length, unsigned timeoutMs) override
    {
        m_times.WorkFor(node.path);
        const int n = m_inner.UsbBulkWrite(node, buffer, length, timeoutMs);
        const int error = errno;
        m_times.Moved(node.path, n);
        errno = error;
        return n;
    }

private:
    BoardTimes& m_times;
    UsbBackend& m_inner;
};

class BoardTimes::Arrivals final : public HotplugSource {
public:
    Arrivals(BoardTimes& times, HotplugSource& inner) : m_times(times), m_inner(inner) {}
    bool Open() override
    {
        m_times.Detecting(false);
        return m_inner.Open();
    }
    int Receive(uint8_t* buffer, size_t capacity, unsigned timeoutMs) override
    {
        // Waiting is true just for the duration of the inner call; time the same thread spends
        // before or after it counts for every board.
        m_times.Detecting(true);
        const int n = m_inner.Receive(buffer, capacity, timeoutMs);
        const int error = errno;
        m_times.Detecting(false);
        errno = error;
        return n;
    }
    void Close() override { m_inner.Close(); }

private:
    BoardTimes& m_times;
    HotplugSource& m_inner;
};

BoardTimes::BoardTimes(VirtualClock& clock, UsbBackend& backend, HotplugSource& hotplug, double bytesPerSecond)
    : m_id(++g_lastId),
      m_clock(clock),
      m_rate(bytesPerSecond),
      m_bus(std::make_unique<Bus>(*this, backend)),
      m_arrivals(std::make_unique<Arrivals>(*this, hotplug))
{
    // The callback holds a bare this pointer, which is why the destructor has to take it back.
    m_clock.OnAdvance([this](uint64_t us) { Observe(us); });
}

BoardTimes::~BoardTimes()
{
    m_clock.OnAdvance(nullptr);
}

UsbBackend& BoardTimes::Backend()
{
    return *m_bus;
}

HotplugSource& BoardTimes::Hotplug()
{
    return *m_arrivals;
}

uint64_t BoardTimes::OwnUs(const std::string& path)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto it = m_boardUs.find(path);
    // A board that has made no move of its own still gets the shared time.
    return m_everyBoardUs + (it == m_boardUs.end() ? 0 : it->second);
}

uint64_t BoardTimes::Bytes(const std::string& path)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto it = m_bytes.find(path);
    return it == m_bytes.end() ? 0 : it->second;
}

uint64_t BoardTimes::TransferUs(uint64_t bytes) const
{
    // The fraction is cut off: at 40000000 bytes per second, 512 bytes take 12.8 and count as 12
    // microseconds. A rate of zero or less makes transfers free.
    return m_rate > 0 ? uint64_t(double(bytes) * 1e6 / m_rate) : 0;
}

void BoardTimes::WorkFor(const char* path)
{
    if (t_role.owner != m_id) {
        t_role = ThreadRole{};
        t_role.owner = m_id;
    }
    t_role.board = path;
}

void BoardTimes::Moved(const char* path, int bytes)
{
    if (bytes <= 0)
        return;
    {
        // The lock ends with this block, before the clock advances, because Observe takes the same
        // non-recursive mutex.
        std::lock_guard<std::mutex> lock(m_mutex);
        m_bytes[path] += uint64_t(bytes);
    }
    // On the transferring thread, which works for the board.
    if (const uint64_t us = TransferUs(uint64_t(bytes)))
        m_clock.Advance(us);
}

void BoardTimes::Detecting(bool waitingForArrival)
{
    if (t_role.owner != m_id) {
        t_role = ThreadRole{};
        t_role.owner = m_id;
    }
    t_role.detection = true;
    t_role.waiting = waitingForArrival;
}

// Detection is tested before the board, so a detection thread that also makes transfers still
// charges every board. Example: 100 us on a thread of board A, 50 us on a thread without a role
// and 30 us waiting for an arrival give A 150 us and any other board 50 us.
void BoardTimes::Observe(uint64_t us)
{
    const bool mine = t_role.owner == m_id;
    std::lock_guard<std::mutex> lock(m_mutex);
    if (mine && t_role.detection) {
        if (!t_role.waiting)
            m_everyBoardUs += us;
    }
    else if (mine && !t_role.board.empty()) {
        m_boardUs[t_role.board] += us;
    }
    else {
        m_everyBoardUs += us;
    }
}

}  // namespace sim
