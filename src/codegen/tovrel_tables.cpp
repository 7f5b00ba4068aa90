// Table declarations and set statements in the Tovrel generator: FILES with its FILE items, LINK
// with its LINKITEM items, UPDATE, LOCK and UNLOCK; and the WHEREKEY, ORDER, ORDERITEM and
// FIELD clauses.
//
// Parse-tree slots read here: FILES keeps its scope word in `mode` and its items in `files`; a
// FILE item its name in `name` (a STRING node, or a DYN node for a computed or quoted name), a
// computed name after "=" in `exp`, its class in `clas`, its columns in `variables`, its
// sources in `variable` and `system`, its WHERE and ORDER parts in `where` and `order`. LINK
// keeps its class in `clas`, its items in `items` and its AS part in `as`; a LINKITEM its key in
// `key`, its values in `values` and in `linkFlag` whether the match is exact ("=", set) or
// approximate ("~=", clear). UPDATE keeps its class
// in `clas` and its assignments in `assignments`; LOCK its classes in `classes`, its names in
// `symbols` and its lock wait in `with`. WHEREKEY and ORDER keep the key name in `keyName`,
// the key indexes in `keyIndex`; WHEREKEY its values in `keyValues`; ORDER its items in
// `orderItems`, its ORDER WITH expression in `orderExp` and its direction in `direction`, or
// after BY KEY in `keyDirection`, as an ORDERITEM does.
#include "codegen/tovrel_generator.h"
#include "parser/parser.h"

