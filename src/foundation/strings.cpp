// String helpers on zero-terminated 8-bit texts, base64 forms and the sdbm hash.
#include "foundation/strings.h"

#include <cstddef>
#include <cstring>

#include "foundation/encodings.h"
#include "foundation/errors.h"

namespace {

constexpr bool in(int c, int lo, int hi) { return c >= lo && c <= hi; }

// A fixed table built at compile time; the exported names are references to its array.
template <class T, size_t N>
struct Table {
    T v[N];
};

// Upper and lower ranges lie exactly 32 apart (0xC0 and 0xE0, 0xD1 and 0xF1), which lets strupc
// and strlow convert by adding or subtracting 32. 0xDF and 0xFF are in neither range, so they pass
// through unchanged.
constexpr Table<uint16_t, 256> make_caractyp() {
    Table<uint16_t, 256> t{};
    for (int c = 0; c < 256; ++c) {
        uint16_t w = 0;
        if (in(c, '0', '9')) w |= CT_DIGIT;
        bool upper = in(c, 'A', 'Z') || in(c, 0xC0, 0xCF) || in(c, 0xD1, 0xDD);
        bool lower = in(c, 'a', 'z') || in(c, 0xE0, 0xEF) || in(c, 0xF1, 0xFD);
        if (upper) w |= CT_LETTER | CT_UPPER;
        if (lower) w |= CT_LETTER | CT_LOWER;
        // Zero is not a blank, which stops skspaces at the end of a text. 0x08 is both a blank and
        // a control, since the classes may overlap.
        if (c == 0x08 || c == 0x20) w |= CT_BLANK;
        if (in(c, 0x00, 0x14) || in(c, 0x81, 0x94)) w |= CT_CONTROL;
        if (in(c, 0x80, 0x94)) w |= CT_HIGH;
        if (in(c, 0x15, 0x1F) || in(c, 0x95, 0x9F)) w |= CT_FRAME;
        t.v[c] = w;
    }
    return t;
}

// Each character maps to exactly one, so a translated text keeps its length; whatever the chain
// does not name becomes a blank.
constexpr Table<unsigned char, 255> make_toascii() {
    Table<unsigned char, 255> t{};
    for (int c = 1; c < 256; ++c) {
        unsigned char r = ' ';
        if (in(c, 0x20, 0x7E)) r = static_cast<unsigned char>(c);
        else if (c == 0x15 || c == 0x95) r = '-';
        else if (in(c, 0x16, 0x1E) || in(c, 0x96, 0x9E)) r = '+';
        else if (c == 0x1F || c == 0x9F) r = '!';
        else if (in(c, 0xC0, 0xC6)) r = 'A';
        else if (c == 0xC7) r = 'C';
        else if (in(c, 0xC8, 0xCB)) r = 'E';
        else if (in(c, 0xCC, 0xCF)) r = 'I';
        else if (c == 0xD1) r = 'N';
        else if (in(c, 0xD2, 0xD8)) r = 'O';
        else if (in(c, 0xD9, 0xDC)) r = 'U';
        else if (c == 0xDD) r = 'Y';
        else if (c == 0xDF) r = 'S';
        else if (in(c, 0xE0, 0xE6)) r = 'a';
        else if (c == 0xE7) r = 'c';
        else if (in(c, 0xE8, 0xEB)) r = 'e';
        else if (in(c, 0xEC, 0xEF)) r = 'i';
        else if (c == 0xF1) r = 'n';
        else if (in(c, 0xF2, 0xF8)) r = 'o';
        else if (in(c, 0xF9, 0xFC)) r = 'u';
        else if (c == 0xFD) r = 'y';
        // Entry 0 belongs to character 1, so 'A' (65) sits at entry 64, and readers must subtract
        // one as ctrans does.
        t.v[c - 1] = r;
    }
    return t;
}

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Here first is the character that entry 0 stands for. With '+' (43), the lowest of the alphabet,
// 'z' (122) lands at entry 79, so 80 entries are just enough.
template <size_t N>
constexpr Table<signed char, N> make_inverse(int first) {
    Table<signed char, N> t{};
    for (auto& v : t.v) v = -1;
    for (int i = 0; i < 64; ++i) t.v[static_cast<unsigned char>(kAlphabet[i]) - first] = static_cast<signed char>(i);
    return t;
}

constexpr auto kCaractyp = make_caractyp();
constexpr auto kToascii = make_toascii();
constexpr auto kB64index = make_inverse<128>(0);
constexpr auto kTolong64 = make_inverse<80>('+');

// The 769th entry keeps its initial zero and serves as the terminator that spaces relies on.
constexpr Table<char, 769> make_cspace() {
    Table<char, 769> t{};
    for (int i = 0; i < 768; ++i) t.v[i] = ' ';
    return t;
}
constexpr auto kCspace = make_cspace();

inline unsigned char uc(char c) { return static_cast<unsigned char>(c); }

// Bounded copy shared by tvlcop and tvlcopn: at most n - 1 characters, always terminated
// (nothing at all is written for n <= 0 but the terminator when n is 0 or 1).
int bounded_copy(char* dst, const char* src, int n, bool upper) {
    if (!upper && n > 1) {
        // No text or one character, as separators and short names are: no library call. The
        // second byte is read only where the bound allows it.
        if (src[0] == '\0') {
            dst[0] = '\0';
            return 0;
        }
        if (n > 2 && src[1] == '\0') {
            dst[0] = src[0];
            dst[1] = '\0';
            return 1;
        }
        // The source is examined for n - 1 bytes at most, so it need not be terminated within that
        // bound. The memmove then allows dst and src to overlap.
        const size_t length = strnlen(src, static_cast<size_t>(n - 1));
        std::memmove(dst, src, length);
        dst[length] = '\0';
        return static_cast<int>(length);
    }
    // Reached for upper case, or when n is 1 or less. In the second case the loop is skipped but
    // the terminator is still stored, so dst needs at least one byte.
    int i = 0;
    if (n > 1) {
        for (; i < n - 1 && src[i] != '\0'; ++i) {
            char c = src[i];
            // Only a to z change here; accented letters keep their case, unlike in strupc.
            if (upper && c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
            dst[i] = c;
        }
    }
    dst[i] = '\0';
    return i;
}

// Value of one character for str64tol, -1 outside the alphabet.
int long64_value(char c) {
    // Going through uc keeps bytes above 0x7F positive, so they fail the upper limit, while
    // characters below '+' give a negative index and fail the lower one.
    int i = uc(c) - '+';
    return i >= 0 && i < 80 ? kTolong64.v[i] : -1;
}

// Writes one JSON string escape for a code below 0x20, '"' or '\\' into buf; returns its
// length, 0 when the code needs no escape.
int json_escape(unsigned code, char* buf) {
    char e = 0;
    switch (code) {
        case '\b': e = 'b'; break;
        case '\t': e = 't'; break;
        case '\n': e = 'n'; break;
        case '\f': e = 'f'; break;
        case '\r': e = 'r'; break;
        case '"': e = '"'; break;
        case '\\': e = '\\'; break;
        default:
            if (code >= 0x20) return 0;
            static constexpr char hex[] = "0123456789abcdef";
            // Copies four characters without a terminator, then adds two hex digits, so buf must
            // hold six bytes. The caller has to use the returned length.
            std::memcpy(buf, "\\u00", 4);
            buf[4] = hex[code >> 4];
            buf[5] = hex[code & 15];
            return 6;
    }
    buf[0] = '\\';
    buf[1] = e;
    return 2;
}

}  // namespace

const uint16_t (&Caractyp)[256] = kCaractyp.v;
const char (&Cspace)[769] = kCspace.v;
const unsigned char (&Toascii)[255] = kToascii.v;
const char (&b64table)[65] = kAlphabet;
const signed char (&b64index)[128] = kB64index.v;
const signed char (&Tolong64)[80] = kTolong64.v;

// ---- Copies and concatenation ----

char* tvlcop(char* dst, const char* src, int n) {
    // The result is where a next text can start: copying "ab" whole returns dst + 3. The caller
    // must reduce n itself between such calls.
    return dst + bounded_copy(dst, src, n, false) + 1;
}

int tvlcopn(char* dst, const char* src, int n) { return bounded_copy(dst, src, n, false); }

int tvljoin(char* dst, int n, std::initializer_list<const char*> parts) {
    dst[0] = '\0';
    int used = 0;
    // Each part overwrites the previous terminator. With n = 6, "abc" then "def" gives "abcde":
    // the second call has 3 bytes left and takes two characters. Once the buffer is full, the
    // remaining size is 1 and later parts only rewrite the terminator.
    for (const char* part : parts) used += bounded_copy(dst + used, part, n - used, false);
    return used;
}

int tvlcopup(char* dst, const char* src, int n) {
    int copied = bounded_copy(dst, src, n, true);
    // src[copied] is the first character not taken. With n = 4, "abc" returns 0 and "abcd" returns
    // 4.
    return src[copied] == '\0' ? 0 : n;
}

// There is no bound: dst must have room for the whole text and its terminator. The length is taken
// before the move, so overlapping areas are allowed.
char* copin(char* dst, const char* src) {
    size_t len = std::strlen(src);
    std::memmove(dst, src, len + 1);
    return dst + len;
}

char* catin(char* dst, const char* src) { return copin(dst + std::strlen(dst), src); }

// The caller provides the length of text plus three bytes. Quotes inside text are copied as they
// are, not escaped.
char* addcote(const char* text, char* out) {
    char* p = out;
    *p++ = '"';
    p = copin(p, text);
    *p++ = '"';
    *p = '\0';
    return out;
}

// ---- Case ----

void strupp(char* text) {
    for (; *text != '\0'; ++text)
        if (*text >= 'a' && *text <= 'z') *text = static_cast<char>(*text - 32);
}

// The test follows the copy, so the terminator is carried over too. dst may be src itself, because
// a converted letter is never zero.
void strupc(char* dst, const char* src) {
    do {
        unsigned char c = uc(*src);
        *dst++ = static_cast<char>((Caractyp[c] & CT_LOWER) ? c - 32 : c);
    } while (*src++ != '\0');
}

void strlow(char* dst, const char* src) {
    do {
        unsigned char c = uc(*src);
        *dst++ = static_cast<char>((Caractyp[c] & CT_UPPER) ? c + 32 : c);
    } while (*src++ != '\0');
}

// ---- Numbers and blanks ----

char* num(char* out, int value, int width) {
    // The sign is removed in 64 bits, because the magnitude of the lowest int, 2147483648, does
    // not fit in an int.
    unsigned long long magnitude = value < 0 ? 0ULL - static_cast<long long>(value) : value;
    char digits[24];
    int count = 0;
    // Digits are collected lowest first and written out in reverse below. The body runs at least
    // once, so 0 gives "0".
    do {
        digits[count++] = static_cast<char>('0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude != 0);

    // The minus sign takes one place of the field. -42 in width 5 leaves room for 4 digits and
    // gives "-0042", returned from its first zero; in width 2 only 1 is left, so the field becomes
    // "**". A width of 0 or less means no padding and no limit.
    int room = width > 0 ? width - (value < 0 ? 1 : 0) : count;
    if (width > 0 && count > room) {
        // Does not fit: the whole field shows stars.
        std::memset(out, '*', width);
        out[width] = '\0';
        return out;
    }
    char* p = out;
    if (value < 0) *p++ = '-';
    char* first = p;
    for (int i = count; i < room; ++i) *p++ = '0';
    while (count > 0) *p++ = digits[--count];
    *p = '\0';
    return first;
}

char* numc(char* out, int value) {
    char* first = num(out, value, 0);
    return first + std::strlen(first);
}

const char* spaces(int n) {
    if (n < 0 || n > 768) return nullptr;
    // Points into the tail of the shared blanks, so nothing is copied: spaces(3) starts at entry
    // 765, three blanks before the terminator.
    return Cspace + (768 - n);
}

const char* skspaces(const char* text) {
    while (Caractyp[uc(*text)] & CT_BLANK) ++text;
    return text;
}

// Returns 0 without an 'e', 2 when a minus follows it before any plus or digit, else 1: "12" gives
// 0, "1e-5" gives 2, "1e5" gives 1. Only the first lower-case 'e' counts.
int expform(const char* text) {
    const char* e = std::strchr(text, 'e');
    if (e == nullptr) return 0;
    for (const char* p = e + 1; *p != '\0'; ++p) {
        if (*p == '-') return 2;
        if (*p == '+' || (Caractyp[uc(*p)] & CT_DIGIT)) break;
    }
    return 1;
}

// ---- Searching and cutting ----

int instring(int c, const char* text) {
    // Positions start at 1, leaving 0 for not found. Both sides are reduced to one unsigned byte,
    // so a negative char value finds its character as well.
    for (int i = 0; text[i] != '\0'; ++i)
        if (uc(text[i]) == static_cast<unsigned char>(c)) return i + 1;
    return 0;
}

// A path ending in a slash gives an empty name, not its last directory.
const char* base_name(const char* path) {
    const char* slash = std::strrchr(path, '/');
    return slash != nullptr ? slash + 1 : path;
}

const char* decoupe(char* dst, const char* src, char separator) {
    *dst = '\0';
    // Accepting null lets a caller feed each result back in until null comes out. For "a,,b" the
    // second call gives an empty piece with a non-null result, so the end must be judged by the
    // result, not by an empty dst. Leading blanks are dropped, trailing ones kept, and dst must
    // have room for the longest piece.
    if (src == nullptr) return nullptr;
    src = skspaces(src);
    if (*src == '\0') return nullptr;
    while (*src != '\0' && *src != separator) *dst++ = *src++;
    *dst = '\0';
    return *src == separator ? src + 1 : src;
}

int gtinfo(const char* text, char* out1, char* out2) {
    // Copies the characters after p up to stop (or the end) into out, when out is given.
    auto take = [](const char* p, char stop, char* out) {
        if (out == nullptr) return;
        while (*p != '\0' && *p != stop) *out++ = *p++;
        *out = '\0';
    };
    // Takes what follows the first '=' up to a comma, then what follows the third up to a closing
    // parenthesis: "a=1,b=2,c=3)" gives "1" and "3". An output whose '=' is not found is left
    // untouched.
    const char* eq = std::strchr(text, '=');
    if (eq == nullptr) return 0;
    take(eq + 1, ',', out1);
    for (int k = 2; k <= 3; ++k) {
        eq = std::strchr(eq + 1, '=');
        if (eq == nullptr) return 0;
    }
    take(eq + 1, ')', out2);
    return 0;
}

int tvlstrncmp(const char* a, const char* b, int n) {
    for (int i = 0; i < n; ++i) {
        // Bytes compare as unsigned, so accented letters sort after the ASCII ones.
        unsigned char x = uc(a[i]), y = uc(b[i]);
        if (x != y) return x < y ? -1 : 1;
        if (x == '\0') break;
    }
    return 0;
}

int fnpat(const char* name, const char* pattern) {
    auto one = [](unsigned char p, unsigned char c) {
        switch (p) {
            case '?': return true;
            case '#': return (Caractyp[c] & CT_DIGIT) != 0;
            case '!': return (Caractyp[c] & CT_LETTER) != 0;
            default: return p == c;
        }
    };
    const char* star = nullptr;      // pattern position after the most recent '*'
    const char* star_name = nullptr;  // name position that star currently starts absorbing
    // Only the latest star is ever retried, which avoids recursion. For "aab" against "*ab", the
    // star first absorbs nothing, 'b' fails on the second 'a', and the match restarts with the
    // star absorbing one character, which succeeds.
    while (*name != '\0') {
        if (*pattern == '*') {
            star = ++pattern;
            star_name = name;
        } else if (*pattern != '\0' && one(uc(*pattern), uc(*name))) {
            ++pattern;
            ++name;
        } else if (star != nullptr) {
            pattern = star;
            name = ++star_name;
        } else {
            return 0;
        }
    }
    while (*pattern == '*') ++pattern;
    // Trailing stars may stand for nothing; any other pattern character left over means the name
    // was too short.
    return *pattern == '\0' ? 1 : 0;
}

// ---- 16-bit translation ----

void ctrans(char16_t* out, const char16_t* in, const char16_t* from, const char16_t* to) {
    // A character found in from beyond the length of to is deleted: from "abc" with to "x" turns a
    // into x and drops b and c. A null to therefore deletes all the characters of from. The output
    // never runs ahead of the input, so out may be in.
    size_t to_len = 0;
    if (to != nullptr)
        while (to[to_len] != 0) ++to_len;
    for (; *in != 0; ++in) {
        char16_t u = *in;
        if (from == nullptr) {
            *out++ = (u >= 1 && u <= 255) ? static_cast<char16_t>(Toascii[u - 1]) : u;
            continue;
        }
        // Units past the 255th of from translate nothing: the search stops there.
        size_t i = 0;
        while (i < 255 && from[i] != 0 && from[i] != u) ++i;
        // The limit is tested first so that from[255] is never read.
        if (i >= 255 || from[i] == 0) {
            *out++ = u;
        } else if (i < to_len) {
            *out++ = to[i];
        }
    }
    *out = 0;
}

// ---- Cell shifts ----

void sh_back(void* cells, int size, int count) {
    auto* c = static_cast<unsigned char*>(cells);
    // Cells must move in ascending order, or one would be overwritten before it is copied. A B C
    // with count 2 becomes B C C: count + 1 cells are read and the last one stays in place.
    for (int k = 0; k < count; ++k) std::memmove(c + k * size, c + (k + 1) * size, size);
}

void shvback(void* area, int total, int size) {
    if (total <= 0 || size <= 0) return;
    auto* a = static_cast<unsigned char*>(area);
    // Here total counts the bytes moved, so the area must hold total + size bytes.
    std::memmove(a, a + size, total);
}

void shfbuf(void* area, int total, int size) {
    if (size <= 0 || total <= size) return;
    auto* a = static_cast<unsigned char*>(area);
    // Unlike in shvback, total is the whole area: with total 10 and size 4, six bytes move up, the
    // last four are lost and the first four keep their old content.
    std::memmove(a + size, a, total - size);
}

// ---- Base64 ----

int ltostr64(char* out, int size, int64_t value) {
    if (size < 12) return err_tvl(25, "%s", "ltostr64");
    uint64_t v = static_cast<uint64_t>(value);
    // Ten characters carry 6 bits each from the top and the eleventh the last 4, making 64. The
    // value 1 becomes ten 'A' and a 'B'. The unsigned copy makes the shifts of negative values
    // bring in zeros.
    for (int i = 0; i < 10; ++i) out[i] = b64table[(v >> (58 - 6 * i)) & 63];
    out[10] = b64table[v & 15];
    out[11] = '\0';
    return 0;
}

int str64tol(int64_t* out, const char* text) {
    *out = 0;
    size_t len = std::strlen(text);
    if (len == 0) return 0;
    int groups;      // characters holding six bits
    int last_bits;   // bits held by the last character
    // Eleven characters hold 10 x 6 + 4 = 64 bits, six hold 5 x 6 + 2 = 32. The short form is not
    // sign-extended, so it gives 0 to 4294967295.
    if (len == 11) {
        groups = 10;
        last_bits = 4;
    } else if (len == 6) {
        groups = 5;
        last_bits = 2;
    } else {
        return err_tvl(26, "%s", "str64tol");
    }
    uint64_t v = 0;
    for (int i = 0; i < groups; ++i) {
        int d = long64_value(text[i]);
        if (d < 0) return err_tvl(26, "%s", "str64tol");
        v = (v << 6) | static_cast<uint64_t>(d);
    }
    int d = long64_value(text[groups]);
    // The last character may use only its own bits: 'A' to 'P' in the long form, 'A' to 'D' in the
    // short one. After a failure the output stays 0.
    if (d < 0 || d >= (1 << last_bits)) return err_tvl(26, "%s", "str64tol");
    v = (v << last_bits) | static_cast<uint64_t>(d);
    *out = static_cast<int64_t>(v);
    return 0;
}

int encode64(char* out, int size, const void* bytes, int length) {
    const auto* b = static_cast<const unsigned char*>(bytes);
    int written = 0;
    for (int i = 0; i < length; i += 3) {
        // Each group of four requires six free bytes, so three input bytes need a size of 6.
        if (size - written < 6) return err_tvl(26, "%s", "encode64:insufiscent buffer");
        // Missing bytes count as zero bits and their places become '='. The single byte 0x4D gives
        // indexes 19 and 16, hence "TQ==".
        unsigned v = b[i] << 16;
        if (i + 1 < length) v |= b[i + 1] << 8;
        if (i + 2 < length) v |= b[i + 2];
        out[written++] = b64table[(v >> 18) & 63];
        out[written++] = b64table[(v >> 12) & 63];
        out[written++] = i + 1 < length ? b64table[(v >> 6) & 63] : '=';
        out[written++] = i + 2 < length ? b64table[v & 63] : '=';
    }
    // Still needed for an empty input, where the loop has checked nothing.
    if (size < 1) return err_tvl(26, "%s", "encode64:insufiscent buffer");
    out[written] = '\0';
    return written;
}

int decode64(void* out, const char* text, int size) {
    auto* o = static_cast<unsigned char*>(out);
    int written = 0;
    bool ended = false;
    while (!ended) {
        int vals[4];
        int n = 0;
        while (n < 4) {
            char c = *text;
            if (c == '\0' || c == '=') {
                // The first '=' ends the text like a terminator, so padding is optional and
                // whatever follows it is not read.
                ended = true;
                break;
            }
            int v = uc(c) < 128 ? b64index[uc(c)] : -1;
            if (v < 0) return err_tvl(26, "%s", "Bad string Base64");
            vals[n++] = v;
            ++text;
        }
        // n characters give n - 1 bytes, and a lone one gives none. "TQ==" stops with n = 2 and
        // yields the single byte 0x4D.
        int produced = n > 1 ? n - 1 : 0;
        // One byte is kept for the final zero. Decoded data may itself contain zeros, so its
        // length must come from the return value.
        if (written + produced + 1 > size) return err_tvl(26, "%s", "String too big");
        if (n > 1) o[written++] = static_cast<unsigned char>(vals[0] << 2 | vals[1] >> 4);
        if (n > 2) o[written++] = static_cast<unsigned char>(vals[1] << 4 | vals[2] >> 2);
        if (n > 3) o[written++] = static_cast<unsigned char>(vals[2] << 6 | vals[3]);
    }
    o[written] = '\0';
    return written;
}

// ---- JSON escaping ----

// The output stops once it reaches size - 2 bytes; an escape is written only whole, with room
// left for the terminator.
int escapeJson(char* out, int size, const char* text, int length) {
    if (size <= 0) return 0;
    int written = 0;
    for (int i = 0; i < length && text[i] != '\0' && written < size - 2; ++i) {
        char esc[6];
        // Bytes from 0x80 up need no escape and are copied unchanged.
        int n = json_escape(uc(text[i]), esc);
        if (n == 0) {
            out[written++] = text[i];
            continue;
        }
        if (written + n > size - 1) break;
        std::memcpy(out + written, esc, n);
        written += n;
    }
    out[written] = '\0';
    return written;
}

int trsjson2(char* out, int size, const void* text, int count) {
    if (size <= 0) return 0;
    const auto* t = static_cast<const unsigned char*>(text);
    int written = 0;
    for (int i = 0; i < count && size - written >= 3; ++i) {
        // Units are assembled high byte first whatever the machine's byte order, so text needs no
        // alignment.
        char16_t unit = static_cast<char16_t>(t[2 * i] << 8 | t[2 * i + 1]);
        if (unit == 0) break;
        char esc[6];
        int n = json_escape(unit, esc);
        if (n == 0) {
            // The room passed leaves out the terminator; a result of 0 ends the output there.
            n = ucs2utf(out + written, size - written - 1, unit);
            if (n == 0) break;
        } else {
            if (written + n > size - 1) break;
            std::memcpy(out + written, esc, n);
        }
        written += n;
    }
    out[written] = '\0';
    return written;
}

// ---- Hashes ----

uint32_t sdbm_str(const char* text) {
    uint32_t h = 0;
    // The sum wraps modulo 2^32, and uc keeps it the same whether char is signed or not. "ab"
    // gives 97 x 65599 + 98 = 6363201.
    for (; *text != '\0'; ++text) h = h * 65599u + uc(*text);
    return h;
}

uint32_t sdbm_otype(const char* name) {
    uint32_t h = sdbm_str(name);
    // Folds the top six bits into the low six before the shift drops them, so they still count.
    // The low six bits of the result are zero.
    return (h ^ (h >> 26)) << 6;
}
