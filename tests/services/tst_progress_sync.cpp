// Reading positions between the reader and the service: a save the service did not answer
// (no answer, time-out, 5xx) waits in the outbox while a refusal does not; an accepted save
// replaces the older waiting position of its chapter; the outbox drains oldest first, one
// request at a time, on the same lane as the reader's saves; the offline session keeps its
// positions under the kept account, sends them once the service accepts the kept token,
// and keeps them through a refusal until the same account signs in again.
#include "../catalogue/catalogue_fixture.h"
#include "platform/log.h"
#include "platform/timer_clock.h"
#include "reader/progress_tracker.h"
#include "reader/scroll_controller.h"
#include "services/progress_sync.h"

#include <QSignalSpy>
#include <QtTest>

using namespace kestrova;
using namespace kestrova::test;
using namespace std::chrono_literals;

namespace {

const QString kMina = QStringLiteral("mina@test.fr");

struct Host : ProgressHost {
    ReadingPosition position;
    bool open = true;
    ReadingPosition readingPosition() const override { return position; }
    void setCurrentPageFromProgress(int page) override { position.page = page; }
    bool initialScrollApplied() const override { return true; }
    void setInitialScrollApplied(bool) override {}
    bool isScreenOpen() const override { return open; }
};

// The service's side, scripted: how it answers a save and the profile, the positions it
// holds, and the saves it took ("slug#chapter@page"), in order. Each handler also checks
// that no other request started while this one was under way (the fake client records a
// request when it starts and answers it after its delay).
struct Service {
    CatalogueFixture& f;
    int saveStatus = 200;       // 0: no answer
    bool saveTimesOut = false;
    bool replyLost = false;     // the save is taken, then its answer never comes (a time-out)
    std::map<QString, int> refused; // "slug#chapter" -> the status its saves are answered with
    int profileStatus = 200;    // 0: no answer
    Json held = Json::array();  // the service's own positions, one per work and chapter
    int clock = 10;             // the service's own time: minutes past 12:00
    bool givesTimes = true;     // its positions and answers carry their update time
    QStringList taken;
    bool overlapped = false;

    explicit Service(CatalogueFixture& fixture) : f(fixture)
    {
        f.api().setNetworkDelay(0ms);
        f.http->setDelay(5ms);
        f.http->on(HttpMethod::Post, kCatalogueApi + "/users/reading-progress", [this](const HttpRequest& r) {
            step(r);
            if (saveTimesOut)
                throw HttpError::timeout(10000ms);
            if (saveStatus == 0)
                throw HttpError::connection("Network is unreachable");
            const Json body = parseJson(QString::fromUtf8(r.body));
            const QString key = qs(body["mangaSlug"].get<std::string>()) + '#'
                                + QString::number(body["chapter"].get<qint64>());
            if (const auto it = refused.find(key); it != refused.end())
                return FakeHttpClient::response(it->second, R"({"success":false,"message":"refusé"})");
            if (saveStatus == 200 || saveStatus == 201) {
                taken << key + '@' + QString::number(body["currentPage"].get<qint64>());
                // The service keeps its own time, whatever the device sent.
                const Json p = hold(qs(body["mangaSlug"].get<std::string>()), body["chapter"].get<qint64>(),
                                    body["currentPage"].get<qint64>(), clock++);
                if (replyLost)
                    throw HttpError::timeout(10000ms);
                return FakeHttpClient::response(
                    saveStatus, QByteArray::fromStdString(Json{{"success", true}, {"progress", p}}.dump()));
            }
            return FakeHttpClient::response(saveStatus, R"({"success":true})");
        });
        f.http->on(HttpMethod::Get, kCatalogueApi + "/users/mangas/reading-progress", [this](const HttpRequest& r) {
            step(r);
            return FakeHttpClient::response(
                200, QByteArray::fromStdString(Json{{"success", true}, {"progress", held}}.dump()));
        });
        f.http->on(HttpMethod::Get, kCatalogueApi + "/users/profile", [this](const HttpRequest& r) {
            step(r);
            if (profileStatus == 0)
                throw HttpError::connection("Failed host lookup: 'api.test'");
            return FakeHttpClient::response(
                profileStatus, R"({"user":{"id":"u1","username":"mina","email":"mina@test.fr"}})");
        });
    }
    static QString at(int minute) { return QStringLiteral("2030-01-01T12:%1:00.000Z").arg(minute, 2, 10, QLatin1Char('0')); }
    // The service's position for a chapter becomes `page`, at its time `minute`.
    Json hold(const QString& slug, qint64 chapter, qint64 page, int minute)
    {
        Json p = Json::object();
        p["mangaSlug"] = ss(slug);
        p["chapter"] = chapter;
        p["currentChapter"] = chapter;
        p["currentPage"] = page;
        p["totalPages"] = 20;
        p["progress"] = page * 5;
        if (givesTimes)
            p["updatedAt"] = ss(at(minute));
        Json kept = Json::array();
        for (const Json& h : held)
            if (h["mangaSlug"] != p["mangaSlug"] || h["chapter"] != p["chapter"])
                kept.push_back(h);
        kept.push_back(p);
        held = std::move(kept);
        return p;
    }
    qint64 pageOf(const QString& slug, qint64 chapter) const
    {
        for (const Json& h : held)
            if (h["mangaSlug"] == ss(slug) && h["chapter"] == chapter)
                return h["currentPage"].get<qint64>();
        return -1;
    }
    void step(const HttpRequest& r)
    {
        const HttpRequest& last = f.http->requests().back();
        if (last.url != r.url || last.body != r.body)
            overlapped = true;
    }
    void resetCount() { f.http->clearRequests(); }
};

struct Reader {
    Host host;
    ManualTimerClock clock;
    std::unique_ptr<ProgressTracker> tracker;

