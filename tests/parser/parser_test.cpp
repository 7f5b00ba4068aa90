// The base parser's readers as a dialect uses them (words and their look-back, keywords,
// blanks and continuations, numbers, operators, lists), the Tovrel tables' totals, hostile
// texts, and the registry of live nodes across parses.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "foundation/log.h"
#include "parser/grammar_exception.h"
#include "parser/tovrel_parser.h"
#include "support/parse_tree.h"
#include "support/tmpdir.h"
#include "support/trace_file.h"

namespace {

using grammar::Node;
using grammar::TovrelParser;

// A parser on a text without parsing it: the readers start at offset 0.
struct Reader : TovrelParser {
    // Sets up by hand the state a single reader needs, since parseGrammar is not called: the text,
    // and a SCRIPT root with an empty statement list. Tests then call a reader directly and look
    // at pos, line and column, which start at zero.
    explicit Reader(const std::string& text) {
        source = text;
        root = createNode("SCRIPT");
        root->statements = createNodes();
    }
};

std::string message(const grammar::grammar_exception& e) {
    const std::string text = e.what();
    return text.substr(0, text.find(" pos "));
}

TEST(ParserTables, TotalsOfTheLanguageTables) {
    EXPECT_EQ(TovrelParser::statementKeywordTable().size(), 144u);
    EXPECT_EQ(TovrelParser::declarationKeywordTable().size(), 18u);
    EXPECT_EQ(TovrelParser::clauseWordTable().size(), 28u);
    EXPECT_EQ(TovrelParser::termKeywordTable().size(), 9u);
    EXPECT_EQ(TovrelParser::functionTable().size(), 208u);
    EXPECT_EQ(TovrelParser::operatorTable().size(), 29u);

    // The static tables above count rows; the containers of a parser instance below are looked up
    // by key, so a word entered twice shows as a smaller size here. That is why functions has 207
    // entries for 208 rows.
    const TovrelParser p;
    // No keyword is entered twice; COP$ is the one function entered twice.
    EXPECT_EQ(p.statementKeywords.size(), 144u);
    EXPECT_EQ(p.declarationKeywords.size(), 18u);
    EXPECT_EQ(p.termKeywords.size(), 9u);
    EXPECT_EQ(p.functions.size(), 207u);
    EXPECT_EQ(p.operatorsBySpelling.size(), 29u);
    int cops = 0;
    // The comparison gives 0 or 1, so the sum counts the rows of that name.
    for (const auto& f : TovrelParser::functionTable()) cops += std::string(f.name) == "COP$";
    EXPECT_EQ(cops, 2);
    // Copying into a set drops the order and any repeats, so this compares membership only. The
    // size check after it completes the test: 15 distinct names and 15 entries leave no room for a
    // repeat.
    EXPECT_EQ(std::set<std::string>(p.reassociated.begin(), p.reassociated.end()),
              (std::set<std::string>{"RANGE", "MUL", "DIV", "ADD", "SUB", "EQ", "NE", "LT", "LE", "GT", "GE", "AND",
                                     "OR", "XOR", "POW"}));
    EXPECT_EQ(p.reassociated.size(), 15u);
    size_t reserved = 0;
    // A null member marks a keyword that has no reader. With 21 of those among 144 rows, 123
    // keywords have one.
    for (const auto& k : TovrelParser::statementKeywordTable()) reserved += k.member == nullptr;
    EXPECT_EQ(reserved, 21u);
}

// Every keyword, with or without a reader, is refused as an identifier, in any case.
TEST(ParserTables, EveryKeywordIsRefusedAsAnIdentifier) {
    std::vector<std::string> words;
    for (const auto& k : TovrelParser::statementKeywordTable()) words.push_back(k.word);
    for (const auto& k : TovrelParser::declarationKeywordTable()) words.push_back(k.word);
    for (const std::string& w : words) {
        std::string lower = w;
        // The cast to unsigned char is required by std::tolower, whose behaviour is undefined for
        // a negative char other than EOF.
        for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        Reader r(lower + " X");
        // With false the refusal is an empty result and not an exception, so the loop can go
        // through the whole list of words and name the failing one.
        EXPECT_EQ(r.parseIdent(false), "") << w;
        EXPECT_EQ(r.pos, 0u) << w;  // the word is put back
        // toKeyword takes any case and returns the spelling of the table, which is what the
        // unlowered w holds.
        EXPECT_EQ(r.toKeyword(lower), w);
    }
    Reader r("CURR");
    EXPECT_EQ(r.toKeyword("CURR"), "CURR");
    // The match is on the whole word: a keyword followed by one more letter is no keyword, and the
    // answer is an empty string.
    EXPECT_EQ(r.toKeyword("CURRX"), "");
}

TEST(ParserReaders, OperatorsAreFoundBySpellingInAnyCase) {
    const TovrelParser p;
    ASSERT_NE(p.findOperator("and"), nullptr);
    EXPECT_EQ(p.findOperator("and")->name, "AND");
    // The spelling is looked up as given apart from its case: a trailing blank is not trimmed, so
    // the result is null.
    EXPECT_EQ(p.findOperator("AND "), nullptr);
    // There is no "!=" operator. The next test shows the effect when reading: '!' is taken alone
    // as NOT and the '=' stays in the text.
    EXPECT_EQ(p.findOperator("!="), nullptr);
    EXPECT_EQ(p.findOperator("^^")->priority, 8);
    EXPECT_EQ(p.findOperatorByCode("POW")->priority, 8);
    EXPECT_EQ(p.findOperatorByCode("MOD")->priority, 4);
    // The two flags are independent: EQ can serve as an assignment but cannot be chained.
    EXPECT_TRUE(p.findOperatorByCode("EQ")->assignment);
    EXPECT_FALSE(p.findOperatorByCode("EQ")->chainable);
}

TEST(ParserReaders, TheOperatorReaderTakesOneOrTwoCharacters) {
    struct Case {
        const char* text;
        const char* name;  // null: no operator
        size_t end;        // the cursor after the reader
    };
    // Blanks are allowed inside a two-character operator: in "< = X" the '<' is at 0 and the '='
    // at 2, so LE ends at 3. Where two characters form no operator, the first is taken alone, as
    // in "<< X", which ends at 1. When nothing is read the cursor stays at 0: ".5" is left for the
    // number reader, and "ANDY" is one word that is not AND.
    const Case cases[] = {
        {"< = X", "LE", 3}, {"<= X", "LE", 2},   {"<> X", "NE", 2},  {"<< X", "LT", 1},
        {"!= X", "NOT", 1}, {"++X", "ADD", 1},   {"--X", "SUB", 1},  {".. X", "RANGE", 2},
        {". X", "DOT", 1},  {".5", nullptr, 0},  {"= = X", nullptr, 0}, {"and X", "AND", 3},
        {"  Or", "OR", 4},  {"ANDY", nullptr, 0}, {"# x", nullptr, 0},  {"^^", "POW", 2},
        {"+= 1", "PLUSEQ", 2},
    };
    for (const Case& c : cases) {
        Reader r(c.text);
        const grammar::Operator* op = r.parseOperator();
        // An empty name stands for "no operator" on both sides, so a null result is compared
        // without being dereferenced.
        EXPECT_EQ(op == nullptr ? "" : op->name, c.name == nullptr ? "" : c.name) << c.text;
        EXPECT_EQ(r.pos, c.end) << c.text;
    }
}

TEST(ParserReaders, KeywordsAreReadWholeAndPutBackWhenAbsent) {
    // "WHERE2" is a single word, digits included, so it does not count as WHERE followed by a 2.
    Reader r("WHERE2 X");
    EXPECT_FALSE(r.parseKeyword("WHERE", false));
    EXPECT_EQ(r.pos, 0u);
    try {
        r.parseKeyword("WHERE", true);
        ADD_FAILURE();
    } catch (const grammar::grammar_exception& e) {
        EXPECT_EQ(message(e), "WHERE missing");
    }
    // An unknown keyword is an internal error, mandatory or not.
    try {
        // The name is checked against the keyword table before the flag matters, so a misspelt
        // keyword in a reader shows up even where the clause is optional.
        r.parseKeyword("NOPE", false);
        ADD_FAILURE();
    } catch (const grammar::grammar_exception& e) {
        EXPECT_EQ(message(e), "internal Parser error: not a keyword: NOPE");
    }
    Reader w("  where X");
    EXPECT_TRUE(w.peekKeyword("WHERE"));
    // Peeking restores the cursor to before the blanks, unlike peekChar, which keeps what it
    // skipped. The real read then ends at 7: two blanks and five letters.
    EXPECT_EQ(w.pos, 0u);
    EXPECT_TRUE(w.parseKeyword("WHERE", true));
    EXPECT_EQ(w.pos, 7u);
    // At the end of the text there is no word to compare, so the error is the general one and does
    // not name WHERE.
    Reader end("");
    try {
        end.parseKeyword("WHERE", true);
        ADD_FAILURE();
    } catch (const grammar::grammar_exception& e) {
        EXPECT_EQ(message(e), "identifier or keyword missing");
    }
}

TEST(ParserReaders, AWordReadAgainFromItsStartComesFromTheLookBack) {
    // The word starts after two blanks and has seven characters, offsets 2 to 8, which puts the
    // cursor at 9 on the '+'. Case is kept as written, and '_', '$' and digits may follow the
    // first letter.
    Reader r("  Abc_1$x+");
    EXPECT_EQ(r.parseWord(false), "Abc_1$x");
    EXPECT_EQ(r.pos, 9u);
    // Kept for comparison: reading the word again through the look-back must advance the column as
    // well as pos, or later positions would drift.
    const uint16_t column = r.column;
    r.unparseWord("Abc_1$x");
    // Only the word is given back, not the blanks before it, so the cursor is at 2 and not at 0.
    EXPECT_EQ(r.pos, 2u);
    EXPECT_EQ(r.parseWord(true), "Abc_1$x");
    EXPECT_EQ(r.pos, 9u);
    EXPECT_EQ(r.column, column);
    EXPECT_EQ(r.parseWord(false), "");
    EXPECT_EQ(r.pos, 9u);
    // A digit may continue a word but not start one.
    Reader digits("9A");
    EXPECT_EQ(digits.parseWord(false), "");
}

TEST(ParserReaders, BlanksAndContinuations) {
    // The text has blank, tab, CR, LF at offsets 0 to 3, '&' at 4, two blanks and X at 7. The '&'
    // directly after the line feed continues the statement, so one call skips everything up to X.
    // Lines count from 0, and the column is 7 - 4 = 3.
    Reader r(" \t\r\n&  X");
    r.eatSpaces();
    EXPECT_EQ(r.pos, 7u);
    EXPECT_EQ(r.line, 1u);
    EXPECT_EQ(r.column, 3);
    EXPECT_EQ(r.lineStart, 4u);  // the offset of the '&'
    // A line feed followed by a blank and then '&' ends the statement.
    Reader ends("\n &X");
    EXPECT_FALSE(ends.peekChar('&'));
    // The refused look-ahead must not move past the line feed, since it still has to end the
    // statement.
    EXPECT_EQ(ends.pos, 0u);
    // peekChar keeps the blanks it skipped.
    Reader peek("   (");
    EXPECT_TRUE(peek.peekChar('('));
    EXPECT_EQ(peek.pos, 3u);
    EXPECT_FALSE(peek.parseChar(')', false));
    try {
        peek.parseChar(')', true);
        ADD_FAILURE();
    } catch (const grammar::grammar_exception& e) {
        EXPECT_EQ(message(e), ") missing");
    }
}

// An optional clause: the reader runs only after its keyword, with the flag it is given; a
// required keyword that is absent is named in the error; a list clause is never left null.
TEST(ParserReaders, OptionalClausesAreReadOnlyAfterTheirKeyword) {
    using Read = std::function<Node*(Reader&)>;
    // The third argument of parseOption is handed to the clause's reader and makes its content
    // mandatory; the fourth makes the keyword itself mandatory. The three forms with TO cover
    // neither, the first, and both.
    const Read toExp = [](Reader& r) { return r.parseOption("TO", r.expItem()); };
    const Read toExpMandatory = [](Reader& r) { return r.parseOption("TO", r.expItem(), true); };
    const Read toExpRequired = [](Reader& r) { return r.parseOption("TO", r.expItem(), true, true); };
    const Read where = [](Reader& r) { return r.parseOption("WHERE", &TovrelParser::parseWhere); };
    // A reader without a flag of its own, such as parseWhere, leaves the third argument to mean
    // that the keyword is required. For parseClass below, which has a flag, the same place makes
    // the class mandatory, and an absent AS is still accepted.
    const Read whereRequired = [](Reader& r) { return r.parseOption("WHERE", &TovrelParser::parseWhere, true); };
    const Read asClass = [](Reader& r) { return r.parseOption("AS", &TovrelParser::parseClass, false); };
    const Read asClassMandatory = [](Reader& r) { return r.parseOption("AS", &TovrelParser::parseClass, true); };
    struct Case {
        const char* text;
        const Read* read;
        const char* expected;  // the node, "absent", or the error
        const char* rest;      // the text left after the cursor
    };
    // The rest column fixes where the next clause starts. In "TO 5 X" the blank after 5 is
    // consumed too, leaving "X". In "TOTAL 5" the whole word is put back, and a missing required
    // keyword also leaves the cursor on the word found instead.
    const Case cases[] = {
        {"TO 5 X", &toExp, "(INTEGER 5)", "X"},
        {"to 5", &toExp, "(INTEGER 5)", ""},
        {"5", &toExp, "absent", "5"},
        {"TOTAL 5", &toExp, "absent", "TOTAL 5"},
        {"TO", &toExp, "absent", ""},  // the keyword is taken even when its reader finds nothing
        {"TO", &toExpMandatory, "error: missing expression", ""},
        {"FROM 5", &toExpRequired, "error: TO missing", "FROM 5"},
        {"", &toExpRequired, "error: identifier or keyword missing", ""},
        {"TO 5", &toExpRequired, "(INTEGER 5)", ""},
        {"WHERE X", &where, "(WHERE exp=(IDENT X))", ""},
        {"ORDER BY X", &where, "absent", "ORDER BY X"},
        {"ORDER BY X", &whereRequired, "error: WHERE missing", "ORDER BY X"},
        {"AS X", &asClass, "absent", "X"},
        {"AS X", &asClassMandatory, "error: [class] expected", "X"},
        {"X", &asClassMandatory, "absent", "X"},
    };
    for (const Case& c : cases) {
        Reader r(c.text);
        std::string out;
        try {
            Node* node = (*c.read)(r);
            out = node == nullptr ? "absent" : tvltest::sexpr(node);
        } catch (const grammar::grammar_exception& e) {
            out = "error: " + message(e);
        }
        // The cursor is checked after an error as well, since the position is part of what a
        // refused text reports.
        EXPECT_EQ(out, c.expected) << c.text;
        EXPECT_EQ(r.source.substr(r.pos), c.rest) << c.text;
    }

    Reader present("FROM 1, 2 X");
    // The caller owns the returned list, hence the unique_ptr. The list stops at X because no
    // separator precedes it.
    std::unique_ptr<grammar::NodeList> list(present.parseOptions("FROM", [&] { return present.parseExps(); }));
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->size(), 2u);
    Reader absent("TO 1");
    // Records whether the callback ran; an empty list alone could also come from a callback that
    // found nothing.
    bool called = false;
    list.reset(absent.parseOptions("FROM", [&] {
        called = true;
        return absent.parseExps();
    }));
    ASSERT_NE(list, nullptr);
    EXPECT_TRUE(list->empty());
    EXPECT_FALSE(called);
    EXPECT_EQ(absent.pos, 0u);
}

