#include "image_cache.h"

#include "chapter_archive.h"
#include "log.h"
#include "stray_files.h"

#include <QPointer>

#include <QBuffer>
#include <QCoroSignal>
#include <QCoroTimer>
#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QFutureWatcher>
#include <QImageReader>
#include <QCoroFuture>
#include <QtConcurrent/QtConcurrentRun>
#include <QRegularExpression>
#include <QSaveFile>
#include <QStandardPaths>
#include <QUrlQuery>
#include <QtMath>
#include <algorithm>
#include <coroutine>
#include <vector>

namespace kestrova {
namespace {
ImageCache* g_instance = nullptr;

// Archive entries kept as bytes after a read: the bands of a tall page are decoded from
// them without reading the archive again for each band.
constexpr int kKeptArchiveEntries = 6;
constexpr qint64 kKeptArchiveBytes = 64LL * 1024 * 1024;

bool isArchiveUrl(const QUrl& url) { return url.scheme() == QLatin1String(ImageCache::kArchiveScheme); }

// One page read from an archive on a worker thread, or why it could not be.
struct EntryRead {
    QByteArray bytes;
    QString error;
};

EntryRead archiveEntryJob(QString path, int page)
{
    try {
        const ChapterArchiveReader reader(path);
        if (reader.status() != ChapterArchiveReader::Status::Ok)
            return {{}, reader.problem()};
        QByteArray bytes = reader.readPage(page);
        if (bytes.isEmpty())
            return {{}, QStringLiteral("page %1 vide").arg(page + 1)};
        return {bytes, {}};
    } catch (const std::exception& e) {
        return {{}, errorText(e)};
    } catch (...) {
        return {{}, QStringLiteral("Erreur inconnue")};
    }
}
} // namespace

struct ImageCache::InFlight {
    ImageDownload signal;
};

ImageCache::ImageCache(std::shared_ptr<HttpClient> client, Options options, QObject* parent)
    : QObject(parent), m_client(std::move(client)), m_options(std::move(options)),
      m_memoryMax(m_options.memoryMaxEntries), m_memoryMaxBytes(m_options.memoryMaxBytes),
      m_alive(std::make_shared<bool>(true))
{
    m_pool.setMaxThreadCount(std::max(1, m_options.decodeThreads));
    m_diskPool.setMaxThreadCount(1);
    m_folder = m_options.diskFolder;
    if (m_folder.isEmpty())
        m_folder = QStandardPaths::writableLocation(QStandardPaths::CacheLocation) + QStringLiteral("/images");
}

ImageCache::~ImageCache()
{
    *m_alive = false;
    // Running and queued decodes finish (their waiters see the cache gone); disk copies
    // being written are put in place for the next start.
    m_pool.waitForDone();
    m_diskPool.waitForDone();
    if (g_instance == this)
        g_instance = nullptr;
}

ImageCache* ImageCache::instance() { return g_instance; }
void ImageCache::setInstance(ImageCache* cache) { g_instance = cache; }

QString ImageCache::diskPathFor(const QUrl& url) const
{
    const QByteArray key = url.toString(QUrl::FullyEncoded).toUtf8();
    return m_folder + QLatin1Char('/')
           + QString::fromLatin1(QCryptographicHash::hash(key, QCryptographicHash::Sha256).toHex());
}

bool ImageCache::isOnDisk(const QUrl& url) const { return QFileInfo::exists(diskPathFor(url)); }

QString ImageCache::memoryKey(const QUrl& url, const ImageDecodeLimits& l) const
{
    return QStringLiteral("%1|%2|%3|").arg(l.maxWidth).arg(l.maxHeight).arg(l.maxBytes)
           + url.toString(QUrl::FullyEncoded);
}

QString ImageCache::bandKey(const QUrl& url, const QRect& clip, const QSize& decoded) const
{
    return QStringLiteral("band|%1,%2,%3,%4|%5,%6|")
               .arg(clip.x())
               .arg(clip.y())
               .arg(clip.width())
               .arg(clip.height())
               .arg(decoded.width())
               .arg(decoded.height())
           + url.toString(QUrl::FullyEncoded);
}

bool ImageCache::isInMemory(const QUrl& url, const ImageDecodeLimits& limits) const
{
    return m_index.contains(memoryKey(url, limits));
}

bool ImageCache::isBandInMemory(const QUrl& url, const QRect& clip, const QSize& decoded) const
{
    return m_index.contains(bandKey(url, clip, decoded.isEmpty() ? clip.size() : decoded));
}

std::optional<QImage> ImageCache::recall(const QString& key)
{
    auto it = m_index.find(key);
    if (it == m_index.end())
        return std::nullopt;
    // Refresh its place in the memory cache; hand out a copy, not a move out of the cache.
    m_lru.splice(m_lru.begin(), m_lru, it.value());
    return QImage(m_lru.front().second);
}

void ImageCache::remember(const QString& key, const QImage& image)
{
    if (m_memoryMax <= 0)
        return;
    auto it = m_index.find(key);
    if (it != m_index.end()) {
        m_memoryBytes -= it.value()->second.sizeInBytes();
        m_lru.erase(it.value());
        m_index.erase(it);
    }
    m_lru.emplace_front(key, image);
    m_index.insert(key, m_lru.begin());
    m_memoryBytes += image.sizeInBytes();
    trimMemory();
}

void ImageCache::trimMemory()
{
    // The entry limit always holds; the byte budget keeps at least the newest image.
    while (!m_lru.empty()
           && (int(m_lru.size()) > m_memoryMax
               || (m_memoryMaxBytes > 0 && m_memoryBytes > m_memoryMaxBytes && m_lru.size() > 1))) {
        m_memoryBytes -= m_lru.back().second.sizeInBytes();
        m_index.remove(m_lru.back().first);
        m_lru.pop_back();
    }
}

void ImageCache::clearMemory()
{
    m_lru.clear();
    m_index.clear();
    m_memoryBytes = 0;
}

void ImageCache::setMemoryMaxEntries(int count)
{
    m_memoryMax = std::max(0, count);
    trimMemory();
}

void ImageCache::setMemoryMaxBytes(qint64 bytes)
{
    m_memoryMaxBytes = std::max<qint64>(0, bytes);
    trimMemory();
}

namespace {

// Bytes that are no image (an error page served with a 200, a cut download): kept on
// disk, they would fail again at every later visit, even once the site is fixed.
class UnreadableImage : public ImageLoadError {
public:
    using ImageLoadError::ImageLoadError;
};

// A decoded image or the text of why it could not be decoded (worker results cross
// threads as values: exceptions stay on the worker).
struct DecodeResult {
    QImage image;
    ImageInfo info;
    QString error;
    bool unreadable = false; // the bytes are not an image this decoder can read
};

// A worker's result, awaited so that the waiting coroutine always resumes from the UI
// thread's event loop, even when the job is already done by the time it is awaited:
// awaiting a finished QFuture directly would carry on at once, and a caller would see
// its request answered before the call that made it has returned.
struct QueuedDecodeResult {
    QFuture<DecodeResult> future;

    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> waiting)
    {
        // The watcher reports a future that is already finished through a posted event.
        auto* watcher = new QFutureWatcher<DecodeResult>();
        QObject::connect(watcher, &QFutureWatcherBase::finished, watcher, [watcher, waiting] {
            watcher->deleteLater();
            waiting.resume();
        });
        watcher->setFuture(future);
    }
    DecodeResult await_resume() const { return future.result(); }
};

// Runs a job on the pool, catching what it throws. Jobs take their inputs as arguments
// (copied by QtConcurrent), never as captures of a coroutine's locals.
template<typename Job, typename... Args>
QueuedDecodeResult onWorker(QThreadPool* pool, Job job, Args... args)
{
    return {QtConcurrent::run(pool, [job](Args... a) -> DecodeResult {
        try {
            return job(std::move(a)...);
        } catch (const UnreadableImage& e) {
            return DecodeResult{{}, {}, errorText(e), true};
        } catch (const std::exception& e) {
            return DecodeResult{{}, {}, errorText(e)};
        } catch (...) {
            return DecodeResult{{}, {}, QStringLiteral("Erreur inconnue")};
        }
    }, std::move(args)...)};
}

// A reader over a file, or over bytes when there is no file.
struct SourceReader {
    QBuffer buffer;
    std::unique_ptr<QImageReader> reader;

