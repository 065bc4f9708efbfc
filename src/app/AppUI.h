// What the application core needs from the windows: message boxes and a few
// desktop actions. The GUI implements it with Qt; the command-line program
// and the tests with plain implementations.
#pragma once

#include <string>

namespace zarn {

enum class TMsgIcon { None, Information, Warning, Error, Question };

class IAppUI {
public:
    virtual ~IAppUI() = default;
    virtual void ShowMessage(const std::string& text, const std::string& caption, TMsgIcon icon) = 0;
    // Yes/No question; true for Yes.
    virtual bool AskYesNo(const std::string& text, const std::string& caption) { return false; }
    // Opens a folder in the desktop's file browser.
    virtual void OpenFolder(const std::string& folder) {}
    // Powers the computer off (logind over D-Bus in the GUI); never called by tests.
    virtual void PowerOff() {}
};

} // namespace zarn
