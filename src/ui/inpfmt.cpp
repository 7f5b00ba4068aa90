/*
 * Turns a format text into option flags and an expanded template, and decides which typed
 * characters a template position takes. sep_tf cuts the text into options and template and fills
 * gaps from the variable's type. read_options and then forgeant load the two halves into a zeroed
 * s_inp, in that order because the expansion reads the kind and the grouping flag. ver_in and
 * valblc work on one template character at a time and look through user types, which may include
 * one another. A parameter set, when given, supplies its own user types, date template and decimal
 * separator in place of the global tables.
 */
#include "ui/inpfmt.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "foundation/catalogue.h"
#include "foundation/strings.h"
#include "values/result.h"

char16_t Inpstc[SPECIAL_CHARS + 1] = {0xB7, u'.', u' ', u',', u'*', u'*', u'#', 0xB7, 0xB7, 0};
char Format[DEFAULT_FORMATS][DEFAULT_FORMAT_LENGTH] = {
    "##", "5#", "9#", "9.2", "5.2", "9.2", "X", "DD[/]MM[/]YYYYYY[-]MM[-]DD[T]hh[:]mm[:]ss[Z]", ""};
char Tyredl[USER_TYPES] = {};
char Tyredt[USER_TYPES][USER_TYPE_LETTERS] = {};
char Tyredc[USER_TYPES][USER_TYPE_CHARS] = {};

