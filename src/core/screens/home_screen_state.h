#pragma once
// The home shell (`HomeScreen`) around the four main pages: the highlighted destination,
// the rail's recent-updates toggle, the app bar's search and random pick (which act on the
// catalogue page when it is shown), and the work done once after the shell's first frame
// (the connectivity service's health checks, the authentication service's start-up).
#include "navigation/routes.h"
#include "screens/search_box_state.h"
#include "services/service_registry.h"

#include <QObject>
#include <QPointer>
#include <QVariantList>

namespace kestrova {

class HomeContentState;

class HomeScreenState : public QObject {
    Q_OBJECT
    Q_MOC_INCLUDE("screens/home_content_state.h")
    Q_PROPERTY(kestrova::ServiceRegistry* registry READ registry WRITE setRegistry NOTIFY registryChanged)
    Q_PROPERTY(kestrova::AppRouter* router READ router WRITE setRouter NOTIFY registryChanged)
    Q_PROPERTY(qreal windowWidth READ windowWidth WRITE setWindowWidth NOTIFY layoutChanged)
    Q_PROPERTY(bool isWide READ isWide NOTIFY layoutChanged)
    Q_PROPERTY(int selectedIndex READ selectedIndex NOTIFY changed)
    Q_PROPERTY(bool showRecentUpdatesOnly READ showRecentUpdatesOnly NOTIFY changed)
    Q_PROPERTY(QString filterTooltip READ filterTooltip NOTIFY changed)
    Q_PROPERTY(bool authLoading READ authLoading NOTIFY authChanged)
    // The offline session (signed in with a kept token the service could not be asked
    // about): the shell shows a banner with "Réessayer".
    Q_PROPERTY(bool offline READ offline NOTIFY authChanged)
    Q_PROPERTY(QString offlineBannerText READ offlineBannerText CONSTANT)
    Q_PROPERTY(QVariantList destinations READ destinations CONSTANT)
    Q_PROPERTY(kestrova::HomeContentState* homeContent READ homeContent NOTIFY homeContentChanged)
    // The one search text of the shell, shown by the app-bar field (wide windows) and by
    // the catalogue page's own field (narrow windows), with its one pending call.
    Q_PROPERTY(kestrova::SearchBoxState* search READ search CONSTANT)
    // The page of the current shell route ("home", "mangaDetails", "bookmarks", "history",
    // "settings"), and whether the catalogue page lives: it is shown, or it is kept,
    // hidden, under the details page opened from it, so that coming back finds the grid
    // where it was without a new load.
    Q_PROPERTY(QString pageName READ pageName NOTIFY pagesChanged)
    Q_PROPERTY(bool catalogueLive READ catalogueLive NOTIFY pagesChanged)

public:
    explicit HomeScreenState(QObject* parent = nullptr);
    ~HomeScreenState() override;

    ServiceRegistry* registry() const { return m_registry; }
    void setRegistry(ServiceRegistry* registry);
    AppRouter* router() const { return m_router; }
    void setRouter(AppRouter* router);
    qreal windowWidth() const { return m_windowWidth; }
    void setWindowWidth(qreal width);
    bool isWide() const;

    int selectedIndex() const { return _selectedIndex; }
    bool showRecentUpdatesOnly() const { return _showRecentUpdatesOnly; }
    QString filterTooltip() const;
    bool authLoading() const;
    bool offline() const;
    static QString offlineBannerText() { return QStringLiteral("Mode hors ligne"); }
    // The destinations, in order: {label, icon, selectedIcon, route}.
    QVariantList destinations() const;
    static QString routeOf(int index); // "" outside 0 to 4

    SearchBoxState* search() const { return m_search; }
    QString pageName() const { return m_pageName; }
    bool catalogueLive() const { return m_catalogueLive; }

    // The catalogue page registers itself while it is shown.
    HomeContentState* homeContent() const;
    void attachHomeContent(HomeContentState* content);
    void detachHomeContent(HomeContentState* content);

    Q_INVOKABLE void _onItemTapped(int index);
    Q_INVOKABLE void _toggleRecentUpdatesFilter();
    Q_INVOKABLE void globalSearch(const QString& query);
    // The app bar's random-pick button.
    Q_INVOKABLE void randomPick();
    // The banner's "Réessayer": checks the connection and asks the service about the
    // kept token; "Hors ligne" when it still does not answer.
    Q_INVOKABLE void retryOnline();
    // After the shell's first frame (once per shell).
    Q_INVOKABLE void firstDisplay();
    bool firstDisplayDone() const { return m_firstDisplayDone; }

signals:
    void registryChanged();
    void layoutChanged();
    void changed();
    void authChanged();
    void homeContentChanged();
    void pagesChanged();
    // Replace the current location (the router's go).
    void navigationRequested(const QString& location);
    void messageRequested(const QString& text, const QString& kind, int durationMs);

private:
    // Follows the router's shell page.
    void updatePages();
    // The catalogue page, when it is the page shown.
    HomeContentState* shownHomeContent() const;

    QPointer<ServiceRegistry> m_registry;
    QPointer<AppRouter> m_router;
    QPointer<HomeContentState> m_homeContent;
    SearchBoxState* m_search;
    QMetaObject::Connection m_routerConnection;
    QString m_pageName = QStringLiteral("home");
    bool m_catalogueLive = true;
    QMetaObject::Connection m_authConnection;
    QMetaObject::Connection m_resumedConnection;
    qreal m_windowWidth = 0;
    int _selectedIndex = 0;
    bool _showRecentUpdatesOnly = false;
    bool m_firstDisplayDone = false;
};

} // namespace kestrova
