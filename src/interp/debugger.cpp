/*
 * Starts and ends a debugging activation, runs the script's labels in it and words the statement
 * at which a stop occurs. inidbg() loads the script, creates a memory group with the class "LDB"
 * in it, saves the statement handlers and runs the start label; ending runs the end label, then
 * frees class and group. At a stop, traceins() hands the position, a description and LDB variables
 * to the stop label and returns what the script left in Dbgchx. Breakpoint records are allocated
 * in the activation's group, so their pointers are valid only while that group lives.
 */
#include "interp/debugger.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "comm/classes.h"
#include "comm/sysvar.h"
#include "eval/deflist.h"
#include "eval/evalvar.h"
#include "foundation/designation.h"
#include "foundation/errors.h"
#include "foundation/log.h"
#include "foundation/memgroup.h"
#include "foundation/utf.h"
#include "interp/arrays.h"
#include "interp/calls.h"
#include "interp/cells.h"
#include "interp/debugvars.h"
#include "interp/execute.h"
#include "interp/progctx.h"
#include "interp/subprog.h"
#include "interp/treatment.h"
#include "interp/value.h"
#include "store/toktab.h"
#include "values/convert.h"

uint32_t Dbggrp = 0;
int32_t Dbgcla = 0, Dbgopt = DBG_STOP_NEXT, Dbgopt1 = 0, Dbgchx = 0, Dbgccr = 0, Dbgbnb = 0,
        Dbgbnberr = 0, Dbgdbgerror = 0;
char Dbgbnf[DBG_TEXTS][DBG_TEXT_LENGTH + 1] = {};
s_dbgbrk* Breakpoints[DBG_SLOTS] = {};
char16_t Dbgtrt[128] = u"DEBUGGER", Dbgfou[128] = u"INIDBG", Dbgfef[128] = u"ENDDBG",
         Dbgfcd[128] = u"INPDBG";

