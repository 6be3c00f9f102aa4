#pragma once
// Positions in the vertical reader's list: a spacer a tenth of the window high, then
// each page's item (its box, and its "Page k/n" label when page numbers are shown),
// then the closing spacer. Pure; heights in logical pixels.
#include <QList>
#include <utility>

namespace kestrova::reader {

class VerticalLayout {
public:
    VerticalLayout() = default;
    // `pageHeights`: the height reserved for each page's box (its drawn height once its
    // size is known, an estimate before); `labelHeight`: 0 when page numbers are hidden.
    VerticalLayout(double windowHeight, double labelHeight, QList<double> pageHeights);

    int pageCount() const { return int(m_heights.size()); }
    double spacerHeight() const { return m_spacer; }
    double labelHeight() const { return m_label; }
    double pageTop(int index) const;    // top of the page's box
    double pageHeight(int index) const; // the box alone
    double itemBottom(int index) const; // below the label, if any
    double contentHeight() const;

    // The page whose item (box and label) holds `y`; -1 in the top spacer, pageCount()
    // in the closing spacer.
    int pageAt(double y) const;
    // First and last page whose items meet [top, bottom]; an empty range (first > last)
    // when none does.
    std::pair<int, int> pagesIn(double top, double bottom) const;

    // The offset that keeps what was at the top of the view (at `offset` in `before`)
    // in place now that heights changed: the page at the top keeps its distance from
    // the view's top, whatever happened to the pages above it.
    double anchoredOffset(const VerticalLayout& before, double offset) const;

private:
    double m_spacer = 0;
    double m_label = 0;
    QList<double> m_heights;
    QList<double> m_tops; // top of each page's item
};

} // namespace kestrova::reader
