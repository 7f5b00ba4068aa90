// Gosub, Return and the call stack.
#include "interp/gosub.h"

#include <cstdio>
#include <cstring>

#include "eval/calc.h"
#include "eval/calcarg.h"
#include "eval/deflist.h"
#include "foundation/errors.h"
#include "foundation/log.h"
#include "foundation/strings.h"
#include "foundation/watch.h"
#include "interp/calls.h"
#include "interp/cells.h"
#include "interp/execute.h"
#include "interp/handlers.h"
#include "interp/progctx.h"
#include "interp/progerr.h"
#include "interp/session_end.h"
#include "interp/treatment.h"
#include "interp/value.h"
#include "store/build.h"
#include "store/exectrace.h"
#include "store/toktab.h"
#include "values/convert.h"
#include "values/varan.h"

namespace {

s_gcl Gosb_cl{};
s_gcl Callstack_cl{};
int Label_base = 0;
// The gosub depth at which the innermost run started: Return and Resume take no frame below it.
int Run_floor = 0;

constexpr int CODE_GOSUB = 12;
constexpr int CODE_SUBPROG = 100;
constexpr int CODE_FUNPROG = 180;
constexpr int STRING_LITERAL = 313;

int internal(int code, int line, const char* function) {
    return err_tvl(static_cast<int16_t>(code), "%s:%d.%s", "src/interp/gosub", line, function);
}

// The part of a label text after its first point, or `whole` when it has none.
const char* label_part(const char* label, const char* whole = "(No Label)") {
    const char* point = std::strchr(label, '.');
    return point != nullptr ? point + 1 : whole;
}

// Frames by index, read in place: every index given lies within the stack's count (the cells
// are the frames, sized so by ini_gosub_stacks).
call_frame* call_at(int index) { return reinterpret_cast<call_frame*>(Callstack_cl.gc_data) + index; }

gosub_frame* gosub_at(int index) { return reinterpret_cast<gosub_frame*>(Gosb_cl.gc_data) + index; }

// Adds a frame to a stack: in the room it has, or through gcl_push, which grows it. A stack the
// interpreter has not set up has no room (ini_cl gives none): `caller` then reports it.
int push_frame(s_gcl* stack, const char* caller) {
    if (static_cast<uint64_t>(stack->gc_cmx) + 1 < stack->gc_max)
        return static_cast<int>(++stack->gc_cmx);
    if (stack->gc_group == 0) return err_tvl(26, "%s: the interpreter is not started", caller);
    return gcl_push(stack);
}

// Removes the call-stack frames from index level up (none for level 0).
void drop_calls(int level) {
    uint32_t count = Callstack_cl.gc_cmx;
    if (level > 0 && count >= static_cast<uint32_t>(level))
        count = static_cast<uint32_t>(level - 1);
    Callstack_cl.gc_cmx = count;
    Stack_level = static_cast<int>(count);
}

// The top gosub frame, taken off the stack (readable until the next push); null when the
// current run has pushed none.
gosub_frame* pop_gosub() {
    if (static_cast<int>(Gosb_cl.gc_cmx) <= Run_floor) return nullptr;
    return gosub_at(static_cast<int>(Gosb_cl.gc_cmx--));
}

// strnlen(text, bound) for a bound above 8, counted in place for the short texts labels mostly
// are (the library call costs more than a few characters).
size_t text_length(const char* text, size_t bound) {
    for (size_t i = 0; i < 8; ++i)
        if (text[i] == '\0') return i;
    return strnlen(text, bound);
}

// Puts the caller's label a gosub frame keeps back into CurrentLabel.
void restore_caller_label(const gosub_frame* frame) {
    if (!frame->label_in_level) {
        tvlcopn(CurrentLabel, frame->label, sizeof CurrentLabel);
        return;
    }
    const call_frame* level = call_at(frame->level);
    // The main program's empty label is put back without a copy.
    if (level->label_length == 0)
        CurrentLabel[0] = '\0';
    else
        std::memcpy(CurrentLabel, level->label, level->label_length + 1u);
}

void raise_untrust(grctx* program) {
    if (program->gr_untrusted >= 1 && program->gr_untrusted <= 254) ++program->gr_untrusted;
}

void lower_untrust(grctx* program) {
    if (program->gr_untrusted >= 1 && program->gr_untrusted <= 254) --program->gr_untrusted;
}

}  // namespace

