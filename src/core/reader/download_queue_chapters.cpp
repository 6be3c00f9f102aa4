/*
 * Adapts the download queue to the reader's DownloadedChapters interface. Every answer is false or
 * empty once the queue object is gone. An archive path is handed out only after it resolves to an
 * existing file inside the queue's folder.
 */
#include "download_queue_chapters.h"

#include "platform/log.h"
#include "services/download_queue.h"

#include <QDir>
#include <QFileInfo>

namespace kestrova::reader {

DownloadQueueChapters::DownloadQueueChapters(DownloadQueue* queue) : m_queue(queue) {}

bool DownloadQueueChapters::isDownloaded(const QString& slug, int chapter) const
{
    return m_queue && m_queue->isDownloaded(slug, chapter);
}

QString DownloadQueueChapters::archiveFor(const QString& slug, int chapter)
{
    if (!m_queue)
        return {};
    const QString path = m_queue->downloadedArchive(slug, chapter);
    if (path.isEmpty())
        return {};
    // An archive that resolves outside the folder, for example through a link, is logged and
    // treated as not downloaded.
    if (!isInsideFolder(path, m_queue->folder())) {
        logLine(QStringLiteral("⚠️ Archive hors du dossier des téléchargements ignorée: ") + path);
        return {};
    }
    return QFileInfo(path).canonicalFilePath();
}

void DownloadQueueChapters::reportDamaged(const QString& slug, int chapter, const QString& problem)
{
    if (m_queue)
        m_queue->reportDamagedArchive(slug, chapter, problem);
}

bool DownloadQueueChapters::isInsideFolder(const QString& path, const QString& folder)
{
    const QString file = QFileInfo(path).canonicalFilePath();
    const QString root = QFileInfo(folder).canonicalFilePath();
    if (file.isEmpty() || root.isEmpty() || !QFileInfo(file).isFile())
        return false;
    // The trailing slash stops "/dl" from matching "/dl2/x.cbz". On Windows the comparison ignores
    // case.
    const QString prefix = root.endsWith(QLatin1Char('/')) ? root : root + QLatin1Char('/');
#ifdef Q_OS_WIN
    return file.startsWith(prefix, Qt::CaseInsensitive);
#else
    return file.startsWith(prefix);
#endif
}

} // namespace kestrova::reader
