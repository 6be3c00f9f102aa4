// The sign-in screen's state: field rules, remember-me, the sign-in flow and its failures.
#include "screen_fixture.h"
#include "platform/log.h"
#include "screens/login_screen_state.h"
#include "services/user_messages.h"

#include <QtTest>

using namespace kestrova;
using namespace kestrova::test;

namespace {
// Reply the fake service gives to a POST on /users/login in the tests that register it: success, a
// token and a user record with a unique ID, so a sign-in built on it ends authenticated.
const QByteArray kLoginOk =
    R"({"success":true,"token":"Bearer a.b.c","user":{"_id":"u1","username":"mina","email":"mina@test.fr","uniqueID":"RID-1"}})";
}

// Each private slot is a test run by QTEST_MAIN; a slot ending in _data supplies the rows for the
// slot of the same name without the suffix.
class TstLoginScreenState : public QObject {
    Q_OBJECT
private slots:
    void identifierRules_data();
    void identifierRules();
    void passwordRules_data();
    void passwordRules();
    void invalidFormSendsNothing();
    void rememberMePrefillsIdentifierOnly();
    void rememberMeWithoutSavedCredentials();
    void signInTrimsIdentifierAndKeepsPassword();
    void signInWithoutRememberStoresFlagFalseAndNoToken();
    void refusedSignInShowsServiceMessage();
    void autoLoginWriteFailureShowsErrorWithoutRequest();
    void keyringFailureAdvisesSessionOnlySignIn();
    void navigationControls();
};

// Empty and blank input get different messages: "" asks for the email, while three spaces count as
// an invalid email. A value only needs an "@" to pass, so "a@b" with no dot is accepted, and
// spaces around a valid value do not fail it.
void TstLoginScreenState::identifierRules_data()
{
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("message");
    QTest::newRow("empty") << "" << "Veuillez entrer votre email";
    QTest::newRow("no at") << "mina" << "Veuillez entrer un email valide";
    QTest::newRow("spaces only") << "   " << "Veuillez entrer un email valide";
    QTest::newRow("with at") << "a@b" << "";
    QTest::newRow("with spaces around") << "  a@b.fr  " << "";
}

void TstLoginScreenState::identifierRules()
{
    QFETCH(QString, value);
    QFETCH(QString, message);
    // validateIdentifier is static and needs no state object; an empty returned string means the
    // value is valid.
    QCOMPARE(LoginScreenState::validateIdentifier(value), message);
}

// The length boundary is 6: five characters fail and six pass. Six spaces also pass, so the
// password is measured as typed, without trimming.
void TstLoginScreenState::passwordRules_data()
{
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("message");
    QTest::newRow("empty") << "" << "Veuillez entrer votre mot de passe";
    QTest::newRow("five characters") << "abcde" << "Le mot de passe doit contenir au moins 6 caractères";
    QTest::newRow("six characters") << "abcdef" << "";
    QTest::newRow("six spaces") << "      " << "";
}

void TstLoginScreenState::passwordRules()
{
    QFETCH(QString, value);
    QFETCH(QString, message);
    QCOMPARE(LoginScreenState::validatePassword(value), message);
}

// A five-character password must stop loginTask before anything leaves the screen: no POST to
// /users/login, no auto_login preference, no navigation. Only passwordError is set, the identifier
// error stays empty, and loading ends false.
void TstLoginScreenState::invalidFormSendsNothing()
{
    ScreenFixture f;
    LoginScreenState state;
    state.setRegistry(f.registry.get());
    state.setIdentifier("mina@test.fr");
    state.setPassword("abcde");
    QSignalSpy nav(&state, &LoginScreenState::navigationRequested);
    // await runs the task to completion, so the checks below see its final state.
    await(state.loginTask());
    QCOMPARE(state.passwordError(), QString("Le mot de passe doit contenir au moins 6 caractères"));
    QCOMPARE(state.identifierError(), QString());
    QVERIFY(f.requestsTo("/users/login").isEmpty());
    QVERIFY(!f.prefs->containsKey("auto_login")); // nothing stored either
    QVERIFY(!state.isLoading());
    QCOMPARE(nav.count(), 0);
}

