// The legacy scanner, written by hand: the rules below are tried in priority order at each
// position, the longest match winning and the earlier rule between equal lengths.
//   1 line end            2 blank, tab, or line end followed by "&" (continuation)
//   3 ":"                 4 "::"            5 ".."
//   6 string in double or single quotes, on one line
//   7 decimal number      8 digits and a point      9 digits
//  10 "#!" comment kept   11 "#" comment dropped (both up to a line end)
//  12 keyword or identifier                          13 any other character
#include "store/scanner.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "foundation/catalogue.h"
#include "foundation/encodings.h"
#include "foundation/errors.h"
#include "foundation/strings.h"
#include "store/driver.h"
#include "store/lookahead.h"
#include "store/source.h"
#include "store/toktab.h"
#include "values/dcb.h"

gram_value gra_lval = {0, 0, 0, 0};
int Debinst_flag = 1;

namespace legacy_scanner {
int CurCar = 0;
int EtCpt = 0;
char upTok[BUFFER] = {};
char str[BUFFER] = {};
int tokN = 0;
int tokR = 0;
}  // namespace legacy_scanner

using namespace legacy_scanner;

namespace {

using namespace scan_chars;

constexpr int NAME_MAX = 254;      // longest name the name pool keeps whole
constexpr int STRING_CHARS = 257;  // longest string, its quotes included, in characters

source_lookahead Ahead;  // bytes of the source read but not yet consumed
int Line = 1;  // line counter: 1 plus every line end consumed

int Last_byte = -1;          // the last byte consumed, -1 before the first
gram_value Last_line_end{};  // the place of the last line end consumed
bool Ended = false;          // the end of the text was delivered

int peek(size_t k) { return Ahead.peek(k); }
void advance(size_t n) {
    if (n > 0) Last_byte = peek(n - 1);
    Ahead.advance(n);
}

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
    gra_lval = {value, 0, line, CurCar};
    return token;
}

// A line end token (its line end already consumed and counted); a new statement begins.
int emit_line_end(int column) {
    gra_lval = {10, 0, Line + Start_line - EtCpt - 1, column};
    CurCar = 0;
    Debinst_flag = 1;
    return 10;
}

// A fatal error: the catalogue message of chapter 13, the line flagged, the compilation stops.
[[noreturn]] void fatal(int number) {
    Verrl = token_line();
    NumCol = CurCar + 1;
    gra_error(message(0, 13, number));
    gram_stop(Pgct);
}

// A token the scanner cannot hold or store whole: a syntax error that stops the compilation.
[[noreturn]] void refuse(const char* what, int length) {
    Verrl = token_line();
    NumCol = CurCar + 1;
    gra_error(message(0, 21, 18));
    err_tvl(5, "%s of %d bytes at line %d", what, length, Verrl);
    gram_stop(Pgct);
}

int stored(int status) {
    if (Pgct == nullptr) fatal(26);
    if (status < 0) fatal(-status);
    return status;
}

// Exponent at k (E or e, an optional sign, digits): its length, 0 when there is none.
size_t exponent(size_t k) {
    const int c = peek(k);
    if (c != 'e' && c != 'E') return 0;
    size_t n = 1;
    if (peek(k + n) == '+' || peek(k + n) == '-') ++n;
    if (!is_digit(peek(k + n))) return 0;
    while (is_digit(peek(k + n))) ++n;
    return n;
}

size_t digits(size_t k) {
    size_t n = 0;
    while (is_digit(peek(k + n))) ++n;
    return n;
}

// Copies the next `length` bytes into str, refusing a text that does not fit.
void take_text(size_t length, const char* what) {
    if (length >= sizeof str) refuse(what, static_cast<int>(length));
    std::memcpy(str, Ahead.at(0), length);
    str[length] = 0;
}

int decimal_literal(size_t length) {
    take_text(length, "number");
    s_dcb value;
    if (strdcb(&value, str) != 0) fatal(51);
    const int index = stored(stfdcb(Pgct, &value));
    return emit(tok::number, index, length);
}

int integer_literal(size_t length) {
    take_text(length, "number");
    double value = 0;
    for (const char* p = str; *p != 0; ++p) value = value * 10 + (*p - '0');
    if (value > -2147483648.0 && value < 2147483647.0) {
        const int index = stored(stfint(Pgct, static_cast<int32_t>(value)));
        return emit(tok::integer, index, length);
    }
    return decimal_literal(length);
}

// Rules 7, 8 and 9 from a digit or from a point followed by a digit.
int number() {
    const size_t whole = digits(0);
    if (whole == 0) {  // a point and digits
        const size_t fraction = 1 + digits(1);
        return decimal_literal(fraction + exponent(fraction));
    }
    if (peek(whole) == '.') {
        if (is_digit(peek(whole + 1))) {
            const size_t end = whole + 1 + digits(whole + 1);
            return decimal_literal(end + exponent(end));
        }
        if (const size_t e = exponent(whole + 1); e != 0) return decimal_literal(whole + 1 + e);
        // Digits and a point: a range ("1..5") keeps the digits alone.
        if (peek(whole + 1) == '.') return integer_literal(whole);
        return decimal_literal(whole + 1);
    }
    if (const size_t e = exponent(whole); e != 0) return decimal_literal(whole + e);
    return integer_literal(whole);
}

