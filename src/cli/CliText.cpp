// The command-line program's text drawing: through the text module once a run
// with text watermarks has started it; before that, drawing text fails.
#include "cli/TextModule.h"

#include "common/Paths.h"
#include "engine/FFmpegLogger.h"

#include <cstdlib>
#include <dlfcn.h>
#include <memory>
#include <stdexcept>

namespace zarn {

namespace {

// Set on the main thread before any conversion starts; read by the renderers after.
std::unique_ptr<ITextRasterizer> started;

// Renderers are made before a run knows whether it draws text, so theirs asks
// for the module's at each call.
class TModuleText : public ITextRasterizer {
public:
    TTextExtent Measure(const TFontSpec& font, const std::string& text) override {
        return Started().Measure(font, text);
    }
    TTextMask Rasterize(const TFontSpec& font, const std::string& text) override {
        return Started().Rasterize(font, text);
    }

private:
    static ITextRasterizer& Started() {
        if (!started)
            throw std::runtime_error("text cannot be drawn: the application's font system is not running");
        return *started;
    }
};

// Qt's own notices (such as the missing XDG_RUNTIME_DIR of text rendering
// without a desktop) belong in the log, not among the program's messages.
void QtLineToLog(int type, const char* text) {
    const TLogLevel level = type == 0 || type == 4 ? llDebug : type == 1 ? llWarning : llError;
    FFLogger().Log(nullptr, level, std::string("Qt: ") + text);
    if (type == 3) std::abort();
}

} // namespace

bool StartTextModule(std::string& error) {
    if (started) return true;
    const std::string path = PlugInDir() + "libzarntext.so";
    void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!module) {
        const char* why = dlerror();
        error = "text watermarks need " + path + ": " + (why ? why : "it cannot be loaded");
        return false;
    }
    auto start = reinterpret_cast<decltype(&zarn_text_start)>(dlsym(module, "zarn_text_start"));
    ITextRasterizer* text = start ? start(&QtLineToLog) : nullptr;
    if (!text) {
        error = "text watermarks: Qt's font system does not start (" + path + ")";
        return false;
    }
    started.reset(text); // the module stays loaded for the process
    return true;
}

std::shared_ptr<ITextRasterizer> DefaultTextRasterizer() {
    return std::make_shared<TModuleText>();
}

} // namespace zarn
