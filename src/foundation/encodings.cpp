// Text conversions between UTF-16, stored big-endian text, Latin-1 and UTF-8 (one to three bytes
// per UTF-16 unit), and the UTF-16 string utilities of the built-in functions.
#include "foundation/encodings.h"

#include <cstdio>
#include <cstring>

#include "foundation/errors.h"
#include "foundation/memgroup.h"
#include "foundation/strings.h"

namespace {

constexpr char16_t BLANK = u' ';

char16_t get_vad(const unsigned char* stored, int i) {
    return static_cast<char16_t>((stored[2 * i] << 8) | stored[2 * i + 1]);
}

void put_vad(unsigned char* stored, int i, char16_t u) {
    stored[2 * i] = static_cast<unsigned char>(u >> 8);
    stored[2 * i + 1] = static_cast<unsigned char>(u);
}

// --- UTF-8 of one unit ---

int utf8_size(char16_t u) { return u < 0x80 ? 1 : u < 0x800 ? 2 : 3; }

// Writes the 1 to 3 bytes of u (surrogates included, one unit at a time); returns their count.
int utf8_put(char* dst, char16_t u) {
    if (u < 0x80) {
        dst[0] = static_cast<char>(u);
        return 1;
    }
    if (u < 0x800) {
        dst[0] = static_cast<char>(0xC0 | (u >> 6));
        dst[1] = static_cast<char>(0x80 | (u & 0x3F));
        return 2;
    }
    dst[0] = static_cast<char>(0xE0 | (u >> 12));
    dst[1] = static_cast<char>(0x80 | ((u >> 6) & 0x3F));
    dst[2] = static_cast<char>(0x80 | (u & 0x3F));
    return 3;
}

// Bounded encoding shared by stutoput, vadtoput and strtoput: whole characters while each fits
// with the terminator in n bytes. next(i) gives the i-th unit of the source.
template <typename Next>
int bounded_utf8(char* dst, int n, int* count, Next next) {
    int total = 0;
    int i = 0;
    if (n > 0) {
        for (char16_t u; (u = next(i)) != 0 && total + 1 < n; ++i) {
            if (n - total < utf8_size(u) + 1) break;
            total += utf8_put(dst + total, u);
        }
        dst[total] = '\0';
    }
    if (count) *count = i;
    return total;
}

// --- UTF-8 decoding ---

// Length of the sequence a lead byte starts, 0 for a byte that cannot lead (10xxxxxx, 11110xxx
// and above: only one unit per character is handled here).
int utf8_lead_length(unsigned char b) {
    if (b < 0x80) return 1;
    if ((b & 0xE0) == 0xC0) return 2;
    if ((b & 0xF0) == 0xE0) return 3;
    return 0;
}

// Value of a sequence of len bytes; continuation bytes are taken as they are, unchecked.
char16_t utf8_value(const unsigned char* s, int len) {
    if (len == 1) return s[0];
    if (len == 2) return static_cast<char16_t>(((s[0] & 0x1F) << 6) | (s[1] & 0x3F));
    return static_cast<char16_t>(((s[0] & 0x0F) << 12) | ((s[1] & 0x3F) << 6) | (s[2] & 0x3F));
}

// True when a zero byte ends the text inside the sequence of len bytes at s.
bool cut_by_terminator(const unsigned char* s, int len) {
    for (int k = 1; k < len; ++k)
        if (s[k] == 0) return true;
    return false;
}

// Error 50 for a lead byte the decoders do not accept; the detail is the rest of the text
// (at most `rest` bytes of it, so that a text without terminator is not overread).
int bad_lead(const unsigned char* s, int rest) {
    return err_tvl(50, "%.*s", rest, reinterpret_cast<const char*>(s));
}

int bad_lead(const unsigned char* s) { return err_tvl(50, "%s", reinterpret_cast<const char*>(s)); }

// Decoding of len bytes (zero bytes included) into at most n - 1 units handed to put(w, u).
template <typename Put>
int decode_counted(const char* text, int len, int n, Put put) {
    const auto* s = reinterpret_cast<const unsigned char*>(text);
    int consumed = 0;
    int w = 0;
    while (consumed < len && w < n - 1) {
        int k = utf8_lead_length(s[consumed]);
        if (k == 0) return bad_lead(s + consumed, len - consumed);
        if (len - consumed < k) break;
        put(w++, utf8_value(s + consumed, k));
        consumed += k;
    }
    put(w, 0);
    return w;
}

// --- Patterns ---

// Whole-text match with one "any run" wildcard; single(p, t) tells whether pattern unit p
// matches text unit t. Backtracks to the last run wildcard only, which suffices for runs: each
// text position is tried against at most the whole pattern, so the steps are at most the product
// of the two lengths (plus the pattern). With work, each step lowers *work, and the match gives -1
// once it is spent.
template <typename Single>
int match_whole(const char16_t* text, const char16_t* pattern, char16_t any_run, Single single,
                int64_t* work) {
    const char16_t* star = nullptr;  // pattern position after the last run wildcard
    const char16_t* resume = nullptr;  // text position that run would cover next
    int64_t left = work != nullptr ? *work : INT64_MAX;
    const auto spent = [&] { return work != nullptr && left-- <= 0; };
    int result = -1;
    while (*text) {
        if (spent()) break;
        if (*pattern == any_run) {
            star = ++pattern;
            resume = text;
        } else if (*pattern && single(*pattern, *text)) {
            ++pattern;
            ++text;
        } else if (star) {
            pattern = star;
            text = ++resume;
        } else {
            result = 0;
            break;
        }
    }
    if (*text == 0) {
        while (*pattern == any_run) ++pattern;
        result = *pattern == 0 ? 1 : 0;
    }
    if (work != nullptr) *work = left < 0 ? 0 : left;
    return result;
}

bool has_class(char16_t u, uint16_t cls) { return u <= 0xFF && (Caractyp[u] & cls) != 0; }

}  // namespace

