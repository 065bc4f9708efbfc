/*
 * Holds the watermark and effects dialog's state apart from its widgets: Load turns a queue
 * entry's WaterMarks into list items with layers, the window edits them through the setters, and
 * Store writes every line back as a fresh record together with the effect values. Each edit of a
 * text item's font, colour or text goes through Redraw, which re-measures the text and bumps the
 * layer's Version so the window draws it again. The controls mirror the selected line: Select and
 * LoadControls copy an item into them, and the setters copy control values back into that item.
 * The effects and the crop fields sit under a mutex because RenderPreview runs on the player's
 * thread while the dialog's setters change them. FileOpened, called after Load once the player
 * knows the source, widens the time range from the entry's stored seconds to the real duration.
 */
#include "app/WaterMarkEditor.h"

#include "editing/BmpReader.h"
#include "editing/FrameRenderer.h"
#include "editing/TextRasterizer.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <stdexcept>

namespace zarn {

namespace {

// Font sizes outside 7..70 are pulled to the nearer end wherever a size is read or set.
constexpr int32_t MinFontSize = 7, MaxFontSize = 70;

// std::lround rounds halves away from zero, so 2.5 becomes 3 and -2.5 becomes -3.
int32_t Round(double v) {
    return static_cast<int32_t>(std::lround(v));
}

// h:mm:ss with the hours unpadded.
std::string SecondsText(int32_t sec) {
    char buf[32];
    // Minutes and seconds are padded to two digits and hours are not; for example 3725 seconds
    // gives "1:02:05".
    std::snprintf(buf, sizeof buf, "%d:%02d:%02d", sec / 3600, sec / 60 % 60, sec % 60);
    return buf;
}

// Any string of only spaces or control characters counts as blank, and so does the empty string,
// since all_of holds on an empty range.
bool Blank(const std::string& s) {
    return std::all_of(s.begin(), s.end(), [](unsigned char c) { return c <= ' '; });
}

} // namespace

const std::vector<TWmColour>& WmColourList() {
    // The list is built once, on first call, and the same vector is returned every time after.
    static const std::vector<TWmColour> list = [] {
        std::vector<TWmColour> l = {
            {"clBlack", 0x000000}, {"clMaroon", 0x000080},     {"clGreen", 0x008000},
            {"clOlive", 0x008080}, {"clNavy", 0x800000},       {"clPurple", 0x800080},
            {"clTeal", 0x808000},  {"clGray", 0x808080},       {"clSilver", 0xC0C0C0},
            {"clRed", 0x0000FF},   {"clLime", 0x00FF00},       {"clYellow", 0x00FFFF},
            {"clBlue", 0xFF0000},  {"clFuchsia", 0xFF00FF},    {"clAqua", 0xFFFF00},
            {"clWhite", 0xFFFFFF}, {"clMoneyGreen", 0xC0DCC0}, {"clSkyBlue", 0xF0CAA6},
            {"clCream", 0xF0FBFF}, {"clMedGray", 0xA4A0A0},
        };
        // The system names are tagged below with the high bit set and their own index in this
        // array, so the order here fixes each value.
        static const char* const system[] = {"clScrollBar",
                                             "clBackground",
                                             "clActiveCaption",
                                             "clInactiveCaption",
                                             "clMenu",
                                             "clWindow",
                                             "clWindowFrame",
                                             "clMenuText",
                                             "clWindowText",
                                             "clCaptionText",
                                             "clActiveBorder",
                                             "clInactiveBorder",
                                             "clAppWorkSpace",
                                             "clHighlight",
                                             "clHighlightText",
                                             "clBtnFace",
                                             "clBtnShadow",
                                             "clGrayText",
                                             "clBtnText",
                                             "clInactiveCaptionText",
                                             "clBtnHighlight",
                                             "cl3DDkShadow",
                                             "cl3DLight",
                                             "clInfoText",
                                             "clInfoBk",
                                             nullptr,
                                             "clHotLight",
                                             "clGradientActiveCaption",
                                             "clGradientInactiveCaption",
                                             "clMenuHighlight",
                                             "clMenuBar"};
        // A null entry is skipped, so its index gets no colour and the following names keep their
        // positions.
        for (uint32_t i = 0; i < std::size(system); ++i)
            if (system[i]) l.push_back({system[i], 0x80000000u | i});
        return l;
    }();
    return list;
}

// A null rasterizer is replaced with the default one, so text_ is never null when Measure is
// called.
TWaterMarkEditor::TWaterMarkEditor(std::shared_ptr<ITextRasterizer> text)
    : text_(text ? std::move(text) : DefaultTextRasterizer()) {}

void TWaterMarkEditor::Load(const TlvFilesRecord& entry, const std::string& firstFont) {
    {
        // The effects and crop are written under the lock because the player's thread may already
        // be reading them in RenderPreview.
        std::lock_guard lock(lock_);
        // Stored values are pulled into the ranges the setters also use, so a bad entry cannot
        // push the sliders out of range.
        effects_ = {std::clamp(entry.Brightness, 0, 512),
                    std::clamp(entry.Contrast, -100, 100),
                    std::clamp(entry.Saturation, 0, 512),
                    std::clamp(entry.Exposure, -255, 512),
                    entry.ProcessText,
                    entry.ProcessImage};
        // Only the four crop fields are copied; the rest of the record stays default, since
        // RenderPreview reads no other field.
        crop_ = TlvFilesRecord{};
        crop_.CropTop = entry.CropTop, crop_.CropLeft = entry.CropLeft;
        crop_.CropBottom = entry.CropBottom, crop_.CropRight = entry.CropRight;
    }
    // Resetting the controls also sets RangeMax back to 1 until FileOpened reports the real
    // duration.
    controls_ = TWmControls{};
    controls_.FontName = firstFont;
    // The entry's Duration is in whole seconds; a negative one counts as 0, so the range starts at
    // 0:00:00..0:00:01.
    durationUS_ = int64_t(std::max(entry.Duration, 0)) * 1000000;
    ShowRange(0, controls_.RangeMax);

    // The items are made at once, not when the source opens: a source that
    // does not play must not cost the entry its watermarks at OK.
    items_.clear();
    selected_ = -1;
    framed_ = false;
    for (const TWmRec& wm : entry.WaterMarks) {
        TWmItemRec item;
        // Copies only the stored base fields; the layer and Id come from the new item.
        static_cast<TWmRec&>(item) = wm;
        item.Id = nextId_++;
        item.Font.Size = std::clamp(item.Font.Size, MinFontSize, MaxFontSize);
        TWmLayer& layer = item.Layer;
        // A text line gets a layer at its stored place and size; a blank text gets none, and
        // Redraw makes one once it has text.
        if (item.Kind == 0 && !Blank(item.Text)) {
            layer.Made = true;
            layer.Left = item.TextLeft, layer.Top = item.TextTop;
            layer.Width = item.TextWidth, layer.Height = item.TextHeight;
            layer.Alpha = std::clamp(item.TextAlpha, 0, 255);
        } else if (item.Kind == 1 && !item.ImageFile.empty()) {
            try {
                // An image layer takes its size from the picture read, not from the stored
                // ImageWidth and ImageHeight.
                layer.Image = std::make_shared<const TBgrPicture>(ReadBmpFile(item.ImageFile));
                layer.Made = true;
                layer.Left = item.ImageLeft, layer.Top = item.ImageTop;
                layer.Width = layer.Image->Width(), layer.Height = layer.Image->Height();
                layer.Alpha = std::clamp(item.ImageAlpha, 0, 255);
            } catch (const std::exception&) {
                // A missing picture keeps its line and its stored place.
            }
        }
        items_.push_back(std::move(item));
    }
    // The last line ends up selected, which also loads its values into the controls.
    if (!items_.empty()) Select(static_cast<int>(items_.size()) - 1);
}

void TWaterMarkEditor::FileOpened(int64_t durationUS, int32_t frameWidth, int32_t frameHeight) {
    // A negative duration means unknown, and then the entry's own duration stays.
    if (durationUS >= 0) durationUS_ = durationUS;
    // The range runs in whole seconds and is never below 1; for example 90.5 s gives a maximum of
    // 90.
    controls_.RangeMax = std::max<int32_t>(1, static_cast<int32_t>(durationUS_ / 1000000));
    // The position bars take the frame's size only when both sides are known.
    if (frameWidth > 0 && frameHeight > 0) controls_.PosMaxX = frameWidth, controls_.PosMaxY = frameHeight;
    ShowRange(0, controls_.RangeMax);
    // Selecting again re-shows the selected line's range against the new maximum, which the
    // earlier ShowRange could have clamped.
    if (selected_ >= 0) Select(selected_);
}

void TWaterMarkEditor::Store(TlvFilesRecord& entry) const {
    // Each line becomes a freshly defaulted record, so fields that the branch below does not write
    // keep their defaults.
    entry.WaterMarks.assign(items_.size(), TWmRec{});
    for (size_t i = 0; i < items_.size(); ++i) {
        const TWmItemRec& item = items_[i];
        const TWmLayer& layer = item.Layer;
        TWmRec& wm = entry.WaterMarks[i];
        if (item.Kind == 1) {
            wm.Kind = 1;
            wm.ImageFile = item.ImageFile;
            // A line with a layer stores the layer's place and size, rounded; a line without one
            // keeps the values it was loaded with.
            wm.ImageLeft = layer.Made ? Round(layer.Left) : item.ImageLeft;
            wm.ImageTop = layer.Made ? Round(layer.Top) : item.ImageTop;
            wm.ImageWidth = layer.Made ? Round(layer.Width) : item.ImageWidth;
            wm.ImageHeight = layer.Made ? Round(layer.Height) : item.ImageHeight;
            wm.ImageAlpha = layer.Made ? layer.Alpha : item.ImageAlpha;
        } else {
            wm.Kind = 0;
            wm.Text = item.Text;
            wm.TextLeft = layer.Made ? Round(layer.Left) : item.TextLeft;
            wm.TextTop = layer.Made ? Round(layer.Top) : item.TextTop;
            wm.TextWidth = layer.Made ? Round(layer.Width) : item.TextWidth;
            wm.TextHeight = layer.Made ? Round(layer.Height) : item.TextHeight;
            wm.TextAlpha = layer.Made ? layer.Alpha : item.TextAlpha;
            wm.Font = item.Font;
            wm.BackColor = item.BackColor;
            wm.UseBackColor = item.UseBackColor;
        }
        wm.StartSec = item.StartSec;
        wm.EndSec = item.EndSec;
    }
    // The effects are read through Effects so that the copy is taken under the lock.
    const TWmEffects fx = Effects();
    entry.Brightness = fx.Brightness, entry.Contrast = fx.Contrast;
    entry.Saturation = fx.Saturation, entry.Exposure = fx.Exposure;
    entry.ProcessText = fx.ProcessText, entry.ProcessImage = fx.ProcessImage;
}

TWmEffects TWaterMarkEditor::Effects() const {
    std::lock_guard lock(lock_);
    return effects_;
}

TWmItemRec* TWaterMarkEditor::SelectedItem() {
    // Returns null when nothing is selected or the index has run past the list.
    return selected_ >= 0 && selected_ < static_cast<int>(items_.size()) ? &items_[selected_] : nullptr;
}

TFontSpec TWaterMarkEditor::ControlFont() const {
    TFontSpec f;
    f.Name = controls_.FontName;
    f.Size = controls_.FontSize;
    f.Bold = controls_.Bold, f.Italic = controls_.Italic;
    f.Underline = controls_.Underline, f.StrikeOut = controls_.StrikeOut;
    f.Color = controls_.FontColor;
    return f;
}

void TWaterMarkEditor::AddText(double cx, double cy) {
    TWmItemRec item;
    item.Id = nextId_++;
    item.Kind = 0;
    item.Text = "Add Text";
    item.Font = ControlFont();
    // The text's size comes from the rasterizer with the controls' font, so the layer matches what
    // will be drawn.
    const TTextExtent ext = text_->Measure(item.Font, item.Text);
    TWmLayer& layer = item.Layer;
    layer.Made = true;
    layer.Width = ext.Width, layer.Height = ext.Height;
    // The layer is centred on the click; for example a text 120 wide at cx 320 gets Left 260.
    layer.Left = cx - ext.Width / 2.0, layer.Top = cy - ext.Height / 2.0;
    layer.Alpha = controls_.Transparency;
    item.TextLeft = Round(layer.Left), item.TextTop = Round(layer.Top);
    item.TextWidth = ext.Width, item.TextHeight = ext.Height;
    item.TextAlpha = controls_.Transparency;
    item.BackColor = controls_.BackColor;
    item.UseBackColor = false;
    item.StartSec = 0;
    // A new item shows from the start to the last whole second of the duration.
    item.EndSec = static_cast<int32_t>(durationUS_ / 1000000);
    items_.push_back(std::move(item));
    controls_.PosEnabled = true;
    // Selecting shows "Transparent", and the layer is drawn without a background.
    Select(static_cast<int>(items_.size()) - 1);
    // Redraw measures the text again with the controls' font name and size and raises Version, so
    // the window draws the new layer.
    Redraw(items_.back());
}

void TWaterMarkEditor::SetText(int line, const std::string& text) {
    // Only text lines take text; a bad index or an image line is ignored.
    if (line < 0 || line >= static_cast<int>(items_.size()) || items_[line].Kind != 0) return;
    items_[line].Text = text;
    // A line that is not selected keeps its old layer size until it is redrawn.
    if (line == selected_) Redraw(items_[line]);
}

std::string TWaterMarkEditor::AddImage(const std::string& path, double cx, double cy) {
    std::shared_ptr<const TBgrPicture> picture;
    try {
        picture = std::make_shared<const TBgrPicture>(ReadBmpFile(path));
    } catch (const std::exception& e) {
        // The reader's message is returned as it is and nothing is added.
        return e.what();
    }
    // A picture read without error but with no pixels is refused too.
    if (picture->Empty()) return "The picture " + path + " is empty.";
    TWmItemRec item;
    item.Id = nextId_++;
    item.Kind = 1;
    item.ImageFile = path;
    TWmLayer& layer = item.Layer;
    layer.Made = true;
    layer.Image = picture;
    layer.Width = picture->Width(), layer.Height = picture->Height();
    layer.Left = cx - layer.Width / 2.0, layer.Top = cy - layer.Height / 2.0;
    layer.Alpha = controls_.Transparency;
    item.ImageLeft = Round(layer.Left), item.ImageTop = Round(layer.Top);
    item.ImageWidth = picture->Width(), item.ImageHeight = picture->Height();
    item.ImageAlpha = controls_.Transparency;
    item.StartSec = 0;
    item.EndSec = static_cast<int32_t>(durationUS_ / 1000000);
    items_.push_back(std::move(item));
    controls_.PosEnabled = true;
    Select(static_cast<int>(items_.size()) - 1);
    return "";
}

void TWaterMarkEditor::Select(int line) {
    if (line < 0 || line >= static_cast<int>(items_.size())) return;
    selected_ = line;
    // The selection frame shows only for a line that has a layer.
    framed_ = items_[line].Layer.Made;
    LoadControls();
}

void TWaterMarkEditor::ClearSelection() {
    framed_ = false;
}

void TWaterMarkEditor::LoadControls() {
    const TWmItemRec* item = SelectedItem();
    if (!item) return;
    const TWmLayer& layer = item->Layer;
    // A line without a layer leaves the position and transparency controls as they were.
    if (layer.Made) {
        controls_.PosX = Round(layer.Left), controls_.PosY = Round(layer.Top);
        controls_.Transparency = layer.Alpha;
    }
    ShowRange(item->StartSec, item->EndSec);
    // Image lines turn the font controls off and leave their values untouched.
    controls_.FontControls = item->Kind == 0;
    if (item->Kind != 0) return;
    controls_.FontColor = item->Font.Color;
    controls_.BackColor = item->BackColor;
    controls_.FontSize = std::clamp(item->Font.Size, MinFontSize, MaxFontSize);
    controls_.FontName = item->Font.Name;
    controls_.Bold = item->Font.Bold, controls_.Italic = item->Font.Italic;
    controls_.Underline = item->Font.Underline, controls_.StrikeOut = item->Font.StrikeOut;
    controls_.UseBackColor = item->UseBackColor;
}

// The bar keeps its lower thumb at least 1 below the upper one, both within
// 0..its maximum; the item keeps its own values when the bar clamps them.
void TWaterMarkEditor::ShowRange(int32_t low, int32_t high) {
    const int32_t max = controls_.RangeMax;
    // RangeMax is always at least 1, so this clamp is valid; for example with a maximum of 1, a
    // high of 5 becomes 1 and a low of 0 stays 0.
    high = std::clamp(high, 1, max);
    low = std::clamp(low, 0, high - 1);
    controls_.RangeLow = low, controls_.RangeHigh = high;
    controls_.StartText = SecondsText(low);
    controls_.EndText = SecondsText(high);
}

void TWaterMarkEditor::SetStart(int32_t sec) {
    // The start is held below the end; with the end at 10, asking for 12 gives 9.
    ShowRange(std::clamp(sec, 0, controls_.RangeHigh - 1), controls_.RangeHigh);
    if (TWmItemRec* item = SelectedItem())
        item->StartSec = controls_.RangeLow, item->EndSec = controls_.RangeHigh;
}

void TWaterMarkEditor::SetEnd(int32_t sec) {
    // The end is held above the start and at most RangeMax; with the start at 4, asking for 2
    // gives 5.
    const int32_t high = std::clamp(sec, controls_.RangeLow + 1, controls_.RangeMax);
    ShowRange(controls_.RangeLow, high);
    if (TWmItemRec* item = SelectedItem())
        item->StartSec = controls_.RangeLow, item->EndSec = controls_.RangeHigh;
}

void TWaterMarkEditor::Delete() {
    if (!SelectedItem()) return;
    const int line = selected_;
    items_.erase(items_.begin() + line);
    // The frame is hidden after a delete, and the selection moves to the line before, or stays at
    // 0 when the first line went.
    framed_ = false;
    if (items_.empty())
        selected_ = -1;
    else
        selected_ = std::max(line - 1, 0);
}

void TWaterMarkEditor::Up() {
    // Reordering needs the frame showing; the swap carries the Id and layer with the line, and the
    // list order is the drawing order.
    if (!framed_ || selected_ <= 0) return;
    std::swap(items_[selected_], items_[selected_ - 1]);
    --selected_;
}

void TWaterMarkEditor::Down() {
    if (!framed_ || selected_ < 0 || selected_ + 1 >= static_cast<int>(items_.size())) return;
    std::swap(items_[selected_], items_[selected_ + 1]);
    ++selected_;
}

void TWaterMarkEditor::MoveLayer(double left, double top) {
    TWmItemRec* item = SelectedItem();
    // Dragging moves only a framed layer; the new place is taken as it comes, without a range
    // check.
    if (!framed_ || !item || !item->Layer.Made) return;
    item->Layer.Left = left, item->Layer.Top = top;
    controls_.PosX = Round(left), controls_.PosY = Round(top);
}

void TWaterMarkEditor::SetPosX(int32_t value) {
    TWmItemRec* item = SelectedItem();
    if (!item || !item->Layer.Made) return;
    // A layer whose edge lies outside the bar's range stays where it is.
    const int32_t edge = Round(item->Layer.Left);
    if (edge < 0 || edge > controls_.PosMaxX) return;
    item->Layer.Left = std::clamp(value, 0, controls_.PosMaxX);
    controls_.PosX = Round(item->Layer.Left);
}

void TWaterMarkEditor::SetPosY(int32_t value) {
    TWmItemRec* item = SelectedItem();
    if (!item || !item->Layer.Made) return;
    const int32_t edge = Round(item->Layer.Top);
    if (edge < 0 || edge > controls_.PosMaxY) return;
    item->Layer.Top = std::clamp(value, 0, controls_.PosMaxY);
    controls_.PosY = Round(item->Layer.Top);
}

void TWaterMarkEditor::SetTransparency(int32_t value) {
    // The control is clamped to 0..255 even when no line is selected, so the next new item takes
    // that value.
    controls_.Transparency = std::clamp(value, 0, 255);
    TWmItemRec* item = SelectedItem();
    if (item && item->Layer.Made) item->Layer.Alpha = controls_.Transparency;
}

void TWaterMarkEditor::Redraw(TWmItemRec& item) {
    // Image layers have nothing to re-measure.
    if (item.Kind != 0) return;
    // The item takes the controls' face and size, so redrawing any text line applies the current
    // font controls to it.
    item.Font.Name = controls_.FontName;
    item.Font.Size = controls_.FontSize;
    TWmLayer& layer = item.Layer;
    if (!layer.Made) {
        if (Blank(item.Text)) return;
        // A stored blank text that got a text now: its layer starts at the stored place.
        layer.Made = true;
        layer.Left = item.TextLeft, layer.Top = item.TextTop;
        layer.Alpha = std::clamp(item.TextAlpha, 0, 255);
        // The frame shows only when the item given is the selected one.
        framed_ = &item == SelectedItem();
    }
    const TTextExtent ext = text_->Measure(item.Font, item.Text);
    layer.Width = ext.Width, layer.Height = ext.Height;
    // Version changes on every redraw, even when the size stays the same, so the window always
    // draws the pixels again.
    ++layer.Version;
}

void TWaterMarkEditor::SetFontName(const std::string& name) {
    controls_.FontName = name;
    if (TWmItemRec* item = SelectedItem()) Redraw(*item);
}

void TWaterMarkEditor::SetFontSize(const std::string& text) {
    // Text that does not parse keeps the current size; for example "abc" leaves 26, and "100"
    // becomes 70.
    int32_t size = MinFontSize;
    try {
        size = std::stoi(text);
    } catch (const std::exception&) {
        size = controls_.FontSize;
    }
    controls_.FontSize = std::clamp(size, MinFontSize, MaxFontSize);
    if (TWmItemRec* item = SelectedItem()) {
        Redraw(*item);
        // Setting X to the shown value puts the layer's left edge on the whole pixel shown, within
        // 0..PosMaxX, after the resize.
        if (item->Layer.Made) SetPosX(controls_.PosX);
    }
}

void TWaterMarkEditor::SetFontColor(uint32_t color) {
    controls_.FontColor = color;
    TWmItemRec* item = SelectedItem();
    if (!item || item->Kind != 0) return;
    item->Font.Color = color;
    Redraw(*item);
}

void TWaterMarkEditor::SetBackColor(uint32_t color) {
    controls_.BackColor = color;
    TWmItemRec* item = SelectedItem();
    if (!item || item->Kind != 0) return;
    item->BackColor = color;
    Redraw(*item);
}

void TWaterMarkEditor::SetUseBackColor(bool use) {
    controls_.UseBackColor = use;
    TWmItemRec* item = SelectedItem();
    if (!item || item->Kind != 0) return;
    item->UseBackColor = use;
    Redraw(*item);
}

void TWaterMarkEditor::SetStyle(TWmStyle style, bool on) {
    // Member pointers pick the control flag and the font field for the style, so one path sets
    // both.
    bool TWmControls::*control = nullptr;
    bool TFontSpec::*field = nullptr;
    switch (style) {
    case TWmStyle::Bold:
        control = &TWmControls::Bold, field = &TFontSpec::Bold;
        break;
    case TWmStyle::Italic:
        control = &TWmControls::Italic, field = &TFontSpec::Italic;
        break;
    case TWmStyle::Underline:
        control = &TWmControls::Underline, field = &TFontSpec::Underline;
        break;
    case TWmStyle::StrikeOut:
        control = &TWmControls::StrikeOut, field = &TFontSpec::StrikeOut;
        break;
    }
    controls_.*control = on;
    TWmItemRec* item = SelectedItem();
    if (!item || item->Kind != 0) return;
    item->Font.*field = on;
    Redraw(*item);
}

void TWaterMarkEditor::SetBrightness(int32_t v) {
    std::lock_guard lock(lock_);
    // Brightness and saturation run 0..512, contrast -100..100, exposure -255..512, the same
    // ranges Load applies.
    effects_.Brightness = std::clamp(v, 0, 512);
}

void TWaterMarkEditor::SetContrast(int32_t v) {
    std::lock_guard lock(lock_);
    effects_.Contrast = std::clamp(v, -100, 100);
}

void TWaterMarkEditor::SetSaturation(int32_t v) {
    std::lock_guard lock(lock_);
    effects_.Saturation = std::clamp(v, 0, 512);
}

void TWaterMarkEditor::SetExposure(int32_t v) {
    std::lock_guard lock(lock_);
    effects_.Exposure = std::clamp(v, -255, 512);
}

void TWaterMarkEditor::ResetEffects() {
    std::lock_guard lock(lock_);
    // Back to the defaults: brightness and saturation 255, contrast and exposure 0, both process
    // flags off.
    effects_ = TWmEffects{};
}

bool TWaterMarkEditor::ShownAt(const TWmRec& item, int64_t ptsUS) {
    // Division truncates, so a picture counts as shown through the whole of its last second; for
    // example 2,999,999 µs is second 2 and shows while EndSec is 2.
    const int64_t t = ptsUS / 1000000;
    return int64_t(item.StartSec) <= t && t <= int64_t(item.EndSec);
}

void TWaterMarkEditor::ShowAt(int64_t ptsUS) {
    // Every layer gets a visibility, including lines without one made.
    for (TWmItemRec& item : items_)
        item.Layer.Visible = ShownAt(item, ptsUS);
}

void TWaterMarkEditor::RenderPreview(TBgrPicture& picture) const {
    TWmEffects fx;
    TlvFilesRecord crop;
    {
        // The values are copied under the lock and rendered after it is released, so a setter
        // never waits for a frame to render.
        std::lock_guard lock(lock_);
        fx = effects_;
        crop.CropTop = crop_.CropTop, crop.CropLeft = crop_.CropLeft;
        crop.CropBottom = crop_.CropBottom, crop.CropRight = crop_.CropRight;
    }
    RenderPreviewFrame(picture, crop, fx.Brightness, fx.Contrast, fx.Saturation, fx.Exposure);
}

std::string TWaterMarkEditor::Caption(const std::string& sourceName) {
    // Names under 56 characters are shown whole.
    if (sourceName.size() < 56) return "Water Mark  " + sourceName;
    std::string ext;
    // Searching for a dot or a slash finds the last one; only a dot counts, so a dot in a folder
    // name gives no extension.
    const size_t dot = sourceName.find_last_of("./");
    if (dot != std::string::npos && sourceName[dot] == '.') ext = sourceName.substr(dot);
    // A long name keeps its first 50 characters, then "..", the extension and two spaces; for
    // example a 60-character name ending ".mp4" shows 50 characters, "..", ".mp4".
    return "Water Mark  " + sourceName.substr(0, 50) + ".." + ext + "  ";
}

} // namespace zarn
