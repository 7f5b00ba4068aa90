// JSONPath queries: a table of (query, expected nodes as a JSON array, or the query error) on
// one document, and the work bound.
#include "interchange/jsonpath.h"

#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

namespace {

using json = nlohmann::json;

const char* const DOC =
    R"({"a":{"b":[1,2,3]},"s":"x","o":{"z":1,"y":2},"p":[{"n":"u","q":"k","v":11},)"
    R"({"n":"w","q":"m","v":5},{"n":"t","v":"11"}],"e":{"it's":1,"k\"":2,"\u00e9":3},)"
    R"("m":[null,true,false,[],{}]})";

struct QueryCase {
    const char* query;
    const char* nodes;  // compact JSON of the node list, or null for a query error
};

class Query : public ::testing::TestWithParam<QueryCase> {};

// "<index>_<the query's letters and digits>".
std::string query_name(const ::testing::TestParamInfo<QueryCase>& info) {
    std::string name = std::to_string(info.index) + "_";
    for (const char* p = info.param.query; *p != '\0'; ++p)
        if (std::isalnum(static_cast<unsigned char>(*p))) name += *p;
    return name;
}

TEST_P(Query, GivesTheNodesInEvaluationOrder) {
    const QueryCase& c = GetParam();
    const json doc = json::parse(DOC);
    std::vector<const json*> found;
    std::string error;
    const bool ok = jsonpath::select(doc, c.query, &found, &error);
    if (c.nodes == nullptr) {
        EXPECT_FALSE(ok) << c.query;
        EXPECT_FALSE(error.empty());
        EXPECT_TRUE(found.empty());
        return;
    }
    ASSERT_TRUE(ok) << c.query << ": " << error;
    json list = json::array();
    for (const json* n : found) list.push_back(*n);
    EXPECT_EQ(list.dump(), c.nodes) << c.query;
}

INSTANTIATE_TEST_SUITE_P(
    Selectors, Query,
    ::testing::Values(
        QueryCase{"$.s", R"(["x"])"},
        QueryCase{"$['s']", R"(["x"])"}, QueryCase{R"($["s"])", R"(["x"])"},
        QueryCase{R"($.e['it\'s'])", "[1]"}, QueryCase{R"($.e["k\""])", "[2]"},
        QueryCase{R"($.e['\u00e9'])", "[3]"}, QueryCase{"$.e.\xc3\xa9", "[3]"},
        QueryCase{"$.a.b[0]", "[1]"}, QueryCase{"$.a.b[-1]", "[3]"},
        QueryCase{"$.a.b[-4]", "[]"}, QueryCase{"$.a.b[9]", "[]"},
        QueryCase{"$.a.b[*]", "[1,2,3]"}, QueryCase{"$.o.*", "[2,1]"},
        QueryCase{"$.o[*]", "[2,1]"}, QueryCase{"$.a.b[0,2,0]", "[1,3,1]"},
        QueryCase{"$['s','o']", R"(["x",{"y":2,"z":1}])"}, QueryCase{"$.a.b[0:2]", "[1,2]"},
        QueryCase{"$.a.b[0:3:2]", "[1,3]"}, QueryCase{"$.a.b[::-1]", "[3,2,1]"},
        QueryCase{"$.a.b[-2:]", "[2,3]"}, QueryCase{"$.a.b[:-2]", "[1]"},
        QueryCase{"$.a.b[5:0:-2]", "[3]"}, QueryCase{"$.a.b[2::-2]", "[3,1]"}, QueryCase{"$.a.b[ 1 : ]", "[2,3]"},
        QueryCase{"$.s[0]", "[]"}, QueryCase{"$.nope", "[]"}, QueryCase{"$..n", R"(["u","w","t"])"},
        QueryCase{"$.a..*", "[[1,2,3],1,2,3]"}, QueryCase{"$..b[1]", "[2]"},
        QueryCase{"$.o..[*]", "[2,1]"}),
    query_name);

// Filters: numbers compare numerically, strings by code point, values of different types are
// never equal, and a missing operand makes the comparison false.
INSTANTIATE_TEST_SUITE_P(
    Filters, Query,
    ::testing::Values(
        QueryCase{"$.p[?(@.v > 10 && @.q == 'k')].n", R"(["u"])"},
        QueryCase{"$.p[?(@.q)].n", R"(["u","w"])"}, QueryCase{"$.p[?!@.q].n", R"(["t"])"},
        QueryCase{"$.p[?(@.v == 11)].n", R"(["u"])"},
        QueryCase{"$.p[?(@.v == '11')].n", R"(["t"])"},
        QueryCase{"$.p[?(@.v != 11)].n", R"(["w","t"])"},
        QueryCase{"$.p[?(@.q != 'k')].n", R"(["w"])"},
        QueryCase{"$.p[?(@.v >= 5.0 && @.v <= 5)].n", R"(["w"])"},
        QueryCase{"$.p[?(@.n < 'v')].n", R"(["u","t"])"},
        QueryCase{"$.p[?(@.v < 10 || @.n == 't')].n", R"(["w","t"])"},
        QueryCase{"$.p[?((@.v > 1) && !(@.n == 'u'))].n", R"(["w"])"},
        QueryCase{"$.p[?(@.v > $.o.z)].n", R"(["u","w"])"},
        QueryCase{"$.m[?(@ == null)]", "[null]"}, QueryCase{"$.m[?(@ == true)]", "[true]"},
        QueryCase{"$.m[?(@ == [])]", nullptr}, QueryCase{"$.o[?(@ > 1)]", "[2]"},
        QueryCase{"$.p[?(@.v > -1e1)].n", R"(["u","w"])"}),
    query_name);

