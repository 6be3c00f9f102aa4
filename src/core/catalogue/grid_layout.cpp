#include "grid_layout.h"

#include <algorithm>
#include <cmath>

namespace kestrova::grid {

int columnsFor(double windowWidth)
{
    if (!(windowWidth > 0))
        return 2;
    return std::max(2, int(std::floor(windowWidth / kColumnWidth)));
}

QSizeF cellSize(double gridWidth, int columns)
{
    columns = std::max(1, columns);
    const double inner = gridWidth - 2 * kMargin - (columns - 1) * kColumnSpacing;
    const double width = std::max(0.0, inner / columns);
    return QSizeF(width, width / kCellAspect);
}

double cellPitch(double gridWidth, int columns)
{
    // A grid view fits floor(view width / pitch) columns, and the view is exactly `columns`
    // pitches wide: with the exact quotient, rounding can make that one short and leave an
    // empty strip on the right. A pitch smaller by a billionth (far below a pixel) always
    // fits `columns`.
    return (cellSize(gridWidth, columns).width() + kColumnSpacing) * (1 - 1e-9);
}

} // namespace kestrova::grid
