// JSON Pointer over documents: look-up, add, replace and remove, each a table of (document,
// pointer, expected document or failure text).
#include "interchange/jsonpointer.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using json = nlohmann::json;
using json_pointer::outcome;

// One look-up row. A row expects success when found is set and failure when it is null, so a
// failure row needs a non-null error text, while the error of a success row is never compared.
struct FindCase {
    const char* doc;
    const char* pointer;
    // Compared with dump() output, so it has no spaces, and object keys must stand in the sorted
    // order nlohmann::json keeps them in.
    const char* found;  // compact JSON of the value, or null
    const char* error;  // the failure text when found is null
};

TEST(JsonPointer, FindsOrSaysWhyNot) {
    const FindCase cases[] = {
        {R"({"a":1})", "", R"({"a":1})", ""},
        {R"({"a":{"b":[5,6]}})", "/a/b/1", "6", ""},
        {R"({"a/b":{"~c":1}})", "/a~1b/~0c", "1", ""},
        {R"({"":2})", "/", "2", ""},
        {R"({"a":1})", "/b", nullptr, "Key not found"},
        {R"([1,2])", "/2", nullptr, "Index exceeds array size"},
        {R"([1,2])", "/99999999999999999999999", nullptr, "Index exceeds array size"},
        {R"([1,2])", "/01", nullptr, "Invalid array index"},
        {R"([1,2])", "/-", nullptr, "Invalid array index"},
        {R"([1,2])", "/x", nullptr, "Invalid array index"},
        {R"([1,2])", "/", nullptr, "Invalid array index"},
        {R"({"a":"s"})", "/a/0", nullptr, "Expected object or array"},
        {R"({"a":1})", "a", nullptr, "Unexpected end of jsonpointer input"},
        {R"({"a":1})", "/a~", nullptr, "Unexpected end of input"},
        {R"({"a":1})", "/a~2", nullptr, "Invalid escape"},
    };
    for (const FindCase& c : cases) {
        const json doc = json::parse(c.doc);
        json_pointer::tokens tokens;
        std::string error;
        // A malformed pointer and a failed look-up both end as nullptr with their text in the same
        // error string, so one table covers both: "/a~2" is refused for its escape, "/b" for its
        // absent key.
        const json* found =
            json_pointer::parse(c.pointer, &tokens, &error) ? json_pointer::find(doc, tokens, &error)
                                                            : nullptr;
        if (c.found == nullptr) {
            EXPECT_EQ(found, nullptr) << c.pointer;
            EXPECT_EQ(error, c.error) << c.pointer;
        } else {
            // Must be an ASSERT, since the next line dereferences found; a failure here also ends
            // the loop, leaving later rows unrun.
            ASSERT_NE(found, nullptr) << c.pointer << ": " << error;
            EXPECT_EQ(found->dump(), c.found) << c.pointer;
        }
    }
}

enum class op { add, replace, remove };

// One change row. The value written is not a column: add and replace rows all write 7, which is
// why 7 appears in their resulting documents.
struct ChangeCase {
    op what;
    const char* doc;
    const char* pointer;
    outcome expected;
    const char* after;  // the document afterwards, or the failure text for failed
};

// Names the operation in failure messages. Whatever is neither add nor replace comes out as
// "remove", so a new enumerator needs a branch here and in the dispatch of the test below.
const char* op_name(op o) { return o == op::add ? "add" : o == op::replace ? "replace" : "remove"; }

TEST(JsonPointer, ChangesOnlyWhatTheOperationAllows) {
    const ChangeCase cases[] = {
        // add: only where nothing is, objects made on the way, "-" or the end index appends.
        {op::add, "{}", "/a/b", outcome::done, R"({"a":{"b":7}})"},
        {op::add, R"({"a":1})", "/a", outcome::exists, R"({"a":1})"},
        {op::add, R"({"l":[1]})", "/l/-", outcome::done, R"({"l":[1,7]})"},
        {op::add, R"({"l":[1]})", "/l/1", outcome::done, R"({"l":[1,7]})"},
        {op::add, R"({"l":[1]})", "/l/0", outcome::exists, R"({"l":[1]})"},
        {op::add, R"({"l":[1]})", "/l/2", outcome::failed, "Index exceeds array size"},
        {op::add, R"({"a":1})", "/a/b", outcome::failed, "Expected object or array"},
        {op::add, R"({"a":1})", "", outcome::exists, R"({"a":1})"},
        {op::add, R"({"l":[{}]})", "/l/0/x", outcome::done, R"({"l":[{"x":7}]})"},
        {op::add, R"({"l":[]})", "/l/0/x", outcome::failed, "Index exceeds array size"},
        // replace: creates nothing.
        {op::replace, R"({"a":1})", "/a", outcome::done, R"({"a":7})"},
        {op::replace, R"({"a":1})", "/b", outcome::missing, R"({"a":1})"},
        {op::replace, R"({"a":1})", "/b/c", outcome::missing, R"({"a":1})"},
        {op::replace, R"({"l":[1]})", "/l/-", outcome::failed, "Invalid array index"},
        {op::replace, R"({"l":[1]})", "/l/0", outcome::done, R"({"l":[7]})"},
        {op::replace, R"({"a":1})", "", outcome::done, "7"},
        // remove: a missing value is a failure.
        {op::remove, R"({"a":1,"b":2})", "/a", outcome::done, R"({"b":2})"},
        {op::remove, R"({"l":[1,2]})", "/l/0", outcome::done, R"({"l":[2]})"},
        {op::remove, R"({"a":1})", "/b", outcome::failed, "Key not found"},
        {op::remove, R"({"l":[1]})", "/l/1", outcome::failed, "Index exceeds array size"},
        {op::remove, R"({"a":1})", "", outcome::failed, "Key not found"},
    };
    for (const ChangeCase& c : cases) {
        // Parsed anew for each row and not const, because the operations change the document in
        // place.
        json doc = json::parse(c.doc);
        json_pointer::tokens tokens;
        std::string error;
        // Pointers in this table are all well formed; malformed ones belong to the look-up table,
        // so a parse failure here stops the test.
        ASSERT_TRUE(json_pointer::parse(c.pointer, &tokens, &error)) << c.pointer;
        // Remove is the fallback branch and the one call that takes no value.
        const outcome got = c.what == op::add       ? json_pointer::add(doc, tokens, 7, &error)
                            : c.what == op::replace ? json_pointer::replace(doc, tokens, 7, &error)
                                                    : json_pointer::remove(doc, tokens, &error);
        const std::string where = std::string(op_name(c.what)) + " " + c.doc + " " + c.pointer;
        EXPECT_EQ(got, c.expected) << where;
        // For exists and missing the document is compared too, which proves that a declined change
        // left it alone: adding at "/l/0" of {"l":[1]} must still dump {"l":[1]}. For failed only
        // the error text is compared, not the document.
        EXPECT_EQ(got == outcome::failed ? error : doc.dump(), c.after) << where;
    }
}

}  // namespace
