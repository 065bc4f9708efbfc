// The progress report: the status line, the progress event and the final
// size summary.
#include "engine/transcode/Transcoder.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace zarn {

// Builds the status line from the first video stream (frame, fps, q) and the shortest positive
// output time of all streams. It then either hands the figures to the progress callback or logs
// the line. With isLast it also logs the size summary. Size and bit rate come only from output
// file 0.
void TTranscoder::PrintReport(bool isLast, int fileIndex) {
    if (state_.Outputs.empty()) return;
    // Time spent paused is no time spent converting.
    const int64_t working = state_.Clock.Working();
    AVFormatContext* oc = state_.Outputs[0].Ctx.get();
    int64_t size = 0;
    if (oc->pb) {
        // On an output that cannot report its size, the current write position stands in for it.
        size = avio_size(oc->pb);
        if (size < 0) size = avio_tell(oc->pb);
    }
    std::string line;
    bool haveVideo = false;
    int frameNumber = -1, fps = -1;
    float q = -1.0f;
    double ti = 1e10;
    bool firstVideo = true;
    for (auto* ost : state_.OutStreams) {
        if (ost->Kind == MK_VIDEO) {
            float sq = ost->Copy ? -1.0f : ost->LastQuality;
            if (firstVideo) {
                firstVideo = false;
                haveVideo = true;
                frameNumber = static_cast<int>(ost->FrameNumber);
                // Returns with no report at all until the first video stream has output a picture,
                // even when isLast is set.
                if (frameNumber < 1) return; // nothing to tell before the first picture
                double secs = double(working) / 1e6;
                // For example, 250 pictures in 10 s of working time give fps 25; under one second
                // of working time, fps is 0.
                fps = secs >= 1.0 ? static_cast<int>(std::lround(frameNumber / secs)) : 0;
                q = sq;
                line += Format("frame=%5d fps=%3d q=%3.1f ", frameNumber, fps, q);
                if (isLast) line += "L";
                if (opt_.QpHist) line += QpHistogramText();
            } else {
                line += Format("q=%2.1f ", sq);
            }
        }
        double t;
        if (ost->Copy)
            t = ost->LastDts == AV_NOPTS_VALUE ? 0 : ost->LastDts * av_q2d(ost->St->time_base);
        else
            t = ost->NextOutPts * av_q2d(ost->Enc->time_base);
        // The reported time is the smallest positive position among all output streams, so it
        // reflects the stream that lags behind.
        if (t > 0 && t < ti) ti = t;
    }
    // Clamping to 0.01 s keeps the bit rate from dividing by zero before any output time exists.
    if (ti == 1e10) ti = 0.01;
    if (ti < 0.01) ti = 0.01;
    bool receiver = static_cast<bool>(task_.Callbacks.Progress);
    if (receiver || state_.Verbosity > 0 || isLast) {
        double bitrate = size * 8 / ti / 1000.0;
        line += Format("size=%8.0fkB time=%0.2f bitrate=%6.1fkbits/s", size / 1024.0, ti, bitrate);
        if (state_.DupFrames || state_.DropFrames)
            line += Format(" dup=%d drop=%d", static_cast<int>(state_.DupFrames),
                           static_cast<int>(state_.DropFrames));
        // When a callback receives progress, a duplicate or drop is also logged once, and the flag
        // is cleared so it is not logged again.
        if (state_.DupOrDrop && state_.Verbosity >= 0 && receiver) {
            TaskLog(llVerbose, line);
            state_.DupOrDrop = false;
        }
        if (receiver) {
            TProgressInfo info;
            info.FileIndex = fileIndex;
            info.TotalDuration = state_.TotalDuration;
            // The time is converted from seconds to microseconds, the unit TotalDuration and
            // ElapsedTime use.
            info.CurrentDuration = static_cast<int64_t>(ti * 1000000);
            info.CurrentSize = size;
            info.BitRate = static_cast<float>(bitrate);
            info.Quality = haveVideo ? q : -1.0f;
            info.FPS = haveVideo ? fps : -1;
            info.FrameNumber = haveVideo ? frameNumber : -1;
            info.ElapsedTime = working;
            task_.Callbacks.Progress(task_, info);
        } else if (state_.Verbosity >= 0) {
            TaskLog(llVerbose, line);
        }
    }
    if (isLast && state_.Verbosity >= 0) {
        double sum = double(state_.VideoSize + state_.AudioSize + state_.ExtraSize);
        // Muxing overhead is the container's share beyond the payload. For example, 10,500 kB
        // written for 10,000 kB of video, audio and extradata gives 5%.
        double overhead = sum > 0 ? 100.0 * (size - sum) / sum : 0;
        TaskLog(llVerbose,
                Format("video:%1.0fkB audio:%1.0fkB global headers:%1.0fkB muxing overhead %f%%\r\n",
                       state_.VideoSize / 1024.0, state_.AudioSize / 1024.0, state_.ExtraSize / 1024.0,
                       overhead));
    }
}

} // namespace zarn
