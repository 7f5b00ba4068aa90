// Saxparse's work on any text: the input's first byte chooses the event whose label fails (0:
// none), the rest is the text as UTF-16 units. Every option names a recording label, which reads
// each of its arguments back. Properties: every label gets its kind's arguments, readable; a
// failing label or a text that is not well-formed ends the parse with an error, a parse without
// either succeeds.
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "comm/classes.h"
#include "comm/varaccess.h"
#include "foundation/errors.h"
#include "interchange/sax.h"
#include "support.h"
#include "values/result.h"

namespace {

// Arguments per event kind (options 0 to 10).
constexpr int ARGUMENTS[SAX_OPTIONS] = {1, 4, 1, 1, 2, 1, 2, 1, 3, 0, 0};

int Failing_call = 0;
int Calls = 0;
bool Label_failed = false;

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "sax_events: %s\n", what);
    std::abort();
}

int record(grctx*, const char* script, const char* label, param* arguments) {
    if (std::strcmp(script, "S") != 0 || label[0] != 'L') fail("option split");
    const int kind = std::atoi(label + 1);
    if (kind < 0 || kind >= SAX_OPTIONS) fail("label");
    int n = 0;
    for (; arguments[n].kind != 0; ++n) {
        varan* v = arguments[n].var;
        if (v == nullptr) fail("argument without variable");
        const int count = std::max(nbvalvar(v), 1);
        for (int16_t i = 0; i < count; ++i) {
            tvl::result value{};
            const int rc = get_value(v, &i, v->ndim > 0 ? 1 : 0, reinterpret_cast<res_u*>(&value));
            value.releaseGroup();
            if (rc < 0) fail("argument not readable");
        }
    }
    if (n != ARGUMENTS[kind]) fail("argument count");
    if (++Calls == Failing_call) {
        Label_failed = true;
        return err_tvl(53, "label");
    }
    return 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    tvlfuzz::start();
    tvlfuzz::start_instance_buffers();
    tvlfuzz::next_input();
    if (size == 0) return 0;
    for (int k = 0; k < SAX_OPTIONS; ++k) saxset(k, ("S.L" + std::to_string(k)).c_str());
    Failing_call = data[0];
    Calls = 0;
    Label_failed = false;
    std::vector<char16_t> units((size - 1) / 2);
    if (!units.empty()) std::memcpy(units.data(), data + 1, units.size() * 2);
    const int rc = sax_parse(nullptr, units.data(), static_cast<int>(units.size()), record);
    if (Label_failed && rc != -53) fail("a failing label's error is lost");
    if (rc < 0 && rc != -5 && rc != -53 && rc != -8 && rc != -50) fail("unexpected error");
    if (rc < 0 && Errtvl == 0) fail("a failure without its error");
    raz_err();
    return 0;
}
