#include "progress_sync.h"

#include "platform/log.h"
#include "services/auth_service.h"
#include "services/connectivity_service.h"

#include <QCoreApplication>
#include <QTimer>

namespace kestrova {

void ProgressLane::release()
{
    if (m_waiters.empty()) {
        m_busy = false;
        return;
    }
    // The lane stays busy: the turn goes straight to the next waiter.
    const std::coroutine_handle<> next = m_waiters.front();
    m_waiters.pop_front();
    QTimer::singleShot(0, QCoreApplication::instance(), [next] { next.resume(); });
}

ProgressSync::ProgressSync(std::shared_ptr<PreferenceStore> outboxStore, std::unique_ptr<ProgressRemote> remote,
                           AuthService* auth, ConnectivityService* connectivity, QObject* parent)
    : QObject(parent), m_outbox(std::make_unique<ProgressOutbox>(std::move(outboxStore))),
      m_remote(std::move(remote)), m_auth(auth), m_connectivity(connectivity)
{
    connect(m_outbox.get(), &ProgressOutbox::changed, this, &ProgressSync::pendingChanged);
    // The service's times of the positions this user reads, whoever asked for them (the
    // reader's restore, its saves, the outbox): a position kept later is compared with them.
    if (m_remote) {
        QPointer<ProgressSync> self(this);
        m_remote->watchPositions([self](const QString& token, const QList<Json>& items) {
            if (!self || !self->m_auth || !self->m_auth->isAuthenticated() || self->m_auth->token() != token)
                return;
            self->m_outbox->noteServiceTimes(self->account(), items);
        });
    }
    if (m_auth) {
        m_wasOffline = m_auth->isOffline();
        m_wasAuthenticated = m_auth->isAuthenticated();
        connect(m_auth, &AuthService::changed, this, &ProgressSync::onAuthChanged);
    }
    if (m_connectivity)
        connect(m_connectivity, &ConnectivityService::changed, this, &ProgressSync::onConnectivityChanged);
    // Signed in already (the start verified the kept token): what waits goes now.
    if (m_wasAuthenticated && m_outbox->countFor(account()) > 0)
        drain();
}

ProgressSync::~ProgressSync() = default;

QString ProgressSync::account() const
{
    if (!m_auth || (!m_auth->isAuthenticated() && !m_auth->isOffline()) || !m_auth->user())
        return {};
    return m_auth->user()->email;
}

QCoro::Task<void> ProgressSync::keep(OutboxEntry entry)
{
    if (entry.account.isEmpty())
        entry.account = account();
    if (entry.account.isEmpty())
        co_return; // signed out: a position without an account has no one to go to
    co_await m_outbox->record(std::move(entry));
}

QCoro::Task<void> ProgressSync::accepted(QString slug, qint64 chapter)
{
    QPointer<ProgressSync> self(this);
    OutboxEntry key;
    key.account = account();
    key.slug = slug;
    key.chapter = chapter;
    if (key.account.isEmpty())
        co_return;
    co_await m_outbox->forget(key);
    if (self && m_outbox->countFor(key.account) > 0)
        drain();
}

QCoro::Task<void> ProgressSync::drain()
{
    if (m_draining || !m_remote)
        co_return;
    QPointer<ProgressSync> self(this);
    const std::shared_ptr<ProgressLane> lane = m_lane;
    m_draining = true;
    for (;;) {
        if (!m_auth || !m_auth->isAuthenticated() || !m_auth->token())
            break;
        const QString token = *m_auth->token();
        const QString who = account();
        if (m_outbox->countFor(who) == 0)
            break;
        co_await lane->turn();
        if (!self) {
            lane->release();
            co_return;
        }
        // Signed out (or in as someone else) while waiting for the lane: not with this token.
        if (!m_auth || !m_auth->isAuthenticated() || m_auth->token() != token) {
            lane->release();
            break;
        }
        const ProgressOutbox::Step step = co_await m_outbox->sendNext(*m_remote, token, who);
        lane->release();
        if (!self)
            co_return;
        if (step == ProgressOutbox::Step::TokenRefused) {
            // Everything stays for the next sign-in of this account; the token itself is
            // judged as at start.
            m_draining = false;
            if (m_auth)
                co_await m_auth->recheckRefusedToken(token);
            co_return;
        }
        if (step == ProgressOutbox::Step::Empty || step == ProgressOutbox::Step::Stopped)
            break;
    }
    m_draining = false;
}

void ProgressSync::onAuthChanged()
{
    const bool offline = m_auth->isOffline();
    const bool authenticated = m_auth->isAuthenticated();
    const bool resumedNow = m_wasOffline && !offline && authenticated;
    const bool signedInNow = authenticated && !m_wasAuthenticated;
    m_wasOffline = offline;
    m_wasAuthenticated = authenticated;
    if (resumedNow) {
        logLine(QStringLiteral("🔑 Session hors ligne terminée, service de retour"));
        emit resumed();
    }
    if (signedInNow && !m_auth->isLoading() && m_outbox->countFor(account()) > 0)
        drain();
    else if (signedInNow && m_auth->isLoading()) {
        // The sign-in ends with the closing notification; the account is known then.
        m_wasAuthenticated = false;
    }
}

void ProgressSync::onConnectivityChanged()
{
    if (!m_auth || m_connectivity->status() != ConnectionStatus::online)
        return;
    if (m_auth->isOffline())
        m_auth->verifyOnReturn();
    else if (m_auth->isAuthenticated() && !m_auth->isLoading() && m_outbox->countFor(account()) > 0)
        drain();
}

} // namespace kestrova
