// The DVD panel above the queue: the current title's audio and subtitle
// choice and its chapter range. It shows TDVDSources::Panel and sends the
// user's choices back to it.
#pragma once

#include "app/dvd/DvdSources.h"

#include <QGroupBox>

class QCheckBox;
class QComboBox;
class QLineEdit;
class QToolButton;

namespace zarn {

class TDvdPanel : public QGroupBox {
    Q_OBJECT
public:
    TDvdPanel(TDVDSources& sources, QWidget* parent = nullptr);

    // Shows the sources' panel state.
    void ShowPanel();
    // A row is selected (a DVD title): drop-downs and arrows usable; otherwise not.
    void SetSelectionEnabled(bool enabled);
    // Empties and disables everything (an empty queue, a file row).
    void ClearPanel();

    QComboBox* Audio() const { return cmbAudio_; }
    QComboBox* Subtitle() const { return cmbSubtitle_; }
    QCheckBox* AllAudio() const { return chkAllAudio_; }
    QCheckBox* SubtitleTracks() const { return chkSubtitleTracks_; }
    QLineEdit* ChapterFrom() const { return edtFrom_; }
    QLineEdit* ChapterTo() const { return edtTo_; }
    QToolButton* FromUp() const { return btnFromUp_; }
    QToolButton* FromDown() const { return btnFromDown_; }
    QToolButton* ToUp() const { return btnToUp_; }
    QToolButton* ToDown() const { return btnToDown_; }

private:
    void Arrow(void (TDVDSources::*step)());

    TDVDSources& sources_;
    QComboBox* cmbAudio_;
    QComboBox* cmbSubtitle_;
    QCheckBox* chkAllAudio_;
    QCheckBox* chkSubtitleTracks_;
    QLineEdit* edtFrom_;
    QLineEdit* edtTo_;
    QToolButton *btnFromUp_, *btnFromDown_, *btnToUp_, *btnToDown_;
    bool filling_ = false;
};

} // namespace zarn
