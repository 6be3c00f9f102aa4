#pragma once
// How many chapters of each work are downloaded, for the marks on the library cards and
// the catalogue's "Téléchargés" filter. It follows a download queue: a work's count is
// looked at again when one of its entries changes, and `countChanged(slug)` is emitted
// only when the count itself moves (a running download's progress is not a change here),
// so a model can tell just the rows of that work.
#include "services/download_queue.h"

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QString>

namespace kestrova {


class DownloadMarks : public QObject {
    Q_OBJECT
public:
    explicit DownloadMarks(QObject* parent = nullptr);

    // Follows `queue` (none: every count is 0). Emits `reset()`.
    void setQueue(DownloadQueue* queue);
    DownloadQueue* queue() const { return m_queue; }

    // Finished chapters of the work (0 for an unknown or empty slug).
    int count(const QString& slug) const { return m_counts.value(slug, 0); }
    bool hasDownloads(const QString& slug) const { return count(slug) > 0; }
    // Only works with at least one finished chapter.
    const QHash<QString, int>& counts() const { return m_counts; }

    // Sets one work's count (what the queue reports; tests set counts directly).
    void setCount(const QString& slug, int count);

signals:
    void countChanged(const QString& slug);
    // Every count may have changed.
    void reset();

private:
    void rebuild();

    QPointer<DownloadQueue> m_queue;
    QMetaObject::Connection m_entryConnection;
    QHash<QString, int> m_counts;
};

} // namespace kestrova
