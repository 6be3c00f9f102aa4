/*
 * Turns any exception into the text logs and screens show, preferring an Error's toString() over
 * what().
 */
#include "errors.h"

namespace kestrova {

QString errorText(const std::exception& e)
{
    if (auto* own = dynamic_cast<const Error*>(&e))
        return own->toString();
    return QString::fromUtf8(e.what());
}

QString errorText(std::exception_ptr e)
{
    // A null pointer gives an empty string.
    if (!e)
        return QString();
    try {
        std::rethrow_exception(e);
    } catch (const std::exception& ex) {
        return errorText(ex);
    } catch (...) {
        return QStringLiteral("Unknown error");
    }
}

} // namespace kestrova
