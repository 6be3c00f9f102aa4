#include "image_cache.h"

#include "log.h"

#include <QBuffer>
#include <QCoroSignal>
#include <QCoroTimer>
#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QSaveFile>
#include <QStandardPaths>
#include <QtMath>
#include <algorithm>
#include <vector>

namespace kestrova {
namespace {
ImageCache* g_instance = nullptr;
} // namespace

struct ImageCache::InFlight {
    ImageDownload signal;
};

ImageCache::ImageCache(std::shared_ptr<HttpClient> client, Options options, QObject* parent)
    : QObject(parent), m_client(std::move(client)), m_options(std::move(options)),
      m_memoryMax(m_options.memoryMaxEntries), m_alive(std::make_shared<bool>(true))
{
    m_folder = m_options.diskFolder;
    if (m_folder.isEmpty())
        m_folder = QStandardPaths::writableLocation(QStandardPaths::CacheLocation) + QStringLiteral("/images");
}

ImageCache::~ImageCache()
{
    *m_alive = false;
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

bool ImageCache::isInMemory(const QUrl& url, const ImageDecodeLimits& limits) const
{
    return m_index.contains(memoryKey(url, limits));
}

void ImageCache::remember(const QString& key, const QImage& image)
{
    if (m_memoryMax <= 0)
        return;
    auto it = m_index.find(key);
    if (it != m_index.end()) {
        m_lru.erase(it.value());
        m_index.erase(it);
    }
    m_lru.emplace_front(key, image);
    m_index.insert(key, m_lru.begin());
    while (int(m_lru.size()) > m_memoryMax) {
        m_index.remove(m_lru.back().first);
        m_lru.pop_back();
    }
}

void ImageCache::clearMemory()
{
    m_lru.clear();
    m_index.clear();
}

void ImageCache::setMemoryMaxEntries(int count)
{
    m_memoryMax = std::max(0, count);
    while (int(m_lru.size()) > m_memoryMax) {
        m_index.remove(m_lru.back().first);
        m_lru.pop_back();
    }
}

QImage ImageCache::decode(const QByteArray& bytes, const ImageDecodeLimits& limits)
{
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    reader.setAutoTransform(true);
    const QSize size = reader.size();
    if (!size.isValid() || size.isEmpty())
        throw ImageLoadError(QStringLiteral("Image illisible: ") + reader.errorString());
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
    if (scale < 1.0) {
        const QSize scaled(std::max(1, int(std::floor(size.width() * scale))),
                           std::max(1, int(std::floor(size.height() * scale))));
        reader.setScaledSize(scaled);
    }
    QImage image = reader.read();
    if (image.isNull())
        throw ImageLoadError(QStringLiteral("Image illisible: ") + reader.errorString());
    return image;
}

void ImageCache::scanDisk()
{
    if (m_scanned)
        return;
    m_scanned = true;
    m_diskBytes = 0;
    QDir().mkpath(m_folder);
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

void ImageCache::storeOnDisk(const QUrl& url, const QByteArray& bytes)
{
    scanDisk();
    if (bytes.size() > m_options.diskMaxBytes)
        return;
    const QString path = diskPathFor(url);
    const qint64 previous = QFileInfo(path).size();
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit()) {
        logLine(QStringLiteral("⚠️ Cache d'images: écriture impossible (") + file.errorString()
                + QLatin1Char(')'));
        return;
    }
    m_diskBytes += bytes.size() - previous;
    trimDisk();
}

QCoro::Task<QByteArray> ImageCache::download(QUrl url)
{
    auto alive = m_alive;
    QString lastError;
    for (int attempt = 0; attempt <= m_options.retries; ++attempt) {
        if (attempt > 0) {
            co_await QCoro::sleepFor(m_options.retryDelay);
            if (!*alive)
                throw ImageLoadError(QStringLiteral("Cache d'images détruit"));
        }
        HttpRequest request;
        request.method = HttpMethod::Get;
        request.url = url;
        request.timeout = m_options.attemptTimeout;
        request.maxBodyBytes = m_options.maxDownloadBytes;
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

QCoro::Task<QByteArray> ImageCache::fetchBytes(QUrl url)
{
    // Disk first.
    const QString path = diskPathFor(url);
    {
        QFile file(path);
        if (file.open(QIODevice::ReadOnly)) {
            QByteArray bytes = file.readAll();
            file.close();
            file.setFileTime(QDateTime::currentDateTime(), QFileDevice::FileModificationTime);
            if (!bytes.isEmpty())
                co_return bytes;
        }
    }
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
    auto flight = std::make_shared<InFlight>();
    m_inFlight.insert(key, flight);
    auto alive = m_alive;
    try {
        QByteArray bytes = co_await download(url);
        if (*alive) {
            storeOnDisk(url, bytes);
            m_inFlight.remove(key);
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

QCoro::Task<QImage> ImageCache::load(QUrl url, ImageDecodeLimits limits)
{
    if (!url.isValid() || url.scheme().isEmpty())
        throw ImageLoadError(QStringLiteral("Adresse d'image invalide: ") + url.toString());
    const QString key = memoryKey(url, limits);
    if (auto it = m_index.find(key); it != m_index.end()) {
        // Refresh its place in the memory cache.
        m_lru.splice(m_lru.begin(), m_lru, it.value());
        co_return QImage(m_lru.front().second); // a copy, not a move out of the cache
    }
    auto alive = m_alive;
    const QByteArray bytes = co_await fetchBytes(url);
    QImage image = decode(bytes, limits);
    if (*alive)
        remember(key, image);
    co_return image;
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

QCoro::Task<void> ImageCache::evict(QUrl url)
{
    const QString suffix = QLatin1Char('|') + url.toString(QUrl::FullyEncoded);
    for (auto it = m_lru.begin(); it != m_lru.end();) {
        if (it->first.endsWith(suffix)) {
            m_index.remove(it->first);
            it = m_lru.erase(it);
        } else {
            ++it;
        }
    }
    scanDisk();
    const QString path = diskPathFor(url);
    const qint64 size = QFileInfo(path).size();
    if (QFile::exists(path) && QFile::remove(path))
        m_diskBytes -= size;
    co_return;
}

} // namespace kestrova
