// A REST request from the web front-end received into an object: the header frame (its JSON,
// the URL cut into prefix, entities and query parameters, URL decoding) and the body frames,
// stored into the eight properties of a class with Char, working-string and blob properties,
// static and dynamic arrays.
//
// A frame announcing more than the JSON limit makes the reader answer 400 and end the process, by
// design: such inputs are left out, since an ending process is no finding.
#include <cstdlib>

#include "comm/classes.h"
#include "comm/velquist.h"
#include "comm/velquist_rest.h"
#include "comm/velquist_session.h"
#include "foundation/cbu.h"
#include "foundation/memgroup.h"
#include "support.h"
#include "values/result.h"

namespace {

struct target {
    int cls = 0;
    uint64_t object = 0;
};

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "rest_request: %s failed\n", what);
    std::abort();
}

// The class, declared as object classes are (values in the object), and one object.
target make_target() {
    if (obj_ini_malloc(65536) < 0 || cbu_ini(64) < 0) fail("instance buffers");
    const uint32_t group = tvg_get(nullptr, nullptr, tvg::COMMUNICATIONS, "fuzz REST class");
    target t;
    t.cls = gen_class(group, "R", 9, 1 << 16, 16, 1, 0);
    if (t.cls <= 0) fail("gen_class");
    struct property {
        const char* name;
        unsigned type;
        int length;
        int16_t size;
    };
    static const property properties[] = {
        {"VERB", TYP_CHARU, 10, 0},          {"PREFIX", TYP_CLBFILE, 0, 0},
        {"ENTITIES", TYP_CHARU, 20, 8},      {"PARAMCOD", TYP_CHARU, 20, DYNAMIC_SIZE},
        {"PARAMVAL", TYP_CLBFILE, 0, 8},     {"HEADERCOD", TYP_CHARU, 20, DYNAMIC_SIZE},
        {"HEADERVAL", TYP_CLBFILE, 0, DYNAMIC_SIZE}, {"JSON", TYP_BLBFILE, 0, 0}};
    const int16_t low = 0;
    for (const property& p : properties)
        if (cre_var(t.cls, p.name, p.type, p.length, p.size ? &p.size : nullptr,
                    p.size ? &low : nullptr, p.size ? 1 : 0, nullptr, 0, 0) < 0)
            fail("cre_var");
    s_cls* c = Class[t.cls];
    if (cbu_new(2, obj_tvg_get(nullptr, nullptr), static_cast<uint32_t>(c->used), &t.object,
                "fuzz REST object") < 0)
        fail("cbu_new");
    cbu_free(c->values);
    c->values = 0;
    return t;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static tvlfuzz::memory_channel channel(9);
    static const target t = make_target();
    if (!tvlfuzz::frames_within_limit(data, size)) return 0;
    tvlfuzz::next_input();
    channel.load(data, size, 19);
    Scomid = channel.id();

    VelquistResponse r;
    r.cls = t.cls;
    r.object = t.object;
    r.Receive();
    r.unloadVariables();
    return 0;
}
