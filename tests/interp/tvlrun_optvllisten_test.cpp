// Optvllisten and Closecom in scripts run by the test engine host. The link goes to host "#",
// whose transport the host replaces by a stand-in of the remote engine: it answers the service
// handshake and records every byte of the link, which the cases compare exactly (the start-up
// records, the close packet). The dialogue the remote engine drives is the host's too: it ends at
// once, or fails after a trapped remote error.
#include <string>

#include "interp/tvlrun_case.h"
#include "support/wait.h"

using namespace tvlrun_case;

namespace {

// The scripts of this program need a test host stand-in of their own.
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(Run);

struct LinkCase {
    const char* name;
    const char* source;
    const char* options;           // further options of tvlrun
    const char* env;               // further environment
    const char* out;               // standard output, exactly
    int status;
    std::vector<const char*> err;  // lines of standard error ("..." as in expect_run)
    std::string link;              // the bytes the remote engine read, exactly
};

class Link : public ::testing::TestWithParam<std::tuple<LinkCase, char>> {
protected:
    void SetUp() override { lay_out(root_.path()); }
    tvltest::TempRoot root_;
};

// The link's bytes once the stand-in put them in place, read after the run; "(none)" when no
// link was made (the host makes the ".part" file before the stand-in starts).
std::string link_bytes(const fs::path& record) {
    fs::path partial = record;
    partial += ".part";
    if (!fs::exists(partial) && !fs::exists(record)) return "(none)";
    if (!tvltest::wait_until([&] { return fs::exists(record); })) return "(unfinished)";
    return tvltest::read_file(record);
}

TEST_P(Link, RecordsAndResults) {
    const auto& [c, release] = GetParam();
    std::ofstream(root_.path() / "DEMO" / "TRT" / "MAIN.src") << c.source;
    const fs::path record = root_.path() / "link.bin";
    const tvltest::Output r = tvltest::run_shell(
        "TVLRUN_ENGINE_LINK=" + tvltest::shell_quoted(record.string()) + " " + c.env + " " +
            command(root_.path(), release,
                    std::string("--folder DEMO --compile MAIN --run MAIN ") + c.options),
        root_.path() / "stderr");
    expect_run(RunCase{c.name, c.source, {}, c.out, c.status, c.err}, r);
    EXPECT_EQ(link_bytes(record), c.link);
}

// The records after the application: protocol, language, user, password, five empty records,
// "5", six empty records.
std::string startup(const std::string& application, const std::string& user,
                    const std::string& password) {
    return application + "\n150069\nENG\n" + user + "\n" + password + "\n" +
           std::string(5, '\n') + "5\n" + std::string(6, '\n');
}
const std::string CLOSE_PACKET("\x00\x00\x00\x00\x02\x04\x33", 7);

std::string link_name(const ::testing::TestParamInfo<std::tuple<LinkCase, char>>& info) {
    return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param);
}

#define LINK_ERROR(code, text, statement)                                              \
    {"ERROR " #code " " text, "MESSAGE @DEMO.TRT/MAIN$tvl(...) : " statement, "...(No Label)", \
     NO_STACK}

