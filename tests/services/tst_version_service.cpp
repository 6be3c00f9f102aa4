// VersionService: the comparison table, the check's outcomes and notifications, the
// stored data, and the answer to a check asked while one is running.
#include "api_fixture.h"
#include "services/version_service.h"

#include <QSignalSpy>
#include <QtTest>

using namespace kestrova;
using namespace kestrova::test;
using namespace std::chrono_literals;

namespace {
// Builds the service's success body around a version string, which is inserted without escaping.
QByteArray versionBody(const char* v) { return QByteArray("{\"success\":true,\"value\":\"") + v + "\"}"; }

// api is declared before service, so it is constructed first and its client and prefs exist when
// service is built from them.
struct Fixture {
    ApiFixture api;
    VersionService service{*api.api, api.prefs, testConfig()};
};
} // namespace

class TstVersionService : public QObject {
    Q_OBJECT

private slots:
    void compare_data();
    void compare();
    void checkFindsNewerVersion();
    void serviceGivingNothingKeepsUpdateAvailable();
    void secondCheckWhileRunningAnswersAtOnce();
    void initWithCachedVersionStartsCheck();
    void initFirstRunStartsNothing();
    void storedCheckTimeDoesNotPreventCheck();
    void damagedStoredData();
    void failedSaveIsOnlyLogged();
};

void TstVersionService::compare_data()
{
    QTest::addColumn<QString>("latest");
    QTest::addColumn<bool>("newer");
    QTest::addColumn<bool>("error");
    QTest::newRow("2.1.3") << "2.1.3" << true << false;
    QTest::newRow("2.2") << "2.2" << true << false;
    QTest::newRow("3") << "3" << true << false;
    // 10 > 2 as numbers, though "10" sorts before "2" as text.
    QTest::newRow("2.1.10 (numbers, not texts)") << "2.1.10" << true << false;
    QTest::newRow("2.1.2") << "2.1.2" << false << false;
    QTest::newRow("2.1.2.9 (fourth ignored)") << "2.1.2.9" << false << false;
    QTest::newRow("2.1") << "2.1" << false << false;
    QTest::newRow("2.0.9") << "2.0.9" << false << false;
    QTest::newRow("1.9.99") << "1.9.99" << false << false;
    QTest::newRow("pre-release suffix") << "2.1.3-beta" << false << true;
    QTest::newRow("leading letter") << "v2.2.0" << false << true;
    QTest::newRow("empty piece") << "2..3" << false << true;
}

void TstVersionService::compare()
{
    QFETCH(QString, latest);
    QFETCH(bool, newer);
    QFETCH(bool, error);
    Fixture f;
    QCOMPARE(f.service.currentVersion(), QStringLiteral("2.1.2"));
    LogCapture log;
    // _compareVersions is called directly, without any network request.
    QCOMPARE(f.service._compareVersions(latest), newer);
    QCOMPARE(log.contains(QStringLiteral("⚠️ Erreur lors de la comparaison des versions: ")), error);
}

// A successful check returns true. It stores the version and the check time in milliseconds, and
// emits changed three times, with isChecking true, true, then false.
void TstVersionService::checkFindsNewerVersion()
{
    Fixture f;
    f.api.onGet("/settings/clientVersion", 200, versionBody("2.1.10"));
    QSignalSpy spy(&f.service, &VersionService::changed);
    QList<bool> checkingSeen;
    // Records isChecking at each changed signal, showing the state each notification carries.
    connect(&f.service, &VersionService::changed, this, [&] { checkingSeen.append(f.service.isChecking()); });
    LogCapture log;
    const qint64 before = QDateTime::currentMSecsSinceEpoch();
    QCOMPARE(await(f.service.checkForUpdates()), true);
    QVERIFY(f.service.updateAvailable());
    QCOMPARE(f.service.latestVersion(), std::optional<QString>("2.1.10"));
    QVERIFY(f.service.lastCheckTime());
    QCOMPARE(checkingSeen, QList<bool>({true, true, false}));
    QCOMPARE(f.api.prefs->getString("cached_latest_version"), std::optional<QString>("2.1.10"));
    const qint64 stored = *f.api.prefs->getInt("last_version_check");
    QVERIFY(stored >= before && stored <= QDateTime::currentMSecsSinceEpoch());
    QVERIFY(log.contains(QStringLiteral("🔍 Vérification des mises à jour (forcée)...")));
    QVERIFY(log.contains(QStringLiteral("💾 Données de version sauvegardées")));
    QVERIFY(log.contains(QStringLiteral("✅ Vérification terminée - Mise à jour disponible: true")));
    QVERIFY(log.contains(QStringLiteral("📱 Version actuelle: 2.1.2")));
    QVERIFY(log.contains(QStringLiteral("🌐 Version serveur: 2.1.10")));
}

