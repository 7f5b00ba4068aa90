// JSON texts and documents: the nesting bound of changes, and the bounded text of a query result.
#include "interchange/jsontext.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using json = nlohmann::json;

// n objects each holding the next under "a", the innermost holding leaf.
json nested(int n, json leaf) {
    json doc = std::move(leaf);
    for (int i = 0; i < n; ++i) doc = json{{"a", std::move(doc)}};
    return doc;
}

std::string steps(int n) {
    std::string path;
    for (int i = 0; i < n; ++i) path += "/a";
    return path;
}

// The bound is the depth of the document after the change: the path's steps and the value's
// own nesting. A refused change leaves the document as it was.
TEST(JsonText, ChangesKeepTheDocumentWithinTheNestingBound) {
    struct PutCase {
        const char* name;
        int depth;        // objects in the document before
        int path_steps;
        json value;
        json_change how;
        json_pointer::outcome expected;
    };
    const PutCase cases[] = {
        {"replace_of_a_leaf_at_the_bound", 1024, 1024, 2, json_change::replace,
         json_pointer::outcome::done},
        {"replace_of_a_leaf_by_an_array_past_the_bound", 1024, 1024, json::array(),
         json_change::replace, json_pointer::outcome::failed},
        {"add_of_a_number_at_1024_steps", 0, 1024, 1, json_change::add,
         json_pointer::outcome::done},
        {"add_of_a_number_at_1025_steps", 0, 1025, 1, json_change::add,
         json_pointer::outcome::failed},
        {"add_of_an_array_at_1023_steps", 0, 1023, json::array({1, 2}), json_change::add,
         json_pointer::outcome::done},
        {"add_of_an_array_of_objects_at_1023_steps", 0, 1023, json::array({json::object()}),
         json_change::add, json_pointer::outcome::failed},
        {"replace_of_the_root_by_a_deep_value", 1, 0, nested(1025, 1), json_change::replace,
         json_pointer::outcome::failed},
    };
    for (const PutCase& c : cases) {
        json doc = c.depth == 0 ? json::object() : nested(c.depth, 1);
        const json before = doc;
        std::string error;
        const json_pointer::outcome got = json_put(&doc, steps(c.path_steps), c.value, c.how, &error);
        EXPECT_EQ(got, c.expected) << c.name << " " << error;
        EXPECT_LE(json_depth(doc), JSON_DEPTH_MAX) << c.name;
        if (got == json_pointer::outcome::failed) {
            EXPECT_EQ(error, "Nesting depth exceeds 1024") << c.name;
            EXPECT_EQ(doc, before) << c.name;
        }
    }
}

TEST(JsonText, ResultTextIsBounded) {
    const json text = std::string(100, 'x');
    const json number = 12;
    std::string out = "old";
    EXPECT_TRUE(json_result_text({}, 10, &out));
    EXPECT_EQ(out, "");
    EXPECT_TRUE(json_result_text({&text}, 100, &out));
    EXPECT_EQ(out, std::string(100, 'x'));
    EXPECT_TRUE(json_result_text({&number, &text}, 200, &out));
    EXPECT_EQ(out, "[12,\"" + std::string(100, 'x') + "\"]");
    EXPECT_FALSE(json_result_text({&text}, 99, &out));
    EXPECT_EQ(out, "");
    // A long union of one value stops at the bound instead of building the whole text.
    const std::vector<const json*> many(100'000, &text);
    EXPECT_FALSE(json_result_text(many, 1'000'000, &out));
    EXPECT_EQ(out, "");
    EXPECT_TRUE(json_result_text(many, 10'300'001, &out));
    EXPECT_EQ(out.size(), 10'300'001u);
}

}  // namespace
