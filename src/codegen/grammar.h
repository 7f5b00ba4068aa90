// The compiled-code builder of the class-based compiler: appends expression, instruction,
// constant, name, class, label and position cells to a compiled program, and links the
// instructions into a flow graph through a stack of open blocks (loops, branches, table blocks,
// event handlers, class bodies). Labels, jumps and program references are resolved when the
// root block closes. Failures are thrown as grammar_exception, except the unresolved labels and
// programs found at the close, which are recorded through err_tvl and returned by close.
//
// Cells are addressed by index; a view (Expression, Instruction, Ident) points into its
// container and is valid only until the container next grows.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "parser/node.h"
#include "store/grctx.h"
#include "store/text_hash.h"

struct s_chf;

namespace grammar {

// A table keyed by text, hashed by TextHash.
template <class Value>
using TextMap = std::unordered_map<std::string, Value, TextHash>;

// The class-identifier cells by class number and name, kept flat: the names back to back in one
// text and the entries in one array probed in sequence, so that neither a look-up nor the
// tear-down touches a node per name.
class IdentTable {
public:
    // The cell recorded for the class and name, 0 for none.
    int find(int cls, std::string_view name) const;
    // Records the cell (above 0) unless the class and name have one already; std::bad_alloc when
    // memory runs out.
    void emplace(int cls, std::string_view name, int cell);

private:
    struct Entry {
        uint64_t hash = 0;
        int32_t cls = 0;
        int32_t cell = 0;  // 0: a free slot
        uint32_t offset = 0;
        uint32_t length = 0;
    };
    static uint64_t hashOf(int cls, std::string_view name);
    // The slot holding the class and name, or the free slot where they would go.
    size_t slotOf(uint64_t hash, int cls, std::string_view name) const;

    std::string names_;
    std::vector<Entry> slots_;  // a power of two in size, at most half full
    size_t count_ = 0;
};

// View of an expression cell.
class Expression {
public:
    explicit Expression(s_exp* cell) : cell_(cell) {}
    int getCode() const { return cell_->code; }
    void setCode(int v) { cell_->code = v; }
    void setType(int v) { cell_->type = v; }
    void linkToObject(int v) { cell_->objectId = v; }
    int getToObject() const { return cell_->objectId; }
    void setHeader(int v) { cell_->header = v; }
    int getHeader() const { return cell_->header; }
    void setTail(int v) { cell_->tail = v; }
    int getTail() const { return cell_->tail; }
    void setNext(int v) { cell_->next = v; }
    int getNext() const { return cell_->next; }

private:
    s_exp* cell_;
};

// View of an instruction cell.
class Instruction {
public:
    explicit Instruction(s_ins* cell) : cell_(cell) {}
    int getCode() const { return cell_->code; }
    void setNext(int v) { cell_->next = v; }
    int getNext() const { return cell_->next; }
    void setFlag(int v) { cell_->flag = v; }
    void setParam1(int v) { cell_->elt1 = v; }
    void setParam2(int v) { cell_->elt2 = v; }
    void setParam3(int v) { cell_->elt3 = v; }

private:
    s_ins* cell_;
};

// View of a class-identifier cell.
class Ident {
public:
    explicit Ident(s_cid* cell) : cell_(cell) {}
    void setClass(int v) { cell_->ci_class = v; }
    int getClass() const { return cell_->ci_class; }
    void setIdentId(int v) { cell_->ci_iden = v; }
    int getIdentId() const { return cell_->ci_iden; }

private:
    s_cid* cell_;
};

// One open block of the builder: a construct whose instructions are being emitted.
struct InstructionsBlock {
    using children_list = std::vector<std::unique_ptr<InstructionsBlock>>;

    InstructionsBlock(const Node* opener, int kind_, int value_, InstructionsBlock* parent_,
                      std::array<int, 4> operands_)
        : kind(kind_), node(opener), value(value_), operands(operands_), parent(parent_) {}
    // Frees the blocks below without recursion: a chain of nested blocks may be very deep.
    ~InstructionsBlock();
    InstructionsBlock(const InstructionsBlock&) = delete;
    InstructionsBlock& operator=(const InstructionsBlock&) = delete;