    SourceReader(const QString& path, const QByteArray& bytes)
    {
        if (!bytes.isEmpty() || path.isEmpty()) {
            buffer.setData(bytes);
            buffer.open(QIODevice::ReadOnly);
            reader = std::make_unique<QImageReader>(&buffer);
        } else {
            reader = std::make_unique<QImageReader>(path);
        }
    }
};

QString unreadable(const QImageReader& reader)
{
    return QStringLiteral("Image illisible: ") + reader.errorString();
}

} // namespace

QImage ImageCache::decode(const QByteArray& bytes, const ImageDecodeLimits& limits)
{
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    reader.setAutoTransform(true);
    const QSize size = reader.size();
    if (!size.isValid() || size.isEmpty())
        throw UnreadableImage(unreadable(reader));
    double scale = 1.0;
    if (limits.maxWidth > 0 && size.width() > limits.maxWidth)
        scale = std::min(scale, double(limits.maxWidth) / size.width());
    if (limits.maxHeight > 0 && size.height() > limits.maxHeight)
        scale = std::min(scale, double(limits.maxHeight) / size.height());
    if (limits.maxBytes > 0) {
        const double bytesAtScale = double(size.width()) * size.height() * 4.0 * scale * scale;
        if (bytesAtScale > double(limits.maxBytes))
            scale *= std::sqrt(double(limits.maxBytes) / bytesAtScale);
    }
    // Only a decoder that can cut a part of the image (JPEG) also scales without holding
    // the whole image first; other formats decode it whole before scaling.
    const double fullBytes = double(size.width()) * size.height() * 4.0;
    if (fullBytes > double(kMaxFullDecodeBytes) && !reader.supportsOption(QImageIOHandler::ClipRect))
        throw ImageLoadError(QStringLiteral("Image trop grande (%1 x %2)").arg(size.width()).arg(size.height()));
    if (scale < 1.0) {
        const QSize scaled(std::max(1, int(std::floor(size.width() * scale))),
                           std::max(1, int(std::floor(size.height() * scale))));
        reader.setScaledSize(scaled);
    }
    QImage image = reader.read();
    if (image.isNull())
        throw UnreadableImage(unreadable(reader));
    return image;
}

