// Keyboard and screen-reader use of the real window, as a table over screens: every
// visible control has a French name and a role that says what it is, Tab and Shift+Tab
// visit every control once in reading order with the focus ring shown, no notice covers a
// control, and dialogs keep Tab inside, close on Escape and give the focus back. Each row
// is one screen at one window size on one theme; a screen is added by giving its way in
// (see `openScreen`) and its rows in `screens_data`.
// With KESTROVA_SCREENSHOT_DIR set, each row also saves the window with a field and a
// button focused, to look at the focus ring on each theme.
#include "accessibility_walker.h"
#include "async_test.h"
#include "platform/build_config.h"
#include "platform/http.h"
#include "platform/preferences.h"
#include "platform/reachability.h"
#include "platform/secrets.h"
#include "reference_server.h"
#include "screens/register_screen_state.h"
#include "services/bookmarks_service.h"
#include "services/download_queue.h"
#include "services/service_registry.h"
#include "services/api_service.h"
#include "services/auth_service.h"
#include "theme/app_theme.h"
#include "theme/contrast.h"
#include "window_driver.h"

#include <QQmlComponent>
#include <functional>
#include <QtTest>

using namespace kestrova;
using namespace kestrova::test;
using namespace std::chrono_literals;

namespace {

constexpr int kLightTheme = -1; // the light theme (not offered by the settings screen)

QString themeLabel(int theme) { return theme == kLightTheme ? QStringLiteral("clair") : AppTheme::themeName(theme); }

void applyTheme(AppRun& run, int theme)
{
    ThemeLayer* layer = run.startup->app()->themeLayer();
    if (theme == kLightTheme)
        layer->setTheme(AppTheme::lightTheme(), AppTheme::lightTheme());
    else
        layer->setSelectedTheme(theme);
}

const ThemeData& shownTheme(AppRun& run) { return run.startup->app()->themeLayer()->theme(); }

// The page on top of the root stack: the screen a row checks.
QQuickItem* topPage(AppRun& run)
{
    QObject* stack = run.find(QStringLiteral("rootStack"));
    return stack ? stack->property("currentItem").value<QQuickItem*>() : nullptr;
}

QColor colorOf(QObject* o) { return o ? o->property("color").value<QColor>() : QColor(); }

// The ratio of a text item's colour against its box, the box painted over `under`.
double ratioOnBox(QObject* text, QObject* box, const QColor& under)
{
    const QColor b = colorOf(box);
    return contrast::ratio(colorOf(text), contrast::over(b, b.alphaF(), under));
}

} // namespace

namespace {
// The accessible name of the item holding the keyboard focus.
QString focusName(AppRun& run)
{
    QQuickItem* f = run.window->activeFocusItem();
    QAccessibleInterface* iface = f ? QAccessible::queryAccessibleInterface(f) : nullptr;
    return iface ? iface->text(QAccessible::Name) : QString();
}

// The popup item of a popup (the item the focus moves into while it is open).
QQuickItem* popupItemOf(QObject* popup)
{
    auto* content = popup->property("contentItem").value<QQuickItem*>();
    return content ? content->parentItem() : nullptr;
}

bool focusInside(AppRun& run, QQuickItem* scope)
{
    for (QQuickItem* i = run.window->activeFocusItem(); i; i = i->parentItem())
        if (i == scope)
            return true;
    return false;
}
} // namespace

// Tab until `reached` holds (at most `limit` presses); Shift+Tab with `back`.
static bool tabUntil(AppRun& run, const std::function<bool()>& reached, int limit = 80, bool back = false)
{
    for (int n = 0; n < limit && !reached(); ++n)
        key(run, back ? Qt::Key_Backtab : Qt::Key_Tab, back ? Qt::ShiftModifier : Qt::NoModifier);
    return reached();
}

class TstAccessibility : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void screens_data();
    void screens();
    void keyboardAloneActsOnTheAccountScreens();
    void dialogKeepsFocusInsideAndGivesItBack();
    void keyboardAloneOnTheCatalogue();
    void keyboardAloneWholeSession();
    void chapterListsTakeTheirKeysFromTheHelpTable();

private:
    StartupPlatform platform();
    // Brings `screen` up in a started window; the screen's own checks of colours go here too.
    void openScreen(AppRun& run, const QString& screen);
    void signIn(AppRun& run);
    void fillDownloads(AppRun& run);
    // Undoes what a row left behind that the next rows would see (run before its window goes).
    std::function<void()> m_cleanup;
    // What a row checks when it is not the page on top (a dialog's popup item).
    QQuickItem* m_scope = nullptr;
    // The controls a shown message bar must leave clear (the row's screen by default).
    QQuickItem* m_coverScope = nullptr;
    // A row's popup and the control that opened it: Escape closes the popup and gives the
    // focus back to that control.
    QObject* m_popup = nullptr;
    QQuickItem* m_opener = nullptr;

    std::unique_ptr<ReferenceServer> m_server;
    std::unique_ptr<QTemporaryDir> m_home;
    std::shared_ptr<MemorySecretStore> m_secrets = std::make_shared<MemorySecretStore>();
    QString m_prefsFile;
    int m_accounts = 0;
    const QString m_email = QStringLiteral("ines@exemple.test");
    const QString m_password = QStringLiteral("Kestrova1!");
};

StartupPlatform TstAccessibility::platform()
{
    StartupPlatform p = fileBackedPlatform(m_prefsFile, m_secrets);
    // A wired link, whatever the test machine has.
    p.reachabilityMonitor = []() { return std::make_unique<ManualReachabilityMonitor>(); };
    return p;
}

void TstAccessibility::initTestCase()
{
    if (!ReferenceServer::isAvailable())
        QSKIP("the reference service is not built");
    // As when a screen reader is running: controls then publish their roles and names.
    QAccessible::setActive(true);
    m_server = std::make_unique<ReferenceServer>();
    QVERIFY2(m_server->isRunning(), qPrintable(m_server->errorString()));
    BuildConfig::setInstance(m_server->config());
    m_home = std::make_unique<QTemporaryDir>();
    m_prefsFile = m_home->filePath("preferences.json");
    prepareApplicationLook(":/assets/fonts");
    auto prefs = std::make_shared<MemoryPreferenceStore>();
    ApiService api(QtHttpClient::createDefault(), prefs);
    await(api.registerUser("ines", m_email, m_password));
}

void TstAccessibility::init()
{
    // Each test starts signed out.
    QFile::remove(m_prefsFile);
    m_secrets = std::make_shared<MemorySecretStore>();
}

