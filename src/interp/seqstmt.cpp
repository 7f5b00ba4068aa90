/*
 * Runs the statements on sequential channels: opening and closing, writing, reading, seeking,
 * setting modes and opening sockets. Each statement evaluates its operands, settles on a channel
 * name and calls the channel layer of tables/seqio.h, returning the next node or a negative error.
 * Without a named channel, names made of blanks are used, and in most places an open three-blank
 * channel takes precedence over the others. Reading goes through seq_elements, read_element and
 * seq_read_field, which share one pair of end flags for the whole statement.
 */
#include "interp/seqstmt.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "comm/sysvar.h"
#include "comm/varaccess.h"
#include "eval/calc.h"
#include "eval/evalvar.h"
#include "foundation/errors.h"
#include "foundation/strings.h"
#include "interp/cells.h"
#include "interp/value.h"
#include "server/sandbox.h"
#include "store/toktab.h"
#include "tables/seqio.h"
#include "values/convert.h"
#include "values/varstr.h"

namespace {

// The number of blanks equals the open mode, 1, 2 or 3, which lets closio and openio_i build the
// name from the mode alone.
constexpr const char* OPENI_CHANNEL = " ";
constexpr const char* OPENO_CHANNEL = "  ";
constexpr const char* OPENIO_CHANNEL = "   ";

const char* statement_name(int code) { return recup_tok(3, code); }

bool is_text(const res_u* value) {
    return value->type == TYP_CLBFILE || value->type == TYP_CHARU;
}

}  // namespace

// out must hold 9 bytes. An abbreviation that resolves to no name is error 7, quoting it as
// written in the program when cla_id can supply that.
int abbreviation(char* out, grctx* program, int abv) {
    int kind = 0;
    const char* name = nullptr;
    const int rc = cla_dec(program, abv, &kind, &name);
    if (rc < 0) return rc;
    if (name == nullptr) {
        const char* written = nullptr;
        cla_id(program, abv, &written);
        return err_tvl(7, "%s", written != nullptr ? written : "");
    }
    // At most 8 characters, as tvlcopn(out, name, 9) copies them: a channel is named at every
    // statement, so a short loop rather than the library calls.
    int i = 0;
    for (; i < 8 && name[i] != 0; ++i) out[i] = name[i];
    out[i] = 0;
    return 0;
}

namespace {

// Evaluates node as text (error 10 naming the statement for another type) into value.
int text_operand(res_u* value, grctx* program, int node, int code) {
    const int rc = evalue(value, program, node);
    if (rc < 0) return rc;
    if (!is_text(value)) return err_tvl(10, "%s", statement_name(code));
    // The text is synchronized here because units_of reads the units straight from the value
    // afterwards.
    return resultSynchronize(value) < 0 ? recorded() : 0;
}

// Evaluates node as an Integer into out; an absent operand (node 0) leaves out as it is.
int integer_operand(int* out, grctx* program, int node) {
    // Leaving out untouched lets the caller preset a default, as openio_i does with its option.
    if (node == 0) return 0;
    owned_value value;
    int rc = evalue(value.get(), program, node);
    if (rc >= 0) rc = exintg(value.get(), out);
    return rc < 0 ? rc : 0;
}

// Evaluates node as text (error 10 naming the statement for another type) into out in UTF-8;
// an absent operand (node 0) leaves out empty.
int utf8_operand(std::string* out, grctx* program, int node, int code) {
    if (node == 0) return 0;
    owned_value value;
    int rc = text_operand(value.get(), program, node, code);
    if (rc >= 0) rc = resultToUtf8(value.get(), out);
    return rc < 0 ? rc : 0;
}

// A value without a string reads as an empty text, so callers get a valid pointer in both cases.
const char16_t* units_of(res_u* value) { return value->vsu != nullptr ? vsuptr(value->vsu) : u""; }

// Reads the fields of one element into it; *end and *eof carry the statement's state.
int read_element(varan* var, int16_t* indexes, int count, io_held* channel, int* end,
                 int* eof) {
    owned_value field;
    res_u* value = field.get();
    int type = 0;
    // Once end is set, this reads nothing more from the channel, but the value still goes through
    // the conversion and assignment below.
    int rc = seq_read_field(value, var, channel, 0, end, eof, &type);
    if (rc < 0) return rc;
    int digits = 0;
    if (type == TYP_INTEGER && value->vsu != nullptr &&
        digits_value({vsuptr(value->vsu), value->vsu->length}, &digits)) {
        // A field of digits alone, the usual case, needs no trip through a decimal, and into a
        // bound Integer none through a value record.
        if (store_in_place(var, indexes, count, digits)) return 0;
        value->int_val = digits;
        value->type = TYP_INTEGER;
    } else if (type == TYP_CLBFILE && value->vsu != nullptr && value->vsu->items != nullptr &&
               store_text_in_place(var, indexes, count, value->vsu->items)) {
        // Text into a bound Char, the usual case, needs no trip through a value record.
        return 0;
    } else if (type != TYP_CLBFILE && type != 0) {
        // The field arrived as text, so dates, decimals, floating numbers and integers that are
        // not plain digits are converted here. Type 0, a variable type without a conversion,
        // leaves the text for assign to deal with.
        rc = rsconv(value, type);
        if (rc < 0) return rc;
    }
    return assign(var, indexes, count, value) < 0 ? recorded() : 0;
}

}  // namespace

