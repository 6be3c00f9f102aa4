/*
 * Prepares the next chapter in the background once the reader has read far enough. readingMoved
 * checks wanted(), then prepare asks the service for the record and for the chapter's existence,
 * fetches and extracts the chapter page, keeps the page list and prefetches its first pages. The
 * state goes from Idle to Preparing, then to Ready, Failed or Dropped, at most once per chapter.
 * chapterLoadStarts hands over a matching list and returns to Idle. A generation counter, raised
 * by each new preparation, each load start and each cancel, makes any preparation still waiting
 * end without effect.
 */
#include "next_chapter_preparation.h"

#include "html/document.h"
#include "platform/errors.h"
#include "platform/image_cache.h"
#include "platform/log.h"
#include "reader/chapter_extraction.h"
#include "reader/chapter_loading.h"
#include "reader/page_sizing.h"
#include "reader/scroll_controller.h"
#include "services/api_service.h"

#include <QUrl>
#include <algorithm>
#include <vector>

namespace kestrova::reader {

// In vertical mode the fraction is scroll offset over extent, for example 600/800 = 0.75. In paged
// mode it is (page + 1) / total, for example page 8 of 10 gives 0.9.
double readFraction(bool vertical, int currentPage, int totalPages, double scrollOffset, double maxScrollExtent)
{
    if (vertical) {
        // Nothing to scroll (not laid out yet, or no list on screen): nothing known.
        if (!(maxScrollExtent > 0))
            return 0;
        return std::clamp(scrollOffset / maxScrollExtent, 0.0, 1.0);
    }
    if (totalPages <= 0)
        return 0;
    return std::clamp(double(currentPage + 1) / double(totalPages), 0.0, 1.0);
}

NextChapterPreparation::NextChapterPreparation(ReaderHost& host, ScrollController* scroll,
                                               std::function<bool()> loadUnderWay, QObject* parent)
    : QObject(parent), m_host(host), m_scroll(scroll), m_loadUnderWay(std::move(loadUnderWay))
{
}

NextChapterPreparation::~NextChapterPreparation() = default;

void NextChapterPreparation::setState(State state)
{
    // stateChanged is emitted only on a real change.
    if (m_state == state)
        return;
    m_state = state;
    emit stateChanged(state);
}

bool NextChapterPreparation::wanted() const
{
    // Any state but Idle, including Failed and Dropped, blocks a new attempt until
    // chapterLoadStarts resets it.
    if (m_state != State::Idle)
        return false; // once per chapter
    const ReaderHost& h = m_host;
    if (!h.isScreenOpen() || h._isLoading || h._isChangingChapter || h._hasError || h._pages.isEmpty())
        return false;
    // Until the load ends, whether a next chapter exists is not known yet.
    if (m_loadUnderWay && m_loadUnderWay())
        return false;
    if (!h._hasNextChapter)
        return false;
    const int next = h._currentChapter + 1;
    if (h._mangaData && h._mangaData->chapterCount > 0 && next > h._mangaData->chapterCount)
        return false;
    // A downloaded next chapter opens from its archive without asking any site.
    const std::shared_ptr<DownloadedChapters>& downloads = h.dependencies().downloads;
    if (downloads && downloads->isDownloaded(h._mangaSlug, next))
        return false;
    const bool vertical = h._readingDirection == kVertical;
    // Without scroll clients, offset and extent are 0, so in vertical mode the fraction is 0 and
    // nothing is prepared.
    const double offset = m_scroll && m_scroll->hasClients() ? m_scroll->offset() : 0;
    const double extent = m_scroll && m_scroll->hasClients() ? m_scroll->maxScrollExtent() : 0;
    return readFraction(vertical, h._currentPage, h._totalPages, offset, extent) >= kThreshold;
}

void NextChapterPreparation::readingMoved()
{
    if (!wanted())
        return;
    // Raising the generation before starting makes any earlier preparation stale.
    const quint64 generation = ++m_generation;
    m_chapter = m_host._currentChapter + 1;
    m_prepared.reset();
    setState(State::Preparing);
    // The task is not kept: it runs on its own, and its result is read from m_prepared.
    prepare(generation, m_host._mangaSlug, m_chapter); // runs on by itself
}

std::optional<PreparedChapter> NextChapterPreparation::chapterLoadStarts(const QString& slug, int chapter)
{
    std::optional<PreparedChapter> out;
    // Only a Ready list for exactly this slug and chapter is handed over. Any other preparation in
    // progress is logged as abandoned.
    if (m_state == State::Ready && m_prepared && m_prepared->slug == slug && m_prepared->chapter == chapter)
        out = std::move(m_prepared);
    else if (m_state == State::Preparing || m_state == State::Ready)
        logLine(QStringLiteral("⚡ Préparation du chapitre ") + QString::number(m_chapter)
                + QStringLiteral(" abandonnée"));
    ++m_generation; // a preparation under way ends without effect
    m_prepared.reset();
    m_chapter = 0;
    // Back to Idle so that the chapter now loading can have its own next chapter prepared.
    setState(State::Idle);
    return out;
}

bool NextChapterPreparation::isReady(const QString& slug, int chapter) const
{
    return m_state == State::Ready && m_prepared && m_prepared->slug == slug && m_prepared->chapter == chapter;
}

// Dropped, unlike Idle, stops wanted() from starting again until the next chapterLoadStarts.
void NextChapterPreparation::cancel()
{
    if (m_state == State::Preparing)
        logLine(QStringLiteral("⚡ Préparation du chapitre ") + QString::number(m_chapter)
                + QStringLiteral(" abandonnée"));
    ++m_generation;
    m_prepared.reset();
    setState(State::Dropped);
}

QCoro::Task<void> NextChapterPreparation::prepare(quint64 generation, QString slug, int chapter)
{
    // Every wait below may outlive this object (the screen goes) or this preparation (a
    // new load, leaving): after each one, the generation tells whether it still counts.
    const QPointer<NextChapterPreparation> self(this);
    const auto current = [&self, generation] { return self && self->m_generation == generation; };
    // Whether this preparation still counts; when it does not, it ends here, saying so.
    const auto goesOn = [&self, &current, chapter] {
        if (current())
            return true;
        if (self)
            emit self->abandoned(chapter);
        return false;
    };
    // Copied: the waits may outlive the screen.
    const ReaderDependencies deps = m_host.dependencies();

    std::optional<PreparedChapter> prepared;
    try {
        logLine(QStringLiteral("⚡ Préparation du chapitre suivant: ") + QString::number(chapter)
                + QStringLiteral(" de ") + slug);
        if (!deps.api)
            throw Error(QStringLiteral("Service indisponible"));
        Manga manga = co_await deps.api->getMangaDetails(slug);
        if (!goesOn())
            co_return;
        // A chapterCount of 0 means the count is unknown, and the range check is skipped.
        if (manga.chapterCount > 0 && chapter > manga.chapterCount)
            throw MessageError(QStringLiteral("Ce chapitre n'existe pas."));
        const bool exists = co_await deps.api->checkChapterExists(slug, chapter);
        if (!goesOn())
            co_return;
        if (!exists)
            throw MessageError(QStringLiteral("Ce chapitre n'existe pas."));
        if (manga.chapterUrlPattern.isEmpty())
            throw MessageError(QStringLiteral("URL pattern non trouvé pour ce manga"));
        const QString chapterUrl = chapterAddress(manga.chapterUrlPattern, chapter);

        HttpResponse response;
        {
            // The client is released as soon as the answer arrives.
            std::shared_ptr<HttpClient> client = deps.clientFactory();
            response = co_await client->get(QUrl(chapterUrl), {}, deps.pageTimeLimit);
        }
        if (!goesOn())
            co_return;
        if (response.status != 200)
            throw MessageError(QStringLiteral("Impossible de charger le chapitre (")
                               + QString::number(response.status) + QLatin1Char(')'));
        HtmlDocument document = HtmlDocument::parse(response.body);
        // The body is no longer needed once parsed.
        response = {};

        // No prefetch during the extraction: the first pages are prefetched below, once
        // the list is known and still wanted.
        ExtractionHooks hooks;
        // Lets the extraction stop early when this preparation is superseded or the screen closes.
        hooks.keepGoing = [self, generation] {
            return self && self->m_generation == generation && self->m_host.isScreenOpen();
        };
        const ChapterExtraction extraction =
            co_await extractChapterPages(std::move(document), chapterUrl, std::move(hooks), deps.config);
        if (!goesOn())
            co_return;
        // Reached only while still current, so the screen has closed: the state is Dropped, and
        // abandoned is not emitted.
        if (extraction.interrupted) { // the screen closed meanwhile
            setState(State::Dropped);
            co_return;
        }
        requirePages(extraction);

        PreparedChapter p;
        p.slug = slug;
        p.chapter = chapter;
        p.manga = std::move(manga);
        p.pages.reserve(extraction.pages.size());
        for (const QString& src : extraction.pages)
            p.pages.append(MangaPageImage(src));
        prepared = std::move(p);
    } catch (...) {
        const QString text = errorText(std::current_exception());
        logLine(QStringLiteral("⚠️ Préparation du chapitre suivant échouée: ") + text);
        // Only a preparation that still counts becomes Failed; a stale one has emitted abandoned
        // through goesOn instead.
        if (goesOn())
            setState(State::Failed);
        co_return;
    }

    // The addresses are copied before m_prepared is filled, because chapterLoadStarts may take
    // that list during the prefetch waits. At most kPreparedPages pages are taken, or fewer if the
    // chapter is shorter.
    QStringList firstPages;
    for (int i = 0; i < std::min<qsizetype>(kPreparedPages, prepared->pages.size()); ++i)
        firstPages.append(prepared->pages.at(i).src());
    logLine(QStringLiteral("⚡ Chapitre ") + QString::number(chapter) + QStringLiteral(" préparé: ")
            + QString::number(prepared->pages.size()) + QStringLiteral(" pages"));
    m_prepared = std::move(prepared);
    setState(State::Ready);

    // The first pages, within the same decoding limits as a load's prefetch. A page that
    // fails is loaded again when shown.
    QPointer<ImageCache> cache(deps.imageCache);
    std::vector<QCoro::Task<bool>> prefetches;
    // All prefetches start together and are then awaited in turn. If a load has already started,
    // the generation has moved on and none start.
    if (cache && current())
        for (const QString& src : firstPages)
            prefetches.push_back(cache->prefetch(QUrl(src), ChapterLoading::kPrefetchLimits));
    for (QCoro::Task<bool>& task : prefetches)
        co_await task;
    // The result of each prefetch is ignored; the signal is emitted only if nothing superseded
    // this preparation during the waits.
    if (current())
        emit pagesPrefetched(chapter);
}

} // namespace kestrova::reader
