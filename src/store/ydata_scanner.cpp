// The YData scanner, written by hand: the rules below are tried in priority order at each
// position, the longest match winning and the earlier rule between equal lengths.
//   1 line end        2 blank, tab, or line end followed by "&" (continuation)
//   3 "@YYYY-MM-DDThh:mm:ss[.fff]Z@" date-time      4 "@@" null date-time
//   5 string in double or single quotes, on one line
//   6 digits (possibly none), a point, digits       7 digits
//   8 keyword or identifier (an ASCII letter, then letters, digits, "_")
//   9 any other byte, as a one-character token
#include "store/ydata_scanner.h"

#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "foundation/catalogue.h"
#include "foundation/designation.h"
#include "foundation/errors.h"
#include "foundation/fsqops.h"
#include "foundation/log.h"
#include "foundation/memgroup.h"
#include "foundation/strings.h"
#include "store/driver.h"
#include "store/scanner.h"
#include "store/lookahead.h"
#include "store/source.h"
#include "values/date.h"
#include "values/dcb.h"

gram_value yda_lval = {0, 0, 0, 0};

namespace ydata_scanner {
int CurCar = 0;
int EtCpt = 0;
char upTok[BUFFER] = {};
char str[BUFFER] = {};
int tokN = 0;
int tokR = 0;
int Maxtok = -1;

using namespace ydata_tok;
tokstr_ydata Toktab[] = {
    {"And", "AND", 1, 60, dand},          {"abs", "ABS", 1, 30, wn},
    {"ascii", "ASCII", 1, 39, wn},        {"Between", "BETWEEN", 1, 191, between},
    {"char", "CHAR", 1, 47, wn},          {"day", "DAY", 1, 42, wn},
    {"Eq", "EQ", 4, 271, eq},             {"False", "FALSE", 1, 209, boolean},
    {"Gt", "GT", 4, 267, gt},             {"Ge", "GE", 4, 268, ge},
    {"Div", "DIV", 4, 261, divide},       {"In", "IN", 1, 98, in},
    {"Le", "LE", 4, 270, le},             {"Left", "LEFT", 1, 55, wn},
    {"Like", "LIKE", 1, 190, like},       {"Lower", "LOWER", 1, 96, w1_fn},
    {"Lt", "LT", 4, 269, lt},             {"Mod", "MOD", 1, 32, mod},
    {"month", "MONTH", 1, 41, wn},        {"Mul", "MUL", 4, 260, mul},
    {"Ne", "NE", 4, 272, ne},             {"not", "NOT", 4, 257, tnot},
    {"Null", "NULL", 1, 217, nulldate},   {"Or", "OR", 4, 264, dor},
    {"Pow", "POW", 4, 262, w2_fn},        {"Right", "RIGHT", 1, 56, wn},
    {"Substring", "SUBSTRING", 1, 57, wn}, {"True", "TRUE", 1, 210, boolean},
    {"Upper", "UPPER", 1, 95, w1_fn},     {"len", "LEN", 1, 37, wn},
    {"round", "ROUND", 1, 33, wn},        {"year", "YEAR", 1, 40, wn},
    {nullptr, nullptr, 0, 0, 0},
};
}  // namespace ydata_scanner

using namespace ydata_scanner;

