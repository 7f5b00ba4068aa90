/*
 * Turns the name of an internal table into a file path, does the file's input and output, and
 * keeps one s_itf entry for an open table, indexed by its server table number. Names pass through
 * itf_designation before a file is touched. itf_open_table gathers handle, descriptor and buffers
 * and fills the entry last; itf_withdraw takes them apart again. Between the two, itf_read_start
 * sets the read position and itf_found judges a record that has been read. The byte-level calls
 * answer -1 with errno, which has to go to itf_system_error before another system call changes it;
 * the table-level ones return a status.
 */
#include "tables/intfile.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "foundation/cbu.h"
#include "foundation/designation.h"
#include "foundation/errors.h"
#include "foundation/fileops.h"
#include "foundation/memgroup.h"
#include "foundation/strings.h"
#include "server/fsq.h"
#include "server/sandbox.h"
#include "server/sandbox_open.h"
#include "tables/fsrack.h"
#include "tables/fsrcond.h"
#include "tables/fsrdisp.h"
#include "tables/fsrhandle.h"

namespace {

// Longest table name: what the canonical path leaves room for.
constexpr size_t NAME_MAX_BYTES = 200;

// A name the designation syntax reads as nothing but a name.
bool plain_name(const char* name) {
    // The scan stops one byte past the limit, so an over-long or unterminated name is refused
    // without being read to its end.
    const size_t n = strnlen(name, NAME_MAX_BYTES + 1);
    if (n == 0 || n > NAME_MAX_BYTES) return false;
    for (size_t i = 0; i < n; ++i) {
        const auto c = static_cast<unsigned char>(name[i]);
        // These are the separators of the designation syntax; one of them in the name could turn
        // it into a folder, host, volume or suffix. Bytes from 0x80 up pass, so accented names are
        // accepted.
        if (c < 0x20 || std::strchr("/@%.$:!\\", c) != nullptr) return false;
    }
    return true;
}

// The name the engine's table descriptions give a table of this machine: "@", a folder of the
// folder list, ".FIL/" and a plain name (the description's path without its suffix). The table
// file then lies beside the description.
bool described_name(const char* name) {
    if (name[0] != '@' || strnlen(name, NAME_MAX_BYTES + 1) > NAME_MAX_BYTES) return false;
    s_chf parts;
    dcpcan(&parts, name);
    // The host part has to be present but empty, while volume and suffix have to be absent
    // altogether. The name part is put through plain_name again, so the longer form lets in no
    // character that the short form refuses.
    if (parts.host == nullptr || parts.host[0] != '\0' || parts.volume != nullptr ||
        parts.suffix != nullptr || parts.folder == nullptr || parts.directory == nullptr ||
        std::strcmp(parts.directory, "FIL") != 0 || parts.name == nullptr || !plain_name(parts.name))
        return false;
    // The folder has to be one of the folder list, whose first empty entry ends it. The comparison
    // is bounded by the width of an entry, so one that fills its field is not read past its end.
    for (const char* folder : Vnomap) {
        if (folder[0] == '\0') break;
        if (std::strncmp(folder, parts.folder, sizeof Vnomap[0]) == 0) return true;
    }
    return false;
}

}  // namespace

// The name is judged before it is resolved. With in_current the first entry of the folder list is
// handed over as the folder, which is how creating, erasing and renaming stay in the current
// folder.
int itf_designation(const char* name, const char* suffix, bool in_current, s_chf* chf) {
    if (!plain_name(name) && !described_name(name)) return err_tvl(27, "%s", name);
    const int st = getFileCanonicalPath(chf, "FIL", name, suffix, in_current ? Vnomap[0] : "", "",
                                        nullptr);
    if (st < 0) return st;
    // The host is known only after the resolution, since a folder of the list may itself lie on
    // another machine.
    if (chf->host != nullptr && chf->host[0] != '\0')
        return err_tvl(26, "internal table on host %s: %s", chf->host, name);
    return 0;
}

