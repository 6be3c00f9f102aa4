// The catalogue page's state: the cache-first load and its failures, the pause while the
// reader is open, the search delay, the recent filter, the downloaded filter as counts
// change under it, the random pick, the connectivity
// notice, the update check and the download page, with a scripted catalogue source.
#include "../catalogue/catalogue_fixture.h"
#include "catalogue/manga_value.h"
#include "catalogue/update_check.h"
#include "platform/log.h"
#include "screens/home_content_state.h"

#include <QCoroTimer>
#include <QSignalSpy>
#include <QtTest>

using namespace kestrova;
using namespace kestrova::test;

namespace {

// Answers as told; each call can wait and can fail.
struct ScriptedSource : CatalogueSource {
    QList<Manga> cached;
    QList<Manga> all;
    QList<Manga> recent;
    QString allError;                     // thrown by getAllManga when set
    std::chrono::milliseconds delay{0};   // before each service answer
    std::function<void()> whileWaiting;   // run while getAllManga waits
    QList<QList<Manga>> stored;
    int cacheReads = 0;
    int allCalls = 0;
    int recentCalls = 0;

    QCoro::Task<QList<Manga>> getCachedMangaList() override
    {
        ++cacheReads;
        QList<Manga> copy = cached;
        co_return copy;
    }
    void cacheMangaList(QList<Manga> mangas) override { stored.append(mangas); }
    QCoro::Task<MangaListAnswer> getAllManga() override
    {
        ++allCalls;
        if (whileWaiting)
            QTimer::singleShot(0, whileWaiting);
        if (delay.count() > 0)
            co_await QCoro::sleepFor(delay);
        if (!allError.isEmpty())
            throw Error(allError);
        MangaListAnswer answer{all, false};
        co_return answer;
    }
    QCoro::Task<QList<Manga>> getRecentUpdates() override
    {
        ++recentCalls;
        QList<Manga> copy = recent;
        co_return copy;
    }
};

struct Page {
    CatalogueFixture f;
    RouteChangeObserver observer;
    std::shared_ptr<ScriptedSource> source = std::make_shared<ScriptedSource>();
    std::unique_ptr<HomeContentState> state = std::make_unique<HomeContentState>();

    // Built as QML builds it: properties, then completion (which starts the delay).
    void create()
    {
        state->setRouteObserver(&observer);
        state->setCatalogueSource(source);
        state->setRandomSeed(1);
        state->classBegin();
        state->setRegistry(f.registry.get());
        state->componentComplete();
    }
    QStringList shown() const { return slugsOf(state->grid()->mangas()); }
};

QList<Manga> works(std::initializer_list<const char*> slugs)
{
    QList<Manga> out;
    for (const char* s : slugs)
        out.append(work(QString::fromLatin1(s), QString::fromLatin1(s).toUpper()));
    return out;
}

} // namespace

class TstHomeContentState : public QObject {
    Q_OBJECT
private slots:
    void cacheFirstThenFresh();
    void loadFailure_data();
    void loadFailure();
    void serviceOutageNeverReplacesKeptCatalogue_data();
    void serviceOutageNeverReplacesKeptCatalogue();
    void enteringReaderDuringRequestDropsAnswer();
    void pausedPageRefusesToLoad();
    void searchBurstAppliesLastTextOnce();
    void filterFlagFromShellAndOwnToggle();
    void downloadedFilterFollowsCountsInPlace();
    void randomPickIgnoresSearchAndFilter();
    void connectivityNoticeAndRetry();
    void slimNoticeOverAKeptCatalogue_data();
    void slimNoticeOverAKeptCatalogue();
    void updateCheckAndDownloadPage();
    void layoutFollowsWindowWidth_data();
    void layoutFollowsWindowWidth();
};

