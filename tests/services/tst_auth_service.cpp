// AuthService with a scripted service: the two-notification frame, "Bearer "
// stripping, the user built from each answer, remember on/off, and what `init` does
// with a stored token when the service refuses it, cannot be reached, or answers
// with something unusable.
#include "api_fixture.h"
#include "platform/secrets.h"
#include "services/auth_service.h"
#include "services/progress_outbox.h"
#include "services/storage_service.h"

#include <QSignalSpy>
#include <QtTest>

using namespace kestrova;
using namespace kestrova::test;
using namespace std::chrono_literals;

namespace {

QByteArray loginAnswer(const QString& token, const char* user = nullptr)
{
    QByteArray body = "{\"success\":true,\"token\":\"" + token.toUtf8() + "\"";
    if (user)
        body += QByteArray(",\"user\":") + user;
    return body + "}";
}

struct Fixture {
    ApiFixture api;
    std::shared_ptr<MemorySecretStore> secrets = std::make_shared<MemorySecretStore>();
    StorageService storage{api.prefs, secrets};
    AuthService auth{*api.api, storage};
    QList<bool> loadingSeen; // isLoading at each notification

    Fixture()
    {
        QObject::connect(&auth, &AuthService::changed, &auth, [this] { loadingSeen.append(auth.isLoading()); });
    }
    std::optional<QString> storedToken() const
    {
        auto it = secrets->values().find("auth_token");
        return it == secrets->values().end() ? std::nullopt : std::optional<QString>(it->second);
    }
    void signIn(const QString& token = "a.b.c", bool remember = false)
    {
        api.onPost("/users/login", 200,
                   loginAnswer(token, R"({"_id":"u1","username":"kira","email":"kira@example.com","uniqueID":"REC-1"})"));
        await(auth.login("kira", "pw", remember));
        loadingSeen.clear();
    }
};

} // namespace

class TstAuthService : public QObject {
    Q_OBJECT

private slots:
    void initialState();
    void loginTokenForms_data();
    void loginTokenForms();
    void loginUserConstruction_data();
    void loginUserConstruction();
    void rememberStoresTokenAndRecoveryId_data();
    void rememberStoresTokenAndRecoveryId();
    void sessionOnlySignInForgetsKeptSignIn_data();
    void sessionOnlySignInForgetsKeptSignIn();
    void failedLoginAfterSuccessSignsOutInMemory();
    void failedTokenStoreFailsTheLogin();
    void initWithoutStoredToken();
    void initRestoresSession_data();
    void initRestoresSession();
    void initStoredToken_data();
    void initStoredToken();
    void initProfileWithNonTextValue();
    void registerDoesNotSignIn();
    void registerErrorReachesCaller();
    void requestPasswordReset();
    void logout();
    void logoutFailureKeepsUserSignedIn();

    void offlineSessionAtStart_data();
    void offlineSessionAtStart();
    void keptProfileFollowsTheKeptSignIn();
    void verifyOnReturn_data();
    void verifyOnReturn();
    void verifyOnReturnOutsideOfflineSessionDoesNothing();
    void verifyOnReturnDuringACheckAsksAgainAfterIt_data();
    void verifyOnReturnDuringACheckAsksAgainAfterIt();
    void initAgainInOfflineSession_data();
    void initAgainInOfflineSession();
};

void TstAuthService::initialState()
{
    Fixture f;
    QVERIFY(!f.auth.isAuthenticated());
    QVERIFY(f.auth.isLoading());
    QVERIFY(!f.auth.user());
    QVERIFY(!f.auth.token());
    QVERIFY(f.auth.userMap().isEmpty());
}

void TstAuthService::loginTokenForms_data()
{
    QTest::addColumn<QString>("answered");
    QTest::addColumn<QString>("kept");
    QTest::addColumn<QString>("format");
    QTest::newRow("Bearer JWT") << "Bearer aaa.bbb.ccc" << "aaa.bbb.ccc" << "JWT valide";
    QTest::newRow("bare JWT") << "aaa.bbb.ccc" << "aaa.bbb.ccc" << "JWT valide";
    QTest::newRow("no dot") << "opaque-token" << "opaque-token" << "Format invalide";
    QTest::newRow("two parts") << "Bearer aa.bb" << "aa.bb" << "Format invalide";
    QTest::newRow("lower-case bearer kept") << "bearer xyz" << "bearer xyz" << "Format invalide";
    QTest::newRow("Bearer twice: only one stripped") << "Bearer Bearer xyz" << "Bearer xyz" << "Format invalide";
    QTest::newRow("four parts") << "a.b.c.d" << "a.b.c.d" << "Format invalide";
}

