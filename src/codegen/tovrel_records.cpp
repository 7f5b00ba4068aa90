// Record statements in the Tovrel generator: READ, READLOCK and LOOK with their riders, WRITE,
// WRITEB and FLUSH, the keyed REWRITE, REWRITEBYKEY and DELETEBYKEY, DELETE, CLOSE and
// LOGICCLOSE; and the key-operator table they share with the key loops.
//
// Parse-tree slots read here: the key part is `key`, the position text `op`, the value list
// `values`, the hint `hint`, READLOCK's lock-wait expression `lockWait`, the stability flag
// `stabilityFlag`; a DELETE's key index list is the key's `keyArgs` and its WHERE part `where`;
// WRITE's class is `clas`; CLOSE keeps its scope word in `scope`, its kind word in the
// `nameText` of `object`, and its class list in `classes`.
#include "codegen/tovrel_generator.h"
#include "parser/parser.h"

namespace grammar {

int TovrelGenerator::getKeyOperator(const std::string& text) {
    static const std::unordered_map<std::string, int> operators = {
        {"EQ", 271},  {"GT", 267},  {"GE", 268},  {"LT", 269}, {"LE", 270}, {"FIRST", 28},
        {"CURR", 35}, {"LAST", 29}, {"PREV", 30}, {"NEXT", 3}, {"NXT", 31}};
    const auto found = operators.find(text);
    return found != operators.end() ? found->second : 35;
}

void TovrelGenerator::fileInstructionRead(Node* node) {
    static const std::unordered_map<std::string, int> codes = {
        {"READ", 16}, {"READLOCK", 43}, {"LOOK", 19}};
    const int code = codes.at(node->tag);
    keyExpressionCode = 322;
    const int key = walkNode(node->key);
    const int first = getFirst(walkNodes(node->values, true, false, nullptr));
    const int op = getKeyOperator(node->op);
    grammar->startRead(node, code);
    const int flag = keyExpressionCode;
    if (node->hint != nullptr || node->lockWait != nullptr) {
        grammar->addInstruction(code, node, key, op, first, flag, 0);
        const int hint = walkNode(node->hint);
        const int lockWait = walkNode(node->lockWait);
        if (node->hint != nullptr)
            grammar->endRead(node, 0, hint, 0, node->hint->noHint ? 176 : 179);
        else
            grammar->endRead(node, 0, lockWait, 0, 255);
    } else if (code == 16 && node->stabilityFlag) {
        grammar->addInstruction(16, node, key, op, first, flag, 0);
        grammar->endRead(node, 0, 0, 0, 176);
    } else {
        grammar->endRead(node, key, op, first, flag);
    }
}

void TovrelGenerator::fileInstructionWrite(Node* node) {
    static const std::unordered_map<std::string, int> codes = {
        {"WRITE", 17}, {"WRITEB", 236}, {"FLUSH", 235}};
    grammar->addInstruction(codes.at(node->tag), node, manageClassX(node->clas, false), 0, 0,
                            322, 0);
}

void TovrelGenerator::fileInstructionModifyByKey(Node* node) {
    static const std::unordered_map<std::string, int> codes = {
        {"REWRITE", 18}, {"REWRITEBYKEY", 242}, {"DELETEBYKEY", 243}};
    keyExpressionCode = 322;
    const int key = walkNode(node->key);
    const int op = getKeyOperator(node->op);
    const int first = getFirst(walkNodes(node->values, true, false, nullptr));
    grammar->addInstruction(codes.at(node->tag), node, key, op, first, keyExpressionCode, 0);
}

void TovrelGenerator::fileInstructionDelete(Node* node) {
    int cls = 0;
    int key = 0;
    int first = 0;
    if (Node* k = node->key) {
        if (!k->className.empty() || !k->abbreviation.empty())
            cls = grammar->addClass(k->abbreviation, k->className);
        const int index = getFirst(walkNodes(k->keyArgs, true, false, nullptr));
        const std::string name = k->ident != nullptr ? identText(k->ident) : "";
        if (!name.empty())
            key = grammar->addExpression(114, k, grammar->addIdentifier(name), 0, index, 0);
        first = getFirst(walkNodes(node->values, true, false, nullptr));
    }
    const int condition = node->where != nullptr
                              ? walkNode(node->where)
                              : grammar->addExpression(335, node, getKeyOperator(node->op),
                                                       first, key, 0);
    grammar->addInstruction(15, node, cls, condition, 0, 322, 0);
}

int TovrelGenerator::manageClasClose(Node* node) {
    const bool named = !node->className.empty() || !node->abbreviation.empty();
    const int cls = named ? grammar->addClass(node->abbreviation, node->className) : 0;
    return grammar->addExpression(cls, nullptr, 0, 0, 0, 0);
}

void TovrelGenerator::instructionClose(Node* node) {
    static const std::unordered_map<std::string, int> kinds = {
        {"INPBOX", 135}, {"MASK", 21}, {"MESBOX", 148}, {"DLGBOX", 67}};
    const int scope = getModeOrScope(node->scope, 0);
    HandlerMap overrides;
    overrides.emplace("CLAS", [this](Node* n) { return manageClasClose(n); });
    const int first = getFirst(walkNodes(node->classes, true, false, &overrides));
    const std::string word = node->object != nullptr ? tvl::toupper(node->object->nameText) : "";
    const auto kind = kinds.find(word);
    grammar->addInstruction(node->tag == "LOGICCLOSE" ? 244 : 129, node,
                            kind != kinds.end() ? kind->second : 20, first, 0, scope, 0);
}

void TovrelGenerator::fileInstructionLogicClose(Node* node) { instructionClose(node); }

}  // namespace grammar
