#pragma once
// The main window's size, position, maximised and full-screen state, kept from one run to
// the next in a small file of its own ("window.json" beside the preference file), and put
// back inside the screens present at the next start.
#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QRect>
#include <QSize>
#include <QString>
#include <QTimer>
#include <optional>

class QWindow;

namespace kestrova {

struct WindowPlacement {
    QRect normal;            // the window's geometry when neither maximised nor full screen
    bool maximized = false;
    bool fullScreen = false;
    bool operator==(const WindowPlacement&) const = default;
};

namespace window_placement {
// The first size of the window when nothing was saved (smaller screens shrink it).
constexpr QSize firstSize{1280, 800};

QByteArray serialize(const WindowPlacement& placement);
// Nothing (with the reason in `error`) for a damaged or implausible file.
std::optional<WindowPlacement> parse(const QByteArray& data, QString* error = nullptr);

// Where the window goes, given what was saved (if anything) and the available areas of the
// screens present (`primary` indexes the primary screen):
// - nothing saved: the first size, at most nine tenths of the primary screen, centred on it;
// - saved inside one screen: unchanged;
// - saved partly on a screen: moved (and shrunk if needed) to lie fully on the screen that
//   shows most of it;
// - saved where no screen is any more: the saved size, fully visible, centred on the
//   primary screen.
// The size never goes below `minimum` unless the screen itself is smaller.
QRect place(const std::optional<QRect>& saved, const QList<QRect>& screens, int primary, QSize minimum);
} // namespace window_placement

// Reads and writes the placement file (atomically; a failed write leaves the old file).
class WindowPlacementStore {
public:
    explicit WindowPlacementStore(QString filePath) : m_path(std::move(filePath)) {}
    QString filePath() const { return m_path; }
    // Nothing when there is no file or it cannot be used (one log line says why).
    std::optional<WindowPlacement> load() const;
    bool save(const WindowPlacement& placement) const;

private:
    QString m_path;
};

// Follows a window: every change of geometry or state is saved after a short quiet spell,
// and at once when the window closes or the application quits.
class WindowPlacementKeeper : public QObject {
    Q_OBJECT
public:
    WindowPlacementKeeper(WindowPlacementStore store, int debounceMs = 500, QObject* parent = nullptr);

    // The geometry to give the window before it is shown (restored and placed on the
    // screens present), and whether to maximise it or make it full screen once shown.
    WindowPlacement initialPlacement(QSize minimum) const;
    // Starts following `window` (after it got its initial geometry) and applies the
    // maximised or full-screen state of `initial`.
    void attach(QWindow* window, const WindowPlacement& initial);
    // Saves now (pending changes included).
    void saveNow();
    WindowPlacement current() const { return m_current; }

private:
    void onChanged();

    WindowPlacementStore m_store;
    QPointer<QWindow> m_window;
    WindowPlacement m_current;
    QTimer m_debounce;
    bool m_dirty = false;
};

} // namespace kestrova
