// The application in a real (offscreen) window against the reference service: first run,
// registration, refused and accepted sign-in, a second start, the password reset.
// With KESTROVA_SCREENSHOT_DIR set, each stage is also saved there as a PNG.
#include "app/app_host.h"
#include "app/kestrova_app.h"
#include "app/startup.h"
#include "client_idle.h"
#include "async_test.h"
#include "platform/build_config.h"
#include "platform/http.h"
#include "platform/log.h"
#include "platform/preferences.h"
#include "platform/secrets.h"
#include "reference_server.h"
#include "services/auth_service.h"
#include "services/user_messages.h"

#include <QDir>
#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QtTest>
#include <stdexcept>

using namespace kestrova;
using namespace kestrova::test;

namespace {

// One run of the application: start-up, engine and window.
struct AppRun {
    std::unique_ptr<AppStartup> startup;
    std::unique_ptr<QQmlApplicationEngine> engine;
    QQuickWindow* window = nullptr;

    // `asExecutable`: as the executable starts, the loading window first and the
    // application root built in the background once it is shown.
    explicit AppRun(StartupPlatform platform, bool asExecutable = false)
    {
        startup = std::make_unique<AppStartup>(std::move(platform));
        engine = std::make_unique<QQmlApplicationEngine>();
        if (asExecutable) {
            window = loadMainWindow(*engine, startup.get());
            if (window)
                prepareApplicationRoot(*engine, window);
        } else {
            window = loadApplicationWindow(*engine, startup.get());
        }
        if (window) {
            window->requestActivate();
            QTest::qWaitForWindowActive(window);
        }
    }
    ~AppRun()
    {
        engine.reset();
        kestrova::test::waitUntilClientIdle(startup.get());
        startup.reset();
    }

    // Looks in the page on top of the root stack first (pages below keep their items).
    QObject* find(const QString& name) const
    {
        if (!window)
            return nullptr;
        if (auto* stack = window->findChild<QObject*>(QStringLiteral("rootStack"))) {
            if (auto* top = stack->property("currentItem").value<QObject*>()) {
                if (top->objectName() == name)
                    return top;
                if (auto* inTop = top->findChild<QObject*>(name))
                    return inTop;
            }
        }
        return window->findChild<QObject*>(name);
    }
    QQuickItem* item(const QString& name) const { return qobject_cast<QQuickItem*>(find(name)); }
    QString location() const
    {
        return startup->app() ? startup->app()->router()->location() : QString();
    }
};

bool isShown(QQuickItem* item)
{
    for (QQuickItem* i = item; i; i = i->parentItem())
        if (!i->isVisible())
            return false;
    return item != nullptr;
}

void click(AppRun& run, QQuickItem* item)
{
    QVERIFY2(item, "item to click");
    QTRY_VERIFY(isShown(item));
    // After a resize, layouts are polished at the next frame: wait until the item sits
    // inside the window before aiming at it.
    auto center = [item] { return item->mapToScene(QPointF(item->width() / 2, item->height() / 2)); };
    QTRY_VERIFY(QRectF(QPointF(0, 0), run.window->size()).contains(center()));
    QTest::mouseClick(run.window, Qt::LeftButton, Qt::NoModifier, center().toPoint());
}

void clickNamed(AppRun& run, const QString& name)
{
    QQuickItem* item = nullptr;
    QTRY_VERIFY((item = run.item(name)) != nullptr && isShown(item));
    click(run, item);
}

// Types into one of our text fields (KTextField: its inner TextField is "field").
void typeInto(AppRun& run, const QString& fieldName, const QString& text)
{
    QQuickItem* holder = nullptr;
    QTRY_VERIFY2((holder = run.item(fieldName)) != nullptr && isShown(holder), qPrintable(fieldName));
    auto* field = holder->property("field").value<QQuickItem*>();
    QVERIFY(field);
    click(run, field);
    if (!field->hasActiveFocus())
        field->forceActiveFocus(Qt::MouseFocusReason);
    QTRY_VERIFY(field->hasActiveFocus());
    // One key event per character, as typing would send them.
    for (const QChar c : text) {
        QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(c));
        QKeyEvent release(QEvent::KeyRelease, 0, Qt::NoModifier, QString(c));
        QCoreApplication::sendEvent(run.window, &press);
        QCoreApplication::sendEvent(run.window, &release);
    }
}