namespace {

constexpr int KIND_LOCAL = 8;
constexpr int KIND_LDB = 8;
// Run flags of the labels: the start label declares into "LDB", which is then the local class,
// so that its variables last the activation; the end label runs in a local class of its own,
// the stop label too, that class put at the head of the local list.
constexpr int RUN_START = RUN_LOCAL_CREATE;
constexpr int RUN_END = RUN_CALL;
constexpr int RUN_STOP = RUN_CALL | RUN_ADD_CLASS;
constexpr int16_t BY_VALUE = 312;
constexpr int CODE_GOTO = 11, CODE_GOSUB = 12, CODE_CHAIN = 58, CODE_CALL = 99,
              CODE_SUBPROG = 100, CODE_FUNPROG = 180, CODE_LABEL = 254, CODE_ASSIGN = 255;
constexpr int EXP_VARIABLE = 309, EXP_SYSVAR = 310, EXP_IDENTIFIER = 313, EXP_TEXT = 378,
              EXP_TEXT16 = 306;
// The assignment form that copies a whole class into another.
constexpr int WHOLE_CLASS = 1;

// The system variables saved around the debugger's own runs.
struct saved_status {
    // The initializers take the snapshot when the object is declared, so it must be declared
    // before the run it protects. There is no destructor doing the rest: restore() has to be
    // called.
    uint8_t fstat = Vfstat;
    int stat1 = Vstat1;
    int16_t status = Vstatus;
    int32_t indice = Vindice;
    void restore() const {
        Vfstat = fstat;
        Vstat1 = stat1;
        Vstatus = status;
        Vindice = indice;
    }
};

// Activations started so far.
uint32_t Activations = 0;

// Instruct's entries saved when the activation started.
instr_fn Dbgifn[INSTR_SLOTS] = {};

std::string utf8_of(const char16_t* text) { return convert::utf16::utf8(text); }

int read_only(varan* v) { return err_tvl(62, "%.64s", v->name); }

int give_integer(res_u* value, int32_t number) {
    value->type = TYP_INTEGER;
    value->int_val = number;
    return 0;
}

// Accessors of "LDB".
int io_dbgccr(varan* v, int16_t*, int, res_u* value, res_u* mode) {
    // A null value asks to clear, a non-null mode to assign; both are refused, so a script can
    // only read the column that traceins() stored.
    if (value == nullptr || mode != nullptr) return read_only(v);
    return give_integer(value, Dbgccr);
}

// Shared body of the writable integers: a null value resets to 0, a null mode reads, anything else
// assigns.
int io_integer(int32_t& bound, res_u* value, res_u* mode) {
    if (value == nullptr) {
        bound = 0;
        return 0;
    }
    if (mode == nullptr) return give_integer(value, bound);
    // The conversion works on a copy, so the caller's value keeps its type, and bound changes only
    // once the conversion has succeeded.
    owned_value copy;
    int rc = rescpy(copy.get(), value);
    int number = 0;
    if (rc >= 0) rc = exintg(copy.get(), &number);
    if (rc < 0) return rc;
    bound = number;
    return 0;
}

int io_dbgopt(varan*, int16_t*, int, res_u* value, res_u* mode) {
    return io_integer(Dbgchx, value, mode);
}

int io_dbgbnb(varan*, int16_t*, int, res_u* value, res_u* mode) {
    return io_integer(Dbgbnb, value, mode);
}

int io_dbgbnf(varan* v, int16_t* ind, int n, res_u* value, res_u* mode) {
    if (n > 1 || (n == 1 && (ind[0] < 0 || ind[0] >= DBG_TEXTS)))
        return err_tvl(8, "%.64s", v->name);
    // Clearing the variable without an index empties all the texts, but resets only the records of
    // slots 0 to 99. The exception slots from 100 on have no text here and keep their records.
    // Records are zeroed in place, so pointers to them stay valid.
    if (value == nullptr && n == 0) {
        raz_bp();
        for (int slot = 0; slot < DBG_LINE_SLOTS; ++slot)
            if (Breakpoints[slot] != nullptr) *Breakpoints[slot] = s_dbgbrk{};
        return 0;
    }
    // Without an index, reading and assigning mean element 0; clearing without one has already
    // returned above.
    const int i = n == 1 ? ind[0] : 0;
    char* text = Dbgbnf[i];
    if (value == nullptr) {
        text[0] = 0;
        if (Breakpoints[i] != nullptr) *Breakpoints[i] = s_dbgbrk{};
        return 0;
    }
    if (mode == nullptr) {
        const int rc = resultAllocateVsu(value, DBG_TEXT_LENGTH + 1, "LDB");
        if (rc < 0) return rc;
        value->type = TYP_CLBFILE;
        const int copied = resultCopyStringUtf(value, text);
        return copied < 0 ? copied : 0;
    }
    if (value->type != TYP_CLBFILE) return err_tvl(10, "%.64s", v->name);
    // The text is first converted into a zero-filled buffer as large as an element. A failed
    // conversion therefore leaves the old text alone, and copying the whole buffer also wipes the
    // tail of a longer former text.
    char given[DBG_TEXT_LENGTH + 1] = {};
    const int rc = resultToUtf8Buffer(value, given, sizeof given);
    if (rc < 0) return rc;
    std::memcpy(text, given, sizeof given);
    s_dbgbrk* record = dbg_slot(i);
    // The error already recorded is preferred; -31 serves when none was.
    if (record == nullptr) return Errtvl != 0 ? -Errtvl : -31;
    // Text and record of the same index are kept in step: assigning an element also redefines and
    // enables its breakpoint.
    parse_breakpoint_text(text, std::strlen(text), record);
    return 0;
}

// Creates "LDB" and its variables in Dbggrp; the class or minus the error.
int create_ldb() {
    const int cls = gen_class(Dbggrp, "LDB", KIND_LDB, Vclblm, Vclbls, 1, 0);
    if (cls <= 0) return cls < 0 ? cls : err_tvl(26, "inidbg");
    // Each variable is tied to its global and to an accessor. DBGOPT is tied to Dbgchx, the user's
    // choice, and not to the trace mode Dbgopt. After the first failure the remaining steps are
    // skipped and the class is given up.
    int rc = cre_vet(cls, "DBGCCR", TYP_INTEGER, 4, 1, &Dbgccr, io_dbgccr);
    if (rc >= 0) rc = cre_vet(cls, "DBGOPT", TYP_INTEGER, 4, 1, &Dbgchx, io_dbgopt);
    if (rc >= 0) rc = cre_vet(cls, "DBGBNB", TYP_INTEGER, 4, 1, &Dbgbnb, io_dbgbnb);
    if (rc >= 0)
        rc = cre_vet(cls, "DBGBNF", TYP_CHARU, DBG_TEXT_LENGTH, DBG_TEXTS, Dbgbnf, io_dbgbnf);
    if (rc < 0) {
        free_class(cls);
        return rc;
    }
    return cls;
}

void forget_breakpoints() {
    Dbgbnb = Dbgbnberr = Dbgdbgerror = 0;
    // The pointers are dropped without freeing the records, whose memory belongs to Dbggrp and
    // goes with it.
    for (s_dbgbrk*& slot : Breakpoints) slot = nullptr;
}

// Runs label of the debugger script with the arguments under Dbgdbg, "LDB" added to the default
// search list; the label's status.
int run_own_label(grctx* script, const char16_t* label, param* arguments, int flags) {
    saved_status saved;
    // The former value is put back afterwards instead of 0, so a run nested in another one leaves
    // the outer setting as it was.
    const int former = Dbgdbg;
    set_dbgdbg(1);
    // The class has to be in the search list before the label runs; the matching rem_def() below
    // comes after the run whatever its status, so no entry is left behind.
    add_def(0, Dbgcla);
    tvl::result result{};
    const int rc = prc_run(reinterpret_cast<res_u*>(&result), script, utf8_of(label).c_str(),
                           arguments, 3, 0, flags, true);
    result.releaseGroup();
    rem_def(0, Dbgcla);
    set_dbgdbg(former);
    // Restored last, so that neither the label nor the clean-up after it changes the status the
    // debugged program sees.
    saved.restore();
    return rc;
}

// Common exit once the script is loaded: the trace mode returns to stopping at the next statement,
// whatever stepping was pending, and the script's use is given back. A null script means that none
// was loaded.
int finish(grctx* script, int rc) {
    Dbgopt = DBG_STOP_NEXT;
    Dbgopt1 = 0;
    if (script != nullptr) prunus(script);
    return rc;
}

int start_activation() {
    grctx* script = nullptr;
    int rc = prg_load(utf8_of(Dbgtrt).c_str(), 1, &script);
    if (rc < 0) return rc;
    // Starting again while active succeeds without a second group or class; only the trace mode is
    // reset.
    if (dbg_active()) return finish(script, 0);
    Dbggrp = tvg_get(nullptr, nullptr, tvg::DEBUG_BUFFERS, "Debugger");
    if (Dbggrp == 0) return finish(script, Vstat1 != 0 ? -Vstat1 : -31);
    Dbgcla = create_ldb();
    if (Dbgcla < 0) {
        rc = Dbgcla;
        Dbgcla = 0;
        // A class that was made and then failed took the group with it.
        if (tvg_if(Dbggrp) != 0) tvg_free(Dbggrp);
        Dbggrp = 0;
    } else {
        // The local list is saved because LDB is added to it just for the start label, whose
        // declarations must land in that class. It is put back whether or not the label succeeds.
        int32_t locals[DEF_ENTRIES + 1] = {};
        get_def(KIND_LOCAL, locals, DEF_ENTRIES + 1);
        add_def(KIND_LOCAL, Dbgcla);
        // Counted before the start label runs, so dbg_activation() already gives the new number
        // inside it.
        ++Activations;
        set_trace(0, Dbgifn);
        rc = run_own_label(script, Dbgfou, nullptr, RUN_START);
        set_def(KIND_LOCAL, locals);
        if (rc < 0) {
            // A failed start label undoes the activation: the saved handlers are handed back and
            // class and group are forgotten, after which dbg_active() is false.
            ini_instr(Dbgifn);
            free_class(Dbgcla);
            Dbgcla = 0;
            Dbggrp = 0;
        }
    }
    forget_breakpoints();
    return finish(script, rc < 0 ? rc : 0);
}

int end_activation() {
    // Without an activation there is nothing to end: the script is not loaded, so that a program
    // error in an installation without one keeps its own error as the one reported.
    if (!dbg_active()) return finish(nullptr, 0);
    grctx* script = nullptr;
    int rc = prg_load(utf8_of(Dbgtrt).c_str(), 1, &script);
    // When the script cannot be loaded, the function returns before touching anything, so the
    // activation is still there.
    if (rc < 0) return rc;
    {
        ini_instr(Dbgifn);
        // The end label runs while LDB still exists, since run_own_label() adds that class to the
        // search list; it can only be freed afterwards. A failing label does not stop the
        // clean-up, its error being returned at the end.
        rc = run_own_label(script, Dbgfef, nullptr, RUN_END);
        ini_instr(Dbgifn);
        raz_bp();
        free_class(Dbgcla);
        // Freeing the class may already have released the group, hence the test before freeing it.
        if (tvg_if(Dbggrp) != 0) tvg_free(Dbggrp);
        Dbggrp = 0;
        Dbgcla = 0;
        forget_breakpoints();
    }
    return finish(script, rc < 0 ? rc : 0);
}

// A value argument holding a text.
int text_argument(param& p, const std::string& text) {
    // The kind is set before the allocation, so the release loop in traceins() also reaches an
    // argument whose allocation or copy failed.
    p.kind = BY_VALUE;
    auto* out = reinterpret_cast<tvl::result*>(&p.value);
    int rc = out->allocateClob(static_cast<int>(text.size()) + 255, "chaine variable, tracins");
    if (rc < 0) return Errtvl != 0 ? -Errtvl : rc;
    p.value.type = TYP_CLBFILE;
    rc = resultCopyStringUtf(&p.value, text);
    return rc < 0 ? rc : 0;
}

// A by-reference argument of the LDB variable name.
int ldb_argument(param& p, const char* name) {
    // The variable is looked up in Dbgcla itself, so another class holding the same name cannot be
    // picked by mistake.
    varan* var = cher_var(Dbgcla, name);
    if (var == nullptr) return recorded();
    const int rc = parinf(var, nullptr, nullptr, 0, &p);
    p.mode = 102;
    return rc < 0 ? rc : 0;
}

// The text constant starting at unit n of the program's string constants ("" outside them).
std::string text_constant(const grctx* program, int n) {
    const s_gcl& c = program->gr_stu;
    // The bound gc_cmx is inclusive: it is the last unit that may be read. The scan below stops
    // there even without a terminating zero. With "run" in units 4 to 6 and a zero in unit 7, n =
    // 4 gives end = 7 and a view of 3 units.
    if (n < 0 || static_cast<uint32_t>(n) > c.gc_cmx || c.gc_data == nullptr) return {};
    const auto* units = reinterpret_cast<const char16_t*>(c.gc_data);
    uint32_t end = static_cast<uint32_t>(n);
    while (end <= c.gc_cmx && units[end] != 0) ++end;
    return convert::utf16::utf8(std::u16string_view(units + n, end - static_cast<uint32_t>(n)));
}

// The bracketed text of the class of a reference cell, and the name of its variable.
int reference_text(grctx* program, int node, std::string& out, bool keyword) {
    s_exp* reference = exp_at(program, node, "insdsc");
    if (reference == nullptr) return recorded();
    unsigned class_reference = 0, identifier = 0;
    int16_t indexes[VAR_MAX_INDEXES] = {};
    int rc = varexp_info(program, reference, &class_reference, &identifier, indexes);
    if (rc < 0) return rc;
    int kind = 0;
    const char* abbreviation = nullptr;
    const char* name = nullptr;
    rc = var_id(program, static_cast<int>(class_reference), static_cast<int>(identifier), &kind,
                &abbreviation, &name, nullptr);
    if (rc < 0) return rc;
    char bracketed[300] = {};
    clanid(kind, abbreviation, bracketed);
    // The text is appended, so the caller must pass an empty string; insdsc() clears it first. For
    // a class text "[X]" and the name "COUNT" the result is "[X]COUNT = ...", or just "[X]COUNT"
    // when keyword is true.
    out += bracketed;
    out += name != nullptr ? name : "";
    if (!keyword) out += " = ...";
    return 0;
}

}  // namespace

