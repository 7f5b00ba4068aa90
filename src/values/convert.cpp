// Value conversions and comparison on value records.
#include "values/convert.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string>

#include "foundation/errors.h"
#include "foundation/strings.h"
#include "foundation/utf.h"
#include "foundation/uuid.h"
#include "values/date.h"
#include "values/ibmdcb.h"

namespace {

constexpr const char* SOURCE = "src/afncompi";

// Internal error naming this source, a line and a function.
int internal(int code, int line, const char* function) {
    return err_tvl(static_cast<int16_t>(code), "%s:%d.%s", SOURCE, line, function);
}

// Reduces a comparison result of whatever size, such as memcmp's, to -1, 0 or 1.
int clamp(int c) { return c < 0 ? -1 : c > 0 ? 1 : 0; }

// A Clbfile's text as UTF-8, at most size - 1 bytes. A string that has no UTF-8 form (a high
// surrogate without its low half) is error 10 instead of an exception escaping the caller.
int clob_text(const res_u* r, char* buffer, int size) { return resultToUtf8Buffer(r, buffer, size); }

// Attaches the inline string buffer (255 units) when the record has none.
int ensure_string(res_u* r, const char* label) {
    return r->vsu == nullptr ? resultAllocateVsu(r, 255, label) : 0;
}

// Text of a Decimal as nbtostr writes it: dcbstr in 37 characters, then, without exponent,
// trailing fraction zeros and a trailing point removed.
int decimal_text(const s_dcb* value, char* out) {
    // "12.500" becomes "12.5" and "3.000" becomes "3". Text with an exponent is left alone,
    // because its last zeros may belong to the exponent, as in 1.5e10.
    int st = dcbstr(value, out, 37);
    if (st < 0) return st;
    if (std::strchr(out, 'e') == nullptr && std::strchr(out, '.') != nullptr) {
        size_t n = std::strlen(out);
        while (n > 0 && out[n - 1] == '0') out[--n] = 0;
        if (n > 0 && out[n - 1] == '.') out[--n] = 0;
    }
    return 0;
}

// The text form of nbtostr and nbtostu into work (256 bytes). Returns the exponent indicator for
// Decimal and Double, 0 for the others, or a negative status. Clbfiles are handled by the
// callers.
int format_value(const res_u* r, char* work) {
    work[0] = 0;
    switch (r->type) {
    case TYP_BOOLEAN: std::snprintf(work, 256, "%d", r->bool_val); return 0;
    case TYP_INTEGER: std::snprintf(work, 256, "%d", static_cast<int>(r->int_val)); return 0;
    case TYP_DECIMAL: {
        int st = decimal_text(&r->dcb_val, work);
        return st < 0 ? st : expform(work);
    }
    // Ten significant digits hide binary rounding noise: 0.1 + 0.2 is written as 0.3.
    case TYP_DOUBLE: std::snprintf(work, 256, "%.*g", 10, r->dbl_val); return expform(work);
    case TYP_DATE: {
        int st = datetoc(r->date_val, work);
        return st < 0 ? st : 0;
    }
    case TYP_UUIDENT: tvluuid2str(r->uuid_val, work); return 0;
    case TYP_DATETIME:
        if (timestamp2str(r->dtm_val, work) < 0) return err_tvl(26, "datetime");
        return 0;
    default: return internal(10, 123, "nbtostr");
    }
}

// Whether an ISO text names a non-zero date or time field (fraction and zone left aside), in
// which case a zero record from str2dtm means the text was refused.
bool names_nonzero_field(const char* text) {
    // With a T the date lies before it and the time after it. Without one, a '-' makes the whole
    // text a date, and otherwise it is all time, so "12:30" leaves the date range empty.
    const char* t = std::strchr(text, 'T');
    const char* time = t != nullptr ? t + 1 : (std::strchr(text, '-') == nullptr ? text : nullptr);
    const char* date_end = t != nullptr ? t : (time == nullptr ? text + std::strlen(text) : text);
    for (const char* p = text; p < date_end; ++p)
        if (*p >= '1' && *p <= '9') return true;
    if (time != nullptr) {
        // Stop at the fraction or the zone marker: neither is kept in the record.
        for (const char* p = time; *p != 0 && std::strchr(".,Z+-", *p) == nullptr; ++p)
            if (*p >= '1' && *p <= '9') return true;
    }
    return false;
}

// Datetime seconds of an ISO date, time or date-time text. A refused text is error 56, so that
// a malformed text does not pass for the empty date-time.
int parse_datetime(const char* text, uint64_t* out) {
    char work[256];
    tvlcop(work, text, sizeof work);
    s_dtm dtm{};
    int st = str2dtm(work, &dtm);
    if (st < 0) return st;
    static constexpr s_dtm zero{};
    // An all-zero record is accepted for a text such as "00:00:00", which names only zeros, but
    // "12:99:00" giving the same record would be reported as refused.
    if (std::memcmp(&dtm, &zero, sizeof dtm) == 0 && names_nonzero_field(text))
        return err_tvl(56, "rsconv datetime:%s", text);
    return dtm2timestamp(&dtm, out);
}

// The largest or smallest value of a storage type (largest when max).
int extreme(res_u* r, int code, bool max) {
    const char* name = max ? "maxval" : "minval";
    switch (code) {
    case TYP_LIBELLE: r->int_val = max ? 255 : 0; r->type = TYP_INTEGER; return 0;
    case TYP_SHORTINT: r->int_val = max ? 32767 : -32768; r->type = TYP_INTEGER; return 0;
    case TYP_INTEGER:
        r->int_val = max ? 2147483647 : -2147483648LL;
        r->type = TYP_INTEGER;
        return 0;
    case TYP_DECIMAL: r->dcb_val = max ? Maxdcb : Mindcb; r->type = TYP_DECIMAL; return 0;
    case TYP_FLOAT:
        // The limit of the 4-byte float is held in dbl_val, so the record becomes a Double like
        // the other floating results.
        r->dbl_val = max ? 3.4028234663852886e38 : -3.4028234663852886e38;
        r->type = TYP_DOUBLE;
        return 0;
    case TYP_DOUBLE:
        r->dbl_val = max ? 9.99999999e79 : -9.99999999e79;
        r->type = TYP_DOUBLE;
        return 0;
    case TYP_CHAR:
    case TYP_CHARZ:
    case TYP_CHARU:
    case TYP_CLBFILE: {
        int st = ensure_string(r, max ? "chaine variable, maxval" : "chaine variable, minval");
        if (st < 0) return st;
        if (max) {
            // 255 units fill the inline buffer, each holding the highest UTF-16 unit value.
            const std::u16string top(255, u'\xFFFF');
            st = resultCopyString16(r, top.c_str(), 0);
        } else {
            st = resultResetVsu(r);
        }
        if (st < 0) return st;
        r->type = TYP_CLBFILE;
        return 0;
    }
    case TYP_DATE: r->date_val = max ? MAXDATE : 0; r->type = TYP_DATE; return 0;
    case TYP_IBMDCB: {
        // A 16-byte packed field of 31 nines and no decimal places.
        unsigned char field[16];
        // Packed decimal holds two digits a byte, except the last, which holds one digit and the
        // sign: 15 x 2 + 1 = 31 nines, with sign C for plus and D for minus.
        std::memset(field, 0x99, sizeof field);
        field[15] = max ? 0x9C : 0x9D;
        lddcbibm(field, 16, &r->dcb_val, 0);
        r->type = TYP_DECIMAL;
        return 0;
    }
    case TYP_BLBFILE: return err_tvl(10, "%s", name);
    default: return err_tvl(26, "%s", name);
    }
}

// Date against Date or Datetime: a day number stands for the first second of its day
// (day x 86400), so a Date equals a Datetime at midnight of that day and is below any later
// second of it.
int compare_dates(const res_u* a, const res_u* b) {
    auto seconds = [](const res_u* r) -> long double {
        return r->type == TYP_DATE ? static_cast<long double>(r->date_val) * 86400
                                   : static_cast<long double>(r->dtm_val);
    };
    if (a->type == TYP_DATE && b->type == TYP_DATE)
        return a->date_val < b->date_val ? -1 : a->date_val > b->date_val ? 1 : 0;
    long double x = seconds(a), y = seconds(b);
    return x < y ? -1 : x > y ? 1 : 0;
}

// The first four bytes of a blob hold its length, high byte first: 00 00 01 02 is 258. A null blob
// counts as empty.
uint32_t blob_count(const unsigned char* blob) {
    if (blob == nullptr) return 0;
    return uint32_t{blob[0]} << 24 | uint32_t{blob[1]} << 16 | uint32_t{blob[2]} << 8 | blob[3];
}

}  // namespace

