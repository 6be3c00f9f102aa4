// The reader screen and the service registry torn down while the reader's calls to the
// service are still running: the next-chapter check, the restore of the place, the
// forced sync sent when the screen closes and the next chapter's preparation. Each call
// is held open by the registry's client until the screen and the registry are gone (in
// the program's order, the screen first, or the registry first); it then ends with an
// answer, or fails as the program's client fails its requests when it is destroyed.
// Nothing may resume into a destroyed object (an AddressSanitizer build reports it), and
// once every call has ended the service is let go.
#include "async_test.h"
#include "held_calls.h"
#include "platform/build_config.h"
#include "platform/http.h"
#include "platform/image_cache.h"
#include "platform/preferences.h"
#include "platform/secrets.h"
#include "reference_server.h"
#include "screens/reader_screen_state.h"
#include "services/api_service.h"
#include "services/auth_service.h"
#include "services/service_registry.h"
#include "services/storage_service.h"

#include <QTimer>
#include <QtTest>
#include <memory>

using namespace kestrova;
using kestrova::test::ReferenceServer;

namespace {

const QString kSlug = QStringLiteral("chroniques-de-vellmar");
const QString kEmail = QStringLiteral("ines@exemple.test");
const QString kPassword = QStringLiteral("Kestrova1!");

// Which requests the registry's client holds, and how many of them went through it.
struct HoldRule {
    bool active = false;
    HttpMethod method = HttpMethod::Get;
    QString path; // the request's path ends with it
    int skip = 0; // matching requests let through before the first held one
    test::HeldCalls calls;
    int running = 0; // requests inside the client (held or sent)

    bool holds(const HttpRequest& request)
    {
        if (!active || request.method != method || !request.url.path().endsWith(path))
            return false;
        if (skip > 0) {
            --skip;
            return false;
        }
        return true;
    }
};

// The registry's client: the program's client behind a gate. Like the program's client,
// it fails its held requests as cancelled when it is destroyed (the registry let go of
// it), their callers resuming from the event loop. Nothing of the client is used once a
// request has waited: the client may be gone by then.
class HoldingClient : public HttpClient {
public:
    HoldingClient(std::shared_ptr<HttpClient> inner, std::shared_ptr<HoldRule> rule)
        : m_inner(std::move(inner)), m_rule(std::move(rule))
    {
    }
    ~HoldingClient() override
    {
        QTimer::singleShot(0, [rule = m_rule] {
            rule->calls.failAll(std::make_exception_ptr(HttpError::cancelled()));
        });
    }

    QCoro::Task<HttpResponse> send(HttpRequest request) override
    {
        const std::shared_ptr<HttpClient> inner = m_inner;
        const std::shared_ptr<HoldRule> rule = m_rule;
        ++rule->running;
        try {
            if (rule->holds(request))
                co_await rule->calls.pass();
            HttpResponse response = co_await inner->send(std::move(request));
            --rule->running;
            co_return response;
        } catch (...) {
            --rule->running;
            throw;
        }
    }

private:
    std::shared_ptr<HttpClient> m_inner;
    std::shared_ptr<HoldRule> m_rule;
};

} // namespace

class TstReaderTeardown : public QObject {
    Q_OBJECT

public:
    enum class Call { NextChapterCheck, Restore, ForcedSync, Preparation };
    enum class Order { ScreenFirst, RegistryFirst };
    enum class End { Answers, Fails };
    Q_ENUM(Call)
    Q_ENUM(Order)
    Q_ENUM(End)

private:
    std::unique_ptr<test::IsolatedHome> m_home;
    std::unique_ptr<ReferenceServer> m_server;
    BuildConfig m_config;
    std::shared_ptr<HttpClient> m_http;
    std::unique_ptr<ImageCache> m_cache;

    // The services as start-up builds them, over a holding client; signed in. `api` is
    // told the registry's service.
    std::unique_ptr<ServiceRegistry> makeRegistry(const std::shared_ptr<HoldRule>& rule,
                                                  const std::shared_ptr<MemoryPreferenceStore>& prefs,
                                                  std::weak_ptr<ApiService>& api)
    {
        ServiceRegistry::Services s;
        s.http = std::make_shared<HoldingClient>(m_http, rule);
        s.preferences = prefs;
        s.secrets = std::make_shared<MemorySecretStore>();
        s.storage = std::make_shared<StorageService>(s.preferences, s.secrets);
        s.api = std::make_shared<ApiService>(s.http, s.preferences, m_config);
        s.api->setNetworkDelay(std::chrono::milliseconds(0));
        api = s.api;
        s.auth = std::make_unique<AuthService>(*s.api, *s.storage);
        auto registry = std::make_unique<ServiceRegistry>(std::move(s));
        test::await(registry->auth()->init());
        test::await(registry->auth()->login(kEmail, kPassword, false));
        return registry;
    }

private slots:
    void initTestCase()
    {
        if (!ReferenceServer::isAvailable())
            QSKIP("kestrova-server is not built");
        m_home = std::make_unique<test::IsolatedHome>();
        m_server = std::make_unique<ReferenceServer>();
        QVERIFY2(m_server->isRunning(), qPrintable(m_server->errorString()));
        m_config = m_server->config();
        BuildConfig::setInstance(m_config);
        HttpClientOptions options;
        options.extraCaFile = m_config.extraCaFile;
        m_http = std::make_shared<QtHttpClient>(options);
        ImageCache::Options cacheOptions;
        cacheOptions.diskFolder = m_home->path() + QStringLiteral("/images");
        cacheOptions.retries = 0;
        m_cache = std::make_unique<ImageCache>(m_http, cacheOptions);
        ApiService api(m_http, std::make_shared<MemoryPreferenceStore>(), m_config);
        test::await(api.registerUser(QStringLiteral("ines"), kEmail, kPassword));
    }

