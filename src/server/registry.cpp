/*
 * Keeps a registry of running sessions in shared files, where a process owns a slot as long as it
 * holds a POSIX record lock on it, so the end of the process frees the slot. SemaphoreMap::Read
 * loads the column layout, usr_load_map turns it into offsets, usrini opens a file, usrmap sets
 * its slot range and usradd claims a slot and stamps an id. Readers combine the lock with the
 * stored id to tell a live record from a stale one. Open files, layout, process list and listing
 * position are globals shared by these functions. Other functions inspect and signal processes
 * through ps, kill and /proc/locks.
 */
#include "server/registry.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <nlohmann/json.hpp>
#include <string_view>

#include "comm/connect.h"
#include "comm/records.h"
#include "foundation/designation.h"
#include "foundation/errors.h"
#include "foundation/log.h"
#include "foundation/strings.h"
#include "server/fsq.h"

// Columns in the order they lie in a record. Read puts the Uid column first, so the id of a record
// is at offset 0.
std::vector<s_psafmt> Vpsafmt;
char Vpsafnm[256];
// File numbers start at 1, so entry 0 stays unused.
s_paf Paf[REGISTRY_FILES + 1];
// Sub-entries of this process's list, from index 1. A next above 0 links to the following free
// one, 0 ends the chain and -1 marks a sub-entry in use.
std::vector<s_prfree> Prfree;
int Fsfree = 0;
// Sub-entries in use now; Nbpmax keeps the highest such count since the list was set up.
int NbProc = 0;
// Processes noted by usraop that wait for usrmop to record them. A pid of 0 marks a free entry.
s_opro Opro[OPRO_ENTRIES];
std::vector<s_ftr> Ftr;
int Vtvltyp = 0;

namespace {

using nlohmann::json;
using tvl::log::GENERAL;
using tvl::log::SECURITY;

// Highest sub-entry count written in the count byte of this process's record.
int Nbpmax = 0;

// Where usrreg is in the process list of the record it is listing.
struct s_regpos {
    int n = 0;
    int id = 0;
    int next = 1;  // sub-entry of the next call
};
// Kept between calls of usrreg, so only one record can be under way; asking for another file or id
// starts again at sub-entry 1.
s_regpos Regpos;

bool valid_file(int n) { return n >= 1 && n <= REGISTRY_FILES; }
// The range test comes first, so that Paf is not indexed outside its bounds.
bool is_open(int n) { return valid_file(n) && Paf[n].fd >= 0; }

// Numbers are stored with the most significant byte first, whatever the machine's own order: the
// bytes 0, 0, 1, 2 give 258.
uint32_t get_u32(const unsigned char* p) {
    return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
           static_cast<uint32_t>(p[2]) << 8 | p[3];
}

void put_u32(unsigned char* p, uint32_t v) {
    p[0] = static_cast<unsigned char>(v >> 24);
    p[1] = static_cast<unsigned char>(v >> 16);
    p[2] = static_cast<unsigned char>(v >> 8);
    p[3] = static_cast<unsigned char>(v);
}

// Byte offset of slot (1-based) in file n.
off_t record_offset(int n, int slot) {
    // With ofs 0 and records of 325 bytes, slot 3 starts at 2 * 325 = 650. The cast comes before
    // the multiplication, so the product is computed as off_t.
    return static_cast<off_t>(slot - 1 + Paf[n].ofs) * Paf[n].size;
}

// The slot of an id in file n.
int slot_of(int n, uint32_t id) { return static_cast<int>(id % static_cast<uint32_t>(Paf[n].mlo)); }

// ---- record locks (POSIX record locks, the lockf family)

int set_lock(int fd, int command, short type, off_t start, off_t length) {
    struct flock fl{};
    fl.l_type = type;
    fl.l_whence = SEEK_SET;
    fl.l_start = start;
    fl.l_len = length;
    return fcntl(fd, command, &fl);
}

// Takes the range without waiting: 1 taken, 0 held by another process, or the mapped error.
int try_lock(int n, off_t start, off_t length) {
    // F_SETLK returns at once instead of waiting. A range this process already holds is granted
    // again, so success does not show that the slot was unused; callers test idu before they come
    // here.
    if (set_lock(Paf[n].fd, F_SETLK, F_WRLCK, start, length) == 0) return 1;
    // POSIX allows either code for a range locked by another process.
    if (errno == EAGAIN || errno == EACCES) return 0;
    return fsq_system_error(errno, "%s", Paf[n].designation);
}

void unlock(int n, off_t start, off_t length) {
    set_lock(Paf[n].fd, F_SETLK, F_UNLCK, start, length);
}

// 1 when another process holds a lock in the range, 0 when not (this process's own locks do
// not count), or the mapped error.
int held_elsewhere(int n, off_t start, off_t length) {
    struct flock fl{};
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    fl.l_start = start;
    fl.l_len = length;
    if (fcntl(Paf[n].fd, F_GETLK, &fl) != 0) return fsq_system_error(errno, "%s", Paf[n].designation);
    return fl.l_type != F_UNLCK ? 1 : 0;
}

// ---- record bytes, always through the file's one descriptor

// Reads count bytes at offset; bytes past the end of the file read as zeros. 0, or -1.
int read_at(int fd, off_t offset, void* buffer, size_t count) {
    auto* p = static_cast<unsigned char*>(buffer);
    size_t done = 0;
    while (done < count) {
        // pread takes its own offset and may return less than asked, so each round goes on after
        // the bytes already there.
        const ssize_t got = pread(fd, p + done, count - done, offset + static_cast<off_t>(done));
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return -1;
        if (got == 0) break;
        done += static_cast<size_t>(got);
    }
    // A slot past the end of the file therefore reads with id 0, which getnid takes as a slot not
    // used before.
    std::memset(p + done, 0, count - done);
    return 0;
}

enum write_status { WRITTEN = 0, SEEK_FAILED = 1, WRITE_FAILED = 2 };

// Tells a failed seek from a failed write because usrapr reports them with different messages.
// Interrupted and short writes are continued, so WRITTEN means that all count bytes were accepted.
write_status write_at(int fd, off_t offset, const void* data, size_t count) {
    if (lseek(fd, offset, SEEK_SET) < 0) return SEEK_FAILED;
    const auto* p = static_cast<const unsigned char*>(data);
    size_t done = 0;
    while (done < count) {
        const ssize_t put = write(fd, p + done, count - done);
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) return WRITE_FAILED;
        done += static_cast<size_t>(put);
    }
    return WRITTEN;
}

// ---- layout

