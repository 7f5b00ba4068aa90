// Programs a client sends with the table requests: the input is the eight section sizes of an
// expression block (u16 each) followed by the sections, as they follow a request frame. The block
// is read as the table server reads it, checked, every cell evaluated with the server's table
// against an open handle (bounded steps), then registered as a condition with the optimiser on,
// tested against the record and used for key bounds; nothing may read outside the program or the
// record, loop or leak.
#include <cstring>

#include "comm/automaton.h"
#include "eval/calc.h"
#include "foundation/cbu.h"
#include "foundation/errors.h"
#include "foundation/memgroup.h"
#include "support.h"
#include "tables/fsrack.h"
#include "tables/fsrcond.h"
#include "tables/fsrdisp.h"
#include "tables/fsreval.h"
#include "tables/fsrhandle.h"

namespace {

s_fsr table;

void open_table() {
    op_tfs(&table);
    table.group = tvg_get(nullptr, nullptr, 3, "fuzz table");
    tvg_keep(table.group);
    cbu_new(1, table.group, 600, &table.record, "Buffer principale de table");
    std::memcpy(cbu_bu(table.record), "c", 1);
    fsring();
    wop_in();
    Calc_max_steps = 4096;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static tvlfuzz::memory_channel channel(1);
    static const bool ready = (tvlfuzz::start(), cbu_ini(64), open_table(), true);
    (void)ready;
    if (size < 2 * FSW_SECTIONS) return 0;
    tvlfuzz::next_input();
    fsw_sizes sizes{};
    for (int i = 0; i < FSW_SECTIONS; ++i)
        sizes.size[i] = static_cast<uint16_t>(data[2 * i] << 8 | data[2 * i + 1]);
    channel.load(data + 2 * FSW_SECTIONS, size - 2 * FSW_SECTIONS, 20);
    Iak = channel.id();
    grctx* program = nullptr;
    if (fsr_reply::read_block(sizes, table.group, &program) < 0) return 0;
    if (fsrchk(program) < 0) {
        fsr_reply::release_block(program);
        return 0;
    }
    for (uint32_t e = 1; e <= program->gr_exp.gc_cmx; ++e) {
        tvl::result v{};
        evafsr(reinterpret_cast<res_u*>(&v), program, static_cast<int>(e));
        v.releaseGroup();
    }
    const int slot = fsrinw(&table, program, program->gr_exp.gc_cmx > 0 ? 1 : 0, 1);
    if (slot < 0) return 0;
    fsrtcs(&table, 1);
    unsigned char low[FSW_KEY_MAX];
    unsigned char high[FSW_KEY_MAX];
    int mode = 0;
    kt_opt(&table, low, high, &mode);
    fsrdlw(&table, slot);
    raz_err();
    return 0;
}
