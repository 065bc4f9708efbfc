/*
 * A slider that can hide its handle, draw a translucent band over a chosen part of its range, and
 * jump straight to a press made off the handle. The press, move and release handlers share
 * jumped_. A jump drives the slider itself with setSliderDown and setSliderPosition, so QSlider
 * never sees that press, yet the same pressed, moved and released signals follow as for a handle
 * drag.
 */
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

// Any invalid pair is stored as -1,-1, so SetSelection(5, 3) clears the band; an unchanged pair
// skips the repaint.
void TSeekBar::SetSelection(int start, int end) {
    if (start < 0 || end < start) start = end = -1;
    if (start == selStart_ && end == selEnd_) return;
    selStart_ = start;
    selEnd_ = end;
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
    // Example: a groove starting at x 0 and 200 wide with a 20-wide handle gives a span of 180. A
    // press at x 100 gives at = 91, since centre.x is 9 for that handle, which is value 91 for a
    // range of 0..180. The span is kept at least 0 for a bar narrower than its handle.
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
    // The band is drawn only on horizontal bars whose range has more than one value. Its ends are
    // clamped into the range and offset by half a handle, so they line up with where the handle's
    // centre would sit for those values.
    if (selStart_ >= 0 && orientation() == Qt::Horizontal && maximum() > minimum()) {
        QRect groove = style()->subControlRect(QStyle::CC_Slider, &opt, QStyle::SC_SliderGroove, this);
        const int handle = HandleRect().width();
        const int span = std::max(0, groove.width() - handle);
        auto x = [&](int v) {
            return groove.x() + handle / 2 +
                   QStyle::sliderPositionFromValue(minimum(), maximum(), std::clamp(v, minimum(), maximum()),
                                                   span);
        };
        QColor band = palette().color(QPalette::Highlight);
        // Alpha 140 of 255 leaves the groove visible under the band, which covers the groove's
        // centre line and 3 rows either side.
        band.setAlpha(140);
        p.fillRect(
            QRect(QPoint(x(selStart_), groove.center().y() - 3), QPoint(x(selEnd_), groove.center().y() + 3)),
            band);
    }
}

void TSeekBar::mousePressEvent(QMouseEvent* e) {
    // A bar without its handle swallows every press, so nothing moves.
    if (!handleVisible_) {
        e->accept();
        return;
    }
    QPoint pos = e->position().toPoint();
    // Other buttons, an empty range and presses on the handle itself keep QSlider's own behaviour.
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
    // Only a jumped press is followed here; any other move goes to QSlider.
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
    // Releasing last means sliderReleased is emitted with value() already at the released point,
    // which the crop window's release handler reads.
    setSliderDown(false);
}

} // namespace zarn
