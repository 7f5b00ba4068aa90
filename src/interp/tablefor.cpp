/*
 * Runs table loops as a pair of statements around a stack of frames. for3_i reads the clauses,
 * builds the start and end keys, finds the first record and pushes one frame here and one on the
 * general For stack; next3_i moves the top frame to its next record and answers the body or the
 * statement after the loop; fin_f3 pops both stacks. A nested loop on the same table borrows its
 * parent's copies and cursor, so when it stops it leaves FOR3_ENDED or FOR3_RECHECK in the frame
 * below, and the parent's Next relies on those flags.
 */
#include "interp/tablefor.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "comm/sysvar.h"
#include "eval/calc.h"
#include "eval/deflist.h"
#include "foundation/cbu.h"
#include "foundation/dirwalk.h"
#include "foundation/errors.h"
#include "foundation/log.h"
#include "foundation/memgroup.h"
#include "interp/cells.h"
#include "interp/forloop.h"
#include "interp/recstmt.h"
#include "interp/value.h"
#include "store/toktab.h"
#include "tables/filsel.h"
#include "tables/kcst.h"
#include "tables/tabtypes.h"
#include "tables/tblcli.h"
#include "values/varan.h"

namespace {

constexpr const char* SOURCE = "src/interp/tablefor";
constexpr int CODE_FOR = 1;
constexpr int KEYWORD_FROM = 85;
constexpr int KEYWORD_TO = 2;
constexpr int KEYWORD_MAXROWS = 130;
constexpr int MODE_CURSOR_NEXT = 18;
constexpr int GROWTH = 5;
constexpr size_t CLAUSE_CELLS = 4096;  // a longer clause list is a damaged program
constexpr uint16_t OPENED_FOR_LOOP = 0x10;

// The table-For stack. Frames are large: the stack grows by a few frames at a time.
std::vector<s_for3> For3_stack;

int internal(int code, int line, const char* function) {
    return err_tvl(static_cast<int16_t>(code), "%s:%d.%s", SOURCE, line, function);
}

// Growing the vector moves the frames, so a pointer or reference into the stack, such as one from
// gt_for3 or the parent in for3_i, must not be used after a push.
void push(const s_for3& frame) {
    if (For3_stack.size() == For3_stack.capacity()) For3_stack.reserve(For3_stack.size() + GROWTH);
    For3_stack.push_back(frame);
}

// Points each table of the loop (class record and record buffer) at `buffers`.
void point(const s_for3& frame, const uint64_t* buffers) {
    for (int i = 0; i < frame.buffer_count && frame.tables[i] != 0; ++i) {
        const int slot = frame.tables[i];
        // A table that fails cl_ok is passed over and its error dropped, so the remaining tables
        // still get their buffers switched.
        if (cl_ok(slot) < 0) {
            raz_err();
            continue;
        }
        const int cls = tb_rcl(slot);
        if (cls > 0 && cls < CLASS_ENTRIES && Class[cls] != nullptr) Class[cls]->values = buffers[i];
        st_rcb(slot, buffers[i]);
    }
}

// The clauses of a For: where expression, From and To value cells, Maxrows count.
struct clauses {
    int where = 0;
    std::vector<int> from, to;
    int max_rows = 0;
};

// Reads the clause list. The where expression comes first, or second after the marker of a
// Maxrows clause (a cell of code 0, then the where, a 0 and the Maxrows cell); the Maxrows cell
// holds its count as header. The rest are groups of cells separated by cells of code 0: a group
// beginning with From or To names the bound of the values that follow it (in the group, or in
// the next one); two groups without keyword are From and To, a single one is To.
int scan(grctx* program, int first, clauses* out) {
    std::vector<const s_exp*> cells;
    std::vector<int> nodes;
    for (int at = first; at != 0;) {
        // The limit also ends a chain whose next links lead back into itself, which would
        // otherwise never reach 0.
        if (cells.size() > CLAUSE_CELLS) return internal(26, __LINE__, "for3_i");
        const s_exp* cell = exp_at(program, at, "for3_i");
        if (cell == nullptr) return recorded();
        cells.push_back(cell);
        nodes.push_back(at);
        at = cell->next;
    }
    auto value = [&](size_t i) {
        const int code = i < cells.size() ? cells[i]->code : 0;
        return code != 0 && code != KEYWORD_FROM && code != KEYWORD_TO && code != KEYWORD_MAXROWS;
    };
    // Past the end this gives -1 and not 0, so a missing cell is not taken for a separator.
    auto code_at = [&](size_t i) { return i < cells.size() ? cells[i]->code : -1; };
    size_t i = 0;
    if (value(0)) {
        out->where = nodes[0];
        i = 1;
    } else if (code_at(0) == 0 && value(1) && code_at(2) == 0 && code_at(3) == KEYWORD_MAXROWS) {
        out->where = nodes[1];
        i = 2;
    }
    std::vector<std::vector<int>> groups(1);
    for (; i < cells.size(); ++i) {
        const int code = cells[i]->code;
        if (code == KEYWORD_MAXROWS) {
            // A Maxrows cell without a count becomes -1, which keeps it distinct from no Maxrows
            // at all (0) and makes for3_i answer error 70.
            out->max_rows = cells[i]->header != 0 ? cells[i]->header : -1;
            continue;
        }
        // A separator or a keyword closes the group only if it holds something, so a separator
        // followed by a keyword opens one group, not two. Keywords are stored negated to tell them
        // from nodes: the cells w, 0, 85, a, 0, 2, b give where w and the groups (-85, a) and (-2,
        // b), hence From a and To b.
        if ((code == 0 || code == KEYWORD_FROM || code == KEYWORD_TO) && !groups.back().empty())
            groups.emplace_back();
        if (code == KEYWORD_FROM || code == KEYWORD_TO) groups.back().push_back(-code);
        else if (code != 0) groups.back().push_back(nodes[i]);
    }
    std::vector<std::vector<int>> plain;
    for (size_t g = 0; g < groups.size(); ++g) {
        std::vector<int>& group = groups[g];
        if (group.empty()) continue;
        if (group.front() < 0) {
            std::vector<int>& bound = group.front() == -KEYWORD_FROM ? out->from : out->to;
            bound.assign(group.begin() + 1, group.end());
            // A keyword alone in its group takes the next group as its values; that group is
            // emptied so that it is not counted again as a plain one.
            if (bound.empty() && g + 1 < groups.size()) {
                bound = groups[g + 1];
                groups[g + 1].clear();
            }
            continue;
        }
        plain.push_back(group);
    }
    // One plain group may stand beside an explicit From and is then the To. Two need both bounds
    // unset; other mixtures, such as three plain groups, are error 5.
    if (plain.size() == 1 && out->to.empty()) {
        out->to = plain[0];
    } else if (plain.size() == 2 && out->from.empty() && out->to.empty()) {
        out->from = plain[0];
        out->to = plain[1];
    } else if (!plain.empty()) {
        return internal(5, __LINE__, "for3_i");
    }
    return 0;
}

// The key value of value cells.
int key_value(grctx* program, int slot, int key, const std::vector<int>& cells, unsigned char* out) {
    if (cells.size() > KEY_PARTS) return err_tvl(55, "for3_i");
    // The vector gets its full size at once, because list keeps pointers to its elements until per
    // has run; the null added at the end closes that list.
    std::vector<owned_value> values(cells.size());
    std::vector<res_u*> list;
    for (size_t i = 0; i < cells.size(); ++i) {
        const int st = evalue(values[i].get(), program, cells[i]);
        if (st < 0) return st;
        list.push_back(values[i].get());
    }
    list.push_back(nullptr);
    const int st = per(slot, key, 0, out, list.data());
    return st < 0 ? st : 0;
}

// Where the table's current record lies against the loop's bounds: 0 or below within, 1 past
// the end key (or the parent's prefix of a nested loop), or minus the error.
int against_end(const s_for3& f) {
    // Results from -1 to -10 all mean that the record lies below the end key and are folded into
    // -1; only lower values are errors. The callers apply the same limit of -10 to their own
    // comparisons.
    int c = cpc(f.table, f.key, 0, f.end);
    if (c < 0 && c >= -10) c = -1;
    if (c < 0 && c != -1) return c;
    if (c > 0) return 1;
    // The end key alone does not hold a nested loop inside its group: with a parent of level 1 at
    // key (7, 2), the record (8, 1) is past even if the end key is (9, 9).
    if (f.parent_level != 0) {
        c = cpc(f.table, f.key, f.parent_level, f.prefix);
        if (c < -1) return c;
        if (c != 0) return 1;
    }
    return 0;
}

// The read flags of the loop: the hint passing of the table's type and the For form's bits.
void read_flags(s_for3* f, int form, int hint, int hint_slot) {
    s_cdf* d = nullptr;
    const int type = get_cdf(f->table, &d) >= 0 ? d->table_type : -1;
    if (type == TABLE_ORA) {
        if (hint > 0) {
            f->hint_key = static_cast<int16_t>(hint);
            f->hint_table = static_cast<int16_t>(hint_slot);
        } else {
            f->read_flags |= RD_NOHINT;
        }
    } else if (type == TABLE_OSS && hint == HINT_NOHINT) {
        f->read_flags |= RD_NOHINT;
    }
    if (form == 4 || form == 14) f->read_flags |= 0x100;
    if (form == 11) f->read_flags |= 0x200;
    if (form == 12) f->read_flags |= 0x300;
}

// The loop has no record (ended) or is past its end (re-check): the parent on the same table
// learns it, the loop is released, the For answers its exit.
int no_record(s_for3* f, bool past, int exit) {
    // The frame has not been pushed yet, so the top of the stack is still the parent.
    if (f->parent_level != 0 && !For3_stack.empty()) For3_stack.back().flags |= past ? FOR3_RECHECK : FOR3_ENDED;
    const int st = forclo(f);
    return st < 0 ? st : exit;
}

}  // namespace

