// Encoders and decoders of the sections of compiled image files.
#include "store/image_cells.h"

#include <cstring>

#include "foundation/errors.h"
#include "foundation/log.h"
#include "store/cells.h"
#include "store/codenames.h"
#include "values/dcb.h"

namespace {

// Converts a program's cell containers to and from the byte form of image sections. A transform
// function hands encode a lambda that writes one cell, and gets back the number of bytes; a read
// function hands decode a lambda that reads one, and decode allocates the container, fills it and
// insists that the data is used up. The lambdas list the fields in file order, so a transform and
// its reader must change together. Values too wide and data too short set a flag in node_writer or
// node_reader, which is tested after the cell, so the lambdas need no error handling of their own
// for these.
constexpr const char* SOURCE = "src/tvlload";

// --- Writing ---------------------------------------------------------------------------------

// Writes nodes and masked values of one release into a buffer sized by the caller. A value that
// the release's width cannot hold marks the writer as overflowed and writes nothing.
struct node_writer {
    // Next byte to write. Nothing here checks the end of the buffer, so the caller must size it
    // for the largest form of its cells.
    unsigned char* p;
    int width;  // node bytes, 2 or 4
    bool overflow = false;

    // With 2-byte nodes 65535 is the highest value and negative ones are refused; 4-byte nodes
    // take the whole int32_t range.
    bool fits(int32_t v) const { return width == 4 || (v >= 0 && v <= 0xFFFF); }
    void node(int32_t v) {
        if (!fits(v)) {
            // The flag stays set, and encode turns it into error 128 once the cell is done.
            overflow = true;
            return;
        }
        const auto u = static_cast<uint32_t>(v);
        // Starts with the top byte: width 2 gives the shifts 8 and 0, so 0x0102 is written as 01
        // 02.
        for (int shift = (width - 1) * 8; shift >= 0; shift -= 8)
            *p++ = static_cast<unsigned char>(u >> shift);
    }
    // Takes four bytes whatever the node width, so negative numbers survive in releases with
    // 2-byte nodes too.
    void u32(int32_t v) {
        const auto u = static_cast<uint32_t>(v);
        for (int shift = 24; shift >= 0; shift -= 8) *p++ = static_cast<unsigned char>(u >> shift);
    }
    // Two nodes, the presence mask, then the bytes of four values from the first non-zero one
    // on; the mask is 1 byte with 2-byte nodes, 4 bytes least significant first with 4-byte ones.
    void masked(int32_t first, int32_t second, const int32_t values[4]) {
        node(first);
        node(second);
        // The mask is complete only after the values are written, so its place is left free here
        // and filled at the end.
        unsigned char* mask_at = p;
        p += width == 2 ? 1 : 4;
        uint32_t mask = 0;
        uint32_t bit = 1;
        for (int k = 0; k < 4; ++k) {
            // The low bytes of a value too wide still go out, but the flag makes encode reject the
            // section.
            if (!fits(values[k])) overflow = true;
            const auto u = static_cast<uint32_t>(values[k]);
            // Reset for each value. With width 2 the values 0x0102, 5, 0, 0 give the bytes 01 02
            // 05: mask bits 1 and 2 for the first, bit 4 left clear for the zero top byte of 5,
            // bit 8 for its low byte, so the mask is 0x0B. The value 0x0100 keeps its zero low
            // byte, because started is already true by then.
            bool started = false;
            // bit moves on for skipped bytes too, so a mask bit stands for a fixed byte position.
            // Width 4 uses 16 of the 32 mask bits.
            for (int shift = (width - 1) * 8; shift >= 0; shift -= 8, bit <<= 1) {
                const auto byte = static_cast<unsigned char>(u >> shift);
                if (byte != 0 || started) {
                    started = true;
                    *p++ = byte;
                    mask |= bit;
                }
            }
        }
        if (width == 2) {
            mask_at[0] = static_cast<unsigned char>(mask);
        } else {
            for (int k = 0; k < 4; ++k) mask_at[k] = static_cast<unsigned char>(mask >> (8 * k));
        }
    }
};

int check_write(char release, const unsigned char* out, const grctx* ctx, const char* function) {
    if (ctx == nullptr || out == nullptr)
        return err_tvl(26, "%s:%d.%s", SOURCE, __LINE__, function);
    // Letters compare by character code. The decoders still accept some older forms, so reading
    // reaches further back than writing.
    if (release < 'N')
        return err_tvl(26, "%s: release '%c' cannot be written", function, release);
    return 0;
}

// Cell i of a container, or a zero cell past its storage.
template <typename Cell>
Cell cell_or_zero(const s_gcl& c, uint32_t i) {
    // An index beyond gc_cmx or gc_max yields zeros, which lets transformIst run over more cells
    // than its container holds. Copying with memcpy makes no demand on the alignment of gc_data.
    Cell cell{};
    if (c.gc_data != nullptr && i <= c.gc_cmx && i < c.gc_max)
        std::memcpy(&cell, c.gc_data + static_cast<size_t>(i) * sizeof(Cell), sizeof(Cell));
    return cell;
}

// Runs `write(w, i)` for cells 0 to last; the bytes written, or error 128 when a value did not
// fit the release's width.
template <typename WriteCell>
int encode(char release, unsigned char* out, const grctx* ctx, uint32_t last,
           const char* function, WriteCell write) {
    // Must come before the loop, because the lambdas dereference ctx.
    const int st = check_write(release, out, ctx, function);
    if (st < 0) return st;
    node_writer w{out, getNodeSize(release)};
    // last is included, so cell 0 is written even when last is 0.
    for (uint32_t i = 0; i <= last; ++i) {
        write(w, i);
        if (w.overflow)
            return err_tvl(128, "%s:%d.%s cell %u", SOURCE, __LINE__, function, i);
    }
    // This byte count becomes the size field of the section in writeCells.
    return static_cast<int>(w.p - out);
}

// The code's name cut to 20 characters, or the code in decimal.
struct code_text {
    // Callers build the object inside the trace call, so the text lives until that call has
    // returned.
    char text[21];
    code_text(const char* name, int code) {
        if (name != nullptr) {
            std::snprintf(text, sizeof text, "%s", name);
        } else {
            std::snprintf(text, sizeof text, "%d", code);
        }
    }
};

// Tested before a trace call so that code names are not looked up and formatted when the output is
// switched off.
bool tracing() { return tvl::log::enabled(tvl::log::IMAGE); }

// --- Reading ---------------------------------------------------------------------------------

// Reads nodes and masked values from the section's bytes; running out of bytes, or a mask bit
// that no value byte has, marks the reader bad.
struct node_reader {
    const unsigned char* p;
    const unsigned char* end;
    int width;
    bool bad = false;

