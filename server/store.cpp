/*
 * Keeps user accounts, login sessions, password-reset codes and reading progress in one SQLite
 * database behind a single connection. Each public Store method that queries the database takes
 * m_mutex first. The private findUser and checkCodeLocked expect the caller to already hold that
 * lock. The slow PBKDF2 derivation for a new password runs before the lock is taken. Passwords are
 * stored as self-describing PBKDF2 strings, while session tokens and reset codes are stored only
 * as SHA-256 hex digests, so the plain values exist only in what issueToken and createResetCode
 * return.
 */
#include "store.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <sqlite3.h>

#include <cstdio>
#include <stdexcept>

namespace kserver {
namespace {

// Written into every new hash string. verifyPassword reads the count back from the string, so
// changing this value leaves older hashes verifiable.
constexpr int kIterations = 120000;

// Two lowercase hex digits per byte, high nibble first; for example the byte 0xA7 becomes "a7".
std::string toHex(const unsigned char* data, std::size_t n)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (std::size_t i = 0; i < n; ++i) {
        out.push_back(digits[data[i] >> 4]);
        out.push_back(digits[data[i] & 15]);
    }
    return out;
}

// Accepts only lowercase digits, so anything toHex produces decodes, but "A7" is rejected. Odd
// length or any other character returns false, and out may then hold a partial result.
bool fromHex(const std::string& hex, std::string& out)
{
    if (hex.size() % 2)
        return false;
    out.clear();
    for (std::size_t i = 0; i < hex.size(); i += 2) {
        auto val = [](char c) -> int {
            if (c >= '0' && c <= '9') return c - '0';
            if (c >= 'a' && c <= 'f') return c - 'a' + 10;
            return -1;
        };
        const int hi = val(hex[i]), lo = val(hex[i + 1]);
        if (hi < 0 || lo < 0)
            return false;
        out.push_back(static_cast<char>(hi * 16 + lo));
    }
    return true;
}

// Produces 32 raw bytes, the SHA-256 digest size, and throws if OpenSSL reports failure.
std::string derive(const std::string& password, const std::string& salt, int iterations)
{
    unsigned char out[32];
    if (PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()),
                          reinterpret_cast<const unsigned char*>(salt.data()), static_cast<int>(salt.size()),
                          iterations, EVP_sha256(), sizeof out, out) != 1)
        throw std::runtime_error("PBKDF2 failed");
    return std::string(reinterpret_cast<char*>(out), sizeof out);
}

// A prepared statement that finalises itself.
class Stmt {
public:
    // A length of -1 makes SQLite read the SQL up to its terminating NUL. A failed prepare throws
    // with SQLite's message.
    Stmt(sqlite3* db, const char* sql)
    {
        if (sqlite3_prepare_v2(db, sql, -1, &m_stmt, nullptr) != SQLITE_OK)
            throw std::runtime_error(std::string("SQL prepare failed: ") + sqlite3_errmsg(db));
    }
    ~Stmt() { sqlite3_finalize(m_stmt); }
    Stmt& bind(int i, const std::string& v)
    {
        // SQLITE_TRANSIENT makes SQLite copy the text, so a temporary such as the result of
        // sha256Hex may be bound.
        sqlite3_bind_text(m_stmt, i, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
        return *this;
    }
    Stmt& bind(int i, long long v)
    {
        sqlite3_bind_int64(m_stmt, i, v);
        return *this;
    }
    // Returns true for each result row and false once the statement is done. Any other status,
    // such as a constraint violation, throws, so callers that ignore the result still see
    // failures.
    bool step()
    {
        const int rc = sqlite3_step(m_stmt);
        if (rc == SQLITE_ROW)
            return true;
        if (rc == SQLITE_DONE)
            return false;
        throw std::runtime_error(std::string("SQL step failed: ") + sqlite3_errmsg(sqlite3_db_handle(m_stmt)));
    }
    // Returns SQLite's raw status code without throwing.
    int stepStatus() { return sqlite3_step(m_stmt); }
    // A NULL column yields an empty string. The length comes from sqlite3_column_bytes, so
    // embedded NUL bytes are kept.
    std::string text(int col) const
    {
        const auto* p = sqlite3_column_text(m_stmt, col);
        return p ? std::string(reinterpret_cast<const char*>(p), sqlite3_column_bytes(m_stmt, col)) : std::string();
    }
    long long integer(int col) const { return sqlite3_column_int64(m_stmt, col); }

private:
    sqlite3_stmt* m_stmt = nullptr;
};

// Runs one or more semicolon-separated statements and frees SQLite's error text before throwing.
void exec(sqlite3* db, const char* sql)
{
    char* err = nullptr;
    if (sqlite3_exec(db, sql, nullptr, nullptr, &err) != SQLITE_OK) {
        std::string msg = err ? err : "unknown";
        sqlite3_free(err);
        throw std::runtime_error("SQL failed: " + msg);
    }
}

// The user id is mixed into the digest, so the same six digits issued to two accounts give
// different stored hashes.
std::string codeHash(const std::string& userId, const std::string& code)
{
    return sha256Hex("reset:" + userId + ":" + code);
}

// Result has the shape "KV-XXXX-XXXX-XXXX-XXXX", 19 characters. The "- 1" on sizeof keeps the
// terminating NUL out of the draw.
std::string newRecoveryId()
{
    // Four groups of four characters from an alphabet without look-alikes.
    static const char alphabet[] = "ABCDEFGHJKLMNPQRSTUVWXYZ23456789";
    std::string id = "KV";
    for (int g = 0; g < 4; ++g) {
        id.push_back('-');
        for (int i = 0; i < 4; ++i)
            id.push_back(alphabet[randomBelow(sizeof alphabet - 1)]);
    }
    return id;
}

} // namespace

