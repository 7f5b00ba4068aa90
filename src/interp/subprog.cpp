#include "interp/subprog.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "comm/classes.h"
#include "eval/calc.h"
#include "eval/deflist.h"
#include "foundation/errors.h"
#include "foundation/log.h"
#include "foundation/memgroup.h"
#include "foundation/strings.h"
#include "interp/callargs.h"
#include "interp/cells.h"
#include "interp/execute.h"
#include "interp/gosub.h"
#include "interp/lookup.h"
#include "interp/progctx.h"
#include "interp/transaction.h"
#include "interp/treatment.h"
#include "interp/value.h"
#include "store/build.h"
#include "store/toktab.h"
#include "tables/tabsession.h"
#include "values/varan.h"

grctx* Gmr_chain = nullptr;

namespace {

constexpr int CODE_CHAIN = 58;
constexpr int CODE_SUBPROG = 100;
constexpr int CODE_METHOD = 167;
constexpr int DEF_LOCAL_MARK = 1015;
constexpr int DEF_METHOD_MARK = 1014;
constexpr int KIND_LOCAL = 8;

struct local_class;
local_class* Innermost_local = nullptr;

// Where the labels of treatment scripts last run start: finding a label by its name takes two
// hash look-ups, and Calls run the same few labels again and again. An entry holds for the
// program record at its address only while that record lives in the same memory group (a
// group's id changes each time its slot is freed), and only for the label its program's name
// pool holds at the entry's name. An entry is written only for a label found, its name and start
// positive; one never written names no program.
struct known_start {
    const grctx* program = nullptr;
    uint32_t group = 0;
    int name = 0;  // the label's position in the name pool
    int start = 0;
};
std::array<known_start, 16> Known_starts;

// By the label alone: the same label of two programs shares one entry. Hashing the label also
// counts its characters, into length.
known_start& known_slot(const char* label, size_t* length) {
    size_t h = 0;
    const char* c = label;
    for (; *c != 0; ++c) h = h * 31 + static_cast<unsigned char>(*c);
    *length = static_cast<size_t>(c - label);
    return Known_starts[h % Known_starts.size()];
}

// Whether the first length characters of a and b are the same (a library call costs more than
// the comparison of a short label).
bool same_characters(const char* a, const char* b, size_t length) {
    for (size_t i = 0; i < length; ++i)
        if (a[i] != b[i]) return false;
    return true;
}

// Whether text is the label of `length` characters: its terminator is read only once its first
// characters matched the label's, which has none among them, so never past text's own.
bool is_label(const char* text, const char* label, size_t length) {
    return same_characters(text, label, length) && text[length] == 0;
}

bool still_known(const known_start& k, const grctx* program, const char* label, size_t length) {
    return k.program == program && k.group == program->gr_group &&
           static_cast<uint32_t>(k.name) < program->gr_ide.gc_cmx &&
           is_label(gt_cide(program, k.name), label, length) &&
           static_cast<uint32_t>(k.start) <= program->gr_ins.gc_cmx;
}

// The node the label starts at, looked up in the program's names (a method's label qualified by
// its class at point, else point null) and remembered in known when not null; error 39 naming
// the label when it is not a label of the program. Out of line: the calls of a loop find their
// label known.
[[gnu::noinline]] int look_up_start(grctx* program, const char* label, const char* point,
                                    known_start* known) {
    const char* proper = label;
    if (point != nullptr) {
        const std::string qualifier(label, static_cast<size_t>(point - label));
        if (gtfide(program, qualifier.c_str()) <= 0) return err_tvl(39, "%.255s", label);
        proper = point + 1;
    }
    const int id = gtfide(program, proper);
    const int start = id > 0 ? gt_elb(program, id, 1, 0) : 0;
    if (start <= 0 || start > static_cast<int>(program->gr_ins.gc_cmx))
        return err_tvl(39, "%.255s", label);
    if (known != nullptr) *known = known_start{program, program->gr_group, id, start};
    return start;
}

// The node a label starts at, the label's length into length; error 39 naming the label when it
// is not a label of the program.
int start_node(grctx* program, const char* label, int flags, size_t* length) {
    *length = 0;
    if (label[0] == 0) return program->gr_entry;
    // Only a method's label is qualified by its class.
    const char* point = (flags & RUN_METHOD) != 0 ? std::strchr(label, '.') : nullptr;
    known_start& slot = known_slot(label, length);
    known_start* known = point == nullptr && program->gr_kind == 't' ? &slot : nullptr;
    if (known != nullptr && still_known(*known, program, label, *length)) return known->start;
    return look_up_start(program, label, point, known);
}

// A group's byte count and its keep and lock flags.
struct group_state {
    int used;
    uint8_t flags;
    bool operator==(const group_state&) const = default;
};
group_state state_of(const s_grp& g) {
    return {g.used, static_cast<uint8_t>(g.flags & (TVG_KEPT | TVG_LOCKED))};
}
// The standard manager, never destroyed: asked for once, not at each of a Call's two checks.
const tvg::memory& Standard_memory = tvlcMem();
// The group of that id, null when it is not live.
[[gnu::always_inline]] inline const s_grp* live_group(uint32_t group) {
    const int slot = Standard_memory.getGroupSlot(group);
    return slot != 0 ? &Standard_memory.groups[static_cast<size_t>(slot)] : nullptr;
}

// What a local class was made for and as: its label (cut to 255 characters) and the label's length
// (compared first, and so its characters without their terminator), its class record and its
// group's state; once laid aside for a next call, where its record then was.
struct made_record {
    char label[256];
    size_t label_length;
    s_cls made;
    group_state made_state;
    const s_cls* laid_aside = nullptr;
};

// A local class and its group, made for a run of a label. Only group and cls start set: the
// record is written when a class is made and read only while cls is positive; it travels with
// the class, by pointer.
struct made_class {
    uint32_t group = 0;
    int cls = 0;
    std::unique_ptr<made_record> as_made;

