/*
 * Carries out the reader's page and chapter moves on the host's state. Each move first asks
 * chapter_navigation's pure decision what is allowed, then writes the host's current page or
 * chapter, signals the change and saves reading progress. Chapter moves first offer themselves to
 * the host's deferWhileLoadEnds, which may hold them until a running load ends. Otherwise they
 * save the chapter being left, flag a change under way, reset the page and the initial scroll, and
 * start the host's chapter load. Site probes and the service's check are coroutine waits, and
 * after each one the object and the host are checked again before any state is touched.
 */
#include "chapter_moves.h"

#include "platform/errors.h"
#include "platform/log.h"
#include "services/api_service.h"

#include <QPointer>
#include <QUrl>

namespace kestrova::reader {

ChapterMoves::ChapterMoves(ReaderHost& host, QObject* parent) : QObject(parent), m_host(host) {}

// A missing downloads dependency counts as not downloaded, so the moves fall back to their probes
// or service checks.
bool ChapterMoves::isDownloaded(int chapter) const
{
    const std::shared_ptr<DownloadedChapters>& downloads = m_host.dependencies().downloads;
    return downloads && downloads->isDownloaded(m_host._mangaSlug, chapter);
}

// A snapshot of the host's fields: the decisions see only this copy, so it must be taken again
// after any wait.
ChapterFacts ChapterMoves::chapterFacts() const
{
    ChapterFacts f;
    f.isLoading = m_host._isLoading;
    f.isChangingChapter = m_host._isChangingChapter;
    f.currentChapter = m_host._currentChapter;
    f.hasNextChapter = m_host._hasNextChapter;
    f.manga = m_host._mangaData;
    f.preloadHost = m_host.dependencies().config.preloadHost;
    return f;
}

void ChapterMoves::goToNextPage()
{
    // From the spread's last page: the next one starts the next spread.
    const PageMove move =
        reader::nextPage(spreadOf(m_host._currentPage).last, m_host._totalPages, m_host._hasNextChapter);
    // The dialog and the notification come only from the spread's last page; the page stays as it
    // is and no progress is saved.
    switch (move.step) {
    case PageStep::Move:
        m_host._currentPage = move.page;
        m_host.stateChanged();
        m_host._saveReadingProgress();
        break;
    case PageStep::NextChapterDialog:
        m_host._showNextChapterDialog();
        break;
    case PageStep::LastChapterNotification:
        m_host._showLastChapterNotification();
        break;
    case PageStep::Nothing:
        break;
    }
}

void ChapterMoves::goToPreviousPage()
{
    // From the spread's first page: the one before ends the previous spread.
    const PageMove move = reader::previousPage(spreadOf(m_host._currentPage).first);
    // At page 0 the decision is Nothing: nothing changes and nothing is saved.
    if (move.step != PageStep::Move)
        return;
    m_host._currentPage = move.page;
    m_host.stateChanged();
    m_host._saveReadingProgress();
}

void ChapterMoves::goToPage(int index)
{
    // Indexes outside 0..totalPages-1 give Nothing; for example, index 5 of a 5-page chapter is
    // ignored.
    const PageMove move = reader::goToPage(index, m_host._totalPages);
    if (move.step != PageStep::Move)
        return;
    m_host._currentPage = move.page;
    m_host.stateChanged();
    m_host._saveReadingProgress();
}

void ChapterMoves::goToChapter(int chapter)
{
    const GoToChapterStep step = decideGoToChapter(chapterFacts(), chapter);
    // An invalid chapter is refused at once, even during a load. A valid one may be held by
    // deferWhileLoadEnds and replayed through the host's _goToChapter, so the decision is made
    // again when the held move runs.
    if (step != GoToChapterStep::Invalid && m_host.deferWhileLoadEnds([this, chapter] { m_host._goToChapter(chapter); }))
        return;
    switch (step) {
    case GoToChapterStep::Invalid:
        m_host.showMessage(QStringLiteral("Chapitre invalide"));
        return;
    case GoToChapterStep::Ignore:
        return;
    case GoToChapterStep::Go:
        break;
    }
    m_host._saveReadingProgress(); // the chapter being left
    // While this flag is set, every chapter decision answers Ignore, so a second move cannot start
    // on top of this one.
    m_host._isChangingChapter = true;
    m_host._currentChapter = chapter;
    m_host._currentPage = 0;
    m_host.stateChanged();
    // Cleared so that the new chapter's initial scroll counts as not yet applied.
    m_host._initialScrollApplied = false;
    m_host._loadChapter();
}

QCoro::Task<void> ChapterMoves::goToPreviousChapter()
{
    if (m_host.deferWhileLoadEnds([this] { goToPreviousChapter(); }))
        co_return;
    PreviousChapterDecision d = decidePreviousChapter(chapterFacts());
    // A downloaded previous chapter is known to exist, so the site probe is skipped and the move
    // goes straight on.
    if (d.step == PreviousChapterStep::ProbeSourceSite && isDownloaded(d.chapter)) {
        logLine(QStringLiteral("📦 Chapitre ") + QString::number(d.chapter)
                + QStringLiteral(" téléchargé: pas de vérification sur le site"));
        d.step = PreviousChapterStep::Go;
    }
    switch (d.step) {
    case PreviousChapterStep::Ignore:
        co_return;
    case PreviousChapterStep::AlreadyFirst:
        m_host.showMessage(QStringLiteral("Vous êtes déjà au premier chapitre"));
        co_return;
    case PreviousChapterStep::ProbeSourceSite: {
        // The HEAD request below may resume after this object or the screen is gone; both are
        // checked after the wait.
        const QPointer<ChapterMoves> self(this);
        // Copied before the wait so that the failure log can still name the site.
        const QString siteName = m_host.dependencies().config.preloadName;
        try {
            std::shared_ptr<HttpClient> probe = m_host.dependencies().clientFactory();
            const HttpResponse response = co_await probe->head(QUrl(d.probeUrl));
            if (!self || m_host.isDisposed())
                co_return;
            // Any answer other than 200, such as 404 or a 301 redirect, refuses the move.
            if (response.status != 200) {
                m_host.showMessage(QStringLiteral("Le chapitre précédent n'existe pas"));
                co_return;
            }
        } catch (...) {
            logLine(QStringLiteral("⚠️ Erreur lors de la vérification du chapitre précédent sur ") + siteName
                    + QStringLiteral(": ") + errorText(std::current_exception()));
            if (!self || m_host.isDisposed())
                co_return;
        }
        // Another move may have started while the probe ran: only one goes on.
        if (m_host._isLoading || m_host._isChangingChapter)
            co_return;
        break;
    }
    case PreviousChapterStep::Go:
        break;
    }
    m_host._saveReadingProgress();
    m_host._isChangingChapter = true;
    m_host._currentChapter = d.chapter;
    m_host._currentPage = 0;
    m_host.stateChanged();
    m_host._initialScrollApplied = false;
    m_host._loadChapter();
}

QCoro::Task<void> ChapterMoves::goToNextChapter()
{
    // Whether a next chapter exists is known when the load ends.
    if (m_host.deferWhileLoadEnds([this] { m_host._goToNextChapter(); }))
        co_return;
    // A downloaded next chapter exists: no probe, no question to the service.
    const int next = m_host._currentChapter + 1;
    // The downloaded shortcut is taken only when nothing is loading or changing. Otherwise
    // decideNextChapter below answers Ignore.
    if (!m_host._isLoading && !m_host._isChangingChapter && isDownloaded(next)) {
        logLine(QStringLiteral("📦 Chapitre ") + QString::number(next)
                + QStringLiteral(" téléchargé: pas de vérification"));
        co_await moveTo(next);
        co_return;
    }
    const NextChapterDecision d = decideNextChapter(chapterFacts(), m_host.dependencies().config.preloadName);
    switch (d.step) {
    case NextChapterStep::Ignore:
        co_return;
    case NextChapterStep::BeyondCount:
        logLine(d.logLine);
        m_host._showLastChapterNotification();
        co_return;
    case NextChapterStep::NoNextChapter:
        m_host._showLastChapterNotification();
        co_return;
    case NextChapterStep::ProbeSourceSite:
    case NextChapterStep::AskService:
        break;
    }

    // A next chapter prepared ahead was checked by its preparation: it is shown at once.
    if (m_host.isChapterPrepared(d.chapter)) {
        logLine(QStringLiteral("⚡ Chapitre ") + QString::number(d.chapter)
                + QStringLiteral(" préparé: pas de nouvelle vérification"));
        co_await moveTo(d.chapter);
        co_return;
    }

    // 4. The loading view while the next chapter is checked.
    m_host._isLoading = true;
    m_host.stateChanged();

    const QPointer<ChapterMoves> self(this);
    try {
        bool exists = false;
        // The preload site is asked with a HEAD request, where 200 means the chapter exists; any
        // other work asks the service.
        if (d.step == NextChapterStep::ProbeSourceSite) {
            logLine(d.logLine);
            std::shared_ptr<HttpClient> probe = m_host.dependencies().clientFactory();
            const HttpResponse response = co_await probe->head(QUrl(d.probeUrl));
            exists = response.status == 200;
        } else {
            const std::shared_ptr<ApiService> api = m_host.dependencies().api;
            // Thrown into the catch below, which logs it, clears the loading view and shows the
            // error.
            if (!api)
                throw Error(QStringLiteral("Service indisponible"));
            exists = co_await api->checkChapterExists(m_host._mangaSlug, d.chapter);
        }
        if (!self || !m_host._mounted || m_host.isDisposed())
            co_return;
        // A negative answer records that there is no next chapter, so later attempts get
        // NoNextChapter without asking again.
        if (!exists) {
            m_host._isLoading = false;
            m_host._hasNextChapter = false;
            m_host.stateChanged();
            m_host._showLastChapterNotification();
            co_return;
        }
    } catch (...) {
        const QString error = errorText(std::current_exception());
        logLine(QStringLiteral("⚠️ Erreur lors de la vérification du chapitre suivant: ") + error);
        if (!self || !m_host._mounted || m_host.isDisposed())
            co_return;
        m_host._isLoading = false;
        m_host.stateChanged();
        m_host.showMessage(QStringLiteral("Erreur lors de la vérification du chapitre suivant: ") + error,
                           QStringLiteral("error"));
        co_return;
    }

    // moveTo is awaited with _isLoading still set by this method.
    co_await moveTo(d.chapter);
}

// Unlike goToChapter, which does not wait for the save, this waits for the progress save before
// changing chapter; the save may outlive the screen, hence the checks after it.
QCoro::Task<void> ChapterMoves::moveTo(int chapter)
{
    const QPointer<ChapterMoves> self(this);
    // 9. The chapter being left.
    co_await m_host._saveReadingProgress();
    if (!self || !m_host._mounted || m_host.isDisposed())
        co_return;
    m_host._isChangingChapter = true;
    m_host._currentChapter = chapter;
    m_host._currentPage = 0;
    m_host._initialScrollApplied = false;
    m_host.stateChanged();
    co_await m_host._loadChapter();
}

} // namespace kestrova::reader
