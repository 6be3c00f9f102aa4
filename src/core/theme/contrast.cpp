/*
 * Implements the WCAG 2.1 colour arithmetic. Channels are linearised from sRGB, weighted into
 * relative luminance and compared as a ratio. readableTint tries mixes of base and toward, 1 % at
 * a time, until one passes every background.
 */
#include "contrast.h"

#include <algorithm>
#include <cmath>

namespace kestrova::contrast {
namespace {
double linear(int channel)
{
    const double c = channel / 255.0;
    // Channel 10 gives 10/255 ≈ 0.039, under the 0.04045 knee, so 0.039/12.92 ≈ 0.003.
    return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}
int channel(double v) { return std::clamp(int(std::lround(v)), 0, 255); }
} // namespace

double relativeLuminance(const QColor& c)
{
    const QColor rgb = c.toRgb();
    return 0.2126 * linear(rgb.red()) + 0.7152 * linear(rgb.green()) + 0.0722 * linear(rgb.blue());
}

double ratio(const QColor& a, const QColor& b)
{
    const double la = relativeLuminance(a);
    const double lb = relativeLuminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

QColor over(const QColor& fg, double alpha, const QColor& bg)
{
    const QColor f = fg.toRgb();
    const QColor b = bg.toRgb();
    // Channel 255 at alpha 0.1 over 0 gives 25.5, rounded to 26.
    return QColor(channel(f.red() * alpha + b.red() * (1 - alpha)), channel(f.green() * alpha + b.green() * (1 - alpha)),
                  channel(f.blue() * alpha + b.blue() * (1 - alpha)));
}

QColor mix(const QColor& from, const QColor& to, double t) { return over(to, t, from); }

QColor readableTint(const QColor& base, const QColor& toward, const QList<QColor>& backgrounds, double minRatio)
{
    for (int step = 0; step <= 100; ++step) {
        const QColor c = mix(base, toward, step / 100.0);
        if (std::all_of(backgrounds.begin(), backgrounds.end(), [&](const QColor& bg) { return ratio(c, bg) >= minRatio; }))
            return c;
    }
    return toward.toRgb();
}

} // namespace kestrova::contrast
