/*
 * Routes exceptions escaping event delivery to OnException, flagged true for an FFmpegException;
 * exceptions of other types pass on.
 */
#include "ui/Application.h"

#include "engine/FFmpegException.h"

namespace zarn {

TApplication::TApplication(int& argc, char** argv) : QApplication(argc, argv) {}

bool TApplication::notify(QObject* receiver, QEvent* event) {
    try {
        return QApplication::notify(receiver, event);
    } catch (const FFmpegException& e) {
        if (OnException) OnException(e.what(), true);
    } catch (const std::exception& e) {
        if (OnException) OnException(e.what(), false);
    }
    // After a caught exception the event counts as unhandled; without OnException set, the message
    // is dropped.
    return false;
}

} // namespace zarn