// Maps a storage type to the type its values are calculated in: the small integers widen to
// Integer, packed fields to Decimal, floats to Double and the character types to Clbfile. Codes
// outside the list, Boolean among them, give error 26.
int typconv(int code) {
    switch (code) {
    case TYP_NONE:
    case TYP_STRUCT:
    case TYP_DATE:
    case TYP_BLBFILE:
    case TYP_CLBFILE:
    case TYP_UUIDENT:
    case TYP_DATETIME: return code;
    case TYP_LIBELLE:
    case TYP_SHORTINT:
    case TYP_INTEGER: return TYP_INTEGER;
    case TYP_DECIMAL:
    case TYP_IBMDCB: return TYP_DECIMAL;
    case TYP_FLOAT:
    case TYP_DOUBLE: return TYP_DOUBLE;
    case TYP_CHAR:
    case TYP_CHARZ:
    case TYP_CHARU: return TYP_CLBFILE;
    default: return err_tvl(26, "typconv");
    }
}

// Converts the record in place. The type is changed only once the value has been obtained, so
// after an error it still holds the old type, although other value fields may already have been
// written.
int rsconv(res_u* r, int target) {
    if (target == r->type) return 0;
    char text[256];
    int st = 0;
    switch (target) {
    case TYP_INTEGER: {
        int v;
        // exintg also takes dates and numeric text, which convlong refuses, hence the direct call.
        if ((st = exintg(r, &v)) < 0) return st;
        r->int_val = v;
        break;
    }
    case TYP_DECIMAL:
        if (r->type == TYP_CLBFILE) {
            // Text and dates are handled here because convdcb accepts only numbers and Booleans.
            if ((st = clob_text(r, text, 256)) < 0) return st;
            if ((st = strdcb(&r->dcb_val, text)) < 0) return st;
        } else if (r->type == TYP_DATE) {
            if ((st = lngdcb(&r->dcb_val, r->date_val)) < 0) return st;
        } else {
            return convdcb(r);
        }
        break;
    case TYP_DOUBLE:
        if (r->type == TYP_CLBFILE) {
            if ((st = clob_text(r, text, 256)) < 0) return st;
            if ((st = strdcb(&r->dcb_val, text)) < 0) return st;
            // The text is read as a Decimal first. A value that passes isldcb goes through a
            // 32-bit integer, the others through dcbdbl.
            if (isldcb(&r->dcb_val, 1)) {
                int32_t v;
                if ((st = dcblng(&r->dcb_val, &v)) < 0) return st;
                r->int_val = v;
                r->dbl_val = v;
            } else if ((st = dcbdbl(&r->dbl_val, &r->dcb_val)) < 0) {
                return st;
            }
        } else if (r->type == TYP_DATE) {
            r->dbl_val = r->date_val;
        } else {
            return convdbl(r);
        }
        break;
    case TYP_DATE:
        if (r->type == TYP_CLBFILE) {
            if ((st = clob_text(r, text, 256)) < 0) return st;
            int day = 0;
            // Empty text becomes day 0 without being parsed, whereas old_date hands even an empty
            // text to gtolddate.
            if (text[0] != 0 && (st = gtolddate(text, &day)) < 0) return st;
            r->date_val = day;
        } else {
            // A number other than an Integer is first cut to its integer part, so a Double of 12.7
            // gives day 12.
            if (r->type != TYP_INTEGER && (st = convlong(r)) < 0) return st;
            r->date_val = static_cast<int32_t>(r->int_val);
        }
        break;
    case TYP_CLBFILE:
        if (r->type == TYP_DATE) {
            char16_t units[RES_INLINE_UNITS];
            // Dates are written by toolddate here. Letting them fall through to nbtostu would use
            // datetoc instead, the form meant for nbtostr.
            if ((st = toolddate(r->date_val, units)) < 0) return st;
            if ((st = ensure_string(r, "chaine variable, rsconv")) < 0) return st;
            if ((st = resultCopyString16(r, units, 0)) < 0) return st;
        } else {
            return nbtostu(r);
        }
        break;
    case TYP_UUIDENT:
        if (r->type != TYP_CLBFILE) return err_tvl(10, "rsconv");
        if ((st = clob_text(r, text, 255)) < 0) return st;
        // tvlstr2uuid reports failure with 0, not with a negative status, so the error is raised
        // here.
        if (tvlstr2uuid(r->uuid_val, text) == 0) return err_tvl(151, "%s", text);
        break;
    case TYP_DATETIME:
        if (r->type != TYP_CLBFILE) return err_tvl(10, "rsconv");
        if ((st = clob_text(r, text, 256)) < 0) return st;
        // Zero is the empty date-time and stays in place when the text is empty.
        r->dtm_val = 0;
        if (text[0] != 0 && (st = parse_datetime(text, &r->dtm_val)) < 0) return st;
        break;
    case TYP_BLBFILE: return err_tvl(10, "rsconv");
    default: return err_tvl(26, "rsconv");
    }
    r->type = static_cast<uint16_t>(target);
    return 0;
}

