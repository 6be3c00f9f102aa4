// StorageService over in-memory stores: which store holds each key, the saved
// credentials rules, failures reaching the caller, and the catalogue list whole or
// nothing.
#include "async_test.h"
#include "platform/log.h"
#include "platform/preferences.h"
#include "platform/secrets.h"
#include "services/storage_service.h"

#include <QtTest>

using namespace kestrova;
using kestrova::test::await;

class TstStorageService : public QObject {
    Q_OBJECT

private slots:
    void init();
    void secretsLiveOnlyInTheProtectedStore();
    void autoLoginDefaultsToFalse();
    void savedCredentials_data();
    void savedCredentials();
    void clearSavedCredentialsLeavesAutoLoginFalse();
    void secretStoreFailuresReachTheCaller();
    void mangaListRoundTrip();
    void mangaListDamaged_data();
    void mangaListDamaged();
    void mangaListSaveFailureGivesFalse();

private:
    // m_prefs, m_secrets and m_storage are rebuilt by init before every test function, so each
    // test starts with empty stores.
    std::shared_ptr<MemoryPreferenceStore> m_prefs;
    std::shared_ptr<MemorySecretStore> m_secrets;
    std::unique_ptr<StorageService> m_storage;
};

// Qt Test calls init before each test slot, so no state carries over between tests.
void TstStorageService::init()
{
    m_prefs = std::make_shared<MemoryPreferenceStore>();
    m_secrets = std::make_shared<MemorySecretStore>();
    m_storage = std::make_unique<StorageService>(m_prefs, m_secrets);
}

// The token, recovery id and password must go to the secret store. The preference store gets only
// "auto_login" and "saved_email", and no secret value may appear in the log.
void TstStorageService::secretsLiveOnlyInTheProtectedStore()
{
    LogCapture log;
    await(m_storage->setAuthToken("tok.en.value"));
    await(m_storage->setUniqueId("RECOVERY-42"));
    await(m_storage->saveCredentials("reader@example.com", "p@ssw0rd"));
    await(m_storage->setAutoLogin(true));

    // Reading twice gives the same value (reading must not consume it).
    QCOMPARE(await(m_storage->getAuthToken()), std::optional<QString>("tok.en.value"));
    QCOMPARE(await(m_storage->getAuthToken()), std::optional<QString>("tok.en.value"));
    QCOMPARE(m_secrets->values().at("auth_token"), QStringLiteral("tok.en.value"));
    QCOMPARE(m_secrets->values().at("unique_id"), QStringLiteral("RECOVERY-42"));
    QCOMPARE(m_secrets->values().at("saved_password"), QStringLiteral("p@ssw0rd"));
    // The preference store holds exactly these two keys, so no secret has leaked into it.
    QCOMPARE(m_prefs->keys(), QStringList({"auto_login", "saved_email"}));
    QCOMPARE(m_prefs->getString("saved_email"), std::optional<QString>("reader@example.com"));

    const auto creds = await(m_storage->getSavedCredentials());
    QVERIFY(creds);
    QCOMPARE(creds->email, QStringLiteral("reader@example.com"));
    QCOMPARE(creds->password, QStringLiteral("p@ssw0rd"));
    for (const QString& secret : {"tok.en.value", "RECOVERY-42", "p@ssw0rd"})
        QVERIFY(!log.joined().contains(secret));

    await(m_storage->removeAuthToken());
    await(m_storage->removeUniqueId());
    QVERIFY(!await(m_storage->getAuthToken()));
    // Removing deletes the key outright instead of storing an empty value.
    QCOMPARE(m_secrets->values().count("unique_id"), 0u);
    // Removing a token that is already gone must not throw.
    await(m_storage->removeAuthToken()); // removing an absent token is fine
}

void TstStorageService::autoLoginDefaultsToFalse()
{
    // getAutoLogin answers synchronously and is false while "auto_login" is absent.
    QCOMPARE(m_storage->getAutoLogin(), false);
    await(m_storage->setAutoLogin(true));
    QCOMPARE(m_storage->getAutoLogin(), true);
    QCOMPARE(m_prefs->getBool("auto_login"), std::optional<bool>(true));
}

// All four presence combinations. Credentials are returned only when both the email and the
// password exist, and every call logs the same three lines with the two found flags.
void TstStorageService::savedCredentials_data()
{
    QTest::addColumn<bool>("hasEmail");
    QTest::addColumn<bool>("hasPassword");
    QTest::newRow("both") << true << true;
    QTest::newRow("identifier only") << true << false;
    QTest::newRow("password only") << false << true;
    QTest::newRow("neither") << false << false;
}

void TstStorageService::savedCredentials()
{
    QFETCH(bool, hasEmail);
    QFETCH(bool, hasPassword);
    if (hasEmail)
        await(m_prefs->setString("saved_email", "user"));
    if (hasPassword)
        await(m_secrets->write("saved_password", "pw"));
    LogCapture log;
    const auto creds = await(m_storage->getSavedCredentials());
    QCOMPARE(creds.has_value(), hasEmail && hasPassword);
    const auto b = [](bool v) { return v ? QStringLiteral("true") : QStringLiteral("false"); };
    QCOMPARE(log.lines(), QStringList({QStringLiteral("Récupération des identifiants sauvegardés..."),
                                       QStringLiteral("Email trouvé: ") + b(hasEmail),
                                       QStringLiteral("Mot de passe trouvé: ") + b(hasPassword)}));
}

