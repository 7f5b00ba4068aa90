// The keyword table of the Tovrel language: every reserved word (built-in functions, system
// variables, statement and clause keywords) with its kind, its code (the contract between the
// compilers and the run-time) and the parser token the legacy scanner hands to the generated
// grammars. Looked up by word (binary search on the upper-case names once the table is sorted),
// by code (the canonical name), and used to turn the coded form of keywords back into text.
//
// iniTokTab must run once in a process before any look-up; until then words are absent and codes
// have no names.
#pragma once

#include <cstdint>

// Parser tokens shared by the legacy scanner and the generated grammars. A one-character token is
// the character's own code (10 for a line end).
namespace tok {
enum token : int32_t {
    ADDITM = 258,
    AFFOND = 259,
    ANASQL = 260,
    APPEND = 261,
    APPENDCL = 262,
    AS = 263,
    ASSIGN = 264,
    AT = 265,
    BLKEDT = 266,
    BOITE = 267,
    BOOK = 268,
    BOXACT = 269,
    BOXINP = 270,
    BUTTON = 271,
    BY = 272,
    CALL = 273,
    CALLSTOR = 274,
    CALLWS = 275,
    CALZON = 276,
    CASE = 277,
    CHAR = 278,
    CHOOSE = 279,
    CLLDAP = 280,
    CLOSE = 281,
    CLOSEXML = 282,
    CODED = 283,
    COLUMNS = 284,
    COMBO = 285,
    CONSTANT = 286,
    CURR = 287,
    DECLASS = 288,
    DEFAULT = 289,
    DELETEREC = 290,
    DIM = 291,
    DISCMB = 292,
    EDI = 293,
    ELSE = 294,
    ELSIF = 295,
    ENDCASE = 296,
    ENDIF = 297,
    ENDSTOR = 298,
    EXECSQL = 299,
    EXECWS = 300,
    EXTENDED = 301,
    EXTERN = 302,
    FIELD = 303,
    FIL = 304,
    FILTER = 305,
    FLUSH = 306,
    FNCMET = 307,
    FNCZON = 308,
    FOLDER = 309,
    FOR = 310,
    FORMULE = 311,
    FROM = 312,
    FUNC = 313,
    FCTSTR = 314,
    GETSEQ = 315,
    GETFIRSTCHILD = 316,
    GETNEXTCHILD = 317,
    GETLASTCHILD = 318,
    GETROOTELEMENT = 319,
    GETPARENT = 320,
    GETNBCHILD = 321,
    GETCHILDBYNAME = 322,
    GETFIRSTCHILDBYNAME = 323,
    GETNEXTCHILDBYNAME = 324,
    GETLASTCHILDBYNAME = 325,
    GLOBAL = 326,
    GRISE = 327,
    HINT = 328,
    HINTNL = 329,
    HLPBOX = 330,
    IF = 331,
    INFIMG = 332,
    INFTXT = 333,
    INI = 334,
    INPWIN = 335,
    IOMODE = 336,
    KEY = 337,
    KILL = 338,
    LIB = 339,
    LINK = 340,
    LISTBOX = 341,
    LOCAL = 342,
    MASK = 343,
    MATRA = 344,
    MAXROWS = 345,
    MAXTAB = 346,
    MEN = 347,
    MESSAGE = 348,
    METHODE = 349,
    MODELM = 350,
    MODRNG = 351,
    MODZON = 352,
    NEXT = 353,
    NOHINT = 354,
    NOHINTWS = 355,
    NXLDAP = 356,
    ONEVT = 357,
    ONKEY = 358,
    OPLDAP = 359,
    ORDER = 360,
    PARTBOX = 361,
    PBOXINS = 362,
    PILLTB = 363,
    PMT = 364,
    PROCEDURE = 365,
    TVLSTAT = 366,
    PUTSEQ = 367,
    RAZ = 368,
    RDSEQ = 369,
    READPATCHLINE = 370,
    REB = 371,
    REPEAT = 372,
    REPORT = 373,
    REPSTA = 374,
    REWRITE = 375,
    RUNOBJ = 376,
    SAXPARSE = 377,
    SEEK = 378,
    SETBFN = 379,
    SETCOD = 380,
    SETMODE = 381,
    SQL = 382,
    SRLDAP = 383,
    SELDEST = 384,
    SIGMA = 385,
    SIZED = 386,
    SLEEP = 387,
    SORTA = 388,
    SSL = 389,
    STARTING = 390,
    STEP = 391,
    STORPRO = 392,
    SYSTEM = 393,
    TABD = 394,
    THEN = 395,
    TITCOL = 396,
    TITLED = 397,
    TO = 398,
    TRBEGIN = 399,
    UNTIL = 400,
    UPDATE = 401,
    USING = 402,
    VALUE = 403,
    VARIABLE = 404,
    WEND = 405,
    WHEN = 406,
    WHERE = 407,
    WHILE = 408,
    WITH = 409,
    WRITE = 410,
    WRSEQ = 411,
    XML = 412,
    NEW = 413,
    FREE = 414,
    PARSESTC = 415,
    SETSTC = 416,
    CONVXML = 417,
    CLOSECOM = 418,
    VLQRECV = 419,
    VLQSEND = 420,
    FFLUSH = 421,
    WRITEB = 422,
    CAST = 423,
    RWKEY = 424,
    DLKEY = 425,
    CLACMP = 426,
    LOGICCLOSE = 427,
    GROUP = 428,
    FREEGROUP = 429,
    FREEZE = 430,
    UNTRUST = 431,
    CLBEXECUTE = 432,
    boolean = 433,
    comment = 434,
    dbl_colon = 435,
    dbl_period = 436,
    debug_word = 437,
    end_of_file = 438,
    end_word = 439,
    first_last = 440,
    go_word = 441,
    identif = 442,
    input_mask_word = 443,
    ins_dela = 444,
    instr_trans = 445,
    integer = 446,
    lock_word = 447,
    m0 = 448,
    m01 = 449,
    m_lis = 450,
    m_pmt = 451,
    number = 452,
    on_go_word = 453,
    open_word = 454,
    optvllisten = 455,
    opsock = 456,
    other_directions = 457,
    print_word = 458,
    read_word = 459,
    read_xml = 460,
    sens_tri = 461,
    string = 462,
    type_word = 463,
    varsys = 464,
    w0 = 465,
    w1_fn = 466,
    w1_nv = 467,
    w2_fn = 468,
    w3_fn = 469,
    wn = 470,
};
}  // namespace tok

