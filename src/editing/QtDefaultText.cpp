// The programs and tests that link Qt's GUI library draw text in-process.
// Alone in its file so that a program defining DefaultTextRasterizer itself
// does not pull it (nor Qt) out of the library.
#include "editing/QtTextRasterizer.h"

namespace zarn {

std::shared_ptr<ITextRasterizer> DefaultTextRasterizer() {
    return std::make_shared<TQtTextRasterizer>();
}

} // namespace zarn
