#pragma once
// The owner module of the I/O objects under test: a module on a thread of
// its own that records the completion and event messages that reach it,
// and runs a test's code on its thread (where the objects are driven).
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "device/imsagent/sys/sysbuf.h"
#include "device/imsagent/sys/sysio.h"
#include "device/imsagent/sys/sysmod.h"
#include "device/imsagent/sys/sys_test_support.h"
#include "device/platform/clock.h"

namespace systest {

struct Seen {
    int32_t id;
    intptr_t param;
    uintptr_t tag;
    int32_t bufferResult;
    std::string bytes;
};

// A byte buffer with its own storage.
struct Buf {
    std::vector<uint8_t> data;
    SysByteBuffer b{};
    explicit Buf(size_t size, uint32_t chaining = 0) : data(size)
    {
        SysByteBuffer_Init(&b, data.data(), static_cast<uint32_t>(size), chaining);
    }
    explicit Buf(const std::string& text) : Buf(text.size()) { data.assign(text.begin(), text.end()); }
    SysBuf* operator&() { return &b.SysBuf; }
    std::string text() const { return std::string(reinterpret_cast<const char*>(data.data()), b.SysBuf.CurrPosition); }
};

class OwnerModule {
public:
    // Called on the owner's thread for every event message of this id range.
    std::function<void(SysMessage*)> onEvent;

    explicit OwnerModule(const char* name = "io owner") : m_name(name) {}
    void start()
    {
        SysModuleDesc desc = {7, m_name, 0, 30};
        SysThreadSel sel = {};
        sel.ThreadId = SYS_THREAD_NEW;
        ASSERT_EQ(SysModule_Register(&desc, &sel, handler, this, &module, nullptr, 0), 0);
    }
    void stop() { SysModule_Unregister(&module, nullptr, 0); }
    // Runs fn on the owner's thread and returns when it has run.
    void run(std::function<void()> fn) { SysModule_SendMessageImpl(&module, kRun, &fn, sizeof fn, nullptr, 0); }
    std::vector<Seen> seen()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_seen;
    }
    std::vector<Seen> of(int32_t id)
    {
        std::vector<Seen> hits;
        for (const auto& s : seen())
            if (s.id == id)
                hits.push_back(s);
        return hits;
    }
    // Waits (real time, bounded) for count messages of this id.
    std::vector<Seen> waitFor(int32_t id, size_t count)
    {
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        for (;;) {
            auto hits = of(id);
            if (hits.size() >= count || std::chrono::steady_clock::now() > end)
                return hits;
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    }
    // Waits (real time, bounded) until pred, checked on the owner's thread.
    bool waitUntil(const std::function<bool()>& pred)
    {
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        for (;;) {
            bool met = false;
            run([&] { met = pred(); });
            if (met)
                return true;
            if (std::chrono::steady_clock::now() > end)
                return false;
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    }
    // Lets the owner's thread serve what is ready now: a round trip, then a
    // short real pause for descriptors that were just made ready.
    void settle()
    {
        run([] {});
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        run([] {});
    }
    void clear()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_seen.clear();
    }

    SysModuleInfo module{};

private:
    static constexpr int32_t kRun = 1;
    static intptr_t handler(SysMessage* m, void* user)
    {
        auto* self = static_cast<OwnerModule*>(user);
        if (m->MsgId == kRun) {
            (*static_cast<std::function<void()>*>(m->Param))();
            return 0;
        }
        // Completions (-64 to -61), a socket's connection events (-72, -71)
        // and a descriptor object's readiness.
        bool layerEvent = m->MsgId >= kFirstSocketEvent && m->MsgId <= SYS_MSG_IO_RESET_DONE;
        if (!layerEvent && m->MsgId != kFdReady)
            return 0;
        Seen s{m->MsgId, reinterpret_cast<intptr_t>(m->Param), m->Tag, 0, {}};
        if (m->MsgId == SYS_MSG_IO_RECV_DONE || m->MsgId == SYS_MSG_IO_SEND_DONE) {
            auto* b = static_cast<SysByteBuffer*>(m->Param);
            s.bufferResult = b->SysBuf.IoResult;
            s.bytes.assign(reinterpret_cast<char*>(b->pData), b->SysBuf.CurrPosition);
        }
        if (self->onEvent)
            self->onEvent(m);
        std::lock_guard<std::mutex> lock(self->m_mutex);
        self->m_seen.push_back(s);
        return 0;
    }
    static constexpr int32_t kFirstSocketEvent = -72;
    static constexpr int32_t kFdReady = -128;

    const char* m_name;
    std::mutex m_mutex;
    std::vector<Seen> m_seen;
};

// The I/O objects' fixture: time moves only when the test moves it (the
// test's thread takes part in the virtual clock), the layer is up and the
// owner module runs.
class IoObjectTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        device::setClock(&clock);
        dev_clock_thread_enter();
        ASSERT_EQ(Sys_Init(), 0);
        owner.start();
    }
    void TearDown() override
    {
        owner.stop();
        EXPECT_EQ(Sys_Shutdown(), 0);
        dev_clock_thread_leave();
        device::setClock(nullptr);
    }
    device::VirtualClock clock;
    OwnerModule owner;
    LogCatcher log;
};

}  // namespace systest
