// The code generator of the Tovrel language: turns the parse tree of a Tovrel source into the
// cells of a compiled program through the compiled-code builder. It registers the handlers of
// every node tag (expressions, and the statement tables the concrete generators install), keeps
// the stack of reference contexts used while a member chain is walked, and offers the file-level
// entry `compile` (read the source, generate, save the image).
//
// The concrete generators (treatment scripts, class scripts, dictionary expressions) derive from
// it, set the parser and fill the base's statement table from `instructionHandlers` and
// `fileInstructionHandlers`.
#pragma once

#include <deque>
#include <exception>
#include <functional>
#include <map>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "codegen/generator.h"
#include "store/driver.h"

struct s_chf;

namespace grammar {

// One reference being generated (a member chain, an index, a method call).
struct s_Context {
    bool throughObject = false;  // the reference goes through an object member
    bool isMethod = false;       // the member name is an object method
    int32_t depth = 0;           // nesting of object targets being walked
    int32_t argsHeader = 0;      // first argument of the last method call walked here
    int32_t distinctTargets = 0;
    std::vector<int32_t> targets;  // target expressions collected along the chain
};

// What a data-type keyword declares.
struct RuntimeType {
    int32_t declarationCode;  // code of the declaration keyword
    int32_t valueType;        // value type code
    bool lengthClause;        // the first parenthesised list gives the length, not dimensions
    bool keepCount;           // the declaration records the number of entries of that list
};

// One entry of a suffix list (index, range or length) of a reference or declaration.
struct s_LenAndRange {
    int32_t lower = 0;       // index expression, or lower bound of a range
    int32_t upper = 0;       // upper bound of a range
    int32_t length = 0;      // length expression
    int32_t fillerLink = 0;  // first filler cell created for this entry
};

// A built-in function: its expression code, whether its arguments are linked (and counted), and
// whether the cell's type receives the expression type left by the argument walk.
struct BuiltinFunction {
    int32_t code;
    bool chainArgs;
    bool typed;
};

class TovrelGenerator : public Generator {
public:
    TovrelGenerator();
    ~TovrelGenerator() override;

    void open() override;
    int close(Node* root) override;
    int manageAssign(Node* target, Node* value, int mode) override;
    // Walks each node of the list (an absent list gives nothing), linking the results when asked
    // and each inside a fresh context when asked; the override handlers replace the registered
    // ones for the walk only, also when it throws.
    std::vector<int> walkNodes(const NodeList* nodes, bool chain, bool context,
                               const HandlerMap* overrides) override;
    // The same walk without contexts.
    std::vector<int> walkNodes(const NodeList* nodes, bool chain, const HandlerMap* overrides) {
        return walkNodes(nodes, chain, false, overrides);
    }

    // Reference contexts: the front one is current; the constructor's one is never removed.
    s_Context& getContext() { return contexts.front(); }
    s_Context& pushContext();
    void popContext();
    void clearContext();
    void setExpressionType(int type) { expressionType = type; }
    int getExpressionType() const { return expressionType; }
    bool getSymbolMode() const { return symbolMode; }
    size_t contextCount() const { return contexts.size(); }

    int walkNodeWithSymbol(Node* node);
    int walkWithSymbol(Node* node, bool mode,
                       const std::function<int(TovrelGenerator&, Node*)>& callback);
    int walkNodeWithContext(Node* node, bool fresh);
    // Replaces the handler of a registered expression tag and returns the one it replaced; an
    // unregistered tag raises std::out_of_range.
    Handler setWalkNodeFunction(const std::string& tag, Handler handler);

    // The record of a data-type keyword; throws for a keyword that declares nothing.
    const RuntimeType& getRuntimeType(const std::string& keyword) const;

    // The whole source file as it is: (0, text), or (-20, "") when it cannot be opened (error
    // 20), (-19, "") when it is empty (error 19).
    std::pair<int, std::string> loadScript(const s_chf* source);
    // Reads, generates and saves: the save's status, the generation's status when it built
    // nothing (nothing written), -19 for a missing or empty source, -26 (error 26) when anything
    // else was thrown.
    int compile(const s_chf* source, const s_chf* target, int release, TypeScript type,
                int saveOption);
    int save(const s_chf* target, int release, TypeScript type, int saveOption);

