// Convxml in scripts: object graphs written as object documents (each object once, later
// meetings as references, arrays in their wrappers, the filters), documents read back into new
// instances, the reading codes and the trace files of both directions.
#include <filesystem>
#include <string>

#include "interchange/xml_run.h"
#include "support/tmpdir.h"

namespace {

// ND: a value of each kind, a date, a reference to another ND and a dynamic array of texts.
const char* const ND =
    "INTEGER N\nCHAR S(10)\nDATE D\nINSTANCE NX USING ND\nCLBFILE T(1..)\n%%\n"
    "METHOD Constructor\nEND\n";

const std::string HEAD =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\\n<OBJECT "
    "xmlns:xlink=\"http://www.w3.org/1999/xlink\"";

std::string ref(int n) {
    return "xlink:type=\"simple\" xlink:href=\"#xpointer(id('" + std::to_string(n) + "'))\"";
}

class Convxml : public ::testing::Test {
  protected:
    void SetUp() override {
        const tvltest::Output made = tvlrun_case::compile_class(root_.path(), "ND", ND);
        ASSERT_EQ(made.out, "status 0\n") << made.err;
    }
    xml_run::Root root_;
};

struct WriteCase {
    const char* name;
    std::string statements;  // after "Instance P(2) Using ND, C Using ND; Clbfile X"
    std::string convert;     // the Convxml statement
    std::string document;    // X printed
};

class Writing : public Convxml, public ::testing::WithParamInterface<WriteCase> {};

TEST_P(Writing, Document) {
    const WriteCase& c = GetParam();
    const tvltest::Output r = root_.run("Instance P(2) Using ND\nInstance C Using ND\nClbfile X\n" +
                                            c.statements + c.convert + "\n",
                                        "--print X");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "X=" + c.document + "\\n\n") << r.err;
}

INSTANTIATE_TEST_SUITE_P(
    Graphs, Writing,
    ::testing::Values(
        WriteCase{"null_references_give_an_empty_object", "", "Convxml P To X", HEAD + "/>"},
        // Two roots sharing a third object: it is written once, after the first root, with ROOT
        // 0; the second root refers to its number.
        WriteCase{"shared_object_written_once",
                  "P(0) = NewInstance ND\nP(1) = NewInstance ND\nC = NewInstance ND\nC.N = 3\n"
                  "P(0).NX = C\nP(1).NX = C\n",
                  "Convxml P To X",
                  HEAD + "><ND ROOT=\"1\" IND=\"0\" ID=\"1\"><D/><N>0</N><NX " + ref(2) +
                      "/><S/><ND_T/></ND><ND ROOT=\"0\" ID=\"2\"><D/><N>3</N><S/><ND_T/></ND>"
                      "<ND ROOT=\"1\" IND=\"1\" ID=\"3\"><D/><N>0</N><NX " +
                      ref(2) + "/><S/><ND_T/></ND></OBJECT>"},
        WriteCase{"self_reference_written_once", "C = NewInstance ND\nC.NX = C\n", "Convxml C To X",
                  HEAD + "><ND ROOT=\"1\" ID=\"1\"><D/><N>0</N><NX " + ref(1) +
                      "/><S/><ND_T/></ND></OBJECT>"},
        // A root already written through a field: the reference form, which reads back.
        WriteCase{"root_met_through_a_field_first",
                  "P(0) = NewInstance ND\nP(1) = NewInstance ND\nP(0).NX = P(1)\n",
                  "Convxml P To X",
                  HEAD + "><ND ROOT=\"1\" IND=\"0\" ID=\"1\"><D/><N>0</N><NX " + ref(2) +
                      "/><S/><ND_T/></ND><ND ROOT=\"0\" ID=\"2\"><D/><N>0</N><S/><ND_T/></ND>"
                      "<ND ROOT=\"1\" IND=\"1\" " +
                      ref(2) + "/></OBJECT>"},
        WriteCase{"one_element_dynamic_array_and_values",
                  "C = NewInstance ND\nC.T(1) = \"x&y\"\nC.S = \"s\"\nC.N = -4\n"
                  "C.D = \"20240209\"\n",
                  "Convxml C To X",
                  HEAD + "><ND ROOT=\"1\" ID=\"1\"><D>2024-02-09</D><N>-4</N><S>s</S><ND_T><T "
                         "IND=\"1\">x&amp;y</T></ND_T></ND></OBJECT>"},
        // Filter 1 leaves out the value fields that are null.
        WriteCase{"filter_1_drops_null_values", "C = NewInstance ND\nC.S = \"s\"\n",
                  "Convxml C To X Filter 1",
                  HEAD + "><ND ROOT=\"1\" ID=\"1\"><S>s</S><ND_T/></ND></OBJECT>"}),
    [](const ::testing::TestParamInfo<WriteCase>& info) { return std::string(info.param.name); });

