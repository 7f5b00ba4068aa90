#include "interp/execute.h"

#include <csignal>
#include <cstdio>
#include <ctime>

#include "comm/channel.h"
#include "comm/sysvar.h"
#include "eval/calc.h"
#include "eval/deflist.h"
#include "foundation/callstack.h"
#include "foundation/errors.h"
#include "foundation/log.h"
#include "foundation/memgroup.h"
#include "foundation/signal.h"
#include "foundation/watch.h"
#include "interp/allocgroup.h"
#include "interp/arrays.h"
#include "interp/calls.h"
#include "interp/debugger.h"
#include "interp/filestmt.h"
#include "interp/forloop.h"
#include "interp/gosub.h"
#include "interp/colstmt.h"
#include "interp/keys.h"
#include "interp/lboxstmt.h"
#include "interp/linkstmt.h"
#include "interp/lockstmt.h"
#include "interp/methods.h"
#include "interp/objects.h"
#include "interp/optvllisten.h"
#include "interp/patchline.h"
#include "interp/procinfo.h"
#include "interp/handlers.h"
#include "interp/progctx.h"
#include "interp/progerr.h"
#include "interp/razkill.h"
#include "interp/recstmt.h"
#include "interp/report.h"
#include "interp/binstmt.h"
#include "interp/seqstmt.h"
#include "interp/sqlstmt.h"
#include "interp/session_end.h"
#include "interp/subprog.h"
#include "interp/transaction.h"
#include "interp/systemstmt.h"
#include "interp/treatment.h"
#include "interp/tablefor.h"
#include "interp/uiservices.h"
#include "interp/value.h"
#include "interp/xchservices.h"
#include "store/driver.h"
#include "store/exectrace.h"
#include "store/pass2.h"
#include "store/source.h"
#include "store/toktab.h"
#include "tables/seqio.h"
#include "tables/srvtrace.h"

instr_fn Inst_set[INSTR_SLOTS] = {};
instr_fn Instruct[INSTR_SLOTS] = {};
program_hook Trtpfn = nullptr;
grctx* Newgmr = nullptr;
int Exe_count = 0;
volatile int Interruption = 0;

