/*
 * Finds a chapter's page image addresses in its HTML. The chapter address is matched against the
 * configured hosts to choose one of three strategies: a JSON list in a preload script with an HTML
 * fallback, the #readerarea images handled in batches, or a list of selectors tried in turn.
 * Extractor holds the page, the result and the progress through the batches. The asynchronous
 * entry points run it in Start, Batches and Finish stages on the page workers, bringing log lines
 * and prefetch addresses back in a Stage to the calling thread, which checks keepGoing between
 * stages; the synchronous form runs the same steps on the caller's thread.
 */
#include "chapter_extraction.h"

#include "platform/errors.h"
#include "platform/http.h"
#include "platform/json.h"
#include "platform/log.h"
#include "platform/worker.h"

#include <QCoroTimer>
#include <QElapsedTimer>
#include <QRegularExpression>
#include <QUrl>
#include <atomic>
#include <deque>
#include <mutex>
#include <utility>
#include <vector>

namespace kestrova {

namespace {

using namespace extraction_limits;

// Plain substring test anywhere in the address. An empty configured host matches nothing;
// otherwise every address would contain it and match the first site tested.
bool containsHost(const QString& url, const QString& host) { return !host.isEmpty() && url.contains(host); }

// The bytes are read as UTF-8; the size is passed, so the view need not be null-terminated.
inline QString fromView(std::string_view v) { return QString::fromUtf8(v.data(), qsizetype(v.size())); }

// ASCII is enough here: no non-ASCII letter lower-cases to '.', 's', 'v' or 'g'.
bool endsWithNoCase(std::string_view s, std::string_view suffix)
{
    // A suffix longer than the string cannot match, and substr would be out of range.
    if (s.size() < suffix.size())
        return false;
    s = s.substr(s.size() - suffix.size());
    for (size_t i = 0; i < s.size(); ++i) {
        char c = s[i];
        // Only the string is lower-cased, so `suffix` must be given in lower case: IMG.SVG matches
        // ".svg" but not ".SVG".
        if (c >= 'A' && c <= 'Z')
            c = char(c + 32);
        if (c != suffix[i])
            return false;
    }
    return true;
}

QString hostForUrl(const QUrl& url)
{
    // FullyEncoded gives the host in its ASCII-encoded form, ready to be joined back into an
    // address string.
    const QString host = url.host(QUrl::FullyEncoded);
    // IPv6 literals need their brackets back to form an address.
    if (host.contains(QLatin1Char(':')))
        return QLatin1Char('[') + host + QLatin1Char(']');
    return host;
}

// Resolves many image addresses against one chapter address (parsed once).
class Resolver {
public:
    explicit Resolver(const QString& chapterUrl) : m_chapterUrl(chapterUrl) {}

    QString resolve(const QString& url)
    {
        // Tolerant mode accepts some malformed input; what still fails to parse throws FormatError
        // with Qt's message and the address.
        const QUrl u(url, QUrl::TolerantMode);
        if (!u.isValid())
            throw FormatError(u.errorString() + QStringLiteral(": ") + url);
        // An address with its own scheme is returned re-encoded without reading the chapter
        // address, so a bad chapter address only affects relative ones.
        if (!u.scheme().isEmpty())
            return u.toString(QUrl::FullyEncoded);
        parseChapter();
        if (url.startsWith(QLatin1String("//")))
            return m_scheme + QLatin1Char(':') + url;
        if (url.startsWith(QLatin1Char('/')))
            return m_scheme + QStringLiteral("://") + m_host + url;
        return m_scheme + QStringLiteral("://") + m_host + m_directory + url;
    }

private:
    void parseChapter()
    {
        // Parsed once per Resolver. If the chapter address throws, m_parsed stays false, and the
        // next relative address tries again and throws again.
        if (m_parsed)
            return;
        const QUrl c(m_chapterUrl, QUrl::TolerantMode);
        if (!c.isValid())
            throw FormatError(c.errorString() + QStringLiteral(": ") + m_chapterUrl);
        m_scheme = c.scheme();
        m_host = hostForUrl(c);
        QString path = c.path(QUrl::FullyEncoded);
        // An address with a host and an empty path stands for its root.
        if (path.isEmpty() && !m_host.isEmpty())
            path = QStringLiteral("/");
        const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
        // Keeps the path up to and including its last slash: /m/c1/p gives /m/c1/, / gives /, and
        // a path with no slash gives an empty directory.
        m_directory = slash >= 0 ? path.left(slash + 1) : QString();
        m_parsed = true;
    }

