#pragma once
// Puts the start-up and the QML user interface together in one window: the bundled fonts,
// the main window, the QML types, and the first-frame reports for benchmarks.
#include <QObject>
#include <QString>
#include <QUrl>
#include <chrono>
#include <functional>

class QQmlApplicationEngine;
class QQuickWindow;

namespace kestrova {

class AppStartup;

// The bundled fonts (Nunito as the application font; the Material style is set by the
// executable or QT_QUICK_CONTROLS_STYLE). Call after the
// QGuiApplication exists and before the engine is created.
void prepareApplicationLook(const QString& fontDir = QStringLiteral(":/assets/fonts"));

// What the application root needs from the engine: the QML types and the image provider
// (with the process's image cache). Call before start-up can reach the root.
void prepareApplicationEngine(QQmlApplicationEngine& engine);

// While the loading window shows (after its first frame): prepares the engine as above,
// starts compiling the sign-in screen on the engine's loading thread and lets the main
// window build the application root in the background, so that both are ready when the
// start-up steps end. `window` is the one loadMainWindow gave.
void prepareApplicationRoot(QQmlApplicationEngine& engine, QQuickWindow* window);

// Hands `startup` to QML as "startup" and loads the main window, which shows the loading
// window until start-up ends. Returns the window, or null when loading failed.
QQuickWindow* loadMainWindow(QQmlApplicationEngine& engine, AppStartup* startup,
                             const QUrl& mainUrl = QUrl(QStringLiteral("qrc:/qml/Main.qml")));

// Both of the above, engine first.
QQuickWindow* loadApplicationWindow(QQmlApplicationEngine& engine, AppStartup* startup,
                                    const QUrl& mainUrl = QUrl(QStringLiteral("qrc:/qml/Main.qml")));

// Runs `work` once from the event loop after `window` has put its first frame on screen, or
// after `fallback` if no frame came by then.
void afterFirstFrame(QQuickWindow* window, std::function<void()> work,
                     std::chrono::milliseconds fallback = std::chrono::milliseconds(500));

// With KESTROVA_FIRST_FRAME_EXIT set, for benchmarks: once a frame showing the loading
// window is on screen, prints "KESTROVA_LOADING_FRAME <ms since the process started>" on
// stdout; once one showing the login screen is, prints "KESTROVA_FIRST_FRAME <ms>" and
// quits. With the value "loading" it quits after the loading window's line.
void reportFirstFrames(QQuickWindow* window, AppStartup* startup);

} // namespace kestrova
