/*
 * Registers the table layer's system variables in one call, then prepares the where analysis and
 * the SQL host. Rows with a null address have no storage here and depend on their accessor
 * function.
 */
#include "tables/filini.h"

#include <cstdlib>

#include "comm/sysvar.h"
#include "tables/fildesc.h"
#include "tables/filouv.h"
#include "tables/filsel.h"
#include "tables/tabsession.h"
#include "tables/tabsysvar.h"
#include "values/layout.h"

int32_t Vlockwait = 0;

int ini_fil() {
    // Keyword codes of the variables; the per-slot ones have one element per slot.
    const sysvar_row rows[] = {
        {1, nullptr, TYP_CHAR, 255, MAXFILE, io_fname},
        {2, Vfilenume, TYP_SHORTINT, 2, MAXFILE, io_rds},
        {3, nullptr, TYP_CHAR, 9, MAXFILE, io_fabv},
        {6, nullptr, TYP_INTEGER, 4, MAXFILE, io_trec},
        {16, &Vlockwait, TYP_INTEGER, 4, 1, io_long},
        {40, nullptr, TYP_INTEGER, 4, 1, io_mise},
        {30, &Traflg, TYP_INTEGER, 4, 1, io_rdl},
    };
    const int st = st_sys_table(rows);
    if (st < 0) return st;
    wh_ini();
    // getenv gives null when TVLHSD is not set, and that null is passed on.
    sethtqor(std::getenv("TVLHSD"));
    return 0;
}