    // Checks that n bytes remain without moving p. Once bad is set, later calls fail as well, so a
    // lambda can read all its fields and leave the test to decode.
    bool take(int n) {
        if (bad || end - p < n) {
            bad = true;
            return false;
        }
        return true;
    }
    int32_t node() { return take(width) ? value(width) : 0; }
    int32_t u32() { return take(4) ? value(4) : 0; }
    // Does no check of its own, so take must have succeeded for the same n. Two bytes FF FF give
    // 65535, while four bytes of FF give -1.
    int32_t value(int n) {
        uint32_t u = 0;
        for (int k = 0; k < n; ++k) u = (u << 8) | *p++;
        return static_cast<int32_t>(u);
    }
    void masked(int32_t* first, int32_t* second, int32_t values[4]) {
        *first = node();
        *second = node();
        const int mask_bytes = width == 2 ? 1 : 4;
        if (!take(mask_bytes)) return;
        uint32_t mask = 0;
        for (int k = 0; k < mask_bytes; ++k) mask |= uint32_t{*p++} << (8 * k);
        // Four values need 4 * width mask bits. With 2-byte nodes that is the whole mask byte, so
        // the test cannot fire; with 4-byte nodes bits 16 to 31 must be clear.
        if ((mask >> (4 * width)) != 0) {  // bits past the four values
            bad = true;
            return;
        }
        uint32_t bit = 1;
        for (int k = 0; k < 4; ++k) {
            uint32_t u = 0;
            for (int shift = (width - 1) * 8; shift >= 0; shift -= 8, bit <<= 1) {
                // A clear bit leaves the byte zero and takes nothing from the data: mask 0x0B with
                // the bytes 01 02 05 gives back 0x0102, 5, 0, 0.
                if ((mask & bit) == 0) continue;
                // Leaves the remaining values as the caller set them, which is why the callers
                // pass zeroed arrays.
                if (!take(1)) return;
                u |= uint32_t{*p++} << shift;
            }
            values[k] = static_cast<int32_t>(u);
        }
    }
};

int check_read(const grctx* ctx, const unsigned char* data, int count, const char* function) {
    // A negative count is treated as an earlier error and handed on unchanged.
    if (count < 0) return count;
    if (ctx == nullptr || data == nullptr)
        return err_tvl(26, "%s:%d.%s", SOURCE, __LINE__, function);
    if (count == 0) return IMG_MALFORMED;
    return 0;
}

// Sets the container up with the section's cells and runs `read(r, cell)` for each; every byte of
// the section must be used. `least` is the fewest bytes one cell takes, so that a count the data
// cannot hold is refused before the container is allocated.
template <typename Cell, typename ReadCell>
int decode(grctx* ctx, s_gcl grctx::*member, const unsigned char* data, int size, int count,
           char release, int least, const char* function, ReadCell read) {
    int st = check_read(ctx, data, count, function);
    if (st != 0) return st;
    // A section of 99 bytes with least 5 holds at most 19 cells, so a count of 20 is refused. The
    // product is taken in 64 bits because count * least may exceed an int.
    if (size < 0 || static_cast<int64_t>(count) * least > size) return IMG_MALFORMED;
    s_gcl* c = &(ctx->*member);
    // From here on a failure leaves the container allocated and partly filled; nothing is undone
    // in this function.
    st = cl_alloc(c, count);
    if (st < 0) return st;
    node_reader r{data, data + size, getNodeSize(release)};
    for (int i = 0; i < count; ++i) {
        // Zeroed for each cell, so fields that the file does not hold, such as chainend, come out
        // as 0.
        Cell cell{};
        st = read(r, cell);
        if (st < 0) return st;
        // A lambda returns 0 even after a short read, so the flag is tested before the cell is
        // stored.
        if (r.bad) return IMG_MALFORMED;
        std::memcpy(c->gc_data + static_cast<size_t>(i) * sizeof(Cell), &cell, sizeof(Cell));
    }
    // Leftover bytes mean that size and count do not belong together, even though each cell was
    // readable.
    return r.p == r.end ? 0 : IMG_MALFORMED;
}

}  // namespace

