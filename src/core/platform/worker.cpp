#include "worker.h"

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

} // namespace kestrova
