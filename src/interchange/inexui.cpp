/*
 * Runs a call from a statement or an expression on a partner, either the connected client or
 * another server reached through a sequential link, and brings back its result, changed arguments,
 * errors and timings. inexui picks the partner, evaluates the label and arguments, and has
 * build_blocks flatten them into descriptor and value blocks, with class and structure blocks for
 * object references. One of the execui functions then sends the request and reads the answer up to
 * the final value. After that inexui takes the output block, the timing record and, for a server,
 * the closing dialogue, in that order, because they share one stream and a message left unread
 * would put later reads out of step. Remote errors gather meanwhile in the global
 * Optvllisten_errors, which is swapped for the length of the exchange.
 */
#include "interchange/inexui.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "comm/channel.h"
#include "comm/request.h"
#include "comm/sysvar.h"
#include "comm/varaccess.h"
#include "comm/wsmsg.h"
#include "eval/calc.h"
#include "foundation/cbu.h"
#include "eval/evalvar.h"
#include "eval/maxtab.h"
#include "foundation/errors.h"
#include "foundation/log.h"
#include "foundation/memgroup.h"
#include "foundation/utf.h"
#include "interchange/callws.h"
#include "interchange/execws.h"
#include "interp/calls.h"
#include "interp/cells.h"
#include "interp/debugvars.h"
#include "interp/errbuiltins.h"
#include "interp/optvllisten.h"
#include "interp/uiservices.h"
#include "interp/value.h"
#include "store/toktab.h"
#include "tables/seqio.h"
#include "ui/dlgstmt.h"
#include "ui/identity.h"
#include "ui/mklook.h"
#include "ui/peerui.h"
#include "ui/request_body.h"
#include "ui/tercom.h"
#include "ui/uireq.h"
#include "values/layout.h"
#include "values/result.h"

