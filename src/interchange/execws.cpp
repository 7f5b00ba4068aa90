// Serving one web-service call: the request read, the argument variables made, the label run and
// the reply sent.
#include "interchange/execws.h"

#include <algorithm>
#include <chrono>
#include <cstring>

#include "comm/classes.h"
#include "comm/request.h"
#include "foundation/errors.h"
#include "foundation/memgroup.h"
#include "interchange/wsreply.h"
#include "interp/calls.h"
#include "interp/progctx.h"
#include "interp/progerr.h"
#include "interp/uiservices.h"
#include "ui/ceputi.h"
#include "ui/identity.h"
#include "ui/mkfield.h"
#include "values/dcb.h"

namespace {

constexpr int ARGUMENT_BLOCK = 4096;  // block size of the argument class
constexpr int ARGUMENT_FAMILY = 8;
constexpr int LABEL_MAX = 254;

using clock_type = std::chrono::steady_clock;

// Milliseconds since start as seconds (a Decimal).
s_dcb seconds_since(clock_type::time_point start) {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(clock_type::now() - start);
    s_dcb elapsed{}, millis{}, thousand{};
    lngdcb(&millis, static_cast<int32_t>(std::min<int64_t>(ms.count(), INT32_MAX)));
    lngdcb(&thousand, 1000);
    dcbdiv(&elapsed, &millis, &thousand);
    return elapsed;
}

// Script and label of the service text: the script after the first "." (from the start without
// one) up to the first ":", the label after that ":".
void split_service(const char* text, std::string* script, std::string* label) {
    const char* dot = std::strchr(text, '.');
    const char* from = dot != nullptr ? dot + 1 : text;
    const char* colon = std::strchr(from, ':');
    if (colon == nullptr) {
        *script = from;
        label->clear();
        return;
    }
    script->assign(from, static_cast<size_t>(colon - from));
    label->assign(colon + 1, std::min<size_t>(std::strlen(colon + 1), LABEL_MAX));
}

// The value count in front of the value block: 16 bits below protocol 69, 32 from it. Every value
// takes at least two bytes, so a count the block cannot hold is refused.
int read_value_count(int protocol, ws_stream& in) {
    const int width = protocol >= WS_PROTO_COUNT32 ? 4 : 2;
    if (in.length < width) return err_tvl(WS_SERIALIZATION, "%s", "value count");
    uint32_t count = 0;
    for (int i = 0; i < width; ++i) count = count << 8 | in.values[i];
    in.position = width;
    if (count > static_cast<uint32_t>(in.length - width) / 2)
        return err_tvl(WS_SERIALIZATION, "%u values in %d bytes", count, in.length - width);
    return 0;
}

// The program a label of another script is run for.
grctx* calling_program() {
    static grctx none{};
    return Prgcur != nullptr ? Prgcur : &none;
}

// Runs the label: a service text without a script names a label of the running program, which
// a call served outside any program does not have.
int run_label(const std::string& script, const std::string& label, param* args, res_u* result) {
    if (script.empty() && Prgcur == nullptr)
        return err_tvl(6, "%.254s", label.empty() ? "(no label)" : label.c_str());
    return tvlprc(calling_program(), script.c_str(), label.c_str(), args, result);
}

std::u16string error_text(int (*source)(res_u*, grctx*, s_exp*)) {
    tvl::result text{};
    std::u16string units;
    if (source(reinterpret_cast<res_u*>(&text), nullptr, nullptr) >= 0) units = text.toU16string();
    text.releaseGroup();
    return units;
}

// Puts the flags of the enclosing call back, whatever way the label's run ends.
struct flags_scope {
    std::vector<std::string>* changed = Flgvlu;
    std::vector<presence_bitmap>* present = Flgvli;
    flags_scope(ws_arguments& call) {
        Flgvlu = &call.changed;
        Flgvli = &call.present;
    }
    ~flags_scope() {
        Flgvlu = changed;
        Flgvli = present;
    }
};

}  // namespace

