#include "tables/fsrdisp.h"

#include <array>
#include <chrono>
#include <span>

#include "comm/channel.h"
#include "comm/request.h"
#include "eval/calc.h"
#include "foundation/errors.h"
#include "server/security.h"

int Icomfs = 1;
int Fsralb = 1;
uint8_t fDBIDENT3 = 0;
int Nutmsk = 255;

namespace {

// Start states of the two request contexts.
constexpr int GLOBAL_STATE = 0;
constexpr int TABLE_STATE = 64;

constexpr s_etn node(afd_dec_fn decoder, int next) { return {nullptr, decoder, next, -1}; }

}  // namespace

// Nodes 62 and 63 (requests G24 and G25) fall back to state 62. That state has a transition base
// under which no transition expects it, so a further code in their frame is refused as an
// unknown request instead of being retried there for ever.
const s_etn Tabnoeud_fsarq[FSR_NODES] = {
    {nullptr, nullptr, GLOBAL_STATE, 0},  // 0: start of a global request
    node(fsr_st, 0),      node(fsr_op, 0),      node(xndatm, 0),      node(xndatm, 0),
    node(xndatm, 0),      node(xndu1s, 0),      node(fsr_ss, 0),      node(xndcls, -1),
    node(fsr_cd, 0),      node(xnsatm, 0),      node(xndatm, 0),      node(xndust3, 0),   // 1-12
    node(fsr_rd, 64),     node(fsr_wr, 64),     node(fsr_rw, 64),     node(xnlatm, 64),
    node(xndatm, 64),     node(xndatm, 64),     node(xnlatm, 64),     node(xnlatm, 64),
    node(nullptr, 64),    node(xnlatm, 64),     node(xndatm, 64),     node(fsr_ck, 64),   // 13-24
    node(fsr_cs, 64),     node(xndub2, 64),     node(fsr_ln, 64),     node(xndub1, 64),
    node(xndub1, 64),     node(fsr_up, 64),     node(fsr_of, 64),     node(nullptr, 64),
    node(fsr_ci, 64),     node(xndsl2, 64),     node(fsr_es, 0),      node(xnvst1, 0),    // 25-36
    node(xnvst1, 0),      node(fsr_sl, 64),     node(xndub1, 64),     node(fsr_gi, 64),
    node(fsr_xs, 64),     node(xndub1, 64),     node(xndul2, 64),     node(fsr_gi, 64),
    node(fsr_as, 0),      node(xndbl2, 0),      node(fsr_ad, 0),      node(xndul2, 0),    // 37-48
    node(fsr_cd, 0),      node(xndu1s, 0),      node(xndul1, 0),      node(xndul1, 0),
    node(xndul1, 0),      node(xndatm, 64),     node(fsr_wr, 64),     node(xnlatm, 64),
    node(fsr_version, 0), node(xndst1, 64),     node(fsr_sq, 64),     node(xndatm, 64),   // 49-60
    node(fsr_id, 0),
    {nullptr, xndl1s, 62, 0},  // 62
    {nullptr, xndl2s, 62, 0},  // 63
    {nullptr, nullptr, TABLE_STATE, 27},  // 64: start of a table request
};

