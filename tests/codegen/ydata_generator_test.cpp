// YData filters on the class-based path (parser and translator) through the compile driver,
// in-process: the cells built for each filter shape, the messages of refused filters, and the
// same filters compiled on the legacy path, which must build the same structure except for the
// documented differences between the two paths.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <new>
#include <sstream>
#include <string>
#include <vector>

#include "codegen/ydata_generator.h"
#include "foundation/errors.h"
#include "parser/ydata_parser.h"
#include "store/build.h"
#include "store/driver.h"
#include "store/grctx.h"
#include "store/ydata_scanner.h"
#include "support/catalogue_file.h"
#include "support/expr_tree.h"
#include "support/tmpdir.h"
#include "support/trace_file.h"

// Fault injection for the whole test program: while this count is positive, the allocation that
// brings it to 0 fails.
static long Failing_allocation = 0;

void* operator new(std::size_t n) {
    if (Failing_allocation > 0 && --Failing_allocation == 0) throw std::bad_alloc();
    if (void* p = std::malloc(n != 0 ? n : 1)) return p;
    throw std::bad_alloc();
}
// The replaced operator new allocates with malloc, so free is the matching release.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
#pragma GCC diagnostic pop

using namespace tvltest;
namespace fs = std::filesystem;

namespace {

struct Result {
    int status = 0;
    std::string tree;   // empty when refused
    std::string error;  // S: the translator's message without its position; R: the first report
};

class YDataFilters : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(start_compiler_runtime(1 << 20), 0);
        ASSERT_EQ(use_compiler_catalogue(root_.path()), 0);
        ASSERT_GT(iniTokTabYdata(), 0);
        grammar::register_ydata_translator();
        Ydata = 1;
        map({{"ITMREF", "[F:ITM]ITMREF"}, {"REF", "[ITM]REF"}, {"CODE", "CODE2"}, {"BAD", "A-B"}});
        trace_ = trace_into(root_.tmp() / "trace", tvl::log::GENERAL);
    }
    void TearDown() override {
        tvl::log::close();
        Ydata = 0;
        Ydata_fields.clear();
        Ydata_classes.clear();
        Nb_Ydata_fields = 0;
    }

    static void map(const std::vector<std::pair<std::string, std::string>>& fields) {
        Ydata_fields.clear();
        Ydata_classes.clear();
        for (const auto& [field, mapping] : fields) {
            Ydata_fields.push_back(field);
            Ydata_classes.push_back(mapping);
        }
        Nb_Ydata_fields = static_cast<int>(fields.size());
    }

    Result compile(const std::string& text, char letter) {
        setTvlDefaultVersion(letter);
        const size_t seen = trace_text(trace_).size();
        grctx program{};
        EXPECT_EQ(init_pt_exp(&program, 0), 0);
        EXPECT_GE(valpin(&program), 0);
        raz_err();
        Synt_err = 0;
        Result r;
        r.status = an_expr(&program, text.c_str());
        if (r.status > 0) r.tree = render_tree(&program, '@', r.status);
        std::istringstream lines(trace_text(trace_).substr(seen));
        for (std::string line; std::getline(lines, line) && r.error.empty();) {
            if (const size_t at = line.find("Script error:"); at != std::string::npos)
                r.error = line.substr(at + 13, line.find(" pos ") - at - 13);
            if (const size_t at = line.find("yda_error("); at != std::string::npos)
                r.error = line.substr(at + 10, line.size() - at - 11);
        }
        if (program.gr_group != 0) Grammar_free(&program);
        return r;
    }

    TempRoot root_;
    fs::path trace_;
};

struct TreeCase {
    const char* text;
    const char* tree;
};

