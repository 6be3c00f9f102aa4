#pragma once
// The root of the running application (`KestrovaApp`): picks the theme from the settings,
// holds the theme layer and the router, and rebuilds on every settings notification.
#include "navigation/routes.h"
#include "services/service_registry.h"
#include "theme/app_theme.h"

#include <QObject>
#include <QPointer>
#include <QVariant>

namespace kestrova {



class KestrovaAppState : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString title READ title CONSTANT)
    Q_PROPERTY(kestrova::ThemeLayer* themeLayer READ themeLayer CONSTANT)
    Q_PROPERTY(kestrova::AppRouter* router READ router CONSTANT)
    Q_PROPERTY(kestrova::ServiceRegistry* registry READ registry CONSTANT)
    Q_PROPERTY(QVariant pickedTheme READ pickedThemeValue NOTIFY rebuilt)
    Q_PROPERTY(int buildCount READ buildCount NOTIFY rebuilt)

public:
    // `settings`: any object with a `themeIndex` property and a `changed()` signal (the
    // registry's SettingsService when null).
    KestrovaAppState(ServiceRegistry* registry, QObject* settings = nullptr,
                     RouteChangeObserver* observer = &RouteChangeObserver::instance(), QObject* parent = nullptr);
    ~KestrovaAppState() override;

    QString title() const { return QStringLiteral("Kestrova"); }
    ThemeLayer* themeLayer() const { return m_themeLayer; }
    AppRouter* router() const { return m_router; }
    ServiceRegistry* registry() const { return m_registry; }
    const ThemeData& pickedTheme() const { return *m_picked; }
    QVariant pickedThemeValue() const { return QVariant::fromValue(*m_picked); }
    int buildCount() const { return m_buildCount; }

public slots:
    // Rebuilds the root (the settings notified).
    void _onSettingsChanged();

signals:
    void rebuilt();

private:
    void build();

    QPointer<ServiceRegistry> m_registry;
    QPointer<QObject> m_settings;
    const ThemeData* m_picked = &AppTheme::darkTheme();
    ThemeLayer* m_themeLayer = nullptr;
    AppRouter* m_router = nullptr;
    int m_buildCount = 0;
    bool m_wasOffline = false;
};

} // namespace kestrova
