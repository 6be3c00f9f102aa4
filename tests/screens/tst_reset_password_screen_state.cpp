// The password-reset screen's state: the rules of each step, the step transitions and
// the failures that keep the step.
#include "platform/log.h"
#include "screen_fixture.h"
#include "screens/reset_password_screen_state.h"
#include "services/user_messages.h"

#include <QtTest>

using namespace kestrova;
using namespace kestrova::test;

// The static validators (emailError, passwordError, filterCode) are tested directly. The step flow
// is tested against a ScreenFixture whose fake service answers each reset path.
class TstResetPasswordScreenState : public QObject {
    Q_OBJECT
private slots:
    void emailRules_data();
    void emailRules();
    void passwordRules_data();
    void passwordRules();
    void codeFilter_data();
    void codeFilter();
    void stepShownOutsideRange();
    void fullFlowReachesConfirmation();
    void requestFailures_data();
    void requestFailures();
    void verifyFailuresKeepStep();
    void networkFailuresAreToldInFrench();
    void verifyWithoutUsernameUsesFallback();
    void resendUsesCurrentFieldAndChangeEmailGoesBack();
    void refusedResetKeepsStep3();
    void failedTestSignInStillConfirms();
};

// Rows pair an email with the emailError text expected for it, and an empty text means the address
// is accepted.
void TstResetPasswordScreenState::emailRules_data()
{
    QTest::addColumn<QString>("email");
    QTest::addColumn<QString>("message");
    QTest::newRow("empty") << "" << "Veuillez entrer votre adresse email";
    QTest::newRow("no dot after at") << "mina@test" << "Format d'email invalide";
    QTest::newRow("no at") << "mina.test.fr" << "Format d'email invalide";
    QTest::newRow("two ats") << "a@b@c.fr" << "Format d'email invalide";
    // Unlike the registration form, this screen accepts a space inside the address. These rows
    // reject only an empty value, a missing or doubled at sign, and a missing dot after it.
    QTest::newRow("space inside is accepted here") << "mi na@test.fr" << "";
    QTest::newRow("good") << "mina@test.fr" << "";
}

void TstResetPasswordScreenState::emailRules()
{
    QFETCH(QString, email);
    QFETCH(QString, message);
    QCOMPARE(ResetPasswordScreenState::emailError(email), message);
}

// Rows pair a password and confirmation with the passwordError text expected, and an empty text
// means accepted.
void TstResetPasswordScreenState::passwordRules_data()
{
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("confirm");
    QTest::addColumn<QString>("message");
    QTest::newRow("both empty") << "" << "" << "Veuillez remplir les champs de mot de passe";
    // An empty confirmation gets the fill-in message rather than the mismatch, so emptiness is
    // checked before equality.
    QTest::newRow("confirmation empty") << "Abcdefg1" << "" << "Veuillez remplir les champs de mot de passe";
    QTest::newRow("differ") << "Abcdefg1" << "Abcdefg2" << "Les mots de passe ne correspondent pas";
    QTest::newRow("short") << "Abc1" << "Abc1" << "Le mot de passe doit contenir au moins 8 caractères";
    // The capital and the digit share one message, so a password lacking either one gets the same
    // text.
    QTest::newRow("no capital") << "abcdefg1" << "abcdefg1"
                                << "Le mot de passe doit contenir au moins une majuscule et un chiffre";
    QTest::newRow("no digit") << "Abcdefgh" << "Abcdefgh"
                              << "Le mot de passe doit contenir au moins une majuscule et un chiffre";
    // No special character is required here, unlike registration: eight characters with a capital
    // and a digit pass.
    QTest::newRow("no special needed") << "Abcdefg1" << "Abcdefg1" << "";
}

void TstResetPasswordScreenState::passwordRules()
{
    QFETCH(QString, password);
    QFETCH(QString, confirm);
    QFETCH(QString, message);
    QCOMPARE(ResetPasswordScreenState::passwordError(password, confirm), message);
}

// Rows pair typed text with what the code field keeps: only ASCII digits, and at most six of them.
void TstResetPasswordScreenState::codeFilter_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("kept");
    QTest::newRow("digits") << "123456" << "123456";
    QTest::newRow("letters removed") << "12ab34" << "1234";
    QTest::newRow("never more than 6") << "12345678" << "123456";
    // Spaces, a dash and a letter are dropped, and the seven digits left are cut to the first six,
    // "123456".
    QTest::newRow("pasted with spaces and letters") << " 1 2 3-x4 5 6 7" << "123456";
    // Digits from another script are removed entirely, leaving an empty code.
    QTest::newRow("non-ASCII digits refused") << "١٢٣" << "";
}

