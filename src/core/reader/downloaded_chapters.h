#pragma once
// Where the reader asks whether a chapter is kept on the device. A downloaded chapter is
// read from its archive: its page addresses name entries of that archive instead of
// images on a site, and nothing is asked of the chapter's site. The program answers
// from its download queue (reader/download_queue_chapters.h); tests give their own.
#include <QString>

namespace kestrova::reader {

class DownloadedChapters {
public:
    virtual ~DownloadedChapters() = default;

    // Whether the chapter is downloaded, as last known (no look at the disk). Enough to
    // tell that a neighbouring chapter exists.
    virtual bool isDownloaded(const QString& slug, int chapter) const = 0;
    // The absolute path of the chapter's archive, checked on disk; empty when the chapter
    // is not downloaded or its archive turned out missing or damaged.
    virtual QString archiveFor(const QString& slug, int chapter) = 0;
    // The archive was found damaged while reading it: the chapter is no longer downloaded.
    virtual void reportDamaged(const QString& slug, int chapter, const QString& problem) = 0;
};

} // namespace kestrova::reader