    // Tables shared by every generator of the process.
    static const std::unordered_map<std::string, BuiltinFunction>& builtinFunctions();
    static const std::unordered_map<std::string, int>& objectMethods();
    static const std::unordered_map<std::string, int>& assignOperators();

    const HandlerMap& getInstructionHandlers() const { return instructionHandlers; }
    const HandlerMap& getFileInstructionHandlers() const { return fileInstructionHandlers; }
    const HandlerMap& getExpressionHandlers() const { return expressionHandlers; }
    const std::map<std::string, RuntimeType>& getDataTypes() const { return dataTypes; }
    const std::string& getSourceHead() const { return sourceHead; }

    // A class reference without member walks to a class number, not to an expression cell:
    // nothing may be linked through it or indexed on it, or another cell would be written.
    static bool walksToClassNumber(const Node* node);
    // Throws `what` when a node of the list walks to a class number.
    static void refuseClassNumbers(const NodeList* nodes, const char* what);
    // The walk of a node whose cell a new cell's header or tail will hold: a class without
    // member, which walks to a class number and not to a cell, is refused.
    int cellOperand(Node* node, const std::string& statement);

    // Literals, empty values, names.
    int manageLiteral(Node* node);
    int manageNull(Node* node);
    int manageMissingValue(Node* node);
    int addNullExpression(Node* node);
    int addSymbol(Node* node, const std::string& text);
    int manageIdent(Node* node);
    int manageSymbol(Node* node);
    int manageDyn(Node* node);
    int manageExpression(Node* node);

    // Class references.
    int manageClassX(Node* node, bool classExpression);
    int manageClass(Node* node);
    int manageCallClassParam(Node* node);
    int manageClasXLock(Node* node);
    int manageDefaultClass(Node* node);
    int manageVc(Node* node);
    int manageSystem(Node* node);

    // Reference chains, indexes and suffixes.
    using TargetCallback = std::function<int(Node*, int target, s_Context&)>;
    int walkTarget(Node* node, const TargetCallback& callback);
    int manageProp(Node* node);
    int manageIndex(Node* node);
    int walkLensAndRanges(const NodeList* nodes, std::vector<s_LenAndRange>& entries, int kind,
                          bool lengthMode, bool context);
    void pushRange(Node* node, std::vector<s_LenAndRange>& entries, int openCode, bool context);
    void pushLengthOrRange(Node* node, std::vector<s_LenAndRange>& entries, bool lengthMode,
                           bool context);
    void fixLenAndRange(std::vector<s_LenAndRange>& entries, bool fill, Node* node);
    void chainLenAndRanges(int target, const std::vector<s_LenAndRange>& entries, size_t count);

    // Assignments.
    int manageAssignUpdate(Node* node);

    // Calls.
    int manageFcall(Node* node);
    int walkXmetTarget(Node* node);
    // Walks a method call's arguments, each in its own context, into the header of the method
    // cell and the context's argsHeader; returns the first.
    int walkMethodArguments(Node* node, int method);
    static bool isObjectMethod(const std::string& name);
    int manageFmet(Node* node);
    int manageFunc(Node* node);
    int manageFunciu(Node* node);
    int manageEvalue(Node* node);
    int manageSigma(Node* node);
    int manageArg(Node* node);
    int manageNewInstance(Node* node);
    int manageVar(Node* node);
    int manageVar2(Node* node);
    int manageFromVariable(Node* node);

    // Statements built here.
    void instructionStatement(Node* node);
    void instructionEndOfFile(Node* node);
    void instructionXMetCallmet(Node* node);
    void instructionHeader(Node* node);
    void instructionEnd(Node* node);
    void instructionAssign(Node* node);
    void instructionComment(Node* node);
    void instructionIf(Node* node);
    void instructionElsif(Node* node);
    void instructionElse(Node* node);
    void instructionEndIf(Node* node);
    void instructionCase(Node* node);
    void instructionWhen(Node* node);
    void instructionEndCase(Node* node);
    void instructionWhile(Node* node);
    void instructionWend(Node* node);
    void instructionRepeat(Node* node);
    void instructionUntil(Node* node);
    void instructionFor(Node* node);
    void instructionNext(Node* node);
    void instructionBreak(Node* node);
    void instructionGo(Node* node);
    void instructionGoSub(Node* node);
    void instructionEndLabel(Node* node);
    void instructionLabel(Node* node);
    void instructionDbgEtna(Node* node);

