// ApiService: construction, health check and the catalogue calls with their caches
// and fall-backs.
#include "api_fixture.h"

#include <QtTest>

using namespace kestrova;
using namespace kestrova::test;
using namespace std::chrono_literals;

namespace {
// Builds an ISO-8601 timestamp the given number of seconds before Clock::now(), converting seconds
// to microseconds; for example iso(60) is one minute ago and iso(10805) is five seconds past the
// three-hour mark.
QString iso(qint64 secondsAgo) { return Clock::now().addMicroseconds(-secondsAgo * 1000000).toIso8601String(); }
} // namespace

// Data-driven Qt test cases for ApiService, each building its own ApiFixture so routes,
// preferences and logs never leak between rows; LogCapture is created after any setup whose log
// lines the row must not see.
class TstApiService : public QObject {
    Q_OBJECT
private slots:
    // ---- health ----

    void health_data()
    {
        QTest::addColumn<int>("kind"); // -1: answer with `status`
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("expected");
        QTest::addColumn<QString>("logged");
        // A 503 still counts as a server answer and is logged with the same success marker as 200,
        // yet the check reports false.
        QTest::newRow("200") << -1 << 200 << true << "✅ Réponse du serveur: 200";
        QTest::newRow("503") << -1 << 503 << false << "✅ Réponse du serveur: 503";
        // Error rows use the enum's integer value as the kind, which health() uses as an index
        // into its errors array.
        QTest::newRow("time-out") << int(HttpErrorKind::Timeout) << 0 << false
                                  << "❌ Erreur de connexion au serveur (TimeoutException: délai dépassé): ";
        QTest::newRow("refused") << int(HttpErrorKind::Connection) << 0 << false
                                 << "❌ Erreur de connexion au serveur (SocketException: problème de connexion réseau): ";
        QTest::newRow("tls") << int(HttpErrorKind::TlsHandshake) << 0 << false
                             << "⚠️ ERREUR SSL (HandshakeException: problème SSL/TLS): ";
        QTest::newRow("protocol") << int(HttpErrorKind::Protocol) << 0 << false
                                  << "❌ Erreur de connexion au serveur (HttpException: problème HTTP): ";
        // Only the bracketed reason is matched for malformed and cancelled errors, so these rows
        // do not pin the leading marker of the log line.
        QTest::newRow("malformed") << int(HttpErrorKind::MalformedData) << 0 << false
                                   << "(FormatException: réponse mal formatée)";
        QTest::newRow("cancelled") << int(HttpErrorKind::Cancelled) << 0 << false << "(Erreur générique)";
    }
    void health()
    {
        QFETCH(int, kind);
        QFETCH(int, status);
        QFETCH(bool, expected);
        QFETCH(QString, logged);
        ApiFixture f;
        // A negative kind means the route answers with a real status; any other kind makes the
        // request fail with a transport error instead.
        if (kind < 0) {
            f.onGet("/health", status, "{}");
        } else {
            // The array order must follow the integer values of HttpErrorKind (Connection,
            // TlsHandshake, Protocol, Timeout, MalformedData, Cancelled), because errors[kind]
            // picks the entry; reordering either side makes rows test the wrong error.
            const HttpError errors[] = {HttpError::connection("Connection refused"),
                                        HttpError::tlsHandshake("certificate verify failed"),
                                        HttpError::protocol("bad header"), HttpError::timeout(5000ms),
                                        HttpError::malformed("bad url"), HttpError::cancelled()};
            f.onError(HttpMethod::Get, "/health", errors[kind]);
        }
        LogCapture log;
        // The attempt line is logged for every row, including the failing ones, and names the full
        // health URL built from the configured base.
        QCOMPARE(await(f.api->checkServerConnection()), expected);
        QVERIFY2(log.contains(logged), qPrintable(log.joined()));
        QVERIFY(log.contains("🔄 Tentative de connexion au serveur: " + kApi + "/health"));
        // The health check must send exactly one request, with a 5000 ms time-out and Accept:
        // application/json as its only header.
        const auto reqs = f.requestsTo("/health");
        QCOMPARE(reqs.size(), 1);
        QCOMPARE(reqs[0].timeout, std::optional<std::chrono::milliseconds>(5000ms));
        QCOMPARE(reqs[0].headers.size(), 1);
        QCOMPARE(header(reqs[0], "Accept"), QByteArray("application/json"));
    }

    // Constructing the service starts a health check by itself; the log of the base URL is
    // synchronous, while the success line needs QTRY_VERIFY because the check finishes on the
    // event loop.
    void constructorRunsFirstCheck()
    {
        LogCapture log;
        auto http = std::make_shared<FakeHttpClient>();
        http->onJson(HttpMethod::Get, kApi + "/health", 200, "{}");
        ApiService api(http, std::make_shared<MemoryPreferenceStore>(), testConfig());
        QVERIFY(log.contains("🔗 ApiService créé avec _baseUrl: " + kApi));
        QTRY_VERIFY(log.contains("✅ Connexion au serveur réussie"));
        // Exactly one request proves the constructor issues no call other than the health check.
        QCOMPARE(http->requests().size(), size_t(1));
    }

