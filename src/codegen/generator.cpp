// Generation entry, statement and expression dispatch, and the shared operator dispatch.
#include "codegen/generator.h"

#include "foundation/log.h"
#include "store/driver.h"

namespace grammar {

namespace {

// What an operator text dispatches to, and the code handed on.
enum class operator_kind { STANDARD, SET, MISC };
struct operator_entry {
    operator_kind kind;
    int code;  // the evaluator's expression code, or the code handed to manageAssign
};

const TextMap<operator_entry>& operators() {
    using K = operator_kind;
    // For SET the code is the character of the arithmetic to combine with the assignment, so
    // PLUSEQ hands '+' to manageAssign and plain SET hands 0. The MISC entries carry a 0 that
    // manageOperator doesn't read.
    static const TextMap<operator_entry> table = {
        {"USUB", {K::STANDARD, 256}}, {"NOT", {K::STANDARD, 257}}, {"ADD", {K::STANDARD, 258}},
        {"SUB", {K::STANDARD, 259}},  {"MUL", {K::STANDARD, 260}}, {"DIV", {K::STANDARD, 261}},
        {"POW", {K::STANDARD, 262}},  {"OR", {K::STANDARD, 264}},  {"XOR", {K::STANDARD, 265}},
        {"AND", {K::STANDARD, 266}},  {"GT", {K::STANDARD, 267}},  {"GE", {K::STANDARD, 268}},
        {"LT", {K::STANDARD, 269}},   {"LE", {K::STANDARD, 270}},  {"EQ", {K::STANDARD, 271}},
        {"NE", {K::STANDARD, 272}},   {"SET", {K::SET, 0}},        {"PLUSEQ", {K::SET, '+'}},
        {"MINUSEQ", {K::SET, '-'}},   {"MULEQ", {K::SET, '*'}},    {"DIVEQ", {K::SET, '/'}},
        {"UADD", {K::MISC, 0}},       {"RANGE", {K::MISC, 0}}};
    return table;
}

}  // namespace

Generator::~Generator() = default;

void Generator::open() { grammar->open(); }

int Generator::close(Node*) { return grammar->close(false); }

int Generator::generate(const std::string& text, grctx* program) {
    // The previous builder goes first, so that when the Grammar constructor throws, getGrammar
    // gives null rather than the builder of an earlier text.
    grammar.reset();
    try {
        grammar = std::make_unique<Grammar>(program);
        if (parser == nullptr) throw grammar_exception("no parser for this generator");
        Node* root = parser->parseGrammar(text);
        const int r = mapStatements(root);
        // A negative close status leaves gr_entry untouched; a result of 0 or more becomes the
        // entry point.
        if (r < 0) return r;
        grammar->setFirstNode(r);
        return r;
    } catch (const grammar_exception& e) {
        tvl::log::trace(tvl::log::GENERAL, "Exception in Generator::generate:%s", e.what());
        tvl::log::trace(tvl::log::GENERAL, "Script error:%s", e.what());
        tvl::log::trace(tvl::log::GENERAL, "Script source:%s", shown_nul(text).c_str());
        return compile_error_at(e.line(), e.column(), e.cause(), e.excerpt());
    }
}

// Runs open, the statement handlers in list order, then close, whose result alone is returned. A
// null root still goes through open and close; a tag without a handler throws, and close is then
// skipped.
int Generator::mapStatements(Node* root) {
    open();
    if (root != nullptr && root->statements != nullptr) {
        for (Node* statement : *root->statements) {
            if (statement == nullptr) continue;
            const Handler* handler = statementCache.find(statement->tag);
            if (handler == nullptr)
                throw grammar_exception("mapStatements found no function  for " + statement->tag +
                                        " " + statement->op);
            (*handler)(statement);
        }
    }
    return close(root);
}

// The default handler serves only a null node; a node with an unregistered tag throws even when a
// default is given.
int Generator::walkNode(Node* node, const Handler* defaultHandler) {
    if (node == nullptr) return defaultHandler != nullptr ? (*defaultHandler)(nullptr) : 0;
    const Handler* handler = expressionCache.find(node->tag);
    if (handler == nullptr)
        throw grammar_exception("walkNode found no conversion for expression " + node->tag + " " +
                                node->op);
    return (*handler)(node);
}

// Results keep the position of their nodes, a null node counting as 0, so getAt can pick an
// operand by its index. This base version ignores the flag and the overrides.
std::vector<int> Generator::walkNodes(const NodeList* nodes, bool chain, bool, const HandlerMap*) {
    std::vector<int> results;
    if (nodes == nullptr) return results;
    int previous = 0;
    for (Node* node : *nodes) {
        const int r = node != nullptr ? walkNode(node) : 0;
        // Only neighbours are linked, so a 0 interrupts the chain: results 5, 0, 7 leave cell 5
        // without a link to 7.
        if (chain && previous > 0) grammar->chainExpressions(previous, r);
        results.push_back(r);
        previous = r;
    }
    return results;
}

int Generator::manageOperator(Node* node) {
    const std::string& text = node->op;
    const auto found = operators().find(text);
    if (found == operators().end())
        throw grammar_exception("The operator " + text + " isn't managed");
    switch (found->second.kind) {
    case operator_kind::STANDARD: return manageStandardOperator(node, found->second.code);
    case operator_kind::SET: return manageSetOperator(node, found->second.code);
    case operator_kind::MISC: break;
    }
    return manageMiscOperator(node);
}

int Generator::manageStandardOperator(Node* node, int code) {
    const NodeList* args = node->args;
    const size_t count = args != nullptr ? args->size() : 0;
    // Operands are walked before the operator's own cell is added, so their cells exist when it
    // links to them. A missing operand gives 0, and operands past the second aren't walked.
    const int first = walkNode(count > 0 ? args->front() : nullptr);
    const int second = count > 1 ? walkNode(*std::next(args->begin())) : 0;
    return grammar->addExpression(code, node, 0, first, second, 0);
}

// Assignments read their operands from left and right, not from args like the other kinds.
int Generator::manageSetOperator(Node* node, int code) {
    return manageAssign(node->left, node->right, code);
}

int Generator::manageAssign(Node*, Node*, int) { return 0; }

// No cell is built for the operator itself: UADD yields its operand's cell, and a RANGE over cells
// 4 and 5 yields 4 with 5 linked behind it.
int Generator::manageMiscOperator(Node* node) {
    return getFirst(walkNodes(node->args, true, false, nullptr));
}

int Generator::getFirst(const std::vector<int>& values) {
    return values.empty() ? 0 : values.front();
}

int Generator::getLast(const std::vector<int>& values) {
    return values.empty() ? 0 : values.back();
}

// An index outside the vector reads as 0, the same as an operand that built no cell.
int Generator::getAt(const std::vector<int>& values, int index) {
    return index >= 0 && static_cast<size_t>(index) < values.size()
               ? values[static_cast<size_t>(index)]
               : 0;
}

}  // namespace grammar
