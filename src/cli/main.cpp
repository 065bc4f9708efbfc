// zarndvdripper-cli: scans and converts DVD titles and media files without a
// window, on the same settings file, queue records, run controller, option
// builders, renderer and engine as the desktop program.
#include "app/AppCore.h"
#include "app/CropEditor.h"
#include "app/ProfileCheck.h"
#include "app/SourcePaths.h"
#include "app/dvd/Drives.h"
#include "app/dvd/PlugInTitles.h"
#include "cli/CliSupport.h"
#include "cli/TextModule.h"
#include "common/GlobalObject.h"
#include "common/Paths.h"
#include "common/TextUtils.h"
#include "engine/AVProbe.h"
#include "engine/Dispatcher.h"
#include "engine/FFmpegLoader.h"
#include "engine/FFmpegLogger.h"
#include "engine/MediaConverter.h"
#include "profiles/FormatCatalogue.h"

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <sys/ioctl.h>
#include <unistd.h>

using namespace zarn;

namespace {

// The signal that asked the run to stop; 0 while none has.
volatile std::sig_atomic_t gStopSignal = 0;

// Only the first signal is kept, so a second Ctrl-C after a SIGTERM still exits with SIGTERM's
// status. The handler only stores a sig_atomic_t, one of the few things a handler may do; the real
// stopping happens wherever StopAsked is polled.
void OnStopSignal(int signo) {
    if (gStopSignal == 0) gStopSignal = signo;
}

// Polled by the run's wait loop, by the black-bar search between rows and by CmdConvert between
// sources. None of them is interrupted mid-step: a stop takes effect at the next poll.
bool StopAsked() {
    return gStopSignal != 0;
}

// Every way a run is told to end stops it cleanly, so that the part written so
// far is finalised: Ctrl-C, kill, a closed terminal (SIGHUP), Ctrl-\ and a
// reader that went away (SIGPIPE, as in "... --json | head -n 1"; the writes
// then fail quietly).
void CatchStopSignals() {
    // The handler does not end the process, so each of these signals turns into a clean stop.
    // SIGPIPE in particular no longer kills the program, and a write to a closed pipe just fails.
    // SA_RESTART resumes system calls the signal interrupted instead of failing them with EINTR.
    struct sigaction sa {};
    sa.sa_handler = OnStopSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    for (int signo : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE})
        sigaction(signo, &sa, nullptr);
}

// Printed alone (after the version) when no command is given, after an unknown command, and as the
// head of FullHelp.
const char* kUsage = "Usage: zarndvdripper-cli COMMAND [OPTIONS]\n"
                     "\n"
                     "Commands:\n"
                     "  formats                 list the output formats (code, category, name)\n"
                     "  drives                  list the optical drives and the labels of their discs\n"
                     "  scan SOURCE [--json]    list the titles of a disc, or describe a media file\n"
                     "  convert SOURCE... --format CODE [options]\n"
                     "                          convert DVD titles or media files\n"
                     "  version                 print the version\n"
                     "\n"
                     "A SOURCE is an optical drive (/dev/sr0), a VIDEO_TS folder (or the folder\n"
                     "holding it), a VIDEO_TS.IFO file, an ISO image, or a media file.\n"
                     "Run 'zarndvdripper-cli COMMAND --help' for the options of a command.\n";

