// The history page's state: the load from the service or the local cache, the token
// diagnostics, the views, the deletion and the way to a work's details.
#include "../library/library_fixture.h"
#include "platform/log.h"
#include "screens/history_screen_state.h"
#include "services/auth_service.h"
#include "services/reading_history.h"
#include <QSignalSpy>

#include <QtTest>

using namespace kestrova;
using namespace kestrova::test;

namespace {
// The reading-progress endpoint. A deletion goes to this path followed by "/" and the work's slug.
const QString kProgressPath = QStringLiteral("/users/mangas/reading-progress");

QByteArray catalogue()
{
    // A catalogue of two works. mangaJson's third argument is read back as the chapter count:
    // alpha's 40 gives "30/40" below, and gamma's 12 gives chaptersCount 12.
    return "[" + mangaJson("alpha", "Alpha", 40) + "," + mangaJson("beta", "Beta", 8) + "]";
}

QByteArray header(const HttpRequest& r, const QByteArray& name)
{
    // Header names are compared case-insensitively, and the first match wins. An empty QByteArray
    // means the header is absent, so a contains() check on it is false.
    for (const auto& h : r.headers)
        if (h.first.compare(name, Qt::CaseInsensitive) == 0)
            return h.second;
    return {};
}

QStringList field(const QVariantList& cards, const char* name)
{
    QStringList out;
    // A card without the key gives an empty string, which keeps the list aligned with the cards.
    for (const QVariant& c : cards)
        out << c.toMap().value(name).toString();
    return out;
}
} // namespace

class TstHistoryScreenState : public QObject {
    Q_OBJECT
private slots:
    void signedOutShowsErrorViewWithoutAsking();
    void serviceListShownNewestFirstWithCatalogueData();
    void bearerTokenIsDiagnosedCleanedAndNeverLogged();
    void emptyServiceListFallsBackToCacheEntries();
    void periodicSaveEntryShowsAsUnknownWork();
    void emptyEverywhereShowsEmptyView();
    void deleteConfirmationSentence();
    void deleteRemovesEveryLineOfTheWorkInPlace();
    void lineWithoutSlugIsRemovedLocallyAndOpensNothing();
    void deleteFailures_data();
    void deleteFailures();
    void cardOpensDetailsOfItsWork();
    void linesOfAWorkShareItsDownloadMark();
    void offlineSessionShowsTheKeptHistory();
};

void TstHistoryScreenState::signedOutShowsErrorViewWithoutAsking()
{
    LibraryFixture f;
    // The view reads "loading" before any load has run.
    HistoryScreenState state;
    state.setRegistry(f.registry.get());
    QCOMPARE(state.view(), QString("loading"));
    await(state._loadHistory());
    QCOMPARE(state.view(), QString("error"));
    QVERIFY(state.hasError());
    // No reading-progress request is made while signed out; at most one other request is allowed.
    QVERIFY(f.http->requests().size() <= 1); // at most the health check of the API client
    QVERIFY(f.requestsTo(HttpMethod::Get, kProgressPath).isEmpty());
}

