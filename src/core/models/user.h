#pragma once
// The signed-in account.
#include "platform/json.h"

#include <QString>
#include <optional>

namespace kestrova {

class User {
public:
    QString id;
    QString username;
    QString email;
    QString avatarUrl;
    std::optional<QString> uniqueId;

    // "id", "username", "email", "avatarUrl", "uniqueId" (null when absent), in this order.
    Json toJson() const;

    bool operator==(const User& o) const
    {
        return id == o.id && username == o.username && email == o.email && avatarUrl == o.avatarUrl
               && uniqueId == o.uniqueId;
    }
    bool operator!=(const User& o) const { return !(*this == o); }
};

size_t qHash(const User& u, size_t seed = 0);

} // namespace kestrova
