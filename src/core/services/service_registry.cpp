#include "service_registry.h"

#include <QFileInfo>

#include "services/api_service.h"
#include "services/auth_service.h"
#include "services/bookmarks_service.h"
#include "services/connectivity_service.h"
#include "services/download_queue.h"
#include "reader/download_queue_chapters.h"
#include "services/progress_sync.h"
#include "platform/build_config.h"
#include "platform/http.h"
#include "platform/preferences.h"
#include "services/settings_service.h"
#include "services/storage_service.h"
#include "services/version_service.h"

namespace kestrova {

ServiceRegistry::ServiceRegistry(Services services, QObject* parent)
    : QObject(parent), m_services(std::move(services))
{
    if (!m_services.downloads) {
        // The program's queue sits beside its preference file. A registry over another
        // kind of store (an in-memory one in tests) gets no queue unless given one.
        if (const auto* file = dynamic_cast<const JsonFilePreferenceStore*>(m_services.preferences.get())) {
            const QString dataFolder = QFileInfo(file->filePath()).absolutePath();
            const BuildConfig config = BuildConfig::instance();
            DownloadQueue::Options options;
            options.folder = dataFolder + QStringLiteral("/downloads");
            const HttpClientOptions http = HttpClientOptions::fromConfig(config);
            m_services.downloads = std::make_unique<DownloadQueue>(
                std::make_shared<JsonFilePreferenceStore>(dataFolder + QStringLiteral("/downloads.json")),
                [http] { return std::make_shared<QtHttpClient>(http); }, config, options);
        }
    }
    if (m_services.downloads) {
        // The reader opens the queue's finished chapters from their archives.
        m_downloadedChapters = std::make_shared<reader::DownloadQueueChapters>(m_services.downloads.get());
        if (!m_services.downloads->isStarted())
            m_services.downloads->start();
    }
    if (!m_services.progress && m_services.api && m_services.auth) {
        const auto* file = dynamic_cast<const JsonFilePreferenceStore*>(m_services.preferences.get());
        std::shared_ptr<PreferenceStore> outbox = file ? std::shared_ptr<PreferenceStore>(std::make_shared<JsonFilePreferenceStore>(
                                                             QFileInfo(file->filePath()).absolutePath()
                                                             + QStringLiteral("/progress-outbox.json")))
                                                       : std::make_shared<MemoryPreferenceStore>();
        m_services.progress = std::make_unique<ProgressSync>(
            outbox, std::make_unique<ApiProgressRemote>(*m_services.api), m_services.auth.get(),
            m_services.connectivity.get());
    }
}

ServiceRegistry::~ServiceRegistry()
{
    // Calls still running in the API service (a reader's next-chapter check, a position
    // sent as a screen closed) keep it, and its client and store, until they end: the
    // registry only lets go of its own reference (see ApiService).
    // Downloads first: their runs hold HTTP clients and write into the folder.
    m_services.downloads.reset();
    m_services.progress.reset();
    // Notifying services, in the reverse of their registration order.
    m_services.version.reset();
    m_services.settings.reset();
    m_services.bookmarks.reset();
    if (m_services.connectivity)
        m_services.connectivity->dispose();
    m_services.connectivity.reset();
    m_services.auth.reset();
}

ServiceRegistry::Services::Services() = default;
ServiceRegistry::Services::Services(Services&&) noexcept = default;
ServiceRegistry::Services& ServiceRegistry::Services::operator=(Services&&) noexcept = default;
ServiceRegistry::Services::~Services()
{
    // Services that hold references to others go first.
    downloads.reset();
    progress.reset();
    auth.reset();
    version.reset();
    settings.reset();
    bookmarks.reset();
    connectivity.reset();
    api.reset();
    storage.reset();
}

QObject* ServiceRegistry::authObject() const { return m_services.auth.get(); }
QObject* ServiceRegistry::connectivity() const { return m_services.connectivity.get(); }
QObject* ServiceRegistry::bookmarks() const { return m_services.bookmarks.get(); }
QObject* ServiceRegistry::settings() const { return m_services.settings.get(); }
QObject* ServiceRegistry::version() const { return m_services.version.get(); }
QObject* ServiceRegistry::downloadsObject() const { return m_services.downloads.get(); }
QObject* ServiceRegistry::progressObject() const { return m_services.progress.get(); }

} // namespace kestrova
