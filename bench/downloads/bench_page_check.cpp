// Page check benchmark: the check every downloaded page goes through before it is
// written (imageDecodeProblem), on JPEG strips like the reference service's (800 pixels
// wide, 2,400 to 6,000 high, some 100 KB), against decoding the same bytes at an eighth
// of their size through QImageReader, the cheapest whole decoding Qt offers.
// Not a test; run by hand: build/bench/downloads/bench_page_check
#include "platform/chapter_archive.h"

#include <QBuffer>
#include <QGuiApplication>
#include <QImage>
#include <QImageReader>
#include <QPainter>
#include <benchmark/benchmark.h>

using namespace kestrova;

namespace {

// A strip with smooth areas, edges and text, as a webtoon page has.
QByteArray strip(int height)
{
    QImage image(800, height, QImage::Format_RGB32);
    QPainter painter(&image);
    QLinearGradient sky(0, 0, 0, height);
    sky.setColorAt(0, QColor(250, 230, 200));
    sky.setColorAt(1, QColor(40, 60, 120));
    painter.fillRect(image.rect(), sky);
    painter.setPen(QPen(Qt::black, 3));
    for (int y = 200; y < height; y += 600) {
        painter.setBrush(QColor(255, 255, 255));
        painter.drawRoundedRect(80, y, 640, 380, 30, 30);
        painter.drawText(QRect(120, y + 40, 560, 300), Qt::TextWordWrap,
                         QStringLiteral("Le ruban se déroule encore, case après case, sans jamais finir."));
    }
    painter.end();
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPG", 85);
    return bytes;
}

const QList<QByteArray>& strips()
{
    static const QList<QByteArray> all{strip(2400), strip(4200), strip(6000)};
    return all;
}

void pageCheck(benchmark::State& state)
{
    qint64 bytes = 0;
    for (auto _ : state) {
        for (const QByteArray& s : strips()) {
            const auto problem = imageDecodeProblem(s);
            benchmark::DoNotOptimize(problem);
            bytes += s.size();
        }
    }
    state.SetBytesProcessed(bytes);
    state.counters["strips"] = benchmark::Counter(double(state.iterations() * strips().size()),
                                                  benchmark::Counter::kIsRate);
}
BENCHMARK(pageCheck)->Unit(benchmark::kMillisecond);

void qtEighthDecode(benchmark::State& state)
{
    qint64 bytes = 0;
    for (auto _ : state) {
        for (QByteArray s : strips()) {
            QBuffer buffer(&s);
            buffer.open(QIODevice::ReadOnly);
            QImageReader reader(&buffer);
            const QSize size = reader.size();
            reader.setScaledSize(QSize(size.width() / 8, size.height() / 8));
            const QImage image = reader.read();
            benchmark::DoNotOptimize(image);
            bytes += s.size();
        }
    }
    state.SetBytesProcessed(bytes);
    state.counters["strips"] = benchmark::Counter(double(state.iterations() * strips().size()),
                                                  benchmark::Counter::kIsRate);
}
BENCHMARK(qtEighthDecode)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv); // fonts for the strips' text
    benchmark::Initialize(&argc, argv);
    for (const QByteArray& s : strips())
        if (imageDecodeProblem(s))
            return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