// FullHelp drops its first line, so text meant for the full help must not sit on that usage line.
const char* kConvertUsage =
    "Usage: zarndvdripper-cli convert SOURCE... --format CODE [options]\n"
    "\n"
    "  --format CODE            output format code (see 'formats')\n"
    "  --quality Q              constant quality of the 28xx formats (lower is better; range per encoder)\n"
    "  --speed PRESET           the encoder's speed preset (28xx formats)\n"
    "  --audio-codec C          passthrough, opus or aac (28xx formats)\n"
    "  --title N|main           DVD title to convert, 1-based, or the disc's main feature\n"
    "                           (repeatable; default: all)\n"
    "  --audio ID               DVD audio stream id, decimal or 0x-hexadecimal (0x80 = 128)\n"
    "  --subtitle ID            DVD subtitle stream id to burn in (default: none)\n"
    "  --all-audio              keep every DVD audio track (--audio's first and default; MKV, MP4)\n"
    "  --subtitles tracks       the DVD subtitles as switchable tracks, not burnt in (MKV, MP4)\n"
    "  --chapters A-B           DVD chapter range, 1-based and inclusive\n"
    "  --trim-start S           start at S seconds\n"
    "  --trim-length S          convert S seconds (more than 0)\n"
    "  --crop T,B,L,R           pixels cut at top, bottom, left, right (even numbers)\n"
    "  --crop auto              cut the black bars found in each entry (printed as \"Crop: T,B,L,R\")\n"
    "  --brightness B           0..512 (255 = unchanged)\n"
    "  --contrast C             -100..100 (0 = unchanged)\n"
    "  --saturation S           0..512 (255 = unchanged)\n"
    "  --exposure X             -255..512 (0 = unchanged)\n"
    "  --text-watermark TEXT@X,Y[,FROM-TO]   text at X,Y from second FROM to TO\n"
    "  --image-watermark FILE.bmp@X,Y[,FROM-TO]\n"
    "  --output-dir DIR         output folder (default: the stored output folder)\n"
    "  --json                   one JSON object per line instead of a progress bar\n"
    "  --                       ends the options: a source named -x.ts follows\n"
    "\n"
    "--title, --audio, --subtitle, --all-audio, --subtitles and --chapters apply to DVD titles only.\n"
    "Outputs are named <source>_(new).<ext>, or _(new_1) and so on: existing files are\n"
    "never overwritten; long names are shortened to what the file system takes.\n"
    "Ctrl-C, SIGTERM, SIGHUP, SIGQUIT and SIGPIPE stop cleanly; the output written so far\n"
    "is finalised.\n"
    "Exit status: 0 when every task finished, 1 when one did not (an output shorter\n"
    "than its source counts as not finished), 2 for bad arguments,\n"
    "128 + the signal number when stopped by a signal (130 for Ctrl-C).\n";

const char* kScanUsage = "Usage: zarndvdripper-cli scan SOURCE [--json]\n"
                         "Lists the titles of a disc (number, duration, chapters, frame size, video format,\n"
                         "audio and subtitle streams with their ids; the main feature, the title most\n"
                         "likely the film, is marked), or describes a media file.\n";

// The whole help: the commands, then what each says to its own --help (its
// usage line left out). The manual page is made from this text.
std::string FullHelp() {
    // Drops everything up to and including the first newline, then any blank lines left at the
    // front. For kConvertUsage this removes "Usage: ..." and the empty line after it, so the text
    // starts at "  --format". A text without a newline is kept whole, because npos + 1 wraps to 0.
    auto body = [](const char* usage) {
        std::string text(usage);
        text.erase(0, text.find('\n') + 1);
        while (!text.empty() && text[0] == '\n')
            text.erase(0, 1);
        return text;
    };
    // Scan comes before Convert here, whatever order kUsage lists the commands in.
    return std::string(kUsage) + "\nScan:\n" + body(kScanUsage) + "\nConvert:\n" + body(kConvertUsage);
}

// Messages of the core go to stderr; no questions are asked on a terminal
// run: the builder's size question is answered with its default.
class TCliUI : public IAppUI, public IOptionBuilderHost {
public:
    bool quiet = false;
    // The icon is ignored; every message, whatever its kind, becomes one "caption: text" line on
    // stderr.
    void ShowMessage(const std::string& text, const std::string& caption, TMsgIcon) override {
        std::fprintf(stderr, "%s: %s\n", caption.c_str(), text.c_str());
    }
    // The question is echoed with its forced answer, so a log of the run shows what was decided
    // without anyone asked.
    bool AskYesNo(const std::string& caption, const std::string& text) override {
        std::fprintf(stderr, "%s: %s -> yes\n", caption.c_str(), text.c_str());
        return true;
    }
};

