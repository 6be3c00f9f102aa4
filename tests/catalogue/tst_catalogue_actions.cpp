// The catalogue page's actions that stand apart from its display: the random pick, the
// recent-list merge, the update check and the download page.
#include "catalogue/catalogue_loader.h"
#include "catalogue/random_pick.h"
#include "catalogue/update_check.h"
#include "catalogue_fixture.h"
#include "platform/log.h"

#include <QtTest>
#include <stdexcept>

using namespace kestrova;
using namespace kestrova::test;

class TstCatalogueActions : public QObject {
    Q_OBJECT
private slots:
    void randomPick_data();
    void randomPick();
    void randomPickReachesEveryWork();
    void mergeRecentTakesCatalogueRecords();
    void updateCheck_data();
    void updateCheck();
    void downloadPage_data();
    void downloadPage();
};

// An empty catalogue gives no work and its own message; with a single work the pick must be that
// work whatever the seed.
void TstCatalogueActions::randomPick_data()
{
    QTest::addColumn<QStringList>("slugs");
    QTest::addColumn<QString>("message");
    QTest::newRow("empty catalogue") << QStringList{} << "Aucun scan disponible pour la sélection aléatoire";
    QTest::newRow("one work") << QStringList{"solo-leveling"} << "Scan aléatoire sélectionné: solo-leveling";
}

void TstCatalogueActions::randomPick()
{
    QFETCH(QStringList, slugs);
    QFETCH(QString, message);
    QList<Manga> all;
    for (const QString& s : slugs)
        all.append(work(s));
    // A fixed seed keeps runs repeatable; with one work the result does not depend on it.
    QRandomGenerator random(7);
    const RandomPick pick = pickRandomManga(all, random);
    QCOMPARE(pick.message, message);
    QCOMPARE(pick.manga.has_value(), !slugs.isEmpty());
    if (pick.manga)
        QCOMPARE(pick.manga->slug, slugs.first());
}

// Over 200 draws from three works with seed 42, every work must come up at least once. The list is
// never empty, so each draw has a work to dereference.
void TstCatalogueActions::randomPickReachesEveryWork()
{
    const QList<Manga> all{work("a"), work("b"), work("c")};
    QRandomGenerator random(42);
    QSet<QString> seen;
    for (int i = 0; i < 200; ++i)
        seen.insert(pickRandomManga(all, random).manga->slug);
    QCOMPARE(seen, (QSet<QString>{"a", "b", "c"}));
}

// The catalogue holds id "1" twice and the later record (180 chapters) must win. The thin recent
// record for "1" is replaced by it, and "9", unknown to the catalogue, is kept as sent. Both ids
// are collected, and one log line is written per recent record, in order.
void TstCatalogueActions::mergeRecentTakesCatalogueRecords()
{
    Manga full = work("solo-leveling", "Solo Leveling", "1");
    full.chapterCount = 179;
    Manga later = full;
    later.chapterCount = 180; // the same id twice: the later record wins
    const QList<Manga> all{full, work("x", "X", "2"), later};
    Manga thin = work("solo-leveling", "solo (récent)", "1");
    thin.chapterCount = 0;
    const Manga unknown = work("nano", "Nano", "9");
    LogCapture log;
    const RecentMerge merged = mergeRecent(all, {thin, unknown});
    QCOMPARE(merged.enriched.size(), 2);
    QCOMPARE(merged.enriched[0].chapterCount, qint64(180));
    QCOMPARE(merged.enriched[1].title, QString("Nano"));
    QCOMPARE(merged.ids, (QSet<QString>{"1", "9"}));
    QCOMPARE(log.lines(), (QStringList{"✅ Information complète trouvée pour manga récent: Solo Leveling",
                                       "⚠️ Pas d'information complète pour manga récent: Nano"}));
}

