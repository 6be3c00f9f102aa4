/*
 * Turns the connectivity service's status name into the indicator's French word and dot colour for
 * QML. The registry is the only input. Every property shares the one changed signal, which fires
 * when the service reports a change or the registry is replaced. With no registry or no service,
 * the status reads as "offline".
 */
#include "server_status.h"

#include "catalogue/manga_presentation.h"
#include "services/connectivity_service.h"

namespace kestrova {

ServerStatusState::ServerStatusState(QObject* parent) : QObject(parent) {}

void ServerStatusState::setRegistry(ServiceRegistry* registry)
{
    if (registry == m_registry)
        return;
    // The old service must stop driving this object before the new one is wired; disconnecting an
    // empty connection does nothing.
    disconnect(m_connection);
    m_registry = registry;
    if (ConnectivityService* c = registry ? registry->connectivityService() : nullptr)
        m_connection = connect(c, &ConnectivityService::changed, this, &ServerStatusState::changed);
    emit changed();
}

QString ServerStatusState::statusName() const
{
    ConnectivityService* c = m_registry ? m_registry->connectivityService() : nullptr;
    return c ? c->statusName() : QStringLiteral("offline");
}

QString ServerStatusState::text() const { return textFor(statusName()); }

QColor ServerStatusState::dotColor() const { return colorFor(statusName()); }

QString ServerStatusState::textFor(const QString& statusName)
{
    if (statusName == QLatin1String("online"))
        return QStringLiteral("En ligne");
    if (statusName == QLatin1String("serverOffline"))
        return QStringLiteral("Serveur indisponible");
    // Any other name, "offline" included, reads as offline.
    return QStringLiteral("Hors ligne");
}

QColor ServerStatusState::colorFor(const QString& statusName)
{
    if (statusName == QLatin1String("online"))
        return presentation::kGreen;
    if (statusName == QLatin1String("serverOffline"))
        return presentation::kOrange;
    return presentation::kRed;
}

} // namespace kestrova
