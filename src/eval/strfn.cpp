// String built-in functions: lengths, conversions between texts, numbers and characters,
// extraction, search and pattern tests, blank removal, case mapping and translation.
#include "eval/strfn.h"

#include <algorithm>
#include <climits>
#include <string>
#include <string_view>

#include "comm/accessor.h"
#include "comm/varaccess.h"
#include "eval/calc.h"
#include "eval/calcarg.h"
#include "eval/evalvar.h"
#include "foundation/encodings.h"
#include "foundation/errors.h"
#include "foundation/strings.h"
#include "store/toktab.h"
#include "values/casemap.h"
#include "values/convert.h"
#include "values/date.h"

namespace {

// The units INSTR compares between two charges to the request's budget: its steps or time
// stop a long search inside its one cell.
constexpr int64_t SEARCH_STRETCH = 1 << 16;

// Codes of the functions whose handlers are shared or named in their texts.
constexpr int LEN2 = 226;
constexpr int VARIABLE = 309;
constexpr int MEMBER_CHAIN = 329;

// The argument cell at node when it is a variable reference of one of the two codes, else null.
s_exp* reference_at(grctx* p, int node, int code, int other) {
    if (node <= 0 || static_cast<uint32_t>(node) > p->gr_exp.gc_cmx) return nullptr;
    s_exp* cell = gt_exp(p, node);
    return cell->code == code || cell->code == other ? cell : nullptr;
}

// LEN's and LEN2's check of a variable argument before its value is read: the variable must
// resolve, and for LEN2 a reference must still reach its original variable.
int length_variable(grctx* p, s_exp* cell) {
    const bool len2 = cell->code == LEN2;
    s_exp* ref = reference_at(p, cell->header, VARIABLE, len2 ? MEMBER_CHAIN : VARIABLE);
    if (ref == nullptr) return 0;
    varan* var = nullptr;
    int16_t indexes[VAR_MAX_INDEXES] = {};
    int count = 0;
    int st = getVariable(p, ref, &var, &count, indexes);
    if (st < 0) return st;
    if (len2 && recup_ovar(var) == nullptr) {
        raz_err();
        st = err_tvl(26, "null original variable");
    }
    free_tmpvar(var);
    return st;
}

const char* keyword(int code) {
    const char* k = recup_tok(1, code);
    return k != nullptr ? k : "";
}

int fail(int16_t error, int code) { return err_tvl(error, "%s", keyword(code)); }

bool numeric(const res_u* v) { return v->type >= TYP_BOOLEAN && v->type <= TYP_DOUBLE; }

// Evaluates the argument into v and gives its text. With dates, a Date gives its date text;
// any type but Clbfile is error 10 with the keyword of code.
int text_argument(res_u* v, grctx* p, int node, int code, bool dates, std::u16string* out) {
    int st = calcul(v, p, static_cast<unsigned>(node));
    if (st < 0) return st;
    if (dates) {
        st = convertResu2Clob(v, code);
        if (st < 0) return st;
    } else if (v->type != TYP_CLBFILE) {
        return fail(10, code);
    }
    *out = resultToU16string(v);
    return 0;
}

// Evaluates a count argument and converts it to a non-negative 32-bit integer.
int count_argument(grctx* p, int node, int code, int* out) {
    local_value a;
    int st = calcul(a.get(), p, static_cast<unsigned>(node));
    if (st < 0) return st;
    st = convlong(a.get());
    if (st < 0) return st;
    if (a.get()->int_val < 0) return fail(50, code);
    *out = static_cast<int>(a.get()->int_val);
    return 0;
}

// Makes v the text result holding text.
int set_text(res_u* v, std::u16string_view text, int capacity = 255) {
    int st = changeResuType2Clob(v, capacity);
    if (st < 0 || text.empty()) return st;
    return resultCopyString16(v, std::span<const char16_t>(text.data(), text.size()));
}

void set_integer(res_u* v, int64_t n) {
    v->type = TYP_INTEGER;
    v->int_val = n;
}

// Text of at most one character; the code 0 gives the empty text.
std::u16string character(int code) {
    return code == 0 ? std::u16string() : std::u16string(1, static_cast<char16_t>(code));
}

// The text and the counts of LEFT$, RIGHT$, MID$ and SEG$: the text into v, then `counts`
// count arguments after it.
int text_and_counts(res_u* v, grctx* p, s_exp* cell, int counts, std::u16string* text, int* n) {
    int st = text_argument(v, p, cell->header, cell->code, true, text);
    for (int k = 1; st >= 0 && k <= counts; ++k)
        st = count_argument(p, arg_cell(p, cell, k), cell->code, &n[k - 1]);
    return st;
}

std::u16string_view piece(const std::u16string& text, size_t from, size_t count) {
    if (from >= text.size()) return {};
    return std::u16string_view(text).substr(from, count);
}

// TOUPPER and TOLOWER: each unit through the case table (0 units keep it, 2 are both written,
// any other count writes the first).
int map_case(res_u* v, grctx* p, s_exp* cell, int (*mapping)(char16_t*, char16_t)) {
    std::u16string text;
    int st = text_argument(v, p, cell->header, cell->code, false, &text);
    if (st < 0) return st;
    std::u16string out;
    out.reserve(text.size());
    for (char16_t u : text) {
        char16_t mapped[16];
        const int n = mapping(mapped, u);
        if (n == 0) out += u;
        else if (n == 2) out.append(mapped, 2);
        else out += mapped[0];
    }
    return set_text(v, out);
}

// CTRANS's check of a text argument.
int ctrans_text(const res_u* v) {
    return v->type == TYP_CLBFILE ? 0 : err_tvl(10, "%s unsuppported type:%i", "ctrans", v->type);
}

}  // namespace

