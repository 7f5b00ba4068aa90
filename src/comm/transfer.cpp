// Instance-buffer and compiled-program transfer on the table-server link.
#include "comm/transfer.h"

#include <algorithm>
#include <exception>
#include <vector>

#include "comm/channel.h"
#include "comm/request.h"
#include "comm/request_io.h"
#include "foundation/cbu.h"
#include "foundation/errors.h"
#include "foundation/log.h"
#include "store/cells.h"
#include "store/grctx.h"

namespace {

// The one-byte block that stands for an absent extent.
const unsigned char PLACEHOLDER[1] = {0};

bool has_record(int ids) { return ids >= 1 && ids <= COM_IDS && Com[ids] != nullptr; }

// Runs a transfer step; an exception raised inside is traced and answered as no memory.
template <typename Step>
int guarded(const char* function, int line, Step step) {
    try {
        return step();
    } catch (const std::exception& e) {
        tvl::log::trace(tvl::log::GENERAL, "Exception '%s' raised in function %s (line %d)",
                        e.what(), function, line);
        return frame_error(31, line, function);
    }
}

// The blocks of a buffer to send: main data less the trailing count, then every extent slot up
// to the highest existing one, an absent slot as the placeholder.
struct outgoing {
    std::vector<const unsigned char*> blocks;
    std::vector<int> lengths;
    std::vector<unsigned char> table;  // u16 count, then the u32 lengths
};

int gather(uint64_t id, int trailing, const char* function, int line, outgoing* out) {
    const int slots = cbu_max_ext(id);
    if (slots < 0) return slots;
    std::vector<unsigned char*> pointers(static_cast<size_t>(slots) + 2, nullptr);
    std::vector<uint32_t> lengths(static_cast<size_t>(slots) + 2, 1);
    for (size_t i = 1; i < pointers.size(); ++i)
        pointers[i] = const_cast<unsigned char*>(PLACEHOLDER);
    const int extents = cbu_get_ptr(id, pointers.data(), lengths.data());
    if (extents < 0) return frame_error(-extents, line, function);
    if (trailing < 0 || static_cast<uint32_t>(trailing) > lengths[0])
        return frame_error(26, line, function);
    lengths[0] -= static_cast<uint32_t>(trailing);
    const int count = extents + 1;
    if (count > CBU_LINK_BLOCKS) return err_tvl(26, "Too many extent to serialize");
    out->table.resize(2 + 4 * static_cast<size_t>(count));
    out->table[0] = static_cast<unsigned char>(count >> 8);
    out->table[1] = static_cast<unsigned char>(count);
    for (int i = 0; i < count; ++i) {
        const uint32_t n = lengths[static_cast<size_t>(i)];
        unsigned char* at = out->table.data() + 2 + 4 * i;
        at[0] = static_cast<unsigned char>(n >> 24);
        at[1] = static_cast<unsigned char>(n >> 16);
        at[2] = static_cast<unsigned char>(n >> 8);
        at[3] = static_cast<unsigned char>(n);
        out->blocks.push_back(pointers[static_cast<size_t>(i)]);
        out->lengths.push_back(static_cast<int>(n));
    }
    return 0;
}

// The most a block grows by before the bytes it holds have arrived: a length the peer announces
// never sizes an allocation ahead of its data.
constexpr uint32_t READ_PIECE = 1u << 16;

// Reads n bytes into block through `read`, growing it a piece at a time as the bytes come.
template <typename Read>
int read_grown(Read& read, uint32_t n, std::vector<unsigned char>& block) {
    block.clear();
    while (block.size() < n) {
        const size_t at = block.size();
        block.resize(at + std::min<size_t>(n - at, READ_PIECE));
        const int st = read(block.data() + at, static_cast<int>(block.size() - at));
        if (st < 0) return st;
    }
    return 0;
}

// Reads and drops n acknowledgement bytes through a small fixed area.
int drain_ack(int ids, int n) {
    unsigned char scratch[4096];
    while (n > 0) {
        const int piece = std::min(n, static_cast<int>(sizeof scratch));
        const int st = rl_ack(ids, scratch, piece);
        if (st < 0) return st;
        n -= piece;
    }
    return 0;
}

// Reads a buffer in the extent form through `read` (n bytes into a buffer, null: drop them).
// Counts and lengths are checked before anything is allocated, and a block grows only as its
// bytes arrive; what is refused is drained as far as the drain limit allows, so that the stream
// stays in step.
template <typename Read>
int read_blocks(uint64_t id, const char* function, int line, Read read) {
    unsigned char head[2];
    int st = read(head, 2);
    if (st < 0) return st;
    const auto count = static_cast<int16_t>((head[0] << 8) | head[1]);
    if (count < 0) return frame_error(26, line, function);
    std::vector<uint32_t> lengths(static_cast<size_t>(count));
    uint64_t total = 0;
    bool refused = count > CBU_LINK_BLOCKS;
    const int main_length = cbu_len(id);
    if (main_length < 0) refused = true;
    for (int i = 0; i < count; ++i) {
        unsigned char four[4];
        st = read(four, 4);
        if (st < 0) return st;
        const uint32_t n = (uint32_t{four[0]} << 24) | (uint32_t{four[1]} << 16) |
                           (uint32_t{four[2]} << 8) | four[3];
        lengths[static_cast<size_t>(i)] = n;
        total += n;
        if (i == 0 ? n > static_cast<uint32_t>(std::max(main_length, 0))
                   : n > CBU_LINK_EXTENT_MAX)
            refused = true;
    }
    if (refused) {
        const int error = main_length < 0 ? main_length : frame_error(26, line, function);
        if (total <= CBU_LINK_EXTENT_MAX) {
            while (total > 0) {
                const int piece = static_cast<int>(std::min<uint64_t>(total, 1 << 16));
                st = read(nullptr, piece);
                if (st < 0) return error;
                total -= static_cast<uint64_t>(piece);
            }
        }
        return error;
    }
    std::vector<std::vector<unsigned char>> blocks(static_cast<size_t>(count));
    std::vector<const unsigned char*> pieces(static_cast<size_t>(count), nullptr);
    for (int i = 0; i < count; ++i) {
        auto& block = blocks[static_cast<size_t>(i)];
        st = read_grown(read, lengths[static_cast<size_t>(i)], block);
        if (st < 0) return st;
        if (i > 0 && block.size() == 1) {
            lengths[static_cast<size_t>(i)] = 0;  // an absent extent
            continue;
        }
        pieces[static_cast<size_t>(i)] = block.data();
    }
    st = cbu_load(id, pieces.data(), lengths.data(), count);
    return st < 0 ? frame_error(-st, line, function) : 0;
}

// The cell writer and cell size of a request-direction container.
using link_writer = int (*)(char, unsigned char*, const grctx*);

struct link_part {
    s_gcl grctx::*cells;
    link_writer write;
};

const link_part LINK_PARTS[link_cells::L_COUNT] = {
    {&grctx::gr_exp, link_cells::request::transformExp},
    {&grctx::gr_int, link_cells::transformInt},
    {&grctx::gr_dcb, link_cells::request::transformDcb},
    {&grctx::gr_stu, link_cells::transformStu},
    {&grctx::gr_ide, link_cells::transformIde},
    {&grctx::gr_cla, link_cells::transformClass},
    {&grctx::gr_cid, link_cells::transformCid},
    {&grctx::gr_i64, link_cells::transformDtm},
};

}  // namespace

