// The XML statements in scripts: documents opened from texts and files, the node-view class read
// as [X:ABV]NAME after each move, selections over the whole document, the document table's limits
// and which failures close a document.
#include <string>
#include <vector>

#include "interchange/xml_run.h"

namespace {

// SHOW appends "<fstat> <XMLNAME> <XMLTYPE> <XMLVALUE> <XMLNBATTRIB> <XMLNS> <XMLNSALIAS>|" to L.
const std::string SHOW =
    "End\nSHOW:\nIf fstat = 1\nL = L + \"1 \"\nElse\nL = L + \"0 \"\nEndif\n"
    "L = L + [X:D]XMLNAME + \" \" + [X:D]XMLTYPE + \" \" + [X:D]XMLVALUE + \" \" + "
    "[X:D]XMLNBATTRIB + \" \" + [X:D]XMLNS + \" \" + [X:D]XMLNSALIAS + \"|\"\nReturn\n";

// The document S opened as D, then the statements (each followed by Gosub SHOW when it moves).
std::string script(const std::string& xml, const std::vector<std::string>& moves) {
    std::string s = "Clbfile S, L\nInteger N, C\nS = \"" + xml + "\"\nXml With S [D]\nGosub SHOW\n";
    for (const std::string& m : moves) s += m + "\nGosub SHOW\n";
    return s + SHOW;
}

struct NavCase {
    const char* name;
    std::string xml;
    std::vector<std::string> moves;
    std::string transcript;  // L after the run
};

class Navigation : public ::testing::TestWithParam<NavCase> {};

TEST_P(Navigation, Transcript) {
    const NavCase& c = GetParam();
    xml_run::Root root;
    const tvltest::Output r = root.run(script(c.xml, c.moves), "--print L");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "L=" + c.transcript + "\n") << r.err;
}

INSTANTIATE_TEST_SUITE_P(
    Moves, Navigation,
    ::testing::Values(
        // A root with text only: the first child is a text node, which GetFirstChild does not
        // take; GetLastChild does, and a text node has no text child of its own.
        NavCase{"text_only_root",
                "<r>hello</r>",
                {"GetFirstChild [D]", "GetLastChild [D]"},
                "0 r ELEMENT_NODE hello 0  |0 r ELEMENT_NODE hello 0  |1 text TEXT_NODE  0  |"},
        // Whitespace between elements leaves no text node.
        NavCase{"whitespace_makes_no_text_node",
                "<r>  <a/>\t <b>t</b> </r>",
                {"GetFirstChild [D]", "GetNextChild [D]", "GetNextChild [D]"},
                "0 r ELEMENT_NODE  0  |1 a ELEMENT_NODE  0  |1 b ELEMENT_NODE t 0  |"
                "0 b ELEMENT_NODE t 0  |"},
        NavCase{"parent_of_the_root_is_the_document",
                "<r><a/></r>",
                {"GetFirstChild [D]", "GetParent [D]", "GetParent [D]", "GetParent [D]",
                 "GetRootElement [D]"},
                "0 r ELEMENT_NODE  0  |1 a ELEMENT_NODE  0  |1 r ELEMENT_NODE  0  |"
                "1  DOCUMENT_NODE  0  |0  DOCUMENT_NODE  0  |0 r ELEMENT_NODE  0  |"},
        NavCase{"comment_and_last_child",
                "<r><a/><!--c--></r>",
                {"GetLastChild [D]", "GetNextChild [D]"},
                "0 r ELEMENT_NODE  0  |1 comment COMMENT_NODE  0  |0 comment COMMENT_NODE  0  |"},
        // Every depth, in document order, whatever the current node.
        NavCase{"selection_covers_the_whole_document",
                "<r><n i='1'><n i='2'/></n><m><n i='3'/></m></r>",
                {"GetFirstChild [D]", "GetNextChild [D]", "GetChildByName [D] With \"n\"",
                 "GetNextChildByName [D]", "GetNextChildByName [D]", "GetNextChildByName [D]",
                 "GetFirstChildByName [D]", "GetLastChildByName [D]"},
                "0 r ELEMENT_NODE  0  |1 n ELEMENT_NODE  1  |1 m ELEMENT_NODE  0  |"
                "1 n ELEMENT_NODE  1  |1 n ELEMENT_NODE  1  |1 n ELEMENT_NODE  1  |"
                "0 n ELEMENT_NODE  1  |1 n ELEMENT_NODE  1  |1 n ELEMENT_NODE  1  |"},
        // The other moves leave the selection; GetRootElement ends it.
        NavCase{"root_element_ends_the_selection",
                "<r><a/><a/></r>",
                {"GetChildByName [D] With \"a\"", "GetParent [D]", "GetNextChildByName [D]",
                 "GetRootElement [D]", "GetFirstChildByName [D]"},
                "0 r ELEMENT_NODE  0  |1 a ELEMENT_NODE  0  |1 r ELEMENT_NODE  0  |"
                "1 a ELEMENT_NODE  0  |1 r ELEMENT_NODE  0  |0 r ELEMENT_NODE  0  |"},
        NavCase{"by_type_takes_any_step",
                "<r><a>x</a><!--c--></r>",
                {"GetChildByType [D] With \"comment()\"", "GetChildByType [D] With \"text()\""},
                "0 r ELEMENT_NODE  0  |1 comment COMMENT_NODE  0  |1 text TEXT_NODE  0  |"},
        NavCase{"default_namespace",
                "<r xmlns='urn:d'><p:a xmlns:p='urn:p'/></r>",
                {"GetFirstChild [D]"},
                "0 r ELEMENT_NODE  0 urn:d |1 a ELEMENT_NODE  0 urn:p p|"},
        // Three-byte characters, whole.
        NavCase{"characters_above_u07ff",
                "<r>\u20ac\u4e2d\u20ac</r>",
                {},
                "0 r ELEMENT_NODE \u20ac\u4e2d\u20ac 0  |"}),
    [](const ::testing::TestParamInfo<NavCase>& info) { return std::string(info.param.name); });

