// The settings page's state: the profile and sign-out, the auto-login switch with its
// password dialog, and the theme carousel applying themes live.
#include "../library/library_fixture.h"
#include "platform/chapter_archive.h"
#include "platform/log.h"
#include "screens/settings_screen_state.h"
#include "services/download_queue.h"
#include "services/progress_sync.h"
#include "theme/app_theme.h"

#include <QBuffer>
#include <QImage>
#include <QTemporaryDir>
#include <QtTest>

using namespace kestrova;
using namespace kestrova::test;

namespace {
// The theme applications of a carousel movement, in order, and the lines they wrote.
struct Applied {
    QList<int> indexes;
    QStringList directLines;
};

// Spins the event loop until neither the carousel animation nor a theme application is running,
// and fails after five seconds.
void waitForCarousel(SettingsScreenState& state)
{
    QTRY_VERIFY_WITH_TIMEOUT(!state.isCarouselAnimating() && !state.isApplyingTheme(), 5000);
}

// Returns what follows prefix in each captured line that starts with it, in capture order: "Thème
// directement appliqué: violet" yields "violet".
QStringList linesStartingWith(const LogCapture& log, const QString& prefix)
{
    QStringList out;
    for (const QString& l : log.lines())
        if (l.startsWith(prefix))
            out << l.mid(prefix.size());
    return out;
}
// A registry whose download queue keeps one finished chapter in the folder "first/" of a
// temporary folder.
struct DownloadsFixture {
    // The temporary folder and everything written under it are removed when the fixture is
    // destroyed.
    QTemporaryDir dir;
    // store holds the saved download entries, shared by the helper queue below and the registry's
    // queue.
    std::shared_ptr<MemoryPreferenceStore> store = std::make_shared<MemoryPreferenceStore>();
    std::unique_ptr<ServiceRegistry> registry;
    // queue points into the queue owned by registry and is valid only while registry lives.
    DownloadQueue* queue = nullptr;

    DownloadsFixture()
    {
        DownloadQueue::Options options;
        options.folder = dir.filePath("first");
        options.minFreeBytes = 0;
        // The client factory yields no HTTP client, so neither queue has anything to download
        // with.
        const auto noClient = []() -> std::shared_ptr<HttpClient> { return nullptr; };
        // A short-lived queue built with the same options only computes where chapter 4's archive
        // belongs, so the file can be written there before the registry's queue exists.
        const QString archive = DownloadQueue(store, noClient, BuildConfig::defaults(), options).archivePath("tonnerre", 4);
        // One 8 by 12 page is encoded as PNG in memory and becomes the archive's only page.
        QImage page(8, 12, QImage::Format_RGB32);
        page.fill(Qt::darkCyan);
        QByteArray png;
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        page.save(&buffer, "PNG");
        // open, addPage and commit run in that order, and commit finishes the archive with empty
        // ComicInfo metadata.
        ChapterArchiveWriter writer(archive);
        writer.open();
        writer.addPage(png);
        writer.commit(ComicInfo{});

        // A Done entry carrying the real archive size, saved to store, lets the registry's queue
        // find the chapter as already downloaded.
        DownloadEntry done;
        done.slug = "tonnerre";
        done.chapter = 4;
        done.workTitle = "Tonnerre";
        done.state = DownloadState::Done;
        done.archiveBytes = QFileInfo(archive).size();
        await(DownloadStore(store).save({done}));

        ServiceRegistry::Services s;
        // The preferences get their own memory store; only the downloads share store.
        s.preferences = std::make_shared<MemoryPreferenceStore>();
        s.downloads = std::make_unique<DownloadQueue>(store, noClient, BuildConfig::defaults(), options);
        registry = std::make_unique<ServiceRegistry>(std::move(s));
        queue = registry->downloads();
    }
};
} // namespace

class TstSettingsScreenState : public QObject {
    Q_OBJECT
private slots:
    void profileFollowsSignIn();
    void signOutLeadsToLogin();
    void autoLoginOn_data();
    void autoLoginOn();
    void passwordDialog_data();
    void passwordDialog();
    void autoLoginOffClearsCredentials();
    void openingOnStoredThemeWritesNothing();
    void buttonsWrapAndApplyEveryCardPassed_data();
    void buttonsWrapAndApplyEveryCardPassed();
    void successivePressesMoveOneCardEach();
    void quickPressesWhileWritesLagEachMoveOneCard();
    void wheelAndDragApplyTheCardReached();
    void aboutValues();
    void downloadFolderMovesTheArchives();
    void downloadFolderRefusals_data();
    void downloadFolderRefusals();
    void downloadFolderWithoutQueue();
    void pendingPositionsAreCounted();
};

