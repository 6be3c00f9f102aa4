// The progress outbox against the reference service: positions kept through an outage
// reach the service when it answers again, a newer position set meanwhile from another
// device is kept, and a position accepted just before a crash is not sent again.
#include "api_fixture.h"
#include "platform/http.h"
#include "reference_server.h"
#include "services/progress_outbox.h"

#include <QtTest>

using namespace kestrova;
using namespace kestrova::test;

class TstProgressOutboxServer : public QObject {
    Q_OBJECT

    std::unique_ptr<ReferenceServer> m_server;
    std::shared_ptr<QtHttpClient> m_http;
    int m_users = 0;

    std::unique_ptr<ApiService> makeApi()
    {
        LogCapture log;
        auto api = std::make_unique<ApiService>(m_http, std::make_shared<MemoryPreferenceStore>(), m_server->config());
        // Let the constructor's first check finish before any fault is added.
        QTest::qWaitFor(
            [&] {
                return log.contains(QStringLiteral("✅ Connexion au serveur réussie"))
                       || log.contains(QStringLiteral("❌ Échec de connexion au serveur"));
            },
            15000);
        return api;
    }
    // A new account: its e-mail and token.
    std::pair<QString, QString> account(ApiService& api)
    {
        const QString name = QStringLiteral("hors-ligne%1").arg(++m_users);
        const QString email = name + QStringLiteral("@example.com");
        const Json r = await(api.registerUser(name, email, QStringLiteral("motdepasse1")));
        return {email, qs(r["token"].get<std::string>())};
    }
    // The service's position for a work and chapter.
    std::optional<ServicePosition> held(ApiProgressRemote& remote, const QString& token, const QString& slug, qint64 chapter)
    {
        const PositionsAnswer answer = await(remote.fetchPositions(token));
        if (!answer.items)
            return std::nullopt;
        return ProgressOutbox::findPosition(*answer.items, slug, chapter);
    }
    static OutboxEntry position(const QString& email, qint64 page, std::optional<QString> seen = std::nullopt)
    {
        OutboxEntry e;
        e.account = email;
        e.slug = QStringLiteral("solo-leveling");
        e.chapter = 1;
        e.page = page;
        e.totalPages = 20;
        e.progress = page * 5;
        e.serviceTimeSeen = std::move(seen);
        return e;
    }

private slots:
    void initTestCase()
    {
        if (!ReferenceServer::isAvailable())
            QSKIP("kestrova-server is not built");
        m_server = std::make_unique<ReferenceServer>();
        QVERIFY2(m_server->isRunning(), qPrintable(m_server->errorString()));
        BuildConfig::setInstance(m_server->config());
        HttpClientOptions options;
        options.extraCaFile = m_server->caFile();
        m_http = std::make_shared<QtHttpClient>(options);
    }
    void cleanup()
    {
        if (m_server)
            m_server->clearFaults();
    }

    void outageThenReturn()
    {
        std::unique_ptr<ApiService> api = makeApi();
        api->setNetworkDelay(std::chrono::milliseconds(0));
        const auto [email, token] = account(*api);
        ApiProgressRemote remote(*api);
        ProgressOutbox outbox(std::make_shared<MemoryPreferenceStore>());
        await(outbox.record(position(email, 6)));

        // Every address dropped: nothing sent, nothing lost.
        FaultRule drop;
        drop.path = QStringLiteral("/api/*");
        drop.dropConnection = true;
        QVERIFY(m_server->addFault(drop));
        ProgressOutbox::FlushResult r = await(outbox.flush(remote, token, email));
        QVERIFY(r.stopped);
        QCOMPARE(outbox.count(), 1);

        // The service is back: the position is there, the outbox empty.
        QVERIFY(m_server->clearFaults());
        r = await(outbox.flush(remote, token, email));
        QCOMPARE(r.sent, 1);
        QCOMPARE(outbox.count(), 0);
        const auto p = held(remote, token, "solo-leveling", 1);
        QVERIFY(p);
        QCOMPARE(p->page, qint64(6));
        QVERIFY(p->updatedAt);
    }

