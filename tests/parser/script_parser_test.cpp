// The treatment-script parser: the statements of the dialect as trees, the clauses each one
// requires, the box items of INPBOX and MESBOX, the zone lists, the scope words before a box
// or mask, and the dialect's keywords reserved inside expressions.
#include <gtest/gtest.h>

#include <span>

#include "parser/script_parser.h"
#include "parser/statement_cases.h"

using namespace tvltest;

namespace {

// Parses each row with the dialect's parser. The shared expect_cases cannot serve here, because
// the one-argument statements_of it calls builds a plain TovrelParser.
void expect_script_cases(std::span<const ParseCase> cases) {
    for (const ParseCase& c : cases) {
        // A new parser for each row keeps the rows independent: nothing left by an earlier text,
        // accepted or refused, can change a later tree.
        grammar::ScriptParser parser;
        // A refused text comes back as "error: ..." instead of an exception, so it shows up as an
        // ordinary mismatch with the parser's message, and the remaining rows still run.
        EXPECT_EQ(statements_of(parser, c.text), c.expected) << c.text;
    }
}

// The message of a refused text, without the position that follows it.
std::string refusal(const std::string& text) {
    grammar::ScriptParser parser;
    std::string out = statements_of(parser, text);
    const size_t at = out.find(" pos ");
    // A text that parses has no such marker, and its whole tree is returned. In a table of
    // refusals that tree is then printed as the mismatch.
    return at == std::string::npos ? out : out.substr(0, at);
}

// Clauses may come in different orders, but the tree has one field order: INFBOX writes TITLED,
// SLEEP, USING, AT and ERRBOX writes AT, TITLED, USING, SLEEP, yet both print titled, sleepNode,
// args, using, atList. An omitted USING still prints using=[], whereas atList appears only once AT
// is written, so "AT ()" gives atList=[] and differs from no AT.
TEST(ScriptParser, Boxes) {
    // The place decides how a class of one name is read: "BOXACT [M]" stores it as the
    // abbreviation, while "PICK [C] T" stores it as className with abbreviation "?". With both
    // parts, as in [M:ABC], M is the abbreviation and ABC the className. For FILLBOX, NOHINT
    // yields the bare HINT node and HINT prints noHint=false.
    const ParseCase cases[] = {
        {"INFBOX 'Hello'", "(INFBOX args=[(STRING Hello)] using=[])"},
        {"INFBOX A, B TITLED 'T' SLEEP 3 USING U AT (1, 2)",
         "(INFBOX titled=(STRING T) sleepNode=(INTEGER 3) args=[(IDENT A) (IDENT B)] using=[(IDENT U)] "
         "atList=[(INTEGER 1) (INTEGER 2)])"},
        {"GLOBAL INFBOX 'x' AT ()", "(INFBOX mode=GLOBAL args=[(STRING x)] using=[] atList=[])"},
        {"ERRBOX 'E' AT (1) TITLED T USING U SLEEP 2",
         "(ERRBOX titled=(IDENT T) sleepNode=(INTEGER 2) args=[(STRING E)] using=[(IDENT U)] atList=[(INTEGER 1)])"},
        // DLGBOX starts a statement through the type words only.
        {"DLGBOX MASK FLD", "(DLGBOX mask=(DLGBOXMASK term=(IDENT FLD)) from=[])"},
        {"LOCAL DLGBOX FROM F AT P MASK [M:ABC] BUTTON 'OK', 'NO' WITH A; B CODED 1, 2 TITLED 'T' AS [R]",
         "(DLGBOX mode=LOCAL as=(CLAS className=R abbreviation=?) at=(IDENT P) mask=(DLGBOXMASK clas=(CLAS "
         "className=ABC abbreviation=M)) titled=(STRING T) codes=[(INTEGER 1) (INTEGER 2)] from=[(IDENT F)] "
         "withList=[(IDENT A) (IDENT B)] buttons=[(STRING OK) (STRING NO)])"},
        {"DLGBOX CODED 1", "(DLGBOX codes=[(INTEGER 1)] from=[])"},
        {"DBGBOX E FROM F AT 1 MASK T [C] AS [R]",
         "(DBGBOX as=(CLAS className=R abbreviation=?) at=(INTEGER 1) mask=(DBGBOXMASK clas=(CLAS "
         "className=C abbreviation=?) term=(IDENT T)) args=[(IDENT E)] from=[(IDENT F)])"},
        {"DBGBOX E MASK T", "(DBGBOX mask=(DBGBOXMASK term=(IDENT T)) args=[(IDENT E)] from=[])"},
        {"BOXACT [M] FOLDER 1, 2", "(BOXACT clas=(CLAS abbreviation=M) folders=[(INTEGER 1) (INTEGER 2)])"},
        {"BOXACT", "(BOXACT)"},
        {"BOXINP [M] USING A, B", "(BOXINP clas=(CLAS abbreviation=M) using=[(IDENT A) (IDENT B)])"},
        {"DISCOMBO A; B FROM F", "(DISCOMBO args=[(IDENT A) (IDENT B)] from=[(IDENT F)])"},
        {"PICK [C] T", "(PICK clas=(CLAS className=C abbreviation=?) ident=(IDENT T))"},
        {"PICK", "(PICK)"},
        {"FILLBOX L HINT KEY K", "(FILLBOX clas=(IDENT L) hint=(HINT noHint=false key=(KEY ident=(IDENT name=K))))"},
        {"FILLBOX L NOHINT", "(FILLBOX clas=(IDENT L) hint=(HINT))"},
        {"FILLBOX [X:ABC]F", "(FILLBOX clas=(CLAS className=ABC abbreviation=X ident=(IDENT F)))"},
        {"SETLBOX L(1)", "(SETLBOX clas=(INDEX object=(IDENT L) args=[(INTEGER 1)]))"},
    };
    expect_script_cases(cases);
}

// A clause belongs to the innermost element still open. In the long INPBOX row, TITLED 'a' follows
// "A = V USING U" and goes to that list item; SIZED (10) then ends the items, so TITLED 'L' goes
// to the LISTBOX itself. The same word TITLED straight after the box's mask is an item of its own,
// with its text in exp.
TEST(ScriptParser, InputBoxesAndTheirItems) {
    // PICKBOX appears in two roles: inside INPBOX it is an item without AS, and at the start of a
    // text it is a statement that carries AS and may carry AT. The expression before MASK can be
    // left out of INPBOX, in which case the tree has no args field at all.
    const ParseCase cases[] = {
        {"INPBOX MASK [M] AS R", "(INPBOX as=(IDENT R) mask=(CLAS abbreviation=M) from=[] items=[])"},
        {"MESBOX X FROM F AT 3 WITH W MASK [M] AS R",
         "(MESBOX as=(IDENT R) at=(INTEGER 3) mask=(CLAS abbreviation=M) with=(IDENT W) args=[(IDENT X)] "
         "from=[(IDENT F)] items=[])"},
        {"LOCAL INPBOX X MASK [M] AS R",
         "(INPBOX mode=LOCAL as=(IDENT R) mask=(CLAS abbreviation=M) args=[(IDENT X)] from=[] items=[])"},
        // Items follow one another with or without a comma; the first word that is no item (AS
        // here) ends them and is read again.
        {"INPBOX X MASK [M] LISTBOX L A = V USING U TITLED 'a', B SIZED (10) TITLED 'L' WITH K = 1; 2 "
         "TREEBOX T C FOLDER MASK [F1] TITLED 'F' INVFOL MASK [F2], BUTTON 'OK', 'NO' WITH 1 CODED 2 TITLED 'B' "
         "AS R",
         "(INPBOX as=(IDENT R) mask=(CLAS abbreviation=M) args=[(IDENT X)] from=[] items=[(LISTBOX "
         "titled=(STRING L) with=(LISTBOXWITH key=(IDENT K) values=[(INTEGER 1) (INTEGER 2)]) args=[(IDENT "
         "L)] items=[(LISTBOXITEM exp=(IDENT V) titled=(STRING a) args=[(IDENT A)] using=[(IDENT U)]) "
         "(LISTBOXITEM args=[(IDENT B)] using=[])] sized=[(INTEGER 10)]) (TREEBOX args=[(IDENT T)] "
         "items=[(LISTBOXITEM args=[(IDENT C)] using=[])]) (FOLDER mask=(CLAS className=F1 abbreviation=?) "
         "titled=(STRING F)) (INVFOL mask=(CLAS className=F2 abbreviation=?)) (BUTTON titled=(STRING B) "
         "args=[(STRING OK) (STRING NO)] codes=[(INTEGER 2)] withList=[(INTEGER 1)])])"},
        {"INPBOX X MASK [M] TITLED 'T', PICKBOX [X:ABC]F 1 LEFTBOX L 2 AS R",
         "(INPBOX as=(IDENT R) mask=(CLAS abbreviation=M) args=[(IDENT X)] from=[] items=[(TITLED "
         "exp=(STRING T)) (PICKBOX args=[(CLAS className=ABC abbreviation=X ident=(IDENT F))] "
         "items=[(LISTBOXITEM args=[(INTEGER 1)] using=[])]) (LEFTBOX args=[(IDENT L)] items=[(LISTBOXITEM "
         "args=[(INTEGER 2)] using=[])])])"},
        {"PICKBOX [X:ABC]F A, B AT 2 AS R",
         "(PICKBOX as=(IDENT R) at=(INTEGER 2) args=[(CLAS className=ABC abbreviation=X ident=(IDENT F))] "
         "items=[(LISTBOXITEM args=[(IDENT A)] using=[]) (LISTBOXITEM args=[(IDENT B)] using=[])])"},
        // A comparison is an item's expression only in parentheses: "=" brings the value term.
        {"PICKBOX L (A = 1) = V AS R",
         "(PICKBOX as=(IDENT R) args=[(IDENT L)] items=[(LISTBOXITEM exp=(IDENT V) args=[(OP op=EQ assignOp "
         "args=[(IDENT A) (INTEGER 1)])] using=[])])"},
    };
    expect_script_cases(cases);
}

// In a zone list "A - B" is a range, not a subtraction: it becomes ZONERANGE, and "C(1)" becomes
// GRIDZONE. FORMULA reads ordinary expressions, so its "X + 1" stays an OP node. A leading "="
// marks a computed name: "SUPLI N" keeps the constant STRING N, while "SUPLI = X" wraps the
// expression in DYN.
TEST(ScriptParser, ZonesMasksAndStyles) {
    // In CHGSTL the "=" applies to one zone only: "= E, 3, NAME" gives exp for E and ident for the
    // other two. WITH is optional in SETMOK, and both spellings must give the same tree. After
    // LOCAL, the next word decides the node: MASK gives a MASK statement with mode=LOCAL, ANY
    // gives a VARIABLE_DECL.
    const ParseCase cases[] = {
        {"AFFZO [M] A - B, C(1); D",
         "(AFFZO clas=(CLAS abbreviation=M) expressions=[(ZONERANGE op=SUB args=[(IDENT A) (IDENT B)]) "
         "(GRIDZONE object=(IDENT C) args=[(INTEGER 1)]) (IDENT D)])"},
        {"ACTZO [M]", "(ACTZO clas=(CLAS abbreviation=M))"},
        {"GRIZO", "(GRIZO)"},
        {"EFFZO 1 - 2", "(EFFZO expressions=[(ZONERANGE op=SUB args=[(INTEGER 1) (INTEGER 2)])])"},
        {"CHGSTL [M] = E, 3, NAME WITH S",
         "(CHGSTL clas=(CLAS abbreviation=M) with=(IDENT S) zones=[(ZONE exp=(IDENT E)) (ZONE ident=(INTEGER "
         "3)) (ZONE ident=(IDENT NAME))])"},
        {"CHGSTL [M] WITH S", "(CHGSTL clas=(CLAS abbreviation=M) with=(IDENT S))"},
        {"LOCAL MASK [M:ABCD]", "(MASK mode=LOCAL variables=[(VC clas=(CLAS className=ABCD abbreviation=M))])"},
        {"MASK A [M], = X [N], \"T\"",
         "(MASK variables=[(VC clas=(CLAS abbreviation=M) term=(SYMBOL A)) (VC clas=(CLAS className=N "
         "abbreviation=?) exp=(IDENT X)) (VC term=(STRING T))])"},
        {"TITCOL [M] T 'a', 'b' FOR F",
         "(TITCOL clas=(CLAS abbreviation=M) forExp=(IDENT F) term=(IDENT T) titles=[(STRING a) (STRING b)])"},
        {"TITCOL T 'a'", "(TITCOL term=(IDENT T) titles=[(STRING a)])"},
        {"TITLED [M] 'x'", "(TITLED clas=(CLAS abbreviation=M) exp=(STRING x))"},
        {"FIELD [M] A, B", "(FIELD clas=(CLAS abbreviation=M) args=[(IDENT A) (IDENT B)])"},
        {"FORMULA X + 1 AS [C]",
         "(FORMULA as=(CLAS className=C abbreviation=?) args=[(OP op=ADD args=[(IDENT X) (INTEGER 1)])])"},
        {"ENABLE A; B", "(ENABLE args=[(IDENT A) (IDENT B)])"},
        {"SETMOK A WITH B", "(SETMOK op=EQ left=(IDENT A) right=(IDENT B))"},
        {"SETMOK A B", "(SETMOK op=EQ left=(IDENT A) right=(IDENT B))"},
        {"SUPLI WITH = N", "(SUPLI with=(DYN exp=(IDENT N)))"},
        {"SUPLI [M] N (1, 2)", "(SUPLI clas=(CLAS abbreviation=M) exp=(STRING N) keyArgs=[(INTEGER 1) (INTEGER 2)])"},
        {"SUPLI = X", "(SUPLI exp=(DYN exp=(IDENT X)))"},
        {"TRANSMASK [A] TO [B:C]",
         "(TRANSMASK from=[(CLAS className=A abbreviation=?)] to=[(CLAS className=C abbreviation=B)])"},
        {"LOCAL ANY X, Y(3)",
         "(VARIABLE_DECL mode=LOCAL type=ANY items=[(ITEM name=X) (ITEM name=Y lens=[(INTEGER 3)])])"},
    };
    expect_script_cases(cases);
}

// How a bare name is stored depends on the clause: FROM S is a SYMBOL in ONEVENT and a STRING in
// ONKEY, but an IDENT in CALLIU. With "=" in front, as in "FROM = X", the node is DYN. ONEVENT
// without FROM prints no from field, so from=[] there means that the keyword was written with
// nothing after it; ONKEY prints from=[] even without the keyword.
TEST(ScriptParser, EventsChannelsReportsAndLdap) {
    // CALLJS takes two words before its arguments, the first kept as mode and the second as name.
    // In SRLDAPBS each "A AS X" pair becomes one ARG node, so the pairing survives in the tree.
    // OPTVLLISTEN needs WITH even when no argument follows it, while "CALLIU USING [C]" does
    // without.
    const ParseCase cases[] = {
        {"ONEVENT", "(ONEVENT)"},
        {"ONEVENT E GOSUB G CALL C FROM S",
         "(ONEVENT gosub=(IDENT G) name=(IDENT E) call=(IDENT C) from=[(SYMBOL S)])"},
        // FROM's element is optional once the keyword is read: only the expression, term and
        // class elements are required after their keyword.
        {"ONEVENT E FROM", "(ONEVENT name=(IDENT E) from=[])"},
        {"ONEVENT E(1) FROM = X",
         "(ONEVENT name=(INDEX object=(IDENT E) args=[(INTEGER 1)]) from=[(DYN exp=(IDENT X))])"},
        {"LOCAL ONKEY K TITLED 'T' CALL P (1, 2) FROM S",
         "(ONKEY mode=LOCAL key=(IDENT K) titled=(STRING T) name=(STRING P) args=[(INTEGER 1) (INTEGER 2)] "
         "from=[(STRING S)])"},
        {"ONKEY 5 CALL = N", "(ONKEY key=(INTEGER 5) name=(DYN exp=(IDENT N)) from=[])"},
        {"VLQSEND X", "(VLQSEND exp=(IDENT X))"},
        {"VLQSEND X NEXT", "(VLQSEND op=NEXT exp=(IDENT X))"},
        {"VLQSEND LAST", "(VLQSEND op=LAST)"},
        {"VLQSEND", "(VLQSEND)"},
        {"VLQRECV", "(VLQRECV)"},
        {"VLQRECV M", "(VLQRECV exp=(IDENT M))"},
        {"OPSOCK USING U", "(OPSOCK using=[(IDENT U)])"},
        {"RPTSTAT A, B, C", "(RPTSTAT reportArgs=[(IDENT A) (IDENT B) (IDENT C)] using=[])"},
        {"OPLDAP A, B WITH C USING U",
         "(OPLDAP reportArgs=[(IDENT A) (IDENT B)] using=[(IDENT U)] withList=[(IDENT C)])"},
        {"NXLDAP SIZED (A, B) USING U", "(NXLDAP sized=[(IDENT A) (IDENT B)] using=[(IDENT U)])"},
        {"NXLDAP", "(NXLDAP using=[])"},
        {"SRLDAPBS H FILTER F WITH A AS X, B AS Y SIZED 10 USING [C]",
         "(SRLDAPBS exp=(IDENT H) filter=(IDENT F) args=[(ARG as=(IDENT X) args=[(IDENT A)]) (ARG as=(IDENT "
         "Y) args=[(IDENT B)])] sized=[(INTEGER 10)] using=[(CLAS className=C abbreviation=?)])"},
        {"CALLIU P FROM S WITH A, B USING = C",
         "(CALLIU callIu=(IDENT P) args=[(IDENT A) (IDENT B)] from=[(IDENT S)] using=[(DYN exp=(IDENT C))])"},
        {"CALLIU USING [C]", "(CALLIU using=[(CLAS className=C abbreviation=?)])"},
        {"OPTVLLISTEN = P WITH USING [C]",
         "(OPTVLLISTEN callIu=(DYN exp=(IDENT P)) from=[] using=[(CLAS className=C abbreviation=?)])"},
        {"CALLJS A B (1) FROM = N", "(CALLJS mode=A name=B args=[(INTEGER 1)] from=[(DYN exp=(IDENT N))])"},
        {"GENWS W USING U TITLED T", "(GENWS name=W titled=(IDENT T) using=[(IDENT U)])"},
        {"GENASMX W AS T USING U", "(GENASMX name=W as=(IDENT T) using=[(IDENT U)])"},
        {"FMETHOD = X", "(FMETHOD exp=(IDENT X))"},
        {"FMETHOD X", "(FMETHOD args=[(IDENT X)])"},
        {"ADDITM A, B TITLED T TO M AT 2",
         "(ADDITM at=(INTEGER 2) titled=(IDENT T) args=[(IDENT A) (IDENT B)] to=[(IDENT M)])"},
        {"READPATCHLINE A, B USING T", "(READPATCHLINE expressions=[(IDENT A) (IDENT B)] using=[(IDENT T)])"},
        {"SEND X WITH A, B", "(SEND exp=(IDENT X) withList=[(IDENT A) (IDENT B)])"},
        {"INFIMG I TITLED T CODED C", "(INFIMG exp=(IDENT I) titled=(IDENT T) codes=[(IDENT C)])"},
        {"INFTXT T AT 3", "(INFTXT at=(INTEGER 3) exp=(IDENT T))"},
        {"CLOSECOM C", "(CLOSECOM exp=(IDENT C))"},
    };
    expect_script_cases(cases);
}

// The message names the first element found missing, so shortening one statement moves the
// refusal. "CALLJS A B (1)" lacks FROM, "CALLJS A FROM B" lacks its second identifier, and
// "CALLJS" lacks its first word. A change in the order of the parser's checks would therefore show
// here.
TEST(ScriptParser, RefusedClausesAndElements) {
    // Several rows are near twins of accepted ones. "MASK Y" is refused in INPBOX, which requires
    // a bracketed class, although DLGBOX accepts "MASK FLD" as a term. "SUPLI WITH N (1)" is
    // refused although "SUPLI [M] N (1, 2)" takes key arguments.
    const ParseCase cases[] = {
        {"INPBOX X MASK [M:ABC] TITLED 'T'", "error: AS missing"},
        {"MESBOX X AS Y", "error: MASK missing"},
        // A clause keyword is missing at the end of a line too.
        {"INPBOX X MASK [M]\nEND\n", "error: AS missing"},
        {"MESBOX X", "error: MASK missing"},
        {"INPBOX X MASK Y AS Z", "error: [class] expected"},
        // The comma after the last list item starts another item, which BUTTON cannot be.
        {"INPBOX X MASK [M] LISTBOX L A, BUTTON 'OK' AS Y", "error: missing expression"},
        {"INPBOX X MASK [M] FOLDER TITLED 'T' AS Y", "error: MASK missing"},
        {"INPBOX X MASK [M] INVFOL MASK Y AS Z", "error: [class] expected"},
        {"PICKBOX L A AT 3", "error: AS missing"},
        {"CALLIU P FROM S X", "error: WITH missing"},
        {"OPTVLLISTEN P", "error: WITH missing"},
        {"CHGSTL [M] A", "error: WITH missing"},
        {"SRLDAPBS H FILTER F", "error: WITH missing"},
        {"SRLDAPTR H WITH A", "error: AS missing"},
        {"CALLJS A B (1)", "error: FROM missing"},
        {"CALLJS A FROM B", "error: mandatory identifier missing"},
        {"CALLJS", "error: identifier or keyword missing"},
        {"DISCOMBO A, B", "error: FROM missing"},
        {"INFTXT 'T'", "error: AT missing"},
        {"TRANSMASK [A] [B]", "error: TO missing"},
        {"TRANSMASK A TO [B]", "error: [class] expected"},
        {"GENWS", "error: identifier or keyword missing"},
        {"GENASMX", "error: identifier or keyword missing"},
        {"GENWS 'W' USING X", "error: identifier or keyword missing"},
        {"DLGBOX MASK F BUTTON", "error: missing expression"},
        {"INPBOX X MASK [M] LISTBOX L A WITH K 1; 2 AS Y", "error: = missing"},
        {"TITCOL [M] FIELD 'T'", "error: missing term"},
        {"FILLBOX", "error: missing term"},
        {"LOCAL CHGSTL X", "error: invalid type CHGSTL"},
        {"GLOBAL NOTYPE X", "error: invalid type NOTYPE"},
        // The WITH form of SUPLI reads nothing after the name.
        {"SUPLI WITH N (1)", "error: bad line"},
        // The dialect's keywords name no variable: where a term is required the word is refused
        // as one; where an expression is, the expression is missing.
        {"X = -FIELD", "error: missing term"},
        {"X = NOT MASK", "error: missing term"},
        {"X = FIELD + 1", "error: missing expression"},
        {"X = 1 + SEND", "error: missing expression"},
        {"ERRBOX TITLED", "error: missing expression"},
    };
    // Goes through refusal() because the rows hold messages without their positions.
    for (const ParseCase& c : cases) EXPECT_EQ(refusal(c.text), c.expected) << c.text;
}

// Statements of the language that read the dialect's words (MASK, TITLED, the box names) as
// plain words keep their trees when those words become keywords.
TEST(ScriptParser, LanguageStatementsKeepTheirTrees) {
    // No trees are written out: what the plain parser makes of each text is the expected value.
    const char* const texts[] = {
        "DEFAULT MASK M",
        "COLUMNS [F] WITH MASK (A, B=1) EXTENDED",
        "CHOOSE [F] USING A USING F TITLED \"t\", B TITLED \"u\"",
        "CHOOSE [F] USING A SIZED (10, 20) TITLED T STARTING AT S TITLED U NOHINT",
        "CLOSE INPBOX 1, 2",
        "CLOSE LOCAL MASK",
        "CHGFMT [M] Z WITH 3",
        "HLPBOX = X",
        "BOXCLR [M]",
    };
    for (const char* text : texts) {
        grammar::ScriptParser parser;
        const std::string tree = statements_of(parser, text);
        // Without this check, two parsers refusing a text with the same message would compare
        // equal and the row would pass. The rfind at 0 is a starts-with test, and an accepted
        // statement's tree starts with a parenthesis.
        EXPECT_EQ(tree.rfind("error", 0), std::string::npos) << text << ": " << tree;
        // The one-argument overload parses with a plain TovrelParser, which gives the reference
        // tree.
        EXPECT_EQ(tree, statements_of(text)) << text;
    }
}

// Shows both sides of the rule: FIELD is an ordinary variable for the plain parser, whereas the
// dialect refuses this same text with "missing expression" in RefusedClausesAndElements.
TEST(ScriptParser, KeywordsAreReservedOnlyInTheDialect) {
    // The same text is an assignment to a variable for the language's own parser.
    EXPECT_EQ(statements_of("X = FIELD + 1"),
              "(STATEMENT op=SET left=(IDENT X) right=(OP op=ADD args=[(IDENT FIELD) (INTEGER 1)]))");
    // FIELDS begins with the keyword FIELD but is a different word. It must stay a variable in the
    // dialect, so reserved words have to be matched whole and not as prefixes.
    grammar::ScriptParser parser;
    EXPECT_EQ(statements_of(parser, "X = FIELDS + 1"),
              "(STATEMENT op=SET left=(IDENT X) right=(OP op=ADD args=[(IDENT FIELDS) (INTEGER 1)]))");
}

}  // namespace
