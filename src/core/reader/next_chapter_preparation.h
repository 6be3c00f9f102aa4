#pragma once
// Getting the next chapter ready while the current one is read: once the reader has
// read most of a chapter (kThreshold of the scroll height in the vertical mode, of the
// pages in the paged modes), the next chapter's page list is fetched the way a load
// fetches it (the work's record, the chapter checks, the chapter page within the page
// time limit, the extraction on the worker) and its first pages are prefetched into
// the image cache within the prefetch decoding limits. "Chapitre suivant" then shows
// the prepared list without asking the site again.
//
// Nothing is fetched when the reader already knows there is no next chapter (its
// probe said so, or the chapter count ends here), nor for a next chapter kept on the
// device (its archive is read at once anyway). One preparation at most per chapter
// load; a new load, or leaving the screen, drops it. A preparation that failed is
// not used: the load runs as usual.
#include "models/manga.h"
#include "reader/manga_page_image.h"
#include "reader/reader_host.h"

#include <QCoroTask>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <functional>
#include <optional>

namespace kestrova {

class ScrollController;

namespace reader {

// How much of the chapter has been read, from 0 to 1: the scroll offset over the
// scrollable height in the vertical mode (unknown, so 0, while nothing scrolls), the
// pages reached over the page count in the paged modes.
double readFraction(bool vertical, int currentPage, int totalPages, double scrollOffset, double maxScrollExtent);

class NextChapterPreparation : public QObject {
    Q_OBJECT
public:
    // The part of a chapter read before its next chapter is prepared.
    static constexpr double kThreshold = 0.8;
    // Pages of the next chapter prefetched.
    static constexpr int kPreparedPages = 3;

    enum class State {
        Idle,      // nothing asked for this chapter yet
        Preparing, // the page list (or its first pages) is being fetched
        Ready,     // the list is ready (its first pages prefetched, or failed on their own)
        Failed,    // the preparation failed: the next load runs as usual
        Dropped,   // cancelled, or not wanted for this chapter (no next chapter...)
    };
    Q_ENUM(State)

    // `scroll` is the vertical list's controller (owned by the screen); `loadUnderWay`
    // tells whether a chapter load has not ended yet (its next-chapter answer not known).
    NextChapterPreparation(ReaderHost& host, ScrollController* scroll, std::function<bool()> loadUnderWay,
                           QObject* parent = nullptr);
    ~NextChapterPreparation() override;

    // The reader moved (a page turn, a scroll, a state change): starts the preparation
    // when the chapter shown is read past the threshold and everything says a next
    // chapter can be fetched.
    void readingMoved();
    // A chapter load starts for `chapter` of `slug`: hands over the prepared list when it
    // is that chapter's and ready, and drops everything else; the new chapter may be
    // prepared for in turn.
    std::optional<PreparedChapter> chapterLoadStarts(const QString& slug, int chapter);
    // Whether `chapter` of `slug` is prepared and ready to be shown.
    bool isReady(const QString& slug, int chapter) const;
    // The reader leaves: a preparation under way ends without effect and nothing more
    // is prepared for this chapter.
    void cancel();

    State state() const { return m_state; }
    // The chapter being, or last, prepared (0: none).
    int preparedChapter() const { return m_chapter; }

signals:
    // The state changed (also when the first pages of a ready list are all prefetched).
    void stateChanged(kestrova::reader::NextChapterPreparation::State state);
    // The first pages of a ready list are prefetched (ready or failed each).
    void pagesPrefetched(int chapter);
    // A preparation dropped while it waited has ended without effect.
    void abandoned(int chapter);

private:
    // Whether the chapter shown allows a preparation now; logs nothing.
    bool wanted() const;
    void setState(State state);
    QCoro::Task<void> prepare(quint64 generation, QString slug, int chapter);

    ReaderHost& m_host;
    QPointer<ScrollController> m_scroll;
    std::function<bool()> m_loadUnderWay;
    State m_state = State::Idle;
    // Each preparation has its generation; a cancelled one ends without effect.
    quint64 m_generation = 0;
    int m_chapter = 0;
    std::optional<PreparedChapter> m_prepared;
};

} // namespace reader
} // namespace kestrova
