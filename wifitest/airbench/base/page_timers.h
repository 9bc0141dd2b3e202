// A page's window timers: one QTimer per timer id, each calling its tick
// handler on the user-interface thread. Tests call the handlers directly.
#pragma once

#include <QObject>
#include <QTimer>

#include <functional>
#include <map>
#include <memory>

class PageTimers {
public:
    // Starts (or restarts) timer `id` with `intervalMs`; returns the id.
    int Start(int id, int intervalMs, std::function<void()> tick);
    void Stop(int id);
    bool IsRunning(int id) const;
    int Interval(int id) const;

private:
    std::map<int, std::unique_ptr<QTimer>> m_timers;
};
