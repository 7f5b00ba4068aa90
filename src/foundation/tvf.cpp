// Engine file handles over the in-process file-server operations, or over the file server of the
// designation's host.
#include "foundation/tvf.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>

#include "foundation/dirwalk.h"
#include "foundation/errors.h"
#include "foundation/fileops.h"
#include "foundation/fsqops.h"
#include "foundation/log.h"
#include "foundation/memgroup.h"

s_tvf Tvf[TVF_HANDLES + 1];
int M_file = 0;
int U_file = 0;
char Nulfic[256] = "/dev/null";

using namespace file_server;

namespace {

constexpr int INTERNAL_ERROR = 26;
constexpr int POPEN_COMMAND_MAX = 1500;
constexpr int HANDLE_NAME_MAX = 7;  // characters of a command or name kept in a handle's name

bool has_host(const s_chf* chf) { return chf->host != nullptr && chf->host[0] != '\0'; }

bool is_default_group(uint32_t group) { return tvg_if(group) == 1; }

int open_null() { return open(Nulfic, O_RDONLY | O_CLOEXEC); }

// The handle record, or null after recording error 26 with the function's name.
s_tvf* in_use(int handle, const char* function) {
    if (handle < 1 || handle > TVF_HANDLES || Tvf[handle].group == 0) {
        err_tvl(INTERNAL_ERROR, "%s", function);
        return nullptr;
    }
    return &Tvf[handle];
}

// ---- file-server operations of a handle: in this process, or on its connection

int fs_send(const s_tvf& t, const char* data, int count) {
    if (t.connection != 0) return hf_ebf(t.connection, t.file, data, count);
    return eb_fsq(t.file, data, count);
}

// A local refill asks no more than the bytes still wanted; a remote one always a full buffer, to
// save round trips. A local refill for one byte also takes what the stream already holds: the
// file is asked for no more, and the character reads that follow need no refill each.
int fs_refill(s_tvf& t, int wanted) {
    if (t.connection != 0) return hf_lbf(t.connection, t.file, TVF_BUFFER, t.buffer);
    if (wanted == 1) return la_fsq(t.file, TVF_BUFFER, t.buffer);
    return lb_fsq(t.file, std::min(TVF_BUFFER, wanted), t.buffer);
}

int fs_seek(const s_tvf& t, int whence, int offset) {
    if (t.connection != 0) return hf_dpl(t.connection, t.file, whence, offset);
    return dp_fsq(t.file, whence, offset);
}

int fs_position(const s_tvf& t, int* position) {
    if (t.connection != 0) return hf_pos(t.connection, t.file, position);
    return ps_fsq(t.file, position);
}

int fs_flush(const s_tvf& t) {
    if (t.connection != 0) return hf_vid(t.connection, t.file);
    return vd_fsq(t.file);
}

int fs_lock(const s_tvf& t, int command, int offset, int length) {
    if (t.connection != 0) return hf_lck(t.connection, t.file, command, offset, length);
    return lk_fsq(t.file, command, offset, length);
}

int fs_close(const s_tvf& t) {
    if (t.connection != 0) return hf_fer(t.connection, t.file);
    return cl_fsq(t.file);
}

// Deletes through the designation's host (tvf_eff), as a delete by designation would.
int fs_delete(const s_tvf& t) { return tvf_eff(&t.chf); }

// Opens the file on the host's file server: the channel, its protocol version, then the open.
// The channel comes back in *connection; the result is the server's file number.
int remote_open(const s_chf* chf, const char* mode, int chk, lock_flag_e lock_flag,
                int* connection) {
    int st = connect(chf->host, connection);
    if (st < 0) return st;
    st = tvf_vproto_cid(*connection);
    if (st < 0) return st;
    return hf_ouf(*connection, chf->canonical, mode, chk, static_cast<int>(lock_flag));
}

// The connection a pipe uses: a null host the default connection, an empty one this process,
// any other the host's file server. 0 or the connection error.
int pipe_connection(const char* host, int* connection) {
    *connection = 0;
    if (host == nullptr) {
        *connection = Tvf[0].connection;
        return 0;
    }
    if (host[0] == '\0') return 0;
    const int st = connect(host, connection);
    return st < 0 ? st : 0;
}

// ---- buffer steps

// Sends the pending bytes; the count restarts at 0 even when the send fails.
int vd_tvf(s_tvf& t) {
    if (t.pending == 0) return 0;
    const int count = t.pending;
    t.pending = 0;
    const int st = fs_send(t, t.buffer, count);
    return st < 0 ? st : 0;
}

// Delivers up to count bytes from the read-ahead, refilling it; the bytes delivered, or the error
// of a refill even after some bytes were delivered.
int rd_tvf(s_tvf& t, char* out, int count) {
    int done = 0;
    while (done < count) {
        if (t.position < t.fill) {
            const int n = std::min(t.fill - t.position, count - done);
            memcpy(out + done, t.buffer + t.position, static_cast<size_t>(n));
            t.position += n;
            done += n;
            continue;
        }
        const int got = fs_refill(t, count - done);
        if (got < 0) return got;
        if (got == 0) break;
        t.fill = got;
        t.position = 0;
    }
    return done;
}

// rd_tvf of one byte, the way character reads come: the same refill, without the general
// loop and its copy.
int rd_byte(s_tvf& t, char* out) {
    if (t.position >= t.fill) {
        const int got = fs_refill(t, 1);
        if (got <= 0) return got;
        t.fill = got;
        t.position = 0;
    }
    *out = t.buffer[t.position++];
    return 1;
}

// Appends bytes after the pending ones, sending each full buffer.
int wr_tvf(s_tvf& t, const char* data, int count) {
    while (count > 0) {
        const int n = std::min(TVF_BUFFER - t.pending, count);
        memcpy(t.buffer + t.pending, data, static_cast<size_t>(n));
        t.pending += n;
        data += n;
        count -= n;
        if (t.pending == TVF_BUFFER) {
            const int st = vd_tvf(t);
            if (st < 0) return st;
        }
    }
    return 0;
}

// Gives back the unread read-ahead before a write by a relative seek. A file that cannot seek
// (ESPIPE) keeps it and the write goes on. Read-ahead read to its end counts as none: the fill is
// cleared, so that the bytes now buffered count as pending for tell and go out before a seek.
int pl_tvf(s_tvf& t) {
    if (t.fill <= t.position) {
        t.fill = 0;
        return 0;
    }
    const int st = fs_seek(t, 1, t.position - t.fill);
    if (st >= 0) {
        t.fill = 0;
        return 0;
    }
    if (Tvlerrno == ESPIPE) {
        raz_err();
        return 0;
    }
    return st;
}

// Writes bytes after the read-ahead was given back. While unread read-ahead is still held (a file
// that cannot seek) the bytes go straight to the file, so that they cannot overwrite it.
int put_bytes(s_tvf& t, const char* data, int count) {
    const int st = pl_tvf(t);
    if (st < 0) return st;
    if (t.fill > t.position) {
        const int sent = fs_send(t, data, count);
        return sent < 0 ? sent : 0;
    }
    return wr_tvf(t, data, count);
}

// Prepares a seek: 0 when the target lies inside the read-ahead (only the read position moved,
// offset set to 0), 1 when a system seek is still needed (offset adjusted), or the send error.
int corporel(s_tvf& t, int whence, int* offset) {
    if (t.fill > 0) {
        if (whence == 1) {
            const int target = t.position + *offset;
            if (target >= 0 && target < t.fill) {
                t.position = target;
                *offset = 0;
                return 0;
            }
            *offset = target - t.fill;
        }
        t.fill = 0;
        return 1;
    }
    const int st = vd_tvf(t);
    return st < 0 ? st : 1;
}

// Frees the group of the first handle of 1 to M_file - 1 whose group is not kept, is not
// `except`, and is freed successfully; returns that handle, a free handle met first, or 0.
int free_unkept(uint32_t except) {
    for (int h = 1; h < M_file; ++h) {
        const uint32_t group = Tvf[h].group;
        if (group == 0) return h;
        if (group == except || tvg_ikeep(group)) continue;
        if (tvg_free(group) >= 0) return h;
    }
    return 0;
}

// After a failed open: the handle alone in the default group, else the whole group.
void release_failed(uint32_t group, int handle) {
    if (is_default_group(group)) {
        lb_tvf(handle);
    } else {
        tvg_free(group);
    }
}

// A designation holding only a name: the first characters of a command or descriptor name.
s_chf name_only(const char* text) {
    s_chf chf;
    chf.name = chfbuf(&chf, text != nullptr ? text : "", HANDLE_NAME_MAX + 1);
    return chf;
}

// Closes a group's handles when the group is freed.
void free_hook(int first) { tvf_free(first); }

}  // namespace