// With ITF_READ 8 and ITF_WRITE 4, access 12 gives O_RDWR, 8 gives O_RDONLY and 4 gives O_WRONLY.
// Access 0 also ends as O_WRONLY.
int itf_flags(int access) {
    if ((access & ITF_READ) && (access & ITF_WRITE)) return O_RDWR;
    if (access & ITF_READ) return O_RDONLY;
    return O_WRONLY;
}

namespace {

// Opens the designation judged for the access mode with open(2) flags: 0 with *fd, or the error.
int open_judged(const s_chf& chf, int flags, const char* mode, int* fd) {
    char physical[256];
    const int st = ph_fsq(chf.canonical, physical);
    if (st < 0) return st;
    // Three outcomes are told apart: 0 is a refusal and becomes error 27, a negative result is a
    // system failure whose errno is read at once, and a positive one leaves the descriptor in *fd.
    const int opened = sandbox_open(physical, flags, 0666, mode, SANDBOX_LEVEL_ALL, fd);
    if (opened == 0) return err_tvl(27, "%s", physical);
    if (opened < 0) return itf_system_error(errno, physical);
    return 0;
}

}  // namespace

int itf_open(const char* name, int access, int* fd) {
    s_chf chf;
    const int st = itf_designation(name, "dat", false, &chf);
    if (st < 0) return st;
    const int flags = itf_flags(access);
    // The mode string only names the kind of access to be judged. "w" empties nothing here,
    // because the flags carry no O_TRUNC.
    const char* mode = flags == O_RDONLY ? "r" : flags == O_RDWR ? "r+" : "w";
    return open_judged(chf, (access & ITF_WRITE) != 0 ? flags | O_APPEND : flags, mode, fd);
}

int itf_create(const char* name, const unsigned char* header, size_t length) {
    s_chf chf;
    int st = itf_designation(name, "dat", true, &chf);
    if (st < 0) return st;
    int fd = -1;
    st = open_judged(chf, O_WRONLY | O_CREAT | O_TRUNC, "w", &fd);
    if (st < 0) return st;
    // The write error is mapped before the close, which could overwrite errno. A failing close
    // counts too, as some systems report a delayed write error only there, but it does not replace
    // an earlier error.
    if (length > 0 && itf_pwrite(fd, header, length, 0) != 0) st = itf_system_error(errno, name);
    if (::close(fd) != 0 && st == 0) st = itf_system_error(errno, name);
    return st;
}

int itf_erase(const char* name) {
    s_chf chf;
    const int st = itf_designation(name, "dat", true, &chf);
    return st < 0 ? st : tvf_eff(&chf);
}

int itf_rename(const char* from, const char* to, const char* suffix) {
    s_chf source;
    s_chf target;
    int st = itf_designation(from, suffix, true, &source);
    // The target is resolved only when the source was, so the first error is the one returned.
    if (st == 0) st = itf_designation(to, suffix, true, &target);
    return st < 0 ? st : tvf_rename(&source, &target);
}

int itf_perm(const char* name) {
    s_chf chf;
    const int st = itf_designation(name, "dat", false, &chf);
    return st < 0 ? st : tvf_perm(&chf);
}

int itf_access(int mode, const char* name) {
    if (mode != 0) return mode;
    const int rights = itf_perm(name);
    // Doubling moves the rights onto the access bits: read 4 becomes 8 and write 2 becomes 4.
    // Rights 7 give 14, masked to 12 (both); execute alone gives 2, masked to 0.
    return rights < 0 ? rights : (rights * 2) & 0xC;
}

// Repeats until n bytes are in or the file ends, so a result below n means the end of the file. An
// error after some bytes gives -1 and the partial count is lost. The descriptor's own position
// does not move.
ssize_t itf_pread(int fd, void* buffer, size_t n, off_t offset) {
    auto* p = static_cast<unsigned char*>(buffer);
    size_t done = 0;
    while (done < n) {
        const ssize_t r = ::pread(fd, p + done, n - done, offset + static_cast<off_t>(done));
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) return -1;
        if (r == 0) break;
        done += static_cast<size_t>(r);
    }
    return static_cast<ssize_t>(done);
}

