// The mail tool's scanner. Five modes follow the input's structure:
//   header name   words (header names and MIME words from the token table), ":", quoted strings
//   header value  the rest of the line (From, Subject), leading spaces skipped
//   addresses     runs holding "@" (To, Cc, Bcc), ";"
//   body          text lines; "##" at a line's start stands for "#"
//   part          after a line end followed by "#": "#", "<", type words, "/", "[description]",
//                 the file name, ";" "=" parameters
// LF is the only line end; two of them end the header. The longest match wins, then the
// earlier rule.
//
// A text the pools would cut (a body line or quoted string over 256 characters, a word, value,
// address or description over 254 bytes), a quoted string or description over the 263
// characters of the work area, text that is not UTF-8 where it goes to the string pool, a zero
// byte, or a control character inside an address is refused: the line is named on standard
// error and the grammar gets an invalid token, so nothing is sent.
#include <cstdio>
#include <cstring>
#include <string>

#include "foundation/encodings.h"
#include "foundation/errors.h"
#include "melgra.h"
#include "melin.h"
#include "store/build.h"

namespace tvlpost {
namespace {

enum lex_mode { HEADER_NAME, HEADER_VALUE, ADDRESSES, BODY, PART };

constexpr size_t WORK_AREA = 263;  // longest quoted string or description
constexpr size_t NAME_MAX = 254;   // longest text the name pool keeps whole
constexpr int LINE_UNITS = 256;    // longest text the string pool keeps whole
constexpr size_t LINE_BYTES = 3 * LINE_UNITS;  // no longer line can fit

FILE* Input = nullptr;
std::string Ahead;  // bytes read and not consumed yet, from At
size_t At = 0;
bool Ended = false;
lex_mode Mode = HEADER_NAME;
int Line = 1;       // line of the next byte
int Last_name = 0;  // token of the last word in header-name mode

int peek(size_t k) {
    while (Ahead.size() - At <= k) {
        if (Ended) return -1;
        const int c = std::fgetc(Input);
        if (c == EOF) {
            Ended = true;
            return -1;
        }
        Ahead.push_back(static_cast<char>(c));
    }
    return static_cast<unsigned char>(Ahead[At + k]);
}

void take(size_t n) {
    for (size_t k = 0; k < n; ++k)
        if (Ahead[At + k] == '\n') ++Line;
    At += n;
    if (At > 4096) {
        Ahead.erase(0, At);
        At = 0;
    }
}

bool is_word(int c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           (c > 0 && std::strchr("!#$%&'*+-^_`{|}~", c) != nullptr);
}

bool is_blank(int c) { return c == ' ' || c == '\t'; }

int refuse(const char* why) {
    std::fprintf(stderr, "tvlpost: line %d: %s\n", Line, why);
    return MELGRAUNDEF;
}

bool has_eight_bit(const std::string& text) {
    for (unsigned char c : text)
        if (c >= 0x80) return true;
    return false;
}

// The token of a text for the name pool (its position as value).
int name_token(int token, const std::string& text, size_t length) {
    if (text.size() > NAME_MAX) return refuse("text longer than 254 bytes");
    if (text.find('\0') != std::string::npos) return refuse("zero byte");
    const int position = stfide(Melgct, text.c_str());
    if (position < 0) return refuse(Errmes);
    take(length);
    melgralval = position;
    return token;
}

// The token of a text for the string pool (a line or a quoted text, as `what` says).
int string_token(int token, const std::string& text, size_t length, const std::string& what) {
    if (text.find('\0') != std::string::npos) return refuse("zero byte");
    const int units = utflen(text.c_str());
    if (units < 0) return refuse("text that is not UTF-8");
    if (units > LINE_UNITS) return refuse((what + " longer than 256 characters").c_str());
    const int position = stfstr(Melgct, text.c_str());
    if (position < 0) return refuse(Errmes);
    take(length);
    melgralval = position;
    return token;
}

int single(int c) {
    take(1);
    melgralval = c;
    return c;
}

int word() {
    size_t n = 0;
    while (is_word(peek(n))) {
        if (++n > NAME_MAX) return refuse("word longer than 254 bytes");
    }
    const std::string text(Ahead, At, n);
    int code = 0;
    int token = 0;
    if (find_tok(text.c_str(), &code, &token) == 1) {
        take(n);
        melgralval = code;
        return token;
    }
    return name_token(TOKEN, text, n);
}

// A double quote, characters other than a double quote or backslash (line ends included) or a
// backslash and any character but a line end, and a double quote; escapes are kept as written.
int quoted() {
    size_t k = 1;
    for (;;) {
        const int c = peek(k);
        if (c < 0) return single('"');
        if (c == '"') break;
        if (c == '\\') {
            const int escaped = peek(k + 1);
            if (escaped < 0 || escaped == '\n') return single('"');
            k += 2;
        } else {
            ++k;
        }
        if (k - 1 > WORK_AREA) return refuse("quoted text longer than 263 characters");
    }
    const std::string text(Ahead, At + 1, k - 1);
    return string_token(has_eight_bit(text) ? STRNG8 : STRING, text, k + 1, "quoted text");
}

// The bytes from offset `from` to the line end, at most `limit` + 1 of them.
std::string rest_of_line(size_t from, size_t limit) {
    size_t n = 0;
    for (int c; (c = peek(from + n)) >= 0 && c != '\n' && n <= limit;) ++n;
    return std::string(Ahead, At + from, n);
}

int line_end() {
    take(1);
    melgralval = 0;
    return CRLF;
}

int header_name() {
    for (;;) {
        const int c = peek(0);
        if (c < 0) return 0;
        if (is_blank(c)) {
            take(1);
            continue;
        }
        if (c == '\n') return line_end();
        if (c == ':') {
            Mode = Last_name == ENTTOK ? HEADER_VALUE : ADDRESSES;
            return single(':');
        }
        if (c == '"') return quoted();
        if (c == 0) return refuse("zero byte");
        if (is_word(c)) {
            const int token = word();
            Last_name = token;
            return token;
        }
        return single(c);
    }
}

// The end of a header line: two line ends end the header.
int header_line_end() {
    if (peek(1) == '\n') {
        take(2);
        Mode = BODY;
        melgralval = 0;
        return ENDFLD;
    }
    Mode = HEADER_NAME;
    return line_end();
}

int header_value() {
    while (peek(0) == ' ') take(1);
    const int c = peek(0);
    if (c < 0) return 0;
    if (c == '\n') return header_line_end();
    const std::string value = rest_of_line(0, NAME_MAX);
    if (value.size() > NAME_MAX) return refuse("header value longer than 254 bytes");
    return name_token(MYCOCO, value, value.size());
}

// Address characters: no blank, ";", line end or other control character.
bool in_address(int c) { return c > 32 && c != ';' && c != 127; }

int addresses() {
    for (;;) {
        const int c = peek(0);
        if (c < 0) return 0;
        if (is_blank(c)) {
            take(1);
            continue;
        }
        if (c == '\n') return header_line_end();
        if (c == ';') return single(';');
        size_t n = 0;
        bool at_sign = false;
        for (int a; in_address(a = peek(n));) {
            at_sign = at_sign || a == '@';
            if (++n > NAME_MAX) return refuse("address longer than 254 bytes");
        }
        if (at_sign) {
            const int stop = peek(n);
            if (stop == 127 || (stop >= 0 && stop < 32 && stop != '\n' && !is_blank(stop)))
                return refuse("control character in an address");
            return name_token(MYCOCO, std::string(Ahead, At, n), n);
        }
        // Without "@": as in header-name mode, which the grammar refuses.
        if (c == '"') return quoted();
        if (c == 0) return refuse("zero byte");
        if (is_word(c)) return word();
        return single(c);
    }
}

// A line end followed by "#" (and not "##") starts part descriptions.
bool part_follows() { return peek(0) == '#' && peek(1) != '#'; }

int text_line(size_t from) {
    const std::string text = rest_of_line(from, LINE_BYTES);
    if (text.size() > LINE_BYTES) return refuse("line longer than 256 characters");
    return string_token(has_eight_bit(text) ? TXT8 : MYCOCO, text, from + text.size(), "line");
}

int body() {
    const int c = peek(0);
    if (c < 0) return 0;
    if (c == '\n') {
        const int token = line_end();
        if (part_follows()) Mode = PART;
        return token;
    }
    if (c == '#' && peek(1) == '#') return text_line(1);
    // Only the first body line can start with one "#": scanned as a word, which the grammar
    // refuses.
    if (c == '#') return word();
    return text_line(0);
}

int part() {
    for (;;) {
        const int c = peek(0);
        if (c < 0) return 0;
        if (is_blank(c)) {
            take(1);
            continue;
        }
        if (c == '\n') {
            const int token = line_end();
            Mode = part_follows() ? PART : BODY;
            return token;
        }
        if (c == '#' && !is_word(peek(1))) {
            take(1);
            melgralval = 0;
            return PRTDEB;
        }
        if (c == '[') {
            size_t n = 1;
            for (int d; (d = peek(n)) != ']'; ++n) {
                if (d < 0 || d == '\n') return single('[');
                if (n > NAME_MAX) return refuse("description longer than 254 bytes");
            }
            return name_token(DESCRIPT, std::string(Ahead, At + 1, n - 1), n + 1);
        }
        if (c == '"') return quoted();
        if (c == 0) return refuse("zero byte");
        if (is_word(c)) return word();
        return single(c);
    }
}

}  // namespace

int ini_lex(FILE* input) {
    Input = input;
    Ahead.clear();
    At = 0;
    Ended = false;
    Mode = HEADER_NAME;
    Line = 1;
    Last_name = 0;
    const int st = stfstr(Melgct, "");
    return st < 0 ? st : 0;
}

}  // namespace tvlpost

int melgralex() {
    using namespace tvlpost;
    switch (Mode) {
        case HEADER_NAME: return header_name();
        case HEADER_VALUE: return header_value();
        case ADDRESSES: return addresses();
        case BODY: return body();
        case PART: return part();
    }
    return 0;
}

void melgraerror(const char* message) { std::fprintf(stderr, "%s\n", message); }
