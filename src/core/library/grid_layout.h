#pragma once
// The card grids of the favourites and history pages: one column per 192 logical pixels
// of window width, never fewer than two; cells 0.6 times as wide as they are high.
#include <QtGlobal>

namespace kestrova::library {

constexpr double kGridCellWidth = 192.0;
constexpr double kGridAspectRatio = 0.6; // width / height
constexpr int kGridRowSpacing = 16;
constexpr int kGridColumnSpacing = 12;

inline int gridColumns(double windowWidth)
{
    const int columns = windowWidth > 0 ? int(windowWidth / kGridCellWidth) : 0;
    return qMax(2, columns);
}

} // namespace kestrova::library