// The salt is drawn as hex and decoded, so PBKDF2 gets raw bytes while the stored string keeps the
// hex form.
std::string hashPassword(const std::string& password)
{
    const std::string saltHex = randomHex(16);
    std::string salt;
    fromHex(saltHex, salt);
    const std::string hash = derive(password, salt, kIterations);
    return "pbkdf2-sha256$" + std::to_string(kIterations) + "$" + saltHex + "$"
        + toHex(reinterpret_cast<const unsigned char*>(hash.data()), hash.size());
}

bool verifyPassword(const std::string& password, const std::string& stored)
{
    // pbkdf2-sha256$<iterations>$<salt hex>$<hash hex>
    const auto p1 = stored.find('$');
    // If p1 is npos, p1 + 1 wraps to 0, so these searches stay harmless; the npos test below
    // rejects the string.
    const auto p2 = stored.find('$', p1 + 1);
    const auto p3 = stored.find('$', p2 + 1);
    if (p1 == std::string::npos || p2 == std::string::npos || p3 == std::string::npos)
        return false;
    if (stored.substr(0, p1) != "pbkdf2-sha256")
        return false;
    int iterations = 0;
    try {
        // A non-numeric count makes std::stoi throw, which is reported as a failed match.
        iterations = std::stoi(stored.substr(p1 + 1, p2 - p1 - 1));
    } catch (...) {
        return false;
    }
    std::string salt, expected;
    // The hash must decode to exactly the 32 bytes derive produces, and the iteration count must
    // be at least 1.
    if (iterations < 1 || !fromHex(stored.substr(p2 + 1, p3 - p2 - 1), salt)
        || !fromHex(stored.substr(p3 + 1), expected) || expected.size() != 32)
        return false;
    const std::string actual = derive(password, salt, iterations);
    // CRYPTO_memcmp takes the same time wherever the bytes differ.
    return CRYPTO_memcmp(actual.data(), expected.data(), expected.size()) == 0;
}

