/*
 * Runs the CodeCoverage client against a local HTTP service that records each request, and
 * compares the recorded lines, headers, bodies and connection numbers with what is expected. A
 * test starts the service in a chosen mode, points the environment at its port, opens a session
 * and then reports positions. Positions collect in a table and go out as one batch when the
 * configured limit is reached, so the number of requests depends on the order and number of calls.
 * Settings, error state and host name are global to the process, which is why the fixture sets and
 * clears them around each test.
 */
#include "comm/coverage.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <fstream>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "comm/hostslot.h"
#include "foundation/errors.h"
#include "foundation/log.h"
#include "support/coverage_service.h"
#include "support/tmpdir.h"
#include "support/wait.h"

namespace {

using json = nlohmann::json;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

using Service = tvltest::CoverageService;

class Coverage : public ::testing::Test {
protected:
    void SetUp() override {
        // With the default action, writing to a connection the service has closed would end the
        // whole test process, so the client has to cope with SIGPIPE by itself.
        signal(SIGPIPE, SIG_DFL);
        raz_err();
        // This is the name the client sends in its Host header, not the address it connects to.
        snprintf(Cmhost[1], sizeof Cmhost[1], "%s", "testhost");
        // A limit of two lets a batch go out on the second position. Tests that need another limit
        // set it again before they open a session.
        setenv("ZQ_CODE_COVERAGE_MAX_LINES", "2", 1);
    }
    void TearDown() override {
        Cmhost[1][0] = '\0';
        for (const char* name : {"ZQ_CODE_COVERAGE_HOST_PORT", "ZQ_CODE_COVERAGE_MAX_LINES",
                                 "ZQ_CODE_COVERAGE_TRACE", "ZQ_CODE_COVERAGE_ENABLED"})
            unsetenv(name);
        raz_err();
    }

    // Starts the service in a mode and points the setting at it.
    Service& start(const std::string& mode) {
        // The counter gives each start its own record path, as one test may start several
        // services, even in the same mode.
        const std::string name = "record_" + std::to_string(++started_) + "_" + mode;
        // The assignment destroys the previous service, so a reference returned by an earlier
        // start must not be used after this.
        service_ = std::make_unique<Service>(mode, root_.tmp() / name);
        EXPECT_NE(service_->port, 0);
        point_at(service_->port);
        return *service_;
    }
    void point_at(uint16_t port) {
        setenv("ZQ_CODE_COVERAGE_HOST_PORT", ("127.0.0.1:" + std::to_string(port)).c_str(), 1);
    }
    std::string lost() const {
        return "The code coverage service 127.0.0.1:" + std::to_string(service_->port) +
               " was lost";
    }