ImageInfo ImageCache::readInfo(const QString& path, const QByteArray& bytes)
{
    SourceReader source(path, bytes);
    QImageReader& reader = *source.reader;
    const QSize size = reader.size();
    if (!size.isValid() || size.isEmpty())
        throw UnreadableImage(unreadable(reader));
    ImageInfo info;
    // Bands are cut from the stored orientation: an image the file asks to rotate or
    // mirror is decoded whole.
    const bool plain = reader.transformation() == QImageIOHandler::TransformationNone;
    info.canClip = plain && reader.supportsOption(QImageIOHandler::ClipRect);
    info.size = (reader.transformation() & QImageIOHandler::TransformationRotate90) ? size.transposed() : size;
    return info;
}

QImage ImageCache::decodeBand(const QString& path, const QByteArray& bytes, const QRect& clip, const QSize& decoded)
{
    SourceReader source(path, bytes);
    QImageReader& reader = *source.reader;
    const QSize size = reader.size();
    if (!size.isValid() || size.isEmpty())
        throw UnreadableImage(unreadable(reader));
    const QSize target = decoded.isEmpty() ? clip.size() : decoded;
    const bool whole = clip == QRect(QPoint(0, 0), size) || clip.isEmpty();
    if (whole) {
        // The whole image: within the size asked for, orientation applied.
        reader.setAutoTransform(true);
        if (double(size.width()) * size.height() * 4.0 > double(kMaxFullDecodeBytes)
            && !reader.supportsOption(QImageIOHandler::ClipRect))
            throw ImageLoadError(QStringLiteral("Image trop grande (%1 x %2)").arg(size.width()).arg(size.height()));
        const bool turned = reader.transformation() & QImageIOHandler::TransformationRotate90;
        const QSize stored = turned ? target.transposed() : target;
        if (stored != size && !stored.isEmpty())
            reader.setScaledSize(stored);
    } else {
        if (!reader.supportsOption(QImageIOHandler::ClipRect))
            throw ImageLoadError(QStringLiteral("Format d'image sans découpage par bandes"));
        if (!QRect(QPoint(0, 0), size).contains(clip))
            throw ImageLoadError(QStringLiteral("Bande hors de l'image"));
        reader.setClipRect(clip);
        if (target != clip.size())
            reader.setScaledSize(target);
    }
    QImage image = reader.read();
    if (image.isNull())
        throw UnreadableImage(unreadable(reader));
    return image;
}

