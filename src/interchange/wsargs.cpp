// The argument variables of a served web-service call: made from the descriptors, filled from
// the value stream, and watched while the label runs (changed and presence flags).
#include <algorithm>
#include <cstring>

#include "comm/accessor.h"
#include "comm/classes.h"
#include "comm/varaccess.h"
#include "foundation/errors.h"
#include "interchange/execws.h"
#include "interp/target.h"
#include "values/convert.h"
#include "values/layout.h"

// Change flags of the call being served, one string for each argument: byte 0 tells that something
// changed, byte p + 1 that element p did. While this is null, changed_flags finds nothing and
// wsflag stores values without recording them.
std::vector<std::string>* Flgvlu = nullptr;
// Tells for each argument which elements were passed; while it is null, wsvarinit_f answers 0.
std::vector<presence_bitmap>* Flgvli = nullptr;

namespace {

constexpr int BLOB_HEAD = 6;  // type byte, one byte, u32 length

int serialization(const char* where) { return err_tvl(WS_SERIALIZATION, "%s", where); }

uint32_t get_be32(const unsigned char* p) {
    return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
           static_cast<uint32_t>(p[2]) << 8 | p[3];
}

// 0-based position of the element the indexes designate.
int element_position(const varan* var, const int16_t* indexes, int n) {
    return n > 0 ? indexes[0] - var->low : 0;
}

// The changed flags of the argument that var is, null when var is none of the call served.
std::string* changed_flags(const varan* var) {
    // argument is 1-based, with 0 for a variable that is no argument. The accessor test also
    // excludes a variable whose accessor without_accessor has taken off, so marking has to wait
    // until it is back.
    if (var->argument == 0 || var->accessor != wsflag || Flgvlu == nullptr ||
        var->argument > Flgvlu->size())
        return nullptr;
    return &(*Flgvlu)[var->argument - 1];
}

// Sets byte 0 and byte position + 1; a dynamic array's flags grow with the elements written.
void mark_changed(const varan* var, int position) {
    std::string* flags = changed_flags(var);
    if (flags == nullptr || flags->empty()) return;
    (*flags)[0] = 1;
    if (position < 0) return;
    const size_t at = static_cast<size_t>(position) + 1;
    // For a dynamic array passed with 3 elements the string has 4 bytes; a write at position 9
    // makes at 10 and grows the string to 11, with zeros between. A fixed array's string already
    // covers its dimension.
    if (at >= flags->size() && var->dim == DYNAMIC_SIZE && at <= DYNAMIC_SIZE) flags->resize(at + 1);
    if (at < flags->size()) (*flags)[at] = 1;
}

// Runs the storage operation with the accessor out of the way.
template <class F>
int without_accessor(varan* var, F&& op) {
    const var_accessor saved = var->accessor;
    var->accessor = nullptr;
    const int st = op();
    // Put back whatever op returned: without wsflag here changed_flags would no longer recognise
    // the argument, and later writes would go unrecorded.
    var->accessor = saved;
    return st;
}

// One element of the stream into var at the indexes (n of them).
int read_element(const char* name, varan* var, int16_t* indexes, int n, ws_stream& in) {
    const int left = in.length - in.position;
    const unsigned char* at = in.values + in.position;
    if (left < 2) return serialization("value record past the value block");
    const unsigned type = at[0] + 256u;
    if (type == TYP_BLBFILE || type == TYP_CLBFILE) {
        if (left < BLOB_HEAD) return serialization("blob record past the value block");
        const uint32_t length = get_be32(at + 2);
        // left is at least BLOB_HEAD here, so the subtraction cannot go negative and turn into a
        // huge unsigned bound.
        if (length > static_cast<uint32_t>(left - BLOB_HEAD))
            return serialization("blob longer than the value block");
        tvl::result value{};
        auto* v = reinterpret_cast<res_u*>(&value);
        int st = 0;
        if (type == TYP_BLBFILE) {
            // The record's length and bytes are the blob as it is stored: used in place.
            value.type = TYP_BLBFILE;
            value.blob = const_cast<unsigned char*>(at + 2);
        } else {
            st = value.allocateClob(static_cast<int>(length) + 1, "execws");
            if (st >= 0) {
                value.type = TYP_CLBFILE;
                st = value.copyStringUtf(
                    std::string_view(reinterpret_cast<const char*>(at + BLOB_HEAD), length));
            }
        }
        // Stored with the class's instance buffer, so that what passes the field's inline room
        // overflows into its extents instead of being cut.
        if (st >= 0) st = assign(var, indexes, n, v);
        // The blob pointer leads into the value block, which this result does not own, so it is
        // cleared before the release.
        if (type == TYP_BLBFILE) value.blob = nullptr;
        value.releaseGroup();
        if (st < 0) return st;
        // The stream moves on only after the element was stored: 10 bytes of data advance it by
        // 16, the head included.
        in.position += static_cast<int>(length) + BLOB_HEAD;
        return 0;
    }
    const int size = siz_kb(at);
    if (size > left) return serialization("value record longer than the value block");
    tvl::result value{};
    auto* v = reinterpret_cast<res_u*>(&value);
    int st = akp2rs(v, at, 0);
    if (st >= 0) st = assign_optvllisten(var, indexes, n, v);
    value.releaseGroup();
    if (st < 0) {
        if (st == -8) return err_tvl(8, "%.64s", name);
        return st;
    }
    in.position += size;
    return 0;
}

}  // namespace

