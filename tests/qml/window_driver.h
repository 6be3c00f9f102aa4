#pragma once
// Driving the real application window in tests: one run of start-up with its engine and
// window, finding items by object name, clicks, typing and screenshots.
#include "app/app_host.h"
#include "app/kestrova_app.h"
#include "app/startup.h"
#include "client_idle.h"
#include "platform/http.h"
#include "platform/preferences.h"
#include "platform/secrets.h"
#include "async_test.h"
#include "services/auth_service.h"
#include "services/service_registry.h"

#include <QDir>
#include <QElapsedTimer>
#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QRegularExpression>
#include <QtQuickTest/quicktest.h>
#include <QQuickWindow>
#include <QtTest>

namespace kestrova::test {

// The start-up platform of a window flow: the default HTTPS client, the preferences in
// `preferencesFile`, the given secret store, and no presence or orientation work.
inline StartupPlatform fileBackedPlatform(const QString& preferencesFile, std::shared_ptr<SecretStore> secrets)
{
    StartupPlatform p;
    p.createIOClient = []() -> QCoro::Task<std::shared_ptr<HttpClient>> {
        co_return std::shared_ptr<HttpClient>(QtHttpClient::createDefault());
    };
    p.preferenceStore = [preferencesFile]() -> QCoro::Task<std::shared_ptr<PreferenceStore>> {
        co_return std::shared_ptr<PreferenceStore>(std::make_shared<JsonFilePreferenceStore>(preferencesFile));
    };
    p.secretStore = [secrets]() { return secrets; };
    p.initializeDiscord = [] {};
    p.setPreferredOrientations = []() -> QCoro::Task<void> { co_return; };
    p.initializePresence = []() -> QCoro::Task<void> { co_return; };
    return p;
}

// Looks through the visual item tree (view delegates are not QObject children).
inline void collectItems(QQuickItem* root, const QString& name, QList<QObject*>& found)
{
    if (!root)
        return;
    if (root->objectName() == name && !found.contains(root))
        found.append(root);
    for (QQuickItem* child : root->childItems())
        collectItems(child, name, found);
}

inline bool isOnScreen(QQuickItem* item)
{
    if (!item || !item->window())
        return false;
    for (QQuickItem* i = item; i; i = i->parentItem())
        if (!i->isVisible() || i->opacity() == 0)
            return false;
    return true;
}

struct AppRun {
    std::unique_ptr<AppStartup> startup;
    std::unique_ptr<QQmlApplicationEngine> engine;
    QQuickWindow* window = nullptr;

