/*
 * Matches locations against a fixed route table, applies the sign-in redirect, and keeps the root
 * navigator stack that the view mirrors through signals. AppRouter::resolve runs routes::redirect
 * repeatedly before routes::match. go, push, pop and the overlay calls then edit m_stack and
 * report each change to a RouteChangeObserver. The observer tells its listeners only when a route
 * whose name contains "reader" is entered or left. Shell pages switch in place rather than
 * stacking, and the router remembers the last shell page in m_shellMatch.
 */
#include "routes.h"

#include "platform/errors.h"
#include "platform/log.h"

#include <QRegularExpression>
#include <QUrl>
#include <stdexcept>

namespace kestrova {

const NavigatorKey _rootNavigatorKey{QStringLiteral("root")};
const NavigatorKey _shellNavigatorKey{QStringLiteral("shell")};

namespace routes {

const QStringList& publicPaths()
{
    static const QStringList paths{QStringLiteral("/login"), QStringLiteral("/register"),
                                   QStringLiteral("/reset-password")};
    return paths;
}

namespace {

// Cuts at the first "?" or "#": "/home?tab=1#top" gives "/home".
QString pathOf(const QString& location)
{
    QString path = location;
    const qsizetype cut = path.indexOf(QRegularExpression(QStringLiteral("[?#]")));
    if (cut >= 0)
        path.truncate(cut);
    return path;
}

} // namespace

// m.location keeps the text as asked and m.path drops the query, but matching also drops one
// trailing slash (not for "/" itself). "/reader/abc/12" splits into "", "reader", "abc", "12",
// giving a segment count of 4.
RouteMatch match(const QString& location)
{
    RouteMatch m;
    m.location = location;
    m.path = pathOf(location);
    QString path = m.path;
    if (path.size() > 1 && path.endsWith(QLatin1Char('/')))
        path.chop(1);

    const QStringList seg = path.split(QLatin1Char('/'), Qt::KeepEmptyParts);
    // seg[0] is the empty text before the leading "/".
    auto decode = [](const QString& s) { return QUrl::fromPercentEncoding(s.toUtf8()); };
    auto found = [&](const QString& name, bool shell) {
        m.matched = true;
        m.name = name;
        m.inShell = shell;
        return m;
    };
    // A path not starting with "/", or containing an empty segment, falls through to the error
    // below. "/" splits into two empty segments and matches nothing either.
    if (!path.startsWith(QLatin1Char('/')) || path.contains(QStringLiteral("//"))) {
        // Empty segments ("//") match nothing.
    } else if (seg.size() == 2) {
        const QString& s = seg[1];
        if (s == QLatin1String("login")) return found(QStringLiteral("login"), false);
        if (s == QLatin1String("register")) return found(QStringLiteral("register"), false);
        if (s == QLatin1String("reset-password")) return found(QStringLiteral("resetPassword"), false);
        if (s == QLatin1String("home")) return found(QStringLiteral("home"), true);
        if (s == QLatin1String("bookmarks")) return found(QStringLiteral("bookmarks"), true);
        if (s == QLatin1String("history")) return found(QStringLiteral("history"), true);
        if (s == QLatin1String("downloads")) return found(QStringLiteral("downloads"), true);
        if (s == QLatin1String("settings")) return found(QStringLiteral("settings"), true);
    } else if (seg.size() == 4 && seg[1] == QLatin1String("home") && seg[2] == QLatin1String("manga")) {
        // The id is percent-decoded: "one%20piece" gives "one piece".
        m.params.insert(QStringLiteral("id"), decode(seg[3]));
        return found(QStringLiteral("mangaDetails"), true);
    } else if (seg.size() == 4 && seg[1] == QLatin1String("reader")) {
        m.params.insert(QStringLiteral("id"), decode(seg[2]));
        bool ok = false;
        // A chapter segment that is not a base-10 integer gives chapter 1: "/reader/x/abc" gives
        // chapter 1.
        const qint64 chapter = seg[3].toLongLong(&ok, 10);
        m.params.insert(QStringLiteral("chapter"), ok ? chapter : qint64(1));
        return found(QStringLiteral("reader"), false);
    }
    // Reached only when no route returned above; the match stays unmatched with an empty name.
    m.error = QStringLiteral("Aucune page ne correspond à l'adresse : ") + location;
    return m;
}

QString initialLocation(const QString& defaultRoute)
{
    // Both an empty default and "/" start at the login page.
    if (defaultRoute.isEmpty() || defaultRoute == QLatin1String("/"))
        return QStringLiteral("/login");
    return defaultRoute;
}

// While auth is busy no redirect happens. The public check uses only the path, so "/login?next=x"
// counts as public. A signed-out user on "/home" is sent to "/login"; a signed-in or offline one
// on "/login" is sent to "/home".
std::optional<QString> redirect(const QString& location, bool authBusy, bool authenticated, bool offlineSession)
{
    if (authBusy)
        return std::nullopt;
    authenticated = authenticated || offlineSession;
    const bool isPublic = publicPaths().contains(pathOf(location));
    if (!authenticated && !isPublic)
        return QStringLiteral("/login");
    if (authenticated && isPublic)
        return QStringLiteral("/home");
    return std::nullopt;
}

} // namespace routes

// ---------------------------------------------------------------------------------------

RouteChangeObserver& RouteChangeObserver::instance()
{
    // A function-local static is created once, on first call.
    static RouteChangeObserver _instance;
    return _instance;
}

void RouteChangeObserver::addListener(const Listener& listener)
{
    // Listeners compare as shared_ptr identity, so two listeners made from identical functions by
    // separate makeListener calls are both added. Only a real addition bumps the counter.
    for (const auto& l : m_listeners)
        if (l == listener)
            return;
    m_listeners.push_back(listener);
    ++m_modifications;
}

void RouteChangeObserver::removeListener(const Listener& listener)
{
    // Removes at most one entry and bumps the counter only when something was removed.
    for (auto it = m_listeners.begin(); it != m_listeners.end(); ++it) {
        if (*it == listener) {
            m_listeners.erase(it);
            ++m_modifications;
            return;
        }
    }
}

namespace {
QString nameOf(const std::optional<RouteInfo>& r)
{
    if (!r || !r->name)
        return QStringLiteral("null");
    return *r->name;
}
// Any name containing "reader" counts, and an unnamed route never does.
bool isReader(const std::optional<RouteInfo>& r)
{
    return r && r->name && r->name->contains(QLatin1String("reader"));
}
} // namespace

void RouteChangeObserver::didPush(const std::optional<RouteInfo>& route,
                                  const std::optional<RouteInfo>& previousRoute)
{
    logLine(QStringLiteral("🧭 Navigation: didPush: ") + nameOf(route));
    _notify(route, previousRoute);
}

void RouteChangeObserver::didPop(const std::optional<RouteInfo>& route,
                                 const std::optional<RouteInfo>& previousRoute)
{
    logLine(QStringLiteral("🧭 Navigation: didPop: ") + nameOf(route));
    // Arguments swap here: the popped route is the one left, and the route uncovered by the pop is
    // the one entered. So popping the reader reports leaving it.
    _notify(previousRoute, route);
}

void RouteChangeObserver::didReplace(const std::optional<RouteInfo>& newRoute,
                                     const std::optional<RouteInfo>& oldRoute)
{
    logLine(QStringLiteral("🧭 Navigation: didReplace: ") + nameOf(newRoute));
    _notify(newRoute, oldRoute);
}

// Listeners get true when the new route is a reader (reader to reader included) and false when
// only the old one is. When neither is a reader, no listener is called. Any exception, including
// the one raised when a listener adds or removes listeners, is logged here. It stops the remaining
// listeners and never reaches the caller.
void RouteChangeObserver::_notify(const std::optional<RouteInfo>& newRoute,
                                  const std::optional<RouteInfo>& oldRoute)
{
    try {
        const bool entering = isReader(newRoute);
        const bool leaving = isReader(oldRoute);
        logLine(QStringLiteral("🧭 Route change: ") + nameOf(oldRoute) + QStringLiteral(" -> ") + nameOf(newRoute));
        logLine(QStringLiteral("🧭 isEnteringReader: ") + (entering ? QStringLiteral("true") : QStringLiteral("false"))
                + QStringLiteral(", isLeavingReader: ") + (leaving ? QStringLiteral("true") : QStringLiteral("false")));
        if (!entering && !leaving)
            return;
        const bool value = entering;
        const quint64 stamp = m_modifications;
        for (size_t i = 0; i < m_listeners.size(); ++i) {
            // The copy keeps the function alive even if the listener removes itself during the
            // call.
            const Listener listener = m_listeners[i]; // keeps it alive while it runs
            (*listener)(value);
            if (m_modifications != stamp)
                throw std::runtime_error("Concurrent modification during iteration of the listener list");
        }
    } catch (const std::exception& e) {
        logLine(QStringLiteral("🧭 Erreur lors de la notification de changement de route: ") + errorText(e));
    } catch (...) {
        logLine(QStringLiteral("🧭 Erreur lors de la notification de changement de route: ")
                + QStringLiteral("Unknown error"));
    }
}

// ---------------------------------------------------------------------------------------

std::optional<RouteInfo> AppRouter::Page::info() const
{
    // Overlays, shell pages and error pages all report an unnamed route, so only non-shell matched
    // pages such as "reader" can trigger reader notifications.
    if (overlay)
        return RouteInfo{std::nullopt};
    if (match.inShell || !match.matched)
        return RouteInfo{std::nullopt}; // the shell page and the error page carry no route name
    return RouteInfo{match.name};
}

QVariantMap AppRouter::Page::toMap() const
{
    QVariantMap m;
    // The shell page is labelled "shell" whatever its route, and an unmatched page is labelled
    // "error".
    m.insert(QStringLiteral("name"), match.inShell ? QStringLiteral("shell")
                                     : match.matched ? match.name
                                                     : QStringLiteral("error"));
    m.insert(QStringLiteral("location"), match.location);
    m.insert(QStringLiteral("params"), match.params);
    m.insert(QStringLiteral("inShell"), match.inShell);
    m.insert(QStringLiteral("error"), match.error);
    return m;
}

// The observer is not owned, and go, push, pop and the overlay calls call it without a null check,
// so it must outlive the router and not be null.
AppRouter::AppRouter(AuthReader auth, RouteChangeObserver* observer, QObject* parent)
    : QObject(parent), m_auth(std::move(auth)), m_observer(observer)
{
}

// Follows redirects until none applies. Unauthenticated "/home" gives "/login", and redirecting
// "/login" then gives nothing, so "/login" is matched. The auth reader is asked again on each hop;
// without one, the default state counts as signed out. Up to redirectLimit hops are followed. The
// next hop, or one back to a location already seen, gives an unmatched result carrying the "too
// many redirects" error.
RouteMatch AppRouter::resolve(const QString& location)
{
    QString target = location;
    QStringList seen{target};
    for (int i = 0;; ++i) {
        const AuthState auth = m_auth ? m_auth() : AuthState{};
        const auto next = routes::redirect(target, auth.busy, auth.authenticated, auth.offline);
        if (!next || *next == target)
            break;
        if (i >= routes::redirectLimit || seen.contains(*next)) {
            RouteMatch m;
            m.location = location;
            m.path = location;
            m.error = QStringLiteral("Trop de redirections pour l'adresse : ") + location;
            return m;
        }
        target = *next;
        seen.append(target);
    }
    RouteMatch m = routes::match(target);
    if (!m.matched)
        logLine(QStringLiteral("🧭 ") + m.error);
    return m;
}

// Skips overlays; returns null when the stack is empty or holds only overlays.
const AppRouter::Page* AppRouter::topScreen() const
{
    for (auto it = m_stack.rbegin(); it != m_stack.rend(); ++it)
        if (!it->overlay)
            return &*it;
    return nullptr;
}

void AppRouter::start(const QString& defaultRoute)
{
    // Any entry on the stack counts as started, so later calls do nothing.
    if (isStarted())
        return;
    go(routes::initialLocation(defaultRoute));
}

void AppRouter::go(const QString& location)
{
    const RouteMatch m = resolve(location);
    const Page* top = topScreen();
    // Switching between pages of the shell happens in the shell's own navigator.
    if (m.inShell && top && top->match.inShell && m_stack.size() == 1) {
        m_shellLocation = m.location;
        m_shellMatch = m;
        m_stack.back().match = m;
        emit locationChanged();
        return;
    }
    std::optional<RouteInfo> old;
    if (!m_stack.empty())
        old = m_stack.back().info();
    // Every earlier entry, overlays included, is dropped. The observer hears a replace from the
    // old top, or a push when the stack was empty.
    Page page{m, false, 0};
    m_stack.clear();
    m_stack.push_back(page);
    if (m.inShell) {
        m_shellLocation = m.location;
        m_shellMatch = m;
    }
    emit stackReset(page.toMap());
    emit locationChanged();
    if (old)
        m_observer->didReplace(page.info(), old);
    else
        m_observer->didPush(page.info(), std::nullopt);
}

void AppRouter::push(const QString& location)
{
    const RouteMatch m = resolve(location);
    const Page* top = topScreen();
    // A shell page over a non-overlay shell top is switched in place. Anything else is stacked,
    // such as the reader over the shell, which tells listeners the reader was entered. An
    // unmatched location pushes its error page.
    if (m.inShell && top && top->match.inShell && m_stack.back().match.inShell && !m_stack.back().overlay) {
        m_shellLocation = m.location;
        m_shellMatch = m;
        m_stack.back().match = m;
        emit locationChanged();
        return;
    }
    std::optional<RouteInfo> previous;
    if (!m_stack.empty())
        previous = m_stack.back().info();
    Page page{m, false, 0};
    m_stack.push_back(page);
    if (m.inShell) {
        m_shellLocation = m.location;
        m_shellMatch = m;
    }
    emit pagePushed(page.toMap());
    emit locationChanged();
    m_observer->didPush(page.info(), previous);
}

void AppRouter::pop()
{
    // The bottom entry is never popped.
    if (m_stack.size() < 2)
        return;
    const Page popped = m_stack.back();
    m_stack.pop_back();
    // Overlays were never announced to the view, so removing one emits no pagePopped, only
    // locationChanged.
    if (!popped.overlay)
        emit pagePopped();
    emit locationChanged();
    m_observer->didPop(popped.info(), m_stack.back().info());
}

// Ids start at 1 and only grow, so they are never reused within one router. No signal is emitted.
// An overlay opened over the reader reports the reader as left, because the overlay route is
// unnamed.
int AppRouter::openOverlay()
{
    std::optional<RouteInfo> previous;
    if (!m_stack.empty())
        previous = m_stack.back().info();
    Page page;
    page.overlay = true;
    page.overlayId = m_nextOverlayId++;
    m_stack.push_back(page);
    m_observer->didPush(page.info(), previous);
    return page.overlayId;
}

void AppRouter::closeOverlay(int overlayId)
{
    // An overlay closed out of order, or already gone, is removed without any observer event; an
    // unknown id changes nothing.
    if (m_stack.size() < 2 || !m_stack.back().overlay || m_stack.back().overlayId != overlayId) {
        // Not on top (already closed, or closed out of order): drop it silently.
        for (auto it = m_stack.begin(); it != m_stack.end(); ++it) {
            if (it->overlay && it->overlayId == overlayId) {
                m_stack.erase(it);
                break;
            }
        }
        return;
    }
    const Page popped = m_stack.back();
    m_stack.pop_back();
    m_observer->didPop(popped.info(), m_stack.back().info());
}

QString AppRouter::location() const
{
    const Page* top = topScreen();
    return top ? top->match.location : QString();
}

QVariantMap AppRouter::currentPage() const
{
    const Page* top = topScreen();
    return top ? top->toMap() : QVariantMap();
}

// Keeps the last shell page reached, even after go has replaced the stack with a non-shell page.
QVariantMap AppRouter::shellPage() const
{
    QVariantMap m;
    m.insert(QStringLiteral("name"), m_shellMatch.name);
    m.insert(QStringLiteral("location"), m_shellMatch.location);
    m.insert(QStringLiteral("params"), m_shellMatch.params);
    return m;
}

bool AppRouter::canPop() const
{
    // Counts screens only; pop itself still removes an overlay first when one is on top.
    int screens = 0;
    for (const auto& p : m_stack)
        if (!p.overlay)
            ++screens;
    return screens > 1;
}

QStringList AppRouter::stackNames() const
{
    QStringList names;
    for (const auto& p : m_stack) {
        const auto i = p.info();
        // Shell, error and overlay entries all appear as "".
        names.append(i && i->name ? *i->name : QString());
    }
    return names;
}

} // namespace kestrova
