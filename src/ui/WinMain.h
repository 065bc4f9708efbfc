// The main window: the queue with its DVD panel, the preview group, the
// output format and folder, the menus, and the conversion run with its
// progress window. It turns widget events into calls of the application core
// and shows what the core reports.
#pragma once

#include "app/AppCore.h"
#include "common/GlobalObject.h"
#include "ui/UiServices.h"

#include <QMainWindow>

#include <memory>

class QAction;
class QCheckBox;
class QLabel;
class QLineEdit;
class QMenu;
class QPlainTextEdit;
class QPushButton;
class QSlider;
class QToolButton;
class QGroupBox;

namespace zarn {

class TDvdPanel;
class TVideoPanel;
class TFormatPicker;
class TQueueView;
class TfrmProgress;
class TfrmSettings;
class TfrmPreference;
class TfrmFileInfo;
class TfrmAbout;
class TfrmTrim;
class TfrmCrop;
class TSeekBar;

class TfrmMain : public QMainWindow, public IAppUI {
    Q_OBJECT
public:
    explicit TfrmMain(const TUiServices& services, QWidget* parent = nullptr);
    ~TfrmMain() override;

    // IAppUI
    void ShowMessage(const std::string& text, const std::string& caption, TMsgIcon icon) override;
    bool AskYesNo(const std::string& text, const std::string& caption) override;
    void OpenFolder(const std::string& folder) override;
    void PowerOff() override;
    void StopPreview() { core_->StopPreview(); }

    // Adds sources named by paths: a disc (drive, VIDEO_TS folder or the
    // folder holding one, IFO file, ISO image) replaces the queue, media files
    // are added to it. Paths that are neither are named in one message.
    void OpenSourcePaths(const QStringList& paths);
    // The same for paths as the file system has them: bytes, UTF-8 or not.
    void OpenSources(const std::vector<std::string>& paths);
    // "Open drive" for a drive, folder, IFO file or image.
    bool OpenDisc(const std::string& path);
    void AddFilesClick();
    // The queue the last session left (at a start without sources named).
    void RestoreQueue();

    // A stop signal: the run is stopped and its files finalised, the queue
    // and the settings kept, and the window closes without asking.
    void CloseBySignal();

    // The exception display of the event loop.
    void ShowException(const std::string& message, bool engineError);

    TAppCore& Core() { return *core_; }
    TConversionQueue& Queue() { return core_->Queue(); }
    TPreviewController& Preview() { return core_->Preview(); }
    TPreviewPlayer& Player() { return core_->Player(); }
    TVideoPanel* VideoPanel() const { return pnlVideo_; }
    TDVDSources& Sources() { return core_->DvdSources(); }
    TRunController& Run() { return core_->Run(); }
    TMediaConverter& Engine() { return core_->Engine(); }
    TGlobalObject& Global() { return global_; }
    TQueueView* QueueView() const { return lvFiles_; }
    TDvdPanel* DvdPanel() const { return dvdPanel_; }
    TFormatPicker* FormatPicker() const { return formatPicker_; }
    TfrmProgress* ProgressWindow() const { return frmProgress_; }
    TfrmSettings* SettingsWindow() const { return frmSettings_; }
    TfrmPreference* PreferenceWindow() const { return frmPreference_; }
    TfrmFileInfo* FileInfoWindow() const { return frmFileInfo_; }
    TfrmAbout* AboutWindow() const { return frmAbout_; }
    QMenu* SkinMenu() const { return mnuSkin_; }
    QMenu* HelpMenu() const { return mnuHelp_; }
    QMenu* ToolsMenu() const { return mnuTools_; }
    QMenu* FileMenu() const { return mnuFile_; }
    // The dialogs; each is made on first use and kept.
    void OpenSettings(bool saveCategories);
    void OpenPreference();
    void OpenFileInfo();
    void OpenAbout();
    // "&Trim" and "&Crop" on the current row.
    void OpenTrim();
    void OpenCrop();
    TfrmTrim* TrimWindow() const { return frmTrim_; }
    TfrmCrop* CropWindow() const { return frmCrop_; }
    // Applies and stores a colour scheme; nothing when it is the one in use.
    void ChooseScheme(int scheme);
    QMenu* DriveMenu() const { return mnuDrives_; }
    QMenu* EditMenu() const { return mnuEdit_; }
    QMenu* ContextMenu() const { return mnuContext_; }
    QPlainTextEdit* Log() const { return mmoLog_; }
    QLineEdit* OutputDirBox() const { return edtOutputDir_; }

protected:
    void showEvent(QShowEvent*) override;
    void closeEvent(QCloseEvent*) override;
    void resizeEvent(QResizeEvent*) override;

private:
    void CreateWidgets();
    QGroupBox* CreatePreviewGroup(QWidget* parent);
    QGroupBox* CreateOutputGroup(QWidget* parent);
    void CreateMenus();
    void CreateShortcuts();
    void FirstShow();
    void BuildDriveMenu();
    void ShowDriveMenu();
    void RefreshQueue();
    void RowSelected(int row);
    void LoadPanelFromCurrent();
    void UpdateEditMenu(bool context);
    void ClearClick();
    void RemoveClick();
    void StartClick();
    void BrowseClick();
    void ShowOutputFolder();
    void OpenClick();
    void PlayClick();
    void AddIfoClick();
    void AddFolderClick();
    void AppendLog(const std::string& line);
    // Shows the preview controller's state.
    void ShowPreviewControls();
    void SnapshotClick();
    // Enables the commands a run must not meet (Start, Clear, adding).
    void SetRunning(bool running);

