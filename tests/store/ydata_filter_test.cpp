// YData filters on the legacy path, in-process: the scanner's tokens, the trees the grammar
// builds (mapped fields, precedence of BETWEEN and IN, literals, calls), its refusals with the
// messages reported through yda_error, the texts the scanner refuses rather than cut, and the
// debug trace file that only the grammar's debug switch opens.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "foundation/catalogue.h"
#include "foundation/errors.h"
#include "foundation/memgroup.h"
#include "store/build.h"
#include "store/driver.h"
#include "store/grctx.h"
#include "store/source.h"
#include "store/ydata_grammar.h"
#include "store/ydata_scanner.h"
#include "support/catalogue_file.h"
#include "support/expr_tree.h"
#include "support/tmpdir.h"
#include "support/trace_file.h"

using namespace tvltest;
namespace fs = std::filesystem;

namespace {

// A positive status is the node that render_tree starts from; the refusals tested here give -5.
// The reports are collected whether or not the text compiled.
struct Result {
    int status = 0;
    std::string tree;                 // empty when refused
    std::vector<std::string> reports;  // the yda_error messages, in order
};

// Ydata, the field map, the log and the error state are globals of the process, so the fixture
// sets them for each test and TearDown puts back the switch and the map. Expected report texts
// come from the catalogue loaded here.
class YDataLegacy : public ::testing::Test {
protected:
    void SetUp() override {
        // The runtime starts once per process: later tests get the stored status back, and the
        // memory size of the first call is the one that counts.
        ASSERT_EQ(start_compiler_runtime(1 << 20), 0);
        ASSERT_EQ(use_compiler_catalogue(root_.path()), 0);
        // Success is a positive number here, while the two steps above return 0.
        ASSERT_GT(iniTokTabYdata(), 0);
        setTvlDefaultVersion('R');
        Ydata = 1;
        // compile reads the yda_error messages back from this trace, so it has to be open before
        // the first filter.
        trace_ = trace_into(root_.tmp() / "trace", tvl::log::GENERAL);
    }
    // TearDown runs before the members are destroyed, so the trace file is closed before root_
    // goes.
    void TearDown() override {
        tvl::log::close();
        Ydata = 0;
        map({});
    }

    // Entry i of Ydata_classes is the mapping of entry i of Ydata_fields. Both lists and the
    // separate count must change together, and an empty argument removes the whole map.
    static void map(const std::vector<std::pair<std::string, std::string>>& fields) {
        Ydata_fields.clear();
        Ydata_classes.clear();
        for (const auto& [field, mapping] : fields) {
            Ydata_fields.push_back(field);
            Ydata_classes.push_back(mapping);
        }
        Nb_Ydata_fields = static_cast<int>(fields.size());
    }

    // Compiles one filter in a program of its own. The tree is rendered from the program's cells,
    // and the messages are cut out of the part of the trace that this call added.
    Result compile(const std::string& text) {
        // The trace grows over all the compilations of a test; its length now marks where this
        // one's lines begin.
        const size_t seen = trace_text(trace_).size();
        grctx program{};
        // EXPECT is used because GoogleTest's ASSERT macros need a function that returns void.
        EXPECT_EQ(init_pt_exp(&program, 0), 0);
        EXPECT_GE(valpin(&program), 0);
        // The tables compile many texts in one process, refused ones too, so both error states are
        // cleared before each.
        raz_err();
        Synt_err = 0;
        Result r;
        r.status = an_expr(&program, text.c_str());
        if (r.status > 0) r.tree = render_tree(&program, '@', r.status);
        std::istringstream lines(trace_text(trace_).substr(seen));
        for (std::string line; std::getline(lines, line);) {
            // The argument-count check reports through the general grammar report.
            for (const char* kind : {"yda_error(", "gra_error("}) {
                const size_t at = line.find(kind);
                // Both prefixes have 10 characters, and the 11 removes the prefix and the closing
                // parenthesis that ends the line. "yda_error(Syntax Error)" has 23 characters, so
                // 23 - 0 - 11 = 12 are kept: "Syntax Error".
                if (at != std::string::npos) r.reports.push_back(line.substr(at + 10, line.size() - at - 11));
            }
        }
        // The group is freed only after render_tree, which reads the program.
        if (program.gr_group != 0) Grammar_free(&program);
        return r;
    }