    explicit AppRun(StartupPlatform platform, QSize size = QSize(1400, 900))
    {
        startup = std::make_unique<AppStartup>(std::move(platform));
        engine = std::make_unique<QQmlApplicationEngine>();
        window = loadApplicationWindow(*engine, startup.get());
        if (window) {
            window->resize(size);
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

    // Every object with that name (the page on top of the root stack first, then the whole
    // window: dialogs and the message bar live in the overlay, view delegates only in the
    // item tree); the first one on screen wins, else the first found.
    QObject* find(const QString& name) const
    {
        if (!window)
            return nullptr;
        QList<QObject*> found;
        auto add = [&](QObject* o) {
            if (o && !found.contains(o))
                found.append(o);
        };
        if (auto* stack = window->findChild<QObject*>(QStringLiteral("rootStack"))) {
            if (auto* top = stack->property("currentItem").value<QObject*>()) {
                if (top->objectName() == name)
                    add(top);
                for (QObject* o : top->findChildren<QObject*>(name))
                    add(o);
            }
        }
        for (QObject* o : window->findChildren<QObject*>(name))
            add(o);
        collectItems(window->contentItem(), name, found);
        for (QObject* o : found)
            if (isOnScreen(qobject_cast<QQuickItem*>(o)))
                return o;
        return found.value(0);
    }
    QQuickItem* item(const QString& name) const { return qobject_cast<QQuickItem*>(find(name)); }
    QString location() const { return startup->app() ? startup->app()->router()->location() : QString(); }
};

// Starts the program on `platform`, signs in and opens the home shell, then waits for the
// shell's own check of the sign-in to end (its spinner replaces the page meanwhile).
inline std::unique_ptr<AppRun> startSignedIn(StartupPlatform platform, const QString& email, const QString& password,
                                             QSize size = QSize(1400, 900))
{
    auto run = std::make_unique<AppRun>(std::move(platform), size);
    run->startup->main();
    [&] { QTRY_COMPARE_WITH_TIMEOUT(run->startup->phase(), QString("running"), 10000); }();
    ServiceRegistry* services = run->startup->registry();
    kestrova::test::await(services->auth()->login(email, password, false));
    [&] { QTRY_VERIFY(!services->auth()->isLoading()); }();
    QSignalSpy authChanges(services->auth(), &AuthService::changed);
    run->startup->app()->router()->go(QStringLiteral("/home"));
    [&] { QTRY_VERIFY_WITH_TIMEOUT(authChanges.count() >= 2 && !services->auth()->isLoading(), 10000); }();
    return run;
}

inline bool isShown(QQuickItem* item)
{
    for (QQuickItem* i = item; i; i = i->parentItem())
        if (!i->isVisible() || i->opacity() == 0)
            return false;
    return item != nullptr;
}

inline void clickAt(AppRun& run, QQuickItem* item, QPointF local)
{
    QVERIFY2(item, "item to click");
    QTRY_VERIFY(isShown(item));
    // An item that just appeared or moved (a grid refilled, a control shown) may not have
    // its place yet: the click would land where its place will be taken by something else.
    QQuickTest::qWaitForPolish(run.window);
    const QPointF p = item->mapToScene(local);
    QTest::mouseClick(run.window, Qt::LeftButton, Qt::NoModifier, p.toPoint());
}

inline void click(AppRun& run, QQuickItem* item)
{
    QVERIFY2(item, "item to click");
    clickAt(run, item, QPointF(item->width() / 2, item->height() / 2));
}

// The first page's first band is on screen and its image is ready.
inline bool firstPageDrawn(AppRun& run)
{
    QList<QObject*> bands;
    collectItems(run.window->contentItem(), QStringLiteral("pageBand_0"), bands);
    for (QObject* o : bands) {
        auto* band = qobject_cast<QQuickItem*>(o);
        if (band && isShown(band) && band->property("status").toInt() == 1) // Image.Ready
            return true;
    }
    return false;
}

// The lines of a reference service log that ask a site for chapter 1 of `slug`: its page
// or one of its images.
inline QStringList siteChapterRequests(const QString& log, const QString& slug)
{
    static const QRegularExpression line(QStringLiteral(" \\[(preload|readerarea|primary)\\] [A-Z]+ (\\S+) "));
    const QString page = QStringLiteral("/manga/%1/chapitre/1").arg(slug);
    const QString images = QStringLiteral("/uploads/%1/1/").arg(slug);
    QStringList out;
    for (const QString& l : log.split(QLatin1Char('\n'))) {
        const QRegularExpressionMatch m = line.match(l);
        if (m.hasMatch() && (m.captured(2) == page || m.captured(2).startsWith(images)))
            out.append(l);
    }
    return out;
}

inline void clickNamed(AppRun& run, const QString& name)
{
    QQuickItem* item = nullptr;
    QTRY_VERIFY2((item = run.item(name)) != nullptr && isShown(item), qPrintable(name));
    click(run, item);
}

inline void sendText(AppRun& run, const QString& text)
{
    for (const QChar c : text) {
        QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(c));
        QKeyEvent release(QEvent::KeyRelease, 0, Qt::NoModifier, QString(c));
        QCoreApplication::sendEvent(run.window, &press);
        QCoreApplication::sendEvent(run.window, &release);
    }
}

inline void key(AppRun& run, Qt::Key k, Qt::KeyboardModifiers mods = Qt::NoModifier)
{
    QTest::keyClick(run.window, k, mods);
}

// Types into a field held by `holderName` (its "field" property is the TextField).
inline void typeInto(AppRun& run, const QString& holderName, const QString& text)
{
    QQuickItem* holder = nullptr;
    QTRY_VERIFY2((holder = run.item(holderName)) != nullptr && isShown(holder), qPrintable(holderName));
    auto* field = holder->property("field").value<QQuickItem*>();
    QVERIFY(field);
    click(run, field);
    if (!field->hasActiveFocus())
        field->forceActiveFocus(Qt::MouseFocusReason);
    QTRY_VERIFY(field->hasActiveFocus());
    sendText(run, text);
}

inline void snap(AppRun& run, const QString& name)
{
    const QString dir = qEnvironmentVariable("KESTROVA_SCREENSHOT_DIR");
    if (dir.isEmpty() || !run.window)
        return;
    QDir().mkpath(dir);
    QCoreApplication::processEvents();
    run.window->grabWindow().save(dir + "/" + name + ".png");
}

} // namespace kestrova::test
