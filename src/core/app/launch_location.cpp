#include "launch_location.h"

#include "app/kestrova_app.h"
#include "app/routes.h"
#include "app/startup.h"
#include "platform/log.h"

namespace kestrova {

namespace {
constexpr qsizetype kMaxLocationLength = 2048;
}

LaunchArgument parseLaunchArguments(const QStringList& positional)
{
    LaunchArgument out;
    if (positional.isEmpty())
        return out;
    if (positional.size() > 1) {
        out.error = QStringLiteral("Une seule adresse peut être ouverte (reçu : %1).").arg(positional.size());
        return out;
    }
    const QString location = positional.first().trimmed();
    if (!location.startsWith(QLatin1Char('/'))) {
        out.error = QStringLiteral("L'adresse doit commencer par « / », par exemple /home ou "
                                   "/reader/solo-leveling/3 (reçu : %1).")
                        .arg(location);
        return out;
    }
    if (location.size() > kMaxLocationLength) {
        out.error = QStringLiteral("L'adresse est trop longue (%1 caractères au plus).").arg(kMaxLocationLength);
        return out;
    }
    for (const QChar c : location) {
        if (c.category() == QChar::Other_Control) {
            out.error = QStringLiteral("L'adresse contient un caractère de contrôle.");
            return out;
        }
    }
    out.location = location;
    return out;
}

LaunchLocation::LaunchLocation(AppStartup* startup, QString location, QObject* parent)
    : QObject(parent), m_startup(startup), m_location(std::move(location))
{
    if (m_startup)
        connect(m_startup, &AppStartup::started, this, &LaunchLocation::onStarted);
}

void LaunchLocation::onStarted()
{
    if (m_done || !m_startup || !m_startup->app())
        return;
    AppRouter* router = m_startup->app()->router();
    if (!router)
        return;
    m_done = true;
    logLine(QStringLiteral("🧭 Adresse de lancement: ") + m_location);
    // The location stands in for the initial one; a router that has already started
    // navigates to it instead.
    if (router->isStarted())
        router->go(m_location);
    else
        router->start(m_location);
}

} // namespace kestrova