int ini_gosub_stacks(uint32_t group) {
    ini_cl(&Gosb_cl, group, sizeof(gosub_frame), 5, false);
    ini_cl(&Callstack_cl, group, sizeof(call_frame), 5, false);
    Stack_level = 0;
    return 0;
}

namespace {

// st_subpro once the debugger's own code is ruled out: the frame is filled in place (a call is
// made at every Gosub and Call, a copy of the frame costs more than the rest of the push).
// *whole tells whether the frame holds the label uncut (left as it is when none is pushed).
inline int push_call(grctx* program, int kind, int node, int line, const char* label, int local,
                     int object, bool* whole) {
    const int index = push_frame(&Callstack_cl, "st_subpro");
    if (index < 0) return index;
    call_frame& frame = *call_at(index);
    frame.kind = kind;
    frame.node = node > 0 ? node : 0;
    frame.line = node > 0 ? 0 : line;
    frame.program = program;
    const char* text = label != nullptr ? label : "";
    // The main program's label is empty: no copy is made of it.
    int length = 0;
    if (text[0] != '\0')
        length = tvlcopn(frame.label, text, sizeof frame.label);
    else
        frame.label[0] = '\0';
    frame.label_length = static_cast<uint8_t>(length);
    frame.label_whole = text[length] == '\0';
    *whole = frame.label_whole;
    frame.local = static_cast<uint16_t>(local);
    frame.object = static_cast<uint16_t>(object);
    frame.object_class = object > 0 && object < CLASS_ENTRIES ? Class[object] : nullptr;
    frame.link = frame.object_class != nullptr ? Class[object]->link : 0;
    Stack_level = index;
    return index;
}

// push_call_frame once the debugger's own code is ruled out, inline here. The current
// definitions of kinds 8 and 9 are the first entries of their own lists.
inline int push_current(grctx* program, int node, int code, bool* whole) {
    return push_call(program, code, node, 0, CurrentLabel, Pror.pr_def[8][0], Pror.pr_def[9][0],
                     whole);
}

// push_box_frame, inline here; `stacked` is false while the debugger runs its own code (no frame
// is pushed then, the box record is handed over all the same). Always inlined: a Gosub then
// pays no call frame for its push, and *whole stays in a register.
[[gnu::always_inline]] inline int push_box_call(grctx* program, int node, int code,
                                                grctx** box_program, int* box_node, bool stacked,
                                                bool* whole) {
    grctx* box = nullptr;
    int at = 0;
    get_box_nod(&box, &at);
    *box_program = box;
    *box_node = at;
    if (box != nullptr) {
        raz_box_nod();
        program = box;
        node = at;
    }
    if (!stacked) return 0;
    return push_current(program, node, code, whole);
}

}  // namespace

int st_subpro(grctx* program, int kind, int node, int line, const char* label, int local,
              int object) {
    if (Dbgdbg != 0) return 0;
    bool whole = false;
    return push_call(program, kind, node, line, label, local, object, &whole);
}

int push_call_frame(grctx* program, int node, int code) {
    if (Dbgdbg != 0) return 0;
    bool whole = false;
    return push_current(program, node, code, &whole);
}

int push_box_frame(grctx* program, int node, int code, grctx** box_program, int* box_node,
                   bool* label_whole) {
    bool whole = false;
    const int level =
        push_box_call(program, node, code, box_program, box_node, Dbgdbg == 0, &whole);
    if (label_whole != nullptr) *label_whole = whole;
    return level;
}

void put_back_frame_label(int level) {
    const call_frame* frame = call_at(level);
    // A short label goes in one copy of fixed size (both buffers hold far more).
    constexpr unsigned SHORT = 32;
    static_assert(sizeof frame->label >= SHORT && sizeof CurrentLabel >= SHORT);
    if (frame->label_length < SHORT)
        std::memcpy(CurrentLabel, frame->label, SHORT);
    else
        std::memcpy(CurrentLabel, frame->label, frame->label_length + 1u);
}

