/*
 * Stores records in a plain file as fixed strides of the record image plus one marker byte, and
 * reads them back by walking those strides. Each operation finds its entry of Tif from the table
 * number, then works through the entry's file descriptor, its transfer buffer and the record
 * buffer of its handle. Opening, conditions, cursors and closing are handed to the shared itf_
 * functions, with read_mode passed in as the way to fetch a record. The operations are reached
 * through the table that tifisf() registers, so that must run first.
 */
#include "tables/tifisf.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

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
int next_record(s_itf& e, int number, int32_t* chain, int32_t* lengths) {
    const size_t stride = size_t{e.size} + 1;
    for (;;) {
        const ssize_t r = itf_pread(e.fd, e.transfer, stride, static_cast<off_t>(e.offset));
        if (r < 0) return itf_system_error(errno, e.name);
        if (static_cast<size_t>(r) < stride) return 4;
        // The offset moves on before the marker and the conditions are looked at, so a skipped or
        // rejected record is not read again. A short read returns earlier and leaves the offset
        // where it was.
        e.offset += stride;
        if (e.transfer[e.size] == 0) continue;
        std::memcpy(cbu_bu(e.handle->record), e.transfer, e.size);
        const int found = itf_found(&e, number, chain, lengths);
        // A 1 from itf_found sends the loop on to the next record; other results, errors included,
        // go to the caller.
        if (found != 1) return found;
    }
}

// Read with mode 0 (first) or 2 (next) of the first record passing the conditions under number.
int read_mode(s_itf& e, int mode, int number, int32_t* chain, int32_t* lengths,
              const char* function) {
    const int st = itf_read_start(&e, mode, 0, function);
    return st < 0 ? st : next_record(e, number, chain, lengths);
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
    // raz_err clears the failure just recorded, but not when an error was already pending before
    // this rename.
    if (itf_rename(from, to, "lob") < 0 && recorded == 0) raz_err();
    return 0;
}

int rd_tif(int h, int, int, int, int mode, unsigned char*, int32_t* chain, int, uint32_t,
           int32_t* lengths, char*) {
    s_itf* e = itf_entry(Tif, h, SOURCE, __LINE__, "rd_tif");
    if (e == nullptr) return -20;
    return read_mode(*e, mode & 0xF, 0, chain, lengths, "rd_tif");
}

int of_tif(int h, int key, int, int parts, unsigned char* low, unsigned char* high,
           int mode, int link, int32_t* chain, uint32_t, int32_t* lengths, char*) {
    return itf_open_cursor(Tif, h, key, parts, low, high, mode, link, chain, lengths, 0, read_mode,
                           SOURCE, "of_tif");
}

int wr_tif(int h, int) {
    s_itf* e = itf_entry(Tif, h, SOURCE, __LINE__, "wr_tif");
    if (e == nullptr) return -20;
    // The image passes through the transfer buffer so that record and marker go out in a single
    // append.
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
    // The count comes from the file size alone, so records with marker 0 are included and a cut
    // last record is not: with a size of 99, a file of 1050 bytes counts 10.
    if (fstat(e->fd, &st) != 0) return itf_system_error(errno, e->name);
    *count = static_cast<uint32_t>(static_cast<uint64_t>(st.st_size) / (uint64_t{e->size} + 1));
    return 0;
}

int cl_tif(int h, int) {
    s_itf* e = itf_entry(Tif, h, SOURCE, __LINE__, "cl_tif");
    return e == nullptr ? -20 : itf_close_table(e);
}

int cw_tif(int h, grctx* program, int root, int number) {
    return itf_condition(Tif, h, program, root, number, SOURCE, __LINE__, "cw_tif");
}

int dw_tif(int h, int slot) {
    return itf_drop_condition(Tif, h, slot, SOURCE, __LINE__, "dw_tif");
}

void tifisf() {
    // The operations are matched by position, so their order here must stay that of the structure
    // itf_register takes.
    itf_register(0, {op_tif, ef_tif, pr_tif, cd_tif, er_tif, mv_tif, rd_tif, wr_tif, nr_tif, cl_tif, cw_tif,
                     dw_tif, of_tif});
}
