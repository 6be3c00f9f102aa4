#pragma once
// What the two readers draw for the chapter on screen. The vertical reader: a list of
// every page, each with its height reserved as soon as its size is known (an estimate
// before), of which only the items within two window heights of the view exist. The
// paged reader: the current page in a zoomable, pannable view, with the zoom limits of
// the fit mode, or two pages side by side as one spread (zoomed and panned as a whole)
// when double pages are on. The vertical strip may be limited in width, centred in the
// window; its pages are sized (and decoded) for the width shown. Tall pages are drawn as bands (see page_bands.h); when heights above
// the view change, the view is moved so that what the user looks at stays in place.
#include "page_bands.h"
#include "page_items_model.h"
#include "page_loader.h"
#include "page_sizing.h"
#include "scroll_controller.h"
#include "spreads.h"
#include "vertical_layout.h"

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QRectF>
#include <algorithm>

namespace kestrova {

class PageDisplay : public QObject {
    Q_OBJECT
    Q_PROPERTY(kestrova::ScrollController* scroll READ scroll CONSTANT)
    Q_PROPERTY(kestrova::PageItemsModel* verticalItems READ verticalItems CONSTANT)
    Q_PROPERTY(kestrova::PageItemsModel* pageItems READ pageItems CONSTANT)
    // The paged reader's page: its box (or placeholder) size, where it sits in the
    // zoomed content, the content size, and the zoom.
    Q_PROPERTY(int shownPage READ shownPage NOTIFY changed)
    Q_PROPERTY(double pageWidth READ pageWidth NOTIFY changed)
    Q_PROPERTY(double pageHeight READ pageHeight NOTIFY changed)
    Q_PROPERTY(double pageX READ pageX NOTIFY changed)
    Q_PROPERTY(double pageY READ pageY NOTIFY changed)
    Q_PROPERTY(double pageContentWidth READ pageContentWidth NOTIFY changed)
    Q_PROPERTY(double pageContentHeight READ pageContentHeight NOTIFY changed)
    Q_PROPERTY(double zoom READ zoom NOTIFY changed)
    Q_PROPERTY(bool pageWiderThanView READ pageWiderThanView NOTIFY changed)
    Q_PROPERTY(QString pageStatus READ pageStatus NOTIFY changed)
    // The paged reader shows spreads; the vertical strip's width and left edge.
    Q_PROPERTY(bool spreadsOn READ spreadsOn NOTIFY changed)
    Q_PROPERTY(double stripWidth READ stripWidth NOTIFY changed)
    Q_PROPERTY(double stripX READ stripX NOTIFY changed)

public:
    static constexpr double kLabelHeight = 36;
    static constexpr double kErrorHeight = 300;
    static constexpr double kPagedPlaceholderHeight = 200;

    struct Settings {
        QString readingDirection = reader::kVertical;
        QString pageSize = reader::kFitWidth;
        bool showPageNumbers = false;
        double windowWidth = 0;
        double windowHeight = 0;
        double devicePixelRatio = 1;
        QString doublePage = reader::kDoublePageNever;
        bool coverAlone = true;
        int stripWidthLimit = 0; // the vertical reader's width limit; 0: none
        bool operator==(const Settings&) const = default;
    };

    // Download policies: the vertical reader's pages (15 s per attempt, 2 s between
    // attempts, 3 retries) and the paged reader's (the cache's own time limit).
    static DownloadPolicy verticalPolicy();
    static DownloadPolicy pagedPolicy();

    explicit PageDisplay(ImageCache* cache, QObject* parent = nullptr);

    ScrollController* scroll() { return &m_scroll; }
    PageItemsModel* verticalItems() { return &m_vertical; }
    PageItemsModel* pageItems() { return &m_paged; }
    PageLoader& loader() { return m_loader; }
    const reader::VerticalLayout& layout() const { return m_layout; }

    // A new chapter (or none: an empty list).
    void setPages(const QStringList& urls);
    void setSettings(const Settings& settings);
    const Settings& settings() const { return m_settings; }
    // The paged reader shows this page (kept within the chapter), or the spread holding
    // it; a new page or spread starts at zoom 1, at the top.
    void setCurrentPage(int page);