void snap(AppRun& run, const QString& name)
{
    const QString dir = qEnvironmentVariable("KESTROVA_SCREENSHOT_DIR");
    if (dir.isEmpty() || !run.window)
        return;
    QDir().mkpath(dir);
    QCoreApplication::processEvents();
    run.window->grabWindow().save(dir + "/" + name + ".png");
}

} // namespace

class TstAppWindow : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void loadingAndErrorWindows();
    void firstRunLandsOnLogin();
    void rootBuiltDuringStartUp_data();
    void rootBuiltDuringStartUp();
    void registrationShowsIdentifierAndReturnsToLogin();
    void refusedSignIn();
    void keyringFailureAdvisesInFrench();
    void signInWithRememberThenSecondStartSkipsLogin();
    void resetFlowWithCodeFromOutbox();

private:
    StartupPlatform platform(bool failPresenceLibrary = false);

    std::unique_ptr<ReferenceServer> m_server;
    std::unique_ptr<QTemporaryDir> m_home;
    std::shared_ptr<PreferenceStore> m_prefs;
    std::shared_ptr<MemorySecretStore> m_secrets = std::make_shared<MemorySecretStore>();
    QString m_prefsFile;
    const QString m_user = QStringLiteral("fenna");
    const QString m_email = QStringLiteral("fenna@exemple.test");
    const QString m_password = QStringLiteral("Kestrova1!");
};

StartupPlatform TstAppWindow::platform(bool failPresenceLibrary)
{
    StartupPlatform p;
    p.createIOClient = []() -> QCoro::Task<std::shared_ptr<HttpClient>> {
        co_return std::shared_ptr<HttpClient>(QtHttpClient::createDefault());
    };
    // A new store object on the same file each run, as a new process would have.
    const QString file = m_prefsFile;
    p.preferenceStore = [file]() -> QCoro::Task<std::shared_ptr<PreferenceStore>> {
        co_return std::shared_ptr<PreferenceStore>(std::make_shared<JsonFilePreferenceStore>(file));
    };
    auto secrets = m_secrets;
    p.secretStore = [secrets]() { return std::shared_ptr<SecretStore>(secrets); };
    p.initializeDiscord = [failPresenceLibrary]() {
        if (failPresenceLibrary)
            throw std::runtime_error("discord-rpc.dll: impossible de charger la bibliothèque");
    };
    p.setPreferredOrientations = []() -> QCoro::Task<void> { co_return; };
    p.initializePresence = []() -> QCoro::Task<void> { co_return; };
    return p;
}

void TstAppWindow::initTestCase()
{
    if (!ReferenceServer::isAvailable())
        QSKIP("the reference service is not built");
    m_server = std::make_unique<ReferenceServer>();
    QVERIFY2(m_server->isRunning(), qPrintable(m_server->errorString()));
    BuildConfig::setInstance(m_server->config());
    m_home = std::make_unique<QTemporaryDir>();
    m_prefsFile = m_home->filePath("preferences.json");
    prepareApplicationLook(":/assets/fonts");
}

