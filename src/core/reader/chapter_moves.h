#pragma once
// The reader's page and chapter moves: the page moves at the ends of a chapter, the
// moves to the previous, next and a chosen chapter with their guards and their probes
// of the source site, each saving the chapter left before it changes. A downloaded
// neighbour is known to exist: moving to it probes nothing; so is a next chapter whose
// page list was prepared ahead.
#include "reader/chapter_navigation.h"
#include "reader/reader_host.h"

#include <QCoroTask>
#include <QObject>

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

    // What the move decisions look at, now.
    ChapterFacts chapterFacts() const;

private:
    // Whether the chapter of this work is downloaded.
    bool isDownloaded(int chapter) const;
    // Saves the chapter left, then loads `chapter`.
    QCoro::Task<void> moveTo(int chapter);

    ReaderHost& m_host;
};

} // namespace kestrova::reader
