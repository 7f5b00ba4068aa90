/*
 * Turns a typed value into the text shown for a format. for_cat splits the format into options and
 * template, fills a working record and then runs two stages: a conversion brings the value to
 * plain characters in record.value, and a layout merges them with the template's literals and
 * positions into the caller's buffer. The options must be read and the template expanded first,
 * because the conversions consult them. Misfit and overflow are reported as a status beside the
 * output, while another negative status of the conversion ends the work at once. The caller's
 * value can be changed on the way.
 */
#include "ui/forcat.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "foundation/catalogue.h"
#include "foundation/encodings.h"
#include "foundation/errors.h"
#include "store/toktab.h"
#include "ui/labels.h"
#include "values/convert.h"
#include "values/date.h"
#include "values/result.h"

namespace {

// Entry 0 is empty so that a month number from 1 to 12 indexes the table directly.
constexpr const char16_t Mon[13][4] = {u"", u"JAN", u"FEB", u"MAR", u"APR", u"MAY", u"JUN",
                                       u"JUL", u"AUG", u"SEP", u"OCT", u"NOV", u"DEC"};
// The longest value text while tabs are widened.
constexpr size_t TAB_CUT = 252;
constexpr size_t VALUE_MAX = FORMAT_TEXT - 1;

bool digit(char16_t c) { return c >= u'0' && c <= u'9'; }

bool is_text_type(int type) {
    return type == TYP_CLBFILE || type == TYP_CHAR || type == TYP_CHARZ || type == TYP_CHARU;
}

// The output being written: never past its capacity.
struct output {
    // put drops characters once only the place of the terminator is left, so a layout may write
    // freely and end can still close the text. With capacity 0 nothing is touched.
    char16_t* at;
    int capacity;
    int length = 0;

