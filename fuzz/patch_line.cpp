// The patch-line readers over a file holding the input: fields read in quoted mode, their quotes
// removed (16-bit unquote), the units for a comma and a line feed replaced, the second field of
// each line looked up among the columns of a small description, and each field's 8-bit form put
// through unquote and unQuote, with a property: neither makes a text longer.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "foundation/memgroup.h"
#include "interp/patchline.h"
#include "seq_input.h"
#include "tables/fildesc.h"
#include "tables/seqio.h"
#include "values/result.h"
#include "values/varan.h"
#include "values/varstr.h"

namespace {

// NUM Integer, NAME Char(12), TAGS Char(3) of 5 elements, NOTE Clbfile.
s_cdf* description() {
    static std::vector<varan> fields;
    static s_cdf table{};
    const struct { const char* name; unsigned type; int length, ndim, dim; } columns[] = {
        {"NUM", TYP_INTEGER, 0, 0, 1}, {"NAME", TYP_CHARU, 12, 0, 1},
        {"TAGS", TYP_CHARU, 3, 1, 5},  {"NOTE", TYP_CLBFILE, 0, 0, 1}};
    if (fields.empty()) {
        for (const auto& c : columns) {
            varan v{};
            std::snprintf(v.name, sizeof v.name, "%s", c.name);
            v.type = c.type;
            v.length = static_cast<uint8_t>(c.length);
            v.ndim = static_cast<uint8_t>(c.ndim);
            v.dim = static_cast<uint16_t>(c.dim);
            fields.push_back(v);
        }
        table.field_count = static_cast<int16_t>(fields.size());
        table.fields = fields.data();
    }
    return &table;
}

void check_not_longer(size_t before, size_t after, const char* what) {
    if (after <= before) return;
    std::fprintf(stderr, "patch_line: %s made %zu characters of %zu\n", what, after, before);
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    tvlfuzz::start_channels();
    tvlfuzz::open_input_channel("patch_line", data, size);
    int field = 0;
    for (int rc = 1; rc > 0;) {
        uint32_t group = 0;
        char16_t inline_unit[1] = {};
        varstu text{inline_unit, 0, 1, &group};
        int end = 0;
        rc = rd_ioa("IN", &text, 255, &end, 0, 1);
        std::u16string units(text.items, text.length);
        if (group != 0) tvg_free(group);
        const size_t before = units.size();
        unquote(&units);
        check_not_longer(before, units.size(), "unquote");
        std::string eight;
        for (char16_t u : units) eight += static_cast<char>(u);
        if (++field == 2) {
            patch_column column{};
            patch_column_of(description(), eight, &column);
        }
        patch_field_units(&units);
        std::string once = eight;
        unquote(&once);
        check_not_longer(eight.size(), once.size(), "unquote");
        std::vector<char> in_place(eight.begin(), eight.end());
        in_place.push_back(0);
        unQuote(in_place.data());
        check_not_longer(eight.size(), std::strlen(in_place.data()), "unQuote");
        if (end != 0) field = 0;
    }
    cl_ioa("IN");
    return 0;
}
