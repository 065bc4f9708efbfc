/*
 * Tests the format catalogue and the list box that shows it. The catalogue's counts, codes and
 * names are checked directly. A list box built from a scratch settings file shows one row per
 * category, and expanding or collapsing a category inserts or removes its format rows. Expanded
 * states go to the "lstformat" section and are read back from it, and choosing a format writes the
 * "settings" section from the main window only. Formats lacking an encoder stay visible but cannot
 * be chosen, and the popup's height and place depend on its owner.
 */
#include "profiles/FormatCatalogue.h"

#include "ProfileTestFiles.h"
#include "common/IniFile.h"

#include <set>

using namespace zarn;

namespace {

// Linear search over the rows currently shown, matching the whole text exactly; returns -1 when
// absent, so the result depends on which categories are expanded.
int FindRow(const TFormatListBox& list, const std::string& text) {
    for (int i = 0; i < list.RowCount(); ++i)
        if (list.Rows()[i].Text == text) return i;
    return -1;
}

} // namespace

TEST(Catalogue, HoldsTheFormatsUnderTheirCodes) {
    std::set<int32_t> codes;
    std::set<std::string> names;
    int formats = 0, original = 0;
    for (int c = 0; c < FormatCatalogue::CategoryCount; ++c)
        for (int p = 0; p < FormatCatalogue::FormatsInCategory(c); ++p) {
            ++formats;
            // Categories before CurrentCodecsCategory count as original: 121 formats there plus
            // the 5 of category 28 give the 126 below.
            if (c < FormatCatalogue::CurrentCodecsCategory) ++original;
            codes.insert(FormatCatalogue::MakeFormatCode(c, p));
            names.insert(FormatCatalogue::FormatName(c, p));
        }
    // The original 121 formats keep their places; the current codecs follow them.
    EXPECT_EQ(original, 121);
    EXPECT_EQ(formats, 126);
    // Equal set sizes prove that no two formats share a code or a name.
    EXPECT_EQ(codes.size(), 126u);
    EXPECT_EQ(names.size(), 126u);
    EXPECT_EQ(FormatCatalogue::AllFormatCodes().size(), 126u);

    const std::pair<int32_t, const char*> known[] = {
        {0, "iPod Video MPEG-4 (*.mp4)"},
        {1, "iPod Video H.264 (*.mp4)"},
        {100, "iPhone MPEG-4 Extra Video (*.mp4)"},
        {1009, "iRiver PMP-120/140/IMP-1000/1100 Video (*.avi)"},
        {1405, "Nokia N Series MPEG-4 Video(*.mp4)"},
        {1600, "Nokia N Series MPEG-4 Video (*.mp4)"},
        {2200, "DVD - NTSC MPEG-2 Moive (*.mpg)"},
        {2609, "DV - PAL -Digital Video Format (*.dv)"},
        {2706, "AC-3 Audio Codec (*.ac3)"},
        {2800, "H.265/HEVC Video (*.mp4)"},
        {2801, "H.265/HEVC Video (*.mkv)"},
        {2802, "AV1 Video (*.mkv)"},
        {2803, "AV1 Video with Opus Audio (*.webm)"},
        {2804, "VP9 Video with Opus Audio (*.webm)"},
    };
    // Names are compared byte for byte, so the single blank that separates the 1405 name from the
    // 1600 name matters.
    for (const auto& [code, name] : known)
        EXPECT_EQ(FormatCatalogue::FormatNameOfCode(code), name) << code;
    // 1406, 1601, 2707 and 2805 each sit one past a category's last format; 9, 99 and 2900 fall
    // outside any category.
    for (int32_t code : {-1, 9, 99, 1406, 1601, 2707, 2805, 2900})
        EXPECT_FALSE(FormatCatalogue::IsFormatCode(code)) << code;
    EXPECT_STREQ(FormatCatalogue::CategoryName(0), "Apple iPod");
    EXPECT_STREQ(FormatCatalogue::CategoryName(13), "Nitendeo WII");
    EXPECT_STREQ(FormatCatalogue::CategoryName(27), "General Audio formates");
    EXPECT_STREQ(FormatCatalogue::CategoryName(28), "Current Codecs - H.265, AV1, VP9");
    // Settings sections of a format are named "formatInfo" plus its code.
    EXPECT_EQ(FormatSectionName(2201), "formatInfo2201");
}