// With auto_login true and an email and password both saved, attaching the registry fills only the
// identifier. The saved password is left out of the field, and nothing signs in by itself.
void TstLoginScreenState::rememberMePrefillsIdentifierOnly()
{
    ScreenFixture f;
    await(f.prefs->setBool("auto_login", true));
    await(f.prefs->setString("saved_email", "mina@test.fr"));
    await(f.secrets->write("saved_password", "Secret123!"));
    LoginScreenState state;
    state.setRegistry(f.registry.get());
    // QTRY_COMPARE is needed because the prefill lands after setRegistry returns, once the event
    // loop has run.
    QTRY_COMPARE(state.identifier(), QString("mina@test.fr"));
    QVERIFY(state.rememberMe());
    QCOMPARE(state.password(), QString());
    QVERIFY(f.requestsTo("/users/login").isEmpty()); // no sign-in by itself
}

// With auto_login set but nothing saved, rememberMe is already true right after setRegistry.
// processEvents lets any pending prefill run, and both fields must still be empty afterwards.
void TstLoginScreenState::rememberMeWithoutSavedCredentials()
{
    ScreenFixture f;
    await(f.prefs->setBool("auto_login", true));
    LoginScreenState state;
    state.setRegistry(f.registry.get());
    QVERIFY(state.rememberMe());
    QCoreApplication::processEvents();
    QCOMPARE(state.identifier(), QString());
    QCOMPARE(state.password(), QString());
}

void TstLoginScreenState::signInTrimsIdentifierAndKeepsPassword()
{
    ScreenFixture f;
    f.onPost("/users/login", 200, kLoginOk);
    LoginScreenState state;
    state.setRegistry(f.registry.get());
    state.setIdentifier("  mina@test.fr  ");
    state.setPassword(" pass word ");
    state.setRememberMe(true);
    QSignalSpy nav(&state, &LoginScreenState::navigationRequested);
    QSignalSpy changed(&state, &LoginScreenState::changed);
    await(state.loginTask());
    const Json body = f.lastBody("/users/login");
    QCOMPARE(qs(body["username"].get<std::string>()), QString("mina@test.fr"));
    QCOMPARE(qs(body["password"].get<std::string>()), QString(" pass word "));
    QCOMPARE(nav.count(), 1);
    QCOMPARE(nav.at(0).at(0).toString(), QString("/home"));
    QCOMPARE(nav.at(0).at(1).toBool(), false); // replaces the location
    QVERIFY(!state.isLoading());
    QVERIFY(!state.hasError());
    QVERIFY(f.registry->auth()->isAuthenticated());
    QCOMPARE(f.prefs->getBool("auto_login"), std::optional<bool>(true));
    QVERIFY(f.secrets->values().count("auth_token") == 1); // remembered for the next start
}

// Signing in with remember-me unticked writes auto_login false and removes an auth_token and
// unique_id kept from before, yet the session is still authenticated.
void TstLoginScreenState::signInWithoutRememberStoresFlagFalseAndNoToken()
{
    ScreenFixture f;
    f.onPost("/users/login", 200, kLoginOk);
    await(f.prefs->setBool("auto_login", true));
    // A sign-in kept from an earlier run (e.g. a start while the service was unreachable).
    await(f.secrets->write("auth_token", "old.token.kept"));
    await(f.secrets->write("unique_id", "RID-OLD"));
    LoginScreenState state;
    state.setRegistry(f.registry.get());
    state.setRememberMe(false); // unticked
    state.setIdentifier("mina@test.fr");
    state.setPassword("abcdef");
    await(state.loginTask());
    QCOMPARE(f.prefs->getBool("auto_login"), std::optional<bool>(false));
    QCOMPARE(f.secrets->values().count("auth_token"), size_t(0));
    QCOMPARE(f.secrets->values().count("unique_id"), size_t(0));
    QVERIFY(f.registry->auth()->isAuthenticated());
}

// A 401 reply shows a fixed French message prefixed with "Exception: ", not the service's own
// English text. Loading ends, there is no navigation, and both typed fields keep their values.
void TstLoginScreenState::refusedSignInShowsServiceMessage()
{
    ScreenFixture f;
    f.onPost("/users/login", 401, R"({"success":false,"message":"Invalid credentials"})");
    LoginScreenState state;
    state.setRegistry(f.registry.get());
    state.setIdentifier("mina@test.fr");
    state.setPassword("wrongpass");
    QSignalSpy nav(&state, &LoginScreenState::navigationRequested);
    await(state.loginTask());
    QCOMPARE(state.errorMessage(), QString("Exception: Identifiant ou mot de passe incorrect"));
    QVERIFY(!state.isLoading());
    QCOMPARE(nav.count(), 0);
    QCOMPARE(state.identifier(), QString("mina@test.fr")); // typed values stay
    QCOMPARE(state.password(), QString("wrongpass"));

    // A network failure ends in the error box too, told in French; the technical text
    // goes to the log.
    ScreenFixture g;
    // A second fixture makes the same POST fail with a connection error instead of a reply,
    // leaving the first fixture's route untouched.
    g.onPostError("/users/login", HttpError::connection("Connection refused"));
    LoginScreenState second;
    second.setRegistry(g.registry.get());
    second.setIdentifier("a@b.c");
    second.setPassword("abcdef");
    LogCapture log;
    await(second.loginTask());
    QCOMPARE(second.errorMessage(), user_messages::networkUnreachable());
    QVERIFY(log.contains("⚠️ Cause technique: SocketException: Connection refused"));
}

