// Classification of start-up failures for the error window and the fallback window.
#include "app/startup_errors.h"
#include "platform/http.h"
#include "platform/preferences.h"

#include <QtTest>
#include <stdexcept>

using namespace kestrova;

namespace {
// Throws the requested kind and returns it as an exception_ptr, so the classifiers see a really
// thrown exception. Any kind not listed, such as "plain", throws the base Error with the text.
std::exception_ptr make(const QString& kind, const QString& text)
{
    try {
        if (kind == "socket")
            throw HttpError(HttpErrorKind::Connection, text);
        if (kind == "timeout")
            throw HttpError(HttpErrorKind::Timeout, text);
        if (kind == "tls")
            throw HttpError(HttpErrorKind::TlsHandshake, text);
        if (kind == "message")
            throw MessageError(text);
        if (kind == "std")
            throw std::runtime_error(text.toStdString());
        throw Error(text);
    } catch (...) {
        return std::current_exception();
    }
}
// Expected titles and messages shown in the error window, one pair per class of failure.
const QString kSecureTitle = QStringLiteral("Erreur de connexion sécurisée (HTTPS/SSL)");
const QString kSecureMessage = QStringLiteral(
    "Impossible d'établir une connexion sécurisée au serveur. Veuillez vérifier votre connexion internet.");
const QString kNetTitle = QStringLiteral("Erreur de connexion réseau");
const QString kNetMessage =
    QStringLiteral("Impossible de se connecter au serveur. Veuillez vérifier votre connexion internet.");
const QString kTimeoutTitle = QStringLiteral("Délai d'attente dépassé");
const QString kTimeoutMessage = QStringLiteral("La connexion au serveur a pris trop de temps. Veuillez réessayer.");
const QString kInitTitle = QStringLiteral("Erreur d'initialisation de l'application");
} // namespace

class TstStartupErrors : public QObject {
    Q_OBJECT
private slots:
    void classification_data();
    void classification();
    void fallback_data();
    void fallback();
};

// Text is matched before the error kind and case-sensitively: a socket error whose text contains
// "SSL" gets the secure pair, while "ssl" or "Certificate" fall through to the init title with the
// raw text as message. The network pair comes from the error kind alone: socket words in a plain
// Error give the init title.
void TstStartupErrors::classification_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("message");

    QTest::newRow("certificate text") << "plain" << "bad certificate for host" << kSecureTitle << kSecureMessage;
    QTest::newRow("SSL text") << "plain" << "SSL error" << kSecureTitle << kSecureMessage;
    QTest::newRow("handshake text") << "plain" << "handshake failed" << kSecureTitle << kSecureMessage;
    QTest::newRow("tls error kind") << "tls" << "HandshakeException: SSL handshake failed: x" << kSecureTitle
                                    << kSecureMessage;
    QTest::newRow("socket error mentioning SSL: text first") << "socket" << "SocketException: SSL reset"
                                                             << kSecureTitle << kSecureMessage;
    QTest::newRow("lower-case ssl is not matched") << "plain" << "ssl broke" << kInitTitle << "ssl broke";
    QTest::newRow("Certificate capitalised is not matched") << "plain" << "Certificate" << kInitTitle
                                                            << "Certificate";
    QTest::newRow("socket error") << "socket" << "SocketException: Connection refused" << kNetTitle << kNetMessage;
    QTest::newRow("timeout error") << "timeout" << "TimeoutException after 0:00:05.000000: Future not completed"
                                   << kTimeoutTitle << kTimeoutMessage;
    QTest::newRow("socket words in a plain error") << "plain" << "SocketException: faked" << kInitTitle
                                                   << "SocketException: faked";
    QTest::newRow("library missing") << "std" << "discord-rpc.dll introuvable" << kInitTitle
                                     << "discord-rpc.dll introuvable";
    // A MessageError's text gets "Exception: " put in front, while a std::runtime_error's text is
    // shown unchanged.
    QTest::newRow("message error") << "message" << "oops" << kInitTitle << "Exception: oops";
}

void TstStartupErrors::classification()
{
    QFETCH(QString, kind);
    QFETCH(QString, text);
    QFETCH(QString, title);
    QFETCH(QString, message);
    const StartupErrorText t = classifyStartupError(make(kind, text));
    QCOMPARE(t.title, title);
    QCOMPARE(t.message, message);
}

// The fallback window has its own secure pair; any other text gets the generic start-up title and
// the text after "Détails: ".
void TstStartupErrors::fallback_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("message");
    const QString secureTitle = "Erreur de connexion sécurisée (SSL)";
    const QString secureMessage =
        "Impossible de se connecter au serveur de manière sécurisée. Vérifiez votre connexion internet.";
    QTest::newRow("certificate") << "certificate expired" << secureTitle << secureMessage;
    QTest::newRow("SSL") << "SSL" << secureTitle << secureMessage;
    QTest::newRow("handshake") << "handshake" << secureTitle << secureMessage;
    QTest::newRow("other") << "boom" << "Erreur au démarrage de l'application" << "Détails: boom";
}

void TstStartupErrors::fallback()
{
    QFETCH(QString, text);
    QFETCH(QString, title);
    QFETCH(QString, message);
    // Only plain Errors are fed here, so these rows test text matching alone.
    const StartupErrorText t = classifyFallbackError(make("plain", text));
    QCOMPARE(t.title, title);
    QCOMPARE(t.message, message);
}

QTEST_GUILESS_MAIN(TstStartupErrors)
#include "tst_startup_errors.moc"
