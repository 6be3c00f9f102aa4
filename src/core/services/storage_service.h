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

    // The catalogue list, whole or nothing. It is encoded and decoded on the list worker
    // (thousands of works would hold the interface thread for a quarter of a second); of
    // saves that overlap, only the latest one started is written.
    QCoro::Task<bool> saveMangaList(QList<Manga> mangas);
    QCoro::Task<bool> cacheMangaList(QList<Manga> mangas) { return saveMangaList(std::move(mangas)); }
    QCoro::Task<QList<Manga>> getMangaList();
    QCoro::Task<QList<Manga>> getCachedMangaList() { return getMangaList(); }

    // One read of the list for a quick first screen: its first `headCount` works decoded at
    // once (none when the list is missing or does not start as a list of records), and the
    // whole list, decoded on the list worker, as the task.
    struct MangaListRead {
        QList<Manga> head;
        QCoro::Task<QList<Manga>> whole;
    };
    MangaListRead readMangaList(int headCount);

private:
    std::shared_ptr<PreferenceStore> m_preferences;
    std::shared_ptr<SecretStore> m_secrets;
    // Counts the list saves started, so that an older one finishing late writes nothing.
    std::shared_ptr<quint64> m_listSaves = std::make_shared<quint64>(0);
};

} // namespace kestrova