    void put(char16_t c) {
        if (length < capacity - 1) at[length++] = c;
    }
    void end() {
        if (capacity > 0) at[std::min(length, capacity - 1)] = 0;
    }
    void clear() {
        length = 0;
        end();
    }
};

void set_value(s_inp* record, const std::u16string& text) {
    const size_t n = std::min(text.size(), VALUE_MAX);
    std::copy_n(text.data(), n, record->value);
    record->value[n] = 0;
}

std::u16string value_text(const s_inp* record) { return record->value; }

std::u16string trimmed(const std::u16string& text) {
    const size_t first = text.find_first_not_of(u' ');
    if (first == std::u16string::npos) return {};
    return text.substr(first, text.find_last_not_of(u' ') - first + 1);
}

// Writes value on n digits (leading zeros) at *at, within the value text.
void digits_into(s_inp* record, int* at, int64_t value, int n) {
    // Advances *at past the digits but writes no terminator; fmdate adds it after the last
    // component.
    char16_t work[FORMAT_TEXT];
    unum(work, value, std::min(n, 20));
    for (int i = 0; work[i] != 0 && *at < static_cast<int>(VALUE_MAX); ++i) record->value[(*at)++] = work[i];
}

// The bracketed literal starting at p: the index after its ']' (or the end).
size_t skip_literal(const char* tmpl, size_t p) {
    // A literal that is never closed runs to the end of the template. The loops that use this
    // result therefore end in that case too.
    const char* close = std::strchr(tmpl + p, ']');
    return close != nullptr ? static_cast<size_t>(close - tmpl) + 1 : std::strlen(tmpl);
}

// Reads a date typed as digits: day, month and year in the order the template gives them.
// False when the text cannot be read.
bool read_date(const std::u16string& t, const char* tmpl, bool raw, int* year, int* month, int* day) {
    // The order of the components, 'D', 'M', 'Y' by their first place in the template.
    std::string order;
    // Raw text comes as year, month, day whatever the template says. Otherwise a template such as
    // DD[/]MM[/]YYYY gives the order DMY, and letters it lacks are added behind in the order D, M,
    // Y so that three entries exist.
    if (raw) {
        order = "YMD";
    } else {
        for (size_t i = 0; tmpl[i] != 0 && order.size() < 3;) {
            if (tmpl[i] == '[') {
                i = skip_literal(tmpl, i);
                continue;
            }
            if (std::strchr("DMY", tmpl[i]) != nullptr && order.find(tmpl[i]) == std::string::npos)
                order += tmpl[i];
            ++i;
        }
        for (char c : std::string("DMY"))
            if (order.find(c) == std::string::npos) order += c;
    }
    // Four characters hold two components: with a template MMYY, "0324" gives month 3 and year 24,
    // and the missing day becomes 1 at the end.
    const size_t count = t.size() == 4 ? 2 : 3;
    size_t p = 0;
    int values[3] = {0, 0, 0};   // year, month, day
    auto at = [&](size_t i) { return i < t.size() ? t[i] : u'\0'; };
    for (size_t k = 0; k < count && p < t.size(); ++k) {
        int v = 0;
        if (order[k] != 'Y') {
            if (!digit(at(p))) return false;
            v = at(p) - u'0';
            if (digit(at(p + 1))) v = v * 10 + (at(p + 1) - u'0');
            // Two places are consumed even for a single digit, because the second is then the
            // separator: in "3/12/24" the day is 3 and reading goes on at the 1 of 12.
            p += 2;
            values[order[k] == 'M' ? 1 : 2] = v;
        } else if (k < 2) {
            if (!digit(at(p)) || !digit(at(p + 1))) return false;
            // A year with other components behind it takes four digits only if the text has at
            // least 8 characters and four digits stand here: "20240131" starts with 2024, "240131"
            // with 24.
            const size_t n = t.size() >= 8 && digit(at(p + 2)) && digit(at(p + 3)) ? 4 : 2;
            for (size_t i = 0; i < n; ++i) v = v * 10 + (at(p + i) - u'0');
            p += n;
            values[0] = v;
        } else {
            // A year in last place takes what is left if that is four characters or more,
            // otherwise the last two characters of the text: "31/12/2024" gives 2024, "311224"
            // gives 24. The bound on v keeps a long run of digits from overflowing.
            size_t from = t.size() - p < 4 ? t.size() - 2 : p;
            for (; from < t.size() && digit(t[from]) && v < 100000; ++from) v = v * 10 + (t[from] - u'0');
            p = t.size();
            values[0] = v;
        }
        if (p < t.size() && !digit(t[p])) ++p;
    }
    *year = values[0];
    *month = values[1];
    *day = values[2] == 0 ? 1 : values[2];
    return true;
}

// The time of day now, for a date shown with a template that holds hours.
void now(int* hour, int* minute, int* second) {
    // Splits a count of seconds since midnight: 45296 gives 12, 34 and 56.
    const int seconds = timestring(nullptr);
    *hour = seconds / 3600;
    *minute = seconds / 60 % 60;
    *second = seconds % 60;
}

int format_datetime(s_inp* record, const res_u* value, const s_fpa* set) {
    s_dtm dtm{};
    // A zero timestamp, a failed split and year 0 are handled alike: the error is cleared, and the
    // value text stays empty, accepted only when the record allows a zero date.
    if (value->dtm_val != 0 && timestamp2dtm(value->dtm_val, &dtm) >= 0 && dtm.year != 0) {
        fmdate(record, dtm.year, dtm.month, dtm.day, dtm.hours, dtm.minutes, dtm.seconds, set);
        return 0;
    }
    raz_err();
    return record->zero_date ? 0 : FORCAT_MISFIT;
}

int convert_date(s_inp* record, res_u* value, const s_fpa* set) {
    if (value->type == TYP_CLBFILE) {
        const std::u16string t = trimmed(resultToU16string(value));
        int y = 0, m = 0, d = 0;
        // The trimmed text must have 4 to 10 characters and start with a digit. A text that fails
        // this or cannot be read passes as an empty date when zero_date is set, whereas digits
        // that form no valid date are a misfit regardless.
        if (t.size() <= 3 || t.size() >= 11 || !digit(t[0]) ||
            !read_date(t, record->tmpl, record->raw, &y, &m, &d)) {
            return record->zero_date ? 0 : FORCAT_MISFIT;
        }
        int date = 0;
        const int pivot = set != nullptr ? static_cast<int>(set->pivot) : 0;
        const int rc = ltodate(&date, y, m, d, pivot);
        // The caller's value becomes a date from here on, with 0 when the conversion failed, so
        // both input types share the code below.
        value->type = TYP_DATE;
        value->date_val = rc < 0 ? 0 : date;
        if (rc < 0) return FORCAT_MISFIT;
    }
    if (value->date_val == 0) return record->zero_date ? 0 : FORCAT_MISFIT;
    int y = 0, m = 0, d = 0, hh = 0, mm = 0, ss = 0;
    if (datetol(value->date_val, &y, &m, &d) < 0) {
        raz_err();
        return FORCAT_MISFIT;
    }
    // A date carries no time, so templates with hour, minute or second letters show the current
    // time.
    now(&hh, &mm, &ss);
    fmdate(record, y, m, d, hh, mm, ss, set);
    return 0;
}

int convert_number(s_inp* record, res_u* value) {
    if (value->type == TYP_CLBFILE) {
        std::u16string t = resultToU16string(value);
        size_t p = t.find_first_not_of(u' ');
        if (p == std::u16string::npos) p = t.size();
        if (p < t.size() && (t[p] == u'+' || t[p] == u'-')) ++p;
        while (p < t.size() && digit(t[p])) ++p;
        // The first character behind the leading digits is taken as the decimal separator whatever
        // it is, so "12,5" becomes "12.5". Raw text must already have a point there. Anything else
        // wrong in the text is left for stutonb to refuse.
        if (p < t.size()) {
            if (record->raw && t[p] != u'.') return FORCAT_MISFIT;
            t[p] = u'.';
        }
        if (resultCopyString16(value, t.data(), static_cast<int>(t.size())) < 0 || stutonb(value) < 0) {
            raz_err();
            return FORCAT_MISFIT;
        }
        if (record->positive && ((value->type == TYP_INTEGER && value->int_val < 0) ||
                                 (value->type == TYP_DECIMAL && value->dcb_val.sign != 0))) {
            return FORCAT_MISFIT;
        }
        // Converting back to text gives typed numbers the same notation as numeric values, without
        // the blanks the user entered.
        if (nbtostu(value) < 0) {
            raz_err();
            return FORCAT_MISFIT;
        }
        set_value(record, trimmed(resultToU16string(value)));
        return 0;
    }
    char text[FORMAT_TEXT];
    const int rc = nbtostr(value, text, sizeof text);
    if (rc < 0) {
        raz_err();
        return FORCAT_MISFIT;
    }
    // The value text becomes "0" and the overflow status goes back to for_cat, which still lays
    // out a text beside it.
    if (rc == 2) {
        set_value(record, u"0");
        return FORCAT_OVERFLOW;
    }
    // A number that needs a positive exponent has more integer digits than any template.
    if (rc == 1) std::memset(text, '9', VALUE_MAX), text[VALUE_MAX] = 0;
    char16_t units[FORMAT_TEXT];
    strtoptu(units, text, FORMAT_TEXT);
    set_value(record, trimmed(units));
    return 0;
}

int convert_text(s_inp* record, res_u* value) {
    if (!is_text_type(value->type)) return err_tvl(4, "%s:%d.%s", "src/inpfmt", __LINE__, "set_inp");
    std::u16string v = resultToU16string(value);
    if (v.size() > VALUE_MAX) v.resize(VALUE_MAX);
    if (record->tokenize) {
        // Tokenizing and the keyword check exclude each other: with tokenize set, keywords are
        // replaced by rcptok and so are not refused.
        char16_t expanded[FORMAT_TEXT];
        rcptok(expanded, FORMAT_TEXT, v.c_str());
        v = expanded;
    } else if (record->keyword_refused) {
        char narrow[FORMAT_TEXT];
        stutoptr(narrow, v.c_str(), FORMAT_TEXT);
        if (TokOrNot(narrow) != 0) return FORCAT_MISFIT;
    }
    std::u16string widened;
    for (char16_t c : v) {
        // The test comes before a character is added, so a tab met at length 251 brings the text
        // to 255. The cut after the loop takes it back to 252.
        if (widened.size() >= TAB_CUT) break;
        if (c == u'\t') widened += u"    ";
        else widened += c;
    }
    if (widened.size() > TAB_CUT && v.find(u'\t') != std::u16string::npos) widened.resize(TAB_CUT);
    set_value(record, widened);
    return 0;
}

// Lays out D, K, L and T values: literals and the value's characters checked position by position.
int layout_text(s_inp* record, output& out, const s_fpa* check_set, bool blank) {
    const std::u16string v = value_text(record);
    size_t vi = 0;
    int written = 0;
    int position = 0;
    const char* t = record->tmpl;
    for (size_t i = 0; t[i] != 0 && written < record->visible_width;) {
        if (t[i] == '[') {
            const size_t end = skip_literal(t, i);
            // Literals count against visible_width but not against position, which numbers only
            // the places a value character can take. If ver_in accepts each character unchanged,
            // the value ABCD on a template of two places, the literal "-" and two more places
            // gives AB-CD.
            for (size_t k = i + 1; k < end && t[k] != ']' && written < record->visible_width; ++k, ++written)
                out.put(blank ? u' ' : static_cast<unsigned char>(t[k]));
            i = end;
            continue;
        }
        if (vi < v.size()) {
            record->value_pos = static_cast<int>(vi);
            record->tmpl_pos = position;
            const int c = ver_in(record, static_cast<unsigned char>(t[i]), v[vi], check_set);
            if (c == 0) {
                out.clear();
                return FORCAT_MISFIT;
            }
            // ver_in returns the character to show, which may differ from the one given, and 0 for
            // a refusal. Masking comes after the check, so a masked value is validated as well.
            out.put(record->masked ? u'*' : static_cast<char16_t>(c));
            ++vi;
        } else {
            out.put(u' ');
        }
        ++written;
        ++position;
        ++i;
    }
    out.end();
    return 0;
}

// The first and last position characters of the expanded template (0 when none).
void end_positions(const char* t, int* first, int* last) {
    *first = *last = 0;
    for (size_t i = 0; t[i] != 0;) {
        if (t[i] == '[') {
            i = skip_literal(t, i);
            continue;
        }
        if (*first == 0) *first = static_cast<unsigned char>(t[i]);
        *last = static_cast<unsigned char>(t[i]);
        ++i;
    }
}

int layout_number(s_inp* record, output& out, const char16_t* special) {
    std::u16string v = value_text(record);
    int status = 0;
    char16_t sign = 0;
    if (!v.empty() && v[0] == u'-') {
        // A negative value where only positive ones are allowed is laid out as if it were empty.
        if (record->positive) v.clear();
        else sign = u'-';
    } else if (record->sign_always) {
        sign = u'+';
    }
    if (!v.empty() && (v[0] == u'-' || v[0] == u'+')) v.erase(0, 1);
    const size_t point = v.find(u'.');
    std::u16string whole = v.substr(0, point);
    std::u16string fraction = point == std::u16string::npos ? u"" : v.substr(point + 1);
    const int n = static_cast<int>(whole.size());
    // dp is the 1-based place of the decimal character, so dp - 1 places are there for integer
    // digits. With all_f the place follows the value and overflow cannot occur; otherwise 1234
    // with dp 4 overflows, as 4 is less than 5.
    const int dp = record->all_f ? n + 1 : record->decimal_pos;
    bool overflow = false;
    if (dp < n + 1) {
        overflow = true;
        whole.clear();
        fraction.clear();
        sign = 0;
        status = FORCAT_OVERFLOW;
    }
    const bool zero = v == u"0" || v.empty();
    if (record->blank_zero && zero && !overflow) {
        for (int i = 0; i < record->total_width; ++i) out.put(u' ');
        out.end();
        return 0;
    }
    char16_t group = special[2], decimal = special[3];
    char16_t fill = record->fill != 0 ? record->fill : u' ';
    char16_t zero_char = u'0';
    const bool blank = record->blank_literals;
    if (blank) group = decimal = fill = zero_char = u' ';
    // On overflow the digits were dropped above and each integer and fraction place gets
    // special[4], or a blank under no_case, in which case the decimal character is blanked too.
    if (overflow) {
        const char16_t over = record->no_case ? u' ' : special[4];
        fill = zero_char = over;
        if (over == u' ') decimal = u' ';
    }
    const int digits = overflow ? 0 : n;
    size_t next_fraction = 0;
    int offset = 0;
    const char* t = record->tmpl;
    for (size_t i = 0; t[i] != 0;) {
        if (t[i] == '[') {
            const size_t end = skip_literal(t, i);
            for (size_t k = i + 1; k < end && t[k] != ']'; ++k) out.put(blank ? u' ' : static_cast<unsigned char>(t[k]));
            i = end;
            continue;
        }
        // d counts down to the decimal character at 1; below it come fraction places. For -12.5 on
        // six places with dp 4: d 4 takes the sign, 3 and 2 the digits 1 and 2, 1 the decimal
        // character, 0 the digit 5 and -1 a filling zero, which gives -12.50 with a point as
        // decimal character.
        const int d = dp - offset;
        if (d == 1) {
            out.put(decimal);
        } else if (d <= 0) {
            out.put(next_fraction < fraction.size() ? fraction[next_fraction++] : zero_char);
        } else if (d > digits + 1) {
            if (d == digits + 2 && sign != 0 && !record->sign_end) out.put(sign);
            else out.put(d == 2 ? zero_char : fill);
        } else {
            record->tmpl_pos = offset;
            record->value_pos = digits + 1 - d;
            const char16_t c = whole[static_cast<size_t>(digits + 1 - d)];
            const int accepted = ver_in(record, static_cast<unsigned char>(t[i]), c, nullptr);
            if (accepted == 0) {
                out.clear();
                return FORCAT_MISFIT;
            }
            out.put(static_cast<char16_t>(accepted));
            // At d 5 three more integer digits follow, at d 8 six more, so 1234567 gets its
            // separators after the 1 and the 4. They are added to the output without using a
            // template place.
            if (record->group3 && d >= 5 && (d - 5) % 3 == 0) out.put(group);
        }
        ++offset;
        ++i;
    }
    if (record->sign_end && sign != 0) out.put(sign);
    out.end();
    return status;
}

// Blank removal of the shown text: leading blanks for numbers, mode v - 1 for texts.
void remove_blanks(output& out, int kind, int mode) {
    if (mode == 0 || out.capacity <= 0) return;
    // The shown text is copied aside because virublc writes its result back into the buffer the
    // text came from.
    char16_t work[FORMAT_TEXT * 2];
    const int n = std::min(out.length, static_cast<int>(std::size(work)) - 1);
    std::copy_n(out.at, n, work);
    work[n] = 0;
    const int written = virublc(out.at, work, kind == FK_NUMBER ? 0 : mode - 1);
    out.length = std::min(written, out.capacity - 1);
    out.end();
}

// The list option names a set built from messages into slot 0: false when loading it failed.
bool open_list_set(const char* options) {
    // True also covers options that name no such set and a failure to build one from messages.
    // Only a failed load into slot 0 gives false, on which for_cat treats the format as text. For
    // "LS12" the chapter is 12; "LA12" differs in the flag given to lib_mess.
    const char* p = options;
    if (*p == '+' || *p == '-' || *p == '/') ++p;
    if (p[0] != 'L' || (p[1] != 'S' && p[1] != 'A')) return true;
    int chapter = 0;
    for (const char* d = p + 2; *d >= '0' && *d <= '9' && chapter < 100000; ++d) chapter = chapter * 10 + (*d - '0');
    libel set;
    if (lib_mess(p[1] == 'A', chapter, &set) < 0) return true;
    return lib_load(0, "", &set) >= 0;
}

// The option letters without a list option's set name ("C", "S" or "A" and digits after 'L').
std::string list_options(const char* options) {
    // Removes only the set's name and keeps the L, so "LS12z" becomes "Lz" and read_options does
    // not take the S and the digits for options.
    std::string o = options;
    const size_t l = o.find('L');
    if (l != std::string::npos && l + 1 < o.size() && std::strchr("CSA", o[l + 1]) != nullptr) {
        size_t end = l + 2;
        while (end < o.size() && o[end] >= '0' && o[end] <= '9') ++end;
        o.erase(l + 1, end - l - 1);
    }
    return o;
}

}  // namespace