void TstAccessibility::openScreen(AppRun& run, const QString& screen)
{
    if (screen.startsWith(QStringLiteral("connexion"))) {
        if (screen == QStringLiteral("connexion refusée")) {
            typeInto(run, "identifierField", m_email);
            typeInto(run, "passwordField", "mauvais-mot");
            clickNamed(run, "loginButton");
            QTRY_VERIFY_WITH_TIMEOUT(!run.item("loginErrorBox")->property("message").toString().isEmpty(), 10000);
            // The error box's text reads on the box, over the window's background.
            const double r = ratioOnBox(run.find("errorText"), run.find("loginErrorBox"), shownTheme(run).background);
            QVERIFY2(r >= contrast::kText, qPrintable(QString::number(r)));
        }
        return;
    }
    if (screen.startsWith(QStringLiteral("inscription"))) {
        clickNamed(run, "registerButton");
        QTRY_VERIFY(isShown(run.item("registerFormCard")));
        if (screen == QStringLiteral("inscription réussie")) {
            // Stays on the success card for the checks (it returns to the login screen by itself).
            qobject_cast<RegisterScreenState*>(run.find("registerState"))->setReturnDelay(60s);
            const QString user = QStringLiteral("lecteur%1").arg(++m_accounts);
            typeInto(run, "usernameField", user);
            typeInto(run, "emailField", user + "@exemple.test");
            typeInto(run, "passwordField", m_password);
            typeInto(run, "confirmField", m_password);
            clickNamed(run, "createAccountButton");
            QTRY_VERIFY_WITH_TIMEOUT(isShown(run.item("registerSuccessCard")), 10000);
            QTRY_VERIFY(isShown(run.item("messageBar")));
            QTRY_VERIFY(isShown(run.item("uniqueIdBox")));
            // "IMPORTANT : Conservez précieusement cet identifiant…" reads on its box, over the card.
            const double r = ratioOnBox(run.find("uniqueIdWarning"), run.find("uniqueIdBox"), shownTheme(run).cardColor);
            QVERIFY2(r >= contrast::kText, qPrintable(QString::number(r)));
        }
        return;
    }
    if (screen.startsWith(QStringLiteral("réinitialisation"))) {
        clickNamed(run, "forgotPasswordButton");
        QTRY_VERIFY(isShown(run.item("stepCard1")));
        if (screen == QStringLiteral("réinitialisation (demande)"))
            return;
        typeInto(run, "resetEmailField", m_email);
        clickNamed(run, "sendCodeButton");
        QTRY_VERIFY_WITH_TIMEOUT(isShown(run.item("stepCard2")), 10000);
        if (screen == QStringLiteral("réinitialisation (code)"))
            return;
        typeInto(run, "codeField", m_server->lastResetCode(m_email));
        clickNamed(run, "verifyCodeButton");
        QTRY_VERIFY_WITH_TIMEOUT(isShown(run.item("stepCard3")), 10000);
        return;
    }
    if (screen.startsWith(QStringLiteral("catalogue"))) {
        signIn(run);
        if (screen == QStringLiteral("catalogue, message affiché")) {
            // A long message (two lines on a narrow window), kept up for the checks.
            QVERIFY(QMetaObject::invokeMethod(run.find("kestrovaApp"), "showMessage",
                                              Q_ARG(QVariant, QStringLiteral("Solo Leveling ajouté aux favoris, et un peu plus de texte")),
                                              Q_ARG(QVariant, QStringLiteral("primary")), Q_ARG(QVariant, 60000)));
            QTRY_VERIFY(isShown(run.item("messageBar")));
            // The bar lies over the page (as any notice does), never over the bottom bar
            // (narrow windows) nor the scroll-to-top button.
            QQuickItem* scrollTop = run.item("scrollToTopButton");
            QVERIFY(isShown(scrollTop));
            m_coverScope = run.item("bottomBar");
            if (!isShown(m_coverScope))
                m_coverScope = scrollTop;
            a11y::settle(run.window);
            const QStringList covered = a11y::coveredControls(run.window, scrollTop, run.item("messageBar"));
            QVERIFY2(covered.isEmpty(), qPrintable(covered.join('\n')));
        }
        return;
    }
    if (screen.startsWith(QStringLiteral("lecteur"))) {
        signIn(run);
        const bool paged = screen.contains(QStringLiteral("paginé")) || screen.contains(QStringLiteral("chapitre suivant"));
        await(run.startup->registry()->preferences()->setString(QStringLiteral("readingDirection"),
                                                                paged ? QStringLiteral("ltr") : QStringLiteral("vertical")));
        // The last chapter of its work for the last-chapter notice.
        const bool last = screen.contains(QStringLiteral("dernier chapitre"));
        run.startup->app()->router()->go(last ? QStringLiteral("/reader/petit-dragon-de-la-boulangerie/23")
                                              : QStringLiteral("/reader/chroniques-de-vellmar/3"));
        QObject* reader = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT((reader = run.find("readerState")) && reader->property("showsBars").toBool()
                                     && !reader->property("isLoading").toBool(),
                                 20000);
        QCOMPARE(reader->property("isVertical").toBool(), !paged);
        QObject* overlay = nullptr;
        // Tab to a bar button: the dialog opened from there gives the focus back to it.
        auto tabToBarButton = [&](const char* name) {
            QQuickItem* button = run.item(QString::fromLatin1(name));
            QVERIFY(button);
            QVERIFY(tabUntil(run, [&] { return run.window->activeFocusItem() == button; }, 20));
            m_opener = button;
        };
        if (screen == QStringLiteral("lecteur, chapitre suivant")) {
            // On the page buttons, the reader's keys still turn the pages: the last page,
            // then the next one is the next-chapter question.
            tabToBarButton("nextPageButton");
            // Known once the work's chapters are in (before, the end is the last chapter's);
            // the place kept from an earlier reading is restored by then too.
            QTRY_VERIFY_WITH_TIMEOUT(reader->property("hasNextChapter").toBool(), 10000);
            QTRY_VERIFY_WITH_TIMEOUT((key(run, Qt::Key_End), !reader->property("canGoToNextPage").toBool()), 10000);
            key(run, Qt::Key_Right);
            QTRY_VERIFY((overlay = run.find("nextChapterDialog")) && overlay->property("opened").toBool());
        } else if (screen == QStringLiteral("lecteur, dernier chapitre")) {
            // The button is inactive on the last chapter; the reader's "]" still works from it.
            tabToBarButton("nextChapterButton");
            QTest::keyClick(run.window, Qt::Key_BracketRight, Qt::NoModifier);
            QTRY_VERIFY((overlay = run.find("lastChapterDialog")) && overlay->property("opened").toBool());
            QTRY_VERIFY(run.find("readerMessageBar")->property("visible").toBool());
        } else if (screen == QStringLiteral("lecteur, message")) {
            // The orange bar with its "OK", kept up for the checks: Tab reaches it, in
            // reading order, and its appearing leaves the focus where it was.
            QQuickItem* before = run.window->activeFocusItem();
            QObject* bar = run.find("readerMessageBar");
            QVERIFY(QMetaObject::invokeMethod(bar, "show", Q_ARG(QVariant, QStringLiteral("Vous avez atteint le dernier chapitre disponible")),
                                              Q_ARG(QVariant, QStringLiteral("warning")), Q_ARG(QVariant, 60000)));
            QTRY_VERIFY(bar->property("opened").toBool() || isShown(run.item("readerMessageOk")));
            QCOMPARE(run.window->activeFocusItem(), before);
            m_scope = run.window->contentItem();
        } else if (screen == QStringLiteral("lecteur paginé, pages")) {
            key(run, Qt::Key_G); // the paged reader's selector: the pages
            QTRY_VERIFY((overlay = run.find("pageSheet")) && overlay->property("opened").toBool());
        } else if (screen == QStringLiteral("lecteur, chapitres")) {
            key(run, Qt::Key_G); // the vertical reader's selector: the chapters
            QTRY_VERIFY((overlay = run.find("chapterSheet")) && overlay->property("opened").toBool());
        } else if (screen == QStringLiteral("lecteur, paramètres")) {
            QTRY_VERIFY(tabUntil(run, [&] { return focusName(run) == QString("Paramètres de lecture"); }, 20));
            key(run, Qt::Key_Return);
            QTRY_VERIFY((overlay = run.find("readerSettingsDialog")) && overlay->property("opened").toBool());
        }
        if (overlay) {
            m_scope = popupItemOf(overlay);
            m_popup = overlay;
            QTRY_VERIFY(focusInside(run, m_scope));
        }
        return;
    }
    if (screen == QStringLiteral("détails (page)")) {
        signIn(run);
        run.startup->app()->router()->go(QStringLiteral("/home/manga/chroniques-de-vellmar"));
        QTRY_VERIFY_WITH_TIMEOUT(isShown(run.item("mangaDetailsScreen")), 10000);
        QObject* state = run.find("mangaDetailsState");
        QTRY_VERIFY_WITH_TIMEOUT(state->property("hasManga").toBool() && !state->property("isLoading").toBool()
                                     && state->property("chapterCount").toInt() > 0,
                                 10000);
        a11y::settle(run.window);
        return;
    }
    if (screen.startsWith(QStringLiteral("favoris")) || screen.startsWith(QStringLiteral("historique"))
        || screen == QStringLiteral("paramètres")) {
        signIn(run);
        ServiceRegistry* services = run.startup->registry();
        // One card on each grid: a favourite, and a chapter read.
        const Manga work = await(services->api()->getMangaDetails(QStringLiteral("chroniques-de-vellmar")));
        await(services->bookmarksService()->addBookmark(work));
        const QString token = *services->auth()->token();
        QVERIFY(await(services->api()->saveReadingProgress(token, work.slug, 2, 3, 12, 25)));
        // The account is shared by every test: what was added goes when the row ends.
        m_cleanup = [services, token, slug = work.slug] {
            await(services->api()->deleteReadingProgress(token, slug, 2));
            await(services->bookmarksService()->clearBookmarks());
        };
        const bool favourites = screen.startsWith(QStringLiteral("favoris"));
        const bool history = screen.startsWith(QStringLiteral("historique"));
        run.startup->app()->router()->go(favourites ? QStringLiteral("/bookmarks")
                                         : history  ? QStringLiteral("/history")
                                                    : QStringLiteral("/settings"));
        const QString content = favourites ? QStringLiteral("bookmarksGrid")
                                : history  ? QStringLiteral("historyGrid")
                                           : QStringLiteral("logoutButton");
        QTRY_VERIFY_WITH_TIMEOUT(isShown(run.item(content)), 10000);
        if (favourites || history)
            QTRY_VERIFY_WITH_TIMEOUT(run.item(content)->property("count").toInt() > 0, 10000);
        if (screen == QStringLiteral("historique, actions")) {
            // The context-menu key on the grid's card: its actions, opened from the grid.
            QQuickItem* grid = run.item(content);
            grid->forceActiveFocus(Qt::TabFocusReason);
            m_opener = grid;
            key(run, Qt::Key_Menu);
            // The menu belongs to the current card (a view's delegate: found from it).
            auto* cell = grid->property("currentItem").value<QQuickItem*>();
            QVERIFY(cell);
            m_popup = cell->property("card").value<QObject*>()->findChild<QObject*>("historyCardActionsMenu");
            QVERIFY(m_popup);
            QTRY_VERIFY(m_popup->property("opened").toBool());
            m_scope = popupItemOf(m_popup);
            QTRY_VERIFY(focusInside(run, m_scope));
            QCOMPARE(focusName(run), QString("Ouvrir"));
        }
        if (screen == QStringLiteral("historique, suppression")) {
            // Suppr on the grid's card: the confirmation, opened from the grid.
            QQuickItem* grid = run.item(content);
            grid->forceActiveFocus(Qt::TabFocusReason);
            m_opener = grid;
            key(run, Qt::Key_Delete);
            QTRY_VERIFY((m_popup = run.find("historyDeleteDialog")) && m_popup->property("opened").toBool());
            m_scope = popupItemOf(m_popup);
            QTRY_VERIFY(focusInside(run, m_scope));
        }
        a11y::settle(run.window);
        return;
    }
    if (screen.startsWith(QStringLiteral("téléchargements"))) {
        signIn(run);
        run.startup->app()->router()->go(QStringLiteral("/downloads"));
        QTRY_VERIFY_WITH_TIMEOUT(isShown(run.item("downloadsScreen")), 10000);
        if (screen == QStringLiteral("téléchargements, états"))
            fillDownloads(run);
        return;
    }
    if (screen == QStringLiteral("détails (fenêtre)")) {
        signIn(run);
        QQuickItem* grid = run.item("mangaGrid");
        grid->forceActiveFocus(Qt::TabFocusReason);
        key(run, Qt::Key_Return);
        QObject* dialog = nullptr;
        QTRY_VERIFY((dialog = run.find("mangaDetailsDialog")) && dialog->property("opened").toBool());
        QTRY_VERIFY(dialog->property("state").value<QObject*>()->property("lastReadKnown").toBool());
        m_scope = popupItemOf(dialog);
        return;
    }
    QFAIL(qPrintable("no way to open " + screen));
}

