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

// The positional arguments of the command line: none, or one location, either a path
// starting with "/" or a "kestrova://" link to a page of the route table.
LaunchArgument parseLaunchArguments(const QStringList& positional);

// A "kestrova://<page>/<segment>..." link turned into the location it names
// ("kestrova://reader/solo-leveling/3" gives "/reader/solo-leveling/3"). The link must be
// plain: scheme "kestrova", the first segment of the path as the host, no user, password,
// port, query or fragment, well-formed percent escapes, no empty or dot segments, and a
// page that the route table knows. Segments stay percent-encoded in the location (the
// router decodes them once).
LaunchArgument parseLocationLink(const QString& link);

// Hands a location to the router once start-up has put the application root in place:
// at once when it already has, otherwise when start-up finishes (the first time only).
class LaunchLocation : public QObject {
    Q_OBJECT
public:
    explicit LaunchLocation(AppStartup* startup, QObject* parent = nullptr);
    LaunchLocation(AppStartup* startup, QString location, QObject* parent = nullptr);

    // Opens `location` now if the application is running, or at the end of start-up (a
    // later request replaces one still waiting).
    void request(const QString& location);

    QString location() const { return m_location; }
    // The last location asked for has been handed to the router.
    bool isDone() const { return m_done; }

private:
    void onStarted();
    void open();

    QPointer<AppStartup> m_startup;
    QString m_location;
    bool m_done = true;
};

} // namespace kestrova