int seq_read_field(res_u* value, const varan* var, io_held* channel, int quoted, int* end,
                   int* eof, int* type) {
    // The variable sets both the size of the read and the type the caller converts to; the value
    // itself leaves here as text.
    int max = 0;
    varanGetProperties(var, type, &max);
    int rc = resultAllocateVsu(value, max, "rdseq_i");
    if (rc < 0) return rc;
    value->type = TYP_CLBFILE;
    // end and eof differ: rd_ioa receives end and may raise it alone, while a return of 0 raises
    // both. Either way later calls of the statement skip the read.
    if (*end == 0) {
        rc = rd_ioa(channel, value->vsu, max, end, var->type == TYP_CLBFILE, quoted);
        if (rc < 0) return rc;
        if (rc == 0) *end = *eof = 1;
    }
    return 0;
}

// Turns a variable reference into a start position and a number of elements. With all indexes
// given, or for a scalar, that is one element and dimension 0. With only the last index left out
// it is the whole last dimension: T(3), whose second dimension starts at 1 and has 5 elements,
// gives indexes 3 and 1, count 2, elements 5 and dimension 2. With more indexes missing it is
// error 55.
int getiovar(varan** var, int16_t* indexes, int* count, int* elements, int* dimension,
             grctx* program, int node, const char* function) {
    *var = nullptr;
    *count = *elements = *dimension = 0;
    s_exp* reference = exp_at(program, node, function);
    if (reference == nullptr) return recorded();
    if (reference->code != 309) return err_tvl(26, "%s", function);
    // A plain reference found before is taken from its cell while no declaration moved.
    *var = gp_cached(program, reference);
    int rc = *var != nullptr ? 0 : getVariable(program, reference, var, count, indexes);
    if (rc < 0) return rc;
    const int ndim = (*var)->ndim;
    // A cached reference arrives with count 0, so a scalar ends here and a one-dimensional array
    // goes on as a whole.
    if (ndim == 0 || *count >= ndim) {
        *elements = 1;
        return 0;
    }
    if (*count == ndim - 1) {
        // One dimension holds its bounds in the descriptor; more are in the class's chain.
        int low = (*var)->low, size = (*var)->dim;
        if (ndim > 1) rc = givedim(*var, -ndim, &low);
        if (rc >= 0 && ndim > 1) rc = givedim(*var, ndim, &size);
        if (rc >= 0) {
            // The missing index is filled with the lower bound, so the caller starts at the first
            // element and steps through this dimension.
            indexes[ndim - 1] = static_cast<int16_t>(low);
            *count = ndim;
            *elements = size;
            *dimension = ndim;
            return 0;
        }
    } else {
        rc = err_tvl(55, "%.64s", (*var)->name);
    }
    // A failure after the variable was found releases it and nulls the pointer, so the caller has
    // nothing to free.
    free_tmpvar(*var);
    *var = nullptr;
    return rc;
}