void TstHomeContentState::cacheFirstThenFresh()
{
    Page p;
    p.source->cached = works({"a", "b"});
    p.source->all = works({"a", "b", "c"});
    Manga recentC = work("c", "c (récent)");
    recentC.coverUrl.clear();
    Manga recentX = work("x", "X");
    recentX.coverUrl.clear();
    p.source->recent = {recentC, recentX};
    p.source->delay = std::chrono::milliseconds(400);
    LogCapture log;
    p.create();
    QVERIFY(p.state->isLoading());
    QCOMPARE(p.source->cacheReads, 0); // the start delay
    // The cached list first, the loading indicator gone...
    QTRY_COMPARE(p.shown(), (QStringList{"a", "b"}));
    QVERIFY(!p.state->isLoading());
    QCOMPARE(p.source->allCalls, 1);
    // ...then the fresh one, stored back.
    QTRY_COMPARE(p.shown(), (QStringList{"a", "b", "c"}));
    QCOMPARE(p.source->stored.size(), 1);
    QCOMPARE(slugsOf(p.source->stored.first()), (QStringList{"a", "b", "c"}));
    // The recent list takes the catalogue's record when there is one.
    QCOMPARE(p.state->recentMangas().size(), 2);
    QCOMPARE(p.state->recentMangas().at(0).title, QString("C"));
    QCOMPARE(p.state->recentMangas().at(1).title, QString("X"));
    QVERIFY(p.state->isRecentlyUpdated("id-c"));
    QVERIFY(!p.state->isRecentlyUpdated("id-a"));
    const int cacheLine = log.lines().indexOf("📚 Utilisation de 2 mangas depuis le cache pour affichage initial");
    QVERIFY(cacheLine >= 0);
    QVERIFY(log.lines().indexOf("⚠️ 2 mangas récents n'ont pas de couverture") > cacheLine);
    QVERIFY(log.contains("📚 Catalogue chargé: 3 mangas, 2 mises à jour récentes"));
}

// The service fails after the cache was read: with a cached list it stays, without one
// the page stops loading and shows a red bar.
void TstHomeContentState::loadFailure_data()
{
    QTest::addColumn<bool>("withCache");
    QTest::newRow("nothing cached") << false;
    QTest::newRow("list cached") << true;
}

void TstHomeContentState::loadFailure()
{
    QFETCH(bool, withCache);
    Page p;
    if (withCache)
        p.source->cached = works({"a"});
    p.source->allError = "Connexion refusée";
    QSignalSpy messages(p.state.get(), &HomeContentState::messageRequested);
    LogCapture log;
    p.create();
    QTRY_VERIFY(log.contains("⚠️ Erreur lors du chargement depuis le serveur: Connexion refusée"));
    QVERIFY(!p.state->isLoading());
    QVERIFY(p.source->stored.isEmpty());
    if (withCache) {
        QCOMPARE(p.shown(), QStringList{"a"});
        QCOMPARE(messages.count(), 0);
    } else {
        QVERIFY(p.state->showNoResults());
        QCOMPARE(p.state->noResultsText(), QString("Aucun manga disponible"));
        QCOMPARE(messages.count(), 1);
        QCOMPARE(messages.at(0).at(0).toString(), QString("Erreur lors du chargement: Connexion refusée"));
        QCOMPARE(messages.at(0).at(1).toString(), QString("error"));
        QCOMPARE(messages.at(0).at(2).toInt(), 3000);
    }
}

// The real services: "/mangas" fails and the api client gives its sample catalogue. With
// a kept list the page keeps it (on screen and stored) and the connectivity service is
// asked again; with nothing kept the samples show but are never stored.
void TstHomeContentState::serviceOutageNeverReplacesKeptCatalogue_data()
{
    QTest::addColumn<QStringList>("kept");
    QTest::addColumn<QStringList>("shown");
    QTest::newRow("kept list stays")
        << QStringList{"tower-of-god", "nano-machine"} << QStringList{"tower-of-god", "nano-machine"};
    QTest::newRow("nothing kept: the samples, not stored")
        << QStringList{} << QStringList{"solo-leveling", "omniscient-readers-viewpoint", "one-piece"};
}

