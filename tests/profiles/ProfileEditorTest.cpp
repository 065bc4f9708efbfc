/*
 * Tests for the format profile editor, driven through a fake dialog host that records each
 * message, beep, focus change, list rebuild and close. The fixture writes a small format
 * definition file and builds the editor on a settings path and that definition path. Each test
 * then works the editor's public steps, such as showing the form, picking a pending format,
 * typing, leaving a box, Default, OK and Cancel. It checks the boxes' items, text and enabled
 * state, the host's recorded calls, and what the settings file holds afterwards. The last tests
 * cover EnsureFormatProfile, pasted text and a settings file that cannot be written.
 */
#include "profiles/FormatProfileEditor.h"

#include "ProfileTestFiles.h"
#include "common/IniFile.h"

using namespace zarn;
using Box = TProfileBoxId;

namespace {

// Stands in for the real dialog: every host call is appended or counted, and nothing is shown.
// Tests clear these vectors and counters between table rows so each row sees only its own calls.
struct FakeDialog : IProfileDialogHost {
    std::vector<std::string> messages, inputErrors;
    std::vector<Box> focused;
    int beeps = 0, rebuilds = 0, closes = 0;
    void ShowMessage(const std::string& text) override { messages.push_back(text); }
    void ShowInputError(const std::string& text) override { inputErrors.push_back(text); }
    void Beep() override { ++beeps; }
    void FocusBox(Box box) override { focused.push_back(box); }
    void RebuildMainFormatList() override { ++rebuilds; }
    void CloseDialog() override { ++closes; }
};

// Section 1 is a full video and audio format whose i-keys mark default positions: 1 picks the
// second item and iChannel=2 picks "stereo 2 channels". Section 2700 has an empty video encoder
// list. Section 5 has an empty size list, only "null" as audio encoder, and iChannel=7 on a
// one-item list.
const char* const kDefinition = R"([formatInfo1]
Format=ipod
VideoSize=320x240,640x480,as source
VideoBitRate=512,768
FrameRate=25,29.97
VideoEncoder=MPEG-4,H264,XviD,mov
SampleRate=44100,48000
AudioBitRate=96,128,64.5
AudioEncoder=AAC,MP3,pcm_mulaw
Channel=as source,mono 1 channel,stereo 2 channels
Volume=50%,100%,90%
iVideoSize=1
iVideoBitRate=1
iFrameRate=1
iVideoEncoder=1
iSampleRate=1
iAudioBitRate=1
iAudioEncoder=1
iChannel=2
iVolume=1
paraBitExact=TRUE
paraMaxBitrate=768
paraBufferSize=abc
paraLevel=13
paraQscale=0
paraGop=250
paraCoder=0

[formatInfo2700]
VideoSize=320x240
VideoEncoder=
AudioEncoder=MP3
AudioBitRate=128
SampleRate=44100
Channel=stereo 2 channels
Volume=100%
iVideoSize=0

[formatInfo5]
VideoSize=
VideoEncoder=MPEG-4
AudioEncoder=null
Channel=mono 1 channel
iChannel=7
)";

// Members are built in declaration order, so dir, settings and format exist before the editor
// takes them. The definition is written in SetUp, after construction, so tests reach it through
// FormShow, SetPendingFormat or LoadFormatProfile.
struct EditorFixture : ::testing::Test {
    std::string dir = test::ScratchDir();
    std::string settings = dir + "zarndvdripper.ini";
    std::string format = dir + "zarndvdformat.ini";
    FakeDialog host;
    TFormatProfileEditor editor{settings, format, &host};
    void SetUp() override { test::WriteText(format, kDefinition); }
};

} // namespace