// Shared by "version", "--version" and the no-argument banner, so all of them print the same text.
std::string ProgramVersion() {
    TGlobalObject* g = GlobalObject();
    return g->ProductName() + g->VersionText();
}

// Prints one tab-separated line per format code. The category is found from the code divided by
// 100, e.g. code 2801 gives category 28. A format whose encoder is missing is still listed, with
// the encoder named.
int CmdFormats() {
    TGlobalObject* g = GlobalObject();
    for (int32_t code : FormatCatalogue::AllFormatCodes()) {
        std::string missing = MissingFormatEncoder(g->SettingsIniPath(), g->FormatIniPath(), code);
        std::printf("%d\t%s\t%s%s\n", code, FormatCatalogue::CategoryName(code / 100),
                    FormatCatalogue::FormatNameOfCode(code).c_str(),
                    missing.empty() ? "" : ("\t(unavailable: no encoder " + missing + ")").c_str());
    }
    return 0;
}

// No drive is not an error: the note goes to stderr and the exit status stays 0.
int CmdDrives() {
    auto drives = EnumerateOpticalDrives();
    if (drives.empty()) std::fprintf(stderr, "No optical drive found.\n");
    for (const auto& d : drives)
        std::printf("%s\t%s\n", d.Path.c_str(), d.Label.c_str());
    return 0;
}

// Loads the media libraries from the plug-in folder once per engine; an engine that already has
// them is not loaded again. On failure the engine's own message is printed and false is returned.
bool LoadEngineLibraries(TMediaConverter& engine) {
    if (engine.AVLibLoaded() || engine.LoadAVLib(PlugInDir())) return true;
    std::fprintf(stderr, "error: %s\n", engine.LastErrMsg().c_str());
    return false;
}

// The plug-in's reason for a disc or title it cannot read (a damaged file, ...).
void PrintReason(const std::string& reason) {
    // Prints nothing for an empty reason, so callers can pass LastMessage without checking it.
    if (!reason.empty()) std::fprintf(stderr, "  %s\n", reason.c_str());
}

// Titles are numbered from 1 here, but GetTitle counts from 0. A title GetTitle refuses is warned
// about and left out, so the list can have gaps, e.g. 1, 2, 4.
int ScanDisc(const std::string& source, bool json) {
    TPlugInTitles dvd(DVDPlugIn());
    if (!dvd.EnsureLoaded()) {
        std::fprintf(stderr, "error: %s\n", DVDPlugIn().LastErrMsg().c_str());
        return 1;
    }
    if (!DrivePathReady(source)) {
        std::fprintf(stderr, "error: Can't find a DVD Disk! (%s)\n", source.c_str());
        return 1;
    }
    int count = dvd.EnumTitles(source);
    if (count < 1) {
        std::fprintf(stderr, "error: No DVD title(s) found. Maybe not a valid DVD. (%s)\n", source.c_str());
        PrintReason(dvd.LastMessage());
        return 1;
    }
    std::vector<std::pair<int, TDVDTitleRecord>> titles;
    for (int t = 0; t < count; ++t) {
        TDVDTitleRecord r;
        if (dvd.GetTitle(t, r)) {
            titles.emplace_back(t + 1, r);
        } else {
            std::fprintf(stderr, "Warning: Title #%d is invalid\n", t + 1);
            PrintReason(dvd.LastMessage());
        }
    }
    // Treated as a 0-based index: the +1 below turns index 2 into title number 3. That matches the
    // 1-based numbers in `titles`.
    const int mainFeature = dvd.MainFeature();
    std::string label = ReadVolumeLabel(DiscImagePath(source));
    if (json) {
        std::printf("%s\n", ScanJson(source, label, titles, mainFeature + 1).c_str());
        return 0;
    }
    // The "  label: " prefix is printed only when the disc has a label.
    std::printf("%s%s%s\n", source.c_str(), label.empty() ? "" : "  label: ", label.c_str());
    for (const auto& [n, r] : titles)
        std::printf("%s", TitleText(n, r, n == mainFeature + 1).c_str());
    return 0;
}

