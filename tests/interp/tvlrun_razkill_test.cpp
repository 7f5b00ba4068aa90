// Raz, Kill, InternalUntrustGlobal and Append through tvlrun: classes, variables, array elements
// and the fields of an object reached through a member chain; and statements that reach a
// variable bound to its storage by an earlier one, after its class, declaration or buffer
// changed in between. Class PT is compiled into DEMO/STC
// before each run; each case runs under both compilers, except InternalUntrustGlobal, which only
// the R compiler reads.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <tuple>

#include "support/shell_run.h"
#include "tvlrun_case.h"

GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(Run);

namespace {

namespace fs = std::filesystem;
using tvlrun_case::NO_STACK;
using tvlrun_case::RunCase;

// Class PT: two numbers set by the constructor, a reference to another PT, a method that kills
// one of its own variables and one that adds 1 to A.
const char* const PT =
    "INTEGER A\nINTEGER B\nINSTANCE R USING PT\n%%\nMETHOD Constructor\n[R]A = 5\n[R]B = 6\nEND\n"
    "METHOD ZAP\nKill [R]A\nEND\nMETHOD INC\n[R]A += 1\nEND\n";

// Class ST: a long text set by the constructor, a Char of 8 characters and a method that
// appends to the text.
const char* const ST = "CLBFILE S\nCHAR C(8)\n%%\nMETHOD Constructor\n[R]S = \"ab\"\nEND\n"
                       "METHOD GROW(X)\nAppend [R]S, X\nEND\n";

class Raz : public tvlrun_case::Run {
protected:
    void SetUp() override {
        Run::SetUp();
        const fs::path root = root_.path();
        fs::create_directories(root / "DEMO" / "STC");
        std::ofstream(root / "DEMO" / "STC" / "PT.stc") << PT;
        std::ofstream(root / "DEMO" / "STC" / "ST.stc") << ST;
        for (const char* name : {"PT", "ST"}) {
            const tvltest::Output made = tvltest::run_shell(
                "TVLDIR=" + tvltest::shell_quoted(root.string()) + " TVL_VERSION=S " +
                    TVL_COMPILE_PROBE + " validate DEMO " + name + " s",
                root / "probe");
            ASSERT_EQ(made.out, "status 0\n") << name << ": " << made.err;
        }
    }
};

TEST_P(Raz, PrintsStatusAndErrors) {
    const auto& [c, release] = GetParam();
    tvlrun_case::expect_run(c, run(c, release));
}

// Literal beginnings of the cases' scripts (joined with the rest at compile time).
#define ARRAY "Integer A, B(3), C\nA = 1\nB(0) = 1\nB(1) = 2\nB(2) = 3\nC = 4\n"
#define OBJECTS                                                \
    "Instance P Using PT\nInstance Q Using PT\nInteger Y, Z, W\n" \
    "P = NewInstance PT\nQ = NewInstance PT\nP.R = Q\n"

INSTANTIATE_TEST_SUITE_P(
    Statements, Raz,
    ::testing::Combine(
        ::testing::Values(
            RunCase{"element_only", ARRAY "Raz B(1)\n",
                    {"A", "'B(0)'", "'B(1)'", "'B(2)'", "C"},
                    "A=1\nB(0)=1\nB(1)=0\nB(2)=3\nC=4\n", 0, {}},
            RunCase{"whole_array_and_variable", ARRAY "Raz B, A\n",
                    {"A", "'B(0)'", "'B(2)'", "C"}, "A=0\nB(0)=0\nB(2)=0\nC=4\n", 0, {}},
            RunCase{"whole_class", ARRAY "Raz [V]\n",
                    {"A", "'B(0)'", "'B(2)'", "C"}, "A=0\nB(0)=0\nB(2)=0\nC=0\n", 0, {}},
            RunCase{"fields_of_referenced_instance",
                    OBJECTS "Raz P.R\nY = Q.A\nZ = Q.B\nW = P.A\n",
                    {"Y", "Z", "W"}, "Y=0\nZ=0\nW=5\n", 0, {}},
            RunCase{"field_that_is_no_object",
                    "Instance P Using PT\nInteger Y\nY = 3\nP = NewInstance PT\nRaz P.A\nY = 4\n",
                    {"Y"}, "Y=3\n", 110, {"ERROR 110 A : ", "MESSAGE ...", "...", NO_STACK}},
            RunCase{"null_reference_in_chain",
                    "Instance P Using PT\nInteger Y\nY = 3\nP = NewInstance PT\nRaz P.R\nY = 4\n",
                    {"Y"}, "Y=3\n", 133, {"ERROR 133 R : ", "MESSAGE ...", "...", NO_STACK}}),
        tvlrun_case::releases()),
    tvlrun_case::case_name);

// Kill: variables and the global and local classes.
INSTANTIATE_TEST_SUITE_P(
    Kill, Raz,
    ::testing::Combine(
        ::testing::Values(
            RunCase{"variable_deleted", "Integer A, B\nA = 1\nB = 2\nKill A\nInteger A\n",
                    {"A", "B"}, "A=0\nB=2\n", 0, {}},
            RunCase{"global_class_emptied",
                    "Integer A, B\nA = 1\nB = 2\nKill [V]\nInteger A\nA = A + 5\n",
                    {"A", "B"}, "A=5\nB=(error 6)\n", 0, {}},
            RunCase{"local_class_emptied",
                    "Local Integer X\nInteger Y\nX = 3\nKill [L]\nLocal Integer X\nY = X + 4\n",
                    {"Y"}, "Y=4\n", 0, {}},
            RunCase{"global_class_emptied_in_a_subprogram",
                    "Integer A, B\nA = 1\nB = 2\nCall P\nInteger A\nA = A + 7\nEnd\n"
                    "Subprog P\nKill [V]\nEnd\n",
                    {"A", "B"}, "A=7\nB=(error 6)\n", 0, {}},
            RunCase{"local_class_emptied_in_a_subprogram",
                    "Integer Y\nCall P\nCall P\nEnd\nSubprog P\nLocal Integer X\nX = 3\n"
                    "Kill [L]\nLocal Integer X\nY = Y + X + 4\nEnd\n",
                    {"Y"}, "Y=8\n", 0, {}},
            RunCase{"variable_of_an_object_class",
                    "Instance P Using PT\nInteger Y\nP = NewInstance PT\nCallmet P.ZAP()\n"
                    "Y = P.A\n",
                    {"Y"}, "Y=0\n", 34,
                    {"ERROR 34 R : ", "MESSAGE ... : Kill [R]A", "...ZAP", "...(No Label)", "",
                     "ERROR 34 ", "MESSAGE ... : Callmet P.ZAP()", "Stack generation error"}},
            RunCase{"system_class_refused", "Integer A\nA = 1\nKill [S]\nA = 2\n", {"A"},
                    "A=1\n", 34, {"ERROR 34 S...", "MESSAGE ...", "...", NO_STACK}}),
        tvlrun_case::releases()),
    tvlrun_case::case_name);

// P.S grown by 300 pieces through the statement given, and W by the same pieces; N is P.S's
// length, SAME 1 when both texts are equal.
#define GROWN_300(STATEMENT)                                                                  \
    "Instance P Using ST\nInteger I, N, SAME\nClbfile W\nP = NewInstance ST\nW = \"ab\"\n"      \
    "For I = 1 To 300\n  " STATEMENT "\n  W = W + \"0123456789\"\nNext\nN = Len(P.S)\n"          \
    "If P.S = W Then\n  SAME = 1\nEndif\n"

// Append: a Char keeps its declared length, a long text grows, other types are refused.
INSTANTIATE_TEST_SUITE_P(
    Append, Raz,
    ::testing::Combine(
        ::testing::Values(
            RunCase{"char_cut_at_its_length",
                    "Char C(8)\nC = \"abc\"\nAppend C, \"0123456789\"\n", {"C"},
                    "C=abc01234\n", 0, {}},
            RunCase{"long_text_in_an_instance", GROWN_300("Append P.S, \"0123456789\""),
                    {"N", "SAME"}, "N=3002\nSAME=1\n", 0, {}},
            // In a method the field is named through its class, bound to the instance.
            RunCase{"field_grown_by_a_method", GROWN_300("Callmet P.GROW(\"0123456789\")"),
                    {"N", "SAME"}, "N=3002\nSAME=1\n", 0, {}},
            RunCase{"char_of_an_instance_cut_at_its_length",
                    "Instance P Using ST\nChar T(20)\nP = NewInstance ST\nAppend P.C, \"abc\"\n"
                    "Append P.C, \"0123456789\"\nT = P.C\n",
                    {"T"}, "T=abc01234\n", 0, {}},
            // The snapshot is taken before the field's first append and keeps its text.
            RunCase{"instance_field_with_a_snapshot",
                    "Instance P Using ST\nInteger I, N, M, Z\nP = NewInstance ST\n"
                    "P.snapshotenabled = 1\nFor I = 1 To 300\n  Append P.S, \"0123456789\"\nNext\n"
                    "N = Len(P.S)\nZ = P.reverttosnapshot()\nM = Len(P.S)\n",
                    {"N", "M"}, "N=3002\nM=2\n", 0, {}},
            // Texts of the program's own classes grow in place, across the inline room and
            // the extents: 2,000 pieces, and pieces longer than an extent's free room.
            RunCase{"long_text_of_a_variable",
                    "Integer I, N, SAME\nClbfile W, V\nFor I = 1 To 2000\n  Append W, \"0123456789\"\n"
                    "  V = V + \"0123456789\"\nNext\nN = Len(W)\nIf W = V Then\n  SAME = 1\nEndif\n",
                    {"N", "SAME"}, "N=20000\nSAME=1\n", 0, {}},
            RunCase{"pieces_longer_than_the_free_room",
                    "Integer I, N, SAME\nClbfile W, V, P\nFor I = 1 To 150\n  P = P + \"abcdefghij\"\nNext\n"
                    "For I = 1 To 7\n  Append W, P\n  V = V + P\nNext\nN = Len(W)\n"
                    "If W = V Then\n  SAME = 1\nEndif\n",
                    {"N", "SAME"}, "N=10500\nSAME=1\n", 0, {}},
            // An element of an array grows alone.
            RunCase{"array_element",
                    "Integer I, N\nClbfile T(0)(3), X\nT(0) = \"a\"\nT(2) = \"c\"\nFor I = 1 To 100\n"
                    "  Append T(1), \"0123456789\"\nNext\nN = Len(T(1))\nX = T(0) + T(2)\n",
                    {"N", "X"}, "N=1000\nX=ac\n", 0, {}},
            // The text's function declares global variables whose names come before W's: W is
            // still the one that grows.
            RunCase{"text_that_declares_variables",
                    "Clbfile W, B\nW = \"ab\"\nB = \"zz\"\nAppend W, func F()\nEnd\nFunprog F\n"
                    "Global Integer A1, A2, A3, A4\nEnd \"cd\"\n",
                    {"W", "B"}, "W=abcd\nB=zz\n", 0, {}},
            // The index is evaluated once, before the text, even when the text's function
            // declares variables: G counts its calls.
            RunCase{"index_evaluated_once",
                    "Integer K\nClbfile T(0)(3)\nT(1) = \"ab\"\nAppend T(func G()), func F()\nEnd\n"
                    "Funprog G\nK = K + 1\nEnd 1\nFunprog F\nGlobal Integer A1, A2, A3, A4\n"
                    "End \"cd\"\n",
                    {"K", "'T(1)'"}, "K=1\nT(1)=abcd\n", 0, {}},
            RunCase{"number_appended", "Char C(8)\nC = \"ab\"\nAppend C, 5\n", {"C"}, "C=ab\n",
                    70, {"ERROR 70 src/interp/razkill:...append_i : Invalid parameter type", "MESSAGE ...", "...",
                     NO_STACK}},
            RunCase{"integer_refused", "Integer A\nA = 1\nAppend A, \"x\"\nA = 2\n", {"A"},
                    "A=1\n", 70, {"ERROR 70 A...", "MESSAGE ...", "...", NO_STACK}}),
        tvlrun_case::releases()),
    tvlrun_case::case_name);

// Append's memory traffic, from the memory trace (channel 8192: the bytes of each allocation)
// between the openings of two files (channel 4096) that mark the second thousand pieces: each
// piece takes a few hundred bytes, never a copy of the text held (20,000 bytes and more).
class AppendTraffic : public Raz {};

// The bytes allocated between the trace lines that name the files one and two.
uint64_t allocated_between_marks(const std::string& trace) {
    uint64_t bytes = 0;
    bool inside = false;
    for (const std::string& line : tvlrun_case::lines_of(trace)) {
        if (line.find("one$txt;open") != std::string::npos) inside = true;
        if (line.find("two$txt;open") != std::string::npos) return bytes;
        const size_t plus = line.find(";+;");
        if (inside && line.rfind("<channel 8192>", 0) == 0 && plus != std::string::npos)
            bytes += std::stoull(line.substr(plus + 3));
    }
    return UINT64_MAX;
}

TEST_P(AppendTraffic, EachPieceTakesLittleMoreThanItself) {
    const auto& [c, release] = GetParam();
    std::ofstream(root_.path() / "DEMO" / "TRT" / "MAIN.src") << c.source;
    const tvltest::Output r = tvltest::run_shell(
        "TVLRUN_TRACE=12288 " +
            tvlrun_case::command(root_.path(), release,
                                 "--folder DEMO --compile MAIN --run MAIN --print N"),
        root_.path() / "stderr");
    ASSERT_EQ(r.out, c.out) << r.err;
    EXPECT_LT(allocated_between_marks(tvlrun_case::run_trace(root_.path())), 1000u * 1000u);
}

// Two thousand pieces appended to the target, the files one and two opened after each thousand.
#define TWO_THOUSAND(TARGET)                                                                   \
    "For I = 1 To 1000\n  Append " TARGET ", \"0123456789\"\nNext\nOpeno \"DEMO.TRT/one$txt\"\n" \
    "Openo\nFor I = 1 To 1000\n  Append " TARGET ", \"0123456789\"\nNext\n"                     \
    "Openo \"DEMO.TRT/two$txt\"\nOpeno\nN = Len(" TARGET ")\n"

INSTANTIATE_TEST_SUITE_P(
    Targets, AppendTraffic,
    ::testing::Combine(
        ::testing::Values(
            RunCase{"instance_field",
                    "Instance P Using ST\nInteger I, N\nP = NewInstance ST\n" TWO_THOUSAND("P.S"),
                    {}, "N=20002\n", 0, {}},
            RunCase{"variable", "Integer I, N\nClbfile W\nW = \"ab\"\n" TWO_THOUSAND("W"), {},
                    "N=20002\n", 0, {}}),
        tvlrun_case::releases()),
    tvlrun_case::case_name);

// A variable reached again after an earlier statement bound it: each change between the two
// accesses (its class killed or reset, the variable deleted and declared again, the class's
// buffer grown, a long text grown beside it, the instance of a field freed) is seen.
INSTANTIATE_TEST_SUITE_P(
    Bindings, Raz,
    ::testing::Combine(
        ::testing::Values(
            RunCase{"class_killed_between_two_additions",
                    "Integer N\nN += 1\nN += 1\nKill [V]\nInteger N\nN += 5\nN += 5\n", {"N"},
                    "N=10\n", 0, {}},
            RunCase{"class_killed_inside_a_loop",
                    "Integer I, N\nFor I = 1 To 5\n  N += 1\n  If I = 3 Then\n    Kill [V]\n"
                    "    Integer I, N\n    I = 4\n    N = 100\n  Endif\nNext\n",
                    {"I", "N"}, "I=6\nN=101\n", 0, {}},
            RunCase{"local_class_killed_inside_a_loop",
                    "Local Integer I, N\nInteger Y\nFor I = 1 To 5\n  N += 1\n  If I = 2 Then\n"
                    "    Kill [L]\n    Local Integer I, N\n    I = 3\n  Endif\nNext\nY = I * 10 + N\n",
                    {"Y"}, "Y=62\n", 0, {}},
            RunCase{"class_reset_between_two_additions",
                    "Integer N, M\nN += 1\nN += 1\nM = 7\nRaz [V]\nN += 1\nM -= 2\n", {"N", "M"},
                    "N=1\nM=-2\n", 0, {}},
            RunCase{"variable_declared_again",
                    "Integer A, B\nA += 1\nA += 1\nKill A\nInteger A\nA += 3\nA += 3\nB += A\n",
                    {"A", "B"}, "A=6\nB=6\n", 0, {}},
            RunCase{"variable_declared_again_with_another_type",
                    "Integer A\nChar T\nA += 1\nA += 1\nKill A\nChar A(4)\nA = \"ab\"\n"
                    "A += \"c\"\nT = A\n",
                    {"T"}, "T=abc\n", 0, {}},
            RunCase{"loop_variable_declared_again",
                    "Integer I, N\nFor I = 1 To 4\n  N += 1\n  If I = 2 Then\n    Kill I\n"
                    "    Integer I\n    I = 3\n  Endif\nNext\n",
                    {"I", "N"}, "I=5\nN=3\n", 0, {}},
            RunCase{"buffer_grown_and_moved",
                    "Integer N\nN += 1\nN += 1\nInteger T(3000)\nN += 1\nT(2999) = 8\nN += 1\n",
                    {"N", "'T(2999)'"}, "N=4\nT(2999)=8\n", 0, {}},
            RunCase{"buffer_grown_inside_a_loop",
                    "Integer I, N\nFor I = 1 To 3\n  N += 1\n  If I = 2 Then\n"
                    "    Integer T(3000), U(3000)\n  Endif\nNext\n",
                    {"I", "N"}, "I=4\nN=3\n", 0, {}},
            RunCase{"long_text_grown_between_additions",
                    "Integer I, N\nClbfile W\nFor I = 1 To 300\n  N += 2\n"
                    "  Append W, \"0123456789\"\nNext\nN -= Len(W)\n",
                    {"N"}, "N=-2400\n", 0, {}},
            RunCase{"field_of_a_freed_instance",
                    "Instance P Using PT\nInteger Y, Z\nP = NewInstance PT\nCallmet P.INC()\n"
                    "Callmet P.INC()\nY = P.A\nFreeInstance P\nP = NewInstance PT\n"
                    "Callmet P.INC()\nZ = P.A\n",
                    {"Y", "Z"}, "Y=7\nZ=6\n", 0, {}},
            RunCase{"field_read_after_its_instance_is_freed",
                    "Instance P Using PT\nInteger Y\nP = NewInstance PT\nP.A += 1\nY = P.A\n"
                    "FreeInstance P\nY = P.A\n",
                    {"Y"}, "Y=6\n", 133, {"ERROR 133 ...", "MESSAGE ...", "...", NO_STACK}},
            RunCase{"step_past_the_integer_range",
                    "Integer I, N\nFor I = 2147483640 To 2147483647 Step 5\n  N += 1\nNext\n",
                    {"I", "N"}, "I=2147483645\nN=2\n", 13,
                    {"ERROR 13 ...", "MESSAGE ...", "...", NO_STACK}},
            RunCase{"addition_past_the_integer_range",
                    "Integer N\nN = 2147483646\nN += 1\nN += 1\n", {"N"}, "N=2147483647\n", 13,
                    {"ERROR 13 ...", "MESSAGE ...", "...", NO_STACK}}),
        tvlrun_case::releases()),
    tvlrun_case::case_name);

// Decimal additions and subtractions on a bound variable give what the general road gives (the
// same sums kept at the variable's scale; a text, left to the general road, refused as before)
// and see a variable killed or declared again between two of them.
INSTANTIATE_TEST_SUITE_P(
    DecimalAdditions, Raz,
    ::testing::Combine(
        ::testing::Values(
            RunCase{"sum_in_a_loop",
                    "Decimal S(18)\nInteger I\nS = 0\nFor I = 1 To 5\n  S += I\nNext\nS -= 0.25\n",
                    {"S"}, "S=14.75\n", 0, {}},
            RunCase{"with_decimals", "Decimal S(5,2)\nS = 1.5\nS += 1\nS += 1\nS -= 0.125\n",
                    {"S"}, "S=3.375\n", 0, {}},
            RunCase{"class_killed_between_two_additions",
                    "Decimal S(8)\nS += 1\nS += 1\nKill [V]\nDecimal S(8)\nS += 2.5\nS += 2.5\n",
                    {"S"}, "S=5\n", 0, {}},
            RunCase{"declared_again_as_an_integer",
                    "Decimal S(8)\nS += 1\nS += 1\nKill S\nInteger S\nS += 2\nS += 2\n", {"S"},
                    "S=4\n", 0, {}},
            RunCase{"large_and_negative_values",
                    "Decimal S(18)\nInteger V\nS = 123456789012345\nV = -2147483647\nS += V\n"
                    "S += V\nS -= -5\n",
                    {"S"}, "S=123452494045056\n", 0, {}},
            RunCase{"carry_across_digit_groups",
                    "Decimal S(18), T(18)\nS = 99999999\nS += 1\nT = S\nS -= 100000001\n",
                    {"S", "T"}, "S=-1\nT=100000000\n", 0, {}},
            RunCase{"at_the_declared_size", "Decimal S(3)\nS = 998\nS += 1\n", {"S"},
                    "S=999\n", 0, {}},
            RunCase{"beyond_the_declared_size", "Decimal S(3)\nS = 999\nS += 2\n", {"S"},
                    "S=1001\n", 0, {}},
            RunCase{"decimals_beyond_the_declared_size",
                    "Decimal S(5,2)\nS = 1.25\nS += 100000\n", {"S"}, "S=100001.25\n", 0, {}},
            RunCase{"past_the_evaluation_range",
                    "Decimal S(18)\nS = 9e79\nS += S\nS += S\n", {"S"}, "S=(error 13)\n", 13, {"ERROR 13 ...", "MESSAGE ...", "...", NO_STACK}},
            RunCase{"more_digits_than_added_in_place",
                    "Decimal S(18)\nS = 123456789012345678901.5\nS += 1\nS -= 0.25\n", {"S"},
                    "S=123456789012345678902.25\n", 0, {}},
            RunCase{"declared_again_with_decimals",
                    "Decimal S(18)\nS += 1\nS += 1\nKill S\nDecimal S(5,2)\nS += 0.5\n"
                    "S += 0.25\n",
                    {"S"}, "S=0.75\n", 0, {}},
            RunCase{"storage_moved_between_additions",
                    "Decimal S(18)\nS += 1\nS += 1\nChar Z(250)(200)\nZ(0) = \"abc\"\nS += 1\n",
                    {"S"}, "S=3\n", 0, {}},
            RunCase{"text_refused",
                    "Decimal S(8)\nS += 1\nS += \"x\"\n", {"S"}, "S=1\n", 10,
                    {"ERROR 10 add_exp(Decimal:1,Clbfile:x) is not supported : ",
                     "MESSAGE ...", "...", NO_STACK}}),
        tvlrun_case::releases()),
    tvlrun_case::case_name);

// An Integer read in an expression through the binding its last access made sees the variable
// as it is now: after its storage moved, after it or its class was killed and declared again,
// and as a local of each Call anew.
INSTANTIATE_TEST_SUITE_P(
    BoundIntegerReads, Raz,
    ::testing::Combine(
        ::testing::Values(
            RunCase{"read_after_its_storage_moved",
                    "Integer V, X, Y\nV = 5\nX = V\nChar Z(250)(200)\nZ(0) = \"abc\"\n"
                    "Y = V + 1\n",
                    {"X", "Y"}, "X=5\nY=6\n", 0, {}},
            RunCase{"read_after_it_was_declared_again",
                    "Integer V, X, Y\nV = 5\nX = V\nKill V\nDecimal V(8)\nV = 2.5\nKill V\n"
                    "Integer V\nY = V + 1\n",
                    {"X", "Y"}, "X=5\nY=1\n", 0, {}},
            RunCase{"read_after_its_class_was_killed",
                    "Integer V, X\nV = 5\nX = V\nKill [V]\nInteger V, X\nX = V + 1\n",
                    {"X"}, "X=1\n", 0, {}},
            RunCase{"a_local_of_each_call",
                    "Integer X, Y\nCall P\nX = Y\nCall P\nEnd\nSubprog P\nLocal Integer V\n"
                    "Y = V\nV = 5 + Y\nY = V\nEnd\n",
                    {"X", "Y"}, "X=5\nY=5\n", 0, {}},
            RunCase{"read_after_a_callee_moved_its_storage",
                    "Integer N, X, Y\nN = 5\nX = N\nCall P\nY = N + 1\nEnd\nSubprog P\n"
                    "Char Z(250)(200)\nZ(0) = \"abc\"\nEnd\n",
                    {"X", "Y"}, "X=5\nY=6\n", 0, {}},
            RunCase{"loop_reading_a_variable_killed_inside_it",
                    "Integer I, V, S\nV = 2\nFor I = 1 To 3\n  S += V\n  If I = 1 Then\n"
                    "    Kill V\n    Integer V\n    V = 10\n  Endif\nNext\n",
                    {"S"}, "S=22\n", 0, {}}),
        tvlrun_case::releases()),
    tvlrun_case::case_name);

// A variable bound before a Call and reached after it: a callee that changes nothing of the
// caller's (or only its own local class, or takes an argument) leaves the caller's variables as
// they were; one that kills the caller's class or variable, also inside the caller's loop, is
// seen (error 6, never the old storage).
const std::vector<const char*> UNDEFINED_N = {"ERROR 6 N : Undefined variable", "MESSAGE ...",
                                               "Stack generation error"};
const std::vector<const char*> UNDEFINED_A = {"ERROR 6 A : Undefined variable", "MESSAGE ...",
                                               "Stack generation error"};

INSTANTIATE_TEST_SUITE_P(
    BindingsAcrossCalls, Raz,
    ::testing::Combine(
        ::testing::Values(
            RunCase{"empty_call_between_two_additions",
                    "Integer N\nN += 1\nCall P\nN += 1\nEnd\nSubprog P\nEnd\n", {"N"}, "N=2\n",
                    0, {}},
            RunCase{"loop_around_a_call",
                    "Integer I, N\nFor I = 1 To 5\n  N += 1\n  Call P\nNext\nEnd\nSubprog P\nEnd\n",
                    {"I", "N"}, "I=6\nN=5\n", 0, {}},
            RunCase{"class_killed_by_the_callee",
                    "Integer N\nN += 1\nN += 1\nCall P\nN += 5\nEnd\nSubprog P\nKill [V]\nEnd\n",
                    {"N"}, "N=(error 6)\n", 6, UNDEFINED_N},
            RunCase{"variable_killed_by_the_callee",
                    "Integer A\nA += 1\nA += 1\nCall P\nA += 3\nEnd\nSubprog P\nKill A\n"
                    "Integer A\nA = 4\nEnd\n",
                    {"A"}, "A=(error 6)\n", 6, UNDEFINED_A},
            RunCase{"variable_killed_by_the_callee_inside_a_loop",
                    "Local Integer I\nInteger N\nFor I = 1 To 4\n  N += 1\n  If I = 2 Then\n"
                    "    Call P\n  Endif\nNext\nEnd\nSubprog P\nKill N\nInteger N\nN = 10\nEnd\n",
                    {"N"}, "N=(error 6)\n", 6, UNDEFINED_N},
            RunCase{"callee_growing_its_own_buffer_inside_a_loop",
                    "Integer I, N\nFor I = 1 To 4\n  N += 1\n  If I = 2 Then\n    Call P\n"
                    "  Endif\nNext\nEnd\nSubprog P\nInteger T(3000)\nT(2999) = 1\nEnd\n",
                    {"I", "N"}, "I=5\nN=4\n", 0, {}},
            RunCase{"argument_by_value_and_callee_locals",
                    "Integer N\nN += 1\nN += 1\nCall Q(N)\nN += 1\nEnd\nSubprog Q(M)\n"
                    "Local Integer X\nX = M * 2\nEnd\n",
                    {"N"}, "N=3\n", 0, {}},
            RunCase{"callee_killing_its_local_class",
                    "Local Integer N\nInteger Y\nN += 1\nN += 1\nCall P\nN += 1\nY = N\nEnd\n"
                    "Subprog P\nLocal Integer N\nN = 9\nKill [L]\nLocal Integer N\nN = 7\nEnd\n",
                    {"Y"}, "Y=3\n", 0, {}},
            // G's X is the caller's local inside the caller, the global inside P: the second
            // call of P, handed the local class its first call left untouched, must not reach
            // the caller's X through the binding the caller's Gosub made.
            RunCase{"label_shared_by_the_caller_and_a_callee_handed_a_class_again",
                    "Integer X, Y, A, B\nX = 1\nLocal Integer X\nX = 7\nCall P\nGosub G\n"
                    "A = Y\nCall P\nB = Y\nEnd\nSubprog P\nGosub G\nEnd\nG:\nY = X\nReturn\n",
                    {"A", "B"}, "A=7\nB=1\n", 0, {}},
            // Each return puts back the lists of its own level, the innermost first.
            RunCase{"nested_calls_each_with_its_own_local",
                    "Local Integer N\nInteger Y, Z\nN += 1\nN += 1\nCall P\nN += 1\nY = N\nEnd\n"
                    "Subprog P\nLocal Integer N\nN = 9\nCall Q\nN += 1\nZ = N\nEnd\n"
                    "Subprog Q\nLocal Integer N\nN = 7\nEnd\n",
                    {"Y", "Z"}, "Y=3\nZ=10\n", 0, {}},
            // The inner callee catches its own error; back in P, P's error label holds again.
            RunCase{"nested_callee_resuming_its_own_error",
                    "Local Integer N\nInteger Y, Z\nN += 1\nN += 1\nCall P\nN += 1\nY = N\nEnd\n"
                    "Subprog P\nLocal Integer N\nOnerrgo HP\nN = 9\nCall Q\nN += 1\nZ += N\n"
                    "N = 1 / 0\nEnd\nHP:\nZ += 1000\nResume\n"
                    "Subprog Q\nLocal Integer N\nOnerrgo HQ\nN = 1 / 0\nEnd\nHQ:\nZ += 100\n"
                    "Resume\n",
                    {"Y", "Z"}, "Y=3\nZ=1110\n", 0, {}}),
        tvlrun_case::releases()),
    tvlrun_case::case_name);

// An index after a Kill variable: only the S compiler reads one.
INSTANTIATE_TEST_SUITE_P(
    KillIndexed, Raz,
    ::testing::Combine(
        ::testing::Values(RunCase{
            "indexed_variable", "Integer A, B(3)\nA = 1\nKill B(1)\nA = 2\n", {"A"}, "A=1\n",
            111, {"ERROR 111 src/interp/razkill:...kill_i : ", "MESSAGE ...", "...", NO_STACK}}),
        ::testing::Values('S')),
    tvlrun_case::case_name);

// InternalUntrustGlobal (read by the R compiler only), under an access hook that refuses what
// a variable's protection byte submits to it: bit 1 reads (169), bit 2 writes (62).
INSTANTIATE_TEST_SUITE_P(
    Untrust, Raz,
    ::testing::Combine(
        ::testing::Values(
            RunCase{"first_mark_kept",
                    "Integer A, Y\nA = 7\nInternalUntrustGlobal A, 1\n"
                    "InternalUntrustGlobal A, 2\nY = A\nA = 9\n",
                    {"Y"}, "Y=7\n", 62, {"ERROR 62 A...", "MESSAGE ...", "...", NO_STACK},
                    "--refuse-guarded"},
            RunCase{"zero_guards_both", "Integer A, Y\nA = 7\nInternalUntrustGlobal A, 0\nY = A\n",
                    {"Y"}, "Y=0\n", 169, {"ERROR 169 A...", "MESSAGE ...", "...", NO_STACK},
                    "--refuse-guarded"},
            // A guard set after the variable was bound is still asked (mark 2 guards reads).
            RunCase{"guard_set_after_two_additions",
                    "Integer A\nA += 1\nA += 1\nInternalUntrustGlobal A, 2\nA += 1\n", {"A"},
                    "A=(error 169)\n", 169, {"ERROR 169 A...", "MESSAGE ...", "...", NO_STACK},
                    "--refuse-guarded"},
            RunCase{"unmarked_variable_free", "Integer A, Y\nA = 7\nY = A\nA = 9\n", {"Y", "A"},
                    "Y=7\nA=9\n", 0, {}, "--refuse-guarded"},
            RunCase{"local_variable_refused",
                    "Local Integer X\nInteger Y\nInternalUntrustGlobal X, 1\nY = 1\n", {"Y"},
                    "Y=0\n", 34, {"ERROR 34 L...", "MESSAGE ...", "...", NO_STACK},
                    "--refuse-guarded"},
            RunCase{"system_variable_marked",
                    "Char T\ntitre = \"x\"\nInternalUntrustGlobal titre, 2\ntitre = \"y\"\n"
                    "T = titre\n",
                    {"T"}, "T=\n", 169, {"ERROR 169 ...", "MESSAGE ...", "...", NO_STACK},
                    "--refuse-guarded"},
            RunCase{"field_of_an_instance_refused",
                    "Instance P Using PT\nInteger Y\nP = NewInstance PT\n"
                    "InternalUntrustGlobal P.A, 1\nY = 1\n",
                    {"Y"}, "Y=0\n", 34, {"ERROR 34 ...", "MESSAGE ...", "...", NO_STACK},
                    "--refuse-guarded"}),
        ::testing::Values('R')),
    tvlrun_case::case_name);

}  // namespace
