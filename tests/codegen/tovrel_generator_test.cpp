// The Tovrel generator in process: its tables (counts, the agreement of the
// function, method and system-variable numbers with the language's keyword table), list walks
// with temporary handlers and contexts, hand-built nodes no script reaches (symbols, class
// expressions, compound operators, built-in names), suffix lists, and the compile entry over a
// temporary installation.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "codegen/grammar.h"
#include "codegen/tovrel_generator.h"
#include "foundation/designation.h"
#include "foundation/errors.h"
#include "foundation/log.h"
#include "parser/grammar_exception.h"
#include "parser/node.h"
#include "parser/script_parser.h"
#include "store/grctx.h"
#include "store/toktab.h"
#include "support/catalogue_file.h"
#include "support/sandbox_table.h"
#include "support/tmpdir.h"
#include "support/tovrel_generation.h"
#include "support/trace_file.h"

using namespace tvltest;
namespace fs = std::filesystem;
using grammar::grammar_exception;
using grammar::Node;
using grammar::NodeList;

namespace {

// A generator whose program is open, with nodes built by hand.
class Hand : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(started, 0);
        raz_err();
        g.builder();
    }
    // A node owned by the fixture (its children by it).
    Node* node(const std::string& tag) {
        roots.push_back(std::make_unique<Node>(tag, 0, 1, 0));
        return roots.back().get();
    }
    // A node owned by its parent.
    static Node* child(const std::string& tag) { return new Node(tag, 0, 1, 0); }
    static Node* integer(int v) {
        Node* n = child("INTEGER");
        n->value = v;
        return n;
    }
    static Node* text(const std::string& tag, const std::string& t) {
        Node* n = child(tag);
        n->value = t;
        return n;
    }
    static NodeList* list(std::initializer_list<Node*> nodes) { return new NodeList(nodes); }
    const s_exp& exp(int n) { return *gt_exp(g.builder().getProgram(), n); }
    const s_ins& ins(int n) { return *gt_ins(g.builder().getProgram(), n); }
    int expressions() { return static_cast<int>(g.builder().getProgram()->gr_exp.gc_cmx); }
    // The message of the grammar_exception the call throws, or "" when it throws none.
    template <typename F>
    static std::string refusal(F f) {
        try {
            f();
        } catch (const grammar_exception& e) {
            return e.what();
        }
        return "";
    }

    const int started = start_compiler_runtime(1 << 20);
    TovrelTestGenerator g;
    std::vector<std::unique_ptr<Node>> roots;
};

// --- Tables ----------------------------------------------------------------------------------

TEST_F(Hand, TablesHoldTheirRows) {
    EXPECT_EQ(g.getExpressionHandlers().size(), 45u);
    EXPECT_EQ(g.getInstructionHandlers().size(), 92u);
    EXPECT_EQ(g.getFileInstructionHandlers().size(), 30u);
    EXPECT_EQ(g.getDataTypes().size(), 16u);
    EXPECT_EQ(grammar::TovrelGenerator::builtinFunctions().size(), 205u);
    EXPECT_EQ(grammar::TovrelGenerator::objectMethods().size(), 21u);
    // The two statement tables share no tag, and both reach the statement table.
    for (const auto& [tag, handler] : g.getFileInstructionHandlers()) {
        EXPECT_EQ(g.getInstructionHandlers().count(tag), 0u) << tag;
        EXPECT_TRUE(g.statementRegistered(tag)) << tag;
    }
}

struct TypeCase {
    const char* keyword;
    int declaration;
    int type;
    bool lengthClause;
    bool keepCount;
};

TEST_F(Hand, DataTypes) {
    const TypeCase cases[] = {
        {"TINYINT", 70, 300, false, true}, {"LIBELLE", 70, 300, false, true},
        {"BOOLEAN", 256, 299, false, true}, {"CHAR", 38, 378, true, false},
        {"INSTANCE", 213, 369, false, false},
    };
    for (const TypeCase& c : cases) {
        const grammar::RuntimeType& t = g.getRuntimeType(c.keyword);
        EXPECT_EQ(t.declarationCode, c.declaration) << c.keyword;
        EXPECT_EQ(t.valueType, c.type) << c.keyword;
        EXPECT_EQ(t.lengthClause, c.lengthClause) << c.keyword;
        EXPECT_EQ(t.keepCount, c.keepCount) << c.keyword;
    }
    EXPECT_EQ(refusal([&] { g.getRuntimeType("ANY"); }),
              "no runtime type found for node's type ANY");
    // Keywords are looked up as given.
    EXPECT_EQ(refusal([&] { g.getRuntimeType("integer"); }),
              "no runtime type found for node's type integer");
}

// The code of a keyword of the language's table, -1 when the word is not one of that kind.
int toktab_code(const std::string& word, int kind) {
    for (int i = 0; i < TOKTAB_ENTRIES; ++i)
        if (Toktab[i].uname != nullptr && word == Toktab[i].uname && Toktab[i].kind == kind)
            return Toktab[i].code;
    return -1;
}