    made_class() = default;
    made_class(const made_class&) = delete;
    made_class& operator=(const made_class&) = delete;
    // Takes what `from` holds, leaving it empty (with the record storage this one had).
    void take(made_class& from) {
        group = from.group;
        cls = from.cls;
        as_made.swap(from.as_made);
        from.group = 0;
        from.cls = 0;
    }

    // The record storage, made once for the class and its successors; false when memory ran out.
    bool has_record() {
        if (as_made == nullptr) as_made.reset(new (std::nothrow) made_record);
        return as_made != nullptr;
    }
    void remember(const char* label, size_t length) {
        tvlcopn(as_made->label, label, sizeof as_made->label);
        as_made->label_length = std::min(length, sizeof as_made->label - 1);
        as_made->made = *class_at(cls);
        const s_grp* g = live_group(group);
        as_made->made_state = g != nullptr ? state_of(*g) : group_state{};
        as_made->laid_aside = nullptr;
    }
    // The record its slot holds, null when none.
    const s_cls* record() const { return cls > 0 && cls < CLASS_ENTRIES ? Class[cls] : nullptr; }
    // Its slot holding a record of its group, the group live and as made (no growth, nothing
    // else in it, the same keep and lock flags).
    bool group_as_made(const s_cls* c) const {
        const s_grp* g = c != nullptr && c->group == group ? live_group(group) : nullptr;
        return g != nullptr && state_of(*g) == as_made->made_state;
    }
    // Still as made (no variable, its group as made), and its slot still holding it (Kill hands
    // a run a new one): then it is laid aside, its record's place noted. Out of line, so that the
    // end of a run saves few registers around it.
    [[gnu::noinline]] bool lay_aside() {
        const s_cls* c = record();
        if (!group_as_made(c) || std::memcmp(c, &as_made->made, sizeof *c) != 0) return false;
        as_made->laid_aside = c;
        return true;
    }
    // Laid aside, the class is named by no definition list and owned by no run: only its own
    // run, which had ended, could change its record, found as made then. So it is still as made
    // while its slot holds that record and its group is as made.
    bool still_aside() const {
        const s_cls* c = record();
        return c == as_made->laid_aside && group_as_made(c);
    }
    void release() {
        if (cls > 0 || group != 0) free_class_and_group();
    }

private:
    // Out of line: most runs hand their class on, and most hold no spare.
    [[gnu::noinline]] void free_class_and_group() {
        if (cls > 0) {
            if (tvg_if(group) != 0) {
                free_class(cls);
            } else {
                lb_cla(cls);
            }
        }
        if (group != 0) tvg_free(group);
        group = 0;
        cls = 0;
    }
};

// The local class of a run, freed with its group at the end of the run, unless it is left as it
// was made: then it is laid aside, its caller's run keeping it for its next call of the same
// label, and freeing it at its own end. The runs' local classes are chained innermost first, so
// that Kill can hand a run a fresh local class.
struct local_class : made_class {
    local_class* outer = nullptr;
    made_class spare;  // a class a call of this run left untouched
    local_class();
    local_class(const local_class&) = delete;
    local_class& operator=(const local_class&) = delete;
    ~local_class() {
        Innermost_local = outer;
        spare.release();
        if (cls > 0 && outer != nullptr && outer->spare.cls == 0 && lay_aside()) {
            outer->spare.take(*this);
            return;
        }
        release();
    }
};

local_class::local_class() : outer(Innermost_local) { Innermost_local = this; }

// A new local class for the run of the label (of length characters). Out of line: most calls
// are handed the class their caller kept.
[[gnu::noinline]] int make_new_local(local_class& local, const char* label, size_t length) {
    if (!local.has_record()) return err_tvl(31, "prg_run");
    local.group = tvg_get(nullptr, nullptr, tvg::VARIABLES, label);
    if (local.group == 0) return Errtvl != 0 ? -Errtvl : err_tvl(31, "prg_run");
    const int cls = gen_class(local.group, "L", KIND_LOCAL, Vclblm, Vclbls, 1, 0);
    if (cls <= 0) return cls < 0 ? cls : err_tvl(26, "prg_run");
    local.cls = cls;
    local.remember(label, length);
    return 0;
}

// The run's local class: the one its caller kept from a call of the same label (of length
// characters), else a new one.
int make_local(local_class& local, const char* label, size_t length) {
    made_class* kept = local.outer != nullptr ? &local.outer->spare : nullptr;
    if (kept != nullptr && kept->cls > 0 && kept->as_made->label_length == length &&
        same_characters(kept->as_made->label, label, length)) {
        if (kept->still_aside()) {
            // Handed out again, a class without variables that no list names holds nothing a
            // cached look-up could have found: only the lists change, and putting it into list 8,
            // which does not name it, moves Var_optim on (open_local).
            local.take(*kept);
            return 0;
        }
        kept->release();
    }
    return make_new_local(local, label, length);
}

// Makes the run's local class and puts it into the definition lists; then checks the label
// against the object argument and binds the arguments.
int open_local(local_class& local, grctx* program, int start, const char* label, size_t length,
               int flags, int object, param* arguments) {
    const int made = make_local(local, label, length);
    if (made < 0) return made;
    const int cls = local.cls;
    add_def(0, DEF_LOCAL_MARK);
    if ((flags & RUN_METHOD) != 0) {
        add_def(0, DEF_METHOD_MARK);
    } else {
        rem_def(0, DEF_METHOD_MARK);
    }
    if ((flags & RUN_ADD_CLASS) != 0) {
        add_def(KIND_LOCAL, cls);
    } else {
        rep_def(KIND_LOCAL, cls);
    }
    rep_def(9, (flags & RUN_METHOD) != 0 ? object : 0);
    // A program without a statement (entry 0) has no label statement to check: it runs nothing.
    if (start == 0) return 0;
    const s_ins* header = ins_at(program, start, "prg_run");
    if (header == nullptr) return recorded();
    if (object != 0 && header->code == CODE_SUBPROG) return err_tvl(114, "%.255s", label);
    if (object == 0 && header->code == CODE_METHOD) return err_tvl(113, "%.255s", label);
    if (arguments != nullptr) return cre_args(program, start, label, arguments, cls);
    if (object == 0 && header->code == CODE_SUBPROG && header->elt2 != 0)
        return err_tvl(69, "%.255s", label);
    return 0;
}

int run(res_u* result, grctx* program, const char* label, int flags, int object,
        param* arguments, int mode) {
    size_t length = 0;
    int start = start_node(program, label, flags, &length);
    if (start < 0) return start;
    local_class local;
    if ((flags & RUN_NEW_CLASS) != 0) {
        const int rc = open_local(local, program, start, label, length, flags, object, arguments);
        if (rc < 0) return rc;
    }
    grctx* chained = nullptr;  // a program a Chain statement moved to: the run holds its use
    int rc = 0;
    // The run starts without labels of its own: a label frame of its caller is not one of its.
    const int caller_base = base_labels_here();
    for (;;) {
        // The current definitions, read in place.
        if (const int local = def_list(KIND_LOCAL)[0]; (flags & RUN_LOCAL_CREATE) != 0 && local > 0)
            Clacr = local;
        else if (const int global = def_list(1)[0]; global > 0)
            Clacr = global;
        Gmr_chain = nullptr;
        Pror.pr_errlab[0] = 0;
        Pror.pr_errscr[0] = 0;
        Pror.pr_intlab[0] = 0;
        Pror.pr_intscr[0] = 0;
        rc = execute(result, program, start, mode);
        if (rc != 0 || Gmr_chain == nullptr) break;
        if (chained != nullptr) prunus(chained);
        chained = program = Gmr_chain;
        Gmr_chain = nullptr;
        start = program->gr_entry;
    }
    set_label_base(caller_base);
    if (Gmr_chain != nullptr) {
        prunus(Gmr_chain);
        Gmr_chain = nullptr;
    }
    if (chained != nullptr) prunus(chained);
    return rc;
}

}  // namespace

