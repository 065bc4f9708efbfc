// The program's settings file, typed: every key of it, its default, its range
// and how it is written live here, so that no other file names a key.
//
// Like TIniFile underneath, nothing is cached: every read opens the file and
// every write reaches it at once (through a temporary file and a rename).
#pragma once

#include "common/IniFile.h"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace zarn {

// Which of the two stored folders a caller means: the conversions' or the snapshots'.
enum class TSettingsFolder { Output, Snapshot };

class TSettings {
public:
    explicit TSettings(std::string iniPath) : ini_(std::move(iniPath)) {}

    const std::string& FileName() const { return ini_.FileName(); }

    // Setters return false when the file could not be written.

    // Colour scheme 0..6; anything else reads as 0 (the designed scheme).
    int SkinIndex() const;
    bool SetSkinIndex(int scheme);

    // The output folder; ~/videoconverter when none is stored.
    std::string OutputDir() const;
    bool SetOutputDir(const std::string& folder);

    // The chosen output format: its code (defaultCode when none or not a
    // number) and its display name.
    int32_t FormatCode(int32_t defaultCode = 1) const;
    std::string FormatCodeText(const std::string& defaultText) const;
    std::string FormatName(const std::string& defaultName) const;
    bool SetFormat(const std::string& codeText, const std::string& name);

    // Preview volume 0..128: the player's own 128 when none is stored, 64
    // for a stored value out of range.
    static constexpr int DefaultVolume = 128;
    int Volume() const;
    bool SetVolume(int volume);
    bool Mute() const;
    bool SetMute(bool mute);

    // Engine worker priority: 0 idle, 1 normal, 2 lower, 3 lowest; 1 for
    // anything else.
    int Priority() const;
    bool SetPriority(int priority);

    // Snapshots: folder, sizes, formats and JPEG quality (1..100, 30 for
    // anything else).
    std::string SnapOutputDir() const;
    bool SnapFullSize() const;
    bool SnapSmallSize() const;
    bool SnapBmp() const;
    bool SnapJpg() const;
    int JpegQuality() const;
    struct TSnapshotValues {
        std::string Folder;
        bool FullSize = true, SmallSize = true, Bmp = true, Jpg = true;
        int Quality = 30;
        int Priority = 1;
    };
    // The preferences dialog's values in one write.
    bool StorePreferences(const TSnapshotValues& v);
    bool SetSnapOutputDir(const std::string& folder);

    std::string Folder(TSettingsFolder which) const {
        return which == TSettingsFolder::Output ? OutputDir() : SnapOutputDir();
    }
    bool SetFolder(TSettingsFolder which, const std::string& folder) {
        return which == TSettingsFolder::Output ? SetOutputDir(folder) : SetSnapOutputDir(folder);
    }

    // The main window's size and position ("x,y,width,height,maximised");
    // empty when none is stored.
    std::string MainWindowGeometry() const;
    bool SetMainWindowGeometry(const std::string& geometry);

    // Categories of the format list shown collapsed (true when not stored).
    bool CategoryCollapsed(int category) const;
    bool SetCategoriesCollapsed(const std::vector<std::pair<int, bool>>& categories);

    // The user's stored profile of output format `code`.
    bool ProfileStored(int32_t code) const;
    std::string ProfileString(int32_t code, const std::string& key, const std::string& defaultValue) const;
    int32_t ProfileInteger(int32_t code, const std::string& key, int32_t defaultValue) const;
    bool StoreProfile(int32_t code, const std::vector<std::pair<std::string, std::string>>& values);
    // How the picture is fitted into the format's frame: "full", "lbox",
    // "pan" or "center"; "lbox" when not stored.
    std::string ZoomMode(int32_t code) const;

    static std::string ProfileSection(int32_t code);

    // What the program cannot read of the stored settings (a file left by an
    // older version, or a damaged one), one line each, naming the key, the
    // stored text and the default used in its place; empty when everything reads.
    // The readers above fall back the same way; this only says so, for the log.
    std::vector<std::string> UnreadableValues() const;

    // The same by the code as text, as the settings dialog holds it.
    bool ProfileStored(const std::string& codeText) const;
    std::string ProfileString(const std::string& codeText, const std::string& key,
                              const std::string& defaultValue) const;
    int32_t ProfileInteger(const std::string& codeText, const std::string& key, int32_t defaultValue) const;
    bool StoreProfile(const std::string& codeText,
                      const std::vector<std::pair<std::string, std::string>>& values);
    std::string ZoomMode(const std::string& codeText) const;

private:
    TIniFile ini_;
};

} // namespace zarn
