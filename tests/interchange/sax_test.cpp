// Saxparse in scripts: the labels named by tvlsax called for each kind of event with the event's
// data, the split of an option into script and label, the errors of the text and of a label, and
// a label that parses again.
#include <string>

#include "interchange/xml_run.h"

namespace {

// Labels that append "<event>:<arguments>|" to the global L.
const std::string LABELS =
    "End\n"
    "Subprog HST(N, C, A, V)\nL = L + \"S:\" + N + \",\" + num$(C) + \",\" + A(0) + \"=\" + V(0) + "
    "\"|\"\nEnd\n"
    "Subprog HEN(N)\nL = L + \"E:\" + N + \"|\"\nEnd\n"
    "Subprog HCH(T)\nL = L + \"C:\" + T + \"|\"\nEnd\n"
    "Subprog HDF(T)\nL = L + \"D:\" + T + \"|\"\nEnd\n"
    "Subprog HPI(T, D)\nL = L + \"P:\" + T + \",\" + D + \"|\"\nEnd\n"
    "Subprog HCO(T)\nL = L + \"O:\" + T + \"|\"\nEnd\n"
    "Subprog HNS(P, U)\nL = L + \"N:\" + P + \",\" + U + \"|\"\nEnd\n"
    "Subprog HNE(P)\nL = L + \"n:\" + P + \"|\"\nEnd\n"
    "Subprog HXD(V, E, S)\nL = L + \"X:\" + V + \",\" + E + \",\" + num$(S) + \"|\"\nEnd\n"
    "Subprog HCS\nL = L + \"[|\"\nEnd\n"
    "Subprog HCE\nL = L + \"]|\"\nEnd\n";

const char* const LABEL_NAMES[] = {"HDF", "HST", "HEN", "HCH", "HPI", "HCO",
                                   "HNS", "HNE", "HXD", "HCS", "HCE"};

// The options set for the given kinds, then the text T parsed.
std::string script(const std::string& kinds, const std::string& text) {
    std::string s = "Global Clbfile L\nClbfile T\n";
    for (char k : kinds) {
        const int i = k - 'a';
        s += "tvlsax(" + std::to_string(i) + ") = \"" + LABEL_NAMES[i] + "\"\n";
    }
    return s + "T = \"" + text + "\"\nSaxparse T\n" + LABELS;
}

struct EventCase {
    const char* name;
    std::string kinds;  // the options set: 'a' for 0, 'b' for 1 ...
    std::string text;
    std::string events;
};

class Events : public ::testing::TestWithParam<EventCase> {};

TEST_P(Events, LabelsCalledInOrder) {
    const EventCase& c = GetParam();
    xml_run::Root root;
    const tvltest::Output r = root.run(script(c.kinds, c.text), "--print L");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "L=" + c.events + "\n") << r.err;
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, Events,
    ::testing::Values(
        EventCase{"no_option_calls_nothing", "", "<r><a/></r>", ""},
        // No attribute: a count of 0 and one empty name and value.
        EventCase{"element_without_attributes", "bc", "<r><a/></r>", "S:r,0,=|S:a,0,=|E:a|E:r|"},
        EventCase{"attributes_in_order", "b", "<r x='1' y='2'/>", "S:r,2,x=1|"},
        // Character data split by an entity reference: several calls, the text whole.
        EventCase{"characters_split_by_an_entity", "d", "<r>a&amp;b</r>", "C:a|C:&|C:b|"},
        // With the default label set, internal entities are not expanded: they reach it.
        EventCase{"internal_entity_reaches_the_default", "ad",
                  "<!DOCTYPE r [<!ENTITY e 'v'>]><r>&e;</r>",
                  "D:<!DOCTYPE|D: |D:r|D: |D:[|D:<!ENTITY|D: |D:e|D: |D:'v'|D:>|D:]|D:>|D:<r>|"
                  "D:&e;|D:</r>|"},
        EventCase{"instruction_and_comment", "ef", "<r><?go now?><!--c--></r>", "P:go,now|O:c|"},
        EventCase{"namespaces_and_qualified_names", "bcgh", "<p:r xmlns:p='urn:p' xmlns='urn:d'/>",
                  "N:p,urn:p|N:,urn:d|S:urn:p:r,0,=|E:urn:p:r|n:|n:p|"},
        EventCase{"declaration", "i", "<?xml version='1.0' standalone='yes'?><r/>", "X:1.0,,1|"},
        EventCase{"cdata_bounds", "dj", "<r><![CDATA[x]]></r>", "[|C:x|"},
        // An incomplete document is not an error: the events up to the end arrive.
        EventCase{"incomplete_document", "b", "<r><a>", "S:r,0,=|S:a,0,=|"},
        // The machine's unit order is given: a leading blank reads like a leading "<".
        EventCase{"leading_blank", "b", " <r/>", "S:r,0,=|"}),
    [](const ::testing::TestParamInfo<EventCase>& info) { return std::string(info.param.name); });

