/*
 * A drop-down for picking an output format, made of a read-only edit, an arrow button and
 * TFormatList, a hand-drawn popup list. TFormatListBox holds the rows, the focused row, category
 * collapsing, the chosen format and the list's placement; the widgets forward clicks, keys and
 * pointer moves to it and repaint. The list is a child of popupHost, not of the picker, so it can
 * extend past the picker, and PlaceList maps the edit's corner into popupHost coordinates. An
 * application-wide event filter opens the list on presses on the edit and closes it on presses
 * elsewhere or on deactivation. A pick emits FormatChosen with the name and code. The box is
 * either owned by the picker or supplied by the caller.
 */
#include "ui/FormatPicker.h"

#include "ui/Pictures.h"

#include <QApplication>
#include <QHelpEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QToolButton>
#include <QToolTip>

namespace zarn {

namespace {

// ListBack also fills the edit's background, so box and list match.
const QColor ListBack(246, 247, 248);
const QColor FocusFill(185, 204, 236);
const QColor FocusFrame(122, 160, 218);
const QColor FormatText(0, 0, 128);

} // namespace

// Mouse tracking on the viewport makes moves arrive without a button held, which mouseMoveEvent
// uses to move the focus under the pointer.
TFormatList::TFormatList(TFormatListBox& box, QWidget* parent) : QAbstractScrollArea(parent), box_(box) {
    setObjectName("lst1");
    viewport()->setObjectName("lst1");
    setMouseTracking(true);
    viewport()->setMouseTracking(true);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setFrameShape(QFrame::Box);
    setFocusPolicy(Qt::StrongFocus);
}

// The scroll bar counts rows, not pixels: its value is the first visible row. With 10 visible rows
// and 25 rows the range is 0..15 and a page is 10. At least one row counts as visible, so a
// viewport shorter than a row still scrolls.
void TFormatList::Refresh() {
    int visible = std::max(1, viewport()->height() / TFormatListBox::RowHeight);
    verticalScrollBar()->setRange(0, std::max(0, box_.RowCount() - visible));
    verticalScrollBar()->setPageStep(visible);
    viewport()->update();
}

void TFormatList::resizeEvent(QResizeEvent* e) {
    QAbstractScrollArea::resizeEvent(e);
    Refresh();
}

// Returns -1 above the top or past the last row. A point 2.5 rows below the top with row 3
// scrolled to the top gives 2 + 3 = row 5.
int TFormatList::RowAt(const QPoint& pos) const {
    if (pos.y() < 0) return -1;
    int row = pos.y() / TFormatListBox::RowHeight + verticalScrollBar()->value();
    return row < box_.RowCount() ? row : -1;
}

// The rectangle is in viewport coordinates; rows above the scroll position get a negative top.
QRect TFormatList::RowRect(int row) const {
    return QRect(0, (row - verticalScrollBar()->value()) * TFormatListBox::RowHeight, viewport()->width(),
                 TFormatListBox::RowHeight);
}

// Scrolls only as far as needed: a row above the view becomes the first, and a row below becomes
// the last. With row 4 first and 10 visible, row 15 sets the value to 6, showing rows 6..15.
void TFormatList::ScrollToRow(int row) {
    if (row < 0) return;
    int first = verticalScrollBar()->value();
    int visible = std::max(1, viewport()->height() / TFormatListBox::RowHeight);
    if (row < first)
        verticalScrollBar()->setValue(row);
    else if (row >= first + visible)
        verticalScrollBar()->setValue(row - visible + 1);
}

void TFormatList::paintEvent(QPaintEvent*) {
    QPainter p(viewport());
    p.fillRect(viewport()->rect(), ListBack);
    int first = verticalScrollBar()->value();
    // Draws one extra row for a partly visible one at the bottom, clamped to the last row. An
    // empty box gives -1, so nothing but the background is drawn.
    int last = std::min(box_.RowCount() - 1, first + viewport()->height() / TFormatListBox::RowHeight + 1);
    for (int row = first; row <= last; ++row) {
        const TFormatListRow& r = box_.Rows()[static_cast<size_t>(row)];
        QRect rect = RowRect(row);
        QRect content = rect.adjusted(3, 0, -3, 0);
        // The focused row is the box's ItemIndex, which keys and pointer moves both change.
        bool focused = row == box_.ItemIndex();
        if (focused) {
            p.fillRect(rect.adjusted(2, 2, -2, -2), FocusFill);
            p.setPen(FocusFrame);
            p.setBrush(Qt::NoBrush);
            p.drawRect(rect.adjusted(1, 1, -2, -2));
            // Inside the focus frame the content shrinks by one more pixel on each side.
            content = rect.adjusted(1, 1, -1, -1).adjusted(3, 0, -3, 0);
        }
        QString text = QString::fromStdString(r.Text);
        if (r.Info.IsCategory) {
            QFont bold = font();
            bold.setBold(true);
            p.setFont(bold);
            p.setPen(focused ? QColor(Qt::black) : palette().color(QPalette::Text));
            p.drawPixmap(content.left() + 1, content.top() + 1, ExpanderGlyph(!r.Info.Collapsed));
            p.drawPixmap(content.left() + 20, content.top() - 1, CategoryIcon(r.Info.Code));
            p.drawText(QRect(content.left() + 45, content.top() + 2, content.width() - 45, 16),
                       Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, text);
            // Restores the normal font so the following format rows are not bold.
            p.setFont(font());
        } else {
            // A format whose encoder the libraries lack: greyed, never chosen.
            p.setPen(r.Info.MissingEncoder.empty() ? FormatText
                                                   : palette().color(QPalette::Disabled, QPalette::Text));
            p.drawText(QRect(content.left() + 25, content.top() + 2, content.width() - 25, 16),
                       Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, text);
        }
    }
}

// The tooltip comes from the box per row. Returning true consumes the event, so the default
// tooltip handling does not run. Passing RowRect hides the tip once the pointer leaves that row.
bool TFormatList::viewportEvent(QEvent* e) {
    if (e->type() == QEvent::ToolTip) {
        auto* help = static_cast<QHelpEvent*>(e);
        const int row = RowAt(help->pos());
        const QString tip = QString::fromStdString(box_.RowToolTip(row));
        if (tip.isEmpty())
            QToolTip::hideText();
        else
            QToolTip::showText(help->globalPos(), tip, viewport(), RowRect(row));
        return true;
    }
    return QAbstractScrollArea::viewportEvent(e);
}

// The x position goes along so the box can tell a press on a category's expander from one on its
// text.
void TFormatList::mousePressEvent(QMouseEvent* e) {
    int row = RowAt(e->position().toPoint());
    if (row >= 0) emit Pressed(row, e->position().toPoint().x());
}

void TFormatList::mouseDoubleClickEvent(QMouseEvent* e) {
    int row = RowAt(e->position().toPoint());
    if (row >= 0) emit DoubleClicked(row);
}

// Repaints only when the pointer enters another row, not on every pixel of movement.
void TFormatList::mouseMoveEvent(QMouseEvent* e) {
    int row = RowAt(e->position().toPoint());
    if (row >= 0 && row != box_.ItemIndex()) {
        box_.MouseMove(row);
        viewport()->update();
    }
}

// Up and Down move the focus and then scroll it into view. Return, Enter and Space stand for a
// click at x 0 on a category row and x 30 on a format row, so MouseDown treats them as it would a
// mouse press there. Escape clears the box's popup state and hides the list; other keys go to the
// scroll area.
void TFormatList::keyPressEvent(QKeyEvent* e) {
    int row = box_.ItemIndex();
    switch (e->key()) {
    case Qt::Key_Up:
        if (row > 0) box_.SetItemIndex(row - 1);
        break;
    case Qt::Key_Down:
        if (row + 1 < box_.RowCount()) box_.SetItemIndex(row + 1);
        break;
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Space:
        if (row >= 0)
            emit Pressed(row, row >= 0 && box_.Rows()[static_cast<size_t>(row)].Info.IsCategory ? 0 : 30);
        return;
    case Qt::Key_Escape:
        box_.Hide();
        hide();
        return;
    default:
        QAbstractScrollArea::keyPressEvent(e);
        return;
    }
    ScrollToRow(box_.ItemIndex());
    viewport()->update();
}

// ownBox_ exists only when no listBox is given; box_ refers to whichever box is used. The list is
// created under popupHost and hidden until opened.
TFormatPicker::TFormatPicker(TFormatListOwner owner, const std::string& settingsIniPath, QWidget* popupHost,
                             QWidget* parent, TFormatListBox* listBox)
    : QWidget(parent), ownBox_(listBox ? nullptr : std::make_unique<TFormatListBox>(owner, settingsIniPath)),
      box_(listBox ? *listBox : *ownBox_), popupHost_(popupHost), edt1_(new QLineEdit(this)),
      imgbtn1_(new QToolButton(this)), lst1_(new TFormatList(box_, popupHost)) {
    edt1_->setObjectName("edt1");
    edt1_->setReadOnly(true);
    // The text sits 4 pixels in and 2 down; the box never shows a caret.
    edt1_->setTextMargins(4, 2, 0, 0);
    edt1_->setCursor(Qt::ArrowCursor);
    // The edit's own filter, together with the application filter below, routes presses on the
    // edit to BoxClick.
    edt1_->installEventFilter(this);
    edt1_->setFocusPolicy(Qt::NoFocus);
    imgbtn1_->setObjectName("imgbtn1");
    imgbtn1_->setIcon(ButtonIcon(TButtonPicture::DropDown));
    imgbtn1_->setFocusPolicy(Qt::NoFocus);
    lst1_->hide();
    QPalette pal = edt1_->palette();
    pal.setColor(QPalette::Base, ListBack);
    edt1_->setPalette(pal);
    connect(imgbtn1_, &QToolButton::clicked, this, [this] { ArrowClick(); });
    connect(lst1_, &TFormatList::Pressed, this, [this](int row, int x) { ListPressed(row, x); });
    // A double-click may expand or collapse a category, changing the row count, so the list is
    // placed again.
    connect(lst1_, &TFormatList::DoubleClicked, this, [this](int row) {
        box_.DblClick(row);
        PlaceList();
    });
    // Watches every object in the program so a press outside the picker can close the list. The
    // destructor removes the filter again.
    qApp->installEventFilter(this);
}

TFormatPicker::~TFormatPicker() {
    qApp->removeEventFilter(this);
}

// Rebuilds the rows, then shows the box's text from its start and closes the list.
void TFormatPicker::BuildFormatList() {
    box_.BuildFormatList();
    edt1_->setText(QString::fromStdString(box_.BoxText()));
    edt1_->setCursorPosition(0);
    lst1_->hide();
    lst1_->Refresh();
}

void TFormatPicker::ShowBoxText() {
    edt1_->setText(QString::fromStdString(box_.BoxText()));
    edt1_->setCursorPosition(0);
    lst1_->hide();
    lst1_->Refresh();
}

bool TFormatPicker::ListShown() const {
    return lst1_->isVisible();
}

void TFormatPicker::HideList() {
    box_.Hide();
    lst1_->hide();
}

// Walks up the parents, so presses on the list's viewport or scroll bar count as inside the
// picker.
bool TFormatPicker::IsPart(QWidget* w) const {
    for (; w; w = w->parentWidget())
        if (w == edt1_ || w == imgbtn1_ || w == lst1_) return true;
    return false;
}

// The list is as wide as the edit and button together; the box decides its top and height from the
// edit's rectangle in popupHost coordinates.
void TFormatPicker::PlaceList() {
    int width = edt1_->width() + imgbtn1_->width();
    QPoint boxTopLeft = edt1_->mapTo(popupHost_, QPoint(0, 0));
    TListRect placed = box_.PlaceList({boxTopLeft.x(), boxTopLeft.y(), width, edt1_->height()});
    lst1_->setGeometry(placed.Left, placed.Top, width, placed.Height);
    lst1_->raise();
    lst1_->Refresh();
}

// Focus goes to the list so keys reach its keyPressEvent.
void TFormatPicker::ShowList(bool place) {
    lst1_->show();
    lst1_->raise();
    if (place) PlaceList();
    lst1_->setFocus();
    lst1_->ScrollToRow(box_.ItemIndex());
    lst1_->Refresh();
}

// Toggles the list. On opening, the box state is reset first, then the popup is opened with
// pendingName_. moveCursor puts the pointer on the centre of the focused row; a double-click
// passes place false, so the list keeps its position.
void TFormatPicker::BoxClick(bool moveCursor, bool place) {
    if (ListShown()) {
        HideList();
        return;
    }
    box_.Hide(); // the widget may have been closed without the list knowing (Escape)
    box_.TogglePopup(pendingName_);
    edt1_->setText(QString::fromStdString(box_.BoxText()));
    ShowList(place);
    if (moveCursor && box_.ItemIndex() >= 0) {
        QRect r = lst1_->RowRect(box_.ItemIndex());
        QCursor::setPos(lst1_->viewport()->mapToGlobal(r.center()));
    }
}

void TFormatPicker::ArrowClick() {
    BoxClick(false, true);
}

// MouseDown returns true once a format is chosen. Otherwise the press changed a category's
// expansion, so the list is placed again.
void TFormatPicker::ListPressed(int row, int x) {
    bool chosen = box_.MouseDown(row, x);
    if (chosen) {
        edt1_->setText(QString::fromStdString(box_.ChosenName()));
        edt1_->setCursorPosition(0);
        lst1_->hide();
        emit FormatChosen(QString::fromStdString(box_.ChosenName()), box_.ChosenCode());
        return;
    }
    PlaceList(); // follows an expansion or a collapse
}

// A left press on the edit opens or closes the list and is consumed, so the edit never takes it. A
// left press elsewhere closes the list but still reaches its target. The program losing activation
// also closes the list.
bool TFormatPicker::eventFilter(QObject* watched, QEvent* event) {
    switch (event->type()) {
    case QEvent::MouseButtonPress: {
        auto* me = static_cast<QMouseEvent*>(event);
        if (watched == edt1_ && me->button() == Qt::LeftButton) {
            BoxClick(true, true);
            return true;
        }
        // A press anywhere else in the program closes the list.
        if (me->button() == Qt::LeftButton && ListShown() && watched->isWidgetType() &&
            !IsPart(static_cast<QWidget*>(watched)))
            HideList();
        break;
    }
    case QEvent::MouseButtonDblClick:
        if (watched == edt1_) {
            BoxClick(false, false);
            return true;
        }
        break;
    case QEvent::ApplicationDeactivate:
        if (ListShown()) HideList();
        break;
    default:
        break;
    }
    return QWidget::eventFilter(watched, event);
}

} // namespace zarn
