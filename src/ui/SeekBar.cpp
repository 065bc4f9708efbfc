#include "ui/SeekBar.h"

#include <QMouseEvent>
#include <QPainter>
#include <QStyleOptionSlider>

#include <algorithm>

namespace zarn {

TSeekBar::TSeekBar(Qt::Orientation orientation, QWidget* parent) : QSlider(orientation, parent) {}

void TSeekBar::SetHandleVisible(bool visible) {
    if (handleVisible_ == visible) return;
    handleVisible_ = visible;
    update();
}

QRect TSeekBar::HandleRect() const {
    QStyleOptionSlider opt;
    initStyleOption(&opt);
    return style()->subControlRect(QStyle::CC_Slider, &opt, QStyle::SC_SliderHandle, this);
}

int TSeekBar::ValueAt(const QPoint& pos) const {
    QStyleOptionSlider opt;
    initStyleOption(&opt);
    QRect groove = style()->subControlRect(QStyle::CC_Slider, &opt, QStyle::SC_SliderGroove, this);
    QRect handle = style()->subControlRect(QStyle::CC_Slider, &opt, QStyle::SC_SliderHandle, this);
    // The handle's centre goes to the point, so its travel is the groove less one handle.
    QPoint centre = handle.center() - handle.topLeft();
    bool horizontal = orientation() == Qt::Horizontal;
    int length = horizontal ? handle.width() : handle.height();
    int start = horizontal ? groove.x() : groove.y();
    int span = (horizontal ? groove.width() : groove.height()) - length;
    int at = horizontal ? pos.x() - centre.x() : pos.y() - centre.y();
    return QStyle::sliderValueFromPosition(minimum(), maximum(), at - start, std::max(0, span),
                                           opt.upsideDown);
}

void TSeekBar::paintEvent(QPaintEvent*) {
    QPainter p(this);
    QStyleOptionSlider opt;
    initStyleOption(&opt);
    opt.subControls = QStyle::SC_SliderGroove;
    if (handleVisible_) {
        opt.subControls |= QStyle::SC_SliderHandle;
    } else {
        // Styles fill the groove up to the handle: without a position, nothing is filled.
        opt.sliderPosition = opt.sliderValue = opt.minimum;
    }
    if (tickPosition() != NoTicks) opt.subControls |= QStyle::SC_SliderTickmarks;
    style()->drawComplexControl(QStyle::CC_Slider, &opt, &p, this);
}

void TSeekBar::mousePressEvent(QMouseEvent* e) {
    if (!handleVisible_) {
        e->accept();
        return;
    }
    QPoint pos = e->position().toPoint();
    if (e->button() != Qt::LeftButton || minimum() == maximum() || HandleRect().contains(pos)) {
        QSlider::mousePressEvent(e);
        return;
    }
    e->accept();
    jumped_ = true;
    setSliderDown(true);
    setSliderPosition(ValueAt(pos));
}

void TSeekBar::mouseMoveEvent(QMouseEvent* e) {
    if (!jumped_) {
        QSlider::mouseMoveEvent(e);
        return;
    }
    e->accept();
    setSliderPosition(ValueAt(e->position().toPoint()));
}

void TSeekBar::mouseReleaseEvent(QMouseEvent* e) {
    if (!jumped_ || e->button() != Qt::LeftButton) {
        QSlider::mouseReleaseEvent(e);
        return;
    }
    e->accept();
    jumped_ = false;
    int v = ValueAt(e->position().toPoint());
    setSliderPosition(v);
    // Without tracking the value would follow only after the release was reported.
    setValue(v);
    setSliderDown(false);
}

} // namespace zarn
