// The conversion queue as the user sees it: a report list whose rows the
// program draws itself (check box, tints of the colour scheme, the current
// row's fill and frame), with the picture of the empty queue behind it.
#pragma once

#include "app/Queue.h"

#include <QAbstractScrollArea>
#include <QImage>

#include <string>
#include <vector>

class QHeaderView;
class QStandardItemModel;

namespace zarn {

class TQueueView : public QAbstractScrollArea {
    Q_OBJECT
public:
    TQueueView(TConversionQueue& queue, QWidget* parent = nullptr);

    // Call after the queue changed: columns, scroll range, repaint.
    void Refresh();
    void SetScheme(int scheme);
    int Scheme() const { return scheme_; }
    void SetEmptyPicture(const QImage& picture) { emptyPicture_ = picture; }

    int RowHeight() const;
    // Row under a point of the viewport; -1 when none.
    int RowAt(const QPoint& viewportPos) const;
    // The row's rectangle in viewport coordinates.
    QRect RowRect(int row) const;
    // Left edge and width of a column in viewport coordinates.
    QRect CellRect(int row, int column) const;
    void ScrollToRow(int row);
    QHeaderView* Header() const { return header_; }

signals:
    // A press on a row made it current (or kept it current).
    void RowClicked(int row);
    void RowDoubleClicked(int row);
    void CheckToggled(int row);
    // Right button press over the list, at a global position.
    void ContextMenuAt(const QPoint& globalPos);
    // Files or folders dropped on the list.
    void PathsDropped(const std::vector<std::string>& paths);

protected:
    void paintEvent(QPaintEvent*) override;
    void resizeEvent(QResizeEvent*) override;
    void mousePressEvent(QMouseEvent*) override;
    void mouseDoubleClickEvent(QMouseEvent*) override;
    void keyPressEvent(QKeyEvent*) override;
    bool viewportEvent(QEvent*) override;
    void scrollContentsBy(int dx, int dy) override;
    void focusInEvent(QFocusEvent*) override;
    void focusOutEvent(QFocusEvent*) override;
    void dragEnterEvent(QDragEnterEvent*) override;
    void dragMoveEvent(QDragMoveEvent*) override;
    void dropEvent(QDropEvent*) override;

private:
    void SyncColumns();
    // Widens the columns to their header and cell texts, never below the queue's widths.
    void FitColumns();
    void UpdateScrollBars();
    void DrawRow(QPainter& p, int row);
    void SetCurrent(int row);

    TConversionQueue& queue_;
    QHeaderView* header_;
    QStandardItemModel* headerModel_;
    TQueueColumns shownColumns_ = TQueueColumns::None;
    int scheme_ = 0;
    QImage emptyPicture_;
};

} // namespace zarn
