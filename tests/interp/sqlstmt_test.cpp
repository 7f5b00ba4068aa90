// SQL statements sent straight to a SQL table server: the designation's server type and host,
// and Anasql and Execsql against the database table-server stand-in.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "comm/classes.h"
#include "comm/sysvar.h"
#include "eval/calc.h"
#include "eval/deflist.h"
#include "interp/forloop.h"
#include "interp/sqlstmt.h"
#include "interp/tablefor.h"
#include "store/build.h"
#include "store/grctx.h"
#include "support/case_name.h"
#include "tables/fildesc.h"
#include "tables/filouv.h"
#include "tables/qorfix.h"
#include "tables/sqlreq.h"
#include "tables/tblcli.h"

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
    // One column declaration of type `type` (a Char with its length), chained after `first`.
    int column(int first, int type, const char* name, int length = 0) {
        s_cid cid{0, stfide(p, name), {0, 0}};
        const int size = length != 0 ? integer(length) : 0;
        const int variable = stfexp(p, 309, stfcid(p, &cid), 0, 0, size, 0);
        const int declaration = stfexp(p, 0, 0, 0, variable, type, 0);
        if (first != 0) upepnx(p, first, declaration);
        return first != 0 ? first : declaration;
    }
    // Sql over the columns into table `abbreviation`, its loop body a Next back to the body; the
    // Sql node. body, next and end: the body, the Next and the node after the loop.
    int query(int columns, int text_cell, const char* abbreviation) {
        end = stfins(p, 13, 0, 0, 0, 0, 0);
        body = stfins(p, 13, 0, 0, 0, 0, 0);
        next = stfins(p, NEXT, 0, 0, body, 0, end);
        const s_cla table{2 * 6 - 1, stfide(p, abbreviation)};
        return stfins(p, SQL, columns, end, stfcla(p, &table), text_cell, body);
    }
    static constexpr int SQL = 166;
    static constexpr int NEXT = 4;
    int end = 0;
    int body = 0;
    int next = 0;
};

struct DesignationCase {
    const char* name;
    const char* designation;
    int error;  // 0: accepted
    int type;
    const char* host;
    // The default SQL host, the first folder's host and the lock table (tvltlk).
    const char* default_host = "dbhost";
    const char* folder_host = "";
    const char* lock_table = "";
};
void PrintTo(const DesignationCase& c, std::ostream* os) { *os << c.name; }

class Designations : public tvltest::Variables, public ::testing::WithParamInterface<DesignationCase> {
protected:
    void SetUp() override {
        Variables::SetUp();
        if (Calculator == nullptr) Calculator = general_calculator();
        sethtqor("dbhost");
    }
    void TearDown() override {
        sethtqor("");
        Hstapl[0][0] = 0;
        Vtvltlk[0] = 0;
    }
};

