// The IFO checker's verdicts: how a checker that crashes, hangs, stops or is
// missing is read, with stand-in checkers, and the real one on the test discs.
// Then the title planning's own refusals on tables no test disc has.
#include "DvdDisc.h"
#include "DvdTestDiscs.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace zarn::dvddec {
namespace {

using V = TIfoVerdict;

std::string StandIn(const std::string& name, const std::string& body) {
    const std::string path = std::string(ZARN_TEST_TMP) + "/" + name;
    std::ofstream(path, std::ios::trunc) << "#!/bin/sh\n" << body;
    std::filesystem::permissions(path, std::filesystem::perms::owner_all);
    return path;
}

// A checker of a disc with three title sets that meets `fate` on set 2 (and
// only there, as the real one does on a damaged file).
std::string Checker(const std::string& name, const std::string& fate) {
    return StandIn(name, "echo 'disc 3'\n"
                         "k=$2\n"
                         "while [ \"$k\" -le 3 ]; do\n"
                         "  if [ \"$k\" = 2 ]; then " +
                             fate +
                             "; fi\n"
                             "  echo \"set $k ok\"\n"
                             "  k=$((k + 1))\n"
                             "done\n"
                             "echo end\n");
}

TEST(DiscCheck, ACheckerThatDiesOnATitleSetCostsOnlyThatSet) {
    struct {
        const char* name;
        std::string fate;
        const char* why;
    } cases[] = {
        {"crash", "kill -SEGV $$", "crashed (Segmentation fault)"},
        {"abort", "kill -ABRT $$", "crashed (Aborted)"},
        {"status", "exit 3", "ended with status 3"},
        {"hang", "exec sleep 60", "gave no answer"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const TDiscCheck check = CheckDisc(Checker(std::string("checker-") + c.name, c.fate), "disc", 300);
        ASSERT_TRUE(check.DiscSafe) << check.Problem;
        EXPECT_EQ(check.Sets, (std::vector<V>{V::Readable, V::Damaged, V::Readable}));
        EXPECT_NE(check.SetProblem(2).find("title set 2 is damaged"), std::string::npos)
            << check.SetProblem(2);
        EXPECT_NE(check.SetProblem(2).find(c.why), std::string::npos) << check.SetProblem(2);
        EXPECT_NE(check.SetProblem(2).find("VTS_02_0.IFO"), std::string::npos) << check.SetProblem(2);
        EXPECT_EQ(check.SetProblem(1), "");
    }
}

TEST(DiscCheck, ACheckerThatDiesOnTheMainFileOrCannotStartLeavesTheDiscAlone) {
    struct {
        std::string checker;
        const char* why;
    } cases[] = {
        {StandIn("checker-vmg-abort", "kill -ABRT $$\n"), "VIDEO_TS.IFO is damaged"},
        {StandIn("checker-vmg-hang", "exec sleep 60\n"), "gave no answer"},
        {StandIn("checker-silent", "exit 0\n"), "VIDEO_TS.IFO is damaged"},
        {std::string(ZARN_TEST_TMP) + "/no-such-checker", "cannot be started"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.checker);
        const TDiscCheck check = CheckDisc(c.checker, "disc", 300);
        EXPECT_FALSE(check.DiscSafe);
        EXPECT_NE(check.Problem.find(c.why), std::string::npos) << check.Problem;
        EXPECT_EQ(check.Set(1), V::Unknown);
    }
}

TEST(DiscCheck, RealCheckerOnTheTestDiscs) {
    const std::string checker = dvdtest::PlugInFolder() + "dvdifocheck";
    struct {
        const char* disc;
        bool safe, noDisc;
        std::vector<V> sets;
    } cases[] = {
        {"pal", true, false, {V::Readable, V::Readable}},
        {"pal.iso", true, false, {V::Readable, V::Readable}},
        {"broken", true, false, {V::Readable, V::NoIfo}},
        {"crashvts", true, false, {V::Readable, V::Damaged}},
        {"crashvmg", false, false, {}},
        {"nondvd.iso", false, true, {}},
        {"badvmg", false, true, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.disc);
        const TDiscCheck check = CheckDisc(checker, dvdtest::Disc(c.disc), kCheckerQuietMs);
        EXPECT_EQ(check.DiscSafe, c.safe) << check.Problem;
        EXPECT_EQ(check.NoDisc, c.noDisc);
        EXPECT_EQ(check.Sets, c.sets);
    }
}

// Just enough of libdvdread's tables for one title of one chapter chain.
struct TTables {
    vmgi_mat_t vmgMat{};
    title_info_t title{};
    tt_srpt_t ttSrpt{};
    ifo_handle_t vmg{};
    vtsi_mat_t vtsMat{};
    std::vector<ptt_info_t> ptts;
    ttu_t ttu{};
    vts_ptt_srpt_t pttSrpt{};
    std::vector<uint8_t> programMap;
    std::vector<cell_playback_t> cells;
    pgc_t pgc{};
    pgci_srp_t srp{};
    pgcit_t pgcit{};
    ifo_handle_t vts{};

    // Chapters start at the given cells (one-based); cells are {type, mode}.
    TTables(std::vector<uint8_t> chapterCells, const std::vector<std::pair<int, int>>& cellKinds) {
        vmgMat.vmg_nr_of_title_sets = 1;
        title.title_set_nr = 1;
        title.vts_ttn = 1;
        ttSrpt.nr_of_srpts = 1;
        ttSrpt.title = &title;
        vmg.vmgi_mat = &vmgMat;
        vmg.tt_srpt = &ttSrpt;
        programMap = std::move(chapterCells);
        for (size_t i = 0; i < programMap.size(); ++i)
            ptts.push_back({1, static_cast<uint16_t>(i + 1)});
        ttu.nr_of_ptts = static_cast<uint16_t>(ptts.size());
        ttu.ptt = ptts.data();
        pttSrpt.nr_of_srpts = 1;
        pttSrpt.title = &ttu;
        uint32_t sector = 0;
        for (auto [type, mode] : cellKinds) {
            cell_playback_t c{};
            c.block_type = type;
            c.block_mode = mode;
            c.first_sector = sector;
            c.last_sector = c.last_vobu_start_sector = sector + 9;
            sector += 10;
            cells.push_back(c);
        }
        pgc.nr_of_programs = static_cast<uint8_t>(programMap.size());
        pgc.nr_of_cells = static_cast<uint8_t>(cells.size());
        pgc.program_map = programMap.data();
        pgc.cell_playback = cells.data();
        srp.pgc = &pgc;
        pgcit.nr_of_pgci_srp = 1;
        pgcit.pgci_srp = &srp;
        vts.vtsi_mat = &vtsMat;
        vts.vts_ptt_srpt = &pttSrpt;
        vts.vts_pgcit = &pgcit;
    }
};

TEST(DvdTitlePlan, ChaptersOfOtherAnglesOnlyHaveNothingToRead) {
    // Chapter 1: an ordinary cell; chapter 2: the second and last angle of an
    // angle block whose first angle a damaged table left in chapter 1.
    TTables t({1, 3}, {{BLOCK_TYPE_NONE, BLOCK_MODE_NOT_IN_BLOCK},
                       {BLOCK_TYPE_ANGLE_BLOCK, BLOCK_MODE_FIRST_CELL},
                       {BLOCK_TYPE_ANGLE_BLOCK, BLOCK_MODE_IN_BLOCK},
                       {BLOCK_TYPE_ANGLE_BLOCK, BLOCK_MODE_LAST_CELL}});
    TTitlePlan plan;
    std::string error;
    EXPECT_FALSE(PlanTitle(t.vmg, t.vts, 0, 2, 2, 40, plan, error));
    EXPECT_NE(error.find("no cells"), std::string::npos) << error;
    // Chapter 1 holds the first angle and plays.
    ASSERT_TRUE(PlanTitle(t.vmg, t.vts, 0, 1, 1, 40, plan, error)) << error;
    EXPECT_EQ(plan.Cells.size(), 2u);
    // A plan without cells makes no reader.
    plan.Cells.clear();
    EXPECT_EQ(TTitleReader::Create(plan, nullptr, 0x80, 0, error), nullptr);
}

} // namespace
} // namespace zarn::dvddec
