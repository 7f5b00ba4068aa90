#include "tables/seqio.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <random>

#include "comm/channel.h"
#include "comm/connect.h"
#include "comm/slot.h"
#include "comm/socket.h"
#include "comm/sysvar.h"
#include "eval/infofn.h"
#include "foundation/designation.h"
#include "foundation/errors.h"
#include "foundation/log.h"
#include "foundation/memgroup.h"
#include "foundation/tvf.h"
#include "server/sandbox_open.h"
#include "values/varstr.h"

s_iot* Io_tbl[IO_CHANNELS + 1] = {};
int Io_bsl = 0;
int32_t Asctyp = 0;

namespace {

// Moves at every change of the channel table; a number held since still names the same channel.
unsigned Io_changes = 1;

// Text is converted in slices of this many units, into a buffer that holds the widest form of a
// slice (numeric references: 8 bytes a unit).
constexpr int SLICE = 512;
char Io_vst[8 * SLICE + 8];

// A field kept whole beyond its maximum (keep flag) stops growing here.
constexpr uint32_t FIELD_LIMIT = 1u << 24;

constexpr int COPY_BLOCK = 1024;

s_abv key_of(const char* name) {
    s_abv key{};
    for (int i = 0; i < 8 && name != nullptr && name[i] != 0; ++i)
        key.b[i] = static_cast<unsigned char>(name[i]);
    return key;
}

s_iot* channel(int number) {
    return number >= 1 && number <= IO_CHANNELS ? Io_tbl[number] : nullptr;
}

int unknown(const char* name) { return err_tvl(24, "%s", name != nullptr ? name : ""); }

int charset_of(const s_iot* c) {
    if (c->charset != 255) return c->charset;
    unsigned char first = 0;
    std::memcpy(&first, &Asctyp, 1);
    return first;
}

char field_separator(const s_iot* c) { return c->use_default_fs != 0 ? Vtvfsep[0] : c->field_sep; }

void record_separator(const s_iot* c, char out[2]) {
    out[0] = c->use_default_rs != 0 ? Vadrsep[0] : c->record_sep[0];
    out[1] = c->use_default_rs != 0 ? Vadrsep[1] : c->record_sep[1];
    if (out[0] == 0) out[1] = 0;
}

// Reads standard input once, again while a signal interrupts it: the count, or -1 with errno.
ssize_t read_stdin(void* buffer, size_t size) {
    ssize_t n = 0;
    do n = read(0, buffer, size);
    while (n < 0 && errno == EINTR);
    return n;
}

// A failed read of standard input: the system error as the engine's.
int stdin_failure(const char* detail) {
    return err_tvl(static_cast<int16_t>(-set_vstat1(errno)), "%s", detail);
}

// lc_ion's reads that ask standard input or the handle.
[[gnu::noinline]] int lc_ion_read(s_iot* c, unsigned char* byte) {
    if (c->handle == 0) {
        const ssize_t n = read_stdin(byte, 1);
        if (n == 0) return 0;
        if (n < 0) return stdin_failure("src/files:687.lc_ion");
    } else {
        char ch = 0;
        const int rc = tvf_getc(c->handle, &ch);
        if (rc <= 0) return rc;
        *byte = static_cast<unsigned char>(ch);
    }
    ++c->position;
    return 1;
}

// One byte in: 1 with the byte, 0 at end of file, or an error. A byte the handle's read-ahead
// holds is taken in place, in the caller's loop.
inline int lc_ion(s_iot* c, unsigned char* byte) {
    char ch = 0;
    if (c->handle == 0 || tvf_held_byte(c->handle, &ch) == 0) return lc_ion_read(c, byte);
    *byte = static_cast<unsigned char>(ch);
    ++c->position;
    return 1;
}

// The handle a channel writes to.
int output_of(const s_iot* c) { return c->write_handle != 0 ? c->write_handle : c->handle; }

// Bytes out: 0 or an error.
int wr_ion(s_iot* c, const void* data, int n) {
    if (n <= 0) return 0;
    if (c->handle == 0) {
        if (std::fwrite(data, 1, static_cast<size_t>(n), stdout) != static_cast<size_t>(n))
            return err_tvl(57, "%s:%d.%s", "src/files", 292, "wr_ion");
        return 0;
    }
    const int rc = tvf_fwrite(output_of(c), data, n);
    if (rc < 0) return rc;
    c->position += n;
    return 0;
}

// Finds a byte-order mark at the start of the file; leaves the channel where it was, which,
// positions from the start excluding the mark, is after the mark at position 0.
int detect_mark(s_iot* c) {
    if (c->stream_only != 0) return 0;
    const int at = c->position;
    int rc = tvf_fseek(c->handle, 0, 0);
    if (rc < 0) return rc;
    unsigned char mark[3] = {};
    rc = tvf_fread(c->handle, mark, 3);
    if (rc < 0) return rc;
    if (rc == 3 && mark[0] == 0xEF && mark[1] == 0xBB && mark[2] == 0xBF) c->bom_len = 3;
    rc = tvf_fseek(c->handle, at + c->bom_len, 0);
    if (rc < 0) return rc;
    c->position = tvf_ftell(c->handle);
    return 0;
}

int invalid_sequence(const unsigned char* bytes, int n) {
    return err_tvl(50, "Invalid buffer:%.*s", n, reinterpret_cast<const char*>(bytes));
}

// Decodes the UTF-8 character whose lead byte is bytes[0]: 1 with the unit, 0 at end of file,
// or an error (a character of four bytes, or a byte that cannot start one).
int decode_utf8(s_iot* c, unsigned char* bytes, char16_t* unit) {
    const unsigned char lead = bytes[0];
    int need = 0;
    if ((lead & 0xE0) == 0xC0) need = 1;
    else if ((lead & 0xF0) == 0xE0) need = 2;
    else if ((lead & 0xF8) == 0xF0) need = 3;
    else return invalid_sequence(bytes, 1);
    for (int i = 1; i <= need; ++i) {
        const int rc = lc_ion(c, &bytes[i]);
        if (rc <= 0) return rc;
    }
    if (need == 3) return invalid_sequence(bytes, 4);
    if (need == 1) {
        *unit = static_cast<char16_t>(((lead & 0x1F) << 6) | (bytes[1] & 0x3F));
    } else {
        *unit = static_cast<char16_t>(((lead << 12) & 0xFFFF) | ((bytes[1] & 0x3F) << 6) |
                                      (bytes[2] & 0x3F));
    }
    return 1;
}

// Appends a unit of a field; *zero is set by a zero unit, after which the text ends.
inline int append(varstu* text, char16_t unit, bool* zero) {
    if (text->length >= FIELD_LIMIT) return err_tvl(50, "rd_ioa field longer than %u", FIELD_LIMIT);
    if (unit == 0) *zero = true;
    const int rc = vsuadd(text, unit);
    return rc < 0 ? rc : 0;
}

// What a text read looks for: the bytes that end a run of plain bytes, and what it keeps.
struct field_scan {
    unsigned char fs;     // the field separator (0 for none: also stops at a zero byte)
    unsigned char rs;     // the first record-separator character
    unsigned char quote;  // '"' in quoted mode, else rs again
    int high;             // bytes from here up start a character of several bytes
    int max;
    int keep;
};

// The bytes that end a run for the separators, quote and character set of the last scan: made
// again only when those change.
struct run_stops {
    uint32_t key = UINT32_MAX;
    bool stop[256] = {};
};

const bool* stops_for(const field_scan& f) {
    static run_stops stops;
    const uint32_t key = f.fs | (f.rs << 8) | (f.quote << 16) | (f.high == 128 ? 1u << 24 : 0);
    if (key != stops.key) {
        for (int b = 0; b < 256; ++b)
            stops.stop[b] = b == 0 || b == f.fs || b == f.rs || b == f.quote || b >= f.high;
        stops.key = key;
    }
    return stops.stop;
}

// Takes the run of plain bytes the handle's read-ahead holds next, each one unit, into the
// field, stopping before the first byte the reader must look at itself (a zero byte among
// them, which ends the text), where a field without
// a separator reaches its maximum, or where the field would pass its limit: the bytes taken.
// *count counts them all; beyond the maximum only a kept field grows.
int take_run(s_iot* c, varstu* text, const field_scan& f, int* count) {
    const char* held = nullptr;
    int n = c->handle != 0 ? tvf_held_bytes(c->handle, &held) : 0;
    if (n == 0) return 0;
    if (f.fs == 0 && *count < f.max) n = std::min(n, f.max - *count);
    const auto* p = reinterpret_cast<const unsigned char*>(held);
    const bool* stop = stops_for(f);
    const int wanted = f.keep != 0 ? n : std::clamp(f.max - *count, 0, n);
    // The units the field keeps go straight into the room its text has as the run is found;
    // the rest of the run is found after, and what it keeps beyond that room appended.
    int run = 0;
    if (text->items != nullptr) {
        const uint32_t room = text->capacity > text->length ? text->capacity - text->length - 1 : 0;
        const int direct = static_cast<int>(std::min<uint32_t>(static_cast<uint32_t>(wanted), room));
        char16_t* out = text->items + text->length;
        while (run < direct && !stop[p[run]]) {
            out[run] = p[run];
            ++run;
        }
    }
    const int written = run;
    while (run < n && !stop[p[run]]) ++run;
    if (run == 0) return 0;
    const int kept = std::min(run, wanted);
    if (text->length + static_cast<uint32_t>(kept) > FIELD_LIMIT) {
        if (written > 0) text->items[text->length] = 0;  // the units past the length go
        return 0;
    }
    if (written > 0) {
        text->length += static_cast<uint32_t>(written);
        text->items[text->length] = 0;
    }
    if (kept > written) {
        const int rc = vsuaddbytes(text, p + written, static_cast<uint32_t>(kept - written));
        if (rc < 0) return rc;
    }
    tvf_take_held(c->handle, run);
    c->position += run;
    *count += run;
    return run;
}

// read_field's work; *zero is set when a zero unit went into the text.
int read_units(s_iot* c, varstu* text, int max, int* end_flag, int keep, int quoted, bool* zero) {
    const int cs = charset_of(c);
    if (cs == 122) return err_tvl(50, "%s", c->chan_name);
    if (c->use_state != 2) {
        c->use_state = 2;
        if (cs == 0) {
            const int rc = detect_mark(c);
            if (rc < 0) return rc;
        }
    }
    const char fs = quoted != 0 ? ',' : field_separator(c);
    char rs[2];
    record_separator(c, rs);

    const field_scan scan{static_cast<unsigned char>(fs), static_cast<unsigned char>(rs[0]),
                          static_cast<unsigned char>(quoted != 0 ? '"' : rs[0]),
                          cs == 50 ? 256 : 128, max, keep};
    int count = 0;
    // The next byte to look at, after the plain ones the read-ahead holds; 2: the field
    // without a separator is full.
    const auto next_byte = [&](unsigned char* byte) {
        const int taken = take_run(c, text, scan, &count);
        if (taken < 0) return taken;
        if (taken > 0 && count == max && fs == 0) return 2;
        return lc_ion(c, byte);
    };

    unsigned char bytes[4] = {};
    int rc = 0;
    if (fs == ' ' && quoted == 0) {
        // Spaces before the field are skipped, not read.
        do {
            rc = lc_ion(c, &bytes[0]);
            if (rc <= 0) return rc;
        } while (bytes[0] == ' ');
    } else if (rc = next_byte(&bytes[0]); rc <= 0 || rc == 2) {
        return rc == 2 ? 1 : rc;
    }
    bool inside = false;
    bool data = false;  // the byte after a lone first record-separator character: data alone
    for (;;) {
        const unsigned char b = bytes[0];
        bool follows = false;  // a lone first record-separator character: its next byte waits
        char16_t unit = b;
        if (!data && fs != 0 && b == static_cast<unsigned char>(fs) && !(quoted != 0 && inside))
            return 1;
        if (!data && b == static_cast<unsigned char>(rs[0])) {
            if (rs[1] == 0) {
                *end_flag = 1;
                return 1;
            }
            rc = lc_ion(c, &bytes[0]);
            if (rc < 0) return rc;
            if (rc == 1 && bytes[0] == static_cast<unsigned char>(rs[1])) {
                *end_flag = 1;
                return 1;
            }
            follows = rc == 1;
        } else if (b < 128 || cs == 50) {
            if (quoted != 0 && b == '"') inside = !inside;
        } else {
            rc = decode_utf8(c, bytes, &unit);
            if (rc <= 0) return rc;
        }
        data = false;
        ++count;
        if (count <= max || keep != 0) {
            rc = append(text, unit, zero);
            if (rc < 0) return rc;
        }
        if (count == max && fs == 0) {
            // The byte read after a lone first character belongs to the next read; standard
            // input cannot take it back, so there it ends this field as data.
            if (follows && c->handle != 0) {
                if (rc = tvf_ungetc(c->handle, static_cast<char>(bytes[0])); rc < 0) return rc;
                --c->position;
            } else if (follows) {
                if (rc = append(text, bytes[0], zero); rc < 0) return rc;
            }
            return 1;
        }
        if (follows) {
            data = true;
            continue;
        }
        if (rc = next_byte(&bytes[0]); rc <= 0 || rc == 2) return rc == 2 ? 1 : rc;
    }
}

// Reads one field into the empty text (see rd_ioa_refactored), its length ending at the first
// zero unit.
int read_field(s_iot* c, varstu* text, int max, int* end_flag, int keep, int quoted) {
    bool zero = false;
    const int rc = read_units(c, text, max, end_flag, keep, quoted, &zero);
    if (zero) vsusyn(text);
    return rc;
}

// Converts one slice of text into Io_vst; the byte count.
int convert(const char16_t* text, int n, int stored, int cs) {
    char* out = Io_vst;
    for (int i = 0; i < n; ++i) {
        char16_t u = text[i];
        if (stored != 0 && cs != 122 && cs != 10) {
            const auto* b = reinterpret_cast<const unsigned char*>(&text[i]);
            u = static_cast<char16_t>((b[0] << 8) | b[1]);
        }
        if (cs == 50) {
            *out++ = static_cast<char>(u & 0xFF);
        } else if (cs == 122) {
            *out++ = static_cast<char>(u >> 8);
            *out++ = static_cast<char>(u & 0xFF);
        } else if (cs == 10) {
            if (u < 128) *out++ = static_cast<char>(u);
            else out += std::snprintf(out, 9, "&#%u;", static_cast<unsigned>(u));
        } else if (u < 0x80) {
            *out++ = static_cast<char>(u);
        } else if (u < 0x800) {
            *out++ = static_cast<char>(0xC0 | (u >> 6));
            *out++ = static_cast<char>(0x80 | (u & 0x3F));
        } else {
            *out++ = static_cast<char>(0xE0 | (u >> 12));
            *out++ = static_cast<char>(0x80 | ((u >> 6) & 0x3F));
            *out++ = static_cast<char>(0x80 | (u & 0x3F));
        }
    }
    return static_cast<int>(out - Io_vst);
}

int close_entry(int number) {
    ++Io_changes;
    const int rc = slotClose(Io_bsl, number);
    Io_tbl[number] = nullptr;
    return rc;
}

// A fresh name for the temporary copy beside the file: "openo." and six characters.
std::string temporary_name() {
    static const char letters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    static std::mt19937 random{std::random_device{}()};
    std::string name = "openo.";
    for (int i = 0; i < 6; ++i) name += letters[random() % (sizeof letters - 1)];
    return name;
}

// Copies count bytes from a handle into a descriptor; 0 or an error.
int copy_out(int handle, int fd, int count, const char* path) {
    char block[COPY_BLOCK];
    while (count > 0) {
        const int want = std::min(count, COPY_BLOCK);
        const int got = tvf_fread(handle, block, want);
        if (got < 0) return got;
        if (got != want) return err_tvl(24, "%s", path);
        if (write(fd, block, static_cast<size_t>(got)) != got) {
            set_vstat1(errno);
            return err_tvl(24, "%s", path);
        }
        count -= got;
    }
    return 0;
}

// Copies count bytes from a descriptor back into a handle; 0 or an error.
int copy_back(int fd, int handle, int count, const char* path) {
    char block[COPY_BLOCK];
    while (count > 0) {
        const int want = std::min(count, COPY_BLOCK);
        const ssize_t got = read(fd, block, static_cast<size_t>(want));
        if (got != want) return err_tvl(24, "%s", path);
        const int rc = tvf_fwrite(handle, block, want);
        if (rc < 0) return rc;
        count -= want;
    }
    return 0;
}

// Opens the file for writing with exactly size bytes kept: a longer file is cut through a copy
// of its first size bytes, made beside it (created exclusively, readable by this account only,
// beneath the directory the sandbox judged), a shorter one is extended with zero bytes. When the
// copy back fails after the file was emptied, the copy is kept and the error names it. The
// handle, or an error.
int io_trunc(uint32_t group, const s_chf* chf, int size, int check) {
    if (chf->host != nullptr && chf->host[0] != 0)
        return err_tvl(50, "io_trunc %s: a remote file cannot be cut", chf->canonical);
    int h = tvf_open(group, chf, "r", check, NO_LOCK);
    if (h < 0) return h;
    if (tvf_fseek(h, 0, 2) < 0) {
        tvf_close(h);
        return err_tvl(57, "%s", chf->canonical);
    }
    const int length = tvf_ftell(h);
    if (length <= size) {
        tvf_close(h);
        h = tvf_open(group, chf, "a", check, NO_LOCK);
        if (h < 0) return h;
        const char zeros[COPY_BLOCK] = {};
        for (int left = size - std::max(length, 0); left > 0; left -= COPY_BLOCK) {
            const int rc = tvf_fwrite(h, zeros, std::min(left, COPY_BLOCK));
            if (rc < 0) return rc;
        }
        return h;
    }
    char path[256];
    tvf_path(chf, path);
    sandbox_place place;
    int rc = sandbox_locate(path, "w", check, false, place);
    if (rc <= 0) {
        tvf_close(h);
        return rc == 0 ? err_tvl(27, "%s", path) : (set_vstat1(errno), err_tvl(24, "%s", path));
    }
    std::string temporary;
    int fd = -1;
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        temporary = temporary_name();
        fd = openat(place.dir(), temporary.c_str(),
                    O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0 && errno != EEXIST) break;
    }
    if (fd < 0) {
        set_vstat1(errno);
        tvf_close(h);
        return err_tvl(24, "%s", path);
    }
    rc = tvf_fseek(h, 0, 0);
    if (rc >= 0) rc = copy_out(h, fd, size, path);
    tvf_close(h);
    h = -1;
    if (rc >= 0 && lseek(fd, 0, SEEK_SET) != 0) rc = err_tvl(24, "%s", path);
    if (rc >= 0) {
        h = tvf_open(group, chf, "w", check, NO_LOCK);
        rc = h;
    }
    if (rc >= 0) rc = copy_back(fd, h, size, path);
    // The kept bytes are in the file only once the handle's buffer is sent.
    if (rc >= 0) rc = tvf_fflush(h);
    close(fd);
    if (rc < 0 && h > 0) {
        // The file was emptied: the copy beside it holds the bytes that were to be kept.
        tvf_close(h);
        std::string kept = path;
        const size_t slash = kept.rfind('/');
        kept = (slash == std::string::npos ? "" : kept.substr(0, slash + 1)) + temporary;
        raz_err();
        return err_tvl(-rc, "%s: its first %d bytes are kept in %s", path, size, kept.c_str());
    }
    unlinkat(place.dir(), temporary.c_str(), 0);
    return rc < 0 ? rc : h;
}

