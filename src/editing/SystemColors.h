// Colours as the watermark items store them: 0x00BBGGRR, or a reference to a
// system colour (high byte 0x80, low byte the colour index) that is looked up
// when drawing.
#pragma once

#include <cstdint>

namespace zarn {

// Looks up system colours; the GUI answers from the application palette.
class ISystemColors {
public:
    virtual ~ISystemColors() = default;
    // The colour of a system colour index as 0x00BBGGRR.
    virtual uint32_t SystemColor(int index) const = 0;
};

// The classic desktop defaults, for runs without a window (command line, tests).
class TDefaultSystemColors : public ISystemColors {
public:
    uint32_t SystemColor(int index) const override;
};

// A plain 0x00BBGGRR colour for any stored colour. With no lookup given the
// default table is used.
uint32_t ResolveColor(uint32_t color, const ISystemColors* colors = nullptr);

inline uint8_t ColorR(uint32_t c) {
    return c & 0xFF;
}
inline uint8_t ColorG(uint32_t c) {
    return (c >> 8) & 0xFF;
}
inline uint8_t ColorB(uint32_t c) {
    return (c >> 16) & 0xFF;
}

} // namespace zarn