// Stores the next count records of the stream at consecutive indexes from base, stopping at the
// first failure with the earlier elements already stored. A variable without dimensions takes only
// index 0: a second value, or a base other than 0, is error 8.
int populate_variable(const char* name, varan* var, int count, int base, ws_stream& in,
                      presence_bitmap* present) {
    const bool object_kind = cl_inf(var->class_index, 7) == 9;
    for (int i = 0; i < count; ++i) {
        if (present != nullptr) present->mark(static_cast<uint32_t>(i));
        // For a variable of an object class, a zero type byte stands for an element without a
        // value: three bytes are skipped and the variable's element stays as it was.
        // serialize_back_variable writes the same three bytes.
        if (object_kind && in.position < in.length && in.values[in.position] == 0) {
            if (in.length - in.position < 3) return serialization("absent element past the block");
            in.position += 3;
            continue;
        }
        int16_t index[1] = {static_cast<int16_t>(base + i)};
        const int n = var->ndim == 0 ? 0 : 1;
        if (n == 0 && base + i != 0) return err_tvl(8, "%.64s", name);
        const int st = read_element(name, var, index, n, in);
        if (st < 0) return st;
    }
    return 0;
}

// Makes the variables _WSGUMENT0, _WSGUMENT1 and so on in class cls, one for each descriptor, and
// fills each at once, because the value records lie in argument order in the stream. A failure
// returns in the middle and leaves the variables made so far in the class.
int crewsp(int protocol, int cls, const s_arg_def* descriptors, int count, ws_stream& in,
           ws_arguments* out, param* args) {
    out->changed.assign(static_cast<size_t>(count), std::string());
    out->present.assign(static_cast<size_t>(count), presence_bitmap{});
    char name[VAR_NAME_MAX + 1];
    int64_t storage = 0;
    for (int i = 0; i < count; ++i) {
        const s_arg_def& d = descriptors[i];
        unsigned type = d.type;
        if (protocol < WS_PROTO_TYPE_WORD) {
            // The type is that of the first value record.
            if (in.position >= in.length) return serialization("argument type past the block");
            type = in.values[in.position] + 256u;
        }
        const bool reference = type == TYP_INSTANCE || isClassType(static_cast<uint16_t>(type));
        // References need the class table, which comes from protocol 68.
        if (reference && protocol < WS_PROTO_LEVEL)
            return serialization("object reference before protocol 68");
        if (reference) type = TYP_INSTANCE;
        int length = d.length;
        if ((type == TYP_CHAR || type == TYP_CHARU) && length == 0) length = 255;
        if (d.dimension == 0 || d.count > WS_DYNAMIC ||
            (d.dimension != WS_DYNAMIC && d.count > d.dimension))
            return err_tvl(8, "argument %d: %d elements of %d", i, d.count, d.dimension);
        // Every element passed takes at least two bytes of the value block.
        if (d.count > (in.length - in.position) / 2)
            return serialization("more elements passed than the value block holds");
        std::snprintf(name, sizeof name, "_WSGUMENT%i", i);
        const int16_t sizes[1] = {static_cast<int16_t>(d.dimension)};
        const int16_t lows[1] = {0};
        const int ndim = d.dimension == 1 ? 0 : 1;
        const int declared = nboct(type, length, sizes, ndim);
        if (declared < 0) return declared;
        // The sum is 64-bit and tested before cre_var, so the argument that would pass the limit
        // is turned down before its variable is made.
        storage += declared;
        if (storage > WS_STORAGE_MAX)
            return serialization("arguments declare more storage than a call may hold");
        int st = cre_var(cls, name, type, length, sizes, lows, ndim, nullptr, 0, 0);
        if (st < 0) return st;
        varan* var = cher_var(cls, name);
        if (var == nullptr) return Errtvl != 0 ? -Errtvl : -6;
        var->argument = static_cast<uint16_t>(i + 1);
        // One byte for the whole argument and one for each element: a scalar gets 2, a fixed array
        // of 10 gets 11, a dynamic array passed with 3 elements gets 4.
        const int flags = (d.dimension == WS_DYNAMIC ? d.count : d.dimension) + 1;
        out->changed[static_cast<size_t>(i)].assign(static_cast<size_t>(flags), '\0');
        presence_bitmap& present = out->present[static_cast<size_t>(i)];
        present.count = d.count;
        present.bits.assign(d.count / 8 + 1, 0);
        st = reference ? populate_reference(cls, name, var, d.count, 0, in, out->references,
                                            &present, true)
                       : populate_variable(name, var, d.count, 0, in, &present);
        if (st < 0) return st;
        var = cher_var(cls, name);
        if (var == nullptr) return Errtvl != 0 ? -Errtvl : -6;
        // Attached only after filling, so that storing the passed values does not count as a
        // change. The lookup is repeated first because populate_reference can move descriptors.
        var->accessor = wsflag;
    }
    // Creating variables may have moved the descriptors: each is found again by name.
    for (int i = 0; i < count; ++i) {
        std::snprintf(name, sizeof name, "_WSGUMENT%i", i);
        varan* var = cher_var(cls, name);
        if (var == nullptr) return Errtvl != 0 ? -Errtvl : -6;
        args[i].var = var;
        args[i].kind = 309;
        // The mode wsretu requires (MODE_CHANGEABLE) before it sends an argument back.
        args[i].mode = 102;
        // An array goes whole: its one dimension from its lowest index, 32767 when unbounded.
        if (var->ndim != 0) {
            args[i].ndim = 1;
            args[i].low[0] = var->low;
            args[i].size[0] = static_cast<int16_t>(descriptors[i].dimension);
        }
    }
    return 0;
}