TEST(ParserReaders, ListsAndParenthesisedLists) {
    struct Case {
        const char* text;
        const char* expected;  // the list's entries, "absent", or the error
    };
    // A gap between separators keeps its place and prints as "_", so "(X,,Y)" has three entries
    // and "(X,)" has two. Empty parentheses give an empty list, not a list with one gap. Without
    // an opening parenthesis the result is null.
    const Case cases[] = {
        {"(1, 2; 3)", "error: ) missing"},  // only ',' continues a ',' list
        {"(X,,Y)", "(IDENT X) _ (IDENT Y)"},
        {"(X,)", "(IDENT X) _"},
        {"()", ""},
        {"( )", ""},
        {"X", "absent"},
    };
    for (const Case& c : cases) {
        Reader r(c.text);
        std::string out;
        try {
            std::unique_ptr<grammar::NodeList> list(r.parseParExps());
            // Null and empty are kept apart: "absent" means no parenthesis was found, an empty
            // text means a list without entries.
            out = list == nullptr ? "absent" : "";
            if (list != nullptr)
                for (size_t i = 0; i < list->size(); ++i) out += (i == 0 ? "" : " ") + tvltest::sexpr((*list)[i]);
        } catch (const grammar::grammar_exception& e) {
            out = "error: " + message(e);
        }
        EXPECT_EQ(out, c.expected) << c.text;
    }
    // Outside parentheses parseExps takes ';' as well as ',' between entries, so this is one list
    // of three.
    Reader any("1; 2, 3");
    std::unique_ptr<grammar::NodeList> list(any.parseExps());
    EXPECT_EQ(list->size(), 3u);
    Reader missing("X");
    try {
        // The call is expected to throw. If it returns instead, delete frees the list it hands
        // over before the failure is recorded.
        delete missing.parseParList(',', missing.expItem(), true);
        ADD_FAILURE();
    } catch (const grammar::grammar_exception& e) {
        EXPECT_EQ(message(e), "missing (");
    }
    // parseCommas fills a gap with a node tagged "nullptr", so an entry can be dereferenced
    // without a null check and the second dimension keeps index 1.
    Reader commas("(,5)");
    std::unique_ptr<grammar::NodeList> dims(commas.parseCommas());
    ASSERT_EQ(dims->size(), 2u);
    EXPECT_EQ((*dims)[0]->tag, "nullptr");
    EXPECT_EQ((*dims)[1]->tag, "INTEGER");
}