// On entry target->type is the wanted type, not a description of its value. It is saved before
// rescpy writes into target, since the conversion needs it afterwards. The source is left as it
// was.
int convgen(res_u* target, const res_u* source) {
    const int type = target->type;
    // A copy whose storage cannot be obtained is skipped; the conversion still runs.
    rescpy(target, source);
    return rsconv(target, type);
}

// Accepts numbers and Booleans only. Fractions are dropped by exintg, and a value outside the
// integer range is its error 50, with the record's type unchanged.
int convlong(res_u* r) {
    switch (r->type) {
    case TYP_INTEGER: return 0;
    case TYP_BOOLEAN:
    case TYP_LIBELLE:
    case TYP_SHORTINT:
    case TYP_DECIMAL:
    case TYP_FLOAT:
    case TYP_DOUBLE: break;
    default: return internal(10, 1194, "convlong");
    }
    int v;
    int st = exintg(r, &v);
    if (st < 0) return st;
    r->int_val = v;
    r->type = TYP_INTEGER;
    return 0;
}

// A Float record already keeps its value in dbl_val, so it is accepted as it stands and its type
// code is not changed to Double.
int convdbl(res_u* r) {
    switch (r->type) {
    case TYP_FLOAT:
    case TYP_DOUBLE: return 0;
    case TYP_BOOLEAN: r->dbl_val = r->bool_val; break;
    case TYP_LIBELLE:
    case TYP_SHORTINT:
    case TYP_INTEGER: r->dbl_val = static_cast<double>(r->int_val); break;
    case TYP_DECIMAL: {
        int st = dcbdbl(&r->dbl_val, &r->dcb_val);
        if (st < 0) return st;
        break;
    }
    default: return internal(10, 1240, "convdbl");
    }
    r->type = TYP_DOUBLE;
    return 0;
}

