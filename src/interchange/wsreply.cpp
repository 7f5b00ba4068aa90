/*
 * Writes the reply of a served web-service call to its channel. A normal reply is a value block,
 * an argument block, the timing block where the protocol has one, and a closing req_ex; an error
 * reply keeps that sequence with WS_NO_VALUE for the first two. Arguments are written element by
 * element, and a referenced object leads back to its member variables, so the functions recurse.
 * The ws_objects lists are shared along this path: they number the objects met and hold those
 * being written, which stops cycles. Elements are collected in memory first, because their count
 * and length go ahead of them.
 */
#include "interchange/wsreply.h"

#include <algorithm>
#include <cstring>

#include "comm/classes.h"
#include "comm/request.h"
#include "comm/varaccess.h"
#include "comm/wsmsg.h"
#include "foundation/cbu.h"
#include "foundation/errors.h"
#include "interchange/wslog.h"
#include "values/layout.h"
#include "values/result.h"

namespace {

constexpr int RECORD_MAX = 1501;        // typed value record of an element
constexpr int RETURN_RECORD_MAX = 1497; // typed value record of the return value
constexpr int MODE_CHANGEABLE = 102;

void put_u16(std::string& out, int v) {
    out += static_cast<char>((v >> 8) & 255);
    out += static_cast<char>(v & 255);
}
void put_u32(std::string& out, uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((v >> shift) & 255);
}

void element_head(std::string& out, int protocol, int level, int number, int index) {
    if (protocol >= WS_PROTO_LEVEL) put_u16(out, level);
    put_u16(out, number);
    put_u16(out, index);
}

// Typed value record of the value, at most `max` bytes.
int typed_record(std::string& out, res_u* value, int max) {
    unsigned char record[RECORD_MAX];
    const int n = rs2akp(record, std::min<int>(max, sizeof record), value, 0);
    if (n < 0) return n;
    if (n == 0) return err_tvl(50, "value of type %d longer than its %d-byte record",
                               static_cast<int>(value->type), max);
    out.append(reinterpret_cast<const char*>(record), static_cast<size_t>(n));
    return 0;
}

// 1-based position in a list, 0 when absent.
int class_position(const ws_objects& lists, uint32_t code) {
    const auto it = std::find(lists.classes.begin(), lists.classes.end(), code);
    return it == lists.classes.end() ? 0 : static_cast<int>(it - lists.classes.begin()) + 1;
}
int object_position(const ws_objects& lists, uint64_t id) {
    for (size_t i = 0; i < lists.objects.size(); ++i)
        if ((lists.objects[i] & 0xFFFF) == (id & 0xFFFF)) return static_cast<int>(i) + 1;
    return 0;
}

// The class of variables describing the objects of a type code: the object class declared
// with it.
int object_class(uint32_t type) {
    for (int cls = 1; cls < CLASS_ENTRIES; ++cls) {
        const s_cls* c = live_class(cls);
        if (c != nullptr && c->family == 9 && static_cast<uint32_t>(c->object_type) == type) return cls;
    }
    return 0;
}

// The object's flag byte, or null when the object's buffer does not hold it.
unsigned char* object_flags(uint64_t object, int cls) {
    const s_cls* c = live_class(cls);
    unsigned char* base = object != 0 ? cbu_bu(object) : nullptr;
    // The flag byte follows the used bytes of the object's buffer: with 40 used it is at offset
    // 40, and the buffer must be at least 41 long.
    if (c == nullptr || base == nullptr || c->used < 0 || c->used >= cbu_len(object)) return nullptr;
    return base + c->used;
}

// A reference element: the class and object by position.
void reference_record(std::string& out, int class_pos, int object_pos) {
    out += static_cast<char>(class_pos & 255);
    out += '\0';
    put_u32(out, 0);
    put_u32(out, static_cast<uint32_t>(object_pos));
}

// Indexes of element i (row-major, the last dimension fastest).
void indexes_of(int i, int ndim, const int16_t* sizes, const int16_t* lows, int16_t* out) {
    for (int d = ndim - 1; d >= 0; --d) {
        // For sizes 2 and 3 with lows 0, i = 4 gives 4 % 3 = 1 for the last index and 4 / 3 = 1
        // for the first. A size of 0 is taken as 1 so that the division holds.
        const int size = std::max<int>(sizes[d], 1);
        out[d] = static_cast<int16_t>(lows[d] + i % size);
        i /= size;
    }
}

// Writes one reference element and, for an object new to the lists or one changed and not yet
// sent, its members after it. A null reference goes as an ordinary typed record, or not at all
// when flags show it unchanged and the variable is not of an object class.
int send_reference(res_u* value, std::string& out, int protocol, bool has_flags,
                   unsigned char flag, bool object_kind, ws_objects& lists, int level,
                   int* counter, const std::string& head) {
    if (value->obj_ref == 0) {
        if (has_flags && !object_kind && flag == 0) return 0;
        std::string element = head;
        const int st = typed_record(element, value, RECORD_MAX);
        if (st < 0) return st;
        out += element;
        ++*counter;
        return 0;
    }
    const uint32_t code = value->obj_type;
    const uint64_t object = value->obj_ref;
    const int cls = object_class(code);
    if (cls == 0) return err_tvl(26, "no object class of type %u", code);
    int position = object_position(lists, object);
    bool members = false;
    if (position == 0) {
        // Listed before its members are written, so that a reference back to it from below finds a
        // position, and objects met among the members get later ones.
        lists.objects.push_back(object);
        position = static_cast<int>(lists.objects.size());
        members = true;
    } else {
        const unsigned char* f = object_flags(object, cls);
        const unsigned char mark = f != nullptr ? *f : 0;
        // The members of a listed object go only when it is marked WS_OBJECT_CHANGED and not
        // WS_OBJECT_SENT; serialize_back_object sets the latter once it succeeds, so a further
        // reference goes by position alone. An object without a flag byte counts as unchanged.
        const bool by_position = (mark & WS_OBJECT_SENT) != 0 || (mark & WS_OBJECT_CHANGED) == 0;
        if (by_position && has_flags && flag == 0) return 0;
        members = !by_position;
    }
    out += head;
    reference_record(out, class_position(lists, code), position);
    ++*counter;
    return members ? serialize_back_object(object, cls, out, protocol, lists, level, counter) : 0;
}

}  // namespace

