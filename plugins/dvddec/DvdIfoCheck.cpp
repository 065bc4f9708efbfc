// dvdifocheck: opens the IFO files of a disc with libdvdread, one after the
// other, and says on stdout which it could open. libdvdread's IFO parser can
// crash on a damaged file (a double free, a stray pointer); run here, such a
// crash ends this small process instead of the program, and the plug-in opens
// in its own process only the files this program got through.
//
//   dvdifocheck PATH [FIRST]
//
// Lines, each written as soon as it is known:
//   nodisc            no DVD-Video here: the path or VIDEO_TS.IFO did not open
//   disc N            VIDEO_TS.IFO opened (N title sets)
//   set K ok          title set K's IFO and VOBs opened
//   set K noifo       libdvdread refused title set K's IFO (without harm)
//   set K novob       its IFO opened, its VOBs did not
//   end               done
// Title sets are checked from FIRST (default 1) on. When a line is missing, the
// program died on the file that line would have been about.
#include <dvdread/dvd_reader.h>
#include <dvdread/ifo_read.h>
#include <dvdread/ifo_types.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <unistd.h>

#ifdef __SANITIZE_ADDRESS__
// libdvdread loses memory on damaged IFO files; not ours to report.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libdvdread.so\n";
}
#endif

namespace {

void QuietLog(void*, dvd_logger_level_t, const char*, va_list) {}
const dvd_logger_cb kQuietLogger = {QuietLog};

// One whole line straight to the pipe: nothing may wait in a buffer when the
// next file kills the process.
bool Say(const std::string& line) {
    const std::string text = line + "\n";
    const char* p = text.data();
    size_t left = text.size();
    while (left > 0) {
        const ssize_t n = ::write(STDOUT_FILENO, p, left);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        p += n;
        left -= static_cast<size_t>(n);
    }
    return true;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2 || argc > 3) {
        std::fprintf(stderr, "usage: dvdifocheck PATH [FIRST]\n");
        return 2;
    }
    // A crash here is an expected answer, not worth a core file.
    const rlimit noCore{0, 0};
    setrlimit(RLIMIT_CORE, &noCore);
    prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);

    const int first = argc == 3 ? std::atoi(argv[2]) : 1;
    dvd_reader_t* dvd = DVDOpen2(nullptr, &kQuietLogger, argv[1]);
    if (!dvd) return Say("nodisc") && Say("end") ? 0 : 1;
    int sets = -1;
    if (ifo_handle_t* vmg = ifoOpen(dvd, 0)) {
        if (vmg->vmgi_mat) sets = vmg->vmgi_mat->vmg_nr_of_title_sets;
        ifoClose(vmg);
    }
    if (sets < 0) {
        DVDClose(dvd);
        return Say("nodisc") && Say("end") ? 0 : 1;
    }
    // A disc has at most 99 title sets: file names have two digits.
    if (sets > 99) sets = 99;
    if (!Say("disc " + std::to_string(sets))) return 1;
    for (int k = first < 1 ? 1 : first; k <= sets; ++k) {
        const char* verdict = "noifo";
        if (ifo_handle_t* vts = ifoOpen(dvd, k)) {
            ifoClose(vts);
            // The plug-in opens the set's VOBs as well; on an image that walks
            // the UDF tree once more.
            verdict = "novob";
            if (dvd_file_t* vob = DVDOpenFile(dvd, k, DVD_READ_TITLE_VOBS)) {
                if (DVDFileSize(vob) >= 0) verdict = "ok";
                DVDCloseFile(vob);
            }
        }
        if (!Say("set " + std::to_string(k) + " " + verdict)) return 1;
    }
    DVDClose(dvd);
    return Say("end") ? 0 : 1;
}
