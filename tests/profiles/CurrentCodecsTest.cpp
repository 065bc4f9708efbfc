// The H.265, AV1 and VP9 formats on the anamorphic test title: codec, tag,
// container, pixel shape, constant quality, and the disc's sound copied as it
// is where the container takes it.
#include "profiles/FormatCatalogue.h"
#include "profiles/FormatDefinition.h"
#include "profiles/FormatProfileEditor.h"
#include "profiles/OptionBuilder.h"

#include "ProfileTestFiles.h"
#include "app/dvd/DVDPlugIn.h"
#include "app/dvd/DvdSource.h"
#include "common/IniFile.h"
#include "engine/AVPtr.h"
#include "engine/FFmpegHeaders.h"
#include "engine/FFmpegLoader.h"
#include "engine/FFmpegLogger.h"
#include "engine/MediaConverter.h"

#include <algorithm>
#include <fstream>
#include <iterator>

using namespace zarn;

namespace {

// The function-local static builds the path once, on first call, and every caller gets the same
// string.
const std::string& WideDisc() {
    static const std::string disc = std::string(ZARN_TEST_DVD_DIR) + "/wide";
    return disc;
}

// What one output holds, read back with the libraries.
struct TOutputFacts {
    std::string container;
    // Set when the first 64 bytes of the file contain "webm". Matroska and WebM report the same
    // demuxer name, so only this flag tells the test which one it got.
    bool webmDocType = false;
    AVCodecID video = AV_CODEC_ID_NONE, audio = AV_CODEC_ID_NONE;
    // Compared only when a case names a tag; 0 in a case means any tag is accepted.
    uint32_t videoTag = 0;
    int width = 0, height = 0;
    // Starts at 0/1, so a video stream whose shape the libraries cannot guess leaves num at 0,
    // which the frame-size test accepts as square.
    AVRational sar{0, 1};
    std::string audioBytes; // every audio packet, in order
};

// Opens the file and keeps the facts of the video stream (the last one if there are several) and
// the first audio stream, then concatenates every packet of that audio stream. Returns false only
// when opening fails or the stream info cannot be found. In that last case the container name is
// still filled in, but streams and packets are skipped.
bool ReadOutput(const std::string& path, TOutputFacts& f) {
    AVFormatContext* ic = nullptr;
    if (avformat_open_input(&ic, path.c_str(), nullptr, nullptr) < 0) return false;
    bool ok = avformat_find_stream_info(ic, nullptr) >= 0;
    f.container = ic->iformat->name;
    // -1 means no audio stream has been seen; no packet matches it, so a file without sound leaves
    // audioBytes empty.
    int audioIndex = -1;
    for (unsigned i = 0; ok && i < ic->nb_streams; ++i) {
        const AVCodecParameters* par = ic->streams[i]->codecpar;
        if (par->codec_type == AVMEDIA_TYPE_VIDEO) {
            f.video = par->codec_id;
            f.videoTag = par->codec_tag;
            f.width = par->width;
            f.height = par->height;
            // Matroska keeps the shape in its display size, not in the stream.
            f.sar = av_guess_sample_aspect_ratio(ic, ic->streams[i], nullptr);
        } else if (par->codec_type == AVMEDIA_TYPE_AUDIO && audioIndex < 0) {
            f.audio = par->codec_id;
            audioIndex = static_cast<int>(i);
        }
    }
    AVPacket* pkt = av_packet_alloc();
    // A failed packet allocation ends the loop at once; av_packet_free then receives a null
    // pointer.
    while (ok && pkt && av_read_frame(ic, pkt) >= 0) {
        if (pkt->stream_index == audioIndex)
            f.audioBytes.append(reinterpret_cast<char*>(pkt->data), pkt->size);
        // Each packet is unreferenced after use so the one allocation can be reused for the next
        // read.
        av_packet_unref(pkt);
    }
    av_packet_free(&pkt);
    avformat_close_input(&ic);
    // Matroska and WebM share a demuxer: the EBML header tells them apart.
    std::ifstream in(path, std::ios::binary);
    // Only the first 64 bytes are searched. A shorter file leaves the rest of the buffer
    // zero-filled, and zeros cannot form the word.
    std::string head(64, '\0');
    in.read(head.data(), static_cast<std::streamsize>(head.size()));
    f.webmDocType = head.find("webm") != std::string::npos;
    return ok;
}

// The AC-3 stream 0x80 of the disc as its VOB holds it.
std::string SourceAc3Bytes() {
    // Stays empty when the VOB cannot be opened, and the test's minimum-size check then fails.
    std::string bytes;
    AVFormatContext* ic = nullptr;
    const std::string vob = WideDisc() + "/VIDEO_TS/VTS_01_1.VOB";
    if (avformat_open_input(&ic, vob.c_str(), nullptr, nullptr) < 0) return bytes;
    if (avformat_find_stream_info(ic, nullptr) >= 0) {
        AVPacket* pkt = av_packet_alloc();
        while (pkt && av_read_frame(ic, pkt) >= 0) {
            const AVStream* st = ic->streams[pkt->stream_index];
            // Packets are picked by the stream id the program stream carries, not by index, so the
            // order in which the demuxer numbers its streams does not matter.
            if (st->id == 0x80) bytes.append(reinterpret_cast<char*>(pkt->data), pkt->size);
            av_packet_unref(pkt);
        }
        av_packet_free(&pkt);
    }
    avformat_close_input(&ic);
    return bytes;
}

class CurrentCodecs : public ::testing::Test {
protected:
    // Loads the libraries, then turns off passing events to the main thread for both the logger
    // and the converter. Convert reads last_ right after StartTask, so it relies on the terminate
    // handler having run by then. Any failed ASSERT ends SetUp, and the test body is then skipped.
    void SetUp() override {
        ASSERT_TRUE(FFLoader().LoadLibs(EngineLibs)) << FFLoader().LastErrMsg();
        FFLogger().SetTriggerEventInMainThread(false);
        conv_.SetTriggerEventInMainThread(false);
        conv_.OnTerminate = [this](TCustomMediaConverter*, const TTerminateInfo& info) {
            // Reports with a negative task index are ignored, so last_ keeps the reset value
            // Convert gave it.
            if (info.TaskIndex >= 0) last_ = info;
        };
        TDVDPlugIn& plugIn = DVDPlugIn();
        ASSERT_TRUE(plugIn.Load(std::string(ZARN_BIN_DIR) + "/LibAV/")) << plugIn.LastErrMsg();
        RegisterDvdSource(plugIn);
        // The wide disc must list exactly one title; that is title 0, which Convert selects.
        ASSERT_EQ(plugIn.DVDEnumTitle(WideDisc()), 1);
        ASSERT_TRUE(plugIn.DVDGetTitle(0, title_));
        dir_ = test::ScratchDir();
        // The file name is appended straight onto dir_, so every test in this fixture writes its
        // profiles into its own scratch directory.
        settings_ = dir_ + "zarndvdripper.ini";
    }
    // Undoes the registration made in SetUp, so no DVD source stays registered after the test.
    void TearDown() override { UnregisterDvdSource(); }

