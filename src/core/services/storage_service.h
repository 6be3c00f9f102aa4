#pragma once
// Values kept on the device between runs: the token and recovery identifier and the
// saved password (protected credential store), the auto-login flag and saved
// identifier (preference store), and the cached catalogue list.
#include "models/manga.h"
#include "platform/preferences.h"
#include "platform/secrets.h"

#include <QCoroTask>
#include <QList>
#include <QString>
#include <memory>
#include <optional>

namespace kestrova {

struct SavedCredentials {
    QString email;
    QString password;
};

class StorageService {
public:
    StorageService(std::shared_ptr<PreferenceStore> preferences, std::shared_ptr<SecretStore> secrets);

    PreferenceStore& preferences() const { return *m_preferences; }

    // Token and recovery identifier: failures reach the caller.
    QCoro::Task<std::optional<QString>> getAuthToken();
    QCoro::Task<void> setAuthToken(QString token);
    QCoro::Task<void> removeAuthToken();
    QCoro::Task<void> setUniqueId(QString uniqueId);
    QCoro::Task<void> removeUniqueId();

    bool getAutoLogin() const; // false when missing
    QCoro::Task<void> setAutoLogin(bool value);

    QCoro::Task<void> saveCredentials(QString email, QString password);
    QCoro::Task<std::optional<SavedCredentials>> getSavedCredentials();
    QCoro::Task<void> clearSavedCredentials();

    // The catalogue list, whole or nothing.
    QCoro::Task<bool> saveMangaList(QList<Manga> mangas);
    QCoro::Task<bool> cacheMangaList(QList<Manga> mangas) { return saveMangaList(std::move(mangas)); }
    QCoro::Task<QList<Manga>> getMangaList();
    QCoro::Task<QList<Manga>> getCachedMangaList() { return getMangaList(); }

private:
    std::shared_ptr<PreferenceStore> m_preferences;
    std::shared_ptr<SecretStore> m_secrets;
};

} // namespace kestrova