// Before sign-in the profile shows placeholder name and email. Signing in on the fixture emits
// changed, and the profile follows without re-registering.
void TstSettingsScreenState::profileFollowsSignIn()
{
    LibraryFixture f;
    SettingsScreenState state;
    state.setRegistry(f.registry.get());
    QCOMPARE(state.userName(), QString("Utilisateur"));
    QCOMPARE(state.userEmail(), QString("aucun@exemple.test"));
    QSignalSpy changed(&state, &SettingsScreenState::changed);
    f.signIn();
    QVERIFY(changed.count() >= 1);
    QCOMPARE(state.userName(), QString("mina"));
    QCOMPARE(state.userEmail(), QString("mina@test.fr"));
}

// logoutTask signs out and requests "/login" with false exactly once, and the name returns to the
// placeholder.
void TstSettingsScreenState::signOutLeadsToLogin()
{
    LibraryFixture f;
    f.signIn();
    SettingsScreenState state;
    state.setRegistry(f.registry.get());
    QSignalSpy nav(&state, &SettingsScreenState::navigationRequested);
    await(state.logoutTask());
    QVERIFY(!f.auth().isAuthenticated());
    QCOMPARE(nav.count(), 1);
    QCOMPARE(nav.first(), (QVariantList{"/login", false}));
    QCOMPARE(state.userName(), QString("Utilisateur"));
}

// Rows give whether the user is signed in, whether credentials are already saved, and whether
// turning the switch on must ask for the password.
void TstSettingsScreenState::autoLoginOn_data()
{
    QTest::addColumn<bool>("signedIn");
    QTest::addColumn<bool>("credentialsSaved");
    QTest::addColumn<bool>("dialog");
    QTest::newRow("signed in, credentials already saved: no dialog") << true << true << false;
    QTest::newRow("signed out: the flag only") << false << false << false;
    QTest::newRow("signed in, nothing saved: the password dialog") << true << false << true;
}

// Turning the switch on sets the flag in every row. The dialog signal fires only when signed in
// with nothing saved, and no message is emitted.
void TstSettingsScreenState::autoLoginOn()
{
    QFETCH(bool, signedIn);
    QFETCH(bool, credentialsSaved);
    QFETCH(bool, dialog);
    LibraryFixture f;
    if (signedIn)
        f.signIn();
    if (credentialsSaved)
        await(f.registry->storage()->saveCredentials("mina@test.fr", "ancien-mot"));
    SettingsScreenState state;
    state.setRegistry(f.registry.get());
    QVERIFY(!state.autoLogin());
    QSignalSpy asked(&state, &SettingsScreenState::saveCredentialsDialogRequested);
    QSignalSpy messages(&state, &SettingsScreenState::messageRequested);
    await(state.toggleAutoLogin(true));
    QVERIFY(state.autoLogin());
    QCOMPARE(asked.count(), dialog ? 1 : 0);
    QCOMPARE(messages.count(), 0);
    // Nothing else was written: saved credentials are as they were.
    const auto saved = await(f.registry->storage()->getSavedCredentials());
    QCOMPARE(saved.has_value(), credentialsSaved);
}

// Rows give how the password dialog ends, the flag expected afterwards, whether credentials end up
// saved, and the message expected.
void TstSettingsScreenState::passwordDialog_data()
{
    QTest::addColumn<QString>("action"); // "dismiss", "cancel", "confirm"
    QTest::addColumn<bool>("flag");
    QTest::addColumn<bool>("saved");
    QTest::addColumn<QString>("message");
    QTest::newRow("dismissed by a click outside") << "dismiss" << true << false << "";
    QTest::newRow("Annuler") << "cancel" << false << false << "";
    QTest::newRow("Confirmer") << "confirm" << true << true << "Auto-connexion activée";
}

