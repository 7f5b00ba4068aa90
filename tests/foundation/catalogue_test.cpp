#include "foundation/catalogue.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <iterator>
#include <map>
#include <fstream>
#include <string>
#include <vector>

#include "foundation/designation.h"
#include "foundation/errors.h"
#include "foundation/log.h"
#include "foundation/memgroup.h"
#include "foundation/tvf.h"
#include "support/tmpdir.h"
#include "support/trace_file.h"

namespace fs = std::filesystem;
namespace lg = tvl::log;

namespace {

const std::string ALPHABET = "ABCDEFGHIJKLMNOPQRSTUVWXYZ";
const std::string LONG_LINE = std::string(255, 'L') + "tail";  // read as two lines

// The fixture catalogue: chapters 0 to 12 hold a head and two entries; chapter 13 the engine
// error texts (with width prefixes, a carriage return and a line longer than 255 bytes);
// chapter 14 the process texts; chapter 15 a label set, not followed by a separator.
std::string fixture_catalogue() {
    std::string text;
    for (int chapter = 0; chapter <= 12; ++chapter)
        text += "Chapter " + std::to_string(chapter) + "\nfirst of " + std::to_string(chapter) +
                "\nsecond of " + std::to_string(chapter) + "\n\f\n";
    text += "Engine errors\n";
    for (int n = 1; n <= 30; ++n) {
        switch (n) {
            case 5: text += "12\t" + ALPHABET + "\n"; break;
            case 6: text += "0\t" + ALPHABET + "\n"; break;
            case 7: text += "\t" + ALPHABET + "\n"; break;
            case 8: text += "12" + ALPHABET + "\n"; break;
            case 9: text += "3\tab\n"; break;       // width beyond the text
            case 10: text += LONG_LINE + "\n"; break;  // lines 10 and 11
            case 11: break;
            case 12: text += "With CR\r\n"; break;
            case 25: text += "System error\n"; break;
            default: text += "Error text " + std::to_string(n) + "\n";
        }
    }
    text += "\f\r\n";  // a separator with a carriage return
    text += "Process texts\nKilled\nBroken pipe\n\f\n";
    text += "ONP\nOui\nNon\nPeut-etre";  // last chapter, no separator and no final line feed
    return text;
}

class Catalogue : public ::testing::Test {
protected:
    void SetUp() override {
        static const bool memory = (ini_malloc(1 << 16), ini_nul(), true);
        (void)memory;
        ASSERT_EQ(ini_tvf(5), 0);
        selad(nullptr);
        raz_err();
        fs::create_directories(lan());
        write("ENG", fixture_catalogue());
    }
    void TearDown() override {
        lg::close();
        // Each test loads its catalogue afresh.
        if (Gmess != 0) tvg_free(Gmess);
    }

    fs::path lan() const { return root_.path() / "lan"; }
    void write(const std::string& name, const std::string& text) {
        std::ofstream(lan() / name, std::ios::binary) << text;
    }
    void trace_to_file() {
        trace_path_ = tvltest::trace_into(root_.tmp() / "catalogue.tra", lg::GENERAL);
    }
    std::string trace_text() { return tvltest::trace_text(trace_path_); }

    tvltest::TempRoot root_;
    fs::path trace_path_;
};

TEST_F(Catalogue, LooksUpEntriesByChapterAndNumber) {
    ASSERT_EQ(ini_mess("ENG"), 0);
    EXPECT_EQ(Nbchap[0], 16);
    struct Case {
        int slot, chapter, number;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {0, 13, 25, "System error"},
        {0, 13, 0, "Engine errors"},          // number 0: the chapter head
        {0, 0, 0, "Chapter 0"},
        {0, 12, 2, "second of 12"},
        {0, 13, 5, "ABCDEFGHIJKL"},           // width 12
        {0, 13, 6, ALPHABET},                 // width 0: the whole text
        {0, 13, 7, ALPHABET},                 // no digits before the tab
        {0, 13, 8, "12" + ALPHABET},          // digits without a tab: taken whole
        {0, 13, 9, "ab"},
        {0, 13, 10, std::string(255, 'L')},   // a line is read 255 bytes at a time...
        {0, 13, 11, "tail"},                  // ...and its rest is the next line
        {0, 13, 12, "With CR"},
        {0, 14, 0, "Process texts"},          // after a separator with a carriage return
        {0, 14, 2, "Broken pipe"},
        {0, 15, 3, "Peut-etre"},              // the last line has no line feed
        {0, 15, 4, ""},                       // past the end of the file
        {0, 14, 3, ""},                       // beyond the chapter: stops at the separator
        {0, 16, 0, ""},                       // no such chapter
        {0, -1, 0, ""},
        {0, 13, -1, ""},
        {1, 13, 25, ""},                      // slot 1 is never loaded
        {2, 13, 25, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.slot) + "," + std::to_string(c.chapter) + "," +
                     std::to_string(c.number));
        EXPECT_EQ(std::string(message(c.slot, c.chapter, c.number)), c.expected);
    }
}

