/*
 * A fixed-size modal window that shows what a probe of one source finds, in read-only fields
 * grouped under Video and Audio. Load runs its own TAVProbe on the source, turns the result into
 * texts with MakeFileInfo and writes each text into the field whose object name is paired with it;
 * ShowFor runs Load and then the dialog. The fields are reached by object name, so the names given
 * in the constructor and the table in Load have to match. When probing fails, the fields receive
 * the texts of a default-constructed TFileInfoTexts, overwriting what an earlier source left
 * there.
 */
#include "ui/WinFileInfo.h"

#include "engine/AVProbe.h"

#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace zarn {

namespace {

// The object name is how Field and Load find this edit again; no pointer to it is stored.
// Read-only edits still let the user select and copy the text.
QLineEdit* ReadOnlyField(QWidget* parent, const char* name) {
    auto* e = new QLineEdit(parent);
    e->setObjectName(name);
    e->setReadOnly(true);
    return e;
}

} // namespace

TfrmFileInfo::TfrmFileInfo(QWidget* parent)
    : QDialog(parent), lblFileName_(new QLabel(this)), lblDuration_(new QLabel(this)) {
    setObjectName("frmFileInfo");
    setWindowTitle("File infomation");
    // A fixed size also rules out resizing by the user.
    setFixedSize(420, 460);
    setModal(true);
    lblFileName_->setObjectName("lblFileName");
    lblDuration_->setObjectName("lblDuration");
    auto* v = new QVBoxLayout(this);
    auto* top = new QFormLayout;
    top->addRow("File Name:", lblFileName_);
    top->addRow("Duration:", lblDuration_);
    v->addLayout(top);
    auto* video = new QGroupBox("Video ", this);
    auto* vf = new QFormLayout(video);
    vf->addRow("Format:", ReadOnlyField(video, "edtVideoFormat"));
    vf->addRow("Resloution:", ReadOnlyField(video, "edtResolution"));
    vf->addRow("Bit Rate:", ReadOnlyField(video, "edtVideoBitRate"));
    vf->addRow("Frame Rate:", ReadOnlyField(video, "edtFrameRate"));
    vf->addRow("Total Frame:", ReadOnlyField(video, "edtTotalFrame"));
    v->addWidget(video);
    auto* audio = new QGroupBox("Audio", this);
    auto* af = new QFormLayout(audio);
    af->addRow("Format:", ReadOnlyField(audio, "edtAudioFormat"));
    af->addRow("Bit Rate:", ReadOnlyField(audio, "edtAudioBitRate"));
    af->addRow("Sample Rate:", ReadOnlyField(audio, "edtSampleRate"));
    af->addRow("Channel:", ReadOnlyField(audio, "edtChannel"));
    v->addWidget(audio);
    v->addStretch(1);
    auto* ok = new QPushButton("&Ok", this);
    ok->setObjectName("btnOk");
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(ok);
    v->addLayout(buttons);
    connect(ok, &QPushButton::clicked, this, [this] { accept(); });
}

// findChild searches all descendants, so it reaches the edits parented to the group boxes; an
// unknown name yields a null pointer.
QLineEdit* TfrmFileInfo::Field(const char* name) const {
    return findChild<QLineEdit*>(name);
}

bool TfrmFileInfo::Load(const std::string& source, const std::string& shownName) {
    TFileInfoTexts texts;
    TAVProbe probe;
    bool loaded = false;
    try {
        // Any exception derived from std::exception during loading counts as a failed probe
        // instead of leaving the window.
        loaded = probe.LoadFile(source);
    } catch (const std::exception&) {
        loaded = false; // the media libraries are missing: nothing to show
    }
    // On failure texts stays default-constructed, so the window never keeps values from a previous
    // source.
    if (loaded) texts = MakeFileInfo(probe, shownName);
    lblFileName_->setText(QString::fromStdString(texts.FileName));
    lblDuration_->setText(QString::fromStdString(texts.Duration));
    // The pointers refer into texts, which lives until the end of Load, past the loop that reads
    // them.
    const std::pair<const char*, const std::string*> fields[] = {
        {"edtVideoFormat", &texts.VideoFormat},   {"edtResolution", &texts.Resolution},
        {"edtVideoBitRate", &texts.VideoBitRate}, {"edtFrameRate", &texts.FrameRate},
        {"edtTotalFrame", &texts.TotalFrames},    {"edtAudioFormat", &texts.AudioFormat},
        {"edtAudioBitRate", &texts.AudioBitRate}, {"edtSampleRate", &texts.SampleRate},
        {"edtChannel", &texts.Channel},
    };
    // Field returns null for a name the constructor did not create, so every name here must be one
    // given to ReadOnlyField.
    for (const auto& [name, text] : fields)
        Field(name)->setText(QString::fromStdString(*text));
    // A probe that loaded but gave no file name is also reported as failure, though its other
    // texts have been shown.
    return loaded && !texts.FileName.empty();
}

void TfrmFileInfo::ShowFor(const std::string& source, const std::string& shownName) {
    // The result of Load is not looked at: the window opens even when nothing could be probed,
    // with the fields as Load left them.
    Load(source, shownName);
    exec();
}

} // namespace zarn
