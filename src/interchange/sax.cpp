#include "interchange/sax.h"

#include <cstring>

#include "foundation/errors.h"
#include "values/result.h"

namespace {

char Options[SAX_OPTIONS][255] = {};

}  // namespace

int saxget(int which, char* out) {
    if (which < 0 || which >= SAX_OPTIONS) return err_tvl(8, "saxget(%d)", which);
    std::memcpy(out, Options[which], sizeof Options[which]);
    out[sizeof Options[which]] = 0;
    return 0;
}

int saxset(int which, const char* text) {
    if (which < 0 || which >= SAX_OPTIONS) return err_tvl(8, "saxset(%d)", which);
    std::memset(Options[which], 0, sizeof Options[which]);
    std::strncpy(Options[which], text, sizeof Options[which] - 1);
    return 0;
}

int io_sax(varan* v, int16_t* ind, int n, res_u* value, res_u* mode) {
    if (n > 1 || (n == 1 && ind != nullptr && (ind[0] < 0 || ind[0] >= v->dim)))
        return err_tvl(8, "%.64s", v->name);
    const int which = n == 1 && ind != nullptr ? ind[0] : 0;
    if (value == nullptr) return saxset(which, "");
    if (mode == nullptr) {
        char text[256];
        const int rc = saxget(which, text);
        if (rc < 0) return rc;
        const int allocated = resultAllocateVsu(value, 255, "system variable");
        if (allocated < 0) return allocated;
        value->type = TYP_CLBFILE;
        const int copied = resultCopyStringUtf(value, text);
        return copied < 0 ? copied : 0;
    }
    if (value->type != TYP_CLBFILE) return err_tvl(10, "%.64s", v->name);
    // Cut to what an option holds on a character boundary, so that it reads back as UTF-8.
    char text[sizeof Options[0]];
    const int rc = resultToUtf8Buffer(value, text, sizeof text);
    return rc < 0 ? rc : saxset(which, text);
}
