// The treatment-script generator on real parse trees, through `exprcheck gen -t` and
// `exprcheck compile` as processes: the cells the screen and dialogue statements compile to
// (flags, chains, object links and the emission order the interpreter and the UI dialogue
// follow), the statements it refuses with their trace records, and the image the compile
// driver saves.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "codegen/script_run.h"

using namespace tvltest;
namespace fs = std::filesystem;

namespace {

class DialectListing : public ListingScript {
protected:
    DialectListing() { generator_ = "-t"; }
};

TEST_P(DialectListing, CompilesToTheseCells) { expectListing(); }

// Name positions 1 to 20 hold the class letters (M is 9); class cells 1 to 10 are predefined, so
// the first class of a script is 11.
const ListingCase SCREENS[] = {
    // CHGFMT by the form of its designation: a number gives (class, integer constant, WITH), a
    // name (variable, WITH, 0), none (class, 0, WITH), a text (class, 0, text) and the WITH
    // expression gives no cell at all.
    {"ChgfmtNumber", "CHGFMT [M:ABCD] 3 WITH 2\n",
     "STATUS 1\nE 1 302 0 2 0 0 0 LINTG\nI 1 183 0 2 11 1 1 Chgfmt line 1\n"
     "I 2 0 0 0 0 0 0 - line 0\nINT 1 3\nINT 2 2\nNAME 21 ABCD\nCLA 11 9 21\nENTRY 1\n"},
    {"ChgfmtName", "CHGFMT [M:ABCD] B WITH 2\n",
     "STATUS 1\nE 1 309 0 1 0 0 0 VARIA\nE 2 302 0 1 0 0 0 LINTG\nI 1 183 0 2 1 2 0 Chgfmt line 1\n"
     "I 2 0 0 0 0 0 0 - line 0\nINT 1 2\nNAME 21 ABCD\nNAME 26 B\nCLA 11 9 21\nCID 1 11 26\n"
     "ENTRY 1\n"},
    {"ChgfmtText", "CHGFMT [M:ABCD] \"txt\" WITH 2\n",
     "STATUS 1\nE 1 306 0 1 0 0 0 LSTRG\nI 1 183 0 2 11 0 1 Chgfmt line 1\n"
     "I 2 0 0 0 0 0 0 - line 0\nSTR 1 txt\nNAME 21 ABCD\nCLA 11 9 21\nENTRY 1\n"},
    {"ChgtbkWithoutDesignation", "CHGTBK [M:ABCD] WITH 2\n",
     "STATUS 1\nE 1 302 0 1 0 0 0 LINTG\nI 1 184 0 2 11 0 1 Chgtbk line 1\n"
     "I 2 0 0 0 0 0 0 - line 0\nINT 1 2\nNAME 21 ABCD\nCLA 11 9 21\nENTRY 1\n"},
    // An indexed name: the variable of that class with its first index in the header.
    {"ChgtznIndexedName", "CHGTZN [M:ABCD] B(4) WITH 2\n",
     "STATUS 1\nE 1 309 0 1 2 0 0 VARIA\nE 2 302 0 1 0 0 0 LINTG\nE 3 302 0 2 0 0 0 LINTG\n"
     "I 1 185 0 2 1 3 0 Chgtzn line 1\nI 2 0 0 0 0 0 0 - line 0\nINT 1 4\nINT 2 2\nNAME 21 ABCD\n"
     "NAME 26 B\nCLA 11 9 21\nCID 1 11 26\nENTRY 1\n"},
    // INSLI: a plain name gives p2 and p3 0; an indexed one its name as a symbol and the chained
    // indexes.
    {"InsliPlainName", "INSLI [M:A] B\n",
     "STATUS 1\nI 1 210 0 2 11 0 0 Insli line 1\nI 2 0 0 0 0 0 0 - line 0\nNAME 21 A\nCLA 11 9 21\n"
     "ENTRY 1\n"},
    {"InsliIndexedName", "INSLI [M:A] B(1, 2)\n",
     "STATUS 1\nE 1 313 0 23 0 0 0 LIDEN\nE 2 302 0 1 0 0 3 LINTG\nE 3 302 0 2 0 0 0 LINTG\n"
     "I 1 210 0 2 11 1 2 Insli line 1\nI 2 0 0 0 0 0 0 - line 0\nINT 1 1\nINT 2 2\nNAME 21 A\n"
     "NAME 23 B\nCLA 11 9 21\nENTRY 1\n"},
    // HLPBOX's "=" form takes the expression itself; SETGUS's plain form the argument.
    {"HlpboxAssignedForm", "HLPBOX = X + 1\n",
     "STATUS 1\nE 1 309 0 1 0 0 0 VARIA\nE 2 302 0 1 0 0 0 LINTG\nE 3 258 0 0 1 2 0 DPLUS\n"
     "I 1 136 0 2 3 0 0 Hlpbox line 1\nI 2 0 0 0 0 0 0 - line 0\nINT 1 1\nCID 1 0 19\nENTRY 1\n"},
    {"SetgusArgument", "SETGUS X\n",
     "STATUS 1\nE 1 309 0 1 0 0 0 VARIA\nI 1 200 0 2 1 0 0 Setgus line 1\n"
     "I 2 0 0 0 0 0 0 - line 0\nCID 1 0 19\nENTRY 1\n"},
    // MASK: LOCAL flag 76, GLOBAL 75, none 0; p1 the chained VC items.
    {"MaskScopes", "LOCAL MASK [M:ABCD]\nGLOBAL MASK [M:ABCD]\nMASK [M:ABCD], =X, ZN [M:B]\n",
     "STATUS 1\nE 1 314 0 0 11 0 0 FLID\nE 2 314 0 0 11 0 0 FLID\nE 3 314 0 0 11 0 6 FLID\n"
     "E 4 309 0 1 0 0 0 VARIA\nE 5 312 0 4 0 0 0 EXPR\nE 6 315 0 5 0 0 8 FLEX\n"
     "E 7 313 0 26 0 0 0 LIDEN\nE 8 315 0 7 12 0 0 FLEX\nI 1 21 76 2 1 0 0 Mask line 1\n"
     "I 2 21 75 3 2 0 0 Mask line 2\nI 3 21 0 4 3 0 0 Mask line 3\nI 4 0 0 0 0 0 0 - line 0\n"
     "NAME 21 ABCD\nNAME 26 ZN\nNAME 29 B\nCLA 11 9 21\nCLA 12 9 29\nCID 1 0 19\nENTRY 1\n"},
    // TITCOL: the field as a symbol, the chained titles; the flag is the FOR column's name
    // position, 0 without FOR.
    {"Titcol", "TITCOL [M:A] FLD \"t1\", \"t2\"\nTITCOL [M:A] FLD \"t\" FOR COL\n",
     "STATUS 1\nE 1 313 0 23 0 0 0 LIDEN\nE 2 306 0 1 0 0 3 LSTRG\nE 3 306 0 4 0 0 0 LSTRG\n"
     "E 4 313 0 23 0 0 0 LIDEN\nE 5 306 0 7 0 0 0 LSTRG\nI 1 165 0 2 11 1 2 Titcol line 1\n"
     "I 2 165 27 3 11 4 5 Titcol line 2\nI 3 0 0 0 0 0 0 - line 0\nSTR 1 t1\nSTR 4 t2\nSTR 7 t\n"
     "NAME 21 A\nNAME 23 FLD\nNAME 27 COL\nCLA 11 9 21\nENTRY 1\n"},
    // A range of numbers is a 302 over two integer constants, of names a 313 over two
    // identifiers; an indexed zone is the zone's identifier with its index in the type, the
    // index an ordinary variable although the zone list is walked in symbol mode; no zone list
    // gives p2 0.
    {"ZoneLists", "AFFZO [M:A] 1-3\nAFFZO [M:A] Z1-Z3\nDISZO [M:A] Z1, ZG(I)\nACTZO [M:A]\n",
     "STATUS 1\nE 1 302 0 0 1 2 0 LINTG\nE 2 313 0 0 23 26 0 LIDEN\nE 3 313 0 23 0 0 5 LIDEN\n"
     "E 4 309 0 1 0 0 0 VARIA\nE 5 313 4 29 0 0 0 LIDEN\nI 1 23 0 2 11 1 0 Affzo line 1\n"
     "I 2 23 0 3 11 2 0 Affzo line 2\nI 3 131 0 4 11 3 0 Diszo line 3\n"
     "I 4 40 0 5 11 0 0 Boxenb line 4\nI 5 0 0 0 0 0 0 - line 0\nINT 1 1\nINT 2 3\nNAME 21 A\n"
     "NAME 23 Z1\nNAME 26 Z3\nNAME 29 ZG\nNAME 32 I\nCLA 11 9 21\nCID 1 0 32\nENTRY 1\n"},
    // The first bound's kind decides: a name then a number takes the number's (empty) text, a
    // number then a name the name's (0) integer value. The keyword alone has no class either.
    {"MixedZoneRanges", "GRIZO [M:A] Z1-3\nEFFZO [M:A] 1-Z3\nENVZO\n",
     "STATUS 1\nE 1 313 0 0 23 7 0 LIDEN\nE 2 302 0 0 1 2 0 LINTG\n"
     "I 1 34 0 2 11 1 0 Boxdsb line 1\nI 2 25 0 3 11 2 0 Effzo line 2\n"
     "I 3 190 0 4 0 0 0 Flush line 3\nI 4 0 0 0 0 0 0 - line 0\nINT 1 1\nINT 2 0\nNAME 21 A\n"
     "NAME 23 Z1\nCLA 11 9 21\nENTRY 1\n"},
    // CHGSTL zones: a name is an identifier, a number an integer constant, "=" a computed zone,
    // an indexed zone its identifier typed by the index; afterwards an index is an ordinary
    // indexed variable again.
    {"ChgstlZones", "CHGSTL [M:A] ZN, 3, =X + 1, ZG(2) WITH S\nY = B(1)\n",
     "STATUS 1\nE 1 313 0 26 0 0 2 LIDEN\nE 2 302 0 1 0 0 6 LINTG\nE 3 309 0 1 0 0 0 VARIA\n"
     "E 4 302 0 2 0 0 0 LINTG\nE 5 258 0 0 3 4 0 DPLUS\nE 6 312 0 5 0 0 8 EXPR\n"
     "E 7 302 0 3 0 0 0 LINTG\nE 8 313 7 23 0 0 0 LIDEN\nE 9 309 0 2 0 0 0 VARIA\n"
     "E 10 309 0 3 0 0 0 VARIA\nE 11 309 0 4 12 0 0 VARIA\nE 12 302 0 4 0 0 0 LINTG\n"
     "I 1 199 0 2 11 1 9 Chgstl line 1\nI 2 255 0 3 10 11 0 Set line 2\nI 3 0 0 0 0 0 0 - line 0\n"
     "INT 1 3\nINT 2 1\nINT 3 2\nINT 4 1\nNAME 21 A\nNAME 23 ZG\nNAME 26 ZN\nNAME 29 Y\nNAME 31 B\n"
     "CLA 11 9 21\nCID 1 0 19\nCID 2 0 3\nCID 3 0 29\nCID 4 0 31\nENTRY 1\n"},
    // SUPLI's WITH form: p1 the WITH name, p2 and p3 0.
    {"SupliWithForm", "SUPLI WITH NAM\n",
     "STATUS 1\nE 1 306 0 1 0 0 0 LSTRG\nI 1 211 0 2 1 0 0 Supli line 1\nI 2 0 0 0 0 0 0 - line 0\n"
     "STR 1 NAM\nENTRY 1\n"},
    // Each operand in its parameter: TITLED (class, 0, value), SETMOK (target, 0, value), SAIZO
    // (class, member, value), TRANSMASK (from, 0, to), FIELD (class, chained fields), FORMULA
    // (AS class, expression), ENABLE and DISABLE the chained list.
    {"FixedOperandStatements",
     "TITLED [M:A] \"t\"\nSETMOK X WITH 1\nSAIZO [M:A] ZN WITH 2\nTRANSMASK [M:A] TO [M:B]\n"
     "FIELD [M:A] F1, F2\nFORMULA X + 1 AS [M:A]\nENABLE A1, B1\nDISABLE C1\n",
     "STATUS 1\nE 1 306 0 1 0 0 0 LSTRG\nE 2 309 0 1 0 0 0 VARIA\nE 3 302 0 1 0 0 0 LINTG\n"
     "E 4 309 0 2 0 0 0 VARIA\nE 5 302 0 2 0 0 0 LINTG\nE 6 309 0 3 0 0 7 VARIA\n"
     "E 7 309 0 4 0 0 0 VARIA\nE 8 309 0 1 0 0 0 VARIA\nE 9 302 0 3 0 0 0 LINTG\n"
     "E 10 258 0 0 8 9 0 DPLUS\nE 11 309 0 5 0 0 12 VARIA\nE 12 309 0 6 0 0 0 VARIA\n"
     "E 13 309 0 7 0 0 0 VARIA\nI 1 146 0 2 11 0 1 Titled line 1\nI 2 119 0 3 2 0 3 Setmok line 2\n"
     "I 3 193 0 4 11 4 5 Saizo line 3\nI 4 121 0 5 11 0 12 Matra line 4\n"
     "I 5 118 0 6 11 6 0 Field line 5\nI 6 117 0 7 11 10 0 Formula line 6\n"
     "I 7 64 0 8 11 0 0 Enable line 7\nI 8 65 0 9 13 0 0 Disable line 8\nI 9 0 0 0 0 0 0 - line 0\n"
     "INT 1 1\nINT 2 2\nINT 3 1\nSTR 1 t\nNAME 21 A\nNAME 23 ZN\nNAME 26 B\nNAME 28 F1\n"
     "NAME 31 F2\nNAME 34 A1\nNAME 37 B1\nNAME 40 C1\nCLA 11 9 21\nCLA 12 9 26\nCID 1 0 19\n"
     "CID 2 0 23\nCID 3 0 28\nCID 4 0 31\nCID 5 0 34\nCID 6 0 37\nCID 7 0 40\nENTRY 1\n"},
};

INSTANTIATE_TEST_SUITE_P(Screens, DialectListing, ::testing::ValuesIn(SCREENS),
                         [](const auto& info) { return std::string(info.param.name); });

const ListingCase BOXES[] = {
    // FILTER: p1 0, p2 the selection (class, an empty cell for the missing WHERE).
    {"Filter", "FILTER [F:ITM]\n",
     "STATUS 1\nE 1 0 0 0 0 0 0 -\nE 2 321 0 11 1 0 0 LFILT\nI 1 111 0 2 0 2 0 Filter line 1\n"
     "I 2 0 0 0 0 0 0 - line 0\nNAME 21 ITM\nCLA 11 11 21\nENTRY 1\n"},
    // CHOOSE without TITLED before STARTING takes the one after it; p1 the choice list over the
    // selection, p3 the starting position.
    {"ChooseTitledAfterStarting", "CHOOSE [F:ITM] WHERE A = 1 STARTING AT 2 TITLED \"t\"\n",
     "STATUS 1\nE 1 309 0 1 0 0 0 VARIA\nE 2 302 0 1 0 0 0 LINTG\nE 3 271 0 0 1 2 0 CEQUA\n"
     "E 4 321 0 11 3 0 0 LFILT\nE 5 24 0 4 0 0 0 exp\nE 6 306 0 1 0 0 0 LSTRG\n"
     "E 7 302 0 2 0 0 0 LINTG\nI 1 108 0 2 5 6 7 Choose line 1\nI 2 0 0 0 0 0 0 - line 0\nINT 1 1\n"
     "INT 2 2\nSTR 1 t\nNAME 21 ITM\nNAME 25 A\nCLA 11 11 21\nCID 1 0 25\nENTRY 1\n"},
    // The TITLED before STARTING wins: the one after it makes no cell.
    {"ChooseTitledBeforeStarting", "CHOOSE [F:ITM] TITLED \"a\" STARTING AT 2 TITLED \"t\"\n",
     "STATUS 1\nE 1 0 0 0 0 0 0 -\nE 2 321 0 11 1 0 0 LFILT\nE 3 24 0 2 0 0 0 exp\n"
     "E 4 306 0 1 0 0 0 LSTRG\nE 5 302 0 1 0 0 0 LINTG\nI 1 108 0 2 3 4 5 Choose line 1\n"
     "I 2 0 0 0 0 0 0 - line 0\nINT 1 2\nSTR 1 a\nNAME 21 ITM\nCLA 11 11 21\nENTRY 1\n"},
    // DISLBOX: the term's class and member name; the "=" form has neither.
    {"DislboxTerm", "DISLBOX [F:ITM]REF\n",
     "STATUS 1\nI 1 162 0 2 11 25 0 Dislbox line 1\nI 2 0 0 0 0 0 0 - line 0\nNAME 21 ITM\n"
     "NAME 25 REF\nCLA 11 11 21\nENTRY 1\n"},
    {"DislboxAssignedForm", "DISLBOX = X\n",
     "STATUS 1\nI 1 162 0 2 0 0 0 Dislbox line 1\nI 2 0 0 0 0 0 0 - line 0\nENTRY 1\n"},
    // A message box: a 334 body linking the 0 cell whose header is the message; p3 and the
    // flag 0.
    {"InfboxText", "INFBOX 'Hello'\n",
     "STATUS 1\nE 1 306 0 1 0 0 0 LSTRG\nE 2 0 0 0 1 0 0 -\nE 3 334 0 2 0 0 0 BX_EXP\n"
     "I 1 141 0 2 3 0 0 Infbox line 1\nI 2 0 0 0 0 0 0 - line 0\nSTR 1 Hello\nENTRY 1\n"},
    // The body's header is the position list, its tail the title; p3 the USING list, the flag
    // the sleep time's cell.
    {"InfboxAllClauses", "INFBOX \"Hello\", X TITLED \"T\" SLEEP 5 USING U AT (1, 2)\n",
     "STATUS 1\nE 1 306 0 1 0 0 2 LSTRG\nE 2 309 0 1 0 0 0 VARIA\nE 3 302 0 1 0 0 4 LINTG\n"
     "E 4 302 0 2 0 0 0 LINTG\nE 5 306 0 7 0 0 0 LSTRG\nE 6 0 0 0 1 0 0 -\n"
     "E 7 334 0 6 3 5 0 BX_EXP\nE 8 309 0 2 0 0 0 VARIA\nE 9 302 0 3 0 0 0 LINTG\n"
     "I 1 141 9 2 7 0 8 Infbox line 1\nI 2 0 0 0 0 0 0 - line 0\nINT 1 1\nINT 2 2\nINT 3 5\n"
     "STR 1 Hello\nSTR 7 T\nNAME 21 U\nCID 1 0 19\nCID 2 0 21\nENTRY 1\n"},
    // DLGBOX: LOCAL flag 76, GLOBAL 75, none 0; a field mask is a 315 over its symbol. A CODED
    // list without BUTTON still stores its 0 cell, and the 21 cell's header stays 0.
    {"DlgboxScopesAndCodedAlone",
     "LOCAL DLGBOX MASK [M:A]\nGLOBAL DLGBOX MASK FLD\nDLGBOX MASK [M:A] CODED 7\n",
     "STATUS 1\nE 1 314 0 0 11 0 0 FLID\nE 2 21 0 1 0 0 0 ach\nE 3 326 0 2 0 0 0 DCLFEN\n"
     "E 4 313 0 23 0 0 0 LIDEN\nE 5 315 0 4 0 0 0 FLEX\nE 6 21 0 5 0 0 0 ach\n"
     "E 7 326 0 6 0 0 0 DCLFEN\nE 8 314 0 0 11 0 0 FLID\nE 9 302 0 1 0 0 0 LINTG\n"
     "E 10 0 0 0 9 0 0 -\nE 11 21 0 8 0 0 0 ach\nE 12 326 0 11 0 0 0 DCLFEN\n"
     "I 1 67 76 2 3 0 0 Dlgbox line 1\nI 2 67 75 3 7 0 0 Dlgbox line 2\n"
     "I 3 67 0 4 12 0 0 Dlgbox line 3\nI 4 0 0 0 0 0 0 - line 0\nINT 1 7\nNAME 21 A\nNAME 23 FLD\n"
     "CLA 11 9 21\nENTRY 1\n"},
    // The CODED cell follows the button group's cell directly; the 142 cell links the button
    // group, the 94 WITH group and the WITH list.
    {"DlgboxButtonsThenCoded",
     "DLGBOX MASK [M:A] BUTTON 1, 2 WITH W CODED 7 TITLED \"T\" AS [M:B]\n",
     "STATUS 1\nE 1 314 0 0 11 0 0 FLID\nE 2 302 0 1 0 0 3 LINTG\nE 3 302 0 2 0 0 0 LINTG\n"
     "E 4 309 0 1 0 0 0 VARIA\nE 5 302 0 3 0 0 0 LINTG\nE 6 94 0 0 4 0 0 with\nE 7 0 0 0 2 0 0 -\n"
     "E 8 0 0 0 5 0 0 -\nE 9 142 0 7 6 4 0 callmet\nE 10 306 0 1 0 0 0 LSTRG\n"
     "E 11 21 0 1 9 10 0 ach\nE 12 326 0 11 0 12 0 DCLFEN\nI 1 67 0 2 12 0 0 Dlgbox line 1\n"
     "I 2 0 0 0 0 0 0 - line 0\nINT 1 1\nINT 2 2\nINT 3 7\nSTR 1 T\nNAME 21 A\nNAME 23 W\n"
     "NAME 25 B\nCLA 11 9 21\nCLA 12 9 25\nCID 1 0 23\nENTRY 1\n"},
    // With FROM the window is a 326 over the mask and a 0 cell of (args, from, at, WITH group).
    {"InputBoxFrom", "INPBOX \"Q\" FROM \"f\" AT 3 WITH W MASK [M:A] AS [M:B]\n",
     "STATUS 1\nE 1 306 0 1 0 0 0 LSTRG\nE 2 306 0 3 0 0 0 LSTRG\nE 3 302 0 1 0 0 0 LINTG\n"
     "E 4 309 0 1 0 0 0 VARIA\nE 5 94 0 0 4 0 0 with\nE 6 314 0 0 11 0 0 FLID\nE 7 0 5 1 2 3 0 -\n"
     "E 8 326 0 6 7 0 0 DCLFEN\nE 9 326 0 8 0 12 0 DCLFEN\nI 1 135 0 2 9 0 0 Inpbox line 1\n"
     "I 2 0 0 0 0 0 0 - line 0\nINT 1 3\nSTR 1 Q\nSTR 3 f\nNAME 21 W\nNAME 23 A\nNAME 25 B\n"
     "CLA 11 9 23\nCLA 12 9 25\nCID 1 0 21\nENTRY 1\n"},
    // Without FROM and items the window is a 21 cell linking the mask; LOCAL 76, GLOBAL 75.
    {"InputBoxScopesWithoutItems",
     "LOCAL INPBOX MASK [M:A] AS R\nGLOBAL MESBOX \"m\" MASK [M:A] AS R\n",
     "STATUS 1\nE 1 314 0 0 11 0 0 FLID\nE 2 21 0 1 0 0 0 ach\nE 3 309 0 1 0 0 0 VARIA\n"
     "E 4 326 0 2 0 3 0 DCLFEN\nE 5 306 0 1 0 0 0 LSTRG\nE 6 314 0 0 11 0 0 FLID\n"
     "E 7 21 0 6 0 0 0 ach\nE 8 309 0 1 0 0 0 VARIA\nE 9 326 0 7 0 8 0 DCLFEN\n"
     "I 1 135 76 2 4 0 0 Inpbox line 1\nI 2 148 75 3 9 0 0 Mesbox line 2\n"
     "I 3 0 0 0 0 0 0 - line 0\nSTR 1 m\nNAME 21 A\nCLA 11 9 21\nCID 1 0 17\nENTRY 1\n"},
    // Items: the list box is chained to the tree box, the folder to the INVFOL item (171); the
    // button's 21 cell links the mask and no chain; the final 326 has the first box as window
    // and type and the folder as header.
    {"InputBoxItems",
     "INPBOX MASK [M:A] LISTBOX L 1 TREEBOX T 2 FOLDER MASK [M:FM] INVFOL MASK [M:GM] BUTTON 1 "
     "AS R\n",
     "STATUS 1\nE 1 314 0 0 11 0 0 FLID\nE 2 309 0 1 0 0 0 VARIA\nE 3 302 0 1 0 0 0 LINTG\n"
     "E 4 334 0 3 0 0 0 BX_EXP\nE 5 334 0 2 4 0 0 BX_EXP\nE 6 24 334 5 0 0 11 exp\n"
     "E 7 309 0 2 0 0 0 VARIA\nE 8 302 0 2 0 0 0 LINTG\nE 9 334 0 8 0 0 0 BX_EXP\n"
     "E 10 334 0 7 9 0 0 BX_EXP\nE 11 154 334 10 0 0 0 bookabr\nE 12 314 0 0 12 0 0 FLID\n"
     "E 13 21 0 12 0 0 0 ach\nE 14 32 0 13 0 0 17 mod\nE 15 314 0 0 13 0 0 FLID\n"
     "E 16 21 0 15 0 0 0 ach\nE 17 171 0 16 0 0 0 strencode\nE 18 302 0 3 0 0 0 LINTG\n"
     "E 19 94 0 0 0 0 0 with\nE 20 0 0 0 18 0 0 -\nE 21 0 0 0 0 0 0 -\n"
     "E 22 142 0 20 19 0 0 callmet\nE 23 21 0 1 22 0 0 ach\nE 24 309 0 3 0 0 0 VARIA\n"
     "E 25 326 6 6 14 24 0 DCLFEN\nI 1 135 0 2 25 0 0 Inpbox line 1\nI 2 0 0 0 0 0 0 - line 0\n"
     "INT 1 1\nINT 2 2\nINT 3 1\nNAME 21 A\nNAME 23 T\nNAME 25 FM\nNAME 28 GM\nCLA 11 9 21\n"
     "CLA 12 9 25\nCLA 13 9 28\nCID 1 0 15\nCID 2 0 23\nCID 3 0 17\nENTRY 1\n"},
    // A list box over a class field: the 334 content links the field's class identifier, and
    // PICKBOX stores that class in p3.
    {"PickboxOverAClassField", "PICKBOX [X:ABC]FLD 1 AS R\n",
     "STATUS 1\nE 1 302 0 1 0 0 0 LINTG\nE 2 334 0 1 0 0 0 BX_EXP\nE 3 334 0 1 2 0 0 BX_EXP\n"
     "E 4 152 334 3 0 0 0 timestamp$\nI 1 152 0 2 4 0 11 Pickbox line 1\nI 2 0 0 0 0 0 0 - line 0\n"
     "INT 1 1\nNAME 21 ABC\nNAME 25 FLD\nCLA 11 19 21\nCID 1 11 25\nENTRY 1\n"},
    // A list box's WITH element is a read kept outside the flow (instruction 16) named by the
    // box's tail; the entry is the input box.
    {"ListBoxWithKey", "INPBOX MASK [M:A] PICKBOX [X:ABC]FLD 1 WITH K = 1; 2 AS R\n",
     "STATUS 2\nE 1 314 0 0 11 0 0 FLID\nE 2 302 0 1 0 0 0 LINTG\nE 3 334 0 2 0 0 0 BX_EXP\n"
     "E 4 334 0 1 3 0 0 BX_EXP\nE 5 309 0 2 0 0 0 VARIA\nE 6 302 0 2 0 0 7 LINTG\n"
     "E 7 302 0 3 0 0 0 LINTG\nE 8 152 334 4 0 1 0 timestamp$\nE 9 309 0 3 0 0 0 VARIA\n"
     "E 10 326 8 8 0 9 0 DCLFEN\nI 1 16 309 0 5 6 6 Read line 1\nI 2 135 0 3 10 0 0 Inpbox line 1\n"
     "I 3 0 0 0 0 0 0 - line 0\nINT 1 1\nINT 2 1\nINT 3 2\nNAME 21 A\nNAME 23 ABC\nNAME 27 FLD\n"
     "NAME 31 K\nCLA 11 9 21\nCLA 12 19 23\nCID 1 12 27\nCID 2 0 31\nCID 3 0 17\nENTRY 2\n"},
    // FILLBOX and SETLBOX: the term's class; its member's name position, 0 without member.
    {"XboxMember", "FILLBOX [X:ABC]\nSETLBOX [X:ABC]FLD\n",
     "STATUS 1\nI 1 98 0 2 11 0 0 Fillbox line 1\nI 2 151 0 3 11 25 0 Setlbox line 2\n"
     "I 3 0 0 0 0 0 0 - line 0\nNAME 21 ABC\nNAME 25 FLD\nCLA 11 19 21\nENTRY 1\n"},
    // BOXACT (class, folders), BOXINP (class, 0, USING), DISCOMBO (args, from), PICK (class, name
    // position), CALLIU (from, called unit, args, flag the USING class).
    {"BoxActionsAndCalliu",
     "BOXACT [M:A] FOLDER 1, 2\nBOXINP [M:A] USING U1\nDISCOMBO A1, B1 FROM C1\nPICK [M:A] FLD\n"
     "CALLIU PRG FROM T1 WITH A1 USING [M:B]\n",
     "STATUS 1\nE 1 302 0 1 0 0 2 LINTG\nE 2 302 0 2 0 0 0 LINTG\nE 3 309 0 1 0 0 0 VARIA\n"
     "E 4 309 0 2 0 0 5 VARIA\nE 5 309 0 3 0 0 0 VARIA\nE 6 309 0 4 0 0 0 VARIA\n"
     "E 7 309 0 5 0 0 0 VARIA\nE 8 309 0 6 0 0 0 VARIA\nE 9 309 0 2 0 0 0 VARIA\n"
     "I 1 144 0 2 11 1 0 Boxact line 1\nI 2 145 0 3 11 0 3 Boxinp line 2\n"
     "I 3 155 0 4 4 6 0 Discmb line 3\nI 4 153 0 5 11 35 0 Pick line 4\n"
     "I 5 196 12 6 7 8 9 Calliu line 5\nI 6 0 0 0 0 0 0 - line 0\nINT 1 1\nINT 2 2\nNAME 21 A\n"
     "NAME 23 U1\nNAME 26 A1\nNAME 29 B1\nNAME 32 C1\nNAME 35 FLD\nNAME 39 T1\nNAME 42 PRG\n"
     "NAME 46 B\nCLA 11 9 21\nCLA 12 9 46\nCID 1 0 23\nCID 2 0 26\nCID 3 0 29\nCID 4 0 32\n"
     "CID 5 0 39\nCID 6 0 42\nENTRY 1\n"},
    // DBGBOX: a 326 (mask, 0 cell of message, FROM and AT) inside the 326 holding the AS class.
    {"Dbgbox", "DBGBOX \"m\" FROM F1 AT 3 MASK FLD [M:A] AS [M:B]\n",
     "STATUS 1\nE 1 306 0 1 0 0 0 LSTRG\nE 2 309 0 1 0 0 0 VARIA\nE 3 302 0 1 0 0 0 LINTG\n"
     "E 4 309 0 2 0 0 0 VARIA\nE 5 315 0 4 11 0 0 FLEX\nE 6 0 0 1 2 3 0 -\n"
     "E 7 326 0 5 6 0 0 DCLFEN\nE 8 326 0 7 0 12 0 DCLFEN\nI 1 39 0 2 8 0 0 Dbgbox line 1\n"
     "I 2 0 0 0 0 0 0 - line 0\nINT 1 3\nSTR 1 m\nNAME 21 F1\nNAME 24 FLD\nNAME 28 A\nNAME 30 B\n"
     "CLA 11 9 28\nCLA 12 9 30\nCID 1 0 21\nCID 2 0 24\nENTRY 1\n"},
    // A member of a class is a variable cell: the message and a button link to it.
    {"ClassMembersAsOperands", "INFBOX [M:A]B\nDLGBOX MASK [M:A] BUTTON [M:A]B\n",
     "STATUS 1\nE 1 309 0 1 0 0 0 VARIA\nE 2 0 0 0 1 0 0 -\nE 3 334 0 2 0 0 0 BX_EXP\n"
     "E 4 314 0 0 11 0 0 FLID\nE 5 309 0 1 0 0 0 VARIA\nE 6 0 0 0 5 0 0 -\n"
     "E 7 142 0 6 0 0 0 callmet\nE 8 21 0 4 7 0 0 ach\nE 9 326 0 8 0 0 0 DCLFEN\n"
     "I 1 141 0 2 3 0 0 Infbox line 1\nI 2 67 0 3 9 0 0 Dlgbox line 2\nI 3 0 0 0 0 0 0 - line 0\n"
     "NAME 21 A\nNAME 23 B\nCLA 11 9 21\nCID 1 11 23\nENTRY 1\n"},
};

INSTANTIATE_TEST_SUITE_P(Boxes, DialectListing, ::testing::ValuesIn(BOXES),
                         [](const auto& info) { return std::string(info.param.name); });

struct RefusalCase {
    const char* name;
    const char* text;
    const char* message;  // the refusal the three trace records carry
};

class DialectRefusal : public Script, public ::testing::WithParamInterface<RefusalCase> {
protected:
    DialectRefusal() { generator_ = "-t"; }
};

TEST_P(DialectRefusal, EndsWithStatusMinusFiveAndTheEntryRecords) {
    expectRefused(GetParam().text, GetParam().message);
}

const RefusalCase REFUSALS[] = {
    // BOXCLR names no class in its "=" form nor without argument: nothing may be read there.
    {"BoxclrAssignedForm", "BOXCLR = X\n", "BOXCLR: class missing"},
    {"BoxclrWithoutArgument", "BOXCLR\n", "BOXCLR: class missing"},
    {"BoxclrOfAVariable", "BOXCLR X\n", "BOXCLR: class missing"},
    // A designation read as a name must be a plain name, alone or indexed: an index of an index
    // or of a property names no variable, and its cell would be taken from elsewhere (here the
    // class number 5 of M, which is also the cell of C).
    {"ChgfmtDoublyIndexed", "Y = A + B + C + D\nCHGFMT [M] X(7)(2) WITH 1\n",
     "CHGFMT: the name is not a plain name"},
    {"ChgtbkDoublyIndexed", "CHGTBK [M] X(1)(2) WITH 1\n", "CHGTBK: the name is not a plain name"},
    {"ChgtznIndexedProperty", "CHGTZN [M] X.Y(1) WITH 1\n",
     "CHGTZN: the name is not a plain name"},
    {"InsliDoublyIndexed", "INSLI [M:A] B(1)(2)\n", "INSLI: the name is not a plain name"},
    // Nor may a name's cell take a class number as its index.
    {"ChgfmtClassIndex", "CHGFMT [M] X([V]) WITH 1\n",
     "a class without member is no index or length"},
    {"GridZoneClassIndex", "AFFZO [M] A([V])\n", "a class without member is no index or length"},
    {"ChgstlClassIndex", "CHGSTL [M] A([V]) WITH S\n",
     "a class without member is no index or length"},
    // A class without member walks to a class number, not to a cell: no box cell may link to it.
    {"InfboxMessage", "INFBOX [V]\n", "a class without member is no operand of INFBOX"},
    {"InfboxPosition", "INFBOX \"m\" AT (1, [V])\n",
     "a class without member is no operand of INFBOX"},
    {"InfboxTitle", "INFBOX \"m\" TITLED [V]\n", "a class without member is no operand of INFBOX"},
    {"InpboxMessageAndSource", "INPBOX [V] FROM [V] MASK [M] AS R\n",
     "a class without member is no operand of INPBOX"},
    {"InpboxPosition", "INPBOX \"Q\" FROM \"f\" AT [V] MASK [M] AS R\n",
     "a class without member is no operand of INPBOX"},
    {"InpboxWith", "INPBOX \"Q\" FROM \"f\" WITH [V] MASK [M] AS R\n",
     "a class without member is no operand of INPBOX"},
    {"DbgboxMessage", "DBGBOX [V] FROM F1 MASK FLD [M:A] AS [M:B]\n",
     "a class without member is no operand of DBGBOX"},
    {"DbgboxMaskField", "DBGBOX \"m\" MASK [V] [M:A] AS [M:B]\n",
     "a class without member is no operand of DBGBOX"},
    {"DlgboxMaskTerm", "DLGBOX MASK ([V])\n", "a class without member is no operand of DLGBOX"},
    {"DlgboxButtons", "DLGBOX MASK [M:A] BUTTON [V]\n",
     "a class without member is no operand of DLGBOX"},
    {"DlgboxWith", "DLGBOX MASK [M:A] BUTTON 1 WITH [V]\n",
     "a class without member is no operand of DLGBOX"},
    {"DlgboxCoded", "DLGBOX MASK [M:A] CODED [V]\n",
     "a class without member is no operand of DLGBOX"},
    {"DlgboxTitle", "DLGBOX MASK [M:A] TITLED [V]\n",
     "a class without member is no operand of DLGBOX"},
    {"ButtonArguments", "INPBOX MASK [M:A] BUTTON [V] AS R\n",
     "a class without member is no operand of BUTTON"},
    {"ButtonWith", "INPBOX MASK [M:A] BUTTON 1 WITH [V] AS R\n",
     "a class without member is no operand of BUTTON"},
    {"ButtonCoded", "INPBOX MASK [M:A] BUTTON 1 CODED [V] AS R\n",
     "a class without member is no operand of BUTTON"},
    {"ButtonTitle", "INPBOX MASK [M:A] BUTTON 1 TITLED [V] AS R\n",
     "a class without member is no operand of BUTTON"},
    {"ListBoxItem", "INPBOX MASK [M:A] LISTBOX L [V] AS R\n",
     "a class without member is no operand of LISTBOXITEM"},
    {"ListBoxItemOptions", "INPBOX MASK [M:A] LISTBOX L 1 USING [V] AS R\n",
     "a class without member is no operand of LISTBOXITEM"},
    {"ListBoxItemTitle", "PICKBOX [X:ABC]FLD 1 TITLED [V] AS R\n",
     "a class without member is no operand of LISTBOXITEM"},
    {"ListBoxSized", "INPBOX MASK [M:A] LISTBOX L 1 SIZED ([V]) AS R\n",
     "a class without member is no operand of LISTBOX"},
    {"ChooseCondition", "CHOOSE [F:ITM] WHERE [V]\n",
     "a class without member is no operand of WHERE"},
    {"ChooseSized", "CHOOSE [F:ITM] SIZED ([V])\n",
     "a class without member is no operand of CHOOSE"},
    // Statements the dialect parses and no generator compiles.
    {"Genws", "X = 1\nGENWS SVC\n", "mapStatements found no function  for GENWS "},
    {"Calljs", "X = 1\nCALLJS A B FROM F\n", "mapStatements found no function  for CALLJS "},
    {"Fmethod", "X = 1\nFMETHOD = X\n", "mapStatements found no function  for FMETHOD "},
    {"Genasmx", "X = 1\nGENASMX W AS T\n", "mapStatements found no function  for GENASMX "},
    {"AnyHasNoRuntimeType", "LOCAL ANY X\n", "no runtime type found for node's type ANY"},
};

INSTANTIATE_TEST_SUITE_P(Scripts, DialectRefusal, ::testing::ValuesIn(REFUSALS),
                         [](const auto& info) { return std::string(info.param.name); });

// The compile driver at release 'S' over a source file: `exprcheck compile SRC IMG`.
class CompiledImage : public Script {
protected:
    // Writes the source and a stale image, compiles, and answers the status line.
    std::string compile(const std::string& text) {
        std::ofstream(source_, std::ios::binary) << text;
        std::ofstream(image_, std::ios::binary) << "stale image";
        const Output r = run_shell("TVL_VERSION=S EXPRCHECK_TRACE=512 " + std::string(TVL_EXPRCHECK) +
                                       " compile " + source_.string() + " " + image_.string(),
                                   root_.tmp() / "err");
        EXPECT_EQ(r.status, driver_status(r.out)) << r.err;
        return r.out.substr(0, r.out.find('\n'));
    }
    // cmp of the image's first bytes against the expected ones.
    bool headIs(const std::string& bytes) {
        const fs::path expected = root_.path() / "expected";
        std::ofstream(expected, std::ios::binary) << bytes;
        const Output r = run_shell("cmp -n " + std::to_string(bytes.size()) + " " +
                                       expected.string() + " " + image_.string(),
                                   root_.tmp() / "cmp");
        return r.status == 0;
    }
    fs::path source_ = root_.path() / "script.src";
    fs::path image_ = root_.path() / "script.tvl";
};

// The image opens with the type and release, the source's head line, the level (11) and the
// entry: the first statement.
TEST_F(CompiledImage, HeadHoldsTheSourceHeadLevelAndEntry) {
    const std::string text = "#$hello$\nLOCAL MASK [M:ABCD]\nEND\n";
    ASSERT_EQ(compile(text), "STATUS 0");
    EXPECT_TRUE(headIs(std::string("#<TvltS>@(#)%I% $hello$\n") + std::string(8, '\0') +
                       std::string("\0\x0b\0\x01", 4)));
    // The entry is the local mask.
    generator_ = "-t";
    const Output listing = run(text);
    EXPECT_NE(listing.out.find("\nI 1 21 76 "), std::string::npos) << listing.out;
}

// A script that emits no statement is refused as an empty source: no image is left, the stale
// one included.
TEST_F(CompiledImage, ScriptWithoutStatementLeavesNoImage) {
    for (const char* text : {"#$hello$", "\n"}) {
        EXPECT_EQ(compile(text), "STATUS -19") << text;
        EXPECT_FALSE(fs::exists(image_)) << text;
    }
}

// A refused statement ends the compile with -5 and its trace record; the stale image is gone.
TEST_F(CompiledImage, RefusedStatementLeavesNoImage) {
    const std::pair<const char*, const char*> cases[] = {
        {"GENWS SVC", "mapStatements found no function  for GENWS "},
        {"CALLJS A B FROM F", "mapStatements found no function  for CALLJS "},
        {"FMETHOD = X", "mapStatements found no function  for FMETHOD "},
        {"GENASMX W AS T", "mapStatements found no function  for GENASMX "},
        {"BOXCLR", "BOXCLR: class missing"},
    };
    for (const auto& [statement, message] : cases) {
        EXPECT_EQ(compile("#$hello$\nX = 1\n" + std::string(statement) + "\n"), "STATUS -5")
            << statement;
        EXPECT_FALSE(fs::exists(image_)) << statement;
        const std::vector<std::string> trace = records();
        EXPECT_NE(std::find(trace.begin(), trace.end(),
                            "Exception in Generator::generate:" + std::string(message)),
                  trace.end())
            << statement;
    }
}

}  // namespace
