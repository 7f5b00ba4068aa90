#include "tables/tifisf.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "comm/automaton.h"
#include "foundation/cbu.h"
#include "foundation/errors.h"
#include "tables/fsrdisp.h"
#include "tables/fsrhandle.h"

s_itf Tif[1024];

namespace {

constexpr const char* SOURCE = "src/fildat";
constexpr unsigned char MARKER = 0x0A;

// Reads the next record with a marker other than 0 into the record buffer: 0 with the chain set,
// 4 at the end of the table (a record cut short ends it too), or the error.
int next_record(s_itf& e, int* chain, int32_t* lengths) {
    const size_t stride = size_t{e.size} + 1;
    for (;;) {
        const ssize_t r = itf_pread(e.fd, e.transfer, stride, static_cast<off_t>(e.offset));
        if (r < 0) return itf_system_error(errno, e.name);
        if (static_cast<size_t>(r) < stride) return 4;
        e.offset += stride;
        if (e.transfer[e.size] == 0) continue;
        std::memcpy(cbu_bu(e.handle->record), e.transfer, e.size);
        ++e.counter;
        // No condition can be registered on these tables (cw_tif), so every record satisfies.
        if (chain != nullptr) {
            chain[0] = e.table;
            chain[1] = 0;
        }
        if (lengths != nullptr) lengths[0] = static_cast<int32_t>(e.size);
        return 0;
    }
}

// Read with mode 0 (first: from the start) or 2 (next); any other mode is error 4.
int read_mode(s_itf& e, int mode, int* chain, int32_t* lengths, const char* function) {
    if (mode == 0) {
        e.offset = 0;
        e.counter = 0;
    } else if (mode != 2) {
        return err_tvl(4, "%s", function);
    }
    return next_record(e, chain, lengths);
}

}  // namespace

int op_tif(s_opf* open) {
    itf_step failed;
    return itf_open_table(open, Tif, false, false, size_t{open->record_length} + 1, "op_tif",
                          &failed);
}

int ef_tif(int, int, char* name) { return itf_erase(name); }

int pr_tif(int, char* name, char*) { return itf_perm(name); }

int cd_tif(char* name, char*, grctx*, int, int, int, int, char*, int) {
    return itf_create(name, nullptr, 0);
}

int er_tif(int, char* text) {
    gt_erm(text);
    return 0;
}

int mv_tif(int, int, char* from, char* to, char*) {
    const int st = itf_rename(from, to, "dat");
    if (st < 0) return st;
    // The large objects' file may well not exist: its failure is not the caller's.
    const int recorded = Errtvl;
    if (itf_rename(from, to, "lob") < 0 && recorded == 0) raz_err();
    return 0;
}

int rd_tif(int h, int, int, int, int mode, const fsw_keyval*, int* chain, int, uint32_t,
           int32_t* lengths, const char*) {
    s_itf* e = itf_entry(Tif, h, SOURCE, __LINE__, "rd_tif");
    if (e == nullptr) return -20;
    return read_mode(*e, mode & 0xF, chain, lengths, "rd_tif");
}

int of_tif(int h, int key, int, int parts, const fsw_keyval* low, const fsw_keyval* high,
           int mode, int, int* chain, uint32_t, int32_t* lengths, const char*) {
    int st = itf_cursor_key(key, parts, SOURCE, "of_tif");
    if (st < 0) return st;
    s_itf* e = itf_entry(Tif, h, SOURCE, __LINE__, "of_tif");
    if (e == nullptr) return -20;
    st = itf_cursor(e, low, high);
    if (st < 0) return st;
    e->offset = 0;
    e->counter = 0;
    const int r = read_mode(*e, mode & 0xF, chain, lengths, "of_tif");
    return r == 5 ? 4 : r;
}

int wr_tif(int h, int) {
    s_itf* e = itf_entry(Tif, h, SOURCE, __LINE__, "wr_tif");
    if (e == nullptr) return -20;
    std::memcpy(e->transfer, cbu_bu(e->handle->record), e->size);
    e->transfer[e->size] = MARKER;
    if (itf_append(e->fd, e->transfer, size_t{e->size} + 1) != 0)
        return itf_system_error(errno, ".dat");
    return 0;
}

int nr_tif(int h, uint32_t* count) {
    s_itf* e = itf_entry(Tif, h, SOURCE, __LINE__, "nr_tif");
    if (e == nullptr) return -20;
    struct stat st{};
    if (fstat(e->fd, &st) != 0) return itf_system_error(errno, e->name);
    *count = static_cast<uint32_t>(static_cast<uint64_t>(st.st_size) / (uint64_t{e->size} + 1));
    return 0;
}

int cl_tif(int h, int) {
    s_itf* e = itf_entry(Tif, h, SOURCE, __LINE__, "cl_tif");
    return e == nullptr ? -20 : itf_close_table(e);
}

int cw_tif(int h, grctx*, int root, int) {
    if (itf_entry(Tif, h, SOURCE, __LINE__, "cw_tif") == nullptr) return -20;
    return itf_condition(root, "cw_tif");
}

int dw_tif(int h, int) {
    return itf_entry(Tif, h, SOURCE, __LINE__, "dw_tif") == nullptr ? -20 : 0;
}

void tifisf() {
    afd_fn ops[FSR_SLOTS] = {};
    ops[2] = afd_handler(op_tif);
    ops[6] = afd_handler(ef_tif);
    ops[7] = afd_handler(pr_tif);
    ops[9] = afd_handler(cd_tif);
    ops[10] = afd_handler(er_tif);
    ops[12] = afd_handler(mv_tif);
    ops[13] = afd_handler(rd_tif);
    ops[14] = afd_handler(wr_tif);
    ops[55] = afd_handler(wr_tif);
    ops[20] = afd_handler(nr_tif);
    ops[21] = afd_handler(cl_tif);
    ops[25] = afd_handler(cw_tif);
    ops[29] = afd_handler(dw_tif);
    ops[31] = afd_handler(of_tif);
    fsr_in(0, ops);
}
