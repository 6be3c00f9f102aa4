// Frame-time probe: a Qt Quick window with a running animation (software
// renderer) while the reader's load path runs on each hostile page of
// hostile_page_set.h: extractChapterPages from the body's bytes as received
// (decoded, parsed and searched), awaited on the interface thread as the reader
// does. For each page it prints the
// longest gap between two frames of the window and between two ticks of a
// 4 ms timer (the event loop's longest stall) from the moment the page is
// handed to the parser until the first frame after its extraction ended, then
// the longest of all and the goal. The interface thread's own CPU time during
// each load, its longest stretch of CPU work between two timer ticks, and an
// idle floor of the same window with nothing loading (measured first, in the
// same run) tell its own work from a busy machine's preemptions.
//
// Usage: frame_probe [BYTES] [PAGE_NAME_FILTER] 2>/dev/null
//        (default 8 MiB, every page; the log lines go to stderr)
// Last line: "FRAME_PROBE_LONGEST_GAP_MS <ms>" (frame-probe.sh takes the median
// over several runs).
#include "hostile_page_set.h"

#include "platform/build_config.h"
#include "html/document.h"
#include "platform/log.h"
#include "reader/chapter_extraction.h"

#include <QCoroSignal>
#include <QCoroTask>
#include <QCoroTimer>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>

using namespace kestrova;

namespace {

constexpr double kGoalMs = 50.0;

BuildConfig probeConfig()
{
    BuildConfig c = BuildConfig::defaults();
    c.primaryBase = QStringLiteral("https://primary.bench");
    c.primaryHost = QStringLiteral("primary.bench");
    c.readerAreaHost = QStringLiteral("reader.bench");
    c.preloadHost = QStringLiteral("preload.bench");
    return c;
}

// CPU time of the calling thread.
double threadCpuMs()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) * 1e3 + double(ts.tv_nsec) / 1e6;
}

// Longest interval between consecutive events while armed; the interval that
// spans the arming moment counts from that moment.
class GapMeter {
public:
    explicit GapMeter(const QElapsedTimer& clock) : m_clock(clock) {}
    void arm()
    {
        m_armed = true;
        m_last = m_clock.nsecsElapsed();
        m_lastCpu = threadCpuMs();
        m_longest = 0;
        m_longestBusy = 0;
        m_events = 0;
    }
    void disarm() { m_armed = false; }
    void tick()
    {
        const qint64 now = m_clock.nsecsElapsed();
        const double cpu = threadCpuMs();
        if (m_armed) {
            m_longest = std::max(m_longest, now - m_last);
            m_longestBusy = std::max(m_longestBusy, cpu - m_lastCpu);
            ++m_events;
        }
        m_last = now;
        m_lastCpu = cpu;
    }
    double longestMs() const { return double(m_longest) / 1e6; }
    // The most CPU time this thread spent between two events: its own longest
    // stretch of work, whatever else the machine was doing.
    double longestBusyMs() const { return m_longestBusy; }
    int events() const { return m_events; }

private:
    const QElapsedTimer& m_clock;
    bool m_armed = false;
    qint64 m_last = 0;
    qint64 m_longest = 0;
    double m_lastCpu = 0;
    double m_longestBusy = 0;
    int m_events = 0;
};

struct Probe {
    QQuickWindow* window = nullptr;
    GapMeter* frames = nullptr;
    GapMeter* loop = nullptr;
};