namespace {

// A letter's index is its format_kind value, from D 0 to T 4, and sep_tf also adds it to 48 to
// pick a catalogue chapter, so the order must stay as it is.
constexpr const char* SEP_TF_KINDS = "DNKLT";
constexpr uint16_t C_DIGIT = 0x01, C_LETTER = 0x02, C_UPPER = 0x04, C_LOWER = 0x08, C_CONTROL = 0x20;
// The longest expanded template (the terminator takes the last byte).
constexpr int TEMPLATE_MAX = FORMAT_TEXT - 1;

// Null counts as an empty text, and longer texts are cut to 255 bytes. The buffer out needs
// FORMAT_TEXT bytes and must not overlap text, which snprintf does not allow.
void copy_text(char* out, const char* text) {
    std::snprintf(out, FORMAT_TEXT, "%s", text != nullptr ? text : "");
}

// Letter 0 is turned away first: strchr would match the terminator of kinds and its length would
// come back as a kind.
int kind_of(int letter, const char* kinds) {
    const char* p = letter != 0 ? std::strchr(kinds, letter) : nullptr;
    return p != nullptr ? static_cast<int>(p - kinds) : -1;
}

bool is_sign(char c) { return c == '-' || c == '/' || c == '+'; }

// sep_tf looks up the first letter as the kind, so a non-empty result must start with a letter of
// SEP_TF_KINDS. An unlisted type gets no options and therefore kind -1.
const char* default_options(int type) {
    switch (type) {
    case TYP_LIBELLE: case TYP_SHORTINT: case TYP_INTEGER: return "N";
    case TYP_DECIMAL: case TYP_FLOAT: case TYP_DOUBLE: case TYP_IBMDCB: return "NZ";
    case TYP_CHAR: case TYP_CHARZ: case TYP_CHARU: case TYP_CLBFILE: return "K";
    case TYP_DATE: return "DZ";
    case TYP_DATETIME: return "T";
    default: return "";
    }
}

// Entry k of tvlfmt: a field of DEFAULT_FORMAT_LENGTH bytes, zero-terminated only when shorter.
std::string entry(int k) { return std::string(Format[k], strnlen(Format[k], DEFAULT_FORMAT_LENGTH)); }

// The set's template is read with a bound, so a field filled to its last byte without a terminator
// does not run on.
std::string date_template(const s_fpa* set) {
    return set != nullptr ? std::string(set->date_template, strnlen(set->date_template, FORMAT_TEXT))
                          : entry(7);
}

// The length goes in front of entry 6 as a repeat count: length 10 and the initial "X" give "10X",
// which forgeant expands to ten X positions.
void text_template(char* out, int length) {
    copy_text(out, (std::to_string(length) + entry(6)).c_str());
}

// The default template of a kind (0 to 4).
void kind_template(char* out, int kind, int length, const s_fpa* set) {
    switch (kind) {
    case FK_DATE: copy_text(out, date_template(set).c_str()); break;
    // Numbers share entry 3 here whatever their type; fordef is the routine that tells the numeric
    // types apart.
    case FK_NUMBER: copy_text(out, entry(3).c_str()); break;
    case FK_TEXT: text_template(out, length); break;
    case FK_LIST: copy_text(out, entry(0).c_str()); break;
    case FK_DATETIME: copy_text(out, entry(8).c_str()); break;
    default: out[0] = 0; break;
    }
}

// The user types in use: the set's when one is given, else the globals.
struct user_types {
    const char* letters;
    const char (*types)[USER_TYPE_LETTERS];
    const char (*chars)[USER_TYPE_CHARS];
};

// The result only points into the set or the globals, so it must not outlive the set.
user_types types_of(const s_fpa* set) {
    if (set != nullptr) return {set->type_letters, set->type_types, set->type_chars};
    return {Tyredl, Tyredt, Tyredc};
}

int user_type_index(const user_types& types, int letter) {
    // Unused slots hold letter 0, so a search for 0 would find one of them; it is refused before
    // the loop.
    if (letter <= 0 || letter > 255) return -1;
    for (int i = 0; i < USER_TYPES; ++i)
        if (static_cast<unsigned char>(types.letters[i]) == letter) return i;
    return -1;
}

// Codes outside 0 to 255 have no class, so they count as neither digit, letter nor control
// character.
uint16_t class_of(int c) { return c >= 0 && c < 256 ? Caractyp[c] : 0; }
bool is_digit(int c) { return (class_of(c) & C_DIGIT) != 0; }
bool is_letter(int c) { return (class_of(c) & C_LETTER) != 0; }
bool is_control(int c) { return (class_of(c) & C_CONTROL) != 0; }
bool is_upper(int c) { return (class_of(c) & C_UPPER) != 0; }
bool is_lower(int c) { return (class_of(c) & C_LOWER) != 0; }
int to_upper(int c) { return c >= 'a' && c <= 'z' ? c - 32 : c; }
int to_lower(int c) { return c >= 'A' && c <= 'Z' ? c + 32 : c; }

// A letter that the position wants in one case: converted, or refused under option 'A'.
int letter_case(const s_inp* record, int c, bool upper) {
    // The conversion covers ASCII letters only, which suffices because check settles codes above
    // 127 before table_check is reached.
    if (upper ? is_lower(c) : is_upper(c)) {
        if (record->no_case) return 0;
        return upper ? to_upper(c) : to_lower(c);
    }
    return c;
}

// An 'F' position's decimal separator: accepted when the value holds none yet or holds it here.
int decimal_char(s_inp* record, int c) {
    // With "1,5" in value and ',' recorded, a separator typed at index 2 is refused because index
    // 1 already holds one, while typing it at index 1 again is accepted. If the old separator has
    // been overwritten, the scan finds nothing and a new one may go anywhere.
    if (record->decimal != 0) {
        for (int i = 0; i < FORMAT_TEXT && record->value[i] != 0; ++i)
            if (record->value[i] == record->decimal && i != record->value_pos) return 0;
    }
    record->decimal = static_cast<char16_t>(c);
    return c;
}

// Built-in meaning of a template character, with 0 as the refusal. A template character that is
// not listed refuses everything.
int table_check(s_inp* record, int tc, int c, const s_fpa* set) {
    switch (tc) {
    case ' ': return c == ' ' ? c : 0;
    case '#': case 'D': case 'M': case 'Y': case 'h': case 'm': case 's': return is_digit(c) ? c : 0;
    case '%': case 'B':
        if (is_digit(c)) return c;
        return is_letter(c) ? letter_case(record, c, true) : 0;
    case '&': case 'A': return is_letter(c) ? letter_case(record, c, true) : 0;
    case 'a': return is_letter(c) ? letter_case(record, c, false) : 0;
    case 'b':
        if (is_digit(c)) return c;
        return is_letter(c) ? letter_case(record, c, false) : 0;
    case 'C': return is_digit(c) || is_letter(c) ? c : 0;
    case 'L': return is_letter(c) ? c : 0;
    case '_': return c == '_' || is_digit(c) || is_letter(c) ? c : 0;
    case 'H':
        if (is_digit(c) || (c >= 'A' && c <= 'F')) return c;
        // Under option 'A' a lower-case hexadecimal digit is kept as typed, whereas letter_case
        // would refuse it.
        if (c >= 'a' && c <= 'f') return record->no_case ? c : to_upper(c);
        return 0;
    case '-': return c == '+' || c == '-' ? c : 0;
    case 'F': {
        if (is_digit(c)) return c;
        if (c == '+' || c == '-') return record->tmpl_pos == 0 ? c : 0;
        // The full stop is accepted beside the configured separator, and decimal_char records
        // whichever of the two was typed.
        const char16_t separator = (set != nullptr ? set->special : Inpstc)[3];
        if (c == separator || c == '.') return decimal_char(record, c);
        return 0;
    }
    case 'O': {
        // Lower-case o and n are raised first; under option 'A' they stay lower-case and fail the
        // comparison.
        const int u = record->no_case ? c : to_upper(c);
        return u == 'O' || u == 'N' ? u : 0;
    }
    case 'X': return is_control(c) ? 0 : c;
    default: return 0;
    }
}

// The user types met on the way down, one bit per slot: a type met twice is a cycle. A walk
// that visits more types than STEPS is refused as a cycle is (wide inclusions grow fast).
struct type_walk {
    static constexpr int STEPS = 1024;
    uint32_t visited = 0;
    int steps = 0;
    bool cycle = false;