// Also checks that setCode stores the same filtered text the static filter returns.
void TstResetPasswordScreenState::codeFilter()
{
    QFETCH(QString, typed);
    QFETCH(QString, kept);
    QCOMPARE(ResetPasswordScreenState::filterCode(typed), kept);
    ResetPasswordScreenState state;
    state.setCode(typed);
    QCOMPARE(state.code(), kept);
}

// currentStep keeps any number it is given, but shownStep falls back to 1 for a step outside the
// cards, such as 7. Step 3 shows as itself.
void TstResetPasswordScreenState::stepShownOutsideRange()
{
    ResetPasswordScreenState state;
    QCOMPARE(state.shownStep(), 1);
    state._goToStep(7);
    QCOMPARE(state.currentStep(), 7);
    QCOMPARE(state.shownStep(), 1);
    state._goToStep(3);
    QCOMPARE(state.shownStep(), 3);
}

// Walks all four steps against fake answers for request, verify, reset and the login used as a
// test sign-in.
void TstResetPasswordScreenState::fullFlowReachesConfirmation()
{
    ScreenFixture f;
    f.onPost("/users/request-reset", 200, R"({"success":true})");
    f.onPost("/users/verify-reset-code", 200, R"({"success":true,"username":"mina"})");
    f.onPost("/users/reset-with-code", 200, R"({"success":true,"message":"ok"})");
    f.onPost("/users/login", 200, R"({"success":true,"token":"a.b.c","user":{"username":"mina"}})");
    ResetPasswordScreenState state;
    state.setRegistry(f.registry.get());
    // The 50 ms test sign-in delay opens a window where the reset has succeeded but the step is
    // still 3.
    state.setTestSignInDelay(std::chrono::milliseconds(50));

    // Spaces around the address are trimmed before sending, and verifiedEmail holds the trimmed
    // form.
    state.setEmail("  mina@test.fr ");
    await(state.requestResetTask());
    QCOMPARE(state.currentStep(), 2);
    QCOMPARE(state.verifiedEmail(), QString("mina@test.fr"));
    QVERIFY(!state.isLoading());

    state.setCode("123456");
    // The capture starts here, so the log checks below cover verification, reset and test sign-in.
    LogCapture log;
    await(state.verifyCodeTask());
    QCOMPARE(state.currentStep(), 3);
    // username is taken from the "username" field of the verify answer.
    QCOMPARE(state.username(), QString("mina"));
    QVERIFY(log.lines().contains("Vérification réussie: username=mina, email=mina@test.fr"));

    state.setNewPassword("Nouveau123");
    state.setConfirmPassword("Nouveau123");
    QSignalSpy changes(&state, &ResetPasswordScreenState::changed);
    // _resetPassword returns at once, so QTRY polls until the success line has been logged.
    state._resetPassword();
    // The step-3 card stays, button enabled, during the wait and the test sign-in.
    QTRY_VERIFY(log.lines().contains("✅ Mot de passe réinitialisé avec succès!"));
    QCOMPARE(state.currentStep(), 3);
    QVERIFY(!state.isLoading());
    // Step 4 arrives only after the test sign-in delay has passed.
    QTRY_COMPARE(state.currentStep(), 4);
    QVERIFY(log.lines().contains("🔄 Tentative de réinitialisation du mot de passe:"));
    QVERIFY(log.lines().contains("  📧 Email: mina@test.fr"));
    // Only the password's length is logged: "Nouveau123" gives 10.
    QVERIFY(log.lines().contains("  🔒 Longueur du mot de passe: 10"));
    QVERIFY(log.lines().contains("🔐 Test de connexion avec le nouveau mot de passe"));
    QVERIFY(log.lines().contains("✅ Connexion avec le nouveau mot de passe réussie!"));
    QVERIFY(!log.joined().contains("123456"));     // the code is never logged
    QVERIFY(!log.joined().contains("Nouveau123")); // nor the password
    // The reset body carries the trimmed email from step 1 and the filtered code from step 2.
    const Json sent = f.lastBody("/users/reset-with-code");
    QCOMPARE(qs(sent["email"].get<std::string>()), QString("mina@test.fr"));
    QCOMPARE(qs(sent["code"].get<std::string>()), QString("123456"));
    // The test sign-in is answered with a token, yet the shared auth state stays signed out.
    QVERIFY(!f.registry->auth()->isAuthenticated()); // the test sign-in changes nothing

    QSignalSpy nav(&state, &ResetPasswordScreenState::navigationRequested);
    // _goToLogin requests "/login" with false as its second argument, the same form the
    // registration screen uses.
    state._goToLogin();
    QCOMPARE(nav.at(0).at(0).toString(), QString("/login"));
    QCOMPARE(nav.at(0).at(1).toBool(), false);
}