    TUiServices services_;
    TGlobalObject global_;
    struct TBuilderHost : IOptionBuilderHost {
        TfrmMain* Window = nullptr;
        bool AskYesNo(const std::string& caption, const std::string& text) override {
            return Window->AskYesNo(text, caption);
        }
    } builderHost_;
    std::unique_ptr<TAppCore> core_;
    bool shownOnce_ = false;
    bool playAfterAdding_ = false;
    bool closing_ = false;
    bool closeBySignal_ = false;
    int runEntries_ = 0;

    // Top row and menus
    QPushButton *btnAddDVD_, *btnClear_, *btnSettings_, *btnStart_, *btnExit_;
    QMenu* mnuDrives_ = nullptr;
    QMenu* mnuDriveList_ = nullptr;
    QMenu* mnuEdit_ = nullptr;
    QMenu* mnuContext_ = nullptr;
    QMenu* mnuSkin_ = nullptr;
    QMenu* mnuHelp_ = nullptr;
    QMenu* mnuTools_ = nullptr;
    QMenu* mnuFile_ = nullptr;
    QAction *actCrop_, *actTrim_, *actEffects_, *actCheckAll_, *actUncheckAll_, *actReverse_, *actCheck_,
        *actUncheck_, *actMainFeature_;
    QAction *ctxCrop_, *ctxTrim_, *ctxEffects_, *ctxInfo_, *ctxRemove_, *ctxClear_, *ctxStart_, *ctxAdd_;
    // Queue and DVD panel
    TQueueView* lvFiles_;
    TDvdPanel* dvdPanel_;
    // Preview group
    TVideoPanel* pnlVideo_;
    QLabel *lblPosition_, *lblDuration_;
    TSeekBar* trcPreview_;
    QToolButton *imgbtnPlay_, *imgbtnPause_, *imgbtnStop_, *imgbtnSnapshot_;
    QCheckBox* ckMute_;
    QSlider* trcVolume_;
    // Output group
    TFormatPicker* formatPicker_;
    QPushButton* btnFormatSettings_;
    QLineEdit* edtOutputDir_;
    QPushButton *btnBrows_, *btnOpen_, *btnBigStart_;
    // Hidden file-mode and run commands, and the log
    QPushButton *btnAdd_, *btnRemove_, *btnStart2_, *btnStop_, *btnPause_, *btnResume_;
    QPlainTextEdit* mmoLog_;
    TfrmProgress* frmProgress_ = nullptr;
    TfrmSettings* frmSettings_ = nullptr;
    TfrmPreference* frmPreference_ = nullptr;
    TfrmFileInfo* frmFileInfo_ = nullptr;
    TfrmAbout* frmAbout_ = nullptr;
    TfrmTrim* frmTrim_ = nullptr;
    TfrmCrop* frmCrop_ = nullptr;
};

} // namespace zarn
