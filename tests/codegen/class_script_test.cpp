// Class scripts compiled end to end by the compile driver on the class-based path (release S),
// through the compile probe as a process: the image written, the member rules of labels and
// subprograms, and the compilations refused with no image left behind.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "support/shell_run.h"
#include "support/tmpdir.h"

using namespace tvltest;
namespace fs = std::filesystem;

namespace {

const std::string PROBE = TVL_COMPILE_PROBE;

class ClassScript : public ::testing::Test {
protected:
    void SetUp() override { fs::create_directories(root_.path() / "DEMO" / "STC"); }
    fs::path source() const { return root_.path() / "DEMO" / "STC" / "abc.stc"; }
    fs::path image() const { return root_.path() / "DEMO" / "STC" / "abc.tvl"; }
    // Compiles the class script with the default release S; the probe's output.
    Output validate(const std::string& text) {
        std::ofstream(source(), std::ios::binary) << text;
        return run_shell("COMPILE_PROBE_TRACE=512 TVL_VERSION=S " + PROBE + " validate DEMO abc s",
                         root_.tmp() / "err");
    }
    TempRoot root_;
};

TEST_F(ClassScript, ImageOfTypeSReleaseSWithoutDigest) {
    const Output r = validate("INTEGER A {\nX = 1\n}\nINTEGER B\n%%\nMETHOD Constructor\nRETURN\n");
    ASSERT_EQ(r.out, "status 0\n") << r.err;
    const Output d = run_shell(PROBE + " dump " + image().string() + " --type s",
                               root_.tmp() / "dump");
    ASSERT_EQ(d.status, 0) << d.err;
    EXPECT_EQ(d.out.rfind("type s release S ", 0), 0u) << d.out;
    EXPECT_NE(d.out.find("\nmd5 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00\n"),
              std::string::npos)
        << d.out;
}

struct ConstructorCase {
    const char* name;
    const char* method;
    const char* classEnd;  // the dump line of the class's closing instruction
};

class ClassConstructor : public ClassScript,
                         public ::testing::WithParamInterface<ConstructorCase> {};

// After the members the class's closing END goes on to the constructor, in whatever case its
// name is written; without one it goes to the end of the body.
TEST_P(ClassConstructor, ClassEndLeadsToTheConstructor) {
    const ConstructorCase& c = GetParam();
    const Output r = validate(std::string("INTEGER A\n%%\nMETHOD ") + c.method + "\nRETURN\n");
    ASSERT_EQ(r.out, "status 0\n") << r.err;
    const Output d = run_shell(PROBE + " dump " + image().string() + " --type s",
                               root_.tmp() / "dump");
    ASSERT_EQ(d.status, 0) << d.err;
    EXPECT_NE(d.out.find("\n  2 code 167 flag 0 next 3 "), std::string::npos) << d.out;
    EXPECT_NE(d.out.find(std::string("\n") + c.classEnd + "\n"), std::string::npos) << d.out;
}

const ConstructorCase CONSTRUCTORS[] = {
    {"Constructor", "Constructor",
     "  5 code 13 flag 0 next 2 elt1 0 elt2 0 elt3 0 name End line 0"},
    {"AnyCase", "cOnStRuCtOr", "  5 code 13 flag 0 next 2 elt1 0 elt2 0 elt3 0 name End line 0"},
    {"OtherMethod", "Other", "  5 code 13 flag 0 next 4 elt1 0 elt2 0 elt3 0 name End line 0"},
};

INSTANTIATE_TEST_SUITE_P(Scripts, ClassConstructor, ::testing::ValuesIn(CONSTRUCTORS),
                         [](const auto& info) { return std::string(info.param.name); });

struct MemberCase {
    const char* name;
    const char* text;
    const char* refusal;  // the generation's refusal, null when the script compiles
};

class ClassMembers : public ClassScript, public ::testing::WithParamInterface<MemberCase> {};

// A refused script leaves no image, also when one stood before it.
TEST_P(ClassMembers, CompilesOrIsRefusedWithoutImage) {
    const MemberCase& c = GetParam();
    std::ofstream(image(), std::ios::binary) << "stale image";
    const Output r = validate(c.text);
    if (c.refusal == nullptr) {
        EXPECT_EQ(r.out, "status 0\n") << r.err;
        EXPECT_TRUE(fs::exists(image()));
        return;
    }
    EXPECT_EQ(r.out.rfind("status -5", 0), 0u) << r.out;
    EXPECT_NE(r.err.find(std::string("<channel 512>Exception in Generator::generate:") +
                         c.refusal + "\n"),
              std::string::npos)
        << r.err;
    EXPECT_FALSE(fs::exists(image()));
}

const MemberCase MEMBERS[] = {
    // Labels are one name space for the whole class.
    {"SameLabelInTwoMembers", "INTEGER A {\n$L\nRETURN\n}\nINTEGER B {\n$L\nRETURN\n}\n%%\n",
     "Label already defined L"},
    // A subprogram belongs to its member: the same name in another one is another subprogram.
    {"SameSubprogramInTwoMembers",
     "INTEGER A {\nSUBPROG P\nRETURN\n}\nINTEGER B {\nSUBPROG P\nRETURN\n}\n%%\n", nullptr},
    {"SameSubprogramInOneBody", "INTEGER A\n%%\nSUBPROG P\nRETURN\nSUBPROG P\nRETURN\n",
     "Prog already defined P"},
    {"MethodsAndFunctionMethods", "INTEGER A\n%%\nMETHOD M1(X, Y)\nRETURN\nFMETHOD F\nEND 1\n",
     nullptr},
    {"MembersNeverClosed", "INTEGER A\nX = 1\n", "CLASS not closed at the end of the script"},
    {"SetStcInAClass", "INTEGER A\n%%\nSETSTC V WITH W\n", "SETSTC isn't managed"},
};

INSTANTIATE_TEST_SUITE_P(Scripts, ClassMembers, ::testing::ValuesIn(MEMBERS),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