// Stored choices override the definition. A position of -1 takes the typed para text, a valid
// position selects that item, and a position past the list leaves no selection.
TEST_F(EditorFixture, LoadsOffersAndStoredChoices) {
    TIniFile ini(settings);
    ini.WriteString("formatInfo1", "iVideoSize", "-1");
    ini.WriteString("formatInfo1", "paraVideoSize", "400x300");
    ini.WriteString("formatInfo1", "iVideoBitRate", "1");
    ini.WriteString("formatInfo1", "iAudioBitRate", "-1"); // typed, text absent: the dialog's default
    ini.WriteString("formatInfo1", "iVideoEncoder", "9");  // beyond the list
    ini.WriteString("formatInfo1", "paraZoom", "pan");
    editor.FormShow();
    EXPECT_EQ(editor.PendingFormatName(), "iPod Video MPEG-4");
    EXPECT_EQ(editor.PendingFormatCode(), "1");

    // The three items come from the VideoSize list of the definition, and DropDownCount matches
    // that count.
    const TProfileBox& size = editor.Box(Box::VideoSize);
    EXPECT_EQ(size.Items.size(), 3u);
    EXPECT_EQ(size.ItemIndex, -1);
    EXPECT_EQ(size.Text, "400x300");
    EXPECT_EQ(size.DropDownCount, 3);
    EXPECT_EQ(editor.Box(Box::VideoBitRate).Text, "768");
    EXPECT_EQ(editor.Box(Box::AudioBitRate).Text, "96");
    EXPECT_EQ(editor.Box(Box::AudioBitRate).ItemIndex, -1);
    EXPECT_EQ(editor.Box(Box::VideoEncoder).ItemIndex, -1);
    // Although the definition has iFrameRate=1, the settings store no frame rate here, and the box
    // shows item 0.
    EXPECT_EQ(editor.Box(Box::FrameRate).Text, "25"); // position 0 when nothing is stored
    EXPECT_EQ(editor.Box(Box::Zoom).Text, "Pan and Scan");
    for (int b = 0; b < ProfileBoxCount; ++b)
        EXPECT_TRUE(editor.Box(static_cast<Box>(b)).Enabled);

    // "center" is no item of the zoom box.
    ini.WriteString("formatInfo1", "paraZoom", "center");
    // Reloads from the settings file without a new FormShow, so the changed paraZoom is read
    // again.
    editor.LoadFormatProfile();
    EXPECT_EQ(editor.Box(Box::Zoom).ItemIndex, -1);
}

// Which groups are enabled depends on the encoder lists, not on the other lists of a section.
TEST_F(EditorFixture, EncoderListsDecideTheirGroups) {
    editor.SetPendingFormat("MP3", "2700");
    // A video size list alone does not enable the video group.
    EXPECT_EQ(editor.Box(Box::VideoSize).Items.size(), 1u);
    // Section 2700 has an empty VideoEncoder, so the whole video group, zoom included, is disabled
    // and grayed.
    for (Box b : {Box::VideoSize, Box::VideoBitRate, Box::FrameRate, Box::VideoEncoder, Box::Zoom}) {
        EXPECT_FALSE(editor.Box(b).Enabled);
        EXPECT_TRUE(editor.Box(b).Grayed);
    }
    for (Box b : {Box::SampleRate, Box::Channel, Box::Volume, Box::AudioEncoder, Box::AudioBitRate})
        EXPECT_TRUE(editor.Box(b).Enabled);

    editor.SetPendingFormat("x", "5");
    EXPECT_TRUE(editor.Box(Box::VideoSize).Enabled); // empty list, enabled for typing
    EXPECT_TRUE(editor.Box(Box::VideoSize).Items.empty());
    EXPECT_FALSE(editor.Box(Box::AudioEncoder).Enabled);
    EXPECT_FALSE(editor.Box(Box::Channel).Enabled); // group rule over its own list

    // For a code with no section, every box is emptied except Zoom, which keeps its own fixed
    // items, and all boxes are disabled.
    editor.SetPendingFormat("x", "77"); // no section at all
    for (int b = 0; b < ProfileBoxCount; ++b)
        if (static_cast<Box>(b) != Box::Zoom) {
            EXPECT_TRUE(editor.Box(static_cast<Box>(b)).Items.empty());
        }
    for (int b = 0; b < ProfileBoxCount; ++b)
        EXPECT_FALSE(editor.Box(static_cast<Box>(b)).Enabled);
}

// Default selects the definition's i-positions and replaces typed text. In section 1, iVideoSize=1
// gives 640x480 and iVideoEncoder=1 gives H264.
TEST_F(EditorFixture, DefaultSelectsTheDefinitionPositions) {
    editor.FormShow();
    editor.Box(Box::VideoSize).SetText("123x456");
    editor.btnDefaultClick();
    EXPECT_EQ(editor.Box(Box::VideoSize).Text, "640x480");
    EXPECT_EQ(editor.Box(Box::VideoEncoder).Text, "H264");
    EXPECT_EQ(editor.Box(Box::Channel).Text, "stereo 2 channels");
    EXPECT_EQ(editor.Box(Box::Zoom).Text, "Full screen");
    editor.SetPendingFormat("x", "5");
    editor.btnDefaultClick();
    EXPECT_EQ(editor.Box(Box::Channel).ItemIndex, -1); // position 7 of a one-item list
    EXPECT_FALSE(std::filesystem::exists(settings));   // Default writes nothing
}

