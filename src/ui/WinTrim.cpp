/*
 * Builds the trim dialog at fixed positions and leaves every decision to its trim editor. Buttons
 * and seek-bar drags call the editor, and the editor's OnChanged callback redraws every control
 * from its Controls record through ShowControls. Run resets that record, opens the source once the
 * dialog is showing, and closes the source after exec returns. OK asks the editor to store the
 * selection.
 */
#include "ui/WinTrim.h"

#include "app/AppCore.h"
#include "ui/Pictures.h"
#include "ui/SeekBar.h"
#include "ui/VideoPanel.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <QToolButton>

namespace zarn {

namespace {

QString Q(const std::string& s) {
    return QString::fromStdString(s);
}

QPushButton* Button(QWidget* parent, const char* name, const char* text, QRect geometry) {
    auto* b = new QPushButton(text, parent);
    b->setObjectName(name);
    b->setGeometry(geometry);
    return b;
}

QToolButton* ImageButton(QWidget* parent, const char* name, TButtonPicture picture, const char* hint,
                         QRect geometry) {
    auto* b = new QToolButton(parent);
    b->setObjectName(name);
    b->setIcon(ButtonIcon(picture));
    b->setToolTip(hint);
    b->setGeometry(geometry);
    return b;
}

// The fields are read-only and start at "0"; their text later comes only from the editor.
QLineEdit* Field(QWidget* parent, const char* name, QRect geometry) {
    auto* e = new QLineEdit("0", parent);
    e->setObjectName(name);
    e->setReadOnly(true);
    e->setGeometry(geometry);
    return e;
}

QLabel* Label(QWidget* parent, const char* name, QRect geometry) {
    auto* l = new QLabel(parent);
    l->setObjectName(name);
    l->setGeometry(geometry);
    return l;
}

} // namespace

TfrmTrim::TfrmTrim(TAppCore& core, IUiDialogs& dialogs, QWidget* parent)
    : QDialog(parent), editor_(core), dialogs_(dialogs) {
    setObjectName("frmTrim");
    setWindowTitle("Trim");
    setModal(true);
    setFixedSize(580, 429);
    pnlVideo_ = new TVideoPanel(this);
    pnlVideo_->setObjectName("pnlVideo");
    pnlVideo_->setGeometry(8, 8, 564, 275);
    trcPreview_ = new TSeekBar(Qt::Horizontal, this);
    trcPreview_->setObjectName("trcPreview");
    trcPreview_->setGeometry(8, 292, 564, 22);
    trcPreview_->setTickPosition(QSlider::NoTicks);
    imgbtnPlay_ = ImageButton(this, "imgbtnPlay", TButtonPicture::Play, "Play", QRect(8, 322, 30, 28));
    imgbtnPause_ = ImageButton(this, "imgbtnPause", TButtonPicture::Pause, "Pause", QRect(42, 322, 30, 28));
    lblPlayTime_ = Label(this, "lblPlayTime", QRect(86, 326, 220, 20));
    lblLength_ = Label(this, "lblLength", QRect(320, 326, 252, 20));
    btnSetStart_ = Button(this, "btnSetStart", "<- &Set Start", QRect(8, 362, 104, 26));
    edtStart_ = Field(this, "edtStart", QRect(118, 363, 104, 24));
    btnReset_ = Button(this, "btnReset", "&Reset", QRect(245, 362, 90, 26));
    edtEnd_ = Field(this, "edtEnd", QRect(358, 363, 104, 24));
    btnSetEnd_ = Button(this, "btnSetEnd", "Set &End ->", QRect(468, 362, 104, 26));
    btnOk_ = Button(this, "btnOk", "Ok", QRect(388, 397, 88, 26));
    btnCancel_ = Button(this, "btnCancel", "Cancel", QRect(484, 397, 88, 26));
    btnOk_->setDefault(true);

    // The sizes are passed after setGeometry, so the editor gets 564 by 275 for the panel and 564
    // for the bar.
    editor_.SetVideoPanel(pnlVideo_, pnlVideo_->width(), pnlVideo_->height());
    editor_.SetBarWidth(trcPreview_->width());
    editor_.OnChanged = [this] { ShowControls(); };
    connect(imgbtnPlay_, &QToolButton::clicked, this, [this] { editor_.Play(); });
    connect(imgbtnPause_, &QToolButton::clicked, this, [this] { editor_.Pause(); });
    connect(btnSetStart_, &QPushButton::clicked, this, [this] { editor_.SetStart(); });
    connect(btnSetEnd_, &QPushButton::clicked, this, [this] { editor_.SetEnd(); });
    connect(btnReset_, &QPushButton::clicked, this, [this] { editor_.Reset(); });
    connect(btnOk_, &QPushButton::clicked, this, [this] { OkClick(); });
    connect(btnCancel_, &QPushButton::clicked, this, [this] { reject(); });
    // Only the mouse seeks: the keys move the bar without seeking.
    connect(trcPreview_, &QSlider::sliderPressed, this, [this] { editor_.SeekStart(); });
    connect(trcPreview_, &QSlider::sliderReleased, this, [this] {
        editor_.SeekEnd(trcPreview_->value());
        // The bar follows the position again once the seek has had time to land.
        QTimer::singleShot(300, this, [this] { editor_.SeekSettled(); });
    });
    ShowControls();
}

TfrmTrim::~TfrmTrim() {
    // The callback is cleared before Close, so anything Close reports no longer reaches this
    // dialog's widgets.
    editor_.OnChanged = nullptr;
    editor_.Close();
}

int TfrmTrim::Run() {
    // A fresh Controls record and an empty panel keep the last run's state from showing before the
    // source opens.
    editor_.Controls = TTrimControls();
    pnlVideo_->Clear();
    ShowControls();
    // The source opens once the dialog shows; a dialog closed before that opens nothing.
    QTimer::singleShot(0, this, [this] {
        if (isVisible()) OpenSource();
    });
    const int result = exec();
    // The source is closed whatever exec returned, and the result is QDialog's Accepted or
    // Rejected.
    editor_.Close();
    pnlVideo_->Clear();
    return result;
}

void TfrmTrim::OpenSource() {
    // On failure the panel is cleared and the editor's error is shown; the dialog stays open.
    if (!editor_.Open()) {
        pnlVideo_->Clear();
        dialogs_.Message(this, Q(editor_.OpenError()), "Warning", TMsgIcon::Warning);
    }
}

void TfrmTrim::OkClick() {
    // If storing fails, the user is told nothing was stored and the dialog is rejected, so Run
    // returns Rejected.
    if (!editor_.Ok()) {
        dialogs_.Message(this, Q(editor_.OpenError() + "\nNothing is stored."), "Warning", TMsgIcon::Warning);
        reject();
        return;
    }
    accept();
}

void TfrmTrim::ShowControls() {
    const TTrimControls& c = editor_.Controls;
    setWindowTitle(Q(c.Caption));
    imgbtnPlay_->setEnabled(c.Play);
    imgbtnPause_->setEnabled(c.Pause);
    trcPreview_->setEnabled(c.Bar);
    trcPreview_->SetHandleVisible(c.BarSlider);
    {
        // Signals are blocked while the range and the value change, so the bar emits nothing for
        // these updates.
        const QSignalBlocker quiet(trcPreview_);
        // A BarMax of 0 or less still gives a range of 0 to 1.
        trcPreview_->setMaximum(std::max(1, c.BarMax));
        // While the user holds the handle, the editor's position does not move it.
        if (!trcPreview_->isSliderDown()) trcPreview_->setValue(c.BarPos);
    }
    trcPreview_->SetSelection(c.SelStart, c.SelEnd);
    btnSetStart_->setEnabled(c.SetButtons);
    btnSetEnd_->setEnabled(c.SetButtons);
    btnReset_->setEnabled(c.SetButtons);
    lblPlayTime_->setText(Q(c.PlayTimeText));
    lblLength_->setText(Q(c.LengthText));
    edtStart_->setText(Q(c.StartText));
    edtEnd_->setText(Q(c.EndText));
}

} // namespace zarn