TEST(ParserReaders, NumbersAndStrings) {
    // A point without digits is not a number: the result is null, or an error when a number is
    // mandatory.
    Reader lone(". ");
    EXPECT_EQ(lone.parseNumber(false), nullptr);
    try {
        lone.parseNumber(true);
        ADD_FAILURE();
    } catch (const grammar::grammar_exception& e) {
        EXPECT_EQ(message(e), "number expected");
    }
    // The number must stop before "..": taking the first point as a decimal point would make 1.
    // and break the RANGE operator.
    Reader range("1..5");
    const Node* one = range.parseNumber(true);
    EXPECT_EQ(one->tag, "INTEGER");
    EXPECT_EQ(range.pos, 1u);
    Reader str("\"a'b\" rest");
    // parseString expects the cursor just after the opening quote, so the test steps over it
    // first. The closing quote is consumed, which gives 5; the other kind of quote inside is plain
    // text.
    str.incPos();
    const Node* s = str.parseString('"');
    EXPECT_EQ(s->value.text, "a'b");
    EXPECT_EQ(str.pos, 5u);
    // A string may not cross a line feed. The quote on the second line does not close it, and the
    // message holds only the text up to the end of the first line.
    Reader open("'abc\ndef'");
    open.incPos();
    try {
        open.parseString('\'');
        ADD_FAILURE();
    } catch (const grammar::grammar_exception& e) {
        EXPECT_EQ(message(e), "unterminated string literal: 'abc");
    }
}

