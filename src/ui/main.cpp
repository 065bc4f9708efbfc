// zarndvdripper: the desktop program. Paths named on the command line (a disc
// image, a VIDEO_TS folder, media files) are added to the queue, so that a
// file manager's "Open with" works.
#include "common/GlobalObject.h"
#include "engine/Dispatcher.h"
#include "ui/Application.h"
#include "ui/Pictures.h"
#include "ui/QtDispatcher.h"
#include "ui/StopSignals.h"
#include "ui/UiServices.h"
#include "ui/WinCover.h"
#include "ui/WinMain.h"

#include <QIcon>
#include <QPixmap>
#include <QTimer>

#include <cstdio>
#include <cstring>

using namespace zarn;

namespace {

const char* kUsage = "Usage: zarndvdripper [SOURCE...]\n"
                     "\n"
                     "Opens the desktop program. Each SOURCE is opened as the file manager's \"Open with\"\n"
                     "would: an optical drive (/dev/sr0), an ISO image, a VIDEO_TS folder (or the folder\n"
                     "holding it), a VIDEO_TS.IFO file, or media files, which are added to the queue.\n"
                     "\n"
                     "  -h, --help     print this text\n"
                     "  --version      print the version\n"
                     "\n"
                     "The manual opens from the Help menu (F1); 'man zarndvdripper' describes the program\n"
                     "in short, 'zarndvdripper-cli --help' the command-line program.\n";

} // namespace

int main(int argc, char** argv) {
    // A shell's usual questions are answered without a window (or a display).
    if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
        std::printf("Zarn DVD Ripper%s\n", TGlobalObject::ProgramVersionText().c_str());
        return 0;
    }
    TApplication app(argc, argv);
    TApplication::setApplicationName("zarndvdripper");
    TApplication::setApplicationDisplayName("Zarn DVD Ripper");
    TApplication::setDesktopFileName("zarndvdripper");
    QIcon icon;
    for (int size : {16, 32, 48, 64, 128})
        icon.addPixmap(QPixmap::fromImage(ProgramIcon(size)));
    TApplication::setWindowIcon(icon);

    // The splash shows before anything else is made.
    TfrmCover cover;
    cover.show();
    TApplication::processEvents();

    TQtDispatcher dispatcher;
    SetMainThreadDispatcher(&dispatcher);
    TQtDialogs dialogs;
    TQtDesktop desktop;
    TUiServices services;
    services.Dialogs = &dialogs;
    services.Desktop = &desktop;
    int rc = 0;
    TStopSignals stopSignals;
    {
        TfrmMain window(services);
        QObject::connect(&stopSignals, &TStopSignals::Stopped, &window,
                         [&window](int) { window.CloseBySignal(); });
        cover.SetMainWindow(&window);
        app.OnException = [&window](const std::string& message, bool engineError) {
            window.ShowException(message, engineError);
        };
        window.show();
        // The names as given: a file name need not be UTF-8.
        std::vector<std::string> paths(argv + 1, argv + argc);
        // Sources named here replace the queue the last session left.
        if (!paths.empty())
            QTimer::singleShot(0, &window, [&window, paths] { window.OpenSources(paths); });
        else
            QTimer::singleShot(0, &window, [&window] { window.RestoreQueue(); });
        rc = TApplication::exec();
        app.OnException = nullptr;
    }
    // The window has stopped the engine and its workers; nobody calls in any more.
    dispatcher.Shutdown();
    SetMainThreadDispatcher(nullptr);
    return rc;
}