// Opens the file of a channel; the handle or an error.
int open_file(uint32_t group, const char* name, int position, int mode, int check,
              int* at) {
    s_chf chf;
    int rc = getFileCanonicalPath(&chf, "", name, "", "", "", nullptr);
    if (rc < 0) return rc;
    const int level = check != 0 ? 2 : 1;
    if (mode == 2 && position > 0) {
        const int h = io_trunc(group, &chf, position, level);
        if (h < 0) return h;
        rc = tvf_fseek(h, position, 0);
        *at = position;
        return rc < 0 ? rc : h;
    }
    const char* text = mode == 1 ? "r" : mode == 3 ? "r+" : position < 0 ? "a" : "w";
    lock_flag_e lock = NO_LOCK;
    if (mode == 2) {
        const std::string extension = getFileExtension(chf.canonical);
        if (extension == "src") lock = WRITE_LOCK;
        tvl::log::trace(tvl::log::GENERAL, "op_iof ch_can:%s extension:%s", chf.canonical,
                        extension.c_str());
    }
    tvl::log::trace(tvl::log::GENERAL, "op_iof ch_can:%s cmd:%s, chk:%i, lockFlag:%i",
                    chf.canonical, text, level, static_cast<int>(lock));
    const int h = tvf_open(group, &chf, text, level, lock);
    if (h < 0) return h;
    *at = 0;
    if (position == 0) return h;
    if (position < 0) {
        if (mode != 2) return err_tvl(50, "%s", name);
        const int told = tvf_ftell(h);
        *at = told < 0 ? 0 : told;
        return h;
    }
    rc = tvf_fseek(h, position, 0);
    if (rc < 0) return rc;
    *at = tvf_ftell(h);
    return h;
}