int stored_size(const s_psafmt& c) {
    // The id takes 4 binary bytes whatever its display width. The CPU time takes none: usrreg
    // works it out from ps when it prints the line.
    if (c.mask == COLUMN_ID) return 4;
    if (c.mask == COLUMN_CPU_TIME) return 0;
    return c.length * c.size;
}

// First column of a kind that usr_load_map placed inside records of file n; null when none.
const s_psafmt* column_of(uint32_t kind, int n) {
    // The bounds test keeps callers inside the record. A file with 4-byte records has room for the
    // id at offset 0 but not for the text columns behind it, so asking for one of those gives
    // null.
    for (const s_psafmt& c : Vpsafmt)
        if (c.mask == kind && c.length > 0 && c.offset >= 0 &&
            c.offset + stored_size(c) <= Paf[n].size)
            return &c;
    return nullptr;
}

// Stored text of a text column: its first `length` bytes, up to a zero byte.
std::string stored_text(const std::vector<unsigned char>& record, const s_psafmt& c) {
    const auto* p = reinterpret_cast<const char*>(record.data() + c.offset);
    return std::string(p, strnlen(p, c.length));
}

std::string trim_right(std::string text) {
    while (!text.empty() && text.back() == ' ') text.pop_back();
    return text;
}

// Appends the value cut or padded to width, then one blank.
void cell(std::string& out, std::string_view value, int width) {
    // A value longer than the column is cut so that later columns stay aligned: "abcdef" at width
    // 4 gives "abcd" and a blank.
    const size_t w = static_cast<size_t>(width);
    out.append(value.substr(0, w));
    if (value.size() < w) out.append(w - value.size(), ' ');
    out += ' ';
}

// Integer member of a map column; 0 when absent, not an integer or above max.
uint32_t map_int(const json& column, const char* key, uint32_t max) {
    if (!column.is_object()) return 0;
    const auto it = column.find(key);
    if (it == column.end() || !it->is_number_integer()) return 0;
    const auto value = it->get<int64_t>();
    // Verify refuses a length, size or mask of 0, so a bad value in the map is turned into an
    // error there.
    return value >= 0 && value <= static_cast<int64_t>(max) ? static_cast<uint32_t>(value) : 0;
}

// Read puts this column ahead of those of the map. Width 11 leaves room for the ten digits of the
// largest 32-bit id, and size 1 satisfies Verify without affecting the 4 bytes stored.
s_psafmt uid_column() {
    s_psafmt c{};
    tvlcop(c.title, "Uid", sizeof c.title);
    c.length = 11;
    c.size = 1;
    c.mask = COLUMN_ID;
    c.offset = -1;
    return c;
}

// ---- process list of this process's record in file 1

// Byte offset of this process's record in file 1.
off_t own_record() { return record_offset(1, slot_of(1, static_cast<uint32_t>(Paf[1].idu))); }

// Links every sub-entry of the process-list column that can hold a process id into the free
// list, in order.
void init_process_list() {
    Fsfree = 0;
    NbProc = 0;
    Nbpmax = 0;
    int last = 0;
    for (int k = 1; k < static_cast<int>(Prfree.size()); ++k) {
        Prfree[k].next = 0;
        // Such a sub-entry keeps next at 0 and stays outside the chain, so usrapr does not hand it
        // out and usrfpr refuses it.
        if (Prfree[k].room < 4) continue;
        if (last == 0)
            Fsfree = k;
        else
            Prfree[last].next = k;
        last = k;
    }
}

// Claims slot in file n for this process: stamps the next id and, in file 1, clears the rest of
// the record, which still holds the texts and process list of an earlier holder.
int claim(int n, int slot) {
    // The caller must hold the lock of the slot. The id is written before the rest is cleared; if
    // clearing fails, the next claim simply moves on to the following id.
    const int id = getnid(n, slot);
    if (id < 0 || n != 1 || Paf[n].size <= 4) return id;
    const std::vector<unsigned char> zeros(static_cast<size_t>(Paf[n].size) - 4, 0);
    if (write_at(Paf[n].fd, record_offset(n, slot) + 4, zeros.data(), zeros.size()) != WRITTEN)
        return err_tvl(26, "getnid");
    return id;
}

// Process id of sub-entry k of a record read whole; 0 for a sub-entry too short for one.
uint32_t subentry_pid(const std::vector<unsigned char>& record, int k) {
    return Prfree[k].room >= 4 ? get_u32(record.data() + Prfree[k].offset) : 0;
}

// Name of sub-entry k: after the id, up to a zero byte or the end of the sub-entry.
std::string subentry_name(const std::vector<unsigned char>& record, int k) {
    const s_prfree& e = Prfree[k];
    if (e.room <= 4) return "";
    const auto* p = reinterpret_cast<const char*>(record.data() + e.offset + 4);
    return std::string(p, strnlen(p, static_cast<size_t>(e.room - 4)));
}

// Accepts the bare program or the program followed by a bracket: "tovrel" and "tovrel(x)" match,
// "tovrel2" does not.
bool named(const std::string& name, const char* program) {
    const size_t n = std::strlen(program);
    return name.compare(0, n, program) == 0 && (name.size() == n || name[n] == '(');
}

// CPU time of the engine process of a record (else of its file server), "" when it has none.
std::string engine_time(const std::vector<unsigned char>& record, int count) {
    // The outer loop runs over the programs, so a tovrel anywhere in the list wins over a
    // tvlfilesrv that stands before it.
    for (const char* program : {"tovrel", "tvlfilesrv"}) {
        for (int k = 1; k <= count; ++k) {
            const uint32_t pid = subentry_pid(record, k);
            if (pid == 0 || pid > INT_MAX || !named(subentry_name(record, k), program)) continue;
            char text[64];
            const int st = getptime(static_cast<int>(pid), text, sizeof text);
            if (st >= 0) return text;
            raz_err();
            // The failure is shown in the cell and then cleared, so that the listing goes on: a
            // status of -26 prints as "Error_26".
            snprintf(text, sizeof text, "Error_%d", -st);
            return text;
        }
    }
    return "";
}

// Strict decimal number above 0 that fits an int; 0 otherwise.
int positive_number(std::string_view text) {
    // With at most ten digits the sum cannot overflow a long long before it is compared with
    // INT_MAX: "2147483648" passes the loop and gives 0.
    if (text.empty() || text.size() > 10) return 0;
    long long v = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return 0;
        v = v * 10 + (c - '0');
    }
    return v > 0 && v <= INT_MAX ? static_cast<int>(v) : 0;
}

