// For loops: the numeric and list forms, Next, Break and the For stack.
#include "interp/forloop.h"

#include <vector>

#include "comm/varaccess.h"
#include "eval/calc.h"
#include "interp/cells.h"
#include "interp/handlers.h"
#include "interp/tablefor.h"
#include "interp/target.h"
#include "interp/value.h"
#include "store/toktab.h"
#include "values/convert.h"

namespace {

// Runs numeric and list For loops by keeping one frame per active loop on this stack, which the
// whole process shares. for_i picks the form. The numeric and list starters evaluate their values,
// give the variable its first value and push a frame, or push none when the loop has no pass to
// make. next_i then works on the top frame: a cheap in-place step for Integer loops, the general
// road for the rest, and table loops handed on. Leaving a loop, by Next, Break or dep_f1, must
// take its frame off, as the next Next trusts whatever is on top.
std::vector<s_for1> Stack;

int internal(int code, int line, const char* function) {
    return err_tvl(static_cast<int16_t>(code), "%s:%d.%s", "src/interp/forloop", line, function);
}

// Runs once per frame: popFor1 calls it for a pushed frame, for1_i for one that fails before its
// push.
void release(s_for1& frame) {
    reinterpret_cast<tvl::result*>(&frame.limit)->releaseGroup();
    reinterpret_cast<tvl::result*>(&frame.step)->releaseGroup();
}

// break_i tells from the first three which statement closes a loop; CODE_FOR only picks the
// keyword in dep_f1's error.
constexpr int CODE_NEXT = 3;
constexpr int CODE_WEND = 6;
constexpr int CODE_UNTIL = 91;
constexpr int CODE_FOR = 1;

// Evaluates a bound of a numeric loop: a Boolean becomes an Integer; a type above Double
// records error 10 without failing (the loop goes on with that value).
int bound(grctx* program, int node, res_u* value) {
    const int rc = evalue(value, program, node);
    if (rc < 0) return rc;
    if (value->type == TYP_BOOLEAN) {
        value->int_val = value->bool_val != 0 ? 1 : 0;
        value->type = TYP_INTEGER;
    } else if (value->type > TYP_DOUBLE) {
        internal(10, __LINE__, "for1_i");
    }
    return 0;
}

int assign_to(target& t, res_u* value) { return assign(t.var, t.indexes, t.count, value); }

// Binds the loop variable when the reference at node is plain and names var, so that Next adds
// the step in place while the binding holds.
void bind_loop_variable(grctx* program, int node, varan* var, s_for1* frame) {
    // An empty binding replaces any earlier one, so a frame bound on a former pass does not keep
    // it once the reference stops qualifying.
    if (gp_cached(program, node) == var) {
        bind_var(var, &frame->binding);
    } else {
        frame->binding = var_binding{};
    }
}

// Next of a numeric loop over Integers through the frame's binding: true and the next node, or
// false when the general road must run (which then gives the same result).
bool next_in_place(const s_ins* cell, s_for1* frame, int* next) {
    int64_t now = 0;
    // The narrowed step is used only when integer_steps holds, which guarantees that it fits.
    const auto step = static_cast<int32_t>(frame->step.int_val);
    if (!frame->integer_steps || !add_bound_integer(frame->binding, step, &now)) return false;
    const int order = now < frame->limit.int_val ? -1 : now > frame->limit.int_val ? 1 : 0;
    // One test serves both directions. To 3 with step 1: at 4 the order is 1, the product 1, and
    // the loop ends. To 1 with step -1: at 0 the order is -1, the product again 1. Equality gives
    // 0, so the limit itself still gets a pass.
    if (frame->sign * order < 1) {
        *next = cell->elt3;
    } else {
        popFor1();
        *next = cell->next;
    }
    return true;
}

// Start, limit and step are one chain of expression nodes linked by next. All are evaluated before
// the variable is assigned, so For i = 1 To i takes its limit from the former i.
int for1_i(grctx* program, int node) {
    const s_ins* cell = ins_at(program, node, "for1_i");
    if (cell == nullptr) return recorded();
    const s_exp* start_cell = exp_at(program, cell->elt3, "for1_i");
    if (start_cell == nullptr) return recorded();
    const int limit_node = start_cell->next;
    const s_exp* limit_cell = exp_at(program, limit_node, "for1_i");
    if (limit_cell == nullptr) return recorded();
    const int step_node = limit_cell->next;
    owned_value start;
    int rc = bound(program, cell->elt3, start.get());
    if (rc < 0) return rc;
    s_for1 frame{};
    // Until the push, the local frame owns its limit and step, so each failure and the skipped
    // loop must drop them. After the push the stack's copy owns them and they must not be released
    // here.
    auto drop = [&frame] { release(frame); };
    rc = bound(program, limit_node, &frame.limit);
    if (rc < 0) return drop(), rc;
    frame.sign = 1;
    if (step_node != 0) {
        rc = bound(program, step_node, &frame.step);
        if (rc < 0) return drop(), rc;
        owned_value zero, copy;
        zero.v.type = TYP_INTEGER;
        // The sign test gets a copy, so the step kept for later passes is not handed to the
        // comparison.
        rc = rescpy(copy.get(), &frame.step);
        int order = 0;
        if (rc >= 0) rc = cmp_exp(copy.get(), zero.get(), &order);
        if (rc < 0) return drop(), rc;
        // A zero step would never bring the variable nearer the limit.
        if (order == 0) return drop(), internal(41, __LINE__, "for1_i");
        frame.sign = order < 0 ? -1 : 1;
    } else {
        frame.step.type = TYP_INTEGER;
        frame.step.int_val = 1;
    }
    target variable;
    rc = resolve_target(program, cell->elt1, TYP_DECIMAL, &variable);
    if (rc >= 0) rc = assign_to(variable, start.get());
    owned_value current;
    // The test uses the value read back from the variable, not the start value, since storing may
    // convert it to the variable's type.
    if (rc >= 0) rc = get_value(variable.var, variable.indexes, variable.count, current.get());
    int order = 0;
    if (rc >= 0) rc = cmp_exp(current.get(), &frame.limit, &order);
    if (rc < 0) return drop(), rc;
    // Nothing is pushed for a loop without a pass: from 5 to 3 with step 1, the order is 1 and the
    // run goes on at elt2. The variable keeps the start value all the same.
    if (frame.sign * order > 0) return drop(), cell->elt2;
    bind_loop_variable(program, cell->elt1, variable.var, &frame);
    // A step of 3000000000 is an Integer but outside the 32-bit range, so it takes the general
    // road.
    frame.integer_steps = frame.step.type == TYP_INTEGER && frame.limit.type == TYP_INTEGER &&
                          frame.step.int_val >= INT32_MIN && frame.step.int_val <= INT32_MAX;
    frame.body = cell->next;
    frame.kind = 1;
    frame.variable = cell->elt1;
    pushFor1(&frame);
    return cell->next;
}

// The default type of an implicitly declared list variable: the value's for a Double, Date or
// Clbfile, else Decimal.
int list_type(const res_u* value) {
    const int t = value->type;
    return t == TYP_DOUBLE || t == TYP_DATE || t == TYP_CLBFILE ? t : TYP_DECIMAL;
}

// Only the first value is evaluated here; sign keeps the node of the next one. With 10, 20, 30 the
// body starts with 10, two Nexts assign 20 and 30, and the third finds sign 0 and leaves.
int for2_i(grctx* program, int node) {
    const s_ins* cell = ins_at(program, node, "for2_i");
    if (cell == nullptr) return recorded();
    // An empty list skips the body without touching the variable or the stack.
    if (cell->elt3 == 0) return cell->elt2;
    const s_exp* first = exp_at(program, cell->elt3, "for2_i");
    if (first == nullptr) return recorded();
    owned_value value;
    int rc = evalue(value.get(), program, cell->elt3);
    if (rc < 0) return rc;
    target variable;
    rc = resolve_target(program, cell->elt1, list_type(value.get()), &variable);
    if (rc >= 0) rc = assign_to(variable, value.get());
    if (rc < 0) return rc;
    s_for1 frame{};
    frame.sign = first->next;
    frame.body = cell->next;
    frame.kind = 2;
    frame.variable = cell->elt1;
    pushFor1(&frame);
    return cell->next;
}

}  // namespace

