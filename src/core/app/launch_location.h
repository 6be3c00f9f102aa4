#pragma once
// The location named on the command line (`kestrova /reader/solo-leveling/3`): checked when
// the program starts, and opened once start-up has put the application root in place,
// through the same sign-in guard as any navigation (a signed-out user lands on "/login";
// a location that matches no route shows the error page).
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <optional>

namespace kestrova {

class AppStartup;

struct LaunchArgument {
    std::optional<QString> location; // nothing: start as usual
    QString error;                   // not empty: the argument cannot be used
};

// The positional arguments of the command line: none, or one location starting with "/".
LaunchArgument parseLaunchArguments(const QStringList& positional);

// Hands the location to the router when start-up has finished (the first time only).
class LaunchLocation : public QObject {
    Q_OBJECT
public:
    LaunchLocation(AppStartup* startup, QString location, QObject* parent = nullptr);

    QString location() const { return m_location; }
    bool isDone() const { return m_done; }

private:
    void onStarted();

    QPointer<AppStartup> m_startup;
    QString m_location;
    bool m_done = false;
};

} // namespace kestrova
