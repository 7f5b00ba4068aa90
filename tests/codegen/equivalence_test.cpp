// The cross-path equivalence suite: equivalence.sh compiles every text of the corpus under
// release R and release S and compares the renderings (none may differ), and every entry of the
// divergence list must still differ exactly as documented. Each "DIFF" line names the text and
// both renderings.
#include <gtest/gtest.h>

#include <string>

#include "support/catalogue_file.h"
#include "support/shell_run.h"
#include "support/tmpdir.h"

using namespace tvltest;

namespace {

const std::string DIR = std::string(TVL_SOURCE_DIR) + "/tests/codegen/";

class Equivalence : public ::testing::Test {
protected:
    void SetUp() override { write_catalogue(root_.path(), compiler_catalogue()); }

    Output run(const std::string& options, const std::string& list) {
        return run_shell("COMPILE_PROBE=" + shell_quoted(TVL_COMPILE_PROBE) + " sh " +
                             shell_quoted(DIR + "equivalence.sh") + " " + options + " " +
                             shell_quoted(list),
                         root_.tmp() / "err");
    }

    TempRoot root_;
};

TEST_F(Equivalence, CorpusRendersTheSameOnBothPaths) {
    const Output r = run("", DIR + "equivalence_corpus.txt");
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.out.find("DIFF"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("same\t@1+2*3\n"), std::string::npos) << r.out;
}

TEST_F(Equivalence, DocumentedDivergencesStayAsListed) {
    const Output r = run("--divergences", DIR + "equivalence_divergences.txt");
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.out.find("DIFF"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("expected\t@x*y^z\n"), std::string::npos) << r.out;
}

// A mapped field stands for the mapped variable of the mapped class, whatever the filter calls
// it, on both paths and in the same cells.
TEST_F(Equivalence, MappedFieldIsTheSameCellsOnBothPaths) {
    for (const char* letter : {"R", "S"}) {
        const Output r = run_shell(std::string("TVL_VERSION=") + letter + " " + TVL_COMPILE_PROBE +
                                       " expr --cells --ydata --field 'OTHER=[G:XYZ]A' --field "
                                       "'ITMREF=[F:ITM]ITMREF' \"@itmref eq 'X'\"",
                                   root_.tmp() / "err");
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out,
                  "status 3\n"
                  "exp 1 309 0 1 0 0 0 VARIA\n"
                  "exp 2 306 0 1 0 0 0 LSTRG\n"
                  "exp 3 271 0 0 1 2 0 CEQUA\n"
                  "tree (271 (309 [F:ITM]ITMREF) (306 \"X\"))\n")
            << letter;
    }
}

// The comparison itself: a text refused on both paths, or rendered differently, is a
// difference, counted in the exit status; a bad line stops the run with a status no count gives.
TEST_F(Equivalence, ScriptReportsEachDifference) {
    const auto write = [&](const std::string& text) {
        const auto path = root_.tmp() / "list.txt";
        FILE* f = std::fopen(path.c_str(), "w");
        EXPECT_NE(f, nullptr);
        std::fputs(text.c_str(), f);
        std::fclose(f);
        return path.string();
    };
    Output r = run("", write("-- a comment\nexpr\t@1+\nexpr\t@x*y^z\nexpr\t@1\n"));
    EXPECT_EQ(r.status, 2) << r.out << r.err;
    EXPECT_NE(r.out.find("DIFF\t@1+\tR refused\tS refused\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("DIFF\t@x*y^z\tR (260 (309 X) (262 (309 Y) (309 Z)))\t"
                         "S (262 (260 (309 X) (309 Y)) (309 Z))\n"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("same\t@1\n"), std::string::npos) << r.out;

    r = run("--divergences", write("expr\t@1\t(302 1)\t(302 2)\n"));
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_NE(r.out.find("DIFF\t@1\tR (302 1)\tS (302 1)\n"), std::string::npos) << r.out;

    // A bad line stops the run with its own status, whatever came before it.
    r = run("", write("expr\t@1+\nexpr\t@x*y^z\n@1\n"));
    EXPECT_EQ(r.status, 101) << r.out << r.err;
    EXPECT_NE(r.err.find("bad line: @1"), std::string::npos) << r.err;
    r = run("--divergences", write("expr\t@1\t(302 1)\n"));
    EXPECT_EQ(r.status, 101) << r.out << r.err;
}

}  // namespace
