#pragma once
// The download queue as a list for the downloads page: one row per chapter, grouped by
// work (works in title order, chapters in number order within a work). Rows are kept in
// step with the queue's `entryChanged`: a changed chapter updates its own row, a new one
// is inserted where it belongs, a chapter that left the queue is removed; the list is
// only rebuilt when the queue itself is replaced.
#include "services/download_store.h"

#include <QAbstractListModel>
#include <QList>
#include <QMetaObject>
#include <QPointer>

namespace kestrova {

class DownloadQueue;

// Sizes in French units with a decimal comma: "512 o", "12,5 Ko", "350 Mo", "1,2 Go".
QString formatDownloadSize(qint64 bytes);

class DownloadListModel : public QAbstractListModel {
    Q_OBJECT
    Q_PROPERTY(int count READ rowCount NOTIFY countChanged)

public:
    enum Role {
        SlugRole = Qt::UserRole + 1,
        ChapterRole,
        WorkTitleRole,
        ChapterLabelRole,  // "Chapitre 12", or "Chapitre 12 · <title>"
        StateRole,         // "downloadState": "waiting", "running", "paused", "done", "failed"
        StateLabelRole,    // "En attente", "En cours", "En pause", "Terminé", "Échec"
        PagesDoneRole,
        PagesTotalRole,
        ProgressRole,      // 0..1 while running (0 until the page count is known)
        PagesTextRole,     // "n/N pages" while running ("" before the count is known)
        BytesTextRole,     // bytes received while running, formatted
        SizeTextRole,      // size of the archive when done, formatted
        ReasonRole,        // why it failed
        FirstOfWorkRole,   // the row opens its work's group
        WorkChapterCountRole, // chapters of this work in the list
        CanPauseRole,
        CanResumeRole,
        CanRetryRole,
        CanCancelRole,
        CanRemoveRole,
        // What the page shows and says, built here so that the page only draws it:
        WorkHeadingRole,   // "<title>  (n)" over a work's first chapter
        DetailTextRole,    // running: "n/N pages · 1,2 Mo"; done: the size; failed: the reason
        ProgressNameRole,  // "Progression du chapitre 3 de <title>"
        RetryNameRole,     // "Réessayer le chapitre 3 de <title>"
        PauseNameRole,     // "Mettre en pause le chapitre 3 de <title>"
        ResumeNameRole,    // "Reprendre le chapitre 3 de <title>"
        CancelNameRole,    // "Annuler le téléchargement du chapitre 3 de <title>"
        RemoveNameRole,    // "Supprimer le chapitre 3 de <title>"
    };

    explicit DownloadListModel(QObject* parent = nullptr);
    ~DownloadListModel() override;

    // The queue shown (null: an empty list). Rebuilds the list.
    void setQueue(DownloadQueue* queue);
    DownloadQueue* queue() const;

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    // The row of a chapter, or -1.
    Q_INVOKABLE int rowOf(const QString& slug, int chapter) const;
    const DownloadEntry& entryAt(int row) const { return m_rows.at(row); }
    // The number of works in the list.
    int workCount() const;

signals:
    void countChanged();

private:
    void rebuild();
    void onEntryChanged(const QString& slug, int chapter);
    // Where an entry goes in the order of the list.
    int insertionRow(const DownloadEntry& entry) const;
    bool before(const DownloadEntry& a, const DownloadEntry& b) const;
    void touchWork(const QString& slug); // first-of-work and count roles of a group

    QPointer<DownloadQueue> m_queue;
    QList<QMetaObject::Connection> m_connections;
    QList<DownloadEntry> m_rows;
};

} // namespace kestrova
