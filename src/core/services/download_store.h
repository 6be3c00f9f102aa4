#pragma once
// The saved download queue: its entries as one JSON list under one key of a preference
// store of its own ("downloads.json" beside the preference file). That store replaces its
// file atomically and sets a damaged file aside; a damaged value under the key is set
// aside the same way (kept under a second key, one log line) and the queue starts empty.
#include "download_state_machine.h"
#include "platform/json.h"
#include "platform/preferences.h"

#include <QList>
#include <QString>
#include <memory>

namespace kestrova {

struct DownloadEntry {
    // What the chapter is.
    QString slug;
    int chapter = 0;
    QString workTitle;         // the work's title (ComicInfo Series)
    QString chapterTitle;      // the chapter's own title, when known
    QString chapterUrlPattern; // the work's pattern; the chapter address comes from it
    bool rightToLeft = false;  // a manga read from right to left

    // Where it stands.
    DownloadState state = DownloadState::Waiting;
    QString reason;            // Failed: why, in French
    int pagesDone = 0;         // Running: pages written to the archive
    int pagesTotal = 0;        // Running: pages found on the chapter page (0 until known)
    qint64 bytesReceived = 0;  // Running: image bytes received
    qint64 archiveBytes = 0;   // Done: size of the archive

    QString key() const { return keyOf(slug, chapter); }
    static QString keyOf(const QString& slug, int chapter) { return slug + QLatin1Char('#') + QString::number(chapter); }

    // The saved form keeps what a restart needs (no running counters).
    Json toJson() const;
    // Throws TypeError / FormatError on an entry that cannot be used.
    static DownloadEntry fromJson(const Json& json);

    bool operator==(const DownloadEntry&) const = default;
};

class DownloadStore {
public:
    static constexpr const char* kQueueKey = "downloadQueue";
    static constexpr const char* kDamagedKey = "downloadQueueDamaged";

    explicit DownloadStore(std::shared_ptr<PreferenceStore> store);

    // "<folder of the preference file>/downloads.json".
    static QString defaultFilePath();

    // The saved entries in queue order. A value that cannot be read is set aside under
    // kDamagedKey with one log line, and the result is empty. Never throws.
    QList<DownloadEntry> load();
    // Saves the entries (in memory at once, on disk when the store has written them).
    // A failed write is logged, not thrown: the queue keeps working from memory.
    QCoro::Task<void> save(QList<DownloadEntry> entries);

    PreferenceStore& store() { return *m_store; }

private:
    std::shared_ptr<PreferenceStore> m_store;
};

} // namespace kestrova
