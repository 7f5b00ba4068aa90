// Generation entry, statement and expression dispatch, and the shared operator dispatch.
#include "codegen/generator.h"

#include "foundation/log.h"
#include "store/driver.h"

namespace grammar {

namespace {

// Operator text -> expression code of the evaluator's operator.
const std::unordered_map<std::string, int>& standardOperators() {
    static const std::unordered_map<std::string, int> table = {
        {"USUB", 256}, {"NOT", 257}, {"ADD", 258}, {"SUB", 259}, {"MUL", 260}, {"DIV", 261},
        {"POW", 262},  {"OR", 264},  {"XOR", 265}, {"AND", 266}, {"GT", 267},  {"GE", 268},
        {"LT", 269},   {"LE", 270},  {"EQ", 271},  {"NE", 272}};
    return table;
}

// Assignment operator text -> the code handed to manageAssign.
const std::unordered_map<std::string, int>& setOperators() {
    static const std::unordered_map<std::string, int> table = {
        {"SET", 0}, {"PLUSEQ", '+'}, {"MINUSEQ", '-'}, {"MULEQ", '*'}, {"DIVEQ", '/'}};
    return table;
}

}  // namespace

Generator::~Generator() = default;

void Generator::open() { grammar->open(); }

int Generator::close(Node*) { return grammar->close(false); }

int Generator::generate(const std::string& text, grctx* program) {
    grammar.reset();
    try {
        grammar = std::make_unique<Grammar>(program);
        if (parser == nullptr) throw grammar_exception("no parser for this generator");
        Node* root = parser->parseGrammar(text);
        const int r = mapStatements(root);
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

int Generator::mapStatements(Node* root) {
    open();
    if (root != nullptr && root->statements != nullptr) {
        for (Node* statement : *root->statements) {
            if (statement == nullptr) continue;
            const auto found = statementHandlers.find(statement->tag);
            if (found == statementHandlers.end())
                throw grammar_exception("mapStatements found no function  for " + statement->tag +
                                        " " + statement->op);
            found->second(statement);
        }
    }
    return close(root);
}

int Generator::walkNode(Node* node, const Handler* defaultHandler) {
    if (node == nullptr) return defaultHandler != nullptr ? (*defaultHandler)(nullptr) : 0;
    const auto found = expressionHandlers.find(node->tag);
    if (found == expressionHandlers.end())
        throw grammar_exception("walkNode found no conversion for expression " + node->tag + " " +
                                node->op);
    return found->second(node);
}

std::vector<int> Generator::walkNodes(const NodeList* nodes, bool chain, bool, const HandlerMap*) {
    std::vector<int> results;
    if (nodes == nullptr) return results;
    int previous = 0;
    for (Node* node : *nodes) {
        const int r = node != nullptr ? walkNode(node) : 0;
        if (chain && previous > 0) grammar->chainExpressions(previous, r);
        results.push_back(r);
        previous = r;
    }
    return results;
}

int Generator::manageOperator(Node* node) {
    const std::string& text = node->op;
    if (const auto s = standardOperators().find(text); s != standardOperators().end())
        return manageStandardOperator(node, s->second);
    if (const auto s = setOperators().find(text); s != setOperators().end())
        return manageSetOperator(node, s->second);
    if (text == "UADD" || text == "RANGE") return manageMiscOperator(node);
    throw grammar_exception("The operator " + text + " isn't managed");
}

int Generator::manageStandardOperator(Node* node, int code) {
    const NodeList* args = node->args;
    const size_t count = args != nullptr ? args->size() : 0;
    const int first = walkNode(count > 0 ? args->front() : nullptr);
    const int second = count > 1 ? walkNode(*std::next(args->begin())) : 0;
    return grammar->addExpression(code, node, 0, first, second, 0);
}

int Generator::manageSetOperator(Node* node, int code) {
    return manageAssign(node->left, node->right, code);
}

int Generator::manageAssign(Node*, Node*, int) { return 0; }

int Generator::manageMiscOperator(Node* node) {
    return getFirst(walkNodes(node->args, true, false, nullptr));
}

int Generator::getFirst(const std::vector<int>& values) {
    return values.empty() ? 0 : values.front();
}

int Generator::getLast(const std::vector<int>& values) {
    return values.empty() ? 0 : values.back();
}

int Generator::getAt(const std::vector<int>& values, int index) {
    return index >= 0 && static_cast<size_t>(index) < values.size()
               ? values[static_cast<size_t>(index)]
               : 0;
}

}  // namespace grammar