TEST(Catalogue, FreshSettingsGiveCollapsedCategoriesAndNoSelection) {
    std::string settings = test::ScratchDir() + "zarndvdripper.ini";
    for (auto owner : {TFormatListOwner::MainWindow, TFormatListOwner::SettingsDialog}) {
        TFormatListBox list(owner, settings);
        list.BuildFormatList();
        // With nothing stored, every one of the 29 categories is a collapsed row and no format row
        // is shown.
        ASSERT_EQ(list.RowCount(), 29);
        for (int i = 0; i < 29; ++i) {
            const TItemInfo& info = list.Rows()[i].Info;
            EXPECT_TRUE(info.IsCategory && !info.IsFormat && info.Collapsed);
            // A category row's Code is its category index, not a format code.
            EXPECT_EQ(info.Code, i);
            EXPECT_EQ(info.CategoryName, list.Rows()[i].Text);
        }
        // The format a run would use: code 1 when none is stored.
        EXPECT_EQ(list.BoxText(), "iPod Video H.264 (*.mp4)");
        EXPECT_EQ(list.ItemIndex(), -1);
        // Position 9 of category 10 is its last format, so position 10 yields an empty cell.
        EXPECT_EQ(list.FormatNameCell(10, 9), "iRiver PMP-120/140/IMP-1000/1100 Video (*.avi)");
        EXPECT_EQ(list.FormatNameCell(10, 10), "");
        // 29 rows exceed both owners' caps, so the capped heights apply.
        EXPECT_EQ(list.ListHeight(), owner == TFormatListOwner::MainWindow ? 379 : 247);
    }
    // BuildFormatList must not create the settings file.
    EXPECT_FALSE(std::filesystem::exists(settings)); // building only reads
}

TEST(Catalogue, ExpandAndCollapseInsertAndRemoveExactlyTheCategoryRows) {
    TFormatListBox list(TFormatListOwner::MainWindow, test::ScratchDir() + "s.ini");
    list.BuildFormatList();
    const int iriver = FindRow(list, "iRiver");
    ASSERT_EQ(iriver, 10);

    // Only x up to 19 hits the expander; at x 20 the click is ignored.
    list.MouseDown(iriver, 20); // right of the expander: nothing
    EXPECT_EQ(list.RowCount(), 29);
    list.MouseDown(iriver, 19);
    // iRiver has 10 formats: 29 + 10 = 39 rows, coded 1000 to 1009.
    ASSERT_EQ(list.RowCount(), 39);
    EXPECT_FALSE(list.Rows()[iriver].Info.Collapsed);
    for (int p = 0; p < 10; ++p) {
        const TFormatListRow& row = list.Rows()[iriver + 1 + p];
        EXPECT_TRUE(row.Info.IsFormat && !row.Info.IsCategory);
        EXPECT_EQ(row.Info.Code, 1000 + p);
        EXPECT_EQ(row.Text, FormatCatalogue::FormatName(10, p));
    }
    // The next category row follows the last format row directly.
    EXPECT_EQ(list.Rows()[iriver + 11].Text, "Sandisk Sansa");

    list.DblClick(iriver);
    EXPECT_EQ(list.RowCount(), 29);
    EXPECT_TRUE(list.Rows()[iriver].Info.Collapsed);
    EXPECT_EQ(list.Rows()[iriver + 1].Text, "Sandisk Sansa");

    // The last category collapses up to the end of the list.
    list.DblClick(28);
    EXPECT_EQ(list.RowCount(), 34);
    list.DblClick(28);
    EXPECT_EQ(list.RowCount(), 29);
}