    // Enters type t; false (and the walk is over) on a cycle or past the bound.
    bool enter(int t) {
        // One bit per slot fills the 32-bit mask exactly at USER_TYPES 32, so more slots need a
        // wider mask. The 1024th entry still passes and the 1025th ends the walk.
        if ((visited & (1u << t)) != 0 || ++steps > STEPS) {
            cycle = true;
            return false;
        }
        visited |= 1u << t;
        return true;
    }
    // Clearing the bit lets two sibling types include the same third type without being taken for
    // a cycle. steps is not lowered, since it bounds the whole walk and not its depth.
    void leave(int t) { visited &= ~(1u << t); }
};

// Whether the inclusions of type t lead back to a type on the way (t itself included): such a
// type accepts nothing, whatever its other letters would.
bool cyclic(const user_types& types, int t, type_walk& walk) {
    if (!walk.enter(t)) return true;
    for (int i = 0; i < USER_TYPE_LETTERS - 1 && types.types[t][i] != 0; ++i) {
        const int u = user_type_index(types, static_cast<unsigned char>(types.types[t][i]));
        if (u >= 0 && cyclic(types, u, walk)) return true;
    }
    walk.leave(t);
    return false;
}

// check stops at the first match and may never reach a cycle, so the whole inclusion tree is
// examined beforehand. If two types include each other and the first accepts '!', that character
// would otherwise pass at a position of the first type.
bool refused_type(int tc, const s_fpa* set) {
    const user_types types = types_of(set);
    const int t = user_type_index(types, tc);
    type_walk walk;
    return t >= 0 && cyclic(types, t, walk);
}

// A user type is tried first by its own characters, returned unchanged, then by its included
// letters in order. If these refuse c, the letter's built-in meaning still applies, so a user type
// extends a template character of the same name and does not replace it.
int check(s_inp* record, int tc, int c, const s_fpa* set, type_walk& walk) {
    const user_types types = types_of(set);
    const int t = user_type_index(types, tc);
    if (t >= 0) {
        if (!walk.enter(t)) return 0;
        for (int i = 0; i < USER_TYPE_CHARS - 1 && types.chars[t][i] != 0; ++i)
            if (static_cast<unsigned char>(types.chars[t][i]) == c) return c;
        for (int i = 0; i < USER_TYPE_LETTERS - 1 && types.types[t][i] != 0; ++i) {
            const int r = check(record, static_cast<unsigned char>(types.types[t][i]), c, set, walk);
            // The flag is tested before r: a 0 from an abandoned walk is no ordinary refusal, and
            // the remaining letters must not be tried.
            if (walk.cycle) return 0;
            if (r != 0) return r;
        }
        walk.leave(t);
    }
    // Line ends pass at every position once the option is on, whatever the template character.
    if (record->line_ends && (c == '\n' || c == '\r')) return c;
    if (tc == 'M' && record->month_name) return is_control(c) ? 0 : c;
    // Above 127 only 'X' accepts a character here, so table_check sees nothing beyond ASCII.
    if (c > 127) return tc == 'X' && !is_control(c) ? c : 0;
    return table_check(record, tc, c, set);
}

// Unlike in check, a user type hides the built-in meaning of its letter. A user type 'A' yields 32
// only if an included letter does or its own characters hold a space.
int blanks(int tc, const s_fpa* set, type_walk& walk) {
    const user_types types = types_of(set);
    const int t = user_type_index(types, tc);
    if (t < 0) return tc == 'A' || tc == 'B' || tc == 'a' ? 32 : 0;
    if (!walk.enter(t)) return 0;
    for (int i = 0; i < USER_TYPE_LETTERS - 1 && types.types[t][i] != 0; ++i) {
        const int r = blanks(static_cast<unsigned char>(types.types[t][i]), set, walk);
        if (walk.cycle) return 0;
        if (r != 0) return r;
    }
    walk.leave(t);
    return std::memchr(types.chars[t], ' ', strnlen(types.chars[t], USER_TYPE_CHARS)) != nullptr ? 32 : 0;
}

}  // namespace

