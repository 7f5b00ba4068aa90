/*
 * Keeps the runtime's error state in global variables and turns system errors, codes and texts
 * into one another. A failing call usually passes errno through set_vstat1, which maps it to a
 * runtime code, and gives that code to err_tvl, which records it with a detail text. The first
 * recorded error stays in Errtvl and Errmes until raz_err clears it; later ones change only
 * Vstat1. gt_erm and get_UtfErrorMessage build readable text from this state, and throwException
 * turns a status into a C++ exception. The state is shared by the whole process and nothing here
 * locks it.
 */
#include "foundation/errors.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <initializer_list>

#include "foundation/callstack.h"
#include "foundation/catalogue.h"
#include "foundation/context.h"
#include "foundation/encodings.h"
#include "foundation/log.h"
#include "foundation/memgroup.h"

// Positive code of the latest failure, whereas Errtvl holds the first one since the last raz_err.
int Vstat1 = 0;
// Zero means that no error is pending; any other value makes err_tvl and err_tvl_stu keep what is
// already recorded.
int Errtvl = 0;
char Errmes[256] = "";
char16_t StuErrmes[258] = u"";
// The errno last handed to set_vstat1. raz_err does not reset it; gt_erm and final_error print it.
int Tvlerrno = 0;
// A history of two steps: the 0 variables hold the error err_tvl recorded last, the 1 variables
// what stood there before, so that raz_err can step back.
int SErrtvl0 = 0, SErrtvl1 = 0;
char SErrmes0[256] = "", SErrmes1[256] = "";
int Verrl = 0;
char Verrp[255] = "";

