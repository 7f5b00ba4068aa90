// SQL requests, column lists, transactions, and the report, socket and directory (LDAP)
// statements of the Tovrel generator: EXECSQL, ANASQL, COLUMNS with its COLUMN items, TRBEGIN,
// COMMIT, ROLLBACK, OPLDAP, CLLDAP, OPSOCK, RPTSTAT, RPTFILE, SRLDAPBS, SRLDAPLV, SRLDAPTR and
// NXLDAP.
//
// Parse-tree slots read here: an SQL request keeps its FROM list in `from`, its SQL text in `sql`
// and its USING list in `using_`; COLUMNS its class in `clas`, its columns in `columns` and the
// EXTENDED word in `extended`; a COLUMN its computed value in `exp`, or its class texts, its name
// (`ident`, an IDENT node) and its indexes in `columnArgs`; TRBEGIN its VC items in `variables`.
// The report, socket and directory statements keep their arguments in `reportArgs`, their WITH
// list in `withList` and their USING list in `using_`; a directory search its search expression
// in `exp`, its filter in `filter`, its attributes (ARG items) in `args` and its SIZED list in
// `sized`.
#include "codegen/tovrel_generator.h"
#include "parser/parser.h"

namespace grammar {

void TovrelGenerator::fileInstructionSql(Node* node) {
    const int code = node->tag == "ANASQL" ? 182 : 188;
    refuseClassNumbers(node->from, "a class without member is no operand of an SQL request");
    const int from = getFirst(walkNodes(node->from, true, false, nullptr));
    const int sql = cellOperand(node->sql, node->tag);
    const int request = grammar->addExpression(0, node, 0, from, sql, 166);
    const int using_ = getFirst(walkNodes(node->using_, true, false, nullptr));
    grammar->addInstruction(code, node, request, using_, 0, 0, 0);
}

void TovrelGenerator::fileInstructionColumns(Node* node) {
    // The WITH MASK flag reaches no operand.
    const int cls = manageClassX(node->clas, false);
    const int first = getFirst(walkNodes(node->columns, true, false, nullptr));
    grammar->addInstruction(63, node, cls, first, node->extended ? 133 : 0, 0, 0);
}

int TovrelGenerator::manageColumn(Node* node) {
    Grammar& g = *grammar;
    if (node->exp != nullptr) {
        const int value = cellOperand(node->exp, "COLUMN");
        return g.addExpression(312, node->exp, value, 0, 0, 0);
    }
    const std::string name = node->ident != nullptr ? identText(node->ident) : "";
    if (!name.empty()) {
        const int cls =
            node->className.empty() ? 0 : g.addClass(node->abbreviation, node->className);
        const int variable = g.getVariable(node, name, node->abbreviation, cls);
        const int index = getFirst(walkNodes(node->columnArgs, true, false, nullptr));
        g.getExpression(variable).setHeader(index);
        return variable;
    }
    return g.addExpression(322, node, g.addClass(node->abbreviation, node->className), 0, 0, 0);
}

void TovrelGenerator::fileInstructionTrBegin(Node* node) {
    const int first = getFirst(walkNodes(node->variables, true, false, nullptr));
    grammar->addInstruction(77, node, first, 0, 0, 0, 0);
}

void TovrelGenerator::fileInstructionCommit(Node* node) { instruction(node); }

void TovrelGenerator::fileInstructionRollback(Node* node) { instruction(node); }

void TovrelGenerator::fileInstructionRptX(Node* node) {
    static const std::unordered_map<std::string, int> codes = {
        {"OPLDAP", 204}, {"CLLDAP", 205}, {"RPTSTAT", 230}, {"RPTFILE", 231}, {"OPSOCK", 124}};
    const int code = instructionCode(codes, node->tag);
    const bool chained = node->tag == "RPTSTAT";
    const bool block = !chained && node->tag != "OPSOCK" && Node::listSize(node->reportArgs) >= 2;
    if (block)
        refuseClassNumbers(node->reportArgs,
                           ("a class without member is no operand of " + node->tag).c_str());
    const std::vector<int> args = walkNodes(node->reportArgs, chained, false, nullptr);
    std::vector<int> operands;
    if (node->tag == "OPSOCK") {
        operands = {getAt(args, 0), getAt(args, 1)};
    } else {
        int argument = getFirst(args);
        // Two arguments or more (but the chained list of RPTSTAT) go in one block whose code,
        // object link, header and tail hold the first four; the others are dropped.
        if (block)
            argument = grammar->addExpression(getAt(args, 0), node, getAt(args, 1),
                                              getAt(args, 2), getAt(args, 3), 0);
        if (argument != 0) operands.push_back(argument);
    }
    const int with = getFirst(walkNodes(node->withList, true, false, nullptr));
    if (with != 0) operands.push_back(with);
    const int using_ = getFirst(walkNodes(node->using_, true, false, nullptr));
    if (using_ != 0) operands.push_back(using_);
    grammar->addInstruction(code, node, getAt(operands, 0), getAt(operands, 1),
                            getAt(operands, 2), 0, 0);
}

void TovrelGenerator::fileInstructionSrld(Node* node) {
    static const std::unordered_map<std::string, int> codes = {
        {"SRLDAPBS", 206}, {"SRLDAPLV", 207}, {"SRLDAPTR", 208}};
    const int code = instructionCode(codes, node->tag);
    const int search = cellOperand(node->exp, node->tag);
    const int filter = cellOperand(node->filter, node->tag);
    const int attributes = getFirst(walkNodes(node->args, true, false, nullptr));
    refuseClassNumbers(node->sized,
                       ("a class without member is no operand of " + node->tag).c_str());
    const int sized = getFirst(walkNodes(node->sized, true, false, nullptr));
    const int using_ = getFirst(walkNodes(node->using_, true, false, nullptr));
    const int cell = grammar->addExpression(111, node, sized, search, filter, 0);
    grammar->addInstruction(code, node, cell, attributes, using_, 0, 0);
}

void TovrelGenerator::fileInstructionNxLdap(Node* node) {
    // The SIZED expressions are compiled; the instruction refers to none of them.
    walkNodes(node->sized, true, false, nullptr);
    const int using_ = getFirst(walkNodes(node->using_, true, false, nullptr));
    grammar->addInstruction(209, node, using_, 0, 0, 0, 0);
}

}  // namespace grammar
