/*
 * Builds expected frames and transfer steps, and drives a COrvComm session against a simulated USB
 * device on a virtual clock. Start plugs a device in and hands it to Attach, which opens the port
 * and empties the trace; ExpectTrace then compares the transfers made since with a list of Steps.
 * SendImage needs an attached session and passes replies through the shared reply member, where
 * the grant of the latest DataHeader is read.
 */
#include "session_fixture.h"

#include <chrono>
#include <cstring>
#include <sstream>
#include <thread>

namespace orvtest {

Bytes Le32(uint32_t value)
{
    return {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value >> 16),
            static_cast<uint8_t>(value >> 24)};
}

Bytes Cat(Bytes a, const Bytes& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

uint32_t Id(const char* text)
{
    // The uint8_t casts keep characters above 0x7F from sign-extending into the higher bytes, and
    // the first is widened to 32 bits so that its shift by 24 cannot overflow an int. "OBMI" gives
    // 0x4F424D49.
    return (uint32_t(uint8_t(text[0])) << 24) | (uint8_t(text[1]) << 16) | (uint8_t(text[2]) << 8) | uint8_t(text[3]);
}

Bytes Frame(uint8_t cmd, uint8_t seq, uint8_t flags, const Bytes& data)
{
    return Cat(Cat({cmd, seq, 0, flags}, Le32(static_cast<uint32_t>(data.size()))), data);
}

Bytes Status(uint8_t cmd, uint8_t seq, uint8_t status, uint8_t flags, const Bytes& data)
{
    // LEN is one byte here, so data must not exceed 255 bytes.
    return Cat({cmd, seq, 0, status, flags, static_cast<uint8_t>(data.size())}, data);
}

Bytes Preamble()
{
    return {0x00, 0xD3, 0x02, 0x2B};
}

Bytes PreambleAck()
{
    return {0x00, 0xD3, 0x02, 0x00, 0x00, 0x00};
}

Bytes Message(uint8_t kind, uint32_t value, uint8_t flags)
{
    return Status(0x2B, 0, 0, flags, Cat({kind, 0}, Le32(value)));
}

Step W(const Bytes& bytes)
{
    return Step{'W', static_cast<int>(bytes.size()), bytes, static_cast<int>(bytes.size())};
}

Step R(int requested, const Bytes& bytes)
{
    return Step{'R', requested, bytes, static_cast<int>(bytes.size())};
}

Step Rfail(int requested, int error)
{
    // The caller passes a positive errno; it is stored negated, as the bus records a failed
    // transfer.
    return Step{'R', requested, {}, -error};
}

std::string Describe(const sim::SimTransfer& t)
{
    std::ostringstream out;
    out << t.direction << ' ' << t.requested << " -> " << t.result << " :";
    for (uint8_t b : t.bytes) {
        char hex[4];
        std::snprintf(hex, sizeof(hex), " %02x", b);
        out << hex;
    }
    return out.str();
}

SessionTest::SessionTest()
{
    SetOrvlinkUsbIdTable({{kVendor, kProduct, -1}});
    // The stream's buffer and size are only valid after a flush or close, and the buffer must be
    // freed by its owner.
    m_log = open_memstream(&m_logText, &m_logSize);
}

SessionTest::~SessionTest()
{
    // The session writes to m_log, so it goes first; fclose may still move the buffer, so the free
    // comes last.
    session.reset();
    std::fclose(m_log);
    std::free(m_logText);
}

sim::SimDeviceConfig SessionTest::RomConfig() const
{
    sim::SimDeviceConfig c;
    c.persona = sim::Persona::BootRom;
    c.vendor = kVendor;
    c.product = kProduct;
    c.images = {Id("TIMH"), Id("OBMI")};
    return c;
}

sim::SimDeviceConfig SessionTest::LoaderConfig() const
{
    sim::SimDeviceConfig c = RomConfig();
    c.persona = sim::Persona::BootLoader;
    c.versionLength = 20;
    c.fast = true;
    return c;
}

sim::SimDevice& SessionTest::Start(const sim::SimDeviceConfig& config)
{
    // With false, the bus queues no arrival uevents.
    sim::SimDevice& device = bus.Plug(config, false);
    Attach(device);
    return device;
}

void SessionTest::Attach(const sim::SimDevice& device)
{
    const sim::SimDeviceConfig& config = device.Config();
    session = std::make_unique<COrvComm>(bus.Backend(), clock);
    UsbDevNode node;
    std::snprintf(node.path, sizeof(node.path), "%s", device.Path().c_str());
    session->SetDevNode(node);
    session->SetLog(m_log);
    EXPECT_TRUE(session->OpenUsbPort());
    session->SetPortKind(0);
    session->SetBootType(config.persona == sim::Persona::BootRom ? 1 : 2);
    bus.ClearTrace();
}

std::string SessionTest::Log()
{
    std::fflush(m_log);
    return std::string(m_logText, m_logSize);
}

void SessionTest::ExpectTrace(const std::vector<Step>& expected)
{
    // The qualification is needed: the member of the same name hides the free function.
    orvtest::ExpectTrace(bus, expected);
}

void ExpectTrace(sim::SimBus& bus, const std::vector<Step>& expected)
{
    const std::vector<sim::SimTransfer> trace = bus.Trace();
    std::ostringstream all;
    for (const auto& t : trace)
        all << "  " << Describe(t) << "\n";
    // This also guards the indexing of expected below. A failed ASSERT leaves just this function,
    // not the calling test.
    ASSERT_EQ(trace.size(), expected.size()) << "trace:\n" << all.str();
    for (size_t i = 0; i < trace.size(); ++i) {
        const Step& e = expected[i];
        const sim::SimTransfer& t = trace[i];
        EXPECT_TRUE(t.direction == e.direction && t.requested == e.requested && t.result == e.result &&
                    t.bytes == e.bytes)
            << "transfer " << i << ": got " << Describe(t) << "\ntrace:\n" << all.str();
    }
}

bool SessionTest::SendImage(uint32_t size, uint32_t piece, bool fast)
{
    reply.Clear();
    uint32_t id = 0;
    if (!session->SendPreamble(false) || !session->GetTargetMessage(reply) || !session->GetVersion(reply) ||
        !session->SelectImage(id) || !session->VerifyImage(false))
        return false;
    if (!session->DataHeader(size, reply, fast))
        return false;
    session->FastDownload(true, DataHeaderFastGranted(reply));
    Bytes image(size);
    // The bus test's Pattern repeats this formula to compute the expected CRCs, so the two must
    // stay equal.
    for (uint32_t i = 0; i < size; ++i)
        image[i] = static_cast<uint8_t>(i * 7 + 1);
    uint32_t sent = 0;
    bool first = true;
    while (sent < size) {
        // Outside fast mode each further chunk needs its own DataHeader for the bytes left; in
        // fast mode the first grant is reused. With 40 bytes and grants of 16, the headers ask for
        // 40, 24 and 8.
        if (!session->FastDownload(false, false) && !first) {
            if (!session->DataHeader(size - sent, reply, false))
                return false;
        }
        first = false;
        const uint32_t chunk = std::min(DecodeDataHeaderGrant(reply), size - sent);
        // A zero chunk would leave sent unchanged and the loop without an end.
        if (chunk == 0)
            return false;
        if (session->FastDownload(false, false) && sent + chunk == size)
            session->FastDownloadAck(true, true);
        for (uint32_t off = 0; off < chunk;) {
            // Fast mode sends the chunk whole. Otherwise a 20000-byte chunk with the default piece
            // goes as 16376 and 3624 bytes; piece must not be 0, or off would stand still.
            const uint32_t n = session->FastDownload(false, false) ? chunk : std::min(piece, chunk - off);
            if (!session->Data(image.data() + sent + off, n))
                return false;
            off += n;
        }
        sent += chunk;
    }
    const bool done = session->Done();
    // Cleared whatever Done returned, so that the next image does not start with it set.
    session->FastDownloadAck(true, false);
    return done;
}

int HeldHotplug::Receive(uint8_t* buffer, size_t capacity, unsigned timeoutMs)
{
    if (!m_released) {
        // A real sleep, not virtual time, keeps a polling thread from spinning while messages are
        // held back.
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return 0;
    }
    return m_inner.Receive(buffer, capacity, timeoutMs);
}

}  // namespace orvtest
