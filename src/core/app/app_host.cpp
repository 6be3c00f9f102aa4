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
#include <QQmlComponent>
#include <QQmlContext>
#include <QQuickWindow>
#include <QTimer>
#include <QTextStream>
#include <cstdio>
#include <memory>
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

namespace {
// The image cache's HTTPS client, made when the first image is asked for: building one sets
// up TLS (and reads the extra certificate authorities), which nothing before the first
// network image needs.
class OnDemandHttpClient : public HttpClient {
public:
    QCoro::Task<HttpResponse> send(HttpRequest request) override
    {
        if (!m_client)
            m_client = QtHttpClient::createDefault();
        // A local owner: the cache may drop this wrapper while the request runs.
        const std::shared_ptr<HttpClient> client = m_client;
        co_return co_await client->send(std::move(request));
    }

private:
    std::shared_ptr<HttpClient> m_client;
};
} // namespace

void prepareApplicationEngine(QQmlApplicationEngine& engine)
{
    registerKestrovaQmlTypes();
    // Network images in QML ("image://kestrova/<encoded URL>") load through the one image
    // cache of the process (disk and memory caches, shared downloads).
    if (!ImageCache::instance()) {
        auto* cache = new ImageCache(std::make_shared<OnDemandHttpClient>(), ImageCache::Options(), &engine);
        ImageCache::setInstance(cache);
    }
    if (!engine.imageProvider(QLatin1String(CachedImageProvider::kProviderId)))
        engine.addImageProvider(QLatin1String(CachedImageProvider::kProviderId),
                                new CachedImageProvider(ImageCache::instance()));
}

void prepareApplicationRoot(QQmlApplicationEngine& engine, QQuickWindow* window)
{
    prepareApplicationEngine(engine);
    // The screen a first start lands on. The engine keeps a compiled type while something
    // holds it: the component stays with the engine.
    auto* firstScreen = new QQmlComponent(&engine, QUrl(QStringLiteral("qrc:/qml/screens/LoginScreen.qml")),
                                          QQmlComponent::Asynchronous, &engine);
    (void)firstScreen;
    if (window)
        window->setProperty("prepareApp", true);
}

QQuickWindow* loadMainWindow(QQmlApplicationEngine& engine, AppStartup* startup, const QUrl& mainUrl)
{
    engine.rootContext()->setContextProperty(QStringLiteral("startup"), startup);
    engine.rootContext()->setContextProperty(QStringLiteral("appLog"), new QmlLog(&engine));
    engine.load(mainUrl);
    const auto roots = engine.rootObjects();
    return roots.isEmpty() ? nullptr : qobject_cast<QQuickWindow*>(roots.first());
}

QQuickWindow* loadApplicationWindow(QQmlApplicationEngine& engine, AppStartup* startup, const QUrl& mainUrl)
{
    prepareApplicationEngine(engine);
    return loadMainWindow(engine, startup, mainUrl);
}

void afterFirstFrame(QQuickWindow* window, std::function<void()> work, std::chrono::milliseconds fallback)
{
    // The first swapped frame, or the fallback delay for a window that is not drawn (hidden,
    // minimised), runs the work once, from the event loop rather than inside the frame.
    auto* guard = new QObject(window);
    auto pending = std::make_shared<std::function<void()>>(std::move(work));
    const auto runOnce = [guard, pending]() {
        if (!*pending)
            return;
        const std::function<void()> run = std::move(*pending);
        *pending = nullptr;
        guard->deleteLater();
        run();
    };
    QObject::connect(window, &QQuickWindow::frameSwapped, guard, runOnce, Qt::QueuedConnection);
    QTimer::singleShot(fallback, guard, runOnce);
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

void printFrameLine(const char* tag)
{
    std::printf("%s %.1f\n", tag, msSinceProcessStart());
    std::fflush(stdout);
}
} // namespace

void reportFirstFrames(QQuickWindow* window, AppStartup* startup)
{
    const QByteArray mode = qgetenv("KESTROVA_FIRST_FRAME_EXIT");
    if (!window || mode.isEmpty())
        return;
    const bool quitAfterLoading = mode == "loading";
    // Each view is reported on the frame after the one in which it first appeared: that
    // frame is the first one known to show it.
    enum class Stage { LoadingSeen, LoadingArmed, LoginSeen, LoginArmed };
    auto stage = std::make_shared<Stage>(Stage::LoadingSeen);
    QObject::connect(window, &QQuickWindow::frameSwapped, window, [window, startup, stage, quitAfterLoading]() {
        const auto done = [window] {
            QObject::disconnect(window, &QQuickWindow::frameSwapped, window, nullptr);
            QMetaObject::invokeMethod(qApp, &QCoreApplication::quit, Qt::QueuedConnection);
        };
        switch (*stage) {
        case Stage::LoadingSeen:
            if (startup->phase() != QLatin1String("loading")) {
                *stage = Stage::LoginSeen; // start-up ended before anything was drawn
                break;
            }
            *stage = Stage::LoadingArmed;
            window->update();
            return;
        case Stage::LoadingArmed:
            printFrameLine("KESTROVA_LOADING_FRAME");
            *stage = Stage::LoginSeen;
            if (quitAfterLoading)
                done();
            return;
        case Stage::LoginSeen:
        case Stage::LoginArmed:
            break;
        }
        if (startup->phase() != QLatin1String("running") || !startup->app()
            || startup->app()->router()->currentPage().value(QStringLiteral("name")).toString()
                   != QLatin1String("login"))
            return;
        if (*stage == Stage::LoginSeen) {
            *stage = Stage::LoginArmed;
            window->update();
            return;
        }
        printFrameLine("KESTROVA_FIRST_FRAME");
        done();
    });
}

} // namespace kestrova
