/*
 * Answers reads, writes and resets of system variables that describe folders, the
 * application-message table and the open tables. The two pointers value and mode choose the
 * access: no value is a reset, a value without mode a read, both a write; a read leaves its answer
 * in value, and the return is 0 or a negative error. The per-table accessors are thin and share
 * helpers that check the access, then the index, then find the slot and its descriptor. The
 * message buffer, the folder map and the slot limit are process-wide state changed here.
 */
#include "tables/tabsysvar.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "comm/sysvar.h"
#include "foundation/designation.h"
#include "foundation/errors.h"
#include "foundation/fileops.h"
#include "foundation/catalogue.h"
#include "foundation/memgroup.h"
#include "tables/appmsg.h"
#include "tables/fildesc.h"
#include "tables/foldermap.h"
#include "values/convert.h"
#include "values/result.h"

// The arrays of the previous buffer live in one group, so the old group goes first. If freeing it
// fails, the globals stay as they were; from there on they are cleared before anything is
// allocated, so a later failure cannot leave pointers into freed memory.
int ini_bm(int size) {
    if (Mbfgrp != 0 && tvg_if(Mbfgrp) != 0) {
        const int st = tvg_free(Mbfgrp);
        if (st < 0) return st;
    }
    Mbfgrp = 0;
    Mbfchp = nullptr;
    Mbfnms = nullptr;
    Mbfmes = nullptr;
    // A negative size becomes 0, which means no buffer: the function then returns before the
    // allocation and before the catalogue is read.
    size = std::clamp(size, 0, MBF_SLOTS_MAX);
    Mbfnbb = size;
    Mbfszb = MBF_SLOT_UNITS;
    Mbfpos = 0;
    if (size == 0) return 0;
    // For 10 slots the two number arrays take 20 bytes each, and the text array holds 10 blocks of
    // MBF_SLOT_UNITS units.
    const size_t n = static_cast<size_t>(size);
    Mbfgrp = tvg_get(nullptr, nullptr, tvg::SEQUENTIAL_FILES, "Bufferisation Messages Applicatif");
    if (Mbfgrp != 0) {
        Mbfchp = static_cast<uint16_t*>(tvg_malloc(Mbfgrp, n * sizeof(uint16_t)));
        Mbfnms = static_cast<uint16_t*>(tvg_malloc(Mbfgrp, n * sizeof(uint16_t)));
        Mbfmes = static_cast<char16_t*>(tvg_malloc(Mbfgrp, n * MBF_SLOT_UNITS * sizeof(char16_t)));
    }
    if (Mbfchp == nullptr || Mbfnms == nullptr || Mbfmes == nullptr) {
        // An error already recorded by the allocator is returned negated; 31 is raised when none
        // was recorded. Freeing the group also drops whichever arrays were obtained, and the slot
        // count returns to 0 to match the null pointers.
        const int st = Errtvl != 0 ? -Errtvl : err_tvl(31, "ini_bm");
        if (Mbfgrp != 0) tvg_free(Mbfgrp);
        Mbfgrp = 0;
        Mbfchp = nullptr;
        Mbfnms = nullptr;
        Mbfmes = nullptr;
        Mbfnbb = 0;
        return st;
    }
    std::fill(Mbfchp, Mbfchp + n, uint16_t{0});
    std::fill(Mbfnms, Mbfnms + n, uint16_t{0});
    std::fill(Mbfmes, Mbfmes + n * MBF_SLOT_UNITS, u'\0');
    // The catalogue is read again for the current language.
    const int st = ini_mess(Vmessname);
    // A positive status of ini_mess counts as success.
    return st < 0 ? st : 0;
}

int io_tms(varan* v, int16_t* ind, int n, res_u* value, res_u* mode) {
    if (n > 1 || (n == 1 && (ind == nullptr || ind[0] > 0))) return err_tvl(8, "%.64s", v->name);
    // A read leaves here, before the code below empties the name and closes the table.
    if (value != nullptr && mode == nullptr) return io_castu(v, ind, n, value, nullptr);
    // A write or a reset: the name is emptied and the message table closed.
    Vtvltms[0] = '\0';
    // The table is closed by freeing its memory group, and an error recorded on the way is cleared
    // so that it does not become the result of the assignment.
    if (const int slot = fil_abv("lan_"); slot > 0) {
        tvg_free(gr_fil(slot));
        raz_err();
    }
    if (value == nullptr) return 0;
    // The type is checked after the emptying, so a write of a non-text value returns error 10 with
    // the name already empty.
    if (value->type != TYP_CLBFILE) return err_tvl(10, "%.64s", v->name);
    const int copied = resultToUtf8Buffer(value, Vtvltms, sizeof Vtvltms);
    return copied < 0 ? copied : 0;
}

