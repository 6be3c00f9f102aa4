#pragma once
// Loading a chapter for the reader screen: the work's record, the chapter checks, the
// chapter page, the extraction of its images, the position restore and the
// next-chapter question; the image-cache housekeeping between chapters. Each load has
// its generation: a newer load supersedes an older one, which then ends without
// changing anything, and a chapter move asked for while a load still restores the
// place or checks the next chapter waits for that load to end.
#include "platform/image_cache.h"
#include "reader/chapter_extraction.h"
#include "reader/reader_host.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <functional>

namespace kestrova::reader {

class ChapterLoading : public QObject {
    Q_OBJECT
public:
    // Decoding limits of the pages prefetched while a chapter loads.
    static constexpr ImageDecodeLimits kPrefetchLimits{800, 1200, 0};

    explicit ChapterLoading(ReaderHost& host, QObject* parent = nullptr);

    // Loads `_currentChapter` of `_mangaSlug`; never throws (failures end in the error
    // state). Safe when the screen goes away while it waits.
    QCoro::Task<void> loadChapter();
    // Whether chapter `_currentChapter + 1` exists; false on any failure.
    QCoro::Task<bool> checkNextChapterExists();
    // Drops the decoded images, sets the memory cache's limit for the window, and
    // evicts the current pages from the image cache.
    void clearImageCache();

    bool deferWhileLoadEnds(std::function<void()> move);
    bool isLoadUnderWay() const { return m_activeLoad != 0; }

private:
    // The page a load that ends leaves the reader on.
    int pageAfterLoad() const;
    ExtractionHooks extractionHooks();
    static QCoro::Task<void> prefetchPage(QPointer<ImageCache> cache, QString url);

    ReaderHost& m_host;
    // The latest load started, and the one still under way (0: none).
    quint64 m_loadGeneration = 0;
    quint64 m_activeLoad = 0;
    std::function<void()> m_deferredMove;
};

} // namespace kestrova::reader
