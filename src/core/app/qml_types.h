#pragma once
// Registers the state classes and shell objects for QML ("Kestrova 1.0").
#include <QObject>
#include <QString>

namespace kestrova {

void registerKestrovaQmlTypes();

// The diagnostic log for QML ("appLog.line(text)"): the same single lines as the C++ side,
// without the "qml:" prefix of console.log.
class QmlLog : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    Q_INVOKABLE void line(const QString& text) const;
};

} // namespace kestrova