int renew_local_class(int cls, uint32_t group) {
    for (local_class* run = Innermost_local; run != nullptr; run = run->outer) {
        if (run->cls != cls) continue;
        if (group != 0) run->group = group;
        return 0;
    }
    return -1;
}

int prg_run(res_u* result, grctx* program, const char* label, int flags, int object,
            param* arguments, int mode) {
    if (arguments != nullptr && (flags & RUN_NEW_CLASS) == 0) return err_tvl(26, "prg_run");
    if (program == nullptr) return 0;
    const int former = Clacr;
    const int rc = run(result, program, label != nullptr ? label : "", flags, object, arguments,
                       mode);
    Clacr = former;
    if (rc < 0)
        tvl::log::trace(tvl::log::GENERAL, "prg_run(%s) return %i", label != nullptr ? label : "",
                        rc);
    return rc;
}

int x_trt(const char* script, int quiet) {
    grctx* program = nullptr;
    int rc = prg_load(script, 0, &program);
    if (rc < 0) {
        tvl::log::trace(tvl::log::GENERAL, "x_trt(%s,%i) return %i", script, quiet, rc);
        return rc;
    }
    const saved_context saved = progSaveEnvironment();
    tvl::result result{};
    rc = prg_run(reinterpret_cast<res_u*>(&result), program, "", RUN_NEW_CLASS, 0, nullptr, 1);
    result.releaseGroup();
    const int restored = progLoadEnvironment(saved.get());
    if (rc >= 0) rc = restored;
    // A transaction still open is committed, even after a failed run; the commit's result is not
    // the run's (an error it records is dropped when the run recorded none).
    if (Tralck > 0 || any_trans() != 0) {
        const int recorded_before = Errtvl;
        cmt_trans(quiet);
        if (recorded_before == 0) raz_err();
    }
    prunus(program);
    if (rc < 0) tvl::log::trace(tvl::log::GENERAL, "x_trt(%s,%i) return %i", script, quiet, rc);
    return rc;
}

