// The drawing of drop-down lines the program draws itself: the highlighted
// line filled inside a 2-pixel margin and framed one pixel further out, the
// others white, text 3 pixels in, single line, cut with an ellipsis.
#pragma once

#include <QStyledItemDelegate>

namespace zarn {

class TDropDownItemDelegate : public QStyledItemDelegate {
public:
    TDropDownItemDelegate(int itemHeight, QObject* parent)
        : QStyledItemDelegate(parent), itemHeight_(itemHeight) {}
    void paint(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

private:
    int itemHeight_;
};

} // namespace zarn
