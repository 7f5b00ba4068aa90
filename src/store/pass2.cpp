// The second pass of the legacy compiler.
#include "store/pass2.h"

#include <cstring>
#include <exception>
#include <new>
#include <utility>
#include <vector>

#include "foundation/errors.h"
#include "foundation/log.h"
#include "foundation/memgroup.h"
#include "store/build.h"
#include "store/driver.h"

namespace {

namespace lg = tvl::log;

constexpr const char* SOURCE = "src/store/pass2";

// Statement codes the pass reads.
enum code : int {
    EMPTY = 0, FOR = 1, NEXT = 3, WHILE = 5, WEND = 6, IF = 7, ELSE = 9, GOTO = 11, GOSUB = 12,
    READ = 16, LOOK = 19, READLOCK = 43, ONERRGO = 51, RESUME = 52, ELSIF = 56, DLGBOX = 67,
    GLOBAL = 75, LOCAL = 76, ONINTGO = 80, BREAK = 83, CASE = 84, REPEAT = 88, UNTIL = 91,
    WHEN = 92, CALL = 99, SUBPROG = 100, ONKEY = 101, VARIABLE = 102, VALUE = 103, CONST = 104,
    LINK = 128, INPBOX = 135, MESBOX = 148, UPDATE = 149, ONEVENT = 150, TREEBOX = 154,
    SQL = 166, METHOD = 167, FMETHOD = 169, FUNPROG = 180, CALLMET = 214,
};
constexpr int ELEMENT_CHAIN = 329;

const pass2_operations* Operations = nullptr;

// Working arrays of one pass, one entry per instruction (0 to the count before compaction):
// Offset, the shift of an instruction that stays (0 or minus the instructions removed before
// it) or, for a removed one, the index of the instruction taking its place; Match, the loop end
// of a loop start, the loop start of a For-like loop end, the label instruction of a jump; Nxt,
// every next link as it was before compaction.
int* Offset = nullptr;
int* Match = nullptr;
int* Nxt = nullptr;
int Count = 0;  // instructions before compaction
int First = 1;  // the first instruction of the pass

int internal(int line, const char* function) {
    return err_tvl(26, "%s:%d.%s", SOURCE, line, function);
}

bool is_declaration(int c) {
    switch (c) {
        case 36: case 37: case 38: case 69: case 70: case 71: case 72: case 73: case 74:
        case 181: case 187: case 189: case 213: case 240: case 241: case 256:
            return true;
        default:
            return false;
    }
}

bool valid_instruction(int n) { return n >= 1 && n <= Count; }

bool valid_expression(const grctx* p, int n) {
    return n >= 1 && p->gr_exp.gc_data != nullptr && n <= static_cast<int>(p->gr_exp.gc_cmx);
}

// Verrl and NumCol at an instruction.
void point_at(const grctx* p, int instruction) {
    int line = 0;
    int column = 0;
    posnod(p, instruction, &line, &column);
    Verrl = line;
    NumCol = column;
}

// The next link of instruction n, checked: minus error 26 when it leads outside the container.
int next_of(const grctx* p, int n) {
    const int next = gt_ins(p, n)->next;
    if (next != 0 && !valid_instruction(next)) return internal(__LINE__, "anal_pass2");
    return next;
}

// The loop end of the loop that starts at `start`: the next links are followed with a depth
// that For, While, Repeat and Sql raise and the other loop ends lower; an `end` at depth 0 is
// the match. 0 when the chain ends first.
int loop_end(const grctx* p, int start, int end) {
    int depth = 0;
    int steps = 0;
    for (int j = next_of(p, start); j != 0; j = next_of(p, j)) {
        if (j < 0) return j;
        if (++steps > Count) return internal(__LINE__, "anal_pass2");
        const int c = gt_ins(p, j)->code;
        if (c == FOR || c == WHILE || c == REPEAT || c == SQL) {
            ++depth;
        } else if (c == end && depth == 0) {
            return j;
        } else if (c == NEXT || c == WEND || c == UNTIL) {
            --depth;
        }
    }
    return 0;
}

// Links the last instruction of the block starting at `head` to `continuation`.
int end_block(grctx* p, int head, int continuation) {
    if (head == 0) return 0;
    if (!valid_instruction(head)) return internal(__LINE__, "anal_pass2");
    return upinxt(p, head, continuation);
}

// The If at i and the Else and Elsif instructions chained after it: the instruction after them
// (its continuation, 0 for none), and in *tail the last of them.
int if_continuation(const grctx* p, int i, int* tail) {
    *tail = i;
    int continuation = next_of(p, i);
    int steps = 0;
    while (continuation > 0 &&
           (gt_ins(p, continuation)->code == ELSE || gt_ins(p, continuation)->code == ELSIF)) {
        if (++steps > Count) return internal(__LINE__, "anal_pass2");
        *tail = continuation;
        continuation = next_of(p, continuation);
    }
    return continuation;
}

// The blocks of the If at i and of each Else or Elsif up to `tail` end on `continuation`.
int link_if_blocks(grctx* p, int i, int tail, int continuation) {
    for (int j = i;; j = next_of(p, j)) {
        if (j <= 0) return j < 0 ? j : internal(__LINE__, "anal_pass2");
        const int st = end_block(p, gt_ins(p, j)->elt2, continuation);
        if (st < 0 || j == tail) return st;
    }
}

// The blocks of the When instructions from `first` to `last` end on `continuation`.
int link_when_blocks(grctx* p, int first, int last, int continuation) {
    for (int j = first;; j = next_of(p, j)) {
        if (j <= 0) return j < 0 ? j : internal(__LINE__, "anal_pass2");
        if (gt_ins(p, j)->code == WHEN) {
            const int st = end_block(p, gt_ins(p, j)->elt2, continuation);
            if (st < 0) return st;
        }
        if (j == last) return 0;
    }
}

// If and Case statements that end their chain: their blocks end on nothing until the statement
// holding them links them on (statement, last instruction of its chain).
std::vector<std::pair<int, int>> Open_ends;

// If: the blocks of the If and of each Else or Elsif that follows it end on the first
// instruction after them.
int link_if(grctx* p, int i) {
    int tail = 0;
    const int continuation = if_continuation(p, i, &tail);
    if (continuation < 0) return continuation;
    if (continuation == 0) Open_ends.emplace_back(i, tail);
    return link_if_blocks(p, i, tail, continuation);
}

// Case: runs into its first When; every When block, and the last When, end on what follows the
// Case. A Case without When keeps its next.
int link_case(grctx* p, int i) {
    const int continuation = next_of(p, i);
    const int first_when = gt_ins(p, i)->elt3;
    if (continuation < 0) return continuation;
    if (first_when == 0) return 0;
    if (!valid_instruction(first_when)) return internal(__LINE__, "anal_pass2");
    int last_when = first_when;
    int steps = 0;
    for (int j = next_of(p, first_when); j != 0; j = next_of(p, j)) {
        if (j < 0) return j;
        if (++steps > Count) return internal(__LINE__, "anal_pass2");
        last_when = j;
    }
    gt_ins(p, i)->next = first_when;
    const int st = link_when_blocks(p, first_when, last_when, continuation);
    if (st < 0) return st;
    gt_ins(p, last_when)->next = continuation;
    if (continuation == 0) Open_ends.emplace_back(i, last_when);
    return 0;
}

// Once every statement is linked, a block statement that ended its chain has been linked on by
// the statement holding it: its blocks follow it there. Outer statements come after what they
// hold, so going down the indexes carries a continuation inwards through nested ones.
int link_open_ends(grctx* p) {
    for (auto it = Open_ends.rbegin(); it != Open_ends.rend(); ++it) {
        const auto [statement, tail] = *it;
        const int continuation = gt_ins(p, tail)->next;
        if (continuation == 0) continue;
        const int st = gt_ins(p, statement)->code == IF
                           ? link_if_blocks(p, statement, tail, continuation)
                           : link_when_blocks(p, gt_ins(p, statement)->elt3, tail, continuation);
        if (st < 0) return st;
    }
    return 0;
}

// The instruction a label marks (at or after the first instruction of the pass); error 39 with
// its name when there is none, or when a jump names a subprogram.
int resolve_label(grctx* p, int i, bool jump) {
    const int name = gt_ins(p, i)->elt1;
    const int target = gt_elb(p, name, First, 0);
    const int c = valid_instruction(target) ? gt_ins(p, target)->code : EMPTY;
    if (target == 0 || (jump && (c == SUBPROG || c == FUNPROG))) {
        const bool named = name > 0 && p->gr_ide.gc_data != nullptr &&
                           name <= static_cast<int>(p->gr_ide.gc_cmx);
        const int st = err_tvl(39, "%s", named ? gt_cide(p, name) : "");
        point_at(p, i);
        return st;
    }
    return target;
}

// A subprogram or method header: the Variable, Value and Const declarations after it (empty
// instructions skipped) are its parameters and leave the instruction chain; its elt3 names them.
int detach_parameters(grctx* p, int i) {
    const int after_header = next_of(p, i);
    int last_parameter = 0;
    int j = after_header;
    int steps = 0;
    while (j > 0) {
        if (++steps > Count) return internal(__LINE__, "anal_pass2");
        const s_ins* in = gt_ins(p, j);
        if (in->code != EMPTY) {
            if (!is_declaration(in->code) ||
                (in->elt2 != VARIABLE && in->elt2 != VALUE && in->elt2 != CONST))
                break;
            last_parameter = j;
        }
        j = next_of(p, j);
    }
    if (j < 0) return j;
    if (last_parameter != 0) {
        gt_ins(p, i)->elt3 = after_header;
        gt_ins(p, last_parameter)->next = 0;
    }
    gt_ins(p, i)->next = j;
    return 0;
}

// Callmet: the method's target element (the last of an element chain) must have no range
// index; its header becomes the instruction's elt3.
int method_target(grctx* p, int i) {
    int e = gt_ins(p, i)->elt1;
    if (!valid_expression(p, e)) return internal(__LINE__, "anal_pass2");
    if (gt_exp(p, e)->code == ELEMENT_CHAIN) {
        e = gt_exp(p, e)->objectId;
        const auto count = static_cast<int>(p->gr_exp.gc_cmx);
        for (int steps = 0; valid_expression(p, e) && gt_exp(p, e)->next != 0; ++steps) {
            if (steps > count) return internal(__LINE__, "anal_pass2");
            e = gt_exp(p, e)->next;
        }
        if (!valid_expression(p, e)) return internal(__LINE__, "anal_pass2");
    }
    if (gt_exp(p, e)->tail != 0) {
        const int st = err_tvl(5, "%s:%d.%s", SOURCE, __LINE__, "anal_pass2");
        point_at(p, i);
        return st;
    }
    gt_ins(p, i)->elt3 = gt_exp(p, e)->header;
    return 0;
}

int analyse(grctx* p, int i, int* removed) {
    s_ins* in = gt_ins(p, i);
    Offset[i] = -*removed;
    switch (in->code) {
        case EMPTY: {
            const int next = next_of(p, i);
            if (next < 0) return next;
            if (next != 0) {
                Offset[i] = next;
                ++*removed;
            }
            return 0;
        }
        case FOR:
        case SQL: {
            const int end = loop_end(p, i, NEXT);
            if (end < 0) return end;
            Match[i] = end;
            if (end != 0) Match[end] = i;
            return 0;
        }
        case WHILE: {
            const int end = loop_end(p, i, WEND);
            if (end < 0) return end;
            Match[i] = end;
            return 0;
        }
        case IF:
            return link_if(p, i);
        case CASE:
            return link_case(p, i);
        case GOTO:
        case GOSUB:
        case ONERRGO:
        case RESUME:
        case ONINTGO: {
            if (in->elt1 == 0 || in->elt2 != 0) return 0;
            const int target = resolve_label(p, i, true);
            if (target < 0) return target;
            Match[i] = target;
            return 0;
        }
        case CALL: {
            if (in->elt2 != 0) return 0;
            const int target = resolve_label(p, i, false);
            return target < 0 ? target : 0;
        }
        case SUBPROG:
        case METHOD:
        case FMETHOD:
        case FUNPROG:
            return detach_parameters(p, i);
        case CALLMET:
            return method_target(p, i);
        default:
            return 0;
    }
}

// The relocated index of instruction t: removed instructions lead on to the one taking their
// place, whose shift is then added. 0 stays 0; -1 when the links loop.
int relocate(int t) {
    if (t <= 0 || t > Count) return t;
    for (int steps = 0; Offset[t] > 0; ++steps) {
        if (steps > Count || Offset[t] > Count) return -1;
        t = Offset[t];
    }
    return t + Offset[t];
}

// Relocation of a field; error 26 when it cannot be relocated.
int relocate_field(int32_t* field) {
    const int r = relocate(*field);
    if (r < 0) return internal(__LINE__, "Grammar_pass2");
    *field = r;
    return 0;
}

// The relocated loop end of a loop-table slot (slot 0: none).
int loop_entry(int slot, int32_t* out) {
    if (slot == 0) {
        *out = 0;
        return 0;
    }
    if (Pt_loop == nullptr || slot < 0 || slot > Max_loop)
        return internal(__LINE__, "Grammar_pass2");
    *out = Pt_loop[slot];
    return relocate_field(out);
}

// The relocated next (before compaction) of a matched instruction, 0 without a match.
int after_match(int matched, int32_t* out) {
    *out = valid_instruction(matched) ? Nxt[matched] : 0;
    return relocate_field(out);
}

// The tail of every expression of the chain from `first`, and of the chains hanging from their
// type fields, relocated.
int relocate_dialog_chain(grctx* p, int first) {
    const auto count = static_cast<int>(p->gr_exp.gc_cmx);
    int steps = 0;
    for (int e = first; e != 0; e = gt_exp(p, e)->next) {
        if (!valid_expression(p, e) || ++steps > count) return internal(__LINE__, "Grammar_pass2");
        int st = relocate_field(&gt_exp(p, e)->tail);
        if (st < 0) return st;
        for (int f = gt_exp(p, e)->type; f != 0; f = gt_exp(p, f)->next) {
            if (!valid_expression(p, f) || ++steps > count)
                return internal(__LINE__, "Grammar_pass2");
            if ((st = relocate_field(&gt_exp(p, f)->tail)) < 0) return st;
        }
    }
    return 0;
}

// Descriptor entries of a declaration: for each variable it declares, its storage type as two
// bytes (most significant first) and its name. A variable that cannot be resolved ends them.
int describe(grctx* p, const s_ins* in) {
    if (in->elt2 == VARIABLE || in->elt2 == VALUE || in->elt2 == GLOBAL || in->elt2 == LOCAL)
        return 0;
    const auto count = static_cast<int>(p->gr_exp.gc_cmx);
    int steps = 0;
    for (int e = in->elt3; valid_expression(p, e) && steps <= count; e = gt_exp(p, e)->next) {
        ++steps;
        unsigned cls = 0;
        unsigned identifier = 0;
        s_exp* base = nullptr;
        if (Operations == nullptr || Operations->var_inf == nullptr)
            return err_tvl(26, "var_inf: the operation is not registered");
        if (Operations->var_inf(p, gt_exp(p, e), &cls, &identifier, &base) < 0) {
            raz_err();
            return 0;
        }
        // Only a variable names a class-identifier cell, and with it a name.
        const auto id = static_cast<int>(identifier);
        if (cls != 0 || id < 1 || p->gr_cid.gc_data == nullptr ||
            id > static_cast<int>(p->gr_cid.gc_cmx))
            return 0;
        const int name = gt_cid(p, id)->ci_iden;
        if (name < 1 || p->gr_ide.gc_data == nullptr ||
            name > static_cast<int>(p->gr_ide.gc_cmx))
            return 0;
        const char* text = gt_cide(p, name);
        const size_t length = strnlen(text, p->gr_ide.gc_cmx - name + 1);
        const unsigned char type[2] = {static_cast<unsigned char>((in->flag >> 8) & 0xFF),
                                       static_cast<unsigned char>(in->flag & 0xFF)};
        int st = st_cel(&p->gr_dsc, type, 2);
        if (st >= 0 && length > 0) st = st_cel(&p->gr_dsc, text, static_cast<int>(length));
        if (st < 0) return st;
    }
    return 0;
}

// The rule of instruction i's code once its next is relocated.
int rewrite(grctx* p, int i, bool descriptor) {
    s_ins* in = gt_ins(p, i);
    switch (in->code) {
        case FOR: {
            int st = in->flag >= 3 ? relocate_field(&in->elt1) : 0;
            if (st >= 0) st = after_match(Match[i], &in->elt2);
            return st;
        }
        case WHILE:
        case SQL:
            return after_match(Match[i], &in->elt2);
        case NEXT: {
            const int st = loop_entry(in->elt2, &in->elt2);
            return st < 0 ? st : after_match(Match[i], &in->elt3);
        }
        case WEND: {
            const int st = loop_entry(in->elt2, &in->elt2);
            return st < 0 ? st : relocate_field(&in->elt3);
        }
        case UNTIL: {
            const int st = loop_entry(in->elt2, &in->elt2);
            return st < 0 ? st : after_match(in->elt3, &in->elt3);
        }
        case BREAK:
            return loop_entry(in->flag, &in->elt3);
        case IF:
        case ELSE:
        case ELSIF:
        case WHEN:
        case ONKEY:
        case LINK:
        case ONEVENT:
            return relocate_field(&in->elt2);
        case GOTO:
        case GOSUB:
        case ONERRGO:
        case RESUME:
        case ONINTGO:
            return after_match(Match[i], &in->elt3);
        case READ:
        case LOOK:
            return in->flag == 176 || in->flag == 179 ? relocate_field(&in->elt1) : 0;
        case READLOCK:
            return in->flag == 255 ? relocate_field(&in->elt1) : 0;
        case UPDATE:
            return in->flag == 321 ? relocate_field(&in->elt3) : 0;
        case SUBPROG:
        case METHOD:
        case FMETHOD:
        case FUNPROG:
        case CASE:  // its first When, which the compaction may move too
            return relocate_field(&in->elt3);
        case DLGBOX:
        case INPBOX:
        case MESBOX:
            return relocate_dialog_chain(p, in->elt1);
        case TREEBOX:
            if (!valid_expression(p, in->elt1)) return internal(__LINE__, "Grammar_pass2");
            return relocate_field(&gt_exp(p, in->elt1)->tail);
        default:
            return is_declaration(in->code) && descriptor ? describe(p, in) : 0;
    }
}

// Moves instruction i and its position down by its shift.
int move_ins(grctx* p, int i) {
    const int target = i + Offset[i];
    if (target < 0) return err_tvl(26, "move_ins");
    *gt_ins(p, target) = *gt_ins(p, i);
    s_gcl& positions = p->gr_ist;
    if (positions.gc_data != nullptr && i <= static_cast<int>(positions.gc_cmx))
        *gt_ist(p, target) = *gt_ist(p, i);
    return 0;
}

int pass(grctx* p, int first, bool descriptor) {
    tvgMemoryGroup group;
    if (group.get(tvg::MISC_BUFFERS, "Grammar_pass2") < 0) return internal(__LINE__, "Grammar_pass2");

    int expression = 0;
    int st = fmet_pass(p, &expression);
    if (st < 0) {
        const s_gcl& positions = p->gr_est;
        const bool known = positions.gc_data != nullptr && expression >= 0 &&
                           expression <= static_cast<int>(positions.gc_cmx);
        Verrl = known ? reinterpret_cast<const s_pos*>(positions.gc_data)[expression].t_line : 0;
        NumCol = known ? reinterpret_cast<const s_pos*>(positions.gc_data)[expression].t_char : 0;
        return st;
    }
    const int removed = anal_pass2(p, group.group(), first);
    if (removed < 0) return removed;
    if ((st = relocate_field(&p->gr_entry)) < 0) return st;

    for (int i = first; i <= Count; ++i) {
        s_ins* in = gt_ins(p, i);
        in->next = Nxt[i];
        if ((st = relocate_field(&in->next)) < 0) return st;
        // Cached chain ends name indexes of the container before compaction.
        in->chainend = 0;
        if ((st = rewrite(p, i, descriptor)) < 0) return st;
        if (Offset[i] < 0 && (st = move_ins(p, i)) < 0) return st;
    }
    for (int l = 1; p->gr_la.gc_data != nullptr && l <= static_cast<int>(p->gr_la.gc_cmx); ++l) {
        auto* label = reinterpret_cast<s_lab*>(p->gr_la.gc_data) + l;
        if (label->l_no >= first && label->l_no <= Count &&
            (st = relocate_field(&label->l_no)) < 0)
            return st;
    }
    p->gr_ins.gc_cmx -= static_cast<uint32_t>(removed);
    if (p->gr_ist.gc_cmx > p->gr_ins.gc_cmx) p->gr_ist.gc_cmx = p->gr_ins.gc_cmx;
    return 0;
}

}  // namespace

