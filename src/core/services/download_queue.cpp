/*
 * Keeps a saved list of chapter download entries and runs the Waiting ones as jobs, never starting
 * one while the chapter limit is reached. Each job fetches the chapter page, extracts the image
 * addresses, then fetches the pages through per-site gates and writes them in reading order into a
 * chapter archive. Every state change goes through downloadTransition and applyTransition, which
 * stop work, delete files, update the entry, save the list, notify and pump. Jobs are shared by
 * several coroutines, which re-check m_alive and job->stopped after each suspension because the
 * queue or the job may be gone by then. Nothing runs until start() is called.
 */
#include "download_queue.h"

#include "download_wakeup.h"
#include "html/document.h"
#include "models/manga.h"
#include "platform/chapter_archive.h"
#include "platform/log.h"
#include "reader/chapter_extraction.h"

#include <QCoroFuture>
#include <QCoroTimer>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QStorageInfo>
#include <QThread>
#include <QtConcurrent>
#include <algorithm>
#include <deque>
#include <map>

namespace kestrova {

using namespace std::chrono;

// Requests under way on one site, all chapters together.
// Slots go to waiting requests in the order they asked, so that a chapter whose
// requests free and take slots back in a row cannot starve another one on the same site.
class DownloadQueue::SiteGate {
public:
    DownloadWakeup wakeup; // rung when a request ends or the line moves
    // Counts requests holding a slot, from a successful acquire until the send in fetch ends; peak
    // is the highest count seen, reported by peakRequestsInFlight.
    int inUse = 0;
    int peak = 0;
    // Each acquire takes the next ticket, so tickets rise in arrival order and the front of the
    // line is always the oldest waiter.
    quint64 nextTicket = 0;
    std::deque<quint64> line; // tickets of the requests waiting for a slot, oldest first
};

// One chapter being downloaded. Shared by the coroutines of the run; the queue forgets it
// (and sets `stopped`) when the user pauses, cancels or removes the chapter.
struct DownloadQueue::Job {
    // Entry key of the chapter; also compared against m_jobs so that a stopped or replaced run
    // cannot touch the entry.
    QString key;
    DownloadEntry entry;                         // as it was when the run started
    std::shared_ptr<HttpClient> client;          // this run's own; dropping it ends its requests
    std::unique_ptr<ChapterArchiveWriter> writer;
    DownloadWakeup wakeup;                       // rung when pages were written, or the run ends
    // Set when the queue forgets this run; every coroutine of the run checks it after resuming and
    // returns without reporting.
    bool stopped = false;
    std::optional<QString> failure;              // the first page that failed for good
    QString chapterUrl;
    QStringList urls;                            // page images, reading order
    // Shared by all page workers: the index the next worker claims, then increments.
    int nextToFetch = 0;
    // Pages already added to the archive, which is also the index of the next page to write.
    int written = 0;
    std::map<int, QByteArray> ready;             // fetched, waiting for the pages before them
    int checking = 0;                            // pages being decoded
    // Raw body sizes summed over fetched pages, counted before their decode check.
    qint64 bytes = 0;
};

namespace {

// Negative input counts as zero, and the division truncates: 5,000,000 bytes gives "4".
QString megabytes(qint64 bytes) { return QString::number(std::max<qint64>(0, bytes) / (1024 * 1024)); }

QString noSpaceMessage(qint64 free)
{
    return QStringLiteral("Espace disque insuffisant : il reste ") + megabytes(free)
           + QStringLiteral(" Mo libres pour les téléchargements. Libérez de la place puis réessayez.");
}

QString chapterLabel(const DownloadEntry& e)
{
    return QStringLiteral("chapitre ") + QString::number(e.chapter) + QStringLiteral(" de ") + e.slug;
}

QString siteOf(const QUrl& url)
{
    return url.host().toLower() + QLatin1Char(':') + QString::number(url.port(url.scheme() == QLatin1String("http") ? 80 : 443));
}

// A slug as one safe folder name: unreserved ASCII kept, everything else (dots included,
// so never "." or "..") percent-encoded.
QString folderNameFor(const QString& slug)
{
    // Slashes are encoded too, so a slug can never produce subfolders; "a.b" becomes "a%2Eb".
    return QString::fromLatin1(QUrl::toPercentEncoding(slug, QByteArray(), QByteArrayLiteral(".~")));
}

// The chapter is zero-padded to four digits, e.g. chapter 7 gives "chapitre-0007.cbz"; chapters
// above 9999 simply get more digits.
QString archivePathIn(const QString& folder, const QString& slug, int chapter)
{
    return folder + QLatin1Char('/') + folderNameFor(slug) + QStringLiteral("/chapitre-")
           + QStringLiteral("%1").arg(chapter, 4, 10, QLatin1Char('0')) + QStringLiteral(".cbz");
}

} // namespace

DownloadRequest DownloadRequest::fromManga(const Manga& manga, int chapter)
{
    DownloadRequest r;
    r.slug = manga.slug;
    r.chapter = chapter;
    r.workTitle = manga.title;
    r.chapterUrlPattern = manga.chapterUrlPattern;
    // Only the manga type is read right to left; the chapter title keeps its default here.
    r.rightToLeft = manga.type == MangaType::manga;
    return r;
}

DownloadQueue::DownloadQueue(std::shared_ptr<PreferenceStore> store, ClientFactory clients, BuildConfig config,
                             Options options, QObject* parent)
    : QObject(parent),
      m_store(std::move(store)),
      m_clients(std::move(clients)),
      m_config(std::move(config)),
      m_options(std::move(options)),
      m_folder(m_options.folder.isEmpty() ? defaultFolder() : m_options.folder),
      m_freeSpace(&DownloadQueue::systemFreeSpace),
      m_alive(std::make_shared<bool>(true))
{
    // At most two decode threads, and at least one even when Qt reports no ideal count.
    m_decodePool.setMaxThreadCount(std::max(1, std::min(2, QThread::idealThreadCount())));
    // A stored value is clamped into range, e.g. 20 saved for requests per site gives 16. A
    // missing value, or a store that throws, falls back to the option value, which is clamped as
    // well.
    const auto setting = [this](const char* key, int fallback, int low, int high) {
        try {
            if (const auto v = m_store.store().getInt(QString::fromLatin1(key)))
                return int(std::clamp<qint64>(*v, low, high));
        } catch (const std::exception&) {
        }
        return fallback;
    };
    m_maxChapters = setting(kMaxChaptersKey, std::clamp(m_options.maxConcurrentChapters, 1, 8), 1, 8);
    m_maxRequests = setting(kMaxRequestsKey, std::clamp(m_options.maxRequestsPerSite, 1, 16), 1, 16);
    // The saved folder must replace the option folder before tidyOnLoad, which builds archive
    // paths and scans for leftovers under m_folder.
    try {
        if (const auto saved = m_store.store().getString(QString::fromLatin1(kFolderKey)); saved && !saved->isEmpty())
            m_folder = *saved;
    } catch (const std::exception&) {
    }
    tidyOnLoad();
}

// m_alive goes false first: coroutines resumed later by the rings see a dead queue and return
// without touching it. Dropping each writer also removes its temporary archive.
DownloadQueue::~DownloadQueue()
{
    *m_alive = false;
    for (const std::shared_ptr<Job>& job : std::as_const(m_jobs)) {
        job->stopped = true;
        job->writer.reset();
        job->client.reset();
        job->wakeup.ring(); // its page workers end from the event loop
    }
    m_jobs.clear();
}

QString DownloadQueue::defaultFolder()
{
    return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) + QStringLiteral("/downloads");
}

