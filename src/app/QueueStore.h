// The conversion queue kept between runs of the program: its rows with what
// the user set on them, written to a file of our own beside the settings file
// on exit and read back at the next start. A DVD title's record is not kept:
// the disc is opened again and its fresh title records are used.
#pragma once

#include "app/Queue.h"
#include "model/FilesRecord.h"

#include <cstdint>
#include <string>
#include <vector>

namespace zarn {

struct TStoredRow {
    bool IsFile = false;
    std::string Source;     // the file path; "" for a DVD title
    int32_t TitleIndex = 0; // a DVD title's index on the disc (from 0)
    bool Checked = true;
    // The user's settings; SourceFile, DestFile, Duration and Title are not kept.
    TlvFilesRecord Settings;
};

struct TStoredQueue {
    std::string Disc; // the drive path of the titles' disc; "" without title rows
    int CurrentRow = -1;
    std::vector<TStoredRow> Rows;
};

// The queue as it will be stored; `discPath` is the open disc's drive path.
TStoredQueue CaptureQueue(const TConversionQueue& queue, const std::string& discPath);

// Replaces the file through a temporary file and a rename; an empty queue
// removes it. False with the reason in `error`.
bool SaveQueueFile(const std::string& path, const TStoredQueue& q, std::string& error);

// A missing file gives an empty queue. A file that cannot be read, is no
// stored queue or is of a newer format gives false with the reason. Damaged
// rows are left out and the load still succeeds, with `error` saying how many
// went; values out of range are clamped.
bool LoadQueueFile(const std::string& path, TStoredQueue& q, std::string& error);

// Leaves out the rows whose source is gone (a file no longer there, a disc no
// longer readable) and returns those sources, each once, in row order.
std::vector<std::string> LeaveOutMissingSources(TStoredQueue& q);

// Copies the user's settings onto the record of a freshly added row. On a DVD
// title, an audio or subtitle stream or a chapter range the fresh title does
// not have leaves the fresh choice in place.
void ApplyStoredSettings(const TlvFilesRecord& stored, TlvFilesRecord& target);

// "zarndvdripper-queue.ini" in the settings file's folder.
std::string QueueFilePath(const std::string& settingsIniPath);

} // namespace zarn