// Each row opens the dialog by turning auto-login on while signed in, then ends it one way.
void TstSettingsScreenState::passwordDialog()
{
    QFETCH(QString, action);
    QFETCH(bool, flag);
    QFETCH(bool, saved);
    QFETCH(QString, message);
    LibraryFixture f;
    f.signIn();
    SettingsScreenState state;
    state.setRegistry(f.registry.get());
    QSignalSpy asked(&state, &SettingsScreenState::saveCredentialsDialogRequested);
    QSignalSpy messages(&state, &SettingsScreenState::messageRequested);
    await(state.toggleAutoLogin(true));
    QCOMPARE(asked.count(), 1);

    if (action == "dismiss") {
        // A refused "Confirmer" and a revealed password first, then a click outside.
        QVERIFY(!state.confirmSaveCredentials(""));
        // Revealing the password first shows that closing the dialog restores obscurePassword and
        // clears passwordError.
        state.toggleObscurePassword();
        // A dismissal leaves the switch on with nothing saved, as its row expects.
        state.saveCredentialsDialogClosed();
        QCOMPARE(state.passwordError(), QString());
        QVERIFY(state.obscurePassword());
    } else if (action == "cancel") {
        state.cancelSaveCredentials();
        QCOMPARE(state.autoLogin(), false); // the switch is off again at once
    } else if (action == "confirm") {
        // An empty field keeps the dialog open with its error; nothing is stored.
        QVERIFY(!state.confirmSaveCredentials(""));
        QCOMPARE(state.passwordError(), QString("Veuillez entrer votre mot de passe"));
        // A non-empty password is accepted. Saving and the message happen asynchronously, hence
        // the QTRY.
        QVERIFY(state.confirmSaveCredentials("Secret-42"));
        QTRY_COMPARE(messages.count(), 1);
        QCOMPARE(messages.first(), (QVariantList{message, "info", 2000}));
    }
    // QTRY because the flag can settle only after the asynchronous storage work.
    QTRY_COMPARE(state.autoLogin(), flag);
    const auto credentials = await(f.registry->storage()->getSavedCredentials());
    QCOMPARE(credentials.has_value(), saved);
    if (saved) {
        // The stored email is the signed-in account's, not something typed in the dialog.
        QCOMPARE(credentials->email, QString("mina@test.fr"));
        QCOMPARE(credentials->password, QString("Secret-42"));
        QVERIFY(!f.prefs->getString("saved_password")); // the password stays in the protected store
    }
    if (message.isEmpty())
        QCOMPARE(messages.count(), 0);
}

// Turning auto-login off deletes the saved credentials and shows one info message lasting 2000.
void TstSettingsScreenState::autoLoginOffClearsCredentials()
{
    LibraryFixture f;
    f.signIn();
    await(f.registry->storage()->setAutoLogin(true));
    await(f.registry->storage()->saveCredentials("mina@test.fr", "ancien-mot"));
    SettingsScreenState state;
    state.setRegistry(f.registry.get());
    QVERIFY(state.autoLogin());
    QSignalSpy messages(&state, &SettingsScreenState::messageRequested);
    await(state.toggleAutoLogin(false));
    QVERIFY(!state.autoLogin());
    QVERIFY(!await(f.registry->storage()->getSavedCredentials()));
    QCOMPARE(messages.count(), 1);
    QCOMPARE(messages.first(), (QVariantList{"Identifiants de connexion supprimés", "info", 2000}));
}

// The stored index 3 is written before the registry starts. Opening on it must place the carousel
// there directly and write no preference.
void TstSettingsScreenState::openingOnStoredThemeWritesNothing()
{
    LibraryFixture f([](CountingPreferenceStore& p) { await(p.setInt("themeIndex", 3)); });
    // Waits until the settings service has loaded the stored index.
    QTRY_COMPARE(f.registry->settingsService()->themeIndex(), 3);
    // The layer already holds the theme the stored index names, so a correct opening redraws once
    // with the same theme.
    ThemeLayer layer(f.prefs, AppTheme::lightTheme(), AppTheme::purpleTheme());
    // writes is emptied so that only writes caused by the screen are counted.
    f.prefs->writes.clear();

    SettingsScreenState state;
    state.setRegistry(f.registry.get());
    state.setThemeLayer(&layer);
    QSignalSpy redraws(&layer, &ThemeLayer::themeChanged);
    LogCapture log;
    // _onFirstFrame triggers the carousel's first placement.
    state._onFirstFrame();
    waitForCarousel(state);

    QCOMPARE(state.carouselPosition(), 3.0); // the fourth card, without animation
    QCOMPARE(state.themeIndex(), 3);         // the fourth dot
    QCOMPARE(linesStartingWith(log, "Thème directement appliqué: "), QStringList{"violet"});
    QCOMPARE(f.prefs->writes, QStringList{});
    QVERIFY(!log.contains("🎨 Changement de thème appliqué"));
    QCOMPARE(redraws.count(), 1); // handed the theme it already shows
    QCOMPARE(layer.darkSlot().name, QString("violet"));
}

