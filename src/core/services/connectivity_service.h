#pragma once
// Whether the computer has a network link and, if so, whether the Kestrova service
// answers: the reachability monitor's reports plus a periodic health check.
// A notifying service: `changed()` after every handled report and every tick's check.
#include "platform/reachability.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <chrono>
#include <memory>

namespace kestrova {

class ApiService;

class ConnectivityService : public QObject {
    Q_OBJECT
public:
    enum class ConnectionStatus { online, offline, serverOffline };
    Q_ENUM(ConnectionStatus)

private:
    Q_PROPERTY(ConnectionStatus status READ status NOTIFY changed)
    // "online", "offline" or "serverOffline".
    Q_PROPERTY(QString statusName READ statusName NOTIFY changed)

public:
    static constexpr std::chrono::milliseconds kServerCheckInterval = std::chrono::seconds(30);

    // Starts the first reachability read (not awaited) and subscribes to the
    // monitor's change reports. `monitor` null -> createReachabilityMonitor().
    explicit ConnectivityService(std::unique_ptr<ReachabilityMonitor> monitor = nullptr, QObject* parent = nullptr);
    ~ConnectivityService() override;

    ConnectionStatus status() const { return m_status; }
    QString statusName() const;

    // Attaches the service client and (re)starts the periodic health check. The
    // client must outlive this service (or be detached with setApiService(nullptr)).
    void setApiService(ApiService* apiService);
    // Asks the monitor for the current report and handles it. Monitor errors reach
    // the caller.
    QCoro::Task<void> checkConnectivity();
    // Stops the subscription and the timer.
    void dispose();

    // The health-check period (30 s unless changed; tests shorten it). Takes effect
    // at the next setApiService.
    void setServerCheckInterval(std::chrono::milliseconds interval) { m_interval = interval; }
    bool isServerCheckRunning() const { return m_serverCheckTimer && m_serverCheckTimer->isActive(); }
    ReachabilityMonitor* monitor() const { return _connectivity.get(); }

    // What one tick of the health-check timer does (tests drive it directly).
    QCoro::Task<void> _onServerCheckTick();
    QCoro::Task<void> _updateConnectionStatus(LinkReport report);

signals:
    void changed();

private:
    QCoro::Task<void> _initConnectivity();
    QCoro::Task<void> _checkServerStatus();
    void _startServerCheck();

    std::unique_ptr<ReachabilityMonitor> _connectivity;
    QMetaObject::Connection _connectivitySubscription;
    ConnectionStatus m_status = ConnectionStatus::offline;
    ApiService* _apiService = nullptr;
    std::unique_ptr<QTimer> m_serverCheckTimer;
    std::chrono::milliseconds m_interval = kServerCheckInterval;
};

using ConnectionStatus = ConnectivityService::ConnectionStatus;

// "ConnectionStatus.online", ...
QString connectionStatusText(ConnectionStatus status);

} // namespace kestrova
