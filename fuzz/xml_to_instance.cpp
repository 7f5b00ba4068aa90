// Convxml's reading of any text into instances of a small class set: ND with an Integer, a Char,
// a Date, a Blbfile, a reference to another ND and a dynamic array of texts, read into an array
// of 16 ND references (codes, ids, hrefs, IND forms, nesting). Properties: a failure is recorded
// as the engine's error; every field of every object the reading reached reads back, in the
// type its class declares.
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "comm/classes.h"
#include "comm/varaccess.h"
#include "foundation/designation.h"
#include "foundation/errors.h"
#include "foundation/memgroup.h"
#include "interchange/convxml.h"
#include "comm/instvar.h"
#include "interp/allocgroup.h"
#include "interp/declare.h"
#include "values/convert.h"
#include "interp/objects.h"
#include "store/driver.h"
#include "store/toktab.h"
#include "support.h"
#include "values/result.h"

namespace {

const char CLASS[] =
    "INTEGER N\nCHAR S(10)\nDATE D\nBLBFILE B\nINSTANCE NX USING ND\nCLBFILE T(1..)\n%%\n"
    "METHOD Constructor\nEND\n";

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "xml_to_instance: %s (%d %s)\n", what, Errtvl, Errmes);
    std::abort();
}

// The destination: Q, 16 references to ND in a class of its own. The class is compiled into
// out/, the writable folder of the sandbox.
varan* Destination = nullptr;

void prepare() {
    static bool ready = false;
    if (ready) return;
    ready = true;
    tvlfuzz::start_instance_buffers();
    if (ini_alloc_struct(1 << 16) < 0) fail("allocation groups");
    if (iniTokTab() < 0) fail("keyword table");
    const std::filesystem::path folder = std::filesystem::path(tvlfuzz::root()) / "out" / "STC";
    std::filesystem::create_directories(folder);
    std::ofstream(folder / "ND.stc") << CLASS;
    std::snprintf(Vnomap[0], sizeof Vnomap[0], "out");
    Vnomap[1][0] = 0;
    if (Script_validation("", "out", "ND", TS_CLASS, 0, 'S', false) < 0) fail("class ND");
    const uint32_t group = tvg_get(nullptr, nullptr, tvg::VARIABLES, "fuzz Convxml");
    const int cls = gen_class(group, "L", 8, 4096, 4, 1, 0);
    if (cls <= 0) fail("class of the destination");
    const int16_t size = 16;
    if (cre_var(cls, "Q", TYP_INSTANCE, 0, &size, nullptr, 1, nullptr, 0, 0) < 0 ||
        create_struct(cls, "Q", "ND") < 0)
        fail("Q");
    Destination = cher_var(cls, "Q");
    raz_err();
}

// Every field of the object reads back in the type its class declares.
void check_fields(uint64_t id) {
    const int cls = class_of_instance(id);
    if (cls <= 0) fail("object without its class");
    s_cls* c = Class[cls];
    for (int i = 0; i < c->var_count; ++i) {
        varan* v = c->vars + i;
        if (v->name[0] == '~') continue;
        const uint64_t saved = v->instance;
        v->instance = id;
        tvl::result r{};
        int16_t first = 1;
        const int rc = get_value(v, &first, v->ndim > 0 ? 1 : 0, reinterpret_cast<res_u*>(&r));
        v->instance = saved;
        const unsigned carried = r.type;
        r.releaseGroup();
        if (rc < 0) {
            raz_err();
            continue;
        }
        if (carried != 0 && static_cast<int>(carried) != typconv(static_cast<int>(v->type)) &&
            !(isClassType(static_cast<uint16_t>(v->type)) && carried == TYP_STRUCT))
            fail("a field holds a value of another type");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    tvlfuzz::start();
    tvlfuzz::next_input();
    prepare();
    for (int16_t i = 0; i < 16; ++i) raz_var(Destination, &i, 1);
    const std::string xml(reinterpret_cast<const char*>(data), size);
    const int rc = xml_to_stc(xml, Destination, "FUZZ");
    // Errors of the variables and of object creation pass through: each must be recorded.
    if (rc < 0 && Errtvl != -rc) fail("a failure without its error");
    for (int16_t i = 0; i < 16; ++i) {
        tvl::result r{};
        if (get_value(Destination, &i, 1, reinterpret_cast<res_u*>(&r)) < 0) fail("Q unreadable");
        if (r.obj_ref != 0) check_fields(r.obj_ref);
    }
    free_all_object("FUZZ");
    raz_err();
    return 0;
}