TEST(ParserReaders, TheExcerptShowsTheLineAroundTheError) {
    struct Case {
        const char* text;
        size_t pos;
        uint32_t line;
        const char* near;
    };
    // The excerpt starts at the last line feed at or before the cursor, included, or at the cursor
    // if there is none. It ends before the next line feed at or after the cursor, or at the cursor
    // if there is none. In "A\nBC\nD" at 3 that is offsets 1 to 3, "\nBC"; at 4 both ends meet and
    // it is empty.
    const Case cases[] = {
        {"X = 1\n", 0, 0, "line 1:X = 1"},
        {"X = 1", 0, 0, "line 1:"},
        {"A\nBC\nD", 2, 1, "line 2:\nBC"},
        {"A\nBC\nD", 3, 1, "line 2:\nBC"},
        {"A\nBC\nD", 4, 1, "line 2:"},
        {"A\nBC\nD", 5, 2, "line 3:\n"},
        {"A\nBC\nD", 6, 2, "line 3:\nD"},
        {"A\n", 1, 0, "line 1:"},
    };
    for (const Case& c : cases) {
        Reader r(c.text);
        // The cursor is placed by hand, so line must be set to match it: nearPos prints the stored
        // line plus one.
        r.pos = c.pos;
        r.line = c.line;
        EXPECT_EQ(r.nearPos(), c.near) << c.text << " " << c.pos;
    }
}

