// Getseq and Putseq in scripts run by the test engine host: values written in their stored form
// (checked byte for byte in the file) and read back into variables, counts that stop before the
// list ends, the end of the file, Blbfile data with and without a Sized count, and the errors of
// a malformed count. ReadPatchLine's refusals, and its lines against a table the test host opens.
#include <fstream>
#include <iterator>

#include "interp/tvlrun_case.h"

using namespace tvlrun_case;

namespace {

INSTANTIATE_TEST_SUITE_P(
    BinSeq, Run,
    ::testing::Combine(::testing::Values(
        RunCase{"values_come_back_as_written",
                "Integer I, J\nDouble D, E\nChar C(4), K(4)\nDecimal M(6), N(6)\n"
                "I = -258\nD = 2.5\nC = \"ab\"\nM = 31.25\n"
                "Openo \"DEMO.TRT/b$bin\", 0\nPutseq 4, I, D, C, M\nOpeno\n"
                "Openi \"DEMO.TRT/b$bin\"\nGetseq 4, J, E, K, N\n",
                {"J", "E", "K", "N"}, "J=-258\nE=2.5\nK=ab\nN=31.25\n", 0, {}},
        RunCase{"clbfile_comes_back_as_written",
                "Clbfile C, D\nC = \"hello\"\n"
                "Openo \"DEMO.TRT/b$bin\", 0\nPutseq 1, C\nOpeno\n"
                "Openi \"DEMO.TRT/b$bin\"\nGetseq 1, D\n",
                {"D"}, "D=hello\n", 0, {}},
        // 510 units: more than the 508 a Clbfile's stored form holds without an extent.
        RunCase{"clbfile_beyond_its_stored_form",
                "Clbfile C\nInteger K\nFor K = 1 To 51\n  C = C + \"abcdefghij\"\nNext\n"
                "Openo \"DEMO.TRT/b$bin\", 0\nPutseq 1, C\n",
                {}, "", 163,
                {"ERROR 163 src/exec4.cpp:509.putseq_i : ", "MESSAGE ...: Putseq 1, C",
                 "...(No Label)", NO_STACK}},
        // A Sized count beyond what the Blbfile holds (1,018 bytes for class 0) is refused.
        RunCase{"getseq_sized_beyond_the_blbfile",
                "Blbfile B\nOpeno \"DEMO.TRT/b$bin\", 0\nWrseq \"x\"\nOpeno\n"
                "Openi \"DEMO.TRT/b$bin\"\nGetseq 1, B Sized 1019\n",
                {}, "", 50,
                {"ERROR 50 gtseq_i: 1019 bytes into B : Domain error",
                 "MESSAGE ...: Getseq 1, B Sized 1019", "...(No Label)", NO_STACK}},
        // A count below the element count reads only that many; the others stay as they were.
        RunCase{"getseq_count_below_the_elements",
                "Integer A(3), B(3), F\nA(0) = 7\nA(1) = 8\nA(2) = 9\n"
                "B(2) = 5\n"
                "Openo \"DEMO.TRT/b$bin\", 0\nPutseq 3, A\nOpeno\n"
                "Openi \"DEMO.TRT/b$bin\"\nGetseq 2, B\nF = fstat\n",
                {"'B(0)'", "'B(1)'", "'B(2)'", "F"}, "B(0)=7\nB(1)=8\nB(2)=5\nF=0\n", 0, {}},
        // Past the end of the file the elements get zero values and fstat is 1.
        RunCase{"getseq_after_the_end_of_the_file",
                "Integer A, B(3), F\nA = 6\nB(0) = 1\nB(1) = 2\nB(2) = 3\n"
                "Openo \"DEMO.TRT/b$bin\", 0\nPutseq 1, A\nOpeno\n"
                "Openi \"DEMO.TRT/b$bin\"\nGetseq 4, B\nF = fstat\n",
                {"'B(0)'", "'B(1)'", "'B(2)'", "F"}, "B(0)=6\nB(1)=0\nB(2)=0\nF=1\n", 0, {}},
        RunCase{"getseq_on_a_channel_not_open", "Integer A\nGetseq 1, A Using [INF]\n", {}, "", 24,
                {"ERROR 24 INF : ", "MESSAGE ...: Getseq 1, A Using [INF]", "...(No Label)",
                 NO_STACK}},
        RunCase{"putseq_count_not_an_integer",
                "Integer A\nOpeno \"DEMO.TRT/b$bin\", 0\nPutseq \"3\", A\n", {}, "", 10,
                {"ERROR 10 src/exec4.cpp:403.putseq_i : Invalid calcul mode",
                 "MESSAGE ...: Putseq \"3\", A", "...(No Label)", NO_STACK}},
        RunCase{"readpatchline_on_a_channel_not_open",
                "Char T(8), A(9)\nT = \"CUST\"\nReadPatchLine T, A\n", {}, "", 24,
                {"ERROR 24   : ", "MESSAGE ...: ReadPatchLine T, A", "...(No Label)", NO_STACK}},
        RunCase{"readpatchline_of_an_unknown_table",
                "Char T(8), A(9)\nT = \"CUST\"\n"
                "Openo \"DEMO.TRT/p$txt\", 0\nWrseq \"1\", \"NUM\"\nOpeno\n"
                "Openi \"DEMO.TRT/p$txt\"\nReadPatchLine T, A\n",
                {}, "", 26,
                {"ERROR 26 readPatchLine_i table CUST not found : Internal error",
                 "MESSAGE ...: ReadPatchLine T, A", "...(No Label)", NO_STACK}},
        // A command-output table opened by the test host before the run: columns C1 and C2,
        // Char(255). The second field of a line names a column; the next three variables get
        // its elements, its length and the name, or -1, 0 and the name for no column.
        RunCase{"readpatchline_of_no_column_and_of_a_column",
                "Char T(8), A(9), E(9), F(9), J(9)\nInteger B, C, D, G, H, I\nT = \"SYS\"\n"
                "Openo \"DEMO.TRT/p$txt\", 0 Using [PO]\nIomode tvlifs \",\" Using [PO]\n"
                "Wrseq \"x\", \"NOPE\" Using [PO]\nWrseq \"y\", \"C2\" Using [PO]\n"
                "Openo Using [PO]\n"
                "Openi \"DEMO.TRT/p$txt\"\nReadPatchLine T, A, B, C, D, E\n"
                "ReadPatchLine T, F, G, H, I, J\n",
                {"A", "B", "C", "D", "E", "F", "G", "H", "I", "J"},
                "slot=1\nA=x\nB=-1\nC=-1\nD=0\nE=NOPE\nF=y\nG=265\nH=1\nI=255\nJ=C2\n", 0, {},
                "--open-sys 'printf x' --columns C1,C2"},
        RunCase{"putseq_on_a_channel_not_open", "Integer A\nPutseq 1, A Using [OUTF]\n", {}, "",
                24,
                {"ERROR 24 OUTF : ", "MESSAGE ...: Putseq 1, A Using [OUTF]", "...(No Label)",
                 NO_STACK}}),
                       releases()),
    case_name);

// A script and the exact bytes it leaves in DEMO.TRT/b$bin (the file DEMO/TRT/b.bin).
struct BytesCase {
    const char* name;
    const char* source;
    std::string bytes;
};

class PutseqBytes : public ::testing::TestWithParam<std::tuple<BytesCase, char>> {
protected:
    void SetUp() override { lay_out(root_.path()); }
    tvltest::TempRoot root_;
};

TEST_P(PutseqBytes, FileHoldsTheStoredForms) {
    const auto& [c, release] = GetParam();
    std::ofstream(root_.path() / "DEMO" / "TRT" / "MAIN.src") << c.source;
    const tvltest::Output r = tvltest::run_shell(
        command(root_.path(), release, "--folder DEMO --compile MAIN --run MAIN"),
        root_.path() / "stderr");
    ASSERT_EQ(r.status, 0) << r.err;
    std::ifstream in(root_.path() / "DEMO" / "TRT" / "b.bin", std::ios::binary);
    const std::string got{std::istreambuf_iterator<char>(in), {}};
    EXPECT_EQ(got, c.bytes) << r.err;
}

std::string bytes_case_name(const ::testing::TestParamInfo<std::tuple<BytesCase, char>>& info) {
    return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param);
}