TEST_F(Hand, NumbersAgreeWithTheKeywordTable) {
    const std::map<std::string, int> ownNames = {{"FINDOBJ", 98}, {"DBGCALLSTACK", 167},
                                                 {"TOBLBFILE", 0}};
    for (const auto& [name, f] : grammar::TovrelGenerator::builtinFunctions()) {
        const auto own = ownNames.find(name);
        if (own != ownNames.end()) {
            EXPECT_EQ(toktab_code(name, TOK_FUNCTION), -1) << name;
            EXPECT_EQ(f.code, own->second) << name;
        } else {
            EXPECT_EQ(f.code, toktab_code(name, TOK_FUNCTION)) << name;
        }
    }
    for (const auto& [name, code] : grammar::TovrelGenerator::objectMethods())
        EXPECT_EQ(code, toktab_code(name, TOK_FUNCTION)) << name;
    int variables = 0;
    for (int i = 0; i < TOKTAB_ENTRIES; ++i) {
        if (Toktab[i].kind != TOK_SYSTEM_VARIABLE || Toktab[i].uname == nullptr) continue;
        ++variables;
        EXPECT_EQ(grammar::Grammar::isSystemVariable(Toktab[i].uname), Toktab[i].code)
            << Toktab[i].uname;
    }
    EXPECT_EQ(variables, 127);
}

// --- Walks -----------------------------------------------------------------------------------

// A whole class without abbreviation walks to 0, so it breaks the chain on both sides.
TEST_F(Hand, ChainedWalkBreaksAtAZero) {
    Node* holder = node("HOLDER");
    holder->args = list({integer(5), child("CLAS"), integer(7)});
    const std::vector<int> r = g.walkNodes(holder->args, true, false, nullptr);
    ASSERT_EQ(r.size(), 3u);
    EXPECT_EQ(r[1], 0);
    EXPECT_EQ(exp(r[0]).next, 0);
    EXPECT_EQ(exp(r[2]).next, 0);
    // The walk sets the expression type to 312; the class reference then left its own.
    EXPECT_EQ(g.getExpressionType(), 314);
    // The class reference taken out of the list is the test's to free.
    std::unique_ptr<Node> removed((*holder->args)[1]);
    holder->args->erase(holder->args->begin() + 1);
    g.walkNodes(holder->args, true, false, nullptr);
    EXPECT_EQ(g.getExpressionType(), 312);
    EXPECT_TRUE(g.walkNodes(nullptr, true, false, nullptr).empty());
}

TEST_F(Hand, OverridesLastForOneWalkEvenWhenItThrows) {
    Node* holder = node("HOLDER");
    holder->args = list({integer(5)});
    // The registered handler runs once first: an override must still replace it afterwards.
    EXPECT_EQ(exp(g.walkNodes(holder->args, false, false, nullptr).at(0)).code, 302);
    const grammar::Generator::HandlerMap seven = {{"INTEGER", [](Node*) { return 7; }}};
    EXPECT_EQ(g.walkNodes(holder->args, false, false, &seven), std::vector<int>{7});
    const grammar::Generator::HandlerMap throwing = {
        {"INTEGER", [](Node*) -> int { throw grammar_exception("override ran"); }}};
    EXPECT_EQ(refusal([&] { g.walkNodes(holder->args, false, false, &throwing); }),
              "override ran");
    // An unregistered tag among the overrides: the ones installed before it go back too.
    const grammar::Generator::HandlerMap unknown = {{"INTEGER", [](Node*) { return 7; }},
                                                    {"NOPE", [](Node*) { return 9; }}};
    EXPECT_THROW(g.walkNodes(holder->args, false, false, &unknown), std::out_of_range);
    const std::vector<int> r = g.walkNodes(holder->args, false, false, nullptr);
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(exp(r[0]).code, 302);
    EXPECT_THROW(g.setWalkNodeFunction("NOPE", nullptr), std::out_of_range);
}

TEST_F(Hand, TheFirstContextStaysAndKeepsItsArgumentsHeader) {
    g.getContext().argsHeader = 4;
    g.getContext().depth = 3;
    g.getContext().targets = {1, 2};
    g.clearContext();
    EXPECT_EQ(g.getContext().argsHeader, 4);
    EXPECT_EQ(g.getContext().depth, 0);
    EXPECT_TRUE(g.getContext().targets.empty());
    g.popContext();
    g.popContext();
    EXPECT_EQ(g.contextCount(), 1u);
    g.pushContext().argsHeader = 9;
    EXPECT_EQ(g.getContext().argsHeader, 9);
    g.popContext();
    EXPECT_EQ(g.getContext().argsHeader, 4);
    // A walk with a context per node leaves only the first one.
    Node* holder = node("HOLDER");
    Node* prop = child("PROP");
    prop->object = text("IDENT", "A");
    prop->nameText = "B";
    holder->args = list({prop, integer(1)});
    g.walkNodes(holder->args, true, true, nullptr);
    EXPECT_EQ(g.contextCount(), 1u);
}

