// ApiService: the reading-progress endpoints and what they do to the reading-history cache.
#include "api_service.h"

#include "api_service_internal.h"
#include "platform/log.h"
#include "services/reading_history.h"

#include <cmath>

using namespace std::chrono_literals;

namespace kestrova {

using namespace api_detail;

namespace {

// Ten seconds, used as the timeout for the progress fetch, save and delete requests below.
constexpr auto kProgressTimeout = 10000ms;
// The cap passed to both history upserts in this file, taken from the history's own default so
// both writes bound the list the same way.
constexpr qsizetype kHistoryLimit = ReadingHistory::kDefaultLimit;

// A history entry as the progress operations write it (before details are added).
Json progressEntry(const QString& slug, qint64 chapter, qint64 page, qint64 pages, qint64 percent,
                   Json manga)
{
    // One clock reading feeds both timestamps, so updatedAt and lastReadAt are always equal. The
    // chapter and the percent are each written under two key names, so the entry carries both
    // shapes.
    const std::string now = ss(Clock::now().toIso8601String());
    Json e = Json::object();
    e["manga"] = std::move(manga);
    e["mangaSlug"] = ss(slug);
    e["chapter"] = chapter;
    e["currentChapter"] = chapter;
    e["currentPage"] = page;
    e["totalPages"] = pages;
    e["progress"] = percent;
    e["readingProgress"] = percent;
    e["updatedAt"] = now;
    e["lastReadAt"] = now;
    return e;
}

} // namespace

// ============================================================================
// Reading progress
// ============================================================================

QCoro::Task<QList<Json>> ApiService::getReadingProgress(QString token)
{
    // The shared pointer is held for the whole coroutine, so the service object stays owned across
    // every co_await below.
    const std::shared_ptr<const ApiService> keep = keepAlive();
    // Every logged body and error text goes through redact with this list, so the bearer token is
    // kept out of the log.
    const QStringList secrets{token};
    const QUrl url = endpoint(QStringLiteral("/users/mangas/reading-progress"));
    logLine(QStringLiteral("📚 Récupération de la progression de lecture..."));
    logLine(QStringLiteral("📚 URL API: ") + _baseUrl);
    logLine(QStringLiteral("📚 Route utilisée: ") + url.toString());
    HttpHeaders headers = kAcceptJson + kContentJson;
    headers.append({"Authorization", bearer(token)});
    logLine(QStringLiteral("📚 En-têtes utilisés: (Accept, Content-Type, Authorization)"));
    try {
        // Any exception from the request, or from parsing below, lands in the catch and then falls
        // through to the local history.
        const HttpResponse r = co_await serviceGet(*_client, url, headers, kProgressTimeout);
        logLine(QStringLiteral("📚 Code de statut: ") + num(r.status));
        logLine(QStringLiteral("📚 Corps de la réponse: ") + redact(r.body, secrets));
        // Only a 200 is parsed. A 401 or any other status is logged and falls through to the local
        // history.
        if (r.status == 200) {
            const Json data = parseJson(r.body);
            std::optional<Json> list;
            QString shape;
            // Shapes are tried in order: a success object carrying progress, then one carrying
            // readingProgress, then a bare array. For example, {"progress":[...],
            // "readingProgress":[...]} that passes isSuccess takes the first branch.
            if (isSuccess(data) && isPresent(data, "progress")) {
                list = data["progress"];
                shape = QStringLiteral("progress");
            } else if (isSuccess(data) && isPresent(data, "readingProgress")) {
                list = data["readingProgress"];
                shape = QStringLiteral("readingProgress");
            } else if (data.is_array()) {
                list = data;
                shape = QStringLiteral("liste");
            } else {
                logLine(QStringLiteral("⚠️ Format de données non reconnu: ") + redact(textForm(data), secrets));
            }
            // When no shape matched, list stays empty, so even a 200 ends in the cache fallback.
            if (list) {
                // The chosen value passes through requireEntryList before copying. Anything it
                // throws is caught below, and the local history is used instead.
                const Json& items = ReadingHistory::requireEntryList(*list);
                QList<Json> out;
                for (const Json& item : items)
                    out.append(item);
                logLine(QStringLiteral("✅ Données extraites (") + shape + QStringLiteral("): ")
                        + num(out.size()) + QStringLiteral(" éléments"));
                // Only a list taken from the service is given to notePositions. The cached list
                // returned below is not.
                notePositions(token, out);
                co_return out;
            }
        } else if (r.status == 401) {
            logLine(QStringLiteral("❌ Erreur d'authentification: Token invalide ou expiré"));
        } else {
            logLine(QStringLiteral("❌ Erreur HTTP ") + num(r.status) + QStringLiteral(": ") + redact(r.body, secrets));
        }
    } catch (...) {
        logLine(QStringLiteral("❌ Exception: ") + redact(currentErrorText(), secrets));
    }

    // The local history stands in for the service.
    try {
        // This is reached after a non-200 status, an unrecognised shape or any exception. When
        // read yields nothing, the result is the empty list at the end.
        if (const std::optional<Json> cached = ReadingHistory::read(*_preferences)) {
            QList<Json> out;
            for (const Json& e : *cached)
                out.append(e);
            logLine(QStringLiteral("✅ Cache local trouvé: ") + num(out.size()) + QStringLiteral(" éléments"));
            co_return out;
        }
    } catch (...) {
        logLine(QStringLiteral("⚠️ Erreur de cache: ") + currentErrorText());
    }
    // An empty list means neither the service nor the cache gave entries. The caller cannot tell
    // this apart from a user with no history.
    co_return QList<Json>{};
}

// The outcome is reduced to a bool. Only Accepted gives true; Refused and Unreachable both give
// false.
QCoro::Task<bool> ApiService::saveReadingProgress(QString token, QString slug, qint64 chapter, qint64 currentPage,
                                                  qint64 totalPages, qint64 progress, qint64 totalChapters,
                                                  qint64 chapterProgress)
{
    const std::shared_ptr<const ApiService> keep = keepAlive();
    co_return (co_await saveReadingProgressOutcome(std::move(token), std::move(slug), chapter, currentPage,
                                                   totalPages, progress, totalChapters, chapterProgress))
              == SaveOutcome::Accepted;
}

// This keeps only the outcome of the full reply, dropping the status and the service time.
QCoro::Task<ApiService::SaveOutcome> ApiService::saveReadingProgressOutcome(QString token, QString slug,
                                                                            qint64 chapter, qint64 currentPage,
                                                                            qint64 totalPages, qint64 progress,
                                                                            qint64 totalChapters,
                                                                            qint64 chapterProgress)
{
    co_return (co_await saveReadingProgressReply(std::move(token), std::move(slug), chapter, currentPage, totalPages,
                                                 progress, totalChapters, chapterProgress))
        .outcome;
}

QCoro::Task<ApiService::SaveReply> ApiService::saveReadingProgressReply(QString token, QString slug, qint64 chapter,
                                                                        qint64 currentPage, qint64 totalPages,
                                                                        qint64 progress, qint64 totalChapters,
                                                                        qint64 chapterProgress)
{
    SaveReply reply;
    const std::shared_ptr<const ApiService> keep = keepAlive();
    // The delay is awaited before any request is built or logged.
    co_await _simulateNetworkDelay();
    const QStringList secrets{token};
    // A local copy of the store pointer keeps the preference store held through the awaits that
    // follow.
    const std::shared_ptr<PreferenceStore> store = _preferences;
    // This is set only after a 2xx reply. It decides whether the entry is written as confirmed or
    // as pendingSync.
    bool accepted = false;
    try {
        const QUrl url = endpoint(QStringLiteral("/users/reading-progress"));
        logLine(QStringLiteral("📚 Sauvegarde de la progression de lecture pour ") + slug
                + QStringLiteral(" chapitre ") + num(chapter) + QStringLiteral(" (page ") + num(currentPage)
                + QStringLiteral("/") + num(totalPages) + QStringLiteral(" - ") + num(progress)
                + QStringLiteral("%)"));
        logLine(QStringLiteral("📚 Route utilisée: ") + url.toString());
        const std::string now = ss(Clock::now().toIso8601String());
        Json body = Json::object();
        body["mangaSlug"] = ss(slug);
        body["chapter"] = chapter;
        body["currentChapter"] = chapter;
        body["currentPage"] = currentPage;
        body["totalPages"] = totalPages;
        body["progress"] = progress;
        body["updatedAt"] = now;
        body["lastReadAt"] = now;
        // With totalChapters at 0 or below, both fields are left out of the body, so
        // chapterProgress is not sent at all.
        if (totalChapters >= 1) {
            body["totalChapters"] = totalChapters;
            body["chapterProgress"] = chapterProgress;
        }
        logLine(QStringLiteral("📤 Données envoyées: ") + textForm(body));
        HttpHeaders headers = kContentJson + kAcceptJson;
        headers.append({"Authorization", bearer(token)});
        const HttpResponse r = co_await servicePost(*_client, url, dumpJson(body).toUtf8(), headers, kProgressTimeout);
        reply.status = r.status;
        // Any status other than 200 or 201 returns at once, so no local entry is written, not even
        // a pending one.
        if (r.status != 200 && r.status != 201) {
            logLine(QStringLiteral("❌ Échec de la sauvegarde: ") + num(r.status) + QStringLiteral(" - ")
                    + redact(r.body, secrets));
            // Client errors count as refused, except 408 and 429. For example, 404 gives Refused,
            // while 429, 503 or 302 give Unreachable.
            const bool refused = r.status >= 400 && r.status < 500 && r.status != 408 && r.status != 429;
            reply.outcome = refused ? SaveOutcome::Refused : SaveOutcome::Unreachable;
            co_return reply;
        }
        logLine(QStringLiteral("✅ Progression sauvegardée sur le serveur avec succès"));
        // This is set before the body is read, so a reply whose body does not parse still counts
        // as accepted.
        accepted = true;
        // The position as the service keeps it, with its own update time, when it gives it.
        try {
            const Json data = parseJson(r.body);
            // Only an object under progress is used. A non-object body, or a missing key, gives
            // null and is skipped.
            const Json item = data.is_object() ? data.value("progress", Json()) : Json();
            if (item.is_object()) {
                reply.serviceTime = optString(item, "updatedAt");
                notePositions(token, QList<Json>{item});
            }
        } catch (...) {
            // An answer without the position: accepted all the same.
        }
    } catch (...) {
        // Exceptions from building or sending the request leave accepted false. Only this path
        // reaches the offline write below.
        logLine(QStringLiteral("❌ Erreur lors de la sauvegarde de la progression: ")
                + redact(currentErrorText(), secrets));
    }

    // The same match is given to upsertEntry in both the accepted branch and the offline branch.
    const HistoryMatch sameChapter = HistoryMatch::workAndChapter(slug, chapter);
    if (accepted) {
        try {
            Json manga = Json::object();
            manga["slug"] = ss(slug);
            // This starts with a slug-only manga object. If the details fetch fails, this minimal
            // entry is what gets stored.
            Json entry = progressEntry(slug, chapter, currentPage, totalPages, progress, manga);
            try {
                // Details are fetched only after the service accepted. A failure here is logged
                // and does not stop the local write.
                const Manga details = co_await getMangaDetails(slug);
                Json known = Json::object();
                known["slug"] = ss(slug);
                known["title"] = ss(details.title);
                known["cover"] = ss(details.coverUrl);
                entry["manga"] = std::move(known);
                // totalChapters is stored even when the count is 0. chapterProgress is added only
                // for a count of 1 or more.
                entry["totalChapters"] = details.chapterCount;
                if (details.chapterCount >= 1) {
                    // The stored chapterProgress is derived from the details, not from the
                    // caller's value. Chapter 3 of 12 gives 25, and chapter 2 of 3 gives
                    // round(66.67) = 67.
                    const qint64 percent =
                        qint64(std::round(double(chapter) * 100.0 / double(details.chapterCount)));
                    entry["chapterProgress"] = percent;
                    logLine(QStringLiteral("📊 Progression des chapitres: ") + num(chapter) + QStringLiteral("/")
                            + num(details.chapterCount) + QStringLiteral(" (") + num(percent)
                            + QStringLiteral("%)"));
                }
            } catch (...) {
                logLine(QStringLiteral("⚠️ Erreur lors de la récupération des détails du manga: ")
                        + currentErrorText());
            }
            // A failing local write only logs. The outcome stays Accepted.
            co_await ReadingHistory::upsertEntry(*store, std::move(entry), sameChapter, kHistoryLimit);
            logLine(QStringLiteral("✅ Progression également sauvegardée localement"));
        } catch (...) {
            logLine(QStringLiteral("⚠️ Erreur lors de la mise à jour du cache local: ") + currentErrorText());
        }
        // Accepted is returned even when the local history could not be updated.
        reply.outcome = SaveOutcome::Accepted;
        co_return reply;
    }

    // The service could not be reached: keep the position on the device only.
    try {
        Json manga = Json::object();
        manga["slug"] = ss(slug);
        // No details are fetched in this branch, so title and cover are stored as empty strings.
        manga["title"] = "";
        manga["cover"] = "";
        Json entry = progressEntry(slug, chapter, currentPage, totalPages, progress, manga);
        // The flag marks this entry as held only on the device.
        entry["pendingSync"] = true;
        co_await ReadingHistory::upsertEntry(*store, std::move(entry), sameChapter, kHistoryLimit);
        logLine(QStringLiteral("✅ Progression sauvegardée en local uniquement (mode hors ligne)"));
    } catch (...) {
        logLine(QStringLiteral("❌ Échec de la sauvegarde locale également: ") + currentErrorText());
    }
    // Unreachable is returned whether or not the local write succeeded.
    reply.outcome = SaveOutcome::Unreachable;
    co_return reply;
}

QCoro::Task<bool> ApiService::deleteReadingProgress(QString token, QString slug, qint64 chapter)
{
    const std::shared_ptr<const ApiService> keep = keepAlive();
    // The delay comes before slug validation and before the request.
    co_await _simulateNetworkDelay();
    const QStringList secrets{token};
    const std::shared_ptr<PreferenceStore> store = _preferences;
    QString segment;
    try {
        segment = pathSegment(slug);
    } catch (...) {
        // "", "." or "..": no work is named so, and the request would name another
        // resource. Nothing is sent and nothing removed: that is no success, and not the
        // network failure either, after which the local entries go.
        logLine(QStringLiteral("❌ Erreur lors de la suppression de la progression: ") + currentErrorText());
        co_return false;
    }
    // This is set only by an exception. A reply with a bad status returns false directly, leaving
    // local entries untouched.
    bool failed = false;
    try {
        const QUrl url = endpoint(QStringLiteral("/users/mangas/reading-progress/") + segment);
        logLine(QStringLiteral("🗑️ Suppression de la progression de lecture pour ") + slug
                + QStringLiteral(" chapitre ") + num(chapter));
        logLine(QStringLiteral("🗑️ Route utilisée: ") + url.toString());
        HttpHeaders headers = kAcceptJson;
        headers.append({"Authorization", bearer(token)});
        const HttpResponse r = co_await serviceDelete(*_client, url, headers, kProgressTimeout);
        // Only 200 and 204 count as deleted. For example, a 404 returns false and keeps the local
        // history as it was.
        if (r.status != 200 && r.status != 204) {
            logLine(QStringLiteral("❌ Échec de la suppression: ") + num(r.status) + QStringLiteral(" - ")
                    + redact(r.body, secrets));
            co_return false;
        }
        logLine(QStringLiteral("✅ Progression supprimée avec succès"));
    } catch (...) {
        logLine(QStringLiteral("❌ Erreur lors de la suppression de la progression: ")
                + redact(currentErrorText(), secrets));
        failed = true;
    }

    if (!failed) {
        // Every entry of the work, in either shape, whatever its chapter.
        try {
            // With no stored history, the update is skipped, and the call still returns true.
            if (ReadingHistory::exists(*store)) {
                co_await ReadingHistory::update(
                    *store,
                    [&](Json& list) {
                        ReadingHistory::removeAll(list, HistoryMatch::work(slug));
                        return true;
                    },
                    ReadingHistory::WhenAbsent::Skip);
                logLine(QStringLiteral("✅ Progression supprimée localement également"));
            }
        } catch (...) {
            logLine(QStringLiteral("⚠️ Erreur lors de la suppression locale: ") + currentErrorText());
        }
        // True reflects the service delete. A failed local removal only logs.
        co_return true;
    }

    // After a network error: only the reader-shaped entries of that chapter.
    try {
        // After a network exception with no stored history, nothing can be removed, so the call
        // reports false.
        if (!ReadingHistory::exists(*store))
            co_return false;
        co_await ReadingHistory::update(
            *store,
            [&](Json& list) {
                // This match is narrower than the one after a successful delete. It removes only
                // entries keyed by the nested slug and currentChapter for this chapter, so other
                // chapters and other key shapes remain.
                ReadingHistory::removeAll(list, HistoryMatch::workAndChapter(slug, chapter,
                                                                             HistorySlugKey::NestedSlug,
                                                                             HistoryChapterKey::CurrentChapter));
                return true;
            },
            ReadingHistory::WhenAbsent::Skip);
        logLine(QStringLiteral("✅ Progression supprimée localement avec succès"));
        // True here means the entries were removed only on the device; the service was not
        // updated.
        co_return true;
    } catch (...) {
        logLine(QStringLiteral("❌ Échec de la suppression locale: ") + currentErrorText());
    }
    // Reached only when the local removal threw.
    co_return false;
}

} // namespace kestrova