// The folder may not exist yet, so the loop climbs to the nearest existing ancestor and stops at
// the root, where the path and its parent match. A result of -1 means unknown, and every caller
// treats a negative value as no reason to refuse.
qint64 DownloadQueue::systemFreeSpace(const QString& folder)
{
    QFileInfo info(folder);
    while (!info.exists() && !info.absolutePath().isEmpty() && info.absoluteFilePath() != info.absolutePath())
        info = QFileInfo(info.absolutePath());
    const QStorageInfo storage(info.absoluteFilePath());
    return storage.isValid() ? storage.bytesAvailable() : -1;
}

// ---- loading ----------------------------------------------------------------------------

void DownloadQueue::tidyOnLoad()
{
    // Walks backwards because a lost archive may drop its entry, which would shift the indexes
    // still to visit. The pump reached through applyTransition does nothing here, since start()
    // has not run yet.
    m_entries = m_store.load();
    bool changedAny = false;
    for (qsizetype i = m_entries.size() - 1; i >= 0; --i) {
        DownloadEntry& e = m_entries[i];
        // States with no Restart move are left as they are.
        const auto t = downloadTransition(e.state, DownloadEvent::Restart);
        if (!t)
            continue;
        if (t->deletesTemporary) {
            const QString temp = ChapterArchiveWriter::temporaryPathFor(archivePath(e.slug, e.chapter));
            if (QFile::exists(temp) && QFile::remove(temp))
                logLine(QStringLiteral("🧹 Archive temporaire supprimée: ") + temp);
        }
        if (e.state != t->next) {
            logLine(QStringLiteral("🔄 Téléchargement interrompu repris au début: ") + chapterLabel(e));
            e.state = t->next;
            changedAny = true;
        }
        // A finished entry is only checked for presence and size here, without opening the
        // archive. changedAny catches only a dropped entry, since applyTransition already saves
        // the list whenever it changes a state.
        if (e.state == DownloadState::Done) {
            const qsizetype before = m_entries.size();
            checkArchive(i, false);
            changedAny = changedAny || m_entries.size() != before;
        }
    }
    // Temporary archives no entry owns any more (a run whose entry was dropped before the
    // queue could be saved).
    QDirIterator it(m_folder, {QStringLiteral("*.cbz.part")}, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        if (QFile::remove(path))
            logLine(QStringLiteral("🧹 Archive temporaire supprimée: ") + path);
    }
    if (changedAny)
        persist();
}

// Has two depths. The quick check only looks at whether the file exists and whether its size
// matches archiveBytes, and skips the size test when archiveBytes is 0. The full check opens the
// archive and compares its page count with pagesTotal, and skips that comparison when pagesTotal
// is 0. For example, with archiveBytes 120000 and a file of 80000 bytes, the quick check reports
// "endommagée: 80000 octets au lieu de 120000".
bool DownloadQueue::checkArchive(qsizetype index, bool listEntries)
{
    const DownloadEntry e = m_entries.at(index);
    const QString path = archivePath(e.slug, e.chapter);
    QString problem;
    const QFileInfo file(path);
    if (!listEntries) {
        if (!file.exists())
            problem = QStringLiteral("absente");
        else if (e.archiveBytes > 0 && file.size() != e.archiveBytes)
            problem = QStringLiteral("endommagée: %1 octets au lieu de %2").arg(file.size()).arg(e.archiveBytes);
        return problem.isEmpty() ? true : archiveLost(index, problem, path);
    }
    const ChapterArchiveReader reader(path);
    if (reader.status() == ChapterArchiveReader::Status::Missing)
        problem = QStringLiteral("absente");
    else if (reader.status() == ChapterArchiveReader::Status::Damaged)
        problem = QStringLiteral("endommagée: ") + reader.problem();
    else if (e.pagesTotal > 0 && reader.pageCount() != e.pagesTotal)
        problem = QStringLiteral("endommagée: %1 pages au lieu de %2").arg(reader.pageCount()).arg(e.pagesTotal);
    if (problem.isEmpty())
        return true;
    return archiveLost(index, problem, path);
}

