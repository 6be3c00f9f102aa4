// Contract tests of the reference service: the answer shapes and statuses the
// client relies on, the account and reset flows, fault injection, the demo
// source sites, and bad requests that must not bring the server down.
#include "platform/json.h"
#include "reference_server.h"

#include <QEventLoop>
#include <QImage>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QRegularExpression>
#include <QUrl>
#include <QBuffer>
#include <QImageReader>
#include <QtTest>

#include <memory>

using kestrova::Json;
using kestrova::test::FaultRule;
using kestrova::test::ReferenceServer;

namespace {

// One HTTP exchange copied into plain values, so the QNetworkReply can be released right away and
// tests compare fields without touching Qt objects.
struct Reply {
    int status = 0; // 0: no HTTP answer at all
    QByteArray body;
    QString contentType;
    QNetworkReply::NetworkError error = QNetworkReply::NoError;
    QString errorText;

    // The third argument turns off exceptions, so an empty or unparsable body does not throw here;
    // isJsonMessage and the field lookups in the tests then fail as ordinary checks.
    Json json() const { return Json::parse(body.toStdString(), nullptr, false); }
    // This is the error shape the client expects. The content type only has to start with
    // application/json, so "application/json; charset=utf-8" passes. The body must be an object
    // whose "message" is a non-empty string, so {"message":""} or {"message":3} fails.
    bool isJsonMessage() const
    {
        const Json j = json();
        return contentType.startsWith(QLatin1String("application/json")) && j.is_object() && j.contains("message")
            && j["message"].is_string() && !j["message"].get<std::string>().empty();
    }
};

} // namespace

using Headers = QList<QPair<QByteArray, QByteArray>>;

// Blocking HTTPS helpers over QNetworkAccessManager, trusting the server's CA.
class Harness {
protected:
    // Created in initTestCase and left null when the server binary is missing. In that case every
    // test is skipped, and cleanup checks for null before using it.
    std::unique_ptr<ReferenceServer> m_server;
    // Shared by every trusted request, so pooled TLS connections carry over from one test to the
    // next.
    QNetworkAccessManager m_nam;

    // Sends one request and blocks on a local event loop until it finishes, then copies the
    // outcome into a Reply. timeoutMs becomes Qt's transfer timeout: a stalled transfer ends with
    // OperationCanceledError and status 0, which faultDelaysPastTheClientLimit relies on. With
    // trustCa false, the request carries no server CA, so the handshake is expected to fail.
    Reply send(const QByteArray& verb, const QString& url, const QByteArray& body = {},
               const Headers& headers = {}, int timeoutMs = 30000, bool trustCa = true)
    {
        QNetworkRequest request{QUrl(url)};
        if (trustCa)
            request.setSslConfiguration(m_server->sslConfiguration());
        // When the timeout expires, Qt aborts the reply. The loop below still ends, because
        // finished is emitted.
        request.setTransferTimeout(timeoutMs);
        for (const auto& [name, value] : headers)
            request.setRawHeader(name, value);
        // A default only. malformedRequests sets the header itself, so even its empty-body row
        // goes out labelled as JSON.
        if (!body.isEmpty() && !request.hasRawHeader("Content-Type"))
            request.setRawHeader("Content-Type", "application/json");
        // A request that must not trust the CA gets a manager of its own: connections are
        // pooled per host, and a pooled connection was verified with the CA.
        QNetworkAccessManager separate;
        QNetworkAccessManager& nam = trustCa ? m_nam : separate;
        // GET, POST and DELETE go through sendCustomRequest with the verb as given. HEAD needs
        // head().
        QNetworkReply* reply = verb == "HEAD" ? nam.head(request) : nam.sendCustomRequest(request, verb, body);
        QEventLoop loop;
        QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
        // If finished had already been emitted before the connection was made, exec() would wait
        // for a signal that never comes.
        if (!reply->isFinished())
            loop.exec();
        Reply r;
        // With no HTTP answer (refused handshake, cut connection, timeout), the attribute is empty
        // and toInt() gives 0. That is the status convention Reply documents.
        r.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        // Reading is only attempted while the reply device is open. Otherwise the body stays
        // empty.
        r.body = reply->isOpen() ? reply->readAll() : QByteArray();
        r.contentType = reply->header(QNetworkRequest::ContentTypeHeader).toString();
        r.error = reply->error();
        r.errorText = reply->errorString();
        // Deferred deletion: the reply is destroyed the next time control returns to an event
        // loop, after its values have been copied out.
        reply->deleteLater();
        return r;
    }
    Reply get(const QString& url, const Headers& headers = {})
    {
        return send("GET", url, {}, headers);
    }
    // The path is relative to apiBase, so "/users/login" is sent to "<apiBase>/users/login". The
    // Json body is serialised with dump(), and send labels it application/json.
    Reply postJson(const QString& path, const Json& body, const Headers& headers = {})
    {
        return send("POST", m_server->apiBase() + path, QByteArray::fromStdString(body.dump()), headers);
    }
    // Builds the single Authorization header list used by every authenticated call, e.g. token
    // "abc" gives "Bearer abc".
    static Headers bearer(const std::string& token)
    {
        return {{"Authorization", "Bearer " + QByteArray::fromStdString(token)}};
    }
    // Registers a fresh account and returns the register answer.
    Json registerUser(const QString& name, const QString& password = QStringLiteral("motdepasse1"))
    {
        const Reply r = postJson("/users/register", {{"username", name.toStdString()},
                                                     {"email", (name + "@example.com").toStdString()},
                                                     {"password", password.toStdString()}});
        // A failed registration only warns and still returns the parsed body. The caller's own
        // checks on token or field values are what fail the test.
        if (r.status != 201)
            qWarning("register answered %d: %s", r.status, r.body.constData());
        return r.json();
    }
    // QCOMPARE inside this helper returns only from the helper on failure, but QtTest still marks
    // the calling test as failed.
    void verifyStillUp()
    {
        const Reply r = get(m_server->apiBase() + "/health");
        QCOMPARE(r.status, 200);
    }
};

