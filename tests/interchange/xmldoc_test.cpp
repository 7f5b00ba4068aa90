#include "interchange/xml_run.h"

namespace {

TEST(XmlProbe, Runs) {
    xml_run::Root root;
    auto r = root.run("Clbfile S, L\nChar F(3)\nS = \"<r><a k='1'>x</a><b/></r>\"\nXml With S [D]\nGosub SHOW\n"
                      "GetFirstChild [D]\nGosub SHOW\nEnd\nSHOW:\nIf fstat = 1\nL = L + \"1\"\nElse\nL = L + \"0\"\nEndif\n"
                      "L = L + \" \" + [X:D]XMLNAME + \" \" + [X:D]XMLTYPE + \" \" + [X:D]XMLVALUE + \"|\"\nReturn\n",
                      "--print L");
    EXPECT_EQ(r.out, "") << r.err;
}

}  // namespace
