#pragma once
// The one client of the Kestrova service: catalogue, accounts and reading progress,
// with the manga cache and the reading-history cache behind them. The operations live in
// api_catalogue.cpp, api_accounts.cpp and api_progress.cpp; construction and the health
// check in api_service.cpp.
#include "models/manga.h"
#include "platform/build_config.h"
#include "platform/http.h"
#include "platform/json.h"
#include "platform/preferences.h"

#include <QCoroTask>
#include <QList>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

namespace kestrova {

// A catalogue answer, telling the service's own list from the sample catalogue given in
// its place when the service failed or answered in no accepted shape.
struct MangaListAnswer {
    QList<Manga> mangas;
    bool isFallback = false;
};

// Owned by a std::shared_ptr (the service registry's), the service stays alive until
// every call into it has ended: a call's coroutine may resume after its owner let go (the
// registry is torn down while a request runs; the client then fails the request and the
// call goes on with its fallbacks), and it must not resume into a destroyed service.
struct MangaCacheLane;

class ApiService : public std::enable_shared_from_this<ApiService> {
public:
    // Starts the first server check (not awaited) and logs its outcome.
    ApiService(std::shared_ptr<HttpClient> client, std::shared_ptr<PreferenceStore> preferences,
               const BuildConfig& config = BuildConfig::instance());
    ~ApiService();

    // `service` for callers that keep it across their own waits: its owner's reference
    // when a std::shared_ptr owns it, else a pointer that does not own it (null stays null).
    static std::shared_ptr<ApiService> shared(ApiService* service)
    {
        if (!service)
            return {};
        if (std::shared_ptr<ApiService> owned = service->weak_from_this().lock())
            return owned;
        return std::shared_ptr<ApiService>(std::shared_ptr<void>(), service);
    }

    QString baseUrl() const { return _baseUrl; }
    HttpClient& client() const { return *_client; }
    PreferenceStore& preferences() const { return *_preferences; }

    // Catalogue (never throw).
    QCoro::Task<bool> checkServerConnection();
    QCoro::Task<void> _simulateNetworkDelay();
    // For tests that make many calls: the length of that wait (500 ms otherwise).
    void setNetworkDelay(std::chrono::milliseconds delay) { m_networkDelay = delay; }
    QCoro::Task<QList<Manga>> getAllManga();
    // getAllManga, saying whether the list is the sample catalogue (callers that keep a
    // list of their own must not replace it by the samples).
    QCoro::Task<MangaListAnswer> getAllMangaAnswer();
    QCoro::Task<Manga> getMangaDetails(QString slug);
    QCoro::Task<QList<Manga>> getRecentUpdates();
    QCoro::Task<QList<Manga>> _getFallbackRecentUpdates();
    QCoro::Task<bool> checkChapterExists(QString slug, qint64 chapter);
    QCoro::Task<std::optional<QString>> getLatestClientVersion();

    // Sample catalogue helpers and the manga cache ("mangaCache").
    static const QString kMangaCacheKey;
    static Manga generatedManga(const QString& slug); // the record generated from a slug
    static qint64 generatedChapterCount(const QString& slug);
    QCoro::Task<void> _updateMangaCache(QList<Manga> mangas);

    // Accounts. login, registerUser, resetPassword and verifyResetCode throw MessageError
    // (text form "Exception: " + message), HttpError (network, time-out...) or FormatError
    // (an answer that is not JSON); getUserProfileDetails and resetPasswordWithCode never throw.
    QCoro::Task<Json> login(QString identifier, QString password);
    QCoro::Task<Json> registerUser(QString username, QString email, QString password); // "register"
    QCoro::Task<std::optional<Json>> getUserProfileDetails(QString token);
    QCoro::Task<bool> resetPassword(QString email);
    QCoro::Task<Json> verifyResetCode(QString email, QString code);
    QCoro::Task<bool> resetPasswordWithCode(QString email, QString code, QString newPassword);

    // Why the last getUserProfileDetails gave nothing (for AuthService's
    // keep-the-token-on-outage rule); set by every call. Refused: the service answered
    // 401 or 403. Unreachable: no answer (any HttpError: connection, time-out, TLS,
    // protocol), or any status other than 200, 401 and 403 (the service cannot serve the
    // profile right now). Unusable: 200 with an unusable profile. None: success.
    enum class ProfileFailure { None, Refused, Unreachable, Unusable };
    ProfileFailure lastProfileFailure() const { return m_lastProfileFailure; }