// One chapter in each state, held there for the checks: finished, failed (an image the
// site has not), running (an image the site holds back), waiting behind it (one chapter at
// a time), and paused. The queue is emptied when the row ends.
void TstAccessibility::fillDownloads(AppRun& run)
{
    DownloadQueue* queue = run.startup->registry()->downloads();
    QVERIFY(queue && queue->isStarted());
    m_cleanup = [this, queue] {
        queue->removeAll();
        queue->setMaxConcurrentChapters(2);
        m_server->clearFaults();
    };
    ApiService* api = run.startup->registry()->api();
    const Manga first = await(api->getMangaDetails(QStringLiteral("one-piece")));
    const Manga second = await(api->getMangaDetails(QStringLiteral("jardin-des-astres")));
    FaultRule missing;
    missing.path = QStringLiteral("/uploads/%1/2/1.jpg").arg(second.slug);
    missing.status = 404;
    missing.body = "absent";
    missing.contentType = QStringLiteral("text/plain");
    QVERIFY(m_server->addFault(missing));
    FaultRule held;
    held.path = QStringLiteral("/uploads/%1/3/1.jpg").arg(first.slug);
    held.delayMs = 60000;
    QVERIFY(m_server->addFault(held));
    queue->setMaxConcurrentChapters(1);

    auto stateOf = [queue](const Manga& m, int chapter) {
        const auto e = queue->entry(m.slug, chapter);
        return e ? e->state : DownloadState::Waiting;
    };
    QCOMPARE(queue->enqueue(DownloadRequest::fromManga(first, 1)), DownloadQueue::EnqueueResult::Queued);
    QTRY_VERIFY_WITH_TIMEOUT(stateOf(first, 1) == DownloadState::Done, 30000);
    QCOMPARE(queue->enqueue(DownloadRequest::fromManga(second, 2)), DownloadQueue::EnqueueResult::Queued);
    QTRY_VERIFY_WITH_TIMEOUT(stateOf(second, 2) == DownloadState::Failed, 30000);
    QCOMPARE(queue->enqueue(DownloadRequest::fromManga(first, 3)), DownloadQueue::EnqueueResult::Queued);
    QTRY_VERIFY_WITH_TIMEOUT(stateOf(first, 3) == DownloadState::Running, 10000);
    QCOMPARE(queue->enqueue(DownloadRequest::fromManga(first, 4)), DownloadQueue::EnqueueResult::Queued);
    QCOMPARE(queue->enqueue(DownloadRequest::fromManga(first, 5)), DownloadQueue::EnqueueResult::Queued);
    QVERIFY(queue->pause(first.slug, 5));
    QCOMPARE(stateOf(first, 4), DownloadState::Waiting);
    QQuickItem* list = run.item("downloadsList");
    QTRY_VERIFY(isShown(list) && list->property("count").toInt() == 5);
    // Every row drawn, for the walk (the page is tall enough on both sizes).
    QTRY_VERIFY(run.item(QStringLiteral("downloadRow_%1_5").arg(first.slug)) != nullptr);
    a11y::settle(run.window);
}

