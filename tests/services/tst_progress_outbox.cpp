// The progress outbox: one entry per account, work and chapter (latest position), sent
// oldest first one at a time, removed only once accepted, dropped when the service holds
// a newer position (by the service's own time, then the page), kept across restarts, a
// damaged file set aside, other accounts' entries left alone.
#include "api_fixture.h"
#include "services/progress_outbox.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

using namespace kestrova;
using namespace kestrova::test;

namespace {

const QString kAlice = QStringLiteral("alice@example.com");
const QString kBob = QStringLiteral("bob@example.com");

// Builds an entry with totalPages fixed at 20. A negative progress is replaced by page * 5, so
// page 3 gives 15 and page 20 gives 100. `seen` is the service time the position was read against,
// or nullopt when none is known.
OutboxEntry entry(const QString& account, const QString& slug, qint64 chapter, qint64 page, qint64 progress = -1,
                  std::optional<QString> seen = std::nullopt)
{
    OutboxEntry e;
    e.account = account;
    e.slug = slug;
    e.chapter = chapter;
    e.page = page;
    e.totalPages = 20;
    e.progress = progress < 0 ? page * 5 : progress;
    e.serviceTimeSeen = std::move(seen);
    return e;
}

// The test key is "slug#chapter" without the account, so entries of two accounts for the same
// chapter share a key, as Bob's and Alice's "a#1" do in recordMergesAndOrders.
QString keyOf(const OutboxEntry& e) { return e.slug + QLatin1Char('#') + QString::number(e.chapter); }

// Keeps the list's order, so a comparison of keys also checks the order of entries.
QStringList keysOf(const QList<OutboxEntry>& list)
{
    QStringList out;
    for (const OutboxEntry& e : list)
        out << keyOf(e);
    return out;
}

// A service in memory: its positions by "slug#chapter", its own clock, and scripted failures.
class FakeRemote : public ProgressRemote {
public:
    // One chapter as the fake service holds it. updatedAt comes from now() on an accepted save, or
    // a test sets it directly.
    struct Held {
        qint64 page;
        qint64 progress;
        QString updatedAt;
    };
    std::map<QString, Held> held;
    // Each now() call uses the clock, then advances it by one, so successive accepted saves are
    // stamped 12:10, 12:11, and so on.
    int clock = 10; // minutes past 12:00, the service's own time
    // When set, fetchPositions returns a default answer with no items and no token refusal.
    bool fetchFails = false;
    int fetchStatus = 200;    // another status: the answer carries no positions
    bool saveFails = false;   // no answer
    bool replyLost = false;   // the save is taken, then no answer comes back
    std::map<QString, int> refuse; // "slug#chapter" -> the status its save is answered with
    QStringList saved;       // "slug#chapter@page", in order
    // Filled before the saveFails and refuse checks, so it also counts failed and refused saves.
    // `saved` counts only accepted ones.
    QStringList tried;       // every save asked for, accepted or not
    std::function<void()> duringSave; // runs while a save is under way

    // Zero-pads the minute to two digits: a clock of 5 gives "2030-01-01T12:05:00.000Z".
    QString now() { return QStringLiteral("2030-01-01T12:%1:00.000Z").arg(clock++, 2, 10, QLatin1Char('0')); }

    // Lists every held position as the JSON items a positions answer carries, splitting each key
    // back into slug and chapter. The items come out in std::map key order.
    QCoro::Task<PositionsAnswer> fetchPositions(QString) override
    {
        PositionsAnswer answer;
        if (fetchFails)
            co_return answer;
        // Any status other than 200 gives no items; only 401 and 403 also mark the token as
        // refused.
        if (fetchStatus != 200) {
            answer.tokenRefused = fetchStatus == 401 || fetchStatus == 403;
            co_return answer;
        }
        QList<Json> out;
        for (const auto& [key, h] : held) {
            Json j = Json::object();
            j["mangaSlug"] = ss(key.section('#', 0, 0));
            j["chapter"] = key.section('#', 1).toLongLong();
            j["currentPage"] = h.page;
            j["progress"] = h.progress;
            j["updatedAt"] = ss(h.updatedAt);
            out.append(j);
        }
        answer.items = out;
        co_return answer;
    }
    // The duringSave hook runs before anything is recorded or held. A test can then act while the
    // send is still pending, by recording a newer position or destroying the outbox.
    QCoro::Task<SendAnswer> save(QString, OutboxEntry e) override
    {
        if (duringSave)
            duringSave();
        tried << keyOf(e) + QLatin1Char('@') + QString::number(e.page);
        SendAnswer answer;
        // The save returns before the position is held, so the service never took it and `saved`
        // stays unchanged.
        if (saveFails)
            co_return answer;
        // A scripted refusal gets its kind from SendAnswer::kindOf(false, status). The outbox's
        // own mapping of status codes therefore decides whether the entry is dropped or the flush
        // stops.
        if (const auto it = refuse.find(keyOf(e)); it != refuse.end()) {
            answer.status = it->second;
            answer.kind = SendAnswer::kindOf(false, it->second);
            co_return answer;
        }
        // Accepting stores the position with a fresh service time, which moves the clock on by
        // one.
        held[keyOf(e)] = Held{e.page, e.progress, now()};
        saved << keyOf(e) + QLatin1Char('@') + QString::number(e.page);
        // The service now holds the new page and time, but the answer has no kind, status or time,
        // as when the reply is lost.
        if (replyLost)
            co_return answer;
        answer.kind = SendAnswer::Kind::Accepted;
        answer.status = 200;
        // The accepted answer carries the time the service just stamped, for example 12:10 on the
        // first save of a test.
        answer.serviceTime = held[keyOf(e)].updatedAt;
        co_return answer;
    }
};

} // namespace

