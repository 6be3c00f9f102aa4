#pragma once
// Chapter page extraction: recognises the source site of a chapter address and
// pulls the ordered page-image addresses out of its HTML page, with the
// strategy of that site (preload script, reader area, or the generic selector
// chain). Shared by the reader and the kestrova-extract tool.
#include "platform/build_config.h"
#include "html/document.h"
#include "platform/http.h"

#include <QCoroTask>
#include <QString>
#include <QStringList>
#include <functional>

namespace kestrova {

// The site as named in the "📚 Site détecté" line (first found of primary,
// reader-area, preload-script host).
enum class ChapterSite { Primary, ReaderArea, PreloadScript, Other };

// The strategy that runs (preload-script host first, then reader-area host,
// else generic).
enum class ExtractionStrategy { PreloadScript, ReaderArea, Generic };

struct ChapterExtraction {
    QStringList pages; // page image addresses, page order
    ChapterSite site = ChapterSite::Other;
    ExtractionStrategy strategy = ExtractionStrategy::Generic;
    // keepGoing() answered false (between reader-area batches, or while the
    // page was being parsed or searched): the caller must abandon the load
    // silently (no state change, no restore).
    bool interrupted = false;
};

struct ExtractionHooks {
    // Starts an image prefetch; the task completes when the image is ready or
    // has failed (throwing). Empty: nothing is prefetched. Some prefetches are
    // not awaited and outlive the extraction: pass a plain function that returns
    // the image cache's task (a coroutine taking its address by value), not a
    // coroutine lambda whose captures or reference parameters would dangle.
    std::function<QCoro::Task<void>(QString url)> prefetch;
    // Asked between reader-area batches, and every few milliseconds while the
    // page is parsed and searched on the worker; false stops the work (screen
    // closed). Called on the caller's thread only.
    std::function<bool()> keepGoing;
};

// Site recognition by plain substring tests on the chapter address. An empty
// host setting never matches.
ChapterSite recognizeSite(const QString& chapterUrl, const BuildConfig& config);
ExtractionStrategy strategyFor(const QString& chapterUrl, const BuildConfig& config);
// Display name used in logs; "Autre source" for ChapterSite::Other.
QString siteDisplayName(ChapterSite site, const BuildConfig& config);

// The chapter address: every "{chapter}" of the pattern replaced by the number.
QString chapterAddress(const QString& pattern, int chapter);

// Resolves an image address against the chapter address: absolute addresses
// come back in canonical form, "//x" takes the chapter's scheme, "/x" its
// scheme and host (port, query and fragment dropped), anything else its
// scheme, host and directory. Throws FormatError when an address cannot be parsed.
QString resolveImageUrl(const QString& url, const QString& chapterUrl);
// Same, but never fails: logs "⚠️ Impossible de normaliser l'URL: ..." and
// gives the address unchanged. (The reader's `_normalizeImageUrl`.)
QString normalizeImageUrl(const QString& url, const QString& chapterUrl);

// Recognises the site (logging "📚 Site détecté: ..."), then runs the site's
// strategy over the page. The parse (when the document is not parsed yet) and
// the strategy run on a worker thread: the caller's thread only writes their
// log lines, in order, and calls the hooks, so its event loop keeps running.
// Prefetches and the between-batch check go through `hooks`; once keepGoing
// answers false, the worker stops and the result comes back interrupted.
// Throws MessageError("Aucune image trouvée dans ce chapitre") when no generic
// selector matches; otherwise the page list may be empty (see requirePages).
// The document and settings are copied, so the caller's may go.
QCoro::Task<ChapterExtraction> extractChapterPages(HtmlDocument document, QString chapterUrl,
                                                   ExtractionHooks hooks, BuildConfig config);

// A chapter page as its site answered it, decoded to text on the worker (by the
// charset of contentType, else by `fallback`, as HttpResponse::body is), so that
// the caller's thread never converts a page that may be several megabytes.
// When `text` is not empty it is the page, already decoded, and the bytes are
// not read.
struct ChapterPageBody {
    QByteArray bytes;
    QByteArray contentType;
    DefaultCharset fallback = DefaultCharset::Latin1;
    QString text;
};

// The same from the body as received: the decoding runs on the worker too.
QCoro::Task<ChapterExtraction> extractChapterPages(ChapterPageBody body, QString chapterUrl, ExtractionHooks hooks,
                                                   BuildConfig config);

// The same without prefetching or awaiting, on the calling thread (tools,
// benchmarks, fuzzing). keepGoing, when given, is asked between reader-area batches.
ChapterExtraction extractChapterPagesSync(const HtmlDocument& document, const QString& chapterUrl,
                                          const BuildConfig& config,
                                          const std::function<bool()>& keepGoing = {});

// Throws MessageError("Aucune image valide trouvée dans ce chapitre") when the
// extraction found no page.
void requirePages(const ChapterExtraction& extraction);

namespace extraction_limits {
inline constexpr int kReaderAreaMaxImages = 1000;
inline constexpr int kPreloadMaxImages = 1000; // entries of the preload list kept
inline constexpr int kReaderAreaBatch = 3;
inline constexpr int kPrefetchedPages = 3;
inline constexpr int kBodyExcerpt = 1000;
inline constexpr int kDocumentExcerpt = 2000;
// Nesting kept in a preload entry; a deeper entry is an invalid address.
inline constexpr int kPreloadJsonDepth = 512;
} // namespace extraction_limits

} // namespace kestrova