void TstAppWindow::loadingAndErrorWindows()
{
    AppRun run(platform(/*failPresenceLibrary=*/true));
    QVERIFY(run.window);
    // Before start-up runs, the loading window fills the window.
    QVERIFY(run.item("loadingApp"));
    QCOMPARE(run.find("loadingText")->property("text").toString(), QString("Initialisation..."));
    snap(run, "01-loading");

    await(run.startup->mainTask());
    QTRY_VERIFY(run.item("startupErrorWindow"));
    QCOMPARE(run.window->title(), QString("Kestrova - Erreur"));
    QCOMPARE(run.find("errorTitle")->property("text").toString(),
             QString("Erreur d'initialisation de l'application"));
    QCOMPARE(run.find("errorMessage")->property("text").toString(),
             QString("discord-rpc.dll: impossible de charger la bibliothèque"));
    snap(run, "02-error");

    // "Réessayer" brings the loading window back before anything else.
    QStringList phases;
    connect(run.startup.get(), &AppStartup::changed, this, [&] { phases << run.startup->phase(); });
    clickNamed(run, "retryButton");
    QVERIFY(!phases.isEmpty());
    QCOMPARE(phases.first(), QString("loading"));
    QTRY_COMPARE(run.startup->phase(), QString("failed")); // the library still cannot be loaded
}

void TstAppWindow::firstRunLandsOnLogin()
{
    AppRun run(platform());
    run.startup->main();
    QTRY_COMPARE(run.location(), QString("/login"));
    QTRY_VERIFY(isShown(run.item("loginScreen")));
    QCOMPARE(run.window->title(), QString("Kestrova"));
    // The dark theme from the first frame.
    QCOMPARE(run.window->color(), QColor(0xFF121212));
    snap(run, "03-login");
}

// Built in the background while the loading window shows, the application root stays
// hidden until start-up has run, then lands on the sign-in screen; a failed start-up
// drops it for the error window, and "Réessayer" builds it again.
void TstAppWindow::rootBuiltDuringStartUp_data()
{
    QTest::addColumn<bool>("failing");
    QTest::newRow("start-up runs") << false;
    QTest::newRow("start-up fails, then retried") << true;
}

void TstAppWindow::rootBuiltDuringStartUp()
{
    QFETCH(bool, failing);
    AppRun run(platform(/*failPresenceLibrary=*/failing), /*asExecutable=*/true);
    QVERIFY(run.window);
    QVERIFY(isShown(run.item("loadingApp")));
    // The root is being built (or is built) under the loading window, without being shown.
    auto* root = qobject_cast<QQuickItem*>(run.window->findChild<QObject*>("appRoot"));
    QVERIFY(root);
    QVERIFY(root->property("active").toBool());
    QVERIFY(!root->isVisible());

    run.startup->main();
    if (failing) {
        QTRY_VERIFY(run.item("startupErrorWindow"));
        QVERIFY(!root->property("active").toBool());
        QVERIFY(!run.window->findChild<QObject*>("kestrovaApp"));
        QStringList phases;
        QStringList rootStates; // the root's state each time the phase changed
        connect(run.startup.get(), &AppStartup::changed, this, [&] {
            phases << run.startup->phase();
            rootStates << QStringLiteral("%1/%2").arg(root->property("active").toBool()).arg(root->isVisible());
        });
        clickNamed(run, "retryButton");
        QTRY_COMPARE(run.startup->phase(), QString("failed")); // the library still cannot be loaded
        QCOMPARE(phases.first(), QString("loading"));
        QCOMPARE(rootStates.first(), QString("1/0")); // active again (being built), hidden
        QVERIFY(!root->property("active").toBool());
        QVERIFY(run.item("startupErrorWindow"));
        return;
    }
    QTRY_COMPARE(run.location(), QString("/login"));
    QTRY_VERIFY(isShown(run.item("loginScreen")));
    QVERIFY(root->isVisible());
    QVERIFY(!run.item("loadingApp"));
    QCOMPARE(run.window->color(), QColor(0xFF121212));
}