// out must hold 9 bytes. The three-blank channel is taken if open; otherwise the two-blank one is
// named without testing that it is open.
int write_channel(char* out, grctx* program, int abv) {
    if (abv != 0) return abbreviation(out, program, abv);
    std::snprintf(out, 9, "%s", gt_ioa(OPENIO_CHANNEL) != 0 ? OPENIO_CHANNEL : OPENO_CHANNEL);
    return 0;
}

// The same choice as write_channel, but falling back to the one-blank input channel.
int getabv(char* out, grctx* program, int abv) {
    if (abv != 0) return abbreviation(out, program, abv);
    tvlcopn(out, gt_ioa(OPENIO_CHANNEL) != 0 ? OPENIO_CHANNEL : OPENI_CHANNEL, 9);
    return 0;
}

// An open three-blank channel is closed whatever the mode, and the channel of mode blanks then
// stays as it is. With neither open the result is 0, so closing twice is no error.
int closio(int mode) {
    if (gt_ioa(OPENIO_CHANNEL) != 0) return cl_ioa(OPENIO_CHANNEL);
    const std::string blanks(static_cast<size_t>(mode), ' ');
    return gt_ioa(blanks.c_str()) != 0 ? cl_ioa(blanks.c_str()) : 0;
}

// A selector above 1 is a channel number plus one, so 5 gives 4. Selectors 0 and 1 mean the
// default input and output channels, both replaced by the three-blank channel when that is open. A
// negative selector gives 0.
int getioch(int selector) {
    if (selector < 0) return 0;
    if (selector > 1) return selector - 1;
    const int three = gt_ioa(OPENIO_CHANNEL);
    if (three > 0) return three;
    return gt_ioa(std::string(static_cast<size_t>(selector) + 1, ' ').c_str());
}

// max is the longest field to read, 255 unless the variable sets it. A Char of length 20 gives 20,
// and a TYP_CLBFILE variable takes half its length, so 1000 gives 500, while a length of 0 or 1
// falls back to 255.
void varanGetProperties(const varan* var, int* type, int* max) {
    *max = 255;
    switch (var->type) {
    case TYP_LIBELLE: case TYP_SHORTINT: case TYP_INTEGER: *type = TYP_INTEGER; break;
    case TYP_DECIMAL: case TYP_IBMDCB: *type = TYP_DECIMAL; break;
    case TYP_FLOAT: case TYP_DOUBLE: *type = TYP_DOUBLE; break;
    case TYP_CHAR: case TYP_CHARZ: case TYP_CHARU:
        *type = TYP_CLBFILE;
        *max = var->length;
        break;
    case TYP_DATE: *type = TYP_DATE; break;
    case TYP_CLBFILE:
        *type = TYP_CLBFILE;
        *max = var->length > 1 ? var->length / 2 : 255;
        break;
    default: *type = 0; break;
    }
}

int openio_i(res_u*, grctx* program, int node) {
    const s_ins* ins = ins_at(program, node, "openio_i");
    if (ins == nullptr) return recorded();
    const int mode = ins->code == 47 ? 1 : ins->code == 48 ? 2 : 3;
    std::string file;
    // An absent second operand keeps this default, which is -1 for mode 2 and 0 for the others.
    int option = mode == 2 ? -1 : 0;
    int rc = utf8_operand(&file, program, ins->elt1, ins->code);
    // Both operands are evaluated before anything is closed, so a failing expression leaves the
    // current channel open.
    if (rc >= 0) rc = integer_operand(&option, program, ins->elt2);
    if (rc < 0) return rc;
    char channel[9] = {};
    if (ins->elt3 != 0) {
        rc = abbreviation(channel, program, ins->elt3);
        if (rc >= 0) rc = cl_ioa(channel);
    } else {
        rc = closio(mode);
        std::memset(channel, ' ', static_cast<size_t>(mode));  // the default: mode blanks
    }
    if (rc < 0) return rc;
    // Without a file name the statement only closes the channel.
    if (file.empty()) return ins->next;
    rc = op_iof(file.c_str(), option, channel, 0, mode, program->gr_untrusted);
    return rc < 0 ? rc : ins->next;
}

