// ApiService: the account calls, their results, the errors they raise, and the secrets
// they must keep out of the log.
#include "api_fixture.h"

#include <QtTest>

using namespace kestrova;
using namespace kestrova::test;
using namespace std::chrono_literals;

namespace {
// Each secret is a distinct string that is easy to spot, so verifyNoSecret can search the whole
// captured log for it. Each one is either sent in a request below or planted in a scripted answer,
// such as the password inside the 401 message or the recovery id in register and profile bodies.
const QString kPassword = QStringLiteral("Pa55-word-XYZ");
const QString kToken = QStringLiteral("tok-SECRET-123");
const QString kCode = QStringLiteral("482913");
const QString kRecovery = QStringLiteral("REC-7777-SECRET");

// Runs a raising call; gives the text form of what it raised ("" when it gave a result).
template<typename T>
QString raised(QCoro::Task<T>&& task, T* result = nullptr)
{
    // A value is copied out only when a result pointer is given, so rows that only check the error
    // pass nothing. Any std::exception becomes text through errorText. The data tables hold
    // prefixes matched with startsWith, such as "Exception: Compte bloqué" or a bare
    // "FormatException". Anything not derived from std::exception is not caught here.
    try {
        T value = await(std::move(task));
        if (result)
            *result = value;
        return QString();
    } catch (const std::exception& e) {
        return errorText(e);
    }
}

// An absent key gives "<missing>", which no row expects, so every compared key must be present in
// the result. A present null shows as "null", as in the register rows without a token. A present
// empty value compares equal to an empty QString.
QString text(const Json& j, const char* key) { return j.contains(key) ? textForm(j[key]) : QStringLiteral("<missing>"); }

// All captured lines are joined into one text. On failure, the message names the secret and prints
// the whole log, so the leaking line is visible.
void verifyNoSecret(const LogCapture& log)
{
    const QString all = log.joined();
    for (const QString& s : {kPassword, kToken, kCode, kRecovery})
        QVERIFY2(!all.contains(s), qPrintable("secret in log: " + s + "\n" + all));
}
} // namespace

// Each slot builds its own ApiFixture, so scripted routes, recorded requests and stored
// preferences never carry over between rows. Each *_data slot declares columns that its namesake
// reads back with QFETCH in the same order.
class TstApiAccounts : public QObject {
    Q_OBJECT
private slots:
    // ---- login ----