namespace {

using tvl::log::SERVER;
using tvl::log::UI;

// Kind of an argument record whose variable receives values back; a record of another kind, or one
// without a variable, is sent by value and its output is skipped.
constexpr int BY_REFERENCE = 309;
constexpr int OPTVLLISTEN_CODE = 212;
constexpr int CHANNEL_NAME_MAX = 8;
constexpr int RECORD_MAX = 1501;
constexpr int SHORT_CLOB_MAX = 254;  // characters of a clob that travels as a type-378 record
constexpr int SHORT_CLOB_SIZE = 255;
constexpr int HEAD_SHORT_MAX = 7;    // a longer result head has the reply-head layout
constexpr int REMOTE_TEXT_UNITS = 256;
constexpr int LOOP_END = 176;        // the peer's end of the call
constexpr int DIALOGUE_END = 115;    // NDGIST: the peer's end of the dialogue
constexpr int ACK_FIN_NODE = 163;    // the peer table's end operation
// Slots from this number on are still measured and skipped in read_timing, so a peer may send more
// of them without breaking the reading.
constexpr int TIMING_SLOTS = 4;
constexpr int DBGDURATION = 108;
constexpr int DBGLOG = 109;

// Integers travel high byte first, whatever the host order, and only the low 16 bits go out: 300
// becomes the bytes 1 and 44. A caller whose count could exceed 65535 has to check it beforehand,
// as build_blocks does.
void put_u16(std::string& out, int v) {
    out += static_cast<char>((v >> 8) & 255);
    out += static_cast<char>(v & 255);
}
void put_u32(std::string& out, uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((v >> shift) & 255);
}
int get_u16(const unsigned char* p) { return p[0] << 8 | p[1]; }
uint32_t get_u32(const unsigned char* p) {
    return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
}

int serialization(const char* what) { return err_tvl(WS_SERIALIZATION, "inexui: %s", what); }

// Declared ahead because the walk is recursive: reference writes an instance through
// serialize_members, which calls serialize_variable, which comes back to reference for members
// that are references themselves.
int reference(res_u* value, int protocol, ui_call_blocks& blocks);

// The groups of one exchange, freed on every way out.
struct owned_group {
    // Stays 0 when no group could be had. Users test it right after construction and return
    // memoryStatus(), and the destructor then has nothing to free.
    uint32_t id = 0;
    explicit owned_group(const char* name)
        : id(tvg_get(nullptr, nullptr, tvg::STACK_BUFFERS, name)) {}
    ~owned_group() {
        if (id != 0) tvg_free(id);
    }
    owned_group(const owned_group&) = delete;
    owned_group& operator=(const owned_group&) = delete;
};

// The remote error list of one exchange, in the exchange's group; the list in place before (an
// exchange run inside a link's dialogue) comes back afterwards.
struct remote_errors {
    // A plain copy of the global list header, put back by the destructor. Exchanges must therefore
    // end in the reverse order of their start, which scoping gives; a copied guard would restore
    // the list twice, hence the deleted copy operations.
    s_gcl saved;
    explicit remote_errors(uint32_t group) : saved(Optvllisten_errors) {
        ini_cl(&Optvllisten_errors, group, sizeof(remote_error), 4, false);
    }
    ~remote_errors() { Optvllisten_errors = saved; }
    remote_errors(const remote_errors&) = delete;
    remote_errors& operator=(const remote_errors&) = delete;
};

// The argument records of an exchange: the groups they own are released on every way out.
struct arguments_release {
    // Points at the caller's list pointer and not at the list, so the guard can be set up before
    // the list is built and still releases whatever the pointer holds at the end, even after a
    // build that failed half way.
    param** list;
    ~arguments_release() {
        if (*list != nullptr) freeArgs(*list);
    }
};

// --- Records -----------------------------------------------------------------------------------

// Characters of a text value, and its UTF-8 form.
int clob_texts(const res_u* value, std::u16string* units, std::string* bytes) {
    *units = resultToU16string(value);
    // The conversion throws on text that has no UTF-8 form; it becomes error 10 here so that no
    // exception passes through the interpreter's status-code callers.
    try {
        *bytes = convert::utf16::utf8(*units);
    } catch (const std::range_error& e) {
        return err_tvl(10, "%s", e.what());
    }
    return 0;
}

// A clob as a type-378 record (fewer than 255 characters) or its long record.
int clob_record(std::string& out, const res_u* value, bool* is_short) {
    std::u16string units;
    std::string bytes;
    const int st = clob_texts(value, &units, &bytes);
    if (st < 0) return st;
    *is_short = units.size() <= SHORT_CLOB_MAX;
    if (*is_short) {
        // The type byte is the type code less 256, so 378 goes out as 122 and readers add 256
        // again. A zero byte in this place can thus mean "no value". The short record is type,
        // character count, the UTF-16 units and a zero unit: three characters take 2 + 6 + 2 = 10
        // bytes.
        out += static_cast<char>(TYP_CHARU - 256);
        out += static_cast<char>(units.size());
        for (char16_t u : units) put_u16(out, u);
        put_u16(out, 0);
        return 0;
    }
    out += static_cast<char>(TYP_CLBFILE - 256);
    // One byte cannot hold the length of a long text, so what tcon returns is clamped to 0..255
    // and the true byte count follows in the next four bytes. by_value reads this second byte back
    // as the size for the descriptor.
    out += static_cast<char>(std::clamp(tcon(TYP_CLBFILE, static_cast<int>(bytes.size())), 0, 255));
    put_u32(out, static_cast<uint32_t>(bytes.size()));
    out += bytes;
    return 0;
}

// The record of one value of type `type` (a Shortint element travels in four bytes).
int value_record(std::string& out, res_u* value, unsigned type) {
    // Needs both the wanted type and the value's own type to be clob. A clob value under another
    // wanted type takes the long form of the next test, whatever its length.
    if (type == TYP_CLBFILE && value->type == TYP_CLBFILE) {
        bool is_short = false;
        return clob_record(out, value, &is_short);
    }
    if (value->type == TYP_BLBFILE || value->type == TYP_CLBFILE) return wl_clb(out, value) < 0 ? -Errtvl : 0;
    if (type == TYP_SHORTINT) {
        out += static_cast<char>(TYP_SHORTINT - 256);
        out += '\0';
        put_u16(out, static_cast<int>(value->int_val));
        return 0;
    }
    unsigned char record[RECORD_MAX];
    const int n = rs2akp(record, sizeof record, value, 0);
    if (n < 0) return n;
    // An empty conversion is made an error: the caller counts one value per call, so a record of
    // no bytes would leave the value count one ahead of the block.
    if (n == 0) return err_tvl(50, "inexui: value of type %d", static_cast<int>(value->type));
    out.append(reinterpret_cast<const char*>(record), static_cast<size_t>(n));
    return 0;
}

void descriptor(std::string& out, int protocol, int dimension, int count, int size, int type) {
    put_u16(out, dimension);
    put_u16(out, count);
    put_u16(out, size);
    put_u16(out, protocol >= WS_PROTO_TYPE_WORD ? type : 0);
}

// Elements a by-reference argument covers: the product of its sizes (a pinned dimension counts
// one); a dynamic array passed whole counts its current size.
int covered_count(const param& p, bool* dynamic) {
    *dynamic = dynamic_or_static(p.var) != 0;
    // A dynamic array has no fixed extent, so maxtab is asked for its current size, held to
    // 0..WS_DYNAMIC. It can be 0 here, whereas the static branch below gives at least 1.
    if (*dynamic) {
        tvl::result size{};
        const int st = maxtab(reinterpret_cast<res_u*>(&size), p.var);
        if (st < 0) return st;
        return static_cast<int>(std::clamp<int64_t>(size.int_val, 0, WS_DYNAMIC));
    }
    int64_t count = 1;
    // Sizes below 1 count as 1, and a scalar with ndim 0 still runs the loop once. Sizes 3 and 0
    // give 3 * 1 = 3 elements; sizes 2 and 3 give 6.
    for (int d = 0; d < std::max<int>(p.ndim, 1); ++d) count *= std::max<int>(p.size[d], 1);
    return static_cast<int>(std::min<int64_t>(count, WS_DYNAMIC));
}

// Indexes of element i of the covered part (the last dimension fastest), and their count.
int element_indexes(const varan* var, const param* covered, int i, int16_t* out) {
    const int ndim = var->ndim;
    if (ndim == 0) return 0;
    // No covered part means a dynamic array or an instance member, both numbered straight from the
    // variable's lower bound through a single index. Callers must not come here this way with
    // several dimensions.
    if (covered == nullptr) {
        out[0] = static_cast<int16_t>(var->low + i);
        return 1;
    }
    // Peels i apart like the digits of a number, starting with the last dimension. With lows 1 and
    // 5, sizes 2 and 3 and i = 4, the last index is 5 + 4 % 3 = 6, i becomes 1, and the first is 1
    // + 1 % 2 = 2. Sending and storing both use this order, so a change here has to suit both
    // directions.
    for (int d = ndim - 1; d >= 0; --d) {
        const int size = std::max<int>(covered->size[d], 1);
        out[d] = static_cast<int16_t>(covered->low[d] + i % size);
        i /= size;
    }
    return ndim;
}

// --- Answers -----------------------------------------------------------------------------------

// One u32-length message of the peer into group.
int message(int channel, uint32_t group, const unsigned char** data, int* length) {
    unsigned char* buffer = nullptr;
    const int n = recv_ZQ_protocol_msg(channel, group, &buffer);
    if (n < 0) return n;
    *data = buffer;
    *length = n;
    return 0;
}

// The value of a value message (a typed value record or a long record; two zero bytes or an
// empty message: no value) into result.
int store_final_value(const unsigned char* data, int length, res_u* result) {
    // The order of the tests matters: the record is measured against the message before any length
    // inside it is used, and instance types are refused before a conversion could turn the bytes
    // into a handle.
    if (length == 0 || data[0] == 0) return 0;
    if (ws_record_size(data, length) < 0) return serialization("final value past its block");
    const unsigned code = data[0] + 256u;
    // An instance handle from the peer would point anywhere in this process.
    if (isClassType(static_cast<uint16_t>(code)) || code == TYP_INSTANCE)
        return serialization("returned instance");
    // A call without a result still has its value message checked; only the storing is dropped.
    if (result == nullptr) return 0;
    tvl::result value{};
    int st;
    if (code == TYP_BLBFILE) {
        // The long record holds the bytes after its length; the value's block has the length in
        // front.
        const uint32_t n = get_u32(data + 2);
        value.res_group = tvg_get(nullptr, nullptr, tvg::MISC_BUFFERS, "inexui");
        value.blob = value.res_group == 0
                         ? nullptr
                         : static_cast<unsigned char*>(
                               tvg_malloc(value.res_group, static_cast<size_t>(n) + 4));
        if (value.blob == nullptr) {
            value.releaseGroup();
            return memoryStatus();
        }
        // Copies from the length field on, so the block starts with the four length bytes as they
        // came, followed by the n bytes: n + 4 in all, the size allocated above. The block has its
        // own group because the message buffer is freed with the exchange's.
        std::memcpy(value.blob, data + 2, static_cast<size_t>(n) + 4);
        value.type = TYP_BLBFILE;
        st = 0;
    } else {
        st = akp2rs(reinterpret_cast<res_u*>(&value), data, code == TYP_CLBFILE ? VAD_UTF8 : 0);
    }
    if (st < 0) {
        value.releaseGroup();
        return st;
    }
    // The old content of result is released only once the new value is complete, so a failed
    // conversion leaves result as it was. The byte copy hands the new group over to result, which
    // is why value is not released on this path.
    reinterpret_cast<tvl::result*>(result)->releaseGroup();
    std::memcpy(static_cast<void*>(result), &value, sizeof value);
    return 0;
}

// A request string at head[*at] (within length): u16 bytes + 2, u16 characters, UTF-8 bytes.
std::u16string head_text(const unsigned char* head, int length, int* at) {
    // With fewer than four bytes left there is no string header, so the text is empty and the
    // position stays. The first word counts two bytes more than the text: a word of 7 means 5
    // bytes of UTF-8, and the position moves on by 4 + 5 = 9.
    if (length - *at < 4) return {};
    const int bytes = get_u16(head + *at) - 2;
    // A length that does not fit sends the position to the end of the head, so that a following
    // read finds no room and gives an empty text too, in place of starting at a wrong offset.
    if (bytes < 0 || bytes > length - *at - 4) {
        *at = length;
        return {};
    }
    std::string text(reinterpret_cast<const char*>(head + *at + 4), static_cast<size_t>(bytes));
    *at += 4 + bytes;
    std::u16string units = convert::utf8::utf16_or_8bit(text);
    // Bounds what a peer can put into an error text; the position has already moved past the whole
    // string, so the cut does not disturb what follows.
    if (units.size() > REMOTE_TEXT_UNITS) units.resize(REMOTE_TEXT_UNITS);
    return units;
}

// --- The peer ----------------------------------------------------------------------------------

// The field designated by the variable reference at node, on the mask page that holds the
// variable: its identity.
int designated_field(grctx* program, int node, s_mis* identity) {
    int page = 0, line = 0;
    char name[257];
    const int st = var_info(program, node, &page, name, &line, MASK_KIND);
    if (st < 0) return st;
    if (istznm_o(page, name, line, identity, nullptr, 0) != 1)
        return err_tvl(6, "Non-existent variable %s", name);
    return 0;
}

// The channel a link names: an abbreviation (a plain one; its name at most 8 characters), or
// the name list's second element (a text).
int channel_name(grctx* program, int name, int abbreviation, std::string* out) {
    // Returns 1 with a name in out, 0 when the link names no channel, and a negative error
    // otherwise. inexui takes the 0 to mean that the call goes to the connected client.
    out->clear();
    if (abbreviation != 0) {
        int kind = 0;
        const char* text = nullptr;
        const int st = cla_dec(program, abbreviation, &kind, &text);
        if (st < 0) return st;
        // Only an abbreviation of kind 0 with a text can name a channel; another one is reported
        // as a missing class, with its name as clag_nom formats it.
        if (kind != 0 || text == nullptr) {
            char bracketed[260];
            clag_nom(program, abbreviation, 0, bracketed);
            return err_tvl(7, "Non-existent class %s", bracketed);
        }
        out->assign(text, strnlen(text, CHANNEL_NAME_MAX));
        return 1;
    }
    const s_exp* first = exp_at(program, name, "inexui");
    if (first == nullptr) return recorded();
    if (first->next == 0) return 0;
    std::string text;
    const int st = eval_text(program, first->next, &text);
    if (st < 0) return st;
    // A second element that evaluates with status 1 is an error and not "no channel"; otherwise a
    // call meant for a server would go to the client.
    if (st == 1) return err_tvl(10, "%s", recup_tok(3, OPTVLLISTEN_CODE));
    out->assign(text, 0, CHANNEL_NAME_MAX);
    return 1;
}

// The connection id of the sequential channel named, or error 131 with its name.
int link_id(const char* channel) {
    const int number = gt_ioa(channel);
    const int cid = number > 0 ? infion(number, 3) : 0;
    // Both a channel that is not open and one without a connection end in error 131, so callers
    // need only test for a negative id.
    return cid > 0 ? cid : err_tvl(NO_COMMUNICATION_RESOURCE, "%s", channel);
}

// A link whose dialogue failed: unbound, closed and freed, the error state cleared.
void drop_link(const char* channel, int cid) {
    reset_cid(channel);
    cl_ioa(channel);
    clocms(cid);
    freecms(cid);
    // Comes last so that errors left by the closing calls are cleared as well. Callers still
    // return the status they had from the failed dialogue.
    raz_err();
}

// The final value message of the peer into result.
int final_value(int channel, res_u* result, const char* name) {
    // The message lives in a group of its own that goes away on return, so a long value costs its
    // buffer only while it is being stored.
    const owned_group group(name);
    if (group.id == 0) return memoryStatus();
    const unsigned char* value = nullptr;
    int length = 0;
    const int st = message(channel, group.id, &value, &length);
    return st < 0 ? st : store_final_value(value, length, result);
}

// --- Argument blocks ---------------------------------------------------------------------------

int by_value(const param& p, int protocol, ui_call_blocks& blocks) {
    res_u* value = const_cast<res_u*>(&p.value);
    switch (value->type) {
        case 0:
            // An argument without a value is a descriptor of type 0 alone. No record is written
            // and the value count stays, so reading it depends on the descriptor.
            descriptor(blocks.descriptors, protocol, 1, 1, 0, 0);
            return 0;
        case TYP_CLBFILE: {
            std::string record;
            bool is_short = false;
            const int st = clob_record(record, value, &is_short);
            if (st < 0) return st;
            // The descriptor needs the size before the record reaches the value block, so the
            // record is built apart. A short text states the fixed SHORT_CLOB_SIZE and not its own
            // length; a long one states the record's length byte, read as unsigned to keep values
            // above 127 positive.
            const int size = is_short ? SHORT_CLOB_SIZE : static_cast<unsigned char>(record[1]);
            descriptor(blocks.descriptors, protocol, 1, 1, size, is_short ? TYP_CHARU : TYP_CLBFILE);
            blocks.values += record;
            ++blocks.value_count;
            return 0;
        }
        case TYP_BLBFILE:
            descriptor(blocks.descriptors, protocol, 1, 1, 0, TYP_BLBFILE);
            break;
        case TYP_STRUCT:
            if (protocol < WS_PROTO_LEVEL) return serialization("object reference before protocol 68");
            descriptor(blocks.descriptors, protocol, 1, 1, 0, WS_REFERENCE);
            // Returns directly because reference counts its own value, nested ones included;
            // falling through to the end would count it twice.
            return reference(value, protocol, blocks);
        default:
            descriptor(blocks.descriptors, protocol, 1, 1, 0, value->type);
            break;
    }
    const int st = value_record(blocks.values, value, value->type);
    if (st < 0) return st;
    ++blocks.value_count;
    return 0;
}

int by_reference(const param& p, int protocol, ui_call_blocks& blocks) {
    bool dynamic = false;
    const int count = covered_count(p, &dynamic);
    if (count < 0) return count;
    const int elements = std::max(count, 1);
    // Dynamic arrays announce WS_DYNAMIC as dimension and their current size as count, which may
    // be 0 and is then followed by no values. A static variable gives the same number twice, at
    // least 1.
    const int dimension = dynamic ? WS_DYNAMIC : elements;
    const bool references = isClassType(static_cast<uint16_t>(p.var->type));
    descriptor(blocks.descriptors, protocol, dimension, dynamic ? count : elements, p.var->length,
               references ? WS_REFERENCE : p.var->type);
    return serialize_variable(p.var, static_cast<unsigned>(dynamic ? count : elements),
                              dynamic ? nullptr : &p, protocol, blocks);
}

int build_blocks(const param* arguments, int protocol, ui_call_blocks& blocks) {
    // Two bytes are held for the word count, known only after the arguments are walked. Two
    // arguments at four words each fill them with 0 and 8. The value count is likewise put in
    // front of its block at the end, in four bytes or two according to the protocol.
    blocks.descriptors.assign(2, '\0');
    int count = 0;
    for (const param* p = arguments; p != nullptr && p->kind != 0; ++p, ++count) {
        const int st = p->kind == BY_REFERENCE && p->var != nullptr
                           ? by_reference(*p, protocol, blocks)
                           : by_value(*p, protocol, blocks);
        if (st < 0) return st;
    }
    const int words = count * (protocol >= WS_PROTO_TYPE_WORD ? 4 : 3);
    // The peer reads the counts in 16 bits (the value count in 32 from protocol 69): a count
    // that does not fit would put the peer out of step with the blocks.
    if (words > 0xFFFF || (protocol < WS_PROTO_COUNT32 && blocks.value_count > 0xFFFF))
        return serialization("more values than the protocol counts");
    blocks.descriptors[0] = static_cast<char>((words >> 8) & 255);
    blocks.descriptors[1] = static_cast<char>(words & 255);
    std::string head;
    if (protocol >= WS_PROTO_COUNT32)
        put_u32(head, static_cast<uint32_t>(blocks.value_count));
    else
        put_u16(head, blocks.value_count);
    blocks.values.insert(0, head);
    return 0;
}

// --- Object references -----------------------------------------------------------------------

// The class's 1-based entry in the class table, appended when new: its name and signature.
// The class is named by its description file's designation ("@FOLDER.DIR/NAME$suffix"): the
// name between the last "/" and the suffix, which the peer loads the class by.
int class_entry(const s_cls* c, ui_call_blocks& blocks) {
    if (c->program == nullptr) return err_tvl(26, "%s", "inexui: class without its program");
    // The name field need not end in a zero, so its length is bounded by the field. From
    // "@FOLDER.DIR/NAME$suffix" the next lines leave NAME; without a "$" the erase starts at the
    // end and removes nothing.
    std::string entry(c->program->gr_name, strnlen(c->program->gr_name, sizeof c->program->gr_name));
    const size_t slash = entry.find_last_of('/');
    if (slash != std::string::npos) entry.erase(0, slash + 1);
    entry.erase(std::min(entry.find('$'), entry.size()));
    // Names are padded with zeros or cut to one width, then followed by the 16 signature bytes.
    // The search below steps by WS_CLASS_ENTRY, so this width plus 16 must equal it. Classes of
    // the same name with different signatures get separate entries.
    entry.resize(WS_CLASS_NAME, '\0');
    entry.append(reinterpret_cast<const char*>(c->program->gr_md5), 16);
    for (size_t at = 0; at < blocks.classes.size(); at += WS_CLASS_ENTRY)
        if (blocks.classes.compare(at, WS_CLASS_ENTRY, entry) == 0)
            return static_cast<int>(at / WS_CLASS_ENTRY) + 1;
    blocks.classes += entry;
    return static_cast<int>(blocks.classes.size() / WS_CLASS_ENTRY);
}

// Ten bytes: type, a zero byte, the class entry and the instance mark. Entry 0 goes with a null
// reference, which is why class entries start at 1.
void reference_record(std::string& out, uint32_t entry, uint32_t mark) {
    out += static_cast<char>(WS_REFERENCE - 256);
    out += '\0';
    put_u32(out, entry);
    put_u32(out, mark);
}

int serialize_members(uint64_t instance, int cls, int protocol, ui_call_blocks& blocks);

// One reference element: its record, then for a non-null reference the instance's members.
int reference(res_u* value, int protocol, ui_call_blocks& blocks) {
    // Counted before anything else, so a null reference is a value as well, and the callers must
    // not count it again.
    ++blocks.value_count;
    if (value->obj_ref == 0) {
        reference_record(blocks.values, 0, WS_NULL_INSTANCE);
        return 0;
    }
    const uint64_t instance = value->obj_ref;
    // The instance's own class, which may be a subclass of the reference's.
    int cls = 0;
    const s_cls* c = cbu_vobj(instance, &cls) < 0 ? nullptr : live_class(cls);
    if (c == nullptr) return err_tvl(26, "inexui: instance without its class");
    // Two lists serve two purposes: path holds the instances being written at this moment, so
    // finding this one there means it contains itself and the walk would not end; instances holds
    // those met so far. Two references side by side to one instance are therefore accepted.
    if (std::find(blocks.path.begin(), blocks.path.end(), instance) != blocks.path.end())
        return serialization("reference cycle");
    if (blocks.path.size() >= WS_DEPTH_MAX) return serialization("instances nested too deeply");
    const auto known = std::find(blocks.instances.begin(), blocks.instances.end(), instance);
    uint32_t mark = WS_NEW_INSTANCE;
    // An instance met before is marked with its 1-based place in order of first appearance: the
    // second distinct instance is marked as new the first time and 2 later on. Its members are
    // written again in both cases, so a reader has to consume them each time.
    if (known != blocks.instances.end())
        mark = static_cast<uint32_t>(known - blocks.instances.begin()) + 1;
    else
        blocks.instances.push_back(instance);
    const int entry = class_entry(c, blocks);
    if (entry < 0) return entry;
    reference_record(blocks.values, static_cast<uint32_t>(entry), mark);
    blocks.path.push_back(instance);
    const int st = serialize_members(instance, cls, protocol, blocks);
    blocks.path.pop_back();
    return st;
}

// Every member of the instance's class in order, bound to the instance: its element count in the
// structure block, then its elements.
int serialize_members(uint64_t instance, int cls, int protocol, ui_call_blocks& blocks) {
    s_cls* c = live_class(cls);
    if (c == nullptr) return err_tvl(26, "%s", "inexui: members");
    for (int m = 0; m < c->var_count; ++m) {
        varan* member = &c->vars[m];
        // Variables whose name begins with "~" are the class's own, not members.
        if (member->name[0] == '~') continue;
        // A member read and written through GET and SET methods, or of several dimensions, has
        // no element count of its own.
        if (member->accessor_flags != 0 || member->ndim > 1)
            return serialization("member that is no plain variable");
        const int elements = member->ndim == 0 ? 1 : member->dim;
        put_u16(blocks.structures, elements);
        // The binding is saved because the same class can occur deeper in the walk. When a member
        // of instance A refers to B of the same class, the inner call finds A here, binds B and
        // puts A back. It is restored before the status is tested, so a failure does not leave the
        // member bound to this instance.
        const uint64_t saved = member->instance;
        member->instance = instance;
        const int st = serialize_variable(member, static_cast<unsigned>(elements), nullptr,
                                          protocol, blocks);
        // Serialising a member may have moved the class's tables.
        c = live_class(cls);
        if (c == nullptr) return err_tvl(26, "%s", "inexui: members");
        c->vars[m].instance = saved;
        if (st < 0) return st;
    }
    return 0;
}

// --- Timing ------------------------------------------------------------------------------------

int timing_slot(int slot, const unsigned char* record) {
    // Slots 0 and 3 are texts for dbglog elements 1 and 2; slots 1 and 2 are decimals for
    // dbgduration elements 2 and 1, in that crossed order.
    const bool text = slot == 0 || slot == 3;
    int16_t element[1] = {static_cast<int16_t>(slot == 0 ? 1 : slot == 3 ? 2 : slot == 1 ? 2 : 1)};
    const char* keyword = text ? "dbglog" : "dbgduration";
    if (record[0] == 0) {
        // An empty slot: its element is cleared.
        return text ? io_dbglogg(sysvar(DBGLOG), element, 1, nullptr, nullptr)
                    : io_dbgdurt(sysvar(DBGDURATION), element, 1, nullptr, nullptr);
    }
    const unsigned code = record[0] + 256u;
    const bool fits = text ? (code == TYP_CHARU || code == TYP_CHAR || code == TYP_CLBFILE)
                           : code == TYP_DECIMAL;
    // The type is checked before conversion, so a record of the wrong kind is refused by name and
    // the variable is left as it was.
    if (!fits) return err_tvl(10, "%s", keyword);
    tvl::result value{};
    tvl::result mode{};
    auto* v = reinterpret_cast<res_u*>(&value);
    int st = akp2rs(v, record, code == TYP_CLBFILE ? VAD_UTF8 : 0);
    if (st >= 0)
        st = text ? io_dbglogg(sysvar(DBGLOG), element, 1, v, reinterpret_cast<res_u*>(&mode))
                  : io_dbgdurt(sysvar(DBGDURATION), element, 1, v, reinterpret_cast<res_u*>(&mode));
    value.releaseGroup();
    return st < 0 ? st : 0;
}

// --- The exchange ------------------------------------------------------------------------------

// Builds the body of an exchange request: the two leading bytes, the field's identity (an empty
// one without a field), the label and, from protocol WS_PROTO_LOG on, the log mask. 0; error 50
// for caller when the body does not fit.
int exchange_body(request_body& body, int first, int second, const s_mis* field, const char* text,
                  int protocol, uint32_t log_mask, const char* caller) {
    body.byte(first);
    body.byte(second);
    const s_mis none{};
    body.identity(Reqist, field != nullptr ? field : &none);
    // The label is UTF-8 already: it goes as UTF-16 units, so that the request string holds it
    // encoded once.
    body.string16(convert::utf8::utf16_or_8bit(text).c_str());
    if (protocol >= WS_PROTO_LOG) body.u32(log_mask);
    // The writes above are not tested one by one; the body notes in cut that something did not
    // fit, and this single test at the end covers them all.
    return body.cut ? err_tvl(50, "%s", caller) : 0;
}

// The client is addressed by its connection id, a server by its channel name. Both ways return a
// negative status on failure and have read the stream up to and including the final value on
// success.
int run_exchange(bool to_client, int client, const std::string& channel, const s_mis* field,
                 const char* text, const ui_call_blocks& blocks, res_u* result) {
    return to_client ? execui_serv2client(client, field, text, static_cast<uint32_t>(Vdbgexcept),
                                          blocks, result)
                     : execui_serv2serv(channel.c_str(), field, text,
                                        static_cast<uint32_t>(Vdbgexcept), blocks, result);
}

}  // namespace

