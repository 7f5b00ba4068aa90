/*
 * Runs two kinds of function met inside an expression: one calls a label, perhaps in another
 * script, and yields its value, the other compiles a script or class and yields the outcome. Both
 * resolve their operands first, so that a bad one stops them before any script is run or compiled.
 * The work then passes through process-wide state, the debugger position for a call and the
 * program in Gct plus the error record for a compilation. Each path puts back or releases what it
 * used before it returns.
 */
#include "interp/exprcalls.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "comm/classes.h"
#include "comm/varaccess.h"
#include "eval/calc.h"
#include "eval/calcarg.h"
#include "eval/deflist.h"
#include "eval/evalvar.h"
#include "foundation/catalogue.h"
#include "foundation/dirwalk.h"
#include "foundation/errors.h"
#include "foundation/log.h"
#include "foundation/memgroup.h"
#include "interp/calls.h"
#include "interp/cells.h"
#include "interp/gosub.h"
#include "interp/progctx.h"
#include "interp/value.h"
#include "store/driver.h"
#include "store/exectrace.h"

namespace {

constexpr int FN_FUNC = 80;
// valtrt_f serves two function codes: this one validates a class, any other a treatment script.
constexpr int FN_VALOBJECT = 221;
constexpr int STATIC_NAME = 352;
constexpr int VARIABLE_REFERENCE = 309;
constexpr unsigned TYPE_WORKING_CHAR = 378;
constexpr unsigned TYPE_CLBFILE = 381;

// Offset 0 means no name, and an offset past the identifier area also gives an empty text instead
// of a read outside it.
const char* name_at(const grctx* program, int at) {
    return at > 0 && at < static_cast<int>(program->gr_ide.gc_cmx) ? gt_cide(program, at) : "";
}

// Script and label of func's first operand.
int func_names(grctx* program, s_exp* cell, std::string* script, std::string* label) {
    const int operand = cell->header;
    const s_exp* names = exp_at(program, operand, "func_f");
    if (names == nullptr) return recorded();
    if (names->code == STATIC_NAME) {
        // With a tail, the header is the script and the tail its label; without one, the header is
        // the label and script stays empty.
        if (names->tail != 0) {
            *script = std::string(name_at(program, names->header)).substr(0, 255);
            *label = name_at(program, names->tail);
        } else {
            *label = name_at(program, names->header);
        }
        return 0;
    }
    std::string whole;
    const int rc = eval_text(program, operand, &whole);
    if (rc == 1) return fn_error(10, cell);
    if (rc < 0) return rc;
    // The cut comes before the split, so a point beyond byte 511 is not seen. The first point
    // separates: "A.B.C" gives script "A" and label "B.C".
    cut_utf8(&whole, 511);
    const size_t point = whole.find('.');
    if (point == std::string::npos) {
        *label = whole;
    } else {
        *script = whole.substr(0, point);
        *label = whole.substr(point + 1);
    }
    return 0;
}

// The catalogue format with each %d or %i replaced, in order, by the numbers; any other
// character, "%" included, is copied as it is (the format is installation data).
std::string fill_numbers(const char* format, const int* numbers, int count) {
    std::string out;
    int used = 0;
    for (const char* p = format; *p != 0; ++p) {
        // With 26 and 12, "%d at %d, %d" becomes "26 at 12, %d": once the numbers run out, a
        // placeholder stays as text. Reading p[1] is within bounds because p[0] is not the
        // terminator.
        if (p[0] == '%' && (p[1] == 'd' || p[1] == 'i') && used < count) {
            out += std::to_string(numbers[used++]);
            ++p;
        } else {
            out += *p;
        }
    }
    return out;
}

int text_argument(grctx* program, s_exp* cell, int index, const char* wrong, std::string* out) {
    owned_value value;
    const int rc = Arg_get(value.get(), program, cell, index, nullptr, TYPE_CLBFILE, cell->code,
                           nullptr);
    if (rc < 0) {
        // Error 10 is raised again in the caller's words, so that the message tells which argument
        // was bad; other errors go out unchanged.
        if (Errtvl == 10) {
            raz_err();
            return err_tvl(10, "%s", wrong);
        }
        return rc;
    }
    char buffer[256];
    const int copied = resultToUtf8Buffer(value.get(), buffer, sizeof buffer);
    if (copied < 0) return copied;
    *out = buffer;
    return 0;
}

// Writes text into the message variable (Char or Clbfile).
int set_message(varan* var, const std::string& text) {
    owned_value value;
    int rc = clob_result(value.get(), text, "valtrt_f");
    if (rc >= 0) rc = assign(var, nullptr, 0, value.get());
    return rc < 0 ? rc : 0;
}

}  // namespace

// Builds the status line, a position line when Verrl is set, then the error text, cut to size. It
// reads the live error variables, so it must run before anything clears or replaces them.
void valmess(char* buffer, int size) {
    const int code = Errtvl != 0 ? Errtvl : Vstat1;
    char format[256];
    std::string text;
    const int status[1] = {code};
    if (getmes(format, 0, 17, 7) != nullptr) text += fill_numbers(format, status, 1);
    text += "\n";
    if (Verrl != 0) {
        // The order matters: the catalogue text takes these by position, so its first placeholder
        // gets the code.
        const int position[3] = {code, Verrl, NumCol};
        if (getmes(format, 0, 17, 8) != nullptr) text += fill_numbers(format, position, 3);
        text += "\n";
    }
    char error[256];
    gt_erm(error);
    text += error;
    std::snprintf(buffer, static_cast<size_t>(size), "%s", text.c_str());
}