    // Subprogram headers (code 100, 180, or a class method's 167 or 169), calls.
    void instructionProg(Node* node, int code);
    void instructionSubprog(Node* node);
    void instructionFunprog(Node* node);
    void instructionCall(Node* node);
    void instructionRetEqExpWith(Node* node);
    void instructionSetMode(Node* node);
    // A call after "=" of a result statement: its arguments are kept in pendingArgs, its name
    // becomes a 352 cell under an 80 cell.
    int manageFuncRetEqExpWith(Node* node, const std::string& name);

    // Event and key handlers: the handler's target (a CALL, a GOSUB or an empty cell) sits in a
    // block of its own, outside the statement flow.
    void instructionOnEvent(Node* node);
    void instructionOnKey(Node* node);
    // The GOSUB or CALL part of ONEVENT: updates the shared name and first argument, returns the
    // name as an identifier (0 for none).
    int manageOnEventProcedure(Node* node, std::string& name, int& firstArg);

    // Declarations and the statements on variables and class instances.
    void instructionVariableDeclaration(Node* node);
    int manageVariableInfo(Node* node, int code);
    int manageDim(Node* node);
    int manageType(Node* node);
    void instructionDefault(Node* node);
    void instructionDefaultItem(Node* node, Node* first, int kind, int value);
    int manageExpressionKillAndRaz(Node* node, int code);
    int manageExpressionKill(Node* node);  // a KILL item: 311 for a class member
    int manageExpressionRaz(Node* node);   // a RAZ class item: 309 for a class member
    void instructionKill(Node* node);
    void instructionRaz(Node* node);
    void instructionFreeInstance(Node* node);
    void instructionSetInstance(Node* node);
    void instructionResultNode1(Node* node);
    // A scope word: "GLOBAL" 75, "LOCAL" 76, any other the given code.
    static int getModeOrScope(const std::string& word, int otherwise);

    // Record statements. LOGICCLOSE does what CLOSE does, under its own code.
    void fileInstructionRead(Node* node);
    void fileInstructionWrite(Node* node);
    void fileInstructionModifyByKey(Node* node);
    void fileInstructionDelete(Node* node);
    void instructionClose(Node* node);
    void fileInstructionLogicClose(Node* node);
    // A class of a CLOSE list: a cell whose code field holds the class.
    int manageClasClose(Node* node);
    // A position word or comparison name: its operator code; any other text (none included)
    // reads the current record (35).
    static int getKeyOperator(const std::string& text);

    // Table declarations, links, updates and locks, and their clauses.
    void instructionFiles(Node* node);
    int manageFile(Node* node);
    // A column of a table backed by variables: a declared variable under a cell of its type.
    int manageVarFile(Node* node);
    // A result column of an SQL loop: the named variable under a cell of its type.
    int manageSqlDecl(Node* node);
    void fileInstructionLink(Node* node);
    int manageLinkItem(Node* node);
    void fileInstructionUpdate(Node* node);
    void fileInstructionXLock(Node* node);
    int manageWhereKey(Node* node);
    int manageOrder(Node* node);
    int manageOrderItem(Node* node);
    int manageField(Node* node);
    // 1 ascending gives 122, -1 descending 123, anything else 0.
    static int getOrderDirection(int direction);

    // Key parts of the table loops and statements. manageKey leaves the key's reference kind
    // in keyExpressionCode: 309 a key name, 311 a bare identifier, 322 otherwise.
    int manageKey(Node* node);
    int manageHint(Node* node);
    int manageWhere(Node* node);
    // The MAXROWS part of a key loop: expression 130 over the row count.
    int manageMaxRows(Node* node);
    // The read mode of a key loop's WITH option (null: none).
    static int getForTableType(const Node* with);

