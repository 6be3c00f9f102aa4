// What the screens show for a failure: the service's French refusals unchanged, and a
// French sentence with advice, instead of the platform's technical text, for failures of
// the credential store, the preference file and the network (that text goes to the log).
#include "platform/errors.h"
#include "platform/http.h"
#include "platform/log.h"
#include "platform/preferences.h"
#include "platform/secrets.h"
#include "services/user_messages.h"

#include <QtTest>
#include <functional>
#include <stdexcept>

using namespace kestrova;
using namespace std::chrono_literals;

using Thrower = std::function<void()>;
// Registers the std::function type so it can be used as a QTest data column.
Q_DECLARE_METATYPE(Thrower)

class TstUserMessages : public QObject {
    Q_OBJECT
private slots:
    void texts_data();
    void texts();
};

// Each row throws one failure and gives the action being attempted, the text the screen should
// show, and whether platform text is swapped for French advice.
void TstUserMessages::texts_data()
{
    QTest::addColumn<Thrower>("raise");
    QTest::addColumn<int>("action"); // FailedAction
    QTest::addColumn<QString>("shown");
    QTest::addColumn<bool>("replaced"); // the technical text went to the log instead

    const int signIn = int(FailedAction::SignIn);
    const int other = int(FailedAction::Other);
    // The same credential-store failure gives a different message when signing in than elsewhere.
    const Thrower keyring = [] {
        throw SecretStoreError(QStringLiteral("Credential store: cannot write \"auth_token\": No such interface "
                                              "\"org.freedesktop.Secret.Service\""));
    };
    QTest::newRow("credential store, signing in") << keyring << signIn << user_messages::credentialStoreAtSignIn()
                                                  << true;
    QTest::newRow("credential store, elsewhere") << keyring << other << user_messages::credentialStore() << true;
    // This row passes SignIn but still expects the preference-file message; the action only
    // changes the credential-store message.
    QTest::newRow("preference file") << Thrower([] {
        throw PreferenceWriteError(QStringLiteral("Cannot write preferences to /home/k/prefs.json: No space left"));
    }) << signIn << user_messages::preferenceWrite() << true;
    QTest::newRow("connection refused")
        << Thrower([] { throw HttpError::connection(QStringLiteral("Connection refused")); }) << other
        << user_messages::networkUnreachable() << true;
    QTest::newRow("time-out") << Thrower([] { throw HttpError::timeout(5000ms); }) << other
                              << user_messages::networkTimeout() << true;
    QTest::newRow("certificate rejected")
        << Thrower([] { throw HttpError::tlsHandshake(QStringLiteral("certificate has expired")); }) << signIn
        << user_messages::secureConnection() << true;
    // HTTP protocol errors, malformed data and non-JSON answers all give the same
    // unreadable-answer message.
    QTest::newRow("HTTP protocol") << Thrower([] { throw HttpError::protocol(QStringLiteral("Too many redirects")); })
                                   << other << user_messages::unreadableAnswer() << true;
    QTest::newRow("malformed data") << Thrower([] { throw HttpError::malformed(QStringLiteral("bad encoding")); })
                                    << other << user_messages::unreadableAnswer() << true;
    QTest::newRow("answer that is not JSON")
        << Thrower([] { throw FormatError(QStringLiteral("Unexpected character (at character 1)")); }) << other
        << user_messages::unreadableAnswer() << true;
    QTest::newRow("request cancelled") << Thrower([] { throw HttpError::cancelled(); }) << other
                                       << user_messages::requestInterrupted() << true;
    // Shown as they are.
    QTest::newRow("the service's refusal")
        << Thrower([] { throw MessageError(QStringLiteral("Identifiant ou mot de passe incorrect")); }) << signIn
        << QStringLiteral("Exception: Identifiant ou mot de passe incorrect") << false;
    // A plain Error is shown as its text, with no prefix.
    QTest::newRow("the program's own failure") << Thrower([] { throw Error(QStringLiteral("Services indisponibles")); })
                                               << other << QStringLiteral("Services indisponibles") << false;
    QTest::newRow("wrong type in an answer")
        << Thrower([] { throw TypeError(QStringLiteral("type 'int' is not a subtype of type 'String'")); }) << other
        << QStringLiteral("type 'int' is not a subtype of type 'String'") << false;
    // Any other std::exception is shown as its what() text.
    QTest::newRow("a standard exception") << Thrower([] { throw std::runtime_error("boom"); }) << other
                                          << QStringLiteral("boom") << false;
}

// The thrown error is kept as an exception_ptr, and its errorText is kept as the technical text
// the log should get. platformFailureText has a value exactly for the replaced rows.
void TstUserMessages::texts()
{
    QFETCH(Thrower, raise);
    QFETCH(int, action);
    QFETCH(QString, shown);
    QFETCH(bool, replaced);
    std::exception_ptr error;
    QString technical;
    try {
        raise();
    } catch (const std::exception& e) {
        error = std::current_exception();
        technical = errorText(e);
    }
    // Every thrower throws a std::exception subtype, so a null pointer here means the row threw
    // nothing catchable.
    QVERIFY(error);

    QCOMPARE(platformFailureText(error, FailedAction(action)).has_value(), replaced);
    // The capture starts only after platformFailureText, so only the logging done by
    // userFacingErrorText is checked.
    LogCapture log;
    QCOMPARE(userFacingErrorText(error, FailedAction(action)), shown);
    if (replaced) {
        QCOMPARE(log.lines(), QStringList{QStringLiteral("⚠️ Cause technique: ") + technical});
        // The replacement is French advice, without the technical wording.
        QVERIFY(!shown.contains(technical));
        QVERIFY(!shown.contains(QStringLiteral("Exception")));
    } else {
        QVERIFY(log.lines().isEmpty());
    }

    // The overload for a caught reference gives the same text.
    try {
        // Rethrowing turns the stored pointer back into a reference for the reference overload.
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        QCOMPARE(userFacingErrorText(e, FailedAction(action)), shown);
    }
}

QTEST_GUILESS_MAIN(TstUserMessages)
#include "tst_user_messages.moc"