// Booleans become 0 or 1 and integers go through lngdcb. The type is set only after the Decimal
// has been built, so a failed conversion keeps the former type.
int convdcb(res_u* r) {
    int st = 0;
    switch (r->type) {
    case TYP_DECIMAL: return 0;
    case TYP_BOOLEAN: st = lngdcb(&r->dcb_val, r->bool_val); break;
    case TYP_LIBELLE:
    case TYP_SHORTINT:
    case TYP_INTEGER: st = lngdcb(&r->dcb_val, static_cast<int32_t>(r->int_val)); break;
    case TYP_FLOAT:
    case TYP_DOUBLE:
        if (r->dbl_val > 1e80) return internal(13, 1128, "convdcb");
        st = dbldcb(&r->dcb_val, r->dbl_val);
        break;
    default: return err_tvl(10, "convdcb - incompatible type:%d", r->type);
    }
    if (st < 0) return st;
    r->type = TYP_DECIMAL;
    return 0;
}

int convbool(res_u* r) {
    switch (r->type) {
    case TYP_BOOLEAN: return 0;
    case TYP_LIBELLE:
    case TYP_SHORTINT:
    case TYP_INTEGER:
    case TYP_DECIMAL:
    case TYP_FLOAT:
    case TYP_DOUBLE: break;
    default: return internal(10, 1164, "convbool");
    }
    // True when the integer part is non-zero: 0.5 is false.
    int v;
    // Since the test goes through exintg, a number too large for an integer, such as a Double of
    // 3e9, is error 50 and not true.
    int st = exintg(r, &v);
    if (st < 0) return st;
    r->bool_val = v != 0 ? 1 : 0;
    r->type = TYP_BOOLEAN;
    return 0;
}

