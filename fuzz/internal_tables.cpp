// The record readers of the internal tables over arbitrary table-file bytes. The first input byte
// chooses the reader and the table layout; the rest is the file's content.
//
// Compact records: the bytes are one record's field data for dat2rb. Property: whatever dat2rb
// accepts, rb2dat writes back in a form that dat2rb accepts again and that rb2dat then writes
// identically (the compact form of a record is stable).
//
// Fixed records: the bytes are a table file in FIL of the current folder, read through the
// driver from the first record to the end. Property: the records read are exactly the file's
// whole records whose marker is not 0, in order.
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "foundation/cbu.h"
#include "foundation/designation.h"
#include "foundation/memgroup.h"
#include "support.h"
#include "tables/fsrdisp.h"
#include "tables/fsrhandle.h"
#include "tables/tifisf.h"
#include "tables/tivform.h"

namespace {

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "internal tables property: %s\n", what);
    std::abort();
}

fsw_column column(uint32_t position, uint16_t type, uint16_t length, uint16_t dimension = 0) {
    fsw_column c{};
    c.position = position;
    c.type = type;
    c.length = length;
    c.dimension = dimension;
    return c;
}

struct layout {
    std::vector<fsw_column> columns;
    uint32_t size;
};

// Layouts over every field form: fixed values, the three texts, both large objects, dimensions.
const layout LAYOUTS[] = {
    {{column(0, 302, 0), column(4, 370, 10)}, 15},
    {{column(0, 306, 10, 2), column(20, 378, 5)}, 32},
    {{column(0, 301, 0), column(2, 380, 0), column(1026, 381, 0)}, 2050},
    {{column(0, 300, 0), column(1, 303, 0), column(21, 305, 0), column(29, 307, 0),
      column(33, 383, 0), column(49, 384, 0), column(57, 304, 0)},
     61},
};

void start() {
    static const bool started = [] {
        tvlfuzz::start();
        if (cbu_get_grp() == 0 && cbu_ini(512) < 0) fail("cbu_ini");
        selad(nullptr);
        std::memset(Vnomap, 0, sizeof Vnomap);
        // The folder "out" of the root, which the root's sandbox lets the harness write.
        std::strcpy(Vnomap[0], "out");
        mkdir((tvlfuzz::root() + "/out/FIL").c_str(), 0700);
        Nutmsk = 1023;
        return true;
    }();
    (void)started;
}

void compact(const layout& l, const uint8_t* data, size_t size) {
    const uint32_t group = tvg_get(nullptr, nullptr, 3, "fuzz");
    if (group == 0) fail("group");
    s_fsr handle{};
    handle.group = group;
    if (cbu_new(1, group, l.size, &handle.record, "Buffer principale de table") < 0) fail("cbu_new");
    s_itf t{};
    t.handle = &handle;
    t.size = l.size;
    t.columns = static_cast<int>(l.columns.size());
    t.column = l.columns.data();
    if (dat2rb(t, data, size) == 0) {
        std::vector<unsigned char> first;
        std::vector<unsigned char> again;
        const int n = rb2dat(t, first);
        if (n < 0) fail("rb2dat refused what dat2rb made");
        if (dat2rb(t, first.data() + 4, static_cast<size_t>(n)) != 0) fail("dat2rb refused its own");
        if (rb2dat(t, again) != n || again != first) fail("compact form not stable");
    }
    cbu_free(handle.record);
    tvg_free(group);
}

void fixed(uint32_t record, const uint8_t* data, size_t size) {
    const std::string path = tvlfuzz::root() + "/out/FIL/F.dat";
    FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) fail("table file");
    if (size > 0) std::fwrite(data, 1, size, f);
    std::fclose(f);
    s_opf open{};
    open.group = tvg_get(nullptr, nullptr, 3, "F");
    std::strcpy(open.name, "F");
    open.mode = 8;
    open.record_length = record;
    const int h = op_tif(&open);
    if (h < 0) fail("op_tif");
    size_t at = 0;
    for (int mode = 0;; mode = 2) {
        int32_t chain[FSR_CHAIN] = {};
        int32_t lengths[FSR_CHAIN] = {};
        const int st = rd_tif(h, 0, 0, 0, mode, nullptr, chain, 0, 0, lengths, nullptr);
        while (at + record + 1 <= size && data[at + record] == 0) at += record + 1;
        if (st != 0) {
            if (st != 4 || at + record + 1 <= size) fail("reads ended early");
            break;
        }
        if (at + record + 1 > size || lengths[0] != static_cast<int32_t>(record) ||
            std::memcmp(cbu_bu(Tfs[h]->record), data + at, record) != 0)
            fail("record differs from the file");
        at += record + 1;
    }
    cl_tif(h, 9);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    start();
    tvlfuzz::next_input();
    const uint8_t choice = data[0];
    if (choice & 0x80)
        fixed(1 + (choice & 0x0F), data + 1, size - 1);
    else
        compact(LAYOUTS[choice % std::size(LAYOUTS)], data + 1, size - 1);
    return 0;
}
