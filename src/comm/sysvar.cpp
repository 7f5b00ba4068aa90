/*
 * Holds the storage of the engine's system variables, registers them by numeric code in one class,
 * and supplies the accessors through which their values are read, written and cleared. A row of a
 * table ties a code to an address, a type and an accessor; the accessor receives the variable, its
 * subscripts and two records whose null or non-null state selects the operation. Most accessors
 * find the element, then convert between the stored form and a result record, while others pass
 * the request to a setter or getter elsewhere. Variable 91 differs: it stands for the top of a
 * stack of values and changes type with it. ini_varsys must run first, because it sets the class
 * number that lookups and raz_varsys use.
 */
#include "comm/sysvar.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "comm/classes.h"
#include "comm/connect.h"
#include "comm/hostslot.h"
#include "comm/varaccess.h"
#include "foundation/catalogue.h"
#include "foundation/designation.h"
#include "foundation/errors.h"
#include "foundation/log.h"
#include "foundation/fileops.h"
#include "foundation/memgroup.h"
#include "foundation/tvf.h"
#include "values/convert.h"
#include "values/layout.h"
#include "values/result.h"

int16_t Vmenchoix = 0;
int16_t Vstatus = 0;
char Vtitre[256] = {};
uint8_t Vfstat = 0;
int32_t Vindcum = 0;
char Vtvfsep[2] = {};
char Vadrsep[3] = {};
int32_t Vdelcount = 0, Vupdcount = 0, Vsqlcount = 0;
char Visomess[256] = {};
int32_t Vmaxvstr = 0, Vtvlmaxcol = 0;
int16_t Vtvlkeepfocusinblock = 0;
s_gcl Vzc_cl = {};
char Hgpprg[3][255] = {};
char Vtvltct[255] = {}, Vtvltlk[255] = {}, VTrigger_p[255] = {}, VTrigger_l[256] = {},
     VTrigger_t[3] = {};
char Vtvltms[255] = {};
int Vcbuextsiz = 0;
int32_t Vtvlmua = 0, V1stweekday = 0;
char16_t Vpassword[256] = {};
char Vtvlctx[256] = {}, Vpeeradr[256] = {};
unsigned char Vdatesyst[4] = {};
char Vtvlovs[256] = {}, Vtvlovf[256] = {}, Vbaseurl[256] = {}, Vcollbaseurl[256] = {};
namespace {
// Raw bytes have no alignment of their own, so 8 is requested for whatever is laid over them
// through Vtvlenvsys.
alignas(8) unsigned char Envsys_storage[2048] = {};
}  // namespace
unsigned char* Vtvlenvsys = Envsys_storage;

