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

std::optional<qint64> serviceMicros(const std::optional<QString>& text)
{
    if (!text)
        return std::nullopt;
    const std::optional<DateTime> t = DateTime::tryParse(*text);
    if (!t)
        return std::nullopt;
    return t->microsecondsSinceEpoch();
}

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
    return slug == other.slug && chapter == other.chapter
           && account.compare(other.account, Qt::CaseInsensitive) == 0;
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
    if (totalChapters >= 1) {
        j["totalChapters"] = totalChapters;
        j["chapterProgress"] = chapterProgress;
    }
    if (serviceTimeSeen)
        j["serviceTimeSeen"] = ss(*serviceTimeSeen);
    return j;
}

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
    return e;
}

// ---------------------------------------------------------------------------------------
// ApiProgressRemote

QCoro::Task<std::optional<QList<Json>>> ApiProgressRemote::fetchPositions(QString token)
{
    using namespace api_detail;
    const QStringList secrets{token};
    try {
        HttpHeaders headers = kAcceptJson + kContentJson;
        headers.append({"Authorization", bearer(token)});
        const QUrl url(m_api.baseUrl() + QStringLiteral("/users/mangas/reading-progress"));
        const HttpResponse r = co_await serviceGet(m_api.client(), url, headers, 10000ms);
        if (r.status != 200) {
            logLine(QStringLiteral("⚠️ Positions en attente: position du serveur indisponible (") + num(r.status)
                    + QLatin1Char(')'));
            co_return std::nullopt;
        }
        const Json data = parseJson(r.body);
        Json list;
        if (isSuccess(data) && isPresent(data, "progress"))
            list = data["progress"];
        else if (isSuccess(data) && isPresent(data, "readingProgress"))
            list = data["readingProgress"];
        else if (data.is_array())
            list = data;
        if (!list.is_array()) {
            logLine(QStringLiteral("⚠️ Positions en attente: réponse du serveur non reconnue"));
            co_return std::nullopt;
        }
        QList<Json> out;
        for (const Json& item : list)
            if (item.is_object())
                out.append(item);
        co_return out;
    } catch (...) {
        logLine(QStringLiteral("⚠️ Positions en attente: serveur injoignable: ") + redact(currentErrorText(), secrets));
    }
    co_return std::nullopt;
}

QCoro::Task<bool> ApiProgressRemote::save(QString token, OutboxEntry entry)
{
    co_return co_await m_api.saveReadingProgress(token, entry.slug, entry.chapter, entry.page, entry.totalPages,
                                                 entry.progress, entry.totalChapters, entry.chapterProgress);
}

// ---------------------------------------------------------------------------------------
// ProgressOutbox

ProgressOutbox::ProgressOutbox(std::shared_ptr<PreferenceStore> store, QObject* parent)
    : QObject(parent), m_store(std::move(store))
{
    load();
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
                    entries.removeAt(i);
                    break;
                }
            entries.append(std::move(e));
        }
        m_entries = std::move(entries);
    } catch (const std::exception& e) {
        QString problem = errorText(e);
        if (problem.size() > 300)
            problem = problem.left(300) + QStringLiteral("…");
        logLine(QStringLiteral("⚠️ Positions en attente endommagées (") + problem
                + QStringLiteral("): mises de côté sous \"") + QString::fromLatin1(kDamagedKey)
                + QStringLiteral("\", démarrage sans position en attente"));
        auto keep = [](std::shared_ptr<PreferenceStore> store, QString value) -> QCoro::Task<void> {
            try {
                co_await store->setString(QString::fromLatin1(kDamagedKey), value);
                co_await store->remove(QString::fromLatin1(kOutboxKey));
            } catch (const std::exception& e) {
                logLine(QStringLiteral("⚠️ Positions en attente: mise de côté impossible: ") + errorText(e));
            }
        };
        keep(m_store, *text);
    }
}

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

int ProgressOutbox::indexOf(const OutboxEntry& key) const
{
    for (qsizetype i = 0; i < m_entries.size(); ++i)
        if (m_entries[i].sameKey(key))
            return int(i);
    return -1;
}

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
    if (!service)
        return Decision::Send;
    // Already there (a send accepted just before the program stopped, or another device
    // at the same place).
    if (service->page == entry.page && service->progress == entry.progress)
        return Decision::DropOlder;
    // Both times are the service's: it changed since this position was read -> newer.
    const std::optional<qint64> seen = serviceMicros(entry.serviceTimeSeen);
    const std::optional<qint64> now = serviceMicros(service->updatedAt);
    if (seen && now)
        return *now > *seen ? Decision::DropOlder : Decision::Send;
    // No time to compare: the further position wins.
    if (entry.page != service->page)
        return entry.page > service->page ? Decision::Send : Decision::DropOlder;
    return entry.progress > service->progress ? Decision::Send : Decision::DropOlder;
}

