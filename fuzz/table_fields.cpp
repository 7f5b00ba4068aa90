// The fields of the table-server requests, with a property: whatever a reader takes from the
// bytes of a peer at a version, the writer of that version writes (when it accepts it) in a form
// that the same reader reads back identically and to its last byte. The first input byte is the
// protocol version, the second selects the field; the rest is the field's bytes.
#include <cstdio>
#include <cstdlib>

#include "tables/fsrwire.h"

namespace {

[[noreturn]] void fail(const char* field, int version) {
    std::fprintf(stderr, "table field property: %s at version %d\n", field, version);
    std::abort();
}

template <typename T, typename Get, typename Put>
void check(const char* field, wire_in in, int version, Get get, Put put) {
    static T first, again;
    if (!get(in, &first, version)) return;
    static unsigned char buffer[4096];
    wire_out out = wire_writer(buffer, sizeof buffer);
    if (!put(out, first, version)) return;
    wire_in back = wire_reader(buffer, static_cast<size_t>(out.cur - buffer));
    if (!get(back, &again, version) || wire_left(back) != 0 || !(again == first)) fail(field, version);
}

// Adapters giving every field the (range, record, version) form.
struct text_field {
    char text[FSW_TEXT];
    bool operator==(const text_field&) const = default;
};
bool get_str(wire_in& in, text_field* t, int) { return fsw_get_str(in, t->text); }
bool put_str(wire_out& out, const text_field& t, int) { return fsw_put_str(out, t.text); }
bool get_tabno(wire_in& in, uint16_t* n, int v) { return fsw_get_tabno(in, n, v); }
bool put_tabno(wire_out& out, const uint16_t& n, int v) { return fsw_put_tabno(out, n, v); }
bool get_keyval(wire_in& in, fsw_keyval* k, int) { return fsw_get_keyval(in, k); }
bool put_keyval(wire_out& out, const fsw_keyval& k, int) { return fsw_put_keyval(out, k); }
bool get_column(wire_in& in, fsw_column* c, int) { return fsw_get_column(in, c); }
bool put_column(wire_out& out, const fsw_column& c, int) { return fsw_put_column(out, c); }
bool get_key(wire_in& in, fsw_key* k, int) { return fsw_get_key(in, k); }
bool put_key(wire_out& out, const fsw_key& k, int) { return fsw_put_key(out, k); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    const int version = data[0] % 21;
    const wire_in in = wire_reader(data + 2, size - 2);
    switch (data[1] % 9) {
        case 0: check<text_field>("string", in, version, get_str, put_str); break;
        case 1: check<uint16_t>("table number", in, version, get_tabno, put_tabno); break;
        case 2: check<fsw_keyval>("key value", in, version, get_keyval, put_keyval); break;
        case 3: check<fsw_sizes>("section sizes", in, version, fsw_get_sizes, fsw_put_sizes); break;
        case 4: check<fsw_column>("column entry", in, version, get_column, put_column); break;
        case 5: check<fsw_key>("key entry", in, version, get_key, put_key); break;
        case 6: check<fsw_open>("open", in, version, fsw_get_open, fsw_put_open); break;
        case 7: check<fsw_read>("read", in, version, fsw_get_read, fsw_put_read); break;
        default: check<fsw_cursor>("cursor", in, version, fsw_get_cursor, fsw_put_cursor); break;
    }
    return 0;
}
