/*
 * Loads and edits the history page's state. _loadHistory checks for a session, fetches the whole
 * catalogue to map slugs to works, then fetches reading progress with the token. When the service
 * returns an empty list, the locally kept reading history is added, and the items become lines.
 * Each change to _history goes through updateCards, so the card model stays in step before
 * changed() reaches the bindings. Deletion takes two steps: _showDeleteConfirmation keeps a copy
 * of the chosen line in m_pendingDelete, and confirmDelete consumes it. The coroutines that await
 * hold a QPointer to this object and stop touching members once it is gone.
 */
#include "history_screen_state.h"

#include "library/grid_layout.h"
#include "library/history_entries.h"
#include "library/history_manga_card.h"
#include "library/manga_variant.h"
#include "platform/errors.h"
#include "platform/log.h"
#include "services/api_service.h"
#include "services/auth_service.h"
#include "services/reading_history.h"

namespace kestrova {

namespace {
// The error shown when there is no auth service or api, or the session is neither authenticated
// nor offline; setting it sends view() to "error".
const QString kNotSignedIn = QStringLiteral("Utilisateur non connecté");
} // namespace

// The card model and the download marks are children of this object, so they are deleted with it;
// the marks feed the card model's downloaded roles.
HistoryScreenState::HistoryScreenState(QObject* parent)
    : QObject(parent), m_cards(new library::CardListModel("card", this)), m_marks(new DownloadMarks(this))
{
    m_cards->setDownloadMarks(m_marks);
}

HistoryScreenState::~HistoryScreenState() = default;

// If QML already set the registry, the first load starts now; otherwise it waits for setRegistry,
// which checks m_startWhenRegistered.
void HistoryScreenState::componentComplete()
{
    if (m_registry)
        _loadHistory();
    else
        m_startWhenRegistered = true;
}

void HistoryScreenState::setRegistry(ServiceRegistry* registry)
{
    if (m_registry == registry)
        return;
    m_registry = registry;
    // The marks follow the new registry's download queue, and a null registry detaches them.
    m_marks->setQueue(registry ? registry->downloads() : nullptr);
    emit changed();
    // Only a registry that arrives after componentComplete starts the deferred first load. The
    // flag is cleared first, so a later registry change does not load again from here.
    if (registry && m_startWhenRegistered) {
        m_startWhenRegistered = false;
        // Once the other properties set along with the registry have their values too.
        QMetaObject::invokeMethod(this, [this] { _loadHistory(); }, Qt::QueuedConnection);
    }
}

// Loading wins over error, and error over list. For example, a reload after a failure shows
// "loading", because _loadHistory clears _error and sets _isLoading before its first await. Before
// any load, _isLoading starts true.
QString HistoryScreenState::view() const
{
    if (_isLoading)
        return QStringLiteral("loading");
    if (!_error.isEmpty())
        return QStringLiteral("error");
    if (!_history.isEmpty())
        return QStringLiteral("list");
    return QStringLiteral("empty");
}

QVariantList HistoryScreenState::cards() const { return m_cards->values(); }

// Reduces each line to its progress and keeps the order of _history.
QList<ReadingProgress> HistoryScreenState::history() const
{
    QList<ReadingProgress> out;
    out.reserve(_history.size());
    for (const history::HistoryLine& line : _history)
        out.append(line.progress);
    return out;
}

// Builds one row per line, keyed by history::lineKey. The row gets the catalogue record when the
// slug is in _mangaMap and std::nullopt otherwise; setRows then replaces the model's rows.
void HistoryScreenState::updateCards()
{
    QList<library::CardRow> rows;
    rows.reserve(_history.size());
    for (const history::HistoryLine& line : std::as_const(_history)) {
        const ReadingProgress& p = line.progress;
        const auto record = _mangaMap.constFind(p.mangaSlug);
        rows.append({history::lineKey(line),
                     HistoryMangaCard::describe(
                         p, record != _mangaMap.constEnd() ? std::optional<Manga>(*record) : std::nullopt),
                     p.mangaSlug});
    }
    m_cards->setRows(std::move(rows));
}

QString HistoryScreenState::countLine() const { return history::countLine(_history.size()); }

int HistoryScreenState::gridColumns(double windowWidth) const { return library::gridColumns(windowWidth); }

// Warns about the offline session first, then starts a load whose task is not awaited.
void HistoryScreenState::reload()
{
    sayIfOffline();
    _loadHistory();
}

// Same as reload, but through pullLoad, so refreshing stays true until that load ends.
void HistoryScreenState::refreshByPull()
{
    sayIfOffline();
    pullLoad();
}

void HistoryScreenState::sayIfOffline()
{
    const AuthService* auth = m_registry ? m_registry->auth() : nullptr;
    if (auth && auth->isOffline())
        emit messageRequested(QStringLiteral("Hors ligne"), QStringLiteral("error"), 3000);
}

// Uses a counter, not a flag: two overlapping pulls give 2, and refreshing stays true until both
// finish.
QCoro::Task<void> HistoryScreenState::pullLoad()
{
    QPointer<HistoryScreenState> self(this);
    ++m_pullLoads;
    emit changed();
    co_await _loadHistory();
    // The object may have been destroyed during the await; in that case none of its members may be
    // touched.
    if (!self)
        co_return;
    --m_pullLoads;
    emit changed();
}

void HistoryScreenState::discover() { emit navigationRequested(QStringLiteral("/home"), false); }

// After each co_await, the services are read again through the QPointer registry, because the
// registry may have gone away while waiting.
QCoro::Task<void> HistoryScreenState::_loadHistory()
{
    QPointer<HistoryScreenState> self(this);
    QPointer<ServiceRegistry> registry = m_registry;
    // Clearing the error and setting loading before any await makes view() turn to "loading" at
    // once.
    _isLoading = true;
    _error.clear();
    emit changed();
    try {
        AuthService* auth = registry ? registry->auth() : nullptr;
        // The offline session shows the history kept on the device (the service's
        // request fails without a token and the kept list stands in for it).
        if (!auth || !(auth->isAuthenticated() || auth->isOffline()) || !registry->api()) {
            // Without a usable session the page shows the not-signed-in error, and historyLoaded
            // is still emitted, so anything waiting on the load is released.
            _error = kNotSignedIn;
            _isLoading = false;
            emit changed();
            emit historyLoaded();
            co_return;
        }
        ApiService* api = registry->api();
        logLine(QStringLiteral("📚 Chargement de l'historique depuis: ") + api->baseUrl());
        logLine(QStringLiteral("🔐 Utilisateur authentifié: true"));
        if (const std::optional<User>& user = auth->user())
            logLine(QStringLiteral("👤 Utilisateur: ") + user->username + QStringLiteral(" (") + user->email
                    + QStringLiteral(")"));
        else
            logLine(QStringLiteral("👤 Utilisateur: aucun"));

        // The full catalogue is fetched first, so each progress item can be matched by slug to its
        // work.
        const QList<Manga> all = co_await api->getAllManga();
        // After the await, the registry or its services may be gone. Throwing routes that case
        // into the error view through the catch below.
        if (!registry || !registry->auth() || !registry->api())
            throw Error(QStringLiteral("Services indisponibles"));
        QHash<QString, Manga> map = history::mangaMapOf(all);
        logLine(QStringLiteral("📚 Mangas du catalogue: ") + QString::number(map.size()));

        // A missing token becomes an empty string. The diagnostic lines are only logged.
        QString token = registry->auth()->token().value_or(QString());
        for (const QString& line : history::tokenDiagnostics(token))
            logLine(line);
        // When withoutBearerPrefix returns a value, that stripped form replaces the token before
        // it is sent.
        if (const std::optional<QString> clean = history::withoutBearerPrefix(token)) {
            token = *clean;
            logLine(QStringLiteral("🔑 Token nettoyé pour enlever \"Bearer\" en préfixe"));
        }

        QList<Json> list = co_await registry->api()->getReadingProgress(token);
        if (!registry)
            throw Error(QStringLiteral("Services indisponibles"));
        logLine(QStringLiteral("📚 Éléments d'historique reçus: ") + QString::number(list.size()));
        // Only an empty answer pulls in the locally kept reading history; a non-empty answer is
        // used as it is.
        if (list.isEmpty()) {
            if (std::shared_ptr<PreferenceStore> store = registry->preferences())
                history::appendLocalCache(list, *store);
        }
        // The lines are built before the self check, but state is replaced only if the object
        // still exists.
        QList<history::HistoryLine> result = history::linesFrom(list, map);
        if (!self)
            co_return;
        // _history and _mangaMap are replaced together before updateCards, which reads both.
        _history = std::move(result);
        _mangaMap = std::move(map);
        _isLoading = false;
        updateCards();
        emit changed();
        logLine(QStringLiteral("✅ Historique chargé: ") + QString::number(_history.size()) + QStringLiteral(" éléments"));
    } catch (const std::exception& e) {
        logLine(QStringLiteral("❌ Erreur lors du chargement de l'historique: ") + kestrova::errorText(e));
        if (!self)
            co_return;
        _error = kestrova::errorText(e);
        _isLoading = false;
        emit changed();
    }
    // Emitted after success and after failure alike. The early not-signed-in return has already
    // emitted it.
    if (self)
        emit historyLoaded();
}

// An out-of-range index is ignored. The line is copied, so a reload before confirmation does not
// change which line gets deleted. A second request replaces the pending one.
void HistoryScreenState::_showDeleteConfirmation(int index)
{
    if (index < 0 || index >= _history.size())
        return;
    m_pendingDelete = _history.at(index);
    emit deleteConfirmationRequested(history::deleteConfirmationText(m_pendingDelete->progress, _mangaMap));
}

// The pending line is cleared before the deletion starts, so a second press does nothing. The
// returned task is not awaited.
void HistoryScreenState::confirmDelete()
{
    if (!m_pendingDelete)
        return;
    history::HistoryLine line = *m_pendingDelete;
    m_pendingDelete.reset();
    _deleteFromHistory(std::move(line));
}

QCoro::Task<void> HistoryScreenState::_deleteFromHistory(history::HistoryLine line)
{
    // A line without a slug cannot be named to the service, so it goes to removeLocally.
    if (line.progress.mangaSlug.isEmpty()) {
        co_await removeLocally(std::move(line));
        co_return;
    }
    const ReadingProgress& progress = line.progress;
    QPointer<HistoryScreenState> self(this);
    QPointer<ServiceRegistry> registry = m_registry;
    AuthService* auth = registry ? registry->auth() : nullptr;
    // Deleting on the service needs an authenticated session. An offline session alone is refused
    // here with an info message.
    if (!auth || !auth->isAuthenticated()) {
        emit messageRequested(QStringLiteral("Vous devez être connecté pour effectuer cette action"),
                              QStringLiteral("info"), 0);
        co_return;
    }
    try {
        if (!registry->api())
            throw Error(QStringLiteral("Services indisponibles"));
        const bool ok = co_await registry->api()->deleteReadingProgress(auth->token().value_or(QString()),
                                                                        progress.mangaSlug, progress.chapter);
        if (!self)
            co_return;
        // On success, every line of the work is dropped from _history, not only the chosen
        // chapter; _mangaMap is left as it is.
        if (ok) {
            // The service and the local cache no longer hold any chapter of the work.
            history::removeWork(_history, progress.mangaSlug);
            updateCards();
            emit changed();
            emit messageRequested(QStringLiteral("Manga supprimé de l'historique"), QStringLiteral("info"), 0);
        } else {
            emit messageRequested(QStringLiteral("Erreur lors de la suppression"), QStringLiteral("error"), 0);
        }
    } catch (const std::exception& e) {
        logLine(QStringLiteral("❌ Erreur lors de la suppression de l'historique: ") + kestrova::errorText(e));
        if (self)
            emit messageRequested(QStringLiteral("Erreur: ") + kestrova::errorText(e), QStringLiteral("error"), 0);
    }
}

// Edits the cache through ReadingHistory::update, with a callback that removes the entry matching
// the line's source; WhenAbsent::Skip is the policy passed for an absent list. Without a
// preference store, only the on-screen line is removed.
QCoro::Task<void> HistoryScreenState::removeLocally(history::HistoryLine line)
{
    QPointer<HistoryScreenState> self(this);
    std::shared_ptr<PreferenceStore> store = m_registry ? m_registry->preferences() : nullptr;
    try {
        if (store) {
            // The source is copied into the coroutine frame, so the lambda's reference stays valid
            // across the await.
            const Json source = line.source;
            co_await ReadingHistory::update(
                *store, [&source](Json& list) { return history::removeCacheEntry(list, source); },
                ReadingHistory::WhenAbsent::Skip);
        }
        if (!self)
            co_return;
        // The screen line is found by its source rather than by an index, since _history may have
        // changed during the await.
        history::removeUnnamedLine(_history, line.source);
        updateCards();
        emit changed();
        emit messageRequested(QStringLiteral("Manga supprimé de l'historique"), QStringLiteral("info"), 0);
    } catch (const std::exception& e) {
        logLine(QStringLiteral("❌ Erreur lors de la suppression de l'historique: ") + kestrova::errorText(e));
        if (self)
            emit messageRequested(QStringLiteral("Erreur: ") + kestrova::errorText(e), QStringLiteral("error"), 0);
    }
}

// Indices outside _history are ignored.
void HistoryScreenState::openDetails(int index)
{
    if (index < 0 || index >= _history.size())
        return;
    // A line without a slug names no work: there is nothing to open.
    if (_history.at(index).progress.mangaSlug.isEmpty())
        return;
    openDetailsTask(_history.at(index).progress);
}

// A work already in the catalogue map opens without a request. Otherwise its details are fetched
// by slug, and a failure becomes an error message.
QCoro::Task<void> HistoryScreenState::openDetailsTask(ReadingProgress progress)
{
    const auto record = _mangaMap.constFind(progress.mangaSlug);
    if (record != _mangaMap.constEnd()) {
        emit detailsRequested(library::mangaVariant(*record));
        co_return;
    }
    QPointer<HistoryScreenState> self(this);
    QPointer<ServiceRegistry> registry = m_registry;
    try {
        if (!registry || !registry->api())
            throw Error(QStringLiteral("Services indisponibles"));
        const Manga m = co_await registry->api()->getMangaDetails(progress.mangaSlug);
        if (self)
            emit detailsRequested(library::mangaVariant(m));
    } catch (const std::exception& e) {
        if (self)
            emit messageRequested(QStringLiteral("Impossible de charger les détails du manga: ") + kestrova::errorText(e),
                                  QStringLiteral("error"), 0);
    }
}

} // namespace kestrova
