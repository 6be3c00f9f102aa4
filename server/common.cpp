/*
 * Thin wrappers over nlohmann JSON, the C time functions and OpenSSL's random and digest calls.
 * The random and digest helpers throw std::runtime_error when OpenSSL reports failure, and logLine
 * serialises concurrent writers with one function-local mutex.
 */
#include "common.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <cstdio>
#include <ctime>
#include <mutex>
#include <stdexcept>

namespace kserver {

std::string dumpJson(const Json& value)
{
    // Compact output (indent -1); the replace handler substitutes invalid UTF-8 instead of
    // throwing.
    return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::string isoUtc(std::chrono::system_clock::time_point when)
{
    using namespace std::chrono;
    const auto ms = duration_cast<milliseconds>(when.time_since_epoch()).count();
    std::time_t secs = static_cast<std::time_t>(ms / 1000);
    long millis = static_cast<long>(ms % 1000);
    // Before the epoch the remainder is negative: -1500 ms gives secs -1 and millis -500, which
    // this step turns into secs -2 and millis 500.
    if (millis < 0) {
        millis += 1000;
        secs -= 1;
    }
    std::tm tm{};
    gmtime_r(&secs, &tm);
    char buf[64];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%03ldZ", tm.tm_year + 1900,
                  tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, millis);
    return buf;
}

std::int64_t unixSeconds()
{
    using namespace std::chrono;
    return duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
}

std::string randomHex(std::size_t bytes)
{
    std::string raw(bytes, '\0');
    if (RAND_bytes(reinterpret_cast<unsigned char*>(raw.data()), static_cast<int>(bytes)) != 1)
        throw std::runtime_error("RAND_bytes failed");
    static const char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes * 2);
    for (unsigned char c : raw) {
        out.push_back(digits[c >> 4]);
        out.push_back(digits[c & 15]);
    }
    return out;
}

std::uint32_t randomBelow(std::uint32_t bound)
{
    if (bound == 0)
        return 0;
    // Rejection sampling: limit is the largest multiple of bound that does not exceed UINT32_MAX,
    // so v % bound is uniform. For bound 10, values from 4294967290 up are drawn again.
    const std::uint32_t limit = UINT32_MAX - (UINT32_MAX % bound);
    for (;;) {
        std::uint32_t v = 0;
        if (RAND_bytes(reinterpret_cast<unsigned char*>(&v), sizeof v) != 1)
            throw std::runtime_error("RAND_bytes failed");
        if (v < limit)
            return v % bound;
    }
}

std::string sha256Hex(const std::string& text)
{
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    if (EVP_Digest(text.data(), text.size(), md, &len, EVP_sha256(), nullptr) != 1)
        throw std::runtime_error("SHA-256 failed");
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned int i = 0; i < len; ++i) {
        out.push_back(digits[md[i] >> 4]);
        out.push_back(digits[md[i] & 15]);
    }
    return out;
}

std::uint32_t stableHash(const std::string& text)
{
    std::uint32_t h = 2166136261u;
    for (unsigned char c : text) {
        h ^= c;
        h *= 16777619u;
    }
    return h;
}

std::string printable(const std::string& text, std::size_t max)
{
    std::string out;
    out.reserve(std::min(text.size(), max));
    for (unsigned char c : text) {
        // The check runs before each push, so at most max characters are kept and "..." is added
        // only if input remains. With max 3, "abcd" becomes "abc..." while "abc" is left as is.
        if (out.size() >= max) {
            out += "...";
            break;
        }
        out.push_back(c < 0x20 || c == 0x7f ? '?' : static_cast<char>(c));
    }
    return out;
}

void logLine(const std::string& line)
{
    static std::mutex mutex;
    std::lock_guard lock(mutex);
    // Each line is a timestamp, a space and the message cut to 2000 characters; the flush writes
    // the line out at once.
    std::fprintf(stderr, "%s %s\n", isoUtcNow().c_str(), printable(line, 2000).c_str());
    std::fflush(stderr);
}

} // namespace kserver