char link_release(int ids) {
    if (!has_record(ids) || Com[ids]->com_mode == COM_MEMORY) return 'S';
    return getRemoteTvlRelease(Com[ids]->com_vproto);
}

int protocolCbuNoExtent(int ids, uint64_t id) {
    const bool raw_channel = !has_record(ids) || Com[ids]->com_vproto >= 8;
    return raw_channel && cbu_is_noextent(id) > 0 ? 1 : 0;
}

int send_cbu(int ids, int code, const void* body, int length, int trailing, uint64_t id) {
    const int slots = cbu_max_ext(id);
    if (slots < 0) {
        // The buffer layer's own code, whatever error was still recorded before it.
        raz_err();
        return err_tvl(static_cast<int16_t>(-slots), "Try to send Illegal cbu");
    }
    return guarded("send_cbu", __LINE__, [&] {
        outgoing out;
        const int st = gather(id, trailing, "send_cbu", __LINE__, &out);
        if (st < 0) return st;
        if (protocolCbuNoExtent(ids, id) != 0) {
            const void* data[1] = {out.blocks[0]};
            return snd_rb(ids, code, body, length, 1, data, out.lengths.data());
        }
        std::vector<const void*> data{out.table.data()};
        std::vector<int> lengths{static_cast<int>(out.table.size())};
        data.insert(data.end(), out.blocks.begin(), out.blocks.end());
        lengths.insert(lengths.end(), out.lengths.begin(), out.lengths.end());
        return snd_rb(ids, code, body, length, static_cast<int>(data.size()), data.data(),
                      lengths.data());
    });
}