// The error code is the index, so an entry can be reworded but not inserted or removed in the
// middle. Empty strings hold their place to keep the later numbers right.
const char* const errorMessages[172] = {
    /*   0 */ "Default exception",
    /*   1 */ "Missing closing parenthesis",
    /*   2 */ "Missing opening parenthesis",
    /*   3 */ "Missing comma",
    /*   4 */ "Unknown function",
    /*   5 */ "Syntax error",
    /*   6 */ "Non-existent variable",
    /*   7 */ "Non-existent class",
    /*   8 */ "Incorrect index",
    /*   9 */ "Current zone not defined",
    /*  10 */ "Invalid calcul mode",
    /*  11 */ "Square root of negative number",
    /*  12 */ "Trigonometric computation error",
    /*  13 */ "Numeric overflow",
    /*  14 */ "Logarithmic error on negative number",
    /*  15 */ "Hyperbolic trigonometric computation error",
    /*  16 */ "Factorial computation error",
    /*  17 */ "Negative index error",
    /*  18 */ "Label Id error",
    /*  19 */ "Invalid file format",
    /*  20 */ "File not found",
    /*  21 */ "Non-existent key",
    /*  22 */ "Invalid read mode",
    /*  23 */ "ISAM management error",
    /*  24 */ "Seq file management error",
    /*  25 */ "System error",
    /*  26 */ "Internal error",
    /*  27 */ "File access error",
    /*  28 */ "File opened twice",
    /*  29 */ "Too many open files",
    /*  30 */ "Too many files associated to mask",
    /*  31 */ "No more memory",
    /*  32 */ "For/Ret invalid imbrication",
    /*  33 */ "Invalid token",
    /*  34 */ "Variable creation error",
    /*  35 */ "Non-existent grid",
    /*  36 */ "Non-existent window",
    /*  37 */ "Abbreviation already exists on another screen",
    /*  38 */ "Too many running programs",
    /*  39 */ "Invalid label",
    /*  40 */ "UNUSED ERROR - CAN BE REDEFINED",
    /*  41 */ "Step value is null",
    /*  42 */ "Too many opened screens",
    /*  43 */ "File locked",
    /*  44 */ "No more space on disk",
    /*  45 */ "APL management error",
    /*  46 */ "Printer opening error",
    /*  47 */ "Invalid screen",
    /*  48 */ "No transaction in progress",
    /*  49 */ "Transaction already in progress",
    /*  50 */ "Domain error",
    /*  51 */ "C-ISAM dcb error",
    /*  52 */ "Log(0) calculation error",
    /*  53 */ "Divide by zero error",
    /*  54 */ "",
    /*  55 */ "Too many dimensions",
    /*  56 */ "Invalid date",
    /*  57 */ "No seek on stdio",
    /*  58 */ "Message file error",
    /*  59 */ "Too many grids open",
    /*  60 */ "No more channel available",
    /*  61 */ "Variable already existing",
    /*  62 */ "Read-only variable",
    /*  63 */ "Exclusive access not possible",
    /*  64 */ "Non-existent process",
    /*  65 */ "ulimit reached",
    /*  66 */ "Invalid file name",
    /*  67 */ "",
    /*  68 */ "",
    /*  69 */ "Invalid parameters number",
    /*  70 */ "Invalid parameter type",
    /*  71 */ "Closure impossible during a transaction",
    /*  72 */ "",
    /*  73 */ "Non-existent application",
    /*  74 */ "",
    /*  75 */ "Oracle error",
    /*  76 */ "SQL Server error",
    /*  77 */ "Too many menu options",
    /*  78 */ "Transaction file error",
    /*  79 */ "Too many open windows",
    /*  80 */ "Error in the initialization of the terminal",
    /*  81 */ "Non-existent zone",
    /*  82 */ "Too many forms opened",
    /*  83 */ "Form already opened",
    /*  84 */ "Object already exists",
    /*  85 */ "Too many slots",
    /*  86 */ "Non-existent slot",
    /*  87 */ "Slot already exists",
    /*  88 */ "Permission error",
    /*  89 */ "DB2 IBM error",
    /*  90 */ "VBScript error",
    /*  91 */ "Too many links",
    /*  92 */ "Duplicate key",
    /*  93 */ "LDAP error",
    /*  94 */ "Kerberos authentication error",
    /*  95 */ "Kerberos authentication timeout",
    /*  96 */ "Kerberos authentication refused",
    /*  97 */ "Kerberos delegation error",
    /*  98 */ "Kerberos clock skew too great",
    /*  99 */ "FIRST_HDA overriding",
    /* 100 */ "Archive invalid value",
    /* 101 */ "Archive lock error",
    /* 102 */ "Archive unlock error",
    /* 103 */ "Index lock error",
    /* 104 */ "Index unlock error",
    /* 105 */ "Too many constants",
    /* 106 */ "Unreachable table",
    /* 107 */ "File not found in archive",
    /* 108 */ "File name is more than 12 characters",
    /* 109 */ "Non-existent user or role",
    /* 110 */ "Variable is not a structure",
    /* 111 */ "Operation on structure variable",
    /* 112 */ "Non-existent stc member",
    /* 113 */ "Non subprog label",
    /* 114 */ "Non method label",
    /* 115 */ "No current object",
    /* 116 */ "No current XML object",
    /* 117 */ "No flush during commit",
    /* 118 */ "Unknown abbreviation",
    /* 119 */ "Abbreviation already exists",
    /* 120 */ "Too many XML files open",
    /* 121 */ "Too many attributes for node",
    /* 122 */ "No file name",
    /* 123 */ "No abbreviation",
    /* 124 */ "No node name",
    /* 125 */ "No node exists",
    /* 126 */ "Channel is already open",
    /* 127 */ "UTF8 transcoding error",
    /* 128 */ "Script too huge",
    /* 129 */ "Remote processing server error",
    /* 130 */ "Network error",
    /* 131 */ "Non-existing communication resource",
    /* 132 */ "Parameter type declaration",
    /* 133 */ "Null or invalid reference",
    /* 134 */ "Out of bonds declaration",
    /* 135 */ "Serialization error",
    /* 136 */ "Version control error",
    /* 137 */ "AVL tree saturation",
    /* 138 */ "Network error",
    /* 139 */ "XML conversion error",
    /* 140 */ "MD5 Checksum cannot be computed on structures of size higher than 4096",
    /* 141 */ "Socket writing error",
    /* 142 */ "Breakpoints limit number reached",
    /* 143 */ "Non-existing breakpoint",
    /* 144 */ "Parser error",
    /* 145 */ "UNUSED ERROR - CAN BE REDEFINED",
    /* 146 */ "Error raised by client",
    /* 147 */ "Read-only property",
    /* 148 */ "No snapshot",
    /* 149 */ "Loop error in accessor",
    /* 150 */ "UNUSED ERROR - CAN BE REDEFINED",
    /* 151 */ "Invalid Uuid format",
    /* 152 */ "Read-only instance",
    /* 153 */ "Socket reading error",
    /* 154 */ "Type returned invalid",
    /* 155 */ "Snapshot instance",
    /* 156 */ "UNUSED ERROR - CAN BE REDEFINED",
    /* 157 */ "Invalid instance or group",
    /* 158 */ "Requested class is virtual",
    /* 159 */ "Token is too long",
    /* 160 */ "Stack full",
    /* 161 */ "Authentication error",
    /* 162 */ "freeInstance before snapshot",
    /* 163 */ "Ext not supported by Putseq",
    /* 164 */ "Incompatible protocol",
    /* 165 */ "Object validation",
    /* 166 */ "Invalid object",
    /* 167 */ "Invalid call sequence",
    /* 168 */ "Operator required",
    /* 169 */ "Variable not reachable",
    /* 170 */ "System not allowed",
    /* 171 */ "Invalid authentication type",
};