TEST_F(Catalogue, NextMessageContinuesAfterTheLineRead) {
    ASSERT_EQ(ini_mess("ENG"), 0);
    // Beyond the end of chapter 14 the file stays on the separator line.
    EXPECT_STREQ(message(0, 14, 7), "");
    EXPECT_STREQ(next_mess(0), "\f");
    EXPECT_STREQ(next_mess(0), "ONP");

    // A label set: the head gives the keys, then one entry per key.
    std::string head = message(0, 15, 0);
    std::vector<std::string> labels;
    for (size_t i = 0; i < head.size(); ++i) labels.push_back(next_mess(0));
    EXPECT_EQ(labels, (std::vector<std::string>{"Oui", "Non", "Peut-etre"}));
    EXPECT_EQ(next_mess(0), nullptr);  // end of the file

    // next_mess applies no width rule.
    message(0, 13, 4);
    EXPECT_EQ(std::string(next_mess(0)), "12\t" + ALPHABET);

    // A slot without a file gives an empty text, not null.
    ASSERT_NE(next_mess(1), nullptr);
    EXPECT_STREQ(next_mess(1), "");
}

TEST_F(Catalogue, LookUpsAreTraced) {
    ASSERT_EQ(ini_mess("ENG"), 0);
    trace_to_file();
    message(0, 13, 25);
    message(0, 14, 9);  // empty text, traced all the same
    message(0, 40, 0);  // no such chapter: no record
    const std::string text = trace_text();
    EXPECT_NE(text.find("<channel 512>message(0,13,25)=System error\n"), std::string::npos);
    EXPECT_NE(text.find("<channel 512>message(0,14,9)=\n"), std::string::npos);
    EXPECT_EQ(text.find("message(0,40,0)"), std::string::npos);
}

TEST_F(Catalogue, ErrorTextsComeFromChapter13) {
    ASSERT_EQ(ini_mess("ENG"), 0);
    trace_to_file();
    Tvlerrno = 0;
    EXPECT_EQ(set_vstat1(5), -25);
    EXPECT_EQ(err_tvl(25, "first"), -25);
    EXPECT_EQ(err_tvl(20, "second"), -20);
    char out[256];
    gt_erm(out);
    EXPECT_STREQ(out, "first : System error(  5 )");
    // The look-up's record comes before the error's own.
    const std::string text = trace_text();
    const size_t looked_up = text.find("message(0,13,25)=System error");
    ASSERT_NE(looked_up, std::string::npos);
    EXPECT_LT(looked_up, text.find("err_tvl(25,first)"));
}

TEST_F(Catalogue, LoadingKeepsOrReplacesTheCatalogue) {
    write("FRA", "Chapitre 0\n");
    trace_to_file();

    // No catalogue at all: a missing language is not an error, and look-ups are empty.
    EXPECT_EQ(ini_mess("XXX"), 0);
    EXPECT_STREQ(message(0, 0, 0), "");

    ASSERT_EQ(ini_mess(nullptr), 0);  // null means ENG
    const uint32_t group = Gmess;
    const int handle = Fmess[0];
    EXPECT_STREQ(Omessname, "ENG");
    EXPECT_STREQ(Vmessname, "ENG");
    EXPECT_EQ(tvlcMem().groups[group & TVG_SLOT_MASK].category, tvg::SEQUENTIAL_FILES);
    EXPECT_STREQ(tvlcMem().groups[group & TVG_SLOT_MASK].name, "ENG");

    struct Case {
        const char* language;
    };
    for (const Case& c : std::vector<Case>{{"ENG"}, {""}, {"XXX"}}) {
        SCOPED_TRACE(c.language);
        EXPECT_EQ(ini_mess(c.language), 0);
        EXPECT_EQ(Gmess, group);  // nothing reloaded
        EXPECT_EQ(Fmess[0], handle);
        EXPECT_STREQ(message(0, 13, 25), "System error");
    }
    EXPECT_NE(trace_text().find(
                  "ini_mess(XXX) unsupported language: use the default language instead (ENG)"),
              std::string::npos);

    // Only plain names name a catalogue: each of these would otherwise reach a file outside the
    // catalogue directory (or another host), and all of those files exist.
    const std::string outside = (root_.path() / "OUT").string();
    std::ofstream(outside) << "Outside\n";
    fs::create_directories(root_.path() / "sub");
    std::ofstream(root_.path() / "sub" / "ENG") << "Nested\n";
    fs::create_directories(root_.path() / "E" / "lan");
    std::ofstream(root_.path() / "E" / "lan" / "NG") << "Folder\n";
    for (const std::string& name : {outside, std::string("sub/ENG"), std::string("E.NG"),
                                    std::string("x@ENG"), std::string("..")}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(ini_mess(name.c_str()), 0);
        EXPECT_EQ(Gmess, group);
        EXPECT_STREQ(Omessname, "ENG");
    }

    ASSERT_EQ(ini_mess("FRA"), 0);
    EXPECT_NE(Gmess, group);
    EXPECT_EQ(tvg_if(group), 0);  // the old catalogue's group, file and table are gone
    EXPECT_EQ(tvf_fil(handle) != 0 && tvf_grp(handle) == group, false);
    EXPECT_STREQ(Vmessname, "FRA");
    EXPECT_EQ(Nbchap[0], 1);
    EXPECT_STREQ(message(0, 0, 0), "Chapitre 0");
    EXPECT_STREQ(message(0, 13, 25), "");
}

