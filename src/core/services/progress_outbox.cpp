/*
 * Keeps reading positions that have not yet reached the service as a queue of OutboxEntry values,
 * stored as one JSON list under one preference key and saved after each change. flush calls
 * sendNext in a loop for one account. Each step fetches the service's positions through a
 * ProgressRemote, notes the service times it saw, lets decide choose between sending and dropping,
 * and then removes or annotates the entry. Service times per account, work and chapter are kept in
 * m_seen under a second key, and record folds them into serviceTimeSeen. m_flushing lets only one
 * flush run at a time.
 */
#include "progress_outbox.h"

#include "api_service.h"
#include "api_service_internal.h"
#include "platform/datetime.h"
#include "platform/log.h"

#include <QFileInfo>
#include <QPointer>
#include <algorithm>

using namespace std::chrono_literals;

namespace kestrova {

namespace {

// An absent text and an unparsable text both give nullopt, so every caller treats an unreadable
// service time as no time at all.
std::optional<qint64> serviceMicros(const std::optional<QString>& text)
{
    if (!text)
        return std::nullopt;
    const std::optional<DateTime> t = DateTime::tryParse(*text);
    if (!t)
        return std::nullopt;
    return t->microsecondsSinceEpoch();
}

// The page is shown one higher than stored, so slug "x", chapter 3, page 4, progress 50 prints "x
// chapitre 3 (page 5, 50%)".
QString entryLabel(const OutboxEntry& e)
{
    return e.slug + QStringLiteral(" chapitre ") + QString::number(e.chapter) + QStringLiteral(" (page ")
           + QString::number(e.page + 1) + QStringLiteral(", ") + QString::number(e.progress) + QStringLiteral("%)");
}

} // namespace

// ---------------------------------------------------------------------------------------
// OutboxEntry

bool OutboxEntry::sameKey(const OutboxEntry& other) const
{
    // Slug and chapter must match exactly, but accounts differing only in letter case share one
    // key.
    return slug == other.slug && chapter == other.chapter
           && account.compare(other.account, Qt::CaseInsensitive) == 0;
}

// Records the entry's current page, progress and page count as a send that got no answer at
// sentAt.
void OutboxEntry::noteUnconfirmedSend(const QString& sentAt)
{
    noteUnconfirmedSend(Unconfirmed{page, progress, totalPages, sentAt});
}

void OutboxEntry::noteUnconfirmedSend(Unconfirmed sent)
{
    // An earlier send with the same page, progress and page count is replaced, not repeated, so
    // the newest sentAt is kept and the list holds no duplicates.
    unconfirmed.removeIf([&sent](const Unconfirmed& u) {
        return u.page == sent.page && u.progress == sent.progress && u.totalPages == sent.totalPages;
    });
    unconfirmed.append(std::move(sent));
    // Entries are appended at the end, so this drops the oldest sends until kUnconfirmedKept
    // remain.
    while (unconfirmed.size() > kUnconfirmedKept)
        unconfirmed.removeFirst();
}

// Only page and progress are compared, since those are what findPosition reads from the service's
// position.
bool OutboxEntry::sentWithoutAnswer(qint64 servicePage, qint64 serviceProgress) const
{
    return std::any_of(unconfirmed.begin(), unconfirmed.end(), [&](const Unconfirmed& u) {
        return u.page == servicePage && u.progress == serviceProgress;
    });
}

Json OutboxEntry::toJson() const
{
    Json j = Json::object();
    j["account"] = ss(account);
    j["mangaSlug"] = ss(slug);
    j["chapter"] = chapter;
    j["currentPage"] = page;
    j["totalPages"] = totalPages;
    j["progress"] = progress;
    // The chapter fields are written only when totalChapters is at least 1. fromJson reads a
    // missing value as 0, so chapterProgress saved with totalChapters 0 comes back as 0.
    if (totalChapters >= 1) {
        j["totalChapters"] = totalChapters;
        j["chapterProgress"] = chapterProgress;
    }
    if (serviceTimeSeen)
        j["serviceTimeSeen"] = ss(*serviceTimeSeen);
    // The key is left out when nothing is unconfirmed. fromJson then reads an empty list.
    if (!unconfirmed.isEmpty()) {
        Json sent = Json::array();
        for (const Unconfirmed& u : unconfirmed)
            sent.push_back(Json{{"currentPage", u.page}, {"progress", u.progress}, {"totalPages", u.totalPages},
                                {"sentAt", ss(u.sentAt)}});
        j["unconfirmedSends"] = std::move(sent);
    }
    return j;
}

// Throws TypeError for a non-object, or for a missing account or slug, or a chapter below 1. Other
// fields are clamped instead: page -3 reads as 0 and progress 150 as 100.
OutboxEntry OutboxEntry::fromJson(const Json& json)
{
    if (!json.is_object())
        throw TypeError(QStringLiteral("position en attente: objet attendu, ") + jsonTypeName(json));
    OutboxEntry e;
    e.account = optString(json, "account").value_or(QString());
    e.slug = optString(json, "mangaSlug").value_or(QString());
    e.chapter = optInt(json, "chapter").value_or(0);
    if (e.account.isEmpty() || e.slug.isEmpty() || e.chapter < 1)
        throw TypeError(QStringLiteral("position en attente sans compte, œuvre ou chapitre"));
    e.page = std::max<qint64>(0, optInt(json, "currentPage").value_or(0));
    e.totalPages = std::max<qint64>(0, optInt(json, "totalPages").value_or(0));
    e.progress = std::clamp<qint64>(optInt(json, "progress").value_or(0), 0, 100);
    e.totalChapters = std::max<qint64>(0, optInt(json, "totalChapters").value_or(0));
    e.chapterProgress = std::clamp<qint64>(optInt(json, "chapterProgress").value_or(0), 0, 100);
    e.serviceTimeSeen = optString(json, "serviceTimeSeen");
    // A present key that is not an array throws. A longer list is cut from the front, keeping its
    // last kUnconfirmedKept sends.
    if (isPresent(json, "unconfirmedSends")) {
        const Json& sent = json["unconfirmedSends"];
        if (!sent.is_array())
            throw TypeError(QStringLiteral("envois sans réponse: liste attendue, ") + jsonTypeName(sent));
        for (const Json& item : sent) {
            Unconfirmed u;
            u.page = std::max<qint64>(0, optInt(item, "currentPage").value_or(0));
            u.progress = std::clamp<qint64>(optInt(item, "progress").value_or(0), 0, 100);
            u.totalPages = std::max<qint64>(0, optInt(item, "totalPages").value_or(0));
            u.sentAt = optString(item, "sentAt").value_or(QString());
            e.unconfirmed.append(std::move(u));
        }
        while (e.unconfirmed.size() > kUnconfirmedKept)
            e.unconfirmed.removeFirst();
    }
    return e;
}

// ---------------------------------------------------------------------------------------
// ApiProgressRemote

SendAnswer::Kind SendAnswer::kindOf(bool accepted, int status)
{
    // Acceptance wins over any status. 401 and 403 mean the token. Other 4xx codes except 408 and
    // 429 are final refusals. Everything else counts as unreachable and may be retried: 404 gives
    // Refused, while 429 and 500 give Unreachable.
    if (accepted)
        return Kind::Accepted;
    if (status == 401 || status == 403)
        return Kind::TokenRefused;
    if (status >= 400 && status < 500 && status != 408 && status != 429)
        return Kind::Refused;
    return Kind::Unreachable;
}

// The observer is cleared only when watchPositions installed a non-empty one.
ApiProgressRemote::~ApiProgressRemote()
{
    if (m_watching)
        m_api.setPositionsObserver({});
}

void ApiProgressRemote::watchPositions(std::function<void(const QString& token, const QList<Json>& items)> observer)
{
    // Passing an empty function turns watching off.
    m_watching = bool(observer);
    m_api.setPositionsObserver(std::move(observer));
}

// On any failure, items stays unset, which sendNext treats as nothing to compare with.
// tokenRefused is set only for 401 and 403.
QCoro::Task<PositionsAnswer> ApiProgressRemote::fetchPositions(QString token)
{
    using namespace api_detail;
    // The token is listed so that redact removes it from any logged error text.
    const QStringList secrets{token};
    PositionsAnswer answer;
    try {
        HttpHeaders headers = kAcceptJson + kContentJson;
        headers.append({"Authorization", bearer(token)});
        const QUrl url(m_api.baseUrl() + QStringLiteral("/users/mangas/reading-progress"));
        const HttpResponse r = co_await serviceGet(m_api.client(), url, headers, 10000ms);
        if (r.status != 200) {
            logLine(QStringLiteral("⚠️ Positions en attente: position du serveur indisponible (") + num(r.status)
                    + QLatin1Char(')'));
            answer.tokenRefused = r.status == 401 || r.status == 403;
            co_return answer;
        }
        const Json data = parseJson(r.body);
        // Three shapes are accepted: a success with "progress", a success with "readingProgress",
        // or a bare array. Anything else is logged and returned without items.
        Json list;
        if (isSuccess(data) && isPresent(data, "progress"))
            list = data["progress"];
        else if (isSuccess(data) && isPresent(data, "readingProgress"))
            list = data["readingProgress"];
        else if (data.is_array())
            list = data;
        if (!list.is_array()) {
            logLine(QStringLiteral("⚠️ Positions en attente: réponse du serveur non reconnue"));
            co_return answer;
        }
        QList<Json> out;
        // Items that are not objects are skipped without a log line.
        for (const Json& item : list)
            if (item.is_object())
                out.append(item);
        m_api.notePositions(token, out);
        answer.items = std::move(out);
        co_return answer;
    } catch (...) {
        logLine(QStringLiteral("⚠️ Positions en attente: serveur injoignable: ") + redact(currentErrorText(), secrets));
    }
    co_return answer;
}

QCoro::Task<SendAnswer> ApiProgressRemote::save(QString token, OutboxEntry entry)
{
    const ApiService::SaveReply reply =
        co_await m_api.saveReadingProgressReply(token, entry.slug, entry.chapter, entry.page, entry.totalPages,
                                                entry.progress, entry.totalChapters, entry.chapterProgress);
    // Only the Accepted outcome counts as accepted. Otherwise the status alone picks the kind
    // through kindOf.
    SendAnswer answer;
    answer.status = reply.status;
    answer.kind = SendAnswer::kindOf(reply.outcome == ApiService::SaveOutcome::Accepted, reply.status);
    answer.serviceTime = reply.serviceTime;
    co_return answer;
}

// ---------------------------------------------------------------------------------------
// ProgressOutbox

ProgressOutbox::ProgressOutbox(std::shared_ptr<PreferenceStore> store, QObject* parent)
    : QObject(parent), m_store(std::move(store))
{
    // Both loads catch their own errors, so constructing never throws. A damaged store only starts
    // the object empty.
    load();
    loadServiceTimes();
}

QString ProgressOutbox::defaultFilePath()
{
    return QFileInfo(JsonFilePreferenceStore::defaultFilePath()).absolutePath()
           + QStringLiteral("/progress-outbox.json");
}

int ProgressOutbox::countFor(const QString& account) const
{
    int n = 0;
    for (const OutboxEntry& e : m_entries)
        if (e.account.compare(account, Qt::CaseInsensitive) == 0)
            ++n;
    return n;
}

// A read error of the store starts empty and leaves the stored value alone. A parse or entry error
// instead sets the text aside under kDamagedKey and clears kOutboxKey.
void ProgressOutbox::load()
{
    std::optional<QString> text;
    try {
        text = m_store->getString(QString::fromLatin1(kOutboxKey));
    } catch (const std::exception& e) {
        logLine(QStringLiteral("⚠️ Positions en attente illisibles (") + errorText(e)
                + QStringLiteral("): démarrage sans position en attente"));
        return;
    }
    if (!text)
        return;
    try {
        const Json list = parseJson(*text);
        if (!list.is_array())
            throw TypeError(QStringLiteral("liste attendue, ") + jsonTypeName(list));
        QList<OutboxEntry> entries;
        for (const Json& item : list) {
            OutboxEntry e = OutboxEntry::fromJson(item);
            // One entry per key: a later one is the newer position.
            for (qsizetype i = 0; i < entries.size(); ++i)
                if (entries[i].sameKey(e)) {
                    // A later entry with the same key replaces the earlier one and takes the later
                    // place: entries A, B, A' load as B, A'.
                    entries.removeAt(i);
                    break;
                }
            entries.append(std::move(e));
        }
        m_entries = std::move(entries);
    } catch (const std::exception& e) {
        QString problem = errorText(e);
        // Long error texts are cut at 300 characters for the log line.
        if (problem.size() > 300)
            problem = problem.left(300) + QStringLiteral("…");
        logLine(QStringLiteral("⚠️ Positions en attente endommagées (") + problem
                + QStringLiteral("): mises de côté sous \"") + QString::fromLatin1(kDamagedKey)
                + QStringLiteral("\", démarrage sans position en attente"));
        // The task owns a copy of the store pointer and the text, so it does not depend on this
        // object after load returns. The damaged text is stored before the queue key is removed,
        // and a failed store leaves the queue key as it is.
        auto keep = [](std::shared_ptr<PreferenceStore> store, QString value) -> QCoro::Task<void> {
            try {
                co_await store->setString(QString::fromLatin1(kDamagedKey), value);
                co_await store->remove(QString::fromLatin1(kOutboxKey));
            } catch (const std::exception& e) {
                logLine(QStringLiteral("⚠️ Positions en attente: mise de côté impossible: ") + errorText(e));
            }
        };
        // Not awaited: the constructor does not wait for the damaged value to be set aside.
        keep(m_store, *text);
    }
}

// The text is built before the first suspension, so it reflects the queue at the call. changed is
// emitted before the write, and an empty queue removes the key rather than storing an empty list.
QCoro::Task<void> ProgressOutbox::save()
{
    Json list = Json::array();
    for (const OutboxEntry& e : m_entries)
        list.push_back(e.toJson());
    const QString text = dumpJson(list);
    std::shared_ptr<PreferenceStore> store = m_store; // the task may outlive this object
    emit changed();
    try {
        if (m_entries.isEmpty())
            co_await store->remove(QString::fromLatin1(kOutboxKey));
        else
            co_await store->setString(QString::fromLatin1(kOutboxKey), text);
    } catch (const std::exception& e) {
        logLine(QStringLiteral("⚠️ Positions en attente non enregistrées: ") + errorText(e));
    }
}

// All or nothing: one bad item throws, the whole list is forgotten, and the key is removed. An
// error during that removal is ignored.
void ProgressOutbox::loadServiceTimes()
{
    std::optional<QString> text;
    try {
        text = m_store->getString(QString::fromLatin1(kServiceTimesKey));
        if (!text)
            return;
        const Json list = parseJson(*text);
        if (!list.is_array())
            throw TypeError(QStringLiteral("liste attendue, ") + jsonTypeName(list));
        QList<SeenTime> seen;
        for (const Json& item : list) {
            SeenTime t;
            t.account = optString(item, "account").value_or(QString());
            t.slug = optString(item, "mangaSlug").value_or(QString());
            t.chapter = optInt(item, "chapter").value_or(0);
            t.time = optString(item, "updatedAt").value_or(QString());
            const std::optional<qint64> micros = serviceMicros(t.time);
            // A time that does not parse counts as a bad item like a missing account, slug or
            // chapter.
            if (t.account.isEmpty() || t.slug.isEmpty() || t.chapter < 1 || !micros)
                throw TypeError(QStringLiteral("heure du serveur sans compte, œuvre, chapitre ou date"));
            t.micros = *micros;
            seen.append(std::move(t));
        }
        m_seen = std::move(seen);
    } catch (const std::exception& e) {
        // Only a help for the comparison: without it, the page decides.
        logLine(QStringLiteral("⚠️ Heures du serveur des positions illisibles (") + errorText(e)
                + QStringLiteral("): oubliées"));
        auto drop = [](std::shared_ptr<PreferenceStore> store) -> QCoro::Task<void> {
            try {
                co_await store->remove(QString::fromLatin1(kServiceTimesKey));
            } catch (const std::exception&) {
            }
        };
        drop(m_store);
    }
}

QCoro::Task<void> ProgressOutbox::saveServiceTimes()
{
    Json list = Json::array();
    for (const SeenTime& t : m_seen) {
        Json j = Json::object();
        j["account"] = ss(t.account);
        j["mangaSlug"] = ss(t.slug);
        j["chapter"] = t.chapter;
        j["updatedAt"] = ss(t.time);
        list.push_back(std::move(j));
    }
    std::shared_ptr<PreferenceStore> store = m_store; // the task may outlive this object
    const QString text = dumpJson(list);
    try {
        co_await store->setString(QString::fromLatin1(kServiceTimesKey), text);
    } catch (const std::exception& e) {
        logLine(QStringLiteral("⚠️ Heures du serveur des positions non enregistrées: ") + errorText(e));
    }
}

// Keeps, per account, work and chapter, only the latest service time. A stored 10:00 against an
// incoming 09:00 stays as it is. An incoming 11:00 replaces it and moves to the end, so trimming
// drops the least recently updated. Nothing is saved unless something changed.
void ProgressOutbox::noteServiceTimes(const QString& account, const QList<Json>& items)
{
    if (account.isEmpty())
        return;
    bool changed = false;
    for (const Json& item : items) {
        try {
            const std::optional<QString> slug = optString(item, "mangaSlug");
            const std::optional<qint64> chapter = optInt(item, "chapter");
            const std::optional<QString> time = optString(item, "updatedAt");
            const std::optional<qint64> micros = serviceMicros(time);
            // Slugs are trimmed. Items with no slug, a chapter below 1 or an unreadable time are
            // skipped.
            if (!slug || slug->trimmed().isEmpty() || !chapter || *chapter < 1 || !micros)
                continue;
            SeenTime t{account, slug->trimmed(), *chapter, *time, *micros};
            qsizetype at = -1;
            for (qsizetype i = 0; i < m_seen.size(); ++i)
                if (m_seen[i].slug == t.slug && m_seen[i].chapter == t.chapter
                    && m_seen[i].account.compare(account, Qt::CaseInsensitive) == 0) {
                    at = i;
                    break;
                }
            if (at >= 0) {
                if (m_seen[at].micros >= t.micros)
                    continue;
                m_seen.removeAt(at);
            }
            m_seen.append(std::move(t));
            changed = true;
        } catch (const std::exception&) {
            continue; // an item of another shape tells no time
        }
    }
    if (!changed)
        return;
    while (m_seen.size() > kServiceTimesKept)
        m_seen.removeFirst();
    // Not awaited: callers go on while the times are written.
    saveServiceTimes();
}

std::optional<QString> ProgressOutbox::serviceTimeFor(const QString& account, const QString& slug,
                                                      qint64 chapter) const
{
    // The slug is trimmed to match how record and noteServiceTimes store it.
    const QString key = slug.trimmed();
    for (const SeenTime& t : m_seen)
        if (t.slug == key && t.chapter == chapter && t.account.compare(account, Qt::CaseInsensitive) == 0)
            return t.time;
    return std::nullopt;
}

int ProgressOutbox::indexOf(const OutboxEntry& key) const
{
    for (qsizetype i = 0; i < m_entries.size(); ++i)
        if (m_entries[i].sameKey(key))
            return int(i);
    return -1;
}

// Returns the first item whose slug and chapter match exactly, untrimmed. A missing page or
// progress reads as 0, and an item whose fields have the wrong type is skipped.
std::optional<ServicePosition> ProgressOutbox::findPosition(const QList<Json>& items, const QString& slug,
                                                            qint64 chapter)
{
    for (const Json& item : items) {
        try {
            if (optString(item, "mangaSlug") != slug || optInt(item, "chapter") != chapter)
                continue;
            ServicePosition p;
            p.page = optInt(item, "currentPage").value_or(0);
            p.progress = optInt(item, "progress").value_or(0);
            p.updatedAt = optString(item, "updatedAt");
            return p;
        } catch (const std::exception&) {
            continue; // an item of another shape names no position we can compare with
        }
    }
    return std::nullopt;
}

ProgressOutbox::Decision ProgressOutbox::decide(const OutboxEntry& entry, const std::optional<ServicePosition>& service)
{
    // With no position on the service there is nothing to lose, so the entry is sent.
    if (!service)
        return Decision::Send;
    // Already there (a send accepted just before the program stopped, or another device
    // at the same place).
    if (service->page == entry.page && service->progress == entry.progress)
        return Decision::DropOlder;
    // Both times are the service's: it changed since this position was read -> newer.
    const std::optional<qint64> seen = serviceMicros(entry.serviceTimeSeen);
    // When both times parse, a service time not later than the one seen means nobody changed it
    // since this position was read. A later one means newer unless it matches a send of ours that
    // got no answer.
    const std::optional<qint64> now = serviceMicros(service->updatedAt);
    if (seen && now) {
        if (*now <= *seen)
            return Decision::Send;
        // The service changed since, to a position this device sent itself without an
        // answer: the change is this device's, and this position was read after it.
        return entry.sentWithoutAnswer(service->page, service->progress) ? Decision::Send : Decision::DropOlder;
    }
    // No time to compare: the further position wins.
    if (entry.page != service->page)
        return entry.page > service->page ? Decision::Send : Decision::DropOlder;
    // Pages are equal here, and equal progress already returned above: page 5 against service page
    // 7 drops, while page 7 progress 40 against 7 progress 30 sends.
    return entry.progress > service->progress ? Decision::Send : Decision::DropOlder;
}

// Ignores positions without an account, slug or chapter. Otherwise it replaces any entry with the
// same key, moving it to the end of the queue, and saves.
QCoro::Task<void> ProgressOutbox::record(OutboxEntry entry)
{
    if (entry.account.isEmpty() || entry.slug.trimmed().isEmpty() || entry.chapter < 1)
        co_return;
    entry.slug = entry.slug.trimmed();
    // The latest service time this position was read after.
    const auto later = [](std::optional<QString> a, const std::optional<QString>& b) {
        const std::optional<qint64> ta = serviceMicros(a);
        const std::optional<qint64> tb = serviceMicros(b);
        // A time that does not parse never wins. With the entry's own time missing, the stored
        // time 10:00 and the replaced entry's 09:00, the result is 10:00.
        if (tb && (!ta || *tb > *ta))
            return b;
        return a;
    };
    entry.serviceTimeSeen = later(entry.serviceTimeSeen, serviceTimeFor(entry.account, entry.slug, entry.chapter));
    const int i = indexOf(entry);
    if (i >= 0) {
        entry.serviceTimeSeen = later(entry.serviceTimeSeen, m_entries[i].serviceTimeSeen);
        // The sends of the position it replaces may have reached the service: they stay
        // this device's own.
        OutboxEntry merged = m_entries[i];
        // The replaced entry's sends come first and the new entry's after them, so trimming drops
        // the old ones first.
        for (const OutboxEntry::Unconfirmed& u : entry.unconfirmed)
            merged.noteUnconfirmedSend(u);
        entry.unconfirmed = std::move(merged.unconfirmed);
        m_entries.removeAt(i);
    }
    logLine(QStringLiteral("📖 Position mise en attente de synchronisation: ") + entryLabel(entry));
    m_entries.append(std::move(entry));
    co_await save();
}

QCoro::Task<void> ProgressOutbox::forget(OutboxEntry key)
{
    // Trimmed like record's slug, so the key matches the stored entry.
    key.slug = key.slug.trimmed();
    const int i = indexOf(key);
    if (i < 0)
        co_return;
    logLine(QStringLiteral("📖 Position en attente remplacée par une plus récente acceptée par le serveur: ")
            + entryLabel(m_entries[i]));
    m_entries.removeAt(i);
    co_await save();
}

// Removes only an entry still identical to the one sent. A position recorded during the send
// differs and stays. The caller saves.
bool ProgressOutbox::removeUnchanged(const OutboxEntry& sent)
{
    const int i = indexOf(sent);
    if (i < 0 || !(m_entries[i] == sent))
        return false;
    m_entries.removeAt(i);
    return true;
}

QCoro::Task<ProgressOutbox::Step> ProgressOutbox::sendNext(ProgressRemote& remote, QString token, QString account)
{
    // Each await may outlive this object, so self is checked after each one. next is a copy,
    // unaffected by later changes to m_entries.
    QPointer<ProgressOutbox> self(this);
    std::optional<OutboxEntry> next;
    for (const OutboxEntry& e : m_entries)
        if (e.account.compare(account, Qt::CaseInsensitive) == 0) {
            next = e;
            break;
        }
    // Entries are tried in queue order: the first one of the account goes first. An empty token
    // ends the flush like an empty queue.
    if (!next || token.isEmpty())
        co_return Step::Empty;

    const PositionsAnswer positions = co_await remote.fetchPositions(token);
    if (!self)
        co_return Step::Stopped;
    if (positions.tokenRefused)
        co_return Step::TokenRefused;
    if (!positions.items)
        co_return Step::Stopped; // nothing to compare with: a stale position must not win
    // Times are noted before deciding. This updates m_seen, not the entry's own serviceTimeSeen.
    noteServiceTimes(account, *positions.items);

    // Dropped is returned even when a newer position kept the entry, so flush goes on and the next
    // step judges that newer position.
    if (decide(*next, findPosition(*positions.items, next->slug, next->chapter)) == Decision::DropOlder) {
        if (removeUnchanged(*next)) {
            logLine(QStringLiteral("📖 Position en attente abandonnée (le serveur a plus récent): ") + entryLabel(*next));
            co_await save();
        }
        co_return Step::Dropped;
    }

    const SendAnswer answer = co_await remote.save(token, *next);
    if (!self)
        co_return Step::Stopped;
    switch (answer.kind) {
    case SendAnswer::Kind::Accepted:
        break;
    case SendAnswer::Kind::Refused:
        // The service will never take this one as it is: waiting would block every
        // position behind it. A newer position of the chapter read meanwhile stays.
        logLine(QStringLiteral("⚠️ Position en attente refusée par le serveur (") + QString::number(answer.status)
                + QStringLiteral("), abandonnée: ") + entryLabel(*next));
        if (removeUnchanged(*next))
            co_await save();
        co_return Step::Refused;
    case SendAnswer::Kind::TokenRefused:
        co_return Step::TokenRefused;
    case SendAnswer::Kind::Unreachable: {
        // The service may have taken it all the same (the answer lost on the way).
        const int i = indexOf(*next);
        // The send is noted on whichever entry now holds the key, so a later fetch showing this
        // place is not taken as another device's.
        if (i >= 0) {
            // (A newer place recorded meanwhile keeps the one sent as well.)
            m_entries[i].noteUnconfirmedSend(OutboxEntry::Unconfirmed{
                next->page, next->progress, next->totalPages, Clock::nowUtc().toIso8601String()});
            co_await save();
        }
        co_return Step::Stopped;
    }
    }

    logLine(QStringLiteral("📖 Position en attente synchronisée: ") + entryLabel(*next));
    // A time returned with the acceptance goes into m_seen like a fetched one.
    if (answer.serviceTime) {
        Json item = Json::object();
        item["mangaSlug"] = ss(next->slug);
        item["chapter"] = next->chapter;
        item["updatedAt"] = ss(*answer.serviceTime);
        noteServiceTimes(account, QList<Json>{item});
    }
    // An entry still identical is removed. A changed one stays with serviceTimeSeen set to the
    // acceptance time.
    const int i = indexOf(*next);
    if (i >= 0) {
        if (m_entries[i] == *next) {
            m_entries.removeAt(i);
        } else {
            // A newer position of this chapter came in while this one was being sent. It
            // was read after the position just accepted, so it is compared with the
            // service's time of that acceptance, not with the older one it carried.
            std::optional<QString> acceptedAt = answer.serviceTime;
            // Without a time in the answer, positions are fetched again. If that fails or finds
            // nothing, serviceTimeSeen becomes empty and decide falls back to comparing pages.
            if (!acceptedAt) {
                const PositionsAnswer after = co_await remote.fetchPositions(token);
                if (!self)
                    co_return Step::Sent;
                if (after.items)
                    if (const auto p = findPosition(*after.items, next->slug, next->chapter))
                        acceptedAt = p->updatedAt;
            }
            // Looked up again because the fetch above may have changed the queue.
            const int j = indexOf(*next);
            if (j >= 0)
                m_entries[j].serviceTimeSeen = acceptedAt;
        }
        co_await save();
    }
    co_return Step::Sent;
}

// A second call during a running flush returns a zero result at once. The loop ends on Empty,
// Stopped or TokenRefused, and stopped stays false only for Empty.
QCoro::Task<ProgressOutbox::FlushResult> ProgressOutbox::flush(ProgressRemote& remote, QString token, QString account)
{
    FlushResult result;
    if (m_flushing)
        co_return result;
    QPointer<ProgressOutbox> self(this);
    m_flushing = true;
    for (;;) {
        const Step step = co_await sendNext(remote, token, account);
        // When the object is gone, the counts so far are returned without a log line.
        if (!self)
            co_return result;
        if (step == Step::Sent)
            ++result.sent;
        else if (step == Step::Dropped)
            ++result.dropped;
        else if (step == Step::Refused)
            ++result.refused;
        else {
            result.stopped = step == Step::Stopped || step == Step::TokenRefused;
            result.tokenRefused = step == Step::TokenRefused;
            break;
        }
    }
    m_flushing = false;
    // Silent when the queue was already empty. Dropped and refused positions are both counted as
    // abandoned.
    if (result.sent || result.dropped || result.refused || result.stopped)
        logLine(QStringLiteral("📖 Positions en attente: ") + QString::number(result.sent)
                + QStringLiteral(" envoyées, ") + QString::number(result.dropped + result.refused)
                + QStringLiteral(" abandonnées, ") + QString::number(countFor(account)) + QStringLiteral(" restantes"));
    co_return result;
}

} // namespace kestrova
