// Parse + extract on generated chapter pages, one benchmark per site style.
// The pages are also written to files (KESTROVA_BENCH_PAGES_DIR, default
// ./extraction-pages) so compare-cheerio.sh can time cheerio on the same bytes.
#include "platform/build_config.h"
#include "html/document.h"
#include "platform/log.h"
#include "reader/chapter_extraction.h"

#include <benchmark/benchmark.h>

#include <QDir>
#include <QFile>
#include <QString>

#include <cstdio>
#include <cstdlib>

using namespace kestrova;

namespace {

// Each address's host is one of the hosts benchConfig assigns, so the extraction sees every page
// as coming from a configured site; pages() pairs each address with the markup built for it.
const QString kReaderUrl = QStringLiteral("https://reader.bench/solo-bench-chapitre-12/");
const QString kGenericUrl = QStringLiteral("https://primary.bench/manga/solo-bench/chapitre-12/");
const QString kPreloadUrl = QStringLiteral("https://preload.bench/manga/solo-bench/chapitre-12/");

// Starts from BuildConfig::defaults() and overrides only the four host fields, so that they match
// the bench addresses above; parseAndExtract builds it once, outside its timed loop.
BuildConfig benchConfig()
{
    BuildConfig c = BuildConfig::defaults();
    c.primaryBase = QStringLiteral("https://primary.bench");
    c.primaryHost = QStringLiteral("primary.bench");
    c.readerAreaHost = QStringLiteral("reader.bench");
    c.preloadHost = QStringLiteral("preload.bench");
    return c;
}

// The parts every chapter page carries around its images: head, menus,
// comments, scripts, related works.
QString pageChrome(const QString& title, bool top)
{
    // With top set, builds everything before the image container: doctype, head with 12 stylesheet
    // links, an inline script, 40 menu items, a search form, the title and a 120-option chapter
    // select. Without it, builds everything after: 30 comments, 25 sidebar entries, footer and
    // scripts. The title is only used in the top part.
    QString s;
    if (top) {
        s += QStringLiteral("<!DOCTYPE html>\n<html lang=\"fr\"><head><meta charset=\"utf-8\">"
                            "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">"
                            "<title>") + title + QStringLiteral(" - Chapitre 12</title>\n");
        for (int i = 0; i < 12; ++i)
            s += QStringLiteral("<link rel=\"stylesheet\" href=\"/wp-content/themes/t/css/part-%1.css?ver=6.4\">\n").arg(i);
        // The inline script holds `a<b&&c>d`, script text that a parser must not read as tags.
        s += QStringLiteral("<style>.menu{display:flex}.menu>li{padding:4px 8px}#readerarea img{max-width:100%}</style>\n"
                            "<script>window.dataLayer=window.dataLayer||[];function gtag(){dataLayer.push(arguments)}"
                            "gtag('js',new Date());if(a<b&&c>d){}</script></head>\n<body class=\"chapter-page dark\">\n"
                            "<header id=\"site-header\"><nav><ul class=\"menu\">");
        for (int i = 0; i < 40; ++i)
            s += QStringLiteral("<li class=\"menu-item menu-item-%1\"><a href=\"/genre/g-%1/\" title=\"Genre %1\">"
                                "Genre %1</a></li>").arg(i);
        s += QStringLiteral("</ul></nav><form class=\"search\" action=\"/\"><input type=\"text\" name=\"s\" "
                            "placeholder=\"Rechercher...\"><button type=\"submit\">OK</button></form></header>\n"
                            "<div class=\"wrap\"><div class=\"content\"><h1 class=\"entry-title\">") + title
             + QStringLiteral(" &#8211; Chapitre 12</h1>\n<div class=\"chnav\"><a class=\"prev\" href=\"../chapitre-11/\">"
                              "&laquo; Précédent</a> <select class=\"chapter-select\">");
        for (int i = 1; i <= 120; ++i)
            s += QStringLiteral("<option value=\"/manga/solo-bench/chapitre-%1/\">Chapitre %1</option>").arg(i);
        s += QStringLiteral("</select> <a class=\"next\" href=\"../chapitre-13/\">Suivant &raquo;</a></div>\n");
    } else {
        s += QStringLiteral("\n<div class=\"comments\">");
        for (int i = 0; i < 30; ++i)
            s += QStringLiteral("<div class=\"comment\" id=\"comment-%1\"><img class=\"avatar\" src=\"/avatars/%1.png\" "
                                "alt=\"\"><p><b>lecteur_%1</b> Merci pour le chapitre ! C&#39;est génial &amp; "
                                "rapide. <a href=\"#reply-%1\">Répondre</a></p></div>\n").arg(i);
        // Closes the comments div and the content div opened by the top part; the wrap div closes
        // after the sidebar.
        s += QStringLiteral("</div></div><aside class=\"sidebar\"><h3>Populaires</h3><ul>");
        for (int i = 0; i < 25; ++i)
            s += QStringLiteral("<li><a href=\"/manga/w-%1/\"><img src=\"/covers/w-%1-150x200.jpg\" "
                                "width=\"150\" height=\"200\" loading=\"lazy\"> Oeuvre %1</a></li>").arg(i);
        s += QStringLiteral("</ul></aside></div>\n<footer><p>&copy; 2024 Bench Scans</p></footer>\n"
                            "<script src=\"/wp-includes/js/jquery/jquery.min.js?ver=3.7.1\"></script>\n"
                            "<script>jQuery(function($){$('.chapter-select').on('change',function(){"
                            "location.href=this.value})});</script>\n</body></html>\n");
    }
    return s;
}

QString readerAreaPage()
{
    QString s = pageChrome(QStringLiteral("Solo Bench"), true);
    s += QStringLiteral("<div id=\"readerarea\" class=\"rdminimal\">\n");
    // The file name is i+1, padded to at least three digits: i=0 gives 001.jpg and i=999 gives
    // 1000.jpg.
    for (int i = 0; i < 1000; ++i)
        s += QStringLiteral("<p><img decoding=\"async\" class=\"ts-main-image\" data-index=\"%1\" "
                            "src=\"https://cdn.reader.bench/manga/solo-bench/chapitre-12/%2.jpg\" "
                            "data-server=\"Server1\" width=\"800\" height=\"1200\" alt=\"Solo Bench 12 - %1\"></p>\n")
                 .arg(i)
                 .arg(i + 1, 3, 10, QLatin1Char('0'));
    // A trailing image inside the reader area. pages() expects exactly 1000 pages here, so the
    // extraction must not count this one.
    s += QStringLiteral("<img src=\"/blank.gif\"></div>\n");
    return s + pageChrome(QString(), false);
}

QString genericPage()
{
    QString s = pageChrome(QStringLiteral("Solo Bench"), true);
    s += QStringLiteral("<div class=\"reading-content\">\n");
    // 300 images with absolute addresses on the primary host, matching the 300 that pages()
    // expects.
    for (int i = 0; i < 300; ++i)
        s += QStringLiteral("<div class=\"page-break no-gaps\"><img id=\"image-%1\" "
                            "src=\"https://primary.bench/wp-content/uploads/WP-manga/data/solo-bench/ch-12/%2.jpg\" "
                            "class=\"wp-manga-chapter-img chapter-img\" loading=\"lazy\" alt=\"page %1\"></div>\n")
                 .arg(i)
                 .arg(i + 1, 3, 10, QLatin1Char('0'));
    s += QStringLiteral("</div>\n");
    return s + pageChrome(QString(), false);
}

QString preloadPage()
{
    QString s = pageChrome(QStringLiteral("Solo Bench"), true);
    s += QStringLiteral("<div class=\"reading-content\">");
    // Empty page-break divs with no images, so the 500 expected pages can only come from the
    // script's list below.
    for (int i = 0; i < 20; ++i)
        s += QStringLiteral("<div class=\"page-break\"></div>");
    s += QStringLiteral("</div>\n<script id=\"chapter_preloaded_images\">var chapter_preloaded_images = [");
    for (int i = 0; i < 500; ++i) {
        if (i)
            s += QLatin1Char(',');
        // In the source, `\\/` becomes `\/` in the page, as in a JSON-encoded string; i=0 gives
        // ".../12/001.webp".
        s += QStringLiteral("\"https:\\/\\/cdn.preload.bench\\/manga\\/solo-bench\\/12\\/%1.webp\"")
                 .arg(i + 1, 3, 10, QLatin1Char('0'));
    }
    s += QStringLiteral("], chapter_images_count = 500;</script>\n");
    return s + pageChrome(QString(), false);
}

// file is the name written under the pages directory, url is what the extraction is given, and
// expectedPages is checked against the result's page count.
struct Page {
    const char* file;
    QString url;
    QString html;
    int expectedPages;
};

const std::vector<Page>& pages()
{
    // Built on the first call and then shared by writePages and every benchmark. The order here
    // (0, 1, 2) is the index that the BENCHMARK_CAPTURE lines pass.
    static const std::vector<Page> all = {
        {"reader-area-1000.html", kReaderUrl, readerAreaPage(), 1000},
        {"generic-300.html", kGenericUrl, genericPage(), 300},
        {"preload-500.html", kPreloadUrl, preloadPage(), 500},
    };
    return all;
}

void writePages()
{
    const char* env = std::getenv("KESTROVA_BENCH_PAGES_DIR");
    // An unset or empty variable falls back to extraction-pages, relative to the working
    // directory.
    const QString dir = env && *env ? QString::fromLocal8Bit(env) : QStringLiteral("extraction-pages");
    QDir().mkpath(dir);
    for (const Page& p : pages()) {
        QFile f(dir + QLatin1Char('/') + QLatin1String(p.file));
        // A page file that cannot be opened ends the program with status 1 before any benchmark
        // runs.
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
            std::fprintf(stderr, "cannot write %s\n", qPrintable(f.fileName()));
            std::exit(1);
        }
        // Written as UTF-8, because the chrome contains accented letters.
        f.write(p.html.toUtf8());
    }
    // The addresses the extraction is run with, for the comparison script.
    QFile urls(dir + QStringLiteral("/urls.txt"));
    // If urls.txt cannot be opened it is skipped without an error. Otherwise it holds one "file
    // url" line per page.
    if (urls.open(QIODevice::WriteOnly | QIODevice::Truncate))
        for (const Page& p : pages())
            urls.write(QByteArray(p.file) + ' ' + p.url.toUtf8() + '\n');
}