// The attribute table: rows in document order, names, values, namespace prefix and URI.
TEST(NodeView, AttributesFillTheirRows) {
    xml_run::Root root;
    const tvltest::Output r = root.run(
        "Clbfile S\nS = \"<r xmlns:q='urn:q' a='1' q:b='two'/>\"\nXml With S [D]\n",
        "--print '[X:D]XMLNBATTRIB' --print '[X:D]XMLATTRIB(0,0)' --print '[X:D]XMLATTRIB(0,1)' "
        "--print '[X:D]XMLATTRIB(1,0)' --print '[X:D]XMLATTRIB(1,1)' "
        "--print '[X:D]XMLATTRIB(1,2)' --print '[X:D]XMLATTRIB(1,3)' --print "
        "'[X:D]XMLATTRIB(2,0)'");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out,
              "[X:D]XMLNBATTRIB=2\n[X:D]XMLATTRIB(0,0)=a\n[X:D]XMLATTRIB(0,1)=1\n"
              "[X:D]XMLATTRIB(1,0)=b\n[X:D]XMLATTRIB(1,1)=two\n[X:D]XMLATTRIB(1,2)=q\n"
              "[X:D]XMLATTRIB(1,3)=urn:q\n[X:D]XMLATTRIB(2,0)=\n")
        << r.err;
}

// S = an element with n attributes, built in pieces (a text constant holds 255 characters).
std::string attributes(int n) {
    std::string s = "Clbfile S\nS = \"<r\"\n";
    for (int i = 0; i < n; ++i)
        s += "S = S + \" a" + std::to_string(i) + "='" + std::to_string(i) + "'\"\n";
    return s + "S = S + \"/>\"\n";
}

