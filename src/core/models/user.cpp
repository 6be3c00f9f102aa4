/*
 * Serialises the signed-in account to JSON and hashes it over the same five fields its equality
 * compares.
 */
#include "user.h"

#include <QHash>

namespace kestrova {

Json User::toJson() const
{
    Json j = Json::object();
    j["id"] = ss(id);
    j["username"] = ss(username);
    j["email"] = ss(email);
    j["avatarUrl"] = ss(avatarUrl);
    j["uniqueId"] = uniqueId ? Json(ss(*uniqueId)) : Json(nullptr);
    return j;
}

size_t qHash(const User& u, size_t seed)
{
    // Hashing the presence flag separately keeps an absent uniqueId apart from an empty one.
    return qHashMulti(seed, QLatin1String("User"), u.id, u.username, u.email, u.avatarUrl,
                      u.uniqueId.has_value(), u.uniqueId.value_or(QString()));
}

} // namespace kestrova
