// The script grammar's statements on tables, files, links, locks, SQL, LDAP and screens,
// compiled through the compile probe without the second pass: the instruction each builds and
// the cells under it, and the first error of refused statements, read from the trace.
//
// A check names a path from the statement's instruction (the script's entry, or the first
// instruction with the case's code): "e1", "e2", "e3", "flag", "code", "next" read an
// instruction, "obj", "hdr", "tail", "type", "nx", "code" an expression cell; after a field, a
// lower-case step reads the expression cell at that index, an upper-case one (E1, E2, E3, N)
// the instruction. A path ending in "~" gives the probe's rendering of the cell (a chain as a
// list), otherwise the number.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "support/catalogue_file.h"
#include "support/shell_run.h"
#include "support/tmpdir.h"

using namespace tvltest;

namespace {

// Feeds short statements to an external compile probe and compares the instruction and cell tables
// it prints with expected values. compile() writes one source into a temporary root, runs the
// probe as a separate process and parses its output into a Compiled. expect_statements() then
// picks a starting instruction with find() and lets eval() walk from there along each path, while
// expect_refusals() looks at the status, the error record and the absence of instructions. The
// tables link to each other by plain integer index, so a path has to say at every step whether the
// number it has just read leads to an instruction or to a cell.
const std::string PROBE = TVL_COMPILE_PROBE;
// Kept as text because it is pasted into the probe's command line as the value of
// COMPILE_PROBE_TRACE. The error records that compile() looks for come from the trace this turns
// on.
constexpr const char* TRACE_GENERAL = "16896";

// The members stand in the order the probe prints them after the index on an "ins" line. An
// operand may be a plain number, an instruction index, a cell index or a class index, and nothing
// here marks which: in a hinted read e1 leads to another instruction, in a plain read to a cell.
// There are no default values, so a local one has to be value-initialised.
struct Ins {
    int code, flag, next, e1, e2, e3, line, column;
};
// An expression node, again in printed order. nx links the elements of a list. The other five are
// reused freely by the grammar, even code, which holds an expression index in the Opldap cell and
// a class index in the Logicclose list.
struct Cell {
    int code, type, obj, hdr, tail, nx;
};

// The tables are maps rather than vectors, so a lookup can tell an index the probe did not print
// from an entry made of zeros.
struct Compiled {
    // The whole line with its leading word, which is why the tests for failure look for the prefix
    // "status -" and not for a negative number.
    std::string status;
    std::string last_error;  // the last gra_error(...) trace record
    int entry = 0;
    std::map<int, Ins> ins;
    // cells and rendering are indexed by the same numbers: "e1.code" looks up the value of e1
    // here, and "e1~" looks up that same value in rendering.
    std::map<int, Cell> cells;
    std::map<int, std::string> rendering;
    // Class index to its printed form, such as "[F]". This numbering is separate from that of the
    // cells, so a path must end in "@" to be looked up here.
    std::map<int, std::string> classes;

    // The first instruction with this code (0: the entry).
    int find(int code) const {
        // Code 0 is also a real instruction code, the one a trailing separator leaves behind, so
        // such an instruction cannot be searched for through this method.
        if (code == 0) return entry;
        // The map is walked in index order, so the result is the lowest index with this code,
        // which need not be the first one along the next chain: an inner block can be built before
        // the one around it.
        for (const auto& [n, i] : ins)
            if (i.code == code) return n;
        // Zero stands for no instruction, and expect_statements() turns it into a failure before
        // any path is read.
        return 0;
    }