// Reserves the entry of a channel name (a channel holding a connection id is not replaced: error
// 50 "cl_iof") and makes its empty record in a group of its own named `label`; the entry's number,
// or an error with nothing kept.
int reserve_channel(const char* label, const char* chan_name, s_iot** out) {
    ++Io_changes;
    const s_abv key = key_of(chan_name);
    const int held = slotGet(Io_bsl, &key);
    if (held > 0 && Io_tbl[held] != nullptr && Io_tbl[held]->conn_id != 0)
        return err_tvl(50, "cl_iof");
    const int number = slotReserve(Io_bsl, &key);
    if (number < 0) return number;
    const uint32_t group = tvg_get(nullptr, nullptr, tvg::SEQUENTIAL_FILES, label);
    if (group == 0) return memoryStatus();
    auto* c = static_cast<s_iot*>(tvg_malloc(group, sizeof(s_iot)));
    if (c == nullptr) {
        const int st = memoryStatus();
        tvg_free(group);
        return st;
    }
    std::memset(c, 0, sizeof *c);
    c->group = group;
    std::strncpy(c->chan_name, chan_name != nullptr ? chan_name : "", 8);
    c->use_default_fs = 1;
    c->use_default_rs = 1;
    c->charset = 255;
    *out = c;
    return number;
}

