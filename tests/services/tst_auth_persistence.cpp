// AuthService and StorageService over the real preference file and the real keyring
// (gnome-keyring, started by scripts/test-session.sh): two "process starts" are two
// sets of stores and services over the same file and keyring entries.
#include "api_fixture.h"
#include "platform/secrets.h"
#include "services/auth_service.h"
#include "services/progress_outbox.h"
#include "services/storage_service.h"

#include <QFile>
#include <QTemporaryDir>
#include <QUuid>
#include <QtTest>

using namespace kestrova;
using namespace kestrova::test;

namespace {

const QString kToken = QStringLiteral("eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiJrIn0.c2lnbmF0dXJl");
const QString kPassword = QStringLiteral("Tr3s-S3cret!");
const QString kRecovery = QStringLiteral("RECOVERY-7f3a");

// One run of the program: its stores, its service client and its services.
struct Run {
    std::shared_ptr<JsonFilePreferenceStore> prefs;
    std::shared_ptr<KeychainSecretStore> secrets;
    std::shared_ptr<FakeHttpClient> http = std::make_shared<FakeHttpClient>();
    std::unique_ptr<ApiService> api;
    std::unique_ptr<StorageService> storage;
    std::unique_ptr<AuthService> auth;

    Run(const QString& prefsFile, const QString& keyringService)
        : prefs(std::make_shared<JsonFilePreferenceStore>(prefsFile)),
          secrets(std::make_shared<KeychainSecretStore>(keyringService))
    {
        api = std::make_unique<ApiService>(http, prefs, testConfig());
        storage = std::make_unique<StorageService>(prefs, secrets);
        auth = std::make_unique<AuthService>(*api, *storage);
    }
    void answerLogin(const QString& token = kToken, const QString& username = QStringLiteral("kira"))
    {
        http->onJson(HttpMethod::Post, kApi + "/users/login", 200,
                     QByteArray("{\"success\":true,\"token\":\"Bearer ") + token.toUtf8()
                         + "\",\"user\":{\"_id\":\"u1\",\"username\":\"" + username.toUtf8()
                         + "\",\"email\":\"kira@example.com\","
                           "\"uniqueID\":\"" + kRecovery.toUtf8() + "\"}}");
    }
    void answerProfile(int status)
    {
        http->onJson(HttpMethod::Get, kApi + "/users/profile", status,
                     status == 200 ? QByteArray(R"({"user":{"id":"u1","username":"kira","email":"kira@example.com"}})")
                                   : QByteArray(R"({"message":"Token invalide"})"));
    }
    void serviceUnreachable()
    {
        http->on(HttpMethod::Get, kApi + "/users/profile",
                 [](const HttpRequest&) -> HttpResponse { throw HttpError::connection("Network is unreachable"); });
    }
};

} // namespace

class TstAuthPersistence : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    QString m_keyring;
    int m_case = 0;

    QString prefsFile() const { return m_dir.filePath(QStringLiteral("prefs-%1.json").arg(m_case)); }

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void rememberedLoginKeepsSecretsOutOfThePreferenceFile();
    void rememberOnAndOffAcrossRestarts_data();
    void rememberOnAndOffAcrossRestarts();
    void refusedStoredTokenIsRemoved();
    void unreachableServiceKeepsStoredToken();
    void refusedOnReturnSignsOutKeepingTheOutbox();
    void sessionOnlySignInAfterUnreachableStartLeavesNextStartSignedOut();
};

void TstAuthPersistence::initTestCase()
{
    if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"))
        QFAIL("no D-Bus session: run under dbus-run-session -- scripts/test-session.sh");
    QVERIFY(m_dir.isValid());
}

void TstAuthPersistence::init()
{
    ++m_case;
    // Entries of their own per case, so runs never see each other's.
    m_keyring = QStringLiteral("kestrova-auth-test-") + QUuid::createUuid().toString(QUuid::WithoutBraces);
}

void TstAuthPersistence::cleanup()
{
    KeychainSecretStore store(m_keyring);
    for (const char* key : {"auth_token", "unique_id", "saved_password"})
        await(store.remove(QString::fromLatin1(key)));
}

