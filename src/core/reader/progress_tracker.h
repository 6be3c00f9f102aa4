#pragma once
// Reading-progress tracking of the reader: the page and percentage read, the save on
// the device (every 5 seconds, after 15 seconds of scrolling, at every move), the sync
// with the service when the position changed enough, the forced sync on leaving, and
// the restore of the saved position when a chapter opens (service, then
// "currentReadingProgress", then the reading history). Time comes from a TimerClock;
// the preference store and the services are given, so all of it runs headless.
#include "models/manga.h"
#include "platform/json.h"
#include "platform/preferences.h"
#include "platform/timer_clock.h"
#include "services/progress_outbox.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <chrono>
#include <memory>
#include <optional>

namespace kestrova {

class ApiService;
class AuthService;
class ProgressSync;
class ScrollController;

// What tracking reads of the reader, at the moment of a call.
struct ReadingPosition {
    QString slug;
    int chapter = 1;
    int page = 0;       // 0-based
    int totalPages = 0;
    int pageCount = 0;  // pages of the loaded list
    QString direction = QStringLiteral("vertical");
    bool isLoading = false;
    std::optional<Manga> manga;
};

// The reader, as tracking sees it.
class ProgressHost {
public:
    virtual ~ProgressHost() = default;
    virtual ReadingPosition readingPosition() const = 0;
    // Sets the page index (one state change).
    virtual void setCurrentPageFromProgress(int page) = 0;
    virtual bool initialScrollApplied() const = 0;
    virtual void setInitialScrollApplied(bool applied) = 0;
    // False once the screen is closed: a save made then starts no sync.
    virtual bool isScreenOpen() const = 0;
};

// The service side: sign-in state, the progress endpoints and the presence status.
class ProgressServices {
public:
    virtual ~ProgressServices() = default;
    virtual bool isAuthenticated() const = 0;
    virtual QString token() const = 0;
    virtual QCoro::Task<QList<Json>> getReadingProgress(QString token) = 0;
    virtual QCoro::Task<bool> saveReadingProgress(QString token, QString slug, qint64 chapter, qint64 currentPage,
                                                  qint64 totalPages, qint64 progress, qint64 totalChapters,
                                                  qint64 chapterProgress) = 0;
    virtual QCoro::Task<void> updatePresence(qint64 chapter, qint64 page, QString title, qint64 totalPages,
                                             QString coverUrl) = 0;

    // What became of a save: taken, refused by the service (kept on the device only), or
    // not answered (kept for a later send as well).
    enum class SaveOutcome { Accepted, Refused, Unreachable };
    // saveReadingProgress, telling a refusal from an outage. By default a save not
    // accepted counts as refused.
    virtual QCoro::Task<SaveOutcome> saveReadingProgressOutcome(QString token, QString slug, qint64 chapter,
                                                                qint64 currentPage, qint64 totalPages,
                                                                qint64 progress, qint64 totalChapters,
                                                                qint64 chapterProgress)
    {
        const bool accepted = co_await saveReadingProgress(std::move(token), std::move(slug), chapter, currentPage,
                                                           totalPages, progress, totalChapters, chapterProgress);
        co_return accepted ? SaveOutcome::Accepted : SaveOutcome::Refused;
    }
    // The offline session: signed in with a kept token the service was not asked about.
    virtual bool isOfflineSession() const { return false; }
    // The one lane every position send takes and the outbox of positions not taken;
    // none: saves go one at a time within this tracker's queue only and nothing is kept.
    virtual ProgressSync* sync() const { return nullptr; }
};

// The real services: ApiService, AuthService (none: signed out), DiscordService and the
// program's ProgressSync (none: no outbox).
std::shared_ptr<ProgressServices> makeProgressServices(ApiService* api, AuthService* auth,
                                                       ProgressSync* sync = nullptr);

class ProgressTracker : public QObject {
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds kTimerPeriod{5000};
    static constexpr std::chrono::milliseconds kScrollThrottle{300};
    static constexpr std::chrono::milliseconds kRestoreDelay{500};
    static constexpr qint64 kTimerSaveAfterSeconds = 2;   // more than this
    static constexpr qint64 kScrollSaveAfterSeconds = 15; // at least this
    static constexpr double kSyncMinimumChange = 5;
    static inline const QString kCurrentKey = QStringLiteral("currentReadingProgress");