void TstAuthService::loginTokenForms()
{
    QFETCH(QString, answered);
    QFETCH(QString, kept);
    QFETCH(QString, format);
    Fixture f;
    f.api.onPost("/users/login", 200, loginAnswer(answered, R"({"id":"7","username":"kira"})"));
    LogCapture log;
    await(f.auth.login("kira", "secret-pw", true));
    QCOMPARE(f.auth.token(), std::optional<QString>(kept));
    QCOMPARE(f.storedToken(), std::optional<QString>(kept));
    QVERIFY(f.auth.isAuthenticated());
    QCOMPARE(f.loadingSeen, QList<bool>({true, false}));
    QVERIFY(log.contains(QStringLiteral("🔐 Token reçu (longueur: ") + QString::number(kept.size()) + ")"));
    QVERIFY(log.contains(QStringLiteral("🔐 Format du token: ") + format));
    QVERIFY(log.contains(QStringLiteral("🔐 Connexion réussie, isAuthenticated: true")));
    // Neither the token nor the password is ever logged.
    QVERIFY(!log.joined().contains(kept));
    QVERIFY(!log.joined().contains(QStringLiteral("secret-pw")));
}

void TstAuthService::loginUserConstruction_data()
{
    QTest::addColumn<QByteArray>("user"); // empty: no "user" in the answer
    QTest::addColumn<QString>("id");
    QTest::addColumn<QString>("username");
    QTest::addColumn<QString>("email");
    QTest::addColumn<std::optional<QString>>("uniqueId");
    QTest::newRow("full") << QByteArray(R"({"_id":"u1","username":"kira","email":"k@x.fr","uniqueID":"REC"})")
                          << "u1" << "kira" << "k@x.fr" << std::optional<QString>("REC");
    QTest::newRow("no user object") << QByteArray() << "" << "" << "kira@typed.fr" << std::optional<QString>("");
    QTest::newRow("no e-mail: the identifier typed")
        << QByteArray(R"({"id":"u2","username":"kira"})") << "u2" << "kira" << "kira@typed.fr"
        << std::optional<QString>("");
}

void TstAuthService::loginUserConstruction()
{
    QFETCH(QByteArray, user);
    QFETCH(QString, id);
    QFETCH(QString, username);
    QFETCH(QString, email);
    QFETCH(std::optional<QString>, uniqueId);
    Fixture f;
    f.api.onPost("/users/login", 200, loginAnswer("t.t.t", user.isEmpty() ? nullptr : user.constData()));
    await(f.auth.login("kira@typed.fr", "pw", false));
    QVERIFY(f.auth.user());
    QCOMPARE(f.auth.user()->id, id);
    QCOMPARE(f.auth.user()->username, username);
    QCOMPARE(f.auth.user()->email, email);
    QCOMPARE(f.auth.user()->avatarUrl, QString());
    QCOMPARE(f.auth.user()->uniqueId, uniqueId);
    // What QML sees never holds the recovery identifier.
    QCOMPARE(f.auth.userMap().value("username").toString(), username);
    QVERIFY(!f.auth.userMap().contains("uniqueId"));
}

void TstAuthService::rememberStoresTokenAndRecoveryId_data()
{
    QTest::addColumn<bool>("remember");
    QTest::newRow("remember") << true;
    QTest::newRow("do not remember") << false;
}

void TstAuthService::rememberStoresTokenAndRecoveryId()
{
    QFETCH(bool, remember);
    Fixture f;
    LogCapture log;
    f.signIn("x.y.z", remember);
    QVERIFY(f.auth.isAuthenticated());
    if (remember) {
        QCOMPARE(f.storedToken(), std::optional<QString>("x.y.z"));
        QCOMPARE(f.secrets->values().at("unique_id"), QStringLiteral("REC-1"));
        QVERIFY(log.contains(QStringLiteral("🔐 Sauvegarde des informations de connexion")));
    } else {
        QVERIFY(f.secrets->values().empty());
    }
    QVERIFY(!log.joined().contains(QStringLiteral("REC-1")));

    // A new run (new services over the same stores) restores the session only when
    // remembered.
    f.api.onGet("/users/profile", 200, R"({"user":{"id":"u1","username":"kira","email":"kira@example.com"}})");
    AuthService next(*f.api.api, f.storage);
    await(next.init());
    QCOMPARE(next.isAuthenticated(), remember);
}

void TstAuthService::sessionOnlySignInForgetsKeptSignIn_data()
{
    QTest::addColumn<bool>("storeFails");
    QTest::newRow("store reachable: the kept sign-in is removed") << false;
    QTest::newRow("store out of reach: signed in for this session all the same") << true;
}

