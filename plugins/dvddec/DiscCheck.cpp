/*
 * Runs an external IFO checker program in a child process and turns its output lines into a
 * verdict for the disc and for each title set. RunChild spawns the program with its stdout on a
 * pipe and collects whole lines until the output ends, or kills the child when it stays silent too
 * long, then describes how it ended. CheckDisc calls RunChild repeatedly: each run starts at title
 * set `first`, and when a run stops before reporting a set, that set is marked damaged and the
 * next run starts just after it. CheckerPath and SetCheckerPath share one mutex-guarded override
 * string for the checker's location.
 */
#include "DiscCheck.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

extern char** environ;

namespace zarn::dvddec {

namespace {

// Owns one file descriptor and closes it on Reset or destruction; -1 means none. Not copyable, so
// a descriptor is never closed twice.
class TFd {
public:
    TFd() = default;
    explicit TFd(int fd) : fd_(fd) {}
    ~TFd() { Reset(); }
    TFd(const TFd&) = delete;
    TFd& operator=(const TFd&) = delete;
    int Get() const { return fd_; }
    void Reset(int fd = -1) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = fd;
    }

private:
    int fd_ = -1;
};

// Keeps whether init succeeded, so destroy runs only on an initialized object and the caller can
// refuse to spawn when Ok is false.
class TSpawnActions {
public:
    TSpawnActions() { ok_ = posix_spawn_file_actions_init(&a_) == 0; }
    ~TSpawnActions() {
        if (ok_) posix_spawn_file_actions_destroy(&a_);
    }
    TSpawnActions(const TSpawnActions&) = delete;
    TSpawnActions& operator=(const TSpawnActions&) = delete;
    bool Ok() const { return ok_; }
    posix_spawn_file_actions_t* Get() { return &a_; }

private:
    posix_spawn_file_actions_t a_;
    bool ok_ = false;
};

class TSpawnAttr {
public:
    TSpawnAttr() { ok_ = posix_spawnattr_init(&a_) == 0; }
    ~TSpawnAttr() {
        if (ok_) posix_spawnattr_destroy(&a_);
    }
    TSpawnAttr(const TSpawnAttr&) = delete;
    TSpawnAttr& operator=(const TSpawnAttr&) = delete;
    bool Ok() const { return ok_; }
    posix_spawnattr_t* Get() { return &a_; }

private:
    posix_spawnattr_t a_;
    bool ok_ = false;
};

// Monotonic milliseconds, so deadlines are unaffected by changes to the wall clock.
int64_t NowMs() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<int64_t>(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

// Waits for `pid`; false when it cannot be waited for (already reaped by a
// host that ignores SIGCHLD).
bool WaitFor(pid_t pid, int& status) {
    // Retries when a signal interrupts waitpid; any other failure means the child cannot be reaped
    // here.
    for (;;) {
        if (::waitpid(pid, &status, 0) == pid) return true;
        if (errno != EINTR) return false;
    }
}

// strsignal may return null, so the number is used instead.
std::string SignalText(int sig) {
    const char* name = strsignal(sig);
    return name ? name : "signal " + std::to_string(sig);
}

// Function-local statics give the override and its lock one instance, created on first use.
std::mutex& CheckerLock() {
    static std::mutex m;
    return m;
}

std::string& CheckerOverride() {
    static std::string path;
    return path;
}

// The folder of the module holding this code: the plug-in's LibAV folder.
std::string OwnFolder() {
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&OwnFolder), &info) == 0 || !info.dli_fname) return std::string();
    const std::string file = info.dli_fname;
    const size_t slash = file.find_last_of('/');
    return slash == std::string::npos ? std::string() : file.substr(0, slash + 1);
}

} // namespace

