// The description writer of the table tour (tests/tables/fixtures/fde_writer.py) as a user runs
// it: a description it cannot write ends with one line naming the file and the entry, status 2,
// and no file.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/shell_run.h"
#include "support/tmpdir.h"

namespace {

namespace fs = std::filesystem;

// The macro must expand to a string literal, because it is joined to the rest of the path at
// compile time.
const std::string WRITER = TVL_SOURCE_DIR "/tests/tables/fixtures/fde_writer.py";

// The name has two uses: it becomes the end of the test's name, so it must be unique and hold only
// letters, digits and underscores, and the test body compares it to choose the expected prefix.
struct WriterCase {
    const char* name;
    const char* out;   // under the root
    const char* json;
    int status;
    const char* err;   // standard error after "fde_writer.py: " and the output's path
};
// GoogleTest finds this overload by argument lookup and prints the case's name in failure messages
// instead of the bytes of the struct.
void PrintTo(const WriterCase& c, std::ostream* os) { *os << c.name; }

class Writer : public ::testing::TestWithParam<WriterCase> {};

TEST_P(Writer, NamesTheFileAndTheEntry) {
    const WriterCase& c = GetParam();
    tvltest::TempRoot root;
    const fs::path out = root.path() / c.out;
    // The JSON holds quotes, brackets and spaces, so it is shell-quoted to reach the script as one
    // argument.
    const tvltest::Output r = tvltest::run_shell(
        "python3 " + tvltest::shell_quoted(WRITER) + " " + tvltest::shell_quoted(out.string()) + " " +
            tvltest::shell_quoted(c.json),
        root.path() / "err");
    EXPECT_EQ(r.status, c.status) << r.err;
    // A description that can be written must also leave standard error empty. The return keeps the
    // failure checks below from running on it.
    if (c.status == 0) {
        EXPECT_EQ(r.err, "");
        EXPECT_TRUE(fs::exists(out));
        return;
    }
    // A path that cannot be written gets extra words before it, where the other messages start
    // with the path itself. The choice hangs on the case's name, so renaming that case breaks it.
    const std::string prefix = std::string(c.name) == "missing_directory" ? "fde_writer.py: cannot write "
                                                                          : "fde_writer.py: ";
    // The whole text is compared, final newline included. For field_of_three_values it is
    // "fde_writer.py: ", the output path, then the quoted field with "give 4 or 5 values", so a
    // traceback or a second line would fail.
    EXPECT_EQ(r.err, prefix + out.string() + c.err + "\n");
    EXPECT_FALSE(fs::exists(out));
}

// Some expected texts are worded by Python itself: 256 is the first length that does not fit an
// unsigned byte, and in the bad JSON the closing brace stands at offset 12, hence column 13.
INSTANTIATE_TEST_SUITE_P(
    Tour, Writer,
    ::testing::Values(
        WriterCase{"keyed_table", "T.fde",
                   R"({"type": 1, "abbrev": "STK", "fields": [["ITEM", 306, 10, 1], ["QTY", 302, 4, 1]],)"
                   R"( "keys": [{"name": "KITEM", "unique": 1, "parts": [[2, 0, 0, 0, 0]]}]})",
                   0, ""},
        WriterCase{"field_of_three_values", "T.fde", R"({"fields": [["ITEM", 306, 10]]})", 2,
                   R"(: field ["ITEM", 306, 10]: give 4 or 5 values)"},
        WriterCase{"field_of_six_values", "T.fde", R"({"fields": [["ITEM", 306, 10, 1, 0, 0]]})", 2,
                   R"(: field ["ITEM", 306, 10, 1, 0, 0]: give 4 or 5 values)"},
        WriterCase{"field_type_as_text", "T.fde", R"({"fields": [["ITEM", "306", 10, 1]]})", 2,
                   R"(: field ["ITEM", "306", 10, 1]: the values after the name must be integers)"},
        WriterCase{"field_length_too_long", "T.fde", R"({"fields": [["ITEM", 306, 256, 1]]})", 2,
                   R"(: field ["ITEM", 306, 256, 1]: ubyte format requires 0 <= number <= 255)"},
        WriterCase{"key_part_of_one_value", "T.fde",
                   R"({"fields": [["ITEM", 306, 10, 1]], "keys": [{"name": "K1", "parts": [[2]]}]})", 2,
                   R"(: part of key "K1" [2]: give 5 values)"},
        WriterCase{"key_not_an_object", "T.fde", R"({"keys": [3]})", 2, ": key 3: give an object"},
        WriterCase{"bad_json", "T.fde", R"({"fields": [})", 2,
                   ": the JSON text is not valid: Expecting value: line 1 column 13 (char 12)"},
        WriterCase{"json_not_an_object", "T.fde", "[1]", 2, ": the JSON text must be an object"},
        WriterCase{"missing_directory", "NODIR/T.fde", "{}", 2, ": No such file or directory"}),
    [](const ::testing::TestParamInfo<WriterCase>& info) { return std::string(info.param.name); });

}  // namespace
