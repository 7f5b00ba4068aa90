// The UI request tables and the loops that read requests and run them through the automaton.
#include "ui/tercom.h"

#include <cstring>
#include <iterator>
#include <span>

#include "comm/request.h"
#include "foundation/errors.h"
#include "foundation/log.h"
#include "ui/peerui.h"

namespace {

using tvl::log::SERVER;

// One transition: from a node, with an event, to the next node.
struct edge {
    int node;
    int event;
    int next;
};

// The start node's row covers every byte: the four classes lead on, every other byte comes back.
constexpr int START_ROW = 256;

// The rows of the other nodes with transitions, each row's events in ascending order.
constexpr edge EDGES[] = {
    // node 22
    {22, 1, 176},
    // node 14
    {14, 1, 19}, {14, 2, 91}, {14, 3, 94}, {14, 4, 107}, {14, 10, 118}, {14, 11, 119},
    {14, 12, 120}, {14, 20, 20}, {14, 21, 21}, {14, 22, 136}, {14, 25, 157}, {14, 26, 152},
    {14, 30, 115}, {14, 31, 143}, {14, 32, 116}, {14, 34, 137}, {14, 36, 138}, {14, 37, 139},
    {14, 38, 142}, {14, 39, 144}, {14, 40, 133}, {14, 41, 160}, {14, 45, 154}, {14, 46, 153},
    {14, 47, 155}, {14, 48, 156}, {14, 49, 161}, {14, 50, 27}, {14, 51, 168}, {14, 52, 25},
    {14, 60, 28}, {14, 63, 110}, {14, 64, 125}, {14, 66, 127}, {14, 67, 128}, {14, 68, 172},
    {14, 71, 31}, {14, 72, 111}, {14, 73, 112}, {14, 74, 166}, {14, 75, 167},
    // node 19
    {19, 1, 56}, {19, 2, 57}, {19, 3, 58}, {19, 4, 59}, {19, 5, 60}, {19, 6, 84}, {19, 7, 85},
    {19, 8, 65}, {19, 10, 61}, {19, 11, 62}, {19, 12, 63}, {19, 13, 64}, {19, 14, 65}, {19, 20, 66},
    {19, 21, 98}, {19, 22, 99}, {19, 23, 96}, {19, 24, 97}, {19, 25, 100}, {19, 26, 101},
    {19, 27, 105}, {19, 28, 106}, {19, 29, 95}, {19, 30, 80}, {19, 31, 108}, {19, 32, 109},
    {19, 33, 121}, {19, 34, 122}, {19, 35, 123}, {19, 36, 126}, {19, 37, 134}, {19, 39, 170},
    {19, 40, 171}, {19, 41, 149}, {19, 42, 150}, {19, 43, 151}, {19, 71, 73}, {19, 81, 49},
    {19, 87, 87}, {19, 94, 141}, {19, 95, 68}, {19, 96, 132}, {19, 97, 67}, {19, 98, 70},
    {19, 99, 69},
    // node 17
    {17, 5, 38}, {17, 10, 43}, {17, 16, 140}, {17, 17, 23}, {17, 18, 147}, {17, 19, 159},
    {17, 21, 45}, {17, 23, 162}, {17, 24, 163}, {17, 67, 26}, {17, 70, 114}, {17, 71, 113},
    // node 18
    {18, 1, 32}, {18, 2, 33}, {18, 5, 158}, {18, 6, 164}, {18, 7, 165}, {18, 8, 169}, {18, 9, 173},
    {18, 10, 175}, {18, 11, 1}, {18, 12, 2},
};

// The decoder of each node that has one.
struct decoder_of {
    afd_dec_fn decoder;
    int node;
};

// A decoder can serve several nodes: make_nodes gives each its pointer by node number, so the
// order here is free, and if a node were listed twice the later entry would win. Nodes that share
// a decoder are told apart by the event it receives: tsr_od on node 96 sees 23, on node 149 it
// sees 41.
const decoder_of DECODERS[] = {
    {xnvatm, 1}, {xnvatm, 2}, {xnvatm, 164}, {xnvatm, 165}, {xnvatm, 169}, {xnvatm, 173},
    {xnvatm, 175}, {xnvub1, 21}, {xnvub1, 33}, {xndatm, 38}, {tsrsrv, 43}, {xtvst1, 58},
    {xtvst1, 70}, {xtvst1, 45}, {xtvst1, 152}, {xtvst1, 155}, {xtvst1, 156}, {xnvsu1, 170},
    {xtvst2, 107}, {xtvst2, 111}, {xtvst2, 112}, {xtvust, 147}, {xtvus2, 137}, {xtvulb, 136},
    {xtvulb, 125}, {xtvlbs, 97}, {xtvlbs, 126}, {xtvlbs, 127}, {xtvul1, 68}, {xtvul1, 69},
    {xtvu7s, 110}, {xnvls2, 106}, {xtvtub, 31}, {xtvs1r, 90}, {tsrreb, 157}, {tsr_ac, 94},
    {tsroos, 141}, {tsrmsg, 61}, {tsrmsg, 62}, {tsrmsg, 63}, {tsrmsg, 65}, {tsr_of, 57},
    {tsr_of, 59}, {tsr_of, 60}, {tsr_of, 64}, {tsr_of, 84}, {tsr_of, 85}, {tsr_ob, 66},
    {tsrotb, 98}, {tsroct, 99}, {tsr_od, 95}, {tsr_od, 96}, {tsr_od, 100}, {tsr_od, 101},
    {tsr_od, 105}, {tsr_od, 108}, {tsr_od, 109}, {tsr_od, 121}, {tsr_od, 134}, {tsr_od, 149},
    {tsr_oc, 80}, {tsroom, 67}, {tsroom, 132}, {tsr_ol, 49}, {xivatm, 20}, {xivatm, 113},
    {xivatm, 115}, {xivatm, 116}, {xivatm, 120}, {xivatm, 138}, {xivatm, 139}, {xivatm, 144},
    {xivatm, 154}, {xivatm, 162}, {xivatm, 163}, {xivst1, 25}, {xivst1, 128}, {xivst1, 168},
    {xivub1, 26}, {xivub1, 143}, {xivub1, 172}, {xivubi, 142}, {xivin2, 118}, {xivin2, 119},
    {xivst3, 87}, {xivsct, 166}, {xivsct, 167}, {xivbis2i, 73}, {xivkey, 133}, {xivkey, 153},
    {xivkey, 160}, {xivkey, 161}, {xivuky, 122}, {xivuky, 150}, {xivi2b, 123}, {xivrs1, 114},
    {tsrfld, 171}, {tsrola, 151}, {spgmresult, 176}, {xidatm, 140}, {xidub1, 28}, {xndul4, 91},
    {ndomsg_read, 158}, {tsr_oi, 32}, {tsr_cd, 23}, {tsr_eb, 159},
};

// Each row's transition base: the start node's row first, then the rows in the order of EDGES,
// each as long as its last event + 1.
int base_of(int node) {
    // Rows are laid end to end by walking EDGES: node 22 starts at 256 and takes 2 slots (last
    // event 1), node 14 starts at 258 and takes 76, node 19 starts at 334, node 17 at 434, node 18
    // at 506.
    if (node == 0) return 0;
    int base = START_ROW;
    for (size_t i = 0; i < std::size(EDGES); ++i) {
        // A row ends where the next entry has another node. Its length comes from its last entry,
        // so a node's entries must stay together with the highest event last, or the following row
        // would overlap it.
        const bool last = i + 1 == std::size(EDGES) || EDGES[i + 1].node != EDGES[i].node;
        if (!last) continue;
        if (EDGES[i].node == node) return base;
        base += EDGES[i].event + 1;
    }
    // A node without a row, such as a node that just has a decoder, gets -1 as its base.
    return -1;
}

std::array<s_etn, TERCOM_NODES> make_nodes() {
    std::array<s_etn, TERCOM_NODES> nodes{};
    for (int n = 0; n < TERCOM_NODES; ++n)
        nodes[static_cast<size_t>(n)] = {nullptr, nullptr, 0, base_of(n)};
    // A negative end value makes these nodes end an rqloop with -1, unless one of them is that
    // loop's own end node.
    for (int n : {21, 87, 157}) nodes[static_cast<size_t>(n)].etn_nxt = -1;
    for (const decoder_of& d : DECODERS) nodes[static_cast<size_t>(d.node)].etn_dec = d.decoder;
    return nodes;
}

std::array<s_trs, TERCOM_TRANSITIONS> make_transitions() {
    std::array<s_trs, TERCOM_TRANSITIONS> t;
    // Slots that no edge fills, such as events 5 to 9 of node 14, keep -1 in both fields. The fill
    // must come first, since the steps below overwrite parts of it.
    t.fill({-1, -1});
    for (int e = 0; e < START_ROW; ++e) t[static_cast<size_t>(e)] = {0, 0};
    // These four replace entries of the start row just written, so they must follow it.
    t[14] = {14, 0};
    t[17] = {17, 0};
    t[18] = {18, 0};
    // Byte 19 leads to node 22, not to node 19. Node 19 is reached by the bytes 14, 1: the request
    // 14, 1, 12 goes through nodes 14 and 19 to node 63 and its decoder tsrmsg.
    t[19] = {22, 0};
    // The slot is the row's base plus the event, and the record holds the next node and the row's
    // own node: {14, 10, 118} is stored at 258 + 10 = 268 as {118, 14}. The last edge lands at 506
    // + 12 = 518; added rows must stay below TERCOM_TRANSITIONS, as the index is not checked.
    for (const edge& e : EDGES)
        t[static_cast<size_t>(base_of(e.node) + e.event)] = {e.next, e.node};
    return t;
}

// The span views the live table, so an end value changed by end_value_guard is seen by the next
// decode.
std::span<const s_etn> nodes() { return {Tabnoeud_tercom.data(), Tabnoeud_tercom.size()}; }
std::span<const s_trs> transitions() { return {Trans_nd_tercom.data(), Trans_nd_tercom.size()}; }

// One request body through the tables: the automaton's result, 0 when it is positive.
int decode(const afd_fn* table, int ids, int window, const unsigned char* body, int length) {
    // A length of 0 means that the length is unknown: the body is measured up to its first zero
    // byte, and at most REQ_BODY_MAX bytes are looked at.
    if (length == 0) length = static_cast<int>(strnlen(reinterpret_cast<const char*>(body),
                                                        REQ_BODY_MAX));
    const int r = afd_an(nodes(), transitions(), {table, TERCOM_NODES}, ids, window, 0, body,
                         length);
    return r > 0 ? 0 : r;
}

// Restores a node's end value when a loop ends, whichever way.
class end_value_guard {
public:
    explicit end_value_guard(int node) : node_(Tabnoeud_tercom[static_cast<size_t>(node)]) {
        // The previous value is kept rather than assumed to be 0. A nested loop on the same node
        // thus saves RQLOOP_END and puts it back, and the outer loop can still end there.
        saved_ = node_.etn_nxt;
        node_.etn_nxt = RQLOOP_END;
    }
    ~end_value_guard() { node_.etn_nxt = saved_; }
    // A copy would write the saved value back a second time, possibly while a loop still needs its
    // end value.
    end_value_guard(const end_value_guard&) = delete;
    end_value_guard& operator=(const end_value_guard&) = delete;

private:
    s_etn& node_;
    int saved_;
};

}  // namespace

