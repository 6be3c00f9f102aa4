/*
 * Tests chapter page extraction: site recognition by host, image address normalization, the three
 * strategies (preload script, reader area, generic selectors) and the asynchronous form that
 * parses on a worker thread. Each test builds HTML with the helpers in the anonymous namespace and
 * runs extraction against the fixed testConfig. It compares the resulting pages with expected
 * lists and checks the log lines gathered by a LogCapture, in order. The asynchronous tests pass
 * ExtractionHooks: prefetch is called with addresses to load ahead, and keepGoing is asked whether
 * to continue, both on the calling thread. The hostile-page rows check the 1000-page cap, the tree
 * and JSON nesting bounds, and that heavy markup still ends.
 */
#include "async_test.h"
#include "platform/log.h"
#include "reader/chapter_extraction.h"

#include <QCoroTimer>
#include <QThread>
#include <QtTest>
#include <stdexcept>

using namespace kestrova;
using namespace std::chrono_literals;

namespace {

// Defaults with the three site hosts and their display names replaced by .test values, so
// recognition and the expected "Site détecté" lines depend only on these. Each call builds a fresh
// value, so a test may clear fields of its copy without touching others.
BuildConfig testConfig()
{
    BuildConfig c = BuildConfig::defaults();
    c.primaryBase = QStringLiteral("https://primary.test");
    c.primaryHost = QStringLiteral("primary.test");
    c.primaryName = QStringLiteral("Primaire");
    c.readerAreaHost = QStringLiteral("reader.test");
    c.readerAreaName = QStringLiteral("Lecteur");
    c.preloadHost = QStringLiteral("preload.test");
    c.preloadName = QStringLiteral("Prechargement");
    return c;
}

// One chapter address per site kind. The generic one has a port and a path of two levels, so the
// resolution rows show that the port is dropped and a path-relative image lands under
// /m/chapitre/.
const QString kPreloadUrl = QStringLiteral("https://preload.test/x/chapitre/3");
const QString kReaderUrl = QStringLiteral("https://reader.test/manga-ch-3/");
const QString kGenericUrl = QStringLiteral("https://other.test:8443/m/chapitre/2");

// Wraps a body in the script element whose id the preload strategy looks for; the caller supplies
// the array text itself, so a row can make it invalid or leave it open.
QString script(const QString& body)
{
    return QStringLiteral("<script id='chapter_preloaded_images'>") + body + QStringLiteral("</script>");
}

// One img per source inside #readerarea; the entry "-" gives an img with no src at all, while any
// other string, the empty one included, becomes src='…' verbatim, so spaces and case reach the
// filters untouched. Example: {"a.jpg", "-"} gives <div id='readerarea'><img src='a.jpg'><img
// alt=none></div>.
QString readerArea(const QStringList& sources)
{
    QString html = QStringLiteral("<div id='readerarea'>");
    for (const QString& s : sources)
        html += s == QLatin1String("-") ? QStringLiteral("<img alt=none>") : QStringLiteral("<img src='") + s + QStringLiteral("'>");
    return html + QStringLiteral("</div>");
}

// `head`, then markup that keeps the parser busy for a long while (about a
// second on a slow machine): stray end tags under deeply nested elements,
// each of which the tree builder looks for in all of them.
QString slowPage(const QString& head)
{
    // `head` comes first, so the elements a test looks for lie before the slow part; 255 spans of
    // 6 characters and 300,000 end tags of 4 make about 1.2 million characters.
    return head + QString(QStringLiteral("<span>")).repeated(255) + QString(QStringLiteral("</x>")).repeated(300000);
}

// Half-open range [from, to): numbered("p", 0, 3) is p0.jpg, p1.jpg, p2.jpg, the size of the first
// batch that the interruption tests compare against; from >= to gives an empty list.
QStringList numbered(const QString& prefix, int from, int to)
{
    QStringList out;
    for (int i = from; i < to; ++i)
        out << prefix + QString::number(i) + QStringLiteral(".jpg");
    return out;
}

} // namespace

// Each private slot is a test; a slot named X_data supplies the rows that QTest feeds one by one
// to the slot X through QFETCH.
class TstChapterExtraction : public QObject {
    Q_OBJECT
private slots:
    // Log lines stop going to stderr for the whole run, so the large hostile pages do not flood
    // the output; the tests still read the lines through LogCapture.
    void initTestCase() { setLogToStderr(false); }