void TstAccessibility::signIn(AppRun& run)
{
    typeInto(run, "identifierField", m_email);
    typeInto(run, "passwordField", m_password);
    clickNamed(run, "loginButton");
    QTRY_COMPARE_WITH_TIMEOUT(run.location(), QString("/home"), 10000);
    QTRY_VERIFY_WITH_TIMEOUT(isShown(run.item("homeContent")), 10000);
    QQuickItem* grid = run.item("mangaGrid");
    QTRY_VERIFY_WITH_TIMEOUT(grid->property("count").toInt() > 0, 15000);
    // The page fades in once its list is there: checks run on the page as it ends up.
    auto opacity = [](QQuickItem* i) {
        qreal o = 1;
        for (; i; i = i->parentItem())
            o *= i->opacity();
        return o;
    };
    QTRY_COMPARE(opacity(grid), 1.0);
}

void TstAccessibility::screens_data()
{
    QTest::addColumn<QString>("screen");
    QTest::addColumn<QSize>("size");
    QTest::addColumn<int>("theme");
    const QSize wide(1400, 900), narrow(360, 720);
    struct R {
        const char* screen;
        QSize size;
        int theme;
    };
    const QList<R> rows{
        {"connexion", wide, 0},
        {"connexion", narrow, kLightTheme},
        {"connexion", narrow, 1},
        {"connexion refusée", wide, 2},
        {"connexion refusée", narrow, 1},
        {"connexion refusée", narrow, kLightTheme},
        {"inscription", wide, kLightTheme},
        {"inscription", narrow, 3},
        {"inscription réussie", wide, 0},
        {"inscription réussie", narrow, 1},
        {"inscription réussie", narrow, 2},
        {"inscription réussie", wide, kLightTheme},
        {"réinitialisation (demande)", wide, 4},
        {"réinitialisation (demande)", narrow, kLightTheme},
        {"réinitialisation (code)", narrow, 0},
        {"réinitialisation (code)", wide, kLightTheme},
        {"réinitialisation (nouveau mot de passe)", wide, 1},
        {"réinitialisation (nouveau mot de passe)", narrow, kLightTheme},
        {"catalogue", wide, kLightTheme},
        {"catalogue", narrow, 0},
        {"catalogue", wide, 3},
        {"catalogue", narrow, kLightTheme},
        {"catalogue, message affiché", narrow, 2},
        {"catalogue, message affiché", wide, kLightTheme},
        {"détails (page)", wide, 2},
        {"détails (page)", narrow, kLightTheme},
        {"favoris", wide, kLightTheme},
        {"favoris", narrow, 3},
        {"historique", wide, 4},
        {"historique", narrow, kLightTheme},
        {"historique, actions", wide, 2},
        {"historique, actions", narrow, kLightTheme},
        {"historique, suppression", wide, kLightTheme},
        {"historique, suppression", narrow, 0},
        {"paramètres", wide, 0},
        {"paramètres", narrow, kLightTheme},
        {"paramètres", narrow, 2},
        {"téléchargements", wide, kLightTheme},
        {"téléchargements", narrow, 4},
        {"téléchargements, états", wide, 1},
        {"téléchargements, états", narrow, kLightTheme},
        {"lecteur", wide, 0},
        {"lecteur", narrow, kLightTheme},
        {"lecteur, chapitres", wide, 1},
        {"lecteur, chapitres", narrow, kLightTheme},
        {"lecteur, paramètres", wide, kLightTheme},
        {"lecteur, paramètres", narrow, 0},
        {"lecteur paginé", wide, 3},
        {"lecteur paginé", narrow, kLightTheme},
        {"lecteur paginé, pages", wide, kLightTheme},
        {"lecteur paginé, pages", narrow, 4},
        {"lecteur, chapitre suivant", wide, kLightTheme},
        {"lecteur, chapitre suivant", narrow, 2},
        {"lecteur, dernier chapitre", wide, 1},
        {"lecteur, dernier chapitre", narrow, kLightTheme},
        {"lecteur, message", wide, kLightTheme},
        {"lecteur, message", narrow, 0},
        {"détails (fenêtre)", wide, 0},
        {"détails (fenêtre)", narrow, kLightTheme},
    };
    for (const R& r : rows)
        QTest::addRow("%s, %s, %s", r.screen, r.size.width() > 992 ? "large" : "étroit", qPrintable(themeLabel(r.theme)))
            << QString::fromUtf8(r.screen) << r.size << r.theme;
}

