/*
 * Loads a cover picture and gets it ready to draw. Pictures bundled with the application and local
 * files are decoded on a one-thread pool and kept for the whole process. Other addresses go
 * through ImageCache, decoded no wider than the item. The decoded image is then drawn into the
 * item's pixel box (cropped, rounded, shaded), first on the same worker and later on the interface
 * thread whenever the size or shape changes. `updatePaintNode` uploads it as a texture. A
 * generation counter and a shared "alive" flag let a load that ends late drop its result instead
 * of touching a changed or destroyed item.
 */
#include "cover_image.h"

#include "platform/errors.h"
#include "platform/image_cache.h"

#include <QCoroFuture>
#include <QDateTime>
#include <QFileInfo>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QQuickWindow>
#include <QSGImageNode>
#include <QSGTexture>
#include <QUrl>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>
#include <cmath>

namespace kestrova {

namespace {
// Prepares the covers' drawings (one thread: covers come a few at a time).
QThreadPool* composeWorker()
{
    // The pool is configured once, by the initialiser of the static `configured` flag, before its
    // first use.
    static QThreadPool pool;
    static const bool configured = [] {
        pool.setMaxThreadCount(1);
        pool.setObjectName(QStringLiteral("coverCompose"));
        return true;
    }();
    (void)configured;
    return &pool;
}

// Pictures bundled with the application, decoded once per process (the interface thread
// only): a screen that shows the logo again gets it at once.
QHash<QString, QImage>& bundledPictures()
{
    static QHash<QString, QImage> pictures;
    return pictures;
}
} // namespace

// The coroutine started by startLoad holds only a weak_ptr to this flag, so destroying the item
// expires it even while a load is still running.
CoverImage::CoverImage(QQuickItem* parent) : QQuickItem(parent), m_alive(std::make_shared<bool>(true))
{
    // Without this flag the scene graph never calls updatePaintNode.
    setFlag(ItemHasContents, true);
}

CoverImage::~CoverImage() { *m_alive = false; }

void CoverImage::setSource(const QString& source)
{
    if (source == m_source)
        return;
    m_source = source;
    // For example, source A loads with generation 1 and source B then sets 2; A's coroutine
    // compares 1 with 2 and drops its image.
    ++m_generation; // an older load still running is ignored when it ends
    m_image = QImage();
    m_composed = QImage();
    m_textureDirty = true;
    // A new load: its wait counts from now.
    if (m_slowTimer)
        m_slowTimer->stop();
    setSlowLoading(false);
    emit sourceChanged();
    if (m_source.isEmpty()) {
        m_loadPending = false;
        // m_composed is null now, so the update below makes updatePaintNode delete the old
        // picture's node.
        setStatus(Status::Null);
    } else {
        m_loadPending = true;
        setStatus(Status::Loading);
        // The load itself waits for updatePolish, which starts it only once the item has a
        // positive size.
        polish();
    }
    update();
}

void CoverImage::setRadius(int radius)
{
    if (radius == m_radius)
        return;
    m_radius = radius;
    // Clearing the drawing makes its size differ from the box in updatePolish, so the polish below
    // draws it again with the new shape.
    m_composed = QImage();
    emit shapeChanged();
    polish();
}

void CoverImage::setRoundBottom(bool round)
{
    if (round == m_roundBottom)
        return;
    m_roundBottom = round;
    m_composed = QImage();
    emit shapeChanged();
    polish();
}

void CoverImage::setShade(int shade)
{
    if (shade == m_shade)
        return;
    m_shade = shade;
    m_composed = QImage();
    emit shapeChanged();
    polish();
}

void CoverImage::setSlowLoading(bool slow)
{
    if (slow == m_slowLoading)
        return;
    m_slowLoading = slow;
    emit slowLoadingChanged();
}

void CoverImage::setStatus(Status status, const QString& error)
{
    // The timer is created on the first Loading status. It runs before the equality check below,
    // so a repeated Loading status does not restart a running wait.
    if (status == Status::Loading) {
        if (!m_slowTimer) {
            m_slowTimer = new QTimer(this);
            m_slowTimer->setSingleShot(true);
            m_slowTimer->setInterval(kSlowLoadingMs);
            // The timeout sets slowLoading only if the load is still running when it fires.
            connect(m_slowTimer, &QTimer::timeout, this, [this] { setSlowLoading(m_status == Status::Loading); });
        }
        if (!m_slowTimer->isActive() && !m_slowLoading)
            m_slowTimer->start();
    } else {
        // Any status other than Loading ends the wait and clears slowLoading.
        if (m_slowTimer)
            m_slowTimer->stop();
        setSlowLoading(false);
    }
    if (status == m_status && error == m_error)
        return;
    m_status = status;
    m_error = error;
    emit statusChanged();
}

void CoverImage::componentComplete()
{
    QQuickItem::componentComplete();
    // A source set before the item was complete has its pending load polished again here.
    if (m_loadPending)
        polish();
}

void CoverImage::geometryChange(const QRectF& newGeometry, const QRectF& oldGeometry)
{
    QQuickItem::geometryChange(newGeometry, oldGeometry);
    // Polishes while a load waits for a size, or when a decoded image needs drawing again at a new
    // size. Shape changes polish from their own setters.
    if (m_loadPending || (!m_image.isNull() && newGeometry.size() != oldGeometry.size()))
        polish();
}

// The load starts once the item has its size, so the image is decoded for it.
void CoverImage::updatePolish()
{
    // An item with no size does nothing; geometryChange polishes again once it gets one.
    if (width() <= 0 || height() <= 0)
        return;
    if (m_loadPending) {
        startLoad();
        return;
    }
    if (m_image.isNull())
        return;
    const qreal dpr = window() ? window()->effectiveDevicePixelRatio() : 1.0;
    // The box is in device pixels: a 120×200 item at ratio 1.5 gives 180×300, and a radius of 8
    // becomes 12.
    const QSize box(int(std::ceil(width() * dpr)), int(std::ceil(height() * dpr)));
    if (m_composed.size() != box) {
        // This drawing runs on the interface thread, unlike the first one, which the load prepares
        // on the worker.
        m_composed = compose(m_image, box, m_radius * dpr, m_roundBottom, m_shade * dpr);
        m_textureDirty = true;
        update();
    }
}

QImage CoverImage::compose(const QImage& image, const QSize& box, qreal radius, bool roundBottom, qreal shade)
{
    if (image.isNull() || box.isEmpty())
        return QImage();
    QImage out(box, QImage::Format_ARGB32_Premultiplied);
    out.fill(Qt::transparent);
    QPainter p(&out);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    if (radius > 0) {
        QPainterPath path;
        const QRectF r(QPointF(0, 0), QSizeF(box));
        path.addRoundedRect(r, radius, radius);
        if (!roundBottom) // square bottom corners
            path.addRect(QRectF(0, r.height() / 2, r.width(), r.height() / 2));
        path.setFillRule(Qt::WindingFill);
        p.setClipPath(path);
    }
    p.drawImage(QRectF(QPointF(0, 0), QSizeF(box)), image, coverSourceRect(image.size(), QSizeF(box)));
    if (shade > 0) {
        // The band is clamped to the box height, so a shade taller than the item darkens the whole
        // picture.
        const qreal band = std::min<qreal>(shade, box.height());
        QLinearGradient gradient(0, box.height() - band, 0, box.height());
        gradient.setColorAt(0, Qt::transparent);
        gradient.setColorAt(1, QColor::fromRgbF(0, 0, 0, 0.7f));
        p.fillRect(QRectF(0, box.height() - band, box.width(), band), gradient);
    }
    p.end();
    return out;
}

void CoverImage::startLoad()
{
    // Cleared first so that a later polish does not start a second load for the same source.
    m_loadPending = false;
    ImageCache* cache = ImageCache::instance();
    const quint64 generation = m_generation;
    const qreal dpr = window() ? window()->effectiveDevicePixelRatio() : 1.0;
    // Decoded to the item's width: covers are portrait, so the height then covers the item.
    ImageDecodeLimits limits;
    limits.maxWidth = int(std::ceil(width() * dpr));
    limits.maxHeight = 0;
    limits.maxBytes = 4LL * 1024 * 1024;
    const QUrl url(m_source);
    // Pictures bundled with the application: decoded on the worker the first time, then
    // kept for the process.
    QString bundledPath, bundledKey;
    if (url.scheme() == QLatin1String("qrc") || url.isLocalFile()) {
        // A "qrc" address becomes a ":"-prefixed resource path; a local file address becomes its
        // file path.
        bundledPath = url.isLocalFile() ? url.toLocalFile() : QLatin1Char(':') + url.path();
        // A local file is known by its path, size and time of change: a file replaced
        // since is read again.
        if (url.isLocalFile()) {
            const QFileInfo info(bundledPath);
            bundledKey = bundledPath + QLatin1Char('|') + QString::number(info.size()) + QLatin1Char('|')
                         + QString::number(info.lastModified().toMSecsSinceEpoch());
        } else {
            bundledKey = bundledPath;
        }
        const auto known = bundledPictures().constFind(bundledKey);
        // A kept picture is used at once, with no worker. The polish draws it at the item's size
        // in updatePolish.
        if (known != bundledPictures().constEnd()) {
            m_image = *known;
            m_composed = QImage();
            setStatus(Status::Ready);
            polish();
            return;
        }
    }
    // Network addresses need the cache; bundled and local pictures decode without it.
    if (!cache && bundledPath.isEmpty()) {
        setStatus(Status::Error, QStringLiteral("Cache d'images indisponible"));
        return;
    }
    std::weak_ptr<bool> alive = m_alive;
    // The coroutine is started and not awaited. Its arguments are copied into its frame, and
    // `self` is used only after the alive and generation checks.
    [](CoverImage* self, std::weak_ptr<bool> alive, ImageCache* cache, QUrl url, QString bundledPath,
       QString bundledKey, ImageDecodeLimits limits, quint64 generation) -> QCoro::Task<void> {
        QImage image;
        QString error;
        if (!bundledPath.isEmpty()) {
            QFuture<QImage> decoded = QtConcurrent::run(composeWorker(), [](const QString& path) { return QImage(path); },
                                                        bundledPath);
            image = co_await decoded;
            if (image.isNull())
                error = QStringLiteral("Image illisible: ") + url.toString();
            else
                bundledPictures().insert(bundledKey, image);
        } else {
            try {
                image = co_await cache->load(url, limits);
                if (image.isNull())
                    error = QStringLiteral("Image vide");
            } catch (const std::exception& e) {
                // A failing cache load throws; its text becomes the error status.
                error = errorText(e);
            }
        }
        // Returns if the item was destroyed or its source changed while decoding; the same check
        // follows the drawing step.
        if (alive.expired() || self->m_generation != generation)
            co_return;
        if (!error.isEmpty()) {
            self->setStatus(Status::Error, error);
            co_return;
        }
        // The drawing at the item's present size and shape, prepared on a worker.
        const qreal dpr = self->window() ? self->window()->effectiveDevicePixelRatio() : 1.0;
        const QSize box(int(std::ceil(self->width() * dpr)), int(std::ceil(self->height() * dpr)));
        const qreal radius = self->m_radius * dpr, shade = self->m_shade * dpr;
        const bool roundBottom = self->m_roundBottom;
        QImage composed;
        // An empty box skips the drawing; geometryChange then polishes once the item gets a size,
        // because the image is no longer null.
        if (!box.isEmpty())
            composed = co_await QtConcurrent::run(composeWorker(), &CoverImage::compose, image, box, radius,
                                                  roundBottom, shade);
        if (alive.expired() || self->m_generation != generation)
            co_return;
        // The decoded image is kept even when the drawing is dropped below, so updatePolish can
        // draw it again.
        self->m_image = std::move(image);
        // Kept only when the item has not changed size or shape meanwhile.
        const qreal nowDpr = self->window() ? self->window()->effectiveDevicePixelRatio() : 1.0;
        const QSize nowBox(int(std::ceil(self->width() * nowDpr)), int(std::ceil(self->height() * nowDpr)));
        // For example, a drawing prepared for 180×300 is dropped if the item grew to 200 pixels
        // wide meanwhile. The polish at the end then draws it at the new size.
        if (nowBox == box && self->m_radius * nowDpr == radius && self->m_shade * nowDpr == shade
            && self->m_roundBottom == roundBottom) {
            self->m_composed = std::move(composed);
            self->m_textureDirty = true;
            self->update();
        } else {
            self->m_composed = QImage();
        }
        self->setStatus(Status::Ready);
        self->polish();
    }(this, alive, cache, url, bundledPath, bundledKey, limits, generation);
}

// Worked case: a 600×900 image in a 180×200 box gives scale max(0.3, 0.222) = 0.3. The shown part
// is then 600×666.67 at y = 116.67, so the image is cropped equally top and bottom.
QRectF CoverImage::coverSourceRect(const QSizeF& imageSize, const QSizeF& boxSize)
{
    // With an empty size there is no scale to compute, so the whole image is returned.
    if (imageSize.isEmpty() || boxSize.isEmpty())
        return QRectF(QPointF(0, 0), imageSize);
    const double scale = std::max(boxSize.width() / imageSize.width(), boxSize.height() / imageSize.height());
    const QSizeF shown(boxSize.width() / scale, boxSize.height() / scale);
    return QRectF(QPointF((imageSize.width() - shown.width()) / 2, (imageSize.height() - shown.height()) / 2), shown);
}

QSGNode* CoverImage::updatePaintNode(QSGNode* oldNode, UpdatePaintNodeData*)
{
    auto* node = static_cast<QSGImageNode*>(oldNode);
    // With nothing to draw, the node is deleted and returning null removes it from the scene.
    if (m_composed.isNull() || width() <= 0 || height() <= 0) {
        delete node;
        return nullptr;
    }
    if (!node) {
        node = window()->createImageNode();
        // The node owns its texture, so replacing the texture below frees the old one.
        node->setOwnsTexture(true);
        node->setFiltering(QSGTexture::Linear);
        // A new node has no texture yet, whatever the flag said.
        m_textureDirty = true;
    }
    if (m_textureDirty) {
        node->setTexture(window()->createTextureFromImage(m_composed));
        m_textureDirty = false;
    }
    node->setRect(boundingRect());
    // The drawing is already at the item's pixel size, so the whole texture is shown.
    node->setSourceRect(QRectF(QPointF(0, 0), QSizeF(m_composed.size())));
    return node;
}

void CoverImage::releaseResources()
{
    // The scene graph is going away: the next node gets a new texture.
    m_textureDirty = true;
}

} // namespace kestrova
