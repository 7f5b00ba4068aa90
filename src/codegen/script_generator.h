// The code generator of treatment scripts: the Tovrel generator over the treatment-script
// parser, with the handlers of the screen statements (masks, zones, fields, styles, titles, list
// lines) and of the dialogue statements (message, input and dialogue boxes, list boxes, buttons,
// pick and selection boxes). Also the treatment-script branch of the class-based compile entry.
#pragma once

#include <memory>
#include <string>
#include <unordered_map>

#include "codegen/tovrel_generator.h"
#include "parser/script_parser.h"

namespace grammar {

class ScriptGenerator : public TovrelGenerator {
public:
    ScriptGenerator();
    // Destroys the parser first, then reports the parse nodes still allocated.
    ~ScriptGenerator() override;

    // The Tovrel generator's close, then the program's first statement (-1 when none).
    int close(Node* root) override;
    // The inherited compile; a script that emits no statement is refused as an empty source
    // (error 19, no image).
    int compile(const s_chf* source, const s_chf* target, int release, int saveOption);
    // The inherited generate into the given program, with the same refusal of a script that
    // emits no statement.
    int generateScript(const std::string& text, grctx* program);

    // The class cell of a class reference node (0 for none).
    int addClass(const Node* node);
    // The node's scope word: "GLOBAL" 75, "LOCAL" 76, anything else the default.
    static int getMode(const Node* node, int otherwise);

    // Screens: masks, zones, fields, styles, titles, list lines.
    void sapInstructionZoneOp(Node* node);
    void sapInstructionMask(Node* node);
    void sapInstructionTitled(Node* node);
    void sapInstructionTitcol(Node* node);
    void sapInstructionTransmask(Node* node);
    void sapInstructionSetMok(Node* node);
    void sapInstructionField(Node* node);
    void sapInstructionFormula(Node* node);
    void sapInstructionSupli(Node* node);
    void sapInstructionInsli(Node* node);
    void sapInstructionSaizo(Node* node);
    void sapInstructionBoxclr(Node* node);
    void sapInstructionResultNode2(Node* node);
    void sapInstructionXable(Node* node);
    void sapInstructionChgMask(Node* node);
    void sapInstructionChgstl(Node* node);
    int manageZone(Node* node);
    int manageZoneRange(Node* node);
    int manageGridZone(Node* node);
    int manageTitled(Node* node);
    int manageInvFol(Node* node);
    // Installed only while CHGSTL walks its zones.
    int manageChgstlZone(Node* node);
    int manageChgstlIndexedZone(Node* node);

    // Dialogue statements.
    void sapInstructionBox(Node* node);
    void sapInstructionInpBox(Node* node);
    void sapInstructionDlgBox(Node* node);
    void sapInstructionDbgBox(Node* node);
    void sapInstructionBoxact(Node* node);
    void sapInstructionBoxinp(Node* node);
    void sapInstructionXBox(Node* node);
    void sapInstructionDislbox(Node* node);
    void sapInstructionDiscombo(Node* node);
    void sapInstructionPick(Node* node);
    void sapInstructionPickBox(Node* node);
    void sapInstructionFilterChoose(Node* node);
    void sapInstructionCalliu(Node* node);
    int manageButton(Node* node);
    int manageDbgBoxMask(Node* node);
    int manageDlgBoxMask(Node* node);
    // The list boxes share one generator; the box's first term records its class.
    int manageBox(Node* node, int code);
    int manageListBox(Node* node) { return manageBox(node, 24); }
    int manageLeftBox(Node* node) { return manageBox(node, 66); }
    int manageTreeBox(Node* node) { return manageBox(node, 154); }
    int managePickBox(Node* node) { return manageBox(node, 152); }
    int manageBoxClass(Node* node);
    int manageListBoxItem(Node* node);
    int manageListBoxWith(Node* node);

private:
    // The instruction code of a statement served by a handler of several tags.
    static int instructionCode(const std::unordered_map<std::string, int>& instructions,
                               const Node* node);
    // The first number of a list walked chained, without contexts or overrides (0 for none).
    int firstOf(const NodeList* nodes);
    // The same for a list whose first number a cell will hold: a class without member, which
    // walks to a class number and not to a cell, is refused.
    int firstCellOf(const NodeList* nodes, const std::string& statement);
    // The same for the indexes of a name, whose first number the name's cell holds.
    int firstIndexOf(const NodeList* indexes);
    // The text of a name that must be a plain identifier (alone or under an index); anything
    // else, such as an index of an index, names no variable and refuses the statement.
    static std::string plainName(const Node* statement, const Node* name);
    // The name position of a term's member text: 0 without a member or, unless kept, for an
    // empty text.
    int memberName(const Node* term, bool keepEmpty);

    HandlerMap scriptInstructionHandlers;
    int32_t boxClass = 0;
    bool noStatement = false;
    std::unique_ptr<ScriptParser> scriptParser;
};

}  // namespace grammar