void TstAppWindow::registrationShowsIdentifierAndReturnsToLogin()
{
    AppRun run(platform());
    run.startup->main();
    QTRY_COMPARE(run.location(), QString("/login"));
    clickNamed(run, "registerButton");
    QTRY_COMPARE(run.location(), QString("/register"));
    typeInto(run, "usernameField", m_user);
    typeInto(run, "emailField", m_email);
    typeInto(run, "passwordField", m_password);
    typeInto(run, "confirmField", m_password);
    snap(run, "04-register-form");
    // A narrow window: the recovery identifier must still be shown whole.
    const QSize wide = run.window->size();
    run.window->resize(360, wide.height());
    clickNamed(run, "createAccountButton");
    QTRY_VERIFY_WITH_TIMEOUT(isShown(run.item("registerSuccessCard")), 10000);
    QVERIFY(isShown(run.item("uniqueIdBox")));
    QQuickItem* idText = run.item("uniqueIdText");
    QVERIFY(idText);
    const QString id = idText->property("text").toString();
    QVERIFY(!id.isEmpty());
    QTRY_COMPARE(run.find("messageBarText")->property("text").toString(),
                 QString("Inscription réussie ! Vous pouvez maintenant vous connecter."));
    // Wrapped onto more lines rather than cut, and inside its frame.
    QTRY_VERIFY(idText->property("lineCount").toInt() > 1);
    QVERIFY(idText->property("contentWidth").toReal() <= idText->width() + 0.5);
    QQuickItem* frame = idText->parentItem();
    QVERIFY(QRectF(0, 0, frame->width(), frame->height())
                .contains(idText->mapRectToItem(frame, QRectF(0, 0, idText->width(), idText->height()))));
    snap(run, "05-register-success-narrow");
    run.window->resize(wide);
    QTRY_COMPARE(idText->property("lineCount").toInt(), 1);
    snap(run, "05-register-success");
    // Selectable, so it can be copied by hand as well as with the copy button.
    QVERIFY(idText->property("selectByMouse").toBool());
    QVERIFY(QMetaObject::invokeMethod(idText, "selectAll"));
    QCOMPARE(idText->property("selectedText").toString(), id);
    // Back on the login screen by itself.
    QTRY_COMPARE_WITH_TIMEOUT(run.location(), QString("/login"), 5000);
    QTRY_VERIFY(isShown(run.item("loginScreen")));
}

void TstAppWindow::refusedSignIn()
{
    AppRun run(platform());
    run.startup->main();
    QTRY_VERIFY(isShown(run.item("loginScreen")));
    typeInto(run, "identifierField", m_email);
    typeInto(run, "passwordField", "mauvais-mot");
    clickNamed(run, "loginButton");
    QTRY_COMPARE_WITH_TIMEOUT(run.item("loginErrorBox")->property("message").toString(),
                              QString("Exception: Identifiant ou mot de passe incorrect"), 10000);
    QCOMPARE(run.location(), QString("/login"));
}

void TstAppWindow::keyringFailureAdvisesInFrench()
{
    AppRun run(platform());
    run.startup->main();
    QTRY_VERIFY(isShown(run.item("loginScreen")));
    // The system keyring refuses to store the sign-in.
    m_secrets->setFailure(QStringLiteral("Credential store: cannot write \"auth_token\": Object does not exist at "
                                         "path \"/org/freedesktop/secrets/collection/login\""));
    typeInto(run, "identifierField", m_email);
    typeInto(run, "passwordField", m_password);
    clickNamed(run, "rememberMe");
    QTRY_VERIFY(run.find("loginState")->property("rememberMe").toBool());
    clickNamed(run, "loginButton");
    QTRY_COMPARE_WITH_TIMEOUT(run.item("loginErrorBox")->property("message").toString(),
                              user_messages::credentialStoreAtSignIn(), 10000);
    QCOMPARE(run.location(), QString("/login"));
    snap(run, "03b-login-keyring-error");
    run.window->resize(360, run.window->height());
    QTRY_VERIFY(run.item("loginScreen")->width() <= 360);
    snap(run, "03c-login-keyring-error-narrow");

    // Following the advice signs in for this session, the keyring still out of order.
    clickNamed(run, "rememberMe");
    QTRY_VERIFY(!run.find("loginState")->property("rememberMe").toBool());
    clickNamed(run, "loginButton");
    QTRY_COMPARE_WITH_TIMEOUT(run.location(), QString("/home"), 10000);
    m_secrets->setFailure(QString());
    await(run.startup->registry()->auth()->logout()); // for the tests that follow
}