int io_map(varan* v, int16_t* ind, int n, res_u* value, res_u* mode) {
    if (n > 1 || (n == 1 && (ind == nullptr || ind[0] < 0 || ind[0] > 7)))
        return err_tvl(8, "%.64s", v->name);
    // Entry 0 of the map is not reachable from here: no index or index 0 gives entry 1, index 7
    // gives entry 8.
    const int entry = (n == 1 ? ind[0] : 0) + 1;
    if (value != nullptr && mode == nullptr) {
        tvl::result* out = reinterpret_cast<tvl::result*>(value);
        int rc = out->allocateClob(FOLDER_NAME_SIZE, "system variable");
        if (rc >= 0) {
            value->type = TYP_CLBFILE;
            // strnlen stops at the entry's size, so a name that fills the entry without a
            // terminator is not read beyond it.
            rc = out->copyStringUtf(
                std::string(Vnomap[entry], strnlen(Vnomap[entry], FOLDER_NAME_SIZE)));
        }
        return rc < 0 ? rc : 0;
    }
    // The text stays empty on a reset, so a reset and a write of an empty text take the same
    // clearing branch below.
    std::string text;
    if (value != nullptr) {
        if (value->type != TYP_CLBFILE) return err_tvl(10, "%.64s", v->name);
        const int rc = resultToUtf8(value, &text);
        if (rc < 0) return rc;
    }
    if (text.empty()) {
        Vnomap[entry][0] = '\0';
        Hstapl[entry][0] = '\0';
        return 0;
    }
    s_chf chf;
    // The designation is resolved together with ".users" because the right to read that file
    // decides whether the folder is accepted. The entry is untouched until both steps succeed.
    int rc = getFileCanonicalPath(&chf, "", ".users", "", text.c_str(), "", nullptr);
    if (rc < 0) return rc;
    const int rights = tvf_perm(&chf);
    // A failed permission query and missing read permission (bit 4) end alike: the recorded error
    // is replaced by 73, which carries the text the user gave.
    if (rights <= 0 || (rights & 4) == 0) {
        raz_err();
        return err_tvl(73, "%s", text.c_str());
    }
    // A designation without a host leaves the entry's host as it was.
    if (chf.host != nullptr && chf.host[0] != '\0')
        std::snprintf(Hstapl[entry], sizeof Hstapl[entry], "%s", chf.host);
    std::snprintf(Vnomap[entry], FOLDER_NAME_SIZE, "%s", chf.folder != nullptr ? chf.folder : "");
    return 0;
}

int io_mbm(varan* v, int16_t* ind, int n, res_u* value, res_u* mode) {
    // ini_bm is handed over as the callback for the buffer size; it is the function that frees and
    // rebuilds the buffer.
    return io_GetSet(v, ind, n, value, mode, ini_bm, nullptr);
}