TEST(Catalogue, CategoryStatesRoundTripThroughLstformat) {
    std::string settings = test::ScratchDir() + "s.ini";
    TIniFile ini(settings);
    // "0" marks a category expanded and "1" collapsed, as the saved values below show.
    ini.WriteString("lstformat", "14", "0");
    ini.WriteString("lstformat", "16", "0");
    // A value that does not read as a state leaves category 3 collapsed, and it is saved back as
    // "1".
    ini.WriteString("lstformat", "3", "garbage"); // unreadable: collapsed
    ini.WriteString("settings", "FormatName", "  nokia n series mpeg-4 video (*.mp4) ");

    TFormatListBox list(TFormatListOwner::MainWindow, settings);
    list.BuildFormatList();
    // Category 14 adds 6 rows and category 16 adds 1, since 1406 and 1601 are not codes.
    EXPECT_EQ(list.RowCount(), FormatCatalogue::CategoryCount + 6 + 1);
    // Whole-text match, any letter case, blanks around the stored name ignored.
    ASSERT_GE(list.ItemIndex(), 0);
    // The stored name matches 1600, not 1405, because the blank before "(" is part of the compared
    // text.
    EXPECT_EQ(list.Rows()[list.ItemIndex()].Info.Code, 1600);

    // Collapses category 14 and expands category 2, so only 2 and 16 remain "0" after saving.
    list.ToggleCategory(FindRow(list, "Mobile Phone"));
    list.ToggleCategory(FindRow(list, "Apple TV"));
    list.SaveFormatListState();
    for (int c = 0; c < FormatCatalogue::CategoryCount; ++c) {
        std::string expected = (c == 2 || c == 16) ? "0" : "1";
        EXPECT_EQ(ini.ReadString("lstformat", std::to_string(c), "?"), expected) << c;
    }
}

TEST(Catalogue, StoredFormatInACollapsedCategoryIsNotSelected) {
    std::string settings = test::ScratchDir() + "s.ini";
    TIniFile(settings).WriteString("settings", "FormatName", "iPod Video H.264 (*.mp4)");
    TFormatListBox list(TFormatListOwner::MainWindow, settings);
    list.BuildFormatList();
    // The box still shows the stored format, but its row is hidden, so nothing is selected.
    EXPECT_EQ(list.BoxText(), "iPod Video H.264 (*.mp4)");
    EXPECT_EQ(list.ItemIndex(), -1);
}

TEST(Catalogue, ChoosingAFormatStoresItInTheMainWindowOnly) {
    std::string dir = test::ScratchDir();
    for (auto owner : {TFormatListOwner::MainWindow, TFormatListOwner::SettingsDialog}) {
        std::string settings = dir + (owner == TFormatListOwner::MainWindow ? "main.ini" : "dialog.ini");
        TFormatListBox list(owner, settings);
        list.BuildFormatList();
        list.ToggleCategory(FindRow(list, "Nokia"));
        list.ToggleCategory(FindRow(list, "Mobile Phone"));
        // The popup must be open for a click on a format row to choose it.
        ASSERT_TRUE(list.TogglePopup());
        // The two Nokia names differ by one blank and have different codes.
        for (auto [name, code] : {std::pair<const char*, int>{"Nokia N Series MPEG-4 Video(*.mp4)", 1405},
                                  {"Nokia N Series MPEG-4 Video (*.mp4)", 1600}}) {
            // x 200 is past the expander; choosing a format row closes the popup and returns true.
            ASSERT_TRUE(list.MouseDown(FindRow(list, name), 200));
            EXPECT_EQ(list.ChosenCode(), code);
            EXPECT_EQ(list.BoxText(), name);
            EXPECT_FALSE(list.Visible());
            TIniFile ini(settings);
            if (owner == TFormatListOwner::MainWindow) {
                EXPECT_EQ(ini.ReadString("settings", "FormatName", ""), name);
                EXPECT_EQ(ini.ReadString("settings", "FormatCode", ""), std::to_string(code));
            } else {
                // The settings dialog chooses without writing any "settings" section.
                EXPECT_FALSE(ini.SectionExists("settings"));
            }
        }
    }
}

