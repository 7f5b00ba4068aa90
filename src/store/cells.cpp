// Cell readers and writers of compiled-program transfers on the table-server link.
#include "store/cells.h"

#include <cstring>
#include <type_traits>

#include "foundation/errors.h"
#include "foundation/memgroup.h"
#include "values/dcb.h"

namespace {

int32_t get32(const unsigned char* p) {
    return static_cast<int32_t>((uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) |
                                (uint32_t{p[2]} << 8) | uint32_t{p[3]});
}

void put32(unsigned char* p, int32_t value) {
    const auto v = static_cast<uint32_t>(value);
    p[0] = static_cast<unsigned char>(v >> 24);
    p[1] = static_cast<unsigned char>(v >> 16);
    p[2] = static_cast<unsigned char>(v >> 8);
    p[3] = static_cast<unsigned char>(v);
}

// Checks the arguments common to every reader.
int check_read(const grctx* ctx, const unsigned char* data, int count, char release,
               const char* function) {
    if (count < 0) return count;
    if (ctx == nullptr || data == nullptr) return err_tvl(26, "%s: null program or data", function);
    if (release != 'S' && release != 'N')
        return err_tvl(26, "%s: release %c cannot be read", function, release);
    return 0;
}

// Checks the arguments common to every writer; `both` accepts release 'N' besides 'S'.
int check_write(const grctx* ctx, const unsigned char* buffer, char release, const char* function,
                bool both = false) {
    if (ctx == nullptr || buffer == nullptr)
        return err_tvl(26, "%s: null program or buffer", function);
    if (release != 'S' && !(both && release == 'N'))
        return err_tvl(26, "%s: release %c cannot be written", function, release);
    return 0;
}

// Node bytes of a release: 2 for 'N', 4 for 'S'.
int node_width(char release) { return release == 'N' ? 2 : 4; }

// Runs `read_cell(cell, bytes)` for each of the count cells after setting the container up.
template <typename ReadCell>
int read_cells(s_gcl* c, const unsigned char* data, int count, int wire_size, ReadCell read_cell) {
    int st = cl_alloc(c, count);
    if (st < 0) return st;
    for (int i = 0; i < count; ++i) {
        st = read_cell(c->gc_data + static_cast<size_t>(i) * static_cast<size_t>(c->gc_len),
                       data + static_cast<size_t>(i) * static_cast<size_t>(wire_size));
        if (st < 0) return st;
    }
    return 0;
}

// Runs `write_cell(out, cell)` for cells 0 to gc_cmx; nothing for an empty container. A cell
// writer returning false (a value its width cannot hold) ends the writing with error 26.
template <typename WriteCell>
int write_cells(const s_gcl* c, unsigned char* buffer, int wire_size, WriteCell write_cell) {
    if (c->gc_cmx == 0 || c->gc_data == nullptr) return 0;
    for (uint32_t i = 0; i <= c->gc_cmx; ++i) {
        unsigned char* out = buffer + static_cast<size_t>(i) * static_cast<size_t>(wire_size);
        const unsigned char* cell =
            c->gc_data + static_cast<size_t>(i) * static_cast<size_t>(c->gc_len);
        if constexpr (std::is_same_v<decltype(write_cell(out, i, cell)), bool>) {
            if (!write_cell(out, i, cell))
                return err_tvl(26, "%s:%d.%s cell %u", "src/divcom", __LINE__,
                               "value outside 16 bits", i);
        } else {
            write_cell(out, i, cell);
        }
    }
    return static_cast<int>((c->gc_cmx + 1) * static_cast<uint32_t>(wire_size));
}

// Cells whose first `words` fields are 32-bit integers, written as nodes of `width` bytes one
// after the other, the rest of the wire cell zero; false when a value does not fit 2 bytes.
int write_nodes(const s_gcl* c, unsigned char* buffer, int wire_size, int words, int width) {
    return write_cells(c, buffer, wire_size,
                       [words, width, wire_size](unsigned char* out, uint32_t,
                                                 const unsigned char* cell) {
                           std::memset(out, 0, static_cast<size_t>(wire_size));
                           for (int k = 0; k < words; ++k) {
                               int32_t v;
                               std::memcpy(&v, cell + 4 * k, sizeof v);
                               if (width == 4) {
                                   put32(out + 4 * k, v);
                               } else {
                                   if (v < 0 || v > 0xFFFF) return false;
                                   out[2 * k] = static_cast<unsigned char>(v >> 8);
                                   out[2 * k + 1] = static_cast<unsigned char>(v);
                               }
                           }
                           return true;
                       });
}

// Cells whose first `words` fields are 32-bit integers: big-endian on the wire, in field order;
// the rest of a read cell stays zero, the rest of a written cell is zero bytes.
int read_words(s_gcl* c, const unsigned char* data, int count, int wire_size, int words) {
    return read_cells(c, data, count, wire_size,
                      [words](unsigned char* cell, const unsigned char* in) {
                          for (int k = 0; k < words; ++k) {
                              const int32_t v = get32(in + 4 * k);
                              std::memcpy(cell + 4 * k, &v, sizeof v);
                          }
                          return 0;
                      });
}

// Cells whose first `words` fields are nodes of `width` bytes (4 or 2, unsigned), big-endian one
// after the other; the rest of the wire cell is not read and the rest of the cell stays zero.
int read_nodes(s_gcl* c, const unsigned char* data, int count, int wire_size, int words, int width) {
    if (width == 4) return read_words(c, data, count, wire_size, words);
    return read_cells(c, data, count, wire_size,
                      [words](unsigned char* cell, const unsigned char* in) {
                          for (int k = 0; k < words; ++k) {
                              const int32_t v = (in[2 * k] << 8) | in[2 * k + 1];
                              std::memcpy(cell + 4 * k, &v, sizeof v);
                          }
                          return 0;
                      });
}

int write_words(const s_gcl* c, unsigned char* buffer, int wire_size, int words) {
    return write_cells(c, buffer, wire_size,
                       [words, wire_size](unsigned char* out, uint32_t, const unsigned char* cell) {
                           std::memset(out, 0, static_cast<size_t>(wire_size));
                           for (int k = 0; k < words; ++k) {
                               int32_t v;
                               std::memcpy(&v, cell + 4 * k, sizeof v);
                               put32(out + 4 * k, v);
                           }
                       });
}

// The readers and writers of word cells: the arguments checked, then the container of ctx
// named by `cells` read or written.
int checked_read_words(grctx* ctx, s_gcl grctx::*cells, const unsigned char* data, int count,
                       char release, int wire_size, int words, const char* function) {
    const int st = check_read(ctx, data, count, release, function);
    if (st != 0) return st;
    return read_words(&(ctx->*cells), data, count, wire_size, words);
}

// Node cells of either release: nodes of the release's width, the wire cell of its size.
int checked_read_nodes(grctx* ctx, s_gcl grctx::*cells, const unsigned char* data, int count,
                       char release, int container, int words, const char* function) {
    const int st = check_read(ctx, data, count, release, function);
    if (st != 0) return st;
    return read_nodes(&(ctx->*cells), data, count, link_cells::request_cell_size(container, release),
                      words, node_width(release));
}

// The writers of other cells: the arguments checked, then `write_cell` run over the container
// of ctx named by `cells`.
template <typename WriteCell>
int checked_write_cells(const grctx* ctx, s_gcl grctx::*cells, unsigned char* buffer,
                        char release, int wire_size, const char* function, WriteCell write_cell,
                        bool both = false) {
    const int st = check_write(ctx, buffer, release, function, both);
    if (st != 0) return st;
    return write_cells(&(ctx->*cells), buffer, wire_size, write_cell);
}

int checked_write_words(const grctx* ctx, s_gcl grctx::*cells, unsigned char* buffer,
                        char release, int wire_size, int words, const char* function) {
    const int st = check_write(ctx, buffer, release, function);
    if (st != 0) return st;
    return write_words(&(ctx->*cells), buffer, wire_size, words);
}

// Word cells of either release: nodes of the release's width, the wire cell of its size.
int checked_write_nodes(const grctx* ctx, s_gcl grctx::*cells, unsigned char* buffer,
                        char release, int container, int words, const char* function) {
    const int st = check_write(ctx, buffer, release, function, true);
    if (st != 0) return st;
    return write_nodes(&(ctx->*cells), buffer, link_cells::request_cell_size(container, release),
                       words, node_width(release));
}

// Masked cell written at full width: two nodes, the presence mask with the sixteen bits of the
// four masked values set (least significant byte first), then the four values.
void put_masked(unsigned char* out, int32_t node1, int32_t node2, const int32_t values[4]) {
    put32(out, node1);
    put32(out + 4, node2);
    out[8] = 0xFF;
    out[9] = 0xFF;
    out[10] = 0;
    out[11] = 0;
    for (int k = 0; k < 4; ++k) put32(out + 12 + 4 * k, values[k]);
}

}  // namespace