QCoro::Task<int> runPages(Probe probe, size_t bytes, QString filter)
{
    const BuildConfig config = probeConfig();
    double worstFrame = 0, worstLoop = 0;

    // The floor of this machine at this moment: the same window and timer with
    // nothing loading, for KESTROVA_PROBE_IDLE_S seconds (default 2; the
    // longest gap of a busy machine grows with the time watched, so give it
    // about as long as the pages take for a like-for-like floor).
    const int idleSeconds = std::max(1, qEnvironmentVariableIntValue("KESTROVA_PROBE_IDLE_S"));
    const int idle = qEnvironmentVariableIsSet("KESTROVA_PROBE_IDLE_S") ? idleSeconds : 2;
    co_await qCoro(probe.window, &QQuickWindow::frameSwapped);
    probe.frames->arm();
    probe.loop->arm();
    co_await QCoro::sleepFor(std::chrono::seconds(idle));
    co_await qCoro(probe.window, &QQuickWindow::frameSwapped);
    probe.frames->disarm();
    probe.loop->disarm();
    const double floorFrame = probe.frames->longestMs();
    std::printf("idle floor (%d s, nothing loading): longest frame gap %.1f ms, event-loop stall %.1f ms, %d frames\n",
                idle, floorFrame, probe.loop->longestMs(), probe.frames->events());

    std::printf("%-40s %6s %9s %13s %12s %7s %10s %11s\n", "page", "pages", "load_ms", "frame_gap_ms", "loop_gap_ms",
                "frames", "ui_cpu_ms", "ui_busy_ms");
    double worstBusy = 0;
    for (const hostile::Page& page : hostile::pageSet()) {
        const QString name = QString::fromStdString(page.name);
        if (!filter.isEmpty() && !name.contains(filter))
            continue;
        // The body as the reader receives it: bytes, with their charset named by
        // the answer's Content-Type (decoded to text by the load below).
        QByteArray body;
        {
            const std::string bytesOfPage = page.make(bytes);
            body = QByteArray(bytesOfPage.data(), qsizetype(bytesOfPage.size()));
        }
        // Settle: two frames before arming.
        for (int i = 0; i < 2; ++i)
            co_await qCoro(probe.window, &QQuickWindow::frameSwapped);

        QElapsedTimer load;
        load.start();
        const double cpuBefore = threadCpuMs();
        probe.frames->arm();
        probe.loop->arm();
        int pages = -1;
        try {
            ChapterPageBody received{std::move(body), QByteArrayLiteral("text/html; charset=UTF-8")};
            ExtractionHooks hooks;
            hooks.keepGoing = [] { return true; };
            const ChapterExtraction result = co_await extractChapterPages(
                std::move(received), QString::fromStdString(page.url), std::move(hooks), config);
            pages = int(result.pages.size());
        } catch (const std::exception&) {
            pages = 0; // "no image" failures are an outcome like any other here
        }
        const double loadMs = double(load.nsecsElapsed()) / 1e6;
        const double uiCpuMs = threadCpuMs() - cpuBefore; // this thread's own work during the load
        // The gap that ends with the extraction closes at the next frame.
        co_await qCoro(probe.window, &QQuickWindow::frameSwapped);
        probe.frames->disarm();
        probe.loop->disarm();
        worstFrame = std::max(worstFrame, probe.frames->longestMs());
        worstLoop = std::max(worstLoop, probe.loop->longestMs());
        worstBusy = std::max(worstBusy, probe.loop->longestBusyMs());
        std::printf("%-40s %6d %9.1f %13.1f %12.1f %7d %10.1f %11.1f\n", page.name.c_str(), pages, loadMs,
                    probe.frames->longestMs(), probe.loop->longestMs(), probe.frames->events(), uiCpuMs,
                    probe.loop->longestBusyMs());
        std::fflush(stdout);
    }
    std::printf("longest frame gap %.1f ms, longest event-loop stall %.1f ms (goal: no frame over %.0f ms): %s\n",
                worstFrame, worstLoop, kGoalMs, worstFrame <= kGoalMs ? "met" : "not met");
    std::printf("longest stretch of interface-thread work between two ticks: %.1f ms of CPU\n", worstBusy);
    std::printf("FRAME_PROBE_LONGEST_GAP_MS %.1f\n", worstFrame);
    std::printf("FRAME_PROBE_LONGEST_BUSY_MS %.1f\n", worstBusy);
    std::printf("FRAME_PROBE_IDLE_FLOOR_MS %.1f\n", floorFrame);
    std::fflush(stdout);
    co_return 0;
}

const char kScene[] = R"(
import QtQuick
Rectangle {
    anchors.fill: parent
    color: "#202020"
    Rectangle {
        width: 120; height: 120; anchors.centerIn: parent; color: "#e0a030"
        RotationAnimation on rotation { from: 0; to: 360; duration: 1000; loops: Animation.Infinite }
    }
}
)";

} // namespace

int main(int argc, char** argv)
{
    QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
    QGuiApplication app(argc, argv);
    // The extraction logs every image as the application does (to stderr);
    // KESTROVA_PROBE_QUIET=1 leaves the lines out.
    if (qEnvironmentVariableIntValue("KESTROVA_PROBE_QUIET") == 1)
        setLogToStderr(false);
    const size_t bytes = argc > 1 ? size_t(std::strtoull(argv[1], nullptr, 10)) : size_t(8) << 20;
    const QString filter = argc > 2 ? QString::fromLocal8Bit(argv[2]) : QString();

    QQuickWindow window;
    window.resize(400, 300);
    QQmlEngine engine;
    QQmlComponent component(&engine);
    component.setData(kScene, QUrl());
    auto* scene = qobject_cast<QQuickItem*>(component.create());
    if (!scene) {
        std::fprintf(stderr, "%s\n", qPrintable(component.errorString()));
        return 1;
    }
    scene->setParentItem(window.contentItem());
    scene->setParent(&window);

    QElapsedTimer clock;
    clock.start();
    GapMeter frames(clock), loop(clock);
    QObject::connect(&window, &QQuickWindow::frameSwapped, &window, [&frames] { frames.tick(); });
    QTimer ticker;
    ticker.setTimerType(Qt::PreciseTimer);
    ticker.setInterval(4);
    QObject::connect(&ticker, &QTimer::timeout, &ticker, [&loop] { loop.tick(); });
    ticker.start();
    window.show();

    int status = 1;
    auto run = [&]() -> QCoro::Task<void> {
        status = co_await runPages(Probe{&window, &frames, &loop}, bytes, filter);
        app.quit();
    };
    auto task = run();
    app.exec();
    return status;
}
