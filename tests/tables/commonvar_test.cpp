// Folder common variables against the database table-server stand-in: the table COMMON (a
// database table written by the fixture writer) seeded with element records, the variables of
// class "C" that ini_com creates from it and their accessor.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "comm/classes.h"
#include "comm/varaccess.h"
#include "eval/deflist.h"
#include "folderfix.h"
#include "interp/run_root.h"
#include "support/shell_run.h"
#include "tables/commonvar.h"
#include "values/convert.h"
#include "values/result.h"

namespace {

namespace fs = std::filesystem;

// COMNOM Char(64), COMIND, COMTYP, COMLEN Integer, COMFLD Char(255); first key (COMNOM, COMIND).
const char* const COMMON_TABLE =
    R"({"type": 2, "abbrev": "COMMON", "fields": [["COMNOM", 306, 64, 1], ["COMIND", 302, 4, 1],)"
    R"( ["COMTYP", 302, 4, 1], ["COMLEN", 302, 4, 1], ["COMFLD", 306, 255, 1]],)"
    R"( "keys": [{"name": "K1", "unique": 1, "parts": [[2, 0, 0, 0, 0], [3, 0, 0, 0, 0]]}]})";

class CommonVariables : public folderfix::FolderTables {
protected:
    void SetUp() override {
        FolderTables::SetUp();
        describe("COMMON", COMMON_TABLE);
        std::snprintf(Vtvltct, sizeof Vtvltct, "COMMON");
        const int32_t none[] = {0};
        set_def(5, none);
        raz_err();
    }
    void TearDown() override {
        Vtvltct[0] = '\0';
        const int32_t none[] = {0};
        set_def(5, none);
        FolderTables::TearDown();
    }
    // One element record.
    void seed_element(const std::string& name, int index, int type, int length, const std::string& value) {
        seed("COMMON", {{"COMNOM", name}, {"COMIND", "#" + std::to_string(index)},
                        {"COMTYP", "#" + std::to_string(type)}, {"COMLEN", "#" + std::to_string(length)},
                        {"COMFLD", value}});
    }
    // The variable of class "C", null when there is none.
    varan* variable(const char* name) {
        varan* v = nullptr;
        const int cls = find_dfnum(5);
        if (cls <= 0 || test_var(cls, name, &v) != 1) return nullptr;
        return v;
    }
    // The element's value as text ("(error N)" when it cannot be read).
    std::string read(varan* v, int16_t index) {
        tvl::result value{};
        res_u* r = reinterpret_cast<res_u*>(&value);
        const int st = get_value(v, &index, 1, r);
        std::string text;
        if (st < 0) {
            text = "(error " + std::to_string(-st) + ")";
        } else if (r->type == TYP_INTEGER) {
            text = std::to_string(r->int_val);
        } else {
            resultToUtf8(r, &text);
        }
        value.releaseGroup();
        raz_err();
        return text;
    }
    int write(varan* v, int16_t index, int n) {
        tvl::result value{};
        reinterpret_cast<res_u*>(&value)->type = TYP_INTEGER;
        reinterpret_cast<res_u*>(&value)->int_val = n;
        return assign(v, &index, 1, reinterpret_cast<res_u*>(&value));
    }
};

// Records (A,0), (A,1), (A,2) and (B,0) make A of three elements and B of one, in class "C";
// an element reads its text converted to the variable's type.
TEST_F(CommonVariables, TheRecordsDeclareTheVariablesOfClassC) {
    seed_element("A", 0, TYP_INTEGER, 4, "10");
    seed_element("A", 1, TYP_INTEGER, 4, "11");
    seed_element("A", 2, TYP_INTEGER, 4, "12");
    seed_element("B", 0, TYP_CHAR, 20, "bee");
    ASSERT_EQ(ini_com(), 0) << Errmes;
    EXPECT_STREQ(cla_abv(find_dfnum(5)), "C");
    varan* a = variable("A");
    varan* b = variable("B");
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(a->dim, 3);
    EXPECT_EQ(b->dim, 1);
    EXPECT_EQ(read(a, 2), "12");
    EXPECT_EQ(read(b, 0), "bee");
}

// A number written is kept as its text and reads back converted; fstat takes the rewrite's
// status. An index past the records is error 8 naming the element.
TEST_F(CommonVariables, WritesAndReadsGoToTheElementsRecord) {
    seed_element("A", 0, TYP_INTEGER, 4, "10");
    seed_element("A", 1, TYP_INTEGER, 4, "11");
    ASSERT_EQ(ini_com(), 0) << Errmes;
    varan* a = variable("A");
    ASSERT_NE(a, nullptr);
    Vfstat = 99;
    ASSERT_EQ(write(a, 1, 42), 0) << Errmes;
    EXPECT_EQ(Vfstat, 0);
    EXPECT_EQ(read(a, 1), "42");
    EXPECT_EQ(read(a, 0), "10");
    int16_t five = 5;
    tvl::result value{};
    EXPECT_EQ(io_com(a, &five, 1, reinterpret_cast<res_u*>(&value), nullptr), -8);
    EXPECT_STREQ(Errmes, "A(5)");
    raz_err();
}

TEST_F(CommonVariables, WithoutATableNameThereAreNoneAndAccessIsError6) {
    seed_element("A", 0, TYP_INTEGER, 4, "10");
    Vtvltct[0] = '\0';
    ASSERT_EQ(ini_com(), 0) << Errmes;
    EXPECT_EQ(variable("A"), nullptr);
    varan v{};
    std::snprintf(v.name, sizeof v.name, "A");
    int16_t zero = 0;
    tvl::result value{};
    EXPECT_EQ(io_com(&v, &zero, 1, reinterpret_cast<res_u*>(&value), nullptr), -6);
    EXPECT_STREQ(Errmes, "A");
    raz_err();
}

// Clearing the whole variable empties every element's record; a missing index stops it with
// error 45.
TEST_F(CommonVariables, ClearingTheWholeVariableRewritesEveryElement) {
    seed_element("A", 0, TYP_CHAR, 10, "x");
    seed_element("A", 1, TYP_CHAR, 10, "y");
    seed_element("G", 0, TYP_CHAR, 10, "g0");
    seed_element("G", 2, TYP_CHAR, 10, "g2");
    ASSERT_EQ(ini_com(), 0) << Errmes;
    varan* a = variable("A");
    varan* g = variable("G");
    ASSERT_NE(a, nullptr);
    ASSERT_NE(g, nullptr);
    ASSERT_EQ(raz_var(a, nullptr, 0), 0) << Errmes;
    EXPECT_EQ(read(a, 0), "");
    EXPECT_EQ(read(a, 1), "");
    EXPECT_EQ(raz_var(g, nullptr, 0), -45);
    EXPECT_STREQ(Errmes, "io_com");
    raz_err();
    EXPECT_EQ(read(g, 0), "");
    EXPECT_EQ(read(g, 2), "g2");
}

// A declaration the variable cannot hold stops the load with a clear error instead of a size
// wrapped to 16 or 8 bits; the largest count and length that fit are kept whole.
struct BadDeclaration {
    const char* label;
    int index;
    int type;
    int length;
    int error;            // 0: the variable is made
    const char* message;  // Errmes on an error
};
void PrintTo(const BadDeclaration& c, std::ostream* os) { *os << c.label; }

class CommonDeclarations : public CommonVariables,
                           public ::testing::WithParamInterface<BadDeclaration> {};

TEST_P(CommonDeclarations, IndexLengthAndTypeAreBounded) {
    const BadDeclaration& c = GetParam();
    seed_element("A", c.index, c.type, c.length, "1");
    const int st = ini_com();
    if (c.error == 0) {
        ASSERT_EQ(st, 0) << Errmes;
        varan* a = variable("A");
        ASSERT_NE(a, nullptr);
        EXPECT_EQ(a->dim, c.index + 1);
        EXPECT_EQ(a->length, c.length);
        return;
    }
    EXPECT_EQ(st, -c.error);
    EXPECT_STREQ(Errmes, c.message);
    EXPECT_EQ(variable("A"), nullptr);
    raz_err();
}

INSTANTIATE_TEST_SUITE_P(
    Rows, CommonDeclarations,
    ::testing::Values(BadDeclaration{"LargestCountAndLength", 32766, TYP_CHAR, 255, 0, ""},
                      BadDeclaration{"CountOf32768", 32767, TYP_INTEGER, 4, 8, "A(32767)"},
                      BadDeclaration{"IndexWrappingTo0", 65535, TYP_INTEGER, 4, 8, "A(65535)"},
                      BadDeclaration{"IndexWrappingTo4465", 70000, TYP_INTEGER, 4, 8, "A(70000)"},
                      BadDeclaration{"IndexIntMax", INT32_MAX, TYP_INTEGER, 4, 8, "A(2147483647)"},
                      BadDeclaration{"NegativeIndex", -1, TYP_INTEGER, 4, 8, "A(-1)"},
                      BadDeclaration{"LengthOf256", 0, TYP_CHAR, 256, 45, "get_com A"},
                      BadDeclaration{"NegativeLength", 0, TYP_CHAR, -1, 45, "get_com A"},
                      BadDeclaration{"UnknownType", 0, 9999, 4, 45, "get_com A"},
                      BadDeclaration{"NegativeType", 0, -302, 4, 45, "get_com A"}),
    [](const ::testing::TestParamInfo<BadDeclaration>& info) { return std::string(info.param.label); });

// From outside: tvlrun declares the folder's common variables at its start and a script reads
// their sizes; an element past the records ends the run with error 8 naming it.
TEST_F(CommonVariables, AScriptSeesTheFoldersCommonVariables) {
    seed_element("A", 0, TYP_INTEGER, 4, "10");
    seed_element("A", 1, TYP_INTEGER, 4, "11");
    seed_element("A", 2, TYP_INTEGER, 4, "12");
    seed_element("B", 0, TYP_INTEGER, 4, "20");
    tvltest::lay_out_run_root(root_.path(), {{13, {{0, "Errors"}, {8, "Incorrect index"}}}});
    std::ofstream(root_.path() / "DEMO" / "TRT" / "SIZES.src")
        << "Integer NA, NB, V\nNA = dim(A)\nNB = dim(B)\nV = A(2) + B(0)\n";
    std::ofstream(root_.path() / "DEMO" / "TRT" / "PAST.src") << "Integer X\nX = A(5)\n";
    const auto run = [&](const std::string& name, const std::string& prints) {
        return tvltest::run_shell("env TVL_VERSION=S " + std::string(TVL_TVLRUN) + " --tvldir " +
                                      tvltest::shell_quoted(root_.path().string()) +
                                      " --folder DEMO --tvltct COMMON --compile " + name +
                                      " --run " + name + " " + prints,
                                  root_.path() / "stderr");
    };
    tvltest::Output o = run("SIZES", "--print NA --print NB --print V");
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.out, "NA=3\nNB=1\nV=32\n") << o.err;
    o = run("PAST", "");
    EXPECT_EQ(o.status, 8) << o.err;
    EXPECT_NE(o.err.find("A(5)"), std::string::npos) << o.err;
}

}  // namespace