    ScrollController* scroll = nullptr;

    Reader(CatalogueFixture& f, const QString& slug, int chapter, ScrollController* list = nullptr)
        : scroll(list)
    {
        host.position.slug = slug;
        host.position.chapter = chapter;
        host.position.totalPages = 20;
        host.position.pageCount = 20;
        host.position.direction = list ? QStringLiteral("vertical") : QStringLiteral("ltr");
        tracker = std::make_unique<ProgressTracker>(
            host, makeProgressServices(&f.api(), &f.auth(), f.registry->progressSync()), f.prefs, clock, list);
        if (list)
            QObject::connect(list, &ScrollController::scrolled, tracker.get(),
                             &ProgressTracker::handleScrollWithThrottle);
    }
    void saveAt(int page)
    {
        host.position.page = page;
        await(tracker->saveReadingProgress());
    }
};

OutboxEntry waiting(const QString& slug, qint64 chapter, qint64 page, const QString& account = kMina)
{
    OutboxEntry e;
    e.account = account;
    e.slug = slug;
    e.chapter = chapter;
    e.page = page;
    e.totalPages = 20;
    e.progress = page * 5;
    return e;
}

QStringList keysOf(const ProgressOutbox& outbox)
{
    QStringList out;
    for (const OutboxEntry& e : outbox.entries())
        out << e.slug + '#' + QString::number(e.chapter) + '@' + QString::number(e.page);
    return out;
}

// The device's clock, moved by whole days (restored when it goes out of scope).
qint64 g_skewDays = 0;
struct SkewedClock {
    explicit SkewedClock(int days)
    {
        g_skewDays = days;
        if (days)
            Clock::setSourceForTesting([] {
                return QDateTime::currentDateTimeUtc().addDays(g_skewDays).toMSecsSinceEpoch() * 1000;
            });
    }
    ~SkewedClock() { Clock::setSourceForTesting(nullptr); }
};

// Everything started has ended: the lane is free and nothing drains.
bool settled(const ProgressSync& sync) { return !sync.lane()->isBusy() && !sync.isDraining(); }

// A start with a kept sign-in while the service cannot be reached.
void startOffline(CatalogueFixture& f, Service& s)
{
    await(f.secrets->write("auth_token", "kept.token.z"));
    await(f.prefs->setString(AuthService::kKeptProfileKey, R"({"username":"mina","email":"mina@test.fr"})"));
    s.profileStatus = 0;
    await(f.auth().init());
    QVERIFY(f.auth().isOffline());
}

} // namespace