    int kind;                 // instruction code of the construct; 0 the root
    int declarationMode = 0;  // 1 after a subprogram header, 2 emission outside the flow
    int loopId = 0;
    int lastParameter = 0;
    std::vector<int> pending;  // instructions whose next becomes the next one emitted here
    int branchSlot = -1;       // instruction whose param2 becomes the next one emitted here
    std::vector<int> loopExits;
    std::vector<int> breaks;
    const Node* node;
    children_list children;
    int value;
    int firstStatement = -1;
    int endStatement = -1;
    int headStatement = 0;
    int repeatStatement = 0;
    bool needsEnd = false;
    bool endDone = false;
    std::array<int, 4> operands;
    bool hasPendingLabel = false;
    bool separatorFlag = true;
    std::string pendingLabel;
    // Root block only. Ordered maps: the close reports the first failure in key order.
    std::unordered_map<std::string, int> labels;
    std::unordered_map<std::string, bool> programs;
    std::map<int, std::string> gotoTargets;
    std::map<std::string, s_pos> usedPrograms;  // the place of the first use
    std::vector<std::string> declaredPrograms;
    InstructionsBlock* parent;

    bool isLoop() const { return kind == 1 || kind == 5 || kind == 88; }
    void updateFirstStatement(int n) {
        if (firstStatement == -1) firstStatement = n;
    }
    void clearChildren() { children.clear(); }
};

// Deletes every block of the list and empties it.
void clear(InstructionsBlock::children_list& blocks);

class Grammar {
public:
    // Over the caller's program, or (null) over a program of its own set up here.
    explicit Grammar(grctx* program);
    ~Grammar();
    Grammar(const Grammar&) = delete;
    Grammar& operator=(const Grammar&) = delete;

    grctx* getProgram() const { return program; }
    void setFirstNode(int n);
    std::string getName() const;
    // Error `code` with "text (line N)"; Verrl and NumCol are set to the place (column 0: none).
    int setError(int code, const std::string& text, int line, int column = 0);
    int save(const s_chf* file, int release, int kind, int passThrough,
             const std::string& sourceHead);

    // Cells.
    unsigned char* getCellAt(s_gcl* container, int n);
    Expression getExpression(int n);
    Instruction getInstruction(int n);
    Ident getIdent(int n);
    int getLastInstructionId() const;
    int addExpression(int code, const Node* node, int objectLink, int header, int tail, int type);
    int storeLine(s_gcl* container, const Node* node);
    int chainExpressions(int first, int next);
    int chainExpressions(const std::vector<int>& expressions);

    // Constants.
    int addInteger(int value);
    int addInteger(const NodeValue& value);
    int addLargeInteger(int64_t value);
    int addString(const NodeValue& value);
    int addDecimal(const NodeValue& value);
    int addDatetime(const NodeValue& value);
    int addDate4GL(const NodeValue& value);
    int addDateYData(const NodeValue& value);
    int addBoolean(const NodeValue& value);
    int addExpressionLiteral(const Node* node);

    // Names, classes and references.
    void captureIdentifier(const std::string& text);
    int addIdentifier(const std::string& text);
    int addIdentifier(const char* text);
    static std::string getClassKey(const std::string& abbreviation, const std::string& name);
    int addClass(int namePosition);
    int addClass(const std::string& abbreviation, const std::string& name);
    int findClass(const std::string& abbreviation, const std::string& name) const;
    static int getFamilyClassId(const std::string& letter);
    int addClassIdentifier(const std::string& name, const std::string& letter, int cls,
                           int nameId);
    int getIdentId(const std::string& name, const std::string& letter, int cls);
    int declVariable(const Node* node, const std::string& name, int type,
                     const std::string& letter);
    static int isSystemVariable(const std::string& name);
    int getVariable(const Node* node, const std::string& name, const std::string& letter,
                    int cls);
    int addSymbol(const Node* node, const std::string& name);
    int addSymbolExpression(const Node* node);

    // Instructions and blocks.
    Grammar& open();
    int close(bool emitEnd);
    int closeBlock(bool emitEnd);
    int addInstruction(int code, const Node* node, int param1, int param2, int param3, int flag,
                       int next);
    void setinstructionNext(int x, int y);
    void chainInstructionsWith(int target, std::vector<int> newPending, int newBranchSlot);
    // The same with one pending instruction.
    void chainInstructionWith(int target, int newPending, int newBranchSlot);
    void upToParentBlock(int x);
    InstructionsBlock* addBlock(const Node* node, int kind, int value, InstructionsBlock* parent,
                                int o1 = 0, int o2 = 0, int o3 = 0, int o4 = 0);
    InstructionsBlock* openBlock(const Node* node, int kind, int value, InstructionsBlock* parent,
                                 int o1 = 0, int o2 = 0, int o3 = 0, int o4 = 0);
    std::vector<InstructionsBlock*> getChildren() const;
    InstructionsBlock* getMainBlock() const;
    InstructionsBlock* getRootBlock() const;
    InstructionsBlock* getParentLoop() const;
    InstructionsBlock* getCurrentBlock() const { return currentBlock; }
    int getFirstStatement() const;
    // The first statement, or -1 when the program holds none but the end its close emitted (a
    // script of blank lines and comments).
    int getFirstOwnStatement();

