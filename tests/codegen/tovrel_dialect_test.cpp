// The Tovrel generator's handlers of the statements and items only treatment scripts write
// (sends, patch lines, images, engine connections, menus, exchanges, reports, sockets and
// directory searches, folders and list items), on the trees the treatment-script parser builds:
// the operands each instruction keeps, which clauses reach none, the argument blocks and
// chains, and the cells of the items.
#include <gtest/gtest.h>

#include <string>

#include "parser/grammar_exception.h"
#include "parser/script_parser.h"
#include "support/catalogue_file.h"
#include "support/tovrel_generation.h"

using namespace tvltest;

namespace {

// The test generator (every statement row of the Tovrel generator) reading treatment scripts.
class DialectGenerator : public TovrelTestGenerator {
public:
    DialectGenerator() { parser = &script_; }
    grammar::ScriptParser& scriptParser() { return script_; }

private:
    grammar::ScriptParser script_;
};

struct DialectCase {
    const char* name;
    const char* text;
    const char* expected;  // the listing, as `program_listing` writes it
};

class Dialect : public ::testing::TestWithParam<DialectCase> {
protected:
    void SetUp() override { ASSERT_EQ(started, 0); }
    const int started = start_compiler_runtime(1 << 20);
    DialectGenerator g;
};

TEST_P(Dialect, CompilesToTheseCells) {
    const int status = g.generate(GetParam().text, nullptr);
    EXPECT_EQ(program_listing(g.getGrammar()->getProgram(), status), GetParam().expected);
}

// The first name of a script is at position 21; class M is the predefined class 5.
const DialectCase STATEMENTS[] = {
    // {p1 the value, p2 the position}: none, NEXT 3, FIRST 28, LAST 29; no word 0.
    {"VlqSendPositions", "VLQSEND\nVLQSEND AA NEXT\nVLQSEND FIRST\nVLQSEND AA LAST\nVLQSEND AA\n",
     "STATUS 1\nE 1 309 0 1 0 0 0 VARIA\nE 2 309 0 1 0 0 0 VARIA\nE 3 309 0 1 0 0 0 VARIA\n"
     "I 1 237 0 2 0 0 0 Vlqsend line 1\nI 2 237 0 3 1 3 0 Vlqsend line 2\n"
     "I 3 237 0 4 0 28 0 Vlqsend line 3\nI 4 237 0 5 2 29 0 Vlqsend line 4\n"
     "I 5 237 0 6 3 0 0 Vlqsend line 5\nI 6 0 0 0 0 0 0 - line 0\nNAME 21 AA\nCID 1 0 21\n"
     "ENTRY 1\n"},
    // VLQRECV and CLOSECOM keep their expression in p1 (0 without one); INFTXT {text, AT}.
    {"ExchangeStatements", "VLQRECV\nVLQRECV AA\nCLOSECOM AA\nINFTXT \"t\" AT 3\n",
     "STATUS 1\nE 1 309 0 1 0 0 0 VARIA\nE 2 309 0 1 0 0 0 VARIA\nE 3 306 0 1 0 0 0 LSTRG\n"
     "E 4 302 0 1 0 0 0 LINTG\nI 1 239 0 2 0 0 0 Vlqrecv line 1\nI 2 239 0 3 1 0 0 Vlqrecv line 2\n"
     "I 3 238 0 4 2 0 0 Closecom line 3\nI 4 160 0 5 3 4 0 Inftxt line 4\n"
     "I 5 0 0 0 0 0 0 - line 0\nINT 1 3\nSTR 1 t\nNAME 21 AA\nCID 1 0 21\nENTRY 1\n"},
    // p2 the expression, p3 a 94 cell always, its header the first of the linked WITH list.
    {"Send", "SEND AA\nSEND AA WITH BB, CC\n",
     "STATUS 1\nE 1 309 0 1 0 0 0 VARIA\nE 2 94 0 0 0 0 0 with\nE 3 309 0 1 0 0 0 VARIA\n"
     "E 4 309 0 2 0 0 5 VARIA\nE 5 309 0 3 0 0 0 VARIA\nE 6 94 0 0 4 0 0 with\n"
     "I 1 158 0 2 0 1 2 Message line 1\nI 2 158 0 3 0 3 6 Message line 2\n"
     "I 3 0 0 0 0 0 0 - line 0\nNAME 21 AA\nNAME 24 BB\nNAME 27 CC\nCID 1 0 21\nCID 2 0 24\n"
     "CID 3 0 27\nENTRY 1\n"},
    // p2 the first of the linked list; the USING clause reaches no operand and is not compiled.
    {"ReadPatchLine", "READPATCHLINE AA, BB USING CC\n",
     "STATUS 1\nE 1 309 0 1 0 0 2 VARIA\nE 2 309 0 2 0 0 0 VARIA\n"
     "I 1 251 0 2 0 1 0 ReadPatchLine line 1\nI 2 0 0 0 0 0 0 - line 0\nNAME 21 AA\nNAME 24 BB\n"
     "CID 1 0 21\nCID 2 0 24\nENTRY 1\n"},
    // {p1 the image, p2 the title, p3 the first CODED item}.
    {"Infimg", "INFIMG \"i\" TITLED \"t\" CODED 4\nINFIMG \"i\"\n",
     "STATUS 1\nE 1 306 0 1 0 0 0 LSTRG\nE 2 306 0 3 0 0 0 LSTRG\nE 3 302 0 1 0 0 0 LINTG\n"
     "E 4 306 0 1 0 0 0 LSTRG\nI 1 161 0 2 1 2 3 Infimg line 1\nI 2 161 0 3 4 0 0 Infimg line 2\n"
     "I 3 0 0 0 0 0 0 - line 0\nINT 1 4\nSTR 1 i\nSTR 3 t\nENTRY 1\n"},
    // {p1 the target, p2 the first argument, p3 the first USING item, flag 1 for a computed
    // class}; the FROM expression (E 2) is compiled and reaches no operand.
    {"Optvllisten",
     "OPTVLLISTEN TT FROM FF WITH AA, BB USING =CC\nOPTVLLISTEN =TT WITH AA USING [M]\n"
     "OPTVLLISTEN USING [M]\n",
     "STATUS 1\nE 1 309 0 1 0 0 0 VARIA\nE 2 309 0 2 0 0 0 VARIA\nE 3 309 0 3 0 0 4 VARIA\n"
     "E 4 309 0 4 0 0 0 VARIA\nE 5 309 0 5 0 0 0 VARIA\nE 6 312 0 5 0 0 0 EXPR\n"
     "E 7 309 0 1 0 0 0 VARIA\nE 8 312 0 7 0 0 0 EXPR\nE 9 309 0 3 0 0 0 VARIA\n"
     "I 1 212 1 2 1 3 6 Ouvtvllisten line 1\nI 2 212 0 3 8 9 5 Ouvtvllisten line 2\n"
     "I 3 212 0 4 0 0 5 Ouvtvllisten line 3\nI 4 0 0 0 0 0 0 - line 0\nNAME 21 TT\nNAME 24 FF\n"
     "NAME 27 AA\nNAME 30 BB\nNAME 33 CC\nCID 1 0 21\nCID 2 0 24\nCID 3 0 27\nCID 4 0 30\n"
     "CID 5 0 33\nENTRY 1\n"},
    // {p1 the title, p2 the first of the linked items, p3 the first TO item, flag the AT
    // expression}.
    {"Menus", "ADDMEN AA, BB TITLED \"t\" TO CC AT 2\nADDITM AA\n",
     "STATUS 1\nE 1 306 0 1 0 0 0 LSTRG\nE 2 309 0 1 0 0 3 VARIA\nE 3 309 0 2 0 0 0 VARIA\n"
     "E 4 309 0 3 0 0 0 VARIA\nE 5 302 0 1 0 0 0 LINTG\nE 6 309 0 1 0 0 0 VARIA\n"
     "I 1 156 5 2 1 2 4 Addmen line 1\nI 2 53 0 3 0 6 0 Itm line 2\nI 3 0 0 0 0 0 0 - line 0\n"
     "INT 1 2\nSTR 1 t\nNAME 21 AA\nNAME 24 BB\nNAME 27 CC\nCID 1 0 21\nCID 2 0 24\nCID 3 0 27\n"
     "ENTRY 1\n"},
    // Two operands for the arguments, always: one argument and USING {arg, 0, using}; two
    // arguments, WITH and USING drop the USING item (E 6); USING alone {0, 0, using}.
    {"Socket", "OPSOCK AA USING UU\nOPSOCK AA, BB WITH WW USING UU\nOPSOCK USING UU\n",
     "STATUS 1\nE 1 309 0 1 0 0 0 VARIA\nE 2 309 0 2 0 0 0 VARIA\nE 3 309 0 1 0 0 0 VARIA\n"
     "E 4 309 0 3 0 0 0 VARIA\nE 5 309 0 4 0 0 0 VARIA\nE 6 309 0 2 0 0 0 VARIA\n"
     "E 7 309 0 2 0 0 0 VARIA\nI 1 124 0 2 1 0 2 Ouvsock line 1\nI 2 124 0 3 3 4 5 Ouvsock line 2\n"
     "I 3 124 0 4 0 0 7 Ouvsock line 3\nI 4 0 0 0 0 0 0 - line 0\nNAME 21 AA\nNAME 24 UU\n"
     "NAME 27 BB\nNAME 30 WW\nCID 1 0 21\nCID 2 0 24\nCID 3 0 27\nCID 4 0 30\nENTRY 1\n"},
    // One argument: {arg, using}. Two or more: one block whose code, object link, header and
    // tail hold the first four (E 6, E 14), the fifth (E 13) dropped; then WITH and USING.
    {"Ldap", "OPLDAP AA USING UU\nOPLDAP AA, BB, CC WITH WW USING UU\n"
             "CLLDAP AA, BB, CC, DD, EE\n",
     "STATUS 1\nE 1 309 0 1 0 0 0 VARIA\nE 2 309 0 2 0 0 0 VARIA\nE 3 309 0 1 0 0 0 VARIA\n"
     "E 4 309 0 3 0 0 0 VARIA\nE 5 309 0 4 0 0 0 VARIA\nE 6 3 0 4 5 0 0 errp\n"
     "E 7 309 0 5 0 0 0 VARIA\nE 8 309 0 2 0 0 0 VARIA\nE 9 309 0 1 0 0 0 VARIA\n"
     "E 10 309 0 3 0 0 0 VARIA\nE 11 309 0 4 0 0 0 VARIA\nE 12 309 0 6 0 0 0 VARIA\n"
     "E 13 309 0 7 0 0 0 VARIA\nE 14 9 0 10 11 12 0 rnd\nI 1 204 0 2 1 2 0 Opldap line 1\n"
     "I 2 204 0 3 6 7 8 Opldap line 2\nI 3 205 0 4 14 0 0 Clldap line 3\nI 4 0 0 0 0 0 0 - line 0\n"
     "NAME 21 AA\nNAME 24 UU\nNAME 27 BB\nNAME 30 CC\nNAME 33 WW\nNAME 36 DD\nNAME 39 EE\n"
     "CID 1 0 21\nCID 2 0 24\nCID 3 0 27\nCID 4 0 30\nCID 5 0 33\nCID 6 0 36\nCID 7 0 39\n"
     "ENTRY 1\n"},
    // RPTSTAT links its arguments and keeps the first; RPTFILE makes the block.
    {"Reports", "RPTSTAT AA, BB, CC\nRPTFILE AA, BB WITH WW\n",
     "STATUS 1\nE 1 309 0 1 0 0 2 VARIA\nE 2 309 0 2 0 0 3 VARIA\nE 3 309 0 3 0 0 0 VARIA\n"
     "E 4 309 0 1 0 0 0 VARIA\nE 5 309 0 2 0 0 0 VARIA\nE 6 4 0 5 0 0 0 errn\n"
     "E 7 309 0 4 0 0 0 VARIA\nI 1 230 0 2 1 0 0 Rptsta line 1\nI 2 231 0 3 6 7 0 Rptfil line 2\n"
     "I 3 0 0 0 0 0 0 - line 0\nNAME 21 AA\nNAME 24 BB\nNAME 27 CC\nNAME 30 WW\nCID 1 0 21\n"
     "CID 2 0 24\nCID 3 0 27\nCID 4 0 30\nENTRY 1\n"},
    // p1 a 111 cell {object link the first SIZED value, header the search, tail the filter},
    // p2 the first of the linked attributes (115 cells), p3 the USING class.
    {"LdapSearch", "SRLDAPBS AA FILTER FF WITH XX AS \"x\", YY AS \"y\" SIZED 5 USING [N]\n"
     "SRLDAPTR AA WITH XX AS \"x\"\n",
     "STATUS 1\nE 1 309 0 1 0 0 0 VARIA\nE 2 309 0 2 0 0 0 VARIA\nE 3 309 0 3 0 0 0 VARIA\n"
     "E 4 306 0 1 0 0 0 LSTRG\nE 5 115 0 0 3 4 8 toascii\nE 6 309 0 4 0 0 0 VARIA\n"
     "E 7 306 0 3 0 0 0 LSTRG\nE 8 115 0 0 6 7 0 toascii\nE 9 302 0 1 0 0 0 LINTG\n"
     "E 10 111 0 9 1 2 0 varinit\nE 11 309 0 1 0 0 0 VARIA\nE 12 309 0 3 0 0 0 VARIA\n"
     "E 13 306 0 1 0 0 0 LSTRG\nE 14 115 0 0 12 13 0 toascii\nE 15 111 0 0 11 0 0 varinit\n"
     "I 1 206 0 2 10 5 11 Srldapbs line 1\nI 2 208 0 3 15 14 0 Srldaptr line 2\n"
     "I 3 0 0 0 0 0 0 - line 0\nINT 1 5\nSTR 1 x\nSTR 3 y\nNAME 21 AA\nNAME 24 FF\nNAME 27 XX\n"
     "NAME 30 YY\nNAME 33 N\nCLA 11 33 0\nCID 1 0 21\nCID 2 0 24\nCID 3 0 27\nCID 4 0 30\n"
     "ENTRY 1\n"},
    // p1 the USING item; the SIZED values are compiled and reach no operand.
    {"LdapNext", "NXLDAP SIZED (5, 6) USING UU\nNXLDAP\n",
     "STATUS 1\nE 1 302 0 1 0 0 2 LINTG\nE 2 302 0 2 0 0 0 LINTG\nE 3 309 0 1 0 0 0 VARIA\n"
     "I 1 209 0 2 3 0 0 Nxldap line 1\nI 2 209 0 3 0 0 0 Nxldap line 2\nI 3 0 0 0 0 0 0 - line 0\n"
     "INT 1 5\nINT 2 6\nNAME 21 UU\nCID 1 0 21\nENTRY 1\n"},
};

INSTANTIATE_TEST_SUITE_P(Scripts, Dialect, ::testing::ValuesIn(STATEMENTS),
                         [](const auto& info) { return std::string(info.param.name); });

// Items walked on their own, each in a program of its own: the cells a folder, a choice and a
// list item make.
using ListOf = grammar::NodeList* (*)(const grammar::Node*);
constexpr ListOf items_of = [](const grammar::Node* n) -> grammar::NodeList* { return n->items; };
constexpr ListOf using_of = [](const grammar::Node* n) -> grammar::NodeList* { return n->using_; };

std::string walkFirst(const std::string& text, ListOf list) {
    // The generator's parser owns the tree it returns and frees it with the generator.
    DialectGenerator g;
    const grammar::Node* root = g.scriptParser().parseGrammar(text);
    grammar::Node* item = list(root->statements->front())->front();
    g.builder();
    const int r = g.walk(item);
    return program_listing(g.getGrammar()->getProgram(), r);
}

TEST(Items, FolderAndChoice) {
    ASSERT_EQ(start_compiler_runtime(1 << 20), 0);
    const struct {
        const char* text;
        ListOf list;
        const char* expected;
    } cases[] = {
        // 314 {header the mask class}, 21 {object link the 314 cell, tail the title}, and the
        // result 32 {object link the 21 cell}.
        {"INPBOX MASK [M] FOLDER MASK [N] TITLED 'Tab' AS 1\n", items_of,
         "STATUS 4\nE 1 314 0 0 11 0 0 FLID\nE 2 306 0 1 0 0 0 LSTRG\nE 3 21 0 1 0 2 0 ach\n"
         "E 4 32 0 3 0 0 0 mod\nSTR 1 Tab\nNAME 21 N\nCLA 11 21 0\nENTRY 0\n"},
        {"INPBOX MASK [M] FOLDER MASK [N] AS 1\n", items_of,
         "STATUS 3\nE 1 314 0 0 11 0 0 FLID\nE 2 21 0 1 0 0 0 ach\nE 3 32 0 2 0 0 0 mod\n"
         "NAME 21 N\nCLA 11 21 0\nENTRY 0\n"},
        // 334 {object link the value, header the USING value, tail the title}.
        {"CHOOSE [M] USING AA USING 'f' TITLED 'T'\n", using_of,
         "STATUS 4\nE 1 309 0 1 0 0 0 VARIA\nE 2 306 0 1 0 0 0 LSTRG\nE 3 306 0 3 0 0 0 LSTRG\n"
         "E 4 334 0 1 2 3 0 BX_EXP\nSTR 1 f\nSTR 3 T\nNAME 21 AA\nCID 1 0 21\nENTRY 0\n"},
        {"CHOOSE [M] USING AA\n", using_of,
         "STATUS 2\nE 1 309 0 1 0 0 0 VARIA\nE 2 334 0 1 0 0 0 BX_EXP\nNAME 21 AA\nCID 1 0 21\n"
         "ENTRY 0\n"},
    };
    for (const auto& c : cases) EXPECT_EQ(walkFirst(c.text, c.list), c.expected) << c.text;
}

// No parser makes an ITEM node a walk reaches; by hand: 334 {object link the first value, the
// values linked, tail the title}.
TEST(Items, ListItem) {
    ASSERT_EQ(start_compiler_runtime(1 << 20), 0);
    DialectGenerator g;
    grammar::Node item("ITEM", 0, 1, 0);
    auto integer = [](int v) {
        auto* n = new grammar::Node("INTEGER", 0, 1, 0);
        n->value = v;
        return n;
    };
    item.args = new grammar::NodeList{integer(7), integer(8)};
    item.titled = new grammar::Node("STRING", 0, 1, 0);
    item.titled->value = "T";
    g.builder();
    const int r = g.walk(&item);
    EXPECT_EQ(program_listing(g.getGrammar()->getProgram(), r),
              "STATUS 4\nE 1 302 0 1 0 0 2 LINTG\nE 2 302 0 2 0 0 0 LINTG\n"
              "E 3 306 0 1 0 0 0 LSTRG\nE 4 334 0 1 0 3 0 BX_EXP\nINT 1 7\nINT 2 8\nSTR 1 T\n"
              "ENTRY 0\n");
}

// A class without member walks to a class number, not to a cell: where a new cell would hold it
// as an operand the statement is refused.
TEST(ClassOperands, RefusedWhereACellWouldHoldThem) {
    ASSERT_EQ(start_compiler_runtime(1 << 20), 0);
    const std::pair<const char*, const char*> cases[] = {
        {"SEND AA WITH BB, [V]", "a class without member is no operand of SEND"},
        {"OPLDAP AA, [V]", "a class without member is no operand of OPLDAP"},
        {"SRLDAPLV AA FILTER [V] WITH XX AS 'x'", "a class without member is no operand of SRLDAPLV"},
        {"SRLDAPLV AA WITH XX AS 'x' SIZED [V]", "a class without member is no operand of SRLDAPLV"},
    };
    for (const auto& [text, message] : cases) {
        DialectGenerator g;  // its parser frees the tree at the end of each case
        grammar::Node* statement = g.scriptParser().parseGrammar(text)->statements->front();
        g.builder();
        const auto& own = g.getInstructionHandlers();
        const auto& handler = own.count(statement->tag) != 0
                                  ? own.at(statement->tag)
                                  : g.getFileInstructionHandlers().at(statement->tag);
        try {
            handler(statement);
            ADD_FAILURE() << "accepted: " << text;
        } catch (const grammar::grammar_exception& e) {
            EXPECT_EQ(std::string(e.what()), message) << text;
        }
    }
}

}  // namespace