// A format whose encoder the libraries lack stays in the list, says why, and
// cannot be chosen, by pointer or key, in either window.
TEST(Catalogue, FormatsLackingAnEncoderAreShownButNotChosen) {
    std::string dir = test::ScratchDir();
    for (auto owner : {TFormatListOwner::MainWindow, TFormatListOwner::SettingsDialog}) {
        std::string settings = dir + (owner == TFormatListOwner::MainWindow ? "main.ini" : "dialog.ini");
        TFormatListBox list(owner, settings);
        // The callback returns the name of the missing encoder, or an empty string when the format
        // can be encoded.
        list.SetAvailability([](int32_t code) {
            return code == 2802 || code == 2803 ? std::string("libsvtav1") : std::string();
        });
        list.BuildFormatList();
        list.ToggleCategory(
            FindRow(list, FormatCatalogue::CategoryName(FormatCatalogue::CurrentCodecsCategory)));
        ASSERT_TRUE(list.TogglePopup());
        for (int32_t code : {2800, 2801, 2802, 2803, 2804}) {
            const std::string name = FormatCatalogue::FormatNameOfCode(code);
            SCOPED_TRACE(name);
            const int row = FindRow(list, name);
            ASSERT_GE(row, 0);
            const bool missing = code == 2802 || code == 2803;
            EXPECT_EQ(list.Unavailable(row), missing);
            EXPECT_EQ(list.RowToolTip(row),
                      missing ? "Not available: the media libraries here lack the encoder libsvtav1" : "");
            if (missing) {
                EXPECT_FALSE(list.MouseDown(row, 200));
                // Refused as well: code, box text and stored FormatCode all stay as they were.
                list.ChooseFormat(row); // what a key press on the row does
                EXPECT_NE(list.ChosenCode(), code);
                EXPECT_NE(list.BoxText(), name);
                EXPECT_NE(TIniFile(settings).ReadString("settings", "FormatCode", ""), std::to_string(code));
            } else {
                EXPECT_TRUE(list.MouseDown(row, 200));
                EXPECT_EQ(list.ChosenCode(), code);
                // A successful choice closes the popup, so it is reopened before the next row.
                ASSERT_TRUE(list.TogglePopup());
            }
        }
        // The category row is reported as available even though two of its formats are not.
        EXPECT_FALSE(list.Unavailable(FindRow(list, "Current Codecs - H.265, AV1, VP9"))); // a category row
    }
}

TEST(Catalogue, ListHeightsAndPlaces) {
    struct Row {
        TFormatListOwner owner;
        int rows, height;
    };
    // Up to the threshold the height is 20 per row plus 20 (18 rows: 380, 12 rows: 260, 0 rows:
    // 20); from 19 main rows or 13 dialog rows it is fixed at 379 or 247.
    const Row rows[] = {
        {TFormatListOwner::MainWindow, 18, 380},     {TFormatListOwner::MainWindow, 19, 379},
        {TFormatListOwner::MainWindow, 28, 379},     {TFormatListOwner::MainWindow, 0, 20},
        {TFormatListOwner::SettingsDialog, 12, 260}, {TFormatListOwner::SettingsDialog, 13, 247},
        {TFormatListOwner::SettingsDialog, 28, 247},
    };
    for (const Row& r : rows)
        EXPECT_EQ(TFormatListBox::ListHeightFor(r.owner, r.rows), r.height) << r.rows;

    std::string settings = test::ScratchDir() + "s.ini";
    TListRect box{10, 400, 300, 22};
    TFormatListBox main(TFormatListOwner::MainWindow, settings);
    main.BuildFormatList();
    TListRect up = main.PlaceList(box);
    // The main window's list ends exactly where the box begins, so it opens above the box.
    EXPECT_EQ(up.Top + up.Height, box.Top); // opens upward
    TFormatListBox dialog(TFormatListOwner::SettingsDialog, settings);
    dialog.BuildFormatList();
    TListRect down = dialog.PlaceList(box);
    // The dialog's list opens below the box, starting on the box's last pixel row.
    EXPECT_EQ(down.Top, box.Top + box.Height - 1);
    EXPECT_EQ(down.Height, 247);
}