TEST_F(YDataFilters, ShapesOnTheClassBasedPath) {
    const TreeCase cases[] = {
        {"@qty gt 5", "(267 (309 QTY) (302 5))"},
        {"@qty ge 5", "(268 (309 QTY) (302 5))"},
        {"@qty lt 5", "(269 (309 QTY) (302 5))"},
        {"@qty le 5", "(270 (309 QTY) (302 5))"},
        {"@qty ne 5", "(272 (309 QTY) (302 5))"},
        {"@x in (1, 2)", "(272 (98 0 [(309 X) (302 1) (302 2)] 0 0) (302 0))"},
        {"@x in 1", "(272 (98 0 (309 X) 0 0) (302 0))"},
        {"@name like 'AB'", "(190 0 [(309 NAME) (306 \"AB\")] 0 0)"},
        // LIKE's right operand is everything after it.
        {"@a like 'x%' and b eq 1", "(190 0 [(309 A) (266 (306 \"x%\") (271 (309 B) (302 1)))] 0 0)"},
        {"@b eq 1 and a like 'x%'", "(266 (271 (309 B) (302 1)) (190 0 [(309 A) (306 \"x%\")] 0 0))"},
        {"@qty mod 2 eq 1", "(271 (32 0 (309 QTY) (302 2) 0) (302 1))"},
        {"@a + b mul c eq d", "(271 (258 (309 A) (260 (309 B) (309 C))) (309 D))"},
        {"@a - b - c", "(259 (259 (309 A) (309 B)) (309 C))"},
        {"@a eq 1 or b eq 2 and c eq 3",
         "(264 (271 (309 A) (302 1)) (266 (271 (309 B) (302 2)) (271 (309 C) (302 3))))"},
        // BETWEEN's bounds are single terms; what follows groups normally.
        {"@x between 1 and 10 and y eq 2",
         "(266 (191 0 (309 X) (266 (302 1) (302 10)) 0) (271 (309 Y) (302 2)))"},
        {"@pow(a, 2) gt 10", "(267 (262 (309 A) (302 2)) (302 10))"},
        {"@month(d) eq 3", "(271 (41 1 (309 D) 0 0) (302 3))"},
        {"@left(s, 3) eq 'ABC'", "(271 (55 2 [(309 S) (302 3)] 0 0) (306 \"ABC\"))"},
        {"@lower(name) eq 'abc'", "(271 (96 1 (309 NAME) 0 312) (306 \"abc\"))"},
        {"@year eq 2020", "(271 (40 0 0 0 0) (302 2020))"},
        {"@flag eq true", "(271 (309 FLAG) (302 2))"},
        {"@false eq flag", "(271 (302 1) (309 FLAG))"},
        {"@d eq null", "(271 (309 D) (384 0))"},
        {"@d eq @@", "(271 (309 D) (384 0))"},
        {"@not a eq 1", "(271 (257 (309 A)) (302 1))"},
        {"@not (a eq 1)", "(257 (271 (309 A) (302 1)))"},
        {"@-qty lt 0", "(269 (256 (309 QTY)) (302 0))"},
        {"@+qty lt 0", "(269 (309 QTY) (302 0))"},
        {"@x eq 1.5", "(271 (309 X) (303 1.5))"},
        // Trailing text after the expression is not read.
        {"@a eq 1 garbage", "(271 (309 A) (302 1))"},
        {"@a eq 1 not b", "(271 (309 A) (302 1))"},
        // Mapped fields: the mapped variable in the mapped class; a mapping that does not match
        // leaves the field as it is.
        {"@itmref eq 'X'", "(271 (309 [F:ITM]ITMREF) (306 \"X\"))"},
        {"@bad eq 1", "(271 (309 BAD) (302 1))"},
    };
    for (const TreeCase& c : cases) {
        const Result r = compile(c.text, 'S');
        EXPECT_GT(r.status, 0) << c.text << ": " << r.error;
        EXPECT_EQ(r.tree, c.tree) << c.text;
    }
}

struct ErrorCase {
    const char* text;
    const char* error;
};