// The group is asked for as well because its number can remain in Dbggrp after the group itself
// has gone.
bool dbg_active() { return Dbggrp != 0 && Dbgcla != 0 && tvg_if(Dbggrp) != 0; }

uint32_t dbg_activation() { return Activations; }

s_dbgbrk* dbg_slot(int slot) {
    // The activation is tested too, since a record created without one would have no group to live
    // in.
    if (slot < 0 || slot >= DBG_SLOTS || !dbg_active()) {
        err_tvl(26, "dbg_slot");
        return nullptr;
    }
    if (Breakpoints[slot] == nullptr) {
        void* block = tvg_malloc(Dbggrp, sizeof(s_dbgbrk));
        if (block == nullptr) return nullptr;
        // The record is built in place in the group's memory and value-initialized, which gives
        // type 0, a free record. It must not be deleted singly.
        Breakpoints[slot] = new (block) s_dbgbrk{};
    }
    return Breakpoints[slot];
}

void parse_breakpoint_text(const char* text, size_t length, s_dbgbrk* record) {
    *record = s_dbgbrk{};
    record->state = 1;
    // The scan stops at the first zero byte or at length, so the text need not be terminated.
    const std::string given(text, strnlen(text, length));
    if (!given.empty() && given[0] == 1) {
        record->type = 1;
        tvl::copy_into(given.substr(1), record->condition);
        return;
    }
    if (!given.empty() && given[0] == 3) {
        record->type = 2;
        return;
    }
    record->type = 1;
    // The text is cut at the first colon. "PROG:12" puts the canonical form of "PROG" in program
    // and 12 in line; "12" leaves program empty, which matches every program.
    const size_t colon = given.find(':');
    if (colon != std::string::npos) {
        s_chf chf;
        dcpcan(&chf, given.substr(0, colon).c_str());
        putnmf(record->program, &chf);
    }
    const std::string digits = colon == std::string::npos ? given : given.substr(colon + 1);
    const long line = std::strtol(digits.c_str(), nullptr, 10);
    // Values outside the range become 0, meaning no line, and are not clamped: where long has 64
    // bits, 3000000000 gives 0. So does a text without digits, such as "PROG:".
    record->line = static_cast<int32_t>(line < -2147483647 ? 0 : line > 2147483647 ? 0 : line);
}

