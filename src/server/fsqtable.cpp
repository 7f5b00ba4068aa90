/*
 * Describes the file server's requests as an automaton in three constant tables and runs each
 * request through it. fsq_an chooses the starting state from the header code and hands the tables
 * to afd_an. A transition names a node, the node names the decoder that reads the parameters, and
 * the handler at the node's own index does the work. The tables are tied together by position
 * alone, so an entry inserted in one of them shifts what the others refer to. fsq_reply_status
 * keeps results within what a status byte can carry.
 */
#include "server/fsqtable.h"

#include "foundation/log.h"
#include "server/archive.h"
#include "server/fsq_wire.h"

int Icmfsq = 0;

namespace {

// The handler of the nodes that run without decoder: does nothing.
int fsq_f0(int nob, int) { return afd_f0(nob); }

// F is a template argument, so each handler gets a call function of its own and the table needs to
// store nothing but that function. Refusal is the positive error number; fsq_reply_status negates
// it.
template <auto F, int Refusal = 26>
afd_fn reply() {
    return afd_handler(&fsq_reply<F, Refusal>::call);
}

// Command checks answer a refusal, not an internal error, for codes a status byte cannot carry.
constexpr int COMMAND_REFUSAL = 27;

}  // namespace

// The second field is the decoder. The third repeats the state given by the transitions that lead
// to the node, 0 or 48, except at node 5, where -1 ends the conversation. The fourth matters for
// the two states: it is the row of Trans_nd_tvlfilesrv where their transitions begin, 0 for state
// 0 and 29 for state 48. The other nodes hold -1 there.
const s_etn Tabnoeud_tvlfilesrv[FSQ_NODES] = {
    {nullptr, nullptr, 0, 0},         // 0: state 0
    {nullptr, xndst1, 0, -1},         // 1: in_fsq
    {nullptr, xndouf, 0, -1},         // 2: of_fsq
    {nullptr, xndsl2, 0, -1},         // 3: os_fsq
    {nullptr, xndst2, 0, -1},         // 4: op_fsq
    {nullptr, xndatm, -1, -1},        // 5: end of the conversation
    {nullptr, xndatm, 48, -1},        // 6: cl_fsq
    {nullptr, xndatm, 48, -1},        // 7: vd_fsq
    {nullptr, xndatm, 48, -1},        // 8: ff_fsq
    {nullptr, xnlatm, 48, -1},        // 9: ps_fsq
    {nullptr, xnbul1, 48, -1},        // 10: lb_fsq
    {nullptr, nullptr, 48, -1},       // 11
    {nullptr, nullptr, 48, -1},       // 12
    {nullptr, xndbf1, 48, -1},        // 13: eb_fsq
    {nullptr, nullptr, 48, -1},       // 14
    {nullptr, nullptr, 48, -1},       // 15
    {nullptr, nullptr, 48, -1},       // 16
    {nullptr, xndu1l, 48, -1},        // 17: dp_fsq
    {nullptr, xndinf, 0, -1},         // 18: pr_fsq
    {nullptr, xnsst1, 0, -1},         // 19: pt_fsq
    {nullptr, xnsatm, 0, -1},         // 20: afd_er
    {nullptr, xndu1s, 0, -1},         // 21: ma_fsq
    {nullptr, xndbl2, 48, -1},        // 22: lk_fsq
    {nullptr, xndst1, 0, -1},         // 23: ef_fsq
    {nullptr, nullptr, 0, -1},        // 24
    {nullptr, nullptr, 0, -1},        // 25
    {nullptr, nullptr, 0, -1},        // 26
    {nullptr, nullptr, 0, -1},        // 27
    {nullptr, xnd1l, 0, -1},          // 28: kp_fsq
    {nullptr, xndst2, 0, -1},         // 29: obsolete_atx_ini
    {nullptr, xngct1, 48, -1},        // 30
    {nullptr, xndst1, 48, -1},        // 31
    {nullptr, xnhda1, 48, -1},        // 32
    {nullptr, xndst1, 48, -1},        // 33: obsolete_avl_indfind
    {nullptr, xndatm, 48, -1},        // 34: obsolete_ini_avlatx
    {nullptr, xstctyp, 48, -1},       // 35: avl_get_stctyp
    {nullptr, xnsatm, 0, -1},         // 36: sy_fsq
    {nullptr, read_pid, 0, -1},       // 37: dbg_attach
    {nullptr, xndst2, 0, -1},         // 38: rn_fsq
    {nullptr, xnsst1, 0, -1},         // 39: ev_fsq
    {nullptr, xndllvr, 0, -1},        // 40: version_fsq
    {nullptr, xndsl2, 48, -1},        // 41: avl_updtree
    {nullptr, xnsst1, 0, -1},         // 42: nr_fsq
    {nullptr, xndst2, 0, -1},         // 43: ck_fsq
    {nullptr, xndst1, 0, -1},         // 44: cko_fsq
    {nullptr, xndst2, 0, -1},         // 45: usr_fsq
    {nullptr, xndst2, 0, -1},         // 46: cp_fsq
    {nullptr, xndst2, 0, -1},         // 47: mv_fsq
    {nullptr, nullptr, 48, 29},       // 48: state 48
};

