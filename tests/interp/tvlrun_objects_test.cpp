// Object instances through tvlrun: class scripts compiled into DEMO/STC before the run, a main
// script creating, using, freezing and freeing instances in allocation groups. Each case runs
// under both compilers.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "run_root.h"
#include "support/shell_run.h"
#include "support/tmpdir.h"
#include "tvlrun_case.h"

// The common table fixture of tvlrun_case.h is not used here: these cases also lay out classes.
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(Run);

namespace {

namespace fs = std::filesystem;
using tvlrun_case::RunCase;

// Message texts installed into each case's root, so that an expected error line can hold the text
// next to its number. The function-local static is built on the first call and shared by both
// fixtures that use it afterwards. Errors 6 and 160, which cases below provoke, have no entry
// here; a new case that expects a message text needs its number added to this list.
const tvltest::catalogue_lines& catalogue() {
    static const tvltest::catalogue_lines lines = {
        {13,
         {{0, "Errors"},
          {4, "Unknown function"},
          {7, "Non-existent class"},
          {10, "Invalid calcul mode"},
          {20, "File not found"},
          {26, "Internal error"},
          {50, "Domain error"},
          {110, "Variable is not a structure"},
          {133, "Null or invalid reference"},
          {148, "No snapshot"},
          {152, "Read-only instance"},
          {155, "Snapshot instance"},
          {157, "Invalid instance or group"},
          {158, "Requested class is virtual"}}},
    };
    return lines;
}

// Class PT: two fields, a constructor setting A to 5, the constructor with an argument (the
// method named like the class) and a method.
// R refers to another object of the class. Methods: SETA sets A, GETA answers A + 1, TWICE calls SETA on the current object, NEST makes
// a second instance, sets its A and then copies the first instance's A into B.
const char* const PT =
    "INTEGER A\nINTEGER B\nINSTANCE R USING PT\n%%\nMETHOD Constructor\n[R]A = 5\nEND\n"
    "METHOD PT(X)\n[R]A = X\nEND\n"
    "METHOD SETA(X)\n[R]A = X\nEND\n"
    "FMETHOD GETA\nEND [R]A + 1\n"
    "METHOD TWICE\nCALLMET THIS.SETA(20)\n[R]B = [R]A\nEND\n"
    "METHOD NEST\nInstance Q Using PT\nQ = NEWINSTANCE PT\nCALLMET Q.SETA(30)\n"
    "[R]B = [R]A\nEND\n";
// Class HC: HOP answers 1 after Calls of P in L0 to L5, each script named by a literal of its
// own.
const char* const HC =
    "INTEGER A\n%%\nMETHOD Constructor\nEND\nFMETHOD HOP\n"
    "CALL P FROM \"L0\"\nCALL P FROM \"L1\"\nCALL P FROM \"L2\"\nCALL P FROM \"L3\"\n"
    "CALL P FROM \"L4\"\nCALL P FROM \"L5\"\n"
    "END 1\n";
// The script's own body is the leading End, so its effect lies in Subprog P. It adds to an R that
// it does not declare: the calls work on the R of the main script, which is how the totals printed
// there count how many of these scripts ran.
const char* const ADDS_100 = "End\nSubprog P\nR += 100\nEnd\n";
// Class HN: NAME answers "P" after a Call of Q in NM, which calls P in L0 to L7, each script
// named by a literal of its own.
const char* const HN =
    "INTEGER A\n%%\nMETHOD Constructor\nEND\nFMETHOD NAME\nCALL Q FROM \"NM\"\nEND \"P\"\n";
// Eight Calls, L0 to L7, each with a script name of its own. With each of those scripts adding
// 100, one run of Q adds 800 to R.
const char* const CALLS_L0_TO_L7 =
    "End\nSubprog Q\nCall P With From \"L0\"\nCall P With From \"L1\"\n"
    "Call P With From \"L2\"\nCall P With From \"L3\"\nCall P With From \"L4\"\n"
    "Call P With From \"L5\"\nCall P With From \"L6\"\nCall P With From \"L7\"\nEnd\n";
// Class EC: one field and a constructor that is only End.
const char* const EC = "INTEGER A\n%%\nMETHOD Constructor\nEND\n";
// Class VC: no variables, so its instances would have no data: a virtual class.
const char* const VC = "%%\nMETHOD Constructor\nEND\n";

// Classes AA and QQ: their object type codes (0x10441020 and 0x14451020 as references) share
// their low 16 bits, so an instance must know its class by more than those bits. Each has a
// constructor, a constructor with an argument and a method, with values of its own.
const char* const AA =
    "INTEGER A\nINSTANCE R USING AA\n%%\nMETHOD Constructor\n[R]A = 1\nEND\n"
    "METHOD AA(X)\n[R]A = X\nEND\nFMETHOD GETA\nEND [R]A + 10\n";
// The constants differ from those of AA, so a result tells which class's code ran: a plain
// constructor followed by GETA gives 1 + 10 = 11 for AA and 2 + 20 = 22 for QQ. The extra field B
// makes the instance layouts differ too, and objectnbs answers 3 here, with R counted.
const char* const QQ =
    "INTEGER A\nINTEGER B\nINSTANCE R USING QQ\n%%\nMETHOD Constructor\n[R]A = 2\n[R]B = 3\nEND\n"
    "METHOD QQ(X)\n[R]A = X\nEND\nFMETHOD GETA\nEND [R]A + 20\n";

// Class CL: a long text, a dynamic array and a reference to another CL.
const char* const CL = "CLBFILE S\nINTEGER D(1..)\nINSTANCE R USING CL\n%%\nMETHOD Constructor\nEND\n";

using class_list = std::vector<std::pair<const char*, const char*>>;  // name, class script

// One parameter of the Objects suites: the main script with its expected results, and the classes
// that must be compiled before it. Cases are written as nested braces, so the order of the members
// matters; most of them leave out the last one and get its default.
struct ObjectCase {
    RunCase run;
    class_list classes;
    // This is separate from the compiler of the main script, which comes from the second half of
    // the test parameter. A class compiled under one release is therefore used by main scripts of
    // both, which is what the clone cases rely on when they name 'R' or 'S' here.
    char class_release = 'S';  // the compiler of the class scripts
};

// Combine produces each case once per release, and GoogleTest wants unique names within a suite,
// so the release letter is appended: virtual_class becomes virtual_class_R and virtual_class_S.
// Case names have to stay within letters, digits and underscores.
std::string case_name(const ::testing::TestParamInfo<std::tuple<ObjectCase, char>>& info) {
    return std::string(std::get<0>(info.param).run.name) + "_" + std::get<1>(info.param);
}

// Compiles the class script `text` as DEMO/STC/<name> of root under the release.
tvltest::Output compile_class(const fs::path& root, const char* name, const char* text,
                              char release) {
    // The shared helper takes no release, so it serves the 'S' classes and the other releases go
    // through the compile probe below. Both paths have to answer with the same "status 0" text on
    // success, because run_case compares the output without knowing which path was taken.
    if (release == 'S') return tvlrun_case::compile_class(root, name, text);
    fs::create_directories(root / "DEMO" / "STC");
    // The stream is a temporary, so it is flushed and closed at the end of this statement. That
    // matters because the child process started next reads the file; a named stream still open at
    // that point could leave it a partial script.
    std::ofstream(root / "DEMO" / "STC" / (std::string(name) + ".stc")) << text;
    return tvltest::run_shell("TVLDIR=" + tvltest::shell_quoted(root.string()) + " " +
                                  TVL_COMPILE_PROBE + " validate DEMO " + name +
                                  " s --release " + release,
                              root / "probe");
}

// Compiles the classes into DEMO/STC of root and the case's further scripts into DEMO/TRT, writes
// MAIN and runs it under the release.
tvltest::Output run_case(const fs::path& root, const class_list& classes, const RunCase& run,
                         char release, char class_release = 'S') {
    // Classes are compiled in list order and before the main script, which refers to them. The
    // check is an EXPECT because ASSERT macros cannot be used in a function that returns a value:
    // a failed compilation is recorded and the run still goes on, so its own failures may follow
    // in the output.
    for (const auto& [name, text] : classes) {
        const tvltest::Output made = compile_class(root, name, text, class_release);
        EXPECT_EQ(made.out, "status 0\n") << name << made.err;
    }
    // The option string grows in the order tvlrun gets it. For the case with one helper script
    // LIB1 and a print of R it would be: --folder DEMO --compile LIB1 --compile MAIN --run MAIN
    // --user tester --print R.
    std::string options = "--folder DEMO";
    for (const auto& [name, text] : run.scripts) {
        std::ofstream(root / "DEMO" / "TRT" / (std::string(name) + ".src")) << text;
        options += std::string(" --compile ") + name;
    }
    std::ofstream(root / "DEMO" / "TRT" / "MAIN.src") << run.source;
    // MAIN is compiled after the helper scripts that it calls. The user name is fixed because it
    // shows up in the results: the memory map reports carry it in their file names and in their
    // "Created by" line.
    options += " --compile MAIN --run MAIN --user tester";
    // The prints keep the order of the list, and the expected output has one NAME=value line for
    // each in that same order.
    for (const char* p : run.prints) options += std::string(" --print ") + p;
    return tvltest::run_shell(tvlrun_case::command(root, release, options), root / "stderr");
}

// A shorthand for tests that examine the output themselves. It has no helper scripts, and the
// class release defaults to 'S' as in ObjectCase.
tvltest::Output run_case(const fs::path& root, const class_list& classes, const char* source,
                         const std::vector<const char*>& prints, char release,
                         char class_release = 'S') {
    // The name and the expected output, status and errors are left blank, since the other overload
    // reads just the source, the prints and the scripts. The caller has to check the returned
    // status and output.
    return run_case(root, classes, RunCase{"", source, prints, "", 0, {}}, release, class_release);
}

// GoogleTest constructs a new fixture for each parameter, so each case gets an installation of its
// own. Compiled classes, scripts and images of one case cannot influence another, even where both
// use a class named PT.
class Objects : public ::testing::TestWithParam<std::tuple<ObjectCase, char>> {
protected:
    void SetUp() override { tvltest::lay_out_run_root(root_.path(), catalogue()); }

