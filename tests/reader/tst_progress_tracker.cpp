// Reading-progress tracking without a window or a network: a hand-driven clock, an
// in-memory preference store, a scripted service and a small reader stand-in. Covers
// the percentage rules, the saves (timer, scroll, entry, history), the sync rule, the
// forced sync and the restore with its sources in order.
#include "async_test.h"
#include "held_calls.h"
#include "platform/json.h"
#include "platform/log.h"
#include "platform/preferences.h"
#include "platform/timer_clock.h"
#include "reader/progress_tracker.h"
#include "reader/scroll_controller.h"
#include "services/reading_history.h"

#include <QCoroTimer>
#include <QtTest>
#include <algorithm>

using namespace kestrova;
using namespace std::chrono_literals;

namespace {

// The service side, answering at once.
class FakeServices : public ProgressServices {
public:
    bool signedIn = true;
    QString tokenValue = QStringLiteral("jeton-de-test");
    QList<Json> serverItems;
    bool accept = true;
    int progressRequests = 0;

    struct Save {
        QString token;
        QString slug;
        qint64 chapter, page, totalPages, progress, totalChapters, chapterProgress;
    };
    QList<Save> saves;
    QStringList presence;
    std::chrono::milliseconds saveDelay{0}; // how long the service takes to answer a save
    int inFlight = 0;
    int maxInFlight = 0;
    test::HeldCalls heldSaves;    // saves the test holds open
    test::HeldCalls heldRestores; // position requests the test holds open
    QList<qint64> landed;         // pages of the saves, in the order the service stored them

    bool isAuthenticated() const override { return signedIn; }
    QString token() const override { return tokenValue; }
    QCoro::Task<QList<Json>> getReadingProgress(QString) override
    {
        ++progressRequests;
        co_await heldRestores.pass();
        co_return QList<Json>(serverItems);
    }
    QCoro::Task<bool> saveReadingProgress(QString token, QString slug, qint64 chapter, qint64 page, qint64 totalPages,
                                          qint64 progress, qint64 totalChapters, qint64 chapterProgress) override
    {
        saves.append({token, slug, chapter, page, totalPages, progress, totalChapters, chapterProgress});
        ++inFlight;
        maxInFlight = std::max(maxInFlight, inFlight);
        if (saveDelay.count() > 0)
            co_await QCoro::sleepFor(saveDelay);
        co_await heldSaves.pass();
        --inFlight;
        if (accept)
            landed.append(page);
        co_return accept;
    }
    QCoro::Task<void> updatePresence(qint64 chapter, qint64 page, QString title, qint64 totalPages,
                                     QString) override
    {
        presence.append(QStringLiteral("%1 %2/%3 %4").arg(chapter).arg(page).arg(totalPages).arg(title));
        co_return;
    }
};

// The reader as tracking sees it.
struct FakeHost : ProgressHost {
    ReadingPosition position;
    bool scrollApplied = false;
    bool open = true;

    ReadingPosition readingPosition() const override { return position; }
    void setCurrentPageFromProgress(int page) override { position.page = page; }
    bool initialScrollApplied() const override { return scrollApplied; }
    void setInitialScrollApplied(bool applied) override { scrollApplied = applied; }
    bool isScreenOpen() const override { return open; }
};

Manga work(const QString& slug, qint64 chapters)
{
    Manga m;
    m.slug = slug;
    m.title = QStringLiteral("Le Ruban sans Fin");
    m.coverUrl = QStringLiteral("https://covers.test/ruban.jpg");
    m.chapterCount = chapters;
    return m;
}

Json historyEntry(const QString& slug, int chapter, int page = 0)
{
    Json e = Json::object();
    e["manga"] = Json{{"slug", ss(slug)}, {"title", ""}, {"cover", ""}};
    e["currentChapter"] = chapter;
    e["currentPage"] = page;
    e["totalPages"] = 10;
    e["readingProgress"] = 0;
    return e;
}

struct Fixture {
    std::shared_ptr<MemoryPreferenceStore> prefs = std::make_shared<MemoryPreferenceStore>();
    std::shared_ptr<FakeServices> services = std::make_shared<FakeServices>();
    ManualTimerClock clock;
    ScrollController scroll;
    FakeHost host;
    std::unique_ptr<ProgressTracker> tracker;

