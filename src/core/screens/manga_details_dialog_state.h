#pragma once
// The state behind the details dialog (`MangaDetailsDialog`): one work's record, what the
// dialog shows of it, the last chapter read (`_getLastReadChapter`), the chapter list, the
// favourite button and the way into the reader. Any page can open the dialog with a record.
#include "downloads/chapter_downloads.h"
#include "models/manga.h"
#include "services/service_registry.h"

#include <QAbstractListModel>
#include <QColor>
#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QQmlParserStatus>
#include <QSizeF>
#include <QVariant>

namespace kestrova {

// Chapters 1 to the work's chapter count, each marked against the last chapter read and
// showing its download.
class ChapterListModel : public ChapterDownloadModel {
    Q_OBJECT
public:
    enum Role { IsCurrentRole = FirstExtraRole, IsReadRole };

    explicit ChapterListModel(QObject* parent = nullptr) : ChapterDownloadModel(parent) {}

    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    void setLastRead(qint64 chapter);
    qint64 lastRead() const { return m_lastRead; }

private:
    qint64 m_lastRead = 1;
};

class MangaDetailsDialogState : public QObject, public QQmlParserStatus {
    Q_OBJECT
    Q_INTERFACES(QQmlParserStatus)
    Q_PROPERTY(kestrova::ServiceRegistry* registry READ registry WRITE setRegistry NOTIFY changed)
    Q_PROPERTY(QVariant manga READ manga WRITE setManga NOTIFY changed)
    Q_PROPERTY(bool valid READ isValid NOTIFY changed)
    Q_PROPERTY(QString title READ title NOTIFY changed)
    Q_PROPERTY(QString slug READ slug NOTIFY changed)
    Q_PROPERTY(QString coverUrl READ coverUrl NOTIFY changed)
    Q_PROPERTY(bool hasCover READ hasCover NOTIFY changed)
    Q_PROPERTY(bool hasRating READ hasRating NOTIFY changed)
    Q_PROPERTY(QString ratingText READ ratingText NOTIFY changed)
    Q_PROPERTY(QString authorsText READ authorsText NOTIFY changed)
    Q_PROPERTY(QString statusText READ statusText NOTIFY changed)
    Q_PROPERTY(QColor statusColor READ statusColor NOTIFY changed)
    Q_PROPERTY(QString chapterCountText READ chapterCountText NOTIFY changed)
    Q_PROPERTY(QString chapterPill READ chapterPill NOTIFY changed)
    Q_PROPERTY(QString synopsisText READ synopsisText NOTIFY changed)
    Q_PROPERTY(QStringList genres READ genres NOTIFY changed)
    Q_PROPERTY(qint64 lastReadChapter READ lastReadChapter NOTIFY lastReadChanged)
    Q_PROPERTY(bool lastReadKnown READ lastReadKnown NOTIFY lastReadChanged)
    Q_PROPERTY(QString readButtonText READ readButtonText NOTIFY lastReadChanged)
    Q_PROPERTY(bool resumes READ resumes NOTIFY lastReadChanged)
    Q_PROPERTY(bool isBookmarked READ isBookmarked NOTIFY bookmarkChanged)
    Q_PROPERTY(QString favouriteTooltip READ favouriteTooltip NOTIFY bookmarkChanged)
    Q_PROPERTY(kestrova::ChapterListModel* chapters READ chapters CONSTANT)
    // The work's download buttons apply: a download queue, a work with chapters.
    Q_PROPERTY(bool canDownload READ canDownload NOTIFY changed)

public:
    explicit MangaDetailsDialogState(QObject* parent = nullptr);
    ~MangaDetailsDialogState() override;

    ServiceRegistry* registry() const { return m_registry; }
    void setRegistry(ServiceRegistry* registry);
    QVariant manga() const { return m_mangaValue; }
    // A new record starts a new last-chapter lookup (when the registry is known).
    void setManga(const QVariant& manga);
    const Manga& record() const { return m_manga; }

    bool isValid() const { return m_valid; }
    QString title() const { return m_manga.title; }
    QString slug() const { return m_manga.slug; }
    QString coverUrl() const { return m_manga.coverUrl; }
    bool hasCover() const { return !m_manga.coverUrl.isEmpty(); }
    bool hasRating() const { return m_manga.rating > 0; }
    QString ratingText() const;
    QString authorsText() const;
    QString statusText() const;
    QColor statusColor() const;
    QString chapterCountText() const { return QString::number(m_manga.chapterCount); }
    QString chapterPill() const;
    QString synopsisText() const;
    QStringList genres() const { return m_manga.genres; }
    // 1 while the lookup runs and when it finds nothing.
    qint64 lastReadChapter() const { return m_lastRead; }
    bool lastReadKnown() const { return m_lastReadKnown; }
    QString readButtonText() const;
    bool resumes() const { return m_lastRead > 1; }
    bool isBookmarked() const { return m_bookmarked; }
    QString favouriteTooltip() const;
    ChapterListModel* chapters() const { return m_chapters; }
    bool canDownload() const;

    // The dialog's size in a window, and whether it uses the compact layout.
    Q_INVOKABLE QSizeF dialogSize(qreal windowWidth, qreal windowHeight) const;
    Q_INVOKABLE bool isCompact(qreal windowWidth) const;

    // The header's favourite button: toggles and shows a 1-second message bar.
    Q_INVOKABLE void toggleFavourite();
    // The read button: closes the dialog and opens the last chapter read.
    Q_INVOKABLE void read();
    // A chapter of the list: closes the dialog and opens that chapter.
    Q_INVOKABLE void openChapter(qint64 chapter);

    // Downloads: one chapter (its row's control), every chapter, or those the list does
    // not mark as read (known once the last-chapter lookup has ended; before, nothing is
    // queued). Each ends with a message bar saying what was queued or why not.
    Q_INVOKABLE void downloadChapter(int chapter);
    Q_INVOKABLE void downloadAllChapters();
    Q_INVOKABLE void downloadUnreadChapters();

    // The lookup (`_getLastReadChapter`) for the current record; the dialog starts it itself.
    QCoro::Task<qint64> lookupTask();

    void classBegin() override {}
    void componentComplete() override;

signals:
    void changed();
    void lastReadChanged();
    void bookmarkChanged();
    // Replace the current location (the router's go).
    void navigationRequested(const QString& location);
    // kind: "primary", "success" or "error".
    void messageRequested(const QString& text, const QString& kind, int durationMs);
    void closeRequested();

private:
    void refreshBookmark();
    void startLookup();
    void setLastRead(qint64 chapter, bool known);
    void download(const QList<int>& chapters);

    QPointer<ServiceRegistry> m_registry;
    QMetaObject::Connection m_bookmarksConnection;
    QVariant m_mangaValue;
    Manga m_manga;
    bool m_valid = false;
    qint64 m_lastRead = 1;
    bool m_lastReadKnown = false;
    bool m_bookmarked = false;
    bool m_complete = false;
    quint64 m_generation = 0;
    ChapterListModel* m_chapters;
};

} // namespace kestrova