// Tells whether the value fits an integer: 1, 0, or a negative status. For text it also leaves the
// parsed number in dcb_val, and exintg relies on that, so the parse must stay here.
int islong(res_u* r) {
    switch (r->type) {
    case TYP_BOOLEAN:
    case TYP_LIBELLE:
    case TYP_SHORTINT:
    case TYP_INTEGER:
    case TYP_DATE:
    case TYP_HANDLE: return 1;
    case TYP_FLOAT:
    // The fraction is cut before the test: 2147483647.9 passes and 2147483648.0 does not. A NaN
    // fails the comparison and gives 0.
    case TYP_DOUBLE: return std::fabs(std::trunc(r->dbl_val)) <= 2147483647.0 ? 1 : 0;
    case TYP_DECIMAL: return isldcb(&r->dcb_val, 0);
    case TYP_CLBFILE: {
        char text[256];
        int st = clob_text(r, text, 256);
        if (st < 0) return st;
        if ((st = strdcb(&r->dcb_val, text)) < 0) return st;
        return isldcb(&r->dcb_val, 0);
    }
    default: return err_tvl(26, "islong");
    }
}

// Gives the value as an int without changing the record's type. A value that does not fit is error
// 50, and out is then left unwritten.
int exintg(res_u* r, int* out) {
    int st = islong(r);
    if (st < 0) return st;
    if (st == 0) return err_tvl(50, "exintg");
    switch (r->type) {
    case TYP_BOOLEAN: *out = r->bool_val; return 0;
    case TYP_LIBELLE:
    case TYP_SHORTINT:
    case TYP_INTEGER: *out = static_cast<int>(r->int_val); return 0;
    case TYP_DECIMAL:
    // For text, dcb_val was filled by the islong call above, so both types are read from the same
    // field.
    case TYP_CLBFILE: {
        int32_t v;
        if ((st = dcblng(&r->dcb_val, &v)) < 0) return st;
        *out = v;
        return 0;
    }
    case TYP_FLOAT:
    // Truncation goes toward zero: -2.7 gives -2.
    case TYP_DOUBLE: *out = static_cast<int>(std::trunc(r->dbl_val)); return 0;
    case TYP_DATE: *out = r->date_val; return 0;
    default: return err_tvl(26, "exintg");
    }
}

bool digits_value(std::u16string_view text, int* out) {
    const bool negative = !text.empty() && text[0] == u'-';
    if (negative) text.remove_prefix(1);
    // At most nine digits keep the sum at 999999999 or less, so the int cannot overflow. An empty
    // text or a lone minus sign is refused.
    if (text.empty() || text.size() > 9) return false;
    int value = 0;
    // Accepts ASCII digits only, so "-042" gives -42 while "+5" or a text with a space is refused.
    // On refusal out is not written.
    for (const char16_t c : text) {
        if (c < u'0' || c > u'9') return false;
        value = value * 10 + (c - u'0');
    }
    *out = negative ? -value : value;
    return true;
}