    TempRoot root_;
    fs::path trace_;
};

// A text and the exact rendering expected of it; ScannerTokens uses the same pair for token lists.
struct TreeCase {
    const char* text;
    const char* tree;
};

// Each tree is written as a node code followed by its operands, and names come out in upper case.
// In the second case OR (264) is the root and AND (266) its left operand, so AND binds tighter. IN
// becomes a call node with the tested value first in its list, under a 272 node against 0. The
// keywords true and false compile to the integers 2 and 1.
TEST_F(YDataLegacy, TreesOfFilters) {
    const TreeCase cases[] = {
        {"@qty eq 1", "(271 (309 QTY) (302 1))"},
        {"@a eq 1 and b eq 2 or c eq 3",
         "(264 (266 (271 (309 A) (302 1)) (271 (309 B) (302 2))) (271 (309 C) (302 3)))"},
        // The right operand of BETWEEN runs to the end of the text or of its parentheses.
        {"@x between 1 and 5", "(191 0 (309 X) (266 (302 1) (302 5)) 0)"},
        {"@x between 1 and 5 and y eq 2",
         "(191 0 (309 X) (266 (266 (302 1) (302 5)) (271 (309 Y) (302 2))) 0)"},
        {"@(x between 1 and 5) and y eq 2",
         "(266 (191 0 (309 X) (266 (302 1) (302 5)) 0) (271 (309 Y) (302 2)))"},
        {"@c or a between b and d", "(264 (309 C) (191 0 (309 A) (266 (309 B) (309 D)) 0))"},
        // IN and BETWEEN take the whole comparison before them; an IN form is then an operand.
        {"@a eq b in (1)", "(272 (98 0 [(271 (309 A) (309 B)) (302 1)] 0 0) (302 0))"},
        {"@x in (1) mul 2", "(260 (272 (98 0 [(309 X) (302 1)] 0 0) (302 0)) (302 2))"},
        {"@x in (1, 2)", "(272 (98 0 [(309 X) (302 1) (302 2)] 0 0) (302 0))"},
        {"@name like 'AB'", "(190 0 [(309 NAME) (306 \"AB\")] 0 0)"},
        {"@a like b eq c", "(271 (190 0 [(309 A) (309 B)] 0 0) (309 C))"},
        {"@not a eq b", "(271 (257 (309 A)) (309 B))"},
        {"@a + b mul c mod d", "(258 (309 A) (32 0 (260 (309 B) (309 C)) (309 D) 0))"},
        {"@a - (-b)", "(259 (309 A) (256 (309 B)))"},
        {"@a + -b", "(258 (309 A) (256 (309 B)))"},
        {"@+qty lt 0", "(269 (309 QTY) (302 0))"},
        {"@round(x, 2) gt 1", "(267 (33 2 [(309 X) (302 2)] 0 0) (302 1))"},
        {"@day(d) eq 1", "(271 (42 1 (309 D) 0 0) (302 1))"},
        {"@day(a, b, c) eq 1", "(271 (42 3 [(309 A) (309 B) (309 C)] 0 0) (302 1))"},
        {"@upper(name) eq 'AB'", "(271 (95 1 (309 NAME) 0 312) (306 \"AB\"))"},
        {"@upper([F:ITM]) eq 'AB'", "(271 (95 1 [F:ITM] 0 314) (306 \"AB\"))"},
        {"@pow(a, 2) gt 10", "(267 (262 (309 A) (302 2)) (302 10))"},
        {"@d eq @2024-01-31@", "(271 (309 D) (307 154894))"},
        {"@d eq null", "(271 (309 D) (384 0))"},
        {"@d eq @@", "(271 (309 D) (384 0))"},
        {"@flag eq true", "(271 (309 FLAG) (302 2))"},
        {"@flag eq FALSE", "(271 (309 FLAG) (302 1))"},
        {"@[F:ITM]ref eq 1", "(271 (309 [F:ITM]REF) (302 1))"},
        {"@[ITM]ref eq 1", "(271 (309 [ITM]REF) (302 1))"},
        {"@a.b(1) eq 2", "(271 (329 [(309 A) (309 B [(302 1)] 0)]) (302 2))"},
        {"@x(1, 2)(3) eq 2", "(271 (309 X [(302 1) (302 2)] 0) (302 2))"},
        {"@x eq 1.5", "(271 (309 X) (303 1.5))"},
        // A filter that is a single term compiles on this path.
        {"@qty", "(309 QTY)"},
    };
    // EXPECT lets the remaining rows run after a failed one, and the filter's text in the message
    // tells which row it was.
    for (const TreeCase& c : cases) {
        const Result r = compile(c.text);
        EXPECT_GT(r.status, 0) << c.text << " " << (r.reports.empty() ? "" : r.reports.back());
        EXPECT_EQ(r.tree, c.tree) << c.text;
    }
}

TEST_F(YDataLegacy, MappedFields) {
    // The keys are in upper case while the filters below are in lower case, so a match also shows
    // that case does not matter in the lookup. A mapping without brackets, such as CODE2, replaces
    // just the name.
    map({{"ITMREF", "[F:ITM]ITMREF"}, {"REF", "[ITM]"}, {"CODE", "CODE2"}, {"LONG", "[ABCDEFGHI]X"}});
    const TreeCase cases[] = {
        {"@itmref eq 'X'", "(271 (309 [F:ITM]ITMREF) (306 \"X\"))"},
        // An empty variable part keeps the filter's own name.
        {"@ref eq 1", "(271 (309 [:ITM]REF) (302 1))"},
        {"@code eq 1", "(271 (309 CODE2) (302 1))"},
        {"@other eq 1", "(271 (309 OTHER) (302 1))"},
    };
    for (const TreeCase& c : cases) EXPECT_EQ(compile(c.text).tree, c.tree) << c.text;
}

// The whole list is compared, so a missing, additional or reordered message fails the row.
struct Refusal {
    const char* text;
    std::vector<std::string> reports;
};

// Where the grammar itself cannot go on, "syntax error" comes first and, in most rows, a more
// precise text follows. Checks on a well-formed filter, such as argument counts, dates and
// lengths, report their own message alone.
TEST_F(YDataLegacy, RefusedFilters) {
    // Setting a mapping with a nine-letter abbreviation is accepted; the refusal comes when a
    // filter uses the field, with the same message as for [F:ABCDEFGHI] written in the filter.
    map({{"LONG", "[ABCDEFGHI]X"}});
    const Refusal cases[] = {
        {"@a = 1", {"syntax error", "Syntax Error"}},
        {"@a eq 1 extra", {"syntax error", "Syntax Error"}},
        {"name eq 'A'", {"syntax error"}},
        {"@long eq 1", {"Abbreviation length out of boundaries"}},
        {"@[F:ABCDEFGHI]ref eq 1", {"Abbreviation length out of boundaries"}},
        {"@[F:ITM ref eq 1", {"syntax error", "A Class is Expected"}},
        {"@round(x) eq 1", {"Incorrect Number of Arguments"}},
        {"@abs(x, y) eq 1", {"Incorrect Number of Arguments"}},
        {"@a - -b eq 1", {"+ / - in excess"}},
        {"@--b eq 1", {"+ / - in excess"}},
        {"@d eq @2024-02-30@", {"Date Error Incorrect"}},
        {"@d eq @99-01-31@", {"Date Error Incorrect"}},
        {"@(a eq 1", {"syntax error", "Closing parenthesis missing"}},
        {"@abs x", {"syntax error", "An opening parenthesis is missing"}},
        {"@@2024-01-31@ lt d", {"syntax error"}},
        {"@d lt @2024-01-31T10:20:30.25Z@", {"syntax error", "Syntax Error"}},
        {"@a eq 1\nand b eq 2", {"syntax error", "Syntax Error"}},
        {"@a eq \xe9", {"syntax error", "Syntax Error"}},
    };
    for (const Refusal& c : cases) {
        const Result r = compile(c.text);
        // The status is the same for each kind of refusal, so only the reports tell them apart.
        EXPECT_EQ(r.status, -5) << c.text;
        EXPECT_EQ(r.reports, c.reports) << c.text;
    }
}

TEST_F(YDataLegacy, ContinuationLineAndPositions) {
    // The & at the start of the second line makes it a continuation, and the tree is that of the
    // one-line filter. RefusedFilters has the same text without the &, which is a syntax error.
    EXPECT_EQ(compile("@a eq 1\n& and b eq 2").tree,
              "(266 (271 (309 A) (302 1)) (271 (309 B) (302 2)))");
}

// Texts longer than the scanner's buffers are refused whole, never cut or overflowed.
TEST_F(YDataLegacy, OverLongWordsAndStringsAreRefused) {
    // 300 characters exceed both limits shown at the end of this test: 255 for a string and 254
    // for a word.
    const std::string word(300, 'w');
    const std::string text(300, 't');
    for (const std::string& filter : {"@" + word + " eq 1", "@a eq '" + text + "'"}) {
        const Result r = compile(filter);
        EXPECT_EQ(r.status, -5) << filter.substr(0, 10);
        // The scanner's refusal stands alone, without the "syntax error" that comes before it when
        // the grammar refuses.
        EXPECT_EQ(r.reports, std::vector<std::string>{"Syntax Error"});
        // Errtvl holds the error as a positive number, the status -5 with its sign changed.
        // compile clears the error state first, so the value belongs to this filter.
        EXPECT_EQ(Errtvl, 5);
    }
    // The longest that fit still compile, and a refusal leaves nothing behind for the next text.
    EXPECT_GT(compile("@a eq '" + std::string(255, 't') + "'").status, 0);
    EXPECT_GT(compile("@" + std::string(254, 'w') + " eq 1").status, 0);
}

// Tokens as "TOKEN:VALUE", the value read back from the program (names, integers, 64-bit
// integers, strings) or the keyword code or character.
std::string tokens(const std::string& text) {
    // The scanner needs a program because it stores names and literals there and returns their
    // position as the token's value.
    grctx program{};
    if (init_pt_exp(&program, 0) < 0 || valpin(&program) < 0) return "no program";
    // The scanner takes its program and its text from globals, so both are set before it is
    // initialised. Src_txt points into the caller's string, which must live until the loop ends.
    Pgct = &program;
    Src_txt = text.c_str();
    inter_open();
    yda_init();
    std::string out;
    // Token 0 is the end of the text. yda_lval is read inside the loop because the next yda_lex
    // call sets it again.
    for (int t = yda_lex(); t != 0; t = yda_lex()) {
        const int v = yda_lval.value;
        std::string value;
        switch (t) {
            case ydata_tok::identif: value = gt_cide(&program, v); break;
            case ydata_tok::integer: value = std::to_string(gt_int(&program, v)); break;
            case ydata_tok::datetime:
                value = std::to_string(reinterpret_cast<const int64_t*>(program.gr_i64.gc_data)[v]);
                break;
            // Other tokens print their raw value. For "@a Eq 1" the @ gives 64:64 and the
            // comparison gives 258:271, where 271 is also the node code seen in the trees.
            default: value = std::to_string(v);
        }
        out += (out.empty() ? "" : " ") + std::to_string(t) + ":" + value;
    }
    // The global is cleared before the program is freed, so that it does not point to released
    // memory.
    Pgct = nullptr;
    Grammar_free(&program);
    return out;
}

TEST_F(YDataLegacy, ScannerTokens) {
    const TreeCase cases[] = {
        {"@a Eq 1", "64:64 275:A 258:271 276:1"},
        {"@@", "274:0"},
        {"1. x", "276:1 46:46 275:X"},
        {"_x", "95:95 275:X"},
        {"x_1 1e", "275:X_1 276:1 275:E"},
        {"\xe9", "233:233"},
        {"@2024-01-31T10:20:30.25Z@", "64:64 276:2024 45:45 276:1 45:45 276:31 275:T10 58:58 276:20 "
                                      "58:58 277:1 275:Z 64:64"},
        {"2147483646 2147483647", "276:2147483646 277:1"},
    };
    for (const TreeCase& c : cases) EXPECT_EQ(tokens(c.text), c.tree) << c.text;
    // A fraction of exactly three digits is dropped: the same stamp as without it.
    const std::string plain = tokens("@2024-01-31T10:20:30Z@");
    // Two digits, as in the .25 row above, do not make a stamp: that text falls apart into single
    // tokens.
    EXPECT_EQ(tokens("@2024-01-31T10:20:30.250Z@"), plain);
    // 274:0 is what the empty date @@ gives. Without this check two stamps that were both read as
    // empty would compare equal.
    EXPECT_NE(plain, "274:0");
    // rfind from position 0 is a test for the prefix: the text must begin with a 274 token.
    EXPECT_EQ(plain.rfind("274:", 0), 0u);
}

TEST_F(YDataLegacy, DebugFileOnlyWithTheDebugSwitch) {
    const fs::path file = root_.path() / "log" / ("yda_debug" + std::to_string(getpid()) + ".tra");
    // The directory is made before the first compilation, so that its absence cannot be the reason
    // why no file appears.
    fs::create_directories(file.parent_path());
    compile("@a eq 1");
    compile("@a eq 2");
    EXPECT_FALSE(fs::exists(file)) << "no debug file while the switch is off";
    ydatadebug = 1;
    compile("@a eq 1");  // opens the file for the next compilation
    compile("@a eq 2");  // traced there, then closed
    // The switch is a global of the process and would otherwise stay on for the tests that follow.
    ydatadebug = 0;
    EXPECT_TRUE(fs::exists(file));
    // "Reducing" is written by Bison's parser trace at a rule reduction, so the file holds a real
    // trace and was not merely created.
    EXPECT_NE(read_file(file).find("Reducing"), std::string::npos);
    // The mask keeps the nine permission bits; they must be exactly 0640.
    EXPECT_EQ(fs::status(file).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
}

}  // namespace
