// The breakpoint functions of the debugger script and the storing of the debugger's answers.
#include <cstdio>
#include <cstring>
#include <string>

#include "eval/calc.h"
#include "eval/calcarg.h"
#include "eval/evalexpr.h"
#include "eval/evalvar.h"
#include "foundation/designation.h"
#include "foundation/errors.h"
#include "foundation/memgroup.h"
#include "interp/callargs.h"
#include "interp/cells.h"
#include "interp/debugger.h"
#include "interp/debugvars.h"
#include "interp/dbgxml.h"
#include "interp/gosub.h"
#include "interp/value.h"
#include "interp/xchservices.h"
#include "comm/classes.h"
#include "store/toktab.h"
#include "values/convert.h"
#include "values/layout.h"
#include "comm/varaccess.h"

namespace {

constexpr int FN_ADD = 162, FN_UPDATE = 166;

// Evaluates argument index of the function cell into value; error 26 naming the function when
// the argument is missing.
int argument(grctx* program, s_exp* cell, int index, owned_value& value) {
    const int node = arg_cell(program, cell, index);
    if (node <= 0) return err_tvl(26, "%s", recup_tok(1, cell->code));
    return calcul(value.get(), program, static_cast<unsigned>(node));
}

// Evaluates the argument and converts it with exintg; when the evaluation itself fails, *out is
// left alone.
int integer_argument(grctx* program, s_exp* cell, int index, int* out) {
    owned_value value;
    const int rc = argument(program, cell, index, value);
    return rc < 0 ? rc : exintg(value.get(), out);
}

// A text argument as UTF-8 (at most size - 1 bytes); error 10 when it is not a text.
int text_argument(grctx* program, s_exp* cell, int index, char* out, int size) {
    owned_value value;
    int rc = argument(program, cell, index, value);
    if (rc < 0) return rc;
    // Tested before the conversion, so that a number is refused instead of being turned into text.
    if (value.v.type != TYP_CLBFILE) return err_tvl(10, "src/interp/dbgbreak:%s", "text_argument");
    rc = resultToUtf8Buffer(value.get(), out, size);
    return rc < 0 ? rc : 0;
}

// The hit condition of argument index: a text as dbg_hit_condition reads it, 0 for another type.
int hit_condition_argument(grctx* program, s_exp* cell, int index, int* out, bool* given) {
    owned_value value;
    int rc = argument(program, cell, index, value);
    if (rc < 0) return rc;
    *given = false;
    // Here and for an empty text given stays false and *out keeps the caller's value, which lets
    // dbgbreakupdate_f leave the old condition in place.
    if (value.v.type != TYP_CLBFILE) return 0;
    char text[256] = {};
    rc = resultToUtf8Buffer(value.get(), text, sizeof text);
    if (rc < 0) return rc;
    const int condition = dbg_hit_condition(text);
    // A negative code is a text other than "", ">=", "==" and "%": "<" ends here with error 26
    // naming the function.
    if (condition < 0) return err_tvl(26, "%s", recup_tok(1, cell->code));
    *given = condition != 0;
    if (*given) *out = condition;
    return 0;
}

// The inverse of dbg_hit_condition for codes 1 to 3; another code gives an empty text.
const char* hit_text(int condition) {
    switch (condition) {
    case 1: return ">=";
    case 2: return "==";
    case 3: return "%";
    default: return "";
    }
}

// The attributes common to get and list for a line or watch record.
bool line_attributes(dbg_xml& xml, int id, const s_dbgbrk* r) {
    bool ok = xml.attribute("id", id) && xml.attribute("type", r->type) &&
              xml.attribute("state", r->state);
    if (ok && r->program[0] != 0) ok = xml.attribute("filename", r->program);
    if (ok && r->line != 0) ok = xml.attribute("lineno", r->line + Vdbglineoff);
    if (ok && r->type == 3) ok = xml.attribute("exception", r->exception);
    if (ok && r->hit_value > 0) ok = xml.attribute("hit_value", r->hit_value);
    if (ok && r->hit_condition > 0) ok = xml.attribute("hit_condition", hit_text(r->hit_condition));
    return ok && xml.attribute("hit_count", r->hit_count);
}

// The live record of id, or null after error 143 with the id.
s_dbgbrk* existing(int id) {
    // A slot can hold a record and still be free: dbgbreakremove_f clears the record in place,
    // which leaves its type at 0.
    if (id < 0 || id >= DBG_SLOTS || Breakpoints[id] == nullptr || Breakpoints[id]->type == 0) {
        err_tvl(143, "%d", id);
        return nullptr;
    }
    return Breakpoints[id];
}

// Binds a watch record to a frame's variable of the program, from the top frame down: the
// variable declared at the given line binds at once, else the last one found.
void bind_watch_in_frames(s_dbgbrk* r, int line) {
    const int count = call_frame_count();
    for (int index = count; index >= 1; --index) {
        const call_frame* frame = call_frame_at(index);
        // A frame without a program or a local class has no variable that could be watched.
        if (frame == nullptr || frame->program == nullptr || frame->local == 0) continue;
        if (dbg_program_name(frame->program) != r->program) continue;
        varan* var = nullptr;
        if (test_var(frame->local, r->variable, &var) == 0) continue;
        // Overwritten at each match until a declaration line agrees. With matches in frames 5 and
        // 2 and neither declared at the line, the record ends up with the class of frame 2; if
        // frame 5 agrees, the search stops there.
        r->cls = frame->local;
        if (var->tag == line) return;
    }
}

// Fills a watch record from argument 1 (program), 2 (line) and 3 (the variable's text). The text
// is compiled only to learn the variable's name and index, without evaluating it; the binding to a
// frame comes last, because it searches by the program and variable names stored here.
int add_watch(grctx* program, s_exp* cell, s_dbgbrk* r) {
    char text[256] = {};
    int rc = text_argument(program, cell, 1, text, sizeof text);
    if (rc < 0) return rc;
    s_chf chf;
    // The name is stored in the form putnmf gives it, and bind_watch_in_frames compares that form
    // for equality with dbg_program_name.
    dcpcan(&chf, text);
    putnmf(r->program, &chf);
    r->program[254] = 0;
    int line = 0;
    rc = integer_argument(program, cell, 2, &line);
    if (rc < 0) return rc;
    // A line of 0 or less is not stored, so the record keeps the 0 that means no line.
    if (line > 0) r->line = line - Vdbglineoff;
    grctx fresh{};
    const int root = dbg_compile_text(program, cell, arg_cell(program, cell, 3), &fresh);
    rc = root;
    if (root > 0) {
        s_exp* reference = gt_exp(&fresh, root);
        // The codes that dbgeval.cpp names EXP_VARIABLE, EXP_SYSVAR and EXP_MEMBER. Another
        // expression, such as a sum, has no single variable to watch and gets error 10.
        if (reference->code == 309 || reference->code == 310 || reference->code == 329) {
            unsigned class_reference = 0, identifier = 0;
            int16_t indexes[4] = {};
            const int count = varexp_info(&fresh, reference, &class_reference, &identifier, indexes);
            rc = count;
            if (count >= 0) {
                int kind = 0;
                const char* abbreviation = nullptr;
                const char* name = nullptr;
                char buffer[3] = {};
                rc = var_id(&fresh, static_cast<int>(class_reference), static_cast<int>(identifier),
                            &kind, &abbreviation, &name, buffer);
                if (rc >= 0) {
                    // Copied into the record now, while the compiled program that the name was
                    // looked up in still exists.
                    tvl::copy_into(name != nullptr ? name : "", r->variable);
                    r->index[0] = indexes[0];
                    // A reference without indexes has a count of 0 and is stored with a count of
                    // 1.
                    r->index_count = static_cast<int16_t>(count > 0 ? count : 1);
                }
            }
        } else {
            rc = err_tvl(10, "src/interp/dbgbreak:%s", "add_watch");
        }
    }
    // Errors found after the compilation are held in rc instead of returned at once, so that they
    // too pass through this release.
    if (fresh.gr_group != 0) Grammar_free(&fresh);
    if (rc < 0) return rc;
    bind_watch_in_frames(r, line);
    return 0;
}

}  // namespace

