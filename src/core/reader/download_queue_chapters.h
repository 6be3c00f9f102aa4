#pragma once
// The reader's view of the download queue: a chapter is downloaded when the queue has
// its archive, whole and in place. Only archives inside the queue's downloads folder are
// handed out.
#include "reader/downloaded_chapters.h"

#include <QPointer>

namespace kestrova {
class DownloadQueue;
}

namespace kestrova::reader {

class DownloadQueueChapters : public DownloadedChapters {
public:
    explicit DownloadQueueChapters(DownloadQueue* queue);

    bool isDownloaded(const QString& slug, int chapter) const override;
    QString archiveFor(const QString& slug, int chapter) override;
    void reportDamaged(const QString& slug, int chapter, const QString& problem) override;

    // Whether `path` names a file inside `folder` (both resolved, links followed).
    static bool isInsideFolder(const QString& path, const QString& folder);

private:
    QPointer<DownloadQueue> m_queue;
};

} // namespace kestrova::reader