// Each private slot is one scenario; a slot ending in _data supplies the rows for the slot of the
// same name.
class TstProgressOutbox : public QObject {
    Q_OBJECT

private slots:
    void recordMergesAndOrders();
    void decideTable_data();
    void decideTable();
    void flushTable_data();
    void flushTable();
    void failureKeepsEverything_data();
    void failureKeepsEverything();
    void positionReadDuringSendIsKeptAndSentNext();
    void persistsAcrossRestartsInAFile();
    void lostReplyOfItsOwnSendDoesNotMakeTheNextPlaceOlder();
    void damagedValueIsSetAside_data();
    void damagedValueIsSetAside();
    void damagedFileIsSetAside();
    void apiRemoteNeverTakesTheLocalHistoryForTheService();
    void refusalsWhileFlushing_data();
    void refusalsWhileFlushing();
    void serviceTimesNotedAreKept();
    void abandonedSendLosesNothing_data();
    void abandonedSendLosesNothing();
};

void TstProgressOutbox::recordMergesAndOrders()
{
    auto store = std::make_shared<MemoryPreferenceStore>();
    ProgressOutbox outbox(store);
    // This first "a#1" carries a seen time of 10:00. The merge on the upper-cased account must
    // keep that time.
    await(outbox.record(entry(kAlice, "a", 1, 3, -1, QStringLiteral("2030-01-01T10:00:00Z"))));
    await(outbox.record(entry(kAlice, "b", 2, 1)));
    await(outbox.record(entry(kBob, "a", 1, 9)));  // another account: its own entry
    await(outbox.record(entry(kAlice, "a", 2, 4))); // another chapter: its own entry
    await(outbox.record(entry(kAlice.toUpper(), "a", 1, 7))); // same key: latest only, moved to the back
    await(outbox.record(entry(QString(), "x", 1, 1)));        // no account: ignored
    await(outbox.record(entry(kAlice, "x", 0, 1)));           // no chapter: ignored

    const QList<OutboxEntry> all = outbox.entries();
    // Trace: a#1, b#2, Bob's a#1 and a#2 are recorded; then the upper-cased a#1 removes Alice's
    // first entry and appends page 7. The two ignored entries add nothing, which leaves b#2, a#1
    // (Bob), a#2, a#1.
    QCOMPARE(keysOf(all), QStringList({"b#2", "a#1", "a#2", "a#1"}));
    QCOMPARE(all[1].account, kBob);
    QCOMPARE(all[3].page, qint64(7));
    // The merged entry keeps the service time its chapter was read against.
    QCOMPARE(all[3].serviceTimeSeen, std::optional<QString>(QStringLiteral("2030-01-01T10:00:00Z")));
    // Only Alice's three entries count; Bob's entry and the two ignored records do not.
    QCOMPARE(outbox.countFor(kAlice), 3);

    // What is stored is what a new outbox reads back.
    ProgressOutbox again(store);
    // A second outbox built on the same store loads an equal list, so each record writes its
    // result through to the store.
    QCOMPARE(again.entries(), all);
}