// Each row gives whether a user is signed in, the version answer (empty means no route is
// scripted, so the request fails), whether the page is still mounted, and the expected outcome and
// log line.
void TstCatalogueActions::updateCheck_data()
{
    QTest::addColumn<bool>("signedIn");
    QTest::addColumn<QByteArray>("answer"); // "" = the version endpoint fails
    QTest::addColumn<bool>("mounted");
    QTest::addColumn<int>("outcome");
    QTest::addColumn<QString>("logged");
    QTest::newRow("signed out") << false << QByteArray(R"({"success":true,"value":"9.0.0"})") << true
                                << int(UpdateCheckOutcome::NotSignedIn)
                                << "🔄 Utilisateur non connecté, pas de vérification de version";
    QTest::newRow("newer version") << true << QByteArray(R"({"success":true,"value":"2.2.0"})") << true
                                   << int(UpdateCheckOutcome::ShowDialog)
                                   << "✅ Mise à jour disponible, affichage de la notification";
    QTest::newRow("same version") << true << QByteArray(R"({"success":true,"value":"2.1.2"})") << true
                                  << int(UpdateCheckOutcome::NoUpdate) << "✅ Aucune mise à jour disponible";
    QTest::newRow("no answer") << true << QByteArray() << true << int(UpdateCheckOutcome::NoUpdate)
                               << "✅ Aucune mise à jour disponible";
    // The page reports itself gone only after a newer version arrives, so the check gives PageGone
    // instead of showing the dialog.
    QTest::newRow("page gone meanwhile") << true << QByteArray(R"({"success":true,"value":"3"})") << false
                                         << int(UpdateCheckOutcome::PageGone)
                                         << "⚠️ Widget non monté, notification non affichée";
}

void TstCatalogueActions::updateCheck()
{
    QFETCH(bool, signedIn);
    QFETCH(QByteArray, answer);
    QFETCH(bool, mounted);
    QFETCH(int, outcome);
    QFETCH(QString, logged);
    CatalogueFixture f;
    if (signedIn)
        f.signIn();
    if (!answer.isEmpty())
        f.onGet("/settings/clientVersion", 200, answer);
    LogCapture log;
    // The lambda is the mounted test checkForUpdates asks; it returns the row's fixed answer.
    const UpdateCheckOutcome got =
        await(checkForUpdates(&f.auth(), f.registry->versionService(), [mounted] { return mounted; }));
    QCOMPARE(int(got), outcome);
    QVERIFY2(log.lines().contains(logged), qPrintable(log.joined()));
    // A signed-in check asks the version endpoint exactly once; a signed-out one never asks.
    QCOMPARE(f.requestCount("/settings/clientVersion"), signedIn ? 1 : 0);
}

// The address is webRoot with its query dropped and "#download" set as the fragment; http and file
// roots are never handed to the opener and end as CannotOpen.
void TstCatalogueActions::downloadPage_data()
{
    QTest::addColumn<QString>("webRoot");
    QTest::addColumn<QString>("opener"); // "yes", "no", "throws"
    QTest::addColumn<QString>("opened");  // the address handed to the opener ("" = none)
    QTest::addColumn<int>("result");
    QTest::newRow("opened") << "https://kestrova.test/" << "yes" << "https://kestrova.test/#download"
                            << int(DownloadPageResult::Opened);
    QTest::newRow("root with a path") << "https://kestrova.test/site?x=1" << "yes"
                                      << "https://kestrova.test/site#download" << int(DownloadPageResult::Opened);
    QTest::newRow("opener refuses") << "https://kestrova.test/" << "no" << "https://kestrova.test/#download"
                                    << int(DownloadPageResult::CannotOpen);
    QTest::newRow("opener fails") << "https://kestrova.test/" << "throws" << "https://kestrova.test/#download"
                                  << int(DownloadPageResult::Failed);
    QTest::newRow("not https: never opened") << "http://kestrova.test/" << "yes" << ""
                                             << int(DownloadPageResult::CannotOpen);
    QTest::newRow("another scheme: never opened") << "file:///etc/passwd" << "yes" << ""
                                                  << int(DownloadPageResult::CannotOpen);
}

void TstCatalogueActions::downloadPage()
{
    QFETCH(QString, webRoot);
    QFETCH(QString, opener);
    QFETCH(QString, opened);
    QFETCH(int, result);
    BuildConfig c = BuildConfig::defaults();
    c.webRoot = webRoot;
    QString handed;
    // Records the address it is given, then throws or answers yes or no as the row says.
    const UrlOpener fake = [&](const QUrl& url) {
        handed = url.toString();
        if (opener == "throws")
            throw std::runtime_error("no browser");
        return opener == "yes";
    };
    LogCapture log;
    QString error;
    QCOMPARE(int(openDownloadPage(downloadPageUrl(c), fake, &error)), result);
    QCOMPARE(handed, opened);
    // When the opener throws, the exception's text must reach both the error out-parameter and the
    // warning log line.
    if (result == int(DownloadPageResult::Failed)) {
        QCOMPARE(error, QString("no browser"));
        QVERIFY(log.lines().contains("⚠️ Erreur lors de l'ouverture du lien: no browser"));
    }
}

QTEST_MAIN(TstCatalogueActions)
#include "tst_catalogue_actions.moc"
