// Start-up benchmark: runs the application (fresh profile each time, the reference
// service up) and a bare Qt Quick Controls window alternately, measuring the time from
// launching the process to the first frame of the login screen (resp. of the bare
// window), and prints the medians and their ratio.
#include "reference_server.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n == 0 ? 0 : (n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2);
}

// Launches `program` and returns the milliseconds until it printed its first-frame line,
// or -1 when it did not within 60 s.
double timeToFirstFrame(const QString& program, const QProcessEnvironment& env)
{
    QProcess p;
    p.setProcessEnvironment(env);
    p.setProcessChannelMode(QProcess::SeparateChannels);
    p.setStandardErrorFile(QProcess::nullDevice());
    QElapsedTimer clock;
    clock.start();
    p.start(program, {});
    double at = -1;
    QByteArray out;
    while (clock.elapsed() < 60000) {
        if (!p.waitForReadyRead(100)) {
            if (p.state() == QProcess::NotRunning)
                break;
            continue;
        }
        out += p.readAllStandardOutput();
        if (out.contains("KESTROVA_FIRST_FRAME")) {
            at = double(clock.nsecsElapsed()) / 1e6;
            break;
        }
    }
    if (!p.waitForFinished(10000)) {
        p.kill();
        p.waitForFinished();
    }
    return at;
}

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    const int runs = argc > 1 ? std::max(1, atoi(argv[1])) : 10;

    kestrova::test::ReferenceServer server;
    if (!server.isRunning()) {
        std::fprintf(stderr, "reference service: %s\n", qPrintable(server.errorString()));
        return 1;
    }

    QProcessEnvironment base = QProcessEnvironment::systemEnvironment();
    base.insert("QT_QPA_PLATFORM", base.value("QT_QPA_PLATFORM", "offscreen"));
    base.insert("KESTROVA_FIRST_FRAME_EXIT", "1");

    std::vector<double> appTimes, bareTimes;
    for (int i = 0; i < runs; ++i) {
        // A fresh profile for every application run.
        QTemporaryDir home;
        QProcessEnvironment env = base;
        env.insert("HOME", home.path());
        env.insert("XDG_DATA_HOME", home.path() + "/data");
        env.insert("XDG_CONFIG_HOME", home.path() + "/config");
        env.insert("XDG_CACHE_HOME", home.path() + "/cache");
        env.insert("KESTROVA_API_BASE", server.apiBase());
        env.insert("KESTROVA_WEB_ROOT", server.webRoot());
        env.insert("KESTROVA_EXTRA_CA", server.caFile());
        env.insert("KESTROVA_PREFERENCES_FILE", home.path() + "/preferences.json");

        const double a = timeToFirstFrame(QStringLiteral(KESTROVA_APP_BIN), env);
        const double b = timeToFirstFrame(QStringLiteral(KESTROVA_BARE_BIN), env);
        std::printf("run %2d: app %8.1f ms   bare %8.1f ms\n", i + 1, a, b);
        std::fflush(stdout);
        if (a > 0)
            appTimes.push_back(a);
        if (b > 0)
            bareTimes.push_back(b);
    }
    const double ma = median(appTimes), mb = median(bareTimes);
    std::printf("median app (login screen first frame): %.1f ms over %zu runs\n", ma, appTimes.size());
    std::printf("median bare Qt Quick Controls window:  %.1f ms over %zu runs\n", mb, bareTimes.size());
    std::printf("ratio app / bare: %.2f (goal: at most 1.30)\n", mb > 0 ? ma / mb : 0.0);
    return appTimes.size() == size_t(runs) && bareTimes.size() == size_t(runs) ? 0 : 1;
}
