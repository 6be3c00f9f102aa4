/*
 * Keeps account and session values across runs in two stores: the token, recovery identifier and
 * saved password go to the secret store, while the auto-login flag, saved email and encoded
 * catalogue list go to the preference store. Secret-store calls are awaited and their failures
 * reach the caller. Preference reads are synchronous. The list is encoded and decoded through the
 * codec's worker helpers, and a shared counter lets overlapping saves skip every write but the one
 * started last.
 */
#include "storage_service.h"

#include "catalogue/list_codec.h"
#include "platform/log.h"

namespace kestrova {
namespace {
const QString kAuthToken = QStringLiteral("auth_token");
const QString kUniqueId = QStringLiteral("unique_id");
const QString kAutoLogin = QStringLiteral("auto_login");
const QString kSavedEmail = QStringLiteral("saved_email");
const QString kSavedPassword = QStringLiteral("saved_password");
const QString kMangaList = QStringLiteral("manga_list");

QString boolText(bool b) { return b ? QStringLiteral("true") : QStringLiteral("false"); }
} // namespace

StorageService::StorageService(std::shared_ptr<PreferenceStore> preferences, std::shared_ptr<SecretStore> secrets)
    : m_preferences(std::move(preferences)), m_secrets(std::move(secrets))
{
}

QCoro::Task<std::optional<QString>> StorageService::getAuthToken()
{
    // A missing token gives nullopt. Store failures propagate.
    co_return co_await m_secrets->read(kAuthToken);
}

QCoro::Task<void> StorageService::setAuthToken(QString token)
{
    co_await m_secrets->write(kAuthToken, token);
}

QCoro::Task<void> StorageService::removeAuthToken()
{
    co_await m_secrets->remove(kAuthToken);
}

QCoro::Task<void> StorageService::setUniqueId(QString uniqueId)
{
    co_await m_secrets->write(kUniqueId, uniqueId);
}

QCoro::Task<void> StorageService::removeUniqueId()
{
    co_await m_secrets->remove(kUniqueId);
}

bool StorageService::getAutoLogin() const
{
    return m_preferences->getBool(kAutoLogin).value_or(false);
}

QCoro::Task<void> StorageService::setAutoLogin(bool value)
{
    co_await m_preferences->setBool(kAutoLogin, value);
}

QCoro::Task<void> StorageService::saveCredentials(QString email, QString password)
{
    // The email is written first. If the password write then throws, the email stays saved alone,
    // and getSavedCredentials returns nullopt.
    co_await m_preferences->setString(kSavedEmail, email);
    co_await m_secrets->write(kSavedPassword, password);
}

QCoro::Task<std::optional<SavedCredentials>> StorageService::getSavedCredentials()
{
    logLine(QStringLiteral("Récupération des identifiants sauvegardés..."));
    const std::optional<QString> email = m_preferences->getString(kSavedEmail);
    const std::optional<QString> password = co_await m_secrets->read(kSavedPassword);
    logLine(QStringLiteral("Email trouvé: ") + boolText(email.has_value()));
    logLine(QStringLiteral("Mot de passe trouvé: ") + boolText(password.has_value()));
    // Both parts are required; if either is missing, there are no credentials.
    if (!email || !password)
        co_return std::nullopt;
    co_return SavedCredentials{*email, *password};
}

QCoro::Task<void> StorageService::clearSavedCredentials()
{
    co_await m_preferences->remove(kSavedEmail);
    co_await m_secrets->remove(kSavedPassword);
    // Auto-login is cleared last, so a failed removal above leaves it as it was.
    co_await setAutoLogin(false);
}

QCoro::Task<bool> StorageService::saveMangaList(QList<Manga> mangas)
{
    // Everything the coroutine needs after its wait is held here, not through `this`.
    const std::shared_ptr<PreferenceStore> preferences = m_preferences;
    // The coroutine holds its own reference, so the counter outlives this service.
    const std::shared_ptr<quint64> saves = m_listSaves;
    // Each save takes a ticket. For example, saves A and B start: A gets 1 and B gets 2. When A's
    // encoding ends, the counter reads 2, so A returns true without writing, and only B writes.
    const quint64 mine = ++*saves;
    const EncodedList encoded = co_await encodeMangaListOnWorker(std::move(mangas));
    // An encoding failure is logged and returns false, with nothing written.
    if (!encoded.error.isEmpty()) {
        logLine(QStringLiteral("Erreur lors de la sauvegarde de la liste des mangas: ") + encoded.error);
        co_return false;
    }
    if (*saves != mine)
        co_return true; // a later list is on its way and is written instead
    try {
        // A failed write is logged and returns false.
        co_await preferences->setString(kMangaList, encoded.text);
        co_return true;
    } catch (const std::exception& e) {
        logLine(QStringLiteral("Erreur lors de la sauvegarde de la liste des mangas: ") + errorText(e));
        co_return false;
    }
}

namespace {
QCoro::Task<QList<Manga>> decodeWhole(std::optional<QString> text)
{
    // A missing key gives an empty list without going through the worker. A decode error is logged
    // and also gives an empty list.
    if (!text)
        co_return QList<Manga>();
    DecodedList decoded = co_await decodeMangaListOnWorker(std::move(*text));
    if (!decoded.error.isEmpty()) {
        logLine(QStringLiteral("Erreur lors de la récupération de la liste des mangas: ") + decoded.error);
        co_return QList<Manga>();
    }
    co_return std::move(decoded.mangas);
}

// Gives a failed synchronous read the same task shape as a normal read, logging the error and
// yielding an empty list.
QCoro::Task<QList<Manga>> failedRead(QString error)
{
    logLine(QStringLiteral("Erreur lors de la récupération de la liste des mangas: ") + error);
    co_return QList<Manga>();
}
} // namespace

StorageService::MangaListRead StorageService::readMangaList(int headCount)
{
    std::optional<QString> text;
    try {
        text = m_preferences->getString(kMangaList);
    } catch (const std::exception& e) {
        // When the read throws, the head is empty and the task yields an empty list.
        return {{}, failedRead(errorText(e))};
    }
    // The head is decoded on the calling thread from the same text that the whole task decodes, so
    // both come from one read.
    QList<Manga> head = text ? decodeMangaListHead(*text, headCount) : QList<Manga>();
    return {std::move(head), decodeWhole(std::move(text))};
}

QCoro::Task<QList<Manga>> StorageService::getMangaList()
{
    // A head count of 0 decodes nothing at once and leaves all decoding to the worker.
    co_return co_await readMangaList(0).whole;
}

} // namespace kestrova
