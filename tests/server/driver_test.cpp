// The compile driver. Through the compile probe (one process per case, as the release letter is
// read once per process): release letters, the script lister, stale images and the class-based
// compilers reached from either release. In this process, with small compiler parts installed in
// their place: saved images, the digest of the descriptor, failover between releases, syntax
// errors and fatal stops, the loop table, the emitters, expressions and YData filters.
#include "store/driver.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "foundation/catalogue.h"
#include "foundation/designation.h"
#include "foundation/errors.h"
#include "foundation/log.h"
#include "foundation/memgroup.h"
#include "foundation/tvf.h"
#include "store/image.h"
#include "store/scanner.h"
#include "store/source.h"
#include "store/toktab.h"
#include "support/catalogue_file.h"
#include "support/sandbox_table.h"
#include "support/shell_run.h"
#include "support/tmpdir.h"
#include "support/trace_file.h"
#include "values/date.h"
#include "values/dcb.h"

namespace fs = std::filesystem;
using namespace tvltest;

namespace {

// probe() splices this path into the shell command unquoted, so it must hold no blanks or shell
// metacharacters.
const std::string PROBE = TVL_COMPILE_PROBE;

// Wraps the text in single quotes for the shell. A single quote inside closes the string, adds an
// escaped quote and reopens it, so 'S' with its own quotes becomes ''\''S'\'''. Without this the
// shell would strip the quotes and leading blanks that the release letter cases are about.
std::string quoted(const std::string& text) {
    std::string q = "'";
    for (char c : text) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// ============================================================================================
// Through the compile probe
// ============================================================================================

class ProbeDriver : public ::testing::Test {
protected:
    // The folders must exist before file() is called: an output stream does not create missing
    // directories, and file() does not check that the open succeeded.
    void SetUp() override {
        write_catalogue(root_.path(), compiler_catalogue());
        fs::create_directories(root_.path() / "DEMO" / "TRT");
        fs::create_directories(root_.path() / "DEMO" / "STC");
    }

    // Runs the probe with TVL_VERSION set to `version` (null: unset) and the general trace on
    // standard error.
    Output probe(const std::string& arguments, const char* version = nullptr) {
        // 512 is the channel the tests look for in the "<channel 512>" records of r.err.
        std::string env = "COMPILE_PROBE_TRACE=512 ";
        env += version != nullptr ? "TVL_VERSION=" + quoted(version) + " " : "";
        // Leaving the assignment out is not enough, as the child would inherit a TVL_VERSION set
        // in the environment of the test run. A null version is thus truly unset, while "" gives a
        // variable that is set but empty; the release test covers both.
        const std::string unset = version == nullptr ? "unset TVL_VERSION; " : "";
        return run_shell(unset + env + PROBE + " " + arguments, root_.tmp() / "err");
    }

    // Replaces the whole content of an existing file, which lets a test plant the same stale image
    // again before each case. Binary mode keeps the line ends as written.
    fs::path file(const std::string& relative, const std::string& text) {
        const fs::path p = root_.path() / "DEMO" / relative;
        std::ofstream(p, std::ios::binary) << text;
        return p;
    }

    TempRoot root_;
};

// A lone capital S, bare or inside single, double or nested quotes, selects 'S'. The other values
// fall back to 'R': lower case, a longer text, a leading blank, another letter, empty or unset.
TEST_F(ProbeDriver, ReleaseLetterFromTheEnvironment) {
    const std::pair<const char*, char> cases[] = {
        {"'S'", 'S'}, {"\"S\"", 'S'}, {"S", 'S'},  {"'\"S\"'", 'S'}, {"s", 'R'}, {"T", 'R'},
        {"SS", 'R'},  {"", 'R'},      {" S", 'R'}, {"R", 'R'},       {nullptr, 'R'},
    };
    for (const auto& [value, letter] : cases) {
        const Output r = probe("release", value);
        const std::string label = value != nullptr ? value : "(unset)";
        ASSERT_EQ(r.status, 0) << label << r.err;
        EXPECT_EQ(r.out, std::string("release ") + letter + "\n") << label;
        EXPECT_TRUE(contains(r.err, std::string("TVL default version:") + letter)) << label;
    }
}

// The first run starts from the unset variable, so the previous letter is the default 'R'; the
// second starts from 'S' in the environment, which shows that the call overrides the variable.
TEST_F(ProbeDriver, SettingTheLetterAnswersThePreviousOne) {
    EXPECT_EQ(probe("release S").out, "previous R release S\n");
    EXPECT_EQ(probe("release R", "S").out, "previous S release R\n");
}

// The pattern must match the whole name, in its own case, before the extension of the kind asked
// for. The star takes letters, digits and underscores, or nothing at all: 'ab*' finds ab, abc and
// ab_1, but not ab-c (hyphen), xab (start), AB2 (case) or abc.src.bak (extension).
TEST_F(ProbeDriver, ListsScriptsMatchingAPattern) {
    for (const char* name : {"abc.src", "ab_1.src", "ab-c.src", "abd.stc", "xab.src", "ab.src",
                             "abc.src.bak", "AB2.src"})
        file(std::string("TRT/") + name, "x\n");
    // A directory whose name fits both the pattern and the extension; it must not be listed as a
    // script.
    fs::create_directory(root_.path() / "DEMO" / "TRT" / "abdir.src");
    file("STC/abk.stc", "x\n");
    file("STC/abk.src", "x\n");
    const struct {
        const char* arguments;
        std::vector<std::string> names;
    } cases[] = {
        {"list DEMO t 'ab*'", {"ab", "abc", "ab_1"}},
        {"list DEMO t 'a.c'", {"abc"}},  // other characters keep their meaning
        {"list DEMO t 'AB*'", {"AB2"}},
        {"list DEMO t 'abc'", {"abc"}},
        {"list DEMO t 'zz*'", {}},
        {"list DEMO s 'ab*'", {"abk"}},
    };
    for (const auto& c : cases) {
        const Output r = probe(c.arguments);
        std::vector<std::string> names;
        std::istringstream lines(r.out);
        for (std::string line; std::getline(lines, line);) names.push_back(line);
        // The order of a directory listing is not specified, so both sides are sorted before they
        // are compared.
        std::sort(names.begin(), names.end());
        std::vector<std::string> expected = c.names;
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(names, expected) << c.arguments;
    }
    // rfind(text, 0) == 0 tests for a prefix, so the reason after "refused: " is left open. The
    // second call has an unbalanced parenthesis, which is not a valid regular expression.
    EXPECT_EQ(probe("list NOPE t 'ab*'").out.rfind("refused: ", 0), 0u);
    EXPECT_EQ(probe("list DEMO t 'ab('").out.rfind("refused: ", 0), 0u);
}

// With the default release above 'R' a compile requested at 'R' keeps the legacy top level
// (second pass, digest, image of release R) but its source is parsed by the class-based
// generators: the treatment-script generator for a script, the class-script one for a class. A
// script the generator refuses leaves no image, the stale one included.
TEST_F(ProbeDriver, DefaultReleaseAboveRParsesWithTheGenerators) {
    const struct {
        const char* arguments;
        const char* source;
        const char* status;
        const char* generated;  // the status val_anagram traces
        const char* head;       // the image's first bytes, null: no image
    } cases[] = {
        {"validate DEMO abc t --release R", "a = 1\n", "status 0\n", "1", "#<TvltR>@"},
        {"validate DEMO abc t --release R", "X = 1\nGENWS SVC\n", "status -5 ", "-5", nullptr},
        {"validate DEMO abc s --release R", "Integer A\n%%\na = 1\n", "status 0\n", "1",
         "#<TvlsR>@"},
    };
    for (const auto& c : cases) {
        // The blanks around the s make this match the type argument alone and not a letter inside
        // another word of the command.
        const bool classes = contains(c.arguments, " s ");
        const std::string folder = classes ? "STC" : "TRT";
        const std::string src =
            (root_.path() / "DEMO" / folder / (classes ? "abc.stc" : "abc.src")).string();
        const fs::path img = root_.path() / "DEMO" / folder / "abc.tvl";
        const fs::path other = root_.path() / "DEMO" / (classes ? "TRT" : "STC") / "abc.tvl";
        file(folder + (classes ? "/abc.stc" : "/abc.src"), c.source);
        // Both kinds get a stale image under the same name, so the case shows that the compiled
        // kind's image is replaced or removed and that the other one is left alone.
        file("TRT/abc.tvl", "stale image");
        file("STC/abc.tvl", "stale image");
        const Output r = probe(c.arguments, "S");
        // Only the start is compared, because a failing status is followed by a message; the blank
        // in "status -5 " keeps -50 from passing.
        EXPECT_EQ(r.out.rfind(c.status, 0), 0u) << c.arguments << " " << c.source << ": " << r.out;
        EXPECT_TRUE(contains(r.err, "<channel 512>Script_validationEx(" + src + "," +
                                        img.string() + ",type:" + (classes ? "o" : "t") +
                                        ",tvl_version:R)\n"))
            << c.arguments;
        EXPECT_TRUE(contains(r.err, std::string("<channel 512>val_anagram generator->generated:") +
                                        c.generated + "\n"))
            << c.arguments << " " << c.source << r.err;
        if (c.head == nullptr) {
            EXPECT_FALSE(fs::exists(img)) << c.source;
        } else {
            std::ifstream image(img, std::ios::binary);
            // Sized from the expected text. If the image is shorter, the rest stays zero bytes and
            // the comparison fails.
            std::string head(std::strlen(c.head), '\0');
            image.read(head.data(), static_cast<std::streamsize>(head.size()));
            EXPECT_EQ(head, c.head) << c.arguments;
        }
        EXPECT_TRUE(fs::exists(other)) << "the other kind's image stays";
    }
}

// Above release 'R' a treatment script goes to the treatment-script generator, which replaces
// the stale image with the new one; the class image beside it stays.
TEST_F(ProbeDriver, ReleaseSCompilesTreatmentScripts) {
    const std::string src = (root_.path() / "DEMO/TRT/abc.src").string();
    const std::string img = (root_.path() / "DEMO/TRT/abc.tvl").string();
    // Two ways to reach release S: asked for on the command line with the variable unset, or taken
    // from the environment with no option given.
    const std::pair<const char*, const char*> cases[] = {
        {"validate DEMO abc t --release S", nullptr},
        {"validate DEMO abc t", "S"},
    };
    for (const auto& [arguments, version] : cases) {
        file("TRT/abc.src", "a = 1\n");
        file("TRT/abc.tvl", "stale image");
        file("STC/abc.tvl", "stale image");
        const Output r = probe(arguments, version);
        EXPECT_EQ(r.out, "status 0\n") << arguments;
        EXPECT_TRUE(contains(r.err, "<channel 512>Script_validationEx(" + src + "," + img +
                                        ",type:t,tvl_version:S)\n"))
            << arguments;
        // This record comes from the class-based compiler's own path; the scripts requested at 'R'
        // in the test above trace val_anagram instead.
        EXPECT_TRUE(contains(r.err, "<channel 512>Script_validationEx generator->compile:0\n"))
            << arguments;
        std::ifstream image(img, std::ios::binary);
        std::string head(9, '\0');
        image.read(head.data(), 9);
        EXPECT_EQ(head, "#<TvltS>@") << arguments;
        EXPECT_TRUE(fs::exists(root_.path() / "DEMO/STC/abc.tvl")) << arguments;
    }
}

// The stale image has to go even when the compilation never starts, as with a missing source.
// Otherwise an image that no longer matches any source would stay loadable. Code 0 in the table
// asks for no particular number, just a negative status.
TEST_F(ProbeDriver, SourcesThatCannotBeCompiledLeaveNoImage) {
    const struct {
        const char* name;
        const char* source;  // null: no source file
        int code;
    } cases[] = {
        {"missing", nullptr, 0},
        {"class_header", "#<TvlsR>@(#)%I% x\na = 1\n", 19},
        {"comment_first", "# comment\na = 1\n", 19},
        {"empty", "", 19},
    };
    for (const auto& c : cases) {
        if (c.source != nullptr) file(std::string("TRT/") + c.name + ".src", c.source);
        file(std::string("TRT/") + c.name + ".tvl", "stale image");
        const Output r = probe(std::string("validate DEMO ") + c.name + " t");
        EXPECT_EQ(r.out.rfind("status -", 0), 0u) << c.name << ": " << r.out;
        if (c.code != 0) {
            // The blank after the number ends it, so -190 would not pass for -19.
            EXPECT_EQ(r.out.rfind("status -" + std::to_string(c.code) + " ", 0), 0u) << c.name;
        }
        EXPECT_FALSE(fs::exists(root_.path() / "DEMO/TRT" / (std::string(c.name) + ".tvl")))
            << c.name;
    }
}

TEST_F(ProbeDriver, ExpressionsReachTheirCompilerPart) {
    // The legacy expression grammar below release S, the dictionary-expression generator from
    // S on.
    const Output legacy = probe("expr '@a+1'", nullptr);
    // A good expression answers a positive status, not 0; the entry node's index is what an_expr
    // returns. Both compiler parts must give the same index and the same tree, so that callers
    // need not know which one ran.
    EXPECT_EQ(legacy.out, "status 3\ntree (258 (309 A) (302 1))\n");
    EXPECT_TRUE(contains(legacy.err, "<channel 512>anagram(@a+1)\n"));

    const Output r = probe("expr '@a+1'", "S");
    EXPECT_EQ(r.out, "status 3\ntree (258 (309 A) (302 1))\n");
    EXPECT_TRUE(contains(r.err, "<channel 512>anagram(@a+1)\n"));
    // The return record is traced for a stopped expression, as FatalStopInAnExpression shows, so
    // it must be absent after a good one.
    EXPECT_FALSE(contains(r.err, "anagram return"));
}

// ============================================================================================
// In this process, with small compiler parts
// ============================================================================================

// What the small compiler parts do and saw.
struct Stand {
    int descriptor_bytes = 16;         // bytes the second pass puts in the descriptor
    int expression_result = 0;         // result of the expression grammar
    bool expression_reports = false;   // the expression grammar reports a syntax error
    std::vector<std::string> texts;    // texts handed to the class-based parts
    // The field to class map that the YData translator received; ydata_translate replaces it at
    // each call.
    std::map<std::string, std::string> fields;
    // One entry per call of a class-based part, in call order: the script kind for generate and
    // compile, 9 for a dictionary expression, 8 for a YData filter.
    std::vector<int> kinds;
    int ydata_resets = 0;
} Seen;

// A script grammar for the driver's tests: every token becomes an expression cell (code 300,
// objectId the token, header its value) through the emitters, chained from the entry node;
// "For" also enters the loop table; the identifier BAD is a syntax error.
int token_grammar() {
    int first = 0;
    gram_value last{0, 0, 0, 0};
    // gra_lex answers 0 at the end of the text and leaves the token's value and position in
    // gra_lval. A line end is a token too, so "a = 1\nb\n" gives six cells.
    for (int t = gra_lex(); t != 0; t = gra_lex()) {
        // An identifier's value is an index into the program's tables, so the name has to be
        // fetched through Pgct before it can be compared.
        if (t == tok::identif && std::strcmp(gt_cide(Pgct, gra_lval.value), "BAD") == 0) {
            // The offending line is noted before the error is reported. Returning 1 at once leaves
            // gr_entry unset, and the driver turns this result into status -5.
            Verrl = gra_lval.line;
            gra_error(message(0, 21, 18));
            return 1;
        }
        // Starts as a copy of the token so that the cell inherits its line and column, since
        // stgexp takes the position from its code argument; only the value is then replaced by the
        // cell code.
        gram_value code = gra_lval;
        code.value = 300;
        const gram_value token{t, 0, gra_lval.line, gra_lval.column};
        const gram_value cell = stgexp(Pgct, &code, &token, &gra_lval, nullptr);
        // Cell numbers start at 1, so 0 can mean that no cell has been made yet. Later cells are
        // hung on the one before: in "a b" cell 1 gets 2 as its next.
        if (first == 0)
            first = cell.value;
        else
            up_ptnx(Pgct, &last, &cell);
        last = cell;
        // May throw gram_stopped when the loop table is full. Nothing is caught here, so the stop
        // passes through the grammar to the driver.
        if (t == tok::FOR) st_loop(cell.value);
    }
    // Set after the last token, so a text without tokens leaves the entry at 0.
    Pgct->gr_entry = first;
    return 0;
}

int descriptor_pass(grctx* program, int, char) {
    // The descriptor is built in the program's own memory group and so is released with the
    // program.
    ini_cl(&program->gr_dsc, program->gr_group, 1, 256, false);
    const std::string bytes(static_cast<size_t>(Seen.descriptor_bytes), 'd');
    // st_cel answers a positive index on success, while the driver expects 0 or a negative error
    // from this pass; std::min(0, ...) turns the first into 0 and keeps the second. With no bytes
    // asked for, the section stays empty and nothing is stored.
    return Seen.descriptor_bytes == 0 ? 0 : std::min(0, st_cel(&program->gr_dsc, bytes.data(), Seen.descriptor_bytes));
}

int expression_grammar() {
    // The tokens are read before anything is reported, so that the message is placed at the last
    // token. A failure of the token grammar takes precedence over the result the test asked for.
    const int st = token_grammar();
    if (Seen.expression_reports) gra_error(message(0, 21, 42));
    return st != 0 ? st : Seen.expression_result;
}

// Builds a single cell and makes it the entry node. Its positive index is the success answer,
// which the driver traces as "generated:1" for a fresh program.
int generate(int kind, const std::string& text, grctx* program) {
    Seen.kinds.push_back(kind);
    Seen.texts.push_back(text);
    const int cell = stfexp(program, 300, 0, 0, 0, 0, 0);
    program->gr_entry = cell;
    return cell;
}

int compile(int kind, const s_chf*, const s_chf*, char release, int image_option) {
    Seen.kinds.push_back(kind);
    // Packs the release and the image option into the status, so that one comparison shows both
    // arrived. Release 'S' is 18 letters after 'A', so with option 1 the answer is -(100 + 180 +
    // 1) = -281.
    return -(100 + (release - 'A') * 10 + image_option);
}

int dictionary(const std::string& text, grctx* program) { return generate(9, text, program); }

int ydata_translate(const std::map<std::string, std::string>& fields, const std::string& text,
                    grctx* program) {
    Seen.fields = fields;
    return generate(8, text, program);
}

int ydata_grammar() { return token_grammar(); }
void ydata_reset() { ++Seen.ydata_resets; }

class Driver : public ::testing::Test {
protected:
    void SetUp() override {
        // The runtime and the catalogue come first and are asserted, because the rest of the
        // fixture and each test work on their global state.
        ASSERT_EQ(start_compiler_runtime(1 << 20), 0);
        ASSERT_EQ(use_compiler_catalogue(root_.path()), 0);
        fs::create_directories(root_.path() / "DEMO" / "TRT");
        fs::create_directories(root_.path() / "DEMO" / "STC");
        // Filled by position, so the order must follow the members of Compiler_parts; a function
        // moved to a neighbour of the same signature would still compile.
        Compiler_parts = {expression_grammar, token_grammar, token_grammar, ydata_grammar,
                          ydata_reset, descriptor_pass, compile, generate, dictionary,
                          ydata_translate};
        // These are globals that outlive a test: without the reset, a test would see the recorded
        // calls, default letter, message and error count of the one before.
        Seen = Stand{};
        setTvlDefaultVersion('R');
        raz_err();
        Synt_err = 0;
        trace_ = trace_into(root_.tmp() / "trace", tvl::log::GENERAL);
    }
    void TearDown() override {
        tvl::log::close();
        // Takes the small parts out again and switches the YData mode off, as a later expression
        // would otherwise be compiled as a filter.
        Compiler_parts = {};
        Ydata = 0;
    }

    fs::path source(const std::string& relative, const std::string& text) {
        const fs::path p = root_.path() / "DEMO" / relative;
        std::ofstream(p, std::ios::binary) << text;
        return p;
    }
    std::string trace() { return trace_text(trace_); }
    // Matches a record up to its line end, so "return:0" does not match a longer value. The trace
    // grows over the whole test: in a loop, a record from an earlier case still counts unless the
    // trace file is changed.
    bool traced(const std::string& record) {
        return contains(trace(), "<channel 512>" + record + "\n");
    }
    fs::path image(const char* dir = "TRT", const char* name = "abc") {
        return root_.path() / "DEMO" / dir / (std::string(name) + ".tvl");
    }

    TempRoot root_;
    // Must stay declared after root_, since members are constructed in declaration order and this
    // one reads the root's path.
    SandboxTable sandbox_{{{root_.path().string(), {}, {"*"}, false, true}}};
    fs::path trace_;
};

TEST_F(Driver, LegacyCompilationSavesTheImage) {
    source("TRT/abc.src", "#<TvlTR>@(#)%I% the head\nfor a = 1\n");
    source("STC/abc.stc", "b\n");
    std::ofstream(image()) << "stale";
    // The source's head line is not compiled. Its text moves to the first line of the image, where
    // the capital T of the source header becomes the image's own lower-case type letter.
    ASSERT_EQ(Script_validation("", "DEMO", "abc", TS_TREATMENT, 0, 'R', false), 0) << Errmes;
    const std::string saved = read_file(image());
    EXPECT_EQ(saved.rfind("#<TvltR>", 0), 0u);
    EXPECT_TRUE(contains(saved.substr(0, saved.find('\n')), "the head"));
    EXPECT_TRUE(traced("md5 gct->gr_dsc->gc_cmx:16"));
    EXPECT_TRUE(traced("Script_validationEx return:0"));
    EXPECT_EQ(tvg_if(Gct.gr_group), 0) << "the program is freed after the save";

    // The image holds what the grammar built: five tokens, chained from the entry node.
    s_chf chf;
    getFileCanonicalPath(&chf, "", image().c_str(), "", "", "", "");
    // The image is loaded into a group of its own, so that freeing this one group below releases
    // the whole loaded program.
    const uint32_t group = tvg_get(nullptr, nullptr, tvg::SCRIPTS, "driver test");
    grctx* loaded = nullptr;
    ASSERT_EQ(Grammar_new(&loaded, &chf, group), 0);
    ASSERT_GE(Grammar_load(loaded, &chf, IMAGE_LEVEL, 't', nullptr, 1), 0) << Errmes;
    // "for a = 1" with its line end makes five tokens; the head line adds none. Cell 1 is the FOR,
    // linked to cell 2, and cell 4 is the integer.
    EXPECT_EQ(loaded->gr_exp.gc_cmx, 5u);
    EXPECT_EQ(gt_exp(loaded, 1)->objectId, tok::FOR);
    EXPECT_EQ(gt_exp(loaded, 1)->next, 2);
    EXPECT_EQ(gt_exp(loaded, 4)->objectId, tok::integer);
    tvg_free(group);

    // A class script: image type 's' whose digest field is zeros.
    ASSERT_EQ(Script_validation("", "DEMO", "abc", TS_CLASS, 0, 'R', false), 0) << Errmes;
    const std::string cls = read_file(image("STC"));
    EXPECT_EQ(cls.rfind("#<TvlsR>", 0), 0u);
    // The head has no fixed length, so the 16 digest bytes are found just behind its line end.
    const size_t end = cls.find('\n');
    ASSERT_NE(end, std::string::npos);
    EXPECT_EQ(cls.substr(end + 1, 16), std::string(16, '\0'));
}

// A descriptor of up to 4096 bytes is accepted, an empty one included; one byte more gives -140
// and removes the stale image. The length is traced in either case, and as it differs from case to
// case each record is found for its own case.
TEST_F(Driver, DescriptorBoundsTheDigest) {
    const struct {
        int bytes;
        int status;
    } cases[] = {{0, 0}, {4096, 0}, {4097, -140}, {10000, -140}};
    for (const auto& c : cases) {
        source("TRT/abc.src", "a\n");
        std::ofstream(image()) << "stale";
        Seen.descriptor_bytes = c.bytes;
        // Clears the message of the previous case, so that Errmes below can come from this
        // compilation alone.
        raz_err();
        EXPECT_EQ(Script_validation("", "DEMO", "abc", TS_TREATMENT, 0, 'R', false), c.status)
            << c.bytes;
        EXPECT_TRUE(traced("md5 gct->gr_dsc->gc_cmx:" + std::to_string(c.bytes)));
        EXPECT_EQ(fs::exists(image()), c.status == 0) << c.bytes;
        if (c.status != 0) {
            EXPECT_STREQ(Errmes, "@DEMO.TRT/abc$src");
        }
    }
}

// A program whose name pool passes 65,535 bytes does not fit 16-bit sections.
TEST_F(Driver, FailoverSavesWithThirtyTwoBitSections) {
    std::string text;
    // Each name is 1 + 6 + 240 = 247 characters, so 270 of them take 66,690 bytes, above the
    // 65,535 limit. Counting from 100000 keeps the names distinct and equally long.
    for (int i = 0; i < 270; ++i) text += "N" + std::to_string(100000 + i) + std::string(240, 'x') + "\n";
    const struct {
        char release;
        bool failover;
        int status;
        char saved;  // release letter of the image, 0: no image
        bool traced_failover;
    } cases[] = {
        {'Q', true, 0, 'S', true},
        {'Q', false, -128, 0, false},
        {'R', true, 0, 'R', false},
    };
    // At 'Q' the program overflows: with failover it is saved under letter S, without it the
    // status is -128. At 'R' it is saved directly and no failover is traced. The order matters
    // too: the image left by the first case is the stale one that the second must remove.
    for (const auto& c : cases) {
        source("TRT/big.src", text);
        raz_err();
        tvl::log::close();
        // A new trace file for each case, since the failover record of the first would otherwise
        // be found by the two that must not have it.
        trace_ = trace_into(root_.tmp() / ("trace" + std::string(1, c.release) + (c.failover ? "f" : "")), tvl::log::GENERAL);
        EXPECT_EQ(Script_validation("", "DEMO", "big", TS_TREATMENT, 0, c.release, c.failover),
                  c.status)
            << c.release << c.failover << " " << Errmes;
        const fs::path img = image("TRT", "big");
        ASSERT_EQ(fs::exists(img), c.saved != 0) << c.release << c.failover;
        if (c.saved != 0) {
            EXPECT_EQ(read_file(img).substr(0, 8), std::string("#<Tvlt") + c.saved + ">");
        }
        EXPECT_EQ(traced("Failed to validate script in 16 bits. Failing over to 32 bits validation."),
                  c.traced_failover);
    }
}

TEST_F(Driver, SyntaxErrorsAndFatalStops) {
    const struct {
        const char* text;
        int status;
        const char* record;
    } cases[] = {
        {"a\nb BAD\n", -5, "val_anagram st:1 Synt_err:1 error:Syntax Error"},
        // A fatal error in the scanner: the program is freed, the recorded error returned.
        {"a\nx = 1e999999999\n", -13,
         "val_anagram Synt_err:1 Verrl:2 error:Decimal conversion error"},
        // A string left open is a quote token for the grammar to judge, not a scanner error.
        {"a\n\ny = \"unclosed\n", 0, nullptr},
    };
    for (const auto& c : cases) {
        source("TRT/abc.src", c.text);
        std::ofstream(image()) << "stale";
        raz_err();
        // Whether the grammar returns an error or the scanner stops the compilation, the caller
        // gets a plain negative status and no exception: -5 for the syntax error, -13 for the
        // number that cannot be converted.
        const int st = Script_validation("", "DEMO", "abc", TS_TREATMENT, 0, 'R', false);
        EXPECT_EQ(st, c.status) << c.text;
        EXPECT_EQ(fs::exists(image()), c.status == 0) << c.text;
        // Holds for good and bad texts alike: no program is left behind in the global Gct, and
        // Pgct does not point to a freed one.
        EXPECT_EQ(tvg_if(Gct.gr_group), 0);
        EXPECT_EQ(Pgct, nullptr);
        if (c.record != nullptr) {
            EXPECT_TRUE(contains(trace(), c.record)) << c.text;
            EXPECT_TRUE(traced("val_anagram(t) failed:" + std::to_string(c.status)));
        }
    }
}

TEST_F(Driver, LoopTableGrowsTo65504Entries) {
    grctx program{};
    ASSERT_EQ(init_pt_exp(&program, 0), 0);
    ASSERT_EQ(ini_pt_loop(program.gr_group), 0);
    EXPECT_EQ(Siz_loop, 32);
    // st_loop works for the program that Pgct points to; on a fatal stop it is this program that
    // is freed and this pointer that is cleared.
    Pgct = &program;
    for (int i = 1; i <= 65504; ++i) {
        ASSERT_EQ(st_loop(i), i);
        if (i == 32 || i == 33 || i == 65504) {
            // Entry 32 just fills the first table, entry 33 takes the size from 32 to 64, and at
            // entry 65504 (2047 x 32) the table is exactly full with no room to spare.
            EXPECT_EQ(Siz_loop, i == 33 ? 64 : i);
        }
    }
    EXPECT_EQ(Pt_loop[1], 1);
    EXPECT_EQ(Pt_loop[65504], 65504);
    // One entry too many stops the compilation instead of overwriting; Max_loop stays at 65504.
    // The stop has already released the program's group, so this test must not call Grammar_free.
    EXPECT_THROW(st_loop(1), gram_stopped);
    EXPECT_STREQ(Errmes, "Too many loops");
    EXPECT_EQ(Synt_err, 1);
    EXPECT_EQ(Max_loop, 65504);
    EXPECT_EQ(Pgct, nullptr);
    EXPECT_EQ(tvg_if(program.gr_group), 0) << "the compilation's program is freed";
}

TEST_F(Driver, ScriptWithTooManyLoopsStops) {
    std::string text;
    text.reserve(65505 * 4);
    // One loop more than the table holds. Each "for" also brings a line end token, so the program
    // has grown to 131,009 cells when the last loop is refused.
    for (int i = 0; i < 65505; ++i) text += "for\n";
    source("TRT/abc.src", text);
    const int st = Script_validation("", "DEMO", "abc", TS_TREATMENT, 0, 'R', false);
    // No line is flagged by the table itself: error 31.
    EXPECT_EQ(st, -31) << Errmes;
    EXPECT_TRUE(contains(trace(), "val_anagram Synt_err:1 Verrl:0 error:Too many loops"));
    EXPECT_FALSE(fs::exists(image()));
}

// Calls the emitters directly on a program of its own, with no scanner or grammar running.
class Emitters : public Driver {
protected:
    void SetUp() override {
        Driver::SetUp();
        // The program's sections and pins must be in place before Pgct is set, because the
        // emitters and the fatal stop act on the program it points to.
        ASSERT_EQ(init_pt_exp(&program_, 0), 0);
        ASSERT_GE(valpin(&program_), 0);
        Pgct = &program_;
    }
    void TearDown() override {
        // A null Pgct means that a fatal stop has already freed the program, and freeing it again
        // would be a double free. It has to happen before the base class takes the fixture down.
        if (Pgct != nullptr) Grammar_free(Pgct);
        Pgct = nullptr;
        Driver::TearDown();
    }
    // The value of the result is an index into the program's integers, not the number itself;
    // stgdte expects its arguments in this form.
    gram_value integer(int value) {
        return {stfint(&program_, value), 0, 0, 0};
    }
    grctx program_{};
};

TEST_F(Emitters, ExpressionCellsWithTheirPositions) {
    const gram_value code{258, 0, 7, 12};
    const gram_value a{3, 0, 0, 0}, b{4, 0, 0, 0};
    const gram_value cell = stgexp(&program_, &code, &a, &b, nullptr);
    EXPECT_EQ(cell.line, 7);
    EXPECT_EQ(cell.column, 12);
    const s_exp* e = gt_exp(&program_, cell.value);
    EXPECT_EQ(e->code, 258);
    EXPECT_EQ(e->objectId, 3);
    EXPECT_EQ(e->header, 4);
    EXPECT_EQ(e->tail, 0);
    // Positions are kept in a section of their own, running parallel to the expression cells: the
    // same index gives a cell and its position.
    const s_pos* pos = reinterpret_cast<const s_pos*>(program_.gr_est.gc_data) + cell.value;
    EXPECT_EQ(pos->t_line, 7);
    EXPECT_EQ(pos->t_char, 12);

    const gram_value second = stgexp(&program_, &code, nullptr, nullptr, nullptr);
    EXPECT_GT(up_ptnx(&program_, &cell, &second), 0);
    EXPECT_EQ(gt_exp(&program_, cell.value)->next, second.value);
    // The update calls patch a cell that already exists, which lets a grammar fill in type, header
    // and tail once it knows them.
    up_type(&program_, &second, 5);
    up_pthe(&program_, &second, &a);
    up_ptta(&program_, &second, &b);
    EXPECT_EQ(gt_exp(&program_, second.value)->type, 5);
    EXPECT_EQ(gt_exp(&program_, second.value)->header, 3);
    EXPECT_EQ(gt_exp(&program_, second.value)->tail, 4);

    const gram_value n1{21, 0, 1, 1}, n2{27, 0, 1, 1};
    const gram_value cls = stgcla(&program_, &n1, &n2);
    EXPECT_EQ(stgcla(&program_, &n1, &n2).value, cls.value) << "an equal class cell is reused";
    const gram_value id = stgcid(&program_, &cls, &n2);
    EXPECT_EQ(stgcid(&program_, &cls, &n2).value, id.value);
    EXPECT_EQ(gt_cid(&program_, id.value)->ci_class, cls.value);
}

TEST_F(Emitters, DatesOfIntegerLiterals) {
    int day_1999 = 0;
    ASSERT_EQ(ltodate(&day_1999, 1999, 12, 31, 0), 0);
    // An index of 0 means refused, so the date 0/0/0 can be stored with value 0 and still be told
    // apart by its positive index. Year 99, 1/1/1, 30 February and month 13 are refused without a
    // fatal stop.
    const struct {
        int year, month, day;
        bool stored;  // false: 0 is answered, for the caller to report
        int value;
    } cases[] = {
        {1999, 12, 31, true, day_1999}, {0, 0, 0, true, 0},      {99, 12, 31, false, 0},
        {1, 1, 1, false, 0},            {1999, 2, 30, false, 0}, {1999, 13, 1, false, 0},
    };
    for (const auto& c : cases) {
        const gram_value y = integer(c.year), m = integer(c.month), d = integer(c.day);
        const int index = stgdte(&program_, &y, &m, &d);
        const std::string label =
            std::to_string(c.day) + "/" + std::to_string(c.month) + "/" + std::to_string(c.year);
        if (!c.stored) {
            EXPECT_EQ(index, 0) << label;
            continue;
        }
        ASSERT_GT(index, 0) << label;
        EXPECT_EQ(gt_int(&program_, index), c.value) << label;
    }
}

TEST_F(Emitters, FailedEmitterStopsWithItsMessage) {
    const gram_value y = integer(1999), none{999, 0, 0, 0};
    // Index 999 lies far beyond the one integer stored here. A bad index is an internal fault and
    // throws, unlike an impossible date, which answers 0.
    EXPECT_THROW(stgdte(&program_, &y, &y, &none), gram_stopped);
    EXPECT_STREQ(Errmes, "Internal Error");
    EXPECT_EQ(Pgct, nullptr) << "the program is freed";
}

TEST_F(Emitters, FailedUpdateStopsTooAsAnInternalError) {
    // Cell 5000 does not exist in this empty program; the update must stop rather than write
    // outside the section.
    const gram_value outside{5000, 0, 0, 0};
    EXPECT_THROW(up_type(&program_, &outside, 1), gram_stopped);
    EXPECT_STREQ(Errmes, "Internal Error");
}

TEST_F(Driver, ExpressionResults) {
    const struct {
        int result;
        bool reports;
        int status;  // 1: the entry node
        const char* error;
    } cases[] = {
        {0, false, 1, nullptr},
        // The grammar's message at its last token (the stand-in grammar marks no place), "memory
        // exhausted" only for a parser out of stack (result 2).
        {1, true, -5, "<expression>:1:5: Closing parenthesis missing in 'a + 1'"},
        {2, true, -5, "<expression>:1:5: memory exhausted in 'a + 1'"},
        {0, true, -5, "<expression>:1:5: Closing parenthesis missing in 'a + 1'"},
        {-3, false, -5, "<expression>:1:5: syntax error in 'a + 1'"},
    };
    for (const auto& c : cases) {
        // A new program for each case, so that the entry node of the good one is cell 1 again.
        grctx program{};
        ASSERT_EQ(init_pt_exp(&program, 0), 0);
        ASSERT_GE(valpin(&program), 0);
        Seen.expression_result = c.result;
        Seen.expression_reports = c.reports;
        raz_err();
        // The messages show the text without its leading @ and count columns from there: in 'a +
        // 1' the last token stands at column 5, hence "1:5". A reported error fails the expression
        // even when the grammar returns 0.
        const int st = an_expr(&program, "@a + 1");
        if (c.status == 1) {
            EXPECT_EQ(st, 1);
            EXPECT_EQ(program.gr_entry, 1);
        } else {
            EXPECT_EQ(st, c.status);
            EXPECT_STREQ(Errmes, c.error);
        }
        EXPECT_TRUE(traced("anagram(@a + 1)"));
        EXPECT_EQ(Pgct, nullptr);
        // After an ordinary syntax error the program still belongs to the caller, who frees it; a
        // fatal stop, as in the next test, has freed it already.
        Grammar_free(&program);
    }
}

TEST_F(Driver, FatalStopInAnExpression) {
    grctx program{};
    ASSERT_EQ(init_pt_exp(&program, 0), 0);
    ASSERT_GE(valpin(&program), 0);
    // The same kind of number gives -13 in a script, but an expression answers -5 for a fatal stop
    // as well.
    EXPECT_EQ(an_expr(&program, "@x 1e999999999"), -5);
    EXPECT_TRUE(traced("anagram return -5"));
    EXPECT_TRUE(traced("anagram return:-5"));
    EXPECT_EQ(tvg_if(program.gr_group), 0) << "the program is freed";
}

TEST_F(Driver, ExpressionsThroughTheGeneratorsFromReleaseS) {
    setTvlDefaultVersion('S');
    grctx program{};
    ASSERT_EQ(init_pt_exp(&program, 0), 0);
    ASSERT_GE(valpin(&program), 0);
    EXPECT_GT(an_expr(&program, "@a+1"), 0);
    // Kind 9 is recorded by the dictionary part alone, so this proves the route. The text arrives
    // with its leading @.
    EXPECT_EQ(Seen.kinds, std::vector<int>{9});
    EXPECT_EQ(Seen.texts, std::vector<std::string>{"@a+1"});
    Grammar_free(&program);
}

TEST_F(Driver, YDataFilters) {
    Ydata = 1;
    // Two parallel lists: F1 is first paired with C1 and later with C1b. The count of 3 stops
    // before F3, though both lists hold four entries.
    Ydata_fields = {"F1", "F2", "F1", "F3"};
    Ydata_classes = {"C1", "C2", "C1b", "C3"};
    Nb_Ydata_fields = 3;
    // Seen is not reset between the two letters, so the checks after the loop cover both runs: a
    // single text shows that 'R' did not reach the translator, and a single reset that 'S' did not
    // use the filter grammar.
    for (char letter : {'S', 'R'}) {
        setTvlDefaultVersion(letter);
        grctx program{};
        ASSERT_EQ(init_pt_exp(&program, 0), 0);
        ASSERT_GE(valpin(&program), 0);
        EXPECT_GT(an_expr(&program, "@F1 = 2"), 0) << letter << Errmes;
        Grammar_free(&program);
    }
    // From 'S' the translator got the fields (a later duplicate replacing an earlier one, the
    // count bounding them); below 'S' the filter grammar ran and its scanner was reset.
    EXPECT_EQ(Seen.fields, (std::map<std::string, std::string>{{"F1", "C1b"}, {"F2", "C2"}}));
    EXPECT_EQ(Seen.texts, std::vector<std::string>{"@F1 = 2"});
    EXPECT_EQ(Seen.ydata_resets, 1);
}

TEST_F(Driver, ScriptTextsInMemory) {
    // On success the program stays in the global Gct and the caller must release it with
    // Grammar_free; on failure, as below, it has been freed already.
    ASSERT_EQ(clb_valgct(u"a = 1\nb\n", 0, 't'), 0) << Errmes;
    EXPECT_NE(tvg_if(Gct.gr_group), 0) << "the compiled text stays for the caller";
    EXPECT_EQ(Gct.gr_exp.gc_cmx, 6u);
    char line[16];
    // Line numbers count from 1, and the line comes back without its line end. It is read before
    // the program is freed.
    get_line_clbscript(2, line, sizeof line);
    EXPECT_STREQ(line, "b");
    Grammar_free(&Gct);

    EXPECT_EQ(clb_valgct(u"a\nBAD\n", 0, 't'), -5);
    EXPECT_EQ(tvg_if(Gct.gr_group), 0);
    raz_err();
    EXPECT_EQ(clb_valgct(u"a\n", 0, 'x'), -26);
    EXPECT_STREQ(Errmes, "illegal compilation type");
}

TEST_F(Driver, ValidationFollowsTheDefaultLetterForParsing) {
    setTvlDefaultVersion('S');
    // The requested release and the default letter differ on purpose: the default 'S' decides
    // which part parses, while the requested 'R' decides the letter in the saved image. The
    // generator gets the text without the head line.
    source("TRT/abc.src", "#<TvlTR>@(#)%I% head\nthe text\n");
    ASSERT_EQ(Script_validation("", "DEMO", "abc", TS_TREATMENT, 0, 'R', false), 0) << Errmes;
    EXPECT_EQ(Seen.kinds, std::vector<int>{TS_TREATMENT});
    EXPECT_EQ(Seen.texts, std::vector<std::string>{"the text\n"});
    EXPECT_TRUE(traced("val_anagram generator->generated:1"));
    EXPECT_EQ(read_file(image()).substr(0, 8), "#<TvltR>");
}

TEST_F(Driver, ReleaseAboveRGoesToTheClassBasedCompiler) {
    source("STC/abc.stc", "x\n");
    // The default letter is still the 'R' from SetUp, so it is the requested release that leads to
    // the class-based compiler. Its status comes back unchanged.
    EXPECT_EQ(Script_validation("", "DEMO", "abc", TS_CLASS, 1, 'S', false), -(100 + 18 * 10 + 1));
    EXPECT_EQ(Seen.kinds, std::vector<int>{TS_CLASS});
    EXPECT_TRUE(traced("Script_validationEx generator->compile:-281"));
}

}  // namespace