    tvltest::Output run(const ObjectCase& c, char release) {
        // Two releases are passed on: the one from the test parameter for the scripts, and the
        // case's own for its classes. Swapping them would still compile, as both are plain
        // characters.
        return run_case(root_.path(), c.classes, c.run, release, c.class_release);
    }

    tvltest::TempRoot root_;
};

TEST_P(Objects, PrintsStatusAndErrors) {
    const auto& [c, release] = GetParam();
    // The exit status of a run that fails is the number of the error that ended it, so a case
    // expecting "ERROR 133" also lists 133 as its status. Values assigned before the failure are
    // still printed.
    tvlrun_case::expect_run(c.run, run(c, release));
}

// Closing line of the error output in the cases that stop on an error in MAIN with the call stack
// part left without content. Cases that fail before that point expect "Stack generation error"
// instead.
const char* const NO_STACK = "Failed to collect call stack";

// Seven cases under two compilers. In fields_start_empty, Z begins at 3, so the expected 0 must
// come from the new instance. In the null group case, N is null, so P gets a new group; Q joins P
// there, while R is made without naming a group. FreeGroup Q therefore takes P along but leaves R:
// Z becomes 4 from R.A, and the read of P.A ends the run with 133 while Z keeps its 4.
INSTANTIATE_TEST_SUITE_P(
    Creation, Objects,
    ::testing::Combine(
        ::testing::Values(
            ObjectCase{{"constructor_without_arguments",
                        "Instance P Using PT\nInteger Z\nP = NewInstance PT\nZ = P.A\n",
                        {"Z"}, "Z=5\n", 0, {}},
                       {{"PT", PT}}},
            ObjectCase{{"constructor_with_arguments",
                        "Instance P Using PT\nInteger Z\nP = NewInstance PT(7)\nZ = P.A\n",
                        {"Z"}, "Z=7\n", 0, {}},
                       {{"PT", PT}}},
            ObjectCase{{"fields_start_empty",
                        "Instance P Using EC\nInteger Z\nZ = 3\nP = NewInstance EC\nZ = P.A\n",
                        {"Z"}, "Z=0\n", 0, {}},
                       {{"EC", EC}}},
            ObjectCase{{"two_instances_are_apart",
                        "Instance P Using PT\nInstance Q Using PT\nInteger Y, Z\n"
                        "P = NewInstance PT(1)\nQ = NewInstance PT(2)\nY = P.A\nZ = Q.A\n",
                        {"Y", "Z"}, "Y=1\nZ=2\n", 0, {}},
                       {{"PT", PT}}},
            ObjectCase{{"missing_class_is_compiled_once_then_refused",
                        "Instance P Using NOPE\nP = NewInstance NOPE\n", {}, "", 20,
                        {"ERROR 20 of_fsq failed to open ...NOPE.tvl : File not found",
                         "MESSAGE ...: P = NewInstance NOPE", "Stack generation error"}},
                       {}},
            ObjectCase{{"null_object_as_group_makes_a_new_group",
                        "Instance N Using PT\nInstance P Using PT\nInstance Q Using PT\n"
                        "Instance R Using PT\nInteger Z\nP = NewInstance PT Allocgroup N\n"
                        "Q = NewInstance PT(3) Allocgroup P\nR = NewInstance PT(4)\n"
                        "FreeGroup Q\nZ = R.A\nZ = P.A\n",
                        {"Z"}, "Z=4\n", 133,
                        {"ERROR 133 P : Null or invalid reference", "MESSAGE ...: Z = P.A",
                         "...(No Label)", NO_STACK}},
                       {{"PT", PT}}},
            ObjectCase{{"virtual_class",
                        "Instance P Using VC\nP = NewInstance VC\n", {}, "", 158,
                        {"ERROR 158 VC : Requested class is virtual",
                         "MESSAGE ...: P = NewInstance VC", "...(No Label)", NO_STACK}},
                       {{"VC", VC}}}),
        ::testing::Values('R', 'S')),
    case_name);

// Where a case traps the error, the script has an End before the label. In frozen_instance_stays,
// a FreeInstance that went through would stop at that End with Z still 0; Z=5 therefore shows both
// that the error was raised and that the instance kept its value. Freeing and freezing a number
// are told apart: the first gives 50, the second 10. A group is freed through any of its instances
// or by its bracketed name, and instances of another group keep their values.
INSTANTIATE_TEST_SUITE_P(
    Freeing, Objects,
    ::testing::Combine(
        ::testing::Values(
            ObjectCase{{"freed_instance_is_gone",
                        "Instance P Using PT\nInteger Z\nP = NewInstance PT\nFreeInstance P\n"
                        "Z = P.A\n",
                        {}, "", 133,
                        {"ERROR 133 P : Null or invalid reference", "MESSAGE ...: Z = P.A",
                         "...(No Label)", NO_STACK}},
                       {{"PT", PT}}},
            ObjectCase{{"frozen_instance_stays",
                        "Instance P Using PT\nInteger Z\nP = NewInstance PT\n"
                        "FreezeInstance P\nOnerrgo E\nFreeInstance P\nEnd\nE:\nZ = P.A\nEnd\n",
                        {"Z"}, "Z=5\n", 0, {}},
                       {{"PT", PT}}},
            ObjectCase{{"frozen_instance_is_read_only",
                        "Instance P Using PT\nP = NewInstance PT\nFreezeInstance P\n"
                        "FreeInstance P\n",
                        {}, "", 152,
                        {"ERROR 152 FreeInstance : Read-only instance",
                         "MESSAGE ...: FreeInstance P", "...(No Label)", NO_STACK}},
                       {{"PT", PT}}},
            ObjectCase{{"free_a_number", "Integer N\nFreeInstance N\n", {}, "", 50,
                        {"ERROR 50 FreeInstance : Domain error", "MESSAGE ...: FreeInstance N",
                         "...(No Label)", NO_STACK}},
                       {}},
            ObjectCase{{"freeze_a_number", "Integer N\nFreezeInstance N\n", {}, "", 10,
                        {"ERROR 10 FreezeInstance : Invalid calcul mode",
                         "MESSAGE ...: FreezeInstance N", "...(No Label)", NO_STACK}},
                       {}},
            ObjectCase{{"free_group_of_null_reference_does_nothing",
                        "Instance P Using PT\nInteger Z\nFreeGroup P\nZ = 1\n", {"Z"}, "Z=1\n",
                        0, {}},
                       {{"PT", PT}}},
            ObjectCase{{"free_group_frees_every_instance_of_the_group",
                        "Instance P Using PT\nInstance Q Using PT\nInteger Z\n"
                        "P = NewInstance [G1], PT\nQ = NewInstance [G1], PT\nFreeGroup P\n"
                        "Z = Q.A\n",
                        {}, "", 133,
                        {"ERROR 133 Q : Null or invalid reference", "MESSAGE ...: Z = Q.A",
                         "...(No Label)", NO_STACK}},
                       {{"PT", PT}}},
            ObjectCase{{"free_instance_of_a_group_name_frees_all",
                        "Instance P Using PT\nInstance Q Using PT\nInteger Z\n"
                        "P = NewInstance [G1], PT\nQ = NewInstance [G1], PT\nFreeInstance [G1]\n"
                        "Z = P.A\n",
                        {}, "", 133,
                        {"ERROR 133 P : Null or invalid reference", "MESSAGE ...: Z = P.A",
                         "...(No Label)", NO_STACK}},
                       {{"PT", PT}}},
            ObjectCase{{"other_group_survives",
                        "Instance P Using PT\nInstance Q Using PT\nInteger Z\n"
                        "P = NewInstance [G1], PT\nQ = NewInstance [G2], PT(4)\n"
                        "FreeGroup P\nZ = Q.A\n",
                        {"Z"}, "Z=4\n", 0, {}},
                       {{"PT", PT}}}),
        ::testing::Values('R', 'S')),
    case_name);

// In the NEST case, Q.A is set to 30 inside the method and [R] must mean P again afterwards, so
// P.B becomes 5; if Q had stayed current, P.B would be 0. The call cases count by sums. HOP adds 6
// times 100 and its result 1 is added by LIB1, so a round gives 601 and three rounds 1803. NAME
// adds 8 times 100 and LIB1 adds 1, so 801 a round and 2403 in all. A Call that ran the wrong
// script would change the total.
INSTANTIATE_TEST_SUITE_P(
    Methods, Objects,
    ::testing::Combine(
        ::testing::Values(
            ObjectCase{{"method_statement",
                        "Instance P Using PT\nInteger Z\nP = NewInstance PT\n"
                        "Callmet P.SETA(9)\nZ = P.A\n",
                        {"Z"}, "Z=9\n", 0, {}},
                       {{"PT", PT}}},
            ObjectCase{{"method_function",
                        "Instance P Using PT\nInteger Z\nP = NewInstance PT\nZ = Fmet P.GETA\n",
                        {"Z"}, "Z=6\n", 0, {}},
                       {{"PT", PT}}},
            ObjectCase{{"method_on_the_current_object",
                        "Instance P Using PT\nInteger Y, Z\nP = NewInstance PT\n"
                        "Callmet P.TWICE\nY = P.A\nZ = P.B\n",
                        {"Y", "Z"}, "Y=20\nZ=20\n", 0, {}},
                       {{"PT", PT}}},
            ObjectCase{{"nested_instance_leaves_the_outer_current",
                        "Instance P Using PT\nInteger Y, Z\nP = NewInstance PT\n"
                        "Callmet P.NEST\nY = P.A\nZ = P.B\n",
                        {"Y", "Z"}, "Y=5\nZ=5\n", 0, {}},
                       {{"PT", PT}}},
            // The argument's method runs Calls of literals of their own while the Call's
            // literal waits (the last of them takes the place the engine keeps for the Call's
            // name): the Call still runs its own script, each time round.
            ObjectCase{{"calls_inside_an_argument_of_a_call",
                        "Instance O Using HC\nInteger I, R\nO = NewInstance HC\n"
                        "For I = 1 To 3\nCall P(Fmet O.HOP) From \"LIB1\"\nNext\n",
                        {"R"}, "R=1803\n", 0, {}, "",
                        {{"LIB1", "End\nSubprog P(X)\nR += X\nEnd\n"},
                         {"L0", ADDS_100}, {"L1", ADDS_100}, {"L2", ADDS_100}, {"L3", ADDS_100},
                         {"L4", ADDS_100}, {"L5", ADDS_100}}},
                       {{"HC", HC}}},
            // Likewise while the Call's label is worked out, without arguments: the Calls made
            // within an evaluation read their literals anew.
            ObjectCase{{"calls_inside_the_label_of_a_call",
                        "Instance O Using HN\nInteger I, R\nO = NewInstance HN\n"
                        "For I = 1 To 3\nCall =Fmet O.NAME With From \"LIB1\"\nNext\n",
                        {"R"}, "R=2403\n", 0, {}, "",
                        {{"LIB1", "End\nSubprog P\nR += 1\nEnd\n"}, {"NM", CALLS_L0_TO_L7},
                         {"L0", ADDS_100}, {"L1", ADDS_100}, {"L2", ADDS_100}, {"L3", ADDS_100},
                         {"L4", ADDS_100}, {"L5", ADDS_100}, {"L6", ADDS_100}, {"L7", ADDS_100}}},
                       {{"HN", HN}}},
            ObjectCase{{"method_on_a_null_reference",
                        "Instance P Using PT\nInteger Z\nZ = 1\nCallmet P.SETA(9)\nZ = 2\n",
                        {"Z"}, "Z=1\n", 133,
                        {"ERROR 133 P : Null or invalid reference",
                         "MESSAGE ...: Callmet P.SETA(9)", "...(No Label)", "...(No Label)",
                         ""}},
                       {{"PT", PT}}}),
        ::testing::Values('R', 'S')),
    case_name);

// Variables are numbered from 1 in declaration order, so for PT number 2 is B, the count is 3 and
// number 4 is past the end and gives empty text, whereas -1 is an error. T or Z is preset in some
// cases to show that the function overwrote it. In the clone case, Q.A stays 9 after P.A is set to
// 0, but P.R.A = 6 is seen through Q.R, since both references lead to one object.
INSTANTIATE_TEST_SUITE_P(
    ObjectFunctions, Objects,
    ::testing::Combine(
        ::testing::Values(
            ObjectCase{{"type_and_group_names",
                        "Instance P Using PT\nChar T, G\nP = NewInstance [G7], PT\n"
                        "T = P.objecttype()\nG = P.allocgrp()\n",
                        {"T", "G"}, "T=PT\nG=G7\n", 0, {}},
                       {{"PT", PT}}},
            ObjectCase{{"generated_group_name",
                        "Instance N Using PT\nInstance P Using PT\nChar G\n"
                        "P = NewInstance PT Allocgroup N\nG = P.allocgrp()\n",
                        {"G"}, "G=#1\n", 0, {}},
                       {{"PT", PT}}},
            ObjectCase{{"revert_without_enabled_snapshots",
                        "Instance P Using PT\nInteger Z\nP = NewInstance PT\n"
                        "Z = P.reverttosnapshot()\n",
                        {}, "", 148,
                        {"ERROR 148 recover/sysrecover:P  Cbu[... : No snapshot",
                         "MESSAGE ...: Z = P.reverttosnapshot()", "...(No Label)", NO_STACK}},
                       {{"PT", PT}}},
            ObjectCase{{"revert_update_tick_without_enabled_snapshots",
                        "Instance P Using PT\nInteger Z\nP = NewInstance PT\n"
                        "Z = P.revertupdtick()\n",
                        {}, "", 148,
                        {"ERROR 148 updrecover:P Cbu[... : No snapshot",
                         "MESSAGE ...: Z = P.revertupdtick()", "...(No Label)", NO_STACK}},
                       {{"PT", PT}}},
            ObjectCase{{"free_missing_snapshot_is_nothing",
                        "Instance P Using PT\nInteger Z\nZ = 7\nP = NewInstance PT\n"
                        "Z = P.freesnapshot()\n",
                        {"Z"}, "Z=0\n", 0, {}},
                       {{"PT", PT}}},
            ObjectCase{{"type_of_a_null_reference",
                        "Instance P Using PT\nChar T\nT = P.objecttype()\n", {}, "", 133,
                        {"ERROR 133 P : Null or invalid reference",
                         "MESSAGE ...: T = P.objecttype()", "...(No Label)", NO_STACK}},
                       {{"PT", PT}}},
            ObjectCase{{"class_name_answers_without_an_instance",
                        "Char T\nInteger Z\nT = PT.objectvar(2)\nZ = PT.objectnbs()\n",
                        {"T", "Z"}, "T=B\nZ=3\n", 0, {}},
                       {{"PT", PT}}},
            ObjectCase{{"variable_number_past_the_last_is_empty",
                        "Instance P Using PT\nChar T\nT = \"x\"\nP = NewInstance PT\n"
                        "T = P.objectvar(4)\n",
                        {"T"}, "T=\n", 0, {}},
                       {{"PT", PT}}},
            ObjectCase{{"negative_variable_number",
                        "Instance P Using PT\nChar T\nP = NewInstance PT\nT = P.objectvar(-1)\n",
                        {}, "", 50,
                        {"ERROR 50 objectvar : Domain error", "MESSAGE ...: T = P.objectvar(-1)",
                         "...(No Label)", NO_STACK}},
                       {{"PT", PT}}},
            ObjectCase{{"clone_copies_values_and_shares_references",
                        "Instance P Using PT\nInstance Q Using PT\nInteger Y, Z\n"
                        "P = NewInstance PT(9)\nP.R = NewInstance PT(4)\nQ = P.clone()\n"
                        "P.A = 0\nP.R.A = 6\nY = Q.A\nZ = Q.R.A\n",
                        {"Y", "Z"}, "Y=9\nZ=6\n", 0, {}},
                       {{"PT", PT}}},
            ObjectCase{{"clone_lives_in_the_group_of_its_source",
                        "Instance P Using PT\nInstance Q Using PT\nChar G\n"
                        "P = NewInstance [G3], PT\nQ = P.clone()\nG = Q.allocgrp()\n"
                        "FreeGroup P\nG = Q.allocgrp()\n",
                        {}, "", 133,
                        {"ERROR 133 Q : Null or invalid reference",
                         "MESSAGE ...: G = Q.allocgrp()", "...(No Label)", NO_STACK}},
                       {{"PT", PT}}},
            ObjectCase{{"clone_of_a_class_name", "Instance Q Using PT\nQ = PT.clone()\n", {}, "",
                        133,
                        {"ERROR 133 PT : Null or invalid reference",
                         "MESSAGE ...: Q = PT.clone()", "...(No Label)", NO_STACK}},
                       {{"PT", PT}}},
            // Only the root object class has the hidden member that holds a document.
            ObjectCase{{"json_operations_on_a_class_without_documents",
                        "Instance P Using PT\nInteger Z\nP = NewInstance PT\n"
                        "Z = P.isValid$()\n",
                        {}, "", 6,
                        {"ERROR 6 ~\x81 : ", "MESSAGE ...: Z = P.isValid$()",
                         "Stack generation error"}},
                       {{"PT", PT}}},
            ObjectCase{{"type_of_a_number", "Integer P\nChar T\nT = P.objecttype()\n", {}, "",
                        110,
                        {"ERROR 110 P : Variable is not a structure",
                         "MESSAGE ...: T = P.objecttype()", "...(No Label)", NO_STACK}},
                       {}}),
        ::testing::Values('R', 'S')),
    case_name);

// Declarations of the clone cases and the 3,002-character text they set in P.S.
#define CLONES                                                                              \
    "Instance P Using CL\nInstance Q Using CL\nInteger I, N, M\nP = NewInstance CL\n"        \
    "For I = 1 To 300\nP.S = P.S + \"0123456789\"\nNext I\nP.S = P.S + \"ab\"\n"

// The copy is the whole instance, extents included: a long text, the elements of a dynamic array,
// and the copy's own storage, which it can grow without touching the source.
INSTANTIATE_TEST_SUITE_P(
    Clones, Objects,
    ::testing::Combine(
        ::testing::Values(
            ObjectCase{{"long_text",
                        CLONES "Q = P.clone()\nN = Len(Q.S)\nQ.S = Q.S + \"c\"\nM = Len(Q.S)\n"
                               "I = Len(P.S)\n",
                        {"N", "M", "I"}, "N=3002\nM=3003\nI=3002\n", 0, {}},
                       {{"CL", CL}},
                       'R'},
            ObjectCase{{"dynamic_array",
                        CLONES "For I = 1 To 40\nP.D(I) = I * 3\nNext I\nQ = P.clone()\n"
                               "P.D(7) = 0\nQ.D(8) = 1\nQ.D(41) = 5\nN = Q.D(7) + Q.D(40)\n"
                               "M = Q.D(41) + P.D(8)\nI = P.D(41)\n",
                        {"N", "M", "I"}, "N=141\nM=29\nI=0\n", 0, {}},
                       {{"CL", CL}},
                       'R'},
            ObjectCase{{"dynamic_array_of_the_class_based_compiler",
                        CLONES "For I = 1 To 40\nP.D(I) = I * 3\nNext I\nQ = P.clone()\n"
                               "N = Q.D(7) + Q.D(40)\n",
                        {"N"}, "N=141\n", 0, {}},
                       {{"CL", CL}},
                       'S'},
            ObjectCase{{"nested_reference_is_shared",
                        CLONES "P.R = NewInstance CL\nP.R.S = P.S\nQ = P.clone()\n"
                               "N = Len(Q.R.S)\nQ.R.S = \"x\"\nM = Len(P.R.S)\nI = Len(Q.S)\n",
                        {"N", "M", "I"}, "N=3002\nM=1\nI=3002\n", 0, {}},
                       {{"CL", CL}},
                       'R'}),
        ::testing::Values('R', 'S')),
    case_name);

// Declarations of the cases on AA and QQ.
#define ALIKE "Instance P Using AA\nInstance Q Using QQ\nInstance U Using QQ\nInteger Y, Z, W\nChar T, G\n"

// The last case shows the two type codes in decimal: 272896032 is 0x10441020 and 340070432 is
// 0x14451020, both ending in 0x1020, so a comparison of the low half alone would let P = Q pass.
// In raz_clone_and_free_of_each, Raz clears the nested object, whose B goes from 9 to 0, while Q
// keeps its B of 3 and hands it to the clone U. The final Y = 1 in the freeing cases shows that
// the run got past all of them.
INSTANTIATE_TEST_SUITE_P(
    ClassesAlikeInLowBits, Objects,
    ::testing::Combine(
        ::testing::Values(
            ObjectCase{{"each_constructor",
                        ALIKE "P = NewInstance AA\nQ = NewInstance QQ\nY = P.A\nZ = Q.A\nW = Q.B\n",
                        {"Y", "Z", "W"}, "Y=1\nZ=2\nW=3\n", 0, {}},
                       {{"AA", AA}, {"QQ", QQ}}},
            ObjectCase{{"each_constructor_with_an_argument_other_order",
                        ALIKE "Q = NewInstance QQ(5)\nP = NewInstance AA(4)\nY = P.A\nZ = Q.A\n",
                        {"Y", "Z"}, "Y=4\nZ=5\n", 0, {}},
                       {{"AA", AA}, {"QQ", QQ}}},
            ObjectCase{{"each_method_and_type",
                        ALIKE "P = NewInstance AA\nQ = NewInstance QQ\nY = Fmet P.GETA\n"
                              "Z = Fmet Q.GETA\nT = P.objecttype()\nG = Q.objecttype()\n"
                              "W = Q.objectnbs()\n",
                        {"Y", "Z", "T", "G", "W"}, "Y=11\nZ=22\nT=AA\nG=QQ\nW=3\n", 0, {}},
                       {{"AA", AA}, {"QQ", QQ}}},
            ObjectCase{{"raz_clone_and_free_of_each",
                        ALIKE "P = NewInstance AA\nQ = NewInstance QQ\nQ.R = NewInstance QQ\n"
                              "Q.R.B = 9\nRaz Q.R\nZ = Q.R.B\nU = Q.clone()\nW = U.B\n"
                              "FreeInstance Q\nFreeInstance P\nFreeInstance U\nY = 1\n",
                        {"Y", "Z", "W"}, "Y=1\nZ=0\nW=3\n", 0, {}},
                       {{"AA", AA}, {"QQ", QQ}}},
            ObjectCase{{"free_group_of_both",
                        ALIKE "P = NewInstance [G1], AA\nQ = NewInstance [G1], QQ\n"
                              "U = NewInstance [G1], QQ\nFreeInstance P\nFreeGroup Q\n"
                              "P = NewInstance [G1], AA\nFreeInstance [G1]\nY = 1\n",
                        {"Y"}, "Y=1\n", 0, {}},
                       {{"AA", AA}, {"QQ", QQ}}},
            ObjectCase{{"reference_of_one_refused_by_the_other",
                        ALIKE "P = NewInstance AA\nQ = NewInstance QQ\nP = Q\n", {}, "", 10,
                        {"ERROR 10 rs2vad type:272896032 ref_typ:340070432 : ",
                         "MESSAGE ...: P = Q", "...(No Label)", NO_STACK}},
                       {{"AA", AA}, {"QQ", QQ}}}),
        ::testing::Values('R', 'S')),
    case_name);

// The objects memory map written by heapdmp into DEMO/TRA.
class HeapDump : public ::testing::Test {
protected:
    // The engine writes its reports into DEMO/TRA and does not create that directory itself, as
    // the test without it checks. It is laid out here so that the other tests can find their
    // reports there.
    void SetUp() override {
        tvltest::lay_out_run_root(root_.path(), catalogue());
        fs::create_directories(root_.path() / "DEMO" / "TRA");
    }
    // Lists what the run left in DEMO/TRA, with full paths. The directory has to exist, since
    // directory_iterator throws otherwise.
    std::vector<fs::path> reports() const {
        std::vector<fs::path> found;
        for (const auto& entry : fs::directory_iterator(root_.path() / "DEMO" / "TRA"))
            found.push_back(entry.path());
        // Directory iteration has no defined order, but callers index the result. The test with
        // two reports depends on the sorted order, expecting the runtime's "objectdmp_rtme_" file
        // at index 0 and the one of NewInstance at index 1.
        std::sort(found.begin(), found.end());
        return found;
    }
    tvltest::TempRoot root_;
};

// Lines come back without their newline. A file that cannot be opened gives an empty list rather
// than an error, so callers check the size before they index.
std::vector<std::string> file_lines(const fs::path& file) {
    std::ifstream in(file);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// The first line that starts with head, or "" when none does.
std::string line_at(const std::vector<std::string>& lines, const std::string& head) {
    // Calling rfind with position 0 can match only at the start of the line, so this is a prefix
    // test. The first match wins: a head that is too short may pick up an earlier line of the
    // report.
    for (const std::string& line : lines)
        if (line.rfind(head, 0) == 0) return line;
    return "";
}

// Class BIG: 32,000 bytes of data, so that some two thousand instances fill the instance memory
// of the test engine (64 MiB).
const char* const BIG = "INTEGER X(8000)\n%%\nMETHOD Constructor\nEND\n";

// An instance allocation that runs out of memory writes the runtime's report (no class named) and
// fails with 160, whose detail is that report's path; NewInstance then writes its own report for
// the class and the trace record of its failure. The reports are written through the file layer
// (its trace of opened files names them), so that they go where the folder lives.
TEST_F(HeapDump, FailedAllocationWritesTheReports) {
    fs::create_directories(root_.path() / "tmp");
    const tvltest::Output made = tvlrun_case::compile_class(root_.path(), "BIG", BIG);
    ASSERT_EQ(made.out, "status 0\n") << made.err;
    // The loop asks for 5000 instances of 32,000 bytes, 160,000,000 bytes in all, against
    // 67,108,864 available, so it must fail near instance 2,097. Giving P a new instance does not
    // release the former one. The error handler stores the number in E; had the loop finished, End
    // would have been reached with E still 0.
    std::ofstream(root_.path() / "DEMO" / "TRT" / "MAIN.src")
        << "Instance P Using BIG\nInteger I, E\nOnerrgo F\nFor I = 1 To 5000\n"
           "P = NewInstance BIG\nNext I\nEnd\nF:\nE = errn\nEnd\n";
    // The trace variable stands before the command as a shell assignment, so it applies to this
    // run alone. The checks on the trace at the end of the test need it.
    const tvltest::Output r = tvltest::run_shell(
        "TVLRUN_TRACE=4608 " +
            tvlrun_case::command(root_.path(), 'S',
                                 "--folder DEMO --compile MAIN --run MAIN --user tester "
                                 "--print E"),
        root_.path() / "stderr");
    // The script's own handler takes the error, so the process ends normally; the failure is
    // visible only in E.
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "E=160\n");
    const std::vector<fs::path> found = reports();
    // An ASSERT, because both entries are indexed below: one report from the failed allocation and
    // one from NewInstance.
    ASSERT_EQ(found.size(), 2u);
    const std::string name = found[0].filename().string();
    EXPECT_EQ(name.rfind("objectdmp_rtme_tester_", 0), 0u) << name;
    EXPECT_EQ(name.substr(name.size() - 6), "_0.tra") << name;

    const std::vector<std::string> runtime = file_lines(found[0]);
    ASSERT_GE(runtime.size(), 4u);
    // Both reports share this heading, and index 3 tells them apart: the runtime's report has a
    // "Context" line there, the one of NewInstance names the class it was creating.
    EXPECT_EQ(runtime[0], "----------------------- OBJECTS MEMORY MAP ----------------------");
    EXPECT_EQ(runtime[3].rfind("Context : ", 0), 0u) << runtime[3];
    EXPECT_EQ(line_at(runtime, "Class @DEMO.STC/BIG$tvl").find(" instances, 0 bytes"),
              std::string::npos);

    const std::vector<std::string> creation = file_lines(found[1]);
    ASSERT_GE(creation.size(), 4u);
    EXPECT_EQ(creation[3], "Object trying to create : BIG");
    // The blank after the number belongs to the line as written, and the comparison is exact.
    EXPECT_EQ(line_at(creation, "Last error number : "), "Last error number : 160 ");
    // This ties the two reports together: the second one quotes the error detail, which is the
    // path of the first. It also confirms the order in which they were made, as the path must be
    // known before the second is written.
    EXPECT_EQ(line_at(creation, "Last error information : "),
              "Last error information : " + found[0].string());
    const std::string trace = tvlrun_case::run_trace(root_.path());
    EXPECT_NE(trace.find("NewInstance(BIG) failed with 160"), std::string::npos);
    // Each report path is turned into the name the file layer uses, with the extension after a
    // dollar sign: a file DEMO/TRA/x_0.tra is looked up as @DEMO.TRA/x_0$tra. Finding that name
    // shows the report was not written by going round the layer.
    for (const fs::path& report : found) {
        const std::string canonical = "@DEMO.TRA/" + report.stem().string() + "$tra";
        EXPECT_NE(trace.find("tvf_open(can:" + canonical + ", mode:w+,"), std::string::npos)
            << canonical;
        // The report must also have been closed through the same layer, not just opened.
        EXPECT_NE(trace.find(";" + canonical + ";close;"), std::string::npos) << canonical;
    }
}

// Without a TRA directory no report can be written: the allocation still fails with 160 (the
// dump's own failure is not what the program sees) and the detail is empty.
TEST_F(HeapDump, FailedAllocationWithoutReportDirectoryStillGives160) {
    // Undoes what SetUp laid out, before the run starts, so that the dump has nowhere to write.
    fs::remove_all(root_.path() / "DEMO" / "TRA");
    const tvltest::Output made = tvlrun_case::compile_class(root_.path(), "BIG", BIG);
    ASSERT_EQ(made.out, "status 0\n") << made.err;
    // M starts as "x" so that an empty M afterwards can only come from errm, and not from a
    // variable that was never assigned. The rest is the same exhausting loop as in the test above.
    std::ofstream(root_.path() / "DEMO" / "TRT" / "MAIN.src")
        << "Instance P Using BIG\nInteger I, E\nChar M\nM = \"x\"\nOnerrgo F\n"
           "For I = 1 To 5000\nP = NewInstance BIG\nNext I\nEnd\nF:\nE = errn\nM = errm\nEnd\n";
    const tvltest::Output r = tvltest::run_shell(
        tvlrun_case::command(root_.path(), 'S',
                             "--folder DEMO --compile MAIN --run MAIN --print E --print M"),
        root_.path() / "stderr");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "E=160\nM=\n");
    // The engine must not have made the directory on its own. The reports() helper cannot be used
    // here, as it would throw on the missing directory.
    EXPECT_FALSE(fs::exists(root_.path() / "DEMO" / "TRA"));
}

