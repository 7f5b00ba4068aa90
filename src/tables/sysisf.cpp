#include "tables/sysisf.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "foundation/cbu.h"
#include "foundation/designation.h"
#include "foundation/errors.h"
#include "foundation/fsqops.h"
#include "foundation/log.h"
#include "foundation/memgroup.h"
#include "foundation/tvf.h"
#include "server/fsq.h"
#include "server/security.h"
#include "tables/fsrack.h"
#include "tables/fsrcond.h"
#include "tables/fsrdisp.h"

s_sys* Tsy[FSR_HANDLES];
int32_t Sys_sequence = 0;

namespace {

constexpr const char* SOURCE = "src/sysisf";
// Names tried before an open gives up finding a free spool name.
constexpr int SPOOL_ATTEMPTS = 1000;

int internal(int code, int line, const char* function) {
    return err_tvl(static_cast<int16_t>(code), "%s:%d.%s", SOURCE, line, function);
}

int memory_status() { return Vstat1 != 0 ? -std::abs(Vstat1) : -31; }

// The record of an open command-output table, or null.
s_sys* table_of(int handle) {
    return handle >= 1 && handle < FSR_HANDLES ? Tsy[handle] : nullptr;
}

// ---- spool file

// Directory of the spool files: TMPDIR when set, else the installation's "!tmp".
std::string spool_directory() {
    if (const char* t = std::getenv("TMPDIR"); t != nullptr && t[0] != '\0') return t;
    s_chf chf;
    getFileCanonicalPath(&chf, "!tmp", "", "", "", "", "");
    char path[256] = "";
    if (file_server::pt_fsq(chf.canonical, path) < 0) return {};
    std::string dir = path;
    while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
    return dir;
}

// Creates the spool under the next free name "tvlt<pid>_<sequence>": only a new file, never
// through an existing name or link, readable by this account alone, and locked. The descriptor
// (read and write), or an error.
int create_spool(s_sys& s) {
    const std::string dir = spool_directory();
    if (dir.empty()) return err_tvl(26, "%s: no directory for the spool file", s.command);
    for (int attempt = 0; attempt < SPOOL_ATTEMPTS; ++attempt) {
        const int32_t sequence = Sys_sequence;
        Sys_sequence = sequence >= SYS_SEQUENCE_MAX ? 0 : sequence + 1;
        const int n = std::snprintf(s.path, sizeof s.path, "%s/tvlt%d_%d", dir.c_str(),
                                    static_cast<int>(getpid()), sequence);
        if (n < 0 || n >= static_cast<int>(sizeof s.path)) {
            s.path[0] = '\0';
            return err_tvl(26, "%s: spool directory name too long", s.command);
        }
        const int fd = ::open(s.path, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0 && errno == EEXIST) continue;
        if (fd < 0) {
            const int st = fsq_system_error(errno, "%s", s.path);
            s.path[0] = '\0';  // not this table's file: never removed
            return st;
        }
        if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
            const int e = errno;
            ::close(fd);
            ::unlink(s.path);
            const int st = fsq_system_error(e, "%s", s.path);
            s.path[0] = '\0';
            return st;
        }
        return fd;
    }
    s.path[0] = '\0';
    return err_tvl(26, "%s: no free spool file name", s.command);
}

// Writes the spool through a buffer of its own, at most `limit` bytes.
class spool_writer {
public:
    spool_writer(int fd, int64_t limit) : fd_(fd), limit_(limit) {}
    int put(const char* bytes, int n) {
        if (n > limit_ - written_ - static_cast<int64_t>(fill_))
            return err_tvl(26, "command output over the limit of %lld bytes",
                           static_cast<long long>(limit_));
        while (n > 0) {
            if (fill_ == sizeof buffer_)
                if (const int st = flush(); st < 0) return st;
            const size_t k = std::min(sizeof buffer_ - fill_, static_cast<size_t>(n));
            std::memcpy(buffer_ + fill_, bytes, k);
            fill_ += k;
            bytes += k;
            n -= static_cast<int>(k);
        }
        return 0;
    }
    int flush() {
        for (size_t done = 0; done < fill_;) {
            const ssize_t w = ::write(fd_, buffer_ + done, fill_ - done);
            if (w < 0 && errno == EINTR) continue;
            if (w < 0) return fsq_system_error(errno, "spool");
            done += static_cast<size_t>(w);
            written_ += w;
        }
        fill_ = 0;
        return 0;
    }
    int64_t written() const { return written_; }

private:
    int fd_;
    int64_t limit_;
    char buffer_[4096];
    size_t fill_ = 0;
    int64_t written_ = 0;
};