// Blank-separated fields of a line, each with where it starts.
std::vector<std::pair<size_t, std::string>> fields(std::string_view line) {
    std::vector<std::pair<size_t, std::string>> out;
    size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
        const size_t start = i;
        while (i < line.size() && line[i] != ' ' && line[i] != '\t') ++i;
        if (i > start) out.emplace_back(start, std::string(line.substr(start, i - start)));
    }
    return out;
}

// Line without its line end.
std::string_view chomp(const char* line) {
    std::string_view v(line);
    while (!v.empty() && (v.back() == '\n' || v.back() == '\r')) v.remove_suffix(1);
    return v;
}

// "[D-]HH:MM:SS" as "%03d:%02d:%02d" with the days folded into the hours; the text unchanged
// when it has another form.
std::string fold_time(const std::string& text) {
    int days = 0, h = 0, m = 0, s = 0, used = 0;
    // The position from %n must equal the text's length, so trailing characters make a form fail.
    // "2-03:04:05" gives 2 * 24 + 3 = 51 hours and becomes "051:04:05"; "00:01:02" fails here,
    // matches the second form and becomes "000:01:02".
    if (std::sscanf(text.c_str(), "%d-%d:%d:%d%n", &days, &h, &m, &s, &used) == 4 &&
        used == static_cast<int>(text.size())) {
        h += days * 24;
    } else if (std::sscanf(text.c_str(), "%d:%d:%d%n", &h, &m, &s, &used) != 3 ||
               used != static_cast<int>(text.size())) {
        return text;
    }
    char out[32];
    snprintf(out, sizeof out, "%03d:%02d:%02d", h, m, s);
    return out;
}

// Runs a "ps" command and hands each line after the header to a function until it answers
// non-zero; that answer, 0, or the mapped system error of a failed start.
template <typename F>
int each_ps_line(const char* command, F&& function) {
    FILE* pipe = popen(command, "r");
    if (pipe == nullptr) return fsq_system_error(errno, "%s", command);
    char* line = nullptr;
    size_t capacity = 0;
    bool header = true;
    int result = 0;
    while (result == 0 && getline(&line, &capacity, pipe) >= 0) {
        if (header) {
            header = false;
            continue;
        }
        result = function(line);
    }
    free(line);
    // The exit status of the command is not looked at: a ps that finds no process prints just its
    // header, and the result is 0.
    pclose(pipe);
    return result;
}

}  // namespace

// ---- registry map

namespace SemaphoreMap {

// A non-empty root leads straight to its sem directory; otherwise the path is resolved through
// "!sem". The former layout is dropped before anything can fail. The columns read here have offset
// -1 and cannot be used on records until usr_load_map has placed them.
int Read(const char* root) {
    Vpsafmt.clear();
    Vpsafnm[0] = '\0';
    char path[256];
    if (root != nullptr && root[0] != '\0') {
        snprintf(path, sizeof path, "%s/sem/semaphore.map", root);
    } else {
        s_chf chf;
        getFileCanonicalPath(&chf, "!sem", "semaphore", "map", "", "", "");
        const int st = ph_fsq(chf.canonical, path);
        if (st < 0) return st;
    }
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return fsq_system_error(errno, "%s", path);
    std::string text;
    char buffer[4096];
    for (;;) {
        const ssize_t got = read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            // close may change errno, so the code of the failed read is saved first.
            const int e = errno;
            close(fd);
            return fsq_system_error(e, "%s", path);
        }
        if (got == 0) break;
        text.append(buffer, static_cast<size_t>(got));
    }
    close(fd);
    if (text.empty()) return err_tvl(26, "Map file is empty");

    json doc;
    try {
        doc = json::parse(text);
    } catch (const json::exception& e) {
        tvl::log::trace(SECURITY, "error: %s", e.what());
        // A null document fails the object test that follows, so a syntax error ends in the same
        // error as a map without entries; the parser's message goes to the trace.
        doc = json();
    }
    if (!doc.is_object() || doc.empty()) return err_tvl(19, "semaphore.map (no entry)");
    const auto file = doc.find("file");
    if (file != doc.end() && file->is_string())
        tvlcop(Vpsafnm, file->get_ref<const std::string&>().c_str(), sizeof Vpsafnm);
    const auto format = doc.find("format");
    if (format == doc.end() || !format->is_array()) return err_tvl(19, "semaphore.map (no entry)");

    Vpsafmt.push_back(uid_column());
    for (const json& column : *format) {
        s_psafmt c{};
        c.offset = -1;
        if (column.is_object()) {
            const auto name = column.find("name");
            if (name != column.end() && name->is_string())
                tvlcop(c.title, name->get_ref<const std::string&>().c_str(), sizeof c.title);
        }
        c.length = static_cast<uint16_t>(map_int(column, "length", UINT16_MAX));
        c.size = static_cast<uint16_t>(map_int(column, "size", UINT16_MAX));
        c.mask = map_int(column, "mask", UINT32_MAX);
        Vpsafmt.push_back(c);
    }
    return Verify();
}

// The limits are relied on later: the size of the process column is its number of sub-entries, and
// at most 20 of them fit the single count byte at its start.
int Verify() {
    if (Vpsafnm[0] == '\0') return err_tvl(19, "semaphore.map (no file name)");
    for (const s_psafmt& c : Vpsafmt)
        if (c.title[0] == '\0' || c.length < 1 || c.length > 255 || c.size < 1 || c.size > 20 ||
            c.mask == 0)
            return err_tvl(19, "semaphore.map (illegal value)");
    return 0;
}

}  // namespace SemaphoreMap

