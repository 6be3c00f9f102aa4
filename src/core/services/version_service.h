#pragma once
// Whether the service offers a newer client than the one running. Remembers the
// last answer ("cached_latest_version") and the time of the last check
// ("last_version_check", epoch milliseconds). A notifying service.
#include "platform/build_config.h"
#include "platform/datetime.h"
#include "platform/preferences.h"

#include <QCoroTask>
#include <QDateTime>
#include <QObject>
#include <QString>
#include <memory>
#include <optional>

namespace kestrova {

class ApiService;

class VersionService : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString currentVersion READ currentVersion NOTIFY changed)
    Q_PROPERTY(QString latestVersion READ latestVersionText NOTIFY changed) // "" when unknown
    Q_PROPERTY(bool updateAvailable READ updateAvailable NOTIFY changed)
    Q_PROPERTY(bool isChecking READ isChecking NOTIFY changed)
    Q_PROPERTY(QDateTime lastCheckTime READ lastCheckQDateTime NOTIFY changed) // invalid when none

public:
    // Starts nothing. The api must outlive this service.
    VersionService(ApiService& api, std::shared_ptr<PreferenceStore> preferences,
                   const BuildConfig& config = BuildConfig::instance(), QObject* parent = nullptr);

    QString currentVersion() const { return _currentVersion; }
    const std::optional<QString>& latestVersion() const { return _latestVersion; }
    QString latestVersionText() const { return _latestVersion.value_or(QString()); }
    bool updateAvailable() const { return _updateAvailable; }
    bool isChecking() const { return _isChecking; }
    const std::optional<DateTime>& lastCheckTime() const { return _lastCheckTime; }
    QDateTime lastCheckQDateTime() const;

    QCoro::Task<void> init();
    QCoro::Task<bool> checkForUpdates();
    // Whether `latest` is newer than the running version (first three numbers).
    bool _compareVersions(const QString& latest) const;

signals:
    void changed();

private:
    QCoro::Task<void> _loadCurrentVersion();
    QCoro::Task<void> _loadLastCheckData();
    QCoro::Task<void> _saveCheckData();

    ApiService& _apiService;
    std::shared_ptr<PreferenceStore> m_preferences;
    QString m_buildVersion;
    QString _currentVersion;
    std::optional<QString> _latestVersion;
    bool _updateAvailable = false;
    bool _isChecking = false;
    std::optional<DateTime> _lastCheckTime;
};

} // namespace kestrova
