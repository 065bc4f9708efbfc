// The module's side: Qt's application object and the Qt rasteriser.
#include "cli/TextModule.h"

#include "editing/QtTextRasterizer.h"

#include <QGuiApplication>
#include <cstdlib>

namespace {

void (*logLine)(int, const char*) = nullptr;

void QtMessageToLog(QtMsgType type, const QMessageLogContext&, const QString& text) {
    if (logLine) logLine(static_cast<int>(type), text.toStdString().c_str());
}

} // namespace

extern "C" __attribute__((visibility("default"))) zarn::ITextRasterizer*
zarn_text_start(void (*log)(int type, const char* text)) {
    // Kept for the life of the process, as Qt's own globals are.
    static QGuiApplication* app = nullptr;
    if (!app) {
        if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
        logLine = log;
        qInstallMessageHandler(QtMessageToLog);
        static int argc = 1;
        static char name[] = "zarndvdripper-cli";
        static char* argv[] = {name, nullptr};
        app = new QGuiApplication(argc, argv);
    }
    return new zarn::TQtTextRasterizer;
}
