// Instruction emission and the block stack: the flow graph of loops, branches and table blocks.
// A construct's opening instruction is emitted when the construct ends (REPEAT excepted); the
// statement after a construct is reached through the pending links of the enclosing block.
#include <algorithm>
#include <unordered_set>

#include "codegen/grammar.h"
#include "parser/grammar_exception.h"
#include "store/build.h"

namespace grammar {

namespace {

// Declaration statements that may follow a subprogram header as its parameters.
bool isDeclarationType(int code) {
    // A code from this set is not enough to make a parameter: addInstruction also asks for a
    // second parameter between 102 and 104.
    static const std::unordered_set<int> runtimeTypes = {36,  38,  73, 37,  74,  187, 181, 71,
                                                         241, 240, 70, 189, 69,  213, 256};
    return runtimeTypes.contains(code);
}

// A missing node counts as separated, so a branch closed without a node gets an end instruction of
// its own.
bool separator(const Node* node) { return node == nullptr || node->afterSeparator; }

// Name of an open construct in the messages that refuse a bad nesting.
std::string constructName(int kind) {
    // Kinds are the instruction codes of the opening statements, which is why closeBlock and
    // endBranch can pass a block's kind straight to addInstruction.
    switch (kind) {
    case 1: return "FOR";
    case 5: return "WHILE";
    case 7: return "IF";
    case 9: return "ELSE";
    case 56: return "ELSIF";
    case 84: return "CASE";
    case 88: return "REPEAT";
    case 92: return "WHEN";
    case 128: return "LINK";
    case 149: return "UPDATE";
    case 150: return "ONEVENT";
    case 213: return "CLASS";
    case 76: return "MEMBER";
    default: return "block " + std::to_string(kind);
    }
}

}  // namespace

// --- Blocks ----------------------------------------------------------------------------------

Grammar& Grammar::open() {
    // The root has kind 0, the value at which loopFrom and depthFrom stop climbing. It needs an
    // end, so closeBlock gives the program its final instruction of code 0.
    error = 0;
    root = std::make_unique<InstructionsBlock>(nullptr, 0, 0, nullptr, std::array<int, 4>{});
    root->needsEnd = true;
    currentBlock = root.get();
    return *this;
}

int Grammar::close(bool emitEnd) {
    if (currentBlock == nullptr) throw grammar_exception("close without open");
    // Closing anything but the root would leave the construct unlinked and the references of
    // the script unresolved.
    if (currentBlock != root.get())
        throw grammar_exception(constructName(currentBlock->kind) +
                                " not closed at the end of the script");
    // The returned value is ignored: when the references don't resolve, no end is emitted, yet the
    // pending links are still closed below and the caller learns the outcome from error.
    closeBlock(emitEnd);
    // Every link still waiting for the next statement (a construct's exits, the end of its
    // last branch, a loop's exit slot) leads to the end of the run.
    chainInstructionsWith(0, {}, -1);
    return error;
}

// Returns the index of the branch head emitted here, or 0 when none was. The current block stays
// current; moving to the parent is the caller's task.
int Grammar::closeBlock(bool emitEnd) {
    InstructionsBlock* b = currentBlock;
    // References are resolved before the root's end is emitted. endDone keeps a second close from
    // resolving again or adding another end.
    if (b->kind == 0 && b->needsEnd && !b->endDone && !resolveReferences()) return 0;
    if (b->needsEnd && !b->endDone) {
        b->endDone = true;
        // Without an end of its own, the last instruction emitted so far stands for the end of the
        // branch, and endBranch links it to the statement after the construct.
        b->endStatement = emitEnd ? addInstruction(0, b->node, 0, 0, 0, 0, 0)
                                  : getLastInstructionId();
    }
    const std::vector<InstructionsBlock*> siblings = getChildren();
    // Only a branch whose kind differs from that of the construct's first branch gets its head
    // here. In IF ... ELSE ... ENDIF, closing the IF branch emits no head, closing the ELSE branch
    // emits the 9, and endBranch emits the 7 last.
    if ((siblings.empty() || b->kind != siblings.front()->kind) && b->kind != 0) {
        b->headStatement = addInstruction(b->kind, b->node, b->value, b->firstStatement, 0, 0, 0);
        return b->headStatement;
    }
    return 0;
}

InstructionsBlock* Grammar::expectBlock(std::initializer_list<int> kinds, const char* what) const {
    if (currentBlock == nullptr || std::find(kinds.begin(), kinds.end(), currentBlock->kind) ==
                                       kinds.end())
        throw grammar_exception(what);
    // The block is returned still current. Callers rely on this check before they read the block's
    // operands, breaks and exits.
    return currentBlock;
}

int Grammar::addInstruction(int code, const Node* node, int param1, int param2, int param3,
                            int flag, int next) {
    if (currentBlock == nullptr) throw grammar_exception("instruction outside an open program");
    growAhead();
    // A firstStatement of -1, meaning an empty block, may arrive as param2 and is stored as 0.
    const int i = stored(stfins(program, code, param1, std::max(param2, 0), param3, flag, next),
                         "stfins");
    InstructionsBlock* b = currentBlock;
    // Code 5 is neither labelled nor chained here. endWhile emits it while the loop block is still
    // current, then does both in the parent block.
    if (code != 5) registerLabelId(i);
    bool parameter = false;
    // After a subprogram header the parameters form a list apart from the flow. With a header at
    // 10, parameters at 11 and 12 and a statement at 13, elt3 of 10 becomes 11, next of 11 becomes
    // 12, and next of 10 becomes 13, because parameters leave the header pending.
    if (b->declarationMode == 1) {
        parameter = isDeclarationType(code) && param2 >= 102 && param2 <= 104;
        if (parameter) {
            if (b->lastParameter == 0 && !b->pending.empty()) ins(b->pending.front())->elt3 = i;
            if (b->lastParameter != 0) ins(b->lastParameter)->next = i;
            b->lastParameter = i;
        } else {
            b->declarationMode = 0;
        }
    }
    // Mode 2, set by addBoxWith, also skips this part, so the instruction gets no link from the
    // statements before it.
    if (!parameter && b->declarationMode == 0) {
        b->lastParameter = 0;
        if (code != 5) {
            chainInstructionWith(i, i, -1);
            if (code == 180 || code == 100 || code == 167 || code == 169) b->declarationMode = 1;
        }
    }
    b->updateFirstStatement(i);
    storeLine(&program->gr_ist, node);
    return i;
}

// A 6 closes a WHILE, and endWhile emits it right after the loop's 5. The cell at x - 1 is
// therefore the loop's head, and its elt2 must lead to the same place as the 6. Emitting anything
// between the two would break this.
void Grammar::setinstructionNext(int x, int y) {
    s_ins* cell = ins(x);
    cell->next = y;
    if (cell->code == 6 && x != 1) ins(x - 1)->elt2 = y;
}

// The old pending links must be resolved to target before the new list replaces them, or they
// would never be filled. A target of 0 ends the run.
void Grammar::chainInstructionsWith(int target, std::vector<int> newPending, int newBranchSlot) {
    chainInstructionWith(target, 0, newBranchSlot);
    currentBlock->pending = std::move(newPending);
}

void Grammar::chainInstructionWith(int target, int newPending, int newBranchSlot) {
    InstructionsBlock* b = currentBlock;
    // Each pending instruction gets its next here. The branch slot is the head of a loop that has
    // just ended, whose elt2 must name the statement after the loop.
    for (int p : b->pending) setinstructionNext(p, target);
    if (b->branchSlot >= 1) ins(b->branchSlot)->elt2 = target;
    b->pending.assign(1, newPending);  // in the list's own room: no allocation per instruction
    b->branchSlot = newBranchSlot > 0 ? newBranchSlot : -1;
}

// Used when a construct is complete and x is its head. The parent must be current before the
// chaining, which works on currentBlock. Clearing the children matters too: closeBlock and
// endBranch take the first child as the head of the construct being closed. Callers read what they
// need from the closed block before this call.
void Grammar::upToParentBlock(int x) {
    InstructionsBlock* parent = currentBlock->parent;
    if (parent == nullptr) throw grammar_exception("no block encloses the outermost one");
    currentBlock = parent;
    parent->updateFirstStatement(x);
    parent->clearChildren();
    chainInstructionWith(x, x, -1);
    registerLabelId(x);
}

// The parent owns the new block. Without a parent, the new block replaces the root and the whole
// tree under it.
InstructionsBlock* Grammar::addBlock(const Node* node, int kind, int value,
                                     InstructionsBlock* parent, int o1, int o2, int o3, int o4) {
    auto block = std::make_unique<InstructionsBlock>(node, kind, value, parent,
                                                     std::array<int, 4>{o1, o2, o3, o4});
    InstructionsBlock* b = block.get();
    if (parent != nullptr) parent->children.push_back(std::move(block));
    else root = std::move(block);
    currentBlock = b;
    return b;
}

InstructionsBlock* Grammar::openBlock(const Node* node, int kind, int value,
                                      InstructionsBlock* parent, int o1, int o2, int o3, int o4) {
    InstructionsBlock* b = addBlock(node, kind, value, parent, o1, o2, o3, o4);
    b->needsEnd = true;
    return b;
}

// These are the branches of the construct around the current block, the current block included, in
// the order they were opened. Class blocks (213) are left out so that they are not taken for a
// branch.
std::vector<InstructionsBlock*> Grammar::getChildren() const {
    std::vector<InstructionsBlock*> out;
    if (currentBlock == nullptr || currentBlock->parent == nullptr) return out;
    for (const auto& c : currentBlock->parent->children)
        if (c->kind != 213) out.push_back(c.get());
    return out;
}

// While an ELSE or WHEN branch is current, this is the branch that opened the construct, the IF or
// the CASE.
InstructionsBlock* Grammar::getMainBlock() const {
    const std::vector<InstructionsBlock*> children = getChildren();
    return children.empty() ? nullptr : children.front();
}

InstructionsBlock* Grammar::getRootBlock() const {
    InstructionsBlock* b = currentBlock;
    while (b != nullptr && b->parent != nullptr) b = b->parent;
    return b;
}

// The search starts with b itself. To find the loop around a loop, pass its parent, as endWhile
// and endRepeat do.
InstructionsBlock* Grammar::loopFrom(InstructionsBlock* b) {
    for (; b != nullptr && b->kind != 0; b = b->parent)
        if (b->isLoop()) return b;
    return nullptr;
}

// Every block counts, not only loops, and b counts too. A WHILE inside an IF at the outermost
// level has depth 2.
int Grammar::depthFrom(const InstructionsBlock* b) {
    int depth = 0;
    for (; b != nullptr && b->kind != 0; b = b->parent) ++depth;
    return depth;
}

InstructionsBlock* Grammar::getParentLoop() const { return loopFrom(currentBlock); }

int Grammar::getFirstStatement() const {
    return currentBlock != nullptr ? currentBlock->firstStatement : -1;
}

// Blocks are freed from a list, not by recursion, so deep nesting in a script can't exhaust the
// stack. Each block hands its children to the list before it dies, so its own destructor finds
// nothing below it.
InstructionsBlock::~InstructionsBlock() {
    children_list below = std::move(children);
    while (!below.empty()) {
        std::unique_ptr<InstructionsBlock> b = std::move(below.back());
        below.pop_back();
        for (auto& child : b->children) below.push_back(std::move(child));
        b->children.clear();
    }
}

// A block that starts with an end instruction (code 0) holds no statement, so it reports -1 like a
// block with nothing in it.
int Grammar::getFirstOwnStatement() {
    const int first = getFirstStatement();
    return first >= 1 && ins(first)->code == 0 ? -1 : first;
}

// The number ties a break or a code emitted by addXInter to its loop, through the flag of the
// instruction.
void Grammar::incrementLoopId() { currentBlock->loopId = ++loopCounter; }

// --- Loops -----------------------------------------------------------------------------------

void Grammar::startWhile(const Node* node, int condition) {
    openBlock(node, 5, condition, currentBlock);
    incrementLoopId();
}

void Grammar::endWhile(const Node* node) {
    InstructionsBlock* w = expectBlock({5}, "WEND without WHILE");
    // Read before the head is emitted, since it must be the last instruction of the body.
    const int a = getLastInstructionId();
    const int depth = depthFrom(w);
    InstructionsBlock* outer = loopFrom(w->parent);
    const int h = addInstruction(5, w->node, w->value, 0, 0, depth, 0);
    // Emitting the 6 also chains the pending exits of the body to it. The 5 was not chained, so
    // the body goes to the 6 and not to the head.
    const int e = addInstruction(6, node, 0, 0, 0, depth, 0);
    if (a >= 1) {
        // After an IF, CASE or FOR the last instruction is the head of that construct, whose next
        // already leads to a branch or a body. Their exits were pending and have been linked to
        // the 6.
        const int code = ins(a)->code;
        if (code != 7 && code != 84 && code != 1) setinstructionNext(a, e);
    }
    ins(e)->elt3 = h;
    // With an empty body the head itself was recorded as the first statement. It then goes to the
    // 6, since a next to itself would never leave the head.
    ins(h)->next = w->firstStatement == h ? e : w->firstStatement;
    for (int b : w->breaks) ins(b)->elt3 = e;
    for (int x : w->loopExits) ins(x)->elt2 = e;
    // This loop's 6 waits in the outer loop's list until the outer loop ends and fills its elt2.
    if (outer != nullptr) outer->loopExits.push_back(e);
    InstructionsBlock* parent = w->parent;
    currentBlock = parent;
    parent->updateFirstStatement(h);
    parent->clearChildren();
    // What precedes the loop leads to the head. The next statement is then written to next of the
    // 6 and to elt2 of the head.
    chainInstructionWith(h, e, h);
    registerLabelId(h);
}

void Grammar::startRepeat(const Node* node) {
    InstructionsBlock* r = openBlock(node, 88, 0, currentBlock);
    incrementLoopId();
    // Emitted at once, unlike the other heads. Resetting the first statement below makes UNTIL
    // jump back to the body and not to this instruction.
    r->repeatStatement = addInstruction(88, node, 0, 0, 0, 0, 0);
    r->firstStatement = -1;
}

void Grammar::endRepeat(const Node* node, int condition) {
    InstructionsBlock* r = expectBlock({88}, "UNTIL without REPEAT");
    // Counted from the parent, so an outermost REPEAT has depth 0 where an outermost WHILE has 1.
    // The REPEAT was emitted with a flag of 0 and gets the depth here.
    const int depth = depthFrom(r->parent);
    InstructionsBlock* outer = loopFrom(r->parent);
    const int u = addInstruction(91, node, condition, 0, 0, depth, 0);
    const int repeat = r->repeatStatement;
    ins(repeat)->flag = depth;
    ins(u)->elt3 = r->firstStatement;
    for (int b : r->breaks) ins(b)->elt3 = u;
    for (int x : r->loopExits) ins(x)->elt2 = u;
    if (outer != nullptr) outer->loopExits.push_back(u);
    InstructionsBlock* parent = r->parent;
    currentBlock = parent;
    parent->updateFirstStatement(repeat);
    parent->clearChildren();
    chainInstructionWith(repeat, u, -1);
    registerLabelId(repeat);
}

void Grammar::startFor(const Node* node, int value, int o1, int o2, int o3, int o4) {
    // The operands wait in the block until endFor, which chooses the form of the head from them.
    openBlock(node, 1, value, currentBlock, o1, o2, o3, o4);
    incrementLoopId();
}

void Grammar::endFor(const Node* node, int nextExpression) {
    InstructionsBlock* f = expectBlock({1}, "NEXT without FOR");
    const auto [o1, o2, o3, o4] = f->operands;
    const int n = addInstruction(3, node, nextExpression, 0, 0, 0, 0);
    int m;
    // Three forms, by the first operand: 3 or more emits a 16 and a head of code 1, any other
    // nonzero value emits the head of code 1 alone, and 0 emits a head of code 166.
    if (o1 >= 3) {
        const int u = o4 == 311 ? addClassIdentifier("", "", f->value, 0) : f->value;
        const int r = addInstruction(16, node, u, o2, 0, o4, 0);
        m = addInstruction(1, f->node, f->value, o2, o3, o1, f->firstStatement);
        // Emitting the head has just chained the 16 to it. That link is cut because the 16 hangs
        // from elt1 of the head and is no step of the flow.
        setinstructionNext(r, 0);
        ins(m)->elt1 = r;
    } else if (o1 != 0) {
        m = addInstruction(1, f->node, f->value, o2, o3, o1, f->firstStatement);
    } else {
        m = addInstruction(166, f->node, f->value, o2, o3, o4, f->firstStatement);
    }
    setinstructionNext(m, f->firstStatement);
    // The 3 leads back to the body through elt3. Its next is filled later with the statement after
    // the loop.
    ins(n)->elt3 = f->firstStatement;
    for (int x : f->loopExits) ins(x)->elt2 = n;
    for (int b : f->breaks) ins(b)->elt3 = n;
    InstructionsBlock* parent = f->parent;
    currentBlock = parent;
    parent->updateFirstStatement(m);
    parent->clearChildren();
    chainInstructionWith(m, n, m);
    registerLabelId(m);
    if (InstructionsBlock* outer = loopFrom(parent)) outer->loopExits.push_back(n);
}

void Grammar::addBreak(const Node* node, int param1) {
    if (InstructionsBlock* loop = getParentLoop()) {
        // The target isn't known yet: the end of the loop writes it into elt3 of each recorded
        // break. Outside a loop the flag is 0 and nothing is recorded.
        const int b = addInstruction(83, node, param1, 0, 0, loop->loopId, 0);
        loop->breaks.push_back(b);
    } else {
        addInstruction(83, node, param1, 0, 0, 0, 0);
    }
}

// Works on the current block alone, not on the nearest loop. Clearing the list keeps the end of
// the loop from linking these exits again.
void Grammar::chainLoops(int target) {
    for (int x : currentBlock->loopExits) ins(x)->elt2 = target;
    currentBlock->loopExits.clear();
}

void Grammar::chainBreaks(int target) {
    for (int x : currentBlock->breaks) ins(x)->elt3 = target;
    currentBlock->breaks.clear();
}

int Grammar::addXInter(const Node* node, int code, int param1) {
    const InstructionsBlock* loop = getParentLoop();
    return addInstruction(code, node, param1, 0, 0, loop != nullptr ? loop->loopId : 0, 0);
}

int Grammar::addDbgaff(const Node* node, int param1) { return addXInter(node, 59, param1); }

// --- Branches --------------------------------------------------------------------------------

void Grammar::startBranch(const Node* node, int kind, int value, bool needsEnd, int o1, int o2,
                          int o3) {
    InstructionsBlock* b = addBlock(node, kind, value, currentBlock, o1, o2, o3, 0);
    // When this is false, closeBlock records no end statement for the branch, so endBranch finds
    // no exit in it.
    b->needsEnd = needsEnd;
}

void Grammar::chainBranch(const Node* node, int kind, int value) {
    InstructionsBlock* closed;
    // A second ELSE, or an ELSIF after ELSE, is refused because 9 is not among the accepted kinds.
    // A WHEN may follow another WHEN.
    if (kind == 9) closed = expectBlock({7, 56}, "ELSE without IF");
    else if (kind == 56) closed = expectBlock({7, 56}, "ELSIF without IF");
    else if (kind == 92) closed = expectBlock({84, 92}, "WHEN without CASE");
    else closed = currentBlock;
    if (closed == nullptr || closed->parent == nullptr)
        throw grammar_exception("branch " + std::to_string(kind) + " outside its construct");
    // An ELSE or ELSIF that follows no separator adds no end to the branch before it, whose last
    // instruction serves as the end. A WHEN always adds one.
    closeBlock(kind == 9 || kind == 56 ? separator(node) : true);
    closed->separatorFlag = separator(node);
    // The new branch is a sibling of the closed one, not its child, so that endBranch finds all
    // branches side by side.
    openBlock(node, kind, value, closed->parent);
}

void Grammar::endBranch(const Node* node, int kind) {
    bool emitEnd = true;
    if (kind == 7) {
        InstructionsBlock* b = expectBlock({7, 9, 56}, "ENDIF without IF");
        // An empty branch always gets its own end: the last instruction emitted would belong to
        // something before it.
        emitEnd = b->firstStatement == -1 ? true : separator(node);
        closeBlock(emitEnd);
    } else {
        if (kind == 92) expectBlock({84, 92}, "ENDCASE without CASE");
        closeBlock(true);
        if (kind == 0) {
            chainInstructionsWith(0, {}, -1);
            return;
        }
    }
    if (currentBlock->parent == nullptr)
        throw grammar_exception("end of branch " + std::to_string(kind) + " outside its construct");
    // Example: IF with a statement at 10 and its end at 11, ELSE with 12 and 13, the head of ELSE
    // at 14 and the head of IF at 15. Next of 15 becomes 14, and 11, 13 and 14 become exits, all
    // linked to the statement after ENDIF. What came before the IF is linked to 15.
    const std::vector<InstructionsBlock*> branches = getChildren();
    int head = 0;
    std::vector<int> exits;
    if (!branches.empty()) {
        InstructionsBlock* first = branches.front();
        head = addInstruction(first->kind, first->node, first->value,
                              std::max(first->firstStatement, 0), 0, first->operands[0], 0);
        first->headStatement = head;
        // An instruction may be listed twice among the exits; the same target is then just written
        // twice.
        if (!emitEnd && head - 1 >= 1) exits.push_back(head - 1);
        for (size_t i = 0; i < branches.size(); ++i) {
            if (branches[i]->endStatement >= 1) exits.push_back(branches[i]->endStatement);
            if (i > 0 && branches[i - 1]->headStatement >= 1)
                setinstructionNext(branches[i - 1]->headStatement, branches[i]->headStatement);
        }
        // The last head is an exit as well, since no further branch follows it.
        if (branches.back()->headStatement >= 1) exits.push_back(branches.back()->headStatement);
    }
    InstructionsBlock* parent = currentBlock->parent;
    currentBlock = parent;
    if (head >= 1) parent->updateFirstStatement(head);
    parent->clearChildren();
    chainInstructionsWith(head, std::move(exits), -1);
    if (head >= 1) registerLabelId(head);
}

// --- Table blocks ----------------------------------------------------------------------------

void Grammar::startRead(const Node* node, int kind) { openBlock(node, kind, 0, currentBlock); }

void Grammar::endRead(const Node* node, int a, int b, int c, int d) {
    // The read statements open their block with their own code: READ 16, READLOCK 43, LOOK 19.
    InstructionsBlock* r = expectBlock({16, 43, 19}, "end of READ without READ");
    const int f = addInstruction(r->kind, node, a, b, c, d, 0);
    // What the block held is reached through elt1 of the read statement, so the next of its first
    // instruction is cut. If the block held nothing, its first statement is the read itself and
    // elt1 is left alone.
    setinstructionNext(r->firstStatement, 0);
    if (r->firstStatement != f) ins(f)->elt1 = r->firstStatement;
    upToParentBlock(f);
}

void Grammar::startLink(const Node* node) { openBlock(node, 128, 0, currentBlock); }

void Grammar::endLink(const Node* node, int a, int b, int c) {
    InstructionsBlock* k = expectBlock({128}, "end of LINK without LINK");
    // Taken before the 128 is emitted, which would otherwise be the last instruction. The body
    // hangs from the 128 as its second parameter and must end with a next of 0, not run into it.
    const int l = getLastInstructionId();
    const int f = addInstruction(128, node, a, k->firstStatement, b, c, 0);
    if (l >= 1) setinstructionNext(l, 0);
    upToParentBlock(f);
}

void Grammar::startUpdate(const Node* node) { openBlock(node, 149, 0, currentBlock); }

void Grammar::endUpdate(const Node* node, int a, int b, int c) {
    expectBlock({149}, "end of UPDATE without UPDATE");
    const int l = getLastInstructionId();
    const int f = addInstruction(149, node, a, b, c, 321, 0);
    if (l >= 1) setinstructionNext(l, 0);
    upToParentBlock(f);
}

int Grammar::addBoxWith(const Node* node, int a, int c) {
    InstructionsBlock* b = currentBlock;
    const int first = b->firstStatement;
    // Mode 2 keeps the 16 out of the chain, and restoring the first statement keeps it from
    // becoming the block's entry. The caller receives its index to refer to it. The mode ends at
    // 0, so a parameter list in progress is over.
    b->declarationMode = 2;
    const int r = addInstruction(16, node, a, 6, c, 309, 0);
    b->declarationMode = 0;
    b->firstStatement = first;
    return r;
}

}  // namespace grammar