// ---- set-up and allocation

int ini_nul() {
    snprintf(Nulfic, sizeof Nulfic, "%s", "/dev/null");
    return 0;
}

int ini_tvf(int n) {
    if (n > TVF_MAX_USABLE || n < 0) {
        return err_tvl(50, "%s:%d.%s", "src/tvlfile", __LINE__, "ini_tvf");
    }
    set_tvf_free_hook(free_hook);
    if (n > M_file) {
        for (int s = M_file + 1; s <= n; ++s) {
            if (Tvf[s].file != 0) return err_tvl(26, "Init Fichier Sequentiels");
            const int fd = open_null();
            if (fd < 0) {
                const int e = errno;
                M_file = s - 1;  // the slots prepared so far stay usable
                return err_tvl(static_cast<int16_t>(-set_vstat1(e)), "%s", Nulfic);
            }
            Tvf[s].file = fd;
        }
    } else if (n > 0) {
        for (int s = M_file; s > n; --s) {
            if (Tvf[s].group != 0) {
                return err_tvl(60, "%s:%d.%s", "src/tvlfile", __LINE__, "ini_tvf");
            }
        }
        for (int s = M_file; s > n; --s) {
            if (Tvf[s].file > 0) close(Tvf[s].file);
            Tvf[s].file = 0;
        }
    } else {
        for (int s = 1; s <= M_file; ++s) {
            if (Tvf[s].group != 0) tvf_close(s);
            if (Tvf[s].file > 0) close(Tvf[s].file);
            Tvf[s].file = 0;
        }
    }
    M_file = n;
    return 0;
}

