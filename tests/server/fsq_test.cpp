// File-server operations run in this process: path resolution, normalisation, information items,
// name operations, open files, pipes and locks between processes.
#include "server/fsq.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <regex>
#include <string>
#include <tuple>
#include <vector>

#include "foundation/designation.h"
#include "foundation/errors.h"
#include "foundation/log.h"
#include "server/security.h"
#include "support/sandbox_table.h"
#include "support/tmpdir.h"
#include "support/wait.h"

namespace fs = std::filesystem;

namespace {

// Writes a file in one call, creating missing parent directories first and replacing earlier
// content. The stream is a temporary, so it is flushed and closed before the function returns, and
// the operation under test finds the bytes on disk.
void write_file(const fs::path& p, const std::string& content) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << content;
}

// An installation root with its volume table set up, and a clean error state. The sandbox is
// switched off here; the tests of the checks install a directory table of their own (Sandboxed).
class Root : public ::testing::Test {
protected:
    // raz_err comes after selad, so whatever the set-up records is gone before a test looks at
    // Errtvl or Errmes. A derived fixture that wants the sandbox on has to change the switch after
    // calling this.
    void SetUp() override {
        selad(nullptr);
        raz_err();
        IsWhitelistDisabled = true;
    }
    // Closes every entry a test left in use, which several tests rely on instead of closing their
    // files themselves. Numbering starts at 1. A leftover entry would shift the numbers of the
    // next test: AllEntriesInUse expects the first open to answer exactly 1.
    void TearDown() override {
        for (int n = 1; n <= FSQ_FILES; ++n)
            if (Fsqtbl[n].fs_typ != 0) cl_fsq(n);
        IsWhitelistDisabled = false;
        raz_err();
    }

    // Physical path of a name below the root. It is both the expected value for designations such
    // as "@DEMO.X" and, prefixed by local(), a designation in its own right.
    std::string at(const std::string& relative) const { return (root_.path() / relative).string(); }
    // Canonical path of an absolute physical path.
    static std::string local(const std::string& path) { return "@" + path; }

    // As a member it outlives TearDown, so the entries are closed while the root is still there.
    tvltest::TempRoot root_;
};

// ---- resolution

struct PhysicalCase {
    // Becomes the last part of the test's name, so it must be unique in the list and made of
    // letters, digits and underscores, as GoogleTest requires.
    const char* label;
    const char* canonical;
    const char* physical;  // "$ROOT" stands for the installation root, "$VOL" for volume B's root
};

class Physical : public Root, public ::testing::WithParamInterface<PhysicalCase> {};

// Declares a second volume, letter B, in slot 2 and gives it a folder INB. The .users file is what
// marks a folder as present on a volume, so the case without a letter, "@INB.FIL/X", resolves to
// volume B while "@DEMO.FIL/..." stays under the root.
TEST_P(Physical, ResolvesCanonicalPaths) {
    const PhysicalCase& c = GetParam();
    std::string volume = at("volB");
    Vlvol[2] = 'B';
    std::strcpy(Vvolume[2], volume.c_str());
    write_file(root_.path() / "volB" / "INB" / ".users", "");

    std::string expected = c.physical;
    // Each pattern holds at most one marker, so replacing the first occurrence of each key is
    // enough.
    for (auto [key, value] : {std::pair<std::string, std::string>{"$ROOT", root_.path().string()},
                              {"$VOL", volume}})
        if (size_t p = expected.find(key); p != std::string::npos) expected.replace(p, key.size(), value);

    // The buffer starts with text so that the unknown volume letter, whose expected path is empty,
    // proves that ph_fsq overwrites the buffer. That case still answers 0, so a caller has to look
    // at the path as well as the return value.
    char out[256] = "previous";
    EXPECT_EQ(ph_fsq(c.canonical, out), 0);
    EXPECT_EQ(std::string(out), expected);
}

// In "@DEMO.FIL/ITMMASTER$dat" the dot separates the folder from the directory and "$" becomes the
// dot of the extension, giving DEMO/FIL/ITMMASTER.dat. "!" in the folder's place means the root
// itself, "B%" selects a volume by letter, and a directory starting with "/" or "." leaves the
// root out.
INSTANTIATE_TEST_SUITE_P(
    Fsq, Physical,
    ::testing::Values(
        PhysicalCase{"FolderUnderRoot", "@DEMO.FIL/ITMMASTER$dat", "$ROOT/DEMO/FIL/ITMMASTER.dat"},
        PhysicalCase{"RootDirectory", "@!.tmp/vproto", "$ROOT/tmp/vproto"},
        PhysicalCase{"NoFolder", "@FIL/X", "$ROOT/FIL/X"},
        PhysicalCase{"NoDirectory", "@DEMO.X$txt", "$ROOT/DEMO/X.txt"},
        PhysicalCase{"Absolute", "@/data/f$txt", "/data/f.txt"},
        PhysicalCase{"EmptyDirectoryIsTheRoot", "@/f", "/f"},
        PhysicalCase{"RelativeToTheCurrentDirectory", "@./rel/x", "./rel/x"},
        PhysicalCase{"VolumeLetter", "@B%DEMO.FIL/X", "$VOL/DEMO/FIL/X"},
        PhysicalCase{"VolumeLetterRootDirectory", "@B%!.cfg/x$json", "$VOL/cfg/x.json"},
        PhysicalCase{"VolumeHoldingTheFolder", "@INB.FIL/X", "$VOL/INB/FIL/X"},
        PhysicalCase{"UnknownVolumeLetter", "@Z%DEMO.FIL/X", ""},
        PhysicalCase{"HostIsIgnored", "srv@DEMO.X", "$ROOT/DEMO/X"}),
    [](const ::testing::TestParamInfo<PhysicalCase>& info) { return info.param.label; });

// The directory gets a leading slash unless it is already absolute or starts with dots, and a
// trailing slash is not doubled. A null or empty extension adds no dot. With a size of 6 there is
// room for five characters and the terminator, so "/FIL/X.dat" is cut to "/FIL/".
TEST_F(Root, MkchacBuildsAndCuts) {
    char out[256];
    EXPECT_STREQ(mkchac(out, sizeof out, "FIL", "X", "dat"), "/FIL/X.dat");
    EXPECT_STREQ(mkchac(out, sizeof out, "/a/", "X", ""), "/a/X");
    EXPECT_STREQ(mkchac(out, sizeof out, "../a", "X", nullptr), "../a/X");
    EXPECT_STREQ(mkchac(out, sizeof out, nullptr, "X", "e"), "/X.e");
    EXPECT_STREQ(mkchac(out, 6, "FIL", "X", "dat"), "/FIL/");
}

// pt_fsq fills in the path whether or not the file exists, and answers 1 or 0 for its existence.
// The folder name CACHED belongs to this test alone, because an answer remembered from another
// probe of the same path would decide the result.
TEST_F(Root, ExistenceAndVolumeCache) {
    char out[256];
    EXPECT_EQ(pt_fsq("@DEMO.FIL/X$dat", out), 0);
    EXPECT_EQ(std::string(out), at("DEMO/FIL/X.dat"));
    write_file(at("DEMO/FIL/X.dat"), "x");
    EXPECT_EQ(pt_fsq("@DEMO.FIL/X$dat", out), 1);

    std::string volume = at("vc");
    Vlvol[2] = 'C';
    std::strcpy(Vvolume[2], volume.c_str());
    write_file(volume + "/CACHED/.users", "");
    // The answer is the slot number in Vlvol and Vvolume, here 2. It is 0 when no volume holds the
    // folder.
    EXPECT_EQ(selectVolumeNumber("CACHED"), 2);
    EXPECT_EQ(selectVolumeNumber("NOWHERE"), 0);
    // Answers are remembered by probe path: the disk is not asked again.
    fs::remove(volume + "/CACHED/.users");
    EXPECT_EQ(selectVolumeNumber("CACHED"), 2);
}

// A folder counts as existing when it contains .users. The same call copies SYSTEMDRIVE into
// Sysdrv, which is why the variable is set before it. The 15 characters expected there show that a
// longer value is cut rather than refused.
TEST_F(Root, FolderCheckAndSystemDrive) {
    write_file(at("DEMO/.users"), "");
    setenv("SYSTEMDRIVE", "D:_a_long_system_drive", 1);
    EXPECT_EQ(in_fsq("DEMO"), 0);
    EXPECT_STREQ(Sysdrv, "D:_a_long_syste");
    unsetenv("SYSTEMDRIVE");

    // A missing folder answers the negated error number, and the error state holds the positive
    // number with the folder's name as its text. The other operations tested here follow the same
    // convention.
    EXPECT_EQ(in_fsq("NOAPP"), -73);
    EXPECT_EQ(Errtvl, 73);
    EXPECT_STREQ(Errmes, "NOAPP");
}

// ---- normalisation

struct NormalCase {
    const char* label;
    const char* input;
    int flags;
    const char* expected;  // "$CWD" stands for the current directory; null: error 27
};

// Needs no installation root: normalized_path is called directly on physical text, without
// resolving a designation first.
class Normal : public ::testing::TestWithParam<NormalCase> {};

TEST_P(Normal, ResolvesDotsAsTheSystemDoes) {
    const NormalCase& c = GetParam();
    // One variable has a value and the other is certainly unset, whatever environment the tests
    // are started from.
    setenv("FSQ_TEST_DIR", "/var/lib", 1);
    unsetenv("FSQ_TEST_UNSET");
    char cwd[512];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    raz_err();

    char out[256];
    // In and out parameter: the capacity of the buffer going in, the length of the result without
    // its terminator coming out. It has to be set again before each call.
    int length = sizeof out;
    int rc = normalized_path(out, &length, c.input, c.flags);
    // A path that climbs too far is refused with error 27, and the text of the error is the input
    // as given, not a partly resolved path.
    if (c.expected == nullptr) {
        EXPECT_EQ(rc, -27);
        EXPECT_STREQ(Errmes, c.input);
        return;
    }
    std::string expected = c.expected;
    if (size_t p = expected.find("$CWD"); p != std::string::npos) expected.replace(p, 4, cwd);
    ASSERT_EQ(rc, 0);
    EXPECT_EQ(std::string(out), expected);
    EXPECT_EQ(length, static_cast<int>(expected.size()));
}

