/*
 * Builds the settings dialog's boxes from one table and connects them to a TFormatProfileEditor.
 * User input goes to the editor: typed keys through eventFilter and KeyPress, pastes through a
 * validator that calls AcceptsText, picks through Select, and leaving a box through ExitBox.
 * FillBoxes then copies the editor's state back into every widget. The flags filling_, checking_
 * and closing_ stop FillBoxes' own changes from reaching the editor, and stop focus changes during
 * OK, a check or closing from starting another check. The editor calls back through the
 * IProfileDialogHost methods, and only CloseDialog makes Run return true.
 */
#include "ui/WinSettings.h"

#include "common/GlobalObject.h"
#include "ui/FormatPicker.h"
#include "ui/ItemDelegates.h"

#include <QApplication>
#include <QComboBox>
#include <QFocusEvent>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>
#include <QValidator>

namespace zarn {

namespace {

// One row of the dialog: which editor box it shows, the combo's object name, its caption, and
// whether it sits in the video group or the audio group.
struct TBoxPlace {
    TProfileBoxId Id;
    const char* Name;
    const char* Label;
    bool Video;
};

const TBoxPlace kPlaces[] = {
    {TProfileBoxId::VideoSize, "cmbVideoSize", "Frame Size:", true},
    {TProfileBoxId::VideoBitRate, "cmbVideoBitRate", "BitRate (Kbps):", true},
    {TProfileBoxId::VideoEncoder, "cmbVideoEncoder", "Encoder:", true},
    {TProfileBoxId::FrameRate, "cmbFrameRate", "FrameRate (Fps):", true},
    {TProfileBoxId::Zoom, "cmbZoom", "Zoom:", true},
    {TProfileBoxId::SampleRate, "cmbSamplerate", "SampleRate (Hz):", false},
    {TProfileBoxId::AudioBitRate, "cmbAudioBitRate", "BitRate (Kbps):", false},
    {TProfileBoxId::AudioEncoder, "cmbAudioEncoder", "Encoder:", false},
    {TProfileBoxId::Channel, "cmbChannel", "Channel:", false},
    {TProfileBoxId::Volume, "cmbVolume", "Volume:", false},
};

// Pasted or otherwise inserted text passes the same filter as typed keys;
// removing characters is always allowed.
class TBoxValidator : public QValidator {
public:
    TBoxValidator(TFormatProfileEditor& editor, TProfileBoxId id, const QString& before, QObject* parent)
        : QValidator(parent), editor_(editor), id_(id), before_(before) {}
    // A text shorter than the last one seen is a removal and always passes; any other change
    // passes only if the editor accepts the whole new text, and otherwise it is refused with a
    // beep. before_ refers to the dialog's lastText_ entry, so it follows that entry as it
    // changes.
    State validate(QString& text, int&) const override {
        if (text.size() < before_.size() || editor_.AcceptsText(id_, text.toStdString())) return Acceptable;
        QApplication::beep();
        return Invalid;
    }

private:
    TFormatProfileEditor& editor_;
    TProfileBoxId id_;
    const QString& before_;
};

QString Q(const std::string& s) {
    return QString::fromStdString(s);
}

} // namespace

TfrmSettings::TfrmSettings(const std::string& settingsIniPath, const std::string& formatIniPath,
                           IUiDialogs& dialogs, QWidget* parent, TFormatAvailability availability)
    : QDialog(parent), editor_(settingsIniPath, formatIniPath, this), dialogs_(dialogs),
      picker_(new TFormatPicker(TFormatListOwner::SettingsDialog, settingsIniPath, this, nullptr,
                                &editor_.Catalogue())),
      btnDefault_(new QPushButton("&Default", this)), btnOk_(new QPushButton("&Ok", this)),
      btnCancel_(new QPushButton("&Cancel", this)) {
    setObjectName("frmSettings");
    setWindowTitle("Settings");
    editor_.Catalogue().SetAvailability(std::move(availability));
    setModal(true);
    auto* v = new QVBoxLayout(this);
    auto* top = new QHBoxLayout;
    top->addWidget(new QLabel("Output Format:", this));
    // The picker is reparented to the dialog so that Qt deletes it with the dialog; its box and
    // arrow are laid out inside it with no margins or gap.
    picker_->setParent(this);
    picker_->setFixedHeight(24);
    auto* pickerRow = new QHBoxLayout(picker_);
    pickerRow->setContentsMargins(0, 0, 0, 0);
    pickerRow->setSpacing(0);
    pickerRow->addWidget(picker_->Box(), 1);
    pickerRow->addWidget(picker_->Arrow());
    top->addWidget(picker_, 1);
    v->addLayout(top);
    auto* groups = new QHBoxLayout;
    auto* video = new QGroupBox("Video Options", this);
    auto* audio = new QGroupBox("Audio Options", this);
    // Labels above their boxes: the boxes get the group's whole width, so
    // items such as "stereo 2 channels" show in full.
    auto* videoForm = new QFormLayout(video);
    auto* audioForm = new QFormLayout(audio);
    for (QFormLayout* form : {videoForm, audioForm}) {
        form->setRowWrapPolicy(QFormLayout::WrapAllRows);
        form->setVerticalSpacing(2);
    }
    for (const TBoxPlace& place : kPlaces) {
        QGroupBox* group = place.Video ? video : audio;
        auto* combo = new QComboBox(group);
        combo->setObjectName(place.Name);
        // Editability is read from the editor's box once, here; FillBoxes later sets the items and
        // the text but never the editability.
        bool editable = editor_.Box(place.Id).Editable;
        combo->setEditable(editable);
        combo->setInsertPolicy(QComboBox::NoInsert);
        if (editable) {
            // Typed text stays as typed: no completion from the list.
            combo->setCompleter(nullptr);
            size_t i = static_cast<size_t>(place.Id);
            // The validator shares lastText_[i] with the textChanged handler below, which keeps
            // that entry at the box's current text.
            combo->lineEdit()->setValidator(new TBoxValidator(editor_, place.Id, lastText_[i], combo));
            combo->lineEdit()->installEventFilter(this);
            // The box, not its line, takes and loses the focus.
            combo->installEventFilter(this);
            // Every text change is recorded for the validator, but only changes made outside
            // FillBoxes are sent to the editor.
            connect(combo->lineEdit(), &QLineEdit::textChanged, this, [this, place, i](const QString& text) {
                lastText_[i] = text;
                if (!filling_) editor_.Box(place.Id).SetText(text.toStdString());
            });
        } else {
            combo->setItemDelegate(new TDropDownItemDelegate(18, combo));
        }
        // activated fires only when the user picks an item, for editable and fixed boxes alike,
        // and the index goes to the editor unchanged.
        connect(combo, &QComboBox::activated, this, [this, place](int index) {
            if (filling_) return;
            editor_.Box(place.Id).Select(index);
        });
        boxes_[static_cast<size_t>(place.Id)] = combo;
        (place.Video ? videoForm : audioForm)->addRow(new QLabel(place.Label, group), combo);
    }
    // Quality and speed preset share one row, so the group keeps its height.
    qualityRow_ = new QWidget(video);
    auto* qualityLayout = new QHBoxLayout(qualityRow_);
    qualityLayout->setContentsMargins(0, 0, 0, 0);
    edtQuality_ = new QLineEdit(qualityRow_);
    edtQuality_->setObjectName("edtQuality");
    cmbSpeed_ = new QComboBox(qualityRow_);
    cmbSpeed_->setObjectName("cmbSpeed");
    qualityLayout->addWidget(edtQuality_, 1);
    qualityLayout->addWidget(cmbSpeed_, 2);
    lblQuality_ = new QLabel("Quality / Speed:", video);
    videoForm->addRow(lblQuality_, qualityRow_);
    // textEdited, unlike textChanged, fires only for the user's own edits, so FillBoxes setting
    // this text sends nothing back to the editor.
    connect(edtQuality_, &QLineEdit::textEdited, this,
            [this](const QString& text) { editor_.SetQualityText(text.toStdString()); });
    connect(cmbSpeed_, &QComboBox::activated, this,
            [this](int) { editor_.SetSpeed(cmbSpeed_->currentText().toStdString()); });
    groups->addWidget(video);
    groups->addWidget(audio);
    v->addLayout(groups);
    v->addStretch(1);
    auto* buttons = new QHBoxLayout;
    btnDefault_->setObjectName("btnDefault");
    btnOk_->setObjectName("btnOk");
    btnCancel_->setObjectName("btnCancel");
    buttons->addWidget(btnDefault_);
    buttons->addStretch(1);
    buttons->addWidget(btnOk_);
    buttons->addWidget(btnCancel_);
    v->addLayout(buttons);
    btnOk_->setDefault(true);

    // A newly chosen format replaces the pending one in the editor, and every box is refilled from
    // it.
    connect(picker_, &TFormatPicker::FormatChosen, this, [this](const QString& name, int code) {
        editor_.SetPendingFormat(name.toStdString(), std::to_string(code));
        FillBoxes();
    });
    connect(btnDefault_, &QPushButton::clicked, this, [this] {
        editor_.btnDefaultClick();
        FillBoxes();
    });
    connect(btnOk_, &QPushButton::clicked, this, [this] {
        // The check of the box being left runs inside btnOkClick, once.
        checking_ = true;
        editor_.btnOkClick();
        checking_ = false;
    });
    connect(btnCancel_, &QPushButton::clicked, this, [this] { reject(); });
}

// ok_ turns true only through CloseDialog, so Cancel, Escape and the close box all return false.
bool TfrmSettings::Run() {
    ok_ = false;
    exec();
    return ok_;
}

void TfrmSettings::showEvent(QShowEvent* e) {
    QDialog::showEvent(e);
    closing_ = false;
    FormShow();
}

void TfrmSettings::FormShow() {
    setFixedSize(475, 370);
    editor_.FormShow();
    picker_->ShowBoxText();
    picker_->SetPendingName(editor_.PendingFormatName());
    FillBoxes();
}

void TfrmSettings::FillBoxes() {
    // filling_ stays true while the widgets change, so the signals they raise don't reach the
    // editor.
    filling_ = true;
    for (const TBoxPlace& place : kPlaces) {
        const TProfileBox& box = editor_.Box(place.Id);
        QComboBox* combo = Combo(place.Id);
        combo->clear();
        for (const std::string& item : box.Items)
            combo->addItem(Q(item));
        combo->setCurrentIndex(box.ItemIndex);
        if (box.Editable) {
            size_t i = static_cast<size_t>(place.Id);
            lastText_[i] = QString(); // lets the stored text in
            // setEditText raises textChanged, which records the text but, with filling_ set, does
            // not send it to the editor.
            combo->setEditText(Q(box.Text));
            lastText_[i] = Q(box.Text);
        }
        combo->setEnabled(box.Enabled);
        combo->setMaxVisibleItems(std::max(1, box.DropDownCount));
    }
    const TQualityOffer& offer = editor_.QualityOffer();
    // The quality label and row show only for formats that offer a quality; the speed list is
    // rebuilt from the offer's speeds, and the stored speed is selected by its text.
    lblQuality_->setVisible(offer.Offered);
    qualityRow_->setVisible(offer.Offered);
    edtQuality_->setText(Q(editor_.QualityText()));
    edtQuality_->setToolTip(Q("Constant quality " + offer.RangeText() +
                              ", lower is better; used when the bit rate is \"" + QualityBitRateItem + "\""));
    edtQuality_->setPlaceholderText(Q(offer.RangeText()));
    cmbSpeed_->clear();
    for (const std::string& speed : offer.Speeds)
        cmbSpeed_->addItem(Q(speed));
    cmbSpeed_->setCurrentText(Q(editor_.Speed()));
    filling_ = false;
    picker_->SetPendingName(editor_.PendingFormatName());
}

// Maps an editable combo, or its line edit, to the combo's index, which is also its box id, and
// returns -1 for any other object. Fixed combos have no line edit, and only editable ones have
// this filter installed.
int TfrmSettings::BoxOf(QObject* watched) const {
    for (size_t i = 0; i < boxes_.size(); ++i)
        if (boxes_[i] && (boxes_[i]->lineEdit() == watched || boxes_[i] == watched))
            return static_cast<int>(i);
    return -1;
}

bool TfrmSettings::eventFilter(QObject* watched, QEvent* event) {
    int index = BoxOf(watched);
    if (index < 0) return QDialog::eventFilter(watched, event);
    auto id = static_cast<TProfileBoxId>(index);
    // Key presses are handled only on the line edit; the combo itself is watched for focus
    // changes.
    if (event->type() == QEvent::KeyPress && watched != boxes_[static_cast<size_t>(index)]) {
        auto* ke = static_cast<QKeyEvent*>(event);
        if (ke->key() == Qt::Key_Return || ke->key() == Qt::Key_Enter) {
            // Enter in a box is OK, as anywhere else in the dialog.
            btnOk_->click();
            return true;
        }
        QString text = ke->text();
        if (ke->key() == Qt::Key_Backspace || text.isEmpty() || !text[0].isPrint() ||
            (ke->modifiers() & (Qt::ControlModifier | Qt::AltModifier)))
            return false; // editing keys, shortcuts (a paste meets the validator)
        // A non-ASCII character reaches the editor as '?'. The key is swallowed only if key holds
        // 0 after KeyPress; otherwise the line edit takes it and the validator still sees the
        // result.
        char key = text[0].unicode() < 128 ? static_cast<char>(text[0].unicode()) : '?';
        editor_.KeyPress(id, key);
        return key == 0;
    }
    // While a check is running or the dialog is closing, a focus change never starts another
    // check.
    if (event->type() == QEvent::FocusOut && !checking_ && !closing_) {
        // Leaving for Cancel, the close box or another window is no reason to check.
        auto reason = static_cast<QFocusEvent*>(event)->reason();
        QWidget* next = QApplication::focusWidget();
        bool toCancel = next == btnCancel_ || btnCancel_->underMouse();
        // Only tab, back-tab, mouse and other focus moves start a check, so switching windows or
        // opening a pop-up does not; neither does a move to Cancel or leaving a hidden dialog.
        if ((reason == Qt::TabFocusReason || reason == Qt::BacktabFocusReason ||
             reason == Qt::MouseFocusReason || reason == Qt::OtherFocusReason) &&
            !toCancel && isVisible()) {
            checking_ = true;
            // checking_ keeps focus changes made during the check from starting another one, and
            // the boxes are then refilled with what the editor kept.
            editor_.ExitBox(id);
            checking_ = false;
            FillBoxes();
        }
    }
    return false;
}

void TfrmSettings::ShowMessage(const std::string& text) {
    // The title is the product name when the global object exists, and "Settings" otherwise.
    dialogs_.Message(this, Q(text), Q(GlobalObject() ? GlobalObject()->ProductName() : "Settings"),
                     TMsgIcon::Warning);
}

void TfrmSettings::ShowInputError(const std::string& text) {
    dialogs_.Message(this, Q(text), "Input Error!", TMsgIcon::Warning);
}

void TfrmSettings::Beep() {
    QApplication::beep();
}

void TfrmSettings::FocusBox(TProfileBoxId box) {
    // The boxes are refilled first, so the box shows the editor's text before it gets the focus.
    FillBoxes();
    Combo(box)->setFocus();
}

void TfrmSettings::CloseDialog() {
    // closing_ is set before accept so that a box losing the focus as the window closes starts no
    // check, and ok_ makes Run return true.
    closing_ = true;
    ok_ = true;
    accept();
}

void TfrmSettings::reject() {
    // Closing by Cancel, Escape or the close box also blocks focus checks from here on.
    closing_ = true;
    QDialog::reject();
}

} // namespace zarn