    QString m_chapterUrl;
    bool m_parsed = false;
    QString m_scheme, m_host, m_directory;
};

template<typename Log>
QString normalizeWith(Resolver& resolver, const QString& url, Log&& log)
{
    // No std::exception gets out of this: a failure is logged through `log` and the address comes
    // back unchanged, so callers still keep the page.
    try {
        return resolver.resolve(url);
    } catch (const std::exception& e) {
        log(QStringLiteral("⚠️ Impossible de normaliser l'URL: ") + url + QStringLiteral(" - ") + errorText(e));
        return url;
    }
}

// Quotes text as a double-quoted CSS string, putting a backslash before each double quote and
// backslash inside it.
QString cssString(const QString& text)
{
    QString out;
    out.reserve(text.size() + 2);
    out += QLatin1Char('"');
    for (QChar c : text) {
        if (c == QLatin1Char('"') || c == QLatin1Char('\\'))
            out += QLatin1Char('\\');
        out += c;
    }
    out += QLatin1Char('"');
    return out;
}

// The fixed selectors, parsed once (a deque keeps references stable).
const Selector& staticSelector(const char* text)
{
    // Locked because both page-worker threads can look up selectors at the same time.
    static std::mutex mutex;
    static std::deque<std::pair<std::string_view, Selector>> cache;
    const std::lock_guard lock(mutex);
    // Compared by content, not by pointer. The stored view points at the caller's text, so only
    // text that lives until exit, such as a literal, may be passed.
    for (const auto& [key, sel] : cache)
        if (key == text)
            return sel;
    cache.emplace_back(text, Selector::parseUtf8(text));
    return cache.back().second;
}

// Runs a site's strategy over a parsed page. The asynchronous form drives it in
// stages on a worker thread (see extractChapterPages): it then keeps its log
// lines for the caller to write on its own thread, leaves the prefetches to the
// caller (it only lists their addresses) and stops at `cancel`.
class Extractor {
public:
    // `cancel` is not owned and may be null, and then the checks never throw; `keepLog` chooses
    // between collecting lines in keptLog and writing them at once.
    Extractor(HtmlDocument doc, const QString& chapterUrl, BuildConfig config,
              const std::atomic<bool>* cancel = nullptr, bool keepLog = false)
        : m_doc(std::move(doc)), m_url(chapterUrl), m_config(std::move(config)), m_resolver(chapterUrl),
          m_cancel(cancel), m_keepLog(keepLog)
    {
    }

    ChapterExtraction result;
    QStringList prefetches; // addresses to prefetch, in order (the caller starts them)
    QStringList keptLog;    // with keepLog: the lines not written yet

    // Throws ParseCancelled once the cancellation flag is raised.
    void checkCancel() const
    {
        if (m_cancel && m_cancel->load(std::memory_order_relaxed))
            throw ParseCancelled();
    }
    bool cancelled() const { return m_cancel && m_cancel->load(std::memory_order_relaxed); }

    // A page still to be decoded: parse() decodes it first.
    void setBody(ChapterPageBody body) { m_body = std::make_unique<ChapterPageBody>(std::move(body)); }

    // Only the asynchronous form calls this. A set body is moved to a local so its buffers are
    // freed at the end of the block. The flag is checked before decoding, and a non-empty text is
    // used as is without decoding the bytes. The document is prepared in both cases.
    void parse()
    {
        if (m_body) {
            const std::unique_ptr<ChapterPageBody> body = std::move(m_body);
            checkCancel();
            QString text = std::move(body->text);
            if (text.isEmpty())
                text = decodeBody(body->bytes, body->contentType, body->fallback);
            body->bytes = QByteArray(); // the text alone from here on
            m_doc = HtmlDocument::parse(text);
        }
        m_doc.prepare(m_cancel);
    }

    // Drops the page and its tree (on the thread that calls it).
    void release()
    {
        m_kept.clear();
        m_body.reset();
        m_doc = HtmlDocument();
    }

    void begin()
    {
        // recognizeSite and strategyFor test the hosts in different orders: an address containing
        // both the primary and the preload host is reported as the primary site but uses the
        // preload strategy.
        result.site = recognizeSite(m_url, m_config);
        result.strategy = strategyFor(m_url, m_config);
        log(QStringLiteral("📚 Site détecté: ") + siteDisplayName(result.site, m_config));
    }

