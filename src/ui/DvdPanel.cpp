/*
 * Builds the DVD group box: audio and subtitle drop-downs, two check boxes for keeping all tracks,
 * and a chapter range of read-only fields stepped by arrow buttons. User actions go to handlers on
 * the shared TDVDSources, which owns the state in sources_.Panel; the widgets only mirror it.
 * ShowPanel copies Panel into the widgets and ClearPanel empties both, and both raise filling_
 * while they do so that their own changes are not sent back as user choices. The constructor ends
 * with ClearPanel, so the panel starts empty and disabled until a title is shown.
 */
#include "ui/DvdPanel.h"

#include "ui/ItemDelegates.h"
#include "ui/Pictures.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QToolButton>
#include <QVBoxLayout>

namespace zarn {

namespace {

// One half of a spin pair: a small button with an up or down arrow. Auto-repeat is off, so holding
// it steps only once per click.
QToolButton* ArrowButton(QWidget* parent, const char* name, bool up) {
    auto* b = new QToolButton(parent);
    b->setObjectName(name);
    b->setIcon(ButtonIcon(up ? TButtonPicture::ArrowUp : TButtonPicture::ArrowDown));
    b->setIconSize(QSize(10, 8));
    b->setFixedSize(18, 12);
    b->setAutoRepeat(false);
    return b;
}

// Builds a right-aligned read-only edit with two stacked arrows. The created widgets come back
// through the reference parameters, which is how the constructor fills its edit and button
// members.
QWidget* ChapterField(QWidget* parent, QLineEdit*& edit, QToolButton*& up, QToolButton*& down,
                      const char* editName, const char* upName, const char* downName) {
    auto* box = new QWidget(parent);
    auto* h = new QHBoxLayout(box);
    h->setContentsMargins(0, 0, 0, 0);
    h->setSpacing(1);
    edit = new QLineEdit(box);
    edit->setObjectName(editName);
    edit->setReadOnly(true); // only the arrows change it
    edit->setFixedWidth(40);
    edit->setAlignment(Qt::AlignRight);
    h->addWidget(edit);
    auto* arrows = new QVBoxLayout;
    arrows->setSpacing(0);
    up = ArrowButton(box, upName, true);
    down = ArrowButton(box, downName, false);
    arrows->addWidget(up);
    arrows->addWidget(down);
    h->addLayout(arrows);
    return box;
}

} // namespace

TDvdPanel::TDvdPanel(TDVDSources& sources, QWidget* parent)
    : QGroupBox(parent), sources_(sources), cmbAudio_(new QComboBox(this)), cmbSubtitle_(new QComboBox(this)),
      chkAllAudio_(new QCheckBox("All audio tracks", this)),
      chkSubtitleTracks_(new QCheckBox("Subtitles as tracks", this)) {
    setObjectName("grpbxDVD");
    cmbAudio_->setObjectName("cmbAudio");
    cmbSubtitle_->setObjectName("cmbSubtitle");
    for (QComboBox* c : {cmbAudio_, cmbSubtitle_}) {
        c->setItemDelegate(new TDropDownItemDelegate(20, c));
        // Sizes each drop-down to at least 12 characters plus an icon instead of to its longest
        // entry, so long track names do not widen the panel.
        c->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
        c->setMinimumContentsLength(12);
    }
    auto* grid = new QGridLayout(this);
    grid->setContentsMargins(8, 4, 8, 4);
    grid->setHorizontalSpacing(6);
    grid->setVerticalSpacing(4);
    grid->addWidget(new QLabel("Audio:", this), 0, 0);
    grid->addWidget(cmbAudio_, 0, 1);
    grid->addWidget(new QLabel("Subtitle:", this), 0, 2);
    grid->addWidget(cmbSubtitle_, 0, 3);
    auto* chapters = new QHBoxLayout;
    chapters->addWidget(new QLabel("Rip Chapter from: ", this));
    chapters->addWidget(
        ChapterField(this, edtFrom_, btnFromUp_, btnFromDown_, "edtChapterFrom", "btnFromUp", "btnFromDown"));
    chapters->addWidget(new QLabel("to", this));
    chapters->addWidget(
        ChapterField(this, edtTo_, btnToUp_, btnToDown_, "edtChapterTo", "btnToUp", "btnToDown"));
    chapters->addStretch(1);
    // The chapter row lies under both drop-downs, spanning all four grid columns of row 1.
    grid->addLayout(chapters, 1, 0, 1, 4);
    // Complete rips into MKV and MP4; other formats refuse them at the start.
    chkAllAudio_->setObjectName("chkAllAudio");
    chkAllAudio_->setToolTip("Keep every audio track, the chosen one first (MKV and MP4 formats)");
    chkSubtitleTracks_->setObjectName("chkSubtitleTracks");
    chkSubtitleTracks_->setToolTip("Keep the subtitles as tracks a player switches on, instead of burning "
                                   "the chosen one in (MKV and MP4 formats)");
    grid->addWidget(chkAllAudio_, 2, 1);
    grid->addWidget(chkSubtitleTracks_, 2, 3);
    grid->setColumnStretch(1, 1);
    grid->setColumnStretch(3, 1);

    // activated comes from the user picking an item; i is the row of the list ShowPanel built from
    // Panel.AudioItems, so it indexes that list directly.
    connect(cmbAudio_, &QComboBox::activated, this, [this](int i) {
        if (!filling_) sources_.AudioChange(i);
    });
    connect(cmbSubtitle_, &QComboBox::activated, this, [this](int i) {
        if (!filling_) sources_.SubtitleChange(i);
    });
    // toggled also fires for setChecked in ShowPanel and ClearPanel; filling_ keeps those
    // programmatic changes from reaching sources_.
    connect(chkAllAudio_, &QCheckBox::toggled, this, [this](bool on) {
        if (!filling_) sources_.AllAudioChange(on);
    });
    connect(chkSubtitleTracks_, &QCheckBox::toggled, this, [this](bool on) {
        if (!filling_) sources_.SubtitleTracksChange(on);
    });
    // Each arrow passes the matching chapter step of TDVDSources as a member function pointer, so
    // all four share one refresh path.
    connect(btnFromUp_, &QToolButton::clicked, this, [this] { Arrow(&TDVDSources::ChapterFromUp); });
    connect(btnFromDown_, &QToolButton::clicked, this, [this] { Arrow(&TDVDSources::ChapterFromDown); });
    connect(btnToUp_, &QToolButton::clicked, this, [this] { Arrow(&TDVDSources::ChapterToUp); });
    connect(btnToDown_, &QToolButton::clicked, this, [this] { Arrow(&TDVDSources::ChapterToDown); });
    ClearPanel();
}

// Runs the step on sources_, then rewrites both fields from Panel rather than only the pressed
// one, so the display shows whatever the step left in either end.
void TDvdPanel::Arrow(void (TDVDSources::*step)()) {
    (sources_.*step)();
    edtFrom_->setText(QString::fromStdString(sources_.Panel.ChapterFrom));
    edtTo_->setText(QString::fromStdString(sources_.Panel.ChapterTo));
}

// Rebuilds both lists from scratch, so the old items and selection never survive into another
// title's state.
void TDvdPanel::ShowPanel() {
    const TDvdPanelState& panel = sources_.Panel;
    filling_ = true;
    setTitle(QString::fromStdString(panel.Caption));
    cmbAudio_->clear();
    for (const auto& item : panel.AudioItems)
        cmbAudio_->addItem(QString::fromStdString(item));
    cmbAudio_->setCurrentIndex(panel.AudioItemIndex);
    cmbAudio_->setEnabled(panel.AudioEnabled);
    cmbSubtitle_->clear();
    for (const auto& item : panel.SubtitleItems)
        cmbSubtitle_->addItem(QString::fromStdString(item));
    cmbSubtitle_->setCurrentIndex(panel.SubtitleItemIndex);
    cmbSubtitle_->setEnabled(panel.SubtitleEnabled);
    chkAllAudio_->setChecked(panel.AllAudio);
    // The all-audio box follows the audio drop-down's enabled flag, as in SetSelectionEnabled.
    chkAllAudio_->setEnabled(panel.AudioEnabled);
    chkSubtitleTracks_->setChecked(panel.SubtitleTracks);
    chkSubtitleTracks_->setEnabled(panel.SubtitleEnabled &&
                                   panel.SubtitleItems.size() > 1); // "Default" only: none
    edtFrom_->setText(QString::fromStdString(panel.ChapterFrom));
    edtTo_->setText(QString::fromStdString(panel.ChapterTo));
    // Arrows are always enabled after showing; SetSelectionEnabled may disable them again.
    for (QToolButton* b : {btnFromUp_, btnFromDown_, btnToUp_, btnToDown_})
        b->setEnabled(true);
    filling_ = false;
}

// Each flag is ANDed with Panel's own flags, so a title whose audio or subtitle choice is disabled
// stays so even when selected. Only enabled states change, so no contents and no choices are
// touched.
void TDvdPanel::SetSelectionEnabled(bool enabled) {
    cmbAudio_->setEnabled(enabled && sources_.Panel.AudioEnabled);
    cmbSubtitle_->setEnabled(enabled && sources_.Panel.SubtitleEnabled);
    chkAllAudio_->setEnabled(enabled && sources_.Panel.AudioEnabled);
    chkSubtitleTracks_->setEnabled(enabled && sources_.Panel.SubtitleEnabled &&
                                   sources_.Panel.SubtitleItems.size() > 1);
    for (QToolButton* b : {btnFromUp_, btnFromDown_, btnToUp_, btnToDown_})
        b->setEnabled(enabled);
}

// Resets Panel first so the sources' state and the empty widgets agree. filling_ covers
// setChecked(false), whose toggled signal would otherwise reach sources_.
void TDvdPanel::ClearPanel() {
    filling_ = true;
    sources_.Panel.Clear();
    setTitle(QString());
    cmbAudio_->clear();
    cmbSubtitle_->clear();
    cmbAudio_->setEnabled(false);
    cmbSubtitle_->setEnabled(false);
    for (QCheckBox* c : {chkAllAudio_, chkSubtitleTracks_}) {
        c->setChecked(false);
        c->setEnabled(false);
    }
    edtFrom_->clear();
    edtTo_->clear();
    for (QToolButton* b : {btnFromUp_, btnFromDown_, btnToUp_, btnToDown_})
        b->setEnabled(false);
    filling_ = false;
}

} // namespace zarn