// Each row pits one entry (page, progress, seen time) against what the service holds, and says
// whether decide must return Send.
void TstProgressOutbox::decideTable_data()
{
    QTest::addColumn<qint64>("page");
    QTest::addColumn<qint64>("progress");
    QTest::addColumn<QString>("seen");        // "" = unknown
    QTest::addColumn<bool>("serviceHolds");
    QTest::addColumn<qint64>("servicePage");
    QTest::addColumn<qint64>("serviceProgress");
    QTest::addColumn<QString>("serviceTime"); // "" = none given
    QTest::addColumn<bool>("send");

    const QString t10 = QStringLiteral("2030-01-01T10:00:00.000Z");
    const QString t11 = QStringLiteral("2030-01-01T11:00:00.000Z");
    QTest::newRow("service holds nothing") << qint64(2) << qint64(10) << "" << false << qint64(0) << qint64(0) << "" << true;
    QTest::newRow("same place: already there")
        << qint64(5) << qint64(25) << t10 << true << qint64(5) << qint64(25) << t10 << false;
    // The entry has no seen time, and the service is at the same page and percentage with a later
    // time. Equal positions still count as already there.
    QTest::newRow("same place, a later service time (re-send after a crash)")
        << qint64(5) << qint64(25) << "" << true << qint64(5) << qint64(25) << t11 << false;
    // The seen time equals the service time (10:00), so nothing was written since the read. Page 2
    // is sent although the service holds page 9.
    QTest::newRow("service unchanged since read: ours is newer, even behind")
        << qint64(2) << qint64(10) << t10 << true << qint64(9) << qint64(45) << t10 << true;
    QTest::newRow("service written since read: service newer, even behind")
        << qint64(9) << qint64(45) << t10 << true << qint64(2) << qint64(10) << t11 << false;
    // Times compared as instants: 12:30+02:00 is 10:30 UTC, after 10:00 UTC.
    QTest::newRow("service time with an offset")
        << qint64(9) << qint64(45) << t10 << true << qint64(2) << qint64(10) << "2030-01-01T12:30:00+02:00" << false;
    // With no seen time, the page decides: 8 is further than 3, so the entry goes.
    QTest::newRow("no time known: further page wins (ours)")
        << qint64(8) << qint64(40) << "" << true << qint64(3) << qint64(15) << t11 << true;
    QTest::newRow("no time known: further page wins (service)")
        << qint64(3) << qint64(15) << "" << true << qint64(8) << qint64(40) << t11 << false;
    // A seen time is known but the service gives none, so the page decides: 3 is behind 8, not
    // sent.
    QTest::newRow("service gives no time: the page decides")
        << qint64(3) << qint64(15) << t10 << true << qint64(8) << qint64(40) << "" << false;
    // A service time that does not parse as a time falls back to the page rule: 8 beats 3.
    QTest::newRow("unreadable service time: the page decides")
        << qint64(8) << qint64(40) << t10 << true << qint64(3) << qint64(15) << "hier" << true;
    // With equal pages and no times, the percentage breaks the tie: 30 beats 20.
    QTest::newRow("same page, no time: the percentage decides")
        << qint64(4) << qint64(30) << "" << true << qint64(4) << qint64(20) << "" << true;
    QTest::newRow("same page, no time, service further")
        << qint64(4) << qint64(20) << "" << true << qint64(4) << qint64(30) << "" << false;
}

// Empty strings in the row become nullopt times. Only whether the decision equals Send is checked,
// not which other decision is returned.
void TstProgressOutbox::decideTable()
{
    QFETCH(qint64, page);
    QFETCH(qint64, progress);
    QFETCH(QString, seen);
    QFETCH(bool, serviceHolds);
    QFETCH(qint64, servicePage);
    QFETCH(qint64, serviceProgress);
    QFETCH(QString, serviceTime);
    QFETCH(bool, send);
    const OutboxEntry e =
        entry(kAlice, "w", 1, page, progress, seen.isEmpty() ? std::nullopt : std::optional<QString>(seen));
    // Left empty when the row says the service holds nothing for the chapter.
    std::optional<ServicePosition> service;
    if (serviceHolds)
        service = ServicePosition{servicePage, serviceProgress,
                                  serviceTime.isEmpty() ? std::nullopt : std::optional<QString>(serviceTime)};
    QCOMPARE(ProgressOutbox::decide(e, service) == ProgressOutbox::Decision::Send, send);
}

void TstProgressOutbox::flushTable_data()
{
    // Outbox entries "slug#chapter@page[~seen]" (seen: minutes past 12:00 on the service's
    // clock), the service's positions "slug#chapter@page~minute", then what the flush
    // sends and what is left.
    QTest::addColumn<QStringList>("waiting");
    QTest::addColumn<QStringList>("service");
    QTest::addColumn<QStringList>("sent");
    QTest::addColumn<int>("dropped");

    // With no service positions, each entry is saved in the order it was recorded.
    QTest::newRow("oldest first, one at a time")
        << QStringList{"a#1@3", "b#1@4", "a#2@5"} << QStringList{} << QStringList{"a#1@3", "b#1@4", "a#2@5"} << 0;
    // "a#1" was read at 12:05, but the service wrote at 12:07, so it is dropped although page 9 is
    // ahead of 2. "b#1" is unchanged since 12:05 and goes.
    QTest::newRow("newer on the service (its time) is kept")
        << QStringList{"a#1@9~05", "b#1@4~05"} << QStringList{"a#1@2~07", "b#1@1~05"} << QStringList{"b#1@4"} << 1;
    // "a#1" matches the service's page 6, so it counts as dropped rather than sent. "b#1" has no
    // position on the service and goes.
    QTest::newRow("accepted before a crash: not sent again")
        << QStringList{"a#1@6~05", "b#1@2"} << QStringList{"a#1@6~08"} << QStringList{"b#1@2"} << 1;
    // No seen times: "a#1" at page 6 beats the service's 3 and goes, while "b#1" at page 2 loses
    // to 7 and is dropped.
    QTest::newRow("no time known: the page decides")
        << QStringList{"a#1@6", "b#1@2"} << QStringList{"a#1@3~01", "b#1@7~01"} << QStringList{"a#1@6"} << 1;
}