// --- Shared helpers --------------------------------------------------------------------------

int changeResuType2Clob(res_u* value, int n) {
    int st;
    if (value->vsu != nullptr && value->vsu->items != nullptr) {
        st = resultResetVsu(value);
        if (st >= 0) st = resultReallocateVsu(value, n + 1);
    } else {
        st = resultAllocateVsu(value, n, "changeResuType2Clob");
    }
    if (st < 0) return st;
    value->type = TYP_CLBFILE;
    return 0;
}

int convertResu2Clob(res_u* value, int code) {
    if (value->type == TYP_CLBFILE) return 0;
    if (value->type != TYP_DATE) return fail(10, code);
    char16_t text[256] = {};
    int st = toolddate(value->date_val, text);
    if (st < 0) return st;
    return set_text(value, text);
}

int convertResuToLong(res_u* value, int fallback, int code) {
    int st = convlong(value);
    if (st < 0) {
        if (Errtvl != 13) return st;
        raz_err();
        set_integer(value, fallback);
    }
    if (value->int_val < 0) return fail(50, code);
    return 0;
}

int computeLobLength(res_u* value, grctx* program, s_exp* cell) {
    int st = calcul(value, program, static_cast<unsigned>(cell->header));
    if (st < 0) return st;
    int64_t length;
    if (value->type == TYP_CLBFILE) {
        length = resultLength(value);
    } else if (value->type == TYP_BLBFILE) {
        const unsigned char* b = value->blob;
        length = b == nullptr ? 0
                              : (int64_t{b[0]} << 24) | (int64_t{b[1]} << 16) | (int64_t{b[2]} << 8) | b[3];
    } else {
        return err_tvl(10, "%s unexpected type :%i", cell->code == LEN2 ? "len2" : "len", value->type);
    }
    set_integer(value, length);
    return 0;
}

// --- Lengths and conversions -----------------------------------------------------------------

int len_f(res_u* value, grctx* program, s_exp* cell) {
    int st = length_variable(program, cell);
    return st < 0 ? st : computeLobLength(value, program, cell);
}

int len2_f(res_u* value, grctx* program, s_exp* cell) {
    int st = length_variable(program, cell);
    return st < 0 ? st : computeLobLength(value, program, cell);
}

int val_f(res_u* value, grctx* program, s_exp* cell) {
    std::u16string text;
    int st = text_argument(value, program, cell->header, cell->code, true, &text);
    return st < 0 ? st : stutonb(value);
}

int ascii_f(res_u* value, grctx* program, s_exp* cell) {
    std::u16string text;
    int st = text_argument(value, program, cell->header, cell->code, false, &text);
    if (st < 0) return st;
    set_integer(value, text.empty() ? 0 : text[0]);
    return 0;
}