int wrseq_i(res_u*, grctx* program, int node) {
    const s_ins* ins = ins_at(program, node, "wrseq_i");
    if (ins == nullptr) return recorded();
    if (ins->elt2 == 0) return err_tvl(26, "wrseq_i");
    char channel[9] = {};
    int rc = write_channel(channel, program, ins->elt3);
    if (rc < 0) return rc;
    const s_exp* first = exp_at(program, ins->elt2, "wrseq_i");
    if (first == nullptr) return recorded();
    // A list of one empty cell writes no field and just ends the record.
    if (first->code == 0 && first->next == 0) {
        rc = er_ioa(channel);
        return rc < 0 ? rc : ins->next;
    }
    bool wrote = false;
    bool last_empty = false;
    for (int at = ins->elt2; at != 0;) {
        const s_exp* cell = exp_at(program, at, "wrseq_i");
        if (cell == nullptr) return recorded();
        // The link is read before the evaluation, so the loop does not depend on the cell pointer
        // afterwards.
        const int next = cell->next;
        last_empty = cell->code == 0;
        if (!last_empty) {
            owned_value value;
            rc = evalue(value.get(), program, at);
            if (rc >= 0 && !is_text(value.get())) rc = rsconv(value.get(), TYP_CLBFILE);
            if (rc >= 0 && resultSynchronize(value.get()) < 0) rc = recorded();
            // The separator goes out only once the next value is evaluated and converted, so a
            // failing expression does not leave a field end behind. Empty cells inside the list
            // add no separator.
            if (rc >= 0 && wrote) rc = ef_ioa(channel);
            if (rc >= 0) rc = wr_ioa(channel, units_of(value.get()), 0);
            if (rc < 0) return rc;
            wrote = true;
        }
        at = next;
    }
    // A trailing empty cell ends the field instead of the record, so the next write continues the
    // same record. A, B sends A, field end, B, record end; with a trailing empty cell the last
    // step is a field end.
    if (wrote) rc = last_empty ? ef_ioa(channel) : er_ioa(channel);
    return rc < 0 ? rc : ins->next;
}

int rdseq_i(res_u*, grctx* program, int node) {
    const s_ins* ins = ins_at(program, node, "rdseq_i");
    if (ins == nullptr) return recorded();
    char channel[9] = {};
    int rc = getabv(channel, program, ins->elt3);
    if (rc < 0) return rc;
    io_held held{channel};
    // The channel is held once for the whole statement and reused for each field; one that cannot
    // be held is error 24.
    if (hold_channel(&held) == 0) return err_tvl(24, "%s", channel);
    if (ins->elt2 == 0) return err_tvl(26, "rdseq_i");
    // These flags outlive the single variables: after the end is met in one of them, the remaining
    // ones no longer read from the channel.
    int end = 0, eof = 0;
    for (int at = ins->elt2; at != 0;) {
        const s_exp* cell = exp_at(program, at, "rdseq_i");
        if (cell == nullptr) return recorded();
        const int next = cell->next;
        rc = seq_elements(program, at, "rdseq_i", [&](varan* var, int16_t* indexes, int n) {
            return read_element(var, indexes, n, &held, &end, &eof);
        });
        if (rc < 0) return rc;
        at = next;
    }
    // Reached only when all variables were assigned, so a failing read leaves Vfstat as it was. It
    // becomes 1 if the end of the file was met and 0 otherwise.
    Vfstat = static_cast<uint8_t>(eof);
    return ins->next;
}