// Turns the text into the code kept in the record. Empty gives 0, no condition, and an unknown
// text gives -1, so that callers can tell the two apart.
int dbg_hit_condition(const std::string& text) {
    if (text.empty()) return 0;
    if (text == ">=") return 1;
    if (text == "==") return 2;
    if (text == "%") return 3;
    return -1;
}

// Stores a function's text answer in the variable that argument index refers to. The reference is
// resolved in the calling program, followed to its final target, and the text is written straight
// into the element behind a four-byte length. The functions that use it keep their own value for a
// status.
int dbg_store_answer(grctx* program, s_exp* cell, int index, const std::string& text) {
    const int node = arg_cell(program, cell, index);
    if (node <= 0) return err_tvl(26, "%s", recup_tok(1, cell->code));
    // The argument is taken as a cell and not evaluated: its place is needed, not its present
    // value.
    s_exp* reference = exp_at(program, node, "dbg_store_answer");
    if (reference == nullptr) return recorded();
    if (reference->code != 309 && reference->code != 310 && reference->code != 329)
        return err_tvl(10, "src/interp/dbgbreak:%s", "dbg_store_answer");
    varan* var = nullptr;
    int count = 0;
    int16_t indexes[4] = {};
    int rc = getVariable(program, reference, &var, &count, indexes);
    if (rc < 0) return rc;
    // The element written is the final target's (a parameter passed by reference reaches the
    // caller's variable); only a Clbfile element without accessor has the layout written here.
    if (var->accessor == io_rdpar) {
        // The error is formed before var is released, because its text reads var->name; the
        // refusal below keeps the same order.
        rc = err_tvl(62, "%.64s", var->name);
        free_tmpvar(var);
        return rc;
    }
    varan* target = recup_ovar2(var, indexes, &count);
    if (target == nullptr || target->type != TYP_CLBFILE || target->accessor != nullptr) {
        rc = target == nullptr ? recorded() : err_tvl(10, "%.64s", var->name);
        free_tmpvar(var);
        return rc;
    }
    unsigned char* element = recup_var(target, indexes, count, 'w');
    uint64_t cbu = 0;
    if (element != nullptr) get_var_cbu(target, &cbu);
    // Capacity in UTF-16 units, two bytes each: a size of 512 bytes gives 256. It is read, like
    // the element and cbu, before free_tmpvar, since target was reached through var.
    const int capacity = varanLobSize(target) / 2;
    free_tmpvar(var);
    if (element == nullptr) return recorded();
    const int stored = strtovad_ext(element + 4, text.data(), text.size(), capacity, cbu);
    if (stored < 0) return stored;
    // The length in front of the text counts bytes, high byte first: 300 units make 600 bytes,
    // written as 0, 0, 2, 88.
    const uint32_t bytes = 2 * static_cast<uint32_t>(stored);
    element[0] = static_cast<unsigned char>(bytes >> 24);
    element[1] = static_cast<unsigned char>(bytes >> 16);
    element[2] = static_cast<unsigned char>(bytes >> 8);
    element[3] = static_cast<unsigned char>(bytes);
    return 0;
}