TEST_F(Hand, WalkWithoutContextsStaysInTheEnclosingReference) {
    // Inside an enclosing reference (depth 1) a member walked in the current context is one
    // more link of that chain; in a fresh context it is a whole reference of its own.
    Node* holder = node("HOLDER");
    Node* prop = child("PROP");
    prop->object = text("IDENT", "A");
    prop->nameText = "B";
    holder->args = list({prop});
    g.getContext().depth = 1;
    const std::vector<int> inside = g.walkNodes(holder->args, false, nullptr);
    ASSERT_EQ(inside.size(), 1u);
    EXPECT_EQ(exp(inside[0]).code, 309);
    EXPECT_EQ(g.getContext().depth, 1);
    g.clearContext();
    g.getContext().depth = 1;
    const std::vector<int> fresh = g.walkNodes(holder->args, false, true, nullptr);
    ASSERT_EQ(fresh.size(), 1u);
    EXPECT_EQ(exp(fresh[0]).code, 329);
    g.clearContext();
}

// --- Names and classes -----------------------------------------------------------------------

TEST_F(Hand, SymbolModeTurnsTextsIntoNames) {
    Node* name = node("STRING");
    name->value = "amount";
    const int e = g.walkNodeWithSymbol(name);
    EXPECT_EQ(exp(e).code, 313);
    EXPECT_STREQ(gt_cide(g.builder().getProgram(), exp(e).objectId), "AMOUNT");
    EXPECT_FALSE(g.getSymbolMode());
    Node* status = node("STRING");
    status->value = "STATUS";
    const int s = g.walkNodeWithSymbol(status);
    EXPECT_EQ(exp(s).code, 310);
    EXPECT_EQ(exp(s).objectId, 25);
    // Out of symbol mode the same text is a text constant.
    EXPECT_EQ(exp(g.walk(name)).code, 306);
}

TEST_F(Hand, SymbolKeepsATextChildAsText) {
    Node* keeps = node("SYMBOL");
    keeps->exp = text("STRING", "A");
    EXPECT_EQ(exp(g.walk(keeps)).code, 306);
    Node* name = node("SYMBOL");
    name->exp = text("IDENT", "A");
    EXPECT_EQ(exp(g.walk(name)).code, 313);
    Node* own = node("SYMBOL");
    own->value = "B";
    EXPECT_EQ(exp(g.walk(own)).code, 313);
    EXPECT_FALSE(g.getSymbolMode());
}

struct ClassCase {
    const char* name;
    const char* tag;
    const char* abbreviation;
    const char* className;
    const char* member;
    int code;    // code of the cell returned, or -1 for a class number without cell
    int number;  // the class number when no cell
};

TEST_F(Hand, ClassReferences) {
    const ClassCase cases[] = {
        {"FamilyAlone", "CLAS", "V", "", "", -1, 1},
        {"FamilyAloneAsParameter", "CALLCLASPARAM", "V", "", "", -1, 1},
        {"NamedClassAsParameter", "CALLCLASPARAM", "F", "ITM", "", 322, 0},
        {"NamedClass", "CLAS", "F", "ITM", "", -1, 11},
        {"Member", "CLAS", "F", "ITM", "REF", 309, 0},
        {"FamilyMember", "CLAS", "L", "", "X", 309, 0},
    };
    for (const ClassCase& c : cases) {
        SCOPED_TRACE(c.name);
        Node* n = node(c.tag);
        n->abbreviation = c.abbreviation;
        n->className = c.className;
        n->ident = text("IDENT", c.member);
        const int before = expressions();
        const int r = g.walk(n);
        if (c.code < 0) {
            EXPECT_EQ(r, c.number);
            EXPECT_EQ(expressions(), before);
            EXPECT_EQ(g.getExpressionType(), 314);
        } else {
            EXPECT_EQ(exp(r).code, c.code);
            EXPECT_EQ(g.getExpressionType(), c.code == 322 ? 314 : 312);
        }
    }
    // The parameter form links the class cell.
    Node* n = node("CALLCLASPARAM");
    n->abbreviation = "F";
    n->className = "ITM";
    EXPECT_EQ(exp(g.walk(n)).objectId, 11);
}

// --- Assignments -----------------------------------------------------------------------------

TEST_F(Hand, CompoundOperatorsGiveTheirCharacter) {
    const std::pair<const char*, int> cases[] = {
        {"PLUSEQ", 43}, {"MINUSEQ", 45}, {"MULEQ", 42}, {"DIVEQ", 47}, {"MODEQ", 0}, {"SET", 0}};
    for (const auto& [op, flag] : cases) {
        Node* n = node("ASSIGNUPDATE");
        n->op = op;
        n->left = text("IDENT", "A");
        n->right = integer(1);
        const int i = g.walk(n);
        EXPECT_EQ(ins(i).code, 255) << op;
        EXPECT_EQ(ins(i).flag, flag) << op;
    }
}