// Turns numeric text into a number in place: a Decimal first, then an Integer if isldcb accepts
// it.
int stutonb(res_u* r) {
    char text[256];
    int st = clob_text(r, text, 256);
    if (st < 0) return st;
    if ((st = strdcb(&r->dcb_val, text)) < 0) return st;
    // The type is set before the integer test, so a value that fails the test is already a
    // complete Decimal record.
    r->type = TYP_DECIMAL;
    if (isldcb(&r->dcb_val, 1)) {
        int32_t v;
        if ((st = dcblng(&r->dcb_val, &v)) < 0) return st;
        r->int_val = v;
        r->type = TYP_INTEGER;
    }
    return 0;
}

// Writes the text form to buffer and leaves the record unchanged. For a Clbfile it returns 0
// without touching buffer, so the caller must read such text another way, as restostr does.
int nbtostr(res_u* r, char* buffer, int size) {
    if (r->type == TYP_CLBFILE) return 0;
    char work[256];
    int st = format_value(r, work);
    if (st < 0) return st;
    // Without a buffer the value is still formatted, so the status or exponent indicator can be
    // had alone.
    if (buffer != nullptr && size > 0) tvlcop(buffer, work, size);
    return st;
}

// Turns the record itself into text. The value is formatted into a local buffer first and the type
// changed last, so an error on the way leaves the old type in place.
int nbtostu(res_u* r) {
    if (r->type == TYP_CLBFILE) return ensure_string(r, "chaine variable, nbtostu");
    char work[256];
    int st = format_value(r, work);
    if (st < 0) return st;
    if ((st = ensure_string(r, "chaine variable, nbtostu")) < 0) return st;
    if (work[0] != 0 && (st = resultCopyString(r, work, 0)) < 0) return st;
    r->type = TYP_CLBFILE;
    return 0;
}

// Rewrites the record as display text that shows its kind: dates in square brackets, text in
// double quotes, the rest as nbtostu writes it.
int fmtres(res_u* r) {
    int st = ensure_string(r, "chaine variable, fmtres");
    if (st < 0) return st;
    char work[256];
    if (r->type == TYP_DATE) {
        // Room for a ten-character date and its terminator.
        char date[11];
        if ((st = datetoc(r->date_val, date)) < 0) return st;
        std::snprintf(work, sizeof work, "[%s]", date);
        if ((st = resultCopyString(r, work, 0)) < 0) return st;
        r->type = TYP_CLBFILE;
        return 0;
    }
    if (r->type == TYP_CLBFILE) {
        work[0] = '"';
        // The opening quote, at most 252 bytes of text, the closing quote and the terminator take
        // 255 of the 256 bytes.
        if ((st = clob_text(r, work + 1, 253)) < 0) return st;
        std::strcat(work, "\"");
        // Errors stay negative while a positive result is turned into 0, the success value of this
        // function.
        return std::min(resultCopyStringUtf(r, work), 0);
    }
    return nbtostu(r);
}

// Reads text as a date through gtolddate and replaces the record by it. cmp_exp uses it for text
// compared with a date. The type changes only on success.
int old_date(res_u* r) {
    if (r->type != TYP_CLBFILE) return err_tvl(26, "old_date");
    char text[256];
    int st = clob_text(r, text, 256);
    if (st < 0) return st;
    int day = 0;
    if ((st = gtolddate(text, &day)) < 0) return st;
    r->date_val = day;
    r->type = TYP_DATE;
    return 0;
}

int restostr(char* buffer, int size, const res_u* r) {
    // The type is tested before the buffer, so a record that is not text is error 10 even when no
    // buffer is given.
    if (r->type != TYP_CLBFILE) return err_tvl(10, "restostr");
    if (buffer == nullptr || size <= 0) return 0;
    return clob_text(r, buffer, size);
}

int maxval(res_u* r, int code) { return extreme(r, code, true); }

int minval(res_u* r, int code) { return extreme(r, code, false); }