// Places the columns one after another. With the Uid, a text column of length 20 and size 1, and a
// process column of length 30 and size 10, the offsets are 0, 4 and 24, the columns end at 324 and
// a record of file 1 takes 325 bytes. Run it after Read and before usradd claims a slot: slot_of
// divides by the mlo set here, and the process list is reset.
int usr_load_map() {
    if (Vpsafmt.empty()) return err_tvl(26, "no map file loaded");
    int64_t offset = 0;
    const s_psafmt* processes = nullptr;
    for (s_psafmt& c : Vpsafmt) {
        if (c.length == 0) continue;
        c.offset = static_cast<int>(offset);
        offset += stored_size(c);
        // Keeps the record size times REGISTRY_MODULUS within an int. The test is made after each
        // column, so the cast of the next offset cannot overflow.
        if (offset >= INT_MAX / REGISTRY_MODULUS) return err_tvl(26, "no map file loaded");
        if (c.mask == COLUMN_PROCESSES && processes == nullptr) processes = &c;
    }
    for (int n = 1; n <= REGISTRY_FILES; ++n) {
        Paf[n].mlo = REGISTRY_MODULUS;
        Paf[n].first = 1;
        Paf[n].size = n == 1 ? static_cast<int>(offset) + 1 : 4;
    }
    // Sub-entry k of the process list follows the count byte; the last one is one byte short, so
    // that it stays inside its column.
    Prfree.assign(processes != nullptr ? processes->size + 1 : 11, s_prfree{0, 0, 0});
    if (processes != nullptr) {
        const int end = processes->offset + processes->length * processes->size;
        for (int k = 1; k < static_cast<int>(Prfree.size()); ++k) {
            // In the example above, sub-entry 1 starts at 24 + 1 = 25 and sub-entry 10 at 295,
            // where 324 - 295 leaves it 29 bytes instead of 30.
            const int offset = processes->offset + 1 + (k - 1) * processes->length;
            Prfree[k] = s_prfree{offset, std::min<int>(processes->length, end - offset), 0};
        }
    }
    Fsfree = 0;
    NbProc = 0;
    Nbpmax = 0;
    return 0;
}

// Only the first dot is replaced: "sem.dat" gives "sem$dat", and so does a plain "sem". The buffer
// out must hold 256 bytes.
void registry_designation(char* out) {
    std::string name = Vpsafnm;
    const size_t dot = name.find('.');
    if (dot != std::string::npos)
        name[dot] = '$';
    else
        name += "$dat";
    tvlcop(out, name.c_str(), 256);
}

// The map must have been read, since the name of the file comes from it. usrini answers with the
// file number on success, which becomes 0 here.
int ini_semaphore() {
    char designation[256];
    registry_designation(designation);
    const int st = usrini(designation, 1);
    return st <= 0 ? st : 0;
}

// ---- registry files and slots

namespace {

// The path of a registry designation in "!sem" into path (256 bytes). 0 or the error.
int registry_path(const char* designation, char* path) {
    s_chf chf;
    int st = getFileCanonicalPath(&chf, "!sem", designation, "", "", "", nullptr);
    if (st < 0) return st;
    // Record locks are taken on this machine's files only.
    if (chf.host != nullptr && chf.host[0] != '\0')
        return err_tvl(130, "remote registry not available (%s)", chf.canonical);
    return ph_fsq(chf.canonical, path);
}

}  // namespace

// Opens registry file n and returns n; it takes no lock and claims no slot. A file already open
// under n is given up first, together with its slot, so an error after that point leaves n closed.
int usrini(const char* designation, int n) {
    if (!valid_file(n)) return err_tvl(26, "usrini");
    if (designation == nullptr) designation = "";
    char path[256];
    int st = registry_path(designation, path);
    if (st < 0) return st;
    if (Paf[n].fd >= 0) dcnusr(n);
    // A second descriptor on a registry file would drop this process's locks when closed.
    struct stat target;
    // When stat fails there is no file yet that could be open under another number. Device and
    // inode are compared because two designations can lead to the same file.
    if (stat(path, &target) == 0) {
        for (int m = 1; m <= REGISTRY_FILES; ++m) {
            struct stat other;
            if (m != n && Paf[m].fd >= 0 && fstat(Paf[m].fd, &other) == 0 &&
                other.st_dev == target.st_dev && other.st_ino == target.st_ino)
                return err_tvl(26, "usrini %s is registry file %d", path, m);
        }
    }
    // Only file 1 is created on demand; the others must already exist.
    const int fd = open(path, O_RDWR | O_CLOEXEC | (n == 1 ? O_CREAT : 0), 0666);
    if (fd < 0) return fsq_system_error(errno, "%s", path);
    Paf[n].fd = fd;
    tvlcop(Paf[n].designation, designation, sizeof Paf[n].designation);
    tvl::log::trace(GENERAL, "usrini(%s,%i) %s", designation, n, path);
    return n;
}

int usrmap(int n) {
    if (!valid_file(n)) return err_tvl(26, "usrmap");
    s_paf& p = Paf[n];
    // A range set by conusr is left as it is. dcnusr clears the mark, so a file opened again gets
    // its range anew.
    if (p.set == 0) {
        p.mus = REGISTRY_SLOTS;
        p.first = 1;
        p.ofs = 0;
        p.set = 1;
    }
    return 0;
}

// Claims the first slot that no other process has locked and returns its new id, or 0 when no slot
// could be had. usrmap must have set mus first, or there is no slot to try. The test of idu
// matters because a process's own lock does not stop it: a second call could take the same slot
// again and stamp a new id over the one in use.
int usradd(int n) {
    if (!is_open(n) || Paf[n].idu != 0) return err_tvl(26, "addusr");
    s_paf& p = Paf[n];
    for (int i = 0; i < p.mus; ++i) {
        const int slot = p.first + i;
        const off_t start = record_offset(n, slot);
        const int st = try_lock(n, start, p.size);
        if (st < 0) return st;
        if (st == 0) continue;
        const int id = claim(n, slot);
        if (id < 0) {
            // A slot that cannot be stamped, for instance because its id belongs to another slot,
            // is released and passed over, so one damaged record does not keep the process out.
            unlock(n, start, p.size);
            raz_err();
            continue;
        }
        p.idu = id;
        p.flg = 1;
        if (n == 1) init_process_list();
        tvl::log::trace(GENERAL, "usradd(%i) slot:%i id:%i", n, slot, id);
        return id;
    }
    return 0;
}

// The caller must hold the slot's lock, or two processes could stamp the same id. The remainder of
// an id by mlo is its slot, and each claim adds one modulus: with a modulus of 1000, slot 7 gives
// 7, 1007, 2007 and so on, so an id remembered from an earlier holder no longer matches. At
// 2147483007, which is above 2147483647 - 1000, the next id is 7 again.
int getnid(int n, int slot) {
    if (!is_open(n) || slot < 1) return err_tvl(26, "getnid");
    s_paf& p = Paf[n];
    unsigned char bytes[4];
    const off_t offset = record_offset(n, slot);
    if (read_at(p.fd, offset, bytes, sizeof bytes) < 0) return err_tvl(26, "getnid");
    const uint32_t old = get_u32(bytes);
    const auto modulus = static_cast<uint32_t>(p.mlo);
    uint32_t id;
    if (old == 0) {
        id = static_cast<uint32_t>(slot);
    } else if (old % modulus != static_cast<uint32_t>(slot)) {
        // The stored id does not fit this slot under this modulus; the record is left as it was.
        return err_tvl(19, "%s %u %d", p.designation, old, p.mlo);
    } else {
        // Ids stay positive ints: past that the generation starts again.
        id = old > static_cast<uint32_t>(INT_MAX) - modulus ? static_cast<uint32_t>(slot)
                                                              : old + modulus;
    }
    put_u32(bytes, id);
    if (write_at(p.fd, offset, bytes, sizeof bytes) != WRITTEN) return err_tvl(26, "getnid");
    return static_cast<int>(id);
}