// Reads each element through get_value and appends its record. Instances are refused for a peer
// below WS_PROTO_LEVEL before anything is written. covered is null when the elements run from the
// lower bound on, as for dynamic arrays and members; otherwise it gives the part to walk.
int serialize_variable(varan* var, unsigned count, const param* covered, int protocol,
                       ui_call_blocks& blocks) {
    const bool references = isClassType(static_cast<uint16_t>(var->type)) ||
                            var->type == TYP_INSTANCE;
    if (references && protocol < WS_PROTO_LEVEL)
        return serialization("object reference before protocol 68");
    const bool object_kind = cl_inf(var->class_index, 7) == 9;
    for (unsigned i = 0; i < count; ++i) {
        int16_t idx[VAR_MAX_INDEXES] = {};
        const int n = element_indexes(var, covered, static_cast<int>(i), idx);
        // An element for which getvbit gives 0 goes out as three zero bytes, the same empty record
        // that deserialize_back_variable passes over, and still counts as a value so that the
        // elements after it keep their places.
        if (!references && object_kind && getvbit(var, n, idx, nullptr) == 0) {
            blocks.values.append(3, '\0');
            ++blocks.value_count;
            continue;
        }
        tvl::result value{};
        int st = get_value(var, idx, n, reinterpret_cast<res_u*>(&value));
        if (st >= 0) {
            st = references ? reference(reinterpret_cast<res_u*>(&value), protocol, blocks)
                            : value_record(blocks.values, reinterpret_cast<res_u*>(&value), var->type);
        }
        value.releaseGroup();
        if (st < 0) return st;
        // References are counted within reference, one for each level reached, so only plain
        // values are added here.
        if (!references) ++blocks.value_count;
    }
    return 0;
}

