// The trace handler: breakpoint checks before a statement, the stop, the statement itself through
// the normal handler table, then exception and watch breakpoints and the stepping state.
#include <cstdio>
#include <cstring>
#include <string>

#include "comm/sysvar.h"
#include "eval/calc.h"
#include "eval/evalexpr.h"
#include "eval/evalvar.h"
#include "foundation/errors.h"
#include "foundation/utf.h"
#include "interp/arrays.h"
#include "interp/calls.h"
#include "interp/cells.h"
#include "interp/debugger.h"
#include "interp/execute.h"
#include "interp/forloop.h"
#include "interp/gosub.h"
#include "interp/handlers.h"
#include "interp/progctx.h"
#include "interp/uiservices.h"
#include "interp/value.h"
#include "values/convert.h"
#include "comm/varaccess.h"

namespace {

constexpr int CODE_FOR = 1, CODE_NEXT = 3, CODE_GOSUB = 12, CODE_WRITE = 17, CODE_REWRITE = 18,
              CODE_END = 13, CODE_RETURN = 14, CODE_SUBPROG = 100, CODE_UPDATE = 149,
              CODE_FUNPROG = 180, CODE_REWRITEBYKEY = 242, CODE_LABEL = 254, CODE_ASSIGN = 255;
constexpr int FOR_OVER_TABLE = 3, FOR_TABLE_FORM = 3;
// Call-stack frame of a debugger stop.
constexpr int FRAME_STOP = 59;

// Where a step over ends.
uint32_t Returnpoint = 0;
char Returngmr[64] = {};

// The watch found before the statement: its record and the element's value then.
struct watch_state {
    s_dbgbrk* record = nullptr;
    varan* var = nullptr;
    owned_value old;
};

// The program's error state, put back whole when the check that kept it ends: what the
// debugger's own evaluations record never reaches the program (an Onerrgo label still reads
// its own errn).
class kept_error_state {
public:
    kept_error_state() : stack_(Stkstr) {
        std::memcpy(text_, Errmes, sizeof text_);
        std::memcpy(text16_, StuErrmes, sizeof text16_);
        std::memcpy(last_text0_, SErrmes0, sizeof last_text0_);
        std::memcpy(last_text1_, SErrmes1, sizeof last_text1_);
        std::memcpy(program_, Verrp, sizeof program_);
    }
    ~kept_error_state() {
        Vstat1 = status_;
        Errtvl = code_;
        Tvlerrno = system_;
        SErrtvl0 = last0_;
        SErrtvl1 = last1_;
        Verrl = line_;
        std::memcpy(Errmes, text_, sizeof text_);
        std::memcpy(StuErrmes, text16_, sizeof text16_);
        std::memcpy(SErrmes0, last_text0_, sizeof last_text0_);
        std::memcpy(SErrmes1, last_text1_, sizeof last_text1_);
        std::memcpy(Verrp, program_, sizeof program_);
        tvl::copy_into(stack_, Stkstr);
    }
    kept_error_state(const kept_error_state&) = delete;
    kept_error_state& operator=(const kept_error_state&) = delete;

private:
    int status_ = Vstat1, code_ = Errtvl, system_ = Tvlerrno, last0_ = SErrtvl0,
        last1_ = SErrtvl1, line_ = Verrl;
    char text_[sizeof Errmes];
    char16_t text16_[sizeof StuErrmes / sizeof StuErrmes[0]];
    char last_text0_[sizeof SErrmes0], last_text1_[sizeof SErrmes1];
    char program_[sizeof Verrp];
    std::string stack_;
};

// True when the condition text compiles and evaluates to a non-zero value; an error counts as
// false and leaves the program's error state as it was.
bool condition_holds(const char* condition) {
    const kept_error_state kept;
    const std::u16string text = convert::utf8::utf16(std::string(condition, strnlen(condition, 255)));
    grctx fresh{};
    bool holds = false;
    const int root = prep_eval_simple(text.c_str(), &fresh);
    if (root > 0) {
        owned_value value;
        if (evalue(value.get(), &fresh, root) >= 0) {
            // ifnull answers 1 for a zero value.
            holds = ifnull(value.get()) == 0;
        }
    }
    if (fresh.gr_group != 0) Grammar_free(&fresh);
    return holds;
}

// The entry name of a Subprog, Funprog or label statement, else empty.
std::string entry_name(grctx* program, const s_ins* cell) {
    if (cell->code != CODE_SUBPROG && cell->code != CODE_FUNPROG && cell->code != CODE_LABEL)
        return {};
    if (cell->elt1 <= 0 || cell->elt1 >= static_cast<int>(program->gr_ide.gc_cmx)) return {};
    return std::string(gt_cide(program, cell->elt1)).substr(0, 255);
}

// The watched target of an assignment, For or Next: its expression node, 0 when none.
int watched_target(const s_ins* cell, int* status) {
    *status = 0;
    if (cell->code == CODE_ASSIGN) return cell->elt1;
    // A For over a table (forms 3 to 6) has no loop variable: its first element is the node of
    // its key instruction, not an expression.
    if (cell->code == CODE_FOR) return (cell->flag & ~8) >= FOR_TABLE_FORM ? 0 : cell->elt1;
    s_for1* frame = nullptr;
    const int rc = getFor1(&frame, 0);
    if (rc < 0) {
        *status = rc;
        return 0;
    }
    return frame->kind == FOR_OVER_TABLE ? 0 : frame->variable;
}

// Resolves the reference at node: its descriptor, name and indexes; 1 found, 0 not, or an error.
int resolve(grctx* program, int node, varan** var, std::string* name, int16_t indexes[4],
            int* count) {
    s_exp* reference = exp_at(program, node, "trac_i");
    if (reference == nullptr) return recorded();
    unsigned class_reference = 0, identifier = 0;
    *count = varexp_info(program, reference, &class_reference, &identifier, indexes);
    if (*count < 0) return *count;
    int kind = 0;
    const char* abbreviation = nullptr;
    const char* text = nullptr;
    char buffer[3] = {};
    int rc = var_id(program, static_cast<int>(class_reference), static_cast<int>(identifier), &kind,
                    &abbreviation, &text, buffer);
    if (rc < 0) return rc;
    *name = text != nullptr ? text : "";
    if (var == nullptr) return 1;
    varan* base = nullptr;
    rc = give_var(program, static_cast<int>(class_reference), static_cast<int>(identifier), &base, 0);
    if (rc < 0) return rc;
    rc = give_fwvar(program, nullptr, base, indexes, count, var);
    return rc < 0 ? rc : 1;
}

// Whether the watch record r is on this statement's target: 1 when it is (the element's present
// value kept in watch), 0 when not, minus an error of getting the loop variable, decoding the
// target or reading the element.
int statement_watch(grctx* program, const s_ins* cell, s_dbgbrk* r, watch_state& watch) {
    int status = 0;
    const int target = watched_target(cell, &status);
    if (status < 0) return status;
    // A loop over a table has no variable to watch: this record is skipped, the records after
    // it are still checked.
    if (target <= 0) return 0;
    std::string watched;
    int16_t indexes[4] = {};
    int count = 0;
    int rc = resolve(program, target, nullptr, &watched, indexes, &count);
    if (rc < 0) return rc;
    if (watched != r->variable) return 0;
    varan* var = nullptr;
    rc = resolve(program, target, &var, &watched, indexes, &count);
    if (rc < 0) return rc;
    if (r->cls == 0 || r->cls != var->class_index) return 0;
    rc = get_value(var, r->index, r->index_count, watch.old.get());
    if (rc < 0) return rc;
    watch.record = r;
    watch.var = var;
    return 1;
}

// The line, function and conditional breakpoints, and the watch of this statement.
int check_breakpoints(grctx* program, int node, const s_ins* cell, const std::string& name,
                      watch_state& watch) {
    int line = 0, column = 0;
    posnod(program, node, &line, &column);
    if (line == 0) return 0;
    const std::string entry = entry_name(program, cell);
    int seen = 0;
    for (int slot = 0; slot < DBG_LINE_SLOTS && seen < Dbgbnb; ++slot) {
        s_dbgbrk* r = Breakpoints[slot];
        if (r == nullptr || r->type == 0) continue;
        ++seen;
        if (r->state == 0) continue;
        const bool any_program = r->program[0] == 0 || name == r->program;
        if (r->type == 1) {
            if (Dbgopt == DBG_STOP_NEXT) continue;
            const bool conditional = r->condition[0] != 0;
            if (conditional && !condition_holds(r->condition)) continue;
            const bool matches =
                (r->line == line && any_program) ||
                (r->line != line && r->function[0] != 0 && entry == r->function && any_program) ||
                (r->line == 0 && r->function[0] == 0 && conditional);
            if (!matches) continue;
            const int hit = dbg_hit(r, "check_breakpoints");
            if (hit < 0) return hit;
            // A stop ends a step over in progress, or a breakpoint inside a stepped-over
            // subroutine could never stop it.
            if (hit > 0) {
                Dbgopt = DBG_STOP_NEXT;
                Dbgopt1 = 0;
            }
        } else if (r->type == 2 && watch.record == nullptr &&
                   (cell->code == CODE_ASSIGN || cell->code == CODE_FOR || cell->code == CODE_NEXT)) {
            // A watch that cannot be looked at ends the check; the statement runs as without it.
            const kept_error_state kept;
            const int found = statement_watch(program, cell, r, watch);
            if (found != 0) return 0;
        }
    }
    return 0;
}

// Stops before (or after) the statement: the stop dialogue under a call-stack frame of the stop
// position; the choice, or minus an error.
int stop(grctx* program, int node) {
    const int16_t mkstat = Vmkstat;
    const int32_t indice = Vindice;
    const int16_t status = Vstatus;
    const int16_t nolign = Vnolign;
    char zoncou[sizeof Vzoncou];
    std::memcpy(zoncou, Vzoncou, sizeof Vzoncou);
    Dbgopt = DBG_RUN;
    grctx* box_program = nullptr;
    int box_node = 0;
    const int level = push_box_frame(program, node, FRAME_STOP, &box_program, &box_node);
    if (level < 0) {
        set_box_nod(box_program, box_node);
        return level;
    }
    grctx* at = box_program != nullptr ? box_program : program;
    const int at_node = box_program != nullptr ? box_node : node;
    const int former = Dbgdbg;
    set_dbgdbg(1);
    const int choice = traceins(at, at_node);
    set_dbgdbg(former);
    set_box_nod(box_program, box_node);
    if (level > 0) gt_subpro(level);
    if (choice < 0) return choice;
    Vmkstat = mkstat;
    Vindice = indice;
    Vstatus = status;
    Vnolign = nolign;
    std::memcpy(Vzoncou, zoncou, sizeof Vzoncou);
    Dbgopt = choice;
    return choice;
}

// The first enabled exception breakpoint for code, or null.
s_dbgbrk* exception_breakpoint(int code) {
    int seen = 0;
    for (int slot = DBG_LINE_SLOTS; slot < DBG_SLOTS && seen <= Dbgbnberr; ++slot) {
        s_dbgbrk* r = Breakpoints[slot];
        if (r == nullptr || r->type != 3) continue;
        ++seen;
        if (r->state == 1 && r->exception == code) return r;
    }
    return nullptr;
}

// Binds the first unbound watch of this declaration's program and line.
int bind_watch(grctx* program, int node, const s_ins* cell, const std::string& name) {
    int line = 0, column = 0;
    posnod(program, node, &line, &column);
    for (int slot = 0; slot < DBG_LINE_SLOTS; ++slot) {
        s_dbgbrk* r = Breakpoints[slot];
        if (r == nullptr || r->type != 2 || r->cls != 0 || r->line != line || name != r->program)
            continue;
        // The declared variables' references are chained from the third element.
        for (int declared = cell->elt3, guard = 0;
             declared > 0 && guard <= static_cast<int>(program->gr_exp.gc_cmx); ++guard) {
            s_exp* e = exp_at(program, declared, "trac_i");
            if (e == nullptr) return recorded();
            std::string variable;
            int16_t indexes[4] = {};
            int count = 0;
            int rc = resolve(program, declared, nullptr, &variable, indexes, &count);
            if (rc < 0) return rc;
            if (variable == r->variable) {
                varan* var = nullptr;
                rc = resolve(program, declared, &var, &variable, indexes, &count);
                if (rc < 0) return rc;
                r->cls = var->class_index;
                return 0;
            }
            declared = e->next;
        }
        return 0;
    }
    return 0;
}

// After a watched statement: the hit rule when the element's value changed.
int compare_watch(watch_state& watch) {
    owned_value now;
    int rc = get_value(watch.var, watch.record->index, watch.record->index_count, now.get());
    if (rc < 0) return rc;
    if (watch.old.v.type != now.v.type && rsconv(watch.old.get(), now.v.type) < 0) {
        raz_err();
        return 0;
    }
    int order = 0;
    if (cmp_exp(watch.old.get(), now.get(), &order) < 0) {
        raz_err();
        return 0;
    }
    if (order == 0) return 0;
    const int hit = dbg_hit(watch.record, "check_watch_breakpoints");
    if (hit < 0) return hit;
    if (hit > 0) {
        Dbgopt = DBG_STOP_NEXT;
        Dbgopt1 = 0;
    }
    return 0;
}

bool runs_nested(int code) {
    return code == CODE_GOSUB || code == CODE_WRITE || code == CODE_REWRITE ||
           code == CODE_UPDATE || code == CODE_REWRITEBYKEY;
}

}  // namespace