// Works on a copy, since the transition may drop or reset the entry. It always returns false, so
// checkArchive can return its result directly.
bool DownloadQueue::archiveLost(qsizetype index, const QString& problem, const QString& path)
{
    const DownloadEntry e = m_entries.at(index);
    logLine(QStringLiteral("⚠️ Archive du ") + chapterLabel(e) + QLatin1Char(' ') + problem
            + QStringLiteral(" (") + path + QStringLiteral("): chapitre de nouveau non téléchargé"));
    if (const auto t = downloadTransition(e.state, DownloadEvent::ArchiveLost))
        applyTransition(index, *t, QString());
    return false;
}

// ---- actions ------------------------------------------------------------------------------

void DownloadQueue::start()
{
    // Before this call, enqueue and the transitions only update and save the list.
    m_started = true;
    pump();
}

DownloadQueue::EnqueueResult DownloadQueue::enqueue(const DownloadRequest& request)
{
    // Cleared on every call; only the Invalid and NoSpace results leave a message.
    m_lastRefusal.clear();
    if (request.slug.isEmpty() || request.chapter < 1) {
        m_lastRefusal = QStringLiteral("Chapitre invalide");
        return EnqueueResult::Invalid;
    }
    const QString key = DownloadEntry::keyOf(request.slug, request.chapter);
    // Any existing entry counts, whatever its state: only Done is reported as downloaded, and
    // every other state as already queued.
    if (const qsizetype i = indexOf(key); i >= 0)
        return m_entries.at(i).state == DownloadState::Done ? EnqueueResult::AlreadyDownloaded
                                                            : EnqueueResult::AlreadyQueued;
    // Without a probe, or with an unknown amount of free space, the request is accepted.
    const qint64 free = m_freeSpace ? m_freeSpace(m_folder) : -1;
    if (free >= 0 && free < m_options.minFreeBytes) {
        m_lastRefusal = noSpaceMessage(free);
        logLine(QStringLiteral("⚠️ Téléchargement refusé (") + megabytes(free) + QStringLiteral(" Mo libres): chapitre ")
                + QString::number(request.chapter) + QStringLiteral(" de ") + request.slug);
        return EnqueueResult::NoSpace;
    }
    DownloadEntry e;
    e.slug = request.slug;
    e.chapter = request.chapter;
    e.workTitle = request.workTitle;
    e.chapterTitle = request.chapterTitle;
    e.chapterUrlPattern = request.chapterUrlPattern;
    e.rightToLeft = request.rightToLeft;
    // Appended at the end, so pump starts it after the Waiting entries already in the list.
    m_entries.append(e);
    logLine(QStringLiteral("📥 Téléchargement ajouté: ") + chapterLabel(e));
    persist();
    notify(key, e.slug, e.chapter);
    pump();
    return EnqueueResult::Queued;
}

bool DownloadQueue::pause(const QString& slug, int chapter)
{
    return act(DownloadEntry::keyOf(slug, chapter), DownloadEvent::Pause);
}
bool DownloadQueue::resume(const QString& slug, int chapter)
{
    return act(DownloadEntry::keyOf(slug, chapter), DownloadEvent::Resume);
}
bool DownloadQueue::retry(const QString& slug, int chapter)
{
    return act(DownloadEntry::keyOf(slug, chapter), DownloadEvent::Retry);
}
bool DownloadQueue::cancel(const QString& slug, int chapter)
{
    return act(DownloadEntry::keyOf(slug, chapter), DownloadEvent::Cancel);
}
bool DownloadQueue::remove(const QString& slug, int chapter)
{
    return act(DownloadEntry::keyOf(slug, chapter), DownloadEvent::Remove);
}
int DownloadQueue::pauseAll() { return actOnAll(DownloadEvent::Pause); }
int DownloadQueue::resumeAll() { return actOnAll(DownloadEvent::Resume); }
int DownloadQueue::retryAll() { return actOnAll(DownloadEvent::Retry); }
int DownloadQueue::cancelAll() { return actOnAll(DownloadEvent::Cancel); }
int DownloadQueue::removeAll() { return actOnAll(DownloadEvent::Remove); }

// Returns false when the key is unknown or when the transition table has no move for this event in
// the current state.
bool DownloadQueue::act(const QString& key, DownloadEvent event, const QString& reason)
{
    const qsizetype i = indexOf(key);
    if (i < 0)
        return false;
    const auto t = downloadTransition(m_entries.at(i).state, event);
    if (!t)
        return false;
    applyTransition(i, *t, reason);
    return true;
}

// Returns how many entries the event actually applied to.
int DownloadQueue::actOnAll(DownloadEvent event)
{
    // Keys first: each action may start or drop entries.
    QStringList keys;
    for (const DownloadEntry& e : m_entries)
        keys << e.key();
    // Stopping from the back keeps the running chapters from being replaced, one after the
    // other, by the waiting ones that each stop sets free.
    if (event == DownloadEvent::Pause || event == DownloadEvent::Cancel || event == DownloadEvent::Remove)
        std::reverse(keys.begin(), keys.end());
    int count = 0;
    for (const QString& key : keys)
        count += act(key, event) ? 1 : 0;
    return count;
}

