/*
 * Adds media files as queue rows. Each file is skipped if it is a folder or already a row;
 * otherwise it is opened as a temporary engine task to read its duration, and that task is dropped
 * again. Each row gets a record with the planned output name, the duration in whole seconds and
 * the format's zoom mode, and its cells follow the queue's column kind.
 */
#include "app/FileSources.h"

#include "app/OutputName.h"
#include "common/IniFile.h"
#include "common/Paths.h"
#include "common/Settings.h"
#include "common/TextUtils.h"
#include "engine/MediaConverter.h"

namespace zarn {

int TFileSources::AddFiles(const std::vector<std::string>& files, const std::string& outputFolder,
                           int32_t code) {
    Skipped.clear();
    // The AV library is loaded on first use; if that fails, nothing is added and the engine's
    // error is the only skipped reason.
    if (!engine_.AVLibLoaded() && !engine_.LoadAVLib(PlugInDir())) {
        Skipped.push_back(engine_.LastErrMsg());
        return 0;
    }
    engine_.ClearTasks();
    std::string ext = TIniFile(formatIniPath_).ReadString(TSettings::ProfileSection(code), "FileExt", "mp4");
    std::string zoom = TSettings(settingsIniPath_).ZoomMode(code);
    std::string folder = IncludeTrailingSlash(outputFolder);
    // A fresh namer per call: names are unique among this call's files and against entries on
    // disk, not against names planned by earlier calls.
    TOutputNamer namer;
    int added = 0;
    for (size_t p = 0; p < files.size(); ++p) {
        const std::string& file = files[p];
        if (DirectoryExists(file)) {
            Skipped.push_back(file + ": is a folder");
            continue;
        }
        bool duplicate = false;
        for (int r = 0; r < queue_.Count(); ++r)
            duplicate = duplicate || queue_.Row(r).Caption == file;
        if (duplicate) {
            Skipped.push_back(file + ": already in the queue");
            continue;
        }
        // The name the run gives it (the run names the output after the source as the probe opened it).
        std::string dest = namer.Next(folder, file, "." + ext);
        TInputOptions in;
        InitInputOptions(in);
        in.FileName = file;
        int task = engine_.AddTask(file, &in);
        if (task < 0) {
            Skipped.push_back(engine_.LastErrMsg());
            continue;
        }
        int64_t duration = 0;
        if (TAVProbe* probe = engine_.AVProbes(task, 0)) {
            TFileStreamInfo info;
            probe->GetFileStreamInfo(info);
            // The probe's duration is in microseconds: 83,456,000 becomes 83, and an unknown or
            // zero duration becomes 0.
            duration = info.Duration > 0 ? info.Duration / 1000000 : 0;
        }
        engine_.RemoveTask(task);
        engine_.ClearTasks();
        auto record = std::make_unique<TlvFilesRecord>();
        // TitleIndex is the file's position in `files`, counting skipped files too.
        record->TitleIndex = static_cast<int32_t>(p);
        record->SourceFile = file;
        record->DestFile = dest;
        record->Duration = static_cast<int32_t>(duration);
        record->ZoomMode = zoom;
        // Files added to a queue of DVD titles fill the DVD columns.
        std::vector<std::string> cells;
        if (queue_.ColumnKind() == TQueueColumns::DVD)
            cells = {"   " + FormatHMS(duration), "   " + FormatHMS(duration), "", "   file", ""};
        else
            cells = {std::to_string(duration), std::to_string(duration), ExtractFileName(dest), ""};
        queue_.AddRow(TQueueColumns::File, file, std::move(cells), std::move(record), true);
        ++added;
    }
    // The first row is selected only when no row is current, so an existing selection survives.
    if (!queue_.Empty() && queue_.CurrentRow() < 0) queue_.SetCurrentRow(0);
    return added;
}

} // namespace zarn
