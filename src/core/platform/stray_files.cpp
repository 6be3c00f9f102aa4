/*
 * Finds and deletes the temporary files QSaveFile leaves as "<final name>.<six ASCII letters or
 * digits>". Both public overloads pass a name test to removeMatching, which removes only regular,
 * non-link files older than minAge and returns the names it deleted. One overload tests against a
 * fixed list of final names. The other cuts off the last seven characters and asks a callback
 * whether that final name is acceptable.
 */
#include "stray_files.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <functional>

namespace kestrova {
namespace {

bool isTemporarySuffix(QStringView suffix)
{
    // Accepts exactly six characters, each an ASCII letter or digit. The check below 128 rejects
    // non-ASCII letters such as 'é' that isLetterOrNumber would accept.
    if (suffix.size() != 6)
        return false;
    for (const QChar c : suffix)
        if (!(c.unicode() < 128 && c.isLetterOrNumber()))
            return false;
    return true;
}

QStringList removeMatching(const QString& folder, const std::function<bool(const QString&)>& matches,
                           std::chrono::seconds minAge)
{
    QStringList removed;
    // An empty folder path removes nothing, rather than scanning the current directory.
    if (folder.isEmpty())
        return removed;
    const QDir dir(folder);
    // Files modified after this cutoff are kept. With minAge 60, a file last written 30 seconds
    // ago stays.
    const QDateTime limit = QDateTime::currentDateTimeUtc().addSecs(-qint64(minAge.count()));
    const QFileInfoList entries =
        dir.entryInfoList(QDir::Files | QDir::Hidden | QDir::NoSymLinks | QDir::NoDotAndDotDot);
    for (const QFileInfo& info : entries) {
        const QString name = info.fileName();
        // Links are already excluded by the directory filter. Each entry is still checked as a
        // regular file here.
        if (!matches(name) || info.isSymLink() || !info.isFile())
            continue;
        if (info.lastModified().toUTC() > limit)
            continue;
        // A failed removal is left out of the result silently.
        if (QFile::remove(dir.filePath(name)))
            removed.append(name);
    }
    return removed;
}

} // namespace

bool isSaveFileTemporaryName(const QString& fileName, const QString& finalName)
{
    // The length must be the final name's length plus 7, for the dot and six characters. Example:
    // "notes.json.a1B2c3" against "notes.json" has length 17 = 10 + 7, '.' at index 10, and the
    // suffix "a1B2c3".
    return !finalName.isEmpty() && fileName.size() == finalName.size() + 7
           && fileName.startsWith(finalName) && fileName.at(finalName.size()) == QLatin1Char('.')
           && isTemporarySuffix(QStringView(fileName).sliced(finalName.size() + 1));
}

QStringList removeStraySaveFileTemporaries(const QString& folder, const QStringList& finalNames,
                                           std::chrono::seconds minAge)
{
    return removeMatching(
        folder,
        [&](const QString& name) {
            for (const QString& finalName : finalNames)
                if (isSaveFileTemporaryName(name, finalName))
                    return true;
            return false;
        },
        minAge);
}

QStringList removeStraySaveFileTemporaries(const QString& folder, bool (*anyFinalName)(const QString&),
                                           std::chrono::seconds minAge)
{
    return removeMatching(
        folder,
        [&](const QString& name) {
            // The final name is taken by cutting the last 7 characters. Example: "x.db.Ab12Cd"
            // gives "x.db". Names of 7 characters or fewer are rejected, so the derived final name
            // is never empty.
            if (name.size() <= 7 || name.at(name.size() - 7) != QLatin1Char('.'))
                return false;
            const QString finalName = name.left(name.size() - 7);
            return anyFinalName(finalName) && isSaveFileTemporaryName(name, finalName);
        },
        minAge);
}

} // namespace kestrova