// Rows give the start index, which button is pressed, every themeApplied index in order, and the
// names logged as applied directly.
void TstSettingsScreenState::buttonsWrapAndApplyEveryCardPassed_data()
{
    QTest::addColumn<int>("start");
    QTest::addColumn<bool>("next");
    QTest::addColumn<QList<int>>("applied");
    QTest::addColumn<QStringList>("direct");
    // The button applies its card first; the carousel then reports each card it crosses.
    QTest::newRow("Thème suivant on vert") << 4 << true << QList<int>{0, 3, 2, 1, 0}
                                           << QStringList{"violet", "bleu", "gris", "sombre"};
    QTest::newRow("Thème précédent on sombre") << 0 << false << QList<int>{4, 1, 2, 3, 4}
                                               << QStringList{"gris", "bleu", "violet", "vert"};
    // A plain step from 1 to 2: the button and the carousel each report 2, and one name is logged.
    QTest::newRow("Thème suivant on gris") << 1 << true << QList<int>{2, 2} << QStringList{"bleu"};
}

// After the movement, carousel position, service index, stored preference and the layer's dark
// slot all equal the last applied index, and the light slot is unchanged.
void TstSettingsScreenState::buttonsWrapAndApplyEveryCardPassed()
{
    QFETCH(int, start);
    QFETCH(bool, next);
    QFETCH(QList<int>, applied);
    QFETCH(QStringList, direct);
    LibraryFixture f([start](CountingPreferenceStore& p) { await(p.setInt("themeIndex", start)); });
    QTRY_COMPARE(f.registry->settingsService()->themeIndex(), start);
    ThemeLayer layer(f.prefs, AppTheme::lightTheme(), AppTheme::themeForIndex(start));
    SettingsScreenState state;
    state.setRegistry(f.registry.get());
    state.setThemeLayer(&layer);
    state._onFirstFrame();
    waitForCarousel(state);

    QList<int> seen;
    // Connected after the first placement, so only the applications caused by the press are
    // recorded.
    connect(&state, &SettingsScreenState::themeApplied, this, [&](int i) { seen << i; });
    LogCapture log;
    next ? state.nextTheme() : state.previousTheme();
    // The press starts the animation at once, before any event is processed.
    QVERIFY(state.isCarouselAnimating());
    waitForCarousel(state);

    QCOMPARE(seen, applied);
    QCOMPARE(linesStartingWith(log, "Thème directement appliqué: "), direct);
    const int last = applied.last();
    QCOMPARE(state.carouselPosition(), double(last));
    QCOMPARE(f.registry->settingsService()->themeIndex(), last);
    QCOMPARE(f.prefs->getInt("themeIndex").value_or(-1), qint64(last));
    QCOMPARE(layer.darkSlot(), AppTheme::themeForIndex(last));
    QCOMPARE(layer.lightSlot(), AppTheme::lightTheme());
}