// The engine is made only to load the media libraries the probe needs; it does no conversion.
int ScanFile(const std::string& source, bool json) {
    TMediaConverter engine;
    if (!LoadEngineLibraries(engine)) return 1;
    TAVProbe probe;
    if (!probe.LoadFile(source, "")) {
        std::fprintf(stderr, "error: %s\n", probe.LastErrMsg().c_str());
        return 1;
    }
    if (json)
        std::printf("%s\n", FileScanJson(source, probe).c_str());
    else
        std::printf("%s\n", probe.FileInfoText().c_str());
    return 0;
}

// Arguments are read in order, and the first decisive one wins. "scan --help x" prints help and
// exits 0, while "scan -x --help" exits 2 at the unknown option.
int CmdScan(const std::vector<std::string>& args) {
    bool json = false;
    std::string source;
    for (const auto& a : args) {
        if (a == "--help" || a == "-h") {
            std::printf("%s", kScanUsage);
            return 0;
        }
        if (a == "--json")
            json = true;
        else if (!a.empty() && a[0] == '-') {
            std::fprintf(stderr, "error: unknown option %s\n%s", a.c_str(), kScanUsage);
            return 2;
        } else if (source.empty())
            source = a;
        else {
            std::fprintf(stderr, "error: scan takes one source\n");
            return 2;
        }
    }
    if (source.empty()) {
        std::fprintf(stderr, "error: no source given\n%s", kScanUsage);
        return 2;
    }
    std::string error;
    // An unusable path counts as a bad argument (2), not as a failed scan (1).
    if (!CheckSourcePath(source, error)) {
        std::fprintf(stderr, "error: %s\n", error.c_str());
        return 2;
    }
    return IsDiscSource(source) ? ScanDisc(source, json) : ScanFile(source, json);
}

// One conversion run over the rows of the queue, with progress on the terminal.
class TCliRun {
public:
    // The bar is drawn only for text output on a terminal. Piped text output gets task lines but
    // no progress; JSON output gets progress objects instead.
    TCliRun(const TConvertArgs& args, TMediaConverter& engine, TQueueDispatcher& dispatcher)
        : args_(args), engine_(engine), dispatcher_(dispatcher),
          interactive_(!args.Json && ::isatty(STDOUT_FILENO)) {}

    // Runs the tasks the core registered; true when every one finished.
    bool Run(TAppCore& core) {
        // The hooks capture this object and `run`. They are cleared after the wait, because this
        // object lives only as long as one runQueue call, while the controller outlives it.
        TRunController& run = core.Run();
        run.OpenFolderAfter = false;
        run.OnProgressShown = [&](const TProgressInfo& info, const TProgressLabels& labels) {
            ShowProgress(info, labels);
        };
        // Only the task number and the end record are used; the second number is ignored.
        run.OnTaskEnded = [&](int task, int, const TTerminateInfo& info) { TaskEnded(run, task, info); };
        // The end of each task reaches the main thread through the controller's
        // own queue: wake the wait below at once rather than at its timeout
        // (50 ms lost per task, a tenth of a short conversion).
        run.SetMainThreadWake([this] { dispatcher_.Post([] {}); });
        core.StartEngine();
        bool cancelled = false;
        // The timeout only bounds how late a stop signal is noticed.
        core.WaitForRun([this] { dispatcher_.WaitAndProcess(50); },
                        [&] {
                            // Returning true ends the wait. `cancelled` makes Run report failure
                            // even if every task that ended had finished.
                            if (!StopAsked()) return false;
                            cancelled = true;
                            // The comma operator runs ClearLine first, so "Stopping..." does not
                            // land in the middle of a progress bar. ClearLine does nothing when no
                            // bar is shown.
                            if (!args_.Json) ClearLine(), std::fprintf(stderr, "Stopping...\n");
                            return true;
                        });
        run.OnProgressShown = nullptr;
        run.OnTaskEnded = nullptr;
        if (interactive_) ClearLine();
        return allFinished_ && !cancelled;
    }

