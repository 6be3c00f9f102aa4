#pragma once
// The catalogue grid's geometry and the window-width breakpoint shared by the home shell
// and the catalogue page. Pure functions.
#include <QSizeF>

namespace kestrova::grid {

// Windows wider than this are "wide" (rail, app-bar search, random pick in the app bar).
constexpr double kBreakpoint = 992;
constexpr double kColumnWidth = 192;  // window width per column
constexpr double kRowSpacing = 16;
constexpr double kColumnSpacing = 12;
constexpr double kMargin = 16;        // around the grid
constexpr double kCellAspect = 0.6;   // cell width / cell height

inline bool isWide(double windowWidth) { return windowWidth > kBreakpoint; }

// Columns for a window width: width / 192 rounded down, at least 2.
int columnsFor(double windowWidth);

// The distance from one column to the next (a card plus the column spacing) when
// `columns` cards and their spacing fill `gridWidth` (the width the grid has, margins
// included), made smaller by a billionth so that a view dividing its width by it finds
// exactly `columns` columns.
double cellPitch(double gridWidth, int columns);

// One card's size (spacing excluded), 0.6 wide for 1 high.
QSizeF cellSize(double gridWidth, int columns);

} // namespace kestrova::grid
