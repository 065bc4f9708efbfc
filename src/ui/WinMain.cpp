#include "ui/WinMain.h"

#include "app/ColourSchemes.h"
#include "app/DVDPlugIn.h"
#include "app/DvdSource.h"
#include "app/Shell.h"
#include "app/SourcePaths.h"
#include "common/IniFile.h"
#include "common/Paths.h"
#include "engine/FFmpegLoader.h"
#include "profiles/FormatCatalogue.h"
#include "ui/DvdPanel.h"
#include "ui/FormatPicker.h"
#include "ui/Pictures.h"
#include "ui/QueueView.h"
#include "ui/Schemes.h"
#include "ui/VideoPanel.h"
#include "ui/WinAbout.h"
#include "ui/WinFileInfo.h"
#include "ui/WinPreference.h"
#include "ui/WinProgress.h"
#include "ui/WinSettings.h"

#include <QActionGroup>
#include <QCheckBox>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QEventLoop>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSlider>
#include <QTimer>
#include <QToolButton>

namespace zarn {

namespace {

QString Q(const std::string& s) {
    return QString::fromStdString(s);
}

std::string S(const QString& s) {
    return s.toStdString();
}

QToolButton* ImageButton(QWidget* parent, const char* name, TButtonPicture picture, const char* hint) {
    auto* b = new QToolButton(parent);
    b->setObjectName(name);
    b->setIcon(ButtonIcon(picture));
    b->setToolTip(hint);
    return b;
}

QPushButton* Button(QWidget* parent, const char* name, const char* text, QRect geometry) {
    auto* b = new QPushButton(text, parent);
    b->setObjectName(name);
    b->setGeometry(geometry);
    return b;
}

} // namespace

TfrmMain::TfrmMain(const TUiServices& services, QWidget* parent)
    : QMainWindow(parent), services_(services), dvd_(DVDPlugIn()), sources_(queue_, dvd_, *this) {
    setObjectName("frmMain");
    // Creation: the program-wide object first, then everything that reads it.
    if (!services_.SettingsIniPath.empty()) global_.SetSettingsIniPath(services_.SettingsIniPath);
    SetGlobalObject(&global_);
    builderHost_.Window = this;
    run_ = std::make_unique<TRunController>(queue_, engine_, dvd_, *this, global_.SettingsIniPath(),
                                            global_.FormatIniPath(), &builderHost_);
    // The engine hands the run's pictures to the progress window.
    engine_.SetPreviewBitmap(true);
    run_->SetMainThreadWake([this] {
        QMetaObject::invokeMethod(
            this, [this] { run_->ServeMainThread(); }, Qt::QueuedConnection);
    });
    run_->OnLog = [this](const std::string& line) { AppendLog(line); };
    queue_.OnClearing = [this] {
        engine_.ClearTasks();
        StopPreview();
    };
    queue_.OnEmptied = [this] {
        dvdPanel_->ClearPanel();
        StopPreview();
    };
    CreateWidgets();
    CreateMenus();
    preview_ = std::make_unique<TPreviewController>(player_, queue_, dvd_, *this);
    preview_->SetVideoPanel(pnlVideo_, pnlVideo_->width(), pnlVideo_->height());
    preview_->SetBarWidth(trcPreview_->width());
    preview_->OnChanged = [this] { ShowPreviewControls(); };
    preview_->NeedSource = [this] {
        playAfterAdding_ = true;
        ShowDriveMenu();
    };
    preview_->OnLog = [this](const std::string& line) { AppendLog(line); };
    // The preview loads the media libraries (a failure is only logged); the run
    // and the file sources load them again when they need them.
    if (!player_.AVLibLoaded() && !player_.LoadAVLib(ExeDir() + "LibAV")) AppendLog(player_.LastErrMsg());
    TStartupSettings start = ReadStartupSettings(TIniFile(global_.SettingsIniPath()));
    ApplyScheme(start.SkinIndex);
    lvFiles_->SetScheme(start.SkinIndex);
}

TfrmMain::~TfrmMain() {
    run_.reset();
    if (GlobalObject() == &global_) SetGlobalObject(nullptr);
}

void TfrmMain::CreateWidgets() {
    auto* central = new QWidget(this);
    setCentralWidget(central);

    btnAddDVD_ = Button(central, "btnAddDVD", "&Add DVD", {8, 6, 92, 28});
    btnClear_ = Button(central, "btnClear", "&Clear", {106, 6, 80, 28});
    btnSettings_ = Button(central, "btnSettings", "&Settings", {192, 6, 80, 28});
    btnStart_ = Button(central, "btnStart", "&Start", {278, 6, 80, 28});
    btnExit_ = Button(central, "btnExit", "&Exit", {364, 6, 80, 28});

    dvdPanel_ = new TDvdPanel(sources_, central);
    dvdPanel_->setGeometry(8, 38, 508, 80);

    lvFiles_ = new TQueueView(queue_, central);
    lvFiles_->setGeometry(8, 122, 508, 250);
    lvFiles_->SetEmptyPicture(QImage(Q(DataFilePath("skin/lvBack.bmp"))));

    auto* preview = new QGroupBox("Preview", central);
    preview->setObjectName("grpbxPreview");
    preview->setGeometry(524, 6, 228, 366);
    pnlVideo_ = new TVideoPanel(preview);
    pnlVideo_->setGeometry(4, 20, 220, 186);
    lblPosition_ = new QLabel("00:00:00", preview);
    lblPosition_->setObjectName("lblPosition");
    lblPosition_->setGeometry(6, 210, 100, 18);
    lblDuration_ = new QLabel("00:00:00", preview);
    lblDuration_->setObjectName("lblDuration");
    lblDuration_->setGeometry(122, 210, 100, 18);
    lblDuration_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    trcPreview_ = new QSlider(Qt::Horizontal, preview);
    trcPreview_->setObjectName("trcPreview");
    trcPreview_->setGeometry(4, 230, 220, 22);
    imgbtnPlay_ = ImageButton(preview, "imgbtnPlay", TButtonPicture::Play, "Play");
    imgbtnPlay_->setGeometry(8, 258, 34, 28);
    imgbtnPause_ = ImageButton(preview, "imgbtnPause", TButtonPicture::Pause, "Pause");
    imgbtnPause_->setGeometry(46, 258, 34, 28);
    imgbtnStop_ = ImageButton(preview, "imgbtnStop", TButtonPicture::Stop, "Stop");
    imgbtnStop_->setGeometry(84, 258, 34, 28);
    imgbtnSnapshot_ =
        ImageButton(preview, "imgbtnSnapshot", TButtonPicture::Snapshot, "Save snapshot picture");
    imgbtnSnapshot_->setGeometry(186, 258, 34, 28);
    ckMute_ = new QCheckBox("Mute", preview);
    ckMute_->setObjectName("ckMute");
    ckMute_->setGeometry(8, 298, 64, 22);
    auto* volumeLabel = new QLabel("Volume:", preview);
    volumeLabel->setGeometry(76, 298, 56, 22);
    trcVolume_ = new QSlider(Qt::Horizontal, preview);
    trcVolume_->setObjectName("trcVolume");
    trcVolume_->setGeometry(130, 298, 92, 22);
    trcVolume_->setRange(0, 128);

    auto* output = new QGroupBox("Output", central);
    output->setObjectName("grpbxOutput");
    output->setGeometry(8, 376, 600, 104);
    auto* formatLabel = new QLabel("Output Format:", output);
    formatLabel->setGeometry(10, 24, 104, 24);
    formatPicker_ =
        new TFormatPicker(TFormatListOwner::MainWindow, global_.SettingsIniPath(), central, output);
    formatPicker_->setGeometry(116, 24, 380, 24);
    formatPicker_->Box()->setGeometry(0, 0, 356, 24);
    formatPicker_->Arrow()->setGeometry(356, 0, 24, 24);
    btnFormatSettings_ = Button(output, "btnFormatSettings", "Settings", {504, 23, 86, 26});
    auto* dirLabel = new QLabel("Output Directory:", output);
    dirLabel->setGeometry(10, 64, 104, 24);
    edtOutputDir_ = new QLineEdit(output);
    edtOutputDir_->setObjectName("edtOutputDir");
    edtOutputDir_->setReadOnly(true);
    edtOutputDir_->setGeometry(116, 64, 290, 24);
    QPalette dirPal = edtOutputDir_->palette();
    dirPal.setColor(QPalette::Base, QColor(246, 247, 248));
    edtOutputDir_->setPalette(dirPal);
    btnBrows_ = Button(output, "btnBrows", "Brows", {412, 63, 86, 26});
    btnOpen_ = Button(output, "btnOpen", "Open", {504, 63, 86, 26});
    btnBigStart_ = Button(central, "btnBigStart", "&Start", {616, 384, 136, 94});
    QFont big = btnBigStart_->font();
    big.setPointSize(big.pointSize() + 6);
    big.setBold(true);
    btnBigStart_->setFont(big);

    // Commands of the file mode and of the run that are not shown.
    btnAdd_ = Button(central, "btnAdd", "&Add", {0, 0, 10, 10});
    btnRemove_ = Button(central, "btnRemove", "&Remove", {0, 0, 10, 10});
    btnStart2_ = Button(central, "btnStart2", "&Start", {0, 0, 10, 10});
    btnStop_ = Button(central, "btnStop", "Stop", {0, 0, 10, 10});
    btnPause_ = Button(central, "btnPause", "Pause", {0, 0, 10, 10});
    btnResume_ = Button(central, "btnResume", "Resume", {0, 0, 10, 10});
    for (QPushButton* b : {btnAdd_, btnRemove_, btnStart2_, btnStop_, btnPause_, btnResume_})
        b->hide();
    mmoLog_ = new QPlainTextEdit(central);
    mmoLog_->setObjectName("mmoLog");
    mmoLog_->setReadOnly(true);
    mmoLog_->hide();

    connect(btnAddDVD_, &QPushButton::clicked, this, [this] { ShowDriveMenu(); });
    connect(btnClear_, &QPushButton::clicked, this, [this] { ClearClick(); });
    connect(btnStart_, &QPushButton::clicked, this, [this] { StartClick(); });
    connect(btnBigStart_, &QPushButton::clicked, this, [this] { StartClick(); });
    connect(btnStart2_, &QPushButton::clicked, this, [this] { StartClick(); });
    connect(btnExit_, &QPushButton::clicked, this, [this] { close(); });
    connect(btnSettings_, &QPushButton::clicked, this, [this] { OpenSettings(false); });
    connect(btnFormatSettings_, &QPushButton::clicked, this, [this] { OpenSettings(true); });
    connect(btnAdd_, &QPushButton::clicked, this, [this] { AddFilesClick(); });
    connect(btnRemove_, &QPushButton::clicked, this, [this] { RemoveClick(); });
    connect(btnStop_, &QPushButton::clicked, this, [this] { run_->Cancel(); });
    connect(btnPause_, &QPushButton::clicked, this, [this] { run_->Pause(); });
    connect(btnResume_, &QPushButton::clicked, this, [this] { run_->Resume(); });
    connect(btnBrows_, &QPushButton::clicked, this, [this] { BrowseClick(); });
    connect(btnOpen_, &QPushButton::clicked, this, [this] { OpenClick(); });
    connect(imgbtnPlay_, &QToolButton::clicked, this, [this] { PlayClick(); });
    connect(lvFiles_, &TQueueView::RowClicked, this, [this](int row) { RowSelected(row); });
    connect(lvFiles_, &TQueueView::RowDoubleClicked, this, [this](int) { PlayClick(); });
    connect(lvFiles_, &TQueueView::ContextMenuAt, this, [this](const QPoint& at) {
        UpdateEditMenu(true);
        mnuContext_->popup(at);
    });
    connect(lvFiles_, &TQueueView::PathsDropped, this,
            [this](const QStringList& paths) { OpenSourcePaths(paths); });
    connect(ckMute_, &QCheckBox::clicked, this, [this](bool checked) {
        preview_->SetMute(checked);
        TIniFile(global_.SettingsIniPath()).WriteInteger("settings", "mute", checked ? 1 : 0);
    });
    connect(trcVolume_, &QSlider::valueChanged, this, [this](int v) { preview_->SetVolume(v); });
    connect(trcVolume_, &QSlider::sliderReleased, this, [this] {
        TIniFile(global_.SettingsIniPath()).WriteInteger("settings", "volume", trcVolume_->value());
    });
    connect(imgbtnPause_, &QToolButton::clicked, this, [this] { preview_->Pause(); });
    connect(imgbtnStop_, &QToolButton::clicked, this, [this] { StopPreview(); });
    connect(imgbtnSnapshot_, &QToolButton::clicked, this, [this] { SnapshotClick(); });
    connect(trcPreview_, &QSlider::sliderPressed, this, [this] { preview_->SeekStart(); });
    connect(trcPreview_, &QSlider::sliderReleased, this, [this] {
        preview_->SeekEnd(trcPreview_->value());
        // The bar follows the position again a moment later, without holding the window.
        QTimer::singleShot(600, this, [this] { preview_->SeekSettled(); });
    });
}

void TfrmMain::CreateMenus() {
    QMenu* file = mnuFile_ = menuBar()->addMenu("&File");
    file->setObjectName("mnuFile");
    file->addAction("&Add", this, [this] { ShowDriveMenu(); });
    file->addAction("&Clear", this, [this] { ClearClick(); });
    file->addAction("&Start", this, [this] { StartClick(); });
    file->addSeparator();
    file->addAction("Se&ttings", this, [this] { OpenSettings(false); });
    file->addAction("&Exit", this, [this] { close(); });

    mnuEdit_ = menuBar()->addMenu("&Edit");
    mnuEdit_->setObjectName("mnuEdit");
    actCheckAll_ = mnuEdit_->addAction("&Check All", this, [this] {
        queue_.CheckAll();
        RefreshQueue();
    });
    actUncheckAll_ = mnuEdit_->addAction("&Uncheck All", this, [this] {
        queue_.UncheckAll();
        RefreshQueue();
    });
    actReverse_ = mnuEdit_->addAction("&Reverse Check", this, [this] {
        queue_.ReverseCheck();
        RefreshQueue();
    });
    actCheck_ = mnuEdit_->addAction("C&heck", this, [this] {
        queue_.Check();
        RefreshQueue();
    });
    actUncheck_ = mnuEdit_->addAction("U&ncheck", this, [this] {
        queue_.Uncheck();
        RefreshQueue();
    });
    mnuEdit_->addSeparator();
    // The editing dialogs are not part of this program yet; their commands stay disabled.
    actCrop_ = mnuEdit_->addAction("&Crop");
    actTrim_ = mnuEdit_->addAction("&Trim");
    actEffects_ = mnuEdit_->addAction("&Video Effect && Water Mark");
    connect(mnuEdit_, &QMenu::aboutToShow, this, [this] { UpdateEditMenu(false); });

    QMenu* tools = mnuTools_ = menuBar()->addMenu("&Tools");
    tools->setObjectName("mnuTools");
    tools->addAction("&Preference", this, [this] { OpenPreference(); });
    mnuSkin_ = tools->addMenu("&Skin");
    mnuSkin_->setObjectName("mnuSkin");
    auto* schemes = new QActionGroup(this);
    schemes->setExclusive(true);
    for (int i = 0; i < ColourSchemeCount; ++i) {
        QAction* a = mnuSkin_->addAction(ColourScheme(i).Name, this, [this, i] { ChooseScheme(i); });
        a->setCheckable(true);
        schemes->addAction(a);
    }
    connect(mnuSkin_, &QMenu::aboutToShow, this, [this] {
        int stored = TIniFile(global_.SettingsIniPath()).ReadInteger("settings", "skinIndex", 0);
        QList<QAction*> items = mnuSkin_->actions();
        for (int i = 0; i < items.size(); ++i)
            items[i]->setChecked(i == stored);
    });

    QMenu* help = mnuHelp_ = menuBar()->addMenu("&Help");
    help->setObjectName("mnuHelp");
    help->addAction("&Help", this, [this] { services_.Desktop->OpenUrl(Q(global_.HelpPage())); });
    help->addSeparator();
    help->addAction("&Web Site", this, [this] { services_.Desktop->OpenUrl(Q(global_.HomePage())); });
    help->addAction("&Support and Contact", this, [this] {
        for (const std::string& page : global_.SupportPages())
            services_.Desktop->OpenUrl(Q(page));
    });
    help->addAction("&About", this, [this] { OpenAbout(); });

    mnuContext_ = new QMenu(this);
    mnuContext_->setObjectName("mnuContext");
    ctxCrop_ = mnuContext_->addAction("&Crop");
    ctxTrim_ = mnuContext_->addAction("&Trim");
    ctxEffects_ = mnuContext_->addAction("&Video Effect && Water Mark");
    ctxInfo_ = mnuContext_->addAction("Video Infomation", this, [this] { OpenFileInfo(); });
    mnuContext_->addSeparator();
    ctxAdd_ = mnuContext_->addAction("Add", this, [this] { AddFilesClick(); });
    ctxRemove_ = mnuContext_->addAction("Remove", this, [this] { RemoveClick(); });
    ctxClear_ = mnuContext_->addAction("Clear", this, [this] { ClearClick(); });
    ctxStart_ = mnuContext_->addAction("Start", this, [this] { StartClick(); });

    // The drive menu of "&Add DVD"; its drive entries are made at the first showing.
    mnuDrives_ = new QMenu(this);
    mnuDrives_->setObjectName("mnuDrives");
    mnuDriveList_ = mnuDrives_->addMenu("Add DVD Driver");
    mnuDriveList_->setObjectName("mnuDriveList");
    mnuDrives_->addAction("Add IFO Files", this, [this] { AddIfoClick(); });
    mnuDrives_->addAction("Add DVD Folder", this, [this] { AddFolderClick(); });
    mnuDrives_->addSeparator();
    mnuDrives_->addAction("Add Video Files", this, [this] { AddFilesClick(); });
}

void TfrmMain::showEvent(QShowEvent* e) {
    QMainWindow::showEvent(e);
    if (!shownOnce_) {
        shownOnce_ = true;
        FirstShow();
    }
}

void TfrmMain::FirstShow() {
    setFixedSize(760, 512);
    imgbtnPlay_->setEnabled(true);
    imgbtnPause_->setEnabled(false);
    imgbtnStop_->setEnabled(false);
    imgbtnSnapshot_->setEnabled(false);
    trcPreview_->setEnabled(false);
    TStartupSettings start = ReadStartupSettings(TIniFile(global_.SettingsIniPath()));
    edtOutputDir_->setText(Q(start.OutputDir));
    trcVolume_->setValue(start.Volume);
    ckMute_->setChecked(start.Mute);
    // The bar's value is what plays, 0 included.
    preview_->SetVolume(start.Volume);
    preview_->SetMute(start.Mute);
    ShowPreviewControls();
    RefreshQueue();
    global_.SetVersionText(TGlobalObject::ProgramVersionText());
    setWindowTitle(Q(global_.ProductName() + global_.VersionText()));
    formatPicker_->BuildFormatList();
    dvdPanel_->ClearPanel();
    BuildDriveMenu();
}

void TfrmMain::BuildDriveMenu() {
    mnuDriveList_->clear();
    auto drives = EnumerateOpticalDrives();
    if (drives.empty()) {
        mnuDriveList_->addAction("No optical drive found")->setEnabled(false);
        return;
    }
    for (const TOpticalDrive& d : drives) {
        std::string path = d.Path;
        mnuDriveList_->addAction(Q(d.Caption()), this, [this, path] { OpenDisc(path); });
    }
}

void TfrmMain::ShowDriveMenu() {
    mnuDrives_->popup(btnAddDVD_->mapToGlobal(QPoint(0, btnAddDVD_->height())));
}

void TfrmMain::RefreshQueue() {
    lvFiles_->Refresh();
}

void TfrmMain::LoadPanelFromCurrent() {
    int row = queue_.CurrentRow();
    if (row < 0 || queue_.Row(row).IsFile()) {
        dvdPanel_->ClearPanel();
        return;
    }
    sources_.LoadDVDPanel();
    dvdPanel_->ShowPanel();
}

void TfrmMain::RowSelected(int) {
    LoadPanelFromCurrent();
}

void TfrmMain::UpdateEditMenu(bool context) {
    if (context) {
        TQueueMenuState s = queue_.ContextMenuState(false);
        ctxCrop_->setEnabled(false);
        ctxTrim_->setEnabled(false);
        ctxEffects_->setEnabled(false);
        ctxInfo_->setEnabled(s.VideoInfo && !run_->Running());
        ctxRemove_->setEnabled(s.Remove && !run_->Running());
        ctxClear_->setEnabled(s.Clear && !run_->Running());
        ctxStart_->setEnabled(s.Start && !run_->Running());
        ctxAdd_->setEnabled(!run_->Running());
        return;
    }
    TQueueMenuState s = queue_.EditMenuState(false);
    actCheckAll_->setEnabled(s.CheckAll);
    actUncheckAll_->setEnabled(s.UncheckAll);
    actReverse_->setEnabled(s.ReverseCheck);
    actCheck_->setEnabled(s.Check);
    actUncheck_->setEnabled(s.Uncheck);
    actCrop_->setEnabled(false);
    actTrim_->setEnabled(false);
    actEffects_->setEnabled(false);
}

bool TfrmMain::OpenDisc(const std::string& path) {
    if (!dvd_.EnsureLoaded()) {
        ShowMessage("The DVD plug-in cannot be loaded:\n" + DVDPlugIn().LastErrMsg(), "Warning",
                    TMsgIcon::Warning);
        return false;
    }
    bool ok = sources_.OpenDrive(path);
    RefreshQueue();
    if (ok) {
        dvdPanel_->ShowPanel();
        dvdPanel_->SetSelectionEnabled(queue_.CurrentRow() >= 0);
        if (playAfterAdding_) {
            playAfterAdding_ = false;
            PlayClick();
        }
    }
    return ok;
}

void TfrmMain::AddIfoClick() {
    QString path =
        services_.Dialogs->OpenFile(this, "Open a DVD: VIDEO_TS.IFO or an ISO image", Q(DiscFileFilter()));
    if (!path.isEmpty()) OpenSourcePaths({path});
}

void TfrmMain::AddFolderClick() {
    QString path = services_.Dialogs->ChooseFolder(
        this, "Open a DVD folder (VIDEO_TS or the folder holding it)", Q(HomeDir()));
    if (!path.isEmpty()) OpenSourcePaths({path});
}

void TfrmMain::OpenSourcePaths(const QStringList& paths) {
    std::vector<std::string> files;
    std::string disc;
    std::vector<std::string> problems;
    for (const QString& qp : paths) {
        std::string path = S(qp);
        std::string error;
        if (!CheckSourcePath(path, error)) {
            problems.push_back(error);
        } else if (IsDiscSource(path)) {
            if (disc.empty())
                disc = path;
            else
                problems.push_back(path + ": only one disc can be open at a time; " + disc + " was opened");
        } else {
            files.push_back(path);
        }
    }
    if (!problems.empty()) {
        std::string text = problems.size() == 1 ? "This was not added:" : "These were not added:";
        for (const auto& p : problems)
            text += "\n" + p;
        ShowMessage(text, "Warning", TMsgIcon::Warning);
    }
    if (!disc.empty()) OpenDisc(disc);
    if (files.empty()) return;
    TFileSources adder(queue_, engine_, global_.SettingsIniPath(), global_.FormatIniPath(), *this);
    int added = adder.AddFiles(files);
    RefreshQueue();
    if (!adder.Skipped.empty()) {
        std::string text = "These files were not added:";
        for (const auto& s : adder.Skipped)
            text += "\n" + s;
        ShowMessage(text, "Warning", TMsgIcon::Warning);
    }
    if (added > 0) {
        LoadPanelFromCurrent();
        if (playAfterAdding_) {
            playAfterAdding_ = false;
            PlayClick();
        }
    }
}

void TfrmMain::AddFilesClick() {
    QStringList files = services_.Dialogs->OpenFiles(this, "Add video and audio files", Q(MediaFileFilter()));
    if (!files.isEmpty()) OpenSourcePaths(files);
}

void TfrmMain::ClearClick() {
    if (run_->Running()) return;
    queue_.Clear();
    dvdPanel_->ClearPanel();
    RefreshQueue();
}

void TfrmMain::RemoveClick() {
    if (run_->Running()) return;
    if (queue_.CurrentRow() >= 0) StopPreview(); // the row may be the one playing
    queue_.Remove();
    RefreshQueue();
    LoadPanelFromCurrent();
}

void TfrmMain::SetRunning(bool running) {
    for (QWidget* w : std::initializer_list<QWidget*>{btnAddDVD_, btnClear_, btnStart_, btnBigStart_,
                                                      btnStart2_, btnAdd_, btnRemove_})
        w->setEnabled(!running);
    btnStop_->setEnabled(running);
    btnPause_->setEnabled(running);
    btnResume_->setEnabled(false);
}

void TfrmMain::StartClick() {
    if (run_->Running()) return;
    StopPreview();
    // A folder that exists but takes no files is refused before anything starts.
    std::string folder =
        TIniFile(global_.SettingsIniPath()).ReadString("settings", "OutPutDir", DefaultOutputDir());
    std::string error;
    if (DirectoryExists(folder) && !CheckOutputFolder(folder, error)) {
        ShowMessage(error, "Warning", TMsgIcon::Warning);
        return;
    }
    runEntries_ = queue_.CheckedCount();
    bool started = run_->Start(sources_.DVDDrivePath());
    RefreshQueue();
    if (!started) {
        if (run_->FailedCount() > 0 && run_->StartFailures().size() > 1)
            ShowMessage(RunSummaryText(run_->FailedCount(), runEntries_), "Warning", TMsgIcon::Warning);
        return;
    }
    if (!frmProgress_) {
        frmProgress_ = new TfrmProgress(*run_, *this, global_.SettingsIniPath(), this);
        connect(frmProgress_, &TfrmProgress::PausedChanged, this, [this](bool paused) {
            btnPause_->setEnabled(!paused);
            btnResume_->setEnabled(paused);
        });
    }
    run_->OnProgressShown = [this](const TProgressInfo&, const TProgressLabels& labels) {
        frmProgress_->ShowProgress(labels, run_->BarPercent);
        lvFiles_->viewport()->update();
    };
    run_->OnTaskEnded = [this](int, int, const TTerminateInfo&) {
        frmProgress_->SetBar(run_->BarPercent);
        run_->OpenFolderAfter = frmProgress_->OpenFolderAfter();
        run_->ShutDownAfter = frmProgress_->ShutDownAfter();
        lvFiles_->viewport()->update();
    };
    run_->OnRunEnded = [this] {
        SetRunning(false);
        frmProgress_->RunEnded();
        lvFiles_->viewport()->update();
    };
    SetRunning(true);
    frmProgress_->RunModal();
    // Cancel stops the tasks; their ends arrive as queued work.
    while (run_->Running() && !closing_) {
        if (run_->ServeMainThread() > 0) continue;
        QEventLoop wait;
        QTimer::singleShot(20, &wait, &QEventLoop::quit);
        wait.exec();
    }
    SetRunning(false);
    RefreshQueue();
    std::string summary = RunSummaryText(run_->FailedCount(), runEntries_);
    if (!summary.empty()) ShowMessage(summary, "Warning", TMsgIcon::Warning);
}

void TfrmMain::BrowseClick() {
    QString folder = services_.Dialogs->ChooseFolder(this, "Output Directory", edtOutputDir_->text());
    if (folder.isEmpty() || folder == edtOutputDir_->text()) return;
    TIniFile(global_.SettingsIniPath()).WriteString("settings", "OutPutDir", S(folder));
    edtOutputDir_->setText(folder);
}

void TfrmMain::OpenClick() {
    std::string folder =
        TIniFile(global_.SettingsIniPath()).ReadString("settings", "OutPutDir", DefaultOutputDir());
    if (folder.size() > 2) services_.Desktop->OpenFolder(Q(folder));
}

void TfrmMain::PlayClick() {
    if (run_->Running()) return;
    preview_->Play(sources_.DVDDrivePath());
    lvFiles_->viewport()->update();
}

void TfrmMain::ShowPreviewControls() {
    const TPreviewControls& c = preview_->Controls;
    imgbtnPlay_->setEnabled(c.Play);
    imgbtnPause_->setEnabled(c.Pause);
    imgbtnStop_->setEnabled(c.Stop);
    imgbtnSnapshot_->setEnabled(c.Snapshot);
    lblPosition_->setText(QString::fromStdString(c.PositionText));
    lblDuration_->setText(QString::fromStdString(c.DurationText));
    trcPreview_->setEnabled(c.Bar);
    if (trcPreview_->maximum() != std::max(1, c.BarMax)) trcPreview_->setRange(0, std::max(1, c.BarMax));
    if (!trcPreview_->isSliderDown()) {
        QSignalBlocker quiet(trcPreview_);
        trcPreview_->setValue(c.BarPos);
    }
    if (!c.Bar) pnlVideo_->update();
}

void TfrmMain::SnapshotClick() {
    TIniFile settings(global_.SettingsIniPath());
    preview_->Snapshot(settings);
}

void TfrmMain::OpenSettings(bool saveCategories) {
    StopPreview();
    formatPicker_->HideList();
    // The button beside the format box hands the dialog the main list's expansions.
    if (saveCategories) formatPicker_->ListBox().SaveFormatListState();
    if (!frmSettings_) {
        frmSettings_ =
            new TfrmSettings(global_.SettingsIniPath(), global_.FormatIniPath(), *services_.Dialogs, this);
        connect(frmSettings_, &TfrmSettings::FormatChanged, this,
                [this] { formatPicker_->BuildFormatList(); });
    }
    frmSettings_->Run();
}

void TfrmMain::OpenPreference() {
    StopPreview();
    if (!frmPreference_) {
        TUiServices services = services_;
        services.SettingsIniPath = global_.SettingsIniPath();
        frmPreference_ = new TfrmPreference(global_.SettingsIniPath(), services, this);
    }
    frmPreference_->exec();
}

void TfrmMain::OpenFileInfo() {
    int row = queue_.CurrentRow();
    if (!frmFileInfo_) frmFileInfo_ = new TfrmFileInfo(this);
    if (row < 0) {
        frmFileInfo_->ShowFor("", "");
        return;
    }
    const TQueueRow& r = queue_.Row(row);
    std::string source = r.Caption;
    if (!r.IsFile()) {
        // A title is probed as the run would read it: with the row's streams.
        dvd_.SetParam(TitleSelection(*r.Record, 1));
        dvd_.SetChapterRange(0, 0);
        source = DvdSourceName(sources_.DVDDrivePath());
    }
    frmFileInfo_->ShowFor(source, r.Caption);
}

void TfrmMain::OpenAbout() {
    if (!frmAbout_) frmAbout_ = new TfrmAbout(*services_.Desktop, this);
    frmAbout_->exec();
}

void TfrmMain::ChooseScheme(int scheme) {
    if (scheme == CurrentScheme()) return;
    ApplyScheme(scheme);
    lvFiles_->SetScheme(scheme);
    TIniFile(global_.SettingsIniPath()).WriteInteger("settings", "skinIndex", scheme);
}

void TfrmMain::AppendLog(const std::string& line) {
    mmoLog_->appendPlainText(Q(line));
}

void TfrmMain::ShowMessage(const std::string& text, const std::string& caption, TMsgIcon icon) {
    services_.Dialogs->Message(this, Q(text), Q(caption), icon);
}

bool TfrmMain::AskYesNo(const std::string& text, const std::string& caption) {
    return services_.Dialogs->Question(this, Q(text), Q(caption));
}

void TfrmMain::StopPreview() {
    if (preview_) preview_->Stop();
}

void TfrmMain::OpenFolder(const std::string& folder) {
    services_.Desktop->OpenFolder(Q(folder));
}

void TfrmMain::PowerOff() {
    QString error;
    if (!services_.Desktop->PowerOff(error))
        ShowMessage("The computer cannot be shut down: " + S(error), "Warning", TMsgIcon::Warning);
}

void TfrmMain::ShowException(const std::string& message, bool engineError) {
    services_.Dialogs->Message(this, Q(ExceptionDisplayText(message)), Q(global_.ProductName()),
                               engineError ? TMsgIcon::Warning : TMsgIcon::Error);
}

void TfrmMain::closeEvent(QCloseEvent* e) {
    if (!AskYesNo("Do you really want to exit?", "Warning")) {
        e->ignore();
        return;
    }
    closing_ = true;
    formatPicker_->ListBox().SaveFormatListState();
    run_->Close();
    // Waiting: the player's threads end before the window goes.
    preview_->Close();
    e->accept();
}

} // namespace zarn