    // ---- preload-script site ----
    void preloadScript()
    {
        log(QStringLiteral("🔍 Extraction des images depuis ") + m_config.preloadHost);
        if (const auto script = m_doc.querySelector(staticSelector("script#chapter_preloaded_images"))) {
            log(QStringLiteral("📄 Script de préchargement trouvé"));
            const std::string text = script->textUtf8();
            static constexpr std::string_view kAssign = "var chapter_preloaded_images = [";
            const size_t at = text.find(kAssign);
            // kAssign ends with '[', so `open` is the index of that bracket. npos is carried
            // through `open` and `close`, so a missing assignment or closing bracket skips the
            // JSON step.
            const size_t open = at == std::string::npos ? at : at + kAssign.size() - 1;
            const size_t close = open == std::string::npos ? open : text.find(']', open + 1);
            if (close != std::string::npos) {
                try {
                    std::vector<size_t> tooDeep; // entries nested past kPreloadJsonDepth (in order)
                    size_t entries = 0;          // in the text; only the first kPreloadMaxImages are built
                    // The slice runs from the opening bracket to the first ']' after it, both
                    // included, and is parsed with the depth and count limits.
                    const Json list = parseJsonBounded(std::string_view(text).substr(open, close - open + 1),
                                                       kPreloadJsonDepth, &tooDeep, kPreloadMaxImages, &entries);
                    // Cursor into tooDeep, whose indices are ascending, so one pass matches them
                    // against i.
                    size_t nextTooDeep = 0;
                    if (!list.is_array())
                        throw TypeError(QStringLiteral("type '") + jsonTypeName(list)
                                        + QStringLiteral("' is not a subtype of type 'List<dynamic>'"));
                    log(QStringLiteral("🖼️ ") + QString::number(entries)
                            + QStringLiteral(" images trouvées dans le script de préchargement"));
                    // With 10 more entries than kPreloadMaxImages, the list holds the first ones
                    // and the log reports 10 ignored.
                    if (entries > list.size())
                        log(QStringLiteral("⚠️ ") + QString::number(entries - list.size())
                                + QStringLiteral(" images ignorées au-delà des ") + QString::number(list.size())
                                + QStringLiteral(" premières"));
                    checkCancel();
                    for (size_t i = 0; i < list.size(); ++i) {
                        const bool deep = nextTooDeep < tooDeep.size() && tooDeep[nextTooDeep] == i;
                        if (deep)
                            ++nextTooDeep;
                        // Entries that give no text are skipped silently, but i still counts them,
                        // so they use up prefetch slots.
                        const QString address = textForm(list[i]);
                        if (address.isEmpty())
                            continue;
                        try {
                            // A too-deep entry is logged as invalid by the inner catch and left
                            // out, and the loop goes on.
                            if (deep)
                                throw FormatError(QStringLiteral("nested deeper than %1 levels").arg(kPreloadJsonDepth));
                            log(QStringLiteral("✅ Ajout de l'image: ") + address);
                            // Script addresses are taken as written, without resolving them
                            // against the chapter address.
                            result.pages.append(address);
                            if (i < size_t(kPrefetchedPages))
                                startPrefetch(address);
                        } catch (const std::exception& e) {
                            log(QStringLiteral("⚠️ URL invalide ignorée: ") + address + QStringLiteral(" - ")
                                    + errorText(e));
                        }
                    }
                } catch (const ParseCancelled&) {
                    // Rethrown so a cancellation ends the stage instead of being logged as a
                    // decoding error.
                    throw;
                } catch (const std::exception& e) {
                    log(QStringLiteral("⚠️ Erreur lors du décodage du JSON des images: ") + errorText(e));
                }
            }
        }
        // The HTML is searched only when the script gave no page, whether it was missing,
        // malformed or empty.
        if (!result.pages.isEmpty())
            return;

        log(QStringLiteral("🔍 Recherche des images dans le HTML"));
        const auto container = m_doc.querySelector(staticSelector(".reading-content"));
        if (!container) {
            log(QStringLiteral("⚠️ Conteneur .reading-content non trouvé"));
            return;
        }
        // Direct chapter images take precedence; the page-break wrappers are searched only when
        // there are none.
        const QList<HtmlElement> direct = container->querySelectorAll(staticSelector("img.wp-manga-chapter-img"));
        if (!direct.isEmpty()) {
            log(QStringLiteral("🖼️ ") + QString::number(direct.size())
                    + QStringLiteral(" images directes trouvées"));
            for (qsizetype i = 0; i < direct.size(); ++i) {
                checkCancel();
                addByAttributeRule(direct[i], i);
            }
            return;
        }
        const QList<HtmlElement> breaks = container->querySelectorAll(staticSelector(".page-break"));
        log(QStringLiteral("🖼️ ") + QString::number(breaks.size()) + QStringLiteral(" div.page-break trouvés"));
        for (qsizetype i = 0; i < breaks.size(); ++i) {
            checkCancel();
            if (const auto img = breaks[i].querySelector(staticSelector("img")))
                addByAttributeRule(*img, i);
        }
    }

