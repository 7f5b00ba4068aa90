// The parser of Tovrel source scripts: the language's vocabulary (statement, declaration,
// clause and term keywords, built-in functions, operators), the script structure with its
// statement dispatch, and the expression and term readers. The class-script, dictionary-
// expression and treatment-script dialects derive from it and add their own table entries.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "parser/parser.h"

namespace grammar {

class TovrelParser : public Parser {
public:
    TovrelParser();
    ~TovrelParser() override;

    // The language's tables as written in the source (for the constructor and for checks).
    struct KeywordEntry {
        const char* word;
        ParseMember member;  // null: a reserved word that starts nothing
    };
    struct FunctionEntry {
        const char* name;
        int32_t count;  // declared argument count; -1 a variable count
    };
    struct OperatorEntry {
        const char* spelling;
        Operator op;
    };
    static std::span<const KeywordEntry> statementKeywordTable();
    static std::span<const KeywordEntry> declarationKeywordTable();
    static std::span<const char* const> clauseWordTable();
    static std::span<const KeywordEntry> termKeywordTable();
    static std::span<const FunctionEntry> functionTable();
    static std::span<const OperatorEntry> operatorTable();

    bool instanceFlag = false;
    std::string currentName;
    std::vector<Node*> openBlocks;  // not owned
    std::unordered_map<std::string, ParseMember> scopeTypeKeywords;

    // The upper-cased word when it is a statement or declaration keyword, else empty.
    std::string toKeyword(const std::string& word) const;

    // Script structure and statement dispatch.
    void parseGrammarImpl() override;
    virtual void parseLanguageKey(bool& endOfLine);
    virtual std::string parseHeader();
    void parseStatement();
    void parseLabel(Node* node);
    void parseProg(Node* node);
    bool parseStatementSep(bool mandatory);
    bool peekStatementSep();
    // A label stands alone on its line: anything else before the separator is refused with
    // message, at its place.
    void standAlone(const std::string& message);
    void parseComment(Node* node);
    void parseEmpty(Node*) {}
    void obsolete(Node* node);

    // Expressions and terms.
    Node* parseExp(bool mandatory, int limit = 0, const ItemParser& itemParser = {}) override;
    Node* parseFunction(const std::string& name) override;
    // Check and reshape the FCALL node of SIGMA or EVALUE once its arguments are read.
    void _sigma(Node* node);
    void _evalue(Node* node);
    Node* parseTerm(bool mandatory);
    Node* parseSimpleTerm(bool mandatory);
    Node* parseOptIndex(Node* node);
    const Operator* parseOperator();
    Node* parseClass(bool mandatory);
    std::string parseIdent(bool mandatory);
    Node* parseIdentNode();
    Node* dynNode();
    Node* parseDyn(const std::function<Node*(bool mandatory)>& member);
    Node* parseDynName();
    Node* parseDynExp();
    NodeList* parseExps();
    NodeList* parseExpsCOMMA();
    NodeList* parseExpsSEMICOLON();
    Node* parseCallParamExp(bool mandatory);
    Node* parseDate();
    // A "SYMBOL" node holding the next word as written.
    Node* parseWordAsNode(bool mandatory);
    // A parenthesised dimension list with "nullptr" nodes for empty places; null without "(".
    NodeList* parseCommas();
    ItemParser termItem() {
        return [this](bool mandatory, int) { return parseTerm(mandatory); };
    }

    // Term-keyword members.
    void parseNOT(Node* node);
    void parseNewInstance(Node* node);
    void parseFuncIu(Node* node);
    void parseXMetFmet(Node* node);
    void parseXMet(const std::string& tag, Node* node);