// Locks the whole slot range in one piece, so it succeeds only while no other process holds a
// slot, and then keeps others from claiming one. A result of 0 means that another process is
// registered. Setting flg to mus records this exclusive hold for nbrusr.
int monusr(int n) {
    if (!is_open(n) || Paf[n].idu != 0) return err_tvl(26, "monusr");
    s_paf& p = Paf[n];
    const off_t start = record_offset(n, p.first);
    const off_t length = static_cast<off_t>(p.mus) * p.size;
    int st = try_lock(n, start, length);
    if (st <= 0) return st;
    st = getnid(n, p.first);
    if (st < 0) {
        unlock(n, start, length);
        return st;
    }
    p.idu = st;
    p.flg = p.mus;
    return st;
}

// A designation already connected gives its existing number; otherwise the first number without a
// designation is opened and a slot claimed in it. An empty designation is not looked up among the
// connected ones.
int conusr(const char* designation) {
    if (designation == nullptr) designation = "";
    for (int n = 1; n <= REGISTRY_FILES; ++n)
        if (designation[0] != '\0' && std::strcmp(Paf[n].designation, designation) == 0) return n;
    int n = 1;
    while (n <= REGISTRY_FILES && Paf[n].designation[0] != '\0') ++n;
    if (n > REGISTRY_FILES) return err_tvl(31, "iniusr");
    int st = usrini(designation, n);
    if (st < 0) return st;
    s_paf& p = Paf[n];
    // These fields are set after usrini, which clears set when it has to close an earlier file.
    // Records here hold nothing but the 4-byte id.
    p.size = 4;
    p.mlo = REGISTRY_MODULUS;
    p.ofs = 0;
    p.first = 1;
    p.mus = CONNECTED_SLOTS;
    p.set = 1;
    // A result of 0, when no slot could be had, is not treated as an error: the file stays
    // connected and tvluid gives 0 for it.
    st = usradd(n);
    if (st < 0) {
        dcnusr(n);
        return st;
    }
    return n;
}

// Gives up the slot but keeps the file open. The id stays in the record; others see it as stale
// because its lock is gone. Unlocking the whole range covers both the single slot of usradd and
// the full hold of monusr, and parts not held are unaffected.
int subusr(int n) {
    if (!valid_file(n)) return err_tvl(26, "subusr");
    s_paf& p = Paf[n];
    if (p.fd >= 0 && p.flg > 0)
        unlock(n, record_offset(n, p.first), static_cast<off_t>(p.mus) * p.size);
    p.idu = 0;
    p.flg = 0;
    if (n == 1) {
        Fsfree = 0;
        NbProc = 0;
        Nbpmax = 0;
    }
    return 0;
}

// subusr goes first because the unlock needs the open descriptor. Clearing the designation makes
// the number available to conusr again, while size and mlo stay for a later usrini.
int dcnusr(int n) {
    if (!valid_file(n)) return err_tvl(26, "dcnusr");
    subusr(n);
    s_paf& p = Paf[n];
    if (p.fd >= 0) close(p.fd);
    p.fd = -1;
    p.designation[0] = '\0';
    p.set = 0;
    p.smm = 0;
    return 0;
}

int razusr() {
    int released = 0;
    for (int n = 1; n <= REGISTRY_FILES; ++n) {
        if (is_open(n)) ++released;
        dcnusr(n);
    }
    // The close-down's trace shows where the registry records went.
    tvl::log::trace(tvl::log::GENERAL, "razusr: %d registry file(s) released", released);
    raz_err();
    return 0;
}

// slot counts from 0 here, so 0 asks about slot 1 of the file. The result is the holder's id, or 0
// when the slot is free, is held by this process or carries an id that does not belong to it.
int usrisc(int n, int slot) {
    if (!is_open(n) || slot < 0 || slot >= Paf[n].mlo) return 0;
    const off_t start = record_offset(n, slot + 1);
    const int held = held_elsewhere(n, start, Paf[n].size);
    if (held < 0) raz_err();
    if (held <= 0) return 0;
    unsigned char bytes[4];
    if (read_at(Paf[n].fd, start, bytes, sizeof bytes) < 0) return 0;
    const uint32_t id = get_u32(bytes);
    return id <= static_cast<uint32_t>(INT_MAX) && slot_of(n, id) == slot + 1 ? static_cast<int>(id)
                                                                                : 0;
}

// Tells whether another process is still registered under this id. The lock alone does not prove
// it: with a modulus of 1000, id 7 gives 0 once its slot was claimed again, since the record then
// holds 1007. This process's own id gives 0 too, because the query ignores its own locks.
int isvusr(int n, int id) {
    if (!is_open(n) || id <= 0) return 0;
    const int slot = slot_of(n, static_cast<uint32_t>(id));
    if (slot == 0) return 0;
    const off_t start = record_offset(n, slot);
    const int held = held_elsewhere(n, start, Paf[n].size);
    if (held < 0) raz_err();
    if (held <= 0) return 0;
    unsigned char bytes[4];
    if (read_at(Paf[n].fd, start, bytes, sizeof bytes) < 0) return 0;
    return get_u32(bytes) == static_cast<uint32_t>(id) ? 1 : 0;
}

int nbrusr(int n) {
    if (!is_open(n)) return err_tvl(26, "nbrusr");
    s_paf& p = Paf[n];
    // The full range is locked by this process, so nobody else can be registered.
    if (p.flg == p.mus) return 1;
    if (n == 1 || n == 3) return 0;
    struct stat st;
    if (fstat(p.fd, &st) != 0) return err_tvl(26, "getnbu");
    // Rounded up so that a partly written last record is counted: 10 bytes of 4-byte records make
    // 3. Slots beyond the end of the file have had no id written, so they need no lock query.
    const int64_t records = std::min<int64_t>((st.st_size + p.size - 1) / p.size, p.mus);
    const int own = p.idu != 0 ? slot_of(n, static_cast<uint32_t>(p.idu)) : 0;
    int count = 0;
    for (int slot = p.first; slot < p.first + records; ++slot) {
        // A lock query does not report the caller's own lock, so the own slot is counted without
        // one.
        if (slot == own) {
            ++count;
            continue;
        }
        const int held = held_elsewhere(n, record_offset(n, slot), p.size);
        if (held < 0) raz_err();
        if (held > 0) ++count;
    }
    return count;
}