// The row is the state's first row plus the request number listed in server/fsq_wire.h. General
// request 7 is row 0 + 7, {18, 0}, so node 18, pr_fsq. Open-file request 5 is row 29 + 5 = 34,
// {10, 48}, so node 10, lb_fsq. Rows therefore cannot be reordered or removed without changing
// what a peer's request number means, and adding a general request before row 29 moves the start
// of state 48.
const s_trs Trans_nd_tvlfilesrv[FSQ_TRANSITIONS] = {
    {0, 0},                                                            // 0
    {1, 0},  {2, 0},  {3, 0},  {4, 0},  {5, 0},                        // 1 to 5
    {20, 0}, {18, 0}, {19, 0}, {21, 0}, {23, 0},                       // 6 to 10
    {24, 0}, {25, 0}, {26, 0}, {27, 0}, {28, 0}, {29, 0},              // 11 to 16
    {36, 0}, {37, 0}, {38, 0}, {39, 0}, {40, 0},                       // 17 to 21
    {42, 0}, {43, 0}, {44, 0}, {45, 0}, {46, 0}, {47, 0},              // 22 to 27
    {0, 0},                                                            // 28
    {48, 48},                                                          // 29
    {6, 48},  {7, 48},  {8, 48},  {9, 48},  {10, 48}, {11, 48},        // 30 to 35
    {12, 48}, {13, 48}, {14, 48}, {15, 48}, {16, 48}, {17, 48},        // 36 to 41
    {22, 48}, {30, 48}, {31, 48}, {32, 48}, {33, 48}, {34, 48}, {35, 48},  // 42 to 48
    {41, 48},                                                          // 49
    {0, 0},                                                            // 50
};

// Indexed by node number, not by request number: general request 7 leads to node 18 and so to
// entry 18. A null entry marks a node without handler, and state 48 lies past the last entry, 47.
// The two command operations, op_fsq and cko_fsq, carry their own refusal code.
const afd_fn Trans_fn_tvlfilesrv[FSQ_HANDLERS] = {
    nullptr,                                          // 0
    reply<tvlfsq::in_fsq>(),                          // 1
    reply<tvlfsq::of_fsq>(),                          // 2
    reply<tvlfsq::os_fsq>(),                          // 3
    reply<tvlfsq::op_fsq, COMMAND_REFUSAL>(),         // 4
    afd_handler(afd_f0),                              // 5
    reply<tvlfsq::cl_fsq>(),                          // 6
    reply<tvlfsq::vd_fsq>(),                          // 7
    reply<tvlfsq::ff_fsq>(),                          // 8
    reply<tvlfsq::ps_fsq>(),                          // 9
    reply<tvlfsq::lb_fsq>(),                          // 10
    afd_handler(fsq_f0),                              // 11
    afd_handler(fsq_f0),                              // 12
    reply<tvlfsq::eb_fsq>(),                          // 13
    afd_handler(fsq_f0),                              // 14
    afd_handler(fsq_f0),                              // 15
    afd_handler(fsq_f0),                              // 16
    reply<tvlfsq::dp_fsq>(),                          // 17
    reply<tvlfsq::pr_fsq>(),                          // 18
    reply<tvlfsq::pt_fsq>(),                          // 19
    afd_handler(afd_er),                              // 20
    reply<tvlfsq::ma_fsq>(),                          // 21
    reply<tvlfsq::lk_fsq>(),                          // 22
    reply<tvlfsq::ef_fsq>(),                          // 23
    nullptr, nullptr, nullptr, nullptr,               // 24 to 27
    reply<tvlfsq::kp_fsq>(),                          // 28
    reply<obsolete_atx_ini>(),                        // 29
    nullptr, nullptr, nullptr,                        // 30 to 32
    reply<obsolete_avl_indfind>(),                    // 33
    reply<obsolete_ini_avlatx>(),                     // 34
    reply<avl_get_stctyp>(),                          // 35
    reply<tvlfsq::sy_fsq>(),                          // 36
    reply<dbg_attach>(),                              // 37
    reply<tvlfsq::rn_fsq>(),                          // 38
    reply<tvlfsq::ev_fsq>(),                          // 39
    reply<tvlfsq::version_fsq>(),                     // 40
    reply<avl_updtree>(),                             // 41
    reply<tvlfsq::nr_fsq>(),                          // 42
    reply<tvlfsq::ck_fsq>(),                          // 43
    reply<tvlfsq::cko_fsq, COMMAND_REFUSAL>(),        // 44
    reply<tvlfsq::usr_fsq>(),                         // 45
    reply<tvlfsq::cp_fsq>(),                          // 46
    reply<tvlfsq::mv_fsq>(),                          // 47
};

int fsq_reply_status(int result, int refusal) {
    // A signed byte goes down to -128, but -128 itself is replaced too. So -27 passes unchanged,
    // while -200 becomes -26 with a refusal of 26. Positive results are not limited here.
    if (result > -128) return result;
    // The trace is the only place here where the replaced number is kept, since the peer sees just
    // the refusal.
    tvl::log::trace(tvl::log::SERVER, "fsq status %d answered as %d", result, -refusal);
    return -refusal;
}

int fsq_an(int code, const unsigned char* body, int length) {
    // A header code of 0 is a general operation; another value is the number of an open file and
    // starts in the state whose requests work on that file.
    const int state = code != 0 ? FSQ_STATE_FILE : FSQ_STATE_GENERAL;
    const int r = afd_an(Tabnoeud_tvlfilesrv, Trans_nd_tvlfilesrv, Trans_fn_tvlfilesrv, Icmfsq,
                         code, state, body, length);
    // Callers learn only of failure: a negative result passes through, and a positive one is
    // flattened to 0.
    return r < 0 ? r : 0;
}
