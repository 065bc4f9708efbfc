// The splash window: the cover picture, borderless and centred, closed by its
// timer once the main window shows.
#pragma once

#include <QWidget>

class QLabel;
class QTimer;

namespace zarn {

class TfrmCover : public QWidget {
    Q_OBJECT
public:
    // `mainWindow` is the window whose showing closes the splash.
    explicit TfrmCover(QWidget* mainWindow = nullptr);
    void SetMainWindow(QWidget* w) { main_ = w; }
    QTimer* Timer() const { return tmrClose_; }

private:
    QWidget* main_;
    QLabel* picture_;
    QTimer* tmrClose_;
};

} // namespace zarn