void DownloadQueue::applyTransition(qsizetype index, const DownloadTransition& t, const QString& reason)
{
    // Key, slug and chapter are copied because removeAt would leave e dangling.
    DownloadEntry& e = m_entries[index];
    const QString key = e.key();
    const QString slug = e.slug;
    const int chapter = e.chapter;
    // Stopping first removes the job from m_jobs, so the check below can tell whether another run
    // still owns the temporary file.
    if (t.stopsWork)
        stopJob(key);
    const QString archive = archivePath(slug, chapter);
    if (t.deletesTemporary && !m_jobs.contains(key))
        QFile::remove(ChapterArchiveWriter::temporaryPathFor(archive));
    if (t.deletesArchive && QFile::exists(archive)) {
        QFile::remove(archive);
        QDir().rmdir(QFileInfo(archive).absolutePath()); // only when nothing else is left there
    }
    if (t.outcome == DownloadTransition::Outcome::Drop) {
        m_entries.removeAt(index);
    } else {
        e.state = t.next;
        // The reason is kept only in Failed. A failed entry also keeps pagesTotal, so the size of
        // the chapter stays visible.
        e.reason = t.next == DownloadState::Failed ? reason : QString();
        if (t.next == DownloadState::Waiting || t.next == DownloadState::Paused || t.next == DownloadState::Failed) {
            e.pagesDone = 0;
            e.bytesReceived = 0;
            e.archiveBytes = 0;
            if (t.next != DownloadState::Failed)
                e.pagesTotal = 0;
        }
    }
    persist();
    notify(key, slug, chapter);
    pump();
}

qsizetype DownloadQueue::indexOf(const QString& key) const
{
    for (qsizetype i = 0; i < m_entries.size(); ++i)
        if (m_entries.at(i).key() == key)
            return i;
    return -1;
}

// The key is not used.
void DownloadQueue::notify(const QString&, const QString& slug, int chapter)
{
    emit entryChanged(slug, chapter);
    emit changed();
}

void DownloadQueue::persist() { m_store.save(m_entries); }

void DownloadQueue::saveSetting(const char* key, int value)
{
    // The save runs on its own and its errors are only logged; the new value already applies in
    // memory.
    auto write = [](std::shared_ptr<bool> alive, DownloadStore* store, QString k, int v) -> QCoro::Task<void> {
        try {
            co_await store->store().setInt(k, v);
        } catch (const std::exception& e) {
            logLine(QStringLiteral("⚠️ Réglage des téléchargements non enregistré: ") + errorText(e));
        }
    };
    write(m_alive, &m_store, QString::fromLatin1(key), value);
}

void DownloadQueue::setMaxConcurrentChapters(int count)
{
    // Lowering the limit stops no running chapter: pump only starts new ones while fewer are
    // running. Raising it starts waiting chapters at once.
    count = std::clamp(count, 1, 8);
    if (count == m_maxChapters)
        return;
    m_maxChapters = count;
    saveSetting(kMaxChaptersKey, count);
    emit changed();
    pump();
}

void DownloadQueue::setMaxRequestsPerSite(int count)
{
    count = std::clamp(count, 1, 16);
    if (count == m_maxRequests)
        return;
    m_maxRequests = count;
    saveSetting(kMaxRequestsKey, count);
    // Requests waiting in acquire re-check against the new limit. Requests already under way
    // finish, and each running chapter keeps the number of workers it started with.
    for (auto& [site, gate] : m_gates)
        gate->wakeup.ring();
    emit changed();
}

// Returns an empty string on success, or when the folder is unchanged, and a message to show
// otherwise.
QString DownloadQueue::setFolder(const QString& folder)
{
    const QString target = QDir::cleanPath(QDir(folder).absolutePath());
    const QString previous = m_folder;
    if (folder.trimmed().isEmpty())
        return QStringLiteral("Choisissez un dossier pour les téléchargements.");
    if (target == QDir::cleanPath(QDir(previous).absolutePath()))
        return {};
    if (!QDir().mkpath(target) || !QFileInfo(target).isWritable())
        return QStringLiteral("Impossible d'utiliser le dossier ") + target + QStringLiteral(" pour les téléchargements.");

    // Running chapters stop while their folder changes, and start over in the new one.
    const QStringList running = m_jobs.keys();
    // Pause is applied while m_folder still names the old folder, so the temporary archives of
    // these runs are removed from there.
    for (const QString& key : running)
        act(key, DownloadEvent::Pause);

    QList<QPair<QString, QString>> moved; // from, to
    QString problem;
    // Only finished archives move; paused and failed chapters start over from nothing. An existing
    // file at the destination is replaced.
    for (const DownloadEntry& e : std::as_const(m_entries)) {
        if (e.state != DownloadState::Done)
            continue;
        const QString from = archivePathIn(previous, e.slug, e.chapter);
        const QString to = archivePathIn(target, e.slug, e.chapter);
        if (!QFile::exists(from))
            continue; // lost: the next look at it says so
        QDir().mkpath(QFileInfo(to).absolutePath());
        if (QFile::exists(to))
            QFile::remove(to);
        // Across disks QFile::rename copies, then removes the original.
        if (!QFile::rename(from, to)) {
            problem = QStringLiteral("Impossible de déplacer ") + from + QStringLiteral(" vers ") + to
                      + QLatin1Char('.');
            break;
        }
        moved.append({from, to});
    }
    // On the first failure, the archives already moved go back and the paused chapters resume in
    // the old folder.
    if (!problem.isEmpty()) {
        for (const auto& [from, to] : std::as_const(moved))
            QFile::rename(to, from);
        for (const QString& key : running)
            act(key, DownloadEvent::Resume);
        logLine(QStringLiteral("⚠️ Dossier des téléchargements inchangé: ") + problem);
        return problem;
    }
    for (const auto& [from, to] : std::as_const(moved))
        QDir().rmdir(QFileInfo(from).absolutePath()); // only when nothing else is left there
    // m_folder changes only once every move has succeeded. The resumes below then restart the
    // stopped chapters under the new path.
    m_folder = target;
    logLine(QStringLiteral("📁 Dossier des téléchargements: ") + target + QStringLiteral(" (")
            + QString::number(moved.size()) + QStringLiteral(" archive(s) déplacée(s))"));
    auto save = [](std::shared_ptr<bool>, DownloadStore* store, QString key, QString value) -> QCoro::Task<void> {
        try {
            co_await store->store().setString(key, value);
        } catch (const std::exception& e) {
            logLine(QStringLiteral("⚠️ Réglage des téléchargements non enregistré: ") + errorText(e));
        }
    };
    save(m_alive, &m_store, QString::fromLatin1(kFolderKey), target);
    emit changed();
    for (const QString& key : running)
        act(key, DownloadEvent::Resume);
    return {};
}