    // Walks the path one step at a time, holding a single number that each step replaces with a
    // field of the entry it points to. For "E1.e1~" the first step reads e1 of the starting
    // instruction and keeps to instructions, the second reads e1 of that inner instruction, and
    // the final "~" returns the rendering of the cell with that index. An empty path gives back
    // the start index as text.
    std::string eval(int start, const std::string& path) const {
        // Two endings ask for text instead of a number: "~" for the rendering of an expression and
        // "@" for the name of a class. The character is cut off before the path is split,
        // otherwise it would become part of the last step and match no field.
        const char last = path.empty() ? 0 : path.back();
        const bool render = last == '~' || last == '@';
        std::istringstream steps(render ? path.substr(0, path.size() - 1) : path);
        int value = start;
        // The walk starts on an instruction whatever the case of the first step, since start comes
        // from find().
        bool instruction = true;
        for (std::string step; std::getline(steps, step, '.');) {
            // The case of a step says what its value leads to, not what it is read from. In
            // "e1.type.Tail.code" the step Tail is read from a cell, yet its value is an
            // instruction index, so code is then read from the instruction table.
            const bool upper = step[0] >= 'A' && step[0] <= 'Z';
            // Lowered so that one list of names serves both spellings. "N" becomes "n", which is
            // accepted for an instruction's next but not for a cell, where the link is spelled
            // "nx".
            const std::string s =
                upper ? static_cast<char>(step[0] - 'A' + 'a') + step.substr(1) : step;
            if (instruction) {
                const auto it = ins.find(value);
                // Problems come back as text instead of an exception, so the comparison fails with
                // the reason beside the expected value and the remaining checks still run.
                // Following a link that is 0 typically shows up as "no instruction 0" or "no cell
                // 0".
                if (it == ins.end()) return "no instruction " + std::to_string(value);
                const Ins& i = it->second;
                if (s == "e1") value = i.e1;
                else if (s == "e2") value = i.e2;
                else if (s == "e3") value = i.e3;
                else if (s == "flag") value = i.flag;
                else if (s == "code") value = i.code;
                else if (s == "n" || s == "next") value = i.next;
                else if (s == "line") value = i.line;
                else if (s == "column") value = i.column;
                else return "bad step " + step;
            } else {
                // Reached after a lower-case step. An upper-case step here still reads a cell; it
                // changes the table used by the step after it.
                const auto it = cells.find(value);
                if (it == cells.end()) return "no cell " + std::to_string(value);
                const Cell& c = it->second;
                if (s == "obj") value = c.obj;
                else if (s == "hdr") value = c.hdr;
                else if (s == "tail") value = c.tail;
                else if (s == "type") value = c.type;
                else if (s == "nx") value = c.nx;
                else if (s == "code") value = c.code;
                else return "bad step " + step;
            }
            // Set after the field has been read, because the case of this step governs the next
            // one. Moving it above the lookup would read each step from the wrong table.
            instruction = upper;
        }
        // Numbers are returned in decimal, so a check such as {"e2", "0"} states that the operand
        // is absent. The same check written "e2~" would ask for a rendering instead.
        if (!render) return std::to_string(value);
        if (last == '@') {
            // Here value is the class index left by the last step: for "e1.nx.hdr@" that is the
            // hdr field of the second list element.
            const auto it = classes.find(value);
            return it != classes.end() ? it->second : "no class " + std::to_string(value);
        }
        // The wording matches that of a missing cell, though what is missing here is the "exp"
        // line for this index.
        const auto it = rendering.find(value);
        return it != rendering.end() ? it->second : "no cell " + std::to_string(value);
    }
};

// Both sides are text, numbers included, because eval() returns a string. Comparing that
// std::string with a const char* compares contents, not pointers.
struct Check {
    const char* path;
    const char* expected;
};
// A code other than 0 is needed when the instruction of interest is not the entry. The Break case
// in Loops uses 83, because its entry is the surrounding For.
struct StatementCase {
    const char* text;
    int code;  // the instruction checked: the first with this code, 0 for the entry
    std::vector<Check> checks;
};
// The record is compared in full from "gra_error(" to the end of the trace line, so letter case
// counts: "Syntax Error" and "syntax error" are different messages.
struct RefusalCase {
    const char* text;
    const char* record;  // the last gra_error record
};

// GoogleTest builds a new fixture object for each test, so every TEST_F gets its own root and
// catalogue. Within one test the cases share them and overwrite the same source file, so they have
// to run one after another.
class TableStatements : public ::testing::Test {
protected:
    // compile() does not create the directory it writes to and does not check the stream, so
    // APP/TRT must exist before the first case. Without it the source would silently not be
    // written.
    void SetUp() override {
        write_catalogue(root_.path(), compiler_catalogue());
        std::filesystem::create_directories(root_.path() / "APP" / "TRT");
    }

    // Runs the probe once per call, in its own process, so no compiler state passes from one case
    // to the next. The tables are parsed from the standard output and the error record from the
    // trace.
    Compiled compile(const std::string& text) {
        // The stream is a temporary: it is destroyed at the end of this statement, which flushes
        // and closes the file before the probe reads it. Opening it truncates the previous case's
        // text, and binary mode keeps the line ends as written in the case.
        std::ofstream(root_.path() / "APP" / "TRT" / "T.src", std::ios::binary) << text;
        const Output r = run_shell("TVL_VERSION=R COMPILE_PROBE_TRACE=" + std::string(TRACE_GENERAL) +
                                       " " + PROBE + " script --no-pass2 APP T t",
                                   root_.tmp() / "err");
        // Ties the exit status to the status reported in the output, for accepted and refused
        // sources alike. It is not fatal, so a mismatch is reported and the parsing goes on.
        EXPECT_EQ(r.status, driver_status(r.out)) << r.err;
        Compiled c;
        std::istringstream out(r.out);
        // The first word selects the table, and lines with an unknown first word are skipped.
        for (std::string line; std::getline(out, line);) {
            std::istringstream fields(line);
            std::string kind;
            fields >> kind;
            if (line.rfind("status ", 0) == 0) c.status = line;
            if (kind == "entry") fields >> c.entry;
            if (kind == "ins") {
                int n;
                Ins i{};
                fields >> n >> i.code >> i.flag >> i.next >> i.e1 >> i.e2 >> i.e3 >> i.line >>
                    i.column;
                c.ins[n] = i;
            }
            // Same layout with six fields after the index: "cell 5 309 0 2 0 0 6" gives cells[5]
            // with obj 2 and nx 6, so cell 6 follows it in its list.
            if (kind == "cell") {
                int n;
                Cell e{};
                fields >> n >> e.code >> e.type >> e.obj >> e.hdr >> e.tail >> e.nx;
                c.cells[n] = e;
            }
            if (kind == "class") {
                int n;
                fields >> n;
                // Extraction stops at the first blank, so a class name is taken as one word, which
                // fits forms such as "[F]".
                fields >> c.classes[n];
            }
            // A rendering contains blanks, as in "(309 [F]KEY)", so it is read with getline
            // instead of word by word.
            if (kind == "exp") {
                int n;
                fields >> n;
                std::string rest;
                std::getline(fields, rest);
                // What getline returns still begins with the blank after the index, and exactly
                // that one character is dropped. The test for empty matters because substr(1) on
                // an empty string throws std::out_of_range.
                c.rendering[n] = rest.empty() ? rest : rest.substr(1);
            }
        }
        // Each match replaces the one before, so the last record in the trace remains. Cutting the
        // line at "gra_error(" removes whatever the trace prints before it. With no record the
        // string stays empty.
        std::istringstream err(r.err);
        for (std::string line; std::getline(err, line);) {
            const size_t at = line.find("gra_error(");
            if (at != std::string::npos) c.last_error = line.substr(at);
        }
        return c;
    }