void TstAccessibility::screens()
{
    QFETCH(QString, screen);
    QFETCH(QSize, size);
    QFETCH(int, theme);
    AppRun run(platform(), size);
    m_cleanup = nullptr;
    struct Cleanup {
        std::function<void()>& f;
        ~Cleanup()
        {
            if (f)
                f();
            f = nullptr;
        }
    } cleanup{m_cleanup};
    run.startup->main();
    QTRY_VERIFY_WITH_TIMEOUT(isShown(run.item("loginScreen")), 10000);
    applyTheme(run, theme);
    m_scope = nullptr;
    m_coverScope = nullptr;
    m_popup = nullptr;
    m_opener = nullptr;
    openScreen(run, screen);
    if (QTest::currentTestFailed())
        return;
    QQuickItem* page = m_scope ? m_scope : topPage(run);
    QVERIFY(page);
    QTRY_VERIFY(page->width() <= size.width());

    QStringList problems = a11y::nameAndRoleProblems(run.window, page);
    problems += a11y::coveredControls(run.window, m_coverScope ? m_coverScope : page, run.item("messageBar"));
    problems += a11y::tabCycleProblems(run.window, page);
    QVERIFY2(problems.isEmpty(), qPrintable(problems.join('\n')));

    // Screenshots of the focus ring: on the first field, and on the last control.
    const QString base = QStringLiteral("a11y-%1-%2-%3")
                             .arg(screen, size.width() > 992 ? "large" : "etroit", themeLabel(theme))
                             .replace(' ', '-');
    snap(run, base + "-1");
    QTest::keyClick(run.window, Qt::Key_Backtab, Qt::ShiftModifier);
    snap(run, base + "-2");

    if (screen == QStringLiteral("lecteur, message")) {
        // "OK" with Enter hides the bar, and the reader has the keyboard again.
        QQuickItem* ok = run.item("readerMessageOk");
        QVERIFY(tabUntil(run, [&] { return run.window->activeFocusItem() == ok; }, 20));
        key(run, Qt::Key_Return);
        QTRY_VERIFY(!run.find("readerMessageBar")->property("visible").toBool());
        QTRY_VERIFY(focusInside(run, topPage(run)));
    }
    if (screen == QStringLiteral("historique, actions")) {
        // Shift+F10 too; "Supprimer de l'historique" asks to confirm, and the confirmation
        // returns to the grid.
        key(run, Qt::Key_Escape);
        QTRY_VERIFY(!m_popup->property("visible").toBool());
        QTRY_VERIFY(focusInside(run, m_opener));
        key(run, Qt::Key_F10, Qt::ShiftModifier);
        QTRY_VERIFY(m_popup->property("opened").toBool());
        key(run, Qt::Key_Down);
        QTRY_COMPARE(focusName(run), QString("Supprimer de l'historique"));
        key(run, Qt::Key_Return);
        QObject* confirm = nullptr;
        QTRY_VERIFY((confirm = run.find("historyDeleteDialog")) && confirm->property("opened").toBool());
        QTRY_VERIFY(focusInside(run, popupItemOf(confirm)));
        m_popup = confirm;
    }
    if (m_opener) {
        key(run, Qt::Key_Escape);
        QTRY_VERIFY(!m_popup->property("visible").toBool());
        // On the opener (a grid hands it on to its current card), with its ring.
        QTRY_VERIFY(focusInside(run, m_opener));
        QVERIFY(a11y::hasVisibleFocusRing(m_opener));
    }
    if (screen.startsWith(QStringLiteral("lecteur"))) {
        // Leaving the reader saves the place: done here, while every service is alive,
        // rather than while the window is taken down.
        run.startup->app()->router()->go(QStringLiteral("/home"));
        QTRY_VERIFY_WITH_TIMEOUT(!run.location().startsWith(QStringLiteral("/reader")), 10000);
        QTRY_VERIFY_WITH_TIMEOUT(run.find("readerState") == nullptr, 10000);
        waitUntilClientIdle(run.startup.get());
    }
}

// Sign-in, its links and the reset screen's back arrow, with the keyboard alone.
void TstAccessibility::keyboardAloneActsOnTheAccountScreens()
{
    AppRun run(platform(), QSize(1000, 800));
    run.startup->main();
    QTRY_VERIFY_WITH_TIMEOUT(isShown(run.item("loginScreen")), 10000);
    QObject* state = run.find("loginState");
    auto focusName = [&] {
        QQuickItem* f = run.window->activeFocusItem();
        QAccessibleInterface* iface = f ? QAccessible::queryAccessibleInterface(f) : nullptr;
        return iface ? iface->text(QAccessible::Name) : QString();
    };
    // Tab from nothing lands on the first field.
    key(run, Qt::Key_Tab);
    QTRY_COMPARE(focusName(), QString("Email"));
    sendText(run, m_email);
    key(run, Qt::Key_Tab);
    QCOMPARE(focusName(), QString("Mot de passe"));
    // Reported as a password field: screen readers do not speak what is typed.
    QVERIFY(QAccessible::queryAccessibleInterface(run.window->activeFocusItem())->state().passwordEdit);
    sendText(run, "mauvais-mot");
    // The eye: named by what it does, and Enter or Space does it.
    key(run, Qt::Key_Tab);
    QCOMPARE(focusName(), QString("Afficher le mot de passe"));
    key(run, Qt::Key_Return);
    QTRY_VERIFY(!state->property("obscurePassword").toBool());
    QCOMPARE(focusName(), QString("Masquer le mot de passe"));
    key(run, Qt::Key_Space);
    QTRY_VERIFY(state->property("obscurePassword").toBool());
    // "Se souvenir de moi": Space and Enter tick and untick it.
    key(run, Qt::Key_Tab);
    QCOMPARE(focusName(), QString("Se souvenir de moi"));
    key(run, Qt::Key_Space);
    QTRY_VERIFY(state->property("rememberMe").toBool());
    key(run, Qt::Key_Enter);
    QTRY_VERIFY(!state->property("rememberMe").toBool());
    // "Se connecter" with Enter: the refusal is shown, and announced (alert role).
    key(run, Qt::Key_Tab);
    QCOMPARE(focusName(), QString("Mot de passe oublié ?"));
    key(run, Qt::Key_Tab);
    QCOMPARE(focusName(), QString("Se connecter"));
    key(run, Qt::Key_Return);
    QQuickItem* box = run.item("loginErrorBox");
    QTRY_VERIFY_WITH_TIMEOUT(isShown(box), 10000);
    QAccessibleInterface* alert = QAccessible::queryAccessibleInterface(box);
    QVERIFY(alert);
    QCOMPARE(alert->role(), QAccessible::AlertMessage);
    QCOMPARE(alert->text(QAccessible::Name), QString("Exception: Identifiant ou mot de passe incorrect"));
    QCOMPARE(run.location(), QString("/login"));

    // "Mot de passe oublié ?" with Enter, then back with the app bar's arrow.
    key(run, Qt::Key_Backtab, Qt::ShiftModifier);
    QCOMPARE(focusName(), QString("Mot de passe oublié ?"));
    key(run, Qt::Key_Enter);
    QTRY_COMPARE(run.location(), QString("/reset-password"));
    QTRY_VERIFY(isShown(run.item("stepCard1")));
    key(run, Qt::Key_Tab);
    QTRY_COMPARE(focusName(), QString("Retour"));
    key(run, Qt::Key_Space);
    QTRY_COMPARE(run.location(), QString("/login"));

    // Signing in for real: Enter in the password field.
    QTRY_VERIFY(isShown(run.item("loginScreen")));
    QQuickItem* password = run.item("passwordField")->property("field").value<QQuickItem*>();
    password->forceActiveFocus(Qt::TabFocusReason);
    QTest::keyClick(run.window, Qt::Key_A, Qt::ControlModifier);
    sendText(run, m_password);
    key(run, Qt::Key_Return);
    QTRY_COMPARE_WITH_TIMEOUT(run.location(), QString("/home"), 10000);
    await(run.startup->registry()->auth()->logout());
}

