#pragma once
// Double-page spreads of the paged reader: when they are shown, and which pages go
// together. Pure functions over page indexes (0-based).
#include <QList>
#include <QString>

namespace kestrova::reader {

// The "doublePage" setting.
inline const QString kDoublePageAuto = QStringLiteral("auto");     // "Automatique"
inline const QString kDoublePageAlways = QStringLiteral("always"); // "Toujours"
inline const QString kDoublePageNever = QStringLiteral("never");   // "Jamais"

// Whether the paged reader shows spreads: "always", never for "never", and for "auto"
// (or any unknown value) when the window is wider than 1.2 times its height. An unknown
// window size (zero or negative) gives single pages under "auto".
bool spreadsActive(const QString& doublePage, double windowWidth, double windowHeight);

// Pages shown together, `first` to `last` in reading order (one or two pages).
struct Spread {
    int first = 0;
    int last = 0;
    int size() const { return last - first + 1; }
    bool contains(int page) const { return page >= first && page <= last; }
    bool operator==(const Spread&) const = default;
};

// Pairs the pages of a chapter. `wide[i]` tells that page i is wider than tall (a page
// whose size is not known yet counts as a portrait page). A wide page stays alone; with
// `coverAlone` the first page stays alone; `shifted` leaves one more page alone at the
// start, so that every later pair moves by one page. The rest go two by two; a portrait
// page followed by a wide one (or by nothing) stays alone.
QList<Spread> pairPages(const QList<bool>& wide, bool coverAlone, bool shifted);

// The spread holding `page` ({page, page} when none does).
Spread spreadContaining(const QList<Spread>& spreads, int page);

// The pages of a spread from left to right on screen: reading order, reversed for "rtl".
QList<int> pagesLeftToRight(const Spread& spread, bool rightToLeft);

// The page counter of a spread: "P.3-4/20" for two pages, "3/20" for one.
QString spreadCounterText(const Spread& spread, int totalPages);

} // namespace kestrova::reader
