#pragma once
// How big a page is drawn, by fit mode and window size, and the other window-size rules
// of the reader (zoom limits, decode bounds, cache limits, scrollbar, scroll physics).
// Pure functions; sizes are logical pixels.
#include <QString>
#include <QtGlobal>

namespace kestrova::reader {

// The four fit modes ("pageSize"); any other text behaves like "fit-width".
inline const QString kFitWidth = QStringLiteral("fit-width");
inline const QString kFitHeight = QStringLiteral("fit-height");
inline const QString kFull = QStringLiteral("full");
inline const QString kMobileFit = QStringLiteral("mobile-fit");

// Reading directions ("readingDirection"); anything but "vertical" is paged.
inline const QString kVertical = QStringLiteral("vertical");
inline const QString kLeftToRight = QStringLiteral("ltr");
inline const QString kRightToLeft = QStringLiteral("rtl");

// How the image fills its box.
enum class BoxFit { FillWidth, FillHeight, Contain };

struct PageBox {
    double width = 0;
    double height = 0;
    BoxFit fit = BoxFit::FillWidth;

    bool operator==(const PageBox&) const = default;
};

// The box a decoded page of `imageWidth` x `imageHeight` pixels is drawn in, in a window of
// `windowWidth` x `windowHeight`. An image without a usable size gives an empty box.
PageBox pageBox(const QString& pageSize, double windowWidth, double windowHeight, double imageWidth,
                double imageHeight);

// Zoom limits of the paged reader, by fit mode. The animation may overshoot to
// min x 0.8 and max x 1.2 before settling back.
struct ZoomLimits {
    double minimum = 1.0;
    double maximum = 3.0;
    double overshootMinimum() const { return minimum * 0.8; }
    double overshootMaximum() const { return maximum * 1.2; }
    double clamp(double scale) const { return qBound(minimum, scale, maximum); }

    bool operator==(const ZoomLimits&) const = default;
};
ZoomLimits zoomLimits(const QString& pageSize);

// The name the settings dialog gives a fit mode ("Mode par défaut" for an unknown one).
QString fitModeName(const QString& pageSize);

// ---- Window-width rules (a negative width means unknown) ----

// Narrower than 600: the default fit mode is "mobile-fit" and the dialog offers it.
bool isNarrowWindow(double windowWidth);
QString defaultPageSize(double windowWidth);
// Largest decoded page image in bytes: 4 MiB above 992, else 3 MiB.
qint64 decodedByteBound(double windowWidth);
// Entry limit of the decoded-image memory cache while reading: 100 above 600 or when
// the width is unknown, else 50.
int memoryCacheEntries(double windowWidth);
// Thickness of the vertical reader's scrollbar: 12 above 600, else 8.
int scrollbarThickness(double windowWidth);

enum class ScrollPhysics {
    Clamp,  // stops hard at the ends
    Bounce, // springs back past the ends
};
// Above 992 the list always stops hard; otherwise it springs back when smooth scrolling is on.
ScrollPhysics scrollPhysics(double windowWidth, bool smoothScrolling);

} // namespace kestrova::reader
