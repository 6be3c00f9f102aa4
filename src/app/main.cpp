// Kestrova entry point.
#include "platform/build_config.h"

#include <QCommandLineParser>
#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQuickStyle>
#include <QUrl>
#include <cstdio>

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
    QQmlApplicationEngine engine;
    QObject::connect(&engine, &QQmlApplicationEngine::objectCreationFailed, &app,
                     [] { QCoreApplication::exit(1); }, Qt::QueuedConnection);
    engine.load(QUrl(QStringLiteral("qrc:/qml/Main.qml")));
    return app.exec();
}
