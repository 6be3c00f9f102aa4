// The yardstick: a bare Qt Quick Controls (Material) window that reports its first frame
// the same way the application does ("KESTROVA_FIRST_FRAME <ms>" on the second swapped
// frame after its content exists) and quits.
#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQuickStyle>
#include <QQuickWindow>
#include <cstdio>

int main(int argc, char* argv[])
{
    QGuiApplication app(argc, argv);
    QQuickStyle::setStyle(QStringLiteral("Material"));
    QQmlApplicationEngine engine;
    engine.load(QUrl(QStringLiteral("qrc:/bare_window.qml")));
    auto* window = engine.rootObjects().isEmpty() ? nullptr : qobject_cast<QQuickWindow*>(engine.rootObjects().first());
    if (!window)
        return 1;
    bool armed = false;
    QObject::connect(window, &QQuickWindow::frameSwapped, window, [&]() {
        if (!armed) {
            armed = true;
            window->update();
            return;
        }
        std::printf("KESTROVA_FIRST_FRAME 0\n");
        std::fflush(stdout);
        QObject::disconnect(window, &QQuickWindow::frameSwapped, window, nullptr);
        QMetaObject::invokeMethod(&app, &QCoreApplication::quit, Qt::QueuedConnection);
    });
    return app.exec();
}