    explicit Fixture(const QString& direction = QStringLiteral("vertical"), int pages = 20)
    {
        host.position.slug = QStringLiteral("ruban-sans-fin");
        host.position.chapter = 3;
        host.position.totalPages = pages;
        host.position.pageCount = pages;
        host.position.direction = direction;
        host.position.manga = work(host.position.slug, 12);
        tracker = std::make_unique<ProgressTracker>(host, services, prefs, clock, &scroll);
        QObject::connect(&scroll, &ScrollController::scrolled, tracker.get(),
                         &ProgressTracker::handleScrollWithThrottle);
    }

    // The vertical list on screen with a largest offset of 10,000.
    void attachList()
    {
        scroll.attach();
        scroll.setContentHeight(11000);
        scroll.report(0, 1000);
    }
    void scrollToFraction(double fraction) { scroll.report(fraction * 10000, 1000); }

    Json current() const { return parseJson(prefs->getString(ProgressTracker::kCurrentKey).value_or("null")); }
    Json history() const { return ReadingHistory::read(*prefs).value_or(Json::array()); }
    void setHistory(const Json& list) { test::await(prefs->setString(ReadingHistory::kKey, dumpJson(list))); }
};

} // namespace

class TstProgressTracker : public QObject {
    Q_OBJECT

private slots:
    // The percentage of a save: the scroll fraction in the vertical mode, the page of
    // the page count in the paged modes (never 100 on the last page, 0 without pages).
    void percentageRules_data()
    {
        QTest::addColumn<QString>("direction");
        QTest::addColumn<int>("pages");
        QTest::addColumn<int>("page");
        QTest::addColumn<double>("fraction"); // of the largest offset; < 0: list not attached
        QTest::addColumn<int>("expected");
        QTest::newRow("vertical 52.4 %") << "vertical" << 20 << 0 << 0.524 << 52;
        QTest::newRow("vertical half rounds up") << "vertical" << 20 << 0 << 0.525 << 53;
        QTest::newRow("vertical, list not attached") << "vertical" << 20 << 0 << -1.0 << 0;
        QTest::newRow("vertical, springing past the end") << "vertical" << 20 << 0 << 1.08 << 100;
        QTest::newRow("paged page 9 of 10") << "ltr" << 10 << 9 << -1.0 << 90;
        QTest::newRow("paged rtl first page") << "rtl" << 10 << 0 << -1.0 << 0;
        QTest::newRow("paged 2 of 3 rounds") << "ltr" << 3 << 2 << -1.0 << 67;
        QTest::newRow("paged without pages") << "ltr" << 0 << 0 << -1.0 << 0;
    }
    void percentageRules()
    {
        QFETCH(QString, direction);
        QFETCH(int, pages);
        QFETCH(int, page);
        QFETCH(double, fraction);
        QFETCH(int, expected);
        Fixture f(direction, pages);
        f.host.position.page = page;
        if (fraction >= 0) {
            f.attachList();
            f.scrollToFraction(fraction);
        }
        test::await(f.tracker->saveReadingProgress());
        QCOMPARE(f.current()["readingProgress"], Json(expected));
        QCOMPARE(f.tracker->lastProgressData()->value("readingProgress", Json()), Json(expected));
    }

    // The entry's keys and values, in order, in "currentReadingProgress" and at the
    // front of the history; the log line; the sync with the service.
    void saveWritesTheEntryAndSyncs()
    {
        Fixture f(QStringLiteral("ltr"), 10);
        f.host.position.page = 4;
        LogCapture log;
        test::await(f.tracker->saveReadingProgress());

        const Json entry = f.current();
        QStringList keys;
        for (auto it = entry.begin(); it != entry.end(); ++it)
            keys << qs(it.key());
        QCOMPARE(keys, (QStringList{"manga", "currentChapter", "currentPage", "totalPages", "readingProgress",
                                    "lastReadAt"}));
        QCOMPARE(entry["manga"], (Json{{"slug", "ruban-sans-fin"}, {"title", "Le Ruban sans Fin"},
                                       {"cover", "https://covers.test/ruban.jpg"}}));
        QCOMPARE(entry["currentChapter"], Json(3));
        QCOMPARE(entry["currentPage"], Json(4));
        QCOMPARE(entry["totalPages"], Json(10));
        QCOMPARE(entry["readingProgress"], Json(40));
        QCOMPARE(entry["lastReadAt"], Json(ss(f.clock.now().toIso8601String())));
        QVERIFY(!qs(entry["lastReadAt"].get<std::string>()).endsWith('Z'));
        QCOMPARE(f.history(), Json::array({entry}));
        QVERIFY(log.lines().contains(QStringLiteral("📖 Progression sauvegardée localement: 40% - Ch.3 P.5/10")));

        QCOMPARE(f.services->saves.size(), 1);
        const FakeServices::Save s = f.services->saves.first();
        QCOMPARE(s.token, QStringLiteral("jeton-de-test"));
        QCOMPARE(s.slug, QStringLiteral("ruban-sans-fin"));
        QCOMPARE(s.chapter, 3);
        QCOMPARE(s.page, 4);
        QCOMPARE(s.totalPages, 10);
        QCOMPARE(s.progress, 40);
        QCOMPARE(s.totalChapters, 12);
        QCOMPARE(s.chapterProgress, 25);
        QVERIFY(log.lines().contains(QStringLiteral("📊 Progression des chapitres: 3/12 (25%)")));
        QVERIFY(log.lines().contains(QStringLiteral("📖 Progression synchronisée avec le serveur")));
        Json synced = entry;
        synced["totalChapters"] = 12;
        synced["chapterProgress"] = 25;
        QCOMPARE(*f.tracker->lastSyncedProgress(), synced);
    }

