#pragma once
// Reading positions that did not reach the service, kept until it accepts them.
//
// One entry per (account, work, chapter), holding the latest position only. Entries are
// kept in the order of their last change and sent oldest first, one at a time; an entry
// is removed only once the service accepted it. Before sending, the entry is compared
// with the service's own position for that work and chapter, and the older of the two is
// dropped: by the service's update time where the entry knows which service time it was
// read against, otherwise by the page (then the percentage). Device clocks are never
// compared with the service's, so a skewed clock cannot make a stale position win, and a
// re-send after a crash (accepted, not yet removed) finds the service already holding it.
//
// The entries live as one JSON list under one key of a preference store of their own
// ("progress-outbox.json" beside the preference file): atomic replace, a damaged file set
// aside by that store, a damaged value set aside under a second key with one log line.
#include "platform/json.h"
#include "platform/preferences.h"

#include <QCoroTask>
#include <QList>
#include <QObject>
#include <QString>
#include <memory>
#include <optional>

namespace kestrova {

class ApiService;

struct OutboxEntry {
    QString account;          // the e-mail of the account that read, as the service gave it
    QString slug;
    qint64 chapter = 0;
    qint64 page = 0;          // page index, from 0
    qint64 totalPages = 0;
    qint64 progress = 0;      // percentage of the chapter
    qint64 totalChapters = 0; // 0 when unknown
    qint64 chapterProgress = 0;
    // The service's update time of its own position for this work and chapter when this
    // position was read (its text, as the service gave it); none when unknown.
    std::optional<QString> serviceTimeSeen;

    // Same account (case-insensitive e-mail), work and chapter.
    bool sameKey(const OutboxEntry& other) const;
    bool samePosition(const OutboxEntry& other) const
    {
        return page == other.page && progress == other.progress && totalPages == other.totalPages;
    }

    Json toJson() const;
    // Throws TypeError on an entry that cannot be used.
    static OutboxEntry fromJson(const Json& json);

    bool operator==(const OutboxEntry&) const = default;
};

// The service's position for one work and chapter.
struct ServicePosition {
    qint64 page = 0;
    qint64 progress = 0;
    std::optional<QString> updatedAt; // the service's own time, as it gave it
};

// What the outbox needs of the service.
class ProgressRemote {
public:
    virtual ~ProgressRemote() = default;
    // The service's own position items (never a local stand-in); none when the service
    // gave no usable answer.
    virtual QCoro::Task<std::optional<QList<Json>>> fetchPositions(QString token) = 0;
    // True once the service accepted the position.
    virtual QCoro::Task<bool> save(QString token, OutboxEntry entry) = 0;
};

// ProgressRemote over ApiService: the positions are read with the same request as
// ApiService::getReadingProgress (without its fall-back to the local history, which
// would pass device times off as the service's), and saved with saveReadingProgress.
class ApiProgressRemote : public ProgressRemote {
public:
    explicit ApiProgressRemote(ApiService& api) : m_api(api) {}
    QCoro::Task<std::optional<QList<Json>>> fetchPositions(QString token) override;
    QCoro::Task<bool> save(QString token, OutboxEntry entry) override;

private:
    ApiService& m_api;
};

class ProgressOutbox : public QObject {
    Q_OBJECT
    Q_PROPERTY(int count READ count NOTIFY changed)

public:
    static constexpr const char* kOutboxKey = "progressOutbox";
    static constexpr const char* kDamagedKey = "progressOutboxDamaged";

    // Loads the saved entries (a damaged value is set aside; never throws).
    explicit ProgressOutbox(std::shared_ptr<PreferenceStore> store, QObject* parent = nullptr);

    // "<folder of the preference file>/progress-outbox.json".
    static QString defaultFilePath();

    QList<OutboxEntry> entries() const { return m_entries; }
    int count() const { return int(m_entries.size()); }
    int countFor(const QString& account) const;

    // The service's position for a work and chapter among its items ("mangaSlug" and
    // "chapter"); none when it holds none.
    static std::optional<ServicePosition> findPosition(const QList<Json>& items, const QString& slug,
                                                       qint64 chapter);

    enum class Decision { Send, DropOlder };
    // Whether `entry` is newer than what the service holds (see the file comment).
    static Decision decide(const OutboxEntry& entry, const std::optional<ServicePosition>& service);

    // Keeps a position the service did not take: replaces the entry of the same account,
    // work and chapter (keeping the service time it was read against when the new one
    // knows none) and moves it to the back; otherwise appends it. An entry without
    // account, work or chapter is ignored.
    QCoro::Task<void> record(OutboxEntry entry);
    // Removes the entry of the same account, work and chapter (the service now holds a
    // newer position for it). Nothing when there is none.
    QCoro::Task<void> forget(OutboxEntry key);

    enum class Step {
        Empty,   // nothing of this account waits
        Sent,    // the oldest entry was accepted and removed
        Dropped, // the service held a newer position: the entry was removed unsent
        Stopped, // the service did not answer or did not accept: everything kept
    };
    // Handles the oldest entry of `account` (one request to read the service's position,
    // then at most one save). For a caller that runs its own one-at-a-time queue.
    QCoro::Task<Step> sendNext(ProgressRemote& remote, QString token, QString account);

    struct FlushResult {
        int sent = 0;
        int dropped = 0;
        bool stopped = false; // ended on a failure, entries left
    };
    // sendNext until nothing of `account` waits or a step stops. A flush already running
    // makes this one return at once with nothing done.
    QCoro::Task<FlushResult> flush(ProgressRemote& remote, QString token, QString account);

signals:
    void changed();

private:
    void load();
    QCoro::Task<void> save();
    int indexOf(const OutboxEntry& key) const;

    std::shared_ptr<PreferenceStore> m_store;
    QList<OutboxEntry> m_entries;
    bool m_flushing = false;
};

} // namespace kestrova