INSTANTIATE_TEST_SUITE_P(
    QueryErrors, Query,
    ::testing::Values(QueryCase{"a.b", nullptr}, QueryCase{"", nullptr}, QueryCase{"$.a[", nullptr},
                      QueryCase{"$.", nullptr}, QueryCase{"$..", nullptr},
                      QueryCase{"$.a.b[0:3:0]", nullptr}, QueryCase{"$['s", nullptr},
                      QueryCase{R"($['\q'])", nullptr}, QueryCase{R"($['\ud800'])", nullptr},
                      QueryCase{"$.p[?(@.n =~ /u/)]", nullptr},
                      QueryCase{"$.p[?(@.v + 1 > 2)]", nullptr},
                      QueryCase{"$.p[?(length(@) > 2)]", nullptr},
                      QueryCase{"$.p[?(@.n in ['u'])]", nullptr}, QueryCase{"$.p[?(1)]", nullptr},
                      QueryCase{"$.a.b[1234567890123456]", nullptr},
                      QueryCase{"$.s x", nullptr}),
    query_name);

// The whole document when the query is only the root.
TEST(JsonPath, RootIsTheDocument) {
    const json doc = json::parse(DOC);
    std::vector<const json*> found;
    std::string error;
    ASSERT_TRUE(jsonpath::select(doc, "$", &found, &error));
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0], &doc);
}

// A query whose work grows with a power of the document's size stops at the bound.
TEST(JsonPath, WorkIsBounded) {
    // 300 arrays, each holding the next.
    json doc = json::array();
    for (int i = 0; i < 300; ++i) doc = json::array({std::move(doc)});
    std::vector<const json*> found;
    std::string error;
    EXPECT_TRUE(jsonpath::select(doc, "$..*", &found, &error, 100'000));
    EXPECT_FALSE(jsonpath::select(doc, "$..*..*..*", &found, &error, 100'000));
    EXPECT_EQ(error, "query needs too much work");
    EXPECT_TRUE(found.empty());
}

// Nesting in a query is bounded, so a hostile query cannot exhaust the stack.
TEST(JsonPath, NestingIsBounded) {
    const json doc = json::parse(DOC);
    std::vector<const json*> found;
    std::string error;
    const std::string deep = "$.p[?" + std::string(100000, '(') + "@.v" +
                             std::string(100000, ')') + "]";
    EXPECT_FALSE(jsonpath::select(doc, deep, &found, &error));
    EXPECT_EQ(error, "query nested too deeply");
    EXPECT_FALSE(jsonpath::select(doc, "$" + std::string(64, '!') , &found, &error));
}

// Long flat chains of || and && are neither nesting nor recursion: 60,000 terms parse,
// evaluate, and are freed.
TEST(JsonPath, LongChainsOfOrAndAnd) {
    const json doc = json::parse(DOC);
    struct ChainCase {
        const char* first;
        const char* each;  // repeated 60,000 times after first
        const char* nodes;
    };
    const ChainCase cases[] = {
        {"$.p[?(@.v==1", "||@.v==1", "[]"},
        {"$.p[?(@.v==5", "||@.v==1", R"([{"n":"w","q":"m","v":5}])"},
        {"$.p[?(@.v==11", "&&@.q=='k'", R"([{"n":"u","q":"k","v":11}])"},
        {"$.p[?(@.v>1", "&&@.v>1||@.v==0", R"([{"n":"u","q":"k","v":11},{"n":"w","q":"m","v":5}])"},
    };
    for (const ChainCase& c : cases) {
        std::string query = c.first;
        for (int i = 0; i < 60'000; ++i) query += c.each;
        query += ")]";
        std::vector<const json*> found;
        std::string error;
        ASSERT_TRUE(jsonpath::select(doc, query, &found, &error)) << c.first << c.each << error;
        json list = json::array();
        for (const json* node : found) list.push_back(*node);
        EXPECT_EQ(list.dump(), c.nodes) << c.first << c.each;
    }
}

// Every filter term evaluated is work: literal comparisons over a long array stop at the bound.
TEST(JsonPath, FilterTermsAreWork) {
    json doc = json::array();
    for (int i = 0; i < 10'000; ++i) doc.push_back(i);
    std::string terms = "1==2";
    for (int i = 0; i < 200; ++i) terms += "||1==2";
    std::vector<const json*> found;
    std::string error;
    EXPECT_FALSE(jsonpath::select(doc, "$[?(" + terms + ")]", &found, &error, 1'000'000));
    EXPECT_EQ(error, "query needs too much work");
    // Within the bound the same filter runs to the end.
    EXPECT_TRUE(jsonpath::select(doc, "$[?(" + terms + ")]", &found, &error, 10'000'000));
    EXPECT_TRUE(found.empty());
}

}  // namespace
