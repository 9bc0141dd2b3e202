#pragma once
// castlink's command handling: the client and service tables and the
// replies to the clients' AT-like commands. The radio, the eMBMS driver and
// the MAC lookup are seams, so the daemon's threads and the tests plug in
// their own.

#include <stdint.h>

#include <array>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace castlink {

constexpr int kMaxClients = 6;
constexpr int kMaxServices = 6;
constexpr size_t kMaxCommand = 2048;

// Driver requests on "/dev/embms".
constexpr uint32_t kAddClient = 0x6B1A;
constexpr uint32_t kDropClient = 0x6B1B;
constexpr uint32_t kRemoveClient = 0x6B1C;

struct AddClientRecord {
    uint32_t serviceId;
    uint32_t clientAddr;
    uint8_t flag;
    uint8_t pad[3];
};
static_assert(sizeof(AddClientRecord) == 12, "three words");
struct ClientRecord {
    uint32_t serviceId;  // 0 for the drop request
    uint32_t clientAddr;
};
static_assert(sizeof(ClientRecord) == 8, "two words");

struct Seams {
    // Sends a command to the radio; the answer text, or "ERROR\r\n" when
    // the radio failed.
    std::function<std::string(const std::string& command)> radio;
    // One driver request with its record; failures are logged by it.
    std::function<void(uint32_t request, const void* record, size_t size)> driver;
    // The MAC address of "uap0"; false (with its log line) on failure.
    std::function<bool(uint8_t mac[6])> mac;
};

class EmbmsService {
public:
    explicit EmbmsService(Seams seams);

    // A new client: its slot, or -1 when all are taken.
    int addClient(int fd, uint32_t addr);
    // A client gone: its slot freed and the drop request sent.
    void removeClient(int slot);
    // The descriptors of the connected clients.
    std::vector<int> clientFds() const;
    // Calls fn with each connected client's descriptor, the table held, so
    // no descriptor is closed or reused meanwhile.
    void forEachClient(const std::function<void(int fd)>& fn) const;
    int clientFd(int slot) const;

    // One command from a client (cut at kMaxCommand) and its whole reply.
    std::string handle(int slot, const std::string& command);

private:
    struct Client {
        int fd = -1;
        bool preference = false;
        uint32_t addr = 0;
    };
    struct Service {
        uint32_t id = 0;
        uint8_t count = 0;
        std::array<uint32_t, kMaxClients> addrs{};
        std::string network;  // the code given at activation
    };

    std::string preference(int slot, const std::string& command);
    std::string activate(uint32_t addr, const std::string& command);
    std::string deactivate(uint32_t addr, const std::string& command);
    std::string deactivateAll(uint32_t addr);
    std::string deviceInfo();
    void add(uint32_t id, uint32_t addr);
    void remove(uint32_t id, uint32_t addr);
    void drop(uint32_t addr);

    Seams m_seams;
    bool m_echo = false;
    mutable std::mutex m_clientsMutex;  // the server thread writes, the bus thread reads
    std::array<Client, kMaxClients> m_clients{};
    std::array<Service, kMaxServices> m_services{};  // the server thread's own
};

// The argument of ACTIVATE/DEACTIVATE: the text between the first quote
// after the first comma and the next quote; false unless it has 11 or 12
// characters. The first six are the service id in hexadecimal.
bool parseServiceArgument(const std::string& command, uint32_t& id, std::string& network);

}  // namespace castlink