// Variables are replaced before dots are resolved: "$FSQ_TEST_DIR/../x" becomes "/var/lib/../x"
// and then "/var/x". Each ".." removes one earlier name, so in "/data/../../etc/passwd" the first
// removes "data" and the second finds nothing left, which is an error instead of staying at "/".
// Flag 1 keeps a plain name relative, but a leading "./" still takes the current directory.
INSTANTIATE_TEST_SUITE_P(
    Fsq, Normal,
    ::testing::Values(
        NormalCase{"DotsRemoved", "/a/b/../c/./d", 0, "/a/c/d"},
        NormalCase{"Variable", "$FSQ_TEST_DIR/x", 0, "/var/lib/x"},
        NormalCase{"UnsetVariable", "/a/$FSQ_TEST_UNSET/b", 0, "/a/b"},
        NormalCase{"VariableThenParent", "$FSQ_TEST_DIR/../x", 0, "/var/x"},
        NormalCase{"DoubledAndTrailingSlashes", "/a//b/", 0, "/a/b"},
        NormalCase{"DotsInsideNamesStay", "/a/b..c/d./e.", 0, "/a/b..c/d./e."},
        NormalCase{"ParentAtTheEnd", "/a/b/..", 0, "/a"},
        NormalCase{"UpToTheRoot", "/a/..", 0, "/"},
        NormalCase{"Relative", "x/y", 0, "$CWD/x/y"},
        NormalCase{"DotSlash", "./x", 0, "$CWD/x"},
        NormalCase{"DotAlone", ".", 0, "$CWD/."},
        NormalCase{"DotAloneKeptRelative", ".", 1, "."},
        NormalCase{"ProgramNameKeptRelative", "bin/../ls", 1, "ls"},
        NormalCase{"DotSlashNotKeptRelative", "./ls", 1, "$CWD/ls"},
        NormalCase{"AboveTheRoot", "/..", 0, nullptr},
        NormalCase{"ClimbingOutOfTheRoot", "/data/../../etc/passwd", 0, nullptr},
        NormalCase{"AboveARelativeStart", "bin/../../x", 1, nullptr}),
    [](const ::testing::TestParamInfo<NormalCase>& info) { return info.param.label; });

// These two cases do not fit the table: one expects a directory known only at run time, the other
// needs a small buffer.
TEST(NormalLimits, ParentOfTheCurrentDirectoryAndOverflow) {
    char cwd[512];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    std::string parent = fs::path(cwd).parent_path().string();
    char out[256];
    int length = sizeof out;
    ASSERT_EQ(normalized_path(out, &length, "..", 0), 0);
    EXPECT_EQ(std::string(out), parent);

    raz_err();
    // The earlier call replaced length with the length of its result, so the capacity is set anew.
    // "/abcd" has five characters and cannot fit in 4, which gives error 26 with a fixed text
    // instead of the path.
    length = 4;
    EXPECT_EQ(normalized_path(out, &length, "/abcd", 0), -26);
    EXPECT_STREQ(Errmes, "Path buffer overflow");
}

// nr_fsq resolves the designation first and normalises afterwards. "@DEMO.FIL/../../X" becomes
// DEMO/FIL/../../X below the root, and the two ".." remove FIL and DEMO. Neither directory is
// created here, so the work is done on the text and not by asking the disk.
TEST_F(Root, NormalisedPhysicalPath) {
    char out[256];
    EXPECT_EQ(nr_fsq("@/tmp/a/../b$txt", out), 0);
    EXPECT_STREQ(out, "/tmp/b.txt");
    EXPECT_EQ(nr_fsq("@DEMO.FIL/../../X", out), 0);
    EXPECT_EQ(std::string(out), at("X"));
}

// ---- the sandbox

// The installation root's "ok" directory is a writable entry for any extension and its "ro"
// directory a read-only entry for "txt" files; nothing else is admitted, no command either.
class Sandboxed : public Root {
protected:
    // Root::SetUp switches the sandbox off, so the table has to be installed after it for the
    // refusals below to happen. The two directories are created before the table that names them.
    void SetUp() override {
        Root::SetUp();
        fs::create_directories(at("ok"));
        fs::create_directories(at("ro"));
        table_ = std::make_unique<tvltest::SandboxTable>(std::vector<tvltest::SandboxEntry>{
            {at("ok"), {}, {"*"}, false, true}, {at("ro"), {}, {"txt"}}});
    }
    // The table goes first, so that Root::TearDown has the last word on IsWhitelistDisabled,
    // whatever the table's destructor does.
    void TearDown() override {
        table_.reset();
        Root::TearDown();
    }

    std::unique_ptr<tvltest::SandboxTable> table_;
};

// ck_fsq answers a question, so a refusal is 0 and leaves no error behind, even for a path on
// which ph_fsq itself fails with error 27. cko_fsq differs: a refused command is an error,
// answered and recorded as 27.
TEST_F(Sandboxed, PathAndCommandChecks) {
    struct Check {
        const char* label;
        std::string canonical;
        const char* mode;
        int expected;
    };
    for (const Check& c : std::vector<Check>{
             {"writable entry", local(at("ok/a.csv")), "w", 1},
             {"read-only entry reads", local(at("ro/a.txt")), "r", 1},
             {"read-only entry refuses writing", local(at("ro/a.txt")), "w", 0},
             {"extension not listed", local(at("ro/a.csv")), "r", 0},
             {"relative designation outside the entries", "@DEMO.FIL/X", "r", 0},
             // Refused even for reading while it is resolved: still an answer, not an error.
             {"absolute path outside, reading", "@/etc/passwd", "r", 0},
             {"absolute path outside, writing", "@/etc/passwd", "w", 0}}) {
        raz_err();
        EXPECT_EQ(ck_fsq(c.canonical.c_str(), c.mode), c.expected) << c.label;
        EXPECT_EQ(Errtvl, 0) << c.label << ": " << Errmes;
    }

    raz_err();
    EXPECT_EQ(cko_fsq("rm -rf /nothing"), -27);
    EXPECT_EQ(Errtvl, 27);
}

// The refusal comes after the path has been worked out, so the buffer holds the full path next to
// the -27, and the error text names the same path. pt_fsq passes the refusal on instead of
// answering 0 for "does not exist".
TEST_F(Sandboxed, RefusedResolutionKeepsThePath) {
    char out[256] = "";
    EXPECT_EQ(ph_fsq("@/etc/passwd", out), -27);
    EXPECT_STREQ(out, "/etc/passwd");
    EXPECT_STREQ(Errmes, "/etc/passwd");
    raz_err();
    EXPECT_EQ(pt_fsq("@/etc/passwd", out), -27);
    raz_err();
    // The file is not created anywhere in this test: resolution asks for permission, not for
    // existence.
    EXPECT_EQ(ph_fsq(local(at("ro/a.txt")).c_str(), out), 0);
    EXPECT_EQ(std::string(out), at("ro/a.txt"));
}

// Each operation has to be refused before it touches the disk. The flags case carries O_TRUNC, so
// a check made after opening would leave ro/a.txt empty and fail the comparison with "kept".
TEST_F(Sandboxed, RefusedOperationsChangeNothing) {
    write_file(at("ro/a.txt"), "kept");
    const std::string file = local(at("ro/a.txt"));
    const std::string other = local(at("ro/b.txt"));
    const std::string writable = local(at("ok/a.txt"));
    struct Refusal {
        const char* label;
        std::function<int()> run;
        std::string text;  // the refused path
    };
    for (const Refusal& r : std::vector<Refusal>{
             {"open for writing", [&] { return of_fsq(file.c_str(), "w", 1, NO_LOCK); }, at("ro/a.txt")},
             {"open by flags", [&] { return os_fsq(file.c_str(), O_WRONLY | O_TRUNC, 0); }, at("ro/a.txt")},
             {"delete", [&] { return ef_fsq(file.c_str()); }, at("ro/a.txt")},
             {"rename", [&] { return rn_fsq(file.c_str(), other.c_str()); }, at("ro/b.txt")},
             {"copy", [&] { return cp_fsq(writable.c_str(), file.c_str()); }, at("ro/a.txt")},
             {"move", [&] { return mv_fsq(file.c_str(), other.c_str()); }, at("ro/b.txt")},
             {"information", [&] {
                  // This file does not exist. The expected -27 instead of -20 shows that the
                  // permission is checked before the file is looked up.
                  int64_t value = 0;
                  return pr_fsq(INFO_SIZE, local(at("elsewhere.txt")).c_str(), &value, 1);
              }, at("elsewhere.txt")}}) {
        // Written again in each round so that the copy has a readable source, which leaves its
        // target as the reason for the refusal.
        write_file(at("ok/a.txt"), "source");
        raz_err();
        EXPECT_EQ(r.run(), -27) << r.label;
        EXPECT_EQ(std::string(Errmes), r.text) << r.label;
        EXPECT_EQ(tvltest::read_file(at("ro/a.txt")), "kept") << r.label;
        EXPECT_FALSE(fs::exists(at("ro/b.txt"))) << r.label;
    }
}

// The checks judge the normalised path; the operations act on that same path, never on the
// text as given, which the system may resolve elsewhere.
struct Form {
    const char* label;
    // Sets up the directory named by the designations and answers it; *raw receives the
    // directory the system would reach through it, outside every entry.
    std::function<std::string(const std::string& root, std::string* raw)> prepare;
};

