// The registration screen's state: the form rules in order, the flow, the recovery
// identifier and the return to the login screen.
#include "platform/log.h"
#include "screen_fixture.h"
#include "screens/register_screen_state.h"
#include "services/user_messages.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QtTest>

using namespace kestrova;
using namespace kestrova::test;

class TstRegisterScreenState : public QObject {
    Q_OBJECT
private slots:
    void rules_data();
    void rules();
    void uniqueIdLookup_data();
    void uniqueIdLookup();
    void invalidInputNeverReachesService();
    void successShowsIdentifierAndReturnsToLogin();
    void successWithoutIdentifier();
    void refusalShowsServiceMessage();
    void networkFailureIsToldInFrench();
    void copyToClipboard();
};

// Rows feed rules(). Each row gives the four form fields and the exact text validationMessage must
// return, and an empty text means the form passes. The rows follow the order in which the rules
// apply: user name, then email, then password length, character classes and confirmation.
void TstRegisterScreenState::rules_data()
{
    QTest::addColumn<QString>("user");
    QTest::addColumn<QString>("email");
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("confirm");
    QTest::addColumn<QString>("message");
    // pw has eight characters with a capital, small letters, a digit and a symbol, so it passes
    // every password rule and lets each row fail on one other field only.
    const QString pw = "Abcdef1!";
    QTest::newRow("user empty") << "   " << "a@b.fr" << pw << pw << "Veuillez entrer un nom d'utilisateur.";
    // Two letters padded with spaces still fail the three-character minimum, which shows the
    // length is counted after trimming.
    QTest::newRow("user two letters, trimmed") << "  ab  " << "a@b.fr" << pw << pw
                                               << "Le nom d'utilisateur doit contenir au moins 3 caractères.";
    QTest::newRow("email empty") << "mina" << "  " << pw << pw << "Veuillez entrer une adresse email.";
    QTest::newRow("email with space inside") << "mina" << "mi na@b.fr" << pw << pw
                                             << "Veuillez entrer une adresse email valide.";
    QTest::newRow("email without dot after at") << "mina" << "mina@bfr" << pw << pw
                                                << "Veuillez entrer une adresse email valide.";
    QTest::newRow("email two ats") << "mina" << "a@b@c.fr" << pw << pw << "Veuillez entrer une adresse email valide.";
    // Unicode spaces inside count as spaces too (trimming only removes them at the ends).
    const QString invalidEmail = "Veuillez entrer une adresse email valide.";
    QTest::newRow("no-break space in the name") << "mina" << QString("mi\u00A0na@b.fr") << pw << pw << invalidEmail;
    QTest::newRow("narrow no-break space in the domain") << "mina" << QString("mina@exem\u202Fple.fr") << pw << pw
                                                          << invalidEmail;
    QTest::newRow("ideographic space in the suffix") << "mina" << QString("mina@b.f\u3000r") << pw << pw << invalidEmail;
    QTest::newRow("em space") << "mina" << QString("mi\u2003na@b.fr") << pw << pw << invalidEmail;
    QTest::newRow("line separator") << "mina" << QString("mi\u2028na@b.fr") << pw << pw << invalidEmail;
    QTest::newRow("byte-order mark") << "mina" << QString("mi\uFEFFna@b.fr") << pw << pw << invalidEmail;
    // Accented letters before the at sign pass, so the email rule rejects whitespace-like
    // characters and not non-ASCII text in general.
    QTest::newRow("non-ASCII letters are fine") << "mina" << QString("élodie@exemple.fr") << pw << pw << "";
    QTest::newRow("password empty") << "mina" << "a@b.fr" << "" << "" << "Veuillez entrer un mot de passe.";
    QTest::newRow("password seven") << "mina" << "a@b.fr" << "Abcde1!" << "Abcde1!"
                                    << "Le mot de passe doit contenir au moins 8 caractères.";
    const QString classes = "Le mot de passe doit contenir au moins une majuscule, une minuscule, un chiffre et un "
                            "caractère spécial.";
    QTest::newRow("eight small letters") << "mina" << "a@b.fr" << "abcdefgh" << "abcdefgh" << classes;
    QTest::newRow("no special") << "mina" << "a@b.fr" << "Abcdefg1" << "Abcdefg1" << classes;
    // Both an accented letter and a plain space satisfy the special-character requirement, as this
    // row and the next show.
    QTest::newRow("accented letter counts as special") << "mina" << "a@b.fr" << "Abcdefé1" << "Abcdefé1" << "";
    QTest::newRow("space counts as special") << "mina" << "a@b.fr" << "Abc def1" << "Abc def1" << "";
    // Only the last character differs, so length and character classes pass and the mismatch is
    // the one fault left.
    QTest::newRow("confirmation differs") << "mina" << "a@b.fr" << pw << "Abcdef1?"
                                          << "Les mots de passe ne correspondent pas.";
    QTest::newRow("all good, surrounding spaces on user and email") << "  mina " << " a@b.fr " << pw << pw << "";
    // Every field is wrong, yet only the user-name message comes back because validation stops at
    // the first failing rule.
    QTest::newRow("first failure wins") << "" << "" << "" << "x" << "Veuillez entrer un nom d'utilisateur.";
}