    void addByAttributeRule(const HtmlElement& img, qsizetype i)
    {
        // data-src is preferred over src. A present but blank data-src is not replaced by src: it
        // gives an empty address and the image is skipped.
        std::optional<std::string_view> raw = img.attributeView("data-src");
        if (!raw)
            raw = img.attributeView("src");
        if (!raw)
            return;
        const QString address = fromView(*raw).trimmed();
        if (address.isEmpty())
            return;
        try {
            // normalizeWith keeps the raw address when it cannot be resolved, so the image is
            // still added.
            const QString resolved = normalizeWith(m_resolver, address, [this](const QString& l) { log(l); });
            log(QStringLiteral("✅ Ajout de l'image: ") + resolved);
            result.pages.append(resolved);
            // i is the element's position in its list, so skipped elements still count toward
            // kPrefetchedPages.
            if (i < kPrefetchedPages)
                startPrefetch(resolved);
        } catch (const std::exception& e) {
            log(QStringLiteral("⚠️ URL invalide ignorée: ") + address + QStringLiteral(" - ") + errorText(e));
        }
    }

    // ---- reader-area site ----
    // Returns true when the container exists (the batches then follow).
    bool readerAreaStart()
    {
        log(QStringLiteral("🔍 Extraction des images depuis ") + m_config.readerAreaHost);
        const auto area = m_doc.querySelector(staticSelector("#readerarea"));
        if (!area) {
            // Without the container, a body excerpt is logged and the .ts-main-image sources are
            // taken as written. Returning false leaves no batch to run, but the finishing step
            // still follows.
            log(QStringLiteral("⚠️ Conteneur #readerarea non trouvé, diagnostic HTML:"));
            checkCancel();
            const HtmlElement body = m_doc.body();
            log(body.isNull() ? QStringLiteral("Pas de contenu body trouvé")
                                  : body.innerHtml().left(kBodyExcerpt));
            const QList<HtmlElement> alt =
                m_doc.querySelectorAll(staticSelector("img.ts-main-image, img.ts-main-image.curdown"));
            log(QStringLiteral("🔍 Recherche alternative: ") + QString::number(alt.size())
                    + QStringLiteral(" images trouvées avec .ts-main-image"));
            checkCancel();
            for (const HtmlElement& img : alt) {
                checkCancel();
                const auto src = img.attributeView("src");
                if (!src || src->empty())
                    continue;
                const QString address = fromView(*src);
                log(QStringLiteral("✅ Ajout de l'image: ") + address);
                result.pages.append(address);
            }
            return false;
        }
        log(QStringLiteral("📄 Conteneur #readerarea trouvé"));
        // The batches share this list with m_next. It is cut to kReaderAreaMaxImages after the
        // full count is logged.
        m_kept = area->querySelectorAll(staticSelector("img"));
        log(QStringLiteral("🖼️ ") + QString::number(m_kept.size())
                + QStringLiteral(" images trouvées dans #readerarea"));
        if (m_kept.size() > kReaderAreaMaxImages)
            m_kept.resize(kReaderAreaMaxImages);
        return true;
    }

    bool hasBatch() const { return m_next < m_kept.size(); }
    // Batches started so far, rounded up: with batch size B and 2B+1 kept images, m_next ends at
    // 2B+1 and gives 3; before any batch it gives 0.
    qsizetype batchesRun() const { return (m_next + kReaderAreaBatch - 1) / kReaderAreaBatch; }