int gt_subpro(int level) {
    if (Dbgdbg == 0) drop_calls(level);
    return 0;
}

int call_frame_line(const call_frame* frame) {
    if (frame->node == 0) return frame->line;
    int line = 0, column = 0;
    posnod(frame->program, frame->node, &line, &column);
    return line;
}

int call_frame_count() { return gcl_container_length(&Callstack_cl); }

const call_frame* call_frame_at(int index) {
    if (index < 1 || index > call_frame_count()) return nullptr;
    return call_at(index);
}

namespace {

// st_gosub, inline in go_sub; label_in_level tells that the call-stack frame `level`, pushed for
// the Gosub, holds label uncut.
inline int push_gosub(grctx* caller, int ret, int calling, grctx* box_program, int box_node,
                      int level, bool label_in_level, const char* label) {
    const int index = push_frame(&Gosb_cl, "st_gosub");
    if (index < 0) return index;
    auto& frame = *gosub_at(index);
    frame.ret = ret;
    frame.calling = calling;
    frame.box_node = box_node;
    frame.caller = caller;
    frame.box_program = box_program;
    frame.level = level;
    // The call-stack frame pushed for the Gosub holds the same label: it is kept once, unless
    // that frame cut it or there is none.
    frame.label_in_level = label_in_level;
    if (!frame.label_in_level)
        tvlcopn(frame.label, label != nullptr ? label : "", sizeof frame.label);
    return 0;
}

}  // namespace

int st_gosub(grctx* caller, int ret, int calling, grctx* box_program, int box_node, int level,
             const char* label) {
    return push_gosub(caller, ret, calling, box_program, box_node, level,
                      level > 0 && call_at(level)->label_whole, label);
}

const char* gosub_caller_label(const gosub_frame* frame) {
    return frame->label_in_level ? call_at(frame->level)->label : frame->label;
}

int gt_gtop() { return static_cast<int>(Gosb_cl.gc_cmx); }

int gt_gosub(gosub_frame** frame) {
    gosub_frame* top = pop_gosub();
    if (top == nullptr) return internal(32, __LINE__, "gt_gosub");
    *frame = top;
    return 0;
}

void unget_gosub() { ++Gosb_cl.gc_cmx; }

int set_run_floor(int depth) {
    const int former = Run_floor;
    Run_floor = depth;
    return former;
}

int set_label_base(int depth) {
    const int former = Label_base;
    Label_base = depth;
    return former;
}

int base_labels_here() {
    const int former = Label_base;
    Label_base = static_cast<int>(Gosb_cl.gc_cmx);
    return former;
}

int in_error_label() {
    for (int i = Label_base + 1; i <= gcl_container_length(&Gosb_cl); ++i)
        if (gosub_at(i)->ret < 0) return 1;
    return 0;
}

namespace {

// go_sub of a label of `length` characters. Inlined into its callers: the Gosub within a
// program, run in a loop, then pays no call frame for it.
[[gnu::always_inline]] inline int go_sub_of(grctx* caller, const char* script, const char* label,
                                            size_t length, int start, int ret, int calling,
                                            int load) {
    grctx* target = caller;
    if (script != nullptr && script[0] != 0) {
        // Loaded through a local of its own: the target then stays in a register.
        grctx* loaded = nullptr;
        const int rc = prg_load(script, load, &loaded);
        if (rc < 0) return rc;
        target = loaded;
        if (caller->gr_untrusted != 0 && target->gr_untrusted != 255) ++target->gr_untrusted;
    } else {
        raise_untrust(caller);
        prusse(caller);
    }
    auto fail = [target](int rc) {
        prunus(target);
        return rc;
    };
    if (start <= 0) {
        const int id = gtfide(target, label);
        start = id > 0 ? gt_elb(target, id, 1, 0) : 0;
        if (start <= 0) return fail(err_tvl(39, "%.255s", label));
        const s_ins* marked = ins_at(target, start, "go_sub");
        if (marked == nullptr) return fail(recorded());
        if (marked->code == CODE_SUBPROG || marked->code == CODE_FUNPROG)
            return fail(err_tvl(39, "%.255s", label));
    } else if (ins_at(target, start, "go_sub") == nullptr) {
        return fail(recorded());
    }
    int level = 0;
    bool label_in_level = false;
    grctx* box_program = nullptr;
    int box_node = 0;
    // Off while the debugger runs its own code: no call-stack frame, CurrentLabel left alone.
    const bool stacked = Dbgdbg == 0;
    if (stacked) {
        level = push_box_call(caller, calling, CODE_GOSUB, &box_program, &box_node, true,
                              &label_in_level);
        if (level < 0) {
            set_box_nod(box_program, box_node);
            return fail(level);
        }
    }
    const int pushed = push_gosub(caller, ret, calling, box_program, box_node, level,
                                  label_in_level, CurrentLabel);
    if (pushed < 0) {
        gt_subpro(level);
        set_box_nod(box_program, box_node);
        return fail(pushed);
    }
    // A frame was pushed exactly when the Gosub is stacked.
    if (level > 0) enter_label(*target, label, length);
    if (target != caller && Trtpfn != nullptr) Trtpfn(target);
    // The caller is the program the statement runs in: the run switches only to another one.
    Newgmr = target != caller ? target : nullptr;
    return start;
}

}  // namespace