// Test slots run in declaration order against one server that lives for the whole run. Accounts
// created in one test stay registered, which is why each test uses its own user names (flora,
// gaston, hugo, ines, prog1...). Fault rules are cleared after every test.
class TstReferenceServer : public QObject, private Harness {
    Q_OBJECT

private slots:
    // A QSKIP in initTestCase skips the whole class, so no other slot runs without a server.
    void initTestCase()
    {
        if (!ReferenceServer::isAvailable())
            QSKIP("kestrova-server is not built");
        m_server = std::make_unique<ReferenceServer>();
        // A server that was built but failed to start is a failure, not a skip, and its
        // errorString is reported.
        QVERIFY2(m_server->isRunning(), qPrintable(m_server->errorString()));
    }
    // Runs after every test function and after every data row. Fault rules are dropped so that a
    // failing test cannot leave rules behind that would break later ones.
    void cleanup()
    {
        if (m_server)
            QVERIFY(m_server->clearFaults());
    }

    // Checks that the API answers over TLS with the server's CA, that the same URL is refused
    // without it, and that all three source sites answer under the same trust.
    void healthOverTrustedTlsOnly()
    {
        const Reply ok = get(m_server->apiBase() + "/health");
        QCOMPARE(ok.status, 200);
        QCOMPARE(ok.json()["success"], Json(true));
        // Without the server's CA the certificate is refused: the CA is really what is trusted.
        const Reply untrusted = send("GET", m_server->apiBase() + "/health", {}, {}, 30000, false);
        // Status 0 together with SslHandshakeFailedError shows that the connection stopped at
        // certificate checking, not at the HTTP level.
        QCOMPARE(untrusted.status, 0);
        QCOMPARE(untrusted.error, QNetworkReply::SslHandshakeFailedError);
        // Every source site is served under the same certificate (IP names in the certificate).
        for (const QString& base : {m_server->preloadBase(), m_server->readerAreaBase(), m_server->primaryBase()})
            QCOMPARE(get(base + "/").status, 200);
    }

    // Validates the full catalogue listing field by field, checks its spread across types,
    // statuses, update times and sites, then checks the detail, chapters, settings and cover
    // endpoints against it.
    void catalogueShapes()
    {
        const Reply all = get(m_server->apiBase() + "/mangas");
        QCOMPARE(all.status, 200);
        const Json j = all.json();
        QCOMPARE(j["success"], Json(true));
        QVERIFY(j["mangas"].is_array());
        // A lower bound only, so adding works to the catalogue keeps the test passing.
        QVERIFY(j["mangas"].size() >= 25);

        // Taken once, so every work is measured against the same instant.
        const QDateTime now = QDateTime::currentDateTimeUtc();
        int recent = 0, older = 0;
        QMap<QString, int> perSite;
        QSet<QString> types, statuses;
        for (const Json& m : j["mangas"]) {
            const QString slug = QString::fromStdString(m["slug"].get<std::string>());
            // Lowercase letters and digits in segments joined by single hyphens. "solo-leveling"
            // matches; "Solo", "-a", "a-" and "a--b" do not.
            QVERIFY2(QRegularExpression("^[a-z0-9]+(-[a-z0-9]+)*$").match(slug).hasMatch(), qPrintable(slug));
            QVERIFY(m["title"].is_string());
            QVERIFY(m["authors"].is_array());
            QVERIFY(m["genres"].is_array());
            QVERIFY(m["rating"].is_number());
            QVERIFY(m["chapterCount"].is_number_integer());
            QVERIFY(m["chapterCount"].get<int>() > 0);
            types << QString::fromStdString(m["type"].get<std::string>());
            statuses << QString::fromStdString(m["status"].get<std::string>());
            const QDateTime updated = QDateTime::fromString(QString::fromStdString(m["updatedAt"].get<std::string>()),
                                                            Qt::ISODateWithMs);
            QVERIFY(updated.isValid());
            (updated.secsTo(now) < 24 * 3600 ? recent : older)++;
            const QString pattern = QString::fromStdString(m["chapterUrlPattern"].get<std::string>());
            QVERIFY2(pattern.endsWith(QLatin1String("/manga/") + slug + QLatin1String("/chapitre/{chapter}")),
                     qPrintable(pattern));
            // The trailing slash stops a base from matching another base that merely extends it,
            // for instance a port 443 base against a port 4430 address.
            for (const QString& base :
                 {m_server->preloadBase(), m_server->readerAreaBase(), m_server->primaryBase()})
                if (pattern.startsWith(base + QLatin1Char('/')))
                    perSite[base]++;
        }
        // Exact sets: every listed type and status must occur at least once, and no other value
        // may appear.
        QCOMPARE(types, (QSet<QString>{"MANGA", "MANHWA", "MANHUA", "WEBTOON"}));
        QCOMPARE(statuses, (QSet<QString>{"ONGOING", "COMPLETED", "HIATUS"}));
        QVERIFY(recent >= 3);
        QVERIFY(older >= 3);
        // Each pattern must have matched one of the three sites, and every site must carry at
        // least three works.
        QCOMPARE(perSite.size(), 3);
        for (int count : perSite)
            QVERIFY(count >= 3);

        const Reply upd = get(m_server->apiBase() + "/mangas/recently-updated?days=1");
        QCOMPARE(upd.status, 200);
        const Json u = upd.json();
        QCOMPARE(u["success"], Json(true));
        // The server's days=1 window has to agree exactly with the 24-hour split computed above.
        QCOMPARE(u["mangas"].size(), std::size_t(recent));

        const Reply one = get(m_server->apiBase() + "/mangas/solo-leveling");
        QCOMPARE(one.status, 200);
        QCOMPARE(one.json()["manga"]["slug"], Json("solo-leveling"));
        // Read from the detail answer, so the chapter list below is checked against the count the
        // client would show.
        const int count = one.json()["manga"]["chapterCount"].get<int>();

        const Reply chapters = get(m_server->apiBase() + "/mangas/solo-leveling/chapters");
        QCOMPARE(chapters.status, 200);
        const Json c = chapters.json();
        QCOMPARE(c["success"], Json(true));
        QCOMPARE(c["chapters"].size(), std::size_t(count));
        QCOMPARE(c["chapters"][0]["number"], Json(1));
        // Together with the size check, this pins the numbering to run from 1 to count.
        QCOMPARE(c["chapters"][count - 1]["number"], Json(count));

        const Reply version = get(m_server->apiBase() + "/settings/clientVersion");
        QCOMPARE(version.status, 200);
        QCOMPARE(version.json()["success"], Json(true));
        QVERIFY(version.json()["value"].is_string());

        // A cover is served as an image.
        const QString cover = QString::fromStdString(j["mangas"][0]["coverUrl"].get<std::string>());
        const Reply img = get(cover);
        QCOMPARE(img.status, 200);
        QVERIFY(!QImage::fromData(img.body).isNull());
    }