TEST_F(Convxml, FilterThatIsNotAnInteger) {
    const tvltest::Output r = root_.run(
        "Instance C Using ND\nClbfile X\nC = NewInstance ND\nConvxml C To X Filter \"1\"\n");
    EXPECT_EQ(r.status, 10) << r.err;
    EXPECT_EQ(xml_run::first_error(r), "ERROR 10 Filter : Invalid calcul mode");
}

// Written, then read back into new instances: the script compares them.
TEST_F(Convxml, RoundTrip) {
    const tvltest::Output r = root_.run(
        "Instance P(2) Using ND\nInstance Q(2) Using ND\nClbfile X\nInteger OK\n"
        "P(0) = NewInstance ND\nP(1) = NewInstance ND\nP(0).NX = P(1)\nP(1).NX = P(1)\n"
        "P(0).N = 12\nP(0).S = \"a<b\"\nP(0).D = \"20231231\"\nP(1).T(1) = \"\"\nP(1).T(2) = "
        "\"t2\"\n"
        "Convxml P To X\nConvxml X To Q\n"
        "If Q(0).N = 12 And Q(0).S = \"a<b\" And Q(0).D = P(0).D And Q(1).T(2) = \"t2\"\nOK = "
        "1\nEndif\n"
        "Q(1).N = 99\nIf Q(0).NX.N = 99 And Q(1).NX.N = 99\nOK = OK + 10\nEndif\n",
        "--print OK");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "OK=11\n") << r.err;
}

// Statements that put the text into the Clbfile named var, in pieces a text constant holds (the
// text without double quotes).
std::string clob(const std::string& var, const std::string& text) {
    std::string s = var + " = \"\"\n";
    for (size_t at = 0; at < text.size(); at += 200)
        s += var + " = " + var + " + \"" + text.substr(at, 200) + "\"\n";
    return s;
}

const std::string OBJECT = "<OBJECT xmlns:xlink='http://www.w3.org/1999/xlink'>";

std::string href(int n) {
    return "xlink:type='simple' xlink:href='#xpointer(id(&apos;" + std::to_string(n) + "&apos;))'";
}

struct ReadCase {
    const char* name;
    std::string body;    // inside OBJECT
    std::string prints;  // --print options
    std::string out;     // E is the error code of the conversion, 0 when none
};

class Reading : public Convxml, public ::testing::WithParamInterface<ReadCase> {};

TEST_P(Reading, Instances) {
    const ReadCase& c = GetParam();
    const tvltest::Output r =
        root_.run("Instance Q(20) Using ND\nClbfile X\nInteger E\nOnerrgo H\n" +
                      clob("X", OBJECT + c.body + "</OBJECT>") +
                      "Convxml X To Q\nEnd\nH:\nE = errn\nResume\n",
                  "--print E " + c.prints);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, c.out) << r.err;
}