// --- Between UTF-16, stored text and 8-bit text ---

int stutoptr(char* dst, const char16_t* units, int n) {
    if (n <= 0) return 0;
    int i = 0;
    for (; i < n - 1 && (units[i] & 0xFF) != 0; ++i) dst[i] = static_cast<char>(units[i]);
    dst[i] = '\0';
    return i;
}

int stutovag(char* dst, const char16_t* units, int n) {
    int i = 0;
    for (; i < n && (units[i] & 0xFF) != 0; ++i) dst[i] = static_cast<char>(units[i]);
    if (i < n) std::memset(dst + i, 0, n - i);
    return i;
}

int strtoptu(char16_t* dst, const char* text, int n) {
    if (n <= 0) return 0;
    int i = 0;
    for (; i < n - 1 && text[i] != '\0'; ++i) dst[i] = static_cast<unsigned char>(text[i]);
    dst[i] = 0;
    return i;
}

int charstuc(char16_t* dst, const char* text) {
    dst[0] = static_cast<unsigned char>(text[0]);
    return 1;
}

int strtovad(unsigned char* dst, const char* text, int n) {
    if (n < 0) n = 0;
    for (int i = 0; i < n; ++i) put_vad(dst, i, static_cast<unsigned char>(text[i]));
    put_vad(dst, n, 0);
    return 2 * n;
}

int vadtoptr(char* dst, const unsigned char* stored, int n) {
    if (n <= 0) return 0;
    int i = 0;
    for (char16_t u; i < n - 1 && (u = get_vad(stored, i)) != 0; ++i) dst[i] = static_cast<char>(u);
    dst[i] = '\0';
    return i;
}

int vadtostu2(char16_t* dst, const unsigned char* stored, int n) {
    if (n <= 0) return 0;
    int i = 0;
    for (char16_t u; i < n - 1 && (u = get_vad(stored, i)) != 0; ++i) dst[i] = u;
    dst[i] = 0;
    return i;
}

void vadtostu(char16_t* dst, const unsigned char* stored, int n) { vadtostu2(dst, stored, n); }

int stutovad(unsigned char* dst, const char16_t* units, int n) {
    int i = 0;
    for (; i < n && units[i] != 0; ++i) put_vad(dst, i, units[i]);
    put_vad(dst, i, 0);
    return i;
}

int cstulen(const unsigned char* stored) {
    int i = 0;
    while (get_vad(stored, i) != 0) ++i;
    return i;
}

