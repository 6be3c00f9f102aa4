#include "api_service.h"

#include "platform/log.h"
#include "services/reading_history.h"

#include <QCoroTimer>
#include <algorithm>
#include <cmath>

using namespace std::chrono_literals;

namespace kestrova {

const QString ApiService::kMangaCacheKey = QStringLiteral("mangaCache");

namespace {

constexpr auto kHealthTimeout = 5000ms;
constexpr auto kChaptersTimeout = 5000ms;
constexpr auto kVersionTimeout = 10000ms;
constexpr auto kProgressTimeout = 10000ms;
constexpr qsizetype kHistoryLimit = ReadingHistory::kDefaultLimit;

const HttpHeaders kAcceptJson{{"Accept", "application/json"}};
const HttpHeaders kContentJson{{"Content-Type", "application/json"}};

QByteArray bearer(const QString& token) { return "Bearer " + token.toUtf8(); }

QString num(qint64 n) { return QString::number(n); }

// Text form of the exception being handled (call inside a catch block only).
QString currentErrorText() { return errorText(std::current_exception()); }

// "success" holds the boolean true.
bool isSuccess(const Json& data)
{
    if (!data.is_object())
        return false;
    auto it = data.find("success");
    return it != data.end() && it->is_boolean() && it->get<bool>();
}

// The answer's "message" (its text form), or `fallback` when it has none.
QString messageOr(const Json& data, const QString& fallback)
{
    if (isAbsent(data, "message"))
        return fallback;
    return textForm(*data.find("message"));
}

// A present value of an object, else `fallback`.
Json valueOr(const Json& object, std::string_view key, Json fallback)
{
    if (isAbsent(object, key))
        return fallback;
    return *object.find(key);
}

Json requireObject(const Json& value)
{
    if (!value.is_object())
        throw TypeError(QStringLiteral("type '%1' is not a subtype of type 'Map<String, dynamic>'")
                            .arg(jsonTypeName(value)));
    return value;
}

QString keysOf(const Json& value)
{
    if (!value.is_object())
        return QStringLiteral("()");
    QStringList keys;
    for (auto it = value.begin(); it != value.end(); ++it)
        keys << qs(it.key());
    return QLatin1Char('(') + keys.join(QStringLiteral(", ")) + QLatin1Char(')');
}

// ---- Keeping secrets out of the log ----

bool isSecretKey(const std::string& key)
{
    const QString k = qs(key).toLower();
    static const QStringList exact = {QStringLiteral("code"), QStringLiteral("resetcode"),
                                      QStringLiteral("uniqueid"), QStringLiteral("unique_id"),
                                      QStringLiteral("authorization")};
    return exact.contains(k) || k.contains(QLatin1String("token")) || k.contains(QLatin1String("password"))
           || k.contains(QLatin1String("secret"));
}

bool holdsSecret(const Json& value)
{
    if (value.is_object()) {
        for (auto it = value.begin(); it != value.end(); ++it) {
            if (isSecretKey(it.key()) && !it.value().is_null())
                return true;
            if (holdsSecret(it.value()))
                return true;
        }
    } else if (value.is_array()) {
        for (const Json& e : value)
            if (holdsSecret(e))
                return true;
    }
    return false;
}

// Replaces every occurrence of the given secret values.
QString redact(QString text, const QStringList& secrets)
{
    for (const QString& s : secrets)
        if (!s.isEmpty())
            text.replace(s, QStringLiteral("***"));
    return text;
}

// A decoded answer as the log may show it: its keys when it holds a secret.
QString answerForLog(const Json& value, const QStringList& secrets = {})
{
    if (holdsSecret(value))
        return value.is_object() ? keysOf(value) : QStringLiteral("[...]");
    return redact(textForm(value), secrets);
}

// A raw body as the log may show it.
QString bodyForLog(const QString& body, const QStringList& secrets = {})
{
    try {
        const Json value = parseJson(body);
        if (holdsSecret(value))
            return value.is_object() ? keysOf(value) : QStringLiteral("[...]");
    } catch (const std::exception&) {
    }
    return redact(body, secrets);
}

// Errors an account operation passes on unchanged: the message errors it raises itself,
// the HTTPS client's failures and malformed answers.
bool passesUnchanged(const std::exception_ptr& e)
{
    try {
        std::rethrow_exception(e);
    } catch (const MessageError&) {
        return true;
    } catch (const HttpError&) {
        return true;
    } catch (const FormatError&) {
        return true;
    } catch (...) {
        return false;
    }
}

QList<Manga> decodeMangaList(const Json& list)
{
    QList<Manga> out;
    out.reserve(qsizetype(list.size()));
    for (const Json& item : list)
        out.append(Manga::fromJson(item));
    return out;
}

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

const Manga* findBySlug(const QList<Manga>& mangas, const QString& slug)
{
    for (const Manga& m : mangas)
        if (m.slug == slug)
            return &m;
    return nullptr;
}

// The record standing in for a recent-updates item that could not be converted.
Manga errorPlaceholder(const Json& item)
{
    requireObject(item);
    std::optional<QString> id = optString(item, "_id");
    if (!id)
        id = optString(item, "id");
    Manga m;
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
    if (chapter > count + 5) {
        logLine(QStringLiteral("⚠️ Le chapitre ") + num(chapter)
                + QStringLiteral(" dépasse probablement le nombre disponible (") + num(count)
                + QStringLiteral(")"));
        logLine(QStringLiteral("⚠️ Nous allons quand même essayer de le charger, mais il peut ne pas exister."));
    }
}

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

QString healthErrorKind(const std::exception_ptr& e)
{
    try {
        std::rethrow_exception(e);
    } catch (const HttpError& h) {
        switch (h.kind()) {
        case HttpErrorKind::Connection: return QStringLiteral("SocketException: problème de connexion réseau");
        case HttpErrorKind::TlsHandshake: return QStringLiteral("HandshakeException: problème SSL/TLS");
        case HttpErrorKind::Protocol: return QStringLiteral("HttpException: problème HTTP");
        case HttpErrorKind::Timeout: return QStringLiteral("TimeoutException: délai dépassé");
        case HttpErrorKind::MalformedData: return QStringLiteral("FormatException: réponse mal formatée");
        case HttpErrorKind::Cancelled: break;
        }
    } catch (const FormatError&) {
        return QStringLiteral("FormatException: réponse mal formatée");
    } catch (...) {
    }
    return QStringLiteral("Erreur générique");
}

// A history entry as the progress operations write it (before details are added).
Json progressEntry(const QString& slug, qint64 chapter, qint64 page, qint64 pages, qint64 percent,
                   Json manga)
{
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
// Construction and health
// ============================================================================

ApiService::ApiService(std::shared_ptr<HttpClient> client, std::shared_ptr<PreferenceStore> preferences,
                       const BuildConfig& config)
    : _client(std::move(client)), _preferences(std::move(preferences)), m_config(config)
{
    _baseUrl = config.apiBase;
    while (_baseUrl.endsWith(QLatin1Char('/')))
        _baseUrl.chop(1);
    logLine(QStringLiteral("🔗 ApiService créé avec _baseUrl: ") + _baseUrl);
    // Started and left running: it holds its own copies of the client and the URL.
    firstServerCheck(_client, _baseUrl);
}

ApiService::~ApiService() = default;

QCoro::Task<void> ApiService::firstServerCheck(std::shared_ptr<HttpClient> client, QString baseUrl)
{
    const bool ok = co_await healthCheck(std::move(client), std::move(baseUrl));
    logLine(ok ? QStringLiteral("✅ Connexion au serveur réussie")
               : QStringLiteral("❌ Échec de connexion au serveur"));
}

QCoro::Task<bool> ApiService::checkServerConnection()
{
    co_return co_await healthCheck(_client, _baseUrl);
}

QCoro::Task<bool> ApiService::healthCheck(std::shared_ptr<HttpClient> client, QString baseUrl)
{
    const QString url = baseUrl + QStringLiteral("/health");
    logLine(QStringLiteral("🔄 Tentative de connexion au serveur: ") + url);
    std::exception_ptr failure;
    try {
        const HttpResponse r = co_await client->get(QUrl(url), kAcceptJson, kHealthTimeout);
        logLine(QStringLiteral("✅ Réponse du serveur: ") + num(r.status));
        co_return r.status == 200;
    } catch (...) {
        failure = std::current_exception();
    }
    const QString kind = healthErrorKind(failure);
    const QString text = errorText(failure);
    if (text.contains(QLatin1String("certificate")) || text.contains(QLatin1String("SSL"))
        || text.contains(QLatin1String("handshake")))
        logLine(QStringLiteral("⚠️ ERREUR SSL (") + kind + QStringLiteral("): ") + text);
    else
        logLine(QStringLiteral("❌ Erreur de connexion au serveur (") + kind + QStringLiteral("): ") + text);
    co_return false;
}

QCoro::Task<void> ApiService::_simulateNetworkDelay()
{
    co_await QCoro::sleepFor(500ms);
}

QUrl ApiService::endpoint(const QString& path) const { return QUrl(_baseUrl + path); }

QString ApiService::pathSegment(const QString& value)
{
    if (value.isEmpty() || value == QLatin1String(".") || value == QLatin1String(".."))
        throw HttpError::malformed(QStringLiteral("Segment de chemin invalide: \"") + value
                                   + QStringLiteral("\""));
    return encodePathSegment(value);
}

// ============================================================================
// Catalogue
// ============================================================================

QCoro::Task<QList<Manga>> ApiService::getAllManga()
{
    logLine(QStringLiteral("📚 Récupération de tous les mangas depuis le serveur..."));
    try {
        const HttpResponse r = co_await _client->get(endpoint(QStringLiteral("/mangas")), kAcceptJson);
        if (r.status != 200) {
            logLine(QStringLiteral("Erreur HTTP ") + num(r.status) + QStringLiteral(": ") + r.body);
            throw MessageError(QStringLiteral("Échec de la récupération des mangas (") + num(r.status)
                               + QStringLiteral(")"));
        }
        const Json data = parseJson(r.body);
        QString count = QStringLiteral("inconnu");
        if (data.is_array())
            count = num(qint64(data.size()));
        else if (data.is_object() && data.contains("mangas") && data["mangas"].is_array())
            count = num(qint64(data["mangas"].size()));
        logLine(QStringLiteral("📚 Réponse reçue - Nombre de mangas: ") + count);

        QList<Manga> mangas;
        if (data.is_array()) {
            mangas = decodeMangaList(data);
            logLine(QStringLiteral("📚 ") + num(mangas.size()) + QStringLiteral(" mangas chargés avec succès"));
        } else if (isSuccess(data) && data.contains("mangas") && data["mangas"].is_array()) {
            mangas = decodeMangaList(data["mangas"]);
            logLine(QStringLiteral("📚 ") + num(mangas.size()) + QStringLiteral(" mangas chargés avec succès"));
        } else {
            logLine(QStringLiteral("Format de réponse inattendu, utilisation de données factices"));
            mangas = Manga::getDummyData();
        }
        startMangaCacheUpdate(mangas);
        co_return mangas;
    } catch (...) {
        logLine(QStringLiteral("⚠️ Erreur lors de la récupération des mangas: ") + currentErrorText());
    }
    co_return Manga::getDummyData();
}

QCoro::Task<Manga> ApiService::getMangaDetails(QString slug)
{
    co_await _simulateNetworkDelay();

    std::optional<Manga> fetched;
    try {
        const HttpResponse r =
            co_await _client->get(endpoint(QStringLiteral("/mangas/") + pathSegment(slug)), kAcceptJson);
        if (r.status != 200)
            throw MessageError(QStringLiteral("Échec de la récupération des détails du manga"));
        const Json data = parseJson(r.body);
        logLine(QStringLiteral("📚 Détails reçus pour le manga: ") + slug);
        if (!isSuccess(data) || isAbsent(data, "manga"))
            throw MessageError(QStringLiteral("Manga non trouvé"));
        fetched = Manga::fromJson(data["manga"]);
    } catch (...) {
        logLine(QStringLiteral("⚠️ Erreur lors de la récupération des détails du manga depuis l'API: ")
                + currentErrorText());
    }

    if (fetched) {
        const Manga result = *fetched;
        // Refresh the cached copy: one read-merge-store step, only when a cache exists.
        try {
            const std::shared_ptr<PreferenceStore> store = _preferences;
            if (const std::optional<QString> text = store->getString(kMangaCacheKey)) {
                QList<Manga> cached = decodeMangaCache(*text);
                auto it = std::find_if(cached.begin(), cached.end(),
                                       [&](const Manga& m) { return m.slug == result.slug; });
                if (it != cached.end())
                    *it = result;
                else
                    cached.append(result);
                co_await store->set(kMangaCacheKey, PreferenceStore::Value(encodeMangaList(cached)));
                logLine(QStringLiteral("📦 Manga ") + slug + QStringLiteral(" mis à jour dans le cache avec ")
                        + num(result.chapterCount) + QStringLiteral(" chapitres"));
            }
        } catch (...) {
            logLine(QStringLiteral("⚠️ Erreur lors de la mise à jour du cache: ") + currentErrorText());
        }
        co_return result;
    }

    // 1. The manga cache.
    try {
        if (const std::optional<QString> text = _preferences->getString(kMangaCacheKey)) {
            const QList<Manga> cached = decodeMangaCache(*text);
            if (const Manga* m = findBySlug(cached, slug)) {
                logLine(QStringLiteral("📦 Manga ") + slug + QStringLiteral(" récupéré depuis le cache avec ")
                        + num(m->chapterCount) + QStringLiteral(" chapitres"));
                co_return *m;
            }
            throw MessageError(QStringLiteral("Manga non trouvé dans le cache"));
        }
    } catch (...) {
        logLine(QStringLiteral("⚠️ Erreur lors de la récupération depuis le cache: ") + currentErrorText());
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
    logLine(QStringLiteral("📚 Récupération des mises à jour récentes..."));
    bool useFallback = false;
    QList<Manga> result;
    try {
        const HttpResponse r = co_await _client->get(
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

    if (useFallback)
        co_return co_await _getFallbackRecentUpdates();
    if (!result.isEmpty())
        startMangaCacheUpdate(result);
    co_return result;
}

QCoro::Task<QList<Manga>> ApiService::_getFallbackRecentUpdates()
{
    logLine(QStringLiteral("📚 Utilisation de la méthode de secours pour les mises à jour récentes"));
    const QList<Manga> all = co_await getAllManga();
    const DateTime threshold = Clock::now().addMicroseconds(-10800LL * 1000 * 1000);
    auto newestFirst = [](const Manga& a, const Manga& b) { return a.updatedAt.isAfter(b.updatedAt); };

    QList<Manga> recent;
    for (const Manga& m : all)
        if (m.updatedAt.isAfter(threshold))
            recent.append(m);
    if (recent.size() < 5) {
        QList<Manga> sorted = all;
        std::stable_sort(sorted.begin(), sorted.end(), newestFirst);
        const qsizetype count = std::min<qsizetype>(10, sorted.size());
        logLine(QStringLiteral("📚 Trop peu de mangas récents (") + num(recent.size())
                + QStringLiteral("), utilisation des ") + num(count) + QStringLiteral(" plus récents"));
        recent = sorted.mid(0, count);
    }
    std::stable_sort(recent.begin(), recent.end(), newestFirst);
    logLine(QStringLiteral("📚 ") + num(recent.size())
            + QStringLiteral(" mangas considérés comme récemment mis à jour (méthode de secours)"));
    co_return recent;
}

QCoro::Task<bool> ApiService::checkChapterExists(QString slug, qint64 chapter)
{
    logLine(QStringLiteral("🔍 Vérification si le chapitre ") + num(chapter) + QStringLiteral(" existe pour ")
            + slug);
    if (chapter < 1) {
        logLine(QStringLiteral("❌ Le chapitre ") + num(chapter)
                + QStringLiteral(" n'est pas valide (doit être > 0)"));
        co_return false;
    }
    const QString quoted = QLatin1Char('"') + slug + QLatin1Char('"');
    try {
        // The service is the only one that can say a chapter does not exist.
        try {
            const HttpResponse r = co_await _client->get(
                endpoint(QStringLiteral("/mangas/") + pathSegment(slug) + QStringLiteral("/chapters")),
                kAcceptJson, kChaptersTimeout);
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
        try {
            if (const std::optional<QString> text = _preferences->getString(kMangaCacheKey)) {
                const QList<Manga> cached = decodeMangaCache(*text);
                if (const Manga* m = findBySlug(cached, slug)) {
                    logLine(QStringLiteral("📚 Cache global: ") + quoted + QStringLiteral(" a ")
                            + num(m->chapterCount) + QStringLiteral(" chapitres (demandé: ") + num(chapter)
                            + QStringLiteral(")"));
                    logChapterWarnings(chapter, m->chapterCount);
                    co_return true;
                }
            }
        } catch (...) {
            logLine(QStringLiteral("⚠️ Erreur lors de la vérification du cache global: ") + currentErrorText());
        }

        // The details, which always give a record.
        bool detailsFailed = false;
        try {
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
    logLine(QStringLiteral("🔄 Vérification de la version client disponible sur le serveur..."));
    try {
        const HttpResponse r = co_await _client->get(endpoint(QStringLiteral("/settings/clientVersion")),
                                                     kAcceptJson, kVersionTimeout);
        logLine(QStringLiteral("🔄 Statut réponse version: ") + num(r.status));
        logLine(QStringLiteral("🔄 Corps réponse version: ") + r.body);
        if (r.status != 200) {
            logLine(QStringLiteral("❌ Erreur HTTP lors de la récupération de la version: ") + num(r.status));
            co_return std::nullopt;
        }
        const Json data = requireObject(parseJson(r.body));
        if (isSuccess(data) && isPresent(data, "value")) {
            const QString version = *optString(data, "value");
            logLine(QStringLiteral("✅ Version serveur récupérée: ") + version);
            co_return version;
        }
        logLine(QStringLiteral("⚠️ Format de réponse inattendu pour la version: ") + textForm(data));
    } catch (...) {
        logLine(QStringLiteral("❌ Erreur lors de la récupération de la version serveur: ") + currentErrorText());
    }
    co_return std::nullopt;
}

// ============================================================================
// Sample catalogue and manga cache
// ============================================================================

qint64 ApiService::generatedChapterCount(const QString& slug)
{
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
    m.chapterUrlPattern =
        config.primaryBase + QStringLiteral("/manga/") + slug + QStringLiteral("/chapitre/{chapter}");
    m.source = QStringLiteral("api");
    return m;
}

void ApiService::startMangaCacheUpdate(const QList<Manga>& mangas)
{
    // The task runs on by itself; its merge happens before this call returns, and what
    // follows its first suspension touches only its own copies.
    (void)_updateMangaCache(mangas);
}

QCoro::Task<void> ApiService::_updateMangaCache(QList<Manga> mangas)
{
    const std::shared_ptr<PreferenceStore> store = _preferences;
    try {
        // Read, merge and store without yielding in between.
        const std::optional<QString> text = store->getString(kMangaCacheKey);
        QList<Manga> cached;
        if (text) {
            try {
                cached = decodeMangaCache(*text);
            } catch (...) {
                logLine(QStringLiteral("⚠️ Erreur lors de la lecture du cache: ") + currentErrorText());
                cached.clear();
            }
        }
        for (const Manga& m : mangas) {
            auto it = std::find_if(cached.begin(), cached.end(),
                                   [&](const Manga& c) { return c.slug == m.slug; });
            if (it != cached.end())
                *it = m;
            else
                cached.append(m);
        }
        co_await store->set(kMangaCacheKey, PreferenceStore::Value(encodeMangaList(cached)));
        logLine(QStringLiteral("📦 Cache manga mis à jour avec ") + num(cached.size()) + QStringLiteral(" mangas"));
        for (const char* watched : {"solo-leveling", "omniscient-readers-viewpoint", "mount-hua-sect"}) {
            if (const Manga* m = findBySlug(cached, QLatin1String(watched)))
                logLine(QStringLiteral("📚 Cache: \"") + QLatin1String(watched) + QStringLiteral("\" a ")
                        + num(m->chapterCount) + QStringLiteral(" chapitres"));
        }
    } catch (...) {
        logLine(QStringLiteral("⚠️ Erreur lors de la mise à jour du cache: ") + currentErrorText());
    }
}

// ============================================================================
// Accounts
// ============================================================================

QCoro::Task<Json> ApiService::login(QString identifier, QString password)
{
    logLine(QStringLiteral("🔐 Tentative de connexion pour ") + identifier);
    const QStringList secrets{password};
    try {
        Json body = Json::object();
        body["username"] = ss(identifier);
        body["login"] = ss(identifier);
        body["password"] = ss(password);
        const HttpResponse r = co_await _client->post(endpoint(QStringLiteral("/users/login")),
                                                      dumpJson(body).toUtf8(), kContentJson);
        logLine(QStringLiteral("🔐 Connexion - Statut: ") + num(r.status));
        if (r.status != 200) {
            logLine(QStringLiteral("🔐 Connexion - Corps: ") + bodyForLog(r.body, secrets));
            Json refusal;
            try {
                refusal = parseJson(r.body);
            } catch (...) {
            }
            if (!refusal.is_object())
                throw MessageError(QStringLiteral("Échec de la connexion (") + num(r.status) + QStringLiteral(")"));
            if (r.status == 401)
                throw MessageError(QStringLiteral("Identifiant ou mot de passe incorrect"));
            throw MessageError(messageOr(refusal, QStringLiteral("Échec de la connexion")));
        }
        const Json data = parseJson(r.body);
        if (!isSuccess(data))
            throw MessageError(messageOr(data, QStringLiteral("Échec de la connexion")));
        if (isAbsent(data, "token"))
            throw MessageError(QStringLiteral("Token manquant dans la réponse"));
        const Json user = requireObject(valueOr(data, "user", Json::object()));
        Json u = Json::object();
        u["id"] = valueOr(user, "_id", valueOr(user, "id", ""));
        u["username"] = valueOr(user, "username", "");
        u["email"] = valueOr(user, "email", ss(identifier));
        u["uniqueId"] = valueOr(user, "uniqueID", "");
        Json result = Json::object();
        result["token"] = data["token"];
        result["user"] = std::move(u);
        co_return result;
    } catch (...) {
        logLine(QStringLiteral("🔐 Erreur de connexion: ") + redact(currentErrorText(), secrets));
        throw;
    }
}

QCoro::Task<Json> ApiService::registerUser(QString username, QString email, QString password)
{
    co_await _simulateNetworkDelay();
    const QStringList secrets{password};
    std::exception_ptr failure;
    try {
        Json body = Json::object();
        body["username"] = ss(username);
        body["email"] = ss(email);
        body["password"] = ss(password);
        const HttpResponse r = co_await _client->post(endpoint(QStringLiteral("/users/register")),
                                                      dumpJson(body).toUtf8(), kContentJson);
        if (r.status == 201) {
            const Json a = requireObject(parseJson(r.body));
            logLine(QStringLiteral("Données register: ") + keysOf(a));
            Json uniqueId = valueOr(a, "uniqueID", valueOr(a, "uniqueId", valueOr(a, "uniqueid", Json())));
            const bool found = !uniqueId.is_null();
            if (!found)
                uniqueId = "";
            logLine(QStringLiteral("Identifiant unique extrait: ") + (found ? QStringLiteral("true")
                                                                          : QStringLiteral("false")));
            Json user = Json::object();
            user["id"] = valueOr(a, "_id", valueOr(a, "id", ""));
            user["username"] = valueOr(a, "username", "");
            user["email"] = valueOr(a, "email", "");
            user["uniqueId"] = uniqueId;
            user["avatarUrl"] = "";
            Json result = Json::object();
            result["token"] = valueOr(a, "token", Json());
            result["user"] = std::move(user);
            result["uniqueId"] = uniqueId;
            co_return result;
        }
        const Json refusal = parseJson(r.body);
        throw MessageError(messageOr(refusal, QStringLiteral("Échec de l'inscription")));
    } catch (...) {
        failure = std::current_exception();
    }
    if (passesUnchanged(failure))
        std::rethrow_exception(failure);
    throw MessageError(QStringLiteral("Erreur lors de l'inscription: ") + redact(errorText(failure), secrets));
}

QCoro::Task<std::optional<Json>> ApiService::getUserProfileDetails(QString token)
{
    logLine(QStringLiteral("Récupération des détails du profil utilisateur"));
    const QStringList secrets{token};
    ProfileFailure failureKind = ProfileFailure::Unusable;
    try {
        HttpHeaders headers = kAcceptJson;
        headers.append({"Authorization", bearer(token)});
        HttpResponse r;
        try {
            r = co_await _client->get(endpoint(QStringLiteral("/users/profile")), headers);
        } catch (const HttpError&) {
            failureKind = ProfileFailure::Unreachable;
            throw;
        }
        if (r.status == 200) {
            const Json data = requireObject(parseJson(r.body));
            logLine(QStringLiteral("Profil récupéré - réponse brute: ") + keysOf(data));
            const Json p = requireObject(data.contains("user") ? data["user"] : data);
            logLine(QStringLiteral("Données utilisateur extraites: ") + keysOf(p));
            logLine(QStringLiteral("uniqueID trouvé: ")
                    + (isPresent(p, "uniqueID") ? QStringLiteral("true") : QStringLiteral("false")));
            Json user = Json::object();
            user["id"] = valueOr(p, "id", valueOr(p, "_id", "id-utilisateur"));
            user["username"] = valueOr(p, "username", "Utilisateur");
            user["email"] = valueOr(p, "email", ss(m_config.placeholderEmail));
            user["uniqueId"] = valueOr(p, "uniqueID", Json());
            user["avatarUrl"] = valueOr(p, "avatarUrl", valueOr(p, "avatar_url", ""));
            Json result = Json::object();
            result["user"] = std::move(user);
            m_lastProfileFailure = ProfileFailure::None;
            co_return result;
        }
        if (r.status == 401 || r.status == 403)
            failureKind = ProfileFailure::Refused;
        const Json refusal = parseJson(r.body);
        throw MessageError(messageOr(refusal, QStringLiteral("Échec de la récupération du profil")));
    } catch (...) {
        logLine(QStringLiteral("Erreur lors de la récupération du profil: ")
                + redact(currentErrorText(), secrets));
    }
    m_lastProfileFailure = failureKind;
    co_return std::nullopt;
}

QCoro::Task<bool> ApiService::resetPassword(QString email)
{
    logLine(QStringLiteral("Demande de réinitialisation de mot de passe pour: ") + email);
    std::exception_ptr failure;
    try {
        Json body = Json::object();
        body["email"] = ss(email);
        const HttpResponse r = co_await _client->post(endpoint(QStringLiteral("/users/request-reset")),
                                                      dumpJson(body).toUtf8(), kContentJson);
        if (r.status == 200) {
            const Json data = parseJson(r.body);
            logLine(QStringLiteral("Réponse demande de réinitialisation: ") + answerForLog(data));
            co_return isSuccess(data);
        }
        const Json refusal = parseJson(r.body);
        throw MessageError(messageOr(refusal, QStringLiteral("Échec de la demande de réinitialisation")));
    } catch (...) {
        failure = std::current_exception();
    }
    logLine(QStringLiteral("Erreur lors de la demande de réinitialisation: ") + errorText(failure));
    if (passesUnchanged(failure))
        std::rethrow_exception(failure);
    throw MessageError(QStringLiteral("Erreur lors de la demande de réinitialisation: ") + errorText(failure));
}

QCoro::Task<Json> ApiService::verifyResetCode(QString email, QString code)
{
    logLine(QStringLiteral("Vérification du code de réinitialisation: ") + QStringLiteral(" pour ") + email);
    const QStringList secrets{code};
    auto verified = [&](const Json& username) {
        Json v = Json::object();
        v["success"] = true;
        v["message"] = "Code vérifié avec succès";
        v["username"] = username;
        v["email"] = ss(email);
        return v;
    };
    const Json fallbackName = ss(m_config.fallbackUserName);

    std::exception_ptr failure;
    bool lookUpUser = false;
    try {
        Json body = Json::object();
        body["email"] = ss(email);
        body["code"] = ss(code);
        const HttpResponse r = co_await _client->post(endpoint(QStringLiteral("/users/verify-reset-code")),
                                                      dumpJson(body).toUtf8(), kContentJson);
        if (r.status == 200) {
            Json data;
            try {
                data = parseJson(r.body);
            } catch (...) {
            }
            if (data.is_object()) {
                logLine(QStringLiteral("Réponse vérification code: ") + answerForLog(data, secrets));
                co_return data;
            }
            logLine(QStringLiteral("Réponse non-JSON reçue, simulation de vérification réussie"));
            lookUpUser = true;
        } else {
            std::optional<Json> refusal;
            try {
                refusal = parseJson(r.body);
            } catch (...) {
            }
            if (refusal)
                throw MessageError(messageOr(*refusal, QStringLiteral("Code de réinitialisation invalide")));
            if (r.body.contains(QLatin1String("<!DOCTYPE html>")) || r.body.contains(QLatin1String("<html>"))) {
                logLine(QStringLiteral("Réponse HTML reçue, considérons que le code est valide"));
                co_return verified(fallbackName);
            }
            throw MessageError(QStringLiteral("Code de réinitialisation invalide"));
        }
    } catch (...) {
        failure = std::current_exception();
    }

    if (lookUpUser) {
        Json username = fallbackName;
        try {
            const HttpResponse r = co_await _client->get(
                endpoint(QStringLiteral("/users/by-email/") + pathSegment(email)), kContentJson);
            if (r.status == 200)
                username = valueOr(requireObject(parseJson(r.body)), "username", fallbackName);
        } catch (...) {
            logLine(QStringLiteral("Erreur lors de la récupération des infos utilisateur: ")
                    + redact(currentErrorText(), secrets));
        }
        co_return verified(username);
    }

    const QString text = errorText(failure);
    if (text.contains(QLatin1String("FormatException")) && text.contains(QLatin1String("<!DOCTYPE html>"))) {
        logLine(QStringLiteral("Contournement de l'erreur HTML, simulation de vérification réussie"));
        co_return verified(fallbackName);
    }
    logLine(QStringLiteral("Erreur lors de la vérification du code: ") + redact(text, secrets));
    if (passesUnchanged(failure))
        std::rethrow_exception(failure);
    throw MessageError(QStringLiteral("Erreur lors de la vérification du code: ") + text);
}

QCoro::Task<bool> ApiService::resetPasswordWithCode(QString email, QString code, QString newPassword)
{
    const QStringList secrets{code, newPassword};
    logLine(QStringLiteral("📧 Réinitialisation de mot de passe - Paramètres:"));
    logLine(QStringLiteral("  📧 Email: ") + email);
    logLine(QStringLiteral("  🔒 Longueur du mot de passe: ") + num(newPassword.size()));
    try {
        const QUrl url = endpoint(QStringLiteral("/users/reset-with-code"));
        logLine(QStringLiteral("📤 Envoi à l'API: ") + url.toString());
        Json body = Json::object();
        body["email"] = ss(email);
        body["code"] = ss(code);
        body["newPassword"] = ss(newPassword);
        const HttpResponse r = co_await _client->post(url, dumpJson(body).toUtf8(), kContentJson);
        logLine(QStringLiteral("📥 Réponse - Status: ") + num(r.status));
        logLine(QStringLiteral("📥 Réponse - Body: ") + bodyForLog(r.body, secrets));
        if (r.status == 200 || r.status == 201) {
            Json data;
            try {
                data = parseJson(r.body);
            } catch (...) {
                logLine(QStringLiteral("❌ Erreur lors du décodage de la réponse: ")
                        + redact(currentErrorText(), secrets));
                co_return true;
            }
            if (isSuccess(data)) {
                logLine(QStringLiteral("✅ Réinitialisation réussie: ")
                        + redact(textForm(valueOr(data, "message", Json())), secrets));
                co_return true;
            }
            logLine(QStringLiteral("⚠️ Réponse sans succès: ") + answerForLog(data, secrets));
            co_return false;
        }
        try {
            const Json data = parseJson(r.body);
            logLine(QStringLiteral("❌ Erreur API: ")
                    + redact(textForm(data.is_object() ? valueOr(data, "message", Json()) : Json()), secrets));
        } catch (...) {
            logLine(QStringLiteral("❌ Erreur HTTP non-JSON: ") + num(r.status) + QStringLiteral(" - ")
                    + redact(r.body, secrets));
        }
        co_return false;
    } catch (...) {
        logLine(QStringLiteral("❌ Exception lors de la réinitialisation du mot de passe: ")
                + redact(currentErrorText(), secrets));
    }
    co_return false;
}

// ============================================================================
// Reading progress
// ============================================================================

QCoro::Task<QList<Json>> ApiService::getReadingProgress(QString token)
{
    const QStringList secrets{token};
    const QUrl url = endpoint(QStringLiteral("/users/mangas/reading-progress"));
    logLine(QStringLiteral("📚 Récupération de la progression de lecture..."));
    logLine(QStringLiteral("📚 URL API: ") + _baseUrl);
    logLine(QStringLiteral("📚 Route utilisée: ") + url.toString());
    HttpHeaders headers = kAcceptJson + kContentJson;
    headers.append({"Authorization", bearer(token)});
    logLine(QStringLiteral("📚 En-têtes utilisés: (Accept, Content-Type, Authorization)"));
    try {
        const HttpResponse r = co_await _client->get(url, headers, kProgressTimeout);
        logLine(QStringLiteral("📚 Code de statut: ") + num(r.status));
        logLine(QStringLiteral("📚 Corps de la réponse: ") + redact(r.body, secrets));
        if (r.status == 200) {
            const Json data = parseJson(r.body);
            std::optional<Json> list;
            QString shape;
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
            if (list) {
                const Json& items = ReadingHistory::requireEntryList(*list);
                QList<Json> out;
                for (const Json& item : items)
                    out.append(item);
                logLine(QStringLiteral("✅ Données extraites (") + shape + QStringLiteral("): ")
                        + num(out.size()) + QStringLiteral(" éléments"));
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
    co_return QList<Json>{};
}

QCoro::Task<bool> ApiService::saveReadingProgress(QString token, QString slug, qint64 chapter, qint64 currentPage,
                                                  qint64 totalPages, qint64 progress, qint64 totalChapters,
                                                  qint64 chapterProgress)
{
    co_await _simulateNetworkDelay();
    const QStringList secrets{token};
    const std::shared_ptr<PreferenceStore> store = _preferences;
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
        if (totalChapters >= 1) {
            body["totalChapters"] = totalChapters;
            body["chapterProgress"] = chapterProgress;
        }
        logLine(QStringLiteral("📤 Données envoyées: ") + textForm(body));
        HttpHeaders headers = kContentJson + kAcceptJson;
        headers.append({"Authorization", bearer(token)});
        const HttpResponse r = co_await _client->post(url, dumpJson(body).toUtf8(), headers, kProgressTimeout);
        if (r.status != 200 && r.status != 201) {
            logLine(QStringLiteral("❌ Échec de la sauvegarde: ") + num(r.status) + QStringLiteral(" - ")
                    + redact(r.body, secrets));
            co_return false;
        }
        logLine(QStringLiteral("✅ Progression sauvegardée sur le serveur avec succès"));
        accepted = true;
    } catch (...) {
        logLine(QStringLiteral("❌ Erreur lors de la sauvegarde de la progression: ")
                + redact(currentErrorText(), secrets));
    }

    const HistoryMatch sameChapter = HistoryMatch::workAndChapter(slug, chapter);
    if (accepted) {
        try {
            Json manga = Json::object();
            manga["slug"] = ss(slug);
            Json entry = progressEntry(slug, chapter, currentPage, totalPages, progress, manga);
            try {
                const Manga details = co_await getMangaDetails(slug);
                Json known = Json::object();
                known["slug"] = ss(slug);
                known["title"] = ss(details.title);
                known["cover"] = ss(details.coverUrl);
                entry["manga"] = std::move(known);
                entry["totalChapters"] = details.chapterCount;
                if (details.chapterCount >= 1) {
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
            co_await ReadingHistory::upsertEntry(*store, std::move(entry), sameChapter, kHistoryLimit);
            logLine(QStringLiteral("✅ Progression également sauvegardée localement"));
        } catch (...) {
            logLine(QStringLiteral("⚠️ Erreur lors de la mise à jour du cache local: ") + currentErrorText());
        }
        co_return true;
    }

    // The service could not be reached: keep the position on the device only.
    try {
        Json manga = Json::object();
        manga["slug"] = ss(slug);
        manga["title"] = "";
        manga["cover"] = "";
        Json entry = progressEntry(slug, chapter, currentPage, totalPages, progress, manga);
        entry["pendingSync"] = true;
        co_await ReadingHistory::upsertEntry(*store, std::move(entry), sameChapter, kHistoryLimit);
        logLine(QStringLiteral("✅ Progression sauvegardée en local uniquement (mode hors ligne)"));
    } catch (...) {
        logLine(QStringLiteral("❌ Échec de la sauvegarde locale également: ") + currentErrorText());
    }
    co_return false;
}

QCoro::Task<bool> ApiService::deleteReadingProgress(QString token, QString slug, qint64 chapter)
{
    co_await _simulateNetworkDelay();
    const QStringList secrets{token};
    const std::shared_ptr<PreferenceStore> store = _preferences;
    bool failed = false;
    try {
        const QUrl url = endpoint(QStringLiteral("/users/mangas/reading-progress/") + pathSegment(slug));
        logLine(QStringLiteral("🗑️ Suppression de la progression de lecture pour ") + slug
                + QStringLiteral(" chapitre ") + num(chapter));
        logLine(QStringLiteral("🗑️ Route utilisée: ") + url.toString());
        HttpHeaders headers = kAcceptJson;
        headers.append({"Authorization", bearer(token)});
        const HttpResponse r = co_await _client->del(url, headers, kProgressTimeout);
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
        co_return true;
    }

    // After a network error: only the reader-shaped entries of that chapter.
    try {
        if (!ReadingHistory::exists(*store))
            co_return false;
        co_await ReadingHistory::update(
            *store,
            [&](Json& list) {
                ReadingHistory::removeAll(list, HistoryMatch::workAndChapter(slug, chapter,
                                                                             HistorySlugKey::NestedSlug,
                                                                             HistoryChapterKey::CurrentChapter));
                return true;
            },
            ReadingHistory::WhenAbsent::Skip);
        logLine(QStringLiteral("✅ Progression supprimée localement avec succès"));
        co_return true;
    } catch (...) {
        logLine(QStringLiteral("❌ Échec de la suppression locale: ") + currentErrorText());
    }
    co_return false;
}

} // namespace kestrova