    // Members are destroyed in reverse order, so the service goes before the temporary directory
    // that holds its records.
    tvltest::TempRoot root_;
    std::unique_ptr<Service> service_;
    int started_ = 0;
};

// The requests of the given target, in the order they were received.
std::vector<json> of(const std::vector<json>& records, const std::string& line) {
    std::vector<json> found;
    for (const json& r : records)
        if (r["line"] == line) found.push_back(r);
    return found;
}

const std::string NEW = "GET /NewSession HTTP/1.1";
const std::string SUBMIT = "POST /SubmitLines HTTP/1.1";
const std::string END = "POST /TerminateSession HTTP/1.1";

TEST_F(Coverage, SessionSubmitsBatchesOnOneConnection) {
    Service& service = start("normal");
    tvl::log::open("cov", tvl::log::GENERAL, "t", 0, "!tmp");
    CodeCoverage coverage;
    ASSERT_EQ(coverage.NewSession(), 0);

    std::vector<json> records = service.records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0]["line"], NEW);
    // The whole header object is compared, so an additional header fails the test just as a
    // missing one does.
    EXPECT_EQ(records[0]["fields"], (json{{"Host", "testhost"},
                                          {"User-Agent", "tovrel/R096.004.00200"},
                                          {"Connection", "keep-alive"},
                                          {"Keep-Alive", "timeout=5"},
                                          {"Accept", "application/json"}}));

    coverage.NodePosition("A", 10, 1);
    // One position is below the limit of two, so nothing has been sent yet.
    EXPECT_EQ(service.records().size(), 1u);
    coverage.NodePosition("A", 11, 2);
    coverage.NodePosition("A", 12, 3);  // the table holds this one only
    records = service.records();
    ASSERT_EQ(records.size(), 2u);
    const std::string first =
        R"({"SessionID":"S1","files":[{"lines":[{"col":1,"line":10},{"col":2,"line":11}],"name":"A"}]})";
    EXPECT_EQ(records[1]["line"], SUBMIT);
    EXPECT_EQ(records[1]["body"], first);
    EXPECT_EQ(records[1]["fields"]["Content-Length"], std::to_string(first.size()));
    EXPECT_EQ(records[1]["fields"]["Content-Type"], "application/json");
    EXPECT_EQ(records[1]["fields"]["Host"], "testhost");

    // Ending the session first submits the position still in the table and then sends the end
    // request, which takes the count from 2 to 4.
    coverage.TerminateSession();
    records = service.records();
    ASSERT_EQ(records.size(), 4u);
    EXPECT_EQ(records[2]["line"], SUBMIT);
    EXPECT_EQ(records[2]["body"],
              R"({"SessionID":"S1","files":[{"lines":[{"col":3,"line":12}],"name":"A"}]})");
    EXPECT_EQ(records[3]["line"], END);
    EXPECT_EQ(records[3]["body"], R"({"SessionID":"S1"})");
    EXPECT_EQ(records[3]["fields"]["Content-Length"], "18");
    // Equal connection numbers show that the connection was kept open across all four requests.
    for (const json& r : records) EXPECT_EQ(r["connection"], 1) << r.dump();

    // Without a session, positions and the end are ignored.
    coverage.NodePosition("A", 13, 1);
    coverage.NodePosition("A", 14, 1);
    coverage.TerminateSession();
    EXPECT_EQ(service.records().size(), 4u);
    EXPECT_EQ(Errtvl, 0) << Errmes;

    // The log is closed before its file is read back from the temporary directory.
    tvl::log::close();
    const std::string trace = tvltest::read_file(root_.tmp() / "cov.tra");
    for (const std::string& text :
         {"CodeCoverage: NewSession (host = '127.0.0.1'; port = " + std::to_string(service.port) +
              "; max lines = 2)",
          std::string("NewSession:'S1' (uptime = "), std::string("SubmitLines:'S1' (uptime = "),
          std::string("TerminateSession:'S1' (uptime = ")})
        EXPECT_NE(trace.find(text), std::string::npos) << text << "\n" << trace;
}

TEST_F(Coverage, EachScriptIsOneEntryOfFiles) {
    setenv("ZQ_CODE_COVERAGE_MAX_LINES", "3", 1);
    Service& service = start("normal");
    CodeCoverage coverage;
    ASSERT_EQ(coverage.NewSession(), 0);
    coverage.NodePosition("A", 1, 1);
    coverage.NodePosition("B", 2, 2);
    coverage.NodePosition("A", 1, 1);  // duplicates stay
    const std::vector<json> submits = of(service.records(), SUBMIT);
    ASSERT_EQ(submits.size(), 1u);
    const json body = json::parse(submits[0]["body"].get<std::string>());
    ASSERT_EQ(body["files"].size(), 2u);
    // The names are gathered in a set so that the test does not depend on the order of the entries
    // in files.
    std::set<std::string> seen;
    for (const json& file : body["files"]) {
        seen.insert(file["name"]);
        if (file["name"] == "A")
            EXPECT_EQ(file["lines"], json::parse(R"([{"col":1,"line":1},{"col":1,"line":1}])"));
        else
            EXPECT_EQ(file["lines"], json::parse(R"([{"col":2,"line":2}])"));
    }
    EXPECT_EQ(seen, (std::set<std::string>{"A", "B"}));
    coverage.TerminateSession();
}

