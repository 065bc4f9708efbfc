// Window-free pieces of the main window: the texts it shows and the
// settings it starts from.
#pragma once

#include <string>
#include <vector>

namespace zarn {

class TSettings;

// The text of an exception that reached the event loop: a full stop is added
// when the last character sorts after ".".
std::string ExceptionDisplayText(std::string message);

struct TStartupSettings {
    int Volume = 128; // 0..128
    bool Mute = false;
    int SkinIndex = 0; // 0..6; anything else keeps the designed scheme (0)
    std::string OutputDir;
};
TStartupSettings ReadStartupSettings(const TSettings& settings);

// The open-file dialog's filters, in a file dialog's "Name (*.a *.b);;..." form.
std::string MediaFileFilter();
// Discs a user can open from a file: an IFO file or an ISO image.
std::string DiscFileFilter();

// A message too long for the screen: its first line and the next `maxLines`
// lines are shown with how many more there are; the rest goes to the box's
// details part, which scrolls.
struct TMessageParts {
    std::string Shown, Details;
};
TMessageParts SplitLongMessage(const std::string& text, size_t maxLines = 10);

// What the end of a run says when entries failed; "" when none did. `shorts`
// of the `failed` entries wrote an output that ends early.
std::string RunSummaryText(int failed, int entries, int shorts = 0);

} // namespace zarn