    void firstCheckOutlivesTheService()
    {
        // The service is gone before its first check answers: the check must finish
        // on its own without touching the destroyed object.
        LogCapture log;
        auto http = std::make_shared<FakeHttpClient>();
        // No route is registered here, and the 30 ms delay keeps the request pending until after
        // the service is destroyed, so the failure line is logged by the detached check.
        http->setDelay(30ms);
        {
            ApiService api(http, std::make_shared<MemoryPreferenceStore>(), testConfig());
        }
        QTRY_VERIFY(log.contains("❌ Échec de connexion au serveur"));
    }

    // ---- getAllManga ----

    void allManga_data()
    {
        // Each row sets the /mangas answer, the slugs getAllManga must return and whether the
        // manga cache ends up written.
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QStringList>("slugs");
        QTest::addColumn<bool>("cacheWritten");
        // The three slugs of Manga::getDummyData, returned whenever the catalogue cannot be used.
        const QStringList samples{"solo-leveling", "omniscient-readers-viewpoint", "one-piece"};
        Json two = Json::array({mangaJson("a", 1), mangaJson("b", 2)});
        // Both a bare JSON list and a {"success":true,"mangas":[...]} envelope are accepted and
        // written to the cache.
        QTest::newRow("bare list") << 200 << QByteArray::fromStdString(two.dump()) << QStringList{"a", "b"} << true;
        QTest::newRow("envelope") << 200 << envelope("mangas", two) << QStringList{"a", "b"} << true;
        // An empty envelope is a valid answer: the result is empty, no samples are substituted,
        // and the cache is still written.
        QTest::newRow("empty envelope") << 200 << envelope("mangas", Json::array()) << QStringList{} << true;
        // A false success, or success given as the text "true", yields the samples, and the
        // samples themselves are then merged into the cache.
        QTest::newRow("success false") << 200 << QByteArray(R"({"success":false,"mangas":[]})") << samples << true;
        QTest::newRow("success as text") << 200 << QByteArray(R"({"success":"true","mangas":[]})") << samples
                                         << true;
        // HTTP errors, non-JSON bodies and a list with one rejected element all yield the samples
        // without writing the cache.
        QTest::newRow("status 500") << 500 << QByteArray("oops") << samples << false;
        QTest::newRow("not JSON") << 200 << QByteArray("<html>") << samples << false;
        // The whole list is refused when element "b" carries chaptersCount as 12.0 rather than an
        // integer, so even the valid "a" is not returned.
        QTest::newRow("rejected element")
            << 200 << QByteArray(R"([{"slug":"a"},{"slug":"b","chaptersCount":12.0}])") << samples << false;
    }
    void allManga()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QStringList, slugs);
        QFETCH(bool, cacheWritten);
        ApiFixture f;
        f.onGet("/mangas", status, body);
        const QList<Manga> result = await(f.api->getAllManga());
        QCOMPARE(slugsOf(result), slugs);
        // When cacheWritten is false, QTRY_COMPARE passes as soon as the key is seen absent.
        QTRY_COMPARE(f.pref(ApiService::kMangaCacheKey).has_value(), cacheWritten); // merged on the list worker
        if (cacheWritten)
            QCOMPARE(cachedSlugs(f.prefJson(ApiService::kMangaCacheKey)), slugs);
    }

    // A transport failure on the catalogue yields the three samples, logs the exception name and
    // leaves the cache untouched.
    void allMangaNetworkFailure()
    {
        ApiFixture f;
        f.onError(HttpMethod::Get, "/mangas", HttpError::timeout(30000ms));
        LogCapture log;
        QCOMPARE(await(f.api->getAllManga()).size(), 3);
        QVERIFY(log.contains("⚠️ Erreur lors de la récupération des mangas: TimeoutException"));
        QVERIFY(!f.pref(ApiService::kMangaCacheKey));
    }

    // ---- manga cache ----

    void cacheMergeFromEmpty()
    {
        ApiFixture f;
        LogCapture log;
        // Merging into an absent cache stores the records in their given order.
        await(f.api->_updateMangaCache(Manga::getDummyData()));
        QCOMPARE(cachedSlugs(f.prefJson(ApiService::kMangaCacheKey)),
                 QStringList({"solo-leveling", "omniscient-readers-viewpoint", "one-piece"}));
        // One summary line plus one line per record, giving its slug and chapter count.
        QVERIFY(log.contains("📦 Cache manga mis à jour avec 3 mangas"));
        QVERIFY(log.contains("📚 Cache: \"solo-leveling\" a 179 chapitres"));
        QVERIFY(log.contains("📚 Cache: \"omniscient-readers-viewpoint\" a 150 chapitres"));
        // No log line may mention a slug that the merged records do not contain.
        QVERIFY(!log.contains("mount-hua-sect"));
    }

    // First merge stores a(1), b(2), c(3); the second replaces b in place with 20 chapters and
    // appends d once, keeping the later d(40), so the cache is a, b(20), c, d(40).
    void cacheMergeRules()
    {
        ApiFixture f;
        await(f.api->_updateMangaCache({Manga::fromJson(mangaJson("a", 1)), Manga::fromJson(mangaJson("b", 2)),
                                        Manga::fromJson(mangaJson("c", 3))}));
        // replacing keeps the position, new slugs go to the end, the later duplicate wins
        await(f.api->_updateMangaCache({Manga::fromJson(mangaJson("b", 20)), Manga::fromJson(mangaJson("d", 4)),
                                        Manga::fromJson(mangaJson("d", 40))}));
        Json cache = f.prefJson(ApiService::kMangaCacheKey);
        QCOMPARE(cachedSlugs(cache), QStringList({"a", "b", "c", "d"}));
        QCOMPARE(cache[1]["chaptersCount"].get<int>(), 20);
        QCOMPARE(cache[3]["chaptersCount"].get<int>(), 40);
        // an empty merge rewrites the same content
        const QString before = *f.pref(ApiService::kMangaCacheKey);
        await(f.api->_updateMangaCache({}));
        QCOMPARE(*f.pref(ApiService::kMangaCacheKey), before);
    }

    // A cache holding unparsable text is logged and discarded, and the merge result contains only
    // the new record.
    void cacheUnreadableIsReplaced()
    {
        ApiFixture f;
        f.setPref(ApiService::kMangaCacheKey, "{not json");
        LogCapture log;
        await(f.api->_updateMangaCache({Manga::fromJson(mangaJson("x", 9))}));
        QVERIFY(log.contains("⚠️ Erreur lors de la lecture du cache: "));
        QCOMPARE(cachedSlugs(f.prefJson(ApiService::kMangaCacheKey)), QStringList({"x"}));
    }

    void overlappingCacheMergesKeepBoth()
    {
        // The catalogue and the recent updates merge into the cache at nearly the same
        // time while the store is still persisting: neither may lose the other's records.
        ApiFixture f(std::make_shared<SuspendingPreferenceStore>());
        // SuspendingPreferenceStore holds writes pending, and the 5 ms delay lets both requests be
        // in flight together, so both merges overlap.
        f.onGet("/mangas", 200, QByteArray::fromStdString(Json::array({mangaJson("a", 1), mangaJson("b", 2)}).dump()));
        f.onGet("/mangas/recently-updated?days=1", 200, envelope("mangas", Json::array({mangaJson("c", 3)})));
        f.http->setDelay(5ms);
        // Both calls are started before either is awaited; awaiting them one after the other would
        // not overlap the merges.
        auto all = f.api->getAllManga();
        auto recent = f.api->getRecentUpdates();
        await(std::move(all));
        await(std::move(recent));
        // Slugs are sorted because the two merges may finish in either order, which changes the
        // stored order but not the content.
        auto cached = [&f] {
            const std::optional<QString> text = f.pref(ApiService::kMangaCacheKey);
            QStringList slugs = text ? cachedSlugs(parseJson(*text)) : QStringList{};
            slugs.sort();
            return slugs;
        };
        QTRY_COMPARE(cached().size(), 3); // let the started merges finish persisting
        const QStringList slugs = cached();
        QCOMPARE(slugs, QStringList({"a", "b", "c"}));
    }

    // ---- getMangaDetails ----

    void detailsRefreshesExistingCache()
    {
        ApiFixture f;
        await(f.api->_updateMangaCache({Manga::fromJson(mangaJson("a", 1)), Manga::fromJson(mangaJson("b", 2))}));
        f.onGet("/mangas/a", 200, envelope("manga", mangaJson("a", 77)));
        LogCapture log;
        const Manga m = await(f.api->getMangaDetails("a"));
        // The details answer replaces the cached "a" at its position 0 with 77 chapters, leaving
        // "b" as it was.
        QCOMPARE(m.chapterCount, 77);
        QVERIFY(log.contains("📚 Détails reçus pour le manga: a"));
        QVERIFY(log.contains("📦 Manga a mis à jour dans le cache avec 77 chapitres"));
        const Json cache = f.prefJson(ApiService::kMangaCacheKey);
        QCOMPARE(cachedSlugs(cache), QStringList({"a", "b"}));
        QCOMPARE(cache[0]["chaptersCount"].get<int>(), 77);

        // A slug absent from an existing cache is appended by the details call.
        f.onGet("/mangas/new", 200, envelope("manga", mangaJson("new", 5)));
        await(f.api->getMangaDetails("new"));
        QCOMPARE(cachedSlugs(f.prefJson(ApiService::kMangaCacheKey)), QStringList({"a", "b", "new"}));
    }

    // Unlike getAllManga, a details call never creates the cache when none exists.
    void detailsWithoutCacheLeavesItAbsent()
    {
        ApiFixture f;
        f.onGet("/mangas/a", 200, envelope("manga", mangaJson("a", 12)));
        QCOMPARE(await(f.api->getMangaDetails("a")).chapterCount, 12);
        QVERIFY(!f.pref(ApiService::kMangaCacheKey));
    }

    void detailsFallbacks_data()
    {
        QTest::addColumn<QString>("slug");
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        // Existing comment aside, the cached record is only seeded when this flag is true, and the
        // fallback rows check which source supplied the chapter count.
        QTest::addColumn<bool>("cached");     // a cache holding "cached-work" (42 chapters)
        QTest::addColumn<qint64>("chapters");
        QTest::addColumn<QString>("logged");
        const QByteArray notFound = R"({"success":false,"message":"introuvable"})";
        // A 404 is answered from the cache when the slug is there, with its cached 42 chapters.
        QTest::newRow("from cache") << "cached-work" << 404 << notFound << true << qint64(42)
                                    << "📦 Manga cached-work récupéré depuis le cache avec 42 chapitres";
        // A 200 carrying success false is treated like a miss and also answered from the cache.
        QTest::newRow("success false, from cache") << "cached-work" << 200 << notFound << true << qint64(42)
                                                   << "Manga non trouvé";
        // A null manga field raises the not-found exception, which is logged and then answered
        // from the cache.
        QTest::newRow("manga null") << "cached-work" << 200 << QByteArray(R"({"success":true,"manga":null})")
                                    << true << qint64(42) << "Exception: Manga non trouvé";
        QTest::newRow("manga not an object") << "cached-work" << 200 << QByteArray(R"({"success":true,"manga":[]})")
                                             << true << qint64(42) << "récupéré depuis le cache";
        // Without any cache, a slug among the sample records is answered by that sample, here 1053
        // chapters.
        QTest::newRow("sample") << "one-piece" << 500 << QByteArray("boom") << false << qint64(1053)
                                << "Manga fictif trouvé pour one-piece avec 1053 chapitres";
        // A cache that lacks the slug is logged as a miss, and the sample record for
        // solo-leveling, 179 chapters, is used instead.
        QTest::newRow("not in cache, sample") << "solo-leveling" << 404 << notFound << true << qint64(179)
                                              << "Manga non trouvé dans le cache";
        // A slug matching neither cache nor samples gets a generated record whose chapter count
        // depends on keywords in the slug; these rows pin 200, 180, 100 and 150.
        QTest::newRow("generated") << "the-tower-god" << 404 << notFound << false << qint64(200)
                                   << "Création d'un manga fictif pour the-tower-god avec 200 chapitres";
        // A slug containing both "hunter" and "sect" gets 180, so the hunter keyword is tested
        // before the sect one.
        QTest::newRow("generated, hunter before sect") << "hunter-x-sect" << 404 << notFound << false << qint64(180)
                                                       << "avec 180 chapitres";
        // Matching is case-sensitive: "Solo-Leveling" does not match the sample "solo-leveling"
        // and gets the default of 100.
        QTest::newRow("generated, case-sensitive") << "Solo-Leveling" << 404 << notFound << false << qint64(100)
                                                   << "avec 100 chapitres";
        QTest::newRow("generated, no keyword") << "abc" << 404 << notFound << false << qint64(100)
                                               << "Création d'un manga fictif pour abc";
        QTest::newRow("generated, mount") << "return-of-mount-hua" << 404 << notFound << false << qint64(150) << "";
    }
    void detailsFallbacks()
    {
        QFETCH(QString, slug);
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(bool, cached);
        QFETCH(qint64, chapters);
        QFETCH(QString, logged);
        ApiFixture f;
        // Seeding goes through _updateMangaCache before the log capture, so its lines cannot
        // satisfy the row's expectation.
        if (cached)
            await(f.api->_updateMangaCache({Manga::fromJson(mangaJson("cached-work", 42))}));
        // An absent cache is recorded as an empty text, so the final comparison also proves an
        // absent cache stays absent.
        const QString cacheBefore = f.pref(ApiService::kMangaCacheKey).value_or(QString());
        // The route is registered under the encoded segment, the same form getMangaDetails
        // requests.
        f.onGet("/mangas/" + encodePathSegment(slug), status, body);
        LogCapture log;
        const Manga m = await(f.api->getMangaDetails(slug));
        QCOMPARE(m.slug, slug);
        QCOMPARE(m.chapterCount, chapters);
        QVERIFY2(log.contains(logged), qPrintable(log.joined()));
        // Every fallback row first logs the API failure, whatever source then answers.
        QVERIFY(log.contains("⚠️ Erreur lors de la récupération des détails du manga depuis l'API: "));
        QCOMPARE(f.pref(ApiService::kMangaCacheKey).value_or(QString()), cacheBefore); // fall-backs never write
    }

    void generatedRecord()
    {
        // generatedManga is static and reads the build configuration for its placeholder cover
        // host and its chapter URL host, so the instance must be set first.
        BuildConfig::setInstance(testConfig());
        const Manga g = ApiService::generatedManga("abc");
        QCOMPARE(g.title, QStringLiteral("Manga abc"));
        QCOMPARE(g.description, QStringLiteral("Description générée pour le manga avec le slug abc"));
        QCOMPARE(g.synopsis, QString());
        QCOMPARE(g.authors, QStringList({"Auteur inconnu"}));
        QCOMPARE(g.genres, QStringList({"Action", "Aventure"}));
        QCOMPARE(g.coverUrl, QStringLiteral("https://ph.test/500x700?text=abc"));
        QCOMPARE(g.rating, 4.0);
        QCOMPARE(g.chapterUrlPattern, QStringLiteral("https://primary.test/manga/abc/chapitre/{chapter}"));
        bool numeric = false;
        // The generated id is not pinned to a value; it only has to parse as an integer.
        g.id.toLongLong(&numeric);
        QVERIFY(numeric);
    }

    // Each row gives a slug and the single request path expected for it; rows with no path must
    // make no request.
    void slugIsOnePathSegment_data()
    {
        QTest::addColumn<QString>("slug");
        QTest::addColumn<QString>("path"); // expected request path, empty: no request
        QTest::newRow("plain") << "solo-leveling" << "/mangas/solo-leveling";
        // Slashes are percent-encoded, so "../users/profile" stays one segment below /mangas and
        // cannot reach /users/profile.
        QTest::newRow("climbing") << "../users/profile" << "/mangas/..%2Fusers%2Fprofile";
        QTest::newRow("query and fragment") << "a?b#c" << "/mangas/a%3Fb%23c";
        // A literal percent is encoded as %25, so an already-encoded "%2F" becomes "%252F" and is
        // not decoded into a slash.
        QTest::newRow("space and percent") << "a b%2F" << "/mangas/a%20b%252F";
        // A slug of ".." or an empty slug is not requested at all, since either would address
        // /mangas itself once normalised.
        QTest::newRow("dot-dot") << ".." << "";
        QTest::newRow("empty") << "" << "";
    }
    void slugIsOnePathSegment()
    {
        QFETCH(QString, slug);
        QFETCH(QString, path);
        ApiFixture f;
        // Both trap routes answer with the slug "hijacked"; the returned record keeping the
        // requested slug shows neither route answered.
        f.onGet("/users/profile", 200, R"({"success":true,"manga":{"slug":"hijacked"}})");
        f.onGet("/mangas", 200, R"({"success":true,"manga":{"slug":"hijacked"}})");
        const Manga m = await(f.api->getMangaDetails(slug));
        QCOMPARE(m.slug, slug);
        QStringList urls;
        for (const HttpRequest& r : f.http->requests())
            urls << r.url.toString(QUrl::FullyEncoded);
        // Requests are compared in fully encoded form, so a client that decoded the escapes would
        // fail here.
        QCOMPARE(urls, path.isEmpty() ? QStringList{} : QStringList{kApi + path});
        // the chapter check uses the same segment
        f.http->clearRequests();
        await(f.api->checkChapterExists(slug, 1));
        if (!path.isEmpty())
            QCOMPARE(f.http->requests().front().url.toString(QUrl::FullyEncoded), kApi + path + "/chapters");
        // For every row, including ".." and empty, no chapter-check request may end at the profile
        // route.
        for (const HttpRequest& r : f.http->requests())
            QVERIFY(!r.url.toString(QUrl::FullyEncoded).endsWith("/users/profile"));
    }

    // ---- getRecentUpdates ----

    void recentUpdates_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QStringList>("slugs");
        QTest::addColumn<bool>("usedFallback");
        // The fallback order comes from _getFallbackRecentUpdates applied to the samples, because
        // /mangas answers 500 in these rows.
        const QStringList fallback{"omniscient-readers-viewpoint", "one-piece", "solo-leveling"};
        const Json two = Json::array({mangaJson("a", 1), mangaJson("b", 2)});
        QTest::newRow("envelope") << 200 << envelope("mangas", two) << QStringList{"a", "b"} << false;
        // An empty envelope is a valid answer and does not trigger the fallback.
        QTest::newRow("empty envelope, no fallback") << 200 << envelope("mangas", Json::array()) << QStringList{}
                                                      << false;
        QTest::newRow("bare list") << 200 << QByteArray::fromStdString(two.dump()) << QStringList{"a", "b"} << false;
        // The body is a JSON string whose text is itself a JSON list; the list inside is parsed
        // and used.
        QTest::newRow("JSON string holding a list")
            << 200 << QByteArray::fromStdString(Json(two.dump()).dump()) << QStringList{"a", "b"} << false;
        // A JSON string that decodes to an object yields an empty list, without the fallback.
        QTest::newRow("JSON string holding an object") << 200 << QByteArray("\"{\\\"a\\\":1}\"") << QStringList{}
                                                        << false;
        // A JSON string whose text is not JSON, a false success, a null list, a bad status or a
        // non-JSON body all switch to the fallback.
        QTest::newRow("JSON string not JSON") << 200 << QByteArray("\"[oops\"") << fallback << true;
        QTest::newRow("success false") << 200 << QByteArray(R"({"success":false,"mangas":[]})") << fallback << true;
        QTest::newRow("mangas null") << 200 << QByteArray(R"({"success":true,"mangas":null})") << fallback << true;
        QTest::newRow("status 503") << 503 << QByteArray("maintenance") << fallback << true;
        QTest::newRow("body not JSON") << 200 << QByteArray("<html></html>") << fallback << true;
        // An element refused inside a string-encoded list sends the whole answer to the fallback.
        QTest::newRow("inner list element refused")
            << 200 << QByteArray::fromStdString(Json(R"([{"slug":"a","chaptersCount":"x"}])").dump()) << fallback
            << true;
        // A list element that cannot even become a placeholder, here because its slug is a number,
        // also sends the answer to the fallback.
        QTest::newRow("placeholder impossible (slug not a text)")
            << 200 << QByteArray(R"({"success":true,"mangas":[{"slug":5}]})") << fallback << true;
        QTest::newRow("element not an object") << 200 << QByteArray(R"([1])") << fallback << true;
    }
    void recentUpdates()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QStringList, slugs);
        QFETCH(bool, usedFallback);
        ApiFixture f;
        f.onGet("/mangas/recently-updated?days=1", status, body);
        // The fallback reads the catalogue, so the number of /mangas requests shows whether the
        // fallback ran.
        f.onGet("/mangas", 500, "down"); // the fall-back's catalogue: the samples
        LogCapture log;
        const QList<Manga> result = await(f.api->getRecentUpdates());
        QCOMPARE(slugsOf(result), slugs);
        QCOMPARE(f.requestsTo("/mangas").size(), usedFallback ? 1 : 0);
        QCOMPARE(log.contains("📚 Utilisation de la méthode de secours pour les mises à jour récentes"), usedFallback);
        // records that came from the service are merged into the cache
        if (!usedFallback && !slugs.isEmpty()) {
            QTRY_VERIFY(f.pref(ApiService::kMangaCacheKey).has_value()); // merged on the list worker
            QCOMPARE(cachedSlugs(f.prefJson(ApiService::kMangaCacheKey)), slugs);
        }
        // An empty result, from either source, must not create the cache.
        if (slugs.isEmpty())
            QVERIFY(!f.pref(ApiService::kMangaCacheKey));
    }

    void recentUpdatesUnconvertibleItem()
    {
        ApiFixture f;
        // Item "broken" has a non-integer chaptersCount and no _id or chapterCount; item "c" only
        // lacks _id.
        Json items = Json::array({mangaJson("a", 1), mangaJson("broken", 1), mangaJson("c", 3)});
        items[1]["chaptersCount"] = "beaucoup";
        items[1].erase("chapterCount");
        items[1].erase("_id");
        // Items without _id are given a numeric one before conversion, so ids stay numeric even
        // when conversion fails.
        items[2].erase("_id"); // gets a numeric "_id" before conversion
        f.onGet("/mangas/recently-updated?days=1", 200, envelope("mangas", items));
        LogCapture log;
        const QList<Manga> result = await(f.api->getRecentUpdates());
        QCOMPARE(slugsOf(result), QStringList({"a", "broken", "c"}));
        const Manga& p = result[1];
        // A failed conversion keeps the slug and fills the other fields with placeholder texts and
        // 0 chapters, instead of dropping the item.
        QCOMPARE(p.title, QStringLiteral("Titre broken"));
        QCOMPARE(p.description, QStringLiteral("Description non disponible"));
        QCOMPARE(p.authors, QStringList({"Inconnu"}));
        QCOMPARE(p.genres, QStringList({"Inconnu"}));
        QCOMPARE(p.chapterCount, 0);
        QCOMPARE(p.chapterUrlPattern, QString());
        bool numeric = false;
        // The placeholder keeps the numeric _id assigned before conversion.
        p.id.toLongLong(&numeric); // the "_id" set before conversion
        QVERIFY(numeric);
        result[2].id.toLongLong(&numeric);
        QVERIFY(numeric);
        QVERIFY(log.contains("⚠️ Erreur lors de la conversion d'un manga: "));
        // The placeholder counts as loaded, so the total is three.
        QVERIFY(log.contains("📚 3 mises à jour récentes chargées avec succès"));
    }

    // A list element without a slug and with a text rating becomes a placeholder that keeps its id
    // but uses the fixed error slug and title.
    void recentUpdatesPlaceholderDefaults()
    {
        ApiFixture f;
        // This element is not inside an envelope, and the logged error names the list path.
        f.onGet("/mangas/recently-updated?days=1", 200, R"([{"id":"x1","rating":"haute"}])");
        LogCapture log;
        const QList<Manga> result = await(f.api->getRecentUpdates());
        QCOMPARE(result.size(), 1);
        QCOMPARE(result[0].id, QStringLiteral("x1"));
        QCOMPARE(result[0].slug, QStringLiteral("error-manga"));
        QCOMPARE(result[0].title, QStringLiteral("Manga avec erreur"));
        QVERIFY(log.contains("⚠️ Erreur lors de la conversion d'un manga (liste): "));
    }

    void fallbackOrdering_data()
    {
        // A record is recent when it is less than three hours (10800 s) old; recent records are
        // returned newest first when there are enough of them, otherwise the newest records
        // overall are used.
        QTest::addColumn<QList<qint64>>("ages"); // seconds before now, one record each, slugs m0, m1...
        QTest::addColumn<QStringList>("expected");
        // Only m1 (60 s) and m4 (7200 s) are recent, too few, so the ten newest of twelve are
        // returned, dropping m0 (90000 s) and m2 (80000 s).
        QTest::newRow("12 records, 2 recent: the 10 newest")
            << QList<qint64>{90000, 60, 80000, 70000, 7200, 60000, 50000, 40000, 30000, 20000, 15000, 12000}
            << QStringList{"m1", "m4", "m11", "m10", "m9", "m8", "m7", "m6", "m5", "m3"};
        // m3, m0, m4, m5, m6 and m2 (10000 s) are all under 10800 s, so six recent records are
        // enough and m1 (90000 s) is left out.
        QTest::newRow("6 recent: only those, newest first")
            << QList<qint64>{100, 90000, 10000, 50, 200, 300, 400}
            << QStringList{"m3", "m0", "m4", "m5", "m6", "m2"};
        // m0 at 10805 s is not recent, leaving three, which is too few, so all four records are
        // returned newest first and m0 comes last.
        QTest::newRow("boundary: exactly 3 h is not recent, 4 newest of 4")
            << QList<qint64>{10800 + 5, 10, 20, 30} << QStringList{"m1", "m2", "m3", "m0"};
    }
    void fallbackOrdering()
    {
        QFETCH(QList<qint64>, ages);
        QFETCH(QStringList, expected);
        ApiFixture f;
        Json list = Json::array();
        // Each record gets one chapter and an update time built from its age; the index is the
        // slug suffix.
        for (int i = 0; i < ages.size(); ++i)
            list.push_back(mangaJson(QStringLiteral("m%1").arg(i), 1, iso(ages[i])));
        f.onGet("/mangas", 200, QByteArray::fromStdString(list.dump()));
        QCOMPARE(slugsOf(await(f.api->_getFallbackRecentUpdates())), expected);
    }

    // With no catalogue route, the samples are used; none counts as recent, so all three are
    // returned newest first.
    void fallbackWithSamples()
    {
        ApiFixture f;
        LogCapture log;
        QCOMPARE(slugsOf(await(f.api->_getFallbackRecentUpdates())),
                 QStringList({"omniscient-readers-viewpoint", "one-piece", "solo-leveling"}));
        QVERIFY(log.contains("📚 Trop peu de mangas récents (0), utilisation des 3 plus récents"));
        QVERIFY(log.contains("📚 3 mangas considérés comme récemment mis à jour (méthode de secours)"));
    }

    // ---- checkChapterExists ----

    void chapterExists_data()
    {
        QTest::addColumn<qint64>("chapter");
        // Existing comment aside, the "5" text entry shows that a number given as text is not
        // matched.
        QTest::addColumn<int>("service"); // 0: down, 1: chapters [1, 2, 12.0, "5"], 2: 200 of another shape
        QTest::addColumn<bool>("cached"); // cache knows the work with 100 chapters
        QTest::addColumn<bool>("expected");
        QTest::addColumn<bool>("warned");
        QTest::addColumn<int>("requests");
        // Chapter numbers below 1 are refused before any request is made, whatever the cache
        // holds.
        QTest::newRow("zero") << qint64(0) << 1 << true << false << false << 0;
        QTest::newRow("negative") << qint64(-3) << 1 << true << false << false << 0;
        QTest::newRow("listed") << qint64(2) << 1 << false << true << false << 1;
        // A listed 12.0 matches chapter 12, so whole floating values count as integers.
        QTest::newRow("listed as 12.0") << qint64(12) << 1 << false << true << false << 1;
        // When the chapter list is available its answer is final, and the cache is not consulted.
        QTest::newRow("not listed, cache ignored") << qint64(3) << 1 << true << false << false << 1;
        QTest::newRow("number as text does not match") << qint64(5) << 1 << false << false << false << 1;
        // With the chapter list unavailable and 100 cached chapters, the check still answers true
        // but warns above 105: 105 is quiet and 106 warns.
        QTest::newRow("down, cache, 106 warns") << qint64(106) << 0 << true << true << true << 1;
        QTest::newRow("down, cache, 105 quiet") << qint64(105) << 0 << true << true << false << 1;
        // A 200 answer without a chapters list is treated like the service being down and falls
        // back to the cache.
        QTest::newRow("other shape, cache") << qint64(7) << 2 << true << true << false << 1;
        // no cache: the details are asked (and fall back to a generated record of 100 chapters)
        QTest::newRow("down, no cache, details") << qint64(106) << 0 << false << true << true << 2;
    }
    void chapterExists()
    {
        QFETCH(qint64, chapter);
        QFETCH(int, service);
        QFETCH(bool, cached);
        QFETCH(bool, expected);
        QFETCH(bool, warned);
        QFETCH(int, requests);
        ApiFixture f;
        if (service == 0)
            f.onError(HttpMethod::Get, "/mangas/work/chapters", HttpError::timeout(5000ms));
        else if (service == 1)
            f.onGet("/mangas/work/chapters", 200,
                    R"({"success":true,"chapters":[{"number":1},{"number":2},{"number":12.0},{"number":"5"}]})");
        else
            f.onGet("/mangas/work/chapters", 200, R"({"success":true,"items":[]})");
        // The details route always fails, so a check that reaches it ends on a generated record of
        // 100 chapters.
        f.onError(HttpMethod::Get, "/mangas/work", HttpError::connection("refused"));
        // The cache is seeded before the log capture, so seeding lines cannot set the warned flag.
        if (cached)
            await(f.api->_updateMangaCache({Manga::fromJson(mangaJson("work", 100))}));
        LogCapture log;
        QCOMPARE(await(f.api->checkChapterExists("work", chapter)), expected);
        QCOMPARE(log.contains("⚠️ Nous allons quand même essayer de le charger, mais il peut ne pas exister."), warned);
        // Two requests in the last row are the chapter list and the details; the chapter list
        // request carries a 5000 ms time-out.
        QCOMPARE(int(f.http->requests().size()), requests);
        if (requests > 0)
            QCOMPARE(f.http->requests().front().timeout, std::optional<std::chrono::milliseconds>(5000ms));
        if (warned && cached)
            QVERIFY(log.contains("⚠️ Le chapitre 106 dépasse probablement le nombre disponible (100)"));
    }

    // A kept cache that cannot be read is passed over, with its reason, by both fallbacks.
    void unreadableCachePassedOver_data()
    {
        // The kept cache is either an unusable text or a non-text boolean value.
        QTest::addColumn<int>("kind"); // 0: text, 1: a boolean
        QTest::addColumn<QString>("text");
        QTest::newRow("not a list") << 0 << "{\"a\":1}";
        QTest::newRow("not JSON") << 0 << "[{\"slug\":";
        QTest::newRow("not text") << 1 << QString();
    }
    void unreadableCachePassedOver()
    {
        QFETCH(int, kind);
        QFETCH(QString, text);
        ApiFixture f;
        // Writing through the store directly bypasses _updateMangaCache, so the kept value is
        // stored exactly as given.
        const PreferenceStore::Value kept = kind == 0 ? PreferenceStore::Value(text) : PreferenceStore::Value(true);
        await(f.prefs->set(ApiService::kMangaCacheKey, kept));
        f.onGet("/mangas/abc", 404, R"({"success":false})");
        f.onError(HttpMethod::Get, "/mangas/abc/chapters", HttpError::timeout(5000ms));
        LogCapture log;
        const Manga m = await(f.api->getMangaDetails("abc"));
        QCOMPARE(m.slug, QStringLiteral("abc"));
        // Details fall through cache and samples to a generated record of 100 chapters, after
        // logging why the cache was passed over.
        QCOMPARE(m.chapterCount, 100); // the generated record
        QVERIFY2(log.contains("⚠️ Erreur lors de la récupération depuis le cache: "), qPrintable(log.joined()));
        // the chapter check goes on to the details
        QVERIFY(await(f.api->checkChapterExists("abc", 3)));
        QVERIFY2(log.contains("⚠️ Erreur lors de la vérification du cache global: "), qPrintable(log.joined()));
        // nothing rewritten by a fallback
        QVERIFY(f.prefs->get(ApiService::kMangaCacheKey) == std::optional<PreferenceStore::Value>(kept));
    }

    // ---- getLatestClientVersion ----

    void clientVersion_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("expected"); // "-" for none
        // Only a 200 answer with success true and a text value yields a version; a number, null,
        // false success, bare list or 404 yields none.
        QTest::newRow("value") << 200 << QByteArray(R"({"success":true,"value":"2.2.0"})") << "2.2.0";
        QTest::newRow("value number") << 200 << QByteArray(R"({"success":true,"value":2})") << "-";
        QTest::newRow("value null") << 200 << QByteArray(R"({"success":true,"value":null})") << "-";
        QTest::newRow("success false") << 200 << QByteArray(R"({"success":false,"value":"2.2.0"})") << "-";
        QTest::newRow("list") << 200 << QByteArray(R"(["2.2.0"])") << "-";
        QTest::newRow("status 404") << 404 << QByteArray(R"({"success":true,"value":"2.2.0"})") << "-";
    }
    void clientVersion()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QString, expected);
        ApiFixture f;
        f.onGet("/settings/clientVersion", status, body);
        const std::optional<QString> v = await(f.api->getLatestClientVersion());
        QCOMPARE(v.value_or("-"), expected);
        // The version request uses a 10000 ms time-out, twice that of the health and chapter
        // checks.
        QCOMPARE(f.http->requests().front().timeout, std::optional<std::chrono::milliseconds>(10000ms));
    }

    // A time-out yields no version and logs the exception name.
    void clientVersionTimeout()
    {
        ApiFixture f;
        f.onError(HttpMethod::Get, "/settings/clientVersion", HttpError::timeout(10000ms));
        LogCapture log;
        QVERIFY(!await(f.api->getLatestClientVersion()));
        QVERIFY(log.contains("❌ Erreur lors de la récupération de la version serveur: TimeoutException"));
    }
};

// Runs the tests on a QCoreApplication without a GUI; its event loop lets QTRY_ macros and the
// service's asynchronous work progress, and the moc include is needed because the test class is
// declared in this file.
QTEST_GUILESS_MAIN(TstApiService)
#include "tst_api_service.moc"
