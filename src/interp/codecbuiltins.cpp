/*
 * Implements the built-in functions that convert between texts, bytes and base64, and that escape
 * or unescape JSON text. The encoding handlers evaluate their source, resolve the variable that
 * receives the result, call one of the plain conversion functions, assign the converted data and
 * answer its length. The two JSON handlers answer the converted text itself and assign nothing.
 * Blobs carry a 4-byte length in front: handlers step over it before converting, and assign_blob
 * writes it back. The handlers are reached through the codes that bind_codec_functions registers.
 */
#include "interp/codecbuiltins.h"

#include <new>

#include "comm/varaccess.h"
#include "eval/calc.h"
#include "eval/calcarg.h"
#include "eval/evalvar.h"
#include "eval/strfn.h"
#include "foundation/encodings.h"
#include "foundation/errors.h"
#include "foundation/strings.h"
#include "interp/target.h"
#include "interp/fnresult.h"
#include "interp/value.h"
#include "values/convert.h"

namespace {

constexpr int B64ENCODE = 169;
constexpr int B64DECODE = 170;
constexpr int STRENCODE = 171;
constexpr int STRDECODE = 172;
constexpr int ESCJSON = 211;
constexpr int UNESCJSON = 212;
constexpr int VARIABLE = 309;
constexpr int SYSTEM_VARIABLE = 310;
constexpr int MEMBER_CHAIN = 329;
constexpr const char* SOURCE = "interp/codecbuiltins";

// Error 70 ("Invalid parameter type") with the internal location of the check.
int wrong_type(int line, const char* function) {
    return err_tvl(70, "%s:%d.%s", SOURCE, line, function);
}

int no_room(const char* function) { return err_tvl(31, "%s", function); }

// Reads the big-endian length in front of the bytes: 00 00 01 02 gives 258. A null blob counts as
// empty, which lets the handlers pass a null pointer together with size 0.
uint32_t blob_size(const res_u* value) {
    const unsigned char* b = value->blob;
    if (b == nullptr) return 0;
    return (uint32_t{b[0]} << 24) | (uint32_t{b[1]} << 16) | (uint32_t{b[2]} << 8) | b[3];
}

// A call argument that names a variable: a reference cell, resolved for writing.
int variable_argument(grctx* program, int node, target* out) {
    // The node is checked against the expression container before it is read; an invalid one ends
    // in the same error 10 as an argument that is no variable.
    const s_exp* cell = node > 0 && static_cast<uint32_t>(node) <= program->gr_exp.gc_cmx
                            ? gt_exp(program, node)
                            : nullptr;
    if (cell == nullptr ||
        (cell->code != VARIABLE && cell->code != SYSTEM_VARIABLE && cell->code != MEMBER_CHAIN))
        return err_tvl(10, "Variable required");
    return resolve_target(program, node, 0, out);
}

// Assigns a text to the element.
int assign_text(target* to, const std::u16string& text, const char* label) {
    owned_value v;
    // The capacity is one unit more than the text, for the terminator.
    int st = reinterpret_cast<tvl::result*>(v.get())->allocateClob(
        static_cast<int>(text.size()) + 1, label);
    if (st < 0) return Errtvl != 0 ? -Errtvl : st;
    v.get()->type = TYP_CLBFILE;
    st = resultCopyString16(v.get(), std::span<const char16_t>(text.data(), text.size()));
    if (st >= 0) st = assign(to->var, to->indexes, to->count, v.get());
    return st < 0 ? st : 0;
}

// Assigns the bytes as a blob to the element; the blob is released with its buffer.
int assign_blob(target* to, const std::vector<unsigned char>& bytes) {
    std::vector<unsigned char> block;
    try {
        block.resize(bytes.size() + 4);
    } catch (const std::bad_alloc&) {
        return no_room("assign_blob");
    }
    const auto n = static_cast<uint32_t>(bytes.size());
    // Length header, high byte first, as blob_size reads it: 300 bytes give 00 00 01 2C.
    block[0] = static_cast<unsigned char>(n >> 24);
    block[1] = static_cast<unsigned char>(n >> 16);
    block[2] = static_cast<unsigned char>(n >> 8);
    block[3] = static_cast<unsigned char>(n);
    std::copy(bytes.begin(), bytes.end(), block.begin() + 4);
    owned_value v;
    v.get()->type = TYP_BLBFILE;
    v.get()->blob = block.data();
    const int st = assign(to->var, to->indexes, to->count, v.get());
    // v only borrows the vector's memory. Clearing the pointer keeps owned_value from releasing a
    // block that the vector frees itself.
    v.get()->blob = nullptr;
    return st < 0 ? st : 0;
}

// The common first steps of STRENCODE and STRDECODE: the cell's own code, the receiving
// element, the encoding, then the first argument's value of the expected type.
int str_lob_coding(grctx* program, s_exp* cell, int expected_code, int expected_type, target* to,
                   res_u* argument, int* encoding) {
    // Checks that the handler was bound to the code it serves. The remaining steps run in a fixed
    // order, which decides the error reported when several arguments are wrong: variable,
    // encoding, source value, source type.
    if (cell->code != expected_code) return err_tvl(26, "%s", fn_keyword(cell->code));
    int st = variable_argument(program, arg_cell(program, cell, 1), to);
    if (st < 0) return st;
    {
        owned_value e;
        st = evalue(e.get(), program, arg_cell(program, cell, 2));
        if (st < 0) return st;
        st = convlong(e.get());
        if (st < 0) return st;
        // The range is tested on the wide value, before the cast to int could turn it into
        // another, valid encoding.
        if (e.get()->int_val < INT32_MIN || e.get()->int_val > INT32_MAX)
            return err_tvl(50, "%s", fn_keyword(cell->code));
        *encoding = static_cast<int>(e.get()->int_val);
    }
    st = evalue(argument, program, cell->header);
    if (st < 0) return st;
    if (argument->type != expected_type) return wrong_type(__LINE__, "str_lob_coding");
    return 0;
}

// The text ESCJSON and UNESCJSON work on: a Char or Clbfile variable's stored text, or the
// value of another argument, which must be a text.
int json_argument(grctx* program, s_exp* cell, std::u16string* out) {
    const int node = cell->header;
    const s_exp* arg = node > 0 && static_cast<uint32_t>(node) <= program->gr_exp.gc_cmx
                           ? gt_exp(program, node)
                           : nullptr;
    // A direct reference is examined as a variable so that its declared type can be tested. System
    // variables and other expressions take the general evaluation below.
    if (arg != nullptr && (arg->code == VARIABLE || arg->code == MEMBER_CHAIN)) {
        target element;
        int st = getVariable(program, const_cast<s_exp*>(arg), &element.var, &element.count,
                             element.indexes);
        if (st < 0) return st;
        // recup_ovar2 gets copies of the indexes and their count to work on, so get_value still
        // receives the element as getVariable resolved it.
        int16_t indexes[VAR_MAX_INDEXES] = {};
        std::copy(element.indexes, element.indexes + VAR_MAX_INDEXES, indexes);
        int n = element.count;
        const varan* original = recup_ovar2(element.var, indexes, &n);
        if (original == nullptr) return Errtvl != 0 ? -Errtvl : wrong_type(__LINE__, "json_argument");
        // The type is tested before the value is read, so a number variable is refused here and
        // not converted to text.
        if (original->type != TYP_CHARU && original->type != TYP_CLBFILE)
            return wrong_type(__LINE__, "json_argument");
        owned_value whole;
        st = get_value(element.var, element.indexes, element.count, whole.get());
        if (st < 0) return st;
        *out = resultToU16string(whole.get());
        return 0;
    }
    owned_value v;
    const int st = evalue(v.get(), program, node);
    if (st < 0) return st;
    if (v.get()->type != TYP_CLBFILE) return wrong_type(__LINE__, "json_argument");
    *out = resultToU16string(v.get());
    return 0;
}

// Makes value a text holding the units, its capacity their count + 1.
int text_result(res_u* value, const std::u16string& units) {
    const int st = changeResuType2Clob(value, static_cast<int>(units.size()) + 1);
    if (st < 0) return st;
    return resultCopyString16(value, std::span<const char16_t>(units.data(), units.size())) < 0
               ? -Errtvl
               : 0;
}

// A character that is no hexadecimal digit answers 0, just like the digit 0, so callers cannot
// tell them apart. Example: b gives 98 - 97 + 10 = 11.
int hex_digit(char16_t c) {
    if (c >= u'0' && c <= u'9') return c - u'0';
    if (c >= u'A' && c <= u'F') return c - u'A' + 10;
    if (c >= u'a' && c <= u'f') return c - u'a' + 10;
    return 0;
}

}  // namespace

