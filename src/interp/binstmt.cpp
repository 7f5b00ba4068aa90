#include "interp/binstmt.h"

#include <cstring>
#include <new>
#include <vector>

#include "comm/sysvar.h"
#include "comm/varaccess.h"
#include "eval/calc.h"
#include "foundation/errors.h"
#include "interp/cells.h"
#include "interp/seqstmt.h"
#include "interp/value.h"
#include "tables/seqio.h"
#include "values/convert.h"
#include "values/layout.h"
#include "values/varstr.h"

namespace {

// Longest text length a stored Char-like form can carry (its length is one byte).
constexpr int STORED_TEXT_MAX = 255;

// Sizes buffer to size zero bytes and one more for the terminator lb_ioa may write; a size
// that cannot be had is an error, never an abort.
int work_buffer(std::vector<unsigned char>* buffer, int size, const char* function) {
    try {
        buffer->assign(static_cast<size_t>(size) + 1, 0);
    } catch (const std::bad_alloc&) {
        return err_tvl(50, "%s: no room for %d bytes", function, size);
    }
    return 0;
}

// The data bytes of a blob value.
int blob_count(const res_u* value) {
    const unsigned char* b = value->blob;
    if (b == nullptr) return 0;
    return static_cast<int>((uint32_t{b[0]} << 24) | (uint32_t{b[1]} << 16) |
                            (uint32_t{b[2]} << 8) | uint32_t{b[3]});
}

// What one Getseq statement carries from element to element.
struct get_state {
    const char* channel;
    int count;        // elements still to read
    int eof;          // 1 once a read met the end of the file
    int bytes;        // bytes per element of the current variable
};

// Reads one element of var (or gives it zero bytes after the end of the file) and assigns it.
int get_element(get_state* st, varan* var, int16_t* indexes, int n) {
    if (st->count <= 0) return 1;
    if (st->eof == 0) --st->count;
    std::vector<unsigned char> buffer;
    owned_value value;
    int rc = getseq_value(st->channel, var->type, var->length, st->bytes, &buffer, value.get(),
                          &st->eof);
    if (rc >= 0) rc = assign(var, indexes, n, value.get());
    value.get()->blob = nullptr;
    return rc < 0 ? rc : 0;
}

// The byte count of a Blbfile variable: the current Sized element when given, else the capacity
// of its declared length; a count outside 0 to the capacity is error 50.
int blob_bytes(grctx* program, int sized, const varan* var, int* out) {
    const int capacity = blobSize(var->length);
    if (capacity < 0) return capacity;
    *out = capacity;
    if (sized == 0) return 0;
    owned_value value;
    int rc = evalue(value.get(), program, sized);
    if (rc >= 0) rc = exintg(value.get(), out);
    if (rc < 0) return rc;
    if (*out < 0 || *out > capacity) return err_tvl(50, "gtseq_i: %d bytes into %.64s", *out, var->name);
    return 0;
}

// Writes n bytes to the channel.
int put_bytes(const char* channel, const unsigned char* data, int n) {
    return n > 0 ? eb_ioa(channel, data, n) : 0;
}

// Writes the value r in the stored form of type code and length len.
int put_stored(const char* channel, res_u* r, unsigned code, int len) {
    if (code == TYP_BLBFILE) return put_bytes(channel, r->blob != nullptr ? r->blob + 4 : nullptr,
                                              blob_count(r));
    const int size = noct(code, len);
    if (size <= 0) return err_tvl(10, "putseq_i");
    // A Clbfile's stored form holds (size - 8) / 2 units itself; the rest would live in an
    // extent of an instance buffer, which a channel does not carry.
    if (code == TYP_CLBFILE && resultLength(r) > (size - 8) / 2)
        return err_tvl(163, "%s:%d.%s", "src/exec4.cpp", 509, "putseq_i");
    std::vector<unsigned char> buffer;
    int rc = work_buffer(&buffer, size, "putseq_i");
    if (rc >= 0) rc = rs2vad(buffer.data(), 0, code, len, r, 0);
    if (rc >= 0) rc = put_bytes(channel, buffer.data(), size);
    return rc < 0 ? rc : 0;
}

// Writes the value of the expression at node: text as big-endian two-byte units of its own
// length and a zero unit, any other value in the stored form of its type.
int put_expression(const char* channel, grctx* program, int node) {
    owned_value value;
    res_u* r = value.get();
    int rc = evalue(r, program, node);
    if (rc < 0) return rc;
    if (r->type == TYP_CLBFILE || r->type == TYP_CHARU) {
        if (resultSynchronize(r) < 0) return recorded();
        const int units = r->vsu != nullptr ? static_cast<int>(vsulen(r->vsu)) : 0;
        if (units > STORED_TEXT_MAX)
            return err_tvl(50, "putseq_i: a text of %d characters", units);
        return put_stored(channel, r, TYP_CHARU, units);
    }
    return put_stored(channel, r, r->type, 0);
}

}  // namespace

