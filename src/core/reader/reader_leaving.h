#pragma once
// Leaving the reader and releasing what it holds: the back request (a last save, the
// resources released right after, "/home"), and the screen's removal (the final save
// and forced sync, the progress timer, the scroll controller, the pages and the decoded
// images, and the small memory cache left after the next frame).
#include "reader/reader_host.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <functional>

namespace kestrova {
class PageDisplay;
class ProgressTracker;
} // namespace kestrova

namespace kestrova::reader {

class ReaderLeaving : public QObject {
    Q_OBJECT
public:
    ReaderLeaving(ReaderHost& host, PageDisplay& display, QObject* parent = nullptr);

    void setTracker(ProgressTracker* tracker) { m_tracker = tracker; }
    // The window whose next frame ends the removal (none: the next turn of the event loop).
    void setWindow(QObject* window) { m_window = window; }

    void navigateBack();
    QCoro::Task<void> clearReaderResources();
    // `signedIn`: whether the forced sync is to be started.
    void dispose(bool signedIn);

signals:
    void navigationRequested(const QString& location);

private:
    void scheduleAfterNextFrame(std::function<void()> call);

    ReaderHost& m_host;
    PageDisplay& m_display;
    ProgressTracker* m_tracker = nullptr;
    QPointer<QObject> m_window;
};

} // namespace kestrova::reader