// One operation applied to a directory given by a Form. The expected answer and the remaining
// files of "ok" are the same for each form, because both forms normalise to that directory.
struct CheckedOperation {
    const char* label;
    std::function<int(const std::string& dir)> run;  // dir: directory of the designations
    int result;
    std::map<std::string, std::string> judged_after;  // files of "ok" afterwards
};

// GoogleTest finds these two overloads by argument type when it prints a parameter. Without them
// it would dump the raw bytes of the structures, including their std::function members.
void PrintTo(const Form& f, std::ostream* os) { *os << f.label; }
void PrintTo(const CheckedOperation& o, std::ostream* os) { *os << o.label; }

// Combines each way of writing the directory with each operation, so a new form or operation is
// one more entry in the lists below.
class ActsOnTheCheckedPath : public Sandboxed,
                             public ::testing::WithParamInterface<std::tuple<Form, CheckedOperation>> {
protected:
    // Regular files of a directory with their content.
    static std::map<std::string, std::string> files(const std::string& dir) {
        // A map is sorted by name, so the comparison does not depend on the order in which the
        // directory is read.
        std::map<std::string, std::string> out;
        // symlink_status looks at the entry itself and does not follow links, so "ok/link" is left
        // out of the result. Subdirectories such as "outside/inner" are left out as well.
        for (const auto& e : fs::directory_iterator(dir))
            if (e.symlink_status().type() == fs::file_type::regular)
                out[e.path().filename().string()] = tvltest::read_file(e.path());
        return out;
    }
};

// Both directories receive an a.txt with different content, so the result shows which one the
// operation reached. The raw directory must come out unchanged: an operation that passed the given
// text to the system would read, add or remove something there.
TEST_P(ActsOnTheCheckedPath, NotTheTextAsGiven) {
    const auto& [form, op] = GetParam();
    std::string raw;
    // Runs before the files are written because it creates the raw directory and fills in its
    // path.
    const std::string dir = form.prepare(root_.path().string(), &raw);
    write_file(at("ok/a.txt"), "judged a");
    write_file(raw + "/a.txt", "raw a");

    EXPECT_EQ(op.run(dir), op.result) << Errmes;
    EXPECT_EQ(files(at("ok")), op.judged_after);
    EXPECT_EQ(files(raw), (std::map<std::string, std::string>{{"a.txt", "raw a"}}));
}

// Writes "new" through an open file number and closes it.
int write_new(int f) {
    // A refused or failed open passes its negative code on, so the test reports the error number
    // itself.
    if (f <= 0) return f;
    const int rc = eb_fsq(f, "new", 3);
    // Closing flushes the stream, so the new file has its content before the test reads the
    // directories. The answer handed back is that of the write.
    cl_fsq(f);
    return rc;
}

// Two forms and seven operations give fourteen tests.
INSTANTIATE_TEST_SUITE_P(
    Sandbox, ActsOnTheCheckedPath,
    ::testing::Combine(
        ::testing::Values(
            // "$NAME" is the variable's value to the check, a plain name to the system.
            Form{"Variable",
                 [](const std::string& root, std::string* raw) {
                     // The designation contains the literal text "$FSQ_SANDBOX_DIR". Normalising
                     // turns it into root/ok, which is writable, while a directory really bearing
                     // that name exists beside it and no entry admits it.
                     setenv("FSQ_SANDBOX_DIR", "ok", 1);
                     *raw = root + "/$FSQ_SANDBOX_DIR";
                     fs::create_directories(*raw);
                     return *raw;
                 }},
            // ".." after a link climbs from the link to the check, from its target to the system.
            Form{"ParentOfALink",
                 [](const std::string& root, std::string* raw) {
                     *raw = root + "/outside";
                     // For "ok/link/..", removing names from the text gives "ok". The system
                     // follows the link to outside/inner first and ends in "outside".
                     fs::create_directories(*raw + "/inner");
                     fs::create_directory_symlink(*raw + "/inner", root + "/ok/link");
                     return root + "/ok/link/..";
                 }}),
        ::testing::Values(
            CheckedOperation{"Open",
                             [](const std::string& d) {
                                 return write_new(of_fsq(("@" + d + "/new.txt").c_str(), "w", 1, NO_LOCK));
                             },
                             0,
                             {{"a.txt", "judged a"}, {"new.txt", "new"}}},
            CheckedOperation{"OpenByFlags",
                             [](const std::string& d) {
                                 return write_new(os_fsq(("@" + d + "/new.txt").c_str(),
                                                         O_WRONLY | O_CREAT, 0644));
                             },
                             0,
                             {{"a.txt", "judged a"}, {"new.txt", "new"}}},
            CheckedOperation{"Information",
                             [](const std::string& d) {
                                 // The size tells the two files apart: "judged a" has 8 bytes and
                                 // "raw a" has 5. Starting from -1 keeps an untouched value from
                                 // passing.
                                 int64_t size = -1;
                                 const int rc = pr_fsq(INFO_SIZE, ("@" + d + "/a.txt").c_str(), &size, 1);
                                 return rc < 0 ? rc : static_cast<int>(size);
                             },
                             8,
                             {{"a.txt", "judged a"}}},
            CheckedOperation{"Delete",
                             [](const std::string& d) { return ef_fsq(("@" + d + "/a.txt").c_str()); },
                             0,
                             {}},
            CheckedOperation{"Rename",
                             [](const std::string& d) {
                                 return rn_fsq(("@" + d + "/a.txt").c_str(), ("@" + d + "/b.txt").c_str());
                             },
                             0,
                             {{"b.txt", "judged a"}}},
            CheckedOperation{"Copy",
                             [](const std::string& d) {
                                 return cp_fsq(("@" + d + "/a.txt").c_str(), ("@" + d + "/b.txt").c_str());
                             },
                             0,
                             {{"a.txt", "judged a"}, {"b.txt", "judged a"}}},
            CheckedOperation{"Move",
                             [](const std::string& d) {
                                 return mv_fsq(("@" + d + "/a.txt").c_str(), ("@" + d + "/b.txt").c_str());
                             },
                             0,
                             {{"b.txt", "judged a"}}})),
    [](const auto& info) {
        // Yields names such as Variable_Open or ParentOfALink_Copy.
        return std::string(std::get<0>(info.param).label) + "_" + std::get<1>(info.param).label;
    });

// ---- information

TEST_F(Root, InformationItems) {
    // The ten bytes give the expected size. The other expectations, apart from the single link of
    // a new file, come from a stat of the same file, so nothing depends on the user or the disk.
    write_file(at("DEMO/X.dat"), "0123456789");
    struct stat st;
    ASSERT_EQ(stat(at("DEMO/X.dat").c_str(), &st), 0);

    struct Item {
        int item;
        int64_t expected;
    };
    for (const Item& i : std::vector<Item>{
             {INFO_MODE, st.st_mode},
             {INFO_INODE, static_cast<int64_t>(st.st_ino)},
             {INFO_LINKS, 1},
             {INFO_UID, st.st_uid},
             {INFO_SIZE, 10},
             {INFO_MTIME, st.st_mtime},
             {INFO_CTIME, st.st_ctime}}) {
        // Reset for each item, so that an item which stores nothing cannot pass with the value of
        // the one before.
        int64_t value = -1;
        EXPECT_EQ(pr_fsq(i.item, "@DEMO.X$dat", &value, 1), 0) << i.item;
        EXPECT_EQ(value, i.expected) << i.item;
    }
    // The rights add up as 4 for reading, 2 for writing and 1 for executing. The owner of a new
    // file gets 4 + 2 = 6, and root is answered 7 although the file has no execute bit.
    int64_t rights = -1;
    EXPECT_EQ(pr_fsq(INFO_RIGHTS, "@DEMO.X$dat", &rights, 1), 0);
    EXPECT_EQ(rights, geteuid() == 0 ? 7 : 6);
    // A directory has no rights.
    EXPECT_EQ(pr_fsq(INFO_RIGHTS, "@!.tmp", &rights, 1), 0);
    EXPECT_EQ(rights, 0);
}

// Asking for the rights of a missing file is a valid question with the answer 0 and no error. For
// the size, the same missing file is error 20, and the negative code is also stored in the value,
// so a caller who reads just the value does not take it for a size.
TEST_F(Root, InformationOnAMissingFile) {
    int64_t value = -1;
    EXPECT_EQ(pr_fsq(INFO_RIGHTS, "@DEMO.NONE", &value, 1), 0);
    EXPECT_EQ(value, 0);
    EXPECT_EQ(Errtvl, 0);

    EXPECT_EQ(pr_fsq(INFO_SIZE, "@DEMO.NONE", &value, 1), -20);
    EXPECT_EQ(value, -20);
    EXPECT_EQ(std::string(Errmes), "pr_fsq failed to stat " + at("DEMO/NONE"));
}

// Each file gives the wanted bits to one class of user: as owner, user 65534 gets 6 from 0640,
// through its group 5 from 0050, and as anyone else 1 from 0001.
TEST_F(Root, InformationRightsOfAnOrdinaryUser) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to switch users";
    write_file(at("r/owner"), "");
    write_file(at("r/group"), "");
    write_file(at("r/other"), "");
    // The other user needs the execute bit on both directories to reach the files at all. Without
    // it the look-up would fail before any rights are computed.
    fs::permissions(root_.path(), fs::perms::owner_all | fs::perms::others_exec);
    fs::permissions(at("r"), fs::perms::owner_all | fs::perms::others_exec);
    ASSERT_EQ(chown(at("r/owner").c_str(), 65534, 0), 0);
    chmod(at("r/owner").c_str(), 0640);  // owner read+write
    ASSERT_EQ(chown(at("r/group").c_str(), 0, 65534), 0);
    chmod(at("r/group").c_str(), 0050);  // group read+execute
    chmod(at("r/other").c_str(), 0001);  // others execute

    // Giving up root cannot be undone, so it happens in a child and the test process keeps its
    // identity.
    pid_t child = fork();
    if (child == 0) {
        // The group has to change first, because after setuid the process may no longer change it.
        // The exit code 99 is set apart from a wrong answer so that the parent can skip the test.
        // _exit leaves without running the test program's own clean-up a second time.
        if (setgid(65534) != 0 || setuid(65534) != 0) _exit(99);
        int code = 0;
        int64_t v = -1;
        for (auto [name, expected] : {std::pair<const char*, int>{"owner", 6}, {"group", 5}, {"other", 1}}) {
            std::string canonical = "@" + at(std::string("r/") + name);
            if (pr_fsq(INFO_RIGHTS, canonical.c_str(), &v, 0) != 0 || v != expected) code = 1;
        }
        _exit(code);
    }
    int status = 0;
    waitpid(child, &status, 0);
    if (WEXITSTATUS(status) == 99) GTEST_SKIP() << "cannot switch to user 65534";
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

