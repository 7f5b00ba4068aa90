/*
 * Loads table description files into s_cdf descriptors and keeps the loaded ones in a process-wide
 * cache. loadFDE builds the key and looks in CachedTables; on a miss read_description opens the
 * file, checks its header and reads the three sections in file order. That order matters: the
 * fields need the table type and record size, and the keys need the finished field array. A
 * negative status stops the remaining steps, while the section buffer and the file handle are
 * still released in one place. The remaining functions find, drop, refresh by folder timestamp, or
 * list the cached entries.
 */
#include "tables/fde.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "foundation/designation.h"
#include "foundation/environment.h"
#include "foundation/errors.h"
#include "foundation/fileops.h"
#include "foundation/foldertime.h"
#include "foundation/fsqproto.h"
#include "foundation/log.h"
#include "foundation/memgroup.h"
#include "foundation/tvf.h"
#include "store/image.h"
#include "tables/fildesc.h"
#include "tables/kcst.h"
#include "tables/tabtypes.h"
#include "values/layout.h"
#include "values/result.h"
#include "values/varan.h"

CacheManagement<s_cdf> CachedTables("Table cache");

namespace {

namespace lg = tvl::log;

// Position 0 is the current folder and 1 to 8 are the rest of the list. The value 9 itself serves
// as the rank of a folder that is not listed.
constexpr int FOLDERS = 9;
constexpr size_t FIELD_NAME_MAX = 64;
constexpr size_t KEY_NAME_MAX = 12;
// Field number 2, index 2, 3 skipped, start 1, 1 skipped, end 1, 1 skipped, descending mark 1: 12
// bytes, matching the reads in read_key.
constexpr int KEY_PART_BYTES = 12;

// 0 undecided, 1 cache off, 2 cache on; decided at the first load.
int Use_hash_table = 0;
// Holds the cached descriptor blocks together with their field and key arrays; 0 until the first
// load with the cache on.
uint32_t Cache_group = 0;
// The "FIL" timestamp of each folder-list entry seen at the last clean-up.
int32_t Folder_timestamps[FOLDERS] = {};

bool release_at_least(char release, char letter) {
    // The comparison is signed, so a release byte above 127 counts as negative and ranks below
    // every letter. Swapping the arguments tests an upper limit instead.
    return static_cast<signed char>(release) >= static_cast<signed char>(letter);
}

// The bytes of one section and a cursor over them; every read is bounded by the body.
struct section {
    const unsigned char* data = nullptr;
    int size = 0;
    int at = 0;