// Writes only the components into the value text; the literals are added later by layout_text, so
// 31 December 2024 on DD[/]MM[/]YYYY is stored as 31122024. The case matters for M and m, month
// and minute. A letter it does not know empties the value and ends the work.
void fmdate(s_inp* record, int year, int month, int day, int hour, int minute, int second,
            const s_fpa* set) {
    int at = 0;
    const char* t = record->tmpl;
    for (size_t i = 0; t[i] != 0;) {
        if (t[i] == '[') {
            i = skip_literal(t, i);
            continue;
        }
        const char c = t[i];
        int n = 0;
        size_t j = i;
        // A run of one letter; literals between equal letters do not break it.
        while (t[j] != 0) {
            if (t[j] == c) {
                ++n;
                ++j;
            } else if (t[j] == '[') {
                const size_t after = skip_literal(t, j);
                // The literal is passed over only if the same letter follows it, so D[/]D counts
                // as a run of two while D[/]M ends the run before the literal.
                if (t[after] != c) break;
                j = after;
            } else {
                break;
            }
        }
        i = j;
        switch (c) {
        case 'D': case 'd': digits_into(record, &at, day, n); break;
        case 'M':
            if (n >= 3) record->month_name = true;
            if (n <= 2) {
                digits_into(record, &at, month, n);
            } else {
                std::u16string name;
                if (month >= 1 && month <= 12) {
                    if (n == 3) {
                        name = Mon[month];
                    } else if (set != nullptr) {
                        name = std::u16string(set->months[month - 1],
                                              std::find(set->months[month - 1], set->months[month - 1] + 255, u'\0'));
                    } else {
                        char16_t units[FORMAT_TEXT];
                        strtoptu(units, message(0, 0, month), FORMAT_TEXT);
                        name = units;
                    }
                    // Runs longer than three letters give the name exactly the width of the run,
                    // by padding or cutting: nine letters with "May" yield May and six blanks. A
                    // month outside 1 to 12 writes nothing.
                    if (n > 3) name.resize(static_cast<size_t>(n), u' ');
                }
                for (char16_t u : name)
                    if (at < static_cast<int>(VALUE_MAX)) record->value[at++] = u;
            }
            break;
        case 'Y': case 'y': {
            // Keeps the last n digits of the year: for 2024 and two letters the modulus is 100 and
            // 24 is written. The limit of 18 keeps the modulus within 64 bits.
            int64_t modulus = 1;
            for (int k = 0; k < n && k < 18; ++k) modulus *= 10;
            digits_into(record, &at, year % modulus, n);
            break;
        }
        case 'h': digits_into(record, &at, hour, n); break;
        case 'm': digits_into(record, &at, minute, n); break;
        case 's': digits_into(record, &at, second, n); break;
        default:
            record->value[0] = 0;
            return;
        }
    }
    record->value[at] = 0;
}

