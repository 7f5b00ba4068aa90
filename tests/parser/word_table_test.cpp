// The parsers' word tables (a word found as written or upper-cased, the first entry of a word
// kept, growth) and the child lists a parser makes in its node arena.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "parser/tovrel_parser.h"
#include "parser/word_table.h"

namespace {

using grammar::WordTable;

TEST(WordTable, FindsAWordAsWrittenOrUpperCased) {
    const WordTable<int> table = {{"AND", 1}, {"COP$", 2}, {"^^", 3}, {"<=", 4}, {"Mixed", 5}, {"", 6}};
    struct Case {
        const char* word;
        int asWritten;  // 0: absent
        int upperCased;
    };
    const Case cases[] = {
        {"AND", 1, 1},   {"and", 0, 1},  {"AnD", 0, 1},   {"AND ", 0, 0}, {"AN", 0, 0},   {"ANDX", 0, 0},
        {"cop$", 0, 2},  {"COP$", 2, 2}, {"^^", 3, 3},    {"^", 0, 0},    {"<=", 4, 4},   {"< =", 0, 0},
        {"Mixed", 5, 0}, {"MIXED", 0, 0}, {"mixed", 0, 0}, {"", 6, 6},    {"\xE0ND", 0, 0},
    };
    for (const Case& c : cases) {
        const int* written = table.find(c.word);
        const int* upper = table.findUpper(c.word);
        EXPECT_EQ(written == nullptr ? 0 : *written, c.asWritten) << c.word;
        EXPECT_EQ(upper == nullptr ? 0 : *upper, c.upperCased) << c.word;
        EXPECT_EQ(table.contains(c.word), c.asWritten != 0) << c.word;
        EXPECT_EQ(table.find(c.word, grammar::foldedHash(c.word)), written) << c.word;
    }
}

TEST(WordTable, KeepsTheFirstEntryOfAWordUnlessAssigned) {
    WordTable<int> table;
    EXPECT_TRUE(table.empty());
    EXPECT_EQ(table.find("X"), nullptr);
    EXPECT_TRUE(table.emplace("X", 1));
    EXPECT_FALSE(table.emplace("X", 2));
    EXPECT_TRUE(table.emplace("x", 3));  // another word: only the look-up folds
    EXPECT_EQ(table.size(), 2u);
    EXPECT_EQ(table.at("X"), 1);
    EXPECT_EQ(*table.findUpper("x"), 1);
    table.assign("X", 4);
    table.assign("Y", 5);
    EXPECT_EQ(table.at("X"), 4);
    EXPECT_EQ(table.at("Y"), 5);
    EXPECT_EQ(table.size(), 3u);
    table = {{"Z", 6}};
    EXPECT_EQ(table.size(), 1u);
    EXPECT_EQ(table.find("X"), nullptr);
    EXPECT_EQ(table.at("Z"), 6);
}

TEST(WordTable, GrowsAndIteratesInTheOrderOfEntry) {
    WordTable<int> table;
    for (int i = 0; i < 5000; ++i) ASSERT_TRUE(table.emplace("W" + std::to_string(i), i));
    EXPECT_EQ(table.size(), 5000u);
    for (int i = 0; i < 5000; ++i) {
        ASSERT_NE(table.findUpper("w" + std::to_string(i)), nullptr) << i;
        EXPECT_EQ(*table.findUpper("w" + std::to_string(i)), i);
        EXPECT_EQ(table.find("W" + std::to_string(i + 5000)), nullptr) << i;
    }
    int expected = 0;
    for (const auto& entry : table) {
        EXPECT_EQ(entry.word, "W" + std::to_string(expected));
        EXPECT_EQ(entry.value, expected);
        ++expected;
    }
    EXPECT_EQ(expected, 5000);
}

// A list of the parser keeps its entries through growth in the arena; a copy or a list made
// alone is on the heap and outlives the parser.
TEST(ParserLists, GrowInTheArenaAndCopiesLeaveIt) {
    std::unique_ptr<grammar::NodeList> copy;
    std::unique_ptr<grammar::NodeList> alone;
    {
        grammar::TovrelParser parser;
        std::unique_ptr<grammar::NodeList> list(parser.createNodes());
        std::vector<grammar::Node*> nodes;
        for (int i = 0; i < 3000; ++i) {
            nodes.push_back(parser.createNode("INTEGER"));
            nodes.back()->value = i;
            list->push_back(nodes.back());
        }
        list->push_front(nullptr);
        list->pop_front();
        ASSERT_EQ(list->size(), nodes.size());
        for (size_t i = 0; i < nodes.size(); ++i) EXPECT_EQ((*list)[i], nodes[i]) << i;
        EXPECT_NE(list->get_allocator().arena(), nullptr);
        copy = std::make_unique<grammar::NodeList>(*list);
        EXPECT_EQ(copy->get_allocator().arena(), nullptr);
        EXPECT_EQ(copy->size(), 3000u);
        alone = std::make_unique<grammar::NodeList>();
        alone->swap(*list);  // the arena's room goes with the entries
        EXPECT_NE(alone->get_allocator().arena(), nullptr);
        alone = std::make_unique<grammar::NodeList>(*copy);
    }
    // The parser is gone: the heap lists still hold their entries (the nodes are not read).
    EXPECT_EQ(copy->size(), 3000u);
    EXPECT_EQ(alone->size(), 3000u);
}

}  // namespace
