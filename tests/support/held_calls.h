#pragma once
// Holding asynchronous calls open in tests: a fake's call awaits `pass()`, which returns
// at once unless holding is on; held calls wait, in the order they came, until the
// test releases them one by one or all together, or ends them with an error. No timers:
// a held call ends only when released.
#include <QCoroSignal>
#include <QCoroTask>
#include <QList>
#include <QObject>
#include <exception>
#include <memory>

namespace kestrova::test {

// One held call's gate; a gate opened with an error ends its call with that error.
class HeldGate : public QObject {
    Q_OBJECT
public:
    void open(std::exception_ptr error = {})
    {
        m_error = std::move(error);
        emit released();
    }
    std::exception_ptr error() const { return m_error; }
signals:
    void released();

private:
    std::exception_ptr m_error;
};

class HeldCalls {
public:
    // New calls wait from now on (until stopHolding).
    void hold() { m_holding = true; }
    // New calls pass at once; the ones already held keep waiting until released.
    void stopHolding() { m_holding = false; }
    bool isHolding() const { return m_holding; }

    // Awaited by the fake at the point where the call should wait.
    QCoro::Task<void> pass()
    {
        if (!m_holding)
            co_return;
        auto gate = std::make_shared<HeldGate>();
        m_waiting.append(gate);
        co_await qCoro(gate.get(), &HeldGate::released);
        if (gate->error())
            std::rethrow_exception(gate->error());
    }

    int waiting() const { return int(m_waiting.size()); }
    // Lets the oldest held call go on (it resumes inside this call).
    void releaseFirst()
    {
        if (m_waiting.isEmpty())
            return;
        std::shared_ptr<HeldGate> gate = m_waiting.takeFirst();
        gate->open();
    }
    void releaseLast()
    {
        if (m_waiting.isEmpty())
            return;
        std::shared_ptr<HeldGate> gate = m_waiting.takeLast();
        gate->open();
    }
    void releaseAll()
    {
        while (!m_waiting.isEmpty())
            releaseFirst();
    }
    // Ends every held call with `error` (thrown from pass()), oldest first.
    void failAll(std::exception_ptr error)
    {
        while (!m_waiting.isEmpty())
            m_waiting.takeFirst()->open(error);
    }

private:
    bool m_holding = false;
    QList<std::shared_ptr<HeldGate>> m_waiting;
};

} // namespace kestrova::test