    // Reading progress (never throw).
    QCoro::Task<QList<Json>> getReadingProgress(QString token);
    QCoro::Task<bool> saveReadingProgress(QString token, QString slug, qint64 chapter, qint64 currentPage,
                                          qint64 totalPages, qint64 progress, qint64 totalChapters = 0,
                                          qint64 chapterProgress = 0);
    // What became of a position sent to the service. Refused: the service answered and
    // will not take it as it is (a 4xx other than 408 and 429). Unreachable: no answer,
    // a time-out, or an answer that says the service cannot take it now (5xx, 408, 429,
    // anything else but 200/201): the position may be sent again later.
    enum class SaveOutcome { Accepted, Refused, Unreachable };
    // saveReadingProgress, telling a refusal from an outage.
    QCoro::Task<SaveOutcome> saveReadingProgressOutcome(QString token, QString slug, qint64 chapter,
                                                        qint64 currentPage, qint64 totalPages, qint64 progress,
                                                        qint64 totalChapters = 0, qint64 chapterProgress = 0);
    // The same, with the status the service answered (0: no answer) and, when it took the
    // position, the update time it gave it (its own clock; none when its answer has none).
    struct SaveReply {
        SaveOutcome outcome = SaveOutcome::Unreachable;
        int status = 0;
        std::optional<QString> serviceTime;
    };
    QCoro::Task<SaveReply> saveReadingProgressReply(QString token, QString slug, qint64 chapter, qint64 currentPage,
                                                    qint64 totalPages, qint64 progress, qint64 totalChapters = 0,
                                                    qint64 chapterProgress = 0);
    // Told of every position item the service itself gave (a reading of its positions, the
    // position it returned for an accepted save), with the token it was asked with; never
    // of the local history standing in for it. One observer; an empty function removes it.
    using PositionsObserver = std::function<void(const QString& token, const QList<Json>& items)>;
    void setPositionsObserver(PositionsObserver observer) { m_positionsObserver = std::move(observer); }
    void notePositions(const QString& token, const QList<Json>& items) const
    {
        if (m_positionsObserver)
            m_positionsObserver(token, items);
    }
    QCoro::Task<bool> deleteReadingProgress(QString token, QString slug, qint64 chapter);

private:
    // Taken first by every operation that uses the service after a wait: the owner's
    // reference for the length of the call (none when the service is not owned by a
    // std::shared_ptr; its owner then keeps it alive as long as its calls run).
    std::shared_ptr<const ApiService> keepAlive() const { return weak_from_this().lock(); }

    std::chrono::milliseconds m_networkDelay{500};
    // The health check itself, on copies of what it needs, so that the first check
    // started by the constructor never touches this object.
    static QCoro::Task<bool> healthCheck(std::shared_ptr<HttpClient> client, QString baseUrl);
    static QCoro::Task<void> firstServerCheck(std::shared_ptr<HttpClient> client, QString baseUrl);
    // Starts _updateMangaCache without waiting for it.
    void startMangaCacheUpdate(const QList<Manga>& mangas);
    // Merges `mangas` into the manga cache on the list worker and stores the result (only
    // when a cache is kept, with `onlyIfKept`; otherwise an unreadable cache is started
    // afresh and the result is logged); true when something was stored. Throws what the
    // merge or the store threw.
    QCoro::Task<bool> mergeIntoMangaCache(QList<Manga> mangas, bool onlyIfKept);
    // _baseUrl + path (path already encoded).
    QUrl endpoint(const QString& path) const;
    // A slug or e-mail percent-encoded as one path segment; throws HttpError (malformed)
    // for "", "." and "..", which would name another endpoint.
    static QString pathSegment(const QString& value);

    QString _baseUrl;
    std::shared_ptr<HttpClient> _client;
    std::shared_ptr<PreferenceStore> _preferences;
    // Merges into the manga cache run one after another on the list worker; while one is
    // under way, the next starts from its result instead of the stored text.
    std::shared_ptr<MangaCacheLane> m_cacheLane;
    BuildConfig m_config;
    ProfileFailure m_lastProfileFailure = ProfileFailure::None;
    PositionsObserver m_positionsObserver;
};

} // namespace kestrova