    // Loops.
    void startFor(const Node* node, int value, int o1, int o2, int o3, int o4);
    void endFor(const Node* node, int nextExpression);
    void startWhile(const Node* node, int condition);
    void endWhile(const Node* node);
    void startRepeat(const Node* node);
    void endRepeat(const Node* node, int condition);
    void addBreak(const Node* node, int param1);
    void chainLoops(int target);
    void chainBreaks(int target);
    void incrementLoopId();

    // Branches.
    void startBranch(const Node* node, int kind, int value, bool needsEnd, int o1 = 0, int o2 = 0,
                     int o3 = 0);
    void chainBranch(const Node* node, int kind, int value);
    void endBranch(const Node* node, int kind);

    // Table blocks.
    void startRead(const Node* node, int kind);
    void endRead(const Node* node, int a, int b, int c, int d);
    void startLink(const Node* node);
    void endLink(const Node* node, int a, int b, int c);
    void startUpdate(const Node* node);
    void endUpdate(const Node* node, int a, int b, int c);
    int addBoxWith(const Node* node, int a, int c);

    // Loop-tagged instructions.
    int addXInter(const Node* node, int code, int param1);
    int addDbgaff(const Node* node, int param1);

    // Labels and jumps.
    void startLabel(const Node* node, const std::string& name);
    int endLabel(const Node* node, int code, int param1);
    int addLabel(int identifier, int instruction);
    void registerLabelId(int instruction);
    void checkExistingLabel(const std::string& name);
    void addGo(const Node* node, int code, const std::string& label, int param1, int param2);
    void registerGosub(int instruction, const std::string& label);

    // Programs, events, comments.
    void registerDeclProg(const std::string& name);
    void registerUsedProg(const std::string& name, const Node* node);
    void addOnEvent(const Node* node, int event, int gosubLabel, int callTarget, int flag,
                    const std::string& label, int param2, int param3);
    void addOnKey(const Node* node, int flag, int param1, int param3, int callParam1,
                  int callParam3, int callParam2);
    void addComment(const Node* node);

    // Class bodies.
    void classStart(const Node* node);
    void startMembers();
    bool startMember(const Node* node);
    void endMember(bool emitEmpty);
    void endMembers();
    int classEnd();
    void registerConstructor(int instruction);
    bool getIsClassMember() const;
    void setIsClassMember(bool b) { isClassMember = b; }

    int getError() const { return error; }
    int getMemberIdentifier() const { return memberIdentifier; }

private:
    // The block the current one must be to close `what`; throws naming the statement otherwise.
    InstructionsBlock* expectBlock(std::initializer_list<int> kinds, const char* what) const;
    // The program key of a label or declared program name.
    std::string programKey(const std::string& name) const;
    // Resolves jump targets and checks used programs; false after recording the first failure.
    bool resolveReferences();
    // Blocks from b upwards before the first root-kind block; the first loop met above b.
    static int depthFrom(const InstructionsBlock* b);
    static InstructionsBlock* loopFrom(InstructionsBlock* b);
    s_ins* ins(int n);
    // Now and then, doubles the capacity of each container of the program that is nearly full.
    void growAhead() {
        if (++builtSinceGrowth >= 32) growNearlyFull();
    }
    void growNearlyFull();
    // A store's result; a negative one is thrown as "<store> failed with error <r>".
    static int stored(int r, const char* store) {
        if (r < 0) [[unlikely]] storeFailed(r, store);
        return r;
    }
    [[noreturn]] static void storeFailed(int r, const char* store);
    // The text with its ASCII letters upper-cased (other bytes unchanged).
    static std::string upper(const std::string& text);

    int error = 0;
    int loopCounter = 0;
    bool isClassMember = false;
    int firstMember = -1;
    int lastMember = -1;
    int constructorStatement = -1;
    std::string capturedIdentifier;
    int memberIdentifier = 0;
    int builtSinceGrowth = 0;
    grctx* program = nullptr;
    grctx ownProgram{};
    bool ownsProgram = false;
    // Class-identifier cells by class number and name: no key text is built per look-up.
    IdentTable identIds;
    std::unordered_map<std::string, int> classKeys;
    std::unordered_map<std::string, int> addedClasses;
    InstructionsBlock* currentBlock = nullptr;
    std::unique_ptr<InstructionsBlock> root;  // owns every open block through the children
};

}  // namespace grammar