    // Sync is skipped when the page is the same and the percentage moved by less than 5.
    void syncSkipRule_data()
    {
        QTest::addColumn<int>("page");
        QTest::addColumn<int>("percent");
        QTest::addColumn<bool>("sent");
        QTest::newRow("44 % on the same page") << 7 << 44 << false;
        QTest::newRow("45 % on the same page") << 7 << 45 << true;
        QTest::newRow("36 % on the same page") << 7 << 36 << false;
        QTest::newRow("35 % on the same page") << 7 << 35 << true;
        QTest::newRow("41 % on another page") << 8 << 41 << true;
    }
    void syncSkipRule()
    {
        QFETCH(int, page);
        QFETCH(int, percent);
        QFETCH(bool, sent);
        Fixture f(QStringLiteral("ltr"), 20);
        f.host.position.page = 7;
        test::await(f.tracker->saveReadingProgress(40));
        QCOMPARE(f.services->saves.size(), 1);

        f.host.position.page = page;
        LogCapture log;
        test::await(f.tracker->saveReadingProgress(percent));
        QCOMPARE(f.services->saves.size(), sent ? 2 : 1);
        QCOMPARE(log.contains(QStringLiteral("📖 Synchronisation avec le serveur ignorée (changements minimes)")), !sent);
    }

    // Chapter progress from the record's chapter count, with the chapter open when the
    // sync runs.
    void chapterProgress_data()
    {
        QTest::addColumn<int>("chapter");
        QTest::addColumn<int>("count"); // -1: no record
        QTest::addColumn<int>("totalChapters");
        QTest::addColumn<int>("progress");
        QTest::newRow("3 of 12") << 3 << 12 << 12 << 25;
        QTest::newRow("1 of 3") << 1 << 3 << 3 << 33;
        QTest::newRow("2 of 3") << 2 << 3 << 3 << 67;
        QTest::newRow("1 of 200 (half up)") << 1 << 200 << 200 << 1;
        QTest::newRow("count 0") << 4 << 0 << 0 << 0;
        QTest::newRow("no record") << 4 << -1 << 0 << 0;
    }
    void chapterProgress()
    {
        QFETCH(int, chapter);
        QFETCH(int, count);
        QFETCH(int, totalChapters);
        QFETCH(int, progress);
        Fixture f(QStringLiteral("ltr"), 10);
        f.host.position.chapter = chapter;
        f.host.position.manga = count < 0 ? std::nullopt : std::optional<Manga>(work(f.host.position.slug, count));
        LogCapture log;
        test::await(f.tracker->saveReadingProgress());
        QCOMPARE(f.services->saves.size(), 1);
        QCOMPARE(f.services->saves.first().totalChapters, totalChapters);
        QCOMPARE(f.services->saves.first().chapterProgress, progress);
        QCOMPARE(log.contains(QStringLiteral("📊 Progression des chapitres")), count > 0);
        // Without a count the accepted entry gets no totals.
        QCOMPARE(f.tracker->lastSyncedProgress()->contains("totalChapters"), count > 0);
        if (count < 0)
            QCOMPARE(f.current()["manga"], (Json{{"slug", "ruban-sans-fin"}, {"title", ""}, {"cover", ""}}));
    }

    // A refused sync keeps the last synced entry, so the next save is sent again.
    void refusedSyncTriesAgain()
    {
        Fixture f(QStringLiteral("ltr"), 20);
        f.services->accept = false;
        LogCapture log;
        test::await(f.tracker->saveReadingProgress(40));
        QVERIFY(!f.tracker->lastSyncedProgress());
        QVERIFY(log.lines().contains(QStringLiteral("⚠️ Échec de la synchronisation avec le serveur")));
        test::await(f.tracker->saveReadingProgress(41));
        QCOMPARE(f.services->saves.size(), 2);
    }

