#pragma once
// The state behind one catalogue card (`MangaCard`): a work's record and whether its
// "NOUVEAU" badge shows, what the card draws from them, and its favourite toggle. Built
// with a record (MangaValue, or the record's JSON form) by any page that shows works in a
// grid; follows the favourites service.
#include "models/manga.h"
#include "services/service_registry.h"

#include <QObject>
#include <QPointer>
#include <QQmlParserStatus>
#include <QVariant>

namespace kestrova {

class MangaCardState : public QObject, public QQmlParserStatus {
    Q_OBJECT
    Q_INTERFACES(QQmlParserStatus)
    Q_PROPERTY(kestrova::ServiceRegistry* registry READ registry WRITE setRegistry NOTIFY registryChanged)
    Q_PROPERTY(QVariant manga READ manga WRITE setManga NOTIFY changed)
    Q_PROPERTY(bool isRecent READ isRecent WRITE setIsRecent NOTIFY changed)
    Q_PROPERTY(bool valid READ isValid NOTIFY changed)
    Q_PROPERTY(QString title READ title NOTIFY changed)
    Q_PROPERTY(QString slug READ slug NOTIFY changed)
    Q_PROPERTY(QString coverUrl READ coverUrl NOTIFY changed)
    Q_PROPERTY(bool hasCover READ hasCover NOTIFY changed)
    Q_PROPERTY(QString chapterLabel READ chapterLabel NOTIFY changed)
    Q_PROPERTY(int favouriteTop READ favouriteTop NOTIFY changed)
    Q_PROPERTY(bool isBookmarked READ isBookmarked NOTIFY bookmarkChanged)
    // Finished chapters of the work (the grid's "downloadedCount" role); the download mark
    // shows when it is above 0, and the card's spoken name then says it.
    Q_PROPERTY(int downloadedCount READ downloadedCount WRITE setDownloadedCount NOTIFY changed)
    Q_PROPERTY(QString downloadedText READ downloadedText NOTIFY changed)
    Q_PROPERTY(QString spokenName READ spokenName NOTIFY spokenNameChanged)

public:
    explicit MangaCardState(QObject* parent = nullptr);

    ServiceRegistry* registry() const { return m_registry; }
    void setRegistry(ServiceRegistry* registry);
    QVariant manga() const { return m_mangaValue; }
    void setManga(const QVariant& manga);
    const Manga& record() const { return m_manga; }
    bool isRecent() const { return m_isRecent; }
    void setIsRecent(bool isRecent);

    bool isValid() const { return m_valid; }
    QString title() const { return m_manga.title; }
    QString slug() const { return m_manga.slug; }
    QString coverUrl() const { return m_manga.coverUrl; }
    bool hasCover() const { return !m_manga.coverUrl.isEmpty(); }
    QString chapterLabel() const;
    int favouriteTop() const;
    bool isBookmarked() const { return m_bookmarked; }
    int downloadedCount() const { return m_downloadedCount; }
    void setDownloadedCount(int count);
    QString downloadedText() const;
    // The card's name for assistive technologies (title, chapter, "nouveau", "favori").
    QString spokenName() const;

    // The favourite toggle: adds or removes the work, without a message.
    Q_INVOKABLE void toggleFavourite();
    // The cover could not be loaded: one log line with the title, the error and the address.
    Q_INVOKABLE void coverFailed(const QString& error);

    void classBegin() override {}
    void componentComplete() override;

signals:
    void registryChanged();
    void changed();
    void bookmarkChanged();
    void spokenNameChanged();

private:
    void refreshBookmark();
    void scheduleBuildLog();
    void logBuild();

    QPointer<ServiceRegistry> m_registry;
    QMetaObject::Connection m_bookmarksConnection;
    QVariant m_mangaValue;
    Manga m_manga;
    bool m_valid = false;
    bool m_isRecent = false;
    int m_downloadedCount = 0;
    bool m_bookmarked = false;
    bool m_complete = false;
    bool m_logPending = false;
};

} // namespace kestrova
