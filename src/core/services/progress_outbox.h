#pragma once
// Reading positions that did not reach the service, kept until it accepts them.
//
// One entry per (account, work, chapter), holding the latest position only. Entries are
// kept in the order of their last change and sent oldest first, one at a time; an entry
// is removed only once the service accepted it; one the service refuses as such (a 4xx
// other than 401, 403, 408 and 429) is dropped with one log line, so it cannot hold back
// the others. Before sending, the entry is compared with the service's own position for
// that work and chapter, and the older of the two is dropped: by the service's update
// time where the entry knows which service time it was read after (the latest one this
// device saw for the chapter: the reader's restore, an accepted save, an outbox reading),
// otherwise by the page (then the percentage). A newer service time showing a position
// this device itself sent without getting the answer (a lost reply) is this device's own
// change, not a newer place from elsewhere. Device clocks are never compared with the
// service's, so a skewed clock cannot make a stale position win, and a re-send after a
// crash (accepted, not yet removed) finds the service already holding it.
//
// The entries live as one JSON list under one key of a preference store of their own
// ("progress-outbox.json" beside the preference file): atomic replace, a damaged file set
// aside by that store, a damaged value set aside under a second key with one log line.
// The service times seen live under a third key of the same store.
#include "platform/json.h"
#include "platform/preferences.h"

#include <QCoroTask>
#include <QList>
#include <QObject>
#include <QString>
#include <functional>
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

    // A position of this chapter this device sent after `serviceTimeSeen` without an
    // answer (a time-out, a lost connection, a 5xx): the service may have taken it. When
    // the service then shows a newer time with exactly that position, the change is this
    // device's own, not another device's. `sentAt` is the device's time of the send (for
    // the log and the order of the sends only; never compared with the service's times).
    struct Unconfirmed {
        qint64 page = 0;
        qint64 progress = 0;
        qint64 totalPages = 0;
        QString sentAt;
        bool operator==(const Unconfirmed&) const = default;
    };
    static constexpr int kUnconfirmedKept = 8;
    QList<Unconfirmed> unconfirmed; // oldest first
    // Notes a send that got no answer (by default of this entry's own position).
    void noteUnconfirmedSend(const QString& sentAt);
    void noteUnconfirmedSend(Unconfirmed sent);
    bool sentWithoutAnswer(qint64 servicePage, qint64 serviceProgress) const;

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

// The service's answer to a reading of its positions.
struct PositionsAnswer {
    // Its own position items (never a local stand-in); none when it gave no usable answer.
    std::optional<QList<Json>> items;
    bool tokenRefused = false; // it answered 401 or 403
};

// The service's answer to one position sent.
struct SendAnswer {
    enum class Kind {
        Accepted,
        Refused,      // a 4xx other than 401, 403, 408 and 429: it will never take this one
        TokenRefused, // 401 or 403: the token, not the position
        Unreachable,  // no answer, a time-out, 408, 429, 5xx: it may take it later
    };
    Kind kind = Kind::Unreachable;
    int status = 0;                     // 0: no answer
    std::optional<QString> serviceTime; // accepted: the service's update time, when given

    static Kind kindOf(bool accepted, int status);
};

// What the outbox needs of the service.
class ProgressRemote {
public:
    virtual ~ProgressRemote() = default;
    virtual QCoro::Task<PositionsAnswer> fetchPositions(QString token) = 0;
    virtual QCoro::Task<SendAnswer> save(QString token, OutboxEntry entry) = 0;
    // Calls `observer` with every position item the service itself gives, through this
    // remote or any other use of the same client (none: the remote cannot tell).
    virtual void watchPositions(std::function<void(const QString& token, const QList<Json>& items)> observer)
    {
        (void)observer;
    }
};

// ProgressRemote over ApiService: the positions are read with the same request as
// ApiService::getReadingProgress (without its fall-back to the local history, which
// would pass device times off as the service's), and saved with saveReadingProgressReply.
class ApiProgressRemote : public ProgressRemote {
public:
    explicit ApiProgressRemote(ApiService& api) : m_api(api) {}
    ~ApiProgressRemote() override;
    QCoro::Task<PositionsAnswer> fetchPositions(QString token) override;
    QCoro::Task<SendAnswer> save(QString token, OutboxEntry entry) override;
    void watchPositions(std::function<void(const QString& token, const QList<Json>& items)> observer) override;

private:
    ApiService& m_api;
    bool m_watching = false;
};

class ProgressOutbox : public QObject {
    Q_OBJECT
    Q_PROPERTY(int count READ count NOTIFY changed)

public:
    static constexpr const char* kOutboxKey = "progressOutbox";
    static constexpr const char* kDamagedKey = "progressOutboxDamaged";
    // The service times seen, per account, work and chapter (the latest kServiceTimesKept).
    static constexpr const char* kServiceTimesKey = "progressServiceTimes";
    static constexpr int kServiceTimesKept = 500;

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

    // Notes the update times the service gave for its positions, as `account` saw them:
    // a position read afterwards on this device is newer than each of them. A time earlier
    // than one already noted for the same chapter is ignored (answers may cross).
    void noteServiceTimes(const QString& account, const QList<Json>& items);
    // The latest service time noted for a chapter of `account`; none when none was seen.
    std::optional<QString> serviceTimeFor(const QString& account, const QString& slug, qint64 chapter) const;

    enum class Decision { Send, DropOlder };
    // Whether `entry` is newer than what the service holds (see the file comment).
    static Decision decide(const OutboxEntry& entry, const std::optional<ServicePosition>& service);

    // Keeps a position the service did not take: replaces the entry of the same account,
    // work and chapter and moves it to the back; otherwise appends it. The entry is
    // compared later against the latest service time known for its chapter: its own, the
    // one of the entry it replaces, or the one noted (noteServiceTimes). An entry without
    // account, work or chapter is ignored.
    QCoro::Task<void> record(OutboxEntry entry);
    // Removes the entry of the same account, work and chapter (the service now holds a
    // newer position for it). Nothing when there is none.
    QCoro::Task<void> forget(OutboxEntry key);

    enum class Step {
        Empty,        // nothing of this account waits
        Sent,         // the oldest entry was accepted and removed
        Dropped,      // the service held a newer position: the entry was removed unsent
        Refused,      // the service refused the entry itself (a 4xx): removed, one log line
        Stopped,      // the service did not answer or could not take it now: everything kept
        TokenRefused, // the service refused the token (401/403): everything kept
    };
    // Handles the oldest entry of `account` (one request to read the service's position,
    // then at most one save). For a caller that runs its own one-at-a-time queue.
    QCoro::Task<Step> sendNext(ProgressRemote& remote, QString token, QString account);

    struct FlushResult {
        int sent = 0;
        int dropped = 0;
        int refused = 0;
        bool stopped = false;      // ended on a failure, entries left
        bool tokenRefused = false; // that failure was the token's refusal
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
    void loadServiceTimes();
    QCoro::Task<void> saveServiceTimes();
    // Removes `sent` if it is still the entry of its key as it was sent; true if it was.
    bool removeUnchanged(const OutboxEntry& sent);

    struct SeenTime {
        QString account;
        QString slug;
        qint64 chapter = 0;
        QString time;
        qint64 micros = 0;
    };
    std::shared_ptr<PreferenceStore> m_store;
    QList<OutboxEntry> m_entries;
    QList<SeenTime> m_seen; // least recently noted first
    bool m_flushing = false;
};

} // namespace kestrova
