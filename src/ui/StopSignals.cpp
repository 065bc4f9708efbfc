#include "ui/StopSignals.h"

#include <QSocketNotifier>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>

namespace zarn {

namespace {

int gPipe[2] = {-1, -1};
const int kSignals[] = {SIGTERM, SIGINT, SIGHUP};

void OnSignal(int signo) {
    const int saved = errno;
    unsigned char b = static_cast<unsigned char>(signo);
    // A full pipe already holds a stop: losing this one changes nothing.
    [[maybe_unused]] ssize_t n = ::write(gPipe[1], &b, 1);
    errno = saved;
}

} // namespace

TStopSignals::TStopSignals(QObject* parent) : QObject(parent) {
    // SDL, once the preview opened sound, would take these signals for itself
    // and turn them into events nobody reads.
    setenv("SDL_NO_SIGNAL_HANDLERS", "1", 1);
    if (gPipe[0] < 0 && ::pipe2(gPipe, O_CLOEXEC | O_NONBLOCK) != 0) return;
    notifier_ = new QSocketNotifier(gPipe[0], QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, [this] {
        unsigned char b = 0;
        int last = 0;
        while (::read(gPipe[0], &b, 1) == 1)
            last = b;
        if (last) emit Stopped(last);
    });
    struct sigaction sa {};
    sa.sa_handler = OnSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    for (int signo : kSignals)
        sigaction(signo, &sa, nullptr);
}

TStopSignals::~TStopSignals() {
    struct sigaction sa {};
    sa.sa_handler = SIG_DFL;
    sigemptyset(&sa.sa_mask);
    for (int signo : kSignals)
        sigaction(signo, &sa, nullptr);
}

} // namespace zarn
