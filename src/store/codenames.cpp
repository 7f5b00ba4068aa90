// Names of the expression and statement codes of compiled cells, for the image trace.
#include "store/codenames.h"

#include <algorithm>
#include <iterator>

namespace {

// Turns the numeric codes of compiled cells into printable names by binary search over two
// constant tables. One table serves expression codes and the other statement codes, and both go
// through the same template, so a change to the search affects both. The spaces overlap: code 1 is
// "pi" in the first table and "For" in the second, so the caller has to know which kind of cell
// the code came from. Both tables must stay in ascending order without repeated codes, because
// nothing checks this when the program is built or run. There is no mutable state, so the
// functions can be called in any order.
struct code_name {
    // Search key of the table. It must be unique within its table: the search stops at the first
    // entry with a matching code, so a second entry with the same code would never be found.
    int code;
    // Points at a string literal, which lives as long as the program runs. The lookups hand this
    // pointer out directly, so a caller may keep it but must neither free it nor write through it.
    const char* name;
};

// Sorted by code.
constexpr code_name EXPRESSION_NAMES[] = {
    {1, "pi"}, {2, "time"}, {3, "errp"}, {4, "errn"}, {5, "errl"}, {6, "timed"}, {7, "dated"},
    {8, "dird"}, {9, "rnd"}, {10, "sqr"}, {11, "sin"}, {12, "cos"}, {13, "tan"}, {14, "asin"},
    {15, "acos"}, {16, "atan"}, {17, "sh"}, {18, "ch"}, {19, "th"}, {20, "ash"}, {21, "ach"},
    {22, "ath"}, {23, "fac"}, {24, "exp"}, {25, "log"}, {26, "ln"}, {27, "fix"}, {28, "int"},
    {29, "sgn"}, {30, "abs"}, {31, "ar2"}, {32, "mod"}, {33, "arr"}, {34, "atan2"}, {35, "cnp"},
    {36, "anp"}, {37, "len"}, {38, "val"}, {39, "ascii"}, {40, "year"}, {41, "month"}, {42, "day"},
    {43, "nday"}, {44, "dayn"}, {45, "numd"}, {46, "spaced"}, {47, "chrd"}, {48, "ndayd"},
    {49, "dayd"}, {50, "monthd"}, {51, "tvlpid"}, {52, "tvltyp"}, {53, "stringd"}, {54, "instr"},
    {55, "leftd"}, {56, "rightd"}, {57, "midd"}, {58, "segd"}, {59, "gdatd"}, {60, "and"},
    {61, "or"}, {62, "xor"}, {63, "not"}, {64, "type"}, {65, "pat"}, {66, "ver$"}, {67, "copd"},
    {68, "mess"}, {69, "entete"}, {70, "tvlnfs"}, {71, "tvlcio"}, {72, "tvlseek"}, {73, "min"},
    {74, "max"}, {75, "sum"}, {76, "prd"}, {77, "avg"}, {78, "var"}, {79, "uni"}, {80, "func"},
    {81, "dim"}, {82, "tabd"}, {83, "nbrecord"}, {84, "uniqid"}, {85, "tvltrans"}, {86, "graphd"},
    {87, "fuciu"}, {88, "nbrusr"}, {89, "evalue"}, {90, "sigma"}, {91, "errmesd"}, {92, "freemem"},
    {93, "getenvd"}, {94, "with"}, {95, "toupper"}, {96, "tolower"}, {97, "rowcount"},
    {98, "find"}, {99, "week"}, {100, "eomonth"}, {101, "addmonth"}, {102, "aweek"},
    {103, "filexist"}, {104, "atxinfo"}, {105, "format"}, {106, "filinfo"}, {107, "filcom"},
    {108, "filpat"}, {109, "zqcrypt"}, {110, "varmode"}, {111, "varinit"}, {112, "inpmode"},
    {113, "new"}, {114, "key"}, {115, "toascii"}, {116, "maskcou"}, {117, "masknbf"},
    {118, "masklev"}, {119, "masknam"}, {120, "maskabr"}, {121, "masknbp"}, {122, "maskrk"},
    {123, "masksiz"}, {124, "filelev"}, {125, "filecla"}, {126, "filetyp"}, {127, "tvlioa"},
    {128, "tvlpam"}, {129, "clanam"}, {130, "clalev"}, {131, "clanbs"}, {132, "clasiz"},
    {133, "clavar"}, {134, "trtcou"}, {135, "stcvar"}, {136, "tvlpno"}, {137, "tvlerm"},
    {138, "tvlmac"}, {139, "tvluid"}, {140, "tvltcp"}, {141, "stcnbs"}, {142, "callmet"},
    {143, "progcan"}, {144, "progsiz"}, {145, "progusd"}, {146, "progldd"}, {147, "maxtab"},
    {148, "null"}, {149, "clone"}, {150, "freeheap"}, {151, "stcexist"}, {152, "timestamp$"},
    {153, "lobsize"}, {154, "bookabr"}, {155, "uuidd"}, {156, "isopentvllisten"},
    {157, "clactxnbs"}, {158, "clactxsiz"}, {159, "clactxvar"}, {160, "type_ctx"},
    {161, "dim_ctx"}, {162, "dbgbreakadd"}, {163, "dbgbreakget"}, {164, "dbgbreaklist"},
    {165, "dbgbreakremove"}, {166, "dbgbreakupdate"}, {167, "dbgcallstack"}, {168, "dbgevalue"},
    {169, "b64encode"}, {170, "b64decode"}, {171, "strencode"}, {172, "strdecode"},
    {173, "errnremote"}, {174, "dbgattach"}, {175, "delfile"}, {176, "noHint"}, {180, "getuuid"},
    {181, "recover"}, {182, "sysrecover"}, {183, "freesnap"}, {184, "modified"},
    {185, "sysmodified"}, {186, "freesyssnap"}, {187, "getmodified"}, {188, "getsysmodified"},
    {189, "evalueydata"}, {190, "like"}, {191, "between"}, {192, "nulluuid"}, {193, "touuid"},
    {194, "cast"}, {195, "updrecover"}, {196, "gdatetime"}, {197, "datetimed"},
    {198, "objecttype"}, {199, "allocgrp"}, {200, "xgetchar"}, {201, "jsonproto"},
    {202, "errstack"}, {203, "clacmp"}, {204, "heapdmp"}, {205, "pushscript"}, {206, "pullobject"},
    {207, "pullscript"}, {208, "dbgevalue2"}, {209, "false"}, {210, "true"}, {211, "escjson"},
    {212, "unescjson"}, {213, "openlog"}, {214, "closelog"}, {215, "getlogname"}, {216, "toydata"},
    {217, "nulldate"}, {218, "setbit"}, {219, "getbit"}, {220, "valscript"}, {221, "valobject"},
    {222, "normpath"}, {223, "checkpath"}, {224, "currlogmsk"}, {225, "segd2"}, {226, "len2"},
    {228, "wsvarinit"}, {229, "startxcov"}, {230, "stopxcov"}, {231, "tvlCurrentScriptName"},
    {232, "tvlScriptName"}, {233, "tvlVlqEnableAppCluster"}, {234, "tvlVlqEndpoint"},
    {235, "tvlVlqHost"}, {236, "tvlVlqLogin"}, {237, "tvlVlqProcess"}, {238, "tvlVlqSession"},
    {239, "tvlVlqTimestamp"}, {240, "tvlVlqTimezone"}, {241, "openlogwithLabel"}, {242, "copfile"},
    {243, "movfile"}, {244, "dumptvl"}, {245, "dumpfde"}, {246, "select"}, {247, "isvalid"},
    {248, "contains"}, {249, "COMMENT"}, {256, "UMINU"}, {257, "UNOT"}, {258, "DPLUS"},
    {259, "DMINU"}, {260, "DMULT"}, {261, "DDIV"}, {262, "DPOW"}, {263, "DDPOW"}, {264, "DOR"},
    {265, "DXOR"}, {266, "DAND"}, {267, "CGRTH"}, {268, "CGREQ"}, {269, "CLSTH"}, {270, "CLSEQ"},
    {271, "CEQUA"}, {272, "CDIFF"}, {299, "LBOOL"}, {300, "LLIBE"}, {301, "LSINT"}, {302, "LINTG"},
    {303, "LDCB"}, {304, "LFLT"}, {305, "LDBLE"}, {306, "LSTRG"}, {307, "LDATE"}, {308, "LDCBIBM"},
    {309, "VARIA"}, {310, "VARSY"}, {311, "CLID"}, {312, "EXPR"}, {313, "LIDEN"}, {314, "FLID"},
    {315, "FLEX"}, {316, "FLST"}, {317, "MSIN"}, {318, "FORM"}, {319, "FID_CLA"}, {320, "FLVI"},
    {321, "LFILT"}, {322, "CLASS"}, {326, "DCLFEN"}, {327, "EXPKY"}, {329, "STRTVL"},
    {330, "RZSTRTVL"}, {332, "UDESC"}, {334, "BX_EXP"}, {335, "LKCMP"}, {368, "LTBLE"},
    {369, "LSTCT"}, {370, "LSTRC"}, {378, "LSTRU"}, {380, "LBLOB"}, {381, "LCLOB"}, {383, "LUUID"},
    {384, "LDATETIME"}, {386, "LINT64"},
};

// Sorted by code.
constexpr code_name STATEMENT_NAMES[] = {
    {1, "For"}, {2, "To"}, {3, "Next"}, {4, "Step"}, {5, "While"}, {6, "Wend"}, {7, "If"},
    {8, "Then"}, {9, "Else"}, {10, "Endif"}, {11, "Goto"}, {12, "Gosub"}, {13, "End"},
    {14, "Return"}, {15, "Delete"}, {16, "Read"}, {17, "Write"}, {18, "Rewrite"}, {19, "Look"},
    {20, "File"}, {21, "Mask"}, {22, "Run"}, {23, "Affzo"}, {24, "Listbox"}, {25, "Effzo"},
    {26, "Coded"}, {27, "Callocx"}, {28, "First"}, {29, "Last"}, {30, "Prev"}, {31, "Nxt"},
    {32, "Folder"}, {33, "Men"}, {34, "Boxdsb"}, {35, "Curr"}, {36, "Integer"}, {37, "Double"},
    {38, "Char"}, {39, "Dbgbox"}, {40, "Boxenb"}, {41, "Lock"}, {42, "Unlock"}, {43, "Readlock"},
    {44, "Pmt"}, {45, "Reb"}, {46, "Edi"}, {47, "Openi"}, {48, "Openo"}, {49, "Wrseq"},
    {50, "Rdseq"}, {51, "Onerrgo"}, {52, "Resume"}, {53, "Itm"}, {54, "Inter"}, {55, "Nointer"},
    {56, "Elsif"}, {57, "Default"}, {58, "Chain"}, {59, "Dbgaff"}, {60, "Raz"}, {61, "Kill"},
    {62, "Setfct"}, {63, "Columns"}, {64, "Enable"}, {65, "Disable"}, {66, "Leftbox"},
    {67, "Dlgbox"}, {68, "Combbox"}, {69, "Shortint"}, {70, "Libelle"}, {71, "Date"},
    {72, "Timeval"}, {73, "Decimal"}, {74, "Float"}, {75, "Global"}, {76, "Local"},
    {77, "Trbegin"}, {78, "Commit"}, {79, "Rollback"}, {80, "Onintgo"}, {81, "Openio"},
    {82, "Image"}, {83, "Break"}, {84, "Case"}, {85, "From"}, {86, "Getseq"}, {87, "Putseq"},
    {88, "Repeat"}, {89, "Seek"}, {90, "System"}, {91, "Until"}, {92, "When"}, {93, "Where"},
    {94, "With"}, {95, "Extern"}, {96, "Endcase"}, {97, "Report"}, {98, "Fillbox"}, {99, "Call"},
    {100, "Procedure"}, {101, "Onkey"}, {102, "Variable"}, {103, "Value"}, {104, "Const"},
    {105, "Dspzo"}, {106, "Sleep"}, {107, "Assign"}, {108, "Choose"}, {109, "Order"}, {110, "By"},
    {111, "Filter"}, {112, "Using"}, {113, "At"}, {114, "Key"}, {115, "As"}, {116, "Starting"},
    {117, "Formula"}, {118, "Field"}, {119, "Setmok"}, {120, "Callihm"}, {121, "Matra"},
    {122, "Asc"}, {123, "Desc"}, {124, "Ouvsock"}, {125, "Sorta"}, {126, "Insa"}, {127, "Dela"},
    {128, "Link"}, {129, "Close"}, {130, "Maxrows"}, {131, "Diszo"}, {132, "Setmode"},
    {133, "Extended"}, {134, "Setcod"}, {135, "Inpbox"}, {136, "Hlpbox"}, {137, "Errbox"},
    {138, "Wrnbox"}, {139, "Qstbox"}, {140, "Selbox"}, {141, "Infbox"}, {142, "Button"},
    {143, "Boxclr"}, {144, "Boxact"}, {145, "Boxinp"}, {146, "Titled"}, {147, "Sized"},
    {148, "Mesbox"}, {149, "Update"}, {150, "Onevent"}, {151, "Setlbox"}, {152, "Pickbox"},
    {153, "Pick"}, {154, "Treebox"}, {155, "Discmb"}, {156, "Addmen"}, {157, "Setmdu"},
    {158, "Message"}, {159, "Blk"}, {160, "Inftxt"}, {161, "Infimg"}, {162, "Dislbox"},
    {163, "Selimp"}, {164, "Seldest"}, {165, "Titcol"}, {166, "Sql"}, {167, "Method"},
    {168, "Towerr"}, {169, "Fmetd"}, {170, "Nap"}, {171, "Invfold"}, {172, "Setstcnosys"},
    {173, "Listimp"}, {174, "Selfic"}, {175, "Getfmdat"}, {176, "Nohint"}, {177, "Pokltb"},
    {178, "Pikltb"}, {179, "Hint"}, {180, "Func"}, {181, "Blbfile"}, {182, "Anasql"},
    {183, "Chgfmt"}, {184, "Chgtbk"}, {185, "Chgtzn"}, {186, "Setbfn"}, {187, "Clbfile"},
    {188, "Execsql"}, {189, "Schar"}, {190, "Flush"}, {191, "Hintnl"}, {192, "Iomode"},
    {193, "Saizo"}, {194, "Endbox"}, {195, "Execws"}, {196, "Calliu"}, {197, "Ssl"},
    {198, "Chgtfd"}, {199, "Chgstl"}, {200, "Setgus"}, {201, "Askui"}, {202, "Callws"},
    {203, "Saxparse"}, {204, "Opldap"}, {205, "Clldap"}, {206, "Srldapbs"}, {207, "Srldaplv"},
    {208, "Srldaptr"}, {209, "Nxldap"}, {210, "Insli"}, {211, "Supli"}, {212, "Ouvtvllisten"},
    {213, "Struct"}, {214, "Kolmet"}, {215, "Append"}, {216, "Xml"}, {217, "Getfirstchild"},
    {218, "Getnextchild"}, {219, "Getlastchild"}, {220, "Getfirstchildbyname"},
    {221, "Getnextchildbyname"}, {222, "Getlastchildbyname"}, {223, "Getnbchild"},
    {224, "Getchildbyname"}, {225, "Getchildbytype"}, {226, "Getrootelement"}, {227, "Getparent"},
    {228, "Closexml"}, {229, "Clbexecute"}, {230, "Rptsta"}, {231, "Rptfil"}, {232, "Free"},
    {233, "Setstc"}, {234, "Convxml"}, {235, "Fflush"}, {236, "Writeb"}, {237, "Vlqsend"},
    {238, "Closecom"}, {239, "Vlqrecv"}, {240, "Uuid"}, {241, "Datetime"}, {242, "Rewritebykey"},
    {243, "Deletebykey"}, {244, "Logicclose"}, {245, "Group"}, {246, "Freegroup"}, {247, "Freeze"},
    {248, "Untrust"}, {251, "ReadPatchLine"}, {252, "NoHintWS"}, {253, "Parsestc"}, {254, "Label"},
    {255, "Set"},
};

// Takes the table by reference to an array, so that N is deduced and std::end knows where the
// table stops. A plain pointer would lose the length. The two tables differ in size, so each gets
// its own instance of this body.
template <size_t N>
const char* find_name(const code_name (&table)[N], int code) {
    // Finds the first entry whose code is not less than the wanted one, halving the range at each
    // step, which gives wrong answers if the table is out of order. For statement code 254 it
    // lands on "Label"; for 249, which the table lacks, it lands on the entry for 251; for 300 it
    // reaches the end.
    const auto* it = std::lower_bound(std::begin(table), std::end(table), code,
                                      [](const code_name& e, int c) { return e.code < c; });
    // The end test has to come first, since the end position must not be dereferenced. The
    // comparison of codes then rejects gaps: statement code 249 found the entry for 251, the codes
    // differ, and the answer is null. Zero and negative codes land on the first entry, whose code
    // is 1, and are refused the same way.
    return it != std::end(table) && it->code == code ? it->name : nullptr;
}

}  // namespace

// For example, 302 gives "LINTG", while 227 falls in a gap between 226 and 228 and gives null. A
// caller that prints the result has to test for null first, because a null pointer is not valid
// for a string conversion in printf.
const char* expression_code_name(int code) { return find_name(EXPRESSION_NAMES, code); }

// The same lookup over the other table: 13 gives "End" here, although 13 is "tan" as an expression
// code. Codes 249 and 250 lie inside the range of the table but have no entry, so they give null
// just as codes above 255 do.
const char* statement_code_name(int code) { return find_name(STATEMENT_NAMES, code); }

// This is the number of entries and not the highest code. The codes run up to 386 with gaps, for
// instance from 273 to 298, so a loop from 1 to this count would miss the codes at the top of the
// table.
int expression_code_count() { return static_cast<int>(std::size(EXPRESSION_NAMES)); }

// Computed from the array itself, so it follows when an entry is added or removed. The highest
// code is 255 but the count is 253, because 249 and 250 are absent; it cannot serve as an upper
// bound for codes.
int statement_code_count() { return static_cast<int>(std::size(STATEMENT_NAMES)); }