// A class program name longer than 34 characters is cut so that "Class " and the name make 40
// characters; a group's share is its bytes as a whole percentage, rounded down, of the instance
// memory in use when the dump began.
TEST_F(HeapDump, LongClassNameIsCutAndTheShareRoundedDown) {
    // The report prefixes the class with "@DEMO.STC/", which is 10 characters, so 24 characters of
    // this name fit into the 34 that remain. The expected line therefore ends in "FORTYCH" and has
    // no "$tvl" part.
    const char* const LONG = "ACLASSWITHANAMEOFFORTYCHARACTERSXXXXXXX";
    // The groups are made very unequal on purpose: G1 holds one small instance, G2 two of 32,000
    // bytes each. That gives one share close to zero and one close to the whole, where rounding
    // shows.
    const tvltest::Output r = run_case(
        root_.path(), {{LONG, "INTEGER X(10)\n%%\nMETHOD Constructor\nEND\n"}, {"BIG", BIG}},
        "Instance P Using ACLASSWITHANAMEOFFORTYCHARACTERSXXXXXXX\nInstance Q Using BIG\n"
        "Clbfile T\nP = NewInstance [G1], ACLASSWITHANAMEOFFORTYCHARACTERSXXXXXXX\n"
        "Q = NewInstance [G2], BIG\nQ = NewInstance [G2], BIG\nT = heapdmp()\n",
        {"T"}, 'S');
    ASSERT_EQ(r.status, 0) << r.err;
    const std::vector<fs::path> found = reports();
    ASSERT_EQ(found.size(), 1u);
    const std::vector<std::string> lines = file_lines(found[0]);
    EXPECT_EQ(line_at(lines, "Class @DEMO.STC/ACL"),
              "Class @DEMO.STC/ACLASSWITHANAMEOFFORTYCH: 1 instances, 43 bytes");
    const std::string heap = line_at(lines, "HEAP MAXMEM: ");
    const size_t at = heap.find("HEAP MEMORY USED : ");
    ASSERT_NE(at, std::string::npos) << heap;
    // The offset 19 is the length of "HEAP MEMORY USED : ", and 14 further down that of "Memory
    // used : ". The conversion stops at the first character that is not a digit, so the text after
    // the number does no harm.
    const uint64_t used = std::stoull(heap.substr(at + 19));
    // The amount is the divisor of the shares computed below, so a zero has to stop the test here.
    ASSERT_GT(used, 0u);
    for (const char* group : {"G1", "G2"}) {
        const std::string line = line_at(lines, std::string("Allocation group : ") + group);
        const size_t from = line.find("Memory used : ");
        ASSERT_NE(from, std::string::npos) << group;
        const uint64_t bytes = std::stoull(line.substr(from + 14));
        // The multiplication comes first because the division is on integers: bytes / used would
        // already be 0 for any group smaller than the total. The division then drops the fraction,
        // which is the rounding the report is held to.
        const std::string share = " bytes : " + std::to_string(bytes * 100 / used) + "%";
        // Keeps the subtraction in the next line from wrapping around when the line is shorter
        // than the expected ending.
        ASSERT_GE(line.size(), share.size()) << line;
        EXPECT_EQ(line.substr(line.size() - share.size()), share) << line;
    }
    // A fixed value besides the computed ones. Counting data alone, G2 has 64,000 of 64,043 bytes,
    // about 99.9 percent; rounding down prints 99, whereas rounding to the nearest would print
    // 100.
    EXPECT_NE(line_at(lines, "Allocation group : G2").find(" : 99%"), std::string::npos);
}