namespace MapSysToTvlError {

namespace {

// code is the positive runtime code, an index into errorMessages; text is used only for the trace.
struct Row {
    int sys_errno;
    int code;
    const char* text;
};

// Filled by unique insertion, so where two rows share an errno (EDEADLK and EDEADLOCK) the first
// one counts.
std::map<int, std::pair<int, const char*>> build() {
    std::map<int, std::pair<int, const char*>> map;
    for (const Row& r : std::initializer_list<Row>{
             {EPERM, 27, "EPERM Not super-user"},
             {ENOENT, 20, "ENOENT No such file or directory"},
             {ESRCH, 64, "ESRCH No such process"},
             {EAGAIN, 31, "EAGAIN No more processes"},
             {ENOMEM, 31, "ENOMEM Not enough memory"},
             {EACCES, 27, "EACCES Permission denied"},
             {EEXIST, 27, "EEXIST File exists"},
             {ENOTDIR, 20, "ENOTDIR Not a directory"},
             {EISDIR, 27, "EISDIR Is a directory"},
             {ENFILE, 29, "ENFILE File table overflow"},
             {EMFILE, 29, "EMFILE Too many open files"},
             {EFBIG, 65, "EFBIG File too large"},
             {ENOSPC, 44, "ENOSPC No space left on dev."},
             {EROFS, 27, "EROFS Read only file system"},
             {EDOM, 50, "EDOM Math arg out of dom."},
             {ERANGE, 50, "ERANGE Math res. not repr."},
             {EDEADLK, 43, "EDEADLK Dead lock condition"},
             {EDEADLOCK, 43, "EDEADLOCK file locking deadlock"},
             {ENOLCK, 43, "ENOLCK No locks available"},
             {ETXTBSY, 27, "ETXTBSY Text file busy"},
         })
        map.emplace(r.sys_errno, std::make_pair(r.code, r.text));
    return map;
}

}  // namespace

// Several errno values share one code (EPERM, EACCES and EROFS all give 27), so the errno cannot
// be found back from the code; Tvlerrno keeps it for that reason.
const std::map<int, std::pair<int, const char*>> statErrors = build();

}  // namespace MapSysToTvlError

namespace {

// Appends text to the 256-byte buffer out (holding len bytes), never past its last byte.
void append(char* out, size_t& len, const char* text) {
    // len must never exceed 255, or this unsigned subtraction would wrap to a huge room. With len
    // 250 a text of 10 bytes is cut to 5 and len becomes 255; any further append then adds
    // nothing.
    size_t room = 255 - len;
    size_t n = strnlen(text, room);
    memcpy(out + len, text, n);
    len += n;
    out[len] = '\0';
}

// UTF-8 form of StuErrmes appended at out+len, bounded by the 256-byte buffer.
void append_stu(char* out, size_t& len) {
    // The room passed counts the terminator, as stutoput expects, and only whole characters are
    // written, so a multi-byte sequence is never cut. At len 255 the room is 1 and nothing but the
    // zero byte fits.
    len += stutoput(out + len, StuErrmes, static_cast<int>(256 - len), nullptr);
    out[len] = '\0';
}

}  // namespace

