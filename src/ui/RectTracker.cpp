/*
 * An overlay widget whose own geometry in its parent is the rectangle the user moves and resizes.
 * A press picks a drag kind with TrackerHit and records the press point and starting bounds. Each
 * move recomputes the geometry with TrackerDrag from those two values, optionally adjusted by
 * OnDragging. The release reports the dotted rectangle in parent coordinates through OnChange, but
 * only when the geometry changed.
 */
#include "ui/RectTracker.h"

#include <QMouseEvent>
#include <QPainter>

namespace zarn {

namespace {

Qt::CursorShape CursorOf(TDragKind kind) {
    switch (kind) {
    case TDragKind::Left:
    case TDragKind::Right:
        return Qt::SizeHorCursor;
    case TDragKind::Top:
    case TDragKind::Bottom:
        return Qt::SizeVerCursor;
    case TDragKind::TopLeft:
    case TDragKind::BottomRight:
        return Qt::SizeFDiagCursor;
    case TDragKind::TopRight:
    case TDragKind::BottomLeft:
        return Qt::SizeBDiagCursor;
    case TDragKind::Move:
        return Qt::SizeAllCursor;
    default:
        return Qt::ArrowCursor;
    }
}

QRect ToQ(const TCropRect& r) {
    return QRect(r.Left, r.Top, r.Width, r.Height);
}

TCropRect FromQ(const QRect& r) {
    return {r.x(), r.y(), r.width(), r.height()};
}

} // namespace

TCustomRectTracker::TCustomRectTracker(QWidget* parent) : QWidget(parent) {
    setMouseTracking(true);
    setAttribute(Qt::WA_TranslucentBackground);
    // The widget never shrinks below MinSize in either direction.
    setMinimumSize(MinSize, MinSize);
}

QRect TCustomRectTracker::DottedRect() const {
    return rect().adjusted(TrackerInset, TrackerInset, -TrackerInset, -TrackerInset);
}

QRect TCustomRectTracker::HandleRect(TDragKind kind) const {
    const QRect d = DottedRect();
    // Side handles use the widget's midpoints, which match the dotted rectangle's because the
    // inset is the same on every side.
    const int l = d.left(), t = d.top(), r = d.right(), b = d.bottom(), mx = width() / 2, my = height() / 2;
    QPoint c;
    switch (kind) {
    case TDragKind::TopLeft:
        c = {l, t};
        break;
    case TDragKind::TopRight:
        c = {r, t};
        break;
    case TDragKind::BottomLeft:
        c = {l, b};
        break;
    case TDragKind::BottomRight:
        c = {r, b};
        break;
    case TDragKind::Top:
        c = {mx, t};
        break;
    case TDragKind::Bottom:
        c = {mx, b};
        break;
    case TDragKind::Left:
        c = {l, my};
        break;
    case TDragKind::Right:
        c = {r, my};
        break;
    default:
        // Any other kind, Move included, gives the whole dotted rectangle.
        return d;
    }
    // Centres a square handle on the point: with TrackerHandle 6 and a point at (10, 10), the
    // handle spans 7 to 12.
    return QRect(c.x() - TrackerHandle / 2, c.y() - TrackerHandle / 2, TrackerHandle, TrackerHandle);
}

void TCustomRectTracker::paintEvent(QPaintEvent*) {
    QPainter p(this);
    // Dotted in the picture's inverse, so it shows on dark and light pictures alike.
    p.setCompositionMode(QPainter::RasterOp_NotSourceAndDestination);
    QPen pen(Qt::white, 1, Qt::DotLine);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    // Shrinking by one keeps the 1-pixel pen inside the dotted rectangle's right and bottom edges.
    p.drawRect(DottedRect().adjusted(0, 0, -1, -1));
    // Normal compositing is restored so the handles paint solid black.
    p.setCompositionMode(QPainter::CompositionMode_SourceOver);
    for (TDragKind k : {TDragKind::TopLeft, TDragKind::Top, TDragKind::TopRight, TDragKind::Right,
                        TDragKind::BottomRight, TDragKind::Bottom, TDragKind::BottomLeft, TDragKind::Left})
        p.fillRect(HandleRect(k), Qt::black);
}

void TCustomRectTracker::mousePressEvent(QMouseEvent* e) {
    if (e->button() != Qt::LeftButton) return;
    const QPoint at = e->position().toPoint();
    drag_ = TrackerHit(width(), height(), at.x(), at.y());
    if (drag_ == TDragKind::None) return;
    // Recorded in parent coordinates, because the widget moves during the drag and its local
    // coordinates would shift under the cursor.
    pressAt_ = mapToParent(at);
    startBounds_ = geometry();
    setCursor(CursorOf(drag_));
}

void TCustomRectTracker::mouseMoveEvent(QMouseEvent* e) {
    const QPoint at = e->position().toPoint();
    if (drag_ == TDragKind::None) {
        setCursor(CursorOf(TrackerHit(width(), height(), at.x(), at.y())));
        return;
    }
    // The delta is always taken from the press and applied to the starting bounds, so errors do
    // not build up over many moves.
    const QPoint delta = mapToParent(at) - pressAt_;
    QRect proposed = ToQ(TrackerDrag(drag_, FromQ(startBounds_), delta.x(), delta.y(), MinSize));
    // The callback may change the proposed rectangle; its flag tells it whether this is a move or
    // a resize.
    if (OnDragging) proposed = OnDragging(proposed, drag_ == TDragKind::Move);
    if (proposed != geometry()) setGeometry(proposed);
}

void TCustomRectTracker::mouseReleaseEvent(QMouseEvent* e) {
    if (e->button() != Qt::LeftButton || drag_ == TDragKind::None) return;
    drag_ = TDragKind::None;
    // The dotted rectangle is shifted by pos() into parent coordinates before being reported.
    if (geometry() != startBounds_ && OnChange) OnChange(DottedRect().translated(pos()));
}

} // namespace zarn