// Three instances are made and two freed before the dump, which leaves Q in G1. This checks both
// that a freed instance is no longer counted and that a group without instances is no longer
// listed.
TEST_F(HeapDump, ListsTheGroupsAndTheirClasses) {
    const tvltest::Output r = run_case(
        root_.path(), {{"PT", PT}},
        "Instance P Using PT\nInstance Q Using PT\nInstance D Using PT\nClbfile T\n"
        "D = NewInstance PT\nP = NewInstance [G1], PT\nQ = NewInstance [G1], PT\n"
        "FreeInstance P\nFreeInstance D\nT = heapdmp()\n",
        {"T"}, 'S');
    ASSERT_EQ(r.status, 0) << r.err;
    const std::vector<fs::path> found = reports();
    ASSERT_EQ(found.size(), 1u);
    const std::string name = found[0].filename().string();
    EXPECT_EQ(name.rfind("objectdmp_user_tester_", 0), 0u) << name;
    EXPECT_EQ(name.substr(name.size() - 6), "_0.tra") << name;
    // The function answers the full path of the report, so a script can open it directly.
    EXPECT_EQ(r.out, "T=" + found[0].string() + "\n");
    std::ifstream in(found[0]);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines[0], "----------------------- OBJECTS MEMORY MAP ----------------------");
    EXPECT_EQ(lines[1], "Created by : tester");
    // Gives the index of the first line with this beginning, or the number of lines when there is
    // none. The index is needed, unlike in line_at, because the lines that follow the group
    // heading are checked by position.
    const auto at = [&](const std::string& head) {
        for (size_t i = 0; i < lines.size(); ++i)
            if (lines[i].rfind(head, 0) == 0) return i;
        return lines.size();
    };
    // The default group lost its only instance and is gone; G1 keeps one.
    EXPECT_EQ(at("Allocation group : default"), lines.size());
    const size_t group = at("Allocation group : G1, Memory used : ");
    // Covers two failures at once: a missing group, for which the index equals the number of
    // lines, and a report that breaks off inside the group's block.
    ASSERT_LT(group + 3, lines.size());
    EXPECT_EQ(lines[group + 1], std::string(65, '-'));
    const std::string& cls = lines[group + 2];
    // A short name is padded, so the separator stands at column 40 just as it does for a name that
    // was cut.
    EXPECT_EQ(cls.find(": "), 40u) << cls;
    EXPECT_EQ(cls.rfind("Class @DEMO.STC/PT$tvl", 0), 0u) << cls;
    EXPECT_NE(cls.find(": 1 instances, "), std::string::npos) << cls;
    EXPECT_EQ(cls.substr(cls.size() - 6), " bytes") << cls;
    // The blank line right after the first class line shows that the group lists one class and
    // that its block ends there.
    EXPECT_EQ(lines[group + 3], "");
}