int ws_read_arguments(int ids, uint32_t group, const unsigned char* head, int size, s_aws* aws,
                      ws_messages* m, ws_arguments* call, bool* unread) {
    const int protocol = getProtocolVersion(ids);
    // The head's own length: its fields, the service text and from protocol 67 the log mask.
    const int announced =
        size >= 4 ? 4 + (head[2] << 8 | head[3]) + (protocol >= WS_PROTO_LOG ? 4 : 0) : size;
    int st = wsread(ids, group, aws, head, std::min(size, announced), m);
    if (st < 0) {
        if (unread != nullptr) *unread = true;
        return st;
    }
    const int count = st;
    // The class grows past its first block: the arguments of a call may need more room.
    st = gen_class(group, "L", ARGUMENT_FAMILY, ARGUMENT_BLOCK, std::max(count, 1), 1, 0);
    if (st < 0) return st;
    call->cls = st;
    ws_references& refs = call->references;
    refs.owner = call->cls;
    refs.classes = m->extra[0];
    refs.classes_length = m->extra_length[0];
    refs.structures = m->extra[1];
    refs.structures_length = m->extra_length[1];
    ws_stream in{m->data, m->data_length, 0};
    st = read_value_count(protocol, in);
    if (st >= 0) st = crewsp(protocol, call->cls, m->descriptors, count, in, call, aws->args);
    return st;
}

int execws_head(int code, const unsigned char* head, int size, bool* unread) {
    const auto start = clock_type::now();
    const int ids = Tcomid;
    const uint32_t group = tvg_get(nullptr, nullptr, tvg::COMMUNICATIONS, "execws");
    s_aws aws{};
    ws_messages m;
    ws_arguments call;
    int st = group == 0 ? (Errtvl != 0 ? -Errtvl : -26) : 0;
    if (st >= 0) st = ws_read_arguments(ids, group, head, size, &aws, &m, &call, unread);
    if (st < 0) {
        // The set-up failed: the head with the status and the error reply.
        const s_dcb total = seconds_since(start);
        headrq(ids, -st, Verrl, error_text(errprgp).c_str(), error_text(errprgm).c_str());
        wserro(ids, aws.log_flags, &total);
        if (call.cls > 0) free_class(call.cls);
        else if (group != 0) tvg_free(group);
        return st;
    }
    std::string script, label;
    split_service(aws.name, &script, &label);
    tvl::result value{};
    res_u* result = code == WS_FUNCTION ? reinterpret_cast<res_u*>(&value) : nullptr;
    s_dcb runtime{};
    {
        flags_scope scope(call);
        const auto ran = clock_type::now();
        st = run_label(script, label, aws.args, result);
        runtime = seconds_since(ran);
    }
    raz_hgup3();
    const s_dcb total = seconds_since(start);
    headrq(ids, st < 0 ? -st : 0, st < 0 ? Verrl : 0, error_text(errprgp).c_str(),
           error_text(errprgm).c_str());
    // The reply names classes by the caller's class table.
    ws_objects lists;
    lists.classes = call.references.class_types;
    wsretu(ids, &aws, call.changed, result, &total, &runtime, m.descriptors, lists);
    value.releaseGroup();
    free_class(call.cls);
    return st;
}

int execws_i(res_u*, grctx*, int) {
    // The edit request of a field with an empty identity.
    s_mis field{};
    char request[64];
    const int length = clientBuildEditFieldRequest(request, static_cast<int>(sizeof request), &field);
    if (length <= 0) return err_tvl(4, "%s:%d.%s", "src/interchange/execws", __LINE__, "execws_i");
    // The answer's buffer holds the longest request head after the code, zero-filled.
    unsigned char answer[2 + WS_HEAD_MAX] = {};
    tvl::result value{};
    const int code = gt_inp(reinterpret_cast<const unsigned char*>(request), length,
                            reinterpret_cast<res_u*>(&value), &field, answer, sizeof answer);
    value.releaseGroup();
    if (code != WS_CALL && code != WS_FUNCTION)
        return err_tvl(4, "%s:%d.%s", "src/interchange/execws", __LINE__, "execws_i");
    // Every call is served with the first answer's code, so that no label status decides
    // whether a return value goes back; a request that cannot be read ends the statement.
    for (;;) {
        bool unread = false;
        const int st = execws_head(code, answer + 2, WS_HEAD_MAX, &unread);
        if (unread) return st;
    }
}
