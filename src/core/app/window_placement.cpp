/*
 * Keeps the main window's geometry and state between runs. serialize and parse convert a placement
 * to and from a small versioned JSON object, and parse rejects oversized, mis-versioned or
 * out-of-range data. place fits a saved rectangle onto the screens present. WindowPlacementStore
 * reads and writes that JSON at one path, logging each failure. WindowPlacementKeeper computes the
 * first placement from the store and the screens. After attach, it records each change made while
 * the window is visible and not minimised, and writes it when the debounce timer fires, when the
 * window hides, or when the application quits.
 */
#include "window_placement.h"

#include "platform/log.h"

#include <QCoreApplication>
#include <QFile>
#include <QGuiApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>
#include <QScreen>
#include <QWindow>

namespace kestrova {

namespace window_placement {

namespace {
// parse rejects any other version; a missing version reads as -1 and is rejected too.
constexpr int kVersion = 1;
constexpr int kMaxCoordinate = 1000000;
constexpr int kMaxExtent = 100000;
// load reads at most 8192 bytes, so any file over 4096 bytes, even a truncated one, fails here.
constexpr qint64 kMaxFileSize = 4096;

qint64 overlapArea(const QRect& a, const QRect& b)
{
    const QRect i = a.intersected(b);
    // An empty intersection is invalid and counts as 0. The product uses 64 bits because two
    // 100000-wide extents overflow int.
    return i.isValid() ? qint64(i.width()) * i.height() : 0;
}

// A size no larger than the area and, where the area allows it, no smaller than `minimum`.
QSize fit(QSize size, QSize minimum, const QRect& area)
{
    // The minimum is applied before the area cap, so the area wins: a size of 300x200 with a
    // minimum of 400x300 in a 350x1000 area gives 350x300.
    return QSize(qMin(qMax(size.width(), minimum.width()), area.width()),
                 qMin(qMax(size.height(), minimum.height()), area.height()));
}

QRect centred(QSize size, const QRect& area)
{
    QRect r(QPoint(0, 0), size);
    r.moveCenter(area.center());
    // moveCenter rounds towards the top-left; keep it inside.
    r.moveLeft(qBound(area.left(), r.left(), area.right() - size.width() + 1));
    r.moveTop(qBound(area.top(), r.top(), area.bottom() - size.height() + 1));
    return r;
}
} // namespace

QByteArray serialize(const WindowPlacement& p)
{
    QJsonObject o;
    o.insert(QStringLiteral("version"), kVersion);
    o.insert(QStringLiteral("x"), p.normal.x());
    o.insert(QStringLiteral("y"), p.normal.y());
    o.insert(QStringLiteral("width"), p.normal.width());
    o.insert(QStringLiteral("height"), p.normal.height());
    o.insert(QStringLiteral("maximized"), p.maximized);
    o.insert(QStringLiteral("fullScreen"), p.fullScreen);
    return QJsonDocument(o).toJson(QJsonDocument::Indented);
}

std::optional<WindowPlacement> parse(const QByteArray& data, QString* error)
{
    // Every rejection passes through here, so `error`, when given, holds one French reason and the
    // result is empty.
    const auto fail = [error](const QString& why) -> std::optional<WindowPlacement> {
        if (error)
            *error = why;
        return std::nullopt;
    };
    if (data.size() > kMaxFileSize)
        return fail(QStringLiteral("fichier trop grand"));
    QJsonParseError parseError;
    const QJsonDocument doc = QJsonDocument::fromJson(data, &parseError);
    // A top-level array or scalar counts as unreadable, just as a syntax error does.
    if (parseError.error != QJsonParseError::NoError || !doc.isObject())
        return fail(QStringLiteral("JSON illisible"));
    const QJsonObject o = doc.object();
    if (o.value(QStringLiteral("version")).toInt(-1) != kVersion)
        return fail(QStringLiteral("version inconnue"));
    // Accepts only whole JSON numbers within [low, high], checked by a round trip through qint64.
    // For example, 12.0 gives 12, while 12.5, the string "12" or a missing key give nothing.
    const auto integer = [&o](const char* key, int low, int high) -> std::optional<int> {
        const QJsonValue v = o.value(QLatin1String(key));
        if (!v.isDouble())
            return std::nullopt;
        const double d = v.toDouble();
        if (d != double(qint64(d)) || d < low || d > high)
            return std::nullopt;
        return int(d);
    };
    const auto x = integer("x", -kMaxCoordinate, kMaxCoordinate);
    const auto y = integer("y", -kMaxCoordinate, kMaxCoordinate);
    const auto w = integer("width", 1, kMaxExtent);
    const auto h = integer("height", 1, kMaxExtent);
    if (!x || !y || !w || !h)
        return fail(QStringLiteral("position ou taille invalide"));
    const QJsonValue maximized = o.value(QStringLiteral("maximized"));
    const QJsonValue fullScreen = o.value(QStringLiteral("fullScreen"));
    // Both flags must be real JSON booleans; a 0 or 1, or a missing key, rejects the whole file.
    if (!maximized.isBool() || !fullScreen.isBool())
        return fail(QStringLiteral("état invalide"));
    WindowPlacement p;
    p.normal = QRect(*x, *y, *w, *h);
    p.maximized = maximized.toBool();
    p.fullScreen = fullScreen.toBool();
    return p;
}

QRect place(const std::optional<QRect>& saved, const QList<QRect>& screens, int primary, QSize minimum)
{
    // With no screens known, the saved rectangle is used as it stands, or else the first size at
    // the origin.
    if (screens.isEmpty())
        return saved && saved->isValid() ? *saved : QRect(QPoint(0, 0), firstSize);
    // An out-of-range `primary` falls back to the first screen.
    const QRect primaryArea = screens.value(primary, screens.first());
    if (!saved || !saved->isValid()) {
        // A 1366x768 primary area gives 1229x691, so the first size of 1280x800 becomes 1229x691
        // before the minimum is applied.
        const QSize roomy(primaryArea.width() * 9 / 10, primaryArea.height() * 9 / 10);
        const QSize size = fit(firstSize.boundedTo(roomy), minimum, primaryArea);
        return centred(size, primaryArea);
    }
    // The saved size is grown to the minimum, and the window stays unchanged only if this grown
    // rectangle lies wholly in one screen.
    const QRect wanted(saved->topLeft(), saved->size().expandedTo(minimum));
    for (const QRect& area : screens)
        if (area.contains(wanted))
            return wanted;
    qint64 best = 0;
    QRect bestArea;
    // Overlap is measured with the saved rectangle, not the grown one. Only a strictly larger
    // overlap replaces the best, so on a tie the earlier screen wins.
    for (const QRect& area : screens) {
        const qint64 a = overlapArea(*saved, area);
        if (a > best) {
            best = a;
            bestArea = area;
        }
    }
    if (best == 0) // its screen is gone
        return centred(fit(saved->size(), minimum, primaryArea), primaryArea);
    const QSize size = fit(saved->size(), minimum, bestArea);
    QRect r(saved->topLeft(), size);
    // Keeps the saved top-left where it can and shifts left or up just enough to end inside the
    // chosen screen; right() is left + width - 1, hence the + 1.
    r.moveLeft(qBound(bestArea.left(), r.left(), bestArea.right() - size.width() + 1));
    r.moveTop(qBound(bestArea.top(), r.top(), bestArea.bottom() - size.height() + 1));
    return r;
}

} // namespace window_placement

std::optional<WindowPlacement> WindowPlacementStore::load() const
{
    QFile file(m_path);
    // A missing file is the ordinary first run and is not logged.
    if (!file.exists())
        return std::nullopt;
    if (!file.open(QIODevice::ReadOnly)) {
        logLine(QStringLiteral("⚠️ Fenêtre: position enregistrée illisible, ignorée (") + m_path + QLatin1Char(')'));
        return std::nullopt;
    }
    QString why;
    const auto p = window_placement::parse(file.read(8192), &why);
    if (!p)
        logLine(QStringLiteral("⚠️ Fenêtre: position enregistrée ignorée (") + why + QStringLiteral(") : ") + m_path);
    return p;
}

bool WindowPlacementStore::save(const WindowPlacement& placement) const
{
    // QSaveFile replaces the file only on commit, so a failure at open, write or commit leaves the
    // previous file in place and returns false.
    QSaveFile file(m_path);
    if (!file.open(QIODevice::WriteOnly) || file.write(window_placement::serialize(placement)) < 0
        || !file.commit()) {
        logLine(QStringLiteral("⚠️ Fenêtre: position non enregistrée (") + file.errorString() + QStringLiteral(") : ")
                + m_path);
        return false;
    }
    return true;
}

WindowPlacementKeeper::WindowPlacementKeeper(WindowPlacementStore store, int debounceMs, QObject* parent)
    : QObject(parent), m_store(std::move(store))
{
    // onChanged restarts this single-shot timer, so a burst of moves causes one save, one interval
    // after the last change.
    m_debounce.setSingleShot(true);
    m_debounce.setInterval(debounceMs);
    connect(&m_debounce, &QTimer::timeout, this, &WindowPlacementKeeper::saveNow);
    // Without an application object there is no quit signal, so only the timer, hiding and
    // explicit saveNow calls write.
    if (QCoreApplication::instance())
        connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, this, &WindowPlacementKeeper::saveNow);
}

