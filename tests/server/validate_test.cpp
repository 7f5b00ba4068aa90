// Scripts compiled end to end through the compile probe: source files in a temporary
// installation, the legacy grammars and the second pass, the saved image compared byte for byte
// and loaded again, failover between releases, and refused compilations that leave no image.
#include <gtest/gtest.h>

#include <filesystem>
#include <array>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/catalogue_file.h"
#include "support/shell_run.h"
#include "support/tmpdir.h"

namespace fs = std::filesystem;
using namespace tvltest;

namespace {

const std::string PROBE = TVL_COMPILE_PROBE;

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

std::string from_hex(const std::string& hex) {
    std::string bytes;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    return bytes;
}

// `count` distinct upper-case names of `letters` letters.
std::vector<std::string> names(int count, int letters) {
    std::vector<std::string> v;
    for (int i = 0; i < count; ++i) {
        std::string n;
        for (int k = i, j = 0; j < letters; ++j, k /= 26) n += static_cast<char>('A' + k % 26);
        v.push_back(n);
    }
    return v;
}

class Validate : public ::testing::Test {
protected:
    void SetUp() override {
        write_catalogue(root_.path(), compiler_catalogue());
        fs::create_directories(root_.path() / "DEMO" / "TRT");
        fs::create_directories(root_.path() / "DEMO" / "STC");
    }

    // The probe with the default release letter and the general trace on standard error.
    Output probe(const std::string& arguments) {
        return run_shell("unset TVL_VERSION; COMPILE_PROBE_TRACE=512 " + PROBE + " " + arguments,
                         root_.tmp() / "err");
    }
    // Where a script of that kind ('t' or 's') and name lives, and its image.
    fs::path source(char kind, const std::string& name) const {
        return root_.path() / "DEMO" / (kind == 's' ? "STC" : "TRT") /
               (name + (kind == 's' ? ".stc" : ".src"));
    }
    fs::path image(char kind, const std::string& name) const {
        return root_.path() / "DEMO" / (kind == 's' ? "STC" : "TRT") / (name + ".tvl");
    }
    // Writes the source and a stale image beside it; validates.
    Output validate(char kind, const std::string& name, const std::string& text,
                    const std::string& options = "") {
        std::ofstream(source(kind, name), std::ios::binary) << text;
        std::ofstream(image(kind, name), std::ios::binary) << "stale image";
        const Output r = probe("validate DEMO " + name + " " + kind + options);
        // The probe ends normally, with status 1 for a refused compilation (and, in a sanitized
        // build, with nothing left behind).
        EXPECT_EQ(r.status, driver_status(r.out)) << text.substr(0, 40) << r.err.substr(0, 2000);
        return r;
    }