    // Testing at <= size first keeps the subtraction from going negative; a negative n is refused
    // too.
    bool has(int n) const { return n >= 0 && at <= size && size - at >= n; }
    // The number readers and skip make no check themselves: the caller first asks has() for the
    // whole run of bytes it is about to take.
    unsigned u8() { return data[at++]; }
    unsigned u16() {
        // High byte first: the bytes 1 and 2 give 258.
        const unsigned v = (unsigned{data[at]} << 8) | data[at + 1];
        at += 2;
        return v;
    }
    uint32_t u32() {
        const uint32_t v = (uint32_t{data[at]} << 24) | (uint32_t{data[at + 1]} << 16) |
                           (uint32_t{data[at + 2]} << 8) | data[at + 3];
        at += 4;
        return v;
    }
    // A zero-terminated text inside the body, at most keep characters kept; false when the body
    // ends before its terminator.
    bool text(char* out, size_t keep) {
        if (at >= size) return false;
        const void* end = std::memchr(data + at, 0, static_cast<size_t>(size - at));
        if (end == nullptr) return false;
        // The cursor moves by the full length even when the copy is cut, so the next read starts
        // after the terminator. With keep 64, a text of 70 characters copies 64 and moves 71; out
        // needs keep + 1 bytes.
        const size_t n = static_cast<size_t>(static_cast<const unsigned char*>(end) - (data + at));
        const size_t kept = n < keep ? n : keep;
        std::memcpy(out, data + at, kept);
        out[kept] = 0;
        at += static_cast<int>(n) + 1;
        return true;
    }
    void skip(int n) { at += n; }
};

// One loaded description being read: the file, its canonical path and the section buffer.
struct reading {
    int handle = -1;
    const char* canonical = "";
    unsigned char* buffer = nullptr;  // in the default group, freed by the loader
};

int bad_file(const reading& r) { return err_tvl(19, "%s", r.canonical); }

// Reads one section: its element count (0: no body) and its body. A count of 0 leaves the body
// empty; other sections go through the image section reader, which bounds the body by the data
// actually there.
int read_fde_section(reading& r, char release, section* out) {
    *out = section{};
    // The first four bytes are only looked at here; the position is kept so that read_section can
    // start again from the beginning of the section.
    const int position = tvf_ftell(r.handle);
    if (position < 0) return position;
    unsigned char frame[4];
    int got = 0;
    // A read may give fewer bytes than asked, hence the loop; an end of file before the fourth
    // byte marks the file as damaged.
    while (got < 4) {
        const int n = tvf_fread(r.handle, frame + got, 4 - got);
        if (n < 0) return n;
        if (n == 0) return bad_file(r);
        got += n;
    }
    // An empty section consists of these four bytes alone, so the handle is already at the next
    // section and must not be moved back.
    if (frame[2] == 0 && frame[3] == 0) return 0;
    int st = tvf_fseek(r.handle, position, 0);
    if (st < 0) return st;
    int size = 0;
    st = read_section(r.handle, &r.buffer, &size, tvl_group(), release);
    if (st < 0) return st;
    // The body lies in the buffer shared by all sections of this reading, so a section must be
    // used up before the next one is read.
    out->data = r.buffer;
    out->size = size;
    // The positive status is the element count, which read_description passes on as the count of
    // fields or keys.
    return st;
}

void* allocate(uint32_t group, size_t size) {
    void* block = tvg_malloc(group, size);
    // Callers rely on the zero fill: array entries and members that the file does not set must
    // read as 0 or null.
    if (block != nullptr) std::memset(block, 0, size);
    return block;
}

int no_memory() { return err_tvl(31, "loadFDE"); }

// Section 1: record size, physical name and view mark, table type, option byte.
int read_table_header(const reading& r, section& s, s_cdf* d) {
    if (!s.has(6)) return bad_file(r);
    const uint32_t record_size = s.u32();
    s.skip(2);
    char physical[256];
    if (!s.text(physical, sizeof physical - 1)) return bad_file(r);
    const char* name = physical;
    // A leading "#V" or "#W" marks a view and is removed: "#VSALES" gives the name SALES with
    // CDF_VIEW_V. Any other character after '#' is refused.
    if (physical[0] == '#') {
        if (physical[1] == 'V') {
            d->flags |= CDF_VIEW_V;
        } else if (physical[1] == 'W') {
            d->flags |= CDF_VIEW_W;
        } else {
            return err_tvl(26, "bad view type");
        }
        name += 2;
    }
    std::snprintf(d->physical_name, sizeof d->physical_name, "%.254s", name);
    // From release P on, the tail has one more byte, the option; in older descriptions desc_option
    // stays 0.
    const int tail = release_at_least(d->release, 'P') ? 4 : 3;
    if (!s.has(tail)) return bad_file(r);
    s.skip(1);
    d->table_type = static_cast<uint8_t>(s.u8());
    s.skip(1);
    if (tail == 4) d->desc_option = static_cast<uint8_t>(s.u8());
    // Checked before the narrowing cast so that the size stays positive, with a margin of 4
    // because read_description may still add the update tick to it.
    if (record_size > INT32_MAX - 4) return bad_file(r);
    d->record_size = static_cast<int32_t>(record_size);
    return 0;
}

// Section 2: the fields in record order, after the update tick when the description has one.
int read_fields(const reading& r, section& s, int count, uint32_t group, s_cdf* d) {
    // Each field takes at least 9 bytes: a count past the body is refused before allocating.
    if (count > s.size / 9) return bad_file(r);
    const int total = count + (d->has_updtick != 0 ? 1 : 0);
    // One entry more than needed is allocated; it stays zeroed behind the last field, and the
    // request is never for 0 bytes.
    auto* fields = static_cast<varan*>(allocate(group, sizeof(varan) * static_cast<size_t>(total + 1)));
    if (fields == nullptr) return no_memory();
    // Stored before any field is read, so that release_arrays can free the array when a later
    // check fails.
    d->fields = fields;
    d->field_count = static_cast<int16_t>(total);
    int64_t offset = 0;
    int n = 0;
    if (d->has_updtick != 0) {
        // The tick is not in the file: it is put in front, and the fields from the file start
        // after it. read_description has already added the same size to record_size, which the
        // final check counts on.
        fields[n++] = table_field("~W", TYP_INTEGER, 0, 1, 0);
        offset = noct(TYP_INTEGER, 0);
    }
    // For these three table types, character fields become TYP_CHARZ, and the expected record size
    // grows by one byte per element: a field of dimension 3 adds 3.
    const bool grows = d->table_type == TABLE_ORA || d->table_type == TABLE_OSS ||
                       d->table_type == TABLE_DB2;
    const bool attributes = release_at_least(d->release, 'K');
    // Kept in 64 bits while it grows; it goes back to the descriptor only once it has matched the
    // fields.
    int64_t record_size = d->record_size;
    for (int i = 0; i < count; ++i) {
        char name[FIELD_NAME_MAX + 1];
        if (!s.text(name, FIELD_NAME_MAX) || !s.has(8)) return bad_file(r);
        unsigned type = static_cast<uint16_t>(static_cast<int16_t>(s.u16()));
        s.skip(1);
        const int length = static_cast<int>(s.u8());
        const int dimension = static_cast<int>(s.u16());
        const unsigned attribute = s.u16();
        if (grows && type == TYP_CHAR) {
            type = TYP_CHARZ;
            record_size += dimension;
        }
        varan& f = fields[n++];
        f = table_field(name, type, length, dimension, static_cast<int32_t>(offset));
        // The attribute bytes are present in every release and are always consumed, but before
        // release K the tag keeps its 0.
        if (attributes) f.tag = static_cast<uint16_t>(attribute);
        // Fields follow each other without gaps: 3 elements of 10 bytes at offset 4 put the next
        // field at 34.
        offset += int64_t{f.dim} * noct(f.type, f.length);
        // Checked at each field, because the next one casts the offset to 32 bits.
        if (offset > INT32_MAX) return err_tvl(26, "Controle Taille Enreg");
    }
    // The field sizes must add up exactly to the record size; a difference in either direction
    // refuses the description.
    if (offset != record_size) return err_tvl(26, "Controle Taille Enreg");
    d->record_size = static_cast<int32_t>(record_size);
    return 0;
}

// One key of section 3 into k; its shared-part count in *shared.
int read_key(const reading& r, section& s, const s_cdf* d, int number, k_cst* k, int* shared) {
    // Part types and lengths come from d->fields, so read_fields must have succeeded first.
    if (!s.text(k->name, KEY_NAME_MAX) || !s.has(4)) return bad_file(r);
    s.skip(1);
    k->unique = static_cast<uint8_t>(s.u8());
    const unsigned parts = s.u16();
    *shared = 0;
    // Older releases have no shared-part count, and 0 is reported. The count is a signed byte: 254
    // reads as -2, the last two parts.
    if (release_at_least(d->release, 'M')) {
        if (!s.has(2)) return bad_file(r);
        s.skip(1);
        *shared = static_cast<int8_t>(s.u8());
    }
    // Both limits are checked before the loop: the part arrays of k hold KEY_PARTS entries, and
    // the reads inside the loop are not checked one by one.
    if (parts > KEY_PARTS || !s.has(static_cast<int>(parts) * KEY_PART_BYTES)) return bad_file(r);
    k->number = static_cast<int16_t>(number);
    k->part_count = static_cast<uint16_t>(parts);
    k->part_count2 = k->part_count;
    for (unsigned p = 0; p < parts; ++p) {
        const unsigned field = s.u16();
        k->part_index[p] = static_cast<uint16_t>(s.u16());
        s.skip(3);
        k->part_start[p] = static_cast<uint8_t>(s.u8());
        s.skip(1);
        k->part_end[p] = static_cast<uint8_t>(s.u8());
        s.skip(1);
        k->part_desc[p] = static_cast<uint8_t>(s.u8());
        // Field numbers count from 1 in d->fields, hence the field - 1 below; 0 or a number past
        // field_count refuses the file.
        if (field == 0 || field > static_cast<unsigned>(d->field_count)) return bad_file(r);
        const varan& f = d->fields[field - 1];
        k->part_field[p] = static_cast<uint16_t>(field);
        // Both character types are recorded as TYP_CHAR, so the part type does not depend on the
        // conversion made in read_fields.
        const bool is_char = f.type == TYP_CHAR || f.type == TYP_CHARZ;
        k->part_type[p] = static_cast<uint16_t>(is_char ? TYP_CHAR : f.type);
        int length = f.length;
        if (is_char) {
            // Start and end count from 1, and 0 means not given. Start 3 and end 10 give 10 - 2 =
            // 8 characters; start 3 without an end, in a field of 20, gives 18.
            if (k->part_end[p] != 0) length = k->part_end[p];
            if (k->part_start[p] != 0) length -= k->part_start[p] - 1;
            // A start past the end leaves no character to compare.
            if (length < 0) return bad_file(r);
        }
        k->part_length[p] = static_cast<uint16_t>(length);
    }
    return 0;
}

// Section 3 and the extra key: the first key with a shared-part count s gives its first s parts
// (s > 0) or its last -s parts (s < 0) to a key appended under the same name.
int read_keys(const reading& r, section& s, int count, uint32_t group, s_cdf* d) {
    const bool extra_room = release_at_least(d->release, 'M');
    if (count > CDF_KEYS) return bad_file(r);
    // One more entry is kept for the extra key, whether or not a key turns out to be split.
    const int room = count + (extra_room ? 1 : 0);
    if (room == 0) return 0;
    auto* keys = static_cast<k_cst*>(allocate(group, sizeof(k_cst) * static_cast<size_t>(room)));
    if (keys == nullptr) return no_memory();
    // Stored before the keys are read, so that a failure halfway still lets release_arrays free
    // them.
    d->desc_keys = keys;
    int split = -1;
    int shared = 0;
    for (int i = 0; i < count; ++i) {
        int s_count = 0;
        const int st = read_key(r, s, d, i + 1, &keys[i], &s_count);
        if (st < 0) return st;
        // Only the first key with a shared-part count is split; the counts of later keys are
        // ignored.
        if (split < 0 && s_count != 0) {
            split = i;
            shared = s_count;
        }
    }
    // Counts the keys of the file only; the extra key, when there is one, sits just past them at
    // keys[count].
    d->desc_key_count = static_cast<int16_t>(count);
    if (split < 0 || !extra_room) return 0;
    // The extra key takes the last entry of keys: refused when the description fills them.
    k_cst& source = keys[split];
    const int moved = shared > 0 ? shared : -shared;
    if (count + 1 > CDF_KEYS || moved > source.part_count) return bad_file(r);
    k_cst& extra = keys[count];
    std::memcpy(extra.name, source.name, sizeof extra.name);
    extra.unique = source.unique;
    extra.number = static_cast<int16_t>(count + 1);
    const int kept = source.part_count - moved;
    // With 5 parts, a count of 2 gives parts 1 and 2 to the extra key and leaves 3 to 5; a count
    // of -2 gives it 4 and 5 and leaves 1 to 3.
    const int extra_from = shared > 0 ? 0 : kept;  // first part the extra key takes
    const int kept_from = shared > 0 ? moved : 0;  // first part the key keeps
    // Both calls of take read this copy, so neither depends on what the other has already written.
    k_cst whole = source;
    auto take = [](k_cst& to, const k_cst& from, int first, int n) {
        // Runs over all KEY_PARTS entries to clear those past n; otherwise the shortened key would
        // keep remains of the parts it gave away.
        for (int p = 0; p < KEY_PARTS; ++p) {
            const bool in = p < n;
            to.part_expr[p] = in ? from.part_expr[first + p] : 0;
            to.part_field[p] = in ? from.part_field[first + p] : 0;
            to.part_index[p] = in ? from.part_index[first + p] : 0;
            to.part_start[p] = in ? from.part_start[first + p] : 0;
            to.part_end[p] = in ? from.part_end[first + p] : 0;
            to.part_desc[p] = in ? from.part_desc[first + p] : 0;
            to.part_type[p] = in ? from.part_type[first + p] : 0;
            to.part_length[p] = in ? from.part_length[first + p] : 0;
        }
        to.part_count = static_cast<uint16_t>(n);
        to.part_count2 = to.part_count;
    };
    take(extra, whole, extra_from, moved);
    take(source, whole, kept_from, kept);
    // The record holds positions in keys counted from 0, while the number of a key counts from 1:
    // with 3 keys in the file the extra key is at position 3 and has number 4.
    auto* record = static_cast<s_extra_key*>(allocate(group, sizeof(s_extra_key)));
    if (record == nullptr) return no_memory();
    *record = {static_cast<uint8_t>(split), static_cast<uint8_t>(count), static_cast<int8_t>(shared), 0};
    d->extra_key = record;
    return 0;
}

// The folder of the cache key: the designation's text after its '@' up to its first '.', when
// that text has one; otherwise the current folder.
std::string key_folder(const char* designation) {
    const char* at = std::strchr(designation, '@');
    const char* text = at != nullptr ? at + 1 : designation;
    const char* dot = std::strchr(text, '.');
    if (dot != nullptr && dot > text) return std::string(text, dot);
    return Vnomap[0];
}

// Position (1 to 8) of the folder in the folder list, 9 when it is not there.
int rank_of(const char* folder) {
    // Starts at 1 because the caller has already compared with position 0. The first empty name
    // ends the list, and 13 characters cover a 12-character name with its terminator.
    for (int i = 1; i < FOLDERS; ++i) {
        if (Vnomap[i][0] == 0) break;
        if (std::strncmp(Vnomap[i], folder, 13) == 0) return i;
    }
    return FOLDERS;
}

// Reads the description into d, whose arrays go to group.
int read_description(s_cdf* d, const char* designation, const char* folder, uint32_t group,
                     const std::string& key_folder_name, char* release_out) {
    s_chf chf;
    int st = getFileCanonicalPath(&chf, "FIL", designation, "fde", folder, "", nullptr);
    if (st < 0) return st;
    std::snprintf(d->canonical, sizeof d->canonical, "%.254s", chf.canonical);
    std::snprintf(d->host, sizeof d->host, "%s", chf.host != nullptr ? chf.host : "");
    std::snprintf(d->folder, sizeof d->folder, "%.12s", chf.folder != nullptr ? chf.folder : "");
    if (folder[0] != 0 && Vnomap[0][0] != 0 && std::strncmp(d->folder, Vnomap[0], 13) != 0)
        d->folder_rank = rank_of(d->folder);
    lg::trace(lg::GENERAL, "loadFDE(fileName:'%s' apl:'%s' hashtag:'%s' file:'%s' host:'%s' appli:'%s')",
              designation, folder, d->cache_key, d->canonical, d->host, key_folder_name.c_str());

    reading r;
    r.canonical = d->canonical;
    r.handle = tvf_open(tvl_group(), &chf, "r", 0, READ_LOCK);
    // Nothing has been acquired yet, so this can return directly; from here on errors go through
    // st, down to the release of buffer and handle.
    if (r.handle < 0) return r.handle;
    tvl_header h{};
    st = get_header(r.handle, &h);
    // The second release test has its arguments swapped: it accepts releases up to Q.
    if (st >= 0 && (st == 0 || h.type != 'f' || !release_at_least('Q', h.release))) st = bad_file(r);
    section s;
    if (st >= 0) {
        // Set before the sections are read, because their layout depends on the release.
        d->release = static_cast<uint8_t>(h.release);
        if (release_out != nullptr) *release_out = h.release;
        d->group = group;
        std::snprintf(d->title, sizeof d->title, "%s", h.head);
        std::snprintf(d->abbrev, sizeof d->abbrev, "%.8s", h.text);
        st = read_fde_section(r, h.release, &s);
        // The table header may not be empty, whereas a count of 0 is accepted for fields and keys.
        if (st == 0) st = bad_file(r);
    }
    if (st >= 0) st = read_table_header(r, s, d);
    // Needs the view mark that read_table_header has just set: a V view gets no tick, a W view
    // does.
    if (st >= 0 && release_at_least(h.release, 'Q') && (d->flags & CDF_VIEW_V) == 0) {
        d->has_updtick = 1;
        d->record_size += noct(TYP_INTEGER, 0);
    }
    if (st >= 0) {
        chfbas(&chf, d->name, sizeof d->name);
        st = read_fde_section(r, h.release, &s);
    }
    if (st >= 0) st = read_fields(r, s, st, group, d);
    if (st >= 0) st = read_fde_section(r, h.release, &s);
    if (st >= 0) st = read_keys(r, s, st, group, d);
    if (r.buffer != nullptr) tvg_memfree(tvl_group(), r.buffer);
    const int closed = tvf_close(r.handle);
    // An error in closing is reported only when nothing failed before it.
    if (st >= 0 && closed < 0) st = closed;
    return st < 0 ? st : 0;
}

// Frees what a failed or dropped load allocated in group, while that group lives.
void release_arrays(s_cdf* d, uint32_t group) {
    // Without a living group the pointers are left alone, since their memory is not there to be
    // freed.
    if (group == 0 || tvg_if(group) == 0) return;
    if (d->fields != nullptr) tvg_memfree(group, d->fields);
    if (d->desc_keys != nullptr) tvg_memfree(group, d->desc_keys);
    if (d->extra_key != nullptr) tvg_memfree(group, d->extra_key);
    d->fields = nullptr;
    d->desc_keys = nullptr;
    d->extra_key = nullptr;
}

bool cache_on() {
    // Decided once: changing the variable later has no effect on a running process.
    if (Use_hash_table == 0)
        Use_hash_table = environment::is_variable_enabled("FDE_CACHE_DISABLED") ? 1 : 2;
    return Use_hash_table == 2;
}

// The cache key of a designation: host, "@", folder, ".FIL/", name.
std::string fde_cache_key(const char* designation) {
    s_chf chf;
    dcpcan(&chf, designation);
    return std::string(chf.host != nullptr ? chf.host : "") + "@" + key_folder(designation) +
           ".FIL/" + (chf.name != nullptr ? chf.name : "");
}

}  // namespace