// write_section and read_section compare with 'R' themselves for the frame width, so a change of
// this limit concerns them too.
int getNodeSize(char release) { return release < 'R' ? 2 : 4; }

// --- Encoders --------------------------------------------------------------------------------

int transformExp(char release, unsigned char* out, const grctx* ctx) {
    // With a null ctx the last cell is given as 0 just to avoid the dereference; check_write then
    // reports the error before the lambda runs. The other encoders use the same form.
    return encode(release, out, ctx, ctx != nullptr ? ctx->gr_exp.gc_cmx : 0, "transformExp",
                  [&](node_writer& w, uint32_t i) {
                      const auto e = cell_or_zero<s_exp>(ctx->gr_exp, i);
                      // The four values go through the mask and cost no bytes of their own when
                      // zero, while code and objectId take full nodes. Their order here must match
                      // readExp.
                      const int32_t values[4] = {e.type, e.header, e.tail, e.next};
                      w.masked(e.code, e.objectId, values);
                      if (tracing())
                          tvl::log::trace(tvl::log::IMAGE,
                                          "transformExp %3u - %-20s objectId:%3i type:%3i "
                                          "header:%3i tail:%3i next:%3i",
                                          i, code_text(expression_code_name(e.code), e.code).text,
                                          e.objectId, e.type, e.header, e.tail, e.next);
                  });
}

int transformInt(char release, unsigned char* out, const grctx* ctx) {
    return encode(release, out, ctx, ctx != nullptr ? ctx->gr_int.gc_cmx : 0, "transformInt",
                  [&](node_writer& w, uint32_t i) {
                      const auto v = cell_or_zero<int32_t>(ctx->gr_int, i);
                      w.u32(v);
                      if (tracing()) tvl::log::trace(tvl::log::IMAGE, "transformInt %3u - value:%i", i, v);
                  });
}

// The packed 17-byte form; cell 0 is 17 zero bytes.
int transformDcb(char release, unsigned char* out, const grctx* ctx) {
    return encode(release, out, ctx, ctx != nullptr ? ctx->gr_dcb.gc_cmx : 0, "transformDcb",
                  [&](node_writer& w, uint32_t i) {
                      // The zero fill is all that cell 0 gets; the other cells are converted on
                      // top of it.
                      std::memset(w.p, 0, IMG_DCB);
                      if (i != 0) {
                          const auto d = cell_or_zero<s_dcb>(ctx->gr_dcb, i);
                          stpdcb(&d, w.p, IMG_DCB);
                      }
                      // stpdcb gets w.p by value and cannot move it, so the step is made here, for
                      // cell 0 as well.
                      w.p += IMG_DCB;
                  });
}