int for3_i(grctx* program, int node) {
    const s_ins* cell = ins_at(program, node, "for3_i");
    if (cell == nullptr) return recorded();
    const s_ins* key_cell = ins_at(program, cell->elt1, "for3_i");
    if (key_cell == nullptr) return recorded();
    // The frame starts zeroed, and fordup and forclo rely on that: group 0 means nothing is
    // allocated, selection 0 that there is no where clause. The unique_ptr frees only the frame
    // itself, never the record copies or the selection.
    s_for3* f = new s_for3{};
    const std::unique_ptr<s_for3> owned(f);
    int slot = 0, key = 0, level = 0;
    int st = key_info(program, cell->elt1, &slot, &key, &level);
    if (st < 0) return st;
    f->table = static_cast<uint16_t>(slot);
    f->key = static_cast<int16_t>(key);
    f->level = static_cast<int16_t>(level);
    if ((f->key_length = dimk(slot, key, level)) < 0) return f->key_length;
    int hint = 0, hint_slot = 0;
    // A hint that cannot be evaluated does not stop the loop: the failure is traced and the loop
    // runs without a hint.
    if ((st = evahnt(slot, program, key_cell->elt2, &hint_slot, &hint)) < 0) {
        tvl::log::trace(tvl::log::GENERAL, "evahnt st:%d", st);
        raz_err();
        hint = hint_slot = 0;
    }
    clauses c;
    if ((st = scan(program, cell->elt3, &c)) < 0) return st;
    const s_for3* parent = For3_stack.empty() ? nullptr : &For3_stack.back();
    // Only the innermost loop counts as a parent. It must use the same key and have a non-zero
    // level, so a non-zero parent_level reliably marks a nested loop.
    if (parent != nullptr && parent->table == slot) {
        if (parent->key != key || parent->level == 0) return err_tvl(32, "%s", recup_tok(3, CODE_FOR));
        if (c.where != 0 || !c.from.empty()) return internal(5, __LINE__, "for3_i");
        f->parent_level = parent->level;
        std::memcpy(f->tables, parent->tables, sizeof f->tables);
        f->buffer_count = parent->buffer_count;
        std::memcpy(f->lengths, parent->lengths, sizeof f->lengths);
        // The copies are shared, not duplicated. The nested frame's group stays 0, so forclo never
        // frees them and they remain the parent's.
        std::memcpy(f->copies, parent->copies, sizeof f->copies);
        std::memcpy(f->normals, parent->normals, sizeof f->normals);
        std::memcpy(f->current, parent->current, sizeof f->current);
        std::memcpy(f->end, parent->end, sizeof f->end);
        std::memcpy(f->prefix, parent->current, sizeof f->prefix);
        // Under a parent of level 1, level 2 or 0 (the whole key) is accepted, while level 1 is
        // error 32.
        if (f->level != 0 && f->level <= f->parent_level) return err_tvl(32, "%s", recup_tok(3, CODE_FOR));
    } else if ((st = fordup(f)) < 0) {
        return st;
    }
    // Once fordup has run, failures must leave through here: forclo points the tables back at
    // their normal buffers before the copies are freed, and releases the selection.
    auto fail = [f](int rc) {
        forclo(f);
        return rc;
    };
    // Bit 8 is removed first, so flags 4 and 12 both arrive as form 4 and set read flag 0x100.
    read_flags(f, cell->flag & ~8, hint, hint_slot);
    if (c.where != 0) {
        s_cdf* d = nullptr;
        if ((st = get_cdf(slot, &d)) < 0 || (st = ana_sel(d, program, c.where)) < 0) return fail(st);
        f->selection = st;
    }
    if (c.max_rows != 0) {
        if (c.max_rows < 0) return fail(err_tvl(70, "Maxrows"));
        owned_value count;
        if ((st = evalue(count.get(), program, c.max_rows)) < 0) return fail(st);
        if (count.get()->type != TYP_INTEGER) return fail(err_tvl(70, "Maxrows"));
    }
    if (f->parent_level == 0) {
        st = !c.from.empty() ? key_value(program, slot, key, c.from, f->start) : pec(slot, key, level, f->start);
        if (st < 0) return fail(st);
    } else {
        std::memcpy(f->start, parent->current, sizeof f->start);
    }
    // From without To gives the end key the From values too, so From 5 alone runs from 5 to 5. The
    // key is cleared first because a nested loop has the parent's end in it, which it keeps when
    // neither clause is given.
    if (!c.to.empty() || !c.from.empty()) {
        std::memset(f->end, 0, sizeof f->end);
        if ((st = key_value(program, slot, key, !c.to.empty() ? c.to : c.from, f->end)) < 0) return fail(st);
    }
    // The clause expressions are evaluated before this switch, so they see the buffers as the
    // program left them; the reads below fill the loop's copies.
    clastf(f);
    int within = 1;
    if (f->parent_level == 0) {
        const int32_t tick = get_tick();
        st = op_for(slot, key, f->hint_table, f->hint_key, level, f->start, f->end, f->read_flags, 0, 1);
        if (st >= 0 && st <= 1) Vfstat = static_cast<uint8_t>(st);
        if (st >= 0 && tvl::log::enabled(tvl::log::SQL)) log_write_sql(program, node, slot, 1, tick, get_tick());
        if (st < 0) return fail(st);
        f->status = st;
        if (st <= 2 && (within = against_end(*f)) < 0) return fail(within);
    } else {
        f->status = parent->status;
        // The record already in the shared copies is tested before a read. In a first nested loop
        // it is the parent's own record, equal to the start key, so nothing is read. If an earlier
        // nested loop in the same body has moved on to the next group, the prefix no longer
        // matches and this loop ends at once.
        for (;;) {
            if ((within = against_end(*f)) < 0) return fail(within);
            if (within > 0) {
                if (f->status > 2) st = 3;
                break;
            }
            const int from_start = cpc(slot, key, 0, f->start);
            if (from_start < -10) return fail(from_start);
            if (from_start >= 0) break;
            st = rd_enr(slot, key, f->hint_table, f->hint_key, level, MODE_CURSOR_NEXT, f->start, f->read_flags, 1, 0);
            if (st < 0) return fail(st);
            f->status = st;
            if (st > 2) break;
        }
    }
    // A read status above 2 means no record. It is tested before the bounds, so that the parent is
    // told the table has ended rather than asked to look at the record again.
    if (f->status > 2 || st > 2) return no_record(f, false, cell->elt2);
    if (within > 0) return no_record(f, true, cell->elt2);
    if ((st = pec(slot, key, 0, f->current)) < 0) return fail(st);
    s_for1 loop{};
    loop.body = cell->next;
    loop.kind = 3;
    pushFor1(&loop);
    fcldup(f);
    clastf(f);
    push(*f);
    return cell->next;
}