int go_sub(grctx* caller, const char* script, const char* label, int start, int ret,
           int calling, int load) {
    return go_sub_of(caller, script, label, strnlen(label, CURRENT_LABEL_SIZE), start, ret,
                     calling, load);
}

namespace {

// The end of a Gosub's statement once its target is known: the trace, the jump, the treatment
// trace.
[[gnu::always_inline]] inline int gosub_to(grctx* program, int node, const s_ins* cell,
                                           const char* script, const char* label, size_t length,
                                           int start, int load) {
    if (watched_work() != 0) trace::enter_gosub(program, node, script, label);
    const int first = go_sub_of(program, script, label, length, start, cell->next, node, load);
    if (first < 0) return first;
    if (trttec_wanted())
        trttec(start > 0 || Newgmr == nullptr ? program->gr_name : Newgmr->gr_name, label, 2);
    return first;
}

// A Gosub naming a script, or a label longer than 255 characters: it reads a copy of the label
// cut at 255, as loading may replace the program's tables. Kept apart from gosub_i, whose road
// within the program then needs neither the copies' stack room nor their registers.
[[gnu::noinline]] int gosub_copied(grctx* program, int node, const s_ins* cell,
                                   const char* label) {
    char label_copy[256];
    const size_t length = static_cast<size_t>(tvlcopn(label_copy, label, sizeof label_copy));
    char script[256];
    script[0] = '\0';
    int start = 0, load = 0;
    if (cell->elt2 != 0) {
        const s_exp* expression = exp_at(program, cell->elt2, "gosub_i");
        if (expression == nullptr) return recorded();
        const int rc = text_of(program, cell->elt2, recup_tok(3, CODE_GOSUB), script, sizeof script);
        if (rc < 0) return rc;
        load = expression->code == STRING_LITERAL ? 0 : 1;
    } else {
        start = cell->elt3;
    }
    return gosub_to(program, node, cell, script, label_copy, length, start, load);
}

}  // namespace

int gosub_i(res_u*, grctx* program, int node) {
    const s_ins* cell = ins_at(program, node, "gosub_i");
    if (cell == nullptr) return recorded();
    if (cell->elt1 < 0 || cell->elt1 >= static_cast<int>(program->gr_ide.gc_cmx))
        return err_tvl(26, "gosub_i: label %d out of range", cell->elt1);
    // A Gosub within the program reads a label of up to 255 characters in place: nothing is
    // loaded before its last use.
    const char* label = gt_cide(program, cell->elt1);
    const size_t length = text_length(label, 256);
    if (cell->elt2 != 0 || length == 256) return gosub_copied(program, node, cell, label);
    return gosub_to(program, node, cell, "", label, length, cell->elt3, 0);
}