// The log is closed before the trace is read, so that the record is complete in the file. The
// record names the designation "@!.tmp" as given, not the resolved path.
TEST_F(Root, StatTraceOnFileAccessChannel) {
    ASSERT_EQ(tvl::log::open("fsqtrace", tvl::log::FILE_ACCESS, "t", 0, ""), 1);
    int64_t value = 0;
    pr_fsq(INFO_SIZE, "@!.tmp", &value, 0);
    tvl::log::close();
    std::string trace = tvltest::read_file(root_.tmp() / "fsqtrace.tra");
    EXPECT_TRUE(std::regex_search(trace, std::regex("<channel 4096>;@!\\.tmp;stat;[0-9]+;[0-9]+;8;\n")))
        << trace;
}

// ---- names

TEST_F(Root, DeleteRenameCopyMove) {
    write_file(at("a.txt"), "alpha");
    EXPECT_EQ(cp_fsq(local(at("a.txt")).c_str(), local(at("b.txt")).c_str()), 0);
    EXPECT_EQ(tvltest::read_file(at("b.txt")), "alpha");

    // The old content is longer than the new one, so a copy that did not empty its target would
    // leave "alphar old content".
    write_file(at("c.txt"), "longer old content");
    EXPECT_EQ(cp_fsq(local(at("a.txt")).c_str(), local(at("c.txt")).c_str()), 0);
    EXPECT_EQ(tvltest::read_file(at("c.txt")), "alpha");

    EXPECT_EQ(mv_fsq(local(at("b.txt")).c_str(), local(at("d.txt")).c_str()), 0);
    EXPECT_FALSE(fs::exists(at("b.txt")));
    EXPECT_EQ(tvltest::read_file(at("d.txt")), "alpha");

    EXPECT_EQ(rn_fsq(local(at("d.txt")).c_str(), local(at("e.txt")).c_str()), 0);
    EXPECT_TRUE(fs::exists(at("e.txt")));

    EXPECT_EQ(ef_fsq(local(at("e.txt")).c_str()), 0);
    EXPECT_FALSE(fs::exists(at("e.txt")));
}

// A missing source is error 20 and a directory as target is error 27. The error texts differ as
// well: the delete adds a sentence, the rename keeps the designation with its "@", and the copies
// and moves give the bare path of the side that failed.
TEST_F(Root, NameOperationFailures) {
    fs::create_directories(at("dir"));
    write_file(at("a.txt"), "alpha");
    std::string missing = local(at("missing"));
    std::string file = local(at("a.txt"));
    std::string dir = local(at("dir"));
    std::string target = local(at("x"));

    struct Failure {
        const char* label;
        std::function<int()> run;
        int rc;
        std::string text;
    };
    for (const Failure& f : std::vector<Failure>{
             {"delete missing", [&] { return ef_fsq(missing.c_str()); }, -20,
              "ef_fsq failed to unlink " + at("missing")},
             // A failed rename names the designation as given.
             {"rename missing", [&] { return rn_fsq(missing.c_str(), target.c_str()); }, -20,
              missing},
             {"copy a directory", [&] { return cp_fsq(dir.c_str(), target.c_str()); }, -20,
              at("dir")},
             {"move missing", [&] { return mv_fsq(missing.c_str(), target.c_str()); }, -20,
              at("missing")},
             // EISDIR: nothing is copied into the directory.
             {"copy onto a directory", [&] { return cp_fsq(file.c_str(), dir.c_str()); }, -27,
              at("dir")},
             {"move onto a directory", [&] { return mv_fsq(file.c_str(), dir.c_str()); }, -27,
              at("dir")}}) {
        raz_err();
        EXPECT_EQ(f.run(), f.rc) << f.label;
        EXPECT_EQ(std::string(Errmes), f.text) << f.label;
    }
    // Checked after the loop for the side effects of every row together. a.txt surviving shows
    // that a move which cannot write its target does not remove its source.
    EXPECT_TRUE(fs::is_empty(at("dir")));
    EXPECT_FALSE(fs::exists(at("x")));
    EXPECT_EQ(tvltest::read_file(at("a.txt")), "alpha");
}

// The system's rename does not work from one file system to another, so the move has to copy the
// content and then remove the source. Different device numbers prove that the two places really
// are on separate file systems.
TEST_F(Root, MoveAcrossFileSystems) {
    struct stat a, b;
    if (stat(root_.path().c_str(), &a) != 0 || stat("/dev/shm", &b) != 0 || a.st_dev == b.st_dev)
        GTEST_SKIP() << "no second file system at /dev/shm";
    // The process id keeps test programs running at the same time from using the same file. It
    // lies outside the installation root, so the test removes it itself at the end.
    std::string target = "/dev/shm/fsq_move_" + std::to_string(getpid());
    write_file(at("m.txt"), "moved");
    EXPECT_EQ(mv_fsq(local(at("m.txt")).c_str(), local(target).c_str()), 0);
    EXPECT_FALSE(fs::exists(at("m.txt")));
    EXPECT_EQ(tvltest::read_file(target), "moved");
    fs::remove(target);
}

// The name starts after the last slash and ends before the first dot, so "plain.tar.gz" gives
// "plain". With a size of 5, "longname" is cut to four characters plus the terminator, and the
// answer is the length after cutting.
TEST(Names, FilenameOfAPath) {
    struct Case {
        const char* path;
        int size;
        const char* expected;
    };
    for (const Case& c : std::vector<Case>{{"/opt/app/bin/tvlfilesrv.exe", 64, "tvlfilesrv"},
                                           {"plain.tar.gz", 64, "plain"},
                                           {"/dir/", 64, ""},
                                           {"/opt/longname", 5, "long"}}) {
        char buffer[64];
        // Filled with a visible character so that a zero in the last byte can only come from
        // getFilename.
        std::memset(buffer, 'z', sizeof buffer);
        EXPECT_EQ(getFilename(c.path, buffer, c.size), static_cast<int>(std::strlen(c.expected)));
        EXPECT_STREQ(buffer, c.expected) << c.path;
        EXPECT_EQ(buffer[c.size - 1], '\0');  // cleared over its size
    }
}

// No size is passed, so the caller has to provide an area of 256 bytes: of 300 characters 255
// arrive, followed by the terminator. An unset variable is no error and gives an empty text.
TEST(Names, EnvironmentValue) {
    char out[256];
    setenv("FSQ_TEST_VALUE", std::string(300, 'v').c_str(), 1);
    EXPECT_EQ(ev_fsq("FSQ_TEST_VALUE", out), 0);
    EXPECT_EQ(std::string(out), std::string(255, 'v'));
    unsetenv("FSQ_TEST_VALUE");
    EXPECT_EQ(ev_fsq("FSQ_TEST_VALUE", out), 0);
    EXPECT_STREQ(out, "");
}

// ---- open files

TEST_F(Root, WriteThenReadBack) {
    int f = of_fsq("@DEMO.X$txt", "w", 1, NO_LOCK);
    EXPECT_EQ(f, -20);  // no DEMO directory yet
    fs::create_directories(at("DEMO"));
    raz_err();

    f = of_fsq("@DEMO.X$txt", "w", 1, NO_LOCK);
    ASSERT_GT(f, 0);
    // Type 1 marks an entry opened as a file, 2 one that belongs to a command, and 0 a free one.
    EXPECT_EQ(Fsqtbl[f].fs_typ, 1);
    EXPECT_EQ(std::string(Fsqtbl[f].fs_pat), at("DEMO/X.txt"));
    // The descriptor is closed on exec, so programs started by the server do not inherit its open
    // files.
    EXPECT_NE(fcntl(Fsqtbl[f].fs_idf, F_GETFD) & FD_CLOEXEC, 0);
    EXPECT_EQ(eb_fsq(f, "h", 1), 0);
    EXPECT_EQ(eb_fsq(f, "ello", 4), 0);
    int position = -1;
    // The position counts bytes accepted by eb_fsq, 1 + 4 = 5, including any still waiting in the
    // stream's buffer.
    EXPECT_EQ(ps_fsq(f, &position), 0);
    EXPECT_EQ(position, 5);
    EXPECT_EQ(cl_fsq(f), 0);
    EXPECT_EQ(Fsqtbl[f].fs_typ, 0);

    f = of_fsq("@DEMO.X$txt", "r", 1, NO_LOCK);
    ASSERT_GT(f, 0);
    char buffer[16] = {};
    EXPECT_EQ(lb_fsq(f, 1, buffer), 1);
    EXPECT_EQ(buffer[0], 'h');
    // Asking for more than is left gives the rest, here 4 bytes, as a normal answer. Only a read
    // that finds nothing answers 0.
    EXPECT_EQ(lb_fsq(f, 16, buffer), 4);
    EXPECT_EQ(std::string(buffer, 4), "ello");
    EXPECT_EQ(lb_fsq(f, 1, buffer), 0);   // end of file
    EXPECT_EQ(lb_fsq(f, 16, buffer), 0);
    // The second argument says where to count from: 0 is the start, so the next read begins at
    // "e". Below, 2 counts from the end, and one back from 5 gives position 4.
    EXPECT_EQ(dp_fsq(f, 0, 1), 0);
    EXPECT_EQ(lb_fsq(f, 2, buffer), 2);
    EXPECT_EQ(std::string(buffer, 2), "el");
    EXPECT_EQ(dp_fsq(f, 2, -1), 0);
    EXPECT_EQ(ps_fsq(f, &position), 0);
    EXPECT_EQ(position, 4);
    EXPECT_EQ(cl_fsq(f), 0);
}