// Spooled bytes between two looks at the client while a command's output is copied.
constexpr int64_t PEER_STRIDE = 64 * 1024;

// Copies the command's output into the spool, one spool line per output line: a line longer
// than SYS_LINE_MAX bytes becomes several lines of at most that many bytes, and a last line
// without a newline is copied too. The output is read in blocks (the command runs to its end
// during the open). 0 or the first read or write error; error 26 when the client has hung up
// meanwhile.
int copy_output(int pipe, spool_writer& out) {
    char block[16384];
    int piece = 0;                  // bytes of the current spool line copied so far
    bool after_full_piece = false;  // the previous spool line was a full piece without a newline
    int64_t look_at = PEER_STRIDE;
    for (;;) {
        if (out.written() >= look_at) {
            if (const int st = fsr_between_records(); st < 0) return st;
            look_at = out.written() + PEER_STRIDE;
        }
        const int got = tvf_fread(pipe, block, sizeof block);
        if (got < 0) return got;
        if (got == 0) return piece > 0 ? out.put("\n", 1) : 0;
        const char* p = block;
        const char* const end = block + got;
        while (p < end) {
            if (*p == '\n') {
                // The newline that ends a line right after a full piece makes no empty line.
                if (!(after_full_piece && piece == 0))
                    if (const int w = out.put("\n", 1); w < 0) return w;
                piece = 0;
                after_full_piece = false;
                ++p;
                continue;
            }
            const size_t room = std::min(static_cast<size_t>(end - p), static_cast<size_t>(SYS_LINE_MAX - piece));
            const void* newline = std::memchr(p, '\n', room);
            const int n = static_cast<int>(newline != nullptr ? static_cast<const char*>(newline) - p
                                                              : static_cast<ptrdiff_t>(room));
            if (const int w = out.put(p, n); w < 0) return w;
            p += n;
            piece += n;
            after_full_piece = false;
            if (piece == SYS_LINE_MAX) {
                if (const int w = out.put("\n", 1); w < 0) return w;
                piece = 0;
                after_full_piece = true;
            }
        }
    }
}

// Runs the command and fills the spool. 0 or the error.
int run_command(s_sys& s) {
    char host[FSW_TEXT] = "";
    const char* command = s.command;
    if (const char* at = std::strchr(s.command, '@'); at != nullptr) {
        const size_t n = static_cast<size_t>(at - s.command);
        std::memcpy(host, s.command, n);
        host[n] = '\0';
        command = at + 1;
    }
    // The pipe lives in a group of its own: a failed start frees the group it was given.
    const uint32_t group = tvg_get(nullptr, nullptr, tvg::SEQUENTIAL_FILES, "sysisf");
    if (group == 0) return memory_status();
    const int pipe = tvf_popen(group, command, "r", host);
    if (pipe < 0) {
        if (tvg_if(group) != 0) tvg_free(group);
        return pipe < -128 ? err_tvl(25, "%s", s.command) : pipe;
    }
    spool_writer out(s.spool, Spool_limit);
    int st = copy_output(pipe, out);
    if (const int f = out.flush(); st >= 0 && f < 0) st = f;
    // The command's own exit status does not make its output unreadable. Closing the pipe
    // early stops a command whose output was refused: its next write fails.
    tvf_close(pipe);
    tvg_free(group);
    s.size = out.written();
    return st;
}

// ---- reading the spool

// Fills the read-ahead window with the block holding offset `at` (below the spool's size) and
// sets *c to its byte: 0, 1 past the end, or a read error.
int fill_window(s_sys& s, int64_t at, int* c) {
    const int64_t from = at - at % static_cast<int64_t>(sizeof s.window);
    ssize_t r;
    do {
        r = ::pread(s.spool, s.window, sizeof s.window, from);
    } while (r < 0 && errno == EINTR);
    if (r < 0) return fsq_system_error(errno, "%s", s.path);
    s.window_at = from;
    s.window_fill = static_cast<int32_t>(r);
    if (at >= from + r) return 1;
    *c = s.window[at - s.window_at];
    return 0;
}