int chrd_f(res_u* value, grctx* program, s_exp* cell) {
    int st = calcul(value, program, static_cast<unsigned>(cell->header));
    if (st >= 0) st = convlong(value);
    if (st < 0) return st;
    if (value->int_val < 0 || value->int_val > 65535) return fail(50, cell->code);
    return set_text(value, character(static_cast<int>(value->int_val)));
}

int numd_f(res_u* value, grctx* program, s_exp* cell) {
    int st = calcul(value, program, static_cast<unsigned>(cell->header));
    return st < 0 ? st : nbtostu(value);
}

// --- Building texts --------------------------------------------------------------------------

int spaced_f(res_u* value, grctx* program, s_exp* cell) {
    int count = 0;
    int st = count_argument(program, cell->header, cell->code, &count);
    if (st < 0) return st;
    return set_text(value, std::u16string(static_cast<size_t>(std::min(count, 255)), u' '));
}

int stringd_f(res_u* value, grctx* program, s_exp* cell) {
    // The count: numeric, not negative; one past the 32-bit range is 255, one that cannot be
    // converted 0.
    int count = 0;
    {
        local_value c;
        int st = calcul(c.get(), program, static_cast<unsigned>(cell->header));
        if (st < 0) return st;
        if (!numeric(c.get())) return fail(10, cell->code);
        if (signf(c.get()) < 0) return fail(50, cell->code);
        st = convlong(c.get());
        if (st < 0) {
            const bool too_large = Errtvl == 50;
            raz_err();
            count = too_large ? 255 : 0;
        } else {
            count = static_cast<int>(c.get()->int_val);
        }
    }
    // The item: a character code, a Date's date text or a whole text.
    std::u16string item;
    int st = calcul(value, program, static_cast<unsigned>(arg_cell(program, cell, 1)));
    if (st < 0) return st;
    if (numeric(value)) {
        st = convlong(value);
        if (st < 0) return st;
        if (value->int_val < 0 || value->int_val > 65535) return fail(50, cell->code);
        item = character(static_cast<int>(value->int_val));
    } else {
        st = convertResu2Clob(value, cell->code);
        if (st < 0) return st;
        item = resultToU16string(value);
    }
    if (static_cast<long>(item.size()) * count > STRING_MAX_UNITS) return fail(50, cell->code);
    // A text ends at its first zero unit: of an item holding one, only the first copy counts.
    if (const size_t zero = item.find(u'\0'); zero != std::u16string::npos) {
        item.resize(zero);
        count = std::min(count, 1);
    }
    if (item.empty() || count == 0) return set_text(value, u"");
    st = calc_charge(static_cast<long>(item.size()) * count);
    if (st < 0) return st;
    // The text is built in the value's own storage, whose memory group bounds it.
    st = changeResuType2Clob(value, static_cast<int>(std::max<size_t>(item.size() * count, 255)));
    for (int i = 0; i < count && st >= 0; ++i)
        st = resultCatString16(value, item.data(), static_cast<int>(item.size()));
    return st < 0 ? st : 0;
}

// --- Extraction ------------------------------------------------------------------------------

int leftd_f(res_u* value, grctx* program, s_exp* cell) {
    std::u16string text;
    int n[1] = {};
    int st = text_and_counts(value, program, cell, 1, &text, n);
    return st < 0 ? st : set_text(value, piece(text, 0, static_cast<size_t>(n[0])));
}

int rightd_f(res_u* value, grctx* program, s_exp* cell) {
    std::u16string text;
    int n[1] = {};
    int st = text_and_counts(value, program, cell, 1, &text, n);
    const size_t skip = n[0] > 0 ? static_cast<size_t>(n[0]) - 1 : 0;
    return st < 0 ? st : set_text(value, piece(text, skip, text.size()));
}