QCoro::Task<void> ProgressOutbox::record(OutboxEntry entry)
{
    if (entry.account.isEmpty() || entry.slug.trimmed().isEmpty() || entry.chapter < 1)
        co_return;
    entry.slug = entry.slug.trimmed();
    const int i = indexOf(entry);
    if (i >= 0) {
        if (!entry.serviceTimeSeen)
            entry.serviceTimeSeen = m_entries[i].serviceTimeSeen;
        m_entries.removeAt(i);
    }
    logLine(QStringLiteral("📖 Position mise en attente de synchronisation: ") + entryLabel(entry));
    m_entries.append(std::move(entry));
    co_await save();
}

QCoro::Task<void> ProgressOutbox::forget(OutboxEntry key)
{
    key.slug = key.slug.trimmed();
    const int i = indexOf(key);
    if (i < 0)
        co_return;
    logLine(QStringLiteral("📖 Position en attente remplacée par une plus récente acceptée par le serveur: ")
            + entryLabel(m_entries[i]));
    m_entries.removeAt(i);
    co_await save();
}

QCoro::Task<ProgressOutbox::Step> ProgressOutbox::sendNext(ProgressRemote& remote, QString token, QString account)
{
    QPointer<ProgressOutbox> self(this);
    std::optional<OutboxEntry> next;
    for (const OutboxEntry& e : m_entries)
        if (e.account.compare(account, Qt::CaseInsensitive) == 0) {
            next = e;
            break;
        }
    if (!next || token.isEmpty())
        co_return Step::Empty;

    const std::optional<QList<Json>> items = co_await remote.fetchPositions(token);
    if (!self)
        co_return Step::Stopped;
    if (!items)
        co_return Step::Stopped; // nothing to compare with: a stale position must not win

    if (decide(*next, findPosition(*items, next->slug, next->chapter)) == Decision::DropOlder) {
        const int i = indexOf(*next);
        if (i >= 0 && m_entries[i] == *next) {
            logLine(QStringLiteral("📖 Position en attente abandonnée (le serveur a plus récent): ") + entryLabel(*next));
            m_entries.removeAt(i);
            co_await save();
        }
        co_return Step::Dropped;
    }

    const bool accepted = co_await remote.save(token, *next);
    if (!self)
        co_return Step::Stopped;
    if (!accepted)
        co_return Step::Stopped;

    logLine(QStringLiteral("📖 Position en attente synchronisée: ") + entryLabel(*next));
    const int i = indexOf(*next);
    if (i >= 0) {
        if (m_entries[i] == *next) {
            m_entries.removeAt(i);
        } else {
            // A newer position of this chapter came in while this one was being sent. It
            // was read after the position just accepted, so it is compared with the
            // service's time of that acceptance, not with the older one it carried.
            std::optional<QString> acceptedAt;
            if (const std::optional<QList<Json>> after = co_await remote.fetchPositions(token)) {
                if (const auto p = findPosition(*after, next->slug, next->chapter))
                    acceptedAt = p->updatedAt;
            }
            if (!self)
                co_return Step::Sent;
            const int j = indexOf(*next);
            if (j >= 0)
                m_entries[j].serviceTimeSeen = acceptedAt;
        }
        co_await save();
    }
    co_return Step::Sent;
}

QCoro::Task<ProgressOutbox::FlushResult> ProgressOutbox::flush(ProgressRemote& remote, QString token, QString account)
{
    FlushResult result;
    if (m_flushing)
        co_return result;
    QPointer<ProgressOutbox> self(this);
    m_flushing = true;
    for (;;) {
        const Step step = co_await sendNext(remote, token, account);
        if (!self)
            co_return result;
        if (step == Step::Sent)
            ++result.sent;
        else if (step == Step::Dropped)
            ++result.dropped;
        else {
            result.stopped = step == Step::Stopped;
            break;
        }
    }
    m_flushing = false;
    if (result.sent || result.dropped || result.stopped)
        logLine(QStringLiteral("📖 Positions en attente: ") + QString::number(result.sent)
                + QStringLiteral(" envoyées, ") + QString::number(result.dropped) + QStringLiteral(" abandonnées, ")
                + QString::number(countFor(account)) + QStringLiteral(" restantes"));
    co_return result;
}

} // namespace kestrova