int transformStu(char release, unsigned char* out, const grctx* ctx) {
    return encode(release, out, ctx, ctx != nullptr ? ctx->gr_stu.gc_cmx : 0, "transformStu",
                  [&](node_writer& w, uint32_t i) {
                      // Most significant byte first, the order in which readStu reads two-byte
                      // units.
                      const auto unit = cell_or_zero<char16_t>(ctx->gr_stu, i);
                      *w.p++ = static_cast<unsigned char>(unit >> 8);
                      *w.p++ = static_cast<unsigned char>(unit);
                  });
}

// Byte for byte; one trace record per name, cell 0's empty name first.
int transformIde(char release, unsigned char* out, const grctx* ctx) {
    // Kept outside the lambda because a name spans several cells. One byte per cell makes a cell
    // index equal to an offset in out, so the trace can print from out + start.
    int name = 0;
    uint32_t start = 0;
    return encode(release, out, ctx, ctx != nullptr ? ctx->gr_ide.gc_cmx : 0, "transformIde",
                  [&](node_writer& w, uint32_t i) {
                      const auto byte = cell_or_zero<unsigned char>(ctx->gr_ide, i);
                      *w.p++ = byte;
                      // For the bytes 0, a, b, 0 the zero in cell 0 closes name 0 with length 0
                      // and start becomes 1; the zero in cell 3 closes name 1 with length 3 - 1 =
                      // 2.
                      if (byte == 0) {
                          if (tracing())
                              tvl::log::trace(tvl::log::IMAGE, "transformIde %3i - %3u - %.*s",
                                              name, start, static_cast<int>(i - start),
                                              reinterpret_cast<const char*>(out + start));
                          ++name;
                          start = i + 1;
                      }
                  });
}

int transformClass(char release, unsigned char* out, const grctx* ctx) {
    return encode(release, out, ctx, ctx != nullptr ? ctx->gr_cla.gc_cmx : 0, "transformClass",
                  [&](node_writer& w, uint32_t i) {
                      const auto c = cell_or_zero<s_cla>(ctx->gr_cla, i);
                      // Both fields are plain nodes, so with 2-byte nodes a negative value ends in
                      // error 128.
                      w.node(c.ca_class);
                      w.node(c.ca_sclas);
                      if (tracing())
                          tvl::log::trace(tvl::log::IMAGE, "transformClass %3u - ca_class:%i ca_sclas:%i",
                                          i, c.ca_class, c.ca_sclas);
                  });
}

// Class and identifier; the reserved words are not written.
int transformCid(char release, unsigned char* out, const grctx* ctx) {
    return encode(release, out, ctx, ctx != nullptr ? ctx->gr_cid.gc_cmx : 0, "transformCid",
                  [&](node_writer& w, uint32_t i) {
                      const auto c = cell_or_zero<s_cid>(ctx->gr_cid, i);
                      w.node(c.ci_class);
                      w.node(c.ci_iden);
                      if (tracing())
                          tvl::log::trace(tvl::log::IMAGE, "transformCid %3u - ci_class:%i ci_iden:%i",
                                          i, c.ci_class, c.ci_iden);
                  });
}

// chainend is not written.
int transformIns(char release, unsigned char* out, const grctx* ctx) {
    return encode(release, out, ctx, ctx != nullptr ? ctx->gr_ins.gc_cmx : 0, "transformIns",
                  [&](node_writer& w, uint32_t i) {
                      const auto n = cell_or_zero<s_ins>(ctx->gr_ins, i);
                      // A cell whose four values are zero takes 5 bytes with 2-byte nodes (two
                      // nodes and the mask byte) and 12 with 4-byte ones.
                      const int32_t values[4] = {n.flag, n.elt1, n.elt2, n.elt3};
                      w.masked(n.code, n.next, values);
                      if (tracing())
                          tvl::log::trace(tvl::log::IMAGE,
                                          "transformIns %3u - %-20s next:%3i flag:%3i elt1:%3i "
                                          "elt2:%3i elt3:%3i",
                                          i, code_text(statement_code_name(n.code), n.code).text,
                                          n.next, n.flag, n.elt1, n.elt2, n.elt3);
                  });
}

