#include "interp/systemstmt.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <stdexcept>
#include <string>

#include "comm/channel.h"
#include "comm/varaccess.h"
#include "eval/calc.h"
#include "foundation/environment.h"
#include "foundation/errors.h"
#include "foundation/memgroup.h"
#include "foundation/tvf.h"
#include "foundation/utf.h"
#include "interp/cells.h"
#include "interp/uiservices.h"
#include "interp/value.h"
#include "server/cmdcheck.h"
#include "server/sandbox.h"
#include "store/toktab.h"
#include "values/convert.h"

namespace {

// The expression cell of "V = command": the variable reference, then the command.
constexpr int TARGET_CELL = 271;
// Longest output line kept when the target declares no length of its own.
constexpr int OUTPUT_LINE_MAX = 4095;
// Longest line the client sends on its printer channel.
constexpr int PRINTER_LINE_MAX = 256;

// The statement's text split at its first "@": the host (empty for "@command", none without
// "@") and the command as 8-bit text (the low byte of each character), at most 1,500 bytes.
struct order {
    bool has_host = false;
    std::string host;
    std::string command;
};

order split_order(const std::u16string& text) {
    order o;
    size_t from = 0;
    if (const size_t at = text.find(u'@'); at != std::u16string::npos) {
        o.has_host = true;
        for (size_t i = 0; i < at; ++i) o.host.push_back(static_cast<char>(text[i] & 0xFF));
        from = at + 1;
    }
    for (size_t i = from; i < text.size() && o.command.size() < SYSTEM_COMMAND_MAX; ++i)
        o.command.push_back(static_cast<char>(text[i] & 0xFF));
    return o;
}

// One output line as a text value: UTF-8 when it reads so, else each byte a character.
int line_value(res_u* value, const char* bytes, int n) {
    std::u16string units;
    try {
        units = convert::utf8::utf16(std::string_view(bytes, static_cast<size_t>(n)));
    } catch (const std::range_error&) {
        units.clear();
        for (int i = 0; i < n; ++i) units.push_back(static_cast<unsigned char>(bytes[i]));
    }
    auto* out = reinterpret_cast<tvl::result*>(value);
    int rc = out->allocateClob(static_cast<int>(units.size()) + 1, "system_i");
    if (rc < 0) return recorded();
    value->type = TYP_CLBFILE;
    rc = resultCopyString16(value, units);
    return rc < 0 ? rc : 0;
}

// Assigns one line (or the empty text) to the element the target's indexes designate.
int assign_line(target& t, const char* bytes, int n) {
    owned_value value;
    int rc = line_value(value.get(), bytes, n);
    if (rc < 0) return rc;
    rc = assign(t.var, t.indexes, t.count, value.get());
    return rc < 0 ? rc : 0;
}

// Reads the rest of an output line longer than the target's length; 0 at its end, else the
// read status.
int skip_rest_of_line(int pipe) {
    char c = 0;
    for (;;) {
        const int st = tvf_getc(pipe, &c);
        if (st <= 0) return st;
        if (c == '\n') return 1;
    }
}

// The next line of a source into `line` (`n` bytes): 1 a line was read, 0 the end, negative a
// read failure.
using line_reader = std::function<int(char* line, int maximum, int* n)>;

// A line of a command's output, at most `maximum` bytes; a longer line keeps its start and the
// rest of it is no line of its own.
line_reader pipe_lines(int pipe) {
    return [pipe](char* line, int maximum, int* n) {
        int st = tvf_uget(pipe, line, '\n', maximum, n);
        if (st < 0) return st;
        if (st == 0 && *n == 0) return 0;
        if (*n == maximum && st > 0) {
            st = skip_rest_of_line(pipe);
            if (st < 0) return st;
        }
        return 1;
    };
}

// A line the client sends on the printer channel, at most 256 bytes.
int printer_line(char* line, int maximum, int* n) {
    char buffer[PRINTER_LINE_MAX + 1] = {};
    const int st = ui_ops::imp_uget(buffer, sizeof buffer);
    if (st <= 0) return st;
    *n = static_cast<int>(strnlen(buffer, PRINTER_LINE_MAX));
    if (*n > maximum) *n = maximum;
    std::memcpy(line, buffer, static_cast<size_t>(*n));
    return 1;
}

// Fills the target from the lines of a source, one line per element along its free dimension;
// the element after the last line filled receives the empty text when the lines end first. The
// number of lines, every one counted, or the first read or assignment error.
int fill_target(const line_reader& next_line, target& t, int elements) {
    const int maximum = t.var->length > 0 ? t.var->length : OUTPUT_LINE_MAX;
    std::string line(static_cast<size_t>(maximum) + 1, '\0');
    const int free_index = t.count - 1;
    int filled = 0, lines = 0;
    for (;;) {
        int n = 0;
        const int st = next_line(line.data(), maximum, &n);
        if (st < 0) return st;
        if (st == 0) break;
        ++lines;
        if (filled < elements) {
            const int rc = assign_line(t, line.data(), n);
            if (rc < 0) return rc;
            ++filled;
            if (filled < elements) ++t.indexes[free_index];
        }
    }
    if (filled < elements) {
        const int rc = assign_line(t, "", 0);
        if (rc < 0) return rc;
    }
    return lines;
}

// The untrusted-context rule: a program in an untrusted context runs a command only for the
// administrator; anyone else's attempt is logged and refused.
int refuse_untrusted(const grctx* program, const std::string& command) {
    if (program->gr_untrusted == 0 || is_admin() != 0) return 0;
    bsys_write_fmt("Trusted context management ---------------------------------------");
    bsys_write_fmt("Trusted context management - Untrusted order detected : %s", command.c_str());
    bsys_write_fmt("Trusted context management ---------------------------------------");
    return err_tvl(27, "%s", command.c_str());
}

}  // namespace

