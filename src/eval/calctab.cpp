// The evaluation tables: the code of each operator, literal and node cell and the handler that
// serves it. A code without a handler keeps err_f.
#include "comm/velquist_session.h"
#include "eval/calc.h"
#include "eval/evalvar.h"

namespace {

struct slot {
    int code;
    calc_fn handler;
};

// Operators and the literal loaders a table server keeps too.
constexpr slot SHARED[] = {
    {256, uminu},   {257, unot},     {258, sum},      {259, sub},     {260, prd},
    {261, tvldiv},  {262, dpow},     {263, dpow},     {264, dor},     {265, dxor},
    {266, dand},    {267, cgrth},    {268, cgreq},    {269, clsth},   {270, clseq},
    {271, cequa},   {272, cdiff},    {299, loadbool}, {302, loadint}, {303, loaddcb},
    {307, loaddte}, {378, loadstu},  {383, loaduuid}, {384, loaddtm},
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
    {309, loadvar},
    {310, loadvar},
    {329, loadvar},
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
