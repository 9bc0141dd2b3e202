/*
 * Records in memory what goes to the device log while a LogCatcher lives. The constructor installs
 * a static sink with the object as its context, the sink stores text and priority, and tests query
 * copies.
 */
#pragma once
// Catches the device log lines the layer writes.
#include <mutex>
#include <string>
#include <vector>

#include "device/platform/log.h"

namespace systest {

class LogCatcher {
public:
    LogCatcher() { device_log_set_sink(&LogCatcher::sink, this); }
    ~LogCatcher() { device_log_set_sink(nullptr, nullptr); }
    std::vector<std::string> lines()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_lines;
    }
    std::vector<int> priorities()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_prios;
    }
    void clear()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_lines.clear();
        m_prios.clear();
    }
    bool has(const std::string& text)
    {
        // lines() locks the mutex itself; holding it here too would deadlock, as std::mutex is not
        // recursive.
        for (const auto& line : lines())
            if (line == text)
                return true;
        return false;
    }
    bool contains(const std::string& part)
    {
        for (const auto& line : lines())
            if (line.find(part) != std::string::npos)
                return true;
        return false;
    }

private:
    static void sink(int prio, const char*, const char* text, void* priv)
    {
        auto* self = static_cast<LogCatcher*>(priv);
        std::lock_guard<std::mutex> lock(self->m_mutex);
        // Both appends share one lock, so the same index in the two vectors means the same log
        // line.
        self->m_lines.emplace_back(text);
        self->m_prios.push_back(prio);
    }
    std::mutex m_mutex;
    std::vector<std::string> m_lines;
    std::vector<int> m_prios;
};

}  // namespace systest
