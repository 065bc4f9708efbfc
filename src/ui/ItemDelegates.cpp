/*
 * Paints each drop-down line itself rather than leaving it to the style, and keeps every line at
 * least a set height tall while taking the width from the base delegate's natural size.
 */
#include "ui/ItemDelegates.h"

#include <QPainter>

namespace zarn {

void TDropDownItemDelegate::paint(QPainter* p, const QStyleOptionViewItem& option,
                                  const QModelIndex& index) const {
    QRect r = option.rect;
    bool hot = option.state & (QStyle::State_Selected | QStyle::State_MouseOver);
    p->fillRect(r, Qt::white);
    // With no highlight the text starts 3 pixels in: for r at x 0 and width 100, text spans x 3
    // with width 94.
    QRect textRect = r.adjusted(3, 0, -3, 0);
    if (hot) {
        p->fillRect(r.adjusted(2, 2, -2, -2), QColor(0xB9, 0xCC, 0xEC));
        p->setPen(QColor(0x7A, 0xA0, 0xDA));
        p->setBrush(Qt::NoBrush);
        p->drawRect(r.adjusted(1, 1, -2, -2));
        // The highlighted text is measured from one pixel inside the frame, so it keeps its
        // 3-pixel gap from the frame: x 4 with width 92 for the same row.
        textRect = r.adjusted(1, 1, -1, -1).adjusted(3, 0, -3, 0);
    }
    p->setPen(Qt::black);
    QString text = option.fontMetrics.elidedText(index.data().toString(), Qt::ElideRight, textRect.width());
    p->drawText(textRect, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, text);
}

QSize TDropDownItemDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const {
    QSize s = QStyledItemDelegate::sizeHint(option, index);
    // Only the height is raised: a style height of 16 with itemHeight_ 20 gives 20.
    return {s.width(), std::max(s.height(), itemHeight_)};
}

} // namespace zarn