int gsvini(grctx* program, int reference, target* out, int* count, int expected_type) {
    int rc = resolve_target(program, reference, 0, out);
    if (rc < 0) return rc;
    varan* v = out->var;
    const int dimensions = v->ndim;
    if (out->count > dimensions)
        return err_tvl(55, "%.64s %d %d", v->name, out->count, dimensions);
    if (expected_type != 0 && typconv(static_cast<int>(v->type)) != expected_type)
        return err_tvl(10, "%.64s", v->name);
    if (out->count == dimensions) {
        *count = 1;
        return 0;
    }
    const int free_dimension = out->count + 1;
    int low = 0, size = 0;
    rc = givedim(v, -free_dimension, &low);
    if (rc >= 0) rc = givedim(v, free_dimension, &size);
    if (rc < 0 || size <= 0) return err_tvl(55, "%.64s", v->name);
    out->indexes[out->count] = static_cast<int16_t>(low);
    ++out->count;
    *count = size;
    return 0;
}

namespace {

// The statement's receiving variable, when it has one.
struct statement_target {
    target element;
    bool given = false;
    int count = 0;  // elements along the free dimension
};

// System: runs the command here (through the sandbox's check) or, with a host or a target,
// through a pipe whose output lines fill the target.
int run_command(grctx* program, const s_ins* cell, const order& o, statement_target& to) {
    int rc = refuse_untrusted(program, o.command);
    if (rc < 0) return rc;
    if (o.host.empty() && !to.given) {
        rc = exorsyst(o.command.c_str());
        return rc < 0 ? rc : cell->next;
    }
    const uint32_t group = tvg_get(nullptr, nullptr, tvg::MISC_BUFFERS, "System order");
    if (group == 0) return recorded();
    const int pipe = tvf_popen(group, o.command.c_str(), "r", o.host.c_str());
    if (pipe < 0) {
        if (tvg_if(group) != 0) tvg_free(group);
        return err_tvl(static_cast<int16_t>(-pipe), "tvf_popen(%s, %s) failed with error %i",
                       o.host.c_str(), o.command.c_str(), -pipe);
    }
    if (to.given) {
        rc = fill_target(pipe_lines(pipe), to.element, to.count);
        if (rc >= 0) Vstat1 = rc;
    }
    tvf_close(pipe);
    tvg_free(group);
    return rc < 0 ? rc : cell->next;
}

bool is_client_call(int code) {
    switch (code) {
    case STMT_CALLOCX: case STMT_REPORT: case STMT_CALLILOG: case STMT_SEND: case STMT_SELIMP:
    case STMT_SELDEST: case STMT_LISTIMP: case STMT_CALLUI: case STMT_GETUI: case STMT_ASKUI:
        return true;
    default:
        return false;
    }
}

int missing_target(int line) {
    return err_tvl(5, "%s:%d.%s", "src/interp/systemstmt", line, "system_i");
}

// Sends the values of the statement's With list on the printer channel, then the end marker:
// the first failed send, else 0.
int send_list(grctx* program, int list) {
    int status = 0;
    if (list != 0) {
        const s_exp* head = exp_at(program, list, "system_i");
        if (head == nullptr) return recorded();
        int guard = static_cast<int>(program->gr_exp.gc_cmx);
        for (int e = head->header; e != 0 && guard-- > 0;) {
            const s_exp* item = exp_at(program, e, "system_i");
            if (item == nullptr) return recorded();
            owned_value value;
            const int rc = evalue(value.get(), program, e);
            if (rc < 0) return rc;
            const int sent = ui_ops::sendToPrinter(value.get());
            if (sent < 0 && status >= 0) status = sent;
            e = item->next;
        }
    }
    const int flushed = ui_ops::imp_flush();
    return status < 0 ? status : (flushed < 0 ? flushed : 0);
}

// Reads the client's answer into the target; the statement's result.
int read_answer(int code, statement_target& to) {
    switch (code) {
    case STMT_REPORT:
    case STMT_SEND: {
        owned_value status;
        int rc = ui_ops::rep_imp(status.get());
        if (rc < 0) return rc;
        if (!to.given) return 0;
        // The status goes into the first element as text, the rest of the dimension emptied.
        const std::string shown = std::to_string(status.v.int_val);
        rc = assign_line(to.element, shown.data(), static_cast<int>(shown.size()));
        for (int i = 1; i < to.count && rc >= 0; ++i) {
            ++to.element.indexes[to.element.count - 1];
            rc = assign_line(to.element, "", 0);
        }
        return rc < 0 ? rc : 0;
    }
    case STMT_ASKUI: {
        if (!to.given) return missing_target(__LINE__);
        owned_value value;
        int rc = ui_ops::imp_rdval(value.get());
        if (rc < 0) return rc;
        rc = assign(to.element.var, to.element.indexes, to.element.count, value.get());
        return rc < 0 ? rc : 1;
    }
    default:
        if (!to.given) return missing_target(__LINE__);
        return fill_target(printer_line, to.element, to.count);
    }
}

// A request to the client through its printer channel, the destination the text before "@".
int client_call(grctx* program, const s_ins* cell, const order& o, statement_target& to) {
    if (cell->code == STMT_ASKUI &&
        (Tcomid <= 0 || Tcomid > COM_IDS || Com[Tcomid] == nullptr || Com[Tcomid]->com_vproto < 6))
        return err_tvl(4, "%s", recup_tok(3, cell->code));
    int rc = ui_ops::openPrinter(o.has_host ? o.host.c_str() : nullptr, cell->code);
    if (rc < 0) return rc;
    const int sent = send_list(program, cell->elt3);
    int result = sent < 0 ? sent : read_answer(cell->code, to);
    if (sent < 0) result = sent;
    rc = ui_ops::closePrinters(0);
    if (result >= 0 && rc < 0) result = rc;
    if (to.given && result >= 0) Vstat1 = result;
    return result < 0 ? result : cell->next;
}

}  // namespace