// KeyPress takes the key by reference and changes it when it rejects it, so kept means the key
// came back unchanged. Each rejection beeps once. Numeric boxes also show a message, while the
// size box rejects without one, for example a second 'x' or a capital 'X'.
TEST_F(EditorFixture, TypingFilters) {
    editor.FormShow();
    struct Row {
        Box box;
        std::string before;
        char key;
        bool kept, message;
    };
    const Row rows[] = {
        {Box::VideoSize, "", '3', true, false},      {Box::VideoSize, "320", 'x', true, false},
        {Box::VideoSize, "320x", 'x', false, false}, {Box::VideoSize, "", 'x', true, false},
        {Box::VideoSize, "320", 'X', false, false},  {Box::VideoSize, "320x2", '\b', true, false},
        {Box::VideoBitRate, "12", '5', true, false}, {Box::VideoBitRate, "12", 'a', false, true},
        {Box::AudioBitRate, "64", '.', false, true}, {Box::SampleRate, "", '\b', true, false},
        {Box::SampleRate, "4", ' ', false, true},
    };
    for (const Row& r : rows) {
        host.messages.clear();
        host.beeps = 0;
        editor.Box(r.box).SetText(r.before);
        char key = r.key;
        // Passed as a copy so the row's key stays intact for comparison.
        editor.KeyPress(r.box, key);
        EXPECT_EQ(key == r.key, r.kept) << r.before << " + " << r.key;
        EXPECT_EQ(host.beeps, r.kept ? 0 : 1) << r.before << " + " << r.key;
        EXPECT_EQ(host.messages, r.message ? std::vector<std::string>{"Please enter numerical."}
                                           : std::vector<std::string>{});
    }
}

// Leaving a box validates its text. Odd sizes are rounded to even with a floor of 2, so 321x241
// becomes 320x240 and 0x240 becomes 2x240. Malformed text shows a message and restores the item at
// the definition's default position, for example 640x480 for iVideoSize=1.
TEST_F(EditorFixture, ChecksOnLeavingABox) {
    editor.FormShow();
    struct Row {
        Box box;
        std::string text;
        bool ok;
        std::string message;    // plain message, "" for none
        std::string inputError; // corrected size, "" for none
        std::string after;      // the box's text afterwards
    };
    const Row rows[] = {
        {Box::VideoSize, "320x240", true, "", "", "320x240"},
        {Box::VideoSize, "AS SOURCE", true, "", "", "AS SOURCE"},
        {Box::VideoSize, "321x241", false, "", "320x240", "320x240"},
        {Box::VideoSize, "0x240", false, "", "2x240", "2x240"},
        {Box::VideoSize, "1x1", false, "", "2x2", "2x2"},
        {Box::VideoSize, "320x", false, "Frame Size is not a valid value!", "", "640x480"},
        {Box::VideoSize, "", false, "Frame Size is not a valid value!", "", "640x480"},
        {Box::VideoSize, "-320x240", false, "Frame Size is not a valid value!", "", "640x480"},
        {Box::VideoBitRate, "800", true, "", "", "800"},
        {Box::VideoBitRate, "as source", true, "", "", "as source"},
        {Box::VideoBitRate, "8k", false, "Video BitRate is not a valid value!", "", "768"},
        {Box::AudioBitRate, "64.5", true, "", "", "64.5"},
        {Box::AudioBitRate, "", false, "Audio BitRate is not a valid value!", "", "128"},
        {Box::SampleRate, "44100", true, "", "", "44100"},
        {Box::SampleRate, "44.1", false, "Audio SampleRate is not a valid value!", "", "48000"},
        // Rates must be above zero.
        {Box::VideoBitRate, "0", false, "Video BitRate is not a valid value!", "", "768"},
        {Box::AudioBitRate, "0.0", false, "Audio BitRate is not a valid value!", "", "128"},
        {Box::SampleRate, "0", false, "Audio SampleRate is not a valid value!", "", "48000"},
    };
    for (const Row& r : rows) {
        host.messages.clear();
        host.inputErrors.clear();
        host.focused.clear();
        editor.Box(r.box).SetText(r.text);
        // Each failing row moves focus back to the box exactly once, while passing rows do not
        // touch focus.
        EXPECT_EQ(editor.ExitBox(r.box), r.ok) << r.text;
        EXPECT_EQ(host.messages,
                  r.message.empty() ? std::vector<std::string>{} : std::vector<std::string>{r.message})
            << r.text;
        if (r.inputError.empty()) {
            EXPECT_TRUE(host.inputErrors.empty()) << r.text;
        } else {
            EXPECT_EQ(host.inputErrors,
                      std::vector<std::string>{"Frame Size must be a multiple of 2.\nThe correct value:" +
                                               r.inputError});
        }
        EXPECT_EQ(editor.Box(r.box).Text, r.after) << r.text;
        EXPECT_EQ(host.focused.size(), r.ok ? 0u : 1u) << r.text;
    }
}