    // Page turns faster than the service answers: one save at a time, and the page the
    // reader ends on is the last one the service receives (an older one never lands after it).
    void savesReachTheServiceInOrder()
    {
        Fixture f(QStringLiteral("ltr"), 10);
        f.services->saveDelay = std::chrono::milliseconds(50);
        for (int page = 1; page <= 4; ++page) {
            f.host.position.page = page;
            test::await(f.tracker->saveReadingProgress());
        }
        QTRY_COMPARE(f.services->saves.size(), 2); // the first one, then only the latest
        QTRY_COMPARE(f.services->inFlight, 0);
        QCOMPARE(f.services->maxInFlight, 1);
        QCOMPARE(f.services->saves.first().page, 1);
        QCOMPARE(f.services->saves.last().page, 4);
        QCOMPARE(optInt(*f.tracker->lastSyncedProgress(), "currentPage"), std::optional<qint64>(4));
    }

    // Leaving while an ordinary save is still with the service: the forced sync waits
    // for it instead of running beside it (which let the older page land last), and a
    // sync still waiting when the tracker goes away is sent, not dropped.
    void forcedSyncJoinsTheQueue_data()
    {
        QTest::addColumn<bool>("trackerDestroyed");
        QTest::newRow("screen still there") << false;
        QTest::newRow("tracker gone before the first answer") << true;
    }
    void forcedSyncJoinsTheQueue()
    {
        QFETCH(bool, trackerDestroyed);
        Fixture f(QStringLiteral("ltr"), 10);
        f.services->heldSaves.hold();
        f.host.position.page = 2;
        test::await(f.tracker->saveReadingProgress()); // page 2 with the service, held
        QCOMPARE(f.services->heldSaves.waiting(), 1);

        f.host.position.page = 6;
        f.host.open = false;
        test::await(f.tracker->saveReadingProgress()); // the final save: no sync of its own
        f.tracker->forceSyncWithServer(*f.tracker->lastProgressData());
        QCOMPARE(f.services->maxInFlight, 1);
        if (trackerDestroyed)
            f.tracker.reset();

        // Answers in any order cannot put page 2 last: page 6 is sent after it.
        f.services->heldSaves.stopHolding();
        f.services->heldSaves.releaseAll();
        QTRY_COMPARE(f.services->landed, (QList<qint64>{2, 6}));
        QCOMPARE(f.services->maxInFlight, 1);
        QCOMPARE(f.services->saves.last().totalChapters, 0); // the forced form
        if (!trackerDestroyed)
            QCOMPARE(optInt(*f.tracker->lastSyncedProgress(), "currentPage"), std::optional<qint64>(6));
    }

    // The history list: a new work goes to the front and the list keeps 20; a work
    // already there is replaced where it stands; a list made 100 long by a server
    // position is cut to 20 by the next save.
    void historyListRules_data()
    {
        QTest::addColumn<int>("others");
        QTest::addColumn<int>("existingAt"); // -1: the work is not in the list
        QTest::addColumn<int>("expectedAt");
        QTest::addColumn<int>("expectedSize");
        QTest::newRow("20 others and a new work") << 20 << -1 << 0 << 20;
        QTest::newRow("3 others and a new work") << 3 << -1 << 0 << 4;
        QTest::newRow("the work at position 5") << 20 << 5 << 5 << 20;
        QTest::newRow("a server position made it 100 long") << 99 << 10 << 10 << 20;
        // Replaced in place at 40 and then cut to 20, the work being read would be lost.
        QTest::newRow("the work beyond the 20 kept") << 99 << 40 << 0 << 20;
    }
    void historyListRules()
    {
        QFETCH(int, others);
        QFETCH(int, existingAt);
        QFETCH(int, expectedAt);
        QFETCH(int, expectedSize);
        Fixture f(QStringLiteral("ltr"), 10);
        Json list = Json::array();
        for (int i = 0; i < others; ++i)
            list.push_back(historyEntry(QStringLiteral("autre-%1").arg(i), 1));
        if (existingAt >= 0) {
            // Another chapter of the same work: the reader keeps one entry per work.
            list.insert(list.begin() + existingAt, historyEntry(f.host.position.slug, 9, 2));
        }
        f.setHistory(list);

        test::await(f.tracker->saveReadingProgress());
        const Json after = f.history();
        QCOMPARE(int(after.size()), expectedSize);
        QCOMPARE(after[expectedAt], f.current());
        // The others keep their order.
        QCOMPARE(after[expectedAt == 0 ? 1 : 0]["manga"]["slug"], Json("autre-0"));
        int matches = 0;
        for (const Json& e : after)
            matches += e["manga"]["slug"] == Json(ss(f.host.position.slug));
        QCOMPARE(matches, 1);
    }