int itf_pwrite(int fd, const void* buffer, size_t n, off_t offset) {
    const auto* p = static_cast<const unsigned char*>(buffer);
    size_t done = 0;
    while (done < n) {
        const ssize_t w = ::pwrite(fd, p + done, n - done, offset + static_cast<off_t>(done));
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) {
            // A write of 0 bytes sets no errno, so EIO is put in for the caller to map; returning
            // here also keeps the loop from spinning.
            if (w == 0) errno = EIO;
            return -1;
        }
        done += static_cast<size_t>(w);
    }
    return 0;
}

int itf_append(int fd, const void* buffer, size_t n) {
    // The descriptor appends (O_APPEND): the system puts each write at the end of the file as it
    // is then, whoever wrote last, in the one call. Only a short write needs to know where the
    // record began, to cut it back if the rest cannot follow.
    const auto* p = static_cast<const unsigned char*>(buffer);
    size_t done = 0;
    off_t start = -1;
    while (done < n) {
        const ssize_t w = ::write(fd, p + done, n - done);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) {
            // The error is saved first because ftruncate may change errno. If the first write
            // failed, start is still -1 and there is nothing to cut.
            const int e = w == 0 ? EIO : errno;
            if (start >= 0 && ftruncate(fd, start) != 0) {
                // The cut is best effort; the write's own failure is the one reported.
            }
            errno = e;
            return -1;
        }
        // After an appending write the position stands just behind the bytes written. If 60 of 100
        // bytes went in and the position is 1060, the record began at 1000, and a later failure
        // cuts the file to that length. A failed lseek gives -1, which is below w, so no cut is
        // tried then.
        if (done == 0 && static_cast<size_t>(w) < n) {
            const off_t end = lseek(fd, 0, SEEK_CUR);
            if (end >= w) start = end - w;
        }
        done += static_cast<size_t>(w);
    }
    return 0;
}

int itf_overwrite(int fd, const void* buffer, size_t n, off_t offset) {
    // A positioned write on an appending descriptor would go to the end on this system.
    const int flags = fcntl(fd, F_GETFL);
    // The flag stays off after the call, so itf_append must not be used on this descriptor later:
    // its writes would land at the file position instead of the end.
    if (flags < 0 || ((flags & O_APPEND) != 0 && fcntl(fd, F_SETFL, flags & ~O_APPEND) != 0))
        return -1;
    return itf_pwrite(fd, buffer, n, offset);
}

// The text goes through "%s" so that a percent sign in a path is not read as a format.
int itf_system_error(int e, const char* text) { return fsq_system_error(e, "%s", text); }


namespace {

int memory_error(const char* what) {
    return err_tvl(static_cast<int16_t>(Vstat1 != 0 ? std::abs(Vstat1) : 31), "%s", what);
}

// Undoes a partly made open.
int fail_open(s_fsr* handle, uint64_t record, itf_step step, itf_step* failed, int status) {
    // A record of 0 or a null handle means that step was not reached. The status was worked out by
    // the caller before this cleanup, so nothing done here can alter it. The handle's memory stays
    // in the group.
    if (record != 0) cbu_free(record);
    if (handle != nullptr) cl_tfs(handle);
    *failed = step;
    return status;
}

}  // namespace

