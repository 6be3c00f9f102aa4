#pragma once
// Waiting for the image cache's disk copies, which are written on its disk worker after
// a download has answered its callers.
#include "platform/image_cache.h"

#include <QSignalSpy>

namespace kestrova::test {

// True once no disk copy is being written (at once when none is).
inline bool waitForDiskWrites(ImageCache& cache, int timeoutMs = 20000)
{
    if (!cache.diskWritesPending())
        return true;
    QSignalSpy settled(&cache, &ImageCache::diskWritesSettled);
    return settled.wait(timeoutMs);
}

} // namespace kestrova::test