// A dialog of the shared component: it takes the focus, keeps Tab inside, closes on
// Escape and gives the focus back to the control that opened it.
void TstAccessibility::dialogKeepsFocusInsideAndGivesItBack()
{
    AppRun run(platform());
    run.startup->main();
    QTRY_VERIFY_WITH_TIMEOUT(isShown(run.item("loginScreen")), 10000);
    QQmlComponent component(run.engine.get());
    component.setData(R"(
        import QtQuick
        import QtQuick.Controls
        import "qrc:/qml/components"
        KDialog {
            title: "Confirmer"
            width: 420
            contentItem: Column {
                spacing: 8
                KTextField { width: 360; label: "Nom" }
                KCheckBox { text: "Ne plus demander" }
            }
            footer: Row {
                KTextButton { text: "Annuler" }
                KButton { text: "Continuer" }
            }
        }
    )",
                      QUrl("qrc:/qml/AccessibilityProbe.qml"));
    QVariantMap initial{{"parent", QVariant::fromValue(topPage(run))}};
    std::unique_ptr<QObject> dialog(component.createWithInitialProperties(initial));
    QVERIFY2(dialog, qPrintable(component.errorString()));

    QQuickItem* opener = run.item("loginButton");
    opener->forceActiveFocus(Qt::TabFocusReason);
    QVERIFY(QMetaObject::invokeMethod(dialog.get(), "open"));
    QTRY_VERIFY(dialog->property("opened").toBool());
    auto* content = dialog->property("contentItem").value<QQuickItem*>();
    QQuickItem* popupItem = content->parentItem();
    // The focus is in the dialog, on its first control.
    QQuickItem* focus = run.window->activeFocusItem();
    QVERIFY(focus && a11y::owningStop(focus, {popupItem}));
    QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(popupItem);
    QVERIFY(iface);
    QCOMPARE(iface->role(), QAccessible::Dialog);
    QCOMPARE(iface->text(QAccessible::Name), QString("Confirmer"));

    QStringList problems = a11y::nameAndRoleProblems(run.window, popupItem);
    problems += a11y::tabCycleProblems(run.window, popupItem);
    QVERIFY2(problems.isEmpty(), qPrintable(problems.join('\n')));
    snap(run, "a11y-dialog");

    key(run, Qt::Key_Escape);
    QTRY_VERIFY(!dialog->property("visible").toBool());
    QTRY_COMPARE(run.window->activeFocusItem(), opener);
    QVERIFY(opener->property("visualFocus").toBool());
}


// The catalogue with the keyboard alone: the shortcuts help (F1, "?"), a card's actions
// menu (context-menu key, Shift+F10) adding a favourite, and a rail tab.
void TstAccessibility::keyboardAloneOnTheCatalogue()
{
    AppRun run(platform(), QSize(1400, 900));
    run.startup->main();
    QTRY_VERIFY_WITH_TIMEOUT(isShown(run.item("loginScreen")), 10000);
    signIn(run);
    QQuickItem* grid = run.item("mangaGrid");
    grid->forceActiveFocus(Qt::TabFocusReason);
    QTRY_VERIFY(grid->hasActiveFocus());

    // F1: the help of this screen, focused on its list; Tab stays inside; Escape gives
    // the focus back to the grid. "?" opens it too.
    QObject* help = run.find("shortcutHelpSheet");
    QVERIFY(help);
    for (const bool question : {false, true}) {
        if (question)
            // Shift+, on AZERTY: the key's code is the comma's, its text "?".
            QTest::sendKeyEvent(QTest::Click, run.window, Qt::Key_Comma, QStringLiteral("?"), Qt::ShiftModifier);
        else
            key(run, Qt::Key_F1);
        QTRY_VERIFY(help->property("opened").toBool());
        QQuickItem* sheet = popupItemOf(help);
        QTRY_VERIFY(focusInside(run, sheet));
        // On the list, whose current line is read out.
        auto* list = run.item("shortcutHelpList");
        QVERIFY(focusInside(run, list));
        QCOMPARE(focusName(run), QString("Passer à la carte voisine : Flèche gauche ou Flèche droite ou Flèche haut ou Flèche bas"));
        QStringList spoken;
        for (int k = 0; k < list->property("count").toInt(); ++k) {
            list->setProperty("currentIndex", k);
            auto* row = list->property("currentItem").value<QQuickItem*>();
            spoken << QAccessible::queryAccessibleInterface(row)->text(QAccessible::Name);
        }
        QVERIFY2(spoken.contains("Actions de la carte : Menu contextuel ou Maj + F10"), qPrintable(spoken.join('\n')));
        QVERIFY2(spoken.contains("Aller à la recherche : Ctrl + F ou /"), qPrintable(spoken.join('\n')));
        QVERIFY2(!spoken.contains("Page suivante"), "the reader's keys are not the catalogue's");
        if (!question) {
            QStringList problems = a11y::nameAndRoleProblems(run.window, sheet);
            problems += a11y::tabCycleProblems(run.window, sheet);
            QVERIFY2(problems.isEmpty(), qPrintable(problems.join('\n')));
            snap(run, "a11y-shortcut-help");
        }
        key(run, Qt::Key_Escape);
        QTRY_VERIFY(!help->property("visible").toBool());
        QTRY_VERIFY(grid->hasActiveFocus());
    }

    // The current card's actions: the menu takes the focus; its favourite item adds the
    // work, the card's name says so, and the focus is back on the grid.
    grid->setProperty("currentIndex", 1);
    auto* cell = grid->property("currentItem").value<QQuickItem*>();
    QObject* card = cell->property("card").value<QObject*>();
    QObject* cardState = card->property("state").value<QObject*>();
    QVERIFY(!cardState->property("isBookmarked").toBool());
    QObject* menu = card->findChild<QObject*>("cardActionsMenu");
    key(run, Qt::Key_Menu);
    QTRY_VERIFY(menu->property("opened").toBool());
    QTRY_VERIFY(focusInside(run, popupItemOf(menu)));
    key(run, Qt::Key_Escape);
    QTRY_VERIFY(!menu->property("visible").toBool());
    QTRY_VERIFY(grid->hasActiveFocus());
    key(run, Qt::Key_F10, Qt::ShiftModifier);
    QTRY_VERIFY(menu->property("opened").toBool());
    QTRY_COMPARE(focusName(run), QString("Ouvrir"));
    key(run, Qt::Key_Down);
    QTRY_COMPARE(focusName(run), QString("Ajouter aux favoris"));
    key(run, Qt::Key_Return);
    QTRY_VERIFY(cardState->property("isBookmarked").toBool());
    QTRY_VERIFY(grid->hasActiveFocus());
    QVERIFY(QAccessible::queryAccessibleInterface(qobject_cast<QQuickItem*>(card))->text(QAccessible::Name)
                .endsWith(", favori"));
    // "Ouvrir" from the menu: the details dialog, and Escape comes back to the grid.
    key(run, Qt::Key_Menu);
    QTRY_VERIFY(menu->property("opened").toBool());
    QTRY_COMPARE(focusName(run), QString("Ouvrir"));
    key(run, Qt::Key_Return);
    QObject* details = nullptr;
    QTRY_VERIFY((details = run.find("mangaDetailsDialog")) && details->property("opened").toBool());
    key(run, Qt::Key_Escape);
    QTRY_VERIFY(!details->property("visible").toBool());
    QTRY_VERIFY(grid->hasActiveFocus());

    // A rail tab with the keyboard: the history.
    QQuickItem* historyTab = nullptr;
    for (int k = 0; k < 6 && !historyTab; ++k) {
        QQuickItem* tab = run.item(QStringLiteral("railDestination%1").arg(k));
        if (tab && QAccessible::queryAccessibleInterface(tab)->text(QAccessible::Name) == QString("Historique"))
            historyTab = tab;
    }
    QVERIFY(historyTab);
    QCOMPARE(QAccessible::queryAccessibleInterface(historyTab)->role(), QAccessible::PageTab);
    historyTab->forceActiveFocus(Qt::TabFocusReason);
    key(run, Qt::Key_Return);
    QTRY_COMPARE(run.location(), QString("/history"));
    QVERIFY(QAccessible::queryAccessibleInterface(historyTab)->state().selected);
}