// Three nodes; cell 0 is three zero nodes.
int transformLabels(char release, unsigned char* out, const grctx* ctx) {
    return encode(release, out, ctx, ctx != nullptr ? ctx->gr_la.gc_cmx : 0, "transformLabels",
                  [&](node_writer& w, uint32_t i) {
                      // Cell 0 goes out as zeros whatever the container holds there.
                      const auto l = i != 0 ? cell_or_zero<s_lab>(ctx->gr_la, i) : s_lab{};
                      w.node(l.l_id);
                      w.node(l.l_mid);
                      w.node(l.l_no);
                      if (i != 0 && tracing())
                          tvl::log::trace(tvl::log::IMAGE, "transformLabels l_id:%i l_mid:%i l_no:%i",
                                          l.l_id, l.l_mid, l.l_no);
                  });
}

int transformIst(char release, unsigned char* out, const grctx* ctx) {
    return encode(release, out, ctx, ctx != nullptr ? ctx->gr_ins.gc_cmx : 0, "transformIst",
                  [&](node_writer& w, uint32_t i) {
                      const auto pos = cell_or_zero<s_pos>(ctx->gr_ist, i);
                      w.node(pos.t_line);
                      w.node(pos.t_char);
                      if (tracing()) tvl::log::trace(tvl::log::IMAGE, "transformIst t_line:%i", pos.t_line);
                  });
}

int transformEst(char release, unsigned char* out, const grctx* ctx) {
    // A container with nothing beyond cell 0 produces no data; writeCells still frames it, with
    // size 0 and count 1.
    if (ctx != nullptr && ctx->gr_est.gc_cmx == 0) {
        // This path bypasses encode, so the arguments are checked here.
        const int st = check_write(release, out, ctx, "transformEst");
        return st < 0 ? st : 0;
    }
    return encode(release, out, ctx, ctx != nullptr ? ctx->gr_est.gc_cmx : 0, "transformEst",
                  [&](node_writer& w, uint32_t i) {
                      const auto pos = cell_or_zero<s_pos>(ctx->gr_est, i);
                      w.node(pos.t_line);
                      w.node(pos.t_char);
                      if (tracing())
                          tvl::log::trace(tvl::log::IMAGE, "transformEst t_line:%i t_char:%i",
                                          pos.t_line, pos.t_char);
                  });
}

// --- Decoders --------------------------------------------------------------------------------

int readExp(grctx* ctx, const unsigned char* data, int size, int count, char release) {
    // The smallest cell is two nodes and a mask without value bytes: 5 bytes below release 'R', 12
    // from there.
    const int least = 2 * getNodeSize(release) + (release < 'R' ? 1 : 4);
    return decode<s_exp>(ctx, &grctx::gr_exp, data, size, count, release, least, "readExp",
                         [](node_reader& r, s_exp& e) {
                             int32_t values[4] = {};
                             r.masked(&e.code, &e.objectId, values);
                             // The assignments follow the order of the array in transformExp. A
                             // swap would not be noticed by decode, since the byte count stays the
                             // same.
                             e.type = values[0];
                             e.header = values[1];
                             e.tail = values[2];
                             e.next = values[3];
                             return 0;
                         });
}

int readIntegers(grctx* ctx, const unsigned char* data, int size, int count, char release) {
    return decode<int32_t>(ctx, &grctx::gr_int, data, size, count, release, 4, "readIntegers",
                           [](node_reader& r, int32_t& v) {
                               v = r.u32();
                               return 0;
                           });
}

// A decimal whose sign and length come out zero is the canonical zero.
int readDcb(grctx* ctx, const unsigned char* data, int size, int count, char release) {
    return decode<s_dcb>(ctx, &grctx::gr_dcb, data, size, count, release, IMG_DCB, "readDcb",
                         [](node_reader& r, s_dcb& d) {
                             // After a failed take the 0 returned here is harmless, because decode
                             // finds bad set and reports the section as malformed.
                             if (!r.take(IMG_DCB)) return 0;
                             // Bytes 1 to 16 must lie between 0 and 99, tested before ldsdcb works
                             // on them; byte 0 is not part of this test.
                             for (int k = 1; k < IMG_DCB; ++k)
                                 if (r.p[k] > 99) return IMG_MALFORMED;
                             const int st = ldsdcb(r.p, IMG_DCB, &d);
                             // A conversion error is reported as malformed data, so readCells
                             // answers with error 19 and the file's name.
                             if (st < 0) return IMG_MALFORMED;
                             if (d.sign == 0 && d.length == 0) d = Zerdcb;
                             r.p += IMG_DCB;
                             return 0;
                         });
}