std::string dbg_program_name(const grctx* program) {
    if (program == nullptr) return {};
    s_chf chf;
    dcpcan(&chf, program->gr_name);
    char out[256] = {};
    putnmf(out, &chf);
    return out;
}

// Only the texts are emptied; the records in Breakpoints are left to the caller.
void raz_bp() { std::memset(Dbgbnf, 0, sizeof Dbgbnf); }

int dbgeff() { return 0; }

int inidbgvar() {
    // The length 127 leaves the last unit of each 128-unit array for the terminating zero.
    const sysvar_row rows[] = {{120, Dbgtrt, TYP_CHARU, 127, 1, io_stuc},
                               {121, Dbgfou, TYP_CHARU, 127, 1, io_stuc},
                               {122, Dbgfef, TYP_CHARU, 127, 1, io_stuc},
                               {123, Dbgfcd, TYP_CHARU, 127, 1, io_stuc}};
    return st_sys_table(rows);
}

int inidbg(int flag) {
    tvl::log::trace(tvl::log::GENERAL, "inidbg(%d)", flag);
    return flag != 0 ? start_activation() : end_activation();
}

int traceins(grctx* program, int node) {
    // Only programs of these three kinds open the dialogue. For others the node is merely checked
    // against the length of the instruction container, and 0 is returned, which is none of the
    // trace modes.
    if (program->gr_kind != 'r' && program->gr_kind != 's' && program->gr_kind != 't') {
        if (node > gcl_container_length(&program->gr_ins)) return err_tvl(26, "step_i");
        return 0;
    }
    int line = 0, column = 0;
    posnod(program, node, &line, &column);
    // Stored before the label runs, because the script gets the column by reading DBGCCR and not
    // as an argument.
    Dbgccr = column;
    // A node without a source line causes no stop.
    if (line == 0) return 0;
    grctx* script = nullptr;
    int rc = prg_load(utf8_of(Dbgtrt).c_str(), 1, &script);
    if (rc < 0) return rc;
    std::string description;
    rc = insdsc(program, node, description);
    // Zero-filled, so that after an early failure the arguments not yet reached have no by-value
    // kind and the release loop passes over them. Each later step runs only if the former ones
    // succeeded, and all paths meet at that loop.
    param arguments[7] = {};
    if (rc >= 0) rc = text_argument(arguments[0], program->gr_name);
    if (rc >= 0) {
        arguments[1].kind = BY_VALUE;
        give_integer(&arguments[1].value, line);
    }
    if (rc >= 0) rc = text_argument(arguments[2], description);
    if (rc >= 0) rc = ldb_argument(arguments[3], "DBGBNB");
    if (rc >= 0) rc = ldb_argument(arguments[4], "DBGBNF");
    if (rc >= 0) rc = ldb_argument(arguments[5], "DBGOPT");
    if (rc >= 0) rc = run_own_label(script, Dbgfcd, arguments, RUN_STOP);
    prunus(script);
    for (param& p : arguments)
        if (p.kind == BY_VALUE) reinterpret_cast<tvl::result*>(&p.value)->releaseGroup();
    if (rc < 0) return rc;
    // The script answers by assigning DBGOPT, whose accessor writes Dbgchx. The choice is copied
    // before the activation may be ended below.
    const int choice = Dbgchx;
    if (choice == DBG_QUIT) {
        // Quitting ends the activation here, after the script and the arguments were released; the
        // caller still receives DBG_QUIT.
        rc = inidbg(0);
        if (rc < 0) return rc;
    }
    return choice;
}