// Each class of a group gets the bytes of its own instances, also when the type codes of two
// classes share their low 16 bits.
TEST_F(HeapDump, TotalsOfClassesAlikeInLowBits) {
    // One instance of each class goes into the same group. Totals kept by the low 16 bits, 0x1020
    // for both, would merge the two classes or leave one of them without bytes.
    const tvltest::Output r = run_case(
        root_.path(), {{"AA", AA}, {"QQ", QQ}},
        "Instance P Using AA\nInstance Q Using QQ\nClbfile T\nP = NewInstance [G1], AA\n"
        "Q = NewInstance [G1], QQ\nT = heapdmp()\n",
        {"T"}, 'S');
    ASSERT_EQ(r.status, 0) << r.err;
    const std::vector<fs::path> found = reports();
    ASSERT_EQ(found.size(), 1u);
    std::ifstream in(found[0]);
    std::vector<std::string> classes;
    for (std::string line; std::getline(in, line);)
        if (line.rfind("Class ", 0) == 0) classes.push_back(line);
    // Exactly one line per class. Together with the checks in the loop, this rules out a merged
    // line with 2 instances as well as a line whose bytes were credited to the other class.
    ASSERT_EQ(classes.size(), 2u);
    for (const std::string& line : classes) {
        EXPECT_NE(line.find(": 1 instances, "), std::string::npos) << line;
        EXPECT_EQ(line.find(" instances, 0 bytes"), std::string::npos) << line;
    }
}