int op_channel(const char* name, int position, const char* chan_name, int mode, int check) {
    if (mode < 1 || mode > 4) return err_tvl(50, "%s", name);
    s_iot* c = nullptr;
    const int number = reserve_channel(name, chan_name, &c);
    if (number < 0) return number;
    const uint32_t group = c->group;
    int handle = 0;
    int at = 0;
    if (std::strcmp(name, "*") == 0) {
        if ((mode != 2 && (position != 0 || mode == 3)) || (mode == 2 && position >= 0))
            err_tvl(57, "%s", name);
        c->stream_only = 1;
    } else if (mode == 4) {
        int socket = -1;
        int rc = openSocket(name, position, &socket);
        if (rc >= 0) {
            char text[300];
            std::snprintf(text, sizeof text, "%s:%d", name, position);
            rc = tvf_dopen(group, socket, "a+", text);
            if (rc < 0) close(socket);
        }
        if (rc < 0) {
            tvg_free(group);
            return rc;
        }
        handle = rc;
        c->stream_only = 1;
    } else {
        handle = open_file(group, name, position, mode, check, &at);
        if (handle < 0) {
            tvg_free(group);
            return handle;
        }
    }
    c->handle = handle;
    c->position = at;
    Io_tbl[number] = c;
    ++Io_changes;
    return 0;
}

