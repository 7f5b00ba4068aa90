// The built tvlstat run against a temporary installation whose registry records are held by
// forked children registered through the registry functions.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "foundation/designation.h"
#include "server/registry.h"
#include "support/holder.h"
#include "support/shell_run.h"
#include "support/tmpdir.h"

namespace {

namespace fs = std::filesystem;

// The path also opens the expected usage text, so the program must print its own name exactly as
// it was called.
const std::string TVLSTAT = std::string(TVL_BIN_DIR) + "/tvlstat";

// The masks tie the map to the code: Holder writes with 16 for Folder and 256 for User. The
// lengths give the column widths, so a change here also changes the expected texts below.
constexpr const char* MAP =
    R"({"file":"users.dat","format":[{"name":"Folder","length":8,"size":1,"mask":16},)"
    R"({"name":"User","length":10,"size":1,"mask":256},)"
    R"({"name":"Procs","length":20,"size":3,"mask":1024}]})";

// A column is padded to its length plus one space: Folder has length 8, so it takes 9 characters.
// The Uid column takes 11 and a space.
const std::string TITLES = "Uid         Folder   User       \n----------- -------- ---------- \n";

// A child registered in registry file 1 with a folder, a user and processes; it holds its
// record until it is ended.
class Holder : public tvltest::Holder {
public:
    Holder(const char* folder, const char* user, const std::vector<std::pair<int, const char*>>&
                                                      processes = {})
        : tvltest::Holder([&] {
              selad(nullptr);
              // Both loading steps must return 0 for the next one to run, while usrini must return
              // a positive value before usradd is tried. A failure is carried in the same variable
              // and comes out of id() in place of a record number.
              int id = SemaphoreMap::Read("");
              if (id == 0) id = usr_load_map();
              if (id == 0) id = usrini("users$dat", 1);
              if (id > 0) id = usradd(1);
              if (id > 0) {
                  usrsti(1, 16, folder);
                  // These results are not checked. One test uses a map with no mask 256 and still
                  // passes through here.
                  usrsti(1, 256, user);
                  for (const auto& [pid, text] : processes) usrapr(1, pid, text);
              }
              return id;
          }) {}
    // Tests assert this number before they run the program, because the expected rows contain it
    // literally.
    int id() const { return result(); }
};

using tvltest::Output;

class Tvlstat : public ::testing::Test {
protected:
    void SetUp() override {
        // The directory has to exist first: an ofstream does not create it, and the map would be
        // lost without an error.
        fs::create_directories(root_.path() / "sem");
        write_map(MAP);
    }
    // Opening truncates, so a test can replace the map from SetUp. It must do so before it creates
    // a Holder, which loads the map while registering. The temporary stream closes at the end of
    // the statement, so the text is in the file before a program starts.
    void write_map(const std::string& text) {
        std::ofstream(root_.path() / "sem" / "semaphore.map") << text;
    }
    // Runs a command line (the program and its arguments) in the shell.
    Output run(const std::string& command) {
        return tvltest::run_shell(command, root_.path() / "stderr.txt");
    }
    // The arguments go unquoted into the shell, which splits them into words.
    Output tvlstat(const std::string& args) { return run(TVLSTAT + " " + args); }

    // Holders are locals of the test body, so they are destroyed before this directory object.
    tvltest::TempRoot root_;
};

TEST_F(Tvlstat, ListsTheLiveRecordsAndCountsThem) {
    Holder alice("DEMO", "alice");
    ASSERT_EQ(alice.id(), 1);
    Output r = tvlstat("-f -g");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, TITLES + "1           DEMO     alice      \n1 user(s)\n");
    // The second run uses the same installation after the holder has ended: the titles stay, the
    // row goes and the count falls from 1 to 0.
    alice.end();
    r = tvlstat("-f -g");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, TITLES + "0 user(s)\n");
}