TEST(ParserReaders, UpperCasingIsByteByByte) {
    EXPECT_EQ(tvl::toupper("abc_Z9$"), "ABC_Z9$");
    // Bytes outside ASCII pass unchanged, so a multi-byte sequence is never broken; only the t
    // changes here.
    EXPECT_EQ(tvl::toupper("\xc3\xa9t\xe9"), "\xc3\xa9T\xe9");
}

// n property steps ".B".
std::string property_chain(int n) {
    std::string chain;
    for (int i = 0; i < n; ++i) chain += ".B";
    return chain;
}

// Hostile texts end in the parser's exception, never in a crash or a read past the text.
TEST(ParserHostileText, DeepNestingAndOpenConstructsAreRefused) {
    struct Case {
        std::string text;
        std::string message;
    };
    // The texts cover each way to nest: parentheses, signs, calls, repeated '=' and property
    // steps. The one with a NUL adds it through std::string(1, '\0'), because a plain literal
    // would end there.
    const Case cases[] = {
        {"X = " + std::string(100000, '('), "expression nested too deeply"},
        {"X = " + std::string(100000, '-') + "1", "expression nested too deeply"},
        {"X = A(" + std::string(5000, 'A') + std::string(5000, '('), "expression nested too deeply"},
        {"X =" + std::string(3000, '=') + "1", "expression nested too deeply"},
        {"X = A" + property_chain(2000), "expression nested too deeply"},
        // The first depth past the bound (the deepest that is read is in the next test).
        {"X = " + std::string(500, '(') + "1" + std::string(500, ')'), "expression nested too deeply"},
        {"X = " + std::string(999, '-') + "1", "expression nested too deeply"},
        {"X = A" + property_chain(1000), "expression nested too deeply"},
        {"X = [" + std::string(5, '1'), "/ missing"},
        {"X = \"" + std::string(200000, 'q'), "unterminated string literal: \"" + std::string(200000, 'q')},
        {"X = 1" + std::string(1, '\0') + "2", "bad line"},
        {"\xff\xfe = 1", "bad line"},
        {"X = \xc3\xa9", "missing expression"},
    };
    for (const Case& c : cases) {
        // A new parser for each text, so a refusal cannot influence the next case.
        TovrelParser p;
        try {
            p.parseGrammar(c.text);
            // Only the first 20 characters are printed, since some of the texts are 200000
            // characters long.
            ADD_FAILURE() << c.text.substr(0, 20);
        } catch (const grammar::grammar_exception& e) {
            EXPECT_EQ(message(e), c.message) << c.text.substr(0, 20);
        }
    }
}