// Compares by the first rule that fits the pair of types and writes -1, 0 or 1 to out. The
// operands are converted in place, so the caller may find their types changed, even after an
// error. The order matters: a Decimal against a Double is compared as Doubles with tolerance, but
// against an Integer as exact Decimals.
int cmp_exp(res_u* a, res_u* b, int* out) {
    int st = 0;
    // 1. Two Integers.
    if (a->type == TYP_INTEGER && b->type == TYP_INTEGER) {
        *out = a->int_val < b->int_val ? -1 : a->int_val > b->int_val ? 1 : 0;
        return 0;
    }
    // 2. Doubles, with a relative tolerance of 1e-9.
    if (a->type == TYP_DOUBLE || b->type == TYP_DOUBLE) {
        if ((st = convdbl(a)) < 0 || (st = convdbl(b)) < 0) return st;
        double x = a->dbl_val, y = b->dbl_val;
        // A NaN gives -1 whichever side it is on, even against itself, so swapping the operands
        // does not swap the result.
        if (std::isnan(x) || std::isnan(y)) {
            *out = -1;
        } else if (x == y) {
            *out = 0;  // equal infinities included, whose difference is not a number
        } else {
            // The tolerance follows the smaller magnitude: for 1000000000 and 1000000000.5 it is
            // 1, so the two are equal. Against 0 it would vanish, so 1e-9 is used and 1e-10 still
            // equals 0.
            double t = std::min(std::fabs(x), std::fabs(y)) / 1e9;
            if (t == 0) t = 1e-9;
            double d = x - y;
            *out = (d > -t && d < t) ? 0 : d < -t ? -1 : 1;
        }
        return 0;
    }
    // 3. Decimals.
    if (a->type == TYP_DECIMAL || b->type == TYP_DECIMAL) {
        // Integers and Booleans are brought to Decimal here; text or a date on the other side
        // makes convdcb fail with error 10.
        if ((st = convdcb(a)) < 0 || (st = convdcb(b)) < 0) return st;
        *out = clamp(dcbcmp(&a->dcb_val, &b->dcb_val));
        return 0;
    }
    // 4. Dates; a text operand is read as a six- or eight-digit date.
    if (a->type == TYP_DATE || b->type == TYP_DATE) {
        // At least one operand is a Date here. Text is converted, a Datetime is kept for
        // compare_dates, and the remaining types, Integer included, are error 10.
        for (res_u* r : {a, b}) {
            if (r->type == TYP_CLBFILE) {
                if ((st = old_date(r)) < 0) return st;
            } else if (r->type != TYP_DATE && r->type != TYP_DATETIME) {
                return err_tvl(10, "cmp_exp(%i,%i)", a->type, b->type);
            }
        }
        *out = compare_dates(a, b);
        return 0;
    }
    // From here only operands of the same type are ordered, apart from the Boolean rule below. A
    // Datetime against text therefore ends in error 10.
    if (a->type == b->type) {
        switch (a->type) {
        case TYP_DATETIME:
            *out = a->dtm_val < b->dtm_val ? -1 : a->dtm_val > b->dtm_val ? 1 : 0;
            return 0;
        case TYP_CLBFILE: *out = clamp(resultCompareVsu(a, b)); return 0;
        case TYP_BLBFILE: {
            // The shorter blob is the smaller; equal lengths compare byte by byte.
            uint32_t na = blob_count(a->blob), nb = blob_count(b->blob);
            // A zero count also covers a null blob, so memcmp runs only when both blobs have
            // bytes. The + 4 skips the length prefix.
            if (na != nb) {
                *out = na < nb ? -1 : 1;
            } else {
                *out = na == 0 ? 0 : clamp(std::memcmp(a->blob + 4, b->blob + 4, na));
            }
            return 0;
        }
        case TYP_STRUCT: {
            // References are equal or not; never ordered.
            bool same = (a->obj_ref == 0 && b->obj_ref == 0) ||
                        (a->obj_ref == b->obj_ref && a->obj_type == b->obj_type);
            *out = same ? 0 : 1;
            return 0;
        }
        case TYP_UUIDENT:
            *out = clamp(std::memcmp(a->uuid_val, b->uuid_val, sizeof a->uuid_val));
            return 0;
        default: break;
        }
    }
    // 10. A Boolean against anything convbool accepts.
    if (a->type == TYP_BOOLEAN || b->type == TYP_BOOLEAN) {
        // An Integer 5 equals true here, as both become 1. A Double 5 never gets this far: the
        // Double rule turns true into 1.0 and finds 5 greater.
        if ((st = convbool(a)) < 0 || (st = convbool(b)) < 0) return st;
        *out = a->bool_val < b->bool_val ? -1 : a->bool_val > b->bool_val ? 1 : 0;
        return 0;
    }
    return err_tvl(10, "cmp_exp(%i,%i)", a->type, b->type);
}