int getTvlmso() { return M_file; }

int gt_tvf(uint32_t group, const s_chf* chf) {
    if (tvg_if(group) == 0) return err_tvl(26, "gt_tvf");
    if (U_file >= M_file) {
        // The requester's own group is never sacrificed: its new handle would outlive it.
        if (M_file <= 1 || free_unkept(group) == 0 || U_file >= M_file) {
            const int st = err_tvl(60, "%s", chf->canonical);
            if (!is_default_group(group)) tvg_free(group);
            return st;
        }
    }
    int h = 1;
    while (h <= M_file && Tvf[h].group != 0) ++h;
    if (h > M_file) return err_tvl(60, "%s", chf->canonical);
    s_tvf& t = Tvf[h];
    if (t.file > 0) close(t.file);
    copchf(&t.chf, chf);
    t.group = group;
    t.file = 0;
    const int first = tvg_getfic(group);
    t.next = static_cast<uint8_t>(first);
    t.previous = 0;
    if (first != 0) Tvf[first].previous = static_cast<uint8_t>(h);
    tvg_setfic(group, h);
    ++U_file;
    return h;
}

int lb_tvf(int handle) {
    if (handle < 1 || handle > TVF_HANDLES || Tvf[handle].group == 0) return 0;
    const int fd = open_null();
    if (fd < 0) {
        const int e = errno;
        return err_tvl(static_cast<int16_t>(-set_vstat1(e)), "lb_tvf failed to open file %s",
                       Nulfic);
    }
    s_tvf& t = Tvf[handle];
    if (t.previous != 0) {
        Tvf[t.previous].next = t.next;
    } else if (tvg_getfic(t.group) == handle) {
        tvg_setfic(t.group, t.next);
    }
    if (t.next != 0) Tvf[t.next].previous = t.previous;
    --U_file;
    t = s_tvf{};
    t.file = fd;
    return 0;
}

int free_file() { return free_unkept(0); }

// ---- opening and closing

int tvf_open(uint32_t group, const s_chf* chf, const char* mode, int chk, lock_flag_e lock_flag) {
    if (tvg_if(group) == 0) return err_tvl(26, "tvf_open group:%d g == 0", static_cast<int>(group));
    const int h = gt_tvf(group, chf);
    if (h < 0) return h;
    const clock_t start = clock();
    tvl::log::trace(tvl::log::GENERAL, "tvf_open(can:%s, mode:%s, chk:%i, lockFlag:%i)",
                    chf->canonical, mode, chk, static_cast<int>(lock_flag));
    int connection = 0;
    const int file = has_host(chf) ? remote_open(chf, mode, chk, lock_flag, &connection)
                                   : of_fsq(chf->canonical, mode, chk, lock_flag);
    if (file < 0) {
        release_failed(group, h);
        return file;
    }
    s_tvf& t = Tvf[h];
    t.connection = connection;
    com_use(static_cast<int16_t>(t.connection), '+');
    t.file = file;
    t.position = t.pending = t.fill = 0;
    t.unlink = 0;
    t.time = 0;
    if (tvl::log::enabled(tvl::log::FILE_ACCESS)) {
        tvl::log::trace(tvl::log::FILE_ACCESS, ";%s;open;%i;%i;", t.chf.canonical,
                        static_cast<int>(clock() - start), get_tick());
    }
    return h;
}