    // Stores the format's default profile with the dialog's logic, changed by `edit`.
    template <typename Edit> void StoreProfile(int32_t code, Edit edit) {
        // Runs the profile dialog's logic with no host: picks the format by name and code, resets
        // to its defaults, sets the zoom box to its second item, then applies edit before the
        // profile is written.
        TFormatProfileEditor editor(settings_, format_, nullptr);
        editor.SetPendingFormat(FormatCatalogue::FormatNameOfCode(code), std::to_string(code));
        editor.btnDefaultClick();
        editor.Box(TProfileBoxId::Zoom).Select(1);
        edit(editor);
        // The format's section is erased first, so keys left by an earlier case or test cannot
        // survive into the written profile.
        TIniFile(settings_).EraseSection(FormatSectionName(code));
        ASSERT_TRUE(editor.WriteProfile());
    }

    // Builds the options of the title as a run does and converts it.
    TOutputOptions Convert(int32_t code, const std::string& out, TOptionBuilder& builder) {
        // The entry and the DVD selection both name audio stream 0x80, the same AC-3 stream
        // SourceAc3Bytes reads. This is what lets the passthrough check compare bytes.
        TlvFilesRecord entry;
        entry.AudioStreamId = 0x80;
        // The zoom mode comes from the stored profile, with "lbox" when the key is absent.
        entry.ZoomMode = TIniFile(settings_).ReadString(FormatSectionName(code), "parazoom", "lbox");
        TDVDSelectRecord select;
        select.TitleIndex = 0;
        select.AudioStreamId = 0x80;
        DVDPlugIn().DVDSetParam(select);
        TInputOptions in;
        TOutputOptions o;
        o.FileName = out;
        builder.BuildTitleOptions(entry, code, o, title_, in);
        // Clearing the tasks makes the new task index 0, which StartTask(0) assumes. Resetting
        // last_ stops a previous run's report from passing for this one.
        conv_.ClearTasks();
        last_ = TTerminateInfo{};
        int task = conv_.AddTask(DvdSourceName(WideDisc()), &in);
        EXPECT_GE(task, 0) << conv_.LastErrMsg();
        EXPECT_TRUE(conv_.SetOutputFile(task, out, &o)) << conv_.LastErrMsg();
        conv_.StartTask(0);
        EXPECT_FALSE(last_.Exception) << last_.ExceptionMsg;
        EXPECT_TRUE(last_.Finished);
        return o;
    }