// Rows give the email typed, the status and body of the fake request-reset answer, and the
// expected error. Every row must leave the screen on step 1.
void TstResetPasswordScreenState::requestFailures_data()
{
    QTest::addColumn<QString>("email");
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("message");
    // A whitespace-only email counts as empty and is refused locally.
    QTest::newRow("empty") << "   " << 200 << QByteArray("{}") << "Veuillez entrer votre adresse email";
    QTest::newRow("bad format") << "mina@test" << 200 << QByteArray("{}") << "Format d'email invalide";
    // A 200 answer with success false gets a fixed generic text. A 404 with a message shows that
    // message after "Exception: ".
    QTest::newRow("service says no") << "mina@test.fr" << 200 << QByteArray(R"({"success":false})")
                                     << "Erreur lors de l'envoi du code de réinitialisation";
    QTest::newRow("service refuses") << "mina@test.fr" << 404
                                     << QByteArray(R"({"success":false,"message":"Utilisateur introuvable"})")
                                     << "Exception: Utilisateur introuvable";
}

void TstResetPasswordScreenState::requestFailures()
{
    QFETCH(QString, email);
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(QString, message);
    ScreenFixture f;
    f.onPost("/users/request-reset", status, body);
    ResetPasswordScreenState state;
    state.setRegistry(f.registry.get());
    state.setEmail(email);
    await(state.requestResetTask());
    QCOMPARE(state.errorMessage(), message);
    QCOMPARE(state.currentStep(), 1);
    QVERIFY(!state.isLoading());
}

// An empty code fails locally, before any verify request. A refusal that carries its own message
// still shows the screen's fixed text, and the step stays 2.
void TstResetPasswordScreenState::verifyFailuresKeepStep()
{
    ScreenFixture f;
    f.onPost("/users/request-reset", 200, R"({"success":true})");
    f.onPost("/users/verify-reset-code", 200, R"({"success":false,"message":"Code expiré"})");
    ResetPasswordScreenState state;
    state.setRegistry(f.registry.get());
    state.setEmail("mina@test.fr");
    await(state.requestResetTask());

    await(state.verifyCodeTask()); // empty code
    QCOMPARE(state.errorMessage(), QString("Veuillez entrer le code de réinitialisation"));
    QVERIFY(f.requestsTo("/users/verify-reset-code").isEmpty());

    state.setCode("999999");
    await(state.verifyCodeTask());
    QCOMPARE(state.errorMessage(), QString("Code de réinitialisation invalide"));
    QCOMPARE(state.currentStep(), 2);
    QVERIFY(!state.isLoading());
}

// Transport failures map to user_messages texts: a TLS handshake failure when requesting, and a
// reset connection when verifying. Each keeps its step and logs the technical cause.
void TstResetPasswordScreenState::networkFailuresAreToldInFrench()
{
    ScreenFixture f;
    f.onPostError("/users/request-reset", HttpError::tlsHandshake("certificate has expired"));
    ResetPasswordScreenState state;
    state.setRegistry(f.registry.get());
    state.setEmail("mina@test.fr");
    LogCapture log;
    await(state.requestResetTask());
    QCOMPARE(state.errorMessage(), user_messages::secureConnection());
    QVERIFY(log.contains("⚠️ Cause technique: HandshakeException: SSL handshake failed: certificate has expired"));
    QCOMPARE(state.currentStep(), 1);

    // The code check, cut off.
    ScreenFixture g;
    // A second fixture and state let the verify failure start from a fresh step 2 reached by a
    // successful request.
    g.onPost("/users/request-reset", 200, R"({"success":true})");
    g.onPostError("/users/verify-reset-code", HttpError::connection("Connection reset by peer"));
    ResetPasswordScreenState second;
    second.setRegistry(g.registry.get());
    second.setEmail("mina@test.fr");
    await(second.requestResetTask());
    second.setCode("123456");
    await(second.verifyCodeTask());
    QCOMPARE(second.errorMessage(), user_messages::networkUnreachable());
    QCOMPARE(second.currentStep(), 2);
    QVERIFY(!second.isLoading());
}

