// The DVD plug-in as the sources and the run see it: loaded on first use and
// serving "opendvd:" sources from then on.
#pragma once

#include "app/dvd/DVDPlugIn.h"
#include "app/dvd/DvdSource.h"
#include "app/dvd/DvdSources.h"
#include "engine/FFmpegLogger.h"

namespace zarn {

class TPlugInTitles : public IDVDTitles {
public:
    explicit TPlugInTitles(TDVDPlugIn& plugIn) : plugIn_(plugIn) {
        // The plug-in's notices (streams left out of a title record, why a title
        // cannot be read) go to the program's log.
        if (!plugIn_.OnLog)
            plugIn_.OnLog = [p = &plugIn_](const std::string& text) { FFLogger().Log(p, llWarning, text); };
    }
    ~TPlugInTitles() override {
        if (registered_) UnregisterDvdSource();
    }

    bool EnsureLoaded() override {
        if (!plugIn_.Loaded() && !plugIn_.Load()) return false;
        if (!registered_) {
            RegisterDvdSource(plugIn_);
            registered_ = true;
        }
        return true;
    }
    int EnumTitles(const std::string& drivePath) override { return plugIn_.DVDEnumTitle(drivePath); }
    bool GetTitle(int index, TDVDTitleRecord& record) override { return plugIn_.DVDGetTitle(index, record); }
    void SetParam(const TDVDSelectRecord& select) override { plugIn_.DVDSetParam(select); }
    void SetChapterRange(int first, int last) override { plugIn_.DVDSetChapterRange(first, last); }
    std::string SubtitlePalette(const std::string& drivePath) override {
        return DvdSubtitlePaletteText(plugIn_, drivePath);
    }
    std::string LastMessage() override { return plugIn_.LastPlugInMessage(); }
    int MainFeature() override { return plugIn_.DVDGetMainFeature(); }
    TDVDPlugIn& PlugIn() { return plugIn_; }

private:
    TDVDPlugIn& plugIn_;
    bool registered_ = false;
};

// The loaded plug-in's title reading alone, for a read off the main thread:
// it registers nothing and lives as long as the thread needs it.
class TPlugInReader : public IDVDTitles {
public:
    explicit TPlugInReader(TDVDPlugIn& plugIn) : plugIn_(plugIn) {}
    bool EnsureLoaded() override { return plugIn_.Loaded(); }
    int EnumTitles(const std::string& drivePath) override { return plugIn_.DVDEnumTitle(drivePath); }
    bool GetTitle(int index, TDVDTitleRecord& record) override { return plugIn_.DVDGetTitle(index, record); }
    void SetParam(const TDVDSelectRecord& select) override { plugIn_.DVDSetParam(select); }
    void SetChapterRange(int first, int last) override { plugIn_.DVDSetChapterRange(first, last); }
    std::string LastMessage() override { return plugIn_.LastPlugInMessage(); }
    int MainFeature() override { return plugIn_.DVDGetMainFeature(); }

private:
    TDVDPlugIn& plugIn_;
};

} // namespace zarn
