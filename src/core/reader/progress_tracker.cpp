/*
 * Saves and restores a reader's place in a chapter. saveReadingProgress builds an entry from the
 * host's position, writes it to the preferences as the last position and into the reading history,
 * then either queues a service send through enqueueSync or, in an offline session, keeps it in the
 * outbox. enqueueSync sends one item at a time per tracker, taking turns on the program-wide lane,
 * and afterSend passes each service answer on to ProgressSync. loadReadingProgress looks for the
 * chapter's place in the service's list, then the last local position, then the history, and
 * applies it to the host, with a delayed scroll jump in the vertical reader. m_positionPending
 * stops saves from the start of a restore until it ends, and m_restoreGeneration makes an older
 * restore finish without effect.
 */
#include "progress_tracker.h"

#include <utility>

#include "page_sizing.h"
#include "scroll_controller.h"
#include "platform/errors.h"
#include "platform/log.h"
#include "services/api_service.h"
#include "services/auth_service.h"
#include "services/discord_service.h"
#include "services/progress_sync.h"
#include "services/reading_history.h"

#include <QPointer>
#include <algorithm>
#include <cmath>
#include <utility>

namespace kestrova {

namespace {

// Forwards ProgressServices calls to the real services; every call has a fallback when its target
// is missing (not signed in, empty token, empty list, false or Refused).
class RealProgressServices : public ProgressServices {
public:
    // The service is shared with its owner when a std::shared_ptr owns it: a send queued
    // by a reader that is gone may start after the service registry let go of it.
    RealProgressServices(ApiService* api, AuthService* auth, ProgressSync* sync)
        : m_api(ApiService::shared(api)), m_auth(auth), m_sync(sync)
    {
    }

