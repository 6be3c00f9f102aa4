// Kestrova entry point: the application object, the window, then start-up.
#include "app/app_host.h"
#include "app/launch_location.h"
#include "app/single_instance.h"
#include "app/startup.h"
#include "app/window_placement.h"
#include "platform/build_config.h"
#include "platform/preferences.h"

#include <QCommandLineParser>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQuickStyle>
#include <QQuickWindow>
#include <cstdio>
#include <optional>

int main(int argc, char* argv[])
{
    // The application object is created first. The names and version are set before the parser
    // runs, and --version prints the version taken from the build configuration.
    QGuiApplication app(argc, argv);
    QGuiApplication::setApplicationName(QStringLiteral("Kestrova"));
    QGuiApplication::setOrganizationName(QStringLiteral("Kestrova"));
#ifdef KESTROVA_APP_ID
    QGuiApplication::setDesktopFileName(QStringLiteral(KESTROVA_APP_ID));
#endif
    QGuiApplication::setApplicationVersion(kestrova::BuildConfig::instance().version);

    QCommandLineParser parser;
    // The description and the argument help below are what --help prints.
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
        QStringLiteral("Page to open once started, through the sign-in: a path (for example /home, "
                       "/home/manga/solo-leveling or /reader/solo-leveling/3; an unknown page shows "
                       "the error page) or a kestrova:// link to a known page (kestrova://home, "
                       "kestrova://home/manga/solo-leveling, kestrova://reader/solo-leveling/3; "
                       "any other link is refused). When Kestrova already runs with the same "
                       "profile, the location goes to that window, which comes to the front, and "
                       "this command exits."),
        QStringLiteral("[LOCATION]"));
    // process() prints and exits for --help, --version and unknown options, so the code below runs
    // only on a valid command line.
    parser.process(app);
    const kestrova::LaunchArgument launch = kestrova::parseLaunchArguments(parser.positionalArguments());
    // A malformed location exits with code 2 before the instance check, so it is never handed to a
    // running window.
    if (!launch.error.isEmpty()) {
        std::fprintf(stderr, "kestrova: %s\n", qPrintable(launch.error));
        return 2;
    }

    // One running Kestrova per profile (the folder of the preference file): a later start
    // hands its location to the running one and leaves.
    const QString profileDir =
        QFileInfo(kestrova::JsonFilePreferenceStore::defaultFilePath()).absolutePath();
    // The identity pairs the profile folder with the current user, so other profiles and other
    // users each get their own running instance.
    kestrova::SingleInstance instance({profileDir, kestrova::SingleInstance::currentUser()});
    // HandedOff means the location went to the running instance, so this process exits with 0.
    // Failed prints the reason and exits with 1.
    switch (instance.start(launch.location)) {
    case kestrova::SingleInstance::Role::HandedOff:
        return 0;
    case kestrova::SingleInstance::Role::Failed:
        std::fprintf(stderr, "kestrova: %s\n", qPrintable(instance.error()));
        return 1;
    case kestrova::SingleInstance::Role::Primary:
        break;
    }

    // The TLS library loads on a worker while the window comes up (start-up's client needs it).
    kestrova::prepareTls();
    // The style must be set before any QML engine loads controls.
    QQuickStyle::setStyle(QStringLiteral("Material"));
    kestrova::prepareApplicationLook();
    kestrova::AppStartup startup(kestrova::StartupPlatform::defaults());
    // LaunchLocation listens for the start-up's started signal, so a location requested here is
    // opened only when start-up ends.
    kestrova::LaunchLocation launchLocation(&startup);
    if (launch.location)
        launchLocation.request(*launch.location);

    // The window comes back where it was, inside the screens present (the minimum size is
    // the one Main.qml sets).
    kestrova::WindowPlacementKeeper placementKeeper(
        kestrova::WindowPlacementStore(QDir(profileDir).filePath(QStringLiteral("window.json"))));
    const kestrova::WindowPlacement placement = placementKeeper.initialPlacement(QSize(360, 480));
    QQmlApplicationEngine engine;
    // Given as initial properties, so the window is created at the kept geometry instead of being
    // moved after loading.
    engine.setInitialProperties({{QStringLiteral("x"), placement.normal.x()},
                                 {QStringLiteral("y"), placement.normal.y()},
                                 {QStringLiteral("width"), placement.normal.width()},
                                 {QStringLiteral("height"), placement.normal.height()}});
    // Queued, so exit(1) takes effect once the event loop runs.
    QObject::connect(&engine, &QQmlApplicationEngine::objectCreationFailed, &app,
                     [] { QCoreApplication::exit(1); }, Qt::QueuedConnection);
    // The loading window comes first, on its own; the application's QML types and the
    // start-up steps wait until it is on screen.
    QQuickWindow* window = kestrova::loadMainWindow(engine, &startup);
    // Exits with code 1 when the main QML did not produce a window.
    if (!window)
        return 1;
    // The keeper receives the window only after it exists, together with the placement it was
    // created at.
    placementKeeper.attach(window, placement);
    QObject::connect(&instance, &kestrova::SingleInstance::activationRequested, window,
                     [window, &launchLocation](const QString& location) {
                         // Only the minimised bit is cleared, so a maximised or full-screen state
                         // comes back with the window.
                         if (window->windowStates() & Qt::WindowMinimized)
                             window->setWindowStates(window->windowStates() & ~Qt::WindowMinimized);
                         window->show();
                         window->raise();
                         window->requestActivate();
                         // An empty location only brings the window forward. A non-empty one is
                         // opened at once if the application runs, or after start-up otherwise.
                         if (!location.isEmpty())
                             launchLocation.request(location);
                     });
    // Does nothing unless KESTROVA_FIRST_FRAME_EXIT is set.
    kestrova::reportFirstFrames(window, &startup);
    // The work runs once, after the first frame or after the default 500 ms fallback, so the
    // loading window is drawn before the root is built.
    kestrova::afterFirstFrame(window, [&engine, &startup, window] {
        // The application root and the sign-in screen are built while the steps run.
        kestrova::prepareApplicationRoot(engine, window);
        startup.main(); // shows the loading window again first, then runs the start-up steps
    });
    // The value passed to exit(), including 1 from a failed QML creation, is the process's exit
    // code.
    const int code = app.exec();
    return code;
}
