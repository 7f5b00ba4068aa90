/*
 * Sends an HTTP reply out of an object instance and receives an HTTP message into one. The sending
 * statement resolves its operand to an instance, binds the reply members to it for a while, turns
 * them into a JSON head and a list of body pieces, and passes both to the framing call. The pieces
 * are pointers, so the memory group and the instance must outlive that call. The receiving
 * statement resolves its operand the same way and lets a VelquistResponse do the work. Errors
 * leave through the same framing as a JSON document with status 500.
 */
#include "interchange/httpreply.h"

#include <cstring>
#include <exception>
#include <new>

#include "comm/classes.h"
#include "comm/httpmsg.h"
#include "comm/instvar.h"
#include "comm/varaccess.h"
#include "comm/velquist.h"
#include "comm/velquist_rest.h"
#include "eval/evalvar.h"
#include "foundation/catalogue.h"
#include "foundation/cbu.h"
#include "foundation/encodings.h"
#include "foundation/errors.h"
#include "foundation/log.h"
#include "foundation/memgroup.h"
#include "foundation/strings.h"
#include "interp/execute.h"
#include "interp/progctx.h"
#include "interp/value.h"
#include "values/convert.h"

namespace {

using tvl::log::GENERAL;

// The members of a reply instance, in this order.
enum member { STAT, URL, CONTTYPE, DATA, HEADERCOD, HEADERVAL, MEMBERS };
// Indexed by the enum above, so both must keep the same order; the texts are the names looked up
// in the class and also appear in error messages.
const char* const Sndfield[MEMBERS] = {"STAT", "URL", "CONTTYPE", "DATA", "HEADERCOD", "HEADERVAL"};

// Compared with two bytes per UTF-16 unit: 16383 units (32766 bytes) pass, 16384 units are
// refused.
constexpr int URL_STORED_MAX = 32767;  // bytes of a stored URL
constexpr int HEAD_ENTRY_MAX = 1500;   // bytes of an extra head code or value
constexpr const char* GROUP_NAME = "Cellule construction requete HTTP";

// Head of a stored blob or clob: u32 byte count, u16 first extent.
constexpr int LOB_HEAD = 6;

// Big-endian number of n bytes, n at most 4: the bytes 01 02 give 258.
uint32_t be(const unsigned char* p, int n) {
    uint32_t v = 0;
    for (int i = 0; i < n; ++i) v = (v << 8) | p[i];
    return v;
}

// The six members bound to the instance for the duration of a build; every way out gives them
// their earlier binding back.
class bound_members {
public:
    bound_members() = default;
    bound_members(const bound_members&) = delete;
    bound_members& operator=(const bound_members&) = delete;
    // Entries still null were never reached by bind, so a bind that stopped half way undoes just
    // the members it had changed.
    ~bound_members() {
        for (int m = 0; m < MEMBERS; ++m)
            if (vars_[m] != nullptr) vars_[m]->instance = saved_[m];
    }
    // Stops at the first member the class lacks, with error 6; the members bound before it stay
    // recorded for the destructor.
    int bind(int cls, uint64_t instance) {
        for (int m = 0; m < MEMBERS; ++m) {
            varan* v = nullptr;
            if (test_var(cls, Sndfield[m], &v) == 0) return err_tvl(6, "%s", Sndfield[m]);
            vars_[m] = v;
            // The old binding must be saved before the next line overwrites it, or nested use of
            // the same class would lose its instance.
            saved_[m] = v->instance;
            v->instance = instance;
        }
        return 0;
    }
    varan* operator[](member m) const { return vars_[m]; }

private:
    varan* vars_[MEMBERS] = {};
    uint64_t saved_[MEMBERS] = {};
};

// Element index of a member (its first element for -1), read into out.
int read(varan* v, int index, owned_value* out) {
    const int16_t i = static_cast<int16_t>(index < 0 ? v->low : index);
    const int rc = get_value(v, &i, 1, out->get());
    return rc < 0 ? rc : 0;
}

// A text value as a JSON string body (no quotes), through the big-endian units, in at most size
// bytes.
std::string json_units(const res_u* text, size_t size) {
    const std::u16string units = resultToU16string(text);
    // trsjson2 is given high byte first whatever the machine's own order: U+20AC becomes the bytes
    // 20 AC.
    std::string bytes(units.size() * 2, '\0');
    for (size_t i = 0; i < units.size(); ++i) {
        bytes[2 * i] = static_cast<char>(units[i] >> 8);
        bytes[2 * i + 1] = static_cast<char>(units[i] & 0xFF);
    }
    std::string out(size + 1, '\0');
    const int n = trsjson2(out.data(), static_cast<int>(out.size()), bytes.data(),
                           static_cast<int>(units.size()));
    out.resize(static_cast<size_t>(n > 0 ? n : 0));
    return out;
}

// An 8-bit text escaped for a JSON string, in at most size bytes.
std::string json_bytes(std::string_view text, size_t size) {
    std::string out(size + 1, '\0');
    const int n = escapeJson(out.data(), static_cast<int>(out.size()), text.data(),
                             static_cast<int>(text.size()));
    out.resize(static_cast<size_t>(n > 0 ? n : 0));
    return out;
}

bool is_text(const res_u* v) { return v->type == TYP_CLBFILE || v->type == TYP_CHAR; }

// The highest element index a one-dimension member may be read at (a dynamic array up to the
// entry bound), 0 for any other member: 0, or minus the error.
int highest_element(varan* v, int* highest) {
    *highest = 0;
    // With 0 as the highest index, build_head already fails on its first element, so a HEADERCOD
    // that is not one-dimensional ends in an error.
    if (v->ndim != 1) return 0;
    if (dynamic_or_static(v) != 0) {
        *highest = VLQ_ENTRIES_MAX;
        return 0;
    }
    int low = 0;
    // The declared upper bound follows from the lower bound and the element count: low 0 with 5
    // elements gives 4.
    const int rc = givedim(v, -1, &low);
    if (rc < 0) return rc;
    *highest = low + v->dim - 1;
    return 0;
}

// The head, in the order status, message, location, content-type, the extra pairs.
int build_head(const bound_members& m, unsigned body_type, std::string* head) {
    owned_value stat;
    int rc = read(m[STAT], -1, &stat);
    // Converts the value in place, so that int_val can be read whatever type the member held.
    if (rc >= 0) rc = convlong(stat.get());
    if (rc < 0) return rc;
    const int64_t status = stat.get()->int_val;
    // Splits the status into class and index for the phrase table: 404 gives index 4 and class 4.
    const int64_t index = status % 100;
    const int64_t status_class = (status - index) / 100;
    // The range test keeps the lookup within classes 1 to 5; 600 gives class 6 and a negative
    // status a class below 1, and both end in error 50, as does a status without a phrase.
    const char* phrase = status_class >= 1 && status_class <= 5 && index >= 0
                             ? getHttpMessage(static_cast<int>(status_class), static_cast<int>(index))
                             : nullptr;
    if (phrase == nullptr)
        return err_tvl(50, "%s = %d", Sndfield[STAT], static_cast<int>(status));
    *head = "{\"status\":" + std::to_string(status) + ",\"message\":\"" +
            json_bytes(phrase, 2 * std::strlen(phrase)) + "\",\"location\":\"";

    owned_value url;
    if ((rc = read(m[URL], -1, &url)) < 0) return rc;
    // A URL of another type is not an error: the location stays an empty string.
    if (is_text(url.get())) {
        const int stored = 2 * resultLength(url.get());
        // Six bytes per unit, since the longest JSON escape is a backslash, u and four hex digits.
        if (stored > URL_STORED_MAX) return err_tvl(26, "URL convert orverflow");
        *head += json_units(url.get(), 6 * static_cast<size_t>(stored / 2));
    }
    *head += "\",\"content-type\":\"";

    owned_value type;
    if ((rc = read(m[CONTTYPE], -1, &type)) < 0) return rc;
    std::string content;
    // Only the low byte of each unit is kept, so the content type is meant to be 8-bit text.
    for (char16_t u : resultToU16string(type.get())) content.push_back(static_cast<char>(u & 0xFF));
    // Without a content type the declared type of DATA decides: a blob goes as "binary", a clob as
    // "application/json", and another type is refused here before the body is looked at.
    if (content.empty()) {
        if (body_type != TYP_BLBFILE && body_type != TYP_CLBFILE)
            return err_tvl(70, "%s", Sndfield[DATA]);
        content = body_type == TYP_BLBFILE ? "binary" : "application/json";
    }
    // Escaped like every other head value, so that the text cannot end the string early.
    *head += json_bytes(content, 6 * content.size()) + "\"";

    int highest_code = 0, highest_value = 0;
    if ((rc = highest_element(m[HEADERCOD], &highest_code)) < 0 ||
        (rc = highest_element(m[HEADERVAL], &highest_value)) < 0)
        return rc;
    // Indexes start at 1 whatever the lower bound. Two codes in an array of two fail at index 3,
    // as the closing empty code is missing; in an array of three with the last one empty they give
    // two pairs.
    for (int i = 1;; ++i) {
        // An element past the array: the arrays must end with an empty code.
        owned_value code;
        if (i > highest_code || read(m[HEADERCOD], i, &code) < 0)
            return err_tvl(26, "Variable %s not found", Sndfield[HEADERCOD]);
        if (resultLength(code.get()) == 0) break;
        // Read only for a non-empty code, so HEADERVAL may be one element shorter than HEADERCOD.
        owned_value value;
        if (i > highest_value || read(m[HEADERVAL], i, &value) < 0)
            return err_tvl(26, "Variable %s not found", Sndfield[HEADERVAL]);
        *head += ",\"" + json_units(code.get(), HEAD_ENTRY_MAX) + "\":\"" +
                 json_units(value.get(), HEAD_ENTRY_MAX) + "\"";
    }
    *head += "}";
    return 0;
}

// Keeps the pointer without copying, so data must stay valid until the reply is framed. Past
// HTTP_PIECES_MAX pieces the reply fails and is not cut short.
int add_piece(http_reply* out, const unsigned char* data, size_t length) {
    if (out->pieces.size() >= HTTP_PIECES_MAX)
        return err_tvl(26, "Extent count exceed 16 on response");
    out->pieces.push_back(reinterpret_cast<const char*>(data));
    out->lengths.push_back(static_cast<int>(length));
    return 0;
}

// The body pieces: a clob as one UTF-8 piece, a blob as its inline part and then each extent.
int build_body(varan* data, uint32_t group, http_reply* out) {
    if (data->type == TYP_CLBFILE) {
        owned_value text;
        int rc = read(data, -1, &text);
        if (rc < 0) return rc;
        const std::u16string units = resultToU16string(text.get());
        // A UTF-16 unit takes at most three bytes in UTF-8 (a surrogate pair takes four for two
        // units), with one byte over: 10 units reserve 31 bytes.
        const size_t size = units.size() * 3 + 1;
        // Taken from the caller's group because the piece must outlive this function; nothing here
        // frees it.
        char* buffer = static_cast<char*>(tvg_malloc(group, size));
        if (buffer == nullptr) return Errtvl != 0 ? -Errtvl : err_tvl(31, "%s", GROUP_NAME);
        const int n = stutoput(buffer, units.data(), static_cast<int>(size), nullptr);
        return add_piece(out, reinterpret_cast<const unsigned char*>(buffer),
                         static_cast<size_t>(n));
    }
    // Needed besides the test in build_head, which does not run for the options without a head.
    if (data->type != TYP_BLBFILE) return err_tvl(70, "%s", Sndfield[DATA]);
    uint64_t holder = 0;
    const int16_t first = data->low;
    const unsigned char* area = recup_var2(data, &first, 1, 'r', &holder);
    if (area == nullptr) return Errtvl != 0 ? -Errtvl : err_tvl(26, "%s", Sndfield[DATA]);
    const int capacity = blobSize(data->length);
    if (capacity < 0) return capacity;
    size_t left = be(area, 4);
    int number = static_cast<int>(be(area + 4, 2));
    // The byte count covers the whole value: with 10000 bytes and room for 4000 inline, 4000 go
    // here and 6000 are left for the extents. An empty blob still adds one piece of length 0.
    const size_t inline_part = std::min(left, static_cast<size_t>(capacity));
    int rc = add_piece(out, area + LOB_HEAD, inline_part);
    left -= inline_part;
    // Extent numbers are looked up in the holder, so a chain without one cannot be followed.
    if (number != 0 && holder == 0) return err_tvl(26, "Null cbu with extent");
    // The chain, no longer than the buffer's extent slots and the value's own length.
    const int slots = number != 0 ? cbu_max_ext(holder) : 0;
    // The slot count bounds the walk, so a chain that loops back on itself still ends.
    for (int step = 0; rc >= 0 && number != 0 && left > 0 && step < slots; ++step) {
        unsigned char* extent = nullptr;
        uint32_t length = 0;
        if ((rc = cbu_extent(holder, number, &extent, &length)) < 0) break;
        if (extent == nullptr || length < 4) break;
        // An extent starts with the two-byte number of the next one and has four bytes in all that
        // are not data: one of 1000 bytes carries at most 996.
        const size_t part = std::min(left, static_cast<size_t>(length) - 4);
        rc = add_piece(out, extent + 2, part);
        left -= part;
        number = static_cast<int>(be(extent, 2));
    }
    return rc < 0 ? rc : 0;
}

// The memory group of one statement, freed with it.
struct statement_group {
    uint32_t id = tvg_get(nullptr, nullptr, tvg::MISC_BUFFERS, GROUP_NAME);
    ~statement_group() {
        if (id != 0) tvg_free(id);
    }
};

// The option letter of a Vlqsend option code; 0 for another code.
char16_t option_of(int code) {
    switch (code) {
    case 0: return u'A';
    case 28: return u'F';
    case 3: return u'N';
    case 29: return u'L';
    default: return 0;
    }
}

// Result of a statement: the negative error, or else the number of the instruction to run next.
int next_or(int st, int next) { return st < 0 ? st : next; }

// The statement's reply instance: its variable (freed with it) and value.
struct operand {
    varan* var = nullptr;
    owned_value value;
    // The destructor body runs before the members are destroyed, so the variable is freed ahead of
    // value.
    ~operand() { free_tmpvar(var); }
};

}  // namespace

