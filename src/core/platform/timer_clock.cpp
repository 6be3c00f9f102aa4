/*
 * Supplies the process-wide clock and two clocks behind it. The system clock wraps one Qt timer
 * per started timer. The manual clock keeps weak references to timer entries, each shared with the
 * ClockTimer handle it returned, and advance() fires due entries one at a time, setting now to
 * each one's due time before its call. Cancelling or destroying a handle only marks its entry
 * inactive; advance() and activeTimerCount() skip such entries, and advance() also drops them from
 * the list.
 */
#include "timer_clock.h"

#include <QTimer>
#include <algorithm>

namespace kestrova {

namespace {
// Not owned; null makes instance() return the function-local system clock.
TimerClock* g_clock = nullptr;
} // namespace

qint64 TimerClock::wholeSecondsSince(const DateTime& earlier) const
{
    // Worked through the negative branch: -0.5 s is -500000 µs, (500000 + 999999) / 1000000 = 1,
    // negated to -1; 1.9 s is 1900000 / 1000000 = 1.
    const qint64 us = now().differenceMicroseconds(earlier);
    // Round towards minus infinity so that 1.9 s is 1 and -0.5 s is -1.
    return us >= 0 ? us / 1000000 : -((-us + 999999) / 1000000);
}

TimerClock& TimerClock::instance()
{
    // Constructed on the first call and kept until exit, so setInstance(nullptr) can always fall
    // back to it.
    static SystemTimerClock system;
    return g_clock ? *g_clock : system;
}

void TimerClock::setInstance(TimerClock* clock) { g_clock = clock; }

// ---- system clock -------------------------------------------------------------------

namespace {

class QtClockTimer : public ClockTimer {
public:
    QtClockTimer(std::chrono::milliseconds interval, bool periodic, std::function<void()> fire)
        : m_timer(new QTimer)
    {
        m_timer->setSingleShot(!periodic);
        m_timer->setInterval(interval);
        m_timer->setTimerType(Qt::PreciseTimer);
        // The timer itself is the connection's context, so the callback can no longer run once the
        // QTimer is deleted.
        QObject::connect(m_timer.get(), &QTimer::timeout, m_timer.get(), std::move(fire));
        m_timer->start();
    }
    ~QtClockTimer() override
    {
        // The callback may be the one destroying this timer: let Qt finish the call first.
        if (m_timer) {
            m_timer->stop();
            // release() gives up ownership so the unique_ptr does not delete the QTimer here; Qt's
            // deferred deletion frees it instead.
            m_timer.release()->deleteLater();
        }
    }
    void cancel() override
    {
        // Stops without freeing: the QTimer lives until this object is destroyed.
        if (m_timer)
            m_timer->stop();
    }
    bool isActive() const override { return m_timer && m_timer->isActive(); }

private:
    std::unique_ptr<QTimer> m_timer;
};

} // namespace

DateTime SystemTimerClock::now() const { return Clock::now(); }

std::unique_ptr<ClockTimer> SystemTimerClock::start(std::chrono::milliseconds interval, bool periodic,
                                                    std::function<void()> fire)
{
    return std::make_unique<QtClockTimer>(interval, periodic, std::move(fire));
}

// ---- manual clock -------------------------------------------------------------------

struct ManualTimerClock::Entry {
    // Absolute due time in microseconds since the epoch, on the same scale as m_now.
    qint64 dueUs = 0;
    qint64 intervalUs = 0;
    bool periodic = false;
    bool active = true;
    // Start order; breaks ties between timers due at the same microsecond.
    quint64 sequence = 0;
    std::function<void()> fire;
};

class ManualTimerClock::Timer : public ClockTimer {
public:
    explicit Timer(std::shared_ptr<Entry> entry) : m_entry(std::move(entry)) {}
    ~Timer() override { m_entry->active = false; }
    void cancel() override { m_entry->active = false; }
    bool isActive() const override { return m_entry->active; }

private:
    std::shared_ptr<Entry> m_entry;
};

ManualTimerClock::ManualTimerClock(DateTime start) : m_now(start) {}

ManualTimerClock::~ManualTimerClock() = default;

std::unique_ptr<ClockTimer> ManualTimerClock::start(std::chrono::milliseconds interval, bool periodic,
                                                    std::function<void()> fire)
{
    auto entry = std::make_shared<Entry>();
    // Clamped to at least 1 µs: a periodic timer with a zero interval would otherwise keep its due
    // time and be picked again forever inside advance(). 0 ms gives 1 µs, 250 ms gives 250000 µs.
    entry->intervalUs = std::max<qint64>(1, qint64(interval.count()) * 1000);
    entry->dueUs = m_now.microsecondsSinceEpoch() + entry->intervalUs;
    entry->periodic = periodic;
    entry->sequence = ++m_sequence;
    entry->fire = std::move(fire);
    // Only a weak reference is kept here; the returned Timer holds the strong one, so dropping the
    // handle lets the entry expire.
    m_entries.push_back(entry);
    return std::make_unique<Timer>(entry);
}

void ManualTimerClock::advance(std::chrono::milliseconds by)
{
    // A 100 ms periodic timer started at t, with advance(250 ms), fires at t+100 and t+200 ms,
    // leaves now at t+250 ms and stays due at t+300 ms.
    const qint64 target = m_now.microsecondsSinceEpoch() + qint64(by.count()) * 1000;
    // The list is scanned again after each call, because the call may start, cancel or destroy
    // timers.
    for (;;) {
        // The earliest live timer due by the target (ties: the one started first).
        std::shared_ptr<Entry> next;
        for (auto it = m_entries.begin(); it != m_entries.end();) {
            std::shared_ptr<Entry> e = it->lock();
            if (!e || !e->active) {
                it = m_entries.erase(it);
                continue;
            }
            if (e->dueUs <= target
                && (!next || e->dueUs < next->dueUs || (e->dueUs == next->dueUs && e->sequence < next->sequence)))
                next = e;
            ++it;
        }
        if (!next)
            break;
        // Each call sees now equal to its own due time, not the target.
        m_now = DateTime::fromMicrosecondsSinceEpoch(next->dueUs, false);
        if (next->periodic) {
            next->dueUs += next->intervalUs;
        } else {
            next->active = false;
        }
        // A copy: the call may destroy the timer (and with it the entry's function).
        const std::function<void()> fire = next->fire;
        fire();
    }
    m_now = DateTime::fromMicrosecondsSinceEpoch(target, false);
}

int ManualTimerClock::activeTimerCount() const
{
    int n = 0;
    for (const auto& w : m_entries)
        if (auto e = w.lock(); e && e->active)
            ++n;
    return n;
}

} // namespace kestrova