namespace {

// Node of each global request code 1 to 25, and of each table request code 1 to 38.
constexpr int GLOBAL_NODE[26] = {-1, 1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 35,
                                 36, 37, 45, 49, 50, 51, 52, 53, 57, 61, 62, 63};
constexpr int TABLE_NODE[39] = {-1, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24,
                                25, 26, 27, 28, 29, 30, 31, 33, 32, 34, 38, 39, 40,
                                41, 42, 43, 44, 46, 47, 48, 54, 55, 56, 58, 59, 60};

constexpr std::array<s_trs, FSR_TRANSITIONS> transitions() {
    std::array<s_trs, FSR_TRANSITIONS> t{};
    for (auto& e : t) e = {-1, -1};
    for (int c = 1; c <= 25; ++c) t[c] = {GLOBAL_NODE[c], GLOBAL_STATE};
    t[26] = {0, GLOBAL_STATE};  // global 26 and 66 run slot 0
    t[66] = {0, GLOBAL_STATE};
    for (int c = 1; c <= 38; ++c) t[27 + c] = {TABLE_NODE[c], TABLE_STATE};
    return t;
}

using Row = std::array<afd_fn, FSR_SLOTS>;

template <typename... A>
int zero(A...) {
    return 0;
}

// Each empty slot answers 0 through a function of the signature its node's decoder calls.
Row empty_row() {
    Row row;
    row.fill(afd_handler(zero<int>));  // xndatm, xndcls and the decoders that call no operation
    for (int n : {0, 21, 32}) row[n] = afd_handler(zero<int, int>);
    row[1] = afd_handler(zero<int, int, int32_t, char*>);
    row[2] = afd_handler(zero<s_opf*>);
    for (int n : {6, 50}) row[n] = afd_handler(zero<int, int, char*>);
    row[7] = afd_handler(zero<int, char*, char*>);
    for (int n : {9, 49}) row[n] = afd_handler(zero<char*, char*, grctx*, int, int, int, int, char*, int>);
    for (int n : {10, 36, 37, 58}) row[n] = afd_handler(zero<int, char*>);
    row[12] = afd_handler(zero<int, int, char*, char*, char*>);
    for (int n : {16, 19, 20, 22, 56}) row[n] = afd_handler(zero<int, int32_t*>);
    row[26] = afd_handler(zero<int, int, int>);
    for (int n : {28, 29, 39, 42}) row[n] = afd_handler(zero<int, int>);
    row[34] = afd_handler(zero<int, char*, int32_t, int32_t>);
    row[35] = afd_handler(zero<uint32_t, const char16_t*, int32_t*>);
    row[41] = afd_handler(zero<int, char*, char*>);
    for (int n : {43, 48}) row[n] = afd_handler(zero<int, int32_t, int32_t*>);
    row[45] = afd_handler(zero<uint32_t, const char16_t*, uint16_t**>);
    row[46] = afd_handler(zero<int, int, int32_t, int32_t>);
    for (int n : {51, 52, 53}) row[n] = afd_handler(zero<int, int32_t>);
    row[13] = afd_handler(zero<int, int, int, int, int, unsigned char*, int32_t*, int, uint32_t, int32_t*, char*>);
    row[31] = afd_handler(zero<int, int, int, int, unsigned char*, unsigned char*, int, int, int32_t*, uint32_t,
                               int32_t*, char*>);
    for (int n : {14, 55}) row[n] = afd_handler(zero<int, int>);
    row[24] = afd_handler(zero<int, grctx*, unsigned char*, int, int, unsigned char*>);
    row[25] = afd_handler(zero<int, grctx*, int, int>);
    row[27] = afd_handler(zero<int, grctx*, int, uint16_t*, unsigned char*, unsigned char*>);
    row[30] = afd_handler(zero<int, grctx*, int, int32_t*>);
    row[33] = afd_handler(zero<int, grctx*, int, uint16_t*, int, int, int>);
    row[38] = afd_handler(zero<int, grctx*, int, int, int>);
    for (int n : {40, 44}) row[n] = afd_handler(zero<int, grctx*, int, int>);
    row[47] = afd_handler(zero<int, grctx*, int>);
    row[59] = afd_handler(zero<int, int32_t, const char**, int32_t*>);
    row[61] = afd_handler(zero<char*, char*, char*>);
    row[62] = afd_handler(zero<int32_t, char*, int32_t*>);
    row[63] = afd_handler(zero<char*, char*, int32_t*>);
    return row;
}

const Row EMPTY = empty_row();

}  // namespace

const std::array<s_trs, FSR_TRANSITIONS> Trans_nd_fsrarq = transitions();

afd_fn Trans_fn_fsrarq[FSR_TYPES][FSR_SLOTS];

namespace {

// Fills every row with the empty slots before anything reads the table.
const bool rows_ready = [] {
    for (auto& r : Trans_fn_fsrarq) std::copy(EMPTY.begin(), EMPTY.end(), r);
    return true;
}();

}  // namespace

void fsr_in(int type, const afd_fn operations[FSR_SLOTS]) {
    if (type < 0 || type >= FSR_TYPES) return;
    for (int i = 0; i < FSR_SLOTS; ++i)
        Trans_fn_fsrarq[type][i] = operations[i] != nullptr ? operations[i] : EMPTY[i];
}

afd_fn fsr_f0(int slot) { return slot >= 0 && slot < FSR_SLOTS ? EMPTY[slot] : nullptr; }

namespace {

// The channel of the request being served, 0 between requests, and when its peer was last
// looked at.
int Serving = 0;
std::chrono::steady_clock::time_point Peer_checked;
// How often the tests of one request look at the peer.
constexpr auto PEER_EVERY = std::chrono::milliseconds(5);

}  // namespace

int fsr_between_records() {
    if (Serving == 0) return 0;
    const auto now = std::chrono::steady_clock::now();
    if (now - Peer_checked < PEER_EVERY) return 0;
    Peer_checked = now;
    return com_peer_gone(Serving) != 0 ? err_tvl(26, "the client left during the request") : 0;
}

int fsr_an(int code, const unsigned char* body, int length) {
    (void)rows_ready;
    if (length <= 0) return 0;
    // The conditions that one request tests share a budget; the peer is looked at between them.
    const calc_budget budget(static_cast<long>(Request_steps), static_cast<long>(Request_milliseconds));
    struct serving {
        int saved = Serving;
        serving() {
            Serving = Icomfs;
            Peer_checked = std::chrono::steady_clock::now();
        }
        ~serving() { Serving = saved; }
    } request;
    const int type = body[0];
    if (type >= FSR_TYPES) {
        wc_ack(Icomfs, err_tvl(26, "Unknown nod received : %d", type));
        return 0;
    }
    const int r = afd_an(Tabnoeud_fsarq, Trans_nd_fsrarq, Trans_fn_fsrarq[type], Icomfs, code,
                         code != 0 ? TABLE_STATE : GLOBAL_STATE, body + 1, length - 1);
    return r < 0 ? r : 0;
}

int rf_exe() {
    static unsigned char body[REQ_BODY_MAX + 1];
    int code = 0;
    int length = 0;
    const int st = rd_req(Icomfs, &code, &length, body, sizeof body);
    if (st < 0) return st;
    const int saved = Fsralb;
    Fsralb = 0;
    const int r = fsr_an(code, body, length);
    Fsralb = saved;
    return r;
}

int fsrfal(uint32_t) { return Fsralb; }