int midd_f(res_u* value, grctx* program, s_exp* cell) {
    std::u16string text;
    int st = text_argument(value, program, cell->header, cell->code, true, &text);
    int start = 0;
    if (st >= 0) st = count_argument(program, arg_cell(program, cell, 1), cell->code, &start);
    if (st < 0) return st;
    if (start == 0) return set_text(value, u"");
    int count = 0;
    st = count_argument(program, arg_cell(program, cell, 2), cell->code, &count);
    if (st < 0) return st;
    return set_text(value, piece(text, static_cast<size_t>(start) - 1, static_cast<size_t>(count)));
}

int segd_f(res_u* value, grctx* program, s_exp* cell) {
    std::u16string text;
    int n[2] = {};
    int st = text_and_counts(value, program, cell, 2, &text, n);
    if (st < 0) return st;
    const int first = n[0];
    const int last = n[1];
    if (first == 0 || last < first) return set_text(value, u"");
    return set_text(value, piece(text, static_cast<size_t>(first) - 1,
                                 static_cast<size_t>(last - first) + 1));
}

int getchar_f(res_u* value, grctx* program, s_exp* cell) {
    int position = 0;
    {
        local_value a;
        int st = calcul(a.get(), program, static_cast<unsigned>(arg_cell(program, cell, 1)));
        if (st >= 0) st = convlong(a.get());
        if (st < 0) return st;
        position = static_cast<int>(a.get()->int_val);
    }
    // A text variable read in place, one character only.
    if (s_exp* ref = reference_at(program, cell->header, VARIABLE, MEMBER_CHAIN)) {
        varan* var = nullptr;
        int16_t indexes[VAR_MAX_INDEXES] = {};
        int count = 0;
        int st = getVariable(program, ref, &var, &count, indexes);
        if (st < 0) return st;
        if (var->accessor == nullptr || var->accessor == ioClassField) {
            st = getcvar(value, var, indexes, count, position);
            if (st == -10) raz_err();  // not a text variable: the value is read as any other
        } else {
            st = -10;
        }
        free_tmpvar(var);
        if (st != -10) return st < 0 ? st : 0;
    }
    std::u16string text;
    int st = text_argument(value, program, cell->header, cell->code, false, &text);
    if (st < 0) return st;
    const bool inside = position >= 1 && static_cast<size_t>(position) <= text.size();
    return set_text(value, inside ? text.substr(static_cast<size_t>(position) - 1, 1) : u"", 2);
}

// --- Search and patterns ---------------------------------------------------------------------

int instr_f(res_u* value, grctx* program, s_exp* cell) {
    int start = 0;
    int st = count_argument(program, cell->header, cell->code, &start);
    std::u16string text;
    std::u16string sought;
    if (st >= 0)
        st = text_argument(value, program, arg_cell(program, cell, 1), cell->code, true, &text);
    if (st >= 0)
        st = text_argument(value, program, arg_cell(program, cell, 2), cell->code, true, &sought);
    if (st < 0) return st;
    // A text ends at its first zero unit.
    const std::u16string_view in(text.c_str());
    const std::u16string_view wanted(sought.c_str());
    size_t from = start < 1 ? 0 : static_cast<size_t>(start) - 1;
    int found = -1;
    while (found < 0) {
        int64_t work = SEARCH_STRETCH;
        found = search_units(in, wanted, &from, &work);
        st = calc_charge(static_cast<long>(SEARCH_STRETCH - work));
        if (st < 0) return st;
    }
    set_integer(value, found);
    return 0;
}

// LIKE and PAT: two Clbfile texts through a whole-text matcher, whose steps count against the
// request's budget.
static int match_texts(res_u* value, grctx* program, s_exp* cell,
                       int (*matcher)(const char16_t*, const char16_t*, int64_t*), const char* error_text) {
    std::u16string text;
    std::u16string pattern;
    int st = calcul(value, program, static_cast<unsigned>(cell->header));
    if (st < 0) return st;
    if (value->type != TYP_CLBFILE) return err_tvl(10, "%s", error_text);
    text = resultToU16string(value);
    st = calcul(value, program, static_cast<unsigned>(arg_cell(program, cell, 1)));
    if (st < 0) return st;
    if (value->type != TYP_CLBFILE) return err_tvl(10, "%s", error_text);
    pattern = resultToU16string(value);
    const long allowed = calc_work_left();
    if (allowed == LONG_MAX) {  // no budget in force
        set_integer(value, matcher(text.c_str(), pattern.c_str(), nullptr));
        return 0;
    }
    int64_t left = allowed;
    const int matched = matcher(text.c_str(), pattern.c_str(), &left);
    // A match that ran out of steps charges one more than allowed: the budget is then spent.
    st = calc_charge(matched < 0 ? allowed + 1 : static_cast<long>(allowed - left));
    if (st < 0) return st;
    set_integer(value, matched);
    return 0;
}