// Fills out for one framing call. The pieces point into group or into the instance's blob storage,
// so neither may be freed or changed before the reply is sent. After an error out may be partly
// filled and must not be sent.
int wr_http(int cls, uint64_t instance, uint32_t group, char16_t option, http_reply* out) {
    out->head.clear();
    out->pieces.clear();
    out->lengths.clear();
    if (option != u'A' && option != u'F' && option != u'N' && option != u'L')
        return err_tvl(26, "Unknown option for wr_http");
    bound_members m;
    int rc = m.bind(cls, instance);
    if (rc < 0) return rc;
    // Only A and F carry a head; for N and L it stays empty and the body alone is built.
    if ((option == u'A' || option == u'F') && (rc = build_head(m, m[DATA]->type, &out->head)) < 0)
        return rc;
    if ((rc = build_body(m[DATA], group, out)) < 0) return rc;
    // The null pointer ends the list and has no entry in lengths, which is therefore one shorter
    // than pieces.
    out->pieces.push_back(nullptr);
    return 0;
}

// Resolves an expression to a variable holding a live instance. *variable may be set even when an
// error is returned, so the caller frees it on both ways out.
int gt_vlqvar(grctx* program, int expression, varan** variable, res_u* value) {
    *variable = nullptr;
    // Expressions are numbered from 1, so 0 and numbers above gc_cmx are refused before the
    // lookup.
    if (expression < 1 || static_cast<uint32_t>(expression) > program->gr_exp.gc_cmx)
        return err_tvl(26, "gt_vlqvar");
    int count = 0;
    int16_t indexes[VAR_MAX_INDEXES] = {};
    int rc = getVariable(program, gt_exp(program, expression), variable, &count, indexes);
    if (rc < 0) return rc;
    if ((rc = get_value(*variable, indexes, count, value)) < 0) return rc;
    // Three cases share error 133: a value that is no object, a null reference, and a reference
    // whose instance is no longer found.
    if (!isClassType(value->type) || value->obj_ref == 0 || cbu_bu(value->obj_ref) == nullptr)
        return err_tvl(133, "%.64s", (*variable)->name);
    return 0;
}