// Stores one output record and moves the position past it, so the caller finds the next record
// there. The position moves before the type and index are checked, which does no harm since a
// negative return ends the reading of the block.
int deserialize_back_variable(const param* argument, int index, const unsigned char* block,
                              int length, int* position) {
    const int room = length - *position;
    if (room < 1) return serialization("output record past its block");
    const unsigned char* record = block + *position;
    const int size = ws_record_size(record, room);
    if (size < 0) {
        // An empty value has no measurable record, so it arrives here with a negative size and is
        // known by its zero first byte. The error state is cleared because this counts as success,
        // and the variable keeps its old value.
        if (record[0] == 0 && room >= 3) {
            // An empty value: nothing to store.
            *position += 3;
            raz_err();
            return 0;
        }
        return serialization("output record past its block");
    }
    *position += size;
    const unsigned code = record[0] + 256u;
    // Returned instances are not taken: a handle from the peer would point anywhere in this
    // process.
    if (isClassType(static_cast<uint16_t>(code)) || code == TYP_INSTANCE ||
        isClassType(static_cast<uint16_t>(argument->var->type)))
        return serialization("returned instance");
    bool dynamic = false;
    const int count = covered_count(*argument, &dynamic);
    if (count < 0) return count;
    // A static argument accepts indexes 0 up to its covered count less 1, so a part of 2 by 3
    // takes 0..5. A dynamic array is held only to WS_DYNAMIC, as the peer may return elements
    // beyond the size it was sent.
    if (index < 0 || (!dynamic && index >= std::max(count, 1)) || (dynamic && index >= WS_DYNAMIC))
        return serialization("output index outside the argument");
    int16_t idx[VAR_MAX_INDEXES] = {};
    const int n = element_indexes(argument->var, dynamic ? nullptr : argument, index, idx);
    tvl::log::trace(SERVER, "Index: %d ", index);
    tvl::log::trace(SERVER, "Type: %d", record[0] + 256);
    const int st = wsassign(argument->var, idx, record, n);
    return st < 0 ? st : 0;
}

