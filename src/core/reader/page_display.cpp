/*
 * Turns the page loader's states, the settings, the vertical scroll offset and the paged viewport
 * into the rows of two item models. Every change goes through refresh, which reruns relayout
 * (vertical heights, scroll anchoring, the paged spread box), updateVertical and updatePaged until
 * no nested change is pending. It emits changed only when the shown page, box, zoom, status,
 * spreads or strip width differ. Idle pages in range are requested after the rows are set; their
 * progress comes back through pageChanged into refresh. Band plans are cached per page and redone
 * only when their inputs change.
 */
#include "page_display.h"

#include "platform/image_provider.h"
#include "strip_width.h"

#include <algorithm>
#include <cmath>

namespace kestrova {

using reader::PageBand;
using Status = PageLoadState::Status;

namespace {

// At 4 bytes a pixel this allows 1,048,576 decoded pixels a band, e.g. 1024 rows of a 1024-wide
// decode.
const qint64 kPagedByteBound = 4LL * 1024 * 1024;

// The band's image id is built by the cache provider from the page URL, the source rows and the
// decoded size.
QString bandSource(const QString& url, const PageBand& band)
{
    return QStringLiteral("image://") + QLatin1String(CachedImageProvider::kProviderId) + QLatin1Char('/')
           + CachedImageProvider::bandId(url, band.source, band.decoded);
}

QString errorLabel(const QString& error) { return QStringLiteral("Erreur de chargement: ") + error; }

} // namespace

DownloadPolicy PageDisplay::verticalPolicy()
{
    return DownloadPolicy{std::chrono::milliseconds(15000), 3, std::chrono::milliseconds(2000)};
}

DownloadPolicy PageDisplay::pagedPolicy()
{
    return DownloadPolicy{std::nullopt, 3, std::chrono::milliseconds(2000)};
}

PageDisplay::PageDisplay(ImageCache* cache, QObject* parent) : QObject(parent), m_loader(cache)
{
    // The vertical policy matches Settings' default reading direction; setSettings switches it
    // afterwards.
    m_loader.setPolicy(verticalPolicy());
    connect(&m_loader, &PageLoader::pageChanged, this, &PageDisplay::onPageChanged);
    connect(&m_scroll, &ScrollController::scrolled, this, [this] { refresh(); });
    connect(&m_scroll, &ScrollController::changed, this, [this] {
        // Attaching or detaching the list decides whether updateVertical makes any row and whether
        // relayout anchors the offset; other changes of the controller cause no refresh here.
        if (m_scroll.hasClients() != m_lastAttached) {
            m_lastAttached = m_scroll.hasClients();
            refresh();
            return;
        }
        // A new viewport height (the window was resized) changes the prepared range.
        if (m_scroll.viewportHeight() != m_lastViewport) {
            m_lastViewport = m_scroll.viewportHeight();
            refresh();
        }
    });
}

void PageDisplay::setPages(const QStringList& urls)
{
    // The shown page is reset to -1 so setCurrentPage cannot return early and the new chapter
    // starts unzoomed at its top. The requested page is reapplied, clamped to the new page count.
    // The empty layout gives relayout nothing to anchor against.
    m_loader.setPages(urls);
    m_bands.clear();
    m_spreadShift = false;
    m_spreads.clear();
    m_shownPage = -1;
    m_layout = reader::VerticalLayout();
    setCurrentPage(m_currentPage);
    refresh();
}

void PageDisplay::setSettings(const Settings& settings)
{
    if (settings == m_settings)
        return;
    // The policy is reapplied on every change; the zoom is reset only when the reading direction
    // changes.
    const bool directionChanged = settings.readingDirection != m_settings.readingDirection;
    m_settings = settings;
    m_loader.setPolicy(vertical() ? verticalPolicy() : pagedPolicy());
    if (directionChanged)
        m_zoom = m_settledZoom = 1.0;
    refresh();
}

void PageDisplay::setCurrentPage(int page)
{
    m_currentPage = page;
    const int count = m_loader.count();
    // Example: page 12 of a 10-page chapter shows page 9; with no pages, page 0.
    const int shown = count > 0 ? std::clamp(page, 0, count - 1) : 0;
    if (shown == m_shownPage)
        return;
    // Needs a page shown before: after setPages it is -1, which always counts as a new spread.
    // Turning from page 4 to page 5 within a spread {4,5} keeps the zoom and the view.
    const bool sameSpread = m_shownPage >= 0 && spreadAt(m_shownPage) == spreadAt(shown);
    m_shownPage = shown;
    if (sameSpread) {
        refresh();
        return;
    }
    // Each page starts unzoomed, at its top, centred across.
    m_zoom = m_settledZoom = 1.0;
    m_viewY = 0;
    // The first refresh computes the new box at zoom 1, which the centring below needs. Example: a
    // 1600-wide box in a 1000-wide window starts at x 300. The second refresh applies that
    // position.
    refresh();
    m_viewX = std::max(0.0, (pageContentWidth() - m_settings.windowWidth) / 2);
    refresh();
    if (!vertical())
        emit pageViewportRequested(m_viewX, m_viewY);
}

// Example: a 600-wide box at zoom 1 in a 1000-wide window sits at x 200; a box wider than the
// window sits at 0.
double PageDisplay::pageX() const { return std::max(0.0, (m_settings.windowWidth - m_pageBox.width() * m_zoom) / 2); }

double PageDisplay::pageY() const
{
    return std::max(0.0, (m_settings.windowHeight - m_pageBox.height() * m_zoom) / 2);
}

double PageDisplay::pageContentWidth() const { return std::max(m_settings.windowWidth, m_pageBox.width() * m_zoom); }

double PageDisplay::pageContentHeight() const
{
    return std::max(m_settings.windowHeight, m_pageBox.height() * m_zoom);
}

// The half-pixel margin keeps a page that fits exactly from counting as wider through rounding.
bool PageDisplay::pageWiderThanView() const { return m_pageBox.width() * m_zoom > m_settings.windowWidth + 0.5; }

QString PageDisplay::pageStatus() const
{
    if (vertical() || m_loader.count() == 0)
        return QStringLiteral("none");
    // A spread: an error first, then a page still coming, then ready, then empty.
    bool loading = false;
    bool ready = false;
    bool failed = false;
    const reader::Spread spread = spreadAt(m_shownPage);
    // The bound on the page count keeps a spread that reaches past the chapter's pages from being
    // read.
    for (int p = spread.first; p <= spread.last && p < m_loader.count(); ++p) {
        switch (m_loader.state(p).status) {
        case Status::Idle:
        case Status::Loading:
            loading = true;
            break;
        case Status::Ready:
            ready = true;
            break;
        case Status::Failed:
            failed = true;
            break;
        case Status::Empty:
            break;
        }
    }
    if (failed)
        return QStringLiteral("error");
    if (loading)
        return QStringLiteral("loading");
    return ready ? QStringLiteral("ready") : QStringLiteral("empty");
}

bool PageDisplay::spreadsOn() const
{
    return !vertical() && reader::spreadsActive(m_settings.doublePage, m_settings.windowWidth, m_settings.windowHeight);
}

reader::Spread PageDisplay::spreadAt(int page) const { return reader::spreadContaining(m_spreads, page); }

void PageDisplay::toggleSpreadShift()
{
    // The shift can only be toggled while spreads are shown.
    if (!spreadsOn())
        return;
    m_spreadShift = !m_spreadShift;
    refresh();
}

double PageDisplay::stripWidth() const
{
    // The width limit applies only to the vertical reader; the paged reader passes no limit.
    return reader::shownStripWidth(vertical() ? m_settings.stripWidthLimit : 0, m_settings.windowWidth);
}

QList<reader::Spread> PageDisplay::pairedPages() const
{
    if (!spreadsOn())
        return {};
    QList<bool> wide;
    wide.reserve(m_loader.count());
    for (int i = 0; i < m_loader.count(); ++i) {
        const PageLoadState& s = m_loader.state(i);
        // Only ready pages wider than tall count as wide; pages of unknown size count as portrait.
        // relayout pairs the pages again on every refresh, so pairs follow the pages as they
        // arrive.
        wide.append(s.status == Status::Ready && s.imageSize.width() > s.imageSize.height());
    }
    return reader::pairPages(wide, m_settings.coverAlone, m_spreadShift);
}

QSizeF PageDisplay::pagedBox(int page, double width) const
{
    const PageLoadState& s = m_loader.state(page);
    switch (s.status) {
    case Status::Idle:
    case Status::Loading:
        // A placeholder 200 high while the page loads, an error box 300 high, and no height for an
        // empty page.
        return QSizeF(width, kPagedPlaceholderHeight);
    case Status::Ready: {
        const reader::PageBox box = reader::pageBox(m_settings.pageSize, width, m_settings.windowHeight,
                                                    s.imageSize.width(), s.imageSize.height());
        return QSizeF(box.width, box.height);
    }
    case Status::Failed:
        return QSizeF(width, kErrorHeight);
    case Status::Empty:
        return QSizeF(width, 0);
    }
    return QSizeF();
}

void PageDisplay::attachPagedView()
{
    // Attaching twice does nothing. The refresh lets updatePaged request the pages it held back
    // while no view was attached.
    if (m_pagedAttached)
        return;
    m_pagedAttached = true;
    refresh();
}

// No refresh: the rows stay, and only later requests stop until the view is attached again.
void PageDisplay::detachPagedView() { m_pagedAttached = false; }

void PageDisplay::setPageViewport(double contentX, double contentY)
{
    // A position equal to the current one, such as the one sent by pageViewportRequested and
    // reported back, causes no refresh.
    if (contentX == m_viewX && contentY == m_viewY)
        return;
    m_viewX = contentX;
    m_viewY = contentY;
    refresh();
}

void PageDisplay::zoomBy(double factor, double viewX, double viewY, bool gesture)
{
    // Ignored in the vertical reader and for a zero, negative or NaN factor.
    if (vertical() || !(factor > 0))
        return;
    const reader::ZoomLimits limits = zoomLimits();
    const double z = m_zoom * factor;
    const double next = gesture ? std::clamp(z, limits.overshootMinimum(), limits.overshootMaximum()) : limits.clamp(z);
    setZoom(next, viewX, viewY);
    // During a gesture the settled zoom stays behind, so the bands keep their decode until the
    // gesture ends or a plain zoom settles it.
    if (!gesture && m_settledZoom != m_zoom) {
        m_settledZoom = m_zoom;
        refresh();
    }
}

void PageDisplay::endZoomGesture()
{
    // The overshoot is brought back within the limits around the window's centre.
    setZoom(zoomLimits().clamp(m_zoom), m_settings.windowWidth / 2, m_settings.windowHeight / 2);
    if (m_settledZoom != m_zoom) {
        m_settledZoom = m_zoom;
        refresh();
    }
}

void PageDisplay::resetZoom()
{
    setZoom(1.0, m_settings.windowWidth / 2, m_settings.windowHeight / 2);
    if (m_settledZoom != m_zoom) {
        m_settledZoom = m_zoom;
        refresh();
    }
}

void PageDisplay::panBy(double dy)
{
    if (vertical())
        return;
    // Example: content 2400 high in a 1000-high window allows y up to 1400, so panning 300 from
    // 1300 stops at 1400; a pan that changes nothing emits nothing.
    const double maxY = std::max(0.0, pageContentHeight() - m_settings.windowHeight);
    const double y = std::clamp(m_viewY + dy, 0.0, maxY);
    if (y == m_viewY)
        return;
    m_viewY = y;
    refresh();
    emit pageViewportRequested(m_viewX, m_viewY);
}

void PageDisplay::setZoom(double zoom, double viewX, double viewY)
{
    if (zoom == m_zoom)
        return;
    // The point of the page under (viewX, viewY) stays there.
    const double bx = (m_viewX + viewX - pageX()) / m_zoom;
    const double by = (m_viewY + viewY - pageY()) / m_zoom;
    m_zoom = zoom;
    const double maxX = std::max(0.0, pageContentWidth() - m_settings.windowWidth);
    const double maxY = std::max(0.0, pageContentHeight() - m_settings.windowHeight);
    m_viewX = std::clamp(bx * m_zoom + pageX() - viewX, 0.0, maxX);
    m_viewY = std::clamp(by * m_zoom + pageY() - viewY, 0.0, maxY);
    refresh();
    emit pageViewportRequested(m_viewX, m_viewY);
}

void PageDisplay::retryPage(int page) { m_loader.retry(page); }

// The failure goes to the loader, whose page state then turns to failed.
void PageDisplay::bandFailed(int page, const QString& error) { m_loader.fail(page, error); }

void PageDisplay::onPageChanged(int) { refresh(); }

double PageDisplay::estimatedHeight() const
{
    // The average drawn height of the pages known so far; before any, a portrait page.
    double sum = 0;
    int known = 0;
    for (int i = 0; i < m_loader.count(); ++i) {
        const PageLoadState& s = m_loader.state(i);
        if (s.status != Status::Ready)
            continue;
        sum += reader::pageBox(m_settings.pageSize, stripWidth(), m_settings.windowHeight, s.imageSize.width(),
                               s.imageSize.height())
                   .height;
        ++known;
    }
    if (known > 0)
        return sum / known;
    return reader::pageBox(m_settings.pageSize, stripWidth(), m_settings.windowHeight, 800, 1200).height;
}

void PageDisplay::refresh()
{
    // A refresh reached while an update runs, for example through a synchronous request or a
    // scroll jump, only marks the update dirty. The loop then reruns, at most 8 passes in all.
    if (m_updating) {
        m_dirty = true;
        return;
    }
    m_updating = true;
    // The view position is not in the snapshot; pageX, pageY and the content sizes follow from the
    // box and the zoom that are.
    const auto snapshot = std::make_tuple(m_shownPage, m_pageBox, m_zoom, pageStatus(), m_spreads, stripWidth());
    int rounds = 0;
    do {
        m_dirty = false;
        relayout();
        updateVertical();
        updatePaged();
    } while (m_dirty && ++rounds < 8);
    m_updating = false;
    if (snapshot != std::make_tuple(m_shownPage, m_pageBox, m_zoom, pageStatus(), m_spreads, stripWidth()))
        emit changed();
}

void PageDisplay::relayout()
{
    const int count = m_loader.count();
    const double estimate = estimatedHeight();
    QList<double> heights;
    heights.reserve(count);
    // Reserved heights: the estimate while a page loads, its sized box once ready, 300 for an
    // error, and no height when empty. A label height is added per page when page numbers are
    // shown.
    for (int i = 0; i < count; ++i) {
        const PageLoadState& s = m_loader.state(i);
        switch (s.status) {
        case Status::Idle:
        case Status::Loading:
            heights.append(estimate);
            break;
        case Status::Ready:
            heights.append(reader::pageBox(m_settings.pageSize, stripWidth(), m_settings.windowHeight,
                                           s.imageSize.width(), s.imageSize.height())
                               .height);
            break;
        case Status::Failed:
            heights.append(kErrorHeight);
            break;
        case Status::Empty:
            heights.append(0);
            break;
        }
    }
    reader::VerticalLayout next(m_settings.windowHeight, m_settings.showPageNumbers ? kLabelHeight : 0, heights);
    const bool attached = vertical() && m_scroll.hasClients();
    const double offset = m_scroll.offset();
    // Only an attached vertical list is anchored. The new layout gives the offset that keeps in
    // place what was at the old offset; jumps of half a pixel or less are skipped.
    const double anchored = attached ? next.anchoredOffset(m_layout, offset) : offset;
    m_layout = std::move(next);
    m_scroll.setContentHeight(m_layout.contentHeight());
    if (attached && std::abs(anchored - offset) > 0.5)
        m_scroll.jumpTo(anchored);

    // The paged reader's box: one page, or the pages of a spread side by side (each
    // sized as in a window half as wide, a wide page alone as in the whole window),
    // centred on each other vertically.
    m_spreads = pairedPages();
    m_parts.clear();
    if (vertical() || count == 0) {
        m_pageBox = QSizeF();
        return;
    }
    const double W = m_settings.windowWidth;
    const bool spreads = spreadsOn();
    const reader::Spread spread = spreadAt(m_shownPage);
    double x = 0;
    double height = 0;
    // Parts are laid left to right, reversed for right-to-left reading. Example: portrait boxes
    // 480x700 and 500x720 sit at x 0 and 480. The box becomes 980x720, and the first part moves
    // down by 10.
    for (int p : reader::pagesLeftToRight(spread, m_settings.readingDirection == reader::kRightToLeft)) {
        const PageLoadState& s = m_loader.state(p);
        const bool wide = s.status == Status::Ready && s.imageSize.width() > s.imageSize.height();
        const QSizeF box = pagedBox(p, spreads && !wide ? W / 2 : W);
        m_parts.append({p, QRectF(QPointF(x, 0), box)});
        x += box.width();
        height = std::max(height, box.height());
    }
    for (SpreadPart& part : m_parts)
        part.rect.moveTop((height - part.rect.height()) / 2);
    m_pageBox = QSizeF(x, height);
}

const QList<PageBand>& PageDisplay::bandsFor(int page, QSizeF box, double scale, qint64 bound)
{
    const PageLoadState& s = m_loader.state(page);
    // operator[] creates an entry on first use; its scale of 0 never matches a real scale, so the
    // first call always plans. The returned reference points into m_bands, and a later bandsFor
    // call may insert and move entries, so each result is used before the next call.
    BandCache& c = m_bands[page];
    if (c.image != s.imageSize || c.box != box || c.scale != scale || c.bound != bound || c.canClip != s.canClip) {
        c.image = s.imageSize;
        c.box = box;
        c.scale = scale;
        c.bound = bound;
        c.canClip = s.canClip;
        reader::BandRequest request;
        request.image = s.imageSize;
        request.box = box;
        request.devicePixelRatio = scale;
        request.byteBound = bound;
        request.canClip = s.canClip;
        c.bands = reader::planBands(request);
    }
    return c.bands;
}

void PageDisplay::updateVertical()
{
    // Nothing is drawn, or asked for, until the list is on screen.
    if (!vertical() || m_loader.count() == 0 || !m_scroll.hasClients()) {
        m_vertical.setRows({});
        return;
    }
    const double W = m_settings.windowWidth;
    const double H = m_settings.windowHeight;
    // The strip (the window, or less under a width limit), centred.
    const double SW = stripWidth();
    const double SX = stripX();
    const double view = m_scroll.viewportHeight() > 0 ? m_scroll.viewportHeight() : H;
    const double offset = m_scroll.offset();
    // About two window heights prepared on each side of the view.
    const double top = offset - 2 * H;
    const double bottom = offset + view + 2 * H;
    const auto [first, last] = m_layout.pagesIn(top, bottom);
    const qint64 bound = reader::decodedByteBound(W);
    const int count = m_loader.count();

    QList<PageItemRow> rows;
    QList<int> toRequest;
    for (int i = first; i <= last; ++i) {
        const PageLoadState& s = m_loader.state(i);
        const double y = m_layout.pageTop(i);
        const double h = m_layout.pageHeight(i);
        const QString prefix = QString::number(i) + QLatin1Char('/');
        switch (s.status) {
        case Status::Idle:
            // Idle pages are requested only after setRows, so any synchronous change the request
            // causes only marks the refresh dirty.
            toRequest.append(i);
            [[fallthrough]];
        case Status::Loading:
            rows.append({prefix + QStringLiteral("loading"), PageItemRow::Kind::Loading, i, SX, y, SW, h, QString(),
                         s.received, s.expected, QString()});
            break;
        case Status::Ready: {
            const reader::PageBox box =
                reader::pageBox(m_settings.pageSize, SW, H, s.imageSize.width(), s.imageSize.height());
            const QList<PageBand>& bands = bandsFor(i, QSizeF(box.width, box.height), m_settings.devicePixelRatio, bound);
            // The page is centred in the window; only bands meeting the prepared range get a row.
            const double x = (W - box.width) / 2;
            for (int b = 0; b < bands.size(); ++b) {
                const PageBand& band = bands.at(b);
                if (y + band.top + band.height < top || y + band.top > bottom)
                    continue;
                // Row keys combine the page, the kind and the band index.
                rows.append({prefix + QStringLiteral("band/") + QString::number(b), PageItemRow::Kind::Band, i, x,
                             y + band.top, box.width, band.height, bandSource(m_loader.urls().at(i), band), 0, -1,
                             QString()});
            }
            break;
        }
        case Status::Failed:
            rows.append({prefix + QStringLiteral("error"), PageItemRow::Kind::Error, i, SX, y, SW, h, QString(), 0, -1,
                         errorLabel(s.error)});
            break;
        case Status::Empty:
            break;
        }
        if (m_settings.showPageNumbers)
            rows.append({prefix + QStringLiteral("label"), PageItemRow::Kind::Label, i, SX, y + h, SW, kLabelHeight,
                         QString(), 0, -1,
                         QStringLiteral("Page ") + QString::number(i + 1) + QLatin1Char('/') + QString::number(count)});
    }
    m_vertical.setRows(rows);
    for (int i : toRequest)
        m_loader.request(i);
}

void PageDisplay::updatePaged()
{
    if (vertical() || m_loader.count() == 0) {
        m_paged.setRows({});
        return;
    }
    const double H = m_settings.windowHeight;
    // The view in the spread's own coordinates, with one view height prepared each side.
    const double viewTop = (m_viewY - pageY()) / m_zoom;
    const double viewHeight = H / m_zoom;
    const double top = viewTop - viewHeight;
    const double bottom = viewTop + 2 * viewHeight;
    QList<PageItemRow> rows;
    QList<int> toRequest;
    for (const SpreadPart& part : std::as_const(m_parts)) {
        const int p = part.page;
        const PageLoadState& s = m_loader.state(p);
        const QRectF& r = part.rect;
        const QString prefix = QString::number(p) + QLatin1Char('/');
        switch (s.status) {
        case Status::Idle:
            toRequest.append(p);
            [[fallthrough]];
        case Status::Loading:
            rows.append({prefix + QStringLiteral("loading"), PageItemRow::Kind::Loading, p, r.x(), r.y(), r.width(),
                         r.height(), QString(), s.received, s.expected, QString()});
            break;
        case Status::Ready: {
            const QList<PageBand>& bands =
                bandsFor(p, r.size(), m_settings.devicePixelRatio * m_settledZoom, kPagedByteBound);
            for (int b = 0; b < bands.size(); ++b) {
                const PageBand& band = bands.at(b);
                if (r.y() + band.top + band.height < top || r.y() + band.top > bottom)
                    continue;
                // The decoded width is part of the key, so a settled zoom that changes the decode
                // gives each band a new row.
                rows.append({prefix + QStringLiteral("band/") + QString::number(b) + QLatin1Char('@')
                                 + QString::number(band.decoded.width()),
                             PageItemRow::Kind::Band, p, r.x(), r.y() + band.top, r.width(), band.height,
                             bandSource(m_loader.urls().at(p), band), 0, -1, QString()});
            }
            break;
        }
        case Status::Failed:
            rows.append({prefix + QStringLiteral("error"), PageItemRow::Kind::Error, p, r.x(), r.y(), r.width(),
                         kErrorHeight, QString(), 0, -1, errorLabel(s.error)});
            break;
        case Status::Empty:
            break;
        }
    }
    m_paged.setRows(rows);
    // Pages are requested only while the paged view is attached.
    if (m_pagedAttached)
        for (int p : toRequest)
            m_loader.request(p);
}

} // namespace kestrova
