/*
 * Carries out the reader's two exits over the host's fields and the page display's scroll
 * controller. On a back request it saves once, releases the pages and caches on the next
 * event-loop turn, and asks for "/home". When the screen is removed it saves and syncs, stops the
 * progress timer and the scroll controller, and drops pages and decoded images. After the next
 * frame it sets the image cache's memory size. The tracker and window are optional and set
 * afterwards; without them the sync steps or the frame wait are skipped.
 */
#include "reader_leaving.h"

#include "platform/image_cache.h"
#include "platform/log.h"
#include "reader/page_display.h"
#include "reader/page_sizing.h"
#include "reader/progress_tracker.h"
#include "reader/scroll_controller.h"

#include <QQuickWindow>
#include <QTimer>
#include <memory>

namespace kestrova::reader {

ReaderLeaving::ReaderLeaving(ReaderHost& host, PageDisplay& display, QObject* parent)
    : QObject(parent), m_host(host), m_display(display)
{
}

void ReaderLeaving::navigateBack()
{
    // Saving is skipped while a chapter loads or after an error, since there is no valid position
    // to record.
    if (!m_host._isLoading && !m_host._hasError)
        m_host._saveReadingProgress();
    // Deferred so the release runs only after the navigation request below has been handled.
    QTimer::singleShot(0, this, [this] { clearReaderResources(); });
    emit navigationRequested(QStringLiteral("/home"));
}

QCoro::Task<void> ReaderLeaving::clearReaderResources()
{
    if (m_tracker)
        m_tracker->cancelProgressTimer();
    m_host._pages.clear();
    m_host._clearImageCache();
    if (ImageCache* cache = m_host.dependencies().imageCache)
        cache->clearMemory();
    co_return;
}

void ReaderLeaving::scheduleAfterNextFrame(std::function<void()> call)
{
    // The connection is held in a shared_ptr so the lambda can disconnect itself, firing once on
    // the first swapped frame. `update()` asks for that frame. Without a Quick window, the next
    // event-loop turn stands in.
    if (auto* window = qobject_cast<QQuickWindow*>(m_window.data())) {
        auto connection = std::make_shared<QMetaObject::Connection>();
        *connection = connect(window, &QQuickWindow::frameSwapped, window, [connection, call] {
            QObject::disconnect(*connection);
            call();
        });
        window->update();
        return;
    }
    QTimer::singleShot(0, [call] { call(); });
}

void ReaderLeaving::dispose(bool signedIn)
{
    // 1. Final save and forced sync (the screen is closed: the save starts no sync of
    // its own).
    if (!m_host._isLoading && m_tracker) {
        logLine(QStringLiteral("📖 Sauvegarde finale de la progression avant de quitter"));
        m_host._saveReadingProgress();
        if (m_tracker->lastProgressData() && signedIn)
            m_tracker->forceSyncWithServer(*m_tracker->lastProgressData());
    }
    // 2-3. Timer and scroll controller.
    if (m_tracker)
        m_tracker->cancelProgressTimer();
    m_display.scroll()->dispose();
    // 4. Pages and decoded images.
    m_host._clearImageCache();
    m_host._pages.clear();
    ImageCache* imageCache = m_host.dependencies().imageCache;
    if (imageCache)
        imageCache->clearMemory();
    // 5. After the next frame, with the screen gone: a small memory cache until a reader
    // opens again.
    const QPointer<ReaderLeaving> self(this);
    const QPointer<ImageCache> cache(imageCache);
    const double width = m_host._windowWidth;
    scheduleAfterNextFrame([self, cache, width] {
        if (self) {
            self->m_host._clearImageCache();
            self->m_host._pages = {};
        } else if (cache) {
            cache->clearMemory();
            cache->setMemoryMaxEntries(memoryCacheEntries(width));
            logLine(QStringLiteral("🧹 Cache d'images nettoyé"));
        }
        if (cache)
            cache->setMemoryMaxEntries(20);
        logLine(QStringLiteral("🧹 Nettoyage de la mémoire effectué avec priorité élevée"));
    });
    // 6.
    logLine(QStringLiteral("🧹 Ressources du lecteur libérées"));
}

} // namespace kestrova::reader