namespace {

// Long texts in instance buffers overflow into extents of at least this payload.
[[maybe_unused]] const bool Extent_size_registered = (set_extent_size_source(&Vcbuextsiz), true);

constexpr const char* SOURCE = "src/sysvar";
// Instance buffer 1: reserved when the buffer table is made, its base never moves.
constexpr uint64_t BUFFER_ONE = (uint64_t{1} << 32) | 1;

// The line number comes from the caller's __LINE__, so the message names the place of detection
// and not this helper.
int internal(int code, int line, const char* function) {
    return err_tvl(static_cast<int16_t>(code), "%s:%d.%s", SOURCE, line, function);
}

// Turns the recorded positive error number into a negative return code. A failure that recorded
// nothing still has to be negative, hence -26.
int status() { return Vstat1 != 0 ? -Vstat1 : -26; }

// Decodes the calling convention shared by the accessors: no value means clear ('z'), a value
// alone means read into it ('r'), and a value with a mode record means write from it ('w'). Only
// the presence of the mode record counts here, not its content.
char io_mode(const res_u* value, const res_u* mode) {
    if (value == nullptr) return 'z';
    return mode != nullptr ? 'w' : 'r';
}

// The element index of an access (see the header's rule), or minus the error.
int element_index(const varan* v, const int16_t* ind, int n) {
    // An access without subscripts means element 0, so scalars and arrays share this path.
    if (n <= 0 || ind == nullptr) return 0;
    // Subscripts here count from 0: with a dimension of 3, the values 0 to 2 pass and 3 gives
    // error 8. More than one subscript is refused as well.
    if (n > 1 || ind[0] < 0 || ind[0] >= v->dim) return err_tvl(8, "%.64s", v->name);
    return ind[0];
}

// Address of the element for the mode, or null after an error.
unsigned char* element(varan* v, const int16_t* ind, int n, char mode) {
    const int at = element_index(v, ind, n);
    if (at < 0) return nullptr;
    const int16_t index = static_cast<int16_t>(at);
    return recup_var(v, &index, 1, mode);
}

int read_only_error(const varan* v) { return err_tvl(62, "%.64s", v->name); }

// Makes the record a text holding the UTF-8 bytes.
int give_text(res_u* value, const char* text, size_t size) {
    // The length is bounded by the field size because a field filled to its last byte has no
    // terminator.
    std::string bytes(text, strnlen(text, size));
    // The allocation leaves 255 units beyond the present text. The type is set only once the
    // storage exists, and before the copy fills it.
    const int rc = resultAllocateVsu(value, static_cast<int>(bytes.size()) + 255, "system variable");
    if (rc < 0) return rc;
    value->type = TYP_CLBFILE;
    const int copied = resultCopyStringUtf(value, bytes);
    return copied < 0 ? copied : 0;
}

// The text of a value as UTF-8 into out (size bytes with the terminator); error 10 with the
// variable's name when the value is not a text.
int take_text(const varan* v, const res_u* value, char* out, int size) {
    if (value->type != TYP_CLBFILE) return err_tvl(10, "%.64s", v->name);
    const int rc = resultToUtf8Buffer(value, out, size);
    return rc < 0 ? rc : 0;
}

// Common body of io_short and io_long; is16 selects the stored width. The element is resolved
// before the mode is looked at, so a bad subscript fails a clear as well as a read or write.
int io_short_or_long(varan* v, int16_t* ind, int n, res_u* value, res_u* mode, bool is16) {
    const char m = io_mode(value, mode);
    unsigned char* at = element(v, ind, n, m);
    if (at == nullptr) return status();
    if (m == 'z') {
        if (is16) std::memset(at, 0, sizeof(int16_t));
        else std::memset(at, 0, sizeof(int32_t));
        return 0;
    }
    if (m == 'r') {
        if (is16) {
            int16_t stored;
            // Copying bytes avoids any demand on the alignment of the element's address.
            std::memcpy(&stored, at, sizeof stored);
            value->int_val = stored;
        } else {
            int32_t stored;
            std::memcpy(&stored, at, sizeof stored);
            value->int_val = stored;
        }
        value->type = TYP_INTEGER;
        return 0;
    }
    // The conversion works on the caller's record itself, so after a write that record holds the
    // integer form.
    const int rc = convlong(value);
    if (rc < 0) return rc;
    const int64_t given = value->int_val;
    if (is16) {
        // The range is tested on the 64-bit value before narrowing: 40000 for a 16-bit variable
        // gives error 13 and leaves the stored value as it was, where a plain cast would have
        // stored -25536.
        if (given < INT16_MIN || given > INT16_MAX)
            return err_tvl(13, "%s=%lld", v->name, static_cast<long long>(given));
        const int16_t stored = static_cast<int16_t>(given);
        std::memcpy(at, &stored, sizeof stored);
    } else {
        if (given < INT32_MIN || given > INT32_MAX)
            return err_tvl(13, "%s=%lld", v->name, static_cast<long long>(given));
        const int32_t stored = static_cast<int32_t>(given);
        std::memcpy(at, &stored, sizeof stored);
    }
    return 0;
}

// The variable `zc` takes the type of a value: a text under 256 characters is a 255-unit
// UTF-16 text, anything else its own type without a length.
void zc_takes(const res_u* top) {
    // The type lives in the variable's own description, so every push, pop and reset must call
    // this or later accesses would convert to the type of a value that is no longer on top. A
    // variable that is not registered yet is simply passed over.
    varan* zc = sysvar(91);
    if (zc == nullptr) return;
    if (top == nullptr) {
        zc->type = 0;
        zc->length = 0;
    } else if (top->type == TYP_CLBFILE && resultLength(top) < 256) {
        zc->type = TYP_CHARU;
        zc->length = 255;
    } else {
        zc->type = top->type;
        zc->length = 0;
    }
}

// One stack entry. It is stored and read back as raw bytes by the generic cell table, so its size
// must match the one given to ini_cl; pad makes the gap before the pointer explicit. The value is
// borrowed and must outlive its stay on the stack.
struct zc_cell {
    int32_t read_only;
    int32_t pad;
    res_u* value;
};
static_assert(sizeof(zc_cell) == 16);

zc_cell* zc_top() {
    if (Vzc_cl.gc_cmx == 0) return nullptr;
    // The count doubles as the position of the top cell, since positions start at 1.
    return reinterpret_cast<zc_cell*>(gcl_get_element_at(&Vzc_cl, static_cast<int>(Vzc_cl.gc_cmx)));
}

}  // namespace