int sturcat(char16_t* dst, const char* text) {
    char16_t* end = dst + stulen(dst);
    int i = 0;
    for (; text[i] != '\0'; ++i) end[i] = static_cast<unsigned char>(text[i]);
    end[i] = 0;
    return i + 1;
}

// --- UTF-16 utilities ---

int stulen(const char16_t* units) {
    int i = 0;
    while (units[i] != 0) ++i;
    return i;
}

char16_t* stucpy(char16_t* dst, const char16_t* src) {
    while ((*dst = *src++) != 0) ++dst;
    return dst;
}

void stucop(char16_t* dst, const char16_t* src, int n) {
    if (n <= 0) return;
    int i = 0;
    for (; i < n - 1 && src[i] != 0; ++i) dst[i] = src[i];
    dst[i] = 0;
}

char16_t* stuncpy(char16_t* dst, const char16_t* src, int n) {
    int i = 0;
    for (; i < n && src[i] != 0; ++i) dst[i] = src[i];
    for (; i < n; ++i) dst[i] = 0;
    return dst;
}

int stucmp(const char16_t* a, const char16_t* b) {
    static constexpr char16_t empty[1] = {0};
    if (a == nullptr) return b == nullptr ? 0 : -static_cast<int>(b[0]);
    if (b == nullptr) b = empty;
    while (*a != 0 && *a == *b) {
        ++a;
        ++b;
    }
    return static_cast<int>(*a) - static_cast<int>(*b);
}

int instun(char16_t unit, const char16_t* units) {
    if (unit == 0) return 0;
    for (int i = 0; units[i] != 0; ++i)
        if (units[i] == unit) return i + 1;
    return 0;
}

int fninstu(int start, const char16_t* text, const char16_t* sought) {
    size_t from = start < 1 ? 0 : static_cast<size_t>(start) - 1;
    int64_t work = INT64_MAX;
    return search_units(text, sought, &from, &work);
}

int search_units(std::u16string_view text, std::u16string_view sought, size_t* from, int64_t* work) {
    if (*from >= text.size()) return 0;
    if (sought.empty()) return static_cast<int>(*from) + 1;
    for (; *from + sought.size() <= text.size(); ++*from) {
        if (*work <= 0) return -1;
        size_t k = 0;
        while (k < sought.size() && text[*from + k] == sought[k]) ++k;
        *work -= static_cast<int64_t>(k) + 1;
        if (k == sought.size()) return static_cast<int>(*from) + 1;
    }
    return 0;
}

// Modes: 1 trailing blanks removed; 2 leading and trailing; 3 leading, then cut at the first
// blank; 4 every blank; 5 every run of blanks reduced to one; any other mode leading blanks.
// The write position never passes the read position, so dst may be src.
int virublc(char16_t* dst, const char16_t* src, int mode) {
    int r = 0;
    int w = 0;
    if (mode != 1 && mode != 5)
        while (src[r] == BLANK) ++r;
    switch (mode) {
    case 3:
        while (src[r] != 0 && src[r] != BLANK) dst[w++] = src[r++];
        break;
    case 4:
        for (; src[r] != 0; ++r)
            if (src[r] != BLANK) dst[w++] = src[r];
        break;
    case 5:
        for (; src[r] != 0; ++r)
            if (src[r] != BLANK || w == 0 || dst[w - 1] != BLANK) dst[w++] = src[r];
        break;
    default:
        while (src[r] != 0) dst[w++] = src[r++];
        if (mode == 1 || mode == 2)
            while (w > 0 && dst[w - 1] == BLANK) --w;
        break;
    }
    dst[w] = 0;
    return w;
}

int find_pattern(const char16_t* text, const char16_t* pattern, int64_t* work) {
    return match_whole(
        text, pattern, u'%', [](char16_t p, char16_t t) { return p == u'_' || p == t; }, work);
}

int fnupat(const char16_t* text, const char16_t* pattern, int64_t* work) {
    return match_whole(text, pattern, u'*', [](char16_t p, char16_t t) {
        switch (p) {
        case u'?': return true;
        case u'#': return has_class(t, CT_DIGIT);
        case u'!': return has_class(t, CT_LETTER);
        default: return p == t;
        }
    }, work);
}