// --- Conversions -------------------------------------------------------------------------------

int encode_text(std::u16string_view text, int encoding, std::vector<unsigned char>* out) {
    out->clear();
    // Without a zero unit, find answers npos and substr keeps the whole text. The copy also
    // supplies the terminator that the conversion calls below need, which a string_view does not
    // promise.
    std::u16string units(text.substr(0, text.find(u'\0')));
    const size_t n = units.size();
    try {
        switch (encoding) {
        // A single unit takes at most three bytes and a surrogate pair four for its two units, so
        // 3n + 1 covers any text: 5 units get 16 bytes.
        case ENCODING_UTF8: {
            // Room for three bytes a unit and the terminator stutoput writes.
            std::vector<char> bytes(3 * n + 1);
            int count = 0;
            const int written = stutoput(bytes.data(), units.c_str(), static_cast<int>(bytes.size()), &count);
            out->assign(bytes.begin(), bytes.begin() + written);
            return written;
        }
        case ENCODING_8BIT: {
            std::vector<char> bytes(n + 1);
            const int written = stutoptr(bytes.data(), units.c_str(), static_cast<int>(bytes.size()));
            out->assign(bytes.begin(), bytes.begin() + written);
            return written;
        }
        // The answer counts units while *out holds twice as many bytes: a text of 3 units gives 6
        // bytes and answers 3. The two extra bytes leave room for a terminator, and the last
        // resize cuts them off.
        case ENCODING_UTF16BE: {
            out->resize(2 * n + 2);
            const int written = stutovad(out->data(), units.c_str(), static_cast<int>(n));
            out->resize(2 * static_cast<size_t>(written));
            return written;
        }
        default: return err_tvl(26, "%s", fn_keyword(STRENCODE));
        }
    } catch (const std::bad_alloc&) {
        return no_room(fn_keyword(STRENCODE));
    }
}

