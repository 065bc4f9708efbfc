/*
 * Runs the modal progress window of a conversion and its picture area. TProgressPicture keeps its
 * own copy of the latest BGR picture and paints it fitted on a light-blue background, and Drawn
 * repeats that painting offscreen for the small snapshot. TfrmProgress starts the run's engine
 * once its event loop runs and polls the run's preview keeper every 100 ms for a new picture.
 * Labels, bar values and the end of the run come in from outside through ShowProgress, SetBar and
 * RunEnded. Every way of closing passes ConfirmCancel and then StopAll, which cancels a run that
 * is still going.
 */
#include "ui/WinProgress.h"

#include "app/RunController.h"
#include "app/Snapshot.h"
#include "common/Settings.h"
#include "ui/Pictures.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QImage>
#include <QLabel>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <cstring>

namespace zarn {

namespace {

const QColor PictureBack(0xA6, 0xCB, 0xF0);
constexpr int AreaWidth = 372, AreaHeight = 210;

// Wraps the picture's own bytes without copying them, 3 bytes per pixel with the picture's row
// stride, so the image is valid only while pic stays alive and unchanged.
QImage ImageOf(const TBgrPicture& pic) {
    return QImage(pic.Bits(), pic.Width(), pic.Height(), pic.Stride(), QImage::Format_BGR888);
}

} // namespace

TProgressPicture::TProgressPicture(QWidget* parent) : QWidget(parent) {
    setObjectName("imgPreview");
    setFixedSize(AreaWidth, AreaHeight);
}

void TProgressPicture::SetPicture(const TBgrPicture* picture) {
    // A null picture, or one with a zero width or height, leaves only the background; the old copy
    // is kept but no longer drawn.
    hasPicture_ = picture && picture->Width() > 0 && picture->Height() > 0;
    if (hasPicture_) picture_ = *picture;
    update();
}

void TProgressPicture::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), PictureBack);
    if (!hasPicture_) return;
    TFitRect r = FitPicture(picture_.Width(), picture_.Height(), width(), height());
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    p.drawImage(QRect(r.Left, r.Top, r.Width, r.Height), ImageOf(picture_));
}

TBgrPicture TProgressPicture::Drawn() const {
    // The offscreen image is the size of the widget, 372 by 210, so the small snapshot has the
    // area's size whatever the picture's size.
    QImage img(size(), QImage::Format_BGR888);
    img.fill(PictureBack);
    {
        QPainter p(&img);
        if (hasPicture_) {
            // Uses the same rectangle and smooth scaling as paintEvent, so the small snapshot
            // matches what is on screen.
            TFitRect r = FitPicture(picture_.Width(), picture_.Height(), width(), height());
            p.setRenderHint(QPainter::SmoothPixmapTransform);
            p.drawImage(QRect(r.Left, r.Top, r.Width, r.Height), ImageOf(picture_));
        }
    }
    // Rows are copied one at a time because the QImage's bytes per line and the picture's row
    // layout need not match; each row takes width times 3 bytes, which is 1116 for a width of 372.
    TBgrPicture out(img.width(), img.height());
    for (int y = 0; y < img.height(); ++y)
        std::memcpy(out.ScanLine(y), img.constScanLine(y), static_cast<size_t>(img.width()) * 3);
    return out;
}

// The layout is built once here; values_ holds the five value labels in the order ShowProgress
// fills them: time, length, size, progress, file.
TfrmProgress::TfrmProgress(TRunController& run, IAppUI& ui, std::string settingsIniPath, QWidget* parent)
    : QDialog(parent), run_(run), ui_(ui), settingsIniPath_(std::move(settingsIniPath)),
      picture_(new TProgressPicture(this)), bar_(new QProgressBar(this)),
      btnPause_(new QPushButton("Pause", this)), btnResume_(new QPushButton("Resume", this)),
      btnCancel_(new QPushButton("Cancel", this)), imgbtnSnapshot_(new QToolButton(this)),
      chkShutDown_(new QCheckBox("Shut down computer after conversion", this)),
      chkOpenFolder_(new QCheckBox("Open the output folder after conversion", this)),
      tmrRefresh_(new QTimer(this)) {
    setObjectName("frmProgress");
    setWindowTitle("Progress");
    setFixedSize(420, 460);
    setModal(true);
    auto* v = new QVBoxLayout(this);
    v->setContentsMargins(24, 12, 24, 12);
    v->addWidget(picture_, 0, Qt::AlignHCenter);
    auto* grid = new QGridLayout;
    const char* captions[] = {"Current Time:", "Length:", "File Size:", "Progress:", "File:"};
    const char* names[] = {"lblCurrentTime", "lblLength", "lblFileSize", "lblProgress", "lblFile"};
    for (int i = 0; i < 5; ++i) {
        grid->addWidget(new QLabel(captions[i], this), i, 0);
        values_[i] = new QLabel(this);
        values_[i]->setObjectName(names[i]);
        grid->addWidget(values_[i], i, 1);
    }
    grid->setColumnStretch(1, 1);
    v->addLayout(grid);
    bar_->setObjectName("pbFile");
    bar_->setRange(0, 100);
    bar_->setTextVisible(true);
    v->addWidget(bar_);
    chkShutDown_->setObjectName("chkShutDown");
    chkOpenFolder_->setObjectName("chkOpenFolder");
    v->addWidget(chkShutDown_);
    v->addWidget(chkOpenFolder_);
    auto* buttons = new QHBoxLayout;
    imgbtnSnapshot_->setObjectName("imgbtnSnapshot");
    imgbtnSnapshot_->setIcon(ButtonIcon(TButtonPicture::Snapshot));
    imgbtnSnapshot_->setToolTip("Save snapshot picture");
    buttons->addWidget(imgbtnSnapshot_);
    buttons->addStretch(1);
    btnPause_->setObjectName("btnPause");
    btnResume_->setObjectName("btnResume");
    btnCancel_->setObjectName("btnCancel");
    buttons->addWidget(btnPause_);
    buttons->addWidget(btnResume_);
    buttons->addWidget(btnCancel_);
    v->addLayout(buttons);

    // Every 100 ms Refresh polls for a new preview picture, so the area is redrawn at most ten
    // times a second; the timer runs only from showEvent until StopAll or RunEnded.
    tmrRefresh_->setInterval(100);
    connect(tmrRefresh_, &QTimer::timeout, this, [this] { Refresh(); });
    // Pause and Resume swap which of the two is enabled, so only the one that changes the state
    // can be pressed, and each reports the new state through PausedChanged.
    connect(btnPause_, &QPushButton::clicked, this, [this] {
        run_.Pause();
        btnPause_->setEnabled(false);
        btnResume_->setEnabled(true);
        emit PausedChanged(true);
    });
    connect(btnResume_, &QPushButton::clicked, this, [this] {
        run_.Resume();
        btnPause_->setEnabled(true);
        btnResume_->setEnabled(false);
        emit PausedChanged(false);
    });
    // Cancel marks the cancel as asked, so ConfirmCancel lets close go through without a question
    // and StopAll then cancels the run.
    connect(btnCancel_, &QPushButton::clicked, this, [this] {
        cancelAsked_ = true; // the button says what it does: no question
        close();
    });
    connect(imgbtnSnapshot_, &QToolButton::clicked, this, [this] { Snapshot(); });
}

