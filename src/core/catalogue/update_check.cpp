/*
 * Decides whether the catalogue page announces a newer client, and opens the service's download
 * page. checkForUpdates hands off to a coroutine that checks sign-in, then awaits the version
 * service's init and then its check. It asks `mounted` only after those awaits, since the page may
 * have gone meanwhile. Any exception turns into Failed with two log lines. The URL opener is one
 * replaceable static function; downloadPageUrl builds the address and openDownloadPage calls the
 * opener, turning a throw into Failed.
 */
#include "update_check.h"

#include "platform/build_config.h"
#include "platform/errors.h"
#include "platform/log.h"
#include "services/auth_service.h"
#include "services/version_service.h"

#include <QDesktopServices>

namespace kestrova {

namespace {
// Arguments reach the coroutine as named values: a temporary handed straight to a coroutine
// parameter is destroyed twice by the compiler in use.
QCoro::Task<UpdateCheckOutcome> checkForUpdatesTask(AuthService* auth, VersionService* version,
                                                    std::function<bool()> mounted);
} // namespace

QCoro::Task<UpdateCheckOutcome> checkForUpdates(AuthService* auth, VersionService* version,
                                                const std::function<bool()>& mounted)
{
    // Binding the reference to the by-value parameter gives the coroutine its own copy of
    // `mounted` for its whole run.
    return checkForUpdatesTask(auth, version, mounted);
}

namespace {
QCoro::Task<UpdateCheckOutcome> checkForUpdatesTask(AuthService* auth, VersionService* version,
                                                    std::function<bool()> mounted)
{
    try {
        if (!auth || !auth->isAuthenticated()) {
            logLine(QStringLiteral("🔄 Utilisateur non connecté, pas de vérification de version"));
            co_return UpdateCheckOutcome::NotSignedIn;
        }
        // A missing service is thrown rather than returned, so it ends as Failed, not NoUpdate.
        if (!version)
            throw Error(QStringLiteral("Service de version indisponible"));
        co_await version->init();
        const bool available = co_await version->checkForUpdates();
        if (!available) {
            logLine(QStringLiteral("✅ Aucune mise à jour disponible"));
            co_return UpdateCheckOutcome::NoUpdate;
        }
        // An empty `mounted` counts as the page being gone.
        if (mounted && mounted()) {
            logLine(QStringLiteral("✅ Mise à jour disponible, affichage de la notification"));
            co_return UpdateCheckOutcome::ShowDialog;
        }
        logLine(QStringLiteral("⚠️ Widget non monté, notification non affichée"));
        co_return UpdateCheckOutcome::PageGone;
    } catch (...) {
        logLine(QStringLiteral("⚠️ Erreur lors de la vérification des mises à jour: ")
                + errorText(std::current_exception()));
        logLine(QStringLiteral("⚠️ Stack trace: _checkForUpdatesAndNotify"));
    }
    co_return UpdateCheckOutcome::Failed;
}
} // namespace

namespace {
UrlOpener& currentOpener()
{
    // A function-local static built on first use; setUrlOpener overwrites it for every later
    // urlOpener call.
    static UrlOpener opener = [](const QUrl& url) { return QDesktopServices::openUrl(url); };
    return opener;
}
} // namespace

UrlOpener urlOpener() { return currentOpener(); }

void setUrlOpener(UrlOpener opener) { currentOpener() = std::move(opener); }

QUrl downloadPageUrl(const BuildConfig& config)
{
    QUrl url(config.webRoot);
    // Only an https address with a host passes; an http or relative web root yields an empty,
    // invalid QUrl.
    if (!url.isValid() || url.scheme() != QLatin1String("https") || url.host().isEmpty())
        return QUrl();
    url.setQuery(QString());
    url.setFragment(QStringLiteral("download"));
    return url;
}

DownloadPageResult openDownloadPage(const QUrl& url, const UrlOpener& opener, QString* error)
{
    try {
        // An invalid URL never reaches the opener, and an empty opener also gives CannotOpen; only
        // a throw from the opener gives Failed.
        if (url.isValid() && opener && opener(url))
            return DownloadPageResult::Opened;
        return DownloadPageResult::CannotOpen;
    } catch (...) {
        const QString text = errorText(std::current_exception());
        logLine(QStringLiteral("⚠️ Erreur lors de l'ouverture du lien: ") + text);
        if (error)
            *error = text;
        return DownloadPageResult::Failed;
    }
}

} // namespace kestrova