int decode_text(const unsigned char* bytes, size_t size, int encoding, std::u16string* out) {
    out->clear();
    try {
        switch (encoding) {
        case ENCODING_8BIT:
            // Each byte becomes the unit of the same value, 0 to 255. With size 0 the loop is not
            // entered, so bytes may be null.
            for (size_t i = 0; i < size; ++i) out->push_back(bytes[i]);
            return 0;
        case ENCODING_UTF16BE:
            // Testing i + 1 keeps the pair inside the buffer: with 5 bytes the pairs at 0 and 2
            // are read and byte 4 is left. The bytes 20 AC become the unit 0x20AC.
            for (size_t i = 0; i + 1 < size; i += 2)
                out->push_back(static_cast<char16_t>(bytes[i] << 8 | bytes[i + 1]));
            return 0;
        case ENCODING_UTF8: {
            // Keeps size + 1, passed as an int below, from overflowing.
            if (size > INT32_MAX - 1) return no_room(fn_keyword(STRDECODE));
            // UTF-8 gives at most one unit a byte, so size units and a terminator are enough.
            std::u16string units(size + 1, u'\0');
            const int n = utfntoptu(units.data(), reinterpret_cast<const char*>(bytes),
                                    static_cast<int>(size), static_cast<int>(size) + 1);
            if (n < 0) return n;
            out->assign(units.data(), static_cast<size_t>(n));
            return 0;
        }
        default: return err_tvl(26, "%s", fn_keyword(STRDECODE));
        }
    } catch (const std::bad_alloc&) {
        return no_room(fn_keyword(STRDECODE));
    }
}