s_iot* named(const char* name, int* number) {
    *number = gt_ioa(name);
    return channel(*number);
}

}  // namespace

int ini_io() {
    ++Io_changes;
    std::fill(std::begin(Io_tbl), std::end(Io_tbl), nullptr);
    if (Io_bsl == 0) {
        const int row = initSlot(IO_CHANNELS, Io_tbl, offsetof(s_iot, chan_name), 0,
                                 offsetof(s_iot, group));
        if (row < 0) return row;
        Io_bsl = row;
    }
    Channel_queries.gt_ioa = gt_ioa;
    Channel_queries.infion = infion;
    return 0;
}

int op_iof(const char* name, int position, const char* chan_name, int /*ignored*/, int mode,
           int check) {
    if (Io_bsl == 0) return err_tvl(26, "op_iof");
    return op_channel(name != nullptr ? name : "", position, chan_name, mode, check);
}

namespace {

// A handle of the group over a copy of the descriptor; the copy is closed when the handle
// cannot be made.
int own_handle(uint32_t group, int descriptor, const char* mode, const char* name) {
    const int fd = fcntl(descriptor, F_DUPFD_CLOEXEC, 0);
    if (fd < 0) return err_tvl(24, "%s", name);
    const int handle = tvf_dopen(group, fd, mode, name);
    if (handle < 0) close(fd);
    return handle;
}

}  // namespace