// The name is the byte 2, the code as one byte, and a terminator: code 91 gives 02 5B 00. Codes
// must therefore lie between 1 and 255 to be distinct and not end the name early.
void sysvar_name(int code, char out[3]) {
    out[0] = 0x02;
    out[1] = static_cast<char>(code);
    out[2] = 0;
}

varan* sysvar(int code) {
    char name[3];
    sysvar_name(code, name);
    varan* v = nullptr;
    // Any result but 1 counts as not found, so callers have to test for null.
    return test_var(Cl_sys, name, &v) == 1 ? v : nullptr;
}

// Registers in the class held by Cl_sys, which has to be set beforehand.
int st_sys(int code, void* address, unsigned type, int length, int count, var_accessor accessor) {
    char name[3];
    sysvar_name(code, name);
    return cre_vet(Cl_sys, name, type, length, count, address, accessor);
}

int st_sys_table(std::span<const sysvar_row> rows) {
    for (const sysvar_row& r : rows) {
        // Stops at the first failure; the rows before it stay registered.
        const int rc = st_sys(r.code, r.address, r.type, r.length, r.count, r.accessor);
        if (rc < 0) return rc;
    }
    return 0;
}

int ini_varsys(int cls) {
    s_cls* c = kept_class(cls);
    // The class must exist and hold no values yet, which also refuses a class that is already in
    // use.
    if (c == nullptr || c->values != 0) return err_tvl(26, "ini_varsys");
    // Set before the table is registered, because st_sys reads it for each row.
    Cl_sys = cls;
    c->link = BUFFER_ONE;
    // Rows with a null address have accessors that never look for an element. Row 91 starts with
    // type 0 and length 0, since zc_takes fills them in when a value is pushed.
    const sysvar_row rows[] = {
        {11, &Vmenchoix, TYP_SHORTINT, 1, 1, io_short},
        {26, &Vstat1, TYP_INTEGER, 1, 1, io_long},
        {25, &Vstatus, TYP_SHORTINT, 1, 1, io_short},
        {20, nullptr, TYP_SHORTINT, 1, 1, o_smd},
        {21, nullptr, TYP_CHAR, 64, 1, io_cpw},
        {118, nullptr, TYP_CHAR, 64, 1, io_cus},
        {28, Vtitre, TYP_CHAR, 255, 1, nullptr},
        {41, &Vfstat, TYP_LIBELLE, 1, 1, nullptr},
        {47, &Vindcum, TYP_INTEGER, 1, 1, io_long},
        {88, Vtvldir, TYP_CHAR, 254, 1, io_rdc},
        {91, &Vzc_cl, 0, 0, 1, io_zc},
        {94, Vtvfsep, TYP_CHAR, 1, 1, nullptr},
        {95, Vadrsep, TYP_CHAR, 2, 1, nullptr},
        {96, &Vdelcount, TYP_INTEGER, 1, 1, io_long},
        {13, &Vupdcount, TYP_INTEGER, 1, 1, io_long},
        {36, &Vsqlcount, TYP_INTEGER, 1, 1, io_long},
        {113, Vmessname, TYP_CHAR, 255, 1, nullptr},
        {112, Visomess, TYP_CHAR, 255, 1, io_rdc},
        {126, &Vmaxvstr, TYP_INTEGER, 1, 1, io_long},
        {127, &Vtvlmaxcol, TYP_INTEGER, 1, 1, io_long},
        {128, &Vtvlkeepfocusinblock, TYP_SHORTINT, 1, 1, io_short},
    };
    return st_sys_table(rows);
}