    void loginFailures_data()
    {
        // html routes the body through onHtml, so it is answered with a text/html content type
        // instead of as JSON. error is only the start of the expected text.
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("html");
        QTest::addColumn<QString>("error");
        // For a 401 with a JSON body, the server's message is replaced by a fixed text. That
        // message holds the password, so it must appear neither in the error nor in the log.
        QTest::newRow("401 JSON") << 401 << QByteArray(jq("{'message':'Mot de passe: ") + kPassword.toUtf8() + "\"}")
                                  << false << "Exception: Identifiant ou mot de passe incorrect";
        // For a 401 with an HTML page, the result is the generic failure with the status in
        // brackets.
        QTest::newRow("401 HTML") << 401 << QByteArray("<!DOCTYPE html><html>401</html>") << true
                                  << "Exception: Échec de la connexion (401)";
        QTest::newRow("403 with message") << 403 << QByteArray(R"({"message":"Compte bloqué"})") << false
                                          << "Exception: Compte bloqué";
        // An object without "message" gives the generic text with no status. A JSON list, which is
        // not an object, gets the status appended, as in "(500)".
        QTest::newRow("500 without message") << 500 << QByteArray(R"({"error":1})") << false
                                             << "Exception: Échec de la connexion";
        QTest::newRow("500 JSON list") << 500 << QByteArray("[]") << false << "Exception: Échec de la connexion (500)";
        QTest::newRow("200 success false") << 200 << QByteArray(R"({"success":false,"message":"Non vérifié"})")
                                           << false << "Exception: Non vérifié";
        // A 200 without "success" is a failure even though it carries a token. A null token at 200
        // has its own message.
        QTest::newRow("200 no success") << 200 << QByteArray(R"({"token":"t"})") << false
                                        << "Exception: Échec de la connexion";
        QTest::newRow("200 no token") << 200 << QByteArray(R"({"success":true,"token":null})") << false
                                      << "Exception: Token manquant dans la réponse";
        // A body that is not JSON at all surfaces as FormatException rather than Exception.
        QTest::newRow("200 not JSON") << 200 << QByteArray("ok") << false << "FormatException";
    }
    void loginFailures()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(bool, html);
        QFETCH(QString, error);
        // The fixture constructor already cleared its health-check request, so requests() holds
        // only what login sends.
        ApiFixture f;
        if (html)
            f.onHtml(HttpMethod::Post, "/users/login", status, body);
        else
            f.onPost("/users/login", status, body);
        LogCapture log;
        const QString e = raised(f.api->login("kim@example.test", kPassword));
        QVERIFY2(e.startsWith(error), qPrintable(e));
        // Every row, including the 200 ones, must log both the status line and an error line.
        QVERIFY(log.contains("🔐 Connexion - Statut: " + QString::number(status)));
        QVERIFY(log.contains("🔐 Erreur de connexion: "));
        verifyNoSecret(log);
    }

    void loginRequest()
    {
        ApiFixture f;
        // The request must carry exactly one header and no timeout. The typed identifier is sent
        // twice, as "username" and as "login". dumpJson output is compared as text, so key order
        // matters too.
        f.onPost("/users/login", 200, R"({"success":true,"token":"t"})");
        await(f.api->login("kim", kPassword));
        const HttpRequest& r = f.http->requests().front();
        QCOMPARE(r.headers.size(), 1);
        QCOMPARE(header(r, "Content-Type"), QByteArray("application/json"));
        QVERIFY(!r.timeout);
        const Json body = parseJson(r.body);
        QCOMPARE(dumpJson(body), QString::fromUtf8(jq("{'username':'kim','login':'kim','password':'")) + kPassword
                                     + QStringLiteral("\"}"));
    }

    void loginResults_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("id");
        QTest::addColumn<QString>("username");
        QTest::addColumn<QString>("email");
        QTest::addColumn<QString>("uniqueId");
        // "_id" wins over "id" in the login answer. With no user object, the typed identifier
        // becomes the email and the other fields stay empty. Only the capital-D "uniqueID" is
        // read.
        QTest::newRow("full user, _id first")
            << QByteArray(R"({"success":true,"token":"T1","user":{"_id":"u1","id":"u2","username":"kim","email":"k@x.test","uniqueID":"R1"}})")
            << "u1" << "kim" << "k@x.test" << "R1";
        QTest::newRow("no user") << QByteArray(R"({"success":true,"token":"T1"})") << "" << "" << "typed-id" << "";
        QTest::newRow("uniqueId with small d is not read")
            << QByteArray(R"({"success":true,"token":"T1","user":{"id":"u2","uniqueId":"R1"}})") << "u2" << "" << "typed-id"
            << "";
    }
    void loginResults()
    {
        QFETCH(QByteArray, body);
        QFETCH(QString, id);
        QFETCH(QString, username);
        QFETCH(QString, email);
        QFETCH(QString, uniqueId);
        ApiFixture f;
        f.onPost("/users/login", 200, body);
        LogCapture log;
        // "typed-id" is what fills the email when the answer gives none, as the last two rows
        // show.
        const Json r = await(f.api->login("typed-id", kPassword));
        QCOMPARE(text(r, "token"), QStringLiteral("T1"));
        const Json u = r["user"];
        QCOMPARE(text(u, "id"), id);
        QCOMPARE(text(u, "username"), username);
        QCOMPARE(text(u, "email"), email);
        QCOMPARE(text(u, "uniqueId"), uniqueId);
        // The token is returned to the caller but must never be written to the log.
        QVERIFY(!log.joined().contains("T1"));
        verifyNoSecret(log);
    }

    void loginNetworkErrorPassesUnchanged()
    {
        ApiFixture f;
        // An HTTP time-out is not wrapped in an Exception. It reaches the caller as the same
        // HttpError, with its kind kept.
        f.onError(HttpMethod::Post, "/users/login", HttpError::timeout(30000ms));
        try {
            await(f.api->login("kim", kPassword));
            QFAIL("no error");
        } catch (const HttpError& e) {
            QCOMPARE(int(e.kind()), int(HttpErrorKind::Timeout));
        }
    }

    // ---- register ----

    void registerSucceeds_data()
    {
        // Register answers are flat: the user fields sit at the top level of the body, not under
        // "user". The recovery id is accepted under three spellings. A missing token shows as
        // "null".
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("uniqueId");
        QTest::addColumn<QString>("token");
        const QByteArray user = R"("_id":"u1","username":"kim","email":"k@x.test")";
        QTest::newRow("uniqueID") << QByteArray("{" + user + jq(",'token':'T','uniqueID':'") + kRecovery.toUtf8() + "\"}")
                                  << kRecovery << "T";
        QTest::newRow("uniqueId") << QByteArray("{" + user + jq(",'uniqueId':'") + kRecovery.toUtf8() + "\"}")
                                  << kRecovery << "null";
        QTest::newRow("uniqueid") << QByteArray("{" + user + jq(",'uniqueid':'") + kRecovery.toUtf8() + "\"}")
                                  << kRecovery << "null";
        QTest::newRow("none") << QByteArray("{" + user + "}") << "" << "null";
    }
    void registerSucceeds()
    {
        QFETCH(QByteArray, body);
        QFETCH(QString, uniqueId);
        QFETCH(QString, token);
        ApiFixture f;
        // Only 201 counts as success for register, as registerFailures shows with its 200 row.
        f.onPost("/users/register", 201, body);
        LogCapture log;
        const Json r = await(f.api->registerUser("kim", "k@x.test", kPassword));
        QCOMPARE(text(r, "token"), token);
        QCOMPARE(text(r, "uniqueId"), uniqueId);
        const Json u = r["user"];
        QCOMPARE(text(u, "id"), QStringLiteral("u1"));
        QCOMPARE(text(u, "username"), QStringLiteral("kim"));
        QCOMPARE(text(u, "email"), QStringLiteral("k@x.test"));
        QCOMPARE(text(u, "uniqueId"), uniqueId);
        // avatarUrl is always present in the built user, and empty when the answer has none.
        QCOMPARE(text(u, "avatarUrl"), QString());
        // The body is logged in a form opening with "(", the same shape as the key list checked in
        // verifyCodeAnswerHoldingSecretsIsLoggedByKeys. The recovery id itself must not appear.
        QVERIFY(log.contains("Données register: ("));
        // Only whether a recovery id was found is logged, as "true" or "false".
        QVERIFY(log.contains(QStringLiteral("Identifiant unique extrait: ") + (uniqueId.isEmpty() ? "false" : "true")));
        verifyNoSecret(log);
        const Json sent = parseJson(f.http->requests().front().body);
        QCOMPARE(dumpJson(sent), QString::fromUtf8(jq("{'username':'kim','email':'k@x.test','password':'")) + kPassword
                                     + QStringLiteral("\"}"));
    }

    void registerFailures_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("error");
        // A 200 fails even with success true. A 409 surfaces the server message. A non-JSON 500
        // gives FormatException. A 201 holding a list gives the "Erreur lors de l'inscription: "
        // prefix.
        QTest::newRow("200 is a failure") << 200 << QByteArray(R"({"success":true})") << "Exception: Échec de l'inscription";
        QTest::newRow("409 message") << 409 << QByteArray(R"({"message":"E-mail déjà utilisé"})")
                                     << "Exception: E-mail déjà utilisé";
        QTest::newRow("500 not JSON") << 500 << QByteArray("<html>") << "FormatException";
        QTest::newRow("201 list") << 201 << QByteArray("[]") << "Exception: Erreur lors de l'inscription: ";
    }
    void registerFailures()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QString, error);
        ApiFixture f;
        f.onPost("/users/register", status, body);
        const QString e = raised(f.api->registerUser("kim", "k@x.test", kPassword));
        QVERIFY2(e.startsWith(error), qPrintable(e));
    }

    // ---- getUserProfileDetails ----

    void profile_data()
    {
        // status 0 and -1 are sentinels that make profile() script a thrown HttpError instead of
        // an answer.
        QTest::addColumn<int>("status"); // 0: time-out, -1: refused connection
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("user"); // text form of "user", "" for nothing
        QTest::addColumn<int>("failure");
        // The enum is stored as int, because the QFETCH column is declared int.
        const int none = int(ApiService::ProfileFailure::None), refused = int(ApiService::ProfileFailure::Refused),
                  unreachable = int(ApiService::ProfileFailure::Unreachable),
                  unusable = int(ApiService::ProfileFailure::Unusable);
        // Unlike login, "id" wins over "_id" here. The capital-D "uniqueID" supplies uniqueId.
        const QString full = "{id: u2, username: kim, email: k@x.test, uniqueId: " + kRecovery + ", avatarUrl: a.png}";
        const QByteArray p = jq("'id':'u2','_id':'u1','username':'kim','email':'k@x.test','uniqueID':'")
                             + kRecovery.toUtf8() + jq("','avatarUrl':'a.png'");
        // The user may come wrapped under "user" or as the bare object. Both rows must give the
        // same result.
        QTest::newRow("wrapped") << 200 << QByteArray(R"({"success":true,"user":{)" + p + "}}") << full << none;
        QTest::newRow("bare") << 200 << QByteArray("{" + p + "}") << full << none;
        // Missing fields get fixed defaults. The email comes from testConfig's placeholderEmail.
        // The small-d "uniqueId" is ignored, so it becomes null. "avatar_url" is accepted in place
        // of avatarUrl.
        QTest::newRow("defaults")
            << 200 << QByteArray(R"({"user":{"uniqueId":"x","avatar_url":"b.png"}})")
            << "{id: id-utilisateur, username: Utilisateur, email: aucun@exemple.test, uniqueId: null, avatarUrl: b.png}"
            << none;
        QTest::newRow("_id when no id") << 200 << QByteArray(R"({"_id":"u1"})")
                                        << "{id: u1, username: Utilisateur, email: aucun@exemple.test, uniqueId: null, avatarUrl: }"
                                        << none;
        // 401 and 403 map to Refused whether the body is JSON or HTML. Other statuses and bodies
        // that cannot be read map to Unusable. Thrown network errors map to Unreachable. None of
        // these rows returns a user.
        QTest::newRow("401") << 401 << QByteArray(R"({"message":"Token invalide"})") << "" << refused;
        QTest::newRow("403 HTML") << 403 << QByteArray("<html>") << "" << refused;
        QTest::newRow("500") << 500 << QByteArray(R"({"message":"boom"})") << "" << unusable;
        QTest::newRow("200 list") << 200 << QByteArray("[]") << "" << unusable;
        QTest::newRow("200 user null") << 200 << QByteArray(R"({"user":null})") << "" << unusable;
        QTest::newRow("200 not JSON") << 200 << QByteArray("<html>") << "" << unusable;
        QTest::newRow("time-out") << 0 << QByteArray() << "" << unreachable;
        QTest::newRow("refused connection") << -1 << QByteArray() << "" << unreachable;
    }
    void profile()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QString, user);
        QFETCH(int, failure);
        ApiFixture f;
        // This decodes the status sentinels: 0 throws a time-out, a negative value throws a
        // refused connection, and anything else is answered normally.
        if (status == 0)
            f.onError(HttpMethod::Get, "/users/profile", HttpError::timeout(30000ms));
        else if (status < 0)
            f.onError(HttpMethod::Get, "/users/profile", HttpError::connection("Connection refused"));
        else
            f.onGet("/users/profile", status, body);
        LogCapture log;
        // Failures do not throw here. The call returns an empty optional, and the cause is read
        // afterwards from lastProfileFailure.
        const std::optional<Json> r = await(f.api->getUserProfileDetails(kToken));
        QCOMPARE(r ? textForm((*r)["user"]) : QString(), user);
        QCOMPARE(int(f.api->lastProfileFailure()), failure);
        // Even in rows whose handler throws, the request is recorded, so the headers are checked
        // on every row.
        const HttpRequest& req = f.http->requests().front();
        // The token is sent as a Bearer header but must stay out of the log.
        QCOMPARE(header(req, "Authorization"), "Bearer " + kToken.toUtf8());
        QCOMPARE(header(req, "Accept"), QByteArray("application/json"));
        verifyNoSecret(log);
        if (!r)
            QVERIFY(log.contains("Erreur lors de la récupération du profil: "));
    }

    void profileFailureFollowsEveryCall()
    {
        ApiFixture f;
        int calls = 0;
        // The handler answers 401, then a bare object with an id, then a time-out. This checks
        // that lastProfileFailure is reset on each call: a success sets None instead of keeping
        // Refused.
        f.http->on(HttpMethod::Get, kApi + "/users/profile", [&calls](const HttpRequest&) -> HttpResponse {
            switch (calls++) {
            case 0: return FakeHttpClient::response(401, "{}");
            case 1: return FakeHttpClient::response(200, R"({"id":"u"})");
            default: throw HttpError::timeout(30000ms);
            }
        });
        QVERIFY(!await(f.api->getUserProfileDetails(kToken)));
        QCOMPARE(int(f.api->lastProfileFailure()), int(ApiService::ProfileFailure::Refused));
        QVERIFY(await(f.api->getUserProfileDetails(kToken)));
        QCOMPARE(int(f.api->lastProfileFailure()), int(ApiService::ProfileFailure::None));
        QVERIFY(!await(f.api->getUserProfileDetails(kToken)));
        QCOMPARE(int(f.api->lastProfileFailure()), int(ApiService::ProfileFailure::Unreachable));
    }

    // ---- resetPassword ----

    void resetRequest_data()
    {
        QTest::addColumn<int>("status"); // 0: connection error
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("outcome"); // "true", "false" or the start of the error
        // The result is the answer's "success" flag. success false gives false without raising.
        QTest::newRow("accepted") << 200 << QByteArray(R"({"success":true,"message":"Code envoyé"})") << "true";
        QTest::newRow("success false") << 200 << QByteArray(R"({"success":false})") << "false";
        // A non-2xx answer raises with the server message, or with a fixed text when there is
        // none.
        QTest::newRow("404 message") << 404 << QByteArray(R"({"message":"Aucun compte"})") << "Exception: Aucun compte";
        QTest::newRow("500 no message") << 500 << QByteArray("{}")
                                        << "Exception: Échec de la demande de réinitialisation";
        // A body that is not JSON raises FormatException at any status. A connection error
        // surfaces under the SocketException text.
        QTest::newRow("502 HTML") << 502 << QByteArray("<html>") << "FormatException";
        QTest::newRow("200 not JSON") << 200 << QByteArray("OK") << "FormatException";
        QTest::newRow("network") << 0 << QByteArray() << "SocketException";
    }
    void resetRequest()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QString, outcome);
        ApiFixture f;
        if (status == 0)
            f.onError(HttpMethod::Post, "/users/request-reset", HttpError::connection("unreachable"));
        else
            f.onPost("/users/request-reset", status, body);
        // result stays false unless a value arrives. It is compared only when nothing was raised.
        bool result = false;
        const QString e = raised(f.api->resetPassword("k@x.test"), &result);
        if (e.isEmpty())
            QCOMPARE(QString(result ? "true" : "false"), outcome);
        else
            QVERIFY2(e.startsWith(outcome), qPrintable(e));
        // The body is compared raw: a single "email" key.
        QCOMPARE(QString::fromUtf8(f.http->requests().front().body), QStringLiteral("{\"email\":\"k@x.test\"}"));
    }

    // ---- verifyResetCode ----

    void verifyCode_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("html");
        // lookup 0 scripts no route for the by-email GET. The column treats that as a failed
        // lookup.
        QTest::addColumn<int>("lookup"); // by-email answer: 0 none (refused), 200 or 404
        QTest::addColumn<QString>("outcome"); // the result's text form, or the start of the error
        // This is the success built when the answer cannot be used but is not a JSON refusal. %1
        // is the username found by email, or testConfig's fallbackUserName "Lecteur".
        const QString verifiedAs = "{success: true, message: Code vérifié avec succès, username: %1, email: a+b@x.test}";
        // A JSON object at 200 is returned as is, even when it says success false.
        QTest::newRow("200 object given unchanged")
            << 200 << QByteArray(R"({"success":false,"message":"Code expiré"})") << false << 0
            << "{success: false, message: Code expiré}";
        // 4xx JSON answers raise, using the message if present, otherwise the fixed text. A 404
        // HTML page counts as verified. A plain-text 500 raises.
        QTest::newRow("400 JSON message") << 400 << QByteArray(R"({"message":"Code invalide"})") << false << 0
                                          << "Exception: Code invalide";
        QTest::newRow("400 JSON without message") << 400 << QByteArray(R"({})") << false << 0
                                                  << "Exception: Code de réinitialisation invalide";
        QTest::newRow("404 HTML page") << 404 << QByteArray("<!DOCTYPE html><html><body>404</body></html>") << true << 0
                                       << verifiedAs.arg("Lecteur");
        QTest::newRow("500 plain text") << 500 << QByteArray("Internal error") << false << 0
                                        << "Exception: Code de réinitialisation invalide";
        // At 200, a body that is not a usable object triggers the by-email lookup. A found user
        // supplies the name. A 404 or no route falls back to "Lecteur".
        QTest::newRow("200 not JSON, user found") << 200 << QByteArray("OK") << false << 200 << verifiedAs.arg("kim");
        QTest::newRow("200 list, user unknown") << 200 << QByteArray("[]") << false << 404
                                                << verifiedAs.arg("Lecteur");
        QTest::newRow("200 not JSON, lookup fails") << 200 << QByteArray("OK") << false << 0
                                                    << verifiedAs.arg("Lecteur");
    }
    void verifyCode()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(bool, html);
        QFETCH(int, lookup);
        QFETCH(QString, outcome);
        ApiFixture f;
        if (html)
            f.onHtml(HttpMethod::Post, "/users/verify-reset-code", status, body);
        else
            f.onPost("/users/verify-reset-code", status, body);
        // The email is percent-encoded in the path: "+" becomes %2B and "@" becomes %40.
        // requestsTo and the check below compare against the FullyEncoded URL.
        const QString byEmail = "/users/by-email/a%2Bb%40x.test";
        if (lookup == 200)
            f.onGet(byEmail, 200, R"({"username":"kim","uniqueID":"x"})");
        else if (lookup == 404)
            f.onGet(byEmail, 404, R"({"message":"introuvable"})");
        LogCapture log;
        Json result;
        const QString e = raised(f.api->verifyResetCode("a+b@x.test", kCode), &result);
        if (e.isEmpty())
            QCOMPARE(textForm(result), outcome);
        else
            QVERIFY2(e.startsWith(outcome), qPrintable(e));
        const Json sent = parseJson(f.http->requests().front().body);
        QCOMPARE(dumpJson(sent), QString::fromUtf8(jq("{'email':'a+b@x.test','code':'")) + kCode + "\"}");
        // "expiré" singles out the row whose object is returned unchanged. Every other 200 row
        // must make a second request: the by-email GET with a lone Content-Type header and no
        // Authorization.
        if (status == 200 && !textForm(result).contains("expiré")) {
            const HttpRequest& lookupRequest = f.http->requests().at(1);
            QCOMPARE(lookupRequest.url.toString(QUrl::FullyEncoded), kApi + byEmail);
            QCOMPARE(header(lookupRequest, "Content-Type"), QByteArray("application/json"));
            QCOMPARE(lookupRequest.headers.size(), 1);
        }
        // The expected line has nothing between the colon and "pour", so the code never appears in
        // it.
        QVERIFY(log.contains("Vérification du code de réinitialisation:  pour a+b@x.test"));
        verifyNoSecret(log);
    }

    void verifyCodeAnswerHoldingSecretsIsLoggedByKeys()
    {
        ApiFixture f;
        // The answer repeats the code and carries a token. Only its key list, in answer order, may
        // reach the log.
        f.onPost("/users/verify-reset-code", 200,
                 QByteArray(jq("{'success':true,'resetToken':'rt','code':'")) + kCode.toUtf8() + R"(","token":")"
                     + kToken.toUtf8() + "\"}");
        LogCapture log;
        await(f.api->verifyResetCode("k@x.test", kCode));
        QVERIFY(log.contains("Réponse vérification code: (success, resetToken, code, token)"));
        verifyNoSecret(log);
    }

    // ---- resetPasswordWithCode ----

    void resetWithCode_data()
    {
        QTest::addColumn<int>("status"); // 0: connection error
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("expected");
        // This call never raises. Every failure, including a connection error, gives false. A 201
        // with an empty body counts as success, and a "success" flag decides when there is one.
        QTest::newRow("201 empty body") << 201 << QByteArray() << true;
        QTest::newRow("200 success") << 200 << QByteArray(R"({"success":true,"message":"Mot de passe changé"})") << true;
        QTest::newRow("200 success false") << 200 << QByteArray(R"({"success":false})") << false;
        QTest::newRow("400 JSON") << 400 << QByteArray(R"({"message":"Code expiré"})") << false;
        // The error body echoes both the code and the password, so logging it verbatim would fail
        // verifyNoSecret.
        QTest::newRow("500 not JSON, body echoes code")
            << 500 << QByteArray("bad code " + kCode.toUtf8() + " for " + kPassword.toUtf8()) << false;
        QTest::newRow("network") << 0 << QByteArray() << false;
    }
    void resetWithCode()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(bool, expected);
        ApiFixture f;
        if (status == 0)
            f.onError(HttpMethod::Post, "/users/reset-with-code", HttpError::connection("unreachable"));
        else
            f.onPost("/users/reset-with-code", status, body);
        LogCapture log;
        QCOMPARE(await(f.api->resetPasswordWithCode("k@x.test", kCode, kPassword)), expected);
        // Only the password's length is logged, with two leading spaces.
        QVERIFY(log.contains("  🔒 Longueur du mot de passe: " + QString::number(kPassword.size())));
        QVERIFY(log.contains("📤 Envoi à l'API: " + kApi + "/users/reset-with-code"));
        verifyNoSecret(log);
        const Json sent = parseJson(f.http->requests().front().body);
        // The body keys are email, code and newPassword, in that order.
        QCOMPARE(dumpJson(sent), QString::fromUtf8(jq("{'email':'k@x.test','code':'")) + kCode
                                     + QStringLiteral(R"(","newPassword":")") + kPassword + "\"}");
    }
};

// QTEST_GUILESS_MAIN provides a QCoreApplication, whose event loop the QCoro awaits need. The moc
// include is required because the Q_OBJECT class is declared in this .cpp file.
QTEST_GUILESS_MAIN(TstApiAccounts)
#include "tst_api_accounts.moc"