// Byte at offset `at` into *c: 0, 1 past the end, or a read error.
inline int byte_at(s_sys& s, int64_t at, int* c) {
    if (at >= s.size) return 1;
    if (at < s.window_at || at >= s.window_at + s.window_fill) return fill_window(s, at, c);
    *c = s.window[at - s.window_at];
    return 0;
}

// Moves back one line: to the start of the line that ends just before the offset. 4 at the
// start of the spool; after a read that reached the end, to the end.
int back_one_line(s_sys& s) {
    if (s.offset == 0) return 4;
    if (s.at_end != 0) {
        s.offset = s.size;
        s.at_end = 0;
        return 0;
    }
    for (int64_t p = s.offset - 2; p >= 0; --p) {
        int c = 0;
        if (const int st = byte_at(s, p, &c); st < 0) return st;
        if (c == '\n') {
            s.offset = p + 1;
            return 0;
        }
    }
    s.offset = 0;
    return 0;
}

// read_columns on a line that the window holds up to its newline, from the window's bytes:
// false, and nothing done, for any other line.
bool read_line_in_window(s_sys& s, unsigned char* record) {
    const int64_t held = std::min<int64_t>(s.window_fill, s.size - s.window_at);
    if (s.offset < s.window_at || s.offset >= s.window_at + held) return false;
    const unsigned char* p = s.window + (s.offset - s.window_at);
    const auto* newline = static_cast<const unsigned char*>(
        std::memchr(p, '\n', static_cast<size_t>(s.window_at + held - s.offset)));
    if (newline == nullptr) return false;
    std::memset(record, 0, static_cast<size_t>(s.columns) * SYS_COLUMN);
    for (int k = 0; k < s.columns; ++k) {
        while (p < newline && *p == ' ') ++p;
        if (p == newline) break;
        unsigned char* column = record + static_cast<size_t>(k) * SYS_COLUMN;
        for (int n = 0; p < newline && *p != ' ' && n < SYS_COLUMN; ++n) column[n] = *p++;
        while (p < newline && *p != ' ') ++p;
    }
    s.offset = s.window_at + (newline + 1 - s.window);
    return true;
}

// Reads the line at the offset into the record: each column takes the next word (at most
// SYS_COLUMN bytes of it, zero-padded), missing words leave empty columns and extra words are
// dropped. 0, 4 at the end of the spool (flag set), or a read error.
int read_columns(s_sys& s) {
    unsigned char* record = cbu_bu(s.handle->record);
    if (record == nullptr) return internal(26, __LINE__, "rd_sys");
    if (read_line_in_window(s, record)) return 0;
    int c = 0;
    int st = 0;
    bool line_ended = false;
    auto advance = [&] {
        st = byte_at(s, s.offset, &c);
        if (st == 0) ++s.offset;
        return st;
    };
    auto peek = [&] { return st = byte_at(s, s.offset, &c); };
    // The end of the spool ends every read, also of a table with no usable column.
    if (peek() < 0) return st;
    if (st == 1) {
        s.at_end = 1;
        return 4;
    }
    for (int k = 0; k < s.columns; ++k) {
        unsigned char* column = record + static_cast<size_t>(k) * SYS_COLUMN;
        std::memset(column, 0, SYS_COLUMN);
        if (line_ended) continue;
        while (peek() == 0 && c == ' ') ++s.offset;
        if (st < 0) return st;
        if (st == 1) {
            s.at_end = 1;
            return 4;
        }
        if (c == '\n') {
            ++s.offset;
            line_ended = true;
            continue;
        }
        int n = 0;
        while (peek() == 0 && c != ' ' && c != '\n' && n < SYS_COLUMN) {
            column[n++] = static_cast<unsigned char>(c);
            ++s.offset;
        }
        // The rest of a longer word is skipped.
        while (st == 0 && c != ' ' && c != '\n') {
            ++s.offset;
            peek();
        }
        if (st < 0) return st;
    }
    // Words beyond the last column are dropped up to the end of the line.
    while (!line_ended && advance() == 0 && c != '\n') {
    }
    return st < 0 ? st : 0;
}

