/*
 * Derives one status from two sources: link reports from the reachability monitor and, when a link
 * exists, the API client's server check. Reports are handled at construction, on every monitor
 * change signal and on explicit checkConnectivity calls; a timer created by setApiService repeats
 * the server check while the status is not offline. The status is written before changed() is
 * emitted, and each await is followed by a check that the service still exists.
 */
#include "connectivity_service.h"

#include "api_service.h"
#include "platform/log.h"

namespace kestrova {

QString connectionStatusText(ConnectionStatus status)
{
    switch (status) {
    case ConnectionStatus::online: return QStringLiteral("ConnectionStatus.online");
    case ConnectionStatus::offline: return QStringLiteral("ConnectionStatus.offline");
    case ConnectionStatus::serverOffline: return QStringLiteral("ConnectionStatus.serverOffline");
    }
    // Reached only for a value outside the three enumerators; yields an empty string.
    return QString();
}

ConnectivityService::ConnectivityService(std::unique_ptr<ReachabilityMonitor> monitor, QObject* parent)
    : QObject(parent), _connectivity(monitor ? std::move(monitor) : createReachabilityMonitor())
{
    _initConnectivity();
    // The lambda's task is discarded; its own existence checks cover the service being destroyed
    // mid-check.
    _connectivitySubscription = connect(_connectivity.get(), &ReachabilityMonitor::reportChanged, this,
                                        [this](const LinkReport& report) { _updateConnectionStatus(report); });
}

ConnectivityService::~ConnectivityService()
{
    dispose();
}

QString ConnectivityService::statusName() const
{
    // Strips the 17-character prefix, e.g. "ConnectionStatus.serverOffline" becomes
    // "serverOffline".
    return connectionStatusText(m_status).mid(int(qstrlen("ConnectionStatus.")));
}

void ConnectivityService::setApiService(ApiService* apiService)
{
    _apiService = apiService;
    _startServerCheck();
}

void ConnectivityService::dispose()
{
    disconnect(_connectivitySubscription);
    if (m_serverCheckTimer)
        m_serverCheckTimer->stop();
    m_serverCheckTimer.reset();
}

QCoro::Task<void> ConnectivityService::_initConnectivity()
{
    QPointer<ConnectivityService> self(this);
    try {
        const LinkReport report = co_await _connectivity->checkConnectivity();
        if (!self)
            co_return;
        _updateConnectionStatus(report);
    } catch (const std::exception& e) {
        // Monitor failures here are logged and mapped to offline; checkConnectivity below lets
        // them reach its caller instead.
        if (!self)
            co_return;
        logLine(QStringLiteral("Erreur lors de la vérification de la connectivité: ") + errorText(e));
        m_status = ConnectionStatus::offline;
        emit changed();
    }
}

QCoro::Task<void> ConnectivityService::checkConnectivity()
{
    QPointer<ConnectivityService> self(this);
    const LinkReport report = co_await _connectivity->checkConnectivity();
    if (!self)
        co_return;
    co_await _updateConnectionStatus(report);
}

QCoro::Task<void> ConnectivityService::_updateConnectionStatus(LinkReport report)
{
    QPointer<ConnectivityService> self(this);
    // A link exists unless the report is empty or holds only LinkKind::none; a report like [none,
    // wifi] has size 2 and still counts as a link.
    if (report.isEmpty() || (report.size() == 1 && report.first() == LinkKind::none)) {
        m_status = ConnectionStatus::offline;
    } else {
        // With a link, the status comes entirely from the server check, which sets online or
        // serverOffline.
        co_await _checkServerStatus();
        if (!self)
            co_return;
    }
    emit changed();
}

QCoro::Task<void> ConnectivityService::_checkServerStatus()
{
    // Without an API client, a link alone counts as online.
    if (!_apiService) {
        m_status = ConnectionStatus::online;
        co_return;
    }
    QPointer<ConnectivityService> self(this);
    ConnectionStatus result = ConnectionStatus::serverOffline;
    try {
        result = (co_await _apiService->checkServerConnection()) ? ConnectionStatus::online
                                                                 : ConnectionStatus::serverOffline;
    } catch (...) {
        result = ConnectionStatus::serverOffline;
    }
    if (self)
        m_status = result;
}

void ConnectivityService::_startServerCheck()
{
    // A second call replaces the timer: the old one is stopped, then destroyed when the unique_ptr
    // is reassigned, so one tick source remains.
    if (m_serverCheckTimer)
        m_serverCheckTimer->stop();
    m_serverCheckTimer = std::make_unique<QTimer>(this);
    m_serverCheckTimer->setInterval(m_interval);
    connect(m_serverCheckTimer.get(), &QTimer::timeout, this, [this] { _onServerCheckTick(); });
    m_serverCheckTimer->start();
}

QCoro::Task<void> ConnectivityService::_onServerCheckTick()
{
    // Offline ticks do nothing; leaving offline depends on a new monitor report, not on the timer.
    if (m_status == ConnectionStatus::offline)
        co_return;
    QPointer<ConnectivityService> self(this);
    co_await _checkServerStatus();
    if (!self)
        co_return;
    emit changed();
}

} // namespace kestrova