    // Each row must still give a 404 with a JSON message. This includes percent-encoded control
    // bytes, a 6000-character slug and 3000 slashes after by-email, so odd paths fail the same way
    // as unknown ones.
    void unknownSlugs_data()
    {
        QTest::addColumn<QString>("path");
        QTest::newRow("details") << "/mangas/does-not-exist";
        QTest::newRow("chapters") << "/mangas/does-not-exist/chapters";
        QTest::newRow("odd bytes") << "/mangas/%FF%00%0A";
        QTest::newRow("unknown route") << "/no/such/route";
        QTest::newRow("very long slug") << "/mangas/" + QString(6000, QLatin1Char('a'));
        QTest::newRow("long e-mail path") << "/users/by-email/" + QString(3000, QLatin1Char('/'));
    }
    void unknownSlugs()
    {
        QFETCH(QString, path);
        const Reply r = get(m_server->apiBase() + path);
        QCOMPARE(r.status, 404);
        QVERIFY2(r.isJsonMessage(), r.body.constData());
    }

    // Walks one account through registration, duplicate detection, login, profile, progress
    // upsert, per-user isolation and deletion, and finally checks what the server log may and must
    // contain.
    void accountAndProgressFlow()
    {
        // Register: 201 with the token and the user fields at the top level.
        const Json reg = registerUser(QStringLiteral("flora"));
        // The register answer must be flat: the token and all user fields at the top level, each a
        // non-empty string.
        for (const char* key : {"token", "_id", "id", "username", "email", "uniqueID"}) {
            QVERIFY2(reg.contains(key) && reg[key].is_string() && !reg[key].get<std::string>().empty(), key);
        }
        QCOMPARE(reg["username"], Json("flora"));

        // Different user name, same e-mail in other case. The 409 shows that e-mails are compared
        // case-insensitively.
        const Reply dup = postJson("/users/register", {{"username", "flora2"}, {"email", "FLORA@example.com"},
                                                       {"password", "motdepasse1"}});
        QCOMPARE(dup.status, 409);
        QVERIFY(dup.isJsonMessage());

        // Login by e-mail and by user name (the client sends both "username" and "login").
        for (const char* id : {"flora@example.com", "flora"}) {
            const Reply login = postJson("/users/login", {{"username", id}, {"login", id}, {"password", "motdepasse1"}});
            QCOMPARE(login.status, 200);
            const Json l = login.json();
            QCOMPARE(l["success"], Json(true));
            QVERIFY(l["token"].is_string());
            QCOMPARE(l["user"]["_id"], reg["_id"]);
            QCOMPARE(l["user"]["uniqueID"], reg["uniqueID"]);
            QCOMPARE(l["user"]["email"], Json("flora@example.com"));
        }
        const Reply bad = postJson("/users/login", {{"username", "flora"}, {"login", "flora"}, {"password", "nope!!"}});
        QCOMPARE(bad.status, 401);
        QVERIFY(bad.isJsonMessage());

        const std::string token = reg["token"].get<std::string>();
        const Reply profile = get(m_server->apiBase() + "/users/profile", bearer(token));
        QCOMPARE(profile.status, 200);
        // The profile must describe the same account that registration returned, matched by id and
        // uniqueID.
        QCOMPARE(profile.json()["user"]["id"], reg["id"]);
        QCOMPARE(profile.json()["user"]["uniqueID"], reg["uniqueID"]);

        // Save twice for the same work and chapter (upsert), once for another chapter.
        auto save = [&](int chapter, int page, int percent) {
            return postJson("/users/reading-progress",
                            {{"mangaSlug", "solo-leveling"}, {"chapter", chapter}, {"currentChapter", chapter},
                             {"currentPage", page}, {"totalPages", 12}, {"progress", percent},
                             {"updatedAt", "2026-01-01T10:00:00.000"}, {"lastReadAt", "2026-01-01T10:00:00.000"}},
                            bearer(token));
        };
        QCOMPARE(save(3, 1, 10).status, 200);
        // Same work and chapter as the previous save, so it replaces that entry: the list below
        // holds page 6 and 50 percent, not two entries for chapter 3.
        QCOMPARE(save(3, 6, 50).status, 200);
        QCOMPARE(save(4, 0, 0).status, 200);

        const Reply list = get(m_server->apiBase() + "/users/mangas/reading-progress", bearer(token));
        QCOMPARE(list.status, 200);
        const Json items = list.json()["progress"];
        QCOMPARE(list.json()["success"], Json(true));
        // Two entries: chapter 3 (upserted) and chapter 4.
        QCOMPARE(items.size(), std::size_t(2));
        QCOMPARE(items[0]["chapter"], Json(4)); // most recent first
        QCOMPARE(items[1]["chapter"], Json(3));
        QCOMPARE(items[1]["currentPage"], Json(6));
        QCOMPARE(items[1]["progress"], Json(50));
        QCOMPARE(items[1]["mangaTitle"], Json("Solo Leveling"));
        // The keys checked here are those of the newest entry. Fields such as mangaTitle and
        // coverUrl are added by the server and are not part of what was saved.
        for (const char* key : {"mangaSlug", "mangaTitle", "coverUrl", "chapter", "currentPage", "totalPages", "progress",
                                "updatedAt"})
            QVERIFY2(items[0].contains(key), key);

        // Another user sees nothing of it.
        const Json other = registerUser(QStringLiteral("gaston"));
        const Reply otherList = get(m_server->apiBase() + "/users/mangas/reading-progress",
                                    bearer(other["token"].get<std::string>()));
        // A fresh token of another account must see an empty list, not an error.
        QCOMPARE(otherList.json()["progress"].size(), std::size_t(0));

        // The DELETE address names only the work, and afterwards the list is empty. It therefore
        // removes both the chapter 3 and chapter 4 entries.
        const QString del = m_server->apiBase() + "/users/mangas/reading-progress/solo-leveling";
        QCOMPARE(send("DELETE", del, {}, bearer(token)).status, 200);
        QCOMPARE(get(m_server->apiBase() + "/users/mangas/reading-progress", bearer(token)).json()["progress"].size(),
                 std::size_t(0));
        // Nothing is left to delete, so the same call now answers 404 with a JSON message.
        const Reply again = send("DELETE", del, {}, bearer(token));
        QCOMPARE(again.status, 404);
        QVERIFY(again.isJsonMessage());

        // Secrets never reach the log.
        const QString log = m_server->log();
        QVERIFY(!log.contains(QString::fromStdString(token)));
        QVERIFY(!log.contains(QStringLiteral("motdepasse1")));
        QVERIFY(!log.contains(QString::fromStdString(reg["uniqueID"].get<std::string>())));
        QVERIFY(log.contains(QStringLiteral("POST /api/users/login 401")));
    }

