/*
 * Classifies a failed download request, decides whether and when to try it again, and words the
 * French reason shown once it is given up. fromHttpError maps the HTTP client's error kinds onto
 * FetchFailure kinds. retryDecision weighs that kind, and for statuses the status and Retry-After
 * value, against a DownloadRetryPolicy. failureReason turns the same failure into text. All three
 * depend only on their arguments, and the current time comes in as `now`.
 */
#include "download_retry.h"

#include <QLocale>
#include <QTimeZone>
#include <algorithm>

namespace kestrova {

using namespace std::chrono;

FetchFailure FetchFailure::fromHttpError(const HttpError& error)
{
    FetchFailure f;
    f.detail = error.toString();
    switch (error.kind()) {
    case HttpErrorKind::Timeout: f.kind = Kind::Timeout; break;
    case HttpErrorKind::Connection: f.kind = Kind::Connection; break;
    case HttpErrorKind::TlsHandshake: f.kind = Kind::Tls; break;
    case HttpErrorKind::MalformedData: f.kind = Kind::Malformed; break;
    case HttpErrorKind::Cancelled: f.kind = Kind::Cancelled; break;
    case HttpErrorKind::Protocol:
        // The client reports an over-cap body as a protocol error, and only its text tells the two
        // apart: a size refusal becomes TooLarge, which is never retried, while other protocol
        // errors stay retryable.
        f.kind = f.detail.contains(QLatin1String("too large")) ? Kind::TooLarge : Kind::Protocol;
        break;
    }
    return f;
}

std::optional<milliseconds> parseRetryAfter(const QByteArray& value, const QDateTime& now)
{
    const QByteArray text = value.trimmed();
    if (text.isEmpty())
        return std::nullopt;
    bool ok = false;
    const qlonglong seconds = text.toLongLong(&ok);
    // A plain number counts as seconds and is capped at 86400: "120" gives 120000 ms, "999999"
    // gives 86400000 ms, and "-5" gives nothing.
    if (ok)
        return seconds < 0 ? std::nullopt : std::optional<milliseconds>(milliseconds(std::min<qlonglong>(seconds, 86400) * 1000));
    // An HTTP date: "Sun, 06 Nov 1994 08:49:37 GMT".
    QDateTime at = QLocale::c().toDateTime(QString::fromLatin1(text), QStringLiteral("ddd, dd MMM yyyy HH:mm:ss 'GMT'"));
    if (!at.isValid())
        return std::nullopt;
    // The format matches 'GMT' as literal text, so the parsed time is marked UTC here before it is
    // compared with `now`; a date already past gives a wait of 0.
    at.setTimeSpec(Qt::UTC);
    const qint64 ms = now.msecsTo(at);
    return milliseconds(std::max<qint64>(0, ms));
}

RetryDecision retryDecision(const FetchFailure& failure, int attempt, const DownloadRetryPolicy& policy,
                            const QDateTime& now)
{
    using Kind = FetchFailure::Kind;
    bool transient = false;
    std::optional<milliseconds> asked;
    switch (failure.kind) {
    case Kind::Timeout:
    case Kind::Connection:
    case Kind::Protocol:
        transient = true;
        break;
    case Kind::Status:
        transient = failure.status == 408 || failure.status == 429 || (failure.status >= 500 && failure.status <= 599);
        if (failure.status == 429 || failure.status == 503)
            asked = parseRetryAfter(failure.retryAfter, now);
        break;
    case Kind::TooLarge:
    case Kind::Tls:
    case Kind::Malformed:
    case Kind::Cancelled:
    case Kind::NotImage:
        break;
    }
    // Under the default policy of 3 retries, attempts 1 to 3 may be retried and attempt 4 is
    // final, so a request is sent at most four times.
    if (!transient || attempt > policy.retries)
        return {};
    if (asked)
        return {true, std::min(*asked, policy.maxRetryAfter)};
    milliseconds wait = policy.backoff;
    // The wait doubles once per earlier attempt and stops as soon as it reaches the cap, so large
    // attempt numbers cannot overflow. With 1000 ms and a 30000 ms cap, attempts 1, 2 and 3 wait
    // 1000, 2000 and 4000 ms; attempt 6 climbs to 32000 and returns 30000.
    for (int i = 1; i < attempt && wait < policy.maxBackoff; ++i)
        wait *= 2;
    return {true, std::min(wait, policy.maxBackoff)};
}

QString failureReason(const FetchFailure& failure, const QString& what)
{
    using Kind = FetchFailure::Kind;
    switch (failure.kind) {
    case Kind::Timeout:
        return QStringLiteral("Délai d'attente dépassé pour ") + what;
    case Kind::Connection:
        return QStringLiteral("Connexion au site impossible pour ") + what;
    case Kind::Protocol:
        return QStringLiteral("Réponse du site interrompue ou invalide pour ") + what;
    case Kind::TooLarge:
        return QStringLiteral("Fichier trop volumineux pour ") + what;
    case Kind::Tls:
        return QStringLiteral("Connexion sécurisée refusée (certificat non valide) pour ") + what;
    case Kind::Malformed:
        return QStringLiteral("Adresse invalide pour ") + what;
    case Kind::Cancelled:
        return QStringLiteral("Téléchargement interrompu");
    case Kind::NotImage:
        // `what` opens this sentence, so its first letter is raised: "la page 7" gives "La page 7
        // n'est pas une image valide".
        return what.left(1).toUpper() + what.mid(1) + QStringLiteral(" n'est pas une image valide")
               + (failure.detail.isEmpty() ? QString() : QStringLiteral(" (") + failure.detail + QLatin1Char(')'));
    case Kind::Status:
        if (failure.status == 429)
            return QStringLiteral("Le site limite les requêtes (429) : réessayez plus tard (") + what
                   + QLatin1Char(')');
        if (failure.status == 404 || failure.status == 410)
            return what.left(1).toUpper() + what.mid(1) + QStringLiteral(" est introuvable sur le site (")
                   + QString::number(failure.status) + QLatin1Char(')');
        if (failure.status >= 500)
            return QStringLiteral("Le site est en erreur (") + QString::number(failure.status)
                   + QStringLiteral(") pour ") + what;
        return QStringLiteral("Le site a refusé ") + what + QStringLiteral(" (") + QString::number(failure.status)
               + QLatin1Char(')');
    }
    // Reached only for a kind value outside the listed enumerators.
    return QStringLiteral("Échec du téléchargement de ") + what;
}

} // namespace kestrova