void TstHistoryScreenState::serviceListShownNewestFirstWithCatalogueData()
{
    LibraryFixture f;
    f.signIn();
    f.onGet("/mangas", 200, catalogue());
    // The entries arrive out of order. The cards come newest updatedAt first: alpha, beta, then
    // inconnu.
    f.onGet(kProgressPath, 200, R"({"success":true,"progress":[
        {"mangaSlug":"beta","mangaTitle":"vieux titre","chapter":3,"progress":50,"updatedAt":"2025-01-10T09:00:00Z"},
        {"mangaSlug":"alpha","chapter":30,"progress":10,"updatedAt":"2025-03-05T10:00:00Z"},
        {"mangaSlug":"inconnu","mangaTitle":"Hors catalogue","chapter":2,"progress":100,"updatedAt":"2024-11-30T23:59:00Z"}
    ]})");
    HistoryScreenState state;
    state.setRegistry(f.registry.get());
    await(state._loadHistory());

    QCOMPARE(state.view(), QString("list"));
    QCOMPARE(state.countLine(), QString("3 mangas dans votre historique"));
    const QVariantList cards = state.cards();
    // A catalogue title wins over the entry's mangaTitle ("vieux titre" is shown as Beta). A slug
    // missing from the catalogue keeps its own mangaTitle.
    QCOMPARE(field(cards, "title"), (QStringList{"Alpha", "Beta", "Hors catalogue"}));
    // The percentage comes from chapter over catalogue count, not from the stored progress: 30/40
    // gives 75%, and 3/8 = 37.5 rounds to 38%. Without a count, progress 100 reads "Terminé".
    QCOMPARE(field(cards, "progressText"), (QStringList{"75% (30/40)", "38% (3/8)", "Terminé"}));
    QCOMPARE(field(cards, "dateText"), (QStringList{"05 Mar 2025", "10 Jan 2025", "30 Nov 2024"}));
    QCOMPARE(field(cards, "chapterLabel"), (QStringList{"CH. 30", "CH. 3", "CH. 2"}));
    // A work outside the catalogue has no cover URL.
    QCOMPARE(field(cards, "coverUrl"),
             (QStringList{"https://img.test/alpha.jpg", "https://img.test/beta.jpg", ""}));
    // The manga map holds the catalogue's two works, not the three history slugs.
    QCOMPARE(state.mangaMap().size(), 2);
}

void TstHistoryScreenState::bearerTokenIsDiagnosedCleanedAndNeverLogged()
{
    LibraryFixture f;
    // The sign-in drops one "Bearer " prefix; the second one reaches the history page.
    f.signIn("Bearer Bearer hdrSECRET.bodySECRET.sigSECRET");
    QCOMPARE(f.auth().token().value_or(""), QString("Bearer hdrSECRET.bodySECRET.sigSECRET"));
    f.onGet("/mangas", 200, catalogue());
    f.onGet(kProgressPath, 200, R"([{"mangaSlug":"alpha","chapter":1,"updatedAt":"2025-03-05T10:00:00Z"}])");
    HistoryScreenState state;
    state.setRegistry(f.registry.get());
    LogCapture log;
    await(state._loadHistory());

    const QStringList lines = log.lines();
    // The logged length is that of the stored token: 7 for "Bearer ", plus 9 + 1 + 10 + 1 + 9 for
    // the three dotted parts, which is 37.
    const qsizetype length = lines.indexOf("🔑 Longueur totale du token: 37");
    QVERIFY2(length >= 0, qPrintable(lines.join('\n')));
    QCOMPARE(lines.value(length + 1), QString("🔑 Format du token (vérifie JWT): Valide (3 parties)"));
    QCOMPARE(lines.value(length + 2), QString("🔑 Début du token (Bearer): Oui (à enlever)"));
    QCOMPARE(lines.value(length + 3), QString("🔑 Token nettoyé pour enlever \"Bearer\" en préfixe"));
    // No log line may contain any part of the token itself.
    for (const QString& l : lines)
        QVERIFY2(!l.contains("SECRET"), qPrintable(l));

    const auto requests = f.requestsTo(HttpMethod::Get, kProgressPath);
    QCOMPARE(requests.size(), 1);
    // The header carries a single "Bearer " prefix ahead of the cleaned token, not two.
    QCOMPARE(header(requests.first(), "Authorization"), QByteArray("Bearer hdrSECRET.bodySECRET.sigSECRET"));
    QCOMPARE(state.count(), 1);
}

