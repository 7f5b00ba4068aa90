// Decoders of the requests that carry an expression block. The block's section sizes travel in
// the body; the sections follow the frame and are taken off the channel even when the request is
// refused, so that the next frame is read where the client put it.
#include <cstring>

#include "comm/request.h"
#include "foundation/errors.h"
#include "foundation/log.h"
#include "foundation/memgroup.h"
#include "store/grctx.h"
#include "tables/fsrack.h"
#include "tables/fsrdisp.h"
#include "tables/fsreval.h"
#include "tables/fsrhandle.h"

using namespace fsr_reply;

namespace {

template <typename F>
F call(afd_fn handler) {
    return reinterpret_cast<F>(handler);
}

// Where a request's program lives and who releases it.
enum class Home {
    handle_kept,      // the handle's group; handed over to the operation
    handle_released,  // the handle's group; released after the operation
    general,          // the process's general group; released after the operation
};

// The fields of a request before and around its block, read off the body; false when cut or out
// of bounds.
template <typename Fields>
using field_reader = bool (*)(wire_in& in, int version, fsw_sizes* sizes, Fields* fields);

// Runs one block request: reads the fields (refusing a cut frame), checks the handle, reads the
// block into its home and checks the program (a cell linking outside its containers is error
// 26 and the operation is not called), calls `run` with the handle number and the program, releases the program
// when it is not handed over, and writes the status byte followed by `reply` of a successful
// call. A request whose fields are refused has the sections it announced dropped. A request on a
// number without live handle answers error 20 after the block was dropped.
template <typename Fields, typename Run>
int block_request(int nob, const char* name, Home home, field_reader<Fields> read, Fields& fields,
                  Run run, std::vector<unsigned char>* reply = nullptr) {
    const int version = getProtocolVersion(Iak);
    wire_in in = wire_body_reader(Prq, static_cast<size_t>(Frq - Prq));
    fsw_sizes sizes{};
    if (!read(in, version, &sizes, &fields)) {
        // The sections announced before the fault still follow the frame.
        const int st = drain_block(sizes);
        return st < 0 ? st : refuse_fields(in, __LINE__, name);
    }
    Prq = in.cur;
    if (!fsr_is(nob)) {
        if (std::strcmp(name, "fsr_cs") == 0)
            tvl::log::trace(tvl::log::GENERAL, "fsr_cs : invalid file descriptor (%i)", nob);
        const int st = drain_block(sizes);
        const int r = st < 0 ? st : internal(20, __LINE__, name);
        ack(r);
        return r;
    }
    const uint32_t group = home == Home::general ? tvl_group() : Tfs[nob]->group;
    grctx* program = nullptr;
    int r = read_block(sizes, group, &program);
    if (r >= 0 && (r = fsrchk(program)) < 0) release_block(program);
    if (r >= 0) {
        r = run(program);
        if (home != Home::handle_kept) {
            const int released = release_block(program);
            if (r >= 0 && released < 0) r = released;
        }
    }
    if (reply != nullptr && r >= 0)
        ack_with(r, *reply);
    else
        ack(r);
    return r;
}

bool u8(wire_in& in, int* value) {
    uint8_t b;
    if (!wire_get_u8(in, &b)) return false;
    *value = b;
    return true;
}

bool u16(wire_in& in, int* value) {
    uint16_t w;
    if (!wire_get_u16(in, &w)) return false;
    *value = w;
    return true;
}

// Where the program of a request that hands it over lives: in the handle, kept by the operation;
// a driver with no operation for the request keeps nothing, so the program is released at once.
Home handed_to(afd_fn handler, int node) {
    return handler == fsr_f0(node) ? Home::handle_released : Home::handle_kept;
}

// Nodes of the requests whose operation keeps the program: key, condition, links.
constexpr int KEY_NODE = 24;
constexpr int CONDITION_NODE = 25;
constexpr int LINKS_NODE = 27;

// A link number names context 0 to 8.
bool link(wire_in& in, int* value) { return u8(in, value) && *value <= FSW_LINK_MAX; }

struct Key {
    int n, link;
    unsigned char numbers[256];
};
struct Condition {
    int expression, link;
};
struct Links {
    int n;
    uint16_t tables[256];
    unsigned char first[256], second[256];
};
struct Selection {
    int column, flags, link;
};
struct Update {
    int expression;
};
struct Pair {
    int a, b;
};
struct Copy {
    int n, x, y, z;
    uint16_t values[256];
};

}  // namespace

int fsr_sg(int counts[FSW_SECTIONS], int* largest) {
    wire_in in = wire_body_reader(Prq, static_cast<size_t>(Frq - Prq));
    fsw_sizes sizes;
    if (!fsw_get_sizes(in, &sizes, getProtocolVersion(Iak)) || !block_counts(sizes, counts, largest))
        return internal(26, __LINE__, "fsr_sg");
    Prq = in.cur;
    return 0;
}

int fsr_cd(int, int, afd_fn handler) {
    const int version = getProtocolVersion(Iak);
    wire_in in = wire_body_reader(Prq, static_cast<size_t>(Frq - Prq));
    char s1[FSW_TEXT];
    char s2[FSW_TEXT];
    char s3[FSW_TEXT];
    uint8_t view;
    uint8_t option;
    uint16_t n[3];
    fsw_sizes sizes;
    if (!(fsw_get_str(in, s1) && fsw_get_str(in, s2) && fsw_get_str(in, s3) &&
          wire_get_u8(in, &view) && wire_get_u8(in, &option) && wire_get_u16(in, &n[0]) &&
          wire_get_u16(in, &n[1]) && wire_get_u16(in, &n[2]) && fsw_get_sizes(in, &sizes, version)))
        return refuse_fields(in, __LINE__, "fsr_cd");
    Prq = in.cur;
    const uint32_t group = tvg_get(nullptr, nullptr, 3, "fsr_cd");
    if (group == 0) {
        drain_block(sizes);
        const int st = internal(31, __LINE__, "fsr_cd");
        ack(st);
        return st;
    }
    grctx* program = nullptr;
    int r = read_block(sizes, group, &program);
    if (r >= 0) r = fsrchk(program);
    if (r >= 0) {
        r = call<fsr_h_cd>(handler)(s1, s3, program, n[0], n[1], n[2], view, s2, option);
        const int released = gramlb(program);
        if (r >= 0 && released < 0) r = released;
    }
    tvg_free(group);
    ack(r);
    return r;
}