int op_tvllisten(const char* chan_name, const char* host, int type) {
    if (Io_bsl == 0) return err_tvl(26, "op_tvllisten");
    int id = 0;
    int rc = serverInitialize(host, nullptr, type, nullptr, &id);
    if (rc < 0) return rc;
    const bool fresh = rc == 0;
    const s_com* com = id >= 1 && id <= COM_IDS ? Com[id] : nullptr;
    if (com == nullptr || com->com_mode == COM_MEMORY) return err_tvl(26, "op_tvllisten");
    s_iot* c = nullptr;
    int number = reserve_channel(chan_name, chan_name, &c);
    int write_handle = 0;
    // The channel reads and writes descriptors of its own, so that closing it leaves the
    // communication's descriptors to the communication: one handle over a socket, a reading and
    // a writing one over a pipe pair.
    const bool pair = com->com_reqout != com->com_reqin;
    rc = number < 0 ? number : own_handle(c->group, com->com_reqin, pair ? "r" : "a+", chan_name);
    if (rc >= 0 && pair) {
        write_handle = own_handle(c->group, com->com_reqout, "a", chan_name);
        if (write_handle < 0) rc = write_handle;
    }
    if (rc < 0) {
        if (c != nullptr) tvg_free(c->group);
        // A service channel opened for this link goes too, with the server it started.
        if (fresh) {
            const int in = com->com_reqin, out = com->com_reqout;
            clocom(id);
            if (in != out) close(in);
            freecms(id);
        }
        return rc;
    }
    c->handle = rc;
    c->write_handle = write_handle;
    c->record_sep[0] = '\n';
    c->use_default_rs = 0;
    c->conn_id = id;
    c->is_engine_link = 1;
    c->stream_only = 1;
    Io_tbl[number] = c;
    ++Io_changes;
    return 0;
}