void TstAuthPersistence::rememberedLoginKeepsSecretsOutOfThePreferenceFile()
{
    {
        Run run(prefsFile(), m_keyring);
        run.answerLogin();
        await(run.storage->setAutoLogin(true));
        await(run.storage->saveCredentials(QStringLiteral("kira@example.com"), kPassword));
        await(run.auth->login(QStringLiteral("kira@example.com"), kPassword, true));
        QVERIFY(run.auth->isAuthenticated());
    }
    QFile file(prefsFile());
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray text = file.readAll();
    QVERIFY(text.contains("auto_login"));
    QVERIFY(text.contains("kira@example.com")); // the saved identifier is not a secret
    QVERIFY2(!text.contains(kToken.toUtf8()), text.constData());
    QVERIFY2(!text.contains(kToken.section('.', 2).toUtf8()), text.constData());
    QVERIFY2(!text.contains(kPassword.toUtf8()), text.constData());
    QVERIFY2(!text.contains(kRecovery.toUtf8()), text.constData());
    QVERIFY(!text.contains("auth_token") && !text.contains("saved_password") && !text.contains("unique_id"));

    // They are in the keyring instead.
    KeychainSecretStore keyring(m_keyring);
    QCOMPARE(await(keyring.read("auth_token")), std::optional<QString>(kToken));
    QCOMPARE(await(keyring.read("unique_id")), std::optional<QString>(kRecovery));
    QCOMPARE(await(keyring.read("saved_password")), std::optional<QString>(kPassword));
}

void TstAuthPersistence::rememberOnAndOffAcrossRestarts_data()
{
    QTest::addColumn<bool>("remember");
    QTest::newRow("remember on") << true;
    QTest::newRow("remember off") << false;
}

void TstAuthPersistence::rememberOnAndOffAcrossRestarts()
{
    QFETCH(bool, remember);
    {
        Run first(prefsFile(), m_keyring);
        first.answerLogin();
        await(first.storage->setAutoLogin(remember));
        await(first.auth->login(QStringLiteral("kira"), kPassword, remember));
        QVERIFY(first.auth->isAuthenticated());
        QCOMPARE(*first.auth->token(), kToken); // without "Bearer "
    }
    Run second(prefsFile(), m_keyring);
    second.answerProfile(200);
    LogCapture log;
    await(second.auth->init());
    QCOMPARE(second.auth->isAuthenticated(), remember);
    QCOMPARE(second.storage->getAutoLogin(), remember);
    if (remember) {
        QCOMPARE(second.auth->user()->username, QStringLiteral("kira"));
        QCOMPARE(second.auth->token(), std::optional<QString>(kToken));
    } else {
        QVERIFY(log.contains(QStringLiteral("🔑 Aucun token trouvé, utilisateur non authentifié")));
        QVERIFY(second.http->requests().size() <= 1); // at most the constructor's health check
    }
}

void TstAuthPersistence::refusedStoredTokenIsRemoved()
{
    {
        Run first(prefsFile(), m_keyring);
        first.answerLogin();
        await(first.auth->login(QStringLiteral("kira"), kPassword, true));
    }
    {
        Run second(prefsFile(), m_keyring);
        second.answerProfile(401);
        await(second.auth->init());
        QVERIFY(!second.auth->isAuthenticated());
    }
    KeychainSecretStore keyring(m_keyring);
    QCOMPARE(await(keyring.read("auth_token")), std::optional<QString>());
}

void TstAuthPersistence::unreachableServiceKeepsStoredToken()
{
    {
        Run first(prefsFile(), m_keyring);
        first.answerLogin();
        await(first.auth->login(QStringLiteral("kira"), kPassword, true));
    }
    {
        // A start during a network outage: the offline session with the kept profile,
        // not verified (no token handed out), the token kept.
        Run offline(prefsFile(), m_keyring);
        offline.serviceUnreachable();
        LogCapture log;
        await(offline.auth->init());
        QVERIFY(!offline.auth->isAuthenticated());
        QVERIFY(offline.auth->isOffline());
        QVERIFY(!offline.auth->token());
        QCOMPARE(offline.auth->user()->username, QStringLiteral("kira"));
        QCOMPARE(offline.auth->user()->email, QStringLiteral("kira@example.com"));
        QVERIFY(log.contains(QStringLiteral("🔑 Service injoignable, session hors ligne pour kira")));
        QVERIFY(!log.joined().contains(kToken));
    }
    // The network is back: the next start signs in again.
    Run online(prefsFile(), m_keyring);
    online.answerProfile(200);
    await(online.auth->init());
    QVERIFY(online.auth->isAuthenticated());
    QVERIFY(!online.auth->isOffline());
}