// A NUL byte of the source does not cut the message: it shows as \0 in the whole form.
TEST(ParserHostileText, NulInTheSourceKeepsTheWholeMessage) {
    // The NUL is appended as a char because a literal converted to std::string would stop at it.
    // The text is then eight bytes long, which is the pos of the error.
    const std::string text = std::string("X = \"a") + '\0' + "b";
    TovrelParser p;
    try {
        p.parseGrammar(text);
        ADD_FAILURE();
    } catch (const grammar::grammar_exception& e) {
        EXPECT_EQ(std::string(e.what()),
                  "unterminated string literal: \"a\\0b pos 8 near line 1:");
    }
}

TEST(ParserHostileText, LongChainsAndLongWordsAreRead) {
    std::string sum = "X = 1";
    for (int i = 0; i < 400; ++i) sum += " + " + std::to_string(i);
    TovrelParser p;
    // The tree belongs to the parser and is replaced by the next parseGrammar, so each node is
    // checked before the parser is used again.
    const Node* add = p.parseGrammar(sum)->statements->front()->right;
    EXPECT_EQ(add->op, "ADD");
    EXPECT_EQ((*add->args)[1]->value.integer, 399);  // left-associated: the last term on the right
    const Node* prop = p.parseGrammar("X = A" + property_chain(900))->statements->front()->right;
    EXPECT_EQ(prop->tag, "PROP");
    // The deepest expressions read: one level less than the refused ones of the test above.
    EXPECT_EQ(p.parseGrammar("X = A" + property_chain(999))->statements->front()->right->tag, "PROP");
    // Each parenthesis uses up about twice the depth of a sign: 499 of them are the most that is
    // read, against 998 signs.
    const std::string parens = "X = " + std::string(499, '(') + "1" + std::string(499, ')');
    EXPECT_EQ(p.parseGrammar(parens)->statements->front()->right->value.integer, 1);
    const Node* negated = p.parseGrammar("X = " + std::string(998, '-') + "1")->statements->front()->right;
    EXPECT_EQ(negated->op, "USUB");
    // A word of 1048576 letters: length alone does not count towards the nesting bound.
    const std::string word(1 << 20, 'W');
    const Node* ident = p.parseGrammar("X = " + word)->statements->front()->right;
    EXPECT_EQ(ident->value.text.size(), word.size());
}