void TstHistoryScreenState::emptyServiceListFallsBackToCacheEntries()
{
    LibraryFixture f;
    f.signIn();
    f.onGet("/mangas", 200, catalogue());
    f.onGet(kProgressPath, 200, R"({"success":true,"progress":[]})");
    // The cache entries come newest first: autre, alpha, beta. An empty title in the cache is
    // replaced from the catalogue.
    f.setHistoryCache(R"([
        {"manga":{"slug":"beta","title":"","cover":""},"mangaSlug":"beta","chapter":8,"currentChapter":8,"progress":100,"updatedAt":"2025-02-01T10:00:00.000"},
        {"manga":{"slug":"autre"},"mangaSlug":"autre","chapter":5,"progress":40,"updatedAt":"2025-02-03T10:00:00.000"},
        {"manga":{"slug":"alpha"},"mangaSlug":"alpha","chapter":9,"progress":20,"updatedAt":"2025-02-02T10:00:00.000"}
    ])");
    const QString cacheBefore = f.prefs->getString("readingHistoryCache").value();
    HistoryScreenState state;
    state.setRegistry(f.registry.get());
    LogCapture log;
    await(state._loadHistory());

    QVERIFY(log.contains("⚠️ Liste d'historique vide - Tentative de vérification du cache local"));
    QVERIFY(log.contains("✅ Cache local trouvé avec 3 éléments"));
    QVERIFY(log.contains("🔄 Utilisation du cache local à la place de l'API"));
    const QVariantList cards = state.cards();
    QCOMPARE(field(cards, "slug"), (QStringList{"autre", "alpha", "beta"}));
    QCOMPARE(field(cards, "title"), (QStringList{"Manga inconnu", "Alpha", "Beta"}));
    // autre has no catalogue count, so it shows its stored 40%. For alpha, 9/40 = 22.5 rounds to
    // 23%. beta at 8/8 with progress 100 reads "Complété".
    QCOMPARE(field(cards, "progressText"), (QStringList{"40%", "23% (9/40)", "Complété (8/8)"}));
    QCOMPARE(state.countLine(), QString("3 mangas dans votre historique"));
    // Titles are filled in memory only.
    QCOMPARE(f.prefs->getString("readingHistoryCache").value(), cacheBefore);
}

void TstHistoryScreenState::periodicSaveEntryShowsAsUnknownWork()
{
    LibraryFixture f;
    f.signIn();
    f.onGet("/mangas", 200, catalogue());
    f.onGet(kProgressPath, 401, R"({"success":false})"); // the service refuses: the API client gives the cache
    // The entry has only the reader's periodic-save keys, with no mangaSlug, chapter, progress or
    // updatedAt, and its manga title is not used.
    f.setHistoryCache(R"([{"manga":{"slug":"alpha","title":"Alpha","cover":""},"currentChapter":12,"currentPage":3,
        "totalPages":20,"readingProgress":15,"lastReadAt":"2020-01-01T00:00:00.000"}])");
    HistoryScreenState state;
    state.setRegistry(f.registry.get());
    await(state._loadHistory());

    QCOMPARE(state.count(), 1);
    const ReadingProgress& p = state.history().first();
    // The missing keys are read as an empty slug, chapter 0 and progress 0.
    QCOMPARE(p.mangaSlug, QString());
    QCOMPARE(p.chapter, 0);
    QCOMPARE(p.progress, 0);
    const QVariantMap card = state.cards().first().toMap();
    QCOMPARE(card.value("title").toString(), QString("Manga inconnu"));
    QCOMPARE(card.value("chapterLabel").toString(), QString("CH. 0"));
    QCOMPARE(card.value("progressText").toString(), QString("0%"));
    // With no updatedAt, the card shows the current date (English month, "dd MMM yyyy"), not
    // lastReadAt.
    const QDate today = QDate::currentDate();
    QCOMPARE(card.value("dateText").toString(), QLocale(QLocale::English, QLocale::UnitedStates)
                                                    .toString(today, "dd MMM yyyy"));
}

void TstHistoryScreenState::emptyEverywhereShowsEmptyView()
{
    LibraryFixture f;
    f.signIn();
    f.onGet("/mangas", 200, catalogue());
    f.onGet(kProgressPath, 200, R"({"success":true,"progress":[]})");
    HistoryScreenState state;
    state.setRegistry(f.registry.get());
    LogCapture log;
    await(state._loadHistory());
    // The empty view appears only after both the service list and the local cache turn out empty.
    QVERIFY(log.contains("⚠️ Aucun cache local trouvé"));
    QCOMPARE(state.view(), QString("empty"));
    QSignalSpy nav(&state, &HistoryScreenState::navigationRequested);
    // discover asks to navigate to "/home".
    state.discover();
    QCOMPARE(nav.count(), 1);
    QCOMPARE(nav.first().value(0).toString(), QString("/home"));
}