// A stream that has met the end of the file can go on answering 0 after the file grows. lb_fsq has
// to try again at each call, which lets a reader follow a file that another process is still
// writing.
TEST_F(Root, ReadSeesDataAddedAfterTheEnd) {
    write_file(at("grow"), "ab");
    int f = of_fsq(local(at("grow")).c_str(), "r", 0, NO_LOCK);
    ASSERT_GT(f, 0);
    char buffer[8];
    EXPECT_EQ(lb_fsq(f, 8, buffer), 2);
    EXPECT_EQ(lb_fsq(f, 8, buffer), 0);
    std::ofstream(at("grow"), std::ios::app) << "cd";
    EXPECT_EQ(lb_fsq(f, 8, buffer), 2);
    EXPECT_EQ(std::string(buffer, 2), "cd");
}

// The first read fills the stream's buffer, so the descriptor may already stand at the end while
// the caller is at 2. Going from reading to writing needs a repositioning in between, as C
// requires of a stream, and "XY" then replaces "cd".
TEST_F(Root, WriteAfterAPartialReadLandsAtTheLogicalPosition) {
    write_file(at("rw"), "abcdef");
    int f = of_fsq(local(at("rw")).c_str(), "r+", 0, NO_LOCK);
    ASSERT_GT(f, 0);
    char buffer[2];
    EXPECT_EQ(lb_fsq(f, 2, buffer), 2);
    EXPECT_EQ(eb_fsq(f, "XY", 2), 0);
    EXPECT_EQ(cl_fsq(f), 0);
    EXPECT_EQ(tvltest::read_file(at("rw")), "abXYef");
}

TEST_F(Root, OpenFailures) {
    EXPECT_EQ(of_fsq(local(at("missing")).c_str(), "r", 0, NO_LOCK), -20);
    EXPECT_EQ(std::string(Errmes), "of_fsq failed to open " + at("missing"));

    // A read lock on a file open only for writing is refused: error 27 and the entry is freed.
    raz_err();
    // Opens and closes a probe file to learn which entry the next open will take. The same number
    // after the refused lock shows that the entry was given back.
    int before = of_fsq(local(at("probe")).c_str(), "w", 0, NO_LOCK);
    ASSERT_GT(before, 0);
    cl_fsq(before);
    EXPECT_EQ(of_fsq(local(at("w_only")).c_str(), "w", 0, READ_LOCK), -27);
    EXPECT_EQ(std::string(Errmes), "of_fsq failed to acquire requested lock on " + at("w_only"));
    EXPECT_EQ(Fsqtbl[before].fs_typ, 0);
    int after = of_fsq(local(at("probe")).c_str(), "r", 0, NO_LOCK);
    EXPECT_EQ(after, before);
}

// The lowest free entry is taken first, so the numbers run from 1 without gaps. open[10] holds
// file number 11, and after it is closed the next open gets that number again.
TEST_F(Root, AllEntriesInUse) {
    write_file(at("many"), "");
    std::vector<int> open;
    for (int i = 0; i < FSQ_FILES; ++i) {
        int f = of_fsq(local(at("many")).c_str(), "r", 0, NO_LOCK);
        ASSERT_EQ(f, i + 1);
        open.push_back(f);
    }
    EXPECT_EQ(of_fsq(local(at("many")).c_str(), "r", 0, NO_LOCK), -29);
    cl_fsq(open[10]);
    EXPECT_EQ(of_fsq(local(at("many")).c_str(), "r", 0, NO_LOCK), open[10]);
}

TEST_F(Root, BadFileNumbers) {
    char buffer[4];
    int position;
    // One number below the range, one above it, and one inside it that is not open. All three are
    // answered alike, so a stale number is an error and not an access to a null stream.
    for (int file : {0, 64, 5}) {
        raz_err();
        EXPECT_EQ(lb_fsq(file, 4, buffer), -26);
        EXPECT_EQ(eb_fsq(file, "x", 1), -26);
        EXPECT_EQ(ps_fsq(file, &position), -26);
        EXPECT_EQ(cl_fsq(file), -26);
    }
}

// ---- descriptors and pipes

TEST_F(Root, WrapsADescriptor) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    // The descriptor belongs to the entry from here on: cl_fsq closes fds[1], and the test closes
    // just the reading end.
    int f = od_fsq("mypipe", fds[1], "w");
    ASSERT_GT(f, 0);
    EXPECT_STREQ(Fsqtbl[f].fs_pat, "mypipe");
    EXPECT_NE(fcntl(fds[1], F_GETFD) & FD_CLOEXEC, 0);
    EXPECT_EQ(eb_fsq(f, "abc", 3), 0);
    // The three bytes may still be in the stream's buffer, so without this flush the read below
    // could wait for ever.
    EXPECT_EQ(vd_fsq(f), 0);
    char buffer[3];
    EXPECT_EQ(read(fds[0], buffer, 3), 3);
    EXPECT_EQ(std::string(buffer, 3), "abc");
    // A pipe has no position. The system's own reason stays available in Tvlerrno next to the
    // general error 25.
    EXPECT_EQ(dp_fsq(f, 0, 0), -25);
    EXPECT_EQ(Tvlerrno, ESPIPE);
    EXPECT_EQ(cl_fsq(f), 0);
    close(fds[0]);
}

// "q" is not a mode a stream can be opened with. Ownership passes even when the wrap fails, so the
// caller must not close the descriptor again. fcntl answering EBADF proves that it is gone.
TEST_F(Root, FailedWrapClosesTheDescriptor) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    EXPECT_LT(od_fsq("bad", fds[1], "q"), 0);
    EXPECT_EQ(fcntl(fds[1], F_GETFD), -1);
    EXPECT_EQ(errno, EBADF);
    close(fds[0]);
}

TEST_F(Root, CommandPipes) {
    int f = op_fsq("printf 'hi\\n'", "r");
    ASSERT_GT(f, 0);
    EXPECT_EQ(Fsqtbl[f].fs_typ, 2);
    EXPECT_NE(fcntl(Fsqtbl[f].fs_idf, F_GETFD) & FD_CLOEXEC, 0);
    char buffer[8];
    EXPECT_EQ(lb_fsq(f, 8, buffer), 3);
    EXPECT_EQ(std::string(buffer, 3), "hi\n");
    EXPECT_EQ(cl_fsq(f), 0);

    struct Exit {
        const char* command;
        int result;
    };
    // Closing a command's entry waits for the command and answers its exit code, so 3 is a result
    // and not an error. A command ended by a signal has no exit code and answers -25. The entry is
    // freed in both cases.
    for (const Exit& e : std::vector<Exit>{{"exit 3", 3}, {"kill -9 $$", -25}}) {
        raz_err();
        f = op_fsq(e.command, "r");
        ASSERT_GT(f, 0);
        EXPECT_EQ(cl_fsq(f), e.result) << e.command;
        EXPECT_EQ(Fsqtbl[f].fs_typ, 0);
    }
}

TEST_F(Root, PipeWhoseChildIsAlreadyCollected) {
    // With SIGCHLD ignored the system collects children by itself, and waiting for one finds
    // nothing. The exit code 3 is lost, and cl_fsq answers 0 instead of an error.
    struct sigaction ignore{}, previous{};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGCHLD, &ignore, &previous);
    int f = op_fsq("exit 3", "r");
    ASSERT_GT(f, 0);
    EXPECT_EQ(cl_fsq(f), 0);
    // Put back because the later tests wait for their own children and need their exit status.
    sigaction(SIGCHLD, &previous, nullptr);
}

// ---- locks between processes

// Runs fn in a child process and returns its exit code.
template <typename Fn>
int in_child(Fn fn) {
    pid_t child = fork();
    // Failed expectations in a child would not reach the parent's report, so what the child finds
    // out travels in its exit code. _exit keeps the child from flushing buffers copied from the
    // parent.
    if (child == 0) _exit(fn());
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 100;
}

// The lock another process sees on the whole file: 0 none, 1 read, 2 write.
int lock_seen_by_another_process(const std::string& path) {
    // F_GETLK does not report the asking process's own locks, so the question has to come from a
    // child. It asks for a write lock, which conflicts with read and write locks alike, and the
    // zero start and length cover the whole file. 9 means that the question itself failed.
    return in_child([&] {
        int fd = open(path.c_str(), O_RDWR);
        struct flock fl{};
        fl.l_type = F_WRLCK;
        fl.l_whence = SEEK_SET;
        if (fd < 0 || fcntl(fd, F_GETLK, &fl) != 0) return 9;
        return fl.l_type == F_UNLCK ? 0 : fl.l_type == F_RDLCK ? 1 : 2;
    });
}

// LOCK_FROM_MODE takes a read lock for "r" and a write lock for modes that can write. An explicit
// flag overrides that, as "r+" with READ_LOCK shows, but the system grants a write lock only on a
// descriptor open for writing, hence the refusal with "r".
TEST_F(Root, WholeFileLockAtOpen) {
    struct Case {
        const char* mode;
        lock_flag_e flag;
        int seen;
    };
    write_file(at("locked"), "content");
    for (const Case& c : std::vector<Case>{{"r", LOCK_FROM_MODE, 1},
                                           {"r+", LOCK_FROM_MODE, 2},
                                           {"a", LOCK_FROM_MODE, 2},
                                           {"r", WRITE_LOCK, 0},  // refused below: read-only
                                           {"r+", READ_LOCK, 1},
                                           {"r", NO_LOCK, 0}}) {
        raz_err();
        int f = of_fsq(local(at("locked")).c_str(), c.mode, 0, c.flag);
        if (c.flag == WRITE_LOCK && std::strcmp(c.mode, "r") == 0) {
            EXPECT_EQ(f, -27);
            continue;
        }
        ASSERT_GT(f, 0) << c.mode;
        EXPECT_EQ(Fsqtbl[f].fs_locked, c.seen != 0 ? 1 : 0) << c.mode;
        EXPECT_EQ(lock_seen_by_another_process(at("locked")), c.seen) << c.mode << " " << c.flag;
        // The lock is released while the file stays open, and it is checked before cl_fsq because
        // closing would drop the lock anyway.
        unlockFile(f);
        EXPECT_EQ(Fsqtbl[f].fs_locked, 0);
        EXPECT_EQ(lock_seen_by_another_process(at("locked")), 0);
        cl_fsq(f);
    }
}

