/*
 * A borderless splash that shows the cover picture at its own size, centred on the primary
 * screen's available area. It checks once a second whether the main window is visible, then hides
 * itself and stops checking.
 */
#include "ui/WinCover.h"

#include "common/Paths.h"

#include <QGuiApplication>
#include <QLabel>
#include <QPixmap>
#include <QScreen>
#include <QTimer>

namespace zarn {

TfrmCover::TfrmCover(QWidget* mainWindow)
    : QWidget(nullptr, Qt::SplashScreen | Qt::FramelessWindowHint), main_(mainWindow),
      picture_(new QLabel(this)), tmrClose_(new QTimer(this)) {
    setObjectName("frmCover");
    QPixmap pm(QString::fromStdString(DataFilePath("skin/zarndvdrippercover.jpg")));
    // Without its picture the splash has no size and shows nothing.
    picture_->setPixmap(pm);
    picture_->setGeometry(0, 0, pm.width(), pm.height());
    resize(pm.size());
    if (QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - QPoint(pm.width() / 2, pm.height() / 2));
    tmrClose_->setInterval(1000);
    connect(tmrClose_, &QTimer::timeout, this, [this] {
        // With no main window set, the splash never hides itself.
        if (main_ && main_->isVisible()) {
            tmrClose_->stop();
            hide();
        }
    });
    tmrClose_->start();
}

} // namespace zarn
