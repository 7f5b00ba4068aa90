/*
 * Publishes a fixed table of engine variables as numbered system variables. Each row gives a
 * number, the storage, a type, a length, an element count and an access function; a row may have a
 * null storage or a null function, but no row has both null. The one function clears a buffer,
 * builds the rows on its stack and hands them to st_sys_table, whose result it returns.
 */
#include "interp/sysvar_start.h"

#include <cstring>

#include "comm/classcopy.h"
#include "comm/instvar.h"
#include "comm/sysvar.h"
#include "eval/angle.h"
#include "foundation/designation.h"
#include "foundation/log.h"
#include "foundation/tvf.h"
#include "interp/treatment.h"
#include "interp/xchservices.h"
#include "server/fsq.h"
#include "server/registry.h"
#include "server/security.h"
#include "tables/mirrored.h"
#include "tables/tabsysvar.h"
#include "values/date.h"
#include "values/layout.h"
#include "values/result.h"

int initTovrelSysVar() {
    tvl::log::trace(tvl::log::SECURITY, "initTovrelSysVar");
    // Row 90 publishes this buffer as three texts of 40 characters, so it is cleared before the
    // variable exists and no leftover bytes can show through it.
    std::memset(Hgpprg, 0, sizeof Hgpprg);
    // Two rows may share storage: 18 covers the nine texts of Vnomap, while 111 starts at
    // Vnomap[1] and covers the last eight of them.
    const sysvar_row rows[] = {
        {50, Vtvltct, TYP_CHAR, 254, 1, nullptr},
        {53, Vtvltlk, TYP_CHAR, 254, 1, nullptr},
        {114, VTrigger_p, TYP_CHAR, 254, 1, nullptr},
        {115, VTrigger_l, TYP_CHAR, 255, 1, nullptr},
        {117, VTrigger_t, TYP_CHAR, 2, 1, nullptr},
        {71, Vtvltms, TYP_CHAR, 254, 1, io_tms},
        {56, &Vtvldcs, TYP_INTEGER, 1, 1, io_long},
        {55, &Vtvlmua, TYP_INTEGER, 4, 1, io_long},
        {31, &Vtvltyp, TYP_INTEGER, 4, 1, io_long},
        {39, &V1stweekday, TYP_INTEGER, 4, 1, io_long},
        {35, &Vcbuextsiz, TYP_INTEGER, 4, 1, io_long},
        {69, &Mbfnbb, TYP_INTEGER, 4, 1, io_mbm},
        {70, &Prgmax, TYP_INTEGER, 4, 1, io_mpr},
        {111, Vnomap[1], TYP_CHAR, 13, 8, io_map},
        {18, Vnomap, TYP_CHAR, 13, 9, io_rdc},
        {27, &M_file, TYP_INTEGER, 4, 1, io_tvlmso},
        {48, nullptr, TYP_INTEGER, 1, 1, io_maxmem},
        {17, nullptr, TYP_INTEGER, 1, 1, io_qormem},
        {51, nullptr, TYP_INTEGER, 1, 1, io_maxheap},
        {72, nullptr, TYP_INTEGER, 1, 1, io_tvlftl},
        {73, nullptr, TYP_INTEGER, 1, 1, io_tvlwrb},
        {68, nullptr, TYP_CHAR, 254, 2, io_rob},
        {101, nullptr, TYP_CHAR, 254, 15, io_accfilter},
        {100, nullptr, TYP_CHAR, 254, 15, io_snpfilter},
        {54, nullptr, TYP_CHAR, 64, 16, io_tvlsti},
        {119, nullptr, TYP_CHAR, 254, 11, interchange_ops::io_sax},
        {46, Vpassword, TYP_CHARU, 255, 1, io_stuc},
        {77, Vtvlusr, TYP_CHARU, 255, 1, io_vusr},
        {79, Vtvlctx, TYP_CHAR, 255, 1, io_rdc},
        {58, Vpeeradr, TYP_CHAR, 255, 1, io_rdc},
        {45, Vdatesyst, TYP_DATE, 3, 1, nullptr},
        {52, VoriginUser, TYP_CHARU, 255, 1, io_rdstu},
        {102, Vtvlovs, TYP_CHAR, 255, 1, io_castu},
        {103, Vtvlovf, TYP_CHAR, 255, 1, io_castu},
        {104, Vbaseurl, TYP_CHAR, 255, 1, io_castu},
        {37, Vcollbaseurl, TYP_CHAR, 255, 1, io_castu},
        {60, &SecuredEnv, TYP_INTEGER, 1, 1, io_rdl},
        {59, Vtvlenvsys, TYP_CLBFILE, 1, 1, io_rdclb},
        {19, &Modang, TYP_LIBELLE, 1, 1, io_mda},
        {130, nullptr, TYP_INTEGER, 1, 1, io_fastnvalue},
        {90, Hgpprg, TYP_CHAR, 40, 3, io_hgp},
    };
    // Adding or removing a row stops the build until this count is changed with it.
    static_assert(sizeof rows / sizeof rows[0] == 41);
    return st_sys_table(rows);
}