int insdsc(grctx* program, int node, std::string& out) {
    const s_ins* cell = ins_at(program, node, "insdsc");
    if (cell == nullptr) return recorded();
    const int code = cell->code;
    out.clear();
    if (code == 0) {
        out = "Nop";
        return 0;
    }
    if (code < 1 || code > INSTR_SLOTS) {
        out = "??? " + std::to_string(code) + " ???";
        return 0;
    }
    const char* keyword = recup_tok(3, code);
    const std::string word = keyword != nullptr ? keyword : "";
    const auto name_at = [&](int offset) -> std::string {
        // Offset 0 or one beyond the identifier table gives an empty name, so a damaged cell still
        // gets a description.
        if (offset <= 0 || offset >= static_cast<int>(program->gr_ide.gc_cmx)) return {};
        return gt_cide(program, offset);
    };
    switch (code) {
    case CODE_GOTO:
    case CODE_GOSUB:
        out = word + " $" + name_at(cell->elt1);
        return 0;
    case CODE_CHAIN: {
        // A script named by an identifier; a computed name is not evaluated for a description.
        const s_exp* name = exp_at(program, cell->elt1, "insdsc");
        if (name == nullptr) return recorded();
        // The dots remain for any name that is neither an identifier nor a text constant.
        std::string script = "...";
        if (name->code == EXP_IDENTIFIER) script = name_at(name->objectId);
        if (name->code == EXP_TEXT || name->code == EXP_TEXT16) script = text_constant(program, name->objectId);
        out = word + " " + script;
        return 0;
    }
    case CODE_CALL:
    case CODE_SUBPROG:
    case CODE_FUNPROG:
        // A Call whose label is computed names it "...".
        out = word + " " + ((cell->flag & 2) != 0 && code == CODE_CALL ? "..." : name_at(cell->elt1));
        return 0;
    case CODE_LABEL:
        out = "Label $" + name_at(cell->elt1);
        return 0;
    case CODE_ASSIGN: {
        if (cell->flag == WHOLE_CLASS) {
            const auto class_text = [&](int c) -> std::string {
                // A class number outside the program's table is shown as empty brackets and is not
                // looked up.
                if (c <= 0 || c > static_cast<int>(program->gr_cla.gc_cmx)) return "[]";
                char text[300] = {};
                clag_nom(program, gt_cla(program, c)->ca_class, gt_cla(program, c)->ca_sclas, text);
                return text;
            };
            out = class_text(cell->elt1) + " = " + class_text(cell->elt2);
            return 0;
        }
        const s_exp* target = exp_at(program, cell->elt1, "insdsc");
        if (target == nullptr) return recorded();
        // An ordinary variable is shown with " = ..." after it, the assigned value being left out;
        // a system variable is shown by class and name alone.
        if (target->code == EXP_VARIABLE) return reference_text(program, cell->elt1, out, false);
        if (target->code == EXP_SYSVAR) return reference_text(program, cell->elt1, out, true);
        // Any other target (a member of an object, among others) is described by the
        // statement's keyword, so that a stop there shows and runs like any other.
        out = word;
        return 0;
    }
    default:
        out = word;
        return 0;
    }
}