    // Signed out: both preferences are written; no sync is tried, and the restore does
    // not ask the service.
    void signedOut()
    {
        Fixture f(QStringLiteral("ltr"), 10);
        f.services->signedIn = false;
        test::await(f.tracker->saveReadingProgress());
        QVERIFY(f.current().is_object());
        QCOMPARE(f.history().size(), std::size_t(1));
        QVERIFY(f.services->saves.isEmpty());

        test::await(f.tracker->loadReadingProgress());
        QCOMPARE(f.services->progressRequests, 0);
        test::await(f.tracker->forceSyncWithServer(f.current()));
        QVERIFY(f.services->saves.isEmpty());
    }

    // A failed local write is logged and nothing is sent.
    void failedWriteIsLogged()
    {
        Fixture f(QStringLiteral("ltr"), 10);
        f.prefs->setFailWrites(true);
        LogCapture log;
        test::await(f.tracker->saveReadingProgress());
        QVERIFY2(log.contains(QStringLiteral("⚠️ Erreur lors de la sauvegarde de la progression: ")),
                 qPrintable(log.joined()));
        QVERIFY(!log.contains(QStringLiteral("📖 Progression sauvegardée localement")));
        QVERIFY(f.services->saves.isEmpty());
    }

    // The final save of a closed screen starts no sync; the forced sync sends the entry
    // with the slug as stored and no chapter totals.
    void closedScreenAndForcedSync()
    {
        Fixture f(QStringLiteral("ltr"), 10);
        f.host.open = false;
        f.host.position.slug = QStringLiteral(" ruban-sans-fin ");
        test::await(f.tracker->saveReadingProgress());
        QVERIFY(f.services->saves.isEmpty());

        LogCapture log;
        test::await(f.tracker->forceSyncWithServer(*f.tracker->lastProgressData()));
        QCOMPARE(f.services->saves.size(), 1);
        QCOMPARE(f.services->saves.first().slug, QStringLiteral(" ruban-sans-fin "));
        QCOMPARE(f.services->saves.first().totalChapters, 0);
        QCOMPARE(f.services->saves.first().chapterProgress, 0);
        QVERIFY(log.lines().contains(
            QStringLiteral("📖 Progression synchronisée de force avec le serveur (quitter l'écran)")));
        QCOMPARE(*f.tracker->lastSyncedProgress(), *f.tracker->lastProgressData());

        f.services->accept = false;
        test::await(f.tracker->forceSyncWithServer(*f.tracker->lastProgressData()));
        QVERIFY(log.lines().contains(QStringLiteral("⚠️ Échec de la synchronisation forcée avec le serveur")));
    }

    // The timer: a save at the start (unless loading), then one at every 5-second tick
    // that comes more than 2 whole seconds after the last save, none while loading.
    void periodicTimer()
    {
        Fixture f(QStringLiteral("vertical"), 20);
        f.attachList();
        LogCapture log;
        f.tracker->startProgressTracking();
        QVERIFY(log.lines().contains(QStringLiteral("📖 Sauvegarde initiale de la progression au lancement du lecteur")));
        QVERIFY(f.tracker->hasProgressTimer());
        const QString tick = QStringLiteral("📖 Sauvegarde périodique de la progression (intervalle de 5s)");

        f.clock.advance(4999ms);
        QCOMPARE(log.lines().count(tick), 0);
        f.clock.advance(1ms); // t = 5 s
        QCOMPARE(log.lines().count(tick), 1);
        QCOMPARE(f.tracker->lastSaveTime(), f.clock.now());

        // No save while a chapter loads.
        f.host.position.isLoading = true;
        f.clock.advance(15s); // ticks at 10, 15 and 20 s
        QCOMPARE(log.lines().count(tick), 1);

        // A scroll save at 23.5 s (18 s after the last): the tick at 25 s is only 1 whole
        // second after it and does not save; the one at 30 s does.
        f.clock.advance(3500ms);
        f.host.position.isLoading = false;
        f.scrollToFraction(0.3);
        QVERIFY(log.lines().contains(QStringLiteral("📖 Sauvegarde de progression déclenchée après 18 secondes")));
        f.clock.advance(1500ms);
        QCOMPARE(log.lines().count(tick), 1);
        f.clock.advance(5s);
        QCOMPARE(log.lines().count(tick), 2);

        f.tracker->cancelProgressTimer();
        QVERIFY(!f.tracker->hasProgressTimer());
        f.clock.advance(60s);
        QCOMPARE(log.lines().count(tick), 2);
    }

