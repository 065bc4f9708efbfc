// The engine's main-thread dispatcher on Qt's event loop: calls from workers
// wait in the dispatcher's queue and a queued Qt call serves them. While the
// main thread itself waits for workers (Stop with waiting), it serves the
// queue directly, so a worker blocked in a synchronised call always ends.
#pragma once

#include "engine/Dispatcher.h"

#include <QObject>

namespace zarn {

class TQtDispatcher : public QObject, public TQueueDispatcher {
public:
    // Construct on the main thread.
    TQtDispatcher();
    void ServeWhileWaiting(int timeoutMs) override { WaitAndProcess(timeoutMs); }
};

} // namespace zarn