    // Handles the next batch; the prefetches it asks for are added to `prefetches`.
    void runBatch()
    {
        // Handles kept images m_next up to end and moves m_next to end, so a stage can stop
        // between batches and the next stage carries on from there.
        const qsizetype end = std::min<qsizetype>(m_next + kReaderAreaBatch, m_kept.size());
        for (qsizetype i = m_next; i < end; ++i) {
            const auto src = m_kept[i].attributeView("src");
            if (!src || src->empty())
                continue;
            const std::string_view s = *src;
            const QString address = fromView(s);
            // Icons and placeholders are filtered by their address: an .svg ending in any case, or
            // readerarea, blank.gif or /assets/img/ anywhere in it.
            if (endsWithNoCase(s, ".svg") || s.find("readerarea") != std::string_view::npos
                || s.find("blank.gif") != std::string_view::npos || s.find("/assets/img/") != std::string_view::npos) {
                log(QStringLiteral("⚠️ Image ignorée (non manga): ") + address);
                continue;
            }
            try {
                log(QStringLiteral("✅ Ajout de l'image: ") + address);
                result.pages.append(address);
                // i is the overall index across batches, so only the first kPrefetchedPages kept
                // images can ask for a prefetch.
                if (i < kPrefetchedPages)
                    prefetches.append(address);
            } catch (const std::exception& e) {
                log(QStringLiteral("⚠️ URL invalide ignorée: ") + address + QStringLiteral(" - ") + errorText(e));
            }
        }
        m_next = end;
    }

    void readerAreaFinish()
    {
        // The full-HTML fallback runs only when neither the batches nor the alternative search
        // found a page.
        if (!result.pages.isEmpty()) {
            log(QStringLiteral("✅ ") + QString::number(result.pages.size())
                    + QStringLiteral(" images trouvées au total pour ") + m_config.readerAreaHost);
            return;
        }
        log(QStringLiteral("❌ ERREUR: Aucune image n'a été trouvée après toutes les tentatives"));
        try {
            log(QStringLiteral("🔍 ANALYSE DU HTML COMPLET:"));
            checkCancel();
            const HtmlElement root = m_doc.root();
            const QString html = root.isNull() ? QStringLiteral("HTML non disponible") : root.outerHtml();
            checkCancel();
            log(html.left(kDocumentExcerpt));
            // Matches only img tags with a double-quoted src; the captured value is added as
            // written.
            static const QRegularExpression imgTag(QStringLiteral("<img[^>]*src=\"([^\"]*)\"[^>]*>"));
            QList<QString> sources;
            for (auto it = imgTag.globalMatch(html); it.hasNext();) {
                checkCancel();
                sources.append(it.next().captured(1));
            }
            log(QStringLiteral("🔍 ") + QString::number(sources.size())
                    + QStringLiteral(" balises img trouvées dans le HTML par regex:"));
            for (const QString& src : sources) {
                checkCancel();
                try {
                    log(QStringLiteral("- IMG source: ") + src);
                    if (!src.isEmpty()) {
                        result.pages.append(src);
                        log(QStringLiteral("✅ Image ajoutée par regex: ") + src);
                    }
                } catch (const std::exception& e) {
                    log(QStringLiteral("⚠️ Échec ajout image regex: ") + src + QStringLiteral(" - ")
                            + errorText(e));
                }
            }
        } catch (const ParseCancelled&) {
            throw;
        } catch (const std::exception& e) {
            log(QStringLiteral("⚠️ Erreur lors de l'analyse du HTML: ") + errorText(e));
        }
    }

    // ---- generic strategy ----
    void generic()
    {
        // Tried in order, and the first selector that matches anything is used alone. Only the
        // primary-host selector is built on each call, because it depends on the configuration;
        // cssString quotes the host.
        const Selector selectors[] = {
            staticSelector(".chapter-img"),
            Selector::parse(QStringLiteral("img[src*=") + cssString(m_config.primaryHost + QStringLiteral("/uploads"))
                            + QLatin1Char(']')),
            staticSelector("img[src*=\"/uploads/\"]"),
            staticSelector("img[src*=\"chapters\"]"),
            staticSelector("img[src*=\"manga\"]"),
        };
        QList<HtmlElement> kept;
        for (const Selector& selector : selectors) {
            checkCancel();
            kept = m_doc.querySelectorAll(selector);
            if (!kept.isEmpty()) {
                log(QStringLiteral("🖼️ ") + QString::number(kept.size())
                        + QStringLiteral(" images trouvées avec le sélecteur: ") + selector.text());
                break;
            }
        }
        // For this strategy, no match from any selector is an error; the other strategies return
        // an empty list instead.
        if (kept.isEmpty())
            throw MessageError(QStringLiteral("Aucune image trouvée dans ce chapitre"));
        for (const HtmlElement& img : kept) {
            checkCancel();
            const auto src = img.attributeView("src");
            if (!src || src->empty())
                continue;
            const QString address = fromView(*src);
            try {
                // resolve() is called directly, so an address that fails to resolve is left out
                // rather than kept as written.
                const QString resolved = m_resolver.resolve(address);
                result.pages.append(resolved);
                log(QStringLiteral("🖼️ Image ajoutée: ") + resolved);
            } catch (const std::exception& e) {
                log(QStringLiteral("⚠️ URL invalide ignorée: ") + address + QStringLiteral(" - ") + errorText(e));
            }
        }
    }

private:
    // A prefetch that nobody waits for.
    void startPrefetch(const QString& url) { prefetches.append(url); }