void TstHistoryScreenState::deleteConfirmationSentence()
{
    LibraryFixture f;
    f.signIn();
    f.onGet("/mangas", 200, catalogue());
    f.onGet(kProgressPath, 200, R"([
        {"mangaSlug":"alpha","mangaTitle":"ignoré","chapter":30,"updatedAt":"2025-03-05T10:00:00Z"},
        {"mangaSlug":"inconnu","chapter":2,"updatedAt":"2025-03-04T10:00:00Z"}])");
    HistoryScreenState state;
    state.setRegistry(f.registry.get());
    await(state._loadHistory());
    QSignalSpy asked(&state, &HistoryScreenState::deleteConfirmationRequested);
    // Row 0 is alpha, named by its catalogue title rather than "ignoré". Row 1 is outside the
    // catalogue, so it is called "ce manga".
    state._showDeleteConfirmation(0);
    state._showDeleteConfirmation(1);
    state._showDeleteConfirmation(5); // no such line: nothing
    QCOMPARE(asked.count(), 2);
    QCOMPARE(asked[0][0].toString(), QString("Voulez-vous vraiment supprimer Alpha (chapitre 30) de votre historique ?"));
    QCOMPARE(asked[1][0].toString(),
             QString("Voulez-vous vraiment supprimer ce manga (chapitre 2) de votre historique ?"));
}

void TstHistoryScreenState::deleteRemovesEveryLineOfTheWorkInPlace()
{
    LibraryFixture f;
    f.signIn();
    f.onGet("/mangas", 200, catalogue());
    // alpha appears three times, chapter 3 twice. The lines already come newest first, so row 3 is
    // the older alpha chapter 3.
    f.onGet(kProgressPath, 200, R"([
        {"mangaSlug":"alpha","chapter":3,"updatedAt":"2025-03-05T10:00:00Z"},
        {"mangaSlug":"alpha","chapter":4,"updatedAt":"2025-03-04T10:00:00Z"},
        {"mangaSlug":"beta","chapter":3,"updatedAt":"2025-03-03T10:00:00Z"},
        {"mangaSlug":"alpha","chapter":3,"updatedAt":"2025-03-02T10:00:00Z"},
        {"mangaSlug":"gamma","chapter":1,"updatedAt":"2025-03-01T10:00:00Z"}])");
    f.onDelete(kProgressPath + "/alpha", 200);
    HistoryScreenState state;
    state.setRegistry(f.registry.get());
    await(state._loadHistory());
    QCOMPARE(state.count(), 5);

    // The grid's rows are removed where they stand: no reset, and the cards that stay
    // keep their rows (and their delegates).
    QAbstractItemModel* model = state.cardModel();
    // A persistent index follows gamma from row 4 to row 1. That only happens if rows are removed,
    // not if the model is reset.
    const QPersistentModelIndex gamma = model->index(4, 0);
    QSignalSpy resets(model, &QAbstractItemModel::modelReset);
    QSignalSpy removed(model, &QAbstractItemModel::rowsRemoved);
    QSignalSpy messages(&state, &HistoryScreenState::messageRequested);
    state._showDeleteConfirmation(3); // the older alpha chapter 3
    state.confirmDelete();
    // The deletion is asynchronous, so the test waits up to 5 s for its message.
    QTRY_COMPARE_WITH_TIMEOUT(messages.count(), 1, 5000);
    QCOMPARE(messages.first().value(0).toString(), QString("Manga supprimé de l'historique"));
    QCOMPARE(messages.first().value(1).toString(), QString("info"));
    // The service forgot the work, and the local cache lost all its chapters: every card
    // of the work goes at once, not at the next load.
    QCOMPARE(field(state.cards(), "slug"), (QStringList{"beta", "gamma"}));
    QCOMPARE(field(state.cards(), "chapterLabel"), (QStringList{"CH. 3", "CH. 1"}));
    QCOMPARE(model->rowCount(), 2);
    QCOMPARE(resets.count(), 0);
    QVERIFY(removed.count() >= 1);
    QCOMPARE(gamma.row(), 1);
    QCOMPARE(f.requestsTo(HttpMethod::Delete, kProgressPath + "/alpha").size(), 1);
    // The page does not reload after a deletion.
    QCOMPARE(f.requestsTo(HttpMethod::Get, kProgressPath).size(), 1);

    // A new load with the same lines leaves the rows alone.
    await(state._loadHistory());
    QCOMPARE(resets.count(), 0);
}