namespace {

DecodeResult decodeJob(QString path, QByteArray bytes, ImageDecodeLimits limits)
{
    if (bytes.isEmpty()) {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            throw ImageLoadError(QStringLiteral("Image absente du cache: ") + file.errorString());
        bytes = file.readAll();
    }
    return DecodeResult{ImageCache::decode(bytes, limits), {}, {}};
}

DecodeResult infoJob(QString path, QByteArray bytes)
{
    return DecodeResult{{}, ImageCache::readInfo(path, bytes), {}};
}

// A change to a disk copy: the bytes it added to the folder (less than 0 when it removed
// some), or why it could not be made.
struct DiskWrite {
    qint64 added = 0;
    QString error;
};

// Writes `bytes` as the disk copy at `path`, or removes that copy when `remove` is set.
DiskWrite diskCopyJob(QString path, QByteArray bytes, bool remove)
{
    const qint64 previous = QFileInfo(path).size();
    if (remove)
        return DiskWrite{QFile::exists(path) && QFile::remove(path) ? -previous : 0, {}};
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit())
        return DiskWrite{0, file.errorString().isEmpty() ? QStringLiteral("Erreur inconnue") : file.errorString()};
    return DiskWrite{bytes.size() - previous, {}};
}

DecodeResult bandJob(QString path, QByteArray bytes, QRect clip, QSize target,
                     std::shared_ptr<std::atomic_bool> cancelled)
{
    if (cancelled && cancelled->load())
        throw ImageLoadError(QStringLiteral("Décodage annulé"));
    return DecodeResult{ImageCache::decodeBand(path, bytes, clip, target), {}, {}};
}

} // namespace

void ImageCache::scanDisk()
{
    if (m_scanned)
        return;
    m_scanned = true;
    m_diskBytes = 0;
    QDir().mkpath(m_folder);
    // Temporary files of writes killed between their link and their rename: never served
    // (no address maps to their names), but they would take room for good.
    removeStraySaveFileTemporaries(m_folder, [](const QString& name) {
        static const QRegularExpression kDiskName(QStringLiteral("^[0-9a-f]{64}$"));
        return kDiskName.match(name).hasMatch();
    });
    QDirIterator it(m_folder, QDir::Files);
    while (it.hasNext()) {
        it.next();
        m_diskBytes += it.fileInfo().size();
    }
}

void ImageCache::trimDisk()
{
    if (m_diskBytes <= m_options.diskMaxBytes)
        return;
    std::vector<QFileInfo> files;
    QDirIterator it(m_folder, QDir::Files);
    while (it.hasNext()) {
        it.next();
        files.push_back(it.fileInfo());
    }
    // Least recently used first (reads refresh the modification time).
    std::sort(files.begin(), files.end(), [](const QFileInfo& a, const QFileInfo& b) {
        return a.lastModified() < b.lastModified();
    });
    qint64 total = 0;
    for (const auto& f : files)
        total += f.size();
    for (const auto& f : files) {
        if (total <= m_options.diskMaxBytes)
            break;
        if (QFile::remove(f.absoluteFilePath()))
            total -= f.size();
    }
    m_diskBytes = total;
}