// Puts the variables of a session back to their start values, including an empty stack for
// variable 91. It handles a chosen set, not the whole table: the counters at codes 96, 13 and 36,
// for example, keep their values.
int raz_varsys() {
    Vmenchoix = 0;
    std::memset(Vtitre, 0, sizeof Vtitre);
    Vstat1 = 0;
    Vfstat = 0;
    Vindcum = 0;
    // The stack's cells point to values their pushers own: only the cells go.
    if (Vzc_cl.gc_group != 0 && tvg_if(Vzc_cl.gc_group) != 0 && Vzc_cl.gc_data != nullptr)
        tvg_memfree(Vzc_cl.gc_group, Vzc_cl.gc_data);
    s_cls* c = class_at(Cl_sys);
    // The table is rebuilt after the old cells are released, in the class's group when the class
    // is found and in group 0 otherwise.
    ini_cl(&Vzc_cl, c != nullptr ? c->group : 0, sizeof(zc_cell), 4, false);
    // The variable loses its type along with the stack, so it does not keep describing a value
    // that is gone.
    zc_takes(nullptr);
    std::memset(Vtvfsep, 0, sizeof Vtvfsep);
    std::memset(Vadrsep, 0, sizeof Vadrsep);
    Vadrsep[0] = '\n';
    return 0;
}

// A value pushes, a null pops. Pushes and pops must pair up: after pushing A then B, one pop makes
// A current again and retypes the variable to match, a second leaves the stack empty, and a third
// gives error 26.
int accessZoncour(res_u* value, int read_only) {
    if (value != nullptr) {
        tvl::log::trace(tvl::log::GENERAL, "set Zoncour:%s", logVariable(value));
        // Only the pointer goes into the cell, so writes through the variable reach the caller's
        // record directly.
        const zc_cell cell{read_only, 0, value};
        const int rc = st_cel(&Vzc_cl, &cell, 1);
        // A failed push returns before the retyping, leaving the variable's type unchanged.
        if (rc < 0) return rc;
        zc_takes(value);
        return 0;
    }
    if (Vzc_cl.gc_cmx == 0) {
        zc_takes(nullptr);
        return err_tvl(26, "accessZoncour(0)");
    }
    // Lowering the count is the whole removal; the value itself is not released because the stack
    // does not own it.
    --Vzc_cl.gc_cmx;
    zc_cell* top = zc_top();
    // Popping the last value is a normal end, so it returns 0, unlike a pop on an empty stack.
    if (top == nullptr) {
        zc_takes(nullptr);
        return 0;
    }
    tvl::log::trace(tvl::log::GENERAL, "get Zoncour:%s", logVariable(top->value));
    zc_takes(top->value);
    return 0;
}

int io_short(varan* v, int16_t* ind, int n, res_u* value, res_u* mode) {
    return io_short_or_long(v, ind, n, value, mode, true);
}

int io_long(varan* v, int16_t* ind, int n, res_u* value, res_u* mode) {
    return io_short_or_long(v, ind, n, value, mode, false);
}

// Refuses writes and clears with error 62 before the reader is called, so the wrapped accessor
// only ever sees a read. A null reader gets the same error.
int io_rd_short_or_long(varan* v, int16_t* ind, int n, res_u* value, res_u* mode,
                        var_accessor read) {
    if (io_mode(value, mode) != 'r' || read == nullptr) return read_only_error(v);
    return read(v, ind, n, value, mode);
}

int io_rds(varan* v, int16_t* ind, int n, res_u* value, res_u* mode) {
    return io_rd_short_or_long(v, ind, n, value, mode, io_short);
}

int io_rdl(varan* v, int16_t* ind, int n, res_u* value, res_u* mode) {
    return io_rd_short_or_long(v, ind, n, value, mode, io_long);
}

