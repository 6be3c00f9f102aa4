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
        "\n"
        "Service settings, in order (the last one wins):\n"
        "  1. the build's defaults (CMake options KESTROVA_DEFAULT_*; an unconfigured\n"
        "     build points at unreachable .invalid hosts);\n"
        "  2. a JSON file: $KESTROVA_CONFIG, or when it is unset\n"
        "     $XDG_CONFIG_HOME/kestrova/config.json (~/.config/kestrova/config.json),\n"
        "     for example {\"apiBase\": \"https://kestrova.example.org/api\"};\n"
        "     keys: apiBase, webRoot, coverBase, placeholderImageBase, primaryBase,\n"
        "     primaryName, readerareaHost, readerareaName, preloadHost, preloadName,\n"
        "     extraCa, discordAppId, developerCredit, maxBodyBytes;\n"
        "  3. the environment: KESTROVA_API_BASE, KESTROVA_WEB_ROOT, KESTROVA_COVER_BASE,\n"
        "     KESTROVA_PLACEHOLDER_IMAGE_BASE, KESTROVA_PRIMARY_BASE, KESTROVA_PRIMARY_NAME,\n"
        "     KESTROVA_READERAREA_HOST, KESTROVA_READERAREA_NAME, KESTROVA_PRELOAD_HOST,\n"
        "     KESTROVA_PRELOAD_NAME, KESTROVA_EXTRA_CA, KESTROVA_DISCORD_APP_ID,\n"
        "     KESTROVA_DEVELOPER_CREDIT, KESTROVA_MAX_BODY_BYTES."));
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
