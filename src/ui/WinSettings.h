// The settings dialog: edits the profile of one output format and makes it
// the chosen one on OK. TFormatProfileEditor decides; this window shows its
// boxes and turns keys, pastes, focus changes and clicks into its calls.
#pragma once

#include "profiles/FormatProfileEditor.h"
#include "ui/UiServices.h"

#include <QDialog>

#include <array>

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace zarn {

class TFormatPicker;

class TfrmSettings : public QDialog, public IProfileDialogHost {
    Q_OBJECT
public:
    // `availability` greys out the formats whose encoder the libraries lack.
    TfrmSettings(const std::string& settingsIniPath, const std::string& formatIniPath, IUiDialogs& dialogs,
                 QWidget* parent, TFormatAvailability availability = {});

    // Shows the dialog modally from the stored state; true after OK.
    bool Run();

    TFormatProfileEditor& Editor() { return editor_; }
    QComboBox* Combo(TProfileBoxId id) const { return boxes_[static_cast<size_t>(id)]; }
    TFormatPicker* Picker() const { return picker_; }
    QPushButton* OkButton() const { return btnOk_; }
    QPushButton* CancelButton() const { return btnCancel_; }
    QPushButton* DefaultButton() const { return btnDefault_; }
    // Constant quality and speed preset: shown for the formats that offer them.
    QLineEdit* QualityEdit() const { return edtQuality_; }
    QComboBox* SpeedCombo() const { return cmbSpeed_; }

    // IProfileDialogHost
    void ShowMessage(const std::string& text) override;
    void ShowInputError(const std::string& text) override;
    void Beep() override;
    void FocusBox(TProfileBoxId box) override;
    void RebuildMainFormatList() override { emit FormatChanged(); }
    void CloseDialog() override;

signals:
    // OK stored a format: the main window rebuilds its catalogue list.
    void FormatChanged();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void showEvent(QShowEvent*) override;
    void reject() override;

private:
    void FormShow();
    // Shows the editor's boxes.
    void FillBoxes();
    int BoxOf(QObject* watched) const;

    TFormatProfileEditor editor_;
    IUiDialogs& dialogs_;
    TFormatPicker* picker_;
    std::array<QComboBox*, ProfileBoxCount> boxes_{};
    std::array<QString, ProfileBoxCount> lastText_;
    QPushButton *btnDefault_, *btnOk_, *btnCancel_;
    QLabel* lblQuality_ = nullptr;
    QWidget* qualityRow_ = nullptr;
    QLineEdit* edtQuality_ = nullptr;
    QComboBox* cmbSpeed_ = nullptr;
    bool filling_ = false;
    bool checking_ = false;
    bool closing_ = false;
    bool ok_ = false;
};

} // namespace zarn