int ack_cbu(int ids, uint64_t id, int trailing) {
    const int slots = cbu_max_ext(id);
    if (slots < 0) return slots;
    return guarded("ack_cbu", __LINE__, [&] {
        outgoing out;
        int st = gather(id, trailing, "ack_cbu", __LINE__, &out);
        if (st < 0) return st;
        if (protocolCbuNoExtent(ids, id) != 0) return wl_ack(ids, out.blocks[0], out.lengths[0]);
        st = wl_ack(ids, out.table.data(), static_cast<int>(out.table.size()));
        for (size_t i = 0; st >= 0 && i < out.blocks.size(); ++i)
            st = wl_ack(ids, out.blocks[i], out.lengths[i]);
        return st;
    });
}

int read_cbu(int ids, uint64_t id) {
    return guarded("read_cbu", __LINE__, [&] {
        if (protocolCbuNoExtent(ids, id) != 0) {
            const int n = cbu_len(id);
            unsigned char* data = cbu_bu(id);
            if (n < 0 || data == nullptr) return frame_error(26, __LINE__, "read_cbu");
            return rl_req(ids, data, n);
        }
        return read_blocks(id, "read_cbu", __LINE__,
                           [ids](void* buffer, int n) { return rl_req(ids, buffer, n); });
    });
}

int recv_cbu(int ids, uint64_t id, int length) {
    return guarded("recv_cbu", __LINE__, [&] {
        // Bytes that cannot be stored are read and dropped, so the stream stays in step.
        auto read = [ids](void* buffer, int n) {
            return buffer != nullptr ? rl_ack(ids, buffer, n) : drain_ack(ids, n);
        };
        if (protocolCbuNoExtent(ids, id) != 0) {
            const int main_length = cbu_len(id);
            unsigned char* data = cbu_bu(id);
            if (main_length < 0 || data == nullptr) return frame_error(26, __LINE__, "recv_cbu");
            const int n = length != 0 ? length : main_length;
            if (n < 0 || n > main_length) {
                const int error = frame_error(26, __LINE__, "recv_cbu");
                if (n > 0 && static_cast<uint32_t>(n) <= CBU_LINK_EXTENT_MAX) read(nullptr, n);
                return error;
            }
            return rl_ack(ids, data, n);
        }
        return read_blocks(id, "recv_cbu", __LINE__, read);
    });
}

int nb_containers_gr(int ids) {
    return has_record(ids) && Com[ids]->com_vproto < 7 ? 7 : 8;
}

int getGrammarSize(const grctx* ctx, unsigned char table[16], int* largest, int ids) {
    const int containers = nb_containers_gr(ids);
    const char release = link_release(ids);
    uint16_t sizes[link_cells::L_COUNT] = {};
    int most = 0;
    for (int i = 0; i < containers; ++i) {
        const uint32_t cells = (ctx->*LINK_PARTS[i].cells).gc_cmx;
        const uint64_t bytes =
            (uint64_t{cells} + 1) * static_cast<uint64_t>(link_cells::request_cell_size(i, release));
        if (bytes > 0xFFFF) return frame_error(26, __LINE__, "getGrammarSize");
        sizes[i] = cells != 0 ? static_cast<uint16_t>(bytes) : 0;
        most = std::max(most, static_cast<int>(bytes));
    }
    for (int i = 0; i < containers; ++i) {
        table[2 * i] = static_cast<unsigned char>(sizes[i] >> 8);
        table[2 * i + 1] = static_cast<unsigned char>(sizes[i]);
    }
    *largest = most;
    return 0;
}

int sendGrammarElements(int ids, const unsigned char table[16], const grctx* ctx,
                        unsigned char* work) {
    const int containers = nb_containers_gr(ids);
    const char release = link_release(ids);
    for (int i = 0; i < containers; ++i) {
        const int n = (table[2 * i] << 8) | table[2 * i + 1];
        if (n == 0) continue;
        const int written = LINK_PARTS[i].write(release, work, ctx);
        if (written < 0) return written;
        if (written != n) return frame_error(26, __LINE__, "sendGrammarElements");
        const int st = wl_req(ids, work, n);  // sends waiting requests first, traces the bytes
        if (st < 0) return st;
    }
    return 0;
}