// Adds a breakpoint and gives its id, the slot number, as the value. Type 1 stops at a line or
// function, type 2 watches a variable and type 3 is for an exception. After the slot is chosen and
// cleared, the arguments are read one by one straight into the record, in an order that depends on
// the type.
int dbgbreakadd_f(res_u* value, grctx* program, s_exp* cell) {
    int type = 0;
    int rc = integer_argument(program, cell, 0, &type);
    if (rc < 0) return rc;
    if (type < 1 || type > 3) return err_tvl(10, "src/interp/dbgbreak:%s", "dbgbreakadd_f");
    // Types 1 and 2 share the slots from 0 to DBG_LINE_SLOTS - 1, and type 3 has the same number
    // after them. If that number were 20, an exception would get an id from 20 to 39.
    const int first = type == 3 ? DBG_LINE_SLOTS : 0;
    int id = -1;
    // Takes the lowest free slot, so the id of a removed breakpoint is given out again.
    for (int slot = first; slot < first + DBG_LINE_SLOTS && id < 0; ++slot)
        if (Breakpoints[slot] == nullptr || Breakpoints[slot]->type == 0) id = slot;
    if (id < 0) return err_tvl(142, "%d", first + DBG_LINE_SLOTS);
    s_dbgbrk* r = dbg_slot(id);
    if (r == nullptr) return recorded();
    *r = s_dbgbrk{};
    // A type other than 0 is what marks the slot as taken.
    r->type = static_cast<uint32_t>(type);
    value->type = TYP_INTEGER;
    value->int_val = id;
    if (type == 1) {
        // Counted as soon as the type is set and before the arguments are read: dbgbreakremove_f
        // lowers the counter by the record's type, so the two must change together.
        ++Dbgbnb;
        char text[256] = {};
        rc = text_argument(program, cell, 1, text, sizeof text);
        if (rc < 0) return rc;
        s_chf chf;
        dcpcan(&chf, text);
        putnmf(r->program, &chf);
        owned_value where;
        rc = argument(program, cell, 2, where);
        if (rc < 0) return rc;
        // Argument 2 is a function's name when it is a text, else a line number.
        if (where.v.type == TYP_CLBFILE) {
            rc = resultToUtf8Buffer(where.get(), r->function, sizeof r->function);
        } else {
            int line = 0;
            rc = exintg(where.get(), &line);
            if (rc >= 0 && line > 0) r->line = line - Vdbglineoff;
        }
        if (rc < 0) return rc;
        rc = text_argument(program, cell, 3, r->condition, sizeof r->condition);
        if (rc < 0) return rc;
    } else if (type == 2) {
        ++Dbgbnb;
        rc = add_watch(program, cell, r);
        if (rc < 0) return rc;
    } else {
        // Exceptions have a counter of their own, which bounds the second loop of dbgbreaklist_f.
        ++Dbgbnberr;
        int code = 0;
        rc = integer_argument(program, cell, 3, &code);
        if (rc < 0) return rc;
        r->exception = static_cast<uint16_t>(code);
    }
    int state = 0;
    rc = integer_argument(program, cell, 4, &state);
    if (rc < 0) return rc;
    r->state = static_cast<uint32_t>(state);
    // An exception has no hit value or hit condition, so arguments 5 and 6 are not read for it.
    if (type == 3) return 0;
    rc = integer_argument(program, cell, 5, &r->hit_value);
    if (rc < 0) return rc;
    bool given = false;
    // The flag is not needed here: without a condition the cleared record already holds 0.
    return hit_condition_argument(program, cell, 6, &r->hit_condition, &given);
}