// The first error line and the status of a run.
struct Failure {
    const char* name;
    std::string main;
    int status;
    std::string error;
    std::string out = "";
};

class Failures : public ::testing::TestWithParam<Failure> {};

TEST_P(Failures, ErrorAndMessage) {
    const Failure& c = GetParam();
    xml_run::Root root;
    const tvltest::Output r =
        root.run(c.main + LABELS, "--print L",
                 {{"SUB", "End\nSubprog HEN(N)\nL = L + \"sub:\" + N + \"|\"\nEnd\n"}});
    EXPECT_EQ(r.status, c.status) << r.err;
    if (c.error.empty()) {
        EXPECT_EQ(r.err, "");
    } else {
        EXPECT_TRUE(xml_run::has_line(r.err, c.error)) << r.err;
    }
    if (!c.out.empty()) {
        EXPECT_EQ(r.out, c.out) << r.err;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Errors, Failures,
    ::testing::Values(
        // Without any option the text is still parsed, and its faults reported.
        Failure{"syntax_error_without_options",
                "Global Clbfile L\nClbfile T\nT = \"<r></s>\"\nSaxparse T\n", 5,
                "ERROR 5 mismatched tag(1,5) : Syntax error"},
        // A label failing at the third event: its error, the parser's position first.
        Failure{"label_failing_at_the_third_event",
                "Global Clbfile L\nGlobal Integer K\nClbfile T\ntvlsax(1) = \"HFAIL\"\n"
                "T = \"<r><a/><b/></r>\"\nSaxparse T\nEnd\n"
                "Subprog HFAIL(N, C, A, V)\nK = K + 1\nIf K = 3\nK = 1 / 0\nEndif\nEnd\n",
                53, "ERROR 53 parsing aborted(1,11),HFAIL : Divide by zero error"},
        // The label failing on the last event of the text, where the parser has no more to
        // say: the statement still fails with the label's error.
        Failure{"label_failing_at_the_end_of_the_text",
                "Global Clbfile L\nGlobal Integer K\nClbfile T\ntvlsax(1) = \"HF1\"\n"
                "tvlsax(3) = \"HF3\"\ntvlsax(9) = \"HF9\"\nT = \"<r>-c-o<![CDATA[\"\n"
                "Saxparse T\nEnd\nSubprog HF1(N, C, A, V)\nK = K + 1\nEnd\n"
                "Subprog HF3(T)\nK = K + 1\nEnd\nSubprog HF9\nK = 1 / 0\nEnd\n",
                53, "ERROR 53 ...,HF9 : Divide by zero error"},
        Failure{"not_a_clbfile", "Global Clbfile L\nChar T(9)\nSaxparse T\n", 70,
                "ERROR 70 T : Invalid parameter type"},
        // "a.b.c": script a, label "b.c", which the script does not have.
        Failure{
            "option_splits_at_the_first_dot",
            "Global Clbfile L\nClbfile T\ntvlsax(2) = \"SUB.HEN.X\"\nT = \"<r/>\"\nSaxparse T\n",
            39, "ERROR 39 parsing aborted(1,...),HEN.X : Invalid label"},
        Failure{"label_of_another_script",
                "Global Clbfile L\nClbfile T\ntvlsax(2) = \"SUB.HEN\"\nT = \"<r/>\"\nSaxparse T\n",
                0, "", "L=sub:r|\n"},
        // A label parsing again: the inner parse takes the options as they are when it starts,
        // the outer parse keeps its own.
        Failure{"label_that_parses_again",
                "Global Clbfile L\nGlobal Clbfile U\nClbfile T\ntvlsax(1) = \"HOUT\"\n"
                "U = \"<i/>\"\nT = \"<r><a/></r>\"\nSaxparse T\nEnd\n"
                "Subprog HOUT(N, C, A, V)\nL = L + \"o:\" + N + \"|\"\n"
                "If N = \"r\"\ntvlsax(1) = \"HST\"\nSaxparse U\nEndif\nEnd\n",
                0, "", "L=o:r|S:i,0,=|o:a|\n"}),
    [](const ::testing::TestParamInfo<Failure>& info) { return std::string(info.param.name); });

// An option keeps 63 bytes, cut on a character boundary.
TEST(Options, KeepSixtyThreeBytes) {
    xml_run::Root root;
    const tvltest::Output r =
        root.run("Integer N, M\ntvlsax(0) = \"" + std::string(64, 'a') +
                     "\"\nN = len(tvlsax(0))\n"
                     "tvlsax(10) = \"x\"\ntvlsax(10) = \"\"\nM = len(tvlsax(10))\n",
                 "--print N --print M");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "N=63\nM=0\n") << r.err;
}

}  // namespace
