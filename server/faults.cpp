/*
 * Turns JSON rule objects into FaultRule values and rejects bad input with a French message in
 * error. Accepted rules are kept in a mutex-guarded list, where add() numbers them. take() is
 * called with a request's site, method and path and returns a copy of the newest matching rule,
 * counts the use, and drops the rule once its quota is spent.
 */
#include "faults.h"

#include <algorithm>
#include <cctype>
#include <type_traits>

#include <openssl/evp.h>

namespace kserver {
namespace {

// The input length must be a multiple of four. EVP_DecodeBlock counts the zero bytes produced by
// "=" padding in its result, so those bytes are trimmed: "QQ==" decodes to 3 bytes and is cut to
// 1.
bool decodeBase64(const std::string& in, std::string& out)
{
    if (in.size() % 4 != 0)
        return false;
    out.assign(in.size() / 4 * 3, '\0');
    const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                  reinterpret_cast<const unsigned char*>(in.data()), static_cast<int>(in.size()));
    if (n < 0)
        return false;
    std::size_t padding = 0;
    if (!in.empty() && in.back() == '=')
        padding = in.size() >= 2 && in[in.size() - 2] == '=' ? 2 : 1;
    out.resize(static_cast<std::size_t>(n) - padding);
    return true;
}

} // namespace

std::optional<FaultRule> FaultRules::parse(const Json& j, std::string& error)
{
    if (!j.is_object()) {
        error = "La règle doit être un objet JSON";
        return std::nullopt;
    }
    FaultRule r;
    // An absent or null key leaves the field at its existing value; any other non-string is an
    // error.
    auto text = [&](const char* key, std::string& out) {
        if (!j.contains(key) || j[key].is_null())
            return true;
        if (!j[key].is_string()) {
            error = std::string("\"") + key + "\" doit être un texte";
            return false;
        }
        out = j[key].get<std::string>();
        return true;
    };
    // An optional integer field within [lo, hi], stored in an int or a long long.
    auto integer = [&](const char* key, auto& out, long long lo, long long hi) {
        if (!j.contains(key) || j[key].is_null())
            return true;
        if (!j[key].is_number_integer() || j[key].get<long long>() < lo || j[key].get<long long>() > hi) {
            error = std::string("\"") + key + "\" doit être un entier entre " + std::to_string(lo) + " et "
                + std::to_string(hi);
            return false;
        }
        // Casts to the target's own type, int or long long, after the range check.
        out = static_cast<std::remove_reference_t<decltype(out)>>(j[key].get<long long>());
        return true;
    };
    // Fields are checked in this order and the first failure stops parsing, so error names only
    // that field.
    if (!text("method", r.method) || !text("path", r.path) || !text("site", r.site)
        || !text("contentType", r.contentType) || !integer("status", r.status, 0, 599)
        || !integer("delayMs", r.delayMs, 0, 120000) || !integer("times", r.times, 0, 1000000))
        return std::nullopt;
    if (j.contains("body") && !j["body"].is_null())
        r.body = j["body"].is_string() ? j["body"].get<std::string>() : dumpJson(j["body"]);
    if (j.contains("bodyBase64") && !j["bodyBase64"].is_null()) {
        // Bodies that are not UTF-8 text (a JSON string cannot carry them).
        const Json& v = j["bodyBase64"];
        std::string decoded;
        if (!v.is_string() || !decodeBase64(v.get<std::string>(), decoded)) {
            error = "\"bodyBase64\" doit être du base64";
            return std::nullopt;
        }
        r.body = std::move(decoded);
    }
    if (j.contains("dropConnection") && !j["dropConnection"].is_null()) {
        if (!j["dropConnection"].is_boolean()) {
            error = "\"dropConnection\" doit être un booléen";
            return std::nullopt;
        }
        r.dropConnection = j["dropConnection"].get<bool>();
    }
    if (j.contains("headers") && !j["headers"].is_null()) {
        if (!j["headers"].is_object()) {
            error = "\"headers\" doit être un objet";
            return std::nullopt;
        }
        for (const auto& [name, value] : j["headers"].items()) {
            // Names must be non-empty and use only letters, digits, '-' and '_'. Values must be
            // text without CR or LF.
            const bool nameOk = !name.empty() && std::all_of(name.begin(), name.end(), [](unsigned char c) {
                return std::isalnum(c) || c == '-' || c == '_';
            });
            if (!nameOk || !value.is_string()
                || value.get<std::string>().find_first_of("\r\n") != std::string::npos) {
                error = "\"headers\" doit associer des noms d'en-tête à des textes d'une ligne";
                return std::nullopt;
            }
            r.headers.emplace_back(name, value.get<std::string>());
        }
    }
    // Only "resetAfterBytes" accepts -1 as its lower bound.
    if (!integer("dripMs", r.dripMs, 0, 60000) || !integer("streamBytes", r.streamBytes, 0, 1LL << 30)
        || !integer("resetAfterBytes", r.resetAfterBytes, -1, 1LL << 30))
        return std::nullopt;
    if (r.path.empty() || r.path[0] != '/') {
        error = "\"path\" doit commencer par /";
        return std::nullopt;
    }
    // Together with the 0 to 599 range above, this leaves 0 or 100 to 599.
    if (r.status != 0 && r.status < 100) {
        error = "\"status\" doit être 0 ou un code HTTP";
        return std::nullopt;
    }
    if (!r.site.empty() && r.site != "api" && r.site != "preload" && r.site != "readerarea" && r.site != "primary"
        && r.site != "otherhost") {
        error = "\"site\" inconnu";
        return std::nullopt;
    }
    // Methods are compared in upper case. "*" becomes empty, which take() treats as any method,
    // just as an empty site matches any site.
    std::transform(r.method.begin(), r.method.end(), r.method.begin(), [](unsigned char c) { return std::toupper(c); });
    if (r.method == "*")
        r.method.clear();
    return r;
}