int func_f(res_u* value, grctx* program, s_exp* cell) {
    std::string script, label;
    int rc = func_names(program, cell, &script, &label);
    if (rc < 0) return rc;
    const uint32_t group = tvg_get(nullptr, nullptr, tvg::SERVER, "func_f");
    if (group == 0) return Errtvl != 0 ? -Errtvl : err_tvl(31, "func_f");
    // Running the label can move the debugger position; this copy marks the call in the trace and
    // the call frame, and is put back afterwards.
    grctx* position_program = Dbgprgcur;
    const int position_node = Dbgnodcur;
    param* arguments = nullptr;
    rc = bldarg(program, static_cast<unsigned>(cell->tail), group, FN_FUNC, nullptr, &arguments);
    if (rc < 0) {
        tvg_free(group);
        return rc;
    }
    trace::enter_func(position_program, position_node, script.c_str(), label.c_str());
    const int level = push_call_frame(position_program, position_node, FN_FUNC);
    // Cleared so that a type left from earlier use is not taken for the label's result. When no
    // frame could be pushed, the label is not run but the clean-up below still is, which keeps
    // enter_func and leave_func paired.
    value->type = 0;
    rc = level < 0 ? level : tvlprc(program, script.c_str(), label.c_str(), arguments, value);
    if (Dbgdbg == 0 && level > 0) gt_subpro(level);
    Dbgprgcur = position_program;
    Dbgnodcur = position_node;
    trace::leave_func(position_program, position_node);
    // The arguments were built in group, so they are released before it.
    freeArgs(arguments);
    tvg_free(group);
    return rc;
}

// Returns 1 with value 1 on success. A failed validation gives its negative status both ways; an
// earlier error leaves value at 0.
int valtrt_f(res_u* value, grctx* program, s_exp* cell) {
    tvl::log::trace(tvl::log::GENERAL, "valtrt_f");
    value->type = TYP_INTEGER;
    value->int_val = 0;
    const bool object = cell->code == FN_VALOBJECT;
    std::string machine, folder, file;
    int rc = text_argument(program, cell, 0, "valtrt_f bad machine", &machine);
    if (rc < 0) return rc;
    tvl::log::trace(tvl::log::GENERAL, "valtrt_f machine:'%s'", machine.c_str());
    rc = text_argument(program, cell, 1, "valtrt_f bad folder", &folder);
    if (rc < 0) return rc;
    tvl::log::trace(tvl::log::GENERAL, "valtrt_f folder:'%s'", folder.c_str());
    rc = text_argument(program, cell, 2, "valtrt_f bad file", &file);
    if (rc < 0) return rc;
    tvl::log::trace(tvl::log::GENERAL, "valtrt_f file:'%s'", file.c_str());
    const std::string index_file = (object ? "_" : "") + file;
    tvl::log::trace(tvl::log::GENERAL, "valtrt_f indexFile:'%s'", index_file.c_str());
    // The fourth argument is written to, not read, so it must be a variable reference and is
    // looked up as a cell instead of being evaluated.
    const int reference_node = arg_cell(program, cell, 3);
    s_exp* reference = reference_node > 0 ? exp_at(program, reference_node, "valtrt_f") : nullptr;
    if (reference == nullptr || reference->code != VARIABLE_REFERENCE)
        return err_tvl(70, "%s:%d.%s", "src/interp/exprcalls", __LINE__, "valtrt_f");
    unsigned cref = 0, identifier = 0;
    int16_t indexes[4] = {};
    const int count = varexp_info(program, reference, &cref, &identifier, indexes);
    if (count < 0) return count;
    varan* message = nullptr;
    rc = give_var(program, static_cast<int>(cref), static_cast<int>(identifier), &message, 0);
    if (rc < 0) return rc;
    if (message->type != TYPE_WORKING_CHAR && message->type != TYPE_CLBFILE &&
        message->type != TYP_CHAR)
        return err_tvl(70, "%.64s %u", message->name, message->type);
    const int status = Script_validation(machine.empty() ? nullptr : machine.c_str(),
                                         folder.c_str(), file.c_str(),
                                         object ? TS_CLASS : TS_TREATMENT, 0,
                                         getTvlDefaultVersion(), false);
    tvl::log::trace(tvl::log::GENERAL, "valtrt_f validation status:%d", status);
    if (status < 0) {
        value->int_val = status;
        char text[1024];
        // The text is taken first, since storing it or freeing the program could change the error
        // record.
        valmess(text, sizeof text);
        set_message(message, text);
        if (Gct.gr_group != 0) Grammar_free(&Gct);
        // Zeroed so that a later test of gr_group does not free the same program twice.
        Gct.gr_group = 0;
        return status;
    }
    // Empties the variable so that the text of an earlier failure does not outlive a success; if
    // that fails, no timestamp is written and value stays 0.
    rc = set_message(message, "");
    int time = 0;
    if (rc >= 0) writeTimestamp(folder.c_str(), object ? "valstc" : "valtrt", &time, nullptr);
    if (Gct.gr_group != 0) Grammar_free(&Gct);
    Gct.gr_group = 0;
    if (rc < 0) return rc;
    value->int_val = 1;
    return 1;
}