void TstHomeContentState::serviceOutageNeverReplacesKeptCatalogue()
{
    QFETCH(QStringList, kept);
    QFETCH(QStringList, shown);
    CatalogueFixture f;
    f.api().setNetworkDelay(std::chrono::milliseconds(0));
    QList<Manga> keptWorks;
    for (const QString& slug : kept)
        keptWorks.append(work(slug));
    if (!keptWorks.isEmpty())
        QVERIFY(await(f.registry->storage()->cacheMangaList(keptWorks)));
    f.onGet("/mangas", 500, R"({"success":false})");
    f.onGet("/mangas/recently-updated?days=1", 500, R"({"success":false})");
    // The connectivity service checks the service itself (not only the link), every 30 s.
    ConnectivityService* connectivity = f.registry->connectivityService();
    connectivity->setApiService(&f.api());
    QTRY_COMPARE(connectivity->status(), ConnectionStatus::online);
    f.healthStatus = 503; // the service goes down; only a new check can tell

    RouteChangeObserver observer;
    HomeContentState state;
    state.setRouteObserver(&observer);
    state.classBegin();
    state.setRegistry(f.registry.get());
    LogCapture log;
    for (int attempt = 0; attempt < 2; ++attempt) { // the first load, then "Réessayer"
        const int before = f.requestCount("/mangas");
        if (attempt == 0)
            state.componentComplete();
        else
            state.retry();
        QTRY_VERIFY(f.requestCount("/mangas") > before);
        // The load ends by asking the connectivity service, which reports the outage.
        QTRY_VERIFY(state.showNotice());
        QCOMPARE(state.noticeTitle(), QString("Serveur inaccessible"));
        QVERIFY(log.contains("⚠️ Erreur lors de la récupération des mangas: "));
        QVERIFY(!state.isLoading());
        QCOMPARE(slugsOf(state.grid()->mangas()), shown);
        QCOMPARE(slugsOf(state.allMangas()), shown);
        // Whatever the page shows, the list kept on the device is the one it had.
        QCOMPARE(slugsOf(await(f.registry->storage()->getCachedMangaList())), kept);
        f.healthStatus = 200;
        await(connectivity->checkConnectivity());
        QVERIFY(!state.showNotice());
        f.healthStatus = 503;
        log.clear();
    }
}

void TstHomeContentState::enteringReaderDuringRequestDropsAnswer()
{
    Page p;
    p.source->all = works({"a", "b"});
    p.source->delay = std::chrono::milliseconds(30);
    p.source->whileWaiting = [&p] { p.observer.didPush(RouteInfo{QStringLiteral("reader")}, std::nullopt); };
    LogCapture log;
    p.create();
    QTRY_VERIFY(log.contains("🚫 Mise à jour annulée - écran fermé ou mode lecture activé"));
    QVERIFY(p.state->isPaused());
    QVERIFY(log.contains("🔄 État de pause: true (en mode lecture)"));
    QCOMPARE(p.source->recentCalls, 0);
    QVERIFY(p.shown().isEmpty());
    QVERIFY(p.source->stored.isEmpty());
    // Leaving the reader: the load stopped with the loading flag on, so no new load starts.
    p.source->whileWaiting = nullptr;
    p.observer.didPop(RouteInfo{QStringLiteral("reader")}, RouteInfo{std::nullopt});
    QVERIFY(log.contains("🔄 État de pause: false (navigation normale)"));
    QVERIFY(!p.state->isPaused());
}

void TstHomeContentState::pausedPageRefusesToLoad()
{
    Page p;
    p.source->cached = works({"a"});
    p.source->all = works({"a", "b"});
    p.create();
    QTRY_COMPARE(p.shown(), (QStringList{"a", "b"}));
    p.observer.didPush(RouteInfo{QStringLiteral("reader")}, std::nullopt);
    LogCapture log;
    await(p.state->_loadMangaData());
    QCOMPARE(log.lines(), QStringList{"🚫 Mode lecture actif: chargement des mangas BLOQUÉ"});
    QCOMPARE(p.source->allCalls, 1);
    // A search while paused is not applied either.
    p.state->_performSearch("b");
    QTRY_VERIFY(!p.state->isSearchPending());
    QCOMPARE(p.state->searchQuery(), QString());
}

void TstHomeContentState::searchBurstAppliesLastTextOnce()
{
    Page p;
    p.source->all = works({"alpha", "beta", "gamma"});
    p.create();
    QTRY_COMPARE(p.shown().size(), 3);
    LogCapture log;
    p.state->_performSearch("a");
    p.state->_performSearch("Al");
    p.state->_performSearch("ALP");
    QTRY_VERIFY(log.contains("🔍 Recherche: "));
    QCOMPARE(log.lines().filter("🔍 Recherche: ").size(), 1);
    QVERIFY(log.lines().contains("🔍 Recherche: \"ALP\""));
    QCOMPARE(p.state->searchQuery(), QString("alp"));
    QCOMPARE(p.shown(), QStringList{"alpha"});
    QVERIFY(log.lines().contains("🔍 Résultats: 1 mangas trouvés pour \"alp\""));
    // A text matching nothing: the no-results view of the full library.
    p.state->_performSearch("zzz");
    QTRY_VERIFY(p.state->showNoResults());
    QCOMPARE(p.state->noResultsText(), QString("Aucun manga disponible"));
}

