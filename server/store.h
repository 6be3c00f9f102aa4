#pragma once
// Accounts, sessions, reset codes and reading progress in one SQLite file.
// Every statement is parameterised; one connection guarded by a mutex.
#include "common.h"

#include <mutex>
#include <optional>
#include <string>
#include <vector>

struct sqlite3;

namespace kserver {

struct UserRecord {
    std::string id;
    std::string username;
    std::string email;
    std::string uniqueId; // recovery identifier shown once after registration
    std::string avatarUrl;
    std::string createdAt;
};

struct ProgressRecord {
    std::string slug;
    std::string title;    // "" when unknown
    std::string coverUrl; // "" when unknown
    long long chapter = 0;
    long long currentPage = 0;
    long long totalPages = 0;
    long long progress = 0;
    long long totalChapters = 0;
    long long chapterProgress = 0;
    std::string updatedAt;
};

enum class RegisterOutcome { Created, EmailTaken, UsernameTaken };
enum class CodeCheck { Valid, Invalid, Expired, Exhausted };

class Store {
public:
    explicit Store(const std::string& path); // throws std::runtime_error
    ~Store();
    Store(const Store&) = delete;
    Store& operator=(const Store&) = delete;

    RegisterOutcome registerUser(const std::string& username, const std::string& email,
                                 const std::string& password, UserRecord& created);
    // Identifier: e-mail or user name (case-insensitive). Nothing when unknown or wrong password.
    std::optional<UserRecord> checkLogin(const std::string& identifier, const std::string& password);
    // Issues a new bearer token (only its hash is stored).
    std::string issueToken(const std::string& userId);
    std::optional<UserRecord> userForToken(const std::string& token);
    std::optional<UserRecord> userByEmail(const std::string& email);

    // Replaces any earlier code of the account; returns the six-digit code.
    std::string createResetCode(const std::string& userId);
    // Checks a code; a wrong guess counts against the code (5 allowed).
    CodeCheck checkResetCode(const std::string& email, const std::string& code);
    // Checks and consumes the code, sets the new password and ends every session.
    CodeCheck resetPassword(const std::string& email, const std::string& code, const std::string& newPassword);

    void saveProgress(const std::string& userId, const ProgressRecord& record);
    std::vector<ProgressRecord> listProgress(const std::string& userId);
    int deleteProgress(const std::string& userId, const std::string& slug);

    static constexpr int kResetCodeSeconds = 15 * 60;
    static constexpr int kResetCodeAttempts = 5;
    static constexpr int kTokenSeconds = 30 * 24 * 3600;

private:
    std::optional<UserRecord> findUser(const char* whereClause, const std::string& value);
    CodeCheck checkCodeLocked(const std::string& email, const std::string& code, std::string* userId);

    sqlite3* m_db = nullptr;
    std::mutex m_mutex;
};

// PBKDF2-HMAC-SHA256, exposed for tests of the format: "pbkdf2-sha256$iter$salthex$hashhex".
std::string hashPassword(const std::string& password);
bool verifyPassword(const std::string& password, const std::string& stored);

} // namespace kserver
