/*
 * Checks how a host text becomes a slot number and what is kept in that slot. A lookup first
 * searches the alias table, where Alhost holds the text and Alnhst the slot; otherwise the name is
 * resolved and a matching or free slot of Cmhost and Cmhsrv is used, with credentials in Cmhusr
 * and Cmhpwd. These tables are globals that outlive a test, so the fixture clears them and the
 * error state each time. Expected trace lines are read back from a file once the log is closed.
 * The last tests cover the user name, root folder, session manager lookup and process flag.
 */
#include "comm/hostslot.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "comm/socket.h"
#include "foundation/designation.h"
#include "foundation/errors.h"
#include "foundation/log.h"
#include "foundation/memgroup.h"
#include "foundation/tvf.h"
#include "support/tmpdir.h"

namespace {

namespace fs = std::filesystem;

// "LOCALHOST" resolves (host names are matched without regard to case) to the official name
// "localhost": a short spelling and its official name.
constexpr const char* SHORT = "LOCALHOST";
constexpr const char* OFFICIAL = "localhost";
// The .invalid domain is reserved and never resolves, so a lookup that reaches the resolver must
// fail.
constexpr const char* UNKNOWN = "no-such-host.invalid";

// Empty host tables, a numeric listener service and a trace file per test.
class HostSlots : public ::testing::Test {
protected:
    // FailuresTakeNothing also calls this directly for each case, so it has to give a clean state
    // when run more than once in a test.
    void SetUp() override {
        raz_err();
        ASSERT_EQ(ini_malloc(8192), 0);
        memset(Cmhost, 0, sizeof Cmhost);
        memset(Cmhsrv, 0, sizeof Cmhsrv);
        memset(Cmhusr, 0, sizeof Cmhusr);
        memset(Cmhpwd, 0, sizeof Cmhpwd);
        memset(Alhost, 0, sizeof Alhost);
        memset(Alnhst, 0, sizeof Alnhst);
        memset(Vnomap, 0, sizeof Vnomap);
        // A numeric service gives the port directly, so the expected 4100 does not depend on the
        // services known to the machine.
        setasr("4100");
        ASSERT_GT(tvl::log::open("hosttrace", tvl::log::GENERAL, "host", 0, ""), -1);
    }
    void TearDown() override {
        tvl::log::close();
        setasr("tovrel");
        raz_err();
    }

    // Closes the log before reading, so that the whole trace is in the file. Take the text after
    // the last call whose trace matters; TearDown then closes the log a second time.
    std::string trace_text() {
        tvl::log::close();
        return tvltest::read_file(root.tmp() / "hosttrace.tra");
    }

    // Slots 2 to 40 all used by other hosts (no alias entries used).
    static void fill_slots() {
        // Starts at 2 because slots 0 and 1 belong to the fixed texts "#" and "". The port equals
        // the default one, so only the names keep these slots from matching.
        for (int i = 2; i < HOST_SLOTS; ++i) {
            snprintf(Cmhost[i], sizeof Cmhost[i], "other%d", i);
            Cmhsrv[i] = 4100;
        }
    }
    // Alias entries 2 to 40 all used.
    static void fill_aliases() {
        for (int i = 2; i < HOST_SLOTS; ++i) {
            snprintf(Alhost[i], sizeof Alhost[i], "alias%d", i);
            // The target slot is arbitrary here; a non-empty text is what makes the entry count as
            // used.
            Alnhst[i] = 2;
        }
    }