int tvf_dopen(uint32_t group, int fd, const char* mode, const char* name) {
    if (tvg_if(group) == 0) return err_tvl(26, "tvf_sopen");
    const s_chf chf = name_only(name);
    const int h = gt_tvf(group, &chf);
    if (h < 0) return h;
    const int file = od_fsq(name, fd, mode);
    if (file < 0) {
        release_failed(group, h);
        return file;
    }
    Tvf[h].file = file;
    return h;
}

int tvf_popen(uint32_t group, const char* command, const char* mode, const char* host) {
    if (tvg_if(group) == 0) return err_tvl(26, "tvf_popen");
    // Two handles, so that two reserved descriptors are given up for the pipe.
    const s_chf chf = name_only(command);
    const int h = gt_tvf(group, &chf);
    if (h < 0) return h;
    const int spare = gt_tvf(group, &chf);
    if (spare < 0) {
        if (tvg_if(group) != 0) release_failed(group, h);
        return spare;
    }
    int connection = 0;
    int file = pipe_connection(host, &connection);
    // The users go first to a channel not yet initialised; connection 0 (this process) is never
    // marked, so they go to every open file-server channel each time.
    if (file >= 0 && get_isinit(connection) == 0) file = tvf_setusers(connection);
    if (file >= 0) {
        char cut[POPEN_COMMAND_MAX + 1];
        snprintf(cut, sizeof cut, "%s", command);
        file = connection != 0 ? hf_oup(connection, cut, mode) : op_fsq(cut, mode);
    }
    if (file < 0) {
        if (is_default_group(group)) {
            lb_tvf(spare);
            lb_tvf(h);
        } else {
            tvg_free(group);
        }
        return file;
    }
    lb_tvf(spare);
    com_use(static_cast<int16_t>(connection), '+');
    Tvf[h].connection = connection;
    Tvf[h].file = file;
    return h;
}

int tvf_close(int handle) {
    if (handle < 1 || handle > TVF_HANDLES || Tvf[handle].group == 0) return 0;
    s_tvf& t = Tvf[handle];
    com_use(static_cast<int16_t>(t.connection), '-');
    const int sent = vd_tvf(t);
    if (t.connection == 0) unlockFile(t.file);
    if (tvl::log::enabled(tvl::log::FILE_ACCESS)) {
        tvl::log::trace(tvl::log::FILE_ACCESS, ";%s;close;%i;%i;0;", t.chf.canonical,
                        static_cast<int>(t.time), get_tick());
    }
    // The file is closed even when the last send failed; that send's error comes first.
    const int closed = fs_close(t);
    if (t.unlink) fs_delete(t);
    const int released = lb_tvf(handle);
    if (sent < 0) return sent;
    if (closed < 0) return closed;
    return released < 0 ? released : 0;
}

int tvf_free(int first) {
    int h = first;
    for (int steps = 0; h >= 1 && h <= TVF_HANDLES && steps < TVF_HANDLES; ++steps) {
        const int next = Tvf[h].next;
        if (Tvf[h].group == 0) break;
        if (Tvf[h].file != 0) {
            tvf_close(h);
        } else {
            lb_tvf(h);
        }
        h = next;
    }
    return 0;
}

int tvf_cls(const char* host) {
    if (host == nullptr || host[0] == '\0') return 0;
    const int cid = existing_connection(host);
    if (cid == 0) return 0;
    for (int h = 1; h <= TVF_HANDLES; ++h)
        if (Tvf[h].group != 0 && Tvf[h].connection == cid) tvf_close(h);
    release_connection(cid);
    // The default connection must not name a channel id that another service may take next.
    if (Tvf[0].connection == cid) Tvf[0].connection = 0;
    return 0;
}

// ---- data transfer

int tvf_fread(int handle, void* buffer, int count) {
    s_tvf* t = in_use(handle, "tvf_fread");
    if (t == nullptr) return -INTERNAL_ERROR;
    const int st = vd_tvf(*t);
    if (st < 0) return st;
    const clock_t start = clock();
    const int n = rd_tvf(*t, static_cast<char*>(buffer), count);
    t->time += static_cast<long>(clock() - start);
    return n;
}