// While writes are held, three quick presses still advance exactly three cards, from 0 to 3,
// without merging or skipping. Two back presses then reach 1.
void TstSettingsScreenState::quickPressesWhileWritesLagEachMoveOneCard()
{
    LibraryFixture f;
    ThemeLayer layer(f.prefs, AppTheme::lightTheme(), AppTheme::darkTheme());
    SettingsScreenState state;
    state.setRegistry(f.registry.get());
    state.setThemeLayer(&layer);
    state._onFirstFrame();
    // The store is slow: the first application is still being written when the user has
    // pressed "Thème suivant" three times.
    f.prefs->holdWrites = true;
    state.nextTheme();
    state.nextTheme();
    state.nextTheme();
    // Releasing writes lets the queued applications finish, and QTRY waits for the last of them.
    f.prefs->holdWrites = false;
    waitForCarousel(state);
    QTRY_VERIFY(!state.isApplyingTheme());
    QCOMPARE(state.carouselPosition(), 3.0);
    QCOMPARE(f.registry->settingsService()->themeIndex(), 3);
    // And back twice, the same way.
    f.prefs->holdWrites = true;
    state.previousTheme();
    state.previousTheme();
    f.prefs->holdWrites = false;
    waitForCarousel(state);
    QTRY_VERIFY(!state.isApplyingTheme());
    QCOMPARE(f.registry->settingsService()->themeIndex(), 1);
}

// Each press must move the carousel steadily toward its target card and stop exactly there.
void TstSettingsScreenState::successivePressesMoveOneCardEach()
{
    LibraryFixture f;
    ThemeLayer layer(f.prefs, AppTheme::lightTheme(), AppTheme::darkTheme());
    SettingsScreenState state;
    state.setRegistry(f.registry.get());
    state.setThemeLayer(&layer);
    state._onFirstFrame();
    // positions records the carousel position at every carouselMoved signal.
    QList<double> positions;
    connect(&state, &SettingsScreenState::carouselMoved, this, [&] { positions << state.carouselPosition(); });
    QList<int> seen;
    connect(&state, &SettingsScreenState::themeApplied, this, [&](int i) { seen << i; });
    // Each movement goes from one card to the next, one way: never a jump back to where an
    // earlier movement started, nor past the card asked for. (Frames may be far apart on a
    // busy machine, so the size of one step says nothing.)
    const auto press = [&](bool next, double from, double to) {
        positions.clear();
        next ? state.nextTheme() : state.previousTheme();
        waitForCarousel(state);
        // Starting from the movement's origin, each reported position must lie between the
        // previous one and the target in the press's direction, and the last must equal the
        // target.
        double last = from;
        for (const double p : positions) {
            QVERIFY2(next ? p >= last && p <= to : p <= last && p >= to,
                     qPrintable(QStringLiteral("%1 -> %2 on the way to %3").arg(last).arg(p).arg(to)));
            last = p;
        }
        QCOMPARE(last, to);
    };
    press(true, 0, 1);
    press(true, 1, 2);
    press(true, 2, 3);
    press(false, 3, 2);
    // Each press reports its target twice, once from the button and once when the carousel reaches
    // the card: 1,1 then 2,2 then 3,3, and 2,2 for the way back.
    QCOMPARE(seen, (QList<int>{1, 1, 2, 2, 3, 3, 2, 2}));
    QCOMPARE(state.carouselPosition(), 2.0);
}

void TstSettingsScreenState::wheelAndDragApplyTheCardReached()
{
    LibraryFixture f;
    ThemeLayer layer(f.prefs, AppTheme::lightTheme(), AppTheme::darkTheme());
    SettingsScreenState state;
    state.setRegistry(f.registry.get());
    state.setThemeLayer(&layer);
    state._onFirstFrame();
    QCOMPARE(state.carouselPosition(), 0.0);

    LogCapture log;
    // At position 0 a step of -1 has no card to go to, so no animation starts and no theme is
    // applied.
    state.stepCarousel(-1); // already on the first card: nothing to scroll
    QVERIFY(!state.isCarouselAnimating());
    state.stepCarousel(+1);
    waitForCarousel(state);
    QCOMPARE(f.registry->settingsService()->themeIndex(), 1);

    // A drag past the middle of the next card reports it; let go there, the carousel settles on
    // that card without reporting anything new.
    for (double x : {1.2, 1.45, 1.55, 1.7})
        state.carouselScrolled(x);
    // Letting go after the drag animates onto card 2, which was already reported when the drag
    // crossed 1.5, so nothing new is logged.
    state.settleCarousel();
    QVERIFY(state.isCarouselAnimating());
    waitForCarousel(state);
    QCOMPARE(state.carouselPosition(), 2.0);
    QCOMPARE(f.registry->settingsService()->themeIndex(), 2);
    // A drag that stays short of the middle comes back to its card.
    state.carouselScrolled(2.3);
    state.settleCarousel();
    waitForCarousel(state);
    QCOMPARE(state.carouselPosition(), 2.0);
    QCOMPARE(linesStartingWith(log, "Thème directement appliqué: "), (QStringList{"gris", "bleu"}));
    QCOMPARE(layer.darkSlot().name, QString("bleu"));
}