void TstHistoryScreenState::lineWithoutSlugIsRemovedLocallyAndOpensNothing()
{
    LibraryFixture f;
    f.signIn();
    f.onGet("/mangas", 200, catalogue());
    // A 401 from the service makes the cache the source of lines.
    f.onGet(kProgressPath, 401, R"({"success":false})"); // the service refuses: the API client gives the cache
    // An entry of the reader's periodic save (no "mangaSlug") between two named ones.
    f.setHistoryCache(R"([
        {"manga":{"slug":"beta"},"mangaSlug":"beta","chapter":2,"updatedAt":"2025-02-01T10:00:00.000"},
        {"manga":{"slug":"alpha","title":"Alpha","cover":""},"currentChapter":12,"currentPage":3,
         "totalPages":20,"readingProgress":15,"lastReadAt":"2020-01-01T00:00:00.000"},
        {"manga":{"slug":"alpha"},"mangaSlug":"alpha","chapter":9,"updatedAt":"2025-01-01T10:00:00.000"}])");
    HistoryScreenState state;
    state.setRegistry(f.registry.get());
    await(state._loadHistory());
    // The slug-less entry carries no updatedAt, so it is dated today and appears first; it is
    // named "Manga inconnu" even though its manga object has a title.
    QCOMPARE(field(state.cards(), "title"), (QStringList{"Manga inconnu", "Beta", "Alpha"}));

    // A tap on it opens nothing: there is no work to ask the service about.
    QSignalSpy details(&state, &HistoryScreenState::detailsRequested);
    QSignalSpy messages(&state, &HistoryScreenState::messageRequested);
    state.openDetails(0);
    // A zero wait lets queued events run, so a late detailsRequested or message would be counted.
    QTest::qWait(0);
    QCOMPARE(details.count(), 0);
    QCOMPARE(messages.count(), 0);
    // Counts work-detail fetches, meaning any request under the library API's /mangas/ path.
    const auto detailRequests = [&] {
        int n = 0;
        for (const HttpRequest& r : f.http->requests())
            n += r.url.toString().startsWith(kLibraryApi + "/mangas/") ? 1 : 0;
        return n;
    };
    QCOMPARE(detailRequests(), 0);

    // Deleting it asks nothing of the service and takes it out of the local cache only.
    QSignalSpy resets(state.cardModel(), &QAbstractItemModel::modelReset);
    const qsizetype requestsBefore = f.http->requests().size();
    state._showDeleteConfirmation(0);
    state.confirmDelete();
    QTRY_COMPARE(messages.count(), 1);
    QCOMPARE(messages.first().value(0).toString(), QString("Manga supprimé de l'historique"));
    QCOMPARE(messages.first().value(1).toString(), QString("info"));
    // No HTTP request is made for this deletion.
    QCOMPARE(f.http->requests().size(), requestsBefore);
    QCOMPARE(field(state.cards(), "title"), (QStringList{"Beta", "Alpha"}));
    QCOMPARE(resets.count(), 0);
    const Json cache = f.historyCache();
    // Only the slug-less entry is taken out of the stored cache; beta and alpha stay in their
    // order.
    QCOMPARE(cache.size(), size_t(2));
    QVERIFY(cache[0].value("mangaSlug", "") == "beta");
    QVERIFY(cache[1].value("mangaSlug", "") == "alpha");
    // It stays gone after a new load.
    await(state._loadHistory());
    QCOMPARE(field(state.cards(), "title"), (QStringList{"Beta", "Alpha"}));
}