    // Tasks and Shorts are summed over all runs by CmdConvert, since it makes a new TCliRun for
    // each disc and one for the files.
    bool AllFinished() const { return allFinished_; }
    int Tasks() const { return tasks_; }
    int Shorts() const { return shorts_; }

private:
    void ClearLine() {
        if (interactive_ && line_.Shown()) {
            std::fputs(line_.Clear().c_str(), stdout);
            std::fflush(stdout);
        }
    }

    // Gives 0 when the size cannot be read, e.g. on a pipe; Redraw then does not cut the line.
    static int TerminalColumns() {
        struct winsize ws {};
        return ::ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) == 0 ? ws.ws_col : 0;
    }

    // In JSON mode each report is one line, flushed at once so a reader of the pipe sees it at
    // once. Non-interactive text output ignores progress altogether.
    void ShowProgress(const TProgressInfo& info, const TProgressLabels& labels) {
        if (args_.Json) {
            std::printf("%s\n", ProgressJson(info.TaskIndex, labels.Percent, info.CurrentDuration,
                                             info.CurrentSize, info.FPS)
                                    .c_str());
            std::fflush(stdout);
            return;
        }
        if (!interactive_) return;
        std::fputs(
            line_.Redraw(ProgressBarLine(info, labels, engine_.TasksCount()), TerminalColumns()).c_str(),
            stdout);
        std::fflush(stdout);
    }

    void TaskEnded(TRunController& run, int task, const TTerminateInfo& info) {
        ++tasks_;
        // A short output is no finished task: the run exits 1 and says so.
        const bool isShort = info.Finished && !info.Exception && run.TaskShort(task);
        bool finished = info.Finished && !info.Exception && !isShort;
        if (!finished) allFinished_ = false;
        if (isShort) ++shorts_;
        // An index beyond the known outputs gives an empty name rather than an out-of-range read.
        std::string output = task < static_cast<int>(run.OutputFiles().size()) ? run.OutputFiles()[task] : "";
        if (args_.Json) {
            // A closing 100% progress line comes before the task object, so a reader sees
            // completion even if the last report said e.g. 97.
            if (finished) std::printf("%s\n", ProgressJson(task, 100, -1, -1, -1).c_str());
            std::printf("%s\n",
                        TaskJson(task, output, finished,
                                 isShort ? "the output is short: " + info.ExceptionMsg : info.ExceptionMsg)
                            .c_str());
            std::fflush(stdout);
            return;
        }
        // The bar is removed first, so the result line is not printed over a half-drawn bar.
        ClearLine();
        if (finished)
            std::printf("done    %s\n", output.c_str());
        else if (isShort)
            std::printf("short   %s: %s\n", output.c_str(), info.ExceptionMsg.c_str());
        else if (info.Exception)
            std::printf("failed  %s: %s\n", output.c_str(), info.ExceptionMsg.c_str());
        else if (FileExists(output))
            std::printf("stopped %s (the part written so far is kept)\n", output.c_str());
        else
            std::printf("stopped %s (nothing playable was written)\n", output.c_str());
        std::fflush(stdout);
    }

    const TConvertArgs& args_;
    TMediaConverter& engine_;
    TQueueDispatcher& dispatcher_;
    bool interactive_;
    TStatusLine line_;
    // Starts true and only ever turns false, so a single unfinished task marks the whole run.
    bool allFinished_ = true;
    int tasks_ = 0;
    int shorts_ = 0;
};

