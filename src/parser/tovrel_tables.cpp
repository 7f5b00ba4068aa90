// The vocabulary of the Tovrel parser: statement, declaration, clause and term keywords, the
// built-in functions with their declared argument counts, and the operator spellings.
#include <algorithm>
#include <array>

#include "parser/tovrel_parser.h"

namespace grammar {

namespace {

using P = TovrelParser;

// Deduces the member type of the handler it is given and passes it to Parser::member, so that
// every row of the keyword tables holds the same Parser::ParseMember type. It only converts the
// pointer; no handler runs while a table is built.
template <class F>
Parser::ParseMember m(F f) {
    return Parser::member(f);
}

}  // namespace

// Pairs each statement word with the member that parses it. Words may share a handler, which then
// has to tell them apart itself: parseFilterChoose reads the node's tag to separate CHOOSE from
// FILTER. The words at the end have a null handler: they count as keywords in toKeyword but start
// no statement of their own, so code that fetches a member from here has to test it before calling
// it. Write new words in upper case, because toKeyword folds the word it is given and not the
// table.
std::span<const TovrelParser::KeywordEntry> TovrelParser::statementKeywordTable() {
    // Static because the returned span only points at the array: a plain local would be gone when
    // the constructor walks it. It is filled once, on the first call.
    static const KeywordEntry table[] = {
        {"BLK", m(&P::obsolete)}, {"LEFTBOX", m(&P::obsolete)}, {"PIKLTB", m(&P::obsolete)},
        {"POKLTB", m(&P::obsolete)},
        {"ANASQL", m(&P::parseAnaExecSql)}, {"EXECSQL", m(&P::parseAnaExecSql)},
        {"APPEND", m(&P::parseAppend)},
        {"ASSIGN", m(&P::parseAssign)}, {"SETLOB", m(&P::parseAssign)},
        {"BREAK", m(&P::parseBREAK)},
        {"CALL", m(&P::parseCALL)},
        {"CASE", m(&P::parseCASE)},
        {"CLOSE", m(&P::parseCLOSE)},
        {"COLUMNS", m(&P::parseCOLUMNS)},
        {"CONVXML", m(&P::parseCONVXML)},
        {"CHGTFD", m(&P::parseChgtfd)},
        {"CHGFMT", m(&P::parseClassIdWith)}, {"CHGTBK", m(&P::parseClassIdWith)},
        {"CHGTZN", m(&P::parseClassIdWith)}, {"INSLI", m(&P::parseClassIdWith)},
        {"SAIZO", m(&P::parseClassIdWith)},
        {"CLBEXECUTE", m(&P::parseClbExecute)},
        {"DEFAULT", m(&P::parseDEFAULT)},
        {"DELETE", m(&P::parseDELETE)},
        {"DELETEBYKEY", m(&P::parseDELETEBYKEY)},
        {"EDI", m(&P::parseDynNameStatement)}, {"MEN", m(&P::parseDynNameStatement)},
        {"NAP", m(&P::parseDynNameStatement)}, {"PMT", m(&P::parseDynNameStatement)},
        {"REB", m(&P::parseDynNameStatement)}, {"RUN", m(&P::parseDynNameStatement)},
        {"ELSE", m(&P::parseELSE)},
        {"ELSIF", m(&P::parseELSIF)},
        {"ENDCASE", m(&P::parseENDCASE)},
        {"ENDIF", m(&P::parseENDIF)},
        {"COMMIT", m(&P::parseEmpty)}, {"DBGAFF", m(&P::parseEmpty)}, {"RESUME", m(&P::parseEmpty)},
        {"ROLLBACK", m(&P::parseEmpty)}, {"EXECWS", m(&P::parseEmpty)},
        {"END", m(&P::parseEnd)}, {"RETURN", m(&P::parseEnd)},
        {"KILL", m(&P::parseExpsStatement)}, {"RAZ", m(&P::parseExpsStatement)},
        {"FLUSH", m(&P::parseFLUSH)},
        {"FOR", m(&P::parseFOR)},
        {"FILE", m(&P::parseFile)},
        {"CHOOSE", m(&P::parseFilterChoose)}, {"FILTER", m(&P::parseFilterChoose)},
        {"FREEINSTANCE", m(&P::parseFreeInstance)},
        {"GOSUB", m(&P::parseGo)}, {"GOTO", m(&P::parseGo)}, {"ONINTGO", m(&P::parseGo)},
        {"IF", m(&P::parseIF)},
        {"IOMODE", m(&P::parseIOMODE)},
        {"DELA", m(&P::parseInsDelA)}, {"INSA", m(&P::parseInsDelA)},
        {"PARSEINSTANCE", m(&P::parseInstanceWith)},
        {"LINK", m(&P::parseLINK)},
        {"LOGICCLOSE", m(&P::parseLOGICCLOSE)},
        {"NEXT", m(&P::parseNEXT)},
        {"OPENI", m(&P::parseOPENI)},
        {"OPENIO", m(&P::parseOPENIO)},
        {"OPENO", m(&P::parseOPENO)},
        {"ONERRGO", m(&P::parseOnerrgo)},
        {"CONST", m(&P::parseParameter)}, {"VALUE", m(&P::parseParameter)},
        {"VARIABLE", m(&P::parseParameter)},
        {"FUNPROG", m(&P::parseProg)}, {"SUBPROG", m(&P::parseProg)},
        {"RDSEQ", m(&P::parseRDSEQ)},
        {"REPEAT", m(&P::parseREPEAT)},
        {"REWRITE", m(&P::parseREWRITE)},
        {"REWRITEBYKEY", m(&P::parseREWRITEBYKEY)},
        {"LOOK", m(&P::parseRead)}, {"READ", m(&P::parseRead)}, {"READLOCK", m(&P::parseRead)},
        {"BOXCLR", m(&P::parseResultNode)}, {"DBGETNA", m(&P::parseResultNode)},
        {"DISLBOX", m(&P::parseResultNode)}, {"FREE", m(&P::parseResultNode)},
        {"FREEGROUP", m(&P::parseResultNode)}, {"FREEZEINSTANCE", m(&P::parseResultNode)},
        {"HLPBOX", m(&P::parseResultNode)}, {"INTER", m(&P::parseResultNode)},
        {"NOINTER", m(&P::parseResultNode)}, {"SETFCT", m(&P::parseResultNode)},
        {"SETGUS", m(&P::parseResultNode)}, {"SETMDU", m(&P::parseResultNode)},
        {"SLEEP", m(&P::parseResultNode)},
        {"ASKUI", m(&P::parseRetEqExpWith)}, {"CALLILOG", m(&P::parseRetEqExpWith)},
        {"CALLOCX", m(&P::parseRetEqExpWith)}, {"CALLUI", m(&P::parseRetEqExpWith)},
        {"GETUI", m(&P::parseRetEqExpWith)}, {"LISTIMP", m(&P::parseRetEqExpWith)},
        {"REPORT", m(&P::parseRetEqExpWith)}, {"SELDEST", m(&P::parseRetEqExpWith)},
        {"SELIMP", m(&P::parseRetEqExpWith)},
        {"SEEK", m(&P::parseSEEK)},
        {"SETMODE", m(&P::parseSETMODE)},
        {"SORTA", m(&P::parseSORTA)},
        {"EXTERN", m(&P::parseScope)}, {"GLOBAL", m(&P::parseScope)}, {"LOCAL", m(&P::parseScope)},
        {"SETINSTANCE", m(&P::parseSetStc)}, {"SETINSTANCENOSYS", m(&P::parseSetStc)},
        {"SETSTC", m(&P::parseSetStc)},
        {"SYSTEM", m(&P::parseSystemExp)},
        {"TRBEGIN", m(&P::parseTRBEGIN)},
        {"UNTIL", m(&P::parseUNTIL)},
        {"UPDATE", m(&P::parseUPDATE)},
        {"WEND", m(&P::parseWEND)},
        {"WHEN", m(&P::parseWHEN)},
        {"WHILE", m(&P::parseWHILE)},
        {"WRITE", m(&P::parseWRITE)},
        {"WRITEB", m(&P::parseWRITEB)},
        {"WRSEQ", m(&P::parseWRSEQ)},
        {"LOCK", m(&P::parseXLock)}, {"UNLOCK", m(&P::parseXLock)},
        {"CALLMET", m(&P::parseXMetCallmet)},
        {"GETSEQ", m(&P::parseXSeq)}, {"PUTSEQ", m(&P::parseXSeq)},
        {"AS", nullptr}, {"BUTTON", nullptr}, {"CODED", nullptr}, {"CURR", nullptr},
        {"FIRST", nullptr}, {"FOLDER", nullptr}, {"FROM", nullptr}, {"FUNC", nullptr},
        {"FUNCIU", nullptr}, {"HINT", nullptr}, {"LAST", nullptr}, {"NEWINSTANCE", nullptr},
        {"NEWSTC", nullptr}, {"NOT", nullptr}, {"ORDER", nullptr}, {"PREV", nullptr},
        {"TO", nullptr}, {"TREEBOX", nullptr}, {"USING", nullptr}, {"WHERE", nullptr},
        {"WITH", nullptr},
    };
    // The span takes its length from the array, so a row can be added or removed without a count
    // to keep in step.
    return table;
}

// The words that can open a declaration. The scalar types share parseVarDecl, so the type word
// itself has to be looked at there. FILE is also in the statement table, with the same handler; a
// change to one of the two rows leaves the other as it was. STRUCT has no handler and is listed
// only to be recognised.
std::span<const TovrelParser::KeywordEntry> TovrelParser::declarationKeywordTable() {
    static const KeywordEntry table[] = {
        {"BLBFILE", m(&P::parseVarDecl)}, {"BOOLEAN", m(&P::parseVarDecl)},
        {"CHAR", m(&P::parseVarDecl)}, {"CLBFILE", m(&P::parseVarDecl)},
        {"DATE", m(&P::parseVarDecl)}, {"DATETIME", m(&P::parseVarDecl)},
        {"DECIMAL", m(&P::parseVarDecl)}, {"DOUBLE", m(&P::parseVarDecl)},
        {"FLOAT", m(&P::parseVarDecl)}, {"INTEGER", m(&P::parseVarDecl)},
        {"LIBELLE", m(&P::parseVarDecl)}, {"SCHAR", m(&P::parseVarDecl)},
        {"SHORTINT", m(&P::parseVarDecl)}, {"TINYINT", m(&P::parseVarDecl)},
        {"UUIDENT", m(&P::parseVarDecl)},
        {"FILE", m(&P::parseFile)},
        {"INSTANCE", m(&P::parseInstance)},
        {"STRUCT", nullptr},
    };
    return table;
}

// Words that introduce or qualify a clause, held without a handler since the statement parsers ask
// for them by name. toKeyword does not search this table: "WHERE" is a keyword there because the
// statement table lists it too, whereas "SIZED" is only here and gives an empty string. Words such
// as MASK, TITLED and LOCKWAIT are in no table, which is why the statement parsers read them as
// ordinary words.
std::span<const char* const> TovrelParser::clauseWordTable() {
    static const char* const table[] = {
        "ALLOCGROUP", "AS",   "ASC",      "AT",   "BUTTON",  "BY",   "CODED",    "DESC",
        "EXTENDED",   "FIRST", "FOLDER",  "FROM", "HINT",    "KEY",  "LAST",     "MAXROWS",
        "NOHINT",     "ORDER", "SIZED",   "SQL",  "STARTING", "STEP", "THEN",    "TO",
        "USING",      "WHERE", "WITH",    "STABILITY",
    };
    return table;
}

// Words that start a term inside an expression. Some also stand in the statement table with a null
// handler, such as FUNC and NEWINSTANCE, and get their real handler here. DEFAULT has a handler in
// both: parseDEFAULT as a statement, parseEmpty as a term, so the table to search depends on where
// the word is met. NULL, TYPE and FMET are only here, and toKeyword therefore does not report
// them.
std::span<const TovrelParser::KeywordEntry> TovrelParser::termKeywordTable() {
    static const KeywordEntry table[] = {
        {"FUNC", m(&P::parseFunc)},
        {"FMET", m(&P::parseXMetFmet)},
        {"FUNCIU", m(&P::parseFuncIu)},
        {"NEWSTC", m(&P::parseNewInstance)}, {"NEWINSTANCE", m(&P::parseNewInstance)},
        {"NOT", m(&P::parseNOT)},
        {"DEFAULT", m(&P::parseEmpty)}, {"NULL", m(&P::parseEmpty)},
        {"TYPE", m(&P::parseTYPE)},
    };
    return table;
}

// Gives each built-in function its declared argument count, with -1 for a variable one: MID$ has
// 3, MAX has -1. A trailing "$" is part of the name. The groups are for the reader only; the
// number in the row is what counts, so a function moved to another group needs its number changed
// as well. A name can also be a statement word, as APPEND is, with 2 arguments as a function.
std::span<const TovrelParser::FunctionEntry> TovrelParser::functionTable() {
    static const FunctionEntry table[] = {
        // No arguments.
        {"TVLCURRENTSCRIPTNAME", 0}, {"TVLPAM", 0}, {"TVLPID", 0}, {"TVLVLQENABLEAPPCLUSTER", 0},
        {"TVLVLQENDPOINT", 0}, {"TVLVLQHOST", 0}, {"TVLVLQLOGIN", 0}, {"TVLVLQPROCESS", 0},
        {"TVLVLQSESSION", 0}, {"TVLVLQTIMESTAMP", 0}, {"TVLVLQTIMEZONE", 0}, {"TVLTCP", 0},
        {"TVLTRANS", 0}, {"TVLTYP", 0}, {"CLOSELOG", 0}, {"COP$", 0}, {"CURRENTLOGMASK", 0},
        {"DATE$", 0}, {"DATETIME$", 0}, {"DIR$", 0}, {"DUMPTVL", 0}, {"DUMPFDE", 0}, {"ERRL", 0},
        {"ERRM", 0}, {"ERRN", 0}, {"ERRP", 0}, {"ERRNREMOTE", 0}, {"FILECLA", 0}, {"FREEHEAP", 0},
        {"FREEMEM", 0}, {"GETLOGNAME", 0}, {"GETUUID", 0}, {"INPMODE", 0}, {"MASKCOU", 0},
        {"NBRUSER", 0}, {"NULLUUID", 0}, {"PI", 0}, {"STARTXCOV", 0}, {"STOPXCOV", 0}, {"TIME", 0},
        {"TIME$", 0}, {"TIMESTAMP$", 0}, {"TRTCOU", 0}, {"UUID$", 0},
        // One argument.
        {"ABS", 1}, {"ACH", 1}, {"ACOS", 1}, {"TVLCIO", 1}, {"TVLIOA", 1}, {"TVLMAC", 1},
        {"TVLNFS", 1}, {"TVLPNO", 1}, {"TVLSCRIPTNAME", 1}, {"TVLSEEK", 1}, {"TVLUID", 1},
        {"AR2", 1}, {"ASCII", 1}, {"ASH", 1}, {"ASIN", 1}, {"ATAN", 1}, {"ATH", 1},
        {"CALLSTACK", 1}, {"CH", 1}, {"CHR$", 1}, {"CLACTXNBS", 1}, {"CLALEV", 1}, {"CLANAM", 1},
        {"COS", 1}, {"DAY", 1}, {"DAY$", 1}, {"DAYN", 1}, {"DBGBREAKPOINTLIST", 1},
        {"DBGBREAKPOINTREMOVE", 1}, {"DELFILE", 1}, {"EOMONTH", 1}, {"ERRMES$", 1},
        {"ESCJSON", 1}, {"EXP", 1}, {"FAC", 1}, {"FILELEV", 1}, {"FILETYP", 1}, {"FIX", 1},
        {"GDATETIME$", 1}, {"GETENV$", 1}, {"HEAPDMP", 1}, {"INT", 1}, {"ISOPENTVLLISTEN", 1},
        {"LEN", 1}, {"LEN2", 1}, {"LN", 1}, {"LOBSIZE", 1}, {"LOG", 1}, {"MASKABR", 1},
        {"MASKLEV", 1}, {"MASKNAM", 1}, {"MASKNBF", 1}, {"MASKSIZ", 1}, {"MAXTAB", 1},
        {"MONTH", 1}, {"MONTH$", 1}, {"NBRECORD", 1}, {"NDAY", 1}, {"NDAY$", 1},
        {"NORMALIZEPATH", 1}, {"NUM$", 1}, {"PROGCAN", 1}, {"PROGLDD", 1}, {"PROGSIZ", 1},
        {"PROGUSD", 1}, {"RND", 1}, {"ROWCOUNT", 1}, {"SGN", 1}, {"SH", 1}, {"SIN", 1},
        {"SPACE$", 1}, {"SQR", 1}, {"TAB$", 1}, {"TAN", 1}, {"TH", 1}, {"TOLOWER", 1},
        {"TOUPPER", 1}, {"TOUUID", 1}, {"UNESCJSON", 1}, {"UNIQID", 1}, {"VAL", 1},
        {"VARINIT", 1}, {"VER$", 1}, {"WEEK", 1}, {"WSVARINIT", 1}, {"XCRYPT", 1}, {"YEAR", 1},
        // Two arguments.
        {"ADDMONTH", 2}, {"ANP", 2}, {"APPEND", 2}, {"ARR", 2}, {"ATAN2", 2}, {"AWEEK", 2},
        {"B64DECODE", 2}, {"B64ENCODE", 2}, {"CAST", 2}, {"CHECKPATH", 2}, {"CLACMP", 2},
        {"CLACTXVAR", 2}, {"CLANBS", 2}, {"CLASIZ", 2}, {"CLAVAR", 2}, {"CNP", 2},
        {"DBGBREAKPOINTGET", 2}, {"DBGCALLSTACK", 2}, {"DBGEVALUE2", 2}, {"FILINFO", 2},
        {"FORMAT$", 2}, {"GETBIT", 2}, {"LEFT$", 2}, {"MASKRK", 2}, {"MOD", 2}, {"OPENLOG", 2},
        {"PARSE", 2}, {"PAT", 2}, {"RENAMEFILE", 2}, {"RIGHT$", 2}, {"STRING$", 2},
        {"VARMODE", 2}, {"XGETCHAR", 2},
        // Three arguments.
        {"COPFILE", 3}, {"DBGBREAKPOINTUPDATE", 3}, {"DBGEVALUE", 3}, {"DIMCTX", 3},
        {"EVALUEYDATA", 3}, {"FILEXIST", 3}, {"INSTR", 3}, {"JSONPROTO", 3}, {"MESS", 3},
        {"MID$", 3}, {"MOVFILE", 3}, {"OBJECTEXIST", 3}, {"OPENLOGWITHLABEL", 3},
        {"PULLOBJECT", 3}, {"PULLSCRIPT", 3}, {"PUSHSCRIPT", 3}, {"SEG$", 3}, {"SEG2$", 3},
        {"SETBIT", 3}, {"STRDECODE", 3}, {"STRENCODE", 3}, {"TOYDATA", 3}, {"VALOBJECT", 3},
        {"VALSCRIPT", 3},
        // Seven arguments.
        {"DBGBREAKPOINTADD", 7},
        // A variable count.
        {"ATXINFO", -1}, {"AVG", -1}, {"CTRANS", -1}, {"EVALUE", -1}, {"FILCOM", -1},
        {"FILPATH", -1}, {"FIND", -1}, {"FINDOBJ", -1}, {"GDAT$", -1}, {"GRAPH$", -1},
        {"MAX", -1}, {"MIN", -1}, {"PRD", -1}, {"SIGMA", -1}, {"SUM", -1}, {"UNI", -1},
        {"VAR", -1}, {"VIREBLC", -1},
        // Entered twice.
        {"COP$", 0},
    };
    // A repeated name does no harm while its counts agree: the constructor's emplace keeps the
    // first entry, so a second row with another count would have no effect.
    return table;
}

// Maps each spelling to an operator whose name the parsers work with. Different spellings may
// share a name: "&" and "AND" are both AND and differ only in the reassociate flag, so code that
// sees just the name cannot tell them apart. "+" and "-" are flagged both unary and binary, and
// "=" is at once the comparison EQ and an assignment. parsePositionExp compares with the names GT,
// GE, LT, LE and EQ, so renaming one of these here makes it reject that operator.
std::span<const TovrelParser::OperatorEntry> TovrelParser::operatorTable() {
    //                                name   prio unary binary chain assign reassociate
    static const OperatorEntry table[] = {
        {".", {"DOT", 1, false, true, true, false, false}},
        {"NOT", {"NOT", 3, true, false, false, false, false}},
        {"!", {"NOT", 3, true, false, false, false, false}},
        {"*", {"MUL", 4, false, true, true, false, true}},
        {"/", {"DIV", 4, false, true, true, false, true}},
        {"%", {"MOD", 4, false, true, true, false, false}},
        {"+", {"ADD", 5, true, true, true, false, true}},
        {"-", {"SUB", 5, true, true, true, false, true}},
        {"++", {"UADD", 5, true, true, true, false, false}},
        {"--", {"USUB", 5, true, true, true, false, false}},
        {"..", {"RANGE", 6, false, true, false, false, true}},
        {"=", {"EQ", 7, false, true, false, true, true}},
        {"<>", {"NE", 7, false, true, false, false, true}},
        {"<", {"LT", 7, false, true, false, false, true}},
        {"<=", {"LE", 7, false, true, false, false, true}},
        {">", {"GT", 7, false, true, false, false, true}},
        {">=", {"GE", 7, false, true, false, false, true}},
        {"&", {"AND", 8, false, true, true, false, false}},
        {"AND", {"AND", 8, false, true, true, false, true}},
        {"|", {"OR", 8, false, true, true, false, false}},
        {"OR", {"OR", 8, false, true, true, false, true}},
        {"?", {"XOR", 8, false, true, true, false, true}},
        {"XOR", {"XOR", 8, false, true, true, false, true}},
        {"^", {"POW", 8, false, true, true, false, true}},
        {"^^", {"POW", 8, false, true, true, false, false}},
        {"+=", {"PLUSEQ", 10, false, true, false, true, false}},
        {"-=", {"MINUSEQ", 10, false, true, false, true, false}},
        {"*=", {"MULEQ", 10, false, true, false, true, false}},
        {"/=", {"DIVEQ", 10, false, true, false, true, false}},
    };
    return table;
}

// Copies the static tables into this parser's own look-up members, so words can be found without a
// scan. The tables do not depend on one another, but within a table the order matters for a
// repeated word, as emplace keeps the first.
TovrelParser::TovrelParser() {
    for (const FunctionEntry& f : functionTable()) functions.emplace(f.name, f.count);
    // Words with a null handler are stored as well. Being a keyword and having a parser are
    // separate facts: contains() answers the first, and only the stored member answers the second.
    for (const KeywordEntry& k : statementKeywordTable()) statementKeywords.emplace(k.word, k.member);
    for (const KeywordEntry& k : declarationKeywordTable()) declarationKeywords.emplace(k.word, k.member);
    for (const char* w : clauseWordTable()) clauseWords.emplace(w);
    for (const KeywordEntry& k : termKeywordTable()) termKeywords.emplace(k.word, k.member);
    // Operators are gathered under their spelling and handed over in one call, since the base
    // parser holds them and not this class. The spelling is the key because names repeat: keyed by
    // name, "!" and "NOT" would collapse into one entry.
    std::unordered_map<std::string, Operator> spellings;
    for (const OperatorEntry& o : operatorTable()) spellings.emplace(o.spelling, o.op);
    setOperators(spellings);
}

TovrelParser::~TovrelParser() = default;

// Returns the upper-case form of a statement or declaration word, and an empty string for anything
// else, so the result serves both as the test and as the normalised word. "delete" gives "DELETE";
// "where" gives "WHERE" although it has no handler; "sized" gives an empty string.
std::string TovrelParser::toKeyword(const std::string& word) const {
    const std::string upper = tvl::toupper(word);
    // The conditional operator binds more loosely than ||, so both look-ups together form the
    // condition.
    return statementKeywords.contains(upper) || declarationKeywords.contains(upper) ? upper : std::string();
}

}  // namespace grammar