    // Compiles each case separately and runs its checks from one starting instruction. The
    // failures are not fatal, so one run reports every case that differs.
    void expect_statements(const std::vector<StatementCase>& cases) {
        for (const StatementCase& c : cases) {
            const Compiled r = compile(c.text);
            const int start = r.find(c.code);
            // A refused source or a missing instruction is reported once, with the status and the
            // error record, instead of once per path. Output without any table is caught here too,
            // since the entry is then still 0.
            if (r.status.rfind("status -", 0) == 0 || start == 0) {
                ADD_FAILURE() << c.text << ": " << r.status << " " << r.last_error;
                continue;
            }
            for (const Check& k : c.checks)
                EXPECT_EQ(r.eval(start, k.path), k.expected) << c.text << " @ " << k.path;
        }
    }

    // Three conditions together: the status is negative, the message is the expected one, and no
    // instruction was printed, so a refused source must not leave a partly built program in the
    // output.
    void expect_refusals(const std::vector<RefusalCase>& cases) {
        for (const RefusalCase& c : cases) {
            const Compiled r = compile(c.text);
            // rfind with position 0 can match only at the start of the string, which makes it a
            // prefix test: it returns 0 on a match and npos otherwise.
            EXPECT_EQ(r.status.rfind("status -", 0), 0u) << c.text << ": " << r.status;
            EXPECT_EQ(r.last_error, c.record) << c.text;
            EXPECT_TRUE(r.ins.empty()) << c.text;
        }
    }

    // Holds the source tree given to the catalogue as well as the file that takes the probe's
    // error output.
    TempRoot root_;
};

}  // namespace

