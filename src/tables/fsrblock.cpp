// Decoders of the requests that carry an expression block, and of the table requests that need
// a table handle. The block's section sizes travel in the body; the sections follow the frame.
#include <algorithm>
#include <cstring>

#include "comm/request.h"
#include "foundation/errors.h"
#include "foundation/memgroup.h"
#include "store/grctx.h"
#include "tables/fsrdisp.h"
#include "tables/mirrored.h"

namespace {

constexpr const char* SOURCE = "src/fsrarq";

int refuse(int code, int line, const char* function) {
    const int st = err_tvl(static_cast<int16_t>(code), "%s:%d.%s", SOURCE, line, function);
    wc_ack(Iak, static_cast<unsigned char>(st));
    return st;
}

// Drops the sections announced by sizes.
int drain_block(const fsw_sizes& sizes) {
    unsigned char scratch[4096];
    for (uint16_t size : sizes.size)
        for (int n = size; n > 0;) {
            const int chunk = std::min(n, static_cast<int>(sizeof scratch));
            if (const int st = rl_req(Iak, scratch, chunk); st < 0) return st;
            n -= chunk;
        }
    return 0;
}

// Takes the sections off the channel into a new program in group. A size that is not a whole
// number of cells (a block in the older cell form) is error 26, after the block was dropped.
int read_block(const fsw_sizes& sizes, uint32_t group, grctx** program) {
    int counts[FSW_SECTIONS];
    if (!fsw_counts(sizes, counts)) {
        const int st = drain_block(sizes);
        return st < 0 ? st : err_tvl(26, "%s:%d.%s", SOURCE, __LINE__, "fsr_sg");
    }
    const int largest = *std::max_element(std::begin(sizes.size), std::end(sizes.size));
    return readGrammar(Iak, program, group, counts, largest);
}

// The fields of a request before and around its block, read off the body; false when cut or out
// of bounds. `sizes` is set when the request carries a block.
using field_reader = bool (*)(wire_in& in, int version, fsw_sizes* sizes);

// Answers a table request of this server's handle-less build: the fields are read (the block
// dropped) and the request is refused with error 26, saying what was not served.
int not_served(const char* name, field_reader read) {
    const int version = getProtocolVersion(Iak);
    wire_in in = wire_reader(Prq, static_cast<size_t>(Frq - Prq));
    fsw_sizes sizes{};
    const bool ok = read(in, version, &sizes);
    Prq = ok ? in.cur : Frq;
    if (ok) {
        if (const int st = drain_block(sizes); st < 0) return st;
    }
    const int st = ok ? err_tvl(26, "%s: table requests are not served by this server", name)
                      : err_tvl(26, "%s:%d.%s", SOURCE, __LINE__, name);
    wc_ack(Iak, static_cast<unsigned char>(st));
    return st;
}

bool u8s(wire_in& in, int count) {
    uint8_t b;
    for (int i = 0; i < count; ++i)
        if (!wire_get_u8(in, &b)) return false;
    return true;
}

}  // namespace

int fsr_cd(int, int, afd_fn handler) {
    const int version = getProtocolVersion(Iak);
    wire_in in = wire_reader(Prq, static_cast<size_t>(Frq - Prq));
    char s1[FSW_TEXT];
    char s2[FSW_TEXT];
    char s3[FSW_TEXT];
    uint8_t view;
    uint8_t option;
    uint16_t n[3];
    fsw_sizes sizes;
    if (!(fsw_get_str(in, s1) && fsw_get_str(in, s2) && fsw_get_str(in, s3) &&
          wire_get_u8(in, &view) && wire_get_u8(in, &option) && wire_get_u16(in, &n[0]) &&
          wire_get_u16(in, &n[1]) && wire_get_u16(in, &n[2]) && fsw_get_sizes(in, &sizes, version))) {
        flshrq();
        return refuse(26, __LINE__, "fsr_cd");
    }
    Prq = in.cur;
    const uint32_t group = tvg_get(nullptr, nullptr, 3, "fsr_cd");
    if (group == 0) {
        drain_block(sizes);
        return refuse(31, __LINE__, "fsr_cd");
    }
    grctx* program = nullptr;
    int r = read_block(sizes, group, &program);
    if (r >= 0) {
        r = reinterpret_cast<fsr_h_cd>(handler)(s1, s3, program, n[0], n[1], n[2], view, s2, option);
        const int released = gramlb(program);
        if (r >= 0 && released < 0) r = released;
    }
    tvg_free(group);
    wc_ack(Iak, static_cast<unsigned char>(r <= -128 ? -26 : r));
    return r;
}