namespace {

// The element of a record field; when it has none, error 6 with the field's name in place of
// the lower layer's error.
unsigned char* record_element(varan* v, const int16_t* ind, int n, char mode) {
    // Subscripts go straight to recup_var, without the single-subscript rule of element(), so
    // record fields with several dimensions can be addressed.
    unsigned char* at = recup_var(v, ind, n, mode);
    if (at == nullptr) {
        // The lower error must be cleared first so that status() then reports 6.
        raz_err();
        err_tvl(6, "%.64s", v->name);
    }
    return at;
}

// A packed decimal zero with a positive sign: every byte 0 but the last, 0x0C.
void packed_zero(unsigned char* at, int size) {
    // For a three-byte field this gives 00 00 0C. All-zero bytes would lack the sign half-byte
    // that a packed number carries at its end.
    std::memset(at, 0, static_cast<size_t>(size));
    if (size > 0) at[size - 1] = 0x0C;
}

}  // namespace

// Serves fields kept in packed form: reads and writes are converted by vad2rs and rs2vad from the
// field's type and length, and a clear writes a packed zero instead of plain zero bytes.
int io_ibm(varan* v, int16_t* ind, int n, res_u* value, res_u* mode) {
    const char m = io_mode(value, mode);
    const int size = nboct(v->type, v->length, nullptr, 0);
    // A clear without subscripts covers the whole array, for one dimension at most. Subscripts
    // start at the declared lower bound: low 1 and dim 3 clear 1, 2 and 3. A failure part way
    // leaves the earlier elements cleared.
    if (m == 'z' && n == 0) {
        if (v->ndim > 1) return err_tvl(26, "io_ibm");
        for (int i = 0; i < v->dim; ++i) {
            const int16_t index = static_cast<int16_t>(v->low + i);
            unsigned char* at = record_element(v, &index, 1, 'z');
            if (at == nullptr) return status();
            packed_zero(at, size);
        }
        return 0;
    }
    unsigned char* at = record_element(v, ind, n, m);
    if (at == nullptr) return status();
    if (m == 'z') {
        packed_zero(at, size);
        return 0;
    }
    if (m == 'r') return vad2rs(value, at, 0, v->type, v->length, 0);
    return rs2vad(at, 0, v->type, v->length, value, 0);
}

int io_updtick_f(varan* v, int16_t* ind, int n, res_u* value, res_u* mode) {
    const char m = io_mode(value, mode);
    // A write is accepted and ignored, before the element is even looked up, so assigning to the
    // field changes nothing and raises no error.
    if (m == 'w') return 0;
    unsigned char* at = recup_var(v, ind, n, m);
    if (at == nullptr) return status();
    if (m == 'r') return vad2rs(value, at, 0, v->type, v->length, 0);
    std::memset(at, 0, static_cast<size_t>(nboct(v->type, v->length, nullptr, 0)));
    return 0;
}

// Fixed-size byte text: the element is padded with zeros to the variable's length, and a text that
// fills it has no terminator within that length.
int io_castu(varan* v, int16_t* ind, int n, res_u* value, res_u* mode) {
    const char m = io_mode(value, mode);
    unsigned char* at = element(v, ind, n, m);
    if (at == nullptr) return status();
    const size_t length = v->length;
    if (m == 'r') return give_text(value, reinterpret_cast<const char*>(at), length);
    if (m == 'z') {
        std::memset(at, 0, length);
        return 0;
    }
    char text[256];
    // One byte more than the length is requested for the terminator, so the variable's length must
    // not exceed 255, the room in text.
    const int rc = take_text(v, value, text, static_cast<int>(length) + 1);
    if (rc < 0) return rc;
    // The element is cleared only after the conversion succeeded, so a value of the wrong type
    // leaves the old text. Clearing first also removes the tail of a longer previous text.
    std::memset(at, 0, length);
    std::memcpy(at, text, strnlen(text, length));
    return 0;
}

int io_rdc(varan* v, int16_t* ind, int n, res_u* value, res_u* mode) {
    if (io_mode(value, mode) != 'r') return read_only_error(v);
    return io_castu(v, ind, n, value, mode);
}

