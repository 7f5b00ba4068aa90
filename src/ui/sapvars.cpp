/*
 * Defines the storage of the data-entry state, which ini_sap then ties to the engine: system
 * variables by number, key handlers by acknowledgement code, and two allocated work strings. Until
 * it has run, the handler slots and work-string pointers are null. A failing step ends it without
 * undoing the steps before.
 */
#include "ui/sapvars.h"

#include "comm/sysvar.h"
#include "eval/infofn.h"
#include "interp/debugvars.h"
#include "interp/treatment.h"
#include "interp/uiservices.h"
#include "ui/calculator.h"
#include "ui/mkgrid.h"
#include "ui/usertypes.h"
#include "values/result.h"
#include "values/varstr.h"

int16_t ctxinfo[CTXINFO_COUNT] = {};
sai_handler Sai_fn[SAI_SLOTS] = {};

int16_t Vtvlmxl = 9999;
int16_t Vtvlgtb = 0;
int16_t Vnolign1 = 0;
int16_t Vwsnolign = 0;
int16_t Tbnlpa = 32;
char Vzonsor[NAME_VAR_LENGTH + 1] = {};
char Vcurrbox[NAME_VAR_LENGTH + 1] = {};
char Vzonsui[ZONSUI_LENGTH + 1] = {};

varstr* Sapvs1 = nullptr;
varstr* Sapvs2 = nullptr;

namespace {

constexpr int WORK_STRING_SIZE = 4096;

// A work string in a group of its own, made once.
int work_string(varstr*& s) {
    // A string already made is kept, so calling ini_sap again neither leaks nor replaces it.
    if (s != nullptr) return 0;
    varstr* made = varalloc(0);
    if (made == nullptr) return memoryStatus();
    const int st = varinit2(made->group, made, WORK_STRING_SIZE);
    if (st < 0) {
        // s is still null here, so a later call can try again.
        varfree(made);
        return st;
    }
    s = made;
    return 0;
}

}  // namespace

int debugger(const char*, int) {
    if (Vdbgmode[0] == 0) return 0;
    const int st = inidbg(1);
    // Set even when inidbg failed; only st tells the caller.
    Vmkstat = 1;
    return st;
}

int ini_sap() {
    // The lengths of the char arrays defined above leave out the closing zero: Vzonsor has 65
    // bytes, its row says 64.
    const sysvar_row rows[] = {
        {66, &Vtvlmxl, TYP_SHORTINT, 1, 1, io_short},
        {83, &Vtvlgtb, TYP_SHORTINT, 1, 1, io_rds},
        {64, &Vmkstat, TYP_SHORTINT, 1, 1, io_short},
        {57, &Vnolign, TYP_SHORTINT, 1, 1, io_short},
        {80, &Vnolign1, TYP_SHORTINT, 1, 1, io_short},
        {92, &Vwsnolign, TYP_SHORTINT, 1, 1, io_short},
        {63, Vzoncou, TYP_CHAR, ZONCOU_LENGTH, 1, nullptr},
        {67, Vzonsor, TYP_CHAR, NAME_VAR_LENGTH, 1, nullptr},
        {65, Vzonsui, TYP_CHAR, ZONSUI_LENGTH, 1, nullptr},
        {84, Vcurrbox, TYP_CHAR, NAME_VAR_LENGTH, 1, nullptr},
        {15, &Tbnlpa, TYP_SHORTINT, 1, 1, io_short},
        {29, ctxinfo, TYP_SHORTINT, 1, CTXINFO_COUNT, io_rds},
    };
    int st = st_sys_table(rows);
    if (st < 0) return st;
    st = ini_inp();
    if (st < 0) return st;
    st = ini_ca();
    if (st < 0) return st;
    // Reached only once the variables, ini_inp and ini_ca have succeeded.
    Sai_fn[ACK_DBGR] = debugger;
    Sai_fn[ACK_CALC] = calculette;
    Io_vbp = clientGridGetSetBottomPageVariable;
    st = work_string(Sapvs1);
    if (st < 0) return st;
    return work_string(Sapvs2);
}