int for_cat(char16_t* out, int capacity, res_u* value, const char* text, const int* mode,
            const s_fpa* set) {
    output shown{out, capacity};
    shown.clear();
    char options[FORMAT_TEXT], tmpl[FORMAT_TEXT];
    const int length = is_text_type(value->type) ? static_cast<int>(resultToU16string(value).size()) : 0;
    int kind = sep_tf(options, tmpl, text, value->type, length, set);
    if (kind == FK_LIST && !open_list_set(options)) kind = FK_TEXT;
    const char16_t* special = set != nullptr ? set->special : Inpstc;
    s_inp record{};
    read_options(&record, kind == FK_LIST ? list_options(options).c_str() : options, "DNKLT", 0, true, special);
    record.kind = kind;
    if (set != nullptr) {
        // Defaults of the set apply only where the format has no v or z option of its own, so they
        // must come after read_options, whose result they replace.
        if (std::strchr(options, 'v') == nullptr) record.blank_mode = set->v_default < 8 ? set->v_default : 0;
        if (kind == FK_DATE && std::strchr(options, 'z') == nullptr) record.blank_zero = (set->z_default & 1) != 0;
    }
    forgeant(&record, tmpl);
    if (value->type == TYP_CHARU) {
        const std::u16string v = resultToU16string(value);
        // A leading Crbrut character marks raw input. It is removed before the conversion, which
        // would otherwise meet it as part of the value.
        record.raw = !v.empty() && v[0] == Crbrut;
        if (record.raw) resultCopyString16(value, v.data() + 1, static_cast<int>(v.size()) - 1);
    }
    int status = 0;
    switch (kind) {
    case FK_LIST: {
        int index = 0;
        // A list value travels as its index in the first character. A value that is no integer or
        // lies outside 0 to 255 leaves the text empty, which reads as index 0 and later gives an
        // empty label.
        if (exintg(value, &index) < 0) {
            raz_err();
        } else if (index >= 0 && index <= 255) {
            record.value[0] = static_cast<char16_t>(index);
            record.value[1] = 0;
        }
        break;
    }
    case FK_DATE:
        if (value->type == TYP_DATETIME) status = format_datetime(&record, value, set);
        else if (value->type == TYP_DATE || value->type == TYP_CLBFILE) status = convert_date(&record, value, set);
        break;
    case FK_DATETIME:
        status = value->type == TYP_DATETIME ? format_datetime(&record, value, nullptr) : FORCAT_MISFIT;
        break;
    case FK_NUMBER: status = convert_number(&record, value); break;
    default: status = convert_text(&record, value); break;
    }
    if (status < 0 && status != FORCAT_MISFIT && status != FORCAT_OVERFLOW) return status;
    // Mode 1 asks for the check alone: the status is returned and the output stays the empty text
    // set at the start.
    if (mode != nullptr && *mode == 1) return status;
    if (kind == FK_NONE) {
        shown.clear();
        return status;
    }
    int laid = 0;
    if (kind == FK_NUMBER) {
        laid = layout_number(&record, shown, special);
    } else {
        if (kind == FK_TEXT) {
            int first = 0, last = 0;
            end_positions(record.tmpl, &first, &last);
            // The first and last places of the template decide whether blanks are removed at that
            // end of the value. This must happen before the layout, since it shifts the characters
            // against the places they are checked at.
            const bool lead = valblc(first, set) != 0, trail = valblc(last, set) != 0;
            if (lead || trail) {
                char16_t work[FORMAT_TEXT];
                virublc(work, record.value, lead && trail ? 2 : lead ? 0 : 1);
                std::copy_n(work, FORMAT_TEXT, record.value);
            }
        }
        if (kind == FK_LIST) {
            char16_t label[LABEL_TEXT];
            // The index has to be saved before set_value puts the label over it in the same text.
            const int index = record.value[0];
            if (index == 0 || lb_fnu(0, index, label) == 0) label[0] = 0;
            set_value(&record, label);
        }
        // Evaluated after the trimming and the label lookup, so a value that became empty there
        // also blanks the literals when blank_zero is set.
        const bool blank = record.blank_literals || (record.value[0] == 0 && record.blank_zero);
        const bool with_set = kind == FK_TEXT || kind == FK_DATE;
        laid = layout_text(&record, shown, with_set ? set : nullptr, blank);
    }
    // An overflowing number keeps its blanks, as its layout status is not 0. In the result the
    // status of the conversion goes before that of the layout.
    if (laid == 0) remove_blanks(shown, kind, record.blank_mode);
    return status != 0 ? status : laid;
}
