#pragma once
// The card grids of the favourites and history pages follow the catalogue grid: one column
// per 192 logical pixels of window width, never fewer than two.
#include "catalogue/grid_layout.h"

namespace kestrova::library {

inline int gridColumns(double windowWidth) { return grid::columnsFor(windowWidth); }

} // namespace kestrova::library