TEST_F(YDataFilters, RefusalsOnTheClassBasedPath) {
    const ErrorCase cases[] = {
        {"@qty", "The operator  isn't managed"},
        {"@foo(a) eq 1", "The operator  isn't managed"},
        {"@abs x", "The operator  isn't managed"},
        {"@d eq @2024-02-30@", "Incorrect date [30/2/2024]"},
        {"name eq 'A'", "Bad ydata expression"},
        {" @a eq 1", "Bad ydata expression"},
        {"", "Bad ydata expression"},
        {"@x between 1 or 10", "AND missing"},
        {"@x between a + 1 and 10", "identifier or keyword missing"},
        {"@d lt @2024-01-31T10:20:30.5Z@", "Z missing"},
        {"@d lt @2024-01-31T10:20@", ": missing"},
        {"@d eq @2024-@", "month expected"},
        {"@d eq @2024- 01-31@", "month expected"},
        {"@a eq", "missing expression"},
        {"@", "missing expression"},
        {"@(a eq 1", ") missing"},
        {"@a eq 'x", "unterminated string literal: 'x"},
        {"@x between 1 and", "missing term"},
    };
    for (const ErrorCase& c : cases) {
        const Result r = compile(c.text, 'S');
        EXPECT_EQ(r.status, -5) << c.text;
        EXPECT_EQ(r.error, c.error) << c.text;
    }
}

// A text nested past the parser's bound is refused, not a stack overflow.
TEST_F(YDataFilters, DeepNestingIsRefused) {
    const std::string deep = "@" + std::string(5000, '(') + "a eq 1" + std::string(5000, ')');
    EXPECT_EQ(compile(deep, 'S').error, "expression nested too deeply");
    EXPECT_EQ(compile("@" + std::string(5000, '-') + "a eq 1", 'S').error,
              "expression nested too deeply");
    // The deepest filters read, and one level more.
    EXPECT_GT(compile("@" + std::string(498, '(') + "a eq 1" + std::string(498, ')'), 'S').status, 0);
    EXPECT_EQ(compile("@" + std::string(499, '(') + "a eq 1" + std::string(499, ')'), 'S').error,
              "expression nested too deeply");
    EXPECT_GT(compile("@" + std::string(998, '-') + "a eq 1", 'S').status, 0);
    EXPECT_EQ(compile("@" + std::string(999, '-') + "a eq 1", 'S').error,
              "expression nested too deeply");
}

// The filters both paths accept compile to the same structure.
TEST_F(YDataFilters, SameStructureOnBothPaths) {
    const char* const filters[] = {
        "@itmref eq 'X'",
        "@ref eq 1",
        "@qty gt 5",
        "@a eq 1 and b eq 2 or c eq 3",
        "@x in (1, 2)",
        "@name like 'AB'",
        "@upper(name) eq 'AB'",
        "@pow(a, 2) gt 10",
        "@left(s, 3) eq 'ABC'",
        "@month(d) eq 3",
        "@qty mod 2 eq 1",
        "@d eq @@",
        "@d eq null",
        "@flag eq true",
        "@-qty lt 0",
        "@+qty lt 0",
        "@d between @2024-01-01@ and @2024-12-31@",
        "@d lt @2024-01-31T10:20:30Z@",
        "@a + b mul c div d - e ne 0",
        "@not a eq b",
        "@(a eq 1 or b eq 2) and c eq 3",
    };
    for (const char* text : filters) {
        const Result r = compile(text, 'R');
        const Result s = compile(text, 'S');
        EXPECT_GT(r.status, 0) << text << ": " << r.error;
        EXPECT_GT(s.status, 0) << text << ": " << s.error;
        EXPECT_EQ(r.tree, s.tree) << text;
    }
}