int o_smd(varan* /*v*/, int16_t* /*ind*/, int /*n*/, res_u* value, res_u* mode) {
    // Writes and clears are ignored without an error; the value comes from getsmd at each read, so
    // no storage is needed.
    if (io_mode(value, mode) != 'r') return 0;
    value->type = TYP_INTEGER;
    value->int_val = getsmd();
    return 0;
}

namespace {

// Host slot 2's user (which 0) or password (which 1).
int slot_credential(varan* v, res_u* value, res_u* mode, int which) {
    const char m = io_mode(value, mode);
    if (m == 'z') {
        // Clearing stores an empty text through the same setter as a write.
        setcinf("", which);
        return 0;
    }
    if (m == 'r') {
        char stored[256] = {};
        getcinf(stored, sizeof stored, which);
        // A password is shown only in its scrambled form.
        if (which == 1 && std::strncmp(stored, "CRYPT:", 6) != 0) stored[0] = 0;
        return give_text(value, stored, sizeof stored);
    }
    // Cut to what the slot holds on a character boundary, so that it reads back as UTF-8.
    char text[HOST_CRED_SIZE];
    const int rc = take_text(v, value, text, sizeof text);
    if (rc < 0) return rc;
    setcinf(text, which);
    return 0;
}

}  // namespace

int io_cpw(varan* v, int16_t* /*ind*/, int /*n*/, res_u* value, res_u* mode) {
    return slot_credential(v, value, mode, 1);
}

int io_cus(varan* v, int16_t* /*ind*/, int /*n*/, res_u* value, res_u* mode) {
    return slot_credential(v, value, mode, 0);
}

// Acts on the value at the top of the stack, so the same variable reaches different records as
// accessZoncour pushes and pops. An empty stack is internal error 9, and the only subscript
// accepted is 0.
int io_zc(varan* v, int16_t* ind, int n, res_u* value, res_u* mode) {
    zc_cell* top = zc_top();
    if (top == nullptr) return internal(9, __LINE__, "io_zc");
    if (n > 1 || (n == 1 && ind != nullptr && ind[0] != 0))
        return err_tvl(8, "%.64s(%d)", v->name, n >= 1 && ind != nullptr ? ind[0] : 0);
    const char m = io_mode(value, mode);
    if (m == 'r') return rescpy(value, top->value) < 0 ? status() : 0;
    // Tested after the read branch: a value pushed as read-only can still be read, while writes
    // and clears return 0 and change nothing.
    if (top->read_only != 0) return 0;
    if (m == 'w') {
        if (v->type == 0) return internal(9, __LINE__, "io_zc");
        // The target first gets the record type that corresponds to the variable's type, then
        // convgen converts the given value to it. The value on the stack thus keeps its kind
        // whatever is assigned to it.
        const int carrying = typconv(static_cast<int>(v->type));
        if (carrying < 0) return carrying;
        top->value->type = static_cast<uint16_t>(carrying);
        return convgen(top->value, value);
    }
    res_u* target = top->value;
    // The record's own storage has to be released before the bytes are zeroed, since zeroing loses
    // the reference to it.
    reinterpret_cast<tvl::result*>(target)->releaseGroup();
    std::memset(target, 0, sizeof(res_u));
    const int carrying = typconv(static_cast<int>(v->type));
    target->type = static_cast<uint16_t>(carrying < 0 ? 0 : carrying);
    // A text needs storage even when empty, so 255 units are allocated at once; other types are
    // complete as zeroed.
    if (target->type == TYP_CLBFILE)
        return resultAllocateVsu(target, 255, "chaine variable, io_zc") < 0 ? status() : 0;
    return 0;
}