int chain_i(res_u*, grctx* program, int node) {
    const s_ins* cell = ins_at(program, node, "chain_i");
    if (cell == nullptr) return recorded();
    char script[256];
    int rc = text_of(program, cell->elt1, recup_tok(3, CODE_CHAIN), script, sizeof script);
    if (rc < 0) return rc;
    grctx* next = nullptr;
    rc = prg_load(script, 0, &next);
    if (rc < 0) return rc;
    if (Gmr_chain != nullptr) prunus(Gmr_chain);
    Gmr_chain = next;
    return 0;
}

int trtcou_f(res_u* value, grctx*, s_exp*) {
    return clob_result(value, Prgcur != nullptr ? Prgcur->gr_name : "", "trtcou_f");
}

int tvlCurrentScriptName_f(res_u* value, grctx*, s_exp*) {
    std::string name = Prgcur != nullptr ? Prgcur->gr_name : "";
    const size_t slash = name.rfind('/');
    if (slash != std::string::npos) name.erase(0, slash + 1);
    if (name.size() > 254) name.resize(254);
    const size_t dollar = name.find('$');
    if (dollar != std::string::npos) name.resize(dollar);
    tvl::log::trace(tvl::log::GENERAL, "tvlCurrentScriptNames:'%s'", name.c_str());
    return clob_result(value, name, "tvlCurrentScriptName_f");
}