// ---- queries ------------------------------------------------------------------------------

std::optional<DownloadEntry> DownloadQueue::entry(const QString& slug, int chapter) const
{
    const qsizetype i = indexOf(DownloadEntry::keyOf(slug, chapter));
    if (i < 0)
        return std::nullopt;
    return m_entries.at(i);
}

// Counts only the finished chapters of this slug.
int DownloadQueue::downloadedCount(const QString& slug) const
{
    return int(std::count_if(m_entries.begin(), m_entries.end(), [&slug](const DownloadEntry& e) {
        return e.slug == slug && e.state == DownloadState::Done;
    }));
}

bool DownloadQueue::isDownloaded(const QString& slug, int chapter) const
{
    const auto e = entry(slug, chapter);
    return e && e->state == DownloadState::Done;
}

QString DownloadQueue::archivePath(const QString& slug, int chapter) const
{
    return archivePathIn(m_folder, slug, chapter);
}

// Opens the archive and lists its pages. If the archive is missing or damaged, the entry leaves
// Done through ArchiveLost and the result is empty.
QString DownloadQueue::downloadedArchive(const QString& slug, int chapter)
{
    const qsizetype i = indexOf(DownloadEntry::keyOf(slug, chapter));
    if (i < 0 || m_entries.at(i).state != DownloadState::Done)
        return {};
    if (!checkArchive(i))
        return {};
    return archivePath(slug, chapter);
}

// Ignored unless the chapter is finished; the caller's problem text is logged before the entry
// leaves Done.
void DownloadQueue::reportDamagedArchive(const QString& slug, int chapter, const QString& problem)
{
    const qsizetype i = indexOf(DownloadEntry::keyOf(slug, chapter));
    if (i < 0 || m_entries.at(i).state != DownloadState::Done)
        return;
    logLine(QStringLiteral("⚠️ Archive du ") + chapterLabel(m_entries.at(i)) + QStringLiteral(" endommagée: ") + problem
            + QStringLiteral(": chapitre de nouveau non téléchargé"));
    act(m_entries.at(i).key(), DownloadEvent::ArchiveLost);
}

// Uses the archive sizes recorded when each run finished, without reading the disk again.
qint64 DownloadQueue::bytesUsed() const
{
    qint64 total = 0;
    for (const DownloadEntry& e : m_entries)
        if (e.state == DownloadState::Done)
            total += e.archiveBytes;
    return total;
}

qint64 DownloadQueue::freeBytes() const { return m_freeSpace ? m_freeSpace(m_folder) : -1; }

// site takes the host:port form built by siteOf.
int DownloadQueue::requestsInFlight(const QString& site) const
{
    const auto it = m_gates.find(site);
    return it == m_gates.end() ? 0 : it->second->inUse;
}

int DownloadQueue::peakRequestsInFlight(const QString& site) const
{
    const auto it = m_gates.find(site);
    return it == m_gates.end() ? 0 : it->second->peak;
}

// ---- running ------------------------------------------------------------------------------

void DownloadQueue::pump()
{
    // Jobs start only after start().
    if (!m_started)
        return;
    // startJob can reach finishJob, and through it applyTransition and pump again, before it
    // returns. The nested call only asks the outer loop to scan once more.
    if (m_pumping) {
        m_pumpAgain = true;
        return;
    }
    m_pumping = true;
    do {
        m_pumpAgain = false;
        // Each pass starts at most one job, then rescans from the top, because starting it may
        // have changed the list.
        for (qsizetype i = 0; i < m_entries.size() && m_jobs.size() < m_maxChapters; ++i) {
            if (m_entries.at(i).state != DownloadState::Waiting)
                continue;
            startJob(i);
            m_pumpAgain = true; // the list may have changed under us: scan again
            break;
        }
    } while (m_pumpAgain);
    m_pumping = false;
}

void DownloadQueue::startJob(qsizetype index)
{
    // The entry's archiveBytes is not reset here.
    DownloadEntry& e = m_entries[index];
    const auto t = downloadTransition(e.state, DownloadEvent::Start);
    if (!t)
        return;
    e.state = t->next;
    e.reason.clear();
    e.pagesDone = 0;
    e.pagesTotal = 0;
    e.bytesReceived = 0;
    auto job = std::make_shared<Job>();
    job->key = e.key();
    job->entry = e;
    // Each run gets its own client. Without a factory it is null, and every fetch then fails as
    // Cancelled.
    job->client = m_clients ? m_clients() : nullptr;
    m_jobs.insert(job->key, job);
    persist();
    notify(job->key, e.slug, e.chapter);
    runJob(job);
}