class TstProgressSync : public QObject {
    Q_OBJECT

private slots:
    void failedSaveWaitsInTheOutbox_data();
    void failedSaveWaitsInTheOutbox();
    void acceptedSaveReplacesTheOlderWaitingPositionThenDrains();
    void drainSharesTheLaneWithTheReader();
    void offlineSessionKeepsPositionsUntilTheServiceAccepts();
    void refusedOnReturnKeepsTheOutboxForTheSameAccountOnly();
    void offlineSaveOnLeavingKeepsTheLastPlaceScrolledTo();
    void serviceBackOnlineVerifiesTheKeptToken();
    void lanePassesTurnsInArrivalOrder();
    void serviceTimeSeenDecides_data();
    void serviceTimeSeenDecides();
    void refusalsWhileDraining_data();
    void refusalsWhileDraining();
};

void TstProgressSync::failedSaveWaitsInTheOutbox_data()
{
    QTest::addColumn<int>("status"); // 0: no answer
    QTest::addColumn<bool>("timeout");
    QTest::addColumn<bool>("kept");
    QTest::newRow("no answer") << 0 << false << true;
    QTest::newRow("time-out") << 0 << true << true;
    QTest::newRow("503") << 503 << false << true;
    QTest::newRow("500") << 500 << false << true;
    QTest::newRow("429 too many requests") << 429 << false << true;
    QTest::newRow("401 refused") << 401 << false << false;
    QTest::newRow("400 refused") << 400 << false << false;
    QTest::newRow("accepted") << 200 << false << false;
}

void TstProgressSync::failedSaveWaitsInTheOutbox()
{
    QFETCH(int, status);
    QFETCH(bool, timeout);
    QFETCH(bool, kept);
    CatalogueFixture f;
    Service s(f);
    f.signIn();
    ProgressSync& sync = *f.registry->progressSync();
    s.saveStatus = status;
    s.saveTimesOut = timeout;
    s.resetCount();

    Reader r(f, "ruban", 3);
    r.saveAt(7);
    QTRY_COMPARE(f.requestCount("/users/reading-progress"), 1);
    QTRY_VERIFY(settled(sync));
    QCOMPARE(keysOf(sync.outbox()), kept ? QStringList{"ruban#3@7"} : QStringList{});
    if (kept) {
        QCOMPARE(sync.outbox().entries().first().account, kMina);
        QCOMPARE(sync.pendingCount(), 1);
    }
}

void TstProgressSync::acceptedSaveReplacesTheOlderWaitingPositionThenDrains()
{
    CatalogueFixture f;
    Service s(f);
    ProgressSync& sync = *f.registry->progressSync();
    // Waiting from an earlier outage: an older place in the chapter being read, and
    // another work's chapter.
    await(sync.outbox().record(waiting("ruban", 3, 2)));
    await(sync.outbox().record(waiting("astres", 1, 9)));
    s.saveStatus = 503; // the sign-in's own drain does not get through
    f.signIn();
    QTRY_VERIFY(settled(sync));
    QCOMPARE(sync.outbox().count(), 2);

    s.saveStatus = 200;
    s.resetCount();
    Reader r(f, "ruban", 3);
    r.saveAt(5);
    QTRY_COMPARE(keysOf(sync.outbox()), QStringList{});
    QTRY_VERIFY(settled(sync));
    // The reader's place first; the older one of its chapter never sent; then the rest.
    QCOMPARE(s.taken, QStringList({"ruban#3@5", "astres#1@9"}));
    QVERIFY(!s.overlapped);
}

