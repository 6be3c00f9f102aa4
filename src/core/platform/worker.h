#pragma once
// Threads for CPU-heavy work kept off the interface thread (chapter pages are
// parsed and searched there). Work handed to them takes its inputs as values
// and gives its results back as values: nothing on a worker touches an object
// that lives on the interface thread.
#include <QCoroFuture>
#include <QCoroTask>
#include <QCoreApplication>
#include <QFuture>
#include <QThreadPool>
#include <QTimer>
#include <QtConcurrent/QtConcurrentRun>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>

namespace kestrova {

// The pool for page work: two threads, so that a page whose parse is being
// stopped never holds up the next one.
QThreadPool* pageWorkers();

// Lowers the calling thread's scheduling priority below the interface
// thread's, so that on a machine with few cores the page work yields to the
// drawing of frames. Called by the page workers at the start of each job.
void lowerWorkerPriority();

// How often a waiting caller asks whether the work is still wanted.
inline constexpr std::chrono::milliseconds kWorkerPollInterval{20};

// Runs `job(args...)` on `pool` and awaits its value on the calling thread,
// whose event loop runs meanwhile. While it waits, `stillWanted` (when given;
// called on the calling thread only) is asked every kWorkerPollInterval; once
// it answers false, or the application is quitting, `*cancel` is raised for
// the job to see. The job must catch what it throws.
template<typename T, typename Job, typename... Args>
QCoro::Task<T> onWorker(QThreadPool* pool, std::shared_ptr<std::atomic<bool>> cancel,
                        std::function<bool()> stillWanted, Job job, Args... args)
{
    QFuture<T> future = QtConcurrent::run(
        pool,
        [job = std::move(job)](Args... a) {
            lowerWorkerPriority();
            return job(std::move(a)...);
        },
        std::move(args)...);
    QTimer poll; // also the context of the connections below: they end with this wait
    if (QCoreApplication* app = QCoreApplication::instance())
        QObject::connect(app, &QCoreApplication::aboutToQuit, &poll, [cancel] { cancel->store(true); });
    if (stillWanted) {
        QObject::connect(&poll, &QTimer::timeout, &poll, [cancel, &stillWanted] {
            if (!cancel->load() && !stillWanted())
                cancel->store(true);
        });
        poll.start(kWorkerPollInterval);
    }
    co_return co_await future;
}

} // namespace kestrova