void ImageCache::storeOnDisk(const QString& key, const QUrl& url, const QByteArray& bytes,
                             const std::shared_ptr<InFlight>& flight)
{
    scanDisk();
    if (bytes.isEmpty() || bytes.size() > m_options.diskMaxBytes) {
        m_inFlight.remove(key);
        return;
    }
    // The write (and the sync QSaveFile does before its rename) stays off the interface
    // thread: a grid scrolling in new covers writes dozens of them a second.
    queueDiskCopyJob(diskPathFor(url), bytes, false, key, flight);
}

void ImageCache::queueDiskCopyJob(const QString& path, const QByteArray& bytes, bool remove, const QString& key,
                                  const std::shared_ptr<InFlight>& flight)
{
    // One worker thread: the changes to a copy happen in the order they were asked for.
    ++m_diskWrites[path];
    auto* watcher = new QFutureWatcher<DiskWrite>(this); // gone with the cache: no report then
    connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher, key, path, flight, remove] {
        watcher->deleteLater();
        const DiskWrite done = watcher->result();
        if (flight && m_inFlight.value(key) == flight)
            m_inFlight.remove(key);
        if (--m_diskWrites[path] <= 0)
            m_diskWrites.remove(path);
        m_diskBytes += done.added;
        if (!done.error.isEmpty())
            logLine(QStringLiteral("⚠️ Cache d'images: écriture impossible (") + done.error + QLatin1Char(')'));
        else if (!remove)
            trimDisk();
        if (m_diskWrites.isEmpty())
            emit diskWritesSettled();
    });
    watcher->setFuture(QtConcurrent::run(&m_diskPool, &diskCopyJob, path, bytes, remove));
}

DownloadPolicy ImageCache::defaultPolicy() const
{
    return DownloadPolicy{m_options.attemptTimeout, m_options.retries, m_options.retryDelay};
}

QCoro::Task<QByteArray> ImageCache::download(QUrl url, DownloadPolicy policy)
{
    auto alive = m_alive;
    QString lastError;
    const int retries = std::max(0, policy.retries);
    for (int attempt = 0; attempt <= retries; ++attempt) {
        if (attempt > 0) {
            co_await QCoro::sleepFor(policy.retryDelay);
            if (!*alive)
                throw ImageLoadError(QStringLiteral("Cache d'images détruit"));
        }
        HttpRequest request;
        request.method = HttpMethod::Get;
        request.url = url;
        request.timeout = policy.attemptTimeout.value_or(m_options.attemptTimeout);
        request.maxBodyBytes = m_options.maxDownloadBytes;
        request.textBody = false;
        QPointer<ImageCache> self(this);
        request.onProgress = [self, url](qint64 received, qint64 expected) {
            if (self)
                emit self->progress(url, received, expected);
        };
        ++m_downloads;
        try {
            const HttpResponse response = co_await m_client->send(std::move(request));
            if (!*alive)
                throw ImageLoadError(QStringLiteral("Cache d'images détruit"));
            if (response.status == 200)
                co_return response.rawBody;
            lastError = QStringLiteral("HTTP %1").arg(response.status);
            // A client error other than a time-out or a rate limit will not change on retry.
            if (response.status >= 400 && response.status < 500 && response.status != 408
                && response.status != 429)
                break;
        } catch (const HttpError& e) {
            if (!*alive)
                throw;
            lastError = e.toString();
            if (e.kind() == HttpErrorKind::Cancelled)
                break;
        }
    }
    throw ImageLoadError(QStringLiteral("Échec du téléchargement de l'image (") + lastError + QLatin1Char(')'));
}

