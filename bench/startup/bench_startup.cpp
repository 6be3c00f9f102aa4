// Start-up benchmark: runs the application (fresh profile each time, the reference
// service up) and a bare Qt Quick Controls window alternately, measuring the time from
// launching the process to the first frame of the loading window and to the first frame
// of the login screen (resp. the first frame of the bare window), and prints the medians,
// their spread and the ratios to the bare window.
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

struct Spread {
    double min = 0, median = 0, max = 0;
};

Spread spread(const std::vector<double>& v)
{
    if (v.empty())
        return {};
    const auto [lo, hi] = std::minmax_element(v.begin(), v.end());
    return {*lo, median(v), *hi};
}

// Milliseconds from launching a process to each line it printed, by the line's first word.
struct FrameTimes {
    double loading = -1; // "KESTROVA_LOADING_FRAME"
    double first = -1;   // "KESTROVA_FIRST_FRAME"
};

// Launches `program` and notes when it printed its frame lines; gives up after 60 s.
FrameTimes timeFrames(const QString& program, const QProcessEnvironment& env)
{
    QProcess p;
    p.setProcessEnvironment(env);
    p.setProcessChannelMode(QProcess::SeparateChannels);
    p.setStandardErrorFile(QProcess::nullDevice());
    QElapsedTimer clock;
    clock.start();
    p.start(program, {});
    FrameTimes at;
    QByteArray out;
    while (clock.elapsed() < 60000) {
        if (!p.waitForReadyRead(100)) {
            if (p.state() == QProcess::NotRunning)
                break;
            continue;
        }
        const double now = double(clock.nsecsElapsed()) / 1e6;
        out += p.readAllStandardOutput();
        if (at.loading < 0 && out.contains("KESTROVA_LOADING_FRAME"))
            at.loading = now;
        if (out.contains("KESTROVA_FIRST_FRAME")) {
            at.first = now;
            break;
        }
    }
    if (!p.waitForFinished(10000)) {
        p.kill();
        p.waitForFinished();
    }
    return at;
}

void printRow(const char* what, const std::vector<double>& v, const char* unit)
{
    const Spread s = spread(v);
    std::printf("%-38s median %8.2f%s  (min %.2f, max %.2f, %zu runs)\n", what, s.median, unit, s.min, s.max,
                v.size());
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

    std::vector<double> loadingTimes, loginTimes, bareTimes, loadingRatios, loginRatios;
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

        // The two programs take turns going first, so neither always finds a warmer machine.
        FrameTimes a, b;
        if (i % 2 == 0) {
            a = timeFrames(QStringLiteral(KESTROVA_APP_BIN), env);
            b = timeFrames(QStringLiteral(KESTROVA_BARE_BIN), env);
        } else {
            b = timeFrames(QStringLiteral(KESTROVA_BARE_BIN), env);
            a = timeFrames(QStringLiteral(KESTROVA_APP_BIN), env);
        }
        std::printf("run %2d: loading window %8.1f ms   login screen %8.1f ms   bare %8.1f ms\n", i + 1, a.loading,
                    a.first, b.first);
        std::fflush(stdout);
        if (a.loading > 0)
            loadingTimes.push_back(a.loading);
        if (a.first > 0)
            loginTimes.push_back(a.first);
        if (b.first > 0) {
            bareTimes.push_back(b.first);
            if (a.loading > 0)
                loadingRatios.push_back(a.loading / b.first);
            if (a.first > 0)
                loginRatios.push_back(a.first / b.first);
        }
    }
    printRow("loading window first frame:", loadingTimes, " ms");
    printRow("login screen first frame:", loginTimes, " ms");
    printRow("bare Qt Quick Controls window:", bareTimes, " ms");
    const double mb = median(bareTimes);
    std::printf("ratio of medians: loading / bare %.2f (goal: at most 1.30), login / bare %.2f\n",
                mb > 0 ? median(loadingTimes) / mb : 0.0, mb > 0 ? median(loginTimes) / mb : 0.0);
    printRow("ratio per run, loading / bare:", loadingRatios, "");
    printRow("ratio per run, login / bare:", loginRatios, "");
    const auto all = size_t(runs);
    return loadingTimes.size() == all && loginTimes.size() == all && bareTimes.size() == all ? 0 : 1;
}
