// What a remote exchange reads back after the call, from a peer's bytes on a memory channel: the
// output records (a u32 length and the block) and, from protocol 67, the timing record. The first
// byte chooses the protocol version (64 to 69). The fixed argument list passes N (Integer), T
// (Integer array of 3) and S (Char of 5) by reference and a value; the class also holds a canary
// no argument names. Property: the canary keeps its value, S keeps at most 5 characters, records
// of members (level above 0) never land, and the exchange's group is freed after each input.

#include "comm/classes.h"
#include "comm/varaccess.h"
#include "foundation/errors.h"
#include "foundation/memgroup.h"
#include "interchange/inexui.h"
#include "support.h"
#include "values/result.h"

namespace {

constexpr int ID = 4;
constexpr int64_t CANARY = 0x5A5A5A5A;

int check(int status) { return tvlfuzz::set_up("remote_outputs", status); }

struct fixture {
    int cls = 0;
    param args[5] = {};
};

fixture make_fixture() {
    fixture f;
    const uint32_t group = tvg_get(nullptr, nullptr, tvg::VARIABLES, "remote outputs");
    if (group == 0) check(-31);
    f.cls = check(gen_class(group, "ARGS", 0, 4096, 8, 1, 0));
    const int16_t three[1] = {3};
    check(cre_var(f.cls, "N", TYP_INTEGER, 0, nullptr, nullptr, 0, nullptr, 0, 0));
    check(cre_var(f.cls, "T", TYP_INTEGER, 0, three, nullptr, 1, nullptr, 0, 0));
    check(cre_var(f.cls, "S", TYP_CHARU, 5, nullptr, nullptr, 0, nullptr, 0, 0));
    check(cre_var(f.cls, "ZCANARY", TYP_INTEGER, 0, nullptr, nullptr, 0, nullptr, 0, 0));
    const char* names[3] = {"N", "T", "S"};
    for (int i = 0; i < 3; ++i) {
        f.args[i].var = cher_var(f.cls, names[i]);
        f.args[i].kind = 309;
    }
    f.args[1].ndim = 1;
    f.args[1].size[0] = 3;
    f.args[3].kind = 312;
    f.args[3].value.type = TYP_INTEGER;
    return f;
}

int64_t integer(int cls, const char* name, int64_t set, bool write) {
    tvl::result v{};
    v.type = TYP_INTEGER;
    v.int_val = set;
    varan* var = cher_var(cls, name);
    if (write) check(assign(var, nullptr, 0, reinterpret_cast<res_u*>(&v)));
    else check(get_value(var, nullptr, 0, reinterpret_cast<res_u*>(&v)));
    return v.int_val;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    tvlfuzz::start();
    static const bool buffers = (tvlfuzz::start_instance_buffers(), true);
    static tvlfuzz::memory_channel channel(ID);
    static fixture f = make_fixture();
    (void)buffers;
    tvlfuzz::next_input();
    const int protocol = 64 + data[0] % 6;
    channel.load(data + 1, size - 1, protocol);
    integer(f.cls, "ZCANARY", CANARY, true);

    const uint32_t group = tvg_get(nullptr, nullptr, tvg::STACK_BUFFERS, "inexui");
    if (group == 0) return 0;
    if (read_outputs(ID, group, f.args, protocol) >= 0 && protocol >= 67) read_timing(ID, group);
    tvg_free(group);
    if (tvg_if(group) != 0) tvlfuzz::property_failed("remote_outputs", "the group lives on");
    raz_err();

    if (integer(f.cls, "ZCANARY", 0, false) != CANARY)
        tvlfuzz::property_failed("remote_outputs", "the canary changed");
    tvl::result text{};
    check(get_value(cher_var(f.cls, "S"), nullptr, 0, reinterpret_cast<res_u*>(&text)));
    if (text.length() > 5) tvlfuzz::property_failed("remote_outputs", "a Char(5) holds more than 5");
    text.releaseGroup();
    return 0;
}