// validationMessage is static, so no state object, registry or fake service is needed to check the
// rules.
void TstRegisterScreenState::rules()
{
    QFETCH(QString, user);
    QFETCH(QString, email);
    QFETCH(QString, password);
    QFETCH(QString, confirm);
    QFETCH(QString, message);
    QCOMPARE(RegisterScreenState::validationMessage(user, email, password, confirm), message);
}

void TstRegisterScreenState::uniqueIdLookup_data()
{
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<QString>("expected"); // "<none>" for nothing
    QTest::addColumn<QString>("logFragment");
    // When an identifier sits both at the top level and under "user", the top-level one wins.
    QTest::newRow("top level") << QByteArray(R"({"uniqueId":"TOP","user":{"uniqueId":"USER"}})") << "TOP"
                               << "ID unique trouvé directement dans la réponse: true";
    // An empty top-level string does not count as found, so the search goes on to the nested user
    // object.
    QTest::newRow("empty top, user holds it") << QByteArray(R"({"uniqueId":"","user":{"uniqueId":"USER"}})")
                                              << "USER" << "ID unique trouvé dans user: true";
    QTest::newRow("null top, user holds it") << QByteArray(R"({"uniqueId":null,"user":{"uniqueId":"USER"}})")
                                             << "USER" << "ID unique trouvé dans user: true";
    // The key spelled "uniqueID" is also searched when "uniqueId" gives nothing, and the log names
    // that spelling.
    QTest::newRow("other case") << QByteArray(R"({"uniqueId":"","uniqueID":"ODD"})") << "ODD"
                                << "ID unique trouvé avec casse différente (uniqueID): true";
    // A null under the other spelling yields no identifier, and the log still records that
    // spelling was tried, with false.
    QTest::newRow("other case null") << QByteArray(R"({"uniqueID":null})") << "<none>"
                                     << "ID unique trouvé avec casse différente (uniqueID): false";
    // A numeric value is accepted and comes back as its decimal text, 42 giving "42".
    QTest::newRow("numeric top level") << QByteArray(R"({"uniqueId":42})") << "42"
                                       << "ID unique trouvé directement dans la réponse: true";
    // An empty nested identifier counts as none, and no particular log line is required.
    QTest::newRow("none") << QByteArray(R"({"token":"t","user":{"uniqueId":""}})") << "<none>" << "";
}

void TstRegisterScreenState::uniqueIdLookup()
{
    QFETCH(QByteArray, answer);
    QFETCH(QString, expected);
    QFETCH(QString, logFragment);
    // LogCapture must exist before the call so it records the lines findUniqueId writes.
    LogCapture log;
    const auto id = RegisterScreenState::findUniqueId(parseJson(answer));
    QCOMPARE(id.value_or("<none>"), expected);
    // An identifier shorter than three characters is exempt from the absence check that follows.
    if (!logFragment.isEmpty())
        QVERIFY(log.lines().contains(logFragment));
    // The identifier itself never reaches the log.
    if (id)
        QVERIFY(!log.joined().contains(*id) || id->size() < 3);
}

