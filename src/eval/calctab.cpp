// The evaluation tables: the code of each operator, literal and node cell and the handler that
// serves it. A code without a handler keeps err_f.
#include "comm/velquist_session.h"
#include "eval/calc.h"
#include "eval/datefn.h"
#include "eval/evalexpr.h"
#include "eval/evalvar.h"
#include "eval/infofn.h"
#include "eval/lists.h"
#include "eval/mathfn.h"
#include "eval/strfn.h"
#include "foundation/errors.h"

namespace {

struct slot {
    int code;
    calc_fn handler;
};

// Operators, literal loaders and functions a table server keeps too.
constexpr slot SHARED[] = {
    {256, uminu},   {257, unot},     {258, sum},      {259, sub},     {260, prd},
    {261, tvldiv},  {262, dpow},     {263, dpow},     {264, dor},     {265, dxor},
    {266, dand},    {267, cgrth},    {268, cgreq},    {269, clsth},   {270, clseq},
    {271, cequa},   {272, cdiff},    {299, loadbool}, {302, loadint}, {303, loaddcb},
    {307, loaddte}, {378, loadstu},  {383, loaduuid}, {384, loaddtm},
    // 8-bit text literals are stored as string units too.
    {306, loadstu},
    // The functions a where clause or key may call on a table server: text, date, numeric
    // rounding and list functions.
    {2, time_f}, {6, timed_f}, {28, int_f}, {30, abs_f},
    {31, ar2_f}, {37, len_f}, {38, val_f}, {39, ascii_f},
    {40, year_f}, {41, year_f}, {42, year_f}, {43, nday_f},
    {44, dayn_f}, {45, numd_f}, {46, spaced_f}, {47, chrd_f},
    {48, nday_f}, {49, dayd_f}, {50, monthd_f}, {53, stringd_f},
    {54, instr_f}, {55, leftd_f}, {56, rightd_f}, {57, midd_f},
    {58, segd_f}, {59, gdat_f}, {65, pat_f}, {73, min_f},
    {74, max_f}, {75, sum_f}, {76, prd_f}, {77, avg_f},
    {78, var_f}, {79, uni_f}, {90, sigma_f}, {94, vireblc_f},
    {95, toupper_f}, {96, tolower_f}, {98, find_f}, {99, week_f},
    {100, eomonth_f}, {101, addmonth_f}, {102, aweek_f}, {115, toascii_f},
    {190, like_f},
};

// The rest of the general table.
constexpr slot GENERAL[] = {
    {312, lexpr},
    {313, liden},
    {386, loadint64},
    {233, tvlVlqEnableAppCluster_f},
    {234, tvlVlqEndpoint_f},
    {235, tvlVlqHost_f},
    {236, tvlVlqLogin_f},
    {237, tvlVlqProcess_f},
    {238, tvlVlqSession_f},
    {239, tvlVlqTimestamp_f},
    {240, tvlVlqTimezone_f},
    // String functions.
    {226, len2_f},
    {225, segd2_f},
    {200, getchar_f},
    {196, gdatetime_f},
    {191, between_f},
    // Run-time expressions.
    {89, evalue_f},
    {114, parse_f},
    // Numeric functions.
    {1, pi_f},      {9, rnd_f},     {10, sqr_f},    {11, sin_f},      {12, sin_f},
    {13, sin_f},    {14, asin_f},   {15, asin_f},   {16, asin_f},     {17, sh_f},
    {18, sh_f},     {19, sh_f},     {20, ash_f},    {21, ash_f},      {22, ath_f},
    {23, fac_f},    {24, exp_f},    {25, log_f},    {26, log_f},      {27, fix_f},
    {29, sgn_f},    {32, mod_f},    {33, arr_f},    {34, atan2_f},    {35, cnp_f},
    {36, anp_f},    {104, atxinfo_f},
    {218, setbit_f}, {219, getbit_f},
    // Date, time and UUID functions.
    {7, dated_f},
    {152, timestampd_f}, {155, uuidd_f}, {180, getuuid_f}, {193, touuid_f},
    {197, datetimed_f},
    // Variable references.
    {309, loadvar},
    {310, loadvar},
    {329, loadvar},
    // Inquiries about variables and classes.
    {64, type_f},   {81, dim_f},    {147, dim_f},   {129, clafn_f}, {130, clafn_f},
    {131, clafn2_f}, {132, clafn2_f}, {133, clafn2_f},
    {156, isopen_f},
    {184, objfunction2_f}, {185, objfunction2_f}, {187, objfunction2_f}, {188, objfunction2_f},
};

}  // namespace

void fill_reduced_calculator(calc_fn table[CALC_SLOTS]) {
    for (int i = 0; i < CALC_SLOTS; ++i) table[i] = err_f;
    for (const slot& s : SHARED) table[s.code] = s.handler;
}

calc_fn* general_calculator() {
    static calc_fn table[CALC_SLOTS];
    static const bool filled = [] {
        fill_reduced_calculator(table);
        for (const slot& s : GENERAL) table[s.code] = s.handler;
        return true;
    }();
    (void)filled;
    return table;
}

int bind_calculator(int code, calc_fn handler) {
    if (code < 0 || code >= CALC_SLOTS || handler == nullptr)
        return err_tvl(26, "bind_calculator(%d)", code);
    general_calculator()[code] = handler;
    return 0;
}