// Returns minus the code, so a caller can record an error and return it in one statement. The code
// is expected positive; 0 records nothing and returns 0. A null fmt means no detail text.
int err_tvl(int16_t code, const char* fmt, ...) {
    char detail[256] = "";
    if (fmt != nullptr) {
        va_list ap;
        va_start(ap, fmt);
        // Formatting into a local buffer first lets the arguments point at Errmes itself, which
        // may be overwritten further down. Longer text is cut to 255 bytes.
        vsnprintf(detail, sizeof detail, fmt, ap);
        va_end(ap);
    }

    // This stands before the test for code 0, so such calls still appear in the trace.
    if (tvl::log::enabled(tvl::log::GENERAL)) {
        char when[64] = "";
        time_t now = time(nullptr);
        struct tm local;
        if (localtime_r(&now, &local) != nullptr) strftime(when, sizeof when, "%x %X", &local);
        const char* text = message(0, 13, code);
        tvl::log::trace(tvl::log::GENERAL, "err_tvl(%d,%s) at %s - Error %d='%s'", code, detail,
                        when, code, text);
    }
    if (code == 0) return 0;

    // The first error wins. After err_tvl(20, "a.txt") and then err_tvl(26, "x"), Errtvl is still
    // 20 and Errmes "a.txt", while Vstat1 is 26 and the second call returns -26.
    if (Errtvl != 0) {
        tvl::log::trace(tvl::log::GENERAL, "err_tvl keep error Errtvl:%i Errmes:%s", Errtvl,
                        Errmes);
    } else {
        // The older error has to move to the 1 variables before the 0 variables take the new one,
        // otherwise it would be lost.
        SErrtvl1 = SErrtvl0;
        memcpy(SErrmes1, SErrmes0, sizeof SErrmes1);
        if (detail[0] != '\0') {
            memcpy(Errmes, detail, sizeof Errmes);
            memcpy(SErrmes0, detail, sizeof SErrmes0);
        }
        Errtvl = code;
        SErrtvl0 = code;
    }
    // Set for a kept error too, so Vstat1 always matches the value this call returns.
    Vstat1 = code;

    // Codes 6 and 20 are recorded like others but leave here, without the context flush and the
    // call stack collection.
    if (code == 6 || code == 20) return -code;
    // Code 31 does not return here: after the dump it goes on to the same context and call stack
    // steps as other codes.
    if (code == 31) {
        tvl::log::trace(tvl::log::GENERAL, "no more memory available");
        tvg_dump();
    }
    if (tvl::log::enabled(tvl::log::GENERAL)) flushContext(2, detail);
    collect_call_stack();
    return -code;
}

// The UTF-16 counterpart of err_tvl: same sign of the result and same rule that the first error
// stays. It writes no trace, collects no call stack and leaves SErrtvl0 and SErrmes0 alone, so
// get_last_errtvl does not report its code.
int err_tvl_stu(int16_t code, const char16_t* text) {
    if (code == 0) return 0;
    // Both must be clear, so a text left in StuErrmes also blocks recording, even with Errtvl at
    // 0. A null or empty text still records the code.
    if (StuErrmes[0] == 0 && Errtvl == 0) {
        if (text != nullptr && text[0] != 0) {
            size_t n = 0;
            // Stops at 254 units, which leaves room for the zero unit within the 258 of StuErrmes.
            for (; n < 254 && text[n] != 0; ++n) StuErrmes[n] = text[n];
            StuErrmes[n] = 0;
        }
        Errtvl = code;
    }
    Vstat1 = code;
    return -code;
}

// Has to be called once an error is dealt with, or err_tvl will keep the old one instead of
// recording the next. The history goes back one step: with 20 as the only error ever recorded,
// get_last_errtvl gives 0 afterwards.
int raz_err() {
    SErrtvl0 = SErrtvl1;
    memcpy(SErrmes0, SErrmes1, sizeof SErrmes0);
    Errmes[0] = '\0';
    StuErrmes[0] = 0;
    Errtvl = 0;
    Vstat1 = 0;
    Verrl = 0;
    Verrp[0] = '\0';
    return 0;
}