QCoro::Task<QByteArray> ImageCache::fetchBytes(QUrl url, DownloadPolicy policy)
{
    const QString key = url.toString(QUrl::FullyEncoded);
    if (auto existing = m_inFlight.value(key)) {
        // Someone is already downloading this address: wait for that download.
        if (!existing->signal.finished)
            co_await qCoro(&existing->signal, &ImageDownload::done);
        if (existing->signal.error)
            std::rethrow_exception(existing->signal.error);
        // A copy: co_return of a non-const lvalue moves from it (QCoro 0.8).
        co_return QByteArray(existing->signal.bytes);
    }
    std::optional<ArchivePage> archive;
    if (isArchiveUrl(url))
        archive = checkedArchivePage(url);
    auto flight = std::make_shared<InFlight>();
    m_inFlight.insert(key, flight);
    auto alive = m_alive;
    try {
        // Not one conditional expression: GCC 12 mishandles co_await in its branches.
        QByteArray bytes;
        if (archive)
            bytes = co_await readArchivePage(*archive);
        else
            bytes = co_await download(url, policy);
        if (*alive) {
            if (archive) {
                rememberArchiveBytes(key, archive->path, bytes);
                m_inFlight.remove(key);
            } else {
                storeOnDisk(key, url, bytes, flight);
            }
        }
        flight->signal.bytes = bytes;
        flight->signal.finished = true;
        emit flight->signal.done();
        co_return bytes;
    } catch (...) {
        if (*alive)
            m_inFlight.remove(key);
        flight->signal.error = std::current_exception();
        flight->signal.finished = true;
        emit flight->signal.done();
        throw;
    }
}

QCoro::Task<ImageCache::Source> ImageCache::fetchSource(QUrl url, DownloadPolicy policy)
{
    if (!url.isValid() || url.scheme().isEmpty())
        throw ImageLoadError(QStringLiteral("Adresse d'image invalide: ") + url.toString());
    // A page of a downloaded chapter: from the archive (or the bytes read from it lately).
    if (isArchiveUrl(url)) {
        (void)checkedArchivePage(url);
        if (std::optional<QByteArray> kept = recallArchiveBytes(url.toString(QUrl::FullyEncoded)))
            co_return Source{QString(), *kept};
        const QByteArray bytes = co_await fetchBytes(url, policy);
        co_return Source{QString(), bytes};
    }
    // Disk first: the file is read by the decoder, not here.
    const QString path = diskPathFor(url);
    if (QFileInfo(path).size() > 0) {
        QFile file(path);
        if (file.open(QIODevice::ReadOnly))
            file.setFileTime(QDateTime::currentDateTime(), QFileDevice::FileModificationTime);
        co_return Source{path, QByteArray()};
    }
    // Fresh bytes are decoded as they are; the file is for the next time.
    const QByteArray bytes = co_await fetchBytes(url, policy);
    co_return Source{QString(), bytes};
}

QCoro::Task<QImage> ImageCache::load(QUrl url, ImageDecodeLimits limits)
{
    const QString key = memoryKey(url, limits);
    if (std::optional<QImage> hit = recall(key))
        co_return QImage(*hit);
    auto alive = m_alive;
    const Source source = co_await fetchSource(url, defaultPolicy());
    if (!*alive)
        throw ImageLoadError(QStringLiteral("Cache d'images détruit"));
    const DecodeResult result =
        co_await onWorker(&m_pool, &decodeJob, QString(source.path), QByteArray(source.bytes), limits);
    if (result.unreadable && *alive) // the cache may be gone once the worker is done
        unreadableSource(url, result.error);
    if (!result.error.isEmpty())
        throw ImageLoadError(result.error);
    if (*alive)
        remember(key, result.image);
    co_return QImage(result.image);
}

QCoro::Task<bool> ImageCache::prefetch(QUrl url, ImageDecodeLimits limits)
{
    try {
        co_await load(std::move(url), limits);
        co_return true;
    } catch (const std::exception& e) {
        co_return false;
    }
}