// OK writes the profile section key by key in a fixed order, and the test checks the full key
// list. Items are mapped to engine values: H264 becomes libx264, "stereo 2 channels" becomes 2,
// and 100% becomes 256. The typed 400x300 matches no item, so iVideoSize is stored as -1.
TEST_F(EditorFixture, OkWritesKeyByKeyInOrder) {
    editor.FormShow();
    editor.btnDefaultClick();                      // 640x480, 768, 29.97, H264, 48000, 128, MP3, stereo, 100%
    editor.Box(Box::VideoSize).SetText("400x300"); // typed
    editor.btnOkClick();
    EXPECT_EQ(host.rebuilds, 1);
    EXPECT_EQ(host.closes, 1);

    TIniFile ini(settings);
    const std::vector<std::string> order = {
        "Description",    "iVideoSize",       "iVideoBitRate", "iVideoEncoder", "iFrameRate",
        "iSampleRate",    "iAudioBitRate",    "iChannel",      "iVolume",       "iAudioEncoder",
        "paraVideoSize",  "paraVideoBitRate", "paraFrameRate", "paraZoom",      "paraVideoEncoder",
        "paraBitExact",   "paraMaxBitrate",   "paraLevel",     "paraGop",       "paraCoder",
        "paraSampleRate", "paraAudioBitRate", "paraChannel",   "paraVolume",    "paraAudioEncoder"};
    EXPECT_EQ(ini.ReadSection("formatInfo1"), order);
    const std::pair<const char*, const char*> values[] = {
        {"Description", "iPod Video MPEG-4"},
        {"iVideoSize", "-1"},
        {"iVideoEncoder", "1"},
        {"iChannel", "2"},
        {"paraVideoSize", "400x300"},
        {"paraVideoBitRate", "768"},
        {"paraFrameRate", "29.97"},
        {"paraZoom", "full"},
        {"paraVideoEncoder", "libx264"},
        {"paraBitExact", "TRUE"},
        {"paraCoder", "0"},
        {"paraSampleRate", "48000"},
        {"paraAudioBitRate", "128"},
        {"paraChannel", "2"},
        {"paraVolume", "256"},
        {"paraAudioEncoder", "libmp3lame"},
    };
    for (auto [key, value] : values)
        EXPECT_EQ(ini.ReadString("formatInfo1", key, "?"), value) << key;
    // OK also records the chosen format under settings.
    EXPECT_EQ(ini.ReadString("settings", "FormatName", ""), "iPod Video MPEG-4");
    EXPECT_EQ(ini.ReadString("settings", "FormatCode", ""), "1");
    // OK writes the lstformat section with one key per catalogue category.
    EXPECT_EQ(ini.ReadSection("lstformat").size(), static_cast<size_t>(FormatCatalogue::CategoryCount));
}