int loadFDE(s_cdf* descriptor, const char* designation, uint32_t group, char* release,
            const char* folder, int) {
    const bool cached = cache_on();
    // Cleared before anything can fail. With the cache on, a failed load leaves it all zero,
    // because the reading goes to a separate block.
    std::memset(descriptor, 0, sizeof *descriptor);
    char name[255];
    std::snprintf(name, sizeof name, "%s", designation != nullptr ? designation : "");
    if (folder == nullptr) folder = "";
    const std::string folder_of_key = key_folder(name);
    lg::trace(lg::GENERAL, "loadFDE(filnom:'%s', fileName:'%s' apl:'%s' application:'%s')",
              designation != nullptr ? designation : "", name, folder, folder_of_key.c_str());
    const std::string key = fde_cache_key(name);

    // Without the cache the description is read straight into the caller's descriptor and group.
    // With it, the block and its arrays go to Cache_group, and the caller's group is not used.
    s_cdf* target = descriptor;
    uint32_t arrays = group;
    if (cached) {
        // The group is made at the first cached load, and again if it no longer exists.
        if (Cache_group == 0 || tvg_if(Cache_group) == 0) {
            Cache_group = tvg_get(nullptr, nullptr, tvg::SERVER, "loadFDE");
            if (Cache_group == 0) return Errtvl != 0 ? -Errtvl : no_memory();
        }
        if (const s_cdf* hit = CachedTables.find(key)) {
            *descriptor = *hit;
            return 0;
        }
        target = static_cast<s_cdf*>(allocate(Cache_group, sizeof(s_cdf)));
        if (target == nullptr) return no_memory();
        arrays = Cache_group;
    }
    std::snprintf(target->cache_key, sizeof target->cache_key, "%s", key.c_str());
    const int st = read_description(target, name, folder, arrays, folder_of_key, release);
    if (st < 0) {
        lg::trace(lg::GENERAL, "loadFDE(%s,%s) failed st:%i", folder, name, st);
        // The arrays go first, because their pointers are in the block freed next.
        release_arrays(target, arrays);
        if (cached) tvg_memfree(Cache_group, target);
        return st;
    }
    if (cached) {
        // The cache may give back another block already held under the key; the new one is then
        // discarded and the caller gets a copy of the kept one.
        s_cdf* kept = CachedTables.add(key, target);
        if (kept != target) {
            release_arrays(target, arrays);
            tvg_memfree(Cache_group, target);
        }
        *descriptor = *kept;
    }
    return 0;
}

