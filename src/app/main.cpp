// Kestrova entry point: the application object, the window, then start-up.
#include "app/app_host.h"
#include "app/launch_location.h"
#include "app/startup.h"
#include "platform/build_config.h"

#include <QCommandLineParser>
#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQuickStyle>
#include <cstdio>
#include <optional>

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
    parser.addPositionalArgument(
        QStringLiteral("LOCATION"),
        QStringLiteral("Page to open once started, through the sign-in (for example /home, "
                       "/home/manga/solo-leveling or /reader/solo-leveling/3); an unknown page shows "
                       "the error page."),
        QStringLiteral("[LOCATION]"));
    parser.process(app);
    const kestrova::LaunchArgument launch = kestrova::parseLaunchArguments(parser.positionalArguments());
    if (!launch.error.isEmpty()) {
        std::fprintf(stderr, "kestrova: %s\n", qPrintable(launch.error));
        return 2;
    }

    QQuickStyle::setStyle(QStringLiteral("Material"));
    kestrova::prepareApplicationLook();
    kestrova::AppStartup startup(kestrova::StartupPlatform::defaults());
    std::optional<kestrova::LaunchLocation> launchLocation;
    if (launch.location)
        launchLocation.emplace(&startup, *launch.location);
    QQmlApplicationEngine engine;
    QObject::connect(&engine, &QQmlApplicationEngine::objectCreationFailed, &app,
                     [] { QCoreApplication::exit(1); }, Qt::QueuedConnection);
    QQuickWindow* window = kestrova::loadApplicationWindow(engine, &startup);
    if (!window)
        return 1;
    kestrova::reportFirstLoginFrame(window, &startup);
    startup.main(); // shows the loading window first, then runs the start-up steps
    const int code = app.exec();
    return code;
}