int maxusr(int n) {
    if (!valid_file(n) || Paf[n].designation[0] == '\0') return err_tvl(26, "maxusr");
    return Paf[n].mus;
}

int tvluid(int n) { return valid_file(n) ? Paf[n].idu : 0; }

// ---- record contents

int usrsti(int n, uint32_t kind, const char* text) {
    // The id is written by getnid and the process list by usrapr and usrfpr, and the CPU time has
    // no stored bytes, so these three kinds are refused.
    if (!is_open(n) || Paf[n].idu == 0 || kind == COLUMN_ID || kind == COLUMN_PROCESSES ||
        kind == COLUMN_CPU_TIME)
        return err_tvl(26, "usrsti");
    const s_psafmt* c = column_of(kind, n);
    // A map without this column is no error: the text is simply not recorded.
    if (c == nullptr) return 0;
    std::string value = text != nullptr ? text : "";
    // Cut or padded with blanks to the full stored size, so that nothing of a longer earlier text
    // remains. usrreg trims the blanks before it compares the text with a filter.
    value.resize(static_cast<size_t>(stored_size(*c)), ' ');
    const off_t offset =
        record_offset(n, slot_of(n, static_cast<uint32_t>(Paf[n].idu))) + c->offset;
    if (write_at(Paf[n].fd, offset, value.data(), value.size()) != WRITTEN)
        return err_tvl(26, "usrsti");
    return 0;
}

// Returns the number of the sub-entry, which the caller needs for usrfpr, or 0 when the record has
// no process list or the list is full.
int usrapr(int n, int pid, const char* text) {
    if (!is_open(n) || Paf[n].idu == 0) return err_tvl(26, "usrapr");
    const s_psafmt* c = column_of(COLUMN_PROCESSES, n);
    if (n != 1 || c == nullptr || Fsfree == 0) return 0;
    const int k = Fsfree;
    s_prfree& e = Prfree[k];
    const off_t record = own_record();
    // Readers scan sub-entries 1 to the count byte, which only grows while the slot is held.
    // Counting processes is enough for that: freed sub-entries are taken first, so with at most 3
    // processes at a time none lies beyond sub-entry 3. The count is written before the sub-entry,
    // so that a reader cannot miss the new process; until the id is there it reads 0 and skips it.
    if (NbProc + 1 > Nbpmax) {
        const auto count = static_cast<unsigned char>(NbProc + 1);
        if (write_at(Paf[1].fd, record + c->offset, &count, 1) != WRITTEN)
            return err_tvl(26, "Erreur en ajout process (write nbproc)");
        Nbpmax = NbProc + 1;
    }
    std::vector<unsigned char> bytes(static_cast<size_t>(e.room), 0);
    put_u32(bytes.data(), static_cast<uint32_t>(pid));
    // The last byte stays zero as the end of the name: a room of 30 leaves 25 bytes for the name
    // after the 4 of the id.
    if (e.room > 5 && text != nullptr)
        std::memcpy(bytes.data() + 4, text, strnlen(text, static_cast<size_t>(e.room - 5)));
    switch (write_at(Paf[1].fd, record + e.offset, bytes.data(), bytes.size())) {
        case SEEK_FAILED: return err_tvl(26, "Erreur en ajout process (seek on  proc)");
        case WRITE_FAILED: return err_tvl(26, "Erreur en ajout process (write proc)");
        case WRITTEN: break;
    }
    ++NbProc;
    Fsfree = e.next;
    e.next = -1;
    return k;
}

int usrfpr(int n, int subentry) {
    // Only a sub-entry in use goes back to the list: freeing one twice would link it twice.
    if (!is_open(n) || Paf[n].idu == 0 || n != 1 || subentry < 1 ||
        subentry >= static_cast<int>(Prfree.size()) || Prfree[subentry].next != -1)
        return err_tvl(26, "Erreur en suppression de process");
    // Clearing the id is enough, as readers take an id of 0 for an empty sub-entry. The old name
    // stays until usrapr writes the whole sub-entry again.
    const unsigned char zeros[4] = {};
    if (write_at(Paf[1].fd, own_record() + Prfree[subentry].offset, zeros, sizeof zeros) != WRITTEN)
        return err_tvl(26, "Erreur en suppression de process");
    // It goes back to the head, so the next usrapr takes it before a fresh one; the count byte
    // relies on this order.
    Prfree[subentry].next = Fsfree;
    Fsfree = subentry;
    --NbProc;
    return 0;
}

// Notes the process in memory only; it reaches the registry or the session manager when usrmop
// runs.
int usraop(int pid, const char* service, const char* name) {
    tvl::log::trace(GENERAL, "usraop(pid:%i,service:%s,name:%s)", pid,
                    service != nullptr ? service : "", name != nullptr ? name : "");
    auto free_entry = std::find_if(std::begin(Opro), std::end(Opro),
                                   [](const s_opro& e) { return e.pid == 0; });
    // All taken: the last entry is replaced.
    s_opro& e = free_entry != std::end(Opro) ? *free_entry : Opro[OPRO_ENTRIES - 1];
    e.pid = pid;
    tvlcop(e.service, service != nullptr ? service : "", sizeof e.service);
    tvlcop(e.name, name != nullptr ? name : "", sizeof e.name);
    return 0;
}

// Takes pairs of id and service: "120:alpha:121:beta" notes 120 with alpha and 121 with beta. All
// ids are checked before the first is noted, so a malformed list leaves Opro unchanged. A service
// cannot contain a colon, since it would split into further parts.
int usrpzq(const char* text) {
    if (text == nullptr || text[0] == '\0') return 0;
    std::vector<std::string> parts;
    std::string_view rest(text);
    for (;;) {
        const size_t colon = rest.find(':');
        parts.emplace_back(rest.substr(0, colon));
        if (colon == std::string_view::npos) break;
        rest.remove_prefix(colon + 1);
    }
    if (parts.size() % 2 != 0) return err_tvl(26, "usrpzq");
    for (size_t i = 0; i < parts.size(); i += 2)
        if (positive_number(parts[i]) == 0) return err_tvl(26, "usrpzq");
    for (size_t i = 0; i < parts.size(); i += 2)
        usraop(positive_number(parts[i]), parts[i + 1].c_str(), "");
    return 0;
}

