// The application object: exceptions that reach the event loop are shown by
// the main window instead of ending the program.
#pragma once

#include <QApplication>

#include <functional>
#include <string>

namespace zarn {

class TApplication : public QApplication {
public:
    TApplication(int& argc, char** argv);
    bool notify(QObject* receiver, QEvent* event) override;
    // message, and whether it is the engine's own error.
    std::function<void(const std::string&, bool)> OnException;
};

} // namespace zarn