int return_i(res_u*, grctx* program, int node) {
    gosub_frame* frame = pop_gosub();
    if (frame == nullptr) return internal(32, __LINE__, "return_i");
    grctx* caller = frame->caller;
    if (trttec_wanted()) trttec(caller->gr_name, label_part(CurrentLabel, CurrentLabel), 0);
    if (frame->ret < 0) {
        // The label's frame stays: the failure is reported as one inside the label, and the
        // unwinding at the end of the run removes it and releases the program once.
        unget_gosub();
        tvl::log::trace(tvl::log::UI, "Erreur Tovrel ERRET");
        return internal(32, __LINE__, "return_i");
    }
    // The run switches back only when the label ran in another program.
    Newgmr = caller != program ? caller : nullptr;
    if (program->gr_untrusted != 0 && program->gr_untrusted != 255) --program->gr_untrusted;
    if (caller != program && Trtpfn != nullptr) Trtpfn(nullptr);
    // A program held by others as well only counts one holder less.
    if (program->gr_use > 1)
        --program->gr_use;
    else
        prunus(program);
    if (Dbgdbg == 0) {
        set_box_nod(frame->box_program, frame->box_node);
        restore_caller_label(frame);
        drop_calls(frame->level);
    }
    if (watched_work() != 0) trace::leave_gosub(program, node);
    return frame->ret;
}

namespace {

// Out of line, so that the usual end of a run, with nothing to unwind, pays no frame for it.
[[gnu::noinline]] int unwind_gs(grctx* program, int depth) {
    if (gt_gtop() < depth) return err_tvl(32, "%s", recup_tok(3, CODE_GOSUB));
    while (gt_gtop() > depth) {
        gosub_frame* frame = nullptr;
        gt_gosub(&frame);
        if (Dbgdbg == 0) {
            set_box_nod(frame->box_program, frame->box_node);
            gt_subpro(frame->level);
        }
        if (frame->caller != program && Trtpfn != nullptr) Trtpfn(nullptr);
        if (program != nullptr && program->gr_kind == 't') prunus(program);
        if (program != nullptr) lower_untrust(program);
        program = frame->caller;
    }
    return depth;
}

}  // namespace

int dep_gs(grctx* program, int depth) {
    if (gt_gtop() == depth) return depth;
    return unwind_gs(program, depth);
}

std::string stack_line(int depth) {
    const int count = gcl_container_length(&Callstack_cl);
    if (depth < 1 || depth > count) return {};
    const call_frame* frame = call_at(count - depth + 1);
    std::string line = frame->program != nullptr ? frame->program->gr_name : "";
    line += "(" + std::to_string(source_line(frame->program, call_frame_line(frame))) + "):" +
            label_part(frame->label);
    return line;
}

std::string gen_stack(int web) {
    std::string text;
    const int count = gcl_container_length(&Callstack_cl);
    for (int depth = 1; depth <= count; ++depth)
        text += stack_line(depth) + (web != 0 ? "\\n" : "\n");
    return text;
}

void collect_interp_call_stack() {
    const int line = error_line(Prgcur, Nodcur);
    Verrl = line;
    std::string text = Prgcur != nullptr ? Prgcur->gr_name : "";
    text += "(" + std::to_string(line) + "):" + label_part(CurrentLabel);
    text += Velquist != 0 ? "\\n" : "\n";
    const std::string stack = gen_stack(Velquist);
    text += stack.empty() ? std::string("Failed to collect call stack") : stack;
    std::snprintf(Stkstr, sizeof Stkstr, "%s", text.c_str());
}

int errstack_f(res_u* value, grctx* program, s_exp* cell) {
    owned_value depth_value;
    const int first = arg_cell(program, cell, 0);
    int rc = first > 0 ? calcul(depth_value.get(), program, static_cast<unsigned>(first))
                       : err_tvl(26, "errstack_f");
    int depth = 0;
    if (rc >= 0) rc = exintg(depth_value.get(), &depth);
    if (rc < 0) return rc;
    const std::string line = stack_line(depth).substr(0, 255);
    auto* out = reinterpret_cast<tvl::result*>(value);
    rc = out->allocateClob(static_cast<int>(line.size()) + 1, "errstack_f");
    if (rc < 0) return rc;
    value->type = TYP_CLBFILE;
    rc = resultCopyStringUtf(value, line);
    return rc < 0 ? rc : 0;
}
