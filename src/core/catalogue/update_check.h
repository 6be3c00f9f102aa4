#pragma once
// The catalogue page's update check (`_checkForUpdatesAndNotify`) and the download page
// (`_openDownloadPage`): whether to announce a newer client, and opening the service's
// download page in the default browser.
#include <QCoroTask>
#include <QString>
#include <QUrl>
#include <functional>

namespace kestrova {

class AuthService;
class VersionService;
struct BuildConfig;

enum class UpdateCheckOutcome {
    NotSignedIn,  // no check made
    NoUpdate,
    ShowDialog,   // a newer client exists and the page is still there
    PageGone,     // a newer client exists but the page went away meanwhile
    Failed,
};

// Runs the version service's init and check when the user is signed in, with the log lines.
// `mounted` is asked after the check.
QCoro::Task<UpdateCheckOutcome> checkForUpdates(AuthService* auth, VersionService* version,
                                                const std::function<bool()>& mounted);

// Opens an address in the default browser; false when it cannot. May throw.
using UrlOpener = std::function<bool(const QUrl&)>;
// The opener in use (the desktop's by default); tests put their own in.
UrlOpener urlOpener();
void setUrlOpener(UrlOpener opener);

// The root of the service's web site with the fragment "download". Invalid when the web
// root is not an https address (nothing else is opened).
QUrl downloadPageUrl(const BuildConfig& config);

enum class DownloadPageResult { Opened, CannotOpen, Failed };
// With the log line on failure. `error` receives the failure's text.
DownloadPageResult openDownloadPage(const QUrl& url, const UrlOpener& opener, QString* error = nullptr);

} // namespace kestrova
