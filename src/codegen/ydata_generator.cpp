/*
 * Compiles a filter text into the engine's expression cells, using the parser this generator owns
 * and the shared walking code of its base class. The constructor binds each node tag to a handler;
 * from the top operator down, handlers walk their operands first and then build a cell that refers
 * to the resulting cell numbers. Operators and function calls are chosen by name from two static
 * tables. The entry function creates one generator per call and gives it the field map before
 * generating, so no generator state passes from one filter to the next.
 */
#include "codegen/ydata_generator.h"

#include <algorithm>

#include "codegen/tovrel_generator.h"
#include "store/driver.h"

namespace grammar {

namespace {

// A built-in function of the filters: its engine code, whether its argument cells are chained
// through next, and whether the call cell is typed as an expression (312).
struct s_runtimeFunction {
    int32_t code;
    bool chained;
    bool typed;
};

// Named because the call handler tests for it: a POW cell carries no argument count.
constexpr int POW = 262;
constexpr int TYPE_EXPRESSION = 312;

const std::unordered_map<std::string, s_runtimeFunction>& runtimeFunctions() {
    static const std::unordered_map<std::string, s_runtimeFunction> table = {
        {"ABS", {30, true, false}},       {"ASCII", {39, true, false}},
        {"CHAR", {47, true, false}},      {"DAY", {42, true, false}},
        {"LEFT", {55, true, false}},      {"LEN", {37, true, false}},
        {"LOWER", {96, true, true}},      {"MONTH", {41, false, false}},
        {"POW", {POW, false, false}},     {"RIGHT", {56, true, false}},
        {"ROUND", {33, true, false}},     {"SUBSTRING", {57, true, false}},
        {"UPPER", {95, true, true}},      {"YEAR", {40, true, false}},
    };
    return table;
}

using Own = int (YDataGenerator::*)(Node*);

// Operators compiled here rather than by the base class. The entries are member pointers, so one
// table serves all instances.
const std::unordered_map<std::string, Own>& operatorHandlers() {
    static const std::unordered_map<std::string, Own> table = {
        {"BETWEEN", &YDataGenerator::manageOperatorBetween},
        {"IN", &YDataGenerator::manageOperatorIn},
        {"LIKE", &YDataGenerator::manageOperatorLike},
        {"MOD", &YDataGenerator::manageOperatorMod},
        {"NOT", &YDataGenerator::manageOperatorNot},
    };
    return table;
}

// An entry left out of a value or argument list ("(1,,3)", "(,2)", "(1,)") or a list with none
// ("()") would compile to a list that silently lacks values: the walk links no cell past an
// empty entry. Filters come from outside, so such a list is refused.
void refuseEmptyEntries(const NodeList* list, const std::string& owner) {
    // A null list passes; only a list that exists is checked for being empty or having gaps.
    if (list == nullptr) return;
    if (list->empty() || std::find(list->begin(), list->end(), nullptr) != list->end())
        throw grammar_exception("Empty entry in the list of " + owner);
}

}  // namespace

YDataGenerator::YDataGenerator() : ydataParser(std::make_unique<YDataParser>()) {
    parser = ydataParser.get();
    statementHandlers.emplace("EXPRESSION", [this](Node* n) { return expression(n); });
    const std::pair<const char*, Own> rows[] = {
        {"DATE", &YDataGenerator::manageLiteral},     {"DATETIME", &YDataGenerator::manageLiteral},
        {"DECIMAL", &YDataGenerator::manageLiteral},  {"INTEGER", &YDataGenerator::manageLiteral},
        {"STRING", &YDataGenerator::manageLiteral},   {"NULLDATE", &YDataGenerator::manageLiteral},
        {"NULL", &YDataGenerator::manageNull},        {"IDENT", &YDataGenerator::manageIdent},
        {"FCALL", &YDataGenerator::manageFcall},
    };
    // The init-capture copies the member pointer into the handler, which outlives both the loop
    // variable and the local array.
    for (const auto& [tag, member] : rows)
        expressionHandlers.emplace(tag, [this, member = member](Node* n) { return (this->*member)(n); });
    expressionHandlers.emplace("OP", [this](Node* n) { return manageOperator(n); });
}

// The borrowed pointer is cleared before its owner is freed, so the base destructor, which runs
// later, finds null and not a dead parser. The node log is written once the parser is gone.
YDataGenerator::~YDataGenerator() {
    parser = nullptr;
    ydataParser.reset();
    Node::logAllocatedNodes();
}

// Goes straight to the operator lookup and not through the tag handlers, which would accept a lone
// identifier or literal.
int YDataGenerator::expression(Node* node) {
    // The top of a filter must be an operator: a single term fails with an empty name.
    if (node->exp == nullptr) throw grammar_exception("The operator  isn't managed");
    result = manageOperator(node->exp);
    return result;
}

int YDataGenerator::manageOperator(Node* node) {
    if (const auto own = operatorHandlers().find(node->op); own != operatorHandlers().end())
        return (this->*own->second)(node);
    // The qualified call is needed: an unqualified one would find this same method and recurse
    // without end.
    return Generator::manageOperator(node);
}

int YDataGenerator::manageOperatorNot(Node* node) {
    return grammar->addExpression(257, node, 0, walkNode(node->exp), 0, 0);
}

int YDataGenerator::manageOperatorLike(Node* node) {
    const std::vector<int> operands = walkNodes(node->args, true, false, nullptr);
    return grammar->addExpression(190, node, 0, getFirst(operands), 0, 0);
}

// The bounds are walked unchained because each has its own link in the pair cell. For x between 2
// and 5, cell 266 has header 2 and tail 5, and cell 191 has header x and tail 266.
int YDataGenerator::manageOperatorBetween(Node* node) {
    const int tested = walkNode(node->exp);
    const std::vector<int> bounds = walkNodes(node->args, false, false, nullptr);
    const int pair = grammar->addExpression(266, node, 0, getFirst(bounds), getLast(bounds), 0);
    return grammar->addExpression(191, node, 0, tested, pair, 0);
}

// The tested value becomes the head of the value chain, and the result of cell 98 over that chain
// is then set against a constant 0. For x in (1, 2), the chain is x, 1, 2; cell 98 has x as
// header, and the returned cell 272 has 98 as header and the zero as tail.
int YDataGenerator::manageOperatorIn(Node* node) {
    refuseEmptyEntries(node->args, "IN");
    const int tested = walkNode(node->exp);
    const std::vector<int> values = walkNodes(node->args, true, false, nullptr);
    grammar->chainExpressions(tested, getFirst(values));
    const int find = grammar->addExpression(98, node, 0, tested, 0, 0);
    const int zero = grammar->addExpression(302, node, grammar->addInteger(0), 0, 0, 0);
    return grammar->addExpression(272, node, 0, find, zero, 0);
}

// Null has its own code, 384, which keeps it distinct from an integer zero such as the 302 cell
// built for IN, although it too points to a stored 0.
int YDataGenerator::manageNull(Node* node) {
    return grammar->addExpression(384, node, grammar->addLargeInteger(0), 0, 0, 0);
}

int YDataGenerator::manageIdent(Node* node) {
    const std::string name = node->value.toString();
    if (node->className.empty()) return grammar->getVariable(node, name, "", 0);
    // A mapped field is an ordinary variable of its class, even under a system variable's name.
    int reference = grammar->getVariable(node, name, "", 0);
    // A code other than 309 means the name resolved to something else, such as a system variable;
    // that cell is left unused and a plain variable cell is built on the field's identifier.
    if (grammar->getExpression(reference).getCode() != 309)
        reference = grammar->addExpression(309, node, grammar->getIdentId(name, "", 0), 0, 0, 0);
    const int identifier = grammar->getExpression(reference).getToObject();
    grammar->addIdentifier(name);
    const int cls = grammar->addIdentifier(node->className);
    const int variable = grammar->addIdentifier(node->sigmaVariable);
    // With an abbreviation the class is registered under it; without one, by its name's identifier
    // alone.
    const int owner = !node->abbreviation.empty() ? grammar->addClass(node->abbreviation, node->className)
                                                  : grammar->addClass(cls);
    Ident id = grammar->getIdent(identifier);
    id.setClass(owner);
    id.setIdentId(variable);
    grammar->getExpression(reference).linkToObject(identifier);
    return reference;
}

// The argument count goes in the object link and the first argument in the header. LEFT(x, 3)
// gives code 55, count 2, header x and tail 0, the 3 being reached through next. POW(x, 2) gives
// code 262, count 0, header x and tail 2.
int YDataGenerator::manageFcall(Node* node) {
    const auto found = runtimeFunctions().find(node->nameText);
    if (found == runtimeFunctions().end())
        throw grammar_exception("The function " + node->nameText + " isn't managed");
    const s_runtimeFunction& f = found->second;
    refuseEmptyEntries(node->args, node->nameText);
    const std::vector<int> args = walkNodes(node->args, f.chained, false, nullptr);
    const int first = getFirst(args);
    // Only an unchained call needs the tail, as a chained one reaches its later arguments through
    // next. The size test keeps MONTH(d) from repeating its single argument there.
    const int second = !f.chained && args.size() >= 2 ? getLast(args) : 0;
    const int count = f.code == POW ? 0 : static_cast<int>(args.size());
    return grammar->addExpression(f.code, node, count, first, second, f.typed ? TYPE_EXPRESSION : 0);
}

int ydata_translate(const std::map<std::string, std::string>& fields, const std::string& text,
                    grctx* program) {
    // Like every compile entry, no exception leaves it: it ends as error 26 or 31.
    return guardedCompilation(text.c_str(), [&] {
        YDataGenerator generator;
        generator.setFields(YDataParser::FieldMap(fields.begin(), fields.end()));
        return generator.generate(text, program);
    });
}

// Must run before a filter is translated through this pointer.
void register_ydata_translator() { Compiler_parts.ydata_translate = ydata_translate; }

}  // namespace grammar
