// A small stand-in for the kestrova executable's single-instance step, for the two-process
// tests: `kestrova_instance_peer --profile DIR [LOCATION]`.
// - It becomes the running instance: prints "READY" and then "OPEN <location>" ("OPEN -"
//   for nothing) for every hand-off it receives, until it is killed or stdin closes.
// - Another one holds the profile: hands LOCATION over and exits 0 (1 when it fails).
#include "app/single_instance.h"

#include <QCoreApplication>
#include <QSocketNotifier>
#include <cstdio>
#include <unistd.h>

using namespace kestrova;

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    QStringList args = app.arguments().mid(1);
    QString profile;
    if (args.size() >= 2 && args.first() == QLatin1String("--profile")) {
        profile = args.at(1);
        args = args.mid(2);
    }
    if (profile.isEmpty() || args.size() > 1) {
        std::fprintf(stderr, "usage: kestrova_instance_peer --profile DIR [LOCATION]\n");
        return 2;
    }
    std::optional<QString> location;
    if (!args.isEmpty())
        location = args.first();

    SingleInstance instance({profile, SingleInstance::currentUser()});
    switch (instance.start(location)) {
    case SingleInstance::Role::HandedOff:
        return 0;
    case SingleInstance::Role::Failed:
        std::fprintf(stderr, "%s\n", qPrintable(instance.error()));
        return 1;
    case SingleInstance::Role::Primary:
        break;
    }
    QObject::connect(&instance, &SingleInstance::activationRequested, [](const QString& opened) {
        std::printf("OPEN %s\n", opened.isEmpty() ? "-" : qPrintable(opened));
        std::fflush(stdout);
    });
    // The test closes stdin to end a peer cleanly.
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, &app, [&app] {
        char c;
        if (::read(STDIN_FILENO, &c, 1) <= 0)
            app.quit();
    });
    std::printf("READY %s\n", instance.isListening() ? "listening" : "unguarded");
    std::fflush(stdout);
    return app.exec();
}