// Because take removes the run from m_jobs, the later calls to finishJob and updateRunning for it
// do nothing.
void DownloadQueue::stopJob(const QString& key)
{
    const std::shared_ptr<Job> job = m_jobs.take(key);
    if (!job)
        return;
    job->stopped = true;
    job->writer.reset(); // the temporary archive goes at once
    job->client.reset(); // ends the run's requests
    job->wakeup.ring();
    // Every gate is rung, so the run's requests waiting in acquire leave their line.
    for (auto& [site, gate] : m_gates)
        gate->wakeup.ring(); // its requests waiting for a slot give up
    logLine(QStringLiteral("⏸️ Téléchargement arrêté: ") + chapterLabel(job->entry));
}

// A gate is created on first use for its host:port, and nothing here removes one. Fetches
// therefore keep the raw pointer across suspensions.
DownloadQueue::SiteGate* DownloadQueue::gateFor(const QUrl& url)
{
    auto& gate = m_gates[siteOf(url)];
    if (!gate)
        gate = std::make_unique<SiteGate>();
    return gate.get();
}

// Slots go out in ticket order, first come first served. Example with a limit of 2, inUse 2 and
// line [5,6]: a request ends, inUse drops to 1 and the gate rings. Ticket 5 is at the front and
// takes the slot, bringing inUse back to 2, then rings. Ticket 6 is now at the front but finds the
// limit reached, so it waits.
QCoro::Task<bool> DownloadQueue::acquire(SiteGate* gate, std::shared_ptr<Job> job)
{
    const auto alive = m_alive;
    const quint64 ticket = gate->nextTicket++;
    gate->line.push_back(ticket);
    while (*alive && !job->stopped && (gate->inUse >= m_maxRequests || gate->line.front() != ticket)) {
        DownloadWakeup::Awaiter slotFreed = gate->wakeup.next();
        co_await slotFreed;
    }
    // With the queue gone the gate is gone too, so it returns without touching it.
    if (!*alive)
        co_return false;
    // The ticket leaves the line whether it got a slot or its run stopped. The ring lets the new
    // front re-check, since the ring that woke this one has been used up.
    gate->line.erase(std::find(gate->line.begin(), gate->line.end(), ticket));
    if (!gate->line.empty())
        gate->wakeup.ring(); // the next in line looks again
    if (job->stopped)
        co_return false;
    ++gate->inUse;
    gate->peak = std::max(gate->peak, gate->inUse);
    co_return true;
}

// Loops over attempts. Each attempt takes a slot and gives it back as soon as the send ends, so no
// slot is held while sleeping between tries. *lastFailure always holds the most recent failure.
// Returns a response only for status 200, and nullopt when the run stops, the queue dies or
// retryDecision gives up.
QCoro::Task<std::optional<HttpResponse>> DownloadQueue::fetch(std::shared_ptr<Job> job, QUrl url,
                                                              milliseconds limit, qint64 maxBytes, bool textBody,
                                                              QString what, FetchFailure* lastFailure)
{
    const auto alive = m_alive;
    SiteGate* gate = gateFor(url);
    for (int attempt = 1;; ++attempt) {
        if (!co_await acquire(gate, job))
            co_return std::nullopt;
        std::optional<HttpResponse> response;
        FetchFailure failure;
        if (!job->client) {
            failure.kind = FetchFailure::Kind::Cancelled;
        } else {
            HttpRequest request;
            request.method = HttpMethod::Get;
            request.url = url;
            request.timeout = limit;
            // A maxBytes of 0 leaves the request's default body limit in place.
            if (maxBytes > 0)
                request.maxBodyBytes = maxBytes;
            request.textBody = textBody;
            try {
                response = co_await job->client->send(std::move(request));
            } catch (const HttpError& e) {
                failure = FetchFailure::fromHttpError(e);
            } catch (const std::exception& e) {
                failure.kind = FetchFailure::Kind::Protocol;
                failure.detail = errorText(e);
            }
        }
        if (!*alive)
            co_return std::nullopt;
        // The slot is given back before the stopped check, so a stopped run never keeps one.
        --gate->inUse;
        gate->wakeup.ring();
        if (job->stopped)
            co_return std::nullopt;

        if (response && response->status == 200)
            co_return response;
        // Any status other than 200 becomes a Status failure carrying Retry-After, so
        // retryDecision can honour the server's wait.
        if (response) {
            failure.kind = FetchFailure::Kind::Status;
            failure.status = response->status;
            failure.retryAfter = response->header("Retry-After");
            failure.detail = QStringLiteral("HTTP ") + QString::number(response->status);
        }
        response.reset();
        *lastFailure = failure;
        const RetryDecision decision =
            retryDecision(failure, attempt, m_options.retry, QDateTime::currentDateTimeUtc());
        if (!decision.retry) {
            logLine(QStringLiteral("❌ Téléchargement de ") + what + QStringLiteral(" (") + chapterLabel(job->entry)
                    + QStringLiteral(") abandonné après ") + QString::number(attempt) + QStringLiteral(" essai(s): ")
                    + failure.detail);
            co_return std::nullopt;
        }
        logLine(QStringLiteral("🔁 Nouvel essai pour ") + what + QStringLiteral(" (") + chapterLabel(job->entry)
                + QStringLiteral(") dans ") + QString::number(decision.wait.count()) + QStringLiteral(" ms: ")
                + failure.detail);
        co_await QCoro::sleepFor(decision.wait);
        if (!*alive || job->stopped)
            co_return std::nullopt;
    }
}

