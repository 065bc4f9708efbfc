// Feeds arbitrary bytes to the probe through an in-memory source and asks every
// question the file information window and the option builder ask.
#include "engine/AVProbe.h"
#include "engine/CustomSource.h"
#include "engine/FFmpegHeaders.h"
#include "engine/FFmpegLoader.h"
#include "engine/FFmpegLogger.h"

#include <cstring>

namespace {

// These hold the current input, which every FuzzSource made by the registered factory reads; they
// are set before each probe.
const uint8_t* fuzzData = nullptr;
size_t fuzzSize = 0;
// Keeps the answers from being optimised away.
volatile size_t fuzzSink = 0;

class FuzzSource : public zarn::ICustomSource {
public:
    // Returns 0 at or past the end, otherwise up to size bytes.
    int Read(uint8_t* buf, int size) override {
        if (pos_ >= fuzzSize) return 0;
        const size_t n = std::min(fuzzSize - pos_, static_cast<size_t>(size));
        std::memcpy(buf, fuzzData + pos_, n);
        pos_ += n;
        return static_cast<int>(n);
    }
    // Any whence other than SEEK_SET or SEEK_CUR counts from the end. A position past the end is
    // accepted, and Read then returns 0.
    int64_t Seek(int64_t offset, int whence) override {
        int64_t p = whence == SEEK_SET   ? offset
                    : whence == SEEK_CUR ? static_cast<int64_t>(pos_) + offset
                                         : static_cast<int64_t>(fuzzSize) + offset;
        if (p < 0) return AVERROR(EINVAL);
        pos_ = static_cast<size_t>(p);
        return p;
    }
    int64_t Size() override { return static_cast<int64_t>(fuzzSize); }

private:
    size_t pos_ = 0;
};

// The "fuzz:" prefix is registered so that LoadFile opens a FuzzSource over the globals.
bool Init() {
    zarn::FFLogger().SetLogLevel(zarn::llQuiet);
    if (!zarn::FFLoader().LoadLibs(zarn::EngineLibs)) return false;
    zarn::RegisterCustomSource(
        "fuzz:", [](const std::string&, int& error) -> std::unique_ptr<zarn::ICustomSource> {
            error = 0;
            return std::make_unique<FuzzSource>();
        });
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The static local runs Init only on the first input; if loading failed, every input is
    // skipped.
    static const bool ready = Init();
    if (!ready) return 0;
    fuzzData = data;
    fuzzSize = size;
    zarn::TAVProbe probe;
    if (!probe.LoadFile("fuzz:input")) return 0;
    size_t sink = probe.FileInfoText().size();
    zarn::TFileStreamInfo file;
    probe.GetFileStreamInfo(file);
    // Indices -1 and StreamCount() lie outside the streams, so invalid indices are asked about
    // too.
    for (int i = -1; i <= probe.StreamCount(); ++i) {
        zarn::TAudioStreamInfo a;
        zarn::TVideoStreamInfo v;
        probe.GetAudioStreamInfo(i, a);
        probe.GetVideoStreamInfo(i, v);
        sink += probe.IsAudioStream(i) + probe.IsVideoStream(i) + a.CodecName.size() + v.CodecName.size();
    }
    sink += probe.DefaultStreamIndex() + probe.FileName().size();
    fuzzSink = sink;
    return 0;
}
