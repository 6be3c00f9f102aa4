#pragma once
// Everything that sends reading positions to the service, and the offline session's return.
//
// One lane carries every send, one at a time: the reader's ordinary and forced saves and
// each step of the outbox. A position the service could not take (no answer, time-out,
// 5xx) goes into the outbox under the signed-in account (the kept profile's e-mail in the
// offline session); the outbox is sent, oldest first, whenever a sign-in of that account
// is verified (start, sign-in, return of the service) and after any save the service
// accepted while entries wait.
//
// The offline session's return: when the connectivity service reports the service as
// answering again, the kept token is verified once (AuthService::verifyOnReturn). An
// acceptance ends the session (`resumed()`), a refusal signs out; the outbox stays either
// way and is only ever sent with a token of its own account.
#include "services/progress_outbox.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <coroutine>
#include <deque>
#include <memory>

namespace kestrova {

class AuthService;
class ConnectivityService;

// A one-at-a-time lane: `co_await lane.turn()` waits until every earlier holder called
// release(); the turn then passes to the next waiter in arrival order (resumed from the
// event loop, never inside release()).
class ProgressLane {
public:
    struct Turn {
        ProgressLane* lane;
        bool await_ready() noexcept
        {
            if (lane->m_busy)
                return false;
            lane->m_busy = true;
            return true;
        }
        void await_suspend(std::coroutine_handle<> handle) { lane->m_waiters.push_back(handle); }
        void await_resume() noexcept {}
    };
    Turn turn() { return Turn{this}; }
    void release();
    bool isBusy() const { return m_busy; }
    int waiting() const { return int(m_waiters.size()); }

private:
    bool m_busy = false;
    std::deque<std::coroutine_handle<>> m_waiters;
};

class ProgressSync : public QObject {
    Q_OBJECT
    // Positions of any account waiting in the outbox.
    Q_PROPERTY(int pendingCount READ pendingCount NOTIFY pendingChanged)

public:
    // `auth` and `connectivity` may be null (tests of the lane and the outbox alone); the
    // remote is what the outbox is sent through (ApiProgressRemote in the program).
    ProgressSync(std::shared_ptr<PreferenceStore> outboxStore, std::unique_ptr<ProgressRemote> remote,
                 AuthService* auth, ConnectivityService* connectivity, QObject* parent = nullptr);
    ~ProgressSync() override;

    ProgressOutbox& outbox() const { return *m_outbox; }
    std::shared_ptr<ProgressLane> lane() const { return m_lane; }
    int pendingCount() const { return m_outbox->count(); }

    // The account positions are kept for: the signed-in user's e-mail, the kept
    // profile's in the offline session, none when signed out.
    QString account() const;

    // A position the service did not take (or could not be asked about).
    QCoro::Task<void> keep(OutboxEntry entry);
    // The service accepted a position of this work and chapter: an entry of the account
    // for it is older and goes; then the outbox is sent if entries of the account wait.
    QCoro::Task<void> accepted(QString slug, qint64 chapter);
    // Sends the account's entries, one step of the lane at a time, while signed in.
    // Returns at once when a drain is already running. A refusal of the token stops it
    // and has AuthService check the token (recheckRefusedToken).
    QCoro::Task<void> drain();
    bool isDraining() const { return m_draining; }

signals:
    void pendingChanged();
    // The offline session ended with the service accepting the kept token.
    void resumed();

private:
    void onAuthChanged();
    void onConnectivityChanged();

    std::unique_ptr<ProgressOutbox> m_outbox;
    std::unique_ptr<ProgressRemote> m_remote;
    std::shared_ptr<ProgressLane> m_lane = std::make_shared<ProgressLane>();
    QPointer<AuthService> m_auth;
    QPointer<ConnectivityService> m_connectivity;
    bool m_draining = false;
    bool m_wasOffline = false;
    bool m_wasAuthenticated = false;
};

} // namespace kestrova