// One read of the table in a mode (low four bits; 0x10 and the other flags are the caller's).
int sys_read(s_sys& s, int mode) {
    int m = mode & 0xF;
    // The first and last records are found from the ends, whatever an earlier read reached.
    if (m == 0 || m == 1) s.at_end = 0;
    int st = 0;
    switch (m) {
        case 0: s.offset = 0; break;
        case 1:
            s.offset = s.size;
            st = back_one_line(s);
            break;
        case 2: break;
        case 3:
            st = back_one_line(s);
            if (st == 0) st = back_one_line(s);
            break;
        case 4: s.offset = s.start; break;
        default: return err_tvl(4, "rd_sys");
    }
    for (;;) {
        s.start = s.offset;
        if (st != 0) return st;
        st = read_columns(s);
        if (st != 0) return st;
        // The selected columns travel as a sub-record when the read or the selection asks.
        const fsr_link& selection = s.handle->links[0];
        if (selection.head != 0 && ((mode & 0x10) != 0 || selection.option != 0)) {
            st = rb2sb(s.slot, s.handle, selection.program, selection.head,
                       selection.selected_length);
            if (st < 0) return st;
        }
        const int passes = Sys_record_test(s.handle, 0);
        if (passes < 0) return passes;
        if (m == 4 || passes == 1) return 0;
        if (m == 1 || m == 3) {
            st = back_one_line(s);
            if (st == 0) st = back_one_line(s);
            m = 3;
        } else {
            m = 2;
        }
    }
}

void answer_record(const s_sys& s, int32_t* list, int32_t* lengths) {
    if (list != nullptr) {
        list[0] = s.slot;
        list[1] = 0;
    }
    if (lengths != nullptr) lengths[0] = cbu_len(s.handle->record);
}

// Closes and removes the spool, frees the record buffer and gives the slot back. The group is
// the caller's to free.
int discard(s_sys& s) {
    int st = 0;
    if (s.spool >= 0) {
        if (::close(s.spool) != 0) st = fsq_system_error(errno, "%s", s.path);
        s.spool = -1;
    }
    if (s.path[0] != '\0' && ::unlink(s.path) != 0 && st == 0)
        st = fsq_system_error(errno, "%s", s.path);
    s.path[0] = '\0';
    if (s.handle->record != 0) cbu_free(s.handle->record);
    s.handle->record = 0;
    cl_tfs(s.handle);
    Tsy[s.slot] = nullptr;
    return st;
}

// Removes the spools of the tables still open when the process ends.
void remove_spools() {
    for (const s_sys* s : Tsy)
        if (s != nullptr && s->path[0] != '\0') ::unlink(s->path);
}

}  // namespace

sys_test_fn Sys_record_test = fsrtcs;

void sysisf() {
    static const bool at_exit = std::atexit(remove_spools) == 0;
    (void)at_exit;
    // A server serves from "/" once started: a TMPDIR given relative to where it started is
    // made absolute first.
    if (const char* t = std::getenv("TMPDIR"); t != nullptr && t[0] != '\0' && t[0] != '/') {
        char absolute[PATH_MAX];
        if (realpath(t, absolute) != nullptr) setenv("TMPDIR", absolute, 1);
    }
    afd_fn row[FSR_SLOTS] = {};
    row[2] = afd_handler(op_sys);
    row[7] = afd_handler(pr_sys);
    row[13] = afd_handler(rd_sys);
    row[21] = afd_handler(cl_sys);
    row[25] = afd_handler(cw_sys);
    row[29] = afd_handler(dw_sys);
    row[31] = afd_handler(of_sys);
    row[38] = afd_handler(syscrsel);
    row[39] = afd_handler(sysdlsel);
    fsr_in(3, row);
}