    const std::string format_ = test::ShippedFormatFile();
    std::string dir_, settings_;
    TDVDTitleRecord title_;
    TMediaConverter conv_;
    TTerminateInfo last_;
};

} // namespace

// Each format with "Passthrough" chosen: MKV and MP4 keep the disc's AC-3
// bytes, WebM takes Opus and says so. The picture stays 720x576 with the
// 16:9 disc's pixel shape, encoded at the format's constant quality.
TEST_F(CurrentCodecs, EachFormatKeepsShapeQualityAndSound) {
    struct TCase {
        int32_t code;
        AVCodecID video;
        uint32_t tag; // 0: whatever the muxer writes
        const char* container;
        bool webm;
        AVCodecID audio;
    };
    // 2800 is the only MP4 case and the only one whose tag (hvc1) is checked. 2801 and 2802 are
    // Matroska with copied AC-3. 2803 and 2804 are WebM, where AC-3 is not taken and Opus is
    // expected instead.
    const TCase cases[] = {
        {2800, AV_CODEC_ID_HEVC, MKTAG('h', 'v', 'c', '1'), "mov,mp4,m4a,3gp,3g2,mj2", false,
         AV_CODEC_ID_AC3},
        {2801, AV_CODEC_ID_HEVC, 0, "matroska,webm", false, AV_CODEC_ID_AC3},
        {2802, AV_CODEC_ID_AV1, 0, "matroska,webm", false, AV_CODEC_ID_AC3},
        {2803, AV_CODEC_ID_AV1, 0, "matroska,webm", true, AV_CODEC_ID_OPUS},
        {2804, AV_CODEC_ID_VP9, 0, "matroska,webm", true, AV_CODEC_ID_OPUS},
    };
    const std::string source = SourceAc3Bytes();
    // Requires a substantial source stream, so that the half-length and byte-search checks below
    // cannot pass trivially on tiny data.
    ASSERT_GT(source.size(), 10000u);
    for (const TCase& c : cases) {
        SCOPED_TRACE(FormatCatalogue::FormatNameOfCode(c.code));
        // Every case rewrites its own section with Passthrough chosen as the audio encoder.
        StoreProfile(c.code, [](TFormatProfileEditor& e) {
            e.Box(TProfileBoxId::AudioEncoder).SetText("Passthrough");
        });
        const TQualityOffer offer = ReadQualityOffer(format_, c.code);
        ASSERT_TRUE(offer.Offered);
        TOptionBuilder builder(settings_, format_, nullptr);
        const std::string out =
            dir_ + std::to_string(c.code) + "." + TFormatDefinition(format_, c.code).FileExt();
        TOutputOptions o = Convert(c.code, out, builder);

        // Constant quality: the default CRF, and no bit rate to cap it.
        EXPECT_LE(o.VideoBitrate, 0);
        EXPECT_NE(o.ExtOptions.find("vpriv=crf=" + std::to_string(offer.Default)), std::string::npos)
            << o.ExtOptions;
        EXPECT_NE(o.ExtOptions.find("vpriv=b=0"), std::string::npos);

        TOutputFacts f;
        ASSERT_TRUE(ReadOutput(out, f));
        EXPECT_EQ(f.container, c.container);
        EXPECT_EQ(f.webmDocType, c.webm);
        EXPECT_EQ(f.video, c.video);
        if (c.tag) {
            EXPECT_EQ(f.videoTag, c.tag);
        }
        EXPECT_EQ(f.width, 720);
        EXPECT_EQ(f.height, 576);
        // 64/45 pixels on a 720x576 picture give a display width of 720 × 64/45 = 1024, so the
        // picture shows as 1024x576, which is 16:9.
        EXPECT_EQ(av_cmp_q(f.sar, AVRational{64, 45}), 0) << f.sar.num << "/" << f.sar.den;
        EXPECT_EQ(f.audio, c.audio);
        if (c.audio == AV_CODEC_ID_AC3) {
            // Copying is reported to the engine as the codec "copy", and the builder adds no note.
            EXPECT_EQ(o.AudioCodec, "copy");
            EXPECT_TRUE(builder.Notes.empty());
            // The source's frames, byte for byte, for most of the title.
            EXPECT_GT(f.audioBytes.size(), source.size() / 2);
            // std::search finds the whole output audio as one unbroken run inside the source, so
            // the frames were neither re-encoded nor reordered.
            EXPECT_NE(std::search(source.begin(), source.end(), f.audioBytes.begin(), f.audioBytes.end()),
                      source.end());
        } else {
            // WebM cannot take the AC-3, so exactly one note is expected, naming both the source
            // codec and the Opus encoder used instead.
            ASSERT_EQ(builder.Notes.size(), 1u);
            EXPECT_NE(builder.Notes[0].find("ac3"), std::string::npos) << builder.Notes[0];
            EXPECT_NE(builder.Notes[0].find("libopus"), std::string::npos) << builder.Notes[0];
        }
    }
}