    void startWhileLoadingSkipsTheFirstSave()
    {
        Fixture f(QStringLiteral("ltr"), 0);
        f.host.position.isLoading = true;
        LogCapture log;
        f.tracker->startProgressTracking();
        QVERIFY(!log.contains(QStringLiteral("📖 Sauvegarde initiale")));
        QVERIFY(f.tracker->hasProgressTimer());
        f.clock.advance(15s);
        QVERIFY(!log.contains(QStringLiteral("📖 Progression sauvegardée")));
    }

    // Scroll events: one handled per 300 ms window (the others dropped); the page is the
    // scroll fraction of the page count; a save after 15 seconds without one; the
    // presence follows every handled event.
    void scrollHandling()
    {
        Fixture f(QStringLiteral("vertical"), 20);
        f.attachList();
        LogCapture log;

        f.scrollToFraction(0.524);
        QCOMPARE(f.host.position.page, 10); // the counter shows 11
        QVERIFY(f.tracker->isScrollThrottled());
        f.scrollToFraction(0.9); // inside the window: dropped
        QCOMPARE(f.host.position.page, 10);
        f.clock.advance(300ms);
        QVERIFY(!f.tracker->isScrollThrottled());
        QCOMPARE(f.services->presence.size(), 1);
        QCOMPARE(f.services->presence.first(), QStringLiteral("3 11/20 Le Ruban sans Fin"));
        QVERIFY(!log.contains(QStringLiteral("📖 Progression sauvegardée"))); // under 15 s

        // 15 whole seconds after the last save: a save with the scroll fraction.
        f.clock.advance(14700ms);
        f.scrollToFraction(0.524);
        QVERIFY(log.lines().contains(QStringLiteral("📖 Sauvegarde de progression déclenchée après 15 secondes")));
        QCOMPARE(f.current()["readingProgress"], Json(52));
        QCOMPARE(f.current()["currentPage"], Json(10));
        QCOMPARE(f.tracker->lastSaveTime(), f.clock.now());

        // At the very end the index is out of range and stays.
        f.clock.advance(300ms);
        f.scrollToFraction(1.0);
        QCOMPARE(f.host.position.page, 10);
    }

    void scrollIgnoredWhenPagedOrLoading_data()
    {
        QTest::addColumn<QString>("direction");
        QTest::addColumn<bool>("loading");
        QTest::newRow("paged") << "ltr" << false;
        QTest::newRow("vertical, loading") << "vertical" << true;
    }
    void scrollIgnoredWhenPagedOrLoading()
    {
        QFETCH(QString, direction);
        QFETCH(bool, loading);
        Fixture f(direction, 20);
        f.host.position.isLoading = loading;
        f.host.position.page = 3;
        f.attachList();
        f.clock.advance(20s);
        f.scrollToFraction(0.5);
        QCOMPARE(f.host.position.page, 3);
        QVERIFY(!f.current().is_object());
        QCOMPARE(f.services->presence.size(), 1); // presence is still reported
    }

