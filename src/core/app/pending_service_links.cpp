// Weak placeholders so that targets link while the service implementations are being
// merged; the real definitions (services/auth_service.cpp) take precedence.
#include "services/auth_service.h"

namespace kestrova {
__attribute__((weak)) QVariantMap AuthService::userMap() const { return {}; }
} // namespace kestrova
