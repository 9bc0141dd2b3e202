// The worker threads of a page (the register monitor, the hardware and the
// software packet counters of the General page) and what they may touch of
// it. A worker never touches a widget and never waits for the
// user-interface thread: it reads the controls it needs through mirrors the
// user-interface thread keeps, and every change it makes is queued to that
// thread. The user-interface thread may itself be waiting for the
// connection's exchange lock, which a worker holds during its exchange; a
// worker waiting for the user-interface thread would deadlock them both.
//
// A page owns one WorkerThread per worker (its thread handle: Running() is
// false where the handle would read -1) and stops and joins them all before the
// connection closes or the page ends. Adding a worker: a routine
// `int Thrd...(WorkerPage& page, WorkerThread& self)` that loops
// `while (self.Continue([&] { return <its run condition>; }))`, pauses
// with uiclock::Sleep, reads shared values from atomics, and writes only
// through `page`; a WorkerThread member of the page; Start(...) where the
// page starts it; Stop() in the page's StopWorkers().
#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace airbench {

// The page as a worker sees it: all a worker may reach of the page.
class WorkerPage {
public:
    virtual ~WorkerPage() = default;
    // The state of check box `id` and the text of edit `id`, as the
    // user-interface thread last left them (false and "" for a control the
    // page does not mirror).
    virtual bool Checked(int id) const = 0;
    virtual std::string Text(int id) const = 0;
    // Sets the text of edit `id` / enables control `id`: queued to the
    // user-interface thread, never waited for; dropped once the page is gone.
    virtual void SetText(int id, const std::string& text) = 0;
    virtual void Enable(int id, bool enabled) = 0;
};

// One worker thread of a page. Start and Stop belong to the user-interface
// thread; Continue and StopRequested to the worker.
class WorkerThread {
public:
    WorkerThread() = default;
    ~WorkerThread() { Stop(); }
    WorkerThread(const WorkerThread&) = delete;
    WorkerThread& operator=(const WorkerThread&) = delete;

    // Runs `routine` on a new thread. A thread that still runs is left
    // alone (false); one that has finished is joined first.
    bool Start(std::function<void(WorkerThread&)> routine);
    // Asks the thread to end at its next Continue and waits for it: within
    // one exchange with the device and one pause.
    void Stop();
    // True from Start until the routine decided to end (the handle is set).
    bool Running() const;

    // Worker side: whether to run another pass. `condition` is evaluated
    // under the owner's lock, so a Start that finds the thread still running
    // cannot miss the change that made the user start it again; a false
    // ends the run (Running() is false from here on).
    template <class Condition>
    bool Continue(Condition condition)
    {
        std::lock_guard lock(m_mutex);
        if (m_stop || !condition()) {
            m_running = false;
            return false;
        }
        return true;
    }
    bool StopRequested() const { return m_stop; }

private:
    mutable std::mutex m_mutex;
    std::thread m_thread;
    bool m_running = false;
    std::atomic<bool> m_stop{false};
};

}  // namespace airbench