    // The restore: the service (signed in), else "currentReadingProgress", else the
    // history; entries of another chapter are ignored at every step.
    void restoreSources_data()
    {
        QTest::addColumn<QString>("server");  // JSON list of service items
        QTest::addColumn<QString>("current"); // JSON or ""
        QTest::addColumn<QString>("history"); // JSON or ""
        QTest::addColumn<bool>("found");
        QTest::addColumn<int>("page");
        QTest::addColumn<QString>("line");

        const QString item = R"([{"mangaSlug":"ruban-sans-fin","chapter":3,"currentPage":6,"totalPages":20,"progress":30}])";
        const QString current = R"({"manga":{"slug":"ruban-sans-fin"},"currentChapter":3,"currentPage":4,"readingProgress":22})";
        const QString history =
            R"([{"manga":{"slug":"autre"},"currentChapter":3,"currentPage":1},{"mangaSlug":"ruban-sans-fin","chapter":3,"currentPage":2,"progress":11}])";
        QTest::newRow("service first") << item << current << history << true << 6
                                       << "📖 Progression serveur trouvée: page 7, progression 30%";
        QTest::newRow("then the device") << "[]" << current << history << true << 4
                                         << "📖 Progression locale trouvée: page 5, progression 22%";
        QTest::newRow("then the history") << "[]" << "" << history << true << 2
                                          << "📖 Progression trouvée dans l'historique local: page 3, progression 11%";
        QTest::newRow("service item of another chapter")
            << R"([{"mangaSlug":"ruban-sans-fin","chapter":2,"currentPage":6,"progress":30}])" << "" << "" << false << 0
            << "📖 Aucune progression trouvée, début à la page 1";
        QTest::newRow("history entry with the slug only in manga, no chapter key")
            << "[]" << "" << R"([{"manga":{"slug":"ruban-sans-fin"},"currentPage":5}])" << false << 0
            << "📖 Aucune progression trouvée, début à la page 1";
        QTest::newRow("current position of another chapter, history of another chapter")
            << "[]" << R"({"manga":{"slug":"ruban-sans-fin"},"currentChapter":2,"currentPage":4})"
            << R"([{"manga":{"slug":"ruban-sans-fin"},"currentChapter":4,"currentPage":5}])" << false << 0
            << "📖 Aucune progression trouvée, début à la page 1";
        QTest::newRow("unreadable current position, history used")
            << "[]" << "{pas du json" << history << true << 2
            << "📖 Progression trouvée dans l'historique local: page 3, progression 11%";
    }
    void restoreSources()
    {
        QFETCH(QString, server);
        QFETCH(QString, current);
        QFETCH(QString, history);
        QFETCH(bool, found);
        QFETCH(int, page);
        QFETCH(QString, line);
        Fixture f(QStringLiteral("ltr"), 20);
        f.host.position.page = 9;
        for (const Json& i : parseJson(server))
            f.services->serverItems.append(i);
        if (!current.isEmpty())
            test::await(f.prefs->setString(ProgressTracker::kCurrentKey, current));
        if (!history.isEmpty())
            test::await(f.prefs->setString(ReadingHistory::kKey, history));
        LogCapture log;

        const ProgressTracker::Restored r = test::await(f.tracker->loadReadingProgress());
        QCOMPARE(r.found, found);
        QCOMPARE(f.host.position.page, page);
        QVERIFY2(log.lines().contains(line), qPrintable(log.joined()));
        QVERIFY(log.lines().first().startsWith(
            QStringLiteral("📖 Chargement de la progression de lecture pour ruban-sans-fin chapitre 3")));
        if (found)
            QVERIFY(log.lines().contains(QStringLiteral("📖 Progression appliquée: page %1").arg(page + 1)));
        if (current == QStringLiteral("{pas du json"))
            QVERIFY(log.contains(QStringLiteral("⚠️ Erreur lors du décodage de la progression locale: ")));
    }

    // A position from the service becomes "currentReadingProgress" and replaces the
    // work's history entry (any chapter) where it stands, the list kept to 100.
    void serverPositionIsStored()
    {
        Fixture f(QStringLiteral("ltr"), 20);
        f.services->serverItems.append(parseJson(
            QStringLiteral(R"({"mangaSlug":"ruban-sans-fin","chapter":3,"currentPage":6,"progress":30})")));
        Json list = Json::array();
        for (int i = 0; i < 120; ++i)
            list.push_back(historyEntry(QStringLiteral("autre-%1").arg(i), 1));
        list[2] = historyEntry(f.host.position.slug, 1);
        f.setHistory(list);
        LogCapture log;
        test::await(f.tracker->loadReadingProgress());

        const Json entry = f.current();
        QStringList keys;
        for (auto it = entry.begin(); it != entry.end(); ++it)
            keys << qs(it.key());
        QCOMPARE(keys, (QStringList{"manga", "mangaSlug", "currentChapter", "chapter", "currentPage", "totalPages",
                                    "readingProgress", "progress", "lastReadAt"}));
        QCOMPARE(entry["totalPages"], Json(20)); // absent from the item: the chapter's
        QCOMPARE(entry["progress"], Json(30));
        const Json after = f.history();
        QCOMPARE(after.size(), std::size_t(100));
        QCOMPARE(after[2], entry);
        QVERIFY(log.lines().contains(QStringLiteral("📖 Cache local mis à jour avec les données du serveur")));

        // The next periodic save cuts the list to 20.
        test::await(f.tracker->saveReadingProgress());
        QCOMPARE(f.history().size(), std::size_t(20));
    }

