// The crop dialog: the focused row's picture with the crop rectangle over
// it, four margin fields, and black bars found on request. Its logic is
// TCropEditor's; the window draws the picture and forwards its events.
#pragma once

#include "app/CropEditor.h"
#include "ui/UiServices.h"

#include <QDialog>
#include <QImage>

class QComboBox;
class QLabel;
class QPushButton;
class QSpinBox;
class QTimer;
class QToolButton;

namespace zarn {

class TAppCore;
class TRectTracker;
class TSeekBar;
class TVideoPanel;

class TfrmCrop : public QDialog {
    Q_OBJECT
public:
    TfrmCrop(TAppCore& core, IUiDialogs& dialogs, QWidget* parent);
    ~TfrmCrop() override;
    // Shows the dialog modally on the focused row; QDialog::Accepted when OK stored the margins.
    int Run();
    TCropEditor& Editor() { return editor_; }
    // The preview image as last drawn.
    QImage PreviewImage() const { return preview_; }

private:
    void OpenSource();
    void ShowState();
    void ShowMargins();
    void FieldChanged(TCropGeometry::TSide side, QSpinBox* field);
    void DrawPreview(const TBgrPicture* picture);
    void AutoClick();
    void OkClick();

    TCropEditor editor_;
    IUiDialogs& dialogs_;
    QImage preview_;
    TBgrPicture picture_;
    QLabel* imgPreview_;
    TRectTracker* tracker_;
    QSpinBox *spedUp_, *spedLeft_, *spedDown_, *spedRight_;
    QPushButton *btnReset_, *btnDefault_, *btnAuto_, *btnOk_, *btnCancel_;
    QLabel *lblZoom_, *lblSource_, *lblTime_, *lblLength_;
    QComboBox* cmbZoom_;
    QToolButton *imgbtnPlay_, *imgbtnPause_;
    TSeekBar* trcPreview_;
    TVideoPanel* pnlPlayer_;
    QTimer* tmrPreview_;
    bool showing_ = false; // the dialog sets the fields itself
};

} // namespace zarn
