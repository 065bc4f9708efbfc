// The program-wide object: paths of the two INI files and the product texts.
#pragma once

#include <string>
#include <vector>

namespace zarn {

class TGlobalObject {
public:
    // Fields start as the platform's paths and the product's texts.
    TGlobalObject();

    const std::string& SettingsIniPath() const { return settingsIniPath_; }
    const std::string& FormatIniPath() const { return formatIniPath_; }
    const std::string& ProductName() const { return productName_; }
    const std::string& VersionText() const { return versionText_; }
    const std::string& HomePage() const { return homePage_; }
    // The program's own manual (a local HTML page).
    const std::string& HelpPage() const { return helpPage_; }
    // The pages "Support and Contact" opens, one after the other.
    const std::vector<std::string>& SupportPages() const { return supportPages_; }

    // Paths shorter than 4 characters and empty texts are ignored.
    void SetSettingsIniPath(const std::string& v);
    void SetFormatIniPath(const std::string& v);
    void SetProductName(const std::string& v);
    void SetVersionText(const std::string& v);
    void SetHomePage(const std::string& v);
    void SetHelpPage(const std::string& v);

    // " 1.000 " style text from the four version numbers of the build.
    static std::string BuildVersionText(unsigned major, unsigned minor, unsigned release, unsigned build);
    // The text for this build's own version.
    static std::string ProgramVersionText();

private:
    std::string settingsIniPath_, formatIniPath_, productName_, versionText_, homePage_, helpPage_;
    std::vector<std::string> supportPages_;
};

// The one instance, created by whoever owns the program's top level (main
// window, command-line program). Null before it exists.
TGlobalObject* GlobalObject();
void SetGlobalObject(TGlobalObject* object);

} // namespace zarn