// --- Built-in functions ----------------------------------------------------------------------

TEST_F(Hand, BuiltinNamesAreExact) {
    Node* foo = node("FCALL");
    foo->nameText = "FOO";
    EXPECT_EQ(refusal([&] { g.walk(foo); }), "The function FOO isn't managed");
    Node* lower = node("FCALL");
    lower->nameText = "find";
    EXPECT_EQ(refusal([&] { g.walk(lower); }), "The function find isn't managed");
    // TOBLBFILE is a function of code 0, its argument linked and counted.
    Node* blob = node("FCALL");
    blob->nameText = "TOBLBFILE";
    blob->args = list({integer(1)});
    const int e = g.walk(blob);
    EXPECT_EQ(exp(e).code, 0);
    EXPECT_EQ(exp(e).objectId, 1);
    EXPECT_EQ(exp(exp(e).header).code, 302);
    // Not chained, one argument: count 1, no tail.
    Node* decode = node("FCALL");
    decode->nameText = "B64DECODE";
    decode->args = list({integer(2)});
    const int d = g.walk(decode);
    EXPECT_EQ(exp(d).objectId, 1);
    EXPECT_NE(exp(d).header, 0);
    EXPECT_EQ(exp(d).tail, 0);
    EXPECT_EQ(exp(d).type, 312);
}

TEST_F(Hand, UnknownTypeOfATypedVariable) {
    Node* v = node("VAR2");
    v->type = "ANY";
    v->nameText = "X";
    EXPECT_EQ(refusal([&] { g.walk(v); }), "no runtime type found for node's type ANY");
    Node* ok = node("VAR2");
    ok->type = "CHAR";
    ok->nameText = "X";
    ok->lens = list({integer(10)});
    const int e = g.walk(ok);
    EXPECT_EQ(exp(e).code, 0);
    EXPECT_EQ(exp(e).type, 378);
    const s_exp& variable = exp(exp(e).tail);
    EXPECT_EQ(variable.code, 309);
    EXPECT_EQ(exp(variable.type).code, 302);  // the length
}

// --- Special forms ---------------------------------------------------------------------------

static Node* fileClass() {
    Node* c = new Node("CLAS", 0, 1, 0);
    c->abbreviation = "F";
    c->className = "ITM";
    return c;
}

TEST_F(Hand, ValueOrClassItems) {
    Node* computed = node("VC");
    computed->exp = integer(4);
    computed->clas = fileClass();
    const int e = g.walk(computed);
    EXPECT_EQ(exp(e).code, 315);
    EXPECT_EQ(exp(exp(e).objectId).code, 312);
    EXPECT_EQ(exp(e).header, 11);
    Node* alone = node("VC");
    alone->clas = fileClass();
    const int a = g.walk(alone);
    EXPECT_EQ(exp(a).code, 314);
    EXPECT_EQ(exp(a).objectId, 0);
    EXPECT_EQ(exp(a).header, 11);
}

// The further operands end in an empty cell; a missing first one is an empty cell too.
TEST_F(Hand, SystemAndVariableExpressions) {
    Node* system = node("SYSTEM");
    system->exp = integer(1);
    system->as = text("IDENT", "R");
    const int s = g.walk(system);
    EXPECT_EQ(exp(s).code, 320);
    EXPECT_EQ(exp(s).type, 90);
    EXPECT_EQ(exp(exp(s).objectId).code, 302);
    EXPECT_EQ(exp(exp(s).header).code, 309);
    const s_exp& first = exp(exp(s).tail);
    EXPECT_EQ(first.code, 0);
    ASSERT_NE(first.next, 0);
    EXPECT_EQ(exp(first.next).code, 0);
    EXPECT_EQ(exp(first.next).next, 0);

    Node* variable = node("VARIABLE");
    variable->variables = list({text("IDENT", "A"), text("IDENT", "B")});
    variable->as = text("IDENT", "R");
    variable->order = integer(2);
    const int v = g.walk(variable);
    EXPECT_EQ(exp(v).code, 320);
    EXPECT_EQ(exp(v).type, 102);
    EXPECT_NE(exp(exp(v).objectId).next, 0);  // the variables are linked
    const s_exp& empty = exp(exp(v).tail);
    EXPECT_EQ(empty.code, 0);
    const s_exp& order = exp(empty.next);
    EXPECT_EQ(order.code, 302);
    EXPECT_EQ(exp(order.next).code, 0);
}