TEST_F(Tvlstat, ShowsOneLinePerProcessOfARecord) {
    // Two processes give two rows that repeat uid 1, and bob, with none, still gets a row with a
    // blank cell. The footer counts records: three rows, but 2 users.
    Holder alice("DEMO", "alice", {{1234, "tvlfilesrv(h)"}, {5678, "tvlhostsrv(h)"}});
    ASSERT_EQ(alice.id(), 1);
    Holder bob("SALES", "bob");
    ASSERT_EQ(bob.id(), 2);
    const Output r = tvlstat("-x");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out,
              "Uid         Procs \n"
              "----------- ----- \n"
              "1           1234:tvlfilesrv(h)   \n"
              "1           5678:tvlhostsrv(h)   \n"
              "2                                \n"
              "2 user(s)\n");
}

struct FilterCase {
    const char* name;
    const char* args;
    const char* expected;  // after the titles
};
// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of the
// struct. Without it a failing case would be printed as raw bytes.
void PrintTo(const FilterCase& c, std::ostream* os) { *os << c.name; }

class Filters : public Tvlstat, public ::testing::WithParamInterface<FilterCase> {};

// A record of another user or folder gives an empty line, which is printed and counted.
TEST_P(Filters, BlankTheOtherRecords) {
    const FilterCase& c = GetParam();
    Holder alice("DEMO", "alice");
    Holder bob("SALES", "bob");
    // Bob getting 2 also shows that alice's record came before his, which fixes the order of the
    // expected lines.
    ASSERT_EQ(bob.id(), 2);
    const Output r = tvlstat(c.args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, TITLES + c.expected);
}

// A filter also turns its own column on, so "-u alice -b SALES" shows both titles without -f or
// -g. There alice fails on the folder and bob on the user, which leaves two empty lines and a
// count of 2.
INSTANTIATE_TEST_SUITE_P(
    Tvlstat, Filters,
    ::testing::Values(
        FilterCase{"User", "-f -u bob", "\n2           SALES    bob        \n2 user(s)\n"},
        FilterCase{"Folder", "-g -b DEMO", "1           DEMO     alice      \n\n2 user(s)\n"},
        FilterCase{"Both", "-u alice -b SALES", "\n\n2 user(s)\n"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Tvlstat, WithoutOptionsShowsTheColumnsOfBitsOneAndFour) {
    write_map(R"({"file":"users.dat","format":[{"name":"Folder","length":8,"size":1,"mask":16},)"
              R"({"name":"Port","length":5,"size":1,"mask":4}]})");
    // The folder is stored under mask 16, which this run does not show, and nothing is stored
    // under mask 4. The row is therefore the uid followed by an empty Port cell.
    Holder alice("DEMO", "alice");
    ASSERT_EQ(alice.id(), 1);
    const Output r = tvlstat("");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "Uid         Port  \n----------- ----- \n1                 \n1 user(s)\n");
}

TEST_F(Tvlstat, ABadMapIsTracedButNotFatal) {
    write_map(R"({"file":"users.dat","format":[{"name":"Folder","length":0,"size":1,"mask":16}]})");
    // The program inherits the variable from the test process. It is removed right after the run
    // so that later tests in this process do not trace.
    setenv("TVLSTAT_TRACE", "512", 1);
    const Output r = tvlstat("-f");
    unsetenv("TVLSTAT_TRACE");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "Uid         \n----------- \n0 user(s)\n");
    std::string traces;
    // The test does not rely on the name of the trace file: it joins the contents of the whole
    // directory and searches that.
    for (const auto& entry : fs::directory_iterator(root_.tmp()))
        traces += tvltest::read_file(entry.path());
    EXPECT_NE(traces.find("semaphore.map (illegal value)"), std::string::npos);
    // The refused column costs only the column. The file name from the same map is still used, so
    // the registry is created.
    EXPECT_TRUE(fs::exists(root_.path() / "sem" / "users.dat"));
}