    // A service value that is not an integer abandons the restore: page 1, the error
    // logged, the device and history not tried.
    void nonIntegerServiceValueAbandons()
    {
        Fixture f(QStringLiteral("ltr"), 20);
        f.host.position.page = 5;
        f.services->serverItems.append(parseJson(
            QStringLiteral(R"({"mangaSlug":"ruban-sans-fin","chapter":3,"currentPage":6,"progress":37.5})")));
        test::await(f.prefs->setString(
            ProgressTracker::kCurrentKey,
            QStringLiteral(R"({"manga":{"slug":"ruban-sans-fin"},"currentChapter":3,"currentPage":4})")));
        LogCapture log;
        const ProgressTracker::Restored r = test::await(f.tracker->loadReadingProgress());
        QVERIFY(!r.found);
        QCOMPARE(f.host.position.page, 0);
        QVERIFY2(log.contains(QStringLiteral("⚠️ Erreur lors du chargement de la progression: ")),
                 qPrintable(log.joined()));
        QVERIFY(!log.contains(QStringLiteral("📖 Progression locale trouvée")));
    }

    // A chapter change while a restore is under way: the stale restore changes nothing
    // when it ends, and no save is made until the new chapter's restore has ended.
    void staleRestoreAndSavesWhileRestoring()
    {
        Fixture f(QStringLiteral("ltr"), 10);
        f.services->serverItems.append(parseJson(
            QStringLiteral(R"({"mangaSlug":"ruban-sans-fin","chapter":3,"currentPage":6,"progress":60})")));
        f.services->heldRestores.hold();
        f.tracker->beginChapter();
        QCoro::Task<ProgressTracker::Restored> restore = f.tracker->loadReadingProgress();
        QCOMPARE(f.services->heldRestores.waiting(), 1);
        QVERIFY(f.tracker->isPositionPending());

        // The page the reader starts at is not its place: not saved, not sent.
        LogCapture log;
        test::await(f.tracker->saveReadingProgress());
        QVERIFY(!f.current().is_object());
        QVERIFY(f.services->saves.isEmpty());

        // Another chapter starts: the old restore ends without moving the reader.
        f.host.position.chapter = 4;
        f.host.position.page = 1;
        f.tracker->beginChapter();
        f.services->heldRestores.releaseAll();
        const ProgressTracker::Restored r = test::await(std::move(restore));
        QVERIFY(!r.found);
        QCOMPARE(f.host.position.page, 1);
        QVERIFY(f.tracker->isPositionPending());

        // Chapter 4's own restore ends (nothing found): saves go again.
        f.services->heldRestores.stopHolding();
        test::await(f.tracker->loadReadingProgress());
        QVERIFY(!f.tracker->isPositionPending());
        test::await(f.tracker->saveReadingProgress());
        QCOMPARE(f.current()["currentChapter"], Json(4));
        QCOMPARE(f.services->saves.size(), 1);
    }

    // In the vertical mode the restored percentage becomes a scroll jump 500 ms later,
    // once, when the list is there.
    void delayedScrollRestore()
    {
        Fixture f(QStringLiteral("vertical"), 20);
        f.attachList();
        test::await(f.prefs->setString(
            ProgressTracker::kCurrentKey,
            QStringLiteral(R"({"manga":{"slug":"ruban-sans-fin"},"currentChapter":3,"currentPage":8,"readingProgress":42})")));
        QSignalSpy jumps(&f.scroll, &ScrollController::jumpRequested);
        LogCapture log;
        test::await(f.tracker->loadReadingProgress());
        QCOMPARE(f.host.position.page, 8);
        QCOMPARE(jumps.count(), 0);
        f.clock.advance(499ms);
        QCOMPARE(jumps.count(), 0);
        f.clock.advance(1ms);
        QCOMPARE(jumps.count(), 1);
        QCOMPARE(jumps.first().first().toDouble(), 4200.0);
        QVERIFY(f.host.scrollApplied);
        QVERIFY(log.lines().contains(QStringLiteral("📖 Positionnement initial du scroll appliqué")));

        // Already applied: a later restore does not jump again.
        test::await(f.tracker->loadReadingProgress());
        f.clock.advance(1s);
        QCOMPARE(jumps.count(), 1);

        // No list attached when the delay ends: no jump, not applied.
        Fixture g(QStringLiteral("vertical"), 20);
        test::await(g.prefs->setString(ProgressTracker::kCurrentKey, *f.prefs->getString(ProgressTracker::kCurrentKey)));
        QSignalSpy none(&g.scroll, &ScrollController::jumpRequested);
        test::await(g.tracker->loadReadingProgress());
        g.clock.advance(1s);
        QCOMPARE(none.count(), 0);
        QVERIFY(!g.host.scrollApplied);
    }
};

QTEST_GUILESS_MAIN(TstProgressTracker)
#include "tst_progress_tracker.moc"