// Fetches the chapter page, extracts and resolves the image addresses, opens the archive, runs the
// page workers, then commits. A MessageError keeps its own text as the failure reason, and any
// other exception goes through errorText. A stopped run returns without finishJob, because stopJob
// has already dealt with its entry.
QCoro::Task<void> DownloadQueue::runJob(std::shared_ptr<Job> job)
{
    const auto alive = m_alive;
    const DownloadEntry e = job->entry;
    std::optional<QString> failure;
    logLine(QStringLiteral("⬇️ Téléchargement du ") + chapterLabel(e));
    try {
        const qint64 free = m_freeSpace ? m_freeSpace(m_folder) : -1;
        if (free >= 0 && free < m_options.minFreeBytes)
            throw MessageError(noSpaceMessage(free));
        if (e.chapterUrlPattern.isEmpty())
            throw MessageError(QStringLiteral("URL pattern non trouvé pour ce manga"));
        job->chapterUrl = chapterAddress(e.chapterUrlPattern, e.chapter);
        logLine(QStringLiteral("🔗 URL du chapitre: ") + job->chapterUrl);

        FetchFailure pageFailure;
        std::optional<HttpResponse> page = co_await fetch(job, QUrl(job->chapterUrl), m_options.pageTimeLimit, 0, true,
                                                          QStringLiteral("la page du chapitre"), &pageFailure);
        // Every await below is followed by this check.
        if (!*alive || job->stopped)
            co_return;
        if (!page) {
            // The reader's own texts for the chapter page.
            if (pageFailure.kind == FetchFailure::Kind::Timeout)
                throw MessageError(QStringLiteral("Délai d'attente dépassé pour charger le chapitre"));
            if (pageFailure.kind == FetchFailure::Kind::Status)
                throw MessageError(QStringLiteral("Impossible de charger le chapitre (")
                                   + QString::number(pageFailure.status) + QLatin1Char(')'));
            throw MessageError(failureReason(pageFailure, QStringLiteral("la page du chapitre")));
        }

        HtmlDocument document = HtmlDocument::parse(page->body);
        page.reset();
        ExtractionHooks hooks; // no prefetch: the pages are fetched below
        // Lets extraction stop early once the run is stopped or the queue is gone.
        hooks.keepGoing = [job, alive] { return *alive && !job->stopped; };
        const ChapterExtraction extraction =
            co_await extractChapterPages(std::move(document), job->chapterUrl, std::move(hooks), m_config);
        if (!*alive || job->stopped || extraction.interrupted)
            co_return;
        requirePages(extraction);

        for (const QString& src : extraction.pages) {
            // Some layouts keep an address as the page gave it: resolve it against the
            // chapter's address, as a browser would.
            const QUrl url(src);
            // A valid absolute address is kept as is. A scheme-relative or relative one goes
            // through normalizeImageUrl with the chapter's address as the base.
            job->urls << (url.isValid() && !url.scheme().isEmpty() ? src : normalizeImageUrl(src, job->chapterUrl));
        }
        // Shows the page total as soon as it is known, before any page arrives.
        if (const qsizetype i = indexOf(job->key); i >= 0) {
            m_entries[i].pagesTotal = int(job->urls.size());
            notify(job->key, e.slug, e.chapter);
        }
        logLine(QStringLiteral("🖼️ ") + QString::number(job->urls.size()) + QStringLiteral(" pages à télécharger pour le ")
                + chapterLabel(e));

        job->writer = std::make_unique<ChapterArchiveWriter>(archivePath(e.slug, e.chapter));
        job->writer->open();

        std::vector<QCoro::Task<void>> workers;
        // One worker per allowed request on the site, but never more than there are pages, and at
        // least one. For example, a limit of 16 with 5 pages gives 5 workers.
        const int count = std::max(1, std::min<int>(m_maxRequests, int(job->urls.size())));
        for (int i = 0; i < count; ++i)
            workers.push_back(pageWorker(job));
        for (auto& worker : workers)
            co_await std::move(worker);
        // Workers can finish while page decode checks are still running on the pool. checkPage
        // rings after each one, so this waits until all are done.
        while (*alive && !job->stopped && job->checking > 0) {
            DownloadWakeup::Awaiter checked = job->wakeup.next();
            co_await checked;
        }
        if (!*alive || job->stopped)
            co_return;
        if (job->failure)
            throw MessageError(*job->failure);
        // The archive is committed only if every page was written.
        if (!job->writer || job->written != job->urls.size())
            throw MessageError(QStringLiteral("Téléchargement incomplet"));

        ComicInfo info;
        // The series falls back to the slug when the work has no title.
        info.series = e.workTitle.isEmpty() ? e.slug : e.workTitle;
        info.number = QString::number(e.chapter);
        info.title = e.chapterTitle;
        info.web = job->chapterUrl;
        info.manga = e.rightToLeft ? ComicInfo::MangaFlag::YesAndRightToLeft : ComicInfo::MangaFlag::Unknown;
        job->writer->commit(info);
    } catch (const MessageError& error) {
        failure = error.message();
    } catch (...) {
        failure = errorText(std::current_exception());
    }
    if (!*alive || job->stopped)
        co_return;
    finishJob(job, failure);
}