TEST_F(Catalogue, ChapterCounting) {
    std::string many;
    for (int i = 0; i < 70; ++i) many += "Head " + std::to_string(i) + "\n\f\n";
    many += "Last";
    struct Case {
        const char* name;
        std::string text;
        int chapters;
    };
    const std::vector<Case> cases = {
        {"NOSEP", "a\n\f\nb\n", 2},      // the last chapter needs no separator
        {"ENDSEP", "a\n\f\nb\n\f\n", 3},  // a final separator opens an empty chapter
        {"EMPTY", "", 1},
        {"MANY", many, 71},               // the chapter table grows past 64 entries
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        write(c.name, c.text);
        ASSERT_EQ(ini_mess(c.name), 0);
        EXPECT_EQ(Nbchap[0], c.chapters);
    }
    EXPECT_STREQ(message(0, 69, 0), "Head 69");
    EXPECT_STREQ(message(0, 70, 0), "Last");
    EXPECT_STREQ(message(0, 3, 0), "Head 3");
}

TEST_F(Catalogue, UnreadableCatalogueGivesError58) {
    fs::create_directory(lan() / "DIR");  // exists, opens, but cannot be read
    trace_to_file();
    EXPECT_EQ(ini_mess("DIR"), -58);
    EXPECT_EQ(Vstat1, 58);  // the read's own error stays the first one
    EXPECT_NE(trace_text().find("err_tvl(58,@!.lan/DIR)"), std::string::npos) << trace_text();
    EXPECT_EQ(Nbchap[0], 0);
    EXPECT_STREQ(message(0, 0, 0), "");
}

TEST_F(Catalogue, GetmesReportsBadArguments) {
    char out[256];
    raz_err();
    EXPECT_EQ(getmes(out, 0, 13, 25), nullptr);  // nothing loaded yet
    EXPECT_EQ(Errtvl, 26);
    EXPECT_STREQ(Errmes, "getmes");

    ASSERT_EQ(ini_mess("ENG"), 0);
    struct Case {
        int slot, chapter, number;
        const char* expected;  // null: refused with error 26
    };
    const std::vector<Case> cases = {
        {0, 13, 25, "System error"}, {0, 13, 5, "ABCDEFGHIJKL"}, {0, 14, 9, ""},
        {2, 13, 25, nullptr},        {1, 13, 25, nullptr},        {0, 13, -1, nullptr},
        {0, 99, 0, nullptr},         {0, -1, 0, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.slot) + "," + std::to_string(c.chapter) + "," +
                     std::to_string(c.number));
        raz_err();
        memset(out, 'x', sizeof out);
        char* result = getmes(out, c.slot, c.chapter, c.number);
        if (c.expected == nullptr) {
            EXPECT_EQ(result, nullptr);
            EXPECT_EQ(Errtvl, 26);
        } else {
            EXPECT_EQ(result, out);
            EXPECT_STREQ(out, c.expected);
            EXPECT_EQ(Errtvl, 0);
        }
    }
}