    // Other statements: operating-system commands, debugging, sends, arrays, patches, images,
    // engine connections, statements naming their object, interrupts, menus, and the plain
    // keyword statements with an argument list (SLEEP, COMMIT, ROLLBACK).
    void instruction(Node* node);
    void instructionSystem(Node* node);
    void instructionDbgaff(Node* node);
    void instructionExpWith(Node* node);
    void instructionAppend(Node* node);
    void instructionClbExecute(Node* node);
    void instructionSorta(Node* node);
    void instructionInsaDela(Node* node);
    void instructionReadPatchLine(Node* node);
    void instructionInfimg(Node* node);
    void instructionOptvllisten(Node* node);
    void instructionDynNameStatement(Node* node);
    void instructionXInter(Node* node);
    void instructionAddX(Node* node);

    // SQL requests, column lists, transactions, report, socket and directory statements.
    void fileInstructionSql(Node* node);
    void fileInstructionColumns(Node* node);
    // A column: 312 over a computed value, the named variable, or 322 over a class alone.
    int manageColumn(Node* node);
    void fileInstructionTrBegin(Node* node);
    void fileInstructionCommit(Node* node);
    void fileInstructionRollback(Node* node);
    void fileInstructionRptX(Node* node);
    void fileInstructionSrld(Node* node);
    void fileInstructionNxLdap(Node* node);

    // Sequential files, channels, exchanges, and the dialogue items FOLDER, CHOOSEITEM, ITEM.
    void instructionOpen(Node* node);
    void instructionRdseq(Node* node);
    void instructionWrseq(Node* node);
    void instructionXseq(Node* node);
    void instructionSeek(Node* node);
    void instructionIoMode(Node* node);
    void instructionSetLob(Node* node);
    void instructionParseInstance(Node* node);
    void instructionVlqSend(Node* node);
    void instructionVlqRecv(Node* node);
    void instructionCloseCom(Node* node);
    void instructionInftxt(Node* node);
    int manageFolder(Node* node);
    int manageChooseItem(Node* node);
    int manageItem(Node* node);

protected:
    using StatementMember = void (TovrelGenerator::*)(Node*);
    using ExpressionMember = int (TovrelGenerator::*)(Node*);

    std::deque<s_Context> contexts;
    int32_t expressionType = 0;
    bool symbolMode = false;
    int32_t keyExpressionCode = 0;
    std::string sourceHead;
    NodeList* pendingArgs = nullptr;
    std::map<std::string, RuntimeType> dataTypes;
    HandlerMap instructionHandlers;
    HandlerMap fileInstructionHandlers;

private:
    // A key loop; reference is the key's kind (322 read as 311).
    void forKey(Node* node, int key, int reference);
    void forSql(Node* node);
    // A typed column: the variable (declared, or found by name) with its lengths and ranges,
    // under an expression 0 whose type is the column's value type.
    int typedColumn(Node* node, bool declare);
    // The FROM list of a jump, walked chained: a text there is kept as a name.
    int walkJumpSource(Node* node);
    // The variable a KEY node names, with its class and its first index in the header.
    int keyVariable(Node* node);
    // The name of an identifier node, whichever text slot holds it.
    static std::string identText(const Node* node);
    // The code of a statement word in a handler's own table; throws for a word it lacks.
    static int instructionCode(const std::unordered_map<std::string, int>& codes,
                               const std::string& key);
    // The handler of a table row: the member called on this generator.
    Handler statementHandler(StatementMember member);
    Handler expressionHandler(ExpressionMember member);
    // A 0-code list closing a system expression's operands: operand3 (or an empty cell),
    // operand4 when present, one more empty cell; returns the first.
    int operandList(Node* node, Node* operand3, Node* operand4);
};

// Records what a compiler entry threw: error 31 for memory that ran out, else error 26 "The
// compilation of file <name> failed with error:<text>"; gives minus the error.
int compilationFailed(const char* name, std::exception_ptr thrown);

// Runs a compiler entry for callers that cannot take exceptions: anything thrown is recorded by
// compilationFailed. The body is called in place, so nothing is allocated before it is guarded.
template <class Body>
int guardedCompilation(const char* name, Body&& body) {
    try {
        return body();
    } catch (...) {
        return compilationFailed(name, std::current_exception());
    }
}

}  // namespace grammar
