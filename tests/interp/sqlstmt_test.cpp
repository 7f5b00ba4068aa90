// SQL statements sent straight to a SQL table server: the designation's server type and host,
// and Anasql and Execsql against the database table-server stand-in.
#include <gtest/gtest.h>

#include <string>

#include "comm/classes.h"
#include "comm/sysvar.h"
#include "eval/calc.h"
#include "eval/deflist.h"
#include "interp/sqlstmt.h"
#include "store/build.h"
#include "store/grctx.h"
#include "support/case_name.h"
#include "tables/filouv.h"
#include "tables/qorfix.h"
#include "tables/sqlreq.h"

namespace {

constexpr int ANASQL = 182;
constexpr int EXECSQL = 188;

// A program of SQL statements: text constants, SQL-text cells, instructions ended by an End.
struct SqlProgram {
    grctx* p = nullptr;
    explicit SqlProgram(uint32_t group) { EXPECT_EQ(Grammar_new(&p, nullptr, group), 0); }
    int text(const std::string& s) {
        tvltest::Value v;
        tvltest::text(v, s);
        return stfcst(p, v.get());
    }
    int integer(int n) {
        tvltest::Value v;
        tvltest::integer(v, n);
        return stfcst(p, v.get());
    }
    // The designation and the statement.
    int sql(int designation, int statement) { return stfexp(p, 0, 0, designation, statement, 0, 0); }
    // A plain variable, element `index`.
    int element(const char* name, int index) {
        s_cid cid{0, stfide(p, name), {0, 0}};
        return stfexp(p, 309, stfcid(p, &cid), integer(index), 0, 0, 0);
    }
    int ins(int code, int elt1, int elt2 = 0) {
        end = stfins(p, 13, 0, 0, 0, 0, 0);
        return stfins(p, code, elt1, elt2, 0, 0, end);
    }
    int end = 0;
};

struct DesignationCase {
    const char* name;
    const char* designation;
    int error;  // 0: accepted
    int type;
    const char* host;
};

class Designations : public tvltest::Variables, public ::testing::WithParamInterface<DesignationCase> {
protected:
    void SetUp() override {
        Variables::SetUp();
        if (Calculator == nullptr) Calculator = general_calculator();
        sethtqor("dbhost");
    }
    void TearDown() override { sethtqor(""); }
};

TEST_P(Designations, TheLetterNamesTheServerAndTheHostDefaults) {
    const DesignationCase& c = GetParam();
    SqlProgram program(group);
    const int cell = program.sql(program.text(c.designation), program.text("select 1"));
    s_sql request;
    const int st = var_sql(program.p, cell, &request);
    if (c.error != 0) {
        EXPECT_EQ(st, -c.error);
        return;
    }
    ASSERT_EQ(st, 0) << Errmes;
    EXPECT_EQ(request.type, c.type);
    EXPECT_STREQ(request.host, c.host);
    EXPECT_EQ(request.text, u"select 1");
}

INSTANTIATE_TEST_SUITE_P(
    Sql, Designations,
    ::testing::Values(DesignationCase{"default_host_ora", ":O", 0, 2, "dbhost"},
                      DesignationCase{"host_oss", "far:s", 0, 4, "far"},
                      DesignationCase{"host_db2_digit", "far:6", 0, 5, "far"},
                      DesignationCase{"letter_alone", "3", 0, 2, "dbhost"},
                      DesignationCase{"one_unknown_letter", "x", 19, 0, ""},
                      DesignationCase{"two_characters_without_colon", "ab", 19, 0, ""},
                      DesignationCase{"unknown_letter_after_colon", "far:q", 19, 0, ""}),
    tvltest::case_name);

TEST_F(Designations, ADesignationThatIsNoTextIsRefused) {
    SqlProgram program(group);
    const int cell = program.sql(program.integer(3), program.text("select 1"));
    s_sql request;
    EXPECT_EQ(var_sql(program.p, cell, &request), -10);
}

// Against the stand-in, on this machine.
class SqlStatements : public qorfix::QorStand {
protected:
    void SetUp() override {
        QorStand::SetUp();
        if (Calculator == nullptr) Calculator = general_calculator();
        std::ofstream(root_.tmp() / "vproto") << "";
        sethtqor("");
        Hstapl[0][0] = 0;
        // The program's variables: one class on the default search list.
        global_ = make_class("W", 4096, 8, true);
        ASSERT_GT(global_, 0) << Errmes;
        const int32_t list[] = {global_, 0};
        ASSERT_EQ(set_def(0, list), 0);
    }
    void TearDown() override {
        const int32_t none[] = {0};
        set_def(0, none);
        QorStand::TearDown();
    }
    varan* integers(const char* name, int16_t size) {
        const int16_t sizes[1] = {size};
        const int16_t lows[1] = {0};
        EXPECT_EQ(cre_var(global_, name, TYP_INTEGER, 4, sizes, lows, 1, nullptr, 0, 0), 0) << Errmes;
        return cher_var(global_, name);
    }
    int global_ = 0;
};

TEST_F(SqlStatements, ExecsqlSetsSqlcountFromTheServer) {
    SqlProgram program(group);
    // Longer than a request's text area: it travels whole, in pieces.
    const std::string statement = "update t set a = 1 where b = '" + std::string(300, 'x') + "'";
    const int node = program.ins(EXECSQL, program.sql(program.text(":O"), program.text(statement)));
    Vsqlcount = 0;
    ASSERT_EQ(exesql_i(nullptr, program.p, node), program.end) << Errmes;
    EXPECT_EQ(Vsqlcount, 1);
}

TEST_F(SqlStatements, AnasqlStoresTheCountThenTheValues) {
    varan* answer = integers("I", 5);
    SqlProgram program(group);
    const int node = program.ins(ANASQL, program.sql(program.text(":O"), program.text("select a from t")),
                                 program.element("I", 1));
    ASSERT_EQ(anasql_i(nullptr, program.p, node), program.end) << Errmes;
    EXPECT_EQ(tvltest::read(answer, {0}), "0");
    EXPECT_EQ(tvltest::read(answer, {1}), "2");
    EXPECT_EQ(tvltest::read(answer, {2}), "1");
    EXPECT_EQ(tvltest::read(answer, {3}), "2");
}

TEST_F(SqlStatements, AnasqlPastTheArrayIsRefusedNamingIt) {
    integers("J", 3);
    SqlProgram program(group);
    const int node = program.ins(ANASQL, program.sql(program.text(":O"), program.text("select a from t")),
                                 program.element("J", 1));
    EXPECT_EQ(anasql_i(nullptr, program.p, node), -55);
    EXPECT_EQ(std::string(Errmes), "J");
}

}  // namespace