void TstAuthService::sessionOnlySignInForgetsKeptSignIn()
{
    QFETCH(bool, storeFails);
    Fixture f;
    // What an earlier run left: another account's token and recovery identifier.
    await(f.secrets->write("auth_token", "other.account.token"));
    await(f.secrets->write("unique_id", "REC-OTHER"));
    if (storeFails)
        f.secrets->setFailure(QStringLiteral("Cannot create an item in a locked collection"));
    LogCapture log;
    f.signIn("x.y.z", /*remember=*/false);
    QVERIFY(f.auth.isAuthenticated());
    QCOMPARE(*f.auth.token(), QStringLiteral("x.y.z"));
    if (storeFails) {
        QVERIFY(log.contains(QStringLiteral("⚠️ Connexion précédente non effacée du trousseau: ")));
        QVERIFY(log.contains(QStringLiteral("🔐 Connexion réussie, isAuthenticated: true")));
    } else {
        QVERIFY(f.secrets->values().empty());
        // The next run starts signed out, without asking the service about any token.
        f.api.http->clearRequests();
        AuthService next(*f.api.api, f.storage);
        await(next.init());
        QVERIFY(!next.isAuthenticated());
        QVERIFY(f.api.requestsTo("/users/profile").isEmpty());
    }
    QVERIFY(!log.joined().contains(QStringLiteral("other.account.token")));
    QVERIFY(!log.joined().contains(QStringLiteral("REC-OTHER")));
}

void TstAuthService::failedLoginAfterSuccessSignsOutInMemory()
{
    int calls = 0;
    Fixture k;
    k.api.http->on(HttpMethod::Post, kApi + "/users/login", [&](const HttpRequest&) {
        return ++calls == 1 ? FakeHttpClient::response(200, loginAnswer("first.token.ok", R"({"username":"kira"})"))
                            : FakeHttpClient::response(401, R"({"message":"nope"})");
    });
    await(k.auth.login("kira", "pw", true));
    QVERIFY(k.auth.isAuthenticated());
    k.loadingSeen.clear();
    LogCapture log;
    try {
        await(k.auth.login("kira", "wrong", false));
        QFAIL("login should fail");
    } catch (const MessageError& e) {
        QCOMPARE(e.toString(), QStringLiteral("Exception: Identifiant ou mot de passe incorrect"));
    }
    QCOMPARE(k.loadingSeen, QList<bool>({true, false})); // closed before the caller saw the error
    QVERIFY(!k.auth.isAuthenticated());
    QVERIFY(!k.auth.token());
    QVERIFY(!k.auth.user());
    QCOMPARE(k.storedToken(), std::optional<QString>("first.token.ok")); // the stored token stays
    QVERIFY(log.contains(QStringLiteral("🔐 Erreur de connexion: Exception: Identifiant ou mot de passe incorrect")));
}

void TstAuthService::failedTokenStoreFailsTheLogin()
{
    Fixture f;
    f.api.onPost("/users/login", 200, loginAnswer("a.b.c", R"({"username":"kira"})"));
    f.secrets->setFailure(QStringLiteral("Cannot create an item in a locked collection"));
    QVERIFY_THROWS_EXCEPTION(SecretStoreError, await(f.auth.login("kira", "pw", true)));
    QVERIFY(!f.auth.isAuthenticated());
    QVERIFY(!f.auth.token());
    QCOMPARE(f.loadingSeen, QList<bool>({true, false}));
}

void TstAuthService::initWithoutStoredToken()
{
    Fixture f;
    f.signIn("session.only.token", false);
    LogCapture log;
    await(f.auth.init());
    QCOMPARE(log.lines(), QStringList{QStringLiteral("🔑 Aucun token trouvé, utilisateur non authentifié")});
    QVERIFY(f.auth.isAuthenticated()); // signed in earlier in this run: stays signed in
    QCOMPARE(f.auth.token(), std::optional<QString>("session.only.token"));
    QCOMPARE(f.loadingSeen, QList<bool>({true, false}));
    QVERIFY(f.api.requestsTo("/users/profile").isEmpty());
}