// Gives the sign as -1, 0 or 1. Records other than Integer and Double are read through dcb_val, so
// the caller must pass a number whose Decimal field is set.
int signf(const res_u* r) {
    if (r->type == TYP_INTEGER) return r->int_val < 0 ? -1 : r->int_val > 0 ? 1 : 0;
    if (r->type == TYP_DOUBLE) {
        // Doubles nearer to zero than 1e-10 count as zero: 5e-11 gives 0, and so does -5e-11.
        if (std::fabs(r->dbl_val) < 1e-10) return 0;
        return r->dbl_val > 0 ? 1 : -1;
    }
    return dcbsgn(&r->dcb_val);
}

// Gives a text for logging from one static buffer, so each call overwrites the previous result.
// Two calls within one log statement would show the same text, and threads share the buffer; copy
// the text if it must last.
const char* logVariable(const res_u* r) {
    static char text[MAXVSTR];
    text[0] = 0;
    switch (r->type) {
    case TYP_STRUCT: std::strcpy(text, "[LREFR]"); break;
    case TYP_BOOLEAN: std::strcpy(text, r->bool_val ? "true" : "false"); break;
    case TYP_LIBELLE:
        // The value is narrowed to its storage width before printing, so 255 prints as 255 but 256
        // as 0.
        std::snprintf(text, sizeof text, "%d", static_cast<uint8_t>(r->int_val));
        break;
    case TYP_SHORTINT:
        std::snprintf(text, sizeof text, "%d", static_cast<int16_t>(r->int_val));
        break;
    case TYP_INTEGER: std::snprintf(text, sizeof text, "%d", static_cast<int>(r->int_val)); break;
    case TYP_DECIMAL:
    case TYP_IBMDCB: dcbstr(&r->dcb_val, text, 100); break;
    case TYP_FLOAT:
        std::snprintf(text, sizeof text, "%f", static_cast<double>(static_cast<float>(r->dbl_val)));
        break;
    case TYP_DOUBLE: std::snprintf(text, sizeof text, "%f", r->dbl_val); break;
    case TYP_CHAR:
    case TYP_CHARU:
    case TYP_CLBFILE:
        // A record without a string buffer is logged as empty text, since text was cleared on
        // entry.
        if (r->vsu != nullptr && r->vsu->items != nullptr) {
            try {
                utf16ToBuffer(r->vsu->items, r->vsu->length, text, 255);
            } catch (const std::range_error&) {
                text[0] = 0;  // no UTF-8 form: logged as empty
            }
        }
        break;
    case TYP_DATE: datetoc(r->date_val, text); break;
    case TYP_CHARZ: std::strcpy(text, "[LSTRC]"); break;
    case TYP_BLBFILE: std::strcpy(text, "[LBLOB]"); break;
    case TYP_UUIDENT:
        // The identifier is written after the opening quote, and the closing quote is then added
        // at its end.
        text[0] = '\'';
        tvluuid2str(r->uuid_val, text + 1);
        std::strcat(text, "'");
        break;
    case TYP_DATETIME: timestamp2str(r->dtm_val, text); break;
    default: std::snprintf(text, sizeof text, "unknown type=%i", r->type); break;
    }
    return text;
}
