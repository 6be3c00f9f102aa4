#pragma once
// Puts the start-up and the QML user interface together in one window: the Material
// style, the bundled fonts, the QML types, and the first-frame report for benchmarks.
#include <QObject>
#include <QString>
#include <QUrl>

class QQmlApplicationEngine;
class QQuickWindow;

namespace kestrova {

class AppStartup;

// The bundled fonts (Nunito as the application font; the Material style is set by the
// executable or QT_QUICK_CONTROLS_STYLE). Call after the
// QGuiApplication exists and before the engine is created.
void prepareApplicationLook(const QString& fontDir = QStringLiteral(":/assets/fonts"));

// Registers the QML types, hands `startup` to QML as "startup" and loads the main window.
// Returns the window, or null when loading failed.
QQuickWindow* loadApplicationWindow(QQmlApplicationEngine& engine, AppStartup* startup,
                                    const QUrl& mainUrl = QUrl(QStringLiteral("qrc:/qml/Main.qml")));

// With KESTROVA_FIRST_FRAME_EXIT set, for benchmarks: once a frame showing the loading
// window is on screen, prints "KESTROVA_LOADING_FRAME <ms since the process started>" on
// stdout; once one showing the login screen is, prints "KESTROVA_FIRST_FRAME <ms>" and
// quits. With the value "loading" it quits after the loading window's line.
void reportFirstFrames(QQuickWindow* window, AppStartup* startup);

} // namespace kestrova
