// The keyword table and its look-ups.
#include "store/toktab.h"

#include <algorithm>
#include <cstring>

#include "foundation/errors.h"
#include "foundation/memgroup.h"
#include "store/scanner.h"

// Stored order: statements, functions, system variables, each in code order. The order matters
// only for synonyms (one kind and code, several words): the name kept by code is the last one.
tokstr Toktab[TOKTAB_ENTRIES + 1] = {
    {"For", "FOR", 3, 1, tok::FOR},
    {"To", "TO", 3, 2, tok::TO},
    {"Next", "NEXT", 3, 3, tok::NEXT},
    {"Step", "STEP", 3, 4, tok::STEP},
    {"While", "WHILE", 3, 5, tok::WHILE},
    {"Wend", "WEND", 3, 6, tok::WEND},
    {"If", "IF", 3, 7, tok::IF},
    {"Then", "THEN", 3, 8, tok::THEN},
    {"Else", "ELSE", 3, 9, tok::ELSE},
    {"Endif", "ENDIF", 3, 10, tok::ENDIF},
    {"Goto", "GOTO", 3, 11, tok::go_word},
    {"Gosub", "GOSUB", 3, 12, tok::go_word},
    {"End", "END", 3, 13, tok::end_word},
    {"Return", "RETURN", 3, 14, tok::end_word},
    {"Delete", "DELETE", 3, 15, tok::DELETEREC},
    {"Read", "READ", 3, 16, tok::read_word},
    {"Write", "WRITE", 3, 17, tok::WRITE},
    {"Rewrite", "REWRITE", 3, 18, tok::read_word},
    {"Look", "LOOK", 3, 19, tok::read_word},
    {"File", "FILE", 3, 20, tok::FIL},
    {"Mask", "MASK", 3, 21, tok::MASK},
    {"Run", "RUN", 3, 22, tok::RUNOBJ},
    {"Affzo", "AFFZO", 3, 23, tok::input_mask_word},
    {"Listbox", "LISTBOX", 3, 24, tok::PARTBOX},
    {"Effzo", "EFFZO", 3, 25, tok::input_mask_word},
    {"Coded", "CODED", 3, 26, tok::CODED},
    {"Callocx", "CALLOCX", 3, 27, tok::SYSTEM},
    {"First", "FIRST", 3, 28, tok::first_last},
    {"Last", "LAST", 3, 29, tok::first_last},
    {"Prev", "PREV", 3, 30, tok::other_directions},
    {"Nxt", "NXT", 3, 31, tok::other_directions},
    {"Folder", "FOLDER", 3, 32, tok::FOLDER},
    {"Men", "MEN", 3, 33, tok::MEN},
    {"Grizo", "GRIZO", 3, 34, tok::input_mask_word},
    {"Curr", "CURR", 3, 35, tok::CURR},
    {"Integer", "INTEGER", 3, 36, tok::type_word},
    {"Double", "DOUBLE", 3, 37, tok::type_word},
    {"Char", "CHAR", 3, 38, tok::CHAR},
    {"Dbgbox", "DBGBOX", 3, 39, tok::INPWIN},
    {"Actzo", "ACTZO", 3, 40, tok::input_mask_word},
    {"Lock", "LOCK", 3, 41, tok::lock_word},
    {"Unlock", "UNLOCK", 3, 42, tok::lock_word},
    {"Readlock", "READLOCK", 3, 43, tok::read_word},
    {"Pmt", "PMT", 3, 44, tok::PMT},
    {"Reb", "REB", 3, 45, tok::REB},
    {"Edi", "EDI", 3, 46, tok::EDI},
    {"Openi", "OPENI", 3, 47, tok::open_word},
    {"Openo", "OPENO", 3, 48, tok::open_word},
    {"Wrseq", "WRSEQ", 3, 49, tok::WRSEQ},
    {"Rdseq", "RDSEQ", 3, 50, tok::RDSEQ},
    {"Onerrgo", "ONERRGO", 3, 51, tok::on_go_word},
    {"Resume", "RESUME", 3, 52, tok::on_go_word},
    {"Additm", "ADDITM", 3, 53, tok::ADDITM},
    {"Inter", "INTER", 3, 54, tok::debug_word},
    {"Nointer", "NOINTER", 3, 55, tok::debug_word},
    {"Elsif", "ELSIF", 3, 56, tok::ELSIF},
    {"Default", "DEFAULT", 3, 57, tok::DEFAULT},
    {"Chain", "CHAIN", 3, 58, tok::RUNOBJ},
    {"Dbgaff", "DBGAFF", 3, 59, tok::debug_word},
    {"Raz", "RAZ", 3, 60, tok::RAZ},
    {"Kill", "KILL", 3, 61, tok::KILL},
    {"Setfct", "SETFCT", 3, 62, tok::TVLSTAT},
    {"Columns", "COLUMNS", 3, 63, tok::COLUMNS},
    {"Enable", "ENABLE", 3, 64, tok::GRISE},
    {"Disable", "DISABLE", 3, 65, tok::GRISE},
    {"Leftbox", "LEFTBOX", 3, 66, tok::PARTBOX},
    {"Dlgbox", "DLGBOX", 3, 67, tok::INPWIN},
    {"Shortint", "SHORTINT", 3, 69, tok::type_word},
    {"Libelle", "LIBELLE", 3, 70, tok::type_word},
    {"Tinyint", "TINYINT", 3, 70, tok::type_word},
    {"Date", "DATE", 3, 71, tok::type_word},
    {"Timeval", "TIMEVAL", 3, 72, tok::type_word},
    {"Decimal", "DECIMAL", 3, 73, tok::type_word},
    {"Float", "FLOAT", 3, 74, tok::type_word},
    {"Global", "GLOBAL", 3, 75, tok::GLOBAL},
    {"Local", "LOCAL", 3, 76, tok::LOCAL},
    {"Trbegin", "TRBEGIN", 3, 77, tok::TRBEGIN},
    {"Commit", "COMMIT", 3, 78, tok::instr_trans},
    {"Rollback", "ROLLBACK", 3, 79, tok::instr_trans},
    {"Onintgo", "ONINTGO", 3, 80, tok::on_go_word},
    {"Openio", "OPENIO", 3, 81, tok::open_word},
    {"Image", "IMAGE", 3, 82, tok::TITLED},
    {"Break", "BREAK", 3, 83, tok::debug_word},
    {"Case", "CASE", 3, 84, tok::CASE},
    {"From", "FROM", 3, 85, tok::FROM},
    {"Getseq", "GETSEQ", 3, 86, tok::GETSEQ},
    {"Putseq", "PUTSEQ", 3, 87, tok::PUTSEQ},
    {"Repeat", "REPEAT", 3, 88, tok::REPEAT},
    {"Seek", "SEEK", 3, 89, tok::SEEK},
    {"System", "SYSTEM", 3, 90, tok::SYSTEM},
    {"Until", "UNTIL", 3, 91, tok::UNTIL},
    {"When", "WHEN", 3, 92, tok::WHEN},
    {"Where", "WHERE", 3, 93, tok::WHERE},
    {"With", "WITH", 3, 94, tok::WITH},
    {"Extern", "EXTERN", 3, 95, tok::EXTERN},
    {"Endcase", "ENDCASE", 3, 96, tok::ENDCASE},
    {"Report", "REPORT", 3, 97, tok::REPORT},
    {"Fillbox", "FILLBOX", 3, 98, tok::PBOXINS},
    {"Call", "CALL", 3, 99, tok::CALL},
    {"Subprog", "SUBPROG", 3, 100, tok::PROCEDURE},
    {"Onkey", "ONKEY", 3, 101, tok::ONKEY},
    {"Variable", "VARIABLE", 3, 102, tok::VARIABLE},
    {"Value", "VALUE", 3, 103, tok::VALUE},
    {"Const", "CONST", 3, 104, tok::CONSTANT},
    {"Dspzo", "DSPZO", 3, 105, tok::input_mask_word},
    {"Sleep", "SLEEP", 3, 106, tok::SLEEP},
    {"Assign", "ASSIGN", 3, 107, tok::ASSIGN},
    {"Choose", "CHOOSE", 3, 108, tok::CHOOSE},
    {"Order", "ORDER", 3, 109, tok::ORDER},
    {"By", "BY", 3, 110, tok::BY},
    {"Filter", "FILTER", 3, 111, tok::FILTER},
    {"Using", "USING", 3, 112, tok::USING},
    {"At", "AT", 3, 113, tok::AT},
    {"Key", "KEY", 3, 114, tok::KEY},
    {"As", "AS", 3, 115, tok::AS},
    {"Starting", "STARTING", 3, 116, tok::STARTING},
    {"Formula", "FORMULA", 3, 117, tok::FORMULE},
    {"Field", "FIELD", 3, 118, tok::FIELD},
    {"Setmok", "SETMOK", 3, 119, tok::TITLED},
    {"Callilog", "CALLILOG", 3, 120, tok::SYSTEM},
    {"Transmask", "TRANSMASK", 3, 121, tok::MATRA},
    {"Asc", "ASC", 3, 122, tok::sens_tri},
    {"Desc", "DESC", 3, 123, tok::sens_tri},
    {"Opsock", "OPSOCK", 3, 124, tok::opsock},
    {"Sorta", "SORTA", 3, 125, tok::SORTA},
    {"Insa", "INSA", 3, 126, tok::ins_dela},
    {"Dela", "DELA", 3, 127, tok::ins_dela},
    {"Link", "LINK", 3, 128, tok::LINK},
    {"Close", "CLOSE", 3, 129, tok::CLOSE},
    {"Maxrows", "MAXROWS", 3, 130, tok::MAXROWS},
    {"Diszo", "DISZO", 3, 131, tok::input_mask_word},
    {"Setmode", "SETMODE", 3, 132, tok::SETMODE},
    {"Extended", "EXTENDED", 3, 133, tok::EXTENDED},
    {"Setcod", "SETCOD", 3, 134, tok::SETCOD},
    {"Inpbox", "INPBOX", 3, 135, tok::INPWIN},
    {"Hlpbox", "HLPBOX", 3, 136, tok::HLPBOX},
    {"Errbox", "ERRBOX", 3, 137, tok::BOITE},
    {"Wrnbox", "WRNBOX", 3, 138, tok::BOITE},
    {"Qstbox", "QSTBOX", 3, 139, tok::BOITE},
    {"Selbox", "SELBOX", 3, 140, tok::BOITE},
    {"Infbox", "INFBOX", 3, 141, tok::BOITE},
    {"Button", "BUTTON", 3, 142, tok::BUTTON},
    {"Boxclr", "BOXCLR", 3, 143, tok::BOXACT},
    {"Boxact", "BOXACT", 3, 144, tok::BOXACT},
    {"Boxinp", "BOXINP", 3, 145, tok::BOXINP},
    {"Titled", "TITLED", 3, 146, tok::TITLED},
    {"Sized", "SIZED", 3, 147, tok::SIZED},
    {"Mesbox", "MESBOX", 3, 148, tok::INPWIN},
    {"Update", "UPDATE", 3, 149, tok::UPDATE},
    {"Onevent", "ONEVENT", 3, 150, tok::ONEVT},
    {"Setlbox", "SETLBOX", 3, 151, tok::PBOXINS},
    {"Pickbox", "PICKBOX", 3, 152, tok::PARTBOX},
    {"Pick", "PICK", 3, 153, tok::PBOXINS},
    {"Treebox", "TREEBOX", 3, 154, tok::PARTBOX},
    {"Discombo", "DISCOMBO", 3, 155, tok::DISCMB},
    {"Addmen", "ADDMEN", 3, 156, tok::ADDITM},
    {"Setmdu", "SETMDU", 3, 157, tok::TVLSTAT},
    {"Send", "SEND", 3, 158, tok::MESSAGE},
    {"Blk", "BLK", 3, 159, tok::BLKEDT},
    {"Inftxt", "INFTXT", 3, 160, tok::INFTXT},
    {"Infimg", "INFIMG", 3, 161, tok::INFIMG},
    {"Dislbox", "DISLBOX", 3, 162, tok::PBOXINS},
    {"Selimp", "SELIMP", 3, 163, tok::SELDEST},
    {"Seldest", "SELDEST", 3, 164, tok::SELDEST},
    {"Titcol", "TITCOL", 3, 165, tok::TITCOL},
    {"Sql", "SQL", 3, 166, tok::SQL},
    {"Dbgcallstack", "DBGCALLSTACK", 3, 167, tok::w2_fn},
    {"Method", "METHOD", 3, 167, tok::PROCEDURE},
    {"Throwerr", "THROWERR", 3, 168, tok::ASSIGN},
    {"Fmethod", "FMETHOD", 3, 169, tok::PROCEDURE},
    {"Nap", "NAP", 3, 170, tok::REB},
    {"Invfol", "INVFOL", 3, 171, tok::FOLDER},
    {"SetInstanceNoSys", "SETINSTANCENOSYS", 3, 172, tok::SETSTC},
    {"Listimp", "LISTIMP", 3, 173, tok::SELDEST},
    {"Callui", "CALLUI", 3, 174, tok::SELDEST},
    {"Dbgattach", "DBGATTACH", 3, 174, tok::wn},
    {"Getui", "GETUI", 3, 175, tok::SELDEST},
    {"Nohint", "NOHINT", 3, 176, tok::NOHINT},
    {"Stability", "STABILITY", 3, 176, tok::NOHINT},
    {"Pokltb", "POKLTB", 3, 177, tok::PILLTB},
    {"Pikltb", "PIKLTB", 3, 178, tok::PILLTB},
    {"Hint", "HINT", 3, 179, tok::HINT},
    {"Funprog", "FUNPROG", 3, 180, tok::PROCEDURE},
    {"Blbfile", "BLBFILE", 3, 181, tok::CHAR},
    {"Anasql", "ANASQL", 3, 182, tok::ANASQL},
    {"Chgfmt", "CHGFMT", 3, 183, tok::MODZON},
    {"Chgtbk", "CHGTBK", 3, 184, tok::MODRNG},
    {"Chgtzn", "CHGTZN", 3, 185, tok::MODZON},
    {"Setlob", "SETLOB", 3, 186, tok::SETBFN},
    {"Clbfile", "CLBFILE", 3, 187, tok::CHAR},
    {"Execsql", "EXECSQL", 3, 188, tok::EXECSQL},
    {"Schar", "SCHAR", 3, 189, tok::CHAR},
    {"Envzo", "ENVZO", 3, 190, tok::FLUSH},
    {"Iomode", "IOMODE", 3, 192, tok::IOMODE},
    {"Saizo", "SAIZO", 3, 193, tok::MATRA},
    {"Endbox", "ENDBOX", 3, 194, tok::BOITE},
    {"Execws", "EXECWS", 3, 195, tok::EXECWS},
    {"Calliu", "CALLIU", 3, 196, tok::CALZON},
    {"Ssl", "SSL", 3, 197, tok::SSL},
    {"Chgtfd", "CHGTFD", 3, 198, tok::TITLED},
    {"Chgstl", "CHGSTL", 3, 199, tok::MODELM},
    {"Setgus", "SETGUS", 3, 200, tok::TVLSTAT},
    {"Askui", "ASKUI", 3, 201, tok::SELDEST},
    {"Callws", "CALLWS", 3, 202, tok::CALLWS},
    {"Saxparse", "SAXPARSE", 3, 203, tok::SAXPARSE},
    {"Opldap", "OPLDAP", 3, 204, tok::OPLDAP},
    {"Clldap", "CLLDAP", 3, 205, tok::CLLDAP},
    {"Srldapbs", "SRLDAPBS", 3, 206, tok::SRLDAP},
    {"Srldaplv", "SRLDAPLV", 3, 207, tok::SRLDAP},
    {"Srldaptr", "SRLDAPTR", 3, 208, tok::SRLDAP},
    {"Nxldap", "NXLDAP", 3, 209, tok::NXLDAP},
    {"Insli", "INSLI", 3, 210, tok::PILLTB},
    {"Supli", "SUPLI", 3, 211, tok::PILLTB},
    {"Optvllisten", "OPTVLLISTEN", 3, 212, tok::optvllisten},
    {"Instance", "INSTANCE", 3, 213, tok::DECLASS},
    {"Callmet", "CALLMET", 3, 214, tok::CALLSTOR},
    {"Append", "APPEND", 3, 215, tok::APPEND},
    {"Xml", "XML", 3, 216, tok::XML},
    {"GetFirstChild", "GETFIRSTCHILD", 3, 217, tok::read_xml},
    {"GetNextChild", "GETNEXTCHILD", 3, 218, tok::read_xml},
    {"GetLastChild", "GETLASTCHILD", 3, 219, tok::read_xml},
    {"GetFirstChildByName", "GETFIRSTCHILDBYNAME", 3, 220, tok::read_xml},
    {"GetNextChildByName", "GETNEXTCHILDBYNAME", 3, 221, tok::read_xml},
    {"GetLastChildByName", "GETLASTCHILDBYNAME", 3, 222, tok::read_xml},
    {"GetNbChild", "GETNBCHILD", 3, 223, tok::read_xml},
    {"GetChildByName", "GETCHILDBYNAME", 3, 224, tok::read_xml},
    {"GetChildByType", "GETCHILDBYTYPE", 3, 225, tok::read_xml},
    {"GetRootElement", "GETROOTELEMENT", 3, 226, tok::read_xml},
    {"GetParent", "GETPARENT", 3, 227, tok::read_xml},
    {"CloseXml", "CLOSEXML", 3, 228, tok::read_xml},
    {"Clbexecute", "CLBEXECUTE", 3, 229, tok::CLBEXECUTE},
    {"Rptstat", "RPTSTAT", 3, 230, tok::REPSTA},
    {"Rptfile", "RPTFILE", 3, 231, tok::REPSTA},
    {"FreeInstance", "FREEINSTANCE", 3, 232, tok::FREE},
    {"SetInstance", "SETINSTANCE", 3, 233, tok::SETSTC},
    {"Convxml", "CONVXML", 3, 234, tok::CONVXML},
    {"Flush", "FLUSH", 3, 235, tok::FFLUSH},
    {"Writeb", "WRITEB", 3, 236, tok::WRITEB},
    {"Vlqsend", "VLQSEND", 3, 237, tok::VLQSEND},
    {"Closecom", "CLOSECOM", 3, 238, tok::CLOSECOM},
    {"Vlqrecv", "VLQRECV", 3, 239, tok::VLQRECV},
    {"Uuident", "UUIDENT", 3, 240, tok::type_word},
    {"Datetime", "DATETIME", 3, 241, tok::type_word},
    {"Rewritebykey", "REWRITEBYKEY", 3, 242, tok::RWKEY},
    {"Deletebykey", "DELETEBYKEY", 3, 243, tok::DLKEY},
    {"Logicclose", "LOGICCLOSE", 3, 244, tok::LOGICCLOSE},
    {"AllocGroup", "ALLOCGROUP", 3, 245, tok::GROUP},
    {"FreeGroup", "FREEGROUP", 3, 246, tok::FREEGROUP},
    {"FreezeInstance", "FREEZEINSTANCE", 3, 247, tok::FREEZE},
    {"InternalUntrustGlobal", "INTERNALUNTRUSTGLOBAL", 3, 248, tok::UNTRUST},
    {"ReadPatchLine", "READPATCHLINE", 3, 251, tok::READPATCHLINE},
    {"NoHintWS", "NOHINTWS", 3, 252, tok::NOHINTWS},
    {"ParseInstance", "PARSEINSTANCE", 3, 253, tok::PARSESTC},
    {"Boolean", "BOOLEAN", 3, 256, tok::type_word},
    {"pi", "PI", 1, 1, tok::w0},
    {"time", "TIME", 1, 2, tok::w0},
    {"errp", "ERRP", 1, 3, tok::w0},
    {"errn", "ERRN", 1, 4, tok::w0},
    {"errl", "ERRL", 1, 5, tok::w0},
    {"time$", "TIME$", 1, 6, tok::w0},
    {"date$", "DATE$", 1, 7, tok::w0},
    {"dir$", "DIR$", 1, 8, tok::w0},
    {"rnd", "RND", 1, 9, tok::wn},
    {"sqr", "SQR", 1, 10, tok::wn},
    {"sin", "SIN", 1, 11, tok::wn},
    {"cos", "COS", 1, 12, tok::wn},
    {"tan", "TAN", 1, 13, tok::wn},
    {"asin", "ASIN", 1, 14, tok::wn},
    {"acos", "ACOS", 1, 15, tok::wn},
    {"atan", "ATAN", 1, 16, tok::wn},
    {"sh", "SH", 1, 17, tok::wn},
    {"ch", "CH", 1, 18, tok::wn},
    {"th", "TH", 1, 19, tok::wn},
    {"ash", "ASH", 1, 20, tok::wn},
    {"ach", "ACH", 1, 21, tok::wn},
    {"ath", "ATH", 1, 22, tok::wn},
    {"fac", "FAC", 1, 23, tok::wn},
    {"exp", "EXP", 1, 24, tok::wn},
    {"log", "LOG", 1, 25, tok::wn},
    {"ln", "LN", 1, 26, tok::wn},
    {"fix", "FIX", 1, 27, tok::wn},
    {"int", "INT", 1, 28, tok::wn},
    {"sgn", "SGN", 1, 29, tok::wn},
    {"abs", "ABS", 1, 30, tok::wn},
    {"ar2", "AR2", 1, 31, tok::wn},
    {"mod", "MOD", 1, 32, tok::wn},
    {"arr", "ARR", 1, 33, tok::wn},
    {"atan2", "ATAN2", 1, 34, tok::wn},
    {"cnp", "CNP", 1, 35, tok::wn},
    {"anp", "ANP", 1, 36, tok::wn},
    {"len", "LEN", 1, 37, tok::wn},
    {"val", "VAL", 1, 38, tok::wn},
    {"ascii", "ASCII", 1, 39, tok::wn},
    {"year", "YEAR", 1, 40, tok::wn},
    {"month", "MONTH", 1, 41, tok::wn},
    {"day", "DAY", 1, 42, tok::wn},
    {"nday", "NDAY", 1, 43, tok::wn},
    {"dayn", "DAYN", 1, 44, tok::wn},
    {"num$", "NUM$", 1, 45, tok::wn},
    {"space$", "SPACE$", 1, 46, tok::wn},
    {"chr$", "CHR$", 1, 47, tok::wn},
    {"nday$", "NDAY$", 1, 48, tok::wn},
    {"day$", "DAY$", 1, 49, tok::wn},
    {"month$", "MONTH$", 1, 50, tok::wn},
    {"tvlpid", "TVLPID", 1, 51, tok::w0},
    {"tvltyp", "TVLTYP", 1, 52, tok::w0},
    {"string$", "STRING$", 1, 53, tok::wn},
    {"instr", "INSTR", 1, 54, tok::wn},
    {"left$", "LEFT$", 1, 55, tok::wn},
    {"right$", "RIGHT$", 1, 56, tok::wn},
    {"mid$", "MID$", 1, 57, tok::wn},
    {"seg$", "SEG$", 1, 58, tok::wn},
    {"gdat$", "GDAT$", 1, 59, tok::wn},
    {"and", "AND", 1, 60, '&'},
    {"or", "OR", 1, 61, '|'},
    {"xor", "XOR", 1, 62, '?'},
    {"not", "NOT", 1, 63, '!'},
    {"type", "TYPE", 1, 64, tok::w1_nv},
    {"pat", "PAT", 1, 65, tok::wn},
    {"ver$", "VER$", 1, 66, tok::wn},
    {"cop$", "COP$", 1, 67, tok::w0},
    {"mess", "MESS", 1, 68, tok::wn},
    {"entete", "ENTETE", 1, 69, tok::wn},
    {"tvlnfs", "TVLNFS", 1, 70, tok::wn},
    {"tvlcio", "TVLCIO", 1, 71, tok::wn},
    {"tvlseek", "TVLSEEK", 1, 72, tok::wn},
    {"min", "MIN", 1, 73, tok::wn},
    {"max", "MAX", 1, 74, tok::wn},
    {"sum", "SUM", 1, 75, tok::wn},
    {"prd", "PRD", 1, 76, tok::wn},
    {"avg", "AVG", 1, 77, tok::wn},
    {"var", "VAR", 1, 78, tok::wn},
    {"uni", "UNI", 1, 79, tok::wn},
    {"func", "FUNC", 1, 80, tok::FUNC},
    {"dim", "DIM", 1, 81, tok::DIM},
    {"tab$", "TAB$", 1, 82, tok::TABD},
    {"nbrecord", "NBRECORD", 1, 83, tok::w1_fn},
    {"uniqid", "UNIQID", 1, 84, tok::w1_fn},
    {"tvltrans", "TVLTRANS", 1, 85, tok::w0},
    {"graph$", "GRAPH$", 1, 86, tok::wn},
    {"funciu", "FUNCIU", 1, 87, tok::FNCZON},
    {"nbruser", "NBRUSER", 1, 88, tok::w0},
    {"evalue", "EVALUE", 1, 89, tok::wn},
    {"sigma", "SIGMA", 1, 90, tok::SIGMA},
    {"errmes$", "ERRMES$", 1, 91, tok::wn},
    {"freemem", "FREEMEM", 1, 92, tok::w0},
    {"getenv$", "GETENV$", 1, 93, tok::wn},
    {"vireblc", "VIREBLC", 1, 94, tok::wn},
    {"toupper", "TOUPPER", 1, 95, tok::wn},
    {"tolower", "TOLOWER", 1, 96, tok::wn},
    {"rowcount", "ROWCOUNT", 1, 97, tok::w1_fn},
    {"find", "FIND", 1, 98, tok::wn},
    {"week", "WEEK", 1, 99, tok::wn},
    {"eomonth", "EOMONTH", 1, 100, tok::wn},
    {"addmonth", "ADDMONTH", 1, 101, tok::wn},
    {"aweek", "AWEEK", 1, 102, tok::wn},
    {"filexist", "FILEXIST", 1, 103, tok::wn},
    {"atxinfo", "ATXINFO", 1, 104, tok::wn},
    {"format$", "FORMAT$", 1, 105, tok::wn},
    {"filinfo", "FILINFO", 1, 106, tok::wn},
    {"filcom", "FILCOM", 1, 107, tok::wn},
    {"filpath", "FILPATH", 1, 108, tok::wn},
    {"xcrypt", "XCRYPT", 1, 109, tok::w1_fn},
    {"varmode", "VARMODE", 1, 110, tok::DIM},
    {"varinit", "VARINIT", 1, 111, tok::DIM},
    {"inpmode", "INPMODE", 1, 112, tok::w0},
    {"NewInstance", "NEWINSTANCE", 1, 113, tok::NEW},
    {"parse", "PARSE", 1, 114, tok::wn},
    {"ctrans", "CTRANS", 1, 115, tok::wn},
    {"maskcou", "MASKCOU", 1, 116, tok::w0},
    {"masknbf", "MASKNBF", 1, 117, tok::w1_fn},
    {"masklev", "MASKLEV", 1, 118, tok::w1_fn},
    {"masknam", "MASKNAM", 1, 119, tok::w1_fn},
    {"maskabr", "MASKABR", 1, 120, tok::w1_fn},
    {"maskcla", "MASKCLA", 1, 121, tok::w1_fn},
    {"maskrk", "MASKRK", 1, 122, tok::w2_fn},
    {"masksiz", "MASKSIZ", 1, 123, tok::w1_fn},
    {"filelev", "FILELEV", 1, 124, tok::w1_fn},
    {"filecla", "FILECLA", 1, 125, tok::w1_fn},
    {"filetyp", "FILETYP", 1, 126, tok::w1_fn},
    {"tvlioa", "TVLIOA", 1, 127, tok::wn},
    {"tvlpam", "TVLPAM", 1, 128, tok::w0},
    {"clanam", "CLANAM", 1, 129, tok::w1_fn},
    {"clalev", "CLALEV", 1, 130, tok::w1_fn},
    {"clanbs", "CLANBS", 1, 131, tok::w2_fn},
    {"clasiz", "CLASIZ", 1, 132, tok::w2_fn},
    {"clavar", "CLAVAR", 1, 133, tok::w2_fn},
    {"trtcou", "TRTCOU", 1, 134, tok::w0},
    {"objectvar", "OBJECTVAR", 1, 135, tok::FCTSTR},
    {"tvlpno", "TVLPNO", 1, 136, tok::wn},
    {"errm", "ERRM", 1, 137, tok::w0},
    {"tvlmac", "TVLMAC", 1, 138, tok::wn},
    {"tvluid", "TVLUID", 1, 139, tok::wn},
    {"tvltcp", "TVLTCP", 1, 140, tok::w0},
    {"objectnbs", "OBJECTNBS", 1, 141, tok::FCTSTR},
    {"fmet", "FMET", 1, 142, tok::FNCMET},
    {"progcan", "PROGCAN", 1, 143, tok::wn},
    {"progsiz", "PROGSIZ", 1, 144, tok::wn},
    {"progusd", "PROGUSD", 1, 145, tok::wn},
    {"progldd", "PROGLDD", 1, 146, tok::wn},
    {"maxtab", "MAXTAB", 1, 147, tok::MAXTAB},
    {"Null", "NULL", 1, 148, tok::w0},
    {"clone", "CLONE", 1, 149, tok::FCTSTR},
    {"freeheap", "FREEHEAP", 1, 150, tok::w0},
    {"objectexist", "OBJECTEXIST", 1, 151, tok::wn},
    {"timestamp$", "TIMESTAMP$", 1, 152, tok::w0},
    {"lobsize", "LOBSIZE", 1, 153, tok::w1_nv},
    {"bookabr", "BOOKABR", 1, 154, tok::w0},
    {"uuid$", "UUID$", 1, 155, tok::w0},
    {"IsOpenTvllisten", "ISOPENTVLLISTEN", 1, 156, tok::w1_fn},
    {"clactxnbs", "CLACTXNBS", 1, 157, tok::w1_fn},
    {"clactxvar", "CLACTXVAR", 1, 159, tok::w2_fn},
    {"typectx", "TYPECTX", 1, 160, tok::w2_fn},
    {"dimctx", "DIMCTX", 1, 161, tok::wn},
    {"dbgbreakpointadd", "DBGBREAKPOINTADD", 1, 162, tok::wn},
    {"dbgbreakpointget", "DBGBREAKPOINTGET", 1, 163, tok::w2_fn},
    {"dbgbreakpointlist", "DBGBREAKPOINTLIST", 1, 164, tok::w1_fn},
    {"Dbgbreakpointremove", "DBGBREAKPOINTREMOVE", 1, 165, tok::w1_fn},
    {"Dbgbreakpointupdate", "DBGBREAKPOINTUPDATE", 1, 166, tok::wn},
    {"dbgevalue", "DBGEVALUE", 1, 168, tok::wn},
    {"b64encode", "B64ENCODE", 1, 169, tok::w2_fn},
    {"b64decode", "B64DECODE", 1, 170, tok::w2_fn},
    {"strencode", "STRENCODE", 1, 171, tok::wn},
    {"strdecode", "STRDECODE", 1, 172, tok::wn},
    {"errnremote", "ERRNREMOTE", 1, 173, tok::w0},
    {"Delfile", "DELFILE", 1, 175, tok::w1_fn},
    {"renamefile", "RENAMEFILE", 1, 176, tok::w2_fn},
    {"Getuuid", "GETUUID", 1, 180, tok::w0},
    {"reverttosnapshot", "REVERTTOSNAPSHOT", 1, 181, tok::FCTSTR},
    {"reverttosyssnapshot", "REVERTTOSYSSNAPSHOT", 1, 182, tok::FCTSTR},
    {"freesnapshot", "FREESNAPSHOT", 1, 183, tok::FCTSTR},
    {"modified", "MODIFIED", 1, 184, tok::FCTSTR},
    {"sysmodified", "SYSMODIFIED", 1, 185, tok::FCTSTR},
    {"freesyssnapshot", "FREESYSSNAPSHOT", 1, 186, tok::FCTSTR},
    {"getmodified", "GETMODIFIED", 1, 187, tok::FCTSTR},
    {"getsysmodified", "GETSYSMODIFIED", 1, 188, tok::FCTSTR},
    {"evalueydata", "EVALUEYDATA", 1, 189, tok::wn},
    {"Nulluuid", "NULLUUID", 1, 192, tok::w0},
    {"touuid", "TOUUID", 1, 193, tok::w1_fn},
    {"cast", "CAST", 1, 194, tok::CAST},
    {"revertupdtick", "REVERTUPDTICK", 1, 195, tok::FCTSTR},
    {"gdatetime$", "GDATETIME$", 1, 196, tok::w1_fn},
    {"datetime$", "DATETIME$", 1, 197, tok::w0},
    {"objecttype", "OBJECTTYPE", 1, 198, tok::FCTSTR},
    {"allocgrp", "ALLOCGRP", 1, 199, tok::FCTSTR},
    {"xgetchar", "XGETCHAR", 1, 200, tok::w2_fn},
    {"jsonproto", "JSONPROTO", 1, 201, tok::wn},
    {"callstack", "CALLSTACK", 1, 202, tok::w1_fn},
    {"clacmp", "CLACMP", 1, 203, tok::CLACMP},
    {"heapdmp", "HEAPDMP", 1, 204, tok::w0},
    {"pushscript", "PUSHSCRIPT", 1, 205, tok::wn},
    {"pullobject", "PULLOBJECT", 1, 206, tok::wn},
    {"pullscript", "PULLSCRIPT", 1, 207, tok::wn},
    {"dbgevalue2", "DBGEVALUE2", 1, 208, tok::wn},
    {"False", "FALSE", 1, 209, tok::boolean},
    {"True", "TRUE", 1, 210, tok::boolean},
    {"escjson", "ESCJSON", 1, 211, tok::w1_fn},
    {"unescjson", "UNESCJSON", 1, 212, tok::w1_fn},
    {"Openlog", "OPENLOG", 1, 213, tok::w2_fn},
    {"Closelog", "CLOSELOG", 1, 214, tok::w0},
    {"getlogname", "GETLOGNAME", 1, 215, tok::w0},
    {"toydata", "TOYDATA", 1, 216, tok::wn},
    {"setbit", "SETBIT", 1, 218, tok::wn},
    {"getbit", "GETBIT", 1, 219, tok::wn},
    {"valscript", "VALSCRIPT", 1, 220, tok::wn},
    {"valobject", "VALOBJECT", 1, 221, tok::wn},
    {"normalizePath", "NORMALIZEPATH", 1, 222, tok::w1_fn},
    {"checkPath", "CHECKPATH", 1, 223, tok::wn},
    {"currentlogmask", "CURRENTLOGMASK", 1, 224, tok::w0},
    {"seg2$", "SEG2$", 1, 225, tok::wn},
    {"len2", "LEN2", 1, 226, tok::wn},
    {"wsvarinit", "WSVARINIT", 1, 228, tok::DIM},
    {"Startxcov", "STARTXCOV", 1, 229, tok::w0},
    {"Stopxcov", "STOPXCOV", 1, 230, tok::w0},
    {"tvlCurrentScriptName", "TVLCURRENTSCRIPTNAME", 1, 231, tok::w0},
    {"tvlScriptName", "TVLSCRIPTNAME", 1, 232, tok::wn},
    {"tvlVlqEnableAppCluster", "TVLVLQENABLEAPPCLUSTER", 1, 233, tok::w0},
    {"tvlVlqEndpoint", "TVLVLQENDPOINT", 1, 234, tok::w0},
    {"tvlVlqHost", "TVLVLQHOST", 1, 235, tok::w0},
    {"tvlVlqLogin", "TVLVLQLOGIN", 1, 236, tok::w0},
    {"tvlVlqProcess", "TVLVLQPROCESS", 1, 237, tok::w0},
    {"tvlVlqSession", "TVLVLQSESSION", 1, 238, tok::w0},
    {"tvlVlqTimestamp", "TVLVLQTIMESTAMP", 1, 239, tok::w0},
    {"tvlVlqTimezone", "TVLVLQTIMEZONE", 1, 240, tok::w0},
    {"OpenLogWithLabel", "OPENLOGWITHLABEL", 1, 241, tok::w3_fn},
    {"Copfile", "COPFILE", 1, 242, tok::w2_fn},
    {"Movfile", "MOVFILE", 1, 243, tok::w2_fn},
    {"dumptvl", "DUMPTVL", 1, 244, tok::w0},
    {"dumpfde", "DUMPFDE", 1, 245, tok::w0},
    {"select$", "SELECT$", 1, 246, tok::FCTSTR},
    {"isValid$", "ISVALID$", 1, 247, tok::FCTSTR},
    {"Contains$", "CONTAINS$", 1, 248, tok::FCTSTR},
    {"Get$", "GET$", 1, 249, tok::FCTSTR},
    {"Add$", "ADD$", 1, 250, tok::FCTSTR},
    {"Remove$", "REMOVE$", 1, 251, tok::FCTSTR},
    {"Replace$", "REPLACE$", 1, 252, tok::FCTSTR},
    {"filename", "FILENAME", 2, 1, tok::varsys},
    {"filenume", "FILENUME", 2, 2, tok::varsys},
    {"fileabre", "FILEABRE", 2, 3, tok::varsys},
    {"nbzon", "NBZON", 2, 4, tok::varsys},
    {"nbind", "NBIND", 2, 5, tok::varsys},
    {"tairec", "TAIREC", 2, 6, tok::varsys},
    {"keyname", "KEYNAME", 2, 7, tok::varsys},
    {"keyuniq", "KEYUNIQ", 2, 8, tok::varsys},
    {"currind", "CURRIND", 2, 9, tok::varsys},
    {"reckey", "RECKEY", 2, 10, tok::varsys},
    {"menchoix", "MENCHOIX", 2, 11, tok::varsys},
    {"tvlsca", "TVLSCA", 2, 12, tok::varsys},
    {"tvluprec", "TVLUPREC", 2, 13, tok::varsys},
    {"tvllig", "TVLLIG", 2, 15, tok::varsys},
    {"lockwait", "LOCKWAIT", 2, 16, tok::varsys},
    {"qormem", "QORMEM", 2, 17, tok::varsys},
    {"nomap", "NOMAP", 2, 18, tok::varsys},
    {"tvlmda", "TVLMDA", 2, 19, tok::varsys},
    {"secmod", "SECMOD", 2, 20, tok::varsys},
    {"tvlcpw", "TVLCPW", 2, 21, tok::varsys},
    {"tvlkpg", "TVLKPG", 2, 22, tok::varsys},
    {"tvlksp", "TVLKSP", 2, 23, tok::varsys},
    {"dclkey", "DCLKEY", 2, 24, tok::varsys},
    {"status", "STATUS", 2, 25, tok::varsys},
    {"stat1", "STAT1", 2, 26, tok::varsys},
    {"tvlmso", "TVLMSO", 2, 27, tok::varsys},
    {"titre", "TITRE", 2, 28, tok::varsys},
    {"ctxinfo", "CTXINFO", 2, 29, tok::varsys},
    {"tvllog", "TVLLOG", 2, 30, tok::varsys},
    {"tvlses", "TVLSES", 2, 31, tok::varsys},
    {"tvltul", "TVLTUL", 2, 32, tok::varsys},
    {"tvltut", "TVLTUT", 2, 33, tok::varsys},
    {"tvltuc", "TVLTUC", 2, 34, tok::varsys},
    {"extsize", "EXTSIZE", 2, 35, tok::varsys},
    {"tvlsqlrec", "TVLSQLREC", 2, 36, tok::varsys},
    {"collaborationBaseUrl", "COLLABORATIONBASEURL", 2, 37, tok::varsys},
    {"indice", "INDICE", 2, 38, tok::varsys},
    {"tvldweek", "TVLDWEEK", 2, 39, tok::varsys},
    {"tvlmto", "TVLMTO", 2, 40, tok::varsys},
    {"fstat", "FSTAT", 2, 41, tok::varsys},
    {"locfshost", "LOCFSHOST", 2, 42, tok::varsys},
    {"locfsqport", "LOCFSQPORT", 2, 43, tok::varsys},
    {"locfsqon", "LOCFSQON", 2, 44, tok::varsys},
    {"datesyst", "DATESYST", 2, 45, tok::varsys},
    {"password", "PASSWORD", 2, 46, tok::varsys},
    {"indcum", "INDCUM", 2, 47, tok::varsys},
    {"maxmem", "MAXMEM", 2, 48, tok::varsys},
    {"dbgmode", "DBGMODE", 2, 49, tok::varsys},
    {"tvltct", "TVLTCT", 2, 50, tok::varsys},
    {"maxheap", "MAXHEAP", 2, 51, tok::varsys},
    {"tvloriginaluser", "TVLORIGINALUSER", 2, 52, tok::varsys},
    {"tvltlk", "TVLTLK", 2, 53, tok::varsys},
    {"tvlsti", "TVLSTI", 2, 54, tok::varsys},
    {"tvlmua", "TVLMUA", 2, 55, tok::varsys},
    {"tvldcs", "TVLDCS", 2, 56, tok::varsys},
    {"nolign", "NOLIGN", 2, 57, tok::varsys},
    {"tvlpeeradr", "TVLPEERADR", 2, 58, tok::varsys},
    {"tvlenvsys", "TVLENVSYS", 2, 59, tok::varsys},
    {"tvlsecuredenvironment", "TVLSECUREDENVIRONMENT", 2, 60, tok::varsys},
    {"tvlfmt2", "TVLFMT2", 2, 61, tok::varsys},
    {"tvlfmt", "TVLFMT", 2, 62, tok::varsys},
    {"zoncou", "ZONCOU", 2, 63, tok::varsys},
    {"mkstat", "MKSTAT", 2, 64, tok::varsys},
    {"zonsui", "ZONSUI", 2, 65, tok::varsys},
    {"tvlmxl", "TVLMXL", 2, 66, tok::varsys},
    {"zonsor", "ZONSOR", 2, 67, tok::varsys},
    {"tvlrob", "TVLROB", 2, 68, tok::varsys},
    {"tvlmbm", "TVLMBM", 2, 69, tok::varsys},
    {"tvlmpr", "TVLMPR", 2, 70, tok::varsys},
    {"tvltms", "TVLTMS", 2, 71, tok::varsys},
    {"tvlftl", "TVLFTL", 2, 72, tok::varsys},
    {"tvlwrb", "TVLWRB", 2, 73, tok::varsys},
    {"snapshot", "SNAPSHOT", 2, 74, tok::varsys},
    {"syssnapshot", "SYSSNAPSHOT", 2, 75, tok::varsys},
    {"snapshotenabled", "SNAPSHOTENABLED", 2, 76, tok::varsys},
    {"tvlusr", "TVLUSR", 2, 77, tok::varsys},
    {"syssnapshotenabled", "SYSSNAPSHOTENABLED", 2, 78, tok::varsys},
    {"tvlctx", "TVLCTX", 2, 79, tok::varsys},
    {"nolign1", "NOLIGN1", 2, 80, tok::varsys},
    {"setaccessorenabled", "SETACCESSORENABLED", 2, 81, tok::varsys},
    {"currlen", "CURRLEN", 2, 82, tok::varsys},
    {"tvlgtb", "TVLGTB", 2, 83, tok::varsys},
    {"currbox", "CURRBOX", 2, 84, tok::varsys},
    {"isreadonly", "ISREADONLY", 2, 85, tok::varsys},
    {"this", "THIS", 2, 86, tok::varsys},
    {"UPDTICK", "UPDTICK", 2, 87, tok::varsys},
    {"tvldir", "TVLDIR", 2, 88, tok::varsys},
    {"getaccessorenabled", "GETACCESSORENABLED", 2, 89, tok::varsys},
    {"actihgup", "ACTIHGUP", 2, 90, tok::varsys},
    {"zc", "ZC", 2, 91, tok::varsys},
    {"wsnolign", "WSNOLIGN", 2, 92, tok::varsys},
    {"tvlium", "TVLIUM", 2, 93, tok::varsys},
    {"tvlifs", "TVLIFS", 2, 94, tok::varsys},
    {"tvlirs", "TVLIRS", 2, 95, tok::varsys},
    {"tvldlrec", "TVLDLREC", 2, 96, tok::varsys},
    {"tvlfname", "TVLFNAME", 2, 97, tok::varsys},
    {"keylen", "KEYLEN", 2, 99, tok::varsys},
    {"snapshotfilter", "SNAPSHOTFILTER", 2, 100, tok::varsys},
    {"accessorfilter", "ACCESSORFILTER", 2, 101, tok::varsys},
    {"tvlovs", "TVLOVS", 2, 102, tok::varsys},
    {"tvlovf", "TVLOVF", 2, 103, tok::varsys},
    {"baseurl", "BASEURL", 2, 104, tok::varsys},
    {"dbglong", "DBGLONG", 2, 105, tok::varsys},
    {"dbgstr", "DBGSTR", 2, 106, tok::varsys},
    {"dbgexcept", "DBGEXCEPT", 2, 107, tok::varsys},
    {"dbgduration", "DBGDURATION", 2, 108, tok::varsys},
    {"dbglog", "DBGLOG", 2, 109, tok::varsys},
    {"dbglineoffset", "DBGLINEOFFSET", 2, 110, tok::varsys},
    {"tvlmother", "TVLMOTHER", 2, 111, tok::varsys},
    {"isomess", "ISOMESS", 2, 112, tok::varsys},
    {"messname", "MESSNAME", 2, 113, tok::varsys},
    {"tvltrp", "TVLTRP", 2, 114, tok::varsys},
    {"tvltrl", "TVLTRL", 2, 115, tok::varsys},
    {"pcolor", "PCOLOR", 2, 116, tok::varsys},
    {"tvltro", "TVLTRO", 2, 117, tok::varsys},
    {"tvlcus", "TVLCUS", 2, 118, tok::varsys},
    {"tvlsax", "TVLSAX", 2, 119, tok::varsys},
    {"tvldpg", "TVLDPG", 2, 120, tok::varsys},
    {"tvldbo", "TVLDBO", 2, 121, tok::varsys},
    {"tvldbx", "TVLDBX", 2, 122, tok::varsys},
    {"tvldbc", "TVLDBC", 2, 123, tok::varsys},
    {"tvlmpgpro", "TVLMPGPRO", 2, 124, tok::varsys},
    {"tvlmpgtrt", "TVLMPGTRT", 2, 125, tok::varsys},
    {"tvlmaxvstr", "TVLMAXVSTR", 2, 126, tok::varsys},
    {"tvlmaxcol", "TVLMAXCOL", 2, 127, tok::varsys},
    {"tvlkeepfocusinblock", "TVLKEEPFOCUSINBLOCK", 2, 128, tok::varsys},
    {"tvlsqlfast", "TVLSQLFAST", 2, 130, tok::varsys},
    {nullptr, nullptr, 0, 0, 0},
};