void TstSettingsScreenState::aboutValues()
{
    LibraryFixture f;
    SettingsScreenState state;
    state.setRegistry(f.registry.get());
    QCOMPARE(state.version(), QString("2.1.2"));
    QCOMPARE(state.developerCredit(), QString("Équipe de test"));
    // Five theme cards, and the fifth, at index 4, is titled "Thème vert".
    QCOMPARE(state.themeCards().size(), 5);
    QCOMPARE(state.themeCards().at(4).toMap().value("title").toString(), QString("Thème vert"));
}

// A folder given as a path, a "~/" path or the file address a folder picker gives: the
// finished archives move there, the queue downloads there from now on and still counts
// them as downloaded, and the row says where they went.
void TstSettingsScreenState::downloadFolderMovesTheArchives()
{
    DownloadsFixture f;
    QVERIFY(f.queue);
    SettingsScreenState state;
    state.setRegistry(f.registry.get());
    // downloadFolder is dereferenced directly, so it must be non-null once a registry is set, even
    // without a queue.
    DownloadFolderSetting& row = *state.downloadFolder();
    QVERIFY(row.available());
    QCOMPARE(row.folder(), f.dir.filePath("first"));
    const QString before = f.queue->archivePath("tonnerre", 4);
    QVERIFY(QFile::exists(before));

    // HOME points into the temporary folder so "~/" expands there. RestoreHome puts the old value
    // back on every exit, including a failed check that returns early.
    const QString home = f.dir.filePath("home");
    QVERIFY(QDir().mkpath(home));
    const QByteArray savedHome = qgetenv("HOME");
    qputenv("HOME", home.toUtf8());
    struct RestoreHome {
        QByteArray value;
        ~RestoreHome() { qputenv("HOME", value); }
    } restore{savedHome};

    // Each case pairs the text typed with the folder expected: a trailing slash is dropped, "~/"
    // expands to HOME, and a file URL with a space becomes its local path.
    const struct {
        QString input;
        QString folder;
    } moves[] = {
        {f.dir.filePath("second") + "/", f.dir.filePath("second")},
        {"~/Mangas", home + "/Mangas"},
        {QUrl::fromLocalFile(f.dir.filePath("third dir")).toString(), f.dir.filePath("third dir")},
    };
    // The moves chain, each starting from the previous case's folder, and the archive's first
    // location must stay empty.
    for (const auto& move : moves) {
        QSignalSpy changed(&row, &DownloadFolderSetting::changed);
        // On failure the row's status text is printed, to show why the change was refused.
        QVERIFY2(row.changeFolder(move.input), qPrintable(row.statusText()));
        QVERIFY(!row.statusIsError());
        QCOMPARE(row.statusText(), "Téléchargements déplacés vers " + move.folder + ".");
        QCOMPARE(row.folder(), move.folder);
        QVERIFY(changed.count() >= 1);
        const QString after = f.queue->archivePath("tonnerre", 4);
        QVERIFY2(after.startsWith(move.folder + "/"), qPrintable(after));
        QVERIFY(QFile::exists(after));
        QVERIFY(!QFile::exists(before));
        QVERIFY(f.queue->isDownloaded("tonnerre", 4));
        QCOMPARE(f.queue->downloadedArchive("tonnerre", 4), after);
    }

    // The same folder again: nothing moves, and the row says so without an error.
    QVERIFY(row.changeFolder(f.dir.filePath("third dir")));
    // Choosing the current folder returns true and sets a non-error status.
    QVERIFY(!row.statusIsError());
    QCOMPARE(row.statusText(), QString("Les téléchargements sont déjà dans ce dossier."));
}