// Two bytes per unit; one byte per unit below release 'L'.
int readStu(grctx* ctx, const unsigned char* data, int size, int count, char release) {
    // A one-byte unit is widened without change: the byte 0x41 becomes the unit 0x0041.
    const int unit = release < 'L' ? 1 : 2;
    return decode<char16_t>(ctx, &grctx::gr_stu, data, size, count, release, unit, "readStu",
                            [unit](node_reader& r, char16_t& u) {
                                u = static_cast<char16_t>(r.take(unit) ? r.value(unit) : 0);
                                return 0;
                            });
}

int readIdentifiers(grctx* ctx, const unsigned char* data, int size, int count, char release) {
    int st = decode<unsigned char>(ctx, &grctx::gr_ide, data, size, count, release, 1,
                                   "readIdentifiers", [](node_reader& r, unsigned char& b) {
                                       b = static_cast<unsigned char>(r.take(1) ? *r.p++ : 0);
                                       return 0;
                                   });
    // Past this point count equals size, since a cell takes one byte and decode refuses leftovers,
    // so the loop below may index data up to count - 1.
    if (st != 0) return st;
    // The name index: the same bytes, each terminating zero as '@', then a zero byte.
    st = cl_alloc(&ctx->gr_idx, count);
    if (st < 0) return st;
    // The bytes 0, a, b, 0 become @ab@. Positions stay the same as in gr_ide, and a name stands
    // between two marks, so a search for @ab@ cannot stop at part of a longer name.
    for (int i = 0; i < count; ++i) ctx->gr_idx.gc_data[i] = data[i] != 0 ? data[i] : '@';
    ctx->gr_idx.gc_data[count] = 0;
    return 0;
}

int readClasses(grctx* ctx, const unsigned char* data, int size, int count, char release) {
    return decode<s_cla>(ctx, &grctx::gr_cla, data, size, count, release,
                         2 * getNodeSize(release), "readClasses", [](node_reader& r, s_cla& c) {
                             c.ca_class = r.node();
                             c.ca_sclas = r.node();
                             return 0;
                         });
}

int readClassesIdentifiers(grctx* ctx, const unsigned char* data, int size, int count,
                           char release) {
    return decode<s_cid>(ctx, &grctx::gr_cid, data, size, count, release,
                         2 * getNodeSize(release), "readClassesIdentifiers",
                         [](node_reader& r, s_cid& c) {
                             // The other fields of s_cid are not in the file and keep the zeros
                             // set by decode.
                             c.ci_class = r.node();
                             c.ci_iden = r.node();
                             return 0;
                         });
}

int readIns(grctx* ctx, const unsigned char* data, int size, int count, char release) {
    const int least = 2 * getNodeSize(release) + (release < 'R' ? 1 : 4);
    return decode<s_ins>(ctx, &grctx::gr_ins, data, size, count, release, least, "readIns",
                         [](node_reader& r, s_ins& n) {
                             int32_t values[4] = {};
                             r.masked(&n.code, &n.next, values);
                             // These assignments mirror the array in transformIns: flag first,
                             // then the three operands.
                             n.flag = values[0];
                             n.elt1 = values[1];
                             n.elt2 = values[2];
                             n.elt3 = values[3];
                             return 0;
                         });
}

// Three nodes; below release 'N' two, and l_mid is 0.
int readLabels(grctx* ctx, const unsigned char* data, int size, int count, char release) {
    // The smallest label is 2 * 2 = 4 bytes below release 'N', 3 * 2 = 6 from 'N' up to 'Q', and 3
    // * 4 = 12 from 'R'.
    const bool member = release >= 'N';
    return decode<s_lab>(ctx, &grctx::gr_la, data, size, count, release,
                         (member ? 3 : 2) * getNodeSize(release), "readLabels",
                         [member](node_reader& r, s_lab& l) {
                             l.l_id = r.node();
                             // No node may be taken here for an older image: it would swallow the
                             // bytes of l_no and shift all later labels.
                             l.l_mid = member ? r.node() : 0;
                             l.l_no = r.node();
                             return 0;
                         });
}

int readIst(grctx* ctx, const unsigned char* data, int size, int count, char release) {
    // The count is not compared with the instructions here; Grammar_load does that afterwards and
    // then replaces the line in cell 0.
    return decode<s_pos>(ctx, &grctx::gr_ist, data, size, count, release,
                         2 * getNodeSize(release), "readIst", [](node_reader& r, s_pos& p) {
                             p.t_line = r.node();
                             p.t_char = r.node();
                             return 0;
                         });
}
