#pragma once
// A fake secure-processor node for the ioctl backend: a driver at the
// node's path that answers each request with a processor of the test's
// (the software one, usually), and records every request.
//
// Request words hold buffer addresses, which on a 64-bit host do not fit:
// the backend under test is given a codec that hands out small handles
// instead, and the driver turns them back into the buffers (it runs in the
// test's own process, as a driver runs in the kernel beside its caller).

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "device/orvsec/geu_backend.h"
#include "device/orvsec/geu_ioctl_backend.h"
#include "device/support/device_test_support.h"

namespace devtest {

// The handles of the requests in flight, shared by codec and driver.
class GeuHandleTable {
public:
    uint32_t add(const void* p, uint32_t size);
    // The buffer behind a handle, when it holds at least `size` bytes.
    void* find(uint32_t handle, uint32_t size);
    void clear();

private:
    std::mutex m_mutex;
    uint32_t m_next = 0x1000;
    std::map<uint32_t, std::pair<const void*, uint32_t>> m_buffers;
};

std::unique_ptr<orvsec::GeuAddressCodec> makeHandleCodec(GeuHandleTable& table);

class FakeGeuDriver {
public:
    struct Request {
        unsigned op;
        std::array<uint32_t, 4> words;
    };
    // Listens at the node path under the device root (root + "/dev/geu").
    FakeGeuDriver(const std::string& socketPath, orvsec::GeuBackend& processor, GeuHandleTable& table);
    std::vector<Request> requests();
    // Requests of this op are refused (the ioctl fails with EIO).
    void refuse(unsigned op);

private:
    std::vector<uint8_t> answer(uint32_t op, uint32_t arg, const std::vector<uint8_t>& payload);
    int serve(unsigned op, const std::array<uint32_t, 4>& w);

    orvsec::GeuBackend& m_processor;
    GeuHandleTable& m_table;
    std::mutex m_mutex;
    std::vector<Request> m_requests;
    std::set<unsigned> m_refused;
    // Last: its thread calls answer() until it is destroyed.
    std::unique_ptr<FakeNodeDriver> m_node;
};

}  // namespace devtest