// A chosen frame size gives square pixels; a typed bit rate replaces the quality.
TEST_F(CurrentCodecs, FrameSizeAndTypedBitRate) {
    StoreProfile(2801, [](TFormatProfileEditor& e) {
        // Format 2801 writes Matroska. The typed bit rate is in kbit/s: "1500" reaches the options
        // as 1500000.
        e.Box(TProfileBoxId::VideoSize).Select(3); // 1024x576
        e.Box(TProfileBoxId::VideoBitRate).SetText("1500");
    });
    TOptionBuilder builder(settings_, format_, nullptr);
    TOutputOptions o = Convert(2801, dir_ + "sized.mkv", builder);
    EXPECT_EQ(o.VideoBitrate, 1500000);
    // With a bit rate typed in, no CRF option of any kind is passed.
    EXPECT_EQ(o.ExtOptions.find("crf="), std::string::npos) << o.ExtOptions;
    TOutputFacts f;
    ASSERT_TRUE(ReadOutput(dir_ + "sized.mkv", f));
    EXPECT_EQ(f.width, 1024);
    EXPECT_EQ(f.height, 576);
    // Square pixels may come back as no ratio at all (num 0) or as 1/1. At 1024x576 either way
    // gives the same 16:9 picture as the anamorphic source.
    EXPECT_TRUE(f.sar.num == 0 || av_cmp_q(f.sar, AVRational{1, 1}) == 0) << f.sar.num << "/" << f.sar.den;
}

// The dialog's quality and preset reach the encoder's options; the command
// line's choices take their place without being stored; values out of the
// encoder's range are refused with the range.
TEST_F(CurrentCodecs, QualityAndSpeedChoices) {
    // For 2802 the quality 40 and speed "10" are accepted, while "veryslow" is refused by
    // SetSpeed.
    StoreProfile(2802, [](TFormatProfileEditor& e) {
        e.SetQualityText("40");
        EXPECT_TRUE(e.SetSpeed("10"));
        EXPECT_FALSE(e.SetSpeed("veryslow"));
    });
    TlvFilesRecord entry;
    TInputOptions in;
    TOutputOptions o;
    TOptionBuilder builder(settings_, format_, nullptr);
    // A default entry is enough here: only the video options are checked, and nothing is
    // converted.
    builder.BuildTitleOptions(entry, 2802, o, title_, in);
    EXPECT_NE(o.ExtOptions.find("vpriv=crf=40"), std::string::npos) << o.ExtOptions;
    EXPECT_NE(o.ExtOptions.find("vpriv=preset=10"), std::string::npos) << o.ExtOptions;

    // The overrides are quality 20, speed "4" and audio "opus". The last one must come out as the
    // encoder name "libopus".
    builder.SetOverrides(TProfileOverrides{20, "4", "opus"});
    o = TOutputOptions{};
    builder.BuildTitleOptions(entry, 2802, o, title_, in);
    EXPECT_NE(o.ExtOptions.find("vpriv=crf=20"), std::string::npos) << o.ExtOptions;
    EXPECT_NE(o.ExtOptions.find("vpriv=preset=4"), std::string::npos) << o.ExtOptions;
    EXPECT_EQ(o.AudioCodec, "libopus");
    // The stored quality is still 40, so the overrides reached the options without being written
    // to the settings.
    EXPECT_EQ(TIniFile(settings_).ReadString(FormatSectionName(2802), "paraQuality", ""), "40");

    // Collects every message the editor shows, so the test can count them and read the range text.
    struct TMessages : IProfileDialogHost {
        std::vector<std::string> Texts;
        void ShowMessage(const std::string& text) override { Texts.push_back(text); }
        void ShowInputError(const std::string& text) override { Texts.push_back(text); }
        void Beep() override {}
        void FocusBox(TProfileBoxId) override {}
    } host;
    // Covers above the range, zero, negative, non-numeric and empty input. Each must make OK fail
    // with exactly one message that states the range 1 to 63.
    for (const char* bad : {"64", "0", "-1", "abc", ""}) {
        TFormatProfileEditor editor(settings_, format_, &host);
        editor.SetPendingFormat(FormatCatalogue::FormatNameOfCode(2802), "2802");
        editor.SetQualityText(bad);
        host.Texts.clear();
        EXPECT_FALSE(editor.btnOkClick()) << bad;
        ASSERT_EQ(host.Texts.size(), 1u) << bad;
        EXPECT_NE(host.Texts[0].find("from 1 to 63"), std::string::npos) << host.Texts[0];
    }
    // None of the refused editors wrote its value, so the stored quality is unchanged.
    EXPECT_EQ(TIniFile(settings_).ReadString(FormatSectionName(2802), "paraQuality", ""), "40");
}