// The screen can jump to step 2 without a prior request. A success answer without "username" sets
// the fallback name "Lecteur".
void TstResetPasswordScreenState::verifyWithoutUsernameUsesFallback()
{
    ScreenFixture f;
    f.onPost("/users/verify-reset-code", 200, R"({"success":true})");
    ResetPasswordScreenState state;
    state.setRegistry(f.registry.get());
    state._goToStep(2);
    state.setCode("123456");
    await(state.verifyCodeTask());
    QCOMPARE(state.currentStep(), 3);
    QCOMPARE(state.username(), QString("Lecteur"));
}

// "Renvoyer le code" sends whatever the email field holds at that moment and updates
// verifiedEmail. Going back to step 1 clears the error but keeps the field.
void TstResetPasswordScreenState::resendUsesCurrentFieldAndChangeEmailGoesBack()
{
    ScreenFixture f;
    f.onPost("/users/request-reset", 200, R"({"success":true})");
    ResetPasswordScreenState state;
    state.setRegistry(f.registry.get());
    state.setEmail("first@test.fr");
    await(state.requestResetTask());
    state.setEmail("second@test.fr");
    await(state.requestResetTask()); // "Renvoyer le code"
    QCOMPARE(state.currentStep(), 2);
    QCOMPARE(qs(f.lastBody("/users/request-reset")["email"].get<std::string>()), QString("second@test.fr"));
    QCOMPARE(state.verifiedEmail(), QString("second@test.fr"));

    // A new answer for the verify path on the same fixture makes verification fail, leaving an
    // error for step 1 to clear.
    f.onPost("/users/verify-reset-code", 200, R"({"success":false})");
    state.setCode("1");
    await(state.verifyCodeTask());
    QVERIFY(state.hasError());
    state._goToStep(1); // "Modifier l'email"
    QCOMPARE(state.currentStep(), 1);
    QVERIFY(!state.hasError());
    QCOMPARE(state.email(), QString("second@test.fr"));
}

// A weak password is refused before any request. A valid one refused by the service with 400 shows
// the screen's fixed failure text, not the service message, and stays on step 3.
void TstResetPasswordScreenState::refusedResetKeepsStep3()
{
    ScreenFixture f;
    f.onPost("/users/reset-with-code", 400, R"({"success":false,"message":"Code invalide"})");
    ResetPasswordScreenState state;
    state.setRegistry(f.registry.get());
    state._goToStep(3);
    state.setNewPassword("abcdefg1");
    state.setConfirmPassword("abcdefg1");
    await(state.resetPasswordTask());
    QCOMPARE(state.errorMessage(), QString("Le mot de passe doit contenir au moins une majuscule et un chiffre"));
    QVERIFY(f.requestsTo("/users/reset-with-code").isEmpty());

    state.setNewPassword("Abcdefg1");
    state.setConfirmPassword("Abcdefg1");
    await(state.resetPasswordTask());
    QCOMPARE(state.errorMessage(), QString("Échec de la réinitialisation du mot de passe. Veuillez vérifier vos "
                                           "informations et réessayer."));
    QCOMPARE(state.currentStep(), 3);
    QVERIFY(!state.isLoading());
}

// A 401 on the test sign-in is logged as a warning, yet the screen still reaches step 4 because
// the service confirmed the reset.
void TstResetPasswordScreenState::failedTestSignInStillConfirms()
{
    ScreenFixture f;
    f.onPost("/users/reset-with-code", 200, R"({"success":true})");
    f.onPost("/users/login", 401, R"({"success":false})");
    ResetPasswordScreenState state;
    state.setRegistry(f.registry.get());
    state.setTestSignInDelay(std::chrono::milliseconds(10));
    state._goToStep(3);
    state.setNewPassword("Abcdefg1");
    state.setConfirmPassword("Abcdefg1");
    LogCapture log;
    // The task resolves only after the delayed test sign-in, since step 4 is checked right after
    // the await.
    await(state.resetPasswordTask());
    QCOMPARE(state.currentStep(), 4);
    QVERIFY(log.lines().contains(
        "⚠️ Erreur lors du test de connexion: Exception: Identifiant ou mot de passe incorrect"));
    QVERIFY(log.lines().contains(
        "⚠️ Cependant, le serveur a confirmé la réinitialisation, donc on considère que ça a fonctionné"));
}

// QTEST_MAIN supplies main(), and the moc include is needed for the Q_OBJECT class declared here.
QTEST_MAIN(TstResetPasswordScreenState)
#include "tst_reset_password_screen_state.moc"