class ParserRegistry : public ::testing::Test {
protected:
    // The registry is shared by the whole process, so it is emptied first; nodes of an earlier
    // test would otherwise appear in the counts.
    void SetUp() override { grammar::allocatedNodes.clear(); }
    void TearDown() override {
        // The trace is closed here because root_, which holds its directory, is destroyed only
        // after TearDown.
        tvl::log::close();
        grammar::allocatedNodes.clear();
    }
    std::vector<std::string> registry_lines(const std::filesystem::path& file) {
        std::vector<std::string> lines;
        const std::string text = tvltest::trace_text(file);
        size_t at = 0;
        // Each match is cut from "allocated nodes" to the end of its line, which drops whatever
        // the trace writes in front. If the last line has no line feed, end is npos: substr takes
        // the rest and the next search finds nothing, so the loop ends.
        while ((at = text.find("allocated nodes", at)) != std::string::npos) {
            const size_t end = text.find('\n', at);
            lines.push_back(text.substr(at, end - at));
            at = end;
        }
        return lines;
    }
    tvltest::TempRoot root_;
};

// The tree lives with the parser; a refused text, the rewrites of SIGMA and FMET, the next
// parse and the parser's end leave no live node behind.
TEST_F(ParserRegistry, NodesLiveWhileTheParserHoldsTheTreeAndNoLonger) {
    const auto file = tvltest::trace_into(root_.tmp() / "trace", tvl::log::GENERAL);
    {
        TovrelParser p;
        p.parseGrammar("X = 1\n");
        Node::logAllocatedNodes();
        const std::vector<std::string> live = registry_lines(file);
        ASSERT_EQ(live.size(), 6u);  // five tags in order, then the total
        // rfind with position 0 tests for a prefix; what follows the colon is left open.
        EXPECT_EQ(live[0].rfind("allocated nodes for ENDOFFILE:", 0), 0u);
        EXPECT_EQ(live[1].rfind("allocated nodes for IDENT:", 0), 0u);
        EXPECT_EQ(live[2].rfind("allocated nodes for INTEGER:", 0), 0u);
        EXPECT_EQ(live[3].rfind("allocated nodes for SCRIPT:", 0), 0u);
        EXPECT_EQ(live[4].rfind("allocated nodes for STATEMENT:", 0), 0u);
        EXPECT_EQ(live[5], "allocated nodes:5");
        // A mix of accepted and refused texts, each replacing the tree of the one before. Refusals
        // are swallowed because only the nodes they might leave matter here.
        for (const char* text : {"X = SIGMA(I = 1, I <= 10, T(I))", "X = FMET O.M(1)", "X = SIGMA(I = 1, 2)",
                                 "X = (1 + [F:A]B", "IF X", "X = NEWINSTANCE = C(2)\n"})
            try {
                p.parseGrammar(text);
            } catch (const grammar::grammar_exception&) {
            }
    }
    // The parser's scope has ended, so the registry should be empty. An empty registry writes no
    // line, not even a total of 0, and the count stays at the six lines from before.
    Node::logAllocatedNodes();
    EXPECT_EQ(registry_lines(file).size(), 6u);  // nothing more
}

}  // namespace