void TfrmProgress::showEvent(QShowEvent* e) {
    QDialog::showEvent(e);
    // Each showing starts fresh: empty labels, the open-folder box checked, Pause enabled, no
    // picture and the bar at 0 of 100; the shut-down box keeps its state from before.
    for (QLabel* l : values_)
        l->clear();
    chkOpenFolder_->setChecked(true);
    btnPause_->setEnabled(true);
    btnResume_->setEnabled(false);
    picture_->SetPicture(nullptr);
    tmrRefresh_->start();
    bar_->setRange(0, 100);
    bar_->setValue(0);
}

void TfrmProgress::RunModal() {
    ended_ = false;
    cancelAsked_ = false;
    // The tasks start once the window shows (and its event loop runs).
    QTimer::singleShot(0, this, [this] {
        // If the run has already ended before the event loop reaches this call, the engine is not
        // started.
        if (!ended_) run_.StartEngine();
    });
    exec();
}

void TfrmProgress::ShowProgress(const TProgressLabels& labels, int barPercent) {
    values_[0]->setText(QString::fromStdString(labels.CurrentTime));
    values_[1]->setText(QString::fromStdString(labels.Length));
    values_[2]->setText(QString::fromStdString(labels.FileSize));
    values_[3]->setText(QString::fromStdString(labels.Progress));
    values_[4]->setText(QString::fromStdString(labels.File));
    bar_->setValue(barPercent);
}

void TfrmProgress::SetBar(int percent) {
    bar_->setValue(percent);
}

bool TfrmProgress::OpenFolderAfter() const {
    return chkOpenFolder_->isChecked();
}

bool TfrmProgress::ShutDownAfter() const {
    return chkShutDown_->isChecked();
}

void TfrmProgress::Refresh() {
    TBgrPicture pic;
    // A failed copy or an empty picture leaves the last picture on screen.
    if (run_.PreviewKeeper().CopyPicture(pic) && pic.Width() > 0 && pic.Height() > 0)
        picture_->SetPicture(&pic);
}

void TfrmProgress::Snapshot() {
    TBgrPicture full;
    // Nothing is saved without a full picture; the small one is the area exactly as painted, with
    // its background and margins.
    if (!run_.PreviewKeeper().CopyPicture(full) || full.Width() <= 0) return;
    TBgrPicture small = picture_->Drawn();
    TSettings settings(settingsIniPath_);
    SaveSnapshots(settings, ui_, full, small);
}

void TfrmProgress::StopAll() {
    tmrRefresh_->stop();
    if (run_.Running()) run_.Cancel();
}

void TfrmProgress::RunEnded() {
    // Setting ended_ first makes a later close skip the question and stops a pending start from
    // RunModal from starting the engine.
    ended_ = true;
    tmrRefresh_->stop();
    // A hidden window is left alone; otherwise done ends exec with Accepted.
    if (isVisible()) done(QDialog::Accepted);
}

bool TfrmProgress::ConfirmCancel() {
    // One stray key must not throw away an hour of converting.
    if (cancelAsked_ || ended_ || !run_.Running()) return true;
    // On No the run goes on and the caller keeps the window open; on Yes, cancelAsked_ keeps a
    // second pass through closeEvent or reject from asking again.
    if (!ui_.AskYesNo("Cancel the conversion?", "Warning")) return false;
    cancelAsked_ = true;
    return true;
}

void TfrmProgress::closeEvent(QCloseEvent* e) {
    if (!ConfirmCancel()) {
        // Ignoring the event keeps the window shown and the run going.
        e->ignore();
        return;
    }
    StopAll();
    QDialog::closeEvent(e);
}

void TfrmProgress::reject() {
    // Escape and the close box end the run like Cancel, once the user says so.
    if (!ConfirmCancel()) return;
    StopAll();
    QDialog::reject();
}

} // namespace zarn