TEST_F(Hand, NewInstanceForms) {
    // Computed form over an indexed name: the index moves to the name's next field.
    Node* indexed = node("NEWINSTANCE");
    indexed->instanceForm = 1;
    Node* index = child("INDEX");
    index->object = text("SYMBOL", "O");
    index->args = list({integer(3)});
    indexed->instance = index;
    const int e = g.walk(indexed);
    EXPECT_EQ(exp(e).code, 113);
    EXPECT_EQ(exp(e).type, 1);
    EXPECT_EQ(exp(e).objectId, 306);
    const s_exp& name = exp(exp(e).header);
    EXPECT_EQ(name.header, 0);
    EXPECT_EQ(exp(name.next).code, 302);
    EXPECT_EQ(exp(exp(e).tail).code, 312);
    // With a class: header the name, tail the class.
    Node* classed = node("NEWINSTANCE");
    classed->clas = fileClass();
    classed->instance = text("SYMBOL", "O");
    const int c = g.walk(classed);
    EXPECT_EQ(exp(c).tail, 11);
    EXPECT_EQ(exp(exp(c).header).code, 313);
    // A form the generator does not know keeps its number as the type.
    Node* other = node("NEWINSTANCE");
    other->instanceForm = 7;
    const int o = g.walk(other);
    EXPECT_EQ(exp(o).type, 7);
    EXPECT_EQ(exp(o).header, 0);
}

TEST_F(Hand, ComputedNamesAndEmptyValues) {
    Node* dyn = node("DYN");
    dyn->exp = text("IDENT", "A");
    const int d = g.walkNodeWithSymbol(dyn);
    EXPECT_EQ(exp(d).code, 312);
    EXPECT_EQ(exp(exp(d).objectId).code, 309);  // a value, not a name, even in symbol mode
    EXPECT_EQ(exp(g.walk(node("NULL"))).code, 148);
    EXPECT_EQ(exp(g.walk(node("MISSINGVALUE"))).code, 0);
    Node* lock = node("CLAS");
    lock->abbreviation = "F";
    lock->className = "ITM";
    const int l = g.manageClasXLock(lock);
    EXPECT_EQ(exp(l).code, 314);
    EXPECT_EQ(exp(l).objectId, 11);
    const int f = g.manageDefaultClass(lock);
    EXPECT_EQ(exp(f).code, 315);
    EXPECT_EQ(exp(f).header, 11);
}

// --- Event and key handlers ------------------------------------------------------------------

// Nodes built by hand, each with only the slots its case tests. The handler's
// target (99 CALL, 12 GOSUB or an empty cell) flows nowhere (next 0) and the 150 or 101 cell
// points to it.
struct HandlerCase {
    const char* name;
    void (*fill)(Node*);
    const char* tag;
    const char* gosub;     // the label the GOSUB target waits for, "" for none
    const char* expected;  // the program listing after the statement
};

class EventHandlers : public Hand, public ::testing::WithParamInterface<HandlerCase> {};

TEST_P(EventHandlers, TargetOutsideTheFlow) {
    const HandlerCase& c = GetParam();
    Node* n = node(c.tag);
    c.fill(n);
    g.getInstructionHandlers().at(c.tag)(n);
    EXPECT_EQ(program_listing(g.builder().getProgram(), 0), c.expected);
    const auto& waiting = g.builder().getRootBlock()->gotoTargets;
    if (*c.gosub == '\0') {
        EXPECT_TRUE(waiting.empty());
    } else {
        ASSERT_EQ(waiting.size(), 1u);
        EXPECT_EQ(waiting.begin()->first, 1);  // the GOSUB cell
        EXPECT_EQ(waiting.begin()->second, c.gosub);
    }
}

// Nodes owned by the statement node they are put in.
Node* leaf(const std::string& tag, const std::string& text) {
    Node* n = new Node(tag, 0, 1, 0);
    n->value = text;
    return n;
}
Node* number(int v) {
    Node* n = new Node("INTEGER", 0, 1, 0);
    n->value = v;
    return n;
}
NodeList* nodes(std::initializer_list<Node*> items) { return new NodeList(items); }
// A name with one argument: NAME(argument).
Node* indexed(const std::string& name, int argument) {
    Node* n = new Node("INDEX", 0, 1, 0);
    n->object = leaf("IDENT", name);
    n->args = nodes({number(argument)});
    return n;
}

