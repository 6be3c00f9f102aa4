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

} // namespace kestrova::grid