int read_outputs(int channel, uint32_t group, const param* arguments, int protocol) {
    const unsigned char* block = nullptr;
    int length = 0;
    const int st = message(channel, group, &block, &length);
    return st < 0 ? st : store_outputs(block, length, arguments, protocol);
}

// The block is a count followed by records, each with a head and a value. The argument list is
// ended by a record of kind 0 and is counted first, so that a rank from the peer can be checked
// before it is used as an index.
int store_outputs(const unsigned char* block, int length, const param* arguments, int protocol) {
    const int count_bytes = protocol >= WS_PROTO_COUNT32 ? 4 : 2;
    if (length < count_bytes) return serialization("output block without its count");
    const uint32_t count = count_bytes == 4 ? get_u32(block) : static_cast<uint32_t>(get_u16(block));
    int arguments_count = 0;
    while (arguments != nullptr && arguments[arguments_count].kind != 0) ++arguments_count;
    const int head = protocol >= WS_PROTO_LEVEL ? 6 : 4;
    int position = count_bytes;
    for (uint32_t r = 0; r < count; ++r) {
        // Asks for the head and at least one byte more, because the type byte of the value is
        // looked at next.
        if (length - position < head + 1) return serialization("output record past its block");
        const unsigned char* at = block + position;
        const int level = protocol >= WS_PROTO_LEVEL ? get_u16(at) : 0;
        // Rank and index are the last two words of either head, so counting back from its end
        // serves both forms: bytes 2 and 4 of the six-byte head with a level, bytes 0 and 2 of the
        // four-byte head without one.
        const int rank = get_u16(at + head - 4);
        const int index = get_u16(at + head - 2);
        position += head;
        tvl::log::trace(SERVER, "Level %d", level);
        tvl::log::trace(SERVER, "Rang: %d", rank);
        if (level != 0) return serialization("output record of an instance member");
        if (rank >= arguments_count) return serialization("output rank outside the arguments");
        const param& p = arguments[rank];
        if (p.kind != BY_REFERENCE || p.var == nullptr) {
            // An argument passed by value takes nothing back: its record is passed over.
            const int size = ws_record_size(block + position, length - position);
            if (size < 0) {
                if (block[position] != 0 || length - position < 3)
                    return serialization("output record past its block");
                position += 3;
            } else {
                position += size;
            }
            continue;
        }
        const int st = deserialize_back_variable(&p, index, block, length, &position);
        if (st < 0) return st;
    }
    return 0;
}