std::array<s_etn, TERCOM_NODES> Tabnoeud_tercom = make_nodes();
const std::array<s_trs, TERCOM_TRANSITIONS> Trans_nd_tercom = make_transitions();
// The slots are null until tsr_in fills them. rq_exe and rq_ana use this table, while rqloop uses
// the one its caller passes.
std::array<afd_fn, TERCOM_NODES> Trans_fn_tercom{};

int tsr_in(const afd_fn* table) {
    // The slots are copied, so later changes to the caller's table have no effect until the next
    // tsr_in. The source must hold TERCOM_NODES entries.
    std::copy(table, table + TERCOM_NODES, Trans_fn_tercom.begin());
    return 0;
}

int rq_exe() {
    unsigned char body[REQ_BODY_MAX + 1];
    int window = 0;
    int length = 0;
    const int st = rd_req(Tcomid, &window, &length, body, sizeof body);
    if (st < 0) return st;
    return decode(Trans_fn_tercom.data(), Tcomid, window, body, length);
}

int rq_ana(int window, const unsigned char* request, int length) {
    return decode(Trans_fn_tercom.data(), Tcomid, window, request, length);
}

int rqloop(int cid, int end_node, const afd_fn* table) {
    // The check must precede the guard, which indexes the node table with this number.
    if (end_node < 0 || end_node >= TERCOM_NODES) return err_tvl(26, "rqloop: node %d", end_node);
    // The relay is recognised by the table's address, not its contents: a copy of Optvllistentfn
    // would run without the segment dump and without raz_err on a failed read.
    const bool relay = table == Optvllistentfn.data();
    // The guard needs a name: an unnamed temporary would restore the end value before the first
    // read.
    const end_value_guard guard(end_node);
    unsigned char body[REQ_BODY_MAX + 1];
    for (;;) {
        int window = 0;
        int length = 0;
        const int st = rd_req(cid, &window, &length, body, sizeof body);
        if (st < 0) {
            tvl::log::trace(SERVER, "Error on read query (rqloop) %d", st);
            if (relay) raz_err();
            return err_tvl(130, "%s:%d.%s", "src/tercom", __LINE__, "rqloop");
        }
        if (relay) {
            tvl::log::trace(SERVER, "Segment read : ");
            tvl::log::dump(SERVER, {body, static_cast<size_t>(length)});
        }
        const int r = decode(table, cid, window, body, length);
        // A result of 0 reads the next request. RQLOOP_END becomes 0 for the caller, other
        // negative results pass unchanged: with end node 87 the loop returns 0 there, but reaching
        // node 21 still gives -1.
        if (r < 0) return r == RQLOOP_END ? 0 : r;
    }
}
