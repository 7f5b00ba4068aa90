#include "interp/systemstmt.h"

#include <cstring>
#include <stdexcept>
#include <string>

#include "comm/varaccess.h"
#include "eval/calc.h"
#include "foundation/environment.h"
#include "foundation/errors.h"
#include "foundation/log.h"
#include "foundation/memgroup.h"
#include "foundation/tvf.h"
#include "foundation/utf.h"
#include "interp/cells.h"
#include "interp/value.h"
#include "server/cmdcheck.h"
#include "server/sandbox.h"
#include "values/convert.h"

namespace {

// The expression cell of "V = command": the variable reference, then the command.
constexpr int TARGET_CELL = 271;
// Longest output line kept when the target declares no length of its own.
constexpr int OUTPUT_LINE_MAX = 4095;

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

// Fills the target from the command's output, one line per element along its free dimension,
// and counts every line in stat1; the element after the last line filled receives the empty
// text when the output ends first. 0 or the first read or assignment error.
int fill_target(int pipe, target& t, int elements) {
    const int maximum = t.var->length > 0 ? t.var->length : OUTPUT_LINE_MAX;
    std::string line(static_cast<size_t>(maximum) + 1, '\0');
    const int free_index = t.count - 1;
    int filled = 0, lines = 0;
    for (;;) {
        int n = 0;
        int st = tvf_uget(pipe, line.data(), '\n', maximum, &n);
        if (st < 0) return st;
        if (st == 0 && n == 0) break;
        // A line longer than the target keeps its start; the rest of it is no line of its own.
        if (n == maximum && st > 0) {
            st = skip_rest_of_line(pipe);
            if (st < 0) return st;
        }
        ++lines;
        if (filled < elements) {
            const int rc = assign_line(t, line.data(), n);
            if (rc < 0) return rc;
            ++filled;
            if (filled < elements) ++t.indexes[free_index];
        }
        if (st == 0) break;
    }
    Vstat1 = lines;
    if (filled < elements) {
        const int rc = assign_line(t, "", 0);
        if (rc < 0) return rc;
    }
    return 0;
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

int system_i(res_u*, grctx* program, int node) {
    const s_ins* cell = ins_at(program, node, "system_i");
    if (cell == nullptr) return recorded();
    if (cell->elt2 == 0) return err_tvl(26, "system_i i_elt2=0");
    const s_exp* main = exp_at(program, cell->elt2, "system_i");
    if (main == nullptr) return recorded();
    int text_node = cell->elt2;
    target t;
    bool has_target = false;
    int elements = 0;
    if (main->code == TARGET_CELL) {
        if (main->header == 0) return err_tvl(26, "system_i");
        const int rc = gsvini(program, main->header, &t, &elements, TYP_CLBFILE);
        if (rc < 0) return rc;
        has_target = true;
        text_node = main->tail;
    }
    owned_value text;
    int rc = evalue(text.get(), program, text_node);
    if (rc < 0) return rc;
    if (text.v.type != TYP_CLBFILE) return err_tvl(10, "system_i incorrect type %i", text.v.type);
    const order o = split_order(resultToU16string(text.get()));
    if (cell->code != STMT_SYSTEM) return err_tvl(10, "system_i incorrect code %i", cell->code);
    rc = refuse_untrusted(program, o.command);
    if (rc < 0) return rc;
    if (o.host.empty() && !has_target) {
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
    if (has_target) rc = fill_target(pipe, t, elements);
    tvf_close(pipe);
    tvg_free(group);
    return rc < 0 ? rc : cell->next;
}
