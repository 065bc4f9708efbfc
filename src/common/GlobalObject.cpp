/*
 * Holds the program-wide object and the pointer through which other code reaches it. The pointer
 * is neither locked nor owning, so the owner sets it before use and keeps the object alive while
 * others may call GlobalObject(). The constructor fills every field from the platform paths and
 * fixed texts; each setter replaces its field only when the new value passes a minimal length
 * check.
 */
#include "GlobalObject.h"

#include "Paths.h"

namespace zarn {

namespace {
TGlobalObject* gGlobalObject = nullptr;
}

TGlobalObject* GlobalObject() {
    return gGlobalObject;
}
void SetGlobalObject(TGlobalObject* object) {
    gGlobalObject = object;
}

// The help page is built from DataFilePath, which returns a path beside the executable even when
// no manual exists anywhere.
TGlobalObject::TGlobalObject()
    : settingsIniPath_(DefaultSettingsIniPath()), formatIniPath_(DefaultFormatIniPath()),
      productName_("Zarn DVD Ripper"), versionText_(" ver 3.20 "),
      // The program's addresses, all of them here.
      homePage_("https://zarndvdripper.example.org/"),
      helpPage_("file://" + DataFilePath("manual/index.html")),
      supportPages_{"https://zarndvdripper.example.org/support/",
                    "https://zarndvdripper.example.org/contact/"} {}

// Paths of three characters or fewer are ignored, so "a.i" keeps the current path while "/a.i"
// replaces it.
void TGlobalObject::SetSettingsIniPath(const std::string& v) {
    if (v.size() > 3) settingsIniPath_ = v;
}
void TGlobalObject::SetFormatIniPath(const std::string& v) {
    if (v.size() > 3) formatIniPath_ = v;
}
void TGlobalObject::SetProductName(const std::string& v) {
    if (!v.empty()) productName_ = v;
}
void TGlobalObject::SetVersionText(const std::string& v) {
    if (!v.empty()) versionText_ = v;
}
void TGlobalObject::SetHomePage(const std::string& v) {
    if (!v.empty()) homePage_ = v;
}
void TGlobalObject::SetHelpPage(const std::string& v) {
    if (!v.empty()) helpPage_ = v;
}

std::string TGlobalObject::BuildVersionText(unsigned major, unsigned minor, unsigned release,
                                            unsigned build) {
    // Minor, release and build are joined without separators: 3, 2, 0, 0 gives " 3.200 ".
    return " " + std::to_string(major) + "." + std::to_string(minor) + std::to_string(release) +
           std::to_string(build) + " ";
}

std::string TGlobalObject::ProgramVersionText() {
    return BuildVersionText(ZARN_VERSION_MAJOR, ZARN_VERSION_MINOR, ZARN_VERSION_PATCH, ZARN_VERSION_TWEAK);
}

} // namespace zarn
