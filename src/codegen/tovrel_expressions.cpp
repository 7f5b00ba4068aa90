// Value-side nodes of the Tovrel generator: literals, empty values, names and symbols, computed
// names, class references, member chains with their indexes and suffixes, and assignments.
//
// Parse-tree slots read here: a symbol's or computed name's value is `exp`; the object before a
// member name is `object`; the member of a class reference is `ident`; the class of a value-or-
// class item is `clas` and its second value `term`; a system expression's further operands are
// `as`, `where` and `order`; an assignment's sides are `left` and `right`.
#include <algorithm>

#include "codegen/scoped_value.h"
#include "codegen/tovrel_generator.h"
#include "parser/parser.h"

namespace grammar {

namespace {

// Returns a reference, so the fallback must be static to outlive the call. An omitted list entry
// gets the tag "nullptr", which walkLensAndRanges tests for.
const std::string& tagOf(const Node* node) {
    static const std::string none = "nullptr";
    return node != nullptr ? node->tag : none;
}

}  // namespace

// Predicts when manageClassX(node, false) gives a class number instead of an expression cell: a
// letter or class name is present but no member. With neither, the result is a plain 0, so the
// answer here is false.
bool TovrelGenerator::walksToClassNumber(const Node* node) {
    return node != nullptr && node->tag == "CLAS" &&
           (node->ident == nullptr || node->ident->value.toString().empty()) &&
           !(node->abbreviation.empty() && node->className.empty());
}

// Run before a list is walked as indexes or bounds. A class number is an integer like a cell
// number, so afterwards the two could no longer be told apart. A null list passes.
void TovrelGenerator::refuseClassNumbers(const NodeList* nodes, const char* what) {
    if (nodes == nullptr) return;
    for (const Node* node : *nodes)
        if (walksToClassNumber(node)) throw grammar_exception(what);
}

// --- Literals and empty values ---------------------------------------------------------------

int TovrelGenerator::manageLiteral(Node* node) {
    // In symbol mode only STRING literals turn into symbols; other literals still become literal
    // cells.
    if (node->tag == "STRING" && symbolMode) return addSymbol(node, node->value.toString());
    return grammar->addExpressionLiteral(node);
}

int TovrelGenerator::manageNull(Node* node) { return grammar->addExpression(148, node, 0, 0, 0, 0); }

int TovrelGenerator::manageMissingValue(Node* node) { return addNullExpression(node); }

// Adds a new code 0 cell on each call. Callers link these cells through their next fields, so one
// shared cell could not stand at two places in a chain. The node may be null, as for an omitted
// index.
int TovrelGenerator::addNullExpression(Node* node) {
    return grammar->addExpression(0, node, 0, 0, 0, 0);
}

// --- Names -----------------------------------------------------------------------------------

int TovrelGenerator::addSymbol(Node* node, const std::string& text) {
    return grammar->addSymbol(node, text);
}

int TovrelGenerator::manageIdent(Node* node) {
    static const std::string none;
    // A value that is not TEXT is read as an empty name. The static string lets both branches bind
    // to a reference without a temporary.
    const std::string& text = node->value.kind == NodeValue::TEXT ? node->value.text : none;
    if (symbolMode) return addSymbol(node, text);
    return grammar->getVariable(node, text, "", 0);
}

int TovrelGenerator::manageSymbol(Node* node) {
    int symbol = 0;
    if (node->exp == nullptr) {
        symbol = addSymbol(node, node->value.toString());
    } else {
        // A bare name under exp is taken as a symbol, while a STRING is walked with the mode off
        // and so becomes an ordinary literal cell.
        const ScopedValue<bool> mode(symbolMode, node->exp->tag != "STRING");
        symbol = walkNode(node->exp);
    }
    // The FROM part (LOCK and UNLOCK) is the symbol's tail.
    if (node->source != nullptr && symbol != 0) {
        // When symbol is 0 the source is not even walked, as there is no cell whose tail could
        // hold it.
        const int from = walkNode(node->source);
        grammar->getExpression(symbol).setTail(from);
    }
    return symbol;
}

int TovrelGenerator::manageDyn(Node* node) {
    // Symbol mode is switched off because the names inside a computed name must be looked up as
    // variables, even when the whole stands where a symbol is expected.
    const ScopedValue<bool> mode(symbolMode, false);
    const int value = walkNode(node->exp);
    return grammar->addExpression(312, node->exp, value, 0, 0, 0);
}

int TovrelGenerator::manageExpression(Node* node) {
    const int value = walkNode(node);
    return grammar->addExpression(312, node, value, 0, 0, 0);
}

// --- Class references ------------------------------------------------------------------------

int TovrelGenerator::manageClassX(Node* node, bool classExpression) {
    // The result has two kinds. With a member it is a variable or symbol; without one it is a
    // class number, unless classExpression asks for a cell. Callers must know which kind they hold
    // before passing it to getExpression.
    if (node == nullptr) return 0;
    // Side result beside the return value: 314 stands for a bare class and is replaced by 312 as
    // soon as a member is found. A null node leaves the earlier value in place.
    expressionType = 314;
    const std::string member = node->ident != nullptr ? node->ident->value.toString() : "";
    int cls = 0;
    if (!node->className.empty()) {
        cls = grammar->addClass(node->abbreviation, node->className);
        if (!member.empty()) {
            expressionType = 312;
            if (symbolMode) return addSymbol(node, member);
            return grammar->getVariable(node, member, node->abbreviation, cls);
        }
    } else if (!member.empty()) {
        expressionType = 312;
        return grammar->getVariable(node, member, node->abbreviation, 0);
    }
    // Reached only without a member. The 322 cell is made for a named class, or when there is no
    // letter either, in which case cls is 0.
    if (cls != 0 || node->abbreviation.empty())
        return classExpression ? grammar->addExpression(322, node, cls, 0, 0, 0) : cls;
    // A family letter alone: its class number, no cell.
    return grammar->getVariable(node, "", node->abbreviation, 0);
}

int TovrelGenerator::manageClass(Node* node) { return manageClassX(node, false); }

// Passing true turns a named class into a 322 cell. A family letter alone still comes back as a
// class number.
int TovrelGenerator::manageCallClassParam(Node* node) { return manageClassX(node, true); }

int TovrelGenerator::manageClasXLock(Node* node) {
    const int cls = manageClassX(node, false);
    return grammar->addExpression(314, node, cls, 0, 0, 0);
}

// Wraps the class in a cell, since instructionDefault walks a list of classes and a raw class
// number has no next field to link. The first operand, which holds the value in manageVc, stays 0.
int TovrelGenerator::manageDefaultClass(Node* node) {
    const int cls = manageClassX(node, false);
    return grammar->addExpression(315, node, 0, cls, 0, 0);
}

int TovrelGenerator::manageVc(Node* node) {
    int value = 0;
    if (node->exp != nullptr) {
        const int walked = walkNode(node->exp);
        value = grammar->addExpression(312, node, walked, 0, 0, 0);
    } else {
        value = walkNode(node->term);
    }
    const int cls = manageClassX(node->clas, false);
    // The cell code tells whether a value is there: 315 carries value and class, 314 the class
    // alone. Both keep the class in the second operand.
    if (value != 0) return grammar->addExpression(315, node, value, cls, 0, 0);
    return grammar->addExpression(314, node, 0, cls, 0, 0);
}

int TovrelGenerator::operandList(Node* node, Node* operand3, Node* operand4) {
    // The third operand always fills the first position, so a fourth is never mistaken for it, and
    // a null cell closes the list. With only operand4 the chain is null, operand4, null; with
    // neither it is two null cells.
    std::vector<int> list;
    list.push_back(operand3 != nullptr ? walkNode(operand3) : addNullExpression(node));
    if (operand4 != nullptr) list.push_back(walkNode(operand4));
    list.push_back(addNullExpression(node));
    return grammar->chainExpressions(list);
}

int TovrelGenerator::manageSystem(Node* node) {
    const int value = walkNode(node->exp);
    const int e = grammar->addExpression(320, node, value, 0, 0, 0);
    const int as = walkNode(node->as);
    const int tail = operandList(node, node->where, node->order);
    Expression x = grammar->getExpression(e);
    x.setHeader(as);
    x.setType(90);
    x.setTail(tail);
    return e;
}

// --- Reference chains ------------------------------------------------------------------------

int TovrelGenerator::walkTarget(Node* node, const TargetCallback& callback) {
    // References to deque elements stay valid while other contexts are pushed and popped.
    s_Context& context = getContext();
    // Must come before the walk, because target is later used as a cell number and a class number
    // would address an unrelated cell.
    if (walksToClassNumber(node->object))
        throw grammar_exception("a class without member has no member or index");
    // Depth is above 0 while the object is walked, so a nested walkTarget knows that it is an
    // inner step. In a.b.c the step for b ends at depth 1 and the step for c at depth 0.
    ++context.depth;
    const int target = walkNode(node->object);
    --context.depth;
    // An index step returns its own target, so the same cell can come up twice; only different
    // cells count as chain steps. The innermost object is pushed first, which makes
    // targets.front() the head of the chain.
    if (std::find(context.targets.begin(), context.targets.end(), target) == context.targets.end())
        ++context.distinctTargets;
    context.targets.push_back(target);

    int result = 0;
    const auto& methods = objectMethods();
    if (const auto m = methods.find(tvl::toupper(node->nameText)); m != methods.end()) {
        context.isMethod = true;
        // With one distinct target the method applies to that cell directly. For a.b followed by a
        // method, the targets are a and b, so a 329 cell over a stands for the whole chain.
        const int object = context.distinctTargets > 1
                               ? grammar->addExpression(329, node, context.targets.front(), 0, 0, 0)
                               : target;
        result = grammar->addExpression(m->second, node, object, 0, 0, 0);
    } else {
        result = callback(node, target, context);
        if (context.throughObject && !context.isMethod) {
            // An inner step hands back the bare member cell so that the next step can link to it.
            // For a.b.c only the outermost step wraps the head a in 329.
            if (context.depth > 0) return result;
            result = grammar->addExpression(329, node, context.targets.front(), 0, 0, 0);
        }
    }
    // Only the outermost step clears the context; inner steps still need the targets and flags
    // gathered so far.
    if (context.depth == 0) clearContext();
    return result;
}

int TovrelGenerator::manageProp(Node* node) {
    return walkTarget(node, [this](Node* n, int target, s_Context& context) {
        context.throughObject = true;
        const int member = grammar->getVariable(n, n->nameText, "", 0);
        // The member is linked behind its object through the next field, which is how the 329 cell
        // made over the head reaches it. A target of 0 has no cell to link from.
        if (target > 0) grammar->chainExpressions(target, member);
        return member;
    });
}

int TovrelGenerator::manageIndex(Node* node) {
    return walkTarget(node, [this](Node* n, int target, s_Context& context) {
        // After a member or method the index is written straight into the target's header and
        // tail. On a plain variable it goes through suffix entries instead. Both ways return
        // target, so the chain goes on from the same cell.
        if (context.throughObject || context.isMethod) {
            const NodeList* args = n->args;
            refuseClassNumbers(args, "a class without member is no index or length");
            Node* single = Node::listSize(args) == 1 ? args->front() : nullptr;
            const bool range = single != nullptr && single->tag == "OP" && single->op == "RANGE";
            std::vector<int> walked;
            if (range) {
                // The bounds are kept apart because one goes to the header and the other to the
                // tail. For 2..5 the header is the cell of 2 and the tail that of 5; for 2.. the
                // added 385 cell becomes the tail.
                walked = walkNodes(single->args, false, true, nullptr);
                if (Node::listSize(single->args) == 1)
                    walked.push_back(grammar->addExpression(385, n, 0, 0, 0, 0));
            } else {
                walked = walkNodes(args, true, true, nullptr);
            }
            Expression t = grammar->getExpression(target);
            t.setHeader(getFirst(walked));
            t.setTail(range && walked.size() >= 2 ? getLast(walked) : 0);
            return target;
        }
        std::vector<s_LenAndRange> entries;
        walkLensAndRanges(n->args, entries, 0, false, true);
        chainLenAndRanges(target, entries, 0);
        return target;
    });
}

// --- Suffix entries --------------------------------------------------------------------------

void TovrelGenerator::pushLengthOrRange(Node* node, std::vector<s_LenAndRange>& entries,
                                        bool lengthMode, bool context) {
    if (walksToClassNumber(node)) throw grammar_exception("a class without member is no index or length");
    const int n = walkNodeWithContext(node, context);
    // Only one field is filled. An upper left at 0 is what marks a single index for
    // fixLenAndRange.
    s_LenAndRange entry;
    (lengthMode ? entry.length : entry.lower) = n;
    entries.push_back(entry);
}

void TovrelGenerator::pushRange(Node* node, std::vector<s_LenAndRange>& entries, int openCode,
                                bool context) {
    const NodeList* bounds = node->args;
    if (Node::listSize(bounds) == 0) return;
    refuseClassNumbers(bounds, "a class without member is no index or length");
    s_LenAndRange entry;
    entry.lower = walkNodeWithContext(bounds->front(), context);
    // An open range still gets an upper cell, so it is not taken for a single index. A range
    // without bounds adds no entry at all.
    entry.upper = bounds->size() == 2 ? walkNodeWithContext(bounds->back(), context)
                                      : grammar->addExpression(openCode, node, 0, 0, 0, 0);
    entries.push_back(entry);
}

int TovrelGenerator::walkLensAndRanges(const NodeList* nodes, std::vector<s_LenAndRange>& entries,
                                       int kind, bool lengthMode, bool context) {
    const int openCode = kind == 0 ? 385 : 0;
    bool indexSeen = false;
    bool rangeSeen = false;
    bool fill = false;
    // The count covers entries already in the vector, not just those added by this call.
    // instructionVariableDeclaration relies on the first call's result to know how many are
    // lengths.
    if (nodes == nullptr) return static_cast<int>(entries.size());
    for (Node* node : *nodes) {
        const std::string& tag = tagOf(node);
        if (tag == "INTEGER" || tag == "IDENT" || tag == "INDEX" || tag == "CLAS" ||
            (tag == "OP" && node->op != "RANGE")) {
            pushLengthOrRange(node, entries, lengthMode, context);
            indexSeen = true;
            // Fillers are needed once single indexes and ranges are mixed, whichever came first.
            // Both flags stay set, so fill remains true for the rest of the list.
            fill = rangeSeen;
        } else if (tag == "nullptr") {
            // An omitted dimension takes a null cell for each bound to keep its position; an
            // omitted length adds nothing.
            if (!lengthMode) {
                s_LenAndRange entry;
                entry.lower = addNullExpression(node);
                entry.upper = addNullExpression(node);
                entries.push_back(entry);
            }
        } else if (tag == "OP") {
            pushRange(node, entries, openCode, context);
            rangeSeen = true;
            fill = indexSeen;
        } else {
            pushLengthOrRange(node, entries, lengthMode, context);
        }
        // Runs after each item, so the last entry is normally the one just added and the earlier
        // ones already have their fillers.
        fixLenAndRange(entries, fill, node);
    }
    return static_cast<int>(entries.size());
}

void TovrelGenerator::fixLenAndRange(std::vector<s_LenAndRange>& entries, bool fill, Node* node) {
    if (!fill || entries.empty()) return;
    // Counts positions lacking an upper cell. Signed, as the subtractions can outweigh the
    // additions; the loop below then adds nothing.
    long count = 0;
    for (const s_LenAndRange& e : entries) {
        if (e.upper == 0) ++count;
        if (e.fillerLink != 0) --count;
        if (e.length != 0) --count;
    }
    int first = 0;
    int last = 0;
    for (long i = 0; i < count; ++i) {
        const int cell = addNullExpression(node);
        if (last != 0) grammar->getExpression(last).setNext(cell);
        if (first == 0) first = cell;
        last = cell;
    }
    // Keeps the upper chain in step with the lower one. For i, j..k one filler F is linked before
    // k and kept in fillerLink, giving F, k beside i, j. If a single index m follows, its own
    // filler becomes its upper and is linked after k.
    s_LenAndRange& tail = entries.back();
    if (tail.upper != 0) {
        if (last != 0) grammar->getExpression(last).setNext(tail.upper);
        tail.fillerLink = first;
    } else {
        tail.upper = last;
    }
}

void TovrelGenerator::chainLenAndRanges(int target, const std::vector<s_LenAndRange>& entries,
                                        size_t count) {
    if (entries.empty()) return;
    // A count of 0 means all entries; otherwise it is capped so that the entry at i + 1 always
    // exists.
    const size_t n = count == 0 ? entries.size() : std::min(count, entries.size());
    const auto cell = [this](int e) { return grammar->getExpression(e); };
    if (entries[0].length != 0) cell(target).setType(entries[0].length);
    // True until the target's tail is set. Only the first upper cell found may become the tail,
    // since later ones are reached through next links.
    bool open = true;
    const auto pairStep = [&](size_t i) {
        if (entries[i].lower != 0) cell(entries[i].lower).setNext(entries[i + 1].lower);
        if (entries[i].upper != 0) cell(entries[i].upper).setNext(entries[i + 1].upper);
    };
    if (cell(target).getHeader() == 0) {
        if (entries[0].lower != 0) cell(target).setHeader(entries[0].lower);
        if (entries[0].upper != 0) {
            cell(target).setTail(entries[0].upper);
            open = false;
        }
        if (n < 2) return;
        // When entry 0 holds only a length it has no lower cell, so the header has to come from
        // entry 1.
        if (entries[0].lower != 0) pairStep(0);
        else if (entries[1].lower != 0) cell(target).setHeader(entries[1].lower);
    } else {
        if (n < 2) return;
        if (entries[1].lower != 0) cell(target).setHeader(entries[1].lower);
    }
    for (size_t i = 1;; ++i) {
        if (open) {
            // A filler run must win over the bound it leads to, or the fillers would drop out of
            // the chain. The max relies on fillers, added after that bound, having the higher cell
            // number.
            const int m = std::max(entries[i].fillerLink, entries[i].upper);
            if (m != 0) {
                cell(target).setTail(m);
                open = false;
            }
        }
        if (i + 1 >= n) break;
        pairStep(i);
    }
}

// --- Assignments -----------------------------------------------------------------------------

int TovrelGenerator::manageAssign(Node* target, Node* value, int mode) {
    const int t = walkNode(target);
    const int v = walkNode(value);
    // A class target whose member name is empty forces mode 1, whatever operator the caller
    // passed.
    if (target != nullptr && target->tag == "CLAS" && target->ident != nullptr &&
        target->ident->value.toString().empty())
        mode = 1;
    return grammar->addInstruction(255, target, t, v, 0, mode, 0);
}

int TovrelGenerator::manageAssignUpdate(Node* node) {
    const auto& table = assignOperators();
    const auto found = table.find(node->op);
    // An operator that is not in the table gives mode 0.
    return manageAssign(node->left, node->right, found != table.end() ? found->second : 0);
}

}  // namespace grammar