// Kinds of keyword.
inline constexpr int TOK_FUNCTION = 1;
inline constexpr int TOK_SYSTEM_VARIABLE = 2;
inline constexpr int TOK_STATEMENT = 3;

// One entry of the table.
struct tokstr {
    const char* name;   // canonical form, for example "For", "tvlcio", "GetFirstChild"
    const char* uname;  // the word in upper case: sort and search key
    uint8_t kind;       // 1 function, 2 system variable, 3 statement or clause keyword
    uint16_t code;      // code within its kind
    int32_t token;      // parser token
};

inline constexpr int TOKTAB_ENTRIES = 623;

// The table: 623 entries then an all-zero entry. Sorted by upper-case name by iniTokTab.
extern tokstr Toktab[TOKTAB_ENTRIES + 1];
extern int Maxtok;          // index of the last real entry once initialised
extern int Mtk[4];          // highest code per kind (1 to 3; 0 for other kinds)
extern const char** F_tok;  // names by code, kind 1 (Mtk[1] + 1 slots)
extern const char** V_tok;  // kind 2
extern const char** I_tok;  // kind 3

// Initialises the table: the by-code names in a new memory group (category 0, "iniTokTab"), a
// later synonym in stored order replacing an earlier one, then the sort. Returns the group, or
// minus the error status when the group or the arrays cannot be had.
int iniTokTab();

// The entry of an upper-case word, null when the word is not a keyword.
const tokstr* findTokenEntry(const char* word);
// Looks up an upper-case word: 1 with its code and token, 0 (outputs untouched) when absent.
int findToken(const char* word, int* code, int* token);
// 1 when the leading word of a text (letters and digits of the Latin-1 classes, "_" and "$",
// lower case raised) is a keyword, else 0.
int TokOrNot(const char* text);
// Canonical name of a code: empty above the highest code of the kind; for a kind other than 1 to
// 3, empty for a code above 0 and null for code 0.
const char* recup_tok(int kind, int code);
// Name of the first statement entry with that code in the table's current order, else "N/A".
const char* GetTokenNameFromCodeNum(int code);
// Coded 8-bit form of a keyword (kind byte, code byte, zero) in one static 3-byte buffer that
// the next call overwrites.
const char* chintok(int kind, int code);
// Expand the coded form of keywords: rcpsrc over 8-bit text, rcptok over UTF-16 text (with
// keywords rewritten in their canonical form, strings and comments copied as they are). The
// destination holds `size` bytes or units with its terminator; what does not fit is dropped.
// Both return 0.
int rcpsrc(char* dst, int size, const char* src);
int rcptok(char16_t* dst, int size, const char16_t* src);