TEST_F(Catalogue, ErrorTextsReadStraightFromTheFile) {
    write("NOLF", "h0\n\f\nh1\nKilled\nBroken pipe");
    const std::string root = root_.path().string();
    struct Case {
        int number;
        const char* language;
        const char* root;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {-2, "ENG", root.c_str(), "Broken pipe!"},
        {-2, "", root.c_str(), "Broken pipe!"},
        {25, "ENG", root.c_str(), "System error!"},
        {12, "ENG", root.c_str(), "With CR!"},
        {0, "ENG", root.c_str(), "Process texts"},    // 0: the head of chapter 14
        {-1, "ENG", root.c_str(), "Killed!"},
        {999, "ENG", root.c_str(), "Err. No 999"},     // beyond the end of the file
        {-999, "ENG", root.c_str(), "Err. No 999"},
        {-2, "ENG", "/nonexistent", "Err. No -2"},     // file missing: the number with its sign
        {-2, "NOLF", root.c_str(), "Err. No 2"},       // no chapter 14 in that file
        {-2, "../lan/ENG", root.c_str(), "Err. No -2"}, // only plain language names are read
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.number) + " " + c.language);
        char out[256];
        memset(out, 'x', sizeof out);
        EXPECT_EQ(ch_err(out, c.number, c.language, c.root), out);
        EXPECT_EQ(std::string(out), c.expected);
    }
    // The last character of each line is taken for its line feed, even where there is none.
    write("NOLF", "h0\n\f\nh1\n\f\nh2\n\f\nh3\n\f\nh4\n\f\nh5\n\f\nh6\n\f\nh7\n\f\nh8\n\f\nh9\n\f\n"
                  "h10\n\f\nh11\n\f\nh12\n\f\nh13\n\f\nh14\nKilled\nBroken pipe");
    char out[256];
    EXPECT_STREQ(ch_err(out, -2, "NOLF", root.c_str()), "Broken pip!");
}

TEST_F(Catalogue, LanguageMap) {
    write("ISO", "FR:FRA\nEN:ENG\r\nDE:DEU\nIT-ITA\nXY:LONGER\n");
    struct Case {
        const char* code;
        const char* expected;
    };
    const std::vector<Case> cases = {
        {"FR", "FRA"}, {"FRench", "FRA"}, {"DE", "DEU"}, {"EN", "ENG"},
        {"IT", "ENG"},  // no colon: not a match
        {"XY", "LON"},  // at most three characters
        {"ZZ", "ENG"},  {"fr", "ENG"},  {"F", "ENG"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        char out[4] = "???";
        EXPECT_EQ(ini_isolan(c.code, out), 0);
        EXPECT_STREQ(out, c.expected);
    }
    fs::remove(lan() / "ISO");
    char out[4];
    EXPECT_LT(ini_isolan("FR", out), 0);
}

}  // namespace

namespace {

// The catalogue the run root installs: chapter 13 holds the engine error texts (the English
// catalogue's own wording where it differs from the built-in table), and the chapters and
// numbers the programs read hold the texts they print.
TEST_F(Catalogue, ShippedEnglishCatalogueHoldsWhatTheProgramsRead) {
    fs::copy_file(fs::path(TVL_SOURCE_DIR) / "scripts" / "lan" / "ENG", lan() / "ENG",
                  fs::copy_options::overwrite_existing);
    ASSERT_EQ(ini_mess("ENG"), 0);

    const std::map<int, std::string> english = {{2, "An opening parenthesis is missing"},
                                                {26, "Internal Error"},
                                                {56, "Date Error Incorrect"},
                                                {134, "Abbreviation length out of boundaries"}};
    for (int code = 1; code < static_cast<int>(std::size(errorMessages)); ++code) {
        const auto own = english.find(code);
        EXPECT_EQ(message(0, 13, code), own != english.end() ? own->second : errorMessages[code])
            << "error " << code;
    }

    const struct {
        int chapter;
        int number;
        const char* text;
    } read[] = {
        {6, 14, "Are you sure you wish to stop all Orlimo ZQ processes (Y/N)?"},  // tvlstop -a
        {30, 0, "YN"},  // the answer letters
        {30, 1, "Yes"},
        {14, 2, "Program Termination (KILL)!"},  // a server ended by a signal
        {14, 3, "Interruption Requested!"},
        {14, 4, "Illegal Instruction Signal!"},
        {14, 6, "Address Overflow Signal!"},
        {14, 8, "System Signal No:"},
        {14, 9, "Arithmetic Error Signal!"},
    };
    for (const auto& r : read)
        EXPECT_STREQ(message(0, r.chapter, r.number), r.text)
            << "chapter " << r.chapter << " number " << r.number;

    // The tools' final error texts are read straight from the file.
    char out[256];
    EXPECT_STREQ(ch_err(out, 64, "ENG", root_.path().c_str()), "Non-existent process!");
    EXPECT_STREQ(ch_err(out, 27, "ENG", root_.path().c_str()), "File access error!");
}

}  // namespace