    // Site and strategy are decided separately when two hosts appear: the site gives Primary and
    // ReaderArea precedence over the preload host, while the strategy gives the preload host
    // precedence over both. A host counts wherever it appears in the address, even in the query.
    // Primary and unknown sites both use Generic.
    void siteRecognition_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<int>("site");
        QTest::addColumn<int>("strategy");
        QTest::addColumn<QString>("name");
        using S = ChapterSite;
        using E = ExtractionStrategy;
        QTest::newRow("primary") << "https://primary.test/m/1" << int(S::Primary) << int(E::Generic) << "Primaire";
        QTest::newRow("reader-area") << "https://reader.test/m-1/" << int(S::ReaderArea) << int(E::ReaderArea)
                                     << "Lecteur";
        QTest::newRow("preload") << "https://preload.test/m/1" << int(S::PreloadScript) << int(E::PreloadScript)
                                 << "Prechargement";
        QTest::newRow("other") << "https://elsewhere.test/m/1" << int(S::Other) << int(E::Generic) << "Autre source";
        QTest::newRow("host anywhere in the address")
            << "https://mirror.test/?from=reader.test" << int(S::ReaderArea) << int(E::ReaderArea) << "Lecteur";
        QTest::newRow("primary named first, preload strategy wins")
            << "https://preload.test/r?u=primary.test" << int(S::Primary) << int(E::PreloadScript) << "Primaire";
        QTest::newRow("reader-area named first, preload strategy wins")
            << "https://reader.test/preload.test/1" << int(S::ReaderArea) << int(E::PreloadScript) << "Lecteur";
    }
    // The display name is derived from recognizeSite's result, so the row name also checks the
    // name given to Other, "Autre source".
    void siteRecognition()
    {
        QFETCH(QString, url);
        QFETCH(int, site);
        QFETCH(int, strategy);
        QFETCH(QString, name);
        const BuildConfig config = testConfig();
        QCOMPARE(int(recognizeSite(url, config)), site);
        QCOMPARE(int(strategyFor(url, config)), strategy);
        QCOMPARE(siteDisplayName(recognizeSite(url, config), config), name);
    }

    // Clearing two host settings must not make them match: an address on an unrelated host stays
    // Other with the Generic strategy, while the reader-area host is still set.
    void emptyHostSettingNeverMatches()
    {
        BuildConfig config = testConfig();
        config.preloadHost.clear();
        config.primaryHost.clear();
        QCOMPARE(recognizeSite(QStringLiteral("https://x.test/"), config), ChapterSite::Other);
        QCOMPARE(strategyFor(QStringLiteral("https://x.test/"), config), ExtractionStrategy::Generic);
    }

    // Every {chapter} placeholder is replaced by the number, so 12 fills both places; a template
    // with none comes back unchanged.
    void chapterAddresses()
    {
        QCOMPARE(chapterAddress(QStringLiteral("https://s.test/m/chapitre/{chapter}"), 7),
                 QStringLiteral("https://s.test/m/chapitre/7"));
        QCOMPARE(chapterAddress(QStringLiteral("https://s.test/{chapter}/p-{chapter}"), 12),
                 QStringLiteral("https://s.test/12/p-12"));
        QCOMPARE(chapterAddress(QStringLiteral("https://s.test/fixed"), 3), QStringLiteral("https://s.test/fixed"));
    }

    // The chapter address carries a port, query and fragment to show what each form keeps.
    // Protocol-relative takes https and keeps the host's case; root-relative takes the chapter's
    // scheme and host but not port, query or fragment; path-relative resolves against the chapter
    // path's directory with dot segments left in place. Absolute addresses get scheme and host
    // lowered, path case kept, an explicit port kept and spaces percent-encoded. The chapter
    // host's case is lowered, and an IPv6 host keeps its brackets but loses its port.
    void normalize_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("chapter");
        QTest::addColumn<QString>("expected");
        const QString ch = QStringLiteral("https://h.test:8443/m/chapitre/2?q=1#f");
        QTest::newRow("protocol-relative") << "//C.test/p.jpg" << ch << "https://C.test/p.jpg";
        QTest::newRow("root-relative drops port, query, fragment") << "/up/p.jpg" << ch << "https://h.test/up/p.jpg";
        QTest::newRow("path-relative") << "p.jpg" << ch << "https://h.test/m/chapitre/p.jpg";
        QTest::newRow("path-relative, dotted") << "../p.jpg" << ch << "https://h.test/m/chapitre/../p.jpg";
        QTest::newRow("absolute, canonical") << "HTTPS://CDN.Test/A.jpg" << ch << "https://cdn.test/A.jpg";
        QTest::newRow("absolute, port kept") << "http://cdn.test:81/a b.jpg" << ch << "http://cdn.test:81/a%20b.jpg";
        QTest::newRow("chapter without path") << "p.jpg" << "https://h.test" << "https://h.test/p.jpg";
        QTest::newRow("host upper case") << "/p.jpg" << "https://H.TEST/x" << "https://h.test/p.jpg";
        QTest::newRow("IPv6 chapter host") << "/p.jpg" << "http://[::1]:8080/c/1" << "http://[::1]/p.jpg";
    }
    // Both functions must agree on every well-formed row; they differ only on failure, which
    // normalizeFailureKeepsAddress checks.
    void normalize()
    {
        QFETCH(QString, url);
        QFETCH(QString, chapter);
        QFETCH(QString, expected);
        QCOMPARE(normalizeImageUrl(url, chapter), expected);
        QCOMPARE(resolveImageUrl(url, chapter), expected);
    }

    // When the chapter address or an absolute image address cannot be parsed, normalizeImageUrl
    // logs one warning per call, beginning with the input, and returns the input unchanged;
    // resolveImageUrl throws FormatError instead. The lines are checked by prefix because the
    // reason after " - " is not fixed here.
    void normalizeFailureKeepsAddress()
    {
        LogCapture log;
        QCOMPARE(normalizeImageUrl(QStringLiteral("p.jpg"), QStringLiteral("http://[bad/x")), QStringLiteral("p.jpg"));
        QCOMPARE(normalizeImageUrl(QStringLiteral("http://[bad/p.jpg"), kGenericUrl),
                 QStringLiteral("http://[bad/p.jpg"));
        QCOMPARE(log.lines().size(), 2);
        QVERIFY(log.lines().at(0).startsWith(QStringLiteral("⚠️ Impossible de normaliser l'URL: p.jpg - ")));
        QVERIFY(log.lines().at(1).startsWith(QStringLiteral("⚠️ Impossible de normaliser l'URL: http://[bad/p.jpg - ")));
        QVERIFY_THROWS_EXCEPTION(FormatError, resolveImageUrl(QStringLiteral("p.jpg"), QStringLiteral("http://[bad/x")));
    }

    // The first preload row shows that an empty entry still counts in the found line (3) but gives
    // no page, and that script entries are kept exactly as written: untrimmed, unresolved, host
    // case untouched.
    void extract_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("html");
        QTest::addColumn<QStringList>("pages");
        QTest::addColumn<QStringList>("logs"); // lines that must appear, in this order

        // Preload-script site.
        QTest::newRow("preload: empty entry skipped, addresses as found")
            << kPreloadUrl << script("var chapter_preloaded_images = [\"\", \"a.jpg\", \" //cdn.test/b.jpg \"];")
            << QStringList{"a.jpg", " //cdn.test/b.jpg "}
            << QStringList{"📚 Site détecté: Prechargement", "🔍 Extraction des images depuis preload.test",
                           "📄 Script de préchargement trouvé", "🖼️ 3 images trouvées dans le script de préchargement",
                           "✅ Ajout de l'image: a.jpg"};
        // The array is found across lines among other statements, and a number or null entry
        // becomes its text form, "7" and "null"; all three entries count and all three are kept.
        QTest::newRow("preload: multi-line array, other values by text form")
            << kPreloadUrl << script("var x = 1;\nvar chapter_preloaded_images = [\n\"a.jpg\",\n 7, null\n];\nrun();")
            << QStringList{"a.jpg", "7", "null"} << QStringList{"🖼️ 3 images trouvées dans le script de préchargement"};
        QTest::newRow("preload: not JSON falls back to the HTML")
            << kPreloadUrl << script("var chapter_preloaded_images = [a.jpg];")
                   + "<div class='reading-content'><img class='wp-manga-chapter-img' data-src='  p1.jpg  '></div>"
            << QStringList{"https://preload.test/x/chapitre/p1.jpg"}
            << QStringList{"🔍 Recherche des images dans le HTML", "🖼️ 1 images directes trouvées",
                           "✅ Ajout de l'image: https://preload.test/x/chapitre/p1.jpg"};
        QTest::newRow("preload: bracket inside a string cuts the array")
            << kPreloadUrl
            << script("var chapter_preloaded_images = [\"a]b.jpg\"];")
                   + "<div class='reading-content'><div class='page-break'><img src='/q.jpg'></div></div>"
            << QStringList{"https://preload.test/q.jpg"} << QStringList{"🖼️ 1 div.page-break trouvés"};
        // A script element with no end is still found, but its array never closes, so the HTML is
        // used; the container before the script supplies the page.
        QTest::newRow("preload: unterminated script")
            << kPreloadUrl
            << "<div class='reading-content'><img class='wp-manga-chapter-img' src='a.jpg'></div>"
                   "<script id='chapter_preloaded_images'>var chapter_preloaded_images = [\"a.jpg\", "
            << QStringList{"https://preload.test/x/chapitre/a.jpg"}
            << QStringList{"📄 Script de préchargement trouvé", "🔍 Recherche des images dans le HTML"};
        // An array that parses but is empty counts 0 and still falls back to the HTML rather than
        // ending with no page.
        QTest::newRow("preload: empty array falls back")
            << kPreloadUrl
            << script("var chapter_preloaded_images = [];")
                   + "<div class='reading-content'><img class='wp-manga-chapter-img' src='a.jpg'></div>"
            << QStringList{"https://preload.test/x/chapitre/a.jpg"}
            << QStringList{"🖼️ 0 images trouvées dans le script de préchargement"};
        // data-src is chosen whenever present, even if blank, so the first image gives nothing
        // despite src='s.jpg'; the second's src is trimmed and resolved to https; an image with
        // neither attribute is skipped; an absolute data-src gets its host lowered. All four
        // images are counted.
        QTest::newRow("preload: blank data-src wins over a usable src")
            << kPreloadUrl
            << "<div class='reading-content'>"
               "<img class='wp-manga-chapter-img' data-src='  ' src='s.jpg'>"
               "<img class='wp-manga-chapter-img' src=' //cdn.test/q.jpg '>"
               "<img class='wp-manga-chapter-img'>"
               "<img class='wp-manga-chapter-img' data-src='https://CDN.test/r.jpg'></div>"
            << QStringList{"https://cdn.test/q.jpg", "https://cdn.test/r.jpg"}
            << QStringList{"🖼️ 4 images directes trouvées"};
        // A page-break holding no img is counted but skipped; inside one, only the first
        // descendant img is read, even under a p, so 2.jpg is kept and x.jpg is not.
        QTest::newRow("preload: page-break without image skipped")
            << kPreloadUrl
            << "<div class='reading-content'><div class='page-break'><span>ad</span></div>"
               "<div class='page-break'><p><img data-src='2.jpg'><img src='x.jpg'></p></div></div>"
            << QStringList{"https://preload.test/x/chapitre/2.jpg"} << QStringList{"🖼️ 2 div.page-break trouvés"};
        // A wp-manga-chapter-img outside .reading-content does not count as a direct image, so no
        // direct image is found and the page-breaks give in.jpg.
        QTest::newRow("preload: direct images only inside the container")
            << kPreloadUrl
            << "<img class='wp-manga-chapter-img' src='out.jpg'><div class='reading-content'>"
               "<div class='page-break'><img src='in.jpg'></div></div>"
            << QStringList{"https://preload.test/x/chapitre/in.jpg"} << QStringList{"🖼️ 1 div.page-break trouvés"};
        // With no script and no container the result is empty; extract then expects requirePages
        // to throw.
        QTest::newRow("preload: nothing at all")
            << kPreloadUrl << "<p>rien</p>" << QStringList{}
            << QStringList{"🔍 Recherche des images dans le HTML", "⚠️ Conteneur .reading-content non trouvé"};

        // Reader-area site.
        QTest::newRow("reader-area: filters and their case rules")
            << kReaderUrl
            << readerArea({"logo.svg", "Blank.gif", "p1.jpg", "-", "", "P2.SVG", "blank.gif",
                           "https://reader.test/assets/img/x.png", "https://reader.test/readerarea/y.jpg",
                           "https://reader.test/Assets/Img/z.jpg", " p2.jpg "})
            << QStringList{"Blank.gif", "p1.jpg", "https://reader.test/Assets/Img/z.jpg", " p2.jpg "}
            << QStringList{"📚 Site détecté: Lecteur", "🔍 Extraction des images depuis reader.test",
                           "📄 Conteneur #readerarea trouvé", "🖼️ 11 images trouvées dans #readerarea",
                           "⚠️ Image ignorée (non manga): logo.svg", "✅ Ajout de l'image: Blank.gif",
                           "⚠️ Image ignorée (non manga): P2.SVG", "⚠️ Image ignorée (non manga): blank.gif",
                           "✅ 4 images trouvées au total pour reader.test"};
        // The row above: inside #readerarea, .svg sources are dropped in any case, blank.gif only
        // in lower case, an address with the lower-case assets/img path is dropped while
        // Assets/Img is kept, and one with readerarea in its path is dropped; imgs with no or
        // empty src count in the 11 but give nothing, and kept sources stay raw. This row: with no
        // container the HTML is logged with quotes rewritten as double, then every img whose class
        // includes ts-main-image is taken raw and unfiltered (b.svg kept); the one with empty src
        // counts in the 3 but gives nothing.
        QTest::newRow("reader-area: no container, ts-main-image taken raw")
            << kReaderUrl
            << "<div id='x'><img class='ts-main-image' src=' a.jpg '><img class='ts-main-image curdown' "
               "src='b.svg'><img class='ts-main-image' src=''><img src='other.jpg'></div>"
            << QStringList{" a.jpg ", "b.svg"}
            << QStringList{"⚠️ Conteneur #readerarea non trouvé, diagnostic HTML:",
                           "<div id=\"x\"><img class=\"ts-main-image\" src=\" a.jpg \"><img class=\"ts-main-image "
                           "curdown\" src=\"b.svg\"><img class=\"ts-main-image\" src=\"\"><img src=\"other.jpg\"></div>",
                           "🔍 Recherche alternative: 3 images trouvées avec .ts-main-image",
                           "✅ 2 images trouvées au total pour reader.test"};
        // The container's only source is filtered and no ts-main-image exists, so the error line,
        // a dump of the page and a regular-expression pass follow. The pass sees the 4 img tags
        // that carry a src, the empty one included, and keeps each non-empty src without filters:
        // icon.svg, blank.gif, and y.jpg even though data-src comes first; link href is not read.
        QTest::newRow("reader-area: regular-expression fallback takes every src")
            << kReaderUrl
            << "<link rel=icon href='f.ico'><p><img src='icon.svg'></p>" + readerArea({"blank.gif"})
                   + "<img data-src='x.jpg' src='y.jpg'><img src=''><img alt=a>"
            << QStringList{"icon.svg", "blank.gif", "y.jpg"}
            << QStringList{"❌ ERREUR: Aucune image n'a été trouvée après toutes les tentatives",
                           "🔍 ANALYSE DU HTML COMPLET:",
                           "🔍 4 balises img trouvées dans le HTML par regex:", "- IMG source: icon.svg",
                           "✅ Image ajoutée par regex: icon.svg", "✅ Image ajoutée par regex: y.jpg",
                           "- IMG source: "};
        // A frameset document has no body, which is logged, and the regular-expression pass finds
        // no img, so the result is empty.
        QTest::newRow("reader-area: frameset page has no body")
            << kReaderUrl << "<frameset><frame src='a.html'></frameset>" << QStringList{}
            << QStringList{"Pas de contenu body trouvé", "🔍 0 balises img trouvées dans le HTML par regex:"};
        {
            // All 1500 sources count, but only the first 1000 are kept, in order.
            const QStringList many = numbered(QStringLiteral("p"), 0, 1500);
            QTest::newRow("reader-area: only the first 1000 images")
                << kReaderUrl << readerArea(many) << many.mid(0, 1000)
                << QStringList{"🖼️ 1500 images trouvées dans #readerarea",
                               "✅ 1000 images trouvées au total pour reader.test"};
        }

        // Generic strategy.
        QTest::newRow("generic: chapter-img, resolution with a port")
            << kGenericUrl
            << "<img class='chapter-img' src='//C.test/p.jpg'><img class='chapter-img' src='/up/p.jpg'>"
               "<img class='chapter-img' src='p.jpg'><img class='chapter-img' src='HTTPS://CDN.Test/A.jpg'>"
               "<img class='chapter-img' data-src='d.jpg'><img class='chapter-img' src=' s.jpg'>"
            << QStringList{"https://C.test/p.jpg", "https://other.test/up/p.jpg", "https://other.test/m/chapitre/p.jpg",
                           "https://cdn.test/A.jpg", "https://other.test/m/chapitre/ s.jpg"}
            << QStringList{"📚 Site détecté: Autre source", "🖼️ 6 images trouvées avec le sélecteur: .chapter-img",
                           "🖼️ Image ajoutée: https://C.test/p.jpg"};
        // The row above: .chapter-img images resolve against the chapter with its port dropped;
        // this selector reads src only, so d.jpg counts among the 6 but gives no page, and the
        // leading space of ' s.jpg' stays in the path. This row: the first selector that matches
        // anything ends the chain even when none of its images gives a page, so /uploads/b.jpg is
        // never tried and the result is empty rather than an error.
        QTest::newRow("generic: the first matching selector stops the chain")
            << kGenericUrl
            << "<img class='chapter-img'><img class='chapter-img' data-src='a.jpg'><img src='/uploads/b.jpg'>"
            << QStringList{} << QStringList{"🖼️ 2 images trouvées avec le sélecteur: .chapter-img"};
        // On the primary site the first selector asks for the primary host followed by /uploads in
        // src, so the root-relative /uploads/b.jpg does not match it; one match is enough to stop
        // the chain.
        QTest::newRow("generic: primary uploads selector")
            << "https://primary.test/manga/x/3"
            << "<img src='https://primary.test/uploads/a.jpg'><img src='/uploads/b.jpg'><img src='/manga/c.jpg'>"
            << QStringList{"https://primary.test/uploads/a.jpg"}
            << QStringList{"📚 Site détecté: Primaire",
                           "🖼️ 1 images trouvées avec le sélecteur: img[src*=\"primary.test/uploads\"]"};
        // For another site the selectors come in the order /uploads/, chapters, manga;
        // chapters/2.jpg matches before the manga selector is reached, so /x/manga/1.jpg is left
        // out.
        QTest::newRow("generic: /uploads/ then chapters then manga")
            << kGenericUrl << "<img src='/x/manga/1.jpg'><img src='chapters/2.jpg'>"
            << QStringList{"https://other.test/m/chapitre/chapters/2.jpg"}
            << QStringList{"🖼️ 1 images trouvées avec le sélecteur: img[src*=\"chapters\"]"};
        // An image address that cannot be resolved is dropped while the others are kept; no log
        // line is required.
        QTest::newRow("generic: unparseable address skipped")
            << kGenericUrl << "<img class='chapter-img' src='http://[bad/p.jpg'><img class='chapter-img' src='ok.jpg'>"
            << QStringList{"https://other.test/m/chapitre/ok.jpg"} << QStringList{};
    }
    // Runs the synchronous form without a keepGoing check, so the result is never interrupted. The
    // reported strategy must equal strategyFor for the address. Expected lines are looked up in
    // order, each one after the previous match, so other lines may lie between them; on a miss the
    // whole log is printed. requirePages must throw MessageError exactly when there is no page.
    void extract()
    {
        QFETCH(QString, url);
        QFETCH(QString, html);
        QFETCH(QStringList, pages);
        QFETCH(QStringList, logs);
        LogCapture log;
        const ChapterExtraction result = extractChapterPagesSync(HtmlDocument::parse(html), url, testConfig());
        QCOMPARE(result.pages, pages);
        QCOMPARE(result.strategy, strategyFor(url, testConfig()));
        QVERIFY(!result.interrupted);
        qsizetype at = 0;
        const QStringList lines = log.lines();
        for (const QString& expected : logs) {
            const qsizetype found = lines.indexOf(expected, at);
            QVERIFY2(found >= 0, qPrintable(QStringLiteral("missing or out of order: ") + expected
                                            + QStringLiteral("\n--- log:\n") + lines.join(QLatin1Char('\n'))));
            // Searching from one past the match means a line expected twice needs two occurrences
            // in the log.
            at = found + 1;
        }
        if (result.pages.isEmpty())
            QVERIFY_THROWS_EXCEPTION(MessageError, requirePages(result));
        else
            requirePages(result);
    }

    // The generic strategy throws when no selector matches at all, unlike a match with no usable
    // image, which returns empty. requirePages on a default, empty result throws with a different
    // message; both messages carry the "Exception: " prefix of toString.
    void genericWithoutMatchFails()
    {
        try {
            extractChapterPagesSync(HtmlDocument::parse(QStringLiteral("<img src='/static/logo.png'>")), kGenericUrl,
                                    testConfig());
            QFAIL("no failure");
        } catch (const MessageError& e) {
            QCOMPARE(e.toString(), QStringLiteral("Exception: Aucune image trouvée dans ce chapitre"));
        }
        try {
            requirePages(ChapterExtraction{});
            QFAIL("no failure");
        } catch (const MessageError& e) {
            QCOMPARE(e.toString(), QStringLiteral("Exception: Aucune image valide trouvée dans ce chapitre"));
        }
    }

    // The container's only source is filtered, so the regular-expression pass runs and dumps the
    // page; 300 paragraphs of 18 characters make it far longer than 2000, and the dump line must
    // be cut to exactly 2000 characters. It starts with the html, head and body elements that the
    // parser adds around the fragment.
    void regexFallbackExcerptIsCapped()
    {
        LogCapture log;
        QString html = readerArea({"blank.gif"});
        for (int i = 0; i < 300; ++i)
            html += QStringLiteral("<p>filler text</p>");
        const auto result = extractChapterPagesSync(HtmlDocument::parse(html), kReaderUrl, testConfig());
        QCOMPARE(result.pages, QStringList{QStringLiteral("blank.gif")});
        const QStringList lines = log.lines();
        const qsizetype at = lines.indexOf(QStringLiteral("🔍 ANALYSE DU HTML COMPLET:"));
        QVERIFY(at >= 0);
        QCOMPARE(lines.at(at + 1).size(), 2000);
        QVERIFY(lines.at(at + 1).startsWith(QStringLiteral("<html><head></head><body><div id=\"readerarea\">")));
    }

    // The asynchronous form: prefetches and the between-batch check.
    void prefetchedPages_data()
    {
        // The prefetched column lists the addresses passed to prefetch, in start order. Preload:
        // positions 1 and 2 of the array, so neither the empty first entry nor c.jpg is
        // prefetched. Reading-content: resolved addresses from the first three page-break
        // elements, the first of which is empty, so only two. Reader area: logo.svg is filtered
        // out and never prefetched. Generic: no prefetch at all.
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("html");
        QTest::addColumn<QStringList>("prefetched");
        QTest::newRow("preload script: indexes 1 and 2")
            << kPreloadUrl << script("var chapter_preloaded_images = [\"\", \"a.jpg\", \"b.jpg\", \"c.jpg\"];")
            << QStringList{"a.jpg", "b.jpg"};
        QTest::newRow("reading-content: resolved, first three elements")
            << kPreloadUrl
            << "<div class='reading-content'><div class='page-break'></div><div class='page-break'><img src='1.jpg'>"
               "</div><div class='page-break'><img src='2.jpg'></div><div class='page-break'><img src='3.jpg'></div>"
               "</div>"
            << QStringList{"https://preload.test/x/chapitre/1.jpg", "https://preload.test/x/chapitre/2.jpg"};
        QTest::newRow("reader-area: indexes in the kept list")
            << kReaderUrl << readerArea({"logo.svg", "Blank.gif", "p1.jpg", "p2.jpg"})
            << QStringList{"Blank.gif", "p1.jpg"};
        QTest::newRow("generic: none") << kGenericUrl << "<img class='chapter-img' src='a.jpg'>" << QStringList{};
    }
    void prefetchedPages()
    {
        QFETCH(QString, url);
        QFETCH(QString, html);
        QFETCH(QStringList, prefetched);
        QStringList started;
        ExtractionHooks hooks;
        // Each call records its address on entry and then sleeps 1 ms, so the calls really suspend
        // and the order compared is the order in which they started.
        hooks.prefetch = [&started](QString u) -> QCoro::Task<void> {
            started << u;
            co_await QCoro::sleepFor(1ms);
        };
        const ChapterExtraction result =
            test::await(extractChapterPages(HtmlDocument::parse(html), url, std::move(hooks), testConfig()));
        QVERIFY(!result.pages.isEmpty());
        QCOMPARE(started, prefetched);
    }

    // Five pages in batches of three: each prefetch takes 5 ms and logs its completion, and each
    // keepGoing check records how many have completed. The prefetch of p1.jpg throws, which must
    // be logged as a warning without stopping the load.
    void readerAreaWaitsForPrefetchesBetweenBatches()
    {
        LogCapture log;
        int completed = 0;
        QStringList order;
        ExtractionHooks hooks;
        hooks.prefetch = [&](QString u) -> QCoro::Task<void> {
            co_await QCoro::sleepFor(5ms);
            ++completed;
            order << QStringLiteral("done ") + u;
            if (u == QLatin1String("p1.jpg"))
                throw std::runtime_error("decode failed");
        };
        hooks.keepGoing = [&] {
            order << QStringLiteral("check after %1 prefetches").arg(completed);
            return true;
        };
        const auto result = test::await(extractChapterPages(
            HtmlDocument::parse(readerArea({"p0.jpg", "p1.jpg", "p2.jpg", "p3.jpg", "p4.jpg"})), kReaderUrl,
            std::move(hooks), testConfig()));
        // All five pages are kept even though one prefetch threw.
        QCOMPARE(result.pages.size(), 5);
        // keepGoing is also asked while the worker parses, before any prefetch.
        while (order.value(0) == QLatin1String("check after 0 prefetches"))
            order.removeFirst();
        // The first batch's prefetches all end before the screen is checked,
        // and the second batch is checked too.
        QCOMPARE(order.mid(0, 4), (QStringList{"done p0.jpg", "done p1.jpg", "done p2.jpg", "check after 3 prefetches"}));
        // At least one more check follows the first batch's, and every later check still sees
        // exactly three completions, so only the first batch is prefetched.
        QVERIFY(order.size() >= 5);
        for (const QString& entry : order.mid(4))
            QCOMPARE(entry, QStringLiteral("check after 3 prefetches"));
        QVERIFY(log.lines().contains(QStringLiteral("⚠️ Erreur lors du préchargement: decode failed")));
    }

    // The first prefetch to end marks the screen closed, so the check after the first batch
    // answers false: the result is interrupted, holds only that batch of three, ends with the
    // interruption line, and has no total line.
    void readerAreaStopsWhenScreenClosed()
    {
        LogCapture log;
        bool open = true;
        ExtractionHooks hooks;
        hooks.prefetch = [&](QString) -> QCoro::Task<void> {
            co_await QCoro::sleepFor(1ms);
            open = false; // the user leaves while the first pages load
        };
        hooks.keepGoing = [&] { return open; };
        const auto result = test::await(extractChapterPages(
            HtmlDocument::parse(readerArea(numbered(QStringLiteral("p"), 0, 10))), kReaderUrl, std::move(hooks),
            testConfig()));
        QVERIFY(result.interrupted);
        QCOMPARE(result.pages, numbered(QStringLiteral("p"), 0, 3));
        QCOMPARE(log.lines().last(), QStringLiteral("❌ Chargement interrompu: écran fermé"));
        QVERIFY(!log.contains(QStringLiteral("images trouvées au total")));

        // The synchronous form honours the same check.
        int batches = 0;
        // The check answers true on its first call and false on its second; 6 pages, two batches
        // of three, are kept before the sync form stops.
        const auto sync = extractChapterPagesSync(HtmlDocument::parse(readerArea(numbered(QStringLiteral("p"), 0, 10))),
                                                  kReaderUrl, testConfig(), [&] { return ++batches < 2; });
        QVERIFY(sync.interrupted);
        QCOMPARE(sync.pages.size(), 6);
    }

    // The asynchronous form parses and extracts on a worker: the calling
    // thread's event loop runs meanwhile (keepGoing is asked there while the
    // page is being parsed), and the hooks are only called on that thread.
    void extractionRunsOffTheCallingThread()
    {
        // slowPage makes the parse last long; parse returns a document still Pending, so the
        // actual parse happens inside the extraction.
        const HtmlDocument doc = HtmlDocument::parse(slowPage(readerArea(numbered(QStringLiteral("p"), 0, 5))));
        QCOMPARE(doc.parseState(), HtmlDocument::ParseState::Pending);
        QThread* const caller = QThread::currentThread();
        bool sawParsing = false;
        bool hooksOnCaller = true;
        QStringList prefetched;
        ExtractionHooks hooks;
        // Each call notes whether it runs on the caller and whether the parse is in progress;
        // sawParsing proves the check was asked at least once while the worker was mid-parse.
        hooks.keepGoing = [&] {
            hooksOnCaller = hooksOnCaller && QThread::currentThread() == caller;
            sawParsing = sawParsing || doc.parseState() == HtmlDocument::ParseState::Parsing;
            return true;
        };
        hooks.prefetch = [&](QString u) -> QCoro::Task<void> {
            hooksOnCaller = hooksOnCaller && QThread::currentThread() == caller;
            prefetched << u;
            co_return;
        };
        LogCapture log;
        const auto result = test::await(extractChapterPages(doc, kReaderUrl, std::move(hooks), testConfig()));
        QVERIFY(sawParsing);
        QVERIFY(hooksOnCaller);
        QCOMPARE(doc.parseState(), HtmlDocument::ParseState::Parsed);
        QCOMPARE(result.pages, numbered(QStringLiteral("p"), 0, 5));
        QVERIFY(!result.interrupted);
        // Only the first batch of three is prefetched, though all five pages are kept.
        QCOMPARE(prefetched, numbered(QStringLiteral("p"), 0, 3));
        // The worker's lines are written on the calling thread, in order.
        const QStringList lines = log.lines();
        const qsizetype site = lines.indexOf(QStringLiteral("📚 Site détecté: Lecteur"));
        QVERIFY(site >= 0);
        // The worker's lines reach the log in order: the last image is added after the site line,
        // and the total line comes last.
        QVERIFY(lines.indexOf(QStringLiteral("✅ Ajout de l'image: p4.jpg")) > site);
        QCOMPARE(lines.last(), QStringLiteral("✅ 5 images trouvées au total pour reader.test"));
    }

    // Leaving the reader while a heavy page is parsed stops the parse on the
    // worker: the extraction ends interrupted and the page was never parsed
    // to its end.
    void leavingTheReaderStopsTheParse_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("html");
        QTest::newRow("reader area") << kReaderUrl << slowPage(readerArea({QStringLiteral("p.jpg")}));
        QTest::newRow("preload script") << kPreloadUrl
                                        << slowPage(script(QStringLiteral("var chapter_preloaded_images = [\"a.jpg\"]")));
        QTest::newRow("generic") << kGenericUrl << slowPage(QStringLiteral("<img class='chapter-img' src='a.jpg'>"));
    }
    void leavingTheReaderStopsTheParse()
    {
        QFETCH(QString, url);
        QFETCH(QString, html);
        LogCapture log;
        const HtmlDocument doc = HtmlDocument::parse(html);
        html = QString();
        bool open = true;
        int prefetches = 0;
        ExtractionHooks hooks;
        // Answers false from the first time it sees the parse in progress, and stays false. All
        // three strategies must then end interrupted, with no page and no prefetch, the document
        // back in Pending, and the interruption as the only log line, not even the site line.
        hooks.keepGoing = [&] {
            if (doc.parseState() == HtmlDocument::ParseState::Parsing)
                open = false; // the user leaves while the page is parsed
            return open;
        };
        hooks.prefetch = [&](QString) -> QCoro::Task<void> {
            ++prefetches;
            co_return;
        };
        const auto result = test::await(extractChapterPages(doc, url, std::move(hooks), testConfig()));
        QVERIFY(!open);
        QVERIFY(result.interrupted);
        QVERIFY(result.pages.isEmpty());
        QCOMPARE(prefetches, 0);
        QCOMPARE(doc.parseState(), HtmlDocument::ParseState::Pending);
        QCOMPARE(log.lines(), QStringList{QStringLiteral("❌ Chargement interrompu: écran fermé")});
    }

    // The body as received is decoded with the parse, on the worker, by the
    // charset its Content-Type names, else as Latin-1 (as the HTTP client
    // decodes); text already decoded is taken as it is.
    void bodyDecodedByItsCharset_data()
    {
        // Each row gives raw bytes, a Content-Type, and optional text already decoded; the
        // expected page is the single preload entry. The charset parameter is matched in any case
        // and may be quoted; a missing or unknown charset means Latin-1, so UTF-8 bytes give two
        // characters for é, as in the expected "Ã©". When text is given, the bytes are not used.
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QByteArray>("contentType");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("page");
        const QString html = script(QStringLiteral("var chapter_preloaded_images = [\"é-1.jpg\"]"));
        QTest::newRow("UTF-8 named") << html.toUtf8() << QByteArray("text/html; charset=utf-8") << QString()
                                     << QStringLiteral("é-1.jpg");
        QTest::newRow("Latin-1 named, quoted") << html.toLatin1() << QByteArray("text/html; Charset=\"ISO-8859-1\"")
                                               << QString() << QStringLiteral("é-1.jpg");
        QTest::newRow("no charset: Latin-1") << html.toUtf8() << QByteArray("text/html") << QString()
                                             << QStringLiteral("Ã©-1.jpg");
        QTest::newRow("unknown charset: Latin-1") << html.toUtf8() << QByteArray("text/html; charset=x-none")
                                                  << QString() << QStringLiteral("Ã©-1.jpg");
        QTest::newRow("already decoded") << QByteArray("<p>ignored") << QByteArray("text/html") << html
                                         << QStringLiteral("é-1.jpg");
    }
    void bodyDecodedByItsCharset()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QByteArray, contentType);
        QFETCH(QString, text);
        QFETCH(QString, page);
        LogCapture log;
        // Bytes, Content-Type, Latin-1 as the fallback charset, and the optional decoded text; the
        // empty hooks mean no prefetch and no check, and the load runs to its end.
        ChapterPageBody body{bytes, contentType, DefaultCharset::Latin1, text};
        const auto result = test::await(extractChapterPages(std::move(body), kPreloadUrl, {}, testConfig()));
        QVERIFY(!result.interrupted);
        QCOMPARE(result.pages, QStringList{page});
        QVERIFY(log.contains(QStringLiteral("✅ Ajout de l'image: ") + page));
    }

    // Leaving the reader while a received body is decoded and parsed stops
    // the work the same way: the load ends interrupted, with no page.
    void leavingTheReaderStopsTheBodyParse()
    {
        LogCapture log;
        // Only bytes and Content-Type are given; the other members keep their defaults.
        ChapterPageBody body{slowPage(readerArea({QStringLiteral("p.jpg")})).toUtf8(),
                             QByteArray("text/html; charset=utf-8")};
        ExtractionHooks hooks;
        hooks.keepGoing = [] { return false; }; // asked while the worker runs: the user has left
        // The check always answers false, so the decode and parse on the worker stop, and only the
        // interruption line is logged.
        const auto result = test::await(extractChapterPages(std::move(body), kReaderUrl, std::move(hooks), testConfig()));
        QVERIFY(result.interrupted);
        QVERIFY(result.pages.isEmpty());
        QCOMPARE(log.lines(), QStringList{QStringLiteral("❌ Chargement interrompu: écran fermé")});
    }

    // A page whose strategy fails on the worker fails on the calling thread
    // with the same error, after the worker's lines.
    void workerFailureReachesTheCaller()
    {
        // The MessageError thrown on the worker is rethrown where the task is awaited; the site
        // line written before the throw is in the log, and nothing else.
        LogCapture log;
        try {
            (void)test::await(extractChapterPages(HtmlDocument::parse(QStringLiteral("<img src='/static/logo.png'>")),
                                                  kGenericUrl, {}, testConfig()));
            QFAIL("no failure");
        } catch (const MessageError& e) {
            QCOMPARE(e.toString(), QStringLiteral("Exception: Aucune image trouvée dans ce chapitre"));
        }
        QCOMPARE(log.lines(), QStringList{QStringLiteral("📚 Site détecté: Autre source")});
    }

    void hostilePages_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("html");
        QTest::addColumn<int>("pages");
        // 100,000 identical images in #readerarea are capped at 1000 pages; the same markup,
        // rewritten in place to /uploads/ addresses and read by the generic strategy, keeps all
        // 100,000.
        QString many = QStringLiteral("<div id='readerarea'>");
        for (int i = 0; i < 100000; ++i)
            many += QStringLiteral("<img src='p.jpg'>");
        QTest::newRow("100,000 images, reader area") << kReaderUrl << many << 1000;
        QTest::newRow("100,000 images, generic") << kGenericUrl << many.replace(QStringLiteral("'p.jpg'"),
                                                                                  QStringLiteral("'/uploads/p.jpg'"))
                                                 << 100000;
        // 200,000 divs left open before one chapter-img: the image must still be found once the
        // parse tree is held to its depth bound.
        QString deep;
        for (int i = 0; i < 200000; ++i)
            deep += QStringLiteral("<div>");
        deep += QStringLiteral("<img class='chapter-img' src='x.jpg'>");
        QTest::newRow("deep nesting") << kGenericUrl << deep << 1;
        // chop(9) removes the "</script>" added by script(); 100,000 more entries follow and no
        // ']' ever comes, so nothing is found and the count is 0.
        QString open = script(QStringLiteral("var chapter_preloaded_images = [\"a.jpg\""));
        open.chop(9); // no </script>
        for (int i = 0; i < 100000; ++i)
            open += QStringLiteral(", \"x\"");
        QTest::newRow("unterminated preload script") << kPreloadUrl << open << 0;

        // A preload entry of 200,000 nested objects: an invalid address (kept
        // out of the parse tree past 512 levels); the entries around it count.
        const int levels = 200000;
        // Builds '[', then 200,000 '{"a":', then 1 and 200,000 '}', then ', "b.jpg"]', and finally
        // inserts '"a.jpg", ' after the '['. Each level takes 6 characters, so 7 per level plus 64
        // covers the whole text. The deep entry is rejected as an invalid address, so two pages
        // remain.
        QString nested = QStringLiteral("var chapter_preloaded_images = [");
        nested.reserve(levels * 7 + 64);
        for (int i = 0; i < levels; ++i)
            nested += QStringLiteral("{\"a\":");
        nested += QLatin1Char('1') + QString(levels, QLatin1Char('}')) + QStringLiteral(", \"b.jpg\"]");
        nested.insert(nested.indexOf(QLatin1Char('[')) + 1, QStringLiteral("\"a.jpg\", "));
        QTest::newRow("preload entry nested 200,000 deep") << kPreloadUrl << script(nested) << 2;

        // Long preload lists: only the first 1000 entries are taken, the rest
        // are read without being kept (a page of millions once cost a minute
        // and more than a gigabyte), yet the whole list is still checked.
        {
            // Entries: p0 to p999, a shallow map, a map nested 600 deep, then p1000 to p1497: 1000
            // + 1 + 1 + 498 = 1500 counted. The 1000 names are kept, and the 500 after them are
            // counted without a page or a line of their own.
            QString list = QStringLiteral("var chapter_preloaded_images = [\"")
                           + numbered(QStringLiteral("p"), 0, 1000).join(QStringLiteral("\", \""))
                           + QStringLiteral("\", {\"a\": 1}, ") + QString(QStringLiteral("{\"a\":")).repeated(600)
                           + QStringLiteral("1") + QString(600, QLatin1Char('}'));
            for (const QString& page : numbered(QStringLiteral("p"), 1000, 1498))
                list += QStringLiteral(", \"") + page + QLatin1Char('"');
            QTest::newRow("1500 preload entries") << kPreloadUrl << script(list + QLatin1Char(']')) << 1000;
        }
        // "0" followed by 2,999,999 ",0" makes 3,000,000 entries: 1000 kept, 2,999,000 reported as
        // ignored, and the log must stay under 1100 lines, so there is no line per skipped entry.
        QTest::newRow("preload list of 3,000,000 numbers")
            << kPreloadUrl
            << script(QStringLiteral("var chapter_preloaded_images = [0") + QString(QStringLiteral(",0")).repeated(2999999)
                      + QLatin1Char(']'))
            << 1000;
        // 1201 quoted entries followed by an unquoted b.jpg: the list turns invalid only past its
        // 1000th entry, yet the decode fails as a whole. No count line or image line for a.jpg
        // follows, and the HTML fallback gives /c.jpg resolved root-relative.
        QTest::newRow("preload list not JSON past its 1000th entry")
            << kPreloadUrl
            << script(QStringLiteral("var chapter_preloaded_images = [\"a.jpg\"")
                      + QString(QStringLiteral(", \"a.jpg\"")).repeated(1200) + QStringLiteral(", b.jpg];"))
                   + QStringLiteral("<div class='reading-content'><img class='wp-manga-chapter-img' src='/c.jpg'></div>")
            << 1;

        // Markup read one way by the parser's tokenizer and once another way by
        // the nesting caps in front of it, then 100,000 nested divs: the caps
        // hold (this took half a minute per page when they did not).
        const QString img = QStringLiteral("<img class='chapter-img' src='x.jpg'>");
        // 100,000 divs left open, reused after each lead-in below; every row expects the single
        // chapter-img, so the image must not be taken as part of a comment or an attribute value.
        const QString divs = QString(QStringLiteral("<div>")).repeated(100000);
        // `<!-->` must be read as a complete empty comment, or the image would sit inside a
        // comment.
        QTest::newRow("empty comment, then 100,000 nested divs") << kGenericUrl << QStringLiteral("<!-->") + divs + img << 1;
        // A comment closed by --!> must end there rather than run on over the divs and the image.
        QTest::newRow("comment ended by --!>, then 100,000 nested divs")
            << kGenericUrl << QStringLiteral("<!-- a --!>") + divs + img << 1;
        // `<!--->` must close at once; the trailing --> after the image must not pull the image
        // into a comment.
        QTest::newRow("comment ended by <!--->, then 100,000 nested divs")
            << kGenericUrl << QStringLiteral("<!--->") + divs + img + QStringLiteral("-->") << 1;
        // A stray = and an open quote inside a tag must not swallow the divs and the image into an
        // attribute value.
        QTest::newRow("stray = and quote in a tag, then 100,000 nested divs")
            << kGenericUrl << QStringLiteral("<p =\">") + divs + img << 1;
        // A quote inside an unquoted value must not open a value that runs until the trailing ">.
        QTest::newRow("quote in an unquoted value, then 100,000 nested divs")
            << kGenericUrl << QStringLiteral("<p a=b\"c>") + divs + img + QStringLiteral("\">") << 1;
        // Pages the parser refuses: the usual "no image" outcome.
        QTest::newRow("nesting built by the tree builder")
            << kReaderUrl << QStringLiteral("<div id='readerarea'>") + img + QString(QStringLiteral("<dd><li>")).repeated(50000)
            << 0;
        // Twelve formatting element names, sixteen of each (192 elements), left open inside a div
        // that then closes, followed by 20,000 paragraphs; like the row above, the outcome must be
        // no image, even though an image sits in #readerarea.
        QString reopened = QStringLiteral("<div id='readerarea'>") + img + QStringLiteral("<div>");
        for (const char* name : {"b", "big", "code", "em", "font", "i", "s", "small", "strike", "strong", "tt", "u"})
            for (int i = 0; i < 16; ++i)
                reopened += QStringLiteral("<%1 id=f%2>").arg(QLatin1String(name)).arg(i);
        reopened += QStringLiteral("</div>") + QString(QStringLiteral("<p>x</p>")).repeated(20000);
        QTest::newRow("formatting elements reopened in every paragraph") << kReaderUrl << reopened << 0;
    }
    // Before extracting, the test walks every element's parent chain, counting one beyond
    // kMaxTreeDepth at most so the walk stays short, and fails on any element deeper than the
    // bound. It then checks the page count, and makes extra checks for three of the rows by their
    // data tag.
    void hostilePages()
    {
        QFETCH(QString, url);
        QFETCH(QString, html);
        QFETCH(int, pages);
        LogCapture log;
        const HtmlDocument doc = HtmlDocument::parse(html);
        // Whatever the markup, the parsed tree keeps within the depth bound.
        for (const HtmlElement& e : doc.querySelectorAll(QStringLiteral("*"))) {
            size_t depth = 1;
            for (HtmlElement p = e.parent(); !p.isNull() && depth <= HtmlDocument::kMaxTreeDepth; p = p.parent())
                ++depth;
            QVERIFY2(depth <= HtmlDocument::kMaxTreeDepth, qPrintable(e.tagName()));
        }
        const auto result = extractChapterPagesSync(doc, url, testConfig());
        QCOMPARE(result.pages.size(), pages);
        if (QByteArray(QTest::currentDataTag()).startsWith("preload entry nested")) {
            QCOMPARE(result.pages, (QStringList{QStringLiteral("a.jpg"), QStringLiteral("b.jpg")}));
            // The warning shows the entry's text form cut at the bound: 511 open maps, an empty
            // map, 511 closers, then the format error.
            const QString skipped = QStringLiteral("⚠️ URL invalide ignorée: ")
                                    + QString(QStringLiteral("{a: ")).repeated(511) + QStringLiteral("{}")
                                    + QString(511, QLatin1Char('}'))
                                    + QStringLiteral(" - FormatException: nested deeper than 512 levels");
            QVERIFY(log.contains(skipped));
        }
        const QByteArray tag = QTest::currentDataTag();
        if (tag == "1500 preload entries") {
            QCOMPARE(result.pages, numbered(QStringLiteral("p"), 0, 1000));
            const QStringList lines = log.lines();
            const qsizetype counted = lines.indexOf(QStringLiteral("🖼️ 1500 images trouvées dans le script de préchargement"));
            QVERIFY(counted >= 0);
            QCOMPARE(lines.value(counted + 1), QStringLiteral("⚠️ 500 images ignorées au-delà des 1000 premières"));
            // Entries past the 1000th leave no line, not even the one too deep.
            QVERIFY(!log.contains(QStringLiteral("p1000.jpg")));
            QVERIFY(!log.contains(QStringLiteral("URL invalide")));
        } else if (tag == "preload list of 3,000,000 numbers") {
            // Every kept entry is the number 0 in its text form, "0".
            QCOMPARE(result.pages, QStringList(1000, QStringLiteral("0")));
            QVERIFY(log.contains(QStringLiteral("🖼️ 3000000 images trouvées dans le script de préchargement")));
            QVERIFY(log.contains(QStringLiteral("⚠️ 2999000 images ignorées au-delà des 1000 premières")));
            QVERIFY2(log.lines().size() < 1100, qPrintable(QString::number(log.lines().size())));
        } else if (tag == "preload list not JSON past its 1000th entry") {
            QCOMPARE(result.pages, QStringList{QStringLiteral("https://preload.test/c.jpg")});
            QVERIFY(log.contains(QStringLiteral("⚠️ Erreur lors du décodage du JSON des images: FormatException: ")));
            QVERIFY(!log.contains(QStringLiteral("images trouvées dans le script de préchargement")));
            QVERIFY(!log.contains(QStringLiteral("✅ Ajout de l'image: a.jpg")));
        }
    }

    // Nesting up to the bound is kept whole.
    void preloadEntryAtTheNestingBound()
    {
        // Nests exactly the bound's number of maps around "x.jpg"; the page is the text form, with
        // keys and strings unquoted: "{a: " repeated, then x.jpg, then as many closers.
        const int levels = extraction_limits::kPreloadJsonDepth; // maps at depths 1 to 512 of the list
        const QString entry = QString(QStringLiteral("{\"a\":")).repeated(levels) + QStringLiteral("\"x.jpg\"")
                              + QString(levels, QLatin1Char('}'));
        const auto result = extractChapterPagesSync(
            HtmlDocument::parse(script(QStringLiteral("var chapter_preloaded_images = [") + entry + QLatin1Char(']'))),
            kPreloadUrl, testConfig());
        QCOMPARE(result.pages, QStringList{QString(QStringLiteral("{a: ")).repeated(levels) + QStringLiteral("x.jpg")
                                           + QString(levels, QLatin1Char('}'))});
    }

    // The text form of preload entries that are not texts, as a dynamic
    // language prints them (lists cannot occur: the array ends at its first ']').
    void preloadEntryTextForms_data()
    {
        // Numbers keep their written form, so 12.0 stays 12.0; map keys and strings lose their
        // quotes, entries are joined by ", ", and null prints as null.
        QTest::addColumn<QString>("entry");
        QTest::addColumn<QString>("page");
        QTest::newRow("integer") << "12" << "12";
        QTest::newRow("real") << "12.0" << "12.0";
        QTest::newRow("boolean") << "true" << "true";
        QTest::newRow("empty map") << "{}" << "{}";
        QTest::newRow("nested maps") << "{\"k\": {\"l\": 2.5, \"m\": \"x\"}, \"n\": null, \"o\": {}}"
                                     << "{k: {l: 2.5, m: x}, n: null, o: {}}";
    }
    // Each entry stands alone in the array, so the only page must equal its text form.
    void preloadEntryTextForms()
    {
        QFETCH(QString, entry);
        QFETCH(QString, page);
        const auto result = extractChapterPagesSync(
            HtmlDocument::parse(script(QStringLiteral("var chapter_preloaded_images = [") + entry + QStringLiteral("]"))),
            kPreloadUrl, testConfig());
        QCOMPARE(result.pages, QStringList{page});
    }
};

// A main with a QCoreApplication and no GUI; its event loop drives the awaited tasks and QCoro
// timers, and the moc include supplies the Q_OBJECT code of the class in this .cpp.
QTEST_GUILESS_MAIN(TstChapterExtraction)
#include "tst_chapter_extraction.moc"
