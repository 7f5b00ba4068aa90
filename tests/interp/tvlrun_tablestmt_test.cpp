// Table statements in scripts compiled and run by the test engine host against internal tables
// of type 0 served in its own process: ITEMS (three records AAA, BBB, CCC) and OTHER (empty),
// both with a Char(10) CODE and descriptions written by the fixture writer. File, Logicclose,
// Default, Trbegin and Commit decide which tables are open and which is the default table;
// For walks a table in its stored order.
#include <fstream>

#include "interp/tvlrun_case.h"
#include "interp/tvlrun_tables.h"

GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(Run);

namespace {

using namespace tvlrun_case;

struct TableCase {
    RunCase run;
    const char* releases = "RS";  // the compilers that take the script
};
void PrintTo(const TableCase& c, std::ostream* os) { *os << c.run.name; }

// A fresh installation: the catalogue with the texts these cases show and the two tables.
void lay_out_tables(const fs::path& root) {
    tvltest::catalogue_lines lines = catalogue();
    lines[13][20] = "File not found";
    lines[13][48] = "No transaction in progress";
    lines[13][49] = "Transaction already in progress";
    lines[14][34] = "Transaction committed";
    lines[14][35] = "Transaction rolled back";
    tvltest::lay_out_run_root(root, lines);
    tvlrun_tables::lay_out_table_files(root);
}

class TableScripts : public ::testing::TestWithParam<TableCase> {};

TEST_P(TableScripts, PrintStatusAndErrors) {
    const TableCase& c = GetParam();
    for (const char* r = c.releases; *r != 0; ++r) {
        SCOPED_TRACE(std::string("release ") + *r);
        tvltest::TempRoot root;
        lay_out_tables(root.path());
        std::ofstream(root.path() / "DEMO" / "TRT" / "MAIN.src") << c.run.source;
        std::string options = "--folder DEMO --compile MAIN --run MAIN";
        for (const char* p : c.run.prints) options += std::string(" --print ") + p;
        expect_run(c.run, tvltest::run_shell(command(root.path(), *r, options), root.path() / "stderr"));
    }
}

// A plain File naming a table open under the same abbreviation keeps its descriptor: the table
// is loaded once; under another abbreviation the second File loads it again.
TEST(TableReuse, AFileOfAnOpenTableKeepsItsDescriptor) {
    struct row {
        const char* script;
        size_t loads;
    };
    for (const row& r : {row{"File ITEMS [I]\nFile ITEMS [I]\nFor [I]\nNext\n", 1},
                         row{"File ITEMS [I]\nFile ITEMS [J], ITEMS [I]\nFor [J]\nNext\n", 2}}) {
        SCOPED_TRACE(r.script);
        tvltest::TempRoot root;
        lay_out_tables(root.path());
        std::ofstream(root.path() / "DEMO" / "TRT" / "MAIN.src") << r.script;
        const tvltest::Output o = tvltest::run_shell(
            "TVLRUN_TRACE=512 " + command(root.path(), 'S', "--folder DEMO --compile MAIN --run MAIN"),
            root.path() / "stderr");
        ASSERT_EQ(o.status, 0) << o.err;
        const std::string trace = run_trace(root.path());
        size_t loads = 0;
        for (size_t at = trace.find("f_load(@DEMO.FIL/ITEMS)"); at != std::string::npos;
             at = trace.find("f_load(@DEMO.FIL/ITEMS)", at + 1))
            ++loads;
        EXPECT_EQ(loads, r.loads);
    }
}

// The error report of an unhandled error in the main program at line n.
std::vector<const char*> reported(const char* error, const char* line) {
    return {error, line, "...(No Label)", NO_STACK};
}

INSTANTIATE_TEST_SUITE_P(
    Statements, TableScripts,
    ::testing::Values(
        // For walks the records in their order; Break leaves after the first pass and the
        // statements after the loop run.
        TableCase{{"for_walks_the_records_in_order",
                   "Char S(40)\nFile ITEMS [I]\nFor [I]\nS = S + [I]CODE\nNext\n", {"S"},
                   "S=AAABBBCCC\n", 0, {}}},
        TableCase{{"break_leaves_after_the_first_record",
                   "Char S(40)\nInteger T\nFile ITEMS [I]\nFor [I]\nS = S + [I]CODE\nBreak\n"
                   "Next\nT = 1\n",
                   {"S", "T"}, "S=AAA\nT=1\n", 0, {}}},
        // A called subprogram that ends inside its loop ends the loop: the next call walks
        // the records from the first again, and the caller's loop goes on.
        TableCase{{"a_call_ending_inside_its_loop_ends_it",
                   "Char S(40)\nInteger K\nFile ITEMS [I]\nFor K = 1 To 2\nCall Q\n"
                   "S = S + \"/\"\nNext\nEnd\nSubprog Q\nFor [I]\nS = S + [I]CODE\nEnd\n"
                   "Next\nEnd\n",
                   {"S", "K"}, "S=AAA/AAA/\nK=3\n", 0, {}}},
        // Written records are read back by a later loop.
        TableCase{{"written_records_are_walked",
                   "Char S(40)\nFile OTHER [O]\n[O]CODE = \"X\"\nWrite [O]\n[O]CODE = \"Y\"\n"
                   "Write [O]\nFor [O]\nS = S + [O]CODE\nNext\n",
                   {"S", "fstat"}, "S=XY\nfstat=0\n", 0, {}}},
        // The fixed-record tables have no keys and no update: Update without a where clause
        // has no current key (21), with one the server refuses it (4) and nothing changes.
        TableCase{{"update_without_where_needs_a_key",
                   "File ITEMS [I]\nUpdate [I] With CODE = \"Z\"\n", {}, "", 21,
                   reported("ERROR 21 src/filkey:890.wankey : ",
                            "MESSAGE @DEMO.TRT/MAIN$tvl(2) : Update [I] With CODE = \"Z\"")}},
        TableCase{{"update_where_is_refused",
                   "File ITEMS [I]\nUpdate [I] Where CODE = \"BBB\" With CODE = \"Z\"\n", {}, "", 4,
                   reported("ERROR 4 src/fsrarq:253.fsr_up : Unknown function",
                            "MESSAGE @DEMO.TRT/MAIN$tvl(2) : Update [I] Where CODE = \"BBB\" With CODE = \"Z\"")}},
        TableCase{{"a_refused_update_changes_nothing",
                   "Integer E\nChar S(40)\nFile ITEMS [I]\nOnerrgo H\n"
                   "Update [I] Where CODE = \"BBB\" With CODE = \"Z\"\nFor [I]\n"
                   "S = S + [I]CODE\nNext\nEnd\nH:\nE += 1\nResume\n",
                   {"E", "S"}, "E=1\nS=AAABBBCCC\n", 0, {}}},
        // Filter with a where clause: a later loop walks only the records it passes.
        TableCase{{"filter_where_limits_the_loop",
                   "Char S(40)\nFile ITEMS [I]\nFilter [I] Where CODE <> \"BBB\"\nFor [I]\n"
                   "S = S + [I]CODE\nNext\n",
                   {"S"}, "S=AAACCC\n", 0, {}}},
        // A plain File closes the tables it does not name.
        TableCase{{"file_drops_the_tables_it_does_not_name",
                   "File ITEMS [I]\nFile OTHER [O]\nWrite [O]\nWrite [I]\n", {}, "", 7,
                   reported("ERROR 7 [I] : ", "MESSAGE @DEMO.TRT/MAIN$tvl(4) : Write [I]")}},
        // File without entry leaves no default table (only the class-based compiler takes it).
        TableCase{{"file_without_entry_leaves_no_default_table", "File ITEMS [I]\nFile\nWrite\n",
                   {}, "", 7, reported("ERROR 7 [F] : ", "MESSAGE @DEMO.TRT/MAIN$tvl(3) : Write")},
                  "S"},
        // Default File makes a table of the list the default one.
        TableCase{{"default_file_chooses_the_default_table",
                   "Char S(40)\nFile ITEMS [I], OTHER [O]\nDefault File [O]\n[O]CODE = \"D\"\n"
                   "Write\nFor [O]\nS = S + [O]CODE\nNext\n",
                   {"S"}, "S=D\n", 0, {}}},
        // A local File in a subprogram opens deeper; its table is closed when it returns.
        TableCase{{"local_file_closes_at_the_return",
                   "Integer N\nFile ITEMS [I]\nCall Q\nN = N + 1\nWrite [O]\nEnd\nSubprog Q\n"
                   "Local File OTHER [O]\n[O]CODE = \"X\"\nWrite [O]\nN = fstat + 10\nEnd\n",
                   {"N"}, "N=11\n", 7,
                   reported("ERROR 7 [O] : ", "MESSAGE @DEMO.TRT/MAIN$tvl(5) : Write [O]")}},
        // Logicclose of a table of the current level closes it; of a table the caller opened
        // it only leaves the definition list: the table stays open by abbreviation.
        TableCase{{"logicclose_closes_a_table_of_the_level",
                   "Integer N\nFile ITEMS [I]\nLogicclose File [I]\nN = 1\nWrite [I]\n", {"N"},
                   "N=1\n", 7,
                   reported("ERROR 7 [I] : ", "MESSAGE @DEMO.TRT/MAIN$tvl(5) : Write [I]")}},
        TableCase{{"logicclose_of_the_callers_table_keeps_it_open",
                   "Integer N\nFile ITEMS [I]\nCall Q\nN = N + 10\nEnd\nSubprog Q\n"
                   "Logicclose File [I]\nWrite [I]\nN = fstat + 1\nEnd\n",
                   {"N"}, "N=11\n", 0, {}}},
        // Two calls deep, the callee's change of the table list is gone when each call returns.
        TableCase{{"logicclose_two_calls_deep_gives_the_default_back",
                   "Integer N\nFile ITEMS [I]\nCall Q\nWrite\nN = N + fstat + 10\nEnd\n"
                   "Subprog Q\nCall K\nWrite\nN = fstat + 1\nEnd\nSubprog K\n"
                   "Logicclose File [I]\nEnd\n",
                   {"N"}, "N=11\n", 0, {}}},
        TableCase{{"logicclose_of_the_callers_table_leaves_no_default",
                   "File ITEMS [I]\nCall Q\nEnd\nSubprog Q\nLogicclose File [I]\nWrite\nEnd\n", {},
                   "", 7,
                   {"ERROR 7 [F] : ", "MESSAGE @DEMO.TRT/MAIN$tvl(6) : Write", "...TRT/MAIN$tvl.Q",
                    "...(No Label)", "", "ERROR 7 ", "MESSAGE @DEMO.TRT/MAIN$tvl(2) : Call Q",
                    "Stack generation error"}}},
        TableCase{{"logicclose_of_another_kind_is_20", "File ITEMS [I]\nLogicclose File [M:I]\n",
                   {}, "", 20,
                   {"ERROR 20 [M:I] : File not found",
                    "MESSAGE @DEMO.TRT/MAIN$tvl(2) : Logicclose File [M:I]",
                    "Stack generation error"}}},
        // Trbegin opens its tables one level deeper, a local File inside it too; Commit closes
        // them.
        TableCase{{"commit_closes_the_transactions_tables",
                   "Integer N\nTrbegin ITEMS [I], OTHER [O]\nLocal File OTHER [P]\n[P]CODE = \"T\"\n"
                   "Write [P]\nN = fstat + 1\nCommit\nN = N + 10\nWrite [P]\n",
                   {"N"}, "N=11\n", 7,
                   reported("ERROR 7 [P] : ", "MESSAGE @DEMO.TRT/MAIN$tvl(9) : Write [P]")}},
        // A trigger runs first as a subroutine of the statement, with the operation letter set
        // and the statement's table as the default one; the write carries what it changed, the
        // letter is cleared after it and the default table of before is back.
        TableCase{{"a_write_trigger_runs_before_the_write",
                   "Char S(40)\nFile ITEMS [I], OTHER [O]\ntvltrp = \"MAIN\"\ntvltrl = \"TRIG\"\n"
                   "[I]CODE = \"I\"\n[O]CODE = \"X\"\nWrite [O]\ntvltrp = \"\"\n"
                   "S = S + \"/\" + tvltro + \"/\" + [F]CODE + \"/\"\nFor [O]\nS = S + [O]CODE\nNext\n"
                   "End\nTRIG:\nS = S + tvltro + [F]CODE\n[F]CODE = \"Y\"\nReturn\n",
                   {"S"}, "S=WX//I/Y\n", 0, {}}},
        TableCase{{"no_trigger_without_its_script_name",
                   "Char S(40)\nFile OTHER [O]\ntvltrl = \"TRIG\"\n[O]CODE = \"X\"\nWrite [O]\n"
                   "For [O]\nS = S + [O]CODE\nNext\nEnd\nTRIG:\nS = S + \"T\"\nReturn\n",
                   {"S"}, "S=X\n", 0, {}}},
        // A second Trbegin is refused; the unhandled error rolls the transaction back first.
        TableCase{{"trbegin_twice_is_49",
                   "File ITEMS [I]\nTrbegin [I]\nTrbegin [I]\n", {}, "", 49,
                   {"MESSAGE Transaction rolled back", "ERROR 49 Trbegin Tralck:1 : ",
                    "MESSAGE @DEMO.TRT/MAIN$tvl(3) : Trbegin [I]", "...(No Label)", NO_STACK}}},
        TableCase{{"commit_without_trbegin_is_48", "Commit\n", {}, "", 48,
                   reported("ERROR 48 commit_i : ", "MESSAGE @DEMO.TRT/MAIN$tvl(1) : Commit")}}),
    [](const ::testing::TestParamInfo<TableCase>& info) { return std::string(info.param.run.name); });

}  // namespace