int FaultRules::add(FaultRule rule)
{
    std::lock_guard lock(m_mutex);
    // Ids grow from m_nextId under the lock and are not reused after clear(). used restarts at
    // zero whatever the caller passed.
    rule.id = m_nextId++;
    rule.used = 0;
    m_rules.push_back(std::move(rule));
    return m_rules.back().id;
}

void FaultRules::clear()
{
    std::lock_guard lock(m_mutex);
    m_rules.clear();
}

Json FaultRules::list() const
{
    std::lock_guard lock(m_mutex);
    Json out = Json::array();
    // The listing leaves out body and headers.
    for (const auto& r : m_rules)
        out.push_back({{"id", r.id}, {"method", r.method}, {"path", r.path}, {"site", r.site}, {"status", r.status},
                       {"contentType", r.contentType}, {"delayMs", r.delayMs}, {"dropConnection", r.dropConnection},
                       {"times", r.times}, {"used", r.used}, {"dripMs", r.dripMs},
                       {"streamBytes", r.streamBytes}, {"resetAfterBytes", r.resetAfterBytes}});
    return out;
}

std::optional<FaultRule> FaultRules::take(const std::string& site, const std::string& method, const std::string& path)
{
    std::lock_guard lock(m_mutex);
    // Searching from the back makes the most recently added matching rule win.
    for (auto it = m_rules.rbegin(); it != m_rules.rend(); ++it) {
        FaultRule& r = *it;
        if (!r.site.empty() && r.site != site)
            continue;
        if (!r.method.empty() && r.method != method)
            continue;
        const bool prefix = r.path.size() > 1 && r.path.back() == '*';
        const bool match = prefix ? path.compare(0, r.path.size() - 1, r.path, 0, r.path.size() - 1) == 0
                                  : path == r.path;
        if (!match)
            continue;
        // The copy is taken before counting, so the caller sees used as it was before this
        // request.
        FaultRule copy = r;
        ++r.used;
        // times 0 means no limit; with times 2 the rule is removed on its second match.
        // std::next(it).base() is the forward iterator to this element.
        if (r.times > 0 && r.used >= r.times)
            m_rules.erase(std::next(it).base());
        return copy;
    }
    return std::nullopt;
}

} // namespace kserver