void TstProgressSync::drainSharesTheLaneWithTheReader()
{
    CatalogueFixture f;
    Service s(f);
    ProgressSync& sync = *f.registry->progressSync();
    await(sync.outbox().record(waiting("a", 1, 4)));
    await(sync.outbox().record(waiting("b", 1, 6)));
    await(sync.outbox().record(waiting("c", 2, 8)));
    // Another account's position waits for that account.
    await(sync.outbox().record(waiting("z", 1, 1, QStringLiteral("autre@test.fr"))));
    Reader r(f, "d", 1);

    s.resetCount();
    f.signIn(); // the sign-in starts the drain
    QVERIFY(sync.isDraining());
    r.saveAt(3); // queued behind the drain's first step
    QTRY_VERIFY(settled(sync));
    QTRY_COMPARE(sync.outbox().count(), 1);
    QCOMPARE(s.taken, QStringList({"a#1@4", "d#1@3", "b#1@6", "c#2@8"}));
    QCOMPARE(keysOf(sync.outbox()), QStringList{"z#1@1"});
    QVERIFY(!s.overlapped);
}

void TstProgressSync::offlineSessionKeepsPositionsUntilTheServiceAccepts()
{
    CatalogueFixture f;
    Service s(f);
    ProgressSync& sync = *f.registry->progressSync();
    startOffline(f, s);
    QSignalSpy resumed(&sync, &ProgressSync::resumed);

    s.resetCount();
    Reader r(f, "ruban", 3);
    r.saveAt(4);
    r.saveAt(11); // the same chapter: the latest place only
    Reader other(f, "astres", 2);
    other.saveAt(1);
    QCOMPARE(keysOf(sync.outbox()), QStringList({"ruban#3@11", "astres#2@1"}));
    QCOMPARE(sync.outbox().entries().first().account, kMina);
    QCOMPARE(f.requestCount("/users/reading-progress"), 0); // no token was ever sent

    // Still no answer: the session stays, nothing leaves.
    await(f.auth().verifyOnReturn());
    QVERIFY(f.auth().isOffline());
    QCOMPARE(sync.outbox().count(), 2);

    // The service is back and takes the kept token: the session ends, the outbox goes.
    s.profileStatus = 200;
    await(f.auth().verifyOnReturn());
    QVERIFY(f.auth().isAuthenticated());
    QCOMPARE(resumed.count(), 1);
    QTRY_COMPARE(sync.outbox().count(), 0);
    QTRY_VERIFY(settled(sync));
    QCOMPARE(s.taken, QStringList({"ruban#3@11", "astres#2@1"}));
}

void TstProgressSync::refusedOnReturnKeepsTheOutboxForTheSameAccountOnly()
{
    CatalogueFixture f;
    Service s(f);
    ProgressSync& sync = *f.registry->progressSync();
    startOffline(f, s);
    Reader r(f, "ruban", 3);
    r.saveAt(9);
    QCOMPARE(sync.outbox().count(), 1);

    s.profileStatus = 401;
    await(f.auth().verifyOnReturn());
    QVERIFY(!f.auth().isOffline());
    QVERIFY(!f.auth().isAuthenticated());
    QTRY_VERIFY(settled(sync));
    QCOMPARE(sync.outbox().count(), 1);
    QCOMPARE(f.requestCount("/users/reading-progress"), 0);

    // Another account signs in: the position is not its to send.
    QString who = QStringLiteral("oda");
    f.http->on(HttpMethod::Post, kCatalogueApi + "/users/login", [&who](const HttpRequest&) {
        return FakeHttpClient::response(200, QByteArray::fromStdString(
                                                 Json{{"success", true},
                                                      {"token", ss(who + ".t.k")},
                                                      {"user", {{"_id", ss(who)}, {"username", ss(who)},
                                                                {"email", ss(who + "@test.fr")}}}}
                                                     .dump()));
    });
    await(f.auth().login(QStringLiteral("oda@test.fr"), QStringLiteral("pw"), false));
    QVERIFY(f.auth().isAuthenticated());
    QTRY_VERIFY(settled(sync));
    QCOMPARE(sync.outbox().count(), 1);
    QVERIFY(s.taken.isEmpty());

    // The same account signs in again: now it goes.
    await(f.auth().logout());
    who = QStringLiteral("mina");
    await(f.auth().login(kMina, QStringLiteral("pw"), false));
    QTRY_COMPARE(sync.outbox().count(), 0);
    QTRY_VERIFY(settled(sync));
    QCOMPARE(s.taken, QStringList{"ruban#3@9"});
}