varan table_field(const char* name, unsigned type, int length, int dimension, int32_t offset) {
    // Starts from all zeros, so members not set here, such as the tag, are 0 until the caller
    // fills them.
    varan v{};
    std::snprintf(v.name, sizeof v.name, "%s", name);
    v.type = type;
    v.length = static_cast<uint8_t>(length);
    v.dim = static_cast<uint16_t>(dimension);
    v.ndim = 1;
    v.offset = offset;
    return v;
}

s_cdf* findFde(const char* key) { return key != nullptr ? CachedTables.find(key) : nullptr; }

void fde::unloadFde(const char* key) {
    s_cdf* entry = findFde(key);
    if (entry == nullptr) return;
    // The field and key arrays stay: tables opened from the entry still use them.
    CachedTables.erase(key);
    if (Cache_group != 0 && tvg_if(Cache_group) != 0) tvg_memfree(Cache_group, entry);
}

void cleanUpFdeCache() {
    lg::trace(lg::GENERAL, "cleanUpFdeCache");
    bool marked[FOLDERS] = {};
    // The first empty name ends the list. A folder listed twice is handled at its first position
    // only, the one that ranks refer to.
    for (int i = 0; i < FOLDERS && Vnomap[i][0] != 0; ++i) {
        bool repeated = false;
        for (int j = 0; j < i && !repeated; ++j) repeated = std::strncmp(Vnomap[i], Vnomap[j], 13) == 0;
        if (repeated) continue;
        lg::trace(lg::GENERAL, "cleanUpFdeCache check %s", Vnomap[i]);
        int32_t timestamp = 0;
        // A failure does not stop the clean-up: the comparison goes on with the value in
        // timestamp, 0 unless the call wrote another.
        if (getFolderTimestamp(Vnomap[i], CACHE_TABLES, &timestamp, nullptr) < 0) raz_err();
        // The remembered values start at 0, so the first clean-up marks each folder that has a
        // nonzero timestamp.
        if (timestamp == Folder_timestamps[i]) {
            lg::trace(lg::GENERAL, "cleanUpFdeCache %s/%s is up-to-date", Vnomap[i], "FIL");
            continue;
        }
        marked[i] = true;
        Folder_timestamps[i] = timestamp;
        lg::trace(lg::GENERAL, "cleanUpFdeCache %s/%s files have to be checked", Vnomap[i], "FIL");
    }
    // Keys are gathered first and erased after the walk, so that the container does not change
    // under the loop.
    std::vector<std::string> dropped;
    for (const auto& [key, node] : CachedTables.items) {
        const s_cdf* entry = node.item;
        // Rank 9, a folder outside the list, has no element in marked and must be passed over
        // before the array is indexed.
        if (entry == nullptr || entry->folder_rank < 0 || entry->folder_rank >= FOLDERS ||
            !marked[entry->folder_rank])
            continue;
        lg::trace(lg::GENERAL, "unload fde:%s folder:%s", entry->name, Vnomap[entry->folder_rank]);
        dropped.push_back(key);
    }
    // The descriptor blocks stay: open tables may still point at them.
    for (const std::string& key : dropped) CachedTables.erase(key);
}