int next3_i(grctx* program, int node) {
    const s_ins* cell = ins_at(program, node, "next3_i");
    if (cell == nullptr) return recorded();
    if (For3_stack.empty()) return err_tvl(26, "next3");
    s_for3& f = For3_stack.back();
    // The tables are checked before a buffer is switched, so a body that closed one of them gets
    // an error here.
    if (const int st = cl_ok(f.table); st < 0) return st;
    for (int i = 0; i < f.buffer_count && f.tables[i] != 0; ++i)
        if (const int st = cl_ok(f.tables[i]); st < 0) return st;
    if ((f.flags & FOR3_ENDED) != 0) {
        const int st = fin_f3(0);
        return st < 0 ? st : cell->next;
    }
    clastf(&f);
    // Here -1 means that a record still has to be read. After a nested loop, the copies may
    // already hold the first record of the next group: with level 1 and current (7, 1), a nested
    // loop that stopped on (8, 1) makes moved positive, and (8, 1) is used without a read that
    // would skip it.
    int past = -1;
    if ((f.flags & FOR3_RECHECK) != 0) {
        f.flags &= static_cast<uint8_t>(~FOR3_RECHECK);
        const int moved = cpc(f.table, f.key, f.level, f.current);
        if (moved < -10) return moved;
        if (moved > 0 && (past = against_end(f)) < 0) return past;
    }
    if (past < 0) {
        const int st = rd_enr(f.table, f.key, f.hint_table, f.hint_key, f.level, MODE_CURSOR_NEXT, nullptr,
                              f.read_flags, 1, 0);
        if (st < 0) return st;
        if (st > 2) {
            // The normal buffers are put back and the flag set before fin_f3, which releases the
            // copies and hands the flag to the next lower loop on this table.
            point(f, f.normals);
            f.flags |= FOR3_ENDED;
            const int ended = fin_f3(0);
            return ended < 0 ? ended : cell->next;
        }
        f.status = st;
        const int from_start = cpc(f.table, f.key, 0, f.start);
        if (from_start < -10) return from_start;
        // A record below the start key ends the loop just as one beyond the end key does.
        past = from_start < 0 ? 1 : against_end(f);
        if (past < 0) return past;
    }
    if (past == 0) {
        if (const int st = pec(f.table, f.key, 0, f.current); st < 0) return st;
        fcldup(&f);
        point(f, f.normals);
        return cell->elt3;
    }
    point(f, f.normals);
    // The record just read lies outside this loop but may belong to the parent, whose Next must
    // examine it before reading on.
    f.flags |= FOR3_RECHECK;
    const int st = fin_f3(0);
    return st < 0 ? st : cell->next;
}