char16_t* unum(char16_t* dst, int64_t value, int width) {
    char16_t* p = dst;
    // The magnitude as unsigned, so that the most negative value has one too.
    uint64_t magnitude = value < 0 ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
    if (value < 0) {
        *p++ = u'-';
        if (width != 0) --width;
    }
    char digits[21];
    int ndigits = std::snprintf(digits, sizeof digits, "%llu", static_cast<unsigned long long>(magnitude));
    if (width <= 0) {
        for (int i = 0; i < ndigits; ++i) *p++ = static_cast<char16_t>(digits[i]);
    } else if (ndigits > width) {
        for (int i = 0; i < width; ++i) *p++ = u'*';
    } else {
        for (int i = ndigits; i < width; ++i) *p++ = u'0';
        for (int i = 0; i < ndigits; ++i) *p++ = static_cast<char16_t>(digits[i]);
    }
    *p = 0;
    return dst;
}

// --- UTF-8 encoders ---

int stutoput(char* dst, const char16_t* units, int n, int* count) {
    return bounded_utf8(dst, n, count, [units](int i) { return units[i]; });
}

int vadtoput(char* dst, const unsigned char* stored, int n, int* count) {
    return bounded_utf8(dst, n, count, [stored](int i) { return get_vad(stored, i); });
}

int strtoput(char* dst, const char* text, int n, int* count) {
    return bounded_utf8(dst, n, count,
                        [text](int i) { return static_cast<char16_t>(static_cast<unsigned char>(text[i])); });
}

int stutoputex(char** buffer, int offset, const char16_t* units, int* size, uint32_t group) {
    int written = 0;
    for (;;) {
        int converted = 0;
        written += stutoput(*buffer + offset + written, units, *size - offset - written, &converted);
        units += converted;
        if (*units == 0) return written;
        void* grown = tvg_realloc(group, *buffer, *size + 255);
        if (grown == nullptr) return -Vstat1;
        *size += 255;
        *buffer = static_cast<char*>(grown);
    }
}

int jvadtoput(char* dst, const unsigned char* stored, int n, int* count) {
    int total = 0;
    int chars = 0;
    if (n > 0) {
        for (int i = 0; total + 1 < n; ++i) {
            char16_t u = get_vad(stored, i);
            if (u == 0) break;
            char escape = 0;
            switch (u) {
            case u'\b': escape = 'b'; break;
            case u'\t': escape = 't'; break;
            case u'\n': escape = 'n'; break;
            case u'\f': escape = 'f'; break;
            case u'\r': escape = 'r'; break;
            case u'"': escape = '"'; break;
            case u'\\': escape = '\\'; break;
            }
            int size = escape ? 2 : utf8_size(u);
            if (total + size + 1 > n) continue;  // does not fit: try the next one
            if (escape) {
                dst[total] = '\\';
                dst[total + 1] = escape;
                chars += 2;
            } else {
                utf8_put(dst + total, u);
                chars += 1;
            }
            total += size;
        }
        dst[total] = '\0';
    }
    if (count) *count = chars;
    return total;
}

int stutohtm(char* dst, const char16_t* units, int n, int* count) {
    int total = 0;
    int i = 0;
    if (n > 0) {
        for (; units[i] != 0; ++i) {
            char ref[16];
            int size = units[i] < 128 ? 1 : std::snprintf(ref, sizeof ref, "&#%d;", units[i]);
            if (total + size + 1 > n) break;
            if (units[i] < 128)
                dst[total] = static_cast<char>(units[i]);
            else
                std::memcpy(dst + total, ref, size);
            total += size;
        }
        dst[total] = '\0';
    }
    if (count) *count = i;
    return total;
}

int ucs2utf(char* dst, int room, char16_t unit) {
    if (utf8_size(unit) > room) return 0;
    return utf8_put(dst, unit);
}

std::string char16tostring(const char16_t* units) {
    std::string out;
    if (units == nullptr) return out;
    out.reserve(count_stutoutf(units, stulen(units)));
    char bytes[3];
    for (; *units != 0; ++units) out.append(bytes, utf8_put(bytes, *units));
    return out;
}

int count_stutoutf(const char16_t* units, int n) {
    if (n < 0) return 0;
    int total = 0;
    for (int i = 0; i <= n && units[i] != 0; ++i) total += utf8_size(units[i]);
    return total;
}