char getRemoteTvlRelease(int protocol_version) { return protocol_version < 14 ? 'N' : 'S'; }

int cl_alloc(s_gcl* c, int n) {
    if (n < 0 || c->gc_len <= 0) return err_tvl(26, "cl_alloc(%d)", n);
    if (n == 0) {
        c->gc_data = nullptr;
        c->gc_max = 0;
        c->gc_cmx = 0;
        return 0;
    }
    const size_t bytes = static_cast<size_t>(n) * static_cast<size_t>(c->gc_len) + 1;
    auto* block = static_cast<unsigned char*>(tvg_malloc(c->gc_group, bytes));
    if (block == nullptr) return Vstat1 != 0 ? -Vstat1 : err_tvl(31, "cl_alloc");
    std::memset(block, 0, bytes);
    c->gc_data = block;
    c->gc_max = static_cast<uint32_t>(n);
    c->gc_cmx = static_cast<uint32_t>(n - 1);
    return 0;
}

namespace link_cells {

// --- Readers ---------------------------------------------------------------------------------

int readExp(grctx* ctx, const unsigned char* data, int count, char release) {
    return checked_read_nodes(ctx, &grctx::gr_exp, data, count, release, L_EXP, 6, "readExp");
}

int readIntegers(grctx* ctx, const unsigned char* data, int count, char release) {
    return checked_read_words(ctx, &grctx::gr_int, data, count, release, RD_INT, 1, "readIntegers");
}

// Exponent (16 bits), sign, length and sixteen base-100 digits. Sign and length both zero is the
// canonical zero.
int readDcb(grctx* ctx, const unsigned char* data, int count, char release) {
    const int st = check_read(ctx, data, count, release, "readDcb");
    if (st != 0) return st;
    return read_cells(&ctx->gr_dcb, data, count, RD_DCB,
                      [](unsigned char* cell, const unsigned char* in) {
                          s_dcb value = Zerdcb;
                          const int exponent = static_cast<int16_t>((in[0] << 8) | in[1]);
                          const int sign = in[2];
                          const int length = in[3];
                          if (sign != 0 || length != 0) {
                              if (sign > 1 || length > DCB_DIGITS)
                                  return err_tvl(26, "readDcb: sign %d length %d", sign, length);
                              for (int k = 0; k < length; ++k)
                                  if (in[4 + k] > 99)
                                      return err_tvl(26, "readDcb: digit %d", in[4 + k]);
                              const int loaded = dcblod(&value, sign, exponent, in + 4, length);
                              if (loaded < 0) return loaded;
                          }
                          std::memcpy(cell, &value, sizeof value);
                          return 0;
                      });
}

int readStu(grctx* ctx, const unsigned char* data, int count, char release) {
    const int st = check_read(ctx, data, count, release, "readStu");
    if (st != 0) return st;
    return read_cells(&ctx->gr_stu, data, count, RD_STU,
                      [](unsigned char* cell, const unsigned char* in) {
                          const auto unit = static_cast<char16_t>((in[0] << 8) | in[1]);
                          std::memcpy(cell, &unit, sizeof unit);
                          return 0;
                      });
}

int readIdentifiers(grctx* ctx, const unsigned char* data, int count, char release) {
    int st = check_read(ctx, data, count, release, "readIdentifiers");
    if (st != 0) return st;
    st = cl_alloc(&ctx->gr_ide, count);
    if (st < 0 || count == 0) return st;
    std::memcpy(ctx->gr_ide.gc_data, data, static_cast<size_t>(count));
    // The name index: the same bytes with every terminating zero as '@', then a zero byte; its
    // count equals the pool's, so that later names take the same position in both.
    st = cl_alloc(&ctx->gr_idx, count);
    if (st < 0) return st;
    for (int i = 0; i < count; ++i) ctx->gr_idx.gc_data[i] = data[i] != 0 ? data[i] : '@';
    ctx->gr_idx.gc_data[count] = 0;
    return 0;
}

int readClasses(grctx* ctx, const unsigned char* data, int count, char release) {
    return checked_read_nodes(ctx, &grctx::gr_cla, data, count, release, L_CLA, 2, "readClasses");
}

// Class and identifier; the two reserved words are not taken from the wire.
int readClassesIdentifiers(grctx* ctx, const unsigned char* data, int count, char release) {
    return checked_read_nodes(ctx, &grctx::gr_cid, data, count, release, L_CID, 2,
                              "readClassesIdentifiers");
}

int readDatetimes(grctx* ctx, const unsigned char* data, int count, char release) {
    const int st = check_read(ctx, data, count, release, "readDatetimes");
    if (st != 0) return st;
    return read_cells(
        &ctx->gr_i64, data, count, RD_I64, [](unsigned char* cell, const unsigned char* in) {
            const uint64_t v = (static_cast<uint64_t>(static_cast<uint32_t>(get32(in))) << 32) |
                               static_cast<uint32_t>(get32(in + 4));
            const auto value = static_cast<int64_t>(v);
            std::memcpy(cell, &value, sizeof value);
            return 0;
        });
}

// --- Writers ---------------------------------------------------------------------------------

int transformExp(char release, unsigned char* buffer, const grctx* ctx) {
    return checked_write_cells(ctx, &grctx::gr_exp, buffer, release, WR_EXP, "transformExp",
                       [](unsigned char* out, uint32_t, const unsigned char* cell) {
                           s_exp e;
                           std::memcpy(&e, cell, sizeof e);
                           const int32_t masked[4] = {e.type, e.header, e.tail, e.next};
                           put_masked(out, e.code, e.objectId, masked);
                       });
}

// The packed 17-byte decimal form; cell 0 is 17 zero bytes.
int transformDcb(char release, unsigned char* buffer, const grctx* ctx) {
    return checked_write_cells(ctx, &grctx::gr_dcb, buffer, release, WR_DCB, "transformDcb",
                       [](unsigned char* out, uint32_t i, const unsigned char* cell) {
                           if (i == 0) {
                               std::memset(out, 0, WR_DCB);
                               return;
                           }
                           s_dcb value;
                           std::memcpy(&value, cell, sizeof value);
                           stpdcb(&value, out, WR_DCB);
                       });
}

int transformIns(char release, unsigned char* buffer, const grctx* ctx) {
    return checked_write_cells(ctx, &grctx::gr_ins, buffer, release, WR_INS, "transformIns",
                       [](unsigned char* out, uint32_t, const unsigned char* cell) {
                           s_ins ins;
                           std::memcpy(&ins, cell, sizeof ins);
                           const int32_t masked[4] = {ins.flag, ins.elt1, ins.elt2, ins.elt3};
                           put_masked(out, ins.code, ins.next, masked);
                       });
}

// Three nodes; cell 0 is three zero nodes.
int transformLabels(char release, unsigned char* buffer, const grctx* ctx) {
    return checked_write_cells(ctx, &grctx::gr_la, buffer, release, WR_LAB, "transformLabels",
                       [](unsigned char* out, uint32_t i, const unsigned char* cell) {
                           s_lab lab{};
                           if (i != 0) std::memcpy(&lab, cell, sizeof lab);
                           put32(out, lab.l_id);
                           put32(out + 4, lab.l_mid);
                           put32(out + 8, lab.l_no);
                       });
}

int transformIst(char release, unsigned char* buffer, const grctx* ctx) {
    return checked_write_words(ctx, &grctx::gr_ist, buffer, release, WR_IST, 2, "transformIst");
}

int transformEst(char release, unsigned char* buffer, const grctx* ctx) {
    return checked_write_words(ctx, &grctx::gr_est, buffer, release, WR_EST, 2, "transformEst");
}

// --- Writers of both directions --------------------------------------------------------------

int transformInt(char release, unsigned char* buffer, const grctx* ctx) {
    const int st = check_write(ctx, buffer, release, "transformInt", true);
    if (st != 0) return st;
    return write_words(&ctx->gr_int, buffer, WR_INT, 1);
}

int transformStu(char release, unsigned char* buffer, const grctx* ctx) {
    return checked_write_cells(
        ctx, &grctx::gr_stu, buffer, release, WR_STU, "transformStu",
        [](unsigned char* out, uint32_t, const unsigned char* cell) {
            char16_t unit;
            std::memcpy(&unit, cell, sizeof unit);
            out[0] = static_cast<unsigned char>(unit >> 8);
            out[1] = static_cast<unsigned char>(unit);
        },
        true);
}

int transformIde(char release, unsigned char* buffer, const grctx* ctx) {
    return checked_write_cells(
        ctx, &grctx::gr_ide, buffer, release, WR_IDE, "transformIde",
        [](unsigned char* out, uint32_t, const unsigned char* cell) { *out = *cell; }, true);
}

int transformClass(char release, unsigned char* buffer, const grctx* ctx) {
    return checked_write_nodes(ctx, &grctx::gr_cla, buffer, release, L_CLA, 2, "transformClass");
}

// Class and identifier nodes, then zero bytes up to 24 (the reserved words are not sent).
int transformCid(char release, unsigned char* buffer, const grctx* ctx) {
    return checked_write_nodes(ctx, &grctx::gr_cid, buffer, release, L_CID, 2, "transformCid");
}

int transformDtm(char release, unsigned char* buffer, const grctx* ctx) {
    return checked_write_cells(
        ctx, &grctx::gr_i64, buffer, release, RD_I64, "transformDtm",
        [](unsigned char* out, uint32_t, const unsigned char* cell) {
            int64_t v;
            std::memcpy(&v, cell, sizeof v);
            const auto u = static_cast<uint64_t>(v);
            put32(out, static_cast<int32_t>(u >> 32));
            put32(out + 4, static_cast<int32_t>(u));
        },
        true);
}

int request_cell_size(int container, char release) {
    const bool narrow = release == 'N';
    switch (container) {
        case L_EXP: return narrow ? 12 : RD_EXP;
        case L_INT: return RD_INT;
        case L_DCB: return RD_DCB;
        case L_STU: return RD_STU;
        case L_IDE: return RD_IDE;
        case L_CLA: return narrow ? 4 : RD_CLA;
        case L_CID: return RD_CID;
        case L_I64: return RD_I64;
        default: return 0;
    }
}

// --- Request direction -----------------------------------------------------------------------

namespace request {

// code, type, objectId, header, tail, next.
int transformExp(char release, unsigned char* buffer, const grctx* ctx) {
    return checked_write_nodes(ctx, &grctx::gr_exp, buffer, release, L_EXP, 6, "transformExp");
}

// Exponent (16 bits), sign, digit count and sixteen base-100 digits.
int transformDcb(char release, unsigned char* buffer, const grctx* ctx) {
    return checked_write_cells(
        ctx, &grctx::gr_dcb, buffer, release, RD_DCB, "transformDcb",
        [](unsigned char* out, uint32_t, const unsigned char* cell) {
            s_dcb value;
            std::memcpy(&value, cell, sizeof value);
            const auto exponent = static_cast<uint16_t>(value.exponent);
            out[0] = static_cast<unsigned char>(exponent >> 8);
            out[1] = static_cast<unsigned char>(exponent);
            out[2] = value.sign;
            out[3] = value.length;
            std::memcpy(out + 4, value.digits, sizeof value.digits);
        },
        true);
}

}  // namespace request

}  // namespace link_cells