// 30 attributes are the most a node shows: the 30th row filled; a 31st fails the opening.
TEST(NodeView, ThirtyAttributesAtMost) {
    xml_run::Root root;
    tvltest::Output r = root.run(attributes(30) + "Xml With S [D]\n",
                                 "--print '[X:D]XMLATTRIB(29,1)' --print '[X:D]XMLNBATTRIB'");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "[X:D]XMLATTRIB(29,1)=29\n[X:D]XMLNBATTRIB=30\n") << r.err;
    r = root.run(attributes(31) + "Xml With S [D]\n");
    EXPECT_EQ(r.status, 121) << r.err;
    EXPECT_EQ(xml_run::first_error(r), "ERROR 121 r : Too many attributes for node");
}

// A child move whose refill fails has still moved: its parent is the root again.
TEST(NodeView, FailedRefillOfAChildMoveLeavesTheNodeMoved) {
    xml_run::Root root;
    std::string s = attributes(31);
    s.replace(s.find("\"<r\""), 4, "\"<r><a\"");
    s.replace(s.rfind("/>"), 2, "/></r>");
    const tvltest::Output r = root.run("Integer E\nOnerrgo H\n" + s +
                                           "Xml With S [D]\nGetFirstChild [D]\nGetParent [D]\nEnd\n"
                                           "H:\nE = errn\nResume\n",
                                       "--print E --print '[X:D]XMLNAME'");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "E=121\n[X:D]XMLNAME=r\n") << r.err;
}

// GetNbChild stores the count modulo 256 in the one-byte status.
TEST(Selection, CountIsTakenModulo256) {
    xml_run::Root root;
    const tvltest::Output r = root.run(
        "Clbfile S\nInteger I, N, M\nS = \"<r>\"\nFor I = 1 To 300\nS = S + \"<n/>\"\nNext\n"
        "S = S + \"</r>\"\nXml With S [D]\nGetNbChild [D]\nM = fstat\n"
        "GetChildByName [D] With \"n\"\nGetNbChild [D]\nN = fstat\n",
        "--print N --print M");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "N=44\nM=0\n") << r.err;
}

// A selection of one node: first and last find it, next does not, the count is 1.
TEST(Selection, OneNode) {
    xml_run::Root root;
    const tvltest::Output r = root.run(
        "Clbfile S\nInteger A, B, C, N\nS = \"<r><x/><y/></r>\"\nXml With S [D]\n"
        "GetChildByName [D] With \"y\"\nGetFirstChildByName [D]\nA = fstat\n"
        "GetLastChildByName [D]\nB = fstat\nGetNextChildByName [D]\nC = fstat\n"
        "GetNbChild [D]\nN = fstat\n",
        "--print A --print B --print C --print N --print '[X:D]XMLNAME'");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "A=1\nB=1\nC=0\nN=1\n[X:D]XMLNAME=y\n") << r.err;
}

// Failures, each followed by the statement that shows whether the document is still open: the
// error label records the codes in order ("<code>,").
struct FailureCase {
    const char* name;
    std::string statements;
    std::string codes;
};

class Failures : public ::testing::TestWithParam<FailureCase> {};

TEST_P(Failures, CodesInOrder) {
    const FailureCase& c = GetParam();
    xml_run::Root root;
    const tvltest::Output r =
        root.run("Clbfile S\nInteger E(3), K\nOnerrgo H\nS = \"<r><a/></r>\"\n" + c.statements +
                     "End\nH:\nE(K) = errn\nK = K + 1\nResume\n",
                 "--print 'E(0)' --print 'E(1)' --print 'E(2)'");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, c.codes) << r.err;
}

