// Chosen lines as a client sends them back: line blocks (ld_llb) and tree lines of key parts and
// columns (ld_lab) of any bytes, loaded into the record fields and the variables of a small list
// fixture. The first input byte chooses the loader and its skipped columns or key depth and the
// protocol version; the rest is the line. Property: a line is either refused with error 26 and
// nothing is stored, or every stored value lies within its field's or variable's length.
#include <cstdio>
#include <cstring>
#include <string>

#include "../tests/support/list_fixture.h"
#include "comm/channel.h"
#include "eval/calc.h"
#include "interp/uiservices.h"
#include "support.h"
#include "ui/listwin.h"

namespace {

constexpr int SLOT = 1000;
constexpr int CLIENT = 3;

listfix::list_table* fixture() {
    static listfix::list_table t;
    static const bool made = [] {
        tvlfuzz::start();
        tvlfuzz::start_instance_buffers();
        if (Calculator == nullptr) Calculator = general_calculator();
        if (listfix::make_list_table(&t, SLOT, "LISTFZ") < 0) {
            std::fprintf(stderr, "list_answers: the fixture could not be made: %s\n", Errmes);
            std::abort();
        }
        return true;
    }();
    (void)made;
    return &t;
}

// What the fixture holds: the record's bytes and the variables' values.
struct held {
    unsigned char record[listfix::RECORD_SIZE];
    std::u16string v;
    int64_t n = 0;
    bool operator==(const held& o) const {
        return std::memcmp(record, o.record, sizeof record) == 0 && v == o.v && n == o.n;
    }
};

held now(listfix::list_table* t) {
    held h{};
    std::memcpy(h.record, t->record(), sizeof h.record);
    tvl::result value{};
    auto* r = reinterpret_cast<res_u*>(&value);
    if (get_value(t->var("V"), nullptr, 0, r) >= 0) h.v = resultToU16string(r);
    value.releaseGroup();
    tvl::result number{};
    if (get_value(t->var("N"), nullptr, 0, reinterpret_cast<res_u*>(&number)) >= 0) h.n = number.int_val;
    return h;
}

void reset(listfix::list_table* t) {
    std::memset(t->record(), 0x2D, listfix::RECORD_SIZE);
    raz_var(t->var("V"), nullptr, 0);
    raz_var(t->var("N"), nullptr, 0);
    raz_err();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    listfix::list_table* t = fixture();
    tvlfuzz::next_input();
    if (size < 1) return 0;
    reset(t);
    const int selector = data[0];
    static tvlfuzz::memory_channel channel(CLIENT);
    channel.load(nullptr, 0, 1 + (selector >> 4) % 3);
    Tcomid = CLIENT;
    t->list.key_columns = (selector >> 2) % 3;
    const held before = now(t);
    const unsigned char* line = data + 1;
    const int length = static_cast<int>(size - 1);
    const int st = (selector & 1) != 0 ? ld_lab(&t->list, line, length)
                                       : ld_llb(&t->list, (selector >> 1) % 5, line, length);
    const held after = now(t);
    const bool refused = st == -26 && std::strstr(Errmes, "bad line block") != nullptr;
    if (refused && !(after == before)) tvlfuzz::property_failed("list_answers", "a refused line stored a value");
    if (after.v.size() > static_cast<size_t>(listfix::V_LENGTH))
        tvlfuzz::property_failed("list_answers", "a value longer than its variable");
    Tcomid = 0;
    return 0;
}