int cl_on_cid(int conn_id) {
    for (int n = 1; n <= IO_CHANNELS; ++n) {
        const s_iot* c = Io_tbl[n];
        if (c == nullptr || c->handle == 0 || tvf_cid(c->handle) != conn_id) continue;
        if (c->conn_id != 0) {
            err_tvl(50, "cl_iof");
            continue;
        }
        close_entry(n);
    }
    return 0;
}

int gt_ioa(const char* name) {
    if (Io_bsl == 0) return 0;
    const s_abv key = key_of(name);
    const int found = slotGet(Io_bsl, &key);
    return found > 0 && channel(found) != nullptr ? found : 0;
}

int cl_ion(int number) {
    const s_iot* c = channel(number);
    if (c == nullptr) return err_tvl(26, "cl_iof");
    if (c->conn_id != 0) return err_tvl(50, "cl_iof");
    const int rc = close_entry(number);
    return rc < 0 ? err_tvl(26, "cl_iof") : 0;
}

int cl_io_all() {
    int first = 0;
    for (int n = 1; n <= IO_CHANNELS; ++n) {
        const s_iot* c = Io_tbl[n];
        if (c == nullptr || c->conn_id != 0) continue;
        const int rc = cl_ion(n);
        if (rc < 0 && first == 0) first = rc;
    }
    return first;
}

int cl_ioa(const char* name) {
    const int number = gt_ioa(name);
    if (number == 0) return 0;
    const int rc = cl_ion(number);
    return rc < 0 ? rc : 1;
}

int fl_ion(int number) {
    const s_iot* c = channel(number);
    if (c == nullptr) return err_tvl(26, "fl_ion");
    if (c->handle != 0) return tvf_fflush(output_of(c));
    if (std::fflush(stdout) != 0) return err_tvl(57, "%s:%d.%s", "src/files", 292, "fl_ion");
    return 0;
}

int sk_ioa(const char* name, int offset, int whence) {
    int number = 0;
    s_iot* c = named(name, &number);
    if (c == nullptr) return unknown(name);
    if (c->use_state == 2 && whence == 0) offset += c->bom_len;
    if (offset == 0 && whence == 1) return fl_ion(number);
    if (c->handle == 0) return err_tvl(57, "%s:%d.%s", "src/files", 333, "sk_ioa");
    const int rc = tvf_fseek(c->handle, offset, whence);
    if (rc < 0) return rc;
    c->position = tvf_ftell(c->handle);
    return 0;
}

int rd_ioa_refactored(int number, varstu* text, int max, int* end_flag, int keep, int quoted) {
    s_iot* c = channel(number);
    if (c == nullptr) return err_tvl(26, "rd_ioa");
    return read_field(c, text, max, end_flag, keep, quoted);
}

int rd_ioa(const char* name, varstu* text, int max, int* end_flag, int keep, int quoted) {
    io_held channel{name};
    return rd_ioa(&channel, text, max, end_flag, keep, quoted);
}

namespace {

// The channel a statement last held by name, while the channel table has not changed since:
// the next statement naming it finds it without a look-up.
struct last_held {
    s_abv key{};
    unsigned changes = 0;
    int number = 0;
};
last_held Last_held;

}  // namespace

int hold_channel(io_held* channel) {
    if (channel->number == 0 || channel->changes != Io_changes) {
        const s_abv key = key_of(channel->name);
        if (Last_held.changes != Io_changes || std::memcmp(&key, &Last_held.key, sizeof key) != 0)
            Last_held = {key, Io_changes, gt_ioa(channel->name)};
        channel->number = Last_held.number;
        channel->changes = Io_changes;
    }
    return channel->number;
}

int rd_ioa(io_held* channel, varstu* text, int max, int* end_flag, int keep, int quoted) {
    const bool held = channel->number != 0 && channel->changes == Io_changes;
    if (!held && hold_channel(channel) == 0) return unknown(channel->name);
    return rd_ioa_refactored(channel->number, text, max, end_flag, keep, quoted);
}