// --- UTF-8 decoders ---

int utftoptu(char16_t* dst, const char* text, int n) {
    if (n <= 0) return 0;
    const auto* s = reinterpret_cast<const unsigned char*>(text);
    int w = 0;
    while (*s != 0 && w < n - 1) {
        int k = utf8_lead_length(*s);
        if (k == 0) return bad_lead(s);
        if (cut_by_terminator(s, k)) break;
        dst[w++] = utf8_value(s, k);
        s += k;
    }
    dst[w] = 0;
    return w;
}

int utfntoptu(char16_t* dst, const char* text, int len, int n) {
    if (n <= 0) return 0;
    if (len <= 0) len = 0;
    return decode_counted(text, len, n, [dst](int i, char16_t u) { dst[i] = u; });
}

int utftovad(unsigned char* dst, const char* text, int n, int len) {
    if (n <= 0) return 0;
    if (len <= 0) len = 0;
    return decode_counted(text, len, n, [dst](int i, char16_t u) { put_vad(dst, i, u); });
}

int utftoptr(char* dst, const char* text, int n) {
    if (text == nullptr) return -1;
    if (n <= 0) return 0;
    const auto* s = reinterpret_cast<const unsigned char*>(text);
    int consumed = 0;
    int w = 0;
    while (s[consumed] != 0 && consumed + 1 < n) {
        int k = utf8_lead_length(s[consumed]);
        if (k == 0) return bad_lead(s + consumed);
        if (cut_by_terminator(s + consumed, k)) break;
        dst[w++] = static_cast<char>(utf8_value(s + consumed, k));
        consumed += k;
    }
    dst[w] = '\0';
    return consumed;
}

int httptovad(unsigned char* dst, const char* text, int n, const char* stops, int len,
              int inclusive) {
    if (n <= 0) return 0;
    const auto* s = reinterpret_cast<const unsigned char*>(text);
    const size_t nstops = std::strlen(stops);
    int consumed = 0;
    int w = 0;
    while (consumed < len && w < n - 1) {
        bool stop = std::memchr(stops, s[consumed], nstops) != nullptr;
        if (stop && !inclusive) break;
        int k = utf8_lead_length(s[consumed]);
        if (k == 0) return bad_lead(s + consumed, len - consumed);
        if (len - consumed < k) break;
        put_vad(dst, w++, utf8_value(s + consumed, k));
        consumed += k;
        if (stop) break;
    }
    put_vad(dst, w, 0);
    return w;
}

// A sequence cut by the terminator gives the unit 0 and the bytes before the terminator, so that
// a caller stepping by the result lands on the end of the text.
int utf2ucs(char16_t* dst, const char* text) {
    const auto* s = reinterpret_cast<const unsigned char*>(text);
    int k = utf8_lead_length(*s);
    if (k == 0) return bad_lead(s);
    for (int i = 1; i < k; ++i) {
        if (s[i] == 0) {
            *dst = 0;
            return i;
        }
    }
    *dst = utf8_value(s, k);
    return k;
}

int utflen(const char* text) {
    const auto* s = reinterpret_cast<const unsigned char*>(text);
    int chars = 0;
    while (*s != 0) {
        int k = utf8_lead_length(*s);
        if (k == 0) return bad_lead(s);
        if (cut_by_terminator(s, k)) break;
        s += k;
        ++chars;
    }
    return chars;
}

// --- Quoted-printable ---

int utf2qp(char* dst, const char* text, int room) {
    const auto* s = reinterpret_cast<const unsigned char*>(text);
    int k = utf8_lead_length(*s);
    if (k == 0) return bad_lead(s);
    bool plain = k == 1 && *s >= 0x20 && *s != '_' && *s != '=' && *s != '?';
    int size = plain ? 1 : 3 * k;
    if (room <= size - 1) return err_tvl(26, "UTF8 to Quoted printable overflow");
    if (plain) {
        dst[0] = static_cast<char>(*s);
        return 1;
    }
    if (cut_by_terminator(s, k)) return 0;
    for (int i = 0; i < k; ++i) {
        char group[4];
        std::snprintf(group, sizeof group, "=%02X", s[i]);
        std::memcpy(dst + 3 * i, group, 3);
    }
    return size;
}