void TstProgressOutbox::flushTable()
{
    QFETCH(QStringList, waiting);
    QFETCH(QStringList, service);
    QFETCH(QStringList, sent);
    QFETCH(int, dropped);

    // Splits "slug#chapter@page~minute" into its parts: "a#1@9~05" gives ("a", 1, 9,
    // "2030-01-01T12:05:00.000Z"). Without '~' the time is nullopt.
    auto parse = [](const QString& row) {
        const QString key = row.section('@', 0, 0);
        const QString rest = row.section('@', 1);
        return std::tuple{key.section('#', 0, 0), key.section('#', 1).toLongLong(), rest.section('~', 0, 0).toLongLong(),
                          rest.contains('~') ? std::optional<QString>(QStringLiteral("2030-01-01T12:%1:00.000Z")
                                                                          .arg(rest.section('~', 1)))
                                             : std::nullopt};
    };
    ProgressOutbox outbox(std::make_shared<MemoryPreferenceStore>());
    for (const QString& w : waiting) {
        const auto [slug, chapter, page, seen] = parse(w);
        await(outbox.record(entry(kAlice, slug, chapter, page, -1, seen)));
    }
    // Bob's entry waits during Alice's flush, to show that the flush takes only the signed-in
    // account's entries.
    await(outbox.record(entry(kBob, "a", 1, 19))); // another account's entry: never sent here
    FakeRemote remote;
    for (const QString& s : service) {
        const auto [slug, chapter, page, seen] = parse(s);
        // Each service row in the table carries a minute, which *seen relies on. Progress is page
        // * 5, matching entry().
        remote.held[slug + '#' + QString::number(chapter)] = FakeRemote::Held{page, page * 5, *seen};
    }

    const ProgressOutbox::FlushResult r = await(outbox.flush(remote, "tok", kAlice));
    QCOMPARE(remote.saved, sent);
    QCOMPARE(r.sent, int(sent.size()));
    QCOMPARE(r.dropped, dropped);
    QVERIFY(!r.stopped);
    // Each of Alice's entries is gone, whether sent or dropped, while Bob's still waits.
    QCOMPARE(outbox.countFor(kAlice), 0);
    QCOMPARE(outbox.countFor(kBob), 1);

    // Bob's entry goes only with Bob signed in.
    const ProgressOutbox::FlushResult bob = await(outbox.flush(remote, "tok-bob", kBob));
    // Bob's entry has no seen time and page 19, further than any page the fake holds for "a#1" in
    // these rows, so the page rule sends it.
    QCOMPARE(bob.sent, 1);
    QCOMPARE(outbox.count(), 0);
}

void TstProgressOutbox::failureKeepsEverything_data()
{
    QTest::addColumn<bool>("fetchFails");
    QTest::addColumn<bool>("saveFails");
    QTest::newRow("service position unavailable: nothing sent") << true << false;
    QTest::newRow("save not accepted") << false << true;
}

void TstProgressOutbox::failureKeepsEverything()
{
    QFETCH(bool, fetchFails);
    QFETCH(bool, saveFails);
    auto store = std::make_shared<MemoryPreferenceStore>();
    ProgressOutbox outbox(store);
    await(outbox.record(entry(kAlice, "a", 1, 3)));
    await(outbox.record(entry(kAlice, "b", 1, 4)));
    const QList<OutboxEntry> before = outbox.entries();
    FakeRemote remote;
    remote.fetchFails = fetchFails;
    remote.saveFails = saveFails;

    const ProgressOutbox::FlushResult r = await(outbox.flush(remote, "tok", kAlice));
    // Either failure stops the flush before anything is accepted.
    QVERIFY(r.stopped);
    QCOMPARE(r.sent, 0);
    QVERIFY(remote.saved.isEmpty());
    // Kept as they were; a save sent without an answer is noted on its entry (the
    // service may have taken it).
    const auto positions = [](QList<OutboxEntry> list) {
        for (OutboxEntry& e : list)
            e.unconfirmed.clear();
        return list;
    };
    QCOMPARE(positions(outbox.entries()), before);
    QCOMPARE(positions(ProgressOutbox(store).entries()), before);
    // When saves fail, only the first entry carries a note, because the flush stops after the
    // first unanswered save. A failed fetch tries no save at all.
    QCOMPARE(outbox.entries().first().unconfirmed.size(), saveFails ? 1 : 0);
    // The unconfirmed note is itself stored: a reload gives the same entries, notes included.
    QCOMPARE(ProgressOutbox(store).entries(), outbox.entries());

    // The service answers again: everything goes, in order.
    remote.fetchFails = remote.saveFails = false;
    QCOMPARE(await(outbox.flush(remote, "tok", kAlice)).sent, 2);
    QCOMPARE(remote.saved, QStringList({"a#1@3", "b#1@4"}));
    QCOMPARE(ProgressOutbox(store).count(), 0);
}