std::string wr_format_error(const char* message, unsigned length, const char* stack,
                            unsigned stack_length) {
    // A null pointer, a zero length or an empty first byte all put "<empty stack>" into the trace.
    const bool no_stack = stack == nullptr || stack_length == 0 || stack[0] == '\0';
    return "{\"$diagnoses\":[{\"$severity\":\"error\", \"$message\":\"ZQ engine error: " +
           json_bytes({message, length}, 2 * std::size_t{length}) + "\", \"$stackTrace\": \"ZQ engine error: \\n" +
           (no_stack ? std::string("<empty stack>")
                     : json_bytes({stack, stack_length}, 2 * std::size_t{stack_length})) +
           "\"}]}";
}

// Sends head and body in one go with option A. The pending error text is cleared only once the
// send succeeded; after a failure it stays for the caller.
int wr_send_error(const std::string& body) {
    const std::string head = vlq_error_head(500);
    const char* pieces[] = {body.c_str(), nullptr};
    const int lengths[] = {static_cast<int>(body.size())};
    const int st = wr_frame_rsp(head.data(), static_cast<int>(head.size()), pieces, lengths, u'A');
    if (st >= 0) Errprg[0] = '\0';
    return st;
}

int wr_stdtrt_err(int code, const char* stack, int length) {
    char text[256];
    gt_erm(text);
    std::string message_text = text;
    // When code is not the current error, its catalogue text is added in parentheses, so the reply
    // shows both.
    if (code != Errtvl) {
        const char* catalogue = message(0, 13, code);
        message_text += std::string(" (") + (catalogue != nullptr ? catalogue : "") + ") ";
    }
    // The stack text ends at its first zero byte or after length bytes, whichever comes first, so
    // it needs no terminator.
    const size_t stack_length = stack != nullptr && length > 0 ? strnlen(stack, static_cast<size_t>(length)) : 0;
    return wr_send_error(wr_format_error(message_text.c_str(),
                                         static_cast<unsigned>(message_text.size()), stack,
                                         static_cast<unsigned>(stack_length)));
}

