// The treatment-script generator: its tables, close, and the screen statements (masks, zones,
// fields, styles, titles, list lines).
//
// Parse-tree slots read here: a statement's class reference is `clas`, its designation (member)
// `ident`, its main expression `exp`, the field term of TITCOL `term`; an indexed name keeps its
// name in `object` and its indexes in `args`; the scope word is `mode`.
#include "codegen/script_generator.h"

#include <unordered_map>

#include "codegen/scoped_value.h"
#include "foundation/designation.h"
#include "foundation/errors.h"

namespace grammar {

namespace {

using S = ScriptGenerator;

// Tag to handler for the script statements. The constructor binds each row to this generator.
// Several tags share one handler, which finds out from the node's tag which statement it is
// serving. ENABLE and DISABLE both reach sapInstructionXable, for example. A new row that points
// to such a shared handler also needs an entry in the handler's own code table, otherwise
// instructionCode refuses the statement.
const std::pair<const char*, void (S::*)(Node*)> scriptRows[] = {
    {"ACTZO", &S::sapInstructionZoneOp},    {"AFFZO", &S::sapInstructionZoneOp},
    {"BOXACT", &S::sapInstructionBoxact},   {"BOXCLR", &S::sapInstructionBoxclr},
    {"BOXINP", &S::sapInstructionBoxinp},   {"CALLIU", &S::sapInstructionCalliu},
    {"CHGFMT", &S::sapInstructionChgMask},  {"CHGSTL", &S::sapInstructionChgstl},
    {"CHGTBK", &S::sapInstructionChgMask},  {"CHGTFD", &S::sapInstructionChgMask},
    {"CHGTZN", &S::sapInstructionChgMask},  {"CHOOSE", &S::sapInstructionFilterChoose},
    {"DBGBOX", &S::sapInstructionDbgBox},   {"DISABLE", &S::sapInstructionXable},
    {"DISCOMBO", &S::sapInstructionDiscombo}, {"DISLBOX", &S::sapInstructionDislbox},
    {"DISZO", &S::sapInstructionZoneOp},    {"DLGBOX", &S::sapInstructionDlgBox},
    {"EFFZO", &S::sapInstructionZoneOp},    {"ENABLE", &S::sapInstructionXable},
    {"ENDBOX", &S::sapInstructionBox},      {"ENVZO", &S::sapInstructionZoneOp},
    {"ERRBOX", &S::sapInstructionBox},      {"FIELD", &S::sapInstructionField},
    {"FILLBOX", &S::sapInstructionXBox},    {"FILTER", &S::sapInstructionFilterChoose},
    {"FORMULA", &S::sapInstructionFormula}, {"GRIZO", &S::sapInstructionZoneOp},
    {"HLPBOX", &S::sapInstructionResultNode2}, {"INFBOX", &S::sapInstructionBox},
    {"INPBOX", &S::sapInstructionInpBox},   {"INSLI", &S::sapInstructionInsli},
    {"MASK", &S::sapInstructionMask},       {"MESBOX", &S::sapInstructionInpBox},
    {"PICK", &S::sapInstructionPick},       {"PICKBOX", &S::sapInstructionPickBox},
    {"QSTBOX", &S::sapInstructionBox},      {"SAIZO", &S::sapInstructionSaizo},
    {"SELBOX", &S::sapInstructionBox},      {"SETGUS", &S::sapInstructionResultNode2},
    {"SETLBOX", &S::sapInstructionXBox},    {"SETMOK", &S::sapInstructionSetMok},
    {"SUPLI", &S::sapInstructionSupli},     {"TITCOL", &S::sapInstructionTitcol},
    {"TITLED", &S::sapInstructionTitled},   {"TRANSMASK", &S::sapInstructionTransmask},
    {"WRNBOX", &S::sapInstructionBox},
};

// Expression tags with handlers that return the number of a cell. TITLED and PICKBOX also stand in
// the statement table with other handlers. The two sets go into separate maps, so the same tag can
// mean a statement in one place and an expression in the other.
const std::pair<const char*, int (S::*)(Node*)> expressionRows[] = {
    {"BUTTON", &S::manageButton},           {"DBGBOXMASK", &S::manageDbgBoxMask},
    {"DLGBOXMASK", &S::manageDlgBoxMask},   {"GRIDZONE", &S::manageGridZone},
    {"INVFOL", &S::manageInvFol},           {"LEFTBOX", &S::manageLeftBox},
    {"LISTBOX", &S::manageListBox},         {"LISTBOXITEM", &S::manageListBoxItem},
    {"LISTBOXWITH", &S::manageListBoxWith}, {"PICKBOX", &S::managePickBox},
    {"TITLED", &S::manageTitled},           {"TREEBOX", &S::manageTreeBox},
    {"ZONE", &S::manageZone},               {"ZONERANGE", &S::manageZoneRange},
};

// Accepts a null node so that callers can pass an optional slot, such as the second bound of a
// zone range, without testing it first.
std::string textOf(const Node* node) { return node != nullptr ? node->value.toString() : ""; }

}  // namespace

ScriptGenerator::ScriptGenerator() {
    boxClass = 0;
    // The init capture "member = member" is needed because C++17 does not let a lambda capture a
    // structured binding by its plain name.
    for (const auto& [tag, member] : scriptRows)
        scriptInstructionHandlers.emplace(tag, [this, member = member](Node* n) {
            (this->*member)(n);
            // The handler map wants a function returning int, while the statement members return
            // nothing. They add their instruction themselves and have no cell to hand back.
            return 0;
        });
    // The unique_ptr owns the parser, and the inherited pointer set next merely refers to it.
    scriptParser = std::make_unique<ScriptParser>();
    parser = scriptParser.get();
    // Each tag keeps the first handler found: the language's statements, the dialect's, then
    // the table statements.
    for (const auto& [tag, handler] : instructionHandlers) statementHandlers.emplace(tag, handler);
    // emplace leaves an existing key alone, so a tag already taken from instructionHandlers is not
    // replaced here. Changing the order of these three loops changes which handler wins for a
    // shared tag.
    for (const auto& [tag, handler] : scriptInstructionHandlers)
        statementHandlers.emplace(tag, handler);
    for (const auto& [tag, handler] : fileInstructionHandlers)
        statementHandlers.emplace(tag, handler);
    // Here too emplace gives way to a handler already registered for the tag. Unlike the
    // statements, the member's result is passed on, since the caller stores the cell number.
    for (const auto& [tag, member] : expressionRows)
        expressionHandlers.emplace(tag,
                                   [this, member = member](Node* n) { return (this->*member)(n); });
}

ScriptGenerator::~ScriptGenerator() {
    // The base class destructor runs after this body, and must find a null pointer rather than one
    // to a destroyed parser.
    parser = nullptr;
    scriptParser.reset();
    // Logged after the reset, so nodes released along with the parser are no longer counted.
    Node::logAllocatedNodes();
}

// A negative status of the inherited close is returned as it is and leaves noStatement unchanged.
// Otherwise the flag is set here but not acted on: compile and generateScript read it after the
// inherited work has returned and turn it into error 19.
int ScriptGenerator::close(Node* root) {
    const int st = TovrelGenerator::close(root);
    if (st < 0) return st;
    const int first = grammar->getFirstStatement();
    // The flag depends on the first own statement, while the returned value is the first
    // statement. The two come from different calls and must not be swapped.
    noStatement = grammar->getFirstOwnStatement() < 0;
    return first;
}

int ScriptGenerator::compile(const s_chf* source, const s_chf* target, int release,
                             int saveOption) {
    // Cleared for each run, because a generator that refused one script would otherwise refuse the
    // next one too if that run ended before close could set the flag again.
    noStatement = false;
    const int r = TovrelGenerator::compile(source, target, release, TS_TREATMENT, saveOption);
    // When the flag is up, the inherited result is dropped, whatever it was, and error 19 with the
    // source's canonical name takes its place.
    if (!noStatement) return r;
    // Nothing to run: refused as an empty source, and nothing was saved.
    return err_tvl(19, "%s", source->canonical);
}

int ScriptGenerator::generateScript(const std::string& text, grctx* program) {
    noStatement = false;
    const int r = generate(text, program);
    if (!noStatement) return r;
    // The program may be null in this message, in which case the error carries no program name.
    return err_tvl(19, "%s", program != nullptr ? program->gr_name : "");
}

// An unknown tag throws instead of yielding 0, so a row added to scriptRows without its code is
// noticed at the first use. The handlers call this before they walk anything, so no cell has been
// added by then.
int ScriptGenerator::instructionCode(const std::unordered_map<std::string, int>& instructions,
                                     const Node* node) {
    const auto found = instructions.find(node->tag);
    if (found == instructions.end())
        throw grammar_exception("no instruction code for " + node->tag);
    return found->second;
}

// Takes the abbreviation and class name straight from the node, without walking it. A null node
// gives 0, which the callers store as an empty operand.
int ScriptGenerator::addClass(const Node* node) {
    return node != nullptr ? grammar->addClass(node->abbreviation, node->className) : 0;
}

int ScriptGenerator::getMode(const Node* node, int otherwise) {
    return getModeOrScope(node->mode, otherwise);
}

// An instruction operand holds one number, so a list is walked with its cells linked and just the
// head is returned. The other items are reached through the links.
int ScriptGenerator::firstOf(const NodeList* nodes) {
    return getFirst(walkNodes(nodes, true, false, nullptr));
}

int ScriptGenerator::firstIndexOf(const NodeList* indexes) {
    // Tested before the walk. A class without member would give a class number, and the name's
    // cell would then hold it as if it were the number of an index cell.
    refuseClassNumbers(indexes, "a class without member is no index or length");
    return firstOf(indexes);
}

std::string ScriptGenerator::plainName(const Node* statement, const Node* name) {
    // A null name, another tag and an empty text all end in the same refusal. For an index of an
    // index, the object is itself an INDEX node, so it fails the tag test.
    const std::string text = name != nullptr && name->tag == "IDENT" ? textOf(name) : "";
    if (text.empty()) throw grammar_exception(statement->tag + ": the name is not a plain name");
    return text;
}

int ScriptGenerator::memberName(const Node* term, bool keepEmpty) {
    if (term == nullptr || term->ident == nullptr) return 0;
    const std::string text = term->ident->value.toString();
    if (text.empty() && !keepEmpty) return 0;
    return grammar->addIdentifier(text);
}

// --- Zones -----------------------------------------------------------------------------------

void ScriptGenerator::sapInstructionZoneOp(Node* node) {
    static const std::unordered_map<std::string, int> instructions = {
        {"ACTZO", 40}, {"AFFZO", 23}, {"ENVZO", 190}, {"EFFZO", 25}, {"DISZO", 131}, {"GRIZO", 34}};
    // Looked up first, so an unknown tag stops the statement before any cell exists. EFFZO gives
    // 25, for instance.
    const int code = instructionCode(instructions, node);
    const int cls = manageClass(node->clas);
    int zones = 0;
    // Without an expression list the operand stays 0. Otherwise the zones are walked through
    // walkWithSymbol and the operand is the head of their chain.
    if (node->expressions != nullptr)
        zones = walkWithSymbol(node, true, [](TovrelGenerator& g, Node* n) {
            return getFirst(g.walkNodes(n->expressions, true, false, nullptr));
        });
    grammar->addInstruction(code, node, cls, zones, 0, 0, 0);
}

int ScriptGenerator::manageZoneRange(Node* node) {
    const size_t count = Node::listSize(node->args);
    const Node* first = count > 0 ? node->args->front() : nullptr;
    const Node* second = count > 1 ? (*node->args)[1] : nullptr;
    // The first bound alone decides the form. If it is text, both bounds become identifier
    // positions in a 313 cell. Otherwise both become integers in a 302 cell.
    if (first != nullptr && first->value.kind == NodeValue::TEXT) {
        const int low = grammar->addIdentifier(textOf(first));
        const int high = grammar->addIdentifier(textOf(second));
        return grammar->addExpression(313, node, 0, low, high, 0);
    }
    // An absent bound counts as 0. Bounds 3 and 7 give a 302 cell whose header is the integer 3
    // and whose tail is the integer 7.
    const int low = grammar->addInteger(first != nullptr ? first->value.integer : 0);
    const int high = grammar->addInteger(second != nullptr ? second->value.integer : 0);
    return grammar->addExpression(302, node, 0, low, high, 0);
}

int ScriptGenerator::manageGridZone(Node* node) {
    // The returned position is not needed. The call enters the zone's name in the identifier table
    // before the walk of the index can add names of its own.
    grammar->addIdentifier(textOf(node->object));
    int index = 0;
    {
        // The index is an ordinary expression even when the zone itself is walked in symbol mode.
        // The inner block ends the override before the zone's name is walked.
        const ScopedValue<bool> plain(symbolMode, false);
        index = firstIndexOf(node->args);
    }
    const int cell = walkNode(node->object);
    // The index goes into the type field of the name's cell, the same layout that
    // manageChgstlIndexedZone produces.
    grammar->getExpression(cell).setType(index);
    return cell;
}

// A zone has no cell of its own: its number is that of the expression inside. During the zone walk
// of CHGSTL, manageChgstlZone replaces this handler.
int ScriptGenerator::manageZone(Node* node) { return walkNode(node->exp); }

// --- Masks, titles, fields -------------------------------------------------------------------

void ScriptGenerator::sapInstructionMask(Node* node) {
    const int items = firstOf(node->variables);
    // A mask without a scope word stores 0 in the fourth operand.
    grammar->addInstruction(21, node, items, 0, 0, getMode(node, 0), 0);
}

void ScriptGenerator::sapInstructionTitled(Node* node) {
    const int cls = manageClass(node->clas);
    const int value = walkNode(node->exp);
    grammar->addInstruction(146, node, cls, 0, value, 0, 0);
}

void ScriptGenerator::sapInstructionTitcol(Node* node) {
    const int cls = manageClass(node->clas);
    const int field = walkNodeWithSymbol(node->term);
    const int titles = firstOf(node->titles);
    // The column is kept as an identifier position taken from the node's text. It is not walked as
    // an expression, and 0 stands for no column.
    const int column = node->forExp != nullptr ? grammar->addIdentifier(textOf(node->forExp)) : 0;
    grammar->addInstruction(165, node, cls, field, titles, column, 0);
}

void ScriptGenerator::sapInstructionTransmask(Node* node) {
    // One class is encoded per side: the front of each list is read, and an empty list gives 0.
    const int from = addClass(Node::listSize(node->from) != 0 ? node->from->front() : nullptr);
    const int to = addClass(Node::listSize(node->to) != 0 ? node->to->front() : nullptr);
    grammar->addInstruction(121, node, from, 0, to, 0, 0);
}

void ScriptGenerator::sapInstructionSetMok(Node* node) {
    const int target = walkNode(node->left);
    const int value = walkNode(node->right);
    grammar->addInstruction(119, node, target, 0, value, 0, 0);
}

void ScriptGenerator::sapInstructionField(Node* node) {
    // The class is walked in its own statement, so its cells come before those of the arguments.
    const int cls = manageClass(node->clas);
    grammar->addInstruction(118, node, cls, firstOf(node->args), 0, 0, 0);
}

void ScriptGenerator::sapInstructionFormula(Node* node) {
    const int as = walkNode(node->as);
    grammar->addInstruction(117, node, as, firstOf(node->args), 0, 0, 0);
}

void ScriptGenerator::sapInstructionXable(Node* node) {
    static const std::unordered_map<std::string, int> instructions = {{"ENABLE", 64},
                                                                      {"DISABLE", 65}};
    const int code = instructionCode(instructions, node);
    grammar->addInstruction(code, node, firstOf(node->args), 0, 0, 0, 0);
}

int ScriptGenerator::manageTitled(Node* node) {
    const int value = walkNode(node->exp);
    // The cell is made for the inner expression's node when there is one, otherwise for the
    // title's node. The value was walked beforehand and is hung in the tail afterwards.
    const int cell =
        grammar->addExpression(21, node->exp != nullptr ? node->exp : node, 0, 0, 0, 0);
    grammar->getExpression(cell).setTail(value);
    return cell;
}

int ScriptGenerator::manageInvFol(Node* node) {
    // An INVFOL item is a folder item under its own code.
    const int cell = manageFolder(node);
    // Only the code is replaced. The operands that manageFolder stored in the cell stay as they
    // are.
    grammar->getExpression(cell).setCode(171);
    return cell;
}

// --- List lines, zone values, result forms ---------------------------------------------------

void ScriptGenerator::sapInstructionSupli(Node* node) {
    const int cls = walkNodeWithSymbol(node->clas);
    const int value = walkNodeWithSymbol(node->exp);
    const int indexes = firstOf(node->keyArgs);
    const int with = walkNode(node->with);
    // A WITH value takes the class's place in the first operand. The class has been walked all the
    // same, so its cells exist even when nothing in this instruction refers to them.
    grammar->addInstruction(211, node, with != 0 ? with : cls, value, indexes, 0, 0);
}

void ScriptGenerator::sapInstructionInsli(Node* node) {
    const int cls = manageClass(node->clas);
    int name = 0;
    int indexes = 0;
    // Name and indexes are filled from an indexed designation, and with any other form both
    // operands stay 0. The name is entered before its indexes are walked.
    if (node->ident != nullptr && node->ident->tag == "INDEX") {
        name = addSymbol(node, plainName(node, node->ident->object));
        indexes = firstOf(node->ident->args);
    }
    grammar->addInstruction(210, node, cls, name, indexes, 0, 0);
}

void ScriptGenerator::sapInstructionSaizo(Node* node) {
    const int cls = walkNode(node->clas);
    const int member = walkNode(node->ident);
    const int value = walkNode(node->exp);
    grammar->addInstruction(193, node, cls, member, value, 0, 0);
}

void ScriptGenerator::sapInstructionBoxclr(Node* node) {
    // The "=" form and the statement without argument name no class to clear.
    if (Node::listSize(node->args) == 0 || node->args->front() == nullptr ||
        node->args->front()->tag != "CLAS")
        throw grammar_exception("BOXCLR: class missing");
    // The first argument is the one encoded; later ones are not read.
    grammar->addInstruction(143, node, addClass(node->args->front()), 0, 0, 0, 0);
}

void ScriptGenerator::sapInstructionResultNode2(Node* node) {
    static const std::unordered_map<std::string, int> instructions = {{"HLPBOX", 136},
                                                                      {"SETGUS", 200}};
    const int code = instructionCode(instructions, node);
    // The expression has priority. The argument list is walked only when there is no expression,
    // and then its chain head is the operand.
    const int value = node->exp != nullptr ? walkNode(node->exp) : firstOf(node->args);
    grammar->addInstruction(code, node, value, 0, 0, 0, 0);
}

// --- Formats and styles ----------------------------------------------------------------------

void ScriptGenerator::sapInstructionChgMask(Node* node) {
    static const std::unordered_map<std::string, int> instructions = {
        {"CHGFMT", 183}, {"CHGTBK", 184}, {"CHGTZN", 185}, {"CHGTFD", 198}};
    const int code = instructionCode(instructions, node);
    // Operands are collected in order and padded by getAt, so their positions depend on the
    // designation. A variable already includes its class and takes one place: variable, value. The
    // forms that keep the class take two places before the value: class, number, value. With
    // member 4 this gives the class, the integer 4 and then the value.
    std::vector<int> operands;
    const int cls = manageClass(node->clas);
    Node* with = node->exp;
    Node* member = node->ident;
    if (member == nullptr) {
        operands = {cls, 0};
    } else if (member->tag == "IDENT") {
        operands.push_back(grammar->getVariable(node, plainName(node, member), "", cls));
    } else if (member->tag == "INDEX") {
        const int variable =
            grammar->getVariable(node, plainName(node, member->object), "", cls);
        const int index = firstIndexOf(member->args);
        // The index is kept in the variable's header, unlike the zone cells of CHGSTL and
        // GRIDZONE, which keep it in the type field.
        grammar->getExpression(variable).setHeader(index);
        operands.push_back(variable);
    } else if (member->tag == "INTEGER") {
        operands = {cls, grammar->addInteger(member->value.integer)};
    } else if (member->tag == "STRING") {
        operands = {cls, 0};
        // A string in the member's place is the value itself. It replaces the statement's
        // expression and leaves the member operand 0.
        with = member;
    }
    if (with != nullptr) operands.push_back(walkNode(with));
    grammar->addInstruction(code, node, getAt(operands, 0), getAt(operands, 1),
                            getAt(operands, 2), 0, 0);
}

void ScriptGenerator::sapInstructionChgstl(Node* node) {
    const int cls = manageClass(node->clas);
    // Names of indexed zones are entered as identifiers before any zone is walked. The returned
    // positions are not used.
    if (node->zones != nullptr)
        for (const Node* zone : *node->zones)
            if (zone != nullptr && zone->ident != nullptr && zone->ident->object != nullptr)
                grammar->addIdentifier(textOf(zone->ident->object));
    // The override is handed to this one walk, so ZONE nodes elsewhere still reach manageZone.
    const HandlerMap overrides = {{"ZONE", [this](Node* n) { return manageChgstlZone(n); }}};
    const int zones = getFirst(walkNodes(node->zones, true, false, &overrides));
    const int with = walkNode(node->with);
    grammar->addInstruction(199, node, cls, zones, with, 0, 0);
}

int ScriptGenerator::manageChgstlZone(Node* node) {
    if (node->ident == nullptr) return manageExpression(node->exp);
    // The call returns the handler it replaces, which must be kept so that it can be put back
    // after this zone.
    Handler previous =
        setWalkNodeFunction("INDEX", [this](Node* n) { return manageChgstlIndexedZone(n); });
    // The inherited index handler comes back however the walk ends.
    struct Restore {
        ScriptGenerator& g;
        Handler& previous;
        // Running in a destructor, the restore also happens when plainly refused indexes throw out
        // of the walk. Otherwise INDEX nodes of later statements would reach the CHGSTL handler.
        ~Restore() { g.setWalkNodeFunction("INDEX", std::move(previous)); }
    } restore{*this, previous};
    // Symbol mode is on for a plain name and off for the indexed form, whose handler switches it
    // on for the name alone and so leaves the index an ordinary expression.
    return walkWithSymbol(node->ident, node->ident->tag == "IDENT",
                          [](TovrelGenerator& g, Node* n) { return g.walkNode(n); });
}

int ScriptGenerator::manageChgstlIndexedZone(Node* node) {
    // The index is walked before the name, so its cells come first and a refused index leaves no
    // name cell behind.
    const int index = firstIndexOf(node->args);
    const int cell = walkNodeWithSymbol(node->object);
    grammar->getExpression(cell).setType(index);
    return cell;
}

}  // namespace grammar
