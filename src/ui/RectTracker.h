// The crop rectangle: a dotted rectangle 2 pixels inside its bounds with
// eight handles. Dragging a handle moves its side or corner, dragging inside
// moves the whole; the owner decides where the bounds may go.
#pragma once

#include "app/CropEditor.h"

#include <QWidget>

#include <functional>

namespace zarn {

class TCustomRectTracker : public QWidget {
public:
    static constexpr int MinSize = 10;
    explicit TCustomRectTracker(QWidget* parent);

    // Bounds (in the parent's coordinates) that a drag proposes; answers the
    // bounds to take. Unset: the proposal is taken as it is.
    std::function<QRect(const QRect& proposed, bool move)> OnDragging;
    // At the button's release when the bounds changed: the dotted rectangle.
    std::function<void(const QRect& dotted)> OnChange;

    // The dotted rectangle in the control's coordinates.
    QRect DottedRect() const;
    // Where the handle of `kind` lies, in the control's coordinates.
    QRect HandleRect(TDragKind kind) const;

protected:
    void paintEvent(QPaintEvent*) override;
    void mousePressEvent(QMouseEvent*) override;
    void mouseMoveEvent(QMouseEvent*) override;
    void mouseReleaseEvent(QMouseEvent*) override;

private:
    TDragKind drag_ = TDragKind::None;
    QPoint pressAt_; // in the parent's coordinates
    QRect startBounds_;
};

class TRectTracker : public TCustomRectTracker {
public:
    using TCustomRectTracker::TCustomRectTracker;
};

} // namespace zarn