namespace {

constexpr tvl::log::channel TRACE = tvl::log::GENERAL;

// Runs nest through calls, texts run by Clbexecute and hooks; each level takes a few KB of the
// process stack (about 3 KB in an optimised build), so the depth is bounded well inside it.
constexpr int MAX_RUNS = 1024;
int Runs = 0;  // runs of execute under way

// Handlers of a higher layer, stored by reg_instr and kept by every ini_trt.
instr_fn Registered[INSTR_SLOTS] = {};

struct entry {
    int code;
    instr_fn handler;
};

// The statement handler table: every code that does not only mark a place in a statement.
constexpr entry TABLE[] = {
    {1, for_i},          {3, next_i},         {5, while_i},        {6, goto_i},
    {7, if_i},           {11, goto_i},        {12, gosub_i},       {13, end_i},
    {14, return_i},      {15, delete_i},      {16, read_i},        {17, write_i},
    {18, rewrite_i},     {19, look_i}, {20, file_i}, {21, provisional_i},
    {22, trt_i},         {23, provisional_i}, {24, listbox_i}, {25, provisional_i},
    {27, system_i},      {33, amen_i},        {34, provisional_i}, {36, decla_i},
    {37, decla_i},       {38, decla_i},       {39, provisional_i}, {40, provisional_i},
    {41, lock_i},        {42, unlock_i},      {43, read_i},        {44, edt_i},
    {45, reb_i},         {46, edt_i},         {47, openio_i},      {48, openio_i},
    {49, wrseq_i},       {50, rdseq_i},       {51, onerrgo_i},     {52, resume_i},
    {53, itm_i},         {54, inter_i},       {55, inter_i},       {57, default_i},
    {58, chain_i}, {59, dbgaff_i}, {60, raz_i}, {61, kill_i},
    {62, stinfops_i},    {63, columns_i}, {64, provisional_i}, {65, provisional_i},
    {67, provisional_i}, {69, decla_i},       {70, decla_i},       {71, decla_i},
    {72, decla_i},       {73, decla_i},       {74, decla_i},       {77, trbegin_i},
    {78, commit_i},      {79, rollback_i}, {80, onintgo_i},     {81, openio_i},
    {83, break_i},       {84, case_i},        {86, gtseq_i},        {87, putseq_i},
    {89, seek_i},        {90, system_i},      {91, until_i},       {97, system_i},
    {98, fillbox_i}, {99, call_i}, {101, onkey_i}, {105, provisional_i},
    {106, sleep_i},      {107, assig_i},     {108, choose_i}, {111, filter_i},
    {117, provisional_i}, {118, provisional_i}, {119, provisional_i}, {120, system_i},
    {121, provisional_i}, {124, ouvsock_i},     {125, sorta_i},       {126, insdela_i},
    {127, insdela_i},     {128, link_i},        {129, provisional_i}, {131, provisional_i},
    {132, provisional_i}, {134, tvlcod_i}, {135, provisional_i}, {136, provisional_i},
    {137, provisional_i}, {138, provisional_i}, {139, provisional_i}, {140, provisional_i},
    {141, provisional_i}, {143, provisional_i}, {144, provisional_i}, {145, provisional_i},
    {146, provisional_i}, {148, provisional_i}, {149, update_i},     {150, onevent_i},
    {151, setlbox_i},     {152, listbox_i},     {153, pick_i},        {154, listbox_i},
    {155, provisional_i}, {156, itm_i},       {157, stinfops_i}, {158, system_i},
    {159, blk_i},         {160, provisional_i}, {161, provisional_i}, {162, setlbox_i},
    {163, system_i},      {164, system_i},      {165, provisional_i}, {166, sql_i},
    {170, nap_i},        {172, assign_i},     {173, system_i},      {174, system_i},
    {175, system_i},      {177, provisional_i}, {178, provisional_i}, {181, decla_i},
    {182, anasql_i},      {183, provisional_i}, {184, provisional_i}, {185, provisional_i},
    {186, setbfn_i},      {187, decla_i},     {188, exesql_i},      {189, decla_i},
    {190, provisional_i}, {192, iomod_i},       {193, provisional_i}, {194, provisional_i},
    {195, provisional_i}, {196, provisional_i}, {198, provisional_i}, {199, provisional_i},
    {200, stinfops_i},    {201, system_i},      {202, provisional_i}, {203, provisional_i},
    {204, provisional_i}, {205, provisional_i}, {206, provisional_i}, {207, provisional_i},
    {208, provisional_i}, {209, provisional_i}, {210, provisional_i}, {211, provisional_i},
    {212, ouvtvllisten_i}, {213, decla_i},     {214, metd_i}, {215, append_i},
    {216, provisional_i}, {217, provisional_i}, {218, provisional_i}, {219, provisional_i},
    {220, provisional_i}, {221, provisional_i}, {222, provisional_i}, {223, provisional_i},
    {224, provisional_i}, {225, provisional_i}, {226, provisional_i}, {227, provisional_i},
    {228, provisional_i}, {229, clbexecute_i}, {230, repsta_i},      {231, repsta_i},
    {232, free_i},       {234, provisional_i}, {235, fflush_i},      {236, write_i},
    {237, provisional_i}, {238, closecom_i},     {239, provisional_i}, {240, decla_i},
    {241, decla_i},      {242, rewritek_i},    {243, deletek_i}, {244, logic_close_i},
    {246, freegroup_i},   {247, freeze_i}, {248, untrust_i}, {251, readPatchLine},
    {255, assign_i},     {256, decla_i},
};
static_assert(sizeof TABLE / sizeof TABLE[0] == 198);

int internal(int code, int line, const char* function) {
    return err_tvl(static_cast<int16_t>(code), "%s:%d.%s", "src/interp/execute", line, function);
}

// Switches to the program a handler transferred control to, Newgmr, when one did (the hook sees
// a change of program only).
grctx* switch_program(grctx* program) {
    grctx* former = program;
    program = Newgmr;
    Newgmr = nullptr;
    if (Trtpfn != nullptr && program != former) {
        Trtpfn(nullptr);
        Trtpfn(program);
    }
    return program;
}

}  // namespace

// The group of the interpreter's stacks, the treatments' 4,096-byte work string in it, and the
// group of the action tables.
uint32_t Stack_group = 0;
char* Tiovst = nullptr;
uint32_t Grpact = 0;