    void newerPositionFromAnotherDeviceIsKept()
    {
        std::unique_ptr<ApiService> deviceA = makeApi();
        deviceA->setNetworkDelay(std::chrono::milliseconds(0));
        const auto [email, token] = account(*deviceA);
        ApiProgressRemote remoteA(*deviceA);
        QVERIFY(await(deviceA->saveReadingProgress(token, "solo-leveling", 1, 2, 20, 10)));
        const std::optional<QString> seen = held(remoteA, token, "solo-leveling", 1)->updatedAt;

        // Device A reads on offline from there; device B, later, sets another place
        // (behind A's, but newer by the service's clock).
        ProgressOutbox outbox(std::make_shared<MemoryPreferenceStore>());
        await(outbox.record(position(email, 12, seen)));
        std::unique_ptr<ApiService> deviceB = makeApi(); // keeps the 500 ms wait: a later service time
        QVERIFY(await(deviceB->saveReadingProgress(token, "solo-leveling", 1, 4, 20, 20)));

        const ProgressOutbox::FlushResult r = await(outbox.flush(remoteA, token, email));
        QCOMPARE(r.sent, 0);
        QCOMPARE(r.dropped, 1);
        QCOMPARE(outbox.count(), 0);
        QCOMPARE(held(remoteA, token, "solo-leveling", 1)->page, qint64(4));
    }

    void acceptedBeforeACrashIsNotSentAgain()
    {
        std::unique_ptr<ApiService> api = makeApi();
        api->setNetworkDelay(std::chrono::milliseconds(0));
        const auto [email, token] = account(*api);
        ApiProgressRemote remote(*api);
        QVERIFY(await(api->saveReadingProgress(token, "solo-leveling", 1, 1, 20, 5)));
        const std::optional<QString> seen = held(remote, token, "solo-leveling", 1)->updatedAt;
        auto store = std::make_shared<MemoryPreferenceStore>();
        {
            ProgressOutbox outbox(store);
            await(outbox.record(position(email, 8, seen)));
            // Accepted, and the program stops before the entry is removed.
            QCOMPARE(await(remote.save(token, outbox.entries().first())).kind, SendAnswer::Kind::Accepted);
        }
        // Device B moves on meanwhile; the next start must not put the old place back.
        std::unique_ptr<ApiService> deviceB = makeApi();
        QVERIFY(await(deviceB->saveReadingProgress(token, "solo-leveling", 1, 10, 20, 50)));
        ProgressOutbox restarted(store);
        QCOMPARE(restarted.count(), 1);
        const ProgressOutbox::FlushResult r = await(restarted.flush(remote, token, email));
        QCOMPARE(r.sent, 0);
        QCOMPARE(restarted.count(), 0);
        QCOMPARE(held(remote, token, "solo-leveling", 1)->page, qint64(10));
    }

    void refusedEntryIsDroppedAndTheRestGoes()
    {
        std::unique_ptr<ApiService> api = makeApi();
        api->setNetworkDelay(std::chrono::milliseconds(0));
        const auto [email, token] = account(*api);
        ApiProgressRemote remote(*api);
        ProgressOutbox outbox(std::make_shared<MemoryPreferenceStore>());
        OutboxEntry refused = position(email, 3);
        refused.slug = QStringLiteral("pas un slug");
        await(outbox.record(refused));
        await(outbox.record(position(email, 6)));

        // The service answers 400 to the first: it goes with one line, the second is taken.
        LogCapture log;
        const ProgressOutbox::FlushResult r = await(outbox.flush(remote, token, email));
        QCOMPARE(r.refused, 1);
        QCOMPARE(r.sent, 1);
        QVERIFY(!r.stopped);
        QCOMPARE(outbox.count(), 0);
        QCOMPARE(log.lines().filter(QStringLiteral("Position en attente refusée par le serveur (400)")).size(), 1);
        const std::optional<ServicePosition> kept = held(remote, token, "solo-leveling", 1);
        QVERIFY(kept);
        QCOMPARE(kept->page, qint64(6));
        // The time it answered the save with is its own, the one it shows afterwards.
        const SendAnswer again = await(remote.save(token, position(email, 7)));
        QCOMPARE(again.kind, SendAnswer::Kind::Accepted);
        QVERIFY(again.serviceTime);
        QCOMPARE(held(remote, token, "solo-leveling", 1)->updatedAt, again.serviceTime);

        // A token the service does not know: stopped on the token, nothing dropped.
        await(outbox.record(position(email, 9)));
        const ProgressOutbox::FlushResult refusedToken = await(outbox.flush(remote, "pas.un.token", email));
        QVERIFY(refusedToken.tokenRefused);
        QCOMPARE(outbox.count(), 1);
    }
};

QTEST_GUILESS_MAIN(TstProgressOutboxServer)
#include "tst_progress_outbox_server.moc"
