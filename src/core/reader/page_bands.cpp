/*
 * Plans how one page image is decoded: decodedWidthFor turns the box width into a physical width,
 * and planBands scales the image to that width. It then returns one band when the whole decode
 * fits both the byte bound and the row limit. When the format cannot decode a region, it returns
 * one shrunk picture instead. Otherwise it cuts the decoded height into equal row counts, each
 * mapped back to source rows and to a position in the box.
 */
#include "page_bands.h"

#include <algorithm>
#include <cmath>

namespace kestrova::reader {

int decodedWidthFor(double boxWidth, double devicePixelRatio, int imageWidth, int step)
{
    if (imageWidth <= 0 || !(boxWidth > 0))
        return 0;
    // The ratio is floored at 0.01 so a zero or negative ratio still gives a positive width.
    // Example: box 390, ratio 2 and step 64 give 780, rounded up to 832, then clamped to an
    // 800-wide image: 800.
    const double physical = std::ceil(boxWidth * std::max(devicePixelRatio, 0.01));
    const double rounded = step > 1 ? std::ceil(physical / step) * step : physical;
    return int(std::clamp(rounded, 1.0, double(imageWidth)));
}

QList<PageBand> planBands(const BandRequest& r)
{
    const int W = r.image.width();
    const int H = r.image.height();
    if (W <= 0 || H <= 0 || !(r.box.width() > 0) || !(r.box.height() > 0))
        return {};
    const int dw = decodedWidthFor(r.box.width(), r.devicePixelRatio, W);
    const double s = double(dw) / W;
    const int dh = std::max(1, int(std::lround(H * s)));
    const qint64 bytesPerRow = qint64(dw) * 4;
    const qint64 full = bytesPerRow * dh;
    const int maxRows = std::max(1, r.maxBandRows);

    if ((r.byteBound <= 0 || full <= r.byteBound) && dh <= maxRows)
        return {PageBand{QRect(0, 0, W, H), QSize(dw, dh), 0, r.box.height()}};

    if (!r.canClip) {
        // One picture, scaled down proportionally to the bound (and to the row limit).
        double k = 1.0;
        if (r.byteBound > 0 && full > r.byteBound)
            k = std::sqrt(double(r.byteBound) / double(full));
        k = std::min(k, double(maxRows) / dh);
        const QSize decoded(std::max(1, int(std::floor(dw * k))), std::max(1, int(std::floor(dh * k))));
        return {PageBand{QRect(0, 0, W, H), decoded, 0, r.box.height()}};
    }

    int rows = maxRows;
    // Example: an 800 decoded width costs 3200 bytes a row, and a 4 MiB bound allows 1310 rows
    // (under the 2048 limit). A decoded height of 12000 then makes ten bands.
    if (r.byteBound > 0)
        rows = int(std::clamp<qint64>(r.byteBound / bytesPerRow, 1, maxRows));
    const int count = (dh + rows - 1) / rows;
    QList<PageBand> bands;
    bands.reserve(count);
    int sourceTop = 0;
    for (int k = 0; k < count; ++k) {
        const int d0 = k * rows;
        const int d1 = std::min(dh, d0 + rows);
        // The last band always ends at the image's bottom, so rounding never leaves rows out;
        // every other band keeps at least one source row.
        const int sourceBottom = k == count - 1 ? H : std::clamp(int(std::lround(d1 / s)), sourceTop + 1, H);
        if (sourceBottom <= sourceTop)
            break;
        PageBand band;
        band.source = QRect(0, sourceTop, W, sourceBottom - sourceTop);
        band.decoded = QSize(dw, d1 - d0);
        band.top = r.box.height() * sourceTop / H;
        band.height = r.box.height() * (sourceBottom - sourceTop) / H;
        bands.append(band);
        sourceTop = sourceBottom;
    }
    return bands;
}

} // namespace kestrova::reader