// Reads pass straight to storage; a write is judged by the stored value before and after it; every
// other mode resets through raz_var. The storage call comes first and the marking after it, since
// changed_flags needs the accessor back in place.
int wsflag(varan* var, int16_t* indexes, int n, res_u* value, res_u* mode) {
    const char m = get_io_mode(value, mode);
    const int position = element_position(var, indexes, n);
    if (m == 'r')
        return without_accessor(var, [&] { return get_value(var, indexes, n, value); });
    if (m == 'w') {
        tvl::result before{}, after{};
        int st = without_accessor(var, [&] {
            int rc = get_value(var, indexes, n, reinterpret_cast<res_u*>(&before));
            if (rc >= 0) rc = assign(var, indexes, n, value);
            // The value is read back so that the comparison is between stored forms, not with the
            // value as given; storing what was already there is then no change.
            if (rc >= 0) rc = get_value(var, indexes, n, reinterpret_cast<res_u*>(&after));
            return rc;
        });
        if (st >= 0) {
            // A comparison that fails counts as a change, so the element is sent back rather than
            // dropped.
            int differ = 1;
            if (cmp_exp(reinterpret_cast<res_u*>(&before), reinterpret_cast<res_u*>(&after),
                        &differ) < 0)
                differ = 1;
            if (differ != 0) mark_changed(var, position);
        }
        before.releaseGroup();
        after.releaseGroup();
        return st < 0 ? (st == -8 ? err_tvl(8, "%.64s", var->name) : st) : 0;
    }
    const int st = without_accessor(var, [&] { return raz_var(var, indexes, n); });
    if (st < 0) return st == -8 ? err_tvl(8, "%.64s", var->name) : st;
    if (n > 0 || var->ndim == 0) {
        mark_changed(var, position);
    } else if (std::string* flags = changed_flags(var)) {
        std::fill(flags->begin(), flags->end(), '\1');
    }
    return 0;
}

int setvlu(varan* var, int index) {
    if (var == nullptr) return 0;
    mark_changed(var, var->ndim == 0 ? 0 : index - var->low);
    return 0;
}

// Gives 1 when the element that the cell refers to was passed in the call, else 0. The variable is
// resolved to its owner through recup_ovar2, and the owner's argument number selects the bitmap; a
// variable that is no argument gives 0, not an error.
int wsvarinit_f(res_u* value, grctx* program, s_exp* cell) {
    const int node = cell->header;
    s_exp* reference = node > 0 && static_cast<uint32_t>(node) <= program->gr_exp.gc_cmx
                           ? gt_exp(program, node)
                           : nullptr;
    if (!is_reference_cell(reference)) return err_tvl(26, "%s", "wsvarinit");
    target element;
    int st = getVariable(program, reference, &element.var, &element.count, element.indexes);
    if (st < 0) return st;
    if (element.count > 1) return err_tvl(55, "%.64s", element.var->name);
    int16_t indexes[VAR_MAX_INDEXES] = {};
    std::copy(std::begin(element.indexes), std::end(element.indexes), std::begin(indexes));
    int n = element.count;
    const varan* owner = recup_ovar2(element.var, indexes, &n);
    if (owner == nullptr) return err_tvl(26, "%.64s", element.var->name);
    int passed = 0;
    if (owner->argument != 0 && Flgvli != nullptr && owner->argument <= Flgvli->size()) {
        const presence_bitmap& present = (*Flgvli)[owner->argument - 1];
        const int position = element_position(owner, indexes, n);
        if (present.count != 0 && position >= 0)
            passed = present.present(static_cast<uint32_t>(position)) ? 1 : 0;
    }
    value->type = TYP_INTEGER;
    value->int_val = passed;
    return 0;
}

// Appends one 8-byte descriptor: four 16-bit words, high byte first, so a size of 300 is written
// as bytes 1 and 44. Every class type is written as WS_REFERENCE.
void datadescr2binaryflow(std::string& out, int dimension, int count, int size, int type) {
    if (isClassType(static_cast<uint16_t>(type))) type = WS_REFERENCE;
    for (int word : {dimension, count, size, type}) {
        out += static_cast<char>((word >> 8) & 255);
        out += static_cast<char>(word & 255);
    }
}