QCoro::Task<ImageInfo> ImageCache::inspect(QUrl url, std::optional<DownloadPolicy> policy)
{
    auto alive = m_alive;
    const Source source = co_await fetchSource(url, policy.value_or(defaultPolicy()));
    if (source.path.isEmpty() && source.bytes.isEmpty()) {
        ImageInfo empty;
        empty.empty = true;
        co_return empty;
    }
    if (!*alive)
        throw ImageLoadError(QStringLiteral("Cache d'images détruit"));
    const DecodeResult result =
        co_await onWorker(&m_pool, &infoJob, QString(source.path), QByteArray(source.bytes));
    if (result.unreadable && *alive) // the cache may be gone once the worker is done
        unreadableSource(url, result.error);
    if (!result.error.isEmpty())
        throw ImageLoadError(result.error);
    co_return ImageInfo(result.info);
}

QCoro::Task<QImage> ImageCache::loadBand(QUrl url, QRect clip, QSize decoded,
                                         std::shared_ptr<std::atomic_bool> cancelled)
{
    const QSize target = decoded.isEmpty() ? clip.size() : decoded;
    const QString key = bandKey(url, clip, target);
    if (std::optional<QImage> hit = recall(key))
        co_return QImage(*hit);
    auto alive = m_alive;
    const Source source = co_await fetchSource(url, defaultPolicy());
    if (!*alive)
        throw ImageLoadError(QStringLiteral("Cache d'images détruit"));
    const DecodeResult result = co_await onWorker(&m_pool, &bandJob, QString(source.path), QByteArray(source.bytes),
                                                  QRect(clip), QSize(target), cancelled);
    if (result.unreadable && *alive) // the cache may be gone once the worker is done
        unreadableSource(url, result.error);
    if (!result.error.isEmpty())
        throw ImageLoadError(result.error);
    if (*alive)
        remember(key, result.image);
    co_return QImage(result.image);
}

void ImageCache::forgetDiskCopy(const QUrl& url)
{
    const QString path = diskPathFor(url);
    // A finished download still held while its copy is written no longer answers.
    const QString key = url.toString(QUrl::FullyEncoded);
    if (auto flight = m_inFlight.value(key); flight && flight->signal.finished)
        m_inFlight.remove(key);
    if (m_diskWrites.contains(path)) {
        // Removed after the copy being written, in turn with the writes.
        queueDiskCopyJob(path, {}, true, {}, {});
        return;
    }
    const qint64 size = QFileInfo(path).size();
    if (QFile::exists(path) && QFile::remove(path))
        m_diskBytes -= size;
}

QCoro::Task<void> ImageCache::evict(QUrl url)
{
    const QString key = url.toString(QUrl::FullyEncoded);
    m_archiveBytes.remove_if([&key](const KeptEntry& e) { return e.key == key; });
    const QString suffix = QLatin1Char('|') + key;
    for (auto it = m_lru.begin(); it != m_lru.end();) {
        if (it->first.endsWith(suffix)) {
            m_memoryBytes -= it->second.sizeInBytes();
            m_index.remove(it->first);
            it = m_lru.erase(it);
        } else {
            ++it;
        }
    }
    scanDisk();
    forgetDiskCopy(url);
    co_return;
}

// ---- archive pages ----------------------------------------------------------------------

QUrl ImageCache::archivePageUrl(const QString& archivePath, int page)
{
    QUrl url = QUrl::fromLocalFile(QDir::cleanPath(archivePath));
    url.setScheme(QLatin1String(kArchiveScheme));
    url.setQuery(QStringLiteral("page=") + QString::number(page));
    return url;
}

std::optional<ImageCache::ArchivePage> ImageCache::parseArchivePageUrl(const QUrl& url)
{
    if (!url.isValid() || !isArchiveUrl(url) || !url.host().isEmpty() || url.hasFragment())
        return std::nullopt;
    const QUrlQuery query(url);
    bool ok = false;
    const int page = query.queryItemValue(QStringLiteral("page")).toInt(&ok);
    if (!ok || page < 0 || query.queryItems().size() != 1)
        return std::nullopt;
    QUrl file(url);
    file.setScheme(QStringLiteral("file"));
    file.setQuery(QString());
    const QString path = file.toLocalFile();
    if (path.isEmpty() || !QDir::isAbsolutePath(path))
        return std::nullopt;
    return ArchivePage{QDir::cleanPath(path), page};
}