    ProgressTracker(ProgressHost& host, std::shared_ptr<ProgressServices> services,
                    std::shared_ptr<PreferenceStore> preferences, TimerClock& clock, ScrollController* scroll,
                    QObject* parent = nullptr);
    ~ProgressTracker() override;

    // Fields.
    const DateTime& lastSaveTime() const { return _lastSaveTime; }
    const std::optional<Json>& lastProgressData() const { return _lastProgressData; }
    const std::optional<Json>& lastSyncedProgress() const { return _lastSyncedProgress; }
    bool isScrollThrottled() const { return _isScrollThrottled; }
    bool hasProgressTimer() const { return _progressTimer && _progressTimer->isActive(); }

    // What the restore found.
    struct Restored {
        bool found = false;
        int page = 0;
        double percentage = 0;
    };
    QCoro::Task<Restored> loadReadingProgress();
    // A chapter starts loading: a restore still running for the previous one changes
    // nothing when it ends, its delayed scroll jump is cancelled, and no position is
    // saved until this chapter's restore has ended (in the vertical mode, until its
    // delayed scroll jump has run), so a save can never store the page the reader
    // starts at in place of the place restored.
    void beginChapter();
    bool isPositionPending() const { return m_positionPending; }
    void startProgressTracking();
    // Builds the entry at once (before any wait), then saves it. Never throws.
    QCoro::Task<void> saveReadingProgress(std::optional<int> percentage = std::nullopt);
    // Both go through one queue: one save to the service at a time, the latest entry
    // waiting for it (an ordinary one replaced by a newer one or by a forced one), so an
    // older page never lands after a newer one. The queue outlives the tracker: an entry
    // waiting when the reader is closed is still sent.
    QCoro::Task<void> syncProgressWithServer(Json entry);
    QCoro::Task<void> forceSyncWithServer(Json entry);
    void handleScrollWithThrottle();
    QCoro::Task<void> handleScroll();
    int calculateScrollProgress() const;
    void cancelProgressTimer();

    // The percentage of the position: the scroll fraction (vertical) or the page of the
    // page count (paged; 0 without pages).
    int currentPercentage(const ReadingPosition& position) const;
    // The progress entry, keys in order: "manga" {"slug","title","cover"},
    // "currentChapter", "currentPage", "totalPages", "readingProgress", "lastReadAt".
    Json buildEntry(const ReadingPosition& position, int percentage) const;

private:
    struct SyncItem {
        Json entry;
        bool forced = false;
        QString token;           // forced: looked up when it is started
        qint64 totalChapters = 0; // the chapter totals when it was queued, for a queue
        qint64 chapter = 0;       // that outlives the reader
    };
    struct SyncQueue {
        bool inFlight = false;
        std::optional<SyncItem> pending;
    };

    void tick();
    void scheduleScrollRestore(double percentage);
    QCoro::Task<void> enqueueSync(SyncItem item);
    static QCoro::Task<void> sendOne(QPointer<ProgressTracker> self, std::shared_ptr<ProgressServices> services,
                                     SyncItem item);
    // After a send: an accepted position replaces any older one waiting for its chapter;
    // one not answered waits in the outbox.
    static QCoro::Task<void> afterSend(std::shared_ptr<ProgressServices> services, ProgressServices::SaveOutcome outcome,
                                       OutboxEntry position);

    ProgressHost& m_host;
    std::shared_ptr<ProgressServices> m_services;
    std::shared_ptr<PreferenceStore> m_preferences;
    TimerClock& m_clock;
    QPointer<ScrollController> m_scroll;

    DateTime _lastSaveTime;
    std::optional<Json> _lastProgressData;
    std::optional<Json> _lastSyncedProgress;
    std::shared_ptr<SyncQueue> m_syncQueue = std::make_shared<SyncQueue>();
    // The restore under way (a newer chapter's restore or beginChapter makes it stale).
    quint64 m_restoreGeneration = 0;
    bool m_positionPending = false;
    bool _isScrollThrottled = false;
    std::unique_ptr<ClockTimer> _progressTimer;
    std::unique_ptr<ClockTimer> m_throttleTimer;
    std::unique_ptr<ClockTimer> m_restoreTimer;
};

} // namespace kestrova
