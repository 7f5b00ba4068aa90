// Labels, jumps to labels, declared and used programs, event and key handlers, comment lines
// and the bodies of class scripts. Jump targets and program uses are resolved when the root
// block closes.
#include <algorithm>

#include "codegen/grammar.h"
#include "foundation/errors.h"
#include "parser/grammar_exception.h"
#include "store/build.h"

namespace grammar {

// --- Labels ----------------------------------------------------------------------------------

void Grammar::startLabel(const Node* node, const std::string& name) {
    // Names are compared exactly when jumps are resolved, so a jump reaches this label only if its
    // own name arrives already in upper case.
    const std::string NAME = upper(name);
    const int id = addIdentifier(NAME);
    const int b = addInstruction(254, node, id, 0, 0, 0, 0);
    // The name becomes pending only after instruction 254 exists: the label cell points at 254
    // itself, while the root's label table gets the instruction registerLabelId is later called
    // with.
    currentBlock->pendingLabel = NAME;
    currentBlock->hasPendingLabel = true;
    addLabel(id, b);
}

int Grammar::endLabel(const Node* node, int code, int param1) {
    return addInstruction(code, node, param1, 0, 0, 0, 0);
}

int Grammar::addLabel(int identifier, int instruction) {
    // An existing cell counts only when it marks instruction 1.
    const s_gcl& labels = program->gr_la;
    for (uint32_t i = 1; labels.gc_data != nullptr && i <= labels.gc_cmx; ++i) {
        const auto* cell = reinterpret_cast<const s_lab*>(labels.gc_data) + i;
        if (cell->l_id == identifier && cell->l_no == 1) return static_cast<int>(i);
    }
    return stored(stfelb(program, identifier, instruction, memberIdentifier), "stfelb");
}

// The name is checked and claimed before it is recorded, so a duplicate throws with the label
// table unchanged; clearing the flag keeps a later call from claiming it again.
void Grammar::registerLabelId(int instruction) {
    InstructionsBlock* b = currentBlock;
    if (b == nullptr || !b->hasPendingLabel) return;
    checkExistingLabel(b->pendingLabel);
    getRootBlock()->labels[b->pendingLabel] = instruction;
    b->hasPendingLabel = false;
}

// With A captured, INIT becomes A.INIT, so a program name may be declared once under each captured
// identifier; the label table uses the bare name.
std::string Grammar::programKey(const std::string& name) const {
    return capturedIdentifier.empty() ? name : capturedIdentifier + "." + name;
}

void Grammar::checkExistingLabel(const std::string& name) {
    InstructionsBlock* root_block = getRootBlock();
    if (root_block->labels.contains(name))
        throw grammar_exception("Label already defined " + name);
    const std::string key = programKey(name);
    if (root_block->programs.contains(key))
        throw grammar_exception("Prog already defined " + name);
    // The check also claims the name, so labels and declared programs exclude each other and a
    // second call for the same key throws.
    root_block->programs[key] = true;
}

// --- Jumps and programs ----------------------------------------------------------------------

void Grammar::addGo(const Node* node, int code, const std::string& label, int param1,
                    int param2) {
    const int e = addInstruction(code, node, param1, param2, 0, 0, 0);
    if (param2 == 0) registerGosub(e, label);
}

void Grammar::registerGosub(int instruction, const std::string& label) {
    if (label.empty()) return;
    getRootBlock()->gotoTargets[instruction] = label;
}

void Grammar::registerDeclProg(const std::string& name) {
    checkExistingLabel(name);
    getRootBlock()->declaredPrograms.push_back(name);
}

// The place of the first use, its line counted from 1 as in every other compile message.
void Grammar::registerUsedProg(const std::string& name, const Node* node) {
    getRootBlock()->usedPrograms.try_emplace(
        name, node != nullptr ? s_pos{static_cast<int>(node->line) + 1, node->column} : s_pos{0, 0});
}

// Jumps are patched in instruction order, and the first unknown label ends the work, leaving later
// jumps unpatched and program uses unchecked.
bool Grammar::resolveReferences() {
    InstructionsBlock* r = getRootBlock();
    for (const auto& [instruction, label] : r->gotoTargets) {
        const auto found = r->labels.find(label);
        if (found == r->labels.end()) {
            setError(39, label, -1);
            return false;
        }
        ins(instruction)->elt3 = found->second;
    }
    for (const auto& [name, place] : r->usedPrograms) {
        if (std::find(r->declaredPrograms.begin(), r->declaredPrograms.end(), name) ==
            r->declaredPrograms.end()) {
            setError(39, name, place.t_line, place.t_char);
            return false;
        }
    }
    return true;
}

// --- Event and key handlers, comments --------------------------------------------------------

void Grammar::addOnEvent(const Node* node, int event, int gosubLabel, int callTarget, int flag,
                         const std::string& label, int param2, int param3) {
    if (callTarget == 0 && gosubLabel == 0 && event == 0) {
        addInstruction(150, node, 0, 0, 0, 0, 0);
        return;
    }
    openBlock(node, 150, 0, currentBlock);
    int x;
    // The target is emitted first because the handler stores its number in param2. A call wins
    // over a gosub; with neither, an empty instruction 0 takes the place.
    if (callTarget != 0) x = addInstruction(99, node, callTarget, param2, param3, 1, 0);
    else if (gosubLabel != 0) x = addInstruction(12, node, gosubLabel, param2, 0, 0, 0);
    else x = addInstruction(0, nullptr, 0, 0, 0, 0, 0);
    const int y = addInstruction(150, node, event, x, 0, flag, 0);
    // Adding y can link x on to it; x is reached through y's param2 and must end its own path, so
    // its next goes back to 0.
    setinstructionNext(x, 0);
    upToParentBlock(y);
    // Only a gosub by label is resolved at the close, which overwrites param3; a call already
    // holds the caller's value there.
    if (callTarget == 0 && gosubLabel != 0 && param2 == 0) registerGosub(x, label);
}

// callParam3 comes before callParam2 in the parameter list, but the call instruction takes them in
// numeric order.
void Grammar::addOnKey(const Node* node, int flag, int param1, int param3, int callParam1,
                       int callParam3, int callParam2) {
    openBlock(node, 150, 0, currentBlock);
    const int x = addInstruction(99, node, callParam1, callParam2, callParam3, 1, 0);
    const int y = addInstruction(101, node, param1, x, param3, flag, 0);
    setinstructionNext(x, 0);
    upToParentBlock(y);
}

void Grammar::addComment(const Node* node) {
    if (node == nullptr) return;
    const std::string text = node->value.toString();
    if (text.empty() || text[0] != '!') return;
    const int position = stored(stfstrcomment(program, text.c_str()), "stfstrcomment");
    addInstruction(249, node, position, 0, 0, 0, 0);
}

// --- Class bodies ----------------------------------------------------------------------------

void Grammar::classStart(const Node* node) { openBlock(node, 213, 0, currentBlock); }

void Grammar::startMembers() {
    isClassMember = true;
    firstMember = -1;
    lastMember = -1;
    openBlock(nullptr, 213, 0, currentBlock);
}

// On false no block was opened, so the caller must not pair it with endMember, which expects a
// block of kind 76.
bool Grammar::startMember(const Node* node) {
    if (!isClassMember || currentBlock == nullptr || currentBlock->kind != 213) return false;
    openBlock(node, 76, 0, currentBlock);
    return true;
}

void Grammar::endMember(bool emitEmpty) {
    InstructionsBlock* m = expectBlock({76}, "end of member without member");
    if (emitEmpty) addInstruction(0, nullptr, 0, 0, 0, 0, 0);
    currentBlock = m->parent;
}

void Grammar::endMembers() {
    InstructionsBlock* list = expectBlock({213}, "end of members without member list");
    isClassMember = false;
    memberIdentifier = 0;
    std::vector<InstructionsBlock*> members;
    for (const auto& c : list->children) members.push_back(c.get());
    // First statements 5, 9 and 14 are linked 5 to 9 and 9 to 14; the last is linked on by
    // classEnd.
    for (size_t i = 0; i + 1 < members.size(); ++i)
        if (members[i]->firstStatement >= 1)
            setinstructionNext(members[i]->firstStatement,
                               std::max(members[i + 1]->firstStatement, 0));
    if (!members.empty()) {
        firstMember = members.front()->firstStatement;
        lastMember = members.back()->firstStatement;
    }
    currentBlock = list->parent;
}

void Grammar::registerConstructor(int instruction) { constructorStatement = instruction; }

// With members starting at 5 and 9 and a constructor at 12, the links run 5, 9, a, 12 and the
// result is 5. Without a constructor, a leads to the end statement, or to 0 if there is none;
// without a first member statement the result is 2.
int Grammar::classEnd() {
    const int a = addInstruction(13, nullptr, 0, 0, 0, 0, 0);
    const int end = currentBlock->endStatement;
    if (end >= 1) setinstructionNext(end, 0);
    if (lastMember >= 1) setinstructionNext(lastMember, a);
    setinstructionNext(a, constructorStatement > 0 ? constructorStatement : std::max(end, 0));
    return firstMember > 0 ? firstMember : 2;
}

// False inside a member's body, where the flag is still set but the current block has kind 76.
bool Grammar::getIsClassMember() const {
    return isClassMember && currentBlock != nullptr && currentBlock->kind == 213;
}

}  // namespace grammar