int system_i(res_u*, grctx* program, int node) {
    const s_ins* cell = ins_at(program, node, "system_i");
    if (cell == nullptr) return recorded();
    if (cell->elt2 == 0) return err_tvl(26, "system_i i_elt2=0");
    const s_exp* main = exp_at(program, cell->elt2, "system_i");
    if (main == nullptr) return recorded();
    int text_node = cell->elt2;
    statement_target to;
    if (main->code == TARGET_CELL) {
        if (main->header == 0) return err_tvl(26, "system_i");
        const int rc = gsvini(program, main->header, &to.element, &to.count, TYP_CLBFILE);
        if (rc < 0) return rc;
        to.given = true;
        text_node = main->tail;
    }
    owned_value text;
    const int rc = evalue(text.get(), program, text_node);
    if (rc < 0) return rc;
    if (text.v.type != TYP_CLBFILE) return err_tvl(10, "system_i incorrect type %i", text.v.type);
    const order o = split_order(resultToU16string(text.get()));
    if (cell->code == STMT_SYSTEM) return run_command(program, cell, o, to);
    if (is_client_call(cell->code)) return client_call(program, cell, o, to);
    return err_tvl(10, "system_i incorrect code %i", cell->code);
}

namespace {

// Groups of four values a Blk statement exchanges at most, and that the client's answer may hold.
constexpr int BLK_GROUPS_MAX = 60;
constexpr int BLKEDT_GROUPS_MAX = 187;

int blk_internal(int code, int line) {
    return err_tvl(static_cast<int16_t>(code), "%s:%d.%s", "src/interp/systemstmt", line, "blk_i");
}

}  // namespace

