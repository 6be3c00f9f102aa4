#pragma once
// "Something changed, look again": download coroutines suspend on a wakeup and are all
// resumed, from the event loop, after the next ring() (never inside the call that rings).
// A wakeup destroyed with coroutines still waiting leaves them suspended for good, so an
// owner must ring before it lets a waiter's state go.
//
// A plain awaiter rather than a signal awaited through qCoro: QCoro 0.8's signal awaiter
// reads its own state after resuming the coroutine, which the coroutine may have freed
// by then when it loops back to wait again.
#include <QObject>
#include <coroutine>
#include <utility>
#include <vector>

namespace kestrova {

class DownloadWakeup : public QObject {
public:
    using QObject::QObject;

    struct Awaiter {
        DownloadWakeup* wakeup;
        bool await_ready() const noexcept { return false; }
        void await_suspend(std::coroutine_handle<> waiter) { wakeup->m_waiters.push_back(waiter); }
        void await_resume() const noexcept {}
    };
    // Always co_await a named awaiter (GCC 12 mishandles some temporaries of co_await).
    Awaiter next() { return Awaiter{this}; }

    void ring()
    {
        if (m_ringPosted)
            return;
        m_ringPosted = true;
        QMetaObject::invokeMethod(
            this,
            [this] {
                m_ringPosted = false;
                // Only the local list is used from here on: a resumed coroutine may end
                // and drop the last owner of this object.
                const std::vector<std::coroutine_handle<>> waiters = std::exchange(m_waiters, {});
                for (std::coroutine_handle<> waiter : waiters)
                    waiter.resume();
            },
            Qt::QueuedConnection);
    }

private:
    std::vector<std::coroutine_handle<>> m_waiters;
    bool m_ringPosted = false;
};

} // namespace kestrova
