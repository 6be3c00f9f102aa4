#pragma once
// Colour contrast as WCAG 2.1 measures it, and the tints the themes derive from their
// brand colours so that text in those colours stays readable on every surface.
#include <QColor>
#include <QList>

namespace kestrova::contrast {

// WCAG minimums: body text, and large text or icons.
constexpr double kText = 4.5;
constexpr double kLargeText = 3.0;

// Relative luminance of an opaque sRGB colour (alpha ignored), 0 for black to 1 for white.
double relativeLuminance(const QColor& c);
// (lighter + 0.05) / (darker + 0.05), from 1 to 21.
double ratio(const QColor& a, const QColor& b);
// `fg` painted at `alpha` (0..1) over the opaque `bg`, channels rounded as a screen shows them.
QColor over(const QColor& fg, double alpha, const QColor& bg);
// The colour `t` (0..1) of the way from `from` to `to`, channel by channel.
QColor mix(const QColor& from, const QColor& to, double t);
// The first colour on the way from `base` to `toward` (in steps of 1 %) that reaches
// `minRatio` against every colour of `backgrounds`; `toward` itself when none does.
QColor readableTint(const QColor& base, const QColor& toward, const QList<QColor>& backgrounds, double minRatio);

} // namespace kestrova::contrast
