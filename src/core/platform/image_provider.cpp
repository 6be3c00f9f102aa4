/*
 * Serves QML image requests asynchronously through an ImageCache. requestImageResponse creates a
 * response, moves it to the cache's thread and queues loadInto there. loadInto reads the id as a
 * band or as a whole image, awaits the cache and passes the image or error text to finish, which
 * emits finished. The response and the band decode share a cancel flag: cancel sets it and drops
 * any decoded image. QPointer guards let a load end quietly when the response or the cache is
 * gone.
 */
#include "image_provider.h"

#include "image_cache.h"

#include <QMutex>
#include <QPointer>
#include <QQuickTextureFactory>
#include <QUrl>
#include <atomic>
#include <utility>
#include <memory>

namespace kestrova {
namespace {

class CachedImageResponse : public QQuickImageResponse {
public:
    // The flag lives in a shared_ptr so the decode holding it can still read it after the response
    // is deleted.
    CachedImageResponse() : m_cancelled(std::make_shared<std::atomic_bool>(false)) {}

    void finish(QImage image, QString error)
    {
        // A cancelled response may never be deleted by the engine (it stops listening
        // to it): it must not keep a decoded image alive.
        {
            const QMutexLocker lock(&m_lock);
            // The check and the store share the lock with cancel, so a cancel that comes first
            // keeps the image out, and one that comes later clears it.
            if (!m_cancelled->load())
                m_image = std::move(image);
        }
        m_error = std::move(error);
        emit finished();
    }
    // Hands the image over: the response keeps no copy of it afterwards. The engine
    // asks from its loader thread; cancel() runs on the response's thread.
    QQuickTextureFactory* textureFactory() const override
    {
        QImage image;
        {
            const QMutexLocker lock(&m_lock);
            // After the first call m_image is empty, so a later call gets a factory for an empty
            // image.
            image = std::exchange(m_image, QImage());
        }
        return QQuickTextureFactory::textureFactoryForImage(image);
    }
    QString errorString() const override { return m_error; }
    // The image is no longer wanted: a decode not yet started is skipped, a decoded one
    // dropped.
    void cancel() override
    {
        m_cancelled->store(true);
        const QMutexLocker lock(&m_lock);
        m_image = QImage();
    }
    std::shared_ptr<std::atomic_bool> cancelFlag() const { return m_cancelled; }

private:
    mutable QMutex m_lock;
    mutable QImage m_image;
    QString m_error;
    std::shared_ptr<std::atomic_bool> m_cancelled;
};

QCoro::Task<void> loadInto(QPointer<ImageCache> cache, QPointer<CachedImageResponse> response, QString id,
                           QSize requestedSize)
{
    QImage image;
    QString error;
    if (!cache) {
        error = QStringLiteral("Cache d'images indisponible");
    } else if (const auto band = CachedImageProvider::parseBandId(id)) {
        try {
            std::shared_ptr<std::atomic_bool> cancelled =
                response ? response->cancelFlag() : std::make_shared<std::atomic_bool>(true);
            image = co_await cache->loadBand(band->url, band->clip, band->decoded, cancelled);
        } catch (const std::exception& e) {
            error = errorText(e);
        }
    } else {
        const QUrl url(QUrl::fromPercentEncoding(id.toUtf8()));
        ImageDecodeLimits limits;
        // Example: sourceSize 200x0 gives maxWidth 200 and maxHeight 0; a negative side such as -1
        // is clamped to 0. Both branches set the same 4 MiB byte bound.
        if (requestedSize.width() > 0 || requestedSize.height() > 0) {
            limits.maxWidth = std::max(0, requestedSize.width());
            limits.maxHeight = std::max(0, requestedSize.height());
            limits.maxBytes = 4LL * 1024 * 1024;
        } else {
            limits = ImageDecodeLimits{0, 0, 4LL * 1024 * 1024};
        }
        try {
            image = co_await cache->load(url, limits);
        } catch (const std::exception& e) {
            error = errorText(e);
        }
    }
    if (response)
        response->finish(std::move(image), std::move(error));
}

} // namespace

CachedImageProvider::CachedImageProvider(ImageCache* cache) : m_cache(cache) {}

// Example: clip (0,1200,800,600) decoded to 800x600 gives "band/0,1200,800,600/800,600/" followed
// by the encoded URL. The encoding turns '/' in the URL into %2F, so the id splits into exactly
// four parts.
QString CachedImageProvider::bandId(const QString& url, const QRect& clip, const QSize& decoded)
{
    return QStringLiteral("band/%1,%2,%3,%4/%5,%6/")
               .arg(clip.x())
               .arg(clip.y())
               .arg(clip.width())
               .arg(clip.height())
               .arg(decoded.width())
               .arg(decoded.height())
           + QString::fromLatin1(QUrl::toPercentEncoding(url));
}

std::optional<CachedImageProvider::BandId> CachedImageProvider::parseBandId(const QString& id)
{
    if (!id.startsWith(QLatin1String("band/")))
        return std::nullopt;
    const QStringList parts = id.split(QLatin1Char('/'));
    // "band", the rectangle, the decoded size, the encoded URL; anything else is refused.
    if (parts.size() != 4)
        return std::nullopt;
    const QStringList rect = parts.at(1).split(QLatin1Char(','));
    const QStringList size = parts.at(2).split(QLatin1Char(','));
    if (rect.size() != 4 || size.size() != 2)
        return std::nullopt;
    int v[6];
    bool ok = true;
    for (int i = 0; i < 4 && ok; ++i)
        v[i] = rect.at(i).toInt(&ok);
    for (int i = 0; i < 2 && ok; ++i)
        v[4 + i] = size.at(i).toInt(&ok);
    // The clip must have a non-negative origin and a positive size; the decoded size may be zero
    // but not negative.
    if (!ok || v[0] < 0 || v[1] < 0 || v[2] <= 0 || v[3] <= 0 || v[4] < 0 || v[5] < 0)
        return std::nullopt;
    BandId band;
    band.clip = QRect(v[0], v[1], v[2], v[3]);
    band.decoded = QSize(v[4], v[5]);
    band.url = QUrl(QUrl::fromPercentEncoding(parts.at(3).toUtf8()));
    if (!band.url.isValid())
        return std::nullopt;
    return band;
}

QQuickImageResponse* CachedImageProvider::requestImageResponse(const QString& id, const QSize& requestedSize)
{
    auto* response = new CachedImageResponse;
    QPointer<ImageCache> cache(m_cache);
    QPointer<CachedImageResponse> guard(response);
    // The engine may ask from its loader thread: start the load on the cache's thread.
    if (m_cache) {
        // The queued lambda runs on the cache's thread, so finish and its finished signal run
        // there as well.
        response->moveToThread(m_cache->thread());
        QMetaObject::invokeMethod(
            m_cache, [cache, guard, id, requestedSize] { loadInto(cache, guard, id, requestedSize); },
            Qt::QueuedConnection);
    } else {
        // Even without a cache, the failure is reported through a queued call, so finished is
        // emitted only after the engine has received the response.
        QMetaObject::invokeMethod(
            response, [guard] { if (guard) guard->finish(QImage(), QStringLiteral("Cache d'images indisponible")); },
            Qt::QueuedConnection);
    }
    return response;
}

} // namespace kestrova