void TstProgressOutbox::positionReadDuringSendIsKeptAndSentNext()
{
    ProgressOutbox outbox(std::make_shared<MemoryPreferenceStore>());
    // The entry was read against 12:00; its accepted save will stamp the service's "a#1" with
    // 12:10.
    await(outbox.record(entry(kAlice, "a", 1, 3, -1, QStringLiteral("2030-01-01T12:00:00.000Z"))));
    FakeRemote remote;
    bool once = true;
    // std::exchange fires the record only on the first save, so the second save of page 8 does not
    // record again. The record is started without being awaited, from inside the pending save.
    remote.duringSave = [&] {
        if (std::exchange(once, false))
            outbox.record(entry(kAlice, "a", 1, 8)); // read on while the older position is sent
    };
    const ProgressOutbox::FlushResult r = await(outbox.flush(remote, "tok", kAlice));
    // The newer position survives the acceptance of the older one and is not taken as
    // older than the service's position that the older one just made.
    QCOMPARE(r.sent, 2);
    // By its merged seen time of 12:00, page 8 would lose to the 12:10 on the service, yet it is
    // saved second.
    QCOMPARE(remote.saved, QStringList({"a#1@3", "a#1@8"}));
    QCOMPARE(remote.held["a#1"].page, qint64(8));
    QCOMPARE(outbox.count(), 0);
}

void TstProgressOutbox::persistsAcrossRestartsInAFile()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("progress-outbox.json");
    {
        // The inner scope destroys this outbox and store before new ones open the same path, as a
        // restart would.
        auto store = std::make_shared<JsonFilePreferenceStore>(path);
        ProgressOutbox outbox(store);
        await(outbox.record(entry(kAlice, "a", 1, 3)));
        await(outbox.record(entry(kAlice, "b", 2, 4)));
    }
    auto store = std::make_shared<JsonFilePreferenceStore>(path);
    ProgressOutbox outbox(store);
    QCOMPARE(keysOf(outbox.entries()), QStringList({"a#1", "b#2"}));
    FakeRemote remote;
    QCOMPARE(await(outbox.flush(remote, "tok", kAlice)).sent, 2);
    // Once everything is flushed, the outbox key is removed from the store rather than left
    // holding an empty list.
    QVERIFY(!store->containsKey(ProgressOutbox::kOutboxKey));
}

void TstProgressOutbox::lostReplyOfItsOwnSendDoesNotMakeTheNextPlaceOlder()
{
    auto store = std::make_shared<MemoryPreferenceStore>();
    const QString seen = QStringLiteral("2030-01-01T12:00:00.000Z");
    FakeRemote remote;
    {
        ProgressOutbox outbox(store);
        await(outbox.record(entry(kAlice, "a", 1, 3, -1, seen)));
        await(outbox.record(entry(kAlice, "b", 1, 2, -1, seen)));
        // The service takes page 3 at its 12:10, the answer is lost: the entry stays.
        remote.replyLost = true;
        // "a#1" is held at 12:10 but unanswered, so the flush stops; "b#1" is never tried.
        const ProgressOutbox::FlushResult lost = await(outbox.flush(remote, "tok", kAlice));
        QVERIFY(lost.stopped);
        QCOMPARE(remote.held["a#1"].page, qint64(3));
        QCOMPARE(outbox.count(), 2);
    }
    // After a restart, the user reads on in "a"; another device moved "b" to page 1 at
    // the service's 12:30.
    ProgressOutbox outbox(store);
    // Merges with the "a#1" entry from before the restart, whose page-3 send went unanswered.
    await(outbox.record(entry(kAlice, "a", 1, 8)));
    // 12:30 is after the 12:00 that "b" was read against, so this write from elsewhere wins
    // although page 1 is behind page 2.
    remote.held["b#1"] = FakeRemote::Held{1, 5, QStringLiteral("2030-01-01T12:30:00.000Z")};
    remote.replyLost = false;
    const ProgressOutbox::FlushResult r = await(outbox.flush(remote, "tok", kAlice));
    // The service's newer time on "a" is this device's own send: page 8 goes. The other
    // device's place on "b" stays.
    QCOMPARE(r.sent, 1);
    QCOMPARE(r.dropped, 1);
    // The service showed 12:10, after "a"'s seen 12:00, which by time alone would drop the entry;
    // page 8 was accepted instead.
    QCOMPARE(remote.held["a#1"].page, qint64(8));
    QCOMPARE(remote.held["b#1"].page, qint64(1));
    QCOMPARE(outbox.count(), 0);
}

// Four stored values the outbox cannot load: text that does not parse, an object instead of a
// list, an entry with no chapter, and a chapter given as a string.
void TstProgressOutbox::damagedValueIsSetAside_data()
{
    QTest::addColumn<QString>("value");
    QTest::newRow("not JSON") << "[{\"account\":";
    QTest::newRow("not a list") << "{\"a\":1}";
    QTest::newRow("entry without chapter") << "[{\"account\":\"alice@example.com\",\"mangaSlug\":\"a\"}]";
    QTest::newRow("chapter not an integer")
        << "[{\"account\":\"alice@example.com\",\"mangaSlug\":\"a\",\"chapter\":\"1\"}]";
}