Store::Store(const std::string& path)
{
    // FULLMUTEX lets SQLite serialise use of the handle internally as well as under m_mutex.
    if (sqlite3_open_v2(path.c_str(), &m_db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX,
                        nullptr) != SQLITE_OK) {
        // sqlite3_open_v2 can hand back a handle even when it fails, so the handle is closed
        // before throwing.
        const std::string msg = m_db ? sqlite3_errmsg(m_db) : "out of memory";
        sqlite3_close(m_db);
        m_db = nullptr;
        throw std::runtime_error("cannot open database " + path + ": " + msg);
    }
    // Waits up to 5000 ms for locks held by other connections before a statement reports busy.
    sqlite3_busy_timeout(m_db, 5000);
    // foreign_keys is a per-connection setting and must be on for the ON DELETE CASCADE clauses to
    // act. NOCASE makes the uniqueness rules and "=" lookups on username and email
    // case-insensitive. IF NOT EXISTS keeps the data of an existing file.
    exec(m_db, "PRAGMA journal_mode=WAL;"
               "PRAGMA foreign_keys=ON;"
               "CREATE TABLE IF NOT EXISTS users ("
               " id TEXT PRIMARY KEY,"
               " username TEXT NOT NULL UNIQUE COLLATE NOCASE,"
               " email TEXT NOT NULL UNIQUE COLLATE NOCASE,"
               " password TEXT NOT NULL,"
               " unique_id TEXT NOT NULL,"
               " avatar_url TEXT NOT NULL DEFAULT '',"
               " created_at TEXT NOT NULL);"
               "CREATE TABLE IF NOT EXISTS sessions ("
               " token_hash TEXT PRIMARY KEY,"
               " user_id TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,"
               " expires_at INTEGER NOT NULL);"
               "CREATE TABLE IF NOT EXISTS reset_codes ("
               " user_id TEXT PRIMARY KEY REFERENCES users(id) ON DELETE CASCADE,"
               " code_hash TEXT NOT NULL,"
               " expires_at INTEGER NOT NULL,"
               " attempts INTEGER NOT NULL DEFAULT 0);"
               "CREATE TABLE IF NOT EXISTS progress ("
               " user_id TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,"
               " slug TEXT NOT NULL,"
               " chapter INTEGER NOT NULL,"
               " title TEXT NOT NULL DEFAULT '',"
               " cover_url TEXT NOT NULL DEFAULT '',"
               " current_page INTEGER NOT NULL,"
               " total_pages INTEGER NOT NULL,"
               " progress INTEGER NOT NULL,"
               " total_chapters INTEGER NOT NULL DEFAULT 0,"
               " chapter_progress INTEGER NOT NULL DEFAULT 0,"
               " updated_at TEXT NOT NULL,"
               " seq INTEGER NOT NULL DEFAULT 0,"
               " PRIMARY KEY (user_id, slug, chapter));");
}

Store::~Store() { sqlite3_close(m_db); }

// The lock is held across both checks and the insert, so two registrations through this Store
// cannot both pass the checks. Email is checked first, so when both values are taken the result is
// EmailTaken.
RegisterOutcome Store::registerUser(const std::string& username, const std::string& email,
                                    const std::string& password, UserRecord& created)
{
    const std::string hashed = hashPassword(password); // slow: outside the lock
    std::lock_guard lock(m_mutex);
    {
        Stmt s(m_db, "SELECT 1 FROM users WHERE email = ?1");
        s.bind(1, email);
        if (s.step())
            return RegisterOutcome::EmailTaken;
    }
    {
        Stmt s(m_db, "SELECT 1 FROM users WHERE username = ?1");
        s.bind(1, username);
        if (s.step())
            return RegisterOutcome::UsernameTaken;
    }
    created.id = randomHex(12);
    created.username = username;
    created.email = email;
    created.uniqueId = newRecoveryId();
    created.avatarUrl = "";
    created.createdAt = isoUtcNow();
    Stmt s(m_db, "INSERT INTO users (id, username, email, password, unique_id, avatar_url, created_at)"
                 " VALUES (?1, ?2, ?3, ?4, ?5, '', ?6)");
    s.bind(1, created.id).bind(2, username).bind(3, email).bind(4, hashed).bind(5, created.uniqueId)
        .bind(6, created.createdAt);
    // Throws if the insert still breaks a UNIQUE constraint.
    s.step();
    return RegisterOutcome::Created;
}

// whereClause is pasted into the SQL and must use ?1, which is bound to value; every caller passes
// a fixed literal. The caller must hold m_mutex, and only the first matching row is returned.
std::optional<UserRecord> Store::findUser(const char* whereClause, const std::string& value)
{
    const std::string sql = std::string("SELECT id, username, email, unique_id, avatar_url, created_at FROM users WHERE ")
        + whereClause;
    Stmt s(m_db, sql.c_str());
    s.bind(1, value);
    if (!s.step())
        return std::nullopt;
    return UserRecord{s.text(0), s.text(1), s.text(2), s.text(3), s.text(4), s.text(5)};
}

std::optional<UserRecord> Store::checkLogin(const std::string& identifier, const std::string& password)
{
    std::string stored;
    std::optional<UserRecord> user;
    {
        std::lock_guard lock(m_mutex);
        // The identifier can match one account's email and another account's username; the ORDER
        // BY prefers the email match. For example, if A has email "x@y" and B has username "x@y",
        // A is returned.
        Stmt s(m_db, "SELECT id, password FROM users WHERE email = ?1 OR username = ?1"
                     " ORDER BY (email = ?1) DESC LIMIT 1");
        s.bind(1, identifier);
        if (s.step()) {
            stored = s.text(1);
            user = findUser("id = ?1", s.text(0));
        }
    }
    // Derive even for unknown accounts so timing does not tell them apart.
    const bool ok = verifyPassword(password, stored.empty() ? hashPassword("") : stored);
    // Both outcomes are decided only after the derivation has run.
    if (!user || !ok)
        return std::nullopt;
    return user;
}

