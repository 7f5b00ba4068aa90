#include "tables/tivisf.h"

#include <sys/stat.h>

#include <cerrno>
#include <vector>

#include "foundation/errors.h"
#include "foundation/log.h"
#include "tables/fsrdisp.h"
#include "tables/fsrhandle.h"
#include "tables/tivform.h"

s_itf Tiv[1024];

namespace {

constexpr const char* SOURCE = "src/fildt2";
constexpr off_t FIRST_RECORD = 4;

// One record in file form, read or to be written.
std::vector<unsigned char> Transfer;

// A failed step of an open names this file and the step's line; the step's own error stays when
// an earlier error was already recorded.
int step_error(int status, int line, int recorded_before) {
    if (recorded_before != 0) return status;
    raz_err();
    return err_tvl(static_cast<int16_t>(-status), "%s:%d.%s", SOURCE, line, "op_tiv");
}

uint32_t be32(const unsigned char* p) {
    return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
}

// Reads the next record with a marker other than 0 into the record buffer: 0 with the chain set,
// 4 at the end of the table (a record cut short ends it too), or the error. One read takes the
// length and the whole record when it is no longer than the table's room; a longer one (large
// objects past their inline room) is read on once the file is known to hold it.
int next_record(s_itf& e, int number, int32_t* chain, int32_t* lengths) {
    if (!(e.mode & ITF_READ)) return itf_system_error(EBADF, e.name);
    for (;;) {
        if (Transfer.size() < e.room) Transfer.resize(e.room);
        const ssize_t r = itf_pread(e.fd, Transfer.data(), e.room, static_cast<off_t>(e.offset));
        if (r < 0) return itf_system_error(errno, e.name);
        if (r < 4) return 4;
        const uint32_t length = be32(Transfer.data());
        if (length > TIV_RECORD_MAX) return err_tvl(26, "buffer oveflow for .dat copy");
        const size_t got = static_cast<size_t>(r);
        const size_t need = size_t{length} + 5;
        if (need > got) {
            if (got < e.room) return 4;
            struct stat st{};
            if (fstat(e.fd, &st) != 0) return itf_system_error(errno, e.name);
            if (e.offset + need > static_cast<uint64_t>(st.st_size)) return 4;
            Transfer.resize(need);
            const ssize_t n = itf_pread(e.fd, Transfer.data() + got, need - got,
                                        static_cast<off_t>(e.offset + got));
            if (n < 0) return itf_system_error(errno, e.name);
            if (static_cast<size_t>(n) < need - got) return 4;
        }
        e.offset += need;
        if (Transfer[4 + length] == 0) continue;
        const int converted = dat2rb(e, Transfer.data() + 4, length);
        if (converted != 0) return converted;
        const int found = itf_found(&e, number, chain, lengths);
        if (found != 1) return found;
    }
}

// Read with mode 0 (first) or 2 (next) of the first record passing the conditions under number.
int read_mode(s_itf& e, int mode, int number, int32_t* chain, int32_t* lengths,
              const char* function) {
    const int st = itf_read_start(&e, mode, FIRST_RECORD, function);
    return st < 0 ? st : next_record(e, number, chain, lengths);
}

}  // namespace

int op_tiv(s_opf* open) {
    tvl::log::trace(tvl::log::GENERAL, "op_tiv");
    const int recorded = Errtvl;
    if (!tiv_fields_fit(open->column, open->columns, open->record_length))
        return step_error(-26, 106, recorded);
    itf_step failed = ITF_HANDLE;
    const int h = itf_open_table(open, Tiv, true, true, 0, "op_tiv", &failed);
    if (h < 0) {
        static constexpr int LINES[] = {65, 87, 97, 106};
        return step_error(h, LINES[failed], recorded);
    }
    s_itf& e = Tiv[h];
    unsigned char head[4];
    const ssize_t r = itf_pread(e.fd, head, sizeof head, 0);
    if (r != 4) {
        const int st = r < 0 ? itf_system_error(errno, e.name) : -26;
        itf_withdraw(&e);
        return step_error(st, 101, recorded);
    }
    e.count = be32(head);
    e.columns = open->columns;
    e.column = open->column;
    e.room = tiv_record_room(open->column, open->columns);
    e.offset = FIRST_RECORD;
    return h;
}

int ef_tiv(int, int, char* name) { return itf_erase(name); }

int pr_tiv(int, char* name, char*) { return itf_perm(name); }

int cd_tiv(char* name, char*, grctx*, int, int, int, int, char*, int) {
    static const unsigned char empty[4] = {};
    return itf_create(name, empty, sizeof empty);
}

int er_tiv(int, char* text) {
    gt_erm(text);
    return 0;
}

int mv_tiv(int, int, char* from, char* to, char*) { return itf_rename(from, to, "dat"); }

int rd_tiv(int h, int, int, int, int mode, unsigned char*, int32_t* chain, int, uint32_t,
           int32_t* lengths, char*) {
    s_itf* e = itf_entry(Tiv, h, SOURCE, __LINE__, "rd_tiv");
    if (e == nullptr) return -20;
    return read_mode(*e, mode & 0xF, 0, chain, lengths, "rd_tiv");
}

int of_tiv(int h, int key, int, int parts, unsigned char* low, unsigned char* high,
           int mode, int link, int32_t* chain, uint32_t, int32_t* lengths, char*) {
    return itf_open_cursor(Tiv, h, key, parts, low, high, mode, link, chain, lengths, FIRST_RECORD, read_mode,
                           SOURCE, "of_tiv");
}

int wr_tiv(int h, int) {
    s_itf* e = itf_entry(Tiv, h, SOURCE, __LINE__, "wr_tiv");
    if (e == nullptr) return -20;
    if (!(e->mode & ITF_WRITE)) return itf_system_error(EBADF, ".dt2");
    Transfer.clear();
    const int length = rb2dat(*e, Transfer);
    if (length < 0) return length;
    if (itf_append(e->fd, Transfer.data(), Transfer.size()) != 0)
        return itf_system_error(errno, ".dt2");
    ++e->count;
    return 0;
}

int nr_tiv(int h, uint32_t* count) {
    s_itf* e = itf_entry(Tiv, h, SOURCE, __LINE__, "nr_tiv");
    if (e == nullptr) return -20;
    *count = e->count;
    return 0;
}

int cl_tiv(int h, int) {
    s_itf* e = itf_entry(Tiv, h, SOURCE, __LINE__, "cl_tiv");
    if (e == nullptr) return -20;
    int st = 0;
    if (e->mode & ITF_WRITE) {
        const unsigned char head[4] = {
            static_cast<unsigned char>(e->count >> 24), static_cast<unsigned char>(e->count >> 16),
            static_cast<unsigned char>(e->count >> 8), static_cast<unsigned char>(e->count)};
        if (itf_overwrite(e->fd, head, sizeof head, 0) != 0) st = itf_system_error(errno, e->name);
    }
    const int closed = itf_close_table(e);
    return st < 0 ? st : closed;
}

int cw_tiv(int h, grctx* program, int root, int number) {
    return itf_condition(Tiv, h, program, root, number, SOURCE, __LINE__, "cw_tiv");
}

int dw_tiv(int h, int slot) {
    return itf_drop_condition(Tiv, h, slot, SOURCE, __LINE__, "dw_tiv");
}

void tivisf() {
    itf_register(1, {op_tiv, ef_tiv, pr_tiv, cd_tiv, er_tiv, mv_tiv, rd_tiv, wr_tiv, nr_tiv, cl_tiv, cw_tiv,
                     dw_tiv, of_tiv});
}
