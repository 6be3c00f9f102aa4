/*
 * Tracks the load state of each page in a chapter and drives the header-only inspection of each
 * page's image through ImageCache. request moves an idle page to Loading and starts the load
 * coroutine, ImageCache progress signals update its byte counts, and the load's result makes it
 * Ready, Empty or Failed. Each state change emits pageChanged with the page index. setPages bumps
 * a generation counter, so a load that finishes after the page list was replaced leaves the new
 * states untouched.
 */
#include "page_loader.h"

#include "platform/errors.h"

namespace kestrova {

namespace {
// The idle state returned for indexes outside the page list, so callers always get a reference.
const PageLoadState kNoPage;
} // namespace

PageLoader::PageLoader(ImageCache* cache, QObject* parent) : QObject(parent), m_cache(cache)
{
    // Without a cache no progress arrives, and every load fails with the "unavailable" error.
    if (cache)
        connect(cache, &ImageCache::progress, this, &PageLoader::onProgress);
}

void PageLoader::setPages(const QStringList& urls)
{
    ++m_generation;
    m_urls = urls;
    // All states start as default-constructed PageLoadState, that is Idle with unknown expected
    // size.
    m_states = QList<PageLoadState>(urls.size());
    m_indexByUrl.clear();
    for (int i = 0; i < urls.size(); ++i)
        m_indexByUrl.insert(QUrl(urls.at(i)).toString(QUrl::FullyEncoded), i);
}

const PageLoadState& PageLoader::state(int index) const
{
    return index >= 0 && index < m_states.size() ? m_states.at(index) : kNoPage;
}

void PageLoader::request(int index)
{
    // Only an Idle page starts a load, so repeated requests while loading or after the result do
    // nothing.
    if (index < 0 || index >= m_states.size() || m_states.at(index).status != PageLoadState::Status::Idle)
        return;
    m_states[index].status = PageLoadState::Status::Loading;
    // Emitted before the load starts, so the display sees Loading before any progress or result.
    emit pageChanged(index);
    load(index, m_generation);
}

void PageLoader::retry(int index)
{
    if (index < 0 || index >= m_states.size() || m_states.at(index).status != PageLoadState::Status::Failed)
        return;
    // Resets bytes and error too, so the new attempt's progress starts from zero, then goes
    // through request like a first load.
    m_states[index] = PageLoadState();
    request(index);
}

void PageLoader::fail(int index, const QString& error)
{
    // Only a Ready page can be marked failed; any other status is left as it is.
    if (index < 0 || index >= m_states.size() || m_states.at(index).status != PageLoadState::Status::Ready)
        return;
    PageLoadState& s = m_states[index];
    s.status = PageLoadState::Status::Failed;
    s.error = error;
    emit pageChanged(index);
}

void PageLoader::onProgress(const QUrl& url, qint64 received, qint64 expected)
{
    const auto it = m_indexByUrl.constFind(url.toString(QUrl::FullyEncoded));
    if (it == m_indexByUrl.constEnd())
        return;
    PageLoadState& s = m_states[it.value()];
    // Progress is dropped once the page has left Loading, and repeated identical values emit
    // nothing.
    if (s.status != PageLoadState::Status::Loading || (s.received == received && s.expected == expected))
        return;
    s.received = received;
    s.expected = expected;
    emit pageChanged(it.value());
}

QCoro::Task<void> PageLoader::load(int index, quint64 generation)
{
    QPointer<PageLoader> self(this);
    // Copied before the await, since m_urls may be replaced while the inspection runs.
    const QString url = m_urls.at(index);
    ImageInfo info;
    QString error;
    bool failed = false;
    try {
        if (!m_cache)
            throw ImageLoadError(QStringLiteral("Cache d'images indisponible"));
        info = co_await m_cache->inspect(QUrl(url), m_policy);
    } catch (const std::exception& e) {
        failed = true;
        error = errorText(e);
    }
    // The page list may have been replaced (another chapter) or this object removed.
    if (!self || generation != m_generation)
        co_return;
    // Safe to index: an unchanged generation means setPages was not called, so m_states has the
    // same size.
    PageLoadState& s = m_states[index];
    if (failed) {
        s.status = PageLoadState::Status::Failed;
        s.error = error;
    } else if (info.empty) {
        s.status = PageLoadState::Status::Empty;
    } else {
        s.status = PageLoadState::Status::Ready;
        s.imageSize = info.size;
        s.canClip = info.canClip;
        // With a known size, the bar ends full even if the last progress report fell short of it.
        if (s.expected > 0)
            s.received = s.expected;
    }
    emit pageChanged(index);
}

} // namespace kestrova