int base64_text(const unsigned char* bytes, size_t size, std::string* out) {
    out->clear();
    if (size == 0) return 0;
    // Bounds the input so that the buffer size computed below still fits the int that encode64
    // takes.
    if (size > (INT32_MAX / 4) * 3 - 12) return no_room(fn_keyword(B64ENCODE));
    try {
        // Four characters for each started group of three bytes, plus 6 spare: 5 bytes make 2
        // groups, need 8 characters and get 14 places.
        std::vector<char> text((size + 2) / 3 * 4 + 6);
        const int n = encode64(text.data(), static_cast<int>(text.size()), bytes,
                               static_cast<int>(size));
        if (n < 0) return n;
        out->assign(text.data(), static_cast<size_t>(n));
    } catch (const std::bad_alloc&) {
        return no_room(fn_keyword(B64ENCODE));
    }
    return 0;
}

int base64_bytes(const std::string& text, std::vector<unsigned char>* out) {
    out->clear();
    // Three bytes for each full group of four characters; the 6 extra cover an incomplete last
    // group. A text of 10 characters gives 2 * 3 + 6 = 12.
    const size_t room = text.size() / 4 * 3 + 6;
    if (room > INT32_MAX) return no_room(fn_keyword(B64DECODE));
    try {
        std::vector<unsigned char> bytes(room);
        const int n = decode64(bytes.data(), text.c_str(), static_cast<int>(room));
        if (n < 0) return n;
        out->assign(bytes.begin(), bytes.begin() + n);
    } catch (const std::bad_alloc&) {
        return no_room(fn_keyword(B64DECODE));
    }
    return 0;
}

// Meant to be called twice: with a null destination it only measures, then it writes into a buffer
// of that length. Both passes go through put, so they cannot disagree on the length. No terminator
// is written.
size_t escape2_var(std::u16string_view text, char16_t* destination) {
    static const char16_t digits[] = u"0123456789abcdef";
    size_t length = 0;
    const auto put = [&](char16_t c) {
        if (destination != nullptr) destination[length] = c;
        ++length;
    };
    for (const char16_t c : text) {
        if (c < 32) {
            for (const char16_t e : {u'\\', u'u', u'0', u'0', c >= 16 ? u'1' : u'0', digits[c & 15]})
                put(e);
        } else if (c == u'"' || c == u'\\') {
            put(u'\\');
            put(c);
        } else {
            put(c);
        }
    }
    return length;
}

std::u16string unescape_json(std::u16string_view text) {
    std::u16string out;
    // An escape never yields more units than it takes, so the input length is enough.
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != u'\\') {
            out.push_back(text[i]);
            continue;
        }
        // A backslash that ends the text has nothing to escape and is dropped.
        if (i + 1 >= text.size()) break;
        const char16_t c = text[++i];
        switch (c) {
        case u'b': out.push_back(8); break;
        case u'f': out.push_back(12); break;
        case u'n': out.push_back(10); break;
        case u'r': out.push_back(13); break;
        case u't': out.push_back(9); break;
        case u'u': {
            // i stands on the u, so the digits are at i + 1 to i + 4 and the last must lie inside
            // the text. Otherwise the text resolved so far is the answer.
            if (i + 4 >= text.size()) return out;
            char16_t code = 0;
            // Each digit shifts the former ones up by four bits: 0041 goes through 0, 0, 4 and
            // ends at 0x41. A surrogate pair written as two escapes comes out as two units, one
            // for each pass.
            for (size_t k = 1; k <= 4; ++k)
                code = static_cast<char16_t>(code << 4 | hex_digit(text[i + k]));
            out.push_back(code);
            i += 4;
            break;
        }
        // Covers the escaped quote, backslash and slash, and also unknown letters, which lose
        // their backslash.
        default: out.push_back(c);
        }
    }
    return out;
}

// --- Handlers ----------------------------------------------------------------------------------

int base64_encode_f(res_u* value, grctx* program, s_exp* cell) {
    owned_value blob;
    int st = evalue(blob.get(), program, cell->header);
    if (st < 0) return st;
    target to;
    st = variable_argument(program, arg_cell(program, cell, 1), &to);
    if (st < 0) return st;
    if (blob.get()->type != TYP_BLBFILE) return wrong_type(__LINE__, "base64_encode_f");
    std::string text;
    const unsigned char* bytes = blob.get()->blob;
    // Steps over the length header; a null blob is encoded as no bytes and gives the empty text.
    st = base64_text(bytes != nullptr ? bytes + 4 : nullptr, blob_size(blob.get()), &text);
    // Base64 characters are plain ASCII, so widening them one by one gives the right units.
    if (st >= 0) st = assign_text(&to, std::u16string(text.begin(), text.end()), "base64_encode_f");
    if (st < 0) return st;
    return integer_result(value, static_cast<int64_t>(text.size()));
}

