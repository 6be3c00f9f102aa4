#pragma once
// The route table (`appRouter`), the sign-in guard, the two navigator keys and the
// route-change observer that tells listeners when the reader comes into view or leaves it.
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantList>
#include <QVariantMap>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace kestrova {

// Navigator keys: the window-level navigator and the nested one inside the home shell.
struct NavigatorKey {
    QString label;
};
extern const NavigatorKey _rootNavigatorKey;  // "root"
extern const NavigatorKey _shellNavigatorKey; // "shell"

// One route as the navigators see it. A route without a name is a dialog or a menu.
struct RouteInfo {
    std::optional<QString> name;
};

// What a location resolves to.
struct RouteMatch {
    bool matched = false;
    QString location;           // as asked, normalised
    QString path;               // without query or fragment
    QString name;               // route name ("login", "reader", ...) when matched
    bool inShell = false;       // a page of the home shell
    QVariantMap params;         // "id" (text), "chapter" (integer)
    QString error;              // the router's error text when not matched
};

namespace routes {
// Public paths, in this order.
const QStringList& publicPaths();
// Matches a location against the route table (no redirect).
RouteMatch match(const QString& location);
// The initial location for the platform's default route ("/" gives "/login").
QString initialLocation(const QString& defaultRoute = QStringLiteral("/"));
// The redirect run before every navigation: the location to go to instead, or nothing.
// The offline session (a kept, service-issued token not verified yet) is admitted like a
// signed-in user.
std::optional<QString> redirect(const QString& location, bool authBusy, bool authenticated,
                                bool offlineSession = false);
// Redirect limit of the router.
constexpr int redirectLimit = 5;
} // namespace routes

// Tells listeners when the reader comes into view (true) and when it leaves (false).
class RouteChangeObserver {
public:
    using Listener = std::shared_ptr<const std::function<void(bool)>>;

    // The single shared instance, created on first use.
    static RouteChangeObserver& instance();
    RouteChangeObserver() = default;

    static Listener makeListener(std::function<void(bool)> fn)
    {
        return std::make_shared<const std::function<void(bool)>>(std::move(fn));
    }

    // Appends the listener unless the same one is already in the list.
    void addListener(const Listener& listener);
    // Removes the first equal listener, if any.
    void removeListener(const Listener& listener);
    int listenerCount() const { return int(m_listeners.size()); }

    // The root navigator's events.
    void didPush(const std::optional<RouteInfo>& route, const std::optional<RouteInfo>& previousRoute);
    void didPop(const std::optional<RouteInfo>& route, const std::optional<RouteInfo>& previousRoute);
    void didReplace(const std::optional<RouteInfo>& newRoute, const std::optional<RouteInfo>& oldRoute);

private:
    void _notify(const std::optional<RouteInfo>& newRoute, const std::optional<RouteInfo>& oldRoute);

    std::vector<Listener> m_listeners;
    quint64 m_modifications = 0; // bumped on every change of the list
};

// The application's router: a root navigator stack of pages (screens plus unnamed
// dialog/menu routes) and the current page of the home shell. The redirect is consulted
// before every navigation; the observer hears every push, pop and replace on the root
// navigator.
class AppRouter : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString location READ location NOTIFY locationChanged)
    Q_PROPERTY(QVariantMap currentPage READ currentPage NOTIFY locationChanged)
    Q_PROPERTY(QString shellLocation READ shellLocation NOTIFY locationChanged)
    Q_PROPERTY(QVariantMap shellPage READ shellPage NOTIFY locationChanged)
    Q_PROPERTY(int depth READ depth NOTIFY locationChanged)
    Q_PROPERTY(bool canPop READ canPop NOTIFY locationChanged)

public:
    struct AuthState {
        bool busy = false;
        bool authenticated = false;
        bool offline = false; // the authentication service's offline session
    };
    using AuthReader = std::function<AuthState()>;

    explicit AppRouter(AuthReader auth, RouteChangeObserver* observer = &RouteChangeObserver::instance(),
                       QObject* parent = nullptr);

    // Navigates to the initial location (after the redirect). Only the first call navigates.
    Q_INVOKABLE void start(const QString& defaultRoute = QStringLiteral("/"));
    bool isStarted() const { return !m_stack.empty(); }

    // Replaces the whole stack with the location's page (shell pages switch in place).
    Q_INVOKABLE void go(const QString& location);
    // Pushes the location's page on the root navigator.
    Q_INVOKABLE void push(const QString& location);
    // Pops the top route of the root navigator (a dialog first, if one is open).
    Q_INVOKABLE void pop();
    // A dialog, bottom sheet or menu opened/closed over the current page: an unnamed route.
    Q_INVOKABLE int openOverlay();
    Q_INVOKABLE void closeOverlay(int overlayId);

    QString location() const;
    QVariantMap currentPage() const;  // top page (not overlays): name, location, params, inShell, error
    QString shellLocation() const { return m_shellLocation; }
    QVariantMap shellPage() const;
    int depth() const { return int(m_stack.size()); }
    bool canPop() const;
    // The observer this router reports to.
    RouteChangeObserver* observer() const { return m_observer; }
    // Names of the root stack, bottom first ("" for unnamed routes) - for tests.
    QStringList stackNames() const;

signals:
    void locationChanged();
    // For the view: a page put on top, the top page removed, the stack replaced by one page.
    void pagePushed(const QVariantMap& page);
    void pagePopped();
    void stackReset(const QVariantMap& page);

private:
    struct Page {
        RouteMatch match;      // for screens
        bool overlay = false;  // unnamed dialog/menu route
        int overlayId = 0;
        std::optional<RouteInfo> info() const;
        QVariantMap toMap() const;
    };

    RouteMatch resolve(const QString& location);
    const Page* topScreen() const;

    AuthReader m_auth;
    RouteChangeObserver* m_observer;
    std::vector<Page> m_stack;
    QString m_shellLocation;
    RouteMatch m_shellMatch;
    int m_nextOverlayId = 1;
};

} // namespace kestrova