int seek_i(res_u*, grctx* program, int node) {
    const s_ins* ins = ins_at(program, node, "seek_i");
    if (ins == nullptr) return recorded();
    // Code 28 gives 0, 29 gives 2 and any other code gives 1.
    const int whence = ins->elt1 == 28 ? 0 : ins->elt1 == 29 ? 2 : 1;
    int offset = 0;
    int rc = integer_operand(&offset, program, ins->elt2);
    if (rc < 0) return rc;
    char channel[9] = {};
    if (ins->elt3 != 0) {
        rc = abbreviation(channel, program, ins->elt3);
        if (rc < 0) return rc;
    } else {
        // With no three-blank channel open, offset 0 with whence 1, which asks for no movement,
        // goes to the output channel; any other seek goes to the input channel.
        const char* name = gt_ioa(OPENIO_CHANNEL) != 0         ? OPENIO_CHANNEL
                           : offset == 0 && whence == 1 ? OPENO_CHANNEL
                                                        : OPENI_CHANNEL;
        std::snprintf(channel, sizeof channel, "%s", name);
    }
    rc = sk_ioa(channel, offset, whence);
    return rc < 0 ? rc : ins->next;
}

int iomod_i(res_u*, grctx* program, int node) {
    const s_ins* ins = ins_at(program, node, "iomod_i");
    if (ins == nullptr) return recorded();
    const int code = ins->elt3;
    owned_value value;
    int rc = evalue(value.get(), program, ins->elt1);
    if (rc < 0) return rc;
    std::u16string text;
    // Code 93 takes a number and passes it as a one-unit text, so 65 becomes the text A. Codes 94
    // and 95 take a text. For other codes the operand is evaluated but an empty text is passed.
    if (code == 93) {
        int number = 0;
        if (is_text(value.get()) || exintg(value.get(), &number) < 0) {
            // exintg may have recorded its own error; it is cleared so that error 10, naming the
            // statement, is the one reported.
            raz_err();
            return err_tvl(10, "%s", statement_name(ins->code));
        }
        text.assign(1, static_cast<char16_t>(number));
    } else if (code == 94 || code == 95) {
        if (!is_text(value.get())) return err_tvl(10, "%s", statement_name(ins->code));
        if (resultSynchronize(value.get()) < 0) return recorded();
        text = units_of(value.get());
    }
    // Without a channel operand the name stays empty, not blank as in the other statements.
    char channel[9] = {};
    if (ins->elt2 != 0) {
        rc = abbreviation(channel, program, ins->elt2);
        if (rc < 0) return rc;
    }
    rc = st_iom(code, channel, text.c_str());
    return rc < 0 ? rc : ins->next;
}

int ouvsock_i(res_u*, grctx* program, int node) {
    const s_ins* ins = ins_at(program, node, "ouvsock_i");
    if (ins == nullptr) return recorded();
    // This test comes before any operand is evaluated, so a refused program causes no side effects
    // and closes no channel.
    if (program->gr_untrusted != 0 && is_admin() == 0)
        return err_tvl(27, "%s:%d.%s", "src/exec4.cpp", 1284, "ouvsock_i");
    if (ins->elt1 == 0 && ins->elt2 == 0 && ins->elt3 == 0)
        return err_tvl(26, "%s", statement_name(ins->code));
    std::string name;
    int port = 0;
    char channel[9] = {};
    int rc = utf8_operand(&name, program, ins->elt1, ins->code);
    if (rc >= 0) rc = integer_operand(&port, program, ins->elt2);
    if (rc >= 0 && ins->elt3 != 0) rc = abbreviation(channel, program, ins->elt3);
    // The channel is closed before the new socket is opened on it, but only after all operands
    // were evaluated without error.
    if (rc >= 0) rc = cl_ioa(channel);
    if (rc < 0) return rc;
    // A missing name or port 0 makes the statement a plain close.
    if (ins->elt1 == 0 || port == 0) return ins->next;
    // Mode 4 marks a socket, next to modes 1 to 3 of openio_i; the port travels in the place of
    // the option.
    rc = op_iof(name.c_str(), port, channel, 0, 4, program->gr_untrusted);
    return rc < 0 ? rc : ins->next;
}