INSTANTIATE_TEST_SUITE_P(
    Optvllisten, Link,
    ::testing::Combine(
        ::testing::Values(
            // The leading Integer is skipped; the options missing at the end take the defaults.
            LinkCase{"options_1_app", "Optvllisten \"#\" With 1, \"APP\" Using [LNK]\n",
                     "--user bob", "", "", 0, {}, startup("APP", "bob", "")},
            // The first option is evaluated once, Integer or not.
            LinkCase{"the_first_option_evaluated_once",
                     "Global Integer N\nOptvllisten \"#\" With func APP() Using [LNK]\nEnd\n"
                     "Funprog APP()\nN += 1\nEnd \"APP\"\n",
                     "--user bob --print N", "", "N=1\n", 0, {}, startup("APP", "bob", "")},
            LinkCase{"every_option",
                     "Optvllisten \"#\" With \"APP\", \"FRA\", \"u2\", \"pw\" Using [LNK]\n", "",
                     "", "", 0, {},
                     "APP\n150069\nFRA\nu2\npw\n" + std::string(5, '\n') + "5\n" +
                         std::string(6, '\n')},
            LinkCase{"closed_with_the_close_packet",
                     "Optvllisten \"#\" With \"APP\" Using [LNK]\nOptvllisten Using [LNK]\n"
                     "Integer X\nX = 1\n",
                     "--user bob --print X", "", "X=1\n", 0, {},
                     startup("APP", "bob", "") + CLOSE_PACKET},
            LinkCase{"already_linked",
                     "Optvllisten \"#\" With \"APP\" Using [LNK]\n"
                     "Optvllisten \"#\" With \"APP\" Using [LNK]\n",
                     "--user bob", "", "", 126,
                     LINK_ERROR(126, "LNK : ...", "Optvllisten \"#\" With \"APP\" Using [LNK]"),
                     startup("APP", "bob", "")},
            LinkCase{"closing_an_unlinked_channel", "Optvllisten Using [LNK]\n", "", "", "", 131,
                     LINK_ERROR(131, "LNK : ...", "Optvllisten Using [LNK]"), "(none)"},
            // IsOpenTvllisten looks a name up by its first 8 characters.
            LinkCase{"isopen_of_a_longer_name",
                     "Optvllisten \"#\" With \"APP\" Using [LINKNAME]\nInteger I, J\n"
                     "I = IsOpenTvllisten(\"LINKNAMEXYZ\")\nJ = IsOpenTvllisten(\"OTHER\")\n",
                     "--user bob --print I --print J", "", "I=1\nJ=0\n", 0, {},
                     startup("APP", "bob", "")},
            LinkCase{"untrusted_program_of_a_user",
                     "Optvllisten \"#\" With \"APP\" Using [LNK]\n", "--untrusted --user someone",
                     "", "", 27,
                     LINK_ERROR(27, "Optvllisten : ...",
                                "Optvllisten \"#\" With \"APP\" Using [LNK]"),
                     "(none)"},
            LinkCase{"untrusted_program_of_the_administrator",
                     "Optvllisten \"#\" With \"APP\" Using [LNK]\n", "--untrusted --user Admin",
                     "", "", 0, {}, startup("APP", "Admin", "")},
            LinkCase{"address_not_a_text", "Optvllisten 5 With \"APP\" Using [LNK]\n", "", "",
                     "", 10,
                     LINK_ERROR(10, "Optvllisten : Invalid calcul mode",
                                "Optvllisten 5 With \"APP\" Using [LNK]"),
                     "(none)"},
            // An Integer alone is no application.
            LinkCase{"integer_option_alone", "Optvllisten \"#\" With 1 Using [LNK]\n", "", "", "",
                     10,
                     LINK_ERROR(10, "Optvllisten : Invalid calcul mode",
                                "Optvllisten \"#\" With 1 Using [LNK]"),
                     ""},
            // A failed dialogue is error 129 with the first remote error: message, ":", a line
            // feed and its location.
            LinkCase{"remote_error", "Optvllisten \"#\" With \"APP\" Using [LNK]\n", "",
                     "TVLRUN_DIALOG_ERROR='no such table|TRT/X line 4'", "", 129,
                     {"ERROR 129 ...", "no such table:", "TRT/X line 4",
                      "MESSAGE @DEMO.TRT/MAIN$tvl(1) : Optvllisten \"#\" With \"APP\" Using [LNK]",
                      "...(No Label)", NO_STACK},
                     startup("APP", "", "")},
            // A host without connection is only forgotten.
            LinkCase{"closecom_of_a_host_without_connection",
                     "Integer X\nClosecom \"127.0.0.1:24999\"\nX = 1\n", "--print X", "", "X=1\n",
                     0, {},
                     "(none)"},
            LinkCase{"closecom_not_a_text", "Closecom 5\n", "", "", "", 10,
                     LINK_ERROR(10, "Closecom : Invalid calcul mode", "Closecom 5"), "(none)"}),
        releases()),
    link_name);

// Without options the application is the current folder; only the class-based compiler takes
// an empty option list.
INSTANTIATE_TEST_SUITE_P(
    OptvllistenWithoutOptions, Link,
    ::testing::Combine(::testing::Values(LinkCase{"no_options",
                                                  "Optvllisten \"#\" With Using [LNK]\n",
                                                  "--user bob", "", "", 0, {},
                                                  startup("DEMO", "bob", "")}),
                       ::testing::Values('S')),
    link_name);

}  // namespace

namespace {

// The trace of a link (channels 128 and 512) shows "******" for the password and never the
// password itself, while the remote engine receives it.
TEST(LinkTrace, PasswordNeverTraced) {
    tvltest::TempRoot root;
    lay_out(root.path());
    std::ofstream(root.path() / "DEMO" / "TRT" / "MAIN.src")
        << "Optvllisten \"#\" With \"APP\", \"FRA\", \"u2\", \"pw-secret\" Using [LNK]\n"
           "Optvllisten Using [LNK]\n";
    const fs::path record = root.path() / "link.bin";
    const tvltest::Output r = tvltest::run_shell(
        "TVLRUN_TRACE=640 TVLRUN_ENGINE_LINK=" + tvltest::shell_quoted(record.string()) + " " +
            command(root.path(), 'R', "--folder DEMO --compile MAIN --run MAIN"),
        root.path() / "stderr");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(link_bytes(record).find("\npw-secret\n"), std::string::npos);
    std::string traces;
    for (const auto& entry : fs::recursive_directory_iterator(root.path()))
        if (entry.path().extension() == ".tra") traces += tvltest::read_file(entry.path());
    EXPECT_NE(traces.find("Send Password (ucs2) : ******"), std::string::npos) << traces;
    EXPECT_NE(traces.find("OPTVLLISTEN Fermeture OK"), std::string::npos) << traces;
    EXPECT_EQ(traces.find("pw-secret"), std::string::npos) << traces;
    // UTF-16 texts are dumped 16 bytes a row, the other options among them.
    EXPECT_NE(traces.find("u.2."), std::string::npos) << traces;
    EXPECT_EQ(traces.find("p.w.-.s.e.c.r.e."), std::string::npos) << traces;
}

}  // namespace
