#pragma once
// Tall pages are decoded in horizontal bands, each within the decoded-size bound, and
// drawn one under the other: the page keeps the resolution its box needs while only the
// bands on or near the screen are in memory. A page small enough is one band.
#include <QList>
#include <QRect>
#include <QSize>
#include <QSizeF>

namespace kestrova::reader {

struct PageBand {
    QRect source;     // rows of the image, in image pixels
    QSize decoded;    // size to decode those rows to
    double top = 0;   // position and height in the page's box (logical pixels)
    double height = 0;

    bool operator==(const PageBand&) const = default;
};

struct BandRequest {
    QSize image;                  // the image's own pixel size
    QSizeF box;                   // the box it is drawn in (logical pixels)
    double devicePixelRatio = 1;  // physical pixels per logical pixel (times any zoom)
    qint64 byteBound = 0;         // largest decoded band, in bytes (4 per pixel)
    bool canClip = true;          // the image format decodes a part of the image by itself
    int maxBandRows = 2048;       // decoded rows per band at most (texture size)
};

// The bands of one page, top to bottom, covering the whole image. The decoded width is
// the box width in physical pixels, never more than the image's own width. When the
// format cannot decode a part of the image, the page is one band scaled down to the
// bound. An image without a size gives no band.
QList<PageBand> planBands(const BandRequest& request);

// Decoded width for a box: rounded up to a multiple of `step` physical pixels so that small
// changes of the window or the zoom reuse the bands already decoded.
int decodedWidthFor(double boxWidth, double devicePixelRatio, int imageWidth, int step = 64);

} // namespace kestrova::reader
