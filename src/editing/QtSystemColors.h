// System colours answered from the application palette. The palette is read
// once, on the thread that makes the object (the main thread), so the renderer
// may ask from its worker thread.
#pragma once

#include <array>

#include "editing/SystemColors.h"

namespace zarn {

class TPaletteSystemColors : public ISystemColors {
public:
    // Reads QGuiApplication::palette(); indices without a palette role keep
    // the default desktop colours. Without an application object all do.
    TPaletteSystemColors();
    uint32_t SystemColor(int index) const override;

private:
    std::array<uint32_t, 31> colors_{};
};

} // namespace zarn
