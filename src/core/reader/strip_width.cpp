/*
 * Turns the vertical strip's width limit into the values the settings offer, a valid stored value,
 * the width drawn in a window, the next step wider or narrower, and a label. All results are
 * either kStripWidthNone or a step between the minimum and maximum.
 */
#include "strip_width.h"

#include <algorithm>
#include <cmath>

namespace kestrova::reader {

QList<int> stripWidthChoices()
{
    QList<int> out{kStripWidthNone};
    for (int w = kStripWidthMinimum; w <= kStripWidthMaximum; w += kStripWidthStep)
        out.append(w);
    return out;
}

int defaultStripWidth(double windowWidth) { return windowWidth > 1200 ? 1000 : kStripWidthNone; }

int normalizedStripWidth(qint64 stored)
{
    if (stored == 0)
        return kStripWidthNone;
    // Out-of-range values are clamped first, so 50 or a negative value gives 600, and 99999 gives
    // 1600.
    const qint64 clamped = std::clamp<qint64>(stored, kStripWidthMinimum, kStripWidthMaximum);
    // Rounds to the nearest step, halves away from zero: 1249 gives 1200 and 1250 gives 1300.
    return int(std::llround(double(clamped) / kStripWidthStep)) * kStripWidthStep;
}

double shownStripWidth(int limit, double windowWidth)
{
    const double window = std::max(0.0, windowWidth);
    return limit > 0 ? std::min(double(limit), window) : window;
}

int steppedStripWidth(int limit, double windowWidth, bool wider)
{
    if (wider) {
        if (limit == kStripWidthNone)
            return limit;
        const int next = limit + kStripWidthStep;
        // Example: limit 1000 in a 1100-wide window gives next 1100 >= 1100, so no limit. An
        // unknown window width only checks the 1,600 bound.
        if (next > kStripWidthMaximum || (windowWidth > 0 && next >= windowWidth))
            return kStripWidthNone;
        return next;
    }
    // Example: window 950 walks down from 1600 and returns 900. A window width of 0 returns 1600.
    if (limit == kStripWidthNone) {
        // The widest step that still narrows the strip in this window.
        for (int w = kStripWidthMaximum; w >= kStripWidthMinimum; w -= kStripWidthStep)
            if (!(windowWidth > 0) || w < windowWidth)
                return w;
        return limit; // a window narrower than the narrowest step
    }
    // From 600 this stays at 600, which is returning `limit` unchanged.
    return std::max(kStripWidthMinimum, limit - kStripWidthStep);
}

QString stripWidthLabel(int limit)
{
    return limit == kStripWidthNone ? QStringLiteral("Aucune") : QString::number(limit) + QStringLiteral(" px");
}

} // namespace kestrova::reader