int ini_trt(program_hook hook) {
    Stack_group = tvg_get(nullptr, nullptr, tvg::STACK_BUFFERS, "For, Gosub, etc");
    if (Stack_group == 0 && Errtvl != 0) return -Errtvl;
    if (Stack_group != 0) {
        int rc = ini_gosub_stacks(Stack_group);
        if (rc < 0) return rc;
        Trtpfn = hook;
        const sysvar_row tvlium[] = {{93, &Asctyp, TYP_LIBELLE, 1, 1, nullptr}};
        rc = st_sys_table(tvlium);
        if (rc >= 0) rc = ini_io();
        if (rc >= 0) rc = ini_arrays();
        if (rc >= 0) rc = interchange_ops::ini_ldap();
        if (rc >= 0) rc = ini_pr(500);
        if (rc < 0) return rc;
        Tiovst = static_cast<char*>(tvg_malloc(Stack_group, 4096));
        if (Tiovst == nullptr) return Errtvl != 0 ? -Errtvl : -31;
        Tiovst[0] = 0;
    }
    for (instr_fn& h : Inst_set) h = nop_i;
    for (const entry& e : TABLE) Inst_set[e.code] = e.handler;
    for (int code = 0; code < INSTR_SLOTS; ++code)
        if (Registered[code] != nullptr) Inst_set[code] = Registered[code];
    ini_instr(Inst_set);
    collect_call_stack = collect_interp_call_stack;
    inidbgvar();
    Grpact = tvg_get(nullptr, nullptr, tvg::SCRIPTS, "Event");
    if (Grpact == 0) return Errtvl != 0 ? -Errtvl : -31;
    return 0;
}

void ini_instr(const instr_fn* table) {
    if (table == nullptr || table[0] == nullptr) return;
    for (int code = 0; code < INSTR_SLOTS; ++code)
        Instruct[code] = table[code] != nullptr ? table[code] : nop_i;
}

void set_instr(int code, instr_fn handler) {
    if (code >= 0 && code < INSTR_SLOTS) Instruct[code] = handler != nullptr ? handler : nop_i;
}

void set_trace(int code, instr_fn* save) {
    const int first = code == 0 ? 0 : code;
    const int last = code == 0 ? INSTR_SLOTS - 1 : code;
    if (first < 0 || last >= INSTR_SLOTS) return;
    for (int c = first; c <= last; ++c) {
        if (save != nullptr) save[c] = Instruct[c];
        Instruct[c] = trac_i;
    }
}

int reg_instr(int code, instr_fn handler) {
    if (code < 0 || code >= INSTR_SLOTS || handler == nullptr)
        return err_tvl(26, "reg_instr(%d)", code);
    Registered[code] = handler;
    if (Inst_set[0] != nullptr) {
        Inst_set[code] = handler;
        Instruct[code] = handler;
    }
    return 0;
}

int nop_i(res_u*, grctx* program, int node) { return gt_ins(program, node)->next; }

namespace {

// The statement table is called unchecked: until a host installs its handlers every entry steps
// over its statement. Only empty entries are filled, whatever order the start-up runs in.
[[maybe_unused]] const bool Instruct_filled = [] {
    for (instr_fn& handler : Instruct)
        if (handler == nullptr) handler = nop_i;
    return true;
}();

}  // namespace

int provisional_i(res_u*, grctx* program, int node) {
    const int code = gt_ins(program, node)->code;
    return err_tvl(4, "%s", recup_tok(3, code));
}

int addtrs(grctx* program, int node) {
    if (Tvltrs == 0) return 0;
    int line = 0, column = 0;
    posnod(program, node, &line, &column);
    // A long name is cut so that the line number always fits.
    std::snprintf(Srvtrs, sizeof Srvtrs, "%.242s(%i)", program != nullptr ? program->gr_name : "",
                  line);
    return Tvltrs;
}

int get_script_context(char* buffer) {
    int line = 0, column = 0;
    posnod(Dbgprgcur, Dbgnodcur, &line, &column);
    // A long name is cut so that the line number always fits.
    std::snprintf(buffer, 256, "%.242s(%d)", Dbgprgcur != nullptr ? Dbgprgcur->gr_name : "", line);
    return 0;
}

void request_interruption() {
    Interruption = 1;
    set_watch(watch::INTERRUPTION, true);
}

const char* get_newgmr_nam(const char* name) { return Newgmr != nullptr ? Newgmr->gr_name : name; }