// A whole session with the keyboard alone: sign in, search, open a work and add it to the
// favourites, read two chapters, delete the work from the history, change the theme and
// sign out. Every step is a key press; the test only reads what the window shows.
void TstAccessibility::keyboardAloneWholeSession()
{
    AppRun run(platform(), QSize(1400, 900));
    run.startup->main();
    QTRY_VERIFY_WITH_TIMEOUT(isShown(run.item("loginScreen")), 10000);
    auto focusIs = [&](const QString& name) { return [&run, name] { return focusName(run) == name; }; };
    auto focusIn = [&](const char* objectName) {
        return [&run, objectName] {
            QQuickItem* scope = run.item(QString::fromLatin1(objectName));
            return scope && focusInside(run, scope);
        };
    };

    // Sign in.
    QVERIFY(tabUntil(run, focusIs("Email")));
    sendText(run, m_email);
    key(run, Qt::Key_Tab);
    sendText(run, m_password);
    key(run, Qt::Key_Return);
    QTRY_COMPARE_WITH_TIMEOUT(run.location(), QString("/home"), 10000);
    QQuickItem* grid = nullptr;
    QTRY_VERIFY_WITH_TIMEOUT((grid = run.item("mangaGrid")) && grid->property("count").toInt() > 0, 15000);

    // Search: Ctrl+F, the words, then Tab on to the narrowed grid.
    key(run, Qt::Key_F, Qt::ControlModifier);
    QTRY_VERIFY(focusIn("appBarSearchBox")());
    sendText(run, "vellmar");
    QTRY_COMPARE_WITH_TIMEOUT(grid->property("count").toInt(), 1, 5000);
    QVERIFY(tabUntil(run, focusIn("mangaGrid")));

    // Open the work; add it to the favourites from its details.
    key(run, Qt::Key_Return);
    QObject* details = nullptr;
    QTRY_VERIFY((details = run.find("mangaDetailsDialog")) && details->property("opened").toBool());
    QObject* detailsState = details->property("state").value<QObject*>();
    QCOMPARE(detailsState->property("slug").toString(), QString("chroniques-de-vellmar"));
    QVERIFY(tabUntil(run, focusIs("Favori"), 20));
    key(run, Qt::Key_Space);
    QTRY_VERIFY(detailsState->property("isBookmarked").toBool());

    // Read: the read button, then "]" for the next chapter; Escape leaves the reader.
    QVERIFY(tabUntil(run, [&] { return run.window->activeFocusItem() == run.item("readButton"); }, 20));
    key(run, Qt::Key_Return);
    QObject* reader = nullptr;
    auto chapterShown = [&] {
        return (reader = run.find("readerState")) && reader->property("showsBars").toBool()
               && !reader->property("isLoading").toBool();
    };
    QTRY_VERIFY_WITH_TIMEOUT(chapterShown(), 20000);
    // The reader's help: its keys for the mode shown; Escape closes it and stays in the reader.
    key(run, Qt::Key_F1);
    QObject* help = run.find("shortcutHelpSheet");
    QTRY_VERIFY(help->property("opened").toBool());
    QStringList spoken;
    auto* lines = run.item("shortcutHelpList");
    for (int k = 0; k < lines->property("count").toInt(); ++k) {
        lines->setProperty("currentIndex", k);
        spoken << QAccessible::queryAccessibleInterface(lines->property("currentItem").value<QQuickItem*>())
                      ->text(QAccessible::Name);
    }
    QVERIFY2(spoken.contains("Chapitre suivant : ]"), qPrintable(spoken.join('\n')));
    QVERIFY2(spoken.contains(reader->property("isVertical").toBool() ? "Descendre d'un écran : Pg suiv ou Espace"
                                                                     : "Première page : Début"),
             qPrintable(spoken.join('\n')));
    key(run, Qt::Key_Escape);
    QTRY_VERIFY(!help->property("visible").toBool());
    QVERIFY(run.location().startsWith("/reader"));
    const int first = reader->property("currentChapter").toInt();
    QTest::keyClick(run.window, Qt::Key_BracketRight, Qt::NoModifier);
    QTRY_COMPARE_WITH_TIMEOUT(reader->property("currentChapter").toInt(), first + 1, 20000);
    QTRY_VERIFY_WITH_TIMEOUT(chapterShown(), 20000);
    key(run, Qt::Key_Escape);
    QTRY_VERIFY_WITH_TIMEOUT(!run.location().startsWith("/reader"), 10000);
    QTRY_VERIFY(isShown(run.item("homeScreen")));

    // The history from the rail; Delete on the work's card, confirmed with Enter.
    QVERIFY(tabUntil(run, focusIs("Historique")));
    key(run, Qt::Key_Return);
    QTRY_COMPARE(run.location(), QString("/history"));
    QQuickItem* history = nullptr;
    QTRY_VERIFY_WITH_TIMEOUT((history = run.item("historyGrid")) && history->property("count").toInt() > 0, 10000);
    const int entries = history->property("count").toInt();
    QVERIFY(tabUntil(run, focusIn("historyGrid")));
    key(run, Qt::Key_Delete);
    QObject* confirm = nullptr;
    QTRY_VERIFY((confirm = run.find("historyDeleteDialog")) && confirm->property("opened").toBool());
    QVERIFY(tabUntil(run, focusIs("Supprimer"), 6));
    key(run, Qt::Key_Return);
    QTRY_VERIFY_WITH_TIMEOUT(!isShown(run.item("historyGrid")) || run.item("historyGrid")->property("count").toInt() == entries - 1,
                             10000);

    // The settings from the rail: the next theme with the carousel's arrow key.
    QVERIFY(tabUntil(run, focusIs("Paramètres")));
    key(run, Qt::Key_Return);
    QTRY_COMPARE(run.location(), QString("/settings"));
    QObject* settings = nullptr;
    QTRY_VERIFY((settings = run.find("settingsState")) != nullptr);
    const int theme = settings->property("themeIndex").toInt();
    QVERIFY(tabUntil(run, focusIn("themeCarousel")));
    key(run, Qt::Key_Right);
    QTRY_VERIFY(settings->property("themeIndex").toInt() != theme);

    // Sign out.
    QVERIFY(tabUntil(run, focusIs("Se déconnecter")));
    key(run, Qt::Key_Return);
    QTRY_COMPARE_WITH_TIMEOUT(run.location(), QString("/login"), 10000);
}