int fordef(char* out, int type, int length, const s_fpa* set) {
    switch (type) {
    case TYP_LIBELLE: copy_text(out, entry(0).c_str()); break;
    case TYP_SHORTINT: copy_text(out, entry(1).c_str()); break;
    case TYP_INTEGER: copy_text(out, entry(2).c_str()); break;
    case TYP_DECIMAL: case TYP_IBMDCB: copy_text(out, entry(3).c_str()); break;
    case TYP_FLOAT: copy_text(out, entry(4).c_str()); break;
    case TYP_DOUBLE: copy_text(out, entry(5).c_str()); break;
    case TYP_CHAR: case TYP_CHARZ: case TYP_CHARU: text_template(out, length); break;
    case TYP_DATE: copy_text(out, date_template(set).c_str()); break;
    case TYP_DATETIME: copy_text(out, entry(8).c_str()); break;
    default: out[0] = 0; break;
    }
    return 0;
}

// A text "N3:9.2" gives options "N3", template "9.2" and kind 1. An empty text for a TYP_CHAR of
// length 10 gives options "K", kind 2 and, with the initial tables, template "10X".
int sep_tf(char* options, char* tmpl, const char* text, int type, int length, const s_fpa* set) {
    if (text == nullptr) text = "";
    const char sign = is_sign(text[0]) ? text[0] : 0;
    const char* given = sign != 0 ? text + 1 : text;
    // A kind letter written twice and one digit names a text of the catalogue chapters 48 to 52.
    char shortcut[FORMAT_TEXT];
    const char* body = given;
    const int letter_kind = kind_of(given[0], SEP_TF_KINDS);
    // "KK1" is such a name: K has index 2, so text 1 of chapter 50 takes its place. Anything after
    // the digit makes it an ordinary format text.
    if (letter_kind >= 0 && given[1] == given[0] && given[2] >= '0' && given[2] <= '9' && given[3] == 0) {
        copy_text(shortcut, message(0, 48 + letter_kind, given[2] - '0'));
        body = shortcut;
    }
    // Only a colon ahead of the first bracket separates options. In "hh[:]mm" the bracket comes
    // first, so the whole text is the template.
    const char* stop = std::strpbrk(body, ":[");
    if (stop != nullptr && *stop == ':') {
        const int n = static_cast<int>(stop - body);
        // The sign stays at the head of options the text gives.
        const int at = sign != 0 ? 1 : 0;
        options[0] = sign;
        std::snprintf(options + at, FORMAT_TEXT - at, "%.*s", n, body);
        copy_text(tmpl, stop + 1);
    } else {
        options[0] = 0;
        copy_text(tmpl, body);
    }
    int kind;
    if (options[0] == 0) {
        copy_text(options, default_options(type));
        kind = kind_of(options[0], SEP_TF_KINDS);
    } else {
        // The kind comes from the text as given, so after a shortcut its own letter decides and
        // not the options of the catalogue text.
        kind = letter_kind;
    }
    if (tmpl[0] == 0) kind_template(tmpl, kind, length, set);
    return kind;
}

// Flags are only switched on, apart from line_ends, hence the zeroed record. A first letter
// missing from kinds leaves kind 0 but is still consumed, so it is never read as an option.
void read_options(s_inp* record, const char* options, const char* kinds, int first, bool braces,
                  const char16_t* special) {
    const char* p = options;
    if (*p == '+' || *p == '-' || *p == '/') ++p;
    if (*p == 0) {
        record->kind = 0;
        return;
    }
    const int kind = kind_of(*p, kinds);
    record->kind = kind >= 0 ? kind + first : 0;
    const bool text_kind = *p == 'K';
    ++p;
    while (*p != 0) {
        const char c = *p++;
        switch (c) {
        case '+': record->positive = true; break;
        case '-': record->sign_always = true; break;
        case '3': record->group3 = true; break;
        case 'A': record->no_case = true; break;
        case 'B': record->blank_literals = true; break;
        case 'D': record->sign_end = true; break;
        case 'T':
            // The D is consumed together with the T; left in place it would be read as the
            // sign_end option.
            if (*p == 'D') {
                record->keyword_refused = true;
                ++p;
            } else {
                record->tokenize = true;
            }
            break;
        case 'X': record->masked = true; break;
        case 'Z': record->zero_date = true; break;
        case 'z': record->blank_zero = true; break;
        case 't': record->t_option = true; break;
        case 'v': {
            int d = 0;
            // 'v' alone gives mode 1, "v3" gives 4 and "v6" gives 7; from "v7" on the mode is 0.
            // Accumulation stops at 100 so that a long digit run cannot overflow.
            while (*p >= '0' && *p <= '9') {
                if (d < 100) d = d * 10 + (*p - '0');
                ++p;
            }
            record->blank_mode = d + 1 < 8 ? d + 1 : 0;
            break;
        }
        case '*': record->fill = special[5]; break;
        case '0': record->fill = u'0'; break;
        case '{': {
            // Four integers; only the last one matters: more than 8 allows line ends.
            int value = 0;
            // Each comma restarts the number, so "{1,2,3,12}" ends with 12 and allows line ends.
            // The group is skipped to its brace even when its value is not used.
            while (*p != 0 && *p != '}') {
                if (*p == ',') value = 0;
                else if (*p >= '0' && *p <= '9' && value < 1000) value = value * 10 + (*p - '0');
                ++p;
            }
            if (*p == '}') ++p;
            if (braces && text_kind) record->line_ends = value > 8;
            break;
        }
        default: break;
        }
    }
}

