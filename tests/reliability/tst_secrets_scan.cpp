// A whole account session against the reference service, through the real start-up,
// screen states and services, the real preference file, the keyring, the image cache and
// the log; then every file the program and the service wrote is searched for the
// passwords, the session tokens, the reset code and the recovery identifier. None of them
// may be found outside the credential store.
#include "app/startup.h"
#include "async_test.h"
#include "platform/build_config.h"
#include "platform/http.h"
#include "platform/image_cache.h"
#include "platform/log.h"
#include "platform/preferences.h"
#include "platform/secrets.h"
#include "platform/timer_clock.h"
#include "reader/progress_tracker.h"
#include "reference_server.h"
#include "screens/login_screen_state.h"
#include "screens/register_screen_state.h"
#include "screens/reset_password_screen_state.h"
#include "screens/settings_screen_state.h"
#include "secret_scan.h"
#include "services/api_service.h"
#include "services/auth_service.h"
#include "services/service_registry.h"
#include "services/storage_service.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QSysInfo>
#include <QTemporaryDir>
#include <QUrlQuery>
#include <QUuid>
#include <QtTest>

#include <sqlite3.h>
#include <unistd.h>
#include <fcntl.h>

using namespace kestrova;
using namespace kestrova::test;

namespace {

// The passwords hold characters that every encoding changes (+ / = & " and accents), so
// each encoded form differs from the clear one.
const QString kFirstPassword = QStringLiteral("Ancien+Mdp/1=é&\"k");
// The new password set by the reset; like the other two, it is searched for in every encoded form
// at the end.
const QString kSecondPassword = QStringLiteral("Nouveau+Mdp/2=ü&\"q");
const QString kWrongPassword = QStringLiteral("Erreur+Mdp/3=ø&\"z"); // typed once by mistake

// Sends this process's stderr (the diagnostic log and Qt's messages) to a file while alive.
class StderrToFile {
public:
    // Redirects at the descriptor level, so output written straight to descriptor 2 is captured as
    // well as output through the C stream. If the open fails, stderr is left as it was and
    // isActive() stays false, but the saved duplicate is still restored and closed later.
    explicit StderrToFile(const QString& path)
    {
        // Flushing first sends anything already buffered to the old destination rather than into
        // the new file.
        std::fflush(stderr);
        // A duplicate of the original stderr, kept so that restore() can put it back.
        m_saved = ::dup(STDERR_FILENO);
        // O_TRUNC gives each run an empty log. Mode 0600 keeps the captured output readable only
        // by the owner.
        const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (fd >= 0) {
            ::dup2(fd, STDERR_FILENO);
            ::close(fd);
            // Set only after dup2 has replaced descriptor 2.
            m_active = true;
        }
    }
    // Restoring on destruction means a failed QVERIFY that returns early still gives stderr back
    // to the test runner.
    ~StderrToFile() { restore(); }
    void restore()
    {
        // Flushing before switching back puts output still buffered in the C stream into the file.
        std::fflush(stderr);
        // m_saved is reset to -1 after use, so a second call, such as an explicit restore()
        // followed by the destructor, does nothing.
        if (m_saved >= 0) {
            ::dup2(m_saved, STDERR_FILENO);
            ::close(m_saved);
            m_saved = -1;
        }
    }
    // Reports whether the redirection took effect, not whether anything was written.
    bool isActive() const { return m_active; }

private:
    // -1 means there is nothing to restore, either because dup failed or because restore() already
    // ran.
    int m_saved = -1;
    bool m_active = false;
};

// The reader, as far as the progress tracking sees it: one chapter open at one page.
class ReaderHost : public ProgressHost {
public:
    // The tracker reads the position from here and writes the page back through
    // setCurrentPageFromProgress, so tests can check both directions through this one field.
    ReadingPosition position;
    bool applied = false;
    ReadingPosition readingPosition() const override { return position; }
    void setCurrentPageFromProgress(int page) override { position.page = page; }
    // Plain stored flags with no behaviour of their own; the tracker decides when to set them.
    bool initialScrollApplied() const override { return applied; }
    void setInitialScrollApplied(bool a) override { applied = a; }
    // The reader screen counts as always open, so the tracker never sees it closed during the
    // test.
    bool isScreenOpen() const override { return true; }
};

// The hashes of every session token the service issued during the test (it keeps only
// the SHA-256 of each).
QSet<QByteArray> issuedTokenHashes(const QString& dataDir, QString* error)
{
    // Empty on any failure, in which case *error says why. On success *error is left untouched, so
    // the caller must pass it in empty.
    QSet<QByteArray> hashes;
    QDir dir(dataDir);
    // Only the first database listed is read, so the service's data folder is expected to hold
    // one.
    const QStringList dbs = dir.entryList({QStringLiteral("*.db"), QStringLiteral("*.sqlite"),
                                           QStringLiteral("*.sqlite3")}, QDir::Files);
    if (dbs.isEmpty()) {
        *error = QStringLiteral("no database in ") + dataDir;
        return hashes;
    }
    sqlite3* db = nullptr;
    const QByteArray path = QFile::encodeName(dir.filePath(dbs.first()));
    // On a failed open SQLite may still hand back a handle, which is why it is closed on this path
    // too.
    if (sqlite3_open_v2(path.constData(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        *error = QStringLiteral("cannot open ") + QString::fromUtf8(path);
        sqlite3_close(db);
        return hashes;
    }
    // Waits up to five seconds if the running service holds a lock, instead of failing at once
    // with SQLITE_BUSY.
    sqlite3_busy_timeout(db, 5000);
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db, "SELECT token_hash FROM sessions", -1, &st, nullptr) == SQLITE_OK) {
        // Hashes are lowercased to match the lowercase hex that QCryptographicHash::toHex produces
        // in scanForIssuedTokens.
        while (sqlite3_step(st) == SQLITE_ROW)
            hashes.insert(QByteArray(reinterpret_cast<const char*>(sqlite3_column_text(st, 0))).toLower());
    } else {
        *error = QString::fromUtf8(sqlite3_errmsg(db));
    }
    // sqlite3_finalize accepts a null statement, so this also runs when prepare failed.
    sqlite3_finalize(st);
    sqlite3_close(db);
    return hashes;
}

// Session tokens the client never saw (the registration answer's, the reset screen's test
// sign-in's): any 64-hex-digit run whose SHA-256 is a session the service issued.
QList<SecretFinding> scanForIssuedTokens(const QByteArray& data, const QString& where, const QSet<QByteArray>& hashes)
{
    QList<SecretFinding> findings;
    // The lookarounds only match runs of exactly 64 hex digits. A 70-digit run is not matched and
    // yields no 64-digit windows. The expression is static so it is compiled once.
    static const QRegularExpression hexRun(QStringLiteral("(?<![0-9a-fA-F])[0-9a-fA-F]{64}(?![0-9a-fA-F])"));
    // Latin-1 maps each byte to one character, so capturedStart is also the byte offset reported
    // in the finding.
    const QString text = QString::fromLatin1(data);
    for (auto it = hexRun.globalMatch(text); it.hasNext();) {
        const auto m = it.next();
        const QByteArray hash =
            QCryptographicHash::hash(m.captured(0).toLatin1(), QCryptographicHash::Sha256).toHex();
        if (hashes.contains(hash))
            findings.append({QStringLiteral("session token issued by the service"), QStringLiteral("clear"), where,
                             m.capturedStart(0)});
    }
    return findings;
}

// One line per finding, giving the label, the encoding, the file and the byte offset, for the
// failure message.
QString describe(const QList<SecretFinding>& findings)
{
    QStringList out;
    for (const auto& f : findings)
        out << QStringLiteral("%1 (%2) in %3 at byte %4").arg(f.label, f.encoding, f.file).arg(f.offset);
    return out.join(QLatin1Char('\n'));
}

} // namespace