void TstProgressOutbox::damagedValueIsSetAside()
{
    QFETCH(QString, value);
    auto store = std::make_shared<MemoryPreferenceStore>();
    // Seeds the raw value under the outbox key before any outbox reads it.
    await(store->setString(ProgressOutbox::kOutboxKey, value));
    LogCapture log;
    ProgressOutbox outbox(store);
    QCOMPARE(outbox.count(), 0);
    // The load logs exactly one warning about the damaged value.
    QCOMPARE(log.lines().filter(QStringLiteral("Positions en attente endommagées")).size(), 1);
    // QTRY_ polls with the event loop running, because setting the value aside is done through
    // asynchronous store writes. The copy under kDamagedKey is the raw value, unchanged.
    QTRY_COMPARE(store->getString(ProgressOutbox::kDamagedKey), std::optional<QString>(value));
    QTRY_VERIFY(!store->containsKey(ProgressOutbox::kOutboxKey));
    // It works from there.
    await(outbox.record(entry(kAlice, "a", 1, 1)));
    // Recording after the damage writes a fresh list that a new outbox loads with one entry.
    QCOMPARE(ProgressOutbox(store).count(), 1);
}

void TstProgressOutbox::damagedFileIsSetAside()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("progress-outbox.json");
    {
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        // The store file itself holds JSON cut off in the middle of a list, so the file store
        // cannot parse it.
        f.write("{\"progressOutbox\": [tronqué");
    }
    auto store = std::make_shared<JsonFilePreferenceStore>(path);
    ProgressOutbox outbox(store);
    QCOMPARE(outbox.count(), 0);
    await(outbox.record(entry(kAlice, "a", 1, 1)));
    // A new store on the same path finds the recorded entry, so the file was rewritten as valid
    // JSON.
    QCOMPARE(ProgressOutbox(std::make_shared<JsonFilePreferenceStore>(path)).count(), 1);
    // The new file plus at least one set-aside copy; its name is not checked.
    QVERIFY(QDir(dir.path()).entryList(QDir::Files).size() >= 2); // the damaged file kept aside
}

void TstProgressOutbox::apiRemoteNeverTakesTheLocalHistoryForTheService()
{
    ApiFixture f;
    f.api->setNetworkDelay(std::chrono::milliseconds(0));
    // A local history entry for the chapter, with a device time far in the future.
    f.setPref("readingHistoryCache",
              QString::fromUtf8(jq("[{'mangaSlug':'a','chapter':1,'currentPage':15,'progress':80,"
                                   "'updatedAt':'2099-01-01T00:00:00.000'}]")));
    ApiProgressRemote remote(*f.api);
    ProgressOutbox outbox(std::make_shared<MemoryPreferenceStore>());
    await(outbox.record(entry(kAlice, "a", 1, 4)));

    bool reachable = false;
    // The service's positions read throws a connection error until `reachable` is set. After that
    // it answers with "a#1" at page 2, stamped 10:00.
    f.http->on(HttpMethod::Get, kApi + "/users/mangas/reading-progress", [&reachable](const HttpRequest&) {
        if (!reachable)
            throw HttpError::connection("Network is unreachable");
        return FakeHttpClient::response(
            200, jq("{'success':true,'progress':[{'mangaSlug':'a','chapter':1,'currentPage':2,'progress':10,"
                    "'updatedAt':'2030-01-01T10:00:00.000Z'}]}"));
    });
    // Unreachable: the local history does not stand in, nothing is sent or dropped.
    ProgressOutbox::FlushResult r = await(outbox.flush(remote, "tok", kAlice));
    QVERIFY(r.stopped);
    QCOMPARE(outbox.count(), 1);
    // No save is posted while the positions cannot be read.
    QVERIFY(f.requestsTo("/users/reading-progress").isEmpty());

    // Back, holding an older place for the chapter: the entry is sent and removed.
    reachable = true;
    // The save is answered with 201 and an empty object; the entry's removal shows that this
    // counts as accepted.
    f.onPost("/users/reading-progress", 201, "{}");
    r = await(outbox.flush(remote, "tok", kAlice));
    QCOMPARE(r.sent, 1);
    QCOMPARE(outbox.count(), 0);
    const QList<HttpRequest> posts = f.requestsTo("/users/reading-progress");
    QCOMPARE(posts.size(), 1);
    // The token given to flush is sent as a bearer token.
    QCOMPARE(header(posts.first(), "Authorization"), QByteArray("Bearer tok"));
    const Json body = parseJson(posts.first().body);
    // The body carries the entry's own page 4, not the history's page 15 or the service's page 2.
    QCOMPARE(body["currentPage"].get<qint64>(), qint64(4));
    QCOMPARE(body["mangaSlug"].get<std::string>(), std::string("a"));
}