    // m_auth is a QPointer, so a destroyed AuthService reads as signed out rather than dangling.
    bool isAuthenticated() const override { return m_auth && m_auth->isAuthenticated(); }
    // Gives an empty string both without AuthService and when it holds no token.
    QString token() const override { return m_auth ? m_auth->token().value_or(QString()) : QString(); }
    QCoro::Task<QList<Json>> getReadingProgress(QString token) override
    {
        if (!m_api)
            co_return QList<Json>();
        co_return co_await m_api->getReadingProgress(std::move(token));
    }
    QCoro::Task<bool> saveReadingProgress(QString token, QString slug, qint64 chapter, qint64 currentPage,
                                          qint64 totalPages, qint64 progress, qint64 totalChapters,
                                          qint64 chapterProgress) override
    {
        if (!m_api)
            co_return false;
        co_return co_await m_api->saveReadingProgress(std::move(token), std::move(slug), chapter, currentPage,
                                                      totalPages, progress, totalChapters, chapterProgress);
    }
    QCoro::Task<void> updatePresence(qint64 chapter, qint64 page, QString title, qint64 totalPages,
                                     QString coverUrl) override
    {
        // A static call, so presence updates need none of the held services.
        co_await DiscordService::updatePresence(chapter, page, std::move(title), totalPages, std::move(coverUrl));
    }
    QCoro::Task<SaveOutcome> saveReadingProgressOutcome(QString token, QString slug, qint64 chapter,
                                                        qint64 currentPage, qint64 totalPages, qint64 progress,
                                                        qint64 totalChapters, qint64 chapterProgress) override
    {
        if (!m_api)
            co_return SaveOutcome::Refused;
        const ApiService::SaveOutcome outcome = co_await m_api->saveReadingProgressOutcome(
            std::move(token), std::move(slug), chapter, currentPage, totalPages, progress, totalChapters,
            chapterProgress);
        // Any ApiService outcome other than Accepted or Refused counts as Unreachable, which
        // afterSend keeps in the outbox.
        co_return outcome == ApiService::SaveOutcome::Accepted  ? SaveOutcome::Accepted
                  : outcome == ApiService::SaveOutcome::Refused ? SaveOutcome::Refused
                                                                : SaveOutcome::Unreachable;
    }
    bool isOfflineSession() const override { return m_auth && m_auth->isOffline(); }
    ProgressSync* sync() const override { return m_sync; }

private:
    // The shared_ptr keeps the API service alive for sends still queued, while auth and sync are
    // QPointers that turn null when their objects go.
    std::shared_ptr<ApiService> m_api;
    QPointer<AuthService> m_auth;
    QPointer<ProgressSync> m_sync;
};

// Rounds to the nearest integer, halves away from zero.
qint64 roundHalfAway(double value) { return std::llround(value); }

// Used only in log lines, to show the stored percentage in its own textual form.
QString percentText(const Json& value) { return textForm(value); }

// A member of an object, or null (the object is not changed).
Json field(const Json& object, const char* key)
{
    // Gives a null Json both for a non-object and for a missing key, so calls can be chained, as
    // in field(field(x, "manga"), "slug").
    if (object.is_object()) {
        const auto it = object.find(key);
        if (it != object.end())
            return *it;
    }
    return Json();
}

// An integer value of a service item: 0 when absent; anything but an integer refuses
// the whole restore.
qint64 requireInt(const Json& item, std::string_view key)
{
    return optInt(item, key).value_or(0);
}

} // namespace

std::shared_ptr<ProgressServices> makeProgressServices(ApiService* api, AuthService* auth, ProgressSync* sync)
{
    // The one place the real services are built; callers only see the ProgressServices interface.
    return std::make_shared<RealProgressServices>(api, auth, sync);
}

namespace {
// The outbox's form of a queued entry.
OutboxEntry outboxEntry(const Json& entry, qint64 totalChapters, qint64 chapterProgress)
{
    OutboxEntry e;
    // The slug sits inside the nested "manga" object; missing numbers become 0, and the totals
    // come from the caller because the entry does not carry them.
    e.slug = optString(field(entry, "manga"), "slug").value_or(QString()).trimmed();
    e.chapter = optInt(entry, "currentChapter").value_or(0);
    e.page = optInt(entry, "currentPage").value_or(0);
    e.totalPages = optInt(entry, "totalPages").value_or(0);
    e.progress = optInt(entry, "readingProgress").value_or(0);
    e.totalChapters = totalChapters;
    e.chapterProgress = chapterProgress;
    return e;
}
} // namespace

QCoro::Task<void> ProgressTracker::afterSend(std::shared_ptr<ProgressServices> services,
                                             ProgressServices::SaveOutcome outcome, OutboxEntry position)
{
    // Without ProgressSync the outcome is dropped; a Refused outcome is never kept either.
    ProgressSync* sync = services ? services->sync() : nullptr;
    if (!sync)
        co_return;
    if (outcome == ProgressServices::SaveOutcome::Accepted)
        co_await sync->accepted(position.slug, position.chapter);
    else if (outcome == ProgressServices::SaveOutcome::Unreachable) {
        // Sent without an answer: the service may hold it already.
        position.noteUnconfirmedSend(Clock::nowUtc().toIso8601String());
        co_await sync->keep(std::move(position));
    }
}

ProgressTracker::ProgressTracker(ProgressHost& host, std::shared_ptr<ProgressServices> services,
                                 std::shared_ptr<PreferenceStore> preferences, TimerClock& clock,
                                 ScrollController* scroll, QObject* parent)
    : QObject(parent), m_host(host), m_services(std::move(services)), m_preferences(std::move(preferences)),
      m_clock(clock), m_scroll(scroll), _lastSaveTime(clock.now())
{
}

ProgressTracker::~ProgressTracker() = default;

int ProgressTracker::calculateScrollProgress() const
{
    // No attached list or nothing to scroll (content no taller than the view) gives 0 rather than
    // dividing by zero.
    if (!m_scroll || !m_scroll->hasClients())
        return 0;
    const double m = m_scroll->maxScrollExtent();
    if (!(m > 0))
        return 0;
    // Past the ends while the list springs back, the percentage stays within 0..100.
    return int(std::clamp<qint64>(roundHalfAway(m_scroll->offset() / m * 100.0), 0, 100));
}

int ProgressTracker::currentPercentage(const ReadingPosition& p) const
{
    if (p.direction == reader::kVertical)
        return calculateScrollProgress();
    if (p.totalPages <= 0)
        return 0; // no chapter on screen (a failed load)
    // Page is zero-based here (the log lines add 1): page 4 of 10 gives 40.
    return int(roundHalfAway(double(p.page) / double(p.totalPages) * 100.0));
}

Json ProgressTracker::buildEntry(const ReadingPosition& p, int percentage) const
{
    Json manga = Json::object();
    manga["slug"] = ss(p.slug);
    // A position without work details still gets the "title" and "cover" keys, as empty strings.
    manga["title"] = ss(p.manga ? p.manga->title : QString());
    manga["cover"] = ss(p.manga ? p.manga->coverUrl : QString());
    Json entry = Json::object();
    entry["manga"] = std::move(manga);
    entry["currentChapter"] = p.chapter;
    entry["currentPage"] = p.page;
    entry["totalPages"] = p.totalPages;
    entry["readingProgress"] = percentage;
    // The entry is stamped with the tracker's clock, not the system clock.
    entry["lastReadAt"] = ss(m_clock.now().toIso8601String());
    return entry;
}

QCoro::Task<void> ProgressTracker::saveReadingProgress(std::optional<int> percentage)
{
    // Set by beginChapter and loadReadingProgress; while it holds, nothing is written, not even
    // locally.
    if (m_positionPending) {
        // The chapter's saved place is still being restored: the reader's page is not
        // the reader's place yet.
        logLine(QStringLiteral("📖 Sauvegarde ignorée: position du chapitre en cours de restauration"));
        co_return;
    }
    // 1. The entry describes the reader at the moment of the call.
    const ReadingPosition p = m_host.readingPosition();
    // An explicit percentage (from the scroll handler) replaces the computed one.
    const int percent = percentage ? *percentage : currentPercentage(p);
    const Json entry = buildEntry(p, percent);
    // Recorded before any write, so it holds the last built entry even when a write fails.
    _lastProgressData = entry;

    // What the rest needs, copied: the screen may close while the writes are awaited.
    const QPointer<ProgressTracker> self(this);
    // Copies of the shared owners keep the preferences and services alive for the awaits below,
    // even if the tracker is destroyed meanwhile.
    const std::shared_ptr<PreferenceStore> preferences = m_preferences;
    const std::shared_ptr<ProgressServices> services = m_services;
    const QString slug = p.slug;
    const QString line = QStringLiteral("📖 Progression sauvegardée localement: ") + QString::number(percent)
                         + QStringLiteral("% - Ch.") + QString::number(p.chapter) + QStringLiteral(" P.")
                         + QString::number(p.page + 1) + QLatin1Char('/') + QString::number(p.totalPages);
    try {
        // Thrown so that the catch below logs it; nothing is written.
        if (!preferences)
            throw Error(QStringLiteral("Préférences indisponibles"));
        // 2. The last position.
        co_await preferences->setString(kCurrentKey, dumpJson(entry));
        // 3. The history: the work's entry replaced where it stands, else first; 20 kept.
        co_await ReadingHistory::update(*preferences, [&entry, &slug](Json& list) {
            // The history is matched by the work only, so the work keeps a single entry whichever
            // chapter is read.
            const HistoryMatch match = HistoryMatch::work(slug, HistorySlugKey::NestedSlug);
            // An entry found beyond the 20 kept would be cut off with the work being read:
            // it moves to the front instead of being replaced where it stands.
            const qsizetype at = ReadingHistory::indexOf(list, match);
            if (at >= ReadingHistory::kReaderLimit)
                list.erase(list.begin() + at);
            ReadingHistory::upsert(list, entry, match, ReadingHistory::kReaderLimit);
            return true;
        });
        // 4. The service, when signed in and the screen is still open (the closing save
        //    is sent by the forced sync); in the offline session, the outbox, for the
        //    service's return, whether the screen is still there or not: the save made on
        //    leaving holds the last place read.
        if (services && services->isAuthenticated() && self && self->m_host.isScreenOpen())
            self->syncProgressWithServer(entry);
        else if (services && services->isOfflineSession() && services->sync()) {
            const qint64 total = p.manga ? p.manga->chapterCount : 0;
            // Example: chapter 12 of a 48-chapter work gives 25; with no chapter count it stays 0.
            const qint64 chapterProgress = total >= 1 ? roundHalfAway(double(p.chapter) * 100.0 / double(total)) : 0;
            co_await services->sync()->keep(outboxEntry(entry, total, chapterProgress));
        }
        // Logged only after every awaited write succeeded; any exception skips it and logs the
        // error instead.
        logLine(line);
    } catch (...) {
        logLine(QStringLiteral("⚠️ Erreur lors de la sauvegarde de la progression: ")
                + errorText(std::current_exception()));
    }
}

QCoro::Task<void> ProgressTracker::syncProgressWithServer(Json entry)
{
    SyncItem item;
    item.entry = std::move(entry);
    // The chapter and count are captured now and used by sendOne only if the tracker is gone by
    // send time.
    const ReadingPosition p = m_host.readingPosition();
    item.totalChapters = p.manga ? p.manga->chapterCount : 0;
    item.chapter = p.chapter;
    return enqueueSync(std::move(item));
}

QCoro::Task<void> ProgressTracker::forceSyncWithServer(Json entry)
{
    SyncItem item;
    item.entry = std::move(entry);
    item.forced = true;
    // Looked up now, while the screen is still there.
    item.token = m_services ? m_services->token() : QString();
    return enqueueSync(std::move(item));
}

QCoro::Task<void> ProgressTracker::enqueueSync(SyncItem item)
{
    // Only locals after the first wait: the tracker may be gone by then, the queue not.
    const std::shared_ptr<SyncQueue> queue = m_syncQueue;
    // Only one send loop runs per queue; a call that arrives during a send just leaves its item in
    // pending and returns at once.
    if (queue->inFlight) {
        // The latest position waits; a forced one is never replaced by an ordinary one.
        if (!(queue->pending && queue->pending->forced && !item.forced))
            queue->pending = std::move(item);
        co_return;
    }
    const QPointer<ProgressTracker> self(this);
    const std::shared_ptr<ProgressServices> services = m_services;
    queue->inFlight = true;
    // The program's one lane, shared with the outbox and the other readers' queues.
    const std::shared_ptr<ProgressLane> lane =
        services && services->sync() ? services->sync()->lane() : std::shared_ptr<ProgressLane>();
    std::optional<SyncItem> next = std::move(item);
    while (next) {
        // Each send waits for the shared lane and gives it back right after, so sends from all
        // readers and the outbox never overlap.
        if (lane)
            co_await lane->turn();
        co_await sendOne(self, services, std::move(*next));
        if (lane)
            lane->release();
        // Takes and clears the slot in one step; an item queued during the send just made is sent
        // on the next pass, and the loop ends once the slot is empty.
        next = std::exchange(queue->pending, std::nullopt);
    }
    queue->inFlight = false;
}

QCoro::Task<void> ProgressTracker::sendOne(QPointer<ProgressTracker> self, std::shared_ptr<ProgressServices> services,
                                           SyncItem item)
{
    const Json& entry = item.entry;
    // The forced path skips the minimal-change check and sends no chapter totals (0, 0).
    if (item.forced) {
        try {
            // Signed out at send time: nothing is sent and nothing goes to the outbox.
            if (!services || !services->isAuthenticated())
                co_return;
            const QString slug = optString(field(entry, "manga"), "slug").value_or(QString());
            const ProgressServices::SaveOutcome outcome = co_await services->saveReadingProgressOutcome(
                item.token, slug, optInt(entry, "currentChapter").value_or(0),
                optInt(entry, "currentPage").value_or(0), optInt(entry, "totalPages").value_or(0),
                optInt(entry, "readingProgress").value_or(0), 0, 0);
            const bool accepted = outcome == ProgressServices::SaveOutcome::Accepted;
            // The outbox is told of the outcome before the local state is touched, so an
            // unreachable forced send is still kept.
            co_await afterSend(services, outcome, outboxEntry(entry, 0, 0));
            if (accepted) {
                logLine(QStringLiteral("📖 Progression synchronisée de force avec le serveur (quitter l'écran)"));
                if (self)
                    self->_lastSyncedProgress = entry;
            } else {
                logLine(QStringLiteral("⚠️ Échec de la synchronisation forcée avec le serveur"));
            }
        } catch (...) {
            logLine(QStringLiteral("⚠️ Erreur lors de la synchronisation forcée avec le serveur: ")
                    + errorText(std::current_exception()));
        }
        co_return;
    }

    try {
        if (!services || !services->isAuthenticated())
            co_return;
        // Compares only the page field and the percentage; a different page is always sent.
        if (self && self->_lastSyncedProgress
            && field(*self->_lastSyncedProgress, "currentPage") == field(entry, "currentPage")) {
            const double before = optNumber(*self->_lastSyncedProgress, "readingProgress").value_or(0);
            const double now = optNumber(entry, "readingProgress").value_or(0);
            // A change smaller than kSyncMinimumChange on the same page is not sent and leaves
            // _lastSyncedProgress as it was.
            if (std::abs(now - before) < kSyncMinimumChange) {
                logLine(QStringLiteral("📖 Synchronisation avec le serveur ignorée (changements minimes)"));
                co_return;
            }
        }
        // The chapter open at this moment (the one of the queued entry once the reader is gone).
        qint64 total = item.totalChapters;
        qint64 chapter = item.chapter;
        // While the reader exists, its current position replaces the values captured when the item
        // was queued.
        if (self) {
            const ReadingPosition p = self->m_host.readingPosition();
            total = p.manga ? p.manga->chapterCount : 0;
            chapter = p.chapter;
        }
        qint64 chapterProgress = 0;
        if (total >= 1) {
            // Example: chapter 30 of 120 gives 25%.
            chapterProgress = roundHalfAway(double(chapter) * 100.0 / double(total));
            logLine(QStringLiteral("📊 Progression des chapitres: ") + QString::number(chapter) + QLatin1Char('/')
                    + QString::number(total) + QStringLiteral(" (") + QString::number(chapterProgress)
                    + QStringLiteral("%)"));
        }
        // Unlike the forced path, the slug is trimmed before sending.
        const QString slug = optString(field(entry, "manga"), "slug").value_or(QString()).trimmed();
        const ProgressServices::SaveOutcome outcome = co_await services->saveReadingProgressOutcome(
            services->token(), slug, optInt(entry, "currentChapter").value_or(0),
            optInt(entry, "currentPage").value_or(0), optInt(entry, "totalPages").value_or(0),
            optInt(entry, "readingProgress").value_or(0), total, chapterProgress);
        const bool accepted = outcome == ProgressServices::SaveOutcome::Accepted;
        co_await afterSend(services, outcome, outboxEntry(entry, total, chapterProgress));
        if (accepted) {
            logLine(QStringLiteral("📖 Progression synchronisée avec le serveur"));
            if (self) {
                // The stored copy gains the chapter totals only when a count was known.
                Json synced = entry;
                if (total > 0) {
                    synced["totalChapters"] = total;
                    synced["chapterProgress"] = chapterProgress;
                }
                self->_lastSyncedProgress = std::move(synced);
            }
        } else {
            logLine(QStringLiteral("⚠️ Échec de la synchronisation avec le serveur"));
        }
    } catch (...) {
        logLine(QStringLiteral("⚠️ Erreur lors de la synchronisation avec le serveur: ")
                + errorText(std::current_exception()));
    }
}

void ProgressTracker::startProgressTracking()
{
    _lastSaveTime = m_clock.now();
    // No initial save while the chapter is still loading; the periodic tick saves once it is
    // ready.
    if (!m_host.readingPosition().isLoading) {
        logLine(QStringLiteral("📖 Sauvegarde initiale de la progression au lancement du lecteur"));
        saveReadingProgress();
    }
    // Each call replaces the previous timer handle; the lambda captures this, so the timer must
    // stop before the tracker goes, which cancelProgressTimer does.
    _progressTimer = m_clock.start(kTimerPeriod, true, [this] { tick(); });
}

void ProgressTracker::tick()
{
    if (m_host.readingPosition().isLoading)
        return;
    // Strictly greater: a save needs more than kTimerSaveAfterSeconds whole seconds since the last
    // one.
    if (m_clock.wholeSecondsSince(_lastSaveTime) > kTimerSaveAfterSeconds) {
        logLine(QStringLiteral("📖 Sauvegarde périodique de la progression (intervalle de 5s)"));
        saveReadingProgress();
        // Time is reset after the save call, whichever path triggered the previous save.
        _lastSaveTime = m_clock.now();
    }
}

void ProgressTracker::scheduleScrollRestore(double percentage)
{
    // Not inside the coroutine: its locals must not be captured by the timer's call.
    m_restoreTimer = m_clock.start(kRestoreDelay, false, [this, percentage] {
        // The restore ends here, whether the list is there to jump or not.
        m_positionPending = false;
        // The pending flag is cleared first, so saves resume even when there is no list to move.
        if (!m_scroll || !m_scroll->hasClients())
            return;
        // Example: 25% with a scroll extent of 4000 jumps to offset 1000.
        m_scroll->jumpTo(percentage / 100.0 * m_scroll->maxScrollExtent());
        m_host.setInitialScrollApplied(true);
        logLine(QStringLiteral("📖 Positionnement initial du scroll appliqué"));
    });
}

void ProgressTracker::beginChapter()
{
    // A running loadReadingProgress sees the new generation and ends as stale without touching the
    // host.
    ++m_restoreGeneration;
    // Drops a scroll jump still waiting from the previous chapter.
    m_restoreTimer.reset();
    m_positionPending = true;
}

void ProgressTracker::cancelProgressTimer()
{
    if (_progressTimer)
        _progressTimer->cancel();
    _progressTimer.reset();
    m_restoreTimer.reset();
    // Clearing the pending flag together with the restore timer means no restore can still end it
    // later.
    m_positionPending = false;
    m_throttleTimer.reset();
    _isScrollThrottled = false;
}

void ProgressTracker::handleScrollWithThrottle()
{
    // Calls during the throttle period are lost; the next call after it recomputes from the
    // current offset.
    if (_isScrollThrottled)
        return; // dropped, not deferred
    _isScrollThrottled = true;
    // Not awaited: the presence update at its end runs on its own.
    handleScroll();
    m_throttleTimer = m_clock.start(kScrollThrottle, false, [this] { _isScrollThrottled = false; });
}

QCoro::Task<void> ProgressTracker::handleScroll()
{
    const ReadingPosition p = m_host.readingPosition();
    if (p.direction == reader::kVertical && !p.isLoading && m_scroll && m_scroll->hasClients()) {
        const double o = m_scroll->offset();
        const double m = m_scroll->maxScrollExtent();
        if (m > 0) {
            const double fraction = o / m * 100.0;
            // As if all pages had the same height (the spacers included).
            const int page = int(std::floor(fraction / 100.0 * p.pageCount));
            if (page != p.page && page >= 0 && page < p.pageCount)
                m_host.setCurrentPageFromProgress(page);
            const qint64 seconds = m_clock.wholeSecondsSince(_lastSaveTime);
            // Here it is at least kScrollSaveAfterSeconds (not strictly more, as in tick), and the
            // save takes the scroll fraction, clamped to 0..100.
            if (seconds >= kScrollSaveAfterSeconds) {
                saveReadingProgress(int(std::clamp<qint64>(roundHalfAway(fraction), 0, 100)));
                _lastSaveTime = m_clock.now();
                logLine(QStringLiteral("📖 Sauvegarde de progression déclenchée après ") + QString::number(seconds)
                        + QStringLiteral(" secondes"));
            }
        }
    }
    // Read again because setCurrentPageFromProgress may have changed the page; the presence update
    // runs for every direction.
    const ReadingPosition now = m_host.readingPosition();
    if (now.manga && m_services)
        co_await m_services->updatePresence(now.chapter, now.page + 1, now.manga->title, now.pageCount,
                                            now.manga->coverUrl);
}

QCoro::Task<ProgressTracker::Restored> ProgressTracker::loadReadingProgress()
{
    const QPointer<ProgressTracker> self(this);
    const ReadingPosition p = m_host.readingPosition();
    const std::shared_ptr<PreferenceStore> preferences = m_preferences;
    const std::shared_ptr<ProgressServices> services = m_services;
    // A newer restore, or the start of another chapter, makes this one stale: it then
    // ends without changing anything.
    const quint64 generation = ++m_restoreGeneration;
    m_restoreTimer.reset();
    m_positionPending = true;
    // Captures self by reference, which is safe since both live in this coroutine's frame.
    const auto stale = [&self, generation] { return !self || self->m_restoreGeneration != generation; };
    Restored restored;
    try {
        logLine(QStringLiteral("📖 Chargement de la progression de lecture pour ") + p.slug
                + QStringLiteral(" chapitre ") + QString::number(p.chapter));
        if (!preferences)
            throw Error(QStringLiteral("Préférences indisponibles"));

        // The service first.
        if (services && services->isAuthenticated()) {
            const QList<Json> items = co_await services->getReadingProgress(services->token());
            // Checked after each wait on the service, so a stale restore never writes the
            // preferences or moves the host.
            if (stale())
                co_return Restored{};
            const HistoryMatch match = HistoryMatch::workAndChapter(p.slug, p.chapter, HistorySlugKey::MangaSlug,
                                                                    HistoryChapterKey::Chapter);
            // The first item matching this work and chapter wins; the others are ignored.
            for (const Json& item : items) {
                if (!match.matches(item))
                    continue;
                // A non-integer value throws out of the whole restore to the outer catch, which
                // starts the chapter at page 0 if not stale.
                const qint64 page = requireInt(item, "currentPage");
                const qint64 percent = requireInt(item, "progress");
                logLine(QStringLiteral("📖 Progression serveur trouvée: page ") + QString::number(page + 1)
                        + QStringLiteral(", progression ") + QString::number(percent) + QStringLiteral("%"));
                Json manga = Json::object();
                manga["slug"] = ss(p.slug);
                manga["title"] = ss(p.manga ? p.manga->title : QString());
                manga["cover"] = ss(p.manga ? p.manga->coverUrl : QString());
                Json entry = Json::object();
                entry["manga"] = std::move(manga);
                // The rebuilt entry carries both key spellings for the work, chapter and
                // percentage.
                entry["mangaSlug"] = ss(p.slug);
                entry["currentChapter"] = p.chapter;
                entry["chapter"] = p.chapter;
                entry["currentPage"] = page;
                // The service's own page count is kept when present, else the reader's count.
                entry["totalPages"] = isPresent(item, "totalPages") ? item["totalPages"] : Json(p.totalPages);
                entry["readingProgress"] = percent;
                entry["progress"] = percent;
                entry["lastReadAt"] = ss(m_clock.now().toIso8601String());
                co_await preferences->setString(kCurrentKey, dumpJson(entry));
                // The history entry here uses kDefaultLimit, not the reader limit that saves use.
                co_await ReadingHistory::upsertEntry(*preferences, entry, HistoryMatch::work(p.slug),
                                                     ReadingHistory::kDefaultLimit);
                logLine(QStringLiteral("📖 Cache local mis à jour avec les données du serveur"));
                restored = {true, int(page), double(percent)};
                break;
            }
            if (stale())
                co_return Restored{};
        }

        // Then the last position on this device.
        if (!restored.found) {
            try {
                if (const std::optional<QString> text = preferences->getString(kCurrentKey)) {
                    const Json local = parseJson(*text);
                    // A local position counts only when both the nested slug and the chapter equal
                    // this chapter's, compared as Json values.
                    if (field(field(local, "manga"), "slug") == Json(ss(p.slug))
                        && field(local, "currentChapter") == Json(p.chapter)) {
                        const qint64 page = optInt(local, "currentPage").value_or(0);
                        const Json percent = isPresent(local, "readingProgress") ? local["readingProgress"] : Json(0);
                        logLine(QStringLiteral("📖 Progression locale trouvée: page ") + QString::number(page + 1)
                                + QStringLiteral(", progression ") + percentText(percent) + QStringLiteral("%"));
                        restored = {true, int(page), optNumber(local, "readingProgress").value_or(0)};
                    }
                }
            } catch (...) {
                restored = {};
                logLine(QStringLiteral("⚠️ Erreur lors du décodage de la progression locale: ")
                        + errorText(std::current_exception()));
            }
        }

        // Then the reading history.
        if (!restored.found) {
            try {
                if (const std::optional<Json> list = ReadingHistory::read(*preferences)) {
                    const std::optional<Json> entry =
                        ReadingHistory::find(*list, HistoryMatch::workAndChapter(p.slug, p.chapter));
                    if (entry) {
                        const qint64 page = optInt(*entry, "currentPage").value_or(0);
                        // Prefers "readingProgress", then "progress", else 0 for both the log and
                        // the value.
                        const char* key = isPresent(*entry, "readingProgress") ? "readingProgress"
                                          : isPresent(*entry, "progress")      ? "progress"
                                                                               : nullptr;
                        const Json percent = key ? (*entry)[key] : Json(0);
                        const double value = key ? optNumber(*entry, key).value_or(0) : 0;
                        logLine(QStringLiteral("📖 Progression trouvée dans l'historique local: page ")
                                + QString::number(page + 1) + QStringLiteral(", progression ") + percentText(percent)
                                + QStringLiteral("%"));
                        restored = {true, int(page), value};
                    }
                }
            } catch (...) {
                restored = {};
                logLine(QStringLiteral("⚠️ Erreur lors du décodage de l'historique local: ")
                        + errorText(std::current_exception()));
            }
        }

        if (restored.found) {
            m_host.setCurrentPageFromProgress(restored.page);
            const ReadingPosition now = m_host.readingPosition();
            // In the vertical reader the restore stays pending until the delayed jump; otherwise
            // it ends now.
            if (now.direction == reader::kVertical && !m_host.initialScrollApplied())
                scheduleScrollRestore(restored.percentage); // the restore ends with the jump
            else
                m_positionPending = false;
            logLine(QStringLiteral("📖 Progression appliquée: page ") + QString::number(now.page + 1));
        } else {
            // Nothing found anywhere: the restore ends and the reader starts at page 0.
            m_positionPending = false;
            m_host.setCurrentPageFromProgress(0);
            logLine(QStringLiteral("📖 Aucune progression trouvée, début à la page 1"));
        }
    } catch (...) {
        restored = {};
        logLine(QStringLiteral("⚠️ Erreur lors du chargement de la progression: ")
                + errorText(std::current_exception()));
        // A stale restore leaves the pending flag and page to the newer one.
        if (!stale()) {
            m_positionPending = false;
            m_host.setCurrentPageFromProgress(0);
        }
    }
    // On any failure the result is the default Restored, that is, nothing found.
    co_return Restored(restored);
}

} // namespace kestrova