    void log(const QString& line)
    {
        if (m_keepLog)
            keptLog.append(line);
        else
            logLine(line);
    }

    HtmlDocument m_doc;
    std::unique_ptr<ChapterPageBody> m_body;
    QString m_url;
    BuildConfig m_config;
    Resolver m_resolver;
    // Not owned; in the asynchronous form it points at the flag shared with the calling side, and
    // in the synchronous form it is null.
    const std::atomic<bool>* m_cancel;
    bool m_keepLog;
    // Reader-area images still to handle; m_next is the index of the next one.
    QList<HtmlElement> m_kept;
    qsizetype m_next = 0;
};

// ---- the asynchronous form: stages on a worker ----

enum class StageKind {
    Start,   // parse, recognise the site, run its strategy (the reader area: up to its first batch)
    Batches, // the reader area's other batches
    Finish,  // the reader area's closing step (count, or the regular-expression fallback)
};

// What a stage gives back to the calling thread.
struct Stage {
    QStringList log;        // to be written, in order
    QStringList prefetches; // to be started, in order
    std::exception_ptr error;
    bool cancelled = false; // stopped by the flag
};

// Runs on a worker. The extractor is used by one stage at a time.
Stage runStage(std::shared_ptr<Extractor> ex, StageKind kind)
{
    Stage out;
    // Every exception becomes part of the result, because onWorker requires the job to catch what
    // it throws; the error is rethrown later on the calling thread.
    try {
        switch (kind) {
        case StageKind::Start:
            ex->parse();
            ex->begin();
            switch (ex->result.strategy) {
            case ExtractionStrategy::PreloadScript:
                ex->preloadScript();
                break;
            case ExtractionStrategy::Generic:
                ex->generic();
                break;
            case ExtractionStrategy::ReaderArea:
                // The first batch runs in this stage so that its prefetches can start before the
                // rest.
                if (ex->readerAreaStart() && ex->hasBatch())
                    ex->runBatch();
                break;
            }
            break;
        case StageKind::Batches:
            while (ex->hasBatch()) {
                ex->runBatch();
                // Checked after each batch, because runBatch itself never checks the flag.
                ex->checkCancel();
            }
            break;
        case StageKind::Finish:
            ex->readerAreaFinish();
            break;
        }
    } catch (const ParseCancelled&) {
        out.cancelled = true;
    } catch (...) {
        out.error = std::current_exception();
    }
    // Lines and prefetches are handed back even after an error or a cancellation, so what was
    // logged before the stop is still written. exchange leaves both empty for the next stage.
    out.log = std::exchange(ex->keptLog, {});
    out.prefetches = std::exchange(ex->prefetches, {});
    return out;
}

// Writes a stage's lines in slices of a few milliseconds, letting the event
// loop run between them: a page of many images logs a line for each (the
// application writes them to stderr, a system call each).
QCoro::Task<void> writeLog(QStringList lines)
{
    // Lines are written until 4 ms have passed; then control goes back to the event loop before
    // the next slice.
    constexpr qint64 kSliceNs = 4'000'000;
    QElapsedTimer slice;
    slice.start();
    for (QString& line : lines) {
        logLine(line);
        line = QString(); // freed within the slice too
        if (slice.nsecsElapsed() >= kSliceNs) {
            // A zero sleep still suspends the coroutine and resumes it from the event loop.
            co_await QCoro::sleepFor(std::chrono::milliseconds(0));
            slice.restart();
        }
    }
}

// Held by the asynchronous extraction until it ends, however it ends: raises
// the flag (a stage still running is not wanted any more) and lets a worker
// drop the page and its tree, which can be large.
struct FinishedWith {
    std::shared_ptr<Extractor> extractor;
    std::shared_ptr<std::atomic<bool>> cancel;
    ~FinishedWith()
    {
        // Raised first, so a stage still running on a worker stops at its next check.
        cancel->store(true);
        // The lambda's copy keeps the extractor alive until release() runs on a worker. The reset
        // drops that reference there, so if no stage still holds the extractor, it is destroyed on
        // that thread too.
        pageWorkers()->start([ex = extractor]() mutable {
            ex->release();
            ex.reset();
        });
    }
};

} // namespace

ChapterSite recognizeSite(const QString& chapterUrl, const BuildConfig& config)
{
    // Order matters when an address contains several hosts: primary, then reader area, then
    // preload.
    if (containsHost(chapterUrl, config.primaryHost))
        return ChapterSite::Primary;
    if (containsHost(chapterUrl, config.readerAreaHost))
        return ChapterSite::ReaderArea;
    if (containsHost(chapterUrl, config.preloadHost))
        return ChapterSite::PreloadScript;
    return ChapterSite::Other;
}

ExtractionStrategy strategyFor(const QString& chapterUrl, const BuildConfig& config)
{
    // Preload is tested before reader area; the primary site has no strategy of its own and gets
    // Generic.
    if (containsHost(chapterUrl, config.preloadHost))
        return ExtractionStrategy::PreloadScript;
    if (containsHost(chapterUrl, config.readerAreaHost))
        return ExtractionStrategy::ReaderArea;
    return ExtractionStrategy::Generic;
}

QString siteDisplayName(ChapterSite site, const BuildConfig& config)
{
    switch (site) {
    case ChapterSite::Primary:
        return config.primaryName;
    case ChapterSite::ReaderArea:
        return config.readerAreaName;
    case ChapterSite::PreloadScript:
        return config.preloadName;
    case ChapterSite::Other:
        break;
    }
    // Other, and any value the switch does not return for, get the fixed label.
    return QStringLiteral("Autre source");
}

QString chapterAddress(const QString& pattern, int chapter)
{
    QString out = pattern;
    // Every occurrence is replaced: p-{chapter}/{chapter} with 12 gives p-12/12.
    return out.replace(QStringLiteral("{chapter}"), QString::number(chapter));
}

// Throws on an address that cannot be resolved; normalizeImageUrl logs and returns the input
// instead.
QString resolveImageUrl(const QString& url, const QString& chapterUrl) { return Resolver(chapterUrl).resolve(url); }

QString normalizeImageUrl(const QString& url, const QString& chapterUrl)
{
    Resolver resolver(chapterUrl);
    return normalizeWith(resolver, url, [](const QString& line) { logLine(line); });
}

namespace {
QCoro::Task<ChapterExtraction> extractOnWorkers(HtmlDocument document, std::optional<ChapterPageBody> body,
                                                QString chapterUrl, ExtractionHooks hooks, BuildConfig config)
{
    // The decoding, the parse and the strategy run on a worker, in stages; this
    // side writes their log lines, starts and awaits the prefetches and asks
    // keepGoing. The flag stops the worker once the page is no longer wanted.
    auto cancel = std::make_shared<std::atomic<bool>>(false);
    // The last argument keeps log lines in the extractor, so this side writes them.
    auto ex = std::make_shared<Extractor>(std::move(document), chapterUrl, std::move(config), cancel.get(), true);
    if (body)
        ex->setBody(std::move(*body));
    // The moved-from body is dropped now rather than kept for the whole coroutine.
    body.reset();
    // Destroyed whenever the coroutine ends, including on a rethrown error or an interruption.
    const FinishedWith finished{ex, cancel};
    const auto stage = [&](StageKind kind) {
        // keepGoing is also the poll that raises the flag while a stage runs.
        return onWorker<Stage>(pageWorkers(), cancel, hooks.keepGoing, &runStage, ex, kind);
    };
    const auto interrupted = [&] {
        logLine(QStringLiteral("❌ Chargement interrompu: écran fermé"));
        ex->result.interrupted = true;
        // Returns a copy of the result so far, with the pages found before the stop.
        return ex->result;
    };

    Stage started = co_await stage(StageKind::Start);
    // Lines are written before the outcome is checked, so a failed or cancelled stage still shows
    // what it logged.
    co_await writeLog(std::move(started.log));
    if (started.cancelled)
        co_return interrupted();
    if (started.error)
        std::rethrow_exception(started.error);
    // Prefetch tasks start here, on the calling thread, from the addresses the worker listed.
    std::vector<QCoro::Task<void>> prefetches;
    if (hooks.prefetch)
        for (const QString& url : std::as_const(started.prefetches))
            prefetches.push_back(hooks.prefetch(url));
    if (ex->result.strategy != ExtractionStrategy::ReaderArea)
        co_return ex->result; // the prefetches run on by themselves

    // batchesRun() is zero when #readerarea was missing or held no image, and then there is
    // nothing to await.
    if (ex->batchesRun() > 0) {
        // After the first batch: its prefetches, then whether the screen is still open.
        std::exception_ptr firstError;
        for (QCoro::Task<void>& task : prefetches) {
            try {
                // Each task is awaited even after a failure. Only the first error is kept and
                // logged, and none of them stops the extraction.
                co_await std::move(task);
            } catch (...) {
                if (!firstError)
                    firstError = std::current_exception();
            }
        }
        if (firstError)
            logLine(QStringLiteral("⚠️ Erreur lors du préchargement: ") + errorText(firstError));
        if (hooks.keepGoing && !hooks.keepGoing())
            co_return interrupted();
    }
    if (ex->hasBatch()) {
        // The other batches start no prefetch; the worker stops between two
        // once the flag is raised, and the last one is followed by the check.
        Stage batches = co_await stage(StageKind::Batches);
        co_await writeLog(std::move(batches.log));
        if (batches.cancelled)
            co_return interrupted();
        if (batches.error)
            std::rethrow_exception(batches.error);
        if (hooks.keepGoing && !hooks.keepGoing())
            co_return interrupted();
    }
    // Finish runs for every reader-area page, including one whose container was missing.
    Stage last = co_await stage(StageKind::Finish);
    co_await writeLog(std::move(last.log));
    if (last.cancelled)
        co_return interrupted();
    if (last.error)
        std::rethrow_exception(last.error);
    co_return ex->result;
}
} // namespace

QCoro::Task<ChapterExtraction> extractChapterPages(HtmlDocument document, QString chapterUrl, ExtractionHooks hooks,
                                                   BuildConfig config)
{
    // With no body, parse() only prepares the given document.
    co_return co_await extractOnWorkers(std::move(document), std::nullopt, std::move(chapterUrl), std::move(hooks),
                                        std::move(config));
}

QCoro::Task<ChapterExtraction> extractChapterPages(ChapterPageBody body, QString chapterUrl, ExtractionHooks hooks,
                                                   BuildConfig config)
{
    // An empty document, which parse() replaces with the one built from the body.
    co_return co_await extractOnWorkers(HtmlDocument(), std::move(body), std::move(chapterUrl), std::move(hooks),
                                        std::move(config));
}

ChapterExtraction extractChapterPagesSync(const HtmlDocument& document, const QString& chapterUrl,
                                          const BuildConfig& config, const std::function<bool()>& keepGoing)
{
    // Runs on the caller's thread with no flag and writes lines at once. parse() is never called
    // here, and the listed prefetches are not used.
    Extractor ex(document, chapterUrl, config);
    ex.begin();
    switch (ex.result.strategy) {
    case ExtractionStrategy::PreloadScript:
        ex.preloadScript();
        break;
    case ExtractionStrategy::Generic:
        ex.generic();
        break;
    case ExtractionStrategy::ReaderArea:
        if (ex.readerAreaStart()) {
            while (ex.hasBatch()) {
                ex.runBatch();
                // Checked after every batch, the last one included. An interruption returns before
                // readerAreaFinish, so its fallback does not run.
                if (keepGoing && !keepGoing()) {
                    logLine(QStringLiteral("❌ Chargement interrompu: écran fermé"));
                    ex.result.interrupted = true;
                    return ex.result;
                }
            }
        }
        // Also reached when the container was missing, so the total or the regex fallback still
        // runs.
        ex.readerAreaFinish();
        break;
    }
    return ex.result;
}

void requirePages(const ChapterExtraction& extraction)
{
    // An extraction with no pages becomes an error, including an interrupted one that found none.
    if (extraction.pages.isEmpty())
        throw MessageError(QStringLiteral("Aucune image valide trouvée dans ce chapitre"));
}

} // namespace kestrova
