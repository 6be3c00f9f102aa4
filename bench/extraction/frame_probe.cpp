// Frame-time probe: a Qt Quick window with a running animation (software
// renderer) while the reader's load path runs on each hostile page of
// hostile_page_set.h: HtmlDocument::parse, then extractChapterPages, awaited on
// the interface thread as the reader does. For each page it prints the
// longest gap between two frames of the window and between two ticks of a
// 4 ms timer (the event loop's longest stall) from the moment the page is
// handed to the parser until the first frame after its extraction ended, then
// the longest of all and the goal.
//
// Usage: frame_probe [BYTES] [PAGE_NAME_FILTER]   (default 8 MiB, every page)
// Last line: "FRAME_PROBE_LONGEST_GAP_MS <ms>" (frame-probe.sh takes the median
// over several runs).
#include "hostile_page_set.h"

#include "platform/build_config.h"
#include "html/document.h"
#include "platform/log.h"
#include "reader/chapter_extraction.h"

#include <QCoroSignal>
#include <QCoroTask>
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

// Longest interval between consecutive events while armed; the interval that
// spans the arming moment counts from that moment.
class GapMeter {
public:
    explicit GapMeter(const QElapsedTimer& clock) : m_clock(clock) {}
    void arm()
    {
        m_armed = true;
        m_last = m_clock.nsecsElapsed();
        m_longest = 0;
        m_events = 0;
    }
    void disarm() { m_armed = false; }
    void tick()
    {
        const qint64 now = m_clock.nsecsElapsed();
        if (m_armed) {
            m_longest = std::max(m_longest, now - m_last);
            ++m_events;
        }
        m_last = now;
    }
    double longestMs() const { return double(m_longest) / 1e6; }
    int events() const { return m_events; }

private:
    const QElapsedTimer& m_clock;
    bool m_armed = false;
    qint64 m_last = 0;
    qint64 m_longest = 0;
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
    std::printf("%-40s %6s %9s %13s %12s %7s\n", "page", "pages", "load_ms", "frame_gap_ms", "loop_gap_ms", "frames");
    for (const hostile::Page& page : hostile::pageSet()) {
        const QString name = QString::fromStdString(page.name);
        if (!filter.isEmpty() && !name.contains(filter))
            continue;
        // The body as the reader holds it (decoded before this point).
        QString html;
        {
            const std::string bytesOfPage = page.make(bytes);
            html = QString::fromUtf8(bytesOfPage.data(), qsizetype(bytesOfPage.size()));
        }
        // Settle: two frames before arming.
        for (int i = 0; i < 2; ++i)
            co_await qCoro(probe.window, &QQuickWindow::frameSwapped);

        QElapsedTimer load;
        load.start();
        probe.frames->arm();
        probe.loop->arm();
        int pages = -1;
        try {
            HtmlDocument document = HtmlDocument::parse(html);
            html = QString();
            ExtractionHooks hooks;
            hooks.keepGoing = [] { return true; };
            const ChapterExtraction result = co_await extractChapterPages(
                std::move(document), QString::fromStdString(page.url), std::move(hooks), config);
            pages = int(result.pages.size());
        } catch (const std::exception&) {
            pages = 0; // "no image" failures are an outcome like any other here
        }
        const double loadMs = double(load.nsecsElapsed()) / 1e6;
        // The gap that ends with the extraction closes at the next frame.
        co_await qCoro(probe.window, &QQuickWindow::frameSwapped);
        probe.frames->disarm();
        probe.loop->disarm();
        worstFrame = std::max(worstFrame, probe.frames->longestMs());
        worstLoop = std::max(worstLoop, probe.loop->longestMs());
        std::printf("%-40s %6d %9.1f %13.1f %12.1f %7d\n", page.name.c_str(), pages, loadMs,
                    probe.frames->longestMs(), probe.loop->longestMs(), probe.frames->events());
        std::fflush(stdout);
    }
    std::printf("longest frame gap %.1f ms, longest event-loop stall %.1f ms (goal: no frame over %.0f ms): %s\n",
                worstFrame, worstLoop, kGoalMs, worstFrame <= kGoalMs ? "met" : "not met");
    std::printf("FRAME_PROBE_LONGEST_GAP_MS %.1f\n", worstFrame);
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
    setLogToStderr(false); // the extraction logs every page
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