int execute(res_u* result, grctx* program, int node, int top) {
    if (Runs >= MAX_RUNS) return err_tvl(38, "execute: %d nested runs", MAX_RUNS);
    const int for_depth = getFor1Top();
    const int for3_depth = gt_f3top();
    const int gosub_depth = gt_gtop();
    if (for_depth < 0) return for_depth;
    if (for3_depth < 0) return for3_depth;
    if (gosub_depth < 0) return gosub_depth;
    // The position goes back to the caller's when the run ends: the program may be freed after
    // it, and an error recorded later reads the position for its call stack.
    const statement_position caller = Current_position;
    const int caller_floor = set_run_floor(gosub_depth);
    ++Runs;
    if (Trtpfn != nullptr) Trtpfn(program);
    time_t second = std::time(nullptr);
    int status = 0;
    int value = 0;
    // One word stands for the rare work around a statement while none of it is on. It is read
    // again after each statement, and after whatever rare work may switch some of it.
    unsigned watched = watched_work();
    while (node > 0) {
        if (watched != 0 && Interruption == 1) {
            tvl::log::trace(TRACE, "Program interruption : inidbg is launched");
            set_watch(watch::INTERRUPTION, false);
            Interruption = 0;
            inidbg(1);
            raz_err();
            watched = watched_work();
        }
        if (watched != 0 && Test_socket != 0) {
            if (Exe_count > 9999) {
                status = com_is_alive(Tcomid, Velquist);
                Exe_count = 0;
                if (status == 0) {
                    tvl::log::trace(TRACE, "execute st:%i => sisignal(SIGHUP)", status);
                    sisignal(SIGHUP);
                }
            } else {
                ++Exe_count;
            }
        }
        if (node > static_cast<int>(program->gr_ins.gc_cmx)) {
            status = internal(26, __LINE__, "execute");
            break;
        }
        Prgcur = program;
        Nodcur = node;
        if (watched == 0 || Dbgdbg == 0) {
            Dbgprgcur = program;
            Dbgnodcur = node;
        }
        const s_ins* cell = gt_ins(program, node);
        const int code = cell->code;
        // A code beyond the table comes only from a damaged program: nothing of it runs.
        if (code < 0 || code >= INSTR_SLOTS) {
            status = internal(26, __LINE__, "execute");
            break;
        }
        if (watched != 0) {
            if (Tvltrs != 0) addtrs(program, node);
            trace::node(program, node, code);
        }
        value = Instruct[code](result, program, node);
        watched = watched_work();
        if (watched != 0 && value >= 0 && Pror.pr_inter != 0) {
            const time_t now = std::time(nullptr);
            if (now != second) {
                second = now;
                status = ui_ops::ridint();
                if (status < 0) {
                    value = status;
                } else if (status > 0) {
                    value = run_interruption(program, node, value, &status);
                }
                watched = watched_work();
            }
        }
        if (value < 0) {
            tvl::log::trace(TRACE, "Instruct[%d] failed with error %d", code, value);
            value = execerprg(program, node, -value, top);
            watched = watched_work();
        }
        if (Newgmr != nullptr) {
            program = switch_program(program);
            watched = watched_work();
        }
        node = value;
    }
    // Each stack the run left as it found it needs no unwinding (most runs, a Call's among them).
    int unwound = gt_f3top() != for3_depth ? dep_f3(for3_depth) : 0;
    if (unwound < 0 && status >= 0) status = unwound;
    unwound = getFor1Top() != for_depth ? dep_f1(for_depth) : 0;
    if (unwound < 0 && status >= 0) status = unwound;
    unwound = gt_gtop() != gosub_depth ? dep_gs(program, gosub_depth) : 0;
    if (unwound < 0 && status >= 0) status = unwound;
    set_run_floor(caller_floor);
    --Runs;
    if (top != 0) {
        const int ended = dbgeff();
        if (ended < 0 && status >= 0) status = ended;
    }
    if (Trtpfn != nullptr) Trtpfn(nullptr);
    Current_position = caller;
    if (status < 0) {
        tvl::log::trace(TRACE, "execute return %i", status);
        return status;
    }
    return value < 0 ? value : 0;
}

int clbexecute_i(res_u* result, grctx* program, int node) {
    const s_ins* cell = gt_ins(program, node);
    owned_value text;
    int rc = evalue(text.get(), program, cell->elt2);
    if (rc < 0) return rc;
    if (text.v.type != TYP_CLBFILE) return internal(26, __LINE__, "clbexecute_i");
    const std::u16string units = text.v.toU16string();
    // An error line of a text run at run time is read from the text being compiled: the one
    // of an enclosing text comes back when this one has run.
    const char16_t* enclosing_text = Src_txt16;
    rc = clb_valgct(units.c_str(), 'T', 't');
    // Above release 'R' the class-based generator compiled the text and finished its cells, as
    // it does for a script file; the second pass belongs to the legacy grammar's cells and
    // would link the finished blocks again.
    if (rc >= 0 && getTvlDefaultVersion() <= 'R') rc = Grammar_pass2(&Gct, 1, 't');
    // The text runs as a program of its own: a Clbexecute or a validation inside it compiles
    // into the scratch program again while this one still runs.
    grctx own = Gct;
    Gct = grctx{};
    if (rc >= 0) {
        set_program_name(&own, "Just In Time Script");
        own.gr_kind = 't';
        // The compiler stores a block's closing cells before its opening one: the run starts
        // at the program's entry, not at its first cell.
        rc = execute(result, &own, own.gr_entry, 0);
    }
    if (own.gr_group != 0) Grammar_free(&own);
    Src_txt16 = enclosing_text;
    return rc < 0 ? rc : cell->next;
}