void TstHistoryScreenState::deleteFailures_data()
{
    QTest::addColumn<bool>("signedOutBeforeDelete");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("kind");
    // A 404 refusal is reported as an error. When signed out, the route's 200 is never reached and
    // the message is only "info".
    QTest::newRow("refused by the service") << false << 404 << "Erreur lors de la suppression" << "error";
    QTest::newRow("signed out meanwhile") << true << 200 << "Vous devez être connecté pour effectuer cette action"
                                          << "info";
}

void TstHistoryScreenState::deleteFailures()
{
    QFETCH(bool, signedOutBeforeDelete);
    QFETCH(int, status);
    QFETCH(QString, message);
    QFETCH(QString, kind);
    LibraryFixture f;
    f.signIn();
    f.onGet("/mangas", 200, catalogue());
    f.onGet(kProgressPath, 200, R"([{"mangaSlug":"alpha","chapter":3,"updatedAt":"2025-03-05T10:00:00Z"}])");
    f.onDelete(kProgressPath + "/alpha", status, R"({"success":false})");
    HistoryScreenState state;
    state.setRegistry(f.registry.get());
    await(state._loadHistory());
    if (signedOutBeforeDelete)
        await(f.auth().logout());

    QSignalSpy messages(&state, &HistoryScreenState::messageRequested);
    // Calls the deletion directly on the first line, without going through the confirmation.
    await(state._deleteFromHistory(state.lines().first()));
    QCOMPARE(messages.count(), 1);
    QCOMPARE(messages.first().value(0).toString(), message);
    QCOMPARE(messages.first().value(1).toString(), kind);
    // A failed deletion keeps the line in the list.
    QCOMPARE(state.count(), 1);
    // When signed out, no DELETE request is sent at all.
    QCOMPARE(f.requestsTo(HttpMethod::Delete, kProgressPath + "/alpha").size(), signedOutBeforeDelete ? 0 : 1);
}

void TstHistoryScreenState::cardOpensDetailsOfItsWork()
{
    LibraryFixture f;
    f.signIn();
    f.onGet("/mangas", 200, catalogue());
    f.onGet(kProgressPath, 200, R"([
        {"mangaSlug":"alpha","chapter":3,"updatedAt":"2025-03-05T10:00:00Z"},
        {"mangaSlug":"gamma","chapter":1,"updatedAt":"2025-03-04T10:00:00Z"}])");
    // The detail response wraps the work in a "manga" field.
    f.onGet("/mangas/gamma", 200, "{\"success\":true,\"manga\":" + mangaJson("gamma", "Gamma", 12) + "}");
    HistoryScreenState state;
    state.setRegistry(f.registry.get());
    await(state._loadHistory());

    QSignalSpy details(&state, &HistoryScreenState::detailsRequested);
    state.openDetails(0); // in the catalogue: at once, without asking the service
    // A work found in the catalogue is emitted synchronously, so the count is checked with no
    // wait.
    QCOMPARE(details.count(), 1);
    QCOMPARE(details[0][0].toMap().value("title").toString(), QString("Alpha"));
    QVERIFY(f.requestsTo(HttpMethod::Get, "/mangas/alpha").isEmpty());

    // gamma is not in the catalogue, so its details arrive only after GET /mangas/gamma answers.
    state.openDetails(1); // not in the catalogue: fetched first
    QTRY_COMPARE_WITH_TIMEOUT(details.count(), 2, 5000);
    QCOMPARE(details[1][0].toMap().value("title").toString(), QString("Gamma"));
    QCOMPARE(details[1][0].toMap().value("chaptersCount").toInt(), 12);
}