int fin_f3(int breaking) {
    if (For3_stack.empty()) return internal(32, __LINE__, "fin_f3");
    // Works on a copy, since the frame's flags and table are still needed after pop_back. A Break
    // drops a pending FOR3_RECHECK but still passes on FOR3_ENDED.
    s_for3 f = For3_stack.back();
    if (breaking != 0) f.flags &= static_cast<uint8_t>(~FOR3_RECHECK);
    int st = f.parent_level == 0 ? forclo(&f) : 0;
    // Both stacks are popped even if forclo failed, which keeps them in step; the first error met
    // is the one returned.
    const int popped = popFor1();
    For3_stack.pop_back();
    // Searches downwards because loops on other tables may lie between; only the nearest loop on
    // this table is told.
    for (auto it = For3_stack.rbegin(); it != For3_stack.rend(); ++it) {
        if (it->table != f.table) continue;
        it->flags |= f.flags & (FOR3_ENDED | FOR3_RECHECK);
        break;
    }
    s_cdf* d = nullptr;
    if (get_cdf(f.table, &d) >= 0 && (d->flags & OPENED_FOR_LOOP) != 0 && f.parent_level == 0) {
        const int closed = c_file(f.table, 1, 0, -1);
        if (st >= 0) st = closed;
    } else {
        raz_err();
    }
    if (st >= 0 && popped < 0) st = popped;
    return st < 0 ? st : 0;
}