// Returns minus the mapped code and changes only Tvlerrno and Vstat1; Errtvl stays as it is until
// the caller passes the code to err_tvl. ENOSPC, for example, sets Vstat1 to 44 and returns -44.
int set_vstat1(int sys_errno) {
    Tvlerrno = sys_errno;
    // No errno is known here, so the general system error 25 is set without a lookup or a trace
    // line.
    if (sys_errno == 0) {
        Vstat1 = 25;
        return -25;
    }
    auto it = MapSysToTvlError::statErrors.find(sys_errno);
    if (it != MapSysToTvlError::statErrors.end()) {
        tvl::log::trace(tvl::log::GENERAL, "System error:%i - %s", sys_errno, it->second.second);
        Vstat1 = it->second.first;
    } else {
        tvl::log::trace(tvl::log::GENERAL, "System error:%i - Unknown error:%i", sys_errno,
                        sys_errno);
        // An errno without a row also becomes 25; its number stays readable through Tvlerrno,
        // which gt_erm prints for that code.
        Vstat1 = 25;
    }
    return -Vstat1;
}

// out must have room for 256 bytes. The parts follow in a fixed order, each only if present:
// detail text, message of the code, system number, UTF-16 text. When space runs out the later
// parts are cut or dropped.
void gt_erm(char* out) {
    size_t len = 0;
    out[0] = '\0';
    if (Errmes[0] != '\0') {
        append(out, len, Errmes);
        append(out, len, " : ");
    }
    if (Errtvl != 0) {
        append(out, len, message(0, 13, Errtvl));
        // For these codes the message alone does not tell the cause, so the errno follows: 5
        // prints as "(  5 )". A three-digit number takes 7 bytes, and 248 + 7 = 255 just fits, so
        // it is not cut short.
        if ((Errtvl == 23 || Errtvl == 25 || Errtvl == 138) && len <= 248) {
            char number[32];
            snprintf(number, sizeof number, "( %2d )", Tvlerrno);
            append(out, len, number);
        }
    }
    if (StuErrmes[0] != 0) {
        append(out, len, " : ");
        append(out, len, "\n");
        append_stu(out, len);
    }
}

// Gives the detail text alone, without the message of the code. Errmes comes first and StuErrmes
// counts only when Errmes is empty; with both empty, out is an empty string. out needs 256 bytes,
// as for gt_erm.
void get_UtfErrorMessage(char* out) {
    size_t len = 0;
    out[0] = '\0';
    if (Errmes[0] != '\0')
        append(out, len, Errmes);
    else if (StuErrmes[0] != 0)
        append_stu(out, len);
}

int get_last_errtvl() { return SErrtvl0; }

// The pointer leads to the shared buffer itself, whose text changes with a later err_tvl or
// raz_err; copy it to keep it.
const char* get_last_errmes() { return SErrmes0; }

// Does not return. The pending detail text comes before the caller's text, and a non-zero Tvlerrno
// follows in parentheses; a null text prints as empty.
void final_error(const char* text) {
    fputs("\r\n", stderr);
    if (Errmes[0] != '\0') fprintf(stderr, "%s :", Errmes);
    fprintf(stderr, " %s", text != nullptr ? text : "");
    if (Tvlerrno != 0) fprintf(stderr, "(%d)", Tvlerrno);
    fputs("\r\n", stderr);
    exit(1);
}

void throwException(int status) {
    // Either sign is accepted, so the negative result of err_tvl can be passed as it is. Status 0
    // also throws, as ERDEFException, so callers must test for success first.
    switch (labs(static_cast<long>(status))) {
        case 20: throw PAFICException();
        case 26: throw ERINTException();
        case 31: throw PLUMEMException();
        default: throw ERDEFException();
    }
}

// Each index here must agree with the case in throwException that throws the class. The text is
// the fixed one from the table; the detail of the failure stays in Errmes.
const char* PAFICException::what() const noexcept { return errorMessages[20]; }
const char* ERINTException::what() const noexcept { return errorMessages[26]; }
const char* PLUMEMException::what() const noexcept { return errorMessages[31]; }
const char* ERDEFException::what() const noexcept { return errorMessages[0]; }