// The help's lines of the sheet opened by F1 (or "?"), as a screen reader reads them.
static QStringList helpLines(AppRun& run)
{
    QStringList spoken;
    auto* lines = run.item("shortcutHelpList");
    for (int k = 0; lines && k < lines->property("count").toInt(); ++k) {
        lines->setProperty("currentIndex", k);
        spoken << QAccessible::queryAccessibleInterface(lines->property("currentItem").value<QQuickItem*>())
                      ->text(QAccessible::Name);
    }
    return spoken;
}

// The details' chapter lists, in the dialog and on the page: their keys are the table's
// (moves, the ends, T to download the current chapter), and F1 or "?" over them lists
// those keys; closing the help gives the list its focus back.
void TstAccessibility::chapterListsTakeTheirKeysFromTheHelpTable()
{
    AppRun run(platform(), QSize(1400, 900));
    run.startup->main();
    QTRY_VERIFY_WITH_TIMEOUT(isShown(run.item("loginScreen")), 10000);
    signIn(run);
    DownloadQueue* queue = run.startup->registry()->downloads();
    QVERIFY(queue);
    struct Empty {
        DownloadQueue* q;
        ~Empty() { q->removeAll(); }
    } empty{queue};
    const QStringList expected{
        "Passer au chapitre voisin : Flèche haut ou Flèche bas",
        "Aller au dernier chapitre de la liste : Fin",
        "Télécharger tous les chapitres : Maj + T",
        "Télécharger le chapitre : T",
        "Télécharger les chapitres non lus : N",
    };
    QObject* help = run.find("shortcutHelpSheet");
    auto checkHelp = [&](QQuickItem* list, bool question) {
        if (question)
            QTest::sendKeyEvent(QTest::Click, run.window, Qt::Key_Comma, QStringLiteral("?"), Qt::ShiftModifier);
        else
            key(run, Qt::Key_F1);
        QTRY_VERIFY(help->property("opened").toBool());
        const QStringList spoken = helpLines(run);
        for (const QString& line : expected)
            QVERIFY2(spoken.contains(line), qPrintable(line + "\n--\n" + spoken.join('\n')));
        QVERIFY2(!spoken.contains("Ouvrir la carte : Entrée ou Entrée (pavé numérique) ou Espace"),
                 "the catalogue's keys are not the details'");
        key(run, Qt::Key_Escape);
        QTRY_VERIFY(!help->property("visible").toBool());
        QTRY_VERIFY(focusInside(run, list));
    };

    // The dialog, from the grid.
    QQuickItem* grid = run.item("mangaGrid");
    grid->forceActiveFocus(Qt::TabFocusReason);
    key(run, Qt::Key_Return);
    QObject* dialog = nullptr;
    QTRY_VERIFY((dialog = run.find("mangaDetailsDialog")) && dialog->property("opened").toBool());
    QObject* state = dialog->property("state").value<QObject*>();
    QQuickItem* body = run.item("dialogBody");
    QTRY_VERIFY(body->property("count").toInt() > 2);
    QTRY_VERIFY(focusInside(run, body));
    const int count = body->property("count").toInt();
    body->setProperty("currentIndex", 0);
    const struct {
        Qt::Key key;
        int index;
    } moves[]{{Qt::Key_Down, 1}, {Qt::Key_Down, 2}, {Qt::Key_Up, 1}, {Qt::Key_End, count - 1}, {Qt::Key_Home, 0}};
    for (const auto& m : moves) {
        key(run, m.key);
        QCOMPARE(body->property("currentIndex").toInt(), m.index);
    }
    checkHelp(body, false);
    checkHelp(body, true);
    // T: the current chapter goes into the download queue.
    key(run, Qt::Key_Down);
    const int number = body->property("currentItem").value<QObject*>()->property("model").value<QObject*>()
                           ->property("number").toInt();
    const QString slug = state->property("slug").toString();
    key(run, Qt::Key_T);
    QTRY_VERIFY(queue->entry(slug, number).has_value());
    key(run, Qt::Key_Escape);
    QTRY_VERIFY(!dialog->property("visible").toBool());

    // The page.
    run.startup->app()->router()->go(QStringLiteral("/home/manga/chroniques-de-vellmar"));
    QObject* pageState = nullptr;
    QTRY_VERIFY_WITH_TIMEOUT((pageState = run.find("mangaDetailsState")) && pageState->property("chapterCount").toInt() > 0
                                 && !pageState->property("isLoading").toBool(),
                             10000);
    QQuickItem* chapters = run.item("detailsChapterList");
    QTRY_VERIFY(isShown(chapters) && chapters->property("count").toInt() > 2);
    chapters->forceActiveFocus(Qt::TabFocusReason);
    key(run, Qt::Key_End);
    QCOMPARE(chapters->property("currentIndex").toInt(), chapters->property("count").toInt() - 1);
    checkHelp(chapters, false);
}

QTEST_MAIN(TstAccessibility)
#include "accessibility_flows.moc"
