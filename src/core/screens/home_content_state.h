#pragma once
// The catalogue page at "/home" (`HomeContent`): the grid of works, loaded cache-first,
// narrowed by a search text, the recent-updates filter and the downloaded filter, covered by a notice while the
// service cannot be reached, paused while the reader is open; the random pick and the
// update check. The state keeps the page's fields and operations; loading, filtering,
// the random pick and the update check live in their own units (catalogue/).
#include "navigation/routes.h"
#include "catalogue/catalogue_filter.h"
#include "catalogue/catalogue_loader.h"
#include "catalogue/download_marks.h"
#include "catalogue/manga_list_model.h"
#include "services/service_registry.h"

#include <QObject>
#include <QPointer>
#include <QQmlParserStatus>
#include <QRandomGenerator>
#include <QSet>
#include <QTimer>
#include <memory>

namespace kestrova {

class ApiService;
class HomeScreenState;

class HomeContentState : public QObject, public QQmlParserStatus, private CatalogueLoadTarget {
    Q_OBJECT
    Q_MOC_INCLUDE("screens/home_screen_state.h")
    Q_INTERFACES(QQmlParserStatus)
    Q_PROPERTY(kestrova::ServiceRegistry* registry READ registry WRITE setRegistry NOTIFY registryChanged)
    Q_PROPERTY(kestrova::AppRouter* router READ router WRITE setRouter NOTIFY registryChanged)
    Q_PROPERTY(kestrova::HomeScreenState* shell READ shell WRITE setShell NOTIFY registryChanged)
    Q_PROPERTY(qreal windowWidth READ windowWidth WRITE setWindowWidth NOTIFY layoutChanged)
    Q_PROPERTY(bool isNarrow READ isNarrow NOTIFY layoutChanged)
    Q_PROPERTY(int columns READ columns NOTIFY layoutChanged)
    // The width the grid has (the page's), and each card's size and cell (card plus spacing).
    Q_PROPERTY(qreal gridWidth READ gridWidth WRITE setGridWidth NOTIFY layoutChanged)
    Q_PROPERTY(qreal cardWidth READ cardWidth NOTIFY layoutChanged)
    Q_PROPERTY(qreal cardHeight READ cardHeight NOTIFY layoutChanged)
    Q_PROPERTY(qreal cellWidth READ cellWidth NOTIFY layoutChanged)
    Q_PROPERTY(qreal cellHeight READ cellHeight NOTIFY layoutChanged)
    Q_PROPERTY(bool isLoading READ isLoading NOTIFY changed)
    Q_PROPERTY(bool isPaused READ isPaused NOTIFY changed)
    Q_PROPERTY(bool showRecentUpdatesOnly READ showRecentUpdatesOnly NOTIFY changed)
    // "Téléchargés": only the works with at least one downloaded chapter.
    Q_PROPERTY(bool showDownloadedOnly READ showDownloadedOnly NOTIFY changed)
    Q_PROPERTY(QString searchQuery READ searchQuery NOTIFY changed)
    Q_PROPERTY(QString heading READ heading NOTIFY changed)
    Q_PROPERTY(QString filterToggleText READ filterToggleText NOTIFY changed)
    Q_PROPERTY(bool showNoResults READ showNoResults NOTIFY changed)
    Q_PROPERTY(QString noResultsText READ noResultsText NOTIFY changed)
    Q_PROPERTY(bool showNotice READ showNotice NOTIFY connectivityChanged)
    Q_PROPERTY(bool noticeOffline READ noticeOffline NOTIFY connectivityChanged)
    Q_PROPERTY(QString noticeTitle READ noticeTitle NOTIFY connectivityChanged)
    // The notice as a slim bar above the kept catalogue (true), or in place of the page
    // when nothing is kept on the device (false); meaningful while showNotice.
    Q_PROPERTY(bool noticeSlim READ noticeSlim NOTIFY connectivityChanged)
    Q_PROPERTY(kestrova::MangaListModel* grid READ grid CONSTANT)
    Q_PROPERTY(QString currentVersion READ currentVersion NOTIFY changed)
    Q_PROPERTY(QString latestVersion READ latestVersion NOTIFY changed)

public:
    static constexpr int kStartDelayMs = 150;
    static constexpr int kResumeDelayMs = 300;
    static constexpr int kSearchDelayMs = 300;

    explicit HomeContentState(QObject* parent = nullptr);
    ~HomeContentState() override;

    ServiceRegistry* registry() const { return m_registry; }
    void setRegistry(ServiceRegistry* registry);
    AppRouter* router() const { return m_router; }
    // The route-change observer is the router's (the shared one when no router is set).
    void setRouter(AppRouter* router);
    HomeScreenState* shell() const;
    void setShell(HomeScreenState* shell);
    // For tests: the observer to register with, instead of the router's.
    void setRouteObserver(RouteChangeObserver* observer) { m_observerOverride = observer; }
    // For tests: where loads take the works from (the registry's services otherwise).
    void setCatalogueSource(std::shared_ptr<CatalogueSource> source) { m_source = std::move(source); }
    // For tests: a seeded random source.
    void setRandomSeed(quint32 seed) { _random.seed(seed); }