    TempRoot root_;
};

// The images of a treatment script and of a class script, byte for byte: header line, digest
// field of the class image, trailer with the entry, 32-bit sections of release R, and the
// program after the second pass (the Goto's elt3 is the instruction after its label).
TEST_F(Validate, SavedImagesByteForByte) {
    const struct {
        char kind;
        const char* text;
        const char* descriptor_trace;
        const char* head;  // the image's first bytes: header line, digest, trailer
        const char* golden;
        std::vector<std::string> dumped;  // lines of the reloaded image
    } cases[] = {
        {'t', "Integer AB\nGoto L1\n$L1\nEnd\n", "md5 gct->gr_dsc->gc_cmx:4",
         "233c54766c74523e40282329254925200a" "0000000000000000" "000b" "0001",
         "233c54766c74523e40282329254925200a0000000000000000000b0001000000180000000200000000000000"
         "0000000000000001350000000100000000000000040000000100000000000000110000000100000000000000"
         "00000000000000000000000000020000000100000000001b0000001b0056005300430000004d00460047004c"
         "00520058004142004c3100000000580000000b00000000000000000000000100000000000000050000000000"
         "000007000000000000000d0000000000000009000000000000000b0000000000000003000000000000000f00"
         "0000000000001100000000000000130000000000000010000000020000000000000000000000000000001500"
         "00004e0000000600000000000000000000000000000024000000020c800000012e010000000b000000038080"
         "00001804000000fe0000000480000000180000000d0000000500000000000000000000000000000000000000"
         "1800000002000000000000000000000000000000180000000000000003000000300000000600000000000000"
         "0000000001000000070000000200000004000000030000000300000004000000030000000000000000000000"
         "10000000020000000000000000000000010000000a",
         {"type t release R level 11 entry 1 lines 1 version -1.0.0.0",
          "  1 code 36 flag 302 next 2 elt1 0 elt2 0 elt3 1 name Integer line 1",
          "  2 code 11 flag 0 next 3 elt1 24 elt2 0 elt3 4 name Goto line 2",
          "  3 code 254 flag 0 next 4 elt1 24 elt2 0 elt3 0 name Label line 3",
          "  4 code 13 flag 0 next 5 elt1 0 elt2 0 elt3 0 name End line 4", "  1 24 0 3"}},
        {'s', "Integer A\n%%\n", "md5 gct->gr_dsc->gc_cmx:3",
         "233c54766c73523e40282329254925200a" "00000000000000000000000000000000"
         "0000000000000000" "000b" "0001",
         "233c54766c73523e40282329254925200a000000000000000000000000000000000000000000000000000b00"
         "0100000018000000020000000000000000000000000000013500000001000000000000000400000001000000"
         "0000000011000000010000000000000000000000000000000000000000020000000100000000001700000017"
         "0056005300430000004d00460047004c00520058004100000000580000000b00000000000000000000000100"
         "000000000000050000000000000007000000000000000d0000000000000009000000000000000b0000000000"
         "000003000000000000000f000000000000001100000000000000130000000000000010000000020000000000"
         "0000000000000000000015000000330000000400000000000000000000000000000024000000030c80000001"
         "2e010000000000000000000000000000000d00000002000000000000000c0000000100000000000000000000"
         "0000000000200000000400000000000000000000000100000007000000000000000000000001000000070000"
         "00100000000200000000000000000000000100000009",
         {"type s release R level 11 entry 1 lines 1 version -1.0.0.0",
          "md5 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00",
          "  1 code 36 flag 302 next 3 elt1 0 elt2 0 elt3 1 name Integer line 1"}},
    };
    for (const auto& c : cases) {
        const Output r = validate(c.kind, "abc", c.text);
        ASSERT_EQ(r.out, "status 0\n") << c.text << r.err;
        EXPECT_TRUE(contains(r.err, std::string("<channel 512>") + c.descriptor_trace + "\n"))
            << c.text;
        const std::string bytes = read_file(image(c.kind, "abc"));
        EXPECT_EQ(bytes.substr(0, std::string(c.head).size() / 2), from_hex(c.head)) << c.text;
        EXPECT_EQ(bytes, from_hex(c.golden)) << c.text;
        const Output dumped = probe("dump " + image(c.kind, "abc").string() + " --type " + c.kind);
        ASSERT_EQ(dumped.status, 0) << dumped.err;
        for (const std::string& line : c.dumped)
            EXPECT_TRUE(contains(dumped.out, line + "\n")) << c.text << ": " << line;
    }
}

// The second pass over what the script grammar builds: each table row is a script and its
// instructions after the pass ("ins N CODE FLAG NEXT ELT1 ELT2 ELT3 LINE COLUMN").
TEST_F(Validate, SecondPassOverParsedScripts) {
    const struct {
        const char* what;
        const char* text;
        const char* instructions;
    } cases[] = {
        {"If and Else blocks end on the instruction after the If; the empty instructions that "
         "led into the blocks are compacted away, the entry and every index move with them",
         "If A=1\nB=2\nElse\nB=3\nEndif\nEnd\n",
         "entry 6\n"
         "ins 1 255 0 2 4 5 0 2 1\nins 2 0 0 7 0 0 0 0 0\nins 3 255 0 4 6 7 0 4 1\n"
         "ins 4 0 0 7 0 0 0 0 0\nins 5 9 0 7 0 3 0 3 4\nins 6 7 0 5 3 1 0 1 5\n"
         "ins 7 13 0 8 0 0 0 6 3\nins 8 0 0 0 0 0 0 0 0\n"},
        {"While runs out to the instruction after its Wend; the Wend goes back to the While",
         "While A<3\nA=A+1\nWend\nEnd\n",
         "entry 2\n"
         "ins 1 255 0 3 4 7 0 2 1\nins 2 5 1 1 3 4 0 1 5\nins 3 6 1 4 0 0 2 3 4\n"
         "ins 4 13 0 5 0 0 0 4 3\nins 5 0 0 0 0 0 0 0 0\n"},
        {"Until goes back to the first instruction of the Repeat body",
         "Repeat\nA=A+1\nUntil A>3\nEnd\n",
         "entry 1\n"
         "ins 1 88 0 2 0 0 0 1 6\nins 2 255 0 3 1 4 0 2 1\nins 3 91 0 4 7 0 2 3 5\n"
         "ins 4 13 0 5 0 0 0 4 3\nins 5 0 0 0 0 0 0 0 0\n"},
        {"a Case runs into its first When, and every When, the empty default one too, "
         "continues after the Case",
         "Case A\nWhen 1\nB=1\nWhen Default\nEndcase\nEnd\n",
         "entry 6\n"
         "ins 1 255 0 2 3 4 0 3 1\nins 2 0 0 7 0 0 0 0 0\nins 3 92 0 5 2 1 0 2 4\n"
         "ins 4 0 0 7 0 0 0 0 0\nins 5 92 0 7 0 4 0 4 4\nins 6 84 0 3 1 0 3 1 6\n"
         "ins 7 13 0 8 0 0 0 6 3\nins 8 0 0 0 0 0 0 0 0\n"},
        {"a subprogram's Variable parameter leaves the chain and hangs from its elt3",
         "Call S\nEnd\nSubprog S(X)\nVariable Integer X\nX=1\nEnd\n",
         "entry 1\n"
         "ins 1 99 1 2 3 0 0 1 4\nins 2 13 0 3 0 0 0 2 3\nins 3 100 0 5 3 1 4 3 7\n"
         "ins 4 36 302 0 0 102 2 4 16\nins 5 255 0 6 3 4 0 5 1\nins 6 13 0 7 0 0 0 6 3\n"
         "ins 7 0 0 0 0 0 0 0 0\n"},
        {"a Case that ends an If block: its When blocks go on after the If too",
         "If A=1 : Case B : When 1 : C=1 : Endcase Endif\nD=2\n",
         "entry 5\n"
         "ins 1 255 0 2 6 7 0 1 28\nins 2 0 0 6 0 0 0 0 0\nins 3 92 0 6 5 1 0 1 22\n"
         "ins 4 84 0 3 4 0 3 1 15\nins 5 7 0 6 3 4 0 1 5\nins 6 255 0 7 8 9 0 2 1\n"
         "ins 7 0 0 0 0 0 0 0 0\n"},
        {"an If with Else that ends an If block: both its blocks go on after the outer If",
         "If A=1 : If B=1 : C=1 : Else C=2 : Endif Endif\nD=2\n",
         "entry 7\n"
         "ins 1 255 0 2 7 8 0 1 19\nins 2 0 0 8 0 0 0 0 0\nins 3 255 0 4 9 10 0 1 30\n"
         "ins 4 0 0 8 0 0 0 0 0\nins 5 9 0 8 0 3 0 1 28\nins 6 7 0 5 6 1 0 1 14\n"
         "ins 7 7 0 8 3 6 0 1 5\nins 8 255 0 9 11 12 0 2 1\nins 9 0 0 0 0 0 0 0 0\n"},
        {"three Ifs each ending the block of the one around it",
         "If A=1 : If B=1 : If C=1 : E=1 : Endif Endif Endif\nD=2\n",
         "entry 5\n"
         "ins 1 255 0 2 10 11 0 1 28\nins 2 0 0 6 0 0 0 0 0\nins 3 7 0 6 9 1 0 1 23\n"
         "ins 4 7 0 6 6 3 0 1 14\nins 5 7 0 6 3 4 0 1 5\nins 6 255 0 7 12 13 0 2 1\n"
         "ins 7 0 0 0 0 0 0 0 0\n"},
        {"nested For loops: each Next goes back to its own body and names the enclosing "
         "loop's end; Break goes to its loop's Next",
         "For I = 1 To 3\nFor J = 1 To 2\nIf J=2\nBreak\nEndif\nNext J\nNext I\nEnd\n",
         "entry 7\n"
         "ins 1 83 2 2 0 0 4 4 5\nins 2 0 0 4 0 0 0 0 0\nins 3 7 0 4 9 1 0 3 5\n"
         "ins 4 3 0 6 10 6 3 6 4\nins 5 1 1 3 4 6 5 2 3\nins 6 3 0 8 11 0 5 7 4\n"
         "ins 7 1 1 5 1 8 2 1 3\nins 8 13 0 9 0 0 0 8 3\nins 9 0 0 0 0 0 0 0 0\n"},
    };
    for (const auto& c : cases) {
        std::ofstream(source('t', "x"), std::ios::binary) << c.text;
        const Output r = probe("script DEMO x t");
        EXPECT_EQ(r.status, 0) << c.what;
        std::string instructions;
        std::istringstream lines(r.out);
        for (std::string line; std::getline(lines, line);)
            if (line.rfind("ins ", 0) == 0 || line.rfind("entry ", 0) == 0)
                instructions += line + "\n";
        EXPECT_EQ(r.out.rfind("status 0\n", 0), 0u) << c.what << r.out;
        EXPECT_EQ(instructions, c.instructions) << c.what;
    }
}

// Past 65,535 instructions a loop's end keeps its whole index: Break goes to its own Wend and an
// inner Next names the outer loop's Next, not an instruction 65,536 lower.
TEST_F(Validate, LoopsPastSixteenBitInstructionIndexes) {
    std::string text;
    for (int i = 0; i < 66000; ++i) text += "A=1\n";
    text += "While A<3\nA=2\nBreak\nWend\nFor I = 1 To 3\nFor J = 1 To 2\nNext J\nNext I\nEnd\n";
    std::ofstream(source('t', "x"), std::ios::binary) << text;
    const Output r = probe("script DEMO x t");
    ASSERT_EQ(r.out.rfind("status 0\n", 0), 0u) << r.out.substr(0, 200);
    std::vector<std::array<int, 7>> by_code;  // index, code, flag, next, elt1, elt2, elt3
    std::istringstream lines(r.out);
    for (std::string line; std::getline(lines, line);) {
        std::array<int, 7> f{};
        if (std::sscanf(line.c_str(), "ins %d %d %d %d %d %d %d", &f[0], &f[1], &f[2], &f[3], &f[4],
                        &f[5], &f[6]) == 7 && f[0] > 66000)
            by_code.push_back(f);
    }
    auto find = [&](int code, int nth) {
        for (const auto& f : by_code)
            if (f[1] == code && nth-- == 0) return f;
        ADD_FAILURE() << "no instruction with code " << code;
        return std::array<int, 7>{};
    };
    const auto brk = find(83, 0), wend = find(6, 0);
    EXPECT_EQ(brk[6], wend[0]);
    const auto inner = find(3, 0), outer = find(3, 1);
    EXPECT_EQ(inner[5], outer[0]);
    EXPECT_GT(outer[0], 65536);
}

// The descriptor the second pass builds, measured by the digest's trace: two type bytes and
// the name for each variable declared without scope word; Local, Global and parameter
// declarations add nothing.
TEST_F(Validate, DescriptorOfTheDeclaredVariables) {
    const struct {
        const char* text;
        int bytes;
    } cases[] = {
        {"Local Integer A\n", 0},
        {"Global Integer G\n", 0},
        {"Subprog S(X)\nValue Char X\nEnd\n", 0},
        {"Integer AB\n", 4},
        {"Integer AB,C\nChar D(5)\n", 10},
        {"Local Integer A\nDecimal DD\n", 4},
    };
    for (const auto& c : cases) {
        const Output r = validate('t', "abc", c.text);
        EXPECT_EQ(r.out, "status 0\n") << c.text;
        EXPECT_TRUE(contains(r.err, "<channel 512>md5 gct->gr_dsc->gc_cmx:" +
                                        std::to_string(c.bytes) + "\n"))
            << c.text;
    }
}

// A script of blank lines and comments has no statement to run: both compilers refuse it as an
// empty source whether or not its last line ends with a line feed, and leave no image. A kept
// "#!" comment is a statement.
TEST_F(Validate, ScriptWithoutStatementIsRefused) {
    for (const char* release : {" --release S", " --release R"}) {
        for (const char* text : {"", "\n", "\n\n", "   \n", "# only a comment",
                                 "# only a comment\n", "\n# a comment\n", "# a comment\n\n",
                                 "\n\n# a comment\n\n"}) {
            const Output r = validate('t', "abc", text, release);
            EXPECT_EQ(r.out.rfind("status -19 @DEMO.TRT/abc$src\n", 0), 0u)
                << release << " [" << text << "]" << r.out;
            EXPECT_FALSE(fs::exists(image('t', "abc"))) << release << " [" << text << "]";
        }
        for (const char* text : {"\nX = 1\n", "\n#! kept\n"}) {
            const Output r = validate('t', "abc", text, release);
            EXPECT_EQ(r.out, "status 0\n") << release << " [" << text << "]";
        }
    }
}

// A program too large for the 16-bit sections of release Q: 7,000 distinct 10-letter names
// used in assignments take more than 65,535 bytes of names.
TEST_F(Validate, FailoverToThirtyTwoBits) {
    std::string text;
    for (const std::string& n : names(7000, 10)) text += n + " = 1\n";
    const std::string failing_over =
        "<channel 512>Failed to validate script in 16 bits. Failing over to 32 bits validation.\n";
    const struct {
        const char* options;
        const char* status;  // the status line's start
        char release;        // header byte 7 of the image, 0: no image
        bool fails_over;
    } cases[] = {
        {" --release Q --failover", "status 0\n", 'S', true},
        {" --release Q", "status -128 ", 0, false},
        {" --release R --failover", "status 0\n", 'R', false},
    };
    for (const auto& c : cases) {
        const Output r = validate('t', "big", text, c.options);
        EXPECT_EQ(r.out.rfind(c.status, 0), 0u) << c.options << ": " << r.out;
        EXPECT_EQ(contains(r.err, failing_over), c.fails_over) << c.options;
        if (c.release == 0) {
            EXPECT_FALSE(fs::exists(image('t', "big"))) << c.options << ": no partial image";
            continue;
        }
        const std::string bytes = read_file(image('t', "big"));
        ASSERT_GT(bytes.size(), 7u) << c.options;
        EXPECT_EQ(bytes[6], c.release) << c.options;
        EXPECT_EQ(probe("dump " + image('t', "big").string() + " --type t").status, 0)
            << c.options;
    }
}

// A compilation refused by the second pass (a jump to a missing or subprogram label, a method
// called on a ranged variable) or by the digest leaves no image, and the image made for the
// source before is gone.
TEST_F(Validate, RefusedCompilationsLeaveNoImage) {
    std::string wide = "Integer ";  // 400 variables of 10 letters: 4,800 descriptor bytes
    for (const std::string& n : names(400, 10)) wide += n + (n == names(400, 10).back() ? "\n" : ",");
    const struct {
        char kind;
        std::string text;
        std::string status;
        std::string trace;
    } cases[] = {
        {'t', "Goto NOWHERE\n", "status -39 NOWHERE\n",
         "Grammar_pass2(@DEMO.TRT/abc$src) failed:-39"},
        {'t', "Subprog SUB\nEnd\nGoto SUB\n", "status -39 SUB\n",
         "Grammar_pass2(@DEMO.TRT/abc$src) failed:-39"},
        {'t', "A = 1\nGosub MISSING\nEnd\n", "status -39 MISSING\n",
         "Grammar_pass2(@DEMO.TRT/abc$src) failed:-39"},
        {'t', "Callmet A(1..3)\n", "status -5 src/store/pass2:",
         "Grammar_pass2(@DEMO.TRT/abc$src) failed:-5"},
        {'t', wide, "status -140 @DEMO.TRT/abc$src\n", "md5 gct->gr_dsc->gc_cmx:4800"},
        {'s', wide + "%%\n", "status -140 @DEMO.STC/abc$stc\n", "md5 gct->gr_dsc->gc_cmx:4800"},
    };
    for (const auto& c : cases) {
        const Output r = validate(c.kind, "abc", c.text);
        EXPECT_EQ(r.out.rfind(c.status, 0), 0u) << c.text.substr(0, 40) << ": " << r.out;
        EXPECT_TRUE(contains(r.err, "<channel 512>" + c.trace + "\n")) << c.trace;
        EXPECT_FALSE(fs::exists(image(c.kind, "abc"))) << c.text.substr(0, 40);
    }
    // Just under the bound the image is saved: 4,092 bytes of 341 entries.
    std::string fits = "Integer ";
    for (const std::string& n : names(341, 10)) fits += n + (n == names(341, 10).back() ? "\n" : ",");
    EXPECT_EQ(validate('t', "abc", fits).out, "status 0\n");
    EXPECT_TRUE(fs::exists(image('t', "abc")));
}

}  // namespace
