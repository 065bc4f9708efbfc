// Feeds arbitrary text to the option-text parser and every option it yields to
// the option vocabulary, the way AddTask and SetOutputFile apply ExtOptions.
// Options that reach the file system by name (frame hook libraries, preset and
// statistics files) are left out: a fuzzer must not load or write files.
#include "engine/FFmpegException.h"
#include "engine/FFmpegLoader.h"
#include "engine/FFmpegLogger.h"
#include "engine/FFmpegOptions.h"

#include <set>
#include <stdexcept>
#include <string>

namespace {

class FuzzHost : public zarn::IOptionHost {
public:
    int OutputFileCount() const override { return 1; }
    void NewStream(int) override {}
    std::vector<zarn::TRational> InputVideoFrameRates() const override { return {{25, 1}, {30000, 1001}}; }
    void SetTotalDuration(int64_t) override {}
    void Log(zarn::TLogLevel, const std::string&) override {}
};

const std::set<std::string> kFileOptions = {"vhook", "fpre",     "apre",        "vpre",
                                            "spre",  "vstats",   "vstats_file", "passlogfile",
                                            "pass",  "loglevel", "debug"};

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    zarn::FFLoader().LoadLibs(zarn::EngineLibs);
    zarn::FFLogger().SetTriggerEventInMainThread(false);
    zarn::FFLogger().SetLogLevel(zarn::llQuiet);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string text(reinterpret_cast<const char*>(data), size);
    auto options = zarn::ParseOptionText(text);
    zarn::TOptionState st;
    zarn::ResetOptions(st);
    st.FrameWidth = 720;
    st.FrameHeight = 576;
    FuzzHost host;
    for (const auto& [name, value] : options) {
        if (kFileOptions.count(name)) continue;
        try {
            zarn::ApplyOption(st, host, name, value);
        } catch (const zarn::FFmpegException&) {
        } catch (const std::invalid_argument&) {
        } catch (const std::out_of_range&) {
        }
    }
    return 0;
}