namespace {

// Out of line, so that the usual end of a run, with nothing to unwind, pays no frame for it.
[[gnu::noinline]] int unwind_f3(int depth) {
    if (gt_f3top() < depth) return err_tvl(32, "%s", recup_tok(3, CODE_FOR));
    // Each call removes one frame: from three frames to depth 1 takes two calls.
    while (gt_f3top() > depth) {
        const int st = fin_f3(0);
        if (st < 0) return st;
    }
    return depth;
}

}  // namespace

int dep_f3(int depth) {
    if (gt_f3top() == depth) return depth;
    return unwind_f3(depth);
}

// The pushed copy names the same group and record copies as the caller's frame, so only one of the
// two may be released through forclo.
int st_for3(const s_for3* frame) {
    push(*frame);
    return 0;
}

int gt_for3(s_for3** frame, int depth) {
    // Depth 0 is the top. With three frames, depth 2 gives the oldest and returns 3, and depth 3
    // returns 0, so a caller can pass each result back as the next depth until it gets 0.
    if (depth < 0 || depth >= gt_f3top()) return 0;
    *frame = &For3_stack[For3_stack.size() - 1 - static_cast<size_t>(depth)];
    return depth + 1;
}

int gt_f3top() { return static_cast<int>(For3_stack.size()); }

