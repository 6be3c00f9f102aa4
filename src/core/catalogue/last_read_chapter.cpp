/*
 * Finds the chapter at which a work is reopened. When the user is signed in, the server's reading
 * progress is checked first, and its answer is also written into the work's entry in the stored
 * reading history. Otherwise the stored history, a JSON list, is searched. Anything not found, and
 * any exception, gives chapter 1.
 */
#include "last_read_chapter.h"

#include "platform/log.h"
#include "services/api_service.h"
#include "services/auth_service.h"
#include "services/reading_history.h"

namespace kestrova {
namespace last_read {

namespace {

bool textEquals(const Json& object, const char* key, const QString& value)
{
    const auto it = object.find(key);
    // Matches only when the key exists and holds a string.
    return it != object.end() && it->is_string() && qs(it->get<std::string>()) == value;
}

// The work named by "mangaSlug" or by "manga"."slug" (a "manga" that is not an object
// names nothing).
bool entryIsFor(const Json& entry, const QString& slug)
{
    if (textEquals(entry, "mangaSlug", slug))
        return true;
    const auto manga = entry.find("manga");
    return manga != entry.end() && manga->is_object() && textEquals(*manga, "slug", slug);
}

} // namespace

std::optional<qint64> serverChapter(const QList<Json>& progress, const QString& slug)
{
    for (const Json& item : progress) {
        if (!item.is_object() || !textEquals(item, "mangaSlug", slug))
            continue;
        // Only the top-level "mangaSlug" is looked at here, and the first matching object wins. A
        // match without "chapter" gives 1.
        return optInt(item, "chapter").value_or(1);
    }
    return std::nullopt;
}

std::optional<LocalMatch> localChapter(const Json& cache, const QString& slug)
{
    // A stored value that is not a list throws; lastReadChapterTask catches it and returns 1.
    if (!cache.is_array())
        throw TypeError(QStringLiteral("type '") + jsonTypeName(cache)
                        + QStringLiteral("' is not a subtype of type 'List<dynamic>'"));
    for (const Json& entry : cache) {
        // Null entries are skipped; any other entry that is not an object throws.
        if (entry.is_null())
            continue;
        if (!entry.is_object())
            throw TypeError(QStringLiteral("type '") + jsonTypeName(entry)
                            + QStringLiteral("' is not a subtype of type 'Map<String, dynamic>'"));
        bool match = false;
        // When "manga" is present it must be an object, and its slug is checked before
        // "mangaSlug".
        if (isPresent(entry, "manga")) {
            const Json& manga = entry.at("manga");
            if (!manga.is_object())
                throw TypeError(QStringLiteral("type '") + jsonTypeName(manga)
                                + QStringLiteral("' is not a subtype of type 'Map<String, dynamic>'"));
            match = textEquals(manga, "slug", slug);
        }
        if (!match)
            match = textEquals(entry, "mangaSlug", slug);
        if (!match)
            continue;
        LocalMatch found;
        found.entry = entry;
        // "currentChapter" takes precedence: {"currentChapter": 5, "chapter": 3} gives 5; with
        // neither key the result is 1.
        if (const auto current = optInt(entry, "currentChapter"))
            found.chapter = *current;
        else
            found.chapter = optInt(entry, "chapter").value_or(1);
        return found;
    }
    return std::nullopt;
}

bool writeBack(Json& cache, const QString& slug, qint64 chapter)
{
    if (!cache.is_array())
        throw TypeError(QStringLiteral("type '") + jsonTypeName(cache)
                        + QStringLiteral("' is not a subtype of type 'List<dynamic>'"));
    for (Json& entry : cache) {
        if (!entry.is_object() || !entryIsFor(entry, slug))
            continue;
        // Both fields get the server's chapter, on the first matching entry only. When no entry
        // matches, the list is left as it is and false is returned.
        entry["currentChapter"] = chapter;
        entry["chapter"] = chapter;
        return true;
    }
    return false;
}

} // namespace last_read

namespace {

void logNothingFound(const QString& slug)
{
    logLine(QStringLiteral("📖 Aucune progression trouvée pour ") + slug + QStringLiteral(", retour au chapitre 1"));
}

// Stores the server's chapter in the work's existing cache entry. The list is changed in
// the store's memory at once; saving it to disk finishes on its own.
void startWriteBack(const std::shared_ptr<PreferenceStore>& prefs, const QString& slug, qint64 chapter)
{
    const auto failed = [](const QString& error) {
        logLine(QStringLiteral("⚠️ Erreur lors de la mise à jour du cache local: ") + error);
    };
    try {
        bool changed = false;
        QCoro::Task<void> saving = ReadingHistory::update(
            *prefs,
            [&](Json& list) {
                changed = last_read::writeBack(list, slug, chapter);
                return changed;
            },
            ReadingHistory::WhenAbsent::Skip);
        // `changed` is read right after update returns, so the message is logged only when the
        // callback has already reported a write.
        if (changed)
            logLine(QStringLiteral("📖 Cache local mis à jour avec les données du serveur"));
        // The save is awaited in a separate coroutine that holds its own copy of `prefs`, so the
        // store stays alive until the save ends. Its errors are logged through `failed`.
        [](QCoro::Task<void> task, std::shared_ptr<PreferenceStore> keep, auto onError) -> QCoro::Task<void> {
            try {
                co_await task;
            } catch (const std::exception& e) {
                onError(errorText(e));
            }
        }(std::move(saving), prefs, failed);
    } catch (const std::exception& e) {
        failed(errorText(e));
    }
}

// Arguments reach the coroutine as named values: a temporary handed straight to a coroutine
// parameter is destroyed twice by the compiler in use.
QCoro::Task<qint64> lastReadChapterTask(AuthService* auth, ApiService* api, std::shared_ptr<PreferenceStore> prefs,
                                        QString slug);

} // namespace

QCoro::Task<qint64> getLastReadChapter(AuthService* auth, ApiService* api,
                                       const std::shared_ptr<PreferenceStore>& prefs, const QString& slug)
{
    return lastReadChapterTask(auth, api, prefs, slug);
}

namespace {

QCoro::Task<qint64> lastReadChapterTask(AuthService* auth, ApiService* api, std::shared_ptr<PreferenceStore> prefs,
                                        QString slug)
{
    try {
        // The server is asked only when a signed-in auth service and an api service are both
        // given.
        if (auth && auth->isAuthenticated() && api) {
            // Without a token, an empty one is sent.
            const QString token = auth->token().value_or(QString());
            const QList<Json> progress = co_await api->getReadingProgress(token);
            if (const auto chapter = last_read::serverChapter(progress, slug)) {
                logLine(QStringLiteral("📖 Progression trouvée sur le serveur pour ") + slug
                        + QStringLiteral(": Chapitre ") + QString::number(*chapter));
                if (prefs)
                    startWriteBack(prefs, slug, *chapter);
                co_return *chapter;
            }
        }
        // With no store or no stored history, the answer is chapter 1.
        const std::optional<QString> text = prefs ? prefs->getString(ReadingHistory::kKey) : std::nullopt;
        if (!text) {
            logNothingFound(slug);
            co_return 1;
        }
        // A parse error, or a TypeError from localChapter, is caught below and gives chapter 1.
        const auto found = last_read::localChapter(parseJson(*text), slug);
        if (!found) {
            logNothingFound(slug);
            co_return 1;
        }
        logLine(QStringLiteral("📖 Historique trouvé pour ") + slug + QStringLiteral(": ") + textForm(found->entry));
        logLine(QStringLiteral("📖 Progression trouvée localement pour ") + slug + QStringLiteral(": Chapitre ")
                + QString::number(found->chapter));
        co_return found->chapter;
    } catch (const std::exception& e) {
        logLine(QStringLiteral("❌ Erreur lors de la récupération du dernier chapitre lu: ") + errorText(e));
    }
    // Reached only after an exception has been caught and logged.
    co_return 1;
}

} // namespace

} // namespace kestrova