const HandlerCase HANDLERS[] = {
    // A CALL with arguments: 99 {name, 0, first argument, flag 1}, then 150 {event, the call},
    // flag 76 for LOCAL.
    {"LocalEventCallsAProcedure",
     [](Node* n) {
         n->name = leaf("IDENT", "EVT");
         n->call = indexed("proc", 7);
         n->mode = "LOCAL";
     },
     "ONEVENT", "",
     "STATUS 0\nE 1 302 0 1 0 0 0 LINTG\nI 1 99 1 0 25 0 1 Call line 1\n"
     "I 2 150 76 0 21 1 0 Onevent line 1\nINT 1 7\nNAME 21 EVT\nNAME 25 PROC\nENTRY 0\n"},
    // A GOSUB without FROM waits for its label; GLOBAL gives 75.
    {"GlobalEventGosub",
     [](Node* n) {
         n->name = leaf("IDENT", "EVT");
         n->gosub = leaf("IDENT", "lab");
         n->mode = "GLOBAL";
     },
     "ONEVENT", "LAB",
     "STATUS 0\nI 1 12 0 0 25 0 0 Gosub line 1\nI 2 150 75 0 21 1 0 Onevent line 1\nNAME 21 EVT\n"
     "NAME 25 LAB\nENTRY 0\n"},
    // With FROM the label is in the other script: nothing waits for it here.
    {"EventGosubFrom",
     [](Node* n) {
         n->name = leaf("IDENT", "EVT");
         n->gosub = leaf("IDENT", "lab");
         n->from = nodes({leaf("STRING", "LIB")});
     },
     "ONEVENT", "",
     "STATUS 0\nE 1 306 0 1 0 0 0 LSTRG\nI 1 12 0 0 25 1 0 Gosub line 1\n"
     "I 2 150 0 0 21 1 0 Onevent line 1\nSTR 1 LIB\nNAME 21 EVT\nNAME 25 LAB\nENTRY 0\n"},
    // Both given: the CALL is the target, with the CALL's own name and arguments.
    {"EventCallWinsOverGosub",
     [](Node* n) {
         n->name = leaf("IDENT", "EVT");
         n->gosub = indexed("lab", 1);
         n->call = indexed("proc", 2);
     },
     "ONEVENT", "",
     "STATUS 0\nE 1 302 0 1 0 0 0 LINTG\nE 2 302 0 2 0 0 0 LINTG\nI 1 99 1 0 29 0 2 Call line 1\n"
     "I 2 150 0 0 21 1 0 Onevent line 1\nINT 1 1\nINT 2 2\nNAME 21 EVT\nNAME 25 LAB\nNAME 29 PROC\n"
     "ENTRY 0\n"},
    // An event alone: an empty target cell.
    {"EventAlone", [](Node* n) { n->name = leaf("IDENT", "EVT"); }, "ONEVENT", "",
     "STATUS 0\nI 1 0 0 0 0 0 0 - line 0\nI 2 150 0 0 21 1 0 Onevent line 1\nNAME 21 EVT\n"
     "ENTRY 0\n"},
    // A computed event and no procedure: one 150 cell with nothing, no block.
    {"NothingGiven", [](Node* n) { n->name = leaf("DYN", "EVT"); }, "ONEVENT", "",
     "STATUS 0\nI 1 150 0 0 0 0 0 Onevent line 1\nENTRY 0\n"},
    // 99 {name, FROM as a name, first argument, flag 1}, then 101 {key, the call, title, 75}.
    {"GlobalKeyCallFrom",
     [](Node* n) {
         n->key = number(5);
         n->titled = leaf("STRING", "Title");
         n->name = leaf("STRING", "PROC");
         n->args = nodes({number(8), number(9)});
         n->from = nodes({leaf("STRING", "LIB")});
         n->mode = "GLOBAL";
     },
     "ONKEY", "",
     "STATUS 0\nE 1 302 0 1 0 0 0 LINTG\nE 2 306 0 1 0 0 0 LSTRG\nE 3 302 0 2 0 0 4 LINTG\n"
     "E 4 302 0 3 0 0 0 LINTG\nE 5 313 0 26 0 0 0 LIDEN\nI 1 99 1 0 21 5 3 Call line 1\n"
     "I 2 101 75 0 1 1 2 Onkey line 1\nINT 1 5\nINT 2 8\nINT 3 9\nSTR 1 Title\nNAME 21 PROC\n"
     "NAME 26 LIB\nENTRY 0\n"},
    // A computed CALL name is not known here: the call's p1 is 0.
    {"KeyComputedCallName",
     [](Node* n) {
         n->key = number(5);
         Node* dyn = leaf("DYN", "");
         dyn->exp = leaf("IDENT", "V");
         n->name = dyn;
     },
     "ONKEY", "",
     "STATUS 0\nE 1 302 0 1 0 0 0 LINTG\nI 1 99 1 0 0 0 0 Call line 1\n"
     "I 2 101 0 0 1 1 0 Onkey line 1\nINT 1 5\nENTRY 0\n"},
};

INSTANTIATE_TEST_SUITE_P(Nodes, EventHandlers, ::testing::ValuesIn(HANDLERS),
                         [](const auto& info) { return std::string(info.param.name); });