namespace {

using namespace scan_chars;

// Longest name the name pool keeps whole.
constexpr size_t LONGEST_NAME = 254;

uint32_t TableGroup = 0;  // memory group of the prepared keyword table
std::FILE* DebugFile = nullptr;

source_lookahead Ahead;  // bytes of the source read but not yet consumed
int Line = 1;  // line counter: 1 plus every line end consumed

int peek(size_t k) { return Ahead.peek(k); }
void advance(size_t n) { Ahead.advance(n); }

// Line of a token that is not a line end; the first token of a statement starts it.
int token_line() {
    if (Debinst_flag != 0) {
        Debinst_flag = 0;
        EtCpt = 0;
    }
    return Line + Start_line - EtCpt;
}

// Consumes `length` bytes and returns token with value; the column is CurCar after the token.
int emit(int token, int value, size_t length) {
    const int line = token_line();
    CurCar += static_cast<int>(length);
    advance(length);
    yda_lval = {value, 0, line, CurCar};
    return token;
}

// A refused text: the message through yda_error at the current token, then the compilation
// stops (the driver turns it into a syntax error).
[[noreturn]] void refuse(const char* text) {
    Verrl = token_line();
    NumCol = CurCar + 1;
    yda_error(text);
    gram_stop(Pgct);
}

// A token the scanner cannot hold whole: refused rather than cut.
[[noreturn]] void too_long(const char* what, size_t length) {
    err_tvl(5, "%s of %zu bytes at line %d", what, length, Line + Start_line - EtCpt);
    refuse(message(0, 21, 18));
}

int stored(int status) {
    if (Pgct == nullptr) refuse(message(0, 13, 26));
    if (status < 0) refuse(message(0, 13, -status));
    return status;
}

size_t digits(size_t k) {
    size_t n = 0;
    while (is_digit(peek(k + n))) ++n;
    return n;
}

// Rule 3: the length of a date-time literal at the cursor, 0 when there is none; `fraction`
// receives the offset of its ".fff" (0 without).
size_t datetime_length(size_t* fraction) {
    // '9' stands for a digit; the rest must match as written.
    static constexpr const char FORM[] = "@9999-99-99T99:99:99";
    size_t n = 0;
    for (; FORM[n] != 0; ++n) {
        const int c = peek(n);
        if (FORM[n] == '9' ? !is_digit(c) : c != FORM[n]) return 0;
    }
    *fraction = 0;
    if (peek(n) == '.' && is_digit(peek(n + 1)) && is_digit(peek(n + 2)) && is_digit(peek(n + 3))) {
        *fraction = n;
        n += 4;
    }
    if (peek(n) != 'Z' || peek(n + 1) != '@') return 0;
    return n + 2;
}

int datetime_literal(size_t length, size_t fraction) {
    // The text between the "@", without the fraction, "Z" kept.
    std::string text(Ahead.at(1), length - 2);
    if (fraction != 0) text.erase(fraction - 1, 4);
    std::memcpy(str, text.c_str(), text.size() + 1);
    s_dtm dtm{};
    uint64_t stamp = 0;
    // A month, day or time of day that does not exist is refused like an impossible date; it
    // would otherwise compile to the null date-time. str2dtm answers such a text with a record
    // of zeros, which only the all-zero text may give.
    const bool zero_text = text.compare(0, 19, "0000-00-00T00:00:00") == 0;
    if (str2dtm(str, &dtm) < 0 ||
        (!zero_text && dtm.year == 0 && dtm.month == 0 && dtm.day == 0 && dtm.hours == 0 &&
         dtm.minutes == 0 && dtm.seconds == 0) ||
        dtm2timestamp(&dtm, &stamp) < 0)
        refuse(message(0, 13, 56));
    const int index = stored(stflargeint(Pgct, static_cast<int64_t>(stamp)));
    return emit(ydata_tok::datetime, index, length);
}

// Rule 5, or the quote alone when the string is not closed on its line.
int string_literal(int quote) {
    size_t n = 1;
    for (int c; (c = peek(n)) != quote; ++n)
        if (c < 0 || c == '\n') return emit(quote, quote, 1);
    const size_t inner = n - 1;
    if (inner >= sizeof str) too_long("string", inner);
    std::memcpy(str, Ahead.at(1), inner);
    str[inner] = 0;
    if (std::memchr(str, 0, inner) != nullptr) refuse(message(0, 21, 18));
    const int index = stored(stfstr(Pgct, str));
    return emit(ydata_tok::string, index, n + 1);
}

int decimal_literal(size_t length) {
    if (length >= sizeof str) too_long("number", length);
    char text[BUFFER];
    std::memcpy(text, Ahead.at(0), length);
    text[length] = 0;
    s_dcb value;
    if (strdcb(&value, text) != 0) refuse(message(0, 13, 51));
    const int index = stored(stfdcb(Pgct, &value));
    return emit(ydata_tok::number, index, length);
}

// Rules 6 and 7 from a digit, or from a point followed by a digit.
int number() {
    const size_t whole = digits(0);
    if (peek(whole) == '.' && is_digit(peek(whole + 1)))
        return decimal_literal(whole + 1 + digits(whole + 1));
    double value = 0;
    for (size_t k = 0; k < whole; ++k) value = value * 10 + (Ahead.at(k)[0] - '0');
    if (value > -2147483648.0 && value < 2147483647.0) {
        const int index = stored(stfint(Pgct, static_cast<int32_t>(value)));
        return emit(ydata_tok::integer, index, whole);
    }
    return decimal_literal(whole);
}

// Rule 8.
int word() {
    size_t n = 0;
    while (is_word(peek(n))) ++n;
    if (n > LONGEST_NAME) too_long("word", n);
    upTokens(upTok, sizeof upTok, std::string(Ahead.at(0), n).c_str());
    int code = 0;
    int token = 0;
    if (findTokenYdata(upTok, &code, &token) == 1) {
        tokN = code;
        tokR = token;
        return emit(token, code, n);
    }
    const int position = stored(stfide(Pgct, upTok));
    return emit(ydata_tok::identif, position, n);
}

int scan() {
    for (;;) {
        const int c = peek(0);
        switch (c) {
            case -1:
                yda_lval = {0, 0, Line + Start_line - EtCpt, CurCar};
                return 0;
            case '\n':
                if (peek(1) == '&') {
                    advance(2);
                    ++Line;
                    ++CurCar;
                    ++EtCpt;
                    continue;
                }
                advance(1);
                ++Line;
                if (Debinst_flag != 0) {
                    CurCar = 0;
                    continue;
                }
                yda_lval = {10, 0, Line + Start_line - EtCpt - 1, CurCar + 1};
                CurCar = 0;
                Debinst_flag = 1;
                return 10;
            case ' ':
            case '\t':
                advance(1);
                ++CurCar;
                continue;
            case '@': {
                size_t fraction = 0;
                if (const size_t n = datetime_length(&fraction); n != 0)
                    return datetime_literal(n, fraction);
                if (peek(1) == '@') {
                    const int index = stored(stflargeint(Pgct, 0));
                    return emit(ydata_tok::datetime, index, 2);
                }
                return emit('@', '@', 1);
            }
            case '"':
            case '\'':
                return string_literal(c);
            case '.':
                if (is_digit(peek(1))) return number();
                return emit('.', '.', 1);
            case 0:
                refuse(message(0, 21, 18));
            default:
                if (is_digit(c)) return number();
                if (is_letter(c)) return word();
                return emit(c, c, 1);
        }
    }
}

// Opens the debug trace file of this process in the log directory; null when it cannot.
std::FILE* open_debug_file() {
    const std::string name = "yda_debug" + std::to_string(getpid());
    s_chf chf;
    if (getFileCanonicalPath(&chf, "log", name.c_str(), "tra", "!", "", nullptr) < 0) return nullptr;
    char path[1024] = "";
    if (file_server::pt_fsq(chf.canonical, path) < 0 || path[0] == 0) return nullptr;
    std::FILE* f = tvl::log::open_private_file(path, false);
    return f;
}

}  // namespace

