/*
 * Checks a folder the user names, asks the download queue to move there, and keeps a French status
 * line with an error flag for the settings row. changeFolder runs its checks in order and stops at
 * the first failure, setting the status: busy, no queue, blank text, unusable path, same folder, a
 * file in the way. Only then does it call the queue, with busy raised around the call. A new queue
 * clears the status.
 */
#include "download_folder_setting.h"

#include "services/download_queue.h"

#include <QDir>
#include <QFileInfo>
#include <QUrl>

namespace kestrova {

DownloadFolderSetting::DownloadFolderSetting(QObject* parent) : QObject(parent) {}

void DownloadFolderSetting::setQueue(DownloadQueue* queue)
{
    if (m_queue == queue)
        return;
    disconnect(m_subscription);
    m_queue = queue;
    if (queue)
        m_subscription = connect(queue, &DownloadQueue::changed, this, &DownloadFolderSetting::changed);
    m_status.clear();
    m_statusIsError = false;
    emit changed();
}

DownloadQueue* DownloadFolderSetting::queue() const { return m_queue.data(); }

bool DownloadFolderSetting::available() const { return !m_queue.isNull(); }

QString DownloadFolderSetting::folder() const
{
    // Shown with the platform's separators, for example backslashes on Windows.
    return m_queue ? QDir::toNativeSeparators(m_queue->folder()) : QString();
}

QString DownloadFolderSetting::localPathFrom(const QString& input)
{
    const QString text = input.trimmed();
    if (text.isEmpty())
        return {};
    QString path;
    if (text.startsWith(QLatin1String("file:"), Qt::CaseInsensitive)) {
        const QUrl url(text);
        if (!url.isValid() || !url.isLocalFile())
            return {};
        path = url.toLocalFile();
    } else if (text == QLatin1String("~") || text.startsWith(QLatin1String("~/"))) {
        // "~/Mangas" gives the home folder plus "/Mangas"; "~other" falls through and is refused
        // as relative.
        path = QDir::homePath() + text.mid(1);
    } else {
        // Backslashes become slashes, so the result compares with the cleaned current folder.
        path = QDir::fromNativeSeparators(text);
    }
    // A relative path would be taken from wherever the program was started.
    if (path.isEmpty() || QDir::isRelativePath(path))
        return {};
    // Example: "/a/b/../c/" gives "/a/c".
    return QDir::cleanPath(path);
}

bool DownloadFolderSetting::changeFolder(const QString& input)
{
    // A second request while a move runs is refused without touching the status.
    if (m_busy)
        return false;
    if (!m_queue) {
        setStatus(QStringLiteral("Les téléchargements ne sont pas disponibles."), true);
        return false;
    }
    if (input.trimmed().isEmpty()) {
        setStatus(QStringLiteral("Choisissez un dossier pour les téléchargements."), true);
        return false;
    }
    const QString target = localPathFrom(input);
    if (target.isEmpty()) {
        setStatus(QStringLiteral("Indiquez le chemin complet du dossier (par exemple ") + QDir::homePath()
                      + QStringLiteral("/Mangas)."),
                  true);
        return false;
    }
    // Both sides are cleaned absolute paths, so "/a/b/" and "/a/b" count as the same folder.
    const QString current = QDir::cleanPath(QDir(m_queue->folder()).absolutePath());
    if (target == current) {
        setStatus(QStringLiteral("Les téléchargements sont déjà dans ce dossier."), false);
        // Naming the current folder succeeds without asking the queue.
        return true;
    }
    // Only archives move, so a folder inside the current one will do; a file will not.
    if (QFileInfo(target).exists() && !QFileInfo(target).isDir()) {
        setStatus(QStringLiteral("« ") + QDir::toNativeSeparators(target)
                      + QStringLiteral(" » est un fichier, pas un dossier."),
                  true);
        return false;
    }

    m_busy = true;
    // Lets listeners see busy before the queue's move starts.
    emit changed();
    // An empty answer from setFolder means the move worked.
    const QString problem = m_queue ? m_queue->setFolder(target) : QStringLiteral("Les téléchargements ne sont pas disponibles.");
    // Busy is lowered before setStatus, so its changed signal carries busy as false.
    m_busy = false;
    if (!problem.isEmpty()) {
        setStatus(problem, true);
        return false;
    }
    setStatus(QStringLiteral("Téléchargements déplacés vers ") + QDir::toNativeSeparators(target)
                  + QLatin1Char('.'),
              false);
    return true;
}

void DownloadFolderSetting::setStatus(const QString& text, bool error)
{
    m_status = text;
    m_statusIsError = error;
    emit changed();
}

} // namespace kestrova