TEST_P(Designations, TheLetterNamesTheServerAndTheHostDefaults) {
    const DesignationCase& c = GetParam();
    sethtqor(c.default_host);
    std::snprintf(Hstapl[0], sizeof Hstapl[0], "%s", c.folder_host);
    std::snprintf(Vtvltlk, sizeof Vtvltlk, "%s", c.lock_table);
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

// Hosts at and past the request's 255 characters.
const std::string HOST_255(255, 'h');
const std::string HOST_256(256, 'h');
const std::string AT_255 = HOST_255 + ":O";
const std::string AT_256 = HOST_256 + ":O";

INSTANTIATE_TEST_SUITE_P(
    Sql, Designations,
    ::testing::Values(DesignationCase{"default_host_ora", ":O", 0, 2, "dbhost"},
                      DesignationCase{"host_oss", "far:s", 0, 4, "far"},
                      DesignationCase{"host_db2_digit", "far:6", 0, 5, "far"},
                      DesignationCase{"letter_alone", "3", 0, 2, "dbhost"},
                      DesignationCase{"one_unknown_letter", "x", 19, 0, ""},
                      DesignationCase{"two_characters_without_colon", "ab", 19, 0, ""},
                      DesignationCase{"unknown_letter_after_colon", "far:q", 19, 0, ""},
                      DesignationCase{"the_first_folders_host", ":O", 0, 2, "apphost", "",
                                      "apphost"},
                      DesignationCase{"the_lock_tables_host", ":d", 0, 5, "lockhost", "", "",
                                      "lockhost@LCK"},
                      DesignationCase{"the_folder_before_the_lock_table", ":O", 0, 2, "apphost", "",
                                      "apphost", "lockhost@LCK"},
                      DesignationCase{"the_designations_host_first", "near:O", 0, 2, "near", "",
                                      "", "lockhost@LCK"},
                      DesignationCase{"no_host_at_all", ":O", 0, 2, "", "", "", ""},
                      DesignationCase{"a_host_of_255", AT_255.c_str(), 0, 2, HOST_255.c_str()},
                      DesignationCase{"a_host_past_255", AT_256.c_str(), 19, 0, ""},
                      DesignationCase{"a_default_host_of_255", ":O", 0, 2, HOST_255.c_str(),
                                      HOST_255.c_str()}),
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

// Sql: the query's rows as a table Q of columns N Char(3) and D Decimal, looped over like a table.
class SqlQueries : public SqlStatements {
protected:
    void TearDown() override {
        dep_f3(0);
        dep_f1(0);
        for (int n : open_slots()) tvg_free(gr_fil(n));
        raz_err();
        SqlStatements::TearDown();
    }
    int query(SqlProgram& program, const std::string& text) {
        const int columns = program.column(program.column(0, TYP_CHAR, "N", 3), TYP_DECIMAL, "D");
        return program.query(columns, program.sql(program.text(":O"), program.text(text)), "Q");
    }
    // The slots that hold a table.
    static std::vector<int> open_slots() {
        std::vector<int> out;
        for (int n = 1; n < MAXFILE; ++n)
            if (gr_fil(n) != 0) out.push_back(n);
        return out;
    }
    // The value of N of the query's current row.
    static std::string current_n(int slot) {
        varan* n = cher_var(tb_rcl(slot), "N");
        return n != nullptr ? tvltest::read(n, {}) : "no N";
    }
    // The frames of the opens the stand-in received.
    std::vector<tvltest::QorFrame> opens() const {
        std::vector<tvltest::QorFrame> out;
        for (const tvltest::QorFrame& f : qor_.frames())
            if (f.code == 0 && f.request() == 2) out.push_back(f);
        return out;
    }
    static constexpr const char* ROW_ABC = "616263" "0000000000000000000000000000";
    static constexpr const char* ROW_XYZ = "78797a" "0000000000000000000000000000";
};

TEST_F(SqlQueries, AQueryWithoutRowSkipsTheBodyAndFreesTheTable) {
    SqlProgram program(group);
    const int node = query(program, "select n, d from t where 1 = 0");
    ASSERT_EQ(sql_i(nullptr, program.p, node), program.end) << Errmes;
    EXPECT_EQ(open_slots(), std::vector<int>{});
    EXPECT_EQ(fil_abv("Q"), 0);
    EXPECT_EQ(gt_f3top(), 0);
    ASSERT_EQ(opens().size(), 1u);
}

TEST_F(SqlQueries, EachRowRunsTheBodyAndTheLastNextFreesTheTable) {
    setenv("TVLTEST_QOR_SQL_ROWS", (std::string(ROW_ABC) + "," + ROW_XYZ).c_str(), 1);
    // Longer than a request's text area: it travels whole, in pieces.
    const std::string text =
        "select n, d from t where n <> '" + std::string(300, 'q') + "' order by n";
    SqlProgram program(group);
    const int node = query(program, text);
    Vfstat = 99;
    ASSERT_EQ(sql_i(nullptr, program.p, node), program.body) << Errmes;
    const int slot = fil_abv("Q");
    ASSERT_GT(slot, 0);
    EXPECT_EQ(Vfstat, 0);
    EXPECT_EQ(gt_f3top(), 1);
    int32_t tables[2] = {};
    ASSERT_EQ(get_def(6, tables, 2), 2);
    EXPECT_EQ(tables[0], slot);
    s_cdf* d = nullptr;
    ASSERT_EQ(get_cdf(slot, &d), 0);
    // A Decimal column of a query takes 14 bytes.
    ASSERT_EQ(d->field_count, 2);
    EXPECT_EQ(d->fields[1].length, 14);
    EXPECT_EQ(d->fields[1].offset, 3);
    EXPECT_EQ(d->record_size, 17);
    EXPECT_EQ(current_n(slot), "abc");
    // The server ran the whole text.
    char* ran = nullptr;
    uint32_t last = 0, total = 0;
    ASSERT_GE(fsr_lsq(slot, group, 1, &ran, &last, &total), 0) << Errmes;
    ASSERT_NE(ran, nullptr);
    EXPECT_EQ(std::string(ran), text);
    ASSERT_EQ(next3_i(program.p, program.next), program.body) << Errmes;
    EXPECT_EQ(current_n(slot), "xyz");
    ASSERT_EQ(next3_i(program.p, program.next), program.end) << Errmes;
    EXPECT_EQ(gt_f3top(), 0);
    EXPECT_EQ(open_slots(), std::vector<int>{});
    EXPECT_EQ(opens().size(), 1u);
}

// An abbreviation has 8 significant characters, as every table's: the query written under a
// longer one is reached by that name.
TEST_F(SqlQueries, ALongerAbbreviationReachesTheQueryByItsName) {
    setenv("TVLTEST_QOR_SQL_ROWS", ROW_ABC, 1);
    SqlProgram program(group);
    const int columns = program.column(0, TYP_CHAR, "N", 3);
    const int text = program.sql(program.text(":O"), program.text("select n from t"));
    ASSERT_EQ(sql_i(nullptr, program.p, program.query(columns, text, "QUERYROWS")), program.body) << Errmes;
    const int slot = fil_abv("QUERYROWS");
    ASSERT_GT(slot, 0);
    EXPECT_EQ(current_n(slot), "abc");
}

// Columns whose record would pass 2 GiB fail their copy after the server's channel was marked in
// use by the query: the mark is given back, so the channel's use count is what it was (258 columns
// of 32,767 Char(255) are 2,155,740,930 bytes).
TEST_F(SqlQueries, AColumnCopyThatFailsGivesTheChannelBack) {
    setenv("TVLTEST_QOR_SQL_ROWS", ROW_ABC, 1);
    SqlProgram program(group);
    int columns = 0;
    for (int i = 0; i < 258; ++i) {
        const std::string name = "C" + std::to_string(i);
        s_cid cid{0, stfide(program.p, name.c_str()), {0, 0}};
        const int variable =
            stfexp(program.p, 309, stfcid(program.p, &cid), program.integer(32767), 0, program.integer(255), 0);
        const int declaration = stfexp(program.p, 0, 0, 0, variable, TYP_CHAR, 0);
        if (columns != 0) upepnx(program.p, columns, declaration);
        else columns = declaration;
    }
    const int node = program.query(columns, program.sql(program.text(":O"), program.text("select * from t")), "Q");
    const int uses = qorfix::channel_uses();
    EXPECT_EQ(sql_i(nullptr, program.p, node), -26) << Errmes;
    EXPECT_STREQ(Errmes, "sql_i");
    EXPECT_EQ(qorfix::channel_uses(), uses);
    EXPECT_EQ(open_slots(), std::vector<int>{});
    EXPECT_EQ(fil_abv("Q"), 0);
}

struct QueryRefusalCase {
    const char* name;
    const char* designation;
    const char* force;  // TVLTEST_QOR_FORCE
    int error;
    // The columns: N Char(3), or with "twice" N twice.
    const char* columns = "";
};
void PrintTo(const QueryRefusalCase& c, std::ostream* os) { *os << c.name; }


class QueryRefusals : public SqlQueries, public ::testing::WithParamInterface<QueryRefusalCase> {};

TEST_P(QueryRefusals, NoTableIsLeft) {
    const QueryRefusalCase& c = GetParam();
    if (c.force[0] != 0) setenv("TVLTEST_QOR_FORCE", c.force, 1);
    setenv("TVLTEST_QOR_SQL_ROWS", ROW_ABC, 1);
    SqlProgram program(group);
    const std::string shape = c.columns;
    int columns = 0;
    if (shape == "twice")
        columns = program.column(program.column(0, TYP_CHAR, "N", 3), TYP_CHAR, "N", 3);
    else
        columns = program.column(0, TYP_CHAR, "N", 3);
    const int text = program.sql(program.text(c.designation), program.text("select n from t"));
    const int node = program.query(columns, text, "Q");
    const int uses = qorfix::channel_uses();
    EXPECT_EQ(sql_i(nullptr, program.p, node), -c.error) << Errmes;
    // The server's channel is no longer marked in use by the query.
    EXPECT_EQ(qorfix::channel_uses(), uses);
    EXPECT_EQ(open_slots(), std::vector<int>{});
    EXPECT_EQ(fil_abv("Q"), 0);
    EXPECT_EQ(gt_f3top(), 0);
}

INSTANTIATE_TEST_SUITE_P(Sql, QueryRefusals,
                         ::testing::Values(QueryRefusalCase{"one_unknown_letter", "x", "", 19},
                                           QueryRefusalCase{"the_open_fails", ":O", "G2=-45", 45},
                                           QueryRefusalCase{"the_cursor_fails", ":O", "T19=-46",
                                                            46},
                                           // The record class cannot be made: the open table closes.
                                           QueryRefusalCase{"a_column_twice", ":O", "", 61, "twice"},
                                           QueryRefusalCase{"a_host_past_the_descriptor",
                                                            AT_255.c_str(), "", 19}),
                         tvltest::case_name);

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