// Texts that name no usable folder: the row says why in French, nothing moves and the
// folder stays the same.
void TstSettingsScreenState::downloadFolderRefusals_data()
{
    // QString::arg fills "%1" with the temporary folder's path in both the input and the message.
    QTest::addColumn<QString>("input"); // "%1": the temporary folder
    QTest::addColumn<QString>("message"); // the start of the line shown
    QTest::newRow("blank") << "   " << "Choisissez un dossier pour les téléchargements.";
    QTest::newRow("relative path") << "Mangas/hors-ligne" << "Indiquez le chemin complet du dossier";
    QTest::newRow("web address") << "https://exemple.test/mangas" << "Indiquez le chemin complet du dossier";
    QTest::newRow("an existing file") << "%1/fichier" << "« %1/fichier » est un fichier, pas un dossier.";
    // A path under an existing file cannot be created, and the refusal names the full path.
    QTest::newRow("inside a file") << "%1/fichier/sous-dossier" << "Impossible d'utiliser le dossier %1/fichier/sous-dossier";
}
void TstSettingsScreenState::downloadFolderRefusals()
{
    QFETCH(QString, input);
    QFETCH(QString, message);
    DownloadsFixture f;
    // An empty file named "fichier" is created for the two rows that point at or into a file.
    QFile file(f.dir.filePath("fichier"));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.close();
    SettingsScreenState state;
    state.setRegistry(f.registry.get());
    DownloadFolderSetting& row = *state.downloadFolder();
    const QString archive = f.queue->archivePath("tonnerre", 4);

    // Each refusal returns false, and the checks after it show that the folder, the archive path
    // and the downloaded state are unchanged.
    QVERIFY(!row.changeFolder(input.arg(f.dir.path())));

    QVERIFY(row.statusIsError());
    QVERIFY2(row.statusText().startsWith(message.arg(f.dir.path())), qPrintable(row.statusText()));
    QCOMPARE(row.folder(), f.dir.filePath("first"));
    QCOMPARE(f.queue->archivePath("tonnerre", 4), archive);
    QVERIFY(QFile::exists(archive));
    QVERIFY(f.queue->isDownloaded("tonnerre", 4));
}

void TstSettingsScreenState::downloadFolderWithoutQueue()
{
    LibraryFixture f; // its preferences live in memory: no download queue
    SettingsScreenState state;
    state.setRegistry(f.registry.get());
    DownloadFolderSetting& row = *state.downloadFolder();
    QVERIFY(!row.available());
    QCOMPARE(row.folder(), QString());
    // Any folder, even an existing one, is refused when the registry has no queue.
    QVERIFY(!row.changeFolder(QDir::tempPath()));
    QVERIFY(row.statusIsError());
    QCOMPARE(row.statusText(), QString("Les téléchargements ne sont pas disponibles."));
}

// The section about waiting positions follows the outbox: hidden (empty text) when
// nothing waits, one line with the number otherwise.
void TstSettingsScreenState::pendingPositionsAreCounted()
{
    LibraryFixture f;
    SettingsScreenState state;
    state.setRegistry(f.registry.get());
    // progressSync must be present for its outbox to be used below.
    ProgressSync* sync = f.registry->progressSync();
    QVERIFY(sync);
    QCOMPARE(state.pendingSyncText(), QString());

    QSignalSpy changed(&state, &SettingsScreenState::changed);
    OutboxEntry e;
    e.account = QStringLiteral("mina@test.fr");
    e.slug = QStringLiteral("ruban");
    e.chapter = 1;
    e.page = 3;
    // One recorded entry gives the singular text. Changing the chapter, then the slug, adds two
    // more entries, and forgetting the last one brings the count back to 2.
    await(sync->outbox().record(e));
    QVERIFY(changed.count() >= 1);
    QCOMPARE(state.pendingSyncText(), QString("1 position en attente de synchronisation"));
    e.chapter = 2;
    await(sync->outbox().record(e));
    e.slug = QStringLiteral("astres");
    await(sync->outbox().record(e));
    QCOMPARE(state.pendingSyncText(), QString("3 positions en attente de synchronisation"));
    await(sync->outbox().forget(e));
    QCOMPARE(state.pendingSyncText(), QString("2 positions en attente de synchronisation"));
}

// QTEST_MAIN supplies main(), and the moc include is needed for the Q_OBJECT class declared in
// this file.
QTEST_MAIN(TstSettingsScreenState)
#include "tst_settings_screen_state.moc"