    // Readers of statements, declarations and the FUNC and TYPE terms.
    virtual void parseVarDecl(Node* node);
    void parseAnaExecSql(Node* node);
    void parseAppend(Node* node);
    void parseAssign(Node* node);
    void parseBREAK(Node* node);
    void parseCALL(Node* node);
    void parseCASE(Node* node);
    void parseCLOSE(Node* node);
    void parseCOLUMNS(Node* node);
    void parseCONVXML(Node* node);
    void parseChgtfd(Node* node);
    void parseClassIdWith(Node* node);
    void parseClbExecute(Node* node);
    void parseDEFAULT(Node* node);
    void parseDELETE(Node* node);
    void parseDELETEBYKEY(Node* node);
    void parseDynNameStatement(Node* node);
    void parseELSE(Node* node);
    void parseELSIF(Node* node);
    void parseENDCASE(Node* node);
    void parseENDIF(Node* node);
    void parseEnd(Node* node);
    void parseExpsStatement(Node* node);
    void parseFLUSH(Node* node);
    void parseFOR(Node* node);
    void parseFile(Node* node);
    void parseFilterChoose(Node* node);
    void parseFreeInstance(Node* node);
    void parseGo(Node* node);
    void parseIF(Node* node);
    void parseIOMODE(Node* node);
    void parseInsDelA(Node* node);
    void parseInstanceWith(Node* node);
    void parseLINK(Node* node);
    void parseLOGICCLOSE(Node* node);
    void parseNEXT(Node* node);
    void parseOPENI(Node* node);
    void parseOPENIO(Node* node);
    void parseOPENO(Node* node);
    void parseOnerrgo(Node* node);
    void parseParameter(Node* node);
    void parseRDSEQ(Node* node);
    void parseREPEAT(Node* node);
    void parseREWRITE(Node* node);
    void parseREWRITEBYKEY(Node* node);
    void parseRead(Node* node);
    void parseResultNode(Node* node);
    void parseRetEqExpWith(Node* node);
    void parseSEEK(Node* node);
    void parseSETMODE(Node* node);
    void parseSORTA(Node* node);
    void parseScope(Node* node);
    void parseSetStc(Node* node);
    void parseSystemExp(Node* node);
    void parseTRBEGIN(Node* node);
    void parseUNTIL(Node* node);
    void parseUPDATE(Node* node);
    void parseWEND(Node* node);
    void parseWHEN(Node* node);
    void parseWHILE(Node* node);
    void parseWRITE(Node* node);
    void parseWRITEB(Node* node);
    void parseWRSEQ(Node* node);
    void parseXLock(Node* node);
    void parseXMetCallmet(Node* node);
    void parseXSeq(Node* node);
    void parseInstance(Node* node);
    void parseFunc(Node* node);
    void parseTYPE(Node* node);

    // Blocks: the open-block stack and the links between the statements of one block.
    Node* parent(const std::string& kind);
    void startLoop(Node* node);
    void branchChain(Node* node, const std::string& kind, bool closing);
    void branchLoop(Node* node, const std::string& headTag);
    void parseForVar(Node* node, Node* variable);

    // FOR on a table, READ and the items of FILE, SYSTEM, UPDATE, LOCK, TRBEGIN and CALL.
    void parseForTable(Node* node, Node* key);
    Node* parseHint();
    void parseFileNode(Node* node);
    void parseVariableExp(Node* node);
    void parseUPDATENode(Node* node);
    void parseSymbol(Node* node);
    void parseVCsNode(Node* node);
    Node* parseCallFrom(bool mandatory);

    // Declarations.
    void parseVarDeclNode(Node* node);
    void parseParameterNode(Node* node);
    std::string parseType(bool mandatory);
    void parseVar(Node* node);

    // Optional clauses read by a member of this parser, with or without the mandatory flag:
    // when `keyword` comes next it is consumed and `reader` called; otherwise null, or
    // "<keyword> missing" when `required`.
    using Parser::parseOption;
    Node* parseOption(const std::string& keyword, Node* (TovrelParser::*reader)(bool mandatory), bool mandatory,
                      bool required = false);
    Node* parseOption(const std::string& keyword, Node* (TovrelParser::*reader)(), bool required = false);

    // Clauses and items of the table statements.
    using ItemFiller = void (TovrelParser::*)(Node*);
    // Nodes tagged `tag`, each filled by `fill`, separated by `delimiter` (0: ',' or ';').
    NodeList* parseNodes(char delimiter, const std::string& tag, ItemFiller fill);
    Node* parseWhere();
    Node* parseOrder();
    void parseKeyBy(Node* node);
    int32_t parseAscDesc();
    Node* parseKey(bool mandatory);
    Node* parseColumn();
    void parseLINKNode(Node* node);
    Node* parseChooseItem();
    Node* parseStarting();
    Node* parseLockWait();
    std::string parsePositionExp();
    Node* parseForTableWith();
    void parseForSql(Node* sql);
    void parseVarSQLDecl(Node* node);
    NodeList* parseVCs();

    // Sequential files.
    void parseOpen(Node* node, const std::string& mode);

protected:
    // Shared steps of the readers above, for the dialects too.
    void parseWhereOrder(Node* node);
    Node* parseHintKey();
    Node* parseUsingName();
    void pushBlock(Node* node);
    // A statement separator or the end of the text comes next (nothing is consumed).
    bool statementEnds();
    // A word that is no keyword of the tables (MASK, TITLED), taken when it comes next.
    bool parsePlainWord(const std::string& upper);
    bool peekPlainWord(const std::string& upper);
    bool ifContextNext();
    void parseCloseTarget(Node* node, const std::string& abbreviation);
    void parseKeyedStatement(Node* node, bool withWhere, bool stopsAtIfContext);
    Node* parseStcItem();
    NodeList* parseUsingClass();
};

}  // namespace grammar
