// JSON documents on object instances through tvlrun: ParseInstance, then the object functions
// isValid$, Contains$, Get$, Add$, Remove$, Replace$ and select$ of scripts compiled by the
// class-based compiler (ParseInstance is its statement only).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <tuple>

#include "interp/tvlrun_case.h"

// The common table fixture of tvlrun_case.h is not used here: these cases also lay out the root
// object class.
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(Run);

namespace {

using tvlrun_case::NO_STACK;
using tvlrun_case::RunCase;

// The root object class OBJECT, whose instances hold the documents.
const char* const OBJECT_CLASS = "%%\nMETHOD Constructor\nEND\n";

// Gives each test its own program tree, because the test library builds a new fixture object per
// test. SetUp lays out the tree and compiles the root class; run then writes one script into that
// tree and has it compiled and executed in a single command. Its output goes to expect_run, and a
// traced run also leaves its trace under the same root for run_trace. Any use of run relies on
// SetUp having succeeded.
class JsonRoot : public ::testing::Test {
protected:
    // A fatal assertion that fails here makes the test library skip the test body, so a broken
    // root class shows up as one setup failure and not as a misleading script error.
    void SetUp() override {
        // The layout comes first: both the class compilation below and the script written by run
        // work inside this tree, and an output stream does not create missing folders.
        tvlrun_case::lay_out(root_.path());
        // Every script declares its instances with Using OBJECT, so the class must be compiled
        // before any of them. Its source has only an empty Constructor: the JSON functions the
        // scripts call are not defined in it.
        const tvltest::Output made =
            tvlrun_case::compile_class(root_.path(), "OBJECT", OBJECT_CLASS);
        // The whole standard output is compared, so extra output fails as well as another status.
        // The compiler's error text is added to the failure message, as the status alone would not
        // tell the cause.
        ASSERT_EQ(made.out, "status 0\n") << made.err;
    }

    // Runs the case; environment goes before the command (variables for tvlrun).
    tvltest::Output run(const RunCase& c, const std::string& environment = "") {
        // The stream is a temporary, destroyed at the end of this statement, so the script is
        // flushed and closed before the command below reads it. A named stream would still be
        // open, perhaps with unwritten text. Opening it truncates the file, so a second run in the
        // same test replaces the first script completely.
        std::ofstream(root_.path() / "DEMO" / "TRT" / "MAIN.src") << c.source;
        // Compiling and running share one command, so what is checked covers both steps. MAIN has
        // to match the name of the source file written above.
        std::string options = "--folder DEMO --compile MAIN --run MAIN";
        // The options keep the order of the list, and the expected texts follow it: {"B", "T"}
        // becomes " --print B --print T" and is matched with "B=1\nT=12\n". An empty list adds
        // nothing, as in the cases that end in an error. The std::string is needed since two
        // character pointers cannot be added.
        for (const char* p : c.prints) options += std::string(" --print ") + p;
        // The options of the case itself come last, after the fixed ones and the prints.
        options += std::string(" ") + c.options;
        // The environment text is joined directly to the command, so it must end with a space, as
        // "TVLRUN_TRACE=512 " does; without it the value and the command would run together. The
        // empty default leaves the command unchanged.
        return tvltest::run_shell(
            environment + tvlrun_case::command(root_.path(), 'S', options),
            root_.path() / "stderr");
    }