void ImageCache::allowArchive(const QString& archivePath, int pageCount)
{
    m_archives.insert(QDir::cleanPath(archivePath), std::max(0, pageCount));
}

void ImageCache::forbidArchive(const QString& archivePath)
{
    const QString path = QDir::cleanPath(archivePath);
    m_archives.remove(path);
    m_archiveBytes.remove_if([&path](const KeptEntry& e) { return e.archive == path; });
}

bool ImageCache::isArchiveAllowed(const QString& archivePath) const
{
    return m_archives.contains(QDir::cleanPath(archivePath));
}

ImageCache::ArchivePage ImageCache::checkedArchivePage(const QUrl& url) const
{
    const std::optional<ArchivePage> page = parseArchivePageUrl(url);
    if (!page)
        throw ImageLoadError(QStringLiteral("Adresse d'archive invalide: ") + url.toString());
    const auto it = m_archives.constFind(page->path);
    if (it == m_archives.constEnd())
        throw ImageLoadError(QStringLiteral("Archive non autorisée: ") + page->path);
    if (page->page >= it.value())
        throw ImageLoadError(QStringLiteral("Page %1 absente de l'archive").arg(page->page + 1));
    return *page;
}

QCoro::Task<QByteArray> ImageCache::readArchivePage(ArchivePage page)
{
    auto alive = m_alive;
    ++m_archiveReads;
    const EntryRead read = co_await QtConcurrent::run(&m_pool, &archiveEntryJob, page.path, page.page);
    if (!*alive)
        throw ImageLoadError(QStringLiteral("Cache d'images détruit"));
    if (!read.error.isEmpty()) {
        logLine(QStringLiteral("⚠️ Archive illisible: ") + page.path + QStringLiteral(" - ") + read.error);
        emit archiveDamaged(page.path, read.error);
        throw ImageLoadError(QStringLiteral("Archive endommagée: ") + read.error);
    }
    co_return QByteArray(read.bytes);
}

void ImageCache::unreadableSource(const QUrl& url, const QString& error)
{
    if (!isArchiveUrl(url)) {
        forgetDiskCopy(url);
        return;
    }
    const std::optional<ArchivePage> page = parseArchivePageUrl(url);
    if (!page)
        return;
    const QString key = url.toString(QUrl::FullyEncoded);
    m_archiveBytes.remove_if([&key](const KeptEntry& e) { return e.key == key; });
    logLine(QStringLiteral("⚠️ Archive illisible: ") + page->path + QStringLiteral(" - ") + error);
    emit archiveDamaged(page->path, error);
}

std::optional<QByteArray> ImageCache::recallArchiveBytes(const QString& key)
{
    for (auto it = m_archiveBytes.begin(); it != m_archiveBytes.end(); ++it) {
        if (it->key == key) {
            m_archiveBytes.splice(m_archiveBytes.begin(), m_archiveBytes, it);
            return QByteArray(m_archiveBytes.front().bytes);
        }
    }
    return std::nullopt;
}

void ImageCache::rememberArchiveBytes(const QString& key, const QString& archive, const QByteArray& bytes)
{
    m_archiveBytes.remove_if([&key](const KeptEntry& e) { return e.key == key; });
    if (bytes.size() > kKeptArchiveBytes)
        return;
    m_archiveBytes.push_front(KeptEntry{key, archive, bytes});
    qint64 total = 0;
    int count = 0;
    for (auto it = m_archiveBytes.begin(); it != m_archiveBytes.end();) {
        total += it->bytes.size();
        ++count;
        if (count > kKeptArchiveEntries || total > kKeptArchiveBytes) {
            total -= it->bytes.size();
            --count;
            it = m_archiveBytes.erase(it);
        } else {
            ++it;
        }
    }
}

} // namespace kestrova