// Expired sessions are purged on each issue. Only the token's SHA-256 hex is stored, so the raw
// token returned here cannot be recovered from the database.
std::string Store::issueToken(const std::string& userId)
{
    const std::string token = randomHex(32);
    std::lock_guard lock(m_mutex);
    {
        Stmt purge(m_db, "DELETE FROM sessions WHERE expires_at < ?1");
        purge.bind(1, static_cast<long long>(unixSeconds()));
        purge.step();
    }
    Stmt s(m_db, "INSERT INTO sessions (token_hash, user_id, expires_at) VALUES (?1, ?2, ?3)");
    s.bind(1, sha256Hex(token)).bind(2, userId).bind(3, static_cast<long long>(unixSeconds() + kTokenSeconds));
    s.step();
    return token;
}

// An empty token returns nothing without a query. A token is accepted through its expiry second,
// because the comparison is >=.
std::optional<UserRecord> Store::userForToken(const std::string& token)
{
    if (token.empty())
        return std::nullopt;
    std::lock_guard lock(m_mutex);
    Stmt s(m_db, "SELECT user_id FROM sessions WHERE token_hash = ?1 AND expires_at >= ?2");
    s.bind(1, sha256Hex(token)).bind(2, static_cast<long long>(unixSeconds()));
    if (!s.step())
        return std::nullopt;
    return findUser("id = ?1", s.text(0));
}

std::optional<UserRecord> Store::userByEmail(const std::string& email)
{
    std::lock_guard lock(m_mutex);
    return findUser("email = ?1", email);
}

// "%06u" zero-pads the value, so 42 gives "000042"; the 8-byte buffer holds six digits plus the
// terminator.
std::string Store::createResetCode(const std::string& userId)
{
    char buf[8];
    std::snprintf(buf, sizeof buf, "%06u", randomBelow(1000000));
    const std::string code = buf;
    std::lock_guard lock(m_mutex);
    // user_id is the primary key, so the upsert leaves one pending code per account. It replaces
    // any older code and resets attempts to 0.
    Stmt s(m_db, "INSERT INTO reset_codes (user_id, code_hash, expires_at, attempts) VALUES (?1, ?2, ?3, 0)"
                 " ON CONFLICT(user_id) DO UPDATE SET code_hash = excluded.code_hash,"
                 " expires_at = excluded.expires_at, attempts = 0");
    s.bind(1, userId).bind(2, codeHash(userId, code)).bind(3, static_cast<long long>(unixSeconds() + kResetCodeSeconds));
    s.step();
    return code;
}

// Requires m_mutex to be held. An unknown email and an account without a code both give Invalid.
// Attempts are checked before expiry, so a code that has run out reports Exhausted even after it
// expires.
CodeCheck Store::checkCodeLocked(const std::string& email, const std::string& code, std::string* userIdOut)
{
    auto user = findUser("email = ?1", email);
    if (!user)
        return CodeCheck::Invalid;
    Stmt s(m_db, "SELECT code_hash, expires_at, attempts FROM reset_codes WHERE user_id = ?1");
    s.bind(1, user->id);
    if (!s.step())
        return CodeCheck::Invalid;
    const std::string hash = s.text(0);
    const long long expires = s.integer(1);
    const long long attempts = s.integer(2);
    if (attempts >= kResetCodeAttempts)
        return CodeCheck::Exhausted;
    if (expires < unixSeconds())
        return CodeCheck::Expired;
    const std::string candidate = codeHash(user->id, code);
    // Sizes are compared first so CRYPTO_memcmp never reads past the shorter digest.
    if (candidate.size() != hash.size() || CRYPTO_memcmp(candidate.data(), hash.data(), hash.size()) != 0) {
        Stmt u(m_db, "UPDATE reset_codes SET attempts = attempts + 1 WHERE user_id = ?1");
        u.bind(1, user->id);
        u.step();
        // For example, with attempts at 4 a wrong guess stores 5 and returns Exhausted, and every
        // later call stops at the attempts check. A correct guess leaves the code and its count
        // untouched.
        return attempts + 1 >= kResetCodeAttempts ? CodeCheck::Exhausted : CodeCheck::Invalid;
    }
    if (userIdOut)
        *userIdOut = user->id;
    return CodeCheck::Valid;
}