void TstProgressSync::offlineSaveOnLeavingKeepsTheLastPlaceScrolledTo()
{
    // The vertical reader, in the offline session: a place scrolled to less than 15
    // seconds after the last save is saved only by the save made on leaving, which runs
    // once the screen is closed.
    CatalogueFixture f;
    Service s(f);
    ProgressSync& sync = *f.registry->progressSync();
    startOffline(f, s);
    ScrollController list;
    Reader r(f, "ruban", 3, &list);
    list.attach();
    list.setContentHeight(11000);
    list.report(0, 1000);
    r.saveAt(0);
    QCOMPARE(keysOf(sync.outbox()), QStringList{"ruban#3@0"});

    list.report(6200, 1000); // 62 % down: page 12 of 20
    QCOMPARE(r.host.position.page, 12);
    QCOMPARE(keysOf(sync.outbox()), QStringList{"ruban#3@0"}); // no save of its own yet

    r.host.open = false;
    await(r.tracker->saveReadingProgress());
    r.tracker.reset(); // the screen is gone
    QTRY_COMPARE(keysOf(sync.outbox()), QStringList{"ruban#3@12"});
    QCOMPARE(sync.outbox().entries().first().progress, 62);
    QCOMPARE(sync.outbox().entries().first().account, kMina);
    QCOMPARE(f.requestCount("/users/reading-progress"), 0);
}

void TstProgressSync::serviceBackOnlineVerifiesTheKeptToken()
{
    CatalogueFixture f;
    Service s(f);
    ProgressSync& sync = *f.registry->progressSync();
    f.monitor->setReport({LinkKind::none});
    QTRY_COMPARE(f.registry->connectivityService()->status(), ConnectionStatus::offline);
    startOffline(f, s);
    Reader r(f, "ruban", 3);
    r.saveAt(6);

    // The link comes back with the service answering: the kept token is asked about once.
    s.profileStatus = 200;
    s.resetCount();
    f.monitor->setReport({LinkKind::wifi});
    QTRY_VERIFY(f.auth().isAuthenticated());
    QCOMPARE(f.requestCount("/users/profile"), 1);
    QTRY_COMPARE(sync.outbox().count(), 0);
    QCOMPARE(s.taken, QStringList{"ruban#3@6"});
}

void TstProgressSync::lanePassesTurnsInArrivalOrder()
{
    auto lane = std::make_shared<ProgressLane>();
    QStringList order;
    auto holder = [](std::shared_ptr<ProgressLane> lane, QStringList* order, QString name) -> QCoro::Task<void> {
        co_await lane->turn();
        *order << name + ":in";
        co_await QCoro::sleepFor(5ms);
        *order << name + ":out";
        lane->release();
    };
    holder(lane, &order, "a");
    holder(lane, &order, "b");
    holder(lane, &order, "c");
    QCOMPARE(lane->waiting(), 2);
    QTRY_VERIFY(!lane->isBusy());
    QCOMPARE(order, QStringList({"a:in", "a:out", "b:in", "b:out", "c:in", "c:out"}));
}