WindowPlacement WindowPlacementKeeper::initialPlacement(QSize minimum) const
{
    const std::optional<WindowPlacement> saved = m_store.load();
    QList<QRect> areas;
    int primary = 0;
    const QList<QScreen*> screens = QGuiApplication::screens();
    for (QScreen* screen : screens) {
        if (screen == QGuiApplication::primaryScreen())
            primary = int(areas.size());
        areas.append(screen->availableGeometry());
    }
    WindowPlacement out;
    if (saved) {
        out = *saved;
    }
    // Saved flags are kept as they are, and only the normal rectangle is replaced; with nothing
    // saved, the window starts unmaximised at the centred first size.
    out.normal = window_placement::place(saved ? std::optional<QRect>(saved->normal) : std::nullopt, areas, primary,
                                         minimum);
    return out;
}

void WindowPlacementKeeper::attach(QWindow* window, const WindowPlacement& initial)
{
    // The placement is stored even for a null window. QPointer turns later onChanged calls into
    // no-ops once the window is destroyed.
    m_window = window;
    m_current = initial;
    if (!window)
        return;
    // The caller has already applied the normal geometry, so only the maximised or full-screen
    // state is set here.
    if (initial.fullScreen)
        window->showFullScreen();
    else if (initial.maximized)
        window->showMaximized();
    connect(window, &QWindow::xChanged, this, &WindowPlacementKeeper::onChanged);
    connect(window, &QWindow::yChanged, this, &WindowPlacementKeeper::onChanged);
    connect(window, &QWindow::widthChanged, this, &WindowPlacementKeeper::onChanged);
    connect(window, &QWindow::heightChanged, this, &WindowPlacementKeeper::onChanged);
    connect(window, &QWindow::windowStateChanged, this, &WindowPlacementKeeper::onChanged);
    connect(window, &QWindow::visibleChanged, this, [this](bool visible) {
        if (!visible) // closing: write what is pending before the application goes
            saveNow();
    });
}

void WindowPlacementKeeper::onChanged()
{
    if (!m_window)
        return;
    const Qt::WindowStates states = m_window->windowStates();
    // Geometry seen while hidden or minimised is ignored, so such a position is never saved.
    if (!m_window->isVisible() || (states & Qt::WindowMinimized))
        return; // a hidden or minimised window keeps what it had
    m_current.maximized = states & Qt::WindowMaximized;
    m_current.fullScreen = states & Qt::WindowFullScreen;
    // While maximised or full screen, only the flags change, so the last windowed rectangle
    // survives for when that state is left.
    if (!m_current.maximized && !m_current.fullScreen)
        m_current.normal = m_window->geometry();
    m_dirty = true;
    m_debounce.start();
}

void WindowPlacementKeeper::saveNow()
{
    // Stopping the timer prevents a second, later write. If the save fails, m_dirty stays set, so
    // the next change, hide or quit tries again.
    m_debounce.stop();
    if (!m_dirty)
        return;
    if (m_store.save(m_current))
        m_dirty = false;
}

} // namespace kestrova