namespace {

// Reads and their wrappers: the direction or comparison, the key values, the lock and hint
// forms, which wrap the read in a second instruction.
TEST_F(TableStatements, Reads) {
    // In a plain read e2 carries the direction or the comparison: 28 for First, 30 for Prev, 3 for
    // Next, 271 for "=", 268 for ">=". Flag is 309 when a key member is named and 322 when the
    // class stands alone or is left out. The wrapped forms need an E1 step to reach these: in the
    // lockwait case the outer instruction has flag 255 and the wait (302 5) in e2, while E1 leads
    // to the read with flag 309 and the value (302 1) in its e3.
    expect_statements({
        // The member named KEY: the class followed by the keyword designates it.
        {"Read [F]KEY = 1;2", 0,
         {{"code", "16"}, {"flag", "309"}, {"e1~", "(309 [F]KEY)"}, {"e2", "271"},
          {"e3~", "[(302 1) (302 2)]"}}},
        {"Read [F]KEY First", 0, {{"e2", "28"}, {"e3", "0"}, {"flag", "309"}}},
        {"Read [F]KY Prev", 0, {{"e2", "30"}}},
        {"Read [F]KY >= 3", 0, {{"e2", "268"}, {"e3~", "(302 3)"}}},
        {"Read [F]KY <= 3", 0, {{"e2", "270"}}},
        {"Read [F] Next", 0, {{"code", "16"}, {"e1@", "[F]"}, {"e2", "3"}, {"flag", "322"}}},
        {"Look [F]", 0, {{"code", "19"}, {"e1@", "[F]"}, {"e2", "35"}, {"e3", "0"},
                         {"flag", "322"}}},
        {"Rewrite < 5", 0, {{"code", "18"}, {"e1", "0"}, {"e2", "269"}, {"e3~", "(302 5)"},
                            {"flag", "322"}}},
        // The lock form: a Readlock with the system variable lockwait.
        {"Readlock [F]KEY = 1 With lockwait = 5", 0,
         {{"code", "43"}, {"flag", "255"}, {"line", "1"}, {"column", "8"}, {"E1.column", "8"},
          {"e2~", "(302 5)"}, {"E1.code", "43"}, {"E1.flag", "309"},
          {"E1.e1~", "(309 [F]KEY)"}, {"E1.e3~", "(302 1)"}}},
        {"Readlock [F:G]KEY = 1 With lockwait = 5", 0,
         {{"code", "43"}, {"E1.e1~", "(309 [F:G]KEY)"}}},
        // Hints: a second instruction with the read's code.
        {"Read [F]KY = 1 Nohint", 0,
         {{"code", "16"}, {"flag", "176"}, {"e2", "0"}, {"E1.code", "16"}, {"E1.flag", "309"}}},
        {"Look [F] With Stability", 0, {{"code", "19"}, {"flag", "176"}, {"E1.flag", "322"},
                                        {"E1.e2", "35"}}},
        {"Read [F]KY = 1 Hint Key \"K2\"", 0, {{"flag", "179"}, {"e2~", "(306 \"K2\")"},
                                               {"E1.flag", "309"}}},
        {"Read [F]KY = 1 Hint Key [F]K2", 0, {{"flag", "179"}, {"e2~", "(309 [F]K2)"}}},
        // The hint's key word, then a key variable that is the member KEY.
        {"Read [F]KEY = 1 Hint Key [F]KEY", 0,
         {{"flag", "179"}, {"e2~", "(309 [F]KEY)"}, {"E1.e1~", "(309 [F]KEY)"},
          {"E1.e3~", "(302 1)"}}},
        // Key writes: always an equality.
        {"Rewritebykey [F]KY = 1;2", 0,
         {{"code", "242"}, {"e2", "271"}, {"flag", "309"}, {"e3~", "[(302 1) (302 2)]"}}},
        {"Deletebykey [F] = 1", 0, {{"code", "243"}, {"e1@", "[F]"}, {"e2", "271"},
                                    {"flag", "322"}}},
    });
}

// Writes, deletions with their conditions, updates, locks, transactions.
TEST_F(TableStatements, WritesDeletionsUpdatesLocks) {
    // A key condition is a cell 335 with the comparison in obj, the values in hdr and a cell 114
    // in tail that describes the key. "K(2) < 3" therefore gives obj 269 and (302 2) at
    // e2.tail.tail, and "K Desc Curr" puts 123 at e2.tail.hdr. With no condition the 335 cell is
    // still built, with obj 35 and no values. Assignments of an Update are instructions chained by
    // next, so the second one is read through E3.N.
    expect_statements({
        {"Write [F]", 0, {{"code", "17"}, {"e1@", "[F]"}, {"flag", "322"}}},
        {"Writeb [F]", 0, {{"code", "236"}, {"flag", "322"}}},
        {"Flush [F]", 0, {{"code", "235"}, {"flag", "322"}}},
        // Without a condition a deletion works on the current record.
        {"Delete [F]", 0,
         {{"code", "15"}, {"e1@", "[F]"}, {"e2.code", "335"}, {"e2.obj", "35"}, {"e2.hdr", "0"},
          {"flag", "322"}}},
        {"Delete [F] Where A > 0", 0, {{"e2~", "(267 (309 A) (302 0))"}, {"flag", "322"}}},
        {"Delete [F]KY = 1;2", 0,
         {{"e2.code", "335"}, {"e2.obj", "271"}, {"e2.hdr~", "[(302 1) (302 2)]"},
          {"e2.tail.code", "114"},
          {"e2.tail.hdr", "0"}, {"e2.tail.tail", "0"}}},
        {"Delete [F] K Desc Curr", 0,
         {{"e2.code", "335"}, {"e2.obj", "35"}, {"e2.tail.code", "114"}, {"e2.tail.hdr", "123"}}},
        {"Delete [F] K(2) < 3", 0, {{"e2.obj", "269"}, {"e2.tail.tail~", "(302 2)"}}},
        // A key comparison in a where clause, alone or beside an expression. The values of a
        // key comparison take a following "&" into their last value.
        {"Delete [F] Where A > 0 & Key K = 1", 0,
         {{"e2.code", "266"}, {"e2.hdr~", "(267 (309 A) (302 0))"}, {"e2.tail.code", "335"},
          {"e2.tail.tail.code", "114"}}},
        {"Delete [F] Where Key K = 1 & A > 0", 0,
         {{"e2.code", "335"}, {"e2.hdr~", "(266 (302 1) (267 (309 A) (302 0)))"}}},
        {"Delete [F] Where Key K = & A > 0", 0,
         {{"e2.code", "266"}, {"e2.hdr.code", "335"}, {"e2.hdr.hdr", "0"},
          {"e2.tail~", "(267 (309 A) (302 0))"}}},
        // Key comparisons beside the member KEY: the keyword after a class names the member,
        // elsewhere it opens the key clause.
        {"Delete [F] Where [G]KEY > 0 & Key K = 1", 0,
         {{"e2.code", "266"}, {"e2.hdr~", "(267 (309 [G]KEY) (302 0))"}, {"e2.tail.code", "335"},
          {"e2.tail.obj", "271"}, {"e2.tail.hdr~", "(302 1)"}, {"e2.tail.tail.code", "114"}}},
        {"Delete [F] Where Key K = [G]KEY", 0,
         {{"e2.code", "335"}, {"e2.obj", "271"}, {"e2.hdr~", "(309 [G]KEY)"},
          {"e2.tail.code", "114"}}},
        // An update without a where clause gets the current record's condition.
        {"Update [F] With A = 1", 0,
         {{"code", "149"}, {"flag", "321"}, {"e1.code", "321"}, {"e1.obj@", "[F]"},
          {"e1.hdr.code", "335"},
          {"e1.hdr.obj", "35"}, {"E3.code", "255"}, {"E3.e2~", "(302 1)"}}},
        {"Update [F] Where B = 2 With A = 1, C += 2", 0,
         {{"e1.hdr~", "(271 (309 B) (302 2))"}, {"E3.N.code", "255"}, {"E3.N.flag", "43"}}},
        {"Lock [F], X From Y With lockwait = 3", 0,
         {{"code", "41"}, {"e1.code", "314"}, {"e1.obj@", "[F]"}, {"e1.nx~", "(313 X)"},
          {"e1.nx.tail~", "(313 Y)"},
          {"e2~", "(302 3)"}}},
        {"Unlock =A", 0, {{"code", "42"}, {"e1~", "(312 (309 A))"}, {"e2", "0"}}},
        // Trbegin takes the position of its list.
        {"Trbegin [A], B [C]", 0,
         {{"code", "77"}, {"column", "10"}, {"e1.code", "314"}, {"e1.hdr@", "[A]"},
          {"e1.nx.code", "315"}, {"e1.nx.obj~", "(313 B)"},
          {"e1.nx.hdr@", "[C]"}}},
        {"Commit", 0, {{"code", "78"}}},
        {"Rollback", 0, {{"code", "79"}}},
        {"Logicclose File [A], [B]", 0, {{"code", "244"}, {"e1", "20"}, {"e2.code@", "[A]"},
                                         {"e2.nx.code@", "[B]"}}},
        {"Logicclose File", 0, {{"code", "244"}, {"e1", "20"}, {"e2", "0"}}},
    });
}

// File, Link, Filter, Columns and Xml declarations with their where and order clauses.
TEST_F(TableStatements, Declarations) {
    // The tail of a table is a positional list, which is why an absent clause leaves a "(0)" cell
    // instead of nothing. For a table made of fields the first two places are taken, so the fields
    // start at tail.nx.nx: "Integer A" has type 302 there, and "Char B(5)" after it has type 378
    // with (302 5) under its own type. The comparisons of a Link have their own numbers, 6 for "="
    // and 8 for "~=", unlike the 271 of a Read.
    expect_statements({
        // Each table carries its where clause (a code-0 cell without WHERE) then its order.
        {"File [A], B [C] Where X = 1 Order By Key K", 0,
         {{"code", "20"}, {"flag", "0"}, {"e1.code", "314"}, {"e1.hdr@", "[A]"},
          {"e1.tail~", "(0)"},
          {"e1.nx.code", "315"}, {"e1.nx.hdr@", "[C]"}, {"e1.nx.tail.code", "271"},
          {"e1.nx.tail.nx.code", "114"}}},
        // A table made of fields: the where cell, a code-0 cell, then the fields.
        {"Local File (A, B) From [X], [Y] As [Z]", 0,
         {{"flag", "76"}, {"e1.code", "320"}, {"e1.obj.code", "314"}, {"e1.obj.nx.code", "314"},
          {"e1.hdr@", "[Z]"}, {"e1.tail~", "[(0) (0) (309 A) (309 B)]"}}},
        {"File (A = 1) From System \"ls\" As [Z]", 0,
         {{"e1.code", "320"}, {"e1.type", "90"}, {"e1.obj~", "(306 \"ls\")"},
          {"e1.tail~", "[(0) (0) (309 A)]"}}},
        {"File (Integer A, Char B(5)) From Variable V, W As [Z]", 0,
         {{"e1.type", "102"}, {"e1.obj~", "[(309 V) (309 W)]"}, {"e1.tail.nx.nx.code", "0"},
          {"e1.tail.nx.nx.type", "302"}, {"e1.tail.nx.nx.tail~", "(309 A)"},
          {"e1.tail.nx.nx.nx.type", "378"}, {"e1.tail.nx.nx.nx.tail.type~", "(302 5)"}}},
        // Links are Read instructions chained through next; the where cell is followed by the
        // order clause.
        {"Link [A] With [B]KEY = X As [C] Order By Key K", 0,
         {{"code", "128"}, {"e1@", "[A]"}, {"e3@", "[C]"}, {"E2.code", "16"}, {"E2.flag", "309"},
          {"E2.e1~", "(309 [B]KEY)"}, {"E2.e2", "6"}, {"E2.e3~", "(309 X)"}, {"flag.code", "0"},
          {"flag.nx.code", "114"}, {"flag.nx.type", "0"}}},
        {"Link [A] With [B]K1 ~= 1;2, [B]K2 = 3 As [C]", 0,
         {{"E2.e2", "8"}, {"E2.e3~", "[(302 1) (302 2)]"}, {"E2.N.code", "16"}, {"E2.N.e2", "6"},
          {"flag~", "(0)"}}},
        {"Filter [F] Where A = 1 Order With B", 0,
         {{"code", "111"}, {"e1", "0"}, {"e2.code", "321"}, {"e2.obj@", "[F]"},
          {"e2.hdr~", "(271 (309 A) (302 1))"},
          {"e2.tail.code", "327"}, {"e2.tail.type", "1"}, {"e2.tail.obj", "0"},
           {"e2.tail.hdr~", "(309 B)"}}},
        {"Filter [F] Order With Key K = 2", 0,
         {{"e2.hdr~", "(0)"}, {"e2.tail.code", "327"}, {"e2.tail.hdr~", "(302 2)"}}},
        {"Filter [F] Where Key K = 1 Order With Key K = [F]KEY", 0,
         {{"e2.hdr.code", "335"}, {"e2.hdr.hdr~", "(302 1)"}, {"e2.hdr.tail.code", "114"},
          {"e2.tail.code", "327"}, {"e2.tail.hdr~", "(309 [F]KEY)"}}},
        {"Filter [F] Order By A; B Desc", 0,
         {{"e2.tail.code", "114"}, {"e2.tail.type", "1"},
          {"e2.tail.hdr~", "[(309 A) (332 (309 B))]"}}},
        {"Filter [F] Order By Key K1 = A Key K2", 0,
         {{"e2.tail.code", "114"}, {"e2.tail.type", "1"}, {"e2.tail.hdr~", "(309 A)"},
          {"e2.tail.nx.code", "114"},
          {"e2.tail.nx.type", "0"}}},
        // A key's values end at the next key word, even after the member KEY.
        {"Filter [F] Order By Key K1 = [F]KEY Key K2", 0,
         {{"e2.tail.code", "114"}, {"e2.tail.type", "1"}, {"e2.tail.hdr~", "(309 [F]KEY)"},
          {"e2.tail.nx.code", "114"}, {"e2.tail.nx.type", "0"}}},
        {"Filter Where A = 1", 0, {{"e2.code", "321"}, {"e2.obj", "0"}, {"e2.tail", "0"}}},
        {"Columns [F] (A, [B], =C) Extended", 0,
         {{"code", "63"}, {"e1@", "[F]"}, {"e2~", "[(309 A) (322 [B]) (312 (309 C))]"},
          {"e3", "133"}, {"flag", "0"}}},
        {"Columns [F] (A)", 0, {{"e2~", "(309 A)"}, {"e3", "0"}}},
        {"Columns [F] With Mask [M1], [M2]", 0, {{"flag", "21"}, {"e2.code@", "[M1]"},
                                                 {"e2.nx.code@", "[M2]"}, {"e3", "0"}}},
        {"Columns [F] With Mask [M1] Extended", 0, {{"flag", "21"}, {"e3", "133"}}},
        {"Columns [F]", 0, {{"e1@", "[F]"}, {"e2", "0"}}},
        {"Xml \"doc\" [X]", 0, {{"code", "216"}, {"e1~", "(306 \"doc\")"}, {"e2@", "[X]"},
                                {"flag", "0"}}},
        {"Global Xml With V", 0, {{"code", "216"}, {"e1~", "(309 V)"}, {"e2", "0"}, {"flag", "1"}}},
    });
}

// Table and SQL loops: the Read inside the For, the chain of bounds from the where clause, the
// lock word's flag, the body between the For and its Next.
TEST_F(TableStatements, Loops) {
    // The flag of the For combines the lock and hint words: 3 with neither, 4 with Lock, 11 with
    // Nohint, 12 with both. The list in e3 opens with the where cell, and a "(0)" cell precedes
    // each bound: "From 1 To 5" ends in (0) (302 1) (0) (302 5), while "To 9" alone has a code-2
    // cell in the place of the From value. N steps lead through the body, so with one assignment
    // N.N is the Next, code 3.
    expect_statements({
        {"For [F]KEY From 1 To 5 Where X > 0\nA = 1\nNext\n", 0,
         {{"code", "1"}, {"flag", "3"}, {"E1.code", "16"}, {"E1.flag", "309"},
          {"E1.e1~", "(309 [F]KEY)"},
          {"E1.e2", "0"}, {"e3~", "[(267 (309 X) (302 0)) (0) (302 1) (0) (302 5)]"},
           {"N.code", "255"},
          {"N.N.code", "3"}, {"N.N.e2", "0"}}},
        {"For [F]KEY From 1 To 5 Where X > 0 With Lock\nA = 1\nNext\n", 0, {{"flag", "4"}}},
        {"For [F] Where A = 1 Maxrows 10 With Nohintws\nA = 1\nNext\n", 0,
         {{"flag", "13"}, {"E1.flag", "311"},
          {"e3~", "[(271 (309 A) (302 1)) (0) (130 0 (302 10) 0 0)]"},
          {"N.code", "255"}, {"N.N.code", "3"}}},
        {"For [F]KY : A = 1 : Next", 0, {{"flag", "3"}, {"N.code", "255"}, {"N.N.code", "3"}}},
        {"For [F]KY To 9 With Lock Nohint\nA = 1\nNext\n", 0,
         {{"flag", "12"}, {"e3~", "[(0) (0) (2 0 0 0 0) (0) (302 9)]"}}},
        {"For [F]KY From 1 Maxrows 5 With Unlock Nohintws\nA = 1\nNext\n", 0,
         {{"flag", "14"}, {"e3~", "[(0) (0) (130 0 (302 5) 0 0) (0) (85 0 0 0 0) (0) (302 1)]"}}},
        {"For [F]KY With Nohint\nA = 1\nNext\n", 0, {{"flag", "11"}, {"e3~", "[(0) (0)]"}}},
        {"For [F]KY Hint Key \"K\"\nA = 1\nNext\n", 0, {{"E1.e2~", "(306 \"K\")"}}},
        {"For [F]KEY Hint Key [F]KEY Where Key K = 1\nA = 1\nNext\n", 0,
         {{"E1.e1~", "(309 [F]KEY)"}, {"E1.e2~", "(309 [F]KEY)"}, {"e3.code", "335"},
          {"e3.tail.code", "114"}}},
        {"For [F]KY Nohint\nA = 1\nNext\n", 0, {{"E1.e2.code", "176"}}},
        // A Break in a table loop names the loop's slot.
        {"For [F]KY\nBreak\nNext\n", 83, {{"flag", "1"}}},
        {"For (Integer A, Char B(10)) From \"db\" Sql \"select 1\" As [S]\nA = 1\nNext\n", 0,
         {{"code", "166"}, {"e1.code", "0"}, {"e1.type", "302"}, {"e1.tail~", "(309 A)"},
          {"e1.nx.tail~", "(309 B)"},
          {"e3@", "[S]"}, {"flag.code", "0"}, {"flag.type", "166"}, {"flag.hdr~", "(306 \"db\")"},
          {"flag.tail~", "(306 \"select 1\")"}, {"N.code", "255"}, {"N.N.code", "3"}}},
        // A loop over values may have an empty body.
        {"For I = 1, 2\nNext\n", 0, {{"code", "1"}, {"flag", "2"}}},
    });
}

// Several operands are packed into one cell because an instruction has few fields. Opldap fills
// code, obj, hdr and tail in the order written, so "A, B, C" leaves tail at 0. Anasql and Execsql
// keep the From operand in hdr and the statement text in tail. "With Ssl" without values still
// builds its 197 cell with obj 0, which tells it apart from a statement without the clause, where
// e3 itself is 0. The pairs of a search are 115 cells linked by nx.
TEST_F(TableStatements, SqlAndLdap) {
    expect_statements({
        {"Anasql From \"a\" Sql \"b\" Using V", 0,
         {{"code", "182"}, {"e1.type", "166"}, {"e1.hdr~", "(306 \"a\")"},
          {"e1.tail~", "(306 \"b\")"},
          {"e2~", "(309 V)"}}},
        {"Execsql From A Sql \"b\"", 0, {{"code", "188"}, {"e1.hdr~", "(309 A)"}, {"e2", "0"}}},
        // The carrier cell: its code field is the first expression's index.
        {"Opldap A, B Using [L]", 0,
         {{"code", "204"}, {"e1.code~", "(309 A)"}, {"e1.obj~", "(309 B)"}, {"e1.hdr", "0"},
          {"e1.tail", "0"},
          {"e2@", "[L]"}, {"e3", "0"}}},
        {"Opldap A, B, C, D With Ssl 1, 2", 0,
         {{"e1.hdr~", "(309 C)"}, {"e1.tail~", "(309 D)"}, {"e2", "0"}, {"e3.code", "197"},
          {"e3.obj~", "[(302 1) (302 2)]"}}},
        {"Opldap A, B, C With Ssl", 0, {{"e1.hdr~", "(309 C)"}, {"e1.tail", "0"},
                                        {"e3.code", "197"}, {"e3.obj", "0"}}},
        {"Srldapbs A Filter B With X As \"cn\", Y As \"sn\" Sized 10 Using [L]", 0,
         {{"code", "206"}, {"e1.code", "111"}, {"e1.hdr~", "(309 A)"}, {"e1.tail~", "(309 B)"},
          {"e1.obj~", "(302 10)"}, {"e2.code", "115"}, {"e2.hdr~", "(309 X)"},
           {"e2.tail~", "(306 \"cn\")"},
          {"e2.nx.code", "115"}, {"e2.nx.hdr~", "(309 Y)"}, {"e3@", "[L]"}}},
        {"Srldaptr A Filter B With X As 1", 0, {{"code", "208"}, {"e1.obj", "0"}, {"e3", "0"}}},
        {"Clldap Using [L]", 0, {{"code", "205"}, {"e1@", "[L]"}}},
        {"Nxldap", 0, {{"code", "209"}, {"e1", "0"}}},
    });
}

// Screen statements: masks and their fields, boxes, windows with buttons, folders and list
// box parts, list boxes.
TEST_F(TableStatements, Screens) {
    // Counting nx links gives the place in a list: in the Affzo case two lead to the range B-C and
    // five to D(2), whose subscript is under type. The ranges have obj 0 and render with "?", so
    // their cells are checked field by field. In the Inpbox case the parts hang on one 326 cell:
    // the mask and buttons under obj, the folder under hdr, the list box under type and the window
    // class in tail. The list box's "With [B]K = 1" is a Read instruction, hence the upper-case
    // Tail.
    expect_statements({
        {"Affzo [M] A, 3, B-C, 1-2, =X, D(2)", 0,
         {{"code", "23"}, {"e1@", "[M]"},
          {"e2~", "[(313 A) (302 3) (313 ?) (302 ?) (312 (309 X)) (313 D)]"},
          {"e2.nx.nx.obj", "0"}, {"e2.nx.nx.nx.code", "302"}, {"e2.nx.nx.nx.obj", "0"},
           {"e2.nx.nx.nx.nx.nx.type~", "(302 2)"}}},
        {"Grizo", 0, {{"code", "34"}, {"e1", "0"}, {"e2", "0"}}},
        {"Chgstl [M] A With 2", 0, {{"code", "199"}, {"e2~", "(313 A)"}, {"e3~", "(302 2)"}}},
        {"Choose [F] Where A = 1 Using A, B Titled \"a\", C Using \"9\" Titled \"c\" "
         "Sized (10, 20) Titled \"T\" "
         "Starting At 3 Nohint",
         0,
         {{"code", "108"}, {"e1.code", "24"}, {"e1.obj.code", "321"}, {"e1.obj.obj@", "[F]"},
          {"e1.hdr.code", "334"},
          {"e1.hdr.obj~", "[(309 A) (309 B)]"}, {"e1.hdr.hdr", "0"},
           {"e1.hdr.tail~", "(306 \"a\")"},
          {"e1.hdr.nx.hdr~", "(306 \"9\")"}, {"e1.tail~", "[(302 10) (302 20)]"},
           {"e2~", "(306 \"T\")"},
          {"e3~", "(302 3)"}, {"flag.code", "176"}}},
        {"Choose [F] Using A Titled \"a\" Starting At 2 Titled \"T\"", 0,
         {{"e2~", "(306 \"T\")"}, {"e3~", "(302 2)"}, {"flag", "0"}}},
        {"Choose Using A Titled \"a\"", 0, {{"e1.obj.obj", "0"}, {"e2", "0"}, {"e3", "0"}}},
        {"Errbox \"msg\" At (1, 2) Titled \"t\" With 1 Using V Sleep 5", 0,
         {{"code", "137"}, {"e1.code", "334"}, {"e1.obj.code", "0"},
          {"e1.obj.hdr~", "(306 \"msg\")"},
          {"e1.hdr~", "[(302 1) (302 2)]"}, {"e1.tail~", "(306 \"t\")"}, {"e2.code", "94"},
           {"e2.hdr~", "(302 1)"},
          {"e3~", "(309 V)"}, {"flag~", "(302 5)"}}},
        {"Infbox \"m\"", 0, {{"code", "141"}, {"e2", "0"}, {"e3", "0"}, {"flag", "0"}}},
        {"Inpbox Mask [M] Button \"ok\" With 1 Coded 2 Titled \"t\" At (1, 2) "
         "Folder Mask [F1] Titled \"f\" "
         "Listbox [L]lb A Titled \"c\" Sized (3, 4) Titled \"p\" With [B]K = 1 As [W]",
         0,
         {{"code", "135"}, {"e1.code", "326"}, {"e1.tail@", "[W]"}, {"e1.obj.code", "21"},
          {"e1.obj.obj.code", "314"},
          {"e1.obj.hdr.code", "142"}, {"e1.obj.hdr.obj.hdr~", "(306 \"ok\")"},
           {"e1.obj.hdr.hdr.code", "94"},
          {"e1.obj.hdr.tail.hdr~", "(302 2)"}, {"e1.obj.tail~", "(306 \"t\")"},
           {"e1.obj.type~", "[(302 1) (302 2)]"},
          {"e1.hdr.code", "32"}, {"e1.hdr.obj.code", "21"}, {"e1.hdr.obj.tail~", "(306 \"f\")"},
          {"e1.type.code", "24"}, {"e1.type.type", "334"}, {"e1.type.obj.code", "334"},
{"e1.type.obj.hdr.tail~", "(306 \"c\")"},
          {"e1.type.obj.tail~", "[(302 3) (302 4)]"}, {"e1.type.hdr~", "(306 \"p\")"},
           {"e1.type.Tail.code", "16"},
          {"e1.type.Tail.e3~", "(302 1)"}}},
        {"Dlgbox \"a\" From 1 At 2 With 3 Mask [M] Coded 4 As [W]", 0,
         {{"code", "67"}, {"e1.code", "326"}, {"e1.obj.code", "326"}, {"e1.obj.obj.code", "314"},
          {"e1.obj.hdr.code", "0"}, {"e1.obj.hdr.obj~", "(306 \"a\")"},
           {"e1.obj.hdr.hdr~", "(302 1)"},
          {"e1.obj.hdr.tail~", "(302 2)"}, {"e1.obj.hdr.type.code", "94"},
           {"e1.obj.tail~", "(302 4)"}}},
        {"Formula \"x\" As [C]", 0, {{"code", "117"}, {"e1@", "[C]"}, {"e2~", "(306 \"x\")"}}},
        {"Field [C] 1, 2", 0, {{"code", "118"}, {"e1@", "[C]"}, {"e2~", "[(302 1) (302 2)]"}}},
        {"Local Mask [M1], [M2]", 0, {{"code", "21"}, {"flag", "76"}, {"e1.code", "314"},
                                      {"e1.nx.code", "314"}}},
        {"Boxinp [C] Using A, B", 0, {{"code", "145"}, {"e1@", "[C]"},
                                      {"e3~", "[(309 A) (309 B)]"}}},
        {"Envzo", 0, {{"code", "190"}}},
        {"Calliu \"n\" From V With 1, [C]", 0,
         {{"code", "196"}, {"e1~", "(309 V)"}, {"e2~", "(306 \"n\")"},
          {"e3~", "[(302 1) (322 [C])]"}}},
        {"Chgfmt V With 1, 2", 0, {{"code", "183"}, {"e1~", "(309 V)"},
                                   {"e2~", "[(302 1) (302 2)]"}}},
        {"Chgtbk [M] 3 With 1", 0, {{"code", "184"}, {"e1@", "[M]"}, {"e3~", "(302 1)"}}},
        {"Titled [M] \"x\"", 0, {{"code", "146"}, {"e1@", "[M]"}, {"e2", "0"},
                                 {"e3~", "(306 \"x\")"}}},
        {"Image [M] With \"x\"", 0, {{"code", "82"}, {"e3~", "(306 \"x\")"}}},
        {"Titled [] \"x\"", 0, {{"code", "146"}, {"e1", "0"}, {"e3~", "(306 \"x\")"}}},
        {"Pokltb With \"n\"", 0, {{"code", "177"}, {"e1~", "(306 \"n\")"}}},
        {"Pikltb [M] 3 (I) With [C]", 0,
         {{"code", "178"}, {"e1@", "[M]"}, {"e2~", "(302 3)"}, {"e3~", "(309 I)"},
          {"flag@", "[C]"}}},
        {"Titcol [M] T \"a\", \"b\"", 0, {{"code", "165"}, {"e2~", "(313 T)"},
                                          {"e3~", "[(306 \"a\") (306 \"b\")]"}}},
        {"Titcol [M] 2 \"a\" For N", 0, {{"e2~", "(302 2)"}, {"e3~", "(306 \"a\")"}}},
        {"Listbox [L]lb A Titled \"c\" Coded 5 At (1, 2) As [W]", 0,
         {{"code", "24"}, {"e1.code", "24"}, {"e1.type", "325"}, {"e1.hdr~", "(302 5)"},
          {"e2~", "[(302 1) (302 2)]"}, {"e3@", "[W]"}}},
        {"Fillbox [L] lb Hint Key \"k\"", 0, {{"code", "98"}, {"e1@", "[L]"},
                                              {"e3~", "(306 \"k\")"}}},
        {"Pick [L]", 0, {{"code", "153"}, {"e1@", "[L]"}}},
        {"Transmask [A] To [B]", 0, {{"code", "121"}, {"e1@", "[A]"}, {"e3@", "[B]"}}},
        {"Saizo [M] A With [C]", 0, {{"code", "193"}, {"e1@", "[M]"}, {"e2~", "(313 A)"},
                                     {"e3@", "[C]"}}},
        {"Discombo 1, 2 From V", 0, {{"code", "155"}, {"e1~", "[(302 1) (302 2)]"},
                                     {"e2~", "(309 V)"}}},
        {"Hlpbox \"h\"", 0, {{"code", "136"}, {"e1~", "(306 \"h\")"}}},
        {"Enable A, B", 0, {{"code", "64"}, {"e1~", "[(309 A) (309 B)]"}}},
        {"Boxact [B] Folder 2", 0, {{"code", "144"}, {"e1@", "[B]"}, {"e2~", "(302 2)"}}},
        {"Boxclr [B]", 0, {{"code", "143"}, {"e2", "0"}}},
    });
}

// The first error of refused statements.
TEST_F(TableStatements, RefusedStatements) {
    // Several cases are close neighbours of forms accepted above, differing in one word: the
    // lockwait clause compiles after Readlock and is refused after Read, and Rewritebykey needs
    // the "=" that is missing here. When a rule of the grammar is relaxed, its case has to move to
    // the matching accepted list, since expect_refusals() requires a negative status.
    expect_refusals({
        // The lock form only after Readlock, only with lockwait.
        {"Read [F]KEY = 1 With lockwait = 5\n", "gra_error(Syntax Error)"},
        {"Readlock [F]KY = 1 With tvlsca = 5\n", "gra_error(Syntax Error)"},
        {"Lock [F] With nbzon = 5\n", "gra_error(Syntax Error)"},
        {"For [F]KY\nA = 1\n", "gra_error(unterminated block: FOR opened at line 1)"},
        // A table or SQL loop's header takes its own separator: the body cannot be empty.
        {"For [F]KY\nNext\n", "gra_error(Next without For)"},
        {"For [F]KY From 1 To 2\nNext\n", "gra_error(Next without For)"},
        {"For (Integer A) From \"d\" Sql \"s\" As [S]\nNext\n", "gra_error(Next without For)"},
        {"Rewritebykey [F] 1\n", "gra_error(An equal sign is expected)"},
        {"Read [F KEY\n", "gra_error(A Class is Expected)"},
        {"Delete [F] Where (A\n", "gra_error(Closing parenthesis missing)"},
    });
}

}  // namespace
