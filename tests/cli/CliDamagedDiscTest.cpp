// Damaged discs on the command line: IFO files that crash libdvdread cost
// their disc or title, with a message, and the scan, the conversion and the
// rest of a batch go on.
#include "CliRun.h"
#include "TestMedia.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>

namespace fs = std::filesystem;

namespace {

std::string Disc(const std::string& name) {
    return std::string(ZARN_TEST_DVD_DIR) + "/" + name;
}

fs::path FreshDir(const std::string& name) {
    fs::path d = fs::path(ZARN_TEST_TMP) / name;
    fs::remove_all(d);
    fs::create_directories(d);
    return d;
}

bool Has(const std::string& text, const std::string& needle) {
    return text.find(needle) != std::string::npos;
}

std::string AllLines(const CliResult& r) {
    std::string s;
    for (const auto& l : r.lines)
        s += l + "\n";
    return s;
}

// Settings of the CLI runs live beside the executable; keep each test's own.
class CliDamagedDisc : public ::testing::Test {
protected:
    void SetUp() override {
        if (!fs::exists(Disc("crashvts"))) GTEST_SKIP() << "no test discs";
        setenv("HOME", FreshDir("cli-damaged-home").c_str(), 1);
    }
};

TEST_F(CliDamagedDisc, ScanNamesTheDamageAndListsWhatReads) {
    // VIDEO_TS.IFO aborts libdvdread (a double free): VIDEO_TS.BUP stands in.
    CliResult r = RunCli({"scan", Disc("crashvmg")});
    EXPECT_FALSE(r.signalled) << r.err;
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(Has(AllLines(r), "Title 3:")) << AllLines(r);
    // ... unless the backup is as damaged: no titles.
    r = RunCli({"scan", Disc("crashboth")});
    EXPECT_FALSE(r.signalled) << r.err;
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(Has(r.err, "No DVD title(s) found")) << r.err;
    EXPECT_TRUE(Has(r.err, "VIDEO_TS.IFO is damaged")) << r.err;

    // Title set 2's IFO crashes ifoRead_PGCIT: title 3 is lost, 1 and 2 listed.
    for (bool json : {false, true}) {
        r = json ? RunCli({"scan", Disc("crashvts"), "--json"}) : RunCli({"scan", Disc("crashvts")});
        EXPECT_FALSE(r.signalled) << r.err;
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_TRUE(Has(r.err, "Title #3 is invalid")) << r.err;
        EXPECT_TRUE(Has(r.err, "title set 2 is damaged")) << r.err;
        const std::string out = AllLines(r);
        EXPECT_TRUE(Has(out, json ? "\"number\": 2" : "Title 2:")) << out;
        EXPECT_FALSE(Has(out, json ? "\"number\": 3" : "Title 3:")) << out;
    }
}

TEST_F(CliDamagedDisc, ConvertGoesOnWithTheTitlesAndFilesThatRead) {
    using namespace zarn::testmedia;
    const std::string clip = std::string(ZARN_TEST_TMP) + "/cli-damaged-clip.mp4";
    TestClipSpec clipSpec;
    clipSpec.path = clip;
    clipSpec.seconds = 1.0;
    std::string err;
    ASSERT_TRUE(MakeTestClip(clipSpec, &err)) << err;

    // The title asked for reads although another title set's IFO crashes libdvdread.
    fs::path out = FreshDir("cli-damaged-title");
    CliResult r = RunCli({"convert", Disc("crashvts"), "--title", "1", "--format", "2602", "--trim-length",
                          "1", "--output-dir", out.string()});
    EXPECT_FALSE(r.signalled) << r.err;
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(fs::exists(out / "DVD Title 1_(new).mp4"));

    // All titles: the two that read are converted, the lost one fails the run.
    out = FreshDir("cli-damaged-all");
    r = RunCli({"convert", Disc("crashvts"), "--format", "2602", "--trim-length", "1", "--output-dir",
                out.string()});
    EXPECT_FALSE(r.signalled) << r.err;
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_TRUE(Has(r.err, "Title #3 is invalid")) << r.err;
    EXPECT_TRUE(Has(r.err, "title set 2 is damaged")) << r.err;
    EXPECT_TRUE(fs::exists(out / "DVD Title 1_(new).mp4"));
    EXPECT_TRUE(fs::exists(out / "DVD Title 2_(new).mp4"));
    EXPECT_FALSE(fs::exists(out / "DVD Title 3_(new).mp4"));

    // A batch of a good file and a disc whose VIDEO_TS.IFO and .BUP abort libdvdread.
    out = FreshDir("cli-damaged-batch");
    r = RunCli({"convert", Disc("crashboth"), clip, "--format", "2602", "--output-dir", out.string()});
    EXPECT_FALSE(r.signalled) << r.err;
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_TRUE(Has(r.err, "VIDEO_TS.IFO is damaged")) << r.err;
    EXPECT_TRUE(fs::exists(out / "cli-damaged-clip_(new).mp4")) << r.err;
}

// Random one-byte changes in the IFO files of the PAL disc, each followed by a
// scan and a two-second conversion of a title: every run ends with an exit
// status of its own, never by a signal. ZARN_IFO_DAMAGE_ROUNDS sets the number
// of changes (CI runs the default), ZARN_IFO_DAMAGE_SEED the sequence.
TEST_F(CliDamagedDisc, RandomByteChangesInIfoFilesNeverTakeTheProgramDown) {
    const char* roundsText = std::getenv("ZARN_IFO_DAMAGE_ROUNDS");
    const char* seedText = std::getenv("ZARN_IFO_DAMAGE_SEED");
    const int rounds = roundsText ? std::atoi(roundsText) : 30;
    const unsigned seed = seedText ? static_cast<unsigned>(std::strtoul(seedText, nullptr, 10)) : 20240611u;
    const fs::path disc = FreshDir("cli-ifo-damage") / "disc";
    fs::copy(Disc("pal"), disc, fs::copy_options::recursive);
    const fs::path out = FreshDir("cli-ifo-damage-out");
    const char* names[] = {"VIDEO_TS.IFO", "VTS_01_0.IFO", "VTS_02_0.IFO"};
    std::vector<std::vector<char>> originals;
    for (const char* name : names) {
        std::ifstream in(disc / "VIDEO_TS" / name, std::ios::binary);
        originals.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        ASSERT_GT(originals.back().size(), 2048u) << name;
    }
    auto write = [&](size_t file, const std::vector<char>& bytes) {
        std::ofstream(disc / "VIDEO_TS" / names[file], std::ios::binary | std::ios::trunc)
            .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    };
    std::mt19937 rng(seed);
    int converted = 0, refused = 0;
    for (int round = 0; round < rounds; ++round) {
        const size_t file = rng() % originals.size();
        std::vector<char> bytes = originals[file];
        // Half of the changes land in the first bytes of a sector, where the
        // tables and their counts and offsets are; the rest anywhere.
        const size_t sectors = bytes.size() / 2048;
        const size_t at = round % 2 ? rng() % bytes.size() : (rng() % sectors) * 2048 + rng() % 256;
        const char value = static_cast<char>(bytes[at] ^ (1 + rng() % 255));
        bytes[at] = value;
        write(file, bytes);
        const std::string title = std::to_string(1 + rng() % 3);
        SCOPED_TRACE(std::string(names[file]) + " byte " + std::to_string(at) + " = " +
                     std::to_string(static_cast<uint8_t>(value)) + ", title " + title);

        CliResult scan = RunCli({"scan", disc.string()});
        EXPECT_FALSE(scan.signalled) << scan.err;
        EXPECT_LE(scan.status, 1) << scan.err;
        CliResult convert = RunCli({"convert", disc.string(), "--title", title, "--format", "2602",
                                    "--trim-length", "2", "--output-dir", out.string()});
        EXPECT_FALSE(convert.signalled) << convert.err;
        EXPECT_LE(convert.status, 2) << convert.err;
        (convert.status == 0 ? converted : refused) += 1;
        write(file, originals[file]);
        for (const auto& f : fs::directory_iterator(out))
            fs::remove(f.path());
    }
    // Most changes hit bytes that do not matter: those titles still convert.
    RecordProperty("converted", converted);
    RecordProperty("refused", refused);
    EXPECT_GT(converted, 0);
}

// Titles that read only in part are converted as far as they go and reported,
// never passed off as done: VOBs shorter than their IFO, a VOB whose last three
// quarters read as zeros (a disc with unreadable sectors), an image whose second
// half does. Exit status 1, as for any task that did not finish, not 2 (bad
// arguments).
TEST_F(CliDamagedDisc, TitlesThatReadOnlyInPartAreShortOrFailedNeverDone) {
    auto zeroFrom = [](const fs::path& file, double share) {
        const auto size = fs::file_size(file);
        const auto from = static_cast<uintmax_t>(static_cast<double>(size) * share);
        std::fstream f(file, std::ios::in | std::ios::out | std::ios::binary);
        f.seekp(static_cast<std::streamoff>(from));
        const std::string zeros(size - from, '\0');
        f.write(zeros.data(), static_cast<std::streamsize>(zeros.size()));
    };
    const fs::path image = FreshDir("cli-zeroed-iso") / "zeroed.iso";
    fs::copy_file(Disc("pal.iso"), image);
    zeroFrom(image, 0.5);
    const fs::path folder = FreshDir("cli-zeroed-vob") / "disc";
    fs::copy(Disc("pal"), folder, fs::copy_options::recursive);
    zeroFrom(folder / "VIDEO_TS" / "VTS_01_1.VOB", 0.25); // title 1 is its first 6 of 9 seconds
    struct Case {
        const char* Name;
        std::vector<std::string> Args;
        const char* Said; // the line of the title read in part; "" when none is
    };
    const Case cases[] = {
        {"VOBs cut short", {Disc("shortvob"), "--title", "3"}, ""},
        {"VOB zeroed from a quarter on", {folder.string(), "--title", "1"}, "short   "},
        {"second half of the image zeroed", {image.string()}, ""},
    };
    const double titleSeconds[] = {6.0, 3.0, 2.4};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        const fs::path out = FreshDir("cli-part-title");
        std::vector<std::string> args = {"convert"};
        args.insert(args.end(), c.Args.begin(), c.Args.end());
        args.insert(args.end(), {"--format", "2602", "--output-dir", out.string()});
        CliResult r = RunCli(args);
        EXPECT_FALSE(r.signalled) << r.err;
        EXPECT_EQ(r.status, 1) << r.err;
        const std::string said = AllLines(r);
        if (*c.Said) {
            EXPECT_TRUE(Has(said, c.Said)) << said << r.err;
            EXPECT_TRUE(Has(said, "expected 00:00:06")) << said;
            EXPECT_TRUE(Has(r.err, "shorter than")) << r.err;
        }
        // Whatever says "done" is as long as its title, give or take the run's two seconds.
        for (const std::string& line : r.lines) {
            if (line.rfind("done    ", 0) != 0) continue;
            const size_t title = line.find("DVD Title ");
            ASSERT_NE(title, std::string::npos) << line;
            const int n = line[title + 10] - '0';
            ASSERT_TRUE(n >= 1 && n <= 3) << line;
            zarn::testmedia::ClipFacts f;
            std::string err;
            ASSERT_TRUE(zarn::testmedia::DecodeClip(line.substr(8), &f, &err)) << err;
            EXPECT_GE(f.durationUS / 1e6, titleSeconds[n - 1] - 2.0) << line;
        }
    }
}

} // namespace
