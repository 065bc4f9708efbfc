// Which IFO files of a disc libdvdread can open without taking the process
// down: the answer of the checker program (dvdifocheck, beside the plug-in),
// which opens them in a process of its own. The plug-in opens in-process only
// what the checker got through.
#pragma once

#include <string>
#include <vector>

namespace zarn::dvddec {

enum class TIfoVerdict {
    Unknown,  // not checked (no such title set)
    Readable, // the IFO and the VOBs opened
    NoIfo,    // libdvdread refused the IFO without harm
    NoVob,    // the IFO opened, the VOBs did not
    Damaged,  // opening it killed the checker, or it never answered
};

struct TDiscCheck {
    // VIDEO_TS.IFO opened without harm.
    bool DiscSafe = false;
    // The path holds no DVD-Video: it did not open, or VIDEO_TS.IFO did not
    // (without harm); nothing of it is to be opened in-process.
    bool NoDisc = false;
    std::string Problem;           // why DiscSafe is false
    std::vector<TIfoVerdict> Sets; // title set k at k - 1
    std::vector<std::string> SetProblems;

    TIfoVerdict Set(int k) const {
        return k >= 1 && k <= static_cast<int>(Sets.size()) ? Sets[k - 1] : TIfoVerdict::Unknown;
    }
    std::string SetProblem(int k) const {
        return k >= 1 && k <= static_cast<int>(SetProblems.size()) ? SetProblems[k - 1] : std::string();
    }
};

// How one run of a program ended, with what it wrote on stdout.
struct TChildRun {
    bool Started = false;
    bool ExitedCleanly = false; // exit status 0
    std::vector<std::string> Lines;
    // How it ended when not cleanly: "crashed (Segmentation fault)", "gave no
    // answer within 30 s", "ended with status 1", or why it did not start.
    std::string Ending;
};

// Runs `program` with `args`, stdin and stderr on /dev/null, collecting its
// stdout lines; kills it when it writes nothing for `quietMs` milliseconds.
TChildRun RunChild(const std::string& program, const std::vector<std::string>& args, int quietMs);

// Checks the disc at `path` (as libdvdread opens it) with `checker`. A title
// set that kills the checker is marked Damaged and the checker starts again
// after it, so one bad file costs only its own title set.
TDiscCheck CheckDisc(const std::string& checker, const std::string& path, int quietMs);

// The checker beside the plug-in, unless set (tests that build the plug-in's
// code into their own executable).
std::string CheckerPath();
void SetCheckerPath(const std::string& path);

// How long the checker may stay silent before it counts as hung: generous,
// since a drive may first spin up.
constexpr int kCheckerQuietMs = 30000;

} // namespace zarn::dvddec
