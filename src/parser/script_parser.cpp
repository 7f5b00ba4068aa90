// The treatment-script dialect's tables and the readers of its screen statements: masks, zones,
// fields, styles, titles and the mask transfer.
#include "parser/script_parser.h"

namespace grammar {

namespace {

using S = ScriptParser;

// Generic over the pointer type because the tables mix members of ScriptParser with inherited ones
// such as TovrelParser::parseResultNode. The resulting base-class pointer may only be called on an
// object that has the member, which holds as each parser fills and uses its own tables.
template <class F>
Parser::ParseMember m(F f) {
    return Parser::member(f);
}

}  // namespace

// The base constructor has already run, so the inherited keyword tables can hold entries before
// this dialect adds its own.
ScriptParser::ScriptParser() {
    // Looked up only after the MASK clause of an input or message box, so a word can have another
    // reader here than as a statement: PICKBOX is read by parseListbox here and by parsePickBox
    // there.
    boxItemParsers = {
        {"BUTTON", m(&S::parseButton)},    {"FOLDER", m(&S::parseFolder)},
        {"INVFOL", m(&S::parseFolder)},    {"LISTBOX", m(&S::parseListbox)},
        {"TREEBOX", m(&S::parseListbox)},  {"PICKBOX", m(&S::parseListbox)},
        {"LEFTBOX", m(&S::parseListbox)},  {"TITLED", m(&S::parseTitled)},
    };
    // This map keeps the dialect's own reader for each word, even where the statement table below
    // retains an earlier one, so the two can differ for the same word.
    scriptStatementParsers = {
        {"ACTZO", m(&S::parseZoneOp)}, {"AFFZO", m(&S::parseZoneOp)}, {"DISZO", m(&S::parseZoneOp)},
        {"EFFZO", m(&S::parseZoneOp)}, {"ENVZO", m(&S::parseZoneOp)}, {"GRIZO", m(&S::parseZoneOp)},
        {"ADDITM", m(&S::parseAddX)}, {"ADDMEN", m(&S::parseAddX)},
        {"BOXACT", m(&S::parseBOXACT)},
        {"BOXINP", m(&S::parseBOXINP)},
        {"CALLIU", m(&S::parseCallIu)}, {"OPTVLLISTEN", m(&S::parseCallIu)},
        {"CALLJS", m(&S::parseCallJs)},
        {"CHGSTL", m(&S::parseCHGSTL)},
        {"CLLDAP", m(&S::parseRptX)}, {"OPLDAP", m(&S::parseRptX)}, {"OPSOCK", m(&S::parseRptX)},
        {"RPTFILE", m(&S::parseRptX)}, {"RPTSTAT", m(&S::parseRptX)},
        {"CLOSECOM", m(&S::parseCloseCom)},
        {"DBGBOX", m(&S::parseDbgBox)},
        {"DISABLE", m(&S::parseXable)}, {"ENABLE", m(&S::parseXable)},
        {"DISCOMBO", m(&S::parseDISCOMBO)},
        {"ENDBOX", m(&S::parseSelBox)}, {"ERRBOX", m(&S::parseSelBox)}, {"QSTBOX", m(&S::parseSelBox)},
        {"SELBOX", m(&S::parseSelBox)}, {"WRNBOX", m(&S::parseSelBox)},
        {"FIELD", m(&S::parseFIELD)},
        {"FILLBOX", m(&S::parseFILLBOX)},
        {"FMETHOD", m(&TovrelParser::parseResultNode)},
        {"FORMULA", m(&S::parseFORMULA)},
        {"GENASMX", m(&S::parseGENASMX)},
        {"GENWS", m(&S::parseGENWS)},
        {"INFBOX", m(&S::parseInfBox)},
        {"INFIMG", m(&S::parseINFIMG)},
        {"INFTXT", m(&S::parseINFTXT)},
        {"INPBOX", m(&S::parseInpBox)}, {"MESBOX", m(&S::parseInpBox)},
        {"MASK", m(&S::parseMask)},
        {"NXLDAP", m(&S::parseNXLDAP)},
        {"ONEVENT", m(&S::parseOnEvent)},
        {"ONKEY", m(&S::parseOnKey)},
        {"PICK", m(&S::parsePick)},
        {"PICKBOX", m(&S::parsePickBox)},
        {"READPATCHLINE", m(&S::parseReadPatchLine)},
        {"SEND", m(&S::parseExpWith)},
        {"SETLBOX", m(&S::parseSETLBOX)},
        {"SETMOK", m(&S::parseSETMOK)},
        {"SRLDAPBS", m(&S::parseSrld)}, {"SRLDAPLV", m(&S::parseSrld)}, {"SRLDAPTR", m(&S::parseSrld)},
        {"SUPLI", m(&S::parseSUPLI)},
        {"TITCOL", m(&S::parseTermAndList)},
        {"TITLED", m(&S::parseTitled)},
        {"TRANSMASK", m(&S::parseTRANSMASK)},
        {"VLQRECV", m(&S::parseVlqRecv)},
        {"VLQSEND", m(&S::parseVlqSend)},
    };
    // An entry the language already has keeps its reader.
    for (const auto& [word, reader] : scriptStatementParsers) statementKeywords.emplace(word, reader);
    // Words that may follow a scope word; DLGBOX starts a statement through this table only.
    const std::pair<const char*, ParseMember> typeWords[] = {
        {"DLGBOX", m(&S::parseDlgBox)}, {"INFBOX", m(&S::parseInfBox)}, {"INPBOX", m(&S::parseInpBox)},
        {"MASK", m(&S::parseMask)},     {"MESBOX", m(&S::parseInpBox)}, {"ONEVENT", m(&S::parseOnEvent)},
        {"ONKEY", m(&S::parseOnKey)},
    };
    // Existing declaration words keep their readers here as well. languageKeyword tries the
    // statement table first, so INFBOX at the start of a statement is found there and INFBOX after
    // a scope word here, with the dialect's reader being the same in both lists.
    for (const auto& [word, reader] : typeWords) declarationKeywords.emplace(word, reader);
    // A member pointer to the virtual declaration reader: a further dialect's override is called.
    scopeTypeKeywords = {{"ANY", m(&TovrelParser::parseVarDecl)}};
}

ScriptParser::~ScriptParser() = default;

Node* ScriptParser::parseOption(const std::string& keyword, Element element, bool required) {
    // `mandatory` concerns the element after the keyword, `required` the keyword itself. A reader
    // not compared here is called with false, so it must insist on its parts itself, as
    // parseListboxWith does. If it returned null instead, the caller could not tell the clause
    // from an absent one.
    const bool mandatory = element == &ScriptParser::expElement || element == &ScriptParser::termElement ||
                           element == &ScriptParser::classElement;
    if (!parseKeyword(keyword, false)) {
        if (required) throw error(keyword + " missing");
        return nullptr;
    }
    return (this->*element)(mandatory);
}

void ScriptParser::requireKeyword(const std::string& keyword) {
    if (!parseKeyword(keyword, false)) throw error(keyword + " missing");
}

// Null means that the keyword was absent. This differs from clauses wrapped in createNodes, where
// absence shows as an empty list, so users of these slots must check for null.
NodeList* ScriptParser::parseExpsOption(const std::string& keyword) {
    return parseKeyword(keyword, false) ? parseExps() : nullptr;
}

NodeList* ScriptParser::parseParExpsOption(const std::string& keyword) {
    return parseKeyword(keyword, false) ? parseParExps() : nullptr;
}

// The flag is not passed on: parseDyn decides what the inner class reader gets.
Node* ScriptParser::parseDynClass(bool) {
    return parseDyn([this](bool mandatory) { return parseClass(mandatory); });
}

// Zones.

void ScriptParser::parseZoneOp(Node* node) {
    node->clas = parseClass(false);
    // A zone statement may consist of its keyword and class alone. Without this return the
    // mandatory list below would reject it; expressions is then left unset.
    if (statementEnds()) return;
    node->expressions = parseList(0, [this](bool mandatory, int limit) { return parseZoneOpEx(mandatory, limit); },
                                  true);
}

// Reads a zone as an ordinary expression and then retags the node in place, so the operands stay
// where the expression reader put them. Only the top node is examined: in "A(1) - B" the whole
// becomes ZONERANGE while A(1) inside it keeps INDEX.
Node* ScriptParser::parseZoneOpEx(bool mandatory, int limit) {
    Node* zone = parseExp(mandatory, limit);
    if (zone == nullptr) return nullptr;
    // A - B is a range of zones, A(1) a zone of a grid.
    if (zone->tag == "OP" && zone->op == "SUB")
        zone->setTag("ZONERANGE");
    else if (zone->tag == "INDEX")
        zone->setTag("GRIDZONE");
    return zone;
}

void ScriptParser::parseCHGSTL(Node* node) {
    node->clas = parseClass(false);
    // The zone list may be left out. The peek stops WITH from being read as the first zone, and
    // zones then stays unset, while WITH itself is required in both cases.
    if (!peekKeyword("WITH"))
        node->zones = parseNodes(',', "ZONE", static_cast<ItemFiller>(&ScriptParser::parseCHGSTLNode));
    node->with = parseOption("WITH", &ScriptParser::expElement, true);
}

// A zone entry has two forms: "=" with an expression fills exp, anything else fills ident. Just
// one of the two slots is set here, which tells the forms apart.
void ScriptParser::parseCHGSTLNode(Node* node) {
    if (parseChar('=', false)) {
        node->exp = parseExp(true, 0);
    } else {
        // charAt looks at the cursor itself, so blanks must go first; otherwise " 12" would show a
        // blank and miss the number branch.
        eatSpaces();
        // A leading digit selects the plain number reader, so an entry that starts with a digit is
        // not read as a larger expression.
        node->ident = isDigit(charAt()) ? parseNumber(true) : parseExp(true, 0);
    }
}

// Masks, fields, styles and titles.

void ScriptParser::parseMask(Node* node) {
    // Only `scope` is emptied; a scope word written before MASK remains available in `mode`.
    node->scope.clear();
    node->variables = parseVCs();
}

// Both classes and the TO between them are mandatory, so from and to are each built from one class
// and have no empty form.
void ScriptParser::parseTRANSMASK(Node* node) {
    node->from = createNodes(parseClass(true));
    requireKeyword("TO");
    node->to = createNodes(parseClass(true));
}

void ScriptParser::parseFIELD(Node* node) {
    node->clas = parseClass(false);
    node->args = parseExps();
}

void ScriptParser::parseFORMULA(Node* node) {
    node->args = createNodes(parseExp(true, 0));
    node->as = parseOption("AS", &ScriptParser::classElement);
}

void ScriptParser::parseXable(Node* node) { node->args = parseExps(); }

// The term and the titles are read one after the other with no keyword between them, so the order
// of these calls is the grammar. FOR is optional and leaves forExp null when absent.
void ScriptParser::parseTermAndList(Node* node) {
    node->clas = parseClass(false);
    node->term = parseTerm(true);
    node->titles = parseExps();
    node->forExp = parseOption("FOR", &ScriptParser::termElement);
}

// Reads TITLED both as a statement and as an item of an input box, so a change here affects both.
void ScriptParser::parseTitled(Node* node) {
    node->clas = parseClass(false);
    node->exp = parseExp(true, 0);
}

// Follows the inherited assignment syntax entirely; a change to parseAssign changes this statement
// too.
void ScriptParser::parseSETMOK(Node* node) { parseAssign(node); }

void ScriptParser::parseSUPLI(Node* node) {
    // Two forms exist. After WITH just a name is read and only `with` is set; otherwise a class, a
    // name and a parenthesised list fill clas, exp and keyArgs. WITH must be tested first, before
    // the optional class and the name are tried.
    if (parseKeyword("WITH", false)) {
        node->with = parseDynName();
        return;
    }
    node->clas = parseClass(false);
    node->exp = parseDynName();
    node->keyArgs = parseParExps();
}

void ScriptParser::parseCallJs(Node* node) {
    node->mode = parseIdent(true);
    node->nameText = parseIdent(true);
    node->args = parseParExps();
    // FROM is required, and its name is read by a reader that ignores the flag parseOption passes.
    node->from = createNodes(parseOption("FROM", &ScriptParser::dynNameElement, true));
}

// AS must come before USING. Without USING the list is empty, while without AS the slot is null.
void ScriptParser::parseGENASMX(Node* node) {
    node->nameText = parseWord(true);
    node->as = parseOption("AS", &ScriptParser::termElement);
    node->using_ = createNodes(parseOption("USING", &ScriptParser::expElement));
}

void ScriptParser::parseGENWS(Node* node) {
    node->nameText = parseWord(true);
    node->using_ = createNodes(parseOption("USING", &ScriptParser::expElement));
    node->titled = parseOption("TITLED", &ScriptParser::expElement);
}

}  // namespace grammar
