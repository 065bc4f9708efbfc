// SIGTERM, SIGINT and SIGHUP as the desktop program takes them: the handler
// only writes the signal's number into a pipe; the main thread reads it from
// its event loop and closes the program in order (the run stopped and its
// files finalised, the settings and the queue kept).
#pragma once

#include <QObject>

class QSocketNotifier;

namespace zarn {

class TStopSignals : public QObject {
    Q_OBJECT
public:
    explicit TStopSignals(QObject* parent = nullptr);
    // The default handlers come back.
    ~TStopSignals() override;

signals:
    void Stopped(int signo);

private:
    QSocketNotifier* notifier_ = nullptr;
};

} // namespace zarn