// The password has only small letters, so validation fails before any request: no POST reaches the
// registration path, and neither loading nor success is left set.
void TstRegisterScreenState::invalidInputNeverReachesService()
{
    ScreenFixture f;
    RegisterScreenState state;
    state.setRegistry(f.registry.get());
    state.setUsername("mina");
    state.setEmail("mina@test.fr");
    state.setPassword("abcdefgh");
    state.setConfirmPassword("abcdefgh");
    // await runs the task to completion, so the checks below see the final state.
    await(state.registerTask());
    QVERIFY(state.errorMessage().startsWith("Le mot de passe doit contenir au moins une majuscule"));
    QVERIFY(f.requestsTo("/users/register").isEmpty());
    QVERIFY(!state.isLoading());
    QVERIFY(!state.isSuccess());
}

void TstRegisterScreenState::successShowsIdentifierAndReturnsToLogin()
{
    ScreenFixture f;
    // The identifier comes back under "uniqueID", so this success depends on the other-spelling
    // lookup.
    f.onPost("/users/register", 201,
             R"({"success":true,"_id":"u9","username":"mina","email":"mina@test.fr","uniqueID":"RID-42-XYZ"})");
    RegisterScreenState state;
    state.setRegistry(f.registry.get());
    // The 200 ms delay leaves time to confirm that navigation has not fired before waiting for it.
    state.setReturnDelay(std::chrono::milliseconds(200));
    // The padded user name and email must reach the request body trimmed.
    state.setUsername(" mina ");
    state.setEmail(" mina@test.fr ");
    state.setPassword("Abcdef1!");
    state.setConfirmPassword("Abcdef1!");
    // The spies are attached before _register() so that no emitted signal is missed.
    QSignalSpy nav(&state, &RegisterScreenState::navigationRequested);
    QSignalSpy bars(&state, &RegisterScreenState::messageRequested);
    LogCapture log;
    // _register() returns before the request finishes, so QTRY_VERIFY spins the event loop until
    // isSuccess turns true.
    state._register();
    QTRY_VERIFY(state.isSuccess());
    QVERIFY(!state.isLoading());
    QCOMPARE(state.uniqueId(), QString("RID-42-XYZ"));
    QVERIFY(!f.registry->auth()->isAuthenticated()); // registering does not sign in
    const Json body = f.lastBody("/users/register");
    QCOMPARE(qs(body["username"].get<std::string>()), QString("mina"));
    QCOMPARE(qs(body["email"].get<std::string>()), QString("mina@test.fr"));
    // Exactly one message is shown, with three arguments: its text, the kind "success" and a
    // duration of 5000.
    QCOMPARE(bars.count(), 1);
    QCOMPARE(bars.at(0).at(0).toString(), QString("Inscription réussie ! Vous pouvez maintenant vous connecter."));
    QCOMPARE(bars.at(0).at(1).toString(), QString("success"));
    QCOMPARE(bars.at(0).at(2).toInt(), 5000);
    // The log states only whether an identifier exists, never its value, as the next check
    // confirms.
    QVERIFY(log.lines().contains("État après inscription: isSuccess=true, uniqueId=true"));
    QVERIFY(!log.joined().contains("RID-42-XYZ"));
    QCOMPARE(nav.count(), 0); // not before the delay
    // nav.wait lets the return delay run out. The request then goes to "/login" with false as its
    // second argument.
    QVERIFY(nav.wait(2000));
    QCOMPARE(nav.at(0).at(0).toString(), QString("/login"));
    QCOMPARE(nav.at(0).at(1).toBool(), false);
}

