#pragma once
// The server status indicator's dot and word for the connectivity service's status.
#include "services/service_registry.h"

#include <QColor>
#include <QObject>
#include <QPointer>

namespace kestrova {

class ServerStatusState : public QObject {
    Q_OBJECT
    Q_PROPERTY(kestrova::ServiceRegistry* registry READ registry WRITE setRegistry NOTIFY changed)
    Q_PROPERTY(QString text READ text NOTIFY changed)
    Q_PROPERTY(QColor dotColor READ dotColor NOTIFY changed)

public:
    explicit ServerStatusState(QObject* parent = nullptr);

    ServiceRegistry* registry() const { return m_registry; }
    void setRegistry(ServiceRegistry* registry);
    QString text() const;
    QColor dotColor() const;

    // "En ligne" / "Hors ligne" / "Serveur indisponible" and green / red / orange, by the
    // status name ("online", "offline", "serverOffline").
    static QString textFor(const QString& statusName);
    static QColor colorFor(const QString& statusName);

signals:
    void changed();

private:
    QString statusName() const;

    QPointer<ServiceRegistry> m_registry;
    QMetaObject::Connection m_connection;
};

} // namespace kestrova