TEST_F(Root, UnlockTrace) {
    write_file(at("ul"), "");
    ASSERT_EQ(tvl::log::open("fsqunlock", tvl::log::GENERAL, "t", 0, ""), 1);
    int f = of_fsq(local(at("ul")).c_str(), "r", 0, LOCK_FROM_MODE);
    ASSERT_GT(f, 0);
    unlockFile(f);
    unlockFile(f);  // nothing held any more: no second record
    tvl::log::close();
    cl_fsq(f);
    std::string trace = tvltest::read_file(root_.tmp() / "fsqunlock.tra");
    // The record names the physical path. Searching again from one character after the first hit
    // shows that the second call wrote nothing.
    std::string record = "unlockFile : Unlock succeeded on " + at("ul");
    size_t first = trace.find(record);
    EXPECT_NE(first, std::string::npos) << trace;
    EXPECT_EQ(trace.find(record, first + 1), std::string::npos);
}

// Opening a file with "w" normally empties it at once. Here the writer has to wait for the lock
// first and empty the file afterwards, or the holder would lose its data while still working on
// it.
TEST_F(Root, OpeningForWritingKeepsTheContentUntilTheLockIsHeld) {
    write_file(at("shared"), "owned by the holder");
    int holder = of_fsq(local(at("shared")).c_str(), "r+", 0, WRITE_LOCK);
    ASSERT_GT(holder, 0);

    // A child does not inherit its parent's locks, so its own request blocks although it has a
    // copy of the holder's descriptor.
    pid_t writer = fork();
    if (writer == 0) {
        int f = of_fsq(local(at("shared")).c_str(), "w", 0, WRITE_LOCK);
        if (f <= 0) _exit(1);
        eb_fsq(f, "new", 3);
        _exit(cl_fsq(f) == 0 ? 0 : 2);
    }
    // Reading the file before the writer is known to be waiting would prove nothing, since the
    // writer might not have reached its open yet.
    EXPECT_TRUE(tvltest::wait_until([&] { return tvltest::waits_for_lock(writer, at("shared")); }))
        << "the writer never waited for the lock";
    EXPECT_EQ(tvltest::read_file(at("shared")), "owned by the holder");
    cl_fsq(holder);
    int status = 0;
    waitpid(writer, &status, 0);
    EXPECT_EQ(WEXITSTATUS(status), 0);
    // Exactly "new": if the file were not emptied once the lock is held, the remaining "ed by the
    // holder" would follow.
    EXPECT_EQ(tvltest::read_file(at("shared")), "new");
}

// The second argument of lk_fsq is the command: 1 takes the range, 0 releases it, 2 tries without
// waiting and 3 only asks. The last two numbers are the start and the length, so this lock covers
// bytes 0 to 9.
TEST_F(Root, ByteRangeLocksBetweenProcesses) {
    write_file(at("ranges"), std::string(64, '.'));
    int f = of_fsq(local(at("ranges")).c_str(), "r+", 0, NO_LOCK);
    ASSERT_GT(f, 0);
    ASSERT_EQ(lk_fsq(f, 1, 0, 10), 1);

    int code = in_child([&] {
        // Clears the state copied from the parent, so that Errtvl afterwards shows what the
        // child's own attempt recorded.
        raz_err();
        int g = of_fsq(local(at("ranges")).c_str(), "r+", 0, NO_LOCK);
        if (g <= 0) return 10;
        int held = lk_fsq(g, 2, 0, 10);
        int recorded = Errtvl;
        int free_range = lk_fsq(g, 2, 20, 10);
        int tested = lk_fsq(g, 3, 5, 1);
        // One bit for each expectation, so the exit code tells which ones failed. A range held
        // elsewhere is the answer 0 without a recorded error, while bytes 20 to 29 can be had at
        // once.
        return (held == 0 ? 0 : 1) | (recorded == 0 ? 0 : 2) | (free_range == 1 ? 0 : 4) |
               (tested == 0 ? 0 : 8);
    });
    EXPECT_EQ(code, 0);

    EXPECT_EQ(lk_fsq(f, 0, 0, 10), 1);
    // A new child, whose attempt succeeds now that the parent has released the range. The earlier
    // child's own lock ended with its process.
    EXPECT_EQ(in_child([&] {
                  int g = of_fsq(local(at("ranges")).c_str(), "r+", 0, NO_LOCK);
                  return g > 0 && lk_fsq(g, 2, 0, 10) == 1 ? 0 : 1;
              }),
              0);
}

// Locking a range can involve moving the descriptor under the stream. Pending bytes have to be
// written at their own place and the position put back afterwards, otherwise "Z" would not land
// directly after "abc".
TEST_F(Root, RangeLockLeavesTheStreamPosition) {
    // Writing: the bytes after the lock follow the bytes before it.
    int f = of_fsq(local(at("pending")).c_str(), "w+", 0, NO_LOCK);
    ASSERT_GT(f, 0);
    EXPECT_EQ(eb_fsq(f, "abc", 3), 0);  // still in the stream's buffer
    EXPECT_EQ(lk_fsq(f, 1, 10, 1), 1);
    EXPECT_EQ(eb_fsq(f, "Z", 1), 0);
    EXPECT_EQ(cl_fsq(f), 0);
    EXPECT_EQ(tvltest::read_file(at("pending")), "abcZ");

    // Reading: the next read goes on where the last one stopped, for every lock command.
    write_file(at("reading"), "0123456789");
    f = of_fsq(local(at("reading")).c_str(), "r+", 0, NO_LOCK);
    ASSERT_GT(f, 0);
    char buffer[2];
    // Four rounds of two bytes use up "01234567", so the read after the loop must find "89". The
    // order also has command 3 ask about a range this process holds itself, which counts as
    // available and answers 1.
    for (int command : {2, 3, 0, 1}) {
        ASSERT_EQ(lb_fsq(f, 2, buffer), 2);
        EXPECT_EQ(lk_fsq(f, command, 8, 2), 1) << command;
    }
    ASSERT_EQ(lb_fsq(f, 2, buffer), 2);
    EXPECT_EQ(std::string(buffer, 2), "89");
}

// The error names the physical path of the file, and EINVAL tells a wrong command from a range
// that is merely taken.
TEST_F(Root, RangeLockWithAnUnknownCommand) {
    write_file(at("cmd"), "x");
    int f = of_fsq(local(at("cmd")).c_str(), "r+", 0, NO_LOCK);
    ASSERT_GT(f, 0);
    EXPECT_EQ(lk_fsq(f, 7, 0, 1), -25);
    EXPECT_EQ(Tvlerrno, EINVAL);
    EXPECT_EQ(std::string(Errmes), at("cmd"));
}

// ---- open by system flags

TEST_F(Root, OpenBySystemFlags) {
    struct Case {
        const char* label;
        int flags;
        bool reads;       // a read through the stream works
        bool writes;      // a write through the stream works
        const char* after;  // file content after writing "XY" (when writes)
    };
    // The content expected afterwards shows where "XY" landed. Reading two bytes first puts it at
    // position 2, giving "abXYef", while appending goes to the end even after a read. O_WRONLY
    // alone must not empty the file, so the last four letters stay.
    for (const Case& c : std::vector<Case>{
             {"ReadOnly", O_RDONLY, true, false, "abcdef"},
             {"ReadWrite", O_RDWR, true, true, "abXYef"},
             {"Truncate", O_WRONLY | O_TRUNC, false, true, "XY"},
             {"TruncateReadWrite", O_RDWR | O_TRUNC, false, true, "XY"},
             {"Append", O_WRONLY | O_APPEND, false, true, "abcdefXY"},
             {"AppendReadWrite", O_RDWR | O_APPEND, true, true, "abcdefXY"},
             {"WriteOnlyKeepsTheContent", O_WRONLY, false, true, "XYcdef"}}) {
        SCOPED_TRACE(c.label);
        // Restored for each case, since most of them change the file.
        write_file(at("flags"), "abcdef");
        raz_err();
        int f = os_fsq(local(at("flags")).c_str(), c.flags, 0644);
        ASSERT_GT(f, 0);
        EXPECT_EQ(Fsqtbl[f].fs_typ, 1);
        EXPECT_EQ(std::string(Fsqtbl[f].fs_pat), at("flags"));
        EXPECT_NE(fcntl(Fsqtbl[f].fs_idf, F_GETFD) & FD_CLOEXEC, 0);
        char buffer[2];
        if (c.reads) {
            EXPECT_EQ(lb_fsq(f, 2, buffer), 2);
        }
        // A write can look successful while the bytes are still in the stream's buffer, so it
        // counts only if the flush succeeds too. On the read-only file one of the two has to fail.
        EXPECT_EQ(eb_fsq(f, "XY", 2) == 0 && vd_fsq(f) == 0, c.writes);
        if (c.reads) dp_fsq(f, 0, 0);
        EXPECT_EQ(cl_fsq(f), 0);
        if (c.writes) {
            EXPECT_EQ(tvltest::read_file(at("flags")), c.after);
        }
    }
}

