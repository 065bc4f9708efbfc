/*
 * Each notification posts a queued Qt call that drains the queue on this object's thread.
 */
#include "ui/QtDispatcher.h"

namespace zarn {

TQtDispatcher::TQtDispatcher() {
    OnQueued = [this] {
        QMetaObject::invokeMethod(
            this, [this] { ProcessPending(); }, Qt::QueuedConnection);
    };
}

} // namespace zarn