int For1_frames = 0;

// The stack takes over the frame's limit and step; the caller must not release them afterwards.
int pushFor1(const s_for1* frame) {
    Stack.push_back(*frame);
    For1_frames = static_cast<int>(Stack.size());
    return 0;
}

// With three frames, depth 0 gives index 2 and depth 2 gives index 0. The pointer holds only until
// the stack next changes, as a push may move the frames.
int getFor1(s_for1** frame, int depth) {
    if (depth < 0 || depth >= static_cast<int>(Stack.size()))
        return internal(32, __LINE__, "getFor1");
    *frame = &Stack[Stack.size() - 1 - static_cast<size_t>(depth)];
    return 0;
}

int popFor1() {
    if (Stack.empty()) return internal(32, __LINE__, "popFor1");
    release(Stack.back());
    Stack.pop_back();
    For1_frames = static_cast<int>(Stack.size());
    return 0;
}

// With four frames and depth 2, two are popped. A stack already below depth is an error, as frames
// cannot be put back.
int dep_f1(int depth) {
    if (getFor1Top() < depth) return err_tvl(32, "%s", recup_tok(3, CODE_FOR));
    while (getFor1Top() > depth) popFor1();
    return depth;
}

int for_i(res_u*, grctx* program, int node) {
    const s_ins* cell = ins_at(program, node, "for_i");
    if (cell == nullptr) return recorded();
    // Bit 8 does not take part in the choice: flags 1 and 9 both mean the numeric form.
    const int form = cell->flag & ~8;
    if (form == 1) return for1_i(program, node);
    if (form == 2) return for2_i(program, node);
    if (form >= 3 && form <= 6) return for3_i(program, node);
    return err_tvl(26, "for_i");
}