TEST_F(Root, OpenBySystemFlagsCreatesAndFails) {
    // The system removes the umask's bits from the requested mode. 022 takes nothing from 0640, so
    // the result is exact whatever mask the tests were started with.
    umask(022);
    int f = os_fsq(local(at("created")).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0640);
    ASSERT_GT(f, 0);
    EXPECT_EQ(cl_fsq(f), 0);
    struct stat st;
    ASSERT_EQ(stat(at("created").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);

    EXPECT_EQ(os_fsq(local(at("missing")).c_str(), O_RDONLY, 0), -20);
    // os_fsq reports the bare path, without the sentence that of_fsq puts in front of it.
    EXPECT_EQ(std::string(Errmes), at("missing"));
}

// ---- end of file, position

TEST_F(Root, EndOfFileIndicator) {
    // The indicator says that a read has met the end, not that the position is there: after both
    // bytes are read it is still 0, and the failing read sets it. Moving the position clears it
    // again.
    write_file(at("eof"), "ab");
    int f = of_fsq(local(at("eof")).c_str(), "r", 0, NO_LOCK);
    ASSERT_GT(f, 0);
    char buffer[4];
    EXPECT_EQ(ff_fsq(f), 0);
    EXPECT_EQ(lb_fsq(f, 2, buffer), 2);
    EXPECT_EQ(ff_fsq(f), 0);  // nothing has tried to read past the end yet
    EXPECT_EQ(lb_fsq(f, 4, buffer), 0);
    EXPECT_EQ(ff_fsq(f), 1);
    EXPECT_EQ(dp_fsq(f, 0, 0), 0);
    EXPECT_EQ(ff_fsq(f), 0);
    EXPECT_EQ(ff_fsq(40), -26);
}

// The position is handed over in an int. 5 << 30 is 5368709120, more than the largest int,
// 2147483647, so the answer is an error and the caller's variable keeps its value. The largest int
// itself still passes.
TEST_F(Root, PositionBeyond32BitsIsAnError) {
    write_file(at("big"), "x");
    int f = of_fsq(local(at("big")).c_str(), "r", 0, NO_LOCK);
    ASSERT_GT(f, 0);
    // Moves the stream directly. The file has one byte, but a position past the end is allowed and
    // needs no disk space.
    ASSERT_EQ(fseeko(Fsqtbl[f].fs_ptf, off_t{5} << 30, SEEK_SET), 0);
    int position = 12345;
    EXPECT_EQ(ps_fsq(f, &position), -25);
    EXPECT_EQ(Tvlerrno, EOVERFLOW);
    EXPECT_EQ(position, 12345);
    ASSERT_EQ(fseeko(Fsqtbl[f].fs_ptf, 0x7FFFFFFF, SEEK_SET), 0);
    EXPECT_EQ(ps_fsq(f, &position), 0);
    EXPECT_EQ(position, 0x7FFFFFFF);
}

// ---- opening: retries, cached table descriptions, diagnostic records

std::vector<std::string> DroppedKeys;
// A plain function cannot carry a list of its own, so the keys go into DroppedKeys. They are
// copied, which leaves no dependence on the text the callback was given.
void record_key(const char* key) { DroppedKeys.emplace_back(key); }

// The key is built from the last three parts of the path, so SALES/FIL/ORDERS.srf gives
// "@SALES.FIL/ORDERS" below the root and elsewhere alike. The mode has to start with "w" in either
// case, the directory has to be FIL with a folder above it, and other extensions such as .dat drop
// nothing.
TEST_F(Root, WritingATableFileDropsItsCachedDescription) {
    struct Case {
        const char* path;  // "$ROOT" stands for the installation root
        const char* mode;
        const char* key;   // null: nothing dropped
    };
    fs::create_directories(at("SALES/FIL"));
    fs::create_directories(at("SALES/DAT"));
    unloadFde = record_key;
    for (const Case& c : std::vector<Case>{
             {"$ROOT/SALES/FIL/ORDERS.srf", "w", "@SALES.FIL/ORDERS"},
             {"$ROOT/SALES/FIL/ORDERS.x.NEW", "w+", "@SALES.FIL/ORDERS"},
             {"/data/SALES/FIL/ORDERS.srf", "W", "@SALES.FIL/ORDERS"},
             {"$ROOT/SALES/FIL/ORDERS.srf", "r+", nullptr},
             {"$ROOT/SALES/FIL/ORDERS.srf", "a", nullptr},
             {"$ROOT/SALES/FIL/ORDERS.dat", "w", nullptr},
             {"$ROOT/SALES/DAT/ORDERS.srf", "w", nullptr},
             {"/FIL/ORDERS.srf", "w", nullptr}}) {
        std::string path = c.path;
        if (path.rfind("$ROOT", 0) == 0) path.replace(0, 5, root_.path().string());
        DroppedKeys.clear();
        raz_err();
        int f = of_fsq(local(path).c_str(), c.mode, 0, NO_LOCK);
        // Whether the open works is left aside: the "/data" paths may not exist, and the key is
        // expected in any case.
        if (f > 0) cl_fsq(f);
        EXPECT_EQ(DroppedKeys, c.key != nullptr ? std::vector<std::string>{c.key}
                                                : std::vector<std::string>{})
            << path << " " << c.mode;
    }
    // Put back so that later tests opening files for writing do not call the recorder.
    unloadFde = nullptr;
}

// The directory is missing, so each attempt fails in the same way. Three attempts taking at least
// 300 ms mean that there is a pause between or after them, while a failed read answers at once.
TEST_F(Root, OpeningForWritingRetriesThreeTimes) {
    ASSERT_EQ(tvl::log::open("fsqretry", tvl::log::FILE_ACCESS, "t", 0, ""), 1);
    const std::string missing = at("nodir/x");
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(of_fsq(local(missing).c_str(), "w", 0, NO_LOCK), -20);
    auto writing = std::chrono::steady_clock::now() - start;
    start = std::chrono::steady_clock::now();
    EXPECT_EQ(of_fsq(local(missing).c_str(), "r", 0, NO_LOCK), -20);
    auto reading = std::chrono::steady_clock::now() - start;
    tvl::log::close();

    EXPECT_GE(writing, std::chrono::milliseconds(300));
    EXPECT_LT(reading, std::chrono::milliseconds(100));
    std::string trace = tvltest::read_file(root_.tmp() / "fsqretry.tra");
    // Each attempt leaves its own record, numbered from 1. The path appears twice because the
    // designation without its "@" and the resolved path are the same here.
    for (int attempt = 1; attempt <= 3; ++attempt) {
        std::string record = "<channel 4096>of_fsq:" + missing + " lockFlag:0 retry:" +
                             std::to_string(attempt) + " file:" + missing +
                             " mod:w errono:2 errorMsg:No such file or directory\n";
        EXPECT_NE(trace.find(record), std::string::npos) << trace;
    }
    EXPECT_EQ(trace.find("retry:4"), std::string::npos);
    EXPECT_EQ(trace.find("mod:r "), std::string::npos) << "reading is tried once, untraced";
}

class Diagnostics : public Root {
protected:
    // Both variables switch records on for the whole process, so leaving them set would make later
    // tests write records too.
    void TearDown() override {
        unsetenv("DEBUG_TVLFSQ_ENABLED");
        unsetenv("PUBLICCLOUD");
        Root::TearDown();
    }
    // The record's file name is made of the function, the test program's name and the process id.
    // The tests take an empty text to mean that nothing was written.
    std::string record(const char* function) const {
        return tvltest::read_file(root_.tmp() / (std::string(function) + "_server_fsq_test_" +
                                                 std::to_string(getpid()) + ".tra"));
    }
    static size_t count(const std::string& text, const std::string& what) {
        size_t n = 0;
        for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++n;
        return n;
    }
};

// The switch needs a value that means yes: with "no" nothing is written, and with "yes" a failed
// read still writes nothing. Both are checked before the failing append, so the text read
// afterwards comes from that one call.
TEST_F(Diagnostics, FailedOpenForWriting) {
    write_file(at("held"), "");
    // Kept open so that entry 1 shows up as used in the dump of the table, with its type, path and
    // lock state.
    int held = of_fsq(local(at("held")).c_str(), "r", 0, NO_LOCK);
    ASSERT_EQ(held, 1);
    const std::string missing = at("nodir/x");

    setenv("DEBUG_TVLFSQ_ENABLED", "no", 1);
    EXPECT_EQ(of_fsq(local(missing).c_str(), "w", 0, NO_LOCK), -20);
    EXPECT_EQ(record("of_fsq"), "") << "switch off";
    setenv("DEBUG_TVLFSQ_ENABLED", "yes", 1);
    EXPECT_EQ(of_fsq(local(missing).c_str(), "r", 0, NO_LOCK), -20);
    EXPECT_EQ(record("of_fsq"), "") << "reading writes no record";
    EXPECT_EQ(of_fsq(local(missing).c_str(), "a", 0, NO_LOCK), -20);

    const std::string text = record("of_fsq");
    EXPECT_TRUE(std::regex_search(
        text, std::regex("^[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}: System error:2 - "
                         "ENOENT No such file or directory\n")))
        << text;
    EXPECT_NE(text.find("err_tvl(20, of_fsq failed to open " + missing +
                        " in mode a; retry 3) - Error 2='No such file or directory'\n"),
              std::string::npos)
        << text;
    // One line for each entry, 1 to 63, in use or not. A free entry shows a null stream,
    // descriptor -1 and an empty path.
    EXPECT_EQ(count(text, "\tFsqtbl["), 63u);
    EXPECT_NE(text.find("\tFsqtbl[ 1] .fs_typ = 1; .fs_ptf = 0x"), std::string::npos) << text;
    EXPECT_NE(text.find("; .fs_pat = " + at("held") + "; .fs_locked = 0\n"), std::string::npos);
    EXPECT_TRUE(text.ends_with("\tFsqtbl[63] .fs_typ = 0; .fs_ptf = (nil); .fs_idf = -1; "
                               ".fs_pat = ; .fs_locked = 0\n\tFOPEN_MAX = 16\n-\n"))
        << text;
}

TEST_F(Diagnostics, FailedStatWithPublicCloud) {
    int64_t value = 0;
    EXPECT_EQ(pr_fsq(INFO_SIZE, "@DEMO.NONE", &value, 0), -20);
    EXPECT_EQ(record("pr_fsq"), "");
    setenv("PUBLICCLOUD", "", 1);  // set is enough
    raz_err();
    // The caller gets the normal answer 0, since a missing file has no rights, but the failed stat
    // is still recorded. A record therefore does not mean that the operation failed for its
    // caller.
    EXPECT_EQ(pr_fsq(INFO_RIGHTS, "@DEMO.NONE", &value, 0), 0);
    const std::string text = record("pr_fsq");
    EXPECT_NE(text.find(": System error:2 - ENOENT No such file or directory\nerr_tvl(20, pr_fsq "
                        "failed to stat " +
                        at("DEMO/NONE") + ") - Error 2='No such file or directory'\n-\n"),
              std::string::npos)
        << text;
    // The table of open files is left out, as it says nothing about a failed stat.
    EXPECT_EQ(count(text, "Fsqtbl"), 0u);
}

// The function writes one line and answers the error number that goes with the system's code. A
// code it has no name for, like ENOTSUP here, is written as unknown with its number and answers
// 25.
TEST(DiagnosticRecords, SystemErrorLine) {
    struct Case {
        int e;
        int code;
        const char* line;
    };
    for (const Case& c : std::vector<Case>{{ENOENT, 20, "System error:2 - ENOENT No such file or directory\n"},
                                           {EISDIR, 27, "System error:21 - EISDIR Is a directory\n"},
                                           {ENOTSUP, 25, "System error:95 - Unknown error:95\n"}}) {
        char* text = nullptr;
        size_t size = 0;
        FILE* stream = open_memstream(&text, &size);
        ASSERT_NE(stream, nullptr);
        EXPECT_EQ(tvlfsq::tracing::flush_system_error_to_zq_error(c.e, stream), c.code);
        // Closing completes the text and its size, so both are read afterwards. The memory belongs
        // to the caller and is freed here.
        fclose(stream);
        std::string line(text, size);
        free(text);
        // The date and time take 19 characters, the colon and blank two more, so the fixed part
        // starts at 21. The size is tested first because substr throws when its start lies past
        // the end.
        EXPECT_TRUE(line.size() > 21 && line.substr(19, 2) == ": " && line.substr(21) == c.line)
            << line;
    }
}

// ---- full table

TEST_F(Root, EveryOpenAnswersTheTooManyFilesErrorOnAFullTable) {
    write_file(at("many"), "");
    for (int i = 1; i <= FSQ_FILES; ++i) ASSERT_EQ(of_fsq(local(at("many")).c_str(), "r", 0, NO_LOCK), i);
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    struct Open {
        const char* label;
        std::function<int()> run;
    };
    for (const Open& o : std::vector<Open>{
             {"of_fsq", [&] { return of_fsq(local(at("many")).c_str(), "r", 0, NO_LOCK); }},
             {"os_fsq", [&] { return os_fsq(local(at("many")).c_str(), O_RDONLY, 0); }},
             {"op_fsq", [&] { return op_fsq("true", "r"); }},
             {"od_fsq", [&] { return od_fsq("pipe", fds[1], "w"); }}}) {
        raz_err();
        EXPECT_EQ(o.run(), -29) << o.label;
        EXPECT_EQ(Tvlerrno, EMFILE) << o.label;
    }
    // od_fsq takes over the descriptor even when it has no entry for it, as in
    // FailedWrapClosesTheDescriptor.
    EXPECT_EQ(fcntl(fds[1], F_GETFD), -1) << "the refused descriptor is closed";
    close(fds[0]);
}

// ---- general operations

TEST_F(Root, TimeStampVersionAndUsers) {
    char text[128];
    // The time is given in milliseconds since 1970 as text. The five seconds of tolerance allow
    // for a slow machine.
    EXPECT_EQ(sy_fsq(text), 0);
    const long long now = std::chrono::duration_cast<std::chrono::milliseconds>(
                              std::chrono::system_clock::now().time_since_epoch())
                              .count();
    EXPECT_LE(std::llabs(std::atoll(text) - now), 5000) << text;

    ASSERT_EQ(tvl::log::open("fsqversion", tvl::log::GENERAL, "t", 0, ""), 1);
    int version = 0;
    // A client asking for a newer version than the server has is not refused: the answer is 0 and
    // the server's own 19, which leaves the client to adapt.
    EXPECT_EQ(version_fsq(25, &version), 0);
    tvl::log::close();
    EXPECT_EQ(version, 19);
    EXPECT_NE(tvltest::read_file(root_.tmp() / "fsqversion.tra")
                  .find("version_fsq version requested:25 version supported by the server:19\n"),
              std::string::npos);

    struct Users {
        const char* origin;
        const char* user;
        std::u16string origin_units;
        std::u16string user_units;
    };
    const std::string long_name(300, 'n');
    // A character beyond U+FFFF across the end of the user's area goes whole, never half a pair.
    const std::string long_emoji = std::string(254, 'n') + "\xF0\x9F\x98\x80";
    // "Jos\xE9" is not valid UTF-8, so it is read as one byte per character. The limits differ:
    // 256 units for the origin and 255 for the user. In the last case 254 letters and a pair would
    // need 256 units, so the pair is dropped as a whole and 254 remain.
    for (const Users& u : std::vector<Users>{
             {"Jos\xC3\xA9", "admin", u"Jos\u00E9", u"admin"},
             // One byte per character, as the request decoder hands texts over.
             {"Jos\xE9", "\xFCser", u"Jos\u00E9", u"\u00FCser"},
             {long_name.c_str(), long_name.c_str(), std::u16string(256, u'n'),
              std::u16string(255, u'n')},
             {"o", long_emoji.c_str(), u"o", std::u16string(254, u'n')}}) {
        EXPECT_EQ(usr_fsq(u.origin, u.user), 0);
        EXPECT_EQ(std::u16string(get_origin_usr()), u.origin_units);
        EXPECT_EQ(std::u16string(Vtvlusr), u.user_units);
    }
    EXPECT_FALSE(UsersFromPeer);
}

// ---- signalling processes

// A child in a process group of its own, waiting to be signalled.
pid_t sleeper() {
    pid_t child = fork();
    if (child == 0) {
        // Set here and again by the parent, so the group exists whichever of the two runs first.
        // The group is what a negative id would reach in RefusedSignals.
        setpgid(0, 0);
        for (;;) pause();
    }
    setpgid(child, child);
    return child;
}

// Waits for the child to end, which also collects it. -1 means that it ended by itself and not
// through a signal.
int signal_of(pid_t child) {
    int status = 0;
    waitpid(child, &status, 0);
    return WIFSIGNALED(status) ? WTERMSIG(status) : -1;
}

class Signals : public Root {
protected:
    // Root::SetUp switches the whitelist off. These tests need it on, both for the refusals and to
    // notice when process 0 switches it off.
    void SetUp() override {
        Root::SetUp();
        AllowConsole = 0;
        IsWhitelistDisabled = false;
    }
    // AllowConsole and the whitelist switch are shared by the whole process, and one of the tests
    // changes both.
    void TearDown() override {
        AllowConsole = 0;
        IsWhitelistDisabled = false;
        Root::TearDown();
    }
};

TEST_F(Signals, SignalsAProcess) {
    struct Case {
        int signal;
        int received;
    };
    // Signal 0 would only probe the process if it were passed on as it is. kp_fsq sends SIGHUP
    // instead, so the child ends in all three rounds.
    for (const Case& c : std::vector<Case>{{SIGKILL, SIGKILL}, {SIGTERM, SIGTERM}, {0, SIGHUP}}) {
        pid_t child = sleeper();
        EXPECT_EQ(kp_fsq(child, c.signal), 0);
        EXPECT_EQ(signal_of(child), c.received);
    }
    EXPECT_FALSE(IsWhitelistDisabled);
}

TEST_F(Signals, RefusedSignals) {
    pid_t child = sleeper();
    pid_t gone = sleeper();
    // Killed and collected, so the id no longer belongs to a child of this process.
    kill(gone, SIGKILL);
    waitpid(gone, nullptr, 0);

    // A process that is no longer this server's child is refused like any other.
    raz_err();
    EXPECT_EQ(kp_fsq(gone, SIGKILL), -27);
    EXPECT_EQ(std::string(Errmes), std::to_string(gone));

    // A negative id would signal the child's whole process group.
    raz_err();
    // The child leads its own group, so passing -child on to the system would succeed and end it.
    // The id is turned down with error 64 and the system's "no such process", and the child must
    // not have received anything.
    EXPECT_EQ(kp_fsq(-child, SIGTERM), -64);
    EXPECT_EQ(Tvlerrno, ESRCH);
    EXPECT_FALSE(tvltest::signal_sent(child));
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
}

// Id 0 is a command to the server and not a process: the system would deliver the signal to the
// caller's whole group, the test program included. Without AllowConsole it is refused with error
// 27 and the switch stays as it was.
TEST_F(Signals, ProcessZeroSwitchesTheWhitelistOffWhenTheConsoleIsAllowed) {
    EXPECT_EQ(kp_fsq(0, 9), -27);
    EXPECT_STREQ(Errmes, "AllowConsole is false");
    EXPECT_FALSE(IsWhitelistDisabled);

    AllowConsole = 1;
    raz_err();
    EXPECT_EQ(kp_fsq(0, 9), 0);
    EXPECT_TRUE(IsWhitelistDisabled);
    AllowConsole = 0;  // the switch stays off for the rest of the process
    EXPECT_TRUE(IsWhitelistDisabled);
}

}  // namespace
