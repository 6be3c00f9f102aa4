#pragma once
// Window flows end before every request of the services has come back; the services must
// outlive those requests, since their coroutines resume into the services that started them.
#include "app/startup.h"
#include "platform/http.h"
#include "services/service_registry.h"

#include <QCoreApplication>
#include <QElapsedTimer>

namespace kestrova::test {

// Runs the event loop until the client has been idle for longer than the service's
// simulated network delay (500 ms, during which no request runs yet), 20 s at most.
inline void waitUntilClientIdle(AppStartup* startup)
{
    if (!startup || !startup->registry())
        return;
    auto* http = dynamic_cast<QtHttpClient*>(startup->registry()->http().get());
    if (!http)
        return;
    QElapsedTimer waited;
    waited.start();
    QElapsedTimer quiet;
    quiet.start();
    while (quiet.elapsed() < 800 && waited.elapsed() < 20000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        if (http->runningRequests() != 0)
            quiet.restart();
    }
}

} // namespace kestrova::test
