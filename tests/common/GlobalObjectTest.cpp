/*
 * Checks two pieces of the shared program state. A static helper turns four numbers into version
 * text, and the setters accept or refuse new values by their length.
 */
#include "common/GlobalObject.h"

#include <gtest/gtest.h>

using namespace zarn;

TEST(GlobalObject, VersionTextJoinsTheLastThreeNumbers) {
    EXPECT_EQ(TGlobalObject::BuildVersionText(3, 7, 2, 0), " 3.720 ");
    // Each number is written in decimal without padding, so 0, 12 and 3 join to "0123".
    EXPECT_EQ(TGlobalObject::BuildVersionText(10, 0, 12, 3), " 10.0123 ");
}

TEST(GlobalObject, SettersIgnoreTooShortValues) {
    TGlobalObject g;
    EXPECT_EQ(g.ProductName(), "Zarn DVD Ripper");
    EXPECT_EQ(g.VersionText(), " ver 3.20 ");
    std::string ini = g.SettingsIniPath();
    EXPECT_NE(ini.find("zarndvdripper.ini"), std::string::npos);
    // A three-character path is refused and the earlier path stays. Four characters ("/x.i") are
    // enough.
    g.SetSettingsIniPath("a.i");
    EXPECT_EQ(g.SettingsIniPath(), ini);
    g.SetSettingsIniPath("/x.i");
    EXPECT_EQ(g.SettingsIniPath(), "/x.i");
    g.SetFormatIniPath("abc");
    EXPECT_NE(g.FormatIniPath(), "abc");
    // An empty value is refused by each of these four setters, yet the single character "P" is
    // accepted.
    for (auto set : {&TGlobalObject::SetProductName, &TGlobalObject::SetVersionText,
                     &TGlobalObject::SetHomePage, &TGlobalObject::SetHelpPage}) {
        (g.*set)("");
    }
    EXPECT_EQ(g.ProductName(), "Zarn DVD Ripper");
    g.SetProductName("P");
    EXPECT_EQ(g.ProductName(), "P");
}