void TstVersionService::serviceGivingNothingKeepsUpdateAvailable()
{
    Fixture f;
    int status = 200;
    // The handler reads status by reference, so the same route can answer 200 first and then 500.
    f.api.http->on(HttpMethod::Get, kApi + "/settings/clientVersion",
                   [&](const HttpRequest&) { return FakeHttpClient::response(status, versionBody("3.0.0")); });
    QVERIFY(await(f.service.checkForUpdates()));
    status = 500;
    QSignalSpy spy(&f.service, &VersionService::changed);
    LogCapture log;
    // The failed check returns false but leaves updateAvailable from the earlier success, and
    // changed fires twice.
    QCOMPARE(await(f.service.checkForUpdates()), false);
    QVERIFY(f.service.updateAvailable()); // keeps its value
    QVERIFY(!f.service.isChecking());
    QCOMPARE(spy.count(), 2);
    QVERIFY(log.contains(QStringLiteral("❌ Impossible de récupérer la version serveur")));
}

void TstVersionService::secondCheckWhileRunningAnswersAtOnce()
{
    Fixture f;
    f.api.onGet("/settings/clientVersion", 200, versionBody("2.2.0"));
    // The 30 ms delay keeps the first check running while the second call is made.
    f.api.http->setDelay(30ms);
    QSignalSpy spy(&f.service, &VersionService::changed);
    auto first = f.service.checkForUpdates(); // running, not awaited yet
    QVERIFY(f.service.isChecking());
    LogCapture log;
    // The second call returns at once with the current updateAvailable and logs one line. Only one
    // request is ever sent.
    QCOMPARE(await(f.service.checkForUpdates()), false); // the value known so far
    QCOMPARE(log.lines(), QStringList{QStringLiteral("🔄 Vérification déjà en cours, ignorer")});
    QCOMPARE(await(std::move(first)), true);
    QCOMPARE(f.api.requestsTo("/settings/clientVersion").size(), 1);
}

// With a cached version stored, init loads and logs the stored data, then starts a check that it
// does not wait for, so isChecking is still true after init returns.
void TstVersionService::initWithCachedVersionStartsCheck()
{
    Fixture f;
    await(f.api.prefs->setString("cached_latest_version", "2.1.2"));
    await(f.api.prefs->setInt("last_version_check", 1700000000000));
    f.api.onGet("/settings/clientVersion", 200, versionBody("2.3.0"));
    f.api.http->setDelay(20ms);
    LogCapture log;
    await(f.service.init());
    QVERIFY(log.contains(QStringLiteral("📱 Version actuelle chargée depuis la configuration: 2.1.2")));
    QVERIFY(log.contains(QStringLiteral("📚 Dernière vérification: ")
                         + DateTime::fromMillisecondsSinceEpoch(1700000000000, false).toString()));
    QVERIFY(log.contains(QStringLiteral("📚 Version en cache: 2.1.2")));
    QCOMPARE(f.service.latestVersion(), std::optional<QString>("2.1.2"));
    QVERIFY(f.service.isChecking());

    // The home content's own call meets the running check.
    QCOMPARE(await(f.service.checkForUpdates()), false);
    QSignalSpy spy(&f.service, &VersionService::changed);
    // QTRY_VERIFY spins the event loop until the background check started by init finishes.
    QTRY_VERIFY(!f.service.isChecking());
    QVERIFY(f.service.updateAvailable());
    QCOMPARE(f.service.latestVersion(), std::optional<QString>("2.3.0"));
    QVERIFY(spy.count() >= 1);
}

// With nothing stored, init sends no request and logs both stored values as null.
void TstVersionService::initFirstRunStartsNothing()
{
    Fixture f;
    LogCapture log;
    await(f.service.init());
    QVERIFY(!f.service.isChecking());
    QVERIFY(f.api.http->requests().empty());
    QVERIFY(log.contains(QStringLiteral("📚 Dernière vérification: null")));
    QVERIFY(log.contains(QStringLiteral("📚 Version en cache: null")));
}

// A check time of "now" does not throttle anything. init starts no request because no version is
// cached, so the single request comes from checkForUpdates, and it returns false since 2.1.2 is
// not newer.
void TstVersionService::storedCheckTimeDoesNotPreventCheck()
{
    Fixture f;
    await(f.api.prefs->setInt("last_version_check", QDateTime::currentMSecsSinceEpoch()));
    f.api.onGet("/settings/clientVersion", 200, versionBody("2.1.2"));
    await(f.service.init());
    QCOMPARE(await(f.service.checkForUpdates()), false);
    QCOMPARE(f.api.requestsTo("/settings/clientVersion").size(), 1);
}

void TstVersionService::damagedStoredData()
{
    Fixture f;
    // Text stored where a millisecond count is expected makes init log a load error and leave
    // lastCheckTime empty.
    await(f.api.prefs->setString("last_version_check", "yesterday"));
    LogCapture log;
    await(f.service.init());
    QVERIFY(log.contains(QStringLiteral("⚠️ Erreur lors du chargement des données de version: ")));
    QVERIFY(!f.service.lastCheckTime());
}

// When saving fails, the check still returns true. The failure is only logged, and isChecking is
// reset.
void TstVersionService::failedSaveIsOnlyLogged()
{
    Fixture f;
    f.api.onGet("/settings/clientVersion", 200, versionBody("2.1.3"));
    f.api.prefs->setFailWrites(true);
    LogCapture log;
    QCOMPARE(await(f.service.checkForUpdates()), true);
    QVERIFY(log.contains(QStringLiteral("⚠️ Erreur lors de la sauvegarde des données de version: ")));
    QVERIFY(!f.service.isChecking());
}

QTEST_GUILESS_MAIN(TstVersionService)
#include "tst_version_service.moc"