// The scope word the treatment-script parser reads before ONEVENT and ONKEY reaches the flag.
TEST_F(Hand, ParsedScopeWordsOfEventsAndKeys) {
    const struct {
        const char* text;
        int flag;
    } cases[] = {
        {"LOCAL ONEVENT EVT", 76}, {"GLOBAL ONEVENT EVT", 75}, {"ONEVENT EVT", 0},
        {"LOCAL ONKEY 5", 76},     {"GLOBAL ONKEY 5", 75},     {"ONKEY 5", 0},
    };
    for (const auto& c : cases) {
        grammar::ScriptParser parser;
        Node* statement = parser.parseGrammar(c.text)->statements->front();
        g.getInstructionHandlers().at(statement->tag)(statement);
        // The last instruction is the 150 or 101 cell.
        const grctx* program = g.builder().getProgram();
        const s_ins* last = gt_ins(program, static_cast<int>(program->gr_ins.gc_cmx));
        EXPECT_TRUE(last->code == 150 || last->code == 101) << c.text;
        EXPECT_EQ(last->flag, c.flag) << c.text;
    }
}

// The treatment-script parser reads ANY after a scope word as a declaration, which no runtime
// type backs.
TEST_F(Hand, ParsedAnyDeclarationIsRefused) {
    grammar::ScriptParser parser;
    Node* statement = parser.parseGrammar("LOCAL ANY X")->statements->front();
    ASSERT_EQ(statement->tag, "VARIABLE_DECL");
    EXPECT_EQ(refusal([&] { g.getInstructionHandlers().at(statement->tag)(statement); }),
              "no runtime type found for node's type ANY");
}

// --- Suffix lists ----------------------------------------------------------------------------

TEST_F(Hand, OmittedEntriesInLengthAndIndexLists) {
    Node* holder = node("HOLDER");
    holder->args = list({child("nullptr"), integer(3)});
    std::vector<grammar::s_LenAndRange> lengths;
    EXPECT_EQ(g.walkLensAndRanges(holder->args, lengths, 0, true, false), 1);
    EXPECT_NE(lengths[0].length, 0);
    EXPECT_EQ(lengths[0].lower, 0);
    std::vector<grammar::s_LenAndRange> indexes;
    EXPECT_EQ(g.walkLensAndRanges(holder->args, indexes, 0, false, false), 2);
    EXPECT_EQ(exp(indexes[0].lower).code, 0);
    EXPECT_EQ(exp(indexes[0].upper).code, 0);
    EXPECT_NE(indexes[0].lower, indexes[0].upper);
}

// An open range outside a reference (kind other than 0) gets an empty cell as its bound.
TEST_F(Hand, OpenBoundByKind) {
    Node* holder = node("HOLDER");
    Node* range = child("OP");
    range->op = "RANGE";
    range->args = list({integer(1)});
    holder->args = list({range});
    for (const auto& [kind, code] : {std::pair{0, 385}, std::pair{1, 0}}) {
        std::vector<grammar::s_LenAndRange> entries;
        ASSERT_EQ(g.walkLensAndRanges(holder->args, entries, kind, false, false), 1);
        EXPECT_EQ(exp(entries[0].upper).code, code) << kind;
    }
}

// --- Compile entry ---------------------------------------------------------------------------

class Compile : public Hand {
protected:
    void SetUp() override {
        Hand::SetUp();
        selad(nullptr);  // the temporary root is the installation
        fs::create_directories(root_.path() / "APP");
    }
    s_chf designation(const fs::path& file) {
        s_chf c;
        getFileCanonicalPath(&c, "", file.c_str(), "", "", "", "");
        return c;
    }
    fs::path source() const { return root_.path() / "APP" / "prog.src"; }
    fs::path image() const { return root_.path() / "APP" / "prog.tvl"; }
    int compile(grammar::TovrelGenerator& generator) {
        const s_chf from = designation(source());
        const s_chf to = designation(image());
        return generator.compile(&from, &to, 'S', TS_TREATMENT, 0);
    }
    TempRoot root_;
    SandboxTable sandbox_{{{root_.path().string(), {}, {"*"}, false, true}}};
};

TEST_F(Compile, SavesTheImageOfAScript) {
    std::ofstream(source()) << "AMOUNT = 1\n";
    std::ofstream(image()) << "an older image";
    TovrelTestGenerator generator;
    EXPECT_GE(compile(generator), 0) << Errmes;
    const std::string bytes = read_file(image());
    EXPECT_EQ(bytes.rfind("#<TvltS>@(#)", 0), 0u) << bytes.substr(0, 40);
}

// The close keeps the whole source head; the image holds its beginning only.
TEST_F(Compile, SourceHeadGoesIntoTheImageCut) {
    std::string head;
    for (int i = 0; i < 40; ++i) head += "head" + std::to_string(100 + i) + " ";
    ASSERT_GT(head.size(), 255u);
    Node* root = node("ROOT");
    root->header = head;
    EXPECT_EQ(g.close(root), 0);
    EXPECT_EQ(g.getSourceHead(), head);
    const s_chf to = designation(image());
    ASSERT_GE(g.save(&to, 'S', TS_TREATMENT, 0), 0) << Errmes;
    const std::string bytes = read_file(image());
    EXPECT_NE(bytes.find(head.substr(0, 200)), std::string::npos);
    EXPECT_EQ(bytes.find("head139"), std::string::npos);
}

