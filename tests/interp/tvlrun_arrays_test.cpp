// The array statements in scripts run by the test engine host: Sorta over several arrays, with
// the descending order, a count and key expressions; Insa and Dela shifting elements; Setlob
// between a Clbfile and a Char array; arrays read as a table.
#include "interp/tvlrun_case.h"

using namespace tvlrun_case;

namespace {

// A = (2, 1, 2) and B = (9, 8, 7), indexes from 0.
#define TWO_ARRAYS                                                                          \
    "Integer A(3), B(3)\nA(0) = 2\nA(1) = 1\nA(2) = 2\nB(0) = 9\nB(1) = 8\nB(2) = 7\n"
#define PRINT_BOTH "'A(0)'", "'A(1)'", "'A(2)'", "'B(0)'", "'B(1)'", "'B(2)'"

INSTANTIATE_TEST_SUITE_P(
    Arrays, Run,
    ::testing::Combine(::testing::Values(
        // Arrays read as the columns of a table, one row per index.
        RunCase{"a_table_from_variables_reads_each_index_as_a_row",
                TWO_ARRAYS "Integer S\nFile (Integer X, Integer Y) From Variable A, B As [Z]\n"
                "For [Z]\nS = S * 100 + [Z]X * 10 + [Z]Y\nNext\n",
                {"S"}, "S=291827\n", 0, {}},
        RunCase{"a_table_from_variables_reads_the_rows_a_where_selects",
                TWO_ARRAYS "Integer S\nFile (Integer X, Integer Y) From Variable A, B As [Z]\n"
                "For [Z] Where [Z]X = 2\nS = S * 100 + [Z]X * 10 + [Z]Y\nNext\n",
                {"S"}, "S=2927\n", 0, {}},
        RunCase{"sorta_sorts_the_arrays_as_columns", TWO_ARRAYS "Sorta A, B\n", {PRINT_BOTH},
                "A(0)=1\nA(1)=2\nA(2)=2\nB(0)=8\nB(1)=7\nB(2)=9\n", 0, {}},
        RunCase{"sorta_desc_reverses_every_key", TWO_ARRAYS "Sorta A, B Desc\n", {PRINT_BOTH},
                "A(0)=2\nA(1)=2\nA(2)=1\nB(0)=9\nB(1)=7\nB(2)=8\n", 0, {}},
        RunCase{"sorta_of_one_element_changes_nothing", TWO_ARRAYS "Sorta 1 A, B\n",
                {PRINT_BOTH}, "A(0)=2\nA(1)=1\nA(2)=2\nB(0)=9\nB(1)=8\nB(2)=7\n", 0, {}},
        RunCase{"sorta_of_no_element_changes_nothing", TWO_ARRAYS "Sorta 0 A, B\n",
                {PRINT_BOTH}, "A(0)=2\nA(1)=1\nA(2)=2\nB(0)=9\nB(1)=8\nB(2)=7\n", 0, {}},
        RunCase{"sorta_of_two_elements", TWO_ARRAYS "Sorta 2 B, A\n", {PRINT_BOTH},
                "A(0)=1\nA(1)=2\nA(2)=2\nB(0)=8\nB(1)=9\nB(2)=7\n", 0, {}},
        RunCase{"sorta_negative_count", TWO_ARRAYS "Sorta -1 A, B\n", {}, "", 50,
                {"ERROR 50 Sorta : Domain error", "MESSAGE ...: Sorta -1 A, B", "...(No Label)",
                 NO_STACK}},
        RunCase{"sorta_by_key_expressions",
                "Integer A(3), B(3)\nA(0) = 5\nA(1) = 6\nA(2) = 7\n"
                "B(0) = 9\nB(1) = 8\nB(2) = 7\nSorta A, B Order By B(indice)\n",
                {PRINT_BOTH}, "A(0)=7\nA(1)=6\nA(2)=5\nB(0)=7\nB(1)=8\nB(2)=9\n", 0, {}},
        // The failing key counts as equal, and no error is left pending after the statement.
        RunCase{"sorta_failing_key_counts_as_equal",
                TWO_ARRAYS "Sorta A, B Order By 1 / 0\nA(0) = 4\n", {PRINT_BOTH},
                "A(0)=4\nA(1)=1\nA(2)=2\nB(0)=9\nB(1)=8\nB(2)=7\n", 0, {}},
        RunCase{"sorta_of_two_dimensions", "Integer C(2, 2)\nSorta C\n", {}, "", 55,
                {"ERROR 55 C : Too many dimensions", "MESSAGE ...: Sorta C", "...(No Label)",
                 NO_STACK}},
        RunCase{"dela_without_count_shifts_by_one", TWO_ARRAYS "Dela 0 A, B\n", {PRINT_BOTH},
                "A(0)=1\nA(1)=2\nA(2)=0\nB(0)=8\nB(1)=7\nB(2)=0\n", 0, {}},
        RunCase{"insa_with_a_count", TWO_ARRAYS "Insa 0, 2 A\n", {PRINT_BOTH},
                "A(0)=0\nA(1)=0\nA(2)=2\nB(0)=9\nB(1)=8\nB(2)=7\n", 0, {}},
        RunCase{"insa_up_to_a_last_index", TWO_ARRAYS "Insa 0, 1, 1 A\n", {PRINT_BOTH},
                "A(0)=0\nA(1)=2\nA(2)=2\nB(0)=9\nB(1)=8\nB(2)=7\n", 0, {}},
        RunCase{"insa_count_0", TWO_ARRAYS "Insa 0, 0 A\n", {}, "", 50,
                {"ERROR 50 Insa : Domain error", "MESSAGE ...: Insa 0, 0 A", "...(No Label)",
                 NO_STACK}},
        RunCase{"dela_of_two_dimensions", "Integer C(2, 2)\nDela 0 C\n", {}, "", 55,
                {"ERROR 55 C : Too many dimensions", "MESSAGE ...: Dela 0 C", "...(No Label)",
                 NO_STACK}}),
                       releases()),
    case_name);

// Dynamic arrays.
INSTANTIATE_TEST_SUITE_P(
    DynamicArrays, Run,
    ::testing::Combine(::testing::Values(
        // A dynamic first array has no element count of its own.
        RunCase{"sorta_without_count_on_a_dynamic_array",
                "Integer D(1..)\nD(1) = 2\nD(2) = 1\nSorta D\n", {}, "", 69,
                {"ERROR 69 Sorta : ...", "MESSAGE ...: Sorta D", "...(No Label)", NO_STACK}},
        // Without a last index a dynamic array grows by the count past its highest index.
        RunCase{"insa_grows_a_dynamic_array",
                "Integer D(1..)\nD(1) = 1\nD(2) = 2\nInsa 1 D\n", {"'D(1)'", "'D(2)'", "'D(3)'"},
                "D(1)=0\nD(2)=1\nD(3)=2\n", 0, {}}),
                       releases()),
    case_name);

// A Char(5) array of four elements, the last one holding a text Setlob must replace.
#define CHAR_ARRAY "Clbfile C\nChar T(5)(4)\nT(3) = \"old\"\n"
#define PRINT_T "'T(0)'", "'T(1)'", "'T(2)'", "'T(3)'"

INSTANTIATE_TEST_SUITE_P(
    Setlob, Run,
    ::testing::Combine(::testing::Values(
        RunCase{"clob_cut_into_the_elements",
                CHAR_ARRAY "C = \"abcdefghijkl\"\nSetlob T With C\n", {PRINT_T},
                "T(0)=abcde\nT(1)=fghij\nT(2)=kl\nT(3)=\n", 0, {}},
        // From the element designated to the end of the array; those before it stay.
        RunCase{"from_the_designated_element",
                CHAR_ARRAY "T(0) = \"keep\"\nC = \"abcdefgh\"\nSetlob T(2) With C\n", {PRINT_T},
                "T(0)=keep\nT(1)=\nT(2)=abcde\nT(3)=fgh\n", 0, {}},
        // What the elements cannot hold is left out.
        RunCase{"longer_than_the_array",
                CHAR_ARRAY "C = \"abcdefghijklmnopqrstuvwxyz\"\nSetlob T With C\n", {PRINT_T},
                "T(0)=abcde\nT(1)=fghij\nT(2)=klmno\nT(3)=pqrst\n", 0, {}},
        RunCase{"empty_clob_empties_every_element",
                CHAR_ARRAY "T(0) = \"x\"\nSetlob T With C\n", {PRINT_T},
                "T(0)=\nT(1)=\nT(2)=\nT(3)=\n", 0, {}},
        RunCase{"into_a_clob", "Clbfile C\nSetlob C With \"xy\"\n", {"C"}, "C=xy\n", 0, {}},
        // A Char without index takes the first slice.
        RunCase{"into_a_char_scalar",
                "Char S(5)\nClbfile C\nC = \"abcdefgh\"\nSetlob S With C\n", {"S"},
                "S=abcde\n", 0, {}},
        RunCase{"into_a_clob_not_a_text", "Clbfile C\nSetlob C With 1\n", {}, "", 10,
                {"ERROR 10 setbfn_i : Invalid calcul mode", "MESSAGE ...: Setlob C With 1",
                 "...(No Label)", NO_STACK}},
        RunCase{"into_an_integer_array", "Clbfile C\nInteger I(3)\nSetlob I With C\n", {}, "",
                50,
                {"ERROR 50 Setlob : Domain error", "MESSAGE ...: Setlob I With C",
                 "...(No Label)", NO_STACK}},
        RunCase{"from_a_char_variable", "Char S(5)\nChar T(5)(4)\nSetlob T With S\n", {}, "",
                50,
                {"ERROR 50 Setlob : Domain error", "MESSAGE ...: Setlob T With S",
                 "...(No Label)", NO_STACK}}),
                       releases()),
    case_name);

// The legacy compiler takes a list after With: its texts are joined into the Clbfile.
INSTANTIATE_TEST_SUITE_P(
    SetlobList, Run,
    ::testing::Combine(
        ::testing::Values(RunCase{"texts_joined_into_a_clob",
                                  "Clbfile C\nSetlob C With \"ab\", \"cd\", \"e\"\n", {"C"},
                                  "C=abcde\n", 0, {}}),
        ::testing::Values('R')),
    case_name);

// Setlob marks the target modified for the screen masks: a Clbfile as it is, a Char array at the
// last element it wrote.
struct MarkCase {
    const char* name;
    const char* source;
    const char* marks;  // the marks recorded, "<name> <index>" a line
};

class Marks : public ::testing::TestWithParam<std::tuple<MarkCase, char>> {
protected:
    void SetUp() override { lay_out(root_.path()); }
    tvltest::TempRoot root_;
};

TEST_P(Marks, LastElementWritten) {
    const auto& [c, release] = GetParam();
    std::ofstream(root_.path() / "DEMO" / "TRT" / "MAIN.src") << c.source;
    const fs::path marks = root_.path() / "marks.txt";
    const tvltest::Output r = tvltest::run_shell(
        "TVLRUN_MARKS=" + tvltest::shell_quoted(marks.string()) + " " +
            command(root_.path(), release, "--folder DEMO --compile MAIN --run MAIN"),
        root_.path() / "stderr");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(tvltest::read_file(marks), c.marks);
}

INSTANTIATE_TEST_SUITE_P(
    Setlob, Marks,
    ::testing::Combine(
        ::testing::Values(
            MarkCase{"clob", "Clbfile C\nSetlob C With \"xy\"\n", "C 0\n"},
            MarkCase{"char_array", CHAR_ARRAY "C = \"abcdefghijkl\"\nSetlob T With C\n", "T 3\n"},
            MarkCase{"char_array_from_element_1",
                     CHAR_ARRAY "C = \"ab\"\nSetlob T(1) With C\nSetlob T(2) With C\n",
                     "T 3\nT 3\n"}),
        releases()),
    [](const ::testing::TestParamInfo<std::tuple<MarkCase, char>>& info) {
        return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param);
    });

}  // namespace