namespace {

// UTF-16 counterpart of io_castu. With convert set, a value that is not a text is turned into one
// before a write; otherwise it gives error 10. The storage must hold the variable's length plus
// one unit for the terminator.
int io_utf16(varan* v, int16_t* ind, int n, res_u* value, res_u* mode, bool convert) {
    const char m = io_mode(value, mode);
    unsigned char* at = element(v, ind, n, m);
    if (at == nullptr) return status();
    auto* units = reinterpret_cast<char16_t*>(at);
    const int length = v->length;
    if (m == 'z') {
        std::memset(units, 0, sizeof(char16_t) * (length + 1));
        return 0;
    }
    if (m == 'r') {
        // The scan stops at the variable's length even when no terminator is found. The record
        // then gets room for at least 255 units, so a short text can grow in place.
        int k = 0;
        while (k < length && units[k] != 0) ++k;
        const int rc = resultAllocateVsu(value, std::max(k, 255), "system variable");
        if (rc < 0) return rc;
        value->type = TYP_CLBFILE;
        const int copied = resultCopyString16(value, units, k);
        return copied < 0 ? copied : 0;
    }
    if (value->type != TYP_CLBFILE) {
        if (!convert) return err_tvl(10, "%.64s", v->name);
        // The conversion is made in the caller's record, which holds a text afterwards.
        const int rc = nbtostu(value);
        if (rc < 0) return rc;
    }
    resultToBuffer16(value, units, length + 1);
    return 0;
}

}  // namespace

int io_stuc(varan* v, int16_t* ind, int n, res_u* value, res_u* mode) {
    return io_utf16(v, ind, n, value, mode, true);
}

int io_vusr(varan* v, int16_t* ind, int n, res_u* value, res_u* mode) {
    const int rc = io_utf16(v, ind, n, value, mode, true);
    // The call follows only a write that succeeded, after the new text is in place; reads and
    // clears do not trigger it.
    if (rc >= 0 && io_mode(value, mode) == 'w') tvf_setusers(0);
    return rc;
}

int io_rdstu(varan* v, int16_t* ind, int n, res_u* value, res_u* mode) {
    // Only reads get past this line, so the convert flag passed below never comes into play.
    if (io_mode(value, mode) != 'r') return read_only_error(v);
    return io_utf16(v, ind, n, value, mode, false);
}

int io_rob(varan* v, int16_t* ind, int n, res_u* value, res_u* mode) {
    // The subscript is the row number in an outside table and no address is computed; the error of
    // a bad subscript is returned as it is.
    const int row = element_index(v, ind, n);
    if (row < 0) return row;
    const char m = io_mode(value, mode);
    // An empty text is how a row is cleared, through the same setter as a write.
    if (m == 'z') return setrob(row, "");
    if (m == 'r') {
        char folder[256] = {};
        getrob(row, folder);
        return give_text(value, folder, sizeof folder);
    }
    // Cut to what an alias holds on a character boundary, so that it reads back as UTF-8.
    char text[sizeof s_reptvl::alias];
    const int rc = take_text(v, value, text, sizeof text);
    if (rc < 0) return rc;
    return setrob(row, text);
}

// Keeps three program names, selected by subscripts 0 to 2. Reads and writes need exactly one
// subscript; the range is checked here because the table is addressed directly and not through
// element().
int io_hgp(varan* v, int16_t* ind, int n, res_u* value, res_u* mode) {
    const char m = io_mode(value, mode);
    if (m == 'z' && n == 0) {
        std::memset(Hgpprg, 0, sizeof Hgpprg);
        return 0;
    }
    if (n != 1 || ind == nullptr || ind[0] < 0 || ind[0] > 2) return err_tvl(8, "%.64s", v->name);
    char* entry = Hgpprg[ind[0]];
    if (m == 'z') {
        std::memset(Hgpprg, 0, sizeof Hgpprg);
        return 0;
    }
    if (m == 'r') return give_text(value, entry, sizeof Hgpprg[0]);
    char text[sizeof Hgpprg[0]];
    const int rc = take_text(v, value, text, sizeof text);
    if (rc < 0) return rc;
    // Zeroing the entry and copying at most 254 bytes keeps a terminator in the last of its 255
    // bytes.
    std::memset(entry, 0, sizeof Hgpprg[0]);
    std::memcpy(entry, text, strnlen(text, sizeof Hgpprg[0] - 1));
    tvl::log::trace(tvl::log::GENERAL, "set hangup program %i='%s'", ind[0], entry);
    return 0;
}

