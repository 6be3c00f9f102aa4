#pragma once
// Scripted failures for client tests: a rule makes matching requests answer a
// chosen status/body/content type, wait first, or have their connection cut.
#include "common.h"

#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace kserver {

struct FaultRule {
    int id = 0;
    std::string method;  // "" = any method
    std::string path;    // exact request path, or a prefix when it ends with '*'
    std::string site;    // "" = any server; else "api", "preload", "readerarea", "primary"
    int status = 0;      // 0 = answer normally (after the delay)
    std::string body;
    std::string contentType = "application/json";
    int delayMs = 0;
    bool dropConnection = false;
    int times = 0;       // 0 = until cleared; else the number of requests it applies to
    // Extra answer headers (Retry-After, Location...), in order.
    std::vector<std::pair<std::string, std::string>> headers;
    int dripMs = 0;                 // > 0: the body goes out one byte at a time, this long apart
    long long streamBytes = 0;      // > 0: a body of this size (`body` repeated), streamed
    long long resetAfterBytes = -1; // >= 0: the connection is cut after this many body bytes
    int used = 0;
};

class FaultRules {
public:
    // Parses and validates a rule; on error returns nothing and sets `error`.
    static std::optional<FaultRule> parse(const Json& json, std::string& error);

    int add(FaultRule rule);
    void clear();
    Json list() const;
    // The most recently added rule matching the request, counted as used once.
    std::optional<FaultRule> take(const std::string& site, const std::string& method, const std::string& path);

private:
    mutable std::mutex m_mutex;
    std::vector<FaultRule> m_rules;
    int m_nextId = 1;
};

} // namespace kserver
