/*
 * The main window: it builds the queue, DVD panel, preview and output widgets and turns their
 * events into calls on TAppCore and its Queue, Sources, Run and Preview parts, refreshing the
 * queue view afterwards. Construction registers the global object, builds the core with the window
 * as its host, sets the run and preview callbacks, then builds widgets, menus and shortcuts; the
 * first showing restores geometry and stored values. Long work runs in nested event loops:
 * OpenDisc waits for a reading thread that quits its loop through a queued call, and StartClick
 * pumps events until the run ends or the window starts closing. Closing saves the format list,
 * geometry and queue, then closes the core.
 */
#include "ui/WinMain.h"

#include "app/ColourSchemes.h"
#include "app/Shell.h"
#include "app/SourcePaths.h"
#include "app/dvd/Drives.h"
#include "common/Paths.h"
#include "engine/FFmpegLoader.h"
#include "profiles/FormatCatalogue.h"
#include "ui/DvdPanel.h"
#include "ui/FormatPicker.h"
#include "ui/Pictures.h"
#include "ui/QueueView.h"
#include "ui/Schemes.h"
#include "ui/SeekBar.h"
#include "ui/VideoPanel.h"
#include "ui/WinAbout.h"
#include "ui/WinCrop.h"
#include "ui/WinFileInfo.h"
#include "ui/WinPreference.h"
#include "ui/WinProgress.h"
#include "ui/WinSettings.h"
#include "ui/WinTrim.h"
#include "ui/WinWaterMark.h"

#include <QActionGroup>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QEventLoop>
#include <QFile>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QProgressDialog>
#include <QPushButton>
#include <QResizeEvent>
#include <QSignalBlocker>
#include <QSlider>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <cstdio>