TEST_F(Coverage, EndingASessionKeepsTheUnsubmittedTable) {
    Service& service = start("normal");
    CodeCoverage coverage;
    ASSERT_EQ(coverage.NewSession(), 0);
    coverage.NodePosition("A", 7, 1);
    // This sends A 7/1 as the first submission but leaves it in the table. B is then the second
    // position of the new session, reaches the limit of two and goes out together with A.
    coverage.TerminateSession();
    ASSERT_EQ(coverage.NewSession(), 0);
    coverage.NodePosition("B", 8, 2);  // with A 7/1 still in the table: two positions
    const std::vector<json> submits = of(service.records(), SUBMIT);
    ASSERT_EQ(submits.size(), 2u);
    const json body = json::parse(submits[1]["body"].get<std::string>());
    EXPECT_EQ(body["files"].size(), 2u);
    coverage.TerminateSession();
}

TEST_F(Coverage, SubmissionOutcomes) {
    struct Case {
        const char* mode;
        bool idle;         // wait until the service has dropped the idle connection
        bool lost;         // the session ends with the lost-service error
        // In the close-idle mode the service has dropped connection 1 before the batch is due, so
        // the client must open a second one and deliver the same batch there without reporting an
        // error.
        int connection;    // connection that carried the accepted submission
    };
    const std::vector<Case> cases = {
        {"normal", false, false, 1},
        {"204", false, false, 1},
        {"404", false, true, 1},
        {"close-idle", true, false, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        raz_err();
        Service& service = start(c.mode);
        CodeCoverage coverage;
        ASSERT_EQ(coverage.NewSession(), 0);
        // Without this wait the batch could still travel on the first connection, and the result
        // would depend on timing.
        if (c.idle) { ASSERT_TRUE(service.closed(1)) << "the service never closed the idle connection"; }
        coverage.NodePosition("A", 1, 1);
        coverage.NodePosition("A", 2, 1);
        std::vector<json> submits = of(service.records(), SUBMIT);
        ASSERT_EQ(submits.size(), 1u);
        EXPECT_EQ(submits[0]["connection"], c.connection);
        EXPECT_EQ(submits[0]["body"],
                  R"({"SessionID":"S1","files":[{"lines":[{"col":1,"line":1},{"col":1,"line":2}],"name":"A"}]})");
        EXPECT_EQ(std::string(Errmes), c.lost ? lost() : "");
        // An empty table is still submitted while the session lasts; without one, nothing is.
        EXPECT_EQ(coverage.SubmitLines(), 0);

        coverage.NodePosition("A", 3, 1);
        coverage.NodePosition("A", 4, 1);
        coverage.TerminateSession();
        const std::vector<json> records = service.records();
        EXPECT_EQ(of(records, END).size(), c.lost ? 0u : 1u);
        EXPECT_EQ(of(records, SUBMIT).size(), c.lost ? 1u : 4u);
    }
}

TEST_F(Coverage, LostServiceReportsTheErrorFromSubmitLines) {
    Service& service = start("404");
    CodeCoverage coverage;
    ASSERT_EQ(coverage.NewSession(), 0);
    EXPECT_EQ(coverage.SubmitLines(), -26);
    EXPECT_EQ(Errtvl, 26);
    EXPECT_EQ(std::string(Errmes), lost());
    raz_err();
    // The failure has closed the session, so a further call is a silent success and the service
    // still counts one submission.
    EXPECT_EQ(coverage.SubmitLines(), 0);  // no session any more
    EXPECT_EQ(of(service.records(), SUBMIT).size(), 1u);
}

TEST_F(Coverage, NewSessionFailures) {
    struct Case {
        const char* name;
        const char* mode;
        // An empty setting means that no service is wanted and is not an error. A missing or
        // non-numeric port is read as 0 and makes the connection fail, and an answer without an id
        // gives neither an error nor a session.
        const char* setting;  // null: pointed at the service
        int result;
        const char* message;
        size_t requests;      // NewSession requests the service saw
    };
    const std::vector<Case> cases = {
        {"no service", "normal", "", 0, "", 0},
        {"host without port", "normal", "127.0.0.1", -26,
         "Failed to open connection to 127.0.0.1:0", 0},
        {"non-numeric port", "normal", "127.0.0.1:http", -26,
         "Failed to open connection to 127.0.0.1:0", 0},
        {"answer without SessionID", "no-session", nullptr, 0, "", 1},
        {"answer with status 500", "bad-new", nullptr, -26, "Bad Response to /NewSession", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        raz_err();
        Service& service = start(c.mode);
        // This replaces the address set by start, so the running service should see no request in
        // those cases.
        if (c.setting != nullptr) setenv("ZQ_CODE_COVERAGE_HOST_PORT", c.setting, 1);
        CodeCoverage coverage;
        EXPECT_EQ(coverage.NewSession(), c.result);
        EXPECT_EQ(std::string(Errmes), c.message);
        // No session: positions are ignored and nothing more is sent.
        coverage.NodePosition("A", 1, 1);
        coverage.NodePosition("A", 2, 1);
        EXPECT_EQ(coverage.SubmitLines(), 0);
        coverage.TerminateSession();
        const std::vector<json> records = service.records();
        EXPECT_EQ(records.size(), c.requests);
        EXPECT_EQ(of(records, NEW).size(), c.requests);
    }
}

TEST_F(Coverage, NewSessionWithoutIdKeepsThePreviousOne) {
    // Both services must be alive at once, which start does not allow because it replaces the one
    // before.
    Service first("normal", root_.tmp() / "first");
    Service second("no-session", root_.tmp() / "second");
    CodeCoverage coverage;
    point_at(first.port);
    ASSERT_EQ(coverage.NewSession(), 0);
    point_at(second.port);
    ASSERT_EQ(coverage.NewSession(), 0);
    coverage.NodePosition("A", 1, 1);
    coverage.NodePosition("A", 2, 1);
    // The batch reaches the second service but carries the id given by the first: the connection
    // follows the latest NewSession, while an answer without an id leaves the old id in place.
    const std::vector<json> submits = of(second.records(), SUBMIT);
    ASSERT_EQ(submits.size(), 1u);
    EXPECT_EQ(json::parse(submits[0]["body"].get<std::string>())["SessionID"], "S1");
    coverage.TerminateSession();
}

TEST_F(Coverage, Settings) {
    struct Case {
        const char* name;
        const char* value;  // null: unset
        bool enabled;
        int trace;
        int max_lines;
    };
    const std::vector<Case> cases = {
        {"unset", nullptr, false, 0, 100},
        {"empty", "", false, 0, 100},
        {"YES", "YES", true, 0, 100},
        {"yes", "yes", true, 0, 100},
        {"yEs", "yEs", true, 0, 100},
        {"YESS", "YESS", false, 0, 100},
        {"decimal", "16", false, 16, 16},
        {"beyond 15 bits", "70000", false, 70000 & 0x7FFF, 70000},
        {"trailing letters", "12x", false, 0, 100},
        {"text", "abc", false, 0, 100},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // All three variables get the same text, and each setting reads it in its own way: "16"
        // does not enable coverage but is a valid trace mask and line limit. The unset case also
        // removes the limit placed by SetUp, which brings out the default of 100.
        for (const char* name :
             {"ZQ_CODE_COVERAGE_ENABLED", "ZQ_CODE_COVERAGE_TRACE", "ZQ_CODE_COVERAGE_MAX_LINES"}) {
            if (c.value == nullptr)
                unsetenv(name);
            else
                setenv(name, c.value, 1);
        }
        EXPECT_EQ(CodeCoverage::Enabled(), c.enabled);
        // The trace value keeps its low 15 bits, so 70000 becomes 4464, while the line limit takes
        // the full number. Text with trailing letters such as 12x is rejected as a whole and not
        // read as 12.
        EXPECT_EQ(CodeCoverage::Trace(), c.trace);
        EXPECT_EQ(CodeCoverage::MaxLines(), c.max_lines);
    }
    setenv("ZQ_CODE_COVERAGE_HOST_PORT", "svc:4100", 1);
    EXPECT_EQ(CodeCoverage::Service(), "svc:4100");
}

}  // namespace