void TstHomeContentState::filterFlagFromShellAndOwnToggle()
{
    Page p;
    p.source->all = works({"a", "b", "c"});
    p.source->recent = works({"b"});
    p.create();
    QTRY_COMPARE(p.shown().size(), 3);
    QCOMPARE(p.state->heading(), QString("Bibliothèque complète"));
    QCOMPARE(p.state->filterToggleText(), QString("Mises à jour récentes"));
    LogCapture log;
    p.state->setRecentUpdatesFilter(false); // equal: nothing
    QVERIFY(log.lines().isEmpty());
    p.state->setRecentUpdatesFilter(true);
    QVERIFY(log.lines().contains("🔍 Filtre des mises à jour modifié: true"));
    QCOMPARE(p.shown(), QStringList{"b"});
    QCOMPARE(p.state->heading(), QString("Mises à jour récentes"));
    QCOMPARE(p.state->filterToggleText(), QString("Bibliothèque complète"));
    p.state->toggleRecentUpdatesFilter();
    QVERIFY(log.lines().contains("🔍 Filtre des mises à jour modifié: false"));
    QCOMPARE(p.shown().size(), 3);
}

// With "Téléchargés" on, a chapter finishing or a download removed brings a work in or
// takes it out of the grid as a row edit (the view keeps its place), never a reset.
void TstHomeContentState::downloadedFilterFollowsCountsInPlace()
{
    Page p;
    p.source->all = works({"a", "b", "c", "d"});
    p.create();
    QTRY_COMPARE(p.shown().size(), 4);
    DownloadMarks* marks = p.state->downloadMarks();
    marks->setCount("c", 1);
    QCOMPARE(p.shown().size(), 4); // filter off: only the mark changes
    MangaListModel* grid = p.state->grid();
    QCOMPARE(grid->data(grid->index(2), MangaListModel::DownloadedCountRole).toInt(), 1);

    LogCapture log;
    QSignalSpy changed(p.state.get(), &HomeContentState::changed);
    p.state->toggleDownloadedFilter();
    QVERIFY(p.state->showDownloadedOnly());
    QVERIFY(log.lines().contains("🔍 Filtre des téléchargements modifié: true"));
    QCOMPARE(p.shown(), QStringList{"c"});
    QCOMPARE(p.state->heading(), QString("Mangas téléchargés"));
    QVERIFY(changed.count() >= 1);

    QSignalSpy resets(grid, &QAbstractItemModel::modelReset);
    QSignalSpy inserts(grid, &QAbstractItemModel::rowsInserted);
    QSignalSpy removes(grid, &QAbstractItemModel::rowsRemoved);
    marks->setCount("a", 2);
    QCOMPARE(p.shown(), (QStringList{"a", "c"}));
    QCOMPARE(inserts.count(), 1);
    QCOMPARE(inserts.last().at(1).toInt(), 0);
    marks->setCount("c", 0);
    QCOMPARE(p.shown(), QStringList{"a"});
    QCOMPARE(removes.count(), 1);
    QCOMPARE(removes.last().at(1).toInt(), 1);
    marks->setCount("a", 3); // a count that moves but stays above 0: the work stays
    QCOMPARE(p.shown(), QStringList{"a"});
    QCOMPARE(inserts.count(), 1);
    QCOMPARE(removes.count(), 1);

    // Combined with the search text and the recent filter.
    marks->setCount("b", 1);
    p.state->_performSearch("B");
    QTRY_COMPARE(p.shown(), QStringList{"b"});
    p.state->setRecentUpdatesFilter(true); // no recent answer: nothing
    QVERIFY(p.state->showNoResults());
    QCOMPARE(p.state->noResultsText(), QString("Aucun manga téléchargé"));
    QCOMPARE(p.state->heading(), QString("Mises à jour récentes téléchargées"));
    p.state->setRecentUpdatesFilter(false);
    p.state->_performSearch("");
    QTRY_COMPARE(p.shown(), (QStringList{"a", "b"}));

    marks->setCount("a", 0);
    marks->setCount("b", 0);
    QVERIFY(p.state->showNoResults());
    QCOMPARE(resets.count(), 0);

    // Off again: the whole catalogue, with the recent filter's own texts.
    p.state->setDownloadedFilter(false);
    QVERIFY(log.lines().contains("🔍 Filtre des téléchargements modifié: false"));
    QCOMPARE(p.shown().size(), 4);
    QCOMPARE(p.state->heading(), QString("Bibliothèque complète"));
    QCOMPARE(p.state->noResultsText(), QString("Aucun manga disponible"));
}