void TstAppWindow::signInWithRememberThenSecondStartSkipsLogin()
{
    {
        AppRun run(platform());
        run.startup->main();
        QTRY_VERIFY(isShown(run.item("loginScreen")));
        typeInto(run, "identifierField", m_email);
        typeInto(run, "passwordField", m_password);
        clickNamed(run, "rememberMe");
        QTRY_VERIFY(run.find("loginState")->property("rememberMe").toBool());
        clickNamed(run, "loginButton");
        QTRY_COMPARE_WITH_TIMEOUT(run.location(), QString("/home"), 10000);
        QTRY_VERIFY(isShown(run.item("homeScreen")));

        // An unknown location shows the error page, whose button leads home.
        run.startup->app()->router()->go("/nulle-part");
        QTRY_VERIFY(isShown(run.item("errorScreen")));
        QVERIFY(run.find("routerErrorText")->property("text").toString().contains("/nulle-part"));
        clickNamed(run, "backHomeButton");
        QTRY_COMPARE(run.location(), QString("/home"));
    }
    AppRun second(platform());
    second.startup->main();
    QTRY_COMPARE_WITH_TIMEOUT(second.startup->phase(), QString("running"), 10000);
    QTRY_COMPARE(second.location(), QString("/home"));
    QVERIFY(!second.item("loginScreen") || !isShown(second.item("loginScreen")));
    // Sign out again for the tests that follow.
    await(second.startup->registry()->auth()->logout());
}

void TstAppWindow::resetFlowWithCodeFromOutbox()
{
    AppRun run(platform());
    run.startup->main();
    QTRY_VERIFY(isShown(run.item("loginScreen")));
    clickNamed(run, "forgotPasswordButton");
    QTRY_COMPARE(run.location(), QString("/reset-password"));
    QTRY_VERIFY(isShown(run.item("stepCard1")));
    typeInto(run, "resetEmailField", m_email);
    snap(run, "06-reset-step1");
    clickNamed(run, "sendCodeButton");
    QTRY_VERIFY_WITH_TIMEOUT(isShown(run.item("stepCard2")), 10000);
    const QString code = m_server->lastResetCode(m_email);
    QCOMPARE(code.size(), 6);
    typeInto(run, "codeField", "x" + code + "99"); // letters dropped, never more than 6 digits
    QTRY_COMPARE(run.find("resetState")->property("code").toString(), code);
    snap(run, "07-reset-step2");
    clickNamed(run, "verifyCodeButton");
    QTRY_VERIFY_WITH_TIMEOUT(isShown(run.item("stepCard3")), 10000);
    typeInto(run, "newPasswordField", "Nouveau2026");
    typeInto(run, "confirmPasswordField", "Nouveau2026");
    snap(run, "08-reset-step3");
    clickNamed(run, "resetPasswordButton");
    QTRY_VERIFY_WITH_TIMEOUT(isShown(run.item("stepCard4")), 10000);
    snap(run, "09-reset-step4");
    clickNamed(run, "goToLoginButton");
    QTRY_COMPARE(run.location(), QString("/login"));

    // The new password signs in.
    QTRY_VERIFY(isShown(run.item("loginScreen")));
    typeInto(run, "identifierField", m_email);
    typeInto(run, "passwordField", "Nouveau2026");
    clickNamed(run, "loginButton");
    QTRY_COMPARE_WITH_TIMEOUT(run.location(), QString("/home"), 10000);
}

QTEST_MAIN(TstAppWindow)
#include "app_window_flows.moc"