// Rule 6, or the quote alone when the string is not closed on its line.
int string_literal(int quote) {
    size_t n = 1;
    for (int c; (c = peek(n)) != quote; ++n)
        if (c < 0 || c == '\n' || c == 0) return emit(quote, quote, 1);
    const size_t length = n + 1;  // quotes included
    const size_t inner = n - 1;
    int index = 0;
    if (inner >= sizeof str || utflen(std::string(Ahead.at(0), length).c_str()) >
                                   STRING_CHARS) {
        // Reported, not fatal: the compilation fails, the scanning goes on.
        Verrl = token_line();
        gra_error(message(0, 13, 159));
        str[0] = 0;
    } else {
        std::memcpy(str, Ahead.at(1), inner);
        str[inner] = 0;
        index = stored(stfstr(Pgct, str));
    }
    return emit(tok::string, index, length);
}

// Rules 10 and 11, or the "#" alone when no line end follows.
int comment() {
    size_t n = 1;
    for (int c; (c = peek(n)) != '\n'; ++n)
        if (c < 0) return emit('#', '#', 1);
    if (peek(1) == '!') {
        // Kept with its "#!" but without the line end, which then ends the statement.
        for (size_t k = 0; k < n; ++k)
            if (Ahead.at(k)[0] == 0) refuse("comment holding a zero byte", static_cast<int>(n));
        take_text(n, "comment");
        const int index = stored(stfstrcomment(Pgct, str));
        return emit(tok::comment, index, n);
    }
    token_line();
    const int column = CurCar + static_cast<int>(n) + 1;
    advance(n + 1);
    ++Line;
    return emit_line_end(column);
}

// Rule 12.
int word() {
    size_t n = 0;
    while (is_word(peek(n))) ++n;
    if (n > NAME_MAX) refuse("word", static_cast<int>(n));
    for (size_t k = 0; k < n; ++k) {
        const char c = Ahead.at(k)[0];
        upTok[k] = c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c;
    }
    upTok[n] = 0;
    const tokstr* keyword = findTokenEntry(upTok);
    if (peek(n) == '$') {
        upTok[n] = '$';
        upTok[n + 1] = 0;
        if (const tokstr* with_dollar = findTokenEntry(upTok); with_dollar != nullptr) {
            keyword = with_dollar;
            ++n;
        } else {
            upTok[n] = 0;
        }
    }
    if (keyword != nullptr) {
        tokN = keyword->code;
        tokR = keyword->token;
        return emit(keyword->token, keyword->code, n);
    }
    const int position = stored(stfide(Pgct, upTok));
    return emit(tok::identif, position, n);
}

int scan() {
    for (;;) {
        const int c = peek(0);
        switch (c) {
            case -1:
                // A text that ends with a line end ends on its last line, after its last byte.
                gra_lval = Last_byte == '\n' ? Last_line_end : gram_value{0, 0, Line + Start_line - EtCpt, CurCar};
                Ended = true;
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
                Last_line_end = {0, 0, Line + Start_line - EtCpt - 1, CurCar + 1};
                if (Debinst_flag != 0) {
                    CurCar = 0;
                    continue;
                }
                return emit_line_end(CurCar + 1);
            case ' ':
            case '\t':
                advance(1);
                ++CurCar;
                continue;
            case ':':
                if (peek(1) == ':') return emit(tok::dbl_colon, 0, 2);
                if (Debinst_flag != 0) {
                    advance(1);
                    continue;
                }
                emit(':', ':', 1);
                Debinst_flag = 1;
                return ':';
            case '.':
                if (peek(1) == '.') return emit(tok::dbl_period, 0, 2);
                if (is_digit(peek(1))) return number();
                return emit('.', '.', 1);
            case '"':
            case '\'':
                return string_literal(c);
            case '#':
                return comment();
            case 0:
                refuse("zero byte", 1);
            default:
                if (is_digit(c)) return number();
                if (is_letter(c) || c == '_') return word();
                return emit(c, c, 1);
        }
    }
}

}  // namespace

int gra_lex() { return scan(); }

void gra_init() {
    Ahead.reset();
    Line = 1;
    CurCar = 0;
    EtCpt = 0;
    Last_byte = -1;
    Last_line_end = {};
    Ended = false;
}

bool gra_ended() { return Ended; }

char upToken(char* buffer, int size, const char* text, int* length) {
    int n = 0;
    const auto* s = reinterpret_cast<const unsigned char*>(text);
    while (n < size - 1) {
        const unsigned char c = s[n];
        if ((Caractyp[c] & (CT_LETTER | CT_DIGIT)) == 0 && c != '_' && c != '$') break;
        buffer[n] = static_cast<char>((Caractyp[c] & CT_LOWER) != 0 ? c - 32 : c);
        ++n;
    }
    if (size > 0) buffer[n] = 0;
    *length = n;
    return static_cast<char>(s[n]);
}