// An instance freed while a snapshot still refers to it stays, marked deleted: its clone is
// refused with 133 before anything is made, so no copy is left in the group.
TEST_F(HeapDump, CloneOfADeletedInstanceIsRefusedWithoutACopy) {
    // P.R refers to Q when the snapshot is taken, so freeing Q afterwards leaves something that
    // P.R can still reach. The clone then fails and jumps to F, where the map is written at once
    // and shows the group just as the refusal left it. A clone that succeeded would stop at End,
    // with E at 0 and no report.
    const tvltest::Output r = run_case(
        root_.path(), {{"PT", PT}},
        "Instance P Using PT\nInstance Q Using PT\nInstance S Using PT\nInstance U Using PT\n"
        "Integer E\nClbfile T\nOnerrgo F\nP = NewInstance [G1], PT\nQ = NewInstance [G1], PT\n"
        "P.R = Q\nP.snapshotenabled = 1\nS = P.snapshot\nFreeInstance Q\nU = P.R.clone()\nEnd\n"
        "F:\nE = errn\nT = heapdmp()\nEnd\n",
        {"E"}, 'S');
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "E=133\n") << r.err;
    const std::vector<fs::path> found = reports();
    ASSERT_EQ(found.size(), 1u);
    // P, the freed Q and P's snapshot, 20 bytes each; a copy would add its own 20.
    EXPECT_EQ(line_at(file_lines(found[0]), "Class @DEMO.STC/PT$tvl"),
              "Class @DEMO.STC/PT$tvl                  : 2 instances, 60 bytes");
}

