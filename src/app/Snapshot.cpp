/*
 * Writes BGR pictures as 24-bit BMP or baseline JPEG files and saves the set of snapshot files the
 * settings ask for. Both writers put their content in a body callback that WriteWhole runs against
 * a temporary ".part" file, which replaces the target only after every write, flush and close has
 * succeeded; otherwise the temporary is deleted. Errors travel as strings in which "" means
 * success, and Report copies them to the caller's optional out-parameter. SaveSnapshots collects
 * the failures of all requested files into one warning, or opens the folder when none failed.
 */
#include "app/Snapshot.h"

#include "app/OutputName.h"
#include "common/BgrPicture.h"
#include "common/Settings.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <jpeglib.h>
// After jpeglib.h, which it needs.
#include <jerror.h>
#include <memory>
#include <setjmp.h>
#include <unistd.h>

namespace zarn {

namespace {

// Deleter for unique_ptr, so the temporary file is closed on every early return; a null handle is
// ignored.
struct FileCloser {
    void operator()(FILE* f) const {
        if (f) std::fclose(f);
    }
};

// Little-endian stores, the byte order the BMP header uses: Put16(b, 26, 1) writes 01 00, and
// Put32 of 0x0A0B0C0D writes 0D 0C 0B 0A.
void Put16(std::vector<uint8_t>& b, size_t off, uint16_t v) {
    b[off] = v & 0xFF;
    b[off + 1] = v >> 8;
}
void Put32(std::vector<uint8_t>& b, size_t off, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        b[off + i] = (v >> (8 * i)) & 0xFF;
}

// An errno of 0, as when a stdio call failed without setting it, gives "write error" instead of
// the text for error 0.
std::string ErrnoText(int err) {
    return err ? std::strerror(err) : "write error";
}

// Writes through a temporary name so an existing snapshot is only replaced by a
// complete one. `body` returns "" or why it failed; a failed system call leaves
// its reason in errno. Returns "" when written, else the reason.
std::string WriteWhole(const std::string& path, const std::function<std::string(FILE*)>& body) {
    std::string tmp = path + ".part";
    std::unique_ptr<FILE, FileCloser> f(std::fopen(tmp.c_str(), "wb"));
    if (!f) return ErrnoText(errno);
    // Cleared so that a body failure that sets no errno reports "write error" rather than a stale
    // errno from earlier calls.
    errno = 0;
    std::string error = body(f.get());
    // Buffered bytes are pushed out here so their write errors are caught; the first error found
    // is the one kept.
    if (error.empty() && std::fflush(f.get()) != 0) error = ErrnoText(errno);
    // release() hands the handle to fclose so FileCloser does not close it a second time; a close
    // error counts only when nothing failed before it.
    if (std::fclose(f.release()) != 0 && error.empty()) error = ErrnoText(errno);
    if (error.empty() && std::rename(tmp.c_str(), path.c_str()) != 0) error = ErrnoText(errno);
    // Any failure removes the partial file and leaves an existing file at `path` untouched.
    if (!error.empty()) ::unlink(tmp.c_str());
    return error;
}

bool Report(const std::string& error, std::string* errorOut) {
    if (errorOut) *errorOut = error;
    return error.empty();
}

// mgr must stay the first member: JpegErrorExit casts the library's error pointer back to this
// struct. jump is the setjmp target, and text carries the message back.
struct JpegError {
    jpeg_error_mgr mgr;
    jmp_buf jump;
    std::string text;
};

// Replaces libjpeg's default error_exit, which would end the process. It stores a message and
// longjmps back into WriteJpeg's body so that the compressor can be destroyed and the text
// returned.
void JpegErrorExit(j_common_ptr cinfo) {
    auto* err = reinterpret_cast<JpegError*>(cinfo->err);
    // A failed write of the library's output buffer is the system's to explain.
    if (err->mgr.msg_code == JERR_FILE_WRITE) {
        // Raised when fwrite inside the stdio destination fails, so errno still holds the system's
        // reason.
        err->text = ErrnoText(errno);
    } else {
        char text[JMSG_LENGTH_MAX];
        err->mgr.format_message(cinfo, text);
        err->text = text;
    }
    longjmp(err->jump, 1);
}

} // namespace

bool WriteBmp24(const std::string& path, const TBgrPicture& pic, std::string* error) {
    if (pic.Empty()) return Report("no picture", error);
    // Each row is padded to a multiple of 4 bytes: width 5 gives 15 bytes, and (15 + 3) & ~3 = 16.
    const uint32_t rowSize = (static_cast<uint32_t>(pic.Width()) * 3 + 3) & ~3u;
    const uint32_t imageSize = rowSize * static_cast<uint32_t>(pic.Height());
    // A 14-byte file header followed by a 40-byte info header. Offset 2 holds the file size, 10
    // the pixel-data offset, 18 and 22 the width and height, 26 the planes, 28 the bits per pixel
    // and 34 the image size. A positive height marks the rows as bottom-up.
    std::vector<uint8_t> header(54, 0);
    header[0] = 'B';
    header[1] = 'M';
    Put32(header, 2, 54 + imageSize);
    Put32(header, 10, 54);
    Put32(header, 14, 40);
    Put32(header, 18, static_cast<uint32_t>(pic.Width()));
    Put32(header, 22, static_cast<uint32_t>(pic.Height()));
    Put16(header, 26, 1);
    Put16(header, 28, 24);
    Put32(header, 34, imageSize);
    Put32(header, 38, 2835);
    Put32(header, 42, 2835);
    auto body = [&](FILE* f) -> std::string {
        if (std::fwrite(header.data(), 1, header.size(), f) != header.size()) return ErrnoText(errno);
        // Zero-filled once; memcpy only overwrites the first Width*3 bytes, so the padding bytes
        // stay zero for every row.
        std::vector<uint8_t> row(rowSize, 0);
        // The last scan line is written first, as bottom-up storage requires; BGR pixels are
        // copied unchanged.
        for (int y = pic.Height() - 1; y >= 0; --y) {
            std::memcpy(row.data(), pic.ScanLine(y), static_cast<size_t>(pic.Width()) * 3);
            if (std::fwrite(row.data(), 1, row.size(), f) != row.size()) return ErrnoText(errno);
        }
        return {};
    };
    return Report(WriteWhole(path, body), error);
}

bool WriteJpeg(const std::string& path, const TBgrPicture& pic, int quality, std::string* error) {
    if (pic.Empty()) return Report("no picture", error);
    // For example, 0 becomes 1 and 150 becomes 100.
    quality = std::clamp(quality, 1, 100);
    auto body = [&](FILE* f) -> std::string {
        jpeg_compress_struct cinfo{};
        JpegError err{};
        cinfo.err = jpeg_std_error(&err.mgr);
        err.mgr.error_exit = JpegErrorExit;
        // Created before setjmp because a longjmp must not skip the destructors of objects built
        // after the jump point.
        std::vector<uint8_t> row(static_cast<size_t>(pic.Width()) * 3);
        // A nonzero return means JpegErrorExit jumped back. The compressor is destroyed, and the
        // text returned makes WriteWhole delete the .part file.
        if (setjmp(err.jump)) {
            jpeg_destroy_compress(&cinfo);
            return err.text;
        }
        jpeg_create_compress(&cinfo);
        jpeg_stdio_dest(&cinfo, f);
        cinfo.image_width = static_cast<JDIMENSION>(pic.Width());
        cinfo.image_height = static_cast<JDIMENSION>(pic.Height());
        cinfo.input_components = 3;
        // The library is told the input is RGB while the picture is BGR, so the loop below swaps
        // bytes 0 and 2 of each pixel.
        cinfo.in_color_space = JCS_RGB;
        jpeg_set_defaults(&cinfo);
        // TRUE restricts the quantization tables to baseline-compatible values.
        jpeg_set_quality(&cinfo, quality, TRUE);
        jpeg_start_compress(&cinfo, TRUE);
        // next_scanline advances by one for each row written; a library error longjmps out of this
        // loop.
        while (cinfo.next_scanline < cinfo.image_height) {
            const uint8_t* src = pic.ScanLine(static_cast<int>(cinfo.next_scanline));
            for (int x = 0; x < pic.Width(); ++x) {
                row[x * 3] = src[x * 3 + 2];
                row[x * 3 + 1] = src[x * 3 + 1];
                row[x * 3 + 2] = src[x * 3];
            }
            JSAMPROW rows[1] = {row.data()};
            jpeg_write_scanlines(&cinfo, rows, 1);
        }
        jpeg_finish_compress(&cinfo);
        jpeg_destroy_compress(&cinfo);
        return {};
    };
    return Report(WriteWhole(path, body), error);
}

std::vector<std::string> SaveSnapshots(TSettings& settings, IAppUI& ui, const TBgrPicture& full,
                                       const TBgrPicture& small) {
    std::vector<std::string> written;
    std::string folder = EnsureOutputFolder(settings, ui, TSettingsFolder::Snapshot);
    if (folder.empty()) return written; // no folder to write into (the reason was shown)
    bool fullSize = settings.SnapFullSize();
    bool smallSize = settings.SnapSmallSize();
    bool bmp = settings.SnapBmp();
    bool jpg = settings.SnapJpg();
    int quality = settings.JpegQuality();
    struct Item {
        bool want;
        const char* name;
        const TBgrPicture& pic;
        bool jpeg;
    };
    // Each enabled file is tried even when an earlier one failed. For example, full size on, small
    // size off and both formats on gives Snapshot_full.bmp and Snapshot_full.jpg.
    const Item items[] = {{fullSize && bmp, "Snapshot_full.bmp", full, false},
                          {smallSize && bmp, "Snapshot_small.bmp", small, false},
                          {fullSize && jpg, "Snapshot_full.jpg", full, true},
                          {smallSize && jpg, "Snapshot_small.jpg", small, true}};
    std::string failures;
    for (const auto& it : items) {
        if (!it.want) continue;
        std::string path = folder + it.name;
        std::string error;
        bool ok = it.jpeg ? WriteJpeg(path, it.pic, quality, &error) : WriteBmp24(path, it.pic, &error);
        if (ok)
            written.push_back(path);
        else
            failures += "\n" + path + ": " + error;
    }
    // A folder without the pictures asked for would only mislead.
    if (!failures.empty())
        ui.ShowMessage("The snapshot cannot be saved:" + failures, "Warning", TMsgIcon::Warning);
    else
        ui.OpenFolder(folder);
    // Holds the paths that succeeded even when others failed and the warning was shown.
    return written;
}

} // namespace zarn
