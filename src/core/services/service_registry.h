#pragma once
// The service registry at the root of the user interface: hands the single service
// instances to the screens (C++ state classes and QML). Notifying services are QObjects
// whose `changed()` signal drives QML bindings; plain ones are handed out as they are.
#include <QObject>
#include <QPointer>
#include <memory>

namespace kestrova {

class ApiService;
class AuthService;
class BookmarksService;
class DownloadQueue;
class ProgressSync;
class ConnectivityService;
class SettingsService;
class StorageService;
class VersionService;
class HttpClient;
class PreferenceStore;
class SecretStore;
namespace reader {
class DownloadedChapters;
}

class ServiceRegistry : public QObject {
    Q_OBJECT
    Q_PROPERTY(QObject* auth READ authObject CONSTANT)
    Q_PROPERTY(QObject* connectivity READ connectivity CONSTANT)
    Q_PROPERTY(QObject* bookmarks READ bookmarks CONSTANT)
    Q_PROPERTY(QObject* settings READ settings CONSTANT)
    Q_PROPERTY(QObject* version READ version CONSTANT)
    Q_PROPERTY(QObject* downloads READ downloadsObject CONSTANT)
    Q_PROPERTY(QObject* progress READ progressObject CONSTANT)

public:
    // Everything a registry hands out. The registry owns what it is given.
    struct Services {
        std::shared_ptr<HttpClient> http;
        std::shared_ptr<PreferenceStore> preferences;
        std::shared_ptr<SecretStore> secrets;
        std::shared_ptr<StorageService> storage;
        std::shared_ptr<ApiService> api;
        std::unique_ptr<ConnectivityService> connectivity;
        std::unique_ptr<BookmarksService> bookmarks;
        std::unique_ptr<SettingsService> settings;
        std::unique_ptr<VersionService> version;
        std::unique_ptr<AuthService> auth;
        // The download queue. Left empty, the registry makes the program's own when the
        // preferences live in a file: its saved queue ("downloads.json") beside that file,
        // its folder "downloads/" in the same data folder, a plain HTTP client of the build
        // per chapter run. It is started once, here, so the saved queue resumes at start-up.
        std::unique_ptr<DownloadQueue> downloads;
        // The positions' lane and outbox. Left empty, the registry makes one over `api`,
        // `auth` and `connectivity`, its outbox in "progress-outbox.json" beside the
        // preference file (in memory when the preferences are not in a file).
        std::unique_ptr<ProgressSync> progress;

        Services();
        Services(Services&&) noexcept;
        Services& operator=(Services&&) noexcept;
        ~Services();
    };

    explicit ServiceRegistry(Services services, QObject* parent = nullptr);
    // Stops the download queue, disposes the notifying services (auth, connectivity,
    // bookmarks, settings, version), then lets go of the plain ones.
    ~ServiceRegistry() override;

    AuthService* auth() const { return m_services.auth.get(); }
    ApiService* api() const { return m_services.api.get(); }
    StorageService* storage() const { return m_services.storage.get(); }
    ConnectivityService* connectivityService() const { return m_services.connectivity.get(); }
    BookmarksService* bookmarksService() const { return m_services.bookmarks.get(); }
    SettingsService* settingsService() const { return m_services.settings.get(); }
    VersionService* versionService() const { return m_services.version.get(); }
    // Null when the registry was given no queue and has no preference file to put one beside.
    DownloadQueue* downloads() const { return m_services.downloads.get(); }
    ProgressSync* progressSync() const { return m_services.progress.get(); }

    // For QML.
    QObject* connectivity() const;
    QObject* bookmarks() const;
    QObject* settings() const;
    QObject* version() const;
    std::shared_ptr<PreferenceStore> preferences() const { return m_services.preferences; }
    std::shared_ptr<SecretStore> secrets() const { return m_services.secrets; }
    std::shared_ptr<HttpClient> http() const { return m_services.http; }

    QObject* authObject() const;
    QObject* downloadsObject() const;
    QObject* progressObject() const;

    // Where the reader finds downloaded chapters: the download queue's finished chapters
    // when the registry has a queue (none: every chapter is read from its site). Another
    // answer can be set in its place (tests).
    std::shared_ptr<reader::DownloadedChapters> downloadedChapters() const { return m_downloadedChapters; }
    void setDownloadedChapters(std::shared_ptr<reader::DownloadedChapters> chapters)
    {
        m_downloadedChapters = std::move(chapters);
    }

private:
    Services m_services;
    std::shared_ptr<reader::DownloadedChapters> m_downloadedChapters;
};

} // namespace kestrova