    void cleanupTestCase()
    {
        m_cache.reset();
        m_http.reset();
        m_server.reset();
    }

    void callsOutliveTheirOwners_data()
    {
        QTest::addColumn<Call>("call");
        QTest::addColumn<Order>("order");
        QTest::addColumn<End>("end");
        QTest::newRow("next-chapter check, screen then registry, fails")
            << Call::NextChapterCheck << Order::ScreenFirst << End::Fails;
        QTest::newRow("next-chapter check, screen then registry, answers")
            << Call::NextChapterCheck << Order::ScreenFirst << End::Answers;
        QTest::newRow("next-chapter check, registry then screen, fails")
            << Call::NextChapterCheck << Order::RegistryFirst << End::Fails;
        QTest::newRow("next-chapter check, registry then screen, answers")
            << Call::NextChapterCheck << Order::RegistryFirst << End::Answers;
        QTest::newRow("restore, screen then registry, fails") << Call::Restore << Order::ScreenFirst << End::Fails;
        QTest::newRow("restore, registry then screen, answers")
            << Call::Restore << Order::RegistryFirst << End::Answers;
        QTest::newRow("forced sync, screen then registry, fails")
            << Call::ForcedSync << Order::ScreenFirst << End::Fails;
        QTest::newRow("forced sync, screen then registry, answers")
            << Call::ForcedSync << Order::ScreenFirst << End::Answers;
        QTest::newRow("preparation, screen then registry, fails")
            << Call::Preparation << Order::ScreenFirst << End::Fails;
        QTest::newRow("preparation, registry then screen, answers")
            << Call::Preparation << Order::RegistryFirst << End::Answers;
    }

    void callsOutliveTheirOwners()
    {
        QFETCH(Call, call);
        QFETCH(Order, order);
        QFETCH(End, end);

        auto rule = std::make_shared<HoldRule>();
        switch (call) {
        case Call::NextChapterCheck: // the load's own check of the chapter goes through
            *rule = {true, HttpMethod::Get, QStringLiteral("/mangas/") + kSlug + QStringLiteral("/chapters"), 1};
            break;
        case Call::Restore:
            *rule = {true, HttpMethod::Get, QStringLiteral("/users/mangas/reading-progress"), 0};
            break;
        case Call::ForcedSync: // held once the chapter is shown: the one sent on leaving
            *rule = {false, HttpMethod::Post, QStringLiteral("/users/reading-progress"), 0};
            break;
        case Call::Preparation: // held once the chapter is shown: the next chapter's record
            *rule = {false, HttpMethod::Get, QStringLiteral("/mangas/") + kSlug, 0};
            break;
        }

        rule->calls.hold();

        auto prefs = std::make_shared<MemoryPreferenceStore>();
        // Paged reading: the last page is past the point where the next chapter is prepared.
        test::await(prefs->setString(QStringLiteral("readingDirection"), QStringLiteral("ltr")));
        test::await(prefs->setString(QStringLiteral("doublePage"), QStringLiteral("never")));
        std::weak_ptr<ApiService> api;
        std::unique_ptr<ServiceRegistry> registry = makeRegistry(rule, prefs, api);
        QVERIFY(!api.expired());

        // As the screen's QML does: the registry first, then the size and the route.
        ReaderScreenState::Dependencies d;
        d.imageCache = m_cache.get();
        d.config = m_config;
        auto state = std::make_unique<ReaderScreenState>(d);
        state->setRegistry(registry.get());
        state->setWindowWidth(1280);
        state->setWindowHeight(800);
        state->setMangaSlug(kSlug);
        state->setCurrentChapter(3);
        state->start();

        if (call == Call::ForcedSync || call == Call::Preparation) {
            QTRY_VERIFY_WITH_TIMEOUT(!state->isLoading() && state->hasProgressTimer(), 20000);
            QVERIFY2(!state->hasError(), qPrintable(state->errorMessage()));
            QVERIFY(state->hasNextChapter());
            rule->active = true;
            if (call == Call::Preparation)
                state->_goToPage(state->totalPages() - 1);
        }
        if (call == Call::ForcedSync)
            state->dispose(); // the final save and its forced sync
        QTRY_VERIFY_WITH_TIMEOUT(rule->calls.waiting() >= 1, 20000);

        const auto closeScreen = [&state] {
            state->dispose();
            state.reset();
        };
        if (order == Order::ScreenFirst) {
            closeScreen();
            registry.reset();
        } else {
            registry.reset();
        }
        rule->active = false;
        // The program's client fails what it still runs when it goes (from the event loop).
        QCoreApplication::processEvents();
        if (end == End::Fails)
            rule->calls.failAll(std::make_exception_ptr(HttpError::cancelled()));
        else
            rule->calls.releaseAll();

        if (order == Order::RegistryFirst) {
            // The screen outlived the registry: its load ends on the service it kept.
            if (call != Call::Preparation)
                QTRY_VERIFY_WITH_TIMEOUT(!state->isLoading() && state->hasProgressTimer(), 20000);
            QTRY_COMPARE_WITH_TIMEOUT(rule->running, 0, 20000);
            closeScreen();
        }
        // Every call ends, and then nothing holds the service any more.
        QTRY_VERIFY_WITH_TIMEOUT(rule->running == 0 && api.expired(), 20000);
        QCOMPARE(rule->calls.waiting(), 0);
    }
};

QTEST_MAIN(TstReaderTeardown)
#include "tst_reader_teardown.moc"