void TstAuthService::initRestoresSession_data()
{
    QTest::addColumn<QByteArray>("profile");
    QTest::addColumn<QString>("id");
    QTest::addColumn<QString>("username");
    QTest::addColumn<QString>("email");
    QTest::addColumn<QString>("avatarUrl");
    QTest::addColumn<std::optional<QString>>("uniqueId");
    QTest::newRow("wrapped, full")
        << QByteArray(R"({"user":{"id":"u1","username":"kira","email":"k@x.fr","avatarUrl":"https://a/b.png","uniqueID":"R"}})")
        << "u1" << "kira" << "k@x.fr" << "https://a/b.png" << std::optional<QString>("R");
    QTest::newRow("bare, empty") << QByteArray("{}") << "id-utilisateur" << "Utilisateur"
                                 << testConfig().placeholderEmail << "" << std::optional<QString>();
    QTest::newRow("lower-case uniqueId is not read")
        << QByteArray(R"({"_id":"m","uniqueId":"x","avatar_url":"https://a/c.png"})") << "m" << "Utilisateur"
        << testConfig().placeholderEmail << "https://a/c.png" << std::optional<QString>();
}

void TstAuthService::initRestoresSession()
{
    QFETCH(QByteArray, profile);
    QFETCH(QString, id);
    QFETCH(QString, username);
    QFETCH(QString, email);
    QFETCH(QString, avatarUrl);
    QFETCH(std::optional<QString>, uniqueId);
    Fixture f;
    await(f.secrets->write("auth_token", "stored.jwt.token"));
    f.api.onGet("/users/profile", 200, profile);
    LogCapture log;
    await(f.auth.init());
    QVERIFY(f.auth.isAuthenticated());
    QCOMPARE(f.auth.token(), std::optional<QString>("stored.jwt.token"));
    QCOMPARE(f.auth.user()->id, id);
    QCOMPARE(f.auth.user()->username, username);
    QCOMPARE(f.auth.user()->email, email);
    QCOMPARE(f.auth.user()->avatarUrl, avatarUrl);
    QCOMPARE(f.auth.user()->uniqueId, uniqueId);
    QCOMPARE(f.loadingSeen, QList<bool>({true, false}));
    QVERIFY(log.contains(QStringLiteral("🔑 Token trouvé dans le stockage, vérification...")));
    QVERIFY(log.contains(QStringLiteral("🔑 Authentifié avec succès: ") + username));
    QCOMPARE(header(f.api.requestsTo("/users/profile").first(), "Authorization"),
             QByteArray("Bearer stored.jwt.token"));
    QVERIFY(!log.joined().contains(QStringLiteral("stored.jwt.token")));
}

void TstAuthService::initStoredToken_data()
{
    QTest::addColumn<int>("status");   // 0: an HTTP error of `kind`
    QTest::addColumn<int>("kind");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<bool>("removed");
    QTest::newRow("refused 401") << 401 << 0 << QByteArray(R"({"message":"Token expiré"})") << true;
    QTest::newRow("refused 403") << 403 << 0 << QByteArray("{}") << true;
    // An unusable 200 (a proxy's page, a broken body) says nothing about the token.
    QTest::newRow("200 not an object") << 200 << 0 << QByteArray("[1,2]") << false;
    QTest::newRow("200 not JSON") << 200 << 0 << QByteArray("<html>maintenance</html>") << false;
    QTest::newRow("connection refused") << 0 << int(HttpErrorKind::Connection) << QByteArray() << false;
    QTest::newRow("time-out") << 0 << int(HttpErrorKind::Timeout) << QByteArray() << false;
    QTest::newRow("TLS failure") << 0 << int(HttpErrorKind::TlsHandshake) << QByteArray() << false;
    QTest::newRow("server error 503") << 503 << 0 << QByteArray("{}") << false;
}

void TstAuthService::initStoredToken()
{
    QFETCH(int, status);
    QFETCH(int, kind);
    QFETCH(QByteArray, body);
    QFETCH(bool, removed);
    Fixture f;
    // Signed in during this run (without remember), then a token found in the store.
    f.signIn("session.token.x", false);
    await(f.secrets->write("auth_token", "stored.token.y"));
    if (status) {
        f.api.onGet("/users/profile", status, body);
    } else {
        const HttpError errors[] = {HttpError::connection("Network is unreachable"),
                                    HttpError::tlsHandshake("certificate verify failed"),
                                    HttpError::protocol("x"), HttpError::timeout(30000ms)};
        f.api.onError(HttpMethod::Get, "/users/profile", errors[kind]);
    }
    LogCapture log;
    await(f.auth.init());

    // Either way: no token for this run, the signed-in state and user unchanged.
    QVERIFY(!f.auth.token());
    QVERIFY(f.auth.isAuthenticated());
    QCOMPARE(f.auth.user()->username, QStringLiteral("kira"));
    QCOMPARE(f.loadingSeen, QList<bool>({true, false}));
    QVERIFY(!log.joined().contains(QStringLiteral("stored.token.y")));

    // The service answered, but neither refused the token nor sent a profile: keep it.
    QCOMPARE(f.storedToken().has_value(), !removed);
    if (removed) {
        QVERIFY(log.contains(QStringLiteral("🔑 Token invalide ou expiré")));
    } else {
        const QStringList kept = log.lines().filter(QStringLiteral("token conservé"));
        QCOMPARE(kept.size(), 1);
        QCOMPARE(kept.first(), QStringLiteral("🔑 Service injoignable, token conservé pour le prochain démarrage"));
        QVERIFY(!log.contains(QStringLiteral("🔑 Token invalide ou expiré")));
    }
}

void TstAuthService::initProfileWithNonTextValue()
{
    Fixture f;
    f.signIn("a.b.c", false);
    await(f.secrets->write("auth_token", "stored.token"));
    f.api.onGet("/users/profile", 200, R"({"id":42,"username":"kira"})");
    LogCapture log;
    await(f.auth.init()); // never raises
    QVERIFY(log.contains(QStringLiteral("🔑 Erreur lors de l'initialisation: ")));
    QVERIFY(!f.auth.isAuthenticated());
    QVERIFY(!f.auth.token());
    QCOMPARE(f.loadingSeen, QList<bool>({true, false}));
}

void TstAuthService::registerDoesNotSignIn()
{
    Fixture f;
    f.api.onPost("/users/register", 201, R"({"_id":"n1","username":"neo","email":"neo@x.fr","uniqueID":"RC-9","token":"t.t.t"})");
    LogCapture log;
    const Json answer = await(f.auth.registerUser("neo", "neo@x.fr", "pw"));
    QCOMPARE(answer["uniqueId"], Json("RC-9"));
    QVERIFY(!f.auth.isAuthenticated());
    QVERIFY(!f.auth.token());
    QVERIFY(f.secrets->values().empty());
    QCOMPARE(f.loadingSeen, QList<bool>({true, false}));
    QVERIFY(log.contains(QStringLiteral("🔐 Tentative d'inscription pour neo@x.fr")));
    QVERIFY(log.contains(QStringLiteral("🔐 Réponse register reçue: ")));
    QVERIFY(!log.joined().contains(QStringLiteral("RC-9")));
}

void TstAuthService::registerErrorReachesCaller()
{
    Fixture f;
    f.api.onPost("/users/register", 409, R"({"message":"Email déjà utilisé"})");
    LogCapture log;
    try {
        await(f.auth.registerUser("neo", "neo@x.fr", "pw"));
        QFAIL("register should fail");
    } catch (const MessageError& e) {
        QCOMPARE(e.message(), QStringLiteral("Email déjà utilisé"));
    }
    QVERIFY(log.contains(QStringLiteral("🔐 Erreur d'inscription: Exception: Email déjà utilisé")));
    QCOMPARE(f.loadingSeen, QList<bool>({true, false}));
}

void TstAuthService::requestPasswordReset()
{
    Fixture f;
    f.api.onPost("/users/request-reset", 200, R"({"success":true})");
    QVERIFY(await(f.auth.requestPasswordReset("a@b.fr")));
    QCOMPARE(f.loadingSeen, QList<bool>({true, false}));

    Fixture g;
    g.api.onError(HttpMethod::Post, "/users/request-reset", HttpError::connection("down"));
    LogCapture log;
    QVERIFY_THROWS_EXCEPTION(HttpError, await(g.auth.requestPasswordReset("a@b.fr")));
    QVERIFY(log.contains(QStringLiteral("🔐 Erreur de demande de réinitialisation: SocketException: down")));
    QCOMPARE(g.loadingSeen, QList<bool>({true, false}));
}

void TstAuthService::logout()
{
    Fixture f;
    f.signIn("a.b.c", true);
    await(f.storage.saveCredentials("kira", "pw"));
    await(f.storage.setAutoLogin(true));
    LogCapture log;
    await(f.auth.logout());
    QVERIFY(!f.auth.isAuthenticated());
    QVERIFY(!f.auth.token());
    QVERIFY(!f.auth.user());
    QVERIFY(!f.storedToken());
    QCOMPARE(f.secrets->values().count("unique_id"), 0u);
    // Saved credentials and the auto-login flag are left alone.
    QCOMPARE(f.secrets->values().at("saved_password"), QStringLiteral("pw"));
    QVERIFY(f.storage.getAutoLogin());
    QCOMPARE(f.loadingSeen, QList<bool>({true, false}));
    QVERIFY(log.contains(QStringLiteral("🔐 Déconnexion réussie")));
}

void TstAuthService::logoutFailureKeepsUserSignedIn()
{
    Fixture f;
    f.signIn("a.b.c", true);
    f.secrets->setFailure(QStringLiteral("keyring locked"));
    LogCapture log;
    await(f.auth.logout()); // never raises
    QVERIFY(f.auth.isAuthenticated());
    QVERIFY(f.auth.token());
    QVERIFY(log.contains(QStringLiteral("🔐 Erreur de déconnexion: keyring locked")));
    QCOMPARE(f.loadingSeen, QList<bool>({true, false}));
}

namespace {

const QByteArray kKeptKira = R"({"username":"kira","email":"kira@example.com"})";

// An HTTP error of one kind, for the profile request.
HttpError errorOfKind(int kind)
{
    switch (HttpErrorKind(kind)) {
    case HttpErrorKind::TlsHandshake: return HttpError::tlsHandshake("certificate verify failed");
    case HttpErrorKind::Timeout: return HttpError::timeout(30000ms);
    default: return HttpError::connection("Failed host lookup: 'api.test'");
    }
}

} // namespace

void TstAuthService::offlineSessionAtStart_data()
{
    QTest::addColumn<bool>("tokenKept");
    QTest::addColumn<QByteArray>("keptProfile"); // "" = none
    QTest::addColumn<int>("status");             // 0: an HTTP error of `kind`
    QTest::addColumn<int>("kind");
    QTest::addColumn<bool>("offline");
    QTest::addColumn<bool>("tokenStillStored");
    QTest::addColumn<bool>("setAside");

    const int none = int(HttpErrorKind::Connection);
    QTest::newRow("no answer (name lookup)") << true << kKeptKira << 0 << none << true << true << false;
    QTest::newRow("time-out") << true << kKeptKira << 0 << int(HttpErrorKind::Timeout) << true << true << false;
    QTest::newRow("TLS failure") << true << kKeptKira << 0 << int(HttpErrorKind::TlsHandshake) << true << true << false;
    QTest::newRow("server down (503)") << true << kKeptKira << 503 << 0 << true << true << false;
    QTest::newRow("refused 401: signed out") << true << kKeptKira << 401 << 0 << false << false << false;
    QTest::newRow("refused 403: signed out") << true << kKeptKira << 403 << 0 << false << false << false;
    QTest::newRow("unusable 200: signed out, token kept") << true << kKeptKira << 200 << 0 << false << true << false;
    QTest::newRow("no token kept: signed out") << false << kKeptKira << 0 << none << false << false << false;
    QTest::newRow("no profile kept: signed out, token kept") << true << QByteArray() << 0 << none << false << true << false;
    QTest::newRow("damaged profile: signed out, token kept") << true << QByteArray("{\"username\":") << 0 << none << false << true << true;
    QTest::newRow("profile without e-mail: signed out") << true << QByteArray(R"({"username":"kira"})") << 0 << none << false << true << true;
}

void TstAuthService::offlineSessionAtStart()
{
    QFETCH(bool, tokenKept);
    QFETCH(QByteArray, keptProfile);
    QFETCH(int, status);
    QFETCH(int, kind);
    QFETCH(bool, offline);
    QFETCH(bool, tokenStillStored);
    QFETCH(bool, setAside);
    Fixture f;
    if (tokenKept)
        await(f.secrets->write("auth_token", "kept.token.z"));
    if (!keptProfile.isEmpty())
        f.api.setPref(AuthService::kKeptProfileKey, QString::fromUtf8(keptProfile));
    if (status)
        f.api.onGet("/users/profile", status, status == 200 ? QByteArray("<html>portail</html>") : QByteArray("{}"));
    else
        f.api.onError(HttpMethod::Get, "/users/profile", errorOfKind(kind));

    LogCapture log;
    await(f.auth.init());
    QCOMPARE(f.auth.isOffline(), offline);
    QCOMPARE(f.auth.property("offline").toBool(), offline);
    // Never signed in without the service's word, and the unverified token is not handed out.
    QVERIFY(!f.auth.isAuthenticated());
    QVERIFY(!f.auth.token());
    QCOMPARE(f.loadingSeen, QList<bool>({true, false}));
    QCOMPARE(f.storedToken().has_value(), tokenStillStored);
    QVERIFY(!log.joined().contains(QStringLiteral("kept.token.z")));
    if (offline) {
        QCOMPARE(f.auth.user()->username, QStringLiteral("kira"));
        QCOMPARE(f.auth.user()->email, QStringLiteral("kira@example.com"));
        QCOMPARE(f.auth.userMap().value("username").toString(), QStringLiteral("kira"));
        QVERIFY(log.contains(QStringLiteral("🔑 Service injoignable, session hors ligne pour kira")));
    } else {
        QVERIFY(!f.auth.user());
    }
    // A damaged record is set aside with one log line.
    QCOMPARE(log.lines().filter(QStringLiteral("Profil conservé endommagé")).size(), setAside ? 1 : 0);
    if (setAside) {
        QTRY_COMPARE(f.api.pref("keptProfileDamaged"), std::optional<QString>(QString::fromUtf8(keptProfile)));
        QTRY_VERIFY(!f.api.prefs->containsKey("keptProfile"));
    }
    if (status == 401 || status == 403)
        QVERIFY(!f.api.prefs->containsKey("keptProfile"));
}

void TstAuthService::keptProfileFollowsTheKeptSignIn()
{
    Fixture f;
    // A remembered sign-in keeps the name and the e-mail, nothing else.
    f.signIn("a.b.c", true);
    const Json kept = f.api.prefJson("keptProfile");
    QCOMPARE(kept, parseJson(std::string_view(kKeptKira.constData(), size_t(kKeptKira.size()))));
    for (const QString& key : f.api.prefs->keys()) {
        const auto stored = f.api.prefs->get(key);
        const QString value = stored && std::holds_alternative<QString>(*stored) ? std::get<QString>(*stored) : QString();
        QVERIFY2(!value.contains("a.b.c") && !value.contains("REC-1"), qPrintable(key));
    }
    // A start whose token the service accepts refreshes it.
    f.api.onGet("/users/profile", 200, R"({"user":{"id":"u1","username":"kira2","email":"k2@example.com"}})");
    await(f.auth.init());
    QCOMPARE(f.api.prefJson("keptProfile")["username"].get<std::string>(), std::string("kira2"));
    // A sign-in for this session only leaves no kept sign-in, so no kept profile.
    f.signIn("d.e.f", false);
    QVERIFY(!f.api.prefs->containsKey("keptProfile"));
    // Signing out forgets it too.
    f.signIn("a.b.c", true);
    QVERIFY(f.api.prefs->containsKey("keptProfile"));
    await(f.auth.logout());
    QVERIFY(!f.api.prefs->containsKey("keptProfile"));
}

void TstAuthService::verifyOnReturn_data()
{
    QTest::addColumn<int>("status"); // 0: still no answer
    QTest::addColumn<bool>("online");
    QTest::addColumn<bool>("offline");
    QTest::addColumn<bool>("tokenStillStored");

    QTest::newRow("accepted: online") << 200 << true << false << true;
    QTest::newRow("refused 401: signed out") << 401 << false << false << false;
    QTest::newRow("refused 403: signed out") << 403 << false << false << false;
    QTest::newRow("still unreachable: offline") << 0 << false << true << true;
    QTest::newRow("server error: offline") << 502 << false << true << true;
}

void TstAuthService::verifyOnReturn()
{
    QFETCH(int, status);
    QFETCH(bool, online);
    QFETCH(bool, offline);
    QFETCH(bool, tokenStillStored);
    Fixture f;
    await(f.secrets->write("auth_token", "kept.token.z"));
    await(f.secrets->write("unique_id", "REC-1"));
    f.api.setPref(AuthService::kKeptProfileKey, QString::fromUtf8(kKeptKira));
    int answer = 0; // the service's answer to the profile request; 0: none
    f.api.http->on(HttpMethod::Get, kApi + "/users/profile", [&answer](const HttpRequest&) -> HttpResponse {
        if (!answer)
            throw HttpError::connection("Network is unreachable");
        return FakeHttpClient::response(
            answer, answer == 200 ? QByteArray(R"({"user":{"id":"u1","username":"kira","email":"kira@example.com","avatarUrl":"a.png"}})")
                                  : QByteArray(R"({"message":"Token invalide"})"));
    });
    await(f.auth.init());
    QVERIFY(f.auth.isOffline());
    // A position read offline waits in the outbox.
    ProgressOutbox outbox(f.api.prefs);
    OutboxEntry e;
    e.account = f.auth.user()->email;
    e.slug = "solo";
    e.chapter = 3;
    e.page = 7;
    await(outbox.record(e));

    answer = status;
    f.loadingSeen.clear();
    await(f.auth.verifyOnReturn());

    QCOMPARE(f.auth.isAuthenticated(), online);
    QCOMPARE(f.auth.isOffline(), offline);
    QCOMPARE(f.storedToken().has_value(), tokenStillStored);
    // Silent: no loading state, one notification when the state changed.
    QVERIFY(!f.loadingSeen.contains(true));
    QCOMPARE(f.loadingSeen.size(), qsizetype(online || !offline ? 1 : 0));
    if (online) {
        QCOMPARE(f.auth.token(), std::optional<QString>(QStringLiteral("kept.token.z")));
        QCOMPARE(f.auth.user()->avatarUrl, QStringLiteral("a.png"));
    } else {
        QVERIFY(!f.auth.token());
    }
    if (!online && !offline) {
        QVERIFY(!f.auth.user());
        QVERIFY(!f.secrets->values().count("unique_id"));
    }
    // The outbox stays whatever the answer: it goes after the next sign-in of that account.
    QCOMPARE(ProgressOutbox(f.api.prefs).count(), 1);
}

void TstAuthService::verifyOnReturnOutsideOfflineSessionDoesNothing()
{
    Fixture f;
    f.signIn("a.b.c", false);
    f.api.http->clearRequests();
    await(f.auth.verifyOnReturn());
    QVERIFY(f.api.http->requests().empty());
    QVERIFY(f.auth.isAuthenticated());
}

void TstAuthService::verifyOnReturnDuringACheckAsksAgainAfterIt_data()
{
    // A check is out when "Réessayer" is pressed twice: the answers the service gives
    // to the profile requests in order (0: none), then what follows.
    QTest::addColumn<QList<int>>("answers");
    QTest::addColumn<int>("requests");
    QTest::addColumn<bool>("online");
    QTest::addColumn<bool>("offline");
    QTest::newRow("the check out met the outage, the retry is refused")
        << QList<int>{0, 401} << 2 << false << false;
    QTest::newRow("the check out met the outage, the retry is accepted")
        << QList<int>{0, 200} << 2 << true << false;
    QTest::newRow("the check out met the outage, so does the retry") << QList<int>{0, 0} << 2 << false << true;
    QTest::newRow("the check out was accepted: nothing more asked") << QList<int>{200} << 1 << true << false;
    QTest::newRow("the check out was refused: nothing more asked") << QList<int>{401} << 1 << false << false;
}

void TstAuthService::verifyOnReturnDuringACheckAsksAgainAfterIt()
{
    QFETCH(QList<int>, answers);
    QFETCH(int, requests);
    QFETCH(bool, online);
    QFETCH(bool, offline);
    Fixture f;
    await(f.secrets->write("auth_token", "kept.token.z"));
    f.api.setPref(AuthService::kKeptProfileKey, QString::fromUtf8(kKeptKira));
    QList<int> next{0}; // the start's own check meets the outage
    f.api.http->on(HttpMethod::Get, kApi + "/users/profile", [&next](const HttpRequest&) -> HttpResponse {
        const int answer = next.isEmpty() ? 0 : next.takeFirst();
        if (!answer)
            throw HttpError::connection("Network is unreachable");
        return FakeHttpClient::response(
            answer, answer == 200 ? QByteArray(R"({"user":{"id":"u1","username":"kira","email":"kira@example.com"}})")
                                  : QByteArray(R"({"message":"Token invalide"})"));
    });
    await(f.auth.init());
    QVERIFY(f.auth.isOffline());
    f.api.http->clearRequests();
    next = answers;
    f.api.http->setDelay(20ms);

    QCoro::Task<void> out = f.auth.verifyOnReturn();
    QCoro::Task<void> retry = f.auth.verifyOnReturn();
    QCoro::Task<void> again = f.auth.verifyOnReturn();
    await(std::move(retry));
    await(std::move(again));
    await(std::move(out));
    QCOMPARE(int(f.api.requestsTo("/users/profile").size()), requests);
    QCOMPARE(f.auth.isAuthenticated(), online);
    QCOMPARE(f.auth.isOffline(), offline);
}

void TstAuthService::initAgainInOfflineSession_data()
{
    QTest::addColumn<int>("status"); // of the second start's profile request; 0: no answer
    QTest::addColumn<bool>("online");
    QTest::addColumn<bool>("offline");
    QTest::newRow("refused: signed out, no user left") << 401 << false << false;
    QTest::newRow("accepted: signed in") << 200 << true << false;
    QTest::newRow("still no answer: offline") << 0 << false << true;
}

void TstAuthService::initAgainInOfflineSession()
{
    // The home screen runs init again when it is first shown.
    QFETCH(int, status);
    QFETCH(bool, online);
    QFETCH(bool, offline);
    Fixture f;
    await(f.secrets->write("auth_token", "kept.token.z"));
    f.api.setPref(AuthService::kKeptProfileKey, QString::fromUtf8(kKeptKira));
    int answer = 0;
    f.api.http->on(HttpMethod::Get, kApi + "/users/profile", [&answer](const HttpRequest&) -> HttpResponse {
        if (!answer)
            throw HttpError::timeout(30000ms);
        return FakeHttpClient::response(answer, answer == 200 ? QByteArray(R"({"user":{"username":"kira","email":"kira@example.com"}})")
                                                              : QByteArray("{}"));
    });
    await(f.auth.init());
    QVERIFY(f.auth.isOffline());
    answer = status;
    await(f.auth.init());
    QCOMPARE(f.auth.isAuthenticated(), online);
    QCOMPARE(f.auth.isOffline(), offline);
    QCOMPARE(f.auth.user().has_value(), online || offline);
    QCOMPARE(f.auth.token().has_value(), online);
}

QTEST_GUILESS_MAIN(TstAuthService)
#include "tst_auth_service.moc"