int itf_open_table(const s_opf* open, s_itf* entries, bool extents, bool read_too,
                   size_t transfer, const char* function, itf_step* failed) {
    auto* handle = static_cast<s_fsr*>(tvg_malloc(open->group, sizeof(s_fsr)));
    if (handle == nullptr)
        return fail_open(nullptr, 0, ITF_HANDLE, failed, memory_error(function));
    const int n = op_tfs(handle);
    // Without a number there is nothing to withdraw, so no handle is passed on.
    if (n < 0) return fail_open(nullptr, 0, ITF_HANDLE, failed, n);
    handle->group = open->group;
    s_itf& e = entries[n];
    if (e.handle != nullptr)
        return fail_open(handle, 0, ITF_HANDLE, failed, err_tvl(26, "%s", function));
    // The length is checked before the file is looked up or opened; the highest accepted is
    // 16777216 bytes.
    if (open->record_length == 0 || open->record_length > ITF_RECORD_MAX)
        return fail_open(handle, 0, ITF_BUFFER, failed,
                         err_tvl(26, "%s record length %u", function, open->record_length));

    const int access = itf_access(open->mode, open->name);
    if (access < 0) return fail_open(handle, 0, ITF_PERMISSION, failed, access);
    int fd = -1;
    // The added read bit reaches only the descriptor. With access 4 the file is opened read-write,
    // while the entry's mode stays 4.
    const int st = itf_open(open->name, read_too ? access | ITF_READ : access, &fd);
    if (st < 0) return fail_open(handle, 0, ITF_OPEN, failed, st);

    uint64_t record = 0;
    int bs = cbu_new(1, open->group, open->record_length, &record, "Buffer principale de table");
    // From here bs carries the first failure through the remaining steps, each of which runs only
    // while it is 0. The transfer buffer comes last, so on failure there is none to give back.
    if (bs == 0) bs = cbu_set_noextent(record, extents ? 0 : 1);
    auto* room = bs == 0 && transfer != 0
                     ? static_cast<unsigned char*>(tvg_malloc(open->group, transfer))
                     : nullptr;
    if (bs == 0 && transfer != 0 && room == nullptr) bs = memory_error(function);
    if (bs < 0) {
        ::close(fd);
        return fail_open(handle, record, ITF_BUFFER, failed, bs);
    }
    handle->record = record;
    handle->current_key[1] = -1;
    // The entry is written only once everything has succeeded, so a failed open leaves it as it
    // was. Clearing it sets offset, counter and the compact-record fields to zero, and a driver
    // that needs other values sets them afterwards.
    e = s_itf{};
    tvlcop(e.name, open->name, sizeof e.name);
    e.handle = handle;
    e.table = n;
    e.group = open->group;
    e.mode = access;
    e.fd = fd;
    e.size = open->record_length;
    e.transfer = room;
    return n;
}

s_itf* itf_entry(s_itf* entries, int h, const char* source, int line, const char* function) {
    // The range is tested before the array is indexed. Number 0 is never a table here.
    if (h >= 1 && h < FSR_HANDLES && entries[h].handle != nullptr) return &entries[h];
    err_tvl(20, "%s:%d.%s", source, line, function);
    return nullptr;
}

int itf_read_start(s_itf* e, int mode, uint64_t first, const char* function) {
    if (mode == 0) {
        e->offset = first;
        e->counter = 0;
        return 0;
    }
    return mode == 2 ? 0 : err_tvl(4, "%s", function);
}

int itf_found(s_itf* e, int number, int32_t* chain, int32_t* lengths) {
    // The count goes up before the conditions are tested, so rejected records are included. Being
    // 8 bits wide, it goes from 255 back to 0.
    ++e->counter;
    const int passes = fsrtcs(e->handle, number);
    if (passes < 0) return passes;
    if (passes == 0) return 1;
    // With a column selection the selected columns travel as the record's sub-record.
    if (const fsr_link& selection = e->handle->links[0]; selection.head != 0)
        if (const int st = rb2sb(e->table, e->handle, selection.program, selection.head,
                                 selection.selected_length);
            st < 0)
            return st;
    if (chain != nullptr) {
        // The second cell closes the chain, so the caller's array needs room for two.
        chain[0] = e->table;
        chain[1] = 0;
    }
    if (lengths != nullptr) lengths[0] = static_cast<int32_t>(e->size);
    return 0;
}

int itf_crsel(int handle, grctx* program, int first_column, int, int link) {
    s_fsr* h = fsr_handle(handle);
    if (link != 0 || h == nullptr) return err_tvl(26, "%s", "itf_crsel");
    return fsrcsel(h, program, first_column, 0, 0, nullptr, true);
}

int itf_dlsel(int handle, int link) {
    s_fsr* h = fsr_handle(handle);
    if (link != 0 || h == nullptr) return err_tvl(26, "%s", "itf_dlsel");
    return fsrdsel(h, link);
}

