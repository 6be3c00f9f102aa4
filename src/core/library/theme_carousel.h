#pragma once
// The theme carousel of the settings page: its five cards (in theme-index order), the
// wrap-around of its previous/next buttons, and the page reports of a scrolling carousel.
#include <QColor>
#include <QList>
#include <QString>
#include <QVariantList>

namespace kestrova::themes {

constexpr int kThemeCount = 5;

struct ThemeCard {
    QString title;
    QString subtitle;
    QColor base;
    QColor largeShape;
    QColor smallShape;
};

const QList<ThemeCard>& cards();
// The cards as maps (title, subtitle, base, largeShape, smallShape), for QML.
QVariantList cardsVariant();

// (current + 1) modulo 5 and (current + 4) modulo 5; a stored index outside 0..4 still
// lands on a card.
int nextIndex(int current);
int previousIndex(int current);

// A scrolling carousel reports a page each time the page nearest to its position changes
// (a scroll across several cards reports each card it passes, also when one frame of a
// slow animation jumps over a card). Starts on page 0.
class PageReporter {
public:
    // The pages to report for the new position, in the order they are passed; empty while
    // the nearest page is still the last one reported.
    QList<int> moveTo(double position);
    // A jump without animation (the page opening on the stored theme): only the page
    // landed on is reported, if it differs from the last one.
    QList<int> jumpTo(double position);
    int lastReported() const { return m_last; }

private:
    int m_last = 0;
};

} // namespace kestrova::themes