namespace zarn {

namespace {

QString Q(const std::string& s) {
    return QString::fromStdString(s);
}

std::string S(const QString& s) {
    return s.toStdString();
}

// Only name, icon and tooltip are set here; each caller chooses the size and the layout.
QToolButton* ImageButton(QWidget* parent, const char* name, TButtonPicture picture, const char* hint) {
    auto* b = new QToolButton(parent);
    b->setObjectName(name);
    b->setIcon(ButtonIcon(picture));
    b->setToolTip(hint);
    return b;
}

// An absolute geometry with no layout; in this window it is used only for the hidden command
// buttons.
QPushButton* Button(QWidget* parent, const char* name, const char* text, QRect geometry) {
    auto* b = new QPushButton(text, parent);
    b->setObjectName(name);
    b->setGeometry(geometry);
    return b;
}

} // namespace

TfrmMain::TfrmMain(const TUiServices& services, QWidget* parent) : QMainWindow(parent), services_(services) {
    setObjectName("frmMain");
    // Creation: the program-wide object first, then everything that reads it.
    if (!services_.SettingsIniPath.empty()) global_.SetSettingsIniPath(services_.SettingsIniPath);
    // Set before anything that calls GlobalObject() during construction, with the settings path
    // already overridden when the services give one; the destructor removes it again.
    SetGlobalObject(&global_);
    builderHost_.Window = this;
    // The core needs the settings and format paths of global_ and builderHost_, whose Window is
    // set just before.
    core_ =
        std::make_unique<TAppCore>(*this, global_.SettingsIniPath(), global_.FormatIniPath(), &builderHost_);
    // The engine hands the run's pictures to the progress window.
    Engine().SetPreviewBitmap(true);
    // Whatever thread calls the wake, the queued invokeMethod makes ServeMainThread run later on
    // this window's thread, inside its event loop.
    Run().SetMainThreadWake([this] {
        QMetaObject::invokeMethod(
            this, [this] { Run().ServeMainThread(); }, Qt::QueuedConnection);
    });
    Run().OnLog = [this](const std::string& line) { AppendLog(line); };
    // The lambda reads dvdPanel_ only when the queue empties, after CreateWidgets has made it.
    core_->OnQueueEmptied = [this] { dvdPanel_->ClearPanel(); };
    CreateWidgets();
    CreateMenus();
    CreateShortcuts();
    // Preview setup comes after CreateWidgets because it needs the sizes of pnlVideo_ and
    // trcPreview_.
    TPreviewController& preview = Preview();
    preview.SetVideoPanel(pnlVideo_, pnlVideo_->width(), pnlVideo_->height());
    preview.SetBarWidth(trcPreview_->width());
    preview.OnChanged = [this] { ShowPreviewControls(); };
    // Play with nothing to play: the flag asks the next successful add, in OpenDisc or
    // OpenSources, to start playback, and the drive menu is offered to get a source.
    preview.NeedSource = [this] {
        playAfterAdding_ = true;
        ShowDriveMenu();
    };
    preview.OnLog = [this](const std::string& line) { AppendLog(line); };
    // The preview loads the media libraries (a failure is only logged); the run
    // and the file sources load them again when they need them.
    if (!Player().AVLibLoaded() && !Player().LoadAVLib(PlugInDir())) AppendLog(Player().LastErrMsg());
    // A settings file of an older version, or a damaged one: what cannot be
    // read has its default, and the log (and the session's log) says which.
    for (const std::string& line : core_->Settings().UnreadableValues()) {
        // Each unreadable value is written both to the hidden log and to standard error.
        AppendLog(line);
        std::fprintf(stderr, "zarndvdripper: %s\n", line.c_str());
    }
    // Only the scheme is applied now; the output folder, volume and mute from the same settings
    // are shown in FirstShow.
    TStartupSettings start = ReadStartupSettings(core_->Settings());
    ApplyScheme(start.SkinIndex);
    lvFiles_->SetScheme(start.SkinIndex);
}

// The core goes first, while global_ is still registered; the global pointer is cleared only when
// it still points at this window's object.
TfrmMain::~TfrmMain() {
    core_.reset();
    if (GlobalObject() == &global_) SetGlobalObject(nullptr);
}

// The pointers made here are connected in CreateWidgets and given their enabled states by
// ShowPreviewControls.
QGroupBox* TfrmMain::CreatePreviewGroup(QWidget* parent) {
    auto* preview = new QGroupBox("Preview", parent);
    preview->setObjectName("grpbxPreview");
    auto* v = new QVBoxLayout(preview);
    v->setContentsMargins(4, 4, 4, 4);
    v->setSpacing(4);
    pnlVideo_ = new TVideoPanel(preview);
    pnlVideo_->setMinimumSize(220, 186);
    pnlVideo_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    v->addWidget(pnlVideo_, 1);
    auto* times = new QHBoxLayout;
    lblPosition_ = new QLabel("00:00:00", preview);
    lblPosition_->setObjectName("lblPosition");
    lblDuration_ = new QLabel("00:00:00", preview);
    lblDuration_->setObjectName("lblDuration");
    lblDuration_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    times->addWidget(lblPosition_);
    times->addStretch(1);
    times->addWidget(lblDuration_);
    v->addLayout(times);
    trcPreview_ = new TSeekBar(Qt::Horizontal, preview);
    trcPreview_->setObjectName("trcPreview");
    v->addWidget(trcPreview_);
    auto* buttons = new QHBoxLayout;
    imgbtnPlay_ = ImageButton(preview, "imgbtnPlay", TButtonPicture::Play, "Play");
    imgbtnPause_ = ImageButton(preview, "imgbtnPause", TButtonPicture::Pause, "Pause");
    imgbtnStop_ = ImageButton(preview, "imgbtnStop", TButtonPicture::Stop, "Stop");
    imgbtnSnapshot_ =
        ImageButton(preview, "imgbtnSnapshot", TButtonPicture::Snapshot, "Save snapshot picture");
    for (QToolButton* b : {imgbtnPlay_, imgbtnPause_, imgbtnStop_}) {
        b->setFixedSize(34, 28);
        buttons->addWidget(b);
    }
    buttons->addStretch(1);
    imgbtnSnapshot_->setFixedSize(34, 28);
    buttons->addWidget(imgbtnSnapshot_);
    v->addLayout(buttons);
    auto* sound = new QHBoxLayout;
    ckMute_ = new QCheckBox("&Mute", preview);
    ckMute_->setObjectName("ckMute");
    sound->addWidget(ckMute_);
    sound->addWidget(new QLabel("Volume:", preview));
    trcVolume_ = new QSlider(Qt::Horizontal, preview);
    trcVolume_->setObjectName("trcVolume");
    // The slider's value goes unchanged to Preview().SetVolume and to the stored settings.
    trcVolume_->setRange(0, 128);
    sound->addWidget(trcVolume_, 1);
    v->addLayout(sound);
    return preview;
}

QGroupBox* TfrmMain::CreateOutputGroup(QWidget* parent) {
    auto* output = new QGroupBox("Output", parent);
    output->setObjectName("grpbxOutput");
    auto* grid = new QGridLayout(output);
    grid->setContentsMargins(10, 8, 10, 8);
    grid->setHorizontalSpacing(6);
    grid->setVerticalSpacing(10);
    grid->addWidget(new QLabel("Output Format:", output), 0, 0);
    // The picker reads core_ for its availability, so this group can only be built after the core
    // exists.
    formatPicker_ = new TFormatPicker(TFormatListOwner::MainWindow, global_.SettingsIniPath(), this, output);
    formatPicker_->ListBox().SetAvailability(core_->FormatAvailability());
    // The layout is set on the picker itself, making its box and arrow sit side by side with no
    // margins or spacing.
    auto* pickerRow = new QHBoxLayout(formatPicker_);
    pickerRow->setContentsMargins(0, 0, 0, 0);
    pickerRow->setSpacing(0);
    formatPicker_->Box()->setMinimumWidth(200);
    formatPicker_->Box()->setFixedHeight(24);
    formatPicker_->Arrow()->setFixedSize(24, 24);
    pickerRow->addWidget(formatPicker_->Box(), 1);
    pickerRow->addWidget(formatPicker_->Arrow());
    grid->addWidget(formatPicker_, 0, 1, 1, 2);
    btnFormatSettings_ = new QPushButton("Setti&ngs", output);
    btnFormatSettings_->setObjectName("btnFormatSettings");
    btnFormatSettings_->setToolTip("Frame size, rates and encoders of the output format");
    grid->addWidget(btnFormatSettings_, 0, 3);
    grid->addWidget(new QLabel("Output Directory:", output), 1, 0);
    edtOutputDir_ = new QLineEdit(output);
    edtOutputDir_->setObjectName("edtOutputDir");
    // The field changes only through BrowseClick, after the core accepts the folder, and through
    // ShowOutputFolder.
    edtOutputDir_->setReadOnly(true);
    QPalette dirPal = edtOutputDir_->palette();
    dirPal.setColor(QPalette::Base, QColor(246, 247, 248));
    edtOutputDir_->setPalette(dirPal);
    grid->addWidget(edtOutputDir_, 1, 1);
    btnBrows_ = new QPushButton("&Brows", output);
    btnBrows_->setObjectName("btnBrows");
    grid->addWidget(btnBrows_, 1, 2);
    btnOpen_ = new QPushButton("&Open", output);
    btnOpen_->setObjectName("btnOpen");
    grid->addWidget(btnOpen_, 1, 3);
    grid->setColumnStretch(1, 1);
    return output;
}

void TfrmMain::CreateWidgets() {
    auto* central = new QWidget(this);
    setCentralWidget(central);
    auto* outer = new QVBoxLayout(central);
    outer->setContentsMargins(8, 6, 8, 6);
    outer->setSpacing(6);

    // The queue side and the preview side share the room the window gives.
    auto* upper = new QHBoxLayout;
    auto* left = new QVBoxLayout;
    auto* top = new QHBoxLayout;
    top->setSpacing(6);
    btnAddDVD_ = new QPushButton("&Add DVD", central);
    btnAddDVD_->setObjectName("btnAddDVD");
    btnClear_ = new QPushButton("&Clear", central);
    btnClear_->setObjectName("btnClear");
    btnSettings_ = new QPushButton("Settin&gs", central);
    btnSettings_->setObjectName("btnSettings");
    btnStart_ = new QPushButton("Sta&rt", central);
    btnStart_->setObjectName("btnStart");
    btnExit_ = new QPushButton("E&xit", central);
    btnExit_->setObjectName("btnExit");
    for (QPushButton* b : {btnAddDVD_, btnClear_, btnSettings_, btnStart_, btnExit_}) {
        b->setMinimumSize(80, 28);
        top->addWidget(b);
    }
    top->addStretch(1);
    left->addLayout(top);

    dvdPanel_ = new TDvdPanel(Sources(), central);
    left->addWidget(dvdPanel_);

    lvFiles_ = new TQueueView(Queue(), central);
    lvFiles_->setMinimumSize(508, 200);
    lvFiles_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    // The picture the queue view shows when it is empty, read from the program's data folder.
    lvFiles_->SetEmptyPicture(QImage(Q(DataFilePath("skin/lvBack.bmp"))));
    left->addWidget(lvFiles_, 1);
    // Stretch 7 against 3: in 1000 spare pixels the queue side gets about 700 and the preview
    // about 300, minimum sizes permitting.
    upper->addLayout(left, 7);
    upper->addWidget(CreatePreviewGroup(central), 3);
    outer->addLayout(upper, 1);

    auto* lower = new QHBoxLayout;
    lower->addWidget(CreateOutputGroup(central), 1);
    btnBigStart_ = new QPushButton("&Start", central);
    btnBigStart_->setObjectName("btnBigStart");
    btnBigStart_->setMinimumSize(136, 90);
    QFont big = btnBigStart_->font();
    big.setPointSize(big.pointSize() + 6);
    big.setBold(true);
    btnBigStart_->setFont(big);
    lower->addWidget(btnBigStart_);
    outer->addLayout(lower);

    // Commands of the file mode and of the run that are not shown.
    btnAdd_ = Button(central, "btnAdd", "Add", {0, 0, 10, 10});
    // The remaining hidden buttons are made the same way; their clicks are connected below and
    // SetRunning enables and disables them.
    btnRemove_ = Button(central, "btnRemove", "Remove", {0, 0, 10, 10});
    btnStart2_ = Button(central, "btnStart2", "Start", {0, 0, 10, 10});
    btnStop_ = Button(central, "btnStop", "Stop", {0, 0, 10, 10});
    btnPause_ = Button(central, "btnPause", "Pause", {0, 0, 10, 10});
    btnResume_ = Button(central, "btnResume", "Resume", {0, 0, 10, 10});
    // Hidden, yet still connected and still switched by SetRunning.
    for (QPushButton* b : {btnAdd_, btnRemove_, btnStart2_, btnStop_, btnPause_, btnResume_})
        b->hide();
    // AppendLog writes here; the log is kept although it is hidden.
    mmoLog_ = new QPlainTextEdit(central);
    mmoLog_->setObjectName("mmoLog");
    mmoLog_->setReadOnly(true);
    mmoLog_->hide();

    connect(btnAddDVD_, &QPushButton::clicked, this, [this] { ShowDriveMenu(); });
    connect(btnClear_, &QPushButton::clicked, this, [this] { ClearClick(); });
    connect(btnStart_, &QPushButton::clicked, this, [this] { StartClick(); });
    // Three start buttons lead to StartClick, which returns at once while a run is going.
    connect(btnBigStart_, &QPushButton::clicked, this, [this] { StartClick(); });
    connect(btnStart2_, &QPushButton::clicked, this, [this] { StartClick(); });
    connect(btnExit_, &QPushButton::clicked, this, [this] { close(); });
    connect(btnSettings_, &QPushButton::clicked, this, [this] { OpenSettings(false); });
    connect(btnFormatSettings_, &QPushButton::clicked, this, [this] { OpenSettings(true); });
    connect(btnAdd_, &QPushButton::clicked, this, [this] { AddFilesClick(); });
    connect(btnRemove_, &QPushButton::clicked, this, [this] { RemoveClick(); });
    connect(btnStop_, &QPushButton::clicked, this, [this] { Run().Cancel(); });
    connect(btnPause_, &QPushButton::clicked, this, [this] { Run().Pause(); });
    connect(btnResume_, &QPushButton::clicked, this, [this] { Run().Resume(); });
    connect(btnBrows_, &QPushButton::clicked, this, [this] { BrowseClick(); });
    connect(btnOpen_, &QPushButton::clicked, this, [this] { OpenClick(); });
    connect(imgbtnPlay_, &QToolButton::clicked, this, [this] { PlayClick(); });
    connect(lvFiles_, &TQueueView::RowClicked, this, [this](int row) { RowSelected(row); });
    // The clicked row index is ignored: PlayClick plays whatever the queue holds as current.
    connect(lvFiles_, &TQueueView::RowDoubleClicked, this, [this](int) { PlayClick(); });
    connect(lvFiles_, &TQueueView::ContextMenuAt, this, [this](const QPoint& at) {
        // The right-clicked row is the current one: the panel edits it.
        LoadPanelFromCurrent();
        UpdateEditMenu(true);
        mnuContext_->popup(at);
    });
    connect(lvFiles_, &TQueueView::PathsDropped, this,
            [this](const std::vector<std::string>& paths) { OpenSources(paths); });
    // clicked, unlike toggled, fires only for the user's click, so setChecked in FirstShow does
    // not store the mute again.
    connect(ckMute_, &QCheckBox::clicked, this, [this](bool checked) {
        Preview().SetMute(checked);
        core_->Settings().SetMute(checked);
    });
    // valueChanged also fires for setValue; FirstShow blocks the signal when it shows the stored
    // value, and shownOnce_ keeps earlier changes out of the settings.
    connect(trcVolume_, &QSlider::valueChanged, this, [this](int v) {
        Preview().SetVolume(v);
        // A drag is stored when the button is let go; keys and wheel at once.
        if (!trcVolume_->isSliderDown() && shownOnce_) core_->Settings().SetVolume(v);
    });
    connect(trcVolume_, &QSlider::sliderReleased, this,
            [this] { core_->Settings().SetVolume(trcVolume_->value()); });
    connect(imgbtnPause_, &QToolButton::clicked, this, [this] { Preview().Pause(); });
    connect(imgbtnStop_, &QToolButton::clicked, this, [this] { StopPreview(); });
    connect(imgbtnSnapshot_, &QToolButton::clicked, this, [this] { SnapshotClick(); });
    // The preview sees press, each move and release in order: SeekStart, SeekDrag with the
    // position, SeekEnd with the final value, then SeekSettled 600 ms later.
    connect(trcPreview_, &QSlider::sliderPressed, this, [this] { Preview().SeekStart(); });
    connect(trcPreview_, &QSlider::sliderMoved, this, [this](int pos) { Preview().SeekDrag(pos); });
    connect(trcPreview_, &QSlider::sliderReleased, this, [this] {
        Preview().SeekEnd(trcPreview_->value());
        // The bar follows the position again a moment later, without holding the window.
        QTimer::singleShot(600, this, [this] { Preview().SeekSettled(); });
    });
}

// These window-wide actions carry the keys; the menu items showing the same keys are limited to
// Qt::WidgetShortcut so each key triggers one action.
void TfrmMain::CreateShortcuts() {
    // What people expect of a desktop program, besides the menus' letters.
    auto shortcut = [this](const QKeySequence& keys, const char* name, auto&& call) {
        auto* a = new QAction(this);
        a->setObjectName(name);
        a->setShortcut(keys);
        a->setShortcutContext(Qt::WindowShortcut);
        connect(a, &QAction::triggered, this, call);
        addAction(a);
        return a;
    };
    shortcut(QKeySequence::Open, "actOpenDisc", [this] { AddIfoClick(); });
    shortcut(QKeySequence(Qt::CTRL | Qt::Key_Q), "actQuit", [this] { close(); });
    shortcut(QKeySequence::HelpContents, "actHelp",
             [this] { services_.Desktop->OpenUrl(Q(global_.HelpPage())); });
    // Owned by the queue view with WidgetWithChildrenShortcut, so Delete removes a row only while
    // the view or a child of it has focus.
    QAction* remove = new QAction(lvFiles_);
    remove->setObjectName("actRemove");
    remove->setShortcut(QKeySequence::Delete);
    remove->setShortcutContext(Qt::WidgetWithChildrenShortcut);
    connect(remove, &QAction::triggered, this, [this] { RemoveClick(); });
    lvFiles_->addAction(remove);
}

void TfrmMain::CreateMenus() {
    // File menu commands lead to the same methods as the buttons.
    QMenu* file = mnuFile_ = menuBar()->addMenu("&File");
    file->setObjectName("mnuFile");
    file->addAction("&Add", this, [this] { ShowDriveMenu(); });
    // The window's Ctrl+O and Ctrl+Q, shown where people look for them.
    file->addAction("&Open Disc Image...", this, [this] { AddIfoClick(); })->setShortcut(QKeySequence::Open);
    file->addAction("&Clear", this, [this] { ClearClick(); });
    file->addAction("&Start", this, [this] { StartClick(); });
    file->addSeparator();
    file->addAction("Se&ttings", this, [this] { OpenSettings(false); });
    file->addAction("&Exit", this, [this] { close(); })->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
    // Every File action, including those without a key, gets the narrow context.
    for (QAction* a : file->actions())
        a->setShortcutContext(Qt::WidgetShortcut); // the window's own actions serve the keys

    mnuEdit_ = menuBar()->addMenu("&Edit");
    mnuEdit_->setObjectName("mnuEdit");
    actCheckAll_ = mnuEdit_->addAction("&Check All", this, [this] {
        Queue().CheckAll();
        RefreshQueue();
    });
    actUncheckAll_ = mnuEdit_->addAction("&Uncheck All", this, [this] {
        Queue().UncheckAll();
        RefreshQueue();
    });
    actReverse_ = mnuEdit_->addAction("&Reverse Check", this, [this] {
        Queue().ReverseCheck();
        RefreshQueue();
    });
    actCheck_ = mnuEdit_->addAction("C&heck", this, [this] {
        Queue().Check();
        RefreshQueue();
    });
    actUncheck_ = mnuEdit_->addAction("U&ncheck", this, [this] {
        Queue().Uncheck();
        RefreshQueue();
    });
    actMainFeature_ = mnuEdit_->addAction("Check the &Main Feature Only", this, [this] {
        Queue().CheckMainFeatureOnly();
        RefreshQueue();
    });
    actMainFeature_->setObjectName("actMainFeatureOnly");
    mnuEdit_->addSeparator();
    actCrop_ = mnuEdit_->addAction("&Crop", this, [this] { OpenCrop(); });
    actTrim_ = mnuEdit_->addAction("&Trim", this, [this] { OpenTrim(); });
    // A fresh dialog each time, on the current row (the first when none is), the preview stopped.
    auto openEffects = [this] {
        // The preview is stopped before the dialog opens on the same row.
        StopPreview();
        // With no current row in a non-empty queue the first row becomes current; an empty queue
        // passes the negative current row on unchanged.
        if (Queue().CurrentRow() < 0 && !Queue().Empty()) Queue().SetCurrentRow(0);
        // A stack dialog: it is destroyed when openEffects returns, so none of its state carries
        // over.
        TfrmWaterMark dialog(*core_, Queue().CurrentRow(), services_, this);
        dialog.exec();
    };
    actEffects_ = mnuEdit_->addAction("&Video Effect && Water Mark", this, openEffects);
    // Enable states are worked out each time the menu opens, from the queue and the run at that
    // moment.
    connect(mnuEdit_, &QMenu::aboutToShow, this, [this] { UpdateEditMenu(false); });

    QMenu* tools = mnuTools_ = menuBar()->addMenu("&Tools");
    tools->setObjectName("mnuTools");
    tools->addAction("&Preference", this, [this] { OpenPreference(); });
    mnuSkin_ = tools->addMenu("&Skin");
    mnuSkin_->setObjectName("mnuSkin");
    auto* schemes = new QActionGroup(this);
    schemes->setExclusive(true);
    // Actions are added in index order, so an action's position in mnuSkin_ equals its scheme
    // index, which the aboutToShow handler relies on.
    for (int i = 0; i < ColourSchemeCount; ++i) {
        QAction* a = mnuSkin_->addAction(ColourScheme(i).Name, this, [this, i] { ChooseScheme(i); });
        a->setCheckable(true);
        schemes->addAction(a);
    }
    // The check mark follows the stored skin index each time the menu opens, not only the group's
    // last click.
    connect(mnuSkin_, &QMenu::aboutToShow, this, [this] {
        int stored = core_->Settings().SkinIndex();
        QList<QAction*> items = mnuSkin_->actions();
        for (int i = 0; i < items.size(); ++i)
            items[i]->setChecked(i == stored);
    });

    QMenu* help = mnuHelp_ = menuBar()->addMenu("&Help");
    help->setObjectName("mnuHelp");
    QAction* helpPage =
        help->addAction("&Help", this, [this] { services_.Desktop->OpenUrl(Q(global_.HelpPage())); });
    helpPage->setShortcut(QKeySequence::HelpContents);
    helpPage->setShortcutContext(Qt::WidgetShortcut);
    help->addSeparator();
    help->addAction("&Web Site", this, [this] { services_.Desktop->OpenUrl(Q(global_.HomePage())); });
    help->addAction("&Support and Contact", this, [this] {
        // Every support page is opened, one call each.
        for (const std::string& page : global_.SupportPages())
            services_.Desktop->OpenUrl(Q(page));
    });
    help->addAction("&About", this, [this] { OpenAbout(); });

    mnuContext_ = new QMenu(this);
    mnuContext_->setObjectName("mnuContext");
    ctxCrop_ = mnuContext_->addAction("&Crop", this, [this] { OpenCrop(); });
    ctxTrim_ = mnuContext_->addAction("&Trim", this, [this] { OpenTrim(); });
    ctxEffects_ = mnuContext_->addAction("&Video Effect && Water Mark", this, openEffects);
    ctxInfo_ = mnuContext_->addAction("Video Infomation", this, [this] { OpenFileInfo(); });
    mnuContext_->addSeparator();
    ctxAdd_ = mnuContext_->addAction("Add", this, [this] { AddFilesClick(); });
    ctxRemove_ = mnuContext_->addAction("Remove", this, [this] { RemoveClick(); });
    // The Delete shown here is served by actRemove on the queue view; this action's own shortcut
    // only applies when the menu itself has focus.
    ctxRemove_->setShortcut(QKeySequence::Delete);
    ctxRemove_->setShortcutContext(Qt::WidgetShortcut);
    ctxClear_ = mnuContext_->addAction("Clear", this, [this] { ClearClick(); });
    ctxStart_ = mnuContext_->addAction("Start", this, [this] { StartClick(); });

    // The drive menu of "&Add DVD"; its drive entries are made at the first showing.
    mnuDrives_ = new QMenu(this);
    // The submenu is filled by BuildDriveMenu; the fixed entries below are made once.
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
    // shownOnce_ makes FirstShow run at the first showing only, not after the window is hidden and
    // shown again.
    if (!shownOnce_) {
        shownOnce_ = true;
        FirstShow();
    }
}

void TfrmMain::FirstShow() {
    // 760 x 512 to start with; later starts come back where the user left the window.
    std::string geometry = core_->Settings().MainWindowGeometry();
    // The stored text is the base64 geometry saved by closeEvent; an empty or unrestorable value
    // falls back to 760 x 512.
    if (geometry.empty() || !restoreGeometry(QByteArray::fromBase64(QByteArray::fromStdString(geometry))))
        resize(760, 512);
    imgbtnPlay_->setEnabled(true);
    imgbtnPause_->setEnabled(false);
    imgbtnStop_->setEnabled(false);
    imgbtnSnapshot_->setEnabled(false);
    trcPreview_->setEnabled(false);
    TStartupSettings start = ReadStartupSettings(core_->Settings());
    edtOutputDir_->setText(Q(start.OutputDir));
    {
        // The signal is blocked only for this scope, so later user changes still reach the
        // handler.
        QSignalBlocker quiet(trcVolume_); // showing the stored value stores nothing
        trcVolume_->setValue(start.Volume);
    }
    ckMute_->setChecked(start.Mute);
    // The bar's value is what plays, 0 included.
    Preview().SetVolume(start.Volume);
    // Preview volume and mute are set from the settings directly, since the blocked slider and
    // setChecked send them nothing.
    Preview().SetMute(start.Mute);
    ShowPreviewControls();
    RefreshQueue();
    // The version text must be set before the title is built from it on the next line.
    global_.SetVersionText(TGlobalObject::ProgramVersionText());
    setWindowTitle(Q(global_.ProductName() + global_.VersionText()));
    formatPicker_->BuildFormatList();
    dvdPanel_->ClearPanel();
    // Built after the window is shown, so the drive enumeration happens once the window exists.
    BuildDriveMenu();
}

void TfrmMain::BuildDriveMenu() {
    mnuDriveList_->clear();
    // With no drive a single disabled entry says so, keeping the submenu from opening empty.
    auto drives = EnumerateOpticalDrives();
    if (drives.empty()) {
        mnuDriveList_->addAction("No optical drive found")->setEnabled(false);
        return;
    }
    for (const TOpticalDrive& d : drives) {
        std::string path = d.Path;
        // The path is copied into the lambda, so the action keeps it after drives goes out of
        // scope.
        mnuDriveList_->addAction(Q(d.Caption()), this, [this, path] { OpenDisc(path); });
    }
}

void TfrmMain::ShowDriveMenu() {
    // The popup's top-left corner sits at the button's bottom-left corner.
    mnuDrives_->popup(btnAddDVD_->mapToGlobal(QPoint(0, btnAddDVD_->height())));
}

void TfrmMain::RefreshQueue() {
    lvFiles_->Refresh();
}

void TfrmMain::LoadPanelFromCurrent() {
    int row = Queue().CurrentRow();
    // No current row or a file row empties the DVD panel; only a title row reloads it from the
    // sources.
    if (row < 0 || Queue().Row(row).IsFile()) {
        dvdPanel_->ClearPanel();
        return;
    }
    Sources().LoadDVDPanel();
    dvdPanel_->ShowPanel();
}

void TfrmMain::RowSelected(int) {
    LoadPanelFromCurrent();
}

void TfrmMain::UpdateEditMenu(bool context) {
    if (context) {
        // Trim is available for every row, titles and files alike.
        TQueueMenuState s = Queue().ContextMenuState(true);
        // Every context item is disabled while a run is going, whatever the queue state says.
        const bool running = Run().Running();
        ctxCrop_->setEnabled(s.Crop && !running);
        ctxTrim_->setEnabled(s.Trim && !running);
        ctxEffects_->setEnabled(Queue().CurrentRow() >= 0 && !running);
        ctxInfo_->setEnabled(s.VideoInfo && !running);
        ctxRemove_->setEnabled(s.Remove && !running);
        ctxClear_->setEnabled(s.Clear && !running);
        ctxStart_->setEnabled(s.Start && !running);
        ctxAdd_->setEnabled(!running);
        return;
    }
    // Check, uncheck and main-feature entries stay available during a run; crop, trim and effects
    // do not.
    TQueueMenuState s = Queue().EditMenuState(true);
    actCheckAll_->setEnabled(s.CheckAll);
    actUncheckAll_->setEnabled(s.UncheckAll);
    actReverse_->setEnabled(s.ReverseCheck);
    actCheck_->setEnabled(s.Check);
    actUncheck_->setEnabled(s.Uncheck);
    actMainFeature_->setEnabled(s.MainFeatureOnly);
    actCrop_->setEnabled(s.Crop && !Run().Running());
    actTrim_->setEnabled(s.Trim && !Run().Running());
    actEffects_->setEnabled(Queue().CurrentRow() >= 0 && !Run().Running());
}

void TfrmMain::OpenTrim() {
    StopPreview();
    // The trim dialog is made once and reused; the queue is refreshed because trimming changes the
    // row.
    if (!frmTrim_) frmTrim_ = new TfrmTrim(*core_, *services_.Dialogs, this);
    frmTrim_->Run();
    RefreshQueue();
}

void TfrmMain::OpenCrop() {
    StopPreview();
    // A new dialog every time: the picture and the source's size are fixed at opening.
    delete frmCrop_;
    // Deleting a null frmCrop_ on the first call does nothing.
    frmCrop_ = new TfrmCrop(*core_, *services_.Dialogs, this);
    frmCrop_->Run();
}

// false when the read cannot begin, when the user gives it up, or when AddDisc fails.
bool TfrmMain::OpenDisc(const std::string& path) {
    // The titles are read on a thread of their own: a drive that spins up or a
    // file that does not answer leaves the window painting, with a way out.
    auto read = core_->BeginDiscRead(path);
    // A null read means the core could not start reading the path.
    if (!read) return false;
    // Shared between this frame and the OnDone callback: the shared_ptr keeps it alive if the
    // callback fires after OpenDisc has returned.
    struct TWait {
        QEventLoop* Loop = nullptr; // main thread only
    };
    auto wait = std::make_shared<TWait>();
    bool done = false;
    {
        // Done and OnDone are read and set under read->Lock; when Done is already true no callback
        // is installed and no loop runs.
        std::lock_guard<std::mutex> g(read->Lock);
        done = read->Done;
        if (!done)
            read->OnDone = [wait] {
                // OnDone can be called off the main thread; posting to qApp makes the quit happen
                // on the main thread, where Loop is set and cleared.
                QMetaObject::invokeMethod(
                    qApp,
                    [wait] {
                        // A callback arriving after Loop was reset to null quits nothing.
                        if (wait->Loop) wait->Loop->quit();
                    },
                    Qt::QueuedConnection);
            };
    }
    if (!done) {
        QEventLoop loop;
        wait->Loop = &loop;
        // The busy window only for a read that takes more than a moment.
        std::unique_ptr<QProgressDialog> busy;
        // The timer and busy live in this scope, as long as the loop the lambda's references point
        // into.
        QTimer showBusy;
        showBusy.setSingleShot(true);
        connect(&showBusy, &QTimer::timeout, this, [&] {
            // A range of 0 to 0 gives a busy indicator without a percentage; Cancel quits the loop
            // and leaves Done false.
            busy = std::make_unique<QProgressDialog>(Q("Reading the disc " + path + " ..."), "Cancel", 0, 0,
                                                     this);
            busy->setObjectName("dlgDiscBusy");
            busy->setWindowTitle("Add DVD");
            busy->setWindowModality(Qt::WindowModal);
            connect(busy.get(), &QProgressDialog::canceled, &loop, &QEventLoop::quit);
            busy->show();
        });
        // Reads that finish within 300 ms quit the loop before the busy window appears.
        showBusy.start(300);
        loop.exec();
        // Loop is cleared before loop is destroyed at the end of the block.
        wait->Loop = nullptr;
        showBusy.stop();
        busy.reset();
        // Done is read again under the lock: still false here means the user cancelled.
        std::lock_guard<std::mutex> g(read->Lock);
        done = read->Done;
    }
    if (!done) {
        AppendLog("Reading " + path + " was given up: it does not answer.");
        return false;
    }
    // The queue is refreshed whether or not the disc was added.
    bool ok = core_->AddDisc(read->Result);
    RefreshQueue();
    if (ok) {
        dvdPanel_->ShowPanel();
        dvdPanel_->SetSelectionEnabled(Queue().CurrentRow() >= 0);
        // Set by the preview's NeedSource; it is cleared before PlayClick, so only one add starts
        // playback.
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
    // A disc's folder is read only: this chooser takes it, unlike the output folder's.
    QString path = services_.Dialogs->ChooseSourceFolder(
        this, "Open a DVD folder (VIDEO_TS or the folder holding it)", Q(HomeDir()));
    if (!path.isEmpty()) OpenSourcePaths({path});
}

void TfrmMain::OpenSourcePaths(const QStringList& paths) {
    // QFile::encodeName gives the path in the file system's local encoding, which the core
    // receives as bytes.
    std::vector<std::string> list;
    for (const QString& p : paths)
        list.push_back(QFile::encodeName(p).toStdString());
    OpenSources(list);
}

void TfrmMain::OpenSources(const std::vector<std::string>& list) {
    // Disc entries among the paths come back through OpenDisc, so drops and dialogs share the
    // threaded read and its wait.
    TAddReport report = core_->AddSources(list, [this](const std::string& disc) { return OpenDisc(disc); });
    RefreshQueue();
    ShowOutputFolder();
    if (!report.Disc.empty()) {
        dvdPanel_->ShowPanel();
        dvdPanel_->SetSelectionEnabled(Queue().CurrentRow() >= 0);
    }
    // Refused paths are listed in one warning after everything that could be added has been.
    if (!report.Refused.empty()) ShowMessage(report.RefusedText(), "Warning", TMsgIcon::Warning);
    // Files alone: the panel follows the current row, which may empty it.
    if (report.FilesAdded > 0 && report.Disc.empty()) LoadPanelFromCurrent();
    // Playback starts only when something was added and a play request was waiting.
    if (report.AddedAnything() && playAfterAdding_) {
        playAfterAdding_ = false;
        PlayClick();
    }
}

// The returned text names queue entries that could not be restored; empty means all came back.
void TfrmMain::RestoreQueue() {
    std::string gone = core_->RestoreQueue();
    RefreshQueue();
    LoadPanelFromCurrent();
    // The panel's selection is enabled when the first row is a title and some row is current.
    if (!Queue().Empty() && !Queue().Row(0).IsFile())
        dvdPanel_->SetSelectionEnabled(Queue().CurrentRow() >= 0);
    if (!gone.empty()) ShowMessage(gone, "Warning", TMsgIcon::Warning);
}

void TfrmMain::AddFilesClick() {
    QStringList files = services_.Dialogs->OpenFiles(this, "Add video and audio files", Q(MediaFileFilter()));
    if (!files.isEmpty()) OpenSourcePaths(files);
}

void TfrmMain::ClearClick() {
    // Clear and Remove do nothing during a run.
    if (Run().Running()) return;
    Queue().Clear();
    dvdPanel_->ClearPanel();
    RefreshQueue();
}

void TfrmMain::RemoveClick() {
    if (Run().Running()) return;
    if (Queue().CurrentRow() >= 0) StopPreview(); // the row may be the one playing
    // Remove acts on the queue's current row after the refresh-free stop above.
    Queue().Remove();
    RefreshQueue();
    LoadPanelFromCurrent();
}

void TfrmMain::SetRunning(bool running) {
    for (QWidget* w : std::initializer_list<QWidget*>{btnAddDVD_, btnClear_, btnStart_, btnBigStart_,
                                                      btnStart2_, btnAdd_, btnRemove_})
        w->setEnabled(!running);
    // Stop and Pause follow the running state, but Resume starts disabled; PausedChanged switches
    // Pause and Resume later.
    btnStop_->setEnabled(running);
    btnPause_->setEnabled(running);
    btnResume_->setEnabled(false);
}

void TfrmMain::StartClick() {
    TRunController& run = Run();
    if (run.Running()) return;
    // The count is taken before StartRun and used for the summary after the run.
    runEntries_ = Queue().CheckedCount();
    bool started = core_->StartRun();
    RefreshQueue();
    ShowOutputFolder();
    if (!started) {
        // A failed start shows the summary only when FailedCount is positive and more than one
        // start failure is listed.
        if (run.FailedCount() > 0 && run.StartFailures().size() > 1)
            ShowMessage(run.SummaryText(runEntries_), "Warning", TMsgIcon::Warning);
        return;
    }
    // The progress window is made once; its PausedChanged connection is made only with it, so it
    // is not doubled on later runs.
    if (!frmProgress_) {
        frmProgress_ = new TfrmProgress(run, *this, global_.SettingsIniPath(), this);
        connect(frmProgress_, &TfrmProgress::PausedChanged, this, [this](bool paused) {
            btnPause_->setEnabled(!paused);
            btnResume_->setEnabled(paused);
        });
    }
    // The run's callbacks are assigned on every start, replacing any from a previous run.
    run.OnProgressShown = [this](const TProgressInfo&, const TProgressLabels& labels) {
        frmProgress_->ShowProgress(labels, Run().BarPercent);
        lvFiles_->viewport()->update();
    };
    run.OnTaskEnded = [this](int, int, const TTerminateInfo&) {
        frmProgress_->SetBar(Run().BarPercent);
        // The check boxes are read at each task end, so a change made during the run counts.
        Run().OpenFolderAfter = frmProgress_->OpenFolderAfter();
        Run().ShutDownAfter = frmProgress_->ShutDownAfter();
        lvFiles_->viewport()->update();
    };
    run.OnRunEnded = [this] {
        SetRunning(false);
        frmProgress_->RunEnded();
        lvFiles_->viewport()->update();
    };
    // Buttons are disabled before the modal progress window opens.
    SetRunning(true);
    // After RunModal returns, WaitForRun keeps pumping events until the run is over or closeEvent
    // sets closing_.
    frmProgress_->RunModal();
    // Cancel stops the tasks; their ends arrive as queued work, each waking the wait.
    core_->WaitForRun([] { QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents); },
                      [this] { return closing_; });
    // The controls are enabled again here as well as by OnRunEnded, covering a wait ended by
    // closing.
    SetRunning(false);
    RefreshQueue();
    std::string summary = run.SummaryText(runEntries_);
    // While the window is closing the summary is not shown.
    if (!summary.empty() && !closing_) ShowMessage(summary, "Warning", TMsgIcon::Warning);
}

void TfrmMain::ShowOutputFolder() {
    // The folder in use: a stored one that could not be made gives way to the default.
    edtOutputDir_->setText(Q(core_->Settings().OutputDir()));
}

void TfrmMain::BrowseClick() {
    QString folder = services_.Dialogs->ChooseFolder(this, "Output Directory", edtOutputDir_->text());
    // A cancelled chooser or the same folder stores nothing.
    if (folder.isEmpty() || folder == edtOutputDir_->text()) return;
    std::string error;
    // The core checks and stores the folder; on failure its error text is shown and the field
    // keeps the old folder.
    if (!core_->SetOutputDir(S(folder), error)) {
        ShowMessage(error, "Warning", TMsgIcon::Warning);
        return;
    }
    edtOutputDir_->setText(folder);
}

void TfrmMain::OpenClick() {
    std::string folder = core_->Settings().OutputDir();
    if (folder.size() > 2) services_.Desktop->OpenFolder(Q(folder));
}

void TfrmMain::PlayClick() {
    if (Run().Running()) return;
    // The core plays the current row; the view is repainted to show the playing row.
    core_->PlayCurrent();
    lvFiles_->viewport()->update();
}

void TfrmMain::ShowPreviewControls() {
    const TPreviewControls& c = Preview().Controls;
    imgbtnPlay_->setEnabled(c.Play);
    imgbtnPause_->setEnabled(c.Pause);
    imgbtnStop_->setEnabled(c.Stop);
    imgbtnSnapshot_->setEnabled(c.Snapshot);
    lblPosition_->setText(QString::fromStdString(c.PositionText));
    lblDuration_->setText(QString::fromStdString(c.DurationText));
    trcPreview_->setEnabled(c.Bar);
    // A source without a duration has nowhere to seek to.
    trcPreview_->SetHandleVisible(c.BarSlider);
    // The range is set only when it changes, with a maximum of at least 1: a BarMax of 0 gives a
    // range of 0 to 1.
    if (trcPreview_->maximum() != std::max(1, c.BarMax)) trcPreview_->setRange(0, std::max(1, c.BarMax));
    // During a drag the user's position is kept; otherwise the value is set with signals blocked
    // so the preview is not told to seek.
    if (!trcPreview_->isSliderDown()) {
        QSignalBlocker quiet(trcPreview_);
        trcPreview_->setValue(c.BarPos);
    }
    // With the bar disabled the panel is repainted, since no picture updates it.
    if (!c.Bar) pnlVideo_->update();
}

void TfrmMain::SnapshotClick() {
    // The preview receives a copy of the settings taken now.
    TSettings settings = core_->Settings();
    Preview().Snapshot(settings);
}

void TfrmMain::OpenSettings(bool saveCategories) {
    StopPreview();
    formatPicker_->HideList();
    // The button beside the format box hands the dialog the main list's expansions.
    if (saveCategories) formatPicker_->ListBox().SaveFormatListState();
    // The settings dialog is made once; FormatChanged rebuilds the main format list each time.
    if (!frmSettings_) {
        frmSettings_ = new TfrmSettings(global_.SettingsIniPath(), global_.FormatIniPath(),
                                        *services_.Dialogs, this, core_->FormatAvailability());
        connect(frmSettings_, &TfrmSettings::FormatChanged, this,
                [this] { formatPicker_->BuildFormatList(); });
    }
    frmSettings_->Run();
}

void TfrmMain::OpenPreference() {
    StopPreview();
    if (!frmPreference_) {
        // A copy of the services with the settings path of global_, so the preference dialog reads
        // the same file as the core.
        TUiServices services = services_;
        services.SettingsIniPath = global_.SettingsIniPath();
        frmPreference_ = new TfrmPreference(global_.SettingsIniPath(), services, this);
    }
    frmPreference_->exec();
}

void TfrmMain::OpenFileInfo() {
    int row = Queue().CurrentRow();
    // The info window is made once; with no current row it is shown with an empty source and name.
    if (!frmFileInfo_) frmFileInfo_ = new TfrmFileInfo(this);
    if (row < 0) {
        frmFileInfo_->ShowFor("", "");
        return;
    }
    // A title is probed as the run would read it: with the row's streams.
    std::string source = core_->SourceFor(row, TTitlePurpose::FileInfo);
    // The row's caption is the name the window shows.
    frmFileInfo_->ShowFor(source, Queue().Row(row).Caption);
}

void TfrmMain::OpenAbout() {
    if (!frmAbout_) frmAbout_ = new TfrmAbout(*services_.Desktop, this);
    frmAbout_->exec();
}

void TfrmMain::ChooseScheme(int scheme) {
    // Choosing the scheme in use stores nothing and repaints nothing.
    if (scheme == CurrentScheme()) return;
    ApplyScheme(scheme);
    lvFiles_->SetScheme(scheme);
    core_->Settings().SetSkinIndex(scheme);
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

void TfrmMain::OpenFolder(const std::string& folder) {
    services_.Desktop->OpenFolder(Q(folder));
}

void TfrmMain::PowerOff() {
    QString error;
    // The desktop's error text is added to the warning.
    if (!services_.Desktop->PowerOff(error))
        ShowMessage("The computer cannot be shut down: " + S(error), "Warning", TMsgIcon::Warning);
}

void TfrmMain::ShowException(const std::string& message, bool engineError) {
    // Engine errors are shown as warnings, other errors with the error icon.
    services_.Dialogs->Message(this, Q(ExceptionDisplayText(message)), Q(global_.ProductName()),
                               engineError ? TMsgIcon::Warning : TMsgIcon::Error);
}

void TfrmMain::CloseBySignal() {
    // The flag makes closeEvent skip the exit question.
    closeBySignal_ = true;
    // The progress window's loop ends first; the window closes once it has.
    if (frmProgress_ && frmProgress_->isVisible()) frmProgress_->CancelWithoutAsking();
    // The close is queued with a zero timer, so the progress window's cancel is handled by the
    // event loop before the window closes.
    QTimer::singleShot(0, this, [this] { close(); });
}

void TfrmMain::closeEvent(QCloseEvent* e) {
    // A second close during shutdown returns at once, skipping the question and the saving.
    if (closing_) return;
    if (!closeBySignal_ && !AskYesNo("Do you really want to exit?", "Warning")) {
        e->ignore();
        return;
    }
    // Set before saving, it also ends the WaitForRun loop in StartClick and suppresses its
    // summary.
    closing_ = true;
    formatPicker_->ListBox().SaveFormatListState();
    // Saved as base64 text, which FirstShow decodes at the next start.
    core_->Settings().SetMainWindowGeometry(saveGeometry().toBase64().toStdString());
    std::string error;
    // A queue that cannot be stored is only logged; closing goes on.
    if (!core_->SaveQueue(error)) AppendLog("The queue cannot be stored: " + error);
    // The run stops and the player's threads end before the window goes.
    core_->Close();
    // The close is accepted only after the core has been closed.
    e->accept();
}

void TfrmMain::resizeEvent(QResizeEvent* e) {
    QMainWindow::resizeEvent(e);
    // Pictures and snapshots follow the panel's size, the bar's range its width.
    if (core_ && pnlVideo_) {
        // Resizes can arrive before the core and the panel exist, which the check above covers;
        // afterwards each one updates the preview's sizes.
        Preview().SetVideoPanel(pnlVideo_, pnlVideo_->width(), pnlVideo_->height());
        Preview().SetBarWidth(trcPreview_->width());
    }
}

} // namespace zarn