// Exit 2 means the command line was wrong, and is returned before anything runs, except the title
// checks made per disc. Discs are converted one at a time, each as its own run; all media files
// follow together in one last run.
int CmdConvert(const std::vector<std::string>& argv) {
    TConvertArgs a;
    std::string error;
    // Parsing returns false for --help too; Help tells the two apart, and help exits 0.
    if (!ParseConvertArgs(argv, a, error)) {
        if (a.Help) {
            std::printf("%s", kConvertUsage);
            return 0;
        }
        std::fprintf(stderr, "error: %s\n(see 'zarndvdripper-cli convert --help')\n", error.c_str());
        return 2;
    }
    TGlobalObject* g = GlobalObject();
    // The core's workers report through the dispatcher: it outlives the core.
    TQueueDispatcher dispatcher;
    // Declared after the dispatcher and before the core, so it is destroyed after the core and
    // before the dispatcher. Workers can therefore post to the dispatcher until the core is gone.
    struct TDispatcherScope {
        explicit TDispatcherScope(TQueueDispatcher& d) { SetMainThreadDispatcher(&d); }
        ~TDispatcherScope() { SetMainThreadDispatcher(nullptr); }
    } dispatcherScope(dispatcher);
    TCliUI ui;
    // The same object serves as the core's message sink and as the option builder's host.
    TAppCore core(ui, g->SettingsIniPath(), g->FormatIniPath(), &ui);
    // What an older or damaged settings file cannot give falls back to its default.
    for (const std::string& line : core.Settings().UnreadableValues())
        std::fprintf(stderr, "warning: %s\n", line.c_str());
    // The command line's format, output folder and codec choices are handed to the core before any
    // of them is checked or used.
    TCoreOverrides overrides;
    overrides.FormatCode = a.FormatCode;
    overrides.OutputDir = a.OutputDir;
    overrides.Profile = a.Profile;
    core.SetOverrides(overrides);
    if (std::string refused = CheckCodecChoices(a, g->FormatIniPath()); !refused.empty()) {
        std::fprintf(stderr, "error: %s\n", refused.c_str());
        return 2;
    }
    // A format whose encoder is missing is refused with 2 before any source is opened.
    if (std::string missing = MissingFormatEncoder(g->SettingsIniPath(), g->FormatIniPath(), a.FormatCode);
        !missing.empty()) {
        std::fprintf(stderr,
                     "error: format %d (%s) needs the encoder %s, which the media libraries here lack\n",
                     a.FormatCode, FormatCatalogue::FormatNameOfCode(a.FormatCode).c_str(), missing.c_str());
        return 2;
    }
    // The core may fail without saying why, hence the fallback text.
    if (core.OutputFolder(error).empty()) {
        std::fprintf(stderr, "error: %s\n", error.empty() ? "there is no output folder" : error.c_str());
        return 2;
    }
    bool haveFiles = false;
    for (const auto& source : a.Sources)
        haveFiles = haveFiles || !IsDiscSource(source);
    // The sentence agrees with the count: one option gives "--title applies ... without it"; two
    // give "--title, --audio apply ... without them".
    if (haveFiles && !a.DvdOnlyOptions.empty()) {
        std::string names;
        for (const auto& n : a.DvdOnlyOptions)
            names += (names.empty() ? "" : ", ") + n;
        std::fprintf(stderr, "warning: %s %s to DVD titles only; the media files are converted without %s\n",
                     names.c_str(), a.DvdOnlyOptions.size() > 1 ? "apply" : "applies",
                     a.DvdOnlyOptions.size() > 1 ? "them" : "it");
    }

    // Text watermarks are drawn with Qt's font engine, which needs a GUI application
    // object; the text module that holds both is loaded by runs that draw text only.
    if (NeedsFontSystem(a.WaterMarks)) {
        // Measuring goes through the module, so the extents can only be resolved once it has
        // started; `||` keeps that order.
        if (!StartTextModule(error) || !ResolveWatermarkExtents(a.WaterMarks, error)) {
            std::fprintf(stderr, "error: %s\n", error.c_str());
            return 2;
        }
    }

    // Caught only from here on. Until this point, Ctrl-C ends the program the default way, since
    // nothing has been written yet.
    CatchStopSignals();

    TMediaConverter& engine = core.Engine();
    TConversionQueue& queue = core.Queue();
    // A missing media library exits 1, as a failed run, not 2.
    if (!LoadEngineLibraries(engine)) return 1;
    if (a.Json) engine.SetProgressInterval(200);
    // Run messages go to stderr, leaving stdout for results and JSON lines.
    core.Run().OnLog = [](const std::string& s) { std::fprintf(stderr, "%s\n", s.c_str()); };

    bool allFinished = true;
    int tasks = 0;
    int shorts = 0;
    // --crop auto: each checked entry is cut by the bars found in pictures spread over it.
    auto findBars = [&] {
        if (!a.AutoCrop) return;
        for (int row = 0; row < queue.Count() && !StopAsked(); ++row) {
            if (!queue.Row(row).Checked) continue;
            TCropMargins bars;
            std::string why;
            const std::string& entry = queue.Row(row).Caption;
            if (!FindSourceBars(core.SourceFor(row, TTitlePurpose::Conversion), bars, why)) {
                std::fprintf(stderr, "warning: no black bars looked for in %s: %s\n", entry.c_str(),
                             why.c_str());
                continue;
            }
            TlvFilesRecord& r = queue.Record(row);
            r.CropTop = r.CropUpShown = bars.Top;
            r.CropBottom = r.CropDownShown = bars.Bottom;
            r.CropLeft = r.CropLeftShown = bars.Left;
            r.CropRight = r.CropRightShown = bars.Right;
            std::printf("%s\n", (a.Json ? CropJson(entry, bars) : CropLine(bars)).c_str());
            std::fflush(stdout);
        }
    };
    // A refused entry makes the run unfinished even if the rest convert. If nothing could start at
    // all, no TCliRun is made and this queue adds no tasks.
    auto runQueue = [&](const std::string& what) {
        findBars();
        bool started = core.StartRun();
        // Entries that could not be registered were named by the controller's message.
        for (const auto& f : core.Run().StartFailures()) {
            allFinished = false;
            if (a.Json)
                std::printf("{\"event\": \"refused\", \"entry\": %s, \"error\": %s}\n",
                            JsonString(f.Entry).c_str(), JsonString(f.Reason).c_str());
        }
        if (!started) {
            std::fprintf(stderr, "error: nothing to convert from %s\n", what.c_str());
            allFinished = false;
            return;
        }
        TCliRun cli(a, engine, dispatcher);
        bool ok = cli.Run(core);
        tasks += cli.Tasks();
        shorts += cli.Shorts();
        allFinished = allFinished && ok;
    };

    // Files are gathered and converted after every disc, whatever their order on the command line.
    std::vector<std::string> files;
    for (const auto& source : a.Sources) {
        if (StopAsked()) break;
        if (!IsDiscSource(source)) {
            files.push_back(source);
            continue;
        }
        // A disc that cannot be opened fails its source only; the next source is still tried.
        if (!core.OpenDisc(source)) {
            allFinished = false;
            continue;
        }
        // Naming titles unchecks every row first, so only the named ones convert.
        if (!a.Titles.empty()) {
            for (int row = 0; row < queue.Count(); ++row)
                queue.Row(row).Checked = false;
            for (int t : a.Titles) {
                if (t == MainTitle) {
                    const int row = queue.MainFeatureRow();
                    if (row < 0) {
                        // This exits at once, even if earlier discs have already been converted.
                        std::fprintf(stderr, "error: %s has no main feature\n", source.c_str());
                        return 2;
                    }
                    queue.Row(row).Checked = true;
                    continue;
                }
                bool found = false;
                for (int row = 0; row < queue.Count(); ++row) {
                    // TitleIndex counts from 0 and --title from 1: "--title 3" matches TitleIndex
                    // 2. Every row of that title is checked, not only the first.
                    if (queue.Record(row).TitleIndex == t - 1) {
                        queue.Row(row).Checked = true;
                        found = true;
                    }
                }
                if (!found) {
                    const auto& invalid = core.DvdSources().InvalidTitles();
                    // A title the disc has but cannot serve is a failed source, not a bad argument.
                    if (std::find(invalid.begin(), invalid.end(), t - 1) != invalid.end()) {
                        std::fprintf(stderr, "error: title %d of %s cannot be read\n", t, source.c_str());
                        allFinished = false;
                        continue;
                    }
                    std::fprintf(stderr, "error: %s has no title %d\n", source.c_str(), t);
                    return 2;
                }
            }
        }
        // Settings the titles cannot take, such as a stream id a title lacks, end the command with
        // 2.
        if (!ApplyEntrySettings(queue, a, true, error)) {
            std::fprintf(stderr, "error: %s\n", error.c_str());
            return 2;
        }
        // A title that could not be read is one not converted, unless the
        // command line named the titles it wants.
        if (a.Titles.empty() && !core.DvdSources().InvalidTitles().empty()) allFinished = false;
        runQueue(source);
        // Cleared so that the next disc's titles do not join this run.
        queue.Clear();
    }
    if (!files.empty() && !StopAsked()) {
        TAddReport added = core.AddSources(files);
        for (const auto& s : added.Refused)
            std::fprintf(stderr, "skipped: %s\n", s.c_str());
        if (!added.Refused.empty()) allFinished = false;
        // Runs only when at least one file was accepted; the refused ones are already counted as
        // not finished.
        if (!queue.Empty()) {
            ApplyEntrySettings(queue, a, false, error);
            runQueue("the files");
        }
    }
    // One short output gives "1 output is shorter than its source"; three give "3 outputs are
    // shorter than their source".
    if (shorts > 0)
        std::fprintf(stderr, "warning: %d output%s shorter than %s source: a damaged or changed source\n",
                     shorts, shorts == 1 ? " is" : "s are", shorts == 1 ? "its" : "their");
    // Written even after a stop or a failure, so a JSON reader always gets a final event.
    if (a.Json) std::printf("{\"event\": \"done\"}\n");
    // Wins over every other status: Ctrl-C, SIGINT 2, gives 130.
    if (StopAsked()) return 128 + gStopSignal;
    // Zero tasks is a failure too, e.g. when every named title was unreadable.
    return allFinished && tasks > 0 ? 0 : 1;
}

} // namespace

