/*
 * The crop dialog mirrors state kept in TCropEditor: a source preview with a draggable rectangle,
 * four margin fields, Auto, Reset, Default and play controls. Run shows the dialog and opens the
 * source once it is visible; a 100 ms timer then pulls pictures from the editor into the preview.
 * Rectangle drags and typed margins both go to the editor, which answers the geometry it took, and
 * the dialog copies that back into the fields and the rectangle. Changes to play state and texts
 * come back through OnChanged into ShowState.
 */
#include "ui/WinCrop.h"

#include "app/AppCore.h"
#include "ui/Pictures.h"
#include "ui/RectTracker.h"
#include "ui/SeekBar.h"
#include "ui/VideoPanel.h"

#include <QApplication>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QTabWidget>
#include <QTimer>
#include <QToolButton>

namespace zarn {

namespace {

// The preview's background, 0xF0CAA6 as 0x00BBGGRR.
const QColor PreviewBackground(0xA6, 0xCA, 0xF0);

QString Q(const std::string& s) {
    return QString::fromStdString(s);
}

QPushButton* Button(QWidget* parent, const char* name, const char* text, QRect geometry) {
    auto* b = new QPushButton(text, parent);
    b->setObjectName(name);
    b->setGeometry(geometry);
    return b;
}

QLabel* Label(QWidget* parent, const char* name, const QString& text, QRect geometry) {
    auto* l = new QLabel(text, parent);
    l->setObjectName(name);
    l->setGeometry(geometry);
    return l;
}

// Fields accept 0 to 99999; the editor, not the field, decides which value is taken.
QSpinBox* MarginField(QWidget* parent, const char* name) {
    auto* s = new QSpinBox(parent);
    s->setObjectName(name);
    s->setRange(0, 99999);
    s->setSingleStep(1);
    // A typed number counts when it is complete (Enter, leaving the field).
    s->setKeyboardTracking(false);
    return s;
}

QRect ToQ(const TCropRect& r) {
    return QRect(r.Left, r.Top, r.Width, r.Height);
}

} // namespace

TfrmCrop::TfrmCrop(TAppCore& core, IUiDialogs& dialogs, QWidget* parent)
    : QDialog(parent), editor_(core), dialogs_(dialogs) {
    setObjectName("frmCrop");
    setWindowTitle("Crop");
    setModal(true);
    setFixedSize(597, 426);

    // The player's own window: it plays there unseen, the preview shows its pictures.
    pnlPlayer_ = new TVideoPanel(this);
    pnlPlayer_->setObjectName("pnlPlayer");
    pnlPlayer_->setGeometry(420, 200, 33, 41);
    pnlPlayer_->hide();

    auto* pages = new QTabWidget(this);
    pages->setObjectName("pgcCrop");
    pages->setGeometry(386, 8, 203, 253);
    auto* page = new QWidget(pages);
    pages->addTab(page, "Crop");
    auto* group = new QGroupBox("Crop Size", page);
    group->setObjectName("grpbxCropSize");
    group->setGeometry(6, 6, 185, 150);
    auto* grid = new QGridLayout(group);
    spedUp_ = MarginField(group, "spedUp");
    spedLeft_ = MarginField(group, "spedLeft");
    spedDown_ = MarginField(group, "spedDown");
    spedRight_ = MarginField(group, "spedRight");
    grid->addWidget(new QLabel("Up", group), 0, 0);
    grid->addWidget(spedUp_, 0, 1);
    grid->addWidget(new QLabel("Left", group), 1, 0);
    grid->addWidget(spedLeft_, 1, 1);
    grid->addWidget(new QLabel("Down", group), 2, 0);
    grid->addWidget(spedDown_, 2, 1);
    grid->addWidget(new QLabel("Right", group), 3, 0);
    grid->addWidget(spedRight_, 3, 1);
    btnReset_ = new QPushButton("Reset", group);
    btnReset_->setObjectName("btnReset");
    grid->addWidget(btnReset_, 4, 1);
    btnAuto_ = Button(page, "btnAuto", "&Auto", QRect(12, 166, 173, 26));
    btnAuto_->setToolTip("Find the black bars of the title and cut them");
    lblZoom_ = Label(page, "lblZoom", "Zoom", QRect(12, 200, 40, 20));
    cmbZoom_ = new QComboBox(page);
    cmbZoom_->setObjectName("cmbZoom");
    cmbZoom_->addItems({"Full screen", "Letterbox"});
    cmbZoom_->setGeometry(56, 198, 120, 24);
    lblZoom_->hide();
    cmbZoom_->hide();

    imgPreview_ = Label(this, "imgPreview", "", QRect(8, 8, TCropEditor::AreaWidth, TCropEditor::AreaHeight));
    // The tracker is a child of the preview label, so its bounds are in the preview area's
    // coordinates, the same ones in which the editor's Rect() is applied.
    tracker_ = new TRectTracker(imgPreview_);
    tracker_->setObjectName("RectTracker");
    tracker_->setGeometry(imgPreview_->rect());

    trcPreview_ = new TSeekBar(Qt::Horizontal, this);
    trcPreview_->setObjectName("trcPreview");
    trcPreview_->setGeometry(8, 268, TCropEditor::AreaWidth, 22);
    trcPreview_->setTickPosition(QSlider::NoTicks);
    // One step per pixel of the bar; SeekTo is always given the value together with this maximum.
    trcPreview_->setMaximum(trcPreview_->width());
    imgbtnPlay_ = new QToolButton(this);
    imgbtnPlay_->setObjectName("imgbtnPlay");
    imgbtnPlay_->setIcon(ButtonIcon(TButtonPicture::Play));
    imgbtnPlay_->setGeometry(8, 296, 30, 28);
    imgbtnPause_ = new QToolButton(this);
    imgbtnPause_->setObjectName("imgbtnPause");
    imgbtnPause_->setIcon(ButtonIcon(TButtonPicture::Pause));
    imgbtnPause_->setGeometry(42, 296, 30, 28);
    Label(this, "lblTimeCaption", "Time:", QRect(84, 300, 40, 20));
    lblTime_ = Label(this, "lblTime", "", QRect(126, 300, 80, 20));
    Label(this, "lblLengthCaption", "Length:", QRect(214, 300, 50, 20));
    lblLength_ = Label(this, "lblLength", "", QRect(266, 300, 120, 20));
    Label(this, "lblSourceCaption", "Source File:", QRect(8, 334, 80, 20));
    lblSource_ = Label(this, "lblSource", "", QRect(90, 334, 499, 20));
    btnDefault_ = Button(this, "btnDefault", "&Default", QRect(8, 388, 88, 26));
    btnOk_ = Button(this, "btnOk", "Ok", QRect(405, 388, 88, 26));
    btnCancel_ = Button(this, "btnCancel", "Cancel", QRect(501, 388, 88, 26));
    btnOk_->setDefault(true);

    tmrPreview_ = new QTimer(this);
    tmrPreview_->setInterval(100);
    connect(tmrPreview_, &QTimer::timeout, this, [this] {
        // When TakePicture has nothing new, the last preview stays on screen.
        if (editor_.TakePicture(picture_)) DrawPreview(&picture_);
    });

    editor_.SetVideoPanel(pnlPlayer_);
    editor_.OnChanged = [this] { ShowState(); };
    // Each drag step goes through the editor, and the tracker is handed back the editor's
    // rectangle, so the limits on size and position live in one place. The fields follow during
    // the drag.
    tracker_->OnDragging = [this](const QRect& r, bool move) {
        editor_.Drag({r.x(), r.y(), r.width(), r.height()}, move);
        ShowMargins();
        return ToQ(editor_.Geometry().Rect());
    };
    // With keyboard tracking off, these fire only for completed input, and also for setValue
    // calls, which ShowMargins guards with showing_.
    connect(spedUp_, &QSpinBox::valueChanged, this,
            [this] { FieldChanged(TCropGeometry::TSide::Up, spedUp_); });
    connect(spedDown_, &QSpinBox::valueChanged, this,
            [this] { FieldChanged(TCropGeometry::TSide::Down, spedDown_); });
    connect(spedLeft_, &QSpinBox::valueChanged, this,
            [this] { FieldChanged(TCropGeometry::TSide::Left, spedLeft_); });
    connect(spedRight_, &QSpinBox::valueChanged, this,
            [this] { FieldChanged(TCropGeometry::TSide::Right, spedRight_); });
    auto reset = [this] {
        editor_.Reset();
        ShowMargins();
    };
    connect(btnReset_, &QPushButton::clicked, this, reset);
    connect(btnDefault_, &QPushButton::clicked, this, reset);
    connect(btnAuto_, &QPushButton::clicked, this, [this] { AutoClick(); });
    connect(imgbtnPlay_, &QToolButton::clicked, this, [this] { editor_.Play(); });
    connect(imgbtnPause_, &QToolButton::clicked, this, [this] { editor_.Pause(); });
    // While the handle is held, value changes only move it; the seek happens once, on release.
    connect(trcPreview_, &QSlider::valueChanged, this, [this](int v) {
        if (!trcPreview_->isSliderDown()) editor_.SeekTo(v, trcPreview_->maximum());
    });
    connect(trcPreview_, &QSlider::sliderReleased, this,
            [this] { editor_.SeekTo(trcPreview_->value(), trcPreview_->maximum()); });
    connect(btnOk_, &QPushButton::clicked, this, [this] { OkClick(); });
    connect(btnCancel_, &QPushButton::clicked, this, [this] { reject(); });
    // The preview starts as plain background, and the controls follow the editor's state before
    // anything opens.
    DrawPreview(nullptr);
    ShowState();
}

TfrmCrop::~TfrmCrop() {
    tmrPreview_->stop();
    // OnChanged is dropped before Close, so anything Close reports cannot reach ShowState in a
    // dialog being destroyed.
    editor_.OnChanged = nullptr;
    editor_.Close();
}

int TfrmCrop::Run() {
    // The source opens once the dialog shows; a dialog closed before that opens nothing.
    QTimer::singleShot(0, this, [this] {
        if (isVisible()) OpenSource();
    });
    const int result = exec();
    // Once exec returns, polling stops and the source is closed, whichever button ended the
    // dialog.
    tmrPreview_->stop();
    editor_.Close();
    return result;
}

void TfrmCrop::OpenSource() {
    const bool opened = editor_.Open();
    {
        // Signals are blocked so that resetting the bar to 0 does not start a seek.
        const QSignalBlocker quiet(trcPreview_);
        trcPreview_->setValue(0);
    }
    trcPreview_->SetHandleVisible(editor_.HasDuration());
    DrawPreview(nullptr);
    // Margins are shown after Open even when it fails, so the fields and the rectangle match the
    // editor's geometry.
    ShowMargins();
    if (!opened) {
        dialogs_.Message(this, Q(editor_.OpenError()), "Warning", TMsgIcon::Warning);
        return;
    }
    // Only a source that opened is polled for pictures.
    tmrPreview_->start();
}

void TfrmCrop::ShowState() {
    imgbtnPlay_->setEnabled(editor_.PlayEnabled);
    imgbtnPause_->setEnabled(editor_.PauseEnabled);
    trcPreview_->setEnabled(editor_.Opened());
    lblSource_->setText(Q(editor_.SourceText));
    lblTime_->setText(Q(editor_.TimeText));
    lblLength_->setText(Q(editor_.LengthText));
    const bool crop = editor_.Opened() && editor_.HasVideo();
    for (QWidget* w : std::initializer_list<QWidget*>{spedUp_, spedLeft_, spedDown_, spedRight_, btnReset_,
                                                      btnDefault_, btnAuto_})
        w->setEnabled(crop);
    // The rectangle hides only for an opened source without video; before opening it stays shown,
    // though disabled.
    tracker_->setVisible(!editor_.Opened() || editor_.HasVideo());
    tracker_->setEnabled(crop);
}

void TfrmCrop::ShowMargins() {
    const TCropShown& m = editor_.Geometry().Margins();
    // showing_ makes FieldChanged ignore the valueChanged signals raised by these setValue calls,
    // so the shown margins are not sent back to the editor.
    showing_ = true;
    spedUp_->setValue(m.Up);
    spedLeft_->setValue(m.Left);
    spedDown_->setValue(m.Down);
    spedRight_->setValue(m.Right);
    showing_ = false;
    tracker_->setGeometry(ToQ(editor_.Geometry().Rect()));
}

void TfrmCrop::FieldChanged(TCropGeometry::TSide side, QSpinBox* field) {
    if (showing_) return;
    // SetMargin answers the margin it took. If it answers 300 for a typed 500, the field is set to
    // 300 with its signals blocked, so no second FieldChanged follows.
    const int taken = editor_.SetMargin(side, field->value());
    if (taken != field->value()) {
        const QSignalBlocker quiet(field);
        field->setValue(taken);
    }
    tracker_->setGeometry(ToQ(editor_.Geometry().Rect()));
}

void TfrmCrop::DrawPreview(const TBgrPicture* picture) {
    // The preview image is created once at the area's size and refilled on every call.
    if (preview_.isNull())
        preview_ = QImage(TCropEditor::AreaWidth, TCropEditor::AreaHeight, QImage::Format_RGB32);
    preview_.fill(PreviewBackground);
    if (picture && !picture->Empty()) {
        // frame wraps the picture's bytes without copying them, and is scaled into the editor's
        // Picture() rectangle.
        const QImage frame(picture->Bits(), picture->Width(), picture->Height(), picture->Stride(),
                           QImage::Format_BGR888);
        QPainter p(&preview_);
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        p.drawImage(ToQ(editor_.Geometry().Picture()), frame);
    }
    // The label receives a pixmap converted from preview_, so later fills of preview_ do not
    // change what it shows until the next call.
    imgPreview_->setPixmap(QPixmap::fromImage(preview_));
}

void TfrmCrop::AutoClick() {
    // The wait cursor covers the whole search, since AutoCrop returns only when it is done.
    QApplication::setOverrideCursor(Qt::WaitCursor);
    const bool found = editor_.AutoCrop();
    QApplication::restoreOverrideCursor();
    if (!found) {
        dialogs_.Message(this, Q(editor_.BarsError()), "Warning", TMsgIcon::Warning);
        return;
    }
    ShowMargins();
}

void TfrmCrop::OkClick() {
    // The dialog closes only when the editor accepts. Otherwise the editor's message is shown, and
    // the dialog stays open for a source that opened.
    if (editor_.Ok()) {
        accept();
        return;
    }
    dialogs_.Message(this, Q(editor_.Message()), "Warning", TMsgIcon::Warning);
    // Without a source there is nothing to mend: the dialog closes.
    if (!editor_.Opened()) reject();
}

} // namespace zarn