int op_sys(s_opf* open) {
    // The record buffer first: a failed allocation of its data frees the group it was asked
    // for, so nothing of the table may be in the group yet.
    uint64_t record = 0;
    int st = cbu_new(1, open->group, open->record_length, &record, "Buffer principale de table");
    if (st < 0) return st;
    auto* handle = static_cast<s_fsr*>(tvg_malloc(open->group, sizeof(s_fsr)));
    auto* s = static_cast<s_sys*>(tvg_malloc(open->group, sizeof(s_sys)));
    const int slot = handle == nullptr || s == nullptr ? memory_status() : op_tfs(handle);
    if (slot < 0 || Tsy[slot] != nullptr) {
        if (slot > 0) cl_tfs(handle);
        cbu_free(record);
        return slot < 0 ? slot : internal(26, __LINE__, "op_sys");
    }
    handle->group = open->group;
    handle->record = record;
    handle->current_key[0] = -1;
    std::memset(s, 0, sizeof *s);
    std::snprintf(s->command, sizeof s->command, "%s", open->name);
    s->slot = slot;
    s->group = open->group;
    s->handle = handle;
    s->spool = -1;
    // Only whole columns that the record holds are filled.
    s->columns =
        static_cast<int32_t>(std::min<int64_t>(open->columns, open->record_length / SYS_COLUMN));
    Tsy[slot] = s;

    st = cbu_set_noextent(record, 1);
    if (st >= 0) st = create_spool(*s);
    if (st >= 0) {
        s->spool = st;
        st = run_command(*s);
    }
    if (st < 0) {
        discard(*s);
        return st;
    }
    tvl::log::trace(tvl::log::GENERAL, "op_sys %s: %lld bytes spooled in %s", s->command,
                    static_cast<long long>(s->size), s->path);
    return slot;
}

int pr_sys(int, char*, char*) { return 4; }

int rd_sys(int handle, int, int, int, int mode, unsigned char*, int32_t* list, int, uint32_t,
           int32_t* lengths, char*) {
    s_sys* s = table_of(handle);
    if (s == nullptr) return internal(26, __LINE__, "rd_sys");
    const int st = sys_read(*s, mode);
    if (st == 0) answer_record(*s, list, lengths);
    return st;
}

int cl_sys(int handle, int) {
    s_sys* s = table_of(handle);
    if (s == nullptr) return internal(26, __LINE__, "cl_sys");
    const uint32_t group = s->group;
    const int st = discard(*s);
    tvg_free(group);
    return st;
}

int cw_sys(int handle, grctx* program, int expression, int link) {
    s_sys* s = table_of(handle);
    if (s != nullptr) return fsr_condition(s->handle, program, expression, link);
    fsr_reply::release_block(program);  // no table keeps it
    return internal(26, __LINE__, "cw_sys");
}

int dw_sys(int handle, int condition) {
    s_sys* s = table_of(handle);
    if (s == nullptr) return internal(26, __LINE__, "dw_sys");
    return fsrdlw(s->handle, condition);
}

int of_sys(int handle, int key_word, int, int, unsigned char* low, unsigned char* high, int mode,
           int link, int32_t* list, uint32_t, int32_t* lengths, char*) {
    s_sys* s = table_of(handle);
    if (s == nullptr) return internal(26, __LINE__, "of_sys");
    const int key_flag = key_word >> 8 & 0xFF;
    const int key = key_word & 0xFF;
    if (key_flag != 0 || key >= 2) return internal(21, __LINE__, "of_sys");
    s_fsr* h = s->handle;
    static const unsigned char none[FSW_KEY_MAX] = {};
    fsrukc(h, -1, 1);
    s->offset = 0;
    s->at_end = 0;
    int st = fsrocf(h, key, low != nullptr ? low : none, high != nullptr ? high : none);
    if (st < 0) return st;
    int m = mode | 0x10;
    st = sys_read(*s, m);
    while (st == 0 || st == 2) {
        const int passes = Sys_record_test(h, link);
        if (passes < 0) {
            fsrukc(h, -1, 1);
            return passes;
        }
        if (passes == 1) {
            answer_record(*s, list, lengths);
            return st;
        }
        m |= 2;
        st = sys_read(*s, m);
    }
    fsrukc(h, -1, 1);
    return st == 5 ? 4 : st;
}

int syscrsel(int handle, grctx* program, int first_column, int, int link) {
    s_sys* s = table_of(handle);
    if (link != 0 || s == nullptr) return internal(26, __LINE__, "syscrsel");
    return fsrcsel(s->handle, program, first_column, 0, 0, nullptr, true);
}

int sysdlsel(int handle, int link) {
    s_sys* s = table_of(handle);
    if (link != 0 || s == nullptr) return internal(26, __LINE__, "sysdlsel");
    return fsrdsel(s->handle, 0);
}
