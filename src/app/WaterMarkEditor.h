// The effects and watermark dialog without its widgets: the watermark items
// and their layers on the picture, the mapping to and from a queue entry's
// WaterMarks, the time range bar, the font controls, the list order (which is
// the drawing order) and the four effect values. The window mirrors Items()
// as layers, shows Controls() and Effects(), and calls the operations below.
#pragma once

#include "common/BgrPicture.h"
#include "editing/TextRasterizer.h"
#include "model/FilesRecord.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace zarn {

// A watermark's layer on the picture view, in picture pixels.
struct TWmLayer {
    bool Made = false; // blank texts and items without a file get none
    double Left = 0, Top = 0, Width = 0, Height = 0;
    int32_t Alpha = 255; // master alpha
    bool Visible = true;
    uint32_t Version = 0;                     // grows whenever the pixels must be drawn again
    std::shared_ptr<const TBgrPicture> Image; // an image layer's picture
};

// A line of the dialog's list: the stored fields and the item's layer.
struct TWmItemRec : TWmRec {
    TWmLayer Layer;
    uint64_t Id = 0; // stays with the item when it moves up or down
    // The line's text: the text of a text item, the file of an image item.
    const std::string& Line() const { return Kind == 1 ? ImageFile : Text; }
};

struct TWmColour {
    const char* Name;
    uint32_t Value; // 0x00BBGGRR or a system colour reference
};
// The colour boxes' entries: 16 standard, 4 extended, then the system colours.
const std::vector<TWmColour>& WmColourList();
constexpr uint32_t WmBlue = 0x00FF0000, WmGreen = 0x00008000;

enum class TWmStyle { Bold, Italic, Underline, StrikeOut };

// What the "Water Mark" page's controls show.
struct TWmControls {
    std::string FontName;
    int32_t FontSize = 26;
    bool Bold = false, Italic = false, Underline = false, StrikeOut = false;
    uint32_t FontColor = WmBlue, BackColor = WmGreen;
    bool UseBackColor = true;   // "Background color" (else "Transparent")
    bool FontControls = true;   // face, size, colours, background and style usable
    int32_t Transparency = 125; // 0..255
    int32_t PosMaxX = 100, PosMaxY = 100, PosX = 0, PosY = 0;
    bool PosEnabled = false;
    int32_t RangeMax = 1, RangeLow = 0, RangeHigh = 1;
    std::string StartText = "0:00:00", EndText = "0:00:01";
};

struct TWmEffects {
    int32_t Brightness = 255, Contrast = 0, Saturation = 255, Exposure = 0;
    bool ProcessText = false, ProcessImage = false;
    bool operator==(const TWmEffects&) const = default;
};

class TWaterMarkEditor {
public:
    // Without a rasterizer the Qt one measures, as the renderer does.
    explicit TWaterMarkEditor(std::shared_ptr<ITextRasterizer> text = nullptr);

    // Opening: the entry's effects and watermarks, the controls' defaults
    // (`firstFont` is the first face of the font box). The duration is the
    // entry's own until the player reports one.
    void Load(const TlvFilesRecord& entry, const std::string& firstFont);
    // The player opened the source: duration (microseconds, < 0 unknown) and frame size.
    void FileOpened(int64_t durationUS, int32_t frameWidth, int32_t frameHeight);
    // OK: every line becomes a fresh record of WaterMarks, with the effects.
    void Store(TlvFilesRecord& entry) const;

    const std::vector<TWmItemRec>& Items() const { return items_; }
    int Selected() const { return selected_; }     // the focused line, -1 for none
    bool LayerSelected() const { return framed_; } // the selection frame shows
    const TWmControls& Controls() const { return controls_; }
    TWmEffects Effects() const;
    int64_t DurationUS() const { return durationUS_; }

    // "Add Text": a line "Add Text" with a layer centred on (cx, cy), selected.
    void AddText(double cx, double cy);
    // The in-place editor changed a text line.
    void SetText(int line, const std::string& text);
    // "Add Image": reads the bitmap; "" when the line was added, else the
    // message naming the file (nothing is added then).
    std::string AddImage(const std::string& path, double cx, double cy);
    // A click on a line or on its layer.
    void Select(int line);
    // A click on the picture where no layer is.
    void ClearSelection();
    void Delete();
    void Up();
    void Down();

    // Dragging the selected layer to (left, top).
    void MoveLayer(double left, double top);
    void SetPosX(int32_t value);
    void SetPosY(int32_t value);
    void SetTransparency(int32_t value);
    // The range bar's thumbs and their arrow buttons (seconds).
    void SetStart(int32_t sec);
    void SetEnd(int32_t sec);
    void StepStart(int32_t delta) { SetStart(controls_.RangeLow + delta); }
    void StepEnd(int32_t delta) { SetEnd(controls_.RangeHigh + delta); }

    void SetFontName(const std::string& name);
    // The size box's text; sizes outside the list are held to 7..70.
    void SetFontSize(const std::string& text);
    void SetFontColor(uint32_t color);
    void SetBackColor(uint32_t color);
    void SetUseBackColor(bool use);
    void SetStyle(TWmStyle style, bool on);

    void SetBrightness(int32_t v);
    void SetContrast(int32_t v);
    void SetSaturation(int32_t v);
    void SetExposure(int32_t v);
    void ResetEffects();

    // Shows the layers whose range holds the picture time and hides the others.
    void ShowAt(int64_t ptsUS);

    // The player's hook (its own thread): the crop outline and, when a value
    // differs from neutral, the effects, through the renderer's code.
    void RenderPreview(TBgrPicture& picture) const;

    // "Water Mark  " and the source name, cut when it is 56 characters or more.
    static std::string Caption(const std::string& sourceName);
    // A watermark shows on pictures from StartSec to EndSec, whole seconds.
    static bool ShownAt(const TWmRec& item, int64_t ptsUS);

private:
    TWmItemRec* SelectedItem();
    void LoadControls();
    void Redraw(TWmItemRec& item);
    void ShowRange(int32_t low, int32_t high);
    TFontSpec ControlFont() const;

    std::shared_ptr<ITextRasterizer> text_;
    std::vector<TWmItemRec> items_;
    int selected_ = -1;
    bool framed_ = false;
    TWmControls controls_;
    int64_t durationUS_ = 0;
    uint64_t nextId_ = 1;
    // Read by the player's thread.
    mutable std::mutex lock_;
    TWmEffects effects_;
    TlvFilesRecord crop_; // only its crop fields are read
};

} // namespace zarn
