/*
 * Compares the running version with the latest one the API reports. init sets the current version
 * from the build configuration, then loads the last check time and cached latest version from
 * preferences; a cached version starts a fresh checkForUpdates. checkForUpdates refuses to overlap
 * itself through _isChecking, asks the API, compares dotted versions numerically, saves the result
 * and emits changed() at each state change. After every wait, a QPointer check stops the work if
 * the service has been destroyed.
 */
#include "version_service.h"

#include "api_service.h"
#include "platform/log.h"

#include <QPointer>
#include <QRegularExpression>

namespace kestrova {
namespace {
const QString kLastVersionCheck = QStringLiteral("last_version_check");
const QString kCachedLatestVersion = QStringLiteral("cached_latest_version");

QString boolText(bool b) { return b ? QStringLiteral("true") : QStringLiteral("false"); }

// Parses "2.1.10" into {2, 1, 10}; throws FormatError on a piece that is not a
// decimal integer.
QList<qint64> versionNumbers(const QString& version)
{
    QList<qint64> out;
    for (const QString& piece : version.split(QLatin1Char('.'))) {
        bool ok = false;
        // Only an optional sign and digits, as an integer parser would accept.
        static const QRegularExpression re(QStringLiteral("^[+-]?[0-9]+$"));
        // toLongLong runs only on a match; otherwise ok stays false and the piece throws. For
        // example, "2.1.10" gives 2, 1 and 10. Pieces such as "1-beta", or the empty pieces in
        // "1..2" or "", throw.
        const qint64 n = re.match(piece).hasMatch() ? piece.toLongLong(&ok) : 0;
        if (!ok)
            throw FormatError(QStringLiteral("Invalid radix-10 number (at character 1)\n") + piece);
        out.append(n);
    }
    return out;
}
} // namespace

VersionService::VersionService(ApiService& api, std::shared_ptr<PreferenceStore> preferences,
                               const BuildConfig& config, QObject* parent)
    : QObject(parent), _apiService(api), m_preferences(std::move(preferences)), m_buildVersion(config.version),
      _currentVersion(config.version)
{
}

QDateTime VersionService::lastCheckQDateTime() const
{
    return _lastCheckTime ? _lastCheckTime->toQDateTime() : QDateTime();
}

QCoro::Task<void> VersionService::init()
{
    QPointer<VersionService> self(this);
    co_await _loadCurrentVersion();
    // If the service was destroyed meanwhile, the stored check data is not loaded.
    if (!self)
        co_return;
    co_await _loadLastCheckData();
}

QCoro::Task<void> VersionService::_loadCurrentVersion()
{
    // Always the build's version; no stored value is read.
    _currentVersion = m_buildVersion;
    logLine(QStringLiteral("📱 Version actuelle chargée depuis la configuration: ") + _currentVersion);
    emit changed();
    co_return;
}

QCoro::Task<void> VersionService::_loadLastCheckData()
{
    try {
        const std::optional<qint64> lastCheck = m_preferences->getInt(kLastVersionCheck);
        const std::optional<QString> cached = m_preferences->getString(kCachedLatestVersion);
        // An out-of-range value throws to the catch below, so the cached version is not loaded
        // either.
        if (lastCheck) {
            // Beyond ±8.64e15 ms a date-time is out of range.
            if (*lastCheck > 8640000000000000LL || *lastCheck < -8640000000000000LL)
                throw Error(QStringLiteral("Invalid argument(s): DateTime is outside valid range: ")
                            + QString::number(*lastCheck));
            _lastCheckTime = DateTime::fromMillisecondsSinceEpoch(*lastCheck, false);
        }
        if (cached) {
            _latestVersion = *cached;
            // Not awaited, so the check starts during init and only when a version is cached.
            checkForUpdates();
        }
        logLine(QStringLiteral("📚 Dernière vérification: ")
                + (_lastCheckTime ? _lastCheckTime->toString() : QStringLiteral("null")));
        logLine(QStringLiteral("📚 Version en cache: ") + _latestVersion.value_or(QStringLiteral("null")));
    } catch (const std::exception& e) {
        logLine(QStringLiteral("⚠️ Erreur lors du chargement des données de version: ") + errorText(e));
    }
    co_return;
}

QCoro::Task<bool> VersionService::checkForUpdates()
{
    // An overlapping call sends no second request and returns the last known result.
    if (_isChecking) {
        logLine(QStringLiteral("🔄 Vérification déjà en cours, ignorer"));
        co_return _updateAvailable;
    }
    QPointer<VersionService> self(this);
    logLine(QStringLiteral("🔍 Vérification des mises à jour (forcée)..."));
    _isChecking = true;
    // Lets bindings show that a check is running.
    emit changed();
    try {
        const std::optional<QString> latest = co_await _apiService.getLatestClientVersion();
        // If the service was destroyed during the request, no member is touched.
        if (!self)
            co_return false;
        if (latest) {
            _latestVersion = *latest;
            // Only a successful fetch updates the check time. A null answer leaves the time and
            // cached version as they were.
            _lastCheckTime = DateTime::fromQDateTime(QDateTime::currentDateTime());
            _updateAvailable = _compareVersions(*latest);
            // Save failures are logged inside, so the result is still returned.
            co_await _saveCheckData();
            if (!self)
                co_return false;
            logLine(QStringLiteral("✅ Vérification terminée - Mise à jour disponible: ") + boolText(_updateAvailable));
            logLine(QStringLiteral("📱 Version actuelle: ") + _currentVersion);
            logLine(QStringLiteral("🌐 Version serveur: ") + *latest);
            // The first emission is for the new results, the second for the end of checking.
            emit changed();
            _isChecking = false;
            emit changed();
            co_return _updateAvailable;
        }
        logLine(QStringLiteral("❌ Impossible de récupérer la version serveur"));
        _isChecking = false;
        emit changed();
        co_return false;
    } catch (const std::exception& e) {
        if (!self)
            co_return false;
        logLine(QStringLiteral("❌ Erreur lors de la vérification des mises à jour: ") + errorText(e));
        _isChecking = false;
        emit changed();
        co_return false;
    }
}

QCoro::Task<void> VersionService::_saveCheckData()
{
    const std::shared_ptr<PreferenceStore> prefs = m_preferences;
    // Copied before waiting so that the writes need no member after a co_await.
    const std::optional<DateTime> lastCheck = _lastCheckTime;
    const std::optional<QString> latest = _latestVersion;
    try {
        // Each key is written only when its value is present. A failed first write skips the
        // second, and the failure is only logged.
        if (lastCheck)
            co_await prefs->setInt(kLastVersionCheck, lastCheck->millisecondsSinceEpoch());
        if (latest)
            co_await prefs->setString(kCachedLatestVersion, *latest);
        logLine(QStringLiteral("💾 Données de version sauvegardées"));
    } catch (const std::exception& e) {
        logLine(QStringLiteral("⚠️ Erreur lors de la sauvegarde des données de version: ") + errorText(e));
    }
}

bool VersionService::_compareVersions(const QString& latest) const
{
    try {
        QList<qint64> current = versionNumbers(_currentVersion);
        QList<qint64> server = versionNumbers(latest);
        // Missing parts count as zero, so "2.1" equals "2.1.0" and no update is reported.
        while (current.size() < 3)
            current.append(0);
        while (server.size() < 3)
            server.append(0);
        for (int i = 0; i < 3; ++i) {
            if (server[i] > current[i])
                return true;
            if (server[i] < current[i])
                return false;
        }
        return false;
    } catch (const std::exception& e) {
        // If either version cannot be parsed, no update is reported.
        logLine(QStringLiteral("⚠️ Erreur lors de la comparaison des versions: ") + errorText(e));
        return false;
    }
}

} // namespace kestrova
