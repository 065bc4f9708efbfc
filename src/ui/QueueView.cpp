/*
 * Draws the conversion queue by hand in a scroll area. A header view, fed a model that holds only
 * captions, supplies column positions and widths, and each visible row is painted straight from
 * the queue's rows. Vertical scrolling moves by whole rows and horizontal scrolling by pixels.
 * Mouse and key input changes the queue's current row and check marks directly, then emits
 * signals. The queue stays the only source of row data, so Refresh must follow any change to it.
 */
#include "ui/QueueView.h"

#include <QDragEnterEvent>
#include <QFontMetrics>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QStandardItemModel>
#include <QToolTip>

namespace zarn {

namespace {

// Reads 0xRRGGBB; the top byte is ignored.
QColor Rgb(uint32_t rgb) {
    return QColor((rgb >> 16) & 0xFF, (rgb >> 8) & 0xFF, rgb & 0xFF);
}

// The check box sits in the first 16 pixels of column 0.
constexpr int CheckBoxWidth = 16;
// Space between a cell's text and its borders.
constexpr int CellPadding = 3;

} // namespace

// The header is a child of the scroll area, not of the viewport, and Refresh places it by hand in
// the viewport's top margin.
TQueueView::TQueueView(TConversionQueue& queue, QWidget* parent)
    : QAbstractScrollArea(parent), queue_(queue), header_(new QHeaderView(Qt::Horizontal, this)),
      headerModel_(new QStandardItemModel(this)) {
    setObjectName("lvFiles");
    header_->setModel(headerModel_);
    header_->setSectionsClickable(false);
    header_->setSectionsMovable(false);
    header_->setStretchLastSection(false);
    header_->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    header_->hide();
    // Dragging a column edge changes the total width, so the horizontal range and the painted rows
    // must follow.
    connect(header_, &QHeaderView::sectionResized, this, [this] {
        UpdateScrollBars();
        viewport()->update();
    });
    setFocusPolicy(Qt::StrongFocus);
    setAcceptDrops(true);
    // Drag events arrive at the viewport, so it must accept drops as well as the scroll area.
    viewport()->setAcceptDrops(true);
    viewport()->setBackgroundRole(QPalette::Base);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
}

int TQueueView::RowHeight() const {
    // For example, a font 13 pixels high gives 18, and one 16 pixels high gives 20.
    return std::max(18, fontMetrics().height() + 4);
}

void TQueueView::SyncColumns() {
    // The header is rebuilt only when the column kind changes, so widths the user dragged survive
    // other refreshes.
    if (shownColumns_ == queue_.ColumnKind()) return;
    shownColumns_ = queue_.ColumnKind();
    auto columns = queue_.Columns();
    headerModel_->clear();
    headerModel_->setColumnCount(static_cast<int>(columns.size()));
    QStringList labels;
    for (const auto& c : columns)
        labels << QString::fromStdString(c.Caption);
    headerModel_->setHorizontalHeaderLabels(labels);
    for (int i = 0; i < static_cast<int>(columns.size()); ++i)
        header_->resizeSection(i, columns[static_cast<size_t>(i)].Width);
    // No columns while empty: the list shows its picture instead (list style).
    header_->setVisible(!columns.empty());
    // The top margin is exactly the header's height, which keeps the rows below it; with no
    // columns the rows start at the top.
    setViewportMargins(0, columns.empty() ? 0 : header_->sizeHint().height(), 0, 0);
}

void TQueueView::FitColumns() {
    auto columns = queue_.Columns();
    int count = std::min(header_->count(), static_cast<int>(columns.size()));
    const QFontMetrics fm = fontMetrics();
    // A path can be any length: the source column is fitted last, into the room left.
    for (int c = 1; c < count; ++c) {
        // Column c shows SubItems[c - 1], because column 0 holds the check box and the caption.
        int want = std::max(columns[static_cast<size_t>(c)].Width, header_->sectionSizeHint(c));
        for (int row = 0; row < queue_.Count(); ++row) {
            const auto& cells = queue_.Row(row).SubItems;
            // Rows with fewer cells than columns add nothing to this column's width.
            if (c - 1 >= static_cast<int>(cells.size())) continue;
            QString text = QString::fromStdString(cells[static_cast<size_t>(c - 1)]);
            want = std::max(want, fm.horizontalAdvance(text) + 2 * CellPadding);
        }
        // Only ever wider, so a column the user widened stays so.
        if (header_->sectionSize(c) < want) header_->resizeSection(c, want);
    }
    // The source column takes what room is left for its captions (a title's
    // mark, a file's name), never pushing the other columns out of sight.
    if (count < 1) return;
    int others = 0;
    for (int c = 1; c < count; ++c)
        others += header_->sectionSize(c);
    int captions = 0;
    for (int row = 0; row < queue_.Count(); ++row)
        captions =
            std::max(captions, fm.horizontalAdvance(QString::fromStdString(queue_.Row(row).ShownCaption())));
    // Example: viewport 600, other columns 400, widest caption 300 gives min(16 + 300 + 6, 200) =
    // 200. When the other columns exceed the viewport, want is negative and column 0 keeps its
    // width.
    const int want = std::min(CheckBoxWidth + captions + 2 * CellPadding, viewport()->width() - others);
    if (header_->sectionSize(0) < want) header_->resizeSection(0, want);
}

void TQueueView::Refresh() {
    SyncColumns();
    FitColumns();
    UpdateScrollBars();
    QRect vr = viewport()->geometry();
    // Places the header just above the viewport, inside the margin that SyncColumns reserved.
    header_->setGeometry(vr.left(), vr.top() - header_->sizeHint().height(), vr.width(),
                         header_->sizeHint().height());
    viewport()->update();
}

void TQueueView::SetScheme(int scheme) {
    scheme_ = scheme;
    viewport()->update();
}

void TQueueView::UpdateScrollBars() {
    int h = RowHeight();
    // Scroll units are rows: with 30 rows, a 200-pixel viewport and 20-pixel rows, 10 rows fit, so
    // the range is 0 to 20.
    int visibleRows = std::max(1, viewport()->height() / h);
    verticalScrollBar()->setRange(0, std::max(0, queue_.Count() - visibleRows));
    verticalScrollBar()->setPageStep(visibleRows);
    // A hidden header, which means no columns, leaves no horizontal range.
    int total = header_->isVisible() ? header_->length() : 0;
    horizontalScrollBar()->setRange(0, std::max(0, total - viewport()->width()));
    horizontalScrollBar()->setPageStep(viewport()->width());
}

void TQueueView::resizeEvent(QResizeEvent* e) {
    QAbstractScrollArea::resizeEvent(e);
    Refresh();
}

void TQueueView::scrollContentsBy(int, int) {
    // The deltas are ignored: the header follows the scroll bar's value, and the rows are
    // repainted from scratch at the new offsets.
    header_->setOffset(horizontalScrollBar()->value());
    viewport()->update();
}

QRect TQueueView::RowRect(int row) const {
    int h = RowHeight();
    // The row spans the remaining column width or the viewport width, whichever is larger, so
    // fills and frames reach the right edge.
    int width = std::max(viewport()->width(), header_->length() - horizontalScrollBar()->value());
    return QRect(0, (row - verticalScrollBar()->value()) * h, width, h);
}

QRect TQueueView::CellRect(int row, int column) const {
    QRect r = RowRect(row);
    int x = header_->sectionViewportPosition(column);
    return QRect(x, r.top(), header_->sectionSize(column), r.height());
}

int TQueueView::RowAt(const QPoint& pos) const {
    if (queue_.Empty() || pos.y() < 0) return -1;
    // For example, y 45 with 20-pixel rows and a scroll value of 3 gives row 2 + 3 = 5; points
    // past the last row give -1.
    int row = pos.y() / RowHeight() + verticalScrollBar()->value();
    return row < queue_.Count() ? row : -1;
}

void TQueueView::ScrollToRow(int row) {
    if (row < 0) return;
    int first = verticalScrollBar()->value();
    int visible = std::max(1, viewport()->height() / RowHeight());
    // Scrolls as little as needed. A row above the view goes to the top; a row below goes to the
    // bottom, so with first 0, 10 visible rows and row 12 the value becomes 3.
    if (row < first)
        verticalScrollBar()->setValue(row);
    else if (row >= first + visible)
        verticalScrollBar()->setValue(row - visible + 1);
}

void TQueueView::paintEvent(QPaintEvent*) {
    QPainter p(viewport());
    if (queue_.Empty()) {
        p.fillRect(viewport()->rect(), Qt::white);
        if (!emptyPicture_.isNull()) p.drawImage(0, 0, emptyPicture_);
        return;
    }
    p.fillRect(viewport()->rect(), Qt::white);
    int first = verticalScrollBar()->value();
    // One extra row covers a partly shown row at the bottom, capped at the last row.
    int last = std::min(queue_.Count() - 1, first + viewport()->height() / RowHeight() + 1);
    for (int row = first; row <= last; ++row)
        DrawRow(p, row);
}

void TQueueView::DrawRow(QPainter& p, int row) {
    const TQueueRow& r = queue_.Row(row);
    QRect rect = RowRect(row);
    bool current = row == queue_.CurrentRow();
    bool focused = hasFocus();
    // Odd rows get the scheme's tint. The current row overrides it, with a paler fill when the
    // view lacks focus.
    QColor fill = row % 2 ? Rgb(TConversionQueue::OddRowTint(scheme_)) : QColor(Qt::white);
    if (current) fill = focused ? QColor(0xB9, 0xCC, 0xEC) : QColor(0xE5, 0xEC, 0xF8);
    p.fillRect(rect.adjusted(1, 0, -1, 0), fill);
    p.setPen(Qt::black);
    int columns = header_->count();
    for (int c = 0; c < columns; ++c) {
        QRect cell = CellRect(row, c);
        QString text;
        if (c == 0) {
            // The check box: a 2-pixel square outline, a tick when checked.
            int left = cell.left();
            p.save();
            p.setPen(QPen(Qt::black, 2));
            // The box is 12 pixels wide and the cell's height less 4 tall, set 2 pixels in from
            // the cell's top-left corner.
            p.drawRect(QRect(left + 2, cell.top() + 2, 12, cell.height() - 4));
            if (r.Checked) {
                p.setRenderHint(QPainter::Antialiasing);
                QPoint a(left + 4, cell.top() + 6), b(left + 6, cell.top() + 11),
                    d(left + 11, cell.top() + 5);
                p.drawLine(a, b);
                p.drawLine(b, d);
            }
            p.restore();
            // The caption starts after the check box's 16 pixels.
            cell.setLeft(cell.left() + CheckBoxWidth);
            text = QString::fromStdString(r.ShownCaption());
        } else if (c - 1 < static_cast<int>(r.SubItems.size())) {
            text = QString::fromStdString(r.SubItems[static_cast<size_t>(c - 1)]);
        }
        QRect textRect = cell.adjusted(CellPadding, 0, -CellPadding, 0);
        // The width is clamped at zero, so a squeezed column shows no text instead of passing a
        // negative width.
        QString shown = fontMetrics().elidedText(text, Qt::ElideRight, std::max(0, textRect.width()));
        p.drawText(textRect, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, shown);
    }
    if (current) {
        p.setPen(focused ? QColor(0x7A, 0xA0, 0xDA) : QColor(0x98, 0xB5, 0xE2));
        p.setBrush(Qt::NoBrush);
        // The frame is drawn after the text so it lies on top. The -2 and -1 keep the pen's right
        // and bottom pixels inside the row.
        p.drawRect(rect.adjusted(1, 0, -2, -1));
    }
}

void TQueueView::SetCurrent(int row) {
    // Rows out of range are ignored, and the current row stays as it was.
    if (row < 0 || row >= queue_.Count()) return;
    queue_.SetCurrentRow(row);
    ScrollToRow(row);
    viewport()->update();
}

void TQueueView::mousePressEvent(QMouseEvent* e) {
    int row = RowAt(e->position().toPoint());
    // A right press over a row makes it current first, so the menu acts on that row; over empty
    // space the current row is kept.
    if (e->button() == Qt::RightButton) {
        if (row >= 0) SetCurrent(row);
        emit ContextMenuAt(e->globalPosition().toPoint());
        return;
    }
    if (e->button() != Qt::LeftButton || row < 0) return;
    SetCurrent(row);
    QRect first = CellRect(row, 0);
    // CellRect gives viewport positions, so the 16-pixel check area follows horizontal scrolling.
    // Pressing elsewhere in the row only selects it.
    if (e->position().x() >= first.left() && e->position().x() < first.left() + CheckBoxWidth) {
        queue_.Row(row).Checked = !queue_.Row(row).Checked;
        emit CheckToggled(row);
    }
    emit RowClicked(row);
}

void TQueueView::mouseDoubleClickEvent(QMouseEvent* e) {
    int row = RowAt(e->position().toPoint());
    if (e->button() == Qt::LeftButton && row >= 0) emit RowDoubleClicked(row);
}

void TQueueView::keyPressEvent(QKeyEvent* e) {
    int row = queue_.CurrentRow();
    switch (e->key()) {
    case Qt::Key_Up:
        // The comma runs both calls. At the first or last row the key does nothing.
        if (row > 0) SetCurrent(row - 1), emit RowClicked(row - 1);
        return;
    case Qt::Key_Down:
        if (row + 1 < queue_.Count()) SetCurrent(row + 1), emit RowClicked(row + 1);
        return;
    case Qt::Key_Space:
        // Space toggles the current row's check. It repaints here because, unlike the arrow keys,
        // it does not go through SetCurrent.
        if (row >= 0) {
            queue_.Row(row).Checked = !queue_.Row(row).Checked;
            viewport()->update();
            emit CheckToggled(row);
        }
        return;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        // Enter and Return act like a double-click on the current row.
        if (row >= 0) emit RowDoubleClicked(row);
        return;
    default:
        QAbstractScrollArea::keyPressEvent(e);
    }
}

bool TQueueView::viewportEvent(QEvent* e) {
    if (e->type() == QEvent::ToolTip) {
        auto* he = static_cast<QHelpEvent*>(e);
        int row = RowAt(he->pos());
        QString tip;
        if (row >= 0) {
            const TQueueRow& r = queue_.Row(row);
            // The last column is treated as the progress column and shows the row's ProgressHint.
            // Column 0 shows the full caption, which may be cut short on screen.
            int progressColumn = header_->count() - 1;
            if (header_->logicalIndexAt(he->pos().x()) == progressColumn && !r.ProgressHint.empty())
                tip = QString::fromStdString(r.ProgressHint);
            else if (header_->logicalIndexAt(he->pos().x()) == 0)
                tip = QString::fromStdString(r.ShownCaption());
        }
        if (tip.isEmpty())
            QToolTip::hideText();
        else
            QToolTip::showText(he->globalPos(), tip, viewport());
        // Returns true even without a tip, so the base class shows no tooltip of its own.
        return true;
    }
    return QAbstractScrollArea::viewportEvent(e);
}

void TQueueView::focusInEvent(QFocusEvent* e) {
    QAbstractScrollArea::focusInEvent(e);
    // Repaints because the current row's fill and frame depend on focus.
    viewport()->update();
}

void TQueueView::focusOutEvent(QFocusEvent* e) {
    QAbstractScrollArea::focusOutEvent(e);
    viewport()->update();
}

void TQueueView::dragEnterEvent(QDragEnterEvent* e) {
    // Only drags carrying URLs are accepted.
    if (e->mimeData()->hasUrls()) e->acceptProposedAction();
}

void TQueueView::dragMoveEvent(QDragMoveEvent* e) {
    if (e->mimeData()->hasUrls()) e->acceptProposedAction();
}

void TQueueView::dropEvent(QDropEvent* e) {
    // The names as bytes: a file name need not be UTF-8, and the URL keeps
    // its bytes percent-encoded where the decoded text would lose them.
    std::vector<std::string> paths;
    for (const QUrl& url : e->mimeData()->urls())
        if (url.isLocalFile())
            paths.push_back(
                QByteArray::fromPercentEncoding(url.path(QUrl::FullyEncoded).toLatin1()).toStdString());
    // URLs that are not local files are skipped; if none remain, the drop is not accepted.
    if (paths.empty()) return;
    e->acceptProposedAction();
    emit PathsDropped(paths);
}

} // namespace zarn
