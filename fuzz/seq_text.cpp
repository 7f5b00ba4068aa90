// The text reader of the sequential channels, over a file holding the input. The first byte picks
// the character set, the field separator, the record separator (one or two characters), quoted
// mode, the keep flag and the maximum; the rest is the file. Fields are read until the end of the
// file or an error, with a property: no field is longer than its maximum unless kept whole.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "foundation/memgroup.h"
#include "seq_input.h"
#include "tables/seqio.h"
#include "values/varstr.h"

namespace {

constexpr int CHARSETS[] = {0, 1, 10, 50, 122};
constexpr const char16_t* FIELD_SEPARATORS[] = {u"", u";", u" ", u","};
constexpr const char16_t* RECORD_SEPARATORS[] = {u"\n", u"\r\n", u"", u";"};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    tvlfuzz::start_channels();
    if (size < 1) return 0;
    tvlfuzz::open_input_channel("seq_text", data + 1, size - 1);
    const uint8_t pick = data[0];
    const char16_t charset[2] = {static_cast<char16_t>(CHARSETS[pick % 5]), 0};
    st_iom(93, "IN", charset);
    st_iom(94, "IN", FIELD_SEPARATORS[(pick >> 3) & 3]);
    st_iom(95, "IN", RECORD_SEPARATORS[(pick >> 5) & 3]);
    const int quoted = (pick >> 7) & 1;
    const int keep = (pick >> 2) & 1;
    const int max = 1 + pick % 7;
    for (int rc = 1; rc > 0;) {
        uint32_t group = 0;
        char16_t inline_unit[1] = {};
        varstu text{inline_unit, 0, 1, &group};
        int end = 0;
        rc = rd_ioa("IN", &text, max, &end, keep, quoted);
        if (keep == 0 && text.length > static_cast<uint32_t>(max)) {
            std::fprintf(stderr, "seq_text: a field of %u units over a maximum of %d\n",
                         text.length, max);
            std::abort();
        }
        if (group != 0) tvg_free(group);
    }
    cl_ioa("IN");
    return 0;
}
