#pragma once
// Small helpers shared by the reference service: JSON alias, time stamps,
// randomness and the one-line request log.
#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <string>

namespace kserver {

using Json = nlohmann::ordered_json;

// Serialises without ever throwing on invalid UTF-8 (bad bytes are replaced).
std::string dumpJson(const Json& value);

// "2026-12-15T04:03:11.000Z" (UTC, millisecond precision).
std::string isoUtc(std::chrono::system_clock::time_point when);
inline std::string isoUtcNow() { return isoUtc(std::chrono::system_clock::now()); }
std::int64_t unixSeconds();

// Cryptographically random bytes as lower-case hex (2 characters per byte).
std::string randomHex(std::size_t bytes);
// A uniformly random integer in [0, bound).
std::uint32_t randomBelow(std::uint32_t bound);
// SHA-256 of the text, lower-case hex.
std::string sha256Hex(const std::string& text);
// Stable 32-bit hash (FNV-1a) for deterministic demo content.
std::uint32_t stableHash(const std::string& text);

// Thread-safe single-line log on stderr. Control characters are replaced.
void logLine(const std::string& line);
// Replaces control characters and truncates, for echoing outside input in the log.
std::string printable(const std::string& text, std::size_t max = 200);

} // namespace kserver