int dumpfde(char* out) {
    // Tells apart successive dumps of the same process, whose names would otherwise be equal and
    // be refused by the exclusive open.
    static int counter = 0;
    char name[64];
    std::snprintf(name, sizeof name, "fde_cache_%d_%d", static_cast<int>(::getpid()), counter++);
    s_chf chf;
    int rc = getFileCanonicalPath(&chf, "!tmp", name, "tra", "", "", nullptr);
    if (rc < 0) return rc;
    char path[256] = "";
    rc = tvf_path(&chf, path);
    if (rc < 0) return rc;
    lg::trace(lg::GENERAL, "fde cache dumped in %s", path);
    // A new file of this process only: an existing name (a link planted in the shared temporary
    // volume) is refused rather than followed or overwritten.
    const int fd = ::open(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    // On success the stream takes over the descriptor, and fclose closes both.
    FILE* file = fd >= 0 ? ::fdopen(fd, "w") : nullptr;
    if (file == nullptr) {
        // Saved at once, because the close below may change errno.
        const int error = errno;
        if (fd >= 0) ::close(fd);
        set_vstat1(error);
        // A system error without an entry in the table is reported as error 25.
        const auto mapped = MapSysToTvlError::statErrors.find(error);
        return err_tvl(static_cast<int16_t>(mapped != MapSysToTvlError::statErrors.end()
                                                ? mapped->second.first
                                                : 25),
                       "%s", chf.canonical);
    }
    std::fprintf(file,
                 "Group Nr; Group Size;Abbreviation;Folder    ;Application ;  File Size;%-128s;%-128s\n",
                 "Canonical", "Host");
    for (const auto& [key, node] : CachedTables.items) {
        const s_cdf* entry = node.item;
        if (entry == nullptr) continue;
        // An entry whose group is 0 or gone is still listed, with slot and size 0.
        const int slot = entry->group != 0 ? tvg_if(entry->group) : 0;
        const int size = slot != 0 ? tvg_siz(entry->group) : 0;
        s_chf source;
        dcpcan(&source, entry->canonical);
        std::snprintf(source.canonical, sizeof source.canonical, "%s", entry->canonical);
        // The size is that of the file now, not at load time; a failed query shows as 0 and does
        // not end the dump.
        const int64_t bytes = tvf_info(&source, INFO_SIZE, 0);
        const ssize_t file_size = bytes > 0 ? static_cast<ssize_t>(bytes) : 0;
        raz_err();
        // A rank outside the list, such as 9, is replaced by 0 so that Vnomap is indexed within
        // its positions.
        const int rank = entry->folder_rank >= 0 && entry->folder_rank < FOLDERS ? entry->folder_rank : 0;
        // The widths are passed as arguments; a negative one aligns the text to the left.
        std::fprintf(file, "%*d;%*d;%*s;%*s;%*s;%*zd;%*s;%*s\n", 8, slot, 11, size, -12,
                     entry->abbrev, -10, Vnomap[rank], -12, entry->folder, 11, file_size, -128,
                     entry->canonical, -128, entry->host);
    }
    std::fclose(file);
    std::snprintf(out, 256, "%s", path);
    return 0;
}