int tvf_getc(int handle, char* c) {
    s_tvf* t = in_use(handle, "tvf_getc");
    if (t == nullptr) return -INTERNAL_ERROR;
    const int st = vd_tvf(*t);
    if (st < 0) return st;
    return rd_byte(*t, c);
}

int tvf_fgets(int handle, char* buffer, int size) {
    s_tvf* t = in_use(handle, "tvf_fgets");
    if (t == nullptr) return -INTERNAL_ERROR;
    int st = vd_tvf(*t);
    if (st < 0) return st;
    if (size <= 0) return 0;
    int n = 0;
    while (n < size - 1) {
        st = rd_byte(*t, buffer + n);
        if (st <= 0) break;
        if (buffer[n++] == '\n') break;
    }
    buffer[n] = '\0';
    return st;
}

int tvf_uget(int handle, char* buffer, char separator, int maximum, int* count) {
    s_tvf* t = in_use(handle, "tvf_uget");
    if (t == nullptr) return -INTERNAL_ERROR;
    int st = vd_tvf(*t);
    if (st < 0) return st;
    if (maximum > 0) memset(buffer, 0, static_cast<size_t>(maximum));
    int n = 0;
    while (n < maximum) {
        st = rd_byte(*t, buffer + n);
        if (st <= 0 || buffer[n] == separator) {
            buffer[n] = '\0';
            break;
        }
        ++n;
    }
    if (count != nullptr) *count = n;
    return st;
}

int tvf_ungetc(int handle, char c) {
    s_tvf* t = in_use(handle, "tvf_ungetc");
    if (t == nullptr) return -INTERNAL_ERROR;
    if (t->position == 0) return err_tvl(26, "tvf_ungetc");
    const int st = vd_tvf(*t);
    if (st < 0) return st;
    if (t->fill > 0) {
        t->buffer[--t->position] = c;
    } else {
        t->fill = TVF_BUFFER;
        t->position = TVF_BUFFER - 1;
        t->buffer[t->position] = c;
    }
    return 1;
}

int tvf_fwrite(int handle, const void* buffer, int count) {
    s_tvf* t = in_use(handle, "tvf_fwrite");
    if (t == nullptr) return -INTERNAL_ERROR;
    const clock_t start = clock();
    const int st = put_bytes(*t, static_cast<const char*>(buffer), count);
    t->time += static_cast<long>(clock() - start);
    return st < 0 ? st : 0;
}

int tvf_fputs(int handle, const char* text) {
    s_tvf* t = in_use(handle, "tvf_fputs");
    if (t == nullptr) return -INTERNAL_ERROR;
    const int st = put_bytes(*t, text, static_cast<int>(strlen(text)));
    return st < 0 ? st : 0;
}

int tvf_uput(int handle, const char* text, char separator) {
    s_tvf* t = in_use(handle, "tvf_uput");
    if (t == nullptr) return -INTERNAL_ERROR;
    int st = put_bytes(*t, text, static_cast<int>(strlen(text)));
    if (st >= 0) st = put_bytes(*t, &separator, 1);
    return st < 0 ? st : 0;
}

int tvf_fflush(int handle) {
    s_tvf* t = in_use(handle, "tvf_fflush");
    if (t == nullptr) return -INTERNAL_ERROR;
    int st = vd_tvf(*t);
    if (st < 0) return st;
    st = fs_flush(*t);
    return st < 0 ? st : 0;
}

int tvf_fseek(int handle, int offset, int whence) {
    s_tvf* t = in_use(handle, "tvf_fseek");
    if (t == nullptr) return -INTERNAL_ERROR;
    const int fill = t->fill;
    const int position = t->position;
    int st = corporel(*t, whence, &offset);
    if (st <= 0) return st;
    st = fs_seek(*t, whence, offset);
    if (st < 0) {
        // The file did not move: the read-ahead is still where it was.
        t->fill = fill;
        t->position = position;
        return st;
    }
    return 0;
}

int tvf_fseek0(int) { return 0; }

int tvf_ftell(int handle) {
    s_tvf* t = in_use(handle, "tvf_ftell");
    if (t == nullptr) return -INTERNAL_ERROR;
    int position = 0;
    const int st = fs_position(*t, &position);
    if (st < 0) return st;
    return t->fill > 0 ? position + t->position - t->fill : position + t->pending;
}