// All workers share nextToFetch, and each claims the next page in turn. On a failure, the first
// reason is kept, a ring alerts the others and runJob, and the remaining workers leave at their
// loop test.
QCoro::Task<void> DownloadQueue::pageWorker(std::shared_ptr<Job> job)
{
    const auto alive = m_alive;
    const int total = int(job->urls.size());
    while (*alive && !job->stopped && !job->failure && job->nextToFetch < total) {
        // Limits how far fetching may run ahead of writing, so that the ready map stays small.
        // With a window of 4 and written at 3, pages 3 to 6 may be claimed, and a worker wanting
        // page 7 waits. A window below 1 counts as 1, which makes fetching strictly sequential.
        if (job->nextToFetch >= job->written + std::max(1, m_options.reorderWindow)) {
            // Far enough ahead of the next page to write: wait for it.
            DownloadWakeup::Awaiter written = job->wakeup.next();
            co_await written;
            continue;
        }
        const int index = job->nextToFetch++;
        const QString what = QStringLiteral("la page ") + QString::number(index + 1);
        FetchFailure failure;
        std::optional<HttpResponse> response = co_await fetch(job, QUrl(job->urls.at(index)), m_options.imageTimeLimit,
                                                              m_options.maxImageBytes, false, what, &failure);
        if (!*alive || job->stopped)
            co_return;
        if (!response) {
            if (!job->failure)
                job->failure = failureReason(failure, what);
            job->wakeup.ring();
            co_return;
        }
        job->bytes += response->rawBody.size();
        // Checked off the interface thread while this worker fetches the next page.
        ++job->checking;
        checkPage(job, index, response->rawBody);
        response.reset();
    }
}

// Runs imageDecodeProblem on the decode pool; it gives nullopt for a valid image and a problem
// text otherwise. checking drops even for a stopped run, and the ring at the end wakes both
// runJob's wait on checking and any worker held back by the reorder window.
QCoro::Task<void> DownloadQueue::checkPage(std::shared_ptr<Job> job, int index, QByteArray bytes)
{
    const auto alive = m_alive;
    QFuture<std::optional<QString>> decoding = QtConcurrent::run(&m_decodePool, &imageDecodeProblem, bytes);
    const std::optional<QString> problem = co_await decoding;
    if (!*alive)
        co_return;
    --job->checking;
    if (!job->stopped) {
        if (problem) {
            FetchFailure failure;
            failure.kind = FetchFailure::Kind::NotImage;
            failure.detail = *problem;
            const QString what = QStringLiteral("la page ") + QString::number(index + 1);
            // Capitalises the label for the log, e.g. "la page 3" becomes "La page 3".
            logLine(QStringLiteral("❌ ") + what.left(1).toUpper() + what.mid(1) + QStringLiteral(" (")
                    + chapterLabel(job->entry) + QStringLiteral(") n'est pas une image: ") + *problem);
            // Only the first failure of the run is kept.
            if (!job->failure)
                job->failure = failureReason(failure, what);
        } else {
            job->ready.emplace(index, std::move(bytes));
            writeReadyPages(job);
        }
    }
    job->wakeup.ring();
}

// Writes consecutive pages starting at written and stops at the first gap. Example: with written
// at 2 and ready holding {3,4}, nothing is written. When page 2 arrives, pages 2, 3 and 4 are
// written, leaving written at 5. It does nothing once the writer is gone or a failure is recorded.
void DownloadQueue::writeReadyPages(const std::shared_ptr<Job>& job)
{
    while (job->writer && !job->failure) {
        const auto it = job->ready.find(job->written);
        if (it == job->ready.end())
            break;
        try {
            job->writer->addPage(it->second);
        } catch (const std::exception& error) {
            // A write error is reported as lack of space when free space has fallen below the
            // minimum, and as a write error otherwise. The loop then stops on the failure.
            const qint64 free = m_freeSpace ? m_freeSpace(m_folder) : -1;
            job->failure = free >= 0 && free < m_options.minFreeBytes
                               ? noSpaceMessage(free)
                               : QStringLiteral("Écriture de l'archive impossible : ") + errorText(error);
        }
        job->ready.erase(it);
        ++job->written;
    }
    updateRunning(job);
    job->wakeup.ring();
}

// Publishes progress only while this run is still the registered one for its entry.
void DownloadQueue::updateRunning(const std::shared_ptr<Job>& job)
{
    const qsizetype i = indexOf(job->key);
    if (i < 0 || m_jobs.value(job->key) != job)
        return;
    DownloadEntry& e = m_entries[i];
    e.pagesDone = job->written;
    e.bytesReceived = job->bytes;
    notify(job->key, e.slug, e.chapter);
}

// Ignores a run that is no longer registered, whether it was stopped or replaced by a newer run of
// the same chapter. The run leaves m_jobs before the transition, so the pump inside act can fill
// its place.
void DownloadQueue::finishJob(const std::shared_ptr<Job>& job, std::optional<QString> failure)
{
    if (m_jobs.value(job->key) != job)
        return;
    m_jobs.remove(job->key);
    job->writer.reset(); // removes the temporary archive of a run that did not commit
    job->client.reset();
    const qsizetype i = indexOf(job->key);
    // The entry was dropped while the run went on; its place is still offered to a waiting
    // chapter.
    if (i < 0) {
        pump();
        return;
    }
    DownloadEntry& e = m_entries[i];
    if (failure) {
        logLine(QStringLiteral("❌ Échec du téléchargement du ") + chapterLabel(e) + QStringLiteral(": ") + *failure);
        act(job->key, DownloadEvent::Fail, *failure);
    } else {
        e.pagesTotal = int(job->urls.size());
        e.pagesDone = e.pagesTotal;
        e.bytesReceived = job->bytes;
        // The committed file's size is stored, so the quick size check at the next load can detect
        // a damaged archive.
        e.archiveBytes = QFileInfo(archivePath(e.slug, e.chapter)).size();
        // Capitalises the label for the log: "chapitre 3 de x" becomes "Chapitre 3 de x".
        logLine(QStringLiteral("✅ ") + chapterLabel(e).replace(0, 1, QStringLiteral("C")) + QStringLiteral(" téléchargé: ")
                + QString::number(e.pagesTotal) + QStringLiteral(" pages, ") + QString::number(e.archiveBytes)
                + QStringLiteral(" octets"));
        act(job->key, DownloadEvent::Finish);
    }
}

} // namespace kestrova