int serialize_back_variable(varan* var, int sent, int number, std::string& out, int protocol,
                            const std::string_view* flags, ws_objects& lists, int level,
                            int* counter) {
    int16_t sizes[4] = {1, 1, 1, 1};
    int16_t lows[4] = {};
    int st = give_vrange(var, sizes, lows, 4, 1);
    if (st < 0) return st;
    const int ndim = var->ndim;
    int64_t count = 1;
    for (int d = 0; d < std::max(ndim, 1); ++d) count *= std::max<int>(sizes[d], 0);
    if (count <= 0) return 0;

    const bool references = isClassType(static_cast<uint16_t>(var->type));
    const bool dynamic = dynamic_or_static(var) != 0;
    const bool object_kind = cl_inf(var->class_index, 7) == 9;
    for (int i = 0; i < count; ++i) {
        // Byte i + 1 of the flags; a byte the text does not hold counts as 0.
        const unsigned char flag =
            flags != nullptr && i < sent && static_cast<size_t>(i) + 1 < flags->size()
                ? static_cast<unsigned char>((*flags)[static_cast<size_t>(i) + 1])
                : 0;
        // Without flags every element goes. References always pass, since send_reference decides
        // on them itself, and a dynamic array that was passed with 3 elements and now has 5 sends
        // elements 3 and 4 without looking at flags.
        if (!(flags == nullptr || references || flag != 0 || (dynamic && i >= sent))) continue;

        int16_t idx[4];
        indexes_of(i, std::max(ndim, 1), sizes, lows, idx);
        const int n = ndim == 0 ? 0 : ndim;
        std::string head;
        element_head(head, protocol, level, number, i);
        if (object_kind && getvbit(var, n, idx, nullptr) == 0) {
            out += head;
            out.append(3, '\0');
            ++*counter;
            continue;
        }
        tvl::result value{};
        auto* v = reinterpret_cast<res_u*>(&value);
        st = get_value(var, idx, n, v);
        if (st >= 0) {
            if (references) {
                st = send_reference(v, out, protocol, flags != nullptr, flag, object_kind, lists,
                                    level, counter, head);
            } else {
                // A value that cannot be written leaves no head behind.
                std::string element = head;
                if (var->type == TYP_BLBFILE || var->type == TYP_CLBFILE) {
                    st = wl_clb(element, v);
                } else if (var->type == TYP_SHORTINT) {
                    element += static_cast<char>(TYP_SHORTINT - 256);
                    element += '\0';
                    put_u16(element, static_cast<int>(value.int_val));
                } else {
                    st = typed_record(element, v, RECORD_MAX);
                }
                if (st >= 0) {
                    out += element;
                    ++*counter;
                }
            }
        }
        value.releaseGroup();
        if (st < 0) return st;
    }
    return 0;
}