void TstProgressSync::serviceTimeSeenDecides_data()
{
    // One chapter: the service's place before (-1: none), whether the reader opened the
    // chapter asking the service, a place the service took while it answered (-1: none),
    // the place read while it did not, then what another device wrote meanwhile (-1:
    // nothing) and at which minute of the service's clock (each of its answers so far
    // came before minute 20), the device clock's error in days, whether the service gives
    // its times; last, the place the service holds once the outbox went.
    QTest::addColumn<int>("before");
    QTest::addColumn<bool>("restore");
    QTest::addColumn<int>("online");
    QTest::addColumn<int>("offline");
    QTest::addColumn<int>("laterPage");
    QTest::addColumn<int>("laterAt");
    QTest::addColumn<int>("skewDays");
    QTest::addColumn<bool>("givesTimes");
    QTest::addColumn<int>("expected");
    // Whether the service took the place read while it did not answer but its reply was
    // lost (a time-out), and a place read further on afterwards, still without an answer
    // (-1: none).
    QTest::addColumn<bool>("replyLost");
    QTest::addColumn<int>("further");

    QTest::newRow("read back after the restore, service unchanged: ours goes")
        << 10 << true << -1 << 4 << -1 << 0 << 0 << true << 4 << false << -1;
    QTest::newRow("read back after an accepted save, service unchanged: ours goes")
        << -1 << false << 10 << 4 << -1 << 0 << 0 << true << 4 << false << -1;
    QTest::newRow("service unchanged, device clock a year behind: ours goes")
        << -1 << false << 10 << 4 << -1 << 0 << -365 << true << 4 << false << -1;
    QTest::newRow("another device wrote since, behind ours: its place stays")
        << -1 << false << 5 << 12 << 2 << 50 << 0 << true << 2 << false << -1;
    QTest::newRow("another device wrote since, device clock a year ahead: its place stays")
        << -1 << false << 5 << 12 << 2 << 50 << 365 << true << 2 << false << -1;
    QTest::newRow("another device wrote after the restore: its place stays")
        << 10 << true << -1 << 14 << 3 << 50 << 0 << true << 3 << false << -1;
    QTest::newRow("service time earlier than the one seen (service restored): ours goes")
        << -1 << false << 5 << 12 << 2 << 1 << 0 << true << 12 << false << -1;
    QTest::newRow("no times from the service: the further page wins")
        << -1 << false << 10 << 4 << -1 << 0 << 0 << false << 10 << false << -1;
    QTest::newRow("reply lost after the service took it, then read further: the further place goes")
        << 10 << true << -1 << 4 << -1 << 0 << 0 << true << 7 << true << 7;
    QTest::newRow("reply lost after an accepted save, device clock a year behind: the further place goes")
        << -1 << false << 10 << 4 << -1 << 0 << -365 << true << 7 << true << 7;
    QTest::newRow("reply lost, read further, then another device wrote: its place stays")
        << -1 << false << 10 << 4 << 2 << 50 << 0 << true << 2 << true << 7;
    QTest::newRow("reply lost, read further, another device went further still: its place stays")
        << -1 << false << 10 << 4 << 9 << 50 << 0 << true << 9 << true << 7;
    QTest::newRow("no reply lost, read further: the further place goes")
        << -1 << false << 10 << 4 << -1 << 0 << 0 << true << 7 << false << 7;
}

void TstProgressSync::serviceTimeSeenDecides()
{
    QFETCH(int, before);
    QFETCH(bool, restore);
    QFETCH(int, online);
    QFETCH(int, offline);
    QFETCH(int, laterPage);
    QFETCH(int, laterAt);
    QFETCH(int, skewDays);
    QFETCH(bool, givesTimes);
    QFETCH(int, expected);
    QFETCH(bool, replyLost);
    QFETCH(int, further);
    SkewedClock skew(skewDays);
    CatalogueFixture f;
    Service s(f);
    s.givesTimes = givesTimes;
    if (before >= 0)
        s.hold("ruban", 3, before, s.clock++);
    f.signIn();
    ProgressSync& sync = *f.registry->progressSync();
    Reader r(f, "ruban", 3);
    if (restore) {
        QVERIFY(await(r.tracker->loadReadingProgress()).found);
        QCOMPARE(r.host.position.page, before);
    }
    if (online >= 0) {
        r.saveAt(online);
        QTRY_VERIFY(settled(sync));
        QCOMPARE(s.pageOf("ruban", 3), qint64(online));
    }
    if (replyLost)
        s.replyLost = true;
    else
        s.saveStatus = 503;
    r.saveAt(offline);
    QTRY_VERIFY(settled(sync));
    QCOMPARE(keysOf(sync.outbox()), QStringList{"ruban#3@" + QString::number(offline)});
    if (replyLost)
        QCOMPARE(s.pageOf("ruban", 3), qint64(offline));
    s.replyLost = false;
    s.saveStatus = 503;
    if (further >= 0) {
        r.saveAt(further);
        QTRY_VERIFY(settled(sync));
        QCOMPARE(keysOf(sync.outbox()), QStringList{"ruban#3@" + QString::number(further)});
    }
    if (laterPage >= 0)
        s.hold("ruban", 3, laterPage, laterAt);

    s.saveStatus = 200;
    await(sync.drain());
    QTRY_VERIFY(settled(sync));
    QCOMPARE(sync.outbox().count(), 0);
    QCOMPARE(s.pageOf("ruban", 3), qint64(expected));
}