int yda_lex() { return scan(); }

void yda_init() {
    if (DebugFile != nullptr) {
        std::fclose(DebugFile);
        DebugFile = nullptr;
    } else if (ydatadebug != 0) {
        DebugFile = open_debug_file();
    }
    yda_restart();
}

void yda_restart() {
    Ahead.reset();
    Line = 1;
    CurCar = 0;
    EtCpt = 0;
}

std::FILE* yda_debug_file() { return DebugFile; }

int tokcmp(const tokstr_ydata* a, const tokstr_ydata* b) { return std::strcmp(a->upname, b->upname); }

int iniTokTabYdata() {
    if (Maxtok >= 0) return static_cast<int>(TableGroup);
    const uint32_t group = tvg_get(nullptr, nullptr, 0, "iniTokTabYdata");
    if (group == 0) return -(Vstat1 != 0 ? Vstat1 : 31);
    int count = 0;
    while (Toktab[count].name != nullptr) ++count;
    std::sort(Toktab, Toktab + count,
              [](const tokstr_ydata& a, const tokstr_ydata& b) { return tokcmp(&a, &b) < 0; });
    TableGroup = group;
    Maxtok = count - 1;
    return static_cast<int>(group);
}

int findTokenYdata(const char* word, int* code, int* token) {
    int low = 0;
    int high = Maxtok;
    while (low <= high) {
        const int middle = low + (high - low) / 2;
        const int order = std::strcmp(word, Toktab[middle].upname);
        if (order == 0) {
            *code = Toktab[middle].code;
            *token = Toktab[middle].token;
            return 1;
        }
        if (order < 0)
            high = middle - 1;
        else
            low = middle + 1;
    }
    return 0;
}

int upTokens(char* destination, size_t size, const char* source) {
    if (size == 0) return 0;
    size_t n = 0;
    const auto* s = reinterpret_cast<const unsigned char*>(source);
    for (; n < size - 1; ++n) {
        const unsigned char c = s[n];
        if ((Caractyp[c] & (CT_LETTER | CT_DIGIT)) == 0 && c != '_' && c != '$') break;
        destination[n] = static_cast<char>((Caractyp[c] & CT_LOWER) != 0 ? c - 32 : c);
    }
    destination[n] = 0;
    return 0;
}