int fordup(s_for3* frame) {
    // A second group would overwrite the only reference to the first, so a frame that already has
    // one is refused.
    if (frame->group != 0) return err_tvl(26, "fordup group");
    s_cdf* d = nullptr;
    if (const int st = get_cdf(frame->table, &d); st < 0) return st;
    frame->group = tvg_get(nullptr, nullptr, 0, "fordup");
    if (frame->group == 0) return recorded();
    int count = 0;
    if (d->is_link != 0) {
        for (int i = 0; i < d->link_count && i < CDF_LINKED; ++i) frame->tables[count++] = d->linked_slots[i];
    } else {
        frame->tables[count++] = frame->table;
    }
    frame->tables[count] = 0;
    for (int i = 0; i < count; ++i) {
        int st = buffic(frame->tables[i], &frame->normals[i], &frame->lengths[i]);
        if (st >= 0)
            st = cbu_new(1, frame->group, static_cast<uint32_t>(std::max(frame->lengths[i], 1)), &frame->copies[i],
                         i == 0 ? "for_dup fb" : "for_dup tb");
        if (st < 0) {
            // Only the copies before i exist at this point, and forclo frees exactly buffer_count
            // of them.
            frame->buffer_count = i;
            forclo(frame);
            return st;
        }
        if (cbu_is_noextent(frame->normals[i]) != 0) cbu_set_noextent(frame->copies[i], 1);
    }
    frame->buffer_count = count;
    return 0;
}

int forclo(s_for3* frame) {
    // The tables must leave the copies before these are freed. Clearing group and buffer_count
    // afterwards keeps a second call from freeing them again.
    point(*frame, frame->normals);
    if (frame->parent_level == 0 && frame->group != 0) {
        for (int i = 0; i < frame->buffer_count; ++i) cbu_free(frame->copies[i]);
        tvg_free(frame->group);
        frame->group = 0;
        frame->buffer_count = 0;
    }
    const int st = razsel(frame->table, frame->selection);
    frame->selection = 0;
    return st < 0 ? st : 0;
}

int fcldup(s_for3* frame) {
    for (int i = 0; i < frame->buffer_count && frame->lengths[i] > 0; ++i) {
        unsigned char* to = cbu_bu(frame->normals[i]);
        const unsigned char* from = cbu_bu(frame->copies[i]);
        // Source and destination may be the same buffer, which memcpy does not allow, hence the
        // test on the addresses.
        if (to != nullptr && from != nullptr && to != from)
            std::memcpy(to, from, static_cast<size_t>(frame->lengths[i]));
    }
    return 0;
}

int clastf(s_for3* frame) {
    point(*frame, frame->copies);
    return 0;
}