int tvf_lock(int handle, int command, int offset, int length) {
    s_tvf* t = in_use(handle, "tvf_lock");
    if (t == nullptr) return -INTERNAL_ERROR;
    if (t->fill > 0 && t->connection == 0) {
        // What a local file's stream held is given back: the reads after the lock go on from
        // the byte after the last one delivered.
        const int st = pl_tvf(*t);
        if (st < 0) return st;
    } else if (t->fill > 0) {
        t->fill = 0;  // the unread read-ahead is dropped, not given back
    } else {
        const int st = vd_tvf(*t);
        if (st < 0) return st;
    }
    return fs_lock(*t, command, offset, length);
}

// ---- handle queries

int tvf_fil(int handle) {
    return handle >= 1 && handle <= TVF_HANDLES && Tvf[handle].group != 0 ? 1 : 0;
}

int tvf_cid(int handle) { return tvf_fil(handle) ? Tvf[handle].connection : 0; }

uint32_t tvf_grp(int handle) { return tvf_fil(handle) ? Tvf[handle].group : 0; }

const char* tvf_nom(int handle) { return tvf_fil(handle) ? Tvf[handle].chf.canonical : nullptr; }

int is_remote(int handle) {
    s_tvf* t = in_use(handle, "is_remote");
    if (t == nullptr) return -INTERNAL_ERROR;
    return t->connection != 0 ? 1 : 0;
}

int tvf_ulnk(int handle) {
    if (tvf_fil(handle)) Tvf[handle].unlink = 1;
    return 0;
}

// ---- by designation

int tvf_path(const s_chf* chf, char* out) {
    if (!has_host(chf)) return pt_fsq(chf->canonical, out);
    out[0] = '\0';
    int cid = 0;
    const int st = connect(chf->host, &cid);
    if (st < 0) return st;
    // The server resolves the path after the host: what follows the first "@".
    const char* at = strchr(chf->canonical, '@');
    return hf_pat(cid, at != nullptr ? at + 1 : chf->canonical, out);
}

// ---- tvl::file

namespace tvl {

int file::open(const s_chf& chf, const char* mode, bool chk, lock_flag_e lock_flag) {
    handle_ = tvf_open(group_, &chf, mode, chk ? 1 : 0, lock_flag);
    return handle_;
}

int file::open(int fd, const char* mode, const char* name) {
    handle_ = tvf_dopen(group_, fd, mode, name);
    return handle_;
}

int file::open(const char* command, const char* mode, const char* host) {
    handle_ = tvf_popen(group_, command, mode, host);
    return handle_;
}

int file::close() {
    const int st = tvf_close(handle_);
    handle_ = -1;  // the number may be handed to another file from now on
    return st;
}

int file::read(void* buffer, int count) { return tvf_fread(handle_, buffer, count); }
int file::write(const void* buffer, int count) { return tvf_fwrite(handle_, buffer, count); }
int file::getc(char* c) { return tvf_getc(handle_, c); }
int file::gets(char* buffer, int size) { return tvf_fgets(handle_, buffer, size); }
int file::puts(const char* text) { return tvf_fputs(handle_, text); }
int file::uget(char* buffer, char separator, int maximum, int* count) {
    return tvf_uget(handle_, buffer, separator, maximum, count);
}
int file::uput(const char* text, char separator) { return tvf_uput(handle_, text, separator); }
int file::ungetc(char c) { return tvf_ungetc(handle_, c); }
int file::flush() { return tvf_fflush(handle_); }
int file::seek(int offset, int whence) { return tvf_fseek(handle_, offset, whence); }
int file::tell() const { return tvf_ftell(handle_); }
int file::lock(int command, int offset, int length) {
    return tvf_lock(handle_, command, offset, length);
}

int file::path(const s_chf* chf, char* out) { return tvf_path(chf, out); }
int file::delete_file(const s_chf* chf) { return tvf_eff(chf); }
int file::rename_file(const s_chf* from, const s_chf* to) { return tvf_rename(from, to); }
int file::copy_file(const s_chf* from, const s_chf* to) { return tvf_copy(from, to); }
int file::move_file(const s_chf* from, const s_chf* to) { return tvf_move(from, to); }
int file::normalize(const s_chf* chf, char* out) { return tvf_normalize(chf, out); }
int file::checkpath(const s_chf* chf, const char* mode) { return tvf_checkpath(chf, mode); }
int file::permissions(const s_chf* chf) { return tvf_perm(chf); }
int64_t file::info(const s_chf* chf, int item, int check) { return tvf_info(chf, item, check); }

}  // namespace tvl
