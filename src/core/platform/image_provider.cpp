#include "image_provider.h"

#include "image_cache.h"

#include <QPointer>
#include <QQuickTextureFactory>
#include <QUrl>

namespace kestrova {
namespace {

class CachedImageResponse : public QQuickImageResponse {
public:
    void finish(QImage image, QString error)
    {
        m_image = std::move(image);
        m_error = std::move(error);
        emit finished();
    }
    QQuickTextureFactory* textureFactory() const override
    {
        return QQuickTextureFactory::textureFactoryForImage(m_image);
    }
    QString errorString() const override { return m_error; }

private:
    QImage m_image;
    QString m_error;
};

QCoro::Task<void> loadInto(QPointer<ImageCache> cache, QPointer<CachedImageResponse> response, QUrl url,
                           QSize requestedSize)
{
    QImage image;
    QString error;
    if (!cache) {
        error = QStringLiteral("Cache d'images indisponible");
    } else {
        ImageDecodeLimits limits;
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

QQuickImageResponse* CachedImageProvider::requestImageResponse(const QString& id, const QSize& requestedSize)
{
    auto* response = new CachedImageResponse;
    const QUrl url(QUrl::fromPercentEncoding(id.toUtf8()));
    QPointer<ImageCache> cache(m_cache);
    QPointer<CachedImageResponse> guard(response);
    // The engine may ask from its loader thread: start the load on the cache's thread.
    if (m_cache) {
        response->moveToThread(m_cache->thread());
        QMetaObject::invokeMethod(
            m_cache, [cache, guard, url, requestedSize] { loadInto(cache, guard, url, requestedSize); },
            Qt::QueuedConnection);
    } else {
        QMetaObject::invokeMethod(
            response, [guard] { if (guard) guard->finish(QImage(), QStringLiteral("Cache d'images indisponible")); },
            Qt::QueuedConnection);
    }
    return response;
}

} // namespace kestrova
