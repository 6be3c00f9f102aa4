#pragma once
// DownloadQueue: the one queue of chapter downloads, kept for reading offline.
//
// A download takes the reader's own road to a chapter: the chapter address from the
// work's pattern, the chapter page fetched with a plain HTTP client of the program (TLS
// checks, body cap, time limits), the page images found by the site's extraction
// strategy. It ends in a CBZ archive (platform/chapter_archive.h) under the downloads
// folder instead of the screen. A chapter counts as downloaded only once its archive is
// whole and in place.
//
// The queue is saved (download_store.h) on every change of state and taken up again at
// the next start: a chapter that was running goes back to waiting and its temporary
// archive is deleted; a finished chapter whose archive disappeared or is damaged goes
// back to not downloaded, with one log line.
//
// At most `maxConcurrentChapters` chapters run at once, and at most `maxRequestsPerSite`
// requests go to one site at once, all chapters together. A request that fails with a
// time-out, a cut connection, 408, 429 or 5xx is tried again after a back-off (429 and
// 503 after their Retry-After); after the last try the chapter fails with a French reason.
//
// Notifying service: `changed()` after every change, `entryChanged(slug, chapter)` for
// the entry concerned (also when it leaves the queue). UI thread only.
#include "download_retry.h"
#include "download_store.h"
#include "platform/build_config.h"
#include "platform/http.h"

#include <QCoroTask>
#include <QHash>
#include <QList>
#include <QObject>
#include <QString>
#include <QThreadPool>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>

namespace kestrova {

class Manga;

// What the queue needs to know of a chapter to download it.
struct DownloadRequest {
    QString slug;
    int chapter = 0;
    QString workTitle;
    QString chapterTitle;      // empty when the chapter has no title of its own
    QString chapterUrlPattern; // the work's pattern ("{chapter}" replaced by the number)
    bool rightToLeft = false;  // a manga read from right to left (ComicInfo "Manga")

    // From a catalogue record; manga-type works are read from right to left.
    static DownloadRequest fromManga(const Manga& manga, int chapter);
};

class DownloadQueue : public QObject {
    Q_OBJECT
    Q_PROPERTY(int maxConcurrentChapters READ maxConcurrentChapters WRITE setMaxConcurrentChapters NOTIFY changed)
    Q_PROPERTY(int maxRequestsPerSite READ maxRequestsPerSite WRITE setMaxRequestsPerSite NOTIFY changed)
    Q_PROPERTY(QString folder READ folder NOTIFY changed)
    Q_PROPERTY(qint64 bytesUsed READ bytesUsed NOTIFY changed)
public:
    struct Options {
        QString folder;                                   // empty: defaultFolder(); a saved choice wins
        int maxConcurrentChapters = 2;                    // when no setting is saved
        int maxRequestsPerSite = 4;                       // when no setting is saved
        DownloadRetryPolicy retry;
        std::chrono::milliseconds pageTimeLimit{15000};   // the chapter page, as the reader
        std::chrono::milliseconds imageTimeLimit{30000};  // each image request
        qint64 maxImageBytes = 64LL * 1024 * 1024;
        qint64 minFreeBytes = 256LL * 1024 * 1024;        // below this, downloads are refused
        int reorderWindow = 16;                           // pages fetched ahead of the next to write
    };

    using ClientFactory = std::function<std::shared_ptr<HttpClient>()>;
    using FreeSpaceProbe = std::function<qint64(const QString& folder)>;

    // Setting keys, kept in the queue's store.
    static constexpr const char* kMaxChaptersKey = "downloadMaxChapters";
    static constexpr const char* kMaxRequestsKey = "downloadMaxRequestsPerSite";
    static constexpr const char* kFolderKey = "downloadFolder";

    // `store` holds the saved queue (DownloadStore::defaultFilePath() in the program).
    // `clients` makes one plain client per chapter run (QtHttpClient with the build's
    // options in the program). Loads the saved queue and puts it in order (restart rules,
    // leftover temporary archives, lost archives) without starting anything: start() does.
    DownloadQueue(std::shared_ptr<PreferenceStore> store, ClientFactory clients, BuildConfig config,
                  Options options, QObject* parent = nullptr);
    ~DownloadQueue() override;

    // "<app data folder>/downloads".
    static QString defaultFolder();
    // The free bytes of the disk holding `folder` (its nearest existing parent).
    static qint64 systemFreeSpace(const QString& folder);
    // Replaces the free-space probe (tests of a full disk).
    void setFreeSpaceProbe(FreeSpaceProbe probe) { m_freeSpace = std::move(probe); }

    // Lets the waiting entries run (and keeps taking new ones as slots free up).
    void start();
    bool isStarted() const { return m_started; }

    enum class EnqueueResult { Queued, AlreadyQueued, AlreadyDownloaded, NoSpace, Invalid };
    // Adds a chapter at the end of the queue. Refused when already there, when the
    // request lacks a slug or a chapter, or when the disk is nearly full
    // (lastRefusal() then holds the French message).
    EnqueueResult enqueue(const DownloadRequest& request);
    QString lastRefusal() const { return m_lastRefusal; }

