#pragma once
// Downloads seen from one work: which chapters a "download" button of the details views
// puts in the queue, how each chapter row shows its download (a control, or an icon with
// the state and an accessible name saying it), and the rows themselves as a list model
// kept in step with the queue's `entryChanged`, one row at a time.
#include "services/download_store.h"

#include <QAbstractListModel>
#include <QList>
#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QString>
#include <optional>

namespace kestrova {

class DownloadQueue;
class Manga;

namespace chapter_downloads {

// The chapters the list does not mark as read: from the chapter the read button opens
// (the one in progress, 1 when nothing was read) to the last one. A resume chapter past
// the end gives nothing; one below 1 counts as 1.
QList<int> unreadChapters(qint64 chapterCount, qint64 resumeChapter);
// Chapters 1 to `chapterCount`.
QList<int> allChapters(qint64 chapterCount);

// How a row shows its download: "none" (the download control), "waiting", "running",
// "paused", "done" or "failed".
QString stateName(const std::optional<DownloadEntry>& entry);
// 0..1 while running (0 until the page count is known), 1 when done, else 0.
double progress(const std::optional<DownloadEntry>& entry);
// The control's name ("Télécharger le chapitre 3"), or what the state icon says
// ("Chapitre 3 téléchargé", "Chapitre 3 en attente de téléchargement"...).
QString accessibleName(int chapter, const std::optional<DownloadEntry>& entry);
// The icon's name in the Material Icons font for a state name ("file_download" for none).
QString iconName(const QString& stateName);

struct EnqueueOutcome {
    int queued = 0;   // added to the queue now
    int already = 0;  // already queued or downloaded: left as they are
    QString refusal;  // the queue's French reason when it refused (a full disk): the rest is not tried
};
// Puts the chapters of `manga` in the queue, in the given order, skipping those already
// there.
EnqueueOutcome enqueue(DownloadQueue& queue, const Manga& manga, const QList<int>& chapters);
// The message bar's text and kind ("success", "primary" or "error") for an outcome.
QString outcomeText(const EnqueueOutcome& outcome);
QString outcomeKind(const EnqueueOutcome& outcome);

} // namespace chapter_downloads

// Chapters 1..N of one work with their download state, fed by the queue.
class ChapterDownloadModel : public QAbstractListModel {
    Q_OBJECT
public:
    enum Role {
        NumberRole = Qt::UserRole + 1,
        DownloadStateRole,     // chapter_downloads::stateName
        DownloadProgressRole,  // chapter_downloads::progress
        DownloadNameRole,      // chapter_downloads::accessibleName
        DownloadIconRole,      // chapter_downloads::iconName
        FirstExtraRole = Qt::UserRole + 32, // roles of derived models start here
    };

    explicit ChapterDownloadModel(QObject* parent = nullptr);
    ~ChapterDownloadModel() override;

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    void setChapterCount(qint64 count);
    int chapterCount() const { return m_count; }
    void setSlug(const QString& slug);
    QString slug() const { return m_slug; }
    // The queue whose states the rows show (none: every row shows the control).
    void setQueue(DownloadQueue* queue);
    DownloadQueue* queue() const;

private:
    void entryChanged(const QString& slug, int chapter);

    int m_count = 0;
    QString m_slug;
    QPointer<DownloadQueue> m_queue;
    QMetaObject::Connection m_connection;
};

// One chapter's download state, for a view that shows a single chapter (the reader's bar).
class ChapterDownloadStatus : public QObject {
    Q_OBJECT
    Q_PROPERTY(QObject* queue READ queueObject WRITE setQueueObject NOTIFY changed)
    Q_PROPERTY(QString slug READ slug WRITE setSlug NOTIFY changed)
    Q_PROPERTY(int chapter READ chapter WRITE setChapter NOTIFY changed)
    Q_PROPERTY(QString state READ state NOTIFY changed)
    Q_PROPERTY(double progress READ progress NOTIFY changed)
    Q_PROPERTY(QString accessibleName READ accessibleName NOTIFY changed)
    Q_PROPERTY(QString iconName READ iconName NOTIFY changed)
    // The download control applies (the chapter is neither queued nor downloaded).
    Q_PROPERTY(bool canDownload READ canDownload NOTIFY changed)
public:
    explicit ChapterDownloadStatus(QObject* parent = nullptr);

    QObject* queueObject() const;
    void setQueueObject(QObject* queue);
    void setQueue(DownloadQueue* queue);
    QString slug() const { return m_slug; }
    void setSlug(const QString& slug);
    int chapter() const { return m_chapter; }
    void setChapter(int chapter);

    QString state() const;
    double progress() const;
    QString accessibleName() const;
    QString iconName() const;
    bool canDownload() const;

signals:
    void changed();

private:
    std::optional<DownloadEntry> entry() const;

    QPointer<DownloadQueue> m_queue;
    QMetaObject::Connection m_connection;
    QString m_slug;
    int m_chapter = 0;
};

} // namespace kestrova
