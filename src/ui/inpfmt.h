// The input format language of mask zones: a format text is an optional sign, option letters
// (the first one the kind), a colon and a template of character positions and bracketed literal
// texts. These routines split a format text, give a type's default format, expand and measure a
// template and check one typed character against one template position.
#pragma once

#include <cstdint>

// Kinds of a format as sep_tf reports them (ls_for counts D, N, K, L from 1).
enum format_kind : int { FK_NONE = -1, FK_DATE = 0, FK_NUMBER = 1, FK_TEXT = 2, FK_LIST = 3, FK_DATETIME = 4 };

inline constexpr int FORMAT_TEXT = 256;   // options, templates and value texts, terminator included
inline constexpr int USER_TYPES = 32;
inline constexpr int USER_TYPE_LETTERS = 17;   // up to 16 included letters
inline constexpr int USER_TYPE_CHARS = 33;     // up to 32 further characters
inline constexpr int SPECIAL_CHARS = 10;
inline constexpr int DEFAULT_FORMATS = 9;
inline constexpr int DEFAULT_FORMAT_LENGTH = 255;

// Special characters of formats (tvlsca): entry 2 the group separator, 3 the decimal separator,
// 4 the overflow character, 5 the fill character of option '*'.
extern char16_t Inpstc[SPECIAL_CHARS + 1];
// Default templates by type class (tvlfmt); the display formats (tvlfmt2) are Format2 of
// values/date.h.
extern char Format[DEFAULT_FORMATS][DEFAULT_FORMAT_LENGTH];
// User input types (tvltul, tvltut, tvltuc): the letter (0: unused), the letters of the types
// or template characters whose characters it accepts too, and its further characters.
extern char Tyredl[USER_TYPES];
extern char Tyredt[USER_TYPES][USER_TYPE_LETTERS];
extern char Tyredc[USER_TYPES][USER_TYPE_CHARS];

// Parameters that replace the globals for one call.
struct s_fpa {
    char16_t special[SPECIAL_CHARS];
    char date_template[FORMAT_TEXT];
    uint32_t pivot;        // century pivot of two-digit years; 0: the system's
    uint8_t v_default;     // blank removal when the format gives no 'v'
    uint8_t z_default;     // bit 0: empty dates accepted when the format gives no 'z'
    char type_letters[USER_TYPES];
    char type_types[USER_TYPES][USER_TYPE_LETTERS];
    char type_chars[USER_TYPES][USER_TYPE_CHARS];
    char16_t months[12][255];
};

// The work record of one format: the value being laid out and the expanded template with its
// measures and option flags. Zero it before use.
struct s_inp {
    char16_t value[FORMAT_TEXT];     // one character per input position, no literals
    char16_t entered[FORMAT_TEXT];
    char tmpl[FORMAT_TEXT];          // the expanded template
    int value_pos;                   // current value and template positions while checking
    int tmpl_pos;
    char16_t fill;                   // numeric fill character (0: space)
    char16_t decimal;                // the decimal character typed in an 'F' template
    int16_t label_set;
    int visible_width;
    int total_width;                 // display columns: literals and group separators included
    int decimal_pos;                 // positions before the decimal point + 1
    int positions;                   // input positions
    int kind;
    bool blank_literals;   // 'B'
    bool k_align;
    bool no_case;          // 'A'
    bool positive;         // '+'
    bool sign_end;         // 'D'
    bool sign_always;      // '-'
    bool group3;           // '3'
    bool zero_date;        // 'Z'
    int blank_mode;        // 'v': the removal mode + 1; 0 none
    bool blank_zero;       // 'z'
    bool t_option;         // 't'
    bool tokenize;         // 'T'
    bool keyword_refused;  // "TD"
    bool all_f;            // the template holds only 'F' positions
    bool masked;           // 'X'
    bool raw;
    bool line_ends;        // '{a,b,c,d}' with d > 8
    bool month_name;       // the value holds a month name
};

// Splits a format text for a variable of the type and length into options and template (both
// FORMAT_TEXT bytes), with the defaults of the type where the text gives none; the kind or -1.
int sep_tf(char* options, char* tmpl, const char* text, int type, int length, const s_fpa* set);
// The default template of a type into out (FORMAT_TEXT bytes); 0.
int fordef(char* out, int type, int length, const s_fpa* set);
// The total width of the template under the options.
int ls_for(const char* options, const char* tmpl);
// Reads the option letters into the record. The kind comes from the first letter by `kinds`
// (its position in the text, from `first`); '{a,b,c,d}' is read only when `braces` is set.
void read_options(s_inp* record, const char* options, const char* kinds, int first, bool braces,
                  const char16_t* special);
// Expands the template into the record and measures it (the options must be read first).
void forgeant(s_inp* record, const char* tmpl);
// The character to store for c typed at template character tc (its case possibly changed), or 0
// when the position refuses it. A user type that includes itself is refused.
int ver_in(s_inp* record, int tc, int c, const s_fpa* set);
// 32 when blanks next to a value are insignificant for the template character, else 0.
int valblc(int tc, const s_fpa* set);