// Routes writes and clears to a setter, which is therefore required, and reads to a getter or,
// when there is none, to the 32-bit integer at the variable's address. Unlike io_long, a write
// takes integers only and converts nothing.
int io_GetSet(varan* v, int16_t* ind, int n, res_u* value, res_u* mode, sysvar_setter setter,
              sysvar_getter getter) {
    const char m = io_mode(value, mode);
    int rc = 0;
    if (m == 'r') {
        if (getter != nullptr) {
            value->type = TYP_INTEGER;
            value->int_val = getter();
        } else {
            rc = io_short_or_long(v, ind, n, value, mode, false);
        }
    } else if (m == 'w' && value->type != TYP_INTEGER) {
        rc = err_tvl(10, "%.64s", v->name);
    } else if (m == 'w' && (value->int_val < INT32_MIN || value->int_val > INT32_MAX)) {
        rc = err_tvl(13, "%s=%lld", v->name, static_cast<long long>(value->int_val));
    } else {
        // A clear calls the setter with 0. Positive results are folded into 0, so callers see only
        // success or a negative error.
        rc = setter(m == 'w' ? static_cast<int>(value->int_val) : 0);
        if (rc > 0) rc = 0;
    }
    tvl::log::trace(tvl::log::GENERAL, "io_GetSet return:%d", rc);
    return rc;
}

namespace {

// The limits are read and written in bytes. The managers take KiB and keep bytes in 32 bits: a
// byte count is rounded up to whole KiB, and a limit they cannot hold is refused, not wrapped.
constexpr int64_t LIMIT_BYTES_MAX = int64_t{UINT32_MAX >> 10} << 10;

// Differs from io_GetSet in its unit and range: it accepts byte counts above the signed 32-bit
// range and hands KiB to the setter. Reads return the getter's number without conversion.
int limit(varan* v, int16_t* ind, int n, res_u* value, res_u* mode, int (*setter)(uint32_t),
          uint32_t (*getter)()) {
    const char m = io_mode(value, mode);
    int rc = 0;
    if (m == 'r') {
        // The subscript is checked though no element is read, so a bad one still gives error 8.
        if (element_index(v, ind, n) < 0) {
            rc = status();
        } else {
            value->type = TYP_INTEGER;
            value->int_val = getter();
        }
    } else if (m == 'w' && value->type != TYP_INTEGER) {
        rc = err_tvl(10, "%.64s", v->name);
    } else if (m == 'w' && (value->int_val < 0 || value->int_val > LIMIT_BYTES_MAX)) {
        rc = err_tvl(50, "Cannot change max memory usage to %lld (current value : %u)",
                     static_cast<long long>(value->int_val), getter());
    } else {
        const int64_t bytes = m == 'w' ? value->int_val : 0;
        // Adding 1023 before the shift rounds up: 1 byte gives 1 KiB, 1024 gives 1 and 1025 gives
        // 2. The range test above keeps the result within what the setter takes.
        rc = setter(static_cast<uint32_t>((bytes + 1023) >> 10));
        if (rc > 0) rc = 0;
    }
    tvl::log::trace(tvl::log::GENERAL, "io_GetSet return:%d", rc);
    return rc;
}

}  // namespace

int io_maxmem(varan* v, int16_t* ind, int n, res_u* value, res_u* mode) {
    return limit(v, ind, n, value, mode, setmem, maxmem);
}

int io_maxheap(varan* v, int16_t* ind, int n, res_u* value, res_u* mode) {
    return limit(v, ind, n, value, mode, obj_setmem, obj_maxmem);
}

int io_tvlmso(varan* v, int16_t* ind, int n, res_u* value, res_u* mode) {
    // No getter is given, so a read returns the integer stored at the variable's address while a
    // write goes to ini_tvf.
    return io_GetSet(v, ind, n, value, mode, ini_tvf, nullptr);
}

int io_rdclb(varan* v, int16_t* ind, int n, res_u* value, res_u* mode) {
    if (io_mode(value, mode) != 'r') return read_only_error(v);
    unsigned char* at = element(v, ind, n, 'r');
    if (at == nullptr) return status();
    // Other reads here pass 0 as the third argument; a long text passes the handle of instance
    // buffer 1, the same one that ini_varsys stores as the class's link.
    return vad2rs(value, at, BUFFER_ONE, TYP_CLBFILE, v->length, 0);
}