INSTANTIATE_TEST_SUITE_P(
    Closing, Failures,
    ::testing::Values(
        // A name that does not occur: 125, and the document is closed.
        FailureCase{"empty_selection_closes",
                    "Xml With S [D]\nGetChildByName [D] With \"z\"\nGetParent [D]\n",
                    "E(0)=125\nE(1)=118\nE(2)=0\n"},
        FailureCase{"bad_xpath_closes",
                    "Xml With S [D]\nGetChildByType [D] With \"a[\"\nGetParent [D]\n",
                    "E(0)=125\nE(1)=118\nE(2)=0\n"},
        // Without a selection: the first by-name walk keeps the document, the others close it.
        FailureCase{"first_by_name_without_selection_keeps_it",
                    "Xml With S [D]\nGetFirstChildByName [D]\nGetParent [D]\n",
                    "E(0)=144\nE(1)=0\nE(2)=0\n"},
        FailureCase{"next_by_name_without_selection_closes",
                    "Xml With S [D]\nGetNextChildByName [D]\nGetParent [D]\n",
                    "E(0)=144\nE(1)=118\nE(2)=0\n"},
        FailureCase{"last_by_name_without_selection_closes",
                    "Xml With S [D]\nGetLastChildByName [D]\nGetParent [D]\n",
                    "E(0)=144\nE(1)=118\nE(2)=0\n"},
        FailureCase{"closed_documents_are_unknown",
                    "Xml With S [D]\nCloseXml [D]\nCloseXml [D]\nGetNbChild [D]\n",
                    "E(0)=118\nE(1)=118\nE(2)=0\n"},
        // The same abbreviation twice: 119, and the first document stays.
        FailureCase{"same_abbreviation_refused",
                    "Xml With S [D]\nXml With S [D]\nGetFirstChild [D]\nCloseXml [D]\n",
                    "E(0)=119\nE(1)=0\nE(2)=0\n"},
        FailureCase{"text_that_does_not_parse", "S = \"<r>\"\nXml With S [D]\nGetParent [D]\n",
                    "E(0)=116\nE(1)=118\nE(2)=0\n"},
        // The size asked first: a missing file is that look-up's error.
        FailureCase{"file_that_does_not_exist", "Xml \"nowhere.xml\" [D]\nGetParent [D]\n",
                    "E(0)=20\nE(1)=118\nE(2)=0\n"},
        FailureCase{"two_name_designation", "Xml With S [X:D]\n", "E(0)=7\nE(1)=0\nE(2)=0\n"}),
    [](const ::testing::TestParamInfo<FailureCase>& info) { return std::string(info.param.name); });

// After CloseXml of a lower slot the same abbreviation opens there again and shadows the
// document of a higher slot that still holds it; closing it shows the older one again.
TEST(DocumentTable, ReopenedLowerSlotShadowsTheHigherOne) {
    xml_run::Root root;
    const tvltest::Output r = root.run(
        "Clbfile S, T\nS = \"<one/>\"\nXml With S [A]\nS = \"<two/>\"\nXml With S [D]\n"
        "CloseXml [A]\nS = \"<three/>\"\nXml With S [D]\nT = [X:D]XMLNAME\nCloseXml [D]\n",
        "--print T --print '[X:D]XMLNAME'");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "T=three\n[X:D]XMLNAME=two\n") << r.err;
}

// 254 documents open at once; the 255th is refused and the others stay.
TEST(DocumentTable, At254DocumentsTheNextIsRefused) {
    xml_run::Root root;
    std::string s = "Clbfile S\nS = \"<r/>\"\n";
    for (int i = 1; i <= 255; ++i) s += "Xml With S [D" + std::to_string(i) + "]\n";
    const tvltest::Output r = root.run(s, "--print '[X:D254]XMLNAME'");
    EXPECT_EQ(r.status, 120) << r.err;
    EXPECT_EQ(xml_run::first_error(r), "ERROR 120 D255 : Too many XML files open");
    EXPECT_EQ(r.out, "[X:D254]XMLNAME=r\n");
}

// A file source: read whole with the path check on.
TEST(DocumentTable, FileSource) {
    xml_run::Root root;
    root.write("data/doc.xml", "<?xml version='1.0' encoding='ISO-8859-1'?><r>\xe9</r>");
    const tvltest::Output r =
        root.run("Xml \"" + (root.path() / "data" / "doc.xml").string() + "\" [D]\n",
                 "--print '[X:D]XMLVALUE'");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "[X:D]XMLVALUE=\u00e9\n") << r.err;
}

}  // namespace
