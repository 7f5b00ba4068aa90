// Readers of the treatment scripts' dialogue boxes: the message and selection boxes, the input
// and message boxes with their items (buttons, folders, list boxes), the dialogue and debug
// boxes with their mask elements, the pick, fill and list-setting statements.
#include "parser/script_parser.h"

namespace grammar {

// The clauses are tried in one fixed order, and a clause that is out of turn stays unread for the
// caller. A missing USING gives an empty list, because createNodes turns null into one, while a
// missing AT leaves atList null.
void ScriptParser::parseInfBox(Node* node) {
    node->args = parseExps();
    node->titled = parseOption("TITLED", &ScriptParser::expElement);
    node->sleepNode = parseOption("SLEEP", &ScriptParser::expElement);
    node->using_ = createNodes(parseOption("USING", &ScriptParser::expElement));
    node->atList = parseParExpsOption("AT");
}

// Takes the same clauses as parseInfBox in another order: AT comes directly after the arguments
// and SLEEP comes last.
void ScriptParser::parseSelBox(Node* node) {
    node->args = parseExps();
    node->atList = parseParExpsOption("AT");
    node->titled = parseOption("TITLED", &ScriptParser::expElement);
    node->using_ = createNodes(parseOption("USING", &ScriptParser::expElement));
    node->sleepNode = parseOption("SLEEP", &ScriptParser::expElement);
}

void ScriptParser::parseInpBox(Node* node) {
    // A box may open directly with MASK. The peek keeps the mandatory expression from being
    // demanded there, and args is then not set by this reader.
    if (!peekKeyword("MASK")) node->args = createNodes(parseExp(true, 0));
    node->from = createNodes(parseOption("FROM", &ScriptParser::expElement));
    node->at = parseOption("AT", &ScriptParser::expElement);
    node->with = parseOption("WITH", &ScriptParser::expElement);
    node->mask = parseOption("MASK", &ScriptParser::classElement, true);
    node->items = createNodes();
    for (;;) {
        const std::string word = parseWord(false);
        if (word.empty()) break;
        // The table keys are upper case, so "button" finds BUTTON. The spelling from the text is
        // kept apart, since unparseWord needs the word as it was read.
        const std::string upper = tvl::toupper(word);
        const ParseMember reader = findKeywordFunction(upper, boxItemParsers);
        if (reader == nullptr) {
            // Not an item: the word is the next clause.
            unparseWord(word);
            break;
        }
        // The item is tagged with its own keyword, which keeps FOLDER and INVFOL apart although
        // parseFolder fills both.
        Node* item = createNode(upper);
        node->items->push_back(item);
        (this->*reader)(item);
        // The comma between items is optional, and one after the last item is accepted too: in
        // "FOLDER MASK [A], AS X" the comma is consumed, AS is no item, and the loop ends with AS
        // put back.
        parseChar(',', false);
    }
    node->as = parseOption("AS", &ScriptParser::expElement, true);
}

void ScriptParser::parseButton(Node* node) {
    node->args = parseExpsCOMMA();
    node->withList = parseExpsOption("WITH");
    node->codes = parseExpsOption("CODED");
    node->titled = parseOption("TITLED", &ScriptParser::expElement);
}

// A TITLED directly after the mask belongs to this folder. After a comma, parseInpBox reads it as
// an item of its own.
void ScriptParser::parseFolder(Node* node) {
    node->mask = parseOption("MASK", &ScriptParser::classElement, true);
    node->titled = parseOption("TITLED", &ScriptParser::expElement);
}

void ScriptParser::parseListbox(Node* node) {
    node->args = createNodes(parseSimpleTerm(true));
    node->items = parseNodes(',', "LISTBOXITEM", static_cast<ItemFiller>(&ScriptParser::parseListboxNode));
    node->sized = parseParExpsOption("SIZED");
    // The last item has already had its chance at a TITLED that follows it. In "A TITLED x SIZED
    // (1) TITLED y" the item gets x and the list box gets y.
    node->titled = parseOption("TITLED", &ScriptParser::expElement);
    node->with = parseOption("WITH", &ScriptParser::parseListboxWith);
}

void ScriptParser::parseListboxNode(Node* node) {
    // Read below the comparisons, so that "=" introduces the item's value term.
    constexpr int BELOW_COMPARISONS = 6;
    node->args = createNodes(parseExp(true, BELOW_COMPARISONS));
    // For "A = B" args holds A and exp holds B. Without "=" the item has args alone and exp is not
    // set here.
    if (parseChar('=', false)) node->exp = parseTerm(true);
    node->using_ = createNodes(parseOption("USING", &ScriptParser::expElement));
    node->titled = parseOption("TITLED", &ScriptParser::expElement);
}

// The flag is ignored: parseOption passes false for this reader, so the key, the "=" and the
// values are demanded here instead.
Node* ScriptParser::parseListboxWith(bool) {
    Node* with = createNode("LISTBOXWITH");
    with->key = parseTerm(true);
    parseChar('=', true);
    with->values = parseExpsSEMICOLON();
    return with;
}

// Serves PICKBOX as a statement, which adds AT and a required AS to the list box clauses. As an
// item of an input box the same word goes to parseListbox alone.
void ScriptParser::parsePickBox(Node* node) {
    parseListbox(node);
    node->at = parseOption("AT", &ScriptParser::expElement);
    node->as = parseOption("AS", &ScriptParser::expElement, true);
}

void ScriptParser::parseDlgBox(Node* node) {
    node->from = createNodes(parseOption("FROM", &ScriptParser::expElement));
    node->at = parseOption("AT", &ScriptParser::expElement);
    node->mask = parseOption("MASK", &ScriptParser::parseDlgBoxMask);
    node->buttons = parseExpsOption("BUTTON");
    node->withList = parseExpsOption("WITH");
    node->codes = parseExpsOption("CODED");
    node->titled = parseOption("TITLED", &ScriptParser::expElement);
    node->as = parseOption("AS", &ScriptParser::classElement);
}

// The node holds either a class, when "[" comes next, or a term. The term is mandatory, so MASK
// with nothing after it is an error.
Node* ScriptParser::parseDlgBoxMask(bool) {
    Node* mask = createNode("DLGBOXMASK");
    if (peekChar('['))
        mask->clas = parseClass(false);
    else
        mask->term = parseTerm(true);
    return mask;
}

void ScriptParser::parseDbgBox(Node* node) {
    node->args = createNodes(parseExp(true, 0));
    node->from = createNodes(parseOption("FROM", &ScriptParser::expElement));
    node->at = parseOption("AT", &ScriptParser::expElement);
    node->mask = parseOption("MASK", &ScriptParser::parseDbgBoxMask);
    node->as = parseOption("AS", &ScriptParser::classElement);
}

// Unlike the dialogue box mask, this one can fill both slots: a mandatory term, then a class if
// one follows.
Node* ScriptParser::parseDbgBoxMask(bool) {
    Node* mask = createNode("DBGBOXMASK");
    mask->term = parseTerm(true);
    mask->clas = parseClass(false);
    return mask;
}

void ScriptParser::parseBOXACT(Node* node) {
    node->clas = parseClass(false);
    node->folders = parseExpsOption("FOLDER");
}

// USING takes a whole expression list here and leaves using_ null when absent, where the other
// boxes wrap a single expression and get an empty list.
void ScriptParser::parseBOXINP(Node* node) {
    node->clas = parseClass(false);
    node->using_ = parseExpsOption("USING");
}

void ScriptParser::parseDISCOMBO(Node* node) {
    node->args = parseExps();
    node->from = createNodes(parseOption("FROM", &ScriptParser::expElement, true));
}

void ScriptParser::parsePick(Node* node) {
    node->clas = parseClass(false);
    node->ident = parseTerm(false);
}

// The clas slot receives a term here, not the result of parseClass, and so it does in
// parseSETLBOX. Code that walks clas must allow for both.
void ScriptParser::parseFILLBOX(Node* node) {
    node->clas = parseTerm(true);
    node->hint = parseHint();
}

void ScriptParser::parseSETLBOX(Node* node) { node->clas = parseTerm(true); }

}  // namespace grammar