int wr_ioa(const char* name, const char16_t* text, int stored) {
    int number = 0;
    s_iot* c = named(name, &number);
    if (c == nullptr) return unknown(name);
    const int cs = charset_of(c);
    if (c->use_state == 0) {
        c->use_state = 2;
        if (cs == 1) {
            if (c->position == 0) {
                const int rc = wr_ion(c, "\xEF\xBB\xBF", 3);
                if (rc < 0) return rc;
            }
            c->bom_len = 3;
        }
    }
    int length = 0;
    while (text[length] != 0) ++length;
    for (int done = 0; done < length; done += SLICE) {
        const int n = std::min(SLICE, length - done);
        const int rc = wr_ion(c, Io_vst, convert(text + done, n, stored, cs));
        if (rc < 0) return rc;
    }
    return 0;
}

int er_ioa(const char* name) {
    int number = 0;
    s_iot* c = named(name, &number);
    if (c == nullptr) return unknown(name);
    char rs[2];
    record_separator(c, rs);
    return wr_ion(c, rs, rs[0] == 0 ? 0 : rs[1] == 0 ? 1 : 2);
}

int ef_ioa(const char* name) {
    int number = 0;
    s_iot* c = named(name, &number);
    if (c == nullptr) return unknown(name);
    const char fs = field_separator(c);
    return wr_ion(c, &fs, fs == 0 ? 0 : 1);
}

int lb_ioa(const char* name, void* buffer, int size) {
    int number = 0;
    s_iot* c = named(name, &number);
    if (c == nullptr) return unknown(name);
    if (size <= 0) return 0;
    if (c->use_state == 0) c->use_state = 1;
    int count = 0;
    if (c->handle == 0) {
        const ssize_t n = read_stdin(buffer, static_cast<size_t>(size));
        if (n < 0) return stdin_failure(name);
        count = static_cast<int>(n);
    } else {
        count = tvf_fread(c->handle, buffer, size);
        if (count < 0) return count;
    }
    if (count < size) static_cast<char*>(buffer)[count] = 0;
    c->position += count;
    return count;
}

int eb_ioa(const char* name, const void* data, int n) {
    int number = 0;
    s_iot* c = named(name, &number);
    if (c == nullptr) return unknown(name);
    if (c->use_state == 0) c->use_state = 1;
    return wr_ion(c, data, n);
}

int st_iom(int code, const char* name, const char16_t* value) {
    int number = 0;
    s_iot* c = named(name, &number);
    if (c == nullptr) return unknown(name);
    const char first = value != nullptr ? static_cast<char>(value[0] & 0xFF) : 0;
    const char second = first != 0 ? static_cast<char>(value[1] & 0xFF) : 0;
    if (code == 93) {
        c->charset = static_cast<uint8_t>(first);
    } else if (code == 94) {
        c->field_sep = first;
        c->use_default_fs = 0;
    } else if (code == 95) {
        c->record_sep[0] = first;
        c->record_sep[1] = second;
        c->use_default_rs = 0;
    }
    return 0;
}

int infioa(int number, char* out, int size) {
    if (size <= 0) return 0;
    const s_iot* c = channel(number);
    std::snprintf(out, static_cast<size_t>(size), "%s", c != nullptr ? c->chan_name : "");
    return 0;
}

int infion(int number, int kind) {
    const s_iot* c = channel(number);
    if (c == nullptr) return 0;
    switch (kind) {
    case 1: return c->position - c->bom_len;
    case 2: return c->handle;
    case 3: return c->conn_id;
    case 4: return c->is_engine_link;
    default: return 0;
    }
}

int reset_cid(const char* name) {
    int number = 0;
    s_iot* c = named(name, &number);
    if (c != nullptr) c->conn_id = 0;
    return 0;
}

int set_cid(const char* name, int conn_id) {
    int number = 0;
    s_iot* c = named(name, &number);
    if (c == nullptr) return unknown(name);
    c->conn_id = conn_id;
    return 0;
}

const char* get_abv_by_cid(int conn_id) {
    for (int n = 1; n <= IO_CHANNELS; ++n)
        if (Io_tbl[n] != nullptr && Io_tbl[n]->conn_id == conn_id && conn_id != 0)
            return Io_tbl[n]->chan_name;
    return nullptr;
}

std::string getFileExtension(const char* path) {
    const char* dot = path != nullptr ? std::strrchr(path, '.') : nullptr;
    if (dot == nullptr) return {};
    std::string extension(dot + 1, std::min<size_t>(std::strlen(dot + 1), 32));
    for (char& ch : extension) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    return extension;
}