TChildRun RunChild(const std::string& program, const std::vector<std::string>& args, int quietMs) {
    TChildRun run;
    int fds[2];
    // O_CLOEXEC keeps the pipe ends out of the child's other descriptors; the dup2 onto stdout
    // below gives the child a copy without that flag.
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        run.Ending = std::string("cannot be started: ") + std::strerror(errno);
        return run;
    }
    TFd readEnd(fds[0]), writeEnd(fds[1]);
    TSpawnActions actions;
    TSpawnAttr attr;
    if (!actions.Ok() || !attr.Ok()) {
        run.Ending = "cannot be started: out of memory";
        return run;
    }
    // The child's stdout is the pipe; its stderr (libdvdread's and the C
    // library's last words) and stdin go nowhere. It starts with the default
    // signal dispositions and no blocked signals, whatever the host set.
    posix_spawn_file_actions_addopen(actions.Get(), STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(actions.Get(), writeEnd.Get(), STDOUT_FILENO);
    posix_spawn_file_actions_addopen(actions.Get(), STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    sigset_t all, none;
    sigfillset(&all);
    sigemptyset(&none);
    posix_spawnattr_setsigdefault(attr.Get(), &all);
    posix_spawnattr_setsigmask(attr.Get(), &none);
    posix_spawnattr_setflags(attr.Get(), POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

    std::vector<std::string> allArgs{program};
    allArgs.insert(allArgs.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& a : allArgs)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    // posix_spawn takes `program` as a path and does not search PATH; argv[0] is the program path.
    const int err = posix_spawn(&pid, program.c_str(), actions.Get(), attr.Get(), argv.data(), environ);
    if (err != 0) {
        run.Ending = "cannot be started: " + program + ": " + std::strerror(err);
        return run;
    }
    run.Started = true;
    // Closes the parent's copy of the write end, so a read returns end-of-file once the child
    // closes its stdout or ends.
    writeEnd.Reset();

    std::string pending;
    bool hung = false;
    // The deadline is moved on after every read, so quietMs limits silence, not total run time: a
    // child printing a line every 2 s with quietMs = 10000 can run for any length.
    int64_t deadline = NowMs() + quietMs;
    for (;;) {
        const int64_t left = deadline - NowMs();
        if (left <= 0) {
            hung = true;
            break;
        }
        pollfd p{readEnd.Get(), POLLIN, 0};
        const int r = ::poll(&p, 1, static_cast<int>(left));
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) {
            hung = true; // cannot wait for it any longer: treat as no answer
            break;
        }
        // A timeout returns to the top, where the deadline check marks the child hung.
        if (r == 0) continue; // the deadline check above ends it
        char buf[512];
        const ssize_t n = ::read(readEnd.Get(), buf, sizeof buf);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        // n == 0 is end of output; a read error other than EINTR or EAGAIN also ends collection,
        // without marking a hang.
        if (n <= 0) break; // end of output: it has ended or closed stdout
        pending.append(buf, static_cast<size_t>(n));
        // Only complete lines are kept; text after the last newline is left in `pending` and
        // dropped when collection ends.
        for (size_t nl; (nl = pending.find('\n')) != std::string::npos;) {
            run.Lines.push_back(pending.substr(0, nl));
            pending.erase(0, nl + 1);
        }
        deadline = NowMs() + quietMs;
    }
    // A silent child is killed, then reaped like any other, so no zombie is left behind.
    if (hung) ::kill(pid, SIGKILL);
    int status = 0;
    if (!WaitFor(pid, status)) {
        run.Ending = "could not be waited for";
        return run;
    }
    // Ending describes an abnormal end; ExitedCleanly is set only for exit status 0 without a
    // hang.
    if (hung)
        run.Ending = "gave no answer within " + std::to_string(quietMs / 1000) + " s";
    else if (WIFSIGNALED(status))
        run.Ending = "crashed (" + SignalText(WTERMSIG(status)) + ")";
    else if (WIFEXITED(status) && WEXITSTATUS(status) != 0)
        run.Ending = "ended with status " + std::to_string(WEXITSTATUS(status));
    else
        run.ExitedCleanly = true;
    return run;
}

TDiscCheck CheckDisc(const std::string& checker, const std::string& path, int quietMs) {
    TDiscCheck check;
    // The first title set the next checker run should report; the checker gets it as its second
    // argument.
    int first = 1;
    // Each round either ends the check or marks one more title set; a disc
    // has at most 99 of them.
    for (int round = 0; round < 100; ++round) {
        const TChildRun run = RunChild(checker, {path, std::to_string(first)}, quietMs);
        if (!run.Started) {
            check.Problem = "the disc checker " + run.Ending;
            return check;
        }
        bool sawDisc = false, sawEnd = false;
        int last = first - 1; // the last title set reported
        for (const std::string& line : run.Lines) {
            int n = 0;
            char word[16] = {};
            // The disc line gives the number of title sets; the per-set vectors are sized only on
            // the first round, so later runs cannot resize them.
            if (std::sscanf(line.c_str(), "disc %d", &n) == 1 && n >= 0 && n <= 99) {
                sawDisc = true;
                if (first == 1) {
                    check.Sets.assign(static_cast<size_t>(n), TIfoVerdict::Unknown);
                    check.SetProblems.assign(static_cast<size_t>(n), std::string());
                }
            } else if (std::sscanf(line.c_str(), "set %d %15s", &n, word) == 2 && n >= 1 &&
                       n <= static_cast<int>(check.Sets.size())) {
                const std::string w = word;
                check.Sets[n - 1] = w == "ok"      ? TIfoVerdict::Readable
                                    : w == "novob" ? TIfoVerdict::NoVob
                                                   : TIfoVerdict::NoIfo;
                last = n;
            } else if (line == "nodisc") {
                check.NoDisc = true;
            } else if (line == "end") {
                sawEnd = true;
            }
        }
        // A child that exited with status 0 but printed no "end" line counts as having stopped
        // early.
        const std::string how = run.ExitedCleanly ? "stopped early" : run.Ending;
        if (check.NoDisc) {
            check.Problem = "no DVD-Video there";
            return check;
        }
        // No disc line means the checker failed on VIDEO_TS.IFO itself in this run.
        if (!sawDisc) {
            if (first == 1) {
                check.Problem = "VIDEO_TS.IFO is damaged: the IFO reader " + how + " opening it";
                return check;
            }
            // It got through VIDEO_TS.IFO before; not now: give up on the rest.
            for (int k = first; k <= static_cast<int>(check.Sets.size()); ++k) {
                check.Sets[k - 1] = TIfoVerdict::Damaged;
                check.SetProblems[k - 1] = "the disc could not be checked again (the IFO reader " + how + ")";
            }
            check.DiscSafe = true;
            return check;
        }
        // The disc's main IFO was read in this run.
        check.DiscSafe = true;
        if (sawEnd && run.ExitedCleanly) return check;
        // The set after the last one reported is taken as the one the checker failed on: first = 1
        // with sets 1 to 3 reported and then a crash gives culprit 4, so VTS_04_0.IFO is marked
        // damaged and the next run starts at 5.
        const int culprit = last + 1;
        // Every set was reported, so the failure came after them.
        if (culprit > static_cast<int>(check.Sets.size())) {
            // Every file opened, then closing the disc went wrong.
            if (sawEnd) return check;
            check.DiscSafe = false;
            check.Problem = "the disc's files are damaged: the IFO reader " + how + " after reading them";
            return check;
        }
        char name[32];
        std::snprintf(name, sizeof name, "VTS_%02d_0.IFO", culprit);
        check.Sets[culprit - 1] = TIfoVerdict::Damaged;
        check.SetProblems[culprit - 1] = "title set " + std::to_string(culprit) +
                                         " is damaged: the IFO reader " + how + " opening " + name;
        first = culprit + 1;
        // No sets remain to check, so the loop ends here rather than spawning again.
        if (first > static_cast<int>(check.Sets.size())) return check;
    }
    return check;
}

// The override wins when set; otherwise the checker is expected beside this module under the name
// dvdifocheck.
std::string CheckerPath() {
    std::lock_guard<std::mutex> g(CheckerLock());
    if (!CheckerOverride().empty()) return CheckerOverride();
    return OwnFolder() + "dvdifocheck";
}

void SetCheckerPath(const std::string& path) {
    std::lock_guard<std::mutex> g(CheckerLock());
    CheckerOverride() = path;
}

} // namespace zarn::dvddec
