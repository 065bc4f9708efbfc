// The trim dialog: plays the focused row and lets the user pick the part to
// convert. Its logic is TTrimEditor's; the window shows its controls.
#pragma once

#include "app/TrimEditor.h"
#include "ui/UiServices.h"

#include <QDialog>

class QLabel;
class QLineEdit;
class QPushButton;
class QToolButton;

namespace zarn {

class TAppCore;
class TSeekBar;
class TVideoPanel;

class TfrmTrim : public QDialog {
    Q_OBJECT
public:
    TfrmTrim(TAppCore& core, IUiDialogs& dialogs, QWidget* parent);
    ~TfrmTrim() override;
    // Shows the dialog modally on the focused row; QDialog::Accepted when OK stored a trim.
    int Run();
    TTrimEditor& Editor() { return editor_; }

private:
    void OpenSource();
    void ShowControls();
    void OkClick();

    TTrimEditor editor_;
    IUiDialogs& dialogs_;
    TVideoPanel* pnlVideo_;
    TSeekBar* trcPreview_;
    QToolButton *imgbtnPlay_, *imgbtnPause_;
    QLabel *lblPlayTime_, *lblLength_;
    QLineEdit *edtStart_, *edtEnd_;
    QPushButton *btnSetStart_, *btnSetEnd_, *btnReset_, *btnOk_, *btnCancel_;
};

} // namespace zarn