// Writes all members of one object, one level deeper, with the member's place in the class as its
// number. lists.path holds the objects being written, from the outermost inward; meeting one of
// them again is an error, as the recursion might not end. Every exit after the push removes the
// entry.
int serialize_back_object(uint64_t object, int cls, std::string& out, int protocol,
                          ws_objects& lists, int level, int* counter) {
    s_cls* c = live_class(cls);
    if (c == nullptr) return err_tvl(7, "%s", "serialize_back_object");
    if (std::find(lists.path.begin(), lists.path.end(), object) != lists.path.end())
        return err_tvl(WS_SERIALIZATION, "%s", "serialize_back_object: reference cycle");
    lists.path.push_back(object);
    for (int m = 0; m < c->var_count; ++m) {
        varan* v = &c->vars[m];
        // The class's member descriptor is shared by its objects, so it is pointed at this object
        // for the call and set back afterwards; an object of the same class nested below would
        // otherwise leave its own instance here.
        const uint64_t saved = v->instance;
        v->instance = object;
        const int st = serialize_back_variable(v, 0, m, out, protocol, nullptr, lists, level + 1,
                                               counter);
        v->instance = saved;
        if (st < 0) {
            lists.path.pop_back();
            return st;
        }
    }
    lists.path.pop_back();
    if (unsigned char* f = object_flags(object, cls)) *f |= WS_OBJECT_SENT;
    return 0;
}

// Sends the whole reply. A value that cannot be written into a block is remembered in first_error
// and the reply still goes out with all its blocks, the error being returned at the end; a failed
// channel write returns at once, without the blocks that remain.
int wsretu(int ids, const s_aws* aws, const std::vector<std::string>& flags, res_u* value,
           const s_dcb* elapsed, const s_dcb* runtime, const s_arg_def* descriptors,
           ws_objects& lists) {
    const int protocol = getProtocolVersion(ids);
    int first_error = 0;
    const auto keep = [&first_error](int st) {
        if (st < 0 && first_error == 0) first_error = st;
    };

    std::string block(4, '\0');
    if (value == nullptr) {
        block += std::string(2, '\0');
    } else if (value->type == TYP_BLBFILE || value->type == TYP_CLBFILE) {
        keep(wl_clb(block, value));
    } else {
        keep(typed_record(block, value, RETURN_RECORD_MAX));
    }
    if (block.size() == 4) block += std::string(2, '\0');  // a value that could not be written
    const uint32_t value_length = static_cast<uint32_t>(block.size() - 4);
    // Fills the four bytes kept at the front, high byte first. A call without a value sends 0 0 0
    // 2 and then two zero bytes.
    for (int i = 0; i < 4; ++i) block[i] = static_cast<char>(value_length >> (24 - 8 * i));
    int st = wl_req(ids, block.data(), static_cast<int>(block.size()));
    if (st < 0) return st;

    std::string elements;
    int counter = 0;
    for (int i = 0; aws->args != nullptr && aws->args[i].kind != 0; ++i) {
        const param& p = aws->args[i];
        if (p.mode != MODE_CHANGEABLE || p.var == nullptr) continue;
        const bool has_flags = static_cast<size_t>(i) < flags.size() && !flags[i].empty();
        const bool references = isClassType(static_cast<uint16_t>(p.var->type));
        // A reference argument goes on even without a change flag: the object's members may have
        // changed while the variable still refers to the same object.
        if (!(has_flags && flags[i][0] != 0) && !references) continue;
        const std::string_view f = has_flags ? std::string_view(flags[i]) : std::string_view();
        const int sent = descriptors != nullptr && i < aws->count ? descriptors[i].count : 0;
        keep(serialize_back_variable(p.var, sent, i, elements, protocol, has_flags ? &f : nullptr,
                                     lists, 0, &counter));
    }
    std::string head;
    if (protocol >= WS_PROTO_COUNT32)
        put_u32(head, static_cast<uint32_t>(counter));
    else
        put_u16(head, counter);
    std::string args;
    // The length counts the counter field as well as the elements: with no elements and a 32-bit
    // counter it is 4.
    put_u32(args, static_cast<uint32_t>(head.size() + elements.size()));
    args += head;
    args += elements;
    st = wl_req(ids, args.data(), static_cast<int>(args.size()));
    if (st < 0) return st;

    if (protocol >= WS_PROTO_LOG) {
        st = wr_log(ids, aws->log_flags, elapsed, runtime);
        if (st < 0) return st;
    }
    st = req_ex(ids);
    return st < 0 ? st : first_error;
}

// Ends a call that has no result to send: one WS_NO_VALUE stands for the value block and one for
// the argument block, then the closing steps are those of wsretu. The run time is passed as null,
// so its entry is two zero bytes whatever log_flags asks.
int wserro(int ids, uint32_t log_flags, const s_dcb* elapsed) {
    for (int block = 0; block < 2; ++block) {
        const int st = wl_req(ids, WS_NO_VALUE, sizeof WS_NO_VALUE);
        if (st < 0) return st;
    }
    if (getProtocolVersion(ids) >= WS_PROTO_LOG) {
        const int st = wr_log(ids, log_flags, elapsed, nullptr);
        if (st < 0) return st;
    }
    return req_ex(ids);
}