// Every line of a work carries the work's downloaded count, and a count that moves
// reaches those lines without the page loading again; a line that names no work has none.
void TstHistoryScreenState::linesOfAWorkShareItsDownloadMark()
{
    LibraryFixture f;
    f.signIn();
    f.onGet("/mangas", 200, catalogue());
    f.onGet(kProgressPath, 200, R"({"success":true,"progress":[
        {"mangaSlug":"alpha","chapter":30,"progress":10,"updatedAt":"2025-03-05T10:00:00Z"},
        {"mangaSlug":"beta","chapter":3,"progress":50,"updatedAt":"2025-02-10T09:00:00Z"},
        {"mangaSlug":"alpha","chapter":12,"progress":80,"updatedAt":"2025-01-10T09:00:00Z"},
        {"chapter":1,"progress":5,"updatedAt":"2024-12-01T09:00:00Z"}
    ]})");
    HistoryScreenState state;
    state.setRegistry(f.registry.get());
    // The count is set before the load, so the cards must pick it up when they are built.
    state.downloadMarks()->setCount("alpha", 2);
    await(state._loadHistory());
    QAbstractItemModel* model = state.cardModel();
    // The role number is looked up from its name, "downloadedCount", in roleNames.
    const int countRole = model->roleNames().key("downloadedCount");
    const auto counts = [&] {
        QList<int> out;
        for (int r = 0; r < model->rowCount(); ++r)
            out << model->index(r, 0).data(countRole).toInt();
        return out;
    };
    // The rows are alpha, beta, alpha, then the line without a slug. Both alpha rows show alpha's
    // 2, and the slug-less line shows 0.
    QCOMPARE(counts(), (QList<int>{2, 0, 2, 0}));

    const int loads = f.requestsTo(HttpMethod::Get, kProgressPath).size();
    state.downloadMarks()->setCount("beta", 1);
    state.downloadMarks()->setCount("alpha", 0);
    QCOMPARE(counts(), (QList<int>{0, 1, 0, 0}));
    // The changed counts reach the rows without a new reading-progress request.
    QCOMPARE(f.requestsTo(HttpMethod::Get, kProgressPath).size(), loads);
}

// The offline session: the history kept on the device is shown (never the kept token sent),
// and a refresh says "Hors ligne".
void TstHistoryScreenState::offlineSessionShowsTheKeptHistory()
{
    LibraryFixture f;
    // A kept token, a kept profile and a history entry stored on the device together make up an
    // offline session.
    await(f.secrets->write("auth_token", "kept.token.z"));
    await(f.prefs->setString(AuthService::kKeptProfileKey, R"({"username":"mina","email":"mina@test.fr"})"));
    await(f.prefs->setString(ReadingHistory::kKey,
                             R"([{"manga":{"slug":"alpha","title":"Alpha","cover":""},"mangaSlug":"alpha","chapter":3,)"
                             R"("currentChapter":3,"currentPage":4,"totalPages":20,"progress":20,"readingProgress":20}])"));
    await(f.auth().init()); // the service does not answer
    QVERIFY(f.auth().isOffline());
    // Clears the requests made during init, so only those made by the page are checked below.
    f.http->clearRequests(); // the start's own question about the token

    HistoryScreenState state;
    state.setRegistry(f.registry.get());
    await(state._loadHistory());
    QVERIFY(!state.hasError());
    QCOMPARE(state.count(), 1);
    for (const HttpRequest& r : f.http->requests())
        QVERIFY(!header(r, "Authorization").contains("kept.token.z"));

    QSignalSpy messages(&state, &HistoryScreenState::messageRequested);
    state.reload();
    // "Hors ligne" is emitted synchronously on reload, before loading ends.
    QCOMPARE(messages.count(), 1);
    QCOMPARE(messages.at(0).at(0).toString(), QString("Hors ligne"));
    QTRY_VERIFY(!state.isLoading());
    // The kept history still shows its one line after the reload.
    QCOMPARE(state.count(), 1);
}

QTEST_MAIN(TstHistoryScreenState)
#include "tst_history_screen_state.moc"