TEST_F(Compile, EmptyOrMissingSourceWritesNothing) {
    std::ofstream(source()) << "";
    TovrelTestGenerator empty;
    EXPECT_EQ(compile(empty), -19);
    EXPECT_EQ(Errtvl, 19);
    EXPECT_FALSE(fs::exists(image()));
    raz_err();
    fs::remove(source());
    TovrelTestGenerator missing;
    EXPECT_EQ(compile(missing), -19);
    EXPECT_EQ(Errtvl, 20);
    EXPECT_NE(std::string(Errmes).find("prog.src"), std::string::npos) << Errmes;
    EXPECT_FALSE(fs::exists(image()));
}

TEST_F(Compile, RefusedScriptIsTracedAndWritesNothing) {
    const fs::path trace = trace_into(root_.tmp() / "trace", tvl::log::GENERAL);
    std::ofstream(source()) << "X = (1";
    std::ofstream(image()) << "an older image";
    TovrelTestGenerator generator;
    EXPECT_EQ(compile(generator), -5);
    const std::string records = trace_text(trace);
    EXPECT_NE(records.find("Exception in Generator::generate:) missing pos 6 near line 1:"),
              std::string::npos)
        << records;
    EXPECT_NE(records.find("Script error:) missing"), std::string::npos);
    EXPECT_NE(records.find("Script source:X = (1"), std::string::npos);
    EXPECT_EQ(read_file(image()), "an older image");
}

// A zero byte of the source does not cut the trace records: it shows as \0 and the rest follows.
TEST_F(Compile, ZeroByteInTheSourceIsTracedWhole) {
    const fs::path trace = trace_into(root_.tmp() / "trace", tvl::log::GENERAL);
    std::ofstream(source(), std::ios::binary) << std::string("X = \"a\0b", 8);
    TovrelTestGenerator generator;
    EXPECT_EQ(compile(generator), -5);
    const std::string records = trace_text(trace);
    EXPECT_NE(records.find("Exception in Generator::generate:unterminated string literal: \"a\\0b "
                           "pos 8 near line 1:"),
              std::string::npos)
        << records;
    EXPECT_NE(records.find("Exception:unterminated string literal: \"a\\0b pos 8 near line 1:"),
              std::string::npos)
        << records;
    EXPECT_NE(records.find("Script source:X = \"a\\0b\n"), std::string::npos) << records;
}

// The source comes as its bytes are: mark, line ends and zero bytes included.
TEST_F(Compile, LoadsTheBytesAsTheyAre) {
    const std::string bytes = std::string("\xEF\xBB\xBFX = 1\r\n", 10) + std::string(1, '\0') + "Y";
    std::ofstream(source(), std::ios::binary) << bytes;
    const s_chf from = designation(source());
    const auto loaded = g.loadScript(&from);
    EXPECT_EQ(loaded.first, 0);
    EXPECT_EQ(loaded.second, bytes);
    fs::remove(source());
    raz_err();
    const auto missing = g.loadScript(&from);
    EXPECT_EQ(missing.first, -20);
    EXPECT_TRUE(missing.second.empty());
    EXPECT_EQ(Errtvl, 20);
}

// A statement handler that fails with another exception than the compiler's: the entry records
// error 26 and returns, and the next compilation of the process works.
class Faulty : public TovrelTestGenerator {
public:
    Faulty() {
        statementHandlers["STATEMENT"] = [this](Node*) {
            setWalkNodeFunction("NO SUCH TAG", nullptr);
            return 0;
        };
    }
};

TEST_F(Compile, AnyExceptionBecomesErrorTwentySix) {
    std::ofstream(source()) << "AMOUNT = 1\n";
    Faulty faulty;
    EXPECT_EQ(compile(faulty), -26);
    EXPECT_EQ(Errtvl, 26);
    EXPECT_EQ(std::string(Errmes).rfind("The compilation of file prog.src failed with error:", 0), 0u)
        << Errmes;
    EXPECT_FALSE(fs::exists(image()));
    raz_err();
    TovrelTestGenerator good;
    EXPECT_GE(compile(good), 0) << Errmes;
    EXPECT_TRUE(fs::exists(image()));
}

TEST(GuardedCompilation, CompilerExceptionsToo) {
    ASSERT_EQ(start_compiler_runtime(1 << 20), 0);
    raz_err();
    EXPECT_EQ(grammar::guardedCompilation("prog", []() -> int {
                  throw grammar_exception("cannot save");
              }),
              -26);
    EXPECT_EQ(Errtvl, 26);
    EXPECT_STREQ(Errmes, "The compilation of file prog failed with error:cannot save");
    raz_err();
    EXPECT_EQ(grammar::guardedCompilation("prog", [] { return 3; }), 3);
    EXPECT_EQ(Errtvl, 0);
}

}  // namespace
