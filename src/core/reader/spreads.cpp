/*
 * Decides when the paged reader shows two pages side by side, groups a chapter's pages into
 * spreads, finds a page's spread, orders its pages on screen and builds its counter. pairPages
 * appends spreads in page order and covers every index once. spreadContaining's binary search
 * relies on that ordering.
 */
#include "spreads.h"

#include <algorithm>

namespace kestrova::reader {

bool spreadsActive(const QString& doublePage, double windowWidth, double windowHeight)
{
    if (doublePage == kDoublePageAlways)
        return true;
    if (doublePage == kDoublePageNever)
        return false;
    // Written as !(x > 0) so that NaN is rejected as well as zero and negatives.
    if (!(windowWidth > 0) || !(windowHeight > 0))
        return false;
    // Example: 1300 by 1000 gives 1300 > 1200, so spreads show; 1100 by 1000 does not.
    return windowWidth > 1.2 * windowHeight;
}

QList<Spread> pairPages(const QList<bool>& wide, bool coverAlone, bool shifted)
{
    const int count = int(wide.size());
    QList<Spread> spreads;
    spreads.reserve(count);
    // Counts the pages still to leave alone at the start. Example with both flags and five
    // portrait pages: {0,0}, {1,1}, {2,3}, {4,4}.
    int alone = (coverAlone ? 1 : 0) + (shifted ? 1 : 0);
    int i = 0;
    while (i < count) {
        // A page stays alone while the counter runs, when it is wide, when it is last, or when the
        // next page is wide.
        if (alone > 0 || wide.at(i) || i + 1 >= count || wide.at(i + 1)) {
            spreads.append({i, i});
            alone = std::max(0, alone - 1);
            ++i;
            continue;
        }
        spreads.append({i, i + 1});
        i += 2;
    }
    return spreads;
}

Spread spreadContaining(const QList<Spread>& spreads, int page)
{
    // Spreads are in page order: a binary search on the first page.
    int lo = 0;
    int hi = int(spreads.size()) - 1;
    while (lo <= hi) {
        const int mid = (lo + hi) / 2;
        const Spread& s = spreads.at(mid);
        if (page < s.first)
            hi = mid - 1;
        else if (page > s.last)
            lo = mid + 1;
        else
            return s;
    }
    // Also the result for an empty list or a page past the end.
    return {page, page};
}

QList<int> pagesLeftToRight(const Spread& spread, bool rightToLeft)
{
    QList<int> pages;
    for (int p = spread.first; p <= spread.last; ++p)
        pages.append(p);
    if (rightToLeft)
        std::reverse(pages.begin(), pages.end());
    return pages;
}

QString spreadCounterText(const Spread& spread, int totalPages)
{
    // Page numbers shown are 1-based: spread {2,2} of 20 gives "3/20".
    if (spread.size() < 2)
        return QString::number(spread.first + 1) + QLatin1Char('/') + QString::number(totalPages);
    return QStringLiteral("P.") + QString::number(spread.first + 1) + QLatin1Char('-')
           + QString::number(spread.last + 1) + QLatin1Char('/') + QString::number(totalPages);
}

} // namespace kestrova::reader