// The whole record is taken off the channel by one read, so an error in a slot leaves the stream
// in step although the remaining slots are not applied.
int read_timing(int channel, uint32_t group) {
    const unsigned char* block = nullptr;
    int length = 0;
    int st = message(channel, group, &block, &length);
    if (st < 0) return st;
    if (length < 2) return serialization("timing record without its count");
    const int count = get_u16(block);
    int position = 2;
    for (int slot = 0; slot < count; ++slot) {
        if (length - position < 2) return serialization("timing slot past its record");
        // An empty slot takes two bytes, unlike the three of an empty output value.
        int size = 2;
        if (block[position] != 0) {
            size = ws_record_size(block + position, length - position);
            if (size < 0) return serialization("timing slot past its record");
        }
        if (slot < TIMING_SLOTS) {
            st = timing_slot(slot, block + position);
            if (st < 0) return st;
        }
        position += size;
    }
    return 0;
}

// Returns the status in the first word, or 0 when the head is too short to hold it. A head above
// HEAD_SHORT_MAX has the error number at byte 8 and its texts from byte 12; a shorter one has the
// number at byte 2.
int read_result_head(const unsigned char* head, int length) {
    int number = 0;
    std::u16string text;
    if (length > HEAD_SHORT_MAX) {
        number = length >= 10 ? get_u16(head + 8) : 0;
        int at = 12;
        head_text(head, length, &at);  // the script's text, not kept
        ++at;  // the flag byte
        text = head_text(head, length, &at);
    } else if (length >= 4) {
        number = get_u16(head + 2);
        int at = 6;
        text = head_text(head, length, &at);
    }
    if (number != 0) {
        register_error(number, text.c_str(), u"");
        // The remote error is registered and then cleared as the current one, so reading the rest
        // of the answer goes on normally. Its number stays in Verrnremote, set after the clearing.
        raz_err();
        Verrnremote = number;
    }
    return length >= 2 ? get_u16(head) : 0;
}