void TstProgressOutbox::refusalsWhileFlushing_data()
{
    // Three entries wait ("a", "b", "c"); the service answers the save of "b" with `status`.
    QTest::addColumn<int>("status");
    QTest::addColumn<QStringList>("sent");
    QTest::addColumn<QStringList>("left");
    QTest::addColumn<bool>("tokenRefused");
    // A refusal of "b" with 400, 404 or 409 drops it and logs once; "c" is still sent, and nothing
    // is left.
    QTest::newRow("400 drops it, the rest goes")
        << 400 << QStringList{"a#1@3", "c#1@5"} << QStringList{} << false;
    QTest::newRow("404 drops it, the rest goes")
        << 404 << QStringList{"a#1@3", "c#1@5"} << QStringList{} << false;
    QTest::newRow("409 drops it, the rest goes")
        << 409 << QStringList{"a#1@3", "c#1@5"} << QStringList{} << false;
    // For 408, 429 and 503 the flush stops after "a"; "b" and "c" stay in order.
    QTest::newRow("408 stops, kept") << 408 << QStringList{"a#1@3"} << QStringList{"b#1", "c#1"} << false;
    QTest::newRow("429 stops, kept") << 429 << QStringList{"a#1@3"} << QStringList{"b#1", "c#1"} << false;
    QTest::newRow("503 stops, kept") << 503 << QStringList{"a#1@3"} << QStringList{"b#1", "c#1"} << false;
    // 401 and 403 stop the same way and also report the token as refused.
    QTest::newRow("401 stops on the token, kept") << 401 << QStringList{"a#1@3"} << QStringList{"b#1", "c#1"} << true;
    QTest::newRow("403 stops on the token, kept") << 403 << QStringList{"a#1@3"} << QStringList{"b#1", "c#1"} << true;
}

void TstProgressOutbox::refusalsWhileFlushing()
{
    QFETCH(int, status);
    QFETCH(QStringList, sent);
    QFETCH(QStringList, left);
    QFETCH(bool, tokenRefused);
    auto store = std::make_shared<MemoryPreferenceStore>();
    ProgressOutbox outbox(store);
    await(outbox.record(entry(kAlice, "a", 1, 3)));
    await(outbox.record(entry(kAlice, "b", 1, 4)));
    await(outbox.record(entry(kAlice, "c", 1, 5)));
    FakeRemote remote;
    // Only the save of "b" is refused; "a" and "c" are accepted.
    remote.refuse["b#1"] = status;
    LogCapture log;
    const ProgressOutbox::FlushResult r = await(outbox.flush(remote, "tok", kAlice));
    QCOMPARE(remote.saved, sent);
    QCOMPARE(keysOf(outbox.entries()), left);
    QCOMPARE(keysOf(ProgressOutbox(store).entries()), left);
    // The flush reports stopped exactly in the rows where entries are left.
    QCOMPARE(r.stopped, !left.isEmpty());
    QCOMPARE(r.tokenRefused, tokenRefused);
    // `refused` counts the one dropped entry and is 0 when the flush stopped on the status
    // instead.
    QCOMPARE(r.refused, left.isEmpty() ? 1 : 0);
    QCOMPARE(log.lines().filter(QStringLiteral("Position en attente refusée par le serveur (%1)").arg(status)).size(),
             left.isEmpty() ? 1 : 0);

    // A refusal of the token met on reading the service's positions stops before any save.
    if (tokenRefused) {
        remote.refuse.clear();
        // The refusals are cleared, and reading the positions now answers 401 or 403.
        remote.fetchStatus = status;
        const ProgressOutbox::FlushResult again = await(outbox.flush(remote, "tok", kAlice));
        QVERIFY(again.tokenRefused);
        // The first flush tried "a" and the refused "b". Equal counts now mean the second flush
        // tried no save.
        QCOMPARE(remote.tried.size(), sent.size() + 1);
        QCOMPARE(keysOf(outbox.entries()), left);
    }
}

