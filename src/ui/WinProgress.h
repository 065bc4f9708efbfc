// The progress window: shown modally while a conversion run goes on. Showing
// it starts the registered tasks; it paints the latest picture of the run,
// shows the values of the latest progress report, pauses, resumes and
// cancels the run, saves snapshots and holds the end-of-run choices.
#pragma once

#include "app/AppUI.h"
#include "app/ProgressView.h"
#include "common/BgrPicture.h"

#include <QDialog>

class QCheckBox;
class QLabel;
class QProgressBar;
class QPushButton;
class QTimer;
class QToolButton;

namespace zarn {

class TRunController;

// The picture area: the run's latest picture fitted in with its aspect kept.
class TProgressPicture : public QWidget {
public:
    explicit TProgressPicture(QWidget* parent);
    void SetPicture(const TBgrPicture* picture); // null: background only
    // The area as drawn, for the small snapshot.
    TBgrPicture Drawn() const;

protected:
    void paintEvent(QPaintEvent*) override;

private:
    TBgrPicture picture_;
    bool hasPicture_ = false;
};

class TfrmProgress : public QDialog {
    Q_OBJECT
public:
    TfrmProgress(TRunController& run, IAppUI& ui, std::string settingsIniPath, QWidget* parent);

    // Shows the window modally, starts the tasks, returns when the run is over
    // (or was cancelled and its tasks ended).
    void RunModal();
    // Writes the values of a progress report.
    void ShowProgress(const TProgressLabels& labels, int barPercent);
    // The run's final event: closes the window.
    void RunEnded();
    // A task ended: the bar shows where it stands.
    void SetBar(int percent);

    bool OpenFolderAfter() const;
    bool ShutDownAfter() const;

    QPushButton* PauseButton() const { return btnPause_; }
    QPushButton* ResumeButton() const { return btnResume_; }
    QPushButton* CancelButton() const { return btnCancel_; }
    // Stops the run and closes, asking nothing (the program is told to end).
    void CancelWithoutAsking() {
        cancelAsked_ = true;
        close();
    }
    QToolButton* SnapshotButton() const { return imgbtnSnapshot_; }
    QCheckBox* ShutDownCheck() const { return chkShutDown_; }
    QCheckBox* OpenFolderCheck() const { return chkOpenFolder_; }
    QProgressBar* Bar() const { return bar_; }
    TProgressPicture* Picture() const { return picture_; }
    QLabel* ValueLabel(int i) const { return values_[i]; } // 0 time, 1 length, 2 size, 3 progress, 4 file

signals:
    // Pause (true) or Resume (false) was pressed.
    void PausedChanged(bool paused);

protected:
    void showEvent(QShowEvent*) override;
    void closeEvent(QCloseEvent*) override;
    void reject() override;

private:
    // Asks before a run is thrown away by Escape or the close box.
    bool ConfirmCancel();
    void Refresh();
    void Snapshot();
    // Stops the run (waiting for its tasks) and the refresh timer.
    void StopAll();

    TRunController& run_;
    IAppUI& ui_;
    std::string settingsIniPath_;
    TProgressPicture* picture_;
    QLabel* values_[5];
    QProgressBar* bar_;
    QPushButton *btnPause_, *btnResume_, *btnCancel_;
    QToolButton* imgbtnSnapshot_;
    QCheckBox *chkShutDown_, *chkOpenFolder_;
    QTimer* tmrRefresh_;
    bool ended_ = false;
    bool cancelAsked_ = false;
};

} // namespace zarn
