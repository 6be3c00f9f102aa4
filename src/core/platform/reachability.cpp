/*
 * Turns the platform's network state into a LinkReport, a list of link kinds, and delivers it
 * through reportChanged only when it differs from the last one published. The three monitors share
 * that filtering in the base class's publish: one follows QNetworkInformation signals, one polls
 * the interface list on a timer, and one is set by hand. createReachabilityMonitor prefers the
 * QNetworkInformation monitor and falls back to polling every 3 seconds. Each constructor
 * publishes once, so that later reports are compared against the state at start.
 */
#include "reachability.h"

#include "errors.h"

#include <QNetworkInformation>

namespace kestrova {

QString linkKindName(LinkKind kind)
{
    // Each enumerator maps to its own lower-case name.
    switch (kind) {
    case LinkKind::wifi: return QStringLiteral("wifi");
    case LinkKind::ethernet: return QStringLiteral("ethernet");
    case LinkKind::mobile: return QStringLiteral("mobile");
    case LinkKind::vpn: return QStringLiteral("vpn");
    case LinkKind::bluetooth: return QStringLiteral("bluetooth");
    case LinkKind::other: return QStringLiteral("other");
    case LinkKind::none: return QStringLiteral("none");
    }
    // Reached only for a value outside the enumerators, for example one produced by a cast.
    return QStringLiteral("other");
}

// Example: {wifi, vpn} gives "[ConnectivityResult.wifi, ConnectivityResult.vpn]", and an empty
// report gives "[]".
QString reportText(const LinkReport& report)
{
    QStringList parts;
    for (LinkKind k : report)
        parts.append(QStringLiteral("ConnectivityResult.") + linkKindName(k));
    return QLatin1Char('[') + parts.join(QStringLiteral(", ")) + QLatin1Char(']');
}

void ReachabilityMonitor::publish(const LinkReport& report)
{
    // m_last is empty until the first publish, so the first report is always emitted. QList
    // equality is order-sensitive, so {wifi, ethernet} counts as a change from {ethernet, wifi}.
    if (m_last && *m_last == report)
        return;
    m_last = report;
    emit reportChanged(report);
}

// --- QNetworkInformation ---------------------------------------------------

std::unique_ptr<NetworkInformationMonitor> NetworkInformationMonitor::create(QObject* parent)
{
    // A backend is loaded only when no instance exists yet. An existing instance may have been
    // loaded for other features, which is why reachability support is checked below.
    if (!QNetworkInformation::instance()) {
        if (!QNetworkInformation::loadBackendByFeatures(QNetworkInformation::Feature::Reachability))
            return nullptr;
    }
    QNetworkInformation* info = QNetworkInformation::instance();
    if (!info || !info->supports(QNetworkInformation::Feature::Reachability))
        return nullptr;
    // A backend that loads but cannot tell (no network manager answering) is no use.
    if (info->reachability() == QNetworkInformation::Reachability::Unknown)
        return nullptr;
    // Built with new because the constructor is private, which make_unique cannot reach.
    return std::unique_ptr<NetworkInformationMonitor>(new NetworkInformationMonitor(parent));
}

NetworkInformationMonitor::NetworkInformationMonitor(QObject* parent) : ReachabilityMonitor(parent)
{
    QNetworkInformation* info = QNetworkInformation::instance();
    // Both signals rerun the same full read. Connections that use this as their context are
    // dropped when the monitor is destroyed.
    const auto update = [this] { publish(current()); };
    connect(info, &QNetworkInformation::reachabilityChanged, this, update);
    connect(info, &QNetworkInformation::transportMediumChanged, this, update);
    // The first report delivered is the first change after this one.
    publish(current());
}

LinkReport NetworkInformationMonitor::current() const
{
    QNetworkInformation* info = QNetworkInformation::instance();
    if (!info)
        return {LinkKind::none};
    // Disconnected gives {none} whatever the medium. Every other reachability level is mapped by
    // the medium alone, so the report always has exactly one entry.
    if (info->reachability() == QNetworkInformation::Reachability::Disconnected)
        return {LinkKind::none};
    switch (info->transportMedium()) {
    case QNetworkInformation::TransportMedium::Ethernet: return {LinkKind::ethernet};
    case QNetworkInformation::TransportMedium::WiFi: return {LinkKind::wifi};
    case QNetworkInformation::TransportMedium::Cellular: return {LinkKind::mobile};
    case QNetworkInformation::TransportMedium::Bluetooth: return {LinkKind::bluetooth};
    // An unknown or unlisted medium, while reachable, gives {other}.
    default: return {LinkKind::other};
    }
}

QCoro::Task<LinkReport> NetworkInformationMonitor::checkConnectivity()
{
    // Reads the current state directly, without waiting and without publishing.
    co_return current();
}

// --- Network interfaces ----------------------------------------------------

InterfaceMonitor::InterfaceMonitor(Source source, std::chrono::milliseconds pollInterval, QObject* parent)
    : ReachabilityMonitor(parent), m_source(std::move(source))
{
    // With no source given, the real interfaces are read. Tests pass their own list instead.
    if (!m_source) {
        m_source = [] {
            QList<Interface> out;
            for (const QNetworkInterface& i : QNetworkInterface::allInterfaces())
                out.append(Interface{i.flags(), i.type()});
            return out;
        };
    }
    // The state at start is the reference; only later changes are delivered.
    poll();
    m_timer.setInterval(pollInterval);
    connect(&m_timer, &QTimer::timeout, this, &InterfaceMonitor::poll);
    m_timer.start();
}

LinkReport InterfaceMonitor::reportFor(const QList<Interface>& interfaces)
{
    LinkReport report;
    for (const Interface& i : interfaces) {
        // An interface counts only if it is both up and running, and it is skipped when either its
        // flags or its type mark it as loopback.
        if (!(i.flags & QNetworkInterface::IsUp) || !(i.flags & QNetworkInterface::IsRunning)
            || (i.flags & QNetworkInterface::IsLoopBack) || i.type == QNetworkInterface::Loopback)
            continue;
        LinkKind kind = LinkKind::other;
        switch (i.type) {
        case QNetworkInterface::Ethernet: kind = LinkKind::ethernet; break;
        case QNetworkInterface::Wifi: kind = LinkKind::wifi; break;
        // Phonet and IEEE 802.16 count as mobile links. Virtual and PPP interfaces count as vpn.
        case QNetworkInterface::Phonet:
        case QNetworkInterface::Ieee80216: kind = LinkKind::mobile; break;
        case QNetworkInterface::Virtual:
        case QNetworkInterface::Ppp: kind = LinkKind::vpn; break;
        default: kind = LinkKind::other; break;
        }
        // Removes duplicate kinds and keeps the order in which they were first seen. For example,
        // eth0, eth1 and wlan0 give {ethernet, wifi}.
        if (!report.contains(kind))
            report.append(kind);
    }
    // No usable interface gives {none}, never an empty list.
    if (report.isEmpty())
        report.append(LinkKind::none);
    return report;
}

void InterfaceMonitor::poll()
{
    publish(reportFor(m_source()));
}

QCoro::Task<LinkReport> InterfaceMonitor::checkConnectivity()
{
    // Unlike poll, this does not publish, so the remembered last report stays unchanged.
    co_return reportFor(m_source());
}

// --- Manual ----------------------------------------------------------------

ManualReachabilityMonitor::ManualReachabilityMonitor(LinkReport initial, QObject* parent)
    : ReachabilityMonitor(parent), m_report(std::move(initial))
{
    publish(m_report);
}

QCoro::Task<LinkReport> ManualReachabilityMonitor::checkConnectivity()
{
    // Counted before the failure check, so calls that fail are counted too.
    ++m_checks;
    if (!m_failure.isEmpty())
        throw Error(m_failure);
    // A copy: QCoro 0.8's co_return of an lvalue moves from it.
    co_return LinkReport(m_report);
}

void ManualReachabilityMonitor::setReport(const LinkReport& report)
{
    // Stored even when publish emits nothing because the report equals the last one.
    m_report = report;
    publish(report);
}

std::unique_ptr<ReachabilityMonitor> createReachabilityMonitor(QObject* parent)
{
    if (auto info = NetworkInformationMonitor::create(parent))
        return info;
    // An empty Source selects the default read of QNetworkInterface::allInterfaces().
    return std::make_unique<InterfaceMonitor>(InterfaceMonitor::Source{}, std::chrono::seconds(3), parent);
}

} // namespace kestrova
