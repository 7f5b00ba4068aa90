// Before the registry and the session-manager tables register, the connection layer's records
// fail clearly instead of crashing.
#include "comm/records.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "foundation/errors.h"

namespace {

// Both tables are taken away before each test, so a table registered by one test does not reach
// the next.
class Unregistered : public ::testing::Test {
protected:
    void SetUp() override {
        set_process_registry(nullptr);
        set_session_manager(nullptr);
        raz_err();
    }
};

TEST_F(Unregistered, EveryOperationRecordsError26WithItsName) {
    struct Row {
        const char* operation;
        int status;
    };
    char reference[13] = "stale";
    // The calls run in the order of the rows while the array is built, so tvluid fails first and
    // its message is the one that stays.
    const Row rows[] = {
        {"tvluid", process_records::tvluid(1)},
        {"zqsm_get_mode", process_records::zqsm_get_mode(1)},
        {"usrapr", process_records::usrapr(1, 10, "x")},
        {"usraop", process_records::usraop(10, "s", "n")},
        {"zqsm_add_process", process_records::zqsm_add_process(0, "h", 10, "p")},
        {"get_apl_ref", process_records::get_apl_ref("F", "A", reference)},
    };
    // The first error stays recorded; each call still answers -26.
    for (const Row& r : rows) EXPECT_EQ(r.status, -26) << r.operation;
    EXPECT_EQ(std::string(Errmes), "tvluid: the operation is not registered");
    // A failed lookup must not leave the old text for the caller to mistake for a reference.
    EXPECT_STREQ(reference, "");
}

TEST_F(Unregistered, RegisteredOperationsAreCalled) {
    // The table holds plain function pointers, so its lambdas cannot capture; the static variable
    // carries the pid out. The table is static too, as it stays registered after the test returns.
    static int seen_pid = 0;
    static const session_manager_ops ops = {
        [](int, const char*, int pid, const char*) { return seen_pid = pid, 0; },
        [](const char*, const char*, char* reference) { return std::strcpy(reference, "REF"), 0; },
    };
    set_session_manager(&ops);
    EXPECT_EQ(process_records::zqsm_add_process(0, "h", 42, "p"), 0);
    EXPECT_EQ(seen_pid, 42);
    char reference[13] = "";
    EXPECT_EQ(process_records::get_apl_ref("F", "A", reference), 0);
    EXPECT_STREQ(reference, "REF");
}

}  // namespace