// The global object is set before any command and cleared before it is destroyed on return.
int main(int argc, char** argv) {
    TGlobalObject global;
    SetGlobalObject(&global);
    global.SetVersionText(TGlobalObject::ProgramVersionText());
    std::vector<std::string> args(argv + 1, argv + argc);
    int rc = 0;
    if (args.empty()) {
        std::printf("%s\n\n%s", ProgramVersion().c_str(), kUsage);
    } else {
        std::string cmd = args[0];
        std::vector<std::string> rest(args.begin() + 1, args.end());
        // Only "--help" or "-h" right after the command counts here; scan and convert look for it
        // themselves.
        bool help = !rest.empty() && (rest[0] == "--help" || rest[0] == "-h");
        if (cmd == "--help" || cmd == "-h" || cmd == "help")
            std::printf("%s", FullHelp().c_str());
        else if (cmd == "version" || cmd == "--version")
            std::printf("%s\n", ProgramVersion().c_str());
        else if (cmd == "formats")
            rc = help ? (std::printf("Usage: zarndvdripper-cli formats\n"), 0) : CmdFormats();
        else if (cmd == "drives")
            rc = help ? (std::printf("Usage: zarndvdripper-cli drives\n"), 0) : CmdDrives();
        else if (cmd == "scan")
            rc = CmdScan(rest);
        else if (cmd == "convert")
            rc = CmdConvert(rest);
        else if (FileExists(cmd))
            rc = ScanFile(cmd, false); // a media file alone: describe it
        else {
            // An unknown command is a bad argument: exit 2, with the general usage.
            std::fprintf(stderr, "error: unknown command '%s'\n\n%s", cmd.c_str(), kUsage);
            rc = 2;
        }
    }
    SetGlobalObject(nullptr);
    return rc;
}