// clearSavedCredentials writes "auto_login" as false even when nothing was saved, and removes the
// saved email and password.
void TstStorageService::clearSavedCredentialsLeavesAutoLoginFalse()
{
    await(m_storage->setAutoLogin(true));
    await(m_storage->clearSavedCredentials()); // nothing saved: still fine
    // The key holds an explicit false rather than being removed.
    QCOMPARE(m_prefs->getBool("auto_login"), std::optional<bool>(false));

    await(m_storage->saveCredentials("a", "b"));
    await(m_storage->setAutoLogin(true));
    await(m_storage->clearSavedCredentials());
    QVERIFY(!m_prefs->containsKey("saved_email"));
    QCOMPARE(m_secrets->values().count("saved_password"), 0u);
    QCOMPARE(m_storage->getAutoLogin(), false);
}

// setFailure makes every secret-store call throw, and StorageService passes SecretStoreError on to
// the caller. An empty QString clears the failure.
void TstStorageService::secretStoreFailuresReachTheCaller()
{
    m_secrets->setFailure("Cannot autolaunch D-Bus without X11 $DISPLAY");
    QVERIFY_THROWS_EXCEPTION(SecretStoreError, await(m_storage->getAuthToken()));
    QVERIFY_THROWS_EXCEPTION(SecretStoreError, await(m_storage->setAuthToken("t")));
    QVERIFY_THROWS_EXCEPTION(SecretStoreError, await(m_storage->removeAuthToken()));
    QVERIFY_THROWS_EXCEPTION(SecretStoreError, await(m_storage->setUniqueId("u")));
    QVERIFY_THROWS_EXCEPTION(SecretStoreError, await(m_storage->saveCredentials("a", "b")));
    QVERIFY_THROWS_EXCEPTION(SecretStoreError, await(m_storage->getSavedCredentials()));
    m_secrets->setFailure(QString());
    m_prefs->setFailWrites(true);
    // A failing preference write likewise reaches the caller, as PreferenceWriteError.
    QVERIFY_THROWS_EXCEPTION(PreferenceWriteError, await(m_storage->setAutoLogin(true)));
}

// Saving and reading back two records gives equal Manga values, updatedAt included, in the same
// order.
void TstStorageService::mangaListRoundTrip()
{
    Manga a;
    a.id = "1";
    a.slug = "one-piece";
    a.title = "One Piece";
    // The timestamp has milliseconds and a UTC suffix, so the comparison also covers how the date
    // is stored and read back.
    a.updatedAt = DateTime::parse(u"2024-01-02T03:04:05.000Z");
    Manga b = a;
    b.id = "2";
    b.slug = "berserk";
    b.title = "Berserk";
    QVERIFY(await(m_storage->saveMangaList({a, b})));
    const QList<Manga> back = await(m_storage->getCachedMangaList());
    QCOMPARE(back.size(), 2);
    QCOMPARE(back[0], a);
    QCOMPARE(back[1], b);

    // cacheMangaList of an empty list succeeds and stores the text "[]", which reads back as an
    // empty list.
    QVERIFY(await(m_storage->cacheMangaList({})));
    QCOMPARE(*m_prefs->getString("manga_list"), QStringLiteral("[]"));
    QVERIFY(await(m_storage->getMangaList()).isEmpty());
}

// Each stored text is unusable as a whole. getMangaList must give an empty list and log one error
// line.
void TstStorageService::mangaListDamaged_data()
{
    QTest::addColumn<QString>("stored");
    QTest::newRow("object") << "{}";
    QTest::newRow("damaged JSON") << "[{";
    QTest::newRow("element not an object") << "[1]";
    // The first record is valid, but the second's text chapterCount fails to decode, so the valid
    // one is discarded as well.
    QTest::newRow("one undecodable record")
        << R"([{"slug":"ok","title":"Ok"},{"slug":"bad","chapterCount":"many"}])";
}

void TstStorageService::mangaListDamaged()
{
    QFETCH(QString, stored);
    await(m_prefs->setString("manga_list", stored));
    LogCapture log;
    QVERIFY(await(m_storage->getMangaList()).isEmpty());
    QCOMPARE(log.lines().size(), 1);
    QVERIFY(log.lines().first().startsWith(QStringLiteral("Erreur lors de la récupération de la liste des mangas: ")));
}

// A failed write makes saveMangaList return false and log the error instead of throwing.
void TstStorageService::mangaListSaveFailureGivesFalse()
{
    m_prefs->setFailWrites(true);
    LogCapture log;
    QVERIFY(!await(m_storage->saveMangaList({})));
    QVERIFY(log.lines().first().startsWith(QStringLiteral("Erreur lors de la sauvegarde de la liste des mangas: ")));
}

QTEST_GUILESS_MAIN(TstStorageService)
#include "tst_storage_service.moc"
