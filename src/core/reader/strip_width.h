#pragma once
// The vertical reader's width limit ("Largeur maximale"): the strip is drawn at most
// this wide, centred, with the background beside it. 0 means no limit ("Aucune").
// Pure functions; widths are logical pixels.
#include <QList>
#include <QString>

namespace kestrova::reader {

inline constexpr int kStripWidthNone = 0;
inline constexpr int kStripWidthMinimum = 600;
inline constexpr int kStripWidthMaximum = 1600;
inline constexpr int kStripWidthStep = 100;

// The choices offered: 0 ("Aucune"), then 600 to 1,600 by 100.
QList<int> stripWidthChoices();
// The default when none is stored: 1,000 on a window wider than 1,200, else no limit.
int defaultStripWidth(double windowWidth);
// A stored value made valid: 0 stays 0; anything else is rounded to the nearest step
// within 600 to 1,600.
int normalizedStripWidth(qint64 stored);
// The width the strip takes in a window: the limit when it is narrower, else the window.
double shownStripWidth(int limit, double windowWidth);
// One step wider (`wider`) or narrower from `limit` in a window of `windowWidth`. Wider:
// the next step, and no limit once the strip would fill the window or pass 1,600.
// Narrower: from no limit, the widest step narrower than the window; else the step
// below, never under 600. Returns `limit` when there is nowhere to go.
int steppedStripWidth(int limit, double windowWidth, bool wider);
// "Aucune" or "1000 px".
QString stripWidthLabel(int limit);

} // namespace kestrova::reader