// Volume maps at 256 per 100%, so 50% gives 128 and 400% gives 1024. A paraZoom of "center"
// matches no zoom item and is left as stored.
TEST_F(EditorFixture, OkMapsItemsAndSkipsWhatItCannotMap) {
    TIniFile ini(settings);
    ini.WriteString("formatInfo1", "paraZoom", "center");
    ini.WriteString("formatInfo1", "paraVideoEncoder", "former");
    ini.WriteString("formatInfo1", "paraVolume", "former");
    editor.FormShow();
    struct Row {
        int video, volume, audio, channel;
        const char *venc, *volumeOut, *aenc, *channelOut;
    };
    const Row rows[] = {
        {2, 0, 0, 0, "libxvid", "128", "libfaac", "as source"},
        {3, 1, 2, 1, "mov", "256", "pcm_mulaw", "1"},
        {-1, 2, -1, -1, "mov", "256", "pcm_mulaw", "1"}, // no selection / "90%": nothing written
    };
    // Each row's values carry over into the next, which is why the third row expects the same
    // output as the second.
    for (const Row& r : rows) {
        editor.Box(Box::VideoEncoder).Select(r.video);
        editor.Box(Box::Volume).Select(r.volume);
        editor.Box(Box::AudioEncoder).Select(r.audio);
        editor.Box(Box::Channel).Select(r.channel);
        editor.btnOkClick();
        EXPECT_EQ(ini.ReadString("formatInfo1", "paraVideoEncoder", ""), r.venc);
        EXPECT_EQ(ini.ReadString("formatInfo1", "paraVolume", ""), r.volumeOut);
        EXPECT_EQ(ini.ReadString("formatInfo1", "paraAudioEncoder", ""), r.aenc);
        EXPECT_EQ(ini.ReadString("formatInfo1", "paraChannel", ""), r.channelOut);
        EXPECT_EQ(ini.ReadString("formatInfo1", "paraZoom", ""), "center");
        EXPECT_FALSE(ini.ValueExists("formatInfo1", "paraLevel")); // only for H264
    }
    EXPECT_EQ(MapVideoEncoderItem("H264"), "libx264");
    // The trailing space is trimmed before mapping.
    EXPECT_EQ(MapAudioEncoderItem("pcm_mulaw "), "pcm_mulaw");
    EXPECT_EQ(MapAudioEncoderItem("AMR_NB"), "libopencore_amrnb");
    EXPECT_EQ(MapVolumeItem("400%"), "1024");
    EXPECT_EQ(MapVolumeItem("x%"), "");
}

// Picking another format loads its boxes at once, but Cancel leaves the settings file byte for
// byte as before.
TEST_F(EditorFixture, CancelWritesNothing) {
    TIniFile ini(settings);
    ini.WriteString("settings", "FormatName", "iPod Video MPEG-4 (*.mp4)");
    ini.WriteString("settings", "FormatCode", "0");
    const std::string before = test::ReadText(settings);
    editor.FormShow();
    // Expands category 27 so that row 28 of the catalogue shows the MP3 entry.
    editor.Catalogue().ToggleCategory(27);
    editor.CatalogueMouseDown(28, 100); // "MP3 MPEG Layer-3 Audio (*.mp3)"
    EXPECT_EQ(editor.PendingFormatCode(), "2700");
    EXPECT_EQ(editor.Box(Box::AudioEncoder).Items, std::vector<std::string>{"MP3"});
    editor.btnCancelClick();
    EXPECT_EQ(host.closes, 1);
    EXPECT_EQ(test::ReadText(settings), before);
}

// EnsureFormatProfile must store the same section that Default, Letterbox and OK write. It returns
// true only when it writes, and false both for an existing profile and for a code without a
// definition.
TEST_F(EditorFixture, MissingProfileIsStoredAsDefaultAndOkWouldWithLetterbox) {
    std::string reference = dir + "reference.ini";
    // A null host is allowed here, and this dialog writes into a separate reference file.
    TFormatProfileEditor dialog(reference, format, nullptr);
    dialog.SetPendingFormat("iPod Video H.264 (*.mp4)", "1");
    dialog.btnDefaultClick();
    dialog.Box(TProfileBoxId::Zoom).Select(1); // Letterbox: a missing zoom's meaning
    dialog.btnOkClick();

    ASSERT_TRUE(EnsureFormatProfile(settings, format, 1));
    EXPECT_EQ(TIniFile(settings).ReadString("formatInfo1", "paraZoom", ""), "lbox");
    TIniFile a(settings), b(reference);
    ASSERT_EQ(a.ReadSection("formatInfo1"), b.ReadSection("formatInfo1"));
    for (const auto& key : a.ReadSection("formatInfo1"))
        EXPECT_EQ(a.ReadString("formatInfo1", key, ""), b.ReadString("formatInfo1", key, "")) << key;
    EXPECT_FALSE(a.SectionExists("settings")); // the chosen format is the caller's business

    // An existing profile is kept, and a code without a definition stores nothing.
    a.WriteString("formatInfo1", "paraVideoSize", "mine");
    EXPECT_FALSE(EnsureFormatProfile(settings, format, 1));
    EXPECT_EQ(a.ReadString("formatInfo1", "paraVideoSize", ""), "mine");
    EXPECT_FALSE(EnsureFormatProfile(settings, format, 99));
    EXPECT_FALSE(a.SectionExists("formatInfo99"));
}