    // Goes from the reset request through code verification and password change to login with the
    // new password. It also checks that the code works only once and that older sessions end.
    void resetFlow()
    {
        const Json reg = registerUser(QStringLiteral("hugo"), QStringLiteral("ancienmdp"));
        const std::string oldToken = reg["token"].get<std::string>();

        const Reply unknown = postJson("/users/request-reset", {{"email", "personne@example.com"}});
        QCOMPARE(unknown.status, 404);
        QVERIFY(unknown.isJsonMessage());

        const Reply request = postJson("/users/request-reset", {{"email", "hugo@example.com"}});
        QCOMPARE(request.status, 200);
        QCOMPARE(request.json()["success"], Json(true));
        // The code is read through the server's test accessor. It must be exactly six digits and
        // must not appear in the log; only the path of the outbox file does.
        const QString code = m_server->lastResetCode(QStringLiteral("hugo@example.com"));
        QVERIFY(QRegularExpression("^\\d{6}$").match(code).hasMatch());
        QVERIFY2(!m_server->log().contains(code), "the reset code must not be logged");
        QVERIFY(m_server->log().contains(m_server->outboxFile()));

        // Picks a six-digit value that is sure to differ from the real code, so the 400 cannot
        // come from a lucky guess.
        const QString wrong = code == QLatin1String("000000") ? QStringLiteral("000001") : QStringLiteral("000000");
        const Reply badVerify = postJson("/users/verify-reset-code", {{"email", "hugo@example.com"},
                                                                      {"code", wrong.toStdString()}});
        QCOMPARE(badVerify.status, 400);
        QVERIFY(badVerify.isJsonMessage());

        const Reply verify = postJson("/users/verify-reset-code", {{"email", "hugo@example.com"},
                                                                   {"code", code.toStdString()}});
        QCOMPARE(verify.status, 200);
        QCOMPARE(verify.json()["success"], Json(true));
        QCOMPARE(verify.json()["username"], Json("hugo"));

        // This lookup needs no token. It may reveal the user name but must leave out uniqueID.
        const Reply byEmail = get(m_server->apiBase() + "/users/by-email/hugo@example.com");
        QCOMPARE(byEmail.status, 200);
        QCOMPARE(byEmail.json()["username"], Json("hugo"));
        QVERIFY(!byEmail.json().contains("uniqueID"));

        const Reply reset = postJson("/users/reset-with-code", {{"email", "hugo@example.com"},
                                                                {"code", code.toStdString()},
                                                                {"newPassword", "nouveaumdp"}});
        QCOMPARE(reset.status, 200);
        QCOMPARE(reset.json()["success"], Json(true));
        // Single use.
        const Reply reuse = postJson("/users/reset-with-code", {{"email", "hugo@example.com"},
                                                                {"code", code.toStdString()},
                                                                {"newPassword", "encoreautre"}});
        // The code was used up by the successful reset, so presenting it again is refused with 400
        // even though it is correct.
        QCOMPARE(reuse.status, 400);
        QVERIFY(reuse.isJsonMessage());

        QCOMPARE(postJson("/users/login", {{"login", "hugo"}, {"password", "ancienmdp"}}).status, 401);
        QCOMPARE(postJson("/users/login", {{"login", "hugo"}, {"password", "nouveaumdp"}}).status, 200);
        // Sessions opened before the reset are over.
        QCOMPARE(get(m_server->apiBase() + "/users/profile", bearer(oldToken)).status, 401);
    }

