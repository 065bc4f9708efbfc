// The preview's position bar. A press away from the handle takes the handle
// to the pressed point at once (a plain slider would only step a page
// towards it) and drags it from there; the press and the release are
// reported as a drag of the handle is, so one pair of handlers serves both.
#pragma once

#include <QSlider>

namespace zarn {

class TSeekBar : public QSlider {
    Q_OBJECT
public:
    explicit TSeekBar(Qt::Orientation orientation, QWidget* parent = nullptr);

    // A source without a duration has no position to show or choose: the bar
    // is drawn without its handle and takes no presses.
    void SetHandleVisible(bool visible);
    bool HandleVisible() const { return handleVisible_; }
    // A part of the range shown as chosen (the trim); start < 0 or end < start: none.
    void SetSelection(int start, int end);
    int SelectionStart() const { return selStart_; }
    int SelectionEnd() const { return selEnd_; }
    // The handle's rectangle in the bar's coordinates.
    QRect HandleRect() const;
    // The value whose handle centre lies at `pos`.
    int ValueAt(const QPoint& pos) const;

protected:
    void paintEvent(QPaintEvent*) override;
    void mousePressEvent(QMouseEvent*) override;
    void mouseMoveEvent(QMouseEvent*) override;
    void mouseReleaseEvent(QMouseEvent*) override;

private:
    bool handleVisible_ = true;
    int selStart_ = -1, selEnd_ = -1;
    // A press away from the handle is being dragged by this class, not by QSlider.
    bool jumped_ = false;
};

} // namespace zarn