int execui_serv2client(int channel, const s_mis* field, const char* text, uint32_t log_mask,
                       const ui_call_blocks& blocks, res_u* result) {
    const int protocol = getProtocolVersion(channel);
    request_body body;
    const int built = exchange_body(body, RQ_TERMINAL, TM_EXCHANGE, field, text, protocol,
                                    log_mask, "execui_serv2client");
    if (built < 0) return built;
    // The parts go out in a fixed order, body, descriptors, then values, and req_ex ends the
    // request. A failure skips the remaining parts.
    int st = wr_req(channel, 0, body.length, body.data);
    if (st >= 0) st = wb_req(channel, blocks.descriptors.data(), static_cast<int>(blocks.descriptors.size()));
    if (st >= 0) st = wb_req(channel, blocks.values.data(), static_cast<int>(blocks.values.size()));
    if (st >= 0) st = req_ex(channel);
    if (st < 0) return st;

    // A value answer, then a count and that many values, none of them used further.
    tvl::result work{};
    st = rv_ack_blob(channel, reinterpret_cast<res_u*>(&work));
    // Released whatever the status, as are the answers in the loop below; they are read only to
    // reach the head that follows them.
    work.releaseGroup();
    unsigned char count = 0;
    if (st >= 0) st = rc_ack(channel, &count);
    for (int i = 0; st >= 0 && i < count; ++i) {
        tvl::result answer{};
        st = rv_ack_blob(channel, reinterpret_cast<res_u*>(&answer));
        answer.releaseGroup();
    }
    unsigned char length[2];
    if (st >= 0) st = rl_ack(channel, length, sizeof length);
    if (st < 0) return err_tvl(static_cast<int16_t>(-st), "internal error: %s:%d %s", __FILE__,
                               __LINE__, "execui_serv2client");
    const int head_length = get_u16(length);
    std::string head(static_cast<size_t>(head_length), '\0');
    st = rl_ack(channel, head.data(), head_length);
    if (st < 0) return st;
    // The head is read for errors before the final value, so a remote error is registered even if
    // that value then proves unusable. The status comes from 16 unsigned bits and cannot be taken
    // for a failure.
    const int status =
        read_result_head(reinterpret_cast<const unsigned char*>(head.data()), head_length);

    st = final_value(channel, result, "execui_serv2client");
    return st < 0 ? st : status;
}

int execui_serv2serv(const char* channel, const s_mis* field, const char* text, uint32_t log_mask,
                     const ui_call_blocks& blocks, res_u* result) {
    const int cid = link_id(channel);
    if (cid < 0) return cid;
    const int protocol = getProtocolVersion(cid);
    request_body body;
    // The peer learns from the second byte whether a result is awaited: a null result sends
    // WS_CALL, otherwise WS_FUNCTION.
    const int built = exchange_body(body, 4, result != nullptr ? WS_FUNCTION : WS_CALL, field,
                                    text, protocol, log_mask, "execui_serv2serv");
    if (built < 0) return built;
    std::string out(3, '\0');
    put_u16(out, body.length);
    out.append(body.data, static_cast<size_t>(body.length));
    // Blocks carry no tag, only a four-byte length, so the peer tells them apart by order:
    // descriptors, classes and structures from WS_PROTO_LEVEL on, then values. An empty class
    // block still has to be sent as a zero length.
    const auto block = [&out](const std::string& b) {
        put_u32(out, static_cast<uint32_t>(b.size()));
        out += b;
    };
    block(blocks.descriptors);
    if (protocol >= WS_PROTO_LEVEL) {
        block(blocks.classes);
        block(blocks.structures);
    }
    block(blocks.values);
    int st = eb_ioa(channel, out.data(), static_cast<int>(out.size()));
    if (st >= 0) st = sk_ioa(channel, 0, 1);
    if (st < 0) return st;

    const afd_fn saved = Optvllistentfn[ACK_FIN_NODE];
    Optvllistentfn[ACK_FIN_NODE] = afd_handler(send_ack_fin);
    st = rqloop(cid, LOOP_END, Optvllistentfn.data());
    // The table is shared by the process, so the end handler is put back before the status is
    // tested; otherwise a failed call would leave it in place for later dialogues.
    Optvllistentfn[ACK_FIN_NODE] = saved;
    if (st < 0) {
        drop_link(channel, cid);
        return st;
    }
    return final_value(cid, result, "execui_serv2serv");
}

