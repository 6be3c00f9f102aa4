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

// One cell's size (spacing excluded) when `columns` cells and their spacing fill
// `gridWidth` (the width the grid has, margins included).
QSizeF cellSize(double gridWidth, int columns);

} // namespace kestrova::grid