namespace {

// Next of a loop that the frame's binding does not step: values of any type, a loop over a
// list, a binding gone stale. Kept apart from next_i, whose road of an Integer loop then needs
// neither its stack room nor its registers.
[[gnu::noinline]] int next_general(grctx* program, const s_ins* cell, s_for1* frame) {
    target variable;
    int rc = resolve_target(program, frame->variable, TYP_DECIMAL, &variable);
    if (rc < 0) return rc;
    if (frame->kind == 2) {
        // The list is used up: the variable keeps the last value.
        if (frame->sign == 0) {
            popFor1();
            return cell->next;
        }
        const s_exp* value_cell = exp_at(program, frame->sign, "next_i");
        if (value_cell == nullptr) return recorded();
        owned_value value;
        // A list value is evaluated only when its turn comes, so it sees what the body has
        // changed.
        rc = evalue(value.get(), program, frame->sign);
        if (rc >= 0) rc = assign_to(variable, value.get());
        if (rc < 0) return rc;
        // Moves on only after the assignment succeeded, so a failure leaves the frame at the same
        // value.
        frame->sign = value_cell->next;
        return cell->elt3;
    }
    owned_value current, step;
    rc = get_value(variable.var, variable.indexes, variable.count, current.get());
    // The addition works on a copy, because the frame's step is needed again on later passes.
    if (rc >= 0) rc = rescpy(step.get(), &frame->step);
    if (rc >= 0) rc = add_exp(current.get(), step.get());
    if (rc >= 0) rc = assign_to(variable, current.get());
    owned_value now;
    if (rc >= 0) rc = get_value(variable.var, variable.indexes, variable.count, now.get());
    int order = 0;
    if (rc >= 0) rc = cmp_exp(now.get(), &frame->limit, &order);
    if (rc < 0) return rc;
    if (frame->sign * order < 1) {
        // Binds again, so that the following Next can step in place if the loop qualifies.
        bind_loop_variable(program, frame->variable, variable.var, frame);
        return cell->elt3;
    }
    popFor1();
    return cell->next;
}

}  // namespace

int next_i(res_u*, grctx* program, int node) {
    const s_ins* cell = ins_at(program, node, "next_i");
    if (cell == nullptr) return recorded();
    if (Stack.empty()) return internal(32, __LINE__, "getFor1");
    s_for1* frame = &Stack.back();
    if (frame->kind == 3) return next3_i(program, node);
    // The kind is tested first because in a list frame sign is a node, not a direction.
    if (int next = 0; frame->kind == 1 && next_in_place(cell, frame, &next)) return next;
    return next_general(program, cell, frame);
}

// Works in two passes: the first follows the closing statements outward and counts the frames to
// drop, the second drops them. A count larger than the nesting thus fails with the stack
// untouched.
int break_i(res_u*, grctx* program, int node) {
    const s_ins* cell = ins_at(program, node, "break_i");
    if (cell == nullptr) return recorded();
    int count = 1;
    if (cell->elt1 != 0) {
        const int rc = evaint(program, cell->elt1, &count);
        if (rc < 0) return rc;
        if (count < 0) return internal(50, __LINE__, "break_i");
    }
    if (count == 0) return cell->next;
    int closing = cell->elt3;
    int last = 0;
    int frames = 0, tables = 0;
    for (int i = 0; i < count; ++i) {
        if (closing == 0) return internal(50, __LINE__, "break_i");
        const s_ins* c = ins_at(program, closing, "break_i");
        if (c == nullptr) return recorded();
        // Only loops closed by Next own a frame. Break 2 from a While inside a For meets Wend,
        // then Next: two loops left, one frame dropped.
        if (c->code == CODE_NEXT) {
            s_for1* frame = nullptr;
            if (getFor1(&frame, frames) < 0) return recorded();
            if (frame->kind == 3) ++tables;
            ++frames;
        }
        last = closing;
        // elt2 of a closing statement leads to that of the enclosing loop, 0 at the outermost.
        closing = c->elt2;
    }
    for (int i = 0; i < tables; ++i) {
        const int rc = fin_f3(1);
        if (rc < 0) return rc;
    }
    // Starts at tables because the table loops closed above count among the frames: three frames
    // with one table loop need two pops here.
    for (int i = tables; i < frames; ++i) {
        const int rc = popFor1();
        if (rc < 0) return rc;
    }
    // The count is at least 1 here, so last was set and already checked by the walk.
    const s_ins* c = gt_ins(program, last);
    // After Wend the run goes on at elt2 of the loop's opening statement, found through elt3;
    // after Until and Next, at the statement that follows them.
    if (c->code == CODE_WEND) {
        const s_ins* loop = ins_at(program, c->elt3, "break_i");
        return loop == nullptr ? recorded() : loop->elt2;
    }
    if (c->code == CODE_UNTIL || c->code == CODE_NEXT) return c->next;
    return err_tvl(26, "break_i");
}