    // Shared by all runs of one test: scripts, traces and error output of an earlier run stay
    // there until something overwrites or removes them, which matters to a test that calls run
    // more than once.
    tvltest::TempRoot root_;
};

// Adds the case parameter for the tables below. The tests with several checks of their own use
// JsonRoot directly, since they have no parameter and GetParam would fail in them.
class Json : public JsonRoot, public ::testing::WithParamInterface<RunCase> {};

// The single body behind all three tables: a new case needs only a table entry. It runs without
// extra environment, so no trace is requested here.
TEST_P(Json, PrintsStatusAndErrors) { tvlrun_case::expect_run(GetParam(), run(GetParam())); }

// Puts the case name in the test name in place of an index, giving for example
// Parsing/Json.PrintsStatusAndErrors/zero_is_valid. Names must therefore be unique within a table
// and hold only letters, digits and underscores.
std::string case_name(const ::testing::TestParamInfo<RunCase>& info) { return info.param.name; }

// A document parsed from the text doc (a single-quoted Tovrel literal) into P, and the
// variables the cases print.
#define PARSED(doc)                                                                         \
    "Instance P Using OBJECT\nBoolean B, C\nClbfile T\nInteger N\nDecimal M\nFloat F\n"     \
    "ParseInstance P With '" doc "'\n"

// The document of the JSONPath cases.
#define D9                                                                                  \
    PARSED("{\"a\":{\"b\":[1,2,3]},\"s\":\"x\",\"o\":{\"z\":1,\"y\":2},\"p\":[{\"n\":\"u\"," \
           "\"q\":\"k\",\"v\":11},{\"n\":\"w\",\"q\":\"m\",\"v\":5}]}")

// An error display of a failing statement.
#define FAILS(error, statement) {error, "MESSAGE ...: " statement, "...(No Label)", NO_STACK}

// Validity here depends on emptiness as well as syntax: {}, [] and "" parse but give 0, while 0
// and null give 1. A text that fails to parse still leaves an object behind, so select$ returns {}
// and Get$ reports a missing key, not an invalid document. The nesting cases build their text in
// loops: 1,024 opening and 1,024 closing brackets come back as a text of length 2,048, while one
// more level leaves {}. Only a value that is not text makes ParseInstance itself fail, with error
// 10.
INSTANTIATE_TEST_SUITE_P(
    Parsing, Json,
    ::testing::Values(
        RunCase{"text_that_is_not_json_is_an_invalid_empty_document",
                PARSED("not json") "B = P.isValid$()\nT = P.select$(\"$\")\n", {"B", "T"},
                "B=0\nT={}\n", 0, {}},
        RunCase{"member_of_a_text_that_is_not_json", PARSED("not json") "B = P.Get$(\"/a\", T)\n",
                {}, "", 26, FAILS("ERROR 26 Key not found : Internal error", "B = P.Get$(\"/a\", T)")},
        RunCase{"empty_object_is_not_valid", PARSED("{}") "B = P.isValid$()\n", {"B"}, "B=0\n", 0,
                {}},
        RunCase{"empty_array_is_not_valid", PARSED("[]") "B = P.isValid$()\n", {"B"}, "B=0\n", 0,
                {}},
        RunCase{"empty_string_is_not_valid", PARSED("\"\"") "B = P.isValid$()\n", {"B"}, "B=0\n",
                0, {}},
        RunCase{"zero_is_valid", PARSED("0") "B = P.isValid$()\n", {"B"}, "B=1\n", 0, {}},
        RunCase{"null_is_valid", PARSED("null") "B = P.isValid$()\n", {"B"}, "B=1\n", 0, {}},
        // 1,024 nested arrays are a document, 1,025 a parse error (an empty object).
        RunCase{"nesting_of_1024_is_kept",
                "Instance P Using OBJECT\nClbfile S\nInteger I, N\nFor I = 1 To 1024\n"
                "S = S + \"[\"\nNext I\nFor I = 1 To 1024\nS = S + \"]\"\nNext I\n"
                "ParseInstance P With S\nS = P.select$(\"$\")\nN = Len(S)\n",
                {"N"}, "N=2048\n", 0, {}},
        RunCase{"nesting_of_1025_is_a_parse_error",
                "Instance P Using OBJECT\nClbfile S\nInteger I\nFor I = 1 To 1025\n"
                "S = S + \"[\"\nNext I\nFor I = 1 To 1025\nS = S + \"]\"\nNext I\n"
                "ParseInstance P With S\nS = P.select$(\"$\")\n",
                {"S"}, "S={}\n", 0, {}},
        RunCase{"a_value_that_is_not_text", "Instance P Using OBJECT\nParseInstance P With 12\n",
                {}, "", 10, FAILS("ERROR 10 ParseInstance : Invalid calcul mode",
                                  "ParseInstance P With 12")}),
    case_name);

// A missing target is treated differently by each function: Contains$ and Replace$ return 0, Get$
// and Remove$ raise error 26, and Add$ creates it. Add$ onto an existing member returns 0 and
// keeps the old value. In a pointer ~1 stands for a slash and ~0 for a tilde, so "/a~1b/1/~0" goes
// through member a/b and element 1 to member ~, which is 7. For arrays "-" appends, and so does
// the index equal to the length: [1] becomes [1,9] and then, at index 2, [1,9,"z"]. In
// contains_on_a_copy B starts true, so its 0 must come from the call.
INSTANTIATE_TEST_SUITE_P(
    Pointers, Json,
    ::testing::Values(
        RunCase{"get_of_a_number_into_a_text", PARSED("{\"a\":12}") "B = P.Get$(\"/a\", T)\n",
                {"B", "T"}, "B=1\nT=12\n", 0, {}},
        RunCase{"get_of_a_string_has_no_quotes", PARSED("{\"a\":\"ab\"}") "B = P.Get$(\"/a\", T)\n",
                {"T"}, "T=ab\n", 0, {}},
        RunCase{"get_of_an_object_lists_members_by_name",
                PARSED("{\"a\":{\"b\":1,\"a\":2}}") "B = P.Get$(\"/a\", T)\n", {"T"},
                "T={\"a\":2,\"b\":1}\n", 0, {}},
        RunCase{"get_of_an_element_and_an_escaped_name",
                PARSED("{\"a/b\":[5,{\"~\":7}]}") "B = P.Get$(\"/a~1b/1/~0\", N)\n", {"N"},
                "N=7\n", 0, {}},
        RunCase{"get_into_an_integer_of_a_text_that_reads_as_one",
                PARSED("{\"a\":\"42\"}") "B = P.Get$(\"/a\", N)\n", {"N"}, "N=42\n", 0, {}},
        RunCase{"get_into_an_integer_of_a_text_that_does_not",
                PARSED("{\"a\":\"4x\"}") "B = P.Get$(\"/a\", N)\n", {}, "", 26,
                FAILS("ERROR 26 Value is not a number: 4x : Internal error",
                      "B = P.Get$(\"/a\", N)")},
        RunCase{"get_into_an_integer_past_its_range",
                PARSED("{\"a\":3000000000}") "B = P.Get$(\"/a\", N)\n", {}, "", 26,
                FAILS("ERROR 26 Integer out of range : Internal error", "B = P.Get$(\"/a\", N)")},
        RunCase{"get_of_a_decimal_and_a_float",
                PARSED("{\"d\":\"12.25\",\"f\":0.1}") "B = P.Get$(\"/d\", M)\n"
                "C = P.Get$(\"/f\", F)\n",
                {"M", "F"}, "M=12.25\nF=0.1\n", 0, {}},
        RunCase{"get_past_the_end_of_an_array", PARSED("{\"a\":[1]}") "B = P.Get$(\"/a/1\", N)\n",
                {}, "", 26,
                FAILS("ERROR 26 Index exceeds array size : Internal error",
                      "B = P.Get$(\"/a/1\", N)")},
        RunCase{"get_with_a_leading_zero_index", PARSED("{\"a\":[1]}") "B = P.Get$(\"/a/00\", N)\n",
                {}, "", 26,
                FAILS("ERROR 26 Invalid array index : Internal error", "B = P.Get$(\"/a/00\", N)")},
        RunCase{"get_below_a_number", PARSED("{\"a\":1}") "B = P.Get$(\"/a/b\", N)\n", {}, "", 26,
                FAILS("ERROR 26 Expected object or array : Internal error",
                      "B = P.Get$(\"/a/b\", N)")},
        RunCase{"get_with_a_pointer_not_starting_with_a_slash",
                PARSED("{\"a\":1}") "B = P.Get$(\"a\", N)\n", {}, "", 26,
                FAILS("ERROR 26 Unexpected end of jsonpointer input : Internal error",
                      "B = P.Get$(\"a\", N)")},
        RunCase{"get_with_an_escape_cut_short", PARSED("{\"a\":1}") "B = P.Get$(\"/a~\", N)\n", {},
                "", 26,
                FAILS("ERROR 26 Unexpected end of input : Internal error",
                      "B = P.Get$(\"/a~\", N)")},
        RunCase{"get_into_something_not_a_variable", PARSED("{\"a\":1}") "B = P.Get$(\"/a\", 3)\n",
                {}, "", 70,
                FAILS("ERROR 70 Get$ : Invalid parameter type", "B = P.Get$(\"/a\", 3)")},
        RunCase{"path_that_is_not_text", PARSED("{\"a\":1}") "B = P.Contains$(3)\n", {}, "", 70,
                FAILS("ERROR 70 Contains$ : Invalid parameter type", "B = P.Contains$(3)")},
        RunCase{"contains", PARSED("{\"a\":[0]}")
                "B = P.Contains$(\"/a/0\")\nC = P.Contains$(\"/b\")\nN = P.Contains$(\"\")\n",
                {"B", "C", "N"}, "B=1\nC=0\nN=0\n", 0, {}},
        // A copy of the instance does not share its document: it has none.
        RunCase{"contains_on_a_copy",
                PARSED("{\"a\":1}") "Instance Q Using OBJECT\nQ = P.clone()\nB = 1 = 1\n"
                "B = Q.Contains$(\"/a\")\nC = P.Contains$(\"/a\")\n",
                {"B", "C"}, "B=0\nC=1\n", 0, {}},
        RunCase{"get_on_a_copy",
                PARSED("{\"a\":1}") "Instance Q Using OBJECT\nQ = P.clone()\n"
                "B = Q.Get$(\"/a\", N)\n",
                {}, "", 26,
                FAILS("ERROR 26 Invalid JSON document : Internal error", "B = Q.Get$(\"/a\", N)")},
        RunCase{"get_on_a_null_reference",
                "Instance P Using OBJECT\nInteger N\nB = P.Get$(\"/a\", N)\n", {}, "", 133,
                FAILS("ERROR 133 P : Null or invalid reference", "B = P.Get$(\"/a\", N)")},
        RunCase{"add_creates_the_objects_on_the_way",
                PARSED("{}") "B = P.Add$(\"/a/b\", 1)\nC = P.Add$(\"/a/b\", 2)\n"
                "T = P.select$(\"$\")\n",
                {"B", "C", "T"}, "B=1\nC=0\nT={\"a\":{\"b\":1}}\n", 0, {}},
        RunCase{"add_of_an_array_variable",
                PARSED("{}") "Integer V(2)\nV(0) = 4\nV(1) = 5\nB = P.Add$(\"/t\", V)\n"
                "C = P.Add$(\"/t\", V)\nT = P.select$(\"$\")\n",
                {"B", "C", "T"}, "B=1\nC=0\nT={\"t\":[4,5]}\n", 0, {}},
        RunCase{"add_of_one_element_and_appends",
                PARSED("{\"l\":[1]}") "Integer V(2)\nV(1) = 9\nB = P.Add$(\"/l/-\", V(1))\n"
                "C = P.Add$(\"/l/2\", \"z\")\nT = P.select$(\"$\")\n",
                {"B", "C", "T"}, "B=1\nC=1\nT={\"l\":[1,9,\"z\"]}\n", 0, {}},
        RunCase{"add_of_each_value_type",
                PARSED("{}") "Instance Q Using OBJECT\nM = 1.50\nF = 0.5\nB = 1 = 1\n"
                "C = P.Add$(\"/m\", M)\nC = P.Add$(\"/f\", F)\nC = P.Add$(\"/b\", B)\n"
                "C = P.Add$(\"/q\", Q)\nC = P.Add$(\"/s\", 'q')\nT = P.select$(\"$\")\n",
                {"T"}, "T={\"b\":true,\"f\":0.5,\"m\":\"1.5\",\"q\":{},\"s\":\"q\"}\n", 0,
                {}},
        RunCase{"add_of_a_type_outside_the_table",
                PARSED("{}") "Date D\nB = P.Add$(\"/d\", D)\n", {}, "", 26,
                FAILS("ERROR 26 Not implemented (argument type: 307) : Internal error",
                      "B = P.Add$(\"/d\", D)")},
        RunCase{"add_below_a_number", PARSED("{\"a\":1}") "B = P.Add$(\"/a/b\", 1)\n", {}, "", 26,
                FAILS("ERROR 26 Expected object or array : Internal error",
                      "B = P.Add$(\"/a/b\", 1)")},
        RunCase{"replace", PARSED("{\"a\":[1,2]}")
                "B = P.Replace$(\"/a/1\", 7)\nC = P.Replace$(\"/b\", 1)\nT = P.select$(\"$\")\n",
                {"B", "C", "T"}, "B=1\nC=0\nT={\"a\":[1,7]}\n", 0, {}},
        RunCase{"remove", PARSED("{\"a\":[1,2],\"b\":3}")
                "B = P.Remove$(\"/a/0\")\nC = P.Remove$(\"/b\")\nT = P.select$(\"$\")\n",
                {"B", "C", "T"}, "B=1\nC=1\nT={\"a\":[2]}\n", 0, {}},
        // The bound is the document's nesting: a leaf 1,024 objects deep is replaced, and an
        // array of numbers is added whole 1,023 steps down.
        RunCase{"replace_of_a_leaf_at_the_nesting_bound",
                "Instance P Using OBJECT\nBoolean B, C\nClbfile S, T, U\nInteger I\n"
                "For I = 1 To 1024\nS = S + \"/a\"\nT = T + '{\"a\":'\nU = U + \"}\"\nNext I\n"
                "ParseInstance P With T + \"1\" + U\nC = P.Contains$(S)\nB = P.Replace$(S, 2)\n"
                "Integer N\nB = P.Get$(S, N)\n",
                {"B", "C", "N"}, "B=1\nC=1\nN=2\n", 0, {}},
        RunCase{"add_of_an_array_variable_at_1023_steps",
                "Instance P Using OBJECT\nBoolean B\nClbfile S, T\nInteger I, N\nInteger V(2)\n"
                "V(0) = 4\nV(1) = 5\nFor I = 1 To 1023\nS = S + \"/a\"\nNext I\n"
                "ParseInstance P With '{}'\nB = P.Add$(S, V)\nB = P.Get$(S + \"/1\", N)\n",
                {"B", "N"}, "B=1\nN=5\n", 0, {}},
        RunCase{"remove_of_a_missing_member", PARSED("{\"a\":1}") "B = P.Remove$(\"/b\")\n", {},
                "", 26, FAILS("ERROR 26 Key not found : Internal error", "B = P.Remove$(\"/b\")")}),
    case_name);

// select$: one match gives its text, several a JSON array, none the empty text; a query error
// is traced and gives the empty text.
INSTANTIATE_TEST_SUITE_P(
    Queries, Json,
    ::testing::Values(
        RunCase{"member", D9 "T = P.select$(\"$.s\")\n", {"T"}, "T=x\n", 0, {}},
        RunCase{"negative_index", D9 "T = P.select$(\"$.a.b[-1]\")\n", {"T"}, "T=3\n", 0, {}},
        RunCase{"slice", D9 "T = P.select$(\"$.a.b[0:2]\")\n", {"T"}, "T=[1,2]\n", 0, {}},
        RunCase{"slice_with_a_step", D9 "T = P.select$(\"$.a.b[0:3:2]\")\n", {"T"}, "T=[1,3]\n", 0,
                {}},
        RunCase{"reversed_slice", D9 "T = P.select$(\"$.a.b[::-1]\")\n", {"T"}, "T=[3,2,1]\n", 0,
                {}},
        RunCase{"union", D9 "T = P.select$(\"$.a.b[0,2,0]\")\n", {"T"}, "T=[1,3,1]\n", 0, {}},
        RunCase{"wildcard_in_name_order", D9 "T = P.select$(\"$.o.*\")\n", {"T"}, "T=[2,1]\n", 0,
                {}},
        RunCase{"recursive_descent", D9 "T = P.select$(\"$..n\")\n", {"T"}, "T=[\"u\",\"w\"]\n", 0,
                {}},
        RunCase{"filter", D9 "T = P.select$(\"$.p[?(@.v > 10 && @.q == 'k')].n\")\n", {"T"},
                "T=u\n", 0, {}},
        RunCase{"filter_without_parentheses_and_negation",
                D9 "T = P.select$(\"$.p[?!(@.v > 10)].n\")\n", {"T"}, "T=w\n", 0, {}},
        RunCase{"existence_filter", D9 "T = P.select$(\"$.p[?(@.q)]\")\n", {"T"},
                "T=[{\"n\":\"u\",\"q\":\"k\",\"v\":11},{\"n\":\"w\",\"q\":\"m\",\"v\":5}]\n", 0, {}},
        RunCase{"quoted_member", D9 "T = P.select$(\"$['s']\")\n", {"T"}, "T=x\n", 0, {}},
        RunCase{"no_match", D9 "T = \"z\"\nT = P.select$(\"$.a.b[9]\")\n", {"T"}, "T=\n", 0, {}},
        RunCase{"query_cut_short", D9 "T = \"z\"\nT = P.select$(\"$.a[\")\n", {"T"}, "T=\n", 0, {}},
        // Texts are UTF-8 in the document and come back as their characters, as from Get$.
        RunCase{"non_ascii_string_and_object",
                PARSED("{\"e\":\"\u00e9\u20ac\",\"o\":{\"k\":\"\u00e9\"}}")
                "Clbfile U, W\nT = P.select$(\"$.e\")\nB = P.Get$(\"/e\", W)\nC = T = W\n"
                "N = Len(T)\nU = P.select$(\"$.o\")\nM = Len(U)\n",
                {"C", "N", "M"}, "C=1\nN=2\nM=9\n", 0, {}},
        RunCase{"non_ascii_list",
                PARSED("[\"\u00e9\",\"\u20ac\"]") "T = P.select$(\"$[*]\")\nN = Len(T)\n",
                {"N"}, "N=9\n", 0, {}},
        // A result text past 64 MiB is refused rather than built.
        RunCase{"result_past_its_bound",
                PARSED("{\"a\":\"\"}") "Clbfile S, Q\nInteger I\nS = \"x\"\n"
                "For I = 1 To 17\nS = S + S\nNext I\nB = P.Replace$(\"/a\", S)\n"
                "Q = \",'a'\"\nFor I = 1 To 9\nQ = Q + Q\nNext I\n"
                "T = P.select$(\"$['a'\" + Q + \"]\")\n",
                {}, "", 26,
                FAILS("ERROR 26 Query result exceeds 67108864 bytes : Internal error",
                      "T = P.select$(\"$['a'\" + Q + \"]\")")},
        RunCase{"query_without_root", D9 "T = \"z\"\nT = P.select$(\"a.b\")\n", {"T"}, "T=\n", 0,
                {}}),
    case_name);

// Every function writes its path or query on channel 512, and a text that is not JSON, a
// failed pointer and a failed query each write the library's message after "error: ".
TEST_F(JsonRoot, TracesQueriesAndFailures) {
    // The order of the statements matters. The bad text and the cut-short query are only traced,
    // so the script goes on after them; the failing Get$ stands last and gives the run its status
    // 26. T follows the steps: select$ sets it to 1, the broken query empties it, Get$ of /a sets
    // 1 again, and the failed Get$ leaves that 1 to be printed.
    const RunCase c{"traces",
                    "Instance P Using OBJECT\nInstance Q Using OBJECT\nBoolean B\nClbfile T\n"
                    "ParseInstance Q With 'not json'\nParseInstance P With '{\"a\":1}'\n"
                    "B = P.Contains$(\"/a\")\nB = P.Add$(\"/b\", 2)\n"
                    "B = P.Replace$(\"/b\", 3)\nB = P.Remove$(\"/b\")\n"
                    "T = P.select$(\"$.a\")\nT = P.select$(\"$.a[\")\nB = P.Get$(\"/a\", T)\n"
                    "B = P.Get$(\"/z\", T)\n",
                    {"T"}, "T=1\n", 26,
                    FAILS("ERROR 26 Key not found : Internal error", "B = P.Get$(\"/z\", T)")};
    // The output is held to the same exact expectations as in an untraced case, so switching the
    // trace on must not change what the run prints.
    tvlrun_case::expect_run(c, run(c, "TVLRUN_TRACE=512 "));
    // Has to follow the run, which produces the trace; it is found through the root alone.
    const std::string trace = tvlrun_case::run_trace(root_.path());
    // Each text is searched anywhere in the trace, so neither order nor number of occurrences is
    // checked. In "query path [$.a[]" the last bracket belongs to the trace and the query is
    // "$.a[". The parse error is matched only up to its identifier, which leaves the rest of the
    // library's message free. EXPECT lets one run report all missing lines.
    for (const char* line :
         {"error: [json.exception.parse_error.101]", "lookup query [/a]", "add query [/b]",
          "replace query [/b]", "remove query [/b]", "query path [$.a]", "query path [$.a[]",
          "error: unexpected end of query", "get query [/a]", "get query [/z]",
          "error: Key not found"})
        EXPECT_NE(trace.find(line), std::string::npos) << line << " in\n" << trace;
}

// Freeing the instance, alone or with its group, releases its document.
TEST_F(JsonRoot, FreeingTheInstanceReleasesItsDocument) {
    // Both ways of freeing must give the same result, and they run one after the other in the same
    // root, so the second round starts from what the first left behind.
    for (const char* freeing : {"FreeInstance P\n", "FreeGroup P\n"}) {
        // Kept in a named string because the case below receives its c_str(), which is valid only
        // as long as this string lives, and the run still needs it.
        const std::string source =
            std::string("Instance P Using OBJECT\nParseInstance P With '{}'\n") + freeing;
        // Nothing is printed and status 0 is expected, which shows that freeing succeeds but not
        // that the document went; the trace has to prove that.
        const RunCase run_case{"free", source.c_str(), {}, "", 0, {}};
        // Tracing is needed here because the release of the document is visible only in the trace.
        tvlrun_case::expect_run(run_case, run(run_case, "TVLRUN_TRACE=512 "));
        // Read anew in each round, so that it belongs to the freeing statement just run.
        const std::string trace = tvlrun_case::run_trace(root_.path());
        // The search stops at the opening parenthesis, leaving out the argument. The check is not
        // fatal, so a failure of the first form still lets the cleanup and the second form run;
        // the message names the form that failed.
        EXPECT_NE(trace.find("json_free_parser("), std::string::npos) << freeing << trace;
        // Deletes the trace files before the next round. Otherwise the release traced for
        // FreeInstance could still be found after FreeGroup, and the second check would pass
        // without proving anything.
        for (const auto& entry : std::filesystem::recursive_directory_iterator(root_.path()))
            if (entry.path().extension() == ".tra") std::filesystem::remove(entry.path());
    }
}

}  // namespace
