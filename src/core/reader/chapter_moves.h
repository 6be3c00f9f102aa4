#pragma once
// The reader's page and chapter moves: the page moves at the ends of a chapter, the
// moves to the previous, next and a chosen chapter with their guards and their probes
// of the source site, each saving the chapter left before it changes. A downloaded
// neighbour is known to exist: moving to it probes nothing; so is a next chapter whose
// page list was prepared ahead.
#include "reader/chapter_navigation.h"
#include "reader/reader_host.h"
#include "reader/spreads.h"

#include <QCoroTask>
#include <QObject>
#include <functional>

namespace kestrova::reader {

class ChapterMoves : public QObject {
    Q_OBJECT
public:
    explicit ChapterMoves(ReaderHost& host, QObject* parent = nullptr);

    void goToNextPage();
    void goToPreviousPage();
    void goToPage(int index);
    void goToChapter(int chapter);
    QCoro::Task<void> goToPreviousChapter();
    QCoro::Task<void> goToNextChapter();

    // The spread holding a page, when the paged reader shows spreads: a page turn then
    // moves from the spread's ends. Without it every page is its own spread.
    using SpreadOf = std::function<Spread(int page)>;
    void setSpreadOf(SpreadOf spreadOf) { m_spreadOf = std::move(spreadOf); }

    // What the move decisions look at, now.
    ChapterFacts chapterFacts() const;

private:
    // Whether the chapter of this work is downloaded.
    bool isDownloaded(int chapter) const;
    // Saves the chapter left, then loads `chapter`.
    QCoro::Task<void> moveTo(int chapter);

    Spread spreadOf(int page) const { return m_spreadOf ? m_spreadOf(page) : Spread{page, page}; }

    ReaderHost& m_host;
    SpreadOf m_spreadOf;
};

} // namespace kestrova::reader