// Filters that would otherwise lose a value or compile to another one are refused on both
// paths: a list with an entry left out (the walk links nothing past the gap) and a date-time
// whose month, day or time of day does not exist (the null date-time, or the next day).
TEST_F(YDataFilters, MissingListEntriesAndImpossibleDateTimesAreRefused) {
    struct Case {
        const char* text;
        const char* legacy;
        const char* classBased;
    };
    const Case cases[] = {
        {"@x in (1,,3)", "syntax error", "Empty entry in the list of IN"},
        {"@x in (,2)", "syntax error", "Empty entry in the list of IN"},
        {"@x in (1,)", "syntax error", "Empty entry in the list of IN"},
        {"@x in ()", "syntax error", "Empty entry in the list of IN"},
        {"@x in (,)", "syntax error", "Empty entry in the list of IN"},
        {"@left(s,,3) eq 'A'", "syntax error", "Empty entry in the list of LEFT"},
        {"@abs(x,) eq 1", "syntax error", "Empty entry in the list of ABS"},
        {"@upper() eq 'A'", "syntax error", "Empty entry in the list of UPPER"},
        {"@d eq @2024-13-01T10:20:30Z@", "Date Error Incorrect", "Incorrect date [1/13/2024]"},
        {"@d eq @2024-02-30T10:20:30Z@", "Date Error Incorrect", "Incorrect date [30/2/2024]"},
        {"@d eq @2024-00-10T10:20:30Z@", "Date Error Incorrect", "Incorrect date [10/0/2024]"},
        {"@d eq @2024-01-01T25:61:61Z@", "Date Error Incorrect", "Incorrect time [25:61:61]"},
        {"@d eq @2024-01-01T24:00:00Z@", "Date Error Incorrect", "Incorrect time [24:0:0]"},
        {"@d eq @2024-01-01T10:60:00Z@", "Date Error Incorrect", "Incorrect time [10:60:0]"},
        {"@d eq @2024-01-01T10:20:60Z@", "Date Error Incorrect", "Incorrect time [10:20:60]"},
        {"@d lt @2024-01-01T10:20:30Z@ or d eq @2023-02-29T00:00:00Z@", "Date Error Incorrect",
         "Incorrect date [29/2/2023]"},
    };
    for (const Case& c : cases) {
        const Result r = compile(c.text, 'R');
        const Result s = compile(c.text, 'S');
        EXPECT_LT(r.status, 0) << c.text << ": " << r.tree;
        EXPECT_EQ(r.error, c.legacy) << c.text;
        EXPECT_LT(s.status, 0) << c.text << ": " << s.tree;
        EXPECT_EQ(s.error, c.classBased) << c.text;
    }
    // The bounds of each field still compile, to the same stamp on both paths.
    for (const char* text : {"@d eq @2024-02-29T23:59:59Z@", "@d eq @2024-12-31T00:00:00Z@"}) {
        const Result r = compile(text, 'R');
        const Result s = compile(text, 'S');
        EXPECT_GT(r.status, 0) << text << ": " << r.error;
        EXPECT_EQ(r.tree, s.tree) << text;
    }
}

// NOT, the empty date and date-times retag the node the parser made first: the trace's report
// of nodes left allocated stays silent.
TEST_F(YDataFilters, RetaggedNodesAreNotReportedAsLeftOver) {
    for (const char* text : {"@d lt @2024-01-31T10:20:30Z@", "@d eq @@", "@not a eq 1",
                             "@d ge @2024-01-31@ and not (e eq @@)"}) {
        const size_t seen = trace_text(trace_).size();
        const Result s = compile(text, 'S');
        EXPECT_GT(s.status, 0) << text << ": " << s.error;
        const std::string trace = trace_text(trace_).substr(seen);
        EXPECT_EQ(trace.find("allocated nodes"), std::string::npos) << text << "\n" << trace;
    }
}