// Slots not set here stay null in the row handed to fsr_in. The handlers have different signatures
// and are brought to one type by afd_handler.
void itf_register(int type, const itf_driver& d) {
    afd_fn ops[FSR_SLOTS] = {};
    ops[2] = afd_handler(d.op);
    ops[6] = afd_handler(d.ef);
    ops[7] = afd_handler(d.pr);
    ops[9] = afd_handler(d.cd);
    ops[10] = afd_handler(d.er);
    ops[12] = afd_handler(d.mv);
    ops[13] = afd_handler(d.rd);
    ops[14] = afd_handler(d.wr);
    // Slots 14 and 55 share one handler.
    ops[55] = afd_handler(d.wr);
    ops[20] = afd_handler(d.nr);
    ops[21] = afd_handler(d.cl);
    ops[25] = afd_handler(d.cw);
    ops[29] = afd_handler(d.dw);
    ops[31] = afd_handler(d.of);
    ops[38] = afd_handler(itf_crsel);
    ops[39] = afd_handler(itf_dlsel);
    fsr_in(type, ops);
}

int itf_cursor_key(int key, int parts, const char* source, const char* function) {
    // The key is judged first: key 1 with 3 parts reports 265, not 269. Part counts 0 and 1 both
    // pass.
    if (key != 0) return err_tvl(21, "%s:%d.%s", source, 265, function);
    if (parts >= 2) return err_tvl(21, "%s:%d.%s", source, 269, function);
    return 0;
}

int itf_cursor(s_itf* e, unsigned char* low, unsigned char* high) {
    // Stands in for a missing bound. It is as long as the longest key value, so fsrocf is given a
    // full-sized area for either bound and never a null pointer.
    static const unsigned char none[FSW_KEY_MAX] = {};
    e->handle->current_key[1] = -1;
    return fsrocf(e->handle, 0, low != nullptr ? low : none, high != nullptr ? high : none);
}

// The order matters: the key is judged before the table is looked up, and the cursor is set before
// the rewind and the first read. The caller's reader does the actual reading.
int itf_open_cursor(s_itf* entries, int h, int key, int parts, unsigned char* low,
                    unsigned char* high, int mode, int link, int32_t* chain, int32_t* lengths,
                    uint64_t first, itf_reader read, const char* source, const char* function) {
    int st = itf_cursor_key(key, parts, source, function);
    if (st < 0) return st;
    s_itf* e = itf_entry(entries, h, source, __LINE__, function);
    if (e == nullptr) return -20;
    st = itf_cursor(e, low, high);
    if (st < 0) return st;
    itf_read_start(e, 0, first, function);  // the cursor starts from the first record
    // Only the low 4 bits are the read mode and the rest are flags, so mode 0x12 reads as 2.
    const int r = read(*e, mode & 0xF, link, chain, lengths, function);
    return r == 5 ? 4 : r;
}

// The program is disposed of on both paths: it goes to fsr_condition when the table is open and is
// released here when it is not, so the caller must not release it again.
int itf_condition(s_itf* entries, int h, grctx* program, int root, int number,
                  const char* source, int line, const char* function) {
    s_itf* e = itf_entry(entries, h, source, line, function);
    if (e != nullptr) return fsr_condition(e->handle, program, root, number);
    fsr_reply::release_block(program);  // no table keeps it
    return -20;
}

int itf_drop_condition(s_itf* entries, int h, int slot, const char* source, int line,
                       const char* function) {
    s_itf* e = itf_entry(entries, h, source, line, function);
    return e == nullptr ? -20 : fsrdlw(e->handle, slot);
}

// A failing close does not stop the rest. The record number is read from the handle, so the buffer
// is freed before the handle is withdrawn, and the entry is cleared last because its name and
// handle are needed until then.
int itf_withdraw(s_itf* entry) {
    int st = 0;
    if (::close(entry->fd) != 0) st = itf_system_error(errno, entry->name);
    cbu_free(entry->handle->record);
    cl_tfs(entry->handle);
    *entry = s_itf{};
    return st;
}

int itf_close_table(s_itf* entry) {
    // The group is copied out first because itf_withdraw clears the entry. It is freed last
    // because the handle lives in its memory; the transfer buffer goes with it.
    const uint32_t group = entry->group;
    const int st = itf_withdraw(entry);
    tvg_free(group);
    return st;
}
