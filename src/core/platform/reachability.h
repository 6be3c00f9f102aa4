#pragma once
// Network reachability monitor: reports the kinds of network links that are up,
// on request and whenever the set changes (never twice the same report in a row).
#include <QCoroTask>
#include <QList>
#include <QNetworkInterface>
#include <QObject>
#include <QString>
#include <QTimer>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace kestrova {

// `none` is the kind meaning "no link at all".
enum class LinkKind { wifi, ethernet, mobile, vpn, bluetooth, other, none };
using LinkReport = QList<LinkKind>;

QString linkKindName(LinkKind kind); // "wifi", "ethernet", ... "none"
QString reportText(const LinkReport& report); // "[ConnectivityResult.wifi, ...]"

class ReachabilityMonitor : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    ~ReachabilityMonitor() override = default;

    // The current report. May throw (a monitor that cannot be read).
    virtual QCoro::Task<LinkReport> checkConnectivity() = 0;

signals:
    // Emitted only when the report differs from the previous one delivered.
    void reportChanged(const kestrova::LinkReport& report);

protected:
    // Emits reportChanged when `report` differs from the last one published.
    void publish(const LinkReport& report);

private:
    std::optional<LinkReport> m_last;
};

// Qt's QNetworkInformation, when a backend with reachability loads.
class NetworkInformationMonitor : public ReachabilityMonitor {
    Q_OBJECT
public:
    // Null when no backend with reachability can be loaded.
    static std::unique_ptr<NetworkInformationMonitor> create(QObject* parent = nullptr);
    QCoro::Task<LinkReport> checkConnectivity() override;

private:
    explicit NetworkInformationMonitor(QObject* parent);
    LinkReport current() const;
};

// Watches the network interfaces (up, running, not loopback) by polling them and
// reports only on change.
class InterfaceMonitor : public ReachabilityMonitor {
    Q_OBJECT
public:
    struct Interface {
        QNetworkInterface::InterfaceFlags flags;
        QNetworkInterface::InterfaceType type = QNetworkInterface::Unknown;
    };
    using Source = std::function<QList<Interface>()>;

    // `source` empty -> QNetworkInterface::allInterfaces().
    explicit InterfaceMonitor(Source source = {}, std::chrono::milliseconds pollInterval = std::chrono::seconds(3),
                              QObject* parent = nullptr);

    QCoro::Task<LinkReport> checkConnectivity() override;
    // One poll: reads the interfaces and publishes the report if it changed.
    void poll();

    static LinkReport reportFor(const QList<Interface>& interfaces);

private:
    Source m_source;
    QTimer m_timer;
};

// A monitor driven by hand (tests, and platforms without any monitor).
class ManualReachabilityMonitor : public ReachabilityMonitor {
    Q_OBJECT
public:
    explicit ManualReachabilityMonitor(LinkReport initial = {LinkKind::ethernet}, QObject* parent = nullptr);

    QCoro::Task<LinkReport> checkConnectivity() override;
    // Sets the current report and delivers it if it changed.
    void setReport(const LinkReport& report);
    // Makes checkConnectivity throw an Error with this text (empty: no failure).
    void setFailure(const QString& text) { m_failure = text; }
    int checkCount() const { return m_checks; }

private:
    LinkReport m_report;
    QString m_failure;
    int m_checks = 0;
};

// QNetworkInformation where a backend loads, else an InterfaceMonitor.
std::unique_ptr<ReachabilityMonitor> createReachabilityMonitor(QObject* parent = nullptr);

} // namespace kestrova