TEST_F(HeapDump, TheDefaultGroupIsNamedDefault) {
    const tvltest::Output r = run_case(
        root_.path(), {{"PT", PT}},
        "Instance P Using PT\nClbfile T\nP = NewInstance PT\nT = heapdmp()\n", {"T"}, 'S');
    ASSERT_EQ(r.status, 0) << r.err;
    const std::vector<fs::path> found = reports();
    ASSERT_EQ(found.size(), 1u);
    std::ifstream in(found[0]);
    // The extra parentheses around the first iterator are needed: without them the line would
    // declare a function named text. The whole file is read as one string so that the search below
    // can include the newline.
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The leading newline ties the match to the start of a line.
    EXPECT_NE(text.find("\nAllocation group : default, Memory used : "), std::string::npos)
        << text;
}

// All requests are made in one run, and T keeps just the last answer. The empty T therefore
// belongs to request 52, while the file count shows that the 51 before it each left a report of
// its own.
TEST_F(HeapDump, TheFiftySecondRequestWritesNothing) {
    const tvltest::Output r = run_case(
        root_.path(), {},
        "Clbfile T\nInteger I\nFor I = 1 To 52\nT = heapdmp()\nNext I\n", {"T"}, 'S');
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "T=\n");
    EXPECT_EQ(reports().size(), 51u);
}

