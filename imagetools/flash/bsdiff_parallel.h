#pragma once

// Work split over threads for the patch makers and the suffix sorter. The
// machine may refuse a thread (process or memory limits): the work then runs
// on the calling thread instead, never a different result. Every thread is
// joined on every path, and an exception thrown by any part reaches the
// caller as CZMRBHDexception once all parts have ended.

#include "imagetools/base/zmrbhd_exception.h"

#include <sched.h>

#include <algorithm>
#include <exception>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

namespace bsdiff {

// Cores this process may run on (its affinity mask), at least 1.
inline unsigned UsableCores()
{
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0)
        return unsigned(CPU_COUNT(&set));
    return std::max(1u, std::thread::hardware_concurrency());
}

// Keeps the first exception of a group of threads.
class CFirstError {
public:
    void Capture() noexcept
    {
        std::lock_guard lock(m_mutex);
        if (!m_error)
            m_error = std::current_exception();
    }
    bool Any() const
    {
        std::lock_guard lock(m_mutex);
        return bool(m_error);
    }
    // Throws the kept exception as CZMRBHDexception (`what` names the work).
    void Rethrow(const char* what) const
    {
        std::exception_ptr error;
        {
            std::lock_guard lock(m_mutex);
            error = m_error;
        }
        if (!error)
            return;
        try {
            std::rethrow_exception(error);
        } catch (const CZMRBHDexception&) {
            throw;
        } catch (const std::bad_alloc&) {
            ThrowZmrbhd("%s: out of memory", what);
        } catch (const std::exception& e) {
            ThrowZmrbhd("%s: %s", what, e.what());
        } catch (...) {
            ThrowZmrbhd("%s failed", what);
        }
    }

private:
    mutable std::mutex m_mutex;
    std::exception_ptr m_error;
};

// Runs fn(0) .. fn(count - 1), each part i >= 1 on its own thread when one
// can be started, the others (fn(0) first) on this thread, one after the
// other. Parts must not wait for each other.
template <typename Fn>
void ParallelFor(unsigned count, Fn&& fn, const char* what)
{
    CFirstError error;
    auto guarded = [&fn, &error](unsigned i) noexcept {
        try {
            fn(i);
        } catch (...) {
            error.Capture();
        }
    };
    std::vector<std::thread> threads;
    std::vector<unsigned> leftOver;
    try {
        threads.reserve(count);
        leftOver.reserve(count);
    } catch (...) {
        error.Capture();
        error.Rethrow(what);
    }
    for (unsigned i = 1; i < count; ++i) {
        try {
            threads.emplace_back(guarded, i);
        } catch (...) {
            leftOver.push_back(i);  // reserved: cannot throw
        }
    }
    guarded(0);
    for (unsigned i : leftOver)
        guarded(i);
    for (auto& th : threads)
        th.join();
    error.Rethrow(what);
}

}  // namespace bsdiff
