/*
 * Turns the optional command-line argument into a page location and hands it to the router once
 * the application runs. parseLaunchArguments accepts at most one argument. A plain path starting
 * with "/" is checked only for length and control characters. A kestrova: link goes to
 * parseLocationLink, which validates the scheme, the host and each path segment, rebuilds a
 * "/host/segments" path and accepts it only if a known route matches it. LaunchLocation keeps the
 * most recent request and opens it once: when start-up emits started, or at once when the
 * application already runs.
 */
#include "launch_location.h"

#include "app/kestrova_app.h"
#include "navigation/routes.h"
#include "app/startup.h"
#include "platform/log.h"

#include <algorithm>

namespace kestrova {

namespace {
// Applied to the trimmed link and to plain paths alike.
constexpr qsizetype kMaxLocationLength = 2048;
const QLatin1String kLinkScheme("kestrova:");

bool hasControlCharacter(const QString& text)
{
    // Other_Control is the Unicode Cc category, so a tab, a newline or DEL rejects the text.
    for (const QChar c : text)
        if (c.category() == QChar::Other_Control)
            return true;
    return false;
}

bool isHexDigit(QChar c)
{
    return (c >= QLatin1Char('0') && c <= QLatin1Char('9')) || (c >= QLatin1Char('a') && c <= QLatin1Char('f'))
           || (c >= QLatin1Char('A') && c <= QLatin1Char('F'));
}

// The characters a path segment of a link may hold as they stand: letters, digits and
// "-._~!$&'()*+,;=:@" (anything else comes percent-encoded).
bool isSegmentCharacter(QChar c)
{
    // Anything above ASCII is rejected first, so isLetterOrNumber admits only ASCII letters and
    // digits. Other text has to come percent-encoded.
    if (c.unicode() > 0x7f)
        return false;
    if (c.isLetterOrNumber())
        return true;
    return QStringView(u"-._~!$&'()*+,;=:@").contains(c);
}

// Why the segment cannot be used, or an empty text.
QString segmentProblem(const QString& segment)
{
    if (segment.isEmpty())
        return QStringLiteral("Le lien contient un segment vide.");
    for (qsizetype i = 0; i < segment.size(); ++i) {
        const QChar c = segment.at(i);
        if (c == QLatin1Char('%')) {
            // A "%" needs two hex digits after it. In "a%2F", i is 1 and i+2 is 3, below the size
            // of 4, so it passes. "a%2" and "%zz" are refused. The loop then skips the two digits.
            if (i + 2 >= segment.size() || !isHexDigit(segment.at(i + 1)) || !isHexDigit(segment.at(i + 2)))
                return QStringLiteral("Le lien contient un échappement « % » mal formé.");
            i += 2;
        } else if (!isSegmentCharacter(c)) {
            return QStringLiteral("Le lien contient un caractère non permis (« %1 »).").arg(c);
        }
    }
    // toLatin1 loses nothing here, because the loop has left only ASCII. If decoding and
    // re-encoding do not give the same bytes, the escapes were not valid UTF-8 (a lone %FF, for
    // example), and the segment is refused.
    const QByteArray bytes = QByteArray::fromPercentEncoding(segment.toLatin1());
    const QString decoded = QString::fromUtf8(bytes);
    if (decoded.toUtf8() != bytes)
        return QStringLiteral("Le lien contient un texte qui n'est pas de l'UTF-8 valide.");
    if (hasControlCharacter(decoded))
        return QStringLiteral("Le lien contient un caractère de contrôle.");
    // Checked on the decoded text, so "%2F" cannot add a path level, and "%2E%2E" decodes to ".."
    // and is refused below.
    if (decoded.contains(QLatin1Char('/')) || decoded.contains(QLatin1Char('\\')))
        return QStringLiteral("Un segment du lien contient une barre oblique.");
    if (decoded == QLatin1String(".") || decoded == QLatin1String(".."))
        return QStringLiteral("Le lien contient un segment « . » ou « .. ».");
    // Catches whitespace-only segments such as "%20".
    if (decoded.trimmed().isEmpty())
        return QStringLiteral("Le lien contient un segment vide.");
    return {};
}

LaunchArgument refused(const QString& why)
{
    LaunchArgument out;
    out.error = why;
    return out;
}
} // namespace

LaunchArgument parseLocationLink(const QString& text)
{
    const QString link = text.trimmed();
    if (link.size() > kMaxLocationLength)
        return refused(QStringLiteral("Le lien est trop long (%1 caractères au plus).").arg(kMaxLocationLength));
    if (hasControlCharacter(link))
        return refused(QStringLiteral("Le lien contient un caractère de contrôle."));
    // Appended to most of the refusals below, so the message shows the expected form and the link
    // that was received.
    const QString form = QStringLiteral(" Forme attendue : kestrova://home ou kestrova://reader/solo-leveling/3 "
                                        "(reçu : %1).")
                             .arg(link);
    // The scheme is matched case-insensitively. The host is lowered below, but path segments keep
    // their case.
    if (!link.startsWith(kLinkScheme, Qt::CaseInsensitive))
        return refused(QStringLiteral("Ce n'est pas un lien kestrova://.") + form);
    const QString rest = link.mid(kLinkScheme.size());
    if (!rest.startsWith(QLatin1String("//")))
        return refused(QStringLiteral("Le lien doit commencer par « kestrova:// ».") + form);
    const QString afterSlashes = rest.mid(2);
    // A query or fragment anywhere after "//" refuses the link; it is not stripped.
    if (afterSlashes.contains(QLatin1Char('?')))
        return refused(QStringLiteral("Le lien ne peut pas contenir de paramètres (« ? »).") + form);
    if (afterSlashes.contains(QLatin1Char('#')))
        return refused(QStringLiteral("Le lien ne peut pas contenir de fragment (« # »).") + form);

    const qsizetype slash = afterSlashes.indexOf(QLatin1Char('/'));
    const QString host = (slash < 0 ? afterSlashes : afterSlashes.left(slash)).toLower();
    QString path = slash < 0 ? QString() : afterSlashes.mid(slash + 1);
    if (host.contains(QLatin1Char('@')))
        return refused(QStringLiteral("Le lien ne peut pas contenir d'utilisateur ni de mot de passe.") + form);
    if (host.contains(QLatin1Char(':')))
        return refused(QStringLiteral("Le lien ne peut pas contenir de port.") + form);
    if (host.isEmpty())
        return refused(QStringLiteral("Le lien ne nomme aucune page.") + form);
    // The host may hold only ASCII letters, digits and hyphens.
    for (const QChar c : host)
        if (!(c.unicode() < 0x80 && (c.isLetterOrNumber() || c == QLatin1Char('-'))))
            return refused(QStringLiteral("Le lien ne nomme aucune page connue.") + form);

    QStringList segments;
    if (path.endsWith(QLatin1Char('/')))
        path.chop(1); // "kestrova://home/" as browsers may write it
    if (!path.isEmpty() || slash >= 0) {
        if (path.isEmpty() && afterSlashes.size() > slash + 1)
            return refused(QStringLiteral("Le lien contient un segment vide.") + form);
        if (!path.isEmpty())
            segments = path.split(QLatin1Char('/'), Qt::KeepEmptyParts);
    }
    // KeepEmptyParts turns a doubled slash inside the path into an empty segment, which
    // segmentProblem refuses.
    for (const QString& segment : segments) {
        const QString problem = segmentProblem(segment);
        if (!problem.isEmpty())
            return refused(problem + form);
    }

    // The segments go into the location still percent-encoded, exactly as received.
    const QString location = QLatin1Char('/') + host
                             + (segments.isEmpty() ? QString() : QLatin1Char('/') + segments.join(QLatin1Char('/')));
    const RouteMatch m = routes::match(location);
    if (!m.matched)
        return refused(QStringLiteral("Le lien ne mène à aucune page de Kestrova.") + form);
    // The chapter segment must be ASCII digits that parse to at least 1: "3" and "03" pass, "0",
    // "+3" and values that overflow int are refused.
    if (m.name == QLatin1String("reader")) {
        bool ok = false;
        const QString& chapter = segments.last();
        const int number = chapter.toInt(&ok, 10);
        const bool digits = std::all_of(chapter.begin(), chapter.end(), [](QChar c) { return c.isDigit() && c.unicode() < 0x80; });
        if (!ok || !digits || number < 1)
            return refused(QStringLiteral("Le numéro de chapitre du lien doit être un entier positif.") + form);
    }
    LaunchArgument out;
    out.location = location;
    return out;
}

// A plain path is not matched against the routes here; only its form is checked.
LaunchArgument parseLaunchArguments(const QStringList& positional)
{
    LaunchArgument out;
    if (positional.isEmpty())
        return out;
    if (positional.size() > 1) {
        out.error = QStringLiteral("Une seule adresse peut être ouverte (reçu : %1).").arg(positional.size());
        return out;
    }
    const QString location = positional.first().trimmed();
    if (location.startsWith(kLinkScheme, Qt::CaseInsensitive))
        return parseLocationLink(location);
    if (!location.startsWith(QLatin1Char('/'))) {
        out.error = QStringLiteral("L'adresse doit commencer par « / » ou « kestrova:// », par exemple /home, "
                                   "/reader/solo-leveling/3 ou kestrova://reader/solo-leveling/3 (reçu : %1).")
                        .arg(location);
        return out;
    }
    if (location.size() > kMaxLocationLength) {
        out.error = QStringLiteral("L'adresse est trop longue (%1 caractères au plus).").arg(kMaxLocationLength);
        return out;
    }
    if (hasControlCharacter(location)) {
        out.error = QStringLiteral("L'adresse contient un caractère de contrôle.");
        return out;
    }
    out.location = location;
    return out;
}

LaunchLocation::LaunchLocation(AppStartup* startup, QObject* parent) : QObject(parent), m_startup(startup)
{
    if (m_startup)
        connect(m_startup, &AppStartup::started, this, &LaunchLocation::onStarted);
}

// The stored location stays pending until start-up emits started; this constructor does not check
// whether the application already runs.
LaunchLocation::LaunchLocation(AppStartup* startup, QString location, QObject* parent)
    : LaunchLocation(startup, parent)
{
    m_location = std::move(location);
    m_done = false;
}

void LaunchLocation::request(const QString& location)
{
    // A new request replaces the pending one and clears m_done, so each activation from another
    // start opens its own location.
    m_location = location;
    m_done = false;
    // A running application opens it now; otherwise the end of start-up does.
    if (m_startup && m_startup->phase() == QLatin1String("running"))
        open();
}

void LaunchLocation::onStarted()
{
    open();
}

void LaunchLocation::open()
{
    // Without an application object the request stays pending, and the started signal or a later
    // request opens it. Once done, further calls do nothing until request() is called again.
    if (m_done || !m_startup || !m_startup->app())
        return;
    AppRouter* router = m_startup->app()->router();
    if (!router)
        return;
    // m_done is set only once a router exists, so a missing router leaves the location pending for
    // a later call.
    m_done = true;
    logLine(QStringLiteral("🧭 Adresse de lancement: ") + m_location);
    // The location stands in for the initial one; a router that has already started
    // navigates to it instead.
    if (router->isStarted())
        router->go(m_location);
    else
        router->start(m_location);
}

} // namespace kestrova
