/*
 * Provides the five fixed theme cards of the settings carousel and the index arithmetic behind its
 * buttons and scroll reports. cards builds the list once, and cardsVariant converts it to maps for
 * QML. PageReporter holds the last page reported and turns each new scroll position into the pages
 * crossed since then.
 */
#include "theme_carousel.h"

#include <QVariantMap>
#include <cmath>

namespace kestrova::themes {

const QList<ThemeCard>& cards()
{
    static const QList<ThemeCard> list{
        {QStringLiteral("Thème sombre"), QStringLiteral("Noir profond"), QColor(0xFF000000), QColor(0xFF1E1E1E),
         QColor(0xFF2C2C2C)},
        {QStringLiteral("Thème gris"), QStringLiteral("Tons de gris plus doux"), QColor(0xFF404040),
         QColor(0xFF505050), QColor(0xFF606060)},
        {QStringLiteral("Thème bleu"), QStringLiteral("Tons de bleu océan"), QColor(0xFF102027), QColor(0xFF1A3742),
         QColor(0xFF204656)},
        {QStringLiteral("Thème violet"), QStringLiteral("Tons de violet mystique"), QColor(0xFF1E1633),
         QColor(0xFF2E2048), QColor(0xFF3A2A54)},
        {QStringLiteral("Thème vert"), QStringLiteral("Tons de vert nature"), QColor(0xFF0B2B15), QColor(0xFF153D24),
         QColor(0xFF1F4E30)},
    };
    return list;
}

QVariantList cardsVariant()
{
    QVariantList out;
    for (const ThemeCard& c : cards()) {
        QVariantMap m;
        m.insert(QStringLiteral("title"), c.title);
        m.insert(QStringLiteral("subtitle"), c.subtitle);
        m.insert(QStringLiteral("base"), c.base);
        m.insert(QStringLiteral("largeShape"), c.largeShape);
        m.insert(QStringLiteral("smallShape"), c.smallShape);
        out.append(m);
    }
    return out;
}

namespace {
// Handles negative inputs too: wrap(-1) is ((-1 % 5) + 5) % 5 = 4.
int wrap(int i) { return ((i % kThemeCount) + kThemeCount) % kThemeCount; }
} // namespace

int nextIndex(int current) { return wrap(current + 1); }
// Adding 4 is the same as stepping back one modulo 5, so previousIndex(0) gives 4.
int previousIndex(int current) { return wrap(current + 4); }

QList<int> PageReporter::moveTo(double position)
{
    // The position rounds to the nearest page, so 2.6 is page 3.
    const int page = int(std::lround(position));
    QList<int> passed;
    const int step = page > m_last ? 1 : -1;
    // Example: from last page 0, moveTo(2.6) reports 1, 2, 3; a later moveTo(0.4) reports 2, 1, 0.
    while (m_last != page) {
        m_last += step;
        passed.append(m_last);
    }
    return passed;
}

QList<int> PageReporter::jumpTo(double position)
{
    const int page = int(std::lround(position));
    // Unlike moveTo, a jump skips the pages between and reports only the landing page.
    if (page == m_last)
        return {};
    m_last = page;
    return {page};
}

} // namespace kestrova::themes
