// The reader in an offline session (a kept sign-in, the service unreachable since the
// start): a chapter that is not downloaded says "Hors ligne" at once instead of waiting on
// the service and the chapter's site, and asks neither of them.
#include "../library/library_fixture.h"
#include "screens/reader_screen_state.h"
#include "services/auth_service.h"

#include <QtTest>

using namespace kestrova;
using namespace kestrova::test;

class TstReaderOfflineSession : public QObject {
    Q_OBJECT
private slots:
    void chapterNotDownloadedSaysOffline_data();
    void chapterNotDownloadedSaysOffline();
};

void TstReaderOfflineSession::chapterNotDownloadedSaysOffline_data()
{
    QTest::addColumn<bool>("offline");
    QTest::newRow("offline session") << true;
    QTest::newRow("signed in, service answering") << false;
}

void TstReaderOfflineSession::chapterNotDownloadedSaysOffline()
{
    QFETCH(bool, offline);
    LibraryFixture f;
    if (offline) {
        await(f.secrets->write("auth_token", "kept.token.r"));
        await(f.prefs->setString(AuthService::kKeptProfileKey, R"({"username":"mina","email":"mina@test.fr"})"));
        await(f.auth().init()); // the service does not answer the token check
        QVERIFY(f.auth().isOffline());
    } else {
        f.signIn();
        QVERIFY(!f.auth().isOffline());
    }
    f.http->clearRequests();

    ReaderScreenState state;
    state.setRegistry(f.registry.get());
    state.setMangaSlug(QStringLiteral("alpha"));
    state.setCurrentChapter(2);
    await(state._loadChapter());

    QVERIFY(state.hasError());
    const bool saysOffline = state.errorMessage().contains(QStringLiteral("Hors ligne"));
    QVERIFY2(saysOffline == offline, qPrintable(state.errorMessage()));
    // Offline, neither the service nor a site was asked for the chapter; online, the
    // service was (and failed here, having no answer for it).
    const bool askedForTheWork = !f.requestsTo(HttpMethod::Get, "/mangas/alpha").isEmpty();
    QCOMPARE(askedForTheWork, !offline);
}

QTEST_MAIN(TstReaderOfflineSession)
#include "tst_reader_offline_session.moc"
