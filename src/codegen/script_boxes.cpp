// The dialogue statements of treatment scripts: message, input and dialogue boxes, list boxes
// and their elements, buttons, box actions, pick and selection boxes, CALLIU.
//
// The interpreter finds a box's parts by position: a button or dialogue box stores the cell of
// its CODED list right after the cell of its button list, and nothing links to it, so the order
// in which these cells are stored is part of the compiled form.
//
// Parse-tree slots read here: the mask clause `mask`, the title `titled`, the sleep time
// `sleepNode`, the position `at` (one expression) or `atList`, the USING list `using_`, the
// SIZED list `sized`, the CODED list `codes`, a list-box element's key `key`, a term's member
// `ident`, the called unit of CALLIU `callIu`.
#include <unordered_map>

#include "codegen/script_generator.h"

namespace grammar {

// Class numbers are refused before anything is walked, because the result is stored as a cell
// index and a class number in its place would point at an unrelated cell.
int ScriptGenerator::firstCellOf(const NodeList* nodes, const std::string& statement) {
    refuseClassNumbers(nodes, ("a class without member is no operand of " + statement).c_str());
    return firstOf(nodes);
}

// --- Message, input and dialogue boxes -------------------------------------------------------

void ScriptGenerator::sapInstructionBox(Node* node) {
    static const std::unordered_map<std::string, int> instructions = {
        {"INFBOX", 141}, {"ENDBOX", 194}, {"ERRBOX", 137},
        {"SELBOX", 140}, {"QSTBOX", 139}, {"WRNBOX", 138}};
    const int code = instructionCode(instructions, node);
    const int message = firstCellOf(node->args, node->tag);
    const int at = firstCellOf(node->atList, node->tag);
    const int title = cellOperand(node->titled, node->tag);
    // The part and body cells are added empty, before the USING list and the sleep time are
    // walked, which fixes their place in the cell order; their links are filled in afterwards.
    const int part = addNullExpression(node);
    const int body = grammar->addExpression(334, node, 0, 0, 0, 0);
    const int options = firstOf(node->using_);
    const int sleep = walkNode(node->sleepNode);
    grammar->getExpression(part).setHeader(message);
    // The view is taken only after the last walk: adding a cell can move the container and leave
    // an earlier view pointing at old memory.
    Expression b = grammar->getExpression(body);
    b.linkToObject(part);
    b.setHeader(at);
    b.setTail(title);
    grammar->addInstruction(code, node, body, 0, options, sleep, 0);
}

void ScriptGenerator::sapInstructionInpBox(Node* node) {
    static const std::unordered_map<std::string, int> instructions = {{"INPBOX", 135},
                                                                      {"MESBOX", 148}};
    const int code = instructionCode(instructions, node);
    const int args = firstCellOf(node->args, node->tag);
    const int from = firstCellOf(node->from, node->tag);
    const int at = cellOperand(node->at, node->tag);
    int with = cellOperand(node->with, node->tag);
    // The WITH operand gets its group cell 94 only when there is one, so 0 keeps meaning none in
    // the description below.
    if (with != 0) with = grammar->addExpression(94, node, 0, with, 0, 0);
    const int mask = grammar->addExpression(314, node, 0, addClass(node->mask), 0, 0);
    int window = 0;
    // With a FROM list, one cell of code 0 gathers the arguments, FROM, position and WITH group,
    // and the window cell joins it to the mask.
    if (from != 0) {
        const int description = grammar->addExpression(0, node, args, from, at, with);
        window = grammar->addExpression(326, node, mask, description, 0, 0);
    }
    // Each item by its own handler, not linked: they are chained by kind below.
    const std::vector<int> items = walkNodes(node->items, false, false, nullptr);
    // Without a FROM list the first item doubles as the window, and a box with no items gets a
    // bare cell 21 that carries the mask.
    if (window == 0) {
        window = !items.empty() ? items.front()
                                : grammar->addExpression(21, node, mask, 0, 0, 0);
    }
    const int as = walkNode(node->as);
    // Folders and boxes each cover several cell codes, so they share one negative kind, apart from
    // the codes tested here; other items use their own code as kind.
    constexpr int FOLDER = -1;
    constexpr int BOX = -2;
    int previous = 0;
    int previousKind = 0;
    int firstFolder = 0;
    int firstBox = 0;
    // Items with codes 32, 21, 171, 24, 152 in cells 10 to 14 give the links 10 to 12 and 13 to
    // 14, with firstFolder 10 and firstBox 13. Cell 11 is skipped without touching previous, so
    // its neighbours still meet. Only an item and the one before it are compared. No cell is added
    // in this loop, so the view stays valid.
    for (const int item : items) {
        Expression e = grammar->getExpression(item);
        const int itemCode = e.getCode();
        int kind = itemCode;
        if (itemCode == 21) {
            // A button or a title: it belongs to the mask and to no chain.
            e.linkToObject(mask);
            continue;
        }
        if (itemCode == 32 || itemCode == 171) {
            kind = FOLDER;
            if (firstFolder == 0) firstFolder = item;
        } else if (itemCode == 24 || itemCode == 152 || itemCode == 66 || itemCode == 154) {
            kind = BOX;
            if (firstBox == 0) firstBox = item;
        }
        if (previous != 0 && previousKind == kind) grammar->getExpression(previous).setNext(item);
        previous = item;
        previousKind = kind;
    }
    // Both chains are handed over by their first cell alone, the folders in the header and the
    // boxes in the type field; the rest is reached through next.
    const int description = grammar->addExpression(326, node, window, firstFolder, as, firstBox);
    grammar->addInstruction(code, node, description, 0, 0, getMode(node, 0), 0);
}

void ScriptGenerator::sapInstructionDlgBox(Node* node) {
    const int mask = walkNode(node->mask);
    // All lists are walked before the group cells are built, since a walk adds cells of its own
    // and would separate the button group from the CODED one.
    const int buttons = firstCellOf(node->buttons, node->tag);
    const int with = firstCellOf(node->withList, node->tag);
    const int coded = firstCellOf(node->codes, node->tag);
    const int withGroup = with != 0 ? grammar->addExpression(94, node, 0, with, 0, 0) : 0;
    const int buttonGroup = buttons != 0 ? grammar->addExpression(0, node, 0, buttons, 0, 0) : 0;
    // The result is dropped on purpose. This cell must directly follow the button group, which is
    // why the WITH group is built before both; add nothing in between.
    if (coded != 0) grammar->addExpression(0, node, 0, coded, 0, 0);
    // The WITH list is passed twice, wrapped in its group as the header and bare as the tail.
    // Without buttons there is no cell 142 and the description gets 0.
    const int calls =
        buttonGroup != 0 ? grammar->addExpression(142, node, buttonGroup, withGroup, with, 0) : 0;
    const int title = cellOperand(node->titled, node->tag);
    const int as = walkNode(node->as);
    const int description = grammar->addExpression(21, node, mask, calls, title, 0);
    const int window = grammar->addExpression(326, node, description, 0, as, 0);
    grammar->addInstruction(67, node, window, 0, 0, getMode(node, 0), 0);
}

void ScriptGenerator::sapInstructionDbgBox(Node* node) {
    const int args = firstCellOf(node->args, node->tag);
    const int from = firstCellOf(node->from, node->tag);
    const int at = cellOperand(node->at, node->tag);
    const int mask = walkNode(node->mask);
    const int as = walkNode(node->as);
    // The cells nest from the inside out: the operands in a cell of code 0, that cell and the mask
    // in the inner 326, and the inner one with the AS operand in the outer 326 that the
    // instruction names.
    const int elements = grammar->addExpression(0, node, args, from, at, 0);
    const int inner = grammar->addExpression(326, node, mask, elements, 0, 0);
    const int window = grammar->addExpression(326, node, inner, 0, as, 0);
    grammar->addInstruction(39, node, window, 0, 0, 0, 0);
}

int ScriptGenerator::manageDlgBoxMask(Node* node) {
    // The test comes before the walk because walking such a term yields a class number, which cell
    // 315 would then hold as if it were a field cell.
    if (walksToClassNumber(node->term))
        throw grammar_exception("a class without member is no operand of DLGBOX");
    const int field = walkNodeWithSymbol(node->term);
    const int cls = manageClass(node->clas);
    if (field != 0) return grammar->addExpression(315, node, field, cls, 0, 0);
    return grammar->addExpression(314, node, 0, cls, 0, 0);
}

// As for the dialogue box, a field selects code 315 and its absence 314 with an empty header; here
// the field goes through cellOperand.
int ScriptGenerator::manageDbgBoxMask(Node* node) {
    const int field = cellOperand(node->term, "DBGBOX");
    const int cls = manageClass(node->clas);
    if (field != 0) return grammar->addExpression(315, node, field, cls, 0, 0);
    return grammar->addExpression(314, node, 0, cls, 0, 0);
}

int ScriptGenerator::manageButton(Node* node) {
    const int args = firstCellOf(node->args, node->tag);
    const int with = firstCellOf(node->withList, node->tag);
    const int coded = firstCellOf(node->codes, node->tag);
    // Unlike in the dialogue box, the groups are built even for absent lists, with 0 as header, so
    // a CODED cell follows the button group for every button.
    const int withGroup = grammar->addExpression(94, node, 0, with, 0, 0);
    const int buttonGroup = grammar->addExpression(0, node, 0, args, 0, 0);
    grammar->addExpression(0, node, 0, coded, 0, 0);
    const int calls = grammar->addExpression(142, node, buttonGroup, withGroup, with, 0);
    const int title = cellOperand(node->titled, node->tag);
    // The object link starts as 0; sapInstructionInpBox recognises code 21 among its items and
    // sets the link to its mask.
    return grammar->addExpression(21, node, 0, calls, title, 0);
}

// --- List boxes ------------------------------------------------------------------------------

int ScriptGenerator::manageBox(Node* node, int code) {
    // Class terms among the arguments go to manageBoxClass, which also records the class in
    // boxClass; a caller that needs the class must read it after this call.
    const HandlerMap overrides = {{"CLAS", [this](Node* n) { return manageBoxClass(n); }}};
    const int term = getFirst(walkNodes(node->args, true, false, &overrides));
    const int items = firstOf(node->items);
    const int sized = firstCellOf(node->sized, node->tag);
    const int content = grammar->addExpression(334, node, term, items, sized, 0);
    const int title = cellOperand(node->titled, node->tag);
    const int with = walkNode(node->with);
    return grammar->addExpression(code, node, content, title, with, 334);
}

int ScriptGenerator::manageBoxClass(Node* node) {
    // The look-up has to come before addClass, so that it tells whether the class was known before
    // this use. A class found that way is the one kept for the box, while the member is always
    // looked up under the number addClass returned.
    const int found = grammar->findClass(node->abbreviation, node->className);
    const int added = addClass(node);
    boxClass = found != 0 ? found : added;
    const std::string member = node->ident != nullptr ? node->ident->value.toString() : "";
    return grammar->getIdentId(member, node->abbreviation, added);
}

int ScriptGenerator::manageListBoxItem(Node* node) {
    const int value = firstCellOf(node->args, node->tag);
    const int options = firstCellOf(node->using_, node->tag);
    const int title = cellOperand(node->titled, node->tag);
    return grammar->addExpression(334, node, value, options, title, 0);
}

int ScriptGenerator::manageListBoxWith(Node* node) {
    const int key = walkNode(node->key);
    const int values = firstOf(node->values);
    return grammar->addBoxWith(node, key, values);
}

// --- Box actions, picks, selections ----------------------------------------------------------

void ScriptGenerator::sapInstructionPickBox(Node* node) {
    // manageBox sets boxClass only when it meets a class term, so without this reset a pick box
    // could carry the class of an earlier box.
    boxClass = 0;
    const int box = manageBox(node, 152);
    grammar->addInstruction(152, node, box, 0, boxClass, 0, 0);
}

void ScriptGenerator::sapInstructionBoxact(Node* node) {
    // The class is handled in a statement of its own: C++ leaves the evaluation order of call
    // arguments open, and the order of walks decides the order of cells.
    const int cls = manageClass(node->clas);
    grammar->addInstruction(144, node, cls, firstOf(node->folders), 0, 0, 0);
}

void ScriptGenerator::sapInstructionBoxinp(Node* node) {
    const int cls = manageClass(node->clas);
    grammar->addInstruction(145, node, cls, 0, firstOf(node->using_), 0, 0);
}

void ScriptGenerator::sapInstructionXBox(Node* node) {
    static const std::unordered_map<std::string, int> instructions = {{"FILLBOX", 98},
                                                                      {"SETLBOX", 151}};
    const int code = instructionCode(instructions, node);
    const int cls = addClass(node->clas);
    const int name = memberName(node->clas, false);
    // Only FILLBOX walks the hint; for SETLBOX param3 is 0 and no hint cell is stored.
    const int hint = code == 98 ? walkNode(node->hint) : 0;
    grammar->addInstruction(code, node, cls, name, hint, 0, 0);
}

void ScriptGenerator::sapInstructionDislbox(Node* node) {
    // The "=" form has no argument list: nothing to display.
    const Node* term = Node::listSize(node->args) != 0 ? node->args->front() : nullptr;
    const int cls = addClass(term);
    grammar->addInstruction(162, node, cls, memberName(term, false), 0, 0, 0);
}

void ScriptGenerator::sapInstructionDiscombo(Node* node) {
    // Walked ahead of the call so that the argument cells are stored before those of the FROM
    // list.
    const int args = firstOf(node->args);
    grammar->addInstruction(155, node, args, firstOf(node->from), 0, 0, 0);
}

void ScriptGenerator::sapInstructionPick(Node* node) {
    const int cls = walkNode(node->clas);
    // A pick without a member name stores 0 and adds no identifier.
    const int name = node->ident != nullptr ? grammar->addIdentifier(node->ident->value.toString())
                                            : 0;
    grammar->addInstruction(153, node, cls, name, 0, 0, 0);
}

void ScriptGenerator::sapInstructionFilterChoose(Node* node) {
    static const std::unordered_map<std::string, int> instructions = {{"FILTER", 111},
                                                                      {"CHOOSE", 108}};
    const int code = instructionCode(instructions, node);
    const int cls = manageClass(node->clas);
    // Without a WHERE clause an empty expression cell is stored, so the selection's header still
    // comes from a cell of its own.
    const int where = node->where != nullptr ? walkNode(node->where) : addNullExpression(node);
    const int order = walkNode(node->order);
    const int selection = grammar->addExpression(321, node, cls, where, order, 0);
    const int choices = firstCellOf(node->using_, node->tag);
    const int sized = firstCellOf(node->sized, node->tag);
    // Suppose the selection is cell 40. CHOOSE wraps it in a cell 24 and passes that list and the
    // title; FILTER passes 0 and then 40 itself. The choices and sizes are walked for both, but
    // only the list of CHOOSE links them.
    const int list =
        code == 108 ? grammar->addExpression(24, node, selection, choices, sized, 0) : 0;
    // The statement's own title comes first; the one of the STARTING clause is walked only when
    // that gives 0.
    int title = walkNode(node->titled);
    if (title == 0) title = walkNode(node->startingTitled);
    const int starting = walkNode(node->starting);
    grammar->addInstruction(code, node, list, code == 111 ? selection : title, starting, 0, 0);
}

void ScriptGenerator::sapInstructionCalliu(Node* node) {
    // The four operands are walked one by one in this order, FROM list first, which fixes the
    // order of their cells; the USING options end up in the instruction's flag.
    const int from = firstOf(node->from);
    const int called = walkNode(node->callIu);
    const int args = firstOf(node->args);
    const int options = firstOf(node->using_);
    grammar->addInstruction(196, node, from, called, args, options, 0);
}

}  // namespace grammar
