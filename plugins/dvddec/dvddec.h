/* The DVD plug-in libdvddec.so: title information for the queue and a reader
 * that serves one title (or a chapter range of it) as an MPEG program stream.
 *
 * Title information:
 *   DVDInitialize(text)        non-zero = ready; the text is not used.
 *   DVDEnumTitle(drivePath)    number of titles, below 1 = no usable disc. The
 *                              path is an optical device (/dev/sr0), a VIDEO_TS
 *                              folder, the folder holding VIDEO_TS, a
 *                              VIDEO_TS.IFO file or an ISO image. The disc
 *                              stays open for DVDGetTitle until the next call.
 *   DVDGetTitle(index, rec)    fills the zero-filled 3960-byte title record of
 *                              title `index` (from 0) of the disc enumerated
 *                              last; non-zero = filled, 0 = the title cannot be
 *                              read (damaged IFO, missing or short VOB files).
 *   DVDSetParam(sel[7])        selects what the next DVDOpenReader reads: title
 *                              index, 0, mode, audio stream id, subtitle stream
 *                              id, 2, flags (1: keep every audio stream, 2:
 *                              every subtitle stream; 0 keeps the chosen ones).
 *                              Resets the chapter range to the whole title.
 *   DVDSetChapterRange(a, b)   after DVDSetParam: read chapters a..b only
 *                              (one-based, clamped to the title; 0/0 = whole
 *                              title). Valid until the next DVDSetParam.
 *   DVDGetMainFeature()        index (from 0) of the title of the disc
 *                              enumerated last that is most likely the film:
 *                              the longest, leaving out titles that repeat
 *                              other titles' cells (play-all titles), ties
 *                              going to more chapters; -1 when none.
 *   DVDGetLibVersion()         the plug-in's version, 0xMMmmpp.
 *   DVDGetLastMessage()        text of the last notice or failure (for example
 *                              streams that did not fit the title record);
 *                              empty when the last call had nothing to say. The
 *                              pointer stays valid until the next call.
 *
 * Reader (one per open source; each has its own disc handle, so readers of
 * several tasks may run in different threads):
 *   DVDOpenReader(drivePath)   captures the selection made last; null on failure.
 *   DVDReaderRead(r, buf, n)   bytes read, 0 at the end, negative on error.
 *   DVDReaderSeek(r, off, wh)  wh: SEEK_SET, SEEK_CUR, SEEK_END, or
 *                              DVD_READER_SEEK_SIZE (returns the size); the new
 *                              position or negative.
 *   DVDReaderSize(r)           bytes of the stream.
 *   DVDReaderDuration(r)       microseconds of what is read (from the IFO play
 *                              times of the title or of the chosen chapters).
 *   DVDReaderPalette(r, rgb)   16 entries 0x00RRGGBB of the title's program
 *                              chain, for the subtitle decoder; non-zero = filled.
 *   DVDReaderChapters(r, us, max)  the chapters of what is read: their starts
 *                              in microseconds from its start (the first 0,
 *                              from the IFO play times of the cells), up to
 *                              `max` of them into `us`; the number of chapters.
 *   DVDReaderSeekPoint(r, us, p)  where reading starts for `us` microseconds
 *                              into what is read: p[0] the stream position of
 *                              the last VOBU starting by then, p[1] its time in
 *                              microseconds (counted from the cells' play times,
 *                              so it goes on over cells that restart the clock),
 *                              p[2] the packets' clock there (90 kHz); non-zero
 *                              = filled.
 *   DVDReaderReopen(r)         another reader of what `r` reads (the same
 *                              title, chapters and streams, whatever the
 *                              selection is now), at its start; null on failure.
 *   DVDReaderClose(r)          frees the reader.
 *
 * The stream is the title's cells in program-chain order (the first angle of
 * angle blocks), read across VOB file boundaries. Only the video, the chosen
 * audio stream and the chosen subtitle stream are left in it: every other
 * audio, subpicture and navigation packet becomes a padding packet (stream id
 * 0xBE) of the same length, so sizes and offsets do not depend on the choice.
 * An audio id the title does not have falls back to the title's first audio
 * stream; subtitle id 0 (or one the title does not have) keeps no subtitle.
 * The flags of DVDSetParam keep the other audio or subtitle streams as well
 * (complete rips); a chapter range then carries no subpicture over its start.
 *
 * Title records carry, beyond their fixed layout, each stream's ISO 639-1
 * language at +4 of its entry and a subtitle's flags at +6 (1: forced).
 */
#ifndef ZARN_DVDDEC_H
#define ZARN_DVDDEC_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define DVD_READER_SEEK_SIZE 0x10000 /* the media libraries' AVSEEK_SIZE */

typedef struct DVDReader DVDReader;

int DVDInitialize(const char* text);
int DVDEnumTitle(const char* drivePath);
int DVDGetTitle(int index, void* titleRecord3960);
void DVDSetParam(const int32_t* selection7);
void DVDSetChapterRange(int first, int last);
int DVDGetMainFeature(void);
int DVDGetLibVersion(void);
const char* DVDGetLastMessage(void);

DVDReader* DVDOpenReader(const char* drivePath);
int DVDReaderRead(DVDReader* reader, uint8_t* buf, int size);
int64_t DVDReaderSeek(DVDReader* reader, int64_t offset, int whence);
int64_t DVDReaderSize(DVDReader* reader);
int64_t DVDReaderDuration(DVDReader* reader);
int DVDReaderPalette(DVDReader* reader, uint32_t* rgb16);
int DVDReaderChapters(DVDReader* reader, int64_t* startsUs, int max);
int DVDReaderSeekPoint(DVDReader* reader, int64_t us, int64_t* point3);
DVDReader* DVDReaderReopen(DVDReader* reader);
void DVDReaderClose(DVDReader* reader);

#ifdef __cplusplus
}
#endif

#endif