void TstHomeContentState::randomPickIgnoresSearchAndFilter()
{
    Page p;
    QSignalSpy details(p.state.get(), &HomeContentState::mangaDetailsRequested);
    QSignalSpy messages(p.state.get(), &HomeContentState::messageRequested);
    QSignalSpy unfocus(p.state.get(), &HomeContentState::focusClearRequested);
    p.create();
    QTRY_VERIFY(!p.state->isLoading());
    p.state->showRandomManga(); // empty catalogue
    QCOMPARE(details.count(), 0);
    QCOMPARE(messages.last().at(0).toString(), QString("Aucun scan disponible pour la sélection aléatoire"));
    QCOMPARE(messages.last().at(2).toInt(), 2000);

    p.source->all = works({"a", "b", "c"});
    await(p.state->_loadMangaData());
    p.state->_performSearch("zzz");
    QTRY_VERIFY(p.state->showNoResults());
    p.state->showRandomManga();
    QCOMPARE(details.count(), 1);
    const std::optional<Manga> picked = mangaFromVariant(details.at(0).at(0));
    QVERIFY(picked);
    QVERIFY(QStringList({"a", "b", "c"}).contains(picked->slug));
    QCOMPARE(messages.last().at(0).toString(), "Scan aléatoire sélectionné: " + picked->title);
    QVERIFY(unfocus.count() >= 3);
}

void TstHomeContentState::connectivityNoticeAndRetry()
{
    Page p;
    p.source->all = works({"a"});
    p.create();
    QTRY_COMPARE(p.shown(), QStringList{"a"});
    QVERIFY(!p.state->showNotice());

    p.f.monitor->setReport({LinkKind::none});
    QTRY_VERIFY(p.state->showNotice());
    QVERIFY(p.state->noticeOffline());
    QCOMPARE(p.state->noticeTitle(), QString("Pas de connexion Internet"));

    p.f.healthStatus = 503;
    p.f.registry->connectivityService()->setApiService(&p.f.api());
    p.f.monitor->setReport({LinkKind::wifi});
    QTRY_VERIFY(!p.state->noticeOffline());
    QVERIFY(p.state->showNotice());
    QCOMPARE(p.state->noticeTitle(), QString("Serveur inaccessible"));

    // "Réessayer": a new load, and the link asked again; the service answers again.
    p.f.healthStatus = 200;
    const int checks = p.f.monitor->checkCount();
    p.state->retry();
    QTRY_VERIFY(!p.state->showNotice());
    QCOMPARE(p.source->allCalls, 2);
    QVERIFY(p.f.monitor->checkCount() > checks);
}

// While the service cannot be reached (no link, the service down, or the offline session),
// a kept catalogue stays on screen under a slim notice; the full-page notice is for when
// nothing is kept.
void TstHomeContentState::slimNoticeOverAKeptCatalogue_data()
{
    QTest::addColumn<QString>("link");      // "none", "down" (service answers 503), "up"
    QTest::addColumn<bool>("offlineSession");
    QTest::addColumn<bool>("kept");
    QTest::addColumn<bool>("notice");
    QTest::addColumn<bool>("slim");
    QTest::addColumn<QString>("title");
    const QString noLink = QStringLiteral("Pas de connexion Internet");
    const QString noService = QStringLiteral("Serveur inaccessible");
    QTest::newRow("no link, kept list: slim") << "none" << false << true << true << true << noLink;
    QTest::newRow("no link, nothing kept: full page") << "none" << false << false << true << false << noLink;
    QTest::newRow("service down, kept list: slim") << "down" << false << true << true << true << noService;
    QTest::newRow("service down, nothing kept: full page") << "down" << false << false << true << false << noService;
    QTest::newRow("offline session, kept list: slim") << "up" << true << true << true << true << noService;
    QTest::newRow("offline session, nothing kept: full page") << "up" << true << false << true << false << noService;
    QTest::newRow("online: no notice") << "up" << false << true << false << false << QString();
}

