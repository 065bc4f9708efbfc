/*
 * The dialog edits the snapshot folder, size, format, JPG quality and work priority through the
 * prefs_ object. Each time it opens, showEvent loads prefs_ from the settings file, and Show
 * copies prefs_ into the widgets. Each change the user makes is written into prefs_, then Show
 * repaints every widget, so whatever the setter changed appears at once. The showing_ flag keeps
 * Show's own widget updates from feeding back into prefs_. Ok stores prefs_ and closes only if the
 * store succeeds; a folder chosen with Brows is written at once, even if the dialog is later
 * cancelled.
 */
#include "ui/WinPreference.h"

#include "common/Settings.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QSpinBox>
#include <QVBoxLayout>

namespace zarn {

TfrmPreference::TfrmPreference(std::string settingsIniPath, const TUiServices& services, QWidget* parent)
    : QDialog(parent), settingsIniPath_(std::move(settingsIniPath)), services_(services),
      edtFolder_(new QLineEdit(this)), ckSmall_(new QCheckBox("Small Size", this)),
      ckFull_(new QCheckBox("Full Size", this)), ckBmp_(new QCheckBox("BMP", this)),
      ckJpg_(new QCheckBox("JPG", this)), spedQuality_(new QSpinBox(this)),
      trcQuality_(new QSlider(Qt::Horizontal, this)), btnOpen_(new QPushButton("&Open", this)),
      btnBrows_(new QPushButton("&Brows", this)), btnOk_(new QPushButton("&Ok", this)),
      btnCancel_(new QPushButton("&Cancel", this)), btnDefault_(new QPushButton("&Default", this)) {
    setObjectName("frmPreference");
    setWindowTitle("Preference");
    setFixedSize(480, 390);
    setModal(true);
    edtFolder_->setObjectName("edtSnapFolder");
    edtFolder_->setReadOnly(true);
    ckSmall_->setObjectName("ckSmallSize");
    ckFull_->setObjectName("ckFullSize");
    ckBmp_->setObjectName("ckBmp");
    ckJpg_->setObjectName("ckJpg");
    spedQuality_->setObjectName("spedQuality");
    // The spin box and the slider share the range 1 to 100, so either can show any quality the
    // other sets.
    spedQuality_->setRange(1, 100);
    // Only the arrows change the number.
    spedQuality_->findChild<QLineEdit*>()->setReadOnly(true);
    spedQuality_->setToolTip("The higher the value, the better the picture and the larger the file "
                             "(minimum 1, maximum 100).");
    trcQuality_->setObjectName("trcQuality");
    trcQuality_->setRange(1, 100);

    auto* v = new QVBoxLayout(this);
    auto* snapshot = new QGroupBox("Snapshot", this);
    auto* grid = new QGridLayout(snapshot);
    grid->addWidget(new QLabel("Snapshot folder:", snapshot), 0, 0);
    grid->addWidget(edtFolder_, 0, 1, 1, 3);
    auto* folderButtons = new QHBoxLayout;
    folderButtons->addStretch(1);
    folderButtons->addWidget(btnOpen_);
    folderButtons->addWidget(btnBrows_);
    grid->addLayout(folderButtons, 1, 1, 1, 3);
    grid->addWidget(new QLabel("Snapshot size:", snapshot), 2, 0);
    grid->addWidget(ckSmall_, 2, 1);
    grid->addWidget(ckFull_, 2, 2);
    grid->addWidget(new QLabel("Snapshot format:", snapshot), 3, 0);
    grid->addWidget(ckBmp_, 3, 1);
    grid->addWidget(ckJpg_, 3, 2);
    grid->addWidget(new QLabel("Jpg Compression Quality:", snapshot), 4, 0);
    grid->addWidget(spedQuality_, 4, 1);
    grid->addWidget(trcQuality_, 4, 2, 1, 2);
    grid->addWidget(new QLabel("(The higher the value, the better the image quality.)", snapshot), 5, 0, 1,
                    4);
    v->addWidget(snapshot);
    auto* priority = new QGroupBox("Work priority", this);
    auto* h = new QHBoxLayout(priority);
    auto* group = new QButtonGroup(this);
    const char* names[] = {"Idle", "Normal", "Lower", "Lowest"};
    // Each button's id is its index, which idClicked passes to SetPriority and Show uses to index
    // rbPriority_; the order of names fixes the stored number, so "Lower" is 2.
    for (int i = 0; i < 4; ++i) {
        rbPriority_[i] = new QRadioButton(names[i], priority);
        rbPriority_[i]->setObjectName(QString("rbPriority%1").arg(i));
        group->addButton(rbPriority_[i], i);
        h->addWidget(rbPriority_[i]);
    }
    v->addWidget(priority);
    v->addStretch(1);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(btnDefault_);
    buttons->addStretch(1);
    buttons->addWidget(btnOk_);
    buttons->addWidget(btnCancel_);
    v->addLayout(buttons);

    // Builds the slot for a bool setter of TPreferences. Toggles raised while Show fills the
    // widgets are ignored. Any other toggle applies the setter and redraws, so fields or enabled
    // states that depend on it update.
    auto rule = [this](void (TPreferences::*set)(bool)) {
        return [this, set](bool on) {
            if (showing_) return;
            (prefs_.*set)(on);
            Show();
        };
    };
    connect(ckSmall_, &QCheckBox::toggled, this, rule(&TPreferences::SetSmallSize));
    connect(ckFull_, &QCheckBox::toggled, this, rule(&TPreferences::SetFullSize));
    connect(ckBmp_, &QCheckBox::toggled, this, rule(&TPreferences::SetBmp));
    connect(ckJpg_, &QCheckBox::toggled, this, rule(&TPreferences::SetJpg));
    // Both quality controls set the same value and Show moves the other one to match. Dragging the
    // slider to 80 sets the spin box to 80 while showing_ is true, so that change does not loop
    // back.
    connect(spedQuality_, &QSpinBox::valueChanged, this, [this](int q) {
        if (showing_) return;
        prefs_.SetQuality(q);
        Show();
    });
    connect(trcQuality_, &QSlider::valueChanged, this, [this](int q) {
        if (showing_) return;
        prefs_.SetQuality(q);
        Show();
    });
    // idClicked comes only from a user click, not from setChecked in Show, so this slot needs no
    // showing_ guard.
    connect(group, &QButtonGroup::idClicked, this, [this](int id) { prefs_.SetPriority(id); });
    // Only prefs_ is reset; nothing reaches the settings file until Ok.
    connect(btnDefault_, &QPushButton::clicked, this, [this] {
        prefs_.Defaults();
        Show();
    });
    connect(btnOpen_, &QPushButton::clicked, this, [this] {
        // The folder opened is the one read from the settings file. The box text only decides
        // whether it opens: with two characters or fewer, nothing opens.
        std::string folder = TSettings(settingsIniPath_).SnapOutputDir();
        if (edtFolder_->text().size() > 2) services_.Desktop->OpenFolder(QString::fromStdString(folder));
    });
    connect(btnBrows_, &QPushButton::clicked, this, [this] {
        QString folder = services_.Dialogs->ChooseFolder(this, "Brows", edtFolder_->text());
        // A cancelled folder dialog returns an empty string, and the same folder changes nothing;
        // both leave the settings untouched.
        if (folder.isEmpty() || folder == edtFolder_->text()) return;
        // The chosen folder is stored at once, as the main window's Brows does.
        TSettings(settingsIniPath_).SetSnapOutputDir(folder.toStdString());
        prefs_.SetFolder(folder.toStdString());
        Show();
    });
    connect(btnOk_, &QPushButton::clicked, this, [this] { OkClick(); });
    connect(btnCancel_, &QPushButton::clicked, this, [this] { reject(); });
}

void TfrmPreference::showEvent(QShowEvent* e) {
    QDialog::showEvent(e);
    // Reloading on every show discards edits left in prefs_ by an earlier Cancel.
    prefs_.Load(TSettings(settingsIniPath_));
    Show();
}

void TfrmPreference::Show() {
    showing_ = true;
    edtFolder_->setText(QString::fromStdString(prefs_.Folder));
    ckSmall_->setChecked(prefs_.SmallSize);
    ckFull_->setChecked(prefs_.FullSize);
    ckBmp_->setChecked(prefs_.Bmp);
    ckJpg_->setChecked(prefs_.Jpg);
    spedQuality_->setValue(prefs_.Quality);
    trcQuality_->setValue(prefs_.Quality);
    spedQuality_->setEnabled(prefs_.QualityEnabled());
    trcQuality_->setEnabled(prefs_.QualityEnabled());
    // A stored priority outside 0 to 3 leaves the radio buttons as they were.
    if (prefs_.Priority >= 0 && prefs_.Priority < 4) rbPriority_[prefs_.Priority]->setChecked(true);
    showing_ = false;
}

void TfrmPreference::OkClick() {
    TSettings settings(settingsIniPath_);
    // If the store fails, the dialog stays open with prefs_ unchanged, so Ok can be tried again.
    if (!prefs_.Store(settings)) {
        services_.Dialogs->Message(
            this,
            QString::fromStdString("The preferences cannot be saved to " + settingsIniPath_ +
                                   ". Check that the file and its folder can be written."),
            "Warning", TMsgIcon::Warning);
        return;
    }
    accept();
}

} // namespace zarn
