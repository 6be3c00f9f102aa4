#pragma once
// Time for the rules that depend on "now" and on waiting: the current local time and
// one-shot or periodic timers. The system clock uses Qt timers; the manual clock lets
// tests move time forward by hand and fires the timers that fall due, in order, with
// no real waiting.
#include "datetime.h"

#include <QPointer>
#include <chrono>
#include <functional>
#include <memory>
#include <vector>

namespace kestrova {

// A started timer. Destroying it cancels it.
class ClockTimer {
public:
    virtual ~ClockTimer() = default;
    virtual void cancel() = 0;
    virtual bool isActive() const = 0;
};

class TimerClock {
public:
    virtual ~TimerClock() = default;

    // The current local date-time.
    virtual DateTime now() const = 0;
    // Calls `fire` once after `interval`, or every `interval` when `periodic`, until the
    // returned timer is cancelled or destroyed. `fire` may cancel or destroy its own timer.
    virtual std::unique_ptr<ClockTimer> start(std::chrono::milliseconds interval, bool periodic,
                                              std::function<void()> fire) = 0;

    // Whole seconds from `earlier` to now (rounded down; negative when `earlier` is later).
    qint64 wholeSecondsSince(const DateTime& earlier) const;

    // The process-wide clock (the system one unless replaced).
    static TimerClock& instance();
    // Replaces the process-wide clock; nullptr restores the system clock. Not owned.
    static void setInstance(TimerClock* clock);
};

// Qt timers and the system time (through Clock::now()).
class SystemTimerClock : public TimerClock {
public:
    DateTime now() const override;
    std::unique_ptr<ClockTimer> start(std::chrono::milliseconds interval, bool periodic,
                                      std::function<void()> fire) override;
};

// Time moves only when told. Timers fire inside advance(), each at its due time.
class ManualTimerClock : public TimerClock {
public:
    explicit ManualTimerClock(DateTime start = DateTime::fromComponents(false, 2025, 3, 14, 9, 30));
    ~ManualTimerClock() override;

    DateTime now() const override { return m_now; }
    std::unique_ptr<ClockTimer> start(std::chrono::milliseconds interval, bool periodic,
                                      std::function<void()> fire) override;

    void setNow(const DateTime& now) { m_now = now; }
    // Moves time forward by `by`, firing every timer that falls due on the way, in due order.
    void advance(std::chrono::milliseconds by);
    // Timers still waiting to fire.
    int activeTimerCount() const;

private:
    struct Entry;
    class Timer;
    DateTime m_now;
    std::vector<std::weak_ptr<Entry>> m_entries;
    quint64 m_sequence = 0;
};

} // namespace kestrova