// Without a map naming the registry file there is nothing to list: the cause is said and no
// registry file is made.
TEST_F(Tvlstat, AMapWithoutARegistryFileEndsWithItsError) {
    const struct {
        const char* name;
        const char* map;  // null: no map file
        const char* said;
    } cases[] = {{"missing map", nullptr, "semaphore.map : File not found!"},
                 {"no file name", R"({"format":[]})",
                  "semaphore.map (no file name) : Invalid file format!"},
                 {"empty map", "", "Map file is empty : Internal Error!"}};
    fs::create_directories(root_.path() / "lan");
    fs::copy_file(fs::path(TVL_SOURCE_DIR) / "scripts" / "lan" / "ENG",
                  root_.path() / "lan" / "ENG");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // SetUp or the previous case may have left a map. Removing a file that is not there just
        // returns false, so the case after "missing map" passes here too.
        fs::remove(root_.path() / "sem" / "semaphore.map");
        // The null test separates no file from an empty one: "" still creates a map of zero bytes.
        if (c.map != nullptr) write_map(c.map);
        const Output r = tvlstat("");
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find(c.said), std::string::npos) << r.err;
        EXPECT_EQ(r.out, "");
        EXPECT_FALSE(fs::exists(root_.path() / "sem.dat"));
        EXPECT_FALSE(fs::exists(root_.path() / "sem" / "$dat"));
    }
}

TEST_F(Tvlstat, UsageOnRequestOrBadArguments) {
    const std::string usage_head = "Usage :\r\n" + TVLSTAT + " [-afghimopx?][ -l fichier langue]\r\n" +
                                   "[-u User_ZQ ] [-b Dossier]\r\na -> Adresse du client. \r\n";
    const std::string usage_tail = "z -> Temp cpu du processus tovrel\r\n? -> Affiche l'Usage.\r\n";
    for (const auto& [args, status] :
         std::vector<std::pair<std::string, int>>{
             {"-?", 0}, {"-q", 1}, {"-b", 1}, {"-f extra", 255}}) {
        const Output r = tvlstat(args);
        EXPECT_EQ(r.status, status) << args;
        EXPECT_EQ(r.out.substr(0, usage_head.size()), usage_head) << args;
        // Without this check a short output would make the unsigned subtraction below wrap, and
        // substr would throw instead of reporting a failure.
        ASSERT_GE(r.out.size(), usage_tail.size());
        EXPECT_EQ(r.out.substr(r.out.size() - usage_tail.size()), usage_tail) << args;
        EXPECT_EQ(r.out.find("user(s)"), std::string::npos);
    }
}

// Without TVLDIR the root is not guessed from the program's place (it made the registry under
// "/" or next to the program): the program ends before it writes anything.
TEST_F(Tvlstat, WithoutTvldirItEndsBeforeWritingAnything) {
    const fs::path bin = root_.path() / "bin";
    fs::create_directories(bin);
    fs::copy_file(TVLSTAT, bin / "tvlstat");
    const std::string path = bin.string() + ":" + getenv("PATH");
    // TVLDIR is removed for this one command. The program is found by its bare name through PATH
    // and runs inside its own directory, so a file made beside it or in the working directory
    // would show up in the listing below.
    const Output r =
        run("cd '" + bin.string() + "' && env -u TVLDIR PATH='" + path + "' tvlstat -f -g");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "tvlstat: TVLDIR is not set\n");
    EXPECT_EQ(r.out, "");
    std::vector<std::string> files;
    for (const auto& entry : fs::directory_iterator(bin)) files.push_back(entry.path().filename());
    EXPECT_EQ(files, std::vector<std::string>{"tvlstat"});
}

TEST_F(Tvlstat, ARegistryThatCannotBeOpenedEndsWithAnError) {
    // The map itself is accepted, but its file lies in a directory that nobody creates, so the
    // failure comes from opening the registry.
    write_map(R"({"file":"missing/users.dat","format":[]})");
    const Output r = tvlstat("");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("users.dat"), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "");
}

}  // namespace
