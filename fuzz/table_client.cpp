// The table-server client's readers of a server's replies: records and link records of reads and
// cursors, sub-records spread into the record buffers, key entry numbers, counts, the open's
// table number and the SQL answers. Each step reads a selector byte off the stream, then runs the
// operation it names, whose reply is the rest of the stream; the requests go to an output nobody
// reads. The first byte is the protocol version.
//
// Properties: a read or cursor status is at most 127 or an error; the record buffers keep their
// sizes; a key request writes no entry past the parts it sent; an open's table number is 1 to
// 1023; an SQL analysis gives at most 65,535 values.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "comm/request.h"
#include "foundation/cbu.h"
#include "foundation/errors.h"
#include "foundation/memgroup.h"
#include "store/grctx.h"
#include "support.h"
#include "tables/fildesc.h"
#include "tables/kcst.h"
#include "tables/tblcli.h"
#include "values/result.h"
#include "values/varan.h"

namespace {

constexpr int ID = 1;
constexpr int RECORD = 12;  // Integer, Char(8)

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "table client property: %s\n", what);
    std::abort();
}

varan fields[2];
k_cst keys[1];

s_cdf* make_table(int slot, int number, const char* abbrev) {
    const uint32_t g = tvg_get(nullptr, nullptr, 3, abbrev);
    auto* d = static_cast<s_cdf*>(tvg_malloc(g, sizeof(s_cdf)));
    if (d == nullptr) fail("no descriptor");
    std::memset(d, 0, sizeof *d);
    d->group = g;
    d->base_slot = static_cast<int16_t>(slot);
    d->table_type = 2;
    d->server = ID;
    std::snprintf(d->abbrev, sizeof d->abbrev, "%s", abbrev);
    std::snprintf(d->name, sizeof d->name, "@F.FIL/%s", abbrev);
    d->fields = fields;
    d->field_count = 2;
    d->record_size = RECORD;
    d->keys[0] = &keys[0];
    d->key_count = 1;
    if (cbu_new(1, g, RECORD, &d->record_buffer, "rec") < 0 ||
        cbu_new(1, g, RECORD, &Fbuf[slot], "sav") < 0)
        fail("no record buffer");
    if (set_cdf(slot, d) < 0) fail("no slot");
    Vfilenume[slot] = static_cast<uint16_t>(number + 1024 * ID);
    return d;
}

struct tables {
    s_cdf* plain;
    s_cdf* link;
    grctx* program;
};

tables& setup() {
    static tables t = [] {
        tables made{};
        if (cbu_get_grp() == 0 && cbu_ini(512) < 0) fail("no buffer table");
        std::snprintf(fields[0].name, sizeof fields[0].name, "A");
        fields[0].type = TYP_INTEGER;
        fields[1] = fields[0];
        std::snprintf(fields[1].name, sizeof fields[1].name, "B");
        fields[1].type = TYP_CHAR;
        fields[1].length = 8;
        fields[1].offset = 4;
        keys[0].number = 2;
        keys[0].part_count = keys[0].part_count2 = 1;
        keys[0].part_field[0] = 1;
        keys[0].part_type[0] = TYP_INTEGER;
        made.plain = make_table(1, 5, "P");
        make_table(2, 6, "J");
        made.link = make_table(3, 5, "L");
        made.link->is_link = 1;
        made.link->base_slot = 1;
        made.link->link_count = 1;
        made.link->linked_slots[0] = 2;
        if (Grammar_new(&made.program, nullptr, made.link->group) < 0) fail("no program");
        // The selection: B of the base table, then A of the joined one.
        const s_exp a{336, TYP_INTEGER, Vfilenume[2], 0, 0, 0};
        const int first = st_cel(&made.program->gr_exp, &a, 1);
        const s_exp b{336, TYP_CHAR, Vfilenume[1], 4, 8, first};
        const int head = st_cel(&made.program->gr_exp, &b, 1);
        if (first < 0 || head < 0) fail("no cells");
        made.link->selection_program = *made.program;
        made.link->selection_active = static_cast<uint32_t>(head);
        made.link->selection_state[0] = 8;
        made.link->selection_state[1] = 8;
        made.link->selection_state[2] = 4;
        return made;
    }();
    return t;
}

void check_record_sizes() {
    for (int slot = 1; slot <= 3; ++slot) {
        s_cdf* d = nullptr;
        if (get_cdf(slot, &d) < 0 || cbu_len(d->record_buffer) != RECORD) fail("record buffer size");
    }
}

void step(int selector, tables& t) {
    unsigned char key[500] = {};
    const int32_t parts[3] = {3, 0, 4};
    unsigned char entries[4] = {0, 0, 0, 0xEE};
    int st = 0;
    switch (selector % 12) {
    case 0: st = rd_enr(1, 1, 0, 0, 0, 5, key, 0, 0, 0); break;
    case 1: st = rd_enr(3, 0, 0, 0, 0, 1, nullptr, 0, 0, 0); break;
    case 2: st = rd_enr(3, 0, 0, 0, 0, 1, nullptr, 0x10, 0, 0); break;
    case 3: st = op_for(3, 1, 0, 0, 1, key, key, 2, 0, 0); break;
    case 4: st = lo_enr(1, 1, 0, 0, 0, 5, nullptr, 0, 0); break;
    case 5: st = del_enr(1, selector & 16); break;
    case 6: st = nbrecord(1, selector & 16); break;
    case 7:
        st = tblouv(t.plain, 0);
        if (st >= 0 && (st == 0 || st > 1023)) fail("table number");
        t.plain->flags = 0;
        break;
    case 8:
        st = createSqlKey(t.plain, t.program, parts, 3, entries);
        if (entries[2] != 0 || entries[3] != 0xEE) fail("key entries past the parts sent");
        break;
    case 9: {
        uint16_t* values = nullptr;
        const uint32_t g = tvg_get(nullptr, nullptr, 0, "fuzz anasql");
        st = anasql(ID, g, 2, u"select 1", &values);
        if (st > 0xFFFF) fail("value count");
        tvg_free(g);
        break;
    }
    case 10: {
        char* text = nullptr;
        uint32_t last = 0, total = 0;
        const uint32_t g = tvg_get(nullptr, nullptr, 0, "fuzz lsq");
        st = fsr_lsq(1, g, 1, &text, &last, &total);
        if (text != nullptr && std::strlen(text) > (1u << 20)) fail("statement text");
        tvg_free(g);
        break;
    }
    default: st = up_enr(t.plain, t.program, 1); break;
    }
    if (selector % 12 <= 4 && st > 127) fail("read status");
    check_record_sizes();
    raz_err();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static tvlfuzz::memory_channel channel(ID);
    tables& t = setup();
    if (size < 1) return 0;
    tvlfuzz::next_input();
    channel.load(data + 1, size - 1, data[0]);
    unsigned char selector = 0;
    while (rl_req(ID, &selector, 1) == 0) step(selector, t);
    return 0;
}
