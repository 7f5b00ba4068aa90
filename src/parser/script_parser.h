// The parser of treatment scripts: the Tovrel parser with the screen, mask, zone, box,
// dialogue, report, LDAP and exchange statements. It adds no entry of its own: its readers
// enter the inherited keyword tables, the box items that may follow INPBOX and MESBOX have a
// table of their own, and "ANY" is the one type word allowed after a scope word besides the
// built-in types.
//
// Slots the dialect fills (besides `args`, `from`, `to`, `items`, `values`, `expressions`,
// `withList`, `folders`, `zones`, `titled`, `mask`, `key`, `gosub`, `call`, `hint`, `filter`):
// the class reference in `clas`; the main expression in `exp`; PICK's term and a ZONE's number
// or expression in `ident`; the field term of TITCOL and the mask elements in `term`; AS in
// `as`, a single AT in `at`, a parenthesised AT in `atList`, FOR in `forExp`, SLEEP in
// `sleepNode`, a single WITH in `with`; the called unit of CALLIU and OPTVLLISTEN in `callIu`;
// ONEVENT's event and ONKEY's CALL name in `name`; USING in `using_`, SIZED in `sized`, CODED
// in `codes`, BUTTON in `buttons`, the "VC" items of MASK in `variables`, TITCOL's titles in
// `titles`, the lists of the report, socket and LDAP statements in `reportArgs`, SUPLI's
// parenthesised list in `keyArgs`; SETMOK's two expressions in `left` and `right`. The scope
// word written before a statement is in `mode` (the inherited scope reader puts it there);
// MASK empties `scope`. CALLJS keeps its two identifiers in `mode` and `nameText`, GENWS and
// GENASMX their word in `nameText`.
#pragma once

#include <string>
#include <unordered_map>

#include "parser/tovrel_parser.h"

namespace grammar {

class ScriptParser : public TovrelParser {
public:
    ScriptParser();
    ~ScriptParser() override;

    // The box items read after the MASK clause of INPBOX and MESBOX.
    std::unordered_map<std::string, ParseMember> boxItemParsers;
    // The dialect's statements, as entered into the statement keyword table.
    std::unordered_map<std::string, ParseMember> scriptStatementParsers;

    // Statement and item readers: each fills the node made for its keyword.
    void parseZoneOp(Node* node);
    void parseAddX(Node* node);
    void parseBOXACT(Node* node);
    void parseBOXINP(Node* node);
    void parseCallIu(Node* node);
    void parseCallJs(Node* node);
    void parseCHGSTL(Node* node);
    void parseRptX(Node* node);
    void parseCloseCom(Node* node);
    void parseDbgBox(Node* node);
    void parseXable(Node* node);
    void parseDISCOMBO(Node* node);
    void parseSelBox(Node* node);
    void parseFIELD(Node* node);
    void parseFILLBOX(Node* node);
    void parseFORMULA(Node* node);
    void parseGENASMX(Node* node);
    void parseGENWS(Node* node);
    void parseInfBox(Node* node);
    void parseINFIMG(Node* node);
    void parseINFTXT(Node* node);
    void parseInpBox(Node* node);
    void parseMask(Node* node);
    void parseNXLDAP(Node* node);
    void parseOnEvent(Node* node);
    void parseOnKey(Node* node);
    void parsePick(Node* node);
    void parsePickBox(Node* node);
    void parseReadPatchLine(Node* node);
    void parseExpWith(Node* node);
    void parseSETLBOX(Node* node);
    void parseSETMOK(Node* node);
    void parseSrld(Node* node);
    void parseSUPLI(Node* node);
    void parseVlqRecv(Node* node);
    void parseVlqSend(Node* node);
    void parseTermAndList(Node* node);
    void parseTitled(Node* node);
    void parseTRANSMASK(Node* node);
    void parseDlgBox(Node* node);
    void parseButton(Node* node);
    void parseFolder(Node* node);
    void parseListbox(Node* node);

    // List elements: fill the node the list reader made with their tag.
    void parseListboxNode(Node* node);  // "LISTBOXITEM"
    void parseSrldNode(Node* node);     // "ARG"
    void parseCHGSTLNode(Node* node);   // "ZONE"

    // Elements read as one clause or one list entry; null when absent and not mandatory.
    Node* parseZoneOpEx(bool mandatory, int limit);
    Node* parseDynClass(bool mandatory);
    Node* parseDlgBoxMask(bool mandatory);
    Node* parseDbgBoxMask(bool mandatory);
    Node* parseListboxWith(bool mandatory);

    // An optional clause: when `keyword` comes next it is consumed and its element read, as a
    // mandatory element for the expression, term and class readers only; otherwise null, or
    // "<keyword> missing" when `required` (at the end of a line too).
    using Element = Node* (ScriptParser::*)(bool mandatory);
    using TovrelParser::parseOption;
    Node* parseOption(const std::string& keyword, Element element, bool required = false);

private:
    // Consumes `keyword`, or fails with "<keyword> missing" (at the end of a line too).
    void requireKeyword(const std::string& keyword);
    // The three element readers whose element is mandatory once their keyword is read.
    Node* expElement(bool mandatory) { return parseExp(mandatory, 0); }
    Node* termElement(bool mandatory) { return parseTerm(mandatory); }
    Node* classElement(bool mandatory) { return parseClass(mandatory); }
    Node* dynNameElement(bool) { return parseDynName(); }
    // "=" and an expression, or a word kept as a "SYMBOL" node.
    Node* eventFromElement(bool mandatory);
    // The expression list after `keyword`; null when the keyword does not come next.
    NodeList* parseExpsOption(const std::string& keyword);
    // The parenthesised expression list after `keyword`; null without the keyword or "(".
    NodeList* parseParExpsOption(const std::string& keyword);
};

}  // namespace grammar