int fsr_ck(int nob, int, afd_fn handler) {
    Key k{};
    unsigned char entries[256] = {};
    std::vector<unsigned char> reply;
    return block_request<Key>(
        nob, "fsr_ck", handed_to(handler, KEY_NODE),
        [](wire_in& in, int version, fsw_sizes* sizes, Key* f) {
            if (!(fsw_get_sizes(in, sizes, version) && u8(in, &f->n) && link(in, &f->link)))
                return false;
            return wire_get(in, f->numbers, static_cast<size_t>(f->n));
        },
        k,
        [&](grctx* program) {
            const int r = call<fsr_h_ck>(handler)(nob, program, k.numbers, k.n, k.link, entries);
            reply.assign(entries, entries + k.n);
            return r;
        },
        &reply);
}

int fsr_cs(int nob, int, afd_fn handler) {
    Condition c{};
    return block_request<Condition>(
        nob, "fsr_cs", handed_to(handler, CONDITION_NODE),
        [](wire_in& in, int version, fsw_sizes* sizes, Condition* f) {
            return fsw_get_sizes(in, sizes, version) && u16(in, &f->expression) &&
                   link(in, &f->link);
        },
        c, [&](grctx* program) { return call<fsr_h_cs>(handler)(nob, program, c.expression, c.link); });
}

int fsr_ln(int nob, int, afd_fn handler) {
    Links l{};
    return block_request<Links>(
        nob, "fsr_ln", handed_to(handler, LINKS_NODE),
        [](wire_in& in, int version, fsw_sizes* sizes, Links* f) {
            if (!(u8(in, &f->n) && fsw_get_sizes(in, sizes, version))) return false;
            for (int i = 0; i < f->n; ++i)
                if (!(fsw_get_tabno(in, &f->tables[i], version) && wire_get_u8(in, &f->first[i]) &&
                      wire_get_u8(in, &f->second[i])))
                    return false;
            return true;
        },
        l, [&](grctx* program) {
            return call<fsr_h_ln>(handler)(nob, program, l.n, l.tables, l.first, l.second);
        });
}

int fsr_sl(int nob, int, afd_fn handler) {
    Selection s{};
    return block_request<Selection>(
        nob, "fsr_sl", Home::handle_released,
        [](wire_in& in, int version, fsw_sizes* sizes, Selection* f) {
            return fsw_get_sizes(in, sizes, version) && u8(in, &f->column) && u8(in, &f->flags) &&
                   link(in, &f->link);
        },
        s, [&](grctx* program) {
            return call<fsr_h_sl>(handler)(nob, program, s.column, s.flags, s.link);
        });
}

int fsr_up(int nob, int, afd_fn handler) {
    Update u{};
    std::vector<unsigned char> reply;
    return block_request<Update>(
        nob, "fsr_up", Home::handle_released,
        [](wire_in& in, int version, fsw_sizes* sizes, Update* f) {
            return u8(in, &f->expression) && fsw_get_sizes(in, sizes, version);
        },
        u,
        [&](grctx* program) {
            // A driver without an update answers an error, never a success that changed nothing.
            if (handler == fsr_f0(30)) return internal(4, __LINE__, "fsr_up");
            int32_t updated = 0;
            const int r = call<fsr_h_up>(handler)(nob, program, u.expression, &updated);
            put_u32(reply, static_cast<uint32_t>(updated));
            return r;
        },
        &reply);
}

int fsr_ad(int nob, int, afd_fn handler) {
    Pair p{};
    return block_request<Pair>(
        nob, "fsr_ad", Home::general,
        [](wire_in& in, int version, fsw_sizes* sizes, Pair* f) {
            return u16(in, &f->a) && fsw_get_sizes(in, sizes, version);
        },
        p, [&](grctx* program) { return call<fsr_h_ad>(handler)(nob, program, p.a); });
}

int fsr_gi(int nob, int, afd_fn handler) {
    Pair p{};
    return block_request<Pair>(
        nob, "fsr_gi", Home::general,
        [](wire_in& in, int version, fsw_sizes* sizes, Pair* f) {
            return u8(in, &f->a) && u8(in, &f->b) && fsw_get_sizes(in, sizes, version);
        },
        p, [&](grctx* program) { return call<fsr_h_gi>(handler)(nob, program, p.b, p.a); });
}

int fsr_ci(int nob, int, afd_fn handler) {
    Copy c{};
    return block_request<Copy>(
        nob, "fsr_ci", Home::general,
        [](wire_in& in, int version, fsw_sizes* sizes, Copy* f) {
            if (!(u8(in, &f->n) && u8(in, &f->x) && u16(in, &f->y))) return false;
            for (int i = 0; i < f->n; ++i)
                if (!wire_get_u16(in, &f->values[i])) return false;
            return u8(in, &f->z) && fsw_get_sizes(in, sizes, version);
        },
        c, [&](grctx* program) {
            return call<fsr_h_ci>(handler)(nob, program, c.y, c.values, c.n, c.x, c.z);
        });
}
