// The preferences dialog: snapshot folder, sizes, formats and JPEG quality,
// and the worker priority. TPreferences holds the values and the rules.
#pragma once

#include "app/Preferences.h"
#include "ui/UiServices.h"

#include <QDialog>

class QCheckBox;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QSlider;
class QSpinBox;

namespace zarn {

class TfrmPreference : public QDialog {
    Q_OBJECT
public:
    TfrmPreference(std::string settingsIniPath, const TUiServices& services, QWidget* parent);

    QLineEdit* FolderBox() const { return edtFolder_; }
    QCheckBox* SmallSize() const { return ckSmall_; }
    QCheckBox* FullSize() const { return ckFull_; }
    QCheckBox* Bmp() const { return ckBmp_; }
    QCheckBox* Jpg() const { return ckJpg_; }
    QSpinBox* Quality() const { return spedQuality_; }
    QSlider* QualityBar() const { return trcQuality_; }
    QRadioButton* Priority(int i) const { return rbPriority_[i]; }
    QPushButton* OkButton() const { return btnOk_; }
    QPushButton* CancelButton() const { return btnCancel_; }
    QPushButton* DefaultButton() const { return btnDefault_; }
    QPushButton* BrowseButton() const { return btnBrows_; }
    QPushButton* OpenButton() const { return btnOpen_; }

protected:
    void showEvent(QShowEvent*) override;

private:
    // Shows the values and the enabling the rules give.
    void Show();
    void OkClick();

    std::string settingsIniPath_;
    TUiServices services_;
    TPreferences prefs_;
    QLineEdit* edtFolder_;
    QCheckBox *ckSmall_, *ckFull_, *ckBmp_, *ckJpg_;
    QSpinBox* spedQuality_;
    QSlider* trcQuality_;
    QRadioButton* rbPriority_[4];
    QPushButton *btnOpen_, *btnBrows_, *btnOk_, *btnCancel_, *btnDefault_;
    bool showing_ = false;
};

} // namespace zarn