// "9.2" becomes nine '#', a '.' and two '#', with 12 positions, total width 12 and decimal_pos 10.
// The result is cut at TEMPLATE_MAX, and every loop tests that bound so the terminator always
// fits.
void forgeant(s_inp* record, const char* tmpl) {
    record->visible_width = record->total_width = record->decimal_pos = record->positions = 0;
    record->all_f = true;
    const bool grouped = record->kind == 1 && record->group3;
    bool point = false;
    int o = 0;
    const char* p = tmpl;
    while (*p != 0 && o < TEMPLATE_MAX) {
        const char c = *p;
        // Brackets stay in the expanded template to mark the literal but take no column. "DD[/]MM"
        // therefore has 4 positions and a width of 5.
        if (c == '[') {
            record->tmpl[o++] = *p++;
            while (*p != 0 && *p != ']' && o < TEMPLATE_MAX) {
                record->tmpl[o++] = *p++;
                ++record->total_width;
            }
            if (*p == ']' && o < TEMPLATE_MAX) record->tmpl[o++] = *p++;
        } else if (c >= '0' && c <= '9') {
            int n = 0;
            while (*p >= '0' && *p <= '9') {
                if (n <= TEMPLATE_MAX) n = n * 10 + (*p - '0');
                ++p;
            }
            // A number followed by '>' is dropped with it, so "20>10X" expands like "10X".
            if (*p == '>') {
                ++p;
                continue;
            }
            char repeated = '#';
            // A count at the end of the template or before '.' or '[' repeats '#', and that
            // following character is left for the next round.
            if (*p != 0 && *p != '.' && *p != '[') repeated = *p++;
            if (repeated != 'F') record->all_f = false;
            for (int i = 0; i < n && o < TEMPLATE_MAX; ++i) {
                // One separator column is counted at each position divisible by 3: nine leading
                // digits add three, at positions 0, 3 and 6.
                if (grouped && record->positions % 3 == 0) ++record->total_width;
                record->tmpl[o++] = repeated;
                ++record->total_width;
                ++record->positions;
            }
        } else if (c == '>') {
            ++p;
        } else {
            record->tmpl[o++] = *p++;
            ++record->total_width;
            ++record->positions;
            if (c != 'F') record->all_f = false;
            if (c == '.') {
                record->decimal_pos = record->positions;
                point = true;
            }
        }
    }
    record->tmpl[o] = 0;
    record->visible_width = record->total_width;
    // Without a point the value is set as if one followed the last position, so "5#" gives 6.
    if (!point) record->decimal_pos = record->positions + 1;
}

// Works on a throwaway record, and null arguments count as empty texts. "N" with "9.2" gives 12.
int ls_for(const char* options, const char* tmpl) {
    s_inp record{};
    read_options(&record, options != nullptr ? options : "", "DNKL", 1, false, Inpstc);
    forgeant(&record, tmpl != nullptr ? tmpl : "");
    return record.total_width;
}

// Two walks are needed, because refused_type leaves its own marks behind and check must start with
// none.
int ver_in(s_inp* record, int tc, int c, const s_fpa* set) {
    if (refused_type(tc, set)) return 0;
    type_walk walk;
    const int r = check(record, tc, c, set, walk);
    return walk.cycle ? 0 : r;
}

int valblc(int tc, const s_fpa* set) {
    if (refused_type(tc, set)) return 0;
    type_walk walk;
    const int r = blanks(tc, set, walk);
    return walk.cycle ? 0 : r;
}
