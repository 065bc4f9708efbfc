// The output name rule: output folder + source name without extension +
// "_(new)" or "_(new_<i>)" + extension, never naming an existing file.
#pragma once

#include "app/AppUI.h"
#include "common/Settings.h"

#include <cstddef>
#include <map>
#include <set>
#include <string>
#include <sys/types.h>

namespace zarn {

// The output folder from "OutPutDir" (with a trailing "/"). A folder that
// cannot be created is replaced by ~/videoconverter after a warning, and the
// setting is updated; a setting that cannot be stored is reported, and the
// folder is still used for this run. "" (after a message) when not even the
// default folder can be created. `which`: the conversions' or the snapshots' folder.
std::string EnsureOutputFolder(TSettings& settings, IAppUI& ui,
                               TSettingsFolder which = TSettingsFolder::Output);

// Longest file name in bytes that the folder's file system takes (255 when it
// does not say).
size_t MaxFileNameBytes(const std::string& folder);
// `stem` + `tail`, with the stem cut short so that the whole fits `maxBytes`.
// The cut never splits a UTF-8 character; the tail is kept whole.
std::string FitFileName(const std::string& stem, const std::string& tail, size_t maxBytes);

class TOutputNamer {
public:
    // Name for source `source` with extension text `ext` (".mp4", or "_ipod.mp4"
    // for the file mode) in `folder`, as the rule gives it now; nothing is
    // created. Any existing entry of the folder (a dangling link too) and any
    // name handed out by this namer counts as taken.
    std::string Next(const std::string& folder, const std::string& source, const std::string& ext);

    // Like Next, but claims the name by creating its temporary file, name +
    // ".part" (empty, exclusively), so that no other run of this or another
    // process can take the name before the engine writes, no link standing
    // there is ever followed, and a run that ends before the task does (a
    // kill, a power cut) leaves nothing under a name that looks like a result.
    // The engine writes into PartName(name); Finish gives the file its name.
    // "" with `error` when the folder cannot take a file.
    std::string Reserve(const std::string& folder, const std::string& source, const std::string& ext,
                        std::string& error);
    static std::string PartName(const std::string& name) { return name + ".part"; }
    // Renames the reserved name's temporary file to the name, never over a
    // file: when one appeared there meanwhile, the next free name of the rule
    // is taken. The name the file has now, or "" with `error`.
    std::string Finish(const std::string& name, std::string& error);
    // Removes the temporary file of a reserved name while it is still the
    // empty file this namer created; anything else is left alone.
    void Release(const std::string& name);
    // Removes the temporary file of a reserved name whatever it holds (an
    // output that cannot be played), as long as it is the file this namer created.
    void Discard(const std::string& name);
    // Forgets the names handed out (the files stay).
    void Reset();

private:
    std::string Candidate(const std::string& folder, const std::string& stem, const std::string& ext,
                          int i) const;

    struct TReserved {
        dev_t Dev = 0;
        ino_t Ino = 0;
        std::string Folder, Stem, Ext;
    };
    // The reservation's temporary file, still the one this namer created.
    bool OwnPart(const std::string& name, const TReserved& r, off_t* size) const;
    std::set<std::string> taken_;
    std::map<std::string, TReserved> reserved_;
};

} // namespace zarn