// Preference writes fail, and the sign-in is checked to end with the preference-write message and
// no POST at all. So the auto_login write happens before the request, and its failure ends the
// task with loading cleared.
void TstLoginScreenState::autoLoginWriteFailureShowsErrorWithoutRequest()
{
    ScreenFixture f;
    f.onPost("/users/login", 200, kLoginOk);
    f.prefs->setFailWrites(true);
    LoginScreenState state;
    state.setRegistry(f.registry.get());
    state.setIdentifier("mina@test.fr");
    state.setPassword("abcdef");
    LogCapture log;
    await(state.loginTask());
    QVERIFY(state.hasError());
    QCOMPARE(state.errorMessage(), user_messages::preferenceWrite());
    QVERIFY(log.contains("⚠️ Cause technique: ")); // the store's own text, for diagnosis
    QVERIFY(f.requestsTo("/users/login").isEmpty());
    QVERIFY(!state.isLoading());
}

// Only the credential store fails here. With remember-me ticked, the sign-in fails as a whole: the
// advice message naming "Se souvenir de moi" is shown, the store's text is logged verbatim,
// nothing is authenticated and there is no navigation.
void TstLoginScreenState::keyringFailureAdvisesSessionOnlySignIn()
{
    // No usable Secret Service: storing the token of a remembered sign-in fails.
    const QString cause = QStringLiteral(
        "Credential store: cannot write \"auth_token\": Object does not exist at path "
        "\u201C/org/freedesktop/secrets/collection/login\u201D");
    ScreenFixture f;
    f.onPost("/users/login", 200, kLoginOk);
    f.secrets->setFailure(cause);
    LoginScreenState state;
    state.setRegistry(f.registry.get());
    state.setIdentifier("mina@test.fr");
    state.setPassword("abcdef");
    state.setRememberMe(true);
    QSignalSpy nav(&state, &LoginScreenState::navigationRequested);
    LogCapture log;
    await(state.loginTask());
    QCOMPARE(state.errorMessage(), user_messages::credentialStoreAtSignIn());
    QVERIFY(state.errorMessage().contains(QStringLiteral("Se souvenir de moi")));
    QVERIFY(log.contains(QStringLiteral("⚠️ Cause technique: ") + cause));
    QVERIFY(!f.registry->auth()->isAuthenticated());
    QCOMPARE(nav.count(), 0);

    // Following the advice works: unticked, the same store failure no longer blocks.
    state.setRememberMe(false);
    // The same state object is reused, so hasError being false shows this run clears the earlier
    // error.
    await(state.loginTask());
    QVERIFY(!state.hasError());
    QVERIFY(f.registry->auth()->isAuthenticated());
    QCOMPARE(nav.count(), 1);
    QCOMPARE(nav.at(0).at(0).toString(), QString("/home"));
}

// Needs no registry. forgotPassword and goToRegister each emit one navigation in call order, both
// pushed (second argument true). The password starts obscured and one toggle shows it.
void TstLoginScreenState::navigationControls()
{
    LoginScreenState state;
    QSignalSpy nav(&state, &LoginScreenState::navigationRequested);
    state.forgotPassword();
    state.goToRegister();
    QCOMPARE(nav.at(0).at(0).toString(), QString("/reset-password"));
    QCOMPARE(nav.at(0).at(1).toBool(), true); // pushed over the login screen
    QCOMPARE(nav.at(1).at(0).toString(), QString("/register"));
    QCOMPARE(nav.at(1).at(1).toBool(), true);
    QVERIFY(state.obscurePassword());
    state.toggleObscurePassword();
    QVERIFY(!state.obscurePassword());
}

QTEST_MAIN(TstLoginScreenState)
#include "tst_login_screen_state.moc"