// A 201 answer without any identifier key still counts as success, but hasUniqueId is false and a
// copy attempt emits no message.
void TstRegisterScreenState::successWithoutIdentifier()
{
    ScreenFixture f;
    f.onPost("/users/register", 201, R"({"success":true,"username":"mina"})");
    RegisterScreenState state;
    state.setRegistry(f.registry.get());
    state.setReturnDelay(std::chrono::milliseconds(10));
    state.setUsername("mina");
    state.setEmail("mina@test.fr");
    state.setPassword("Abcdef1!");
    state.setConfirmPassword("Abcdef1!");
    await(state.registerTask());
    QVERIFY(state.isSuccess());
    QVERIFY(!state.hasUniqueId());
    // The spy starts after registration, so only signals from the copy attempt are counted.
    QSignalSpy bars(&state, &RegisterScreenState::messageRequested);
    state._copyUniqueIdToClipboard(); // nothing to copy
    QCOMPARE(bars.count(), 0);
}

// The "message" field of a 400 answer reaches errorMessage with an "Exception: " prefix. The form
// keeps its values and no navigation is requested.
void TstRegisterScreenState::refusalShowsServiceMessage()
{
    ScreenFixture f;
    f.onPost("/users/register", 400, R"({"success":false,"message":"Cet email est déjà utilisé"})");
    RegisterScreenState state;
    state.setRegistry(f.registry.get());
    state.setUsername("mina");
    state.setEmail("mina@test.fr");
    state.setPassword("Abcdef1!");
    state.setConfirmPassword("Abcdef1!");
    QSignalSpy nav(&state, &RegisterScreenState::navigationRequested);
    LogCapture log;
    await(state.registerTask());
    QCOMPARE(state.errorMessage(), QString("Exception: Cet email est déjà utilisé"));
    QVERIFY(!state.isLoading());
    QVERIFY(!state.isSuccess());
    QCOMPARE(state.username(), QString("mina")); // the form keeps its values
    QVERIFY(log.contains("Erreur pendant l'inscription: "));
    QCOMPARE(nav.count(), 0);
}

// A transport timeout is shown as the shared user_messages text, while the technical cause goes
// only to the log.
void TstRegisterScreenState::networkFailureIsToldInFrench()
{
    ScreenFixture f;
    f.onPostError("/users/register", HttpError::timeout(std::chrono::seconds(30)));
    RegisterScreenState state;
    state.setRegistry(f.registry.get());
    state.setUsername("mina");
    state.setEmail("mina@test.fr");
    state.setPassword("Abcdef1!");
    state.setConfirmPassword("Abcdef1!");
    LogCapture log;
    await(state.registerTask());
    QCOMPARE(state.errorMessage(), user_messages::networkTimeout());
    // The 30-second timeout appears in the log written as "0:00:30.000000".
    QVERIFY(log.contains("⚠️ Cause technique: TimeoutException after 0:00:30.000000"));
    QVERIFY(!state.isLoading());
    QVERIFY(!state.isSuccess());
}

// After a registration whose answer has "uniqueId", copying puts exactly that text on the system
// clipboard and shows one message lasting 2000.
void TstRegisterScreenState::copyToClipboard()
{
    ScreenFixture f;
    f.onPost("/users/register", 201, R"({"success":true,"uniqueId":"RID-7"})");
    RegisterScreenState state;
    state.setRegistry(f.registry.get());
    state.setReturnDelay(std::chrono::milliseconds(10));
    state.setUsername("mina");
    state.setEmail("mina@test.fr");
    state.setPassword("Abcdef1!");
    state.setConfirmPassword("Abcdef1!");
    await(state.registerTask());
    QSignalSpy bars(&state, &RegisterScreenState::messageRequested);
    state._copyUniqueIdToClipboard();
    QCOMPARE(QGuiApplication::clipboard()->text(), QString("RID-7"));
    QCOMPARE(bars.count(), 1);
    QCOMPARE(bars.at(0).at(0).toString(), QString("Identifiant unique copié dans le presse-papiers"));
    QCOMPARE(bars.at(0).at(2).toInt(), 2000);
}

// QTEST_MAIN supplies main() and the application object that the clipboard needs. The moc include
// is required because the Q_OBJECT class is declared in this .cpp.
QTEST_MAIN(TstRegisterScreenState)
#include "tst_register_screen_state.moc"