int like_f(res_u* value, grctx* program, s_exp* cell) {
    return match_texts(value, program, cell, find_pattern, "");
}

int pat_f(res_u* value, grctx* program, s_exp* cell) {
    int st = match_texts(value, program, cell, fnupat, keyword(cell->code));
    if (st >= 0) value->int_val ^= cell->type;
    return st;
}

// --- Blanks, case and translation ------------------------------------------------------------

int vireblc_f(res_u* value, grctx* program, s_exp* cell) {
    std::u16string text;
    int st = text_argument(value, program, cell->header, cell->code, false, &text);
    if (st >= 0) st = calcul(value, program, static_cast<unsigned>(arg_cell(program, cell, 1)));
    if (st < 0) return st;
    // The mode's integer member is read as it is, whatever the mode's type.
    const int64_t mode = value->int_val;
    if (mode < 0 || mode > 5) return fail(50, cell->code);
    std::u16string out(text.size() + 1, u'\0');
    const int n = virublc(out.data(), text.c_str(), static_cast<int>(mode));
    out.resize(static_cast<size_t>(n));
    return set_text(value, out, static_cast<int>(text.size()));
}

int toupper_f(res_u* value, grctx* program, s_exp* cell) { return map_case(value, program, cell, toupper_u); }

int tolower_f(res_u* value, grctx* program, s_exp* cell) { return map_case(value, program, cell, tolower_u); }

int toascii_f(res_u* value, grctx* program, s_exp* cell) {
    int st = calcul(value, program, static_cast<unsigned>(cell->header));
    if (st >= 0) st = ctrans_text(value);
    if (st < 0) return st;
    const std::u16string text = resultToU16string(value);
    const int second = arg_cell(program, cell, 1);
    const int third = second != 0 ? arg_cell(program, cell, 2) : 0;
    std::u16string from;
    std::u16string to;
    if (third != 0) {
        local_value a;
        st = calcul(a.get(), program, static_cast<unsigned>(second));
        if (st >= 0) st = ctrans_text(a.get());
        if (st < 0) return st;
        from = resultToU16string(a.get());
        local_value b;
        st = calcul(b.get(), program, static_cast<unsigned>(third));
        if (st >= 0) st = ctrans_text(b.get());
        if (st < 0) return st;
        to = resultToU16string(b.get());
    }
    std::u16string out(text.size() + 1, u'\0');
    ctrans(out.data(), text.c_str(), third != 0 ? from.c_str() : nullptr, third != 0 ? to.c_str() : nullptr);
    out.resize(std::char_traits<char16_t>::length(out.c_str()));
    return set_text(value, out);
}

int gdatetime_f(res_u* value, grctx* program, s_exp* cell) {
    int st = calcul(value, program, static_cast<unsigned>(cell->header));
    if (st < 0) return st;
    switch (value->type) {
    case TYP_DATETIME: return 0;
    case TYP_CLBFILE: return rsconv(value, TYP_DATETIME);
    case TYP_DATE: {
        int y = 0;
        int m = 0;
        int d = 0;
        st = datetol(value->date_val, &y, &m, &d);
        if (st < 0) return st;
        s_dtm midnight{};
        midnight.year = static_cast<uint16_t>(y);
        midnight.month = static_cast<uint8_t>(m);
        midnight.day = static_cast<uint8_t>(d);
        uint64_t stamp = 0;
        st = dtm2timestamp(&midnight, &stamp);
        if (st < 0) return st;
        value->type = TYP_DATETIME;
        value->dtm_val = stamp;
        return 0;
    }
    default: return err_tvl(10, "%s", "gdatetime$");
    }
}

// BETWEEN reads nothing and leaves the record as it was given.
int between_f(res_u*, grctx*, s_exp*) { return 0; }