    // Five wrong guesses invalidate the outstanding code. Only a new request gives a code that
    // verifies again.
    void resetCodeStopsAfterRepeatedGuesses()
    {
        registerUser(QStringLiteral("ines"));
        QCOMPARE(postJson("/users/request-reset", {{"email", "ines@example.com"}}).status, 200);
        const QString code = m_server->lastResetCode(QStringLiteral("ines@example.com"));
        QVERIFY(!code.isEmpty());
        // Chosen to differ from the real code, so all five attempts are certain to be wrong.
        const std::string wrong = code == QLatin1String("111111") ? "222222" : "111111";
        for (int i = 0; i < 5; ++i)
            QCOMPARE(postJson("/users/verify-reset-code", {{"email", "ines@example.com"}, {"code", wrong}}).status, 400);
        // Even the right code is refused now; a new request gives a new, working code.
        QCOMPARE(postJson("/users/verify-reset-code", {{"email", "ines@example.com"}, {"code", code.toStdString()}})
                     .status,
                 400);
        QCOMPARE(postJson("/users/request-reset", {{"email", "ines@example.com"}}).status, 200);
        const QString fresh = m_server->lastResetCode(QStringLiteral("ines@example.com"));
        QCOMPARE(postJson("/users/verify-reset-code", {{"email", "ines@example.com"}, {"code", fresh.toStdString()}})
                     .status,
                 200);
    }

    // Produces four protected routes times three header variants, twelve rows: no header, a
    // well-formed but unknown bearer token, and a Basic scheme.
    void authRequired_data()
    {
        QTest::addColumn<QByteArray>("verb");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QByteArray>("authorization");
        const QList<QPair<QByteArray, QString>> routes = {
            {"GET", "/users/profile"},
            {"GET", "/users/mangas/reading-progress"},
            {"POST", "/users/reading-progress"},
            {"DELETE", "/users/mangas/reading-progress/solo-leveling"}};
        for (const auto& [verb, path] : routes) {
            QTest::newRow(qPrintable(verb + " " + path + " no token")) << verb << path << QByteArray();
            QTest::newRow(qPrintable(verb + " " + path + " wrong token"))
                << verb << path << QByteArray("Bearer 0123456789abcdef");
            QTest::newRow(qPrintable(verb + " " + path + " not bearer")) << verb << path << QByteArray("Basic Zm9vOmJhcg==");
        }
    }
    // Each row must answer 401 with a JSON message, whatever the verb.
    void authRequired()
    {
        QFETCH(QByteArray, verb);
        QFETCH(QString, path);
        QFETCH(QByteArray, authorization);
        Headers headers;
        if (!authorization.isEmpty())
            headers.append({"Authorization", authorization});
        // POST rows carry a valid progress body, so the refusal can only come from the
        // Authorization header and not from body checks.
        const QByteArray body = verb == "POST" ? QByteArray("{\"mangaSlug\":\"solo-leveling\",\"chapter\":1}") : QByteArray();
        const Reply r = send(verb, m_server->apiBase() + path, body, headers);
        QCOMPARE(r.status, 401);
        QVERIFY2(r.isJsonMessage(), r.body.constData());
    }