// Index of the last real entry, not the number of entries: the searched range is Toktab to Toktab
// + Maxtok + 1, which leaves out the null terminator.
int Maxtok = 0;
// Highest code accepted for each kind, indexed by kind. Index 0 is unused because kinds start at
// 1. The values stay 0 until iniTokTab sets them together with the three name arrays, and
// recup_tok uses them as its bounds.
int Mtk[4] = {0, 0, 0, 0};
// Names indexed by code, one array per kind: functions here, then system variables and statements.
// All three are null until iniTokTab succeeds, and they live in the memory group whose number it
// returns, so they are usable only as long as that group exists.
const char** F_tok = nullptr;
const char** V_tok = nullptr;
const char** I_tok = nullptr;

namespace {

// Guards the binary search: in the stored order a word could be present and still be missed, so
// findTokenEntry answers null while this is false.
bool Sorted = false;  // set once iniTokTab has sorted the table

// Null has two meanings here: the kind has no array, or the arrays have not been built yet.
// recup_tok tells the two apart by looking at the kind again.
const char** by_code(int kind) {
    switch (kind) {
        case TOK_FUNCTION: return F_tok;
        case TOK_SYSTEM_VARIABLE: return V_tok;
        case TOK_STATEMENT: return I_tok;
        default: return nullptr;
    }
}

// Takes an unsigned value so that a full UTF-16 unit can be tested without narrowing. An accented
// letter is not a letter here, which makes it end a word in rcptok.
bool is_ascii_letter(unsigned u) { return (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z'); }
// Digits, '$' and '_' continue a word but do not start one, since rcptok enters its word branch on
// a letter. Counting '$' keeps TIME$ apart from TIME, and counting '_' makes FOR_X one ordinary
// word instead of the keyword FOR followed by _X.
bool is_word_unit(unsigned u) {
    return is_ascii_letter(u) || (u >= '0' && u <= '9') || u == '$' || u == '_';
}

// Output with a fixed room: what does not fit (terminator kept) is dropped.
template <typename Unit>
class bounded {
public:
    // One unit of the size is set aside for the terminator: size 4 holds "For" and its zero, size
    // 3 holds "Fo" and its zero. With a size of 0 or less the pointer becomes null and nothing at
    // all is written. A positive size needs a real buffer behind dst.
    bounded(Unit* dst, int size) : dst_(size > 0 ? dst : nullptr), room_(size > 0 ? size - 1 : 0) {}
    ~bounded() {
        // The terminator is written when the object goes out of scope, so the buffer is not a
        // finished string until the function that owns the object returns. The index is in range
        // because used_ stops at room_, which is size - 1.
        if (dst_ != nullptr) dst_[used_] = 0;
    }
    void put(unsigned u) {
        // Once the room is used up it stays so, since used_ does not go down. The result is
        // therefore a prefix of the full text, and a name may be cut in its middle. The caller is
        // not told of the cut.
        if (used_ < room_) dst_[used_++] = static_cast<Unit>(u);
    }
    void put(const char* text) {
        // The cast to unsigned char stops sign extension: where char is signed, a byte 0xE9 would
        // otherwise reach a UTF-16 output as 0xFFE9 instead of 0x00E9. A null text adds nothing.
        for (; text != nullptr && *text != 0; ++text) put(static_cast<unsigned char>(*text));
    }
private:
    Unit* dst_;
    int room_;
    int used_ = 0;
};

// The canonical name of a coded pair (kind 1 to 5, code), at most 256 characters.
const char* coded_name(unsigned kind, unsigned code) {
    // recup_tok can return null, for a kind without names and code 0, so the result is turned into
    // an empty text before it is written out. Kinds 4 and 5 have no names, so their pairs yield an
    // empty text too.
    const char* name = recup_tok(static_cast<int>(kind), static_cast<int>(code));
    return name != nullptr ? name : "";
}

}  // namespace

// Builds the name arrays and then sorts the table for look-up by word. Returns the number of the
// memory group that holds the arrays, or a negative error. It has to run before findTokenEntry,
// recup_tok and the functions built on them can give names. The arrays and their bounds are
// published after all three allocations have succeeded, so a failure leaves the globals as they
// were.
int iniTokTab() {
    const uint32_t group = tvg_get(nullptr, nullptr, 0, "iniTokTab");
    // The error is the negated Vstat1, or -31 when Vstat1 is 0, so that a failure cannot come back
    // as 0.
    if (group == 0) return -(Vstat1 != 0 ? Vstat1 : 31);
    // The bounds are written by hand and must cover the codes in Toktab: functions reach 252
    // (Replace$), system variables 130 (tvlsqlfast). Statements reach 256 (Boolean) and have spare
    // room up to 385. An entry with a code above its bound is skipped by the fill below: its word
    // would still be found, but its name would come back empty.
    const int highest[4] = {0, 252, 130, 385};
    const char** arrays[4] = {nullptr, nullptr, nullptr, nullptr};
    for (int kind = 1; kind <= 3; ++kind) {
        // Codes index the array directly, so one slot more than the highest code is needed: 253
        // slots for functions, with slot 0 unused.
        const auto slots = static_cast<size_t>(highest[kind] + 1);
        arrays[kind] = static_cast<const char**>(tvg_malloc(group, slots * sizeof(const char*)));
        if (arrays[kind] == nullptr) {
            // The arrays obtained for earlier kinds belong to the same group, so giving up the
            // group is enough and they need no release of their own.
            tvg_free(group);
            return -(Vstat1 != 0 ? Vstat1 : 31);
        }
        // The codes have gaps, for example statement 68 and function 158. Filling with empty texts
        // first lets recup_tok return any slot within bounds without a null test.
        std::fill(arrays[kind], arrays[kind] + slots, "");
    }
    // Must come before the fill loop, which checks each code against Mtk.
    std::copy(highest, highest + 4, Mtk);
    F_tok = arrays[TOK_FUNCTION];
    V_tok = arrays[TOK_SYSTEM_VARIABLE];
    I_tok = arrays[TOK_STATEMENT];
    int count = 0;
    // Runs in the stored order, before the sort, because the last entry written to a slot is the
    // one kept: statement 70 is set to Libelle and then overwritten by Tinyint. The null name of
    // the closing entry ends the loop and leaves count at the number of real entries.
    for (; Toktab[count].name != nullptr; ++count) {
        const tokstr& e = Toktab[count];
        // The slot receives the pointer to the name text, not to the table entry, so it stays
        // right when the sort below moves the entries around.
        if (e.kind >= 1 && e.kind <= 3 && e.code <= Mtk[e.kind]) arrays[e.kind][e.code] = e.name;
    }
    // Stored as the last index; findTokenEntry adds 1 again to get the end of its range.
    Maxtok = count - 1;
    // The range stops before the closing entry. Its uname is null and strcmp could not compare it,
    // and the loops that walk the table by name need it to stay last. The key is the upper-case
    // word in plain byte order, the same order findTokenEntry relies on; changing one comparison
    // without the other would make words go missing.
    std::sort(Toktab, Toktab + count, [](const tokstr& a, const tokstr& b) {
        return std::strcmp(a.uname, b.uname) < 0;
    });
    // Set after the sort has finished, so that no look-up runs on a half-ordered table.
    Sorted = true;
    // The caller receives the group number as its hold on the name arrays. Releasing that group
    // while F_tok, V_tok and I_tok are still in use would leave them pointing at freed memory.
    return static_cast<int>(group);
}

// Binary search by upper-case word. The comparison is exact, so the caller has to raise the case
// first: "FOR" is found, "For" and "for" are not. The entry returned is part of Toktab and gives
// the kind as well, which findToken does not pass on.
const tokstr* findTokenEntry(const char* word) {
    // Before iniTokTab has run, every word is reported as unknown instead of being searched for in
    // an unsorted table.
    if (!Sorted || word == nullptr) return nullptr;
    const tokstr* end = Toktab + Maxtok + 1;
    // The cast gives both ends of the range the same type, const tokstr*, which lower_bound needs
    // to deduce its iterator. The comparison takes an entry on the left and a bare word on the
    // right, so no temporary entry has to be built.
    const tokstr* at = std::lower_bound(static_cast<const tokstr*>(Toktab), end, word, [](const tokstr& e, const char* w) {
        return std::strcmp(e.uname, w) < 0;
    });
    // lower_bound gives the first entry not below the word, which may be a different word or the
    // end of the range. The end test comes first because the end is the closing entry, whose uname
    // is null. An empty word stops at the first entry and fails the equality test.
    return at != end && std::strcmp(at->uname, word) == 0 ? at : nullptr;
}

// Returns 1 and fills both results, or returns 0 and leaves them untouched, so a caller must test
// the result before using them. The code alone does not identify a word: FOR, PI and FILENAME all
// have code 1, in three different kinds.
int findToken(const char* word, int* code, int* token) {
    const tokstr* e = findTokenEntry(word);
    if (e == nullptr) return 0;
    *code = e->code;
    *token = e->token;
    return 1;
}

// Tells whether a text is a word of the table, 1 or 0. upToken prepares the word and reports its
// length, and the table search decides. Like the search, it answers 0 for everything until
// iniTokTab has run.
int TokOrNot(const char* text) {
    char word[256];
    int length = 0;
    upToken(word, sizeof word, text, &length);
    // A length of 0 means there is no word to look up. A length of 255 fills the buffer and could
    // be a longer text that was cut, so it is refused as well; the longest words of the table are
    // far shorter, so no keyword is lost.
    return length > 0 && length < static_cast<int>(sizeof word) - 1 &&
                   findTokenEntry(word) != nullptr
               ? 1
               : 0;
}

// Turns a kind and code back into the name in its display spelling. For example 3 and 1 give
// "For", 1 and 6 give "time$", and 3 and 70 give "Tinyint", the last of the two words with that
// code. Null is returned in one case, an unknown kind with code 0; other pairs without a name give
// an empty text.
const char* recup_tok(int kind, int code) {
    const char** names = by_code(kind);
    if (names == nullptr) {
        if (kind >= 1 && kind <= 3) return "";  // not initialised: no names
        // Reached for kinds outside 1 to 3: 4 with code 0 gives null, 4 with code 7 gives an empty
        // text. A caller that may pass such a pair has to be ready for null, as coded_name is.
        return code == 0 ? nullptr : "";
    }
    // Both ends are checked because the code is used directly as an index. Mtk[kind] is itself in
    // range here, since by_code returned an array and the kind is therefore 1, 2 or 3.
    if (code < 0 || code > Mtk[kind]) return "";
    return names[code];
}

// Looks through the table itself and not I_tok, so it also works before iniTokTab. It takes the
// first match where I_tok keeps the last: code 70 gives Libelle here and Tinyint from recup_tok.
// The scan is linear, which makes it the slower way to get a name.
const char* GetTokenNameFromCodeNum(int code) {
    for (int i = 0; Toktab[i].name != nullptr; ++i)
        if (Toktab[i].kind == TOK_STATEMENT && Toktab[i].code == code) return Toktab[i].name;
    // An unknown statement code, such as 68, gives this visible text, whereas recup_tok gives an
    // empty one.
    return "N/A";
}

// Builds the two-byte coded form of a keyword as a text: kind 3 and code 1 give the bytes 3, 1, 0,
// which rcpsrc turns back into "For". The code has a single byte, so the pair can stand for codes
// 1 to 255.
const char* chintok(int kind, int code) {
    // One static buffer serves all callers. The next call overwrites the result, so two results
    // cannot be held side by side without copying the first, and threads must not call this at the
    // same time.
    static char coded[3];
    coded[0] = static_cast<char>(kind);
    coded[1] = static_cast<char>(code);
    coded[2] = 0;
    return coded;
}

// Expands coded pairs in an 8-bit text and copies all other bytes. Unlike rcptok it looks at
// neither quotes nor comments and does not change the spelling of plain words. The bytes 3, 1, 32,
// 105 become "For i". src must not be null; the result is always 0, even when the output was cut.
int rcpsrc(char* dst, int size, const char* src) {
    bounded<char> out(dst, size);
    // Read as unsigned so that codes above 127 keep their value: the pair 1, 252 is function 252
    // (Replace$), while a signed char would give -4 and recup_tok would reject it.
    const auto* s = reinterpret_cast<const unsigned char*>(src);
    while (*s != 0) {
        // A byte from 1 to 5 opens a pair only when another byte follows. As the last byte of the
        // text it is copied as it is, since stepping over two bytes would pass the terminator.
        if (*s >= 1 && *s <= 5 && s[1] != 0) {
            out.put(coded_name(s[0], s[1]));
            // Both bytes are consumed even when the pair has no name, so an unknown pair
            // disappears from the output instead of leaving stray control bytes.
            s += 2;
        } else {
            out.put(*s++);
        }
    }
    return 0;
}

// Turns a stored UTF-16 script text into its display form. Coded pairs become names, plain words
// that match the table take the table's spelling, and other words become upper case: "for counter"
// gives "For COUNTER". Quoted texts pass through unchanged, and so does everything from a '#'
// outside quotes to the terminator. src must not be null; the result is always 0, even when the
// output was cut.
int rcptok(char16_t* dst, int size, const char16_t* src) {
    bounded<char16_t> out(dst, size);
    const char16_t* s = src;
    while (*s != 0) {
        const unsigned u = *s;
        // Pairs are tested before quotes and comments because their second unit can equal one of
        // those characters: statement 34 (Grizo) has the value of a double quote and 35 (Curr)
        // that of '#'. Taking both units together keeps the code from being read as text. A whole
        // unit holds the code, so 256 (Boolean) fits here, which a byte pair cannot hold.
        if (u >= 1 && u <= 5 && s[1] != 0) {
            // Names are ASCII, so widening is a copy of each byte.
            out.put(coded_name(u, s[1]));
            // Moves past the code as well as the kind, whether or not a name was found.
            s += 2;
        } else if (u == '"' || u == '\'') {
            // Writes the opening quote; the loop after it copies up to the same quote character,
            // so an apostrophe inside a double-quoted text does not end it. Words and pairs inside
            // the quotes are not translated. A doubled quote closes one text and opens the next at
            // once, which copies it correctly.
            out.put(*s++);
            while (*s != 0 && *s != u) out.put(*s++);
            // A text without a closing quote ends at the terminator, which must not be stepped
            // over or the outer loop would read past the end of src.
            if (*s != 0) out.put(*s++);
        } else if (u == '#') {
            while (*s != 0) out.put(*s++);
        } else if (is_ascii_letter(u)) {
            // Holds the upper-case copy used as the search key. Filling stops at 255 characters
            // while s moves on to the end of the word, so a longer word is consumed whole but its
            // key is incomplete.
            char word[256];
            int length = 0;
            // Keeps the beginning of the word so that it can be written from the source when it is
            // not a keyword, and so that its true length is known.
            const char16_t* start = s;
            for (; is_word_unit(*s); ++s)
                if (length < static_cast<int>(sizeof word) - 1)
                    word[length++] = static_cast<char>(*s >= 'a' && *s <= 'z' ? *s - 32 : *s);
            // The narrowing in the loop above loses nothing, since is_word_unit lets through ASCII
            // characters alone. Subtracting 32 turns a lower-case letter into its capital, 97
            // ('a') into 65 ('A').
            word[length] = 0;
            // False when the key was cut: a word of 300 characters gives a length of 255. Such a
            // word is not looked up, because the key would stand for its first part only.
            const bool whole = s - start == length;
            const tokstr* e = whole ? findTokenEntry(word) : nullptr;
            // Code 0 has no name of its own: its slot keeps the empty text from iniTokTab, so
            // writing by code would drop the word. Treating it as an ordinary word keeps it in the
            // output.
            if (e != nullptr && e->code != 0) {
                // The name is fetched by kind and code instead of taken from the entry, so
                // synonyms come out as the one name kept for their code: "libelle" finds the
                // Libelle entry and is written as Tinyint, the same as the coded pair 3, 70.
                out.put(coded_name(e->kind, e->code));
            } else {
                // Written from the source and not from the key, so that a word longer than 255
                // characters is not shortened here. Digits, '$' and '_' are unchanged.
                for (const char16_t* p = start; p != s; ++p)
                    out.put(*p >= 'a' && *p <= 'z' ? *p - 32u : *p);
            }
        } else {
            // One unit at a time, so a word may begin right after it: "3for" gives "3For", because
            // the digit cannot start a word and the letters that follow can. Line feeds, operators
            // and units outside ASCII also pass through here, as does a lone unit from 1 to 5 at
            // the very end of the text.
            out.put(*s++);
        }
    }
    return 0;
}
