// libFuzzer target: the signed-in account (User) read from an arbitrary profile answer,
// field by field as the sign-in reads it ("user" object; texts or absent).
// Property: the account encodes to JSON that reads back as the same account.
#include "models/user.h"
#include "platform/build_config.h"
#include "record_fuzz.h"

using namespace kestrova;

namespace {

User readUser(const Json& profile)
{
    const Json u = profile.is_object() ? profile.value("user", Json::object()) : Json::object();
    User user;
    user.id = optString(u, "id").value_or(QStringLiteral("id-utilisateur"));
    user.username = optString(u, "username").value_or(QStringLiteral("Utilisateur"));
    user.email = optString(u, "email").value_or(BuildConfig::instance().placeholderEmail);
    user.avatarUrl = optString(u, "avatarUrl").value_or(QString());
    user.uniqueId = optString(u, "uniqueId");
    return user;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz::expectOnlyDataErrors([&] {
        const User user = readUser(parseJson(fuzz::inputText(data, size)));
        Json wrapped = Json::object();
        wrapped["user"] = user.toJson();
        const User again = readUser(parseJson(dumpJson(wrapped)));
        if (again != user)
            fuzz::fail("User does not survive encode and decode", dumpJson(wrapped));
        if (qHash(again) != qHash(user))
            fuzz::fail("equal users hash differently");
    });
    return 0;
}
