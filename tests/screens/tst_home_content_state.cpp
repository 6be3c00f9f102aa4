// The catalogue page's state: the cache-first load and its failures, the pause while the
// reader is open, the search delay, the recent filter, the random pick, the connectivity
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
    QCoro::Task<QList<Manga>> getAllManga() override
    {
        ++allCalls;
        if (whileWaiting)
            QTimer::singleShot(0, whileWaiting);
        if (delay.count() > 0)
            co_await QCoro::sleepFor(delay);
        if (!allError.isEmpty())
            throw Error(allError);
        QList<Manga> copy = all;
        co_return copy;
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
    void enteringReaderDuringRequestDropsAnswer();
    void pausedPageRefusesToLoad();
    void searchBurstAppliesLastTextOnce();
    void filterFlagFromShellAndOwnToggle();
    void randomPickIgnoresSearchAndFilter();
    void connectivityNoticeAndRetry();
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

void TstHomeContentState::layoutFollowsWindowWidth_data()
{
    QTest::addColumn<qreal>("width");
    QTest::addColumn<bool>("narrow");
    QTest::addColumn<int>("columns");
    QTest::newRow("300") << qreal(300) << true << 2;
    QTest::newRow("992") << qreal(992) << true << 5;
    QTest::newRow("993") << qreal(993) << false << 5;
    QTest::newRow("1000") << qreal(1000) << false << 5;
}

void TstHomeContentState::layoutFollowsWindowWidth()
{
    QFETCH(qreal, width);
    QFETCH(bool, narrow);
    QFETCH(int, columns);
    HomeContentState state;
    state.setWindowWidth(width);
    state.setGridWidth(width - (narrow ? 0 : 80));
    QCOMPARE(state.isNarrow(), narrow);
    QCOMPARE(state.columns(), columns);
    QCOMPARE(state.cardWidth() / state.cardHeight(), 0.6);
    QCOMPARE(state.cellWidth(), state.cardWidth() + 12);
    QCOMPARE(state.cellHeight(), state.cardHeight() + 16);
}

QTEST_MAIN(TstHomeContentState)
#include "tst_home_content_state.moc"