void set_pass2_operations(const pass2_operations* ops) { Operations = ops; }

int anal_pass2(grctx* program, uint32_t group, int first) {
    Count = static_cast<int>(program->gr_ins.gc_cmx);
    First = first;
    const auto bytes = (static_cast<size_t>(Count) + 1) * sizeof(int);
    Offset = static_cast<int*>(tvg_malloc(group, bytes));
    Match = Offset != nullptr ? static_cast<int*>(tvg_malloc(group, bytes)) : nullptr;
    Nxt = Match != nullptr ? static_cast<int*>(tvg_malloc(group, bytes)) : nullptr;
    if (Nxt == nullptr) return -(Vstat1 != 0 ? Vstat1 : 31);
    std::memset(Offset, 0, bytes);
    std::memset(Match, 0, bytes);
    std::memset(Nxt, 0, bytes);
    if (Count > 0 && program->gr_ins.gc_data == nullptr) return internal(__LINE__, "anal_pass2");

    int removed = 0;
    Open_ends.clear();
    for (int i = first; i <= Count; ++i) {
        const int st = analyse(program, i, &removed);
        if (st < 0) return st;
    }
    const int st = link_open_ends(program);
    Open_ends.clear();
    if (st < 0) return st;
    for (int i = 1; i <= Count; ++i) Nxt[i] = gt_ins(program, i)->next;
    return removed;
}