    qreal windowWidth() const { return m_windowWidth; }
    void setWindowWidth(qreal width);
    bool isNarrow() const;
    int columns() const;
    qreal gridWidth() const { return m_gridWidth; }
    void setGridWidth(qreal width);
    qreal cardWidth() const;
    qreal cardHeight() const;
    qreal cellWidth() const;
    qreal cellHeight() const;

    // Fields.
    bool isLoading() const override { return _isLoading; }
    bool isPaused() const override { return _isPaused; }
    const QList<Manga>& allMangas() const { return m_all->mangas; }
    const QList<Manga>& recentMangas() const { return m_recent->mangas; }
    QString searchQuery() const { return _searchQuery; }
    bool showRecentUpdatesOnly() const { return _showRecentUpdatesOnly; }
    const QSet<QString>& recentMangaIds() const { return _recentMangaIds; }
    bool showDownloadedOnly() const { return m_showDownloadedOnly; }
    // The downloaded counts the grid and the filter read (they follow the registry's queue).
    DownloadMarks* downloadMarks() const { return m_marks; }
    bool isMounted() const override { return m_mounted; }
    bool isSearchPending() const { return m_searchDebounce.isActive(); }

    // What the page shows.
    QString heading() const;
    QString filterToggleText() const;
    bool showNoResults() const { return !_isLoading && m_grid->count() == 0; }
    QString noResultsText() const;
    bool showNotice() const;
    bool noticeOffline() const;
    QString noticeTitle() const;
    bool noticeSlim() const;
    // The texts an action that needs the service shows in the offline session.
    static QString offlineText() { return QStringLiteral("Hors ligne"); }
    MangaListModel* grid() const { return m_grid; }
    QString currentVersion() const;
    QString latestVersion() const;

    // Operations.
    QCoro::Task<void> _loadMangaData();
    void _handleReaderModeChange(bool inReader);
    Q_INVOKABLE void setRecentUpdatesFilter(bool value);
    // The narrow window's own toggle (the page's flag only).
    Q_INVOKABLE void toggleRecentUpdatesFilter();
    // The "Téléchargés" toggle.
    Q_INVOKABLE void setDownloadedFilter(bool value);
    Q_INVOKABLE void toggleDownloadedFilter() { setDownloadedFilter(!m_showDownloadedOnly); }
    Q_INVOKABLE void showRandomManga();
    Q_INVOKABLE void _performSearch(const QString& query);
    QList<Manga> _filterMangas(const QList<Manga>& list) const;
    Q_INVOKABLE bool isRecentlyUpdated(const QString& id) const;
    QCoro::Task<void> _checkForUpdatesAndNotify();
    Q_INVOKABLE void _openDownloadPage();
    // "Réessayer" on the connectivity notice.
    Q_INVOKABLE void retry();
    // The page is leaving the display (before it is destroyed).
    Q_INVOKABLE void dispose();

    void classBegin() override {}
    void componentComplete() override;

signals:
    void registryChanged();
    void layoutChanged();
    void changed();
    void connectivityChanged();
    // kind: "primary", "success" or "error".
    void messageRequested(const QString& text, const QString& kind, int durationMs);
    // Open the details dialog for this record (a MangaValue).
    void mangaDetailsRequested(const QVariant& manga);
    // Show the update dialog.
    void updateDialogRequested();
    // Take the keyboard focus away from whatever holds it.
    void focusClearRequested();

private:
    // CatalogueLoadTarget
    void setLoading(bool loading) override;
    void showCached(QList<Manga> cached) override;
    bool showsWorks() const override { return !m_all->mangas.isEmpty(); }
    void setRecentIds(QSet<QString> ids) override;
    void apply(QList<Manga> all, QList<Manga> recent) override;
    void showLoadError(QString message) override;
    void serviceUnavailable() override;

    void start();
    // Asks the connectivity service to check the service now (not awaited).
    void checkConnectivitySoon();
    RouteChangeObserver* observer() const;
    // Runs the filter and shows its result.
    void refilter();
    FilterInput filterInput() const;
    // A work's downloaded count moved: with the downloaded filter on, the work may come or go.
    void downloadCountsChanged();

    QPointer<ServiceRegistry> m_registry;
    QPointer<AppRouter> m_router;
    QPointer<HomeScreenState> m_shell;
    RouteChangeObserver* m_observerOverride = nullptr;
    RouteChangeObserver* m_registeredWith = nullptr;
    RouteChangeObserver::Listener m_listener;
    QMetaObject::Connection m_connectivityConnection;
    QMetaObject::Connection m_authConnection;
    qreal m_windowWidth = 0;
    qreal m_gridWidth = 0;
    bool m_complete = false;
    bool m_started = false;
    bool m_mounted = false;

    ApiService* _apiService = nullptr;
    std::shared_ptr<CatalogueSource> m_source;
    bool _isLoading = true;
    bool _isPaused = false;
    std::shared_ptr<const IndexedList> m_all;     // `_allMangas`
    std::shared_ptr<const IndexedList> m_recent;  // `_recentMangas`
    QString _searchQuery;
    QRandomGenerator _random;
    QTimer m_searchDebounce;                      // `_searchDebounce`
    QString m_pendingQuery;
    bool _showRecentUpdatesOnly = false;
    QSet<QString> _recentMangaIds;
    bool m_showDownloadedOnly = false;
    DownloadMarks* m_marks;

    QTimer m_startDelay;
    QTimer m_resumeDelay;
    MangaListModel* m_grid;
};

} // namespace kestrova
