// Before the server layer registers the file server's operations, the file layer fails clearly.
#include "foundation/fsqops.h"

#include <gtest/gtest.h>

#include <string>

#include "foundation/designation.h"
#include "foundation/errors.h"
#include "foundation/memgroup.h"
#include "foundation/tvf.h"

namespace {

class Unregistered : public ::testing::Test {
protected:
    // The table is emptied first, whatever ran earlier in the process. The memory group comes next
    // because the test opens files through it, and the error state is cleared last so that only
    // the open's own error is seen.
    void SetUp() override {
        set_file_server(nullptr);
        ASSERT_EQ(ini_malloc(16384), 0);
        ini_nul();
        ASSERT_EQ(ini_tvf(5), 0);
        raz_err();
    }
    void TearDown() override { ini_tvf(0); }
};

struct Call {
    const char* name;
    const char* designation;
    const char* operation;  // named by the error text
};

// The same check runs once for each kind of designation in the list below.
class UnregisteredOpen : public Unregistered, public ::testing::WithParamInterface<Call> {};

TEST_P(UnregisteredOpen, RecordsError26NamingTheOperation) {
    const Call& c = GetParam();
    s_chf chf;
    // With nothing before the '@' the open goes straight to of_fsq; with "h1" there it needs a
    // connection first, so "connect" is the operation that fails.
    dcpcan(&chf, c.designation);
    EXPECT_EQ(tvf_open(tvl_group(), &chf, "r", 0, NO_LOCK), -26);
    EXPECT_EQ(std::string(Errmes),
              std::string(c.operation) + ": the file server's operations are not registered");
}

INSTANTIATE_TEST_SUITE_P(
    FileLayer, UnregisteredOpen,
    ::testing::Values(Call{"Local", "@/tmp/f", "of_fsq"}, Call{"Remote", "h1@/tmp/f", "connect"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Unregistered, TextsReadEmptyAndNoVolumeComesFromTheSandbox) {
    // Building a string from a null pointer is undefined, so an empty text has to come back here.
    EXPECT_EQ(std::u16string(file_server::get_usr()), u"");
    EXPECT_EQ(std::u16string(file_server::get_origin_usr()), u"");
    char volume = 'x';
    EXPECT_EQ(file_server::sandbox_volume(0, &volume), nullptr);
}

}  // namespace