int Grammar_pass2(grctx* program, int first, char descriptor) {
    lg::trace(lg::GENERAL, "Grammar_pass2(%s)", program->gr_name);
    if (first < 1) first = 1;
    int st = 0;
    if (descriptor != 0) {
        if (program->gr_dsc.gc_data != nullptr)
            st = grm_memfree_cells(program->gr_dsc.gc_group, &program->gr_dsc);
        ini_cl(&program->gr_dsc, program->gr_group, 1, 1024, false);
    }
    // The pass's group is released by unwinding too; an exception from the operations it calls
    // becomes the pass's failure.
    try {
        if (st >= 0) st = pass(program, first, descriptor != 0);
    } catch (const PLUMEMException&) {
        st = -31;
    } catch (const std::bad_alloc&) {
        st = err_tvl(31, "%s:%d.%s", SOURCE, __LINE__, "Grammar_pass2");
    } catch (const std::exception& e) {
        lg::trace(lg::GENERAL, "Exception '%s' raised in function %s (line %d)", e.what(),
                  "Grammar_pass2", __LINE__);
        st = Errtvl != 0 ? -Errtvl : internal(__LINE__, "Grammar_pass2");
    }
    Offset = Match = Nxt = nullptr;  // freed with the pass's group
    Count = 0;
    if (st < 0) lg::trace(lg::GENERAL, "Grammar_pass2(%s) failed:%i", program->gr_name, st);
    return st;
}