    // Double pages: whether the paged reader shows spreads now (the setting and the
    // window's shape), how the chapter's pages pair up (pages of unknown size count as
    // portrait ones, so pairs can change as pages arrive), and the spread holding a page
    // ({page, page} when spreads are off).
    bool spreadsOn() const;
    const QList<reader::Spread>& spreads() const { return m_spreads; }
    reader::Spread spreadAt(int page) const;
    // Moves the pairing by one page (and back); a new chapter starts unshifted.
    void toggleSpreadShift();
    bool spreadShifted() const { return m_spreadShift; }
    // The vertical strip: its width (the limit, or the window when narrower) and left edge.
    double stripWidth() const;
    double stripX() const { return std::max(0.0, (m_settings.windowWidth - stripWidth()) / 2); }

    int shownPage() const { return m_shownPage; }
    double pageWidth() const { return m_pageBox.width(); }
    double pageHeight() const { return m_pageBox.height(); }
    double pageX() const;
    double pageY() const;
    double pageContentWidth() const;
    double pageContentHeight() const;
    double zoom() const { return m_zoom; }
    bool pageWiderThanView() const;
    QString pageStatus() const;
    reader::ZoomLimits zoomLimits() const { return reader::zoomLimits(m_settings.pageSize); }

    // The paged reader's view is on screen (its page is loaded only then), and its
    // content position.
    Q_INVOKABLE void attachPagedView();
    Q_INVOKABLE void detachPagedView();
    Q_INVOKABLE void setPageViewport(double contentX, double contentY);
    // Zoom by a factor around a point of the view. During a pinch the zoom may overshoot
    // the limits (x 0.8 / x 1.2); endZoomGesture settles it back within them.
    Q_INVOKABLE void zoomBy(double factor, double viewX, double viewY, bool gesture = false);
    Q_INVOKABLE void endZoomGesture();
    Q_INVOKABLE void resetZoom();
    // Moves the paged reader's view down (negative: up) within a page taller than it.
    Q_INVOKABLE void panBy(double dy);

    // "Réessayer" on a page's error box; a band that could not be decoded.
    Q_INVOKABLE void retryPage(int page);
    Q_INVOKABLE void bandFailed(int page, const QString& error);

signals:
    void changed();
    // Asked of the paged reader's view (after a zoom or a new page).
    void pageViewportRequested(double contentX, double contentY);

private:
    bool vertical() const { return m_settings.readingDirection == reader::kVertical; }
    double estimatedHeight() const;
    double reservedHeight(int page) const;
    const QList<reader::PageBand>& bandsFor(int page, QSizeF box, double scale, qint64 bound);
    void refresh();
    void relayout();
    void updateVertical();
    void updatePaged();
    void onPageChanged(int page);
    void setZoom(double zoom, double viewX, double viewY);
    QList<reader::Spread> pairedPages() const;
    // The paged reader's box of one page, `width` wide as the window for its fit.
    QSizeF pagedBox(int page, double width) const;

    PageLoader m_loader;
    ScrollController m_scroll;
    PageItemsModel m_vertical;
    PageItemsModel m_paged;
    Settings m_settings;
    reader::VerticalLayout m_layout;
    QList<double> m_heights;

    struct BandCache {
        QSize image;
        QSizeF box;
        double scale = 0;
        qint64 bound = 0;
        bool canClip = false;
        QList<reader::PageBand> bands;
    };
    QHash<int, BandCache> m_bands;

    int m_currentPage = 0;
    int m_shownPage = 0;
    // The pages of the spread shown, each with its place in the spread's box.
    struct SpreadPart {
        int page = 0;
        QRectF rect;
        bool operator==(const SpreadPart&) const = default;
    };
    QList<SpreadPart> m_parts;
    QList<reader::Spread> m_spreads;
    bool m_spreadShift = false;
    QSizeF m_pageBox;
    double m_zoom = 1.0;
    double m_settledZoom = 1.0;
    double m_viewX = 0;
    double m_viewY = 0;
    double m_lastViewport = 0;
    bool m_pagedAttached = false;
    bool m_lastAttached = false;
    bool m_updating = false;
    bool m_dirty = false;
};

} // namespace kestrova