int wr_std_err(int code) { return wr_stdtrt_err(code, nullptr, 0); }

int wr_signal_err(const char* text) {
    const char* t = text != nullptr ? text : "";
    return wr_send_error(wr_format_error(t, static_cast<unsigned>(std::strlen(t)), nullptr, 0));
}

int wr_http_i(res_u*, grctx* program, int node) {
    const s_ins* cell = gt_ins(program, node);
    const int next = cell->next;
    // The compilers give only the four codes: another one is refused before anything is read.
    const char16_t option = option_of(cell->elt2);
    if (option == 0) return err_tvl(26, "Unkown option value");
    // Declared before reply and built, so it is destroyed after them and the clob buffer lasts
    // until the framing call has returned.
    statement_group group;
    if (group.id == 0) return Errtvl != 0 ? -Errtvl : err_tvl(31, "HTTP response allocation group");
    operand reply;
    int st = gt_vlqvar(program, cell->elt1, &reply.var, reply.value.get());
    if (st < 0) {
        tvl::log::trace(GENERAL, "gt_vlqvar returned %i", st);
        return st;
    }
    http_reply built;
    // Growing strings and vectors can throw; here that becomes error 31, and the unwinding has
    // already given the members their earlier binding back.
    try {
        // The class is that of the instance itself, not the one the variable was declared with.
        st = wr_http(class_of_instance(reply.value.get()->obj_ref), reply.value.get()->obj_ref,
                     group.id, option, &built);
    } catch (const std::bad_alloc&) {
        st = err_tvl(31, "%s", GROUP_NAME);
    }
    if (st < 0) {
        tvl::log::trace(GENERAL, "wr_http returned %i", st);
        return st;
    }
    // Reached only after a complete build, so a failed one sends nothing.
    st = wr_frame_rsp(built.head.data(), static_cast<int>(built.head.size()), built.pieces.data(),
                      built.lengths.data(), option);
    if (st < 0) tvl::log::trace(GENERAL, "wr_http_i return %i", st);
    return next_or(st, next);
}

int rd_http_i(res_u*, grctx* program, int node) {
    const s_ins* cell = gt_ins(program, node);
    const int next = cell->next;
    operand request;
    int st = gt_vlqvar(program, cell->elt1, &request.var, request.value.get());
    if (st < 0) return st;
    VelquistResponse receiver;
    receiver.cls = class_of_instance(request.value.get()->obj_ref);
    receiver.object = request.value.get()->obj_ref;
    st = receiver.Receive();
    // Runs whether or not the receive succeeded; its own outcome does not alter the status
    // returned.
    receiver.unloadVariables();
    return next_or(st, next);
}

// The second statement is registered only if the first was; a failure returns the error of the one
// that failed.
int register_http_statements() {
    const int st = reg_instr(237, wr_http_i);
    return st < 0 ? st : reg_instr(239, rd_http_i);
}