// Enter right after typing: OK checks the editable boxes first and stores nothing
// while one fails; the dialog stays open.
TEST_F(EditorFixture, OkChecksTheTypedBoxesFirst) {
    editor.FormShow();
    const std::string before = test::ReadText(settings);
    editor.Box(Box::VideoSize).SetText("320");
    // The typed "320" fails the size check, so OK returns false, shows one message, does not
    // close, and leaves the file untouched.
    EXPECT_FALSE(editor.btnOkClick());
    EXPECT_EQ(host.messages, std::vector<std::string>{"Frame Size is not a valid value!"});
    EXPECT_EQ(host.closes, 0);
    EXPECT_EQ(test::ReadText(settings), before);
    // Corrected, it stores.
    editor.Box(Box::VideoSize).SetText("320x240");
    EXPECT_TRUE(editor.btnOkClick());
    EXPECT_EQ(TIniFile(settings).ReadString("formatInfo1", "paraVideoSize", ""), "320x240");
}

// AcceptsText applies the typing filters to whole text. "64.5" fails for the audio bit rate as a
// typed '.' would, although leaving that box accepts it, and empty text passes.
TEST_F(EditorFixture, PastedTextPassesTheTypingFilters) {
    struct {
        Box box;
        const char* text;
        bool ok;
    } cases[] = {
        {Box::VideoSize, "640x480", true},    {Box::VideoSize, "640x48x0", false},
        {Box::VideoSize, "640 x 480", false}, {Box::VideoBitRate, "1200", true},
        {Box::VideoBitRate, "1.2k", false},   {Box::AudioBitRate, "64.5", false},
        {Box::SampleRate, "", true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(editor.AcceptsText(c.box, c.text), c.ok) << c.text;
}

TEST_F(EditorFixture, AnUnwritableSettingsFileKeepsTheDialogOpen) {
    // The folder under /proc cannot be created, so saving fails.
    TFormatProfileEditor dialog("/proc/zarn-no-such-folder/zarndvdripper.ini", format, &host);
    dialog.FormShow();
    // When writing fails, OK returns false, shows one message containing "cannot be saved", and
    // keeps the dialog open.
    EXPECT_FALSE(dialog.btnOkClick());
    ASSERT_EQ(host.messages.size(), 1u);
    EXPECT_NE(host.messages[0].find("cannot be saved"), std::string::npos);
    EXPECT_EQ(host.closes, 0);
}

// A missing section is reported by its bracketed name, a section without any encoder list gets its
// own message, and a complete entry loads without a message.
TEST_F(EditorFixture, ABrokenFormatEntryIsNamed) {
    // A format the file has no section for: empty, disabled boxes and a message, no crash.
    editor.SetPendingFormat("Flash Video Format (*.flv)", "1900");
    ASSERT_EQ(host.messages.size(), 1u);
    EXPECT_NE(host.messages[0].find("[formatInfo1900]"), std::string::npos) << host.messages[0];
    EXPECT_FALSE(editor.Box(Box::VideoEncoder).Enabled);
    // A section without any encoder list.
    test::WriteText(format, std::string(kDefinition) + "\n[formatInfo7]\nVideoSize=320x240\n");
    host.messages.clear();
    editor.SetPendingFormat("Broken", "7");
    ASSERT_EQ(host.messages.size(), 1u);
    EXPECT_NE(host.messages[0].find("offers no encoder"), std::string::npos) << host.messages[0];
    // A sound entry loads without a word.
    host.messages.clear();
    editor.SetPendingFormat("iPod Video MPEG-4", "1");
    EXPECT_TRUE(host.messages.empty());
}