    // As a member it exists before SetUp opens the trace file and is destroyed only after TearDown
    // has closed it.
    tvltest::TempRoot root;
};

// --- finding slots ---------------------------------------------------------------------------

TEST_F(HostSlots, FixedTextsNeedNoResolution) {
    struct Case {
        const char* text;
        int slot;
    };
    // Null selects default slot 2 even though that slot is still empty; the two counts below show
    // that the lookup did not fill it.
    for (const Case& c : {Case{nullptr, 2}, Case{"", 1}, Case{"#", 0}}) {
        EXPECT_EQ(getHostSlot(c.text), c.slot) << (c.text ? c.text : "(null)");
    }
    EXPECT_EQ(Vstat1, 0);
    EXPECT_EQ(gtnbhost0(), 2);  // no alias taken
    EXPECT_EQ(gtnbhost1(), 2);  // no slot filled
    const std::string t = trace_text();
    EXPECT_NE(t.find("getHostSlot(#)\n"), std::string::npos) << t;
    EXPECT_NE(t.find("getHostSlot returns srvId=0\n"), std::string::npos) << t;
}

TEST_F(HostSlots, NewHostTakesFirstFreeSlotWithOfficialNameAndServicePort) {
    EXPECT_EQ(getHostSlot(SHORT), 2);
    EXPECT_STREQ(Cmhost[2], OFFICIAL);
    EXPECT_EQ(Cmhsrv[2], 4100);
    EXPECT_STREQ(Alhost[2], SHORT);
    EXPECT_EQ(Alnhst[2], 2);

    EXPECT_EQ(getHostSlot(SHORT), 2);  // the same text again
    EXPECT_EQ(gtnbhost0(), 3);         // through its alias: nothing new taken
    EXPECT_EQ(gtnbhost1(), 3);
}

TEST_F(HostSlots, KnownAliasIsAnsweredWithoutResolving) {
    // Slot 9 has no host at all, so the answer can come only from the alias entry; resolving this
    // name would give -166 instead.
    strcpy(Alhost[7], UNKNOWN);  // would fail if it were resolved
    Alnhst[7] = 9;
    EXPECT_EQ(getHostSlot(UNKNOWN), 9);
    EXPECT_EQ(Vstat1, 0);
    EXPECT_EQ(Errtvl, 0);
}

TEST_F(HostSlots, SpellingsShareASlotOnlyByOfficialNameAndPort) {
    struct Step {
        const char* text;
        int slot;
        const char* name;
        int port;
    };
    // The order matters, since each step relies on the slots made by the earlier ones.
    // LOCALHOST:4200 and localhost:4200 end with the same name and port, yet hold slots 3 and 4.
    const std::vector<Step> steps = {
        {SHORT, 2, OFFICIAL, 4100},
        {OFFICIAL, 2, OFFICIAL, 4100},                // official name, same port: same slot
        {"LOCALHOST:4200", 3, OFFICIAL, 4200},        // another port: a new slot
        {"localhost:4200", 4, OFFICIAL, 4200},        // the text is compared as given
        {"127.0.0.1", 5, "127.0.0.1", 4100},
    };
    for (const Step& s : steps) {
        EXPECT_EQ(getHostSlot(s.text), s.slot) << s.text;
        EXPECT_STREQ(Cmhost[s.slot], s.name) << s.text;
        EXPECT_EQ(Cmhsrv[s.slot], s.port) << s.text;
    }
    // Every spelling now answers through its own alias.
    for (const Step& s : steps) EXPECT_EQ(getHostSlot(s.text), s.slot) << s.text;
    // Five texts took alias entries 2 to 6, so 7 is the next free one, although only four slots
    // were used. The second pass added none.
    EXPECT_EQ(gtnbhost0(), 7);
}

TEST_F(HostSlots, LastMatchingSlotWins) {
    // Slots 3 and 6 both match while slot 2 is free: a match is preferred to a free slot, and the
    // search goes on past slot 3 to return 6.
    strcpy(Cmhost[3], OFFICIAL);
    Cmhsrv[3] = 4100;
    strcpy(Cmhost[6], OFFICIAL);
    Cmhsrv[6] = 4100;
    strcpy(Cmhost[8], OFFICIAL);
    Cmhsrv[8] = 4200;  // another port does not match
    EXPECT_EQ(getHostSlot(OFFICIAL), 6);
    EXPECT_EQ(Alnhst[2], 6);
}

TEST_F(HostSlots, NewSlotCopiesTheDefaultsOfSlotTwo) {
    // Kind 0 is the user and kind 1 the password. Both are written to slot 2 before a host
    // occupies it, and taking the slot must not wipe them.
    setcinf("dflt", 0);
    setcinf("secret", 1);
    ASSERT_EQ(getHostSlot(SHORT), 2);  // slot 2 itself keeps its credentials
    EXPECT_STREQ(Cmhusr[2], "dflt");
    ASSERT_EQ(getHostSlot("localhost:4200"), 3);
    EXPECT_STREQ(Cmhusr[3], "dflt");
    EXPECT_STREQ(Cmhpwd[3], "secret");

    setcinf("later", 0);  // a copy, not a link
    EXPECT_STREQ(Cmhusr[3], "dflt");
    char out[65];
    getcinf(out, sizeof out, 0);
    EXPECT_STREQ(out, "later");
    // The size includes the terminator, so 4 leaves room for three characters of "secret".
    getcinf(out, 4, 1);
    EXPECT_STREQ(out, "sec");
    strcpy(out, "keep");
    getcinf(out, sizeof out, 2);  // other kinds copy nothing
    EXPECT_STREQ(out, "keep");
}

TEST_F(HostSlots, ClearSlotForgetsEveryAliasAndTheNextLookupRecreatesIt) {
    ASSERT_EQ(getHostSlot(SHORT), 2);
    // Gives slot 2 two aliases, in entries 2 and 3, so that clearing must go through the alias
    // table rather than drop a single entry.
    ASSERT_EQ(getHostSlot(OFFICIAL), 2);  // second alias of slot 2
    strcpy(Cmhusr[2], "u");
    EXPECT_EQ(clearSlot(2), 0);
    EXPECT_EQ(Cmhsrv[2], -1);
    EXPECT_STREQ(Cmhost[2], "");
    EXPECT_STREQ(Cmhusr[2], "");
    // Both the text and the slot number of an alias are reset. A surviving entry would send the
    // old spelling to whichever host takes slot 2 next.
    EXPECT_EQ(Alnhst[2], -1);
    EXPECT_EQ(Alnhst[3], -1);
    EXPECT_STREQ(Alhost[3], "");

    // Slot 2 is reused by another host; the old spellings must not lead there.
    ASSERT_EQ(getHostSlot("localhost:4300"), 2);
    // Slot 2 now has port 4300, so the plain name with port 4100 no longer matches it and takes
    // slot 3.
    EXPECT_EQ(getHostSlot(OFFICIAL), 3);
    EXPECT_EQ(Cmhsrv[3], 4100);
    EXPECT_EQ(clearSlot(41), 0);   // outside the table: nothing happens
    EXPECT_EQ(clearSlot(-1), 0);
    const std::string t = trace_text();
    EXPECT_NE(t.find("clearSlot(2)\n"), std::string::npos) << t;
    EXPECT_NE(t.find("clearSlot(2) slot:3\n"), std::string::npos) << t;
}

TEST_F(HostSlots, FailuresTakeNothing) {
    struct Case {
        const char* what;
        // The setups are lambdas without captures, which convert to a plain function pointer; that
        // is possible because the fill helpers are static.
        void (*setup)();
        const char* text;
        int status;
    };
    const std::vector<Case> cases = {
        {"unknown host", [] {}, UNKNOWN, -166},
        {"no free alias", [] { fill_aliases(); }, OFFICIAL, -85},
        {"no free slot", [] { fill_slots(); }, OFFICIAL, -85},
        // An unknown service name cannot give a port.
        {"unknown service", [] { setasr("no-such-service"); }, OFFICIAL, -138},
    };
    for (const Case& c : cases) {
        // Each case needs fresh tables, service and trace. The framework still runs its own SetUp
        // before this loop and its own TearDown after it, so both run once more than there are
        // cases.
        SetUp();
        c.setup();
        // Counts are taken after the setup, because a full table already reads 41 before the call;
        // what matters is that the failed lookup leaves them as they were.
        const int aliases = gtnbhost0();
        const int slots = gtnbhost1();
        EXPECT_EQ(getHostSlot(c.text), c.status) << c.what;
        // The status is returned negative but stored positive: -166 leaves 166 in Vstat1.
        EXPECT_EQ(Vstat1, -c.status) << c.what;
        EXPECT_EQ(gtnbhost0(), aliases) << c.what;
        EXPECT_EQ(gtnbhost1(), slots) << c.what;
        TearDown();
    }
}

TEST_F(HostSlots, NoFreeAliasRecordsTheText) {
    fill_aliases();
    EXPECT_EQ(getHostSlot("somewhere"), -85);
    EXPECT_EQ(Errtvl, 85);
    // The message holds the caller's text, so an error report can tell which host found no room.
    EXPECT_STREQ(Errmes, "somewhere");
}

// --- connection parameters -------------------------------------------------------------------

TEST_F(HostSlots, ConnectionParametersAreStoredAndThePasswordNeverTraced) {
    // The return value is the slot that the host text leads to: 0 for "#", and 2 for the first new
    // host further down.
    EXPECT_EQ(setConnectionParameters("#", "DOM\\alice", "s3cr3t-pw"), 0);
    EXPECT_STREQ(Cmhusr[0], "DOM\\alice");
    EXPECT_STREQ(Cmhpwd[0], "s3cr3t-pw");

    // 80 characters are cut to 64, leaving the last byte of a 65-byte field for the terminator.
    const std::string long_user(80, 'u');
    EXPECT_EQ(setConnectionParameters(SHORT, long_user.c_str(), "pw2"), 2);
    EXPECT_EQ(std::string(Cmhusr[2]), long_user.substr(0, 64));
    EXPECT_STREQ(Cmhpwd[2], "pw2");

    // A failed lookup gives no slot to write to, so the count stays at 3, with slot 2 the only one
    // taken.
    EXPECT_EQ(setConnectionParameters(UNKNOWN, "x", "pw3"), -166);
    EXPECT_EQ(gtnbhost1(), 3);

    const std::string t = trace_text();
    // The mask is six asterisks although this password has nine characters, so even its length is
    // not shown.
    EXPECT_NE(t.find("setConnectionParameters host:# user:DOM\\alice password:****** nuh:0\n"),
              std::string::npos)
        << t;
    EXPECT_NE(t.find("nuh:-166\n"), std::string::npos) << t;
    // Includes the password of the call that failed, since that call is traced too, with nuh:-166.
    for (const char* secret : {"s3cr3t-pw", "pw2", "pw3"})
        EXPECT_EQ(t.find(secret), std::string::npos) << secret;
}

// --- host names and counts -------------------------------------------------------------------

TEST_F(HostSlots, HostNameOfASlotIsBounded) {
    strcpy(Cmhost[1], "machine");
    struct Case {
        int slot;
        int size;
        int result;
        const char* out;
    };
    // The result is the full name length plus the terminator, even when the copy is cut: "machine"
    // gives 8 with size 4, while out receives "mac". An empty slot gives 1, and a slot outside the
    // table gives 0 and leaves out untouched.
    for (const Case& c : {Case{1, 255, 8, "machine"}, Case{1, 4, 8, "mac"},
                          Case{0, 255, 1, ""}, Case{41, 255, 0, "keep"},
                          Case{-1, 255, 0, "keep"}}) {
        char out[255] = "keep";
        EXPECT_EQ(gethstnm(c.slot, out, c.size), c.result) << c.slot;
        EXPECT_STREQ(out, c.out) << c.slot;
    }
}

TEST_F(HostSlots, CountsAreFortyOneWhenEverythingIsNamed) {
    fill_slots();
    fill_aliases();
    EXPECT_EQ(gtnbhost0(), 41);
    EXPECT_EQ(gtnbhost1(), 41);
    // The counts are really the index of the first free entry from 2 on: with entry 17 emptied the
    // result is 17, although 18 to 40 are still used.
    Alhost[17][0] = '\0';
    Cmhost[23][0] = '\0';
    EXPECT_EQ(gtnbhost0(), 17);
    EXPECT_EQ(gtnbhost1(), 23);
}

// --- process facts ---------------------------------------------------------------------------

TEST_F(HostSlots, UserNameIsThatOfTheRealUser) {
    const passwd* pw = getpwuid(getuid());
    if (pw == nullptr) GTEST_SKIP() << "this user has no account entry";
    // Copied at once, because getpwuid returns static storage that a later call may overwrite.
    const std::string expected = pw->pw_name;
    EXPECT_EQ(getUserName(), expected);
    EXPECT_EQ(getUserName(), getUserName());  // cached
}

TEST_F(HostSlots, RootFolderFromTheFolderList) {
    struct Case {
        std::vector<const char*> folders;
        const char* root;
    };
    // The root is the last name before the first empty entry, so AFTERGAP is never reached and
    // ROOT is returned. In the full list the search stops at entry 8, F8.
    const std::vector<Case> cases = {
        {{}, ""},
        {{"APP"}, "APP"},
        {{"APP", "PARENT", "ROOT", "", "AFTERGAP"}, "ROOT"},
        {{"F0", "F1", "F2", "F3", "F4", "F5", "F6", "F7", "F8", "F9"}, "F8"},  // entry 9 unused
    };
    for (const Case& c : cases) {
        // Without this, names from an earlier case could follow a shorter list and change its
        // root.
        memset(Vnomap, 0, sizeof Vnomap);
        for (size_t i = 0; i < c.folders.size(); ++i) strcpy(Vnomap[i], c.folders[i]);
        EXPECT_EQ(getRootFolder(true, nullptr, nullptr), c.root);
    }
}

TEST_F(HostSlots, RootFolderFromTheApplicationTracesAFailedLookup) {
    strcpy(Vnomap[0], "APP");
    // With false the folder list is not used: APP stands in entry 0, yet a failed application
    // lookup gives an empty name. The trace check stops before the error number, so it holds
    // whichever error occurs.
    EXPECT_EQ(getRootFolder(false, "APP", "MYAPP"), "");
    EXPECT_NE(trace_text().find("getRootFolder - get_apl_ref failed with error -"),
              std::string::npos);
}

TEST_F(HostSlots, SessionManagerPresenceFollowsTheTableDescription) {
    selad(nullptr);
    ini_nul();
    ASSERT_EQ(ini_tvf(5), 0);
    strcpy(Vnomap[0], "APP");
    // The second entry is the last one in use, which makes ROOTF the root folder where the
    // description is looked for.
    strcpy(Vnomap[1], "ROOTF");

    EXPECT_EQ(zqsm_is_present(), 0);
    EXPECT_EQ(Errtvl, 0);  // the failed open is forgotten
    EXPECT_EQ(Vstat1, 0);

    s_chf chf;
    // Builds the path from the same folder, file and extension that the trace message names, so
    // the file created below is the one the next check finds.
    ASSERT_GE(getFileCanonicalPath(&chf, "FIL", "ASYSSMDBASSO", "fde", "ROOTF", "", nullptr), 0);
    char local[1024] = "";
    ASSERT_GE(tvf_path(&chf, local), 0);
    fs::create_directories(fs::path(local).parent_path());
    // The temporary stream closes at the end of this statement, so the file is complete before it
    // is looked up. Its content is no real description; being able to open it is enough.
    std::ofstream(local) << "description";
    EXPECT_EQ(zqsm_is_present(), 1);
    EXPECT_EQ(U_file, 0);  // the handle was closed again
    ini_tvf(0);

    // This line comes from the first check, made before the file existed.
    EXPECT_NE(trace_text().find(
                  " zqsm_is_present - ASYSSMDBASSO.fde not found on ROOTF folder in FIL\n"),
              std::string::npos);
}

TEST_F(HostSlots, EngineProcessFlag) {
    IamTovrel = 0;
    EXPECT_EQ(zqsm_am_i_tovrel(), 0);
    zqsm_set_i_am_tovrel();
    EXPECT_EQ(zqsm_am_i_tovrel(), 1);
    // The flag is a global, so it is put back for tests that run later in the same process.
    IamTovrel = 0;
}

}  // namespace
