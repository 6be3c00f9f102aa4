#include "service_registry.h"

#include "services/api_service.h"
#include "services/auth_service.h"
#include "services/bookmarks_service.h"
#include "services/connectivity_service.h"
#include "services/settings_service.h"
#include "services/storage_service.h"
#include "services/version_service.h"

namespace kestrova {

ServiceRegistry::ServiceRegistry(Services services, QObject* parent)
    : QObject(parent), m_services(std::move(services))
{
}

ServiceRegistry::~ServiceRegistry()
{
    // Notifying services first, in the reverse of their registration order.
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

} // namespace kestrova
