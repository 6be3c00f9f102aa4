// kestrova-extract [--html FILE] CHAPTER_URL
//
// Runs the reader's site recognition and page extraction on one chapter page
// and writes the page image addresses to stdout, one per line, in page order.
// Diagnostic lines go to stderr. Exit status: 0 with pages, 1 when no page was
// found (the failure text is the last stderr line), 2 on a usage error.
#include "platform/build_config.h"
#include "platform/errors.h"
#include "html/document.h"
#include "platform/http.h"
#include "platform/log.h"
#include "reader/chapter_extraction.h"

#include <QCoreApplication>
#include <QCoroTask>
#include <QFile>
#include <QStringList>
#include <QUrl>

#include <chrono>
#include <cstdio>

using namespace kestrova;

namespace {

// Used as the download's time limit; a timeout becomes the French message in download.
constexpr auto kPageTimeLimit = std::chrono::seconds(15);

// Flushes after each line so every line reaches a pipe at once.
void printLine(FILE* stream, const QString& line)
{
    const QByteArray utf8 = line.toUtf8();
    std::fwrite(utf8.constData(), 1, size_t(utf8.size()), stream);
    std::fputc('\n', stream);
    std::fflush(stream);
}

// Prints the usage on stderr after a problem, on stdout when asked for.
int usage(const QString& problem)
{
    // An empty problem means --help, and usage goes to stdout. It returns 2 either way, which main
    // ignores for --help.
    FILE* out = problem.isEmpty() ? stdout : stderr;
    if (!problem.isEmpty())
        printLine(stderr, QStringLiteral("kestrova-extract: ") + problem);
    printLine(out, QStringLiteral("Usage: kestrova-extract [--html FILE] CHAPTER_URL"));
    printLine(out, QStringLiteral("Prints the page image addresses of a chapter page, one per line."));
    printLine(out, QStringLiteral("  --html FILE  read the page from FILE (UTF-8) instead of downloading it;"));
    printLine(out, QStringLiteral("               CHAPTER_URL then only names the site and resolves addresses."));
    printLine(out, QStringLiteral("Settings (source-site hosts, KESTROVA_EXTRA_CA...) are those of kestrova: the"));
    printLine(out, QStringLiteral("KESTROVA_* environment variables over $XDG_CONFIG_HOME/kestrova/config.json"));
    printLine(out, QStringLiteral("(or the file named by KESTROVA_CONFIG); see kestrova --help."));
    return 2;
}

QCoro::Task<QString> download(QString chapterUrl)
{
    auto client = QtHttpClient::createDefault();
    HttpResponse response;
    try {
        response = co_await client->get(QUrl(chapterUrl), {}, kPageTimeLimit);
    } catch (const HttpError& e) {
        // Only timeouts get their own message; any other HttpError is rethrown to run's catch.
        if (e.isTimeout())
            throw MessageError(QStringLiteral("Délai d'attente dépassé pour charger le chapitre"));
        throw;
    }
    // Any status but 200 fails, with the status in the text, e.g. "(404)".
    if (response.status != 200)
        throw MessageError(QStringLiteral("Impossible de charger le chapitre (") + QString::number(response.status)
                           + QLatin1Char(')'));
    co_return response.body;
}

QCoro::Task<int> run(QString htmlFile, QString chapterUrl)
{
    try {
        const BuildConfig& config = BuildConfig::instance();
        logLine(QStringLiteral("🔗 URL du chapitre: ") + chapterUrl);
        QString html;
        if (!htmlFile.isEmpty()) {
            QFile file(htmlFile);
            if (!file.open(QIODevice::ReadOnly))
                throw Error(QStringLiteral("Cannot read ") + htmlFile + QStringLiteral(": ") + file.errorString());
            // Size is checked before readAll, so an oversized file is never loaded.
            if (file.size() > config.maxBodyBytes)
                throw Error(QStringLiteral("File larger than the body cap (") + QString::number(config.maxBodyBytes)
                            + QStringLiteral(" bytes): ") + htmlFile);
            html = QString::fromUtf8(file.readAll());
        } else {
            html = co_await download(chapterUrl);
        }
        const ChapterExtraction result =
            extractChapterPagesSync(HtmlDocument::parse(html), chapterUrl, config);
        // Anything thrown from here up lands in the catch below: its text becomes the last stderr
        // line and the exit status is 1.
        requirePages(result);
        // One write for all pages (a page can list millions of them).
        QByteArray out;
        for (const QString& page : result.pages)
            out += page.toUtf8() + '\n';
        std::fwrite(out.constData(), 1, size_t(out.size()), stdout);
        std::fflush(stdout);
        co_return 0;
    } catch (const std::exception& e) {
        printLine(stderr, errorText(e));
        co_return 1;
    }
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("kestrova-extract"));
    QStringList args = QCoreApplication::arguments();
    // Drops the program name so only user arguments remain.
    args.removeFirst();

    QString htmlFile;
    QString chapterUrl;
    for (qsizetype i = 0; i < args.size(); ++i) {
        const QString& a = args.at(i);
        // Help is honoured wherever it appears, even after other arguments, and exits 0.
        if (a == QLatin1String("-h") || a == QLatin1String("--help")) {
            usage(QString());
            return 0;
        }
        if (a == QLatin1String("--html")) {
            // A trailing --html has no value to take.
            if (i + 1 >= args.size())
                return usage(QStringLiteral("--html needs a file"));
            htmlFile = args.at(++i);
        } else if (a.startsWith(QLatin1String("--html="))) {
            // Skips the 7 characters of "--html=", e.g. "--html=page.html" gives "page.html". A
            // later --html replaces an earlier one.
            htmlFile = a.mid(7);
        } else if (a.startsWith(QLatin1Char('-')) && a.size() > 1) {
            return usage(QStringLiteral("unknown option ") + a);
        } else if (chapterUrl.isEmpty()) {
            chapterUrl = a;
        } else {
            return usage(QStringLiteral("one chapter address only"));
        }
    }
    if (chapterUrl.isEmpty())
        return usage(QStringLiteral("missing CHAPTER_URL"));
    // Catches "--html" followed by an empty argument, which the loop accepted as a file name.
    if (args.contains(QLatin1String("--html")) && htmlFile.isEmpty())
        return usage(QStringLiteral("--html needs a file"));

    // waitFor runs an event loop until run finishes, letting the download progress. The value run
    // returns becomes the exit status.
    return QCoro::waitFor(run(htmlFile, chapterUrl));
}