// Whatever allocation fails during a translation, the translator returns an error and no
// exception leaves it; once no allocation fails, the filter compiles.
TEST_F(YDataFilters, NoExceptionLeavesTheTranslator) {
    tvl::log::close();  // the trace's own records are no part of this
    setTvlDefaultVersion('S');
    const std::map<std::string, std::string> fields{{"ITMREF", "[F:ITM]ITMREF"}};
    const std::string text = "@upper(itmref) eq 'AB' and d lt @2024-01-31T10:20:30Z@";
    for (long n = 1; n < 100000; ++n) {
        grctx program{};
        ASSERT_EQ(init_pt_exp(&program, 0), 0);
        ASSERT_GE(valpin(&program), 0);
        raz_err();
        int status = 0;
        Failing_allocation = n;
        try {
            status = grammar::ydata_translate(fields, text, &program);
        } catch (const std::exception& e) {
            Failing_allocation = 0;
            ADD_FAILURE() << "allocation " << n << ": " << e.what();
            status = -1;
        }
        const bool failed = Failing_allocation == 0;
        Failing_allocation = 0;
        if (program.gr_group != 0) Grammar_free(&program);
        if (!failed) {
            EXPECT_GT(status, 0) << Errmes;
            return;
        }
        ASSERT_LT(status, 0) << "allocation " << n;
        EXPECT_EQ(Errtvl, 31) << "allocation " << n << ": " << Errmes;
    }
    FAIL() << "the translation never ran without a failed allocation";
}

struct Divergence {
    const char* text;
    const char* legacy;  // tree, or the first report
    const char* classBased;
};

// Where the paths differ by design: kept as expectations.
TEST_F(YDataFilters, DocumentedDifferencesBetweenThePaths) {
    const Divergence cases[] = {
        {"@x between 1 and 5 and y eq 2",
         "(191 0 (309 X) (266 (266 (302 1) (302 5)) (271 (309 Y) (302 2))) 0)",
         "(266 (191 0 (309 X) (266 (302 1) (302 5)) 0) (271 (309 Y) (302 2)))"},
        {"@a eq 1 extra", "syntax error", "(271 (309 A) (302 1))"},
        {"@qty", "(309 QTY)", "The operator  isn't managed"},
        {"@foo(a) eq 1", "(271 (309 FOO [(309 A)] 0) (302 1))", "The operator  isn't managed"},
        // A mapping without a class: the legacy path takes its variable, this one the field.
        {"@code eq 1", "(271 (309 CODE2) (302 1))", "(271 (309 CODE) (302 1))"},
        // A function name is never a field here: YEAR without arguments is a call.
        {"@year eq 2020", "syntax error", "(271 (40 0 0 0 0) (302 2020))"},
    };
    for (const Divergence& c : cases) {
        const Result r = compile(c.text, 'R');
        const Result s = compile(c.text, 'S');
        EXPECT_EQ(r.status > 0 ? r.tree : r.error, c.legacy) << c.text;
        EXPECT_EQ(s.status > 0 ? s.tree : s.error, c.classBased) << c.text;
    }
}

TEST(YDataMapping, MappingTexts) {
    struct Case {
        const char* mapping;
        bool matched;
        const char* abbreviation;
        const char* className;
        const char* variable;
    };
    const Case cases[] = {
        {"[F:ITM]ITMREF", true, "F", "ITM", "ITMREF"},
        {"[ITM]REF", true, "", "ITM", "REF"},
        {"ITMREF", true, "", "", "ITMREF"},
        {"A-B", false, "", "", ""},
        {"[FF:ITM]X", false, "", "", ""},
        {"[F:]X", false, "", "", ""},
        {"[ITM]", false, "", "", ""},
        {"[ITM", false, "", "", ""},
        {"", false, "", "", ""},
        {"[1:ITM]X", false, "", "", ""},
    };
    for (const Case& c : cases) {
        std::string a = "?", k = "?", v = "?";
        EXPECT_EQ(grammar::YDataParser::matchMapping(c.mapping, a, k, v), c.matched) << c.mapping;
        EXPECT_EQ(a, c.abbreviation) << c.mapping;
        EXPECT_EQ(k, c.className) << c.mapping;
        EXPECT_EQ(v, c.variable) << c.mapping;
    }
}

}  // namespace