int getseq_value(const char* channel, unsigned type, int length, int bytes,
                 std::vector<unsigned char>* buffer, res_u* value, int* eof) {
    const bool blob = type == TYP_BLBFILE;
    // A blob's stored form is its 4-byte big-endian length, then the bytes read.
    const int head = blob ? 4 : 0;
    int rc = work_buffer(buffer, head + bytes, "gtseq_i");
    if (rc < 0) return rc;
    int got = 0;
    if (*eof == 0) {
        got = lb_ioa(channel, buffer->data() + head, bytes);
        if (got < 0) return got;
        if (got == 0 && bytes > 0) *eof = 1;
    }
    if (!blob) return vad2rs(value, buffer->data(), 0, type, length, 0);
    unsigned char* b = buffer->data();
    b[0] = static_cast<unsigned char>(got >> 24);
    b[1] = static_cast<unsigned char>(got >> 16);
    b[2] = static_cast<unsigned char>(got >> 8);
    b[3] = static_cast<unsigned char>(got);
    value->blob = b;
    value->type = TYP_BLBFILE;
    return 0;
}

int gtseq_i(res_u*, grctx* program, int node) {
    const s_ins* ins = ins_at(program, node, "gtseq_i");
    if (ins == nullptr) return recorded();
    if (ins->elt1 == 0 || ins->elt2 == 0) return err_tvl(26, "gtseq_i");
    get_state st{};
    int rc = 0;
    {
        owned_value count;
        rc = evalue(count.get(), program, ins->elt1);
        if (rc >= 0) rc = exintg(count.get(), &st.count);
        if (rc < 0) return rc;
    }
    char channel[9] = {};
    rc = getabv(channel, program, ins->elt3);
    if (rc < 0) return rc;
    if (gt_ioa(channel) == 0) return err_tvl(24, "%s", channel);
    st.channel = channel;
    int sized = ins->flag;
    for (int at = ins->elt2; at != 0 && st.count > 0;) {
        const s_exp* cell = exp_at(program, at, "gtseq_i");
        if (cell == nullptr) return recorded();
        const int next = cell->next;
        const int this_size = sized;
        if (sized != 0) {
            const s_exp* size_cell = exp_at(program, sized, "gtseq_i");
            if (size_cell == nullptr) return recorded();
            sized = size_cell->next;
        }
        rc = seq_elements(program, at, "gtseq_i", [&](varan* var, int16_t* indexes, int n) {
            if (st.count <= 0) return 1;
            if (var->type == TYP_BLBFILE) {
                const int bytes = blob_bytes(program, this_size, var, &st.bytes);
                if (bytes < 0) return bytes;
            } else {
                st.bytes = noct(var->type, var->length);
                if (st.bytes <= 0) return err_tvl(10, "gtseq_i");
            }
            return get_element(&st, var, indexes, n);
        });
        if (rc < 0) return rc;
        at = next;
    }
    Vfstat = static_cast<uint8_t>(st.eof);
    return ins->next;
}

int putseq_i(res_u*, grctx* program, int node) {
    const s_ins* ins = ins_at(program, node, "putseq_i");
    if (ins == nullptr) return recorded();
    if (ins->elt1 == 0 || ins->elt2 == 0) return err_tvl(26, "putseq_i");
    int count = 0;
    {
        owned_value value;
        int rc = evalue(value.get(), program, ins->elt1);
        if (rc < 0) return rc;
        if (value.get()->type != TYP_INTEGER)
            return err_tvl(10, "%s:%d.%s", "src/exec4.cpp", 403, "putseq_i");
        count = static_cast<int>(value.get()->int_val);
    }
    char channel[9] = {};
    int rc = write_channel(channel, program, ins->elt3);
    if (rc < 0) return rc;
    for (int at = ins->elt2; at != 0 && count > 0;) {
        const s_exp* cell = exp_at(program, at, "putseq_i");
        if (cell == nullptr) return recorded();
        const int next = cell->next;
        if (cell->code == 309) {
            rc = seq_elements(program, at, "putseq_i", [&](varan* var, int16_t* indexes, int n) {
                if (count <= 0) return 1;
                owned_value value;
                int got = get_value(var, indexes, n, value.get());
                if (got >= 0) got = put_stored(channel, value.get(), var->type, var->length);
                if (got < 0) return got;
                --count;
                return 0;
            });
        } else {
            rc = put_expression(channel, program, at);
            --count;
        }
        if (rc < 0) return rc;
        at = next;
    }
    return ins->next;
}