INSTANTIATE_TEST_SUITE_P(
    Documents, Reading,
    ::testing::Values(
        ReadCase{"empty_object_assigns_nothing", "", "--print 'Q(0).N'",
                 "E=0\nQ(0).N=(error 133)\n"},
        // "IND" in hexadecimal.
        ReadCase{"ind_in_hexadecimal", "<ND ROOT='1' IND='0x10' ID='1'><N>5</N></ND>",
                 "--print 'Q(16).N'", "E=0\nQ(16).N=5\n"},
        ReadCase{"ind_in_octal", "<ND ROOT='1' IND='010' ID='1'><N>0x1f</N></ND>",
                 "--print 'Q(8).N'", "E=0\nQ(8).N=31\n"},
        // The text of a CDATA section is not read.
        ReadCase{"cdata_ignored", "<ND ROOT='1' ID='1'><S><![CDATA[c]]></S><N>1</N></ND>",
                 "--print 'Q(0).S' --print 'Q(0).N'", "E=0\nQ(0).S=\nQ(0).N=1\n"},
        // An empty element of a value field with "IND" is that element's empty value.
        ReadCase{"empty_value_element_with_ind",
                 "<ND ROOT='1' ID='1'><ND_T><T IND='1'/><T IND='2'>b</T></ND_T></ND>",
                 "--print 'Q(0).T(1)' --print 'Q(0).T(2)'", "E=0\nQ(0).T(1)=\nQ(0).T(2)=b\n"},
        // Text directly in a wrapper or an object is no field's value.
        ReadCase{"text_outside_a_field", "<ND ROOT='1' ID='1'>x<ND_T>y<T IND='1'>z</T></ND_T></ND>",
                 "--print 'Q(0).T(1)'", "E=0\nQ(0).T(1)=z\n"},
        ReadCase{"unknown_fields_ignored", "<ND ROOT='1' ID='1'><W>1</W><N>2</N></ND>",
                 "--print 'Q(0).N'", "E=0\nQ(0).N=2\n"},
        ReadCase{"code_1_destination_holds_an_object", "<ND ROOT='1' ID='1'/><ND ROOT='1' ID='2'/>",
                 "", "E=139\n"},
        ReadCase{"code_2_unannounced_object", "<ND ROOT='0' ID='5'/>", "", "E=139\n"},
        ReadCase{"code_3_known_root_with_content",
                 "<ND ROOT='1' ID='1'><NX " + href(2) +
                     "/></ND><ND ROOT='1' IND='1' ID='2'><N>1</N></ND>",
                 "", "E=139\n"},
        ReadCase{"code_4_reference_without_href",
                 "<ND ROOT='1' ID='1'><NX xlink:type='simple'/></ND>", "", "E=139\n"},
        ReadCase{"code_5_number_below_the_tables", "<ND ROOT='1' ID='0'/>", "", "E=139\n"},
        ReadCase{"code_5_number_beyond_the_tables",
                 "<ND ROOT='1' ID='1'><NX " + href(70000) + "/></ND>", "", "E=139\n"},
        ReadCase{"not_a_document", "<ND", "", "E=116\n"},
        // A number in a text field read as its text, a bad number refused.
        ReadCase{"integer_that_does_not_read", "<ND ROOT='1' ID='1'><N>1x</N></ND>", "", "E=10\n"}),
    [](const ::testing::TestParamInfo<ReadCase>& info) { return std::string(info.param.name); });

// The reading codes' text names the element.
TEST_F(Convxml, ReadingCodeNamesTheElement) {
    const tvltest::Output r = root_.run(
        "Instance Q(2) Using ND\nClbfile X\n" +
        clob("X", OBJECT + "<ND ROOT='0' IND='1' ID='5'/></OBJECT>") + "Convxml X To Q\n");
    EXPECT_EQ(r.status, 139) << r.err;
    EXPECT_EQ(xml_run::first_error(r),
              "ERROR 139 XML Error code 2 on Name:ND, Indice:1, Root:0, Id:5, Href:0 : XML "
              "conversion error");
}

// Both directions append to their trace files in the "!xmltra" folder, each conversion ending
// with its time line; without the folder nothing is written and the conversion works.
TEST_F(Convxml, TraceFiles) {
    const std::string main =
        "Instance C Using ND\nInstance Q Using ND\nClbfile X\nC = NewInstance ND\nC.N = 4\n"
        "Convxml C To X\nConvxml X To Q\n";
    tvltest::Output r = root_.run(main, "--print 'Q.N'");
    EXPECT_EQ(r.out, "Q.N=4\n") << r.err;
    std::filesystem::create_directories(root_.path() / "xmltra");
    r = root_.run(main, "--print 'Q.N'");
    EXPECT_EQ(r.out, "Q.N=4\n") << r.err;
    std::string written, read;
    for (const auto& e : std::filesystem::directory_iterator(root_.path() / "xmltra")) {
        const std::string name = e.path().filename().string();
        if (name.size() > 9 && name.compare(name.size() - 9, 9, "_2xml.tra") == 0)
            written = tvltest::read_file(e.path());
        if (name.size() > 9 && name.compare(name.size() - 9, 9, "_2stc.tra") == 0)
            read = tvltest::read_file(e.path());
    }
    EXPECT_NE(written.find("Creation noeud racine\n"), std::string::npos) << written;
    EXPECT_NE(written.find("Fichier Xml\t:\n<?xml"), std::string::npos) << written;
    EXPECT_NE(written.find("Temps d execution : "), std::string::npos) << written;
    EXPECT_NE(written.find("\n=============================\n\n"), std::string::npos) << written;
    EXPECT_NE(read.find("NOEUD: nom=ND, ind=0, root=1, id=1, href=0\n"), std::string::npos) << read;
    EXPECT_NE(read.find("Temps d execution : "), std::string::npos) << read;
}

}  // namespace
