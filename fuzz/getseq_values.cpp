// Getseq's binary reads over a file holding the input: the first byte picks the receiving type and
// declared length, the rest is the file. Values are read in their stored form until the end of
// the file, each loaded into a value record and stored back as Putseq writes it, with a property:
// a Blbfile never holds more bytes than were asked for.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "interp/binstmt.h"
#include "interp/value.h"
#include "seq_input.h"
#include "tables/seqio.h"
#include "values/layout.h"
#include "values/result.h"

namespace {

struct typed {
    unsigned type;
    int length;
};

constexpr typed TYPES[] = {
    {TYP_INTEGER, 0},  {TYP_SHORTINT, 0}, {TYP_LIBELLE, 0},  {TYP_DOUBLE, 0},
    {TYP_FLOAT, 0},    {TYP_DECIMAL, 0},  {TYP_DECIMAL, 6},  {TYP_DATE, 0},
    {TYP_CHAR, 5},     {TYP_CHARZ, 5},    {TYP_CHARU, 5},    {TYP_DATETIME, 0},
    {TYP_UUIDENT, 0},  {TYP_IBMDCB, 82},  {TYP_CLBFILE, 0},  {TYP_BLBFILE, 0},
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    tvlfuzz::start_channels();
    if (size < 1) return 0;
    tvlfuzz::open_input_channel("getseq_values", data + 1, size - 1);
    const typed t = TYPES[data[0] % std::size(TYPES)];
    // A Blbfile reads a count the high bits choose, 0 to 31 bytes.
    const int bytes = t.type == TYP_BLBFILE ? data[0] >> 3 : noct(t.type, t.length);
    std::vector<unsigned char> buffer;
    std::vector<unsigned char> stored(static_cast<size_t>(noct(t.type, t.length)) + 1);
    for (int eof = 0; eof == 0;) {
        owned_value value;
        res_u* v = value.get();
        if (getseq_value("IN", t.type, t.length, bytes, &buffer, v, &eof) < 0) break;
        if (t.type == TYP_BLBFILE) {
            const unsigned char* b = v->blob;
            const uint32_t count = (uint32_t{b[0]} << 24) | (uint32_t{b[1]} << 16) |
                                   (uint32_t{b[2]} << 8) | b[3];
            if (count > static_cast<uint32_t>(bytes)) {
                std::fprintf(stderr, "getseq_values: %u bytes read for %d asked\n", count, bytes);
                std::abort();
            }
            v->blob = nullptr;
        } else {
            rs2vad(stored.data(), 0, t.type, t.length, v, 0);
        }
    }
    cl_ioa("IN");
    return 0;
}
