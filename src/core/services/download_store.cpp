/*
 * Converts queue entries to and from JSON and keeps the whole queue as one JSON text under a
 * single key of a preference store. load reads that text synchronously, refuses the whole list if
 * any entry is invalid, and drops repeated chapters. save writes the full list again as a
 * coroutine on each call. Fields that only mean something in one state are written and read only
 * in that state, so a saved waiting entry carries no page count or reason.
 */
#include "download_store.h"

#include "platform/log.h"

#include <QFileInfo>
#include <QSet>

namespace kestrova {

Json DownloadEntry::toJson() const
{
    Json j = Json::object();
    j["slug"] = ss(slug);
    j["chapter"] = chapter;
    j["workTitle"] = ss(workTitle);
    if (!chapterTitle.isEmpty())
        j["chapterTitle"] = ss(chapterTitle);
    j["chapterUrlPattern"] = ss(chapterUrlPattern);
    j["rightToLeft"] = rightToLeft;
    j["state"] = ss(downloadStateName(state));
    // The reason is saved only for failed entries, and pages and size only for finished ones; an
    // entry reloaded in any other state gets their default values.
    if (state == DownloadState::Failed)
        j["reason"] = ss(reason);
    if (state == DownloadState::Done) {
        j["pages"] = pagesTotal;
        j["archiveBytes"] = archiveBytes;
    }
    return j;
}

DownloadEntry DownloadEntry::fromJson(const Json& json)
{
    if (!json.is_object())
        throw TypeError(QStringLiteral("entrée de téléchargement: objet attendu, ") + jsonTypeName(json));
    DownloadEntry e;
    e.slug = optString(json, "slug").value_or(QString());
    const qint64 chapter = optInt(json, "chapter").value_or(0);
    // A missing chapter reads as 0 and is refused like any chapter below 1; values beyond int
    // range are refused rather than truncated.
    if (e.slug.isEmpty() || chapter < 1 || chapter > std::numeric_limits<int>::max())
        throw TypeError(QStringLiteral("entrée de téléchargement sans œuvre ou sans chapitre"));
    e.chapter = int(chapter);
    e.workTitle = optString(json, "workTitle").value_or(QString());
    e.chapterTitle = optString(json, "chapterTitle").value_or(QString());
    e.chapterUrlPattern = optString(json, "chapterUrlPattern").value_or(QString());
    e.rightToLeft = optBool(json, "rightToLeft").value_or(false);
    const QString stateName = optString(json, "state").value_or(QString());
    const auto state = downloadStateFromName(stateName);
    if (!state)
        throw TypeError(QStringLiteral("état de téléchargement inconnu: ") + stateName);
    e.state = *state;
    e.reason = optString(json, "reason").value_or(QString());
    if (e.state == DownloadState::Done) {
        e.pagesTotal = int(std::clamp<qint64>(optInt(json, "pages").value_or(0), 0, std::numeric_limits<int>::max()));
        // A finished chapter has all its pages, so the done count is restored from the total
        // rather than saved.
        e.pagesDone = e.pagesTotal;
        e.archiveBytes = std::max<qint64>(0, optInt(json, "archiveBytes").value_or(0));
    }
    return e;
}

DownloadStore::DownloadStore(std::shared_ptr<PreferenceStore> store) : m_store(std::move(store)) {}

QString DownloadStore::defaultFilePath()
{
    return QFileInfo(JsonFilePreferenceStore::defaultFilePath()).absolutePath() + QStringLiteral("/downloads.json");
}

QList<DownloadEntry> DownloadStore::load()
{
    std::optional<QString> text;
    try {
        text = m_store->getString(QString::fromLatin1(kQueueKey));
    } catch (const std::exception& e) {
        logLine(QStringLiteral("⚠️ File de téléchargements illisible (") + errorText(e)
                + QStringLiteral("): démarrage avec une file vide"));
        return {};
    }
    if (!text)
        return {};
    QList<DownloadEntry> entries;
    try {
        // One invalid item throws and discards the whole list, not just that item: a wrong type,
        // no slug, a bad chapter or an unknown state.
        const Json list = parseJson(*text);
        if (!list.is_array())
            throw TypeError(QStringLiteral("liste attendue, ") + jsonTypeName(list));
        QSet<QString> seen;
        for (const Json& item : list) {
            DownloadEntry e = DownloadEntry::fromJson(item);
            // For duplicates, the first occurrence by DownloadEntry::key() wins.
            if (seen.contains(e.key()))
                continue; // a chapter is queued once
            seen.insert(e.key());
            entries.append(std::move(e));
        }
    } catch (const std::exception& e) {
        QString problem = errorText(e);
        // Long error texts are cut to 300 characters plus an ellipsis to keep the log line short.
        if (problem.size() > 300)
            problem = problem.left(300) + QStringLiteral("…");
        logLine(QStringLiteral("⚠️ File de téléchargements endommagée (") + problem
                + QStringLiteral("): mise de côté sous \"") + QString::fromLatin1(kDamagedKey)
                + QStringLiteral("\", démarrage avec une file vide"));
        const QString damaged = *text;
        // The damaged text is written under kDamagedKey before the queue key is removed, so it
        // stays available. If that write throws, the removal is skipped, since both share one try.
        // Taking the parameters by value lets the coroutine frame own them.
        auto keep = [](std::shared_ptr<PreferenceStore> store, QString value) -> QCoro::Task<void> {
            try {
                co_await store->setString(QString::fromLatin1(kDamagedKey), value);
                co_await store->remove(QString::fromLatin1(kQueueKey));
            } catch (const std::exception& e) {
                logLine(QStringLiteral("⚠️ File de téléchargements: mise de côté impossible: ") + errorText(e));
            }
        };
        // The task is started and not awaited; load returns the empty list at once.
        keep(m_store, damaged);
        return {};
    }
    return entries;
}

QCoro::Task<void> DownloadStore::save(QList<DownloadEntry> entries)
{
    Json list = Json::array();
    for (const DownloadEntry& e : entries)
        list.push_back(e.toJson());
    const QString text = dumpJson(list);
    std::shared_ptr<PreferenceStore> store = m_store; // the task may outlive this object
    try {
        co_await store->setString(QString::fromLatin1(kQueueKey), text);
    } catch (const std::exception& e) {
        // A failure is only logged and not rethrown, so the caller carries on with its entries as
        // they are.
        logLine(QStringLiteral("⚠️ File de téléchargements non enregistrée: ") + errorText(e));
    }
}

} // namespace kestrova
