/*
 * Backs the downloads page: a list model fed by the registry's download queue, used and free space
 * lines, empty and count texts, and per-chapter and bulk actions passed to the queue. setRegistry
 * leads to setQueue, which moves the subscription and the model to the new queue and reads the
 * space again. A queue change re-emits changed, reading the space again only when used bytes
 * differ from m_lastUsed. The can-all checks ask downloadTransition whether any entry's state
 * accepts an event.
 */
#include "downloads_screen_state.h"

#include "services/download_queue.h"

namespace kestrova {

DownloadsScreenState::DownloadsScreenState(QObject* parent) : QObject(parent)
{
    // The model's row count drives view and countText, so its changes are re-emitted.
    connect(&m_model, &DownloadListModel::countChanged, this, &DownloadsScreenState::changed);
}

DownloadsScreenState::~DownloadsScreenState() { disconnect(m_subscription); }

void DownloadsScreenState::setRegistry(ServiceRegistry* registry)
{
    if (m_registry == registry)
        return;
    m_registry = registry;
    emit registryChanged();
    // The queue follows the registry; no registry means no queue.
    setQueue(registry ? registry->downloads() : nullptr);
}

DownloadQueue* DownloadsScreenState::queue() const { return m_queue.data(); }

void DownloadsScreenState::setQueue(DownloadQueue* queue)
{
    // Only the same non-null queue returns early. Setting null again still clears the space texts
    // and emits changed.
    if (m_queue == queue && queue)
        return;
    disconnect(m_subscription);
    m_queue = queue;
    if (queue)
        m_subscription = connect(queue, &DownloadQueue::changed, this, &DownloadsScreenState::onQueueChanged);
    m_model.setQueue(queue);
    // -1 matches no byte count, so the next queue change reads the space again.
    m_lastUsed = -1;
    refreshSpace();
}

// Reads the space only when the used bytes moved; otherwise it just re-emits changed.
void DownloadsScreenState::onQueueChanged()
{
    // The used space only moves when an archive appears or goes; the free space is read
    // again with it (reading it on every page of a running chapter is not needed).
    if (m_queue && m_queue->bytesUsed() != m_lastUsed)
        refreshSpace();
    else
        emit changed();
}

void DownloadsScreenState::refreshSpace()
{
    if (!m_queue) {
        m_usedText.clear();
        m_freeText.clear();
    } else {
        m_lastUsed = m_queue->bytesUsed();
        m_usedText = QStringLiteral("Utilisé : ") + formatDownloadSize(m_lastUsed);
        const qint64 free = m_queue->freeBytes();
        // A negative free figure is treated as unknown and leaves the free line empty.
        m_freeText = free >= 0 ? QStringLiteral("Libre : ") + formatDownloadSize(free) : QString();
    }
    emit changed();
}

QString DownloadsScreenState::view() const
{
    if (!m_queue)
        return QStringLiteral("unavailable");
    // With no queue the page says unavailable, whatever the model holds.
    return m_model.rowCount() == 0 ? QStringLiteral("empty") : QStringLiteral("list");
}

QString DownloadsScreenState::emptyTitle() { return QStringLiteral("Aucun téléchargement"); }

QString DownloadsScreenState::emptyText()
{
    return QStringLiteral("Ouvrez une œuvre et choisissez « Télécharger » sur un chapitre : "
                          "il sera gardé ici pour être lu sans connexion.");
}

QString DownloadsScreenState::countText() const
{
    const int chapters = m_model.rowCount();
    if (chapters == 0)
        return QString();
    const int works = m_model.workCount();
    // Example: 3 chapters of 1 work give "3 chapitres · 1 œuvre".
    return QStringLiteral("%1 chapitre%2 · %3 œuvre%4")
        .arg(chapters)
        .arg(chapters > 1 ? QStringLiteral("s") : QString())
        .arg(works)
        .arg(works > 1 ? QStringLiteral("s") : QString());
}

QString DownloadsScreenState::folder() const { return m_queue ? m_queue->folder() : QString(); }

// True at the first entry whose state downloadTransition accepts for the event; false with no
// queue or no entries.
bool DownloadsScreenState::anyCan(int event) const
{
    if (!m_queue)
        return false;
    for (const DownloadEntry& e : m_queue->entries())
        if (downloadTransition(e.state, DownloadEvent(event)))
            return true;
    return false;
}

bool DownloadsScreenState::canPauseAll() const { return anyCan(int(DownloadEvent::Pause)); }
bool DownloadsScreenState::canResumeAll() const { return anyCan(int(DownloadEvent::Resume)); }
bool DownloadsScreenState::canRetryAll() const { return anyCan(int(DownloadEvent::Retry)); }
bool DownloadsScreenState::canCancelAll() const { return anyCan(int(DownloadEvent::Cancel)); }
bool DownloadsScreenState::canRemoveAll() const { return anyCan(int(DownloadEvent::Remove)); }

// Each action returns false without a queue, else the queue's answer.
bool DownloadsScreenState::pause(const QString& slug, int chapter) { return m_queue && m_queue->pause(slug, chapter); }
bool DownloadsScreenState::resume(const QString& slug, int chapter) { return m_queue && m_queue->resume(slug, chapter); }
bool DownloadsScreenState::retry(const QString& slug, int chapter) { return m_queue && m_queue->retry(slug, chapter); }
bool DownloadsScreenState::cancel(const QString& slug, int chapter) { return m_queue && m_queue->cancel(slug, chapter); }
bool DownloadsScreenState::remove(const QString& slug, int chapter) { return m_queue && m_queue->remove(slug, chapter); }

void DownloadsScreenState::allDone(int count, const QString& what)
{
    // No message when nothing changed. Example: count 2 with "repris" gives "2 chapitres repris",
    // the two-argument arg filling %2 and %3.
    if (count > 0)
        emit messageRequested(QStringLiteral("%1 chapitre%2 %3").arg(count).arg(count > 1 ? QStringLiteral("s") : QString(), what),
                              QStringLiteral("info"), 0);
}

int DownloadsScreenState::pauseAll()
{
    const int n = m_queue ? m_queue->pauseAll() : 0;
    allDone(n, QStringLiteral("mis en pause"));
    return n;
}

int DownloadsScreenState::resumeAll()
{
    const int n = m_queue ? m_queue->resumeAll() : 0;
    allDone(n, QStringLiteral("repris"));
    return n;
}

int DownloadsScreenState::retryAll()
{
    const int n = m_queue ? m_queue->retryAll() : 0;
    // The participle agrees in number: "relancé" for one chapter, "relancés" for more.
    allDone(n, n > 1 ? QStringLiteral("relancés") : QStringLiteral("relancé"));
    return n;
}

int DownloadsScreenState::cancelAll()
{
    const int n = m_queue ? m_queue->cancelAll() : 0;
    allDone(n, n > 1 ? QStringLiteral("annulés") : QStringLiteral("annulé"));
    return n;
}

int DownloadsScreenState::removeAll()
{
    const int n = m_queue ? m_queue->removeAll() : 0;
    allDone(n, n > 1 ? QStringLiteral("supprimés") : QStringLiteral("supprimé"));
    // Removed archives change the used and free space, so both are read again right away.
    if (n > 0)
        refreshSpace();
    return n;
}

} // namespace kestrova
