/*
 * Keeps, per slug, the number of chapters whose download entry is Done. The counts are rebuilt
 * from the whole queue when the queue is set, and updated one slug at a time from the queue's
 * `downloadedCount` whenever one of that slug's entries changes.
 */
#include "download_marks.h"

#include "services/download_queue.h"

namespace kestrova {

DownloadMarks::DownloadMarks(QObject* parent) : QObject(parent) {}

void DownloadMarks::setQueue(DownloadQueue* queue)
{
    if (queue == m_queue)
        return;
    // Drops the previous queue's connection so its signals no longer change the counts.
    disconnect(m_entryConnection);
    m_queue = queue;
    if (queue)
        m_entryConnection = connect(queue, &DownloadQueue::entryChanged, this,
                                    [this](const QString& slug, int) {
                                        // m_queue is a QPointer, so it is null here once the queue
                                        // has been destroyed.
                                        if (m_queue)
                                            setCount(slug, m_queue->downloadedCount(slug));
                                    });
    // Also runs for a null queue, which empties every count.
    rebuild();
}

void DownloadMarks::rebuild()
{
    QHash<QString, int> counts;
    if (m_queue)
        for (const DownloadEntry& e : m_queue->entries())
            if (e.state == DownloadState::Done && !e.slug.isEmpty())
                ++counts[e.slug];
    if (counts == m_counts)
        return;
    m_counts = std::move(counts);
    emit reset();
}

void DownloadMarks::setCount(const QString& slug, int count)
{
    if (slug.isEmpty())
        return;
    // Negative counts become 0, and a count of 0 is removed, so counts() holds only works with
    // downloads. For example, 3 then 0 removes the slug and emits countChanged once.
    count = std::max(count, 0);
    if (count == this->count(slug))
        return;
    if (count == 0)
        m_counts.remove(slug);
    else
        m_counts.insert(slug, count);
    emit countChanged(slug);
}

} // namespace kestrova