// Does not consume the code, so it remains usable by resetPassword.
CodeCheck Store::checkResetCode(const std::string& email, const std::string& code)
{
    std::lock_guard lock(m_mutex);
    return checkCodeLocked(email, code, nullptr);
}

CodeCheck Store::resetPassword(const std::string& email, const std::string& code, const std::string& newPassword)
{
    // Hashed before the lock so the PBKDF2 work does not block other callers.
    const std::string hashed = hashPassword(newPassword);
    std::lock_guard lock(m_mutex);
    std::string userId;
    const CodeCheck check = checkCodeLocked(email, code, &userId);
    if (check != CodeCheck::Valid)
        return check;
    // BEGIN IMMEDIATE takes the write lock up front. The password change, the code removal and the
    // session removal then commit together, or are rolled back before the error is rethrown.
    // Removing the sessions invalidates every token of the account.
    exec(m_db, "BEGIN IMMEDIATE");
    try {
        Stmt a(m_db, "UPDATE users SET password = ?1 WHERE id = ?2");
        a.bind(1, hashed).bind(2, userId);
        a.step();
        Stmt b(m_db, "DELETE FROM reset_codes WHERE user_id = ?1");
        b.bind(1, userId);
        b.step();
        Stmt c(m_db, "DELETE FROM sessions WHERE user_id = ?1");
        c.bind(1, userId);
        c.step();
        exec(m_db, "COMMIT");
    } catch (...) {
        sqlite3_exec(m_db, "ROLLBACK", nullptr, nullptr, nullptr);
        throw;
    }
    return CodeCheck::Valid;
}

// seq is computed inside the insert as the user's highest seq plus one, and the conflict branch
// copies it too. Re-saving a chapter therefore moves it to the front of listProgress; for example,
// with seqs 1 to 3 present, the next save gets 4.
void Store::saveProgress(const std::string& userId, const ProgressRecord& r)
{
    std::lock_guard lock(m_mutex);
    Stmt s(m_db,
           "INSERT INTO progress (user_id, slug, chapter, title, cover_url, current_page, total_pages, progress,"
           " total_chapters, chapter_progress, updated_at, seq)"
           " VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11,"
           "  (SELECT COALESCE(MAX(seq), 0) + 1 FROM progress WHERE user_id = ?1))"
           " ON CONFLICT(user_id, slug, chapter) DO UPDATE SET title = excluded.title,"
           " cover_url = excluded.cover_url, current_page = excluded.current_page,"
           " total_pages = excluded.total_pages, progress = excluded.progress,"
           " total_chapters = excluded.total_chapters, chapter_progress = excluded.chapter_progress,"
           " updated_at = excluded.updated_at, seq = excluded.seq");
    s.bind(1, userId).bind(2, r.slug).bind(3, r.chapter).bind(4, r.title).bind(5, r.coverUrl)
        .bind(6, r.currentPage).bind(7, r.totalPages).bind(8, r.progress).bind(9, r.totalChapters)
        .bind(10, r.chapterProgress).bind(11, r.updatedAt);
    s.step();
}

// Rows come back most recently saved first; the result is empty when the user has none.
std::vector<ProgressRecord> Store::listProgress(const std::string& userId)
{
    std::lock_guard lock(m_mutex);
    Stmt s(m_db, "SELECT slug, title, cover_url, chapter, current_page, total_pages, progress, total_chapters,"
                 " chapter_progress, updated_at FROM progress WHERE user_id = ?1 ORDER BY seq DESC");
    s.bind(1, userId);
    std::vector<ProgressRecord> out;
    while (s.step()) {
        ProgressRecord r;
        r.slug = s.text(0);
        r.title = s.text(1);
        r.coverUrl = s.text(2);
        r.chapter = s.integer(3);
        r.currentPage = s.integer(4);
        r.totalPages = s.integer(5);
        r.progress = s.integer(6);
        r.totalChapters = s.integer(7);
        r.chapterProgress = s.integer(8);
        r.updatedAt = s.text(9);
        out.push_back(std::move(r));
    }
    return out;
}

// Removes every chapter stored for the slug and returns the number of rows deleted, 0 when nothing
// matched. The count is read while the lock is still held, so no other statement on this
// connection runs in between.
int Store::deleteProgress(const std::string& userId, const std::string& slug)
{
    std::lock_guard lock(m_mutex);
    Stmt s(m_db, "DELETE FROM progress WHERE user_id = ?1 AND slug = ?2");
    s.bind(1, userId).bind(2, slug);
    s.step();
    return sqlite3_changes(m_db);
}

} // namespace kserver