    // Per chapter; each gives false when the action does not apply in the entry's state.
    Q_INVOKABLE bool pause(const QString& slug, int chapter);  // waiting or running -> paused
    Q_INVOKABLE bool resume(const QString& slug, int chapter); // paused -> waiting
    Q_INVOKABLE bool retry(const QString& slug, int chapter);  // failed -> waiting
    Q_INVOKABLE bool cancel(const QString& slug, int chapter); // unfinished -> out of the queue
    Q_INVOKABLE bool remove(const QString& slug, int chapter); // any -> out, archive deleted
    // For every entry the action applies to; give how many changed.
    Q_INVOKABLE int pauseAll();
    Q_INVOKABLE int resumeAll();
    Q_INVOKABLE int retryAll();
    Q_INVOKABLE int cancelAll();
    Q_INVOKABLE int removeAll();

    QList<DownloadEntry> entries() const { return m_entries; }
    std::optional<DownloadEntry> entry(const QString& slug, int chapter) const;
    // Finished chapters of a work.
    Q_INVOKABLE int downloadedCount(const QString& slug) const;
    Q_INVOKABLE bool isDownloaded(const QString& slug, int chapter) const;

    // Where the chapter's archive is kept (whether or not it exists).
    QString archivePath(const QString& slug, int chapter) const;
    // The archive of a finished chapter, checked on disk: when it disappeared or is
    // damaged, the chapter goes back to not downloaded (one log line) and the result is
    // empty. Empty too for a chapter that is not finished.
    QString downloadedArchive(const QString& slug, int chapter);
    // A reader found the archive damaged: the chapter goes back to not downloaded.
    void reportDamagedArchive(const QString& slug, int chapter, const QString& problem);

    // The downloads folder: the saved setting, else Options::folder, else defaultFolder().
    QString folder() const { return m_folder; }
    // Moves every finished archive to `folder` and downloads there from now on (saved).
    // Running chapters are paused meanwhile and start over after. Gives an empty text on
    // success, else a French reason; on a failure the archives already moved go back and
    // the folder stays as it was.
    Q_INVOKABLE QString setFolder(const QString& folder);
    qint64 bytesUsed() const;       // sizes of the finished archives
    qint64 freeBytes() const;       // free space where the folder is
    int runningCount() const { return int(m_jobs.size()); }

    int maxConcurrentChapters() const { return m_maxChapters; }
    void setMaxConcurrentChapters(int count); // 1..8, saved
    int maxRequestsPerSite() const { return m_maxRequests; }
    void setMaxRequestsPerSite(int count);    // 1..16, saved

    // Requests under way per site (host:port), for tests and diagnostics.
    int requestsInFlight(const QString& site) const;
    int peakRequestsInFlight(const QString& site) const;

signals:
    void changed();
    void entryChanged(const QString& slug, int chapter);

private:
    struct Job;
    class SiteGate;

    bool act(const QString& key, DownloadEvent event, const QString& reason = QString());
    int actOnAll(DownloadEvent event);
    void applyTransition(qsizetype index, const DownloadTransition& transition, const QString& reason);
    qsizetype indexOf(const QString& key) const;
    void notify(const QString& key, const QString& slug, int chapter);
    void persist();
    void pump();
    void stopJob(const QString& key);
    void tidyOnLoad();
    // `listEntries` false: only what the file system tells (present, size as written), for
    // the start, where every finished chapter is checked; opening a chapter reads its list.
    bool checkArchive(qsizetype index, bool listEntries = true);
    bool archiveLost(qsizetype index, const QString& problem, const QString& path);
    SiteGate* gateFor(const QUrl& url);
    QCoro::Task<bool> acquire(SiteGate* gate, std::shared_ptr<Job> job);
    void startJob(qsizetype index);
    void saveSetting(const char* key, int value);

    QCoro::Task<void> runJob(std::shared_ptr<Job> job);
    QCoro::Task<void> pageWorker(std::shared_ptr<Job> job);
    QCoro::Task<std::optional<HttpResponse>> fetch(std::shared_ptr<Job> job, QUrl url,
                                                   std::chrono::milliseconds limit, qint64 maxBytes,
                                                   bool textBody, QString what, FetchFailure* lastFailure);
    QCoro::Task<void> checkPage(std::shared_ptr<Job> job, int index, QByteArray bytes);
    void writeReadyPages(const std::shared_ptr<Job>& job);
    void updateRunning(const std::shared_ptr<Job>& job);
    void finishJob(const std::shared_ptr<Job>& job, std::optional<QString> failure);

    DownloadStore m_store;
    ClientFactory m_clients;
    BuildConfig m_config;
    Options m_options;
    QString m_folder;
    FreeSpaceProbe m_freeSpace;
    int m_maxChapters = 2;
    int m_maxRequests = 4;
    bool m_started = false;
    QString m_lastRefusal;

    QList<DownloadEntry> m_entries;
    QHash<QString, std::shared_ptr<Job>> m_jobs;
    std::map<QString, std::unique_ptr<SiteGate>> m_gates; // by site (host:port)
    bool m_pumping = false;
    bool m_pumpAgain = false;
    std::shared_ptr<bool> m_alive;
    QThreadPool m_decodePool; // last: stopped (and waited for) first
};

} // namespace kestrova
