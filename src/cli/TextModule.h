// The text module of the command-line program (LibAV/libzarntext.so): Qt's
// font engine, loaded only by runs that draw text watermarks. Every other run
// then maps neither Qt nor the display and font libraries behind it.
#pragma once

#include "editing/TextRasterizer.h"

#include <string>

// What the module exports: starts Qt's font system (a GUI application object
// on the offscreen platform unless QT_QPA_PLATFORM says otherwise) with Qt's
// notices going to `log` (Qt's message type: 0 debug, 1 warning, 2 critical,
// 3 fatal, 4 info), and returns a rasteriser the caller owns; null when Qt
// cannot start. Called once, on the main thread.
extern "C" zarn::ITextRasterizer* zarn_text_start(void (*log)(int type, const char* text));

namespace zarn {

// Loads the module from the plug-in folder and starts it; from then on
// DefaultTextRasterizer draws with it. False with `error` set when it cannot.
bool StartTextModule(std::string& error);

} // namespace zarn