namespace {

constexpr const char* SOURCE = "src/filouv";

char access_mode(const res_u* value, const res_u* mode) {
    // The mode is tested for presence alone; what it points to is not looked at.
    if (value == nullptr) return 'z';
    return mode != nullptr ? 'w' : 'r';
}

int read_only(const varan* v) { return err_tvl(62, "%.64s", v->name); }

// The index of an access: 0 without one; more than one, or a negative one, is error 8, as is
// one at or above the variable's dimension (when it has one) with `bounded`.
int index_of(const varan* v, const int16_t* ind, int n, bool bounded) {
    if (n <= 0 || ind == nullptr) return 0;
    // A dimension of 0 sets no upper limit even when bounded; with dimension 8, indexes 0 to 7
    // pass.
    if (n > 1 || ind[0] < 0 || (bounded && v->dim > 0 && ind[0] >= v->dim)) return err_tvl(8, "%.64s", v->name);
    return ind[0];
}

// The slot of a per-table variable: the live slot whose record or table class is the
// variable's class.
int table_slot(const varan* v) {
    const int slot = rcl_tb(v->class_index);
    s_cdf* d = nullptr;
    // Vstat1 may hold either sign, so the absolute value is negated: 20 and -20 both give -20, and
    // 0 falls back to -20. Callers can therefore rely on a negative result for failure.
    return get_cdf(slot, &d) < 0 ? -std::abs(Vstat1 != 0 ? Vstat1 : 20) : slot;
}

// The slot of tairec, currind and currlen: the index for the system variables' class, else
// the table's.
int slot_of(const varan* v, int index) { return v->class_index == Cl_sys ? index : table_slot(v); }

// The checks of a read-only variable: error 62 unless the access reads, the index, then the slot
// (by the index when `by_index`, else through the variable's table class). The slot or the error.
int read_slot(varan* v, int16_t* ind, int n, res_u* value, res_u* mode, bool by_index, int* index) {
    // The access is tested before the index, so a write with a bad index reports error 62 and not
    // 8.
    if (access_mode(value, mode) != 'r') return read_only(v);
    *index = index_of(v, ind, n, by_index);
    if (*index < 0) return *index;
    return by_index ? slot_of(v, *index) : table_slot(v);
}

int give_text(res_u* value, const char* text, const char* label) {
    const int st = resultAllocateVsu(value, 255, label);
    if (st < 0) return st;
    value->type = TYP_CLBFILE;
    // At most 255 bytes are taken, matching the allocation above; a longer text is cut.
    const int copied = resultCopyStringUtf(value, std::string_view(text, strnlen(text, 255)));
    return copied < 0 ? copied : 0;
}

int give_integer(res_u* value, int64_t number) {
    value->type = TYP_INTEGER;
    value->int_val = number;
    return 0;
}

// A text of a slot given by the index (filename, fileabre): empty for a free slot.
int slot_text(varan* v, int16_t* ind, int n, res_u* value, res_u* mode, bool name,
              const char* label) {
    if (access_mode(value, mode) != 'r') return read_only(v);
    const int slot = index_of(v, ind, n, false);
    if (slot < 0) return slot;
    s_cdf* d = nullptr;
    // A slot number with no open table is not an error for these variables: the error is cleared
    // and an empty text returned. This also covers large indexes, since index_of was called
    // without the bound.
    if (get_cdf(slot, &d) < 0) {
        raz_err();
        return give_text(value, "", label);
    }
    return give_text(value, name ? d->name : d->abbrev, label);
}

// A text of the variable's table named by index + 1 (tvlfname, keyname).
int table_text(varan* v, int16_t* ind, int n, res_u* value, res_u* mode,
               int (*get)(int, int, char*), const char* label) {
    int index = 0;
    const int slot = read_slot(v, ind, n, value, mode, false, &index);
    if (slot < 0) return slot;
    char text[256] = {};
    // The variables count from 0 and the getters from 1, so index 0 asks for the first field or
    // key.
    const int st = get(slot, index + 1, text);
    if (st < 0) return st;
    return give_text(value, text, label);
}

// A number of the variable's table (nbzon, nbind).
int table_number_of(varan* v, int16_t* ind, int n, res_u* value, res_u* mode,
                    int (*get)(const s_cdf*)) {
    int index = 0;
    const int slot = read_slot(v, ind, n, value, mode, false, &index);
    if (slot < 0) return slot;
    s_cdf* d = nullptr;
    // The status needs no test: read_slot has just obtained the descriptor of this same slot. The
    // index was checked but plays no part in the number.
    get_cdf(slot, &d);
    return give_integer(value, get(d));
}

// currind and currlen: reads the descriptor's byte; a write checked against `limit` and a reset
// store into the table and each of its links.
int current_byte(varan* v, int16_t* ind, int n, res_u* value, res_u* mode,
                 uint8_t s_cdf::*member, int (*limit)(int slot, const s_cdf*), int line,
                 const char* function) {
    const char m = access_mode(value, mode);
    const int index = index_of(v, ind, n, true);
    if (index < 0) return index;
    const int slot = slot_of(v, index);
    if (slot < 0) return slot;
    s_cdf* d = nullptr;
    int st = get_cdf(slot, &d);
    if (st < 0) return st;
    if (m == 'r') return give_integer(value, d->*member);
    int64_t wanted = 0;
    if (m == 'w') {
        if ((st = convlong(value)) < 0) return st;
        wanted = value->int_val;
        // A limit of -1 refuses even 0, which is how part_limit rejects a write when there is no
        // current key.
        if (wanted < 0 || wanted > limit(slot, d))
            return err_tvl(50, "%s:%d.%s", SOURCE, line, function);
    }
    // The descriptors of the links are all fetched before the first store, so a link that fails
    // leaves the table and its links unchanged.
    s_cdf* links[CDF_DEPENDENTS] = {};
    for (int i = 0; i < CDF_DEPENDENTS; ++i)
        if (d->dependents[i] != 0 && (st = get_cdf(d->dependents[i], &links[i])) < 0) return st;
    // A reset arrives here with 0 and skips the limit check.
    d->*member = static_cast<uint8_t>(wanted);
    for (s_cdf* link : links)
        if (link != nullptr) link->*member = static_cast<uint8_t>(wanted);
    return 0;
}

int key_limit(int, const s_cdf* d) { return d->key_count; }

int part_limit(int slot, const s_cdf* d) {
    // The number of parts depends on the current key, so currind has to be set before currlen:
    // with current key 2, the limit is the part count of key 2.
    if (d->current_key == 0 || d->current_key > d->key_count) return -1;
    return nbpa(slot, d->current_key);
}

}  // namespace

