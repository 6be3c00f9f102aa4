/*
 * Lays out the vertical list once, in the constructor. Negative heights become 0, the first item
 * starts below a spacer a tenth of the window high, and each later top is the previous top plus
 * box and label. Lookups read the cached tops: pageAt binary-searches them, pagesIn builds on
 * pageAt, and anchoredOffset compares two layouts page by page.
 */
#include "vertical_layout.h"

#include <algorithm>

namespace kestrova::reader {

VerticalLayout::VerticalLayout(double windowHeight, double labelHeight, QList<double> pageHeights)
    : m_spacer(std::max(0.0, windowHeight) / 10.0), m_label(std::max(0.0, labelHeight)), m_heights(std::move(pageHeights))
{
    m_tops.reserve(m_heights.size());
    // Example: window 1000, label 40, heights [500, 300] give spacer 100, tops 100 and 640, and
    // content height 640+300+40+100 = 1080.
    double y = m_spacer;
    for (double& h : m_heights) {
        h = std::max(0.0, h);
        m_tops.append(y);
        y += h + m_label;
    }
}

double VerticalLayout::pageTop(int index) const
{
    if (index < 0)
        return 0;
    // Past the last page this is the closing spacer's top: 980 in the example above.
    if (index >= m_tops.size())
        return contentHeight() - m_spacer;
    return m_tops.at(index);
}

double VerticalLayout::pageHeight(int index) const
{
    return index >= 0 && index < m_heights.size() ? m_heights.at(index) : 0;
}

double VerticalLayout::itemBottom(int index) const { return pageTop(index) + pageHeight(index) + m_label; }

double VerticalLayout::contentHeight() const
{
    if (m_tops.isEmpty())
        return 2 * m_spacer;
    return m_tops.constLast() + m_heights.constLast() + m_label + m_spacer;
}

int VerticalLayout::pageAt(double y) const
{
    // With no pages, y inside or below the single spacer block gives 0, which equals pageCount().
    if (m_tops.isEmpty() || y < m_spacer)
        return m_tops.isEmpty() && y >= m_spacer ? 0 : -1;
    // The last page whose top is at or above y.
    const auto it = std::upper_bound(m_tops.cbegin(), m_tops.cend(), y);
    const int index = int(it - m_tops.cbegin()) - 1;
    // Only the last item needs this bottom check, because every earlier item ends where the next
    // top begins. In the example, y = 1000 returns 2.
    if (y >= itemBottom(index) && index == pageCount() - 1)
        return pageCount();
    return index;
}

std::pair<int, int> VerticalLayout::pagesIn(double top, double bottom) const
{
    if (m_tops.isEmpty() || bottom < top)
        return {0, -1};
    // A top in the top spacer gives -1, which starts the range at page 0.
    int first = std::max(0, pageAt(top));
    // Zero-height items at the boundary belong to the page after.
    while (first < pageCount() && itemBottom(first) <= top && pageHeight(first) + m_label > 0)
        ++first;
    const int at = pageAt(bottom);
    // A bottom in the closing spacer gives pageCount(), clamped to the last page. A bottom in the
    // top spacer gives -1 and the empty range below.
    const int last = std::min(pageCount() - 1, at);
    if (at < 0 || first > last)
        return {0, -1};
    return {first, last};
}

double VerticalLayout::anchoredOffset(const VerticalLayout& before, double offset) const
{
    // Example: page 3's top was 2000 and offset 2150; if page 3 now starts at 2400, the result is
    // 2550.
    const int anchor = before.pageAt(offset);
    // The offset is kept as is when it was in a spacer or the page no longer exists.
    if (anchor < 0 || anchor >= before.pageCount() || anchor >= pageCount())
        return offset;
    return pageTop(anchor) + (offset - before.pageTop(anchor));
}

} // namespace kestrova::reader
