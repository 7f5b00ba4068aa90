#include "comm/instvar.h"

#include <cstring>
#include <string>

#include "foundation/errors.h"
#include "foundation/log.h"
#include "values/result.h"

char Accfilter[FILTER_SLOTS][FILTER_TEXT_MAX + 2] = {};
char Snpfilter[FILTER_SLOTS][FILTER_TEXT_MAX + 2] = {};

namespace {

// Cuts UTF-8 text to at most `max` characters.
size_t cut_characters(const char* text, size_t bytes, int max) {
    int count = 0;
    for (size_t i = 0; i < bytes; ++i) {
        if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
            if (count == max) return i;
            ++count;
        }
    }
    return bytes;
}

int io_filter(varan* v, int16_t* ind, int n, res_u* value, res_u* mode,
              char (&list)[FILTER_SLOTS][FILTER_TEXT_MAX + 2], bool traced) {
    if (n > 1 || (n == 1 && ind != nullptr && (ind[0] < 0 || ind[0] >= FILTER_SLOTS)))
        return err_tvl(8, "%.64s", v->name);
    const int slot = n == 1 && ind != nullptr ? ind[0] : 0;
    char* entry = list[slot];
    if (value == nullptr) {
        if (n == 0) std::memset(list, 0, sizeof list);
        else std::memset(entry, 0, sizeof list[0]);
    } else if (mode == nullptr) {
        const int rc = resultAllocateVsu(value, 255, "chaine variable, io_accfilter");
        if (rc < 0) return rc;
        value->type = TYP_CLBFILE;
        const int copied = resultCopyStringUtf(value, entry);
        return copied < 0 ? copied : 0;
    } else {
        if (value->type != TYP_CLBFILE) return err_tvl(10, "%.64s", v->name);
        char text[256];
        resultToBuffer(value, text, sizeof text);
        std::memset(entry, 0, sizeof list[0]);
        std::memcpy(entry, text, cut_characters(text, std::strlen(text), FILTER_TEXT_MAX));
    }
    if (traced) tvl::log::trace(tvl::log::GENERAL, "snapshotfilter:%s", entry);
    return 0;
}

}  // namespace

int io_accfilter(varan* v, int16_t* ind, int n, res_u* value, res_u* mode) {
    return io_filter(v, ind, n, value, mode, Accfilter, false);
}

int io_snpfilter(varan* v, int16_t* ind, int n, res_u* value, res_u* mode) {
    return io_filter(v, ind, n, value, mode, Snpfilter, true);
}
