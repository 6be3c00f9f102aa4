#pragma once
// Loading a chapter for the reader screen: the work's record, the chapter checks, the
// chapter page, the extraction of its images, the position restore and the
// next-chapter question; the image-cache housekeeping between chapters. A downloaded
// chapter is read from its archive: the page list names the archive's entries and its
// site is not asked; an archive found damaged while its pages are read is reported to
// the downloads, and the page shows its usual error. A chapter whose page list was
// prepared ahead (reader/next_chapter_preparation) is shown from that list without
// asking the service or the site again. Each load has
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
    ~ChapterLoading() override;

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

    // The archive the shown pages are read from (empty: the chapter's site).
    QString archivePath() const { return m_archive.path; }

private:
    // The archive being read, and whether its damage was reported already.
    struct ReadArchive {
        QString path;
        QString slug;
        int chapter = 0;
        bool damageReported = false;
    };
    // What an archive's directory says: its page count, or why it cannot be read.
    struct ArchiveDirectory {
        int pageCount = 0;
        QString problem;
    };
    // Reads the directory off the UI thread.
    static QCoro::Task<ArchiveDirectory> readArchiveDirectory(QString path);
    static ArchiveDirectory readArchiveDirectoryNow(const QString& path);
    void onArchiveDamaged(const QString& path, const QString& problem);
    // The previous chapter's archive is read no more.
    void forgetArchive();

    // The page a load that ends leaves the reader on.
    int pageAfterLoad() const;
    ExtractionHooks extractionHooks();
    static QCoro::Task<void> prefetchPage(QPointer<ImageCache> cache, QString url);

    ReaderHost& m_host;
    // The latest load started, and the one still under way (0: none).
    quint64 m_loadGeneration = 0;
    quint64 m_activeLoad = 0;
    std::function<void()> m_deferredMove;
    ReadArchive m_archive;
};

} // namespace kestrova::reader
