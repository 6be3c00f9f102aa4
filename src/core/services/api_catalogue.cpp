// ApiService: the catalogue endpoints, the client version, the built-in sample
// catalogue's generated records and the manga cache ("mangaCache").
#include "api_service.h"

#include "api_service_internal.h"
#include "catalogue/list_codec.h"
#include "platform/build_config.h"
#include "platform/log.h"

#include <QCoroFuture>
#include <QHash>
#include <QtConcurrent/QtConcurrentRun>
#include <algorithm>

using namespace std::chrono_literals;

namespace kestrova {

using namespace api_detail;

// This is the preference-store key holding the whole cache as one JSON array of encoded works.
const QString ApiService::kMangaCacheKey = QStringLiteral("mangaCache");

namespace {

// These are per-request timeouts: 5 s for the chapter list and 10 s for the client version.
constexpr auto kChaptersTimeout = 5000ms;
constexpr auto kVersionTimeout = 10000ms;

// The decode is strict: one item that Manga::fromJson refuses makes the whole list throw. Contrast
// tolerantConvert.
QList<Manga> decodeMangaList(const Json& list)
{
    QList<Manga> out;
    out.reserve(qsizetype(list.size()));
    for (const Json& item : list)
        out.append(Manga::fromJson(item));
    return out;
}

// A top-level value that is not an array is refused with a TypeError naming its JSON type. Callers
// treat that as an unreadable cache.
QList<Manga> decodeMangaCache(const QString& text)
{
    const Json list = parseJson(text);
    if (!list.is_array())
        throw TypeError(QStringLiteral("type '%1' is not a subtype of type 'List<dynamic>'")
                            .arg(jsonTypeName(list)));
    return decodeMangaList(list);
}

QString encodeMangaList(const QList<Manga>& mangas)
{
    Json list = Json::array();
    for (const Manga& m : mangas)
        list.push_back(m.toJson());
    return dumpJson(list);
}

// The `/mangas` answer, decoded on the list worker. Exceptions stay on the worker: the
// result says what happened.
struct DecodedCatalogue {
    bool parsed = false;   // the body is JSON
    bool accepted = false; // a bare list, or a successful envelope with a "mangas" list
    // The count stays "inconnu" when the JSON is neither an array nor an object with a "mangas"
    // array.
    QString count = QStringLiteral("inconnu");
    QList<Manga> mangas;
    QString error; // the text of the failure, when there is one
};

// Every exception is caught, so nothing crosses back from the worker thread as an exception. For
// example, "[{…},{…}]" gives parsed, count "2" and accepted. A body of
// {"success":false,"mangas":[…]} gets a count but is not accepted.
DecodedCatalogue decodeCatalogueAnswer(const QString& body)
{
    DecodedCatalogue out;
    try {
        const Json data = parseJson(body);
        out.parsed = true;
        if (data.is_array())
            out.count = num(qint64(data.size()));
        else if (data.is_object() && data.contains("mangas") && data["mangas"].is_array())
            out.count = num(qint64(data["mangas"].size()));
        if (data.is_array()) {
            out.accepted = true;
            out.mangas = decodeMangaList(data);
        } else if (isSuccess(data) && data.contains("mangas") && data["mangas"].is_array()) {
            out.accepted = true;
            out.mangas = decodeMangaList(data["mangas"]);
        }
    } catch (const std::exception& e) {
        // If `parsed` is already true, an item failed to decode. The partial list is dropped so it
        // cannot be taken for the catalogue.
        out.error = errorText(e);
        out.mangas.clear();
    } catch (...) {
        out.error = QStringLiteral("Erreur inconnue");
        out.mangas.clear();
    }
    return out;
}

// The search is linear and returns the first work with the slug. The pointer is valid only while
// `mangas` lives unchanged.
const Manga* findBySlug(const QList<Manga>& mangas, const QString& slug)
{
    for (const Manga& m : mangas)
        if (m.slug == slug)
            return &m;
    return nullptr;
}

// The result of a merge into the manga cache, made on the list worker.
struct MergedCache {
    bool stored = false;    // `text` is to be stored
    QString text;           // the merged cache, encoded
    QString readError;      // the kept cache was unreadable and was started afresh
    std::exception_ptr error; // the merge failed: nothing is stored
    // This is the number of works in the merged cache.
    qsizetype count = 0;
    QList<std::pair<QString, qint64>> watched; // chapter counts of the works the log follows
};

} // namespace

struct MangaCacheLane {
    int running = 0; // merges started and not yet stored (interface thread)
    // Merges are numbered as they start; one whose result comes back after a later one's
    // was stored is not stored: the later result already holds its works (interface thread).
    quint64 started = 0;
    quint64 stored = 0;
    std::optional<QString> latest; // the last merge's result (list worker only)
};

namespace {

// Each work replaces the first cached one with its slug, or is added. `kept` is the
// stored cache when no merge is under way; otherwise the lane's latest result is used.
MergedCache mergeCacheJob(std::shared_ptr<MangaCacheLane> lane, bool fromStore,
                          std::optional<QString> kept, QList<Manga> mangas, bool onlyIfKept)
{
    MergedCache out;
    // With `fromStore`, the text read on the interface thread is used. Otherwise the previous
    // merge's result left in `lane->latest` is used, which is current because the worker runs jobs
    // one at a time.
    const std::optional<QString> text = fromStore ? kept : lane->latest;
    try {
        // When only refreshing and no cache exists, nothing is created: `stored` stays false.
        if (!text && onlyIfKept) {
            lane->latest = text; // the next merge starts from what was there: nothing
            return out;
        }
        QList<Manga> cached;
        if (text) {
            try {
                cached = decodeMangaCache(*text);
            } catch (...) {
                // When only refreshing, an unreadable cache is an error and nothing is written. A
                // full update instead starts from an empty list and reports `readError`.
                if (onlyIfKept)
                    throw;
                out.readError = currentErrorText();
                cached.clear();
            }
        }
        QHash<QString, qsizetype> bySlug;
        bySlug.reserve(cached.size() + mangas.size());
        // Walking backwards makes the first occurrence of a duplicated slug own the index. For
        // example, cached slugs [a, b, a] map a to 0, since index 2 is inserted first and then
        // overwritten by 0.
        for (qsizetype i = cached.size() - 1; i >= 0; --i)
            bySlug.insert(cached.at(i).slug, i);
        // An incoming work replaces the indexed one or is appended and indexed. So a second
        // incoming work with the same slug replaces the first. For example, new [x, x'] with x
        // uncached leaves only x' at the end.
        for (const Manga& m : mangas) {
            const auto it = bySlug.constFind(m.slug);
            if (it != bySlug.constEnd()) {
                cached[*it] = m;
            } else {
                bySlug.insert(m.slug, cached.size());
                cached.append(m);
            }
        }
        out.text = encodeMangaList(cached);
        out.stored = true;
        out.count = cached.size();
        // Chapter counts for these three slugs are collected for the log written after storage.
        for (const char* watched : {"solo-leveling", "omniscient-readers-viewpoint", "mount-hua-sect"})
            if (const Manga* m = findBySlug(cached, QLatin1String(watched)))
                out.watched.append({QLatin1String(watched), m->chapterCount});
        // The next queued merge builds on this merged text instead of the store, which has not
        // been written yet.
        lane->latest = out.text;
    } catch (...) {
        out.error = std::current_exception();
        // On failure, the next merge starts from this merge's input, so earlier works are not
        // lost.
        lane->latest = text; // the next merge starts from what was there
    }
    return out;
}

// A work looked up in the kept cache, on the list worker: decoding a cache of thousands
// of works takes a good part of a second, which the interface thread must not wait out
// when the service is out of reach and the cache is the fallback. `notFound`, when not
// empty, is the error a missing work gives.
struct CachedLookup {
    std::optional<Manga> manga;
    QString error; // the cache was unreadable, or the work is missing and `notFound` given
};

// This runs on the list worker. Every failure, including a missing work when `notFound` is given,
// comes back as text in `error`.
CachedLookup lookUpCachedManga(QString text, QString slug, QString notFound)
{
    CachedLookup out;
    try {
        const QList<Manga> cached = decodeMangaCache(text);
        // With an empty `notFound`, a missing work gives neither a manga nor an error.
        if (const Manga* m = findBySlug(cached, slug))
            out.manga = *m;
        else if (!notFound.isEmpty())
            throw MessageError(notFound);
    } catch (...) {
        out.error = currentErrorText();
    }
    return out;
}

// The kept cache read from the store, then searched on the list worker. No cache gives an
// empty result.
QCoro::Task<CachedLookup> lookUpInMangaCache(const PreferenceStore& store, QString slug, QString notFound)
{
    // The store is read on the calling thread. A read failure becomes `error`, and an absent key
    // returns a result with neither manga nor error.
    std::optional<QString> text;
    CachedLookup unreadable;
    try {
        text = store.getString(ApiService::kMangaCacheKey);
    } catch (...) {
        unreadable.error = currentErrorText();
    }
    if (!text)
        co_return unreadable;
    // The text, slug and message are passed by value into the job, so the worker owns its copies.
    QFuture<CachedLookup> lookup = QtConcurrent::run(listWorker(), &lookUpCachedManga, *text, slug, notFound);
    co_return co_await lookup;
}

// The record standing in for a recent-updates item that could not be converted.
Manga errorPlaceholder(const Json& item)
{
    // Non-object items make this throw, so tolerantConvert cannot stand in for them. The throw
    // reaches getRecentUpdates' handler.
    requireObject(item);
    std::optional<QString> id = optString(item, "_id");
    if (!id)
        id = optString(item, "id");
    Manga m;
    // With no "_id" or "id", the current time's text serves as the id.
    m.id = id.value_or(Clock::now().toString());
    m.slug = optString(item, "slug").value_or(QStringLiteral("error-manga"));
    m.title = optString(item, "title").value_or(QStringLiteral("Manga avec erreur"));
    m.description = QStringLiteral("Description non disponible");
    m.synopsis = QString();
    m.authors = {QStringLiteral("Inconnu")};
    m.genres = {QStringLiteral("Inconnu")};
    m.coverUrl = QString();
    m.type = MangaType::manga;
    m.status = MangaStatus::ongoing;
    m.rating = 0.0;
    m.chapterCount = 0;
    m.updatedAt = Clock::now();
    m.isNew = false;
    m.chapterUrlPattern = QString();
    m.source = QStringLiteral("api");
    return m;
}

// Converts one recent-updates item, replacing it by the placeholder when it is refused.
Manga tolerantConvert(Json item, const QString& failureLine)
{
    // Object items lacking both ids get an "_id" of the current epoch milliseconds before
    // conversion.
    if (item.is_object() && isAbsent(item, "_id") && isAbsent(item, "id"))
        item["_id"] = ss(num(Clock::nowUtc().millisecondsSinceEpoch()));
    try {
        return Manga::fromJson(item);
    } catch (const std::exception& e) {
        logLine(failureLine + errorText(e));
    }
    return errorPlaceholder(item);
}

void logChapterWarnings(qint64 chapter, qint64 count)
{
    // The warning fires only when the chapter exceeds the count by more than 5. For example, with
    // count 100, chapter 106 warns and 105 does not. Nothing else changes.
    if (chapter > count + 5) {
        logLine(QStringLiteral("⚠️ Le chapitre ") + num(chapter)
                + QStringLiteral(" dépasse probablement le nombre disponible (") + num(count)
                + QStringLiteral(")"));
        logLine(QStringLiteral("⚠️ Nous allons quand même essayer de le charger, mais il peut ne pas exister."));
    }
}

// Signed, unsigned and floating numbers are each compared by kind. For example, 12.0 matches 12
// and 12.5 does not. A missing "number", a string, or a negative n against an unsigned value never
// matches. A chapter that is not an object throws.
bool chapterNumberEquals(const Json& chapter, qint64 n)
{
    requireObject(chapter);
    auto it = chapter.find("number");
    if (it == chapter.end())
        return false;
    if (it->is_number_integer())
        return it->get<qint64>() == n;
    if (it->is_number_unsigned())
        return n >= 0 && it->get<quint64>() == quint64(n);
    if (it->is_number_float())
        return it->get<double>() == double(n);
    return false;
}

} // namespace

// ============================================================================
// Catalogue
// ============================================================================

QCoro::Task<QList<Manga>> ApiService::getAllManga()
{
    // The isFallback flag is dropped: callers of this method cannot tell sample data from the
    // service's list.
    MangaListAnswer answer = co_await getAllMangaAnswer();
    co_return std::move(answer.mangas);
}

QCoro::Task<MangaListAnswer> ApiService::getAllMangaAnswer()
{
    const std::shared_ptr<const ApiService> keep = keepAlive();
    logLine(QStringLiteral("📚 Récupération de tous les mangas depuis le serveur..."));
    try {
        const HttpResponse r = co_await serviceGet(*_client, endpoint(QStringLiteral("/mangas")), kAcceptJson);
        // A non-200 status is thrown into the handler below, which answers with the sample
        // catalogue flagged as fallback.
        if (r.status != 200) {
            logLine(QStringLiteral("Erreur HTTP ") + num(r.status) + QStringLiteral(": ") + r.body);
            throw MessageError(QStringLiteral("Échec de la récupération des mangas (") + num(r.status)
                               + QStringLiteral(")"));
        }
        (void)BuildConfig::instance(); // settled on this thread before the worker reads it
        // Decoding thousands of works runs on the list worker. Exceptions stay there and come back
        // as fields of `decoded`.
        DecodedCatalogue decoded = co_await QtConcurrent::run(listWorker(), &decodeCatalogueAnswer, r.body);
        // An unparsable body and a failed item decode are both rethrown here, so either ends in
        // the fallback.
        if (!decoded.parsed)
            throw Error(decoded.error);
        logLine(QStringLiteral("📚 Réponse reçue - Nombre de mangas: ") + decoded.count);
        if (!decoded.error.isEmpty())
            throw Error(decoded.error);

        MangaListAnswer answer;
        if (decoded.accepted) {
            answer.mangas = std::move(decoded.mangas);
            logLine(QStringLiteral("📚 ") + num(answer.mangas.size()) + QStringLiteral(" mangas chargés avec succès"));
        } else {
            logLine(QStringLiteral("Format de réponse inattendu, utilisation de données factices"));
            answer.mangas = Manga::getDummyData();
            answer.isFallback = true;
        }
        // The cache merge is started and not awaited, so the answer returns before the cache is
        // written.
        startMangaCacheUpdate(answer.mangas);
        co_return answer;
    } catch (...) {
        logLine(QStringLiteral("⚠️ Erreur lors de la récupération des mangas: ") + currentErrorText());
    }
    // Every failure, network ones included, yields the sample catalogue with isFallback set, so
    // the method never throws.
    co_return MangaListAnswer{Manga::getDummyData(), true};
}

QCoro::Task<Manga> ApiService::getMangaDetails(QString slug)
{
    const std::shared_ptr<const ApiService> keep = keepAlive();
    co_await _simulateNetworkDelay();

    std::optional<Manga> fetched;
    try {
        const HttpResponse r =
            co_await serviceGet(*_client, endpoint(QStringLiteral("/mangas/") + pathSegment(slug)), kAcceptJson);
        if (r.status != 200)
            throw MessageError(QStringLiteral("Échec de la récupération des détails du manga"));
        const Json data = parseJson(r.body);
        logLine(QStringLiteral("📚 Détails reçus pour le manga: ") + slug);
        // A 200 is not enough: the answer must be a success and carry "manga". Otherwise the cache
        // and samples below are tried.
        if (!isSuccess(data) || isAbsent(data, "manga"))
            throw MessageError(QStringLiteral("Manga non trouvé"));
        fetched = Manga::fromJson(data["manga"]);
    } catch (...) {
        logLine(QStringLiteral("⚠️ Erreur lors de la récupération des détails du manga depuis l'API: ")
                + currentErrorText());
    }

    if (fetched) {
        const Manga result = *fetched;
        // Refresh the cached copy, only when a cache exists.
        try {
            QList<Manga> refreshed;
            refreshed.append(result);
            // `true` limits this to refreshing an existing cache: with no cache, none is created.
            // A merge failure is only logged, and the fetched work is still returned.
            const bool stored = co_await mergeIntoMangaCache(std::move(refreshed), true);
            if (stored)
                logLine(QStringLiteral("📦 Manga ") + slug + QStringLiteral(" mis à jour dans le cache avec ")
                        + num(result.chapterCount) + QStringLiteral(" chapitres"));
        } catch (...) {
            logLine(QStringLiteral("⚠️ Erreur lors de la mise à jour du cache: ") + currentErrorText());
        }
        co_return result;
    }

    // 1. The manga cache.
    {
        // The fallbacks run in order: cache, then sample catalogue, then a generated record. The
        // last always succeeds, so a missing work never makes this method fail.
        const CachedLookup found =
            co_await lookUpInMangaCache(*_preferences, slug, QStringLiteral("Manga non trouvé dans le cache"));
        if (found.manga) {
            logLine(QStringLiteral("📦 Manga ") + slug + QStringLiteral(" récupéré depuis le cache avec ")
                    + num(found.manga->chapterCount) + QStringLiteral(" chapitres"));
            co_return *found.manga;
        }
        if (!found.error.isEmpty())
            logLine(QStringLiteral("⚠️ Erreur lors de la récupération depuis le cache: ") + found.error);
    }

    // 2. The sample catalogue.
    const QList<Manga> samples = Manga::getDummyData();
    if (const Manga* m = findBySlug(samples, slug)) {
        logLine(QStringLiteral("Manga fictif trouvé pour ") + slug + QStringLiteral(" avec ")
                + num(m->chapterCount) + QStringLiteral(" chapitres"));
        co_return *m;
    }

    // 3. A record generated from the slug.
    const Manga generated = generatedManga(slug);
    logLine(QStringLiteral("Création d'un manga fictif pour ") + slug + QStringLiteral(" avec ")
            + num(generated.chapterCount) + QStringLiteral(" chapitres"));
    co_return generated;
}

QCoro::Task<QList<Manga>> ApiService::getRecentUpdates()
{
    const std::shared_ptr<const ApiService> keep = keepAlive();
    logLine(QStringLiteral("📚 Récupération des mises à jour récentes..."));
    bool useFallback = false;
    QList<Manga> result;
    try {
        // The query asks the service for works updated in the last day.
        const HttpResponse r = co_await serviceGet(*_client, 
            endpoint(QStringLiteral("/mangas/recently-updated?days=1")), kAcceptJson);
        if (r.status != 200) {
            logLine(QStringLiteral("❌ Erreur HTTP ") + num(r.status)
                    + QStringLiteral(" lors de la récupération des mises à jour récentes"));
            logLine(QStringLiteral("📄 Réponse: ") + r.body);
            useFallback = true;
        } else {
            const Json data = parseJson(r.body);
            logLine(QStringLiteral("📚 Mises à jour récentes - Réponse reçue"));
            try {
                // A success envelope and a bare array are both accepted. Each item goes through
                // tolerantConvert, so one bad item becomes a placeholder instead of failing the
                // list.
                if (isSuccess(data) && data.contains("mangas") && data["mangas"].is_array()) {
                    for (const Json& item : data["mangas"])
                        result.append(tolerantConvert(
                            item, QStringLiteral("⚠️ Erreur lors de la conversion d'un manga: ")));
                    logLine(QStringLiteral("📚 ") + num(result.size())
                            + QStringLiteral(" mises à jour récentes chargées avec succès"));
                } else if (data.is_array()) {
                    for (const Json& item : data)
                        result.append(tolerantConvert(
                            item, QStringLiteral("⚠️ Erreur lors de la conversion d'un manga (liste): ")));
                    logLine(QStringLiteral("📚 ") + num(result.size())
                            + QStringLiteral(" mises à jour récentes chargées avec succès (format liste)"));
                } else {
                    logLine(QStringLiteral("⚠️ Format de réponse inattendu pour les mises à jour récentes"));
                    logLine(QStringLiteral("📄 Données reçues: ") + textForm(data));
                    // A JSON string is treated as a second layer of JSON and parsed again. An
                    // inner array is decoded strictly, so a bad item there reaches the handler
                    // below and selects the fallback.
                    if (!data.is_string()) {
                        useFallback = true;
                    } else {
                        std::optional<Json> inner;
                        try {
                            inner = parseJson(qs(data.get<std::string>()));
                        } catch (...) {
                            logLine(QStringLiteral("⚠️ Impossible de parser la chaîne JSON: ")
                                    + currentErrorText());
                            useFallback = true;
                        }
                        if (inner && inner->is_array()) {
                            result = decodeMangaList(*inner);
                            logLine(QStringLiteral("📚 ") + num(result.size())
                                    + QStringLiteral(" mises à jour récentes chargées après parsing"));
                        }
                    }
                }
            } catch (...) {
                logLine(QStringLiteral("⚠️ Erreur lors du traitement des données: ") + currentErrorText());
                useFallback = true;
            }
        }
    } catch (...) {
        logLine(QStringLiteral("⚠️ Erreur lors de la récupération des mises à jour récentes: ")
                + currentErrorText());
        useFallback = true;
    }

    // The fallback derives recent works from the full catalogue instead of the service's list.
    if (useFallback)
        co_return co_await _getFallbackRecentUpdates();
    // Only a non-empty result is merged into the cache, in the background.
    if (!result.isEmpty())
        startMangaCacheUpdate(result);
    co_return result;
}

QCoro::Task<QList<Manga>> ApiService::_getFallbackRecentUpdates()
{
    const std::shared_ptr<const ApiService> keep = keepAlive();
    logLine(QStringLiteral("📚 Utilisation de la méthode de secours pour les mises à jour récentes"));
    const QList<Manga> all = co_await getAllManga();
    // The threshold is three hours before now: 10800 s × 1,000,000 µs.
    const DateTime threshold = Clock::now().addMicroseconds(-10800LL * 1000 * 1000);
    auto newestFirst = [](const Manga& a, const Manga& b) { return a.updatedAt.isAfter(b.updatedAt); };

    QList<Manga> recent;
    for (const Manga& m : all)
        if (m.updatedAt.isAfter(threshold))
            recent.append(m);
    // With fewer than 5 recent works, the 10 newest overall are taken instead. For example, 3
    // recent works among 50 give the 10 newest, and a catalogue of 7 gives all 7.
    if (recent.size() < 5) {
        QList<Manga> sorted = all;
        std::stable_sort(sorted.begin(), sorted.end(), newestFirst);
        const qsizetype count = std::min<qsizetype>(10, sorted.size());
        logLine(QStringLiteral("📚 Trop peu de mangas récents (") + num(recent.size())
                + QStringLiteral("), utilisation des ") + num(count) + QStringLiteral(" plus récents"));
        recent = sorted.mid(0, count);
    }
    // The sort is stable, so works with equal update times keep their catalogue order.
    std::stable_sort(recent.begin(), recent.end(), newestFirst);
    logLine(QStringLiteral("📚 ") + num(recent.size())
            + QStringLiteral(" mangas considérés comme récemment mis à jour (méthode de secours)"));
    co_return recent;
}

QCoro::Task<bool> ApiService::checkChapterExists(QString slug, qint64 chapter)
{
    const std::shared_ptr<const ApiService> keep = keepAlive();
    logLine(QStringLiteral("🔍 Vérification si le chapitre ") + num(chapter) + QStringLiteral(" existe pour ")
            + slug);
    // Chapters below 1 are refused before any request is made.
    if (chapter < 1) {
        logLine(QStringLiteral("❌ Le chapitre ") + num(chapter)
                + QStringLiteral(" n'est pas valide (doit être > 0)"));
        co_return false;
    }
    const QString quoted = QLatin1Char('"') + slug + QLatin1Char('"');
    try {
        // The service is the only one that can say a chapter does not exist.
        try {
            const HttpResponse r = co_await serviceGet(*_client, 
                endpoint(QStringLiteral("/mangas/") + pathSegment(slug) + QStringLiteral("/chapters")),
                kAcceptJson, kChaptersTimeout);
            // Only a 200 with a success envelope and a "chapters" array settles the answer. Any
            // other outcome falls through to the cache.
            if (r.status == 200) {
                const Json data = requireObject(parseJson(r.body));
                if (isSuccess(data) && data.contains("chapters") && data["chapters"].is_array()) {
                    bool exists = false;
                    for (const Json& c : data["chapters"])
                        if (chapterNumberEquals(c, chapter)) {
                            exists = true;
                            break;
                        }
                    logLine(QStringLiteral("✅ Vérification API: chapitre ") + num(chapter) + QLatin1Char(' ')
                            + (exists ? QStringLiteral("existe") : QStringLiteral("n'existe pas")));
                    co_return exists;
                }
            }
        } catch (...) {
            logLine(QStringLiteral("⚠️ Erreur lors de la vérification API du chapitre: ") + currentErrorText());
        }

        // The manga cache.
        {
            const CachedLookup found = co_await lookUpInMangaCache(*_preferences, slug, QString());
            // A cached work makes the chapter count as existing whatever its chapter count is. An
            // overshoot only produces a warning.
            if (found.manga) {
                logLine(QStringLiteral("📚 Cache global: ") + quoted + QStringLiteral(" a ")
                        + num(found.manga->chapterCount) + QStringLiteral(" chapitres (demandé: ") + num(chapter)
                        + QStringLiteral(")"));
                logChapterWarnings(chapter, found.manga->chapterCount);
                co_return true;
            }
            if (!found.error.isEmpty())
                logLine(QStringLiteral("⚠️ Erreur lors de la vérification du cache global: ") + found.error);
        }

        // The details, which always give a record.
        bool detailsFailed = false;
        try {
            // The details call, with its sample and generated fallbacks, normally returns a
            // record, so this branch answers true.
            const Manga m = co_await getMangaDetails(slug);
            logLine(QStringLiteral("📚 Manga ") + quoted + QStringLiteral(" a ") + num(m.chapterCount)
                    + QStringLiteral(" chapitres (demandé: ") + num(chapter) + QStringLiteral(")"));
            logChapterWarnings(chapter, m.chapterCount);
            co_return true;
        } catch (...) {
            logLine(QStringLiteral("⚠️ Erreur lors de la récupération des détails du manga: ")
                    + currentErrorText());
            detailsFailed = true;
        }
        if (detailsFailed) {
            logLine(QStringLiteral("🔍 Vérification de dernier recours: autoriser le chapitre ") + num(chapter)
                    + QStringLiteral(" si > 0"));
            co_return chapter > 0;
        }
    } catch (...) {
        logLine(QStringLiteral("❌ Erreur globale lors de la vérification du chapitre: ") + currentErrorText());
    }
    co_return chapter > 0;
}

QCoro::Task<std::optional<QString>> ApiService::getLatestClientVersion()
{
    const std::shared_ptr<const ApiService> keep = keepAlive();
    logLine(QStringLiteral("🔄 Vérification de la version client disponible sur le serveur..."));
    try {
        const HttpResponse r = co_await serviceGet(*_client, endpoint(QStringLiteral("/settings/clientVersion")),
                                                     kAcceptJson, kVersionTimeout);
        logLine(QStringLiteral("🔄 Statut réponse version: ") + num(r.status));
        logLine(QStringLiteral("🔄 Corps réponse version: ") + r.body);
        if (r.status != 200) {
            logLine(QStringLiteral("❌ Erreur HTTP lors de la récupération de la version: ") + num(r.status));
            co_return std::nullopt;
        }
        const Json data = requireObject(parseJson(r.body));
        // The version is returned only when the answer is a success and carries "value".
        if (isSuccess(data) && isPresent(data, "value")) {
            const QString version = *optString(data, "value");
            logLine(QStringLiteral("✅ Version serveur récupérée: ") + version);
            co_return version;
        }
        logLine(QStringLiteral("⚠️ Format de réponse inattendu pour la version: ") + textForm(data));
    } catch (...) {
        logLine(QStringLiteral("❌ Erreur lors de la récupération de la version serveur: ") + currentErrorText());
    }
    // Every failure and unexpected shape gives nullopt, so the method never throws.
    co_return std::nullopt;
}

// ============================================================================
// Sample catalogue and manga cache
// ============================================================================

qint64 ApiService::generatedChapterCount(const QString& slug)
{
    // The first word in table order that the slug contains wins, and matching is case-sensitive.
    // For example, "return-of-the-sect" gives 150, since "sect" comes before "return".
    // "solo-leveling" gives 180, and a slug with no listed word gives 100.
    static const std::pair<const char*, qint64> table[] = {
        {"leveling", 180}, {"hunter", 180}, {"mount", 150}, {"hua", 150},  {"sect", 150},
        {"return", 120},   {"reincarn", 120}, {"tower", 200}, {"god", 200},
    };
    for (const auto& [word, count] : table)
        if (slug.contains(QLatin1String(word), Qt::CaseSensitive))
            return count;
    return 100;
}

Manga ApiService::generatedManga(const QString& slug)
{
    const BuildConfig& config = BuildConfig::instance();
    const DateTime now = Clock::now();
    Manga m;
    // The id is the current epoch milliseconds, so two records generated for the same slug get
    // different ids.
    m.id = num(now.millisecondsSinceEpoch());
    m.slug = slug;
    m.title = QStringLiteral("Manga ") + slug;
    m.description = QStringLiteral("Description générée pour le manga avec le slug ") + slug;
    m.synopsis = QString();
    m.authors = {QStringLiteral("Auteur inconnu")};
    m.genres = {QStringLiteral("Action"), QStringLiteral("Aventure")};
    m.coverUrl = config.placeholderImageBase + QStringLiteral("500x700?text=") + slug;
    m.type = MangaType::manga;
    m.status = MangaStatus::ongoing;
    m.rating = 4.0;
    m.chapterCount = generatedChapterCount(slug);
    m.updatedAt = now;
    m.isNew = false;
    // "{chapter}" is left in the pattern as a placeholder for the chapter number.
    m.chapterUrlPattern =
        config.primaryBase + QStringLiteral("/manga/") + slug + QStringLiteral("/chapitre/{chapter}");
    m.source = QStringLiteral("api");
    return m;
}

void ApiService::startMangaCacheUpdate(const QList<Manga>& mangas)
{
    // The task runs on by itself; its merge runs on the list worker after the merges
    // started before it.
    (void)_updateMangaCache(mangas);
}

QCoro::Task<bool> ApiService::mergeIntoMangaCache(QList<Manga> mangas, bool onlyIfKept)
{
    const std::shared_ptr<const ApiService> keep = keepAlive();
    // The store and the lane are held by shared pointers, so both outlive the service if it goes
    // away while the worker runs.
    const std::shared_ptr<PreferenceStore> store = _preferences;
    if (!m_cacheLane)
        m_cacheLane = std::make_shared<MangaCacheLane>();
    const std::shared_ptr<MangaCacheLane> lane = m_cacheLane;
    // Decoding, merging and encoding thousands of works stays off the interface thread. The
    // list worker runs one job at a time, so a merge started while another is under way
    // builds on that one's result and neither loses the other's works.
    const bool fromStore = lane->running == 0;
    std::optional<QString> kept;
    if (fromStore)
        kept = store->getString(kMangaCacheKey);
    ++lane->running;
    // Each merge takes the next number in start order. The number decides below whether its result
    // may still be stored.
    const quint64 number = ++lane->started;
    (void)BuildConfig::instance(); // settled on this thread before the worker reads it
    MergedCache merged;
    try {
        merged = co_await QtConcurrent::run(listWorker(), &mergeCacheJob, lane, fromStore, std::move(kept),
                                            std::move(mangas), onlyIfKept);
        if (!merged.readError.isEmpty())
            logLine(QStringLiteral("⚠️ Erreur lors de la lecture du cache: ") + merged.readError);
        // The worker's results may come back out of order.
        if (!merged.error && merged.stored && number > lane->stored) {
            lane->stored = number;
            co_await store->set(kMangaCacheKey, PreferenceStore::Value(merged.text));
        }
    } catch (...) {
        // If awaiting the worker or writing the store throws, the running count is restored before
        // the error propagates, so later merges read the store again.
        --lane->running;
        throw;
    }
    --lane->running;
    // A merge error is rethrown only after the running count is restored.
    if (merged.error)
        std::rethrow_exception(merged.error);
    // A refresh-only merge from getMangaDetails logs there, so the summary is written only for
    // full updates.
    if (merged.stored && !onlyIfKept) {
        logLine(QStringLiteral("📦 Cache manga mis à jour avec ") + num(merged.count) + QStringLiteral(" mangas"));
        for (const auto& [slug, chapters] : std::as_const(merged.watched))
            logLine(QStringLiteral("📚 Cache: \"") + slug + QStringLiteral("\" a ") + num(chapters)
                    + QStringLiteral(" chapitres"));
    }
    // True means the merge produced a cache, even when a newer merge's result was stored in its
    // place.
    co_return merged.stored;
}

QCoro::Task<void> ApiService::_updateMangaCache(QList<Manga> mangas)
{
    const std::shared_ptr<const ApiService> keep = keepAlive();
    try {
        co_await mergeIntoMangaCache(std::move(mangas), false);
    } catch (...) {
        // The task runs detached, so its errors are logged here and go no further.
        logLine(QStringLiteral("⚠️ Erreur lors de la mise à jour du cache: ") + currentErrorText());
    }
}

} // namespace kestrova
