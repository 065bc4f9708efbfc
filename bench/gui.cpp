// The desktop program's responsiveness: the time from creating the main
// window to its first showing, and the longest time the main thread is kept
// from its event loop while a DVD title converts (a 5 ms timer measures the
// gaps between its ticks). Goals: under 1 s and under 50 ms. Runs offscreen;
// prints figures, never fails.
#include "UiTestSupport.h"

#include "common/IniFile.h"
#include "engine/Dispatcher.h"
#include "ui/Application.h"
#include "ui/QtDispatcher.h"

#include <QDir>
#include <QElapsedTimer>
#include <QProgressDialog>
#include <QPushButton>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

using namespace zarn;
using namespace zarn::uitest;

int main(int argc, char** argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QElapsedTimer sinceStart;
    sinceStart.start();
    TApplication app(argc, argv);
    TQtDispatcher dispatcher;
    SetMainThreadDispatcher(&dispatcher);
    QString dir = QDir(BENCH_DATA_DIR).absoluteFilePath("gui");
    QDir(dir).removeRecursively();
    QDir().mkpath(dir + "/out");
    std::string settings = (dir + "/zarndvdripper.ini").toStdString();
    {
        TIniFile ini(settings);
        ini.WriteString("settings", "OutPutDir", (dir + "/out").toStdString());
        ini.WriteString("settings", "FormatCode", "2603"); // H.264: the heaviest common run
    }
    TFakeDialogs dialogs;
    TFakeDesktop desktop;
    TUiServices services{&dialogs, &desktop, settings};
    {
        QElapsedTimer t;
        t.start();
        TfrmMain w(services);
        w.show();
        if (!QTest::qWaitForWindowExposed(&w)) std::fprintf(stderr, "the main window was not shown\n");
        double shownMs = t.nsecsElapsed() / 1e6;
        double processMs = sinceStart.nsecsElapsed() / 1e6;

        w.OpenSourcePaths({QString::fromStdString(TestDisc("pal.iso"))});
        qint64 longestGapNs = 0, ticks = 0;
        QElapsedTimer gap;
        QTimer probe;
        probe.setTimerType(Qt::PreciseTimer);
        QObject::connect(&probe, &QTimer::timeout, [&] {
            if (gap.isValid()) longestGapNs = std::max(longestGapNs, gap.nsecsElapsed());
            gap.restart();
            ++ticks;
        });
        probe.start(5);
        QElapsedTimer run;
        run.start();
        QTest::mouseClick(w.findChild<QPushButton*>("btnBigStart"), Qt::LeftButton);
        WaitFor([&] { return !w.Run().Running(); }, 600000);
        double runMs = run.nsecsElapsed() / 1e6;
        probe.stop();
        double longestMs = longestGapNs / 1e6;
        std::printf("main window shown after creation:   %8.1f ms   (goal < 1000 ms: %.2f of it)\n", shownMs,
                    shownMs / 1000.0);
        std::printf("  from process start:                 %8.1f ms\n", processMs);
        std::printf("conversion of 3 DVD titles:          %8.1f ms, %lld probe ticks of 5 ms\n", runMs,
                    static_cast<long long>(ticks));
        std::printf("longest main-thread block during it: %8.1f ms   (goal < 50 ms: %.2f of it)\n", longestMs,
                    longestMs / 50.0);

        // A disc that does not answer (a VOB that is a FIFO nobody writes):
        // the window keeps serving its events until the user gives up.
        QString stalled = dir + "/stalled";
        QDir().mkpath(stalled);
        std::filesystem::copy(TestDisc("pal") + "/VIDEO_TS", (stalled + "/VIDEO_TS").toStdString(),
                              std::filesystem::copy_options::recursive);
        std::string vob = (stalled + "/VIDEO_TS/VTS_01_1.VOB").toStdString();
        std::filesystem::remove(vob);
        ::mkfifo(vob.c_str(), 0600);
        longestGapNs = 0;
        gap.invalidate();
        QTimer giveUp;
        QObject::connect(&giveUp, &QTimer::timeout, [&] {
            auto* busy = w.findChild<QProgressDialog*>("dlgDiscBusy");
            if (busy && busy->isVisible()) QTest::mouseClick(busy->findChild<QPushButton*>(), Qt::LeftButton);
        });
        giveUp.setSingleShot(true);
        probe.start(5);
        giveUp.start(2000);
        QElapsedTimer opening;
        opening.start();
        w.OpenSourcePaths({stalled});
        probe.stop();
        double openMs = opening.nsecsElapsed() / 1e6;
        longestMs = longestGapNs / 1e6;
        std::printf("a disc that does not answer, given up after 2 s: %8.1f ms\n", openMs);
        std::printf("longest main-thread block meanwhile: %8.1f ms   (goal < 50 ms: %.2f of it)\n", longestMs,
                    longestMs / 50.0);
        // The read it left behind ends once the FIFO meets a writer.
        for (int i = 0; i < 400 && w.Core().DiscReadBusy(); ++i) {
            int fd = ::open(vob.c_str(), O_WRONLY | O_NONBLOCK);
            if (fd >= 0) ::close(fd);
            QTest::qWait(25);
        }
        if (!dialogs.Messages.empty()) std::fprintf(stderr, "messages:\n%s", dialogs.AllMessages().c_str());
        dialogs.Answers.push_back(true);
        w.close();
    }
    dispatcher.Shutdown();
    SetMainThreadDispatcher(nullptr);
    return 0;
}