int base64_decode_f(res_u* value, grctx* program, s_exp* cell) {
    owned_value text;
    int st = evalue(text.get(), program, cell->header);
    if (st < 0) return st;
    // The source type is tested before the receiving variable is resolved, the reverse of
    // base64_encode_f, so a call with both wrong reports error 70 here and the variable's error
    // there.
    if (text.get()->type != TYP_CLBFILE) return wrong_type(__LINE__, "base64_decode_f");
    target to;
    st = variable_argument(program, arg_cell(program, cell, 1), &to);
    if (st < 0) return st;
    std::string utf8;
    st = resultToUtf8(text.get(), &utf8);
    if (st < 0) return st;
    std::vector<unsigned char> bytes;
    st = base64_bytes(utf8, &bytes);
    if (st >= 0) st = assign_blob(&to, bytes);
    if (st < 0) return st;
    // The length answered is that of the decoded bytes, without the 4 bytes that assign_blob puts
    // in front.
    return integer_result(value, static_cast<int64_t>(bytes.size()));
}

int str_encode_f(res_u* value, grctx* program, s_exp* cell) {
    target to;
    owned_value text;
    int encoding = 0;
    int st = str_lob_coding(program, cell, STRENCODE, TYP_CLBFILE, &to, text.get(), &encoding);
    if (st < 0) return st;
    std::vector<unsigned char> bytes;
    const int count = encode_text(resultToU16string(text.get()), encoding, &bytes);
    if (count < 0) return count;
    st = assign_blob(&to, bytes);
    if (st < 0) return st;
    // Answers the count from encode_text and not the blob's size, since the two differ for UTF-16.
    return integer_result(value, count);
}

int str_decode_f(res_u* value, grctx* program, s_exp* cell) {
    target to;
    owned_value blob;
    int encoding = 0;
    int st = str_lob_coding(program, cell, STRDECODE, TYP_BLBFILE, &to, blob.get(), &encoding);
    if (st < 0) return st;
    std::u16string text;
    const unsigned char* bytes = blob.get()->blob;
    st = decode_text(bytes != nullptr ? bytes + 4 : nullptr, blob_size(blob.get()), encoding, &text);
    if (st >= 0) st = assign_text(&to, text, "str_decode_f");
    if (st < 0) return st;
    return integer_result(value, static_cast<int64_t>(text.size()));
}

int escjson_f(res_u* value, grctx* program, s_exp* cell) {
    std::u16string text;
    const int st = json_argument(program, cell, &text);
    if (st < 0) return st;
    std::u16string escaped;
    try {
        // The measuring pass sets the exact size, and the second call fills the string in place.
        // The text must stay the same between the two.
        escaped.resize(escape2_var(text, nullptr));
    } catch (const std::bad_alloc&) {
        return no_room(fn_keyword(ESCJSON));
    }
    escape2_var(text, escaped.data());
    return text_result(value, escaped);
}

int unescjson_f(res_u* value, grctx* program, s_exp* cell) {
    std::u16string text;
    const int st = json_argument(program, cell, &text);
    if (st < 0) return st;
    return text_result(value, unescape_json(text));
}

int bind_codec_functions() {
    const struct {
        int code;
        calc_fn handler;
    } table[] = {{B64ENCODE, base64_encode_f}, {B64DECODE, base64_decode_f},
                 {STRENCODE, str_encode_f},    {STRDECODE, str_decode_f},
                 {ESCJSON, escjson_f},         {UNESCJSON, unescjson_f}};
    for (const auto& entry : table) {
        // A failure stops the loop, and the handlers bound before it stay bound.
        const int st = bind_calculator(entry.code, entry.handler);
        if (st < 0) return st;
    }
    return 0;
}