int fsr_rd(int, int, afd_fn) {
    return not_served("fsr_rd", [](wire_in& in, int version, fsw_sizes*) {
        fsw_read r;
        if (!fsw_get_read(in, &r, version)) return false;
        if (version >= 20) tvlsqlfast = static_cast<int32_t>(r.fast);
        return true;
    });
}

int fsr_of(int, int, afd_fn) {
    return not_served("fsr_of", [](wire_in& in, int version, fsw_sizes*) {
        fsw_cursor c;
        if (!fsw_get_cursor(in, &c, version)) return false;
        if (version >= 20) tvlsqlfast = static_cast<int32_t>(c.fast);
        return true;
    });
}

int fsr_wr(int, int, afd_fn) {
    return not_served("fsr_wr", [](wire_in& in, int version, fsw_sizes*) {
        return version < 10 || u8s(in, 1);
    });
}

int fsr_rw(int, int, afd_fn) {
    return not_served("fsr_rw", [](wire_in&, int, fsw_sizes*) { return true; });
}

int fsr_ck(int, int, afd_fn) {
    return not_served("fsr_ck", [](wire_in& in, int version, fsw_sizes* sizes) {
        uint8_t n;
        return fsw_get_sizes(in, sizes, version) && wire_get_u8(in, &n) && u8s(in, 1 + n);
    });
}

int fsr_cs(int, int, afd_fn) {
    return not_served("fsr_cs", [](wire_in& in, int version, fsw_sizes* sizes) {
        return fsw_get_sizes(in, sizes, version) && u8s(in, 3);
    });
}

int fsr_ln(int, int, afd_fn) {
    return not_served("fsr_ln", [](wire_in& in, int version, fsw_sizes* sizes) {
        uint8_t n;
        if (!(wire_get_u8(in, &n) && fsw_get_sizes(in, sizes, version))) return false;
        for (int i = 0; i < n; ++i) {
            uint16_t table;
            if (!(fsw_get_tabno(in, &table, version) && u8s(in, 2))) return false;
        }
        return true;
    });
}

int fsr_sl(int, int, afd_fn) {
    return not_served("fsr_sl", [](wire_in& in, int version, fsw_sizes* sizes) {
        return fsw_get_sizes(in, sizes, version) && u8s(in, 3);
    });
}

int fsr_up(int, int, afd_fn) {
    return not_served("fsr_up", [](wire_in& in, int version, fsw_sizes* sizes) {
        return u8s(in, 1) && fsw_get_sizes(in, sizes, version);
    });
}

int fsr_ad(int, int, afd_fn) {
    return not_served("fsr_ad", [](wire_in& in, int version, fsw_sizes* sizes) {
        return u8s(in, 2) && fsw_get_sizes(in, sizes, version);
    });
}

int fsr_gi(int, int, afd_fn) {
    return not_served("fsr_gi", [](wire_in& in, int version, fsw_sizes* sizes) {
        return u8s(in, 2) && fsw_get_sizes(in, sizes, version);
    });
}

int fsr_ci(int, int, afd_fn) {
    return not_served("fsr_ci", [](wire_in& in, int version, fsw_sizes* sizes) {
        uint8_t n;
        return wire_get_u8(in, &n) && u8s(in, 3 + 2 * n + 1) && fsw_get_sizes(in, sizes, version);
    });
}