class TstSecretsScan : public QObject {
    Q_OBJECT
private slots:
    // Sets the application and organisation names that the platform classes use to build paths.
    void initTestCase();
    // Scanner self-check rows. Each row gives a secret, whether it is a digits-only code, a text,
    // and whether a finding is expected.
    void scanFindsEveryForm_data();
    void scanFindsEveryForm();
    // The full end-to-end session, followed by the scan of everything written to disk.
    void accountSessionLeavesNoSecretOutsideTheKeyring();
};

void TstSecretsScan::initTestCase()
{
    // The preference file and the folders as the application names them.
    QCoreApplication::setApplicationName(QStringLiteral("Kestrova"));
    QCoreApplication::setOrganizationName(QStringLiteral("Kestrova"));
    // Removed so the run cannot inherit a preference file path from the environment that launched
    // the tests.
    qunsetenv("KESTROVA_PREFERENCES_FILE");
}

// The scanner itself: a secret written in any of the forms it claims to know is found,
// wherever it sits in a longer text, and a reset code is not confused with a longer number.
void TstSecretsScan::scanFindsEveryForm_data()
{
    QTest::addColumn<QString>("secret");
    QTest::addColumn<bool>("digitsOnly");
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<bool>("found");

    const QString pw = kFirstPassword;
    const QByteArray pw8 = pw.toUtf8();
    // The clear form embedded in a longer line; the scanner must find substrings, not whole
    // values.
    QTest::newRow("clear in a log line") << pw << false << QByteArray("login password=") + pw8 + "\n" << true;
    QTest::newRow("url-encoded query") << pw << false << "?p=" + QUrl::toPercentEncoding(pw) + "&x=1" << true;
    // The whole encoded string is lowercased, so the password's own letters change case too, and
    // the row still expects a finding.
    QTest::newRow("url-encoded lower-case hex")
        << pw << false << "?p=" + QUrl::toPercentEncoding(pw).toLower() << true;
    // Form encoding turns a space into +, + into %2B and & into %26, so "a b+c&d" becomes
    // "a+b%2Bc%26d".
    QTest::newRow("form-encoded body") << QStringLiteral("a b+c&d") << false << QByteArray("p=a+b%2Bc%26d&x") << true;
    // Base64 encodes each 3-byte group as 4 characters. Prefixes of 5, 6 and 7 bytes start the
    // password at offsets 2, 0 and 1 within a group, giving three different encodings of it.
    for (int shift = 0; shift < 3; ++shift) {
        const QByteArray prefix(shift + 5, 'z');
        QTest::addRow("base64 inside a longer value, offset %d", shift)
            << pw << false << "Basic " + (prefix + pw8 + "tail").toBase64() << true;
        QTest::addRow("base64url inside a longer value, offset %d", shift)
            << pw << false << (prefix + pw8 + "xy").toBase64(QByteArray::Base64UrlEncoding) << true;
    }
    // Default JSON escaping turns the double quote into \" while the accented letter stays as
    // UTF-8.
    const std::string json = Json{{"password", pw8.toStdString()}}.dump();
    QTest::newRow("json-escaped") << pw << false << QByteArray::fromStdString(json) << true;
    // Calling dump with its third argument true gives the ASCII-escaped form this row is named
    // for.
    const std::string ascii = Json{{"password", pw8.toStdString()}}.dump(-1, ' ', true);
    QTest::newRow("json-escaped ascii") << pw << false << QByteArray::fromStdString(ascii) << true;
    // Mentions the password only through its length, so any finding here would be a false
    // positive.
    QTest::newRow("absent") << pw << false << QByteArray("login password length=17") << false;
    QTest::newRow("code alone") << QStringLiteral("482913") << true << QByteArray("code: 482913.") << true;
    // "482913" occurs inside 1748291345 and inside 94829130, but digits border it both times, so a
    // digits-only secret must not be reported.
    QTest::newRow("code inside a longer number")
        << QStringLiteral("482913") << true << QByteArray("ts=1748291345 id=94829130") << false;
    // A code that only appears in base64 text must still be found, even with its "code=" prefix.
    QTest::newRow("code in base64") << QStringLiteral("482913") << true
                                    << QByteArray("x=") + QByteArray("code=482913").toBase64() << true;
}

