// Kestrova entry point: the application object, the window, then start-up.
#include "app/app_host.h"
#include "app/startup.h"
#include "platform/build_config.h"

#include <QCommandLineParser>
#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQuickStyle>

int main(int argc, char* argv[])
{
    QGuiApplication app(argc, argv);
    QGuiApplication::setApplicationName(QStringLiteral("Kestrova"));
    QGuiApplication::setOrganizationName(QStringLiteral("Kestrova"));
    QGuiApplication::setApplicationVersion(kestrova::BuildConfig::instance().version);

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Kestrova - lecteur de manga, manhwa et webtoons.\n"
        "Environment overrides: KESTROVA_API_BASE, KESTROVA_EXTRA_CA, KESTROVA_PRIMARY_BASE, ..."));
    parser.addHelpOption();
    parser.addVersionOption();
    parser.process(app);

    QQuickStyle::setStyle(QStringLiteral("Material"));
    kestrova::prepareApplicationLook();
    kestrova::AppStartup startup(kestrova::StartupPlatform::defaults());
    QQmlApplicationEngine engine;
    QObject::connect(&engine, &QQmlApplicationEngine::objectCreationFailed, &app,
                     [] { QCoreApplication::exit(1); }, Qt::QueuedConnection);
    // The loading window comes first, on its own; the application's QML types and the
    // start-up steps wait until it is on screen.
    QQuickWindow* window = kestrova::loadMainWindow(engine, &startup);
    if (!window)
        return 1;
    kestrova::reportFirstFrames(window, &startup);
    kestrova::afterFirstFrame(window, [&engine, &startup] {
        kestrova::prepareApplicationEngine(engine);
        startup.main(); // shows the loading window again first, then runs the start-up steps
    });
    const int code = app.exec();
    return code;
}