// Hands the processes noted by usraop to the session manager or to this process's record,
// depending on the mode of file n. Without a session manager the slot must already be claimed, or
// usrapr refuses. An entry is cleared even when recording it fails, so a second call does not
// retry it, and the first error is the one returned.
int usrmop(int n) {
    const bool session_manager = zqsm_get_mode(n) != 0;
    int first_error = 0;
    for (s_opro& e : Opro) {
        if (e.pid == 0) continue;
        int st;
        if (session_manager) {
            // "name(service)" gives its two parts; otherwise they were given apart.
            std::string service = e.service;
            std::string name = e.name;
            const size_t open = service.find('(');
            if (open != std::string::npos) {
                name = service.substr(0, open);
                service.erase(0, open + 1);
                if (!service.empty() && service.back() == ')') service.pop_back();
            }
            st = process_records::zqsm_add_process(0, service.c_str(), e.pid, name.c_str());
        } else {
            st = usrapr(n, e.pid, e.service);
        }
        if (st < 0 && first_error == 0) first_error = st;
        e = s_opro{};
    }
    return first_error;
}

// ---- listing

int usrtit(uint32_t mask, int line, std::string& out) {
    out.clear();
    for (const s_psafmt& c : Vpsafmt) {
        if ((c.mask & mask) == 0 || c.length == 0) continue;
        const std::string title = c.title;
        if (c.mask == COLUMN_PROCESSES) {
            const size_t width = std::max<size_t>(title.size(), 1);
            cell(out, line == 0 ? title : std::string(width, '-'), static_cast<int>(width));
        } else {
            cell(out, line == 0 ? title : std::string(c.length, '-'), c.length);
        }
    }
    out += '\n';
    return 0;
}

// Gives one line per process, so the caller repeats the call while the answer is above 0: 1 means
// that a line was made and more follow, 2 that nothing was made but more follow, and 0 ends the
// record. With ids 120, 0 and 122 in the list, the calls answer 1 with the line of 120, 2 with an
// empty out, and 0 with the line of 122. The id only picks the slot; whether its holder is alive
// is a question for isvusr.
int usrreg(int n, int id, uint32_t mask, std::string& out) {
    out.clear();
    if (!is_open(n) || id <= 0 || slot_of(n, static_cast<uint32_t>(id)) == 0)
        return err_tvl(26, "getUsrLine");
    s_paf& p = Paf[n];
    std::vector<unsigned char> record(static_cast<size_t>(p.size));
    if (read_at(p.fd, record_offset(n, slot_of(n, static_cast<uint32_t>(id))), record.data(),
                record.size()) < 0)
        return err_tvl(26, "getEnreg");

    // A record must match each filter whose column exists in the file. One mismatch gives an empty
    // out with 0, and the listing position is reset.
    for (const s_ftr& f : Ftr) {
        const s_psafmt* c = column_of(f.kind, n);
        if (c != nullptr && trim_right(stored_text(record, *c)) != f.text) {
            Regpos = s_regpos{};
            return 0;
        }
    }

    const s_psafmt* processes = n == 1 ? column_of(COLUMN_PROCESSES, n) : nullptr;
    int count = 0;
    if (processes != nullptr) {
        count = record[static_cast<size_t>(processes->offset)];
        // The count comes from the file and is used to index Prfree, so a value beyond the known
        // sub-entries ends the call.
        if (count >= static_cast<int>(Prfree.size())) return err_tvl(26, "gtpown");
    }
    if (Regpos.n != n || Regpos.id != id) Regpos = s_regpos{n, id, 1};
    const int k = Regpos.next;
    // One line per process only when the process column is shown.
    const bool per_process = processes != nullptr && (mask & COLUMN_PROCESSES) != 0;
    auto busy_after = [&](int from) {
        for (int j = from + 1; per_process && j <= count; ++j)
            if (subentry_pid(record, j) != 0) return true;
        return false;
    };
    if (k <= count && subentry_pid(record, k) == 0 && busy_after(k)) {
        Regpos.next = k + 1;
        return 2;
    }

    for (const s_psafmt& c : Vpsafmt) {
        if ((c.mask & mask) == 0 || c.length == 0) continue;
        std::string value;
        if (c.mask == COLUMN_ID) {
            if (c.offset >= 0 && c.offset + 4 <= p.size)
                value = std::to_string(get_u32(record.data() + c.offset));
        } else if (c.mask == COLUMN_PROCESSES) {
            if (k <= count && subentry_pid(record, k) != 0)
                value = std::to_string(subentry_pid(record, k)) + ":" + subentry_name(record, k);
        } else if (c.mask == COLUMN_CPU_TIME) {
            // Starts a ps command for each printed line of a record that has an engine or file
            // server process.
            value = engine_time(record, count);
        } else if (c.offset >= 0 && c.offset + c.length <= p.size) {
            value = stored_text(record, c);
        }
        cell(out, value, c.length);
    }
    if (busy_after(k)) {
        Regpos.next = k + 1;
        return 1;
    }
    Regpos = s_regpos{};
    return 0;
}

// size counts a closing zero byte, so "abcdef" with size 5 is kept as "abcd". Stored texts are
// trimmed before the comparison, so a filter that ends in a blank matches no record.
int usrftr(uint32_t kind, const char* text, int size) {
    if (Ftr.size() >= REGISTRY_FILTERS) return err_tvl(26, "usrftr");
    std::string value = text != nullptr ? text : "";
    value.resize(std::min(value.size(), static_cast<size_t>(std::max(size - 1, 0))));
    Ftr.push_back(s_ftr{kind, value});
    return 0;
}

int freeftr() {
    Ftr.clear();
    return 0;
}

// ---- process functions

namespace {
const process_platform_ops* Process_platform = nullptr;
}  // namespace

// Only the pointer is kept, so the table must outlive its use here; null brings back the plain
// kill.
void set_process_platform_ops(const process_platform_ops* ops) { Process_platform = ops; }

int usrkpr(int pid, int signal) {
    // kill takes 0 and negative numbers as process groups, so one bad id could otherwise reach
    // many processes.
    if (pid <= 0) return fsq_system_error(ESRCH, "%d", pid);
    if (Process_platform != nullptr && Process_platform->usrkpr != nullptr)
        return Process_platform->usrkpr(pid, signal);
    // A signal of 0 is sent as SIGHUP here, unlike in isvpro, where it only tests whether the
    // process exists.
    if (kill(pid, signal != 0 ? signal : SIGHUP) != 0) return fsq_system_error(errno, "%d", pid);
    return 0;
}