int blk_i(res_u*, grctx* program, int node) {
    const s_ins* cell = ins_at(program, node, "blk_i");
    if (cell == nullptr) return recorded();
    if (cell->elt1 == 0 || cell->elt2 == 0) return blk_internal(5, __LINE__);
    target count_variable;
    int rc = resolve_target(program, cell->elt1, 0, &count_variable);
    if (rc < 0) return rc;
    owned_value count_value;
    rc = get_value(count_variable.var, count_variable.indexes, count_variable.count,
                   count_value.get());
    if (rc < 0) return rc;
    rc = rsconv(count_value.get(), TYP_INTEGER);
    if (rc < 0) return rc;
    target array;
    int elements = 0;
    rc = gsvini(program, cell->elt2, &array, &elements, TYP_INTEGER);
    if (rc < 0) return rc;
    const int fit = std::min(elements, BLK_GROUPS_MAX * 4) / 4;
    const int64_t asked = count_value.v.int_val;
    const int groups = asked < 0 ? 0 : static_cast<int>(std::min<int64_t>(asked, fit));
    int16_t values[BLKEDT_GROUPS_MAX * 4] = {};
    const int free_index = array.count - 1;
    const int16_t first = array.indexes[free_index];
    for (int i = 0; i < groups * 4; ++i) {
        array.indexes[free_index] = static_cast<int16_t>(first + i);
        owned_value value;
        rc = get_value(array.var, array.indexes, array.count, value.get());
        if (rc < 0) return rc;
        values[i] = static_cast<int16_t>(value.v.int_val);
    }
    rc = ui_ops::blkedt(groups, values, BLKEDT_GROUPS_MAX * 4);
    if (rc < 0) return rc;
    const int answered = std::min(rc, fit);
    owned_value stored;
    stored.v.type = TYP_INTEGER;
    stored.v.int_val = answered;
    rc = assign(count_variable.var, count_variable.indexes, count_variable.count, stored.get());
    if (rc < 0) return rc;
    for (int i = 0; i < answered * 4; ++i) {
        array.indexes[free_index] = static_cast<int16_t>(first + i);
        owned_value value;
        value.v.type = TYP_INTEGER;
        value.v.int_val = values[i];
        rc = assign(array.var, array.indexes, array.count, value.get());
        if (rc < 0) return rc;
    }
    return cell->next;
}