// Serves the peer's requests until end_node arrives. After a failure the two sides no longer agree
// on where the stream stands, so the link is dropped and cannot be used again.
int do_remote_dialog(const char* channel, int end_node) {
    const int cid = link_id(channel);
    if (cid < 0) return cid;
    const int st = rqloop(cid, end_node, Optvllistentfn.data());
    if (st < 0) drop_link(channel, cid);
    return st;
}

int inexui(res_u* result, grctx* program, int field, int name, int arguments, int abbreviation) {
    std::string channel;
    int st = channel_name(program, name, abbreviation, &channel);
    if (st < 0) return st;
    const bool to_client = st == 0;
    s_mis identity{};
    int cid = Tcomid;
    if (to_client) {
        if (field != 0 && (st = designated_field(program, field, &identity)) < 0) return st;
    } else {
        cid = link_id(channel.c_str());
        if (cid < 0) return cid;
        init_optvllistentfn();
    }
    const int protocol = getProtocolVersion(cid);

    const owned_group arguments_group("arguments, inexui");
    if (arguments_group.id == 0) return memoryStatus();
    std::string label;
    // A label that cannot be evaluated does not stop the call: the error is cleared and an empty
    // label is sent. For a server this same list also holds the channel name, as its second
    // element.
    if (eval_text(program, name, &label) != 0) {
        raz_err();
        label.clear();
    }
    cut_utf8(&label, UI_LABEL_MAX);
    param* list = nullptr;
    // Declared after the group so that it is destroyed first: the arguments are released while the
    // group they were built in still exists. The order of group and errors further down matters in
    // the same way, the old error list coming back before its group is freed.
    const arguments_release release{&list};
    if (arguments != 0) {
        st = bldarg(program, static_cast<unsigned>(arguments), arguments_group.id,
                    result != nullptr ? FUNCIU_CODE : CALLIU_CODE, nullptr, &list);
        if (st < 0) return st;
    }
    ui_call_blocks blocks;
    st = build_blocks(list, protocol, blocks);
    if (st < 0) return st;

    const owned_group group("inexui");
    if (group.id == 0) return memoryStatus();
    const remote_errors errors(group.id);
    // Reset before each exchange so that a number found there afterwards belongs to this call.
    Verrnremote = 0;
    tvl::log::trace(UI, "inexui BEFORE calling %s : cid:%i lmsk:%i",
                    to_client ? "execui_serv2client" : "execui_serv2serv", cid, Vdbgexcept);
    st = run_exchange(to_client, cid, channel, to_client ? &identity : nullptr, label.c_str(),
                      blocks, result);
    char16_t kept[REMOTE_ERROR_UNITS] = {};
    optvllisten_handle_remote_errors(&Optvllisten_errors, kept, REMOTE_ERROR_UNITS);
    tvl::log::trace(UI, "inexui AFTER call - errbuf:%s",
                    convert::utf16::utf8(std::u16string_view(kept)).c_str());
    // For a server the local error is replaced by REMOTE_SERVER_ERROR with the collected remote
    // text; for the client the status stands as it is. The output and timing messages are not read
    // on this path.
    if (st < 0) {
        if (to_client) return st;
        raz_err();
        return err_tvl_stu(REMOTE_SERVER_ERROR, kept);
    }
    // The timing record is read even after bad output records, so that the channel stays in
    // step with the peer.
    const unsigned char* block = nullptr;
    int length = 0;
    st = message(cid, group.id, &block, &length);
    if (st >= 0) {
        const int stored = store_outputs(block, length, list, protocol);
        const int timed = protocol >= WS_PROTO_LOG ? read_timing(cid, group.id) : 0;
        // The timing is read in both cases, but an error in the outputs comes first: if both fail,
        // the caller sees the status of the outputs.
        st = stored < 0 ? stored : timed;
    }
    if (st >= 0 && !to_client) {
        tvl::log::trace(SERVER, "Start communication loop");
        tvl::log::trace(SERVER, "Node NDGIST (115) expected to end properly the communication");
        st = do_remote_dialog(channel.c_str(), DIALOGUE_END);
        tvl::log::trace(SERVER, "End communication loop");
    }
    if (st < 0) return st;
    // Errors reported by the peer make the call fail even when the exchange itself went through.
    // By then the result, the outputs and the timings have been stored, so a caller can find its
    // variables changed after an error.
    if (kept[0] != 0 || Optvllisten_errors.gc_cmx != 0)
        return err_tvl_stu(to_client ? CLIENT_ERROR : REMOTE_SERVER_ERROR, kept);
    return 0;
}

// A client whose protocol is too old makes the statement do nothing and go on with the next node.
// The test looks at the client's connection even when the call names a server. The null result
// passed on is what marks a call without a value.
int callui_i(res_u*, grctx* program, int node) {
    const s_ins* ins = ins_at(program, node, "callui_i");
    if (ins == nullptr) return recorded();
    if (getProtocolVersion(Tcomid) < UI_EXCHANGE_PROTOCOL) return ins->next;
    const int st = inexui(nullptr, program, ins->elt1, ins->elt2, ins->elt3, ins->flag);
    return st < 0 ? st : ins->next;
}

// The function form of the same call: it passes value for the result and returns 0 where the
// statement returns the next node. With a client of too old a protocol value stays as the caller
// set it.
int fuciu_f(res_u* value, grctx* program, s_exp* cell) {
    if (getProtocolVersion(Tcomid) < UI_EXCHANGE_PROTOCOL) return 0;
    const int st = inexui(value, program, cell->objectId, cell->header, cell->tail, cell->type);
    return st < 0 ? st : 0;
}
