// Arguments of Call bound to the parameters of the called Subprog, through tvlrun: object
// references (declared Instance parameters by value, by variable and read-only, undeclared
// ones, arrays of references) under both compilers, and dynamic arrays passed by value.
#include <gtest/gtest.h>

#include <utility>

#include "run_root.h"
#include "support/shell_run.h"
#include "tvlrun_case.h"

// The shared header brings the parameterized suite Run, but this program instantiates only
// Arguments, which derives from it. GoogleTest reports a parameterized suite without an
// instantiation as a failure, and this line exempts Run by its name.
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(Run);

namespace {

using tvlrun_case::RunCase;

// The catalogue is built on the first call and kept for the life of the program, so the reference
// returned stays valid for each fixture that lays out a root from it.
const tvltest::catalogue_lines& catalogue() {
    // The texts here are the ones the expected error lines end with: entry 10 gives `ERROR 10 O :
    // Invalid calcul mode` and entry 62 gives `ERROR 62 O : Variable is read-only`. Error 53 has
    // no entry, and the failing method's case expects `ERROR 53 ` with no text after it. Adding or
    // rewording an entry therefore means checking the expected lines below.
    static const tvltest::catalogue_lines lines = {
        {13,
         {{0, "Errors"}, {10, "Invalid calcul mode"}, {62, "Variable is read-only"}}},
    };
    return lines;
}

// Class PT: field A, set to 5 by the constructor and by the method SETA, and a method FAILS
// dividing by the field Z (0); class QQ, another class.
const std::pair<const char*, const char*> CLASSES[] = {
    {"PT", "INTEGER A\nINTEGER Z\n%%\nMETHOD Constructor\n[R]A = 5\nEND\nMETHOD SETA(X)\n[R]A = X\nEND\n"
           "FMETHOD FAILS\nEND [R]A / [R]Z\n"},
    {"QQ", "INTEGER A\n%%\nMETHOD Constructor\nEND\n"}};

// The common fixture with this program's catalogue and the classes compiled.
class Arguments : public tvlrun_case::Run {
protected:
    // This replaces the set-up of Run and does not call it, so the root holds this program's
    // catalogue. It runs before each case, and both classes are compiled anew every time.
    void SetUp() override {
        // The root must be laid out before the loop, since the classes are compiled inside it.
        tvltest::lay_out_run_root(root_.path(), catalogue());
        // PT and QQ are both compiled even for cases that name only one of them. Line positions in
        // these texts matter: FAILS divides on the eleventh line of PT, counting the fields and
        // the `%%`, and the MethodFrames case expects `PT$tvl(11)`. A line added above it would
        // change that number.
        for (const auto& [name, text] : CLASSES) {
            const tvltest::Output made = tvlrun_case::compile_class(root_.path(), name, text);
            // The whole output is compared, so anything printed besides the status fails too. A
            // fatal failure in SetUp makes GoogleTest skip the test body, so no script runs
            // against a class that did not compile; the message gives the class name and the
            // compiler's errors.
            ASSERT_EQ(made.out, "status 0\n") << name << made.err;
        }
    }
};

// Tests written for Run are not inherited by a derived suite, so Arguments needs a body of its
// own. The three instantiations below all run through it, once for each pair of case and release.
TEST_P(Arguments, PrintsStatusAndErrors) {
    const auto& [c, release] = GetParam();
    tvlrun_case::expect_run(c, run(c, release));
}

// MAIN makes P, an instance of PT, and calls Q with it; Q's parameter is O.
INSTANTIATE_TEST_SUITE_P(
    Objects, Arguments,
    ::testing::Combine(
        ::testing::Values(
            RunCase{"value_instance_shares_the_object_not_the_variable",
                    "Instance P Using PT\nInteger Y, Z\nP = NewInstance PT\nCall Q(P)\n"
                    "Z = P.A\nEnd\nSubprog Q(O)\nValue Instance O Using PT\n"
                    "Callmet O.SETA(9)\nO = NewInstance PT\nY = O.A\nEnd\n",
                    {"Y", "Z"}, "Y=5\nZ=9\n", 0, {}},
            RunCase{"variable_instance_replaces_the_callers_reference",
                    "Instance P Using PT\nInteger Z\nP = NewInstance PT\nCall Q(P)\n"
                    "Z = P.A\nEnd\nSubprog Q(O)\nVariable Instance O Using PT\n"
                    "O = NewInstance PT\nCallmet O.SETA(7)\nEnd\n",
                    {"Z"}, "Z=7\n", 0, {}},
            RunCase{"const_instance_cannot_be_assigned",
                    "Instance P Using PT\nInteger Y\nP = NewInstance PT\nCall Q(P)\nEnd\n"
                    "Subprog Q(O)\nConst Instance O Using PT\nY = O.A\nO = NewInstance PT\n"
                    "End\n",
                    {"Y"}, "Y=5\n", 62,
                    {"ERROR 62 O : Variable is read-only",
                     "MESSAGE @DEMO.TRT/MAIN$tvl(9) : O = NewInstance PT",
                     "@DEMO.TRT/MAIN$tvl(9):TRT/MAIN$tvl.Q", "@DEMO.TRT/MAIN$tvl(4):(No Label)",
                     "", "ERROR 62 ", "MESSAGE @DEMO.TRT/MAIN$tvl(4) : Call Q(P)",
                     "Stack generation error"}},
            RunCase{"new_instance_by_value_to_declared_instance",
                    "Integer Y\nCall Q(NewInstance PT)\nEnd\nSubprog Q(O)\n"
                    "Value Instance O Using PT\nY = O.A\nEnd\n",
                    {"Y"}, "Y=5\n", 0, {}},
            RunCase{"new_instance_by_value_to_undeclared_parameter",
                    "Integer Y\nCall Q(NewInstance PT)\nEnd\nSubprog Q(O)\nY = O.A\nEnd\n",
                    {"Y"}, "Y=5\n", 0, {}},
            RunCase{"undeclared_parameter_aliases_the_instance",
                    "Instance P Using PT\nInteger Y, Z\nP = NewInstance PT\nCall Q(P)\n"
                    "Z = P.A\nEnd\nSubprog Q(O)\nY = O.A\nCallmet O.SETA(8)\nEnd\n",
                    {"Y", "Z"}, "Y=5\nZ=8\n", 0, {}},
            RunCase{"slice_of_instances_by_value",
                    "Instance P(3) Using PT\nInteger Y\nP(1) = NewInstance PT\n"
                    "Callmet P(1).SETA(4)\nCall Q(P(0..1))\nEnd\nSubprog Q(O)\n"
                    "Value Instance O Using PT\nY = O(1).A\nO(1) = NewInstance PT\n"
                    "Y += O(1).A * 10 + P(1).A * 100\nEnd\n",
                    {"Y"}, "Y=454\n", 0, {}},
            RunCase{"number_for_instance_parameter",
                    "Call Q(5)\nEnd\nSubprog Q(O)\nValue Instance O Using PT\nEnd\n", {}, "",
                    10,
                    {"ERROR 10 src/afncompi:896.rs2vad : Invalid calcul mode",
                     "MESSAGE @DEMO.TRT/MAIN$tvl(1) : Call Q(5)",
                     "@DEMO.TRT/MAIN$tvl(1):TRT/MAIN$tvl.Q", "@DEMO.TRT/MAIN$tvl(1):(No Label)",
                     ""}},
            RunCase{"instance_of_another_class_for_variable_parameter",
                    "Instance P Using QQ\nP = NewInstance QQ\nCall Q(P)\nEnd\nSubprog Q(O)\n"
                    "Variable Instance O Using PT\nEnd\n",
                    {}, "", 10,
                    {"ERROR 10 O : Invalid calcul mode",
                     "MESSAGE @DEMO.TRT/MAIN$tvl(3) : Call Q(P)",
                     "@DEMO.TRT/MAIN$tvl(3):TRT/MAIN$tvl.Q", "@DEMO.TRT/MAIN$tvl(3):(No Label)",
                     ""}},
            RunCase{"instance_of_another_class_for_value_parameter",
                    "Instance P Using QQ\nP = NewInstance QQ\nCall Q(P)\nEnd\nSubprog Q(O)\n"
                    "Value Instance O Using PT\nEnd\n",
                    {}, "", 10,
                    {"ERROR 10 rs2vad type:... : Invalid calcul mode",
                     "MESSAGE @DEMO.TRT/MAIN$tvl(3) : Call Q(P)",
                     "@DEMO.TRT/MAIN$tvl(3):TRT/MAIN$tvl.Q", "@DEMO.TRT/MAIN$tvl(3):(No Label)",
                     ""}},
            RunCase{"class_named_by_a_number",
                    "Instance P Using PT\nP = NewInstance PT\nCall Q(P)\nEnd\nSubprog Q(O)\n"
                    "Value Instance O Using = 5\nEnd\n",
                    {}, "", 10,
                    {"ERROR 10 Instance : Invalid calcul mode",
                     "MESSAGE @DEMO.TRT/MAIN$tvl(3) : Call Q(P)",
                     "@DEMO.TRT/MAIN$tvl(3):TRT/MAIN$tvl.Q", "@DEMO.TRT/MAIN$tvl(3):(No Label)",
                     ""}},
            RunCase{"class_named_by_a_variable",
                    "Instance P Using PT\nInteger Y\nChar C\nC = \"PT\"\nP = NewInstance PT\n"
                    "Call Q(P)\nEnd\nSubprog Q(O)\nValue Instance O Using = C\nY = O.A\nEnd\n",
                    {"Y"}, "Y=5\n", 0, {}}),
        tvlrun_case::releases()),
    tvlrun_case::case_name);

// A method called by an expression runs under a call frame at the calling statement, which the
// error's call stack shows.
INSTANTIATE_TEST_SUITE_P(
    MethodFrames, Arguments,
    ::testing::Combine(
        ::testing::Values(
            RunCase{"failing_method_called_by_an_expression",
                    "Instance P Using PT\nInteger Y\nP = NewInstance PT\nY = Fmet P.FAILS\n",
                    {"Y"}, "Y=0\n", 53,
                    {"ERROR 53 ", "MESSAGE @DEMO.STC/PT$tvl(11) : END [R]A / [R]Z",
                     "@DEMO.STC/PT$tvl(11):STC/PT$tvl.FAILS", "@DEMO.TRT/MAIN$tvl(4):(No Label)", "",
                     "ERROR 53 ", "MESSAGE @DEMO.TRT/MAIN$tvl(4) : Y = Fmet P.FAILS",
                     "Stack generation error"}}),
        tvlrun_case::releases()),
    tvlrun_case::case_name);

// MAIN fills the dynamic array D (first index 1) and passes it to a Value parameter.
INSTANTIATE_TEST_SUITE_P(
    DynamicArrays, Arguments,
    ::testing::Combine(
        ::testing::Values(
            RunCase{"whole_array_copied_from_index_0_up_to_the_highest",
                    "Integer D(1..), G, T\nD(1) = 1\nD(2) = 2\nD(3) = 3\nCall P(D)\nEnd\n"
                    "Subprog P(A)\nValue Integer A\nG = A(0) * 100 + A(1) * 10 + A(2)\n"
                    "T = maxtab(A)\nA(1) = 9\nEnd\n",
                    {"G", "T", "'D(2)'"}, "G=123\nT=2\nD(2)=2\n", 0, {}},
            RunCase{"empty_array_stays_dynamic",
                    "Integer D(1..), G, T\nCall P(D)\nEnd\nSubprog P(A)\nValue Integer A\n"
                    "A(5) = 7\nG = A(5)\nT = maxtab(A)\nEnd\n",
                    {"G", "T", "'D(5)'"}, "G=7\nT=5\nD(5)=0\n", 0, {}},
            RunCase{"slice_copied",
                    "Integer D(1..), G, T\nD(2) = 2\nD(3) = 3\nD(4) = 4\nCall P(D(2..3))\n"
                    "End\nSubprog P(A)\nValue Integer A\nG = A(0) * 10 + A(1)\n"
                    "T = maxtab(A)\nEnd\n",
                    {"G", "T"}, "G=23\nT=1\n", 0, {}},
            RunCase{"alias_of_an_array_passed_on_by_value",
                    "Integer D(1..), G, T\nD(2) = 2\nD(3) = 3\nD(4) = 4\nCall P(D)\nEnd\n"
                    "Subprog P(A)\nVariable Integer A\nCall Q(A)\nEnd\nSubprog Q(B)\n"
                    "Value Integer B\nG = B(1) * 100 + B(2) * 10 + B(3)\nT = maxtab(B)\nEnd\n",
                    {"G", "T"}, "G=234\nT=3\n", 0, {}}),
        tvlrun_case::releases()),
    tvlrun_case::case_name);

}  // namespace