    // Each row pairs a bad body with the status it must produce: 400 for invalid JSON, wrong
    // types, invalid UTF-8 and failed validation, and 413 for the 2 MiB body.
    void malformedRequests_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("status");
        QTest::newRow("login: not JSON") << "/users/login" << QByteArray("{\"login\": ") << 400;
        QTest::newRow("login: a list") << "/users/login" << QByteArray("[1,2]") << 400;
        QTest::newRow("login: wrong types") << "/users/login" << QByteArray("{\"login\":5,\"password\":true}") << 400;
        QTest::newRow("register: bad e-mail") << "/users/register"
                                              << QByteArray("{\"username\":\"zed\",\"email\":\"zed\",\"password\":\"abcdefg\"}")
                                              << 400;
        QTest::newRow("register: short password")
            << "/users/register" << QByteArray("{\"username\":\"zed\",\"email\":\"zed@x.org\",\"password\":\"a\"}") << 400;
        QTest::newRow("register: empty body") << "/users/register" << QByteArray("") << 400;
        QTest::newRow("reset: invalid UTF-8") << "/users/request-reset" << QByteArray("{\"email\":\"\xff\xfe\"}") << 400;
        QTest::newRow("verify: missing code") << "/users/verify-reset-code" << QByteArray("{\"email\":\"a@b.co\"}") << 400;
        QTest::newRow("oversized body") << "/users/login" << QByteArray(2 * 1024 * 1024, 'x') << 413;
    }
    // Every refusal must still be a JSON message, and the server must keep answering health checks
    // afterwards.
    void malformedRequests()
    {
        QFETCH(QString, path);
        QFETCH(QByteArray, body);
        QFETCH(int, status);
        // Content-Type is set explicitly because send only adds it for non-empty bodies, and the
        // empty-body row must also be sent as JSON.
        const Reply r = send("POST", m_server->apiBase() + path, body, {{"Content-Type", "application/json"}});
        QCOMPARE(r.status, status);
        QVERIFY2(r.isJsonMessage(), r.body.constData());
        verifyStillUp();
    }

    void malformedProgress_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::newRow("no slug") << QByteArray("{\"chapter\":1}");
        QTest::newRow("slug with a quote") << QByteArray("{\"mangaSlug\":\"x' OR 1=1 --\",\"chapter\":1}");
        QTest::newRow("chapter zero") << QByteArray("{\"mangaSlug\":\"solo-leveling\",\"chapter\":0}");
        QTest::newRow("chapter not a number") << QByteArray("{\"mangaSlug\":\"solo-leveling\",\"chapter\":\"abc\"}");
        QTest::newRow("not JSON") << QByteArray("mangaSlug=solo-leveling");
    }
    // Each row registers its own user (prog1, prog2, ...), and every malformed progress body must
    // be refused with 400.
    void malformedProgress()
    {
        QFETCH(QByteArray, body);
        // Static, so the counter survives from row to row and the names never collide with
        // accounts that already exist.
        static int n = 0;
        const Json reg = registerUser(QStringLiteral("prog%1").arg(++n));
        const Reply r = send("POST", m_server->apiBase() + "/users/reading-progress", body,
                             bearer(reg["token"].get<std::string>()));
        QCOMPARE(r.status, 400);
        QVERIFY2(r.isJsonMessage(), r.body.constData());
    }

    void faultRuleTakesEffectAndClears()
    {
        const QString health = m_server->apiBase() + "/health";
        // No times is given, and the loop below sees the rule answer twice, so a rule without a
        // count is not used up after one match.
        QVERIFY(m_server->addFault({.path = "/api/health", .status = 503, .body = "<html>maintenance</html>",
                                    .contentType = "text/html"}));
        for (int i = 0; i < 2; ++i) {
            const Reply r = get(health);
            QCOMPARE(r.status, 503);
            QCOMPARE(r.body, QByteArray("<html>maintenance</html>"));
            QVERIFY(r.contentType.startsWith(QLatin1String("text/html")));
        }
        QVERIFY(m_server->clearFaults());
        QCOMPARE(get(health).status, 200);

        // Limited to N requests; the latest matching rule wins; prefix paths.
        QVERIFY(m_server->addFault({.path = "/api/mangas*", .status = 500, .times = 0}));
        // Added later, so it wins over the prefix rule for an exact GET of /api/mangas. With times
        // 1 it answers once, then the 500 rule takes over.
        QVERIFY(m_server->addFault({.method = "GET", .path = "/api/mangas", .status = 200,
                                    .body = "{\"success\":false}", .times = 1}));
        QCOMPARE(get(m_server->apiBase() + "/mangas").body, QByteArray("{\"success\":false}"));
        QCOMPARE(get(m_server->apiBase() + "/mangas").status, 500);
        QCOMPARE(get(m_server->apiBase() + "/mangas/solo-leveling").status, 500);
        // Health lies outside the /api/mangas prefix, so it is unaffected.
        QCOMPARE(get(health).status, 200);

        // Bodies are bytes: not-UTF-8 content comes back unchanged.
        const QByteArray latin1("caf\xe9 \xff\x00 end", 12);
        QVERIFY(m_server->addFault({.path = "/api/settings/clientVersion", .status = 200, .body = latin1,
                                    .contentType = "text/plain; charset=iso-8859-1"}));
        QCOMPARE(get(m_server->apiBase() + "/settings/clientVersion").body, latin1);
    }

    void faultCutsTheConnection()
    {
        // Until cleared: Qt resends an idempotent request once when a reused
        // connection closes without an answer, so a one-shot cut would go unseen.
        QVERIFY(m_server->addFault({.path = "/api/mangas", .dropConnection = true}));
        // With no HTTP answer, status stays 0 and the network error is set.
        const Reply cut = get(m_server->apiBase() + "/mangas");
        QCOMPARE(cut.status, 0);
        QVERIFY(cut.error != QNetworkReply::NoError);
        QVERIFY(m_server->clearFaults());
        QCOMPARE(get(m_server->apiBase() + "/mangas").status, 200);
    }

    void faultDelaysPastTheClientLimit()
    {
        // The delay is ten times the 300 ms limit used below. Because times is 1, the following
        // health check is answered normally.
        QVERIFY(m_server->addFault({.path = "/api/health", .delayMs = 3000, .times = 1}));
        const Reply slow = send("GET", m_server->apiBase() + "/health", {}, {}, 300);
        QCOMPARE(slow.status, 0);
        QCOMPARE(slow.error, QNetworkReply::OperationCanceledError); // the transfer time-out
        QCOMPARE(get(m_server->apiBase() + "/health").status, 200);
    }

    void faultOnOneSiteOnly()
    {
        // The path has no /api prefix because it targets a source site, and site limits the rule
        // to the preload site.
        QVERIFY(m_server->addFault({.path = "/manga/solo-leveling/chapitre/2", .status = 404, .site = "preload"}));
        QCOMPARE(get(m_server->preloadBase() + "/manga/solo-leveling/chapitre/2").status, 404);
        // Another chapter on the same site is unaffected, so the match is on the exact path.
        QCOMPARE(get(m_server->preloadBase() + "/manga/solo-leveling/chapitre/3").status, 200);
    }

    // Rejected rules: a path without a leading slash, a status outside the HTTP range and an
    // unknown site name. The refusals must not disturb the running server.
    void invalidFaultRulesRefused()
    {
        QVERIFY(!m_server->addFault({.path = "no-slash"}));
        QVERIFY(!m_server->addFault({.path = "/api/health", .status = 42}));
        QVERIFY(!m_server->addFault({.path = "/api/health", .site = "elsewhere"}));
        verifyStillUp();
    }

    // Each row names a work, the site that serves it, a marker its chapter page must contain,
    // texts that must be absent, and the expected page image size: 800 x 1200 for manga pages, 800
    // x 6000 for the webtoon strip.
    void sourceSites_data()
    {
        QTest::addColumn<QString>("slug");
        QTest::addColumn<QString>("site");
        QTest::addColumn<QString>("marker");
        QTest::addColumn<QString>("absent"); // texts (|-separated) that would send the client down another path
        QTest::addColumn<QSize>("pageSize");
        const QSize manga(800, 1200), strip(800, 6000);
        QTest::newRow("preload script") << "solo-leveling" << "preload"
                                        << "<script type=\"text/javascript\" id=\"chapter_preloaded_images\">" << QString("class=\"wp-manga-chapter-img") << manga;
        QTest::newRow("preload script, webtoon")
            << "tour-aux-mille-etages" << "preload" << "var chapter_preloaded_images = [" << QString("id=\"readerarea\"") << strip;
        QTest::newRow("preload reading-content") << "ombres-de-kyoto" << "preload"
                                                 << "class=\"wp-manga-chapter-img" << QString("chapter_preloaded_images") << manga;
        QTest::newRow("preload page-break") << "route-de-soie-celeste" << "preload" << "<div class=\"page-break\">"
                                            << QString("wp-manga-chapter-img|chapter_preloaded_images") << manga;
        QTest::newRow("reader area") << "jardin-des-astres" << "readerarea" << "<div id=\"readerarea\"" << QString("chapter-img\"") << manga;
        QTest::newRow("reader area main images") << "brigade-des-dragons" << "readerarea"
                                                 << "class=\"ts-main-image curdown\"" << QString("id=\"readerarea\"") << manga;
        QTest::newRow("primary chapter-img") << "one-piece" << "primary" << "class=\"chapter-img\"" << QString("id=\"readerarea\"") << manga;
        QTest::newRow("primary uploads") << "le-dernier-alchimiste" << "primary" << "/uploads/le-dernier-alchimiste/"
                                         << QString("class=\"chapter-img") << manga;
    }
    // For each source site layout, checks the chapter 2 HTML, its page image addresses and sizes,
    // and the 404 answers for missing pages, missing chapters and works requested on the wrong
    // site.
    void sourceSites()
    {
        QFETCH(QString, slug);
        QFETCH(QString, site);
        QFETCH(QString, marker);
        QFETCH(QString, absent);
        QFETCH(QSize, pageSize);
        // Any site name other than preload or readerarea maps to the primary base.
        const QString base = site == "preload" ? m_server->preloadBase()
            : site == "readerarea"              ? m_server->readerAreaBase()
                                                : m_server->primaryBase();
        const Json manga = get(m_server->apiBase() + "/mangas/" + slug).json()["manga"];
        const QString pattern = QString::fromStdString(manga["chapterUrlPattern"].get<std::string>());
        // The work's pattern must point at the site named in the row, otherwise the markers below
        // would be checked on the wrong layout.
        QVERIFY2(pattern.startsWith(base + "/"), qPrintable(pattern));
        const int last = manga["chapterCount"].get<int>();

        const Reply page = get(QString(pattern).replace("{chapter}", "2"));
        QCOMPARE(page.status, 200);
        QVERIFY(page.contentType.startsWith(QLatin1String("text/html")));
        const QString html = QString::fromUtf8(page.body);
        QVERIFY2(html.contains(marker), qPrintable(marker));
        // The absent column may hold several texts split on '|'. For "a|b", both a and b must be
        // missing.
        for (const QString& text : absent.split(QLatin1Char('|')))
            QVERIFY2(!html.contains(text), qPrintable(text));

        // Page images: absolute addresses on the site's own host and port.
        static const QRegularExpression imageUrl("https://[0-9.:]+/uploads/[a-z0-9-]+/2/(\\d+)\\.jpg");
        QStringList pages;
        for (auto it = imageUrl.globalMatch(html); it.hasNext();) {
            const QString url = it.next().captured(0);
            // Duplicates are skipped while first-seen order is kept, so pages.first() is the first
            // image in the page.
            if (!pages.contains(url))
                pages << url;
        }
        QVERIFY(pages.size() >= 3);
        for (const QString& url : pages)
            QVERIFY2(url.startsWith(base + "/uploads/" + slug + "/2/"), qPrintable(url));
        const Reply image = get(pages.first());
        QCOMPARE(image.status, 200);
        QVERIFY(image.contentType.startsWith(QLatin1String("image/")));
        // The decoded size must match the row, which tells manga pages from webtoon strips.
        QCOMPARE(QImage::fromData(image.body).size(), pageSize);
        // Assumes the pages are numbered from 1 without gaps. With five pages found, 6.jpg must be
        // 404.
        QCOMPARE(get(base + "/uploads/" + slug + "/2/" + QString::number(pages.size() + 1) + ".jpg").status, 404);

        // HEAD tells whether a chapter exists.
        QCOMPARE(send("HEAD", QString(pattern).replace("{chapter}", QString::number(last))).status, 200);
        QCOMPARE(send("HEAD", QString(pattern).replace("{chapter}", QString::number(last + 1))).status, 404);
        QCOMPARE(get(QString(pattern).replace("{chapter}", "0")).status, 404);
        // A work is only served by its own site.
        const QString elsewhere = site == "primary" ? m_server->preloadBase() : m_server->primaryBase();
        QCOMPARE(get(elsewhere + "/manga/" + slug + "/chapitre/1").status, 404);
    }

    // The long webtoon for measurements: served by its slug but not listed; chapter 1
    // has 200 strips of their own heights, chapter 2 one strip of 800 x 50,000.
    void longWebtoon()
    {
        // This work must be served by its slug yet be absent from both the full catalogue and the
        // recently-updated list.
        const QString slug = QStringLiteral("ruban-sans-fin");
        for (const QString& list : {QStringLiteral("/mangas"), QStringLiteral("/mangas/recently-updated?days=1")})
            for (const Json& m : get(m_server->apiBase() + list).json()["mangas"])
                QVERIFY(m["slug"] != Json(slug.toStdString()));
        const Reply one = get(m_server->apiBase() + "/mangas/" + slug);
        QCOMPARE(one.status, 200);
        const Json manga = one.json()["manga"];
        QCOMPARE(manga["type"], Json("WEBTOON"));
        QCOMPARE(manga["chapterCount"], Json(2));
        QCOMPARE(get(m_server->apiBase() + "/mangas/" + slug + "/chapters").json()["chapters"].size(), std::size_t(2));
        const QString pattern = QString::fromStdString(manga["chapterUrlPattern"].get<std::string>());

        // Counts only exact class="chapter-img" attributes in the chapter's HTML.
        const auto pageCount = [&](int chapter) {
            const QString html = QString::fromUtf8(get(QString(pattern).replace("{chapter}", QString::number(chapter))).body);
            return int(html.count(QStringLiteral("class=\"chapter-img\"")));
        };
        QCOMPARE(pageCount(1), 200);
        QCOMPARE(pageCount(2), 1);

        // Sizes read from the headers only.
        const auto headerSize = [&](const QString& path) {
            const Reply r = get(m_server->primaryBase() + path);
            if (r.status != 200)
                return QSize();
            QBuffer buffer;
            buffer.setData(r.body);
            buffer.open(QIODevice::ReadOnly);
            return QImageReader(&buffer).size();
        };
        // Height is 2400 + (n * 733 % 3601), since % binds tighter than +. For n=1 that is 2400 +
        // 733 = 3133; n=5 gives 3665 % 3601 = 64, so 2464; n=200 gives 146600 % 3601 = 2560, so
        // 4960.
        QCOMPARE(headerSize("/uploads/" + slug + "/1/1.jpg"), QSize(800, 2400 + 733));
        QCOMPARE(headerSize("/uploads/" + slug + "/1/5.jpg"), QSize(800, 2400 + 5 * 733 % 3601));
        QCOMPARE(headerSize("/uploads/" + slug + "/1/200.jpg"), QSize(800, 2400 + 200 * 733 % 3601));
        // Chapter 1 ends at strip 200, and chapter 2 holds a single 800 x 50000 strip.
        QCOMPARE(get(m_server->primaryBase() + "/uploads/" + slug + "/1/201.jpg").status, 404);
        QCOMPARE(headerSize("/uploads/" + slug + "/2/1.jpg"), QSize(800, 50000));
        QCOMPARE(get(m_server->primaryBase() + "/uploads/" + slug + "/2/2.jpg").status, 404);
    }

    // The reader-area page mixes non-page images (an SVG, blank.gif and files under /assets/img/)
    // into the reader block itself, and blank.gif must be served.
    void readerAreaMixesInNonPageImages()
    {
        const Reply page = get(m_server->readerAreaBase() + "/manga/jardin-des-astres/chapitre/1");
        const QString html = QString::fromUtf8(page.body);
        const int area = html.indexOf(QLatin1String("id=\"readerarea\""));
        QVERIFY(area >= 0);
        // Takes the text from the readerarea marker to the first closing div after it, so only
        // images inside that block count.
        const QString inside = html.mid(area, html.indexOf(QLatin1String("</div>"), area) - area);
        QVERIFY(inside.contains(QLatin1String(".svg\"")));
        QVERIFY(inside.contains(QLatin1String("blank.gif")));
        QVERIFY(inside.contains(QLatin1String("/assets/img/")));
        QCOMPARE(get(m_server->readerAreaBase() + "/assets/img/blank.gif").status, 200);
    }

    // Checks that the client build configuration points at this server: the same API base and CA
    // file, host names derived from the bases, and a placeholder image service that answers the
    // client's size suffix.
    void configPointsAtTheServer()
    {
        const kestrova::BuildConfig c = m_server->config();
        QCOMPARE(c.apiBase, m_server->apiBase());
        QVERIFY(c.apiBase.endsWith(QLatin1String("/api")));
        QCOMPARE(c.extraCaFile, m_server->caFile());
        QVERIFY(QFile::exists(c.extraCaFile));
        QVERIFY(c.coverBase.endsWith(QLatin1Char('/')));
        // The primary host is compared as "host:port", matching the form the site addresses
        // contain.
        QCOMPARE(c.primaryHost, QUrl(c.primaryBase).host() + ":" + QString::number(QUrl(c.primaryBase).port()));
        // Site recognition by substring stays unambiguous: no host occurs in another site's addresses.
        const QStringList hosts{c.primaryHost, c.readerAreaHost, c.preloadHost};
        const QStringList bases{m_server->primaryBase(), m_server->readerAreaBase(), m_server->preloadBase()};
        // Of the nine host/base pairs, only the three where i equals k may match.
        for (int i = 0; i < 3; ++i)
            for (int k = 0; k < 3; ++k)
                QCOMPARE(bases[k].contains(hosts[i]), i == k);
        QVERIFY(!c.apiBase.contains(c.preloadHost) && !c.apiBase.contains(c.readerAreaHost)
                && !c.apiBase.contains(c.primaryHost));
        // The placeholder base answers an image for the client's "500x700?text=" suffix.
        const Reply placeholder = get(c.placeholderImageBase + "500x700?text=Kestrova");
        QCOMPARE(placeholder.status, 200);
        // The requested 500x700 must come back as an image of exactly that size.
        QCOMPARE(QImage::fromData(placeholder.body).size(), QSize(500, 700));
    }

    // A second server runs alongside the first, and destroying it at the end of the inner scope
    // must leave the first one answering.
    void serverStopsWithItsOwner()
    {
        {
            ReferenceServer second;
            QVERIFY2(second.isRunning(), qPrintable(second.errorString()));
            // The second server has its own API base, distinct from the first.
            QVERIFY(second.apiBase() != m_server->apiBase());
            QCOMPARE(get(second.apiBase() + "/health").status, 0); // its CA is not the one trusted here
        }
        verifyStillUp();
    }
};

// Creates the core application whose event loop the blocking helper relies on and runs the slots
// in declaration order.
QTEST_GUILESS_MAIN(TstReferenceServer)
#include "tst_reference_server.moc"