// Each iteration parses and then extracts, so the parse cost is included. parseOnly times the
// parse alone, and the difference between the two approximates the extraction.
void parseAndExtract(benchmark::State& state, size_t index)
{
    const Page& page = pages()[index];
    const BuildConfig config = benchConfig();
    for (auto _ : state) {
        const HtmlDocument doc = HtmlDocument::parse(page.html);
        const ChapterExtraction result = extractChapterPagesSync(doc, page.url, config);
        // A wrong count marks the run as an error instead of reporting a time for a broken
        // extraction.
        if (result.pages.size() != page.expectedPages)
            state.SkipWithError("wrong page count");
        benchmark::DoNotOptimize(result.pages.constData());
    }
    // QString::size counts 16-bit units, so the factor 2 gives UTF-16 bytes: a page of 100,000
    // units counts as 200,000 bytes per iteration.
    state.SetBytesProcessed(int64_t(state.iterations()) * page.html.size() * 2);
}

void parseOnly(benchmark::State& state, size_t index)
{
    const Page& page = pages()[index];
    for (auto _ : state) {
        const HtmlDocument doc = HtmlDocument::parse(page.html);
        // Touching the root node keeps the parse from being optimized away.
        benchmark::DoNotOptimize(doc.root().node());
    }
}

} // namespace

// The third argument indexes pages(); the second only names the benchmark.
BENCHMARK_CAPTURE(parseAndExtract, reader_area_1000, 0)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(parseAndExtract, generic_300, 1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(parseAndExtract, preload_500, 2)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(parseOnly, reader_area_1000, 0)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(parseOnly, generic_300, 1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(parseOnly, preload_500, 2)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv)
{
    // Turned off before anything runs, so that log output does not slow the timed loops.
    setLogToStderr(false); // the extraction logs every page
    writePages();
    benchmark::Initialize(&argc, argv);
    // Exits with 1 on any argument the benchmark library does not recognize.
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