void TstProgressSync::refusalsWhileDraining_data()
{
    // Two positions wait ("a" then "b"); the service answers the save of "a" with
    // `status` and the profile with `profileStatus`.
    QTest::addColumn<int>("status");
    QTest::addColumn<int>("profileStatus");
    QTest::addColumn<QStringList>("taken");
    QTest::addColumn<QStringList>("left");
    QTest::addColumn<bool>("signedIn");

    QTest::newRow("400: dropped, the next one goes") << 400 << 200 << QStringList{"b#1@6"} << QStringList{} << true;
    QTest::newRow("404: dropped, the next one goes") << 404 << 200 << QStringList{"b#1@6"} << QStringList{} << true;
    QTest::newRow("422: dropped, the next one goes") << 422 << 200 << QStringList{"b#1@6"} << QStringList{} << true;
    QTest::newRow("408: kept, the drain stops") << 408 << 200 << QStringList{} << QStringList{"a#1@4", "b#1@6"} << true;
    QTest::newRow("429: kept, the drain stops") << 429 << 200 << QStringList{} << QStringList{"a#1@4", "b#1@6"} << true;
    QTest::newRow("401, token refused: signed out, everything kept")
        << 401 << 401 << QStringList{} << QStringList{"a#1@4", "b#1@6"} << false;
    QTest::newRow("403, token refused: signed out, everything kept")
        << 403 << 403 << QStringList{} << QStringList{"a#1@4", "b#1@6"} << false;
    QTest::newRow("401, profile still served: signed in, everything kept")
        << 401 << 200 << QStringList{} << QStringList{"a#1@4", "b#1@6"} << true;
    QTest::newRow("401, profile unreachable: signed in, everything kept")
        << 401 << 0 << QStringList{} << QStringList{"a#1@4", "b#1@6"} << true;
}

void TstProgressSync::refusalsWhileDraining()
{
    QFETCH(int, status);
    QFETCH(int, profileStatus);
    QFETCH(QStringList, taken);
    QFETCH(QStringList, left);
    QFETCH(bool, signedIn);
    CatalogueFixture f;
    Service s(f);
    ProgressSync& sync = *f.registry->progressSync();
    await(sync.outbox().record(waiting("a", 1, 4)));
    await(sync.outbox().record(waiting("b", 1, 6)));
    s.saveStatus = 503; // the sign-in's own drain does not get through
    f.signIn();
    QTRY_VERIFY(settled(sync));
    QCOMPARE(sync.outbox().count(), 2);

    s.saveStatus = 200;
    s.refused["a#1"] = status;
    s.profileStatus = profileStatus;
    s.resetCount();
    LogCapture log;
    await(sync.drain());
    QTRY_VERIFY(settled(sync));
    QTRY_VERIFY(!f.auth().isLoading());
    QCOMPARE(s.taken, taken);
    QCOMPARE(keysOf(sync.outbox()), left);
    QCOMPARE(f.auth().isAuthenticated(), signedIn);
    const bool tokenAnswer = status == 401 || status == 403;
    QCOMPARE(f.requestCount("/users/profile"), tokenAnswer ? 1 : 0);
    const bool dropped = left.isEmpty();
    QCOMPARE(log.lines().filter("Position en attente refusée par le serveur").size(), dropped ? 1 : 0);
    QVERIFY(!s.overlapped);
}

QTEST_GUILESS_MAIN(TstProgressSync)
#include "tst_progress_sync.moc"