// Answers 1 when the process holds a lock on registry file 1, and 0 when it holds none or this
// cannot be found out. The registry file itself is not opened, because closing a second descriptor
// on it would drop the locks this process holds there.
int registered_session(int pid) {
    if (pid <= 0) return 0;
    // Only the name of the registry file is needed from the map, so usr_load_map is not called.
    if (Vpsafnm[0] == '\0' && SemaphoreMap::Read("") < 0) {
        raz_err();
        return 0;
    }
    char designation[256];
    registry_designation(designation);
    char path[256];
    struct stat file;
    if (registry_path(designation, path) < 0 || stat(path, &file) != 0) {
        raz_err();
        return 0;
    }
    // The file is only named here: the locks themselves are read from the system's lock table,
    // which gives each holder's process id.
    std::FILE* locks = std::fopen("/proc/locks", "re");
    if (locks == nullptr) return 0;
    int found = 0;
    char line[256];
    while (found == 0 && std::fgets(line, sizeof line, locks) != nullptr) {
        // "<n>: POSIX  ADVISORY  WRITE <pid> <major>:<minor>:<inode> <start> <end>"; a waiter's
        // line has "->" after the number.
        char kind[16], mode[16], access[16];
        int holder = 0;
        unsigned major_number = 0, minor_number = 0;
        unsigned long long inode = 0;
        // Device numbers are printed in hexadecimal and the inode in decimal. On a waiter's line
        // the extra "->" shifts the words by one, so %d meets the access word, the match stops at
        // 3 and the line is skipped.
        if (std::sscanf(line, "%*d: %15s %15s %15s %d %x:%x:%llu", kind, mode, access, &holder,
                        &major_number, &minor_number, &inode) != 7)
            continue;
        found = std::strcmp(kind, "POSIX") == 0 && holder == pid &&
                        major_number == major(file.st_dev) && minor_number == minor(file.st_dev) &&
                        inode == file.st_ino
                    ? 1
                    : 0;
    }
    std::fclose(locks);
    return found;
}

// Signals the process only when its name is a program listed in Qor for a service other than
// printing; other names are ignored. The answer is 0 in all cases, so a walk by usract that calls
// it goes on to the next process.
int usrkdx(int pid, const char* name, int signal) {
    if (name == nullptr || name[0] == '\0') return 0;
    for (const auto& [type, program] : Qor) {
        // The print command is a system program, not a process of the platform.
        if (type == SERVICE_PRINTER || program.empty() || program != name) continue;
        if (usrkpr(pid, signal) < 0) raz_err();
        // Several services can share one program; stopping at the first match sends the signal
        // once.
        break;
    }
    return 0;
}

int isvpro(int pid) {
    if (pid <= 0) return 0;
    if (kill(pid, 0) == 0) return 1;
    // Signal 0 sends nothing. An error other than ESRCH, such as a lack of permission, still means
    // that the process exists.
    return errno == ESRCH ? 0 : 1;
}

// Gives 0 with an empty out when the process is not found, so callers must look at the text as
// well as the status. Lines that extrct cannot read are skipped.
int getptime(int pid, char* out, int length) {
    if (out != nullptr && length > 0) out[0] = '\0';
    char command[64];
    snprintf(command, sizeof command, "ps -f -p %i", pid);
    return each_ps_line(command, [&](const char* line) {
        s_psline record;
        if (extrct(line, &record) < 0) {
            raz_err();
            return 0;
        }
        if (record.pid == pid && out != nullptr && length > 0)
            tvlcop(out, record.time.c_str(), length);
        return 0;
    });
}

// Reads a line of "ps -f", whose second field is the process id, the seventh the CPU time and the
// eighth the start of the command. The command is cut from the line itself, so blanks inside it
// are kept. On an error the record is left unchanged.
int extrct(const char* line, s_psline* record) {
    const std::string_view text = chomp(line);
    const auto f = fields(text);
    if (f.size() < 8 || positive_number(f[1].second) == 0) return err_tvl(26, "extrct");
    record->user = f[0].second;
    record->pid = positive_number(f[1].second);
    record->time = fold_time(f[6].second);
    record->command = std::string(text.substr(f[7].first));
    return 0;
}

// Calls the function for each process that ps lists and stops at the first non-zero answer, which
// becomes the result. The second argument is ignored; only value is passed on.
int usract(usract_fn function, void*, int value) {
    return each_ps_line("ps -e", [&](const char* line) {
        // PID TTY TIME CMD: the command name is the rest after the third field.
        const std::string_view text = chomp(line);
        const auto f = fields(text);
        if (f.size() < 4) return 0;
        const int pid = positive_number(f[0].second);
        if (pid == 0) return 0;
        const std::string name(text.substr(f[3].first));
        return function(pid, name.c_str(), value);
    });
}

// A non-zero get returns the kept value and ignores the second argument; otherwise value is stored
// and the answer is 0.
int usrtyp(int get, int value) {
    if (get != 0) return Vtvltyp;
    Vtvltyp = value;
    return 0;
}

// ---- session-manager marks

int zqsm_set_tvluid(int id) {
    // Marks files 1 and 2 as run by the session manager without opening them or claiming a slot.
    // tvluid then gives this id, and the "#" keeps conusr from taking these numbers as free.
    for (int n : {1, 2}) {
        Paf[n].idu = id;
        Paf[n].smm = 1;
        tvlcop(Paf[n].designation, "#", sizeof Paf[n].designation);
    }
    return 257;
}

// usrmop uses this mark to choose between the session manager and the process list of the record.
int zqsm_get_mode(int n) { return valid_file(n) ? Paf[n].smm : 0; }

// Puts the id under the first number that has neither id nor designation and returns that number.
// The mode is not set, so zqsm_get_mode does not report the file as run by the session manager.
int zqsm_new_tvluid(int id) {
    for (int n = 1; n <= REGISTRY_FILES; ++n) {
        if (Paf[n].idu != 0 || Paf[n].designation[0] != '\0') continue;
        Paf[n].idu = id;
        tvlcop(Paf[n].designation, "#", sizeof Paf[n].designation);
        return n;
    }
    return err_tvl(31, "zqsm_new_tvluid");
}

// Takes back the marks only: no descriptor is closed and no lock released, which is the work of
// dcnusr for a file opened by usrini.
int zqsm_del_idp(int n) {
    if (!valid_file(n)) return 0;
    Paf[n].smm = 0;
    Paf[n].idu = 0;
    Paf[n].designation[0] = '\0';
    return 0;
}