void TstAuthPersistence::refusedOnReturnSignsOutKeepingTheOutbox()
{
    {
        Run first(prefsFile(), m_keyring);
        first.answerLogin();
        await(first.auth->login(QStringLiteral("kira"), kPassword, true));
    }
    const QString outboxFile = m_dir.filePath(QStringLiteral("outbox-%1.json").arg(m_case));
    {
        Run offline(prefsFile(), m_keyring);
        int answer = 0;
        offline.http->on(HttpMethod::Get, kApi + "/users/profile", [&answer](const HttpRequest&) -> HttpResponse {
            if (!answer)
                throw HttpError::timeout(std::chrono::milliseconds(30000));
            return FakeHttpClient::response(answer, R"({"message":"Token invalide"})");
        });
        await(offline.auth->init());
        QVERIFY(offline.auth->isOffline());
        ProgressOutbox outbox(std::make_shared<JsonFilePreferenceStore>(outboxFile));
        OutboxEntry e;
        e.account = offline.auth->user()->email;
        e.slug = QStringLiteral("solo");
        e.chapter = 2;
        e.page = 5;
        await(outbox.record(e));

        answer = 401; // the service is back and refuses the token
        await(offline.auth->verifyOnReturn());
        QVERIFY(!offline.auth->isOffline());
        QVERIFY(!offline.auth->isAuthenticated());
        QVERIFY(!offline.auth->user());
    }
    KeychainSecretStore keyring(m_keyring);
    QCOMPARE(await(keyring.read("auth_token")), std::optional<QString>());
    // The next start is signed out, and the position read offline still waits.
    Run next(prefsFile(), m_keyring);
    next.serviceUnreachable();
    await(next.auth->init());
    QVERIFY(!next.auth->isOffline());
    QVERIFY(!next.auth->isAuthenticated());
    QCOMPARE(ProgressOutbox(std::make_shared<JsonFilePreferenceStore>(outboxFile)).countFor("kira@example.com"), 1);
}

void TstAuthPersistence::sessionOnlySignInAfterUnreachableStartLeavesNextStartSignedOut()
{
    {
        // kira signs in and is remembered.
        Run first(prefsFile(), m_keyring);
        first.answerLogin();
        await(first.storage->setAutoLogin(true));
        await(first.auth->login(QStringLiteral("kira"), kPassword, true));
    }
    {
        // A start during an outage keeps kira's token; the login screen is shown and
        // someone signs in, "Se souvenir de moi" unticked, once the service is back.
        Run offline(prefsFile(), m_keyring);
        offline.serviceUnreachable();
        await(offline.auth->init());
        QVERIFY(!offline.auth->isAuthenticated());
        offline.answerLogin(QStringLiteral("mina.session.token"), QStringLiteral("mina"));
        await(offline.storage->setAutoLogin(false));
        await(offline.auth->login(QStringLiteral("mina"), kPassword, false));
        QVERIFY(offline.auth->isAuthenticated());
        QCOMPARE(offline.auth->user()->username, QStringLiteral("mina"));
    }
    // The next start is signed out: neither the old token nor the session's is kept.
    Run next(prefsFile(), m_keyring);
    next.answerProfile(200);
    LogCapture log;
    await(next.auth->init());
    QVERIFY(!next.auth->isAuthenticated());
    QVERIFY(!next.auth->user());
    QVERIFY(log.contains(QStringLiteral("🔑 Aucun token trouvé, utilisateur non authentifié")));
    QVERIFY(next.http->requests().size() <= 1); // at most the constructor's health check
    KeychainSecretStore keyring(m_keyring);
    QCOMPARE(await(keyring.read("auth_token")), std::optional<QString>());
    QCOMPARE(await(keyring.read("unique_id")), std::optional<QString>());
}

QTEST_GUILESS_MAIN(TstAuthPersistence)
#include "tst_auth_persistence.moc"