std::string bytes(std::initializer_list<int> values) {
    std::string out;
    for (int v : values) out += static_cast<char>(v);
    return out;
}

INSTANTIATE_TEST_SUITE_P(
    BinSeq, PutseqBytes,
    ::testing::Combine(
        ::testing::Values(
            BytesCase{"integer_and_char_zero_padded",
                      "Integer I\nChar C(4)\nI = 258\nC = \"ab\"\n"
                      "Openo \"DEMO.TRT/b$bin\", 0\nPutseq 2, I, C\nOpeno\n",
                      bytes({0, 0, 1, 2, 0, 'a', 0, 'b', 0, 0, 0, 0, 0, 0})},
            // The last index omitted: the count stops after three of the ten elements.
            BytesCase{"three_of_ten_elements",
                      "Integer T(10), K\nFor K = 0 To 9\n  T(K) = K + 1\nNext\n"
                      "Openo \"DEMO.TRT/b$bin\", 0\nPutseq 3, T\nOpeno\n",
                      bytes({0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0, 3})},
            BytesCase{"count_of_zero_writes_nothing",
                      "Integer I\nOpeno \"DEMO.TRT/b$bin\", 0\nPutseq 0, I\n", ""},
            // A Blbfile writes its data bytes only.
            BytesCase{"blbfile_data_only",
                      "Blbfile B(0), C(0)\n"
                      "Openo \"DEMO.TRT/a$bin\", 0\nWrseq \"hello\"\nOpeno\n"
                      "Openi \"DEMO.TRT/a$bin\"\nGetseq 1, B Sized 3\n"
                      "Getseq 1, C\n"
                      "Openo \"DEMO.TRT/b$bin\", 0\nPutseq 2, B, C\nOpeno\n",
                      "hello\n"}),
        releases()),
    bytes_case_name);

// The legacy compiler takes only variables after Putseq's count: an expression is compiled by the
// class-based one alone. A constant text is written as two-byte units of its own length and a
// zero unit.
INSTANTIATE_TEST_SUITE_P(
    Expressions, PutseqBytes,
    ::testing::Combine(
        ::testing::Values(
            BytesCase{"constant_text_of_its_own_length",
                      "Openo \"DEMO.TRT/b$bin\", 0\nPutseq 1, \"xyz\"\nOpeno\n",
                      bytes({0, 'x', 0, 'y', 0, 'z', 0, 0})},
            BytesCase{"constant_integer",
                      "Openo \"DEMO.TRT/b$bin\", 0\nPutseq 2, 7, 1 + 2\nOpeno\n",
                      bytes({0, 0, 0, 7, 0, 0, 0, 3})}),
        ::testing::Values('S')),
    bytes_case_name);

}  // namespace
