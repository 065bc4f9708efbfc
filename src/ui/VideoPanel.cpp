/*
 * Takes pictures from the player's thread and copies them under lock_ into a buffer the panel
 * owns. A queued call then asks for a repaint, so painting happens on the widget's thread, reading
 * the same buffer under the same lock.
 */
#include "ui/VideoPanel.h"

#include <QImage>
#include <QPainter>

namespace zarn {

TVideoPanel::TVideoPanel(QWidget* parent) : QWidget(parent) {
    setObjectName("pnlVideo");
    // paintEvent covers every pixel with black first, so Qt need not clear the background.
    setAttribute(Qt::WA_OpaquePaintEvent);
}

void TVideoPanel::ShowPicture(const TBgrPicture& picture, double displayAspect, int64_t) {
    {
        std::lock_guard<std::mutex> g(lock_);
        // The copy only grows its buffer; the player's picture is reused by it.
        if (picture_.Width() != picture.Width() || picture_.Height() != picture.Height())
            picture_.SetSize(picture.Width(), picture.Height());
        for (int y = 0; y < picture.Height(); ++y)
            std::copy_n(picture.ScanLine(y), static_cast<size_t>(picture.Width()) * 3, picture_.ScanLine(y));
        aspect_ = displayAspect;
        hasPicture_ = picture.Width() > 0 && picture.Height() > 0;
    }
    QMetaObject::invokeMethod(
        this, [this] { update(); }, Qt::QueuedConnection);
}

void TVideoPanel::Clear() {
    {
        std::lock_guard<std::mutex> g(lock_);
        hasPicture_ = false;
    }
    QMetaObject::invokeMethod(
        this, [this] { update(); }, Qt::QueuedConnection);
}

bool TVideoPanel::HasPicture() const {
    std::lock_guard<std::mutex> g(lock_);
    return hasPicture_;
}

void TVideoPanel::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), Qt::black);
    // The lock stays held while drawing, because img below wraps the bytes of picture_ without
    // copying them.
    std::lock_guard<std::mutex> g(lock_);
    if (!hasPicture_) return;
    TDisplayRect r = PictureRect(width(), height(), aspect_);
    QImage img(picture_.Bits(), picture_.Width(), picture_.Height(), picture_.Stride(),
               QImage::Format_BGR888);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    p.drawImage(QRect(r.X, r.Y, r.Width, r.Height), img);
}

} // namespace zarn
