/*
 * Turns a fit mode and window size into the box a page is drawn in, and holds the reader's other
 * window-width thresholds as free functions with no state.
 */
#include "page_sizing.h"

#include <algorithm>

namespace kestrova::reader {

PageBox pageBox(const QString& pageSize, double W, double H, double imageWidth, double imageHeight)
{
    // Written as negations so NaN sizes also give the empty box (0 x 0, FillWidth).
    if (!(imageWidth > 0) || !(imageHeight > 0) || !(W > 0))
        return {};
    const double a = imageWidth / imageHeight;
    if (pageSize == kFitHeight) {
        // Example: window height 1000 and a 800x1200 image give a = 0.667, a box of 567 x 850.
        const double h = 0.85 * H;
        return {a * h, h, BoxFit::FillHeight};
    }
    if (pageSize == kFull) {
        // Wide images (landscape): width 60% of the window, at most 1100. Example: W=1500, a=1.5
        // gives 900 x 600.
        if (a > 1.2) {
            const double w = std::min(0.6 * W, 1100.0);
            return {w, w / a, BoxFit::Contain};
        }
        const double h = std::min(0.7 * H, 800.0);
        const double w = a * h;
        // Narrow pages on wide windows are widened. Example: W=1400, H=1000, a=0.7: h=700, w=490 <
        // 600, so width becomes min(560, 650) = 560 and height 800.
        if (W > 1200 && w < 600) {
            const double wide = std::min(0.4 * W, 650.0);
            return {wide, wide / a, BoxFit::Contain};
        }
        return {w, h, BoxFit::Contain};
    }
    // "fit-width", "mobile-fit" and any other value.
    return {W, W / a, BoxFit::FillWidth};
}

ZoomLimits zoomLimits(const QString& pageSize)
{
    if (pageSize == kFitHeight)
        return {0.8, 3.0};
    if (pageSize == kFull)
        return {0.8, 2.5};
    if (pageSize == kMobileFit)
        return {1.0, 2.5};
    return {1.0, 3.0};
}

QString fitModeName(const QString& pageSize)
{
    if (pageSize == kFitWidth)
        return QStringLiteral("Ajuster à la largeur");
    if (pageSize == kFitHeight)
        return QStringLiteral("Ajuster à la hauteur");
    if (pageSize == kFull)
        return QStringLiteral("Taille PC");
    if (pageSize == kMobileFit)
        return QStringLiteral("Mobile-fit");
    return QStringLiteral("Mode par défaut");
}

// An unknown (negative) width is not narrow, so it gets the desktop defaults.
bool isNarrowWindow(double windowWidth) { return windowWidth >= 0 && windowWidth < 600; }

QString defaultPageSize(double windowWidth) { return isNarrowWindow(windowWidth) ? kMobileFit : kFitWidth; }

qint64 decodedByteBound(double windowWidth)
{
    // Exactly 992 and unknown widths both take the 3 MiB bound.
    return windowWidth > 992 ? 4LL * 1024 * 1024 : 3LL * 1024 * 1024;
}

int memoryCacheEntries(double windowWidth) { return windowWidth < 0 || windowWidth > 600 ? 100 : 50; }

int scrollbarThickness(double windowWidth) { return windowWidth > 600 ? 12 : 8; }

ScrollPhysics scrollPhysics(double windowWidth, bool smoothScrolling)
{
    if (windowWidth > 992)
        return ScrollPhysics::Clamp;
    return smoothScrolling ? ScrollPhysics::Bounce : ScrollPhysics::Clamp;
}

} // namespace kestrova::reader