// Describes one breakpoint as XML in the variable of argument 1. The value is 0, or 143 when the
// id has no live record.
int dbgbreakget_f(res_u* value, grctx* program, s_exp* cell) {
    value->type = TYP_INTEGER;
    value->int_val = 0;
    int id = 0;
    int rc = integer_argument(program, cell, 0, &id);
    if (rc < 0) return rc;
    const s_dbgbrk* r = existing(id);
    if (r == nullptr) {
        value->int_val = 143;
        return -143;
    }
    // From here on each way out calls xml_tra_close, also when the document could not be started.
    interchange_ops::xml_tra_open(3);
    dbg_xml xml;
    if (!xml.ok()) {
        interchange_ops::xml_tra_close();
        return recorded();
    }
    bool ok = xml.start("breakpoint") && line_attributes(xml, id, r);
    if (ok && r->type == 1) {
        ok = xml.attribute("exception", static_cast<unsigned char>(r->condition[0])) &&
             xml.start("expression") &&
             xml.content(r->condition) &&
             xml.end();
    } else if (ok && r->type == 2) {
        ok = xml.start("expression") &&
             xml.content(r->variable) &&
             xml.end();
    }
    // Closes the breakpoint element; the end calls above closed the expression inside it.
    if (ok) ok = xml.end();
    if (!ok) {
        char error[256] = {};
        interchange_ops::get_xerr(error, sizeof error);
        interchange_ops::xml_tra_erx(error);
        rc = dbg_xml_error();
    } else {
        rc = dbg_store_answer(program, cell, 1, xml.text());
    }
    interchange_ops::xml_tra_close();
    return rc < 0 ? rc : 0;
}