namespace grammar {

namespace {

// The class number of a class reference node, 0 for none.
int classOf(Grammar& g, const Node* node) {
    if (node == nullptr || (node->className.empty() && node->abbreviation.empty())) return 0;
    return g.addClass(node->abbreviation, node->className);
}

// Links the next of the last cell of the chain starting at `first` to `next`.
void appendToChain(Grammar& g, int first, int next) {
    int last = first;
    while (g.getExpression(last).getNext() != 0) last = g.getExpression(last).getNext();
    g.getExpression(last).setNext(next);
}

}  // namespace

int TovrelGenerator::getOrderDirection(int direction) {
    return direction == 1 ? 122 : direction == -1 ? 123 : 0;
}

void TovrelGenerator::instructionFiles(Node* node) {
    const int first = getFirst(walkNodes(node->files, true, false, nullptr));
    grammar->addInstruction(20, node, first, 0, 0, getModeOrScope(node->mode, 0), 0);
}

int TovrelGenerator::manageFile(Node* node) {
    Grammar& g = *grammar;
    int result = 0;
    if (node->name != nullptr && node->name->tag == "STRING") {
        result = g.addSymbolExpression(node->name);
    } else if (node->name != nullptr && node->name->tag == "DYN") {
        result = g.addExpression(315, node, walkNode(node->name->exp), 0, 0, 0);
    }
    if (node->exp != nullptr) result = g.addExpression(315, node, walkNode(node->exp), 0, 0, 0);
    const int cls = classOf(g, node->clas);
    if (result == 0 && cls != 0) result = g.addExpression(314, node, 0, cls, 0, 0);
    HandlerMap overrides;
    if (node->variable != nullptr)
        overrides.emplace("VAR", [this](Node* n) { return manageVarFile(n); });
    const int columns = getFirst(walkNodes(node->variables, true, false,
                                           node->variable != nullptr ? &overrides : nullptr));
    int source = 0;
    if (node->system != nullptr) {
        source = walkNode(node->system);
        const int var2 = getFirst(walkNodes(node->system->systemArgs, true, false, nullptr));
        const int variable = walkNode(node->system->variable);
        if (variable != 0) {
            g.getExpression(source).setNext(variable);
            const int tail = g.getExpression(variable).getTail();
            if (tail != 0) appendToChain(g, tail, var2);
        }
    } else if (node->variable != nullptr) {
        source = walkNode(node->variable);
    }
    if (result != 0) {
        const int selection = node->where != nullptr ? walkNode(node->where)
                                                     : g.addExpression(0, node, 0, 0, 0, 0);
        const int order = walkNode(node->order);
        if (order != 0) g.getExpression(selection).setNext(order);
        g.getExpression(result).setHeader(cls);
        g.getExpression(result).setTail(selection);
        return result;
    }
    if (source != 0) {
        const int tail = g.getExpression(source).getTail();
        if (tail != 0) appendToChain(g, tail, columns);
        return source;
    }
    return 0;
}

int TovrelGenerator::manageVarFile(Node* node) { return typedColumn(node, true); }

int TovrelGenerator::manageSqlDecl(Node* node) { return typedColumn(node, false); }

int TovrelGenerator::typedColumn(Node* node, bool declare) {
    const RuntimeType& type = getRuntimeType(node->type);
    const std::string name = declare ? tvl::toupper(node->nameText) : node->nameText;
    const int variable = declare ? grammar->declVariable(node, name, 0, "")
                                 : grammar->getVariable(node, name, "", 0);
    std::vector<s_LenAndRange> entries;
    walkLensAndRanges(node->lens, entries, 1, type.lengthClause, false);
    walkLensAndRanges(node->ranges, entries, 1, false, false);
    chainLenAndRanges(variable, entries, 0);
    return grammar->addExpression(0, node, 0, 0, variable, type.valueType);
}

void TovrelGenerator::fileInstructionLink(Node* node) {
    grammar->startLink(node);
    const int cls = manageClassX(node->clas, false);
    walkNodes(node->items, false, false, nullptr);
    const int as = walkNode(node->as);
    const int selection =
        node->where != nullptr ? walkNode(node->where) : addNullExpression(node);
    const int order = walkNode(node->order);
    if (order != 0) grammar->getExpression(selection).setNext(order);
    grammar->endLink(node, cls, as, selection);
}

int TovrelGenerator::manageLinkItem(Node* node) {
    const int key = walkNode(node->key);
    const int first = getFirst(walkNodes(node->values, true, false, nullptr));
    // An exact match ("=") reads with mode 6, an approximate one ("~=") with mode 8.
    grammar->addInstruction(16, node, key, node->linkFlag ? 6 : 8, first, keyExpressionCode, 0);
    return key;
}

void TovrelGenerator::fileInstructionUpdate(Node* node) {
    Grammar& g = *grammar;
    g.startUpdate(node);
    const int cls = manageClassX(node->clas, false);
    const int condition = node->where != nullptr ? walkNode(node->where) : addNullExpression(node);
    const int filter = g.addExpression(321, node, cls, condition, 0, 0);
    const int lockWait = walkNode(node->with);
    const std::vector<int> assignments = walkNodes(node->assignments, false, false, nullptr);
    if (node->where == nullptr)
        g.getExpression(filter).setHeader(g.addExpression(335, node, 35, 0, 0, 0));
    g.endUpdate(node, filter, lockWait, getFirst(assignments));
}

void TovrelGenerator::fileInstructionXLock(Node* node) {
    HandlerMap overrides;
    overrides.emplace("CLAS", [this](Node* n) { return manageClasXLock(n); });
    const int classes = getFirst(walkNodes(node->classes, true, false, &overrides));
    const int symbols = getFirst(walkNodes(node->symbols, true, false, nullptr));
    grammar->addInstruction(node->tag == "LOCK" ? 41 : 42, node, classes + symbols,
                            walkNode(node->with), 0, 0, 0);
}

int TovrelGenerator::manageWhereKey(Node* node) {
    int key = 0;
    if (!node->keyName.empty()) {
        const int index = getFirst(walkNodes(node->keyIndex, true, false, nullptr));
        key = grammar->addExpression(114, node, grammar->addIdentifier(node->keyName), 0, index,
                                     0);
    }
    const int first = getFirst(walkNodes(node->keyValues, true, false, nullptr));
    return grammar->addExpression(335, node, getKeyOperator(node->op), first, key, 0);
}

int TovrelGenerator::manageOrder(Node* node) {
    if (Node::listSize(node->expressions) != 0)
        return getFirst(walkNodes(node->expressions, true, false, nullptr));
    const int index = getFirst(walkNodes(node->keyIndex, true, false, nullptr));
    const int name = node->keyName.empty() ? 0 : grammar->addIdentifier(node->keyName);
    const int item = getFirst(walkNodes(node->orderItems, true, false, nullptr));
    const int expression = walkNode(node->orderExp);
    const int ordering = item + expression;
    if (name == 0 && index == 0 && ordering == 0) return 0;
    // After BY KEY the direction written after the key indexes is kept apart.
    const int direction = node->direction != 0 ? node->direction : node->keyDirection;
    const int header = ordering != 0 ? ordering : getOrderDirection(direction);
    return grammar->addExpression(expression != 0 ? 327 : 114, node, name, header, index,
                                  ordering != 0 ? 1 : 0);
}

int TovrelGenerator::manageOrderItem(Node* node) {
    const int value = cellOperand(node->exp, "ORDERITEM");
    if (node->keyDirection == -1 || node->direction == -1)
        return grammar->addExpression(332, node, 0, value, 0, 0);
    return value;
}

int TovrelGenerator::manageField(Node*) { return 0; }

}  // namespace grammar