// dumpfde writes the table-description cache into the installation's tmp directory and answers
// its path; when the dump cannot be written (tmp is a plain file) the function still succeeds,
// with empty text.
class CacheDump : public ::testing::TestWithParam<char> {
protected:
    // Each release gets a fresh installation, which matters because the test replaces the tmp
    // directory.
    void SetUp() override { tvltest::lay_out_run_root(root_.path(), catalogue()); }
    tvltest::TempRoot root_;
};

// Runs the same script twice in one installation, first with the dump blocked and then with it
// possible. The failing run comes first, so a dump left by the good run cannot be mistaken for its
// result.
TEST_P(CacheDump, TableDescriptionCache) {
    // T is preset to "x" so that an empty T shows the function's answer was assigned. Z = 1 comes
    // after the call and shows that the script went on.
    const char* source = "Clbfile T\nInteger Z\nT = \"x\"\nT = dumpfde()\nZ = 1\n";
    // The directory, if there is one, must be gone with its contents before a plain file can take
    // its name. With a file in its place, nothing can be created below tmp.
    fs::remove_all(root_.path() / "tmp");
    std::ofstream(root_.path() / "tmp") << "not a directory";
    const tvltest::Output none = run_case(root_.path(), {}, source, {"T", "Z"}, GetParam());
    EXPECT_EQ(none.status, 0) << none.err;
    EXPECT_EQ(none.out, "T=\nZ=1\n") << none.err;

    // The plain file has to go first, as a directory cannot be created under a name that is in
    // use.
    fs::remove(root_.path() / "tmp");
    fs::create_directories(root_.path() / "tmp");
    const tvltest::Output made = run_case(root_.path(), {}, source, {"T"}, GetParam());
    ASSERT_EQ(made.status, 0) << made.err;
    const std::string head = "T=" + (root_.path() / "tmp" / "fde_cache_").string();
    // An ASSERT, since the next line cuts the path out of this output by position.
    ASSERT_EQ(made.out.rfind(head, 0), 0u) << made.out;
    // Takes off the 2 characters of "T=" in front and the newline at the end, 3 in all, which
    // leaves the bare path.
    const fs::path dump = made.out.substr(2, made.out.size() - 3);
    EXPECT_EQ(dump.extension(), ".tra");
    std::ifstream in(dump);
    std::string first;
    std::getline(in, first);
    // Checks the column headings at the start of the dump, so the path does not merely exist as
    // text but leads to a file with the table in it.
    EXPECT_EQ(first.rfind("Group Nr; Group Size;Abbreviation;", 0), 0u) << dump;
}

INSTANTIATE_TEST_SUITE_P(Releases, CacheDump, ::testing::Values('R', 'S'),
                         tvlrun_case::release_name);

}  // namespace