int io_fname(varan* v, int16_t* ind, int n, res_u* value, res_u* mode) {
    return slot_text(v, ind, n, value, mode, true, "chaine variable, io_fname");
}

int io_fabv(varan* v, int16_t* ind, int n, res_u* value, res_u* mode) {
    return slot_text(v, ind, n, value, mode, false, "chaine variable, io_fabv");
}

int io_trec(varan* v, int16_t* ind, int n, res_u* value, res_u* mode) {
    int index = 0;
    const int slot = read_slot(v, ind, n, value, mode, true, &index);
    if (slot < 0) return slot;
    uint64_t buffer = 0;
    int32_t size = 0;
    // A slot without a record buffer reads as length 0, and the error is cleared.
    if (buffic(slot, &buffer, &size) < 0) {
        raz_err();
        size = 0;
    }
    return give_integer(value, size);
}

int io_fnm(varan* v, int16_t* ind, int n, res_u* value, res_u* mode) {
    return table_text(v, ind, n, value, mode, getFieldName, "chaine variable, io_fnm");
}

int io_knm(varan* v, int16_t* ind, int n, res_u* value, res_u* mode) {
    return table_text(v, ind, n, value, mode, nomk, "chaine variable, io_knm");
}

int io_kun(varan* v, int16_t* ind, int n, res_u* value, res_u* mode) {
    int index = 0;
    const int slot = read_slot(v, ind, n, value, mode, false, &index);
    if (slot < 0) return slot;
    // The index is turned into a key number counted from 1; a negative answer is passed on as the
    // error.
    const int unique = unik(slot, index + 1);
    return unique < 0 ? unique : give_integer(value, unique);
}

int io_nbv(varan* v, int16_t* ind, int n, res_u* value, res_u* mode) {
    return table_number_of(v, ind, n, value, mode, [](const s_cdf* d) { return int{d->field_count}; });
}

int io_nbind(varan* v, int16_t* ind, int n, res_u* value, res_u* mode) {
    return table_number_of(v, ind, n, value, mode, [](const s_cdf* d) { return int{d->key_count}; });
}

int io_curin(varan* v, int16_t* ind, int n, res_u* value, res_u* mode) {
    return current_byte(v, ind, n, value, mode, &s_cdf::current_key, key_limit, 573, "io_curin");
}

int io_curln(varan* v, int16_t* ind, int n, res_u* value, res_u* mode) {
    return current_byte(v, ind, n, value, mode, &s_cdf::current_length, part_limit, 660,
                        "io_curln");
}

int io_mise(varan* v, int16_t* ind, int n, res_u* value, res_u* mode) {
    const char m = access_mode(value, mode);
    if (n > 0 && ind != nullptr && (n > 1 || ind[0] != 0)) return err_tvl(8, "%.64s", v->name);
    if (m == 'r') return give_integer(value, M_isam);
    int64_t wanted = 0;
    if (m == 'w') {
        const int st = convlong(value);
        if (st < 0) return st;
        // Values above the last usable slot are cut to MAXFILE - 1 without an error. A reset keeps
        // 0.
        wanted = std::min<int64_t>(value->int_val, MAXFILE - 1);
    }
    // Slots are visited from the top down: lowering 10 to 7 visits 10, 9 and 8. Raising the limit
    // visits none.
    for (int64_t slot = M_isam; slot > wanted && slot > 0; --slot) {
        const uint32_t group = gr_fil(static_cast<int>(slot));
        if (group == 0) continue;
        // Stopping here leaves the limit as it was, though the released tables in higher slots
        // have already been freed.
        if (tvg_ikeep(group) != 0 && Abvfil[slot].level >= 0)
            return err_tvl(29, "%s:%d.%s", SOURCE, 1378, "io_mise");
        tvg_free(group);
    }
    M_isam = static_cast<int>(wanted);
    return 0;
}