void TstSecretsScan::scanFindsEveryForm()
{
    QFETCH(QString, secret);
    QFETCH(bool, digitsOnly);
    QFETCH(QByteArray, text);
    QFETCH(bool, found);
    // Scans for a single secret; the row's expectation only concerns whether there are any
    // findings at all.
    const auto findings = scanBytes(text, QStringLiteral("fixture"), {{QStringLiteral("secret"), secret, digitsOnly}});
    QCOMPARE(!findings.isEmpty(), found);
}

void TstSecretsScan::accountSessionLeavesNoSecretOutsideTheKeyring()
{
    // The end-to-end part needs the reference service binary, and is skipped when it is absent.
    if (!ReferenceServer::isAvailable())
        QSKIP("kestrova-server is not built");
    IsolatedHome profile; // data, config and cache folders of this run
    // Kept outside the profile folder, so the client log is scanned as its own place rather than
    // twice.
    QTemporaryDir logs;
    QVERIFY(logs.isValid());
    const QString clientLog = logs.filePath(QStringLiteral("client.log"));

    ReferenceServer server;
    QVERIFY2(server.isRunning(), qPrintable(server.errorString()));
    // Points the client at the reference service for everything that reads the build
    // configuration.
    BuildConfig::setInstance(server.config());

    // Ten characters of a fresh UUID make the user name, email and keyring service unique to this
    // run, so leftovers from an earlier run cannot collide.
    const QString tag = QUuid::createUuid().toString(QUuid::Id128).left(10);
    const QString username = QStringLiteral("lectrice") + tag;
    const QString email = username + QStringLiteral("@exemple.test");
    const QString keyringService = QStringLiteral("KestrovaSecretsScan-") + tag;

    QString uniqueId, firstToken, secondToken, resetCode, wrongCode;
    QStringList steps;
    // The service forgets a user's sessions when the password is reset: their hashes are
    // read before that, and again at the end.
    QSet<QByteArray> issued;
    QString dbError;
    int cacheFiles = 0;
    QString preferenceFile;
    {
        // Declared before every client object, so it is destroyed after them and their shutdown
        // output also lands in the log.
        StderrToFile capture(clientLog);
        QVERIFY(capture.isActive());

        // Start-up as the application does it, but with this run's keyring entry and no
        // presence client.
        StartupPlatform platform = StartupPlatform::defaults();
        // The keyring name is captured by value, so both start-ups build stores for the same
        // per-run entry.
        platform.secretStore = [keyringService] { return std::make_shared<KeychainSecretStore>(keyringService); };
        platform.initializeDiscord = nullptr;
        platform.initializePresence = nullptr;
        // Held by pointer so it can be destroyed before the second start-up, which stands in for a
        // program restart.
        auto first = std::make_unique<AppStartup>(platform);
        await(first->mainTask());
        QCOMPARE(first->phase(), QStringLiteral("running"));
        ServiceRegistry* registry = first->registry();
        AuthService* auth = registry->auth();
        QVERIFY(!auth->isAuthenticated());
        steps << QStringLiteral("start-up");

        // Registration: the screen shows the recovery identifier once.
        RegisterScreenState reg;
        reg.setRegistry(registry);
        // A zero delay lets the task finish without waiting before it returns.
        reg.setReturnDelay(std::chrono::milliseconds(0));
        reg.setUsername(username);
        reg.setEmail(email);
        reg.setPassword(kFirstPassword);
        reg.setConfirmPassword(kFirstPassword);
        await(reg.registerTask());
        QVERIFY2(reg.isSuccess(), qPrintable(reg.errorMessage()));
        uniqueId = reg.uniqueId();
        QVERIFY(!uniqueId.isEmpty());
        steps << QStringLiteral("registration");

        // Sign-in with "Se souvenir de moi", after a wrong password.
        LoginScreenState login;
        login.setRegistry(registry);
        login.setIdentifier(email);
        login.setRememberMe(true);
        // A wrong password is sent first, so the mistyped password also passes through the client
        // and the service and is then searched for.
        login.setPassword(kWrongPassword);
        await(login.loginTask());
        QVERIFY(!auth->isAuthenticated());
        QVERIFY(login.hasError());
        login.setPassword(kFirstPassword);
        login.setRememberMe(true);
        await(login.loginTask());
        QVERIFY2(auth->isAuthenticated(), qPrintable(login.errorMessage()));
        QVERIFY(auth->token().has_value());
        firstToken = *auth->token();
        // With "Se souvenir de moi" set, the token must also be in the storage service, and it is
        // what the restart relies on.
        QCOMPARE(await(registry->storage()->getAuthToken()), std::optional<QString>(firstToken));
        steps << QStringLiteral("a wrong password, then sign-in with \"Se souvenir de moi\"");

        // Auto-connexion from the settings: the password goes to the keyring.
        {
            // Scoped so this screen state is gone before the restart.
            SettingsScreenState firstSettings;
            firstSettings.setRegistry(registry);
            await(firstSettings.saveCredentials(kFirstPassword));
            QVERIFY(await(registry->storage()->getSavedCredentials()).has_value());
        }
        steps << QStringLiteral("auto-login credentials saved");

        // The program starts again: the remembered sign-in comes back from the keyring.
        login.setRegistry(nullptr);
        first.reset();
        // Same platform, so same keyring entry; the restart can only sign in again from what was
        // stored there.
        AppStartup startup(platform);
        await(startup.mainTask());
        QCOMPARE(startup.phase(), QStringLiteral("running"));
        registry = startup.registry();
        auth = registry->auth();
        QVERIFY(auth->isAuthenticated());
        QCOMPARE(auth->token(), std::optional<QString>(firstToken));
        QVERIFY(auth->user().has_value() && auth->user()->uniqueId == uniqueId);
        steps << QStringLiteral("restart, signed in again from the stored token");
        // Kept for the rest of the session: it later saves the new password and signs out.
        SettingsScreenState settings;
        settings.setRegistry(registry);

        // Reading: the work's details, its cover and a page through the image cache, and
        // the progress saved on the device and on the service.
        const QString slug = QStringLiteral("solo-leveling");
        const Manga manga = await(registry->api()->getMangaDetails(slug));
        QCOMPARE(manga.slug, slug);
        {
            // Loads the cover and page 1 of chapter 1. The cache folder must later hold at least
            // two files, so these loads must reach disk.
            ImageCache images(QtHttpClient::createDefault(), ImageCache::Options());
            await(images.load(QUrl(manga.coverUrl)));
            await(images.load(QUrl(server.preloadBase() + QStringLiteral("/uploads/solo-leveling/1/1.jpg"))));
        }
        ReaderHost host;
        host.position.slug = slug;
        host.position.chapter = 1;
        host.position.page = 3;
        // Page 3 of 10. The tracker is then asked to save 40 percent.
        host.position.totalPages = 10;
        host.position.pageCount = 10;
        host.position.manga = manga;
        ProgressTracker tracker(host, makeProgressServices(registry->api(), auth), registry->preferences(),
                                TimerClock::instance(), nullptr);
        await(tracker.saveReadingProgress(40));
        // Sync to the service is asynchronous. QTRY keeps processing events for up to 15 seconds
        // until a synced value exists.
        QTRY_VERIFY_WITH_TIMEOUT(tracker.lastSyncedProgress().has_value(), 15000);
        const QList<Json> onServer = await(registry->api()->getReadingProgress(firstToken));
        QVERIFY(std::any_of(onServer.begin(), onServer.end(), [&](const Json& e) {
            return e.is_object() && e.value("mangaSlug", std::string()) == slug.toStdString();
        }));
        const auto restored = await(tracker.loadReadingProgress());
        QVERIFY(restored.found);
        // The progress entry is deleted with the first token while that token is still valid.
        QVERIFY(await(registry->api()->deleteReadingProgress(firstToken, slug, 1)));
        steps << QStringLiteral("cover and page through the image cache, progress saved and synced, restored, deleted");

        // Read before the reset, which removes the user's sessions on the service.
        issued += issuedTokenHashes(server.dataDir(), &dbError);
        QVERIFY2(dbError.isEmpty(), qPrintable(dbError));
        QCOMPARE(issued.size(), 2); // registration, first sign-in

        // Password reset with the mailed code (the screen signs in once to check it).
        ResetPasswordScreenState reset;
        reset.setRegistry(registry);
        reset.setTestSignInDelay(std::chrono::milliseconds(0));
        reset.setEmail(email);
        await(reset.requestResetTask());
        // Step 2 is code entry, 3 is the new password, and 4 is done. A refused code must leave
        // the step at 2.
        QCOMPARE(reset.currentStep(), 2);
        resetCode = server.lastResetCode(email);
        QCOMPARE(resetCode.size(), 6);
        // A mistyped code first: refused, the step stays.
        wrongCode = QString::number((resetCode.toInt() + 500001) % 1000000).rightJustified(6, QLatin1Char('0'));
        reset.setCode(wrongCode);
        await(reset.verifyCodeTask());
        QCOMPARE(reset.currentStep(), 2);
        QVERIFY(reset.hasError());
        reset.setCode(resetCode);
        await(reset.verifyCodeTask());
        QCOMPARE(reset.currentStep(), 3);
        reset.setNewPassword(kSecondPassword);
        reset.setConfirmPassword(kSecondPassword);
        await(reset.resetPasswordTask());
        QCOMPARE(reset.currentStep(), 4);
        // The reset ended the earlier sessions: the old token is now refused.
        QVERIFY(await(registry->api()->getReadingProgress(firstToken)).isEmpty());
        steps << QStringLiteral("password reset (code requested, a wrong code, the right code, new password), the old token refused");

        // Sign-in again with the new password, remembered, then sign-out.
        LoginScreenState again;
        again.setRegistry(registry);
        // Reads back the identifier and flag remembered by the first sign-in, which survived the
        // restart and the reset.
        await(again._loadRememberMeState());
        QVERIFY(again.rememberMe());
        QCOMPARE(again.identifier(), email);
        again.setPassword(kSecondPassword);
        await(again.loginTask());
        QVERIFY2(auth->isAuthenticated(), qPrintable(again.errorMessage()));
        secondToken = auth->token().value_or(QString());
        QVERIFY(!secondToken.isEmpty() && secondToken != firstToken);
        // Replaces the saved auto-login password with the new one.
        await(settings.saveCredentials(kSecondPassword));
        steps << QStringLiteral("sign-in again with the new password");

        // A request carrying secrets where a careless request log would copy them: the
        // query string, the Authorization header and the body.
        {
            // Sent to the sign-in endpoint with the second token, the reset code and the recovery
            // identifier in the query, the old token as a Bearer header, and the mistyped password
            // in the body. Any request logging on either side would then copy them into a scanned
            // file.
            HttpRequest stray;
            stray.method = HttpMethod::Post;
            QUrl url(server.apiBase() + QStringLiteral("/users/login"));
            QUrlQuery query;
            query.addQueryItem(QStringLiteral("token"), secondToken);
            query.addQueryItem(QStringLiteral("code"), resetCode);
            query.addQueryItem(QStringLiteral("uniqueId"), uniqueId);
            url.setQuery(query);
            stray.url = url;
            stray.headers = {{"Authorization", "Bearer " + firstToken.toUtf8()},
                             {"Content-Type", "application/json"}};
            stray.body = QByteArray::fromStdString(
                Json{{"login", email.toStdString()}, {"password", kWrongPassword.toStdString()}}.dump());
            const HttpResponse answer = await(registry->http()->send(stray));
            // 401 shows the service judged the wrong password; the request is only there to pass
            // secrets through both sides.
            QCOMPARE(answer.status, 401);
        }

        await(settings.logoutTask());
        QVERIFY(!auth->isAuthenticated());
        // After sign-out the stored token must be gone, not merely the in-memory one.
        QCOMPARE(await(registry->storage()->getAuthToken()), std::optional<QString>());
        steps << QStringLiteral("sign-out");

        // Flushed so the preference file on disk matches memory before it is scanned.
        registry->preferences()->flush();
        preferenceFile = JsonFilePreferenceStore::defaultFilePath();
        QVERIFY2(QFile::exists(preferenceFile), qPrintable(preferenceFile));
        // The auto-login preference must still exist, so the scan covers a file that records
        // credentials were saved.
        QVERIFY(registry->preferences()->get(QStringLiteral("auto_login")).has_value());
    }
    {
        // Counted after the block, once every client object and the stderr capture are gone.
        QDirIterator it(profile.path() + QStringLiteral("/cache"), QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            it.next();
            ++cacheFiles;
        }
    }
    QVERIFY2(cacheFiles >= 2, "the image cache kept nothing on disk");

    // Read after stderr was restored, so the file is complete.
    const QString clientText = [&] {
        QFile f(clientLog);
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    }();
    // A message from the sign-out proves the capture caught the client's log and not an empty
    // file.
    QVERIFY2(clientText.contains(QStringLiteral("Déconnexion réussie")), "the client log was not captured");
    QVERIFY2(server.log().contains(QStringLiteral("POST /api/users/reset-with-code")),
             "the service's request log misses the session");

    // The search.
    const QList<SecretValue> secrets{
        {QStringLiteral("first password"), kFirstPassword},
        {QStringLiteral("new password"), kSecondPassword},
        {QStringLiteral("token of the first sign-in"), firstToken},
        {QStringLiteral("token of the second sign-in"), secondToken},
        {QStringLiteral("reset code"), resetCode, true},
        {QStringLiteral("mistyped reset code"), wrongCode, true},
        {QStringLiteral("mistyped password"), kWrongPassword},
        {QStringLiteral("recovery identifier"), uniqueId},
    };
    // The second read adds the reset screen's test sign-in and the second sign-in to the two
    // hashes kept from before the reset.
    issued += issuedTokenHashes(server.dataDir(), &dbError);
    QVERIFY2(dbError.isEmpty(), qPrintable(dbError));
    QCOMPARE(issued.size(), 4); // and the reset screen's test sign-in, the second sign-in

    // A place is either a list of files or a folder walked recursively.
    struct Place {
        QString name;
        QStringList files;
        QString folder;
    };
    const QList<Place> places{
        {QStringLiteral("profile: data, configuration and cache folders (preference file, image cache)"), {}, profile.path()},
        {QStringLiteral("client log (stderr)"), {clientLog}, {}},
        {QStringLiteral("reference service request log"), {server.logFile()}, {}},
    };
    QList<SecretFinding> all;
    QStringList rows;
    for (const Place& place : places) {
        ScanTotals totals;
        QList<SecretFinding> found;
        QStringList files = place.files;
        if (!place.folder.isEmpty()) {
            // Hidden and system files are included. Symlinks are skipped, so nothing outside the
            // folder is read.
            QDirIterator it(place.folder, QDir::Files | QDir::Hidden | QDir::System | QDir::NoSymLinks,
                            QDirIterator::Subdirectories);
            while (it.hasNext())
                files << it.next();
        }
        for (const QString& path : files) {
            QFile f(path);
            // An unreadable file counts as a finding, so the scan cannot pass by skipping it.
            if (!f.open(QIODevice::ReadOnly)) {
                found.append({QStringLiteral("unreadable file"), QString(), path, 0});
                continue;
            }
            const QByteArray data = f.readAll();
            ++totals.files;
            totals.bytes += data.size();
            found += scanBytes(data, path, secrets);
            // Catches tokens the client never stored, by matching hashes of any 64-hex-digit run.
            found += scanForIssuedTokens(data, path, issued);
        }
        // One table row per place, with counts, for the optional report.
        rows << QStringLiteral("| %1 | %2 | %3 | %4 |")
                    .arg(place.name)
                    .arg(totals.files)
                    .arg(totals.bytes)
                    .arg(found.size());
        all += found;
    }

    // The Markdown report is written only when KESTROVA_REPORT_DIR is set. Writing it does not
    // change the test's result.
    if (const QByteArray dir = qgetenv("KESTROVA_REPORT_DIR"); !dir.isEmpty()) {
        QDir().mkpath(QString::fromLocal8Bit(dir));
        QFile out(QDir(QString::fromLocal8Bit(dir)).filePath(QStringLiteral("secrets.md")));
        if (out.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
            QStringList md;
            md << QStringLiteral("## Secrets scan") << QString()
               << QStringLiteral("Test `tst_secrets_scan`, run %1. One account session against the reference service "
                                 "through the real start-up, screen states, services, preference file, keyring, image "
                                 "cache and log: %2.")
                      .arg(QDateTime::currentDateTimeUtc().toString(Qt::ISODate), steps.join(QStringLiteral("; ")))
               << QString()
               << QStringLiteral("Searched for: the 2 passwords of the account and a mistyped one, the 2 session "
                                 "tokens kept by the client, every session token the service issued (%1, matched by "
                                 "hash), the reset code and a mistyped one, the recovery identifier; in clear, URL-encoded, form-encoded, base64 and base64url (any "
                                 "alignment) and JSON-escaped.")
                      .arg(issued.size())
               << QString() << QStringLiteral("| Place | Files | Bytes | Secrets found |")
               << QStringLiteral("|---|---:|---:|---:|") << rows << QString()
               << (all.isEmpty() ? QStringLiteral("Result: **0 secrets outside the credential store.**")
                                 : QStringLiteral("Result: **%1 secrets found outside the credential store.**")
                                       .arg(all.size()))
               << QString();
            out.write(md.join(QLatin1Char('\n')).toUtf8());
        }
    }

    // Fails listing every finding, so one run shows all leaks at once.
    QVERIFY2(all.isEmpty(), qPrintable(QStringLiteral("secrets found outside the credential store:\n") + describe(all)));
}

QTEST_MAIN(TstSecretsScan)
#include "tst_secrets_scan.moc"