int dbg_hit(s_dbgbrk* record, const char* where) {
    ++record->hit_count;
    if (record->hit_value <= 0 || record->hit_condition == 0) return 1;
    switch (record->hit_condition) {
    case 1: return record->hit_count >= record->hit_value ? 1 : 0;
    case 2: return record->hit_count == record->hit_value ? 1 : 0;
    case 3: return record->hit_count % record->hit_value == 0 ? 1 : 0;
    default: return err_tvl(26, "src/interp/dbgtrace:%s", where);
    }
}

int trac_i(res_u* result, grctx* program, int node) {
    const s_ins* cell = ins_at(program, node, "trac_i");
    if (cell == nullptr) return recorded();
    const int code = cell->code;
    if (code < 0 || code >= INSTR_SLOTS) return err_tvl(26, "trac_i");
    const std::string name = dbg_program_name(program);
    watch_state watch;
    if (Dbgdbg == 0) {
        bool check = Dbgbnb != 0 || Dbgopt1 == DBG_STEPPING_OVER;
        if (Returnpoint != 0 && static_cast<int>(Returnpoint) == node && name == Returngmr) {
            Dbgopt1 = 0;
            Returnpoint = 0;
            Returngmr[0] = 0;
            check = Dbgbnb != 0;
        }
        if (check) {
            const int rc = check_breakpoints(program, node, cell, name, watch);
            if (rc < 0) return rc;
        }
        const bool go_on = code == 0 || Dbgopt == DBG_RUN || Dbgopt == DBG_STEP_OUT ||
                           Dbgopt1 == DBG_STEPPING_OVER;
        if (!go_on) {
            const int choice = stop(program, node);
            if (choice < 0) return choice;
            // The activation ended at this stop: the statement runs on the normal handlers.
            if (!dbg_active()) return Inst_set[code](result, program, node);
        }
    }
    const int mode = Dbgopt;
    const uint32_t activation = dbg_activation();
    if (mode == DBG_STEP_OVER || mode == DBG_STEP_OUT) Dbgopt = DBG_RUN;
    int value = Inst_set[code](result, program, node);
    if (!dbg_active()) return value;
    if (value < 0 && Dbgdbg == 0 && Dbgdbgerror == 0) {
        if (exception_breakpoint(-value) != nullptr) {
            const int choice = stop(program, node);
            if (choice < 0) return choice;
            // The stop ended the activation (choice 7): its records, the watch's among them,
            // are gone.
            if (!dbg_active()) return value;
            Dbgdbgerror = 1;
        }
    }
    if (Dbgdbg == 0 && Inst_set[code] == decla_i && value >= 0) {
        const int rc = bind_watch(program, node, cell, name);
        if (rc < 0) value = rc;
    }
    // A watch of an activation that ended inside the statement went with it, even when another
    // activation started since.
    if (Dbgdbg == 0 && watch.record != nullptr && dbg_activation() == activation) {
        const int rc = compare_watch(watch);
        if (rc < 0) return rc;
    }
    if (mode == DBG_STEP_OUT) {
        Dbgopt = (code == CODE_END || code == CODE_RETURN) ? DBG_STOP_NEXT : DBG_STEP_OUT;
    } else if (mode == DBG_STEP_OVER) {
        Dbgopt = DBG_STEP_OVER;
    }
    if (Dbgopt == DBG_STEP_OVER && runs_nested(code)) {
        Dbgopt1 = DBG_STEPPING_OVER;
        if (Returnpoint == 0) {
            Returnpoint = static_cast<uint32_t>(cell->next);
            tvl::copy_into(name, Returngmr);
        }
    }
    return value;
}
