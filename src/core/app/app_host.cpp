#include "app_host.h"

#include "app/kestrova_app.h"
#include "app/qml_types.h"
#include "app/startup.h"
#include "platform/http.h"
#include "platform/image_cache.h"
#include "platform/image_provider.h"
#include "theme/app_theme.h"

#include <QFile>
#include <QFont>
#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQmlContext>
#include <QQuickWindow>
#include <QTextStream>
#include <cstdio>
#include <ctime>
#include <unistd.h>

namespace kestrova {

void prepareApplicationLook(const QString& fontDir)
{
    AppTheme::registerFonts(fontDir);
    QFont font(QStringLiteral("Nunito"));
    font.setPixelSize(14);
    QGuiApplication::setFont(font);
}

QQuickWindow* loadApplicationWindow(QQmlApplicationEngine& engine, AppStartup* startup, const QUrl& mainUrl)
{
    registerKestrovaQmlTypes();
    // Network images in QML ("image://kestrova/<encoded URL>") load through the one image
    // cache of the process (disk and memory caches, shared downloads).
    if (!ImageCache::instance()) {
        auto* cache = new ImageCache(QtHttpClient::createDefault(), ImageCache::Options(), &engine);
        ImageCache::setInstance(cache);
    }
    engine.addImageProvider(QLatin1String(CachedImageProvider::kProviderId),
                            new CachedImageProvider(ImageCache::instance()));
    engine.rootContext()->setContextProperty(QStringLiteral("startup"), startup);
    engine.rootContext()->setContextProperty(QStringLiteral("appLog"), new QmlLog(&engine));
    engine.load(mainUrl);
    const auto roots = engine.rootObjects();
    return roots.isEmpty() ? nullptr : qobject_cast<QQuickWindow*>(roots.first());
}

namespace {
// Milliseconds since this process started (Linux: from /proc; elsewhere since the
// application object was built).
double msSinceProcessStart()
{
    QFile stat(QStringLiteral("/proc/self/stat"));
    QFile uptime(QStringLiteral("/proc/uptime"));
    if (stat.open(QIODevice::ReadOnly) && uptime.open(QIODevice::ReadOnly)) {
        const QByteArray s = stat.readAll();
        const qsizetype close = s.lastIndexOf(')');
        const QList<QByteArray> fields = s.mid(close + 2).split(' ');
        // Field 22 of the file (start time, in clock ticks), index 19 after the command.
        const double startTicks = fields.value(19).toDouble();
        const double up = uptime.readAll().split(' ').value(0).toDouble();
        const double ticks = double(sysconf(_SC_CLK_TCK));
        return (up - startTicks / ticks) * 1000.0;
    }
    return -1;
}
} // namespace

void reportFirstLoginFrame(QQuickWindow* window, AppStartup* startup)
{
    if (!window || qEnvironmentVariableIsEmpty("KESTROVA_FIRST_FRAME_EXIT"))
        return;
    auto* armed = new bool(false);
    QObject::connect(window, &QQuickWindow::frameSwapped, window, [window, startup, armed]() {
        if (startup->phase() != QLatin1String("running") || !startup->app())
            return;
        if (startup->app()->router()->currentPage().value(QStringLiteral("name")).toString()
            != QLatin1String("login"))
            return;
        // The frame after the login page was built is the first one that shows it.
        if (!*armed) {
            *armed = true;
            window->update();
            return;
        }
        std::printf("KESTROVA_FIRST_FRAME %.1f\n", msSinceProcessStart());
        std::fflush(stdout);
        delete armed;
        QObject::disconnect(window, &QQuickWindow::frameSwapped, window, nullptr);
        QMetaObject::invokeMethod(qApp, &QCoreApplication::quit, Qt::QueuedConnection);
    });
}

} // namespace kestrova
