/*
 * Checks how a listener gets its own desktop, named after its port, and how Everyone is granted
 * access to that desktop and to the window station. opdesk opens the desktop or creates it, adds
 * the grants that are lacking and makes it the thread's desktop; close_listener_desktop gives the
 * handle back. setsecurity, chkwinsta and deskinfo are also called directly. All of it runs on a
 * fake Windows API that records calls, holds the ACLs and can be scripted to fail at a chosen
 * function.
 */
#include "win/desktop.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "comm/service_port.h"
#include "foundation/errors.h"
#include "support/tmpdir.h"
#include "support/trace_file.h"
#include "win/register.h"
#include "win/security.h"
#include "win/winapi_fake.h"

namespace {

namespace fake = tvltest::winfake;
using namespace tvl::win;


// The ACEs of an object as "type:mask:who".
std::string aces(const fake::user_object& o) {
    std::string t;
    for (const fake::ace& a : o.dacl) {
        char line[64];
        snprintf(line, sizeof line, "%s%d:%X:%s", t.empty() ? "" : " ", a.type, a.mask,
                 a.sid == fake::everyone_sid() ? "Everyone" : "other");
        t += line;
    }
    return t;
}

class ListenerDesktop : public ::testing::Test {
protected:
    void SetUp() override {
        raz_err();
        fake::reset();
        register_windows_operations(fake::api());
        // The station starts with one ACE that is not Everyone's, so opdesk has a grant to add and
        // the expected ACL sizes are fixed. It must follow the reset.
        fake::fake().window_station.dacl = {{0, 0xF037F, fake::system_sid()}};
        // opdesk builds the desktop name from this value, so it has to be set first; TearDown
        // replaces it so that the port does not carry over.
        setasr("5000");
    }
    void TearDown() override {
        close_listener_desktop();
        setasr("tovrel");
        raz_err();
    }
    // Holds only once the listener desktop has been closed, or when opdesk failed and cleaned up
    // by itself.
    void expect_closed() {
        EXPECT_TRUE(fake::open_handles().empty());
        EXPECT_TRUE(fake::fake().double_closes.empty());
    }
    tvltest::TempRoot root_;
};

TEST_F(ListenerDesktop, FirstListenerCreatesTheDesktopAndGrantsEveryone) {
    ASSERT_EQ(opdesk(), 0) << Errmes;
    EXPECT_STREQ(listener_desktop(), "WinSta0\\desk5000");
    // The open is tried before the create, and both ask for the same access, 393218.
    EXPECT_EQ(fake::calls_of("OpenDesktopA"), std::vector<std::string>{"desk5000,0,1,393218"});
    EXPECT_EQ(fake::calls_of("CreateDesktopA"),
              std::vector<std::string>{"desk5000,(null),-,1,393218,-"});
    EXPECT_EQ(aces(fake::fake().desktops["desk5000"]), "0:F01FF:other 0:F01FF:Everyone");
    EXPECT_EQ(aces(fake::fake().window_station), "0:F037F:other 0:F037F:Everyone");
    EXPECT_EQ(fake::fake().thread_desktop, "desk5000");
    // The new ACL: the old one's bytes in use (8 + one ACE of 20), the SID (12) and 8.
    EXPECT_EQ(fake::calls_of("InitializeAcl"), (std::vector<std::string>{"48,2", "48,2"}));
    // The desktop handle is meant to stay open while the listener runs; the window station adds
    // none to the list.
    EXPECT_EQ(fake::open_handles(), std::vector<std::string>{"desktop"});
    close_listener_desktop();
    expect_closed();
}

TEST_F(ListenerDesktop, SecondListenerOpensItsOwnAndGrantsTheStationOnce) {
    ASSERT_EQ(opdesk(), 0);
    close_listener_desktop();
    setasr("5001");
    ASSERT_EQ(opdesk(), 0);
    EXPECT_STREQ(listener_desktop(), "WinSta0\\desk5001");
    // The station already carries the exact grant, so the second listener must not append another
    // ACE for Everyone.
    EXPECT_EQ(aces(fake::fake().window_station), "0:F037F:other 0:F037F:Everyone");
    // And a listener restarted on its port finds its desktop: opened, not created or granted.
    close_listener_desktop();
    const size_t grants = fake::calls_of("SetUserObjectSecurity").size();
    ASSERT_EQ(opdesk(), 0);
    // One create for each port, 5000 and 5001; the third opdesk adds none.
    EXPECT_EQ(fake::calls_of("CreateDesktopA").size(), 2u);
    EXPECT_EQ(fake::calls_of("SetUserObjectSecurity").size(), grants);
    close_listener_desktop();
    expect_closed();
}

struct desk_failure {
    const char* name;
    const char* call;
    // Holds the return value, the last error number and a text, so {0, 5, ""} makes the call
    // return 0 with error 5.
    fake::result scripted;
    int result;        // opdesk's; 0: the engine error of the scripted error number
    const char* text;  // the recorded detail, null when none is recorded
};

class OpdeskFailures : public ListenerDesktop,
                       public ::testing::WithParamInterface<desk_failure> {};

TEST_P(OpdeskFailures, LeaveNoHandleOpen) {
    const desk_failure& c = GetParam();
    const int expected =
        c.result != 0 ? c.result : set_vstat1(static_cast<int>(c.scripted.last_error));
    fake::script(c.call, c.scripted);
    EXPECT_EQ(opdesk(), expected);
    if (c.text != nullptr) {
        EXPECT_STREQ(Errmes, c.text);
    }
    // No close is called before these checks, so opdesk itself must undo whatever it had done
    // before the failing step.
    EXPECT_STREQ(listener_desktop(), "");
    expect_closed();
}

// Failures of GetAce, AddAce and CopySid come back as the raw Windows number with no detail, and a
// last error of 0 becomes 87 so that a failure is not returned as success. A refused open is
// final: opdesk does not go on to create the desktop, as it does when the desktop is missing.
INSTANTIATE_TEST_SUITE_P(
    Cases, OpdeskFailures,
    ::testing::Values(
        desk_failure{"no_window_station", "GetProcessWindowStation", {0, 5, ""}, 0, "opdesk"},
        desk_failure{"name_not_sized", "GetUserObjectInformationA", {0, 5, ""}, -26, "opdesk"},
        desk_failure{"open_refused", "OpenDesktopA", {0, 5, ""}, 0, "opdesk"},
        desk_failure{"create_refused", "CreateDesktopA", {0, 8, ""}, 0, "opdesk"},
        desk_failure{"thread_desktop_refused", "SetThreadDesktop", {0, 5, ""}, 0,
                     "SetThreadDesktop"},
        desk_failure{"ace_unreadable", "GetAce", {0, 1337, ""}, 1337, nullptr},
        desk_failure{"ace_not_added", "AddAce", {0, 1344, ""}, 1344, nullptr},
        desk_failure{"sid_not_copied", "CopySid", {0, 122, ""}, 122, nullptr},
        desk_failure{"raw_failure_without_a_number", "CopySid", {0, 0, ""}, 87, nullptr},
        desk_failure{"acl_not_made", "InitializeAcl", {0, 8, ""}, 0, "setsecurity"},
        desk_failure{"dacl_not_written", "SetUserObjectSecurity", {0, 5, ""}, 0, "setsecurity"},
        desk_failure{"no_sid", "AllocateAndInitializeSid", {0, 8, ""}, 0, "setsecurity"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ListenerDesktop, DaclOver256BytesIsRefused) {
    // Twelve ACEs of 20 bytes and the 8-byte header use 248 bytes; the SID (12) and 8 more bring
    // the new ACL to 268, over the limit.
    fake::fake().desktops["desk5000"] = {"desk5000", true,
                                         std::vector<fake::ace>(12, {0, 1, fake::system_sid()})};
    win_handle desk = fake::api()->OpenDesktopA("desk5000", 0, 0, 0);
    EXPECT_LT(setsecurity(desk, DESKTOP_EVERYONE_RIGHTS), 0);
    EXPECT_STREQ(Errmes, "setsecurity");
    fake::api()->CloseDesktop(desk);
    expect_closed();
}

TEST_F(ListenerDesktop, ObjectWithoutDaclCountsEightBytesInUse) {
    // The ACE from SetUp is still stored but no longer counts, so the new ACL needs 8 + 12 + 8 =
    // 28 bytes and ends up holding Everyone's entry alone.
    fake::fake().window_station.has_dacl = false;
    EXPECT_EQ(setsecurity(fake::window_station_handle(), WINSTA_EVERYONE_RIGHTS), 0);
    EXPECT_EQ(fake::calls_of("InitializeAcl"), std::vector<std::string>{"28,2"});
    EXPECT_EQ(aces(fake::fake().window_station), "0:F037F:Everyone");
    expect_closed();
}

struct station_row {
    const char* name;
    std::vector<fake::ace> dacl;
    bool has_dacl;
    int granted;
};

class Chkwinsta : public ListenerDesktop, public ::testing::WithParamInterface<station_row> {};

TEST_P(Chkwinsta, MatchesOnlyTheExactGrantToEveryone) {
    fake::fake().window_station.dacl = GetParam().dacl;
    fake::fake().window_station.has_dacl = GetParam().has_dacl;
    // Starts at a value chkwinsta does not give as an answer, so an output left unwritten is
    // noticed.
    int granted = -1;
    EXPECT_EQ(chkwinsta(&granted), 0);
    EXPECT_EQ(granted, GetParam().granted);
    expect_closed();
}

// A match needs type 0, Everyone's SID and the mask 0xF037F exactly. One bit less (0xF037E) or
// every bit set both count as not granted, and so does a missing or empty DACL.
INSTANTIATE_TEST_SUITE_P(
    Rows, Chkwinsta,
    ::testing::Values(
        station_row{"granted", {{0, 0xF037F, fake::everyone_sid()}}, true, 1},
        station_row{"after_other_aces",
                    {{0, 0xF037F, fake::system_sid()}, {0, 0xF037F, fake::everyone_sid()}}, true, 1},
        station_row{"other_mask", {{0, 0xF037E, fake::everyone_sid()}}, true, 0},
        station_row{"more_rights", {{0, 0xFFFFFFFF, fake::everyone_sid()}}, true, 0},
        station_row{"denied_ace", {{1, 0xF037F, fake::everyone_sid()}}, true, 0},
        station_row{"other_sid", {{0, 0xF037F, fake::system_sid()}}, true, 0},
        station_row{"empty_dacl", {}, true, 0},
        station_row{"no_dacl", {}, false, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ListenerDesktop, DeskinfoTracesStationAndDesktop) {
    const auto trace = tvltest::trace_into(root_.tmp() / "trace", tvl::log::GENERAL);
    ASSERT_EQ(opdesk(), 0);
    deskinfo();
    // Scripted only now, because opdesk and the first deskinfo call the same function and would
    // use these results up.
    fake::script("GetUserObjectInformationA", {1, 0, ""});  // the station's name
    fake::script("GetUserObjectInformationA", {1, 0, ""});
    fake::script("GetUserObjectInformationA", {0, 6, ""});  // the desktop's cannot be sized
    deskinfo();
    const std::string text = tvltest::trace_text(trace);
    EXPECT_NE(text.find("tvllisten run on desktop WinSta0\\desk5000"), std::string::npos) << text;
    EXPECT_NE(text.find("Error 6 retrieving desktop"), std::string::npos) << text;
}

}  // namespace