void TstHomeContentState::slimNoticeOverAKeptCatalogue()
{
    QFETCH(QString, link);
    QFETCH(bool, offlineSession);
    QFETCH(bool, kept);
    QFETCH(bool, notice);
    QFETCH(bool, slim);
    QFETCH(QString, title);
    Page p;
    if (kept)
        p.source->cached = works({"a", "b"});
    if (link == "up" && !offlineSession)
        p.source->all = works({"a", "b"});
    else
        p.source->allError = QStringLiteral("Failed host lookup");
    if (offlineSession) {
        await(p.f.secrets->write("auth_token", "kept.token.z"));
        await(p.f.prefs->setString(AuthService::kKeptProfileKey, R"({"username":"mina","email":"mina@test.fr"})"));
        await(p.f.auth().init()); // no answer from the service
        QVERIFY(p.f.auth().isOffline());
    }
    if (link == "down") {
        p.f.healthStatus = 503;
        p.f.registry->connectivityService()->setApiService(&p.f.api());
    }
    p.create();
    if (link == "none")
        p.f.monitor->setReport({LinkKind::none});
    if (link == "down")
        p.f.monitor->setReport({LinkKind::wifi});
    QTRY_VERIFY(!p.state->isLoading());
    QTRY_COMPARE(p.state->showNotice(), notice);
    QCOMPARE(p.state->noticeSlim(), slim);
    if (notice)
        QCOMPARE(p.state->noticeTitle(), title);
    // The kept works stay on screen, searchable, under the slim notice.
    if (slim) {
        QCOMPARE(p.shown(), QStringList({"a", "b"}));
        p.state->_performSearch("b");
        QTRY_COMPARE(p.shown(), QStringList{"b"});
    }
}

void TstHomeContentState::updateCheckAndDownloadPage()
{
    Page p;
    p.f.signIn();
    p.f.onGet("/settings/clientVersion", 200, R"({"success":true,"value":"2.1.10"})");
    QSignalSpy dialog(p.state.get(), &HomeContentState::updateDialogRequested);
    QSignalSpy messages(p.state.get(), &HomeContentState::messageRequested);
    p.create();
    QTRY_COMPARE(dialog.count(), 1);
    QCOMPARE(p.state->latestVersion(), QString("2.1.10"));
    QCOMPARE(p.state->currentVersion(), QString("2.1.2"));

    QList<QUrl> opened;
    const UrlOpener previous = urlOpener();
    setUrlOpener([&](const QUrl& url) {
        opened << url;
        return false; // the desktop cannot open it
    });
    p.state->_openDownloadPage();
    setUrlOpener(previous);
    QCOMPARE(opened, QList<QUrl>{QUrl("https://kestrova.test/#download")});
    QCOMPARE(messages.last().at(0).toString(), QString("Impossible d'ouvrir le lien de téléchargement"));
    QCOMPARE(messages.last().at(1).toString(), QString("error"));
}

// Columns follow the window; cards and cells fill the page's own width (the rail
// excluded). Expected sizes worked out by hand: card = (grid - 32 - 12 (columns - 1)) /
// columns, cell = card + 12 (less a billionth, far below a pixel), height = card / 0.6.
void TstHomeContentState::layoutFollowsWindowWidth_data()
{
    QTest::addColumn<qreal>("window");
    QTest::addColumn<qreal>("grid");
    QTest::addColumn<int>("columns");
    QTest::addColumn<qreal>("card");
    QTest::addColumn<qreal>("cell");
    QTest::newRow("300, 2 columns") << qreal(300) << qreal(300) << 2 << qreal(128) << qreal(140);
    QTest::newRow("800, 4 columns") << qreal(800) << qreal(800) << 4 << qreal(183) << qreal(195);
    QTest::newRow("1000 with the rail, 5") << qreal(1000) << qreal(920) << 5 << qreal(168) << qreal(180);
    QTest::newRow("1357 with the rail, 7") << qreal(1357) << qreal(1277) << 7 << qreal(1173.0 / 7)
                                           << qreal(1257.0 / 7);
}

void TstHomeContentState::layoutFollowsWindowWidth()
{
    QFETCH(qreal, window);
    QFETCH(qreal, grid);
    QFETCH(int, columns);
    QFETCH(qreal, card);
    QFETCH(qreal, cell);
    HomeContentState state;
    state.setWindowWidth(window);
    state.setGridWidth(grid);
    QCOMPARE(state.columns(), columns);
    const auto near = [](qreal a, qreal b) { return qAbs(a - b) < 1e-6; };
    QVERIFY2(near(state.cardWidth(), card), qPrintable(QString::number(state.cardWidth(), 'g', 12)));
    QVERIFY(near(state.cardHeight(), card / 0.6));
    QVERIFY2(near(state.cellWidth(), cell), qPrintable(QString::number(state.cellWidth(), 'g', 12)));
    QVERIFY(state.cellWidth() <= cell); // never wider: the view must fit every column
    QVERIFY(near(state.cellHeight(), card / 0.6 + 16));
}

QTEST_MAIN(TstHomeContentState)
#include "tst_home_content_state.moc"
