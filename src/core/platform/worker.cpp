#include "worker.h"

#include <QThread>

#ifdef Q_OS_LINUX
#include <sys/resource.h>
#include <unistd.h>
#endif

namespace kestrova {

QThreadPool* pageWorkers()
{
    // Destroyed at exit once its work is done (a parse under way stops when
    // the application quits: see onWorker).
    static QThreadPool pool;
    static const bool configured = [] {
        pool.setMaxThreadCount(2);
        pool.setObjectName(QStringLiteral("pageWorkers"));
        return true;
    }();
    (void)configured;
    return &pool;
}

void lowerWorkerPriority()
{
    thread_local bool lowered = false;
    if (lowered)
        return;
    lowered = true;
#ifdef Q_OS_LINUX
    // Thread priorities are not applied under Linux's default scheduling
    // policy; a thread's nice value is (it is per thread there).
    setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), 10);
#else
    QThread::currentThread()->setPriority(QThread::LowPriority);
#endif
}

} // namespace kestrova