// Writes the live records as XML into the variable of argument 0, first lines and watches, then
// exceptions, in the order of their ids.
int dbgbreaklist_f(res_u* value, grctx* program, s_exp* cell) {
    value->type = TYP_INTEGER;
    value->int_val = 0;
    dbg_xml xml;
    if (!xml.ok()) return recorded();
    int written = 0;
    for (int id = 0; id < DBG_LINE_SLOTS && written <= Dbgbnb; ++id) {
        const s_dbgbrk* r = Breakpoints[id];
        if (r == nullptr || r->type == 0) continue;
        if (!(xml.start("breakpoint") && line_attributes(xml, id, r) && xml.end())) return 0;
        ++written;
    }
    // Starts again from 0 because the exceptions are measured against their own counter.
    written = 0;
    for (int id = DBG_LINE_SLOTS; id < DBG_SLOTS && written <= Dbgbnberr; ++id) {
        const s_dbgbrk* r = Breakpoints[id];
        if (r == nullptr || r->type == 0) continue;
        // Written without line_attributes: an exception record has no program, line or hit data to
        // show.
        bool ok = xml.start("breakpoint") && xml.attribute("id", id) &&
                  xml.attribute("type", r->type) && xml.attribute("state", r->state);
        if (ok && r->exception != 0) ok = xml.attribute("exception", r->exception);
        if (!(ok && xml.end())) return 0;
        ++written;
    }
    const int rc = dbg_store_answer(program, cell, 0, xml.text());
    return rc < 0 ? rc : 0;
}

int dbgbreakremove_f(res_u* value, grctx* program, s_exp* cell) {
    value->type = TYP_INTEGER;
    value->int_val = 0;
    int id = 0;
    const int rc = integer_argument(program, cell, 0, &id);
    if (rc < 0) return rc;
    // Unlike existing, this lets a cleared record pass, so removing the same id twice gives 0 both
    // times.
    if (id < 0 || id >= DBG_SLOTS || Breakpoints[id] == nullptr) return err_tvl(143, "%d", id);
    s_dbgbrk* r = Breakpoints[id];
    // The counter is chosen from the type, so this must come before the record is cleared. A type
    // of 0 changes neither counter.
    if (r->type == 3) --Dbgbnberr;
    else if (r->type != 0) --Dbgbnb;
    *r = s_dbgbrk{};
    return 0;
}

// Changes one item of a record: 1 the state, 2 the hit value, 3 the hit condition. Another item
// number changes nothing and gives 0.
int dbgbreakupdate_f(res_u* value, grctx* program, s_exp* cell) {
    value->type = TYP_INTEGER;
    value->int_val = 0;
    int id = 0, item = 0;
    int rc = integer_argument(program, cell, 0, &id);
    if (rc < 0) return rc;
    if (id < 0 || id >= DBG_SLOTS || Breakpoints[id] == nullptr) return err_tvl(143, "%d", id);
    s_dbgbrk* r = Breakpoints[id];
    rc = integer_argument(program, cell, 1, &item);
    if (rc < 0) return rc;
    if (item == 1) {
        int state = 0;
        rc = integer_argument(program, cell, 2, &state);
        if (rc >= 0) r->state = static_cast<uint32_t>(state);
    } else if (item == 2) {
        rc = integer_argument(program, cell, 2, &r->hit_value);
    } else if (item == 3) {
        bool given = false;
        // Starts from the present condition, so an empty text or a value of another type leaves it
        // as it was.
        int condition = r->hit_condition;
        rc = hit_condition_argument(program, cell, 2, &condition, &given);
        if (rc >= 0 && given) r->hit_condition = condition;
    }
    return rc < 0 ? rc : 0;
}

// Binds in turn and stops at the first failure; the functions bound before it stay bound.
int bind_debugger_functions() {
    int rc = bind_calculator(FN_ADD, dbgbreakadd_f);
    if (rc >= 0) rc = bind_calculator(163, dbgbreakget_f);
    if (rc >= 0) rc = bind_calculator(164, dbgbreaklist_f);
    if (rc >= 0) rc = bind_calculator(165, dbgbreakremove_f);
    if (rc >= 0) rc = bind_calculator(FN_UPDATE, dbgbreakupdate_f);
    if (rc >= 0) rc = bind_calculator(167, dbgcallstack_f);
    if (rc >= 0) rc = bind_calculator(168, dbgevalue_f);
    if (rc >= 0) rc = bind_calculator(208, dbgevalue2_f);
    if (rc >= 0) rc = bind_calculator(160, type_ctx_f);
    if (rc >= 0) rc = bind_calculator(161, dim_ctx_f);
    if (rc >= 0) rc = bind_calculator(157, clactxnbs_f);
    if (rc >= 0) rc = bind_calculator(159, clactxvar_f);
    return rc;
}
