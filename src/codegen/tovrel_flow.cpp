// Control flow in the Tovrel generator: conditionals, CASE, the loops (FOR in its key, SQL and
// variable forms, WHILE, REPEAT), BREAK, jumps and labels, END, ASSIGN, HEADER and comments;
// and the key, hint and WHERE parts a key loop walks.
//
// Parse-tree slots read here: the condition of IF, ELSIF, WHILE and UNTIL is `cond`; the CASE
// selector and the NEXT variable are `exp`; the expression of END, RETURN and RESUME is `ret`;
// ASSIGN's two expressions are `left` and `right`; the values of WHEN are `expressions`; the
// count of BREAK is `count`; a jump's label is `label` and a LABEL's name `nameText`. A key
// loop keeps its key in `key`, its WITH option in `with`, its MAXROWS part in `maxRows`; a
// variable loop keeps its variable in `name` (a KEY node), its comma list in `ins`, its bound
// lists in `from` and `to` and its step in `step`; an SQL loop keeps its parts in `sql`.
#include "codegen/scoped_value.h"
#include "codegen/tovrel_generator.h"
#include "parser/parser.h"

namespace grammar {

// --- Plain statements -------------------------------------------------------------------------

void TovrelGenerator::instructionHeader(Node*) {}

void TovrelGenerator::instructionEnd(Node* node) {
    grammar->addInstruction(13, node, walkNode(node->ret), 0, 0, 0, 0);
}

void TovrelGenerator::instructionAssign(Node* node) {
    const int first = walkNode(node->left);
    const int second = walkNode(node->right);
    grammar->addInstruction(107, node, first, second, 0, 0, 0);
}

void TovrelGenerator::instructionComment(Node* node) { grammar->addComment(node); }

// --- Conditionals ----------------------------------------------------------------------------

void TovrelGenerator::instructionIf(Node* node) {
    grammar->startBranch(node, 7, walkNode(node->cond), true);
}

void TovrelGenerator::instructionElsif(Node* node) {
    grammar->chainBranch(node, 56, walkNode(node->cond));
}

void TovrelGenerator::instructionElse(Node* node) { grammar->chainBranch(node, 9, 0); }

void TovrelGenerator::instructionEndIf(Node* node) { grammar->endBranch(node, 7); }

void TovrelGenerator::instructionCase(Node* node) {
    grammar->startBranch(node, 84, walkNode(node->exp), false);
}

void TovrelGenerator::instructionWhen(Node* node) {
    grammar->chainBranch(node, 92, getFirst(walkNodes(node->expressions, true, false, nullptr)));
}

void TovrelGenerator::instructionEndCase(Node* node) { grammar->endBranch(node, 92); }

// --- Loops -----------------------------------------------------------------------------------

void TovrelGenerator::instructionWhile(Node* node) {
    grammar->startWhile(node, walkNode(node->cond));
}

void TovrelGenerator::instructionWend(Node* node) { grammar->endWhile(node); }

void TovrelGenerator::instructionRepeat(Node* node) { grammar->startRepeat(node); }

void TovrelGenerator::instructionUntil(Node* node) {
    grammar->endRepeat(node, walkNode(node->cond));
}

void TovrelGenerator::instructionBreak(Node* node) {
    grammar->addBreak(node, walkNode(node->count));
}

void TovrelGenerator::instructionNext(Node* node) { grammar->endFor(node, walkNode(node->exp)); }

int TovrelGenerator::getForTableType(const Node* with) {
    if (with == nullptr) return 3;
    if (with->lockFlag) return with->stabilityFlag ? 12 : 4;
    if (with->noHintWsFlag) return 13;
    return with->stabilityFlag ? 11 : 3;
}

namespace {

// Links each non-zero cell of the list to the next non-zero one; the first non-zero one, or 0.
int chainSkippingZeros(Grammar& g, std::initializer_list<int> cells) {
    int first = 0;
    int last = 0;
    for (int c : cells) {
        if (c == 0) continue;
        if (last != 0) g.getExpression(last).setNext(c);
        else first = c;
        last = c;
    }
    return first;
}

}  // namespace

void TovrelGenerator::instructionFor(Node* node) {
    if (node->sql != nullptr) {
        forSql(node);
        return;
    }
    const int key = walkNode(node->key);
    if (key != 0) {
        // The hint's own key walk rewrites keyExpressionCode: keep the loop key's kind.
        forKey(node, key, keyExpressionCode == 322 ? 311 : keyExpressionCode);
        return;
    }
    // A variable running over a comma list, or from a start value to an end value.
    const bool named = node->name != nullptr && node->name->tag == "KEY" &&
                       node->name->ident != nullptr;
    const int variable = named ? keyVariable(node->name) : walkNode(node->name);
    const bool list = Node::listSize(node->ins) != 0;
    const std::vector<int> values = walkNodes(list ? node->ins : node->from, true, false, nullptr);
    const std::vector<int> to = walkNodes(node->to, true, false, nullptr);
    const int step = walkNode(node->step);
    chainSkippingZeros(*grammar, {getLast(values), getFirst(to), step});
    grammar->startFor(node, variable, list ? 2 : 1, getFirst(to), getFirst(values), 0);
}

void TovrelGenerator::forKey(Node* node, int key, int reference) {
    const int kind = getForTableType(node->with);
    Grammar& g = *grammar;
    int maxRowsMarker = 0;
    int maxRows = 0;
    if (node->maxRows != nullptr) {
        maxRowsMarker = g.addExpression(0, node, 0, 0, 0, 0);
        maxRows = manageMaxRows(node->maxRows);
    }
    int hint = walkNode(node->hint);
    if (node->hint != nullptr && node->hint->noHint) hint = g.addExpression(176, node, 0, 0, 0, 0);
    const std::vector<int> from = walkNodes(node->from, true, false, nullptr);
    const std::vector<int> to = walkNodes(node->to, true, false, nullptr);
    int where = walkNode(node->where);
    if (node->where == nullptr && node->maxRows == nullptr)
        where = g.addExpression(0, node, 0, 0, 0, 0);
    int bounds = 0;
    if (!to.empty()) {
        // Without FROM the bounds start at the marker: the TO values stay reachable (an open
        // lower bound).
        const int marker = g.addExpression(0, node, 0, 0, 0, 0);
        chainSkippingZeros(g, {getLast(from), marker, getFirst(to)});
        bounds = from.empty() ? marker : getFirst(from);
    } else if (!from.empty()) {
        bounds = g.addExpression(85, node, 0, 0, 0, 0);
        const int marker = g.addExpression(0, node, 0, 0, 0, 0);
        chainSkippingZeros(g, {bounds, marker, getFirst(from)});
    }
    const int last = g.addExpression(0, node, 0, 0, 0, 0);
    const int options = chainSkippingZeros(g, {maxRowsMarker, where, last, maxRows, bounds});
    g.startFor(node, key, kind, hint, options, reference);
}

void TovrelGenerator::forSql(Node* node) {
    Node* sql = node->sql;
    const int variable = getFirst(walkNodes(sql->variables, true, false, nullptr));
    const int from = getFirst(walkNodes(sql->from, true, false, nullptr));
    const int text = walkNode(sql->sql);
    const int query = grammar->addExpression(0, node, 0, from, text, 166);
    const int cls = walkNode(sql->as);
    grammar->startFor(node, variable, 0, 0, cls, query);
}

// --- Jumps and labels ------------------------------------------------------------------------

int TovrelGenerator::walkJumpSource(Node* node) {
    // A text names the script that holds the label: it is kept as a name, not a value.
    const bool text = Node::listSize(node->from) != 0 && node->from->front()->tag == "STRING";
    const ScopedValue<bool> mode(symbolMode, text);
    return getFirst(walkNodes(node->from, true, false, nullptr));
}

void TovrelGenerator::instructionGo(Node* node) {
    static const std::unordered_map<std::string, int> codes = {
        {"GOTO", 11}, {"ONERRGO", 51}, {"ONINTGO", 80}};
    const int code = codes.at(node->tag);
    const std::string name = tvl::toupper(node->label);
    const int label = name.empty() ? 0 : grammar->addIdentifier(name);
    grammar->addGo(node, code, name, label, walkJumpSource(node));
}

void TovrelGenerator::instructionGoSub(Node* node) {
    const std::string name = tvl::toupper(node->label);
    const int label = grammar->addIdentifier(name);
    grammar->addGo(node, 12, name, label, walkJumpSource(node));
}

void TovrelGenerator::instructionEndLabel(Node* node) {
    grammar->endLabel(node, node->tag == "RETURN" ? 14 : 52, walkNode(node->ret));
}

void TovrelGenerator::instructionLabel(Node* node) { grammar->startLabel(node, node->nameText); }

void TovrelGenerator::instructionDbgEtna(Node* node) {
    const int id = grammar->addIdentifier("DBGETNA");
    const int instruction = grammar->addInstruction(254, node, id, 0, 0, 0, 0);
    grammar->addLabel(id, instruction);
}

// --- Key, hint and WHERE parts -----------------------------------------------------------------

int TovrelGenerator::manageKey(Node* node) {
    keyExpressionCode = 322;
    if (node == nullptr) return 0;
    if (node->tag == "STRING") return grammar->addExpressionLiteral(node);
    if (node->tag == "DYN") return manageDyn(node);
    const bool bare = node->tag == "IDENT" ||
                      (node->ident != nullptr && node->className.empty() &&
                       node->abbreviation.empty() && Node::listSize(node->keyArgs) == 0);
    if (bare) {
        // A bare identifier: the key is named by the variable's value.
        keyExpressionCode = 311;
        const Node* ident = node->tag == "IDENT" ? node : node->ident;
        const int variable = grammar->getVariable(ident, identText(ident), "", 0);
        return grammar->addExpression(312, ident, variable, 0, 0, 0);
    }
    if (node->ident == nullptr || identText(node->ident).empty()) {
        walkNodes(node->keyArgs, true, false, nullptr);
        if (node->className.empty() && node->abbreviation.empty()) return 0;
        return grammar->addClass(node->abbreviation, node->className);
    }
    keyExpressionCode = 309;
    return keyVariable(node);
}

int TovrelGenerator::keyVariable(Node* node) {
    int cls = 0;
    if (!node->className.empty()) cls = grammar->addClass(node->abbreviation, node->className);
    const int variable =
        grammar->getVariable(node, identText(node->ident), node->abbreviation, cls);
    const int index = getFirst(walkNodes(node->keyArgs, true, false, nullptr));
    grammar->getExpression(variable).setHeader(index);
    return variable;
}

int TovrelGenerator::manageMaxRows(Node* node) {
    // The cell has no source position.
    return grammar->addExpression(130, nullptr, 0, walkNode(node), 0, 0);
}

int TovrelGenerator::manageHint(Node* node) {
    if (node->key == nullptr) return 0;
    return manageKey(node->key);
}

// The condition's cell is what the selection links to: a class alone is no condition.
int TovrelGenerator::manageWhere(Node* node) { return cellOperand(node->exp, "WHERE"); }

std::string TovrelGenerator::identText(const Node* node) {
    return node->nameText.empty() ? node->value.toString() : node->nameText;
}

}  // namespace grammar