void TstProgressOutbox::serviceTimesNotedAreKept()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("progress-outbox.json");
    // Builds one item of a positions answer; a null time leaves out updatedAt.
    auto item = [](const char* slug, qint64 chapter, const char* time) {
        Json j = Json::object();
        j["mangaSlug"] = slug;
        j["chapter"] = chapter;
        j["currentPage"] = 1;
        if (time)
            j["updatedAt"] = time;
        return j;
    };
    {
        auto store = std::make_shared<JsonFilePreferenceStore>(path);
        ProgressOutbox outbox(store);
        // "b" has no time and "c"'s time does not parse, so neither gets a noted time (see the
        // checks below).
        outbox.noteServiceTimes(kAlice, {item("a", 1, "2030-01-01T12:05:00.000Z"), item("b", 2, nullptr),
                                         item("c", 1, "demain")});
        // Answers may cross: an earlier time does not replace a later one.
        outbox.noteServiceTimes(kAlice.toUpper(), {item("a", 1, "2030-01-01T12:01:00.000Z")});
        // Bob's 12:09 is noted under his account only and leaves Alice's 12:05 alone.
        outbox.noteServiceTimes(kBob, {item("a", 1, "2030-01-01T12:09:00.000Z")});
        QCOMPARE(outbox.serviceTimeFor(kAlice, "a", 1), std::optional<QString>("2030-01-01T12:05:00.000Z"));
        QVERIFY(!outbox.serviceTimeFor(kAlice, "b", 2));
        QVERIFY(!outbox.serviceTimeFor(kAlice, "c", 1));
        // Flushes the file store so the reload after this scope reads the noted times.
        store->flush();
    }
    // After a restart, a position read without asking the service (offline) carries it.
    auto store = std::make_shared<JsonFilePreferenceStore>(path);
    ProgressOutbox outbox(store);
    QCOMPARE(outbox.serviceTimeFor(kBob, "a", 1), std::optional<QString>("2030-01-01T12:09:00.000Z"));
    await(outbox.record(entry(kAlice, "a", 1, 2)));
    QCOMPARE(outbox.entries().first().serviceTimeSeen, std::optional<QString>("2030-01-01T12:05:00.000Z"));
    // The service still holds that time and a further page: the place read after it goes.
    FakeRemote remote;
    // The service still shows 12:05, the time the entry carries, so nothing was written since.
    // Page 2 goes although the service holds page 9.
    remote.held["a#1"] = FakeRemote::Held{9, 45, "2030-01-01T12:05:00.000Z"};
    QCOMPARE(await(outbox.flush(remote, "tok", kAlice)).sent, 1);
    QCOMPARE(remote.held["a#1"].page, qint64(2));

    // A damaged record of the times costs only the times.
    await(store->setString(ProgressOutbox::kServiceTimesKey, "[{\"account\":1}]"));
    await(outbox.record(entry(kAlice, "b", 1, 2)));
    LogCapture log;
    ProgressOutbox damaged(store);
    // The waiting "b#1" entry still loads; only the times are lost, with one warning.
    QCOMPARE(damaged.count(), 1);
    QVERIFY(!damaged.serviceTimeFor(kAlice, "a", 1));
    QCOMPARE(log.lines().filter(QStringLiteral("Heures du serveur des positions illisibles")).size(), 1);
}

void TstProgressOutbox::abandonedSendLosesNothing_data()
{
    QTest::addColumn<bool>("serviceTookIt");
    QTest::addColumn<QStringList>("sentAfterRestart");
    QTest::newRow("stopped before the service took it: sent after the restart")
        << false << QStringList{"a#1@3", "b#1@4"};
    QTest::newRow("stopped once the service took it: not sent again") << true << QStringList{"b#1@4"};
}

// Each row cuts the first save short, either before the service stores it or after it does.
void TstProgressOutbox::abandonedSendLosesNothing()
{
    // The program stops (kill -9) while the first entry is being sent: nothing after that
    // moment reaches the file, and the next start works from what the file holds.
    QFETCH(bool, serviceTookIt);
    QFETCH(QStringList, sentAfterRestart);
    QTemporaryDir dir;
    const QString path = dir.filePath("progress-outbox.json");
    auto store = std::make_shared<JsonFilePreferenceStore>(path);
    // Held through a unique_ptr so the save hook can destroy the outbox in the middle of its own
    // flush.
    auto running = std::make_unique<ProgressOutbox>(store);
    await(running->record(entry(kAlice, "a", 1, 3)));
    await(running->record(entry(kAlice, "b", 1, 4)));
    // Writes the two entries to disk, then keeps the file's bytes as they stood before the send.
    store->flush();
    const QByteArray onDisk = [&] {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }();

    FakeRemote service;
    // Without serviceTookIt the save fails before the service holds page 3; with it, the save is
    // accepted.
    service.saveFails = !serviceTookIt;
    service.duringSave = [&] { running.reset(); };
    const ProgressOutbox::FlushResult cut = await(running->flush(service, "tok", kAlice));
    QCOMPARE(cut.sent, 0);
    QCOMPARE(service.saved.size(), serviceTookIt ? 1 : 0);
    // Lets any queued store writes run before the file is compared, so equal bytes show nothing
    // written after the cut.
    QCoreApplication::processEvents();
    QCOMPARE([&] {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }(),
             onDisk);

    // The next start.
    service.saveFails = false;
    service.duringSave = nullptr;
    service.saved.clear();
    service.tried.clear();
    // A new store on the same path stands for the next start and finds both entries.
    ProgressOutbox restarted(std::make_shared<JsonFilePreferenceStore>(path));
    QCOMPARE(keysOf(restarted.entries()), QStringList({"a#1", "b#1"}));
    const ProgressOutbox::FlushResult r = await(restarted.flush(service, "tok", kAlice));
    QCOMPARE(service.saved, sentAfterRestart);
    // When the service took page 3, "a#1" matches its place and is dropped without a save;
    // otherwise it is sent once.
    QCOMPARE(service.tried, sentAfterRestart); // nothing sent twice
    QCOMPARE(r.dropped, serviceTookIt ? 1 : 0);
    QCOMPARE(restarted.count(), 0);
    // Both rows end with page 3 held for "a#1".
    QCOMPARE(service.held["a#1"].page, qint64(3));
}

// Runs the slots under a QCoreApplication, without a GUI.
QTEST_GUILESS_MAIN(TstProgressOutbox)
#include "tst_progress_outbox.moc"
